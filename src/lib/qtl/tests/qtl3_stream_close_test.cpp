// How streams end: a HANGUP with data still queued, a CANCEL aimed at a stream's blocks,
// the session going down under live streams, and stacked streams closing. Whatever the
// path, every block a caller handed in must come back exactly once, with a code that says
// what happened to it.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_stream.h"
#include "qtl3_test_session.h"
#include "qtl3_test_support.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::Pattern;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qtl3_test::kFarPort;
using qtl_test::HookGuard;

// Every completion of every block, in order.
std::map<const QtlDcb*, std::vector<BYTE>> g_codes;
std::vector<const QtlDcb*> g_order;
void RecordCompletion(QtlDcb* block) {
  g_codes[block].push_back(block->retCode);
  g_order.push_back(block);
}

// Every block it hands in is recorded as it completes and must be held at first.
struct CloseSession : HookGuard, qtl3_test::Qtl3TestSession {
  CloseSession() {
    g_codes.clear();
    g_order.clear();
    post = RecordCompletion;
    expectPending = true;
  }

  // A plain stream stacked on `ref`; the request itself is no block the test follows.
  QtlPort* Alloc(BYTE direction, QtlPort* ref) { return AllocPlain(direction, ref); }

  // Until no stream is left (generous bound).
  void RunUntilNoStreams(bool acknowledge = true) {
    for (int i = 0; i < 400 && Qtl3CountStreams() != 0; ++i) Run(1, acknowledge);
  }
};

// The block came back once, with this code.
void ExpectOnce(const QtlDcb& block, BYTE code, const char* what) {
  SCOPED_TRACE(what);
  const auto it = g_codes.find(&block);
  ASSERT_NE(it, g_codes.end()) << "never completed";
  ASSERT_EQ(it->second.size(), 1u) << "completed more than once";
  EXPECT_EQ(it->second[0], code);
}

std::size_t OrderOf(const QtlDcb& block) {
  return static_cast<std::size_t>(std::find(g_order.begin(), g_order.end(), &block) - g_order.begin());
}

// ---- HANGUP with data still queued ----

TEST(Qtl3StreamCloseTest, SendHangupDeliversEveryQueuedByteBeforeTheStreamEnds) {
  struct Case {
    const char* name;
    BYTE command;  // of the data blocks
  };
  const Case cases[] = {{"SEND", kQtlCmdSend}, {"STREAM SEND", kQtlCmdStreamSend}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSession t;
    ASSERT_NE(t.port, nullptr);
    QtlPort* tx = t.Alloc(kQtl3DirSend, t.port);
    // More than the ring holds, and the far station is slow: blocks stay queued.
    std::vector<const QtlDcb*> sends;
    std::vector<BYTE> all;
    for (BYTE i = 0; i < 3; ++i) {
      const std::vector<BYTE> data = Pattern(6000 + i * 333, static_cast<BYTE>(20 + i));
      all.insert(all.end(), data.begin(), data.end());
      sends.push_back(&t.Send(tx, data, c.command));
    }
    t.Run(2, false);
    QtlDcb& hangup = t.Hangup(tx);
    ASSERT_EQ(g_codes.count(&hangup), 0u);
    t.RunUntilNoStreams();

    for (const QtlDcb* send : sends) ExpectOnce(*send, kQtlRcOk, "data block");
    ExpectOnce(hangup, kQtlRcHungUp, "hangup");
    for (const QtlDcb* send : sends) EXPECT_LT(OrderOf(*send), OrderOf(hangup));
    EXPECT_EQ(t.Wire(), all);
    EXPECT_EQ(Qtl3CountStreams(), 0);
    EXPECT_NE(t.port->state, kPortSession);
  }
}

