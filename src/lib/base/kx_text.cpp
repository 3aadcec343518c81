/*
 * Copies, measures and searches bounded text in three unit sizes, and chooses between UTF-16 and
 * code-page text at run time. The typed public functions are thin fronts for shared templates:
 * copies end in CopyCounted, which works with a unit count, and a source end is first turned into
 * such a count by SourceCount. The TStr functions ask WideMode on each call, cast their untyped
 * positions to the matching unit and pass them to a typed function here or to a converter from
 * kx_textconv.h. The state they share is OsSysInfo, which WideMode has filled when its version is
 * still 0.
 */
#include "lib/base/kx_text.h"

#include <cstdint>

#include "lib/base/kx_textconv.h"
#include "lib/base/os_sysinfo.h"

namespace {

// Stops at the first of three limits: a zero in the source, count units copied, or a single cell
// left for the terminator. `complete` tells whether the source was used up: with four destination
// cells, abcd gives abc and false, while abc gives true.
template <typename T>
T* CopyCounted(T* begin, T* end, const T* source, std::size_t count,
               bool* complete = nullptr) {
  if (!begin || end <= begin) {
    // Nothing can be written here, so the answer is true just for a source that has no text.
    if (complete) *complete = !source || count == 0 || *source == 0;
    return begin;
  }
  T* out = begin;
  if (source) {
    T* last = end - 1;
    // The count is tested before the source is read, so a counted source needs no terminator of
    // its own.
    while (count > 0 && out < last && *source != 0) {
      *out++ = *source++;
      --count;
    }
  }
  *out = 0;
  if (complete) *complete = !source || count == 0 || *source == 0;
  return out;
}

template <typename T>
std::size_t SourceCount(const T* source, const T* sourceEnd) {
  // An end at or before the start gives 0 rather than a wrapped count. The text abc with its
  // terminator spans four units and gives 3.
  if (!source || sourceEnd <= source) return 0;
  return static_cast<std::size_t>(sourceEnd - source) - 1;
}

template <typename T>
std::size_t LengthBounded(const T* text, std::size_t maximum) {
  if (!text) return 0;
  std::size_t n = 0;
  while (n < maximum && text[n] != 0) ++n;
  return n;
}

template <typename T>
T* FindEnd(T* begin, T* end) {
  // A range of one unit or none has no cell in front of the last one, so begin is the answer.
  if (!begin || !end || end - 1 <= begin) return begin;
  T* last = end - 1;
  for (T* p = begin; p < last; ++p) {
    if (*p == 0) return p;
  }
  // The last cell is returned unread: it is where the terminator has to go if the text fills the
  // range.
  return last;
}

// The system record tells whether native text is UTF-16; read it on first use so that a
// dispatcher called before the version detection still picks the right form.
bool WideMode() {
  if (OsSysInfo.version == 0) OsVersionInit();
  return OsSysInfo.wideMode != 0;
}

}  // namespace

char* StrCopyBounded(char* begin, char* end, const char* source) {
  // SIZE_MAX as the count leaves the source's terminator and the destination's room as the limits.
  return CopyCounted(begin, end, source, SIZE_MAX);
}
WCHAR* WStrCopyBounded(WCHAR* begin, WCHAR* end, const WCHAR* source) {
  return CopyCounted(begin, end, source, SIZE_MAX);
}
char32_t* Ucs4CopyBounded(char32_t* begin, char32_t* end, const char32_t* source) {
  return CopyCounted(begin, end, source, SIZE_MAX);
}

char* StrCopyN(char* begin, char* end, const char* source, const char* sourceEnd) {
  return CopyCounted(begin, end, source, SourceCount(source, sourceEnd));
}
WCHAR* WStrCopyN(WCHAR* begin, WCHAR* end, const WCHAR* source, const WCHAR* sourceEnd) {
  return CopyCounted(begin, end, source, SourceCount(source, sourceEnd));
}

namespace kx_counted {
char* StrCopy(char* begin, char* end, const char* source, std::size_t count,
              bool* complete) {
  return CopyCounted(begin, end, source, count, complete);
}
WCHAR* WStrCopy(WCHAR* begin, WCHAR* end, const WCHAR* source, std::size_t count,
                bool* complete) {
  return CopyCounted(begin, end, source, count, complete);
}
}  // namespace kx_counted

