#include "platform/sys/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tests/sys_test_support.h"
#include "platform/sys/tick.h"
#include "support/test_wait_hook.h"

namespace {

using pgr::sys_test::kFaultTimeout;

// An event closed at the end of the test.
struct Event {
  explicit Event(bool manual, bool initial = false)
      : h(CreateEventW(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr)) {}
  Event(Event&& other) noexcept : h(other.h) { other.h = nullptr; }
  Event& operator=(Event&&) = delete;
  ~Event() {
    if (h) CloseHandle(h);
  }
  HANDLE h;
};

// Serves work queued from the test and tells it when the thread has entered a wait.
using TestHook = pgr::test::WorkQueueHook;

TEST(Events, AutoResetSignalWithoutWaiterStaysPendingUntilOneWaitTakesIt) {
  Event e(false);
  ASSERT_NE(e.h, nullptr);
  ASSERT_TRUE(SetEvent(e.h));
  // A zero time-out finds the pending signal and consumes it.
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, AutoResetReleasesOneWaiterPerSignal) {
  Event e(false);
  Event done[2] = {Event(true), Event(true)};
  std::vector<std::thread> waiters;
  for (auto& d : done) {
    waiters.emplace_back([&e, &d] {
      if (WaitForSingleObject(e.h, kFaultTimeout) == WAIT_OBJECT_0) SetEvent(d.h);
    });
  }
  const HANDLE dones[2] = {done[0].h, done[1].h};
  SetEvent(e.h);
  const DWORD first = WaitForMultipleObjects(2, dones, FALSE, kFaultTimeout);
  ASSERT_LT(first, 2u);
  EXPECT_EQ(WaitForSingleObject(dones[1 - first], 100), WAIT_TIMEOUT);
  SetEvent(e.h);
  EXPECT_EQ(WaitForMultipleObjects(2, dones, TRUE, kFaultTimeout), WAIT_OBJECT_0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetWakesAllAndStaysSignalledUntilReset) {
  Event e(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e.h, kFaultTimeout) == WAIT_OBJECT_0) ++woken;
    });
  }
  SetEvent(e.h);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e.h));
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Events, InitialStateIsSignalled) {
  Event manual(true, true), automatic(false, true);
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.h, 0), WAIT_TIMEOUT);
}

TEST(Events, TimeOutRunsOnTheMonotonicClockNotTheTestTick) {
  Event e(false);
  pgr::sys::SetTickForTest(5000);  // a frozen tick must not stall the wait
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e.h, 60), WAIT_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  pgr::sys::ReleaseTickForTest();
  EXPECT_GE(waited, std::chrono::milliseconds(60));
}

TEST(Events, NamedEventsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\Something"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Events, CreationCanBeMadeToFail) {
  pgr::sys::FailEventCreationForTest(true);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  pgr::sys::FailEventCreationForTest(false);
  Event e(false);
  EXPECT_NE(e.h, nullptr);
}

TEST(Handles, ValuesFitA31BitRecordField) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < 2000; ++i) {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    const auto value = reinterpret_cast<std::intptr_t>(h);
    ASSERT_GT(value, 0);
    ASSERT_LE(value, 0x7FFFFFFF);
    // The value kept in a 32-bit field works as the handle.
    ASSERT_TRUE(SetEvent(Long32ToHandle(HandleToLong32(h))));
    handles.push_back(h);
  }
  for (HANDLE h : handles) ASSERT_TRUE(CloseHandle(h));
}

TEST(Handles, StaleAndUnknownHandlesFailCleanly) {
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::vector<HANDLE> others;
  for (int i = 0; i < 1500; ++i) others.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE h : others) CloseHandle(h);
  // Enough new handles that freed slots, the closed one's among them, are taken again: a
  // table without generations would hand the old value out again.
  std::vector<HANDLE> fresh;
  for (int i = 0; i < 6000; ++i) fresh.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE h : fresh) ASSERT_NE(h, closed);

  const HANDLE bad[] = {closed, nullptr, INVALID_HANDLE_VALUE,
                        reinterpret_cast<HANDLE>(std::intptr_t{0x7FFFFFFF}),
                        reinterpret_cast<HANDLE>(std::intptr_t{0x100000000})};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h)) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << h;
  }
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : fresh) CloseHandle(h);
}

