// Comm objects over the real transport in this process: a caller and the listener the open
// procedure made exchange batches of records through the station's own session, and the
// endings a comm object decides itself reach its owner.

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl2_port.h"
#include "qfm_comm_test_support.h"
#include "support/test_wait.h"

namespace qfm_comm_test {
namespace {

class QfmCommLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = ProcessThreads();
    ASSERT_TRUE(service_.Open("QFMTEST"));
  }
  void TearDown() override {
    caller_.reset();
    service_.Close();
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)))
        << QfmCommCount() << " comm objects left";
    EXPECT_EQ(QfmExecObjCount(), 0);
  }

  // A caller of the local service whose connection is up at both ends.
  void Connect(const char* peer = kQfmLocalPeer, DWORD key = 0, DWORD flags = 0) {
    caller_ = std::make_unique<End>(End::Kind::kCaller);
    ASSERT_TRUE(caller_->Create(peer, key, flags));
    ASSERT_TRUE(caller_->WaitReady()) << "ended " << int{caller_->Ended()} << " on command " << int{caller_->EndCommand()};
    ASSERT_TRUE(pgr::test::WaitUntil([&] { return service_.Listener(0) && service_.Listener(0)->Ready(); },
                                     std::chrono::seconds(20)));
    listener_ = service_.Listener(0);
  }

  Service service_;
  std::unique_ptr<End> caller_;
  End* listener_ = nullptr;
  int threadsBefore_ = 0;
};

// Records of every size a batch can carry, both ways, arrive whole and in order; large
// batches are cut into sends of at most one buffer.
TEST_F(QfmCommLocal, BatchesOfRecordsCrossBothWaysWholeAndInOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::mt19937 random(7);
  std::vector<Record> toListener, toCaller;
  for (int i = 0; i < 60; ++i) {
    std::size_t length = random() % 6 == 0 ? kQfmRecordPayloadMax : random() % 1500;
    toListener.push_back(MakeRecord(RawCommand(i), length, i));
    toCaller.push_back(MakeRecord(RawCommand(i + 1), random() % 3000, 1000 + i));
  }
  toListener.push_back(MakeRecord(66, 0, 0));  // a record of length 0 passes on its header alone
  caller_->Send(toListener);
  listener_->Send(toCaller);
  ASSERT_TRUE(listener_->WaitRecords(toListener.size()));
  ASSERT_TRUE(caller_->WaitRecords(toCaller.size()));
  auto same = [](const std::vector<Record>& a, const std::vector<Record>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].command != b[i].command || a[i].payload != b[i].payload) return false;
    return true;
  };
  EXPECT_TRUE(same(listener_->Records(), toListener));
  EXPECT_TRUE(same(caller_->Records(), toCaller));
  EXPECT_GE(caller_->comm()->batchesSent.load(), 10u);
  EXPECT_EQ(caller_->Ended(), 0);
  EXPECT_EQ(listener_->Ended(), 0);
}

// The line watcher sees each record once on each side, as it travelled: what the caller's
// encoder sent is what the listener received, byte for byte, flush markers included.
struct CommTapSeen {
  std::mutex lock;
  std::vector<std::pair<const QfmCommObj*, std::vector<BYTE>>> sent, received;
};
CommTapSeen* g_commTapSeen = nullptr;

void CommTapRecord(const QfmCommObj* comm, bool sent, const BYTE* record, std::size_t bytes) {
  std::lock_guard<std::mutex> hold(g_commTapSeen->lock);
  (sent ? g_commTapSeen->sent : g_commTapSeen->received).emplace_back(comm, std::vector<BYTE>(record, record + bytes));
}

