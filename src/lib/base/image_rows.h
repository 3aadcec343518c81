#pragma once
// Conversion between a run of pixels and channel lines, the form the filtered scaler
// computes in: one array of doubles per channel, one element per pixel. The channel mode
// says which lines are carried:
//
//   1 intensity; 2 intensity, alpha; 3 red, green, blue; 4 red, green, blue, alpha.
//
// Values read are 0..255. Values written may be out of range or fractional after
// filtering; each is truncated toward zero and clamped to 0..255 (not rounded, so that a
// filtered copy of an image gives back the image). Alpha is an independent channel: colour
// is never multiplied or divided by it. Indexed formats have no conversion.

#include "lib/base/image_error.h"
#include "platform/sys/types.h"

namespace kx::imagelib {

inline constexpr int kChannelModeIntensity = 1;
inline constexpr int kChannelModeIntensityAlpha = 2;
inline constexpr int kChannelModeRgb = 3;
inline constexpr int kChannelModeRgba = 4;

// Whether a conversion exists for the format and mode (reading and writing know the same
// pairs).
bool HasRowConversion(LONG bitsPerPixel, DWORD channelCode, int mode);

// Reads `count` pixels from `pixels` into elements 0..count-1 of each of the `mode` lines.
// Throws KXImageError, before reading anything, for a format and mode without conversion,
// a negative count, or null pixels or lines with a positive count.
void ReadRowChannels(const BYTE* pixels, LONG count, LONG bitsPerPixel, DWORD channelCode,
                     double* const* lines, int mode);

// Writes `count` pixels at `pixels` from elements 0..count-1 of each line. A 32-bit format
// without alpha keeps what its unused byte held; a format with alpha written from lines
// without alpha gets an opaque 255. Throws as the reader does, before writing anything.
void WriteRowChannels(const double* const* lines, int mode, BYTE* pixels, LONG count,
                      LONG bitsPerPixel, DWORD channelCode);

}  // namespace kx::imagelib
