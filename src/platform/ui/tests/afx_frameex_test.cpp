// The frame with docked bars: the layout from the outside in, the first pane found by its
// id (so exchanging ids switches the view that fills the frame), hidden bars, the title
// with the document's name, the creation hook and the stored placement.

#include "platform/ui/afx_frameex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/afx_appex.h"
#include "platform/ui/afx_cmdui.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "ui_test_window.h"

namespace {

// Rectangles in failure messages.
std::string FrameExRectText(const CRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}
#define EXPECT_FRAMEEX_RECT_EQ(a, b) EXPECT_EQ(FrameExRectText(a), FrameExRectText(b))

class CFrameExView : public CView {
  DECLARE_DYNCREATE(CFrameExView)
};
IMPLEMENT_DYNCREATE(CFrameExView, CView)

// A child window of the frame: a bar.
class CFrameExChild : public CWnd {};

class UiAfxFrameEx : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    ASSERT_TRUE(frame_.Create(nullptr, u"Bars", 0, CRect(10, 10, 810, 610), nullptr, 0));
  }
  void TearDown() override {
    frame_.DestroyWindow();
    NoWindowsTest::TearDown();
  }
  // A visible child of the frame with its own size.
  void MakeChild(CFrameExChild& child, UINT id, int cx, int cy, bool visible = true) {
    ASSERT_TRUE(
        child.Create(nullptr, nullptr, visible ? WS_VISIBLE : 0, CRect(0, 0, cx, cy), &frame_, id));
  }
  CRect InFrame(CWnd& child) {
    CRect r;
    child.GetWindowRect(&r);
    frame_.ScreenToClient(&r);
    return r;
  }

  CFrameWndEx frame_;
};

