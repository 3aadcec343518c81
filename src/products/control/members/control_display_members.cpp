// The control's display and input settings that are not the window's own (auto-scroll,
// scroll position, the Host's pointer shape) and the commands a container sends to the
// Host during a session. The wrappers of the faces have made the pointer checks, the site
// level and the open test before these run.

#include <string>

#include "platform/com/com_types.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/chat_font_wire.h"
#include "products/control/com/aux_objects.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {
// The change mask of the running connection's remote-control area.
constexpr DWORD kChangeRcArea = 0x80000;
}  // namespace

HRESULT CQRavixCtrl::get_AutoScroll__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = autoScroll ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::put_AutoScroll__nocheck(VARIANT_BOOL value) {
  autoScroll = value != 0;
  return S_OK;
}

HRESULT CQRavixCtrl::get_ScrollPositionX__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = scrollPositionX;
  return S_OK;
}

HRESULT CQRavixCtrl::get_ScrollPositionY__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = scrollPositionY;
  return S_OK;
}

namespace {
// A new scroll position: ignored when negative; a change repaints the remote view at the
// next paint, except when the image is fitted to the window, where the position has no
// effect.
void PutScrollPosition(CQRavixCtrl& control, LONG* stored, LONG value) {
  if (value < 0 || value == *stored) return;
  *stored = value;
  if (control.window != nullptr && control.stretchMode != QRavix::Stretch_FitHostToWindow &&
      control.IsSessionRunning()) {
    InvalidateRect(control.window, nullptr, TRUE);
  }
}
}  // namespace

HRESULT CQRavixCtrl::put_ScrollPositionX__nocheck(LONG value) {
  PutScrollPosition(*this, &scrollPositionX, value);
  return S_OK;
}

HRESULT CQRavixCtrl::put_ScrollPositionY__nocheck(LONG value) {
  PutScrollPosition(*this, &scrollPositionY, value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_RemoteCursor__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = remoteCursor ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::put_RemoteCursor__nocheck(VARIANT_BOOL value) {
  remoteCursor = value != 0;
  return S_OK;
}

// ---- commands to the Host ----

DWORD CQRavixCtrl::CallCommand(const CommandCall& call) {
  QRavix::X::Networker& driver = *networker_;
  auto value = [&call](std::size_t i) -> DWORD { return i < call.values.size() ? call.values[i] : 0; };
  switch (call.command) {
    case Command::Refresh:
      return driver.SendRefreshScreen();
    case Command::Keys:
      return driver.SendKeyCombination(value(0), value(1) != 0);
    case Command::GoSolo:
      return driver.SendGoSolo();
    case Command::TakeControl:
      return driver.RequestKeyboardAndMouseControl();
    case Command::Guard:
      return driver.SendGuardHost(value(0) != 0);
    case Command::Blank:
      return driver.SendBlankScreen(value(0) != 0, value(1) != 0);
    case Command::LockInput:
      return driver.SendLockKeyboardAndMouse(value(0) != 0);
    case Command::Unicode:
      return driver.SendUnicode(value(0), value(1), value(2));
    case Command::MonitorDriver:
      return driver.SendInstallMonitorDriver();
    case Command::Marker:
      return driver.SendMarkerMode(value(0) != 0);
    case Command::Chat: {
      // Every line goes in the chat font object's font.
      const QRavix::AuxSettingsObjects& objects = AuxObjects();
      if (objects.chatFont == nullptr) return driver.SendChatLines(call.text, value(0), nullptr);
      const KxRcChatFont font = QRavix::X::ChatFontToWire(objects.chatFont->GetRecord());
      return driver.SendChatLines(call.text, value(0), &font);
    }
    case Command::RcArea:
    case Command::Properties:
      return driver.ApplyProperties(call.properties, value(0));
  }
  return QRavix::QGA_ERROR;
}

namespace {
DWORD Flag(VARIANT_BOOL value) { return value != 0 ? 1 : 0; }
CQRavixCtrl::CommandCall Cmd(CQRavixCtrl::Command command, std::initializer_list<DWORD> values) {
  CQRavixCtrl::CommandCall call;
  call.command = command;
  call.values.assign(values);
  return call;
}
}  // namespace

#define PGR_COMMAND_RESULT(...)                                 \
  do {                                                          \
    if (result == nullptr) return E_POINTER;                    \
    *result = static_cast<LONG>(CallCommand(__VA_ARGS__));      \
    return S_OK;                                                \
  } while (false)

HRESULT CQRavixCtrl::SendRefreshScreen__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Refresh, {}));
}

