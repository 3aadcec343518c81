// Work crossing between the GUI thread and the application's exec thread: driver tasks
// posted or sent to the exec thread from any thread, each freed exactly once; a sender's
// wait serves the exec thread's sends to the GUI thread's windows, while UI tasks posted
// meanwhile stay queued and run after the wait in posting order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/engine/ui_task.h"
#include "products/control/tests/control_app_fixture.h"

namespace {

using pgr::control_test::TaskRavix;

std::atomic<int> g_liveTasks{0};

// Counts itself, so that a leak or a double free shows.
class CountedDriverTask : public QRavix::X::NetworkerTask {
 public:
  CountedDriverTask(bool synchronous, std::function<DWORD()> run)
      : NetworkerTask(nullptr, synchronous, 0), run_(std::move(run)) {
    ++g_liveTasks;
  }
  ~CountedDriverTask() override { --g_liveTasks; }
  DWORD Run() override { return run_ ? run_() : 0; }

 private:
  std::function<DWORD()> run_;
};

class TaskMachinery : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pgr_control_tasks_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    QfmResetForTesting();
    g_liveTasks = 0;
  }
  void TearDown() override {
    QRavixModule& module = QRavixModule::Instance();
    while (module.GetAppRefs() > 0) module.ReleaseApp();
    module.SetAppFactory(nullptr);
    EXPECT_EQ(g_liveTasks.load(), 0) << "every task is freed once";
    std::filesystem::remove_all(folder_);
    QfmResetForTesting();
  }
  void OpenApplication() {
    QRavixModule::Instance().SetAppFactory([] { return new TaskRavix; });
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
  }
  std::filesystem::path folder_;
};

TEST_F(TaskMachinery, ASentTaskHandsBackWhatItsRunStoredOnlyAfterTheRunEnded) {
  OpenApplication();
  std::atomic<bool> ended{false};
  std::atomic<DWORD> runThread{0};
  auto* task = new CountedDriverTask(true, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runThread = GetCurrentThreadId();
    ended = true;
    return DWORD{4711};
  });
  DWORD result = 0;
  ASSERT_TRUE(QRavix::X::LendTask(task, &result));
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(result, 4711u);
  EXPECT_NE(runThread.load(), GetCurrentThreadId()) << "run on the exec thread";
  EXPECT_EQ(g_liveTasks.load(), 1) << "a sent task goes back to its sender";
  delete task;

  // A null result pointer is allowed.
  auto* again = new CountedDriverTask(true, [] { return DWORD{1}; });
  EXPECT_TRUE(QRavix::X::LendTask(again, nullptr));
  delete again;
}

TEST_F(TaskMachinery, PostedTasksBelongToTheExecThreadAndRefusalsAreFreed) {
  // Without an application nothing is posted: a posted task is freed, a sent one refused
  // and left to its sender.
  EXPECT_EQ(QRavix::X::PostTask(new CountedDriverTask(true, nullptr)), 1u);
  EXPECT_EQ(g_liveTasks.load(), 0);
  DWORD result = 99;
  auto* refused = new CountedDriverTask(true, nullptr);
  EXPECT_FALSE(QRavix::X::LendTask(refused, &result));
  EXPECT_EQ(result, 99u);
  EXPECT_EQ(g_liveTasks.load(), 1);
  delete refused;
  EXPECT_FALSE(QRavix::X::LendTask(nullptr, &result));
  EXPECT_EQ(QRavix::X::PostTask(nullptr), 1u);

  OpenApplication();
  // An asynchronous task cannot be waited for: refused at once, still the caller's.
  auto* async = new CountedDriverTask(false, nullptr);
  EXPECT_FALSE(QRavix::X::LendTask(async, &result));
  EXPECT_EQ(g_liveTasks.load(), 1);
  // Posted, it runs and is freed by the exec thread; a synchronous one posted is made
  // asynchronous first, so nobody waits for it and it is freed all the same.
  std::atomic<int> ran{0};
  ASSERT_EQ(QRavix::X::PostTask(new CountedDriverTask(false, [&] { return DWORD(++ran); })), 0u);
  ASSERT_EQ(QRavix::X::PostTask(new CountedDriverTask(true, [&] { return DWORD(++ran); })), 0u);
  delete async;
  // A sent task behind them runs after them.
  auto* last = new CountedDriverTask(true, [&] { return DWORD(ran.load()); });
  ASSERT_TRUE(QRavix::X::LendTask(last, &result));
  EXPECT_EQ(result, 2u);
  delete last;
  EXPECT_EQ(g_liveTasks.load(), 0);
}

TEST_F(TaskMachinery, TasksSentFromSeveralThreadsEachGetTheirOwnResult) {
  OpenApplication();
  constexpr int kThreads = 4, kEach = 40;
  std::atomic<int> wrong{0};
  std::atomic<DWORD> execThread{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const DWORD expected = static_cast<DWORD>(t * 1000 + i);
        auto* task = new CountedDriverTask(true, [&, expected] {
          execThread = GetCurrentThreadId();
          return expected;
        });
        DWORD result = ~DWORD{0};
        if (!QRavix::X::LendTask(task, &result) || result != expected) ++wrong;
        delete task;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(execThread.load(), 0u);
}

// A window that records what the exec thread sends it while the GUI thread waits.
std::vector<int>* g_sent = nullptr;
LRESULT RecordSendProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 5) {
    if (g_sent != nullptr) g_sent->push_back(static_cast<int>(wParam));
    return 77;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(TaskMachinery, TheSendersWaitServesSendsAndLeavesUiTasksQueuedInOrder) {
  EnsureGuiApplication();
  OpenApplication();
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordSendProc;
    wc.lpszClassName = u"PgrTaskSendRecorder";
    return RegisterClassW(&wc) != 0;
  }();
  ASSERT_TRUE(registered);
  HWND recorder = CreateWindowExW(0, u"PgrTaskSendRecorder", u"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
  ASSERT_NE(recorder, nullptr);
  std::vector<int> sent;
  g_sent = &sent;

  CQRavixCtrl control;
  ASSERT_TRUE(QRavix::UI::CreateUiTaskWindow(&control));
  std::vector<int> ran;
  auto post = [&](int number) {
    return control.PostUiTask([&ran, number](CQRavixCtrl&) { ran.push_back(number); });
  };
  std::atomic<LRESULT> answer{0};
  auto* task = new CountedDriverTask(true, [&] {
    post(1);
    post(2);
    answer = SendMessageW(recorder, WM_USER + 5, 11, 0);
    post(3);
    return DWORD{5};
  });
  ASSERT_TRUE(post(0));
  DWORD result = 0;
  ASSERT_TRUE(QRavix::X::LendTask(task, &result));
  delete task;
  EXPECT_EQ(result, 5u);
  EXPECT_EQ(sent, std::vector<int>{11}) << "the send was served during the wait";
  EXPECT_EQ(answer.load(), 77);
  EXPECT_TRUE(ran.empty()) << "no UI task ran inside the wait";
  for (int round = 0; round < 50 && ran.size() < 4; ++round) pgr::ui::PumpMessages();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3})) << "after the wait, in posting order";

  QRavix::UI::DestroyUiTaskWindow(&control);
  g_sent = nullptr;
  DestroyWindow(recorder);
}

}  // namespace
