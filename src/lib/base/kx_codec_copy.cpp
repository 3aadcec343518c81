#include "lib/base/kx_codec_copy.h"

#include <cstring>

void KxCodecCopy(void* output, std::uint16_t* outputLength, std::uint16_t capacity,
                 const void* input, std::uint16_t inputLength, std::uint8_t* overflow) {
  if (inputLength > capacity) {
    *overflow = 1;
    return;
  }
  // memmove: a caller may hand the same or an overlapping buffer for both sides.
  if (inputLength != 0) std::memmove(output, input, inputLength);
  if (outputLength) *outputLength = inputLength;
}
