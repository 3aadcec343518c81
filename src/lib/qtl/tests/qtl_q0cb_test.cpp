#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;

std::vector<std::string> g_calls;
WORD g_loadCode = 0;
void RecordCall(const char* what) { g_calls.emplace_back(what); }

WORD FakeLoad() {
  RecordCall("load");
  return g_loadCode;
}
void FakeUnload() { RecordCall("unload"); }

// A protocol table in which only protocol 9 has a driver, and it is ours.
std::array<QtlProtocolRecord, kQtlProtocolCount> MakeLoadTable() {
  std::array<QtlProtocolRecord, kQtlProtocolCount> table{};
  const QtlProtocolRecord* defaults = QtlDefaultProtocolTable();
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
    table[i] = defaults[i];
    table[i].present = 0;
    table[i].entries = QtlLineDriverEntries{};
  }
  table[9].present = 1;
  table[9].entries.loadProtocol = FakeLoad;
  table[9].entries.unloadProtocol = FakeUnload;
  return table;
}

class QtlQ0CbTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open,
                                                pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    table_ = MakeLoadTable();
    QtlSetProtocolTable(table_.data());
    g_trace.clear();
    g_calls.clear();
    g_loadCode = 0;
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    for (WORD& s : status_) s = kQ0ProtNotRequested;
  }
  void TearDown() override {
    pgr::base::SetTraceSink(previousSink_);
    QtlSetProtocolTable(nullptr);
  }

  std::array<QtlProtocolRecord, kQtlProtocolCount> table_{};
  WORD status_[kQtlProtocolCount] = {};
  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(QtlQ0CbTest, OpenProtocolRefusesWithoutTouchingTheStatus) {
  struct Case {
    DWORD protocol;
    WORD expected;
    const char* trace;
  };
  const Case kCases[] = {
      {15, kQ0ProtIllegal, "OpenProtocol error=FFF0 (illegal)"},
      {200, kQ0ProtIllegal, "OpenProtocol error=FFF0 (illegal)"},
      {1, kQ0ProtNoDriver, "OpenProtocol error=FFF3 (no such protocol)"},
      {8, kQ0ProtNoDriver, "OpenProtocol error=FFF3 (no such protocol)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.protocol);
    g_trace.clear();
    WORD before[kQtlProtocolCount];
    std::memcpy(before, status_, sizeof before);
    EXPECT_EQ(Q0cOpenProtocol(status_, c.protocol), c.expected);
    EXPECT_EQ(std::memcmp(before, status_, sizeof before), 0);
    EXPECT_NE(g_trace.find(c.trace), std::string::npos) << g_trace;
    EXPECT_NE(g_trace.find("OPENPROTOCOL Q0]"), std::string::npos);
  }
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(QtlQ0CbTest, OpenProtocolStoresTheLoadCodeAndRefusesASecondOpen) {
  EXPECT_EQ(Q0cOpenProtocol(status_, 9), 0);
  EXPECT_EQ(status_[9], 0);
  EXPECT_EQ(Q0cOpenProtocol(status_, 9), kQ0ProtAlreadyOpen);
  EXPECT_EQ(status_[9], 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"load"});
  EXPECT_NE(g_trace.find(" TCPIP MemCount="), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("(already open)"), std::string::npos);

  // A failed load is "not open": its code is kept and a later open tries again.
  WORD status[kQtlProtocolCount];
  for (WORD& s : status) s = kQ0ProtNotRequested;
  g_loadCode = kQtlLineNotAvailable;
  EXPECT_EQ(Q0cOpenProtocol(status, 9), kQtlLineNotAvailable);
  EXPECT_EQ(status[9], kQtlLineNotAvailable);
  EXPECT_NE(g_trace.find(" Rc(hex)=0836"), std::string::npos) << g_trace;
  g_loadCode = 0;
  EXPECT_EQ(Q0cOpenProtocol(status, 9), 0);
}

TEST_F(QtlQ0CbTest, CloseProtocolChecksInTurnThenUnloads) {
  EXPECT_EQ(Q0cCloseProtocol(status_, 15), kQ0ProtIllegal);
  status_[9] = kQ0ProtClosed;
  EXPECT_EQ(Q0cCloseProtocol(status_, 9), kQ0ProtNotOpen);
  EXPECT_NE(g_trace.find("CloseProtocol error=FFF1 ( not open)"), std::string::npos);
  status_[1] = 0;  // "open" without a driver: refused, status unchanged
  EXPECT_EQ(Q0cCloseProtocol(status_, 1), kQ0ProtNoDriver);
  EXPECT_EQ(status_[1], 0);
  EXPECT_TRUE(g_calls.empty());

  ASSERT_EQ(Q0cOpenProtocol(status_, 9), 0);
  EXPECT_EQ(Q0cCloseProtocol(status_, 9), 0);
  EXPECT_EQ(status_[9], kQ0ProtClosed);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"load", "unload"}));
  EXPECT_EQ(Q0cCloseProtocol(status_, 9), kQ0ProtNotOpen);
}