std::size_t StrLenBounded(const char* text, std::size_t maximum) {
  if (!text) return 0;
  // A maximum that would run past the top of the address space is cut there.
  const std::uintptr_t room = UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(text);
  if (maximum > room) maximum = static_cast<std::size_t>(room);
  return LengthBounded(text, maximum);
}
std::size_t WStrLenBounded(const WCHAR* text, std::size_t maximum) {
  return LengthBounded(text, maximum);
}
std::size_t Ucs4LenBounded(const char32_t* text, std::size_t maximum) {
  return LengthBounded(text, maximum);
}

char* StrFindEnd(char* begin, char* end) { return FindEnd(begin, end); }
const char* StrFindEnd(const char* begin, const char* end) { return FindEnd(begin, end); }
WCHAR* WStrFindEnd(WCHAR* begin, WCHAR* end) { return FindEnd(begin, end); }
const WCHAR* WStrFindEnd(const WCHAR* begin, const WCHAR* end) { return FindEnd(begin, end); }
char32_t* Ucs4FindEnd(char32_t* begin, char32_t* end) { return FindEnd(begin, end); }
const char32_t* Ucs4FindEnd(const char32_t* begin, const char32_t* end) {
  return FindEnd(begin, end);
}

const char* StrFindChar(const char* begin, const char* end, char c) {
  // A search for zero is refused because the loop below stops in front of the terminator and could
  // not find it.
  if (c == 0 || !begin || !end || end <= begin) return nullptr;
  for (const char* p = begin; p < end && *p != 0; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}
char* StrFindChar(char* begin, char* end, char c) {
  // The cast to const selects the other overload; without it this function would call itself.
  return const_cast<char*>(StrFindChar(static_cast<const char*>(begin), end, c));
}

std::size_t TStrLenBounded(const void* text, std::size_t maximum) {
  return WideMode() ? WStrLenBounded(static_cast<const WCHAR*>(text), maximum)
                    : StrLenBounded(static_cast<const char*>(text), maximum);
}

char* TStrToCp(char* begin, char* end, const void* source, const void* sourceEnd) {
  if (WideMode()) {
    return Utf16ToAnsi(begin, end, static_cast<const WCHAR*>(source),
                       static_cast<const WCHAR*>(sourceEnd));
  }
  // Native narrow text is already in the code page, so a bounded copy is enough.
  return StrCopyN(begin, end, static_cast<const char*>(source),
                  static_cast<const char*>(sourceEnd));
}

WCHAR* TStrToUtf16(WCHAR* begin, WCHAR* end, const void* source, const void* sourceEnd) {
  if (WideMode()) {
    return WStrCopyN(begin, end, static_cast<const WCHAR*>(source),
                     static_cast<const WCHAR*>(sourceEnd));
  }
  return AnsiToUtf16(begin, end, static_cast<const char*>(source),
                     static_cast<const char*>(sourceEnd));
}

// The returned position is in the unit of the current mode, so a caller has to cast it the same
// way as begin and end.
void* Utf16ToTStr(void* begin, void* end, const WCHAR* source, const WCHAR* sourceEnd) {
  if (WideMode()) {
    return WStrCopyN(static_cast<WCHAR*>(begin), static_cast<WCHAR*>(end), source, sourceEnd);
  }
  return Utf16ToAnsi(static_cast<char*>(begin), static_cast<char*>(end), source, sourceEnd);
}

void* CpToTStr(void* begin, void* end, const char* source, const char* sourceEnd) {
  if (WideMode()) {
    return AnsiToUtf16(static_cast<WCHAR*>(begin), static_cast<WCHAR*>(end), source,
                       sourceEnd);
  }
  return StrCopyN(static_cast<char*>(begin), static_cast<char*>(end), source, sourceEnd);
}

void* TStrCopyN(void* begin, void* end, const void* source, const void* sourceEnd) {
  if (WideMode()) {
    return WStrCopyN(static_cast<WCHAR*>(begin), static_cast<WCHAR*>(end),
                     static_cast<const WCHAR*>(source), static_cast<const WCHAR*>(sourceEnd));
  }
  return StrCopyN(static_cast<char*>(begin), static_cast<char*>(end),
                  static_cast<const char*>(source), static_cast<const char*>(sourceEnd));
}

void* AsciiToTStr(void* begin, void* end, const char* source, const char* sourceEnd) {
  if (WideMode()) {
    return AsciiToUtf16(static_cast<WCHAR*>(begin), static_cast<WCHAR*>(end), source,
                        sourceEnd);
  }
  // AsciiToStr is used rather than StrCopyN so that bytes from 0x80 up are replaced in narrow mode
  // just as they are in wide mode.
  return AsciiToStr(static_cast<char*>(begin), static_cast<char*>(end), source, sourceEnd);
}
