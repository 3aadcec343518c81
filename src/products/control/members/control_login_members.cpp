// The control's login members: the container's answers to the login events, each checked
// here and handed to the session driver, whose handler sends it to the Host (or gateway, or
// hosted service). A null string counts as empty. The wrapper has already answered a
// control that is not open (QGA_ERR_NOT_OPENED, or QGA_ERROR for the Pelgar logins, which
// the driver answers for themselves).

#include <algorithm>
#include <initializer_list>
#include <string>

#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"

namespace {

std::u16string Text(BSTR text) {
  return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text));
}

}  // namespace

HRESULT CQRavixCtrl::SendLoginRequest(DriverRequest request, std::initializer_list<BSTR> texts,
                                      LONG* result) {
  if (result == nullptr) return E_POINTER;
  DriverCall call{request};
  for (BSTR text : texts) call.texts.push_back(Text(text));
  *result = static_cast<LONG>(CallDriver(call));
  // The strings carry passwords and codes: none stays behind in freed memory.
  for (std::u16string& text : call.texts) std::fill(text.begin(), text.end(), u'\0');
  return S_OK;
}

HRESULT CQRavixCtrl::SendLoginPassword__nocheck(BSTR password, LONG* result) {
  return SendLoginPassword2FA__nocheck(password, nullptr, result);
}

HRESULT CQRavixCtrl::SendLoginPassword2FA__nocheck(BSTR password, BSTR code, LONG* result) {
  if (result == nullptr) return E_POINTER;
  if (IsClosing()) {
    *result = QRavix::QGA_ERR_INVALID_STATUS;
    return S_OK;
  }
  return SendLoginRequest(DriverRequest::LoginPassword, {password, code}, result);
}

HRESULT CQRavixCtrl::SendLoginPelgar__nocheck(BSTR guestId, BSTR password, BSTR newPassword,
                                              LONG* result) {
  return SendLoginPelgar2FA__nocheck(guestId, password, newPassword, nullptr, result);
}

HRESULT CQRavixCtrl::SendLoginPelgar2FA__nocheck(BSTR guestId, BSTR password, BSTR newPassword,
                                                 BSTR code, LONG* result) {
  return SendLoginRequest(DriverRequest::LoginKovra, {guestId, password, newPassword, code}, result);
}

HRESULT CQRavixCtrl::SendLoginWindows__nocheck(BSTR user, BSTR domain, BSTR password,
                                               LONG* result) {
  return SendLoginWindows2FA__nocheck(user, domain, password, nullptr, result);
}

HRESULT CQRavixCtrl::SendLoginWindows2FA__nocheck(BSTR user, BSTR domain, BSTR password,
                                                  BSTR code, LONG* result) {
  return SendLoginRequest(DriverRequest::LoginWindows, {user, domain, password, code}, result);
}

HRESULT CQRavixCtrl::SendCurrentUserLoginWindows__nocheck(LONG* result) {
  return SendCurrentUserLoginWindows2FA__nocheck(nullptr, result);
}

// A page could otherwise have the local user's own credentials sent to a Host it chose;
// and there is no logon session here whose credentials could go.
HRESULT CQRavixCtrl::SendCurrentUserLoginWindows2FA__nocheck(BSTR, LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = QRavix::QGA_ERR_NOT_AVAILABLE;
  return S_OK;
}

HRESULT CQRavixCtrl::SendLoginLdap__nocheck(BSTR server, BSTR user, BSTR password,
                                            LONG* result) {
  return SendLoginRequest(DriverRequest::LoginLdap, {server, user, password}, result);
}

HRESULT CQRavixCtrl::SendLoginRsa__nocheck(BSTR user, BSTR passcode, BSTR password,
                                           BSTR newPassword, LONG* result) {
  return SendLoginRequest(DriverRequest::LoginRsa, {user, passcode, password, newPassword}, result);
}

HRESULT CQRavixCtrl::SendLoginRsaPin__nocheck(BSTR pin, LONG* result) {
  return SendLoginRequest(DriverRequest::LoginRsaPin, {pin}, result);
}

