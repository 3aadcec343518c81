#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;

// Written by every thread that traces: a test reads it once those threads are done.
// What the fake driver saw and does.
struct FakeLineDriver {
  std::vector<std::string> calls;
  WORD openErr = 0;
  BYTE stateAfterCall = kQ0CbStatSession;
  BYTE stateAfterListen = kQ0CbStatListen;
  bool calledLocked = false;  // some entry ran with the engine lock or slot 7 held
};
FakeLineDriver g_fakeDriver;

void Enter(const char* what) {
  g_fakeDriver.calls.emplace_back(what);
  if (Q3HlpGlobals()->engineLock.owner == OsCurrentThreadId()) g_fakeDriver.calledLocked = true;
  if (Q3HlpSemLockTimeout(kSemLineRequests, 0)) {
    Q3HlpSemUnlock(kSemLineRequests);
  } else {
    g_fakeDriver.calledLocked = true;
  }
}
void FakeOpen(Q0Cb* cb) {
  Enter("open");
  cb->err = g_fakeDriver.openErr;
}
void FakeCall(Q0Cb* cb) {
  Enter("call");
  cb->state = g_fakeDriver.stateAfterCall;
}
void FakeListen(Q0Cb* cb) {
  Enter("listen");
  cb->state = g_fakeDriver.stateAfterListen;
}
// The hang-up of this block stays in the driver until it is cleared.
std::atomic<Q0Cb*> g_holdHangUp{nullptr};
std::atomic<bool> g_inHangUp{false};
// Run by every hang-up in the driver, as the line's own threads would run the owner's
// routines while the hang-up waits for them.
void (*g_duringHangUp)(Q0Cb* cb) = nullptr;
void FakeHangUp(Q0Cb* cb) {
  Enter("hangup");
  if (g_duringHangUp) g_duringHangUp(cb);
  if (cb != g_holdHangUp.load()) return;
  g_inHangUp.store(true);
  while (g_holdHangUp.load() == cb) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_inHangUp.store(false);
}
std::vector<BYTE> g_sentPayloads;
void FakeSend(Q0Cb*, BYTE* packet, DWORD length) {
  if (length > kQtlShortHeaderSize) g_sentPayloads.push_back(packet[kQtlShortHeaderSize]);
}
int g_driverWakes = 0;
void FakeWake(Q0Cb*) { ++g_driverWakes; }
void FakeClose(Q0Cb*) { Enter("close"); }

// Protocol 11 is served by the fake driver; no other protocol has one.
std::array<QtlProtocolRecord, kQtlProtocolCount> MakeRequestTable() {
  std::array<QtlProtocolRecord, kQtlProtocolCount> table{};
  const QtlProtocolRecord* defaults = QtlDefaultProtocolTable();
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
    table[i] = defaults[i];
    table[i].present = 0;
    table[i].entries = QtlLineDriverEntries{};
  }
  QtlLineDriverEntries& e = table[kQtlProtocolTcp].entries;
  table[kQtlProtocolTcp].present = 1;
  e.openLine = FakeOpen;
  e.call = FakeCall;
  e.listen = FakeListen;
  e.hangUp = FakeHangUp;
  e.closeLine = FakeClose;
  // A datagram driver that takes pushed packets.
  table[kQtlProtocolUdp].present = 1;
  table[kQtlProtocolUdp].entries.sendPacket = FakeSend;
  return table;
}

class QtlLineRequestTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open,
                                                 pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    Q3HlpGlobals()->minPacketSize = 512;
    ASSERT_TRUE(SartInit(4));
    table_ = MakeRequestTable();
    QtlSetProtocolTable(table_.data());
    params_.layer1.lineTable = lines_;
    params_.layer1.lineCount = 4;
    params_.layer1.hwFilter.room = kQtlHwFilterRoom;
    params_.layer1.hwFilter.list = filter_;
    QtlSetLineLayerParamsForTest(&params_);
    g_fakeDriver = FakeLineDriver{};
    g_trace.clear();
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
  }
  void TearDown() override {
    pgr::base::SetTraceSink(previousSink_);
    QtlSetLineLayerParamsForTest(nullptr);
    QtlSetProtocolTable(nullptr);
    QtlEngine()->randomSource = false;
    QtlCore()->lcg = 0;
    SartTerm();
  }

  static Q0Cb NewBlock(BYTE protocol = kQtlProtocolTcp) {
    Q0Cb cb{};
    cb.protocol = protocol;
    cb.maxPacketLen = 1400;
    cb.readMaxPacketLen = 4000;
    cb.receiveBufferSize = 2000;
    return cb;
  }
  // Frees what an open allocated, for blocks a test does not hang up.
  static void Release(Q0Cb* cb) {
    delete[] cb->packetBuffer;
    cb->packetBuffer = nullptr;
  }

  std::array<QtlProtocolRecord, kQtlProtocolCount> table_{};
  QtlTransportParams params_{};
  Cb0tEntry lines_[4] = {};
  BYTE filter_[kQtlHwFilterRoom][6] = {};
  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(QtlLineRequestTest, OpenCopiesTheDriverAndClampsThePacketSizes) {
  Q0Cb cb = NewBlock();
  cb.headerTemplate[0] = 0;
  cb.sendPending = 1;
  QTL0cOpenCB(&cb);
  EXPECT_EQ(cb.err, 0);
  EXPECT_EQ(cb.state, kQ0CbStatOpen);
  EXPECT_EQ(cb.headerTemplate[0], 0xD3);
  EXPECT_EQ(cb.sendPending, 0);
  EXPECT_EQ(cb.master, &cb);
  EXPECT_EQ(cb.net, 1);
  EXPECT_EQ(cb.netAlias, 1);
  EXPECT_EQ(cb.call, FakeCall);
  EXPECT_EQ(cb.listen, FakeListen);
  EXPECT_EQ(cb.hangUp, FakeHangUp);
  EXPECT_EQ(cb.closeLine, FakeClose);
  // No send queue yet: its size wraps and only the cap applies; the receive side is held
  // to what the driver's buffer takes.
  EXPECT_EQ(cb.maxPacketLen, 1400);
  EXPECT_EQ(cb.readMaxPacketLen, 992);
  ASSERT_NE(cb.packetBuffer, nullptr);
  cb.packetBuffer[1400 + kQ0PacketHeadroom - 1] = 1;
  EXPECT_EQ(g_fakeDriver.calls, std::vector<std::string>{"open"});
  EXPECT_FALSE(g_fakeDriver.calledLocked);
  EXPECT_NE(g_trace.find("QTL0cOpenCB:MaxPacketLen    =1400\n QTL0aOpenCB:ReadMaxPacketLen=992"),
            std::string::npos)
      << g_trace;
  EXPECT_NE(g_trace.find("QTL0cOpenCB("), std::string::npos);
  EXPECT_NE(g_trace.find(") success after "), std::string::npos);
  Release(&cb);

  Q0Cb onNet = NewBlock();
  onNet.net = 7;
  onNet.net3 = 9;
  QTL0cOpenCB(&onNet);
  EXPECT_EQ(onNet.net, 7);
  EXPECT_EQ(onNet.netAlias, 7);
  EXPECT_EQ(onNet.net3, 0);
  Release(&onNet);
}

