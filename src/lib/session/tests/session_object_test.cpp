// The session object: status rules, the two send buffers handed out in turn from many
// threads, the trace of sends, and bounded closes; then a session over a real line to a
// second station in another process, records both ways on the packet layer and a close
// that reports itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/session/session_object.h"
#include "peer_process.h"
#include "session_line.h"
#include "session_trace.h"
#include "socket_relay.h"
#include "station.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
using pgr::test::WaitUntil;

// A session with no line: what it does by its status and buffers alone.
class SessionAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.StartLoop();
    ASSERT_EQ(session_.AllocSendBuffers(4096), 0u);
    ASSERT_EQ(session_.AllocReceiveBuffer(2048), 0u);
  }
  void SetStatus(std::int32_t s) { session_.SwapStatusInRange(-0x7fffffff, 0x7fffffff, s); }

  TestApp app_;
  RecordingSessionHandler handler_;
  LineSession session_{nullptr, &handler_};
};

TEST_F(SessionAlone, StatusChangesOnlyInsideTheirRange) {
  struct Case {
    std::int32_t from, limit, next, after;
  };
  for (const Case c : {Case{0, 1027, 1027, 1027}, Case{1026, 1027, 1027, 1027}, Case{1027, 1027, 1027, 1027},
                       Case{1036, 1027, 1027, 1036}, Case{2, 1025, 1025, 1025}, Case{1025, 1025, 1025, 1025}}) {
    SetStatus(c.from);
    EXPECT_EQ(session_.RaiseStatus(c.limit, c.next), c.from);
    EXPECT_EQ(session_.GetStatus(), c.after) << c.from << " limit " << c.limit;
  }
  SetStatus(5);
  EXPECT_EQ(session_.SwapStatusInRange(4, 8, 2), 5);
  EXPECT_EQ(session_.GetStatus(), 2);
  EXPECT_EQ(session_.SwapStatusInRange(4, 8, 7), 2);
  EXPECT_EQ(session_.GetStatus(), 2);
}

TEST_F(SessionAlone, CloseAnswersByStatus) {
  // Never opened: a direct close is ignored, a close request still ends it.
  EXPECT_EQ(session_.CloseI(false, false), 1u);
  EXPECT_EQ(session_.GetStatus(), kCreated);
  SetStatus(kCloseRequested);
  EXPECT_EQ(session_.Close(true), 2u);  // already closing: nothing happens
  EXPECT_EQ(session_.GetStatus(), kCloseRequested);
  SetStatus(kClosing);
  EXPECT_EQ(session_.CloseI(false, false), 1u);
  EXPECT_EQ(session_.CloseI(false, true), 0u);  // forced at exactly 1034
  EXPECT_EQ(session_.GetStatus(), kClosed);
  EXPECT_EQ(session_.Close(true), 0u);  // closed
  EXPECT_EQ(session_.CloseThread(true), 0u);
  SetStatus(kOpen);
  EXPECT_EQ(session_.Close(true), 0u);
  EXPECT_EQ(session_.GetStatus(), kClosed);
  // The close that posts is reported to the application.
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = app_.Events();
    return std::find(events.begin(), events.end(), kx_event::kSessionClosed) != events.end();
  }));
}