// A master line in session with a send-queue size its slaves copy.
struct Line {
  Q0Cb master{};
  Line() {
    master.protocol = 11;
    master.state = kQ0CbStatSession;
    master.master = &master;
    master.maxPacketLen = 1400;
    master.sendQueueSize = 4096;
    master.net = 1;
    master.counters[kQ0CntSent] = 10;
    master.counters[kQ0CntReceived] = 1;
  }
  std::vector<Q0Cb*> Chain() const {
    std::vector<Q0Cb*> chain;
    for (Q0Cb* at = master.nextSlave; at && chain.size() < 10; at = at->nextSlave)
      chain.push_back(at);
    return chain;
  }
};

TEST_F(QtlQ0CbTest, NewSlaveIsAFreshCopyHungRightAfterTheMaster) {
  Line line;
  line.master.sendPending = 1;
  line.master.slaveFlag = 1;
  line.master.sendQueueWord = 77;
  Q0Cb* slave = Q0cNewSlaveQ0Cb(&line.master);
  ASSERT_NE(slave, nullptr);
  EXPECT_EQ(slave->master, &line.master);
  EXPECT_EQ(slave->protocol, 11);
  EXPECT_EQ(slave->maxPacketLen, 1400);
  EXPECT_EQ(slave->state, kQ0CbStatSession);
  EXPECT_EQ(slave->sendPending, 0);
  EXPECT_EQ(slave->slaveFlag, 0);
  EXPECT_EQ(slave->sendQueueWord, 0u);
  EXPECT_EQ(slave->workLink, nullptr);
  for (DWORD c : slave->counters) EXPECT_EQ(c, 0u);
  ASSERT_NE(slave->packetBuffer, nullptr);
  EXPECT_NE(slave->packetBuffer, line.master.packetBuffer);
  EXPECT_EQ(slave->sendQueue.ring.size, 4096u);
  EXPECT_NE(slave->sendQueue.sem, 0u);
  slave->packetBuffer[1400 + kQ0PacketHeadroom - 1] = 0xEE;  // the whole buffer is there

  // A slave made from a slave hangs under the first master, in front of the older one.
  Q0Cb* second = Q0cNewSlaveQ0Cb(slave);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->master, &line.master);
  EXPECT_EQ(line.Chain(), (std::vector<Q0Cb*>{second, slave}));

  Q0cFreeSlaveQ0Cb(second, 1);
  Q0cFreeSlaveQ0Cb(slave, 1);
  EXPECT_EQ(line.master.nextSlave, nullptr);
}

// A slave made for a peer that has not yet sent a packet holds no buffer, no queue and no
// semaphore slot; they come when asked for, once, and go with the slave.
TEST_F(QtlQ0CbTest, SlaveBuffersCanComeOnFirstUse) {
  Line line;
  const std::uint16_t slotsBefore = Q3HlpGlobalsRaw()->sem.allocated;
  Q0Cb* slave = Q0cNewSlaveQ0Cb(&line.master, true);
  ASSERT_NE(slave, nullptr);
  EXPECT_EQ(slave->packetBuffer, nullptr);
  EXPECT_EQ(slave->sendQueue.ring.storage, nullptr);
  EXPECT_EQ(slave->sendQueue.sem, 0u);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, slotsBefore);
  EXPECT_EQ(line.Chain(), (std::vector<Q0Cb*>{slave}));

  ASSERT_TRUE(Q0cMakeSlaveBuffers(slave));
  BYTE* buffer = slave->packetBuffer;
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(slave->sendQueue.ring.size, 4096u);
  EXPECT_NE(slave->sendQueue.sem, 0u);
  buffer[1400 + kQ0PacketHeadroom - 1] = 0xEE;
  // Asking again keeps what is there.
  ASSERT_TRUE(Q0cMakeSlaveBuffers(slave));
  EXPECT_EQ(slave->packetBuffer, buffer);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, slotsBefore + 1);
  EXPECT_FALSE(Q0cMakeSlaveBuffers(nullptr));
  Q0cFreeSlaveQ0Cb(slave, 1);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, slotsBefore);
}

