// GradientFill: rectangles shaded along one axis and triangles shaded across their three
// corners, in exact integer arithmetic so that the same call gives the same pixels on every
// machine. Triangles cover the same pixels as a polygon region of their corners.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/gdi/gdi_internal.h"
#include "platform/sys/error.h"

using namespace pgr::gdi::detail;

namespace {

struct Colour {
  std::int64_t r, g, b;
};

Colour Of(const TRIVERTEX& v) { return {v.Red, v.Green, v.Blue}; }

// 16-bit channels to an opaque pixel: the top 8 bits of each.
std::uint32_t Pixel(std::int64_t r, std::int64_t g, std::int64_t b) {
  auto channel = [](std::int64_t c) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(c, 0, 0xFFFF) >> 8);
  };
  return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// from + (to - from) * step / steps, truncated towards `from`.
std::int64_t Lerp(std::int64_t from, std::int64_t to, std::int64_t step, std::int64_t steps) {
  return from + (to - from) * step / steps;
}

// The clip rectangles' parts on image row y between columns [left, right).
template <class F>
void ForSpan(Target& t, int y, std::int64_t left, std::int64_t right, F&& fill) {
  for (const QRect& clip : t.clipRects()) {
    if (y < clip.top() || y > clip.bottom()) continue;
    const std::int64_t a = std::max<std::int64_t>(left, clip.left());
    const std::int64_t b = std::min<std::int64_t>(right, std::int64_t{clip.right()} + 1);
    if (a < b) fill(static_cast<int>(a), static_cast<int>(b));
  }
}

void ShadeRect(Target& t, const TRIVERTEX& first, const TRIVERTEX& second, bool vertical) {
  const QPoint o = t.offset();
  const std::int64_t x0 = std::int64_t{first.x} + o.x(), x1 = std::int64_t{second.x} + o.x();
  const std::int64_t y0 = std::int64_t{first.y} + o.y(), y1 = std::int64_t{second.y} + o.y();
  const std::int64_t left = std::min(x0, x1), right = std::max(x0, x1);
  const std::int64_t top = std::min(y0, y1), bottom = std::max(y0, y1);
  if (left == right || top == bottom) return;
  // The colour follows the geometry: it starts at whichever vertex lies on the starting
  // edge, so corners given in either order shade the same way.
  const bool firstStarts = vertical ? y0 <= y1 : x0 <= x1;
  const Colour from = Of(firstStarts ? first : second);
  const Colour to = Of(firstStarts ? second : first);
  const QRect bounds = t.clip().boundingRect();
  const std::int64_t rowFrom = std::max<std::int64_t>(top, bounds.top());
  const std::int64_t rowTo = std::min<std::int64_t>(bottom, std::int64_t{bounds.bottom()} + 1);
  const std::int64_t colFrom = std::max<std::int64_t>(left, bounds.left());
  const std::int64_t colTo = std::min<std::int64_t>(right, std::int64_t{bounds.right()} + 1);
  if (rowFrom >= rowTo || colFrom >= colTo) return;
  std::vector<std::uint32_t> row;
  if (!vertical) {
    // One row of colours, copied into every row.
    row.resize(static_cast<std::size_t>(colTo - colFrom));
    const std::int64_t steps = right - left;
    for (std::int64_t x = colFrom; x < colTo; ++x)
      row[static_cast<std::size_t>(x - colFrom)] =
          Pixel(Lerp(from.r, to.r, x - left, steps), Lerp(from.g, to.g, x - left, steps),
                Lerp(from.b, to.b, x - left, steps));
  }
  for (std::int64_t y = rowFrom; y < rowTo; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(t.image().scanLine(static_cast<int>(y)));
    std::uint32_t solid = 0;
    if (vertical) {
      const std::int64_t steps = bottom - top;
      solid = Pixel(Lerp(from.r, to.r, y - top, steps), Lerp(from.g, to.g, y - top, steps),
                    Lerp(from.b, to.b, y - top, steps));
    }
    ForSpan(t, static_cast<int>(y), colFrom, colTo, [&](int a, int b) {
      if (vertical) {
        std::fill(out + a, out + b, solid);
      } else {
        std::copy(row.begin() + (a - colFrom), row.begin() + (b - colFrom), out + a);
      }
    });
  }
}

// The smallest integer >= num / den, den > 0. Wide: corners may be 2^32 apart.
std::int64_t CeilDiv(__int128 num, __int128 den) {
  return static_cast<std::int64_t>(num >= 0 ? (num + den - 1) / den : -((-num) / den));
}

// floor(num / den), den > 0.
__int128 FloorDiv(__int128 num, __int128 den) {
  const __int128 q = num / den;
  return (num % den != 0 && num < 0) ? q - 1 : q;
}

struct Point {
  std::int64_t x, y;
};

// One channel over a triangle: value(x, y) = floor((base + ax*x + ay*y) / den), den > 0.
struct Plane {
  __int128 base, ax, ay;
};

// Along a row the numerator grows by ax a pixel: quotient and remainder are stepped, so no
// pixel needs a division. T is 64 bits whenever the denominator leaves room (always, short of
// corners 2^31 apart), which keeps the per-pixel work to a few additions.
template <class T>
struct Stepper {
  T q, r, dq, dr, den;
  void Start(const Plane& pl, __int128 d, std::int64_t x, std::int64_t y) {
    const __int128 n = pl.base + pl.ax * x + pl.ay * y;
    const __int128 wq = FloorDiv(n, d), wdq = FloorDiv(pl.ax, d);
    q = static_cast<T>(wq);
    r = static_cast<T>(n - wq * d);
    dq = static_cast<T>(wdq);
    dr = static_cast<T>(pl.ax - wdq * d);
    den = static_cast<T>(d);
  }
  void Step() {
    q += dq;
    r += dr;
    if (r >= den) {
      r -= den;
      ++q;
    }
  }
  std::int64_t Value() const { return static_cast<std::int64_t>(std::clamp<T>(q, 0, 0xFFFF)); }
};

