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

// ---- the next connection's display, input, start-up, transport and hosted-service members ----

namespace {

using Field = QRavix::ConnectionProperties::Field;

VARIANT_BOOL Vb(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT ReadLong(LONG stored, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = stored;
  return S_OK;
}

HRESULT ReadFlag(bool set, VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = Vb(set);
  return S_OK;
}

// The stored 16-bit value as it is (the HTTP flags and the progressive build-up).
HRESULT ReadRaw(std::int16_t stored, VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<VARIANT_BOOL>(stored);
  return S_OK;
}

}  // namespace

// A live setting also goes to the running connection: the fresh record with only this field
// set, for the driver to write into the connection's entry and send to the Host.
void CQRavixCtrl::ApplyLiveSetting(const QRavix::ConnectionProperties& change) {
  if (!IsOpened()) return;
  CommandCall call;
  call.command = Command::Properties;
  call.values = {0};
  call.properties = change;
  CallCommand(call);
}

#define PGR_VALIDATED_LONG(Member, F)                                              \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(LONG* value) {                      \
    return ReadLong(nextConnection_.F, value);                                     \
  }                                                                                \
  HRESULT CQRavixCtrl::put_##Member##__nocheck(LONG value) {                       \
    QRavix::PutValidated(nextConnection_, Field::F, value);                        \
    return S_OK;                                                                   \
  }
PGR_VALIDATED_LONG(CompressionLevel, CompressionLevel)
PGR_VALIDATED_LONG(EncryptionPreferred, EncryptionPreferred)
PGR_VALIDATED_LONG(GraphicsMode, GraphicsMode)
PGR_VALIDATED_LONG(GraphicsMaxColors, GraphicsMaxColors)
PGR_VALIDATED_LONG(GraphicsCompression, GraphicsCompression)
#undef PGR_VALIDATED_LONG

HRESULT CQRavixCtrl::get_MouseMode__nocheck(LONG* value) {
  return ReadLong(nextConnection_.MouseMode, value);
}

HRESULT CQRavixCtrl::put_MouseMode__nocheck(LONG value) {
  QRavix::ConnectionProperties change;
  if (QRavix::PutValidated(nextConnection_, Field::MouseMode, value, &change)) {
    ApplyLiveSetting(change);
  }
  return S_OK;
}

HRESULT CQRavixCtrl::get_DesktopOptimizeMask__nocheck(LONG* value) {
  return ReadLong(nextConnection_.DesktopOptimization, value);
}

HRESULT CQRavixCtrl::put_DesktopOptimizeMask__nocheck(LONG value) {
  QRavix::ConnectionProperties change;
  if (QRavix::PutDesktopOptimizeMask(nextConnection_, value, &change)) ApplyLiveSetting(change);
  return S_OK;
}

HRESULT CQRavixCtrl::get_ShowRemoteMouseMovements__nocheck(VARIANT_BOOL* value) {
  return ReadFlag(nextConnection_.ShowRemoteMouseMovements != 0, value);
}

HRESULT CQRavixCtrl::put_ShowRemoteMouseMovements__nocheck(VARIANT_BOOL value) {
  nextConnection_.ShowRemoteMouseMovements = QRavix::StoredFlag(value);
  QRavix::ConnectionProperties change;
  change.ShowRemoteMouseMovements = nextConnection_.ShowRemoteMouseMovements;
  ApplyLiveSetting(change);
  return S_OK;
}

HRESULT CQRavixCtrl::get_AutoTakeControl__nocheck(VARIANT_BOOL* value) {
  return ReadFlag(nextConnection_.AutoTakeControl != 0, value);
}

HRESULT CQRavixCtrl::put_AutoTakeControl__nocheck(VARIANT_BOOL value) {
  nextConnection_.AutoTakeControl = QRavix::StoredFlag(value);
  QRavix::ConnectionProperties change;
  change.AutoTakeControl = nextConnection_.AutoTakeControl;
  ApplyLiveSetting(change);
  return S_OK;
}

// The start-up flags are stored as 1 or 0 and read true only as 1.
#define PGR_ONCONNECT_FLAG(Member)                                                 \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(VARIANT_BOOL* value) {              \
    return ReadFlag(QRavix::OnConnectFlagIsSet(nextConnection_.Member), value);    \
  }                                                                                \
  HRESULT CQRavixCtrl::put_##Member##__nocheck(VARIANT_BOOL value) {               \
    nextConnection_.Member = QRavix::StoredFlag(value);                            \
    return S_OK;                                                                   \
  }