TEST_F(SessionAlone, BuffersAreHandedOutOnlyWhileOpenAndWithinTheMaximum) {
  for (const std::int32_t s : {0, 1, 1028, 1036}) {
    SetStatus(s);
    QtlDcb* block = reinterpret_cast<QtlDcb*>(1);
    EXPECT_EQ(session_.GetBuffer(&block, 10, 0), nullptr) << s;
    EXPECT_EQ(block, nullptr);
  }
  SetStatus(kOpen);
  QtlDcb* block = nullptr;
  EXPECT_EQ(session_.GetBuffer(&block, 4097, 0), nullptr);
  EXPECT_EQ(session_.GetBufferEx(&block, 4097, 0), nullptr);
  BYTE* first = session_.GetBuffer(&block, 4096, 0);
  ASSERT_NE(first, nullptr);
  QtlDcb* firstBlock = block;
  BYTE* second = session_.GetBuffer(&block, 4096, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(firstBlock, block);
  // Both taken: the non-waiting form refuses (it asked for buffer 1).
  EXPECT_EQ(session_.GetBufferEx(&block, 10, 0), nullptr);
  // Start and start + 2 are both the buffer; a null pointer is the auxiliary one; anything
  // else is refused.
  EXPECT_EQ(session_.ReleaseSendBuffer(first + 2), 0u);
  EXPECT_EQ(session_.ReleaseSendBuffer(nullptr), 0u);
  EXPECT_EQ(session_.ReleaseSendBuffer(first + 3), 1u);
  // The turn goes on strictly: buffer 2 (still taken), then buffer 1.
  EXPECT_EQ(session_.GetBufferEx(&block, 10, 0), nullptr);
  BYTE* again = session_.GetBufferEx(&block, 10, 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(session_.ReleaseSendBuffer(again), 0u);
  EXPECT_EQ(session_.ReleaseSendBuffer(second), 0u);
  // A command buffer leaves one byte for the terminating zero.
  WORD usable = 0;
  BYTE* command = session_.GetCommandBuffer(&block, &usable);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(usable, 4095);
  session_.ReleaseSendBuffer(command);
}

// A third request waits for the buffer whose turn it is, and gets it once it is given back.
TEST_F(SessionAlone, AThirdRequestWaitsForTheBufferWhoseTurnItIs) {
  SetStatus(kOpen);
  QtlDcb* block = nullptr;
  BYTE* first = session_.GetBuffer(&block, 10, 0);
  BYTE* second = session_.GetBuffer(&block, 10, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::atomic<BYTE*> third{nullptr};
  std::thread waiter([&] {
    QtlDcb* b = nullptr;
    third = session_.GetBuffer(&b, 10, 0);
  });
  // Giving back buffer 2 does not help: it is buffer 1's turn.
  session_.ReleaseSendBuffer(second);
  EXPECT_FALSE(WaitUntil([&] { return third.load() != nullptr; }, std::chrono::milliseconds(100)));
  session_.ReleaseSendBuffer(first);
  EXPECT_TRUE(WaitUntil([&] { return third.load() != nullptr; }));
  waiter.join();
  EXPECT_EQ(third.load(), first);
  session_.ReleaseSendBuffer(first);
}

// Two buffers, many threads: each caller holds one buffer at a time and gives it back;
// nobody is ever handed a buffer somebody else holds, and nobody waits for ever.
TEST_F(SessionAlone, BuffersGoToOneHolderAtATimeFromManyThreads) {
  SetStatus(kOpen);
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> holders[2] = {0, 0};
  std::atomic<int> overlaps{0}, misses{0}, taken{0};
  std::vector<std::thread> threads;
  BYTE* starts[2] = {nullptr, nullptr};
  {
    QtlDcb* b = nullptr;
    starts[0] = session_.GetBuffer(&b, 1, 0);
    starts[1] = session_.GetBuffer(&b, 1, 0);
    session_.ReleaseSendBuffer(starts[0]);
    session_.ReleaseSendBuffer(starts[1]);
  }
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        QtlDcb* block = nullptr;
        BYTE* buffer = session_.GetBuffer(&block, 16, 0);
        if (!buffer) {
          ++misses;
          continue;
        }
        const int which = buffer == starts[0] ? 0 : 1;
        if (holders[which].fetch_add(1) != 0) ++overlaps;
        buffer[0] = static_cast<BYTE>(t);
        std::this_thread::yield();
        if (buffer[0] != static_cast<BYTE>(t)) ++overlaps;
        holders[which].fetch_sub(1);
        ++taken;
        session_.ReleaseSendBuffer(buffer);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(taken.load(), kThreads * kRounds);
}

// A buffer whose last send failed is refused, and given back at once: later callers do
// not wait for a close to release it.
TEST_F(SessionAlone, ARefusedBufferIsNotKeptTaken) {
  SetStatus(kBroken);
  session_.SetBlockCode(1, kQtlRcSendTimeout);
  QtlDcb* block = nullptr;
  EXPECT_EQ(session_.GetBuffer(&block, 10, 0), nullptr);  // buffer 1: its send failed
  BYTE* second = session_.GetBuffer(&block, 10, 0);        // buffer 2
  ASSERT_NE(second, nullptr);
  session_.ReleaseSendBuffer(second);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    QtlDcb* b = nullptr;
    session_.GetBuffer(&b, 10, 0);  // buffer 1 again: refused, but at once
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  caller.join();
  session_.SetBlockCode(1, 0);
}

TEST_F(SessionAlone, TheSendTraceShowsOnlyTheCommandCode) {
  DebugTrace sink;
  KxDebugSink* before = KxSetDebugSink(&sink);
  SetStatus(kOpen);
  QtlDcb* block = nullptr;
  BYTE* buffer = session_.GetBuffer(&block, 16, 0);
  ASSERT_NE(buffer, nullptr);
  const BYTE login[] = {0x21, 0xA7, 0xB9, 0xC3, 0xD5};
  std::memcpy(buffer, login, sizeof login);
  // No call: refused, but traced first, as every send is.
  EXPECT_EQ(session_.Send(buffer, sizeof login, block, true, false), 1u);
  KxSetDebugSink(before);
  const std::string trace = sink.All();
  const std::size_t at = trace.find("Send: ");
  ASSERT_NE(at, std::string::npos) << trace;
  EXPECT_EQ(trace.substr(at, trace.find('\n', at) - at), "Send: 5 21, flush:1 ");
  EXPECT_NE(trace.find("Send in wrong state refused"), std::string::npos);
  // The refused send gave its buffer back: both are free.
  BYTE* two = session_.GetBufferEx(&block, 10, 0);
  BYTE* one = session_.GetBufferEx(&block, 10, 0);
  EXPECT_NE(two, nullptr);
  EXPECT_EQ(one, buffer);
}

// A block the transport never gives back does not hold a close for ever.
TEST_F(SessionAlone, ACloseEndsWhateverTheTransportHolds) {
  SetStatus(kOpen);
  session_.SetCloseDrainLimit(200);
  session_.SetBlockCode(2, kQtlRcPending);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    session_.Close(false);
    closed = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return closed.load(); }, std::chrono::seconds(10)));
  closer.join();
  EXPECT_EQ(session_.GetStatus(), kClosed);
  session_.SetBlockCode(2, 0);
}

