#pragma once
// Text conversions between UTF-8 (the engine's master form), UTF-16, UCS-4 and the
// system's code pages, and case mapping with the engine's own Unicode 11.0 tables.
//
// Every conversion takes (destination begin, destination end, source, source end), writes
// a terminated text into [begin, end) and returns the position of its terminator (begin,
// untouched, for a null or empty destination). The source range counts its terminator
// cell: at most (source end - source - 1) units are read, and a zero ends the text
// earlier. Nothing fails loudly: what a target cannot represent becomes 'X', a conversion
// the system cannot do falls back to ASCII, and a text that does not fit is cut before the
// first character that does not fit whole.
//
// UTF-8 here is that of RFC 2279 (sequences of up to six bytes, values up to 0x7FFFFFFF),
// and a surrogate pair written as two three-byte sequences, as UTF-16-based writers
// produce it, is read as the one code point it stands for.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Own codecs.
char32_t* Utf8ToUcs4(char32_t* begin, char32_t* end, const char* source, const char* sourceEnd);
WCHAR* Utf8ToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd);
char* Utf16ToUtf8(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd);
char* Ucs4ToUtf8(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd);
char32_t* Utf16ToUcs4(char32_t* begin, char32_t* end, const WCHAR* source,
                      const WCHAR* sourceEnd);
WCHAR* Ucs4ToUtf16(WCHAR* begin, WCHAR* end, const char32_t* source,
                   const char32_t* sourceEnd);
// To bytes below 0x80; every other character becomes one 'X', byte-order marks vanish.
char* Utf8ToAscii(char* begin, char* end, const char* source, const char* sourceEnd);
char* Utf16ToAscii(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd);
char* Ucs4ToAscii(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd);
// Bytes below 0x80 kept, every other byte 'X'.
char* AsciiToStr(char* begin, char* end, const char* source, const char* sourceEnd);
WCHAR* AsciiToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd);
char32_t* AsciiToUcs4(char32_t* begin, char32_t* end, const char* source,
                      const char* sourceEnd);
// Well-formed sequences copied; the lead byte of every broken, overlong or unpaired
// surrogate sequence becomes 'X'; a six-byte surrogate pair becomes the four-byte form.
char* Utf8Sanitize(char* begin, char* end, const char* source, const char* sourceEnd);
// Upper case with full mappings (the sharp s becomes SS); malformed bytes are copied.
char* Utf8ToUpper(char* begin, char* end, const char* source, const char* sourceEnd);

// Code pages ("ANSI" and "OEM" as the system sets them up; see CodePageSetup).
char* Utf16ToAnsi(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd);
char* Utf16ToOem(char* begin, char* end, const WCHAR* source, const WCHAR* sourceEnd);
WCHAR* AnsiToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd);
WCHAR* OemToUtf16(WCHAR* begin, WCHAR* end, const char* source, const char* sourceEnd);
char* Utf8ToAnsi(char* begin, char* end, const char* source, const char* sourceEnd);
char* AnsiToUtf8(char* begin, char* end, const char* source, const char* sourceEnd);
char* Ucs4ToAnsi(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd);
char* Ucs4ToOem(char* begin, char* end, const char32_t* source, const char32_t* sourceEnd);
char32_t* OemToUcs4(char32_t* begin, char32_t* end, const char* source, const char* sourceEnd);

// Case mapping in place; each stops at the terminator or one unit before end and returns
// that position. Code points from U+1E944 never change.
char32_t* Ucs4MapCase(char32_t* text, char32_t* end);   // upper case, simple mappings
char32_t* Ucs4FoldCase(char32_t* text, char32_t* end);  // simple case folding
WCHAR* WStrToUpper(WCHAR* text, WCHAR* end);             // upper case, simple mappings
// Code-page text through the system's case mapping. All three map to upper case: callers
// compare and normalise names with them, which only needs both sides mapped alike, and
// one direction everywhere keeps texts mapped by different ones comparable.
char* StrOsCaseMap1(char* text, char* end);
char* StrOsCaseMap2(char* text, char* end);
char CharOsCaseMap(char c);

// Process-wide code-page state, set up once (every code-page conversion does it first).
struct KxCodePageState {
  std::uint16_t ansiCodePage = 0;
  std::uint16_t oemCodePage = 0;
  std::uint8_t ansiMode = 0;  // 1: through the system; 0: UTF-8 with the own codec
  std::uint8_t oemMode = 0;
  std::uint8_t setUp = 0;
};
extern KxCodePageState KxCodePages;

// Reads the system's code pages: the UTF-16/UTF-32 pages, 0 and 65000 count as UTF-8; an
// OEM page of 0 or 437 becomes the DOS counterpart of the ANSI page. Runs once; clearing
// KxCodePages.setUp makes the next conversion run it again (tests that change the
// system's code pages do so).
void CodePageSetup();

// Counted forms: the same conversions reading at most count units (and stopping at a
// zero), for writers that hold a text and its length rather than a range. When complete is
// given it tells whether the whole source went into the destination (false when the text
// was cut for room).
namespace kx_counted {
char* StrCopy(char* begin, char* end, const char* source, std::size_t count,
              bool* complete = nullptr);
WCHAR* WStrCopy(WCHAR* begin, WCHAR* end, const WCHAR* source, std::size_t count,
                bool* complete = nullptr);
WCHAR* Utf8ToUtf16(WCHAR* begin, WCHAR* end, const char* source, std::size_t count,
                   bool* complete = nullptr);
char* Utf16ToUtf8(char* begin, char* end, const WCHAR* source, std::size_t count,
                  bool* complete = nullptr);
char* Ucs4ToUtf8(char* begin, char* end, const char32_t* source, std::size_t count,
                 bool* complete = nullptr);
WCHAR* Ucs4ToUtf16(WCHAR* begin, WCHAR* end, const char32_t* source, std::size_t count,
                   bool* complete = nullptr);
char* Utf16ToAnsi(char* begin, char* end, const WCHAR* source, std::size_t count,
                  bool* complete = nullptr);
WCHAR* AnsiToUtf16(WCHAR* begin, WCHAR* end, const char* source, std::size_t count,
                   bool* complete = nullptr);
char* Utf8ToAnsi(char* begin, char* end, const char* source, std::size_t count,
                 bool* complete = nullptr);
char* AnsiToUtf8(char* begin, char* end, const char* source, std::size_t count,
                 bool* complete = nullptr);
char* Ucs4ToAnsi(char* begin, char* end, const char32_t* source, std::size_t count,
                 bool* complete = nullptr);
}  // namespace kx_counted

// The generated tables (kx_case_tables.cpp). 490 pages of 256 code points; each page
// names blocks of the shared block array, block 0 being all zeros ("no change").
namespace kx_case_tables {
inline constexpr std::size_t kPageCount = 490;
inline constexpr char32_t kCaseLimit = 0x1E944;
struct KxCasePage {
  std::uint16_t deltas;    // block of XOR deltas
  std::uint16_t specials;  // upper table only: block of indices into kSpecialPool
};
extern const KxCasePage kFoldPages[kPageCount];
extern const KxCasePage kUpperPages[kPageCount];
extern const std::uint16_t kBlocks[][256];
extern const std::size_t kBlockCount;
// Zero-terminated UTF-16 full upper-case mappings; index 0 is unused.
extern const char16_t kSpecialPool[];
extern const std::size_t kSpecialPoolSize;
}  // namespace kx_case_tables
