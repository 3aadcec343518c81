#pragma once
// The Qt side of the drawing layer, for the window layer only (engine code never includes
// this header): the images, fonts, colours and pointer shapes behind drawing handles, and
// DCs that draw on an image the caller owns (a window's retained surface).

#include <functional>
#include <utility>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <Qt>

#include "platform/gdi/gdi.h"

namespace pgr::gdi {

// ---- DCs on a caller's image ----------------------------------------------------------------
// A DC drawing on `image`, which must outlive the DC (DeleteDC ends it) or be replaced with
// SetDCImage first. Its logical (0,0) sits at the origin set by SetDCOrigin in the image,
// and everything it draws stays inside the base clip (SelectClipRgn(dc, nullptr) never
// removes it). Selecting a bitmap into such a DC fails, as into a window's DC.
PGR_GDI_API HDC CreateDCOnImage(QImage* image);
// For a surface that was reallocated (a resized window). Null detaches: drawing then fails.
PGR_GDI_API BOOL SetDCImage(HDC dc, QImage* image);
// Where the DC's device (0,0) lies in the image (a child window's offset in its top-level
// surface). The viewport origin applies on top of it.
PGR_GDI_API BOOL SetDCOrigin(HDC dc, int x, int y);
// In image pixels; null = the whole image. Also resets the program's own clipping.
PGR_GDI_API BOOL SetDCBaseClip(HDC dc, const RECT* clip);
// The image a DC draws on (the selected bitmap's for a memory DC), or null.
PGR_GDI_API QImage* ImageOfDC(HDC dc);

// Draws with Qt directly on a DC's image: the painter arrives translated to the DC's
// logical (0,0) and clipped as the DC clips. False when the DC cannot draw.
PGR_GDI_API bool PaintOnDC(HDC dc, const std::function<void(QPainter&)>& paint);

// Blits a window may show straight from the bitmap's memory. An unstretched SRCCOPY into a
// DC on a caller's image, from a memory DC holding a colour bitmap whose image is its own
// pixel memory (a compatible bitmap, a top-down 32-bit DIB section), is first offered to
// `show`: it gets that image itself (no copy), the offset from a destination pixel to its
// source pixel, and the part of the destination image the copy covers (clipped, inside both
// images), and answers the part it showed; only the rest is copied into the image. `used`
// hears, before the call, of the image area every other call on the DC draws on or reads.
struct DirectBlitSink {
  std::function<QRegion(const QImage& source, QPoint sourceOffset, const QRegion& part)> show;
  std::function<void(const QRect& area)> used;
};
// Only for a DC on a caller's image; an empty sink ends the offers.
PGR_GDI_API BOOL SetDCDirectBlits(HDC dc, DirectBlitSink sink);

// ---- DCs on any paint device (printers) ----------------------------------------------------
// A DC whose drawing goes to a QPainter someone else owns (a printer's page), with device
// capabilities of its own. Only PaintOnDC draws on it: the GDI drawing calls that work on
// images fail on it (FALSE/0), since the device has no image. GetDeviceCaps answers from
// `caps` for the indices it names (others: 0).
struct PaintDeviceDCInfo {
  // The painter of the page being drawn, or null while no page is open (PaintOnDC fails).
  std::function<QPainter*()> painter;
  // Called once when DeleteDC ends the DC (the owner releases its device there).
  std::function<void()> released;
  // GetDeviceCaps index -> value.
  std::vector<std::pair<int, int>> caps;
};
PGR_GDI_API HDC CreateDCOnPaintDevice(PaintDeviceDCInfo info);
PGR_GDI_API bool IsPaintDeviceDC(HDC dc);

// ---- bitmaps ----------------------------------------------------------------------------------
// The image behind a bitmap (QImage::Format_RGB32; a monochrome bitmap holds only black and
// white). For a bottom-up DIB section the image is a top-down copy refreshed from the pixel
// memory by this call; writes to it reach the memory only through CommitImage, which must
// come before the next GDI call on the bitmap (that call refreshes the copy again).
PGR_GDI_API QImage* ImageOf(HBITMAP bitmap);
PGR_GDI_API void CommitImage(HBITMAP bitmap);
// A new 32-bit bitmap holding a copy of `image`.
PGR_GDI_API HBITMAP BitmapFromImage(const QImage& image);

// ---- fonts ------------------------------------------------------------------------------------
// The Qt font a GDI font draws with: substituted face, pixel size, weight, style; kerning off
// so that extents add up as Windows' do.
PGR_GDI_API QFont QFontOf(HFONT font);
// A new font handle describing `font` (the caller deletes it).
PGR_GDI_API HFONT FontFromQFont(const QFont& font);
PGR_GDI_API LOGFONTW LogFontFromQFont(const QFont& font);
// The Qt font for a LOGFONT without making a handle.
PGR_GDI_API QFont QFontOfLogFont(const LOGFONTW& font);
// The face Qt uses for a Windows face name ("MS Shell Dlg" -> "DejaVu Sans" ...).
PGR_GDI_API QString SubstituteFace(const QString& windowsFace);
// The font a DC currently draws text with.
PGR_GDI_API QFont QFontOfDC(HDC dc);

// ---- colours and brushes ------------------------------------------------------------------
inline QColor QColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF ColorRefOf(const QColor& c) {
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}
// The colour of a solid brush (also a system colour index + 1); false for a null, hatched
// or stale brush.
PGR_GDI_API bool SolidColorOf(HBRUSH brush, COLORREF* color);
// The Qt brush that fills as `brush` does (Qt::NoBrush for a null or stale brush).
PGR_GDI_API QBrush QBrushOf(HBRUSH brush);

// ---- icons and cursors ----------------------------------------------------------------------
// A new icon (or cursor) from an image with alpha; the caller destroys it with DestroyIcon.
PGR_GDI_API HICON CreateIconFromImage(const QImage& image, bool isIcon = true, int hotX = 0,
                                      int hotY = 0);
// The icon's picture as premultiplied ARGB (null image for a stale handle).
PGR_GDI_API QImage IconImage(HICON icon);
// The pointer shape of a system cursor; Qt::ArrowCursor for anything else, and false from
// IsSystemCursor for cursors made from images (the window layer then uses IconImage).
PGR_GDI_API Qt::CursorShape CursorShapeOf(HCURSOR cursor);
PGR_GDI_API bool IsSystemCursor(HCURSOR cursor);

}  // namespace pgr::gdi