TEST_F(QfmCommLocal, TheLineWatcherSeesEveryRecordAsItTravelled) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  CommTapSeen seen;
  g_commTapSeen = &seen;
  QfmSetRecordTap(CommTapRecord);
  // Off on every way out of the test, before `seen` goes.
  struct TapOff {
    ~TapOff() { QfmSetRecordTap(nullptr); }
  } tapOff;
  std::vector<Record> toListener;
  for (int i = 0; i < 12; ++i) toListener.push_back(MakeRecord(RawCommand(i), 400 * i, i));
  caller_->Send(toListener);
  ASSERT_TRUE(listener_->WaitRecords(toListener.size()));
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> hold(seen.lock);
        return seen.received.size() >= seen.sent.size();
      },
      std::chrono::seconds(10)));
  QfmSetRecordTap(nullptr);
  std::lock_guard<std::mutex> hold(seen.lock);
  std::vector<std::vector<BYTE>> sentBytes, receivedBytes, data;
  for (auto& [comm, bytes] : seen.sent) {
    EXPECT_EQ(comm, caller_->comm());
    sentBytes.push_back(bytes);
  }
  for (auto& [comm, bytes] : seen.received) {
    EXPECT_EQ(comm, listener_->comm());
    receivedBytes.push_back(bytes);
  }
  EXPECT_EQ(sentBytes, receivedBytes);
  for (const std::vector<BYTE>& r : sentBytes)
    if (KxLoadLe16(r.data()) != 4) data.push_back(r);
  ASSERT_EQ(data.size(), toListener.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(KxLoadLe16(data[i].data()), toListener[i].command);
    EXPECT_EQ(std::vector<BYTE>(data[i].begin() + 4, data[i].end()), toListener[i].payload);
  }
}

// A line filter changes what a comm object sends (a record taken out, a byte flipped) and
// sees what it receives; taking out a whole batch completes its send all the same, and a
// hang-up it asks for ends the connection with 81.
struct CommFilterState {
  std::atomic<const QfmCommObj*> caller{nullptr}, listener{nullptr};
  std::atomic<int> received{0};
};
CommFilterState* g_commFilter = nullptr;

QfmLineAct CommFilter(const QfmCommObj* comm, bool sent, BYTE* bytes, std::size_t* length, std::size_t) {
  if (!sent) {
    if (comm != g_commFilter->listener.load()) return QfmLineAct::kPass;
    ++g_commFilter->received;
    return KxLoadLe16(bytes) == 33 ? QfmLineAct::kHangUp : QfmLineAct::kPass;
  }
  if (comm != g_commFilter->caller.load()) return QfmLineAct::kPass;
  std::size_t at = 0, kept = 0;
  while (at + 4 <= *length) {
    const std::size_t size = 4 + KxLoadLe16(bytes + at + 2);
    const WORD command = KxLoadLe16(bytes + at);
    if (command != 70) {
      std::memmove(bytes + kept, bytes + at, size);
      if (command == 66 && size > 4) bytes[kept + size - 1] ^= 0xFF;
      kept += size;
    }
    at += size;
  }
  *length = kept;
  return QfmLineAct::kPass;
}

TEST_F(QfmCommLocal, ALineFilterChangesWhatGoesAndItsHangUpEndsTheConnectionWith81) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  CommFilterState state;
  state.caller = caller_->comm();
  state.listener = listener_->comm();
  g_commFilter = &state;
  QfmSetLineFilter(CommFilter);
  struct FilterOff {
    ~FilterOff() { QfmSetLineFilter(nullptr); }
  } filterOff;
  const Record a = MakeRecord(66, 100, 1), b = MakeRecord(70, 50, 2), c = MakeRecord(66, 10, 3);
  caller_->Send({a, b, c});
  ASSERT_TRUE(listener_->WaitRecords(2));
  std::vector<Record> got = listener_->Records();
  ASSERT_EQ(got.size(), 2u);
  Record flipped = a;
  flipped.payload.back() ^= 0xFF;
  EXPECT_EQ(got[0].payload, flipped.payload);
  flipped = c;
  flipped.payload.back() ^= 0xFF;
  EXPECT_EQ(got[1].payload, flipped.payload);
  // A batch of a taken-out record alone: nothing goes, and the next batch may.
  const int sends = caller_->SendsDone();
  caller_->Send({b}, false);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return caller_->SendsDone() > sends; }, std::chrono::seconds(10)));
  caller_->Send({c});
  ASSERT_TRUE(listener_->WaitRecords(3));
  EXPECT_EQ(listener_->Records().size(), 3u);
  // The receiving side hangs up on record 33.
  caller_->Send({MakeRecord(33, 20, 4)});
  ASSERT_TRUE(listener_->WaitEnded());
  EXPECT_EQ(listener_->Ended(), kQfmCommError);
  EXPECT_EQ(listener_->Records().size(), 3u) << "the record it hung up on is not read";
  EXPECT_GE(state.received.load(), 4);
}

