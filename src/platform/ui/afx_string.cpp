/*
 * Builds, searches, edits, compares and formats wide text held in one std::u16string, whose size,
 * not its first zero, is the string's length. Indices and counts come in as int and are checked or
 * clamped before they are cast to size_t, because a negative one would turn into a huge position.
 * The printf family meets in FormatInto, which parses the wide format itself and hands single
 * number conversions to the C library. Format and FormatV swap in a finished result, while
 * AppendFormat writes straight onto the end of the string. Resource strings come through
 * LoadString, which Format with an id calls first.
 */
#include "platform/ui/afx_string.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "platform/sys/codepage.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/resource.h"

namespace {

// Counts up to the first zero, null counting as 0. ReleaseBuffer and the text Replace rely on
// this.
size_t Length(const WCHAR* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The system's Windows case table (one-to-one mappings of UTF-16 units).
WCHAR ToLower(WCHAR c) {
  CharLowerBuffW(&c, 1);
  return c;
}

// The class of characters removed by the Trim calls without an argument. Zero is not in it, so
// such a trim stops at an embedded zero.
bool IsSpace(WCHAR c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 ||
         c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029;
}

// The set ends at its own zero, so a zero character is never found in it. A null set holds
// nothing: SpanIncluding then gives an empty string, SpanExcluding the whole one, and trimming by
// it changes nothing.
bool InSet(WCHAR c, const WCHAR* set) {
  if (!set) return false;
  for (; *set; ++set) {
    if (*set == c) return true;
  }
  return false;
}

void AppendAscii(std::u16string& out, const char* text) {
  // Without the cast to unsigned char, a char above 0x7F could be sign-extended, 0xE9 becoming
  // 0xFFE9.
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
}

// One printf conversion with its flags, width and precision, formatted by the C library
// on narrow text (numbers only: their text is ASCII).
void AppendNumber(std::u16string& out, const char* conversion, ...) {
  va_list args;
  va_start(args, conversion);
  char buffer[512];
  // vsnprintf returns the full length even when the buffer is too small, so n only tells success
  // here. The text appended is what fits: at most 511 characters, however large the width.
  const int n = std::vsnprintf(buffer, sizeof(buffer), conversion, args);
  va_end(args);
  if (n > 0) AppendAscii(out, buffer);
}

// Pads with spaces to `width` UTF-16 units and never cuts. A width of -1 (none given) pads
// nothing; "ab" with width 5 becomes three spaces and "ab", or "ab" and three spaces when
// left-aligned.
void AppendPadded(std::u16string& out, std::u16string_view text, bool leftAlign, int width) {
  const int pad = width > static_cast<int>(text.size()) ? width - static_cast<int>(text.size()) : 0;
  if (!leftAlign) out.append(static_cast<size_t>(pad), u' ');
  out.append(text);
  if (leftAlign) out.append(static_cast<size_t>(pad), u' ');
}

// Appends to `out` without clearing it. Arguments are taken from `args` strictly in format order,
// so one whose type does not fit its conversion also upsets those after it. The caller does the
// va_end and must not read further from its list afterwards.
void FormatInto(std::u16string& out, const WCHAR* format, va_list args) {
  if (!format) return;
  for (const WCHAR* p = format; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
      flags.push_back(static_cast<char>(*p++));
    // -1 stands for "not given", for the precision below too, since 0 is a valid value for both.
    int width = -1;
    if (*p == '*') {
      width = va_arg(args, int);
      // As in C, a negative `*` width means left-aligned: "%*d" with -6 and 42 acts as "%-6d" and
      // gives "42" and four spaces.
      if (width < 0) {
        flags.push_back('-');
        width = -width;
      }
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        // A negative `*` precision stays negative and so counts as not given: "%.*s" with -1
        // prints the whole string.
        precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    // Length: Windows widths. 'l' stays 32-bit; 'll', 'I64' 64-bit; 'I', 'z' pointer-sized.
    enum { k32, k64, kPtr, kShort, kNarrow, kWide } size = k32;
    // Longer prefixes must be tested before shorter ones: were a bare 'I' matched first, "%I64d"
    // would take '6' for its conversion. I32 leaves `size` at k32.
    if (p[0] == 'l' && p[1] == 'l') {
      size = k64;
      p += 2;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      size = k64;
      p += 3;
    } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
      p += 3;
    } else if (*p == 'I' || *p == 'z') {
      size = kPtr;
      ++p;
    } else if (*p == 'l' || *p == 'w') {
      size = kWide;  // for %s/%c; numbers stay 32-bit
      ++p;
    } else if (*p == 'h') {
      size = kNarrow;  // for %s/%c; numbers: short
      ++p;
    }
    const WCHAR conv = *p;
    // The format ended inside a conversion. This leaves the loop, so "Count %5" yields "Count "
    // and nothing for the unfinished part.
    if (!conv) break;
    ++p;
    // The conversion is rebuilt in narrow form with the `*` values written in, so the C library
    // gets just one argument: "%*.*f" with 8 and 2 becomes "%8.2f".
    std::string conversion = "%" + flags;
    if (width >= 0) conversion += std::to_string(width);
    if (precision >= 0) conversion += "." + std::to_string(precision);
    const bool leftAlign = flags.find('-') != std::string::npos;
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const char c = static_cast<char>(conv);
        const bool isSigned = conv == 'd' || conv == 'i';
        if (size == k64 || size == kPtr) {
          // Pointer-sized numbers are read as 64-bit ones: the same type on this platform.
          static_assert(std::is_same_v<std::intptr_t, std::int64_t> &&
                        std::is_same_v<std::uintptr_t, std::uint64_t>);
          // The Windows prefix is replaced by the standard "ll", as in "%08I64X" becoming
          // "%08llX"; 'i' turns into 'd'.
          conversion += isSigned ? "lld" : std::string("ll") + c;
          if (isSigned)
            AppendNumber(out, conversion.c_str(), static_cast<long long>(va_arg(args, std::int64_t)));
          else
            AppendNumber(out, conversion.c_str(),
                         static_cast<unsigned long long>(va_arg(args, std::uint64_t)));
        } else {
          conversion += isSigned ? 'd' : c;
          // Both signs are read as one 32-bit value and reinterpreted below. With 'h' only the low
          // 16 bits count: 65535 prints as -1 with %hd, 65537 as 1 with %hu.
          const unsigned raw = va_arg(args, unsigned);
          if (isSigned) {
            int v = static_cast<int>(raw);
            if (size == kNarrow) v = static_cast<short>(v);
            AppendNumber(out, conversion.c_str(), v);
          } else {
            unsigned v = raw;
            if (size == kNarrow) v = static_cast<unsigned short>(v);
            AppendNumber(out, conversion.c_str(), v);
          }
        }
        break;
      }
      case 'c':
      case 'C': {
        // A 16-bit character passed through "..." is promoted to int, so it must be read as int.
        // The view of length 1 lets a zero character through as well.
        const WCHAR ch = static_cast<WCHAR>(va_arg(args, int));
        const WCHAR one[1] = {ch};
        AppendPadded(out, std::u16string_view(one, 1), leftAlign, width);
        break;
      }
      case 's':
      case 'S': {
        // %s is wide (the strings are wide), %S and %hs narrow UTF-8.
        const bool narrow = size == kNarrow || (conv == 'S' && size != kWide);
        std::u16string text;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          text = s ? pgr::sys::Utf8ToUtf16String(s) : u"(null)";
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          text = s ? std::u16string(s) : u"(null)";
        }
        if (precision >= 0 && static_cast<size_t>(precision) < text.size())
          text.resize(static_cast<size_t>(precision));
        AppendPadded(out, text, leftAlign, width);
        break;
      }
      case 'p':
        // Flags, width and precision from the format are not used: a pointer is printed as at
        // least 16 upper-case hex digits, zero-filled.
        AppendNumber(out, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        conversion += static_cast<char>(conv);
        AppendNumber(out, conversion.c_str(), va_arg(args, double));
        break;
      default:
        // Unknown conversion: shown as written, consuming nothing.
        out.push_back(u'%');
        out.push_back(conv);
        break;
    }
  }
}

}  // namespace

