// Pictures in the control's rich-text panes, through the window layer's rich edit.

#include "products/control/ui/rich_pictures.h"

#include "platform/sys/error.h"
#include "platform/ui/richedit_picture.h"

namespace QRavix::UI {

bool InsertPictureFile(HWND richEdit, const WCHAR* path, const PictureErrorRecorder& record) {
  const HRESULT status = pgr::ui::InsertRichEditPicture(richEdit, path);
  if (status == S_OK) return true;
  if (record) record(status);
  return false;
}

}  // namespace QRavix::UI
