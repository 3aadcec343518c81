// The exec loop: delivery in order from many producers at once (events, tasks, synchronous
// tasks), events nobody may see, the loop's end, and synchronous tasks that can never run.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/session/app_object.h"
#include "lib/session/session_testing.h"
#include "lib/session/tests/support/test_app.h"
#include "support/test_wait.h"

namespace {

using pgr::session_test::CountedKx;
using pgr::session_test::MakeTask;
using pgr::session_test::TestApp;

constexpr std::uint32_t kProducerEvent = 5000;

// Records what reached it; touched only on the exec thread.
class EventRecorder : public Kx {
 public:
  const char* GetClassName() const override { return "KxRecorder"; }
  bool ProcessEventI(KxEvent* event) override {
    seen.push_back({event->param1, event->param2});
    threads.push_back(OsCurrentThreadId());
    delete event;
    return true;
  }
  struct Seen {
    std::uint32_t producer;
    std::uint32_t sequence;
  };
  std::vector<Seen> seen;
  std::vector<std::int32_t> threads;
};

// Posts itself into the recorder's list when run.
class RecordingTask : public KxTask {
 public:
  RecordingTask(EventRecorder* recorder, std::uint32_t producer, std::uint32_t sequence)
      : recorder_(recorder), producer_(producer), sequence_(sequence) {}
  void Run() override {
    recorder_->seen.push_back({producer_, sequence_});
    recorder_->threads.push_back(OsCurrentThreadId());
  }

 private:
  EventRecorder* recorder_;
  std::uint32_t producer_;
  std::uint32_t sequence_;
};

class SyncRecordingTask : public RecordingTask {
 public:
  using RecordingTask::RecordingTask;
  void Done() override { done = true; }  // on the caller's stack: not deleted
  bool done = false;
};

TEST(ExecLoopTest, EightProducersAtOnceLoseNothingAndKeepTheirOrder) {
  constexpr std::uint32_t kProducers = 8;
  constexpr std::uint32_t kPerProducer = 3000;
  EventRecorder recorder;
  TestApp app;
  app.StartLoop();

  std::atomic<int> failures{0};
  std::atomic<int> syncNotDone{0};
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (std::uint32_t s = 0; s < kPerProducer; ++s) {
        DWORD result;
        switch (s % 3) {
          case 0:
            result = app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, p, s));
            break;
          case 1:
            result = app.RunTask(new RecordingTask(&recorder, p, s));
            break;
          default: {
            SyncRecordingTask task(&recorder, p, s);
            result = app.RunTaskSync(&task);
            if (!task.done) ++syncNotDone;
          }
        }
        if (result != 0) ++failures;
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // Behind everything queued: the loop has delivered all of it once this ran.
  auto last = MakeTask([] {});
  ASSERT_EQ(app.RunTaskSync(&last), 0u);

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(syncNotDone.load(), 0) << "a synchronous post returned before its Done ran";
  ASSERT_EQ(recorder.seen.size(), kProducers * kPerProducer);
  std::vector<std::int64_t> next(kProducers, 0);
  for (const auto& seen : recorder.seen) {
    ASSERT_LT(seen.producer, kProducers);
    ASSERT_EQ(seen.sequence, next[seen.producer]) << "producer " << seen.producer;
    ++next[seen.producer];
  }
  const std::int32_t execThread = app.GetExecThreadId();
  for (std::int32_t thread : recorder.threads) ASSERT_EQ(thread, execThread);
  app.StopLoop();
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
}

TEST(ExecLoopTest, AFailedPostReturnsAtOnceAndLeavesTheTaskUnrun) {
  TestApp app;
  app.StartLoop();
  bool ran = false;
  auto task = MakeTask([&] { ran = true; });

  app.refusePosts = true;
  EXPECT_EQ(app.RunTaskSync(&task), 1u);
  EXPECT_EQ(app.RunTask(&task), 1u);
  app.refusePosts = false;

  // The real queue refusing to grow: hold the loop and fill one step first.
  std::atomic<bool> release{false};
  auto stall = MakeTask([&] {
    while (!release.load()) OsSleep(1);
  });
  ASSERT_EQ(app.RunTask(&stall), 0u);  // the loop is busy from here
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return stall.runs.load() == 1; }));
  for (int n = 0; n < 128; ++n) app.PostEvent(KxEvent::NewArgs(nullptr, 1000));
  KxEventQueueFailAllocationsForTest(1);
  EXPECT_EQ(app.RunTaskSync(&task), 1u);
  KxEventQueueFailAllocationsForTest(0);
  release = true;
  auto last = MakeTask([] {});
  EXPECT_EQ(app.RunTaskSync(&last), 0u);
  EXPECT_FALSE(ran);
  EXPECT_EQ(task.dones.load(), 0);
}

TEST(ExecLoopTest, ASynchronousTaskPostedBeforeTheLoopRunsOnceItStarts) {
  TestApp app;
  auto task = MakeTask([] {});
  std::atomic<DWORD> result{99};
  std::thread caller([&] { result = app.RunTaskSync(&task); });
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.Queue().GetCount() == 1; }));
  EXPECT_EQ(result.load(), 99u);
  app.StartLoop();
  caller.join();
  EXPECT_EQ(result.load(), 0u);
  EXPECT_EQ(task.runs.load(), 1);
  EXPECT_EQ(task.dones.load(), 1);
}

