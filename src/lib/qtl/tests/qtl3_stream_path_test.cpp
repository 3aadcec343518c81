// Byte streams over a session with the scripted peer as the far station's record layer:
// records leave cut at the stream's record size and arrive as one byte sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl3_stream_path.h"
#include "qtl3_test_support.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::Pattern;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qtl_test::HookGuard;
using qtl_test::kPeerPort;

// The streams layer on a session that the engine called.
struct StreamSession : FarRecordLayer {
  // Declared before peer, so it is built first and destroyed last: the engine that peer runs
  // closes while the guard still stands.
  HookGuard hooks;
  ScriptedPeer peer;
  QtlPort* port = nullptr;
  BYTE enginePort = 0;

  // The order matters: the stream types are installed, then the layer is opened over the engine
  // peer already runs, and only then is the session connected that streams will sit on. If Connect
  // yields no port, enginePort stays 0, which is why each test asserts port before it goes on.
  explicit StreamSession(const PeerOptions& options = {}) : peer(options) {
    QtlStreamsInstall();
    EXPECT_EQ(OpenStreamLayerForTest(), 0);
    port = peer.Connect(true, kPeerPort);
    enginePort = port ? static_cast<BYTE>(port->number) : 0;
  }

  // The far station's record layer: takes every data packet, acknowledges each record
  // once its last packet is in. Returns how many records were acknowledged.
  int Serve(bool acknowledge = true) { return TakeRecords(peer, kPeerPort, enginePort, acknowledge); }

  // Ticks with the far station serving until the block is done (generous bound).
  void RunUntilDone(const QtlDcb& block) {
    // Serving comes before the tick, so records sent in the round before are acknowledged before
    // time moves on. The bound turns a block that never completes into a failed expectation in the
    // caller instead of an endless loop.
    for (int i = 0; i < 400 && block.retCode == kQtlRcPending; ++i) {
      Serve();
      peer.Tick();
      Qtl3TickleService();
    }
  }

  // Joins the records in the order in which their sequence numbers first appeared on the wire, not
  // sorted by number. A packet sent again overwrites its own place in its record, so it adds no
  // bytes here.
  std::vector<BYTE> Received() const {
    std::vector<BYTE> all;
    for (BYTE seq : recordOrder) {
      const std::vector<BYTE>& r = records.at(seq);
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }

  // `ref` may be the session port or the reference of another stream, which stacks the new one on
  // it. On success the block's port field has been changed from `ref` to the new stream's
  // reference; the callers read it from the returned copy.
  QtlDcb Alloc(BYTE direction, QtlPort* ref) {
    QtlDcb alloc = MakeBlock(kQtlCmdStreamAlloc);
    alloc.port = ref;
    Qtl3SetAllocRequest(&alloc, kQtl3TypeBasic, direction, 0);
    EXPECT_EQ(QTL3c(&alloc), 0);
    peer.Service();
    return alloc;
  }
};

// 12000 bytes at a record size of 5120 make two full records and one of 12000 - 10240 = 1760. The
// test first holds back every acknowledgement to show that having sent the data does not complete
// the SEND, then releases them.
TEST(Qtl3StreamPathTest, SendCutsRecordsAtTheRecordSizeAndCompletesOnceAllAreAcknowledged) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend, t.port);
  Qtl3Stream* s = Qtl3StreamOfRef(alloc.port);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->curRecord, kQtl3SmallRecord);  // a fresh session has measured nothing

  const std::vector<BYTE> data = Pattern(12000, 5);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = alloc.port;
  send.data = const_cast<BYTE*>(data.data());
  send.length = static_cast<WORD>(data.size());
  EXPECT_EQ(QTL3c(&send), kQtlRcPending);
  t.peer.Service();
  // Only the far station's acknowledgements complete a SEND: its last record must be out.
  t.Serve(false);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  t.acked.clear();
  // Acknowledges by hand what Serve(false) only collected. Marking each sequence number in acked
  // keeps TakeRecords from acknowledging the same record a second time if its packets come again;
  // a record that leaves only later gets its acknowledgement from RunUntilDone.
  for (auto& [seq, r] : t.records) t.peer.Inject(t.peer.Ack(kPeerPort, t.enginePort, seq)), t.acked[seq] = true;
  t.RunUntilDone(send);

  EXPECT_EQ(send.retCode, kQtlRcOk);
  ASSERT_EQ(t.recordOrder.size(), 3u);
  EXPECT_EQ(t.records[t.recordOrder[0]].size(), 5120u);
  EXPECT_EQ(t.records[t.recordOrder[1]].size(), 5120u);
  EXPECT_EQ(t.records[t.recordOrder[2]].size(), 12000u - 2 * 5120u);
  EXPECT_EQ(t.Received(), data);
}

