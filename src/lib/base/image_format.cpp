/*
 * Decides which depth and channel code pairs exist, builds the descriptor for a pair and guards
 * access to the palette. CreateImageFormat first rejects unknown pairs and impossible geometry by
 * throwing, and only then picks the concrete class, so a descriptor it returns has passed all the
 * checks. The palette methods share one bounds test, which the setter reaches through the pointer
 * lookup.
 */
#include "lib/base/image_format.h"

#include <cstdlib>
#include <new>

namespace kx::imagelib {

bool KXImageFormatIndexed::SetPaletteEntry(LONG index, DWORD colour) {
  DWORD* entry = PaletteEntry(index);
  if (!entry) return false;
  *entry = colour;
  return true;
}

DWORD* KXImageFormatIndexed::PaletteEntry(LONG index) {
  // The bound follows the depth: at 4 bits index 15 is the last entry and 16 gives null.
  return index >= 0 && index < PaletteSize() ? palette_ + index : nullptr;
}

const DWORD* KXImageFormatIndexed::PaletteEntry(LONG index) const {
  return const_cast<KXImageFormatIndexed*>(this)->PaletteEntry(index);
}

// These pairs and the cases in CreateImageFormat must change together: a pair added only here ends
// in the default throw there, and one added only there is refused before its case is reached.
bool IsKnownImageFormat(LONG bitsPerPixel, DWORD channelCode) {
  switch (channelCode) {
    case kImageCodeIndexed:
      return bitsPerPixel == 1 || bitsPerPixel == 2 || bitsPerPixel == 4 || bitsPerPixel == 8;
    case kImageCodeGray:
      return bitsPerPixel == 8;
    case kImageCodeGrayAlpha:
      return bitsPerPixel == 16;
    case kImageCodeRgb:
    case kImageCodeXrgb:
      return bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    case kImageCodeBgr:
      return bitsPerPixel == 24 || bitsPerPixel == 32;
    case kImageCodeRgba:
    case kImageCodeArgb:
    case kImageCodeBgra:
      return bitsPerPixel == 32;
    default:
      return false;
  }
}

namespace {

// The non-throwing new turns a failed allocation into a null pointer, which keeps it apart from
// the exceptions for bad arguments.
template <typename Format>
std::unique_ptr<KXImageFormat> Make(LONG width, LONG height, BYTE* pixels, LONG stride) {
  return std::unique_ptr<KXImageFormat>(new (std::nothrow) Format(width, height, pixels, stride));
}

}  // namespace

std::unique_ptr<KXImageFormat> CreateImageFormat(LONG width, LONG height, LONG bitsPerPixel,
                                                 DWORD channelCode, BYTE* pixels, LONG stride) {
  if (!IsKnownImageFormat(bitsPerPixel, channelCode)) throw KXImageFormatError();
  if (width < 0 || height < 0) throw KXImageFormatError();
  const std::int64_t rowBytes = ImageRowBytes(width, bitsPerPixel);
  if (rowBytes > 0x7FFFFFFF) throw KXImageFormatError();
  if (width > 0 && height > 0 && !pixels) throw KXImageFormatError();
  // With at most one row the stride is never used to reach another, so any value passes. Ten 1-bit
  // pixels take 2 bytes, so for more rows 2 and -2 are accepted and 1 is not.
  if (height > 1 && std::llabs(std::int64_t{stride}) < rowBytes) throw KXImageFormatError();

  const LONG w = width, h = height, s = stride;
  BYTE* p = pixels;
  // Channel codes use bits 0 to 19, so the depth placed from bit 20 up cannot collide with them:
  // 565 becomes 0x1012300.
  switch ((static_cast<DWORD>(bitsPerPixel) << 20) | channelCode) {
    case (1u << 20) | kImageCodeIndexed: return Make<KXImageFormatIndexed1>(w, h, p, s);
    case (2u << 20) | kImageCodeIndexed: return Make<KXImageFormatIndexed2>(w, h, p, s);
    case (4u << 20) | kImageCodeIndexed: return Make<KXImageFormatIndexed4>(w, h, p, s);
    case (8u << 20) | kImageCodeIndexed: return Make<KXImageFormatIndexed8>(w, h, p, s);
    case (8u << 20) | kImageCodeGray: return Make<KXImageFormatGray8>(w, h, p, s);
    case (16u << 20) | kImageCodeGrayAlpha: return Make<KXImageFormatGrayAlpha16>(w, h, p, s);
    case (16u << 20) | kImageCodeRgb: return Make<KXImageFormatRgb565>(w, h, p, s);
    case (16u << 20) | kImageCodeXrgb: return Make<KXImageFormatXrgb555>(w, h, p, s);
    case (24u << 20) | kImageCodeRgb: return Make<KXImageFormatRgb24>(w, h, p, s);
    case (24u << 20) | kImageCodeBgr: return Make<KXImageFormatBgr24>(w, h, p, s);
    case (32u << 20) | kImageCodeRgb: return Make<KXImageFormatRgbx32>(w, h, p, s);
    case (32u << 20) | kImageCodeRgba: return Make<KXImageFormatRgba32>(w, h, p, s);
    case (32u << 20) | kImageCodeXrgb: return Make<KXImageFormatXrgb32>(w, h, p, s);
    case (32u << 20) | kImageCodeArgb: return Make<KXImageFormatArgb32>(w, h, p, s);
    case (32u << 20) | kImageCodeBgr: return Make<KXImageFormatBgrx32>(w, h, p, s);
    case (32u << 20) | kImageCodeBgra: return Make<KXImageFormatBgra32>(w, h, p, s);
    default: throw KXImageFormatError();
  }
}

}  // namespace kx::imagelib
