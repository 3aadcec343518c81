#include "lib/base/os_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/sys/sys_testing.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;

struct Family {
  const char* name;
  void (*enter)(OsLock*);
  void (*leave)(OsLock*);
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

const Family kFamilies[] = {
    {"First", OsLockEnter, OsLockLeave},
    {"Second", OsLock2Enter, OsLock2Leave},
};

class LockFamilyTest : public ::testing::TestWithParam<Family> {
 protected:
  void TearDown() override { pgr::sys::FailEventCreationForTest(false); }
  void Enter() { GetParam().enter(&lock_); }
  void Leave() { GetParam().leave(&lock_); }

  OsLock lock_;
};

INSTANTIATE_TEST_SUITE_P(Families, LockFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

void ExpectFree(const OsLock& lock) {
  EXPECT_EQ(lock.lockCount, -1);
  EXPECT_EQ(lock.owner, 0);
  EXPECT_EQ(lock.recursion, 0);
}

TEST_P(LockFamilyTest, RecursiveEntriesCountAndUnwind) {
  Enter();
  Enter();
  Enter();
  EXPECT_EQ(lock_.owner, OsCurrentThreadId());
  EXPECT_EQ(lock_.lockCount, 2);
  EXPECT_EQ(lock_.recursion, 2);
  Leave();
  Leave();
  EXPECT_EQ(lock_.owner, OsCurrentThreadId());
  EXPECT_EQ(lock_.lockCount, 0);
  Leave();
  ExpectFree(lock_);
  EXPECT_EQ(lock_.wakeEvent, 0);  // no contention, no system object
}

TEST_P(LockFamilyTest, LeaveByAnotherThreadChangesNothing) {
  Enter();
  Enter();
  std::thread other([this] { Leave(); });
  other.join();
  EXPECT_EQ(lock_.owner, OsCurrentThreadId());
  EXPECT_EQ(lock_.lockCount, 1);
  EXPECT_EQ(lock_.recursion, 1);
  Leave();
  Leave();
  ExpectFree(lock_);
}

// Threads enter (sometimes recursively) and update a counter that is only safe under the
// lock; a lost update or two threads inside at once shows a broken hand-over.
void RunMutualExclusion(const Family& family, OsLock* lock, int threads, int iterations) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < iterations; ++i) {
        family.enter(lock);
        const bool nested = (i + t) % 3 == 0;
        if (nested) family.enter(lock);
        if (inside.fetch_add(1) != 0) overlap = true;
        const long long seen = counter;
        if (i % 7 == 0) std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
        if (nested) family.leave(lock);
        family.leave(lock);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, static_cast<long long>(threads) * iterations);
  ExpectFree(*lock);
  EXPECT_EQ(lock->waiterCount, -1);
}

TEST_P(LockFamilyTest, ContendingThreadsExcludeEachOther) {
  RunMutualExclusion(GetParam(), &lock_, 4, 3000);
}

TEST_P(LockFamilyTest, WithoutEventsThreadsAlternateThroughTheHandOffFlag) {
  pgr::sys::FailEventCreationForTest(true);
  Enter();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    Enter();
    got = true;
    Leave();
  });
  ASSERT_TRUE(WaitUntil([&] { return OsAtomicRead(&lock_.wakeEvent) == -1; }));
  EXPECT_FALSE(got);
  Leave();
  waiter.join();
  EXPECT_TRUE(got);

  RunMutualExclusion(GetParam(), &lock_, 2, 300);
  EXPECT_EQ(lock_.handOff, 0);  // every hand-off was taken
}

// Holds the lock until a second thread waits on its event; returns the event's value.
std::int32_t ContendOnce(const Family& family, OsLock* lock) {
  family.enter(lock);
  std::thread waiter([&] {
    family.enter(lock);
    family.leave(lock);
  });
  std::int32_t event = 0;
  EXPECT_TRUE(WaitUntil([&] {
    event = OsAtomicRead(&lock->wakeEvent);
    return event != 0 && OsAtomicRead(&lock->waiterCount) == 0;
  }));
  family.leave(lock);
  waiter.join();
  return event;
}

TEST(OsLock2Test, LastWaiterGivesTheEventBack) {
  OsLock lock;
  const std::int32_t event = ContendOnce(kFamilies[1], &lock);
  ASSERT_GT(event, 0);
  EXPECT_EQ(lock.wakeEvent, 0);
  EXPECT_EQ(lock.waiterCount, -1);
  ExpectFree(lock);
  EXPECT_FALSE(CloseHandle(Long32ToHandle(event)));  // already closed by the lock
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(OsLockTest, FirstFamilyKeepsItsEventUntilDeleted) {
  OsLock lock;
  const std::int32_t event = ContendOnce(kFamilies[0], &lock);
  ASSERT_GT(event, 0);
  EXPECT_EQ(lock.wakeEvent, event);
  ExpectFree(lock);

  // The kept event serves the next contention too.
  EXPECT_EQ(ContendOnce(kFamilies[0], &lock), event);

  OsLockDelete(&lock);
  EXPECT_EQ(lock.wakeEvent, -1);
  EXPECT_FALSE(CloseHandle(Long32ToHandle(event)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A deleted lock still excludes, in spin mode.
  RunMutualExclusion(kFamilies[0], &lock, 2, 200);
}

TEST(OsLockTest, InitRestoresAFreeLock) {
  OsLock lock;
  lock.lockCount = 5;
  lock.owner = 7;
  lock.recursion = 2;
  lock.waiterCount = 3;
  lock.wakeEvent = -1;
  lock.handOff = 1;
  OsLockInit(&lock);
  ExpectFree(lock);
  EXPECT_EQ(lock.waiterCount, -1);
  EXPECT_EQ(lock.wakeEvent, 0);
  EXPECT_EQ(lock.handOff, 0);
}

TEST(OsWaitTest, TimeoutWaitSeesASignalOnceAndTimesOutAfterwards) {
  HANDLE event = OsEventCreate();  // starts signalled
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(OsWaitTimeout(event, 0));
  EXPECT_FALSE(OsWaitTimeout(event, 20));  // auto-reset: the signal was consumed
  EXPECT_TRUE(OsEventSignal(event));
  EXPECT_TRUE(OsWaitTimeout(event, 5000));
  EXPECT_TRUE(OsHandleClose(event));
}

TEST(OsWaitTest, CreateFailureGivesZero) {
  pgr::sys::FailEventCreationForTest(true);
  EXPECT_EQ(OsEventCreate(), nullptr);
  pgr::sys::FailEventCreationForTest(false);
}

TEST(OsWaitTest, ClosingZeroMakesNoSystemCall) {
  SetLastError(1234);
  EXPECT_EQ(OsHandleClose(nullptr), 0);
  EXPECT_EQ(GetLastError(), 1234u);  // CloseHandle(0) would have set an error
}

TEST(OsAtomicTest, OperationsReportOldOrNewValues) {
  volatile std::int32_t value = 5;
  EXPECT_EQ(OsAtomicExchange(&value, -1), 5);
  EXPECT_EQ(OsAtomicIncrementResult(&value), 0);
  EXPECT_EQ(OsAtomicDecrementResult(&value), -1);
  OsAtomicIncrement(&value);
  OsAtomicIncrement(&value);
  OsAtomicDecrement(&value);
  EXPECT_EQ(OsAtomicRead(&value), 0);
  EXPECT_EQ(OsAtomicCompareExchange(&value, 9, 1), 0);  // no match: unchanged
  EXPECT_EQ(OsAtomicCompareExchange(&value, 9, 0), 0);
  EXPECT_EQ(value, 9);
}

}  // namespace
