#pragma once
// What the message box and the task dialog share in laying out the templates they make at
// run time and in running them: dialog units from measured pixels, the 32-pixel icon in the
// top left corner, and the row of push buttons with the default one focused.

#include <string>

#include "platform/sys/types.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/window.h"

namespace pgr::ui::detail {

inline constexpr int kBoxIconPixels = 32;
inline constexpr short kBoxMargin = 7;        // dialog units around the content
inline constexpr short kBoxButtonWidth = 50;  // dialog units, the least a button gets
inline constexpr short kBoxButtonHeight = 14;
inline constexpr short kBoxButtonGap = 4;
inline constexpr int kBoxButtonTextPadding = 16;  // pixels beside a button's text

// Pixels to dialog units, rounded up, so the converted-back rectangle holds the pixels.
short BoxDluX(int pixels, const DialogBase& base);
short BoxDluY(int pixels, const DialogBase& base);

// What DrawText with DT_CALCRECT and `format` gives `text` in `font` at `width` pixels.
SIZE MeasureBoxText(HFONT font, const std::u16string& text, int width, UINT format);

// The width in dialog units of a push button showing `pixels` of text.
short BoxButtonWidth(int textPixels, const DialogBase& base);

// The style of a push button of the row: the first starts the group.
DWORD BoxButtonStyle(bool isDefault, bool first);

// The icon's pixel rectangle, at the margin in the top left corner.
RECT BoxIconRect(const DialogBase& base);

// Makes `id` the default button and gives it the focus (WM_INITDIALOG then returns FALSE).
void FocusDefaultBoxButton(HWND dialog, int id);

// Paints `icon` at `at` on the dialog's WM_PAINT.
void PaintBoxIcon(HWND dialog, HICON icon, const RECT& at);

}  // namespace pgr::ui::detail
