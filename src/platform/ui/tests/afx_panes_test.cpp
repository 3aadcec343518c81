// Panes in a frame: a dockable pane hosting a dialog through frame resizes and divider
// drags, the navigation bar whose page choice sets the frame's command states, the caption
// bar's button, close box and toggling, and the two status bars' elements and panes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/afx_captionbar.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/afx_dialog.h"
#include "platform/ui/afx_dockpane.h"
#include "platform/ui/afx_outlookbar.h"
#include "platform/ui/afx_statusbar.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"

namespace {

std::string PanesRectText(const CRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}
#define EXPECT_PANES_RECT_EQ(a, b) EXPECT_EQ(PanesRectText(a), PanesRectText(b))

// ---- resources: a child dialog for a pane, the indicator texts of a status bar ----
constexpr UINT kPanesDialog = 3301;
constexpr int kPanesEdit = 1101;
constexpr DWORD kPanesChildItem = WS_CHILD | WS_VISIBLE;
const pgr::ui::ResDialogItem kPanesDialogItems[] = {
    {-1, u"Static", u"Host:", kPanesChildItem, 0, 7, 9, 40, 8},
    {kPanesEdit, u"Edit", nullptr, kPanesChildItem | WS_TABSTOP | WS_BORDER, 0, 50, 7, 80, 12},
};
const pgr::ui::ResDialog kPanesDialogs[] = {
    {kPanesDialog, u"", WS_CHILD, 0, u"MS Shell Dlg", 8, 0, 0, 140, 60, kPanesDialogItems,
     sizeof(kPanesDialogItems) / sizeof(kPanesDialogItems[0])},
};
// Eight indicators of a session's status bar.
constexpr UINT kPanesIndicators[] = {ID_SEPARATOR, 11042, 11031, 11030, 11032,
                                     11029,        11023, 11020, 11028};
const pgr::ui::ResString kPanesStrings[] = {
    {11042, u"REC"},   {11031, u"CAPS"}, {11030, u"NUM"},      {11032, u"SCRL"},
    {11029, u"Mouse"}, {11023, u"Keys"}, {11020, u"AES-256"}, {11028, u"00:00:00"},
};
const pgr::ui::ResLanguage kPanesLanguages[] = {
    {1033, kPanesStrings, sizeof(kPanesStrings) / sizeof(kPanesStrings[0]), kPanesDialogs, 1,
     nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kPanesModule{"afx-panes", kPanesLanguages, 1};
const HINSTANCE kPanesInstance = reinterpret_cast<HINSTANCE>(0x5A11);

// ---- the frame: navigation page kinds decide command states ----
constexpr UINT kPanesCmdRemote = 32850;     // a Remote Control page's command
constexpr UINT kPanesCmdInventory = 32880;  // an Inventory page's command
constexpr UINT kPanesCmdImport = 32838;     // a Configuration page's command
constexpr UINT kPanesCmdNavBar = 32807;     // checked while the navigation bar shows
constexpr UINT kPanesCmdCaption = 57;       // checked while the caption bar shows
constexpr UINT kPanesCmdLogOn = 32860;      // the caption bar's button
constexpr int kPanesKinds[] = {5, 4, 1};    // Configuration, Inventory, Remote Control

class CPanesFrame;

class CPanesNavBar : public CMFCOutlookBar {
 public:
  std::vector<int> activated;
  int menus = 0;
  void OnTabActivated(int tab) override;
  // As the program's bar: no docking menu.
  BOOL OnShowControlBarMenu(CPoint) override {
    ++menus;
    return TRUE;
  }
};

class CPanesFrame : public CFrameWndEx {
 public:
  CPanesNavBar nav;
  CMFCCaptionBar caption;
  int kind = 0;
  bool capsOn = true;
  std::vector<UINT> commands;

  void OnNavigationTabActivated(int tab) {
    if (tab < 0 || tab >= 3) return;
    kind = kPanesKinds[tab];
  }
  // What a bar would show for the command.
  struct State {
    BOOL m_bEnabled;
    int m_nCheck;
  };
  State StateOf(UINT id) {
    CCmdUIState state(id);
    state.DoUpdate(this, FALSE);
    return State{state.m_bEnabled, state.m_nCheck};
  }

 protected:
  void OnUpdateRemote(CCmdUI* ui) { ui->Enable(kind == 1); }
  void OnUpdateInventory(CCmdUI* ui) { ui->Enable(kind == 4); }
  void OnUpdateImport(CCmdUI* ui) { ui->Enable(kind == 5 || kind == 1); }
  void OnUpdateNavBar(CCmdUI* ui) { ui->SetCheck(nav.IsVisible() ? 1 : 0); }
  void OnUpdateCaption(CCmdUI* ui) { ui->SetCheck(caption.IsVisible() ? 1 : 0); }
  void OnLogOn() { commands.push_back(kPanesCmdLogOn); }
  void OnUpdateCaps(CCmdUI* ui) { ui->Enable(capsOn); }
  void OnUpdateReady(CCmdUI* ui) { ui->SetText(u"Ready"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPanesFrame, CFrameWndEx)
ON_UPDATE_COMMAND_UI(kPanesCmdRemote, OnUpdateRemote)
ON_UPDATE_COMMAND_UI(kPanesCmdInventory, OnUpdateInventory)
ON_UPDATE_COMMAND_UI(kPanesCmdImport, OnUpdateImport)
ON_UPDATE_COMMAND_UI(kPanesCmdNavBar, OnUpdateNavBar)
ON_UPDATE_COMMAND_UI(kPanesCmdCaption, OnUpdateCaption)
ON_COMMAND(kPanesCmdLogOn, OnLogOn)
ON_UPDATE_COMMAND_UI(11031, OnUpdateCaps)
ON_UPDATE_COMMAND_UI(51, OnUpdateReady)
END_MESSAGE_MAP()

void CPanesNavBar::OnTabActivated(int tab) {
  activated.push_back(tab);
  if (auto* frame = dynamic_cast<CPanesFrame*>(GetDockingFrame())) frame->OnNavigationTabActivated(tab);
}

class CPanesView : public CView {
  DECLARE_DYNCREATE(CPanesView)
};
IMPLEMENT_DYNCREATE(CPanesView, CView)

// A page of the navigation bar.
class CPanesPage : public CWnd {};

// A plain icon of the size: blue, opaque.
HICON PanesIcon(int cx, int cy) {
  std::vector<DWORD> colour(static_cast<size_t>(cx * cy), 0xFF2060C0u);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = CreateBitmap(cx, cy, 1, 32, colour.data());
  info.hbmMask = CreateBitmap(cx, cy, 1, 1, nullptr);
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return icon;
}

LPARAM PanesPoint(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}
LPARAM PanesCentre(const CRect& r) { return PanesPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

class UiAfxPanes : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    pgr::ui::RegisterResourceModule(kPanesModule, kPanesInstance);
    previous_ = AfxGetResourceHandle();
    AfxSetResourceHandle(kPanesInstance);
    ASSERT_TRUE(frame_.Create(nullptr, u"Panes", WS_OVERLAPPEDWINDOW, CRect(10, 10, 810, 610),
                              nullptr, 0));
  }
  void TearDown() override {
    if (frame_.m_hWnd != nullptr) frame_.DestroyWindow();
    if (previous_ != nullptr || AfxGetResourceHandle() == kPanesInstance) {
      AfxSetResourceHandle(previous_);
      pgr::ui::UnregisterResourceModule(kPanesInstance);
    }
    NoWindowsTest::TearDown();
  }
  CRect InFrame(const CWnd& child) const {
    CRect r;
    child.GetWindowRect(&r);
    frame_.ScreenToClient(&r);
    return r;
  }
  static CRect InParent(const CWnd& child) {
    CRect r;
    child.GetWindowRect(&r);
    ::MapWindowPoints(nullptr, ::GetParent(child.m_hWnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  CRect Client() const {
    CRect r;
    frame_.GetClientRect(&r);
    return r;
  }
  void Save(const char* name) {
    frame_.ShowWindow(SW_SHOW);
    frame_.UpdateWindow();
    EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_.m_hWnd), name).empty());
  }

  CPanesFrame frame_;
  HINSTANCE previous_ = nullptr;
};

TEST_F(UiAfxPanes, ADockablePaneHostsADialogThroughResizesAndDividerDrags) {
  CMFCRibbonStatusBar status;
  ASSERT_TRUE(status.Create(&frame_));
  CDockablePane pane;
  ASSERT_TRUE(pane.Create(u"Settings", &frame_, CRect(0, 0, 220, 200), TRUE, 60,
                          WS_CHILD | WS_VISIBLE | CBRS_LEFT, AFX_CBRS_REGULAR_TABS,
                          AFX_CBRS_RESIZE));
  EXPECT_EQ(CBRS_ALIGN_LEFT, pane.GetCurrentAlignment());
  EXPECT_EQ(static_cast<DWORD>(CBRS_LEFT), pane.GetPaneStyle());
  EXPECT_EQ(0u, pane.GetStyle() & 0xFFFF);  // the bar style stays out of the window style
  CDialog dialog(kPanesDialog);
  ASSERT_TRUE(dialog.Create(kPanesDialog, &pane));
  dialog.ShowWindow(SW_SHOW);
  CView* view = frame_.CreateView(RUNTIME_CLASS(CPanesView));
  ASSERT_NE(view, nullptr);
  frame_.RecalcLayout();

  // Panes dock where made: the status bar along the bottom, the pane on the left, the
  // view in what is left; the dialog fills the pane below its caption, inside the divider.
  struct Size {
    int cx, cy;
  };
  for (const Size size : {Size{800, 600}, Size{520, 380}, Size{900, 700}}) {
    frame_.MoveWindow(10, 10, size.cx, size.cy);
    const CRect c = Client();
    SCOPED_TRACE(size.cx);
    EXPECT_PANES_RECT_EQ(CRect(0, c.bottom - CMFCRibbonStatusBar::kHeight, c.right, c.bottom),
                         InFrame(status));
    const int bottom = c.bottom - CMFCRibbonStatusBar::kHeight;
    EXPECT_PANES_RECT_EQ(CRect(0, 0, 220, bottom), InFrame(pane));
    EXPECT_PANES_RECT_EQ(CRect(220, 0, c.right, bottom), InFrame(*view));
    EXPECT_PANES_RECT_EQ(CRect(0, CDockablePane::kCaptionHeight,
                               220 - CDockablePane::kDividerSize, bottom),
                         InParent(dialog));
  }
  Save("UiAfxPanes-dockable");

  // Dragging the divider widens the pane; the dialog and the view follow.
  const CRect c = Client();
  const int bottom = c.bottom - CMFCRibbonStatusBar::kHeight;
  pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, PanesPoint(218, 100));
  pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PanesPoint(268, 140));
  pane.SendMessage(WM_LBUTTONUP, 0, PanesPoint(268, 140));
  EXPECT_PANES_RECT_EQ(CRect(0, 0, 270, bottom), InFrame(pane));
  EXPECT_PANES_RECT_EQ(CRect(270, 0, c.right, bottom), InFrame(*view));
  EXPECT_EQ(270 - CDockablePane::kDividerSize, InParent(dialog).Width());
  // Moves after the button went up change nothing; nor does a drag to nothing.
  pane.SendMessage(WM_MOUSEMOVE, 0, PanesPoint(100, 100));
  EXPECT_EQ(270, InFrame(pane).Width());
  pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, PanesPoint(268, 100));
  pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PanesPoint(-400, 100));
  pane.SendMessage(WM_LBUTTONUP, 0, PanesPoint(-400, 100));
  EXPECT_GE(InFrame(pane).Width(), CDockablePane::kDividerSize + CDockablePane::kCaptionHeight);
  EXPECT_NE(nullptr, dialog.GetDlgItem(kPanesEdit));

