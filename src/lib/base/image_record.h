#pragma once
// The image record: a pixel-format descriptor owned together with, optionally, the pixels.
// The skin drawing builds records over bitmaps whose memory it owns itself; the record then
// only borrows the pixels.

#include <memory>

#include "lib/base/image_format.h"
#include "platform/sys/types.h"

namespace kx::imagelib {

class KXImage {
 public:
  // Describes the caller's pixels with rows padded to a multiple of 4 bytes, as bitmaps
  // of the system are laid out. Throws KXImageFormatError as CreateImageFormat does (also
  // when the padded row does not fit 31 bits). When the descriptor cannot be allocated the
  // record holds no format, and no scaler may be given it.
  KXImage(LONG width, LONG height, LONG bitsPerPixel, DWORD channelCode, BYTE* pixels);
  // A record that owns zero-filled pixels of its own, or null when memory runs out. Throws
  // as the constructor does.
  static std::unique_ptr<KXImage> Allocate(LONG width, LONG height, LONG bitsPerPixel,
                                           DWORD channelCode);

  KXImage(const KXImage&) = delete;
  KXImage& operator=(const KXImage&) = delete;
  ~KXImage() = default;

  KXImageFormat* Format() const { return format_.get(); }

  // ((width x bits + 31) / 32) x 4, or -1 when it does not fit 31 bits.
  static LONG PaddedStride(LONG width, LONG bitsPerPixel);

 private:
  KXImage() = default;

  // Declared first so that it goes last: the descriptor is released before the pixels it
  // points at.
  std::unique_ptr<BYTE[]> ownedPixels_;
  std::unique_ptr<KXImageFormat> format_;
};

}  // namespace kx::imagelib
