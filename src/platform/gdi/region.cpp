// Regions: polygon scan conversion, combination, queries, the rectangle list callers size
// buffers for, and painting through regions. QRegion holds the pixel sets; the rectangle
// list is rebuilt in one canonical banding so that counts never depend on how Qt happened to
// split a set.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

using namespace pgr::gdi::detail;

namespace {

// Spans are half-open, unlike QRect, whose right and bottom are the last pixel inside. Most of the
// + 1 and - 1 below convert between the two.
struct Span {
  int left;   // first pixel
  int right;  // one past the last
  bool operator==(const Span&) const = default;
};

// Sorted, merged spans of one band from any intervals.
void MergeSpans(std::vector<Span>& spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
  // Compacts in place: out never passes the element being read, so no unread span is overwritten.
  // Touching spans join too, so {5,8}, {0,3}, {3,5} become {0,8}.
  std::size_t out = 0;
  for (const Span& s : spans) {
    if (s.right <= s.left) continue;
    if (out > 0 && s.left <= spans[out - 1].right) {
      spans[out - 1].right = std::max(spans[out - 1].right, s.right);
    } else {
      spans[out++] = s;
    }
  }
  spans.resize(out);
}

// Appends one band [top, bottom) to a banded list, growing the previous band instead when it
// touches and has the same spans.
class BandBuilder {
 public:
  // Bands must arrive from top to bottom with spans already merged by MergeSpans. Otherwise the
  // list would be out of order, or equal rows would fail to compare as equal.
  void Add(int top, int bottom, const std::vector<Span>& spans) {
    if (bottom <= top || spans.empty()) return;
    // The previous band has one rectangle per span and sits at the end of the list, so growing it
    // means moving the bottom of the last spans.size() rectangles.
    if (lastBottom_ == top && spans == lastSpans_) {
      for (std::size_t i = rects_.size() - spans.size(); i < rects_.size(); ++i)
        rects_[i].setBottom(bottom - 1);
      lastBottom_ = bottom;
      return;
    }
    for (const Span& s : spans) rects_.emplace_back(QPoint(s.left, top), QPoint(s.right - 1, bottom - 1));
    lastSpans_ = spans;
    lastBottom_ = bottom;
  }
  // Moves the list out, so the builder is finished after this call.
  std::vector<QRect> Take() { return std::move(rects_); }