TEST_F(SessionAlone, AccessorsAndLevels) {
  EXPECT_EQ(session_.GetCryptHandleForSecondary(), 0u);  // type 5
  session_.SetSessionType(6);
  EXPECT_EQ(session_.GetCryptHandleForSecondary(), 1u);  // no key yet
  EXPECT_EQ(KxCompressionLevelClamp(0), 2u);
  EXPECT_EQ(KxCompressionLevelClamp(6), 2u);
  for (DWORD l = 1; l <= 5; ++l) EXPECT_EQ(KxCompressionLevelClamp(l), l);
  EXPECT_FALSE(session_.SetCompressionLevel(4));  // packet mode: nothing to change
  session_.SetSendMode(1);
  EXPECT_TRUE(session_.SetCompressionLevel(3));
  EXPECT_FALSE(session_.SetCompressionLevel(3));
  session_.SetSendMode(0);
  session_.SetReceiveMode(1);
  EXPECT_EQ(session_.Receive(nullptr, 4096), 1u);  // longer than the receive buffer
  session_.SetReceiveMode(7);
  EXPECT_EQ(session_.Receive(nullptr, 10), 1u);
  EXPECT_EQ(session_.IssueCommand(nullptr, 2), 1u);
}

// ---- a session that goes while the exec thread still holds its completions ----

// Plays the transport: a receive block given back with an error, as a line that went
// would give it.
class PostingSession : public LineSession {
 public:
  using LineSession::LineSession;
  void FailReceive(BYTE code) {
    dcbRecv_->command = kQtlCmdReceive;
    dcbRecv_->postRoutine = KxSessionPostRoutine;
    dcbRecv_->retCode = code;
    KxSessionPostRoutine(dcbRecv_);
  }
  // A send the line gave up on, as the exec thread hands it over.
  void BreakSend(BYTE code) {
    dcbSend1_->command = kQtlCmdSend;
    dcbSend1_->retCode = code;
    InternalSendPost(dcbSend1_);
  }
};

// Holds the receive error (delivered on the exec thread) until released, then does what a
// handler does with it: closes the session.
class GatedHandler : public KxHandlerSession {
 public:
  std::int32_t OnReceiveError(KxSession* session, std::uint32_t code) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++errors_;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return released_; });
    sawDeleted_ = deleted.load();
    hold.unlock();
    session->GetStatus();
    return KxHandlerSession::OnReceiveError(session, code);
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return errors_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int Errors() {
    std::lock_guard<std::mutex> hold(lock_);
    return errors_;
  }
  bool SawDeleted() {
    std::lock_guard<std::mutex> hold(lock_);
    return sawDeleted_;
  }

  std::atomic<bool> deleted{false};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int errors_ = 0;
  bool released_ = false;
  bool sawDeleted_ = false;
};

// Keeps the exec thread busy until released.
class GateTask : public KxTask {
 public:
  explicit GateTask(std::atomic<bool>* open) : open_(open) {}
  void Run() override { WaitUntil([&] { return open_->load(); }, std::chrono::seconds(10)); }

 private:
  std::atomic<bool>* open_;
};

