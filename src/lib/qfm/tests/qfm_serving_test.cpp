// Serving sessions over the real transport in this process: the engine's own service
// (started by QfmInit) answers a caller of "QFM-LOCAL" or of this station's address text
// with record 1 and the rights of a local caller, tells the application the peer came and
// went, limits each machine to two outstanding opens, and leaves no session, comm object
// or thread behind once the caller hangs up or the engine shuts down.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <set>

#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_service.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_name_forms.h"
#include "qfm_comm_test_support.h"
#include "support/test_threads.h"
#include "support/test_wait.h"

namespace {

using qfm_comm_test::End;
using qfm_comm_test::Record;

int ServingTestThreads() { return pgr::test::ThreadCount(""); }

class QfmServing : public ::testing::Test {
 protected:
  void SetUp() override {
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, "QFMSERVE");
    owner.stationName = &name;
    ASSERT_TRUE(QtlTransportOpen(owner));
    threadsBefore_ = ServingTestThreads();
    ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus));
    ASSERT_TRUE(QfmGetEngineState().serviceRegistered);
  }
  void TearDown() override {
    caller_.reset();
    qfm_test::StopEngine();
    EXPECT_EQ(FTServingSessionCount(), 0);
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)))
        << QfmCommCount() << " comm objects left";
    EXPECT_EQ(QfmExecObjCount(), 0);
    EXPECT_TRUE(pgr::test::WaitUntil([&] { return ServingTestThreads() <= threadsBefore_; },
                                     std::chrono::seconds(10)))
        << ServingTestThreads() << " threads, " << threadsBefore_ << " before the engine";
    QtlTransportClose();
  }

  // Connects a caller and exchanges record 1 with the role; the answer's wire bytes.
  std::vector<BYTE> StartSession(const char* peer, BYTE role) {
    caller_ = std::make_unique<End>(End::Kind::kCaller);
    EXPECT_TRUE(caller_->Create(peer));
    EXPECT_TRUE(caller_->WaitReady()) << "ended " << int{caller_->Ended()};
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = role;
    start.compression = 0;
    start.capabilities = 0x1401;
    Record record;
    record.command = kQfmCmdSessionStart;
    record.payload.assign(reinterpret_cast<const BYTE*>(&start),
                          reinterpret_cast<const BYTE*>(&start) + sizeof start);
    caller_->Send({record});
    if (!caller_->WaitRecords(1)) return {};
    const Record answer = caller_->Records()[0];
    EXPECT_EQ(answer.command, kQfmCmdSessionStart);
    return answer.payload;
  }

  std::unique_ptr<End> caller_;
  int threadsBefore_ = 0;
};

// The answer as the caller reads it (in memory form, read with the answer layouts).
void ExpectSessionStartAnswer(const std::vector<BYTE>& payload, BYTE role) {
  ASSERT_EQ(payload.size(), sizeof(QfmRecSessionStart));
  QfmRecSessionStart answer;
  std::memcpy(&answer, payload.data(), sizeof answer);
  EXPECT_EQ(answer.version, 256);
  EXPECT_EQ(answer.platform, 3);
  EXPECT_EQ(answer.role, role) << "the role echoed";
  EXPECT_EQ(answer.flag, role == kQfmRoleScript ? 1 : 0);
  EXPECT_EQ(answer.capabilities, 0x300u | 0x3401u) << "a local caller's file rights";
  EXPECT_EQ(answer.clock, 0u) << "no clock in the answer";
  EXPECT_EQ(answer.extendedRights, 0x800u);
  EXPECT_EQ(answer.three, 3u);
}

std::vector<std::uint32_t> PeerStates(const std::vector<QfmUserMessage>& messages) {
  std::vector<std::uint32_t> states;
  for (const QfmUserMessage& m : messages)
    if (m.number == kQfmMsgPeerState) states.push_back(QfmMessageU32(m, 20));
  return states;
}

