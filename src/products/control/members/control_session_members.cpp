// The control's session-control and control-state members: beginning and ending sessions
// of a kind, the state read-outs, the control-wide settings and the support log. Each runs
// after its wrapper (trace, pointer checks, presets, safety level, open test) on the
// control's thread; what concerns the session is asked of the session driver.

#include <dlfcn.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "lib/base/InteropConstants.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/ui/qfm_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/rm_bridge.h"
#include "lib/skins/skin_view.h"
#include "platform/sys/codepage.h"
#include "platform/sys/shell_folders.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/ui/string_table.h"

namespace {

// The value names of the session types in the phonebook entry.
const char* ValueNameOf(DWORD kind) {
  switch (kind) {
    case QRavix::X::kx_target::kRemoteControl: return "stype_rc";
    case QRavix::X::kx_target::kFileTransfer: return "stype_qfm";
    case QRavix::X::kx_target::kRemoteManagement: return "stype_rm";
    case QRavix::X::kx_target::kChat: return "stype_chat";
    case QRavix::X::kx_target::kVoid: return "stype_notgh";
    default: return nullptr;
  }
}

std::u16string_view View(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// The driver's kind for a session member's `sessionType`; 0, with the member's result
// set, when the control is not opened or there is no such session type.
DWORD SessionKindForMember(const CQRavixCtrl& control, LONG sessionType, LONG* result) {
  if (!control.IsOpened()) {
    *result = QRavix::QGA_ERR_NOT_OPENED;
    return 0;
  }
  DWORD kind = 0;
  if (!CQRavixCtrl::SessionKindOf(sessionType, &kind)) {
    *result = QRavix::QGA_ERR_INVALID_PARAMETER;
    return 0;
  }
  return kind;
}

}  // namespace

bool CQRavixCtrl::SessionKindOf(LONG sessionType, DWORD* kind, const char** valueName) {
  const DWORD target = QRavix::X::TargetOfSessionType(sessionType);
  if (target == 0) return false;
  if (kind != nullptr) *kind = target;
  if (valueName != nullptr) *valueName = ValueNameOf(target);
  return true;
}

HRESULT CQRavixCtrl::BeginSession__nocheck(LONG sessionType, LONG* result) {
  if (result == nullptr) return E_POINTER;
  // The checked entry tested this already; the driver's follow-up sessions come here
  // directly.
  const DWORD kind = SessionKindForMember(*this, sessionType, result);
  if (kind == 0) return S_OK;
  // The area a container chose stays in the next-connection record for later sessions. An
  // object still as it was made (every value 0) means no area was chosen: the record keeps
  // what it had.
  if (ISabrinRcArea* area = aux_.objects.rcArea; area != nullptr) {
    LONG mode = 0, top = 0, left = 0, width = 0, height = 0, monitor = 0;
    area->get_Mode(&mode);
    area->get_Top(&top);
    area->get_Left(&left);
    area->get_Width(&width);
    area->get_Height(&height);
    area->get_Monitor(&monitor);
    if ((mode | top | left | width | height | monitor) != 0) {
      nextConnection_.HAMode = mode;
      nextConnection_.HATop = top;
      nextConnection_.HALeft = left;
      nextConnection_.HAWidth = width;
      nextConnection_.HAHeight = height;
      nextConnection_.HAMonitor = monitor;
    }
  }
  // The driver keeps its own copy: later puts on the control change the next connection
  // only.
  const QRavix::ConnectionProperties copy(nextConnection_);
  DriverCall call{DriverRequest::BeginSession, kind};
  call.properties = &copy;
  *result = static_cast<LONG>(CallDriver(call));
  return S_OK;
}

HRESULT CQRavixCtrl::EndSession__nocheck(LONG sessionType, LONG* result) {
  if (result == nullptr) return E_POINTER;
  const DWORD kind = SessionKindForMember(*this, sessionType, result);
  if (kind == 0) return S_OK;
  *result = static_cast<LONG>(CallDriver({DriverRequest::EndSession, kind}));
  return S_OK;
}

HRESULT CQRavixCtrl::get_IsConnected__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  const auto status = static_cast<std::int32_t>(CallDriver({DriverRequest::Status}));
  *value = status > 1 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::get_SessionStatus__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = QRavix::X::ReportedSessionStatus(
      static_cast<std::int32_t>(CallDriver({DriverRequest::Status})));
  return S_OK;
}

