#include "lib/qtl/qtl2_send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::CountPost;
using qtl_test::g_postCount;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::kPeerPort;
using qtl_test::StepPattern;

using pgr_test_peer::MakeBlock;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;

// ---- trace capture ----

class TraceCapture {
 public:
  TraceCapture() {
    Clear();
    previous_ = pgr::base::SetTraceSink(CaptureTrace);
  }
  ~TraceCapture() { pgr::base::SetTraceSink(previous_); }
  void Clear() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.clear();
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return g_trace.find(text) != std::string::npos;
  }

 private:
  pgr::base::TraceSink previous_ = nullptr;
};

// ---- completions ----

std::vector<WirePacket> DataOnly(const std::vector<WirePacket>& packets) {
  std::vector<WirePacket> out;
  for (const WirePacket& w : packets)
    if (w.isData()) out.push_back(w);
  return out;
}

// The hold of a served range in milliseconds, as the port's estimators give it: the mode's
// estimate or two average round trips and a margin, whichever is smaller, never below the
// mode's floor.
DWORD SendTestHoldMs(const QtlPort* port, WORD seg) {
  const DWORD byAverage = 2 * DWORD{port->roundTripAvg} + 2;
  if (port->sessionFlags & kSessHighSpeed) {
    const DWORD byEstimate = port->roundTrip >= 3213 ? 63 * 64 : DWORD{port->roundTrip} * 64 / 51;
    return std::max<DWORD>(std::min(byEstimate, byAverage), 4);
  }
  const DWORD s = DWORD{port->peerProcTime} + port->roundTrip + (port->bytesPerTick ? seg / port->bytesPerTick : 0) + 1;
  return std::max<DWORD>(std::min<DWORD>((s >= 64 ? 127 : s) * 64, byAverage), 4);
}

// A session with the scripted station; the engine called.
class QtlSendSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_postCount = 0;
    port_ = peer_.Connect(true, kPeerPort);
    ASSERT_NE(port_, nullptr);
    seg_ = port_->segmentSize;
    ASSERT_GT(seg_, 100);
  }

  // Submits a SEND of `data` on the session. Blocks and data belong to the fixture: the
  // engine's close at the end completes whatever is still queued.
  QtlDcb* Send(const std::vector<BYTE>& data, bool counted = false) {
    std::vector<BYTE>& copy = buffers_.emplace_back(data);
    QtlDcb* block = &blocks_.emplace_back(MakeBlock(kQtlCmdSend));
    block->port = port_;
    block->data = copy.data();
    block->length = static_cast<WORD>(copy.size());
    if (counted) block->postRoutine = CountPost;
    peer_.Submit(block);
    return block;
  }
  QtlDcb* NewBlock(BYTE command) { return &blocks_.emplace_back(MakeBlock(command)); }
  void Ack(BYTE sequence, WORD ticks = 0) {
    peer_.Inject(peer_.Ack(kPeerPort, static_cast<BYTE>(port_->number), sequence, ticks));
  }
  void Nak(BYTE sequence, WORD offset, WORD length) {
    peer_.Inject(peer_.Nak(kPeerPort, static_cast<BYTE>(port_->number), sequence, offset, length));
  }
  std::vector<WirePacket> SentData() { return DataOnly(peer_.TakeSent()); }

  std::deque<QtlDcb> blocks_;
  std::deque<std::vector<BYTE>> buffers_;
  ScriptedPeer peer_;
  QtlPort* port_ = nullptr;
  WORD seg_ = 0;
};

TEST_F(QtlSendSessionTest, OneSegmentRecordIsOnePacketAndWaitsForItsAck) {
  std::vector<BYTE> data = StepPattern(seg_);
  QtlDcb& block = *Send(data, true);

  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.flags & 0xF8, kQtlFlagSession | kQtlFlagLast);
  EXPECT_EQ(sent[0].header.byte7, 0);
  EXPECT_EQ(sent[0].header.word5, 0);
  EXPECT_EQ(sent[0].header.destPort, kPeerPort);
  EXPECT_EQ(sent[0].header.srcPort, port_->number);
  EXPECT_EQ(sent[0].payload, data);
  // Fully sent at once: on the unacknowledged list under a send timer.
  EXPECT_EQ(port_->chain, nullptr);
  EXPECT_EQ(port_->unacked, &block);
  EXPECT_EQ(block.send.status, kSendStatusSent);
  EXPECT_EQ(port_->timerKind, kTimerSend);
  EXPECT_EQ(port_->nextSendSeq, 1);
  EXPECT_EQ(block.retCode, kQtlRcPending);

  Ack(0, 2);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(g_postCount, 1);
  EXPECT_EQ(port_->unacked, nullptr);
  EXPECT_EQ(port_->timerKind, kTimerNone);
  EXPECT_EQ(port_->recordsSent, 1u);

  // A repeated acknowledgement completes nothing again.
  Ack(0, 2);
  EXPECT_EQ(g_postCount, 1);
  EXPECT_EQ(port_->recordsSent, 1u);
}

// What the post routines of the race below reach: the peer, the session and the block that
// comes back as a new record.
struct AckRaceScene {
  ScriptedPeer* peer = nullptr;
  QtlPort* port = nullptr;
  QtlDcb* reused = nullptr;
  BYTE reusedSeq = 0;
};
AckRaceScene g_ackRace;

std::size_t BlocksListed(const QtlDcb* list) {
  std::size_t n = 0;
  for (; list; list = list->link) ++n;
  return n;
}

// A post routine runs without the engine's reservation, so another thread can take an
// acknowledgement meanwhile and complete the acknowledged record itself, and the record's
// owner may hand its block in again at once as a new record (a byte stream reuses its
// blocks). The acknowledgement being served must still stop at the record it names: it went
// on through every record out, up to the block's new record, and reported them delivered
// although the peer never had them; the peer then asked for the first of them for good.
TEST_F(QtlSendSessionTest, AnAcknowledgementCompletesNoRecordPastTheOneItNames) {
  std::vector<QtlDcb*> records;
  for (int i = 0; i < 4; ++i) records.push_back(Send(StepPattern(100, static_cast<BYTE>(i + 1))));
  ASSERT_EQ(SentData().size(), 4u);
  const BYTE first = static_cast<BYTE>(port_->nextSendSeq - 4);
  g_ackRace = {&peer_, port_, records[1], static_cast<BYTE>(first + 1)};
  // While the oldest record's post runs, the acknowledgement comes in a second time (as
  // another thread would take it); the acknowledged record's post hands its block in again.
  records[0]->postRoutine = [](QtlDcb*) {
    g_ackRace.peer->Inject(g_ackRace.peer->Ack(kPeerPort, static_cast<BYTE>(g_ackRace.port->number), g_ackRace.reusedSeq, 0));
  };
  records[1]->postRoutine = [](QtlDcb* block) {
    block->postRoutine = CountPost;
    g_ackRace.peer->Submit(block);
  };
  g_postCount = 0;
  Ack(static_cast<BYTE>(first + 1));

  EXPECT_EQ(records[0]->retCode, kQtlRcOk);
  EXPECT_EQ(records[2]->retCode, kQtlRcPending) << "completed without an acknowledgement";
  EXPECT_EQ(records[3]->retCode, kQtlRcPending) << "completed without an acknowledgement";
  EXPECT_EQ(records[1]->retCode, kQtlRcPending) << "the block's new record completed without an acknowledgement";
  EXPECT_EQ(g_postCount, 0);
  EXPECT_EQ(BlocksListed(port_->unacked), 3u);

  // The later acknowledgements complete them, the block's new record last.
  Ack(static_cast<BYTE>(first + 3));
  EXPECT_EQ(records[2]->retCode, kQtlRcOk);
  EXPECT_EQ(records[3]->retCode, kQtlRcOk);
  EXPECT_EQ(records[1]->retCode, kQtlRcPending);
  Ack(static_cast<BYTE>(first + 4));
  EXPECT_EQ(records[1]->retCode, kQtlRcOk);
  EXPECT_EQ(g_postCount, 1);
}

