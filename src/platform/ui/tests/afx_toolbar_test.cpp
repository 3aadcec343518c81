// The framework toolbar as a remote-control frame uses it: loaded locked from a toolbar
// resource, trimmed (buttons removed, replaced by menu buttons), its commands and states
// going to its frame, docked at the top or the left and swapped between them, floating in
// a mini frame with wrapped columns and a roll check.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_toolbar.h"
#include "platform/ui/focus.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"
#include "platform/ui/tests/toolbar_strip.h"

namespace {

using pgr::ui::testing::ChooseMenuItem;
using pgr::ui::testing::ModalAnswerer;

// Checks a CMFCToolBar inside a real frame by its geometry, the state of its inner control and the
// commands that arrive at the frame. The fixture registers a picture strip and a button layout
// held in memory, then creates the frame and a view that takes the space the bar leaves. MakeBar
// must run next, and gives the tests the same starting point of six buttons and two separators.
// The bar lives in the test body and the frame in the fixture, so the bar object is gone before
// TearDown destroys the frame.
constexpr UINT kRemote = 32850;
constexpr UINT kFiles = 32851;
constexpr UINT kCtrlAltDel = 30704;
constexpr UINT kExecute = 32883;
constexpr UINT kFileBox = 32899;
constexpr UINT kRecording = 32732;
constexpr UINT kLock = 32887;

// A 0 is a separator and takes up an index of its own: kCtrlAltDel is at 3, kExecute at 4,
// kFileBox at 6 and kRecording at 7.
const WORD kToolbarItems[] = {kRemote, kFiles, 0, kCtrlAltDel, kExecute, 0, kFileBox, kRecording};
// The id 110 is also given to the bitmap in SetUp and passed to LoadToolBar, which ties the
// pictures to this layout.
const pgr::ui::ResToolbar kToolbars[] = {{110, 16, 15, kToolbarItems, std::size(kToolbarItems)}};
const HINSTANCE kToolbarInstance = reinterpret_cast<HINSTANCE>(0x7B11);

const std::vector<unsigned char>& StripPng() { return pgr::ui::testing::ToolbarStripPng(); }

// Stands in for the application's frame. It records the commands that reach it, and its two flags
// decide the button states given out at the next idle update.
class CBarFrame : public CFrameWndEx {
 public:
  std::vector<UINT> commands;
  bool filesAllowed = false;
  bool remoteRunning = true;

 protected:
  BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* info) override {
    // Only the plain execution of a command is recorded. Update requests carry another code, and
    // calls with extra data or handler info are not executions, so they go to the base class and
    // from there to the message map below. The toolbar's and menu's ids are all above 30000.
    if (code == CN_COMMAND && extra == nullptr && info == nullptr && id >= 30000) {
      commands.push_back(id);
      return TRUE;
    }
    return CFrameWndEx::OnCmdMsg(id, code, extra, info);
  }
  void OnUpdateFiles(CCmdUI* ui) { ui->Enable(filesAllowed); }
  void OnUpdateRemote(CCmdUI* ui) { ui->SetCheck(remoteRunning ? 1 : 0); }
  DECLARE_MESSAGE_MAP()
};

// Only these two commands have update handlers, so the idle update has a frame handler to ask for
// them and none for the other buttons.
BEGIN_MESSAGE_MAP(CBarFrame, CFrameWndEx)
ON_UPDATE_COMMAND_UI(kFiles, OnUpdateFiles)
ON_UPDATE_COMMAND_UI(kRemote, OnUpdateRemote)
END_MESSAGE_MAP()

// A mini frame that counts its roll checks, and a toolbar that floats in one.
class CCountingMiniFrame : public CPaneFrameWnd {
 public:
  // Static, so it counts for all instances, and a test has to set it to zero before it starts.
  static int checks;
  // The base class is not called, so a check is counted but the frame never rolls up or down by
  // itself during the test.
  void OnCheckRollState() override { ++checks; }
};
int CCountingMiniFrame::checks = 0;

class CCountingBar : public CMFCToolBar {
 public:
  // Called when the bar starts to float, which is how the counting frame gets in place of the
  // usual one. If the window cannot be created, the object is deleted here and null is returned.
  CPaneFrameWnd* CreateDefaultMiniframe(CRect rect) override {
    auto* frame = new CCountingMiniFrame;
    if (!frame->Create(u"Toolbox", WS_POPUP | WS_CAPTION, rect, GetCommandTarget())) {
      delete frame;
      return nullptr;
    }
    return frame;
  }
};

