// The keyboard handling of the control window's key path: lock keys held back while the two
// sides disagree, held modifiers released with the right bits, and the shortcut actions in
// the session states that allow them. A recording port stands for the control; its key
// path tells the handling about every key it sent, as the control's does.

#include "products/control/ui/keyboard_lock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QRavix::UI {
namespace {

constexpr UINT kKlDown = 0x100, kKlUp = 0x101, kKlSysDown = 0x104, kKlSysUp = 0x105, kKlChar = 0x102;
constexpr DWORD kKlUpBits = 0xC0000000u;
constexpr DWORD kKlExt = 0x01000000u;
constexpr DWORD kKlAlt = 0x20000000u;
constexpr UINT kKlCaps = 0x14, kKlNum = 0x90, kKlScroll = 0x91;

// The lParam of a key of the local keyboard.
DWORD KeyLockParam(UINT scan, bool up, DWORD more = 0) { return 1u | (scan << 16) | (up ? kKlUpBits : 0u) | more; }

class KeyLockPort final : public KeyboardControlPort {
 public:
  DWORD LocalLockBits() override { return local; }
  void InjectKey(UINT virtualKey, DWORD parameter) override {
    char line[64];
    std::snprintf(line, sizeof line, "key %02X %08X", virtualKey, parameter);
    calls.push_back(line);
    // The key path sends it and reports it back, as a system key-up under Alt.
    if (keyboard != nullptr)
      keyboard->TrackKey((parameter & kKlAlt) != 0 ? kKlSysUp : kKlUp, virtualKey, parameter);
  }
  void SendCtrlAltDel() override { calls.push_back("CtrlAltDel"); }
  void SendCtrlEsc() override { calls.push_back("CtrlEsc"); }
  void SendAltTab(bool sendAltUp) override { calls.push_back(sendAltUp ? "AltTab up" : "AltTab held"); }
  void SendAltUp() override { calls.push_back("AltUp"); }
  void PostStatusWindow() override { calls.push_back("StatusWindow"); }
  void FireFullScreenMode() override { calls.push_back("FullScreen"); }

  DWORD local = 0;
  ControlKeyboard* keyboard = nullptr;
  std::vector<std::string> calls;
};

class KeyboardLock : public ::testing::Test {
 protected:
  KeyboardLock() { port_.keyboard = &keyboard_; }
  // A key from the keyboard through the key path: true when it reached the Host.
  bool Type(UINT message, UINT vk, DWORD lParam) {
    if (keyboard_.OnKey(message, vk, lParam, true)) return false;
    keyboard_.TrackKey(message, vk, lParam);
    return true;
  }
  // Press and release: which of the two reached the Host.
  std::string Tap(UINT vk, UINT scan) {
    std::string went;
    went += Type(kKlDown, vk, KeyLockParam(scan, false)) ? "down" : "-";
    went += Type(kKlUp, vk, KeyLockParam(scan, true)) ? " up" : " -";
    return went;
  }
  void Running() { keyboard_.OnSessionChanged(4, 6); }

