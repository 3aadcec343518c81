#pragma once
// Small makers and checks the session tests share.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace pgr::session_test {

// The parts' bytes one after the other.
inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ASCII text as UTF-16, a code unit a character.
inline std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// ASCII letters upper-cased; every other byte stays.
inline std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Whether `code` is among the event codes.
inline bool Contains(const std::vector<std::uint32_t>& events, std::uint32_t code) {
  return std::find(events.begin(), events.end(), code) != events.end();
}

}  // namespace pgr::session_test
