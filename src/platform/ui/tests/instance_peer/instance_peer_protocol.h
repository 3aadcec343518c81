#pragma once
// What the instance peer and the tests that start it agree on.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pgr_instance_peer {

// The shared window's answer to WM_COPYDATA: a 31-bit FNV-1a hash of the bytes, so a
// sender can check that every byte arrived.
inline std::int32_t CopyHash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return static_cast<std::int32_t>(h & 0x7FFFFFFFu);
}

// A block of `size` bytes that differ from their neighbours; the hand-over block of a
// second instance (a 32-bit zero, the argument count, ten slots of 255 UTF-16 units) is
// what the tests send, this fills it.
inline std::vector<std::uint8_t> PatternBlock(std::size_t size) {
  std::vector<std::uint8_t> block(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return block;
}

}  // namespace pgr_instance_peer
