// The control's smart-card members. While the control is not open it keeps the mode and
// reader itself and hands them to the driver at Open; while open the driver's smart-card
// support holds them. The wrappers of the faces have made the site-policy and open tests
// before these run.

#include <string>

#include "platform/com/com_types.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"

namespace {

HRESULT ReturnBstr(const std::u16string& text, BSTR* out) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*out);
  *out = copy;
  return S_OK;
}

}  // namespace

HRESULT CQRavixCtrl::get_SmartCardRedirectMode__nocheck(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = IsOpened() ? networker_->GetSmartCardRedirectMode() : smartCardRedirectMode;
  return S_OK;
}

HRESULT CQRavixCtrl::put_SmartCardRedirectMode__nocheck(LONG value) {
  smartCardRedirectMode = value;
  if (IsOpened()) networker_->SetSmartCardRedirectMode(value);
  return S_OK;
}

HRESULT CQRavixCtrl::get_SmartCardRedirectReaderId__nocheck(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  if (!IsOpened()) return ReturnBstr(smartCardRedirectReaderId, value);
  std::u16string id;
  if (networker_->GetSmartCardRedirectReaderId(&id) != 0) id = smartCardRedirectReaderId;
  return ReturnBstr(id, value);
}

HRESULT CQRavixCtrl::put_SmartCardRedirectReaderId__nocheck(BSTR value) {
  // A null string is an empty reader id: any reader.
  smartCardRedirectReaderId.assign(pgr::com::BstrView(value));
  if (IsOpened()) networker_->SetSmartCardRedirectReaderId(smartCardRedirectReaderId);
  return S_OK;
}

#define PGR_SMART_CARD_REQUEST(Member)                      \
  HRESULT CQRavixCtrl::Member##__nocheck(LONG* result) {    \
    if (result == nullptr) return E_POINTER;                \
    *result = static_cast<LONG>(networker_->Member());       \
    return S_OK;                                            \
  }

PGR_SMART_CARD_REQUEST(WatchSmartCardReader)
PGR_SMART_CARD_REQUEST(UnwatchSmartCardReader)
PGR_SMART_CARD_REQUEST(StartSmartCardRedirection)
PGR_SMART_CARD_REQUEST(StopSmartCardRedirection)
PGR_SMART_CARD_REQUEST(EnumerateSmartCardReaders)

#undef PGR_SMART_CARD_REQUEST
