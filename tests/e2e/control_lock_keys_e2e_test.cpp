// The control's keyboard handling against the test Host's keyboard model, with the control
// seated in a container window: a Caps Lock the Host reports on while the desktop's is off
// is held back once and then goes; the Windows key, right Ctrl and right Alt held at the
// Host go up with their extended and system-key bits when the focus leaves the control,
// and only once; the status-window and full-screen shortcuts raise their events and their
// keys never reach the Host; the Ctrl+Alt+Del, Ctrl+Esc and Alt+Tab shortcuts release the
// operator's Ctrl and Alt at the Host, send their combination, and the operator's own
// releases of those keys do not reach the Host a second time.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "control_window_container.h"
#include "host_process.h"
#include "platform/ui/focus.h"
#include "platform/ui/lock_indicators.h"
#include "platform/ui/message.h"
#include "platform/ui/native_keys.h"
#include "products/control/com/com_events.h"

namespace {

using namespace pgr::testcontainer;
using namespace std::chrono_literals;
namespace Ev = QRavix::UI::EventId;

class ControlLockKeysE2e : public ControlWindowContainer {
 protected:
  ControlLockKeysE2e() : ControlWindowContainer(kScreenWidth, kScreenHeight) {}
  void SetUp() override {
    // The desktop's lights: all off, whatever display the tests run on.
    pgr::ui::SetLockIndicatorProvider([] { return pgr::ui::LockIndicatorState{true, 0}; });
    ControlWindowContainer::SetUp();
  }
  void TearDown() override {
    ControlWindowContainer::TearDown();
    pgr::ui::SetLockIndicatorProvider({});
  }

