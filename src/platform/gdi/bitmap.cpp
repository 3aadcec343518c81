// Bitmaps and DIB sections, pixel access, and the block transfers (BitBlt, StretchBlt,
// PatBlt) with Windows' raster operations and monochrome/colour conversion rules. These are
// our own loops on 32-bit pixels: Qt's composition modes do not reproduce them exactly.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {

BitmapObj::~BitmapObj() {
  if (dib) {
    image = QImage();  // a top-down image wraps `bits`: let it go first
    delete[] bits;
  }
}

namespace {

bool Direct(const DibFormat& f) {
  return f.bitCount == 32 && f.masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
}

}  // namespace

bool BitmapObj::NeedsSync() const { return dib && (bottomUp || !Direct(format)); }

void BitmapObj::SyncFromBits(const QRect& wanted, std::vector<std::uint32_t>* before) {
  if (!NeedsSync()) return;
  const QRect area = wanted & image.rect();
  if (before) before->clear();
  if (area.isEmpty()) return;
  const int h = image.height();
  const int w = area.width();
  const bool direct = Direct(format);
  if (before) before->resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(area.height()));
  // The rows are taken once: asking a writable image for a row checks for sharing each time.
  std::uint8_t* imageBits = image.bits();
  const qsizetype imageStride = image.bytesPerLine();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const std::uint8_t* row = bits + static_cast<qsizetype>(bottomUp ? h - 1 - y : y) * format.Stride();
    auto* out = reinterpret_cast<std::uint32_t*>(imageBits + y * imageStride) + area.left();
    if (direct) std::memcpy(out, row + static_cast<qsizetype>(area.left()) * 4, static_cast<size_t>(w) * 4);
    else DibSpanToPixels(format, row, area.left(), out, w);
    if (before)
      std::memcpy(before->data() + static_cast<std::size_t>(y - area.top()) * static_cast<std::size_t>(w), out,
                  static_cast<size_t>(w) * 4);
  }
}

void BitmapObj::SyncChangesToBits(const QRect& wanted, const std::vector<std::uint32_t>& before) {
  if (!NeedsSync()) return;
  const QRect area = wanted & image.rect();
  const int w = area.width();
  if (area.isEmpty() || before.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(area.height()))
    return;
  const int h = image.height();
  const bool direct = Direct(format);
  const std::uint8_t* imageBits = image.constBits();
  const qsizetype imageStride = image.bytesPerLine();
  NearestCache cache;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(imageBits + y * imageStride) + area.left();
    const std::uint32_t* was = before.data() + static_cast<std::size_t>(y - area.top()) * static_cast<std::size_t>(w);
    if (std::memcmp(in, was, static_cast<size_t>(w) * 4) == 0) continue;
    std::uint8_t* row = bits + static_cast<qsizetype>(bottomUp ? h - 1 - y : y) * format.Stride();
    if (direct) std::memcpy(row + static_cast<qsizetype>(area.left()) * 4, in, static_cast<size_t>(w) * 4);
    else ChangedPixelsToDibSpan(format, in, was, row, area.left(), w, cache);
  }
}

void BitmapObj::SyncToBits() {
  if (!NeedsSync()) return;
  const int h = image.height();
  const int w = image.width();
  const bool direct = Direct(format);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = bits + static_cast<qsizetype>(bottomUp ? h - 1 - y : y) * format.Stride();
    const auto* in = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    if (direct) std::memcpy(row, in, static_cast<size_t>(w) * 4);
    else PixelsToDibRow(format, in, row, w);
  }
}