// The two send commands differ in when they complete and in what they push out. The 300 bytes of
// the stream send are less than a record, so they stay behind; the plain SEND of 200 then flushes
// the ring.
TEST(Qtl3StreamPathTest, StreamSendLeavesAPartialRecordInTheRingUntilTheNextSend) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend, t.port);

  const std::vector<BYTE> first = Pattern(300, 1);
  const std::vector<BYTE> second = Pattern(200, 9);
  QtlDcb a = MakeBlock(kQtlCmdStreamSend);
  a.port = alloc.port;
  a.data = const_cast<BYTE*>(first.data());
  a.length = 300;
  QTL3c(&a);
  t.peer.Service();
  // Complete without any acknowledgement, unlike a plain SEND, which waits for the far station.
  EXPECT_EQ(a.retCode, kQtlRcOk);  // its bytes are in the ring
  t.Serve();
  EXPECT_TRUE(t.records.empty());

  QtlDcb b = MakeBlock(kQtlCmdSend);
  b.port = alloc.port;
  b.data = const_cast<BYTE*>(second.data());
  b.length = 200;
  QTL3c(&b);
  t.RunUntilDone(b);
  EXPECT_EQ(b.retCode, kQtlRcOk);
  // One record of 300 + 200 = 500 bytes: the SEND fills up the waiting partial record and does not
  // start its own.
  ASSERT_EQ(t.recordOrder.size(), 1u);
  std::vector<BYTE> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(t.Received(), both);
}

// The growth depends on the measured speed of the session and not on the amount sent: 1000 bytes
// would fit into one small record, yet the stream switches to the largest size.
TEST(Qtl3StreamPathTest, RecordSizeGrowsToTheMaximumOnceTheSessionMeasuresFast) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend, t.port);
  Qtl3Stream* s = Qtl3StreamOfRef(alloc.port);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxRecord, kQtl3HugeRecord);
  EXPECT_EQ(s->slotCount, 64);

  const std::vector<BYTE> data = Pattern(1000, 2);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = alloc.port;
  send.data = const_cast<BYTE*>(data.data());
  send.length = 1000;
  // The session has already moved far more than the slow-line threshold per tick.
  t.port->speedTicks = 40;
  // Gives an average of bytesTickSlow + 1000 bytes per tick over 40 ticks. The figures must be in
  // place before the SEND is submitted, since the stream judges the line while it handles that
  // block.
  t.port->speedBytes = 40 * (QtlCore()->bytesTickSlow + 1000);
  QTL3c(&send);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);
  EXPECT_EQ(s->curRecord, kQtl3HugeRecord);
  // The records in flight follow the send-buffer allowance: at least two, at most the ring.
  EXPECT_GE(s->maxInFlight, 2);
  EXPECT_LE(s->maxInFlight, s->slotCount);
}

// Record borders must not show to the reader. Of 300 + 200 bytes the first RECEIVE takes 400, that
// is all of r0 and 100 of r1, and the second gets the 100 that are left.
TEST(Qtl3StreamPathTest, ReceiveJoinsRecordsIntoOneByteSequence) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirReceive, t.port);
  ASSERT_NE(Qtl3StreamOfRef(alloc.port), nullptr);

  const std::vector<BYTE> r0 = Pattern(300, 3);
  const std::vector<BYTE> r1 = Pattern(200, 4);
  // Both records arrive before a RECEIVE is posted, so the stream has to hold them; the blocks
  // below are then answered within the call itself.
  t.peer.Inject(t.peer.Data(kPeerPort, t.enginePort, 0, 0, r0.data(), 300, true));
  t.peer.Inject(t.peer.Data(kPeerPort, t.enginePort, 1, 0, r1.data(), 200, true));

  std::vector<BYTE> whole(400), rest(400);
  QtlDcb full = MakeBlock(kQtlCmdReceive);
  full.port = alloc.port;
  full.data = whole.data();
  full.length = 400;
  QTL3c(&full);
  EXPECT_EQ(full.retCode, kQtlRcOk);
  EXPECT_EQ(full.length, 400);

  QtlDcb partial = MakeBlock(kQtlCmdReceive);
  partial.port = alloc.port;
  partial.data = rest.data();
  partial.length = 400;
  // Only 100 bytes are left for a block of 400. With the flag the block completes with what is
  // there and its length is cut to 100; without it the block would wait for more.
  Qtl3SetBlockPartial(&partial, true);
  QTL3c(&partial);
  EXPECT_EQ(partial.retCode, kQtlRcOk);
  EXPECT_EQ(partial.length, 100);

  std::vector<BYTE> expected = r0;
  expected.insert(expected.end(), r1.begin(), r1.end());
  whole.resize(400);
  whole.insert(whole.end(), rest.begin(), rest.begin() + 100);
  EXPECT_EQ(whole, expected);
}

