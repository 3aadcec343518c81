/*
 * Drives the block-submission layer through QTL2c, QtlSubmitAndWait and the completion calls, and
 * checks the code each path leaves behind. A test installs a handler for a command kind, builds a
 * QtlDcb and submits it; the handler either completes the block at once or leaves it pending for a
 * later QtlCompleteDcb. A block without a post routine reports through the return value, while a
 * block with one normally returns kQtlRcPending and carries its outcome in retCode. The tests
 * share the engine's process-wide state (handlers, reservation flag, start-up marks), so the
 * fixture resets it after each test. Many tests end by checking that the reservation semaphore was
 * given back.
 */
#include "lib/qtl/qtl2_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "support/process_record.h"

namespace {

using qtl_test::CountPost;
using qtl_test::g_postCount;
// Command kinds the tests fill; emptied again after every test.
constexpr BYTE kUsedKinds[] = {kQtlCmdListen, kQtlCmdSend, kQtlCmdAddName, kQtlCmdCall};

// Takes the reservation semaphore and gives it straight back, so the check leaves it as it was.
// The wait is bounded: a reservation that was never released gives false instead of hanging the
// run, even if this same thread still holds it.
bool SlotSixFree() {
  if (!Q3HlpSemLockTimeout(kSemEngineReserve, 5000)) return false;
  Q3HlpSemUnlock(kSemEngineReserve);
  return true;
}

class Qtl2RequestTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open};

  void SetUp() override { g_postCount = 0; }
  // Handlers and flags outlive the fixture, so they are put back here. The refusal test ends with
  // reserved still set and relies on this, and the LISTEN handler must be gone once the local
  // promise it points to is destroyed.
  void TearDown() override {
    for (BYTE kind : kUsedKinds) QtlSetCommandHandler(kind, nullptr);
    QtlSetServiceWake(nullptr);
    QtlEngine()->reserved = false;
    QtlEngine()->randomSource = false;
    QtlEngine()->kxSetup = kQtlKxSetupNone;
    QtlSetPortNumberReader(nullptr);
  }
  // Value-initialisation zeroes the fields not set here, so link and data start null and length 0.
  // Leaving out the post routine makes the block a polled one, whose result is read from the
  // return value.
  static QtlDcb Block(BYTE command, QtlPostRoutine post = nullptr) {
    QtlDcb block{};
    block.command = command;
    block.postRoutine = post;
    return block;
  }
};

TEST_F(Qtl2RequestTest, BeforeOpenEveryBlockGets96AndItsPostRoutineOnce) {
  Q3HlpGlobalsLowerStage(kQ3HlpStageRecord);
  QtlDcb polled = Block(kQtlCmdCall);
  EXPECT_EQ(QTL2c(&polled), kQtlRcNotOpen);
  EXPECT_EQ(polled.retCode, kQtlRcNotOpen);

  QtlDcb posted = Block(kQtlCmdCall, CountPost);
  // Before open even a block with a post routine gets the error as its return value. Once the
  // engine is open, the same kind of block returns kQtlRcPending and the error shows only in
  // retCode.
  EXPECT_EQ(QTL2c(&posted), kQtlRcNotOpen);
  EXPECT_EQ(posted.retCode, kQtlRcNotOpen);
  EXPECT_EQ(g_postCount, 1);
  EXPECT_EQ(QTL2c(nullptr), kQtlRcNotOpen);
}

