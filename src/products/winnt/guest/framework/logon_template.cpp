// The login kinds are the session engine's (the values the Host's login request carries
// through the control's login events); only its constants are used here, nothing of the
// engine is linked.

#include "lib/session/client_session.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"

UINT LogonTemplateForAuthKind(DWORD authKind, bool systemLogin) {
  switch (authKind) {
    case kx_auth_kind::kPassword:
      return IDD_LOGON_PASSWORD;
    case kx_auth_kind::kGuestId:
      return IDD_LOGON_PELGAR;
    case kx_auth_kind::kDirectory:
      return IDD_LOGON_LDAP;
    case kx_auth_kind::kWindows:
      return systemLogin ? IDD_LOGON_SYSTEM : IDD_LOGON_WINDOWS;
    case kx_auth_kind::kAccessControl:
      return IDD_LOGON_NIMBARA;
    default:
      return 0;
  }
}
