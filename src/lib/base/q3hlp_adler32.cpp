/*
 * Computes Adler-32 over a buffer in runs, reducing both sums after each run.
 */
#include "lib/base/q3hlp_adler32.h"

#include <algorithm>
#include <cstddef>

std::uint32_t Q3HlpAdler32(std::uint32_t running, const void* data, std::uint16_t length) {
  constexpr std::uint32_t kModulus = 65521;
  // The largest run whose sums cannot overflow 32 bits before they are reduced.
  constexpr std::size_t kRun = 5552;
  if (!data) return 1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t a = running & 0xFFFF;
  std::uint32_t b = running >> 16;
  std::size_t left = length;
  while (left > 0) {
    std::size_t run = std::min(left, kRun);
    left -= run;
    // Whole groups of 16 go first; the loop below takes the remaining 0 to 15 bytes.
    for (; run >= 16; run -= 16) {
      for (int i = 0; i < 16; ++i) {
        a += *bytes++;
        b += a;
      }
    }
    while (run--) {
      a += *bytes++;
      b += a;
    }
    a %= kModulus;
    b %= kModulus;
  }
  // Starting from 1, the single byte 0x61 makes both sums 98, giving 0x00620062.
  return (b << 16) | a;
}
