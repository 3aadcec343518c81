// UI tasks reach the control's window from any thread and run there, on the GUI thread,
// with the values stored at the post; every task is freed exactly once, whether it ran,
// its post failed or its window went before its turn.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/session/ravix/ravix_ctrl.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"

namespace {

std::atomic<int> g_live{0};
std::atomic<int> g_ran{0};

// Counts itself, so that leaks and double frees show.
class CountedTask : public KxUiTask {
 public:
  CountedTask() { ++g_live; }
  ~CountedTask() override { --g_live; }
  DWORD Run(CQRavixCtrl*) override {
    ++g_ran;
    ranOn = GetCurrentThreadId();
    return 1;
  }
  DWORD ranOn = 0;
};

class RecordingDriver : public QRavix::X::Networker {
 public:
  using Networker::Networker;
  void Values(std::uint32_t a, std::uint16_t b, const WCHAR* text, const WCHAR* other) {
    got.push_back(a);
    got.push_back(b);
    KxString t, o;
    t.SetWide(text);
    o.SetWide(other);
    texts.push_back(t.GetUtf8());
    texts.push_back(o.GetUtf8());
  }
  std::vector<std::uint32_t> got;
  std::vector<std::string> texts;
};

class DriverControl : public CQRavixCtrl {
 public:
  DriverControl() {
    driver = new RecordingDriver(this);
    SetNetworker(driver);
  }
  RecordingDriver* driver;
};

class UiTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_live = 0;
    g_ran = 0;
  }
  void TearDown() override {
    pgr::ui::PumpMessages();
    EXPECT_EQ(g_live.load(), 0) << "every task is freed";
  }
};

TEST_F(UiTasks, TasksPostedFromOtherThreadsRunOnTheGuiThread) {
  CQRavixCtrl control;
  ASSERT_TRUE(control.CreateControlWindow());
  const DWORD gui = GetCurrentThreadId();

  std::vector<std::thread> posters;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 50; ++i) accepted += control.PostUiTask(new CountedTask) ? 1 : 0;
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(accepted.load(), 200);
  EXPECT_EQ(g_ran.load(), 0) << "nothing runs until the GUI thread takes its messages";
  while (g_ran.load() < 200 && pgr::ui::PumpMessages() > 0) {
  }
  EXPECT_EQ(g_ran.load(), 200);
  EXPECT_EQ(control.TasksRun(), 200);
  EXPECT_EQ(control.LastTaskThread(), gui);
  EXPECT_EQ(g_live.load(), 0);
}

TEST_F(UiTasks, StoredValuesAndTextCopiesReachTheDriver) {
  DriverControl control;
  ASSERT_TRUE(control.CreateControlWindow());
  {
    std::u16string first = u"first";
    std::u16string second = u"zweite";
    std::thread([&] {
      control.PostUiTask(QRavix::UI::MakeUiTask(&RecordingDriver::Values, 7u,
                                                std::uint16_t{9}, first.c_str(),
                                                second.c_str()));
    }).join();
    first.assign(u"xxxxx");  // the task holds its own copies
    second.clear();
  }
  pgr::ui::PumpMessages();
  EXPECT_EQ(control.driver->got, (std::vector<std::uint32_t>{7, 9}));
  EXPECT_EQ(control.driver->texts, (std::vector<std::string>{"first", "zweite"}));
}

TEST_F(UiTasks, TasksWhoseWindowIsGoneAreFreedUnrun) {
  // Posted, then the window goes before the GUI thread took them.
  {
    CQRavixCtrl control;
    ASSERT_TRUE(control.CreateControlWindow());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(control.PostUiTask(new CountedTask));
    EXPECT_EQ(g_live.load(), 5);
    control.DestroyControlWindow();
    pgr::ui::PumpMessages();
    EXPECT_EQ(g_ran.load(), 0);
    EXPECT_EQ(g_live.load(), 0);

    // Posted after the window went, and before there was one: refused and freed at once.
    EXPECT_FALSE(control.PostUiTask(new CountedTask));
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_FALSE(control.PostUiTask(nullptr));
  }
  {
    CQRavixCtrl never;
    EXPECT_FALSE(never.PostUiTask(new CountedTask));
    EXPECT_EQ(g_live.load(), 0);
  }
  // A control deleted with tasks still queued frees them too.
  {
    auto* control = new CQRavixCtrl;
    ASSERT_TRUE(control->CreateControlWindow());
    ASSERT_TRUE(control->PostUiTask(new CountedTask));
    delete control;
    pgr::ui::PumpMessages();
    EXPECT_EQ(g_ran.load(), 0);
    EXPECT_EQ(g_live.load(), 0);
  }
}

}  // namespace
