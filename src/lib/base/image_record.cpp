/*
 * Builds image records by working out a padded stride and passing it to CreateImageFormat, over
 * pixels that are either borrowed from the caller or allocated and zeroed here.
 */
#include "lib/base/image_record.h"

#include <cstdint>
#include <new>

namespace kx::imagelib {

LONG KXImage::PaddedStride(LONG width, LONG bitsPerPixel) {
  const std::int64_t stride = (std::int64_t{width} * bitsPerPixel + 31) / 32 * 4;
  return stride >= 0 && stride <= 0x7FFFFFFF ? static_cast<LONG>(stride) : -1;
}

KXImage::KXImage(LONG width, LONG height, LONG bitsPerPixel, DWORD channelCode, BYTE* pixels) {
  if (!IsKnownImageFormat(bitsPerPixel, channelCode) || width < 0) throw KXImageFormatError();
  const LONG stride = PaddedStride(width, bitsPerPixel);
  if (stride < 0) throw KXImageFormatError();
  format_ = CreateImageFormat(width, height, bitsPerPixel, channelCode, pixels, stride);
}

std::unique_ptr<KXImage> KXImage::Allocate(LONG width, LONG height, LONG bitsPerPixel,
                                           DWORD channelCode) {
  // The sign tests come before the stride and size arithmetic: a width of -1 at 1 bit would give a
  // stride of 0, not -1, and a negative height would become a huge size_t.
  if (!IsKnownImageFormat(bitsPerPixel, channelCode) || width < 0 || height < 0) {
    throw KXImageFormatError();
  }
  const LONG stride = PaddedStride(width, bitsPerPixel);
  if (stride < 0) throw KXImageFormatError();
  std::unique_ptr<KXImage> image(new (std::nothrow) KXImage());
  if (!image) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  // The trailing parentheses zero the array; an empty image still gets one byte.
  image->ownedPixels_.reset(new (std::nothrow) BYTE[bytes ? bytes : 1]());
  if (!image->ownedPixels_) return nullptr;
  image->format_ = CreateImageFormat(width, height, bitsPerPixel, channelCode,
                                     image->ownedPixels_.get(), stride);
  if (!image->format_) return nullptr;
  return image;
}

}  // namespace kx::imagelib
