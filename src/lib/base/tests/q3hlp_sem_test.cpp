#include "lib/base/q3hlp_sem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/base/tests/base_test_support.h"
#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "support/sem_free_check.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;

using base_test::CaptureTrace;
using base_test::g_trace;
using base_test::g_traceLock;

class Q3HlpSemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Q3HlpGlobalsOpen();
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    ClearTrace();
  }
  void TearDown() override {
    pgr::base::SetTraceSink(previousSink_);
    Q3HlpGlobalsClose();
  }

  static void ClearTrace() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_trace.clear();
  }
  static std::string Trace() {
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_trace;
  }
  static Q3HlpSemSlot& Slot(std::uint32_t number) {
    return Q3HlpGlobalsRaw()->sem.slots[number];
  }
  // True when the slot's event holds no pending signal (and consumes one if it did).
  static bool EventQuiet(std::uint32_t number) {
    return WaitForSingleObject(Slot(number).event, 0) == WAIT_TIMEOUT;
  }

  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(Q3HlpSemTest, FixedSlotIsSetUpHeldByItsFirstTake) {
  EXPECT_EQ(Slot(20).state, kSemStateNone);
  Q3HlpSemLock(20);
  EXPECT_EQ(Slot(20).state, kSemStateInUse);
  EXPECT_EQ(Slot(20).count, 0);
  Q3HlpSemUnlock(20);
  EXPECT_EQ(Slot(20).count, -1);
  EXPECT_EQ(Slot(20).balance, -1);
}

TEST_F(Q3HlpSemTest, FixedSlotIsSetUpFreeByItsFirstRelease) {
  Q3HlpSemUnlock(22);
  EXPECT_EQ(Slot(22).state, kSemStateInUse);
  EXPECT_EQ(Slot(22).count, -1);
}

TEST_F(Q3HlpSemTest, SurplusReleasesAreNotBanked) {
  Q3HlpSemLock(21);
  Q3HlpSemUnlock(21);
  Q3HlpSemUnlock(21);
  Q3HlpSemUnlock(21);
  Q3HlpSemLock(21);
  EXPECT_EQ(Slot(21).count, 0);
  EXPECT_EQ(Q3HlpSemLockTimeout(21, 0), 0);  // held once, not available again
  EXPECT_EQ(Slot(21).count, 0);
  Q3HlpSemUnlock(21);
}

TEST_F(Q3HlpSemTest, SixteenBitEntriesReachTheSameSlot) {
  SemLock(23);
  EXPECT_EQ(Slot(23).count, 0);
  SemUnlock(23);
  EXPECT_EQ(Slot(23).count, -1);
}

TEST_F(Q3HlpSemTest, DynamicSlotSetUpHeldIsAOneShotSignal) {
  const std::uint32_t n = SemAlloc();
  ASSERT_GE(n, kQ3HlpSemFirstDynamic);

  // Release first: the take returns at once.
  SemInit(n);
  std::thread early([n] { Q3HlpSemUnlock(n); });
  early.join();
  Q3HlpSemLock(n);
  EXPECT_EQ(Slot(n).count, 0);

  // Take first: it waits for the release.
  SemInit(n);
  std::atomic<bool> released{false};
  std::thread late([&] {
    EXPECT_TRUE(WaitUntil([&] { return OsAtomicRead(&Slot(n).count) == 1; }));  // the taker waits
    released = true;
    Q3HlpSemUnlock(n);
  });
  Q3HlpSemLock(n);
  EXPECT_TRUE(released);
  late.join();
  EXPECT_EQ(Slot(n).count, 0);
  EXPECT_TRUE(EventQuiet(n));
  SemFree(n);
}

TEST_F(Q3HlpSemTest, TakeWithTimeOutWithdrawsFromAHeldSlot) {
  SemInit(24);
  EXPECT_EQ(Q3HlpSemLockTimeout(24, 10), 0);
  EXPECT_EQ(Slot(24).count, 0);  // still held by nobody else's take
  EXPECT_EQ(Slot(24).balance, -1);
  Q3HlpSemUnlock(24);
  EXPECT_EQ(Q3HlpSemLockTimeout(24, 10), 1);
  EXPECT_EQ(Slot(24).count, 0);
  Q3HlpSemUnlock(24);
}