TEST_F(QfmServing, ALocalCallerGetsRecordOneWithTheLocalRightsAndItsPeerComesAndGoes) {
  for (const char* peer : {kQfmLocalPeer, "0qtl02000000000000"}) {
    for (const BYTE role : {kQfmRoleBrowse, kQfmRoleScript, kQfmRoleJob}) {
      SCOPED_TRACE(std::string(peer) + " role " + std::to_string(role));
      const std::vector<BYTE> answer = StartSession(peer, role);
      ASSERT_NO_FATAL_FAILURE(ExpectSessionStartAnswer(answer, role));
      EXPECT_EQ(FTServingSessionCount(), 1);
      EXPECT_EQ(PeerStates(qfm_test::TakeMessages()), std::vector<std::uint32_t>{1});
      caller_->Stop();
      ASSERT_TRUE(pgr::test::WaitUntil([] { return FTServingSessionCount() == 0; },
                                       std::chrono::seconds(20)));
      EXPECT_EQ(PeerStates(qfm_test::TakeMessages()), std::vector<std::uint32_t>{0});
      caller_.reset();
      ASSERT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    }
  }
}

// A later start keeps the one registration; InitQfm withdraws it (no open is answered
// then) and the next start registers anew.
TEST_F(QfmServing, TheServiceIsWithdrawnByInitQfmAndRegisteredAgainByTheNextStart) {
  QfmInitBlock block = QfmGetEngineState().block;
  block.version = kQfmInitVersion;
  ASSERT_EQ(QfmInit(&block), 0u);
  EXPECT_EQ(QfmGetEngineState().starts, 1);
  ASSERT_NO_FATAL_FAILURE(ExpectSessionStartAnswer(StartSession(kQfmLocalPeer, kQfmRoleBrowse),
                                                   kQfmRoleBrowse));
  caller_->Stop();
  caller_.reset();
  ASSERT_TRUE(pgr::test::WaitUntil([] { return FTServingSessionCount() == 0; }, std::chrono::seconds(20)));

  InitQfm(0);
  EXPECT_FALSE(QfmGetEngineState().serviceRegistered);
  End unanswered(End::Kind::kCaller);
  ASSERT_TRUE(unanswered.Create(kQfmLocalPeer));
  EXPECT_TRUE(unanswered.WaitEnded(std::chrono::seconds(30))) << "nobody serves the open";
  EXPECT_EQ(FTServingSessionCount(), 0);
  unanswered.Stop();

  ASSERT_EQ(QfmInit(&block), 0u);
  EXPECT_TRUE(QfmGetEngineState().serviceRegistered);
  ASSERT_NO_FATAL_FAILURE(ExpectSessionStartAnswer(StartSession(kQfmLocalPeer, kQfmRoleJob),
                                                   kQfmRoleJob));
}

// A script-execution session routes a job's record by its job id: one that names no job
// of the session is answered with status 32 for the new-job command and that id.
TEST_F(QfmServing, AScriptSessionAnswersARecordForAnUnknownJobWithStatus32) {
  ASSERT_NO_FATAL_FAILURE(ExpectSessionStartAnswer(StartSession(kQfmLocalPeer, kQfmRoleScript),
                                                   kQfmRoleScript));
  QfmRecWord job;
  job.value = 9;
  Record record;
  record.command = 50;
  record.payload.assign(reinterpret_cast<const BYTE*>(&job),
                        reinterpret_cast<const BYTE*>(&job) + sizeof job);
  Record stopAll;
  stopAll.command = kQfmCmdStopAllJobs;
  caller_->Send({stopAll});  // no job to stop: nothing comes back, nor for the batch's record 4
  caller_->Send({record});
  ASSERT_TRUE(caller_->WaitRecords(2));
  const Record answer = caller_->Records()[1];
  ASSERT_EQ(answer.command, kQfmCmdStatus);
  ASSERT_EQ(answer.payload.size(), sizeof(QfmRecStatus));
  QfmRecStatus status;
  std::memcpy(&status, answer.payload.data(), sizeof status);
  EXPECT_EQ(status.code, 32u);
  EXPECT_EQ(status.command, static_cast<DWORD>(kQfmCmdNewJob));
  EXPECT_EQ(status.jobId, 9u);
  EXPECT_EQ(caller_->Records().size(), 2u);
}

