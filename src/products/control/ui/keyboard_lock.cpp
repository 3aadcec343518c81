// Lock-state agreement with the Host, the held modifiers it was told about, and the
// shortcut actions of the control window's key path.

#include "products/control/ui/keyboard_lock.h"

namespace QRavix::UI {
namespace {

constexpr UINT kKeyDown = 0x100;
constexpr UINT kKeyUp = 0x101;
constexpr UINT kSysKeyDown = 0x104;
constexpr UINT kSysKeyUp = 0x105;

constexpr DWORD kAllLockBits = kLockBitScroll | kLockBitNum | kLockBitCaps;
constexpr DWORD kReleasedBit = 0x80000000u;
constexpr DWORD kExtendedBit = 0x01000000u;
constexpr DWORD kContextBit = 0x20000000u;
constexpr DWORD kKeyUpBase = 0xC0000001u;  // repeat 1, previously down, going up
constexpr DWORD kEitherAlt = kHeldLeftAlt | kHeldRightAlt;

constexpr LONG kStateIdle = 0;
constexpr LONG kStateOtherSession = 5;
constexpr LONG kStateRcRunning = 6;
constexpr LONG kStateRcStopped = 7;

struct LockKey {
  UINT virtualKey;
  DWORD bit;
};
// Looked up in this order.
constexpr LockKey kLockKeys[] = {{0x90, kLockBitNum}, {0x14, kLockBitCaps}, {0x91, kLockBitScroll}};

struct Modifier {
  DWORD bit;
  UINT virtualKey;
  DWORD scanCode;
  bool extended;
};
// In the order they are released. The Windows keys carry their break codes as the scan
// code, as the Host expects of a released Windows key.
constexpr Modifier kModifiers[] = {
    {kHeldRightWin, 0x5C, 0xDC, false}, {kHeldLeftWin, 0x5B, 0xDB, false},
    {kHeldLeftCtrl, 0x11, 0x1D, false}, {kHeldRightCtrl, 0x11, 0x1D, true},
    {kHeldLeftShift, 0x10, 0x2A, false}, {kHeldRightShift, 0x10, 0x36, false},
    {kHeldLeftAlt, 0x12, 0x38, false},  {kHeldRightAlt, 0x12, 0x38, true},
};

bool IsKeyMessage(UINT message) {
  return message == kKeyDown || message == kKeyUp || message == kSysKeyDown || message == kSysKeyUp;
}

// The held-modifier bit of a key, 0 for a key that is none.
DWORD ModifierBit(UINT virtualKey, DWORD lParam) {
  const bool extended = (lParam & kExtendedBit) != 0;
  switch (virtualKey) {
    case 0x11: return extended ? kHeldRightCtrl : kHeldLeftCtrl;
    case 0xA2: return kHeldLeftCtrl;
    case 0xA3: return kHeldRightCtrl;
    case 0x10: return ((lParam >> 16) & 0xFF) == 0x36 ? kHeldRightShift : kHeldLeftShift;
    case 0xA0: return kHeldLeftShift;
    case 0xA1: return kHeldRightShift;
    case 0x12: return extended ? kHeldRightAlt : kHeldLeftAlt;
    case 0xA4: return kHeldLeftAlt;
    case 0xA5: return kHeldRightAlt;
    case 0x5B: return kHeldLeftWin;
    case 0x5C: return kHeldRightWin;
    default: return 0;
  }
}

}  // namespace

DWORD KeyboardLockSync::KeyUpParameter(DWORD bit, DWORD held) {
  for (const Modifier& m : kModifiers) {
    if (m.bit != bit) continue;
    DWORD parameter = kKeyUpBase | (m.scanCode << 16);
    if (m.extended) parameter |= kExtendedBit;
    if ((held & kEitherAlt) != 0) parameter |= kContextBit;
    return parameter;
  }
  return 0;
}

DWORD KeyboardLockSync::LocalLocks() {
  if (control_ == nullptr) return kLocksNone;
  const DWORD local = control_->LocalLockBits();
  return local == kLocksNone ? kLocksNone : local & kAllLockBits;
}

void KeyboardLockSync::SyncTo(DWORD target) {
  const DWORD local = LocalLocks();
  // Without the local state there is nothing to agree on: every key press goes through.
  if (local == kLocksNone || target == kLocksNone) {
    pendingLocks_ = 0;
    return;
  }
  pendingLocks_ = (local ^ target) & kAllLockBits;
}

void KeyboardLockSync::OnHostKeyboardFlags(DWORD flags) {
  hostLocks_ = flags;
  if (focused_) SyncTo(flags);
}

void KeyboardLockSync::OnSessionChanged(LONG oldState, LONG newState) {
  active_ = newState == kStateRcRunning;
  if (newState != kStateRcRunning) {
    heldModifiers_ = 0;
    if (savedLocalLocks_ != kLocksNone) {
      SyncTo(savedLocalLocks_);
      savedLocalLocks_ = kLocksNone;
    }
  }
  if (active_ && focused_) savedLocalLocks_ = LocalLocks();
  if (newState == kStateIdle) {
    hostLocks_ = kLocksNone;
    savedLocalLocks_ = kLocksNone;
  }
  if (oldState == kStateRcStopped && newState == kStateRcRunning && hostLocks_ != kLocksNone) {
    if (savedLocalLocks_ == kLocksNone) savedLocalLocks_ = LocalLocks();
    SyncTo(hostLocks_);
  }
}

void KeyboardLockSync::OnFocusLost() {
  if (!active_) return;
  focused_ = false;
  ReleaseModifiers();
  if (savedLocalLocks_ != kLocksNone) {
    SyncTo(savedLocalLocks_);
    savedLocalLocks_ = kLocksNone;
  }
}

void KeyboardLockSync::OnFocusGained() {
  if (!active_) return;
  focused_ = true;
  heldModifiers_ = 0;
  if (hostLocks_ != kLocksNone) {
    if (savedLocalLocks_ == kLocksNone) savedLocalLocks_ = LocalLocks();
    SyncTo(hostLocks_);
  }
}

bool KeyboardLockSync::FilterKey(UINT message, UINT virtualKey, DWORD lParam) {
  if (!IsKeyMessage(message)) return false;
  DWORD bit = 0;
  for (const LockKey& k : kLockKeys) {
    if (k.virtualKey == virtualKey) {
      bit = k.bit;
      break;
    }
  }
  if (bit == 0 || (pendingLocks_ & bit) == 0) return false;
  // The press only toggles the local light; the bit waits for the release.
  if ((lParam & kReleasedBit) != 0) pendingLocks_ &= ~bit;
  return true;
}

void KeyboardLockSync::TrackKey(UINT message, UINT virtualKey, DWORD lParam) {
  const bool down = message == kKeyDown || message == kSysKeyDown;
  const bool up = message == kKeyUp || message == kSysKeyUp;
  if (!down && !up) return;
  const DWORD bit = ModifierBit(virtualKey, lParam);
  if (down) {
    heldModifiers_ |= bit;
    releasedModifiers_ &= ~bit;
  } else {
    heldModifiers_ &= ~bit;
  }
}

void KeyboardLockSync::ReleaseModifiers() {
  DWORD parameters[sizeof kModifiers / sizeof kModifiers[0]];
  const DWORD held = heldModifiers_;
  for (std::size_t i = 0; i < sizeof kModifiers / sizeof kModifiers[0]; ++i) {
    parameters[i] = KeyUpParameter(kModifiers[i].bit, held);
  }
  if (control_ == nullptr) return;
  for (std::size_t i = 0; i < sizeof kModifiers / sizeof kModifiers[0]; ++i) {
    // The key path clears each bit as its key-up goes; one it could not send stays.
    if ((heldModifiers_ & kModifiers[i].bit) == 0) continue;
    control_->InjectKey(kModifiers[i].virtualKey, parameters[i]);
    if ((heldModifiers_ & kModifiers[i].bit) == 0) releasedModifiers_ |= kModifiers[i].bit;
  }
}

bool KeyboardLockSync::IsReleasedAlready(UINT message, UINT virtualKey, DWORD lParam) {
  if (message != kKeyUp && message != kSysKeyUp) return false;
  const DWORD bit = ModifierBit(virtualKey, lParam);
  if (bit == 0 || (releasedModifiers_ & bit) == 0) return false;
  releasedModifiers_ &= ~bit;
  return true;
}

bool ControlKeyboard::OnKey(UINT message, UINT virtualKey, DWORD lParam, bool fromKeyboard) {
  if (locks_.FilterKey(message, virtualKey, lParam)) return true;
  if (!fromKeyboard) return false;
  if (TakeShortcut(message, virtualKey, lParam)) return true;
  // Not a shortcut: the key goes to the Host, unless it releases a modifier a shortcut or
  // the focus change already released there.
  return locks_.IsReleasedAlready(message, virtualKey, lParam);
}

bool ControlKeyboard::TakeShortcut(UINT message, UINT virtualKey, DWORD lParam) {
  const bool sessionRuns = sessionState_ == kStateOtherSession || sessionState_ == kStateRcRunning ||
                           sessionState_ == kStateRcStopped;
  if (!sessionRuns || shortcuts_ == nullptr) return false;
  const int action =
      shortcuts_->ProcessKey(&keyState_, message, static_cast<LONG>(virtualKey), static_cast<LPARAM>(lParam));
  if (action == kShortcutNone) return false;
  if (action != kShortcutStatusWindow && sessionState_ != kStateRcRunning) return false;
  if (control_ == nullptr) return true;
  switch (action) {
    case kShortcutStatusWindow: control_->PostStatusWindow(); break;
    case kShortcutCtrlAltDel:
      locks_.ReleaseModifiers();
      control_->SendCtrlAltDel();
      break;
    case kShortcutCtrlEsc:
      locks_.ReleaseModifiers();
      control_->SendCtrlEsc();
      break;
    case kShortcutAltTabHoldAlt:
      locks_.ReleaseModifiers();
      control_->SendAltTab(false);
      break;
    case kShortcutAltTab:
      locks_.ReleaseModifiers();
      control_->SendAltTab(true);
      break;
    case kShortcutAltUp: control_->SendAltUp(); break;
    case kShortcutFullScreen: control_->FireFullScreenMode(); break;
    default: break;  // a shortcut key's release: only swallowed
  }
  return true;
}

void ControlKeyboard::OnFocusChange(bool gained) {
  ShortcutTable::ResetKeys(&keyState_);
  if (gained) {
    locks_.OnFocusGained();
  } else {
    locks_.OnFocusLost();
  }
}

void ControlKeyboard::OnSessionChanged(LONG oldState, LONG newState) {
  sessionState_ = newState;
  locks_.OnSessionChanged(oldState, newState);
}

}  // namespace QRavix::UI