TEST_F(Q3HlpSemTest, TakeWithTimeOutIsWokenByARelease) {
  SemInit(26);
  std::thread releaser([] {
    EXPECT_TRUE(WaitUntil([] { return OsAtomicRead(&Slot(26).count) == 1; }));
    Q3HlpSemUnlock(26);
  });
  EXPECT_EQ(Q3HlpSemLockTimeout(26, 30000), 1);
  releaser.join();
  EXPECT_EQ(Slot(26).count, 0);
  EXPECT_TRUE(EventQuiet(26));
}

// A release that meets a timing-out waiter must be consumed exactly once: the slot is
// never held by two threads, and no wake-up is left over to let a later take in early.
// The race needs a lone waiter whose time-out meets the holder's release, which a pair of
// threads hits often; the larger mix adds waiters that withdraw while others remain.
TEST_F(Q3HlpSemTest, ReleasesRacingTimeOutsNeverHandTheSlotOutTwice) {
  const struct {
    int plainTakers;
    int timedTakers;
    int iterations;
  } mixes[] = {{1, 1, 20000}, {2, 4, 1500}};
  constexpr std::uint32_t kSlot = 27;
  for (const auto& mix : mixes) {
    SCOPED_TRACE(mix.plainTakers + mix.timedTakers);
    SemInitClear(kSlot);
    std::atomic<int> holders{0};
    std::atomic<bool> doubleHold{false};
    std::atomic<int> timedWins{0};
    auto hold = [&] {
      if (holders.fetch_add(1) != 0) doubleHold = true;
      std::this_thread::yield();
      holders.fetch_sub(1);
      Q3HlpSemUnlock(kSlot);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < mix.plainTakers + mix.timedTakers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < mix.iterations; ++i) {
          if (t < mix.plainTakers) {
            Q3HlpSemLock(kSlot);
            hold();
          } else if (Q3HlpSemLockTimeout(kSlot, (i + t) % 3 == 0 ? 1 : 0)) {
            ++timedWins;
            hold();
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(doubleHold);
    EXPECT_GT(timedWins.load(), 0);
    EXPECT_EQ(Slot(kSlot).count, -1);
    EXPECT_EQ(Slot(kSlot).balance, -1);
    EXPECT_TRUE(EventQuiet(kSlot));
  }
}

// The threads start together on a freshly opened record, so their first takes also race
// to set the slot up.
TEST_F(Q3HlpSemTest, ContendingTakersExcludeEachOther) {
  constexpr std::uint32_t kSlot = 28;
  constexpr int kThreads = 4;
  constexpr int kIterations = 500;
  for (int round = 0; round < 20; ++round) {
    Q3HlpGlobalsClose();
    Q3HlpGlobalsOpen();
    long long counter = 0;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kIterations; ++i) {
          Q3HlpSemLock(kSlot);
          const long long seen = counter;
          if (i % 5 == 0) std::this_thread::yield();
          counter = seen + 1;
          Q3HlpSemUnlock(kSlot);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(counter, kThreads * kIterations) << "round " << round;
    EXPECT_EQ(Slot(kSlot).count, -1);
  }
}

// The trace log's slot is given back free rather than handed to a waiter, and its takers
// watch it before they sleep. It must still be one holder at a time under every mix of
// takers, wake its sleepers, and bank no surplus release. Nothing here traces while the
// slot is held: the trace writers take it too.
TEST_F(Q3HlpSemTest, TheLogSlotIsHeldOnceAtATimeAndWakesItsSleepers) {
  constexpr std::uint32_t kSlot = kSemTraceLog;
  ASSERT_EQ(Slot(kSlot).state, kSemStateInUse) << "the log's open sets it up";

  // Surplus releases are not banked.
  Q3HlpSemLock(kSlot);
  Q3HlpSemUnlock(kSlot);
  Q3HlpSemUnlock(kSlot);
  Q3HlpSemLock(kSlot);
  EXPECT_EQ(Slot(kSlot).count, 0);
  EXPECT_EQ(Q3HlpSemLockTimeout(kSlot, 0), 0);
  EXPECT_EQ(Q3HlpSemLockTimeout(kSlot, 2), 0);

  // A taker that outwaits the watching sleeps, and the release wakes it. (The timed takes
  // above left the slot marked; a fresh hold starts unmarked.)
  Q3HlpSemUnlock(kSlot);
  Q3HlpSemLock(kSlot);
  ASSERT_EQ(Slot(kSlot).count, 0);
  std::atomic<bool> released{false};
  std::atomic<bool> tookEarly{false};
  std::thread sleeper([&] {
    Q3HlpSemLock(kSlot);
    if (!released) tookEarly = true;
    Q3HlpSemUnlock(kSlot);
  });
  EXPECT_TRUE(WaitUntil([&] { return OsAtomicRead(&Slot(kSlot).count) == 1; }))
      << "the taker marks the slot before it sleeps";
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  released = true;
  Q3HlpSemUnlock(kSlot);
  sleeper.join();
  EXPECT_FALSE(tookEarly);
  EXPECT_EQ(Slot(kSlot).count, -1);

  // Plain and timed takers, more of them than cores, with holds long and short enough that
  // some watch, some sleep and some time out.
  const struct {
    int plainTakers;
    int timedTakers;
    int iterations;
  } mixes[] = {{2, 0, 50000}, {12, 0, 3000}, {6, 6, 2000}};
  for (const auto& mix : mixes) {
    SCOPED_TRACE(mix.plainTakers + mix.timedTakers);
    std::atomic<int> holders{0};
    std::atomic<bool> doubleHold{false};
    long long counter = 0;
    std::atomic<long long> wins{0};
    std::latch start(mix.plainTakers + mix.timedTakers);
    std::vector<std::thread> threads;
    for (int t = 0; t < mix.plainTakers + mix.timedTakers; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < mix.iterations; ++i) {
          if (t < mix.plainTakers) {
            Q3HlpSemLock(kSlot);
          } else if (!Q3HlpSemLockTimeout(kSlot, (i + t) % 3 == 0 ? 1 : 0)) {
            continue;
          }
          if (holders.fetch_add(1) != 0) doubleHold = true;
          const long long seen = counter;
          if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
          if (i % 7 == 0) std::this_thread::yield();
          counter = seen + 1;
          holders.fetch_sub(1);
          ++wins;
          Q3HlpSemUnlock(kSlot);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(doubleHold);
    EXPECT_EQ(counter, wins.load());
    EXPECT_GE(wins.load(), static_cast<long long>(mix.plainTakers) * mix.iterations);
    EXPECT_EQ(Slot(kSlot).count, -1);
    // Free once: taken once, then held.
    EXPECT_EQ(Q3HlpSemLockTimeout(kSlot, 0), 1);
    EXPECT_EQ(Q3HlpSemLockTimeout(kSlot, 0), 0);
    Q3HlpSemUnlock(kSlot);
  }
}

TEST_F(Q3HlpSemTest, WrongNumbersAndUnusedSlotsAreTracedAndDoNothing) {
  Q3HlpSemLock(4999);
  EXPECT_NE(Trace().find("Serializing unused sem 4999!"), std::string::npos) << Trace();
  EXPECT_EQ(Slot(4999).state, kSemStateNone);
  EXPECT_EQ(Slot(4999).count, 0);

  ClearTrace();
  Q3HlpSemUnlock(5000);
  EXPECT_NE(Trace().find("\r\nSERIALIZE: WRONG ARGUMENT=5000 "), std::string::npos) << Trace();

  EXPECT_EQ(Q3HlpSemLockTimeout(4998, 1), 0);
  EXPECT_EQ(Slot(4998).state, kSemStateNone);
}

TEST_F(Q3HlpSemTest, SetUpCallsTraceAndLeaveUnallocatedDynamicSlotsAlone) {
  SemInit(30);
  EXPECT_NE(Trace().find("SemInit 30 "), std::string::npos) << Trace();
  EXPECT_EQ(Slot(30).count, 0);
  SemInitClear(30);
  EXPECT_NE(Trace().find("SemInitClear 30 "), std::string::npos) << Trace();
  EXPECT_EQ(Slot(30).count, -1);

  SemInit16(4000);
  EXPECT_EQ(Slot(4000).state, kSemStateNone);
  SemInit(6000);  // ignored
}

TEST_F(Q3HlpSemTest, SetUpDropsAPendingSignal) {
  Q3HlpSemLock(31);
  ASSERT_TRUE(SetEvent(Slot(31).event));
  SemInitClear(31);
  EXPECT_TRUE(EventQuiet(31));
  EXPECT_EQ(Slot(31).count, -1);
}

TEST_F(Q3HlpSemTest, AllocationTakesTheLowestFreeNumberAndReusesItsEvent) {
  const std::uint32_t a = SemAlloc();
  const std::uint32_t b = SemAlloc();
  EXPECT_EQ(a, kQ3HlpSemFirstDynamic);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, 2);
  EXPECT_NE(Trace().find(" ASemCount=2"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find(" Allocated sem 51\r\n"), std::string::npos) << Trace();

  HANDLE event = Slot(a).event;
  ClearTrace();
  SemFree(a);
  EXPECT_EQ(Slot(a).state, kSemStateFreed);
  EXPECT_NE(Trace().find(" FSemCount=1"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find(" Freed sem 50\r\n"), std::string::npos) << Trace();

  EXPECT_EQ(SemAlloc(), a);
  EXPECT_EQ(Slot(a).event, event);
  EXPECT_EQ(Slot(a).count, -1);
  SemFree(a);
  SemFree(b);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, 0);
}

TEST_F(Q3HlpSemTest, FreeingIgnoresFixedSlotsAndReportsDoubleFrees) {
  Q3HlpSemLock(49);
  Q3HlpSemUnlock(49);
  ClearTrace();
  const std::uint32_t before = Q3HlpSemBadFrees();
  SemFree(49);
  EXPECT_EQ(Slot(49).state, kSemStateInUse);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Q3HlpSemBadFrees(), before);

  // Each kind of bad free is traced and counted once; the test program fails a test that
  // makes one without announcing it.
  pgr::test::ExpectBadSemFrees(3);
  std::uint32_t n = SemAlloc();
  std::uint32_t copy = n;
  SemFreeAndClear(&n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Slot(copy).state, kSemStateFreed);
  struct Case {
    const char* what;
    std::function<std::uint32_t()> free;  // the number it frees
  } cases[] = {
      {"freed twice", [&] { SemFree(copy); return copy; }},
      {"never handed out", [] { SemFree(kQ3HlpSemCount - 1); return kQ3HlpSemCount - 1; }},
      // The table's last close gives every slot back; the owner's free comes too late.
      {"freed after the last close", [] {
         const std::uint32_t late = SemAlloc();
         EXPECT_NE(late, 0u);
         Q3HlpGlobalsClose();
         SemFree(late);
         Q3HlpGlobalsOpen();
         return late;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ClearTrace();
    const std::uint32_t count = Q3HlpSemBadFrees();
    const std::uint32_t number = k.free();
    EXPECT_NE(Trace().find("!!Trying to free non allocated sem " + std::to_string(number) + "!!"),
              std::string::npos)
        << Trace();
    EXPECT_EQ(Q3HlpSemBadFrees(), count + 1);
  }
}

TEST_F(Q3HlpSemTest, AllocationFailsWhenEveryDynamicSlotIsInUse) {
  std::vector<std::uint32_t> numbers;
  for (std::uint32_t i = 0; i < kQ3HlpSemCount - kQ3HlpSemFirstDynamic; ++i) {
    const std::uint32_t n = SemAlloc();
    ASSERT_EQ(n, kQ3HlpSemFirstDynamic + i);
    numbers.push_back(n);
  }
  ClearTrace();
  EXPECT_EQ(SemAlloc(), 0u);
  EXPECT_NE(Trace().find("!!Allocating sem failed!!"), std::string::npos);

  Q3HlpThreadStartContext context{7, 0};
  static std::atomic<bool> ran;
  ran = false;
  EXPECT_EQ(Q3HlpBeginThreadAndWait([](void*) { ran = true; }, 0x2000, &context), -1);
  EXPECT_EQ(context.error, kBeginThreadNoSlot);
  EXPECT_EQ(context.semNumber, 0u);
  EXPECT_FALSE(ran);

  for (std::uint32_t n : numbers) SemFree(n);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, 0);
}

TEST_F(Q3HlpSemTest, AllocationFailsWhenNoEventCanBeMade) {
  pgr::sys::FailEventCreationForTest(true);
  EXPECT_EQ(SemAlloc(), 0u);
  pgr::sys::FailEventCreationForTest(false);
  EXPECT_EQ(Slot(kQ3HlpSemFirstDynamic).state, kSemStateNone);
  EXPECT_NE(Trace().find("!!Allocating sem failed!!"), std::string::npos);
}

struct StartRecord {
  Q3HlpThreadStartContext start;  // first: the thread start service fills it
  std::atomic<int>* steps;
};

TEST_F(Q3HlpSemTest, BeginThreadAndWaitReturnsOnlyOnceTheThreadRuns) {
  std::atomic<int> steps{0};
  StartRecord record{{0, 0}, &steps};
  const std::intptr_t started = Q3HlpBeginThreadAndWait(
      [](void* argument) {
        auto* r = static_cast<StartRecord*>(argument);
        std::atomic<int>* ownSteps = r->steps;
        ownSteps->store(1);
        Q3HlpThreadStarted(&r->start);
        // The starter may have returned: only our own copies from here on.
        ownSteps->store(2);
      },
      0x2000, &record.start);
  EXPECT_NE(started, -1);
  EXPECT_GE(steps.load(), 1);
  EXPECT_EQ(record.start.error, 0u);
  EXPECT_GE(record.start.semNumber, kQ3HlpSemFirstDynamic);
  EXPECT_EQ(Slot(record.start.semNumber).state, kSemStateFreed);
  EXPECT_EQ(Q3HlpGlobalsRaw()->sem.allocated, 0);
  EXPECT_TRUE(WaitUntil([&] { return steps.load() == 2; }));
}

TEST_F(Q3HlpSemTest, ByteCountersWrapAndTrace) {
  const struct {
    std::uint8_t start;
    bool increment;
    std::uint8_t result;
    const char* trace;
  } cases[] = {
      {255, true, 0, "IncThreadSafeCount=0 "},
      {7, true, 8, "IncThreadSafeCount=8 "},
      {0, false, 255, "DecThreadSafeCount=255 "},
      {1, false, 0, "DecThreadSafeCount=0 "},
  };
  for (const auto& c : cases) {
    ClearTrace();
    std::uint8_t counter = c.start;
    const std::uint8_t result =
        c.increment ? KxIncThreadSafeCount(&counter) : KxDecThreadSafeCount(&counter);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(counter, c.result);
    EXPECT_NE(Trace().find(c.trace), std::string::npos) << Trace();
  }
}

TEST_F(Q3HlpSemTest, LastCloseClosesEveryEvent) {
  const std::uint32_t n = SemAlloc();
  Q3HlpSemLock(20);
  const HANDLE dynamicEvent = Slot(n).event;
  const HANDLE fixedEvent = Slot(20).event;
  Q3HlpGlobalsClose();
  EXPECT_EQ(Slot(n).state, kSemStateNone);
  EXPECT_EQ(Slot(20).state, kSemStateNone);
  EXPECT_FALSE(CloseHandle(dynamicEvent));
  EXPECT_FALSE(CloseHandle(fixedEvent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  Q3HlpGlobalsOpen();  // for the fixture's close
}

// In a fresh process the record has never been set up.
class Q3HlpSemDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Q3HlpSemDeathTest, BeforeTheFirstOpenSlotsDoNothingAndSetUpStops) {
  EXPECT_EXIT(
      {
        Q3HlpSemLock(20);
        Q3HlpSemUnlock(20);
        const bool untouched = Q3HlpGlobalsRaw()->sem.slots[20].state == kSemStateNone &&
                               SemAlloc() == 0 && Q3HlpSemLockTimeout(20, 0) == 0;
        std::exit(untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(SemInit(20), "Q3HlpSubGlobals not yet ready!");
}

}  // namespace
