// Posts: FIFO from any thread, failing once the window is gone, payloads of posts whose
// window went handed to their discard hook; thread messages, WM_QUIT, retrieval filters
// and the waits of the queue.

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;
using pgr::ui::testing::MessageRecorder;

// A heap payload that counts the live ones, so a leak or a double free shows.
struct Payload {
  // Atomic because a test constructs payloads on a worker as well as on the GUI thread. Tests that
  // use payloads bring the count back to zero before they end, so the next one can compare it with
  // plain numbers such as 2 or 1.
  static inline std::atomic<int> live{0};
  explicit Payload(int v) : value(v) { ++live; }
  ~Payload() { --live; }
  int value;
};

// The one message here whose lParam owns a heap Payload. The fixture registers the discard hook
// for this value, so the other WM_APP + n messages must stay different from it: Free would take
// their lParam for a Payload pointer.
constexpr UINT kTask = WM_APP + 36;

struct DiscardLog {
  static inline std::vector<std::pair<HWND, UINT>> calls;
  // Static, and logging to a static vector, because the hook is a plain function pointer with no
  // context argument. It takes over ownership: once it has run, the posted pointer is dead.
  static void Free(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    calls.emplace_back(hwnd, message);
    delete reinterpret_cast<Payload*>(lParam);
  }
};

class UiMessagePost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.hwnd(), nullptr);
    // The log is static and outlives each fixture, so entries of an earlier test would otherwise
    // be counted here.
    DiscardLog::calls.clear();
    SetPostDiscardHook(kTask, &DiscardLog::Free);
    PumpMessages();  // nothing of an earlier test left behind
  }
  // Runs before window_ is destroyed, so a test must have its kTask posts delivered or discarded
  // by the end of its body; later ones no longer reach Free.
  void TearDown() override { SetPostDiscardHook(kTask, nullptr); }
  TestWindow window_;
};

// Order is promised per posting thread only, not between threads. Each post therefore carries its
// thread in wParam and its running number in lParam.
TEST_F(UiMessagePost, PostsFromSeveralThreadsArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  const HWND hwnd = window_.hwnd();
  MessageRecorder recorder(hwnd, {WM_APP + 1});
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([hwnd, t] {
      for (int i = 0; i < kEach; ++i) PostMessageW(hwnd, WM_APP + 1, t, i);
    });
  }
  // Joining before pumping puts all 4 * 250 = 1000 posts in the queue first, so the count below
  // does not depend on timing.
  for (auto& w : workers) w.join();
  PumpMessages();
  ASSERT_EQ(recorder.Count(WM_APP + 1), kThreads * kEach);
  // next[t] is the number expected next from thread t. After thread 2 delivered 6, next[2] is 7,
  // however many messages of other threads come between.
  std::vector<LPARAM> next(kThreads, 0);
  for (const auto& m : recorder.Messages()) {
    // An assertion, because wParam indexes `next` in the following lines.
    ASSERT_LT(m.wParam, static_cast<WPARAM>(kThreads));
    EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
    // Continues from the number received, not from the one expected, so one lost post gives one
    // failure: if 7 is missing, 8 fails against 7, and 9 then matches again.
    next[m.wParam] = m.lParam + 1;
  }
}

TEST_F(UiMessagePost, QueuedPayloadOfADestroyedWindowGoesToTheDiscardHook) {
  const HWND hwnd = window_.hwnd();
  ASSERT_TRUE(PostMessageW(hwnd, kTask, 0, reinterpret_cast<LPARAM>(new Payload(1))));
  std::thread worker([hwnd] {
    PostMessageW(hwnd, kTask, 0, reinterpret_cast<LPARAM>(new Payload(2)));
  });
  // After the join both payloads are certain to be queued, so the live count of 2 and the
  // destruction below do not race with the worker.
  worker.join();
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 2, 0, 0));  // no hook: simply dropped
  EXPECT_EQ(Payload::live.load(), 2);
  ASSERT_TRUE(DestroyWindow(hwnd));
  // Checked before any pumping: the hook has to run within DestroyWindow itself, for the worker's
  // post as for the GUI thread's.
  EXPECT_EQ(Payload::live.load(), 0);
  ASSERT_EQ(DiscardLog::calls.size(), 2u);
  EXPECT_EQ(DiscardLog::calls[0], std::make_pair(hwnd, kTask));
  // Nothing is left to dispatch, which also shows that the post without a hook went with its
  // window.
  EXPECT_EQ(PumpMessages(), 0);
}

