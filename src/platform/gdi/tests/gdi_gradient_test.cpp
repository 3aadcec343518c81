// GradientFill: which pixels each shape covers, the colour every pixel gets from 16-bit
// channels, and argument checks that leave the surface untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;

TRIVERTEX V(LONG x, LONG y, COLOR16 r, COLOR16 g, COLOR16 b) { return TRIVERTEX{x, y, r, g, b, 0}; }

struct GradientRectCase {
  const char* name;
  ULONG mode;
  TRIVERTEX first, second;
  // Expected red channel along the gradient (columns 2..5 for H, rows 1..4 for V).
  std::vector<int> reds;
};

TEST(GdiGradient, RectanglesShadeFromTheStartingEdgeAndStopOneStepShort) {
  // The box is columns 2..5 and rows 1..4 of an 8 x 6 canvas, corners given either way.
  const GradientRectCase cases[] = {
      {"horizontal",
       GRADIENT_FILL_RECT_H,
       V(2, 1, 0, 0, 0),
       V(6, 5, 0xFF00, 0, 0),
       {0x00, 0x3F, 0x7F, 0xBF}},
      {"horizontal, corners swapped",
       GRADIENT_FILL_RECT_H,
       V(6, 5, 0xFF00, 0, 0),
       V(2, 1, 0, 0, 0),
       {0x00, 0x3F, 0x7F, 0xBF}},
      {"horizontal, other diagonal",
       GRADIENT_FILL_RECT_H,
       V(6, 1, 0xFF00, 0, 0),
       V(2, 5, 0, 0, 0),
       {0x00, 0x3F, 0x7F, 0xBF}},
      {"horizontal, falling",
       GRADIENT_FILL_RECT_H,
       V(2, 1, 0xFFFF, 0, 0),
       V(6, 5, 0, 0, 0),
       {0xFF, 0xC0, 0x80, 0x40}},
      {"vertical",
       GRADIENT_FILL_RECT_V,
       V(2, 1, 0, 0, 0),
       V(6, 5, 0xFF00, 0, 0),
       {0x00, 0x3F, 0x7F, 0xBF}},
      {"vertical, corners swapped",
       GRADIENT_FILL_RECT_V,
       V(6, 5, 0xFF00, 0, 0),
       V(2, 1, 0, 0, 0),
       {0x00, 0x3F, 0x7F, 0xBF}},
      // Only the top 8 bits of a channel count: 0x80FF is 0x80, not rounded up.
      {"flat",
       GRADIENT_FILL_RECT_H,
       V(2, 1, 0x80FF, 0, 0),
       V(6, 5, 0x80FF, 0, 0),
       {0x80, 0x80, 0x80, 0x80}},
  };
  for (const GradientRectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(8, 6);
    const TRIVERTEX v[2] = {c.first, c.second};
    const GRADIENT_RECT mesh{0, 1};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 2, &mesh, 1, c.mode));
    EXPECT_EQ(canvas.Ink(), (RECT{2, 1, 6, 5}));
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        // i runs along the gradient, j across it.
        const bool h = c.mode == GRADIENT_FILL_RECT_H;
        const int x = h ? 2 + i : 2 + j, y = h ? 1 + j : 1 + i;
        EXPECT_EQ(canvas.At(x, y), RGB(c.reds[static_cast<size_t>(i)], 0, 0)) << x << "," << y;
      }
    }
  }
}

TEST(GdiGradient, ChannelsAreShadedApart) {
  Canvas canvas(3, 1);
  const TRIVERTEX v[2] = {V(0, 0, 0xFF00, 0x0000, 0x3000), V(3, 1, 0x0000, 0xFF00, 0x3000)};
  const GRADIENT_RECT mesh{0, 1};
  ASSERT_TRUE(GradientFill(canvas.dc(), v, 2, &mesh, 1, GRADIENT_FILL_RECT_H));
  EXPECT_EQ(canvas.At(0, 0), RGB(0xFF, 0x00, 0x30));
  EXPECT_EQ(canvas.At(1, 0), RGB(0xAA, 0x55, 0x30));
  EXPECT_EQ(canvas.At(2, 0), RGB(0x55, 0xAA, 0x30));
}