TEST(Qtl3StreamCloseTest, ReceiveHangupEndsEveryQueuedReceiveOnceAndAtOnce) {
  CloseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* rx = t.Alloc(kQtl3DirReceive, t.port);
  QtlDcb& first = t.Receive(rx, 500);  // not full yet: it waits for more
  QtlDcb& second = t.Receive(rx, 500);
  t.Feed(Pattern(100, 3));
  t.Run(1);
  ASSERT_TRUE(g_codes.empty());

  QtlDcb& hangup = t.Hangup(rx);
  t.RunUntilNoStreams();
  ExpectOnce(first, kQtlRcHungUp, "first receive");
  ExpectOnce(second, kQtlRcHungUp, "second receive");
  ExpectOnce(hangup, kQtlRcHungUp, "hangup");
  EXPECT_EQ(Qtl3CountStreams(), 0);
  // A block handed in after the end is refused, not lost.
  QtlDcb& late = t.Block(kQtlCmdReceive, rx);
  late.data = t.buffers.back().data();
  late.length = 10;
  QTL3c(&late);
  ExpectOnce(late, kQtlRcNoSession, "late receive");
}

// ---- CANCEL ----

TEST(Qtl3StreamCloseTest, CancelReachesOnlyBlocksAtTheSession) {
  CloseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* rx = t.Alloc(kQtl3DirReceive, t.port);
  Qtl3Stream* s = Qtl3StreamOfRef(rx);
  QtlDcb& first = t.Receive(rx, 50);
  QtlDcb& second = t.Receive(rx, 50);

  // The stream layer has no CANCEL of its own.
  QtlDcb& onStream = t.Block(kQtlCmdCancel, rx);
  onStream.data = &first;
  QTL3c(&onStream);
  ExpectOnce(onStream, kQtlRcBadCommand, "cancel on the stream");

  // The session does not know the stream's own queue: the block stays the stream's.
  QtlDcb& ofUserBlock = t.Block(kQtlCmdCancel, nullptr);
  ofUserBlock.data = &first;
  QTL3c(&ofUserBlock);
  ExpectOnce(ofUserBlock, kQtlRcCancelNotFound, "cancel of a queued receive");
  EXPECT_EQ(g_codes.count(&first), 0u);
  EXPECT_EQ(first.link, &second);

  // A slot at the session is found; what the stream was reading for learns it.
  Qtl3Slot* atSession = nullptr;
  for (Qtl3Slot& slot : s->slots)
    if (slot.inUse && !atSession) atSession = &slot;
  ASSERT_NE(atSession, nullptr);
  QtlDcb& ofSlot = t.Block(kQtlCmdCancel, nullptr);
  ofSlot.data = &atSession->block;
  QTL3c(&ofSlot);
  ExpectOnce(ofSlot, kQtlRcOk, "cancel of a slot");
  ExpectOnce(first, kQtlRcCancelled, "first receive");
  EXPECT_EQ(g_codes.count(&second), 0u);

  QtlDcb& hangup = t.Hangup(rx);
  t.RunUntilNoStreams();
  ExpectOnce(second, kQtlRcCancelled, "second receive");
  ExpectOnce(hangup, kQtlRcHungUp, "hangup");
  EXPECT_EQ(Qtl3CountStreams(), 0);
}

TEST(Qtl3StreamCloseTest, CancelOfAQueuedSendLeavesItToBeSent) {
  CloseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* tx = t.Alloc(kQtl3DirSend, t.port);
  const std::vector<BYTE> a = Pattern(9000, 1), b = Pattern(700, 2);
  QtlDcb& first = t.Send(tx, a);
  QtlDcb& second = t.Send(tx, b);
  QtlDcb& cancel = t.Block(kQtlCmdCancel, nullptr);
  cancel.data = &second;
  QTL3c(&cancel);
  ExpectOnce(cancel, kQtlRcCancelNotFound, "cancel");
  QtlDcb& hangup = t.Hangup(tx);
  t.RunUntilNoStreams();
  ExpectOnce(first, kQtlRcOk, "first send");
  ExpectOnce(second, kQtlRcOk, "second send");
  ExpectOnce(hangup, kQtlRcHungUp, "hangup");
  std::vector<BYTE> all = a;
  all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(t.Wire(), all);
}