namespace {

// The hosted-service strings the container set after BeginSession reach the running
// connection before its login goes: a fresh record with only those strings, applied with
// the hosted-service change bit.
constexpr DWORD kHostedServiceStrings = 0x200000;

}  // namespace

HRESULT CQRavixCtrl::ProvideNacTicketAndSendLogin__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  if (IsClosing()) {
    *result = QRavix::QGA_ERR_INVALID_STATUS;
    return S_OK;
  }
  QRavix::ConnectionProperties strings;
  strings.CopyNimbaraFrom(nextConnection_);
  DriverCall apply{DriverRequest::ApplyProperties, kHostedServiceStrings};
  apply.properties = &strings;
  CallDriver(apply);
  *result = static_cast<LONG>(CallDriver({DriverRequest::ProvideNacTicket}));
  return S_OK;
}

HRESULT CQRavixCtrl::SendLoginNAC__nocheck(BSTR ticket, BSTR secret, LONG* result) {
  if (result == nullptr) return E_POINTER;
  if (IsClosing()) {
    *result = QRavix::QGA_ERR_INVALID_STATUS;
    return S_OK;
  }
  QRavix::ConnectionProperties strings;
  strings.CopyNimbaraFrom(nextConnection_);
  DriverCall apply{DriverRequest::ApplyProperties, kHostedServiceStrings};
  apply.properties = &strings;
  CallDriver(apply);
  return SendLoginRequest(DriverRequest::LoginNac, {ticket, secret}, result);
}

HRESULT CQRavixCtrl::CancelLogin__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallDriver({DriverRequest::CancelLogin}));
  return S_OK;
}

HRESULT CQRavixCtrl::HresultOfEngineError(LONG error) {
  if (error < -32768) return static_cast<HRESULT>(error);
  if (error >= 32768) return E_FAIL;
  return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(error) & 0xFFFFu));
}

HRESULT CQRavixCtrl::get_GetEleRequestStatusBits__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  DWORD bits = 0;
  LONG error = 0;
  *value = 0;
  if (!DriverElevationBits(&bits, &error)) return S_OK;
  *value = static_cast<LONG>(bits);
  return (bits & QRavix::MHUAC_ERRMASK) != 0 ? HresultOfEngineError(error) : S_OK;
}

HRESULT CQRavixCtrl::GetEleRequestStatusBitsErr__nocheck(LONG* winError, LONG* result) {
  if (winError == nullptr || result == nullptr) return E_POINTER;
  DWORD bits = 0;
  LONG error = 0;
  if (!DriverElevationBits(&bits, &error)) return HresultOfEngineError(error);
  *result = static_cast<LONG>(bits);
  *winError = error;
  return S_OK;
}

HRESULT CQRavixCtrl::SendRequestElevation__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(CallDriver({DriverRequest::ElevationRequest}));
  return S_OK;
}

HRESULT CQRavixCtrl::SendLoginElevation__nocheck(BSTR user, BSTR domain, BSTR password,
                                                 LONG* result) {
  if (result == nullptr) return E_POINTER;
  if (SysStringLen(user) == 0 || SysStringLen(password) == 0) {
    *result = QRavix::QGA_ERR_INVALID_PARAMETER;
    return S_OK;
  }
  if (!AllowSafetyLevel(QRavix::SafetyLevel::ActiveConnection)) {
    *result = QRavix::QGA_ERR_NOT_SAFE;
    return S_OK;
  }
  if (!IsOpened()) {
    *result = QRavix::QGA_ERR_NOT_OPENED;
    return S_OK;
  }
  // An empty domain goes as none: the Host then uses its own.
  return SendLoginRequest(DriverRequest::ElevationLogin, {user, domain, password}, result);
}

HRESULT CQRavixCtrl::get_UseOneTimePassword__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = useOneTimePassword ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::put_UseOneTimePassword__nocheck(VARIANT_BOOL value) {
  useOneTimePassword = value != VARIANT_FALSE;
  return S_OK;
}
