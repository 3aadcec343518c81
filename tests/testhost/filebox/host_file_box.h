#pragma once
// The Host's file-box action (remote-control command 97), as the test Host sends it: the
// code, a 32-bit length that counts itself and what follows, six 32-bit values (the action
// first: 1 a file put into the Host's box, 2 a file withdrawn, 3 a file asked for; then the
// mask, whose bit 0 marks a folder; two words nobody reads; the file's size low and high),
// the file's name in 256 UTF-16 units, zero-filled, and for action 3 a second name.
// Its reader is its own, for the round trip.

#include <array>
#include <cstdint>
#include <string>

#include "host_records.h"

namespace pgr_testhost::filebox {

inline constexpr std::uint8_t kHostFileBoxAction = 97;
inline constexpr std::size_t kNameUnits = 256;

struct FileBoxAction {
  std::array<std::uint32_t, 6> values{};
  std::u16string name;
  std::u16string secondName;  // action 3 only
  bool operator==(const FileBoxAction&) const = default;
};

// Names longer than 255 units are cut, so that they always end in a zero.
Bytes WriteFileBoxAction(const FileBoxAction& action);
bool ReadFileBoxAction(const Bytes& bytes, FileBoxAction* action, std::string* why);

// A script's name as UTF-16: UTF-8, '_' standing for a blank.
std::u16string ScriptName(const std::string& text);

}  // namespace pgr_testhost::filebox
