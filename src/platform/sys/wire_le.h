#pragma once
// Little-endian 16-, 32- and 64-bit fields in byte buffers. The engine's packets, records,
// files and codec streams keep their numbers lowest byte first, whatever the host's order
// (the few fields that travel high byte first say so where they are written).
//
// `p` may have any alignment. In constant evaluation the bytes are put together one by one;
// at run time a little-endian host reads and writes the field with one copy, which the
// compiler turns into a single unaligned load or store.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kx_wire_detail {

template <typename T>
constexpr T LoadLe(const std::uint8_t* p) {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>(value | static_cast<T>(p[i]) << (8 * i));
  }
  return value;
}

template <typename T>
constexpr void StoreLe(std::uint8_t* p, T value) {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    std::memcpy(p, &value, sizeof value);
    return;
  }
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace kx_wire_detail

inline constexpr std::uint16_t KxLoadLe16(const std::uint8_t* p) {
  return kx_wire_detail::LoadLe<std::uint16_t>(p);
}
inline constexpr std::uint32_t KxLoadLe32(const std::uint8_t* p) {
  return kx_wire_detail::LoadLe<std::uint32_t>(p);
}
inline constexpr std::uint64_t KxLoadLe64(const std::uint8_t* p) {
  return kx_wire_detail::LoadLe<std::uint64_t>(p);
}

// The value is cut to the field's width: a 32-bit value stored in 16 bits keeps its low half.
inline constexpr void KxStoreLe16(std::uint8_t* p, std::uint16_t value) {
  kx_wire_detail::StoreLe<std::uint16_t>(p, value);
}
inline constexpr void KxStoreLe32(std::uint8_t* p, std::uint32_t value) {
  kx_wire_detail::StoreLe<std::uint32_t>(p, value);
}
inline constexpr void KxStoreLe64(std::uint8_t* p, std::uint64_t value) {
  kx_wire_detail::StoreLe<std::uint64_t>(p, value);
}

// Appends a field to a growing byte buffer, lowest byte first; the value is cut to the
// field's width, as by the stores above.
inline void KxAppendLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void KxAppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
