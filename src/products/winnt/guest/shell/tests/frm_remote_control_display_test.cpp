// The remote-control window's geometry: sized to the Host's screen and kept in the work
// area, the toolbar moved between docks, the stretch modes through maximise and restore,
// full screen, the aspect fit of a scaled skin, the borderless skin window; and pictures.

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/scrollbar.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/shell/tests/rc_frame_fixture.h"

namespace frm_remote_control_display_test {

using guest_test::RcFrameTest;

class RcFrameDisplay : public RcFrameTest {
 protected:
  // The last value the control's stretch mode was put to, -1 when never.
  LONG LastStretchPut() {
    LONG last = -1;
    for (const std::string& c : Calls()) {
      const std::string put = "put_StretchToFitWindow=";
      if (c.rfind(put, 0) == 0) last = std::stol(c.substr(put.size()));
    }
    return last;
  }
  CRect WorkArea() const {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
  }
};

TEST_F(RcFrameDisplay, TheFirstScreenShowsTheWindowSizedToTheHost) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  rc->SetSessionFlags(1, 1);
  EXPECT_TRUE(rc->IsWaitingForFirstScreen());
  rc->OnHostScreenSize(640, 480);
  pgr::ui::PumpMessages();
  EXPECT_FALSE(rc->IsWaitingForFirstScreen());
  EXPECT_FALSE(rc->IsHiddenUntilSession());
  EXPECT_TRUE(::IsWindowVisible(window_));
  EXPECT_EQ(ControlRect().Size(), CSize(640, 480));
  EXPECT_EQ(WindowRect(window_).TopLeft(), CPoint(100, 80)) << "it fitted where it was";
  EXPECT_EQ(rc->GetRemoteView()->GetVerticalBarWidth(), 0);
  EXPECT_EQ(rc->GetRemoteView()->m_hostWidth, 640);

  // A screen larger than the work area: the window fills it and the view scrolls.
  rc->OnHostScreenSize(2560, 1600);
  const CRect window = WindowRect(window_);
  EXPECT_EQ(window.left, 0);
  EXPECT_EQ(window.top, 0);
  EXPECT_LE(window.right, WorkArea().right);
  EXPECT_LE(window.bottom, WorkArea().bottom + GetSystemMetrics(SM_CYVSCROLL) + 1);
  EXPECT_GT(rc->GetRemoteView()->GetVerticalBarWidth(), 0);
  EXPECT_GT(rc->GetRemoteView()->GetHorizontalBarHeight(), 0);
}

TEST_F(RcFrameDisplay, ClampingMovesTheWindowBackOrCutsItAndLeavesRoomForABar) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  rc->m_borderWidth = 10;
  rc->m_borderHeight = 50;
  const int bar = GetSystemMetrics(SM_CYVSCROLL) + 1;
  const struct {
    CRect rect;
    LONG hostWidth;
    LONG hostHeight;
    bool fromEntry;
    CRect want;
    bool moved;
    bool cut;
  } cases[] = {
      {CRect(100, 100, 300, 300), 800, 600, false, CRect(100, 100, 910, 750), false, false},
      {CRect(1500, 100, 1700, 300), 800, 600, false, CRect(1110, 100, 1920, 750), true, false},
      {CRect(100, 100, 300, 300), 2000, 600, false, CRect(0, 100, 1920, 750 + bar), true, true},
      {CRect(1500, 100, 1700, 300), 800, 600, true, CRect(1500, 100, 1920, 750), false, true},
      {CRect(100, 900, 300, 1000), 800, 600, false, CRect(100, 390, 910, 1040), true, false},
  };
  for (const auto& c : cases) {
    rc->m_hostWidth = static_cast<DWORD>(c.hostWidth);
    rc->m_hostHeight = static_cast<DWORD>(c.hostHeight);
    rc->m_placementFromEntry = c.fromEntry ? 1 : 0;
    CRect rect = c.rect;
    BOOL moved = FALSE;
    BOOL cut = FALSE;
    rc->ClampToWorkArea(rect, TRUE, moved, cut);
    EXPECT_EQ(rect, c.want) << c.rect.left << "," << c.rect.top << " " << c.hostWidth;
    EXPECT_EQ(moved != FALSE, c.moved) << c.rect.left << " " << c.hostWidth;
    EXPECT_EQ(cut != FALSE, c.cut) << c.rect.left << " " << c.hostWidth;
  }
  rc->m_placementFromEntry = 0;
}