TEST_F(QtlSendSessionTest, RecordIsCutIntoSegmentsWithTheirOffsets) {
  for (WORD length : {static_cast<WORD>(2 * seg_ + seg_ / 2), static_cast<WORD>(3 * seg_)}) {
    SCOPED_TRACE(length);
    std::vector<BYTE> data = StepPattern(length);
    BYTE sequence = port_->nextSendSeq;
    QtlDcb& block = *Send(data);
    std::vector<WirePacket> sent = SentData();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<BYTE> joined;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].header.word5, i * seg_);
      EXPECT_EQ(sent[i].header.byte7, sequence);
      EXPECT_EQ((sent[i].header.flags & kQtlFlagLast) != 0, i == 2);
      EXPECT_EQ(sent[i].header.flags & kQtlFlagResend, 0);
      joined.insert(joined.end(), sent[i].payload.begin(), sent[i].payload.end());
    }
    EXPECT_EQ(joined, data);
    Ack(sequence);
    EXPECT_EQ(block.retCode, kQtlRcOk);
  }
}

TEST_F(QtlSendSessionTest, NakIsServedOnceWhileTheResendIsFresh) {
  TraceCapture trace;
  std::vector<BYTE> data = StepPattern(3 * seg_);
  QtlDcb& block = *Send(data);
  ASSERT_EQ(SentData().size(), 3u);

  Nak(0, seg_, seg_);
  std::vector<WirePacket> resent = SentData();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].header.flags & (kQtlFlagResend | kQtlFlagSession), kQtlFlagResend | kQtlFlagSession);
  EXPECT_EQ(resent[0].header.word5, seg_);
  EXPECT_EQ(resent[0].header.byte7, 0);
  EXPECT_EQ(resent[0].payload, std::vector<BYTE>(data.begin() + seg_, data.begin() + 2 * seg_));
  EXPECT_EQ(port_->naksReceived, 1u);
  EXPECT_NE(block.send.flags & kSendFlagNakServed, 0);

  // The same request again at once: the resend is still on its way.
  trace.Clear();
  Nak(0, seg_, seg_);
  EXPECT_TRUE(SentData().empty());
  EXPECT_TRUE(trace.Has(" RepNAK 00 "));

  // A request that only partly overlaps is served for the rest.
  Nak(0, seg_, 2 * seg_);
  resent = SentData();
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].header.word5, 2 * seg_);
  EXPECT_NE(resent[0].header.flags & kQtlFlagLast, 0);

  Ack(0);
  EXPECT_EQ(block.retCode, kQtlRcOk);
}

// A peer that lost what came behind a second gap asks for all past the first one, as far as
// its buffer goes: the record's rest leaves once, every segment of it, and no further.
TEST_F(QtlSendSessionTest, ANakForAllPastAnOffsetSendsTheRecordsRestOnce) {
  std::vector<BYTE> data = StepPattern(5 * seg_ + seg_ / 3);
  QtlDcb& block = *Send(data);
  ASSERT_EQ(SentData().size(), 6u);

  Nak(0, static_cast<WORD>(2 * seg_), static_cast<WORD>(65535 - 2 * seg_));
  std::vector<WirePacket> resent = SentData();
  ASSERT_EQ(resent.size(), 4u);
  std::vector<BYTE> joined;
  for (std::size_t i = 0; i < resent.size(); ++i) {
    EXPECT_EQ(resent[i].header.word5, (i + 2) * seg_);
    EXPECT_NE(resent[i].header.flags & kQtlFlagResend, 0);
    EXPECT_EQ((resent[i].header.flags & kQtlFlagLast) != 0, i == 3);
    joined.insert(joined.end(), resent[i].payload.begin(), resent[i].payload.end());
  }
  EXPECT_EQ(joined, std::vector<BYTE>(data.begin() + 2 * seg_, data.end()));

  // Asked again at once: all of it is still on its way.
  Nak(0, static_cast<WORD>(2 * seg_), static_cast<WORD>(65535 - 2 * seg_));
  EXPECT_TRUE(SentData().empty());
  Ack(0);
  EXPECT_EQ(block.retCode, kQtlRcOk);
}

// A repair of an older record holds the record being sent until an acknowledgement; it then
// goes on from where it stopped rather than sending again what has already left.
TEST_F(QtlSendSessionTest, ARecordHeldForARepairGoesOnWhereItStopped) {
  QtlDcb& older = *Send(StepPattern(3 * seg_));
  ASSERT_EQ(SentData().size(), 3u);
  port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
  port_->credit = 1;
  QtlDcb& head = *Send(StepPattern(3 * seg_, 7));
  ASSERT_EQ(SentData().size(), 1u);
  ASSERT_EQ(head.send.bytesSent, seg_);

  peer_.AdvanceMs(1);
  Nak(0, seg_, seg_);
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.byte7, 0);
  EXPECT_EQ(head.send.status, kSendStatusHeld);

  Ack(0);
  EXPECT_EQ(older.retCode, kQtlRcOk);
  sent = SentData();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.byte7, 1);
  EXPECT_EQ(sent[0].header.word5, seg_);
  EXPECT_EQ(sent[1].header.word5, 2 * seg_);
  EXPECT_NE(sent[1].header.flags & kQtlFlagLast, 0);
  Ack(1);
  EXPECT_EQ(head.retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, NakAtTheEndUnblocksOrAcknowledges) {
  TraceCapture trace;
  std::vector<BYTE> a = StepPattern(100, 1);
  std::vector<BYTE> b = StepPattern(200, 2);
  QtlDcb& first = *Send(a);
  QtlDcb& second = *Send(b);
  ASSERT_EQ(SentData().size(), 2u);
  ASSERT_EQ(port_->unacked, &second);

  // The newer record: the peer waits for its end, so an empty last packet goes again.
  Nak(1, 200, 0);
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(trace.Has("send empty to unblock"));
  EXPECT_EQ(sent[0].header.byte7, 1);
  EXPECT_EQ(sent[0].header.word5, 200);
  EXPECT_TRUE(sent[0].payload.empty());
  EXPECT_EQ(sent[0].header.flags & 0xF8, kQtlFlagSession | kQtlFlagResend | kQtlFlagLast);
  EXPECT_EQ(first.retCode, kQtlRcPending);

  // The oldest record: the NAK past its end counts as its acknowledgement.
  Nak(0, 100, 0);
  EXPECT_TRUE(trace.Has("=> ACK"));
  EXPECT_EQ(first.retCode, kQtlRcOk);
  EXPECT_EQ(second.retCode, kQtlRcPending);
  EXPECT_EQ(port_->unacked, &second);
}