// ---- the session goes down under live streams ----

TEST(Qtl3StreamCloseTest, SessionLostUnderLiveStreamsEndsEveryBlockOnce) {
  CloseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* tx = t.Alloc(kQtl3DirSend, t.port);
  QtlPort* rx = t.Alloc(kQtl3DirReceive, t.port);
  QtlPort* top = t.Alloc(kQtl3DirSend, tx);
  std::vector<const QtlDcb*> blocks;
  for (BYTE i = 0; i < 3; ++i) blocks.push_back(&t.Send(tx, Pattern(7000, i)));
  blocks.push_back(&t.Send(top, Pattern(3000, 9), kQtlCmdStreamSend));
  QtlDcb& lastSend = t.Send(top, Pattern(100, 10));
  blocks.push_back(&lastSend);
  // Nothing may report these done: a run's last SEND waits for the peer's acknowledgement
  // of its flush (the stream's earlier sends end once their bytes are in the slots).
  const std::vector<const QtlDcb*> unconfirmed = {&lastSend, &t.Receive(rx, 100),
                                                  &t.Receive(rx, 100)};
  blocks.insert(blocks.end(), unconfirmed.end() - 2, unconfirmed.end());
  t.Run(1, false);

  t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
  t.RunUntilNoStreams(false);
  EXPECT_EQ(Qtl3CountStreams(), 0);
  for (const QtlDcb* block : blocks) {
    const auto it = g_codes.find(block);
    ASSERT_NE(it, g_codes.end()) << "a block never came back";
    ASSERT_EQ(it->second.size(), 1u);
  }
  for (std::size_t i = 0; i < unconfirmed.size(); ++i) EXPECT_NE(g_codes[unconfirmed[i]][0], kQtlRcOk) << i;
  // A HANGUP given afterwards is answered, not kept.
  QtlDcb& late = t.Block(kQtlCmdHangup, tx);
  QTL3c(&late);
  EXPECT_EQ(g_codes.count(&late), 1u);
}

// ---- stacked streams ----

