#pragma once
// What the peer program qtl_peer answers, for the tests that drive it.

#include <cstdint>
#include <string>

namespace pgr_test_line {

// The answer to "swait" once the peer's read stream has taken `bytes` bytes, none of them
// out of the agreed sequence, and its last read returned `end`.
inline std::string StreamReadAnswer(std::uint64_t bytes, unsigned end) {
  return "sread " + std::to_string(bytes) + " faults 0 end " + std::to_string(end);
}

}  // namespace pgr_test_line
