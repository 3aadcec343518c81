#pragma once
// Pixel-format descriptors of the image library: one descriptor describes one bitmap in
// memory (depth, channel layout, size, row stride, pixel memory and, for indexed bitmaps,
// the palette). The descriptor never owns the pixels.
//
// Channel code: five 4-bit fields giving each channel's position in the pixel, counted
// from 1, 0 for absent: red bits 16-19, green 12-15, blue 8-11, alpha 4-7, gray 0-3. Code 0
// is an indexed bitmap. In byte formats a position is a byte from the lowest address; the
// 16-bit formats are one little-endian word with bit fields from the top (x555 has its
// unused bit first). The code alone does not fix the layout, the depth and code pair does:
// 0x12300 is 565 at 16 bits but bytes red, green, blue at 24 and 32.

#include <array>
#include <cstdint>
#include <memory>

#include "lib/base/image_error.h"
#include "platform/sys/types.h"

namespace kx::imagelib {

inline constexpr DWORD kImageCodeIndexed = 0;
inline constexpr DWORD kImageCodeGray = 0x00001;
inline constexpr DWORD kImageCodeGrayAlpha = 0x00021;
inline constexpr DWORD kImageCodeRgb = 0x12300;   // 565 at 16 bits
inline constexpr DWORD kImageCodeRgba = 0x12340;
inline constexpr DWORD kImageCodeXrgb = 0x23400;  // x555 at 16 bits
inline constexpr DWORD kImageCodeArgb = 0x23410;
inline constexpr DWORD kImageCodeBgr = 0x32100;
inline constexpr DWORD kImageCodeBgra = 0x32140;

// Any of red, green or blue present.
constexpr bool ImageCodeHasColour(DWORD code) { return (code & 0xFFF00) != 0; }
constexpr bool ImageCodeHasAlpha(DWORD code) { return (code & 0xF0) != 0; }

// Bytes that `width` pixels of `bitsPerPixel` occupy, the last byte counted when partly
// used; negative for a negative width.
constexpr std::int64_t ImageRowBytes(std::int64_t width, std::int64_t bitsPerPixel) {
  return (width * bitsPerPixel + 7) / 8;
}

class KXImageFormat {
 public:
  KXImageFormat(const KXImageFormat&) = delete;
  KXImageFormat& operator=(const KXImageFormat&) = delete;
  virtual ~KXImageFormat() = default;

  virtual LONG BitsPerPixel() const = 0;
  virtual DWORD ChannelCode() const = 0;
  LONG Width() const { return width_; }
  LONG Height() const { return height_; }
  // Bytes from one row to the next; negative for a bitmap walked upwards in memory.
  LONG Stride() const { return stride_; }
  // The first byte of row 0.
  BYTE* Bits() const { return bits_; }

 protected:
  KXImageFormat(LONG width, LONG height, BYTE* bits, LONG stride)
      : width_(width), height_(height), bits_(bits), stride_(stride) {}

 private:
  LONG width_;
  LONG height_;
  BYTE* bits_;
  LONG stride_;
};

// The palette of an indexed bitmap. An entry is an opaque 32-bit value to the library:
// nothing here reads it, and scaling moves indexes without looking at the palette.
class KXImageFormatIndexed : public KXImageFormat {
 public:
  DWORD ChannelCode() const final { return kImageCodeIndexed; }
  // False, storing nothing, for an index outside the palette.
  bool SetPaletteEntry(LONG index, DWORD colour);
  // Null for an index outside the palette.
  DWORD* PaletteEntry(LONG index);
  const DWORD* PaletteEntry(LONG index) const;
  // 2, 4, 16 or 256 for depths 1, 2, 4 and 8.
  LONG PaletteSize() const { return LONG{1} << BitsPerPixel(); }

 protected:
  KXImageFormatIndexed(LONG width, LONG height, BYTE* bits, LONG stride, DWORD* palette)
      : KXImageFormat(width, height, bits, stride), palette_(palette) {}

 private:
  DWORD* palette_;
};

// Indexed bitmaps: pixels below 8 bits are packed with the first pixel in the most
// significant bits of a byte.
template <LONG Depth>
class KXImageFormatIndexedN final : public KXImageFormatIndexed {
 public:
  KXImageFormatIndexedN(LONG width, LONG height, BYTE* bits, LONG stride)
      : KXImageFormatIndexed(width, height, bits, stride, entries_.data()) {}
  LONG BitsPerPixel() const override { return Depth; }

 private:
  std::array<DWORD, std::size_t{1} << Depth> entries_{};
};

template <LONG Depth, DWORD Code>
class KXImageFormatDirect final : public KXImageFormat {
 public:
  KXImageFormatDirect(LONG width, LONG height, BYTE* bits, LONG stride)
      : KXImageFormat(width, height, bits, stride) {}
  LONG BitsPerPixel() const override { return Depth; }
  DWORD ChannelCode() const override { return Code; }
};

using KXImageFormatIndexed1 = KXImageFormatIndexedN<1>;
using KXImageFormatIndexed2 = KXImageFormatIndexedN<2>;
using KXImageFormatIndexed4 = KXImageFormatIndexedN<4>;
using KXImageFormatIndexed8 = KXImageFormatIndexedN<8>;
using KXImageFormatGray8 = KXImageFormatDirect<8, kImageCodeGray>;
using KXImageFormatGrayAlpha16 = KXImageFormatDirect<16, kImageCodeGrayAlpha>;
using KXImageFormatRgb565 = KXImageFormatDirect<16, kImageCodeRgb>;     // r 11-15 g 5-10 b 0-4
using KXImageFormatXrgb555 = KXImageFormatDirect<16, kImageCodeXrgb>;   // r 10-14 g 5-9 b 0-4
using KXImageFormatRgb24 = KXImageFormatDirect<24, kImageCodeRgb>;
using KXImageFormatBgr24 = KXImageFormatDirect<24, kImageCodeBgr>;
using KXImageFormatRgbx32 = KXImageFormatDirect<32, kImageCodeRgb>;
using KXImageFormatRgba32 = KXImageFormatDirect<32, kImageCodeRgba>;
using KXImageFormatXrgb32 = KXImageFormatDirect<32, kImageCodeXrgb>;
using KXImageFormatArgb32 = KXImageFormatDirect<32, kImageCodeArgb>;
using KXImageFormatBgrx32 = KXImageFormatDirect<32, kImageCodeBgr>;
using KXImageFormatBgra32 = KXImageFormatDirect<32, kImageCodeBgra>;

// Whether the depth and code pair is one of the sixteen known formats.
bool IsKnownImageFormat(LONG bitsPerPixel, DWORD channelCode);

// A new descriptor of the class the depth and code pair names. Throws KXImageFormatError
// for a pair outside the known formats, a negative width or height, null pixels for a
// bitmap that has any, a row whose bytes do not fit 31 bits, or (with more than one row) a
// stride whose magnitude is below the bytes of one row, which would make rows overlap.
// Returns null when the descriptor cannot be allocated.
std::unique_ptr<KXImageFormat> CreateImageFormat(LONG width, LONG height, LONG bitsPerPixel,
                                                 DWORD channelCode, BYTE* pixels, LONG stride);

}  // namespace kx::imagelib
