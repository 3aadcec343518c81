// Serving sessions for a caller on another station: the far station runs the engine, this
// process calls its service by address. A remote caller is served only when the far
// application has a rights routine, and then with the rights it gives.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/qel/qel_config.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "qfm_comm_test_support.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

using qfm_comm_test::End;
using qfm_comm_test::Record;
using pgr_test_line::PeerProcess;
using pgr_test_line::Station;
using pgr_test_line::StationOptions;
using pgr_test_line::TestLineForm;

// The far station: net 1 and the node the test line gives station 2.
const char* const kServingFarName = "0qtl010251544C0002";

class QfmServingStations : public ::testing::Test {
 protected:
  void Start(bool rights, bool kx = false) {
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(TestLineForm::kDatagram, fds));
    std::vector<std::string> args = {"--id", "2", "--form", "datagram"};
    if (rights) args.push_back("--rights");
    if (kx) args.push_back("--kx");
    std::string error;
    ASSERT_TRUE(peer_.Start(PGR_QFM_SERVICE_PEER, fds[1], args, &error)) << error;
    StationOptions options;
    options.form = TestLineForm::kDatagram;
    options.fd = fds[0];
    options.id = 1;
    options.keyExchange = kx;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    if (kx) QelSetMinAlgChoice(kQelAlgNone);
    // Calls go from the service's name, which every station of the engine has.
    QtlDcb add{};
    add.command = kQtlCmdAddName;
    QfmServiceName(add.name);
    add.length = kQtlAddNameGroup;
    QTL2c(&add);
    ASSERT_EQ(QtlWaitCommandDone(&add), 0);
  }
  void TearDown() override {
    if (caller_) caller_->Stop();
    caller_.reset();
    station_.Close();
    EXPECT_EQ(peer_.Finish(), 0) << "the far engine shut down cleanly";
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmExecObjCount(), 0);
  }
  // Record 1 of a browse session and its answer.
  void StartBrowse(QfmRecSessionStart* got) {
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = kQfmRoleBrowse;
    Record record;
    record.command = kQfmCmdSessionStart;
    record.payload.assign(reinterpret_cast<const BYTE*>(&start),
                          reinterpret_cast<const BYTE*>(&start) + sizeof start);
    caller_->Send({record});
    ASSERT_TRUE(caller_->WaitRecords(1, std::chrono::seconds(30)))
        << "ended " << int{caller_->Ended()} << " on " << int{caller_->EndCommand()};
    const Record answer = caller_->Records()[0];
    ASSERT_EQ(answer.command, kQfmCmdSessionStart);
    ASSERT_EQ(answer.payload.size(), sizeof(QfmRecSessionStart));
    std::memcpy(got, answer.payload.data(), sizeof *got);
  }
  // The far side's answer to a command, as a number after its word.
  int Far(const std::string& command, int which = 0) {
    std::istringstream in(peer_.Command(command));
    std::string word;
    int values[2] = {-1, -1};
    in >> word >> values[0] >> values[1];
    return values[which];
  }

  PeerProcess peer_;
  Station station_;
  std::unique_ptr<End> caller_;
};

TEST_F(QfmServingStations, ARemoteCallerGetsTheRightsTheApplicationGives) {
  ASSERT_NO_FATAL_FAILURE(Start(true));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kServingFarName));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30)))
      << "ended " << int{caller_->Ended()} << " on " << int{caller_->EndCommand()} << ", far sessions "
      << Far("sessions");
  QfmRecSessionStart got;
  ASSERT_NO_FATAL_FAILURE(StartBrowse(&got));
  EXPECT_EQ(got.capabilities, 0x100u | 0x3401u) << "the application's file bits";
  EXPECT_EQ(got.extendedRights, 0x1u) << "the file box";
  EXPECT_EQ(Far("rights"), 1);
  EXPECT_EQ(Far("peers", 0), 1);
  EXPECT_EQ(Far("sessions"), 1);

  caller_->Stop();
  caller_.reset();
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return Far("sessions") == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(Far("peers", 1), 1) << "the peer went with its last session";
}

// A caller that must encrypt gets a key for its connection from the far station's key
// exchange; the serving session learns it from the caller's first record and answers
// over the encrypting streams.
TEST_F(QfmServingStations, AnEncryptedCallerIsServedOverItsOwnKey) {
  ASSERT_NO_FATAL_FAILURE(Start(true, true));
  const DWORD family = qfm_comm_test::FarKeyFamily(station_);
  ASSERT_NE(family, 0u);
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kServingFarName, family, kQfmCommRequireCrypt));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30)))
      << "ended " << int{caller_->Ended()} << " on " << int{caller_->EndCommand()};
  EXPECT_TRUE(caller_->comm()->cryptStreams);
  EXPECT_GE(caller_->comm()->keyHandle.load(), kQfmKeyFirst);
  EXPECT_NE(caller_->comm()->keyHandle.load(), family) << "a key of the connection's own";
  QfmRecSessionStart got;
  ASSERT_NO_FATAL_FAILURE(StartBrowse(&got));
  EXPECT_EQ(got.capabilities, 0x100u | 0x3401u);
  EXPECT_EQ(Far("keyed"), 1) << "the serving session runs under its caller's key";
  caller_->Stop();
  caller_.reset();
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return Far("sessions") == 0; }, std::chrono::seconds(20)));
}

TEST_F(QfmServingStations, WithoutARightsRoutineARemoteCallerIsNotServed) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kServingFarName));
  EXPECT_TRUE(caller_->WaitEnded(std::chrono::seconds(30))) << "the open is never answered";
  EXPECT_FALSE(caller_->Ready());
  EXPECT_EQ(caller_->EndCommand(), kQtlCmdCallRemoteProc) << "it ends on its open call";
  EXPECT_EQ(Far("sessions"), 0);
  EXPECT_EQ(Far("peers", 0), 0);
}

}  // namespace
