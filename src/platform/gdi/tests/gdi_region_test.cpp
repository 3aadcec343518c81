// Regions as pixel sets: combination, polygon edges, the banded rectangle list callers size
// buffers by (a 2000-byte buffer holds 123 rectangles), its round trip through
// ExtCreateRegion, and drawing and clipping through regions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;

// Owns a region handle for the length of a test.
class Rgn {
 public:
  // Takes ownership of a handle another call created, so the caller must not delete it as well.
  // Being explicit keeps a bare HRGN from turning into a temporary owner that deletes it at the
  // end of the statement.
  explicit Rgn(HRGN h) : h_(h) {}
  Rgn(int l, int t, int r, int b) : h_(CreateRectRgn(l, t, r, b)) {}
  ~Rgn() {
    // The handle is null when the call that made it failed, as in the refusal paths of
    // ExtCreateRegion, so a failed result can be wrapped first and checked afterwards.
    if (h_) DeleteObject(h_);
  }
  // A copy would hold the same handle, and both destructors would delete it.
  Rgn(const Rgn&) = delete;
  Rgn& operator=(const Rgn&) = delete;
  HRGN get() const { return h_; }
  // Lets an Rgn be passed straight to the region calls. Ownership stays here, so the handle is
  // good only while this object lives.
  operator HRGN() const { return h_; }

 private:
  HRGN h_;
};

// Asks for the size with a null buffer, then fetches exactly that many bytes. If either call fails
// the result is an empty vector, which differs from an empty region: that still gives a 32-byte
// header.
std::vector<unsigned char> Data(HRGN rgn) {
  const DWORD size = GetRegionData(rgn, 0, nullptr);
  std::vector<unsigned char> bytes(size);
  if (size == 0 || GetRegionData(rgn, size, reinterpret_cast<RGNDATA*>(bytes.data())) != size) bytes.clear();
  return bytes;
}

// Reads the rectangles back in the order the region stores them, so comparing the result checks
// the order and the banding as well as the pixels. Data too short for a header gives an empty
// list.
std::vector<RECT> Rects(HRGN rgn) {
  const std::vector<unsigned char> bytes = Data(rgn);
  std::vector<RECT> out;
  if (bytes.size() < sizeof(RGNDATAHEADER)) return out;
  RGNDATAHEADER h;
  // The bytes are copied into a real header rather than read through a cast pointer, which avoids
  // alignment and aliasing trouble.
  std::memcpy(&h, bytes.data(), sizeof h);
  out.resize(h.nCount);
  // With no rectangles out.data() may be null, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (h.nCount > 0) std::memcpy(out.data(), bytes.data() + sizeof h, h.nCount * sizeof(RECT));
  return out;
}