class UiAfxToolBar : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    // The resource structures refer to one another by pointer, so they are members and stay in
    // place until TearDown has unregistered the module. They are filled from the inside out:
    // picture, language, module.
    bitmaps_[0] = pgr::ui::ResImage{110, StripPng().data(), StripPng().size()};
    languages_[0] = pgr::ui::ResLanguage{1033, nullptr, 0, nullptr, 0, bitmaps_, 1, nullptr, 0, nullptr, 0,
                                         nullptr, 0, kToolbars, 1};
    module_ = pgr::ui::ResModule{"afx-toolbar", languages_, 1};
    pgr::ui::RegisterResourceModule(module_, kToolbarInstance);
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(kToolbarInstance);
    ASSERT_TRUE(frame_.Create(nullptr, u"Remote", WS_OVERLAPPEDWINDOW, CRect(50, 50, 650, 450), nullptr, 0));
    // AFX_IDW_PANE_FIRST marks the view as the pane that fills what the bars leave free. Its
    // rectangle therefore shows how much room a docked bar has taken, and its initial size does
    // not matter.
    view_.CreateEx(0, nullptr, u"view", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &frame_, AFX_IDW_PANE_FIRST);
    frame_.EnableDocking(CBRS_ALIGN_ANY);
  }
  void TearDown() override {
    // One test destroys the frame itself, so the window may already be gone.
    if (frame_.m_hWnd != nullptr) frame_.DestroyWindow();
    AfxSetResourceHandle(previous_);
    pgr::ui::UnregisterResourceModule(kToolbarInstance);
    NoWindowsTest::TearDown();
  }
  // Created and loaded as the remote-control frame does it.
  void MakeBar(CMFCToolBar& bar) {
    ASSERT_TRUE(bar.CreateEx(&frame_, TBSTYLE_FLAT, 0x50002830, CRect(1, 1, 1, 1), AFX_IDW_TOOLBAR));
    // The last argument loads the bar locked, which the first test confirms with IsLocked.
    ASSERT_TRUE(bar.LoadToolBar(110, 0, 0, TRUE));
  }
  // Gives a window's rectangle in the frame's client coordinates. The CRect is mapped as two
  // points, its top left and bottom right corners, hence the count of 2.
  CRect InFrame(HWND hwnd) const {
    CRect r;
    ::GetWindowRect(hwnd, &r);
    ::MapWindowPoints(nullptr, frame_.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // The pane and the control that receives the mouse are separate windows. The item's rectangle is
  // in the pane's coordinates, so it is mapped to the control before its centre is clicked.
  void Click(const CMFCToolBar& bar, int index) {
    CRect r;
    bar.GetItemRect(index, &r);
    ::MapWindowPoints(bar.m_hWnd, bar.GetToolBarCtrl(), reinterpret_cast<POINT*>(&r), 2);
    QTest::mouseClick(pgr::ui::WidgetOf(bar.GetToolBarCtrl()), Qt::LeftButton, {}, QPoint(r.CenterPoint().x, r.CenterPoint().y));
  }
  void Save(const char* name) {
    frame_.ShowWindow(SW_SHOW);
    frame_.UpdateWindow();
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_.m_hWnd), name).empty());
  }

  pgr::ui::ResImage bitmaps_[1]{};
  pgr::ui::ResLanguage languages_[1]{};
  pgr::ui::ResModule module_{};
  HINSTANCE previous_ = nullptr;
  CBarFrame frame_;
  CWnd view_;
};

// Asks the native control itself, so that a test can tell when the pane's own button list and the
// control no longer agree.
int ControlCount(const CMFCToolBar& bar) {
  return static_cast<int>(::SendMessageW(bar.GetToolBarCtrl(), TB_BUTTONCOUNT, 0, 0));
}