TEST_F(UiAfxFrameEx, BarsAreLaidOutFromTheOutsideInAndTheFirstPaneGetsTheRest) {
  CRect client;
  frame_.GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();
  CFrameExChild ribbon, status, navigation, caption, hidden, right, view;
  MakeChild(ribbon, 0xE806, 50, 120);
  MakeChild(status, 0xE801, 50, 22);
  MakeChild(navigation, 53, 250, 10);
  MakeChild(caption, 57, 10, 30);
  MakeChild(hidden, 58, 300, 300, false);
  MakeChild(right, 59, 40, 10);
  MakeChild(view, AFX_IDW_PANE_FIRST, 10, 10);
  struct Case {
    CFrameExChild* pane;
    DWORD alignment;
    CRect expected;
  };
  const Case cases[] = {
      {&ribbon, CBRS_ALIGN_TOP, CRect(0, 0, w, 120)},
      {&status, CBRS_ALIGN_BOTTOM, CRect(0, h - 22, w, h)},
      {&navigation, CBRS_ALIGN_LEFT, CRect(0, 120, 250, h - 22)},
      // Added after the navigation bar: only over what it left.
      {&caption, CBRS_ALIGN_TOP, CRect(250, 120, w, 150)},
      {&hidden, CBRS_ALIGN_TOP, CRect(0, 0, 300, 300)},  // takes no room, is not moved
      {&right, CBRS_ALIGN_RIGHT, CRect(w - 40, 150, w, h - 22)},
  };
  for (const Case& c : cases) ASSERT_TRUE(frame_.AddPane(c.pane, c.alignment));
  frame_.RecalcLayout();
  for (const Case& c : cases)
    EXPECT_FRAMEEX_RECT_EQ(c.expected, InFrame(*c.pane)) << c.pane->GetDlgCtrlID();
  EXPECT_FRAMEEX_RECT_EQ(CRect(250, 150, w - 40, h - 22), InFrame(view));

  // Hiding a bar gives its room to the rest at once, or at the next idle update.
  frame_.ShowPane(&caption, FALSE);
  EXPECT_FRAMEEX_RECT_EQ(CRect(250, 120, w - 40, h - 22), InFrame(view));
  frame_.ShowPane(&navigation, FALSE, TRUE);
  EXPECT_FRAMEEX_RECT_EQ(CRect(250, 120, w - 40, h - 22), InFrame(view));
  frame_.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
  EXPECT_FRAMEEX_RECT_EQ(CRect(0, 120, w - 40, h - 22), InFrame(view));
  EXPECT_FALSE(frame_.IsPaneVisible(&navigation));
  frame_.RemovePane(&status);
  frame_.RecalcLayout();
  EXPECT_FRAMEEX_RECT_EQ(CRect(0, 120, w - 40, h), InFrame(view));

  // Not a child of the frame, or no single edge: refused.
  CFrameExChild stranger;
  ASSERT_TRUE(
      stranger.CreateEx(0, nullptr, u"stranger", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_FALSE(frame_.AddPane(&stranger, CBRS_ALIGN_TOP));
  EXPECT_FALSE(frame_.AddPane(&right, CBRS_ALIGN_TOP | CBRS_ALIGN_LEFT));
  EXPECT_FALSE(frame_.AddPane(&right, 0));
  stranger.DestroyWindow();
}

TEST_F(UiAfxFrameEx, ExchangingChildIdsSwitchesTheViewThatFillsTheFrame) {
  CFrameExChild ribbon;
  MakeChild(ribbon, 0xE806, 50, 100);
  CView* first = frame_.CreateView(RUNTIME_CLASS(CFrameExView), AFX_IDW_PANE_FIRST);
  CView* second = frame_.CreateView(RUNTIME_CLASS(CFrameExView), AFX_IDW_PANE_FIRST + 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  second->ShowWindow(SW_HIDE);
  second->MoveWindow(0, 0, 20, 20);
  frame_.SetActiveView(first);
  ASSERT_TRUE(frame_.AddPane(&ribbon, CBRS_ALIGN_TOP));
  frame_.RecalcLayout();
  CRect client;
  frame_.GetClientRect(&client);
  const CRect rest(0, 100, client.right, client.bottom);
  EXPECT_FRAMEEX_RECT_EQ(rest, InFrame(*first));

  // The id decides, whichever view is active while the program switches.
  const int old = first->SetDlgCtrlID(second->GetDlgCtrlID());
  second->SetDlgCtrlID(old);
  first->ShowWindow(SW_HIDE);
  second->ShowWindow(SW_SHOW);
  frame_.RecalcLayout();
  EXPECT_FRAMEEX_RECT_EQ(rest, InFrame(*second));
  frame_.SetActiveView(second);
  frame_.MoveWindow(10, 10, 600, 500);
  frame_.GetClientRect(&client);
  EXPECT_FRAMEEX_RECT_EQ(CRect(0, 100, client.right, client.bottom), InFrame(*second));
  EXPECT_FRAMEEX_RECT_EQ(rest, InFrame(*first));  // the old view keeps where it was, hidden
}

// A document with a fixed name, for the titles.
class CFrameExDoc : public CDocument {
  DECLARE_DYNCREATE(CFrameExDoc)
};
IMPLEMENT_DYNCREATE(CFrameExDoc, CDocument)

TEST_F(UiAfxFrameEx, TheTitleCarriesTheDocumentsNameAfterOrBeforeTheFramesOwn) {
  struct Case {
    DWORD style;
    const char16_t* expected;
  };
  const Case cases[] = {
      {FWS_ADDTOTITLE, u"Pelgar Guest - phonebook.rzp"},
      {FWS_ADDTOTITLE | FWS_PREFIXTITLE, u"phonebook.rzp - Pelgar Guest"},
      {0, u"as created"},  // the frame keeps its text
  };
  for (const Case& c : cases) {
    CFrameExDoc doc;
    doc.m_bAutoDelete = FALSE;
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CFrameExView);
    context.m_pCurrentDoc = &doc;
    CFrameWndEx frame;
    frame.SetTitle(u"Pelgar Guest");
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"as created", WS_OVERLAPPEDWINDOW | c.style, 0, 0, 400,
                               300, nullptr, nullptr, &context));
    ASSERT_EQ(1u, doc.GetViews().size());
    frame.InitialUpdateFrame(&doc, FALSE);
    doc.SetPathName(u"/home/u/phonebook.rzp");
    EXPECT_EQ(CString(c.expected), frame.GetWindowTextString());
    frame.DestroyWindow();
    EXPECT_TRUE(doc.GetViews().empty());
  }

  // Delayed: the title follows at the next idle update.
  frame_.ModifyStyle(0, FWS_ADDTOTITLE);
  frame_.SetTitle(u"Later");
  frame_.DelayUpdateFrameTitle();
  EXPECT_EQ(CString(u"Bars"), frame_.GetWindowTextString());
  frame_.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
  EXPECT_EQ(CString(u"Later"), frame_.GetWindowTextString());
}

