// The transfers that skip or mix source pixels: TransparentBlt (one colour left out) and
// AlphaBlend (source over destination, constant and per-pixel premultiplied alpha).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

using namespace pgr::gdi::detail;

namespace {

// x * a / 255, rounded to nearest.
std::uint32_t Scale(std::uint32_t x, std::uint32_t a) { return (x * a + 127) / 255; }

// The source rectangle copied out first (a transfer within one surface may overlap), its
// pixels raw: the fourth byte is the source's alpha. `inside` is false for pixels outside the
// source surface.
struct Source {
  QImage pixels;
  std::vector<bool> inside;
  bool whollyInside = false;
};

bool GrabSource(DcObj& dc, int sx, int sy, int sw, int sh, Source& out) {
  Target st(dc, false);
  if (!st.ok()) return false;
  const QRect want(QPoint(sx, sy) + st.offset(), QSize(sw, sh));
  out.pixels = QImage(sw, sh, QImage::Format_ARGB32);
  out.pixels.fill(0);
  out.inside.assign(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh), false);
  const QRect have = want & st.image().rect();
  out.whollyInside = have == want;
  for (int y = have.top(); y <= have.bottom(); ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(st.image().constScanLine(y));
    auto* row = reinterpret_cast<std::uint32_t*>(out.pixels.scanLine(y - want.top()));
    for (int x = have.left(); x <= have.right(); ++x) {
      row[x - want.left()] = in[x];
      out.inside[static_cast<std::size_t>(y - want.top()) * sw + (x - want.left())] = true;
    }
  }
  return true;
}

// Calls put(destination pixel, source pixel) for every destination pixel inside the clip,
// the source sampled at the centre of the destination pixel as StretchBlt does.
template <typename Put>
BOOL Transfer(HDC hdest, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh,
              bool needWhollyInside, Put put) {
  auto dst = GetDc(hdest);
  if (!dst) return FALSE;
  auto src = GetDc(hsrc);
  if (!src) return FALSE;
  if (w < 0 || h < 0 || sw < 0 || sh < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Source source;
  if (!GrabSource(*src, sx, sy, sw, sh, source)) return FALSE;
  if (needWhollyInside && !source.whollyInside) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
  Target t(*dst);
  if (!t.ok()) return FALSE;
  const QRect area(QPoint(x, y) + t.offset(), QSize(w, h));
  for (const QRect& clip : t.clipRects()) {
    const QRect r = clip & area;
    for (int yy = r.top(); yy <= r.bottom(); ++yy) {
      auto* row = reinterpret_cast<std::uint32_t*>(t.image().scanLine(yy));
      const int j = yy - area.top();
      const int syy = static_cast<int>((static_cast<std::int64_t>(2 * j + 1) * sh) / (2 * h));
      const auto* srow = reinterpret_cast<const std::uint32_t*>(source.pixels.constScanLine(syy));
      for (int xx = r.left(); xx <= r.right(); ++xx) {
        const int i = xx - area.left();
        const int sxx = static_cast<int>((static_cast<std::int64_t>(2 * i + 1) * sw) / (2 * w));
        if (!source.inside[static_cast<std::size_t>(syy) * sw + sxx]) continue;
        row[xx] = put(row[xx], srow[sxx]);
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                    int sw, int sh, UINT transparent) {
  const std::uint32_t skip = ToPixel(static_cast<COLORREF>(transparent)) & 0xFFFFFF;
  return Transfer(dest, x, y, width, height, source, sx, sy, sw, sh, false,
                  [skip](std::uint32_t d, std::uint32_t s) {
                    return (s & 0xFFFFFF) == skip ? d : 0xFF000000u | (s & 0xFFFFFF);
                  });
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw,
                int sh, BLENDFUNCTION blend) {
  if (blend.BlendOp != AC_SRC_OVER || blend.BlendFlags != 0 ||
      (blend.AlphaFormat != 0 && blend.AlphaFormat != AC_SRC_ALPHA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint32_t constant = blend.SourceConstantAlpha;
  const bool perPixel = blend.AlphaFormat == AC_SRC_ALPHA;
  return Transfer(dest, x, y, width, height, source, sx, sy, sw, sh, true,
                  [constant, perPixel](std::uint32_t d, std::uint32_t s) {
                    std::uint32_t out = 0;
                    if (!perPixel) {
                      // Every channel, alpha included: src * c + dst * (1 - c).
                      for (int shift = 0; shift < 32; shift += 8) {
                        const std::uint32_t sc = (s >> shift) & 0xFF;
                        const std::uint32_t dc = (d >> shift) & 0xFF;
                        out |= (Scale(sc, constant) + Scale(dc, 255 - constant)) << shift;
                      }
                      return out;
                    }
                    // The source is premultiplied: scale it by the constant, then
                    // src + dst * (1 - src alpha).
                    const std::uint32_t sa = Scale(s >> 24, constant);
                    for (int shift = 0; shift < 32; shift += 8) {
                      const std::uint32_t sc = shift == 24 ? sa : Scale((s >> shift) & 0xFF, constant);
                      const std::uint32_t dc = (d >> shift) & 0xFF;
                      out |= std::min<std::uint32_t>(255, sc + Scale(dc, 255 - sa)) << shift;
                    }
                    return out;
                  });
}
