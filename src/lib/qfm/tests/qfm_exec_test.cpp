// Exec objects (a step per wake, one at a time, stops that leave no thread), the time-out
// table and the session list.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_session.h"
#include "qfm_comm_test_support.h"
#include "support/process_record.h"
#include "support/test_wait.h"

namespace {

using qfm_comm_test::ProcessThreads;

struct ExecCounter {
  std::atomic<int> steps{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  QfmExecObj* exec = nullptr;
  bool stopSelf = false;
};

void CountStep(void* argument) {
  auto* c = static_cast<ExecCounter*>(argument);
  if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
  c->steps.fetch_add(1);
  c->inside.fetch_sub(1);
  if (c->stopSelf) QfmExecObjStop(c->exec);
}

// Semaphore slots live in the transport's process record.
class QfmExecObjTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord record_;
};

// Both wake kinds run the step on the exec object's thread for each wake that finds it
// waiting, never two at once, and a stop ends the thread.
TEST_F(QfmExecObjTest, AWakeRunsTheStepAndAStopLeavesNoThread) {
  const int before = ProcessThreads();
  for (const char* event : {static_cast<const char*>(nullptr), "named"}) {
    SCOPED_TRACE(event ? "event" : "semaphore slot");
    ExecCounter counter;
    QfmExecObj* exec = QfmExecObjCreate(CountStep, &counter, event, 0);
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(exec->isEvent, event != nullptr);
    EXPECT_NE(exec->state.load(), kQfmExecStarting);
    EXPECT_EQ(QfmExecObjCount(), 1);
    for (int i = 1; i <= 5; ++i) {
      if (event)
        QfmExecObjSignal(exec);
      else
        QfmExecObjWake(exec);
      ASSERT_TRUE(pgr::test::WaitUntil([&] { return counter.steps.load() >= i; }));
    }
    QfmExecObjStop(exec);
    EXPECT_EQ(QfmExecObjCount(), 0);
    EXPECT_EQ(counter.overlaps.load(), 0);
    EXPECT_EQ(counter.steps.load(), 5);
  }
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return ProcessThreads() == before; }));
}

// A step may stop its own exec object: the thread frees it as it leaves.
TEST_F(QfmExecObjTest, AStepThatStopsItsOwnExecObjectEndsIt) {
  const int before = ProcessThreads();
  ExecCounter counter;
  counter.stopSelf = true;
  counter.exec = QfmExecObjCreate(CountStep, &counter, nullptr, 0);
  ASSERT_NE(counter.exec, nullptr);
  QfmExecObjWake(counter.exec);
  EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmExecObjCount() == 0; }));
  EXPECT_EQ(counter.steps.load(), 1);
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return ProcessThreads() == before; }));
}

// The engine's shutdown stops every exec object whose owner did not.
TEST_F(QfmExecObjTest, StopAllEndsEveryThread) {
  const int before = ProcessThreads();
  std::vector<ExecCounter> counters(6);
  for (ExecCounter& c : counters) ASSERT_NE(QfmExecObjCreate(CountStep, &c, nullptr, 0), nullptr);
  EXPECT_EQ(QfmExecObjCount(), 6);
  QfmExecObjStopAll();
  EXPECT_EQ(QfmExecObjCount(), 0);
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return ProcessThreads() == before; }));
}

TEST(QfmTimeoutTable, EntriesAreAddedRefreshedAndRemovedAndFiftyIsTheLimit) {
  QfmTimeoutTableClear();
  std::vector<QfmCommObj> comms(51);
  for (int i = 0; i < 51; ++i) CommObjTimeoutAdd(&comms[i], nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(CommObjTimeoutDeadline(&comms[i]), QfmEngineTick() + kQfmTimeoutTicks);
  EXPECT_EQ(CommObjTimeoutDeadline(&comms[50]), 0u);  // the table was full
  comms[3].idleMark.store(true);
  CommObjTimeoutRefresh(&comms[3]);
  EXPECT_FALSE(comms[3].idleMark.load());
  CommObjTimeoutRemove(&comms[3]);
  EXPECT_EQ(CommObjTimeoutDeadline(&comms[3]), 0u);
  CommObjTimeoutAdd(&comms[50], nullptr);  // takes the freed entry
  EXPECT_NE(CommObjTimeoutDeadline(&comms[50]), 0u);
  QfmTimeoutTableClear();
  EXPECT_EQ(CommObjTimeoutDeadline(&comms[0]), 0u);
}

TEST(QfmSessionList, IdsAreRandomUniqueAndNeverOfTheReservedForms) {
  std::vector<QfmTransferSession> sessions(200);
  for (QfmTransferSession& s : sessions) QfmSessionListInsert(&s);
  EXPECT_EQ(QfmSessionListCount(), 200);
  std::vector<DWORD> ids;
  for (const QfmTransferSession& s : sessions) {
    EXPECT_GE(s.sessionId, 256u);
    EXPECT_NE(s.sessionId >> 8, 0xFFFFFFu);
    ids.push_back(s.sessionId);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(QfmSessionListFind(sessions[17].sessionId), &sessions[17]);
  for (QfmTransferSession& s : sessions) QfmSessionListRemove(&s);
  EXPECT_EQ(QfmSessionListCount(), 0);
}

// A drive mask is shared only by a session with both tokens equal whose mask is known.
TEST(QfmSessionList, TheDriveMaskComesFromASessionWithTheSameTokens) {
  struct Case {
    const char* name;
    DWORD first, second, mask;
    bool shared;
  };
  const Case cases[] = {
      {"same tokens, known mask", 7, 9, kQfmDriveMaskKnown | 0x4, true},
      {"same tokens, mask unknown", 7, 9, 0x4, false},
      {"other first token", 8, 9, kQfmDriveMaskKnown | 0x4, false},
      {"other second token", 7, 3, kQfmDriveMaskKnown | 0x4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QfmTransferSession other, self;
    other.rules.firstToken = c.first;
    other.rules.secondToken = c.second;
    other.rules.driveMask = c.mask;
    self.rules.firstToken = 7;
    self.rules.secondToken = 9;
    QfmSessionListInsert(&other);
    QfmSessionListInsert(&self);
    EXPECT_EQ(QfmSessionShareDriveMask(&self), c.shared);
    EXPECT_EQ(self.rules.driveMask, c.shared ? c.mask : 0u);
    QfmSessionListRemove(&other);
    QfmSessionListRemove(&self);
  }
}

}  // namespace
