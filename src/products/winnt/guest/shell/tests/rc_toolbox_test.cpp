// The toolbox of full screen (a strip at the screen's top edge that rolls up when the mouse
// leaves it, on the layer's clock) and the remote-control view's scroll bars.

#include <gtest/gtest.h>

#include "platform/ui/focus.h"
#include "platform/ui/scrollbar.h"
#include "products/winnt/guest/shell/tests/rc_frame_fixture.h"

namespace rc_toolbox_test {

using guest_test::RcFrameTest;

class RcToolBox : public RcFrameTest {
 protected:
  // Returns null when the frame or its toolbox was not made; callers assert on it before going on.
  CToolBoxFrm* FullScreenStrip() {
    CFrmRemoteControl* rc = MakeFrame();
    if (rc == nullptr) return nullptr;
    ShowFirstScreen(1024, 768);
    rc->SetFullScreen(TRUE);
    CToolBox* box = rc->GetToolBox();
    return box != nullptr ? box->m_miniFrame : nullptr;
  }
  // Height of everything above the client area: with the window's top at 100 and the client origin
  // at screen row 122 the result is 22.
  static int CaptionOf(HWND hwnd) {
    CRect window;
    ::GetWindowRect(hwnd, &window);
    POINT client{0, 0};
    ::ClientToScreen(hwnd, &client);
    return client.y - window.top;
  }
};

// Checks the strip's style and place on first entry, then that a move is undone and that leaving
// and entering full screen again reuses the same window.
TEST_F(RcToolBox, FullScreenShowsAOneRowStripCentredAboveTheTopEdge) {
  CToolBoxFrm* strip = FullScreenStrip();
  ASSERT_NE(strip, nullptr);
  CToolBox* box = rc_->GetToolBox();
  EXPECT_EQ(box->m_stripMode, 1);
  EXPECT_EQ(strip->m_stripMode, 1);
  EXPECT_TRUE(box->IsFloating());
  EXPECT_FALSE(box->CanBeClosed());
  EXPECT_EQ(box->GetDlgCtrlID(), static_cast<int>(AFX_IDW_TOOLBAR + 4));
  EXPECT_EQ(::GetWindow(strip->m_hWnd, GW_OWNER), window_);
  CString text;
  box->GetWindowText(text);
  EXPECT_EQ(text, CString(u"Host 1"));
  EXPECT_TRUE(box->GetPaneStyle() & CBRS_TOOLTIPS);
  // One row: nothing wraps; the separators stay.
  for (int i = 0; i < box->GetCount(); ++i) EXPECT_FALSE(box->GetButtonStyle(i) & TBBS_WRAPPED) << i;
  // Every button of the table but those the Host's privileges leave out (the file box).
  int present = 0;
  // Counts the slots marked present; the toolbar must hold exactly that many buttons, so
  // separators or leftovers would show up in the next comparisons.
  for (const auto& slot : rc_->m_toolBoxButtons) present += slot.present;
  EXPECT_EQ(present, CFrmRemoteControl::kButtonCount - 1);
  EXPECT_EQ(box->GetCount(), present);

  const CRect window = WindowRect(strip->m_hWnd);
  // The pinned monitor is 1920 wide, so a strip of 600 would start at 660.
  EXPECT_EQ(window.left, (1920 - window.Width()) / 2);
  // With a caption of 20 the window's top is -22 and its client area starts at -2, so just the
  // button row reaches the screen.
  EXPECT_EQ(window.top, -CaptionOf(strip->m_hWnd) - 2) << "its caption above the screen";
  EXPECT_EQ(strip->GetTopPosition(), window.TopLeft());
  EXPECT_TRUE(strip->m_positionedAtTop);
  // Moves are kept at the top.
  strip->SetWindowPos(nullptr, 300, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The move to 300,400 must leave the strip where it was.
  EXPECT_EQ(WindowRect(strip->m_hWnd).TopLeft(), window.TopLeft());

  // Leaving full screen hides it, entering again shows it at the top once more.
  rc_->SetFullScreen(FALSE);
  EXPECT_FALSE(::IsWindowVisible(strip->m_hWnd));
  rc_->SetFullScreen(TRUE);
  EXPECT_TRUE(::IsWindowVisible(strip->m_hWnd));
  EXPECT_EQ(rc_->GetToolBox()->m_miniFrame, strip) << "made once";
}

// Starts from 200 x 15, below both minimums, and then from 400 x 90, to show which dimension is
// raised and which is remembered.
TEST_F(RcToolBox, ShownAtTopALowStripGets61PixelsAndANarrowOne300) {
  CToolBoxFrm* strip = FullScreenStrip();
  ASSERT_NE(strip, nullptr);
  strip->m_positionedAtTop = 0;
  strip->SetWindowPos(nullptr, 0, 0, 200, 15, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Zero makes the next ShowAtTop work out the height again; without it the height from entering
  // full screen would be kept.
  strip->m_unrolledHeight = 0;
  strip->ShowAtTop();
  const CRect window = WindowRect(strip->m_hWnd);
  EXPECT_EQ(window.Height(), 61);
  EXPECT_EQ(window.Width(), 300);
  // The raised width is the one that is centred: (1920 - 300) / 2 = 810.
  EXPECT_EQ(window.left, (1920 - 300) / 2);
  EXPECT_EQ(strip->m_rollCountdown, 2000);
  // The height is fixed once.
  strip->SetWindowPos(nullptr, 0, 0, 400, 90, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  strip->ShowAtTop();
  // The width of 400 is above the minimum and stays, while the height returns to the remembered 61
  // although the window had been made 90 high.
  EXPECT_EQ(WindowRect(strip->m_hWnd).Size(), CSize(400, 61));
}

// Runs the whole cycle on the frozen clock, so each step depends on the number of ticks and not on
// real time.
TEST_F(RcToolBox, TheStripRollsUpTwoSecondsAfterTheMouseLeftAndDownWhenItComesBack) {
  CToolBoxFrm* strip = FullScreenStrip();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(CPaneFrameWnd::m_nRollTimeOut, 50u);
  const CRect unrolled = WindowRect(strip->m_hWnd);
  // Well below the strip, so the mouse counts as away from it.
  SetCursorPos(960, 900);
  // The countdown (3000 ms for a new strip, 2000 after each placing) passes in checks every
  // 50 ms before the roll starts.
  const int countdown = strip->m_rollCountdown;
  EXPECT_EQ(countdown, 3000);
  // 3000 / 50 - 1 = 59 checks, or 2950 ms, must leave the strip untouched; the sixtieth starts the
  // roll.
  for (int i = 0; i < countdown / 50 - 1; ++i) Tick(50);
  EXPECT_EQ(WindowRect(strip->m_hWnd), unrolled);
  EXPECT_EQ(strip->m_rollPhase, 0);
  Tick(50);
  EXPECT_EQ(strip->m_rollPhase, 1);
  EXPECT_LT(WindowRect(strip->m_hWnd).Height(), unrolled.Height());
  // At most ten further checks, so a roll that never finishes fails the assertion below and does
  // not loop forever.
  for (int i = 0; i < 10 && !strip->m_rolledUp; ++i) Tick(50);
  ASSERT_TRUE(strip->m_rolledUp);
  const CRect rolled = WindowRect(strip->m_hWnd);
  // Only the bottom edge moves up while rolling; the corner stays.
  EXPECT_EQ(rolled.TopLeft(), unrolled.TopLeft());
  EXPECT_EQ(rolled.bottom, strip->m_rolledBottom);
  CRect client;
  strip->GetClientRect(&client);
  EXPECT_EQ(client.Height(), 0) << "only the frame is left, above the screen";

  // The mouse on the strip: down again, and the countdown starts anew.
  SetCursorPos(rolled.left + 5, rolled.top + 2);
  Tick(50);
  EXPECT_FALSE(strip->m_rolledUp);
  EXPECT_EQ(WindowRect(strip->m_hWnd), unrolled);
  EXPECT_EQ(strip->m_rollCountdown, 2000);
}

// Uses a toolbox of its own, since the strip of full screen is held to one row.
TEST_F(RcToolBox, ColumnsWrapEveryNthButtonAndNeverExceedTheButtons) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  CToolBox box;
  ASSERT_TRUE(box.CreateEx(rc, TBSTYLE_FLAT, 0x50002830, CRect(1, 1, 1, 1), AFX_IDW_TOOLBAR + 5));
  ASSERT_TRUE(box.LoadToolBar(110, 0, 0, TRUE));
  for (const int columns : {1, 3, 7}) {
    box.SetColumns(columns);
    EXPECT_EQ(box.m_columns, columns);
    for (int i = 0; i < box.GetCount(); ++i) {
      // A button wraps when it ends a row: with 3 columns those at index 2, 5, 8 and so on, with 1
      // column every button.
      EXPECT_EQ((box.GetButtonStyle(i) & TBBS_WRAPPED) != 0, (i + 1) % columns == 0) << columns << " " << i;
    }
  }
  box.SetColumns(100);
  // A request above the button count is cut down to that count.
  EXPECT_EQ(box.m_columns, box.GetCount());
  box.DestroyWindow();
}

class RcView : public RcFrameTest {
 protected:
  // The view of a shown window, `width` x `height` pixels.
  CViewRemoteControl* ViewOf(int width, int height) {
    // Toolbar and status bar are left out. Stretch mode 2 lets scroll bars appear; mode 1, used
    // later, stretches the picture and has none.
    CFrmRemoteControl* rc = MakeFrame(nullptr, CRect(100, 80, 900, 680), false, false);
    if (rc == nullptr) return nullptr;
    rc->SetStretchMode(2);
    ShowFirstScreen(width, height);
    CViewRemoteControl* view = rc->GetRemoteView();
    const CRect now = WindowRect(view->m_hWnd);
    // Grows or shrinks the window by what the view lacks. If a window 800 wide had a view 784
    // wide, asking for 600 would give 800 + 600 - 784 = 616.
    rc->SetWindowPos(nullptr, 0, 0, WindowRect(window_).Width() + width - now.Width(),
                     WindowRect(window_).Height() + height - now.Height(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(WindowRect(view->m_hWnd).Size(), CSize(width, height));
    return view;
  }
};

// Walks the sizes around the edge where one bar forces the other, then checks the control's size
// and the scroll range for each.
TEST_F(RcView, ScrollBarsAppearOnlyForAHostLargerThanTheViewAndUnstretched) {
  CViewRemoteControl* view = ViewOf(600, 400);
  ASSERT_NE(view, nullptr);
  // A bar takes one pixel more than the system metric. A Host of 600 - bar therefore just fits
  // beside the vertical bar and needs no horizontal one.
  const int bar = GetSystemMetrics(SM_CXHSCROLL) + 1;
  const struct {
    int hostWidth;
    int hostHeight;
    bool horizontal;
    bool vertical;
  } cases[] = {
      {600, 400, false, false},
      {601, 400, true, true},  // the horizontal bar takes height the Host needs
      {601, 300, true, false},
      {600, 401, true, true},  // and the other way round
      {500, 401, false, true},
      {600 - bar, 401, false, true},
      {2000, 2000, true, true},
  };
  for (const auto& c : cases) {
    view->SetHostSize(c.hostWidth, c.hostHeight);
    EXPECT_EQ(view->GetHorizontalBarHeight() > 0, c.horizontal) << c.hostWidth << "x" << c.hostHeight;
    EXPECT_EQ(view->GetVerticalBarWidth() > 0, c.vertical) << c.hostWidth << "x" << c.hostHeight;
    // The control gets what the bars leave of the 600 x 400 view.
    EXPECT_EQ(ControlRect().Size(),
              CSize(600 - view->GetVerticalBarWidth(), 400 - view->GetHorizontalBarHeight()));
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    ASSERT_TRUE(::GetScrollInfo(view->m_hWnd, SB_HORZ, &info));
    // Positions count from 0, so a Host 601 wide has 600 as its last one. Without a bar the range
    // is empty.
    EXPECT_EQ(info.nMax, c.horizontal ? c.hostWidth - 1 : 0);
    if (c.horizontal) {
      // The page is one less than the visible width: with a bar of 18 pixels it is 600 - 18 - 1 =
      // 581.
      EXPECT_EQ(static_cast<int>(info.nPage), 600 - view->GetVerticalBarWidth() - 1);
    }
  }
  // Stretched to the window, no bars whatever the Host.
  rc_->SetStretchMode(1);
  view->SetHostSize(4000, 3000);
  EXPECT_EQ(view->GetVerticalBarWidth(), 0);
  EXPECT_EQ(view->GetHorizontalBarHeight(), 0);
  EXPECT_EQ(ControlRect().Size(), CSize(600, 400));
}

TEST_F(RcView, PagesAndLinesScrollTheControlWithinTheRange) {
  CViewRemoteControl* view = ViewOf(600, 400);
  ASSERT_NE(view, nullptr);
  // 1500 rows need the vertical bar, which leaves less than 600 columns, so both bars are there
  // and the visible height is below 400.
  view->SetHostSize(600, 1500);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  ASSERT_TRUE(::GetScrollInfo(view->m_hWnd, SB_VERT, &info));
  // The furthest position that still shows a full page. The scrolling below must stop here.
  const int limit = info.nMax - static_cast<int>(info.nPage);
  // Drops the calls made while the window was set up, so the check for put_ScrollPositionY sees
  // only this scrolling.
  fake_->ClearCalls();
  view->SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  // A page step is 600, whatever the view's height; the second one would reach 1200 and is cut to
  // the limit.
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), 600);
  EXPECT_TRUE(Called("put_ScrollPositionY=600"));
  view->SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), limit) << "never beyond the last page";
  view->SendMessage(WM_VSCROLL, SB_LINEUP, 0);
  // A line step is 60, a tenth of a page.
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), limit - 60);
  // The thumb's position travels in the high word, beside the scroll code in the low word.
  view->SendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 123), 0);
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), 123);
  view->SendMessage(WM_VSCROLL, SB_PAGEUP, 0);
  // 123 - 600 would be negative and stops at 0.
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), 0);
  view->SendMessage(WM_VSCROLL, SB_ENDSCROLL, 0);
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), 0);
  // The Host's own scrolling moves the bars.
  rc_->SetScrollPosition(0, 321);
  EXPECT_EQ(::GetScrollPos(view->m_hWnd, SB_VERT), 321);
}

}  // namespace rc_toolbox_test