TEST(Handles, DuplicateNamesTheSameObjectAndOutlivesTheOriginal) {
  HANDLE original = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(original, &copy));
  ASSERT_NE(copy, original);
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(original, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(original));
  SetEvent(copy);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(copy));
}

// A wait in progress keeps its object: closing the handle it waits on neither crashes
// nor ends the wait, and a signal through another handle still reaches it.
TEST(Handles, CloseDuringAWaitLeavesTheWaitIntact) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(e, &copy));
  TestHook hook;
  std::promise<DWORD> result;
  std::thread waiter([&] {
    pgr::sys::SetThreadWaitHook(&hook);
    result.set_value(WaitForSingleObject(e, kFaultTimeout));
    pgr::sys::SetThreadWaitHook(nullptr);
  });
  hook.AwaitEntered();
  ASSERT_TRUE(CloseHandle(e));
  SetEvent(copy);
  EXPECT_EQ(result.get_future().get(), WAIT_OBJECT_0);
  waiter.join();
  CloseHandle(copy);
}

TEST(WaitMultiple, AnyReturnsTheLowestSignalledIndexAndTakesOnlyThatSignal) {
  Event a(false), b(false), c(false);
  const HANDLE hs[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
}

TEST(WaitMultiple, AllTakesEverySignalAtOnceOrNone) {
  Event a(false), b(false), m(true);
  const HANDLE hs[] = {a.h, b.h, m.h};
  SetEvent(a.h);
  SetEvent(m.h);
  // Not all signalled: the wait times out and leaves a's signal where it was.
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_OBJECT_0);
  SetEvent(a.h);

  std::thread late([&] { SetEvent(b.h); });
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, kFaultTimeout), WAIT_OBJECT_0);
  late.join();
  EXPECT_EQ(WaitForSingleObject(a.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);  // manual reset stays set
}

// Waits that find their objects signalled, or have a zero time-out, never sleep; the cases
// below race them with each other and with sleeping waits.

TEST(FastPath, ZeroTimeOutTestsAndAutoResetConsumes) {
  struct Case {
    bool manual, initial;
    DWORD first, second;  // results of two zero time-out waits in a row
  };
  const Case cases[] = {
      {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << ", initial " << c.initial);
    Event e(c.manual, c.initial);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.second);
    const HANDLE one[] = {e.h};
    EXPECT_EQ(WaitForMultipleObjects(1, one, TRUE, 0), c.second);
  }
}