TEST_F(QtlSendSessionTest, NakWithoutReceiveLowersTheWindow) {
  std::vector<std::vector<BYTE>> data;
  for (int i = 0; i < 5; ++i) data.push_back(StepPattern(2 * seg_ + 10, static_cast<BYTE>(i)));
  QtlDcb* blocks[5] = {};
  for (int i = 0; i < 4; ++i) blocks[i] = Send(data[i]);
  ASSERT_EQ(SentData().size(), 12u);
  ASSERT_EQ(blocks[3]->send.inFlight, 4);

  // The peer had no RECEIVE for record 3: only three records fit, and the record's end
  // waits until older ones are acknowledged.
  Nak(3, 0, 1);
  EXPECT_EQ(port_->nakLimit, 3);
  EXPECT_TRUE(SentData().empty());

  // The window is full: a new record waits.
  blocks[4] = Send(data[4]);
  EXPECT_TRUE(SentData().empty());
  EXPECT_EQ(port_->chain, blocks[4]);

  // Records 0 and 1 acknowledged: record 3's end goes again, and the new record follows
  // whole into the room the window now has (a repair does not serialise the records).
  Ack(1);
  EXPECT_EQ(blocks[0]->retCode, kQtlRcOk);
  EXPECT_EQ(blocks[1]->retCode, kQtlRcOk);
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header.byte7, 3);
  EXPECT_EQ(sent[0].header.word5, data[3].size() - seg_);
  EXPECT_NE(sent[0].header.flags & kQtlFlagResend, 0);
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header.byte7, 4);
    EXPECT_EQ(sent[i].header.word5, (i - 1) * seg_);
  }
  EXPECT_EQ(port_->jumpOffset, 65535);

  Ack(4);
  EXPECT_EQ(blocks[3]->retCode, kQtlRcOk);
  EXPECT_EQ(blocks[4]->retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, SequenceWrapsAndAtMost255RecordsAreOut) {
  // Unacknowledged records are told apart by their distance to the next number; 255 is
  // the record being sent.
  std::vector<BYTE> data = StepPattern(20);
  std::vector<QtlDcb*> blocks(257);
  for (int i = 0; i < 256; ++i) blocks[i] = Send(data);
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 255u);
  EXPECT_EQ(sent.back().header.byte7, 254);
  EXPECT_EQ(port_->chain, blocks[255]);

  Ack(0);
  EXPECT_EQ(blocks[0]->retCode, kQtlRcOk);
  EXPECT_EQ(blocks[1]->retCode, kQtlRcPending);
  sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.byte7, 255);

  // The newest acknowledges them all; the next record is number 0 again.
  Ack(255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(blocks[i]->retCode, kQtlRcOk) << i;
  blocks[256] = Send(data);
  sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.byte7, 0);
  Ack(0);
  EXPECT_EQ(blocks[256]->retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, TenTimeoutsCompleteEveryBlockWithFive) {
  // A long round trip: the line is left to its time-outs.
  port_->roundTripAvg = 2000;
  port_->roundTrip = 64;
  std::vector<BYTE> a = StepPattern(3 * seg_);
  std::vector<BYTE> b = StepPattern(50);
  std::vector<BYTE>& buffer = buffers_.emplace_back(100);
  QtlDcb& first = *Send(a);
  QtlDcb& second = *Send(b);
  QtlDcb& receive = *NewBlock(kQtlCmdReceive);
  receive.port = port_;
  receive.data = buffer.data();
  receive.length = static_cast<WORD>(buffer.size());
  peer_.Submit(&receive);
  peer_.TakeSent();

  int resends = 0;
  for (int tick = 0; tick < 3000 && first.retCode == kQtlRcPending; ++tick) {
    peer_.Tick();
    for (const WirePacket& w : SentData()) {
      // Each time-out resends the end of the newest record.
      EXPECT_EQ(w.header.byte7, 1);
      ++resends;
    }
    if (first.retCode == kQtlRcPending) {
      ASSERT_LT(port_->sendTimeouts, 10u);
    }
  }
  EXPECT_EQ(first.retCode, kQtlRcSendTimeout);
  EXPECT_EQ(second.retCode, kQtlRcSendTimeout);
  EXPECT_EQ(receive.retCode, kQtlRcSendTimeout);
  EXPECT_EQ(resends, 9);
  EXPECT_EQ(port_->sendTimeouts, 9u);
  EXPECT_EQ(port_->state, kPortHangingUp);
}

TEST_F(QtlSendSessionTest, TimeoutSendsTheEndOfTheNewestRecordAgain) {
  port_->roundTripAvg = 2000;  // a long round trip: the line is left to its time-outs
  port_->roundTrip = 64;
  std::vector<BYTE> data = StepPattern(2 * seg_ + 30);
  QtlDcb& block = *Send(data);
  peer_.TakeSent();
  const WORD timeout = block.send.timeout;
  ASSERT_GE(timeout, 7);
  peer_.Tick(timeout - 1);
  EXPECT_TRUE(SentData().empty());
  peer_.Tick();
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.word5, 2 * seg_);
  EXPECT_EQ(sent[0].payload.size(), 30u);
  EXPECT_NE(sent[0].header.flags & kQtlFlagLast, 0);
  EXPECT_NE(block.send.flags & kSendFlagTimeoutResent, 0);
  EXPECT_EQ(port_->jumpOffset, 0);
  EXPECT_EQ(port_->sendTimeouts, 1u);
  EXPECT_EQ(block.send.timeout, timeout + 2);

  Ack(0);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(port_->jumpOffset, 65535);  // without ClassicNak an acknowledgement ends the jumps
}

// A time-out whose resend is refused because the last one is still under its hold comes
// back when the hold ends, not a whole time-out later: a lost resend of the newest record
// otherwise costs up to one more time-out on top of the hold.
TEST_F(QtlSendSessionTest, ATimeoutRefusedByTheHoldComesBackWhenTheHoldEnds) {
  struct Case {
    const char* name;
    bool highSpeed;
    WORD bytesPerTick;  // normal mode: a slow estimate makes the hold its longest
    WORD roundTrip;     // QT: ticks in normal mode, milliseconds in high-speed mode
    WORD roundTripAvg;  // milliseconds
  };
  // In high-speed mode the hold follows the smaller of the round-trip estimate and two
  // average round trips: an estimate still high from the switch must not hold a fast line.
  for (const Case& c : {Case{"normal mode", false, 1, 0, 5000}, Case{"high-speed mode", true, 0, 3000, 3000}}) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    if (c.highSpeed) port_->sessionFlags |= kSessHighSpeed;
    port_->bytesPerTick = c.bytesPerTick;
    port_->roundTrip = c.roundTrip;
    port_->roundTripAvg = c.roundTripAvg;
    // A fast line in the speed window keeps the time-out itself short (at most 46 ticks).
    port_->speedBytes = 20 * 2000;
    port_->speedTicks = 20;
    QtlDcb* block = Send(StepPattern(100));
    ASSERT_EQ(SentData().size(), 1u);
    const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);

    // The first time-out resends the record's end; that resend is lost too.
    int ticks = 0;
    while (SentData().empty()) {
      ASSERT_LT(++ticks, 200);
      peer_.Tick();
    }
    const DWORD holdMs = SendTestHoldMs(port_, seg_);

    DWORD waited = 0;
    std::vector<WirePacket> resent;
    while (resent.empty() && waited < 4 * holdMs) {
      peer_.Tick();
      waited += 55;
      resent = SentData();
    }
    EXPECT_TRUE(trace.Has(" RepTIMO "));
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].header.byte7, seq);
    EXPECT_EQ(resent[0].header.word5, 0);
    EXPECT_EQ(resent[0].payload.size(), 100u);
    // Not within the hold, and within two ticks of its end.
    EXPECT_GE(waited + 55, holdMs);
    EXPECT_LE(waited, holdMs + 2 * 55);
    EXPECT_EQ(port_->sendTimeouts, 2u);

    Ack(seq);
    EXPECT_EQ(block->retCode, kQtlRcOk);
    peer_.TakeSent();
    port_->sessionFlags &= static_cast<BYTE>(~kSessHighSpeed);
    port_->sendTimeouts = 0;
  }
}

