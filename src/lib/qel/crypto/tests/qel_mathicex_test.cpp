/*
 * Runs callbacks through MathicexRun and looks at the current frame from inside them, around
 * nested calls and after the return. Callbacks take only integers, so each gets the address of a
 * result struct as its first argument and writes there what the test body checks later. The
 * fixture hands each test a stopped module, and tests that need per-thread frames start it
 * themselves. Error reports are checked through the captured trace.
 */
#include "lib/qel/crypto/qel_mathicex.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>

#include "lib/base/os_lock.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using qel_test::StartTraceCapture;
using qel_test::Trace;

// Runs each test against a stopped module and puts the module back as it found it:
// other modules' tests may have started it.
class MathicexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The earlier state is noted before the stop, since TearDown decides by it whether to start
    // again. Capture begins after the stop, so whatever that stop traces stays out of the test's
    // text.
    wasStarted_ = MathicexInitialised();
    if (wasStarted_) MathicexTerm();
    previousSink_ = StartTraceCapture();
  }
  void TearDown() override {
    // The sink goes back first, so the stop and restart below no longer write into the captured
    // trace.
    pgr::base::SetTraceSink(previousSink_);
    if (MathicexInitialised()) MathicexTerm();
    if (wasStarted_) MathicexInit();
  }

  bool wasStarted_ = false;
  pgr::base::TraceSink previousSink_ = nullptr;
};

struct Seen {
  MathicexFrame* frame = nullptr;
  std::uintptr_t thread = 0;
  std::uintptr_t previous = 0;
  MathicexFrame* innerPrevious = nullptr;
  MathicexFrame* afterInner = nullptr;
};

DWORD Inner(std::uintptr_t seenArg, std::uintptr_t, std::uintptr_t, std::uintptr_t,
            std::uintptr_t) {
  auto* seen = reinterpret_cast<Seen*>(seenArg);
  seen->innerPrevious =
      reinterpret_cast<MathicexFrame*>(MathicexCurrent()->words[kMathicexPreviousWord]);
  return 7;
}

DWORD Outer(std::uintptr_t seenArg, std::uintptr_t a2, std::uintptr_t a3, std::uintptr_t a4,
            std::uintptr_t a5) {
  auto* seen = reinterpret_cast<Seen*>(seenArg);
  seen->frame = MathicexCurrent();
  seen->thread = seen->frame->words[kMathicexThreadWord];
  seen->previous = seen->frame->words[kMathicexPreviousWord];
  // Outer reads the current frame before and after this call: a run that failed to put the old
  // frame back would show in afterInner.
  const DWORD inner = MathicexRun(Inner, seenArg, 0, 0, 0, 0);
  seen->afterInner = MathicexCurrent();
  return static_cast<DWORD>(a2 + a3 + a4 + a5) + inner;
}

// Nesting must restore each enclosing frame, with the module started (per-thread slot)
// and before it starts (the single process-wide frame).
TEST_F(MathicexTest, NestedRunsRestoreEachEnclosingFrame) {
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started ? "started" : "not started");
    if (started) {
      ASSERT_TRUE(MathicexInit());
    }
    Seen seen;
    // 1 + 20 + 300 + 4000 gives 4321, one decimal digit per argument, so a lost or doubled
    // argument changes the sum; Inner's 7 makes 4328.
    EXPECT_EQ(MathicexRun(Outer, reinterpret_cast<std::uintptr_t>(&seen), 1, 20, 300, 4000),
              4321u + 7u);
    ASSERT_NE(seen.frame, nullptr);
    EXPECT_EQ(seen.thread, static_cast<std::uint32_t>(OsCurrentThreadId()));
    EXPECT_EQ(seen.previous, 0u);
    EXPECT_EQ(seen.innerPrevious, seen.frame);
    EXPECT_EQ(seen.afterInner, seen.frame);
    EXPECT_EQ(MathicexCurrent(), nullptr);
    if (started) MathicexTerm();
  }
  EXPECT_EQ(Trace().find("Error!"), std::string::npos) << Trace();
}

struct ThreadPair {
  // Holds each thread inside its run until the other has a frame too; without it one run could end
  // before the other began.
  std::latch bothInside{2};
  std::latch checked{2};
};

struct ThreadSeen {
  ThreadPair* pair;
  bool ownFrame = false;
  bool ownThread = false;
};

DWORD MeetInside(std::uintptr_t arg, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                 std::uintptr_t) {
  auto* seen = reinterpret_cast<ThreadSeen*>(arg);
  MathicexFrame* mine = MathicexCurrent();
  seen->pair->bothInside.arrive_and_wait();
  // Both frames exist now; each thread must still see its own.
  seen->ownFrame = MathicexCurrent() == mine && mine != nullptr;
  seen->ownThread =
      mine && mine->words[kMathicexThreadWord] == static_cast<std::uint32_t>(OsCurrentThreadId());
  // Neither run may end until both threads have checked, so the frames overlap for the whole of
  // both checks.
  seen->pair->checked.arrive_and_wait();
  return 0;
}

TEST_F(MathicexTest, ConcurrentThreadsEachSeeTheirOwnFrame) {
  ASSERT_TRUE(MathicexInit());
  ThreadPair pair;
  ThreadSeen first{&pair}, second{&pair};
  std::thread a([&] { MathicexRun(MeetInside, reinterpret_cast<std::uintptr_t>(&first), 0, 0, 0, 0); });
  std::thread b([&] { MathicexRun(MeetInside, reinterpret_cast<std::uintptr_t>(&second), 0, 0, 0, 0); });
  a.join();
  b.join();
  EXPECT_TRUE(first.ownFrame && first.ownThread);
  EXPECT_TRUE(second.ownFrame && second.ownThread);
  EXPECT_EQ(MathicexCurrent(), nullptr);
}

TEST_F(MathicexTest, SecondStartFailsAndLeavesTheSlotUsable) {
  ASSERT_TRUE(MathicexInit());
  EXPECT_FALSE(MathicexInit());
  EXPECT_NE(Trace().find("\nError! MATHICEX_Reinit attempted!\n"), std::string::npos);
  EXPECT_TRUE(MathicexInitialised());

  MathicexFrame frame{};
  MathicexSetCurrent(&frame);
  // Starts as a non-null value, so the null check below proves that the thread really wrote its
  // own reading.
  MathicexFrame* seenElsewhere = &frame;
  std::thread([&] { seenElsewhere = MathicexCurrent(); }).join();
  EXPECT_EQ(MathicexCurrent(), &frame);
  EXPECT_EQ(seenElsewhere, nullptr);  // per thread, not the process-wide frame
  MathicexSetCurrent(nullptr);
}

TEST_F(MathicexTest, StopReportsFramesLeftBehind) {
  MathicexFrame frame{};
  ASSERT_TRUE(MathicexInit());
  MathicexSetCurrent(&frame);
  // Stopping with a frame still set is reported but still goes through: the module is down
  // afterwards.
  MathicexTerm();
  EXPECT_NE(Trace().find("\nError! MATHICEX TLS value on exit not 0!\n"), std::string::npos);
  EXPECT_FALSE(MathicexInitialised());

  MathicexSetCurrent(&frame);  // the single-thread frame while not started
  EXPECT_EQ(MathicexCurrent(), &frame);
  // A stop while not started looks at the process-wide frame instead and has its own message.
  MathicexTerm();
  EXPECT_NE(Trace().find("\nError! MATHICEX single thread frame on exit not 0!\n"),
            std::string::npos);
  MathicexSetCurrent(nullptr);
}

}  // namespace