// A job that a script session starts answers on the job's own thread: its start reaches
// the session's caller without a further record of the caller's.
TEST_F(QfmServing, AScriptSessionTellsItsCallerThatItsJobStarted) {
  ASSERT_NO_FATAL_FAILURE(ExpectSessionStartAnswer(StartSession(kQfmLocalPeer, kQfmRoleScript),
                                                   kQfmRoleScript));
  Record start;
  start.command = kQfmCmdNewJob;
  start.payload.assign(kQfmJobStartBytes, 0);
  std::memcpy(start.payload.data(), kQfmLocalPeer, sizeof kQfmLocalPeer);
  caller_->Send({start});
  ASSERT_TRUE(caller_->WaitRecords(2)) << "no word of the job";
  const Record started = caller_->Records()[1];
  ASSERT_EQ(started.command, kQfmCmdNewJob);
  ASSERT_GE(started.payload.size(), 8u);
  EXPECT_EQ(KxLoadLe32(started.payload.data()), 1u) << "the session's first job";
  EXPECT_EQ(started.payload[4 + 3], kQfmRoleJob) << "the peer's answer names role 3";
  Record stopAll;
  stopAll.command = kQfmCmdStopAllJobs;
  caller_->Send({stopAll});
  caller_->Stop();
  EXPECT_TRUE(pgr::test::WaitUntil([] { return FTServingSessionCount() == 0; }, std::chrono::seconds(20)));
}

// A caller driven from the test's thread, without an exec object of its own (the shutdown
// stops every exec object of the engine, a caller's too): the owner call-back queues what
// completed, the test steps it.
class ServingTestCaller {
 public:
  bool Create() { return QfmCommCreate(&comm_, &ServingTestCaller::Owner, kQfmLocalPeer, 0, 0, this); }
  ~ServingTestCaller() {
    if (comm_ != nullptr) QfmCommClose(comm_);
  }
  static void Owner(QfmCommObj* comm, QtlDcb* block) {
    auto* self = static_cast<ServingTestCaller*>(comm->ownerArg);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->events_.push_back({block, block->command, QfmCommBlockRc(block)});
  }
  // Steps until `done` holds or an ending came; false after the limit.
  template <class Done>
  bool StepUntil(Done done) {
    return pgr::test::WaitUntil(
        [&] {
          Step();
          return done() || ended_ != 0;
        },
        std::chrono::seconds(20)) && done();
  }
  void SendSessionStart() {
    QfmRecSessionStart start;
    start.version = 256;
    start.platform = 3;
    start.role = kQfmRoleBrowse;
    CommObjAddSndBuffer(comm_, kQfmCmdSessionStart, &start, sizeof start);
    CommObjAddSndBuffer(comm_, kQfmCmdFlush, nullptr, 0);
    CommObjSendBuffer(comm_);
  }
  bool ready() const { return sendReady_ && receiveReady_; }
  int answers() const { return answers_; }
  BYTE ended() const { return ended_; }

 private:
  struct Event {
    QtlDcb* block;
    BYTE command;
    BYTE rc;
  };
  void Step() {
    std::vector<Event> events;
    {
      std::lock_guard<std::mutex> hold(lock_);
      events.swap(events_);
    }
    for (const Event& e : events) {
      if (e.rc != 0) {
        if (ended_ == 0) ended_ = e.rc;
        continue;
      }
      if (e.block == &comm_->send.dcb) {
        if (e.command == kQtlCmdCallRemoteProc) QfmCommCall(comm_);
        if (e.command == kQtlCmdCall) ended_ = QfmCommSetupStreams(comm_, false);
        if (e.command == kQtlCmdStreamAlloc) sendReady_ = true;
      } else if (e.block == &comm_->receive.dcb) {
        if (e.command == kQtlCmdStreamAlloc) receiveReady_ = true;
        if (e.command == kQtlCmdReceive && KxLoadLe16(comm_->receiveBuffer) == kQfmCmdSessionStart)
          ++answers_;
        if (e.command == kQtlCmdStreamAlloc || e.command == kQtlCmdReceive) QfmCommReceive(comm_);
      }
    }
  }

  QfmCommObj* comm_ = nullptr;
  std::mutex lock_;
  std::vector<Event> events_;
  bool sendReady_ = false, receiveReady_ = false;
  int answers_ = 0;
  BYTE ended_ = 0;
};

