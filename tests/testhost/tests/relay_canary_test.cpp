// What the line carries of a keyed session: the Guest's end of the transport's test line
// (the socket relay of the transport test machinery) keeps a copy of every byte both ways,
// and the init info's random 34-byte login mask - sent nowhere else - is the canary. With a
// choice that encrypts the streams it never shows on the line; with one that does not, it
// does, which shows the search would find it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host_process.h"
#include "host_records.h"
#include "lib/qel/qel_config.h"
#include "scripted_guest.h"
#include "socket_relay.h"

namespace pgr_testhost {
namespace {

bool Shows(const std::vector<BYTE>& wire, const Mask& mask) {
  return std::search(wire.begin(), wire.end(), mask.begin(), mask.end()) != wire.end();
}

struct CanaryCase {
  BYTE wanted;
  bool encrypts;  // the streams of this choice encrypt the Host's records
};

class RecordedLine : public ::testing::TestWithParam<CanaryCase> {
 protected:
  void TearDown() override {
    guest_.Close();
    if (HasFailure()) {
      host_.Finish(10000);
      ADD_FAILURE() << "the test Host's transcript:\n" << host_.Transcript();
    }
  }
  HostProcess host_;
  ScriptedGuest guest_;
};

TEST_P(RecordedLine, TheLoginMaskTravelsOnlyEncryptedWhenTheChoiceEncrypts) {
  const CanaryCase c = GetParam();
  int fds[2];
  ASSERT_TRUE(pgr_test_line::MakeLinePair(pgr_test_line::TestLineForm::kStream, fds));
  std::string first;
  // The Host's key-exchange server enables only the choice under test.
  ASSERT_TRUE(host_.Start("role host\nlisten socket 3\nname 1 TESTHOST\nset kex choices=" +
                              std::to_string(1u << c.wanted) + "\n"
                          "expect dispatch code=1 type=6\n"
                          "send dispatch answer=1 version=6\n"
                          "expect guestinit\n"
                          "send initinfo mask=random\n"
                          "expect disconnect\n"
                          "act hangup\n",
                          &first, fds[1]))
      << first;
  GuestLine line;
  line.fd = fds[0];
  std::string error;
  ASSERT_TRUE(guest_.Connect(line, "TESTHOST", &error)) << error;
  ASSERT_EQ(guest_.SendDispatch(1, 6), 0);
  DispatchRecord answer;
  ASSERT_EQ(guest_.ReceiveDispatchAnswer(&answer, &error), 0) << error;
  BYTE actual = 0, streams = 0;
  ASSERT_EQ(guest_.KeyAndStack(1, 6, c.wanted, &actual, &streams), 0);
  ASSERT_EQ(streams, 0);
  EXPECT_EQ(actual, c.wanted);
  GuestInit init;
  init.recvSize = 42000;
  init.sessionType = 6;
  init.name = "GUEST";
  ASSERT_EQ(guest_.Send(WriteGuestInit(init)), 0);
  Bytes record;
  ASSERT_EQ(guest_.Receive(&record), 0);
  InitInfo info;
  ASSERT_TRUE(ReadInitInfo(record, &info, &error)) << error;
  ASSERT_TRUE(guest_.SendLast(WriteDisconnect()));
  EXPECT_EQ(host_.Finish(), 0);
  const std::vector<BYTE> fromHost = guest_.station().relay()->CapturedIn();
  EXPECT_GT(fromHost.size(), record.size());
  EXPECT_EQ(Shows(fromHost, info.mask), !c.encrypts) << "choice " << int{c.wanted};
}

INSTANTIATE_TEST_SUITE_P(Choices, RecordedLine,
                         ::testing::Values(CanaryCase{kQelAlgNone, false}, CanaryCase{kQelAlgIntegrity, false},
                                           CanaryCase{kQelAlgKeyboardOnly, true},
                                           CanaryCase{kQelAlgIntegrityKbd, true}, CanaryCase{kQelAlgHigh, true},
                                           CanaryCase{kQelAlgVeryHigh, true}),
                         [](const ::testing::TestParamInfo<CanaryCase>& i) {
                           return "Choice" + std::to_string(i.param.wanted);
                         });

// The same conversation on a line that splits, damages, drops, duplicates and reorders
// what it carries: every record arrives whole and in order, or the test fails in its time;
// it never hangs.
TEST(HostileLine, AKeyedConversationSurvivesAFaultyLine) {
  struct Case {
    pgr_test_line::TestLineForm form;
    pgr_test_line::FaultPlan plan;
  };
  // A byte stream cut into 509-byte pieces with a bit flipped now and then (the frame check
  // refuses those packets); datagrams dropped, duplicated and reordered.
  for (const Case c : {Case{pgr_test_line::TestLineForm::kStream, {7, 0, 0, 0, 10, 0, 0, 509}},
                       Case{pgr_test_line::TestLineForm::kDatagram, {11, 20, 20, 20, 0, 0, 0, 0}}}) {
    const pgr_test_line::FaultPlan& plan = c.plan;
    SCOPED_TRACE(plan.seed);
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(c.form, fds));
    HostProcess host;
    std::string first;
    const std::string listen =
        c.form == pgr_test_line::TestLineForm::kDatagram ? "listen socket 3 datagram\n" : "listen socket 3\n";
    ASSERT_TRUE(host.Start("role host\n" + listen + "name 1 TESTHOST\nsecret @pw1 hunter2\n"
                           "expect dispatch code=1 type=6\n"
                           "send dispatch\n"
                           "expect guestinit name=GUEST\n"
                           "send initinfo\n"
                           "expect checkpw password=@pw1\n"
                           "send pwanswer result=0\n"
                           "expect disconnect\n"
                           "act hangup\n",
                           &first, fds[1]))
        << first;
    ScriptedGuest guest;
    GuestLine line;
    line.fd = fds[0];
    line.form = c.form;
    line.plan = plan;
    std::string error;
    ASSERT_TRUE(guest.Connect(line, "TESTHOST", &error)) << error;
    ASSERT_EQ(guest.SendDispatch(1, 6), 0);
    DispatchRecord answer;
    ASSERT_EQ(guest.ReceiveDispatchAnswer(&answer, &error), 0) << error;
    BYTE actual = 0, streams = 0;
    ASSERT_EQ(guest.KeyAndStack(1, 6, kQelAlgHigh, &actual, &streams), 0);
    ASSERT_EQ(streams, 0);
    GuestInit init;
    init.recvSize = 42000;
    init.sessionType = 6;
    init.name = "GUEST";
    ASSERT_EQ(guest.Send(WriteGuestInit(init)), 0);
    Bytes record;
    ASSERT_EQ(guest.Receive(&record), 0);
    InitInfo info;
    ASSERT_TRUE(ReadInitInfo(record, &info, &error)) << error;
    pgr_testhost::PasswordLogin login;
    login.password = "hunter2";
    ASSERT_EQ(guest.Send(WriteCheckPw(login, info.mask, true)), 0);
    ASSERT_EQ(guest.Receive(&record), 0);
    EXPECT_EQ(record, WritePasswordAnswer(0));
    EXPECT_TRUE(guest.SendLast(WriteDisconnect()));
    EXPECT_EQ(host.Finish(), 0) << host.Transcript();
    const pgr_test_line::TestLineStats faults = guest.station().relay()->stats();
    EXPECT_GT(faults.dropped + faults.corrupted + faults.duplicated + faults.reordered, 0u)
        << "the line played no fault at all";
    guest.Close();
  }
}

}  // namespace
}  // namespace pgr_testhost
