#pragma once
// The system's message texts for Windows error numbers, as FormatMessageW gives them from
// the system table: English, each ending in "\r\n" as the system's own texts do, because
// callers that show them (error boxes, logs) strip or keep that line end themselves.
//
// Only FORMAT_MESSAGE_FROM_SYSTEM is served (FROM_HMODULE may accompany it; the internet
// error numbers 12xxx come from the same table). A Win32-facility HRESULT (0x8007xxxx) is
// looked up as its code. Inserts are never expanded (as with FORMAT_MESSAGE_IGNORE_INSERTS,
// which every caller passes; only the text of 317 has any). A number without a text fails with
// ERROR_MR_MID_NOT_FOUND and a length of 0.

#include <cstdarg>
#include <string>

#include "platform/sys/error.h"
#include "platform/sys/types.h"

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;


// Internet and WinHTTP error numbers whose texts the table holds.
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_INTERNET_SECURE_FAILURE = 12175;
inline constexpr DWORD ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW = 12184;

// The Win32 facility's HRESULT of an error number (0 stays 0, as the system's macro does).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD code) {
  return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                         : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

// languageId: 0, or an English or neutral language; any other gives
// ERROR_RESOURCE_LANG_NOT_FOUND. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a
// WCHAR** that receives a LocalAlloc block (platform/sys/dpapi.h LocalFree) and `size` is
// the least number of characters to allocate; otherwise `size` is the buffer's length in
// characters and a text that does not fit with its terminator gives
// ERROR_INSUFFICIENT_BUFFER. Returns the text's length without the terminator, 0 on
// failure (last error set). `source` and `arguments` are not used.
PGR_SYS_API DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId,
                                 DWORD languageId, WCHAR* buffer, DWORD size,
                                 va_list* arguments);

namespace pgr::sys {

// The system text of an error number or Win32 HRESULT with its "\r\n"; empty when there
// is none.
PGR_SYS_API std::u16string SystemMessageText(DWORD messageId);

}  // namespace pgr::sys
