#pragma once
// What the tests of the remote-control window share: the window made as the connect road
// makes it (configured, created with its class and view, the stand-in control under it and
// attached), on a frozen clock and the pinned monitor layout.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/sys/sys_testing.h"
#include "platform/ui/afx_appex.h"
#include "platform/ui/message.h"
#include "platform/ui/monitor.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "lib/kx/kx_desktop.h"
#include "products/control/com/sabrel_face.h"
#include "products/winnt/guest/framework/window_desktop.h"
#include "products/winnt/guest/shell/frm_remote_control.h"
#include "products/winnt/guest/shell/rc_toolbox.h"
#include "products/winnt/guest/shell/sabrel_helper.h"
#include "products/winnt/guest/shell/tests/fake_sabrel/fake_sabrel.h"
#include "products/winnt/guest/shell/tests/program_frame_fixture.h"
#include "products/winnt/guest/shell/view_remote_control.h"
#include "support/ui_screens.h"

namespace guest_test {

class RcFrameTest : public ProgramFrameTest {
 protected:
  // The base part runs first because ForgetPlacement needs the application object it creates. The
  // old desktop is kept so that TearDown can put it back.
  void SetUp() override {
    ProgramFrameTest::SetUp();
    pgr::sys::SetTickForTest(50000);
    pgr::ui::SetMonitorLayout({});
    previousDesktop_ = InstallGuestWindowDesktop();
    CFrmRemoteControl::SetEndSessionHookForTesting(nullptr);
    ForgetPlacement();
  }

  // Runs in the reverse order: the window and control go while the application and COM are still
  // up, since the base part ends both.
  void TearDown() override {
    CloseFrame();
    CFrmRemoteControl::SetEndSessionHookForTesting(nullptr);
    ForgetPlacement();
    pgr::ui::SetMonitorLayout({});
    KxSetDesktop(previousDesktop_);
    ProgramFrameTest::TearDown();
  }

  // A stored placement of one byte counts as none.
  static void ForgetPlacement() {
    const BYTE none = 0;
    // With no application of this class there is nothing to write to, and the call does nothing.
    if (auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp())) {
      app->WriteSectionBinary(u"WindowPlacement", u"RCWindowRect", &none, 1);
    }
  }

  // The window as the connect road makes it; `rect` is where it is created.
  CFrmRemoteControl* MakeFrame(PhonebookEntry* entry = nullptr, CRect rect = CRect(100, 80, 900, 680),
                               bool toolbar = true, bool statusBar = true) {
    auto* frame = new CFrmRemoteControl;
    frame->Configure(toolbar, statusBar, entry, u"Host 1", FALSE, TRUE);
    CCreateContext context{};
    context.m_pNewViewClass = RUNTIME_CLASS(CViewRemoteControl);
    CString suffix;
    suffix.LoadString(20077);
    if (!frame->CreateEx(WS_EX_WINDOWEDGE, kRemoteControlWindowClass, CString(u"Host 1") + suffix,
                         WS_OVERLAPPEDWINDOW, rect, nullptr, 0, &context)) {
      ADD_FAILURE() << "the window was not made";
      return nullptr;
    }
    rc_ = frame;
    // The handle is kept apart from the frame so that CloseFrame can ask whether the window still
    // exists without reading through rc_.
    window_ = frame->m_hWnd;
    control_ = new CISabrel();
    EXPECT_TRUE(control_->Create(u"LumawebCtrl", nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 150, 50},
                                 frame, 10101, nullptr));
    void* out = nullptr;
    EXPECT_EQ(control_->Control()->QueryInterface(IID_IFakeSabrelControl, &out), S_OK);
    // QueryInterface added a reference, which fake_ owns until CloseFrame releases it.
    fake_ = static_cast<IFakeSabrelControl*>(out);
    // Opened, as the connect road leaves it, so that every member reaches the stand-in.
    LONG opened = -1;
    EXPECT_EQ(control_->Control()->Open(&opened), S_OK);
    EXPECT_EQ(opened, 0);
    frame->AttachControl(control_);
    frame->SetWindowState(CFrmRemoteControl::kStateNormal);
    pgr::ui::PumpMessages();
    return frame;
  }

  // The remote-control session runs and its first screen arrives.
  void ShowFirstScreen(LONG width, LONG height) {
    // The flags are set before the size is reported, so the size arrives in a session that is
    // already running.
    rc_->SetSessionFlags(1, 1);
    rc_->OnHostScreenSize(width, height);
    pgr::ui::PumpMessages();
  }

  void CloseFrame() {
    if (rc_ != nullptr && ::IsWindow(window_)) rc_->DestroyWindow();
    rc_ = nullptr;
    window_ = nullptr;
    if (fake_ != nullptr) fake_->Release();
    fake_ = nullptr;
    if (control_ != nullptr) CISabrel::DestroyAndDelete(control_);
    control_ = nullptr;
    pgr::ui::PumpMessages();
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    fake_->Calls(&calls);
    return calls;
  }
  // Compares the whole record, value included, for example "put_ScrollPositionY=600"; a member
  // name alone does not match.
  bool Called(const std::string& call) {
    for (const std::string& c : Calls())
      if (c == call) return true;
    return false;
  }
  void SetLong(const char* member, LONG value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    fake_->SetValue(member, v);
  }
  void SetBool(const char* member, bool value) {
    VARIANT v{};
    v.vt = VT_BOOL;
    // Automation's true is -1, not 1, so the bool is translated and not just copied.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    fake_->SetValue(member, v);
  }

  CRect WindowRect(HWND hwnd) const {
    CRect r;
    ::GetWindowRect(hwnd, &r);
    return r;
  }
  static std::string Describe(const CRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  }
  CRect ControlRect() const { return WindowRect(control_->m_hWnd); }
  // Panes are addressed by index, so the command id is turned into one first.
  CString PaneText(UINT id) const {
    return rc_->GetStatusBar().GetPaneText(rc_->GetStatusBar().CommandToIndex(id));
  }
  CString PaneTip(UINT id) const {
    return rc_->GetStatusBar().GetTipText(rc_->GetStatusBar().CommandToIndex(id));
  }
  HICON PaneIcon(UINT id) const {
    return rc_->GetStatusBar().GetPaneIcon(rc_->GetStatusBar().CommandToIndex(id));
  }
  // One tick of the duration timer on the frozen clock.
  void Tick(DWORD milliseconds = CFrmRemoteControl::kDurationPeriod) {
    // The clock moves before the pump, so that timers now due fire inside this call.
    pgr::sys::AdvanceTickForTest(milliseconds);
    pgr::ui::PumpMessages();
  }
  std::filesystem::path Save(HWND hwnd, const std::string& name) {
    return pgr::test::SaveScreen(pgr::ui::WidgetOf(hwnd), name);
  }

  KxDesktop* previousDesktop_ = nullptr;
  CFrmRemoteControl* rc_ = nullptr;
  HWND window_ = nullptr;
  CISabrel* control_ = nullptr;
  IFakeSabrelControl* fake_ = nullptr;
};

}  // namespace guest_test
