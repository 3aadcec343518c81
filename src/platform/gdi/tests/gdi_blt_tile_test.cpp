// A 32-bit DIB section copied with SRCCOPY onto a colour bitmap, the way the screen's
// blocks reach the screen bitmap: its pixels are read from the memory the program wrote,
// in either row order, from wherever the source DC's origin puts them, and land opaque
// only where both the source holds pixels and the destination's clip lets them in.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

constexpr int kTileSide = 13;  // odd: rows end past every multiple of four pixels
constexpr int kScreenWidth = 40;
constexpr int kScreenHeight = 30;
constexpr COLORREF kScreenFill = RGB(9, 8, 7);

// The pixel the program writes at tile (x, y), top row 0, fourth byte 0 as a decoder leaves it.
std::uint32_t TilePixel(int x, int y) {
  return static_cast<std::uint32_t>((x * 17 + 3) << 16 | (y * 11 + 5) << 8 | (x * 5 + y * 7) % 256);
}

struct TileCase {
  const char* what;
  bool bottomUp;
  int x, y, w, h;      // the destination rectangle
  int sx, sy;          // the source corner
  POINT sourceOrigin;  // the source DC's viewport origin
  RECT clip;           // the destination's clip (empty: none)
};

TEST(GdiBltTile, DibTileReachesTheScreenAsWrittenWhereSourceAndClipAllow) {
  const TileCase cases[] = {
      {"bottom-up, whole tile", true, 5, 4, kTileSide, kTileSide, 0, 0, {0, 0}, {}},
      {"top-down, whole tile", false, 5, 4, kTileSide, kTileSide, 0, 0, {0, 0}, {}},
      {"bottom-up, part from inside the tile", true, 1, 2, 7, 5, 3, 6, {0, 0}, {}},
      {"bottom-up, past the screen edges", true, 33, 25, kTileSide, kTileSide, 0, 0, {0, 0}, {}},
      {"bottom-up, asked past the tile's edges", true, 10, 10, 20, 20, -4, -3, {0, 0}, {}},
      {"bottom-up, source viewport moved", true, 2, 3, 9, 9, 0, 0, {-2, 3}, {}},
      {"bottom-up, clipped", true, 5, 4, kTileSide, kTileSide, 0, 0, {0, 0}, {8, 6, 15, 20}},
      {"top-down, destination clipped, part", false, 0, 0, 11, 12, 2, 1, {0, 0}, {3, 0, 9, 7}},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.what);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kTileSide;
    info.bmiHeader.biHeight = c.bottomUp ? kTileSide : -kTileSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP tile = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(tile, nullptr);
    HDC tileDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldTile = SelectObject(tileDc, tile);
    // Written after the tile was selected, with no drawing call since: the copy must see it.
    auto* rows = static_cast<std::uint32_t*>(bits);
    for (int y = 0; y < kTileSide; ++y)
      for (int x = 0; x < kTileSide; ++x)
        rows[(c.bottomUp ? kTileSide - 1 - y : y) * kTileSide + x] = TilePixel(x, y);
    SetViewportOrgEx(tileDc, c.sourceOrigin.x, c.sourceOrigin.y, nullptr);

    HDC screenDc = CreateCompatibleDC(nullptr);
    HBITMAP screen = CreateBitmap(kScreenWidth, kScreenHeight, 1, 32, nullptr);
    HGDIOBJ oldScreen = SelectObject(screenDc, screen);
    const RECT all{0, 0, kScreenWidth, kScreenHeight};
    HBRUSH fill = CreateSolidBrush(kScreenFill);
    FillRect(screenDc, &all, fill);
    DeleteObject(fill);
    const bool clipped = c.clip.right > c.clip.left;
    if (clipped) {
      HRGN region = CreateRectRgn(c.clip.left, c.clip.top, c.clip.right, c.clip.bottom);
      SelectClipRgn(screenDc, region);
      DeleteObject(region);
    }
    ASSERT_TRUE(BitBlt(screenDc, c.x, c.y, c.w, c.h, tileDc, c.sx, c.sy, SRCCOPY));
    SelectClipRgn(screenDc, nullptr);

    int wrong = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        COLORREF want = kScreenFill;
        // The tile pixel this screen pixel takes, through the source viewport.
        const int tx = x - c.x + c.sx + c.sourceOrigin.x;
        const int ty = y - c.y + c.sy + c.sourceOrigin.y;
        const bool inArea = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        const bool inTile = tx >= 0 && tx < kTileSide && ty >= 0 && ty < kTileSide;
        const bool inClip = !clipped || (x >= c.clip.left && x < c.clip.right && y >= c.clip.top &&
                                         y < c.clip.bottom);
        if (inArea && inTile && inClip) {
          const std::uint32_t p = TilePixel(tx, ty);
          want = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
        const COLORREF got = GetPixel(screenDc, x, y);
        if (got != want && wrong++ < 4) {
          ADD_FAILURE() << "at (" << x << ", " << y << ") got 0x" << std::hex << got << ", want 0x"
                        << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);

    SelectObject(screenDc, oldScreen);
    DeleteObject(screen);
    DeleteDC(screenDc);
    SelectObject(tileDc, oldTile);
    DeleteObject(tile);
    DeleteDC(tileDc);
  }
}

}  // namespace