CString::CString(const WCHAR* text) : s_(text ? text : u"") {}
// Takes exactly `length` units, embedded zeros included, and looks for no terminator, so the
// source must hold that many.
CString::CString(const WCHAR* text, int length)
    : s_(text && length > 0 ? std::u16string(text, static_cast<size_t>(length))
                            : std::u16string()) {}
CString::CString(const char* utf8)
    : s_(utf8 ? pgr::sys::Utf8ToUtf16String(utf8) : std::u16string()) {}
CString::CString(WCHAR ch, int repeat) : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}

WCHAR CString::GetAt(int index) const {
  return index >= 0 && index < GetLength() ? s_[static_cast<size_t>(index)] : 0;
}
void CString::SetAt(int index, WCHAR ch) {
  // The index equal to the length is refused too, so the terminator can't be overwritten.
  if (index >= 0 && index < GetLength()) s_[static_cast<size_t>(index)] = ch;
}

std::string CString::ToUtf8() const {
  std::string out;
  pgr::sys::Utf16ToUtf8String(s_, &out);
  return out;
}

CString CString::Left(int count) const {
  if (count <= 0) return CString();
  return CString(s_.substr(0, static_cast<size_t>(std::min(count, GetLength()))));
}
CString CString::Right(int count) const {
  if (count <= 0) return CString();
  if (count >= GetLength()) return *this;
  return CString(s_.substr(s_.size() - static_cast<size_t>(count)));
}
// The whole length is more than is left after `first`; the two-argument form cuts it down.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int count) const {
  // A negative start moves to 0 without shortening the count: "hello".Mid(-2, 3) is "hel".
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= GetLength()) return CString();
  // Comparing with what remains, rather than adding first and count, can't overflow for a huge
  // count.
  count = std::min(count, GetLength() - first);
  return CString(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}
