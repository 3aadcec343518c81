// Brushes, pens and the shape calls. Thin lines, fills and inversions are our own pixel
// loops so that they land on exactly the pixels Windows touches (end points excluded,
// Rectangle's one-pixel-smaller fill without a pen, the focus rectangle's dot phase); wide
// pens and ellipses go through QPainter.

#include <array>

#include <QPainter>
#include <QPainterPath>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {

namespace {

// Rows of the 8x8 hatch patterns, most significant bit leftmost.
constexpr std::array<std::array<BYTE, 8>, 6> kHatch = {{
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // HS_HORIZONTAL
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // HS_BDIAGONAL
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // HS_DIAGCROSS
}};

}  // namespace

// Gives the 24-bit colour for one image pixel, or -1 where the pixel is to be left alone. Null is
// tested first, then solid, then pattern, and what remains is a hatch.
std::int64_t BrushFill::At(int x, int y) const {
  if (null) return -1;
  if (solid) return ToPixel(color) & 0xFFFFFF;
  if (pattern) {
    const int w = pattern->width(), h = pattern->height();
    // C++ remainders keep the sign, so the second step moves negative ones into range. Three
    // pixels left of the origin with width 8, -3 % 8 is -3, and (-3 + 8) % 8 picks column 5.
    const int qx = ((x - originX) % w + w) % w;
    const int qy = ((y - originY) % h + h) % h;
    const std::uint32_t p =
        reinterpret_cast<const std::uint32_t*>(pattern->constScanLine(qy))[qx] & 0xFFFFFF;
    // A monochrome pattern only selects between two colours: pixels that are not black take back,
    // black ones take color. A colour pattern is returned as it is.
    if (!patternMono) return p;
    return ToPixel(p ? back : color) & 0xFFFFFF;
  }
  const int px = ((x - originX) % 8 + 8) % 8;
  const int py = ((y - originY) % 8 + 8) % 8;
  // Column 0 is the highest bit of the row byte, so 0x08 in the vertical hatch marks column 4.
  if (kHatch[static_cast<size_t>(hatch)][static_cast<size_t>(py)] & (0x80 >> px))
    return ToPixel(color) & 0xFFFFFF;
  // Gaps between hatch lines show the background colour in opaque mode and are skipped otherwise.
  if (!opaqueBack) return -1;
  return ToPixel(back) & 0xFFFFFF;
}

// Takes the DC's colours, background mode and origins as they are at the call, so later changes to
// the DC do not reach a BrushFill already made. A missing or BS_NULL brush returns before null is
// cleared, and FillArea then draws nothing.
BrushFill ResolveBrush(DcObj& dc, const BrushObj* brush, const Target&) {
  BrushFill f;
  if (!brush || brush->style == BS_NULL) return f;
  f.null = false;
  f.color = brush->dcBrush ? dc.state.dcBrushColor : brush->color;
  if (brush->style == BS_HATCHED) {
    f.solid = false;
    f.hatch = brush->hatch;
    f.back = dc.state.bkColor;
    f.opaqueBack = dc.state.bkMode == OPAQUE;
  }
  if (brush->pattern) {
    f.solid = false;
    f.pattern = brush->pattern;
    f.patternMono = brush->patternMono;
    // This replaces the brush's own colour, since a monochrome pattern is painted in the DC's text
    // and background colours.
    f.color = dc.state.textColor;
    f.back = dc.state.bkColor;
  }
  // Adding the DC's origin ties the pattern to the DC rather than to the image: moving the DC
  // within its image moves the pattern too.
  f.originX = dc.origin.x() + dc.state.brushOrg.x;
  f.originY = dc.origin.y() + dc.state.brushOrg.y;
  return f;
}

