#pragma once
// Pictures in a rich edit's text: a bitmap file put in at the caret as an embedded static
// picture. The picture is one character of the text (U+FFFC, as an embedded object reads
// in WM_GETTEXT), shown at its size in pixels; the document owns it from then on and frees
// it with the control. Only BMP files are taken, whatever their name says.

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace pgr::ui {

struct RichEditPicture {
  LONG position = 0;  // its character index
  LONG width = 0;     // pixels
  LONG height = 0;
  std::u16string path;  // the file it was loaded from
  bool operator==(const RichEditPicture&) const = default;
};

// Loads `path` as a bitmap and puts it in place of the selection (at the caret when
// nothing is selected), the caret after it; the change is one step (one EN_CHANGE). S_OK;
// E_INVALIDARG for a window that is no rich edit or a null or empty path;
// HRESULT_FROM_WIN32(2) for a file that does not exist, (5) for one that cannot be read;
// E_FAIL for a file that is no bitmap or has a width or height of 0. On failure nothing
// changes.
PGR_UI_API HRESULT InsertRichEditPicture(HWND richEdit, const WCHAR* path);

// The pictures in the control's text, in text order; empty for a window that is no rich
// edit.
PGR_UI_API std::vector<RichEditPicture> RichEditPictures(HWND richEdit);

}  // namespace pgr::ui
