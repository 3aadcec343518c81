#pragma once
// Block cache sizes are bytes, most of them whole mebibytes.

#include <cstdint>

namespace screen_test {

inline constexpr std::uint32_t kMiB = 1024 * 1024;

}  // namespace screen_test
