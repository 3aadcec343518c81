#pragma once
// Test data shared by the codec, packer, clipboard and fuzz tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/wire_le.h"

namespace pgr::test {

using Bytes = std::vector<std::uint8_t>;

// Bytes that no codec can compress, the same for the same seed on every run.
inline Bytes RandomBytes(std::size_t length, std::uint32_t seed = 1) {
  Bytes data(length);
  std::uint32_t x = seed;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return data;
}

// Text as Windows keeps it in a clipboard or a record: UTF-16 little-endian with its
// terminating zero.
inline Bytes Utf16LeZ(const std::u16string& text) {
  Bytes out;
  for (const char16_t c : text) KxAppendLe16(out, c);
  KxAppendLe16(out, 0);
  return out;
}

}  // namespace pgr::test
