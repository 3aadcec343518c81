// Item passes in turns of the message loop and bounded retry waits on the owner's timer.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/sys/sys_testing.h"
#include "platform/ui/continuation.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "message_test_window.h"

namespace pgr::ui {
namespace {

using pgr::ui::test::TestWindow;

// Drives an item pass and a retry wait through a real window's messages and checks when each
// works, ends and reports. The window's handler joins them: it gives a turn message's wParam to
// the pass and offers WM_TIMER to the wait. Beyond what Start does at once, progress needs
// PumpMessages, and the wait also needs the test tick moved forward first.
constexpr UINT kContinuationTurn = WM_APP + 71;
constexpr UINT_PTR kContinuationTimer = 4711;

class UiContinuation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.hwnd(), nullptr);
    // Drains what creating the window left queued, before the handler is in place to see it.
    PumpMessages();
    window_.OnMessage([this](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
      if (message == kContinuationTurn) {
        ++turns_;
        pass_.OnTurn(wParam);
        return 0;
      }
      // Only a timer id that the wait claims is swallowed; another timer's message goes on to the
      // default handling.
      if (message == WM_TIMER && wait_.OnTimer(wParam)) return 0;
      return std::nullopt;
    });
    pgr::sys::SetTickForTest(70000);
  }
  void TearDown() override {
    window_.OnMessage(nullptr);
    pgr::sys::ReleaseTickForTest();
  }

  // A step over `items` that records each index it visits, with an event `atIndex`.
  ItemPass::Step Counting(int items, std::function<void(int)> atIndex = nullptr) {
    // The index lives in the closure, so each Counting call starts again at 0. The step returns
    // whether more is left: for 3 items the calls visit 0, 1, 2 and return true, true, false.
    return [this, items, atIndex, i = 0]() mutable {
      visited_.push_back(i);
      if (atIndex) atIndex(i);
      return ++i < items;
    };
  }

  // Declared first and so destroyed last: the pass and the wait are gone before the window they
  // were started on.
  TestWindow window_;
  ItemPass pass_{kContinuationTurn, 20};
  RetryWait wait_{kContinuationTimer, 100, 21};
  std::vector<int> visited_;
  int turns_ = 0;
};

TEST_F(UiContinuation, PassRunsTwentyItemsPerTurnAndReportsTheEnd) {
  std::optional<bool> done;
  ASSERT_TRUE(pass_.Start(window_.hwnd(), Counting(45), [&](bool c) { done = c; }));
  // The first chunk runs at once, the rest waits for the loop.
  EXPECT_EQ(visited_.size(), 20u);
  EXPECT_TRUE(pass_.Running());
  PumpMessages();
  EXPECT_EQ(visited_.size(), 40u);
  PumpMessages();
  EXPECT_EQ(visited_.size(), 45u);
  EXPECT_EQ(done, std::optional<bool>(true));
  EXPECT_FALSE(pass_.Running());
  // 45 items are 20 inside Start, 20 in the first turn and 5 in the second, hence two turns.
  EXPECT_EQ(turns_, 2);
  PumpMessages();
  EXPECT_EQ(turns_, 2);  // nothing more was posted
}

TEST_F(UiContinuation, ShortPassEndsInsideStart) {
  std::optional<bool> done;
  pass_.Start(window_.hwnd(), Counting(3), [&](bool c) { done = c; });
  EXPECT_EQ(done, std::optional<bool>(true));
  EXPECT_EQ(visited_, (std::vector<int>{0, 1, 2}));
}

TEST_F(UiContinuation, RestartEndsTheOldPassAndItsQueuedTurnIsIgnored) {
  std::vector<bool> ends;
  pass_.Start(window_.hwnd(), Counting(100), [&](bool c) { ends.push_back(c); });
  visited_.clear();
  // A new search text arrives between turns: the old pass's posted turn is still queued.
  pass_.Start(window_.hwnd(), Counting(30), [&](bool c) { ends.push_back(c); });
  // The old pass reports false before the second Start returns, without waiting for a pump.
  EXPECT_EQ(ends, std::vector<bool>{false});
  EXPECT_EQ(visited_.size(), 20u);
  PumpMessages();  // the stale turn does nothing, the new one finishes
  PumpMessages();
  EXPECT_EQ(visited_.size(), 30u);
  EXPECT_EQ(ends, (std::vector<bool>{false, true}));
}

TEST_F(UiContinuation, StopInsideAStepEndsAtOnce) {
  std::optional<bool> done;
  pass_.Start(window_.hwnd(), Counting(100, [&](int i) {
                if (i == 25) pass_.Stop();
              }),
              [&](bool c) { done = c; });
  PumpMessages();
  // Start visits 0 to 19 and the first turn 20 to 25, which makes 26. The step still returns true
  // at 25, so it is Stop that ends the pass.
  EXPECT_EQ(visited_.size(), 26u);
  EXPECT_EQ(done, std::optional<bool>(false));
  PumpMessages();
  EXPECT_EQ(visited_.size(), 26u);
}

TEST_F(UiContinuation, PassWithoutOwnerRunsNothing) {
  EXPECT_FALSE(pass_.Start(nullptr, Counting(5), nullptr));
  EXPECT_TRUE(visited_.empty());
}

TEST_F(UiContinuation, WaitReportsAtOnceWhenReady) {
  std::optional<bool> done;
  wait_.Start(window_.hwnd(), [] { return true; }, [&](bool r) { done = r; });
  EXPECT_EQ(done, std::optional<bool>(true));
  EXPECT_FALSE(wait_.Running());
}

TEST_F(UiContinuation, WaitAsksOnEachTickUntilTheConditionHolds) {
  int asked = 0;
  std::optional<bool> done;
  wait_.Start(window_.hwnd(), [&] { return ++asked == 4; }, [&](bool r) { done = r; });
  EXPECT_EQ(asked, 1);
  // The first question is asked inside Start, so the fourth comes on the third tick; the limit of
  // five only keeps a failure from looping forever.
  for (int tick = 0; tick < 5 && !done; ++tick) {
    pgr::sys::AdvanceTickForTest(100);
    PumpMessages();
  }
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(done, std::optional<bool>(true));
}

TEST_F(UiContinuation, WaitGivesUpAfterItsTries) {
  int asked = 0;
  std::optional<bool> done;
  wait_.Start(window_.hwnd(), [&] { return ++asked > 1000; }, [&](bool r) { done = r; });
  // The limit of 30 lies above the 21 tries, so the loop ends early only because the wait gave up.
  for (int tick = 0; tick < 30 && !done; ++tick) {
    pgr::sys::AdvanceTickForTest(100);
    PumpMessages();
  }
  EXPECT_EQ(done, std::optional<bool>(false));
  EXPECT_EQ(asked, 22);  // once at the start, then on each of the 21 ticks
  pgr::sys::AdvanceTickForTest(500);
  PumpMessages();
  EXPECT_EQ(asked, 22);  // the timer is gone
}

TEST_F(UiContinuation, CancelledWaitReportsNothing) {
  bool reported = false;
  wait_.Start(window_.hwnd(), [] { return false; }, [&](bool) { reported = true; });
  wait_.Cancel();
  // 3000 is past the wait's whole span of 21 times 100, and a cancelled wait must not report even
  // false.
  pgr::sys::AdvanceTickForTest(3000);
  PumpMessages();
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace pgr::ui