// The batch's edges: 5116 data bytes fit an empty batch; with 5 bytes buffered they force
// one flush; 5117 are refused, and the refusal ends the connection with 81.
TEST_F(QfmCommLocal, ARecordAboveTheLimitEndsTheConnectionWith81) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  caller_->Send({MakeRecord(66, kQfmRecordPayloadMax, 1)});
  ASSERT_TRUE(listener_->WaitRecords(1));
  const DWORD sends = caller_->comm()->batchesSent.load();
  caller_->Send({MakeRecord(66, 1, 2), MakeRecord(66, kQfmRecordPayloadMax, 3)});
  ASSERT_TRUE(listener_->WaitRecords(3));
  // The full record went alone, the small one before it; record 4 alone after it.
  EXPECT_EQ(caller_->comm()->batchesSent.load() - sends, 3u);
  EXPECT_EQ(caller_->AddResults(), (std::vector<BYTE>{0, 0, 0}));
  caller_->Send({MakeRecord(66, kQfmRecordPayloadMax + 1, 3)});
  ASSERT_TRUE(caller_->WaitEnded());
  EXPECT_EQ(caller_->Ended(), kQfmCommError);
  EXPECT_EQ(caller_->AddResults().at(3), kQfmCommError);
}

// A batch cannot take a record after one flush when the send before failed: the
// connection ends with 81 instead of waiting or dropping the record.
TEST_F(QfmCommLocal, ASendAfterAFailedSendEndsWith81) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  caller_->comm()->sendFailed = true;
  caller_->Send({MakeRecord(66, 100, 1)});
  ASSERT_TRUE(caller_->WaitEnded());
  EXPECT_EQ(caller_->Ended(), kQfmCommError);
}

// A peer whose header announces more than a record holds: nothing past the buffer is
// read, and the receiving end ends with 81.
TEST_F(QfmCommLocal, AHeaderAboveTheRecordSizeEndsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  QfmCommObj* c = caller_->comm();
  // A raw header, as a hostile peer would write it.
  SemLock(static_cast<std::uint16_t>(c->sendLock));
  KxStoreLe16(c->sendBuffer, 66);
  KxStoreLe16(c->sendBuffer + 2, static_cast<WORD>(kQfmRecordPayloadMax + 1));
  std::memset(c->sendBuffer + 4, 0xEE, 8);
  // The coder would refuse the record: the bytes go out as they stand.
  c->send.dcb.data = c->sendBuffer;
  QtlDcb& s = c->send.dcb;
  QtlPort* port = s.port;
  std::memset(s.work, 0, sizeof s.work);
  s.command = kQtlCmdSend;
  s.port = port;
  s.length = 12;
  c->refs.fetch_add(1);
  s.postRoutine = [](QtlDcb* block) {
    QfmCommObj* comm = QfmCommOfBlock(block);
    SemUnlock(static_cast<std::uint16_t>(comm->sendLock));
    if (comm->refs.fetch_sub(1) == 1) ADD_FAILURE() << "the comm object went with the raw send";
  };
  std::atomic_ref<BYTE>(s.retCode).store(kQtlRcPending);
  QTL3c(&s);
  ASSERT_TRUE(listener_->WaitEnded());
  EXPECT_EQ(listener_->Ended(), kQfmCommError);
  EXPECT_TRUE(listener_->Records().empty());
}

