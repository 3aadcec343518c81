// Timers on the queue, measured by the layer's tick, which these tests freeze and advance.

#include <gtest/gtest.h>

#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;

// Drives window and thread timers by a tick that SetUp freezes, so a period passes only when a
// test advances the tick and no test has to sleep. A due timer becomes a WM_TIMER message, which
// tests either take from the queue with TakeTimers or have dispatched by PumpMessages to a timer
// procedure or the window. The last test needs time to pass by itself and releases the tick first.
// TearDown releases it too, so a frozen clock does not carry over into later tests.
class UiTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.hwnd(), nullptr);
    pgr::sys::SetTickForTest(50000);
  }
  void TearDown() override { pgr::sys::ReleaseTickForTest(); }

  // Takes every WM_TIMER pending now, in order.
  std::vector<UINT_PTR> TakeTimers() {
    std::vector<UINT_PTR> ids;
    MSG msg{};
    // The range WM_TIMER to WM_TIMER leaves other kinds of message in the queue.
    while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
      ids.push_back(msg.wParam);
      // Gives up after 101 ids, so a timer that stayed due for ever would fail the test instead of
      // hanging it.
      if (ids.size() > 100) break;
    }
    return ids;
  }

  TestWindow window_;
};

TEST_F(UiTimer, PeriodsThatPassedFoldIntoOnePendingTimerMessage) {
  const HWND hwnd = window_.hwnd();
  ASSERT_EQ(SetTimer(hwnd, 5, 300, nullptr), 5u);
  EXPECT_TRUE(TakeTimers().empty());
  // Periods end at 300, 600 and 900, yet only one message is expected.
  pgr::sys::AdvanceTickForTest(1000);
  EXPECT_EQ(TakeTimers(), std::vector<UINT_PTR>{5});
  // Taken at 1000 after the start: the next is due at 1200, the timer's own rhythm.
  pgr::sys::AdvanceTickForTest(199);
  EXPECT_TRUE(TakeTimers().empty());
  pgr::sys::AdvanceTickForTest(1);
  EXPECT_EQ(TakeTimers(), std::vector<UINT_PTR>{5});
  EXPECT_TRUE(KillTimer(hwnd, 5));
}

TEST_F(UiTimer, PeekWithoutRemoveLeavesTheTimerPending) {
  const HWND hwnd = window_.hwnd();
  SetTimer(hwnd, 1, 100, nullptr);
  pgr::sys::AdvanceTickForTest(100);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 1u);
  // The peek above left the message in place, so it can still be taken once.
  EXPECT_EQ(TakeTimers(), std::vector<UINT_PTR>{1});
}

TEST_F(UiTimer, TimersRankBelowPostedMessages) {
  const HWND hwnd = window_.hwnd();
  SetTimer(hwnd, 1, 100, nullptr);
  pgr::sys::AdvanceTickForTest(500);
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, 0, 0));
  std::vector<UINT> order;
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) order.push_back(msg.message);
  // The timer was due before the message was posted, but the posted message still comes first.
  EXPECT_EQ(order, (std::vector<UINT>{WM_APP + 1, WM_TIMER}));
}

TEST_F(UiTimer, SettingARunningIdRestartsItWithTheNewPeriod) {
  const HWND hwnd = window_.hwnd();
  SetTimer(hwnd, 3, 100, nullptr);
  pgr::sys::AdvanceTickForTest(90);
  // Set again 90 after the start, 10 before the first period would have ended.
  ASSERT_EQ(SetTimer(hwnd, 3, 500, nullptr), 3u);
  // Now at 190: the old due time of 100 has passed in silence.
  pgr::sys::AdvanceTickForTest(100);
  EXPECT_TRUE(TakeTimers().empty());
  // Now at 590, which is 90 + 500: the new period counts from the second call.
  pgr::sys::AdvanceTickForTest(400);
  EXPECT_EQ(TakeTimers(), std::vector<UINT_PTR>{3});
}

TEST_F(UiTimer, KillTimerRemovesAPendingTimerAndFailsForAnUnknownOne) {
  const HWND hwnd = window_.hwnd();
  SetTimer(hwnd, 4, 100, nullptr);
  pgr::sys::AdvanceTickForTest(100);
  // The timer is already due but its message has not been taken, and killing it must withdraw that
  // as well.
  EXPECT_TRUE(KillTimer(hwnd, 4));
  EXPECT_TRUE(TakeTimers().empty());
  EXPECT_FALSE(KillTimer(hwnd, 4));
  EXPECT_FALSE(KillTimer(nullptr, 12345));
}