// The peer has the oldest record but its acknowledgement was lost, and it asks for the next
// one; a NAK window of 2 counts the oldest too, so that request is never served, and the
// time-out's resend of the newest record only draws the same request again. The time-out
// resends the oldest record's end instead, which the peer answers with its acknowledgement,
// and the held request is then served.
TEST_F(QtlSendSessionTest, ATimeoutUnblocksARepairTheNakWindowStarves) {
  std::vector<QtlDcb*> records;
  for (int i = 0; i < 4; ++i) records.push_back(Send(StepPattern(100, static_cast<BYTE>(i + 1))));
  ASSERT_EQ(SentData().size(), 4u);
  const BYTE oldest = static_cast<BYTE>(port_->nextSendSeq - 4);
  port_->nakLimit = 2;
  Nak(static_cast<BYTE>(oldest + 1), 0, 0);
  EXPECT_TRUE(SentData().empty());  // held back by the window

  std::vector<WirePacket> sent;
  for (int tick = 0; tick < 200 && sent.empty(); ++tick) {
    peer_.Tick();
    sent = SentData();
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.byte7, oldest);
  EXPECT_EQ(sent[0].payload.size(), 100u);

  // The peer acknowledges the old record again; the window lets the repair through.
  Ack(oldest);
  EXPECT_EQ(records[0]->retCode, kQtlRcOk);
  peer_.AdvanceMs(1);
  peer_.Service();
  sent = SentData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.byte7, static_cast<BYTE>(oldest + 1));
  EXPECT_NE(sent[0].header.flags & kQtlFlagResend, 0);
  Ack(static_cast<BYTE>(oldest + 3));
  for (QtlDcb* block : records) EXPECT_EQ(block->retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, EmptyCreditHoldsPacketsUntilTheNextTick) {
  TraceCapture trace;
  port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
  port_->credit = 1;
  std::vector<BYTE> data = StepPattern(3 * seg_);
  QtlDcb& block = *Send(data);
  EXPECT_EQ(SentData().size(), 1u);
  EXPECT_EQ(block.send.bytesSent, seg_);
  EXPECT_TRUE(trace.Has(" SendTooFast "));
  EXPECT_NE(port_->sessionFlags & kSessSendMoreWanted, 0);

  // The clock moves on: a fresh credit, and the tick sends what waited.
  peer_.Tick();
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.word5, seg_);
  EXPECT_EQ(port_->sessionFlags & kSessSendMoreWanted, 0);
  EXPECT_EQ(port_->unacked, &block);
}

// A port whose credit for this millisecond is spent must not wait for the next tick: the
// service resumes it as soon as the millisecond clock moves on, and not a moment before.
TEST_F(QtlSendSessionTest, SpentCreditResumesOneMillisecondLaterNotAtTheTick) {
  struct Case {
    const char* name;
    bool resend;  // the blocked packet is a requested resend
  };
  for (const Case& c : {Case{"new data", false}, Case{"requested resend", true}}) {
    SCOPED_TRACE(c.name);
    TraceCapture trace;
    QtlDcb* block;
    if (c.resend) {
      block = Send(StepPattern(3 * seg_));
      ASSERT_EQ(SentData().size(), 3u);
      ASSERT_EQ(port_->unacked, block);
      // The peer asks for the middle segment when the millisecond's credit is spent.
      port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
      port_->credit = 0;
      Nak(port_->nextSendSeq - 1, seg_, seg_);
      EXPECT_TRUE(trace.Has(" ReSendTooFast "));
    } else {
      port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
      port_->credit = 1;
      block = Send(StepPattern(3 * seg_));
      ASSERT_EQ(SentData().size(), 1u);
      EXPECT_TRUE(trace.Has(" SendTooFast "));
    }
    EXPECT_TRUE(SentData().empty());
    EXPECT_NE(port_->sessionFlags & kSessSendMoreWanted, 0);

    // Within the same millisecond nothing moves, however often the service runs.
    peer_.Service();
    peer_.Service();
    EXPECT_TRUE(SentData().empty());

    peer_.AdvanceMs(1);
    peer_.Service();
    std::vector<WirePacket> sent = SentData();
    if (c.resend) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].header.word5, seg_);
      EXPECT_NE(sent[0].header.flags & kQtlFlagResend, 0);
    } else {
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(sent[0].header.word5, seg_);
      EXPECT_EQ(sent[1].header.word5, 2 * seg_);
      EXPECT_EQ(port_->unacked, block);
    }
    EXPECT_EQ(port_->sessionFlags & kSessSendMoreWanted, 0);
    Ack(port_->nextSendSeq - 1);
    EXPECT_EQ(block->retCode, kQtlRcOk);
    peer_.TakeSent();
  }
}

// A resend is paced like any other packet: while the millisecond has credit left it goes at
// once, and what follows it goes on. It used to need a whole burst of credit left and
// otherwise spent the rest, so after a few packets in a millisecond every repair, and
// everything behind it, waited for the next millisecond.
TEST_F(QtlSendSessionTest, AResendGoesWhileTheMillisecondHasCreditLeft) {
  const DWORD burst = ((DWORD{seg_} + 25) >> 10) * 8 + 72;
  QtlDcb* block = Send(StepPattern(3 * seg_));
  ASSERT_EQ(SentData().size(), 3u);
  const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);
  TraceCapture trace;
  port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
  port_->credit = static_cast<WORD>(burst / 2);  // well below a burst, enough for both
  Nak(seq, seg_, seg_);
  QtlDcb* next = Send(StepPattern(seg_, 7));
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.word5, seg_);
  EXPECT_NE(sent[0].header.flags & kQtlFlagResend, 0);
  EXPECT_EQ(sent[1].header.byte7, static_cast<BYTE>(seq + 1));
  EXPECT_FALSE(trace.Has("TooFast"));
  EXPECT_GT(port_->credit, 0);
  Ack(static_cast<BYTE>(seq + 1));
  EXPECT_EQ(block->retCode, kQtlRcOk);
  EXPECT_EQ(next->retCode, kQtlRcOk);
}

// A repeat of a request whose range was resent moments ago is refused; the peer only asks
// again when something reaches it, so after a lost resend nothing would move until a
// time-out. The refused request is taken up by itself when the hold ends: exactly then,
// once, and not at all when the record was acknowledged meanwhile.
TEST_F(QtlSendSessionTest, ARefusedRepeatIsServedWhenItsHoldEnds) {
  port_->roundTripAvg = 50;  // a hold of about 100 ms
  for (const bool ackedMeanwhile : {false, true}) {
    SCOPED_TRACE(ackedMeanwhile ? "acknowledged meanwhile" : "still wanted");
    TraceCapture trace;
    QtlDcb* block = Send(StepPattern(3 * seg_));
    ASSERT_EQ(SentData().size(), 3u);
    const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);
    Nak(seq, seg_, seg_);
    // Served at once, or a millisecond later when the millisecond's credit is spent.
    peer_.AdvanceMs(1);
    peer_.Service();
    ASSERT_EQ(SentData().size(), 1u);
    // The resend is lost; the peer's next packet asks again.
    peer_.AdvanceMs(4);
    Nak(seq, seg_, seg_);
    EXPECT_TRUE(trace.Has(" RepNAK "));
    EXPECT_TRUE(SentData().empty());

    ASSERT_EQ(port_->sessionFlags & kSessHighSpeed, 0);
    const DWORD holdMs = SendTestHoldMs(port_, seg_);
    if (ackedMeanwhile) Ack(seq);

    DWORD waited = 5;
    std::vector<WirePacket> resent;
    while (resent.empty() && waited < holdMs + 200) {
      peer_.AdvanceMs(8);
      waited += 8;
      peer_.Service();
      resent = SentData();
    }
    if (ackedMeanwhile) {
      EXPECT_TRUE(resent.empty());
      EXPECT_EQ(block->retCode, kQtlRcOk);
      EXPECT_EQ(port_->heldRepeat, nullptr);
      continue;
    }
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].header.word5, seg_);
    EXPECT_EQ(resent[0].payload.size(), seg_);
    EXPECT_NE(resent[0].header.flags & kQtlFlagResend, 0);
    EXPECT_GE(waited + 8, holdMs);  // not before the hold ends (the clock moves in 8 ms steps here)
    EXPECT_LE(waited, holdMs + 8);
    EXPECT_TRUE(trace.Has("\r\nNAKHeld "));
    // Taken up once: no repair follows (the end check may send the record's end).
    peer_.AdvanceMs(holdMs);
    peer_.Service();
    for (const WirePacket& w : SentData()) EXPECT_EQ(w.header.flags & kQtlFlagResend, 0);
    Ack(seq);
    EXPECT_EQ(block->retCode, kQtlRcOk);
    peer_.TakeSent();
  }
}

