// The control's session members: each maps its arguments and asks the session driver,
// whose handler's value is the member's result code.

#include <string>

#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/networker.h"

namespace {

// A BSTR as text; null as empty.
std::u16string Str(BSTR text) {
  return text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

HRESULT Answer(LONG* result, DWORD value) {
  if (result == nullptr) return E_POINTER;
  *result = static_cast<LONG>(value);
  return S_OK;
}

}  // namespace

HRESULT CQRavixCtrl::BeginSession__nocheck(LONG sessionType, LONG* result) {
  if (result == nullptr) return E_POINTER;
  const DWORD target = QRavix::X::TargetOfSessionType(sessionType);
  if (target == 0) return Answer(result, QRavix::QGA_ERR_INVALID_PARAMETER);
  return Answer(result, networker_.BeginSession(target, nextConnection_));
}

HRESULT CQRavixCtrl::EndSession__nocheck(LONG sessionType, LONG* result) {
  if (result == nullptr) return E_POINTER;
  const DWORD target = QRavix::X::TargetOfSessionType(sessionType);
  if (target == 0) return Answer(result, QRavix::QGA_ERR_INVALID_PARAMETER);
  return Answer(result, networker_.EndSession(target));
}

HRESULT CQRavixCtrl::CancelLogin__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.CancelLogin());
}

HRESULT CQRavixCtrl::SendLoginPassword__nocheck(BSTR password, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginPassword(Str(password), {}));
}

HRESULT CQRavixCtrl::SendLoginPassword2FA__nocheck(BSTR password, BSTR code, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginPassword(Str(password), Str(code)));
}

HRESULT CQRavixCtrl::SendLoginPelgar__nocheck(BSTR id, BSTR password, BSTR newPassword,
                                              LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginKovra(Str(id), Str(password), Str(newPassword), {}));
}

HRESULT CQRavixCtrl::SendLoginPelgar2FA__nocheck(BSTR id, BSTR password, BSTR newPassword,
                                                 BSTR code, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result,
                networker_.SendLoginKovra(Str(id), Str(password), Str(newPassword), Str(code)));
}

HRESULT CQRavixCtrl::SendLoginWindows__nocheck(BSTR user, BSTR domain, BSTR password,
                                               LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginWindows(Str(user), Str(domain), Str(password), {}));
}

HRESULT CQRavixCtrl::SendLoginWindows2FA__nocheck(BSTR user, BSTR domain, BSTR password,
                                                  BSTR code, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result,
                networker_.SendLoginWindows(Str(user), Str(domain), Str(password), Str(code)));
}

HRESULT CQRavixCtrl::SendCurrentUserLoginWindows__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendCurrentUserLoginWindows({}));
}

HRESULT CQRavixCtrl::SendCurrentUserLoginWindows2FA__nocheck(BSTR code, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendCurrentUserLoginWindows(Str(code)));
}

HRESULT CQRavixCtrl::SendLoginLdap__nocheck(BSTR server, BSTR user, BSTR password,
                                            LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginLdap(Str(server), Str(user), Str(password)));
}

HRESULT CQRavixCtrl::SendLoginRsa__nocheck(BSTR user, BSTR passcode, BSTR password,
                                           BSTR newPassword, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginRsa(Str(user), Str(passcode), Str(password),
                                                Str(newPassword)));
}

HRESULT CQRavixCtrl::SendLoginRsaPin__nocheck(BSTR pin, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginRsaPin(Str(pin)));
}

HRESULT CQRavixCtrl::SendLoginNAC__nocheck(BSTR ticket, BSTR secret, LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendLoginNAC(Str(ticket), Str(secret)));
}

HRESULT CQRavixCtrl::ProvideNacTicketAndSendLogin__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.ProvideNacTicketAndSendLogin());
}

HRESULT CQRavixCtrl::SendRequestElevation__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendElevationRequest());
}

HRESULT CQRavixCtrl::SendLoginElevation__nocheck(BSTR user, BSTR domain, BSTR password,
                                                 LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Answer(result, networker_.SendElevationLogin(Str(user), Str(domain), Str(password),
                                                      user != nullptr, password != nullptr));
}

HRESULT CQRavixCtrl::get_IsConnected__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_.IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::get_SessionStatus__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = QRavix::X::ReportedSessionStatus(networker_.GetSessionStatus());
  return S_OK;
}

HRESULT CQRavixCtrl::get_AccessPrivileges__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_.GetAccessPrivileges(true);
  return S_OK;
}
