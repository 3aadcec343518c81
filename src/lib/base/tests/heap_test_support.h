#pragma once
// Views of heap blocks for the tests that look at their headers.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace heap_test {

inline std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline std::uint8_t* BytesAt(void* p) { return static_cast<std::uint8_t*>(p); }
// The block kind, kept four bytes before the user's data.
inline std::uint8_t KindByte(void* user) { return BytesAt(user)[-4]; }
inline bool AllBytes(const void* p, std::size_t n, std::uint8_t value) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::all_of(b, b + n, [value](std::uint8_t x) { return x == value; });
}

}  // namespace heap_test
