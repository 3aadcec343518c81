// The stream table and the command entry: opening twice, port numbers, the checks every
// block passes, and blocks that must not be touched when they are submitted twice.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/base/q3hlp_sem.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl3_stream.h"
#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::MakeBlock;
using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using qtl_test::HookGuard;

// An open stream layer with room for just 8 streams and one session port. The small table is part
// of the fixture's contract: the tests of the second open and of the full table count on that 8.
// Member order matters as well, since the engine run by peer must be up before its parameters are
// read and must close before hooks goes.
struct Layer {
  HookGuard hooks;
  ScriptedPeer peer;
  QtlPort* port = nullptr;
  explicit Layer(const PeerOptions& options = {}) : peer(options) {
    QtlStreamsInstall();
    Qtl3OpenRecord open;
    // The layer shares the engine's own port table, which exists by now because peer was
    // constructed before this body runs.
    open.ports = QtlParams()->ports;
    open.portCount = QtlParams()->portCount;
    open.maxStreamHandles = 8;
    EXPECT_EQ(QTL3Open(&open), 0);
    port = peer.Connect(true, 7);
  }
  QtlDcb Alloc(BYTE direction) {
    QtlDcb alloc = MakeBlock(kQtlCmdStreamAlloc);
    alloc.port = port;
    Qtl3SetAllocRequest(&alloc, kQtl3TypeBasic, direction, 0);
    EXPECT_EQ(QTL3c(&alloc), 0);
    return alloc;
  }
};

// A refused open must change nothing: the context stays the same object and the limit stays 8,
// although the second record asks for 3.
TEST(Qtl3StreamTest, SecondOpenIsRefusedAndKeepsTheFirstContext) {
  Layer t;
  Qtl3Context* first = Qtl3Ctx();
  Qtl3OpenRecord again;
  again.maxStreamHandles = 3;
  EXPECT_EQ(QTL3Open(&again), 400);
  EXPECT_EQ(Qtl3Ctx(), first);
  EXPECT_EQ(Qtl3MaxStreams(), 8);
}

// Port numbers are handed out upwards from lastPort. Starting at 65534, the first stream gets
// 65535 and the second wraps to kQtl3FirstPort instead of 0.
TEST(Qtl3StreamTest, PortsContinueAndWrapPastTheTopToTheFirstStreamPort) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  Qtl3Ctx()->lastPort = 65534;
  QtlDcb a = t.Alloc(kQtl3DirSend);
  QtlDcb b = t.Alloc(kQtl3DirSend);
  EXPECT_EQ(Qtl3StreamOfRef(a.port)->port, 65535);
  EXPECT_EQ(Qtl3StreamOfRef(b.port)->port, kQtl3FirstPort);
  // A port still in use is skipped on the next turn round.
  Qtl3Ctx()->lastPort = 65535;
  // Starting again from 65535, the search wraps to kQtl3FirstPort, finds it held by b and moves on
  // by one.
  QtlDcb c = t.Alloc(kQtl3DirSend);
  EXPECT_EQ(Qtl3StreamOfRef(c.port)->port, kQtl3FirstPort + 1);
}

// Eight streams fill the table. The ninth request is built by hand because the fixture's Alloc
// expects success.
TEST(Qtl3StreamTest, FullTableRefusesAllocation) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  std::vector<QtlDcb> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(t.Alloc(kQtl3DirSend));
  QtlDcb more = MakeBlock(kQtlCmdStreamAlloc);
  more.port = t.port;
  Qtl3SetAllocRequest(&more, kQtl3TypeBasic, kQtl3DirSend, 0);
  EXPECT_EQ(QTL3c(&more), kQtl3RcNoEntry);
}

// One row of the refusal table: a stream of `direction` is opened, then `command` is submitted on
// it. withData chooses between a 16-byte buffer and a null pointer, so length must not exceed 16.
struct Refusal {
  const char* name;
  BYTE direction;
  BYTE command;
  bool withData;
  WORD length;
  BYTE expected;
};

class Qtl3StreamRefusalTest : public ::testing::TestWithParam<Refusal> {};

// A refused block is answered within the call, and the code must be both the return value and in
// retCode, so a caller may look at either.
TEST_P(Qtl3StreamRefusalTest, CompletesAtOnceWithItsCode) {
  const Refusal& r = GetParam();
  Layer t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(r.direction);
  BYTE buffer[16] = {};
  QtlDcb block = MakeBlock(r.command);
  block.port = alloc.port;
  block.data = r.withData ? buffer : nullptr;
  block.length = r.length;
  EXPECT_EQ(QTL3c(&block), r.expected);
  EXPECT_EQ(block.retCode, r.expected);
}

