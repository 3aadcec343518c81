// Block transfers whose rectangles reach far past both images: what lies outside the source
// leaves the destination alone, what lies outside the destination is clipped, and neither
// costs memory in proportion to the asked size (a Host may send any size).

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

// A 32-bit colour surface in its own memory DC, every pixel `fill`.
struct BitmapCanvas {
  BitmapCanvas(int w, int h, COLORREF fill) : width(w), height(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(w, h, 1, 32, nullptr);
    old = SelectObject(dc, bitmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(dc, x, y, fill);
  }
  ~BitmapCanvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  std::vector<COLORREF> Pixels() const {
    std::vector<COLORREF> out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.push_back(GetPixel(dc, x, y));
    return out;
  }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

struct ExtentCase {
  const char* what;
  int x, y, w, h, sx, sy, sw, sh;
};

TEST(GdiBltExtent, HugeRectanglesTouchOnlyWhatBothImagesHold) {
  constexpr COLORREF kBack = RGB(10, 20, 30);
  constexpr COLORREF kInk = RGB(200, 100, 50);
  const ExtentCase cases[] = {
      {"unstretched, huge extent from the corner", 0, 0, INT_MAX / 2, INT_MAX / 2, 0, 0,
       INT_MAX / 2, INT_MAX / 2},
      {"unstretched, extent to the int limit", 2, 2, INT_MAX, INT_MAX, 0, 0, INT_MAX, INT_MAX},
      {"stretched, huge source onto the whole destination", 0, 0, 8, 8, 0, 0, 1 << 30, 1 << 30},
      {"stretched, huge destination from a small source", 0, 0, 1 << 30, 1 << 30, 0, 0, 4, 4},
      {"source far outside", 0, 0, 8, 8, INT_MAX - 8, INT_MAX - 8, 8, 8},
      {"negative corner", -(1 << 30), -(1 << 30), INT_MAX, INT_MAX, 0, 0, INT_MAX, INT_MAX},
  };
  for (const ExtentCase& c : cases) {
    SCOPED_TRACE(c.what);
    BitmapCanvas source(4, 4, kInk);
    BitmapCanvas dest(8, 8, kBack);
    // Not a plain copy: the raster operation runs pixel by pixel.
    EXPECT_TRUE(StretchBlt(dest.dc, c.x, c.y, c.w, c.h, source.dc, c.sx, c.sy, c.sw, c.sh, SRCINVERT));
    // What the transfer may touch: destination pixels whose sample lies in the source.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const long long i = static_cast<long long>(x) - c.x, j = static_cast<long long>(y) - c.y;
        bool touched = i >= 0 && j >= 0 && i < c.w && j < c.h;
        if (touched) {
          const long long sxx = c.sx + (2 * i + 1) * static_cast<long long>(c.sw) / (2LL * c.w);
          const long long syy = c.sy + (2 * j + 1) * static_cast<long long>(c.sh) / (2LL * c.h);
          touched = sxx >= 0 && syy >= 0 && sxx < 4 && syy < 4;
        }
        const COLORREF want = touched ? (kBack ^ kInk) : kBack;
        EXPECT_EQ(GetPixel(dest.dc, x, y), want) << "at " << x << "," << y;
      }
    }
  }
}

}  // namespace