// The peer takes the packets of a hole only in order from its front, so when the resend of
// the front is lost, everything served behind it is dropped and the peer keeps asking for
// the front. The front goes again one hold after it left, however long the rest of the range
// takes to serve (one packet per event here, as after a time-out): a hold that counted from
// the newest packet served into the range kept a lost front back until the whole range had
// been served and a whole hold more.
TEST_F(QtlSendSessionTest, ALostFrontOfAHoleGoesAgainOneHoldAfterItLeft) {
  constexpr WORD kHoleSegments = 42;
  QtlDcb* block = Send(StepPattern((kHoleSegments + 2) * seg_));
  ASSERT_EQ(SentData().size(), kHoleSegments + 2u);
  const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);
  port_->jumpOffset = 0;  // as after a time-out: one packet leaves per event
  ASSERT_EQ(port_->sessionFlags & kSessHighSpeed, 0);
  const DWORD holdMs = SendTestHoldMs(port_, seg_);
  constexpr DWORD kAskMs = 40;  // the peer asks again on every packet that reaches it
  // Serving the whole range, two packets per ask, outlasts the hold: the case shown here.
  ASSERT_GT(kHoleSegments / 2 * kAskMs, holdMs + 128);

  const WORD front = seg_;
  Nak(seq, front, static_cast<WORD>(kHoleSegments * seg_));
  peer_.AdvanceMs(1);
  peer_.Service();
  std::vector<WirePacket> sent = SentData();
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent[0].header.word5, front);
  DWORD waited = 1;
  DWORD servedBehind = static_cast<DWORD>(sent.size() - 1);
  bool again = false;
  while (!again && waited < 4 * holdMs) {
    peer_.AdvanceMs(kAskMs);
    waited += kAskMs;
    Nak(seq, front, static_cast<WORD>(kHoleSegments * seg_));
    peer_.Service();
    for (const WirePacket& w : SentData()) {
      if (w.header.word5 == front) again = true;
      else ++servedBehind;
    }
  }
  ASSERT_TRUE(again) << "the front was not served again within " << waited << " ms";
  std::printf("the front went again after %u ms (hold %u ms), %u packets behind it served meanwhile\n",
              static_cast<unsigned>(waited), static_cast<unsigned>(holdMs), static_cast<unsigned>(servedBehind));
  EXPECT_GE(waited + kAskMs, holdMs);
  EXPECT_LE(waited, holdMs + kAskMs);
  Ack(seq);
  EXPECT_EQ(block->retCode, kQtlRcOk);
}

// A line that answers within a millisecond: a lost repair goes again a few milliseconds
// after it left, in either mode. A hold counted in 64 ms steps (at least 384 ms in normal
// mode) stopped such a line for a hundred times what it needs to move a 64 KB record.
TEST_F(QtlSendSessionTest, ALostRepairOnAFastLineGoesAgainWithinMilliseconds) {
  for (const bool highSpeed : {false, true}) {
    SCOPED_TRACE(highSpeed ? "high-speed mode" : "normal mode");
    if (highSpeed) port_->sessionFlags |= kSessHighSpeed;
    port_->roundTripAvg = 1;
    port_->roundTrip = highSpeed ? 1000 : 1;  // high-speed: the estimate still high from the switch
    QtlDcb* block = Send(StepPattern(3 * seg_));
    ASSERT_EQ(SentData().size(), 3u);
    const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);
    const DWORD holdMs = SendTestHoldMs(port_, seg_);
    ASSERT_EQ(holdMs, 4u);
    auto repairs = [&] {
      int n = 0;
      for (const WirePacket& w : SentData()) n += w.header.word5 == seg_ && (w.header.flags & kQtlFlagResend);
      return n;
    };
    Nak(seq, seg_, seg_);
    peer_.AdvanceMs(1);
    peer_.Service();
    ASSERT_EQ(repairs(), 1);
    // The repair is lost; the peer asks again on every packet that reaches it.
    DWORD waited = 0;
    int again = 0;
    while (again == 0 && waited < 1000) {
      peer_.AdvanceMs(1);
      ++waited;
      Nak(seq, seg_, seg_);
      peer_.Service();
      again = repairs();
    }
    EXPECT_EQ(again, 1);
    EXPECT_GE(waited + 1, holdMs);
    EXPECT_LE(waited, holdMs + 1);
    Ack(seq);
    EXPECT_EQ(block->retCode, kQtlRcOk);
    peer_.TakeSent();
    port_->sessionFlags &= static_cast<BYTE>(~kSessHighSpeed);
  }
}

// Records out and the peer silent: the newest record's end goes again after one hold,
// without the retransmission flag so that the peer answers it whatever it lacks, long
// before the send time-out. Each one that draws no answer doubles the next wait; none
// counts as a time-out.
TEST_F(QtlSendSessionTest, ASilentPeerIsSentTheNewestEndAgainAfterOneHold) {
  port_->roundTripAvg = 1;
  QtlDcb* block = Send(StepPattern(2 * seg_ + 30));
  ASSERT_EQ(SentData().size(), 3u);
  const BYTE seq = static_cast<BYTE>(port_->nextSendSeq - 1);
  const DWORD holdMs = SendTestHoldMs(port_, seg_);
  std::vector<DWORD> at;  // milliseconds after the send
  for (DWORD now = 1; at.size() < 4 && now < 1000; ++now) {
    peer_.AdvanceMs(1);
    peer_.Service();
    for (const WirePacket& w : SentData()) {
      EXPECT_EQ(w.header.byte7, seq);
      EXPECT_EQ(w.header.word5, 2 * seg_);
      EXPECT_NE(w.header.flags & kQtlFlagLast, 0);
      EXPECT_EQ(w.header.flags & kQtlFlagResend, 0);
      at.push_back(now);
    }
  }
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[0], holdMs);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], holdMs << i) << i;
  EXPECT_EQ(port_->sendTimeouts, 0u);
  EXPECT_EQ(port_->retry, 0);

  // Acknowledged: nothing more goes.
  Ack(seq);
  EXPECT_EQ(block->retCode, kQtlRcOk);
  peer_.AdvanceMs(1000);
  peer_.Service();
  EXPECT_TRUE(SentData().empty());
}