// Either side hanging up ends the other's receive.
TEST_F(QfmCommLocal, AHangUpFromEitherSideEndsTheOther) {
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp);
    ASSERT_NO_FATAL_FAILURE(Connect());
    End* closing = callerHangsUp ? caller_.get() : listener_;
    End* other = callerHangsUp ? listener_ : caller_.get();
    closing->Stop();
    ASSERT_TRUE(other->WaitEnded());
    EXPECT_NE(other->Ended(), 0);
    caller_.reset();
    service_.DropListeners();
    ASSERT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
  }
}

// A close while a receive is pending frees everything once the transport gives the
// blocks back.
TEST_F(QfmCommLocal, ACloseWhileAReceiveIsPendingLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(QfmCommBlockRc(&caller_->comm()->receive.dcb), kQtlRcPending);
  caller_.reset();
  service_.DropListeners();
  EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
}

// Many comm objects made and ended, connected or still opening, leave no comm object,
// exec object, thread or semaphore slot behind.
TEST_F(QfmCommLocal, ManyCommObjectsComeAndGoWithoutLeftovers) {
  const std::uint32_t badFrees = Q3HlpSemBadFrees();
  for (int round = 0; round < 20; ++round) {
    auto end = std::make_unique<End>(End::Kind::kCaller);
    ASSERT_TRUE(end->Create(kQfmLocalPeer));
    if (round % 2 == 0) {
      ASSERT_TRUE(end->WaitReady()) << "round " << round << " ended " << int{end->Ended()} << " on "
                                    << int{end->EndCommand()};
    }
    end.reset();
    service_.DropListeners();
  }
  EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(QfmExecObjCount(), 0);
  EXPECT_EQ(Q3HlpSemBadFrees(), badFrees);
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return ProcessThreads() <= threadsBefore_ + 8; }, std::chrono::seconds(5)))
      << ProcessThreads() << " threads, " << threadsBefore_ << " before the transport";
}

// The caller's peer given as an address text: net and node in hexadecimal.
TEST_F(QfmCommLocal, APeerGivenAsAnAddressTextIsCalledThere) {
  ASSERT_NO_FATAL_FAILURE(Connect("0qtl02000000000000"));
  EXPECT_EQ(caller_->comm()->peerNode[0], 2);
  caller_->Send({MakeRecord(70, 20, 1)});
  EXPECT_TRUE(listener_->WaitRecords(1));
}

TEST_F(QfmCommLocal, ANameNobodyHasEndsWith21) {
  End end(End::Kind::kCaller);
  ASSERT_TRUE(end.Create("NOBODY-HERE"));
  ASSERT_TRUE(end.WaitEnded(std::chrono::seconds(30)));
  EXPECT_EQ(end.Ended(), kQtlRcNameNotFound);
}

// Encryption: the local service never asks for it; a connection that must be encrypted
// ends with 97 when the peer does not grant it (or is an older peer), and one whose key
// could not be had refuses its streams with 97.
TEST_F(QfmCommLocal, EncryptionThatIsRequiredButNotGrantedEndsWith97) {
  struct Case {
    const char* name;
    const char* peer;
    Grant grant;
    DWORD flags;
    BYTE ended;
  };
  const Case cases[] = {
      {"refused by the peer", "0qtl02000000000000", Grant::kNever, kQfmCommRequireCrypt, kQfmCryptRefused},
      {"an older peer", "0qtl02000000000000", Grant::kOldPeer, kQfmCommRequireCrypt, kQfmCryptRefused},
      {"no key to be had", "0qtl02000000000000", Grant::kAsAsked, 0, kQfmCryptRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.grant = c.grant;
    End end(End::Kind::kCaller);
    ASSERT_TRUE(end.Create(c.peer, 0x1234, c.flags));
    ASSERT_TRUE(end.WaitEnded(std::chrono::seconds(30)));
    EXPECT_EQ(end.Ended(), c.ended);
    EXPECT_FALSE(end.Ready());
    end.Stop();
    service_.DropListeners();
    // A call whose streams were refused leaves no session behind.
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QtlPortsInSession() == 0; }, std::chrono::seconds(10)))
        << QtlPortsInSession() << " sessions left";
  }
}

