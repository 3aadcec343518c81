// The application loop: messages offered to the CWnd chain of their window (innermost
// first) before dispatch, every typed key offered to the application first, and the exit
// code of WM_QUIT.

#include "platform/ui/afx_app.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "dlg_controls_fixture.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/message_recorder.h"
#include "platform/ui/ui_qt.h"

namespace {

class KeyWnd : public CWnd {
 public:
  UINT eatKey = 0;
  std::vector<UINT> eaten;
  std::vector<UINT> delivered;

  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == eatKey) {
      eaten.push_back(static_cast<UINT>(msg->wParam));
      return TRUE;
    }
    return FALSE;
  }

 protected:
  void OnKeyDown(UINT key, UINT, UINT) { delivered.push_back(key); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(KeyWnd, CWnd)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

class LoopApp : public CWinApp {
 public:
  LoopApp() : CWinApp(u"Loop") {}
};

TEST(UiAfxApp, RunOffersMessagesToTheWindowChainAndEndsWithTheQuitCode) {
  LoopApp app;
  ASSERT_EQ(AfxGetApp(), &app);
  KeyWnd frame;
  ASSERT_TRUE(
      frame.CreateEx(0, nullptr, u"frame", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, nullptr));
  KeyWnd child;
  ASSERT_TRUE(child.Create(nullptr, u"child", WS_VISIBLE, CRect(5, 5, 50, 50), &frame, 7));
  child.eatKey = VK_F5;
  frame.eatKey = VK_F6;

  PostMessageW(child.m_hWnd, WM_KEYDOWN, VK_F5, 0);  // the child itself takes it
  PostMessageW(child.m_hWnd, WM_KEYDOWN, VK_F6, 0);  // its parent takes it
  PostMessageW(child.m_hWnd, WM_KEYDOWN, VK_F7, 0);  // nobody does: dispatched
  PostQuitMessage(3);
  EXPECT_EQ(app.Run(), 3);

  EXPECT_EQ(child.eaten, std::vector<UINT>{VK_F5});
  EXPECT_EQ(frame.eaten, std::vector<UINT>{VK_F6});
  EXPECT_EQ(child.delivered, std::vector<UINT>{VK_F7});
  EXPECT_TRUE(frame.delivered.empty());
  frame.DestroyWindow();
}

TEST(UiAfxApp, ResourceHandleDefaultsToTheInstanceUntilSet) {
  LoopApp app;
  EXPECT_EQ(AfxGetInstanceHandle(), app.m_hInstance);
  const HINSTANCE previous = AfxGetResourceHandle();
  const auto other = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xA5F2));
  AfxSetResourceHandle(other);
  EXPECT_EQ(AfxGetResourceHandle(), other);
  AfxSetResourceHandle(previous);
}

// ---- typed keys through the application loop --------------------------------------------

using pgr::ui::WidgetOf;
using pgr::ui::dlgtest::TextOf;
using pgr::ui::dlgtest::controls::ControlsDialog;
using pgr::ui::dlgtest::controls::kTyped;

class UiAfxAppKeys : public ControlsDialog {};

// The application's loop: every typed key, with Windows' virtual-key code, passes the
// application's PreTranslateMessage; what it leaves goes on to the window, and a plain
// modeless dialog's keys still reach its dialog manager.
class CKeyApp : public CWinApp {
 public:
  std::vector<std::pair<UINT, WPARAM>> seen;  // WM_KEYDOWN / WM_CHAR looked at
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) seen.emplace_back(msg->message, msg->wParam);
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_F5) return TRUE;
    return CWinApp::PreTranslateMessage(msg);
  }
};

std::function<void()> g_insideLoop;
WNDPROC g_dialogProc = nullptr;
LRESULT RunInsideLoop(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP && g_insideLoop) {
    g_insideLoop();
    return 0;
  }
  return CallWindowProcW(g_dialogProc, hwnd, message, wParam, lParam);
}

TEST_F(UiAfxAppKeys, TheApplicationLoopPreTranslatesEveryTypedKey) {
  CKeyApp app;
  struct Case {
    Qt::Key key;
    UINT vk;
  };
  const Case cases[] = {
      {Qt::Key_F1, VK_F1},         {Qt::Key_F12, VK_F12},       {Qt::Key_Delete, VK_DELETE},
      {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Home, VK_HOME},     {Qt::Key_End, VK_END},
      {Qt::Key_PageUp, VK_PRIOR},  {Qt::Key_PageDown, VK_NEXT}, {Qt::Key_F5, VK_F5},
  };
  HWND edit = Item(kTyped);
  pgr::ui::testing::MessageRecorder reached(edit, {WM_KEYDOWN, WM_CHAR});
  g_dialogProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RunInsideLoop)));
  g_insideLoop = [&] {
    SetFocus(edit);
    for (const Case& c : cases) QTest::keyClick(WidgetOf(edit), c.key);
    QTest::keyClick(WidgetOf(edit), Qt::Key_X);
    QTest::keyClick(WidgetOf(edit), Qt::Key_Escape);
    PostQuitMessage(7);
  };
  ASSERT_TRUE(PostMessageW(dialog_, WM_APP, 0, 0));
  EXPECT_EQ(app.Run(), 7);
  g_insideLoop = nullptr;

  std::vector<std::pair<UINT, WPARAM>> expected;
  for (const Case& c : cases) expected.emplace_back(WM_KEYDOWN, c.vk);
  expected.emplace_back(WM_KEYDOWN, 'X');
  expected.emplace_back(WM_CHAR, u'x');
  expected.emplace_back(WM_KEYDOWN, VK_ESCAPE);
  // Escape's WM_CHAR never comes: the dialog manager used the key down.
  EXPECT_EQ(app.seen, expected);
  // The table's keys but F5, and X; not Escape, which the dialog manager used.
  EXPECT_EQ(reached.Count(WM_KEYDOWN), static_cast<int>(std::size(cases)))
      << "every key down but the consumed F5 reached the edit";
  for (const auto& m : reached.Messages()) EXPECT_NE(m.wParam, VK_F5);
  EXPECT_EQ(TextOf(edit), u"x");
  EXPECT_EQ(log_.commands, (std::vector<int>{IDCANCEL}));
}

}  // namespace