// The peer keeps asking for a repair that the NAK window holds back, and answers every end
// check with that request. Answers that move nothing must not keep the end checks at their
// shortest: each request restarts the send time-out, and a peer answering every few
// milliseconds kept the time-out, which frees the window, from ever coming. What goes is
// what the time-out sends: the oldest record's end.
TEST_F(QtlSendSessionTest, AnswersThatMoveNothingLetTheEndChecksBackOff) {
  port_->roundTripAvg = 1;
  std::vector<QtlDcb*> records;
  for (int i = 0; i < 4; ++i) records.push_back(Send(StepPattern(100, static_cast<BYTE>(i + 1))));
  ASSERT_EQ(SentData().size(), 4u);
  const BYTE oldest = static_cast<BYTE>(port_->nextSendSeq - 4);
  port_->nakLimit = 2;
  Nak(static_cast<BYTE>(oldest + 1), 0, 0);
  EXPECT_TRUE(SentData().empty());  // held back by the window

  std::vector<DWORD> at;
  for (DWORD now = 1; at.size() < 4 && now < 1000; ++now) {
    peer_.AdvanceMs(1);
    peer_.Service();
    const std::vector<WirePacket> sent = SentData();
    if (sent.empty()) continue;
    at.push_back(now);
    for (const WirePacket& w : sent) EXPECT_EQ(w.header.byte7, oldest);
    Nak(static_cast<BYTE>(oldest + 1), 0, 0);
  }
  ASSERT_EQ(at.size(), 4u);
  for (std::size_t i = 2; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 2 * (at[i - 1] - at[i - 2])) << i;

  // The peer acknowledges the old record again; the window lets the repair through.
  Ack(oldest);
  peer_.AdvanceMs(1);
  peer_.Service();
  bool repaired = false;
  for (const WirePacket& w : SentData()) repaired = repaired || (w.header.byte7 == static_cast<BYTE>(oldest + 1) && (w.header.flags & kQtlFlagResend));
  EXPECT_TRUE(repaired);
  Ack(static_cast<BYTE>(oldest + 3));
  for (QtlDcb* block : records) EXPECT_EQ(block->retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, SendMoreRunsAPassAndFreesItsPortRecord) {
  port_->creditStamp = static_cast<BYTE>(Q3HlpGetTickTime());
  port_->credit = 1;
  QtlDcb& block = *Send(StepPattern(3 * seg_));
  ASSERT_EQ(SentData().size(), 1u);
  const WORD inUse = QtlPortsInUse();

  // The next millisecond brings a fresh credit; SEND MORE sends what waited.
  peer_.AdvanceMs(1);
  QtlDcb& more = *NewBlock(kQtlCmdSendMore);
  peer_.Submit(&more);
  EXPECT_EQ(more.retCode, kQtlRcOk);
  EXPECT_EQ(SentData().size(), 2u);
  EXPECT_EQ(port_->unacked, &block);
  EXPECT_EQ(QtlPortsInUse(), inUse);
}

// What the hook below queues while the service step weighs an owed send pass.
struct OwedPassScene {
  ScriptedPeer* peer = nullptr;
  std::vector<BYTE> nak;
  int queued = 0;
};
OwedPassScene g_owedPass;

// A record that meets NAKs waiting is left for the service step, which owes it a send pass.
// When a stale NAK (one that names no record out) comes in just as the step weighs that
// pass, the pass waits for the NAK, and must still run after it: the record has nothing
// out, so no time-out and no end check would ever send it on.
TEST_F(QtlSendSessionTest, AnOwedSendPassOutlivesAStaleNakThatCameMeanwhile) {
  const BYTE done = port_->nextSendSeq;
  QtlDcb& first = *Send(StepPattern(100));
  ASSERT_EQ(SentData().size(), 1u);
  Ack(done);
  ASSERT_EQ(first.retCode, kQtlRcOk);

  g_owedPass = {&peer_, peer_.Nak(kPeerPort, static_cast<BYTE>(port_->number), done, 0, seg_), 0};
  struct Unhook {
    ~Unhook() { QtlSetOwedPassHookForTest(nullptr); }
  } unhook;
  QtlSetOwedPassHookForTest([] {
    if (g_owedPass.queued++ == 0) g_owedPass.peer->Queue(g_owedPass.nak);
  });
  // The NAK waiting when the record comes makes the send leave it to the service step.
  peer_.Queue(g_owedPass.nak);
  const BYTE sequence = port_->nextSendSeq;
  QtlDcb& record = *Send(StepPattern(3 * seg_, 2));

  ASSERT_GE(g_owedPass.queued, 1) << "the send owed no pass: the case never arose";
  std::vector<WirePacket> sent = SentData();
  ASSERT_EQ(sent.size(), 3u) << "the record was never sent on";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].header.byte7, sequence);
    EXPECT_EQ(sent[i].header.word5, i * seg_);
  }
  Ack(sequence);
  EXPECT_EQ(record.retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, CreditFollowsTheMeasuredRate) {
  const DWORD now = Q3HlpGetTickTime();
  port_->creditStamp = static_cast<BYTE>(now - 40);
  port_->speedBytes = 1000u << 10;  // 1000 KB in 10 ticks
  port_->speedTicks = 10;
  Send(StepPattern(100));
  ASSERT_EQ(SentData().size(), 1u);
  const DWORD burst = ((DWORD{seg_} + 25) >> 10) * 8 + 72;
  // 1000 KB / 10 ticks over 40 ms, per 50 ms, plus the burst; the packet took 1 KB.
  EXPECT_EQ(port_->credit, 1000 * 40 / 10 / 50 + burst - 1);
  EXPECT_EQ(port_->creditStamp, static_cast<BYTE>(now));
}

TEST_F(QtlSendSessionTest, ResubmittingAQueuedBlockIsRefusedUntouched) {
  std::vector<BYTE> a = StepPattern(100);
  std::vector<BYTE> b = StepPattern(100);
  QtlDcb& first = *Send(a);
  QtlDcb& second = *Send(b);
  peer_.TakeSent();
  ASSERT_EQ(port_->unacked, &second);
  ASSERT_EQ(second.link, &first);

  // Pending: QTL2c refuses it before the port sees it.
  EXPECT_EQ(QTL2c(&second), kQtlRcSendQueued);
  EXPECT_EQ(second.link, &first);

  // A caller that overwrote the code still must not disturb the queued record.
  QtlSendWork before = second.send;
  second.retCode = kQtlRcOk;
  Q2cSend(&second);
  EXPECT_EQ(second.retCode, kQtlRcSendQueued);
  EXPECT_EQ(second.link, &first);
  EXPECT_EQ(second.send.status, before.status);
  EXPECT_EQ(second.send.bytesSent, before.bytesSent);
  EXPECT_EQ(port_->unacked, &second);
  EXPECT_TRUE(SentData().empty());

  Ack(1);
  EXPECT_EQ(first.retCode, kQtlRcOk);
  EXPECT_EQ(second.retCode, kQtlRcOk);
}