// The region's pixels inside a w x h window as a picture ('#' inside).
std::string Picture(HRGN rgn, int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += PtInRegion(rgn, x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// One mode with its expected outcome: `kind` is the return value of CombineRgn and `rects` the
// exact list, top to bottom and left to right within a band.
struct CombineCase {
  const char* name;
  int mode;
  int kind;
  std::vector<RECT> rects;
};

TEST(GdiRegion, CombineGivesTheBandedRectanglesOfEveryMode) {
  // A = (0,0)-(10,10), B = (5,5)-(15,15): the overlap is the corner square (5,5)-(10,10).
  const CombineCase cases[] = {
      {"and", RGN_AND, SIMPLEREGION, {{5, 5, 10, 10}}},
      {"or", RGN_OR, COMPLEXREGION, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
      {"xor", RGN_XOR, COMPLEXREGION, {{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}}},
      {"diff", RGN_DIFF, COMPLEXREGION, {{0, 0, 10, 5}, {0, 5, 5, 10}}},
      {"copy", RGN_COPY, SIMPLEREGION, {{0, 0, 10, 10}}},
  };
  for (const CombineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for every mode because the second CombineRgn below overwrites `a`.
    Rgn a(0, 0, 10, 10), b(5, 5, 15, 15), out(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind);
    // For xor: rows 0-4 hold only A, giving 0..10; rows 5-9 hold both, so the shared 5..10 drops
    // out and leaves 0..5 and 10..15; rows 10-14 hold only B, giving 5..15. Copy ignores `b`.
    EXPECT_EQ(Rects(out), c.rects);
    // The destination may be a source too.
    EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.kind);
    EXPECT_TRUE(EqualRgn(a, out));
  }
}

TEST(GdiRegion, CombineRefusesBadModesAndHandlesWithoutTouchingTheDestination) {
  Rgn a(0, 0, 4, 4), b(2, 2, 6, 6), out(1, 1, 2, 2);
  // The valid modes run from RGN_AND (1) to RGN_COPY (5), so 0 and 6 are the nearest values
  // outside on either side.
  EXPECT_EQ(CombineRgn(out, a, b, 0), ERROR);
  EXPECT_EQ(CombineRgn(out, a, b, 6), ERROR);
  // A handle that was valid once and has been deleted. It is tried below first as a source and
  // then as the destination.
  HRGN stale = CreateRectRgn(0, 0, 1, 1);
  DeleteObject(stale);
  SetLastError(0);
  EXPECT_EQ(CombineRgn(out, a, stale, RGN_OR), ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CombineRgn(stale, a, b, RGN_OR), ERROR);
  // The three refused calls that named `out` as destination left its first rectangle in place.
  EXPECT_EQ(Rects(out), (std::vector<RECT>{{1, 1, 2, 2}}));
  // Disjoint sources meet nowhere.
  Rgn far(20, 20, 30, 30);
  // An empty result is a success: it returns NULLREGION, not ERROR, and does replace the old
  // contents of `out`.
  EXPECT_EQ(CombineRgn(out, a, far, RGN_AND), NULLREGION);
  // Starts with nonzero values so that the zeros expected below prove the box was written.
  RECT box{9, 9, 9, 9};
  EXPECT_EQ(GetRgnBox(out, &box), NULLREGION);
  EXPECT_EQ(box, (RECT{0, 0, 0, 0}));
}

TEST(GdiRegion, TheSameSetGivesTheSameListHoweverItWasBuilt) {
  // Ten one-pixel rows, added in a scattered order, are one rectangle; two side-by-side
  // halves are one rectangle; bands with equal spans merge downwards.
  Rgn rows(0, 0, 0, 0);
  // The order keeps gaps open until the end. Before row 6 arrives the list is rows 0-5 and rows
  // 7-9; row 6 then has to join with both the band above and the band below.
  for (int y : {3, 7, 0, 9, 1, 5, 2, 8, 4, 6}) {
    Rgn row(0, y, 8, y + 1);
    CombineRgn(rows, rows, row, RGN_OR);
  }
  EXPECT_EQ(Rects(rows), (std::vector<RECT>{{0, 0, 8, 10}}));
  RECT box;
  EXPECT_EQ(GetRgnBox(rows, &box), SIMPLEREGION);

  Rgn left(0, 0, 4, 10), right(4, 0, 8, 10), joined(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(joined, left, right, RGN_OR), SIMPLEREGION);
  // Built from columns here and from rows above, yet both are (0,0)-(8,10).
  EXPECT_TRUE(EqualRgn(joined, rows));

  // A frame: top band, two side pieces sharing one band, bottom band.
  Rgn outer(0, 0, 6, 6), inner(2, 2, 4, 4), frame(0, 0, 0, 0);
  CombineRgn(frame, outer, inner, RGN_DIFF);
  // Rows 2-3 lose columns 2-3 and split in two. The top and bottom bands have equal spans but do
  // not touch, so they stay separate.
  EXPECT_EQ(Rects(frame), (std::vector<RECT>{{0, 0, 6, 2}, {0, 2, 2, 4}, {4, 2, 6, 4}, {0, 4, 6, 6}}));
}

// `n` one-pixel squares in a row, apart from each other: one rectangle each.
HRGN Dots(int n) {
  // Dot i covers column 2i and leaves column 2i+1 empty, so neighbours cannot merge and the
  // rectangle count is exactly n. The caller owns the returned region.
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  for (int i = 0; i < n; ++i) {
    HRGN dot = CreateRectRgn(2 * i, 0, 2 * i + 1, 1);
    CombineRgn(r, r, dot, RGN_OR);
    // The combined region holds its own pixels, so the dot can go at once.
    DeleteObject(dot);
  }
  return r;
}

TEST(GdiRegion, RegionDataSizesAndTheTwoThousandByteBuffer) {
  struct Case {
    int dots;
    bool fits;
  };
  // A header takes 32 bytes and a rectangle 16. 123 dots need 32 + 1968 = 2000 bytes, an exact
  // fit, while 124 need 2016.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{122, true}, Case{123, true}, Case{124, false},
                       Case{300, false}}) {
    SCOPED_TRACE(c.dots);
    Rgn r(Dots(c.dots));
    EXPECT_EQ(GetRegionData(r, 0, nullptr), 32u + 16u * static_cast<unsigned>(c.dots));
    // The fill value shows whether a refused call wrote anything into the buffer.
    std::vector<unsigned char> buffer(2000, 0xAB);
    auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
    SetLastError(0);
    const DWORD got = GetRegionData(r, 2000, data);
    if (!c.fits) {
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xAB; }));
      continue;
    }
    EXPECT_EQ(got, 32u + 16u * static_cast<unsigned>(c.dots));  // the bytes used
    RGNDATAHEADER h;
    std::memcpy(&h, buffer.data(), sizeof h);
    EXPECT_EQ(h.dwSize, 32u);
    EXPECT_EQ(h.iType, RDH_RECTANGLES);
    EXPECT_EQ(h.nCount, static_cast<DWORD>(c.dots));
    EXPECT_EQ(h.nRgnSize, 16u * static_cast<unsigned>(c.dots));
    // The last dot sits in column 2 * dots - 2, so the exclusive right edge is 2 * dots - 1: for
    // 123 dots, 245. With no dots the bound is all zeros.
    const RECT bound = c.dots ? RECT{0, 0, 2 * c.dots - 1, 1} : RECT{0, 0, 0, 0};
    EXPECT_EQ(h.rcBound, bound);
    if (c.dots > 0) {
      RECT last;
      // For 123 dots this reads from offset 1984 and ends at byte 2000, the very end of the
      // buffer.
      std::memcpy(&last, buffer.data() + 32 + 16 * (c.dots - 1), sizeof last);
      EXPECT_EQ(last, (RECT{2 * c.dots - 2, 0, 2 * c.dots - 1, 1}));
    }
  }
  // One byte short of the exact size is refused too.
  Rgn r(Dots(5));
  std::vector<unsigned char> buffer(32 + 16 * 5);
  // Five dots need 112 bytes; the call is told it has 111.
  EXPECT_EQ(GetRegionData(r, static_cast<DWORD>(buffer.size() - 1), reinterpret_cast<RGNDATA*>(buffer.data())), 0u);
}

