/*
 * Helpers for a box dialog's layout, focus and icon. Sizes start as pixels and are rounded up to
 * dialog units, while the icon's rectangle goes back to pixels for painting.
 */
#include "platform/ui/dlg_box_layout.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/paint.h"

namespace pgr::ui::detail {

short BoxDluX(int pixels, const DialogBase& base) {
  // Rounds up so the converted size still holds the pixels: at averageWidth 6, 50 pixels become 34
  // units, or 51 pixels.
  return static_cast<short>((pixels * 4 + base.averageWidth - 1) / base.averageWidth);
}

short BoxDluY(int pixels, const DialogBase& base) {
  return static_cast<short>((pixels * 8 + base.height - 1) / base.height);
}

SIZE MeasureBoxText(HFONT font, const std::u16string& text, int width, UINT format) {
  if (text.empty()) return SIZE{0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  RECT r{0, 0, width, 0};
  // DT_CALCRECT draws nothing and resizes r to the text; width only limits lines if format asks
  // for wrapping.
  DrawTextW(dc, text.c_str(), -1, &r, format | DT_CALCRECT);
  SelectObject(dc, previous);
  DeleteDC(dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

short BoxButtonWidth(int textPixels, const DialogBase& base) {
  return std::max(kBoxButtonWidth, BoxDluX(textPixels + kBoxButtonTextPadding, base));
}

DWORD BoxButtonStyle(bool isDefault, bool first) {
  return WS_CHILD | WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) |
         (first ? WS_GROUP : 0);
}

RECT BoxIconRect(const DialogBase& base) {
  const RECT at = DialogItemRect(kBoxMargin, kBoxMargin, BoxDluX(kBoxIconPixels, base),
                                 BoxDluY(kBoxIconPixels, base), base);
  // Only the origin is taken from the conversion; the size is reset because rounding up to units
  // can enlarge it.
  return RECT{at.left, at.top, at.left + kBoxIconPixels, at.top + kBoxIconPixels};
}

void FocusDefaultBoxButton(HWND dialog, int id) {
  SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(id), 0);
  // Without such a button the focus stays put.
  if (HWND def = GetDlgItem(dialog, id)) SetFocus(def);
}

void PaintBoxIcon(HWND dialog, HICON icon, const RECT& at) {
  // BeginPaint validates the update region, so this belongs in WM_PAINT handling.
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  DrawIconEx(dc, at.left, at.top, icon, kBoxIconPixels, kBoxIconPixels, 0, nullptr, DI_NORMAL);
  EndPaint(dialog, &ps);
}

}  // namespace pgr::ui::detail
