// The control's side of the built-in user interface: its window, its chain and the
// methods and properties the built-in windows use.

#include "platform/com/com_types.h"
#include "products/control/control_object.h"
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

std::u16string TakeText(BSTR text) {
  std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : std::u16string();
  if (text != nullptr) {
    // Hosted-service passwords pass here: the copy the call handed out is overwritten.
    volatile WCHAR* p = text;
    for (UINT i = 0; i < SysStringLen(text); ++i) p[i] = 0;
  }
  SysFreeString(text);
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
  TakeText(text);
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
