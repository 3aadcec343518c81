/*
 * Writes each byte as two hex digits, high half first: 0x3F becomes "3F".
 */
#include "lib/base/q3hlp_hex.h"

#include <cstdint>

void Q3HlpBinToHex(char* output, const void* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (!output) return;
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  // Null input skips the loop and leaves an empty text.
  for (std::size_t i = 0; in && i < count; ++i) {
    *output++ = kDigits[in[i] >> 4];
    *output++ = kDigits[in[i] & 0x0F];
  }
  *output = 0;
}
