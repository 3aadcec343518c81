// UI tasks reach the control's window from any thread and run there, on the GUI thread,
// with what they captured at the post; every task is freed exactly once, whether it ran,
// its post failed or its window went before its turn.

#include "products/control/engine/ui_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"

namespace {

std::atomic<int> g_live{0};
std::atomic<int> g_ran{0};

// Counts itself, so that leaks and double frees show.
class CountedTask : public KxUiTask {
 public:
  explicit CountedTask(std::vector<int>* order = nullptr, int number = 0)
      : order_(order), number_(number) {
    ++g_live;
  }
  ~CountedTask() override { --g_live; }
  DWORD Run(CQRavixCtrl*) override {
    ++g_ran;
    if (order_ != nullptr) order_->push_back(number_);
    return 1;
  }

 private:
  std::vector<int>* order_;
  int number_;
};

class UiTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    g_live = 0;
    g_ran = 0;
  }
  void TearDown() override {
    pgr::ui::PumpMessages();
    EXPECT_EQ(g_live.load(), 0) << "every task is freed";
  }
  void PumpUntilRan(int count) {
    for (int round = 0; round < 100 && g_ran.load() < count; ++round) pgr::ui::PumpMessages();
  }
};

TEST_F(UiTasks, TasksPostedFromOtherThreadsRunOnTheGuiThreadEachInItsPostersOrder) {
  CQRavixCtrl control;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  EXPECT_EQ(control.window, QRavix::UI::GetUiTaskWindow(&control));
  const DWORD gui = GetCurrentThreadId();

  std::vector<int> order[4];
  std::vector<std::thread> posters;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        accepted += QRavix::UI::PostUiTask(&control, new CountedTask(&order[t], i)) ? 1 : 0;
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(accepted.load(), 200);
  EXPECT_EQ(g_ran.load(), 0) << "nothing runs until the GUI thread takes its messages";
  PumpUntilRan(200);
  EXPECT_EQ(g_ran.load(), 200);
  EXPECT_EQ(QRavix::UI::LastUiTaskThread(), gui);
  for (const auto& one : order) {
    ASSERT_EQ(one.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(one[i], i);
  }
  QRavix::UI::DestroyUiTaskWindow(&control);
  EXPECT_EQ(control.window, nullptr);
}

TEST_F(UiTasks, CapturedValuesAndTextCopiesReachTheControl) {
  CQRavixCtrl control;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  {
    std::u16string text = u"Verbindung unterbrochen";
    std::thread([&] {
      QRavix::UI::PostUiTask(&control, QRavix::UI::MakeUiTask([number = 2007u, text](
                                                                   CQRavixCtrl& c) {
        c.OnErrorMsg(number, text);
      }));
    }).join();
    text.assign(u"overwritten");  // the task holds its own copy
  }
  PumpUntilRan(0);
  pgr::ui::PumpMessages();
  const auto raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].name, "OnErrorMsg");
  EXPECT_EQ(raised[0].values, (std::vector<std::int64_t>{2007}));
  EXPECT_EQ(raised[0].texts, (std::vector<std::u16string>{u"Verbindung unterbrochen"}));
  QRavix::UI::DestroyUiTaskWindow(&control);
}

TEST_F(UiTasks, TasksWithoutAWindowWaitForTheNextInOrder) {
  CQRavixCtrl control;
  std::vector<int> order;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(QRavix::UI::PostUiTask(&control, new CountedTask(&order, i)));
  // Queued when the window goes: kept, not run, not freed.
  QRavix::UI::DestroyUiTaskWindow(&control);
  pgr::ui::PumpMessages();
  EXPECT_EQ(g_ran.load(), 0);
  EXPECT_EQ(g_live.load(), 3);
  // Posted while there is no window, from another thread too: kept behind them.
  ASSERT_TRUE(QRavix::UI::PostUiTask(&control, new CountedTask(&order, 4)));
  std::thread([&] { EXPECT_TRUE(QRavix::UI::PostUiTask(&control, new CountedTask(&order, 5))); }).join();
  EXPECT_EQ(g_live.load(), 5);
  // The next window runs them first, then what comes after.
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  ASSERT_TRUE(QRavix::UI::PostUiTask(&control, new CountedTask(&order, 6)));
  PumpUntilRan(6);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  QRavix::UI::DestroyUiTaskWindow(&control);

  // A control that never gets a window frees what it kept when it goes (and says so in
  // the log); without a control or a task nothing is kept.
  {
    CQRavixCtrl never;
    EXPECT_TRUE(QRavix::UI::PostUiTask(&never, new CountedTask));
    EXPECT_EQ(g_live.load(), 1);
  }
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_EQ(g_ran.load(), 6);
  EXPECT_FALSE(QRavix::UI::PostUiTask(nullptr, new CountedTask));
  EXPECT_FALSE(QRavix::UI::PostUiTask(&control, nullptr));
  EXPECT_EQ(g_live.load(), 0);
}

// ---- what a control without a window keeps, and what it drops past its bound ----

constexpr int kKeptLimit = static_cast<int>(CQRavixCtrl::kKeptUiTaskLimit);