TEST(Qtl3StreamCloseTest, StackedStreamsCloseFromEitherEnd) {
  struct Case {
    const char* name;
    bool topFirst;  // hang up the upper stream, else the one below it
  };
  const Case cases[] = {{"top", true}, {"bottom", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSession t;
    ASSERT_NE(t.port, nullptr);
    QtlPort* lower = t.Alloc(kQtl3DirSend, t.port);
    QtlPort* upper = t.Alloc(kQtl3DirSend, lower);
    const std::vector<BYTE> data = Pattern(8000, 4);
    QtlDcb& send = t.Send(upper, data);
    QtlDcb& hangup = t.Hangup(c.topFirst ? upper : lower);
    t.RunUntilNoStreams();
    EXPECT_EQ(Qtl3CountStreams(), 0);
    ExpectOnce(hangup, kQtlRcHungUp, "hangup");
    if (c.topFirst) {
      // The upper stream's bytes and its close go down through the lower one.
      ExpectOnce(send, kQtlRcOk, "send");
      EXPECT_EQ(t.Wire(), data);
    } else {
      ASSERT_EQ(g_codes.count(&send), 1u);
      ASSERT_EQ(g_codes[&send].size(), 1u);
    }
    EXPECT_NE(t.port->state, kPortSession);
  }
}

// ---- the far side hangs up with bytes not yet read ----

// Every record had been acknowledged, so the far writer was told its bytes were delivered:
// the reader must still get them, and the hang-up code only once none is left.
TEST(Qtl3StreamCloseTest, BytesThatArrivedBeforeTheFarHangupAreStillRead) {
  struct Read {
    WORD length;
    bool partial;  // completes with what has arrived
  };
  struct Expect {
    BYTE code;
    WORD length;  // bytes it came back with (code 0)
  };
  struct Case {
    const char* name;
    std::vector<WORD> records;   // fed before the hang-up
    std::vector<Read> before;    // RECEIVEs posted before the records arrive
    std::vector<Read> after;     // RECEIVEs posted after the hang-up
    std::vector<Expect> expect;  // before, then after, in order
  };
  const Case cases[] = {
      {"nothing posted: read later, the last block partly filled",
       {300, 200}, {}, {{400, false}, {400, false}, {10, false}},
       {{0, 400}, {0, 100}, {kQtlRcHungUp, 0}}},
      {"several records, small blocks", {1000, 1000, 1000}, {},
       {{700, false}, {700, true}, {700, false}, {700, false}, {700, false}, {700, false}},
       {{0, 700}, {0, 700}, {0, 700}, {0, 700}, {0, 200}, {kQtlRcHungUp, 0}}},
      {"a block partly filled when the hang-up comes", {300}, {{500, false}}, {{50, false}},
       {{0, 300}, {kQtlRcHungUp, 0}}},
      {"nothing arrived", {}, {{100, false}}, {}, {{kQtlRcHungUp, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseSession t;
    ASSERT_NE(t.port, nullptr);
    QtlPort* rx = t.Alloc(kQtl3DirReceive, t.port);
    std::vector<QtlDcb*> reads;
    for (const Read& r : c.before) {
      reads.push_back(&t.Receive(rx, r.length));
      Qtl3SetBlockPartial(reads.back(), r.partial);
    }
    std::vector<BYTE> sent;
    BYTE seed = 1;
    for (WORD n : c.records) {
      const std::vector<BYTE> bytes = Pattern(n, seed++);
      sent.insert(sent.end(), bytes.begin(), bytes.end());
      t.Feed(bytes);
    }
    t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
    t.Run(3);
    // Once bytes had arrived, the stream waits for a reader to find none left; a block that
    // found nothing already ended it.
    EXPECT_EQ(Qtl3CountStreams(), c.records.empty() ? 0 : 1);
    for (const Read& r : c.after) {
      QtlDcb& block = t.Block(kQtlCmdReceive, rx);
      t.buffers.emplace_back(r.length);
      block.data = t.buffers.back().data();
      block.length = r.length;
      Qtl3SetBlockPartial(&block, r.partial);
      QTL3c(&block);
      reads.push_back(&block);
      t.Run(1);
    }
    t.RunUntilNoStreams();
    EXPECT_EQ(Qtl3CountStreams(), 0);
    ASSERT_EQ(reads.size(), c.expect.size());
    std::vector<BYTE> got;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectOnce(*reads[i], c.expect[i].code, "receive");
      if (c.expect[i].code != kQtlRcOk) continue;
      EXPECT_EQ(reads[i]->length, c.expect[i].length);
      const BYTE* data = static_cast<const BYTE*>(reads[i]->data);
      got.insert(got.end(), data, data + reads[i]->length);
    }
    EXPECT_EQ(got, sent);
  }
}

TEST(Qtl3StreamCloseTest, ALocalHangupEndsAStreamStillHoldingBytesAfterTheFarHangup) {
  CloseSession t;
  ASSERT_NE(t.port, nullptr);
  QtlPort* rx = t.Alloc(kQtl3DirReceive, t.port);
  t.Feed(Pattern(800, 5));
  t.peer.Inject(t.peer.HangUp(kFarPort, t.enginePort));
  t.Run(3);
  ASSERT_EQ(Qtl3CountStreams(), 1);
  QtlDcb& hangup = t.Hangup(rx);
  t.RunUntilNoStreams();
  ExpectOnce(hangup, kQtlRcHungUp, "hangup");
  EXPECT_EQ(Qtl3CountStreams(), 0);
}

}  // namespace
