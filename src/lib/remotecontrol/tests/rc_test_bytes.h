#pragma once
// Byte makers the remote-control tests share.

#include <cstdint>
#include <vector>

namespace pgr::rc_test {

inline void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

}  // namespace pgr::rc_test