TEST_F(QtlSendSessionTest, SendBufferEstimate) {
  EXPECT_EQ(QtlSendBufferSize(nullptr), 500000u);
  port_->outgoing = 1;
  port_->roundTripAvg = 0;
  // No rate yet: the start-up allowance dominates.
  port_->speedBytes = 0;
  port_->speedTicks = 0;
  QtlDcb& waiting = *NewBlock(kQtlCmdSend);
  port_->chain = &waiting;  // a record waits: no extra
  EXPECT_EQ(QtlSendBufferSize(port_), (0x4000000u / 55 >> 11) * 275 * 2048 + 1);

  // 1000 bytes a tick over enough ticks: 275 * 1000 / 55 + 1 is below the floor.
  port_->speedTicks = 200;
  port_->speedBytes = 200 * 1000;
  EXPECT_EQ(QtlSendBufferSize(port_), 5120u);
  port_->roundTripAvg = 500;
  EXPECT_EQ(QtlSendBufferSize(port_), 665u * 1000 / 55 + 1);
  port_->speedBytes = 200 * 100000;  // fast: the quotient by 55 first
  EXPECT_EQ(QtlSendBufferSize(port_), 665u * (100000 / 55) + 1);
  // A listening port without a name of its own gets a quarter.
  port_->outgoing = 0;
  std::memset(port_->ownName.b, 0, sizeof port_->ownName.b);
  port_->ownNameIndex = 0;
  EXPECT_EQ(QtlSendBufferSize(port_), (665u * (100000 / 55) + 1) / 4);

  // Nothing waits and the line's queue is empty: room for more, by the line's speed.
  const DWORD base = (665u * (100000 / 55) + 1) / 4;
  const DWORD savedSlow = QtlCore()->bytesTickSlow;
  port_->chain = nullptr;
  port_->peerFlags = 0;
  QtlCore()->bytesTickSlow = 0;
  EXPECT_EQ(QtlSendBufferSize(port_), base + 40960);
  QtlCore()->bytesTickSlow = 100000u * 256;  // a slow line by the configured threshold
  EXPECT_EQ(QtlSendBufferSize(port_), base + 5120);
  if (QtlCore()->configByte & 0x10) {
    port_->peerFlags = 0x15;  // both ends have the safe-line bit
    QtlCore()->bytesTickSlow = 99999;
    EXPECT_EQ(QtlSendBufferSize(port_), base + 65254);
    QtlCore()->bytesTickSlow = 100000;
    EXPECT_EQ(QtlSendBufferSize(port_), base + 5120);
  }
  QtlCore()->bytesTickSlow = savedSlow;

  port_->state = kPortHangingUp;
  EXPECT_EQ(QtlSendBufferSize(port_), 500000u);
  port_->state = kPortSession;
}

int g_probeStarts = 0;
void CountProbe(QtlPort*) { ++g_probeStarts; }

TEST_F(QtlSendSessionTest, ProbingStartsOnceAfterTheSecondRecord) {
  struct Case {
    const char* name;
    bool kxHello;
    BYTE firstProbeSeq;
  };
  // A first record that looks like a key-exchange hello puts probing off until record 7.
  const Case cases[] = {{"plain", false, 2}, {"key-exchange hello", true, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port_->probingDone = 0;
    port_->nextSendSeq = 0;
    port_->roundTripAvg = 0;
    port_->sessionFlags &= static_cast<BYTE>(~kSessKxHello);
    g_probeStarts = 0;
    auto saved = QtlUpper()->probeStart;
    QtlUpper()->probeStart = CountProbe;
    std::vector<BYTE> first = StepPattern(35);
    first[0] = c.kxHello ? 6 : 5;
    for (int record = 0; record < 9; ++record) {
      BYTE seq = port_->nextSendSeq;
      QtlDcb& block = *Send(record == 0 ? first : StepPattern(100));
      Ack(seq);
      ASSERT_EQ(block.retCode, kQtlRcOk);
      EXPECT_EQ(g_probeStarts, port_->nextSendSeq >= c.firstProbeSeq ? 1 : 0) << int{seq};
    }
    EXPECT_EQ(port_->probingDone, 1);
    QtlUpper()->probeStart = saved;
    peer_.TakeSent();
  }
}

// A session of the station with itself (net 2): every packet is delivered inside the send,
// so the acknowledgement arrives before the send returns.
TEST(QtlSendLocalTest, RecordsCrossALocalSession) {
  std::deque<QtlDcb> blocks;
  std::deque<std::vector<BYTE>> buffers;
  ScriptedPeer peer;
  const QtlName name = ScriptedPeer::DefaultName();
  QtlDcb& listen = blocks.emplace_back(MakeBlock(kQtlCmdListen));
  std::memcpy(listen.name, name.b, sizeof listen.name);
  peer.Submit(&listen);
  QtlDcb& call = blocks.emplace_back(MakeBlock(kQtlCmdCall));
  std::memcpy(call.name, name.b, sizeof call.name);
  std::memcpy(call.remoteName, name.b, sizeof call.remoteName);
  call.length = 2;
  peer.Submit(&call);
  for (int i = 0; i < 20 && call.retCode == kQtlRcPending; ++i) peer.Tick();
  ASSERT_EQ(call.retCode, kQtlRcOk);
  ASSERT_EQ(listen.retCode, kQtlRcOk);
  QtlPort* sender = call.port;
  ASSERT_EQ(sender->remote.net, 2);
  const WORD seg = sender->segmentSize;

  for (WORD length : {WORD{10}, static_cast<WORD>(3 * seg + 5)}) {
    SCOPED_TRACE(length);
    std::vector<BYTE>& in = buffers.emplace_back(length + 10);
    QtlDcb& receive = blocks.emplace_back(MakeBlock(kQtlCmdReceive));
    receive.port = listen.port;
    receive.data = in.data();
    receive.length = static_cast<WORD>(in.size());
    peer.Submit(&receive);
    std::vector<BYTE>& out = buffers.emplace_back(StepPattern(length, 3));
    QtlDcb& send = blocks.emplace_back(MakeBlock(kQtlCmdSend));
    send.port = sender;
    send.data = out.data();
    send.length = length;
    peer.Submit(&send);
    for (int i = 0; i < 20 && send.retCode == kQtlRcPending; ++i) peer.Tick();
    EXPECT_EQ(send.retCode, kQtlRcOk);
    ASSERT_EQ(receive.retCode, kQtlRcOk);
    ASSERT_EQ(receive.length, length);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
    EXPECT_EQ(sender->unacked, nullptr);
    EXPECT_EQ(sender->chain, nullptr);
  }
  EXPECT_EQ(sender->sendTimeouts, 0u);
}

// ---- the formulas on a bare port record ----

struct NormalTimeoutCase {
  WORD length, bt, pt, qt, age;
  DWORD speedBytes, speedTicks;
  WORD minTimeout, maxTimeout;
  WORD expected;
};

class QtlSendFormulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_.state = kPortSession;
    port_.number = 9;
    port_.timer = kQtlTimerOff;
    port_.jumpOffset = 65535;
    port_.segmentSize = 1446;
    port_.packetSize = 1472;
    record_ = MakeBlock(kQtlCmdSend);
    params_ = QtlParams();
    ASSERT_NE(params_, nullptr);
    savedMin_ = params_->minTimeout;
    savedMax_ = params_->maxTimeout;
  }
  void TearDown() override {
    params_->minTimeout = savedMin_;
    params_->maxTimeout = savedMax_;
  }

  ScriptedPeer peer_;  // the engine's settings record
  QtlPort port_{};
  QtlDcb record_{};
  QtlTransportParams* params_ = nullptr;
  WORD savedMin_ = 0, savedMax_ = 0;
};

TEST_F(QtlSendFormulaTest, NormalTimeoutTable) {
  const NormalTimeoutCase cases[] = {
      // Small record on a fast line: lowest bound, a quarter, plus one.
      {100, 2000, 0, 0, 0, 0, 0, 0, 0, 7},
      // Long record on a fast line: highest bound.
      {60000, 2000, 0, 0, 0, 0, 0, 0, 0, 46},
      {1000, 100, 3, 4, 0, 0, 0, 0, 0, 38},     // 20 + 6 + 4 = 30 -> 37 + 1
      {1000, 100, 3, 4, 10, 0, 0, 0, 0, 28},    // the age counts: 20 -> 22 -> 27 + 1
      {1000, 100, 3, 4, 100, 0, 0, 0, 0, 28},   // older than the estimate: 0 -> 22
      {20, 0, 0, 0, 0, 0, 0, 0, 0, 51},         // no rate: the length itself, slow bounds
      {100, 2000, 0, 0, 0, 1000, 100, 0, 0, 43},  // the speed window beats BT: slow bounds
      {100, 2000, 0, 0, 0, 0, 0, 60, 0, 61},    // MINTIMEOUT
      {60000, 2000, 0, 0, 0, 0, 0, 0, 20, 21},  // MAXTIMEOUT
  };
  for (const NormalTimeoutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << " bt " << c.bt << " age " << c.age);
    record_.length = c.length;
    record_.send.age = c.age;
    port_.bytesPerTick = c.bt;
    port_.peerProcTime = c.pt;
    port_.roundTrip = c.qt;
    port_.speedBytes = c.speedBytes;
    port_.speedTicks = c.speedTicks;
    params_->minTimeout = c.minTimeout;
    params_->maxTimeout = c.maxTimeout;
    EXPECT_EQ(QtlSendTimeoutValue(&port_, &record_), c.expected);
  }
}