TEST_F(RcFrameDisplay, ANarrowTallHostMovesTheToolbarLeftAndALowOneBackToTheTop) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(800, 600);
  CMFCToolBar& bar = rc->GetToolBar();
  const CSize row = bar.CalcFixedLayout(FALSE, TRUE);
  const CSize column = bar.CalcFixedLayout(FALSE, FALSE);
  ASSERT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_TOP));
  const int borderBefore = rc->m_borderWidth;

  rc->OnHostScreenSize(row.cx - 1, column.cy + 1);
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_LEFT));
  EXPECT_EQ(rc->m_horizontalDock, AFX_IDW_DOCKBAR_TOP) << "the way back";
  EXPECT_GT(rc->m_borderWidth, borderBefore) << "the borders measured again";
  EXPECT_EQ(ControlRect().Width(), row.cx - 1);

  // Taller than the Host, but the Host still too narrow for the row: two columns at the
  // side, as high as the Host at most, and the Host's screen beside them.
  rc->OnHostScreenSize(row.cx - 1, column.cy - 1);
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_LEFT));
  EXPECT_EQ(bar.GetSideColumns(), 2);
  EXPECT_LE(WindowRect(bar.m_hWnd).Height(), column.cy - 1);
  EXPECT_EQ(ControlRect().Size(), CSize(row.cx - 1, column.cy - 1));

  // Wide enough for the row again, it goes back.
  rc->OnHostScreenSize(row.cx + 1, column.cy - 1);
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_TOP));
  EXPECT_EQ(bar.GetSideColumns(), 1);
  EXPECT_EQ(rc->m_verticalDock, AFX_IDW_DOCKBAR_LEFT);
  EXPECT_EQ(rc->m_borderWidth, borderBefore);
}

// A Host too narrow for the toolbar's row and too low for its column: the toolbar stands
// at the side in as many columns as the Host's height needs, every button inside the
// window, and goes back to fewer columns as the Host grows.
TEST_F(RcFrameDisplay, AHostTooSmallForRowAndColumnGetsTheToolbarInColumns) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(320, 200);
  CMFCToolBar& bar = rc->GetToolBar();
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_LEFT));
  const int columns = bar.GetSideColumns();
  EXPECT_GT(columns, 1);
  EXPECT_GT(bar.CalcSideLayout(columns - 1).cy, 200) << "more columns than needed";
  EXPECT_EQ(ControlRect().Size(), CSize(320, 200));
  const CRect pane = WindowRect(bar.m_hWnd);
  EXPECT_LE(pane.Height(), 200);
  for (int i = 0; i < bar.GetCount(); ++i) {
    if (bar.GetItemID(i) == 0) continue;
    CRect item;
    bar.GetItemRect(i, &item);
    EXPECT_TRUE(item.Width() > 0 && item.right <= pane.Width() && item.bottom <= pane.Height())
        << "button " << bar.GetItemID(i) << " lies outside the toolbar";
  }
  EXPECT_FALSE(Save(window_, "rc_frame_toolbar_columns").empty());

  // Scaled, the operator makes the window lower: more columns, still within the window.
  rc->SetStretchMode(1);
  const CRect window = WindowRect(window_);
  rc->SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() - 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_GT(bar.GetSideColumns(), columns);
  EXPECT_LE(bar.CalcSideLayout(bar.GetSideColumns()).cy, WindowRect(bar.m_hWnd).Height());
  EXPECT_EQ(ControlRect().Height(), 140);
  rc->SetWindowPos(nullptr, 0, 0, window.Width(), window.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(bar.GetSideColumns(), columns) << "and back";
  rc->SetStretchMode(0);

  // Twice as high: fewer columns.
  rc->OnHostScreenSize(320, 400);
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_LEFT));
  EXPECT_LT(bar.GetSideColumns(), columns);
  EXPECT_EQ(ControlRect().Size(), CSize(320, 400));
}

TEST_F(RcFrameDisplay, MaximisingTakesTheControlOutOfFitWindowToHostAndRestoringBringsItBack) {
  const struct {
    LONG mode;
    LONG whileMaximized;
  } cases[] = {{0, 2}, {1, 1}, {2, 2}};
  for (const auto& c : cases) {
    CFrmRemoteControl* rc = MakeFrame();
    ASSERT_NE(rc, nullptr);
    ShowFirstScreen(800, 600);
    rc->SetStretchMode(c.mode);
    rc->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateMaximized) << c.mode;
    EXPECT_TRUE(::IsZoomed(window_));
    EXPECT_EQ(rc->GetStretchMode(), c.whileMaximized) << c.mode;
    EXPECT_EQ(LastStretchPut(), c.whileMaximized) << c.mode;
    rc->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateNormal) << c.mode;
    EXPECT_EQ(rc->GetStretchMode(), c.mode);
    EXPECT_EQ(LastStretchPut(), c.mode);
    // Minimised and back keeps the mode too.
    rc->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateMinimized);
    rc->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(rc->GetStretchMode(), c.mode);
    CloseFrame();
  }
}