TEST_F(Qtl2RequestTest, CodesNotServedCompleteWith3AndPostedBlocksAlwaysYield255) {
  // Unknown codes, the stream-layer codes, and a known kind whose work is not filled in.
  const BYTE kCodes[] = {0x93, kQtlCmdStreamAlloc, kQtlCmdStreamSend, kQtlCmdStreamConfig,
                         kQtlCmdStreamCryptHandle, 0x00, 0xFF, kQtlCmdCall};
  for (BYTE code : kCodes) {
    SCOPED_TRACE(code);
    QtlDcb polled = Block(code);
    EXPECT_EQ(QTL2c(&polled), kQtlRcBadCommand);
    EXPECT_EQ(polled.retCode, kQtlRcBadCommand);

    // Restarted for each code, so the count of 1 below proves one post per refused block and not a
    // total over the loop.
    g_postCount = 0;
    QtlDcb posted = Block(code, CountPost);
    EXPECT_EQ(QTL2c(&posted), kQtlRcPending);
    EXPECT_EQ(posted.retCode, kQtlRcBadCommand);
    EXPECT_EQ(g_postCount, 1);
  }
  EXPECT_FALSE(QtlEngine()->reserved);
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, SubmissionClearsTheLinkAndRunsTheHandlerUnderTheReservation) {
  // Handlers are plain function pointers, so the lambda cannot capture; what it sees has to go
  // through statics. They keep their values between runs, hence the explicit reset before use.
  static bool reservedInHandler;
  reservedInHandler = false;
  QtlSetCommandHandler(kQtlCmdCall, [](QtlDcb* block) {
    reservedInHandler = QtlEngine()->reserved;
    EXPECT_EQ(block->link, nullptr);
    EXPECT_EQ(block->retCode, kQtlRcPending);
    QtlPostDcb(block, kQtlRcNoAnswer);
  });
  static int wakes;
  wakes = 0;
  QtlSetServiceWake([] { ++wakes; });

  QtlDcb other{};
  QtlDcb block = Block(kQtlCmdCall);
  // A leftover link from earlier use. Submission has to drop it before the handler runs, or a
  // handler that chains blocks would inherit a stale neighbour.
  block.link = &other;
  EXPECT_EQ(QTL2c(&block), kQtlRcNoAnswer);
  EXPECT_TRUE(reservedInHandler);
  EXPECT_EQ(block.link, nullptr);
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(QtlEngine()->reserved);
}

TEST_F(Qtl2RequestTest, NullBlockToSubmitAndWaitGivesFA) {
  EXPECT_EQ(QtlSubmitAndWait(nullptr, 1), 0xFA);
}

// A LISTEN that stays pending until another thread completes it from outside the layer.
struct PendingListen {
  // Must be set before the handler is installed and stay valid while a LISTEN can arrive. It
  // serves one block: a second set_value on the same promise throws.
  static std::promise<QtlDcb*>* accepted;
  static void Handler(QtlDcb* block) { accepted->set_value(block); }
};
std::promise<QtlDcb*>* PendingListen::accepted = nullptr;

TEST_F(Qtl2RequestTest, WaitingCallerGetsTheCodeCompletedFromAnotherThread) {
  std::promise<QtlDcb*> accepted;
  PendingListen::accepted = &accepted;
  QtlSetCommandHandler(kQtlCmdListen, PendingListen::Handler);
  // The thread blocks in future.get() until the handler has accepted the block, so completion
  // cannot come before submission. It may still come before the caller starts to wait, and the
  // wait has to cope with that too.
  std::thread completer([future = accepted.get_future()]() mutable {
    QtlCompleteDcb(future.get(), kQtlRcHungUp);
  });
  QtlDcb block = Block(kQtlCmdListen);
  EXPECT_EQ(QtlSubmitAndWait(&block, 1), kQtlRcHungUp);
  // Joined before block and accepted leave scope, since the thread uses both.
  completer.join();
  EXPECT_EQ(block.retCode, kQtlRcHungUp);
  EXPECT_TRUE(SlotSixFree());
}