TEST(FastPath, SettingASetAutoResetEventGivesOneSignalNotTwo) {
  Event e(false);
  ASSERT_TRUE(SetEvent(e.h));
  ASSERT_TRUE(SetEvent(e.h));
  EXPECT_EQ(WaitForSingleObject(e.h, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

// Two threads race for one auto-reset signal, round after round: exactly one takes it,
// whether they find it already set or sleep until it comes. The winner of a long wait
// releases the loser through a manual-reset event listed after the signal, so a second
// taking of the one signal would still show.
TEST(FastPath, AutoResetSignalIsTakenExactlyOnceByRacingWaiters) {
  enum class Order { SetBeforeZeroWaits, SetBeforeLongWaits, SetWhileTheySleep };
  for (Order order :
       {Order::SetBeforeZeroWaits, Order::SetBeforeLongWaits, Order::SetWhileTheySleep}) {
    SCOPED_TRACE(static_cast<int>(order));
    constexpr int kRounds = 2000;
    Event e(false), release(true);
    const HANDLE hs[] = {e.h, release.h};
    std::atomic<int> taken{0};
    std::barrier start(3), finish(3);
    auto racer = [&] {
      for (int r = 0; r < kRounds; ++r) {
        start.arrive_and_wait();
        if (order == Order::SetBeforeZeroWaits) {
          if (WaitForSingleObject(e.h, 0) == WAIT_OBJECT_0) ++taken;
        } else if (WaitForMultipleObjects(2, hs, FALSE, kFaultTimeout) == WAIT_OBJECT_0) {
          ++taken;
          SetEvent(release.h);
        }
        finish.arrive_and_wait();
      }
    };
    std::thread a(racer), b(racer);
    int wrong = 0;
    for (int r = 0; r < kRounds; ++r) {
      taken = 0;
      ResetEvent(release.h);
      if (order != Order::SetWhileTheySleep) SetEvent(e.h);
      start.arrive_and_wait();
      if (order == Order::SetWhileTheySleep) SetEvent(e.h);
      finish.arrive_and_wait();
      if (taken.load() != 1) ++wrong;
      WaitForSingleObject(e.h, 0);  // a round that went wrong must not spill over
    }
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
  }
}

// More sleeping waiters than are woken from the stack as well as fewer: every one wakes.
TEST(FastPath, ManualResetWakesEverySleepingWaiter) {
  for (int count : {1, 8, 9, 24}) {
    SCOPED_TRACE(count);
    Event e(true);
    std::atomic<int> woken{0}, started{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i) {
      waiters.emplace_back([&] {
        ++started;
        if (WaitForSingleObject(e.h, kFaultTimeout) == WAIT_OBJECT_0) ++woken;
      });
    }
    while (started.load() < count) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most of them asleep
    SetEvent(e.h);
    SetEvent(e.h);  // already set: changes nothing
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), count);
  }
}

// A wait for all against a thread taking one of its objects: one of them wins, and the
// loser leaves every signal it saw where it was.
TEST(FastPath, WaitAllTakesAllOrNoneWhileRacing) {
  constexpr int kRounds = 2000;
  Event a(false), b(false);
  const HANDLE both[] = {a.h, b.h};
  std::barrier start(3), finish(3);
  std::atomic<bool> allTaken{false}, oneTaken{false};
  std::thread all([&] {
    for (int r = 0; r < kRounds; ++r) {
      start.arrive_and_wait();
      allTaken = WaitForMultipleObjects(2, both, TRUE, 0) == WAIT_OBJECT_0;
      finish.arrive_and_wait();
    }
  });
  std::thread one([&] {
    for (int r = 0; r < kRounds; ++r) {
      start.arrive_and_wait();
      oneTaken = WaitForSingleObject(a.h, 0) == WAIT_OBJECT_0;
      finish.arrive_and_wait();
    }
  });
  int wrong = 0;
  for (int r = 0; r < kRounds; ++r) {
    SetEvent(a.h);
    SetEvent(b.h);
    start.arrive_and_wait();
    finish.arrive_and_wait();
    const bool aLeft = WaitForSingleObject(a.h, 0) == WAIT_OBJECT_0;
    const bool bLeft = WaitForSingleObject(b.h, 0) == WAIT_OBJECT_0;
    const bool ok = allTaken.load() != oneTaken.load() && !aLeft && bLeft == oneTaken.load();
    if (!ok) ++wrong;
  }
  all.join();
  one.join();
  EXPECT_EQ(wrong, 0);
}

// Two threads hand a turn back and forth through two auto-reset events: a wake lost
// between the setter and a sleeping waiter stalls the exchange until the time-out.
TEST(FastPath, PingPongLosesNoWake) {
  constexpr int kRounds = 20000;
  Event ping(false), pong(false);
  std::atomic<int> failures{0};
  std::thread partner([&] {
    for (int r = 0; r < kRounds; ++r) {
      if (WaitForSingleObject(ping.h, kFaultTimeout) != WAIT_OBJECT_0) ++failures;
      SetEvent(pong.h);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    SetEvent(ping.h);
    if (WaitForSingleObject(pong.h, kFaultTimeout) != WAIT_OBJECT_0) ++failures;
  }
  partner.join();
  EXPECT_EQ(failures.load(), 0);
}

// Sleeping wait-all waits on one set of objects, each thread naming them in its own order
// (the objects were also made in an order of their own): every round of signals is taken
// whole by exactly one waiter. A wait that took part of a set would leave a round short
// and the setter waiting; waits that took their objects' states in opposite orders under
// per-object locks would stall each other.
TEST(WaitMultiple, SleepingWaitAllInDifferentOrdersTakesEachRoundWhole) {
  constexpr int kObjects = 5, kWaiters = 6, kRounds = 1500;
  std::vector<Event> events;
  std::vector<Event> spacers;  // made between them, so table order and handle order differ
  for (int i = 0; i < kObjects; ++i) {
    spacers.emplace_back(false);
    events.emplace_back(false);
  }
  std::atomic<int> taken{0};
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      HANDLE order[kObjects];
      for (int i = 0; i < kObjects; ++i) {
        // Rotations, half of them reversed.
        const int k = (i + w) % kObjects;
        order[i] = events[w % 2 ? kObjects - 1 - k : k].h;
      }
      while (!stop.load()) {
        const DWORD r = WaitForMultipleObjects(kObjects, order, TRUE, 50);
        if (r == WAIT_OBJECT_0) {
          taken.fetch_add(1);
        } else if (r != WAIT_TIMEOUT) {
          failures.fetch_add(1);
        }
      }
    });
  }
  int stalled = 0;
  for (int round = 0; round < kRounds && stalled == 0; ++round) {
    for (int i = 0; i < kObjects; ++i) SetEvent(events[(i * 3 + round) % kObjects].h);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFaultTimeout);
    while (taken.load() <= round) {
      if (std::chrono::steady_clock::now() > deadline) {
        ++stalled;
        break;
      }
      std::this_thread::yield();
    }
  }
  stop = true;
  for (auto& t : waiters) t.join();
  EXPECT_EQ(stalled, 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(taken.load(), kRounds);
  for (const Event& e : events) EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

// Closing handles under a sleeping wait-all: the wait keeps its objects, so a signal
// through a duplicate still completes it; an object whose last handle went can never be
// signalled again, and the wait then runs to its time-out without taking the other
// object's signal.
TEST(WaitMultiple, CloseUnderASleepingWaitAll) {
  {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE aCopy = nullptr;
    ASSERT_TRUE(DuplicateHandle(a, &aCopy));
    Event b(false);
    TestHook hook;
    std::promise<DWORD> result;
    std::thread waiter([&] {
      pgr::sys::SetThreadWaitHook(&hook);
      const HANDLE hs[] = {a, b.h};
      result.set_value(WaitForMultipleObjects(2, hs, TRUE, kFaultTimeout));
      pgr::sys::SetThreadWaitHook(nullptr);
    });
    hook.AwaitEntered();
    ASSERT_TRUE(CloseHandle(a));
    SetEvent(b.h);
    SetEvent(aCopy);
    EXPECT_EQ(result.get_future().get(), WAIT_OBJECT_0);
    waiter.join();
    EXPECT_EQ(WaitForSingleObject(aCopy, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_TIMEOUT);
    CloseHandle(aCopy);
  }
  {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Event b(false);
    TestHook hook;
    std::promise<DWORD> result;
    std::thread waiter([&] {
      pgr::sys::SetThreadWaitHook(&hook);
      const HANDLE hs[] = {a, b.h};
      result.set_value(WaitForMultipleObjects(2, hs, TRUE, 200));
      pgr::sys::SetThreadWaitHook(nullptr);
    });
    hook.AwaitEntered();
    ASSERT_TRUE(CloseHandle(a));
    SetEvent(b.h);
    EXPECT_EQ(result.get_future().get(), WAIT_TIMEOUT);
    waiter.join();
    EXPECT_EQ(SetEvent(a), FALSE);
    EXPECT_EQ(WaitForSingleObject(b.h, 0), WAIT_OBJECT_0);  // b's signal was left alone
  }
}

TEST(WaitMultiple, BadArgumentsFail) {
  Event a(false);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, a.h);
  const HANDLE twice[] = {a.h, a.h};
  const HANDLE withBad[] = {a.h, nullptr};
  const struct {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},
      {2, withBad, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), c.error) << c.count;
  }
  // Waiting for any of one object named twice is allowed.
  SetEvent(a.h);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(WaitMultiple, SixtyFourObjects) {
  std::vector<Event> events;
  events.reserve(MAXIMUM_WAIT_OBJECTS);
  std::vector<HANDLE> hs;
  for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
    events.emplace_back(false);
    hs.push_back(events.back().h);
  }
  std::thread setter([&] { SetEvent(hs[63]); });
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, hs.data(), FALSE, kFaultTimeout),
            WAIT_OBJECT_0 + 63);
  setter.join();
}

