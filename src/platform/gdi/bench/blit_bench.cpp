// A 64 x 64 block copied into a 1000 x 700 screen kept at 8 and 4 bits per pixel (a DIB
// section with a colour table), beside the same copy into a 32-bit one in the same run: a
// call converts only the block, so the ratio is the cost of matching the block's colours
// against the table, whatever the screen's size.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "support/bench_rounds.h"

namespace {

constexpr int kScreenWidth = 1000;
constexpr int kScreenHeight = 700;
constexpr int kBlock = 64;

struct Surface {
  Surface(int width, int height, int bits, bool bottomUp) {
    std::vector<std::uint8_t> storage(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = bottomUp ? height : -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(bits);
    info->bmiHeader.biCompression = BI_RGB;
    if (bits <= 8) {
      // A 6-6-6 colour cube (as many levels as fit), the rest grey.
      const int entries = 1 << bits;
      auto* table = reinterpret_cast<RGBQUAD*>(storage.data() + sizeof(BITMAPINFOHEADER));
      for (int i = 0; i < entries; ++i) {
        if (entries == 256 && i < 216) {
          table[i] = RGBQUAD{static_cast<BYTE>((i % 6) * 51), static_cast<BYTE>((i / 6 % 6) * 51),
                             static_cast<BYTE>((i / 36) * 51), 0};
        } else {
          const BYTE g = static_cast<BYTE>(i * 255 / (entries - 1));
          table[i] = RGBQUAD{g, static_cast<BYTE>(255 - g), static_cast<BYTE>(g / 2), 0};
        }
      }
    }
    dc = CreateCompatibleDC(nullptr);
    void* memory = nullptr;
    bitmap = CreateDIBSection(dc, info, DIB_RGB_COLORS, &memory, nullptr, 0);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
};

void Print(const char* what, double ns, const char* limitName, double limit) {
  std::printf("%s: %.0f ns; %s: %.0f ns; ratio %.2f\n", what, ns, limitName, limit, ns / limit);
}

}  // namespace

void RunBlitBench(double seconds) {
  // Two blocks: a window-like one of a few colours (what a screen kept at 8 bits mostly
  // shows), and a gradient whose 4096 colours are each matched against the table.
  Surface window(kBlock, kBlock, 32, false);
  const COLORREF colours[4] = {RGB(255, 255, 255), RGB(0, 0, 0), RGB(0, 102, 204), RGB(204, 204, 204)};
  for (int y = 0; y < kBlock; ++y)
    for (int x = 0; x < kBlock; ++x)
      SetPixel(window.dc, x, y, colours[(y < 12 ? 2 : (x % 7 == 0 && y % 5 < 3) ? 1 : y % 16 == 0 ? 3 : 0)]);
  Surface gradient(kBlock, kBlock, 32, false);
  for (int y = 0; y < kBlock; ++y)
    for (int x = 0; x < kBlock; ++x) SetPixel(gradient.dc, x, y, RGB(x * 4, y * 4, (x + y) * 2));
  const auto copyInto = [&](Surface& screen, Surface& block) {
    int round = 0;
    return pgr::bench::NanosecondsPerRound(
        seconds,
        [&] {
          // Blocks walk the screen, as changed tiles do.
          const int x = (round * 67) % (kScreenWidth - kBlock);
          const int y = (round * 41) % (kScreenHeight - kBlock);
          ++round;
          BitBlt(screen.dc, x, y, kBlock, kBlock, block.dc, 0, 0, SRCCOPY);
        },
        1);
  };
  Surface direct(kScreenWidth, kScreenHeight, 32, true);
  Surface eight(kScreenWidth, kScreenHeight, 8, true);
  Surface eightTopDown(kScreenWidth, kScreenHeight, 8, false);
  Surface four(kScreenWidth, kScreenHeight, 4, true);
  const char* limit = "into 32-bit bottom-up DIB";
  const double bareWindow = copyInto(direct, window);
  Print("BitBlt 64x64 window block into 1000x700 8-bit bottom-up DIB", copyInto(eight, window), limit, bareWindow);
  Print("BitBlt 64x64 window block into 1000x700 8-bit top-down DIB", copyInto(eightTopDown, window), limit,
        bareWindow);
  Print("BitBlt 64x64 window block into 1000x700 4-bit bottom-up DIB", copyInto(four, window), limit, bareWindow);
  const double bareGradient = copyInto(direct, gradient);
  Print("BitBlt 64x64 gradient block into 1000x700 8-bit bottom-up DIB", copyInto(eight, gradient), limit,
        bareGradient);
}