  KeyLockPort port_;
  ShortcutTable shortcuts_;
  ControlKeyboard keyboard_{&port_, &shortcuts_};
  KeyboardLockSync& locks_ = keyboard_.Locks();
};

TEST_F(KeyboardLock, ALockKeyIsHeldBackOnceWhileTheSidesDisagree) {
  struct Step {
    UINT vk;
    UINT scan;
    const char* went;
  };
  struct Case {
    const char* name;
    DWORD local;      // the desktop's lights (kLocksNone: cannot tell)
    DWORD hostFlags;  // what the Host reports
    bool focusFirst;  // the focus came before the Host's report
    std::vector<Step> taps;
  };
  const std::vector<Case> cases = {
      {"Caps on at the Host, off here", 0, kLockBitCaps, true,
       {{kKlCaps, 0x3A, "- -"}, {kKlCaps, 0x3A, "down up"}, {kKlCaps, 0x3A, "down up"}}},
      {"the report before the focus", 0, kLockBitCaps, false, {{kKlCaps, 0x3A, "- -"}, {kKlCaps, 0x3A, "down up"}}},
      {"agreeing locks always pass", kLockBitNum | kLockBitCaps, kLockBitNum | kLockBitCaps, true,
       {{kKlCaps, 0x3A, "down up"}, {kKlNum, 0x45, "down up"}, {kKlScroll, 0x46, "down up"}}},
      {"only the differing lock waits", kLockBitNum, kLockBitScroll, true,
       {{kKlCaps, 0x3A, "down up"}, {kKlNum, 0x45, "- -"}, {kKlScroll, 0x46, "- -"}, {kKlScroll, 0x46, "down up"}}},
      {"other keys are never held back", 0, kLockBitCaps | kLockBitNum | kLockBitScroll, true,
       {{'A', 0x1E, "down up"}, {0x10, 0x2A, "down up"}, {kKlCaps, 0x3A, "- -"}}},
      // Unknown lights: nothing to agree on, so no key press is ever lost.
      {"the desktop cannot tell", kLocksNone, kLockBitCaps, true, {{kKlCaps, 0x3A, "down up"}}},
      {"the Host's other bits are not locks", 0, 0x0F, true, {{kKlCaps, 0x3A, "down up"}, {kKlNum, 0x45, "down up"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyLockPort port;
    ControlKeyboard keyboard(&port, &shortcuts_);
    port.keyboard = &keyboard;
    port.local = c.local;
    keyboard.OnSessionChanged(4, 6);
    if (c.focusFirst) keyboard.OnFocusChange(true);
    keyboard.OnHostKeyboardFlags(static_cast<LONG>(c.hostFlags));
    if (!c.focusFirst) keyboard.OnFocusChange(true);
    for (const Step& s : c.taps) {
      std::string went;
      went += keyboard.OnKey(kKlDown, s.vk, KeyLockParam(s.scan, false), true) ? "-" : "down";
      went += keyboard.OnKey(kKlUp, s.vk, KeyLockParam(s.scan, true), true) ? " -" : " up";
      EXPECT_EQ(went, s.went) << "vk " << s.vk;
    }
    EXPECT_TRUE(port.calls.empty()) << "lock states are never sent";
  }
}

TEST_F(KeyboardLock, AHeldBackPressStaysPendingUntilItsRelease) {
  Running();
  keyboard_.OnFocusChange(true);
  keyboard_.OnHostKeyboardFlags(kLockBitNum);
  // Key repeat while held: every down is held back, the bit waits for the release.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Type(kKlDown, kKlNum, KeyLockParam(0x45, false, i > 0 ? 0x40000000u : 0u)));
    EXPECT_EQ(locks_.PendingLocks(), kLockBitNum);
  }
  EXPECT_TRUE(Type(kKlChar, kKlNum, KeyLockParam(0x45, false))) << "a character message is not held back";
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum);
  EXPECT_FALSE(Type(kKlUp, kKlNum, KeyLockParam(0x45, true)));
  EXPECT_EQ(locks_.PendingLocks(), 0u);
  EXPECT_EQ(Tap(kKlNum, 0x45), "down up");
  // A system-key form counts as well.
  keyboard_.OnHostKeyboardFlags(kLockBitScroll);
  EXPECT_FALSE(Type(kKlSysDown, kKlScroll, KeyLockParam(0x46, false, kKlAlt)));
  EXPECT_FALSE(Type(kKlSysUp, kKlScroll, KeyLockParam(0x46, true, kKlAlt)));
  EXPECT_EQ(locks_.PendingLocks(), 0u);
}

TEST_F(KeyboardLock, TheLocalStateIsRestoredWhenTheViewLetsTheKeyboardGo) {
  port_.local = kLockBitNum;
  Running();
  keyboard_.OnFocusChange(true);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLocksNone) << "the Host's state is not known yet";
  keyboard_.OnHostKeyboardFlags(kLockBitCaps);
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum | kLockBitCaps);
  // Focus goes and comes: the local state was saved when the synchronisation began.
  keyboard_.OnFocusChange(false);
  keyboard_.OnFocusChange(true);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLockBitNum);
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum | kLockBitCaps);
  // The operator toggles both locally (held back): the lights now show the Host's state.
  EXPECT_EQ(Tap(kKlNum, 0x45), "- -");
  EXPECT_EQ(Tap(kKlCaps, 0x3A), "- -");
  port_.local = kLockBitCaps;
  // Leaving the view aims the keys back at the state the operator had before.
  keyboard_.OnFocusChange(false);
  EXPECT_FALSE(locks_.Focused());
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum | kLockBitCaps);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLocksNone);
  // The Host's report while unfocused is kept, not acted on.
  keyboard_.OnHostKeyboardFlags(0);
  EXPECT_EQ(locks_.HostLocks(), 0u);
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum | kLockBitCaps);
}