  // No layout is kept: state loading and saving only answer.
  EXPECT_TRUE(pane.LoadState());
  EXPECT_TRUE(pane.SaveState());
  CString name;
  pane.GetPaneName(name);
  EXPECT_EQ(CString(u"Settings"), name);

  // Hidden, the pane gives its room to the view.
  pane.ShowPane(FALSE, FALSE, FALSE);
  EXPECT_FALSE(pane.IsVisible());
  EXPECT_PANES_RECT_EQ(CRect(0, 0, c.right, bottom), InFrame(*view));
  pane.ShowPane(TRUE, FALSE, FALSE);
  EXPECT_EQ(InFrame(pane).right, InFrame(*view).left);
  dialog.DestroyWindow();
}

TEST_F(UiAfxPanes, ChoosingANavigationPageSetsTheFramesCommandStates) {
  frame_.nav.SetMode2003();
  ASSERT_TRUE(frame_.nav.Create(u"Shortcuts", &frame_, CRect(0, 0, 250, 32000), 53,
                                WS_CHILD | WS_VISIBLE | CBRS_LEFT, AFX_CBRS_RESIZE));
  CMFCOutlookBarTabCtrl* tabs = frame_.nav.GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  tabs->EnableInPlaceEdit(TRUE);
  frame_.nav.SetPaneStyle(frame_.nav.GetPaneStyle() | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
  EXPECT_EQ(0x34u, frame_.nav.GetPaneStyle() & 0xFF);
  EXPECT_FALSE(tabs->SetImageList(387, 24, RGB(255, 255, 255)));  // no such bitmap here
  CMFCOutlookBarTabCtrl::EnableAnimation(FALSE);
  EXPECT_FALSE(CMFCOutlookBarTabCtrl::IsAnimation());
  tabs->EnableInPlaceEdit(FALSE);

  // Pages made with the bar as their parent, their ids the keys the program looks for.
  CPanesPage pages[3];
  const WCHAR* labels[] = {u"Configuration", u"Inventory", u"Remote Control"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pages[i].Create(nullptr, nullptr, WS_CHILD, CRect(), &frame_.nav,
                                static_cast<UINT>(100 + i)));
    tabs->AddControl(&pages[i], labels[i], i, FALSE, AFX_CBRS_AUTOHIDE | AFX_CBRS_RESIZE);
  }
  ASSERT_EQ(3, tabs->GetTabsNum());
  EXPECT_EQ(0, tabs->GetActiveTab());
  EXPECT_FALSE(tabs->IsTabDetachable(1));
  EXPECT_EQ(2, tabs->GetTabIcon(2));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(100 + i, tabs->GetTabWnd(i)->GetDlgCtrlID());
    EXPECT_EQ(i, tabs->GetTabFromWnd(&pages[i]));
  }
  EXPECT_EQ(nullptr, tabs->GetTabWnd(3));
  CView* view = frame_.CreateView(RUNTIME_CLASS(CPanesView));
  ASSERT_NE(view, nullptr);
  frame_.RecalcLayout();
  EXPECT_PANES_RECT_EQ(CRect(0, 0, 250, Client().bottom), InFrame(frame_.nav));
  EXPECT_EQ(250, InFrame(*view).left);

  // The program's own switch shows the page without telling the bar.
  ASSERT_TRUE(tabs->SetActiveTab(2));
  EXPECT_FALSE(tabs->SetActiveTab(3));
  EXPECT_EQ(2, tabs->GetActiveTab());
  EXPECT_TRUE(frame_.nav.activated.empty());
  frame_.OnNavigationTabActivated(2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i == 2, (pages[i].GetStyle() & WS_VISIBLE) != 0) << i;
  const CRect page = tabs->GetPageRect();
  EXPECT_EQ(CMFCOutlookBarTabCtrl::kHeadingHeight, page.top);  // under the 2003 heading
  EXPECT_PANES_RECT_EQ(page, InParent(pages[2]));
  EXPECT_EQ(tabs->GetTabButtonRect(0).top, page.bottom);
  Save("UiAfxPanes-navigation");

  // The user's choice: the page shows, the bar is told, the frame's states follow.
  struct Case {
    int tab;
    bool remote, inventory, import;
  };
  const Case cases[] = {
      {1, false, true, false},
      {0, false, false, true},
      {2, true, false, true},
      {2, true, false, true},  // the page already shown: told again, nothing changes
  };
  std::vector<int> expectedActivations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    tabs->SendMessage(WM_LBUTTONUP, 0, PanesCentre(tabs->GetTabButtonRect(c.tab)));
    expectedActivations.push_back(c.tab);
    EXPECT_EQ(expectedActivations, frame_.nav.activated);
    EXPECT_EQ(c.tab, tabs->GetActiveTab());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i == c.tab, (pages[i].GetStyle() & WS_VISIBLE) != 0) << i;
    EXPECT_EQ(c.remote, frame_.StateOf(kPanesCmdRemote).m_bEnabled != FALSE);
    EXPECT_EQ(c.inventory, frame_.StateOf(kPanesCmdInventory).m_bEnabled != FALSE);
    EXPECT_EQ(c.import, frame_.StateOf(kPanesCmdImport).m_bEnabled != FALSE);
  }
  // A click beside the buttons chooses nothing.
  tabs->SendMessage(WM_LBUTTONUP, 0, PanesCentre(page));
  EXPECT_EQ(expectedActivations, frame_.nav.activated);

  // Labels follow the language; the toggle shows and hides the bar, its state checked.
  ASSERT_TRUE(tabs->SetTabLabel(0, CString(u"Konfiguration")));
  CString label;
  ASSERT_TRUE(tabs->GetTabLabel(0, label));
  EXPECT_EQ(CString(u"Konfiguration"), label);
  EXPECT_FALSE(tabs->SetTabLabel(5, label));
  EXPECT_EQ(1, frame_.StateOf(kPanesCmdNavBar).m_nCheck);
  frame_.nav.ShowPane(FALSE, FALSE, FALSE);
  EXPECT_EQ(0, frame_.StateOf(kPanesCmdNavBar).m_nCheck);
  EXPECT_EQ(0, InFrame(*view).left);
  frame_.nav.ShowPane(TRUE, FALSE, TRUE);
  EXPECT_EQ(250, InFrame(*view).left);
  frame_.nav.SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(frame_.nav.m_hWnd),
                         PanesPoint(40, 40));
  EXPECT_EQ(1, frame_.nav.menus);

  // A page whose window went is a tab without a window; the others still switch.
  pages[0].DestroyWindow();
  EXPECT_EQ(nullptr, tabs->GetTabWnd(0));
  EXPECT_EQ(3, tabs->GetTabsNum());
  tabs->SendMessage(WM_LBUTTONUP, 0, PanesCentre(tabs->GetTabButtonRect(0)));
  tabs->SendMessage(WM_LBUTTONUP, 0, PanesCentre(tabs->GetTabButtonRect(1)));
  EXPECT_EQ(1, tabs->GetActiveTab());
  EXPECT_NE(0u, pages[1].GetStyle() & WS_VISIBLE);
}