TEST_F(QfmCommLocal, TheLocalServiceNeverAsksForEncryption) {
  ASSERT_NO_FATAL_FAILURE(Connect(kQfmLocalPeer, 0x1234));
  EXPECT_EQ(caller_->comm()->ownParams.flags & kQfmOpenEncrypt, 0);
  EXPECT_FALSE(caller_->comm()->cryptStreams);
}

// An older peer (version 0x0100) is served in the clear though it set the bit.
TEST_F(QfmCommLocal, AnOlderPeerIsServedInTheClear) {
  service_.grant = Grant::kOldPeer;
  ASSERT_NO_FATAL_FAILURE(Connect("0qtl02000000000000", 0x1234));
  EXPECT_EQ(caller_->comm()->peerParams.flags, 0);
  EXPECT_FALSE(caller_->comm()->cryptStreams);
  caller_->Send({MakeRecord(70, 20, 1)});
  EXPECT_TRUE(listener_->WaitRecords(1));
}

}  // namespace
}  // namespace qfm_comm_test

namespace qfm_comm_test {
namespace {

// What a job hands to its script session through the local call-back.
struct JobUserSide {
  std::mutex lock;
  std::vector<Record> records;
  static void Take(QfmTransferSession*, const BYTE* record, void* argument) {
    auto* self = static_cast<JobUserSide*>(argument);
    Record r;
    r.command = KxLoadLe16(record);
    const WORD length = KxLoadLe16(record + 2);
    r.payload.assign(record + 4, record + 4 + length);
    std::lock_guard guard(self->lock);
    if (r.command != 4) self->records.push_back(std::move(r));
  }
  std::vector<WORD> Commands() {
    std::lock_guard guard(lock);
    std::vector<WORD> commands;
    for (const Record& r : records) commands.push_back(r.command);
    return commands;
  }
};

Bytes JobRecord(WORD command, const Bytes& payload) {
  Bytes record(4 + payload.size());
  KxStoreLe16(record.data(), command);
  KxStoreLe16(record.data() + 2, static_cast<WORD>(payload.size()));
  std::copy(payload.begin(), payload.end(), record.begin() + 4);
  return record;
}

// A job in an exec slot made by record 32, and started by record 33 against `peer`.
QfmTransferSession* StartJob(JobUserSide* user, DWORD jobId, const char* peer, BYTE compression,
                             DWORD key = 0, bool localPeer = true) {
  QfmSlotCreateRecord create;
  create.callBack = &JobUserSide::Take;
  create.argument = user;
  create.jobId = jobId;
  create.localPeer = localPeer;
  Bytes createPayload(sizeof create);
  std::memcpy(createPayload.data(), &create, sizeof create);
  QfmTransferSession* slot = nullptr;
  if (!QfmSlotCreate(&slot, JobRecord(32, createPayload).data())) return nullptr;
  EXPECT_EQ(QfmSessionListFind(slot->sessionId), slot);
  Bytes start(kQfmJobStartBytes, 0);
  std::memcpy(start.data(), peer, std::strlen(peer));
  start[kQfmJobStartCompressionAt] = compression;
  KxStoreLe32(start.data() + kQfmJobStartKeyAt, key);
  QfmSlotControl(&slot, JobRecord(33, start).data());
  return slot;
}

// A job in an exec slot: created by record 32, started by record 33 against the local
// service, where it opens its session with record 1 as role 3; the peer's confirmation
// makes it name its job id to the peer (record 35) and report the start to the script
// session (record 33); the peer's answers reach the script session; record 36 ends it.
TEST_F(QfmCommLocal, AJobInAnExecSlotStartsTalksAndStops) {
  JobUserSide user;
  QfmTransferSession* slot = StartJob(&user, 0x5151, kQfmLocalPeer, 2);
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->comm, nullptr);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return service_.Listener(0) && service_.Listener(0)->Ready(); },
                                   std::chrono::seconds(20)));
  End* peer = service_.Listener(0);
  ASSERT_TRUE(peer->WaitRecords(1));
  const Record hello = peer->Records().at(0);
  ASSERT_EQ(hello.command, 1);
  EXPECT_EQ(hello.payload.at(3), kQfmRoleJob);
  EXPECT_EQ(hello.payload.at(4), 2);  // the job's compression level

  QfmRecSessionStart confirm;
  confirm.version = 256;
  confirm.platform = 3;
  confirm.role = kQfmRoleJob;
  QfmRecReport report;
  report.jobId = 0x5151;
  report.action = 7;
  std::strcpy(report.text, "half way");
  const Record reportRecord = LayoutRecord(38, report);
  peer->Send({LayoutRecord(1, confirm), reportRecord});
  ASSERT_TRUE(peer->WaitRecords(2));
  const Record named = peer->Records().at(1);
  EXPECT_EQ(named.command, 35);
  EXPECT_EQ(KxLoadLe32(named.payload.data()), 0x5151u);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return user.Commands().size() >= 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(user.Commands(), (std::vector<WORD>{33, 38}));
  EXPECT_EQ(KxLoadLe32(user.records.at(0).payload.data()), 0x5151u);
  ASSERT_GE(user.records.at(1).payload.size(), sizeof(QfmRecReport));
  QfmRecReport passed;
  std::memcpy(&passed, user.records.at(1).payload.data(), sizeof passed);
  EXPECT_EQ(passed.action, 7u);
  EXPECT_STREQ(passed.text, "half way");

  QfmSlotControl(&slot, JobRecord(36, {}).data());
  EXPECT_EQ(slot, nullptr);
  ASSERT_TRUE(peer->WaitEnded());
}

