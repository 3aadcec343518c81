// The next connection's address members: the communication profile, the Host's address and
// port, the gateway and the Host's display name, read from and written to the control's
// next-connection record, which BeginSession hands to the session driver. The wrapper has
// traced the put and refused a null string where the member refuses one.

#include <string>

#include "products/control/com/connection_properties.h"
#include "products/control/control_object.h"

namespace {

// A new copy of a stored string (a null one gives a null BSTR).
HRESULT CopyOut(const QRavix::OptString& stored, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (!stored) return S_OK;
  *value = SysAllocStringLen(stored->data(), static_cast<UINT>(stored->size()));
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

void CopyIn(BSTR value, QRavix::OptString& stored) {
  if (value == nullptr) {
    stored.reset();
    return;
  }
  stored = std::u16string(value, SysStringLen(value));
}

}  // namespace

HRESULT CQRavixCtrl::get_CommProfile__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = nextConnection_.CommProfile;
  return S_OK;
}

HRESULT CQRavixCtrl::put_CommProfile__nocheck(LONG value) {
  // An out-of-range profile leaves the stored one.
  QRavix::PutValidated(nextConnection_, QRavix::ConnectionProperties::Field::CommProfile, value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_HostAddress__nocheck(BSTR* value) {
  return CopyOut(nextConnection_.HostAddress, value);
}

HRESULT CQRavixCtrl::put_HostAddress__nocheck(BSTR value) {
  CopyIn(value, nextConnection_.HostAddress);
  return S_OK;
}

HRESULT CQRavixCtrl::get_PortNumber__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = nextConnection_.PortNumber;
  return S_OK;
}

HRESULT CQRavixCtrl::put_PortNumber__nocheck(LONG value) {
  nextConnection_.PortNumber = value;
  return S_OK;
}

HRESULT CQRavixCtrl::get_GatewayAddress__nocheck(BSTR* value) {
  return CopyOut(nextConnection_.GatewayAddress, value);
}

HRESULT CQRavixCtrl::put_GatewayAddress__nocheck(BSTR value) {
  CopyIn(value, nextConnection_.GatewayAddress);
  return S_OK;
}

HRESULT CQRavixCtrl::get_HostDisplayName__nocheck(BSTR* value) {
  return CopyOut(nextConnection_.HostDisplayName, value);
}

HRESULT CQRavixCtrl::put_HostDisplayName__nocheck(BSTR value) {
  CopyIn(value, nextConnection_.HostDisplayName);
  return S_OK;
}