// A page is the tab control's child for its layout only: what it sends or posts its parent
// in the private range reaches the frame, and nothing else does.
TEST_F(UiAfxPanes, APagesPrivateMessagesReachTheFrame) {
  ASSERT_TRUE(frame_.nav.Create(u"Shortcuts", &frame_, CRect(0, 0, 250, 32000), 53,
                                WS_CHILD | WS_VISIBLE | CBRS_LEFT, AFX_CBRS_RESIZE));
  CMFCOutlookBarTabCtrl* tabs = frame_.nav.GetUnderlyingWindow();
  ASSERT_NE(tabs, nullptr);
  CPanesPage page;
  ASSERT_TRUE(page.Create(nullptr, nullptr, WS_CHILD, CRect(), &frame_.nav, 100));
  tabs->AddControl(&page, u"Page", 0, FALSE, AFX_CBRS_AUTOHIDE | AFX_CBRS_RESIZE);
  const HWND parent = ::GetParent(page.m_hWnd);
  ASSERT_EQ(parent, tabs->m_hWnd);

  pgr::ui::testing::MessageRecorder recorder(frame_.m_hWnd, {0x801, 0x802, WM_APP + 1});
  ::SendMessageW(parent, 0x801, 0x4711, 42);
  ::PostMessageW(parent, 0x802, 0x10001, 43);
  ::SendMessageW(parent, WM_APP + 1, 1, 2);
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  ASSERT_EQ(recorder.Messages().size(), 2u);
  EXPECT_EQ(recorder.Messages()[0].message, 0x801u);
  EXPECT_EQ(recorder.Messages()[0].wParam, 0x4711u);
  EXPECT_EQ(recorder.Messages()[0].lParam, 42);
  EXPECT_EQ(recorder.Messages()[1].message, 0x802u);
  EXPECT_EQ(recorder.Messages()[1].wParam, 0x10001u);
}

