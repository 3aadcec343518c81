// Commands and their states along the route frame -> active view -> frame -> application,
// the state a CCmdUI ends with, the check that keeps a disabled command from running, and
// the idle update reaching every permanent descendant.

#include "platform/ui/afx_cmdui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

// Who ran which command, in order, across all targets.
std::vector<std::string>& CmdRanLog() {
  static std::vector<std::string> log;
  return log;
}

// The command ids of the routing cases.
constexpr UINT kRouteViewOnly = 1001;
constexpr UINT kRouteEverywhere = 1002;
constexpr UINT kRouteFrameOnly = 1003;
constexpr UINT kRouteAppOnly = 1004;
constexpr UINT kRouteFrameRangeFirst = 1100;
constexpr UINT kRouteFrameRangeLast = 1109;
constexpr UINT kRouteNobody = 1999;
// The state cases.
constexpr UINT kRouteStateViewDisables = 2001;
constexpr UINT kRouteStateFrameChecks = 2002;
constexpr UINT kRouteStateAppTexts = 2003;
constexpr UINT kRouteStateViewPassesOn = 2004;
constexpr UINT kRouteStateCommandOnly = 2005;
constexpr UINT kRouteStateNothing = 2006;
constexpr UINT kRouteStateToPane = 2010;
constexpr UINT kRouteStateRangeFirst = 2100;
constexpr UINT kRouteStateRangeLast = 2109;
// What a frame sends its pane to have a command's state set there (the program's own
// message; the layer only carries the CCmdUI).
constexpr UINT kRoutePaneUpdate = 0x090E;

class CCmdRouteView : public CView {
  DECLARE_DYNCREATE(CCmdRouteView)

 protected:
  void OnViewOnly() { CmdRanLog().push_back("view 1001"); }
  void OnEverywhere() { CmdRanLog().push_back("view 1002"); }
  void OnDisabledCommand() { CmdRanLog().push_back("view 2001"); }
  void OnUpdateDisable(CCmdUI* ui) { ui->Enable(FALSE); }
  void OnUpdatePassOn(CCmdUI* ui) {
    ui->SetCheck(2);  // overwritten by the frame, which answers after it
    ui->ContinueRouting();
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CCmdRouteView, CView)
BEGIN_MESSAGE_MAP(CCmdRouteView, CView)
ON_COMMAND(kRouteViewOnly, OnViewOnly)
ON_COMMAND(kRouteEverywhere, OnEverywhere)
ON_COMMAND(kRouteStateViewDisables, OnDisabledCommand)
ON_UPDATE_COMMAND_UI(kRouteStateViewDisables, OnUpdateDisable)
ON_UPDATE_COMMAND_UI(kRouteStateViewPassesOn, OnUpdatePassOn)
END_MESSAGE_MAP()

class CCmdRoutePane : public CWnd {
 protected:
  LRESULT OnPaneCommandUpdate(WPARAM, LPARAM lParam) {
    reinterpret_cast<CCmdUI*>(lParam)->DoUpdate(this, FALSE);
    return 1;
  }
  void OnUpdatePaneCommand(CCmdUI* ui) {
    ui->Enable(FALSE);
    ui->SetCheck(2);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCmdRoutePane, CWnd)
ON_MESSAGE(kRoutePaneUpdate, OnPaneCommandUpdate)
ON_UPDATE_COMMAND_UI(kRouteStateToPane, OnUpdatePaneCommand)
END_MESSAGE_MAP()

class CCmdRouteFrame : public CFrameWnd {
 public:
  CCmdRoutePane pane;