std::shared_ptr<BrushObj> BrushFromHandle(HBRUSH brush) {
  // Windows lets a caller pass a system colour index plus one in place of a brush handle.
  // COLOR_WINDOW is 5, so the value 6 is turned back into index 5. Zero and larger values go
  // through the normal handle lookup.
  const auto value = reinterpret_cast<std::uintptr_t>(brush);
  if (value >= 1 && value <= COLOR_MENUBAR + 1)
    return LookupAs<BrushObj>(SysColorBrushHandle(static_cast<int>(value - 1)), Kind::Brush);
  return LookupAs<BrushObj>(brush, Kind::Brush);
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

namespace {

HBRUSH NewBrush(UINT style, COLORREF color, int hatch) {
  auto brush = std::make_shared<BrushObj>();
  brush->style = style;
  brush->color = color;
  brush->hatch = hatch;
  return static_cast<HBRUSH>(Insert(brush));
}

// Fills an area given in image coordinates, inside the clip.
void FillArea(Target& t, const QRect& area, const BrushFill& fill) {
  // A null fill returns before any pixel is visited.
  if (fill.null) return;
  for (const QRect& clip : t.clipRects()) {
    const QRect r = clip & area;
    // QRect's right and bottom are the last pixels inside, hence the <= tests. An empty
    // intersection has its bottom above its top, so the loop does not run.
    for (int y = r.top(); y <= r.bottom(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(t.image().scanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) {
        const std::int64_t p = fill.At(x, y);
        // Negative means transparent here. Written pixels get an opaque alpha because At returns
        // colour bits only.
        if (p >= 0) row[x] = 0xFF000000u | static_cast<std::uint32_t>(p);
      }
    }
  }
}

// Normalised logical rectangle to image coordinates; empty when it has no area.
QRect ImageRect(const Target& t, RECT r) {
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  // Without this a zero-width or zero-height RECT would still be translated and passed on; the
  // null QRect makes the fills draw nothing.
  if (r.right == r.left || r.bottom == r.top) return QRect();
  return ToQRect(r).translated(t.offset());
}

// The logical area a normalised rectangle covers, for a Target to convert only there.
QRect RectArea(RECT r) {
  if (r.right < r.left) std::swap(r.left, r.right);
  if (r.bottom < r.top) std::swap(r.top, r.bottom);
  // The differences are taken in 64 bits because a rectangle from -2,000,000,000 to 2,000,000,000
  // is wider than an int can hold.
  return LogicalArea(r.left, r.top, std::int64_t{r.right} - r.left, std::int64_t{r.bottom} - r.top);
}

// One-pixel-wide cosmetic pen strokes with the DC's mix mode and the pen's dash pattern.
class ThinPen {
 public:
  // Holds a reference to the Target, which must outlive the pen. The colour and mix mode are read
  // once from the DC here.
  ThinPen(Target& t, DcObj& dc, const PenObj& pen) : t_(t), rop2_(dc.state.rop2) {
    color_ = ToPixel(pen.dcPen ? dc.state.dcPenColor : pen.color) & 0xFFFFFF;
    // Lengths alternate between drawn and skipped pixels, starting with drawn. The lists are
    // static because pattern_ keeps a pointer to one of them after the constructor returns.
    static const std::vector<int> dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6},
        dashDotDot{9, 3, 3, 3, 3, 3};
    switch (pen.style & PS_STYLE_MASK) {
      case PS_DASH: pattern_ = &dash; break;
      case PS_DOT: pattern_ = &dot; break;
      case PS_DASHDOT: pattern_ = &dashDot; break;
      case PS_DASHDOTDOT: pattern_ = &dashDotDot; break;
      // Solid and inside-frame pens leave pattern_ null, and Plot then draws every step.
      default: break;
    }
    if (pattern_)
      for (int n : *pattern_) period_ += n;
  }

  // Draws one step of the stroke, combining the pen with the pixel already there through the mix
  // mode.
  void Plot(int x, int y) {
    if (pattern_) {
      // The step is counted before the clip test, so clipped pixels use up the pattern as well and
      // the dashes do not shift when the clip changes. For PS_DASH, step 20 lies past the 18 drawn
      // pixels, leaving position 2 in the gap of 6, so nothing is drawn.
      int pos = step_++ % period_;
      bool on = true;
      for (int n : *pattern_) {
        if (pos < n) break;
        pos -= n;
        on = !on;
      }
      if (!on) return;
    }
    if (!t_.Contains(x, y)) return;
    auto* row = reinterpret_cast<std::uint32_t*>(t_.image().scanLine(y));
    row[x] = 0xFF000000u | Rop2(rop2_, color_, row[x] & 0xFFFFFF);
  }

  // From (x0, y0) towards (x1, y1) in image coordinates, the end point excluded.
  void Line(int x0, int y0, int x1, int y1) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    int x = x0, y = y0;
    // One step a pixel along the longer axis; the other follows when the error runs out.
    const bool xMajor = dx >= dy;
    // These are references to x and y, so the same loop serves flat and steep lines while Plot
    // still receives the true coordinates.
    int& major = xMajor ? x : y;
    int& minor = xMajor ? y : x;
    const int majorStep = xMajor ? sx : sy, minorStep = xMajor ? sy : sx;
    const int steps = xMajor ? dx : dy, rise = xMajor ? dy : dx;
    // Starting at half the length centres the steps along the minor axis. From (0, 0) to (5, 2)
    // the error starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1) and (4,2). A line whose
    // ends coincide has no steps and draws nothing.
    int err = steps / 2;
    for (int i = 0; i < steps; ++i) {
      Plot(x, y);
      major += majorStep;
      err -= rise;
      if (err < 0) {
        minor += minorStep;
        err += steps;
      }
    }
  }

 private:
  Target& t_;
  int rop2_;
  std::uint32_t color_ = 0;
  // Null for an unbroken line, otherwise one of the constructor's static lists.
  const std::vector<int>* pattern_ = nullptr;
  int period_ = 0;
  // Runs on from one Line call to the next, so dashes continue round the corners of a polyline.
  int step_ = 0;
};

// Decides whether StrokePolyline uses its own pixel loop or hands the path to QPainter.
bool IsThin(const PenObj& pen) { return pen.width <= 1; }

// The line is solid whatever the pen's style, which agrees with CreatePen turning wide dashed and
// dotted pens solid.
QPen WidePen(DcObj& dc, const PenObj& pen) {
  const COLORREF c = pen.dcPen ? dc.state.dcPenColor : pen.color;
  return QPen(pgr::gdi::QColorOf(c), pen.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Strokes a path of logical points with the DC's pen; each segment leaves out its end point.
BOOL StrokePolyline(DcObj& dc, const POINT* points, int count) {
  const PenObj* pen = dc.state.pen.get();
  // No pen, a null pen or fewer than two points means there is nothing to draw, which counts as
  // success.
  if (!pen || (pen->style & PS_STYLE_MASK) == PS_NULL || count < 2) return TRUE;
  Target t(dc);
  if (!t.ok()) return FALSE;
  if (IsThin(*pen)) {
    // One ThinPen serves the whole path and so keeps the dash position. Since each segment omits
    // its end, a shared corner is plotted only by the segment that starts there; plotting it twice
    // would undo it in an inverting mix mode.
    ThinPen thin(t, dc, *pen);
    for (int i = 1; i < count; ++i) {
      const QPoint a = QPoint(points[i - 1].x, points[i - 1].y) + t.offset();
      const QPoint b = QPoint(points[i].x, points[i].y) + t.offset();
      thin.Line(a.x(), a.y(), b.x(), b.y());
    }
    return TRUE;
  }
  QPainter painter(&t.image());
  // The clip is in image coordinates, and QPainter interprets a clip region under the transform in
  // force when it is set. It must therefore be set before the translation to logical coordinates.
  painter.setClipRegion(t.clip());
  painter.translate(t.offset());
  painter.setPen(WidePen(dc, *pen));
  QPolygon polygon;
  for (int i = 0; i < count; ++i) polygon << QPoint(points[i].x, points[i].y);
  painter.drawPolyline(polygon);
  return TRUE;
}

}  // namespace

HBRUSH CreateSolidBrush(COLORREF color) { return NewBrush(BS_SOLID, color & 0xFFFFFF, 0); }

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  // The range check also protects later readers, since BrushFill::At and QBrushOf use the stored
  // hatch directly as an array index.
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewBrush(BS_HATCHED, color & 0xFFFFFF, hatch);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The meaning of lbHatch depends on the style: a hatch number, a bitmap handle or a pointer to a
  // packed DIB. For the packed DIB, lbColor carries the colour usage instead of a colour.
  switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_DIBPATTERNPT:
      return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(brush->lbHatch), brush->lbColor);
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  auto object = LookupAs<BitmapObj>(bitmap, Kind::Bitmap);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The image is brought up to date before its size is checked and its pixels are taken for the
  // brush.
  object->SyncFromBits();
  if (object->image.isNull() || object->image.width() < 1 || object->image.height() < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto brush = std::make_shared<BrushObj>();
  brush->style = BS_PATTERN;
  // BrushFill::At reads scan lines as 32-bit pixels, so the pattern must be in Format_RGB32
  // whatever the bitmap's own format.
  brush->pattern = std::make_shared<const QImage>(object->image.convertToFormat(QImage::Format_RGB32));
  brush->patternMono = object->mono;
  return static_cast<HBRUSH>(Insert(brush));
}

// A packed DIB has its pixels directly behind its header data, so their position must be computed
// from the parsed format.
HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
  const auto* info = static_cast<const BITMAPINFO*>(packedDib);
  DibFormat format;
  if (!info || usage != DIB_RGB_COLORS || !ParseDibFormat(info, usage, format) ||
      format.width < 1 || format.Rows() < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The pixels follow the header, its bit-field masks and its colour table.
  std::size_t offset = info->bmiHeader.biSize;
  // Three masks of four bytes follow a 40-byte header; a larger header already counts them in
  // biSize.
  if (info->bmiHeader.biCompression == BI_BITFIELDS && info->bmiHeader.biSize == 40) offset += 12;
  // Uses the parsed table's size because a biClrUsed of 0 stands for a full table. A plain 4-bit
  // DIB with a 40-byte header has its pixels at 40 + 16 * 4 = 104.
  offset += format.table.size() * sizeof(RGBQUAD);
  const auto* bits = static_cast<const std::uint8_t*>(packedDib) + offset;
  const int rows = format.Rows();
  QImage image(format.width, rows, QImage::Format_RGB32);
  for (int r = 0; r < rows; ++r) {
    // With a positive height the first stored row is the bottom one: of 4 rows, row 0 goes to y =
    // 3.
    const int y = format.height > 0 ? rows - 1 - r : r;
    DibRowToPixels(format, bits + static_cast<std::size_t>(r) * format.Stride(),
                   reinterpret_cast<std::uint32_t*>(image.scanLine(y)), format.width);
  }
  auto brush = std::make_shared<BrushObj>();
  brush->style = BS_DIBPATTERNPT;
  brush->pattern = std::make_shared<const QImage>(std::move(image));
  return static_cast<HBRUSH>(Insert(brush));
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
  auto dc = GetDc(hdc);
  if (!dc) return CLR_INVALID;
  // Palette-relative and palette-index forms name their colour by its low 24 bits here.
  color &= 0xFFFFFF;
  // A monochrome DC answers with the result of ToMono; any other DC is treated as able to show the
  // exact colour.
  return dc->IsMono() ? ToMono(color) : color;
}

// Stores a pen that the stroke code can use without further checks: a known style, a width of at
// least 1 and a 24-bit colour.
HPEN CreatePen(int style, int width, COLORREF color) {
  const int kind = style & PS_STYLE_MASK;
  if (kind > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null pen needs no object of its own, so the stock one is returned whatever width and colour
  // were passed.
  if (kind == PS_NULL) return static_cast<HPEN>(GetStockObject(NULL_PEN));
  auto pen = std::make_shared<PenObj>();
  pen->style = style;
  // Zero and negative widths become one pixel, which selects the thin pen path.
  pen->width = width < 1 ? 1 : width;
  // Windows draws styled lines only with one-pixel pens; wider ones come out solid.
  if (pen->width > 1 && kind >= PS_DASH && kind <= PS_DASHDOTDOT) pen->style = PS_SOLID;
  pen->color = color & 0xFFFFFF;
  return static_cast<HPEN>(Insert(pen));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Only the x part of lopnWidth is used; y is ignored.
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

namespace {

// FillRect's and FrameRect's brush: a stale handle fails with ERROR_INVALID_HANDLE.
std::shared_ptr<BrushObj> BrushOrError(HBRUSH hbrush) {
  auto brush = BrushFromHandle(hbrush);
  if (!brush) SetLastError(ERROR_INVALID_HANDLE);
  return brush;
}

}  // namespace

// Accepts system colour values as well as real handles, through BrushFromHandle. A rectangle with
// swapped sides is normalised and filled, and one without area still returns 1.
int FillRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
  auto dc = GetDc(hdc);
  if (!dc || !rect) return 0;
  auto brush = BrushOrError(hbrush);
  if (!brush) return 0;
  Target t(*dc, true, RectArea(*rect));
  if (!t.ok()) return 0;
  FillArea(t, ImageRect(t, *rect), ResolveBrush(*dc, brush.get(), t));
  return 1;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH hbrush) {
  auto dc = GetDc(hdc);
  if (!dc || !rect) return 0;
  auto brush = BrushOrError(hbrush);
  if (!brush) return 0;
  // Unlike FillRect, swapped sides are not normalised here: such a rectangle draws nothing and
  // still reports success.
  if (rect->right <= rect->left || rect->bottom <= rect->top) return 1;
  Target t(*dc, true, RectArea(*rect));
  if (!t.ok()) return 0;
  const BrushFill fill = ResolveBrush(*dc, brush.get(), t);
  const QRect r = ImageRect(t, *rect);
  // The four strips overlap at the corners. That does no harm, because At depends only on the
  // position and writes the same colour again.
  FillArea(t, QRect(r.left(), r.top(), r.width(), 1), fill);
  FillArea(t, QRect(r.left(), r.bottom(), r.width(), 1), fill);
  FillArea(t, QRect(r.left(), r.top(), 1, r.height()), fill);
  FillArea(t, QRect(r.right(), r.top(), 1, r.height()), fill);
  return 1;
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
  auto dc = GetDc(hdc);
  if (!dc || !rect) return FALSE;
  Target t(*dc, true, RectArea(*rect));
  if (!t.ok()) return FALSE;
  const QRect area = ImageRect(t, *rect);
  for (const QRect& clip : t.clipRects()) {
    const QRect r = clip & area;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(t.image().scanLine(y));
      // Flipping just the colour bits keeps the alpha opaque, and a second call restores the
      // picture: 0x123456 becomes 0xEDCBA9 and then 0x123456 again. This relies on the clip
      // rectangles not overlapping, as a pixel in two of them would be flipped back at once.
      for (int x = r.left(); x <= r.right(); ++x) row[x] ^= 0x00FFFFFFu;
    }
  }
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  auto dc = GetDc(hdc);
  if (!dc || !rect) return FALSE;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return TRUE;
  Target t(*dc, true, RectArea(*rect));
  if (!t.ok()) return FALSE;
  const QRect r = ImageRect(t, *rect);
  // The dots sit on every other pixel of the DC's device grid, so the same rectangle drawn
  // twice (even after a scroll of an even number of pixels) erases itself.
  const QPoint origin = dc->origin;
  auto invert = [&](int x, int y) {
    // Subtracting the origin gives the parity in DC coordinates, so the dots do not depend on
    // where the DC lies in its image. Testing the lowest bit also works for negative sums.
    if (((x - origin.x() + y - origin.y()) & 1) != 0 || !t.Contains(x, y)) return;
    reinterpret_cast<std::uint32_t*>(t.image().scanLine(y))[x] ^= 0x00FFFFFFu;
  };
  for (int x = r.left(); x <= r.right(); ++x) {
    invert(x, r.top());
    // In a rectangle one pixel high the top and bottom rows are the same; inverting both would
    // erase the dots.
    if (r.bottom() != r.top()) invert(x, r.bottom());
  }
  // The horizontal pass has already handled the corners, so the sides start one pixel below the
  // top and stop one above the bottom.
  for (int y = r.top() + 1; y < r.bottom(); ++y) {
    invert(r.left(), y);
    if (r.right() != r.left()) invert(r.right(), y);
  }
  return TRUE;
}

// Draws up to two nested one-pixel borders, shrinking r after each, so the second border, the
// middle fill and the adjusted rectangle all build on what the earlier steps left.
BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
  auto dc = GetDc(hdc);
  if (!dc || !rect) return FALSE;
  Target t(*dc);
  if (!t.ok()) return FALSE;
  QRect r = ImageRect(t, *rect);
  auto line = [&](const QRect& area, int colorIndex) {
    BrushFill f;
    f.null = false;
    f.color = GetSysColor(colorIndex);
    FillArea(t, area, f);
  };
  struct Border {
    UINT raised, sunken;
    int raisedTL, raisedBR, sunkenTL, sunkenBR;
  };
  // The outer border comes first and the inner one second; the loop index also selects the mono
  // and flat colours below.
  const Border borders[2] = {
      {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
       COLOR_BTNHIGHLIGHT},
      {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
       COLOR_3DLIGHT},
  };
  for (int i = 0; i < 2 && !r.isEmpty(); ++i) {
    const Border& b = borders[i];
    // A border that was not asked for is skipped without shrinking r, so an inner border on its
    // own lies right at the edge.
    if (!(edge & (b.raised | b.sunken))) continue;
    // When both the raised and the sunken bit of a border are set, raised wins.
    int tl = (edge & b.raised) ? b.raisedTL : b.sunkenTL;
    int br = (edge & b.raised) ? b.raisedBR : b.sunkenBR;
    if (flags & BF_MONO) tl = br = i == 0 ? COLOR_WINDOWFRAME : COLOR_WINDOW;
    else if (flags & BF_FLAT) tl = br = i == 0 ? COLOR_BTNSHADOW : COLOR_BTNFACE;
    // The top and left lines stop one pixel short, which leaves the top-right and bottom-left
    // corners to the right and bottom colours.
    if (flags & BF_TOP) line(QRect(r.left(), r.top(), r.width() - 1, 1), tl);
    if (flags & BF_LEFT) line(QRect(r.left(), r.top(), 1, r.height() - 1), tl);
    if (flags & BF_BOTTOM) line(QRect(r.left(), r.bottom(), r.width(), 1), br);
    if (flags & BF_RIGHT) line(QRect(r.right(), r.top(), 1, r.height()), br);
    // Only sides that were drawn move inwards. With all four sides, a 10 by 10 area becomes 8 by 8
    // for the next border.
    r.adjust((flags & BF_LEFT) ? 1 : 0, (flags & BF_TOP) ? 1 : 0, (flags & BF_RIGHT) ? -1 : 0,
             (flags & BF_BOTTOM) ? -1 : 0);
  }
  if ((flags & BF_MIDDLE) && !r.isEmpty())
    line(r, (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
  // Hands the caller the area left inside the borders, back in logical coordinates. The added 1
  // turns QRect's inclusive right and bottom into the exclusive ones of a RECT.
  if (flags & BF_ADJUST) {
    const QRect logical = r.translated(-t.offset());
    *rect = RECT{logical.left(), logical.top(), logical.right() + 1, logical.bottom() + 1};
  }
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (right - left < 2 || bottom - top < 2) return TRUE;
  const PenObj* pen = dc->state.pen.get();
  const bool noPen = !pen || (pen->style & PS_STYLE_MASK) == PS_NULL;
  {
    // The enclosing block ends this Target before StrokePolyline creates its own for the same DC,
    // and the outline is then drawn over the finished fill.
    Target t(*dc);
    if (!t.ok()) return FALSE;
    const BrushFill fill = ResolveBrush(*dc, dc->state.brush.get(), t);
    // Without a pen Windows fills one pixel less to the right and bottom.
    const QRect inner = noPen ? QRect(QPoint(left, top), QPoint(right - 2, bottom - 2))
                              : QRect(QPoint(left + 1, top + 1), QPoint(right - 2, bottom - 2));
    // For a rectangle from 0 to 10, a pen leaves pixels 1 to 8 for the fill, with the outline on 0
    // and 9. Without a pen the fill covers 0 to 8.
    FillArea(t, inner.translated(t.offset()), fill);
  }
  if (noPen) return TRUE;
  // Moves the outline inwards so that a wide pen stays inside the rectangle. With width 5 and
  // sides 0 and 10, the stroke centres move to 2 and 7, and five pixels around them cover 0 to 4
  // and 5 to 9.
  if ((pen->style & PS_STYLE_MASK) == PS_INSIDEFRAME && pen->width > 1) {
    const int half = pen->width / 2;
    left += half;
    top += half;
    right -= pen->width - half - 1;
    bottom -= pen->width - half - 1;
  }
  // The first corner is repeated as the fifth point to close the outline. Thin segments omit their
  // ends, so that corner is still plotted just once.
  const POINT frame[5] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1},
                          {left, top}};
  return StrokePolyline(*dc, frame, 5);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Target t(*dc);
  if (!t.ok()) return FALSE;
  QPainter painter(&t.image());
  painter.setClipRegion(t.clip());
  painter.translate(t.offset());
  const PenObj* pen = dc->state.pen.get();
  if (!pen || (pen->style & PS_STYLE_MASK) == PS_NULL) {
    painter.setPen(Qt::NoPen);
  } else {
    // QPainter draws the outline at any width here, so one-pixel pens do not go through ThinPen as
    // they do for lines.
    painter.setPen(WidePen(*dc, *pen));
  }
  const BrushObj* brush = dc->state.brush.get();
  if (!brush || brush->style == BS_NULL) {
    painter.setBrush(Qt::NoBrush);
  } else {
    painter.setBrush(pgr::gdi::QColorOf(brush->dcBrush ? dc->state.dcBrushColor : brush->color));
  }
  // QPainter's outline is centred on the rectangle's edge and reaches one pixel further with a
  // one-pixel pen. A box from 0 to 10 is therefore passed with size 9, and the outline ends on
  // pixel 9.
  painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  // The old position is handed out before it is overwritten.
  if (previous) *previous = dc->state.position;
  dc->state.position = POINT{x, y};
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* position) {
  auto dc = GetDc(hdc);
  if (!dc || !position) return FALSE;
  *position = dc->state.position;
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  // The start point is copied before the position moves. The position is updated even if the
  // stroke then fails, so the next LineTo continues from the new point.
  const POINT points[2] = {dc->state.position, {x, y}};
  dc->state.position = POINT{x, y};
  return StrokePolyline(*dc, points, 2);
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  // StrokePolyline would accept a short list as nothing to do; here it is reported as a bad
  // parameter. The DC's current position is neither used nor changed.
  if (!points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return StrokePolyline(*dc, points, count);
}

namespace pgr::gdi {

// Reports a colour only for brushes that have one of their own. The DC brush is refused because
// its colour is held by a DC, and none is given here. On failure the caller's color is left alone,
// and color may be null when just the answer is wanted.
bool SolidColorOf(HBRUSH handle, COLORREF* color) {
  auto brush = BrushFromHandle(handle);
  if (!brush || brush->style != BS_SOLID || brush->dcBrush) return false;
  if (color) *color = brush->color;
  return true;
}

QBrush QBrushOf(HBRUSH handle) {
  auto brush = BrushFromHandle(handle);
  // An unknown handle is treated like the null brush and paints nothing.
  if (!brush || brush->style == BS_NULL) return QBrush(Qt::NoBrush);
  if (brush->style == BS_HATCHED) {
    // The order matches the HS_ constants from HS_HORIZONTAL to HS_DIAGCROSS, because the stored
    // hatch number is used directly as the index.
    static const Qt::BrushStyle styles[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                            Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
    return QBrush(QColorOf(brush->color), styles[brush->hatch]);
  }
  return QBrush(QColorOf(brush->color));
}

}  // namespace pgr::gdi
