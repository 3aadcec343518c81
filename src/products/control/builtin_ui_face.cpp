// The control's side of the built-in user interface: its window, its chain and the
// methods and properties the built-in windows use.

#include <iterator>

#include "platform/com/com_types.h"
#include "products/control/com/connection_properties.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/control_dispatch.h"
#include "products/control/ui/status_window.h"

namespace {

// Raises the status text of a login reason on the control's chain, as the engine reports
// a session status.
class ReasonReport final : public QRavix::UI::StatusWindow {
 public:
  explicit ReasonReport(QRavix::UI::Subscriber& root) : root_(root) {}
  void AddRef() override {}
  void Release() override {}
  void ShowSessionStatus(std::uint32_t number, const WCHAR* text, std::int16_t) override {
    QRavix::UI::EventParamRecord param;
    root_.OnErrorMsg(static_cast<LONG>(number), text, &param);
  }

 private:
  QRavix::UI::Subscriber& root_;
};

// Hosted-service passwords pass here: a COM string is overwritten before it is freed.
void WipeAndFree(BSTR text) {
  if (text != nullptr) {
    volatile WCHAR* p = text;
    for (UINT i = 0; i < SysStringLen(text); ++i) p[i] = 0;
  }
  SysFreeString(text);
}

std::u16string TakeText(BSTR text) {
  std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
  WipeAndFree(text);
  return out;
}

}  // namespace

HWND CQRavixCtrl::BuiltInFace::ControlWindow() {
  return self_->messageOnlyWindow_ ? nullptr : self_->window;
}

QRavix::UI::Subscriber* CQRavixCtrl::BuiltInFace::EventRoot() { return &self_->chain_.Root(); }
QRavix::UI::SubscriberSet* CQRavixCtrl::BuiltInFace::FirstRelaySet() { return &self_->chain_.EarlySet(); }
QRavix::UI::SubscriberSet* CQRavixCtrl::BuiltInFace::SecondRelaySet() { return &self_->chain_.LateSet(); }

bool CQRavixCtrl::BuiltInFace::IsOpen() { return self_->IsOpened(); }

LONG CQRavixCtrl::BuiltInFace::Open() {
  LONG result = 0;
  self_->Open__nocheck(&result);
  return result;
}

LONG CQRavixCtrl::BuiltInFace::BeginSession(LONG sessionType) {
  LONG result = 0;
  self_->BeginSessionChecked(sessionType, &result);
  return result;
}

void CQRavixCtrl::BuiltInFace::CancelLogin() {
  LONG result = 0;
  self_->face_.Core()->CancelLogin(&result);
}

LONG CQRavixCtrl::BuiltInFace::ProvideNacTicketAndSendLogin() {
  LONG result = 0;
  self_->ProvideNacTicketAndSendLogin__nocheck(&result);
  return result;
}

HRESULT CQRavixCtrl::BuiltInFace::SendLogin(LoginCall call, WCHAR* const* texts, std::size_t count, LONG* result) {
  constexpr std::size_t kArguments[] = {1, 2, 3, 4, 3, 4, 0, 1, 3, 4, 1};
  const auto index = static_cast<std::size_t>(call);
  if (result == nullptr || index >= std::size(kArguments) || count != kArguments[index]) return E_INVALIDARG;
  *result = 0;
  BSTR const* t = texts;
  switch (call) {
    case LoginCall::Password: return self_->SendLoginPassword__nocheck(t[0], result);
    case LoginCall::Password2FA: return self_->SendLoginPassword2FA__nocheck(t[0], t[1], result);
    case LoginCall::Pelgar: return self_->SendLoginPelgar__nocheck(t[0], t[1], t[2], result);
    case LoginCall::Pelgar2FA: return self_->SendLoginPelgar2FA__nocheck(t[0], t[1], t[2], t[3], result);
    case LoginCall::Windows: return self_->SendLoginWindows__nocheck(t[0], t[1], t[2], result);
    case LoginCall::Windows2FA: return self_->SendLoginWindows2FA__nocheck(t[0], t[1], t[2], t[3], result);
    case LoginCall::CurrentUserWindows: return self_->SendCurrentUserLoginWindows__nocheck(result);
    case LoginCall::CurrentUserWindows2FA: return self_->SendCurrentUserLoginWindows2FA__nocheck(t[0], result);
    case LoginCall::Ldap: return self_->SendLoginLdap__nocheck(t[0], t[1], t[2], result);
    case LoginCall::Rsa: return self_->SendLoginRsa__nocheck(t[0], t[1], t[2], t[3], result);
    case LoginCall::RsaPin: return self_->SendLoginRsaPin__nocheck(t[0], result);
  }
  return E_INVALIDARG;
}

