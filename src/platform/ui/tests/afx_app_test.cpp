// The application loop: messages offered to the CWnd chain of their window (innermost
// first) before dispatch, and the exit code of WM_QUIT.

#include "platform/ui/afx_app.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ui/afx_wnd.h"
#include "platform/ui/message.h"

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

}  // namespace
