#pragma once
// Private-profile (INI) files with the behaviour the engine relies on.
//
// - A bare file name (no '/') is looked for in the configuration folder, which stands in
//   for the Windows directory.
// - Files are UTF-8 (a UTF-8 byte-order mark is skipped; a UTF-16LE file with its mark is
//   read too). The narrow routines give UTF-8 text.
// - Section and key names match without case (the Windows case table). Blanks around
//   names and values are dropped, as is one pair of matching quotes around a value.
//   Lines that start with ';' are comments. CR LF and LF line ends are both read.
// - The default comes back when the file, section or key is missing; a null default is
//   an empty text. Text is cut to the buffer and always terminated: the result is the
//   number of characters copied, size - 1 when cut.
// - A null key lists the section's keys, a null section the file's sections: each name
//   terminated, the list ended by a second terminator (cut lists end with two terminators
//   and give size - 2).
// - The integer readers take leading blanks, an optional sign and leading decimal digits
//   ("70000" is 70000, "12abc" is 12, "abc" is 0); a missing key gives the default.

#include "platform/sys/types.h"

PGR_SYS_API DWORD GetPrivateProfileStringA(const char* section, const char* key,
                                           const char* defaultText, char* buffer, DWORD size,
                                           const char* fileName);
PGR_SYS_API DWORD GetPrivateProfileStringW(const WCHAR* section, const WCHAR* key,
                                           const WCHAR* defaultText, WCHAR* buffer,
                                           DWORD size, const WCHAR* fileName);
PGR_SYS_API UINT GetPrivateProfileIntA(const char* section, const char* key, INT defaultValue,
                                       const char* fileName);
PGR_SYS_API UINT GetPrivateProfileIntW(const WCHAR* section, const WCHAR* key,
                                       INT defaultValue, const WCHAR* fileName);
// Writes or (with a null value) deletes a key, or (with a null key) deletes a section.
// The file is replaced atomically (written beside it, then renamed).
PGR_SYS_API BOOL WritePrivateProfileStringA(const char* section, const char* key,
                                            const char* value, const char* fileName);
PGR_SYS_API BOOL WritePrivateProfileStringW(const WCHAR* section, const WCHAR* key,
                                            const WCHAR* value, const WCHAR* fileName);