// A waiting caller is woken by the completion itself, not by its next look: with the
// looks a minute apart, only the wake-up can end the wait in time. A code written into the
// block without the completion is still found by the next look.
TEST_F(Qtl2RequestTest, WaitingCallerIsWokenByTheCompletion) {
  struct Case {
    const char* name;
    DWORD recheckMs;
    bool direct;  // the code written straight into the block
  };
  // With 60000 ms between looks, the 20 second limit below can be met only through the wake-up.
  // With 1 ms, the directly written code is found by looking again, as nothing signals it.
  const Case cases[] = {{"completed", 60000, false}, {"written directly", 1, true}};
  QtlSetCommandHandler(kQtlCmdListen, [](QtlDcb*) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QtlSetWaitRecheckForTest(c.recheckMs);
    QtlDcb block = Block(kQtlCmdListen);
    // Submitted without waiting, so that the other thread does nothing but wait.
    ASSERT_EQ(QtlSubmitAndWait(&block, 0), kQtlRcPending);
    // The loop that follows holds the completion back until the waiter is registered. Otherwise
    // the code could already be there when the wait begins, and the test would pass without any
    // wake-up.
    auto waited = std::async(std::launch::async, [&block] { return QtlWaitCommandDone(&block); });
    while (QtlCommandWaitersForTest() == 0) std::this_thread::yield();
    if (c.direct) {
      // The waiter reads retCode from its own thread at the same time, so a plain assignment would
      // be a data race.
      std::atomic_ref<BYTE>(block.retCode).store(kQtlRcHungUp);
    } else {
      QtlCompleteDcb(&block, kQtlRcHungUp);
    }
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the waiter slept on";
    EXPECT_EQ(waited.get(), kQtlRcHungUp);
    EXPECT_EQ(QtlCommandWaitersForTest(), 0);
  }
  QtlSetWaitRecheckForTest(0);
}

TEST_F(Qtl2RequestTest, WithoutWaitAPendingResultIsReturnedAsItIs) {
  QtlSetCommandHandler(kQtlCmdListen, [](QtlDcb*) {});
  QtlDcb block = Block(kQtlCmdListen);
  EXPECT_EQ(QtlSubmitAndWait(&block, 0), kQtlRcPending);
  QtlCompleteDcb(&block, kQtlRcOk);
  // The block is already complete here, so the wait must look at the code before it sleeps; no
  // further completion will come to wake it.
  EXPECT_EQ(QtlWaitCommandDone(&block), kQtlRcOk);
}

TEST_F(Qtl2RequestTest, PendingSendIsRefusedWithItsQueueLinkIntact) {
  static int handled;
  static QtlDcb queuedBehind;
  handled = 0;
  QtlSetCommandHandler(kQtlCmdSend, [](QtlDcb* block) {
    ++handled;
    block->link = &queuedBehind;  // as the port's send queue chains it
  });
  QtlDcb send = Block(kQtlCmdSend, CountPost);
  send.length = 10;
  ASSERT_EQ(QTL2c(&send), kQtlRcPending);

  // The block is recognised as still pending before submission touches it. Clearing its link, as
  // for a fresh block, would cut off what is queued behind it. The refusal is therefore only
  // returned: retCode stays kQtlRcPending, and neither the handler nor the post routine runs.
  EXPECT_EQ(QTL2c(&send), kQtlRcSendQueued);
  EXPECT_EQ(QtlSubmitAndWait(&send, 1), kQtlRcSendQueued);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(send.link, &queuedBehind);
  EXPECT_EQ(send.retCode, kQtlRcPending);
  EXPECT_EQ(g_postCount, 0);
  EXPECT_TRUE(SlotSixFree());

  // Once complete, the same block may be sent again.
  QtlCompleteDcb(&send, kQtlRcOk);
  EXPECT_EQ(g_postCount, 1);
  EXPECT_EQ(QTL2c(&send), kQtlRcPending);
  EXPECT_EQ(handled, 2);
}