std::u16string CQRavixCtrl::BuiltInFace::HostDisplayName() {
  // The connection's display name, else the address it went to; nothing while closed.
  if (!self_->IsOpened()) return {};
  QRavix::ConnectionProperties current;
  if (self_->GetNetworker().GetCurrentProperties(&current) != 0) return {};
  std::u16string name = current.HostDisplayName.value_or(std::u16string());
  if (name.empty()) name = current.HostAddress.value_or(std::u16string());
  return name;
}

std::u16string CQRavixCtrl::BuiltInFace::GetNimbaraText(NimbaraText which) {
  BSTR text = nullptr;
  switch (which) {
    case NimbaraText::Address: self_->get_NimbaraAddress__nocheck(&text); break;
    case NimbaraText::Domain: self_->get_NimbaraCredentialsDomain__nocheck(&text); break;
    case NimbaraText::Account: self_->get_NimbaraCredentialsAccount__nocheck(&text); break;
    case NimbaraText::Password: self_->get_NimbaraCredentialsPassword__nocheck(&text); break;
    case NimbaraText::TwoFactor: self_->get_NimbaraCredentials2FA__nocheck(&text); break;
    case NimbaraText::SessionId: self_->get_NimbaraSessionId__nocheck(&text); break;
  }
  return TakeText(text);
}

void CQRavixCtrl::BuiltInFace::PutNimbaraText(NimbaraText which, std::u16string_view value) {
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (text == nullptr) return;
  switch (which) {
    case NimbaraText::Address: self_->put_NimbaraAddress__nocheck(text); break;
    case NimbaraText::Domain: self_->put_NimbaraCredentialsDomain__nocheck(text); break;
    case NimbaraText::Account: self_->put_NimbaraCredentialsAccount__nocheck(text); break;
    case NimbaraText::Password: self_->put_NimbaraCredentialsPassword__nocheck(text); break;
    case NimbaraText::TwoFactor: self_->put_NimbaraCredentials2FA__nocheck(text); break;
    case NimbaraText::SessionId: self_->put_NimbaraSessionId__nocheck(text); break;
  }
  // No copy: what was put may be the password the user typed.
  WipeAndFree(text);
}

std::u16string CQRavixCtrl::BuiltInFace::DefaultNimbaraAddress() { return QRavix::DefaultNimbaraAddress(); }

void CQRavixCtrl::BuiltInFace::ReportLoginReason(LONG reason) {
  ReasonReport report(self_->chain_.Root());
  GetSessionStatusText(static_cast<std::uint32_t>(reason), &report);
}

LONG CQRavixCtrl::BuiltInFace::BackgroundColor() {
  LONG colour = -1;
  self_->get_BackgroundColor__nocheck(&colour);
  return colour;
}

bool CQRavixCtrl::BuiltInFace::IsClosing() { return self_->IsClosing(); }

void CQRavixCtrl::BuiltInFace::FireOnFullScreenMode() { self_->comFace_.OnFullScreenMode(); }

LONG CQRavixCtrl::BuiltInFace::SendChatMessage(std::u16string_view text, LONG subCommand) {
  BSTR message = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (message == nullptr) return -1;
  LONG result = -1;
  if (FAILED(self_->SendChatMessage__nocheck(message, subCommand, &result))) result = -1;
  TakeText(message);  // a contribution is wiped like every text handed out
  return result;
}