// The counterpart to the partial flag: a block of 500 stays pending at 300 bytes and completes
// when the second record brings the total to 600. Its length stays 500, so the 100 bytes beyond it
// are not counted into it.
TEST(Qtl3StreamPathTest, ReceiveWithoutThePartialFlagWaitsUntilFull) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirReceive, t.port);
  std::vector<BYTE> buffer(500);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = alloc.port;
  receive.data = buffer.data();
  receive.length = 500;
  EXPECT_EQ(QTL3c(&receive), kQtlRcPending);
  const std::vector<BYTE> r0 = Pattern(300, 7);
  t.peer.Inject(t.peer.Data(kPeerPort, t.enginePort, 0, 0, r0.data(), 300, true));
  EXPECT_EQ(receive.retCode, kQtlRcPending);
  t.peer.Inject(t.peer.Data(kPeerPort, t.enginePort, 1, 0, r0.data(), 300, true));
  // No tick lies between the injected record and this check: the arrival itself completes the
  // waiting block.
  EXPECT_EQ(receive.retCode, kQtlRcOk);
  EXPECT_EQ(receive.length, 500);
}

// The upper stream hands its data to the lower one, and only the lower one sends on the session.
// Plain streams add no framing of their own, so the wire carries exactly the 7000 bytes given to
// the upper stream.
TEST(Qtl3StreamPathTest, StackedSendStreamReachesTheWireThroughTheStreamBelow) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb lower = t.Alloc(kQtl3DirSend, t.port);
  QtlDcb upper = t.Alloc(kQtl3DirSend, lower.port);
  Qtl3Stream* top = Qtl3StreamOfRef(upper.port);
  ASSERT_NE(top, nullptr);
  // link names the session port even for a stream whose request named another stream.
  EXPECT_EQ(top->link, t.port);
  EXPECT_EQ(top->slotCount, 3);

  const std::vector<BYTE> data = Pattern(7000, 8);
  QtlDcb send = MakeBlock(kQtlCmdSend);
  send.port = upper.port;
  send.data = const_cast<BYTE*>(data.data());
  send.length = 7000;
  QTL3c(&send);
  t.RunUntilDone(send);
  EXPECT_EQ(send.retCode, kQtlRcOk);
  EXPECT_EQ(t.Received(), data);
}

// The far station ends the session while a RECEIVE waits. Nobody submits a hang-up for either
// stream, yet both must leave the table and the waiting block must come back with the hang-up
// code.
TEST(Qtl3StreamPathTest, ReceiveStreamOnADroppedSessionHangsUpAndEndsItsBlocks) {
  StreamSession t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb rx = t.Alloc(kQtl3DirReceive, t.port);
  // A send stream on the same session goes down with it too.
  [[maybe_unused]] QtlDcb tx = t.Alloc(kQtl3DirSend, t.port);
  std::vector<BYTE> buffer(100);
  QtlDcb receive = MakeBlock(kQtlCmdReceive);
  receive.port = rx.port;
  receive.data = buffer.data();
  receive.length = 100;
  QTL3c(&receive);
  ASSERT_EQ(receive.retCode, kQtlRcPending);

  t.peer.Inject(t.peer.HangUp(kPeerPort, t.enginePort));
  // The streams end over several ticks, so the loop waits for the table to empty and not just for
  // the block.
  for (int i = 0; i < 60 && Qtl3CountStreams() != 0; ++i) {
    t.peer.Tick();
    Qtl3TickleService();
  }
  EXPECT_EQ(receive.retCode, kQtlRcHungUp);
  EXPECT_EQ(Qtl3CountStreams(), 0);
}

}  // namespace