TEST(GdiGradient, TriangleCornersKeepTheirColoursAndTheInsideIsLinear) {
  Canvas canvas(10, 10);
  const TRIVERTEX v[3] = {V(0, 0, 0xFF00, 0, 0), V(8, 0, 0, 0xFF00, 0), V(0, 8, 0, 0, 0xFF00)};
  const GRADIENT_TRIANGLE mesh{0, 1, 2};
  ASSERT_TRUE(GradientFill(canvas.dc(), v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE));
  struct Case {
    int x, y;
    COLORREF colour;
  };
  for (const Case c : {Case{0, 0, RGB(0xFF, 0, 0)}, Case{4, 0, RGB(0x7F, 0x7F, 0)}, Case{0, 4, RGB(0x7F, 0, 0x7F)},
                       Case{2, 2, RGB(0x7F, 0x3F, 0x3F)}, Case{6, 1, RGB(0x1F, 0xBF, 0x1F)},
                       // Right and bottom edges are left out, as by a polygon region.
                       Case{4, 4, RGB(0xFF, 0xFF, 0xFF)}, Case{8, 0, RGB(0xFF, 0xFF, 0xFF)}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(canvas.At(c.x, c.y), c.colour);
  }
}

// The colour the corners' barycentric weights give at (x, y): each channel the exact floor
// of its weighted sum, then its top 8 bits (small coordinates: 64 bits hold every product).
COLORREF Expected(const TRIVERTEX v[3], int x, int y) {
  const std::int64_t e1x = v[1].x - v[0].x, e1y = v[1].y - v[0].y;
  const std::int64_t e2x = v[2].x - v[0].x, e2y = v[2].y - v[0].y;
  const std::int64_t qx = x - v[0].x, qy = y - v[0].y;
  std::int64_t area = e1x * e2y - e2x * e1y;
  std::int64_t w1 = qx * e2y - e2x * qy;  // weight of corner 1, times area
  std::int64_t w2 = e1x * qy - qx * e1y;  // weight of corner 2, times area
  if (area < 0) {
    area = -area;
    w1 = -w1;
    w2 = -w2;
  }
  const std::int64_t w0 = area - w1 - w2;
  auto channel = [&](COLOR16 TRIVERTEX::*c) {
    const std::int64_t sum = w0 * v[0].*c + w1 * v[1].*c + w2 * v[2].*c;
    const std::int64_t floor = sum >= 0 ? sum / area : -((-sum + area - 1) / area);
    return static_cast<BYTE>(std::clamp<std::int64_t>(floor, 0, 0xFFFF) >> 8);
  };
  return RGB(channel(&TRIVERTEX::Red), channel(&TRIVERTEX::Green), channel(&TRIVERTEX::Blue));
}

// Dark corners on white, so every pixel a triangle covers shows.
TRIVERTEX RandomCorner(std::mt19937& rng) {
  std::uniform_int_distribution<int> pos(-4, 28);
  std::uniform_int_distribution<int> channel(0, 0x7FFF);
  return V(pos(rng), pos(rng), static_cast<COLOR16>(channel(rng)), static_cast<COLOR16>(channel(rng)),
           static_cast<COLOR16>(channel(rng)));
}

TEST(GdiGradient, TrianglesCoverExactlyThePixelsOfTheirPolygonRegion) {
  std::mt19937 rng(38);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const TRIVERTEX v[3] = {RandomCorner(rng), RandomCorner(rng), RandomCorner(rng)};
    Canvas canvas(24, 24);
    const GRADIENT_TRIANGLE mesh{0, 1, 2};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE));
    const POINT p[3] = {{v[0].x, v[0].y}, {v[1].x, v[1].y}, {v[2].x, v[2].y}};
    HRGN region = CreatePolygonRgn(p, 3, ALTERNATE);
    int wrong = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const bool painted = canvas.At(x, y) != RGB(255, 255, 255);
        if (painted != (PtInRegion(region, x, y) != 0)) ++wrong;
        // Every painted channel lies between the corners' (all below 0x80 here).
        if (painted) {
          const COLORREF c = canvas.At(x, y);
          EXPECT_LT(GetRValue(c) | GetGValue(c) | GetBValue(c), 0x80) << x << "," << y;
          EXPECT_EQ(c, Expected(v, x, y)) << x << "," << y;
        }
      }
    EXPECT_EQ(wrong, 0) << canvas.Picture();
    DeleteObject(region);
  }
}