template <class T>
void ShadeSpan(std::uint32_t* out, int a, int b, std::int64_t y, const Plane planes[3], __int128 den) {
  Stepper<T> ch[3];
  for (int i = 0; i < 3; ++i) ch[i].Start(planes[i], den, a, y);
  for (int x = a; x < b; ++x) {
    out[x] = Pixel(ch[0].Value(), ch[1].Value(), ch[2].Value());
    for (Stepper<T>& st : ch) st.Step();
  }
}

void ShadeTriangle(Target& t, const TRIVERTEX* v[3]) {
  const QPoint o = t.offset();
  Point p[3];
  Colour c[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = {std::int64_t{v[i]->x} + o.x(), std::int64_t{v[i]->y} + o.y()};
    c[i] = Of(*v[i]);
  }
  // Twice the signed area; a flat triangle covers no pixel.
  const __int128 area = static_cast<__int128>(p[1].x - p[0].x) * (p[2].y - p[0].y) -
                        static_cast<__int128>(p[2].x - p[0].x) * (p[1].y - p[0].y);
  if (area == 0) return;
  const QRect bounds = t.clip().boundingRect();
  const std::int64_t top = std::max<std::int64_t>(std::min({p[0].y, p[1].y, p[2].y}), bounds.top());
  const std::int64_t bottom =
      std::min<std::int64_t>(std::max({p[0].y, p[1].y, p[2].y}), std::int64_t{bounds.bottom()} + 1);
  // Each channel as a plane over the triangle: value(x, y) = floor((base + ax*x + ay*y) / den),
  // the denominator made positive. Covered pixels lie in the closed triangle, so values stay
  // between the corners'.
  const __int128 sign = area < 0 ? -1 : 1;
  const __int128 den = area * sign;
  auto plane = [&](std::int64_t Colour::*ch) {
    const __int128 c0 = c[0].*ch, d1 = c[1].*ch - c0, d2 = c[2].*ch - c0;
    // From the barycentric weights of corners 1 and 2 relative to corner 0.
    const __int128 ax = d1 * (p[2].y - p[0].y) - d2 * (p[1].y - p[0].y);
    const __int128 ay = d2 * (p[1].x - p[0].x) - d1 * (p[2].x - p[0].x);
    return Plane{(c0 * area - ax * p[0].x - ay * p[0].y) * sign, ax * sign, ay * sign};
  };
  const Plane planes[3] = {plane(&Colour::r), plane(&Colour::g), plane(&Colour::b)};
  for (std::int64_t y = top; y < bottom; ++y) {
    // The row's span: from the first column at or right of the left crossing to the first
    // column at or right of the right one, edges active on rows [y0, y1).
    std::int64_t cross[2];
    int found = 0;
    for (int e = 0; e < 3 && found < 2; ++e) {
      Point a = p[e], b = p[(e + 1) % 3];
      if (a.y == b.y) continue;
      if (a.y > b.y) std::swap(a, b);
      if (y < a.y || y >= b.y) continue;
      cross[found++] = a.x + CeilDiv(static_cast<__int128>(y - a.y) * (b.x - a.x), b.y - a.y);
    }
    if (found < 2) continue;
    const std::int64_t left = std::min(cross[0], cross[1]), right = std::max(cross[0], cross[1]);
    auto* out = reinterpret_cast<std::uint32_t*>(t.image().scanLine(static_cast<int>(y)));
    ForSpan(t, static_cast<int>(y), left, right, [&](int a, int b) {
      if (den < (static_cast<__int128>(1) << 62)) {
        ShadeSpan<std::int64_t>(out, a, b, y, planes, den);
      } else {
        ShadeSpan<__int128>(out, a, b, y, planes, den);
      }
    });
  }
}

}  // namespace

BOOL GradientFill(HDC hdc, const TRIVERTEX* vertices, ULONG vertexCount, const void* mesh,
                  ULONG meshCount, ULONG mode) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  if (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V && mode != GRADIENT_FILL_TRIANGLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (meshCount == 0) return TRUE;
  if (!vertices || !mesh) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every index is checked before the first pixel changes.
  const bool triangles = mode == GRADIENT_FILL_TRIANGLE;
  const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
  const auto* tris = static_cast<const GRADIENT_TRIANGLE*>(mesh);
  for (ULONG i = 0; i < meshCount; ++i) {
    const bool ok = triangles ? tris[i].Vertex1 < vertexCount && tris[i].Vertex2 < vertexCount &&
                                    tris[i].Vertex3 < vertexCount
                              : rects[i].UpperLeft < vertexCount && rects[i].LowerRight < vertexCount;
    if (!ok) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  Target t(*dc);
  if (!t.ok()) return FALSE;
  for (ULONG i = 0; i < meshCount; ++i) {
    if (triangles) {
      const TRIVERTEX* corners[3] = {&vertices[tris[i].Vertex1], &vertices[tris[i].Vertex2],
                                     &vertices[tris[i].Vertex3]};
      ShadeTriangle(t, corners);
    } else {
      ShadeRect(t, vertices[rects[i].UpperLeft], vertices[rects[i].LowerRight],
               mode == GRADIENT_FILL_RECT_V);
    }
  }
  return TRUE;
}