 private:
  std::vector<QRect> rects_;
  std::vector<Span> lastSpans_;
  int lastBottom_ = 0;
};

// QRegion::setRects trusts its input to be sorted in bands without overlap, so only lists from
// BandBuilder belong here.
QRegion FromBanded(const std::vector<QRect>& rects) {
  QRegion r;
  if (!rects.empty()) r.setRects(rects.data(), static_cast<int>(rects.size()));
  return r;
}

// Whether a list is already in the one banding: bands top to bottom without overlap, each
// of equal-height rectangles left to right with gaps between them, and no band touching the
// one above with the same spans.
bool IsCanonical(const std::vector<QRect>& rects) {
  // The band being read starts at bandStart, and the one above it is the range from previousStart
  // to previousEnd. That range is empty until the first band is closed.
  std::size_t bandStart = 0, previousStart = 0, previousEnd = 0;
  auto sameSpans = [&](std::size_t a, std::size_t b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (rects[a + i].left() != rects[b + i].left() || rects[a + i].right() != rects[b + i].right()) return false;
    return true;
  };
  // Fails when the finished band touches the one above and has the same spans, because the two
  // should then have been one band. Otherwise it becomes the previous band.
  auto closeBand = [&](std::size_t end) {
    const std::size_t n = end - bandStart, pn = previousEnd - previousStart;
    if (previousEnd > previousStart && rects[previousStart].bottom() + 1 == rects[bandStart].top() && n == pn &&
        sameSpans(bandStart, previousStart, n))
      return false;
    previousStart = bandStart;
    previousEnd = end;
    bandStart = end;
    return true;
  };
  for (std::size_t i = 1; i < rects.size(); ++i) {
    const QRect& p = rects[i - 1];
    const QRect& r = rects[i];
    if (r.top() == p.top() && r.bottom() == p.bottom()) {
      // QRect's right edge is inclusive, so right 4 followed by left 5 already touches and should
      // have been merged; left must be at least 6.
      if (r.left() <= p.right() + 1) return false;
      continue;
    }
    if (r.top() <= p.bottom()) return false;
    if (!closeBand(i)) return false;
  }
  // The loop closes a band only when the next one starts, so the last band is closed here.
  return rects.empty() || closeBand(rects.size());
}

// The banding of the union of any rectangles (overlapping, touching, in any order; empty
// ones add nothing), swept band by band.
std::vector<QRect> Band(std::vector<QRect> rects) {
  // Empty rectangles go first, so that they add no edges and a single remaining rectangle can be
  // returned as it is.
  std::erase_if(rects, [](const QRect& r) { return r.isEmpty(); });
  if (rects.size() <= 1) return rects;
  // Every top and bottom edge cuts the plane into bands. No rectangle starts or ends inside a
  // band, so one set of spans describes all its rows.
  std::vector<int> edges;
  edges.reserve(rects.size() * 2);
  for (const QRect& r : rects) {
    edges.push_back(r.top());
    edges.push_back(r.bottom() + 1);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  // Sorted by top so that the sweep can admit rectangles with a single forward index.
  std::sort(rects.begin(), rects.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
  BandBuilder out;
  std::vector<QRect> active;
  std::vector<Span> spans;
  std::size_t next = 0;
  for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
    const int top = edges[e];
    const int bottom = edges[e + 1];
    // Drops rectangles that ended at or above this band before new ones are admitted. Squares from
    // (0,0) to (10,10) and (5,5) to (15,15) give rows 0-5 with [0,10), rows 5-10 with [0,15) and
    // rows 10-15 with [5,15). Bands covered by nothing have no spans and are skipped by Add.
    std::erase_if(active, [top](const QRect& r) { return r.bottom() + 1 <= top; });
    while (next < rects.size() && rects[next].top() <= top) active.push_back(rects[next++]);
    spans.clear();
    for (const QRect& r : active) spans.push_back({r.left(), r.right() + 1});
    MergeSpans(spans);
    out.Add(top, bottom, spans);
  }
  return out.Take();
}

// The region's list in the one banding; Qt's own list already is, as far as we know, so the
// sweep only guards against a Qt that splits sets otherwise.
std::vector<QRect> CanonicalRects(const QRegion& region) {
  std::vector<QRect> rects(region.begin(), region.end());
  if (rects.size() <= 1 || IsCanonical(rects)) return rects;
  return Band(std::move(rects));
}

// One rectangle exactly when the pixels fill their bounding box (QRegion's rectangles never
// overlap), without rebuilding the list on every combination.
int KindOf(const QRegion& region) {
  if (region.isEmpty()) return NULLREGION;
  // Summed in 64 bits, since a wide region's area can exceed an int. A 10 by 10 square missing a 5
  // by 5 corner has area 75 against a box of 100, so it is complex.
  std::int64_t area = 0;
  for (const QRect& r : region) area += std::int64_t{r.width()} * r.height();
  const QRect box = region.boundingRect();
  return area == std::int64_t{box.width()} * box.height() ? SIMPLEREGION : COMPLEXREGION;
}

// Windows keeps region coordinates within 27 bits.
constexpr std::int64_t kCoordLimit = std::int64_t{1} << 27;

std::shared_ptr<RegionObj> GetRegion(HRGN handle) {
  auto region = LookupAs<RegionObj>(handle, Kind::Region);
  if (!region) SetLastError(ERROR_INVALID_HANDLE);
  return region;
}

// Inserts a new object into the handle table; null comes back, with the error set by Insert, when
// the table is full.
HRGN NewRegion(QRegion region) {
  auto object = std::make_shared<RegionObj>();
  object->region = std::move(region);
  return static_cast<HRGN>(Insert(object));
}

// Corners in either order, right and bottom excluded; empty when it has no area.
QRect NormalRect(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  // Tested before the conversion below, where an exclusive edge of 10 becomes an inclusive 9.
  if (right == left || bottom == top) return QRect();
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The smallest integer >= num / den, den > 0.
std::int64_t CeilDiv(std::int64_t num, std::int64_t den) {
  // Integer division truncates towards zero, which is already the ceiling for negative values: 7 /
  // 2 gives 4 and -7 / 2 gives -3.
  return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

// Ordering the ends by height makes the row test uniform and keeps the divisor in Crossing
// positive; the original direction survives only in winding.
struct Edge {
  std::int64_t x0, y0, x1, y1;  // y0 < y1
  int winding;                  // +1 downwards, -1 upwards
};

// The first pixel column at or right of the edge on row y: ceil of the crossing.
std::int64_t Crossing(const Edge& e, std::int64_t y) {
  // On an edge from (0,0) to (3,2), row 1 crosses at 1.5 and gives 2. With coordinates below 2^27
  // the differences stay below 2^28 and the product below 2^56, so 64 bits are enough.
  return e.x0 + CeilDiv((y - e.y0) * (e.x1 - e.x0), e.y1 - e.y0);
}

// Finds, row by row, where the edges cross and fills between crossings by the chosen rule. Uses
// count as a modulus, so it must not be zero with points to read.
QRegion ScanPolygon(const POINT* points, int count, int fillMode) {
  std::vector<Edge> edges;
  std::int64_t minY = 0, maxY = 0;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    const POINT a = points[i];
    // The modulus joins the last point back to the first, so an open outline is closed.
    const POINT b = points[(i + 1) % count];
    if (a.y == b.y) continue;  // horizontal edges bound no span
    Edge e = a.y < b.y ? Edge{a.x, a.y, b.x, b.y, 1} : Edge{b.x, b.y, a.x, a.y, -1};
    edges.push_back(e);
    minY = any ? std::min(minY, e.y0) : e.y0;
    maxY = any ? std::max(maxY, e.y1) : e.y1;
    any = true;
  }
  BandBuilder out;
  if (!any) return QRegion();
  // Rows between two vertex heights change only where a slanted edge is active; runs of
  // rows crossed by vertical edges alone are one band.
  std::vector<std::int64_t> stops;
  for (const Edge& e : edges) {
    stops.push_back(e.y0);
    stops.push_back(e.y1);
  }
  // Between two neighbouring stops the set of active edges does not change, because every edge's
  // ends are stops themselves.
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  struct Hit {
    std::int64_t x;
    int winding;
  };
  std::vector<Hit> hits;
  std::vector<Span> spans;
  for (std::size_t s = 0; s + 1 < stops.size(); ++s) {
    const std::int64_t bandTop = stops[s];
    const std::int64_t bandBottom = stops[s + 1];
    // With only vertical edges active, all rows of the band are alike and one pass covers them. A
    // single slanted edge forces a pass per row.
    bool slanted = false;
    for (const Edge& e : edges)
      if (e.y0 <= bandTop && bandTop < e.y1 && e.x0 != e.x1) slanted = true;
    for (std::int64_t y = bandTop; y < bandBottom; ++y) {
      hits.clear();
      for (const Edge& e : edges)
        if (e.y0 <= y && y < e.y1) hits.push_back({Crossing(e, y), e.winding});
      std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.x < b.x; });
      spans.clear();
      int inside = 0;
      for (std::size_t h = 0; h < hits.size(); ++h) {
        // Decides whether the gap between the previous crossing and this one is filled, so it must
        // be read before this crossing's winding is added. For windings 1, 1, -1, -1, WINDING
        // fills all three gaps, while ALTERNATE fills the first and third and leaves a hole.
        const bool wasIn = fillMode == ALTERNATE ? (h % 2 == 1) : inside != 0;
        inside += hits[h].winding;
        if (wasIn && h > 0)
          spans.push_back({static_cast<int>(hits[h - 1].x), static_cast<int>(hits[h].x)});
      }
      // Also drops the zero-width spans made by crossings in the same column, so the order in
      // which equal crossings were sorted has no effect.
      MergeSpans(spans);
      const std::int64_t rowBottom = slanted ? y + 1 : bandBottom;
      out.Add(static_cast<int>(y), static_cast<int>(rowBottom), spans);
      // Leaves y on the last row handled; the loop's increment then moves to the next one.
      y = rowBottom - 1;
    }
  }
  return FromBanded(out.Take());
}

// Both inclusive and exclusive edges stay within the limit: the last pixel must be below 2^27, so
// the exclusive edge may equal it. Empty rectangles always pass.
bool InRange(const QRect& r) {
  return r.isEmpty() || (r.left() >= -kCoordLimit && r.top() >= -kCoordLimit &&
                         r.right() < kCoordLimit && r.bottom() < kCoordLimit);
}

// The region's pixels in image coordinates within the clip of a drawing target.
QRegion OnTarget(const Target& t, const QRegion& logical) { return logical.translated(t.offset()) & t.clip(); }

// Writes straight into the image rows with no bounds test, so the area must already be clipped to
// the image, as OnTarget does. Pixels are taken to be 32 bits wide.
template <class F>
void ForEachPixel(Target& t, const QRegion& area, F&& f) {
  for (const QRect& r : area) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(t.image().scanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) f(row[x], x, y);
    }
  }
}

