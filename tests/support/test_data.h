#pragma once
// Test data shared by the codec, packer and fuzz tests.

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace pgr::test
