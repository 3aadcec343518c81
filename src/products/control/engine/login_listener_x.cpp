/*
 * Turns a session's login callbacks into events on the control that owns the session. Each
 * callback first goes through TakeRequest, which finds the control and stores the session in its
 * driver, then gathers what the event needs and posts a task to the control. The data is captured
 * by value, since the task may run after the callback has returned. Answer 0 means that the event
 * was posted, not that the login succeeded.
 */
#include "products/control/engine/login_listener_x.h"

#include <cstring>

#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/control_handlers.h"

namespace {

// The class test has to come before the cast, which is valid only for that session class. A
// session of another class has no entry here, so TakeRequest finds no control and the callback
// answers 1.
void* OwnerEntryOf(KxSessionSingleClient* session) {
  if (KxIsClass(session, "KxSessionSingleClientRc")) {
    return static_cast<KxSessionSingleClientRc*>(session)->GetOwnerEntry();
  }
  if (KxIsClass(session, "KxSessionSingleClientGateway")) return KxGatewaySessionOwnerEntry(session);
  return nullptr;
}

KxHandlerSessionClient* ClientHandlerOf(KxSessionSingleClient* session) {
  return session != nullptr ? static_cast<KxHandlerSessionClient*>(session->GetHandler())
                            : nullptr;
}

// The system's 8-bit form of the text.
std::string Narrow(const KxString& text) {
  // Building a std::string from a null pointer is undefined, so a null result becomes an empty
  // string.
  const char* ansi = text.GetAnsi();
  return ansi != nullptr ? std::string(ansi) : std::string();
}

}  // namespace

CQRavixCtrl* KxLoginListenerX::TakeRequest(KxSessionSingleClient* session) {
  void* entry = OwnerEntryOf(session);
  CQRavixCtrl* control = entry != nullptr ? QRavixModule::Instance().FindRegisteredOwner(entry)
                                          : nullptr;
  if (control == nullptr) return nullptr;
  // The session is stored under the driver's callback lock, and before the caller posts its task,
  // so the event handler already finds it in the driver. When no control is found, no driver is
  // touched.
  QRavix::X::Networker& driver = control->GetNetworker();
  driver.LockCallbacks();
  driver.loginSession = session;
  driver.UnlockCallbacks();
  return control;
}

KxConnectionRecord KxLoginListenerX::BuildConnectionRecord(KxSessionSingleClient* session,
                                                           bool windows) {
  KxConnectionRecord record;
  KxHandlerSessionClient* handler = ClientHandlerOf(session);
  // Without a handler the record keeps its defaults, and the password, Pelgar and Windows
  // callbacks still post their event with it.
  if (handler == nullptr) return record;
  if (windows && !handler->AcceptsDomain()) record.flags |= KxConnectionRecord::kNoDomain;
  if ((handler->GetFeatureListEx2() & (1u << 30)) != 0) {
    record.flags |= KxConnectionRecord::kTwoFactorEnabled;
  }
  if (handler->GetFlags2fa() != 0) record.flags |= KxConnectionRecord::kTwoFactorDigitsOnly;
  const KxLoginStatus& last = handler->GetLastStatus();
  record.messageId = last.message.id;
  record.messageText = last.message.text;
  record.arguments = last.message.args;
  // The 64-bit time is split into two halves: 0x0000000500000007 gives low 7 and high 5.
  record.hostTimeLow = static_cast<std::uint32_t>(last.hostTime);
  record.hostTimeHigh = static_cast<std::uint32_t>(last.hostTime >> 32);
  record.codeLength2fa = handler->GetCodeLength2fa();
  // Formatting comes last because it works on the record, whose message id, text and arguments
  // must be filled in by then.
  QRavix::UI::FormatMessageText(&record);
  return record;
}