// A post that returns FALSE has not taken the payload. The hook must stay out of it, or the
// poster's own delete would be a second one.
TEST_F(UiMessagePost, PostToADestroyedWindowFailsAndLeavesThePayloadToThePoster) {
  const HWND hwnd = window_.hwnd();
  ASSERT_TRUE(DestroyWindow(hwnd));
  auto* payload = new Payload(3);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(hwnd, kTask, 0, reinterpret_cast<LPARAM>(payload)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Both start with values the checks below reject, so a worker that stored nothing cannot pass.
  std::atomic<BOOL> fromWorker{TRUE};
  std::atomic<DWORD> error{0};
  std::thread worker([&] {
    fromWorker = PostMessageW(hwnd, kTask, 0, reinterpret_cast<LPARAM>(payload));
    // The last error belongs to the calling thread, so it has to be read on the worker, directly
    // after the post.
    error = GetLastError();
  });
  worker.join();
  EXPECT_FALSE(fromWorker.load());
  EXPECT_EQ(error.load(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DiscardLog::calls.empty());
  EXPECT_EQ(Payload::live.load(), 1);
  delete payload;  // the poster still owns it
}

// The receiver frees what it got; nothing reaches the discard hook.
TEST_F(UiMessagePost, DeliveredPayloadIsTheReceiversAlone) {
  const HWND hwnd = window_.hwnd();
  int received = 0;
  window_.OnMessage([&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (m != kTask) return std::nullopt;
    auto* p = reinterpret_cast<Payload*>(l);
    received = p->value;
    delete p;
    return 0;
  });
  ASSERT_TRUE(PostMessageW(hwnd, kTask, 0, reinterpret_cast<LPARAM>(new Payload(9))));
  EXPECT_EQ(PumpMessages(), 1);
  EXPECT_EQ(received, 9);
  // Destroyed inside the test, not by the fixture: if the delivered post were still held in the
  // queue, the hook would run here and show in the log.
  DestroyWindow(hwnd);
  EXPECT_TRUE(DiscardLog::calls.empty());
  EXPECT_EQ(Payload::live.load(), 0);
}

// Posted as WM_APP + 1, quit, WM_APP + 2, but retrieved as WM_APP + 1, WM_APP + 2, quit: the quit
// is held back until no other post is left.
TEST_F(UiMessagePost, QuitComesAfterEverythingPostedBeforeAndAfterIt) {
  const HWND hwnd = window_.hwnd();
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, 0, 0));
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0));
  MSG msg{};
  // Compared with TRUE instead of tested for truth, since GetMessageW can also return -1 for an
  // error.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 1u);
  EXPECT_EQ(msg.hwnd, hwnd);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP + 2u);
  EXPECT_EQ(msg.hwnd, nullptr);  // a thread message
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // The retrieval above must have used the quit up; one that stayed pending would end a message
  // loop of a later test.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(UiMessagePost, ThreadMessagesGoOnlyToTheGuiThread) {
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId() + 1, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  std::atomic<BOOL> nullWindow{TRUE};
  std::atomic<BOOL> toGui{FALSE};
  // Taken outside the lambda, because GetCurrentThreadId inside it would name the worker.
  const DWORD gui = GetCurrentThreadId();
  std::thread worker([&] {
    nullWindow = PostMessageW(nullptr, WM_APP, 0, 0);  // the worker has no queue
    toGui = PostThreadMessageW(gui, WM_APP + 5, 0, 0);
  });
  worker.join();
  EXPECT_FALSE(nullWindow.load());
  EXPECT_TRUE(toGui.load());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 5u);
  EXPECT_EQ(msg.hwnd, nullptr);
}

struct PeekCase {
  const char* name;
  // A minimum and maximum that are both 0 mean no message filter, as in the cases "All" and
  // "Window".
  UINT filterMin;
  UINT filterMax;
  bool hwndFilter;  // filter on the second window
  UINT expected;    // 0: nothing
};

class UiMessagePeek : public UiMessagePost, public ::testing::WithParamInterface<PeekCase> {};

TEST_P(UiMessagePeek, FiltersPickTheFirstMatchingPostAndNoRemoveKeepsIt) {
  const PeekCase& c = GetParam();
  TestWindow other;
  ASSERT_TRUE(PostMessageW(window_.hwnd(), WM_APP + 1, 0, 0));
  ASSERT_TRUE(PostMessageW(other.hwnd(), WM_APP + 2, 0, 0));
  ASSERT_TRUE(PostMessageW(window_.hwnd(), WM_APP + 3, 0, 0));
  const HWND filter = c.hwndFilter ? other.hwnd() : nullptr;
  MSG msg{};
  if (c.expected == 0) {
    EXPECT_FALSE(PeekMessageW(&msg, filter, c.filterMin, c.filterMax, PM_NOREMOVE));
  } else {
    ASSERT_TRUE(PeekMessageW(&msg, filter, c.filterMin, c.filterMax, PM_NOREMOVE));
    EXPECT_EQ(msg.message, c.expected);
    // Finding the same message again proves that PM_NOREMOVE left it in the queue; this call then
    // takes it out.
    ASSERT_TRUE(PeekMessageW(&msg, filter, c.filterMin, c.filterMax, PM_REMOVE));
    EXPECT_EQ(msg.message, c.expected);
    // Another match may follow, so only the removed message is ruled out. After "Range" has taken
    // WM_APP + 2, WM_APP + 3 still matches; after "Single" nothing does.
    if (PeekMessageW(&msg, filter, c.filterMin, c.filterMax, PM_NOREMOVE)) {
      EXPECT_NE(msg.message, c.expected) << "removed message still there";
    }
  }
  // Clears what the case left queued, for example WM_APP + 1 and WM_APP + 3 after "Window".
  PumpMessages();
}