PGR_ONCONNECT_FLAG(LockHostKeyboardOnConnect)
PGR_ONCONNECT_FLAG(BlankHostScreenOnConnect)
PGR_ONCONNECT_FLAG(GuardHostOnConnect)
#undef PGR_ONCONNECT_FLAG

// The single HTTP flags and the progressive build-up keep the VARIANT_BOOL as given.
#define PGR_RAW_FLAG(Member, F)                                                    \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(VARIANT_BOOL* value) {              \
    return ReadRaw(nextConnection_.F, value);                                      \
  }                                                                                \
  HRESULT CQRavixCtrl::put_##Member##__nocheck(VARIANT_BOOL value) {               \
    nextConnection_.F = value;                                                     \
    return S_OK;                                                                   \
  }
PGR_RAW_FLAG(HttpEncapHttpFlag, HttpEncapHttpFlag)
PGR_RAW_FLAG(HttpEncapTcpFlag, HttpEncapTcpFlag)
PGR_RAW_FLAG(HttpProxyHttpFlag, HttpProxyHttpFlag)
PGR_RAW_FLAG(HttpProxyTcpFlag, HttpProxyTcpFlag)
PGR_RAW_FLAG(GraphicsProgressiveQuality, GraphicsProgressiveQuality)
#undef PGR_RAW_FLAG

// The combined flags set both profiles' flags and read the HTTP profile's.
HRESULT CQRavixCtrl::get_HttpEncapFlag__nocheck(VARIANT_BOOL* value) {
  return ReadRaw(nextConnection_.HttpEncapHttpFlag, value);
}

HRESULT CQRavixCtrl::put_HttpEncapFlag__nocheck(VARIANT_BOOL value) {
  QRavix::PutHttpEncapFlag(nextConnection_, value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_HttpProxyFlag__nocheck(VARIANT_BOOL* value) {
  return ReadRaw(nextConnection_.HttpProxyHttpFlag, value);
}

HRESULT CQRavixCtrl::put_HttpProxyFlag__nocheck(VARIANT_BOOL value) {
  QRavix::PutHttpProxyFlag(nextConnection_, value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_RcvPortNumber__nocheck(LONG* value) {
  return ReadLong(nextConnection_.PortLocal, value);
}

HRESULT CQRavixCtrl::put_RcvPortNumber__nocheck(LONG value) {
  nextConnection_.PortLocal = value;
  return S_OK;
}

HRESULT CQRavixCtrl::get_CacheSize__nocheck(LONG* value) {
  return ReadLong(nextConnection_.CacheSize, value);
}

HRESULT CQRavixCtrl::put_CacheSize__nocheck(LONG value) {
  nextConnection_.CacheSize = value;
  return S_OK;
}

#define PGR_TEXT(Member)                                                           \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(BSTR* value) {                      \
    return CopyOut(nextConnection_.Member, value);                                 \
  }                                                                                \
  HRESULT CQRavixCtrl::put_##Member##__nocheck(BSTR value) {                       \
    CopyIn(value, nextConnection_.Member);                                         \
    return S_OK;                                                                   \
  }
PGR_TEXT(HttpProxyAddress)
PGR_TEXT(NimbaraAddress)
PGR_TEXT(NimbaraCredentialsAccount)
PGR_TEXT(NimbaraCredentialsPassword)
PGR_TEXT(NimbaraCredentialsDomain)
PGR_TEXT(NimbaraCredentials2FA)
PGR_TEXT(NimbaraProvidedTicket)
PGR_TEXT(NimbaraNameQualifier)
PGR_TEXT(NimbaraAuthToken)
PGR_TEXT(NimbaraLinkedCredentialsToken)
PGR_TEXT(NimbaraSessionId)
#undef PGR_TEXT

// ---- the running connection's colours and compression ----

// Only while open (the wrapper puts nothing otherwise). The colour limit is checked here;
// the compression level goes on as given and the driver's writer skips a value it cannot
// take.
HRESULT CQRavixCtrl::put_CurrentGraphicsMaxColors__nocheck(LONG value) {
  QRavix::ConnectionProperties change;
  change.GraphicsMaxColors = value;
  if (value == -1 || !change.IsValid(Field::GraphicsMaxColors)) return S_OK;
  ApplyLiveSetting(change);
  return S_OK;
}

HRESULT CQRavixCtrl::put_CurrentCompressionLevel__nocheck(LONG value) {
  QRavix::ConnectionProperties change;
  change.CompressionLevel = value;
  ApplyLiveSetting(change);
  return S_OK;
}
