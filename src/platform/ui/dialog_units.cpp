/*
 * Turns a dialog font into base units, and template coordinates into pixels with them. The
 * ResDialog overloads only unpack the template's font fields, so both routes agree. Measure first:
 * both rectangle conversions need the resulting base.
 */
#include "platform/ui/dialog_units.h"

#include <algorithm>

#include "platform/gdi/gdi.h"
#include "platform/ui/resource.h"

namespace pgr::ui {

LOGFONTW DialogLogFont(const char16_t* face, WORD pointSize, WORD weight, BYTE italic) {
  // A null or empty face replaces the point size too; weight and italic still apply.
  if (!face || !*face) {
    face = kDefaultDialogFace;
    pointSize = kDefaultDialogPointSize;
  }
  LOGFONTW font{};
  // A negative height asks for character height, not cell height: 8 points give 768 / 72, rounded
  // to -11.
  font.lfHeight = -MulDiv(pointSize, 96, 72);
  font.lfWeight = weight ? weight : FW_NORMAL;
  font.lfItalic = italic;
  font.lfCharSet = DEFAULT_CHARSET;
  int i = 0;
  // A longer face name is cut, keeping one slot for the terminator.
  for (; i < LF_FACESIZE - 1 && face[i]; ++i) font.lfFaceName[i] = face[i];
  font.lfFaceName[i] = 0;
  return font;
}

LOGFONTW DialogLogFont(const ResDialog& dialog) {
  return DialogLogFont(dialog.fontFace, dialog.pointSize, dialog.fontWeight, dialog.fontItalic);
}

DialogBase MeasureDialogBase(const LOGFONTW& font) {
  DialogBase base;
  HFONT handle = CreateFontIndirectW(&font);
  if (!handle) return base;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc) {
    HGDIOBJ previous = SelectObject(dc, handle);
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics)) {
      base.averageWidth = pgr::gdi::AverageCharWidth(dc);
      base.height = metrics.tmHeight;
    }
    // Deselect the font first, since DeleteObject must not meet a font still selected into a DC.
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  DeleteObject(handle);
  return base;
}

DialogBase MeasureDialogBase(const ResDialog& dialog) {
  return MeasureDialogBase(DialogLogFont(dialog));
}

RECT DialogUnitsToPixels(const RECT& dlu, const DialogBase& base) {
  RECT pixels;
  // Each edge is scaled alone, so width depends on position: at averageWidth 6, edges 0 and 1 give
  // 0 and 2, but 1 and 2 give 2 and 3.
  pixels.left = MulDiv(dlu.left, base.averageWidth, 4);
  pixels.right = MulDiv(dlu.right, base.averageWidth, 4);
  pixels.top = MulDiv(dlu.top, base.height, 8);
  pixels.bottom = MulDiv(dlu.bottom, base.height, 8);
  return pixels;
}

RECT DialogItemRect(short x, short y, short cx, short cy, const DialogBase& base) {
  // Windows converts a control's origin and size each on its own when it creates a
  // dialog, so the pixel width does not depend on where the control starts.
  RECT pixels;
  pixels.left = MulDiv(x, base.averageWidth, 4);
  pixels.top = MulDiv(y, base.height, 8);
  pixels.right = pixels.left + MulDiv(cx, base.averageWidth, 4);
  pixels.bottom = pixels.top + MulDiv(cy, base.height, 8);
  return pixels;
}

}  // namespace pgr::ui
