#include "products/control/ui/properties_sheet.h"

#include "platform/sys/error.h"

namespace QRavix::UI {

INT_PTR RunPropertiesSheet(SubscriberU_Dlg*, HWND, SubscriberSet*) {
  // The sheet's pages are not here yet.
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return -1;
}

}  // namespace QRavix::UI