CString CString::SpanIncluding(const WCHAR* set) const {
  size_t n = 0;
  while (n < s_.size() && InSet(s_[n], set)) ++n;
  return CString(s_.substr(0, n));
}
CString CString::SpanExcluding(const WCHAR* set) const {
  size_t n = 0;
  while (n < s_.size() && !InSet(s_[n], set)) ++n;
  return CString(s_.substr(0, n));
}

int CString::Find(WCHAR ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  const size_t at = s_.find(ch, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::Find(const WCHAR* sub, int start) const {
  // Unlike the character search, a start equal to the length is allowed: an empty `sub` is found
  // there, at the end.
  if (!sub || start < 0 || start > GetLength()) return -1;
  const size_t at = s_.find(sub, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::ReverseFind(WCHAR ch) const {
  const size_t at = s_.rfind(ch);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}
int CString::FindOneOf(const WCHAR* set) const {
  for (size_t i = 0; i < s_.size(); ++i) {
    if (InSet(s_[i], set)) return static_cast<int>(i);
  }
  return -1;
}

CString& CString::MakeLower() {
  if (!s_.empty()) CharLowerBuffW(s_.data(), static_cast<DWORD>(s_.size()));
  return *this;
}
CString& CString::MakeUpper() {
  if (!s_.empty()) CharUpperBuffW(s_.data(), static_cast<DWORD>(s_.size()));
  return *this;
}
CString& CString::MakeReverse() {
  std::reverse(s_.begin(), s_.end());
  return *this;
}
// The right end goes first, so that erasing at the left has fewer units to move.
CString& CString::Trim() { return TrimRight().TrimLeft(); }
CString& CString::Trim(WCHAR ch) { return TrimRight(ch).TrimLeft(ch); }
CString& CString::Trim(const WCHAR* set) { return TrimRight(set).TrimLeft(set); }
CString& CString::TrimLeft() {
  // Counts first and erases once, instead of shifting the rest of the text for each character.
  size_t n = 0;
  while (n < s_.size() && IsSpace(s_[n])) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimLeft(WCHAR ch) {
  size_t n = 0;
  while (n < s_.size() && s_[n] == ch) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimLeft(const WCHAR* set) {
  size_t n = 0;
  while (n < s_.size() && InSet(s_[n], set)) ++n;
  s_.erase(0, n);
  return *this;
}
CString& CString::TrimRight() {
  while (!s_.empty() && IsSpace(s_.back())) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(WCHAR ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}
CString& CString::TrimRight(const WCHAR* set) {
  while (!s_.empty() && InSet(s_.back(), set)) s_.pop_back();
  return *this;
}

int CString::Replace(WCHAR from, WCHAR to) {
  int count = 0;
  for (auto& c : s_) {
    if (c == from) {
      c = to;
      ++count;
    }
  }
  return count;
}
int CString::Replace(const WCHAR* from, const WCHAR* to) {
  const size_t fromLength = Length(from);
  // An empty `from` would match at the same position for ever, as the loop advances by its length.
  if (fromLength == 0) return 0;
  const std::u16string replacement(to ? to : u"");
  int count = 0;
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    const size_t at = s_.find(from, pos, fromLength);
    if (at == std::u16string::npos) break;
    out.append(s_, pos, at - pos);
    out += replacement;
    // The search goes on behind the match in the old text, so inserted text is never searched: "a"
    // to "aa" in "aaa" gives six letters and a count of 3. Matches do not overlap: "aa" to "b" in
    // "aaa" gives "ba".
    pos = at + fromLength;
    ++count;
  }
  if (count) {
    out.append(s_, pos, std::u16string::npos);
    s_ = std::move(out);
  }
  return count;
}
int CString::Remove(WCHAR ch) {
  const size_t before = s_.size();
  // std::remove only moves the kept characters forward; the erase cuts off the leftover tail.
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(before - s_.size());
}
int CString::Insert(int index, WCHAR ch) {
  // A position before the start inserts at the front, one past the end appends.
  index = std::clamp(index, 0, GetLength());
  s_.insert(s_.begin() + index, ch);
  return GetLength();
}
int CString::Insert(int index, const WCHAR* text) {
  index = std::clamp(index, 0, GetLength());
  if (text) s_.insert(static_cast<size_t>(index), text);
  return GetLength();
}
int CString::Delete(int index, int count) {
  // As in Mid, the count is not reduced for a negative index: Delete(-1, 2) on "abcdef" leaves
  // "cdef" and returns 4.
  if (index < 0) index = 0;
  if (count > 0 && index < GetLength()) {
    s_.erase(static_cast<size_t>(index), static_cast<size_t>(std::min(count, GetLength() - index)));
  }
  return GetLength();
}
void CString::Truncate(int length) {
  // Only shortens; a negative or larger length changes nothing.
  if (length >= 0 && length < GetLength()) s_.resize(static_cast<size_t>(length));
}
void CString::Append(const WCHAR* text, int length) {
  if (text && length > 0) s_.append(text, static_cast<size_t>(length));
}

void CString::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}
void CString::FormatV(const WCHAR* format, va_list args) {
  // The result grows in a separate string, so the format and the arguments may point into this
  // string's own text. A null format leaves the string empty.
  std::u16string out;
  FormatInto(out, format, args);
  s_ = std::move(out);
}
void CString::AppendFormat(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatInto(s_, format, args);
  va_end(args);
}
bool CString::Format(UINT formatId, ...) {
  CString format;
  // Returns before any argument is read, with this string untouched, since the resource goes into
  // a local one.
  if (!format.LoadString(formatId)) return false;
  va_list args;
  va_start(args, formatId);
  FormatV(format.GetString(), args);
  va_end(args);
  return true;
}
void CString::FormatMessage(const WCHAR* format, ...) {
  const WCHAR* inserts[9] = {};
  int highest = 0;
  for (const WCHAR* p = format; p && *p; ++p) {
    // Variable arguments can only be read in order, so this pass finds how many to fetch before
    // any is inserted. A format with only %3 still needs three pointers passed. With "%2 of %1"
    // and the arguments A, B the second pass writes "B of A".
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') highest = std::max(highest, p[1] - '0');
  }
  va_list args;
  va_start(args, format);
  for (int i = 0; i < highest; ++i) inserts[i] = va_arg(args, const WCHAR*);
  va_end(args);
  std::u16string out;
  for (const WCHAR* p = format; p && *p; ++p) {
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      const WCHAR* insert = inserts[p[1] - '1'];
      // A null insert adds nothing, unlike the "(null)" of Format.
      if (insert) out += insert;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out.push_back(u'%');
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  s_ = std::move(out);
}

int CString::Compare(const WCHAR* other) const {
  // Null compares as an empty string. `other` ends at its first zero while this string counts in
  // full, so text with an embedded zero is greater than the same text cut there.
  const int c = s_.compare(other ? other : u"");
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
int CString::CompareNoCase(const WCHAR* other) const {
  const WCHAR* b = other ? other : u"";
  size_t i = 0;
  for (;; ++i) {
    const WCHAR ca = i < s_.size() ? ToLower(s_[i]) : 0;
    const WCHAR cb = ToLower(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are zero here, so `other` has ended. If this string still has units left,
    // its zero is an embedded one and the string is the longer, hence greater.
    if (!cb) return i < s_.size() ? 1 : 0;
    if (i >= s_.size()) return 0;
  }
}

BOOL CString::LoadString(UINT id) { return LoadString(AfxGetResourceHandle(), id); }
BOOL CString::LoadString(HINSTANCE instance, UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself in `text`
  // instead of copying. That text need not be zero-terminated, so the returned length has to be
  // used. An empty resource string counts as missing.
  const int length = LoadStringW(instance, id, reinterpret_cast<WCHAR*>(&text), 0);
  if (length <= 0 || !text) {
    s_.clear();
    return FALSE;
  }
  s_.assign(text, static_cast<size_t>(length));
  return TRUE;
}

WCHAR* CString::GetBuffer(int minLength) {
  // After growing, GetLength reports minLength, filler zeros included, until ReleaseBuffer sets
  // the real length: "abc" with GetBuffer(10) has length 10, and ReleaseBuffer() brings it back to
  // 3 if nothing was written.
  if (minLength > GetLength()) {
    const size_t keep = s_.size();
    s_.resize(static_cast<size_t>(minLength));
    std::fill(s_.begin() + static_cast<std::ptrdiff_t>(keep), s_.end(), u'\0');
  }
  return s_.data();
}
WCHAR* CString::GetBufferSetLength(int length) {
  // Cuts longer text, fills shorter text up with zeros, and takes a negative length as 0.
  s_.resize(static_cast<size_t>(std::max(length, 0)));
  return s_.data();
}
void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    // The terminator after the last unit stops the count even when the caller filled the whole
    // buffer.
    s_.resize(Length(s_.c_str()));
  } else if (newLength <= GetLength()) {
    s_.resize(static_cast<size_t>(newLength));
  }
}

CString& CString::operator=(const WCHAR* text) {
  s_ = text ? text : u"";
  return *this;
}
CString& CString::operator=(const char* utf8) {
  s_ = utf8 ? pgr::sys::Utf8ToUtf16String(utf8) : std::u16string();
  return *this;
}
CString& CString::operator=(WCHAR ch) {
  // The result has length 1 even for a zero character.
  s_.assign(1, ch);
  return *this;
}
CString& CString::operator+=(const WCHAR* text) {
  if (text) s_ += text;
  return *this;
}

void PrintTo(const CString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }
