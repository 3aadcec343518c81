#pragma once
// Text and path helpers that several of the Guest system services share (version texts,
// files, file names, date and time, language names, ...). Internal to src/lib/kx: no
// header outside this folder includes it.

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/sys/types.h"

namespace kx_detail {

// The text, or empty for null.
std::u16string Str(const WCHAR* text);
// Each byte as the character of its value (for ASCII texts).
std::u16string Ascii(const char* text);
// UTF-16 to UTF-8 for the file system; false for text that is not valid UTF-16.
bool Utf8Of(const std::u16string& text, std::string* out);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string Utf16Of(const char* text, std::size_t length);
std::u16string Utf16Of(const std::string& text);
// Writes as much of the text as fits with its terminator; true when a text was made.
bool CopyOut(const std::u16string& text, WCHAR* buffer, std::size_t size);
// A short ASCII text from a printf format (cut to 127 characters).
template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return Ascii(buffer);
}
// Equal under the Windows case table.
bool EqualsNoCase(const std::u16string& a, const std::u16string& b);

// Local paths are POSIX paths in UTF-16: '/' separates folders.
inline bool IsSeparator(WCHAR c) { return c == u'/'; }
// The path in UTF-8 without trailing slashes (the root keeps its own). False with the
// last error set: 87 for null, 3 for an empty path, 123 for text that is not UTF-16.
bool NarrowPath(const WCHAR* path, std::string* out);

}  // namespace kx_detail
