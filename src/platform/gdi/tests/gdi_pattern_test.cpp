// Pattern brushes: laid from the brush origin, monochrome ones coloured by the DC at the
// time of use, colour ones from a packed DIB, and a copy that outlives its bitmap.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/tests/gdi_test_util.h"

namespace pgr::gdi::test {
namespace {

// An 8x8 monochrome bitmap from one byte a row (most significant bit leftmost, 1 = white).
HBITMAP MonoPattern(const BYTE (&rows)[8]) {
  WORD words[8];
  for (int i = 0; i < 8; ++i) words[i] = static_cast<WORD>(rows[i]);  // low byte first in memory
  return CreateBitmap(8, 8, 1, 1, words);
}

TEST(GdiPatternBrush, MonochromePatternTakesTextAndBackgroundColoursAtUse) {
  // Row 0 has only its leftmost pixel white, every other row is all white.
  const BYTE rows[8] = {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  HBITMAP bitmap = MonoPattern(rows);
  HBRUSH brush = CreatePatternBrush(bitmap);
  ASSERT_NE(brush, nullptr);
  DeleteObject(bitmap);  // the brush keeps its own copy

  Canvas c(16, 9, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(c.dc(), brush);
  SetTextColor(c.dc(), RGB(200, 0, 0));
  SetBkColor(c.dc(), RGB(0, 0, 200));
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 16, 9, PATCOPY));
  // Black pattern bits are the text colour, white ones the background colour; the pattern
  // repeats every 8 pixels in both directions.
  struct Case { int x, y; COLORREF want; } cases[] = {
      {0, 0, RGB(0, 0, 200)}, {1, 0, RGB(200, 0, 0)}, {7, 0, RGB(200, 0, 0)},
      {8, 0, RGB(0, 0, 200)}, {9, 0, RGB(200, 0, 0)}, {3, 1, RGB(0, 0, 200)},
      {0, 8, RGB(0, 0, 200)}, {1, 8, RGB(200, 0, 0)},
  };
  for (const auto& k : cases) EXPECT_EQ(c.At(k.x, k.y), k.want) << k.x << "," << k.y;

  // The brush origin moves the pattern: origin (2, 1) puts the pattern's (0, 0) there.
  SetBrushOrgEx(c.dc(), 2, 1, nullptr);
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 16, 9, PATCOPY));
  EXPECT_EQ(c.At(2, 1), RGB(0, 0, 200));
  EXPECT_EQ(c.At(3, 1), RGB(200, 0, 0));
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 200));  // a white row of the pattern
  SelectObject(c.dc(), old);
  DeleteObject(brush);
}

TEST(GdiPatternBrush, PackedDibPatternWithRasterOperation) {
  // A 2x2 24-bit bottom-up pattern: bottom row red, blue; top row green, white.
  std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 2 * 8);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 24;
  std::memcpy(dib.data(), &h, sizeof h);
  const BYTE rows[16] = {0, 0, 255, 255, 0, 0, 0, 0,  // bottom: red, blue (B, G, R)
                         0, 255, 0, 255, 255, 255, 0, 0};  // top: green, white
  std::memcpy(dib.data() + sizeof h, rows, sizeof rows);
  HBRUSH brush = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
  ASSERT_NE(brush, nullptr);

  Canvas c(4, 4, RGB(0x0F, 0x0F, 0x0F));
  HGDIOBJ old = SelectObject(c.dc(), brush);
  // PATINVERT: pattern XOR destination.
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 4, 4, PATINVERT));
  EXPECT_EQ(c.At(0, 0), RGB(0x0F, 0xF0, 0x0F));      // green ^ background
  EXPECT_EQ(c.At(1, 0), RGB(0xF0, 0xF0, 0xF0));      // white ^ background
  EXPECT_EQ(c.At(0, 1), RGB(0xF0, 0x0F, 0x0F));      // red ^ background
  EXPECT_EQ(c.At(3, 3), RGB(0x0F, 0x0F, 0xF0));      // blue ^ background
  SelectObject(c.dc(), old);
  DeleteObject(brush);

  EXPECT_EQ(CreateDIBPatternBrushPt(nullptr, DIB_RGB_COLORS), nullptr);
  EXPECT_EQ(CreateDIBPatternBrushPt(dib.data(), DIB_PAL_COLORS), nullptr);
}

TEST(GdiPatternBrush, NearestColourOnColourAndMonochromeSurfaces) {
  Canvas c(1, 1);
  EXPECT_EQ(GetNearestColor(c.dc(), RGB(8, 8, 8)), RGB(8, 8, 8));
  HDC mono = CreateCompatibleDC(nullptr);  // holds the 1x1 monochrome bitmap
  EXPECT_EQ(GetNearestColor(mono, RGB(200, 200, 100)), RGB(255, 255, 255));
  EXPECT_EQ(GetNearestColor(mono, RGB(10, 100, 10)), RGB(0, 0, 0));
  DeleteDC(mono);
}

}  // namespace
}  // namespace pgr::gdi::test
