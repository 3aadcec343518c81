#pragma once
// Keeping the Host's keyboard in step with the operator's while a remote-control view has
// the keyboard, and acting on the keyboard shortcuts.
//
// Lock keys: the Host and the Guest each have their own Caps Lock, Num Lock and Scroll
// Lock. When the local state of one differs from the Host's, the next press of that key is
// held back from the Host, so that it toggles only the local light and both sides agree
// afterwards; later presses go to the Host and toggle both. Nothing about lock states is
// ever sent: where the local state cannot be read, nothing is held back.
//
// Modifiers: the Host is told a key-up for every Ctrl, Shift, Alt and Windows key it was
// last told is down when the control loses the keyboard focus, and before a shortcut sends
// a key combination of its own, so that no modifier stays stuck at the Host; the
// operator's own release of such a key then does not reach the Host a second time.
//
// Session states compared with: 5 a session other than remote control runs, 6 remote
// control runs, 7 remote control is stopped, 0 idle. Everything runs on the control's
// window thread and takes no lock.

#include <cstdint>

#include "platform/sys/types.h"
#include "products/control/ui/shortcut_table.h"

namespace QRavix::UI {

// Lock bits: the same positions in the local state, the Host's flags and the pending set.
inline constexpr DWORD kLockBitScroll = 0x10;
inline constexpr DWORD kLockBitNum = 0x20;
inline constexpr DWORD kLockBitCaps = 0x40;
// "Not known" / "none saved".
inline constexpr DWORD kLocksNone = 0xFFFFFFFFu;

// Held-modifier bits.
inline constexpr DWORD kHeldRightWin = 0x08;
inline constexpr DWORD kHeldLeftWin = 0x10;
inline constexpr DWORD kHeldLeftCtrl = 0x20;
inline constexpr DWORD kHeldRightCtrl = 0x40;
inline constexpr DWORD kHeldLeftShift = 0x80;
inline constexpr DWORD kHeldRightShift = 0x100;
inline constexpr DWORD kHeldLeftAlt = 0x200;
inline constexpr DWORD kHeldRightAlt = 0x400;

// What the keyboard handling needs of the control. The control implements it over its own
// members; tests record the calls.
class KeyboardControlPort {
 public:
  virtual ~KeyboardControlPort() = default;
  // The local lock bits (kLockBit*) as the desktop's lights show them now, or kLocksNone
  // when they cannot be read.
  virtual DWORD LocalLockBits() = 0;
  // Hands a key the keyboard handling makes itself to the control's key path, as if it
  // came from the window but not from the keyboard: the path sends it to the Host (a
  // parameter with the context bit 0x20000000 as a system key) and then calls TrackKey.
  virtual void InjectKey(UINT virtualKey, DWORD parameter) = 0;
  // The control's own methods, without the scripting-safety check; results ignored.
  virtual void SendCtrlAltDel() = 0;
  virtual void SendCtrlEsc() = 0;
  virtual void SendAltTab(bool sendAltUp) = 0;
  virtual void SendAltUp() = 0;
  // Posts a UI task to the control window that raises OnStatusWindow on the control's
  // UI-event chain.
  virtual void PostStatusWindow() = 0;
  // Fires the control event OnFullScreenMode to the container.
  virtual void FireFullScreenMode() = 0;
};

class KeyboardLockSync {
 public:
  explicit KeyboardLockSync(KeyboardControlPort* control) : control_(control) {}

  // The local lock bits, or kLocksNone when the desktop cannot tell.
  DWORD LocalLocks();
  // Pending = the locks whose local state differs from `target`; none when the local state
  // is not known.
  void SyncTo(DWORD target);

  void OnHostKeyboardFlags(DWORD flags);
  void OnSessionChanged(LONG oldState, LONG newState);
  void OnFocusLost();
  void OnFocusGained();
  // True when the key event is held back from the Host.
  bool FilterKey(UINT message, UINT virtualKey, DWORD lParam);
  // After a key event went to the Host: a down message sets the key's held-modifier bit,
  // an up message clears it.
  void TrackKey(UINT message, UINT virtualKey, DWORD lParam);
  // A key-up to the Host for every held modifier, in the release order.
  void ReleaseModifiers();
  // True for the operator's release of a modifier that ReleaseModifiers already released
  // at the Host (and that has not gone down there since): the Host must not get a second
  // release of a key it does not hold.
  bool IsReleasedAlready(UINT message, UINT virtualKey, DWORD lParam);

  DWORD HeldModifiers() const { return heldModifiers_; }
  DWORD ReleasedModifiers() const { return releasedModifiers_; }
  bool Active() const { return active_; }
  bool Focused() const { return focused_; }
  DWORD HostLocks() const { return hostLocks_; }
  DWORD SavedLocalLocks() const { return savedLocalLocks_; }
  DWORD PendingLocks() const { return pendingLocks_; }

  // The key-up parameter ReleaseModifiers sends for the entry of `bit`, with the Alt
  // context bit as the held set `held` makes it; 0 for a bit that is no modifier.
  static DWORD KeyUpParameter(DWORD bit, DWORD held);

 private:
  DWORD heldModifiers_ = 0;
  KeyboardControlPort* control_;
  bool active_ = false;
  bool focused_ = false;
  DWORD hostLocks_ = kLocksNone;
  DWORD savedLocalLocks_ = kLocksNone;
  DWORD pendingLocks_ = 0;
  // Modifiers ReleaseModifiers released at the Host while the operator may still hold them.
  DWORD releasedModifiers_ = 0;
};

// The key path of the built-in user interface: every key event of the control window
// passes the lock filter and then, while a session runs, the shortcut table, whose action
// is taken here. The built-in user interface holds one and forwards its key, focus,
// session and lock-flag calls to it.
class ControlKeyboard {
 public:
  // `shortcuts` is the control's table; neither is owned.
  ControlKeyboard(KeyboardControlPort* control, ShortcutTable* shortcuts)
      : control_(control), shortcuts_(shortcuts), locks_(control) {}
  ControlKeyboard(const ControlKeyboard&) = delete;
  ControlKeyboard& operator=(const ControlKeyboard&) = delete;

  // True when the key event is consumed and must not go to the Host. `fromKeyboard` is
  // false for the keys the keyboard handling injects itself.
  bool OnKey(UINT message, UINT virtualKey, DWORD lParam, bool fromKeyboard);
  // The control calls it after a key event went to the Host.
  void TrackKey(UINT message, UINT virtualKey, DWORD lParam) { locks_.TrackKey(message, virtualKey, lParam); }
  // Focus changes reset the shortcut recogniser and tell the lock synchronisation.
  void OnFocusChange(bool gained);
  void OnSessionChanged(LONG oldState, LONG newState);
  void OnHostKeyboardFlags(LONG flags) { locks_.OnHostKeyboardFlags(static_cast<DWORD>(flags)); }

  LONG SessionState() const { return sessionState_; }
  KeyboardLockSync& Locks() { return locks_; }
  const ShortcutKeyState& KeyState() const { return keyState_; }

 private:
  // Runs a key from the keyboard through the shortcut table; true when its action was
  // taken (the key is consumed).
  bool TakeShortcut(UINT message, UINT virtualKey, DWORD lParam);

  KeyboardControlPort* control_;
  ShortcutTable* shortcuts_;
  KeyboardLockSync locks_;
  ShortcutKeyState keyState_;
  LONG sessionState_ = 0;
};

}  // namespace QRavix::UI