TEST_F(QtlQ0CbTest, NewSlaveRefusesOutsideASession) {
  Line line;
  EXPECT_EQ(Q0cNewSlaveQ0Cb(nullptr), nullptr);
  EXPECT_NE(g_trace.find("\r\nQ0cNewSlaveQ0Cb: NULL arg!\r\n"), std::string::npos);

  for (BYTE state : {kQ0CbStatOpen, kQ0CbStatCalling, kQ0CbStatNoMoreSession,
                     kQ0CbStatHungUp}) {
    SCOPED_TRACE(static_cast<int>(state));
    g_trace.clear();
    line.master.state = state;
    EXPECT_EQ(Q0cNewSlaveQ0Cb(&line.master), nullptr);
    EXPECT_NE(g_trace.find("\r\nQ0cNewSlaveQ0Cb: NOT SESSION!\r\n"), std::string::npos);
    EXPECT_EQ(line.master.nextSlave, nullptr);
  }
  // A listening line may take further sessions too.
  line.master.state = kQ0CbStatListen;
  Q0Cb* slave = Q0cNewSlaveQ0Cb(&line.master);
  ASSERT_NE(slave, nullptr);
  // ...but not from a slave whose master has left the session.
  line.master.state = kQ0CbStatHangingUp;
  EXPECT_EQ(Q0cNewSlaveQ0Cb(slave), nullptr);
  Q0cFreeSlaveQ0Cb(slave, 1);
}

TEST_F(QtlQ0CbTest, FreeSlaveRefusesMastersAndSumsCountersIntoTheMaster) {
  Line line;
  Q0cFreeSlaveQ0Cb(&line.master, 0);
  EXPECT_NE(g_trace.find("\r\nQ0cFreeSlaveQ0Cb: Not slave!\r\n"), std::string::npos);
  Q0Cb loose{};  // no master at all
  Q0cFreeSlaveQ0Cb(&loose, 0);
  EXPECT_EQ(line.master.state, kQ0CbStatSession);
  EXPECT_EQ(line.master.counters[kQ0CntSent], 10u);

  Q0Cb* a = Q0cNewSlaveQ0Cb(&line.master);
  Q0Cb* b = Q0cNewSlaveQ0Cb(&line.master);
  Q0Cb* c = Q0cNewSlaveQ0Cb(&line.master);
  ASSERT_TRUE(a && b && c);
  for (int i = 0; i < kQ0CntCount; ++i) b->counters[i] = 100u + i;
  // From the middle of the chain: the neighbours stay linked.
  Q0cFreeSlaveQ0Cb(b, 0);
  EXPECT_EQ(line.Chain(), (std::vector<Q0Cb*>{c, a}));
  EXPECT_EQ(line.master.counters[kQ0CntReceived], 101u);
  EXPECT_EQ(line.master.counters[kQ0CntBufferFull], 101u);
  EXPECT_EQ(line.master.counters[kQ0CntSent], 114u);
  EXPECT_EQ(line.master.counters[kQ0CntSendRefused], 105u);
  Q0cFreeSlaveQ0Cb(c, 1);
  Q0cFreeSlaveQ0Cb(a, 1);
  EXPECT_EQ(line.master.nextSlave, nullptr);
}

Q0Cb* g_postedCb = nullptr;
bool g_reservedInPost = true;
void KeepPostedCb(Q0Cb* cb) {
  g_postedCb = cb;
  g_reservedInPost = QtlEngine()->reserved;
}