 protected:
  void OnEverywhere() { CmdRanLog().push_back("frame 1002"); }
  void OnFrameOnly() { CmdRanLog().push_back("frame 1003"); }
  void OnFrameRange(UINT id) { CmdRanLog().push_back("frame range " + std::to_string(id)); }
  void OnUpdateCheck(CCmdUI* ui) { ui->SetCheck(1); }
  void OnUpdateRadio(CCmdUI* ui) { ui->SetRadio(TRUE); }
  void OnUpdateRange(CCmdUI* ui) { ui->SetText(CString(std::to_string(ui->m_nID).c_str())); }
  void OnUpdateToPane(CCmdUI* ui) {
    pane.SendMessage(kRoutePaneUpdate, ui->m_nID, reinterpret_cast<LPARAM>(ui));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCmdRouteFrame, CFrameWnd)
ON_COMMAND(kRouteEverywhere, OnEverywhere)
ON_COMMAND(kRouteFrameOnly, OnFrameOnly)
ON_COMMAND_RANGE(kRouteFrameRangeFirst, kRouteFrameRangeLast, OnFrameRange)
ON_UPDATE_COMMAND_UI(kRouteStateFrameChecks, OnUpdateCheck)
ON_UPDATE_COMMAND_UI(kRouteStateViewPassesOn, OnUpdateRadio)
ON_UPDATE_COMMAND_UI_RANGE(kRouteStateRangeFirst, kRouteStateRangeLast, OnUpdateRange)
ON_UPDATE_COMMAND_UI(kRouteStateToPane, OnUpdateToPane)
END_MESSAGE_MAP()

class CCmdRouteApp : public CWinApp {
 public:
  CCmdRouteApp() : CWinApp(u"Routes") {}

 protected:
  void OnEverywhere() { CmdRanLog().push_back("app 1002"); }
  void OnAppOnly() { CmdRanLog().push_back("app 1004"); }
  void OnCommandOnly() { CmdRanLog().push_back("app 2005"); }
  void OnUpdateText(CCmdUI* ui) { ui->SetText(u"From the application"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCmdRouteApp, CWinApp)
ON_COMMAND(kRouteEverywhere, OnEverywhere)
ON_COMMAND(kRouteAppOnly, OnAppOnly)
ON_COMMAND(kRouteStateCommandOnly, OnCommandOnly)
ON_UPDATE_COMMAND_UI(kRouteStateAppTexts, OnUpdateText)
END_MESSAGE_MAP()

class UiAfxCmdUI : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    CmdRanLog().clear();
    ASSERT_TRUE(frame_.Create(nullptr, u"Routes", 0, CRect(20, 20, 420, 320), nullptr, 0));
    view_ = frame_.CreateView(RUNTIME_CLASS(CCmdRouteView));
    ASSERT_NE(view_, nullptr);
    frame_.SetActiveView(view_);
    ASSERT_TRUE(frame_.pane.Create(nullptr, u"pane", WS_VISIBLE, CRect(0, 0, 50, 50), &frame_, 77));
  }
  void TearDown() override {
    frame_.DestroyWindow();
    NoWindowsTest::TearDown();
  }