std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  const unsigned code = (rop >> 16) & 0xFF;
  switch (code) {
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0xCC: return s & 0xFFFFFF;
    case 0xF0: return p & 0xFFFFFF;
    case 0x88: return s & d & 0xFFFFFF;
    case 0xEE: return (s | d) & 0xFFFFFF;
    case 0x66: return (s ^ d) & 0xFFFFFF;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x5A: return (p ^ d) & 0xFFFFFF;
    case 0x33: return ~s & 0xFFFFFF;
    default: break;
  }
  // The code is the truth table over (pattern, source, destination) bits.
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (!(code & (1u << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

std::uint32_t Rop2(int rop2, std::uint32_t pen, std::uint32_t d) {
  const unsigned code = static_cast<unsigned>(rop2 - 1) & 0xF;
  switch (code) {
    case 12: return pen & 0xFFFFFF;
    case 6: return (pen ^ d) & 0xFFFFFF;
    case 5: return ~d & 0xFFFFFF;
    default: break;
  }
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (!(code & (1u << i))) continue;
    r |= ((i & 2) ? pen : ~pen) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

namespace {

// Rows start 16 bytes past a 32-byte boundary. TurboJPEG's colour conversion stores a row
// that starts on such a boundary with non-temporal stores, which go to memory past the
// cache; the screen's JPEG blocks are decoded straight into a bitmap of this kind, and there
// stores through the cache cost markedly less (0.64 against 0.76 of bare decoding in the
// replay benchmark).
constexpr qsizetype kRowOffset = 16;

void FreeOffsetRows(void* first) { std::free(static_cast<std::uint8_t*>(first) - kRowOffset); }

HBITMAP NewBitmap(int width, int height, bool mono) {
  auto bitmap = std::make_shared<BitmapObj>();
  bitmap->mono = mono;
  const qsizetype stride = qsizetype{width} * 4;
  auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(
      32, static_cast<std::size_t>((stride * height + kRowOffset + 31) / 32 * 32)));
  if (block != nullptr) {
    bitmap->image = QImage(block + kRowOffset, width, height, stride, QImage::Format_RGB32,
                           FreeOffsetRows, block + kRowOffset);
    if (bitmap->image.isNull()) std::free(block);
  }
  if (bitmap->image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->image.fill(0xFF000000u);
  return static_cast<HBITMAP>(Insert(bitmap));
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  auto dc = GetDc(hdc);
  if (!dc) return nullptr;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockBitmapHandle());
  return NewBitmap(width, height, dc->IsMono());
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width < 0 || height < 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (width == 0 || height == 0) return static_cast<HBITMAP>(StockBitmapHandle());
  HBITMAP handle = NewBitmap(width, height, bitsPerPixel == 1);
  if (!handle || !bits) return handle;
  auto bitmap = LookupAs<BitmapObj>(handle, Kind::Bitmap);
  const auto* in = static_cast<const std::uint8_t*>(bits);
  const int stride = bitsPerPixel == 1 ? ((width + 15) / 16) * 2 : ((width * 4 + 1) / 2) * 2;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(bitmap->image.scanLine(y));
    const std::uint8_t* src = in + static_cast<qsizetype>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (bitsPerPixel == 1) {
        row[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFFFFu : 0xFF000000u;
      } else {
        std::uint32_t v;
        std::memcpy(&v, src + x * 4, 4);
        row[x] = 0xFF000000u | (v & 0xFFFFFF);
      }
    }
  }
  return handle;
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
  if (bits) *bits = nullptr;
  std::vector<std::uint8_t> resolved;
  if (usage == DIB_PAL_COLORS && !ResolveDibUsage(hdc, info, usage, resolved)) return nullptr;
  DibFormat format;
  if (section || !ParseDibFormat(info, usage, format)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int width = format.width;
  const int height = format.Rows();
  const std::size_t size = static_cast<std::size_t>(format.Stride()) * static_cast<std::size_t>(height);
  auto bitmap = std::make_shared<BitmapObj>();
  bitmap->dib = true;
  bitmap->bottomUp = format.height > 0;
  bitmap->format = std::move(format);
  bitmap->bits = new (std::nothrow) std::uint8_t[size]();
  if (!bitmap->bits) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bitmap->NeedsSync()) {
    bitmap->image = QImage(width, height, QImage::Format_RGB32);
    if (bitmap->image.isNull()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Zeroed rows are colour-table entry 0 in the indexed layouts.
    bitmap->SyncFromBits();
  } else {
    bitmap->image = QImage(bitmap->bits, width, height, width * 4, QImage::Format_RGB32);
  }
  if (bits) *bits = bitmap->bits;
  return static_cast<HBITMAP>(Insert(bitmap));
}

BOOL GdiFlush() { return TRUE; }

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = GetDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t(*dc, true, LogicalArea(x, y, 1, 1));
  if (!t.ok()) return CLR_INVALID;
  const QPoint p = QPoint(x, y) + t.offset();
  if (!t.Contains(p.x(), p.y())) return CLR_INVALID;
  const COLORREF c = dc->IsMono() ? ToMono(color) : color;
  reinterpret_cast<std::uint32_t*>(t.image().scanLine(p.y()))[p.x()] = ToPixel(c);
  return c;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = GetDc(hdc);
  if (!dc) return CLR_INVALID;
  Target t(*dc, false, LogicalArea(x, y, 1, 1));
  if (!t.ok()) return CLR_INVALID;
  const QPoint p = QPoint(x, y) + t.offset();
  if (!t.Contains(p.x(), p.y())) return CLR_INVALID;
  return FromPixel(reinterpret_cast<const std::uint32_t*>(t.image().constScanLine(p.y()))[p.x()]);
}

namespace {

// A colour as the DC's surface stores it: DIB sections of fewer bits round it to their
// layout (5-bit channels, the nearest colour-table entry). Colour-to-monochrome matching
// compares what is stored, so a background colour the surface cannot hold exactly still
// matches the pixels drawn with it.
COLORREF StoredColour(DcObj& dc, COLORREF colour) {
  if (!dc.memory || !dc.bitmap || !dc.bitmap->dib || !dc.bitmap->NeedsSync()) return colour;
  DibFormat one = dc.bitmap->format;
  one.width = 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(one.Stride()));
  const std::uint32_t in = ToPixel(colour);
  std::uint32_t out = 0;
  PixelsToDibRow(one, &in, row.data(), 1);
  DibRowToPixels(one, row.data(), &out, 1);
  return FromPixel(out);
}

bool Supported(DWORD rop) {
  // Every ternary code whose low word matches its table entry is accepted; the low word
  // only tells drivers how to compute it.
  (void)rop;
  return true;
}

// One row of opaque pixels: the drawing layer keeps the fourth byte set. Four pixels a step
// where the processor has 16-byte registers: the compiler leaves the plain loop one pixel a
// step at -O2, and a screen block's rows are most of what the screen costs to show.
void OpaqueRow(std::uint32_t* out, const std::uint32_t* in, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(v, opaque));
  }
#endif
  for (; i < n; ++i) out[i] = 0xFF000000u | in[i];
}

// A source read in place: its rows, top row first in image coordinates.
struct SourceRows {
  const std::uint8_t* first = nullptr;  // image row 0
  qsizetype stride = 0;                 // from one image row to the next (negative bottom-up)
  QRect rect;
};

// Copies the source's pixels into the destination's clip as they are; pixels whose source
// lies outside the source image are left alone.
BOOL PlainCopy(DcObj& dst, int x, int y, int w, int h, DcObj& src, int sx, int sy) {
  // A DIB section in the screen layout (32 bits, 8-8-8) is read straight from its memory,
  // bottom-up or not: bringing its mirror up to date first would copy every pixel twice,
  // and the screen's blocks come through a tile of that kind one after the other.
  std::optional<Target> st;
  SourceRows from;
  QPoint sourceAt;
  const BitmapObj* direct = src.memory && src.bitmap && src.bitmap->dib && src.bitmap->bits &&
                                    !src.bitmap->mono && Direct(src.bitmap->format)
                                ? src.bitmap.get()
                                : nullptr;
  if (direct != nullptr) {
    const qsizetype stride = direct->format.Stride();
    from.rect = direct->image.rect();
    from.first = direct->bottomUp ? direct->bits + (from.rect.height() - 1) * stride : direct->bits;
    from.stride = direct->bottomUp ? -stride : stride;
    sourceAt =
        QPoint(sx, sy) + src.origin + QPoint(src.state.viewportOrg.x, src.state.viewportOrg.y);
  } else {
    st.emplace(src, false, LogicalArea(sx, sy, w, h));
    if (!st->ok()) return FALSE;
    const QImage& image = st->image();
    from.rect = image.rect();
    from.first = image.constBits();
    from.stride = image.bytesPerLine();
    sourceAt = QPoint(sx, sy) + st->offset();
  }
  // A bitmap whose image is its memory may be shown straight by the destination's owner.
  const bool offer = dst.direct && dst.direct->show && src.bitmap && !src.bitmap->stock &&
                     !src.bitmap->NeedsSync();
  Target t(dst, true, LogicalArea(x, y, w, h), !offer);
  if (!t.ok()) return FALSE;
  const QRect area(QPoint(x, y) + t.offset(), QSize(w, h));
  // Where the source image lies, in destination image coordinates.
  const QRect fromArea = from.rect.translated(area.topLeft() - sourceAt);
  // The bits are taken once: asking a writable image for a row checks for sharing every
  // time, and a screen block is copied row by row.
  std::uint8_t* outBits = t.image().bits();
  const qsizetype outStride = t.image().bytesPerLine();
  const int dx = sourceAt.x() - area.left();
  const int dy = sourceAt.y() - area.top();
  const auto copy = [&](const QRect& r) {
    for (int yy = r.top(); yy <= r.bottom(); ++yy) {
      auto* out = reinterpret_cast<std::uint32_t*>(outBits + yy * outStride) + r.left();
      const auto* in =
          reinterpret_cast<const std::uint32_t*>(from.first + (yy + dy) * from.stride) + r.left() +
          dx;
      OpaqueRow(out, in, r.width());
    }
  };
  if (offer) {
    const QRegion part = t.clip() & (area & fromArea);
    if (part.isEmpty()) return TRUE;
    const QRegion rest = part - dst.direct->show(src.bitmap->image, QPoint(dx, dy), part);
    if (rest.isEmpty()) return TRUE;
    if (dst.direct->used) dst.direct->used(rest.boundingRect());
    for (const QRect& r : rest) copy(r);
    return TRUE;
  }
  for (const QRect& clip : t.clipRects()) {
    const QRect r = clip & area & fromArea;
    if (!r.isEmpty()) copy(r);
  }
  return TRUE;
}

BOOL Blt(HDC hdest, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh,
         DWORD rop) {
  rop &= ~(NOMIRRORBITMAP | CAPTUREBLT);
  auto dst = GetDc(hdest);
  if (!dst) return FALSE;
  if (!Supported(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool useSource = RopUsesSource(rop);
  const bool usePattern = RopUsesPattern(rop);
  std::shared_ptr<DcObj> src;
  if (useSource) {
    src = GetDc(hsrc);
    if (!src) return FALSE;
  }
  bool mirrorX = false, mirrorY = false;
  // A negative extent runs from the given pixel backwards, including it: the mirroring
  // idiom StretchBlt(dc, w - 1, 0, -w, h, ...) covers pixels 0 to w - 1.
  if (w < 0) { x += w + 1; w = -w; mirrorX = !mirrorX; }
  if (h < 0) { y += h + 1; h = -h; mirrorY = !mirrorY; }
  if (sw < 0) { sx += sw + 1; sw = -sw; mirrorX = !mirrorX; }
  if (sh < 0) { sy += sh + 1; sh = -sh; mirrorY = !mirrorY; }
  if (w == 0 || h == 0) return TRUE;
  if (useSource && (sw == 0 || sh == 0)) return TRUE;

  // An unstretched copy between two images of one kind (both colour or both monochrome)
  // needs no raster operation and no colour conversion per pixel: the screen's blocks take
  // this road, tile after tile.
  if (useSource && !usePattern && rop == SRCCOPY && !mirrorX && !mirrorY && sw == w && sh == h &&
      src->IsMono() == dst->IsMono() && src->Image() != dst->Image()) {
    return PlainCopy(*dst, x, y, w, h, *src, sx, sy);
  }

  // The source's pixels are copied first, so a transfer within one image may overlap.
  // Only the part of the asked rectangle that lies in the source image is copied: pixels
  // outside it leave the destination untouched, and a rectangle far larger than the image
  // costs no more memory than the image.
  QImage source;
  QRect sourceIn;  // that part, relative to the asked rectangle's corner
  bool sourceMono = false;
  COLORREF sourceBk = 0;
  if (useSource) {
    Target st(*src, false, LogicalArea(sx, sy, sw, sh));
    if (!st.ok()) return FALSE;
    const std::int64_t left = std::int64_t{sx} + st.offset().x();
    const std::int64_t top = std::int64_t{sy} + st.offset().y();
    const std::int64_t l = std::max<std::int64_t>(left, 0);
    const std::int64_t tp = std::max<std::int64_t>(top, 0);
    const std::int64_t r = std::min<std::int64_t>(left + sw, st.image().width());
    const std::int64_t b = std::min<std::int64_t>(top + sh, st.image().height());
    if (l < r && tp < b) {
      sourceIn = QRect(static_cast<int>(l - left), static_cast<int>(tp - top), static_cast<int>(r - l),
                       static_cast<int>(b - tp));
      source = QImage(sourceIn.width(), sourceIn.height(), QImage::Format_ARGB32);
      for (int yy = 0; yy < sourceIn.height(); ++yy) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(st.image().constScanLine(static_cast<int>(tp) + yy)) + l;
        auto* out = reinterpret_cast<std::uint32_t*>(source.scanLine(yy));
        for (int xx = 0; xx < sourceIn.width(); ++xx) out[xx] = 0xFF000000u | (in[xx] & 0xFFFFFF);
      }
    }
    sourceMono = src->IsMono();
    sourceBk = StoredColour(*src, src->state.bkColor);
  }

  Target t(*dst, true, LogicalArea(x, y, w, h));
  if (!t.ok()) return FALSE;
  const bool destMono = dst->IsMono();
  BrushFill fill;
  if (usePattern) {
    fill = ResolveBrush(*dst, dst->state.brush.get(), t);
    if (fill.null) return TRUE;
  }
  const std::uint32_t textPixel = ToPixel(dst->state.textColor) & 0xFFFFFF;
  const std::uint32_t bkPixel = ToPixel(dst->state.bkColor) & 0xFFFFFF;
  const std::uint32_t sourceBkPixel = ToPixel(sourceBk) & 0xFFFFFF;
  // The area in 64 bits: a far corner past the int range must not wrap round.
  const std::int64_t areaLeft = std::int64_t{x} + t.offset().x();
  const std::int64_t areaTop = std::int64_t{y} + t.offset().y();
  const std::int64_t visibleLeft = std::max<std::int64_t>(areaLeft, 0);
  const std::int64_t visibleTop = std::max<std::int64_t>(areaTop, 0);
  const std::int64_t visibleRight = std::min<std::int64_t>(areaLeft + w, t.image().width());
  const std::int64_t visibleBottom = std::min<std::int64_t>(areaTop + h, t.image().height());
  if (visibleLeft >= visibleRight || visibleTop >= visibleBottom) return TRUE;
  const QRect area(static_cast<int>(visibleLeft), static_cast<int>(visibleTop),
                   static_cast<int>(visibleRight - visibleLeft), static_cast<int>(visibleBottom - visibleTop));
  for (const QRect& clip : t.clipRects()) {
    const QRect r = clip & area;
    for (int yy = r.top(); yy <= r.bottom(); ++yy) {
      auto* row = reinterpret_cast<std::uint32_t*>(t.image().scanLine(yy));
      int j = static_cast<int>(yy - areaTop);
      if (mirrorY) j = h - 1 - j;
      const int syy = useSource ? static_cast<int>(((2 * static_cast<std::int64_t>(j) + 1) * sh) / (2 * std::int64_t{h})) : 0;
      const bool rowIn = useSource && syy >= sourceIn.top() && syy <= sourceIn.bottom();
      const auto* srow =
          rowIn ? reinterpret_cast<const std::uint32_t*>(source.constScanLine(syy - sourceIn.top())) : nullptr;
      for (int xx = r.left(); xx <= r.right(); ++xx) {
        std::uint32_t s = 0;
        if (useSource) {
          int i = static_cast<int>(xx - areaLeft);
          if (mirrorX) i = w - 1 - i;
          const int sxx = static_cast<int>(((2 * static_cast<std::int64_t>(i) + 1) * sw) / (2 * std::int64_t{w}));
          if (srow == nullptr || sxx < sourceIn.left() || sxx > sourceIn.right()) continue;
          s = srow[sxx - sourceIn.left()] & 0xFFFFFF;
          if (sourceMono && !destMono) {
            // Black source bits take the text colour, white ones the background colour.
            s = s ? bkPixel : textPixel;
          } else if (!sourceMono && destMono) {
            s = s == sourceBkPixel ? 0xFFFFFF : 0;
          }
        }
        std::uint32_t p = 0;
        if (usePattern) {
          const std::int64_t fp = fill.At(xx, yy);
          if (fp < 0) continue;
          p = static_cast<std::uint32_t>(fp);
        }
        const std::uint32_t d = row[xx] & 0xFFFFFF;
        row[xx] = 0xFF000000u | Rop3(rop, p, s, d);
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
  return Blt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw,
                int sh, DWORD rop) {
  return Blt(dest, x, y, width, height, source, sx, sy, sw, sh, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (RopUsesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blt(dc, x, y, width, height, nullptr, 0, 0, width, height, rop);
}

namespace pgr::gdi {

QImage* ImageOf(HBITMAP handle) {
  auto bitmap = LookupAs<BitmapObj>(handle, Kind::Bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bitmap->SyncFromBits();
  return &bitmap->image;
}

void CommitImage(HBITMAP handle) {
  if (auto bitmap = LookupAs<BitmapObj>(handle, Kind::Bitmap)) bitmap->SyncToBits();
}

BOOL GetBitmapMemory(HBITMAP handle, BitmapMemory* memory) {
  if (memory == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *memory = BitmapMemory{};
  auto bitmap = LookupAs<BitmapObj>(handle, Kind::Bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (bitmap->mono || bitmap->image.isNull()) return FALSE;
  BitmapMemory m;
  m.width = bitmap->image.width();
  m.height = bitmap->image.height();
  if (!bitmap->dib || !bitmap->NeedsSync()) {
    // The image is the memory (a DIB section of the display's layout wraps its bits); a
    // shared image is made the bitmap's own first, so that no other copy sees the writes.
    m.top = bitmap->image.bits();
    m.stride = bitmap->image.bytesPerLine();
    m.pixelBytes = 4;
  } else if (bitmap->format.bitCount == 24) {
    // Every call on the bitmap reads the pixel memory afresh over what it works on.
    const qsizetype stride = bitmap->format.Stride();
    m.top = bitmap->bottomUp ? bitmap->bits + (m.height - 1) * stride : bitmap->bits;
    m.stride = bitmap->bottomUp ? -stride : stride;
    m.pixelBytes = 3;
  } else {
    return FALSE;
  }
  *memory = m;
  return TRUE;
}

HBITMAP BitmapFromImage(const QImage& image) {
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_shared<BitmapObj>();
  bitmap->image = image.convertToFormat(QImage::Format_RGB32);
  return static_cast<HBITMAP>(Insert(bitmap));
}

}  // namespace pgr::gdi