// The region is in the DC's logical coordinates and its bounding box is passed to the target. A
// null brush counts as success and paints nothing.
BOOL FillWith(HDC hdc, const QRegion& logical, const BrushObj* brush, bool useMix) {
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  Target t(*dc, true, logical.boundingRect());
  if (!t.ok()) return FALSE;
  const BrushFill fill = ResolveBrush(*dc, brush, t);
  if (fill.null) return TRUE;
  // With useMix false the DC's raster operation is ignored and the brush simply overwrites.
  const int rop2 = useMix ? dc->state.rop2 : R2_COPYPEN;
  ForEachPixel(t, OnTarget(t, logical), [&](std::uint32_t& px, int x, int y) {
    const std::int64_t p = fill.At(x, y);
    // A negative value from the brush means no paint at this pixel, so the destination is left
    // alone.
    if (p < 0) return;
    px = 0xFF000000u | Rop2(rop2, static_cast<std::uint32_t>(p), px & 0xFFFFFF);
  });
  return TRUE;
}

}  // namespace

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
  // Two points are accepted and give an empty region, since both edges cross each row in the same
  // column.
  if (!points || count < 2 || (fillMode != ALTERNATE && fillMode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    // Keeps the 64-bit products in Crossing from overflowing and the narrowing back to int in
    // ScanPolygon lossless. The value is widened first so that abs of the smallest int is defined.
    if (std::abs(static_cast<std::int64_t>(points[i].x)) >= kCoordLimit ||
        std::abs(static_cast<std::int64_t>(points[i].y)) >= kCoordLimit) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return NewRegion(ScanPolygon(points, count, fillMode));
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom) {
  auto region = GetRegion(handle);
  if (!region) return FALSE;
  region->region = QRegion(NormalRect(left, top, right, bottom));
  return TRUE;
}

// Returns the kind of the result, or ERROR. The result is built apart from the operands, so dest
// may also be a source, and an unknown mode leaves it unchanged.
int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode) {
  auto out = GetRegion(dest);
  auto a = GetRegion(source1);
  if (!out || !a) return ERROR;
  // A copy never looks at source2, so callers may pass null for it.
  if (mode == RGN_COPY) {
    out->region = a->region;
    return KindOf(out->region);
  }
  auto b = GetRegion(source2);
  if (!b) return ERROR;
  QRegion result;
  switch (mode) {
    case RGN_AND: result = a->region & b->region; break;
    case RGN_OR: result = a->region | b->region; break;
    case RGN_XOR: result = a->region ^ b->region; break;
    case RGN_DIFF: result = a->region - b->region; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
  }
  out->region = std::move(result);
  return KindOf(out->region);
}