// The key combinations: their codes and whether Alt is released afterwards. The flag of
// Alt+Tab and Alt+Shift+Tab is handed on as the container gave it (VARIANT_TRUE is -1).
HRESULT CQRavixCtrl::SendCtrlAltDel__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Keys, {QRavix::X::Networker::kKeysCtrlAltDel, 1}));
}
HRESULT CQRavixCtrl::SendCtrlEsc__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Keys, {QRavix::X::Networker::kKeysCtrlEsc, 1}));
}
HRESULT CQRavixCtrl::SendAltTab__nocheck(VARIANT_BOOL sendAltUp, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Keys, {QRavix::X::Networker::kKeysAltTab, static_cast<DWORD>(static_cast<LONG>(sendAltUp))}));
}
HRESULT CQRavixCtrl::SendAltShiftTab__nocheck(VARIANT_BOOL sendAltUp, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Keys, {QRavix::X::Networker::kKeysAltShiftTab, static_cast<DWORD>(static_cast<LONG>(sendAltUp))}));
}
HRESULT CQRavixCtrl::SendAltUp__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Keys, {QRavix::X::Networker::kKeysAltUp, 1}));
}

HRESULT CQRavixCtrl::SendGoSolo__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::GoSolo, {}));
}
HRESULT CQRavixCtrl::RequestKeyboardAndMouseControl__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::TakeControl, {}));
}
HRESULT CQRavixCtrl::SendGuardHost__nocheck(VARIANT_BOOL guard, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Guard, {Flag(guard)}));
}
HRESULT CQRavixCtrl::SendBlankScreen__nocheck(VARIANT_BOOL on, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Blank, {Flag(on), 0}));
}
HRESULT CQRavixCtrl::SendLockKeyboardAndMouse__nocheck(VARIANT_BOOL on, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::LockInput, {Flag(on)}));
}
HRESULT CQRavixCtrl::SendUnicode__nocheck(LONG keycode, LONG flags, VARIANT_BOOL special,
                                          LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Unicode, {static_cast<DWORD>(keycode), static_cast<DWORD>(flags), Flag(special)}));
}
HRESULT CQRavixCtrl::SendInstallMonitorDriver__nocheck(LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::MonitorDriver, {}));
}
HRESULT CQRavixCtrl::SendMarkerMode__nocheck(VARIANT_BOOL on, LONG* result) {
  PGR_COMMAND_RESULT(Cmd(Command::Marker, {Flag(on)}));
}
HRESULT CQRavixCtrl::SendChatMessage__nocheck(BSTR message, LONG subCommand, LONG* result) {
  CommandCall call = Cmd(Command::Chat, {static_cast<DWORD>(subCommand)});
  call.text.assign(pgr::com::BstrView(message));
  PGR_COMMAND_RESULT(call);
}

HRESULT CQRavixCtrl::SendRcArea__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  // A fresh record: only the area may be set in it. An area object still as it was made
  // (every value 0) means no area was chosen, as BeginSession reads it.
  CommandCall call = Cmd(Command::RcArea, {kChangeRcArea});
  if (ISabrinRcArea* area = AuxObjects().rcArea; area != nullptr) {
    LONG mode = 0, top = 0, left = 0, width = 0, height = 0, monitor = 0;
    area->get_Mode(&mode);
    area->get_Top(&top);
    area->get_Left(&left);
    area->get_Width(&width);
    area->get_Height(&height);
    area->get_Monitor(&monitor);
    if ((mode | top | left | width | height | monitor) != 0) {
      call.properties.HAMode = mode;
      call.properties.HATop = top;
      call.properties.HALeft = left;
      call.properties.HAWidth = width;
      call.properties.HAHeight = height;
      call.properties.HAMonitor = monitor;
    }
  }
  *result = static_cast<LONG>(CallCommand(call));
  return S_OK;
}

#undef PGR_COMMAND_RESULT
