#pragma once
// The tests' texts between the engine's UTF-16 and plain strings: their secrets and names
// are ASCII.

#include <string>

namespace pgr::e2e {

inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Non-ASCII characters become '?'.
inline std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace pgr::e2e
