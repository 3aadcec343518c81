// The remote-control window: made as the connect road makes it, its status-bar indicators on
// the layer's clock, closing with and without the session's end, and its stored placement.

#include <gtest/gtest.h>

#include <random>

#include "platform/ui/afx_appex.h"
#include "platform/ui/focus.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/winnt/guest/shell/tests/rc_frame_fixture.h"

namespace frm_remote_control_test {

using guest_test::RcFrameTest;
using pgr::ui::testing::ModalAnswerer;

class RcFrame : public RcFrameTest {};

TEST_F(RcFrame, ItIsMadeHiddenWithItsClassBarsViewAndControl) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  WCHAR className[64] = {};
  ::GetClassNameW(window_, className, 64);
  EXPECT_EQ(CString(className), CString(kRemoteControlWindowClass));
  EXPECT_EQ(::FindWindowW(kRemoteControlWindowClass, nullptr), window_);
  EXPECT_FALSE(::IsWindowVisible(window_)) << "hidden until the first screen";
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)) & (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN),
            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  EXPECT_TRUE(GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_WINDOWEDGE);
  EXPECT_EQ(CWnd::FromHandlePermanent(window_), rc);

  // The toolbar of 35 places (separators among them) with its two menu buttons.
  CMFCToolBar& bar = rc->GetToolBar();
  ASSERT_EQ(bar.GetCount(), CFrmRemoteControl::kButtonCount);
  for (int i = 0; i < bar.GetCount(); ++i) {
    EXPECT_EQ(bar.GetItemID(i), CFrmRemoteControl::kButtonTable[static_cast<size_t>(i)].command) << i;
  }
  EXPECT_EQ(bar.GetButton(bar.CommandToIndex(32883))->GetImage(), 23);
  EXPECT_EQ(bar.GetButton(bar.CommandToIndex(30732))->GetImage(), 25);
  EXPECT_NE(dynamic_cast<CMFCToolBarMenuButton*>(bar.GetButton(bar.CommandToIndex(30732))), nullptr);
  EXPECT_EQ(bar.GetCurrentAlignment(), static_cast<DWORD>(CBRS_ALIGN_TOP));

  // The status bar's nine panes with their first texts.
  CMFCStatusBar& status = rc->GetStatusBar();
  ASSERT_EQ(status.GetCount(), 9);
  const UINT panes[] = {0, 11042, 11031, 11030, 11032, 11029, 11023, 11020, 11028};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(status.GetItemID(i), panes[i]) << i;
  EXPECT_EQ(PaneText(11020), CString(u" Remote Keyboard"));
  EXPECT_EQ(PaneTip(11028), CString(u"Connection duration."));

  // The view is active, holds the control and lays it over itself; the control's background.
  ASSERT_NE(rc->GetRemoteView(), nullptr);
  EXPECT_EQ(rc->GetActiveView(), rc->GetRemoteView());
  EXPECT_EQ(rc->GetRemoteView()->m_control, control_);
  EXPECT_TRUE(Called("put_BackgroundColor=3158064"));
  const CRect view = WindowRect(rc->GetRemoteView()->m_hWnd);
  EXPECT_EQ(ControlRect().TopLeft(), view.TopLeft());

  // The borders: what the window has outside the control and the view's scroll bars.
  const CRect window = WindowRect(window_);
  CViewRemoteControl* remoteView = rc->GetRemoteView();
  EXPECT_EQ(rc->m_borderWidth, window.Width() - ControlRect().Width() - remoteView->GetVerticalBarWidth());
  EXPECT_EQ(rc->m_borderHeight,
            window.Height() - ControlRect().Height() - remoteView->GetHorizontalBarHeight());
  EXPECT_GT(rc->m_borderHeight, 24 + 22) << "toolbar, status bar and caption";
}

TEST_F(RcFrame, WithoutBarsItHasNeitherToolbarNorStatusBarAndIndicatorsDoNothing) {
  CFrmRemoteControl* rc = MakeFrame(nullptr, CRect(100, 80, 900, 680), false, false);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->GetToolBar().m_hWnd, nullptr);
  EXPECT_EQ(rc->GetStatusBar().m_hWnd, nullptr);
  rc->ShowEncryption(5);
  rc->OnSessionRecordingState(FALSE, 1);  // no box without a status bar
  EXPECT_EQ(rc->m_encryptionIcon, nullptr);
  EXPECT_EQ(rc->m_recordingErrorShown, 1);
  EXPECT_EQ(rc->PaneOf(11028), -1);
}