  CCmdRouteApp app_;
  CCmdRouteFrame frame_;
  CView* view_ = nullptr;
};

TEST_F(UiAfxCmdUI, ACommandRunsAtTheFirstTargetOnTheRoute) {
  struct Case {
    UINT id;
    bool fromControl;  // lParam the pane, as a control's notification comes
    LRESULT handled;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {kRouteViewOnly, false, 1, {"view 1001"}},
      {kRouteEverywhere, false, 1, {"view 1002"}},  // the view before frame and application
      {kRouteFrameOnly, false, 1, {"frame 1003"}},
      {kRouteFrameRangeFirst + 5, false, 1, {"frame range 1105"}},
      {kRouteFrameRangeLast, false, 1, {"frame range 1109"}},
      {kRouteFrameRangeLast + 1, false, 0, {}},
      {kRouteAppOnly, false, 1, {"app 1004"}},
      {kRouteNobody, false, 0, {}},
      // Its state handler disables it: a menu or key command is swallowed ...
      {kRouteStateViewDisables, false, 1, {}},
      // ... a control's own notification is not asked.
      {kRouteStateViewDisables, true, 1, {"view 2001"}},
  };
  for (const Case& c : cases) {
    CmdRanLog().clear();
    const LPARAM from = c.fromControl ? reinterpret_cast<LPARAM>(frame_.pane.m_hWnd) : 0;
    EXPECT_EQ(c.handled, frame_.SendMessage(WM_COMMAND, c.id, from)) << c.id;
    EXPECT_EQ(c.ran, CmdRanLog()) << c.id;
  }
  // Without an active view its commands are nobody's, and the frame comes first.
  frame_.SetActiveView(nullptr);
  CmdRanLog().clear();
  EXPECT_EQ(0, frame_.SendMessage(WM_COMMAND, kRouteViewOnly, 0));
  EXPECT_EQ(1, frame_.SendMessage(WM_COMMAND, kRouteEverywhere, 0));
  EXPECT_EQ((std::vector<std::string>{"frame 1002"}), CmdRanLog());
}

TEST_F(UiAfxCmdUI, AStateEndsAsTheFirstAnsweringHandlerSetIt) {
  struct Case {
    UINT id;
    BOOL disableIfNoHandler;
    BOOL answered;
    BOOL enabled;
    int check;
    BOOL radio;
    const char16_t* text;
  };
  const Case cases[] = {
      {kRouteStateViewDisables, TRUE, TRUE, FALSE, 0, FALSE, u""},
      {kRouteStateFrameChecks, TRUE, TRUE, FALSE, 1, FALSE, u""},  // no command handler: greyed
      {kRouteStateFrameChecks, FALSE, TRUE, TRUE, 1, FALSE, u""},
      {kRouteStateAppTexts, FALSE, TRUE, TRUE, 0, FALSE, u"From the application"},
      // The view passes on: the frame answers, after the view's own change.
      {kRouteStateViewPassesOn, FALSE, TRUE, TRUE, 2, TRUE, u""},
      {kRouteStateRangeFirst + 3, FALSE, TRUE, TRUE, 0, FALSE, u"2103"},
      // Nobody answers; a command handler somewhere on the route keeps it enabled.
      {kRouteStateCommandOnly, TRUE, FALSE, TRUE, 0, FALSE, u""},
      {kRouteStateNothing, TRUE, FALSE, FALSE, 0, FALSE, u""},
      {kRouteStateNothing, FALSE, FALSE, TRUE, 0, FALSE, u""},
      // The frame hands the object to its pane, whose own state handler answers.
      {kRouteStateToPane, FALSE, TRUE, FALSE, 2, FALSE, u""},
      // Separators and elements without a command are never asked.
      {0, TRUE, TRUE, TRUE, 0, FALSE, u""},
  };
  for (const Case& c : cases) {
    CCmdUIState state(c.id);
    EXPECT_EQ(c.answered, state.DoUpdate(&frame_, c.disableIfNoHandler)) << c.id;
    EXPECT_EQ(c.enabled, state.m_bEnabled) << c.id;
    EXPECT_EQ(c.check, state.m_nCheck) << c.id;
    EXPECT_EQ(c.radio, state.m_bRadio) << c.id;
    EXPECT_EQ(std::u16string(c.text), state.m_strText.str()) << c.id;
    EXPECT_FALSE(state.m_bContinueRouting) << c.id;
  }
  // The handler of a command was only looked up, never run.
  EXPECT_TRUE(CmdRanLog().empty());
}

TEST_F(UiAfxCmdUI, TheBaseAppliesTheStateToItsWindow) {
  const HWND button =
      CreateWindowExW(0, u"Button", u"before", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 60, 10, 80,
                      20, frame_.m_hWnd, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  CCmdUI ui;
  ui.m_nID = kRouteStateFrameChecks;
  ui.m_pOther = CWnd::FromHandle(button);
  EXPECT_TRUE(ui.DoUpdate(&frame_, TRUE));  // checked by the frame, greyed: no command handler
  EXPECT_EQ(static_cast<LRESULT>(BST_CHECKED), SendMessageW(button, BM_GETCHECK, 0, 0));
  EXPECT_FALSE(IsWindowEnabled(button));
  ui.m_nID = kRouteStateRangeFirst;
  EXPECT_TRUE(ui.DoUpdate(&frame_, FALSE));
  WCHAR text[16] = {};
  GetWindowTextW(button, text, 16);
  EXPECT_EQ(std::u16string(u"2100"), std::u16string(text));
  ui.Enable(TRUE);
  EXPECT_TRUE(IsWindowEnabled(button));
}

// A probe that keeps the wParam of every idle update it is sent.
class CCmdUiIdleProbe : public CWnd {
 public:
  std::vector<WPARAM> updates;

 protected:
  LRESULT OnIdleUpdate(WPARAM wParam, LPARAM) {
    updates.push_back(wParam);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCmdUiIdleProbe, CWnd)
ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdate)
END_MESSAGE_MAP()

LRESULT CmdUiIdleBareProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UiAfxCmdUI, TheIdleUpdateReachesEveryPermanentDescendantOfTheVisibleMainWindow) {
  CCmdUiIdleProbe main;
  ASSERT_TRUE(
      main.CreateEx(0, nullptr, u"main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
  CCmdUiIdleProbe outer;
  ASSERT_TRUE(outer.Create(nullptr, u"outer", WS_VISIBLE, CRect(0, 0, 200, 150), &main, 1));
  // A window without an object between the probes: skipped, but the walk goes through it.
  const HWND bare = CreateWindowExW(
      0, pgr::ui::test::TestClass(u"CmdUiIdleBare", &CmdUiIdleBareProc), u"bare",
      WS_CHILD | WS_VISIBLE, 0, 0, 150, 100, outer.m_hWnd, nullptr, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  CCmdUiIdleProbe inner;
  ASSERT_TRUE(inner.CreateEx(0, nullptr, u"inner", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, bare,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(2))));
  CCmdUiIdleProbe hiddenChild;  // hidden children still show their commands' states when shown
  ASSERT_TRUE(hiddenChild.Create(nullptr, u"hidden", 0, CRect(0, 0, 10, 10), &main, 3));
  pgr::ui::testing::MessageRecorder bareSeen(bare, {WM_IDLEUPDATECMDUI});

  app_.m_pMainWnd = &main;
  EXPECT_TRUE(app_.OnIdle(0));
  EXPECT_TRUE(main.updates.empty());  // not visible: nobody is asked
  main.ShowWindow(SW_SHOW);
  EXPECT_TRUE(app_.OnIdle(0));
  EXPECT_FALSE(app_.OnIdle(1));  // later counts only tidy up
  const std::vector<WPARAM> once{TRUE};
  EXPECT_EQ(once, main.updates);
  EXPECT_EQ(once, outer.updates);
  EXPECT_EQ(once, inner.updates);
  EXPECT_EQ(once, hiddenChild.updates);
  EXPECT_EQ(0, bareSeen.Count(WM_IDLEUPDATECMDUI));

  // Sent to all, the bare window hears it too; not deep, only the direct children.
  main.SendMessageToDescendants(WM_IDLEUPDATECMDUI, 5, 0, TRUE, FALSE);
  EXPECT_EQ(1, bareSeen.Count(WM_IDLEUPDATECMDUI));
  EXPECT_EQ((std::vector<WPARAM>{TRUE, 5}), inner.updates);
  main.SendMessageToDescendants(WM_IDLEUPDATECMDUI, 6, 0, FALSE, FALSE);
  EXPECT_EQ((std::vector<WPARAM>{TRUE, 5, 6}), outer.updates);
  EXPECT_EQ((std::vector<WPARAM>{TRUE, 5}), inner.updates);
  EXPECT_EQ(1, bareSeen.Count(WM_IDLEUPDATECMDUI));
  app_.m_pMainWnd = nullptr;
  main.DestroyWindow();
}

}  // namespace
