// The control's questions about the running connection and its Host (the current
// properties, the Host's monitors, type, name, cache and encryption), all answered by the
// session driver. The wrappers of the faces have written the
// presets and made the open test before these run, so a preset stands wherever nothing is
// read.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/com/com_types.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {

using QRavix::ConnectionProperties;

// The system error "the network connection does not exist" as an HRESULT.
constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x800708CA);

HRESULT ReturnBstr(const std::u16string& text, BSTR* out) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*out);
  *out = copy;
  return S_OK;
}

VARIANT_BOOL Vb(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// ---- the Host's monitors ----

HRESULT CQRavixCtrl::get_MonitorCount__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  LONG primary = 0;
  networker_->GetMonitors(value, &primary);
  return S_OK;
}

HRESULT CQRavixCtrl::get_MonitorPrimary__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  LONG count = 0;
  networker_->GetMonitors(&count, value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_MonitorExtendedSupport__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  LONG flag = 1;
  networker_->GetMonitorExtendedSupport(&flag);
  *value = Vb(flag != 0);
  return S_OK;
}

// ---- the current properties ----

namespace {
// Runs `read` on the driver's properties in effect; false (the preset stands) when the
// driver has none to give.
template <typename F>
bool WithCurrent(QRavix::X::Networker& driver, F read) {
  ConnectionProperties current;
  if (driver.GetCurrentProperties(&current) != 0) return false;
  read(current);
  return true;
}
}  // namespace

#define PGR_CURRENT_LONG(Member, expression)                                        \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(LONG* value) {                       \
    if (value == nullptr) return E_POINTER;                                         \
    WithCurrent(*networker_, [value](const ConnectionProperties& p) { *value = (expression); }); \
    return S_OK;                                                                    \
  }
#define PGR_CURRENT_FLAG(Member, expression)                                        \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(VARIANT_BOOL* value) {               \
    if (value == nullptr) return E_POINTER;                                         \
    WithCurrent(*networker_, [value](const ConnectionProperties& p) { *value = Vb((expression) != 0); }); \
    return S_OK;                                                                    \
  }
#define PGR_CURRENT_TEXT(Member, field)                                             \
  HRESULT CQRavixCtrl::get_##Member##__nocheck(BSTR* value) {                       \
    if (value == nullptr) return E_POINTER;                                         \
    HRESULT hr = S_OK;                                                              \
    WithCurrent(*networker_, [value, &hr](const ConnectionProperties& p) {           \
      hr = ReturnBstr(p.field.value_or(std::u16string()), value);                   \
    });                                                                             \
    return hr;                                                                      \
  }

PGR_CURRENT_LONG(CurrentCommProfile, p.CommProfile)
PGR_CURRENT_TEXT(CurrentHostAddress, HostAddress)
PGR_CURRENT_LONG(CurrentRcvPortNumber, p.PortLocal)
PGR_CURRENT_TEXT(CurrentGatewayAddress, GatewayAddress)
PGR_CURRENT_TEXT(CurrentHttpProxyAddress, HttpProxyAddress)
PGR_CURRENT_FLAG(CurrentHttpEncapFlag, p.HttpEncapHttpFlag)
PGR_CURRENT_FLAG(CurrentHttpProxyFlag, p.HttpProxyHttpFlag)
PGR_CURRENT_LONG(CurrentGraphicsMode, p.GraphicsMode)
PGR_CURRENT_LONG(CurrentGraphicsMaxColors, p.GraphicsMaxColors)
PGR_CURRENT_LONG(CurrentCompressionLevel, p.CompressionLevel)
PGR_CURRENT_LONG(CurrentEncryptionPreferred, p.EncryptionPreferred)
PGR_CURRENT_LONG(CurrentGraphicsCompression, p.GraphicsCompression)

#undef PGR_CURRENT_LONG
#undef PGR_CURRENT_FLAG
#undef PGR_CURRENT_TEXT

// The port reads 0, not the usual -1, when the driver has nothing to give.
HRESULT CQRavixCtrl::get_CurrentPortNumber__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  WithCurrent(*networker_, [value](const ConnectionProperties& p) { *value = p.PortNumber; });
  return S_OK;
}

HRESULT CQRavixCtrl::get_CurrentGraphicsProgressiveQuality__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = VARIANT_FALSE;
  return S_OK;
}

HRESULT CQRavixCtrl::CurrentHostVersionRange__nocheck(LONG* minHi, LONG* minLo, LONG* maxHi,
                                                     LONG* maxLo) {
  if (minHi == nullptr || minLo == nullptr || maxHi == nullptr || maxLo == nullptr) {
    return E_INVALIDARG;
  }
  *minHi = 0;
  *minLo = 0;
  *maxHi = -1;
  *maxLo = -1;
  if (!IsOpened()) return kNotConnected;
  ConnectionProperties current;
  if (networker_->GetCurrentProperties(&current) != 0) return kNotConnected;
  char line[160];
  std::snprintf(line, sizeof line, "\n%s: 0x%016llX < verHost < 0x%016llX\n",
                "CQRavixCtrl::CurrentHostVersionRange__nocheck",
                static_cast<unsigned long long>(current.HostVersionMin),
                static_cast<unsigned long long>(current.HostVersionMax));
  TraceLine(line);
  *minHi = static_cast<LONG>(current.HostVersionMin >> 32);
  *minLo = static_cast<LONG>(current.HostVersionMin & 0xFFFFFFFFu);
  *maxHi = static_cast<LONG>(current.HostVersionMax >> 32);
  *maxLo = static_cast<LONG>(current.HostVersionMax & 0xFFFFFFFFu);
  return S_OK;
}

// ---- Host facts ----

HRESULT CQRavixCtrl::get_CurrentCacheSize__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_->CurrentCacheSize();
  return S_OK;
}

HRESULT CQRavixCtrl::get_CurrentEncryption__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_->CurrentEncryption();
  return S_OK;
}

HRESULT CQRavixCtrl::get_HostType__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = networker_->HostType();
  return S_OK;
}

HRESULT CQRavixCtrl::get_CurrentHostName__nocheck(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  std::u16string name;
  if (networker_->CurrentHostName(&name) != 0) return S_OK;
  return ReturnBstr(name, value);
}

HRESULT CQRavixCtrl::get_IsMultiguestAdminOnHost__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  // A request that could not be waited for answers 1 (QGA_ERROR): that is no answer.
  const DWORD answer = networker_->IsMultiguestAdminOnHost();
  *value = Vb(answer == 1 && networker_->GetSessionStatus() != QRavix::X::kx_status::kIdle);
  return S_OK;
}

HRESULT CQRavixCtrl::get_NumGuestsOnHost__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = 0;
  return S_OK;
}

HRESULT CQRavixCtrl::get_HostScreenWidth__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  LONG width = 0, height = 0;
  builtInUi_.GetHostDesktopSize(&width, &height);
  if (width > 0 && height > 0) *value = width;
  return S_OK;
}

HRESULT CQRavixCtrl::get_HostScreenHeight__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  LONG width = 0, height = 0;
  builtInUi_.GetHostDesktopSize(&width, &height);
  if (width > 0 && height > 0) *value = height;
  return S_OK;
}

