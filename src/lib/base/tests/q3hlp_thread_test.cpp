#include "lib/base/q3hlp_thread.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/os_heap.h"
#include "platform/sys/thread.h"

namespace {

using namespace std::chrono_literals;

// Kind 62, which carries the start records, counted: which carriers were handed out and
// which came back.
struct CountingKind62 {
  static inline std::mutex mutex;
  static inline std::condition_variable freedSignal;
  static inline std::vector<void*> allocated;
  static inline std::vector<void*> freed;
  static inline bool failAllocation = false;

  static void* Alloc(std::uint8_t, std::size_t size) {
    std::lock_guard lock(mutex);
    if (failAllocation) return nullptr;
    void* p = std::malloc(size);
    allocated.push_back(p);
    return p;
  }
  static bool Free(std::uint8_t, void* p) {
    {
      std::lock_guard lock(mutex);
      freed.push_back(p);
    }
    std::free(p);
    freedSignal.notify_all();
    return true;
  }
  static void* Resize(std::uint8_t, void* p, std::size_t size) { return std::realloc(p, size); }
  static std::size_t Size(std::uint8_t, void* p) { return malloc_usable_size(p); }

  static bool WasFreed(void* carrier) {
    std::lock_guard lock(mutex);
    return std::find(freed.begin(), freed.end(), carrier) != freed.end();
  }
  static bool WaitFreed(void* carrier) {
    std::unique_lock lock(mutex);
    return freedSignal.wait_for(lock, 10s, [carrier] {
      return std::find(freed.begin(), freed.end(), carrier) != freed.end();
    });
  }
  static void* LastAllocated() {
    std::lock_guard lock(mutex);
    return allocated.empty() ? nullptr : allocated.back();
  }
};

class ThreadStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OsHeapFree(OsHeapAlloc62(1));  // the run-time kinds are in place
    Empty();
    OsHeapRegisterKind(62, 0x003E, CountingKind62::Alloc, CountingKind62::Free,
                       CountingKind62::Resize, CountingKind62::Size);
    std::lock_guard lock(CountingKind62::mutex);
    CountingKind62::allocated.clear();
    CountingKind62::freed.clear();
    CountingKind62::failAllocation = false;
  }
  void TearDown() override {
    Empty();
    OsHeapRegisterKind(62, 0x003E, OsHeapRtAlloc, OsHeapRtFree, OsHeapRtResize, OsHeapRtSize);
  }
  static void Empty() { OsHeapRegisterKind(62, 0x003E, nullptr, nullptr, nullptr, nullptr); }
};

struct Observed {
  void* argument = nullptr;
  std::thread::id thread;
  std::size_t stackSize = 0;
  std::vector<void*> freedBeforeRun;
};

struct StartProbe {
  std::promise<Observed> done;
  Observed observed;
};

void Observe(void* argument) {
  auto* run = static_cast<StartProbe*>(argument);
  Observed seen;
  seen.argument = argument;
  seen.thread = std::this_thread::get_id();
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &seen.stackSize);
    pthread_attr_destroy(&attr);
  }
  {
    std::lock_guard lock(CountingKind62::mutex);
    seen.freedBeforeRun = CountingKind62::freed;
  }
  run->done.set_value(seen);
}

TEST_F(ThreadStartTest, RunsTheRoutineAfterFreeingItsRecord) {
  StartProbe run;
  auto future = run.done.get_future();
  const std::intptr_t started = Q3HlpBeginThread(Observe, 0x2000, &run, 0);
  ASSERT_NE(started, -1);
  void* record = CountingKind62::LastAllocated();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const Observed seen = future.get();
  EXPECT_EQ(seen.argument, &run);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  EXPECT_NE(std::find(seen.freedBeforeRun.begin(), seen.freedBeforeRun.end(), record),
            seen.freedBeforeRun.end());
}

TEST_F(ThreadStartTest, OnlyTheLow16BitsOfTheStackSizeCount) {
  struct Case {
    std::uint32_t requested;
    std::size_t atLeast, atMost;
  };
  // Zero means the platform's default of 1 MiB, anything else is raised to 256 KiB. The C
  // run time may hand a thread a cached stack up to four times the size asked for.
  const Case cases[] = {{0x12000, 256 * 1024, 1024 * 1024},
                        {0x402000, 256 * 1024, 1024 * 1024},
                        {0x30000, 1024 * 1024, SIZE_MAX}};
  for (const Case& c : cases) {
    StartProbe run;
    auto future = run.done.get_future();
    ASSERT_NE(Q3HlpBeginThread(Observe, c.requested, &run, 0), -1);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const std::size_t stack = future.get().stackSize;
    EXPECT_GE(stack, c.atLeast) << std::hex << c.requested;
    EXPECT_LE(stack, c.atMost) << std::hex << c.requested;
  }
}

TEST_F(ThreadStartTest, NullRoutineStillStartsAndFreesItsRecord) {
  ASSERT_NE(Q3HlpBeginThread(nullptr, 0, nullptr, 0), -1);
  void* record = CountingKind62::LastAllocated();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(CountingKind62::WaitFreed(record));
}

TEST_F(ThreadStartTest, NoRecordNoThread) {
  {
    std::lock_guard lock(CountingKind62::mutex);
    CountingKind62::failAllocation = true;
  }
  StartProbe run;
  auto future = run.done.get_future();
  EXPECT_EQ(Q3HlpBeginThread(Observe, 0x2000, &run, 0), -1);
  EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
}

TEST(ThreadPriority, LevelsMapToSystemPriorities) {
  struct Case {
    int level, priority;
  };
  const Case cases[] = {{0, THREAD_PRIORITY_LOWEST},       {1, THREAD_PRIORITY_NORMAL},
                        {2, THREAD_PRIORITY_ABOVE_NORMAL}, {3, THREAD_PRIORITY_HIGHEST},
                        {4, THREAD_PRIORITY_TIME_CRITICAL}, {-1, THREAD_PRIORITY_TIME_CRITICAL}};
  for (const Case& c : cases) {
    struct Result {
      BOOL ok;
      int priority;
    };
    struct Job {
      int level;
      std::promise<Result> done;
    } job{c.level, {}};
    auto future = job.done.get_future();
    // A thread of its own, so the test's thread keeps its priority.
    ASSERT_NE(Q3HlpBeginThread(
                  [](void* arg) {
                    auto* j = static_cast<Job*>(arg);
                    const BOOL ok = OsSetThreadPriority(j->level);
                    j->done.set_value({ok, GetThreadPriority(GetCurrentThread())});
                  },
                  0, &job, 0),
              -1);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const Result result = future.get();
    EXPECT_TRUE(result.ok) << c.level;
    EXPECT_EQ(result.priority, c.priority) << c.level;
  }
}

}  // namespace