TEST_F(KeyboardLock, SessionChangesForgetAndResynchronise) {
  port_.local = 0;
  Running();
  keyboard_.OnHostKeyboardFlags(kLockBitCaps);
  keyboard_.OnFocusChange(true);
  EXPECT_EQ(locks_.SavedLocalLocks(), 0u);
  EXPECT_EQ(Tap(kKlCaps, 0x3A), "- -");
  port_.local = kLockBitCaps;
  // Remote control stopped: back to the saved local state, and nothing held any more.
  Type(kKlDown, 0xA3, KeyLockParam(0x1D, false, kKlExt));
  keyboard_.OnSessionChanged(6, 7);
  EXPECT_FALSE(locks_.Active());
  EXPECT_EQ(locks_.HeldModifiers(), 0u);
  EXPECT_EQ(locks_.PendingLocks(), kLockBitCaps);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLocksNone);
  // Focus changes outside remote control change nothing.
  keyboard_.OnFocusChange(false);
  EXPECT_TRUE(locks_.Focused());
  EXPECT_TRUE(port_.calls.empty());
  // Back to running: the last known Host state counts again, without asking the focus.
  port_.local = kLockBitNum;
  keyboard_.OnSessionChanged(7, 6);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLockBitNum);
  EXPECT_EQ(locks_.PendingLocks(), kLockBitNum | kLockBitCaps);
  // Idle forgets the Host's state and the saved one.
  keyboard_.OnSessionChanged(6, 0);
  EXPECT_EQ(locks_.HostLocks(), kLocksNone);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLocksNone);
  keyboard_.OnSessionChanged(0, 6);
  keyboard_.OnFocusChange(true);
  EXPECT_EQ(locks_.SavedLocalLocks(), kLockBitNum) << "running and focused: the local state is saved";
}

