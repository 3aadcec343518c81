#pragma once
// Small stand-ins and readers the control's tests share: a connection with a peer and
// nothing behind it, the session handler's init-info step within reach, owned BSTRs, a
// dialog item's text and the driver's session status set directly.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/remotecontrol/rc_handler.h"
#include "lib/session/connection.h"
#include "platform/com/com_types.h"
#include "platform/ui/dlg_dialog.h"
#include "products/control/driver/networker.h"

namespace pgr::control_test {

// A connection that has its peer and no line.
class BareConnection : public KxConnection {
 public:
  BareConnection() : KxConnection(nullptr) {}
  bool HasNoPeer() override { return false; }
  bool HasPeer() override { return true; }
};

// The Guest's remote-control handler with the init-info step callable from a test.
class InitInfoHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::ApplyInitInfo;
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
};

// One BSTR of the given text, freed with the holder.
struct Bstr {
  explicit Bstr(const std::u16string& text)
      : value(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(value); }
  BSTR value;
};

// Makes BSTRs (null for a null text) and frees them all when it goes.
struct Strings {
  std::vector<BSTR> made;
  Strings() = default;
  Strings(const Strings&) = delete;
  Strings& operator=(const Strings&) = delete;
  BSTR operator()(const char16_t* text) {
    BSTR b = text != nullptr ? SysAllocString(text) : nullptr;
    made.push_back(b);
    return b;
  }
  ~Strings() {
    for (BSTR b : made) SysFreeString(b);
  }
};

// The text of a dialog's item.
inline std::u16string Text(HWND dialog, int id) {
  WCHAR buffer[512] = {};
  GetDlgItemTextW(dialog, id, buffer, 512);
  return buffer;
}

// The session status as the session would report it to the driver.
inline void SetDriverStatus(QRavix::X::Networker& driver, std::int32_t status) {
  driver.SetSessionStatus(status);
}

}  // namespace pgr::control_test