KxNacLoginRecord KxLoginListenerX::BuildNacRecord(KxSessionSingleClient* session) {
  KxNacLoginRecord record;
  KxHandlerSessionClient* handler = ClientHandlerOf(session);
  if (handler == nullptr) return record;
  record.directDomainName = Narrow(handler->GetNacDirectDomainName());
  record.directDomainUrl = Narrow(handler->GetNacDirectDomainUrl());
  // The id is read once and split like the host time, so both halves belong to the same value.
  const std::uint64_t id = handler->GetNacConnectionHostId();
  record.connectionHostIdLow = static_cast<std::uint32_t>(id);
  record.connectionHostIdHigh = static_cast<std::uint32_t>(id >> 32);
  record.directDomainHostName = Narrow(handler->GetNacDirectDomainHostName());
  return record;
}

DWORD KxLoginListenerX::OnLoginPassword(KxSessionSingleClient* session, DWORD reason) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  KxConnectionRecord record = BuildConnectionRecord(session, false);
  // The handled flag lives inside the task, so its value cannot reach the session, which has its
  // answer by then.
  control->PostUiTask([reason, record](CQRavixCtrl& c) {
    bool handled = false;
    c.OnLoginPassword(reason, &handled, record);
  });
  return 0;
}

DWORD KxLoginListenerX::OnLoginNimbaraAccessControl(KxSessionSingleClient* session,
                                                    DWORD reason) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  // Only reason 0 carries the handler's details; any other reason sends a default record.
  KxNacLoginRecord record = reason == 0 ? BuildNacRecord(session) : KxNacLoginRecord{};
  control->PostUiTask([reason, record](CQRavixCtrl& c) {
    bool handled = false;
    c.OnLoginNimbaraAccessControl(reason, &handled, record);
  });
  return 0;
}

DWORD KxLoginListenerX::OnLoginPelgar(KxSessionSingleClient* session, DWORD reason) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  KxHandlerSessionClient* handler = ClientHandlerOf(session);
  // The class is tested first, so GetKssNext is asked only of that handler class. The answer is
  // taken now rather than in the task, and travels as a 16-bit -1 for true or 0 for false.
  const std::int16_t flag =
      KxIsClass(handler, "KxHandlerSessionClientRcX") && handler->GetKssNext() ? -1 : 0;
  KxConnectionRecord record = BuildConnectionRecord(session, false);
  control->PostUiTask([reason, flag, record](CQRavixCtrl& c) {
    bool handled = false;
    c.OnLoginPelgar(reason, flag, &handled, record);
  });
  return 0;
}

DWORD KxLoginListenerX::OnLoginWindows(KxSessionSingleClient* session, DWORD reason) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  // Passing true lets the record carry kNoDomain when the handler accepts no domain; the password
  // and Pelgar logins pass false and never set it.
  KxConnectionRecord record = BuildConnectionRecord(session, true);
  control->PostUiTask([reason, record](CQRavixCtrl& c) {
    bool handled = false;
    c.OnLoginWindows(reason, &handled, record);
  });
  return 0;
}

DWORD KxLoginListenerX::OnLoginLdap(KxSessionSingleClient* session, DWORD reason) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  // This event has no record, so the reason is all the task needs to keep.
  control->PostUiTask([reason](CQRavixCtrl& c) { c.OnLoginLdap(reason); });
  return 0;
}

DWORD KxLoginListenerX::OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  control->PostUiTask([reason, shadow](CQRavixCtrl& c) { c.OnLoginRsa(reason, shadow); });
  return 0;
}

DWORD KxLoginListenerX::OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason,
                                          DWORD mode, const WCHAR* pin, DWORD minLength,
                                          DWORD maxLength, bool nonNumeric) {
  CQRavixCtrl* control = TakeRequest(session);
  if (control == nullptr) return 1;
  // The text is copied here because the task must not depend on the caller's buffer staying alive;
  // a null pin becomes an empty suggestion.
  std::u16string suggested = pin != nullptr ? pin : u"";
  const std::int16_t numeric = nonNumeric ? -1 : 0;
  control->PostUiTask([=](CQRavixCtrl& c) {
    c.OnEnterRsaPincode(reason, mode, suggested, minLength, maxLength, numeric);
  });
  return 0;
}