TEST(ExecLoopTest, EventsNobodyMaySeeAreDroppedUnread) {
  TestApp app;
  EventRecorder recorder;
  std::atomic<int> deaths{0};
  app.PostEvent(KxEvent::NewObject(nullptr, kProducerEvent, new CountedKx(&deaths), 0));
  app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, 0, 1));
  app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, 0, 2));
  app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, 0, 3));
  EXPECT_TRUE(app.ForgetTarget(&recorder));
  app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, 0, 4));
  // An event the application does not handle is deleted by the loop.
  app.PostEvent(KxEvent::NewObject(&app, 31999, new CountedKx(&deaths), 0));
  app.StartLoop();
  auto last = MakeTask([] {});
  ASSERT_EQ(app.RunTaskSync(&last), 0u);
  ASSERT_EQ(recorder.seen.size(), 1u);
  EXPECT_EQ(recorder.seen[0].sequence, 4u);
  EXPECT_EQ(deaths.load(), 2);
}

TEST(ExecLoopTest, TheLoopEndsWithTheEventThatClosesAndLeavesTheRestQueued) {
  TestApp app;
  EventRecorder recorder;
  app.StartLoop();
  std::atomic<bool> release{false};
  auto stall = MakeTask([&] {
    while (!release.load()) OsSleep(1);
  });
  app.RunTask(&stall);
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kAppClosed));
  app.PostEvent(KxEvent::NewArgs(&recorder, kProducerEvent, 0, 1));
  release = true;
  ASSERT_TRUE(app.WaitExecEnded(10000));
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
  EXPECT_EQ(app.GetExecThreadId(), 0);
  EXPECT_FALSE(app.IsExecRunning());
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(app.Queue().GetCount(), 1u);

  // A synchronous task can never run now: the caller gets its failure back, not a hang.
  auto late = MakeTask([] {});
  EXPECT_EQ(app.RunTaskSync(&late), 1u);
  EXPECT_EQ(late.runs.load(), 0);
  EXPECT_EQ(app.Queue().GetCount(), 1u);
}

TEST(ExecLoopTest, ASynchronousTaskDroppedWithTheQueueReleasesItsCaller) {
  TestApp app;
  auto task = MakeTask([] {});
  std::atomic<DWORD> result{99};
  std::thread caller([&] { result = app.RunTaskSync(&task); });
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.Queue().GetCount() == 1; }));
  app.Queue().Clear();  // as the queue's end does: the event goes undelivered
  caller.join();
  EXPECT_EQ(result.load(), 1u);
  EXPECT_EQ(task.runs.load(), 0);
}

TEST(ExecLoopTest, StartingRules) {
  struct Case {
    DWORD status;
    DWORD prepared;
    DWORD after;
  } cases[] = {{kx_app_status::kIdle, 0, kx_app_status::kIdle},
               {kx_app_status::kOpening, 0, kx_app_status::kExecuting},
               {kx_app_status::kOpening2, 0, kx_app_status::kExecuting},
               {kx_app_status::kExecuting, 1, kx_app_status::kExecuting},
               {kx_app_status::kClosed, 1, kx_app_status::kClosed},
               {kx_app_status::kOpenFailed, 1, kx_app_status::kOpenFailed}};
  for (const auto& c : cases) {
    TestApp app;
    app.SetStatus(c.status);
    EXPECT_EQ(app.PrepareExec(), c.prepared) << c.status;
    EXPECT_EQ(app.GetStatus(), c.after) << c.status;
  }

  TestApp app;
  app.StartLoop();
  EXPECT_EQ(app.ExecThread(), 1u) << "a second loop";
  EXPECT_EQ(app.Exec(), 1u) << "executing already";
  // From the exec thread itself a synchronous task is refused instead of waiting forever.
  std::atomic<DWORD> inner{99};
  auto outer = MakeTask([&] {
    auto nested = MakeTask([] {});
    inner = app.RunTaskSync(&nested);
  });
  ASSERT_EQ(app.RunTaskSync(&outer), 0u);
  EXPECT_EQ(inner.load(), 1u);
  EXPECT_EQ(KxApp::GetApp(), &app);
}

TEST(ExecLoopTest, OneLoopOnlyEvenFromIdle) {
  TestApp app;  // Idle: starting leaves the status, so only the loop itself can refuse
  ASSERT_EQ(app.ExecThread(), 0u);
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return app.GetExecThreadId() != 0; }));
  EXPECT_EQ(app.Exec(), 1u);
  EXPECT_EQ(app.GetStatus(), kx_app_status::kIdle);
}

TEST(ExecLoopTest, ExecRunsTheLoopOnTheCallingThread) {
  TestApp app;
  app.Open();
  app.PostEvent(KxEvent::NewArgs(&app, kx_event::kAppClosed));
  EXPECT_EQ(app.Exec(), 0u);
  EXPECT_EQ(app.GetStatus(), kx_app_status::kExecEnded);
  EXPECT_EQ(app.Events(), (std::vector<std::uint32_t>{kx_event::kAppClosed}));
}

}  // namespace
