// The control's side of the key path's lock synchronisation and shortcut actions.

#include "products/control/control_keyboard.h"

#include "platform/ui/lock_indicators.h"
#include "products/control/control_object.h"
#include "products/control/hook_key_record.h"

namespace QRavix {
namespace {

constexpr UINT kVkLeftWin = 0x5B;
constexpr UINT kVkRightWin = 0x5C;

}  // namespace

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
  // A Windows key reaches the Host only from the keyboard capture, and the Host knows it
  // by its own scan code, extended: the release of one the capture sent goes as it would
  // have come from there, else the Host keeps the key down.
  if (virtualKey == kVkLeftWin || virtualKey == kVkRightWin) {
    HookKeyRecord record;
    record.flags = (parameter & ~0x01FF0000u) | (virtualKey << 16) | 0x01000000u;
    record.virtualKey = virtualKey;
    record.fromHook = 1;
    control_.SendKeyMessage(virtualKey, record.flags, &record, false);
    return;
  }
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
