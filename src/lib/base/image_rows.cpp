/*
 * Converts runs of pixels to lines of doubles and back. Both directions start in Check, which has
 * Describe translate the depth and channel code into a Layout and throws before any pixel is
 * touched if the mode does not fit. The layout's kind then selects either a short gray loop or a
 * colour loop compiled for that kind, so the pixel format is not tested again for each pixel.
 * Nothing is kept between calls.
 */
#include "lib/base/image_rows.h"

#include "lib/base/image_format.h"
#include "lib/base/kx_wire_le.h"

namespace kx::imagelib {

namespace {

enum class PixelKind { Gray8, GrayAlpha16, Rgb565, Xrgb555, Bytes };

struct Layout {
  PixelKind kind;
  int bytes;       // per pixel
  int r, g, b, a;  // byte offsets in Bytes pixels; a is -1 without alpha
};

// Turns a position counted from 1 into an offset from 0. Code 0x32140 gives red 3 - 1 = 2, green
// 1, blue 0 and alpha 3; an absent channel gives -1.
int BytePosition(DWORD code, int shift) { return static_cast<int>((code >> shift) & 15) - 1; }

// Fills the layout and tells whether the mode suits the format; the layout may be filled even when
// the answer is false. Intensity fits every direct format, the 16-bit colour words add only red,
// green, blue, and the alpha modes need a format that stores alpha. The loops rely on this and
// index with the alpha offset unchecked.
bool Describe(LONG bitsPerPixel, DWORD code, int mode, Layout* layout) {
  if (code == kImageCodeIndexed || !IsKnownImageFormat(bitsPerPixel, code)) return false;
  if (mode < kChannelModeIntensity || mode > kChannelModeRgba) return false;
  const bool alpha = ImageCodeHasAlpha(code);
  if (bitsPerPixel == 8) {
    *layout = {PixelKind::Gray8, 1, 0, 0, 0, -1};
    return mode == kChannelModeIntensity;
  }
  if (bitsPerPixel == 16 && code == kImageCodeGrayAlpha) {
    *layout = {PixelKind::GrayAlpha16, 2, 0, 0, 0, 1};
    return mode == kChannelModeIntensity || mode == kChannelModeIntensityAlpha;
  }
  if (bitsPerPixel == 16) {
    *layout = {code == kImageCodeRgb ? PixelKind::Rgb565 : PixelKind::Xrgb555, 2, 0, 0, 0, -1};
    return mode == kChannelModeIntensity || mode == kChannelModeRgb;
  }
  *layout = {PixelKind::Bytes, bitsPerPixel / 8, BytePosition(code, 16), BytePosition(code, 12),
             BytePosition(code, 8), alpha ? BytePosition(code, 4) : -1};
  return mode == kChannelModeIntensity || mode == kChannelModeRgb || alpha;
}

void Check(const void* pixels, LONG count, LONG bitsPerPixel, DWORD code, const void* lines,
           int mode, Layout* layout) {
  if (!Describe(bitsPerPixel, code, mode, layout)) throw KXImageError();
  // An empty run may come with null pointers, though its format and mode must still be valid. Only
  // the outer array is tested: each line the mode uses must itself have room for count elements.
  if (count < 0 || (count > 0 && (!pixels || !lines))) throw KXImageError();
}

// The weights sum to 16384, so white stays 255 and the result never exceeds a byte.
inline double Intensity(unsigned r, unsigned g, unsigned b) {
  // Adding 8192, half of 16384, rounds to nearest. Pure red gives (4915 x 255 + 8192) >> 14 = 76,
  // and equal channels give back their own value, so gray pixels stay exact.
  return static_cast<double>((4915u * r + 9667u * g + 1802u * b + 8192u) >> 14);
}

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 = 255
// and 16 becomes 132. The original bits stay on top, so the truncation in PutRgb recovers the same
// field.
inline unsigned Widen5(unsigned c) { return (c << 3) | (c >> 2); }
inline unsigned Widen6(unsigned c) { return (c << 2) | (c >> 4); }

// Truncation toward zero, then clamping; NaN writes 0. Clamping first keeps the
// conversion to an integer defined for any value.
inline unsigned ToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<unsigned>(v);
}

// Widened red, green and blue of one pixel of a colour kind.
template <PixelKind Kind>
inline void Rgb(const BYTE* p, const Layout& l, unsigned* r, unsigned* g, unsigned* b) {
  if constexpr (Kind == PixelKind::Rgb565) {
    const unsigned w = KxLoadLe16(p);
    *r = Widen5((w >> 11) & 31);
    *g = Widen6((w >> 5) & 63);
    *b = Widen5(w & 31);
  } else if constexpr (Kind == PixelKind::Xrgb555) {
    const unsigned w = KxLoadLe16(p);
    *r = Widen5((w >> 10) & 31);
    *g = Widen5((w >> 5) & 31);
    *b = Widen5(w & 31);
  } else {
    *r = p[l.r];
    *g = p[l.g];
    *b = p[l.b];
  }
}

// The mode is chosen once, outside the loops. The default case is red, green, blue, alpha, since
// Check has already refused other modes. The offset l.a is read only in the two alpha modes, where
// it cannot be -1.
template <PixelKind Kind>
void ReadColour(const BYTE* pixels, LONG count, const Layout& l, double* const* lines, int mode) {
  unsigned r, g, b;
  const int step = l.bytes;
  switch (mode) {
    case kChannelModeIntensity:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        Rgb<Kind>(pixels, l, &r, &g, &b);
        lines[0][i] = Intensity(r, g, b);
      }
      break;
    case kChannelModeIntensityAlpha:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        Rgb<Kind>(pixels, l, &r, &g, &b);
        lines[0][i] = Intensity(r, g, b);
        lines[1][i] = pixels[l.a];
      }
      break;
    case kChannelModeRgb:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        Rgb<Kind>(pixels, l, &r, &g, &b);
        lines[0][i] = r;
        lines[1][i] = g;
        lines[2][i] = b;
      }
      break;
    default:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        Rgb<Kind>(pixels, l, &r, &g, &b);
        lines[0][i] = r;
        lines[1][i] = g;
        lines[2][i] = b;
        lines[3][i] = pixels[l.a];
      }
      break;
  }
}