TEST_F(UiAfxToolBar, LoadedButtonsAreRemovedAndReplacedByMenuButtons) {
  CMFCToolBar bar;
  MakeBar(bar);
  EXPECT_TRUE(bar.IsLocked());
  ASSERT_EQ(bar.GetCount(), 8);
  EXPECT_EQ(bar.GetItemID(2), 0u);
  EXPECT_TRUE(bar.GetButton(2)->IsSeparator());
  EXPECT_EQ(bar.CommandToIndex(kCtrlAltDel), 3);
  EXPECT_EQ(bar.GetButton(3)->GetImage(), 2);  // pictures skip the separators
  EXPECT_EQ(bar.CommandToIndex(12345), -1);

  // Removing moves the later buttons up, in the pane and in its control.
  CRect before;
  bar.GetItemRect(bar.CommandToIndex(kRecording), &before);
  // Removes the button at 6, in front of kRecording, which therefore moves left by one button
  // width of 23.
  ASSERT_TRUE(bar.RemoveButton(bar.CommandToIndex(kFileBox)));
  EXPECT_EQ(bar.GetCount(), 7);
  EXPECT_EQ(ControlCount(bar), 7);
  EXPECT_EQ(bar.CommandToIndex(kFileBox), -1);
  CRect after;
  bar.GetItemRect(bar.CommandToIndex(kRecording), &after);
  EXPECT_EQ(after.left, before.left - 23);
  // Seven buttons are left, so the valid indices run from 0 to 6 and 7 is refused.
  EXPECT_FALSE(bar.RemoveButton(7));

  // A menu button keeps its own copy of the popup; its place gets the arrow's room.
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, kLock, u"Lock");
  AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(popup, MF_STRING | MF_GRAYED, 32884, u"Shut down");
  EXPECT_EQ(bar.ReplaceButton(kExecute, CMFCToolBarMenuButton(kExecute, popup, 23)), 1);
  // The original menu is destroyed before the checks below, so they could not pass on a handle
  // that was merely borrowed.
  DestroyMenu(popup);
  const CMFCToolBarButton* menuButton = bar.GetButton(bar.CommandToIndex(kExecute));
  ASSERT_NE(menuButton, nullptr);
  EXPECT_EQ(menuButton->GetImage(), 23);
  ASSERT_NE(menuButton->GetPopupMenu(), nullptr);
  EXPECT_EQ(GetMenuItemCount(menuButton->GetPopupMenu()), 3);
  EXPECT_EQ(GetMenuItemID(menuButton->GetPopupMenu(), 0), kLock);
  EXPECT_TRUE(GetMenuState(menuButton->GetPopupMenu(), 2, MF_BYPOSITION) & MF_GRAYED);
  CRect menuRect;
  bar.GetItemRect(bar.CommandToIndex(kExecute), &menuRect);
  EXPECT_EQ(menuRect.Width(), 23 + 8);
  // This button was removed above, so there is nothing to replace; the result is the number of
  // buttons replaced.
  EXPECT_EQ(bar.ReplaceButton(kFileBox, CMFCToolBarButton(kFileBox, 1)), 0);
  // The result is the index the new button got. It goes in front of the second separator, which
  // brings the count from 7 back to 8.
  EXPECT_EQ(bar.InsertButton(CMFCToolBarButton(kFileBox, 24), 5), 5);
  EXPECT_EQ(bar.CommandToIndex(kFileBox), 5);
  EXPECT_EQ(ControlCount(bar), 8);
}