TEST_F(UiTimer, TimersOfADestroyedWindowGo) {
  TestWindow other;
  const HWND hwnd = other.hwnd();
  SetTimer(hwnd, 1, 100, nullptr);
  // A second timer on a surviving window shows that only the destroyed window's timer went.
  SetTimer(window_.hwnd(), 2, 100, nullptr);
  ASSERT_TRUE(DestroyWindow(hwnd));
  pgr::sys::AdvanceTickForTest(100);
  EXPECT_EQ(TakeTimers(), std::vector<UINT_PTR>{2});
  EXPECT_FALSE(KillTimer(hwnd, 1));
  SetLastError(0);
  EXPECT_EQ(SetTimer(hwnd, 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A timer procedure gets no pointer to the caller's data, so the log is static. It outlives a test
// and has to be cleared before use.
struct ProcLog {
  static inline std::vector<std::pair<HWND, UINT_PTR>> calls;
  static inline DWORD tick = 0;
  static void Proc(HWND hwnd, UINT message, UINT_PTR id, DWORD now) {
    EXPECT_EQ(message, WM_TIMER);
    calls.emplace_back(hwnd, id);
    tick = now;
  }
};

TEST_F(UiTimer, DispatchCallsTheTimerProcInsteadOfTheWindowProcedure) {
  ProcLog::calls.clear();
  const HWND hwnd = window_.hwnd();
  testing::MessageRecorder recorder(hwnd, {WM_TIMER});
  SetTimer(hwnd, 7, 100, &ProcLog::Proc);
  // Without a window the id passed in is ignored and a new one is returned, which is needed to
  // recognise and kill the timer.
  const UINT_PTR threadTimer = SetTimer(nullptr, 0, 250, &ProcLog::Proc);
  ASSERT_NE(threadTimer, 0u);
  pgr::sys::AdvanceTickForTest(300);
  // At 300 both periods, 100 and 250, have ended, so two messages are dispatched.
  EXPECT_EQ(PumpMessages(), 2);
  ASSERT_EQ(ProcLog::calls.size(), 2u);
  EXPECT_EQ(ProcLog::calls[0], std::make_pair(hwnd, UINT_PTR{7}));
  EXPECT_EQ(ProcLog::calls[1], std::make_pair(HWND{nullptr}, threadTimer));
  // The tick is still frozen, so the time handed to the procedure must match exactly.
  EXPECT_EQ(ProcLog::tick, GetTickCount());
  EXPECT_EQ(recorder.Count(WM_TIMER), 0);
  EXPECT_TRUE(KillTimer(nullptr, threadTimer));
  // A forged WM_TIMER naming a procedure of no live timer calls nothing.
  MSG forged{hwnd, WM_TIMER, 99, reinterpret_cast<LPARAM>(&ProcLog::Proc), 0, {0, 0}};
  // Timer 7 is still running with this very procedure, so it is the unknown id 99 that must stop
  // the call.
  DispatchMessageW(&forged);
  EXPECT_EQ(ProcLog::calls.size(), 2u);
}

TEST_F(UiTimer, WithoutAProcTheWindowGetsWmTimer) {
  const HWND hwnd = window_.hwnd();
  testing::MessageRecorder recorder(hwnd, {WM_TIMER});
  SetTimer(hwnd, 8, 100, nullptr);
  pgr::sys::AdvanceTickForTest(100);
  PumpMessages();
  ASSERT_EQ(recorder.Count(WM_TIMER), 1);
  EXPECT_EQ(recorder.Messages()[0].wParam, 8u);
  // lParam would carry the timer procedure, and this timer has none.
  EXPECT_EQ(recorder.Messages()[0].lParam, 0);
}

// With the real tick, GetMessageW sleeps in Qt's loop and wakes for the timer.
TEST_F(UiTimer, GetMessageWakesForATimerOnTheRealTick) {
  // With a frozen tick the timer would never fall due and GetMessageW would wait for ever.
  pgr::sys::ReleaseTickForTest();
  const HWND hwnd = window_.hwnd();
  SetTimer(hwnd, 9, 20, nullptr);
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, WM_TIMER, WM_TIMER), TRUE);
  EXPECT_EQ(msg.wParam, 9u);
  KillTimer(hwnd, 9);
}

}  // namespace
}  // namespace pgr::ui