TEST_F(UiAfxPanes, TheDividerFollowsTheMouseOnEveryEdge) {
  CView* view = frame_.CreateView(RUNTIME_CLASS(CPanesView));
  ASSERT_NE(view, nullptr);
  frame_.RecalcLayout();
  const CRect c = Client();
  struct Case {
    DWORD style;
    int dx, dy;         // the drag, from the divider's middle
    int cx, cy;         // the pane's size after it (0: the frame's own)
  };
  const Case cases[] = {
      {CBRS_LEFT, 50, 0, 250, 0},
      {CBRS_RIGHT, -50, 0, 250, 0},
      {CBRS_TOP, 0, 50, 0, 250},
      {CBRS_BOTTOM, 0, -50, 0, 250},
      {CBRS_LEFT, -500, 0, CDockablePane::kDividerSize + CDockablePane::kCaptionHeight, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    CDockablePane pane;
    ASSERT_TRUE(pane.Create(u"Pane", &frame_, CRect(0, 0, 200, 200), TRUE, 61,
                            WS_CHILD | WS_VISIBLE | k.style, AFX_CBRS_REGULAR_TABS, AFX_CBRS_RESIZE));
    frame_.RecalcLayout();
    CRect inner;
    pane.GetClientRect(&inner);
    const DWORD edge = pane.GetCurrentAlignment();
    const int x = edge == CBRS_ALIGN_LEFT ? inner.right - 2 : edge == CBRS_ALIGN_RIGHT ? 2 : inner.Width() / 2;
    const int y = edge == CBRS_ALIGN_TOP ? inner.bottom - 2 : edge == CBRS_ALIGN_BOTTOM ? 2 : inner.Height() / 2;
    pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, PanesPoint(x, y));
    pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PanesPoint(x + k.dx, y + k.dy));
    pane.SendMessage(WM_LBUTTONUP, 0, PanesPoint(x + k.dx, y + k.dy));
    const CRect r = InFrame(pane);
    EXPECT_EQ(k.cx ? k.cx : c.Width(), r.Width());
    EXPECT_EQ(k.cy ? k.cy : c.Height(), r.Height());
    // The pane keeps its edge; the view has the rest.
    const CRect v = InFrame(*view);
    switch (edge) {
      case CBRS_ALIGN_LEFT: EXPECT_EQ(0, r.left); EXPECT_EQ(r.right, v.left); break;
      case CBRS_ALIGN_RIGHT: EXPECT_EQ(c.right, r.right); EXPECT_EQ(r.left, v.right); break;
      case CBRS_ALIGN_TOP: EXPECT_EQ(0, r.top); EXPECT_EQ(r.bottom, v.top); break;
      default: EXPECT_EQ(c.bottom, r.bottom); EXPECT_EQ(r.top, v.bottom); break;
    }
    // A click away from the divider starts no drag.
    pane.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, PanesPoint(inner.Width() / 2 - 20, inner.Height() / 2 - 20));
    pane.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, PanesPoint(0, 0));
    EXPECT_EQ(r.Size(), InFrame(pane).Size());
    pane.SendMessage(WM_LBUTTONUP, 0, PanesPoint(0, 0));
  }
  // The panes went with their windows: the view has the whole frame again.
  frame_.RecalcLayout();
  EXPECT_PANES_RECT_EQ(c, InFrame(*view));
}

