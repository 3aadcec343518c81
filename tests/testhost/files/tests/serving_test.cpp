// The role served by the transfer engine: a Guest-side comm object calls the test Host over
// TCP and gets the session-start answer with the rights of the knobs, and the journal holds
// both records as the line carried them.

#include <gtest/gtest.h>

#include <cstring>

#include "files_test_support.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_comm_test_support.h"
#include "station.h"

namespace pgr_testhost::files {
namespace {

TEST(FilesServingTest, AGuestCommObjectGetsTheKnobsRights) {
  const std::string knobs = FilesTestRoot() + "/knobs.json";
  pgr::test::WriteFile(knobs, "{\"rights\": {\"file\": \"0x200\", \"extended\": \"0x800\"}}");
  HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start("role files\nlisten tcp 127.0.0.1:0\nname 1 FILESHOST\nserve files knobs=" + knobs +
                             " ms=60000\n",
                         &first))
      << first;
  const std::string note = FilesNoteLine(host);
  ASSERT_FALSE(note.empty()) << host.Transcript();

  pgr_test_line::Station station;
  pgr_test_line::StationOptions options;
  options.real = pgr_test_line::RealLine::kTcp;
  options.callLine = true;
  options.peerAddress = "127.0.0.1";
  options.peerPort = host.port();
  options.id = 2;
  options.name = "FILESGUEST";
  std::string error;
  ASSERT_TRUE(station.Open(options, &error)) << error;
  // Calls go from the service's name, which every station of the engine has.
  QtlDcb add{};
  add.command = kQtlCmdAddName;
  QfmServiceName(add.name);
  add.length = kQtlAddNameGroup;
  QTL2c(&add);
  ASSERT_EQ(QtlWaitCommandDone(&add), 0);

  {
    qfm_comm_test::End caller(qfm_comm_test::End::Kind::kCaller);
    ASSERT_TRUE(caller.Create("FILESHOST"));
    ASSERT_TRUE(caller.WaitReady(std::chrono::seconds(30)))
        << "ended " << int{caller.Ended()} << " on " << int{caller.EndCommand()} << "\n" << host.Transcript();
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = kQfmRoleBrowse;
    start.capabilities = 0x1401;
    qfm_comm_test::Record record;
    record.command = kQfmCmdSessionStart;
    record.payload.assign(reinterpret_cast<const BYTE*>(&start), reinterpret_cast<const BYTE*>(&start) + sizeof start);
    caller.Send({record});
    ASSERT_TRUE(caller.WaitRecords(1, std::chrono::seconds(30)));
    const qfm_comm_test::Record answer = caller.Records()[0];
    ASSERT_EQ(answer.command, kQfmCmdSessionStart);
    ASSERT_EQ(answer.payload.size(), sizeof(QfmRecSessionStart));
    QfmRecSessionStart got;
    std::memcpy(&got, answer.payload.data(), sizeof got);
    EXPECT_EQ(got.version, 256);
    EXPECT_EQ(got.role, kQfmRoleBrowse);
    EXPECT_EQ(got.capabilities, 0x200u | 0x3401u) << "the knobs' file bits";
    EXPECT_EQ(got.extendedRights, 0x800u);
    EXPECT_EQ(got.drive, 3) << "the volume's current drive, C";
    caller.Stop();
  }
  station.Close();
  EXPECT_EQ(FilesAsk(FilesNoteField(note, "control"), "{\"end\": true}"), "{\"ok\":true}");
  EXPECT_EQ(host.Finish(), 0) << host.Transcript();
  // The rights question and the peer's coming are journalled as the engine posted them.
  // The session start travelled both ways as the line carried it: 4 header bytes and the
  // 34 the wire form of record 1 takes.
  bool rightsAsked = false, peerUp = false, startIn = false, startOut = false;
  for (const std::string& l : FilesJournalLines(FilesNoteField(note, "journal"))) {
    const bool start = l.find("\"kind\":\"record\"") != std::string::npos &&
                       l.find("\"command\":1,\"bytes\":38,\"hex\":\"01002200") != std::string::npos;
    startIn |= start && l.find("\"dir\":\"in\"") != std::string::npos;
    startOut |= start && l.find("\"dir\":\"out\"") != std::string::npos;
    rightsAsked |= l.find("\"kind\":\"message\",\"number\":2,") != std::string::npos;
    peerUp |= l.find("\"kind\":\"message\",\"number\":12,") != std::string::npos &&
              l.find("\"payload\":\"01\"") != std::string::npos;
  }
  EXPECT_TRUE(rightsAsked);
  EXPECT_TRUE(peerUp);
  EXPECT_TRUE(startIn);
  EXPECT_TRUE(startOut);
}

}  // namespace
}  // namespace pgr_testhost::files
