#include "lib/base/qel_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/os_lock.h"
#include "support/test_threads.h"
#include "support/test_wait.h"

namespace {

using namespace std::chrono_literals;
using namespace pgr::test;

// A job with a record of its runs. The callback can be held inside a run until the
// test lets it go, and can raise the stage or hold the job before it returns.
struct TestJob {
  QelJob job;  // first, so the callback finds the record
  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  bool blockFirstRun = false;
  bool inside = false;
  bool released = false;
  std::uint8_t setStage = 0;
  bool holdSelf = false;
  std::int32_t thread = 0;
  std::vector<int>* order = nullptr;
  int id = 0;

  static void Run(QelJob* job) {
    auto* self = reinterpret_cast<TestJob*>(job);
    std::unique_lock<std::mutex> hold(self->mutex);
    self->thread = OsCurrentThreadId();
    if (self->order) self->order->push_back(self->id);
    const bool block = self->blockFirstRun && self->runs == 0;
    ++self->runs;
    self->inside = true;
    self->changed.notify_all();
    if (block) self->changed.wait(hold, [self] { return self->released; });
    self->inside = false;
    if (self->setStage) job->stage = self->setStage;
    if (self->holdSelf) {
      hold.unlock();
      job->prerequisite = job;
      QelJobSubmit(job);
    }
  }

  explicit TestJob(std::uint8_t level) {
    job.callback = Run;
    job.level = level;
  }
  bool WaitInside() {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, 5s, [this] { return inside; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex);
    released = true;
    changed.notify_all();
  }
  int Runs() {
    std::lock_guard<std::mutex> hold(mutex);
    return runs;
  }
};

class QelJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ThreadCountSettlesAt(kWorkerName, 0));
    ASSERT_TRUE(QelJobsInit());
  }
  void TearDown() override {
    QelJobsTerm();
    EXPECT_TRUE(ThreadCountSettlesAt(kWorkerName, 0));
  }
  static constexpr const char* kWorkerName = "qel-job-";
};

TEST_F(QelJobsTest, RunsJobsOnWorkersAndWaitsForThem) {
  std::vector<TestJob*> jobs;
  for (std::uint8_t level : {0, 1, 3}) jobs.push_back(new TestJob(level));
  for (TestJob* job : jobs) QelJobSubmit(&job->job);
  for (TestJob* job : jobs) {
    QelJobWait(&job->job, kQelJobFinished, 0);
    EXPECT_EQ(job->Runs(), 1);
    EXPECT_NE(job->thread, OsCurrentThreadId());
    EXPECT_LT(getpriority(PRIO_PROCESS, static_cast<id_t>(job->thread)), 19);  // not group 1
    EXPECT_EQ(QelJobState(&job->job), kQelJobIdle);
  }
  for (TestJob* job : jobs) delete job;
}

TEST_F(QelJobsTest, BackgroundLevelsRunOnTheSlowWorker) {
  TestJob job(20);
  QelJobSubmit(&job.job);
  QelJobWait(&job.job, kQelJobFinished, 20);  // waiting at 20 keeps it in group 1
  EXPECT_EQ(job.Runs(), 1);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(job.thread)), 19);
}

TEST_F(QelJobsTest, UnservedLevelRunsOnlyWhenAWaitRaisesIt) {
  TestJob parked(60), urgent(0);
  QelJobSubmit(&parked.job);
  QelJobSubmit(&urgent.job);
  QelJobWait(&urgent.job, kQelJobFinished, 0);
  // Workers were free, yet the level-60 job was left alone.
  EXPECT_EQ(parked.Runs(), 0);
  EXPECT_EQ(QelJobState(&parked.job), kQelJobReady);

  QelJobWait(&parked.job, kQelJobFinished, 0);
  EXPECT_EQ(parked.Runs(), 1);
  EXPECT_EQ(parked.job.level, 0);
}

TEST_F(QelJobsTest, DependantAtAServedLevelPullsItsPrerequisiteFirst) {
  std::vector<int> order;
  TestJob first(60), second(0);
  first.order = second.order = &order;
  first.id = 1;
  second.id = 2;
  QelJobSubmit(&first.job);
  second.job.prerequisite = &first.job;
  second.job.needStage = kQelJobFinished;
  QelJobSubmit(&second.job);
  QelJobWait(&second.job, kQelJobFinished, 0);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
}

TEST_F(QelJobsTest, ResubmittedWhileRunningRunsOnceMore) {
  TestJob job(0);
  job.blockFirstRun = true;
  QelJobSubmit(&job.job);
  ASSERT_TRUE(job.WaitInside());
  QelJobSubmit(&job.job);
  EXPECT_EQ(QelJobState(&job.job), kQelJobRunAgain);
  job.Release();
  QelJobWait(&job.job, kQelJobFinished, 0);
  EXPECT_EQ(job.Runs(), 2);
}