TEST_F(UiAfxPanes, TheCaptionBarsButtonCloseBoxAndToggle) {
  CView* view = frame_.CreateView(RUNTIME_CLASS(CPanesView));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(frame_.caption.Create(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, &frame_, 57, -1, TRUE));
  EXPECT_TRUE(frame_.caption.IsMessageBarMode());
  EXPECT_EQ(57, frame_.caption.GetDlgCtrlID());
  frame_.caption.SetText(CString(u"Nimbara: the account could not log on."));
  frame_.caption.SetButton(CString(u"Log on"), kPanesCmdLogOn, CMFCCaptionBar::ALIGN_LEFT, FALSE);
  frame_.caption.SetButtonToolTip(CString(u"Log on to Nimbara"));
  frame_.caption.SetIcon(LoadIconW(nullptr, IDI_APPLICATION));
  frame_.RecalcLayout();
  const CRect c = Client();
  EXPECT_PANES_RECT_EQ(CRect(0, 0, c.right, CMFCCaptionBar::kMessageBarHeight), InFrame(frame_.caption));
  EXPECT_EQ(CMFCCaptionBar::kMessageBarHeight, InFrame(*view).top);
  // Icon, text and button from the left, the close box at the right end.
  const CRect icon = frame_.caption.GetIconRect();
  const CRect text = frame_.caption.GetTextRect();
  const CRect button = frame_.caption.GetButtonRect();
  const CRect close = frame_.caption.GetCloseRect();
  EXPECT_FALSE(icon.IsRectEmpty());
  EXPECT_LT(icon.right, text.left);
  EXPECT_LT(text.right, button.left);
  EXPECT_LT(button.right, close.left);
  EXPECT_GT(close.right, c.right - 20);
  EXPECT_EQ(CString(u"Log on to Nimbara"), frame_.caption.GetButtonToolTip());
  EXPECT_EQ(1, frame_.StateOf(kPanesCmdCaption).m_nCheck);
  Save("UiAfxPanes-caption");

  // The button sends its command to the frame; disabled, it sends nothing; the text is
  // no button.
  frame_.caption.SendMessage(WM_LBUTTONUP, 0, PanesCentre(button));
  EXPECT_EQ(std::vector<UINT>{kPanesCmdLogOn}, frame_.commands);
  frame_.caption.EnableButton(FALSE);
  frame_.caption.SendMessage(WM_LBUTTONUP, 0, PanesCentre(button));
  frame_.caption.SendMessage(WM_LBUTTONUP, 0, PanesCentre(text));
  EXPECT_EQ(std::vector<UINT>{kPanesCmdLogOn}, frame_.commands);
  EXPECT_TRUE(frame_.caption.IsVisible());

  // The close box hides the bar and gives its room back.
  frame_.caption.SendMessage(WM_LBUTTONUP, 0, PanesCentre(close));
  EXPECT_FALSE(frame_.caption.IsVisible());
  EXPECT_EQ(0, InFrame(*view).top);
  EXPECT_EQ(0, frame_.StateOf(kPanesCmdCaption).m_nCheck);
  // The toggle brings it back, and takes it away again.
  frame_.caption.ShowPane(!frame_.caption.IsVisible(), FALSE, FALSE);
  EXPECT_TRUE(frame_.caption.IsVisible());
  EXPECT_EQ(CMFCCaptionBar::kMessageBarHeight, InFrame(*view).top);
  frame_.caption.ShowPane(!frame_.caption.IsVisible(), FALSE, FALSE);
  EXPECT_FALSE(frame_.caption.IsVisible());

  // Parts taken away take no room; a caption bar (not a message bar) has no close box.
  frame_.caption.RemoveButton();
  frame_.caption.RemoveIcon();
  EXPECT_TRUE(frame_.caption.GetButtonRect().IsRectEmpty());
  EXPECT_TRUE(frame_.caption.GetIconRect().IsRectEmpty());
  CMFCCaptionBar plain;
  ASSERT_TRUE(plain.Create(WS_CHILD | WS_VISIBLE, &frame_, 58));
  EXPECT_FALSE(plain.IsMessageBarMode());
  EXPECT_TRUE(plain.GetCloseRect().IsRectEmpty());
  EXPECT_EQ(CMFCCaptionBar::kDefaultHeight, InFrame(plain).Height());
}