int GetRgnBox(HRGN handle, RECT* box) {
  auto region = GetRegion(handle);
  if (!region) return ERROR;
  if (!box) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  const QRect b = region->region.boundingRect();
  *box = region->region.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return KindOf(region->region);
}

int OffsetRgn(HRGN handle, int dx, int dy) {
  auto region = GetRegion(handle);
  if (!region) return ERROR;
  if (!region->region.isEmpty()) {
    const QRect b = region->region.boundingRect();
    // Added in 64 bits so that the range test itself cannot overflow. The test runs before the
    // move, so a refused offset leaves the region where it was; an empty region has nothing to
    // check or move.
    const std::int64_t left = std::int64_t{b.left()} + dx, right = std::int64_t{b.right()} + dx;
    const std::int64_t top = std::int64_t{b.top()} + dy, bottom = std::int64_t{b.bottom()} + dy;
    if (left < -kCoordLimit || top < -kCoordLimit || right >= kCoordLimit || bottom >= kCoordLimit) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    region->region.translate(dx, dy);
  }
  return KindOf(region->region);
}

BOOL PtInRegion(HRGN handle, int x, int y) {
  auto region = GetRegion(handle);
  return region && region->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN handle, const RECT* rect) {
  auto region = GetRegion(handle);
  if (!region || !rect) return FALSE;
  // Corners may come in either order. A rectangle without area touches nothing, even inside the
  // region.
  const QRect r = NormalRect(rect->left, rect->top, rect->right, rect->bottom);
  return !r.isEmpty() && region->region.intersects(r) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  auto ra = GetRegion(a);
  auto rb = GetRegion(b);
  if (!ra || !rb) return ERROR;
  // Compares pixel sets through their symmetric difference, so the way each region is split into
  // rectangles does not matter.
  return (ra->region ^ rb->region).isEmpty() ? TRUE : FALSE;
}