class SessionGoing : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.StartLoop();
    session_ = new PostingSession(nullptr, &handler_);
    ASSERT_EQ(session_->AllocSendBuffers(4096), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(2048), 0u);
    session_->SwapStatusInRange(kCreated, kCreated, kOpen);
  }
  void TearDown() override {
    handler_.Release();
    if (deleter_.joinable()) deleter_.join();
    delete session_;
    app_.StopLoop();
  }
  void DeleteOnAThread() {
    PostingSession* session = std::exchange(session_, nullptr);
    deleter_ = std::thread([this, session] {
      delete session;
      handler_.deleted = true;
    });
  }

  TestApp app_;
  GatedHandler handler_;
  PostingSession* session_ = nullptr;
  std::thread deleter_;
};

// The exec thread is inside the session's completion (and about to close it) when the
// session is deleted: the delete waits for it instead of freeing the blocks under it.
TEST_F(SessionGoing, ADeleteWaitsForTheCompletionBeingDelivered) {
  session_->FailReceive(kQtlRcCancelled);
  ASSERT_TRUE(handler_.WaitEntered());
  DeleteOnAThread();
  // Time for a delete that does not wait to end first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(handler_.deleted.load());
  handler_.Release();
  deleter_.join();
  EXPECT_FALSE(handler_.SawDeleted());
  EXPECT_TRUE(handler_.deleted.load());
}

// Completions still queued when the session goes are dropped, and the delete does not wait
// for a busy exec thread to reach them.
TEST_F(SessionGoing, CompletionsStillQueuedAreDroppedUndelivered) {
  std::atomic<bool> open{false};
  ASSERT_EQ(app_.RunTask(new GateTask(&open)), 0u);
  session_->FailReceive(kQtlRcCancelled);
  DeleteOnAThread();
  EXPECT_TRUE(WaitUntil([&] { return handler_.deleted.load(); }, std::chrono::seconds(10)));
  open = true;
  ASSERT_TRUE(app_.Drain());
  EXPECT_EQ(handler_.Errors(), 0);
}

// The far end hangs up while the exec thread is busy (a close running there waits for just
// that): the session knows it at once, not only once the exec thread delivers the
// completion.
TEST_F(SessionGoing, AFailedCompletionIsKnownBeforeTheExecThreadDeliversIt) {
  std::atomic<bool> open{false};
  ASSERT_EQ(app_.RunTask(new GateTask(&open)), 0u);
  EXPECT_FALSE(session_->IsDisconnectReceived());
  session_->FailReceive(kQtlRcHungUp);
  EXPECT_TRUE(session_->IsDisconnectReceived());
  EXPECT_EQ(handler_.Errors(), 0);
  handler_.Release();
  open = true;
  ASSERT_TRUE(app_.Drain());
  EXPECT_EQ(handler_.Errors(), 1) << "the completion is still delivered";
}

// A close handed to a thread of its own may not have begun when its session is deleted:
// the delete waits for it.
TEST_F(SessionGoing, ADeleteWaitsForTheCloseThreadItStarted) {
  for (int round = 0; round < 200; ++round) {
    auto* session = new PostingSession(nullptr, &handler_);
    session->SwapStatusInRange(kCreated, kCreated, kOpen);
    ASSERT_EQ(session->CloseThread(false), 0u);
    delete session;
  }
}

// A send the line gave up on closes the session from the exec thread; a session deleted
// before the exec thread gets to that close is not closed again.
TEST_F(SessionGoing, AQueuedCloseOfABrokenSendIsDroppedWithItsSession) {
  std::atomic<bool> open{false};
  ASSERT_EQ(app_.RunTask(new GateTask(&open)), 0u);
  session_->BreakSend(kQtlRcSendTimeout);
  EXPECT_EQ(session_->GetStatus(), kBroken);
  DeleteOnAThread();
  EXPECT_TRUE(WaitUntil([&] { return handler_.deleted.load(); }, std::chrono::seconds(10)));
  open = true;
  ASSERT_TRUE(app_.Drain());
}

// ---- over a real line ----

std::string QtlPeerPath() { return pgr_test_line::ExecutableDir() + "/../../../tests/transport/qtl_peer"; }

class SessionOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(pgr_test_line::TestLineForm::kStream, fds));
    std::string error;
    ASSERT_TRUE(peer_.Start(QtlPeerPath(), fds[1], {"--form", "stream", "--id", "2", "--kx"}, &error)) << error;
    pgr_test_line::StationOptions options;
    options.form = pgr_test_line::TestLineForm::kStream;
    options.fd = fds[0];
    options.id = 1;
    options.keyExchange = true;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    app_.StartLoop();
    session_ = new LineSession(nullptr, &handler_);
    ASSERT_EQ(session_->AllocSendBuffers(4096), 0u);
    ASSERT_EQ(session_->AllocReceiveBuffer(8192), 0u);
    ASSERT_TRUE(peer_.Command("listen", 0).empty());
    ASSERT_EQ(session_->Call("STATION1", "STATION2"), 0u);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
    ASSERT_TRUE(session_->WaitOpenDone(30000));
    ASSERT_EQ(session_->GetStatus(), kOpen);
  }
  void TearDown() override {
    delete session_;
    station_.Close();
    peer_.Finish();
    app_.StopLoop();
  }

  // One record to the peer, read there.
  void ToPeer(const std::vector<BYTE>& record, bool addZero = false) {
    ASSERT_TRUE(peer_.Command("brecv", 0).empty());
    QtlDcb* block = nullptr;
    BYTE* buffer = session_->GetBuffer(&block, static_cast<WORD>(record.size() + 1), 0);
    ASSERT_NE(buffer, nullptr);
    std::copy(record.begin(), record.end(), buffer);
    ASSERT_EQ(session_->Send(buffer, static_cast<WORD>(record.size()), block, true, addZero), 0u);
    std::vector<BYTE> expected = record;
    if (addZero) expected.push_back(0);
    EXPECT_EQ(peer_.ReadLine(10000), "brecv 0 " + Hex(expected));
  }

  TestApp app_;
  pgr_test_line::PeerProcess peer_;
  pgr_test_line::Station station_;
  RecordingSessionHandler handler_;
  LineSession* session_ = nullptr;
};

std::vector<BYTE> Pattern(std::size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(seed + i * 7);
  return v;
}

TEST_F(SessionOnLine, RecordsTravelBothWaysAndTheCloseReportsItself) {
  EXPECT_NE(session_->GetPeerAddress()[5] | session_->GetPeerAddress()[4], 0);
  for (const std::size_t n : {std::size_t{1}, std::size_t{35}, std::size_t{1400}, std::size_t{4000}}) {
    SCOPED_TRACE(n);
    ToPeer(Pattern(n, static_cast<BYTE>(n)));
    const std::vector<BYTE> back = Pattern(n, static_cast<BYTE>(n + 3));
    handler_.TakeRecords();
    ASSERT_EQ(peer_.Command("bsend " + Hex(back)), "bsend 0");
    ASSERT_TRUE(handler_.WaitRecords(1, 10000));
    EXPECT_EQ(handler_.Records().front(), back);
  }
  ToPeer(Pattern(20, 9), true);
  EXPECT_TRUE(WaitUntil([&] { return handler_.SendsOk() >= 5; }));
  EXPECT_EQ(session_->Close(true), 0u);
  EXPECT_EQ(session_->GetStatus(), kClosed);
  EXPECT_TRUE(WaitUntil([&] {
    const auto events = app_.Events();
    return std::find(events.begin(), events.end(), kx_event::kSessionClosed) != events.end();
  }));
  // The peer sees the call end.
  const std::string answer = peer_.Command("brecv", 15000);
  EXPECT_EQ(answer.rfind("brecv 0", 0), std::string::npos) << answer;
  // Buffers are refused once closed.
  QtlDcb* block = nullptr;
  EXPECT_EQ(session_->GetBuffer(&block, 10, 0), nullptr);
}

TEST_F(SessionOnLine, APeerThatHangsUpLeavesASessionThatClosesQuietly) {
  ASSERT_EQ(peer_.Command("hangup").rfind("hungup", 0), 0u);
  EXPECT_TRUE(WaitUntil([&] { return session_->IsDisconnectReceived(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(handler_.WaitNote("receive-error", 5000));
  // Code 10 (hung up) leaves the closing to the owner.
  EXPECT_LT(session_->GetStatus(), kBroken);
  EXPECT_EQ(session_->Close(false), 0u);
  EXPECT_EQ(session_->GetStatus(), kClosed);
}

// Two senders at once on a live line: every record arrives whole, none twice.
TEST_F(SessionOnLine, SendersOnSeveralThreadsShareTheTwoBuffers) {
  ASSERT_EQ(peer_.Command("receive 8 4096 0 0"), "ok");
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        QtlDcb* block = nullptr;
        BYTE* buffer = session_->GetBuffer(&block, 600, 0);
        if (!buffer) {
          ++failed;
          continue;
        }
        std::memset(buffer, t * kEach + i, 600);
        if (session_->Send(buffer, 600, block, true, false) != 0) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(peer_.Command("wait " + std::to_string(kThreads * kEach) + " 20000", 25000),
            "received " + std::to_string(kThreads * kEach) + " bad 0 end 0");
}

}  // namespace
}  // namespace pgr::session_test