HRESULT CQRavixCtrl::get_Language__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = QRavix::UI::GetLanguage();
  return S_OK;
}

HRESULT CQRavixCtrl::put_Language__nocheck(LONG value) {
  // The built-in windows follow at once (they listen to the table).
  QRavix::UI::SetUiLanguage(static_cast<DWORD>(value));
  // A language the control does not speak leaves the one in effect: that is what the
  // other windows follow.
  const auto effective = static_cast<DWORD>(QRavix::UI::GetLanguage());
  QfmSetLanguage(static_cast<std::uint16_t>(effective));
  RmSetConsoleLanguage(static_cast<WORD>(effective));
  return S_OK;
}

HRESULT CQRavixCtrl::SetCustomString__nocheck(LONG stringId, BSTR text, LONG* result) {
  if (result == nullptr) return E_POINTER;
  // The container's text is kept as it stands: the windows show it as plain text.
  const bool taken = stringId >= 0 && QRavix::UI::StringTable::Instance().SetCustomText(
                                          static_cast<std::uint32_t>(stringId), View(text));
  *result = taken ? 0 : 1;
  return S_OK;
}

HRESULT CQRavixCtrl::get_BackgroundColor__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = backgroundColor;
  return S_OK;
}

HRESULT CQRavixCtrl::put_BackgroundColor__nocheck(LONG value) {
  backgroundColor = value;
  // Repainted at once, background erased, so the new colour shows without waiting for
  // the next paint.
  HWND hwnd = window;
  if (hwnd != nullptr && IsWindow(hwnd)) {
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
  }
  return S_OK;
}

namespace {

// The drawing area of the control's remote view, as its drawing window measures it.
SIZE ViewSize(HWND window, KxSkinView* skin) {
  RECT client{};
  if (window == nullptr || !GetClientRect(window, &client)) return SIZE{0, 0};
  int dx = 0, dy = 0;
  if (skin != nullptr) skin->GetWindowOffset(&dx, &dy);
  return SIZE{client.right - client.left - dx, client.bottom - client.top - dy};
}

}  // namespace

HRESULT CQRavixCtrl::get_ControlWidth__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = ViewSize(window, skin).cx;
  return S_OK;
}

HRESULT CQRavixCtrl::get_ControlHeight__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = ViewSize(window, skin).cy;
  return S_OK;
}

HRESULT CQRavixCtrl::get_Version__nocheck(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  constexpr std::uint32_t kVersionText = 20;
  std::u16string text;
  if (!QRavix::UI::StringTable::Instance().Load(kVersionText, &text) || text.empty()) {
    const std::string built = std::to_string(pgr::interop::kKxMajor) + "." + std::to_string(pgr::interop::kKxMinor) + "." +
                              std::to_string(pgr::interop::kKxBuildYear) + "." +
                              std::to_string(pgr::interop::kKxBuildNumber);
    text = pgr::sys::Utf8ToUtf16String(built);
  }
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQRavixCtrl::SaveSupportLog__nocheck(BSTR filename, BSTR appendLogLines) {
  // The lines are the container's text: written as they stand, never read as a format.
  if (appendLogLines != nullptr && SysStringLen(appendLogLines) > 0) {
    std::string lines;
    if (pgr::sys::Utf16ToUtf8String(View(appendLogLines), &lines)) QtlLogText(lines.c_str());
  }
  const std::u16string_view name = View(filename);
  std::string path;
  if (name.empty() || name.find(u'\0') != std::u16string_view::npos ||
      !pgr::sys::Utf16ToUtf8String(name, &path)) {
    return E_INVALIDARG;
  }
  return QtlLogSaveToFile(path.c_str()) ? S_OK : E_FAIL;
}

bool CQRavixCtrl::IsPathInFolder(std::u16string_view modulePath, std::u16string_view folder) {
  while (folder.size() > 1 && folder.back() == u'/') folder.remove_suffix(1);
  if (folder.empty() || modulePath.size() <= folder.size()) return false;
  // A sibling whose name only begins like the folder ("...Files2") is not inside it.
  if (modulePath[folder.size()] != u'/') return false;
  return pgr::sys::WinCompareNoCase(modulePath.data(), folder.size(), folder.data(),
                                    folder.size()) == 0;
}

HRESULT CQRavixCtrl::get_IsWebSafeInstallPath__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = VARIANT_FALSE;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&CreateSabrelControl), &info) == 0 ||
      info.dli_fname == nullptr) {
    return S_OK;
  }
  std::u16string modulePath = pgr::sys::Utf8ToUtf16String(info.dli_fname);
  WCHAR windows[1024] = {};
  const UINT length = GetWindowsDirectoryW(windows, 1024);
  if (length == 0 || length >= 1024 || modulePath.size() > 1024) return S_OK;
  std::u16string folder(windows, length);
  folder += u"/Downloaded Program Files";
  *value = IsPathInFolder(modulePath, folder) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