TEST(GdiGradient, WideTrianglesStayOnTheirColourPlane) {
  // Long rows, both orientations, shallow and steep colour slopes: every pixel is exactly
  // the corners' weighted colour, however far along its row.
  const TRIVERTEX shapes[][3] = {
      {V(3, 2, 0xFFFF, 0x0000, 0x1234), V(297, 40, 0x0000, 0xFFFF, 0x8000), V(150, 197, 0x8000, 0x0100, 0xFFFF)},
      {V(297, 197, 0x0101, 0xF0F0, 0x0000), V(0, 100, 0x7777, 0x0000, 0xFFFF), V(280, 0, 0xFFFF, 0x3333, 0x0F0F)},
  };
  for (const auto& v : shapes) {
    Canvas canvas(300, 200);
    const GRADIENT_TRIANGLE mesh{0, 1, 2};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE));
    const POINT p[3] = {{v[0].x, v[0].y}, {v[1].x, v[1].y}, {v[2].x, v[2].y}};
    HRGN region = CreatePolygonRgn(p, 3, ALTERNATE);
    int checked = 0, off = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) {
        if (!PtInRegion(region, x, y)) continue;
        ++checked;
        if (canvas.At(x, y) != Expected(v, x, y)) {
          if (++off < 5) ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    DeleteObject(region);
    EXPECT_GT(checked, 10000);
    EXPECT_EQ(off, 0);
  }
}

TEST(GdiGradient, TwoTrianglesOfARectangleNeitherOverlapNorLeaveAGap) {
  const TRIVERTEX v[4] = {V(1, 1, 0, 0, 0), V(9, 1, 0, 0, 0), V(9, 7, 0, 0, 0), V(1, 7, 0, 0, 0)};
  // Each diagonal, both triangles drawn on their own canvases.
  for (const auto& pair : {std::pair<GRADIENT_TRIANGLE, GRADIENT_TRIANGLE>{{0, 1, 2}, {0, 2, 3}},
                           std::pair<GRADIENT_TRIANGLE, GRADIENT_TRIANGLE>{{0, 1, 3}, {1, 2, 3}}}) {
    Canvas a(10, 8), b(10, 8);
    ASSERT_TRUE(GradientFill(a.dc(), v, 4, &pair.first, 1, GRADIENT_FILL_TRIANGLE));
    ASSERT_TRUE(GradientFill(b.dc(), v, 4, &pair.second, 1, GRADIENT_FILL_TRIANGLE));
    std::string both;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 10; ++x) {
        const int n = (a.At(x, y) == 0) + (b.At(x, y) == 0);
        both += static_cast<char>('0' + n);
      }
      both += '\n';
    }
    EXPECT_EQ(both,
              "0000000000\n"
              "0111111110\n"
              "0111111110\n"
              "0111111110\n"
              "0111111110\n"
              "0111111110\n"
              "0111111110\n"
              "0000000000\n");
  }
}