  // A key message as the window layer delivers it on this display: the scan-code byte is
  // the X key code where the display gives those, else the PC scan code.
  void Key(UINT message, UINT vk, UINT evdev, UINT scan, bool extended) {
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    const bool alt = message == WM_SYSKEYDOWN || message == WM_SYSKEYUP;
    const UINT byte = pgr::ui::NativeScanCodesAreKeycodes() ? evdev + 8 : scan;
    DWORD lParam = 1u | (byte << 16);
    if (extended) lParam |= 0x01000000u;
    if (alt) lParam |= 0x20000000u;
    if (up) lParam |= 0xC0000000u;
    SendMessageW(control_, message, vk, static_cast<LPARAM>(lParam));
  }
  void Tap(UINT vk, UINT evdev, UINT scan) {
    Key(WM_KEYDOWN, vk, evdev, scan, false);
    Key(WM_KEYUP, vk, evdev, scan, false);
  }
  // A Host whose remote control has started: `steps` follow its greeting and come with
  // the Guest once the Host's status after them reached the container. The control has
  // the focus then.
  void StartRemoteControl(const std::string& name, const std::string& steps, const std::string& keys) {
    std::string first;
    ASSERT_TRUE(host_.Start("role host\nlisten tcp 127.0.0.1:0\nname 1 " + name + "\nset timeout ms=60000\n"
                            "expect dispatch code=1 type=6\nsend dispatch answer=1 version=6\n"
                            "expect guestinit type=6\nexpect crypt keyed=1\n"
                            "send initinfo features=0x840040A0 ex=0x80001000 ex2=0x80000000\n"
                            "expect rccontrol skip\n" + steps +
                                // After the steps on the same road: the Guest has them once
                                // this reaches its container.
                                "send hoststatus elevation=1\n"
                                "expect rcinput ms=5000 held=0 " + keys + "\n"
                                "expect hangup\n",
                            &first))
        << first;
    ASSERT_NO_FATAL_FAILURE(AimAtHost());
    ASSERT_EQ(CallLong(u"Open", {}), 0);
    ASSERT_EQ(CallLong(u"BeginSession", {LongArg(1)}), 0);
    ASSERT_TRUE(Pump([&] { return Seen(Ev::OnSessionStarted) && Seen(Ev::OnHostUACBitsChanged); }))
        << Events() << host_.Transcript();
    SetFocus(window_);
    SetFocus(control_);
    ASSERT_EQ(GetFocus(), control_);
  }
  // The Host has had the keys it expects; the session ends.
  void EndRemoteControl() {
    EXPECT_TRUE(Pump([&] { return host_.WaitFor("expect rcinput", 5); }, 60s)) << host_.Transcript();
    EXPECT_TRUE(host_.Has("expect rcinput: matched")) << host_.Transcript();
    EXPECT_EQ(CallLong(u"EndSession", {LongArg(1)}), 0);
    EXPECT_TRUE(Pump([&] { return Seen(Ev::OnEndSessionPost); })) << Events();
    EXPECT_EQ(CallLong(u"Close", {}), 0);
    EXPECT_EQ(host_.Finish(20000), 0) << host_.Transcript();
  }
  std::string Events() {
    std::string out;
    for (const RecordedEvent& e : container_.Sink()->Events()) out += "  " + Describe(e) + "\n";
    return out;
  }
};

TEST_F(ControlLockKeysE2e, LockKeysAgreeModifiersGoUpOnceAndShortcutsStayLocal) {
  // Keys the Host must get, in order: the second Caps Lock press only; the left Windows
  // key, right Ctrl and right Alt down, their releases (extended) when the focus went; then Ctrl and Alt around the
  // status shortcut, whose End never comes, and Ctrl and Shift around the full-screen one.
  // The focus comes to the control while remote control runs.
  ASSERT_NO_FATAL_FAILURE(StartRemoteControl(
      "TESTHOSTK", "send lockflags value=0x40\n",
      "locks=0x00 keys=3ABA" "E05BE01DE038" "E0DBE09DE0B8" "1D38B89D" "1D2AAA9D"));
  // The container shows its own status window, so the control's does not take the focus.
  container_.Sink()->AnswerHandled(Ev::OnStatusWindow, true);
  // Caps Lock: the first press only lights the local key, the second goes to the Host.
  Tap(VK_CAPITAL, 58, 0x3A);
  Tap(VK_CAPITAL, 58, 0x3A);
  // The left Windows key, right Ctrl and right Alt held, then the focus goes.
  Key(WM_KEYDOWN, VK_LWIN, 125, 0x5B, true);
  Key(WM_KEYDOWN, VK_CONTROL, 97, 0x1D, true);
  Key(WM_SYSKEYDOWN, VK_MENU, 100, 0x38, true);
  SetFocus(window_);
  // Ctrl+Alt+End: the status window is asked for, the End stays here.
  SetFocus(control_);
  Key(WM_KEYDOWN, VK_CONTROL, 29, 0x1D, false);
  Key(WM_SYSKEYDOWN, VK_MENU, 56, 0x38, false);
  Key(WM_SYSKEYDOWN, VK_END, 107, 0x4F, true);
  Key(WM_SYSKEYUP, VK_END, 107, 0x4F, true);
  Key(WM_KEYUP, VK_MENU, 56, 0x38, false);
  Key(WM_KEYUP, VK_CONTROL, 29, 0x1D, false);
  EXPECT_TRUE(Pump([&] { return Seen(Ev::OnStatusWindow); })) << Events();
  // Ctrl+Shift+Z: the container is told to toggle full screen, the Z stays here too.
  Key(WM_KEYDOWN, VK_CONTROL, 29, 0x1D, false);
  Key(WM_KEYDOWN, VK_SHIFT, 42, 0x2A, false);
  Key(WM_KEYDOWN, 'Z', 44, 0x2C, false);
  Key(WM_KEYUP, 'Z', 44, 0x2C, false);
  Key(WM_KEYUP, VK_SHIFT, 42, 0x2A, false);
  Key(WM_KEYUP, VK_CONTROL, 29, 0x1D, false);
  EXPECT_TRUE(Pump([&] { return Seen(Ev::OnFullScreenMode); })) << Events();

  EndRemoteControl();
}

TEST_F(ControlLockKeysE2e, EachShortcutReleasesWhatTheHostHoldsAndSendsItsCombination) {
  // For each of Ctrl+Alt+D, Ctrl+Alt+E and Ctrl+Alt+T: the operator's Ctrl and Alt reach
  // the Host, go up there before the combination, and the shortcut's own key never comes.
  // Alt+Tab keeps Alt down at the Host until the operator lets Alt go.
  ASSERT_NO_FATAL_FAILURE(StartRemoteControl(
      "TESTHOSTS", "",
      "keys=1D389DB8" "2AAA1D3853D3B89D" "1D389DB8" "1D01819D" "1D389DB8" "9D380F8F" "B8"));
  const struct {
    UINT vk;
    UINT evdev;
    UINT scan;
  } keys[] = {{'D', 32, 0x20}, {'E', 18, 0x12}, {'T', 20, 0x14}};
  for (const auto& k : keys) {
    Key(WM_KEYDOWN, VK_CONTROL, 29, 0x1D, false);
    Key(WM_SYSKEYDOWN, VK_MENU, 56, 0x38, false);
    Key(WM_SYSKEYDOWN, k.vk, k.evdev, k.scan, false);
    Key(WM_SYSKEYUP, k.vk, k.evdev, k.scan, false);
    Key(WM_KEYUP, VK_MENU, 56, 0x38, false);
    Key(WM_KEYUP, VK_CONTROL, 29, 0x1D, false);
  }
  EndRemoteControl();
}

}  // namespace