TEST_F(QtlLineRequestTest, OpenFailures) {
  struct Case {
    BYTE protocol;
    BYTE state;
    WORD driverErr;
    WORD expectedErr;
    BYTE expectedState;
    const char* trace;
  };
  const Case kCases[] = {
      {8, kQ0CbStatFree, 0, kQ0ErrNoDriver, kQ0CbStatFailed, " MISSING PROTOCOL! "},
      {20, kQ0CbStatFree, 0, kQ0ErrNoDriver, kQ0CbStatFailed,
       " calling QTLPROT20OpenCb INVALID PROTOCOL! "},
      {kQtlProtocolTcp, kQ0CbStatFree, 5, 5, kQ0CbStatFailed, "failed Q0CbHdErr=5"},
      {kQtlProtocolTcp, kQ0CbStatOpen, 0, kQ0ErrWrongState, kQ0CbStatOpen,
       " QTL0cOpenCB: WrongStatus: 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.trace);
    g_trace.clear();
    g_fakeDriver = FakeLineDriver{};
    g_fakeDriver.openErr = c.driverErr;
    Q0Cb cb = NewBlock(c.protocol);
    cb.state = c.state;
    QTL0cOpenCB(&cb);
    EXPECT_EQ(cb.err, c.expectedErr);
    EXPECT_EQ(cb.state, c.expectedState);
    EXPECT_EQ(cb.packetBuffer, nullptr);
    EXPECT_NE(g_trace.find(c.trace), std::string::npos) << g_trace;
    EXPECT_EQ(g_fakeDriver.calls.size(), c.driverErr ? 1u : 0u);
  }
}

TEST_F(QtlLineRequestTest, CallAndListenNeedAnOpenLine) {
  Q0Cb cb = NewBlock();
  QTL0cOpenCB(&cb);
  cb.state = kQ0CbStatListenRequested;
  Q3HlpSemLock(kSemLineRequests);
  QTL0cCall(&cb);
  EXPECT_EQ(cb.err, kQ0ErrWrongState);
  EXPECT_EQ(cb.state, kQ0CbStatListenRequested);
  EXPECT_NE(g_trace.find(" QTL0cCall: WrongStatus: 3"), std::string::npos);
  cb.err = 0;
  cb.state = kQ0CbStatSession;
  QTL0cListen(&cb);
  EXPECT_EQ(cb.err, kQ0ErrWrongState);
  Q3HlpSemUnlock(kSemLineRequests);
  EXPECT_EQ(g_fakeDriver.calls, std::vector<std::string>{"open"});
  Release(&cb);
}

TEST_F(QtlLineRequestTest, ListenAndCallTakeTableEntriesAndSubnetAliases) {
  Q0Cb first = NewBlock();
  Q0Cb second = NewBlock();
  Q0Cb remote = NewBlock();
  remote.net = 7;
  Q1ListenCall(&first, 0);
  Q1ListenCall(&second, 1);
  Q1ListenCall(&remote, 1);
  EXPECT_EQ(first.state, kQ0CbStatListen);
  EXPECT_EQ(second.state, kQ0CbStatSession);
  EXPECT_EQ(first.netAlias, 128);
  EXPECT_EQ(second.netAlias, 129);
  EXPECT_EQ(remote.netAlias, 7);
  EXPECT_EQ(lines_[0].cb, &first);
  EXPECT_EQ(lines_[1].cb, &second);
  EXPECT_EQ(first.lineEntry, &lines_[0]);
  EXPECT_EQ(remote.lineEntry, &lines_[2]);
  EXPECT_EQ(lines_[0].kind, kCb0tKindSession);
  EXPECT_EQ(QtlFindQ0CbByNet(129), &second);
  EXPECT_FALSE(g_fakeDriver.calledLocked);
  EXPECT_NE(g_trace.find(" Q0CbHd1DefSubNetAlias=129"), std::string::npos);

  // The last entry goes to a fourth line; a fifth finds the table full.
  Q0Cb fourth = NewBlock();
  Q0Cb fifth = NewBlock();
  Q1ListenCall(&fourth, 0);
  EXPECT_EQ(fourth.state, kQ0CbStatListen);
  Q1ListenCall(&fifth, 0);
  EXPECT_EQ(fifth.state, kQ0CbStatFailed);
  EXPECT_EQ(fifth.err, kQ0ErrNoLineEntry);
  EXPECT_EQ(fifth.lineEntry, nullptr);

  // Hanging the first line up frees its alias for the next line.
  Q1HangUp(&first);
  Q0Cb again = NewBlock();
  Q1ListenCall(&again, 0);
  EXPECT_EQ(again.netAlias, 128);
  for (Q0Cb* cb : {&second, &remote, &fourth, &fifth, &again}) Q1HangUp(cb);
  for (const Cb0tEntry& entry : lines_) EXPECT_EQ(entry.cb, nullptr);
}

TEST_F(QtlLineRequestTest, HangUpRunsTheLineToClosedAndFreesLeftSlaves) {
  Q0Cb cb = NewBlock();
  cb.counters[kQ0CntReceived] = 3;
  Q1ListenCall(&cb, 1);
  ASSERT_EQ(cb.state, kQ0CbStatSession);
  cb.protErr = 4;
  cb.sndErr = 5;
  cb.sndProtErr = 6;
  Q0Cb* slave = Q0cNewSlaveQ0Cb(&cb);
  ASSERT_NE(slave, nullptr);
  slave->counters[kQ0CntReceived] = 2;
  g_fakeDriver.calls.clear();
  Q1HangUp(&cb);
  EXPECT_EQ(g_fakeDriver.calls, (std::vector<std::string>{"hangup", "close"}));
  EXPECT_FALSE(g_fakeDriver.calledLocked);
  EXPECT_EQ(cb.state, kQ0CbStatClosed);
  EXPECT_EQ(cb.err, 0);
  EXPECT_EQ(cb.protErr, 0);
  EXPECT_EQ(cb.sndErr, 0);
  EXPECT_EQ(cb.sndProtErr, 0);
  EXPECT_EQ(cb.nextSlave, nullptr);
  EXPECT_EQ(cb.counters[kQ0CntReceived], 5u);
  EXPECT_EQ(cb.packetBuffer, nullptr);
  EXPECT_EQ(cb.lineEntry, nullptr);
  EXPECT_EQ(lines_[0].cb, nullptr);
  EXPECT_NE(g_trace.find(" PACKETS: Received:3 "), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("PROTOCOL DID NOT FREE ALL SLAVE Q0Cbs!"), std::string::npos);
  EXPECT_NE(g_trace.find("\r\nHANGUP Q1] "), std::string::npos);
}

TEST_F(QtlLineRequestTest, HangUpRefusesStatesItCannotLeave) {
  for (BYTE state : {kQ0CbStatFree, kQ0CbStatPool, kQ0CbStatOpen, kQ0CbStatHangingUp,
                     kQ0CbStatHungUp, kQ0CbStatClosed}) {
    SCOPED_TRACE(static_cast<int>(state));
    g_trace.clear();
    Q0Cb cb = NewBlock();
    cb.state = state;
    lines_[0].cb = &cb;
    cb.lineEntry = &lines_[0];
    Q1HangUp(&cb);
    EXPECT_EQ(cb.err, kQ0ErrWrongState);
    EXPECT_EQ(cb.state, state);
    EXPECT_EQ(lines_[0].cb, &cb);
    EXPECT_NE(g_trace.find("c: Wrong Status="), std::string::npos);
  }
  lines_[0].cb = nullptr;
  EXPECT_TRUE(g_fakeDriver.calls.empty());

  // A block whose table entry was taken by another keeps that entry alone.
  Q0Cb cb = NewBlock();
  cb.state = kQ0CbStatFailed;
  Q0Cb other{};
  lines_[1].cb = &other;
  cb.lineEntry = &lines_[1];
  Q1HangUp(&cb);
  EXPECT_EQ(lines_[1].cb, &other);
  EXPECT_NE(g_trace.find(" pCb0Tentry->Q1Cb0eAddr UNEQUAL to pQ0Cb!!!! "), std::string::npos);
  lines_[1].cb = nullptr;
}

TEST_F(QtlLineRequestTest, PoolBlocksTakeKindThreeEntries) {
  Q0Cb pool{};
  Q1AddPool(&pool);
  EXPECT_EQ(pool.state, kQ0CbStatPool);
  EXPECT_EQ(lines_[0].cb, &pool);
  EXPECT_EQ(lines_[0].kind, kCb0tKindPool);

  Q0Cb busy{};
  busy.state = kQ0CbStatOpen;
  Q1AddPool(&busy);
  EXPECT_EQ(busy.state, kQ0CbStatOpen);
  EXPECT_NE(g_trace.find(" Wrong Status.2"), std::string::npos);

  Q0Cb fillers[3];
  for (Q0Cb& f : fillers) Q1AddPool(&f);
  Q0Cb late{};
  Q1AddPool(&late);
  EXPECT_EQ(late.state, kQ0CbStatFree);
  EXPECT_NE(g_trace.find(" No free entries in CB0T "), std::string::npos);
  for (Cb0tEntry& entry : lines_) entry = Cb0tEntry{};
}

std::vector<Q0Cb*> g_closedReports;
void RecordClosed(Q0Cb* cb) { g_closedReports.push_back(cb); }
// What the owner's hang-ups made from within the close's hang-ups found.
struct Within {
  Q0Cb* other = nullptr;  // a line the close has still to end
  std::vector<std::string> seen;
};
Within g_within;

// The transport's close ends the lines its owners left: it waits for an owner's request
// under way, hangs up and reports closed every line still in the table, and refuses what
// comes later at once. A refused hang-up of a line the close still ends leaves it to the
// close (also from within the close's own hang-ups, where waiting would hold the close
// up); any other block is told the transport holds nothing of it.
TEST_F(QtlLineRequestTest, EndLinesWaitsForRequestsEndsTheLinesAndRefusesLaterOnes) {
  g_closedReports.clear();
  g_within = Within{};
  Q0Cb hanging = NewBlock();
  Q0Cb listening = NewBlock();
  Q0Cb calling = NewBlock();
  for (Q0Cb* cb : {&hanging, &listening, &calling}) cb->hangUpPost = RecordClosed;
  Q1ListenCall(&hanging, 1);
  Q1ListenCall(&listening, 0);
  Q1ListenCall(&calling, 1);
  ASSERT_EQ(hanging.state, kQ0CbStatSession);
  ASSERT_EQ(listening.state, kQ0CbStatListen);
  ASSERT_EQ(calling.state, kQ0CbStatSession);

  // An owner's hang-up stays in the driver while the close begins.
  g_holdHangUp.store(&hanging);
  std::thread owner([&] { Q1HangUp(&hanging); });
  for (int i = 0; i < 10000 && !g_inHangUp.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_inHangUp.load());
  std::atomic<bool> ended{false};
  std::thread close([&] {
    Q1EndLines();
    ended.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended.load()) << "the close did not wait for the hang-up under way";
  EXPECT_EQ(listening.state, kQ0CbStatListen);

  // Within the close's hang-up of the listening line, its owner hangs up that line and
  // the calling line again.
  g_within.other = &calling;
  g_duringHangUp = [](Q0Cb* cb) {
    if (cb == g_within.other) return;
    for (Q0Cb* line : {cb, g_within.other}) {
      const WORD err = line->err;
      Q1HangUp(line);
      g_within.seen.push_back(line->err == err ? "left" : "changed");
    }
  };
  g_holdHangUp.store(nullptr);
  owner.join();
  close.join();
  g_duringHangUp = nullptr;

  // The owner's own hang-up reports through the kernel queue; the close reported the two
  // lines it ended before it returned.
  EXPECT_EQ(hanging.state, kQ0CbStatClosed);
  EXPECT_EQ(listening.state, kQ0CbStatClosed);
  EXPECT_EQ(calling.state, kQ0CbStatClosed);
  EXPECT_EQ(g_closedReports, (std::vector<Q0Cb*>{&listening, &calling}));
  EXPECT_EQ(g_within.seen, (std::vector<std::string>{"left", "left"}));
  for (const Cb0tEntry& entry : lines_) EXPECT_EQ(entry.cb, nullptr);
  EXPECT_EQ(std::count(g_fakeDriver.calls.begin(), g_fakeDriver.calls.end(), "hangup"), 3);

  // Later requests are refused at once and leave the block as it is.
  EXPECT_TRUE(Q1LinesShutForTest());
  Q0Cb late = NewBlock();
  Q1ListenCall(&late, 1);
  EXPECT_EQ(late.err, kQ0ErrTransportClosed);
  EXPECT_EQ(late.state, kQ0CbStatFree);
  EXPECT_EQ(late.packetBuffer, nullptr);
  EXPECT_EQ(std::count(g_fakeDriver.calls.begin(), g_fakeDriver.calls.end(), "open"), 3);
  for (Q0Cb* cb : {&listening, &calling}) {
    Q1HangUp(cb);
    EXPECT_EQ(cb->err, kQ0ErrTransportClosed);
    EXPECT_EQ(cb->state, kQ0CbStatClosed);
  }
  Q0Cb pool{};
  Q1AddPool(&pool);
  EXPECT_EQ(pool.state, kQ0CbStatFree);
  {
    std::lock_guard<std::mutex> hold(g_traceMutex);
    EXPECT_NE(g_trace.find("Q1HangUp: refused, the transport is closed"), std::string::npos);
    EXPECT_NE(g_trace.find("Q1HangUp: refused, the transport's close ends pQ0Cb="),
              std::string::npos);
    EXPECT_NE(g_trace.find("[Q1 ENDLINES: 2 lines "), std::string::npos);
  }

  // Once the engine's stage answers for it, an engine open again takes requests again.
  Q1EndLinesDone();
  EXPECT_FALSE(Q1LinesShutForTest());
  Q0Cb again = NewBlock();
  Q1ListenCall(&again, 1);
  EXPECT_EQ(again.state, kQ0CbStatSession);
  Q1HangUp(&again);
  EXPECT_EQ(again.state, kQ0CbStatClosed);
}

// The close that finds an owner's request not ending stops waiting at its bound, says so,
// and ends the other lines; the late request then finishes on a line out of the table.
TEST_F(QtlLineRequestTest, EndLinesStopsWaitingAtItsBoundAndSaysSo) {
  g_closedReports.clear();
  Q1SetEndLinesWaitForTest(100);
  Q0Cb stuck = NewBlock();
  Q0Cb other = NewBlock();
  for (Q0Cb* cb : {&stuck, &other}) cb->hangUpPost = RecordClosed;
  Q1ListenCall(&stuck, 1);
  Q1ListenCall(&other, 1);
  g_holdHangUp.store(&stuck);
  std::thread owner([&] { Q1HangUp(&stuck); });
  for (int i = 0; i < 10000 && !g_inHangUp.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(g_inHangUp.load());
  const auto start = std::chrono::steady_clock::now();
  Q1EndLines();
  const auto waited = std::chrono::steady_clock::now() - start;
  g_holdHangUp.store(nullptr);
  owner.join();
  Q1EndLinesDone();
  Q1SetEndLinesWaitForTest(0);
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(g_closedReports, std::vector<Q0Cb*>{&other});
  EXPECT_EQ(stuck.state, kQ0CbStatClosed);
  std::lock_guard<std::mutex> hold(g_traceMutex);
  EXPECT_NE(g_trace.find("[Q1 ENDLINES: 1 line requests still running after 100 ms"),
            std::string::npos);
}

Q0Cb* g_reported = nullptr;
void RecordNoMoreSession(Q0Cb* cb) { g_reported = cb; }

TEST_F(QtlLineRequestTest, NoMoreSessionEndsOnlyASession) {
  for (BYTE state : {kQ0CbStatSession, kQ0CbStatListen}) {
    SCOPED_TRACE(static_cast<int>(state));
    Q0Cb cb = NewBlock();
    cb.state = state;
    cb.master = &cb;
    cb.sndErr = kQ0SndErrNoMoreSession;
    cb.noMoreSessionPost = RecordNoMoreSession;
    g_reported = nullptr;
    QtlNoMoreSessionPost(&cb);
    EXPECT_EQ(cb.state, state == kQ0CbStatSession ? BYTE{kQ0CbStatNoMoreSession} : state);
    EXPECT_EQ(g_reported, &cb);
  }
  EXPECT_NE(g_trace.find("SndErr=305 "), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("calling SNM NomoresessionPost:"), std::string::npos);
}

TEST_F(QtlLineRequestTest, FindServingLineGivesTheMaster) {
  Q0Cb master = NewBlock();
  master.master = &master;
  Q0Cb slave = NewBlock();
  slave.master = &master;
  slave.net = 9;
  slave.netAlias = 9;
  lines_[2].cb = &slave;
  QtlAddr addr;
  addr.net = 9;
  Q0Cb* found = nullptr;
  EXPECT_TRUE(QtlFindQ0Cb(&addr, &found));
  EXPECT_EQ(found, &master);
  EXPECT_NE(g_trace.find(" QtlFindQ0Cb return : "), std::string::npos);
  found = nullptr;
  EXPECT_TRUE(QtlAddrToLineData(&addr, &found));
  EXPECT_EQ(found, &master);
  addr.net = 10;
  EXPECT_FALSE(QtlFindQ0Cb(&addr, &found));
  EXPECT_EQ(found, nullptr);
  lines_[2].cb = nullptr;
}

// A datagram line in session with its own send queue.
struct PumpLine {
  Q0Cb cb{};
  PumpLine() {
    cb.protocol = kQtlProtocolUdp;
    cb.state = kQ0CbStatSession;
    cb.master = &cb;
    cb.net = 1;
    cb.netAlias = 128;
    cb.maxPacketLen = 1400;
    cb.packetBuffer = new BYTE[1400 + kQ0PacketHeadroom];
    QtlPacketQueueCreate(&cb.sendQueue, 8192);
  }
  ~PumpLine() {
    QtlUnlinkLineWork(&cb);
    QtlPacketQueueDestroy(&cb.sendQueue);
    delete[] cb.packetBuffer;
  }
  bool Queue(BYTE payload) {
    BYTE packet[kQtlShortHeaderSize + 4] = {};
    QtlPacketHeader header;
    header.payloadLength = 4;
    header.destNet = 5;
    QtlWritePacketHeader(header, packet, sizeof packet);
    packet[kQtlShortHeaderSize] = payload;
    QtlSetChecksum(packet, sizeof packet);
    QtlSartEntry route{};
    route.net = 5;
    route.cb = &cb;
    return QtlQueueForRoutes(&route, 1, nullptr, packet, sizeof packet, false) == kQtlQueueAll;
  }
};

TEST_F(QtlLineRequestTest, SendPumpHandsOnePacketAtATime) {
  g_sentPayloads.clear();
  PumpLine line;
  EXPECT_FALSE(QtlLineSendPump(&line.cb, " Snd"));
  ASSERT_TRUE(line.Queue(0xA1));
  ASSERT_TRUE(line.Queue(0xA2));

  EXPECT_TRUE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(g_sentPayloads, std::vector<BYTE>{0xA1});
  EXPECT_EQ(line.cb.sendPending, 1);
  EXPECT_NE(g_trace.find(" Snd"), std::string::npos);
  // The driver still holds a packet: nothing more until its send-completed report.
  EXPECT_FALSE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(g_sentPayloads.size(), 1u);

  line.cb.sendPending = 0;
  EXPECT_TRUE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(g_sentPayloads, (std::vector<BYTE>{0xA1, 0xA2}));
  line.cb.sendPending = 0;
  EXPECT_FALSE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(line.cb.sendPending, 0);
}

TEST_F(QtlLineRequestTest, SendPumpPassesOverPacketsTheDriverRefuses) {
  g_sentPayloads.clear();
  PumpLine line;
  ASSERT_TRUE(line.Queue(0xB1));
  ASSERT_TRUE(line.Queue(0xB2));
  table_[kQtlProtocolUdp].entries.sendPacket = nullptr;
  EXPECT_FALSE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(line.cb.sendPending, 0);
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&line.cb.sendQueue.ring));

  // A stream driver pulls by itself: the pump only wakes it.
  table_[kQtlProtocolUdp].entries.sendPacket = FakeSend;
  table_[kQtlProtocolUdp].entries.sendWake = FakeWake;
  ASSERT_TRUE(line.Queue(0xB3));
  g_driverWakes = 0;
  EXPECT_TRUE(QtlLineSendPump(&line.cb, " Snd"));
  EXPECT_EQ(g_driverWakes, 1);
  EXPECT_TRUE(g_sentPayloads.empty());
  EXPECT_TRUE(Q3HlpStreamCirNotEmpty(&line.cb.sendQueue.ring));
}

TEST_F(QtlLineRequestTest, PacketQueueLifeAndWaiting) {
  QtlPacketQueue queue;
  ASSERT_TRUE(QtlPacketQueueCreate(&queue, 4096));
  EXPECT_EQ(queue.ring.size, 4096u);
  EXPECT_NE(queue.sem, 0u);
  EXPECT_EQ(queue.ready, 1);
  EXPECT_TRUE(QtlPacketQueueWait(&queue, 1));
  EXPECT_FALSE(QtlPacketQueueWait(nullptr, 1));

  // Full (the queue layer holds the slot then) and nobody makes room: the wait gives up.
  queue.ready = 0;
  SemInit(queue.sem);
  EXPECT_FALSE(QtlPacketQueueWait(&queue, 20));

  // Room comes back on another thread: the waiter wakes with success.
  std::thread maker([&queue] {
    queue.ready = 1;
    Q3HlpSemUnlock(queue.sem);
  });
  EXPECT_TRUE(QtlPacketQueueWait(&queue, 5000));
  maker.join();

  QtlPacketQueueDestroy(&queue);
  EXPECT_EQ(queue.sem, 0u);
  EXPECT_EQ(queue.ring.storage, nullptr);
  EXPECT_EQ(queue.ready, 0);
}

TEST_F(QtlLineRequestTest, RandomNumbersFromTheFallBackGenerator) {
  // The key exchange's source answers "none": the generator runs even when asked for.
  QtlEngine()->randomSource = true;
  QtlCore()->lcg = 1;
  BYTE bytes[3] = {};
  QtlRandomFill(bytes, 3);
  DWORD x = 1u * 214013u + 2531011u;
  const DWORD pair = (x >> 15) & 0xFFFF;
  EXPECT_EQ(bytes[0], static_cast<BYTE>(pair));
  EXPECT_EQ(bytes[1], static_cast<BYTE>(pair >> 8));
  x = x * 214013u + 2531011u;
  EXPECT_EQ(bytes[2], static_cast<BYTE>(x >> 16));
  EXPECT_EQ(QtlCore()->lcg, x);

  QtlCore()->lcg = 0;  // seeds itself
  std::set<WORD> seen;
  for (int i = 0; i < 2000; ++i) {
    const WORD r = QtlRandom15();
    ASSERT_LE(r, 32767);
    seen.insert(r);
  }
  EXPECT_GT(seen.size(), 1000u);
  EXPECT_NE(QtlCore()->lcg, 0u);

  BYTE node[6];
  for (int i = 0; i < 50; ++i) {
    QtlRandomAddress(node);
    ASSERT_EQ(node[0], 'R');
    ASSERT_EQ(node[5] & 0x03, 0x02);
  }
  BYTE untouched = 0x5A;
  QtlRandomFill(&untouched, 0);
  EXPECT_EQ(untouched, 0x5A);
}

TEST_F(QtlLineRequestTest, AddressFilter) {
  const BYTE allowed[6] = {10, 0, 0, 1, 0, 0};
  const BYTE other[6] = {10, 0, 0, 2, 0, 0};
  QtlAddr addr;
  addr.net = 5;
  std::memcpy(addr.node, other, 6);

  // Off: everything passes, even an address with no hardware form.
  EXPECT_EQ(QtlCheckHwAddrAllowed(other), 1);
  EXPECT_EQ(QtlCheckAddrAllowed(&addr), 1);
  EXPECT_EQ(QtlCheckAddrAllowed(nullptr), 1);

  params_.layer1.hwFilter.count = 1;
  std::memcpy(filter_[0], allowed, 6);
  EXPECT_EQ(QtlCheckHwAddrAllowed(allowed), 1);
  EXPECT_EQ(g_trace.find("REJECTED"), std::string::npos);
  EXPECT_EQ(QtlCheckHwAddrAllowed(other), 0);
  EXPECT_NE(g_trace.find(" ILLEGAL Mac Address. REJECTED"), std::string::npos);
  EXPECT_EQ(QtlCheckAddrAllowed(&addr), 0);
  std::memcpy(addr.node, allowed, 6);
  EXPECT_EQ(QtlCheckAddrAllowed(&addr), 1);
  std::memset(addr.node, 0, 6);  // no adapter carries it
  EXPECT_EQ(QtlCheckAddrAllowed(&addr), 0);
  EXPECT_EQ(QtlCheckAddrAllowed(nullptr), 0);
}

}  // namespace
