// A window object over an embedded control: made by class id from the control's own
// library, its window our child with our id, keys through the control and then the
// site, and the control closed and its library free once the window goes.

#include "platform/ui/afx_ctrlhost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_server/test_control_server.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/focus.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "support/test_env.h"
#include "support/ui_screens.h"
#include "ui_test_window.h"

namespace {

constexpr UINT kCtrlHostId = 10101;
constexpr WPARAM kCtrlHostTab = 0x09;

// Keeps the keys the control gives back; the container uses Tab only.
class CCtrlHostRecorder : public CControlHostWnd {
 public:
  std::vector<WPARAM> keys;
  BOOL OnControlKey(const MSG& msg, DWORD) override {
    keys.push_back(msg.wParam);
    return msg.wParam == kCtrlHostTab;
  }
};

HRESULT CtrlHostServer(const char* entry) {
  HMODULE library = LoadLibraryA(PGR_UI_TEST_CONTROL);
  if (library == nullptr) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, entry));
  const HRESULT hr = call ? call() : E_FAIL;
  FreeLibrary(library);
  return hr;
}

class UiAfxCtrlHost : public pgr::ui::test::NoWindowsTest {
 protected:
  void SetUp() override {
    NoWindowsTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(CtrlHostServer("DllRegisterServer"), S_OK);
    ASSERT_TRUE(frame_.Create(nullptr, u"Host", WS_OVERLAPPEDWINDOW, CRect(20, 20, 420, 320),
                              nullptr, 0));
    frame_.ShowWindow(SW_SHOW);
  }
  void TearDown() override {
    if (frame_.m_hWnd != nullptr) frame_.DestroyWindow();
    NoWindowsTest::TearDown();
    CoFreeUnusedLibraries();
    CtrlHostServer("DllUnregisterServer");
    if (pgr::com::ComInitializeCount() > 0) CoUninitialize();
  }
  static bool Loaded() {
    return pgr::com::ServerLoaded(pgr::sys::Utf8ToUtf16String(PGR_UI_TEST_CONTROL));
  }
  static CRect InParent(HWND child) {
    CRect r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  CFrameWnd frame_;
};

TEST_F(UiAfxCtrlHost, TheControlsWindowIsOurChildWithOurIdAndStyle) {
  struct Case {
    DWORD style;
    bool visible;
  };
  for (const Case c : {Case{WS_CHILD, false}, Case{WS_CHILD | WS_VISIBLE, true}}) {
    SCOPED_TRACE(c.visible);
    CCtrlHostRecorder host;
    ASSERT_TRUE(host.CreateControl(CLSID_TestServedControl, u"Engine", c.style,
                                   CRect(0, 0, 150, 50), &frame_, kCtrlHostId));
    EXPECT_EQ(S_OK, host.GetLastCreateResult());
    ASSERT_NE(nullptr, host.m_hWnd);
    // One kind of handle: the control library's window, of its class, is ours.
    EXPECT_EQ(frame_.m_hWnd, ::GetParent(host.m_hWnd));
    EXPECT_EQ(&host, CWnd::FromHandlePermanent(host.m_hWnd));
    WCHAR className[64] = {};
    GetClassNameW(host.m_hWnd, className, 64);
    EXPECT_EQ(std::u16string(kTestServedControlClass), std::u16string(className));
    EXPECT_EQ(static_cast<int>(kCtrlHostId), host.GetDlgCtrlID());
    EXPECT_EQ(&host, frame_.GetDlgItem(static_cast<int>(kCtrlHostId)));
    EXPECT_EQ(CString(u"Engine"), host.GetWindowTextString());
    EXPECT_EQ(c.visible, (host.GetStyle() & WS_VISIBLE) != 0);
    EXPECT_EQ(CRect(0, 0, 150, 50), InParent(host.m_hWnd));

    // The control was sited: its client site is the site in our frame.
    IUnknown* control = host.GetControlUnknown();
    ASSERT_NE(nullptr, control);
    IOleObject* ole = nullptr;
    ASSERT_EQ(S_OK, control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)));
    IOleClientSite* site = nullptr;
    ASSERT_EQ(S_OK, ole->GetClientSite(&site));
    ASSERT_NE(nullptr, site);
    EXPECT_TRUE(pgr::ui::IsDesktopContainerSite(site));
    site->Release();
    ole->Release();
    ASSERT_NE(nullptr, host.GetControlSite());
    EXPECT_EQ(frame_.m_hWnd, host.GetControlSite()->Container());
    EXPECT_TRUE(host.GetControlSite()->InPlaceActive());
    if (c.visible) {
      EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(frame_.m_hWnd), "UiAfxCtrlHost-control")
                       .empty());
    }
    // A second control on the same object is refused.
    EXPECT_FALSE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD, CRect(), &frame_, 1));
  }
  // The objects went with their windows: the library is free again.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