// A region made of random rectangles under random modes, from a seed.
HRGN RandomRegion(std::mt19937& rng) {
  // Sizes start at 1, so no piece is empty. The mode range stops at RGN_DIFF and leaves out
  // RGN_COPY, which would just copy the region onto itself.
  std::uniform_int_distribution<int> coord(-40, 40), size(1, 25), mode(RGN_AND, RGN_DIFF), count(1, 12);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    const int x = coord(rng), y = coord(rng);
    HRGN piece = CreateRectRgn(x, y, x + size(rng), y + size(rng));
    // The first piece is always added, since AND or DIFF against the empty start would leave
    // nothing. Later modes can still empty the region, so callers must accept an empty result. The
    // caller owns the handle.
    CombineRgn(r, r, piece, i == 0 ? RGN_OR : mode(rng));
    DeleteObject(piece);
  }
  return r;
}

TEST(GdiRegion, RegionDataRoundTripsThroughExtCreateRegion) {
  // A fixed seed makes the rounds repeat from run to run, and the trace below names the failing
  // round.
  std::mt19937 rng(27);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Rgn original(RandomRegion(rng));
    const std::vector<unsigned char> bytes = Data(original);
    ASSERT_GE(bytes.size(), 32u);
    Rgn copy(ExtCreateRegion(nullptr, static_cast<DWORD>(bytes.size()),
                             reinterpret_cast<const RGNDATA*>(bytes.data())));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_TRUE(EqualRgn(original, copy));
    // Stricter than EqualRgn: the header, its bounding box and the order of the rectangles must
    // match byte for byte.
    EXPECT_EQ(Data(copy), bytes);

    // The kind agrees with the list.
    std::vector<RECT> rects = Rects(original);
    const std::size_t n = rects.size();
    RECT box;
    EXPECT_EQ(GetRgnBox(original, &box), n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION);

    // The same rectangles in any order, some overlapping their neighbours, give the same set.
    for (std::size_t i = 0; i + 1 < n; i += 3) {
      RECT part = rects[i];  // overlaps its whole rectangle
      // Takes the left half of the rectangle. A width of 1 halves to 0, so it is raised to 1 to
      // keep the piece from being empty. The piece lies inside its source, so the set of pixels
      // does not change.
      part.right = part.left + std::max<LONG>(1, (part.right - part.left) / 2);
      rects.push_back(part);
    }
    std::shuffle(rects.begin(), rects.end(), rng);
    std::vector<unsigned char> shuffled(32 + 16 * rects.size());
    // The bounding box is left at zero. As the result must equal `bytes`, box included, it has to
    // be worked out from the rectangles rather than taken from this header.
    RGNDATAHEADER h{32, RDH_RECTANGLES, static_cast<DWORD>(rects.size()), static_cast<DWORD>(16 * rects.size()), {}};
    std::memcpy(shuffled.data(), &h, sizeof h);
    if (!rects.empty()) std::memcpy(shuffled.data() + 32, rects.data(), 16 * rects.size());
    Rgn again(ExtCreateRegion(nullptr, static_cast<DWORD>(shuffled.size()),
                              reinterpret_cast<const RGNDATA*>(shuffled.data())));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(Data(again), bytes);
  }
}

// Calls the function twice, first to count with no buffer and then to fill one of that size, and
// checks that both calls report the same count.
std::vector<RECT> Banded(const std::vector<RECT>& in) {
  const int n = pgr::gdi::BandRectangles(in.data(), static_cast<int>(in.size()), nullptr, 0);
  // The count is -1 on failure, which would become an enormous size if converted directly.
  std::vector<RECT> out(static_cast<std::size_t>(std::max(n, 0)));
  EXPECT_EQ(pgr::gdi::BandRectangles(in.data(), static_cast<int>(in.size()), out.data(), n), n);
  return out;
}

