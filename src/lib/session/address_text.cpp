#include "lib/session/address_text.h"

#include <cstdint>
#include <cstring>
#include <string>

bool KxAddressText::SetText(const char* text) {
  text_[0] = 0;
  if (text == nullptr) return false;
  const std::size_t length = strnlen(text, kMaxLength + 1);
  if (length > kMaxLength) return false;
  std::memcpy(text_, text, length);
  text_[length] = 0;
  return true;
}

bool KxAddressText::SetWideText(const WCHAR* text) {
  text_[0] = 0;
  if (text == nullptr) return false;
  std::size_t length = 0;
  while (text[length] != 0 && length <= kMaxLength) ++length;
  if (length > kMaxLength) return false;
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // Converted text that no longer fits is refused as a whole, never cut.
  if (out.size() >= kSize) return false;
  std::memcpy(text_, out.c_str(), out.size() + 1);
  return true;
}

KxAddressText KxAddressTextList::GetCopy(std::size_t index) const {
  return index < items_.size() ? items_[index] : default_;
}
