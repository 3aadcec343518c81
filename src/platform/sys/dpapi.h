#pragma once
// The data-protection calls: data protected for the current user, which only the same user
// (on this computer) can turn back, and the Base64 text form of binary data.
//
// Protection is AES-256-GCM under a random 256-bit key of the user's own, kept in a file of
// mode 0600 in the user's configuration folder and made on first use. Another user cannot
// read that file, so cannot unprotect. A protected blob is:
//
//   offset 0          version (1)
//   offset 1          nonce, 12 bytes
//   offset 13         description length in bytes, 32 bits little-endian
//   offset 17         description, UTF-16LE without terminator
//   then              the encrypted data, as long as the plain data
//   last 16 bytes     authentication tag
//
// The tag covers the version, the description length and text, the data and the caller's
// optional entropy (which is not stored). A blob that was changed, that another user made,
// or that needs other entropy fails with ERROR_INVALID_DATA (13), "The data is invalid.":
// the cipher cannot tell those cases apart, and the callers only report the number.

#include <string>

#include "platform/sys/types.h"

// Local memory. Blocks that the data-protection calls return belong to the caller, who
// gives them back with LocalFree.
using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY on failure; only fixed blocks are supported
// (ERROR_INVALID_PARAMETER for other flags).
PGR_SYS_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null; a null block is accepted.
PGR_SYS_API HLOCAL LocalFree(HLOCAL block);

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};

// Unused: there is no prompt. Callers pass null.
struct CRYPTPROTECT_PROMPTSTRUCT;

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// Protects `in` for the current user. `out->pbData` is a LocalAlloc block. Without a prompt
// the UI flag changes nothing. CRYPTPROTECT_LOCAL_MACHINE (data any user of the computer
// may read) is refused with ERROR_NOT_SUPPORTED: the user's key would silently make it
// per-user data. Null arguments: ERROR_INVALID_PARAMETER.
PGR_SYS_API BOOL CryptProtectData(const DATA_BLOB* in, const WCHAR* description,
                                  const DATA_BLOB* entropy, void* reserved,
                                  CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                                  DATA_BLOB* out);
// Unprotects a blob of CryptProtectData. `out->pbData` and, when asked for, the terminated
// description are LocalAlloc blocks. ERROR_INVALID_DATA when the blob is malformed, changed
// or not the current user's; a failure to read the user's key gives that error's number
// (ERROR_ACCESS_DENIED, for one).
PGR_SYS_API BOOL CryptUnprotectData(const DATA_BLOB* in, WCHAR** description,
                                    const DATA_BLOB* entropy, void* reserved,
                                    CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                                    DATA_BLOB* out);

// Base64 text. CRYPT_STRING_BASE64 alone ends every 64 characters and the text with CR LF;
// NOCR ends them with LF; NOCRLF writes none. Other formats: ERROR_INVALID_PARAMETER.
inline constexpr DWORD CRYPT_STRING_BASE64 = 0x00000001;
inline constexpr DWORD CRYPT_STRING_NOCRLF = 0x40000000;
inline constexpr DWORD CRYPT_STRING_NOCR = 0x80000000;

// With a null `text`, *count becomes the room needed, terminator included. Otherwise *count
// is the room of `text` on entry and the characters written, terminator excluded, on
// return; too little room gives ERROR_MORE_DATA with *count set to the room needed.
PGR_SYS_API BOOL CryptBinaryToStringA(const BYTE* data, DWORD length, DWORD flags, char* text,
                                      DWORD* count);
PGR_SYS_API BOOL CryptBinaryToStringW(const BYTE* data, DWORD length, DWORD flags, WCHAR* text,
                                      DWORD* count);
// Decodes `length` characters of `text` (0: up to its terminator). Blanks, tabs, CR and LF
// are skipped; any other character outside the alphabet, a lone last character, or text
// after the padding gives ERROR_INVALID_DATA. With a null `data`, *size becomes the bytes
// needed; otherwise *size is the room on entry and the bytes written on return, too little
// room giving ERROR_MORE_DATA. `skipped` (characters before the data, always 0) and
// `usedFormat` (CRYPT_STRING_BASE64) may be null.
PGR_SYS_API BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD flags, BYTE* data,
                                      DWORD* size, DWORD* skipped, DWORD* usedFormat);
PGR_SYS_API BOOL CryptStringToBinaryW(const WCHAR* text, DWORD length, DWORD flags,
                                      BYTE* data, DWORD* size, DWORD* skipped,
                                      DWORD* usedFormat);

namespace pgr::sys {
// The file that holds the current user's protection key (it may not exist yet), for tests
// and tools. Empty when the configuration folder cannot be had.
PGR_SYS_API std::string DataProtectionKeyPath();
}  // namespace pgr::sys