TEST_F(UiAfxPanes, RibbonStatusElementsKeepTheirPlaceAndShowWhenAsked) {
  CMFCRibbonStatusBar status;
  ASSERT_TRUE(status.Create(&frame_, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, 0xE801));
  auto* first = new CMFCRibbonStatusBarPane(51, u"", TRUE);
  status.AddElement(first, u"", TRUE);
  auto* service = new CMFCRibbonStatusBarPane(55, u"Nimbara", TRUE, LoadIconW(nullptr, IDI_APPLICATION),
                                              u"Nimbara error: account locked");
  status.AddExtendedElement(service, u"Nimbara", FALSE);
  status.AddElement(nullptr, u"");  // refused
  frame_.RecalcLayout();
  EXPECT_EQ(1, status.GetCount());
  EXPECT_EQ(1, status.GetExCount());
  EXPECT_EQ(service, status.FindElement(55));
  EXPECT_EQ(first, status.FindElement(51));
  EXPECT_EQ(nullptr, status.FindElement(56));
  status.RecalcLayout();
  CRect client;
  status.GetClientRect(&client);
  EXPECT_EQ(0, first->GetRect().left);
  EXPECT_TRUE(service->GetRect().IsRectEmpty());  // hidden: no room

  // Shown at the right end, as wide as its largest expected text.
  service->SetVisible(TRUE);
  service->SetToolTipText(u"Nimbara error");
  status.RecalcLayout();
  const CRect shown = service->GetRect();
  EXPECT_EQ(client.right, shown.right);
  EXPECT_GT(shown.Width(), 16);
  service->SetText(u"Locked");
  status.RecalcLayout();
  EXPECT_PANES_RECT_EQ(shown, service->GetRect());
  EXPECT_EQ(CString(u"Nimbara error"), status.GetTipAt(shown.CenterPoint()));
  EXPECT_EQ(CString(), status.GetTipAt(CPoint(1, 1)));
  Save("UiAfxPanes-ribbon-status");
  service->SetVisible(FALSE);
  status.RecalcLayout();
  EXPECT_TRUE(service->GetRect().IsRectEmpty());

  // The idle update: handlers set texts; a command element nobody answers is disabled,
  // static elements are not.
  auto* zoom = new CMFCRibbonStatusBarPane(52, u"Zoom", FALSE);
  status.AddElement(zoom, u"Zoom");
  frame_.SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
  EXPECT_EQ(CString(u"Ready"), first->GetText());
  EXPECT_GT(first->GetRect().Width(), 12);  // its room follows the new text
  EXPECT_TRUE(zoom->IsDisabled());
  EXPECT_FALSE(service->IsDisabled());
  EXPECT_FALSE(first->IsDisabled());
  frame_.SendMessageToDescendants(WM_IDLEUPDATECMDUI, FALSE, 0, TRUE, TRUE);
  EXPECT_FALSE(zoom->IsDisabled());
}