TEST_F(UiAfxToolBar, ClicksAndMenuChoicesReachTheFrameAndStatesComeFromIt) {
  CMFCToolBar bar;
  MakeBar(bar);
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, kLock, u"Lock");
  bar.ReplaceButton(kExecute, CMFCToolBarMenuButton(kExecute, popup, 23));
  DestroyMenu(popup);
  frame_.ShowWindow(SW_SHOW);

  Click(bar, bar.CommandToIndex(kCtrlAltDel));
  EXPECT_EQ(frame_.commands, std::vector<UINT>{kCtrlAltDel});
  {
    ModalAnswerer answerer;
    // The answer has to be prepared before the click, because the menu opens and waits for a
    // choice while the click is still being handled.
    answerer.ExpectMenu(0, ChooseMenuItem(kLock));
    Click(bar, bar.CommandToIndex(kExecute));
    EXPECT_EQ(answerer.TimesAnswered(pgr::ui::ModalKind::kMenu, 0), 1);
  }
  // The menu's choice comes as a posted command.
  pgr::ui::PumpMessages();
  EXPECT_EQ(frame_.commands, (std::vector<UINT>{kCtrlAltDel, kLock}));

  // The idle update: no handler leaves a button alone, a handler decides.
  ::SendMessageW(bar.m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
  // The idle message was sent by hand, so the states can be read from the control at once. They
  // reflect the frame's initial flags: files not allowed, remote running.
  const HWND ctrl = bar.GetToolBarCtrl();
  EXPECT_FALSE(::SendMessageW(ctrl, TB_ISBUTTONENABLED, kFiles, 0));
  EXPECT_TRUE(::SendMessageW(ctrl, TB_ISBUTTONCHECKED, kRemote, 0));
  EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(kFiles)) & TBBS_DISABLED);
  frame_.filesAllowed = true;
  frame_.remoteRunning = false;
  ::SendMessageW(bar.m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
  EXPECT_TRUE(::SendMessageW(ctrl, TB_ISBUTTONENABLED, kFiles, 0));
  EXPECT_FALSE(::SendMessageW(ctrl, TB_ISBUTTONCHECKED, kRemote, 0));
  // A disabled button sends nothing.
  frame_.filesAllowed = false;
  ::SendMessageW(bar.m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
  // Cleared so that an empty list afterwards can only mean that the disabled button sent nothing.
  frame_.commands.clear();
  Click(bar, bar.CommandToIndex(kFiles));
  EXPECT_TRUE(frame_.commands.empty());
}

TEST_F(UiAfxToolBar, DockedTopItIsARowDockedLeftAColumnAndTheyCanSwap) {
  CMFCToolBar bar;
  MakeBar(bar);
  bar.EnableDocking(CBRS_ALIGN_ANY);
  frame_.DockPane(&bar);
  EXPECT_EQ(bar.GetCurrentAlignment(), CBRS_ALIGN_TOP);
  EXPECT_TRUE(bar.IsHorizontal());
  // Six buttons of 23 x 22 and two separators of 8, inside 1-pixel borders.
  const CSize horizontal = bar.CalcFixedLayout(FALSE, TRUE);
  const CSize vertical = bar.CalcFixedLayout(FALSE, FALSE);
  // That is 156 x 24 as a row and 25 x 150 as a column. The separators add their 8 pixels along
  // the bar's direction, so they never make it thicker.
  EXPECT_EQ(horizontal, CSize(6 * 23 + 2 * 8 + 2, 22 + 2));
  EXPECT_EQ(vertical, CSize(23 + 2, 6 * 22 + 2 * 8 + 2));
  CRect client;
  frame_.GetClientRect(&client);
  // A docked bar is stretched over the whole side: it covers the full client width although its
  // buttons need only 156 pixels.
  EXPECT_EQ(InFrame(bar.m_hWnd), CRect(0, 0, client.Width(), 24));
  EXPECT_EQ(InFrame(view_.m_hWnd).top, 24);
  Save("afx_toolbar_docked_top");

  // A bar that is already docked can be sent straight to another side, without undocking it first.
  frame_.DockPane(&bar, AFX_IDW_DOCKBAR_LEFT);
  EXPECT_EQ(bar.GetCurrentAlignment(), CBRS_ALIGN_LEFT);
  EXPECT_FALSE(bar.IsHorizontal());
  EXPECT_EQ(InFrame(bar.m_hWnd), CRect(0, 0, 25, client.Height()));
  // The view starts at x = 25 beside the bar, and its top is back at 0 because the row above it is
  // gone.
  EXPECT_EQ(InFrame(view_.m_hWnd), CRect(25, 0, client.Width(), client.Height()));
  CRect first;
  CRect second;
  bar.GetItemRect(0, &first);
  bar.GetItemRect(1, &second);
  EXPECT_EQ(second.left, first.left);
  EXPECT_EQ(second.top, first.bottom);
  Save("afx_toolbar_docked_left");

  frame_.DockPane(&bar, AFX_IDW_DOCKBAR_TOP);
  EXPECT_EQ(InFrame(bar.m_hWnd), CRect(0, 0, client.Width(), 24));
  bar.GetItemRect(1, &second);
  EXPECT_EQ(second.top, first.top);
  EXPECT_EQ(second.left, first.right);
}

// At a side the six buttons stand in as many columns as asked, separators left out;
// one column keeps them, and the row at the top never changes.
TEST_F(UiAfxToolBar, DockedAtASideItStandsInColumns) {
  CMFCToolBar bar;
  MakeBar(bar);
  bar.EnableDocking(CBRS_ALIGN_ANY);
  frame_.DockPane(&bar, AFX_IDW_DOCKBAR_LEFT);
  const CSize one(23 + 2, 6 * 22 + 2 * 8 + 2);
  // The rows are the six buttons divided by the columns, rounded up. Four columns need two rows,
  // the second only half full, which gives 4 * 23 + 2 = 94 by 2 * 22 + 2 = 46. Zero columns counts
  // as one.
  const struct {
    int columns;
    CSize size;
  } cases[] = {{1, one}, {2, CSize(2 * 23 + 2, 3 * 22 + 2)}, {3, CSize(3 * 23 + 2, 2 * 22 + 2)},
               {4, CSize(4 * 23 + 2, 2 * 22 + 2)}, {6, CSize(6 * 23 + 2, 22 + 2)}, {0, one}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    // Asked before the columns are set, because CalcSideLayout only answers what the size would
    // be. The next check shows that the bar's current layout has stayed the same.
    EXPECT_EQ(bar.CalcSideLayout(c.columns), c.size);
    EXPECT_EQ(bar.CalcFixedLayout(FALSE, FALSE), bar.CalcSideLayout(bar.GetSideColumns())) << "nothing changed";
    bar.SetSideColumns(c.columns);
    EXPECT_EQ(bar.GetSideColumns(), std::max(1, c.columns));
    CRect client;
    frame_.GetClientRect(&client);
    EXPECT_EQ(InFrame(bar.m_hWnd), CRect(0, 0, c.size.cx, client.Height()));
    EXPECT_EQ(InFrame(view_.m_hWnd).left, c.size.cx);
    // Every button inside the pane, none over another.
    std::vector<CRect> items;
    for (int i = 0; i < bar.GetCount(); ++i) {
      // Separators have the id 0. With several columns they get no place, so only real buttons are
      // compared.
      if (bar.GetItemID(i) == 0) continue;
      CRect r;
      bar.GetItemRect(i, &r);
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= c.size.cx && r.bottom <= c.size.cy) << i;
      for (const CRect& other : items) {
        // IntersectRect returns false for an empty overlap, so buttons that merely share an edge
        // pass.
        CRect overlap;
        EXPECT_FALSE(overlap.IntersectRect(&r, &other)) << i;
      }
      items.push_back(r);
    }
    EXPECT_EQ(items.size(), 6u);
  }
  bar.SetSideColumns(3);
  Save("afx_toolbar_docked_left_columns");
  frame_.DockPane(&bar, AFX_IDW_DOCKBAR_TOP);
  // The three side columns are still set at this point, yet the row at the top keeps its
  // separators and its single line.
  EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE), CSize(6 * 23 + 2 * 8 + 2, 22 + 2));
  EXPECT_EQ(InFrame(bar.m_hWnd).Height(), 24);
}