TEST_F(Qtl2RequestTest, RefusedReservationCompletesTheBlockWithAnError) {
  static int handled;
  handled = 0;
  QtlSetCommandHandler(kQtlCmdCall, [](QtlDcb* block) {
    ++handled;
    QtlPostDcb(block, kQtlRcOk);
  });
  // Only the flag is set; the semaphore stays free, which is why SlotSixFree can still succeed at
  // the end.
  QtlEngine()->reserved = true;  // another holder's flag, as the refusal finds it

  QtlDcb polled = Block(kQtlCmdCall);
  polled.retCode = kQtlRcOk;  // a stale success must not be read as the outcome
  // Asked to wait, the call must still return: the refused block never reaches a handler, so
  // nothing else would complete it.
  EXPECT_EQ(QtlSubmitAndWait(&polled, 1), kQtlRcNotOpen);
  EXPECT_EQ(polled.retCode, kQtlRcNotOpen);

  QtlDcb posted = Block(kQtlCmdCall, CountPost);
  EXPECT_EQ(QTL2c(&posted), kQtlRcPending);
  EXPECT_EQ(posted.retCode, kQtlRcNotOpen);
  EXPECT_EQ(g_postCount, 1);

  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(QtlEngine()->reserved);  // the other holder's flag is left alone
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, ReserveAndUnreservePairAndAStrayUnreserveDoesNothing) {
  ASSERT_EQ(QtlReserve(12), 1);
  EXPECT_TRUE(QtlEngine()->reserved);
  QtlUnreserve(12);
  EXPECT_FALSE(QtlEngine()->reserved);
  QtlUnreserve(12);  // only traced: slot 6 must not be released twice
  EXPECT_FALSE(QtlEngine()->reserved);
  ASSERT_EQ(QtlReserve(12), 1);
  // Detects a surplus release from the stray call above: the slot would then still be obtainable
  // although the engine is reserved.
  EXPECT_FALSE(Q3HlpSemLockTimeout(kSemEngineReserve, 50));
  QtlUnreserve(12);
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, PostRoutinesRunWithoutTheReservationAndDirectOnesWithIt) {
  static bool reservedInPost;
  static bool slotFreeInPost;
  QtlPostRoutine probe = [](QtlDcb*) {
    reservedInPost = QtlEngine()->reserved;
    // A timeout of 0 only asks. In the direct case the submitting thread itself holds the slot
    // while this routine runs, so waiting for it could not succeed. It is given back only if it
    // was really taken.
    slotFreeInPost = Q3HlpSemLockTimeout(kSemEngineReserve, 0) == 1;
    if (slotFreeInPost) Q3HlpSemUnlock(kSemEngineReserve);
  };
  QtlSetCommandHandler(kQtlCmdCall, [](QtlDcb* block) { QtlPostDcb(block, kQtlRcOk); });
  QtlDcb block = Block(kQtlCmdCall, probe);
  EXPECT_EQ(QTL2c(&block), kQtlRcPending);
  EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_FALSE(reservedInPost);
  EXPECT_TRUE(slotFreeInPost);

  // Same probe, other completion call: QtlPostDcb puts the post routine off until the reservation
  // is dropped, while QtlPostDcbDirect runs it on the spot, inside the handler.
  QtlSetCommandHandler(kQtlCmdCall, [](QtlDcb* dcb) { QtlPostDcbDirect(dcb, 97); });
  QtlDcb direct = Block(kQtlCmdCall, probe);
  EXPECT_EQ(QTL2c(&direct), kQtlRcPending);
  EXPECT_EQ(direct.retCode, 97);
  EXPECT_TRUE(reservedInPost);
  EXPECT_FALSE(slotFreeInPost);
  EXPECT_FALSE(QtlEngine()->reserved);
}

TEST_F(Qtl2RequestTest, PostingBracketLetsEngineCodeSubmitAndOnlyTheOuterSubmitWakes) {
  static int wakes;
  static BYTE nestedResult;
  static BYTE depthInside;
  wakes = 0;
  QtlSetServiceWake([] { ++wakes; });
  QtlSetCommandHandler(kQtlCmdAddName, [](QtlDcb* block) { QtlPostDcb(block, kQtlRcNameExists); });
  QtlSetCommandHandler(kQtlCmdCall, [](QtlDcb* block) {
    // The outer submission already holds the reservation, and a submit that finds the flag set is
    // normally refused. The bracket raises postingDepth from 0 to 1, which lets the nested QTL2c
    // through.
    QtlBeginPost();
    depthInside = QtlEngine()->postingDepth;
    QtlDcb nested{};
    nested.command = kQtlCmdAddName;
    nestedResult = QTL2c(&nested);
    QtlEndPost();
    // The nested submission must not give up a reservation it did not take; the outer handler
    // still depends on it.
    EXPECT_TRUE(QtlEngine()->reserved);
    QtlPostDcb(block, kQtlRcOk);
  });
  QtlDcb block = Block(kQtlCmdCall);
  EXPECT_EQ(QTL2c(&block), kQtlRcOk);
  EXPECT_EQ(nestedResult, kQtlRcNameExists);
  EXPECT_EQ(depthInside, 1);
  EXPECT_EQ(QtlEngine()->postingDepth, 0);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(SlotSixFree());
}

