#pragma once
// Pictures of the chat picture folder in the control's rich-text panes: a bitmap file put
// into the text at the caret. A picture that cannot be put in is simply missing from the
// text; the caller decides what shows instead.

#include <functional>

#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"

namespace QRavix::UI {

// Told the failing status of a picture that could not be put in (the control's error
// recording); empty: nobody is told.
using PictureErrorRecorder = std::function<void(HRESULT status)>;

// True when the picture is in the text; false with the status recorded otherwise (a
// missing file, a file that is no bitmap or has no pixels, a window that is no rich edit).
bool InsertPictureFile(HWND richEdit, const WCHAR* path, const PictureErrorRecorder& record = {});

}  // namespace QRavix::UI