TEST_F(UiAfxToolBar, FloatingItLivesInAMiniFrameWithWrappedColumnsAndARollCheck) {
  // The clock is set by hand, so the roll timer fires only when the test moves the time forward.
  pgr::sys::SetTickForTest(100000);
  // The time-out is a static shared by all mini frames. It is changed before this test's mini
  // frame exists and put back at the end.
  const UINT previousTimeOut = CPaneFrameWnd::m_nRollTimeOut;
  CPaneFrameWnd::m_nRollTimeOut = 50;
  CCountingMiniFrame::checks = 0;
  CCountingBar bar;
  MakeBar(bar);
  bar.SetWindowText(u"Toolbox");
  // Two columns without separators, as a toolbox beside a skin.
  bar.RemoveButton(5);
  // The separator at 5 was removed first. In the other order it would have moved to 4, and index 5
  // would have hit a real button.
  bar.RemoveButton(2);
  // Marks the buttons at 1, 3 and 5 as the last of their row, which makes three rows of two. The
  // mark is also cleared on the others, so no earlier wrapping is left over.
  for (int i = 0; i < bar.GetCount(); ++i) {
    const UINT style = bar.GetButtonStyle(i);
    bar.SetButtonStyle(i, (i + 1) % 2 == 0 ? (style | TBBS_WRAPPED) : (style & ~TBBS_WRAPPED));
  }
  // The last argument leaves the mini frame hidden, as the visibility check below confirms, until
  // ShowPane is called.
  ASSERT_TRUE(bar.FloatPane(CRect(300, 200, 364, 400), DM_RECT, false));
  ASSERT_TRUE(bar.IsFloating());
  CPaneFrameWnd* mini = bar.GetParentMiniFrame();
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(mini->GetPane(), &bar);
  EXPECT_EQ(::GetParent(bar.m_hWnd), mini->m_hWnd);
  EXPECT_EQ(::GetWindow(mini->m_hWnd, GW_OWNER), frame_.m_hWnd);
  EXPECT_FALSE(::IsWindowVisible(mini->m_hWnd));
  EXPECT_EQ(bar.GetCurrentAlignment(), 0u);
  // Docking bookkeeping forgets it: the view takes the whole client area.
  CRect client;
  frame_.GetClientRect(&client);
  EXPECT_EQ(InFrame(view_.m_hWnd), client);

  // Two columns, three rows; the mini frame's client area is the pane.
  EXPECT_EQ(bar.CalcSize(FALSE), CSize(2 * 23 + 2, 3 * 22 + 2));
  CRect r0, r1, r2;
  bar.GetItemRect(0, &r0);
  bar.GetItemRect(1, &r1);
  bar.GetItemRect(2, &r2);
  EXPECT_EQ(r1.top, r0.top);
  EXPECT_EQ(r2.top, r0.bottom);
  EXPECT_EQ(r2.left, r0.left);
  CRect miniClient;
  mini->GetClientRect(&miniClient);
  // The rectangle passed to FloatPane was 64 x 200, but the client area is 48 x 68: the size comes
  // from the button layout and only the top left corner from the rectangle.
  EXPECT_EQ(miniClient.Size(), CSize(2 * 23 + 2, 3 * 22 + 2));
  CRect miniWindow;
  mini->GetWindowRect(&miniWindow);
  EXPECT_EQ(miniWindow.TopLeft(), CPoint(300, 200));

  EXPECT_FALSE(bar.IsVisible());
  bar.ShowPane(TRUE, FALSE, FALSE);
  EXPECT_TRUE(::IsWindowVisible(mini->m_hWnd));
  EXPECT_TRUE(::IsWindowVisible(bar.m_hWnd));
  EXPECT_TRUE(bar.IsVisible());
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(mini->m_hWnd), "afx_toolbar_floating").empty());

  // The roll check runs on the layer's clock, every 50 ms.
  pgr::sys::AdvanceTickForTest(50);
  pgr::ui::PumpMessages();
  pgr::sys::AdvanceTickForTest(50);
  pgr::ui::PumpMessages();
  // The clock was moved twice by 50 ms with the messages handled after each step, so each step
  // brings exactly one check.
  EXPECT_EQ(CCountingMiniFrame::checks, 2);
  SetCursorPos(miniWindow.left + 5, miniWindow.top + 5);
  EXPECT_TRUE(mini->IsRollDown());
  EXPECT_FALSE(mini->IsRollUp());
  // The pointer decides: 5 pixels inside the window asks for it to be rolled down, 50 pixels
  // beyond its right edge for it to be rolled up.
  SetCursorPos(miniWindow.right + 50, miniWindow.top + 5);
  EXPECT_FALSE(mini->IsRollDown());
  EXPECT_TRUE(mini->IsRollUp());

  bar.ShowPane(FALSE, FALSE, FALSE);
  EXPECT_FALSE(::IsWindowVisible(mini->m_hWnd));
  EXPECT_FALSE(bar.IsVisible());
  bar.ShowPane(TRUE, FALSE, FALSE);

  // Back to the frame: the mini frame goes and the bar is a docked row again.
  const HWND miniWindowHandle = mini->m_hWnd;
  // Docking destroys the mini frame, so its handle was copied beforehand and the mini pointer must
  // not be used from here on.
  frame_.DockPane(&bar, AFX_IDW_DOCKBAR_TOP);
  EXPECT_FALSE(bar.IsFloating());
  EXPECT_FALSE(::IsWindow(miniWindowHandle));
  EXPECT_EQ(::GetParent(bar.m_hWnd), frame_.m_hWnd);
  EXPECT_EQ(InFrame(bar.m_hWnd).Height(), 24);
  CPaneFrameWnd::m_nRollTimeOut = previousTimeOut;
}

TEST_F(UiAfxToolBar, AFloatingBarGoesWithItsFrame) {
  CMFCToolBar bar;
  MakeBar(bar);
  ASSERT_TRUE(bar.FloatPane(CRect(100, 100, 200, 200), DM_RECT, true));
  // Both handles are copied before the frame goes, because the bar's own m_hWnd is null afterwards
  // and could not be used to ask about the old window.
  const HWND mini = bar.GetParentMiniFrame()->m_hWnd;
  const HWND barWindow = bar.m_hWnd;
  // The mini frame is owned by this frame and the bar is a child of the mini frame, so destroying
  // the frame takes both windows with it.
  frame_.DestroyWindow();
  EXPECT_FALSE(::IsWindow(mini));
  EXPECT_FALSE(::IsWindow(barWindow));
  // The bar object outlives its window. With the handle reset, it no longer refers to a destroyed
  // window when it goes out of scope.
  EXPECT_EQ(bar.m_hWnd, nullptr);
}

}  // namespace