TEST_F(UiAfxCtrlHost, KeysGoThroughTheControlThenTheSiteThenOnward) {
  CCtrlHostRecorder host;
  ASSERT_TRUE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD | WS_VISIBLE,
                                 CRect(10, 10, 210, 110), &frame_, kCtrlHostId));
  MSG tab{host.m_hWnd, WM_KEYDOWN, kCtrlHostTab, 0, 0, {}};
  MSG letter{host.m_hWnd, WM_KEYDOWN, 'A', 0, 0, {}};
  MSG mouse{host.m_hWnd, WM_LBUTTONDOWN, 0, 0, 0, {}};
  // Not UI-active (no focus): no control takes keys, so they all go on.
  EXPECT_FALSE(host.PreTranslateMessage(&tab));
  EXPECT_TRUE(host.keys.empty());

  // The focus UI-activates it: the control leaves both keys, the site uses Tab.
  SetFocus(host.m_hWnd);
  ASSERT_TRUE(host.GetControlSite()->UIActive());
  EXPECT_TRUE(host.PreTranslateMessage(&tab));
  EXPECT_FALSE(host.PreTranslateMessage(&letter));
  EXPECT_FALSE(host.PreTranslateMessage(&mouse));  // only keys are offered
  EXPECT_EQ((std::vector<WPARAM>{kCtrlHostTab, 'A'}), host.keys);
}

TEST_F(UiAfxCtrlHost, DestroyingTheWindowOrItsParentClosesTheControl) {
  {
    CCtrlHostRecorder host;
    ASSERT_TRUE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD | WS_VISIBLE,
                                   CRect(0, 0, 150, 50), &frame_, kCtrlHostId));
    EXPECT_TRUE(Loaded());
    const HWND window = host.m_hWnd;
    ASSERT_TRUE(host.DestroyWindow());
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, host.m_hWnd);
    EXPECT_EQ(nullptr, host.GetControlUnknown());
    EXPECT_EQ(nullptr, host.GetControlSite());
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded());
  }
  CCtrlHostRecorder host;
  ASSERT_TRUE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD | WS_VISIBLE,
                                 CRect(0, 0, 150, 50), &frame_, kCtrlHostId));
  frame_.DestroyWindow();
  EXPECT_EQ(nullptr, host.m_hWnd);
  EXPECT_EQ(nullptr, host.GetControlUnknown());
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

TEST_F(UiAfxCtrlHost, AControlThatCannotBeMadeLeavesNothingBehind) {
  constexpr CLSID unknown{0x2C0F7A51, 0x66E1, 0x4B8D, {0x90, 0x3A, 0x51, 0x0B, 0x7C, 0x22, 0x19, 0x7F}};
  CCtrlHostRecorder host;
  EXPECT_FALSE(host.CreateControl(unknown, nullptr, WS_CHILD, CRect(0, 0, 10, 10), &frame_, 1));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, host.GetLastCreateResult());
  EXPECT_EQ(nullptr, host.m_hWnd);
  EXPECT_EQ(nullptr, host.GetControlSite());
  CWnd noWindow;
  EXPECT_FALSE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD, CRect(), &noWindow, 1));
  EXPECT_FALSE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD, CRect(), nullptr, 1));
  EXPECT_EQ(nullptr, ::GetWindow(frame_.m_hWnd, GW_CHILD));
  // Unregistered, the class is unknown again.
  ASSERT_EQ(S_OK, CtrlHostServer("DllUnregisterServer"));
  EXPECT_FALSE(host.CreateControl(CLSID_TestServedControl, nullptr, WS_CHILD, CRect(0, 0, 10, 10),
                                  &frame_, 1));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, host.GetLastCreateResult());
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

}  // namespace