// The window and the range must both match. In "WindowAndRangeMiss" WM_APP + 3 is queued, but for
// the first window, while the filter names the second, so nothing is found.
INSTANTIATE_TEST_SUITE_P(
    Filters, UiMessagePeek,
    ::testing::Values(PeekCase{"All", 0, 0, false, WM_APP + 1},
                      PeekCase{"Range", WM_APP + 2, WM_APP + 3, false, WM_APP + 2},
                      PeekCase{"Single", WM_APP + 3, WM_APP + 3, false, WM_APP + 3},
                      PeekCase{"Window", 0, 0, true, WM_APP + 2},
                      PeekCase{"WindowAndRangeMiss", WM_APP + 3, WM_APP + 3, true, 0},
                      PeekCase{"RangeMiss", WM_USER, WM_USER + 10, false, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// While the queue is empty GetMessageW runs Qt's loop: Qt timers fire and user input
// reaches windows.
TEST_F(UiMessagePost, GetMessageRunsQtsLoopWhileItWaits) {
  const HWND hwnd = window_.hwnd();
  ShowWindow(hwnd, SW_SHOW);
  PumpMessages();
  QWidget* widget = WidgetOf(hwnd);
  ASSERT_NE(widget, nullptr);
  MessageRecorder recorder(hwnd, {WM_LBUTTONDOWN});
  // The timer can fire only when Qt's loop runs, and the marker WM_APP + 4 is posted only from it.
  // A GetMessageW that blocked without running that loop would never return.
  QTimer::singleShot(0, widget, [widget, hwnd] {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(5, 6));
    PostMessageW(hwnd, WM_APP + 4, 0, 0);
  });
  MSG msg{};
  do {
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    DispatchMessageW(&msg);
  } while (msg.message != WM_APP + 4);
  ASSERT_EQ(recorder.Count(WM_LBUTTONDOWN), 1);
  // A mouse message packs the client position into lParam, x in the low word and y in the high
  // word: (5, 6) gives 0x00060005.
  EXPECT_EQ(recorder.Messages()[0].lParam, MAKELPARAM(5, 6));
}

TEST_F(UiMessagePost, WaitMessageReturnsOnAPostFromAWorker) {
  const HWND hwnd = window_.hwnd();
  // The worker may post before the wait begins or during it; either way the wait has to return.
  std::thread worker([hwnd] { PostMessageW(hwnd, WM_APP + 6, 0, 0); });
  EXPECT_TRUE(WaitMessage());
  worker.join();
  MSG msg{};
  // The wait only reports the message and leaves it queued, so it can still be retrieved here.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 6u);
}

TEST_F(UiMessagePost, MsgWaitTellsHandlesFromQueueInput) {
  // Manual-reset events, not signalled at first. A wait that returns for one leaves it set, which
  // is why it is reset by hand further down.
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  const HWND hwnd = window_.hwnd();
  std::thread poster([hwnd] { PostMessageW(hwnd, WM_APP + 7, 0, 0); });
  // Indices below the handle count name a handle, and the count itself names the queue: with two
  // handles, 0 and 1 are the events and 2 is queue input.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
  poster.join();
  // Removes WM_APP + 7, so that queue input cannot end the next wait in place of the event.
  PumpMessages();
  std::thread signaller([&] { SetEvent(events[1]); });
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  signaller.join();
  // A worker's send is served inside the wait, which goes on waiting.
  std::atomic<LRESULT> sent{-1};
  window_.OnMessage([](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    return m == WM_APP + 8 ? std::optional<LRESULT>(5) : std::nullopt;
  });
  // Still set from the wait before; without the reset the wait below would return WAIT_OBJECT_0 +
  // 1 at once.
  ResetEvent(events[1]);
  std::thread sender([&] {
    sent = SendMessageW(hwnd, WM_APP + 8, 0, 0);
    // Set only after the send has returned, so a wait that ends with this event must have served
    // the send on the way. Had the send itself ended the wait, the result would be WAIT_OBJECT_0 +
    // 2.
    SetEvent(events[0]);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  sender.join();
  EXPECT_EQ(sent.load(), 5);
  CloseHandle(events[0]);
  CloseHandle(events[1]);
}

}  // namespace
}  // namespace pgr::ui
