// The system message table: the texts the layer's own error table has, plus those it
// lacks that the program shows (cancelled operations, unidentified failures, internet
// errors), each returned as the system returns it, with its line end.

#include "platform/sys/message_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sys/dpapi.h"
#include "platform/sys/error.h"

namespace {

struct MessageText {
  DWORD code;
  const char* text;  // without the line end
};

// Internet texts have no final full stop: that is how the system words them.
constexpr MessageText kExtraTexts[] = {
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for "
     "%2."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_UNIDENTIFIED_ERROR, "Insufficient information exists to identify the cause of failure."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the Microsoft Internet extensions"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was canceled"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The date in the certificate is invalid or has expired"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The host name in the certificate is invalid or does not match"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid or unrecognized response"},
    {ERROR_INTERNET_SECURE_FAILURE, "A security error occurred"},
    {ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW, "The response exceeded a size limit"},
};

const char* TextOf(DWORD code) {
  // A Win32-facility HRESULT names the error number in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  for (const MessageText& t : kExtraTexts) {
    if (t.code == code) return t.text;
  }
  return WinErrorText(code);
}

bool EnglishOrNeutral(DWORD languageId) {
  if (languageId == 0) return true;
  if (languageId > 0xFFFF) return false;
  const DWORD primary = languageId & 0x3FF;
  return primary == 0x09 /* English */ || primary == 0x00 /* neutral */;
}

}  // namespace

namespace pgr::sys {

std::u16string SystemMessageText(DWORD messageId) {
  const char* text = TextOf(messageId);
  if (text == nullptr) return {};
  // The texts are ASCII.
  std::u16string result(text, text + std::strlen(text));
  result += u"\r\n";
  return result;
}

}  // namespace pgr::sys

PGR_SYS_API DWORD FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId,
                                 DWORD languageId, WCHAR* buffer, DWORD size,
                                 va_list* /*arguments*/) {
  const bool allocate = (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
  if (allocate && buffer != nullptr) *reinterpret_cast<WCHAR**>(buffer) = nullptr;
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING) ||
      buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!EnglishOrNeutral(languageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const std::u16string text = pgr::sys::SystemMessageText(messageId);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const auto length = static_cast<DWORD>(text.size());
  if (allocate) {
    const DWORD chars = std::max<DWORD>(length + 1, size);
    auto* block = static_cast<WCHAR*>(LocalAlloc(LPTR, static_cast<SIZE_T>(chars) * sizeof(WCHAR)));
    if (block == nullptr) return 0;  // LocalAlloc set the error
    std::memcpy(block, text.data(), text.size() * sizeof(WCHAR));
    *reinterpret_cast<WCHAR**>(buffer) = block;
    return length;
  }
  if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
  buffer[length] = 0;
  return length;
}
