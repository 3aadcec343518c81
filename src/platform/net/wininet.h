#pragma once
// The system's older Internet client interface (narrow text), as much of it as the engine's
// legacy HTTP request uses, over libcurl.
//
// Calls keep the system's shape and error reporting: a failure returns FALSE (or a null
// handle) and leaves one of the ERROR_INTERNET_* numbers below in the thread's last-error
// slot. As in the WinHTTP-shaped layer, the whole transfer runs inside HttpSendRequestA and
// the response is then served from memory; a failure after the response head arrived (a
// body cut short) is reported by the data calls once the bytes before it have been read.
//
// Deliberate properties the callers rely on:
// - Certificate checks (chain, validity dates, host name) are always on; a failed check
//   fails the send with the matching ERROR_INTERNET_SEC_* number.
// - Redirects are followed, at most kInternetMaxRedirects of them, only to http and https;
//   credentials never go along to another host. No cookie is stored or sent.
// - INTERNET_OPEN_TYPE_PRECONFIG has no store of settings behind it here (the caller has
//   already looked the user's settings up): it goes direct, and the environment's proxy
//   variables are never read.
// - The user name and password given to InternetConnectA are kept but never sent: only
//   proxy authentication (Basic) is offered.
// - There is no window layer: InternetErrorDlg asks a settable hook, which by default
//   answers as a user who closed the dialog (ERROR_CANCELLED).

#include <string>

#include "platform/sys/types.h"

struct HWND__;
using HWND = HWND__*;

using HINTERNET = void*;
using INTERNET_PORT = WORD;

// Error numbers.
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr DWORD ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
inline constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr DWORD ERROR_INTERNET_SEC_INVALID_CERT = 12169;
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_REVOKED = 12170;

inline constexpr int kInternetMaxRedirects = 10;

// InternetOpenA access types.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

// HttpOpenRequestA flags.
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;

// Options.
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
inline constexpr DWORD INTERNET_OPTION_PROXY = 38;
inline constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;

// What INTERNET_OPTION_PROXY reads: the texts follow the record in the same buffer.
struct INTERNET_PROXY_INFO {
  DWORD dwAccessType;
  const char* lpszProxy;
  const char* lpszProxyBypass;
};

// HttpQueryInfoA levels.
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS = 21;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// InternetErrorDlg flags.
inline constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                           const char* userName, const char* password, DWORD service,
                           DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* version, const char* referrer, const char** acceptTypes,
                           DWORD flags, DWORD_PTR context);
// Time-outs (a DWORD of milliseconds, 0 = no limit) on a session; the proxy user name and
// password (text, length without the terminating zero) on a request.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength);
// INTERNET_OPTION_PROXY only. A too-small buffer fails with ERROR_INSUFFICIENT_BUFFER and
// sets *bufferLength to the size needed.
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength);
// Headers "Name: value" separated by CR LF (a length of 0xFFFFFFFF: up to the terminating
// zero); one of the same name as an earlier header replaces it. The whole transfer happens
// here. Sending again on the same request starts a new transfer.
BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      void* optional, DWORD optionalLength);
// The status as a number (HTTP_QUERY_FLAG_NUMBER), or the raw head: zero-terminated lines,
// status line first, ending with an empty line. A too-small buffer fails with
// ERROR_INSUFFICIENT_BUFFER and sets *bufferLength to the size needed.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* index);
BOOL InternetQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable, DWORD flags,
                                DWORD_PTR context);
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD numberOfBytesToRead,
                      DWORD* numberOfBytesRead);
// Asks the hook below. Answers ERROR_INTERNET_FORCE_RETRY when the user wants the request
// sent again, ERROR_SUCCESS or ERROR_CANCELLED otherwise.
DWORD InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags, void** data);
BOOL InternetCloseHandle(HINTERNET handle);

// What InternetErrorDlg shows. A hook may set the request's proxy credentials before it
// answers ERROR_INTERNET_FORCE_RETRY. Null puts the default back; returns the one before.
using InternetErrorDlgHook = DWORD (*)(HWND parent, HINTERNET request, DWORD error,
                                       DWORD flags);
InternetErrorDlgHook InternetSetErrorDlgHook(InternetErrorDlgHook hook);