template <PixelKind Kind>
inline void PutRgb(BYTE* p, const Layout& l, unsigned r, unsigned g, unsigned b) {
  if constexpr (Kind == PixelKind::Rgb565) {
    // Drops the low bits of each channel and joins the rest: 200, 100, 50 become 0xC800 | 0x0320 |
    // 0x0006 = 0xCB26.
    KxStoreLe16(p, ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
  } else if constexpr (Kind == PixelKind::Xrgb555) {
    // Red ends at bit 14, so the unused top bit is written as 0.
    KxStoreLe16(p, ((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3));
  } else {
    p[l.r] = static_cast<BYTE>(r);
    p[l.g] = static_cast<BYTE>(g);
    p[l.b] = static_cast<BYTE>(b);
  }
}

template <PixelKind Kind>
void WriteColour(const double* const* lines, int mode, BYTE* pixels, LONG count, const Layout& l) {
  const int step = l.bytes;
  // True when the pixel has an alpha byte. The modes without an alpha line use it to decide
  // whether to write 255 there; otherwise l.a is -1 and must not be used as an index.
  const bool opaque = l.a >= 0;
  switch (mode) {
    case kChannelModeIntensity:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        const unsigned v = ToByte(lines[0][i]);
        PutRgb<Kind>(pixels, l, v, v, v);
        if (opaque) pixels[l.a] = 255;
      }
      break;
    case kChannelModeIntensityAlpha:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        const unsigned v = ToByte(lines[0][i]);
        PutRgb<Kind>(pixels, l, v, v, v);
        pixels[l.a] = static_cast<BYTE>(ToByte(lines[1][i]));
      }
      break;
    case kChannelModeRgb:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        PutRgb<Kind>(pixels, l, ToByte(lines[0][i]), ToByte(lines[1][i]), ToByte(lines[2][i]));
        if (opaque) pixels[l.a] = 255;
      }
      break;
    default:
      for (LONG i = 0; i < count; ++i, pixels += step) {
        PutRgb<Kind>(pixels, l, ToByte(lines[0][i]), ToByte(lines[1][i]), ToByte(lines[2][i]));
        pixels[l.a] = static_cast<BYTE>(ToByte(lines[3][i]));
      }
      break;
  }
}

}  // namespace

bool HasRowConversion(LONG bitsPerPixel, DWORD channelCode, int mode) {
  Layout layout;
  return Describe(bitsPerPixel, channelCode, mode, &layout);
}

void ReadRowChannels(const BYTE* pixels, LONG count, LONG bitsPerPixel, DWORD channelCode,
                     double* const* lines, int mode) {
  Layout l;
  Check(pixels, count, bitsPerPixel, channelCode, lines, mode, &l);
  switch (l.kind) {
    case PixelKind::Gray8:
      for (LONG i = 0; i < count; ++i) lines[0][i] = pixels[i];
      break;
    case PixelKind::GrayAlpha16:
      for (LONG i = 0; i < count; ++i) {
        lines[0][i] = pixels[2 * i];
        // In plain intensity mode the caller supplies a single line, so lines[1] must not be
        // touched.
        if (mode == kChannelModeIntensityAlpha) lines[1][i] = pixels[2 * i + 1];
      }
      break;
    case PixelKind::Rgb565: ReadColour<PixelKind::Rgb565>(pixels, count, l, lines, mode); break;
    case PixelKind::Xrgb555: ReadColour<PixelKind::Xrgb555>(pixels, count, l, lines, mode); break;
    case PixelKind::Bytes: ReadColour<PixelKind::Bytes>(pixels, count, l, lines, mode); break;
  }
}

void WriteRowChannels(const double* const* lines, int mode, BYTE* pixels, LONG count,
                      LONG bitsPerPixel, DWORD channelCode) {
  Layout l;
  Check(pixels, count, bitsPerPixel, channelCode, lines, mode, &l);
  switch (l.kind) {
    case PixelKind::Gray8:
      for (LONG i = 0; i < count; ++i) pixels[i] = static_cast<BYTE>(ToByte(lines[0][i]));
      break;
    case PixelKind::GrayAlpha16:
      for (LONG i = 0; i < count; ++i) {
        pixels[2 * i] = static_cast<BYTE>(ToByte(lines[0][i]));
        pixels[2 * i + 1] = mode == kChannelModeIntensityAlpha
                                ? static_cast<BYTE>(ToByte(lines[1][i]))
                                : BYTE{255};
      }
      break;
    case PixelKind::Rgb565: WriteColour<PixelKind::Rgb565>(lines, mode, pixels, count, l); break;
    case PixelKind::Xrgb555: WriteColour<PixelKind::Xrgb555>(lines, mode, pixels, count, l); break;
    case PixelKind::Bytes: WriteColour<PixelKind::Bytes>(lines, mode, pixels, count, l); break;
  }
}

}  // namespace kx::imagelib