TEST_F(RcFrame, ClipboardProgressShowsPercentAndTheIndicatorsGoTwoTicksAfterTheEnd) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  // Nothing for a transfer without a total.
  rc->OnClipboardTransfer(1, 5, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(rc->m_clipboardTotal, 0);
  EXPECT_EQ(PaneIcon(11030), nullptr);

  rc->OnClipboardTransfer(1, 3, 4);
  pgr::ui::PumpMessages();
  EXPECT_EQ(PaneText(11032), CString(u"75 %"));
  EXPECT_EQ(PaneTip(11032), CString(u"Clipboard transfer progress."));
  EXPECT_NE(PaneIcon(11030), nullptr) << "the Host side's indicator";
  EXPECT_EQ(PaneIcon(11031), nullptr);
  EXPECT_EQ(PaneTip(11030), CString(u"Clipboard available on Host. Use tool bar button to transfer the clipboard."));

  // Large transfers do not overflow the percentage.
  rc->OnClipboardTransfer(1, 0x7FFFFFF0, 0x7FFFFFFF);
  pgr::ui::PumpMessages();
  EXPECT_EQ(PaneText(11032), CString(u"99 %"));

  rc->PostMessage(kMsgRcClipboardEnd, 1, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(PaneText(11032), CString(u"100%"));
  Tick();
  EXPECT_NE(PaneIcon(11030), nullptr);
  Tick();
  EXPECT_EQ(PaneIcon(11030), nullptr);
  EXPECT_EQ(PaneText(11032), CString(u""));
  EXPECT_EQ(PaneTip(11032), CString(u""));
  EXPECT_EQ(rc->m_clipboardTotal, 0);

  // The Guest side, and its indicator off again.
  rc->OnClipboardTransfer(0, 1, 2);
  pgr::ui::PumpMessages();
  EXPECT_NE(PaneIcon(11031), nullptr);
  rc->PostMessage(kMsgRcGuestClipboard, 0, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(PaneIcon(11031), nullptr);
  EXPECT_EQ(PaneTip(11031), CString(u""));
}

TEST_F(RcFrame, TheDurationPaneCountsFromTheFirstFullSecond) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  const CString first = PaneText(11028);
  rc->SendMessage(WM_TIMER, CFrmRemoteControl::kDurationTimer, 0);
  EXPECT_EQ(PaneText(11028), first) << "unchanged within the first second";
  Tick(999);
  EXPECT_EQ(PaneText(11028), first);
  Tick(1);
  EXPECT_EQ(PaneText(11028), CString(u"00:00:01"));
  Tick(3600 * 1000 + 61 * 1000);
  EXPECT_EQ(PaneText(11028), CString(u"01:01:02"));
  // Detached, the timer stops.
  rc->DetachControl();
  Tick(5000);
  EXPECT_EQ(PaneText(11028), CString(u"01:01:02"));
}

TEST_F(RcFrame, RecordingResultsShowTheirTextAsTipAndInAWarning) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  const struct {
    LONG result;
    const char16_t* text;
  } cases[] = {
      {1, u"Session recording is not supported."},
      {7, u"Session recording error: 7."},
      {514, u"Session recording error: Could not write to session recording file."},
  };
  for (const auto& c : cases) {
    ModalAnswerer answers;
    answers.ExpectMessageBoxText(c.text, MB_OK | MB_ICONWARNING, ModalAnswerer::EndWith(IDOK));
    rc->OnSessionRecordingState(TRUE, c.result);
    EXPECT_EQ(PaneTip(11042), CString(c.text)) << c.result;
    EXPECT_NE(PaneIcon(11042), nullptr);
    EXPECT_EQ(rc->m_recordingActive, 0);
  }

  // A running recording blinks; paused it shows the pause mark; the tick asks the control.
  rc->OnSessionRecordingState(TRUE, 0);
  EXPECT_EQ(PaneTip(11042), CString(u"Recording session"));
  SetBool("SessionRecordingActive", true);
  SetBool("SessionRecordingPaused", false);
  Tick();
  const bool firstShown = PaneIcon(11042) != nullptr;
  Tick();
  EXPECT_NE(PaneIcon(11042) != nullptr, firstShown) << "it blinks";
  SetBool("SessionRecordingPaused", true);
  Tick();
  EXPECT_EQ(PaneText(11042), CString(u"||"));
  EXPECT_EQ(PaneTip(11042), CString(u"Recording paused"));
  EXPECT_EQ(PaneIcon(11042), nullptr);
  SetBool("SessionRecordingActive", false);
  Tick();
  EXPECT_EQ(PaneText(11042), CString(u""));
  EXPECT_EQ(PaneTip(11042), CString(u""));
}