TEST_F(UiAfxPanes, StatusPanesTakeTextsIconsTipsAndWidths) {
  CMFCStatusBar status;
  ASSERT_TRUE(status.CreateEx(&frame_, SBARS_SIZEGRIP, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM));
  ASSERT_TRUE(status.SetIndicators(kPanesIndicators, 9));
  ASSERT_EQ(9, status.GetCount());
  frame_.RecalcLayout();
  CRect client;
  status.GetClientRect(&client);
  // Texts from the strings; the separator stretches, the rest sit against the size grip.
  for (int i = 1; i < 9; ++i) {
    EXPECT_EQ(kPanesIndicators[i], status.GetItemID(i));
    EXPECT_EQ(i, status.CommandToIndex(kPanesIndicators[i]));
    EXPECT_GT(status.GetPaneWidth(i), 0) << i;
  }
  EXPECT_EQ(CString(u"00:00:00"), status.GetPaneText(8));
  EXPECT_EQ(-1, status.CommandToIndex(4711));
  CRect r0, r8;
  status.GetItemRect(0, &r0);
  status.GetItemRect(8, &r8);
  EXPECT_EQ(0, r0.left);
  EXPECT_EQ(client.right - CMFCStatusBar::kGripSize, r8.right);
  for (int i = 1; i < 9; ++i) {
    CRect before, r;
    status.GetItemRect(i - 1, &before);
    status.GetItemRect(i, &r);
    EXPECT_EQ(before.right, r.left) << i;
  }

  // Texts, icons, tips and widths, each on its own pane. The width covers icon and text;
  // a pane set to its icon's width (the encryption indicator: 42 x 13, width 44) keeps
  // just the icon.
  const HICON wide = PanesIcon(42, 13);
  const HICON small = PanesIcon(16, 16);
  struct Case {
    int index;
    const char16_t* text;
    HICON icon;
    int iconWidth;
    const char16_t* tip;
    int width;  // 0: keep the text's width
  };
  const Case cases[] = {
      {1, u"||", small, 16, u"Recording paused", 0},
      {8, u"01:02:03", nullptr, 0, u"Connection duration.", 70},
      {6, u"", wide, 42, u"Encryption mode: High", 44},
      {3, u"CLIP", small, 16, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const int textWidth = status.GetPaneWidth(c.index);
    EXPECT_TRUE(status.SetPaneText(c.index, c.text));
    status.SetPaneIcon(c.index, c.icon);
    EXPECT_EQ(textWidth + c.iconWidth, status.GetPaneWidth(c.index));
    status.SetTipText(c.index, c.tip);
    if (c.width > 0) status.SetPaneWidth(c.index, c.width);
    EXPECT_EQ(CString(c.text), status.GetPaneText(c.index));
    EXPECT_EQ(c.icon, status.GetPaneIcon(c.index));
    EXPECT_EQ(CString(c.tip), status.GetTipText(c.index));
    const int width = c.width > 0 ? c.width : textWidth + c.iconWidth;
    EXPECT_EQ(width, status.GetPaneWidth(c.index));
    CRect after;
    status.GetItemRect(c.index, &after);
    EXPECT_EQ(width + 2 * CMFCStatusBar::kPaneMargin, after.Width());
    EXPECT_EQ(CString(c.tip), status.GetTipAt(after.CenterPoint()));
  }
  // Losing its icon gives the pane's icon room back.
  status.SetPaneIcon(6, nullptr);
  EXPECT_EQ(2, status.GetPaneWidth(6));
  status.SetPaneIcon(6, wide);
  CRect last;
  status.GetItemRect(8, &last);
  EXPECT_EQ(client.right - CMFCStatusBar::kGripSize, last.right);  // still against the grip
  Save("UiAfxPanes-status-panes");

  // The idle update: a handler disables an indicator; one without a handler stays as set.
  const int caps = status.CommandToIndex(11031);
  const int num = status.CommandToIndex(11030);
  frame_.capsOn = false;
  frame_.SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
  EXPECT_NE(0u, status.GetPaneStyle(caps) & SBPS_DISABLED);
  EXPECT_EQ(0u, status.GetPaneStyle(num) & SBPS_DISABLED);
  frame_.capsOn = true;
  frame_.SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
  EXPECT_EQ(0u, status.GetPaneStyle(caps) & SBPS_DISABLED);
  EXPECT_EQ(CString(u"CAPS"), status.GetPaneText(caps));

  // Out of range: nothing; an indicator without its string fails the whole list.
  EXPECT_FALSE(status.SetPaneText(9, u"x"));
  EXPECT_EQ(CString(), status.GetPaneText(-1));
  const UINT missing[] = {ID_SEPARATOR, 11042, 4711};
  EXPECT_FALSE(status.SetIndicators(missing, 3));
  EXPECT_EQ(0, status.GetCount());
  DestroyIcon(wide);
  DestroyIcon(small);
}

}  // namespace
