#include "lib/kx/kx_system_internal.h"

#include <algorithm>
#include <string_view>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace kx_detail {

std::u16string Str(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out += static_cast<WCHAR>(static_cast<unsigned char>(*text));
  return out;
}

bool Utf8Of(const std::u16string& text, std::string* out) {
  return pgr::sys::Utf16ToUtf8String(text, out);
}

std::u16string Utf16Of(const char* text, std::size_t length) {
  return pgr::sys::Utf8ToUtf16String(std::string_view(text, length));
}
std::u16string Utf16Of(const std::string& text) { return Utf16Of(text.data(), text.size()); }

bool CopyOut(const std::u16string& text, WCHAR* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  std::size_t n = std::min(text.size(), size - 1);
  // Never half a surrogate pair.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return !text.empty();
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  return pgr::sys::WinCompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool NarrowPath(const WCHAR* path, std::string* out) {
  if (!path || !*path) {
    SetLastError(path ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Utf8Of(path, out)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return true;
}

}  // namespace kx_detail