TEST_F(QtlQ0CbTest, MarkClosedReportsTheHangUpOutsideTheReservation) {
  Q0Cb cb{};
  cb.state = kQ0CbStatHungUp;
  g_postedCb = nullptr;
  ASSERT_EQ(QtlReserve(kQtlReserveService), 1);
  QtlMarkQ0CbClosed(&cb);
  EXPECT_EQ(cb.state, kQ0CbStatClosed);  // without a routine: just marked
  cb.state = kQ0CbStatHungUp;
  cb.hangUpPost = KeepPostedCb;
  QtlMarkQ0CbClosed(&cb);
  EXPECT_EQ(cb.state, kQ0CbStatClosed);
  EXPECT_EQ(g_postedCb, &cb);
  EXPECT_FALSE(g_reservedInPost);
  // The runner gets its reservation back.
  EXPECT_TRUE(QtlEngine()->reserved);
  QtlUnreserve(kQtlReserveService);
  EXPECT_NE(g_trace.find("OldStatus=10"), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("Calling SNM HangupPost..."), std::string::npos);
}

TEST_F(QtlQ0CbTest, ListenPostWithAnErrorOnlyReportsToTheOwner) {
  Q0Cb cb{};
  cb.protocol = 11;
  cb.state = kQ0CbStatListen;
  cb.err = 5;
  cb.ownNode[0] = 0x11;
  cb.listenPost = KeepPostedCb;
  g_postedCb = nullptr;
  QtlListenPost(&cb);
  EXPECT_EQ(g_postedCb, &cb);
  EXPECT_EQ(cb.sessionNode[0], 0);  // not taken into routing
  EXPECT_NE(g_trace.find("[ListenPost:TCP00 "), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("TCP] "), std::string::npos);
}

TEST_F(QtlQ0CbTest, ListenPostEntersAGoodLineIntoRouting) {
  ASSERT_TRUE(SartInit(4));
  Q0Cb cb{};
  cb.protocol = 11;
  cb.state = kQ0CbStatSession;
  cb.master = &cb;
  cb.net = 1;
  cb.netAlias = 128;
  const BYTE own[6] = {0x52, 1, 2, 3, 4, 6};
  std::memcpy(cb.ownNode, own, 6);
  cb.listenPost = KeepPostedCb;
  g_postedCb = nullptr;
  QtlListenPost(&cb);
  EXPECT_EQ(g_postedCb, &cb);
  EXPECT_EQ(std::memcmp(cb.sessionNode, own, 6), 0);
  EXPECT_EQ(g_trace.find("adding Q0Cb to SART failed"), std::string::npos) << g_trace;
  EXPECT_EQ(cb.state, kQ0CbStatSession);
  // The station is now routed to this line.
  QtlAddr self;
  self.net = 128;
  std::memcpy(self.node, own, 6);
  EXPECT_EQ(QtlAddrToQ0Cb(&self), &cb);
  SartMoveQ0Cb(&cb, nullptr);
  EXPECT_EQ(QtlAddrToQ0Cb(&self), nullptr);
  SartTerm();
}

TEST(QtlQ0CbNames, TraceNames) {
  struct Case {
    DWORD value;
    const char* protocol;
    const char* command;
    const char* mode;
  };
  const Case kCases[] = {
      {0, "0", " * SnmCmd Unknown *", "Recv pac"},
      {4, "CAPI", " * SnmCmd Unknown *", "HangUp cleaning"},
      {5, "APPC", " * SnmCmd Unknown *", "wrong mode..."},
      {9, "TCPIP", " * SnmCmd Unknown *", "wrong mode..."},
      {10, "DCOM", "CREATE", "wrong mode..."},
      {13, "TCPV6", "HANGUP", "wrong mode..."},
      {14, "14", "DELETE", "wrong mode..."},
      {15, "ILLEGAL PROTOCOL", "INFO", "wrong mode..."},
      {16, "ILLEGAL PROTOCOL", "CALL DEV GROUP", "wrong mode..."},
      {17, "ILLEGAL PROTOCOL", " * SnmCmd Unknown *", "wrong mode..."},
      {22, "ILLEGAL PROTOCOL", "NOMORESESSIONPOST", "wrong mode..."},
      {23, "ILLEGAL PROTOCOL", "MODEMINFO", "wrong mode..."},
      {0xFFFFFFFF, "ILLEGAL PROTOCOL", " * SnmCmd Unknown *", "wrong mode..."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(QtlProtocolName(c.value), c.protocol);
    EXPECT_STREQ(QtlSnmCommandName(c.value), c.command);
    EXPECT_STREQ(QtlQ1ModeName(c.value), c.mode);
  }
}

}  // namespace