void CQRavixCtrl::BuiltInFace::EndChatSession() {
  LONG result = 0;
  self_->EndSession__nocheck(QRavix::SessionType_Chat, &result);
}

QRavix::SabrinFont* CQRavixCtrl::BuiltInFace::ChatFont() { return self_->aux_.objects.chatFont; }

void CQRavixCtrl::BuiltInFace::AddRefControl() { self_->AddRef(); }

void CQRavixCtrl::BuiltInFace::ReleaseControl() { self_->Release(); }

std::u16string CQRavixCtrl::BuiltInFace::GetConnectionText(ConnectionText which) {
  BSTR text = nullptr;
  switch (which) {
    case ConnectionText::HostAddress: self_->get_HostAddress__nocheck(&text); break;
    case ConnectionText::HttpProxyAddress: self_->get_HttpProxyAddress__nocheck(&text); break;
    case ConnectionText::GatewayAddress: self_->get_GatewayAddress__nocheck(&text); break;
    case ConnectionText::ProvidedTicket: self_->get_NimbaraProvidedTicket__nocheck(&text); break;
    case ConnectionText::NameQualifier: self_->get_NimbaraNameQualifier__nocheck(&text); break;
  }
  return TakeText(text);
}

void CQRavixCtrl::BuiltInFace::PutConnectionText(ConnectionText which, std::u16string_view value) {
  BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (text == nullptr) return;
  switch (which) {
    case ConnectionText::HostAddress: self_->put_HostAddress__nocheck(text); break;
    case ConnectionText::HttpProxyAddress: self_->put_HttpProxyAddress__nocheck(text); break;
    case ConnectionText::GatewayAddress: self_->put_GatewayAddress__nocheck(text); break;
    case ConnectionText::ProvidedTicket: self_->put_NimbaraProvidedTicket__nocheck(text); break;
    case ConnectionText::NameQualifier: self_->put_NimbaraNameQualifier__nocheck(text); break;
  }
  WipeAndFree(text);
}

LONG CQRavixCtrl::BuiltInFace::GetConnectionNumber(ConnectionNumber which) {
  LONG value = 0;
  if (which == ConnectionNumber::PortNumber) {
    self_->get_PortNumber__nocheck(&value);
  } else {
    self_->get_CommProfile__nocheck(&value);
  }
  return value;
}

void CQRavixCtrl::BuiltInFace::PutConnectionNumber(ConnectionNumber which, LONG value) {
  if (which == ConnectionNumber::PortNumber) {
    self_->put_PortNumber__nocheck(value);
  } else {
    self_->put_CommProfile__nocheck(value);
  }
}

LONG CQRavixCtrl::BuiltInFace::CallStatusMember(StatusCall call) {
  LONG result = 1;
  HRESULT hr = E_INVALIDARG;
  switch (call) {
    case StatusCall::Close: hr = self_->Close__nocheck(&result); break;
    case StatusCall::EndChat: hr = self_->EndSession__nocheck(QRavix::SessionType_Chat, &result); break;
    case StatusCall::GoSolo: hr = self_->SendGoSolo__nocheck(&result); break;
    case StatusCall::SuspendGuests: hr = self_->SendGuardHost__nocheck(VARIANT_TRUE, &result); break;
    case StatusCall::ResumeGuests: hr = self_->SendGuardHost__nocheck(VARIANT_FALSE, &result); break;
    case StatusCall::RequestInput: hr = self_->RequestKeyboardAndMouseControl__nocheck(&result); break;
  }
  return FAILED(hr) ? 1 : result;
}

bool CQRavixCtrl::BuiltInFace::IsMultiguestAdminOnHost() {
  VARIANT_BOOL admin = VARIANT_FALSE;
  if (FAILED(self_->get_IsMultiguestAdminOnHost__nocheck(&admin))) return false;
  return admin != VARIANT_FALSE;
}
