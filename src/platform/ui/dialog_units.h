#pragma once
// Dialog units: the coordinates of dialog templates, converted to pixels by the base
// units of the dialog's font exactly as Windows does, so that a control lands on the pixel
// a Windows dialog puts it.
//
// The base units: the template's face (substituted by the drawing layer) at its point
// size, as a LOGFONT height of -MulDiv(points, 96, 72); the horizontal unit is the average
// width of the 52 letters A..Z, a..z rounded as Windows does ((cx / 26 + 1) / 2), the
// vertical unit the font's cell height (tmHeight). x and widths are in quarters of the
// horizontal unit, y and heights in eighths of the vertical one, each rounded half away
// from zero (MulDiv).

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"

#ifndef PGR_UI_API
#define PGR_UI_API __attribute__((visibility("default")))
#endif

namespace pgr::ui {

struct ResDialog;

struct DialogBase {
  int averageWidth = 0;  // horizontal base unit, pixels
  int height = 0;        // vertical base unit, pixels
};

// A template without a face uses this one, as dialogs without their own font look the
// same as those with the shell's dialog font.
inline constexpr const char16_t* kDefaultDialogFace = u"MS Shell Dlg";
inline constexpr WORD kDefaultDialogPointSize = 8;

// The LOGFONT of a dialog font at the screen's 96 dpi.
PGR_UI_API LOGFONTW DialogLogFont(const char16_t* face, WORD pointSize, WORD weight = 0,
                                  BYTE italic = 0);
PGR_UI_API LOGFONTW DialogLogFont(const ResDialog& dialog);

// Measures the font; {0, 0} when the font cannot be made.
PGR_UI_API DialogBase MeasureDialogBase(const LOGFONTW& font);
PGR_UI_API DialogBase MeasureDialogBase(const ResDialog& dialog);

// left = MulDiv(x, averageWidth, 4), top = MulDiv(y, height, 8), right and bottom alike.
PGR_UI_API RECT DialogUnitsToPixels(const RECT& dlu, const DialogBase& base);

// A template item's rectangle (x, y, cx, cy in dialog units) in pixels, as a dialog
// places its controls: origin and size converted each on its own.
PGR_UI_API RECT DialogItemRect(short x, short y, short cx, short cy, const DialogBase& base);

}  // namespace pgr::ui
