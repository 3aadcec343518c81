#pragma once
// The control's side of its keyboard handling: what the lock synchronisation and the
// shortcut actions ask of the control (its key path, its key-combination methods, its
// UI-event chain), and the link that hands the session and lock-flag events to it.

#include "products/control/com/ui_events.h"
#include "products/control/ui/keyboard_lock.h"

class CQRavixCtrl;

namespace QRavix {

class ControlKeyboardPort final : public UI::KeyboardControlPort {
 public:
  explicit ControlKeyboardPort(CQRavixCtrl& control) : control_(control) {}

  // The desktop's lights (pgr::ui::ReadLockIndicators), or "none" when it cannot say.
  DWORD LocalLockBits() override;
  void InjectKey(UINT virtualKey, DWORD parameter) override;
  void SendCtrlAltDel() override;
  void SendCtrlEsc() override;
  void SendAltTab(bool sendAltUp) override;
  void SendAltUp() override;
  void PostStatusWindow() override;
  void FireFullScreenMode() override;

 private:
  CQRavixCtrl& control_;
};

// A member of the chain's late set for as long as it lives: the session changes and the
// Host's lock flags reach the keyboard handling through it.
class ControlKeyboardEvents final : public UI::SubscriberBase {
 public:
  ControlKeyboardEvents(UI::ControlKeyboard& keyboard, UI::SubscriberSet& set);
  ~ControlKeyboardEvents() override;
  ControlKeyboardEvents(const ControlKeyboardEvents&) = delete;
  ControlKeyboardEvents& operator=(const ControlKeyboardEvents&) = delete;

  void OnSessionChanged(LONG oldStatus, LONG newStatus) override;
  void OnHostKeyboardFlags(LONG flags) override;

 private:
  UI::ControlKeyboard& keyboard_;
  UI::SubscriberSet& set_;
};

}  // namespace QRavix
