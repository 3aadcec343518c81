#pragma once
// Bounded text primitives. Every buffer is a pair of positions [begin, end): nothing is
// ever written at or past end, and a written text is always terminated, so callers size
// buffers once and never check lengths themselves.
//
// Narrow text is char (code page or UTF-8), UTF-16 is WCHAR, UCS-4 is char32_t (one code
// point a unit). A source given with a source end counts its terminator cell in the range:
// at most (source end - source - 1) units are read, and reading also stops at a zero.

#include <cstddef>

#include "platform/sys/types.h"

// Copies up to the terminator or until one unit before end, then terminates; returns the
// position of the terminator. A null destination or end <= begin returns begin untouched;
// a null source gives an empty text.
char* StrCopyBounded(char* begin, char* end, const char* source);
WCHAR* WStrCopyBounded(WCHAR* begin, WCHAR* end, const WCHAR* source);
char32_t* Ucs4CopyBounded(char32_t* begin, char32_t* end, const char32_t* source);

// As the Bounded copies, reading at most (sourceEnd - source - 1) units.
char* StrCopyN(char* begin, char* end, const char* source, const char* sourceEnd);
WCHAR* WStrCopyN(WCHAR* begin, WCHAR* end, const WCHAR* source, const WCHAR* sourceEnd);

// Units before the terminator, at most maximum; 0 for a null text.
std::size_t StrLenBounded(const char* text, std::size_t maximum);
std::size_t WStrLenBounded(const WCHAR* text, std::size_t maximum);
std::size_t Ucs4LenBounded(const char32_t* text, std::size_t maximum);

// The first terminator in [begin, end - 1 unit); end - 1 unit when there is none; begin
// when begin is null or not below end - 1 unit.
char* StrFindEnd(char* begin, char* end);
const char* StrFindEnd(const char* begin, const char* end);
WCHAR* WStrFindEnd(WCHAR* begin, WCHAR* end);
const WCHAR* WStrFindEnd(const WCHAR* begin, const WCHAR* end);
char32_t* Ucs4FindEnd(char32_t* begin, char32_t* end);
const char32_t* Ucs4FindEnd(const char32_t* begin, const char32_t* end);

// The first occurrence of c in [begin, end) before the terminator; null for c == 0, when
// it is not there or when the range is invalid.
char* StrFindChar(char* begin, char* end, char c);
const char* StrFindChar(const char* begin, const char* end, char c);

// Native text: UTF-16 when the system record's wide mode is set, code-page text otherwise.
// Positions of native text are untyped because the unit size is only known at run time.
std::size_t TStrLenBounded(const void* text, std::size_t maximum);
char* TStrToCp(char* begin, char* end, const void* source, const void* sourceEnd);
WCHAR* TStrToUtf16(WCHAR* begin, WCHAR* end, const void* source, const void* sourceEnd);
void* Utf16ToTStr(void* begin, void* end, const WCHAR* source, const WCHAR* sourceEnd);
void* CpToTStr(void* begin, void* end, const char* source, const char* sourceEnd);
void* TStrCopyN(void* begin, void* end, const void* source, const void* sourceEnd);
void* AsciiToTStr(void* begin, void* end, const char* source, const char* sourceEnd);
