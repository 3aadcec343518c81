// Text-mode screens drawn by the drawing window: each cell fills one pixel more than its
// 10 x 16 size with the background and shows its character (fonts need the GUI, which
// this program has).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/remotecontrol/screen/kx_window.h"
#include "platform/gdi/gdi.h"

namespace {

std::vector<COLORREF> PixelsOf(HBITMAP bitmap, int width, int height) {
  std::vector<COLORREF> out;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return out;
}

// The first pixel where the pictures differ, or an empty text.
std::string FirstDifference(int width, const std::vector<COLORREF>& expected, const std::vector<COLORREF>& actual) {
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i)
    if (expected[i] != actual[i])
      return "(" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
  return {};
}

TEST(KxWindowText, CellsFillOnePixelMoreThanTheCellAndShowTheirCharacter) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    int w = 0, h = 0;
    window.GetTextCellSize(&w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 16);
    ASSERT_TRUE(window.CreateBitmap(40, 40, 0));
    const COLORREF blue = RGB(0, 0, 170), yellow = RGB(255, 255, 85), grey = RGB(50, 50, 50);
    {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, window.GetLargeBitmap());
      HBRUSH brush = CreateSolidBrush(grey);
      const RECT all{0, 0, 40, 40};
      FillRect(dc, &all, brush);
      DeleteObject(brush);
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    struct Cell {
      WCHAR character;
      bool ink;
    };
    for (const Cell& c : {Cell{u'A', true}, Cell{u'&', true}, Cell{u' ', false}}) {
      SCOPED_TRACE(static_cast<int>(c.character));
      window.DrawTextCell(c.character, 10, 16, yellow, blue, nullptr);
      const auto pixels = PixelsOf(window.GetLargeBitmap(), 40, 40);
      bool ink = false;
      std::vector<COLORREF> expected(pixels.size());
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
          const bool inCell = x >= 10 && x < 21 && y >= 16 && y < 33;
          const COLORREF p = pixels[y * 40 + x];
          expected[y * 40 + x] = inCell ? (p == blue ? blue : p) : grey;
          if (inCell && p != blue) ink = true;
        }
      }
      // Outside the 11 x 17 rectangle nothing changed; inside, only the character differs
      // from the background.
      EXPECT_EQ(FirstDifference(40, expected, pixels), "");
      EXPECT_EQ(ink, c.ink);
      EXPECT_EQ(pixels[16 * 40 + 10], blue);
      EXPECT_EQ(pixels[32 * 40 + 20], blue);
    }
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

}  // namespace