// A job whose connection fails reports communication error 81 with the transport's code
// to its script session (record 3) and keeps the failure.
TEST_F(QfmCommLocal, AJobWhosePeerCannotBeFoundReports81) {
  JobUserSide user;
  QfmTransferSession* slot = StartJob(&user, 9, "NOBODY-HERE", 0);
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return !user.Commands().empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(user.Commands(), (std::vector<WORD>{3}));
  EXPECT_EQ(KxLoadLe32(user.records.at(0).payload.data()), kQfmCommError);
  EXPECT_EQ(KxLoadLe32(user.records.at(0).payload.data() + 4), kQtlRcNameNotFound);
  EXPECT_EQ(KxLoadLe32(user.records.at(0).payload.data() + 12), 9u);
  QfmSlotControl(&slot, JobRecord(36, {}).data());
  EXPECT_EQ(slot, nullptr);
}

// A key handle is this process's own: a job started by a script session of another station
// does not take the one its record names.
TEST_F(QfmCommLocal, OnlyALocalScriptSessionNamesAJobsKeyHandle) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local session" : "remote session");
    JobUserSide user;
    QfmTransferSession* slot = StartJob(&user, 3, "NOBODY-HERE", 0, 0x4321, local);
    ASSERT_NE(slot, nullptr);
    ASSERT_NE(slot->comm, nullptr);
    EXPECT_EQ(slot->comm->keyHandle.load(), local ? 0x4321u : 0u);
    QfmSlotControl(&slot, JobRecord(36, {}).data());
    EXPECT_EQ(slot, nullptr);
  }
}

}  // namespace
}  // namespace qfm_comm_test