TEST_F(RcFrameDisplay, TrackSizesFollowTheHostInFitWindowToHostOnly) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(800, 600);
  MINMAXINFO info{};
  rc->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 800 + rc->m_borderWidth);
  EXPECT_EQ(info.ptMaxTrackSize.y, 600 + rc->m_borderHeight);
  EXPECT_EQ(info.ptMinTrackSize.x, 120 + rc->m_borderWidth);
  EXPECT_EQ(info.ptMinTrackSize.y, 120 + rc->m_borderHeight);
  // A drag cannot make it larger than the Host's screen.
  RECT drag = WindowRect(window_);
  drag.right += 300;
  const RECT result = pgr::ui::detail::UserSizeMoveStep(window_, WMSZ_RIGHT, drag);
  pgr::ui::detail::EndUserSizeMove(window_);
  EXPECT_EQ(result.right - result.left, 800 + rc->m_borderWidth);

  rc->SetStretchMode(1);
  info = MINMAXINFO{};
  rc->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 0xFFFF);
  // While it moves, the stored limit.
  rc->SetStretchMode(0);
  rc->m_moving = 1;
  info = MINMAXINFO{};
  rc->SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxTrackSize.x, 0xFFFF);
  rc->SendMessage(WM_EXITSIZEMOVE);
  EXPECT_EQ(rc->m_moving, 0);
}

TEST_F(RcFrameDisplay, FullScreenCoversTheWorkAreaWithTheControlAndTheViewsBars) {
  for (const CSize host : {CSize(1024, 768), CSize(2560, 1600)}) {
    CFrmRemoteControl* rc = MakeFrame();
    ASSERT_NE(rc, nullptr);
    ShowFirstScreen(host.cx, host.cy);
    const CRect normal = WindowRect(window_);
    rc->SetFullScreen(TRUE);
    EXPECT_TRUE(rc->IsFullScreen());
    EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateFullScreen);
    EXPECT_EQ(LastStretchPut(), 2);
    CViewRemoteControl* view = rc->GetRemoteView();
    CRect covered = ControlRect();
    covered.right += view->GetVerticalBarWidth();
    covered.bottom += view->GetHorizontalBarHeight();
    EXPECT_EQ(Describe(covered), Describe(WorkArea())) << host.cx << " window " << Describe(WindowRect(window_));
    EXPECT_EQ(view->GetVerticalBarWidth() > 0, host.cx > 1920) << host.cx;
    ASSERT_NE(rc->GetToolBox(), nullptr);
    EXPECT_TRUE(rc->m_toolBoxShown);
    EXPECT_TRUE(rc->GetToolBox()->IsVisible());

    rc->SetFullScreen(FALSE);
    EXPECT_FALSE(rc->IsFullScreen());
    EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateNormal);
    EXPECT_EQ(WindowRect(window_), normal);
    EXPECT_EQ(LastStretchPut(), 0);
    EXPECT_FALSE(rc->m_toolBoxShown);
    EXPECT_FALSE(rc->GetToolBox()->IsVisible());
    CloseFrame();
  }
}

TEST_F(RcFrameDisplay, FullScreenAsTopmostTakesTheTopBandOnlyWhileItLasts) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  rc->m_bringToFrontTopmost = 1;
  ShowFirstScreen(1024, 768);
  EXPECT_FALSE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) << "only while coming to the front";
  rc->m_fullScreenTopmost = 1;
  rc->SetFullScreen(TRUE);
  EXPECT_TRUE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  rc->SetFullScreen(FALSE);
  EXPECT_FALSE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST);

  // Ending the session hides the toolbox and the window.
  rc->SetFullScreen(TRUE);
  ASSERT_TRUE(rc->m_toolBoxShown);
  rc->PrepareEndRemoteControl();
  EXPECT_FALSE(rc->m_toolBoxShown);
  EXPECT_FALSE(rc->GetToolBox()->IsVisible());
  EXPECT_FALSE(::IsWindowVisible(window_));
}

TEST_F(RcFrameDisplay, AFullScreenEntryEntersFullScreenAtTheFirstScreenAndLeavesToNormal) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  rc->SetWindowState(CFrmRemoteControl::kStateFullScreen);
  ShowFirstScreen(1280, 1024);
  EXPECT_TRUE(::IsWindowVisible(window_));
  EXPECT_TRUE(rc->IsFullScreen());
  rc->SetFullScreen(FALSE);
  EXPECT_EQ(rc->GetWindowState(), CFrmRemoteControl::kStateNormal);
}