// Each post routine submits the next block, which completes at once with 0.
struct PostChain {
  // One more than the ten post routines that may be nested, so just the last block is put off.
  static constexpr int kBlocks = 11;
  static QtlDcb blocks[kBlocks];
  static int active;
  static std::vector<int> ranAtDepth;
  static std::vector<int> order;
  static BYTE lastSubmitResult;
  static BYTE lastRcAfterSubmit;

  // Valid only for elements of blocks, as it subtracts pointers within that array.
  static int IndexOf(QtlDcb* block) { return static_cast<int>(block - blocks); }
  static void Post(QtlDcb* block) {
    int i = IndexOf(block);
    ++active;
    // active counts the routines now on the stack, this one included, so the first block records
    // depth 1.
    ranAtDepth[i] = active;
    order.push_back(i);
    if (i + 1 < kBlocks) {
      BYTE result = QTL2c(&blocks[i + 1]);
      if (i + 1 == kBlocks - 1) {
        lastSubmitResult = result;
        lastRcAfterSubmit = blocks[i + 1].retCode;
      }
    }
    --active;
  }
};
QtlDcb PostChain::blocks[PostChain::kBlocks];
int PostChain::active = 0;
std::vector<int> PostChain::ranAtDepth;
std::vector<int> PostChain::order;
BYTE PostChain::lastSubmitResult = 0;
BYTE PostChain::lastRcAfterSubmit = 0;

TEST_F(Qtl2RequestTest, EleventhNestedCompletionIsDelayedUntilTheNestingFalls) {
  QtlSetCommandHandler(kQtlCmdAddName, [](QtlDcb* block) { QtlPostDcb(block, kQtlRcOk); });
  for (QtlDcb& block : PostChain::blocks) block = Block(kQtlCmdAddName, PostChain::Post);
  PostChain::ranAtDepth.assign(PostChain::kBlocks, 0);
  PostChain::order.clear();
  PostChain::active = 0;

  // Returns after the whole chain has run. Indexes 0 to 9 nest to depths 1 to 10, and index 10 is
  // submitted at depth 10 and queued. Routines 9 down to 3 then return, leaving 0, 1 and 2 active,
  // and index 10 runs as the fourth.
  EXPECT_EQ(QTL2c(&PostChain::blocks[0]), kQtlRcPending);

  EXPECT_EQ(PostChain::lastSubmitResult, kQtlRcPending);
  EXPECT_EQ(PostChain::lastRcAfterSubmit, kQtlRcPending);  // queued, not yet posted
  for (int i = 0; i < 10; ++i) EXPECT_EQ(PostChain::ranAtDepth[i], i + 1) << i;
  // Posted once the routines of blocks 4 to 10 had returned: three are still running.
  EXPECT_EQ(PostChain::ranAtDepth[10], 4);
  // Eleven entries show that the delayed block was posted once, neither lost nor repeated.
  EXPECT_EQ(PostChain::order.size(), static_cast<std::size_t>(PostChain::kBlocks));
  for (const QtlDcb& block : PostChain::blocks) EXPECT_EQ(block.retCode, kQtlRcOk);
  EXPECT_EQ(QtlEngine()->delayedHead, nullptr);
  EXPECT_EQ(QtlEngine()->postNesting, 0);
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, CompletingTheCancelHelpBlockFromOutsideClearsTheMark) {
  QtlDcb block = Block(kQtlCmdCallRemoteProc);
  // Set by hand because this block is never submitted; it stands in for one the engine is already
  // working on.
  block.retCode = kQtlRcPending;
  QtlEngine()->cancelHelp = &block;
  QtlCompleteDcb(&block, kQtlRcCancelled);
  EXPECT_EQ(block.retCode, kQtlRcCancelled);
  // TearDown does not reset cancelHelp, so a mark left here would point to a dead stack block.
  EXPECT_EQ(QtlEngine()->cancelHelp, nullptr);
  EXPECT_TRUE(SlotSixFree());
}

