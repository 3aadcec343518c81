#pragma once
// Code pages and case mapping.
//
// The "ANSI" code page (texts that travel to Windows peers, default 1252) and the "OEM"
// code page (default 850) are settings: the environment variables PELGAR_ACP and
// PELGAR_OEMCP, or SetCodePagesForProcess. Conversions run through iconv; 65001 is UTF-8.
// Narrow file names are UTF-8 whatever these settings say.

#include <string>
#include <string_view>

#include "platform/sys/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;        // 10000
inline constexpr UINT CP_THREAD_ACP = 3;   // the ANSI code page
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;  // taken and ignored
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

PGR_SYS_API UINT GetACP();
PGR_SYS_API UINT GetOEMCP();
// Whether iconv knows the code page.
PGR_SYS_API BOOL IsValidCodePage(UINT codePage);

// As the system's: a count of -1 converts through the terminator (counted in the
// result); a destination size of 0 asks for the needed size; a destination too small
// fails with ERROR_INSUFFICIENT_BUFFER (122); flags the code page does not take fail with
// ERROR_INVALID_FLAGS (1004) (UTF-8 takes only the "invalid characters" flag); a default
// character or its report with UTF-8 fails with ERROR_INVALID_PARAMETER (87). Characters
// the code page lacks become the default character ("?" unless given), and *usedDefault
// says whether that happened.
PGR_SYS_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source,
                                    int sourceCount, WCHAR* destination, int destinationCount);
PGR_SYS_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* source,
                                    int sourceCount, char* destination, int destinationCount,
                                    const char* defaultChar, BOOL* usedDefault);

// In-place case mapping of ANSI code-page text; returns the length processed.
PGR_SYS_API DWORD CharUpperBuffA(char* text, DWORD length);
PGR_SYS_API DWORD CharLowerBuffA(char* text, DWORD length);
// One ANSI character (0 stays 0).
PGR_SYS_API char CharUpperCharA(char c);
PGR_SYS_API char CharLowerCharA(char c);
PGR_SYS_API DWORD CharUpperBuffW(WCHAR* text, DWORD length);
PGR_SYS_API DWORD CharLowerBuffW(WCHAR* text, DWORD length);

namespace pgr::sys {

// Overrides the settings for this process; 0 returns that code page to the settings
// (the environment is read again on the next use).
PGR_SYS_API void SetCodePagesForProcess(UINT ansiCodePage, UINT oemCodePage);

// UTF-16 to UTF-8 (names and paths for the file system); false for text that is not
// valid UTF-16 (an unpaired surrogate), `out` then empty.
PGR_SYS_API bool Utf16ToUtf8String(std::u16string_view text, std::string* out);
// UTF-16 to UTF-8 for texts that must arrive whatever they hold (messages, traces, names
// passed on): an unpaired surrogate becomes U+FFFD and the rest of the text is kept, as the
// system's converter does without its strict flag. Embedded NULs are kept.
PGR_SYS_API std::string Utf16ToUtf8String(std::u16string_view text);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
PGR_SYS_API std::u16string Utf8ToUtf16String(std::string_view text);

// The Windows case table: simple one-to-one mappings of UTF-16 units (no surrogates, no
// expansions), the rule by which names, keys and masks compare without case.
PGR_SYS_API WCHAR WinUpper(WCHAR c);
PGR_SYS_API WCHAR WinLower(WCHAR c);
// <0, 0, >0 as the upper-cased texts compare unit by unit; counts in units.
PGR_SYS_API int WinCompareNoCase(const WCHAR* a, size_t aCount, const WCHAR* b, size_t bCount);
// The same for UTF-8 texts (decoded to UTF-16 first; malformed bytes compare as U+FFFD).
PGR_SYS_API int WinCompareNoCaseUtf8(const char* a, size_t aCount, const char* b,
                                     size_t bCount);

}  // namespace pgr::sys