TEST_F(RcFrame, EncryptionLevelsShowTheirIconAndText) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  const struct {
    LONG level;
    const char16_t* text;
  } cases[] = {{0, u"Classic"}, {1, u"None"}, {2, u"Data integrity"}, {3, u"Keyboard"},
               {4, u"Data integrity and Keyboard"}, {5, u"High"}, {6, u"Very High"},
               {-1, u"Error detecting encryption"}, {7, u"Unknown/changing"},
               {255, u"Unknown/changing"}};
  for (const auto& c : cases) {
    rc->ShowEncryption(c.level);
    EXPECT_EQ(PaneTip(11029), CString(u"Encryption mode: ") + c.text) << c.level;
    ASSERT_NE(PaneIcon(11029), nullptr);
    EXPECT_EQ(PaneIcon(11029), rc->m_encryptionIcon);
    EXPECT_EQ(rc->GetStatusBar().GetPaneWidth(rc->GetStatusBar().CommandToIndex(11029)), 44);
  }
}

TEST_F(RcFrame, KeyboardAndMouseIndicatorsFollowTheModesWhileThisGuestHasControl) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  const struct {
    bool control;
    LONG mode;
    const char16_t* keyboard;
    const char16_t* mouse;
  } cases[] = {{true, 1, u" Remote Keyboard", u" Remote Mouse"},
               {true, 0, u" Local Keyboard", u" Local Mouse"},
               {true, 2, u" No Keyboard", u" No Mouse"},
               {false, 1, u" No Keyboard", u" No Mouse"}};
  for (const auto& c : cases) {
    rc->SetKeyboardMode(c.mode);
    rc->SetMouseMode(c.mode);
    rc->SetSessionFlags(c.control ? (1 | CFrmRemoteControl::kFlagInputControl) : 1, 1);
    rc->ShowKeyboardMode();
    rc->ShowMouseMode();
    EXPECT_EQ(PaneText(11020), CString(c.keyboard));
    EXPECT_EQ(PaneText(11023), CString(c.mouse));
    EXPECT_EQ(PaneTip(11020), CString(u"Keyboard mode"));
    EXPECT_EQ(PaneTip(11023), CString(u"Mouse mode"));
  }
}

TEST_F(RcFrame, OtherSessionKindsAloneHideTheWindowAndRemoteControlShowsItAgain) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(800, 600);
  ASSERT_TRUE(::IsWindowVisible(window_));
  rc->SetSessionFlags(2, 1);
  EXPECT_FALSE(::IsWindowVisible(window_));
  EXPECT_TRUE(rc->IsHiddenUntilSession());
  rc->SetSessionFlags(3, 1);
  EXPECT_TRUE(::IsWindowVisible(window_));
  EXPECT_FALSE(rc->IsHiddenUntilSession());
}

bool g_refuse = false;
int g_endAsked = 0;
bool AnswerEnd(CFrmRemoteControl*) {
  ++g_endAsked;
  return !g_refuse;
}

