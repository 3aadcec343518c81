// The control's session members answered by the session driver alone. (The session,
// login and elevation members with their checks are in control_session_members.cpp and
// control_login_members.cpp.)

#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

HRESULT CQRavixCtrl::get_AccessPrivileges__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_->GetAccessPrivileges(true);
  return S_OK;
}
