#pragma once
// The control's login listener: the Host's login requests of a control's session become
// the control's login events, raised on the control's thread with what the Host said
// about the login. A request on a session without a control is left to the session
// (answer 1), which then reports and closes.

#include "lib/session/client_handler.h"
#include "products/control/engine/login_records.h"

class CQRavixCtrl;

class KxLoginListenerX : public KxGuiCallback {
 public:
  DWORD OnLoginPassword(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginPelgar(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginWindows(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginLdap(KxSessionSingleClient* session, DWORD reason) override;
  DWORD OnLoginRsa(KxSessionSingleClient* session, DWORD reason, DWORD shadow) override;
  DWORD OnEnterRsaPincode(KxSessionSingleClient* session, DWORD reason, DWORD mode,
                          const WCHAR* pin, DWORD minLength, DWORD maxLength,
                          bool nonNumeric) override;

  // What the Host said about the login, from the session's handler.
  static KxConnectionRecord BuildConnectionRecord(KxSessionSingleClient* session, bool windows);
  static KxNacLoginRecord BuildNacRecord(KxSessionSingleClient* session);

 private:
  // The control of the session's entry, with the session stored as the driver's login
  // session; null when there is none.
  static CQRavixCtrl* TakeRequest(KxSessionSingleClient* session);
};
