// The control's side of the key path's lock synchronisation and shortcut actions.

#include "products/control/control_keyboard.h"

#include "platform/ui/lock_indicators.h"
#include "products/control/control_object.h"

namespace QRavix {

DWORD ControlKeyboardPort::LocalLockBits() {
  const pgr::ui::LockIndicatorState state = pgr::ui::ReadLockIndicators();
  if (!state.known) return UI::kLocksNone;
  DWORD bits = 0;
  if ((state.on & pgr::ui::kLockIndicatorCaps) != 0) bits |= UI::kLockBitCaps;
  if ((state.on & pgr::ui::kLockIndicatorNum) != 0) bits |= UI::kLockBitNum;
  if ((state.on & pgr::ui::kLockIndicatorScroll) != 0) bits |= UI::kLockBitScroll;
  return bits;
}

void ControlKeyboardPort::InjectKey(UINT virtualKey, DWORD parameter) {
  // Not from the keyboard: neither the AltGr look-ahead nor the shortcuts see it.
  control_.SendKeyMessage(virtualKey, parameter, nullptr, false);
}

void ControlKeyboardPort::SendCtrlAltDel() {
  LONG result = 0;
  control_.SendCtrlAltDel__nocheck(&result);
}

void ControlKeyboardPort::SendCtrlEsc() {
  LONG result = 0;
  control_.SendCtrlEsc__nocheck(&result);
}

void ControlKeyboardPort::SendAltTab(bool sendAltUp) {
  LONG result = 0;
  control_.SendAltTab__nocheck(sendAltUp ? VARIANT_TRUE : VARIANT_FALSE, &result);
}

void ControlKeyboardPort::SendAltUp() {
  LONG result = 0;
  control_.SendAltUp__nocheck(&result);
}

void ControlKeyboardPort::PostStatusWindow() {
  control_.PostUiTask([](CQRavixCtrl& control) {
    UI::EventParamRecord param;
    control.Root().OnStatusWindow(&param);
  });
}

void ControlKeyboardPort::FireFullScreenMode() { control_.ComFace().OnFullScreenMode(); }

ControlKeyboardEvents::ControlKeyboardEvents(UI::ControlKeyboard& keyboard, UI::SubscriberSet& set)
    : keyboard_(keyboard), set_(set) {
  set_.Subscribe(this);
}

ControlKeyboardEvents::~ControlKeyboardEvents() { set_.Unsubscribe(this); }

void ControlKeyboardEvents::OnSessionChanged(LONG oldStatus, LONG newStatus) {
  keyboard_.OnSessionChanged(oldStatus, newStatus);
}

void ControlKeyboardEvents::OnHostKeyboardFlags(LONG flags) { keyboard_.OnHostKeyboardFlags(flags); }

}  // namespace QRavix
