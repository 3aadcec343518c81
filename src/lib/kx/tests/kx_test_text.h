#pragma once
// Text conversions the kx tests use to build arguments and to show values in messages.

#include <string>

#include "lib/kx/kx_string.h"

namespace kx_test {

// Text for a failure message: ASCII as it is, anything else as '?'.
inline std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

inline std::u16string Wide(const KxString& s) { return s.GetWide(); }

// A KxString from UTF-8.
inline KxString K(const std::string& text) { return KxString(text.c_str(), true); }

inline std::string Utf8(const KxString* text) { return text ? text->GetUtf8() : "<null>"; }

}  // namespace kx_test