TEST_F(RcFrame, ClosingWhileTheSessionCannotEndShowsTheWindowAgainWithWhy) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(800, 600);
  g_refuse = true;
  g_endAsked = 0;
  CFrmRemoteControl::SetEndSessionHookForTesting(&AnswerEnd);
  {
    ModalAnswerer answers;
    bool hiddenWhileAsking = false;
    answers.ExpectMessageBoxText(u"Host 1 is busy. Another request might be executing.",
                                 MB_OK | MB_ICONWARNING, [&](HWND box) {
                                   hiddenWhileAsking = !::IsWindowVisible(window_);
                                   ModalAnswerer::EndWith(IDOK)(box);
                                 });
    rc->SendMessage(WM_CLOSE);
    EXPECT_FALSE(hiddenWhileAsking) << "the window is back before the message";
  }
  EXPECT_EQ(g_endAsked, 1);
  EXPECT_TRUE(::IsWindow(window_));
  EXPECT_TRUE(::IsWindowVisible(window_));
  EXPECT_FALSE(CFrmRemoteControl::LoadPlacement(*std::make_unique<CRect>())) << "nothing saved";

  // Once the session ends the window goes, and its placement is kept.
  g_refuse = false;
  rc->SendMessage(WM_CLOSE);
  pgr::ui::PumpMessages();
  EXPECT_EQ(g_endAsked, 2);
  EXPECT_FALSE(::IsWindow(window_));
  rc_ = nullptr;  // the frame deleted itself
  CRect stored;
  EXPECT_TRUE(CFrmRemoteControl::LoadPlacement(stored));
}

TEST_F(RcFrame, ThePlacementRoundTripsAndPlacesTheNextWindow) {
  CFrmRemoteControl* rc = MakeFrame(nullptr, CRect(200, 150, 1000, 750));
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(1920, 1080);
  const CRect shown = WindowRect(window_);
  rc->SavePlacement();
  CRect stored;
  ASSERT_TRUE(CFrmRemoteControl::LoadPlacement(stored));
  EXPECT_EQ(stored, shown);
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  EXPECT_EQ(app->GetSectionInt(u"WindowPlacement", u"RCShowCmd", -1), SW_SHOWNORMAL);

  // Whatever rectangle the window has in the work area, saving and loading give it back.
  std::mt19937 places(11);
  std::uniform_int_distribution<int> x(0, 1000);
  std::uniform_int_distribution<int> y(0, 500);
  std::uniform_int_distribution<int> width(300, 900);
  std::uniform_int_distribution<int> height(250, 500);
  for (int i = 0; i < 20; ++i) {
    const CRect want(CPoint(x(places), y(places)), CSize(width(places), height(places)));
    rc->SetWindowPos(nullptr, want.left, want.top, want.Width(), want.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_EQ(WindowRect(window_), want);
    rc->SavePlacement();
    CRect back;
    ASSERT_TRUE(CFrmRemoteControl::LoadPlacement(back));
    EXPECT_EQ(back, want) << i;
  }
  // Maximised, the show command says so; in full screen nothing is saved.
  rc->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  rc->SavePlacement();
  EXPECT_EQ(app->GetSectionInt(u"WindowPlacement", u"RCShowCmd", -1), SW_MAXIMIZE);
  rc->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  ForgetPlacement();
  rc->SetFullScreen(TRUE);
  rc->SavePlacement();
  EXPECT_FALSE(CFrmRemoteControl::LoadPlacement(stored));
  CloseFrame();

  // Generated rectangles, some reaching off the work area: stored as given, read back alike,
  // and a new window starts inside the work area with the stored size.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(-3000, 3000);
  std::uniform_int_distribution<int> side(50, 1500);
  for (int i = 0; i < 20; ++i) {
    const int left = coordinate(random);
    const int top = coordinate(random);
    const CRect want(left, top, left + side(random), top + side(random));
    BYTE data[16];
    const LONG values[4] = {want.left, want.top, want.right, want.bottom};
    for (int v = 0; v < 4; ++v)
      for (int b = 0; b < 4; ++b) data[v * 4 + b] = static_cast<BYTE>(static_cast<DWORD>(values[v]) >> (8 * b));
    ASSERT_TRUE(app->WriteSectionBinary(u"WindowPlacement", u"RCWindowRect", data, 16));
    CRect back;
    ASSERT_TRUE(CFrmRemoteControl::LoadPlacement(back));
    EXPECT_EQ(back, want);
  }
  // A rectangle that meets the work area places the window at the meeting's corner.
  const CRect partly(-100, 500, 700, 1100);
  BYTE data[16];
  const LONG values[4] = {partly.left, partly.top, partly.right, partly.bottom};
  for (int v = 0; v < 4; ++v)
    for (int b = 0; b < 4; ++b) data[v * 4 + b] = static_cast<BYTE>(static_cast<DWORD>(values[v]) >> (8 * b));
  ASSERT_TRUE(app->WriteSectionBinary(u"WindowPlacement", u"RCWindowRect", data, 16));
  MakeFrame(nullptr, CRect(10, 10, 300, 300));
  EXPECT_EQ(WindowRect(window_), CRect(0, 500, 800, 1100));
}

TEST_F(RcFrame, AStoredValueOfAnyOtherSizeThanARectangleIsNoPlacement) {
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  for (const UINT size : {0u, 1u, 8u, 15u, 17u, 32u}) {
    std::vector<BYTE> data(size, 0x10);
    ASSERT_TRUE(app->WriteSectionBinary(u"WindowPlacement", u"RCWindowRect", data.data(), size));
    CRect rect(1, 2, 3, 4);
    EXPECT_FALSE(CFrmRemoteControl::LoadPlacement(rect)) << size;
  }
  // And the window keeps the place it was made at.
  MakeFrame(nullptr, CRect(120, 90, 920, 690));
  EXPECT_EQ(WindowRect(window_), CRect(120, 90, 920, 690));
}

TEST_F(RcFrame, AStartupRectangleCapsTheTrackSizeAndNoPlacementIsSaved) {
  PhonebookEntry entry;
  entry.Load(static_cast<const KxString*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetStartupRect(50, 60, 640, 480, true));
  CFrmRemoteControl* rc = MakeFrame(&entry, CRect(50, 60, 690, 540));
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->m_maxTrack, CSize(640, 480));
  EXPECT_TRUE(rc->m_placementFromEntry);
  ShowFirstScreen(1920, 1080);
  // Dragged larger, it stays within the rectangle; in any stretch mode.
  for (const LONG mode : {0, 1, 2}) {
    rc->SetStretchMode(mode);
    RECT drag = WindowRect(window_);
    drag.right += 500;
    drag.bottom += 400;
    const RECT result = pgr::ui::detail::UserSizeMoveStep(window_, WMSZ_BOTTOMRIGHT, drag);
    pgr::ui::detail::EndUserSizeMove(window_);
    EXPECT_LE(result.right - result.left, 640) << mode;
    EXPECT_LE(result.bottom - result.top, 480) << mode;
  }
  rc->CloseKeepingPlacement();
  pgr::ui::PumpMessages();
  rc_ = nullptr;
  CRect stored;
  EXPECT_FALSE(CFrmRemoteControl::LoadPlacement(stored));
}

