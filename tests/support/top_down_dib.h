#pragma once
// 32-bit top-down device-independent bitmaps, as the screen and drawing tests make and read
// them: rows top first, four bytes a pixel in blue, green, red, unused order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace pgr::test {

inline BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A section whose pixels the caller reaches through `bits`.
inline HBITMAP TopDownSection(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info = TopDownInfo(width, height);
  return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

// Copies all `height` rows of `bitmap` into `pixels` (width * height * 4 bytes); false when
// any row could not be read.
inline bool ReadTopDown(HBITMAP bitmap, int width, int height, void* pixels) {
  BITMAPINFO info = TopDownInfo(width, height);
  HDC dc = CreateCompatibleDC(nullptr);
  const bool ok =
      dc != nullptr && GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS) == height;
  if (dc != nullptr) DeleteDC(dc);
  return ok;
}

// The same pixels as three bytes each in red, green, blue order.
inline std::vector<std::uint8_t> RgbFromBgrx(const std::uint8_t* bgrx, std::size_t pixels) {
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0, j = 0; j < rgb.size(); i += 4, j += 3) {
    rgb[j] = bgrx[i + 2];
    rgb[j + 1] = bgrx[i + 1];
    rgb[j + 2] = bgrx[i];
  }
  return rgb;
}

// A bitmap's pixels as red, green, blue bytes; false when they could not all be read.
inline bool ReadTopDownRgb(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>* rgb) {
  if (bitmap == nullptr || width <= 0 || height <= 0) return false;
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
  if (!ReadTopDown(bitmap, width, height, bgrx.data())) return false;
  *rgb = RgbFromBgrx(bgrx.data(), static_cast<std::size_t>(width) * height);
  return true;
}

}  // namespace pgr::test
