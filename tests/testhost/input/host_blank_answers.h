#pragma once
// The Host's answers in the blank-screen exchange: the monitor-driver check (83), the
// driver installation (84) and the blank command (85), each the command byte and a 32-bit
// little-endian value (for 83: 1 when the driver is needed; for 84 and 85: 0 for success,
// 50 for "the monitor driver is needed", other values for errors).

#include <cstdint>

#include "host_records.h"

namespace pgr_testhost::rc {

inline constexpr std::uint8_t kHostBlankCheckAnswer = 83;
inline constexpr std::uint8_t kHostInstallAnswer = 84;
inline constexpr std::uint8_t kHostBlankAnswer = 85;

inline Bytes WriteBlankAnswer(std::uint8_t command, std::uint32_t value) {
  return Bytes{command, static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace pgr_testhost::rc
