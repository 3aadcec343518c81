#pragma once
// The system's HTTP client interface, as much of it as the engine's HTTP request uses,
// over libcurl.
//
// Calls keep the system's shape and error reporting: a failure returns FALSE (or a null
// handle) and leaves one of the ERROR_WINHTTP_* numbers below in the thread's last-error
// slot. The transfer runs inside WinHttpSendRequest; the response is then served from
// memory by the receive, query and read calls. A failure that happens after the response
// head has arrived (a body cut short, a stalled body) is held back and reported by the
// data calls once the bytes received before it have been read, as the system does.
//
// Deliberate properties the callers rely on:
// - Certificate checks (chain, validity dates, host name) are always on; a failed check
//   is reported through the secure-failure notification with the system's flag bits and
//   the send fails with ERROR_WINHTTP_SECURE_FAILURE.
// - Redirects are never followed and no cookie is stored or sent by this layer.
// - A session opened with WINHTTP_ACCESS_TYPE_NO_PROXY ignores the environment's proxy
//   variables; only a named proxy set on the request (option 38) is used.
// - Revocation (option 79 with WINHTTP_ENABLE_SSL_REVOCATION) is accepted but cannot be
//   checked the system's way: the TLS library would have to demand a stapled OCSP answer,
//   which most servers do not send, so every request would fail. A revoked certificate is
//   still reported as such when the chain check itself finds it revoked.

#include <string>

#include "platform/sys/types.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

// Error numbers.
inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr DWORD ERROR_WINHTTP_RESEND_REQUEST = 12032;
inline constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
// The response exceeded a size limit: here, its body grew beyond the request's limit
// (WINHTTP_OPTION_MAX_RESPONSE_BODY).
inline constexpr DWORD ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW = 12184;

// Access types of WinHttpOpen and of the proxy option.
inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;

// WinHttpOpenRequest flags.
inline constexpr DWORD WINHTTP_FLAG_REFRESH = 0x00000100;
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Options.
inline constexpr DWORD WINHTTP_OPTION_PROXY = 38;
inline constexpr DWORD WINHTTP_OPTION_CONTEXT_VALUE = 45;
inline constexpr DWORD WINHTTP_OPTION_DISABLE_FEATURE = 63;
inline constexpr DWORD WINHTTP_OPTION_ENABLE_FEATURE = 79;
inline constexpr DWORD WINHTTP_DISABLE_COOKIES = 0x1;
inline constexpr DWORD WINHTTP_DISABLE_REDIRECTS = 0x2;
inline constexpr DWORD WINHTTP_ENABLE_SSL_REVOCATION = 0x1;
// This layer's own options, a DWORD each. The system hands the body to its caller as it
// arrives; here the whole transfer runs inside the send and the body is held in memory,
// so a server that never ends its answer, or sends it a byte at a time, must be cut off
// by the layer itself. On a session they are the limits of its requests; on a request
// they are that request's alone and replace its session's.
// The whole transfer (connect to the last body byte) in milliseconds; 0, the default:
// only the per-step time-outs. Past it the request fails with ERROR_WINHTTP_TIMEOUT.
inline constexpr DWORD WINHTTP_OPTION_TRANSFER_DEADLINE = 0x10000;
// The most bytes of a response body; 0: the layer's default (64 MiB). Beyond it the
// request fails with ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW.
inline constexpr DWORD WINHTTP_OPTION_MAX_RESPONSE_BODY = 0x10001;

struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;
  WCHAR* lpszProxy;
  WCHAR* lpszProxyBypass;
};

// Credentials.
inline constexpr DWORD WINHTTP_AUTH_TARGET_SERVER = 0;
inline constexpr DWORD WINHTTP_AUTH_TARGET_PROXY = 1;
inline constexpr DWORD WINHTTP_AUTH_SCHEME_BASIC = 0x1;

// Status callback.
using WINHTTP_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status,
                                         void* info, DWORD infoLength);
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_SECURE_FAILURE = 0x00010000;
inline constexpr DWORD WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF;
inline const WINHTTP_STATUS_CALLBACK WINHTTP_INVALID_STATUS_CALLBACK =
    reinterpret_cast<WINHTTP_STATUS_CALLBACK>(static_cast<intptr_t>(-1));
// Flag bits of the secure-failure notification.
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED = 0x00000001;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT = 0x00000002;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED = 0x00000004;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA = 0x00000008;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID = 0x00000010;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID = 0x00000020;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR = 0x80000000;

// Header queries.
inline constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS = 21;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;

// A headers length of this value means "up to the terminating zero".
inline constexpr DWORD WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED = 0xFFFFFFFF;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

HINTERNET WinHttpOpen(const WCHAR* userAgent, DWORD accessType, const WCHAR* proxyName,
                      const WCHAR* proxyBypass, DWORD flags);
// Milliseconds; 0 means no limit. Resolution is not limited separately. The send and
// receive limits become "no progress for that long" over the whole transfer (whole
// seconds, at least one). On a session handle the limits are those of its requests; on a
// request handle they are that request's alone and replace its session's.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout,
                        int sendTimeout, int receiveTimeout);
HINTERNET WinHttpConnect(HINTERNET session, const WCHAR* serverName, INTERNET_PORT port,
                         DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connection, const WCHAR* verb, const WCHAR* objectName,
                             const WCHAR* version, const WCHAR* referrer,
                             const WCHAR** acceptTypes, DWORD flags);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength);
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle,
                                                 WINHTTP_STATUS_CALLBACK callback,
                                                 DWORD notificationFlags, DWORD_PTR reserved);
BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme,
                           const WCHAR* userName, const WCHAR* password, void* params);
// Lines "Name: value" separated by CR LF; a later header of the same name replaces an
// earlier one with WINHTTP_ADDREQ_FLAG_REPLACE, otherwise both are sent.
BOOL WinHttpAddRequestHeaders(HINTERNET request, const WCHAR* headers, DWORD headersLength,
                              DWORD modifiers);
BOOL WinHttpSendRequest(HINTERNET request, const WCHAR* headers, DWORD headersLength,
                        void* optional, DWORD optionalLength, DWORD totalLength,
                        DWORD_PTR context);
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);
// Lengths are in bytes. A too-small buffer fails with ERROR_INSUFFICIENT_BUFFER and sets
// *bufferLength to the size needed (terminating zero included).
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, const WCHAR* name, void* buffer,
                         DWORD* bufferLength, DWORD* index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable);
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD numberOfBytesToRead,
                     DWORD* numberOfBytesRead);
BOOL WinHttpCloseHandle(HINTERNET handle);
