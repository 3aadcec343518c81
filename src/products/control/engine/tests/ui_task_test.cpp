// UI tasks reach the control's window from any thread and run there, on the GUI thread,
// with what they captured at the post; every task is freed exactly once, whether it ran,
// its post failed or its window went before its turn.

#include "products/control/engine/ui_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
