// GradientFill over a whole 1920 x 1080 32-bit DIB section beside the bare limit in the same
// run (filling the same pixels with one value), and reading a region's rectangle list into
// the 2000-byte buffer callers use beside copying 2000 bytes. Each line prints both figures
// and their ratio.
//
//   pgr_platform_gdi_bench [--seconds S]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "support/bench_rounds.h"

// blit_bench.cpp: block copies into screens of every depth.
void RunBlitBench(double seconds);

namespace {

// Both sections, the gradient corners and the bare fill take their size from these two, so each
// GradientFill ratio compares work on the same 1920 * 1080 = 2,073,600 pixels.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Rounds here take microseconds to milliseconds: one round a batch.
template <class Round>
double Time(double seconds, Round&& round) {
  return pgr::bench::NanosecondsPerRound(seconds, round, 1);
}

class Screen {
 public:
  explicit Screen(bool bottomUp) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    // With a negative height, row 0 comes first in memory and CreateDIBSection lets the bitmap's
    // image wrap the bits. A bottom-up section gets a separate image that must be kept in step
    // with the bits, and that cost shows in its timing.
    info.bmiHeader.biHeight = bottomUp ? kHeight : -kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<std::uint32_t*>(bits);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Screen() {
    // The bitmap has to leave the DC before it is deleted, so the object selected at construction
    // goes back first.
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // 32-bit rows carry no padding, so the pixels form one unbroken run of kWidth * kHeight values.
  // The pointer lasts only as long as this object.
  std::uint32_t* bits() const { return bits_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

void Print(const char* what, double ns, const char* limitName, double limit) {
  std::printf("%s: %.0f ns; %s: %.0f ns; ratio %.2f\n", what, ns, limitName, limit, ns / limit);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  // Stopping one short of the end keeps argv[i + 1] a real argument; a trailing --seconds without
  // a value leaves the default of 1.0.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  // atof gives 0 for text that is not a number, so "--seconds abc" ends here too.
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
    return 2;
  }
  const TRIVERTEX corners[4] = {{0, 0, 0xFF00, 0x2000, 0x0000, 0},
                                {kWidth, 0, 0x0000, 0xFF00, 0x4000, 0},
                                {kWidth, kHeight, 0x1000, 0x0000, 0xFF00, 0},
                                {0, kHeight, 0xFF00, 0xFF00, 0xFF00, 0}};
  // Vertices 0 and 2 are opposite corners, so the rectangle modes use just those two colours; the
  // triangles below share the diagonal between them.
  const GRADIENT_RECT whole{0, 2};
  const GRADIENT_TRIANGLE halves[2] = {{0, 1, 2}, {0, 2, 3}};

  Screen screen(false);
  const double bare = Time(seconds, [&] {
    std::fill(screen.bits(), screen.bits() + kWidth * kHeight, 0xFF123456u);
  });
  const double h = Time(seconds, [&] { GradientFill(screen.dc(), corners, 4, &whole, 1, GRADIENT_FILL_RECT_H); });
  Print("GradientFill RECT_H, 1920x1080 top-down DIB", h, "bare fill of the same pixels", bare);
  const double v = Time(seconds, [&] { GradientFill(screen.dc(), corners, 4, &whole, 1, GRADIENT_FILL_RECT_V); });
  Print("GradientFill RECT_V, 1920x1080 top-down DIB", v, "bare fill of the same pixels", bare);
  const double t = Time(seconds, [&] { GradientFill(screen.dc(), corners, 4, halves, 2, GRADIENT_FILL_TRIANGLE); });
  Print("GradientFill two triangles, 1920x1080 top-down DIB", t, "bare fill of the same pixels", bare);
  Screen bottomUp(true);
  const double hb =
      Time(seconds, [&] { GradientFill(bottomUp.dc(), corners, 4, &whole, 1, GRADIENT_FILL_RECT_H); });
  Print("GradientFill RECT_H, 1920x1080 bottom-up DIB", hb, "bare fill of the same pixels", bare);

  // A damage region of 123 separate rectangles, read into a 2000-byte buffer.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  // A 32-byte region header plus 123 rectangles of 16 bytes is exactly 2000 bytes, so one more
  // would not fit. Steps of 150 and 100 leave gaps round each 64 x 48 block, which stops them
  // merging; the last, i = 122, starts at (300, 1000).
  for (int i = 0; i < 123; ++i) {
    HRGN r = CreateRectRgn((i % 12) * 150, (i / 12) * 100, (i % 12) * 150 + 64, (i / 12) * 100 + 48);
    CombineRgn(region, region, r, RGN_OR);
    DeleteObject(r);
  }
  std::vector<unsigned char> buffer(2000), source(2000, 1);
  const double data = Time(seconds, [&] {
    // Both sides repeat 1000 times per round, so the printed times are for 1000 calls while the
    // ratio is unaffected.
    for (int i = 0; i < 1000; ++i) GetRegionData(region, 2000, reinterpret_cast<RGNDATA*>(buffer.data()));
  });
  const double copy = Time(seconds, [&] {
    for (int i = 0; i < 1000; ++i) {
      std::memcpy(buffer.data(), source.data(), 2000);
      // Tells the compiler the buffer may be read here, so it cannot drop the repeated copies.
      asm volatile("" : : "r"(buffer.data()) : "memory");
    }
  });
  Print("GetRegionData, 123 rectangles into 2000 bytes (x1000)", data, "bare memcpy of 2000 bytes (x1000)", copy);
  DeleteObject(region);
  RunBlitBench(seconds);
  return 0;
}