TEST_F(KeyboardLock, TrackKeyKnowsEachModifiersSide) {
  struct Case {
    UINT vk;
    DWORD lParam;
    DWORD bit;
  };
  const Case cases[] = {
      {0x11, KeyLockParam(0x1D, false), kHeldLeftCtrl},        {0x11, KeyLockParam(0x1D, false, kKlExt), kHeldRightCtrl},
      {0xA2, KeyLockParam(0x1D, false), kHeldLeftCtrl},        {0xA3, KeyLockParam(0x1D, false), kHeldRightCtrl},
      {0x10, KeyLockParam(0x36, false), kHeldRightShift},      {0x10, KeyLockParam(0x2A, false), kHeldLeftShift},
      {0x10, KeyLockParam(0x36, false, kKlExt), kHeldRightShift}, {0x10, KeyLockParam(0x00, false), kHeldLeftShift},
      {0xA0, KeyLockParam(0x36, false), kHeldLeftShift},       {0xA1, KeyLockParam(0x2A, false), kHeldRightShift},
      {0x12, KeyLockParam(0x38, false), kHeldLeftAlt},         {0x12, KeyLockParam(0x38, false, kKlExt), kHeldRightAlt},
      {0xA4, KeyLockParam(0x38, false), kHeldLeftAlt},         {0xA5, KeyLockParam(0x38, false), kHeldRightAlt},
      {0x5B, KeyLockParam(0x5B, false, kKlExt), kHeldLeftWin},   {0x5C, KeyLockParam(0x5C, false, kKlExt), kHeldRightWin},
      {'A', KeyLockParam(0x1E, false), 0},                     {kKlCaps, KeyLockParam(0x3A, false), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vk " << std::hex << c.vk << " lParam " << c.lParam);
    for (const auto& [down, up] : {std::pair{kKlDown, kKlUp}, std::pair{kKlSysDown, kKlSysUp}}) {
      KeyboardLockSync locks(nullptr);
      locks.TrackKey(down, c.vk, c.lParam);
      EXPECT_EQ(locks.HeldModifiers(), c.bit);
      locks.TrackKey(kKlChar, c.vk, c.lParam);
      EXPECT_EQ(locks.HeldModifiers(), c.bit) << "a character changes nothing";
      locks.TrackKey(up, c.vk, c.lParam | kKlUpBits);
      EXPECT_EQ(locks.HeldModifiers(), 0u);
    }
  }
}

TEST_F(KeyboardLock, HeldModifiersGoUpWithTheirBitsWhenTheFocusGoes) {
  struct Case {
    const char* name;
    std::vector<std::pair<UINT, DWORD>> held;  // key downs sent to the Host (vk, lParam)
    std::vector<std::string> released;
  };
  const std::vector<Case> cases = {
      {"right Ctrl", {{0x11, KeyLockParam(0x1D, false, kKlExt)}}, {"key 11 C11D0001"}},
      {"right Ctrl and right Alt: both system keys",
       {{0x11, KeyLockParam(0x1D, false, kKlExt)}, {0x12, KeyLockParam(0x38, false, kKlExt | kKlAlt)}},
       {"key 11 E11D0001", "key 12 E1380001"}},
      {"every modifier, in the release order",
       {{0xA5, 0}, {0xA4, 0}, {0xA1, 0}, {0xA0, 0}, {0xA3, 0}, {0xA2, 0}, {0x5B, 0}, {0x5C, 0}},
       {"key 5C E0DC0001", "key 5B E0DB0001", "key 11 E01D0001", "key 11 E11D0001", "key 10 E02A0001",
        "key 10 E0360001", "key 12 E0380001", "key 12 E1380001"}},
      {"left Shift", {{0x10, KeyLockParam(0x2A, false)}}, {"key 10 C02A0001"}},
      {"nothing held", {{'A', KeyLockParam(0x1E, false)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyLockPort port;
    ControlKeyboard keyboard(&port, &shortcuts_);
    port.keyboard = &keyboard;
    keyboard.OnSessionChanged(4, 6);
    keyboard.OnFocusChange(true);
    for (const auto& [vk, lParam] : c.held) keyboard.TrackKey(kKlDown, vk, lParam);
    keyboard.OnFocusChange(false);
    EXPECT_EQ(port.calls, c.released);
    EXPECT_EQ(keyboard.Locks().HeldModifiers(), 0u);
  }
  // A key-up the key path could not send leaves its bit; the next focus starts afresh.
  KeyLockPort refusing;
  ControlKeyboard keyboard(&refusing, &shortcuts_);
  keyboard.OnSessionChanged(4, 6);
  keyboard.OnFocusChange(true);
  keyboard.TrackKey(kKlDown, 0xA2, 0);
  keyboard.OnFocusChange(false);
  EXPECT_EQ(refusing.calls, std::vector<std::string>{"key 11 C01D0001"});
  EXPECT_EQ(keyboard.Locks().HeldModifiers(), kHeldLeftCtrl);
  keyboard.OnFocusChange(true);
  EXPECT_EQ(keyboard.Locks().HeldModifiers(), 0u);
}

TEST_F(KeyboardLock, ShortcutsActOnlyInTheStatesThatAllowThem) {
  // Each key is typed with Ctrl and Alt (or Ctrl and Shift) held, as the defaults want.
  struct Combo {
    const char* name;
    UINT key;
    bool shift;
    std::vector<std::string> action;  // in state 6, after Ctrl and Alt went to the Host
  };
  const std::vector<Combo> combos = {
      {"status window", 35, false, {"StatusWindow"}},
      {"Ctrl+Alt+Del", 'D', false, {"key 11 E01D0001", "key 12 E0380001", "CtrlAltDel"}},
      {"Ctrl+Esc", 'E', false, {"key 11 E01D0001", "key 12 E0380001", "CtrlEsc"}},
      {"Alt+Tab keeping Alt", 'T', false, {"key 11 E01D0001", "key 12 E0380001", "AltTab held"}},
      {"full screen", 'Z', true, {"FullScreen"}},
  };
  struct State {
    LONG state;
    bool statusOnly;  // only the status window acts
    bool none;        // nothing acts
  };
  const State states[] = {{5, true, false}, {6, false, false}, {7, true, false}, {4, false, true}, {0, false, true}};
  for (const State& st : states) {
    for (const Combo& c : combos) {
      SCOPED_TRACE(testing::Message() << "state " << st.state << ", " << c.name);
      KeyLockPort port;
      ControlKeyboard keyboard(&port, &shortcuts_);
      port.keyboard = &keyboard;
      keyboard.OnSessionChanged(4, st.state);
      keyboard.OnFocusChange(true);
      const auto type = [&](UINT message, UINT vk, DWORD lParam) {
        if (keyboard.OnKey(message, vk, lParam, true)) return false;
        keyboard.TrackKey(message, vk, lParam);
        return true;
      };
      EXPECT_TRUE(type(kKlDown, 0x11, KeyLockParam(0x1D, false)));
      const DWORD alt = c.shift ? 0 : kKlAlt;
      if (c.shift) {
        EXPECT_TRUE(type(kKlDown, 0x10, KeyLockParam(0x2A, false)));
      } else {
        EXPECT_TRUE(type(kKlSysDown, 0x12, KeyLockParam(0x38, false, kKlAlt)));
      }
      const UINT down = c.shift ? kKlDown : kKlSysDown;
      const UINT up = c.shift ? kKlUp : kKlSysUp;
      const bool acts = !st.none && (!st.statusOnly || c.key == 35);
      EXPECT_EQ(type(down, c.key, KeyLockParam(0x20, false, alt)), !acts);
      // A shortcut key's release is swallowed only where every shortcut acts.
      EXPECT_EQ(type(up, c.key, KeyLockParam(0x20, true, alt)), st.state != 6);
      EXPECT_EQ(port.calls, acts ? c.action : std::vector<std::string>{});
    }
  }
}

TEST_F(KeyboardLock, AltTabHeldEndsWithAltUpAndInjectedKeysAreNoShortcuts) {
  Running();
  keyboard_.OnFocusChange(true);
  EXPECT_TRUE(Type(kKlDown, 0x11, KeyLockParam(0x1D, false)));
  EXPECT_TRUE(Type(kKlSysDown, 0x12, KeyLockParam(0x38, false, kKlAlt)));
  EXPECT_FALSE(Type(kKlSysDown, 'T', KeyLockParam(0x14, false, kKlAlt)));
  EXPECT_FALSE(Type(kKlSysUp, 'T', KeyLockParam(0x14, true, kKlAlt)));
  // Ctrl went up at the Host before Alt+Tab, so its release stays here; the Alt release
  // (no Alt flag on its own key-up) releases the Alt that Alt+Tab left down at the Host,
  // without releasing the modifiers first.
  EXPECT_FALSE(Type(kKlUp, 0x11, KeyLockParam(0x1D, true)));
  port_.calls.clear();
  EXPECT_FALSE(Type(kKlUp, 0x12, KeyLockParam(0x38, true)));
  EXPECT_EQ(port_.calls, std::vector<std::string>{"AltUp"});
  // Alt+Tab without Alt in its entry: sent with Alt released.
  shortcuts_.Set(4, {0, 1, 0, 'T'});
  port_.calls.clear();
  EXPECT_TRUE(Type(kKlDown, 0x11, KeyLockParam(0x1D, false)));
  EXPECT_FALSE(Type(kKlDown, 'T', KeyLockParam(0x14, false)));
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"key 11 C01D0001", "AltTab up"}));
  // What the handling injects is never a shortcut, but a pending lock holds it back too.
  port_.calls.clear();
  EXPECT_FALSE(keyboard_.OnKey(kKlDown, 'T', KeyLockParam(0x14, false), false));
  keyboard_.OnHostKeyboardFlags(kLockBitCaps);
  EXPECT_TRUE(keyboard_.OnKey(kKlDown, kKlCaps, KeyLockParam(0x3A, false), false));
  EXPECT_TRUE(port_.calls.empty());
  shortcuts_.Set(4, ShortcutTable::Default(4));
}

TEST_F(KeyboardLock, LosingTheFocusForgetsTheShortcutModifiers) {
  Running();
  keyboard_.OnFocusChange(true);
  EXPECT_TRUE(Type(kKlDown, 0x11, KeyLockParam(0x1D, false)));
  EXPECT_EQ(keyboard_.KeyState().ctrlDown, 1);
  keyboard_.OnFocusChange(false);
  EXPECT_EQ(keyboard_.KeyState().ctrlDown, 0);
  keyboard_.OnFocusChange(true);
  // Ctrl's release happened elsewhere: End with Alt alone is no shortcut now.
  EXPECT_TRUE(Type(kKlSysDown, 0x12, KeyLockParam(0x38, false, kKlAlt)));
  EXPECT_TRUE(Type(kKlSysDown, 35, KeyLockParam(0x4F, false, kKlAlt | kKlExt)));
}

TEST_F(KeyboardLock, AModifierReleasedAtTheHostIsNotReleasedThereAgain) {
  struct Case {
    const char* name;
    std::function<void()> release;  // releases the held modifiers at the Host
  };
  const Case cases[] = {
      {"by a shortcut",
       [this] {
         EXPECT_FALSE(Type(kKlSysDown, 'E', KeyLockParam(0x12, false, kKlAlt)));
         EXPECT_FALSE(Type(kKlSysUp, 'E', KeyLockParam(0x12, true, kKlAlt)));
       }},
      {"by the focus leaving and coming back",
       [this] {
         keyboard_.OnFocusChange(false);
         keyboard_.OnFocusChange(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Running();
    keyboard_.OnFocusChange(true);
    EXPECT_TRUE(Type(kKlDown, 0x11, KeyLockParam(0x1D, false)));
    EXPECT_TRUE(Type(kKlSysDown, 0x12, KeyLockParam(0x38, false, kKlAlt)));
    c.release();
    EXPECT_EQ(locks_.HeldModifiers(), 0u);
    EXPECT_EQ(locks_.ReleasedModifiers(), kHeldLeftCtrl | kHeldLeftAlt);
    // The operator lets go: the Host holds neither any more.
    EXPECT_FALSE(Type(kKlUp, 0x12, KeyLockParam(0x38, true)));
    EXPECT_FALSE(Type(kKlUp, 0x11, KeyLockParam(0x1D, true)));
    EXPECT_EQ(locks_.ReleasedModifiers(), 0u);
    // Each is passed on again from the next press on, and other keys always were.
    EXPECT_EQ(Tap(0x11, 0x1D), "down up");
    EXPECT_EQ(Tap('A', 0x1E), "down up");
    port_.calls.clear();
  }
  // Pressed again before the release came: that press and its release go to the Host.
  keyboard_.OnFocusChange(true);
  EXPECT_TRUE(Type(kKlDown, 0xA3, KeyLockParam(0x1D, false, kKlExt)));
  keyboard_.OnFocusChange(false);
  keyboard_.OnFocusChange(true);
  EXPECT_EQ(locks_.ReleasedModifiers(), kHeldRightCtrl);
  EXPECT_TRUE(Type(kKlDown, 0xA3, KeyLockParam(0x1D, false, kKlExt | 0x40000000u)));
  EXPECT_TRUE(Type(kKlUp, 0xA3, KeyLockParam(0x1D, true, kKlExt)));
  // A release the handling injects itself is never held back.
  keyboard_.TrackKey(kKlDown, 0xA2, 0);
  keyboard_.OnFocusChange(false);
  keyboard_.OnFocusChange(true);
  EXPECT_FALSE(keyboard_.OnKey(kKlUp, 0xA2, KeyLockParam(0x1D, true), false));
}

}  // namespace
}  // namespace QRavix::UI