struct CryptCase {
  const char* what;
  bool started;  // the key exchange's start-up has run
  BYTE flags;
  DWORD handle;
  WORD length;  // 0: no data
  BYTE expected;
};

// Without a key exchange built in, the configuration cannot be read or stored, no random
// bytes come and no handle is known.
TEST_F(Qtl2RequestTest, CryptConnectAnswers) {
  // The rows also fix the order of the checks. Before start-up the unknown kind 0x50 gives
  // kQtlRcNotOpen, and only afterwards does an unknown kind such as 0x30 give kQtlRcBadCommand.
  // The configuration requests 0x60 and 0x61 are exempt and get as far as their own answers
  // without start-up.
  const CryptCase kCases[] = {
      {"key before start-up", false, 0x80, 300, 16, kQtlRcNotOpen},
      {"random bytes before start-up", false, 0x64, 0, 16, kQtlRcNotOpen},
      {"other kind before start-up", false, 0x50, 0, 16, kQtlRcNotOpen},
      {"configuration without data", false, 0x60, 0, 0, kQtlRcNoData},
      {"read configuration", false, 0x60, 0, 128, kQtlRcKxConfig},
      {"store configuration", false, 0x61, 0, 128, kQtlRcKxConfig},
      {"random bytes", true, 0x64, 0, 16, kQtlRcRandomFailed},
      {"unknown sub-request", true, 0x67, 0, 16, kQtlRcBadCommand},
      {"unknown kind", true, 0x30, 0, 16, kQtlRcBadCommand},
      {"key for a reserved handle", true, 0x80, 255, 16, kQtlRcNoSession},
      {"key for an unknown handle", true, 0x80, 0x12345678, 16, kQtlRcNoSession},
  };
  for (const CryptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    QtlEngine()->randomSource = c.started;
    QtlEngine()->kxSetup = c.started ? kQtlKxSetupDone : kQtlKxSetupNone;
    BYTE buffer[128] = {};
    QtlDcb block = Block(kQtlCmdCryptConnect);
    QtlSetCryptRequest(&block, c.flags, c.handle);
    block.data = c.length ? buffer : nullptr;
    block.length = c.length;
    EXPECT_EQ(QTL2c(&block), c.expected);
    EXPECT_EQ(QtlEngine()->randomSource, c.started);  // a failed store starts nothing
    EXPECT_FALSE(QtlEngine()->reserved);
  }
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, CryptConnectWhileSetUpRunsAnswers33) {
  // With no set-up running, the same two requests answer kQtlRcKxConfig in the table above; the
  // running state is reported ahead of that.
  QtlEngine()->kxSetup = kQtlKxSetupRunning;
  BYTE buffer[128] = {};
  for (BYTE flags : {BYTE{0x60}, BYTE{0x61}}) {
    QtlDcb block = Block(kQtlCmdCryptConnect, CountPost);
    QtlSetCryptRequest(&block, flags, 0);
    block.data = buffer;
    block.length = sizeof buffer;
    EXPECT_EQ(QTL2c(&block), kQtlRcPending);
    EXPECT_EQ(block.retCode, kQtlRcKxSetupRunning);
  }
  EXPECT_EQ(g_postCount, 2);
}