TEST_F(RcFrameDisplay, AScaledSkinKeepsTheHostsAspectWhenTheWindowIsDragged) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(480, 800);
  rc->OnHostAndSkinSize(480, 801);
  EXPECT_TRUE(rc->m_skinSizeReported);
  EXPECT_EQ(rc->GetStretchMode(), 1) << "a skin is shown scaled";
  EXPECT_EQ(ControlRect().Size(), CSize(480, 801));

  // Dragged narrower, the window keeps the Host's proportions.
  RECT drag = WindowRect(window_);
  drag.right -= 240;
  pgr::ui::detail::UserSizeMoveStep(window_, WMSZ_RIGHT, drag);
  pgr::ui::detail::EndUserSizeMove(window_);
  EXPECT_EQ(ControlRect().Size(), CSize(240, 401));
  EXPECT_FLOAT_EQ(rc->m_lastScale, 0.5f);
  // A fit that would change less than a pixel leaves the window.
  EXPECT_FALSE(rc->FitWindowToHostAspect(FALSE));
}

TEST_F(RcFrameDisplay, ATransparentSkinMakesABorderlessLayeredWindowWithThePaletteBesideIt) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetSkinShowTransparent(true));
  CFrmRemoteControl* rc = MakeFrame(&entry, CRect(400, 100, 1000, 700));
  ASSERT_NE(rc, nullptr);
  rc->m_hostType = 12;  // a device
  ShowFirstScreen(480, 800);
  fake_->ClearCalls();
  rc->OnHostAndSkinSize(520, 900);
  EXPECT_TRUE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION);
  EXPECT_FALSE(GetWindowLongPtrW(window_, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_FALSE(::IsWindowVisible(rc->GetToolBar().m_hWnd));
  EXPECT_FALSE(::IsWindowVisible(rc->GetStatusBar().m_hWnd));
  EXPECT_TRUE(Called("Skins.put_UseTransparency=-1"));
  EXPECT_EQ(rc->m_borderWidth, 2);
  EXPECT_EQ(rc->m_borderHeight, GetSystemMetrics(SM_CYCAPTION));

  // The palette of commands floats beside the skin, two columns wide.
  CToolBox* box = rc->GetToolBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->IsVisible());
  EXPECT_EQ(box->m_stripMode, 0);
  for (int i = 0; i < box->GetCount(); ++i) {
    EXPECT_NE(box->GetItemID(i), 0u) << "no separators";
    EXPECT_EQ((box->GetButtonStyle(i) & TBBS_WRAPPED) != 0, (i + 1) % 2 == 0) << i;
  }
  ASSERT_NE(box->m_miniFrame, nullptr);
  const CRect palette = WindowRect(box->m_miniFrame->m_hWnd);
  EXPECT_EQ(palette.left, 400 - 74);
  EXPECT_EQ(palette.top, 100);
  EXPECT_FALSE(Save(window_, "rc_frame_skin_window").empty());
  EXPECT_FALSE(Save(box->m_miniFrame->m_hWnd, "rc_frame_skin_palette").empty());
}

TEST_F(RcFrameDisplay, PicturesOfTheWindowInEnglishAndGerman) {
  for (const LANGID language : {LANGID(1033), LANGID(1031)}) {
    GuestLanguageSwitch(language, nullptr);
    const std::string suffix = language == 1031 ? "_de" : "";
    CFrmRemoteControl* rc = MakeFrame();
    ASSERT_NE(rc, nullptr);
    ShowFirstScreen(1024, 640);
    rc->SetSessionFlags(1 | CFrmRemoteControl::kFlagInputControl, 1);
    rc->ShowEncryption(6);
    rc->OnClipboardTransfer(1, 1, 2);
    Tick();
    EXPECT_FALSE(Save(window_, "rc_frame_unscaled" + suffix).empty());
    rc->SetStretchMode(1);
    rc->SetWindowPos(nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    pgr::ui::PumpMessages();
    EXPECT_FALSE(Save(window_, "rc_frame_scaled_window" + suffix).empty());
    rc->SetStretchMode(0);
    rc->OnHostScreenSize(500, 900);
    EXPECT_FALSE(Save(window_, "rc_frame_toolbar_left" + suffix).empty());
    rc->OnHostScreenSize(1024, 640);
    rc->SetFullScreen(TRUE);
    EXPECT_FALSE(Save(window_, "rc_frame_full_screen" + suffix).empty());
    EXPECT_FALSE(Save(rc->GetToolBox()->m_miniFrame->m_hWnd, "rc_frame_full_screen_strip" + suffix).empty());
    CloseFrame();
  }
  GuestLanguageSwitch(1033, nullptr);
}

}  // namespace frm_remote_control_display_test