TEST_F(QfmServing, TheShutdownEndsWorkingSessionsAndLeavesNoThread) {
  {
    ServingTestCaller caller;
    ASSERT_TRUE(caller.Create());
    ASSERT_TRUE(caller.StepUntil([&] { return caller.ready(); })) << int{caller.ended()};
    caller.SendSessionStart();
    ASSERT_TRUE(caller.StepUntil([&] { return caller.answers() == 1; }));
    ASSERT_EQ(FTServingSessionCount(), 1);
    QfmShutdown();
    EXPECT_EQ(FTServingSessionCount(), 0) << "the shutdown waits for its sessions";
    EXPECT_EQ(QfmExecObjCount(), 0);
    EXPECT_EQ(PeerStates(qfm_test::TakeMessages()), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_TRUE(caller.StepUntil([&] { return caller.ended() != 0; })) << "the caller sees the hang-up";
  }
  EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return ServingTestThreads() <= threadsBefore_; },
                                   std::chrono::seconds(10)))
      << ServingTestThreads() << " threads, " << threadsBefore_ << " before the engine";
}

// An open as the transport hands it to the procedure, from a machine of this process.
struct ServingTestOpen {
  BYTE packet[96] = {};
  QtlDcb block{};
  explicit ServingTestOpen(BYTE node0, bool encrypt = false) {
    packet[18] = kQfmLocalAddressType;
    packet[20] = node0;
    packet[26] = kQfmServiceClass;
    packet[27] = kQfmOpOpen;
    packet[kQfmRpcParamsAt] = 1;
    packet[kQfmRpcParamsAt + 1] = 1;
    packet[kQfmRpcParamsAt + 2] = encrypt ? kQfmOpenEncrypt : 0;
    block.data = packet;
    block.length = kQfmOpenRequestBytes;
  }
};

TEST_F(QfmServing, AMachineGetsTwoListensAndTheThirdOpenNoAnswer) {
  ServingTestOpen first(0x71, true), second(0x71), third(0x71), other(0x72);
  FTrans(&first.block);
  FTrans(&second.block);
  FTrans(&third.block);
  FTrans(&other.block);
  EXPECT_EQ(first.block.length, kQfmOpenRequestBytes);
  EXPECT_EQ(second.block.length, kQfmOpenRequestBytes);
  EXPECT_EQ(third.block.length, 0) << "a third outstanding open is not answered";
  EXPECT_EQ(other.block.length, kQfmOpenRequestBytes) << "another machine";
  // The answer: version 1.1 and the grant as a u32 at parameter byte 2.
  EXPECT_EQ(first.packet[kQfmRpcParamsAt], 1);
  EXPECT_EQ(first.packet[kQfmRpcParamsAt + 1], 1);
  EXPECT_EQ(KxLoadLe32(first.packet + kQfmRpcParamsAt + 2), 1u);
  EXPECT_EQ(KxLoadLe32(second.packet + kQfmRpcParamsAt + 2), 0u);
  const BYTE node71[6] = {0x71};
  EXPECT_EQ(QfmListenCount(kQfmLocalAddressType, node71), 2);
  EXPECT_EQ(FTServingSessionCount(), 3) << "three listening sessions";

  // Each listed with an id of its own of at least 256, never with its upper 24 bits set.
  std::set<DWORD> ids;
  QfmSessionListLock();
  for (QfmTransferSession* s = QfmSessionListFirst(); s != nullptr; s = s->next) {
    EXPECT_GE(s->sessionId, 256u);
    EXPECT_NE(s->sessionId >> 8, 0xFFFFFFu);
    ids.insert(s->sessionId);
  }
  QfmSessionListUnlock();
  EXPECT_EQ(ids.size(), 3u);

  // The shutdown ends the listens; their counts go back with them.
  QfmShutdown();
  EXPECT_EQ(FTServingSessionCount(), 0);
  EXPECT_EQ(QfmListenCount(kQfmLocalAddressType, node71), 0);
  EXPECT_EQ(QfmSessionListCount(), 0);
}

}  // namespace