// A dependant needing stage 2 goes as soon as its prerequisite reaches it, however the
// prerequisite carries on; one needing more waits for the prerequisite to finish.
TEST_F(QelJobsTest, DependantsAreReleasedByTheStageTheyNeed) {
  struct Case {
    const char* name;
    std::uint8_t stageSet;
    bool holdSelf;
    bool releasedEarly;
  };
  for (const Case c : {Case{"held at stage 2", 2, true, true},
                       Case{"held at stage 1", 1, true, false},
                       Case{"finished", 2, false, true}}) {
    SCOPED_TRACE(c.name);
    // The prerequisite is parked until the dependant's submission pulls it up, so the
    // dependant is surely waiting when it runs.
    TestJob prerequisite(60), dependant(0);
    prerequisite.setStage = c.stageSet;
    prerequisite.holdSelf = c.holdSelf;
    QelJobSubmit(&prerequisite.job);
    dependant.job.prerequisite = &prerequisite.job;
    dependant.job.needStage = 2;
    QelJobSubmit(&dependant.job);
    QelJobWait(&prerequisite.job, c.stageSet, 0);
    if (c.releasedEarly) {
      QelJobWait(&dependant.job, kQelJobFinished, 0);
      EXPECT_EQ(dependant.Runs(), 1);
    } else {
      EXPECT_EQ(QelJobState(&prerequisite.job), kQelJobHeld);
      EXPECT_EQ(QelJobState(&dependant.job), kQelJobWaiting);
      EXPECT_EQ(dependant.Runs(), 0);
    }
    if (c.holdSelf) {
      EXPECT_EQ(QelJobState(&prerequisite.job), kQelJobHeld);
      QelJobCancel(&prerequisite.job);  // finishing releases everyone left
    }
    QelJobWait(&dependant.job, kQelJobFinished, 0);
    EXPECT_EQ(dependant.Runs(), 1);
    EXPECT_EQ(prerequisite.Runs(), 1);
    EXPECT_EQ(QelJobState(&prerequisite.job), kQelJobIdle);
  }
}

TEST_F(QelJobsTest, CancelWaitOnAReadyJobFinishesItAndReleasesItsDependants) {
  TestJob parked(60), dependant(0);
  QelJobSubmit(&parked.job);
  // A dependant at an unserved level lends no urgency, so the parked job stays put.
  dependant.job.level = 61;
  dependant.job.prerequisite = &parked.job;
  dependant.job.needStage = kQelJobFinished;
  QelJobSubmit(&dependant.job);
  ASSERT_EQ(QelJobState(&parked.job), kQelJobReady);

  dependant.job.level = 61;
  QelJobCancelWait(&parked.job);
  EXPECT_EQ(parked.Runs(), 0);
  EXPECT_EQ(QelJobState(&parked.job), kQelJobIdle);
  EXPECT_EQ(QelJobState(&dependant.job), kQelJobReady);
  QelJobCancelWait(&dependant.job);
  EXPECT_EQ(dependant.Runs(), 0);
}

TEST_F(QelJobsTest, CancelWaitOnARunningJobReturnsWhenItsRunEnds) {
  TestJob job(0);
  job.blockFirstRun = true;
  QelJobSubmit(&job.job);
  ASSERT_TRUE(job.WaitInside());
  QelJobSubmit(&job.job);  // would run again, but the cancel wins
  auto cancelled = std::async(std::launch::async, [&] { QelJobCancelWait(&job.job); });
  EXPECT_EQ(cancelled.wait_for(50ms), std::future_status::timeout);
  job.Release();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(job.Runs(), 1);
  EXPECT_EQ(QelJobState(&job.job), kQelJobIdle);
}

TEST_F(QelJobsTest, NullJobsAreIgnored) {
  // A job parked at an unserved level beside them: the null calls must neither run it nor
  // move it, and must leave the workers as they were.
  TestJob parked(60);
  QelJobSubmit(&parked.job);
  ASSERT_EQ(QelJobState(&parked.job), kQelJobReady);
  const int workers = QelJobsWorkerCount();

  QelJobSubmit(nullptr);
  QelJobWait(nullptr, kQelJobFinished, 0);
  QelJobSetLevel(nullptr, 0);
  QelJobCancel(nullptr);
  QelJobCancelWait(nullptr);
  QelJobWait(reinterpret_cast<QelJob*>(0x1000), kQelJobFinished, 0);  // below 0x10000
  EXPECT_EQ(QelJobState(nullptr), 0);
  EXPECT_FALSE(QelJobHasDependants(nullptr));

  EXPECT_EQ(QelJobsWorkerCount(), workers);
  EXPECT_EQ(QelJobState(&parked.job), kQelJobReady);
  EXPECT_FALSE(QelJobHasDependants(&parked.job));
  EXPECT_EQ(parked.Runs(), 0);
  // The scheduler still serves: a wait pulls the parked job through.
  QelJobWait(&parked.job, kQelJobFinished, 0);
  EXPECT_EQ(parked.Runs(), 1);
  EXPECT_EQ(QelJobState(&parked.job), kQelJobIdle);
}

TEST_F(QelJobsTest, StopReleasesBlockedWaitersAndEndsEveryWorker) {
  EXPECT_GT(QelJobsWorkerCount(), 3);
  EXPECT_TRUE(ThreadCountSettlesAt(kWorkerName, QelJobsWorkerCount()));
  EXPECT_EQ(ThreadCount("qel-job-s"), 1);
  EXPECT_EQ(NiceOf("qel-job-s"), 19);
  EXPECT_LT(NiceOf("qel-job-w"), 19);

  // A job waiting on a held job never becomes ready: its waiter can only be released.
  QelJob held;
  held.prerequisite = &held;
  QelJobSubmit(&held);
  ASSERT_EQ(QelJobState(&held), kQelJobHeld);
  TestJob blocked(0);
  blocked.job.prerequisite = &held;
  blocked.job.needStage = 1;
  QelJobSubmit(&blocked.job);
  auto waiter = std::async(std::launch::async,
                           [&] { QelJobWait(&blocked.job, kQelJobFinished, 0); });
  ASSERT_TRUE(pgr::test::WaitUntil([&] { return QelJobHasDependants(&blocked.job); }));

  QelJobsTerm();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.Runs(), 0);
  EXPECT_EQ(QelJobsWorkerCount(), 0);
  EXPECT_TRUE(ThreadCountSettlesAt(kWorkerName, 0));
  QelJobWait(&blocked.job, kQelJobFinished, 0);  // after stop: returns at once
}

}  // namespace