// The two RECEIVE rows on a receive stream tell apart a length of 0 with a buffer (kQtlRcNoData)
// and a length of 8 without one (kQtl3RcNoData). The direction rows use valid buffers where data
// is needed, so that only the direction can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Qtl3Stream, Qtl3StreamRefusalTest,
    ::testing::Values(Refusal{"ReceiveOfNothing", kQtl3DirReceive, kQtlCmdReceive, true, 0, kQtlRcNoData},
                      Refusal{"ReceiveWithoutBuffer", kQtl3DirReceive, kQtlCmdReceive, false, 8, kQtl3RcNoData},
                      Refusal{"SendOnReceiveStream", kQtl3DirReceive, kQtlCmdSend, true, 8, kQtl3RcDirection},
                      Refusal{"ReceiveOnSendStream", kQtl3DirSend, kQtlCmdReceive, true, 8, kQtl3RcDirection},
                      Refusal{"ConfigOnReceiveStream", kQtl3DirReceive, kQtlCmdStreamConfig, true, 0,
                              kQtl3RcDirection},
                      Refusal{"SendWithoutData", kQtl3DirSend, kQtlCmdStreamSend, false, 8, kQtl3RcNoData},
                      Refusal{"UnknownCommand", kQtl3DirSend, kQtlCmdListen, true, 0, kQtlRcBadCommand},
                      Refusal{"CryptHandleOfPlainStream", kQtl3DirSend, kQtlCmdStreamCryptHandle, true, 0,
                              kQtlRcNotOpen}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A reference counts only if it points at the start of a stream record. One 8 bytes further lies
// within the table but names no stream, and must be refused before its bytes are read as a record.
TEST(Qtl3StreamTest, ReferenceIntoTheMiddleOfAStreamRecordIsRefused) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend);
  BYTE data[4] = {};
  QtlDcb send = MakeBlock(kQtlCmdStreamSend);
  send.port = reinterpret_cast<QtlPort*>(reinterpret_cast<BYTE*>(alloc.port) + 8);
  send.data = data;
  send.length = 4;
  EXPECT_EQ(QTL3c(&send), kQtlRcNoSession);
}

TEST(Qtl3StreamTest, BlockSubmittedTwiceWhileQueuedIsRefusedAndTheFirstStaysIntact) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirReceive);
  BYTE buffer[32];
  QtlDcb first = MakeBlock(kQtlCmdReceive);
  first.port = alloc.port;
  first.data = buffer;
  first.length = 32;
  // Copied before the first is submitted, so the copy carries no queue state of the engine.
  QtlDcb second = first;
  ASSERT_EQ(QTL3c(&first), kQtlRcPending);
  ASSERT_EQ(QTL3c(&second), kQtlRcPending);  // queued behind the first
  ASSERT_EQ(first.link, &second);

  // The first block heads the queue and its link leads to the second. Accepting it again would
  // reset that link and lose the second block, so the refusal shows only in the return value while
  // the block itself stays untouched and pending.
  EXPECT_EQ(QTL3c(&first), kQtl3RcQueued);
  EXPECT_EQ(first.retCode, kQtlRcPending);
  EXPECT_EQ(first.link, &second);  // the queue behind it is not cut
}

TEST(Qtl3StreamTest, HungUpStreamRefusesEverythingButTheCryptHandle) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend);
  // Setting the flag directly holds the stream in the state between the request and its end. A
  // real hang-up would go on to remove the stream from the table.
  Qtl3StreamOfRef(alloc.port)->flags |= kQtl3FlagHangupRequested;
  BYTE data[4] = {};
  QtlDcb send = MakeBlock(kQtlCmdStreamSend);
  send.port = alloc.port;
  send.data = data;
  send.length = 4;
  EXPECT_EQ(QTL3c(&send), kQtlRcHungUp);
  QtlDcb handle = MakeBlock(kQtlCmdStreamCryptHandle);
  handle.port = alloc.port;
  // The same code that an open plain stream gives for this command, which shows that the hang-up
  // check does not come first here.
  EXPECT_EQ(QTL3c(&handle), kQtlRcNotOpen);
}

// The setting goes in through the peer's options, so the engine has it before the stream is
// allocated and its slots are laid out.
TEST(Qtl3StreamTest, WithoutDoubleSendASendStreamHasTwoSlots) {
  PeerOptions options;
  options.settings = {{"StreamDoubleSend", "FALSE"}};
  Layer t(options);
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend);
  EXPECT_EQ(Qtl3StreamOfRef(alloc.port)->slotCount, 2);
}

// Ending the send stream also takes the session below it down, hence the check on the port's state
// at the end. The final code is left open; what counts is that the block comes back and the table
// is empty.
TEST(Qtl3StreamTest, SendStreamHangupPassesDownAndEndsTheStream) {
  Layer t;
  ASSERT_NE(t.port, nullptr);
  QtlDcb alloc = t.Alloc(kQtl3DirSend);
  QtlDcb hangup = MakeBlock(kQtlCmdHangup);
  hangup.port = alloc.port;
  EXPECT_EQ(QTL3c(&hangup), kQtlRcPending);
  for (int i = 0; i < 200 && hangup.retCode == kQtlRcPending; ++i) {
    // Drops what the engine sent, since no record layer answers in this fixture; the hang-up must
    // finish on ticks alone.
    t.peer.TakeSent();
    t.peer.Tick();
    Qtl3TickleService();
  }
  EXPECT_NE(hangup.retCode, kQtlRcPending);
  EXPECT_EQ(Qtl3CountStreams(), 0);
  EXPECT_NE(t.port->state, kPortSession);
}

// Closing must work when the layer was never opened: with no context there are no streams to end,
// but the process-wide stage still has to drop to the one below.
TEST(Qtl3StreamTest, CloseWithoutTheLayerOpenStillLowersTheStage) {
  HookGuard hooks;
  ScriptedPeer peer;
  ASSERT_EQ(Qtl3Ctx(), nullptr);
  QTL3Close();
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
}

}  // namespace