TEST_F(Qtl2RequestTest, CryptStatusAnswers) {
  const CryptCase kCases[] = {
      {"no data", true, 0x00, 300, 0, kQtlRcNoData},
      {"short buffer", true, 0x00, 300, 64, kQtlRcNoData},
      {"before start-up", false, 0x00, 300, 128, kQtlRcNotOpen},
      {"bit 2 without port", true, 0x04, 300, 128, kQtlRcBadCommand},
      {"reserved handle", true, 0x00, 100, 128, kQtlRcNoSession},
      {"unknown handle", true, 0x00, 300, 128, kQtlRcNoSession},
  };
  for (const CryptCase& c : kCases) {
    SCOPED_TRACE(c.what);
    QtlEngine()->randomSource = c.started;
    BYTE buffer[128];
    // A non-zero fill makes clearing visible: a zero first byte afterwards can only come from the
    // request.
    std::memset(buffer, 0xEE, sizeof buffer);
    QtlDcb block = Block(kQtlCmdCryptStatus);
    QtlSetCryptRequest(&block, c.flags, c.handle);
    block.data = c.length ? buffer : nullptr;
    block.length = c.length;
    EXPECT_EQ(QTL2c(&block), c.expected);
    // The caller's buffer is cleared first unless bit 2 asks to keep it.
    if (c.length) {
      // Clearing happens even when the request is refused: the 64-byte buffer gets kQtlRcNoData,
      // yet its first byte is 0. With flags 0x04 the byte stays 0xEE.
      EXPECT_EQ(buffer[0], (c.flags & 4) ? 0xEE : 0);
    }
    EXPECT_FALSE(QtlEngine()->reserved);
  }
  EXPECT_TRUE(SlotSixFree());
}

TEST_F(Qtl2RequestTest, CryptRequestsOnAPortAskItsBinding) {
  static WORD portNumber;
  QtlSetPortNumberReader([](const QtlPort*) { return portNumber; });
  QtlEngine()->randomSource = true;
  auto* port = reinterpret_cast<QtlPort*>(&portNumber);  // only handed to the reader
  BYTE buffer[128] = {};
  // Handle 300 is unknown and gives kQtlRcNoSession when no port is set. Port 7 nevertheless
  // answers a status request with kQtlRcOk, so once a port is given its binding decides and not
  // the handle.
  const struct {
    BYTE command;
    WORD number;
    BYTE expected;
  } kCases[] = {
      {kQtlCmdCryptStatus, 0, kQtlRcNoSession},        // closed port record
      {kQtlCmdCryptStatus, 7, kQtlRcOk},               // an unbound port's status is final
      {kQtlCmdCryptConnect, 0, kQtlRcNoSession},
      {kQtlCmdCryptConnect, 7, kQtlRcNoSessionOnNet},  // nothing bound: no key to ask for
  };
  for (const auto& c : kCases) {
    // Widened to int because a BYTE would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int{c.command} << " port " << c.number);
    portNumber = c.number;
    QtlDcb block = Block(c.command);
    QtlSetCryptRequest(&block, c.command == kQtlCmdCryptConnect ? 0x80 : 0x00, 300);
    block.port = port;
    block.data = buffer;
    block.length = sizeof buffer;
    EXPECT_EQ(QTL2c(&block), c.expected);
  }
}

TEST(QelHooksTest, WithoutAKeyExchangeCallersTakeTheirFallBacks) {
  BYTE buffer[128];
  std::memset(buffer, 0xEE, sizeof buffer);
  // On failure the buffer is left untouched, so a caller must test the result before using the
  // bytes.
  EXPECT_FALSE(PrngGetBytes(0, buffer, 16));
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(QelQ2BindingStatus(nullptr, nullptr, 128), kQelBindingNoRecord);
  EXPECT_EQ(QelQ2BindingStatus(nullptr, buffer, 128), kQelBindingNoConnection);
  EXPECT_EQ(QelHandleStatus(300, buffer), kQelUnknownHandle);
  // One of the status calls above has cleared the buffer although neither found anything to
  // report.
  EXPECT_EQ(buffer[0], 0);
}

}  // namespace
