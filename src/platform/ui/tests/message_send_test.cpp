// Sends: on the GUI thread directly, from workers queued and waited for, served by the GUI
// thread in its loops, in sys waits and in Qt's own loop.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <thread>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::MessageRecorder;

constexpr UINT kDouble = WM_APP + 1;

// Waits until a worker's send is queued for the GUI thread, without serving it.
bool AwaitQueuedSend() {
  for (int i = 0; i < 10000; ++i) {
    if (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class UiMessageSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.hwnd(), nullptr);
    window_.OnMessage([this](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (m != kDouble) return std::nullopt;
      handlerThread_ = GetCurrentThreadId();
      return static_cast<LRESULT>(w * 2);
    });
  }
  TestWindow window_;
  DWORD handlerThread_ = 0;
};

// The worker's send is served while the GUI thread blocks in a plain sys wait for the
// worker itself; without that the two would wait on each other forever.
TEST_F(UiMessageSend, WorkerSendIsServedWhileGuiWaitsOnAnEvent) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(done, nullptr);
  std::atomic<LRESULT> result{-1};
  const HWND hwnd = window_.hwnd();
  std::thread worker([&] {
    result = SendMessageW(hwnd, kDouble, 21, 0);
    SetEvent(done);
  });
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(handlerThread_, GetCurrentThreadId());
  CloseHandle(done);
}

TEST_F(UiMessageSend, WorkerSendIsServedByGetMessage) {
  const HWND hwnd = window_.hwnd();
  std::atomic<LRESULT> result{-1};
  std::thread worker([&] {
    result = SendMessageW(hwnd, kDouble, 5, 0);
    PostMessageW(hwnd, WM_APP + 2, 0, 0);  // ends the GUI thread's loop below
  });
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message != WM_APP + 2) {
    DispatchMessageW(&msg);
  }
  worker.join();
  EXPECT_EQ(result.load(), 10);
}

// A Qt-only loop (a test's event loop, a Qt dialog) also serves sends.
TEST_F(UiMessageSend, WorkerSendIsServedInsideQtsOwnLoop) {
  const HWND hwnd = window_.hwnd();
  QEventLoop loop;
  std::atomic<LRESULT> result{-1};
  std::thread worker([&] {
    result = SendMessageW(hwnd, kDouble, 8, 0);
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(result.load(), 16);
}

TEST_F(UiMessageSend, SendToAWindowDestroyedBeforeItWasServedReturnsZero) {
  const HWND hwnd = window_.hwnd();
  std::atomic<LRESULT> result{-1};
  std::atomic<DWORD> error{0};
  std::thread worker([&] {
    result = SendMessageW(hwnd, kDouble, 50, 0);
    error = GetLastError();
  });
  ASSERT_TRUE(AwaitQueuedSend());
  ASSERT_TRUE(DestroyWindow(hwnd));
  worker.join();  // would hang if the destroyed window's send were never answered
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(handlerThread_, 0u);
}

TEST_F(UiMessageSend, SendToAStaleHandleFailsAtOnceFromAnyThread) {
  const HWND hwnd = window_.hwnd();
  ASSERT_TRUE(DestroyWindow(hwnd));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, kDouble, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  std::atomic<DWORD> error{0};
  std::atomic<LRESULT> result{-1};
  std::thread worker([&] {
    result = SendMessageW(hwnd, kDouble, 1, 0);
    error = GetLastError();
  });
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiMessageSend, TimedOutSendIsWithdrawnAndNeverDelivered) {
  const HWND hwnd = window_.hwnd();
  std::atomic<LRESULT> ok{-1};
  std::atomic<DWORD> error{0};
  DWORD_PTR answer = 77;
  // join() is no layer wait: the GUI thread serves nothing until the worker gave up.
  std::thread worker([&] {
    ok = SendMessageTimeoutW(hwnd, kDouble, 3, 0, SMTO_NORMAL, 50, &answer);
    error = GetLastError();
  });
  worker.join();
  EXPECT_EQ(ok.load(), 0);
  EXPECT_EQ(error.load(), ERROR_TIMEOUT);
  EXPECT_EQ(answer, 0u);
  PumpMessages();
  EXPECT_EQ(handlerThread_, 0u);
}

TEST_F(UiMessageSend, SendsAreDeliveredBeforePostsQueuedEarlier) {
  const HWND hwnd = window_.hwnd();
  MessageRecorder recorder(hwnd, {kDouble, WM_APP + 3});
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 3, 0, 0));
  std::thread worker([&] { SendMessageW(hwnd, kDouble, 1, 0); });
  ASSERT_TRUE(AwaitQueuedSend());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // The send was delivered inside the retrieval, never returned by it.
  EXPECT_EQ(msg.message, WM_APP + 3u);
  EXPECT_EQ(recorder.Sequence(), std::vector<UINT>{kDouble});
  DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(recorder.Sequence(), (std::vector<UINT>{kDouble, WM_APP + 3}));
}

// On the GUI thread a send is a call: a handler may send again and gets the answer.
TEST_F(UiMessageSend, GuiThreadSendIsADirectReentrantCall) {
  const HWND hwnd = window_.hwnd();
  int depth = 0;
  int maxDepth = 0;
  window_.OnMessage([&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != kDouble) return std::nullopt;
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    LRESULT r = w == 0 ? 1 : 2 * SendMessageW(h, kDouble, w - 1, 0);
    --depth;
    return r;
  });
  EXPECT_EQ(SendMessageW(hwnd, kDouble, 4, 0), 16);
  EXPECT_EQ(maxDepth, 5);
  EXPECT_FALSE(InSendMessage());
}

TEST_F(UiMessageSend, InSendMessageTellsACrossThreadSend) {
  const HWND hwnd = window_.hwnd();
  std::vector<BOOL> seen;
  window_.OnMessage([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != kDouble) return std::nullopt;
    seen.push_back(InSendMessage());
    return 0;
  });
  SendMessageW(hwnd, kDouble, 0, 0);
  std::thread worker([&] { SendMessageW(hwnd, kDouble, 0, 0); });
  ASSERT_TRUE(AwaitQueuedSend());
  PumpMessages();
  worker.join();
  EXPECT_EQ(seen, (std::vector<BOOL>{FALSE, TRUE}));
}

}  // namespace
}  // namespace pgr::ui
