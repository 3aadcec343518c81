/*
 * Fills the fixed buffer of one address element and reads list elements by index. Both setters
 * empty the buffer first and write it again only when the whole text is known to fit.
 */
#include "lib/session/address_text.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/sys/codepage.h"

bool KxAddressText::SetText(const char* text) {
  text_[0] = 0;
  if (text == nullptr) return false;
  // Looking at 257 characters is enough to tell a text of 256, which still fits, from a longer
  // one.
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
  if (!pgr::sys::Utf16ToUtf8String(std::u16string_view(text, length), &out)) return false;
  // Converted text that no longer fits is refused as a whole, never cut.
  if (out.size() >= kSize) return false;
  std::memcpy(text_, out.c_str(), out.size() + 1);
  return true;
}

KxAddressText KxAddressTextList::GetCopy(std::size_t index) const {
  return index < items_.size() ? items_[index] : default_;
}