TEST(GdiRegion, BandingOfLooseRectangles) {
  struct Case {
    const char* name;
    std::vector<RECT> in;
    std::vector<RECT> out;
  };
  // In the overlapping case rows 0-3 span 0..6, since the small square lies inside the first; rows
  // 4-5 join 0..6 with 4..8 into 0..8; rows 6-7 keep only 4..8. The small square's top edge at row
  // 2 leaves no split behind.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"empty and inverted-empty ones", {{3, 3, 3, 9}, {5, 1, 9, 1}}, {}},
      {"corners in either order", {{8, 6, 2, 1}}, {{2, 1, 8, 6}}},
      {"side by side become one", {{4, 0, 8, 5}, {0, 0, 4, 5}}, {{0, 0, 8, 5}}},
      {"stacked with equal spans become one", {{0, 5, 4, 9}, {0, 0, 4, 5}}, {{0, 0, 4, 9}}},
      {"stacked with other spans stay apart", {{0, 0, 4, 5}, {1, 5, 4, 9}}, {{0, 0, 4, 5}, {1, 5, 4, 9}}},
      {"overlapping", {{0, 0, 6, 6}, {2, 2, 4, 4}, {4, 4, 8, 8}},
       {{0, 0, 6, 4}, {0, 4, 8, 6}, {4, 6, 8, 8}}},
      {"a gap of one column keeps two", {{0, 0, 2, 2}, {3, 0, 5, 2}}, {{0, 0, 2, 2}, {3, 0, 5, 2}}},
      {"bands split where edges differ", {{0, 0, 2, 4}, {5, 2, 7, 6}},
       {{0, 0, 2, 2}, {0, 2, 2, 4}, {5, 2, 7, 4}, {5, 4, 7, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Banded(c.in), c.out);
  }
  // A short buffer gets the first rectangles and the full count.
  const RECT apart[3] = {{0, 0, 1, 1}, {4, 0, 5, 1}, {0, 4, 1, 5}};
  RECT first[2] = {};
  // Three rectangles result and two fit: the pair in the top band, as the list goes by row and
  // then by column.
  EXPECT_EQ(pgr::gdi::BandRectangles(apart, 3, first, 2), 3);
  EXPECT_EQ(first[1], (RECT{4, 0, 5, 1}));
  SetLastError(0);
  // A null list is refused when the count is positive. The result is -1, so it cannot be mistaken
  // for an empty list.
  EXPECT_EQ(pgr::gdi::BandRectangles(nullptr, 2, first, 2), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiRegion, BandingAgreesWithRegionsBuiltFromTheSameRectangles) {
  // Two ways to one list: the sweep over loose rectangles, and region unions read back.
  std::mt19937 rng(123);
  std::uniform_int_distribution<int> coord(-20, 20), count(0, 40);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<RECT> in(static_cast<std::size_t>(count(rng)));
    // The corners come in any order and may coincide, so inverted and empty rectangles are part of
    // the input. Both ways of building must treat them alike for the lists to match.
    for (RECT& r : in) r = RECT{coord(rng), coord(rng), coord(rng), coord(rng)};
    Rgn region(0, 0, 0, 0);
    for (const RECT& r : in) {
      Rgn piece(CreateRectRgnIndirect(&r));
      CombineRgn(region, region, piece, RGN_OR);
    }
    EXPECT_EQ(Banded(in), Rects(region));
  }
}

TEST(GdiRegion, ExtCreateRegionRefusesWhatItCannotReadWhole) {
  const RECT rects[2] = {{0, 0, 4, 4}, {6, 0, 8, 2}};
  // Builds a 64-byte block holding two rectangles. The header's region size follows the claimed
  // `count`, even when that count is wrong for the block, so a wrong count is not also an
  // inconsistent size.
  auto make = [&](DWORD dwSize, DWORD type, DWORD count) {
    std::vector<unsigned char> b(32 + sizeof rects);
    RGNDATAHEADER h{dwSize, type, count, count * 16, {0, 0, 8, 4}};
    std::memcpy(b.data(), &h, sizeof h);
    std::memcpy(b.data() + 32, rects, sizeof rects);
    return b;
  };
  // The second element carries half of x into y, so a rectangle would stop being one. The next
  // transform only moves, but by a fraction of a pixel.
  const XFORM shear{1, 0.5f, 0, 1, 0, 0};
  const XFORM half{1, 0, 0, 1, 0.5f, 0};
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    DWORD size;
    const XFORM* xform;
  };
  // `size` is what the call is told, apart from the length of the vector. A count of 3 needs 32 +
  // 48 = 80 bytes and gets 64; a count of 0 still needs the full 32-byte header and gets 31.
  const Case cases[] = {
      {"header size", make(40, RDH_RECTANGLES, 2), 64, nullptr},
      {"type", make(32, 2, 2), 64, nullptr},
      {"count beyond the bytes", make(32, RDH_RECTANGLES, 3), 64, nullptr},
      {"bytes shorter than the count", make(32, RDH_RECTANGLES, 2), 63, nullptr},
      {"shorter than a header", make(32, RDH_RECTANGLES, 0), 31, nullptr},
      {"shear", make(32, RDH_RECTANGLES, 2), 64, &shear},
      {"half-pixel move", make(32, RDH_RECTANGLES, 2), 64, &half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(ExtCreateRegion(c.xform, c.size, reinterpret_cast<const RGNDATA*>(c.bytes.data())), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(ExtCreateRegion(nullptr, 64, nullptr), nullptr);

  const XFORM move{1, 0, 0, 1, 10, -3};
  const std::vector<unsigned char> good = make(32, RDH_RECTANGLES, 2);
  Rgn moved(ExtCreateRegion(&move, 64, reinterpret_cast<const RGNDATA*>(good.data())));
  ASSERT_NE(moved.get(), nullptr);
  // The moved inputs are (10,-3)-(14,1) and (16,-3)-(18,-1). The second ends at row -1, so the
  // first is split there and two rectangles come back as three.
  EXPECT_EQ(Rects(moved), (std::vector<RECT>{{10, -3, 14, -1}, {16, -3, 18, -1}, {10, -1, 14, 1}}));
}

TEST(GdiRegion, DamagedRegionDataIsRefusedOrReadWhole) {
  // Valid data with bytes overwritten and sizes cut: every call either refuses with
  // ERROR_INVALID_PARAMETER or gives a region whose own data reads back whole.
  std::mt19937 rng(87);
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    Rgn original(RandomRegion(rng));
    std::vector<unsigned char> bytes = Data(original);
    // The upper limit relies on the data being non-empty, which holds because even an empty region
    // has a header.
    std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    // Overwrites 0 to 3 bytes, and every third round also cuts the size. Rounds such as 4 and 8 do
    // neither, so intact data is mixed in with the damaged.
    const int damage = round % 4;
    for (int i = 0; i < damage; ++i) bytes[at(rng)] = static_cast<unsigned char>(value(rng));
    const DWORD size = round % 3 == 0 ? static_cast<DWORD>(at(rng)) : static_cast<DWORD>(bytes.size());
    SetLastError(0);
    Rgn made(ExtCreateRegion(nullptr, size, reinterpret_cast<const RGNDATA*>(bytes.data())));
    if (made.get() == nullptr) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    const std::vector<unsigned char> again = Data(made);
    ASSERT_GE(again.size(), 32u);
    RGNDATAHEADER h;
    std::memcpy(&h, again.data(), sizeof h);
    // Damage may yield a different region from the original. What must hold is that the count and
    // the length of its data agree.
    EXPECT_EQ(again.size(), 32u + 16u * h.nCount);
  }
}

TEST(GdiRegion, PolygonEdgesFollowTheTopLeftRule) {
  struct Case {
    const char* name;
    std::vector<POINT> points;
    const char* picture;  // 6 x 5
  };
  // Rows are sampled at whole coordinates. In the right triangle the slanted edge is x = 4 - y, so
  // row 1 covers columns 0-2 and leaves out column 3, which lies on the edge. The two-point line
  // encloses nothing but still gives a region, not null.
  const Case cases[] = {
      {"rectangle clockwise", {{1, 1}, {4, 1}, {4, 3}, {1, 3}},
       "......\n"
       ".###..\n"
       ".###..\n"
       "......\n"
       "......\n"},
      {"rectangle counter-clockwise", {{1, 1}, {1, 3}, {4, 3}, {4, 1}},
       "......\n"
       ".###..\n"
       ".###..\n"
       "......\n"
       "......\n"},
      {"right triangle", {{0, 0}, {4, 0}, {0, 4}},
       "####..\n"
       "###...\n"
       "##....\n"
       "#.....\n"
       "......\n"},
      {"triangle pointing down", {{0, 0}, {6, 0}, {3, 3}},
       "######\n"
       ".####.\n"
       "..##..\n"
       "......\n"
       "......\n"},
      {"line", {{0, 0}, {5, 4}}, "......\n......\n......\n......\n......\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgn r(CreatePolygonRgn(c.points.data(), static_cast<int>(c.points.size()), ALTERNATE));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(Picture(r, 6, 5), c.picture);
  }
  // The outline of a rectangle is CreateRectRgn's rectangle.
  const POINT box[] = {{-3, 2}, {7, 2}, {7, 9}, {-3, 9}};
  Rgn polygon(CreatePolygonRgn(box, 4, WINDING)), rect(-3, 2, 7, 9);
  EXPECT_TRUE(EqualRgn(polygon, rect));
}

TEST(GdiRegion, SlantedEdgesStartAtTheFirstColumnInsideAndEqualRowsMerge) {
  struct Case {
    const char* name;
    std::vector<POINT> points;
    std::vector<RECT> rects;
  };
  const Case cases[] = {
      // Right edge x = 2 + y/6: row 0 ends before column 2, rows 1..5 before column 3.
      {"right edge leaning out", {{0, 0}, {2, 0}, {3, 6}, {0, 6}}, {{0, 0, 2, 1}, {0, 1, 3, 6}}},
      // Left edge x = 1 - y/6: column 0 stays outside on every row.
      {"left edge leaning out", {{1, 0}, {3, 0}, {3, 6}, {0, 6}}, {{1, 0, 3, 6}}},
      // Left edge x = y/3: rows 1..3 start at column 1, rows 4..5 at column 2.
      {"left edge leaning in", {{0, 0}, {4, 0}, {4, 6}, {2, 6}}, {{0, 0, 4, 1}, {1, 1, 4, 4}, {2, 4, 4, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgn r(CreatePolygonRgn(c.points.data(), static_cast<int>(c.points.size()), ALTERNATE));
    // A pixel is inside when left <= x < right at its row. For the edge x = y/3, row 3 gives
    // exactly 1 and keeps column 1, while row 4 gives 1.33 and starts at column 2.
    EXPECT_EQ(Rects(r), c.rects);
  }
}

TEST(GdiRegion, WindingAndAlternateDifferWhereTheOutlineCrossesItself) {
  // The same square traced twice: every row is crossed twice at each side, so it is outside
  // under the even-odd rule and inside under the winding rule.
  const POINT twice[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}};
  Rgn alternate(CreatePolygonRgn(twice, 8, ALTERNATE)), winding(CreatePolygonRgn(twice, 8, WINDING));
  Rgn square(0, 0, 4, 4);
  RECT box;
  EXPECT_EQ(GetRgnBox(alternate, &box), NULLREGION);
  EXPECT_TRUE(EqualRgn(winding, square));

  // A five-pointed star: the pentagon in the middle is a hole only under the even-odd rule.
  const POINT star[] = {{20, 0}, {32, 38}, {0, 14}, {40, 14}, {8, 38}};
  Rgn starA(CreatePolygonRgn(star, 5, ALTERNATE)), starW(CreatePolygonRgn(star, 5, WINDING));
  // Row 20 crosses the outline at about x = 8, 13.7, 26.3 and 32. Two crossings lie left of column
  // 20, so even-odd says outside; both run upwards, so the winding count is 2 and not zero, which
  // means inside.
  EXPECT_FALSE(PtInRegion(starA, 20, 20));
  EXPECT_TRUE(PtInRegion(starW, 20, 20));
  EXPECT_TRUE(PtInRegion(starA, 20, 5));  // a point of the star
  Rgn hole(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(hole, starW, starA, RGN_DIFF), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(hole, 20, 20));
  // Both rules include the star's tip, so the difference drops it and keeps the pentagon.
  EXPECT_FALSE(PtInRegion(hole, 20, 5));
}

TEST(GdiRegion, CreatePolygonRgnRefusesBadArguments) {
  const POINT p[] = {{0, 0}, {4, 0}, {0, 4}};
  const POINT huge[] = {{0, 0}, {1 << 28, 0}, {0, 4}};
  struct Case {
    const char* name;
    const POINT* points;
    int count;
    int mode;
  };
  // The points in `p` form a valid triangle, so those rows differ from a good call in one
  // argument. Modes 0 and 3 lie on either side of ALTERNATE (1) and WINDING (2).
  for (const Case& c : {Case{"null", nullptr, 3, ALTERNATE}, Case{"one point", p, 1, ALTERNATE},
                        Case{"mode 0", p, 3, 0}, Case{"mode 3", p, 3, 3},
                        Case{"out of range", huge, 3, WINDING}}) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_EQ(CreatePolygonRgn(c.points, c.count, c.mode), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(GdiRegion, QueriesExcludeTheRightAndBottomEdges) {
  Rgn r(2, 3, 6, 8);
  struct PointCase {
    int x, y;
    bool in;
  };
  for (const PointCase c : {PointCase{2, 3, true}, PointCase{5, 7, true}, PointCase{6, 7, false},
                            PointCase{5, 8, false}, PointCase{1, 3, false}, PointCase{2, 2, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(PtInRegion(r, c.x, c.y), c.in ? TRUE : FALSE);
  }
  struct RectCase {
    RECT rect;
    bool in;
  };
  // The first rectangle touches the right edge and shares no pixel. {9, 9, 5, 7} has its corners
  // swapped and counts as (5,7)-(9,9), sharing pixel (5, 7). {3, 4, 3, 6} lies within the region
  // but has no width, so it hits nothing.
  for (const RectCase c : {RectCase{{6, 3, 9, 8}, false}, RectCase{{5, 7, 9, 9}, true},
                           RectCase{{0, 0, 2, 3}, false}, RectCase{{9, 9, 5, 7}, true},
                           RectCase{{3, 4, 3, 6}, false}, RectCase{{0, 0, 20, 20}, true}}) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                    << c.rect.bottom);
    EXPECT_EQ(RectInRegion(r, &c.rect), c.in ? TRUE : FALSE);
  }
  RECT box;
  EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
  EXPECT_EQ(box, (RECT{2, 3, 6, 8}));
}

TEST(GdiRegion, OffsetMovesWithinTheCoordinateRangeOnly) {
  Rgn r(0, 0, 4, 4), hole(1, 1, 2, 2);
  // The hole makes the region complex, so the kind returned by OffsetRgn and the later point test
  // show that the whole shape moved, not just its box.
  CombineRgn(r, r, hole, RGN_DIFF);
  EXPECT_EQ(OffsetRgn(r, -10, 5), COMPLEXREGION);
  RECT box;
  GetRgnBox(r, &box);
  EXPECT_EQ(box, (RECT{-10, 5, -6, 9}));
  EXPECT_FALSE(PtInRegion(r, -9, 6));
  SetLastError(0);
  // The refused move must leave the region where the first one put it, as the box read next
  // confirms.
  EXPECT_EQ(OffsetRgn(r, (1 << 27) + 100, 0), ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  GetRgnBox(r, &box);
  EXPECT_EQ(box, (RECT{-10, 5, -6, 9}));
  Rgn empty(0, 0, 0, 0);
  // An empty region has no coordinates to push out of range, so even a larger offset succeeds.
  EXPECT_EQ(OffsetRgn(empty, 1 << 30, 0), NULLREGION);
  EXPECT_TRUE(SetRectRgn(empty, 5, 5, 1, 1));
  GetRgnBox(empty, &box);
  EXPECT_EQ(box, (RECT{1, 1, 5, 5}));
}

TEST(GdiRegion, EqualRgnComparesPixelsAndReportsStaleHandles) {
  Rgn a(0, 0, 4, 4), b(CreatePolygonRgn(std::vector<POINT>{{0, 0}, {4, 0}, {4, 4}, {0, 4}}.data(), 4, ALTERNATE));
  // `e1` and `e2` are given different corners but neither holds a pixel, so they count as equal.
  Rgn c(0, 0, 4, 5), e1(0, 0, 0, 0), e2(7, 7, 7, 9);
  EXPECT_TRUE(EqualRgn(a, b));
  EXPECT_FALSE(EqualRgn(a, c));
  EXPECT_TRUE(EqualRgn(e1, e2));
  HRGN stale = CreateRectRgn(0, 0, 4, 4);
  DeleteObject(stale);
  SetLastError(0);
  // ERROR has the same value as FALSE, so the last error is what tells a bad handle from two
  // regions that differ. It is cleared first for that reason.
  EXPECT_EQ(EqualRgn(a, stale), ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// An L shape: the top row 0..5 and a column 0..1 below it, on a 6 x 5 canvas.
HRGN LShape() {
  HRGN r = CreateRectRgn(0, 0, 5, 2);
  HRGN leg = CreateRectRgn(0, 2, 2, 5);
  CombineRgn(r, r, leg, RGN_OR);
  DeleteObject(leg);
  return r;
}

TEST(GdiRegionPaint, FillFrameInvertAndPaintTouchTheRegionsPixels) {
  const COLORREF black = RGB(0, 0, 0);
  HBRUSH brush = CreateSolidBrush(black);
  Rgn l(LShape());
  {
    Canvas c(6, 5);
    ASSERT_TRUE(FillRgn(c.dc(), l, brush));
    EXPECT_EQ(c.Picture(),
              "#####.\n"
              "#####.\n"
              "##....\n"
              "##....\n"
              "##....\n");
  }
  {
    Canvas c(6, 5);
    // Pixel (2, 1) does belong to the frame: the one below it, (2, 2), is outside the L.
    ASSERT_TRUE(FrameRgn(c.dc(), l, brush, 1, 1));
    // (1, 1) has all four neighbours inside, so it is not part of the frame.
    EXPECT_EQ(c.Picture(),
              "#####.\n"
              "#.###.\n"
              "##....\n"
              "##....\n"
              "##....\n");
    Rgn big(0, 0, 6, 5);
    // The canvas is reused, so the first frame has to be wiped before the second is drawn.
    c.Clear(RGB(255, 255, 255));
    // The first number is the thickness of the left and right sides, the second that of the top
    // and bottom: two columns at each side and one row at each end.
    ASSERT_TRUE(FrameRgn(c.dc(), big, brush, 2, 1));
    EXPECT_EQ(c.Picture(),
              "######\n"
              "##..##\n"
              "##..##\n"
              "##..##\n"
              "######\n");
    SetLastError(0);
    EXPECT_FALSE(FrameRgn(c.dc(), big, brush, 0, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  {
    Canvas c(6, 5);
    ASSERT_TRUE(InvertRgn(c.dc(), l));
    EXPECT_EQ(c.At(0, 4), black);
    EXPECT_EQ(c.At(2, 2), RGB(255, 255, 255));
    // Inverting twice restores the pixels, so no ink is left.
    ASSERT_TRUE(InvertRgn(c.dc(), l));
    EXPECT_EQ(c.Ink(), (RECT{0, 0, 0, 0}));
  }
  {
    // PaintRgn: the selected brush under the DC's mix mode.
    Canvas c(6, 5, RGB(0xF0, 0x0F, 0x33));
    HBRUSH xorBrush = CreateSolidBrush(RGB(0xFF, 0xFF, 0x00));
    HGDIOBJ old = SelectObject(c.dc(), xorBrush);
    SetROP2(c.dc(), R2_XORPEN);
    ASSERT_TRUE(PaintRgn(c.dc(), l));
    // Channel by channel: F0 ^ FF = 0F, 0F ^ FF = F0, 33 ^ 00 = 33. Pixel (4, 4) lies outside the
    // L and keeps its colour.
    EXPECT_EQ(c.At(1, 4), RGB(0x0F, 0xF0, 0x33));
    EXPECT_EQ(c.At(4, 4), RGB(0xF0, 0x0F, 0x33));
    // The old brush goes back first, because a brush should not be deleted while it is selected
    // into a DC.
    SelectObject(c.dc(), old);
    DeleteObject(xorBrush);
  }
  DeleteObject(brush);
}

TEST(GdiRegionPaint, PaintingUsesLogicalUnitsAndTheClip) {
  Canvas c(6, 5);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  Rgn l(LShape());
  // Viewport origin (1, 1); clip excludes device column 2.
  SetViewportOrgEx(c.dc(), 1, 1, nullptr);
  ExcludeClipRect(c.dc(), 1, -1, 2, 10);  // logical column 1 = device column 2
  ASSERT_TRUE(FillRgn(c.dc(), l, brush));
  // The L moves by one in both directions, so its fifth row falls below the canvas and the leg
  // shows two rows instead of three. Its logical column 1 is missing because of the clip.
  EXPECT_EQ(c.Picture(),
            "......\n"
            ".#.###\n"
            ".#.###\n"
            ".#....\n"
            ".#....\n");
  EXPECT_FALSE(FillRgn(c.dc(), l, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(0x7777))));
  DeleteObject(brush);
}

struct ClipCase {
  const char* name;
  int mode;
  bool clipFirst;  // start from a clip of the left half; else from no clip
  const char* picture;
};

TEST(GdiRegionClip, ExtSelectClipRgnCombinesEveryModeWithTheCurrentClip) {
  // Region: the middle square (2,1)-(5,4) of a 6 x 5 canvas; the first clip is x < 3.
  const ClipCase cases[] = {
      {"copy", RGN_COPY, true,
       "......\n..###.\n..###.\n..###.\n......\n"},
      {"and with nothing set", RGN_AND, false,
       "......\n..###.\n..###.\n..###.\n......\n"},
      {"and", RGN_AND, true,
       "......\n..#...\n..#...\n..#...\n......\n"},
      {"or", RGN_OR, true,
       "###...\n#####.\n#####.\n#####.\n###...\n"},
      {"or with nothing set", RGN_OR, false,
       "######\n######\n######\n######\n######\n"},
      {"xor", RGN_XOR, true,
       "###...\n##.##.\n##.##.\n##.##.\n###...\n"},
      {"diff", RGN_DIFF, true,
       "###...\n##....\n##....\n##....\n###...\n"},
      {"diff with nothing set", RGN_DIFF, false,
       "######\n##...#\n##...#\n##...#\n######\n"},
  };
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  const RECT all{0, 0, 6, 5};
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(6, 5);
    Rgn square(2, 1, 5, 4);
    if (c.clipFirst) {
      // This region is destroyed at the end of the block, before anything is drawn, so the test
      // also relies on the DC keeping its own copy of the clip.
      Rgn left(0, 0, 3, 5);
      ASSERT_EQ(SelectClipRgn(canvas.dc(), left), SIMPLEREGION);
    }
    ASSERT_NE(ExtSelectClipRgn(canvas.dc(), square, c.mode), ERROR);
    FillRect(canvas.dc(), &all, brush);
    EXPECT_EQ(canvas.Picture(), c.picture);
    // GetClipRgn gives back the same pixels within the surface.
    Rgn got(0, 0, 0, 0);
    // The result 1 means a clip is set, and `got` now holds it. In the loop below a picture row
    // takes 7 characters, six pixels and a newline, hence the index y * 7 + x.
    ASSERT_EQ(GetClipRgn(canvas.dc(), got), 1);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(PtInRegion(got, x, y) != 0, c.picture[y * 7 + x] == '#') << x << "," << y;
    RECT box;
    GetRgnBox(got, &box);
    // The loop looks at pixels on the canvas alone, so the box is what shows whether the returned
    // region reaches past it.
    EXPECT_GE(box.left, 0);
    EXPECT_LE(box.right, 6);
    EXPECT_LE(box.bottom, 5);
  }
  DeleteObject(brush);
}

TEST(GdiRegionClip, ClipRegionsAreCopiesAndCanBeRemoved) {
  Canvas c(6, 5);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  const RECT all{0, 0, 6, 5};
  // Placed off the canvas so that an unwanted write by GetClipRgn would show. A result of 0 means
  // no clip is set.
  Rgn got(9, 9, 10, 10);
  EXPECT_EQ(GetClipRgn(c.dc(), got), 0);
  RECT box;
  GetRgnBox(got, &box);
  EXPECT_EQ(box, (RECT{9, 9, 10, 10}));  // left as it was

  Rgn l(LShape());
  ASSERT_EQ(ExtSelectClipRgn(c.dc(), l, RGN_COPY), COMPLEXREGION);
  // Changing the region afterwards does not change the clip.
  SetRectRgn(l, 0, 0, 6, 5);
  // SaveDC keeps the clip; a later change is undone by RestoreDC.
  const int saved = SaveDC(c.dc());
  Rgn none(0, 0, 0, 0);
  // An empty clip is not the same as no clip: it would let nothing be drawn. Without the RestoreDC
  // below, the fill would leave the canvas blank.
  EXPECT_EQ(ExtSelectClipRgn(c.dc(), none, RGN_AND), NULLREGION);
  ASSERT_TRUE(RestoreDC(c.dc(), saved));
  FillRect(c.dc(), &all, brush);
  EXPECT_EQ(c.Picture(),
            "#####.\n"
            "#####.\n"
            "##....\n"
            "##....\n"
            "##....\n");
  EXPECT_EQ(GetClipRgn(c.dc(), got), 1);
  // The L is built again because `l` was changed to the full rectangle above.
  Rgn expected(LShape());
  EXPECT_TRUE(EqualRgn(got, expected));

  // RGN_COPY with no region removes the clip; other modes need one.
  EXPECT_EQ(ExtSelectClipRgn(c.dc(), nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(c.dc(), got), 0);
  SetLastError(0);
  EXPECT_EQ(ExtSelectClipRgn(c.dc(), nullptr, RGN_AND), ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ExtSelectClipRgn(c.dc(), l, 9), ERROR);
  // Neither refused call set a clip.
  EXPECT_EQ(GetClipRgn(c.dc(), got), 0);
  DeleteObject(brush);
}

}  // namespace