TEST_F(RcFrame, AFailedClipboardTransferIsReported) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ModalAnswerer answers;
  answers.ExpectMessageBoxText(u"Clipboard transfer failed. The clipboard content may be too large.",
                               MB_OK | MB_ICONWARNING, ModalAnswerer::EndWith(IDOK));
  rc->SendMessage(kMsgRcClipboardFailed, 3, 0);
}

TEST_F(RcFrame, ActivatedTheWindowGivesTheKeysToTheControl) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  ShowFirstScreen(800, 600);
  ::SetFocus(rc->GetToolBar().m_hWnd);
  rc->SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
  pgr::ui::PumpMessages();
  EXPECT_EQ(::GetFocus(), control_->m_hWnd);
  // Not while minimised, nor for a control that cannot take it.
  ::SetFocus(rc->GetToolBar().m_hWnd);
  const HWND elsewhere = ::GetFocus();
  ASSERT_NE(elsewhere, control_->m_hWnd);
  rc->SendMessage(WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
  ::EnableWindow(control_->m_hWnd, FALSE);
  rc->SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
  pgr::ui::PumpMessages();
  EXPECT_NE(::GetFocus(), control_->m_hWnd);
}

TEST_F(RcFrame, DestroyingTwiceDoesNothingTheSecondTime) {
  CFrmRemoteControl* rc = MakeFrame();
  ASSERT_NE(rc, nullptr);
  rc->m_destroying = 1;
  EXPECT_FALSE(rc->DestroyWindow());
  EXPECT_TRUE(::IsWindow(window_));
  rc->m_destroying = 0;
}

}  // namespace frm_remote_control_test
