#pragma once
// Clipboard formats: the standard numbers, formats registered by name (0xC000 upwards, the
// same number for the same name compared without case, for the life of the process), and
// movable global memory blocks, the form in which clipboard and drag data travel.
//
// A registered number is this process's only: data that leaves the process carries the
// format's name (MimeTypeOfFormat), and the receiving side registers that name again.
//
// Any thread may call these.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/ui_types.h"

using CLIPFORMAT = WORD;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_OEMTEXT = 7;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT CF_LOCALE = 16;
// The further standard formats a remote clipboard carries.
inline constexpr UINT CF_SYLK = 4;
inline constexpr UINT CF_DIF = 5;
inline constexpr UINT CF_TIFF = 6;
inline constexpr UINT CF_RIFF = 11;
inline constexpr UINT CF_WAVE = 12;

// The first number RegisterClipboardFormatW gives; the last is 0xFFFF.
inline constexpr UINT kFirstRegisteredFormat = 0xC000;
// The longest name a format may be registered under, in UTF-16 units.
inline constexpr int kMaxFormatNameChars = 255;

// The format's number (the same one again for a name already registered, compared without
// case); 0 with ERROR_INVALID_PARAMETER for a null, empty or over-long name, 0 with
// ERROR_NOT_ENOUGH_MEMORY once the range is used up.
PGR_UI_API UINT RegisterClipboardFormatW(const WCHAR* name);
// The name a registered format was first registered under, copied with a terminator
// (truncated to fit); returns its length, or 0 for a number that was never registered
// (standard formats have no name here either, as on Windows).
PGR_UI_API int GetClipboardFormatNameW(UINT format, WCHAR* buffer, int bufferChars);

// ---- global memory ------------------------------------------------------------------------
// Movable blocks behind checked handles: a stale or foreign handle fails with
// ERROR_INVALID_HANDLE instead of reading freed memory, and every block knows its size,
// so a reader of a block that came from elsewhere stays inside it.
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Every block is movable here (GMEM_FIXED blocks too are reached through GlobalLock).
// Size 0 gives a valid empty block. Null with ERROR_NOT_ENOUGH_MEMORY.
PGR_UI_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's bytes (never null for a live handle, also for an empty block) and one more
// lock; null with ERROR_INVALID_HANDLE for a stale handle.
PGR_UI_API void* GlobalLock(HGLOBAL memory);
// FALSE once the lock count is 0 (last error ERROR_SUCCESS then, as on Windows), or for a
// stale handle (ERROR_INVALID_HANDLE); TRUE while locks remain.
PGR_UI_API BOOL GlobalUnlock(HGLOBAL memory);
// Bytes of the block; 0 with ERROR_INVALID_HANDLE for a stale handle.
PGR_UI_API SIZE_T GlobalSize(HGLOBAL memory);
// Null when freed; the handle itself (ERROR_INVALID_HANDLE) when it was stale.
PGR_UI_API HGLOBAL GlobalFree(HGLOBAL memory);

namespace pgr::ui {

// A new block holding a copy of the bytes (null when out of memory).
PGR_UI_API HGLOBAL GlobalFromBytes(const void* bytes, std::size_t size);

namespace detail {
// Runs `read` over a live block's bytes, size and version (the number of locks handed out
// so far: the bytes stay the same while it does) under the table's lock, without counting
// as a lock; false with ERROR_INVALID_HANDLE for a stale handle.
PGR_UI_API bool ReadGlobal(HGLOBAL memory,
                           const std::function<void(const void*, std::size_t, std::uint64_t)>& read);
}  // namespace detail

// The MIME type that carries a format between programs: "text/plain;charset=utf-8" for
// CF_UNICODETEXT, "text/uri-list" for CF_HDROP, and for a registered format
// "application/x-pgr-format;name=" followed by its name, UTF-8 with every byte outside
// letters, digits, '.', '_' and '-' written as %XX. Empty for any other format.
PGR_UI_API std::string MimeTypeOfFormat(UINT format);
// The reverse: the format (registered now when it is a name not seen before) for one of
// our MIME types, 0 for any other or a malformed one.
PGR_UI_API UINT FormatOfMimeType(std::string_view mime);
inline constexpr std::string_view kPrivateFormatMimePrefix = "application/x-pgr-format;name=";

}  // namespace pgr::ui