// Changes its creation as a program's frame does: its own class and style.
const WCHAR* FrameExClassName() { return u"PgrFrameExTestClass"; }
class CFrameExOwnClass : public CFrameWndEx {
 public:
  bool refuse = false;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override {
    if (refuse) return FALSE;
    // A copy of the frame class the creation was about to use, under its own name.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(nullptr, FrameExClassName(), &wc)) {
      if (cs.lpszClass == nullptr || !GetClassInfoExW(nullptr, cs.lpszClass, &wc)) return FALSE;
      wc.lpszClassName = FrameExClassName();
      if (!RegisterClassExW(&wc)) return FALSE;
    }
    cs.lpszClass = FrameExClassName();
    cs.style &= ~static_cast<LONG>(WS_MAXIMIZEBOX);
    return TRUE;
  }
};

TEST_F(UiAfxFrameEx, PreCreateWindowChoosesTheClassAndStyleOrRefusesTheFrame) {
  CFrameExOwnClass frame;
  ASSERT_TRUE(frame.LoadFrame(4711));
  EXPECT_EQ(frame.m_hWnd, FindWindowW(FrameExClassName(), nullptr));
  EXPECT_EQ(0u, frame.GetStyle() & WS_MAXIMIZEBOX);
  EXPECT_NE(0u, frame.GetStyle() & WS_MINIMIZEBOX);
  EXPECT_NE(0u, frame.GetStyle() & FWS_ADDTOTITLE);
  EXPECT_FALSE(frame.IsWindowVisible());
  frame.DestroyWindow();
  CFrameExOwnClass refused;
  refused.refuse = true;
  EXPECT_FALSE(refused.LoadFrame(4711));
  EXPECT_EQ(nullptr, refused.m_hWnd);
}

class CFrameExApp : public CWinAppEx {
 public:
  CFrameExApp() : CWinAppEx(u"FrameEx") { SetRegistryKey(u"PgrFrameExTest"); }
};

TEST_F(UiAfxFrameEx, ClosingStoresThePlacementAndTheNextFrameStartsThere) {
  CFrameExApp app;
  CRect stored;
  int flags = 0;
  int show = 0;
  EXPECT_FALSE(app.LoadWindowPlacement(stored, flags, show));
  {
    auto* frame = new CFrameWndEx;
    frame->m_bAutoDelete = TRUE;
    ASSERT_TRUE(frame->LoadFrame(4711));
    frame->MoveWindow(120, 80, 640, 420);
    frame->SendMessage(WM_CLOSE);  // deletes itself with its window
  }
  ASSERT_TRUE(app.LoadWindowPlacement(stored, flags, show));
  EXPECT_EQ(CRect(120, 80, 760, 500), stored);
  EXPECT_EQ(SW_SHOWNORMAL, show);

  CFrameWndEx next;
  ASSERT_TRUE(next.LoadFrame(4711));
  CRect r;
  next.GetWindowRect(&r);
  EXPECT_FRAMEEX_RECT_EQ(stored, r);
  EXPECT_FALSE(next.IsWindowVisible());
  next.DestroyWindow();

  // A maximised window starts maximised, unless the program chose another way to start.
  struct Case {
    int chosen;
    int expected;
  };
  const Case cases[] = {
      {SW_SHOWNORMAL, SW_SHOWMAXIMIZED}, {SW_HIDE, SW_HIDE}, {SW_MINIMIZE, SW_MINIMIZE}};
  ASSERT_TRUE(app.StoreWindowPlacement(stored, 0, SW_SHOWMAXIMIZED));
  for (const Case& c : cases) {
    app.m_nCmdShow = c.chosen;
    CFrameWndEx frame;
    ASSERT_TRUE(frame.LoadFrame(4711));
    EXPECT_EQ(c.expected, app.m_nCmdShow) << c.chosen;
    frame.DestroyWindow();
  }
}

}  // namespace