struct HighSpeedTimeoutCase {
  WORD qtMs;
  DWORD speedBytes, speedTicks;
  BYTE retry;
  WORD expected;
};

TEST_F(QtlSendFormulaTest, HighSpeedTimeoutTable) {
  const HighSpeedTimeoutCase cases[] = {
      {1100, 0, 0, 0, 46},     // 40 -> 36 -> 45 + 1
      {110, 0, 0, 0, 6},       // 4 -> 5 + 1
      {110, 0, 0, 2, 10},      // + 2n
      {110, 0, 0, 4, 55},      // small: 54 + 1
      {110, 0, 0, 5, 55},
      {2200, 100, 1, 0, 91},   // 80 -> 72 -> 90 + 1 (55 <= rate < 1111)
      {2200, 100, 1, 4, 99},   // 98 stays
      {2200, 100, 1, 6, 100},  // + 9
      {110, 10, 1, 0, 43},     // rate below 55: 34 -> 42 + 1
  };
  port_.sessionFlags = kSessHighSpeed;
  record_.length = 500;
  for (const HighSpeedTimeoutCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "qt " << c.qtMs << " retry " << int{c.retry});
    port_.roundTrip = c.qtMs;
    port_.speedBytes = c.speedBytes;
    port_.speedTicks = c.speedTicks;
    port_.retry = c.retry;
    EXPECT_EQ(QtlSendTimeoutValueHs(&port_, &record_), c.expected);
  }
  // Once clean records have measured the line, two average round trips bound the estimate
  // the switch left: 2 * 300 ms -> 20 -> 25 + 1, where the estimate alone gives 45 + 1.
  port_.roundTrip = 1100;
  port_.roundTripAvg = 300;
  port_.speedBytes = 0;
  port_.speedTicks = 0;
  port_.retry = 0;
  EXPECT_EQ(QtlSendTimeoutValueHs(&port_, &record_), 26);
  port_.roundTripAvg = 0;
}

struct HighSpeedSwitchCase {
  const char* name;
  WORD avg, qt, pt, bt;
  DWORD speedBytes, speedTicks, records;
  WORD jump;
  bool switches;
};

TEST_F(QtlSendFormulaTest, HighSpeedSwitch) {
  const HighSpeedSwitchCase cases[] = {
      {"long round trip", 200, 20, 2, 50, 2000, 10, 10, 65535, true},
      {"round trip without queueing", 200, 3, 2, 50, 2000, 10, 10, 65535, false},
      {"fast window", 10, 2, 2, 50, 16384 * 10, 10, 10, 65535, true},
      {"fast BT", 10, 2, 2, 20000, 2000, 10, 10, 65535, true},
      {"too few records", 200, 20, 2, 50, 2000, 10, 9, 65535, false},
      {"jumping", 200, 20, 2, 50, 2000, 10, 10, 0, false},
      {"no speed ticks", 200, 20, 2, 50, 2000, 0, 10, 65535, false},
  };
  for (const HighSpeedSwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    port_.sessionFlags = 0;
    port_.probingDone = 1;
    port_.probe = nullptr;
    port_.roundTripAvg = c.avg;
    port_.roundTrip = c.qt;
    port_.peerProcTime = c.pt;
    port_.bytesPerTick = c.bt;
    port_.speedBytes = c.speedBytes;
    port_.speedTicks = c.speedTicks;
    port_.recordsSent = c.records;
    port_.jumpOffset = c.jump;
    QtlCheckHighSpeed(&port_);
    EXPECT_EQ((port_.sessionFlags & kSessHighSpeed) != 0, c.switches);
    if (c.switches) {
      EXPECT_EQ(port_.roundTrip, std::max<WORD>(static_cast<WORD>(c.qt * 55), 1000));
      EXPECT_EQ(port_.bytesPerTick, 0);
    }
  }
  // Probing must have started and finished first.
  port_.sessionFlags = 0;
  port_.roundTrip = 20;
  port_.jumpOffset = 65535;
  port_.probingDone = 0;
  QtlCheckHighSpeed(&port_);
  EXPECT_EQ(port_.sessionFlags & kSessHighSpeed, 0);
}

TEST_F(QtlSendFormulaTest, MeasureUpdatesTheEstimators) {
  const DWORD now = Q3HlpGetTickTime();
  record_.length = 2000;
  record_.send.sendTime = static_cast<WORD>(now - 100);
  record_.send.age = 10;
  record_.send.bytesMeanwhile = 0;
  port_.sessionFlags = kSessExtended;
  port_.bytesPerTick = 50;
  port_.peerProcTime = 2;
  port_.roundTrip = 8;
  port_.lastSpeedTick = static_cast<WORD>(now / 55 - 4);
  QtlMeasure(&port_, &record_, 1);
  EXPECT_EQ(port_.peerProcTime, 1);      // falls by (2 - 1) / 16 + 1
  EXPECT_EQ(port_.roundTripAvg, 100);    // the first sample
  EXPECT_EQ(port_.roundTrip, 9);         // 8 + (10 - 8) / 2
  const DWORD bytes = 2000 + 2 * 26;     // two packets of 1472
  EXPECT_EQ(port_.speedBytes, bytes);
  EXPECT_EQ(port_.speedTicks, 4u);
  EXPECT_EQ(port_.allBytes, bytes);
  EXPECT_EQ(port_.bytesPerTick, 50 + (bytes - 50) / 32);  // a rate of bytes per 1 tick

  // A faster round trip pulls the average half way; a resent record never raises it.
  record_.send.sendTime = static_cast<WORD>(now - 40);
  QtlMeasure(&port_, &record_, 1);
  EXPECT_EQ(port_.roundTripAvg, 70);
  record_.send.sendTime = static_cast<WORD>(now - 300);
  record_.send.flags = kSendFlagTimeoutResent;
  QtlMeasure(&port_, &record_, 1);
  EXPECT_EQ(port_.roundTripAvg, 70);
}

TEST_F(QtlSendFormulaTest, AgeingCountsOnTheRecordsOut) {
  QtlDcb older = MakeBlock(kQtlCmdSend);
  QtlDcb newer = MakeBlock(kQtlCmdSend);
  QtlDcb head = MakeBlock(kQtlCmdSend);
  port_.chain = &head;
  QtlAgeRecords(&port_);
  EXPECT_EQ(head.send.age, 1);  // nothing out: the record being sent ages
  newer.link = &older;
  port_.unacked = &newer;
  QtlAgeRecords(&port_);
  EXPECT_EQ(newer.send.age, 1);
  EXPECT_EQ(older.send.age, 1);
  EXPECT_EQ(head.send.age, 1);
  port_.sessionFlags = kSessHighSpeed;
  QtlAgeRecords(&port_);
  EXPECT_EQ(newer.send.age, 1);
  port_.chain = nullptr;
  port_.unacked = nullptr;
}

}  // namespace