DWORD GetRegionData(HRGN handle, DWORD size, RGNDATA* data) {
  auto region = GetRegion(handle);
  if (!region) return 0;
  const std::vector<QRect> rects = CanonicalRects(region->region);
  // The size a caller gets with a null buffer. With a 32-byte header and 16-byte rectangles, a
  // region of two rectangles needs 64 bytes. A shorter buffer fails outright rather than receiving
  // part of the list.
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  if (!data) return needed;
  if (size < needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  RGNDATAHEADER header{};
  header.dwSize = sizeof(RGNDATAHEADER);
  header.iType = RDH_RECTANGLES;
  header.nCount = static_cast<DWORD>(rects.size());
  header.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  // The inclusive Qt edges become exclusive ones here and in the loop below, matching what
  // ExtCreateRegion reads back.
  const QRect b = region->region.boundingRect();
  header.rcBound = rects.empty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  auto* out = reinterpret_cast<unsigned char*>(data);
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  for (const QRect& r : rects) {
    const RECT w{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    std::memcpy(out, &w, sizeof w);
    out += sizeof w;
  }
  return needed;
}

HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data) {
  RGNDATAHEADER header{};
  if (!data || size < sizeof header) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memcpy(&header, data, sizeof header);
  // Dividing the space left, instead of multiplying the count, keeps a huge nCount from
  // overflowing and passing. Size is known to cover the header by now, so the subtraction cannot
  // wrap.
  if (header.dwSize != sizeof header || header.iType != RDH_RECTANGLES ||
      header.nCount > (size - sizeof header) / sizeof(RECT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int dx = 0, dy = 0;
  if (transform) {
    const XFORM& t = *transform;
    // Only a shift by whole pixels is accepted; scaling, rotation and shear are refused. A NaN
    // offset is unequal to itself and fails too, and the magnitude test makes the conversion to
    // int below well defined.
    if (t.eM11 != 1.0f || t.eM22 != 1.0f || t.eM12 != 0.0f || t.eM21 != 0.0f ||
        t.eDx != std::nearbyint(t.eDx) || t.eDy != std::nearbyint(t.eDy) ||
        std::fabs(t.eDx) >= static_cast<float>(kCoordLimit) || std::fabs(t.eDy) >= static_cast<float>(kCoordLimit)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    dx = static_cast<int>(t.eDx);
    dy = static_cast<int>(t.eDy);
  }
  // Any order of rectangles, overlapping or not: union them pairwise (a balanced tree of
  // unions keeps large lists fast), then move.
  std::vector<QRegion> parts;
  parts.reserve(header.nCount);
  const auto* in = reinterpret_cast<const unsigned char*>(data) + sizeof header;
  for (DWORD i = 0; i < header.nCount; ++i) {
    RECT r;
    std::memcpy(&r, in + i * sizeof(RECT), sizeof r);
    const QRect q = NormalRect(r.left, r.top, r.right, r.bottom);
    if (!InRange(q)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (!q.isEmpty()) parts.emplace_back(q);
  }
  // Each pass halves the list, with an odd last part carried over unchanged: 5 parts become 3,
  // then 2, then 1.
  while (parts.size() > 1) {
    std::vector<QRegion> merged;
    merged.reserve((parts.size() + 1) / 2);
    for (std::size_t i = 0; i < parts.size(); i += 2)
      merged.push_back(i + 1 < parts.size() ? parts[i] | parts[i + 1] : parts[i]);
    parts = std::move(merged);
  }
  QRegion result = parts.empty() ? QRegion() : parts.front();
  // The parts were checked where they stood; this checks where they will land. An empty result
  // passes whatever the offset.
  if (!InRange(result.boundingRect().translated(dx, dy))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  result.translate(dx, dy);
  return NewRegion(std::move(result));
}

// Paints with the given brush and ignores the DC's raster operation, unlike PaintRgn.
BOOL FillRgn(HDC hdc, HRGN handle, HBRUSH brush) {
  auto region = GetRegion(handle);
  if (!region) return FALSE;
  auto b = BrushFromHandle(brush);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return FillWith(hdc, region->region, b.get(), false);
}

BOOL PaintRgn(HDC hdc, HRGN handle) {
  auto region = GetRegion(handle);
  if (!region) return FALSE;
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  // Uses the brush selected in the DC and mixes it through the DC's raster operation.
  return FillWith(hdc, region->region, dc->state.brush.get(), true);
}

BOOL FrameRgn(HDC hdc, HRGN handle, HBRUSH brush, int width, int height) {
  auto region = GetRegion(handle);
  if (!region) return FALSE;
  if (width < 1 || height < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto b = BrushFromHandle(brush);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The inside keeps the pixels whose neighbours `width` columns and `height` rows away,
  // in all four directions, are in the region too; the frame is the rest.
  const QRegion& r = region->region;
  // For a 10 by 10 square at the origin with width 2 and height 3, the inside is columns 2 to 7
  // and rows 3 to 6. A part no thicker than twice the frame has no inside and is painted whole.
  const QRegion inside = r & r.translated(width, 0) & r.translated(-width, 0) & r.translated(0, height) &
                         r.translated(0, -height);
  return FillWith(hdc, r - inside, b.get(), false);
}

BOOL InvertRgn(HDC hdc, HRGN handle) {
  auto region = GetRegion(handle);
  if (!region) return FALSE;
  auto dc = GetDc(hdc);
  if (!dc) return FALSE;
  Target t(*dc, true, region->region.boundingRect());
  if (!t.ok()) return FALSE;
  // Flips the colour bits and forces the top byte to opaque, so inverting the same region twice
  // restores the colours.
  ForEachPixel(t, OnTarget(t, region->region),
               [](std::uint32_t& px, int, int) { px = 0xFF000000u | (~px & 0xFFFFFF); });
  return TRUE;
}

namespace pgr::gdi {

// Returns the full number of banded rectangles even when out holds fewer, so a caller can pass
// capacity 0 to learn the size and call again. Failure is -1, since 0 is the valid answer for no
// area.
int BandRectangles(const RECT* rects, int count, RECT* out, int capacity) {
  if (count < 0 || (count > 0 && !rects) || capacity < 0 || (capacity > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::vector<QRect> in;
  in.reserve(static_cast<std::size_t>(count));
  // Input corners may be in either order, and rectangles without area become empty ones that Band
  // discards.
  for (int i = 0; i < count; ++i) in.push_back(NormalRect(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom));
  const std::vector<QRect> banded = Band(std::move(in));
  const int n = static_cast<int>(banded.size());
  for (int i = 0; i < n && i < capacity; ++i)
    out[i] = RECT{banded[i].left(), banded[i].top(), banded[i].right() + 1, banded[i].bottom() + 1};
  return n;
}

}  // namespace pgr::gdi
