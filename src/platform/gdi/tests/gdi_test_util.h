#pragma once
// A small memory DC over a top-down 32-bit DIB section, so tests can read every pixel
// directly, and a picture of it as text for readable failures; and DIB headers to make
// such sections and rows from.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/gdi/gdi.h"

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace pgr::gdi::test {

class Canvas {
 public:
  Canvas(int width, int height, COLORREF fill = RGB(255, 255, 255)) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<DWORD*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    Clear(fill);
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  void Clear(COLORREF c) {
    const RECT all{0, 0, width_, height_};
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  // The colour at (x, y) read from the DIB memory.
  COLORREF At(int x, int y) const {
    const DWORD p = bits_[y * width_ + x];
    return RGB(static_cast<BYTE>((p >> 16) & 0xFF), static_cast<BYTE>((p >> 8) & 0xFF),
               static_cast<BYTE>(p & 0xFF));
  }
  // One character per pixel: '.' for `background`, '#' for anything else.
  std::string Picture(COLORREF background = RGB(255, 255, 255)) const {
    std::string s;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) s += At(x, y) == background ? '.' : '#';
      s += '\n';
    }
    return s;
  }
  // Bounding box of pixels that differ from `background`; empty when there are none.
  RECT Ink(COLORREF background = RGB(255, 255, 255)) const {
    RECT r{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (At(x, y) != background) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    if (r.right <= r.left) r = RECT{0, 0, 0, 0};
    return r;
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  DWORD* bits_ = nullptr;
};

// A BITMAPINFO with room for three masks or 256 table entries (colours or palette indices)
// after the header.
struct DibInfo {
  BITMAPINFOHEADER header{};
  std::uint8_t tail[256 * sizeof(RGBQUAD)]{};

  DibInfo(int width, int height, int bits, DWORD compression = BI_RGB) {
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biCompression = compression;
  }
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
  void Masks(DWORD r, DWORD g, DWORD b) {
    const DWORD m[3] = {r, g, b};
    std::memcpy(tail, m, sizeof m);
  }
  void Entry(int i, COLORREF c) {
    const RGBQUAD q{GetBValue(c), GetGValue(c), GetRValue(c), 0};
    std::memcpy(tail + i * sizeof q, &q, sizeof q);
  }
  void Index(int i, WORD index) { std::memcpy(tail + i * sizeof(WORD), &index, sizeof index); }
};

}  // namespace pgr::gdi::test