DWORD CQRavixCtrl::CallDriver(const DriverCall& call) {
  QRavix::X::Networker& driver = *networker_;
  auto text = [&call](std::size_t i) -> const std::u16string& {
    static const std::u16string kEmpty;
    return i < call.texts.size() ? call.texts[i] : kEmpty;
  };
  switch (call.request) {
    case DriverRequest::BeginSession:
      if (call.properties == nullptr) return QRavix::QGA_ERROR;
      return driver.BeginSession(call.value, *call.properties);
    case DriverRequest::EndSession:
      return driver.EndSession(call.value);
    case DriverRequest::Status:
      return static_cast<DWORD>(driver.GetSessionStatus());
    case DriverRequest::CancelLogin:
      return driver.CancelLogin();
    case DriverRequest::LoginPassword:
      return driver.SendLoginPassword(text(0), text(1));
    case DriverRequest::LoginKovra:
      return driver.SendLoginKovra(text(0), text(1), text(2), text(3));
    case DriverRequest::LoginWindows:
      return driver.SendLoginWindows(text(0), text(1), text(2), text(3));
    case DriverRequest::LoginLdap:
      return driver.SendLoginLdap(text(0), text(1), text(2));
    case DriverRequest::LoginRsa:
      return driver.SendLoginRsa(text(0), text(1), text(2), text(3));
    case DriverRequest::LoginRsaPin:
      return driver.SendLoginRsaPin(text(0));
    case DriverRequest::LoginNac:
      return driver.SendLoginNAC(text(0), text(1));
    case DriverRequest::ProvideNacTicket:
      return driver.ProvideNacTicketAndSendLogin();
    case DriverRequest::ElevationRequest:
      return driver.SendElevationRequest();
    case DriverRequest::ElevationLogin:
      return driver.SendElevationLogin(text(0), text(1), text(2));
    case DriverRequest::ApplyProperties:
      if (call.properties == nullptr) return QRavix::QGA_ERROR;
      return driver.ApplyProperties(*call.properties, call.value);
  }
  return QRavix::QGA_ERROR;
}

bool CQRavixCtrl::DriverElevationBits(DWORD* bits, LONG* error) {
  *bits = 0;
  // Without a running session: the system error "the network connection does not exist".
  *error = 2250;
  std::lock_guard hold(networker_->m_Lock);
  auto* session = dynamic_cast<KxSessionSingleClientRc*>(networker_->m_pSession);
  if (session == nullptr) return false;
  const std::int32_t own = session->GetStatus();
  if (own < 6 || own >= 1025) return false;
  DWORD hostError = 0;
  *bits = session->GetEleRequestStatusBits(&hostError);
  *error = static_cast<LONG>(hostError);
  return true;
}