// The wait hook: what a thread waiting in any wait of the layer serves for others.
class WaitHookTest : public ::testing::Test {
 protected:
  // Runs `wait` on a thread with `hook` installed; hands back the thread's waker once it
  // has entered its wait.
  void StartWaiter(std::function<DWORD()> wait) {
    std::promise<pgr::sys::ThreadWaker*> waker;
    waiter_ = std::thread([this, wait = std::move(wait), &waker] {
      pgr::sys::SetThreadWaitHook(&hook_);
      waiterId_ = GetCurrentThreadId();
      waker.set_value(pgr::sys::CurrentThreadWaker());
      result_.set_value(wait());
      pgr::sys::SetThreadWaitHook(nullptr);
    });
    waker_ = waker.get_future().get();
    hook_.AwaitEntered();
  }
  DWORD Result() {
    DWORD r = result_.get_future().get();
    waiter_.join();
    return r;
  }

  TestHook hook_;
  std::thread waiter_;
  std::promise<DWORD> result_;
  pgr::sys::ThreadWaker* waker_ = nullptr;
  DWORD waiterId_ = 0;
};

TEST_F(WaitHookTest, ServesWorkOnTheWaitingThreadBeforeTheSignalAndStillReturnsOnIt) {
  Event signal(false), served(true);
  StartWaiter([&] { return WaitForSingleObject(signal.h, kFaultTimeout); });

  DWORD servedOn = 0;
  // The work itself uses the layer: Serve runs outside the layer's locks.
  hook_.Queue([&] {
    servedOn = GetCurrentThreadId();
    SetEvent(served.h);
  });
  pgr::sys::WakeWaitingThread(waker_);
  ASSERT_EQ(WaitForSingleObject(served.h, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(servedOn, waiterId_);

  SetEvent(signal.h);
  EXPECT_EQ(Result(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(signal.h, 0), WAIT_TIMEOUT);  // the wait took it
}

TEST_F(WaitHookTest, WaitGoesOnToItsTimeOutAfterServing) {
  Event never(false), served(true);
  const auto start = std::chrono::steady_clock::now();
  StartWaiter([&] { return WaitForSingleObject(never.h, 300); });
  hook_.Queue([&] { SetEvent(served.h); });
  pgr::sys::WakeWaitingThread(waker_);
  ASSERT_EQ(WaitForSingleObject(served.h, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(Result(), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// Work served inside a wait may itself wait; a signal for the outer wait that arrives
// meanwhile must not be lost.
TEST_F(WaitHookTest, NestedWaitInServedWorkKeepsTheOuterSignal) {
  Event outer(false), inner(false), innerStarted(true), innerDone(true);
  StartWaiter([&] { return WaitForSingleObject(outer.h, kFaultTimeout); });
  hook_.Queue([&] {
    SetEvent(innerStarted.h);
    if (WaitForSingleObject(inner.h, kFaultTimeout) == WAIT_OBJECT_0) SetEvent(innerDone.h);
  });
  pgr::sys::WakeWaitingThread(waker_);
  ASSERT_EQ(WaitForSingleObject(innerStarted.h, kFaultTimeout), WAIT_OBJECT_0);
  SetEvent(outer.h);
  SetEvent(inner.h);
  ASSERT_EQ(WaitForSingleObject(innerDone.h, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(Result(), WAIT_OBJECT_0);
}

TEST_F(WaitHookTest, WakeBeforeTheWaitIsServedByTheNextWait) {
  Event served(true), signal(false);
  std::promise<pgr::sys::ThreadWaker*> wakerPromise;
  std::promise<void> go;
  std::thread t([&] {
    pgr::sys::SetThreadWaitHook(&hook_);
    wakerPromise.set_value(pgr::sys::CurrentThreadWaker());
    // Not waiting in the layer yet: the wake must be remembered.
    go.get_future().wait();
    result_.set_value(WaitForSingleObject(signal.h, kFaultTimeout));
    pgr::sys::SetThreadWaitHook(nullptr);
  });
  pgr::sys::ThreadWaker* w = wakerPromise.get_future().get();
  hook_.Queue([&] {
    SetEvent(served.h);
    SetEvent(signal.h);
  });
  pgr::sys::WakeWaitingThread(w);
  go.set_value();
  EXPECT_EQ(WaitForSingleObject(served.h, kFaultTimeout), WAIT_OBJECT_0);
  EXPECT_EQ(result_.get_future().get(), WAIT_OBJECT_0);
  t.join();
}

TEST(WaitHook, ThreadWithoutHookIsWokenSpuriouslyAndKeepsWaiting) {
  Event signal(false), returned(true);
  std::promise<pgr::sys::ThreadWaker*> wakerPromise;
  std::thread t([&] {
    wakerPromise.set_value(pgr::sys::CurrentThreadWaker());
    if (WaitForSingleObject(signal.h, kFaultTimeout) == WAIT_OBJECT_0) SetEvent(returned.h);
  });
  pgr::sys::ThreadWaker* w = wakerPromise.get_future().get();
  for (int i = 0; i < 20; ++i) pgr::sys::WakeWaitingThread(w);
  EXPECT_EQ(WaitForSingleObject(returned.h, 100), WAIT_TIMEOUT);
  SetEvent(signal.h);
  EXPECT_EQ(WaitForSingleObject(returned.h, kFaultTimeout), WAIT_OBJECT_0);
  t.join();
}

TEST(WaitHook, SleepDoesNotServe) {
  TestHook hook;
  std::atomic<int> served{0};
  hook.Queue([&] { ++served; });
  pgr::sys::WaitHook* previous = pgr::sys::SetThreadWaitHook(&hook);
  EXPECT_EQ(pgr::sys::ThreadWaitHook(), &hook);
  pgr::sys::WakeWaitingThread(pgr::sys::CurrentThreadWaker());
  Sleep(20);
  EXPECT_EQ(served.load(), 0);
  Event never(false);
  EXPECT_EQ(WaitForSingleObject(never.h, 50), WAIT_TIMEOUT);
  EXPECT_EQ(served.load(), 1);
  pgr::sys::SetThreadWaitHook(previous);
}

TEST(WaitHook, WakingAThreadThatHasEndedIsHarmless) {
  pgr::sys::ThreadWaker* w = nullptr;
  std::thread([&] { w = pgr::sys::CurrentThreadWaker(); }).join();
  ASSERT_NE(w, nullptr);
  pgr::sys::WakeWaitingThread(w);
  pgr::sys::WakeWaitingThread(nullptr);
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again
  BOOL other = TRUE;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);  // still held once
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowTheSystem) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);  // the old value
  EXPECT_EQ(v, 15);
  EXPECT_EQ(InterlockedExchange(&v, -1), 15);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, 0), -1);  // no match: unchanged
  EXPECT_EQ(v, -1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 7, -1), -1);
  EXPECT_EQ(v, 7);
  volatile LONG top = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u));  // wraps
}

TEST(Interlocked, CountsExactlyUnderContention) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) InterlockedIncrement(&counter);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 400000);
}

TEST(Ids, ThreadAndProcessIdsAreTheSystems) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, static_cast<DWORD>(gettid()));
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

}  // namespace