TEST(GdiGradient, LogicalUnitsAndTheClipApply) {
  Canvas canvas(8, 6);
  SetViewportOrgEx(canvas.dc(), 2, 1, nullptr);
  IntersectClipRect(canvas.dc(), -2, -1, 3, 4);  // device columns 0..4, rows 0..4
  ExcludeClipRect(canvas.dc(), 0, 1, 1, 2);      // device pixel (2, 2)
  const TRIVERTEX v[2] = {V(0, 0, 0, 0, 0), V(6, 6, 0, 0, 0)};
  const GRADIENT_RECT mesh{0, 1};
  ASSERT_TRUE(GradientFill(canvas.dc(), v, 2, &mesh, 1, GRADIENT_FILL_RECT_V));
  EXPECT_EQ(canvas.Picture(),
            "........\n"
            "..###...\n"
            "...##...\n"
            "..###...\n"
            "..###...\n"
            "........\n");
}

TEST(GdiGradient, FarCornersAreShadedWithoutOverflow) {
  // Corners two billion pixels apart: the visible part is still the exact plane.
  Canvas canvas(4, 4);
  const LONG far = 2000000000;
  const TRIVERTEX v[3] = {V(-far, -far, 0, 0, 0), V(far, -far, 0, 0, 0), V(0, far, 0, 0, 0)};
  const GRADIENT_TRIANGLE mesh{0, 1, 2};
  ASSERT_TRUE(GradientFill(canvas.dc(), v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE));
  EXPECT_EQ(canvas.Ink(RGB(0, 0, 0)), (RECT{0, 0, 0, 0}));  // all black: wholly inside
  const TRIVERTEX r[2] = {V(-far, 0, 0, 0, 0), V(far, 4, 0xFF00, 0xFF00, 0xFF00)};
  const GRADIENT_RECT rect{0, 1};
  ASSERT_TRUE(GradientFill(canvas.dc(), r, 2, &rect, 1, GRADIENT_FILL_RECT_H));
  EXPECT_EQ(canvas.At(0, 0), RGB(0x7F, 0x7F, 0x7F));
}

TEST(GdiGradient, BadArgumentsFailBeforeAnyPixelChanges) {
  const TRIVERTEX v[3] = {V(0, 0, 0, 0, 0), V(4, 4, 0, 0, 0), V(0, 4, 0, 0, 0)};
  // The first entry of each mesh is valid: nothing may be drawn for it either.
  const GRADIENT_RECT rects[2] = {{0, 1}, {0, 3}};
  const GRADIENT_TRIANGLE tris[2] = {{0, 1, 2}, {0, 1, 3}};
  struct Case {
    const char* name;
    const TRIVERTEX* vertices;
    const void* mesh;
    ULONG meshCount;
    ULONG mode;
  };
  const Case cases[] = {
      {"rect index past the vertices", v, rects, 2, GRADIENT_FILL_RECT_H},
      {"triangle index past the vertices", v, tris, 2, GRADIENT_FILL_TRIANGLE},
      {"mode 3", v, rects, 1, 3},
      {"op flag mask as a mode", v, rects, 1, GRADIENT_FILL_OP_FLAG},
      {"no vertices", nullptr, rects, 1, GRADIENT_FILL_RECT_V},
      {"no mesh", v, nullptr, 1, GRADIENT_FILL_RECT_V},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(6, 6);
    SetLastError(0);
    EXPECT_FALSE(GradientFill(canvas.dc(), c.vertices, 3, c.mesh, c.meshCount, c.mode));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(canvas.Ink(), (RECT{0, 0, 0, 0}));
  }
  Canvas canvas(6, 6);
  EXPECT_TRUE(GradientFill(canvas.dc(), v, 3, rects, 0, GRADIENT_FILL_RECT_H));
  HDC stale = CreateCompatibleDC(nullptr);
  DeleteDC(stale);
  EXPECT_FALSE(GradientFill(stale, v, 3, rects, 1, GRADIENT_FILL_RECT_H));
}

}  // namespace
