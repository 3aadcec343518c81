#pragma once
// Test seams of the network library. Only tests and the definitions include this header.

#include <string>

#include "platform/sys/types.h"

// Sockets: makes the next WSAStartup fail with `wsaError` (0 clears); lets tests show
// what callers do when the library cannot start.
void WsaFailNextStartupForTest(int wsaError);

// HTTP clients: trust this CA bundle file in place of the system's store (empty: system).
// Certificate checks stay on either way. The WinINet-shaped one is shared with the
// WinHTTP-shaped layer.
void WinHttpSetTrustedCaFileForTesting(const std::string& path);
void InternetSetTrustedCaFileForTesting(const std::string& path);

namespace pgr::net {
// The next `times` calls of WinHttpSendRequest fail with `error` without any transfer
// (the library gives some failures, such as ERROR_WINHTTP_RESEND_REQUEST, only under
// conditions a loopback server cannot make). 0 times or error 0 stops it.
void WinHttpInjectSendFailureForTest(DWORD error, int times);
// The next `times` calls of HttpSendRequestA fail with `error` without any transfer.
// 0 times or error 0 stops it.
void InternetInjectSendFailureForTest(DWORD error, int times);
}  // namespace pgr::net