// What the program writes to its log while a test looks; the log's tap is one function
// for the whole program.
std::mutex g_keptLogLock;
std::string g_keptLog;
void KeptLogTap(const char* text, std::size_t length) {
  std::lock_guard hold(g_keptLogLock);
  g_keptLog.append(text, length);
}
class KeptLogWatch {
 public:
  KeptLogWatch() {
    std::lock_guard hold(g_keptLogLock);
    g_keptLog.clear();
    previous_ = pgr::base::SetTraceSink(&KeptLogTap);
  }
  ~KeptLogWatch() { pgr::base::SetTraceSink(previous_); }
  KeptLogWatch(const KeptLogWatch&) = delete;
  KeptLogWatch& operator=(const KeptLogWatch&) = delete;
  // The log lines that said a kept task was dropped.
  std::size_t Drops() const {
    std::lock_guard hold(g_keptLogLock);
    std::size_t count = 0;
    for (auto at = g_keptLog.find("oldest UI task dropped"); at != std::string::npos;
         at = g_keptLog.find("oldest UI task dropped", at + 1))
      ++count;
    return count;
  }

 private:
  pgr::base::TraceSink previous_ = nullptr;
};

// Posts task `number` to the control, final or not; odd numbers as task objects, even
// ones as function tasks, so both ways of posting keep the same list.
void PostNumbered(CQRavixCtrl& control, std::vector<int>& order, int number, bool isFinal) {
  auto* task = new CountedTask(&order, number);
  if (number % 2 != 0) {
    if (isFinal) task->MarkFinal();
    ASSERT_TRUE(QRavix::UI::PostUiTask(&control, task));
    return;
  }
  std::shared_ptr<CountedTask> held(task);
  ASSERT_TRUE(control.PostUiTask(
      [held](CQRavixCtrl& c) { held->Run(&c); },
      isFinal ? CQRavixCtrl::UiTaskKind::kFinal : CQRavixCtrl::UiTaskKind::kOrdinary));
}

std::vector<int> NumbersWithout(int count, const std::vector<int>& left) {
  std::vector<int> numbers;
  for (int i = 1; i <= count; ++i)
    if (std::find(left.begin(), left.end(), i) == left.end()) numbers.push_back(i);
  return numbers;
}

TEST_F(UiTasks, WithoutAWindowTheOldestOrdinaryTasksGoPastTheBoundAndFinalOnesStay) {
  struct KeptCase {
    const char* name;
    int posted;                // tasks 1..posted, in that order
    std::vector<int> finals;   // those posted as final
    std::vector<int> dropped;  // those that never run
  };
  std::vector<int> allFinal;
  for (int i = 1; i <= kKeptLimit + 3; ++i) allFinal.push_back(i);
  std::vector<int> finalsFirst;
  for (int i = 1; i <= kKeptLimit + 1; ++i) finalsFirst.push_back(i);
  const std::vector<KeptCase> cases{
      {"up to the bound nothing goes", kKeptLimit, {}, {}},
      {"one past the bound the oldest goes", kKeptLimit + 1, {}, {1}},
      {"final ones stay, the oldest ordinary ones go", kKeptLimit + 4, {1, 3}, {2, 4, 5, 6}},
      {"final ones stay past the bound", kKeptLimit + 3, allFinal, {}},
      {"past the bound with final ones alone, every ordinary one goes",
       kKeptLimit + 3,
       finalsFirst,
       {kKeptLimit + 2, kKeptLimit + 3}},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_ran = 0;
    KeptLogWatch log;
    std::vector<int> order;
    {
      CQRavixCtrl control;
      for (int i = 1; i <= c.posted; ++i) {
        const bool isFinal = std::find(c.finals.begin(), c.finals.end(), i) != c.finals.end();
        PostNumbered(control, order, i, isFinal);
      }
      const std::vector<int> kept = NumbersWithout(c.posted, c.dropped);
      EXPECT_EQ(control.PendingUiTasks(), kept.size());
      EXPECT_EQ(g_live.load(), static_cast<int>(kept.size())) << "what goes is freed at once";
      EXPECT_EQ(log.Drops(), c.dropped.size()) << "a line in the log for each task that went";
      EXPECT_EQ(control.RunUiTasks(), static_cast<int>(kept.size()));
      EXPECT_EQ(order, kept) << "the rest runs in posting order";
    }
    EXPECT_EQ(g_live.load(), 0);
  }
}

TEST_F(UiTasks, WhatWasKeptPastTheBoundRunsInOrderWhenTheWindowComes) {
  KeptLogWatch log;
  CQRavixCtrl control;
  std::vector<int> order;
  // Queued to a window that goes: kept, the final one among them too.
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  PostNumbered(control, order, 1, true);
  PostNumbered(control, order, 2, false);
  PostNumbered(control, order, 3, false);
  QRavix::UI::DestroyUiTaskWindow(&control);
  // Then more than the bound, from another thread too.
  std::thread([&] {
    for (int i = 4; i <= kKeptLimit / 2; ++i) PostNumbered(control, order, i, false);
  }).join();
  for (int i = kKeptLimit / 2 + 1; i <= kKeptLimit + 3; ++i)
    PostNumbered(control, order, i, i == kKeptLimit);
  EXPECT_EQ(log.Drops(), 3u);
  EXPECT_EQ(g_ran.load(), 0);

  // The next window runs what is left first, in order, then what comes after.
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  PostNumbered(control, order, kKeptLimit + 4, false);
  PumpUntilRan(kKeptLimit + 1);
  EXPECT_EQ(order, NumbersWithout(kKeptLimit + 4, {2, 3, 4}));
  EXPECT_EQ(control.PendingUiTasks(), 0u);
  QRavix::UI::DestroyUiTaskWindow(&control);
}

}  // namespace
