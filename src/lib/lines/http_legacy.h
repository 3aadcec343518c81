#pragma once
// The request path of systems whose version word is 0x0501 or lower: the same request and
// response as CKXHttpRequest, sent through the older Internet client interface (WinINet
// shaped). It differs from the WinHTTP path in where it finds its proxy (once per process,
// from the user's own settings), in asking the user for proxy credentials on a 407, in
// resending, and in reading a body only as far as the announced Content-Length. Its lines
// go to the hosted-service client's trace file.

#include <cstdint>
#include <map>
#include <string>

#include "lib/lines/http_request.h"
#include "lib/lines/proxy_discovery.h"

// The response head could not be held in memory.
inline constexpr std::int32_t kHttpStatusOutOfMemory = 14011;

// Runs one request and fills `response`; the status stays as the caller set it when the
// request could not even be opened. Caller's proxy credentials go only to a proxy the user
// configured for this program; credentials typed into the host's dialog go to the proxy
// that dialog named. A `timeoutMs` above 0 replaces the fixed connect, send and receive
// time-outs (10 s, 30 s, 30 s).
void KxHttpLegacySend(KxHttpResponse* response, const std::map<std::string, std::string>& headers,
                      const std::string& body, const std::string& proxyUser,
                      const std::string& proxyPassword, const char* scheme, const char* host,
                      std::uint16_t port, const char* verb, const char* path, int timeoutMs = 0);

// The host program's proxy-authentication dialog: kind 1, a title, the session's proxy text
// (may be null) and two zeroed 256-byte buffers for user name and password; 1 when the
// user confirmed. Hosts export it as "_ProxyAuthDialog" from their executable.
using KxProxyAuthDialogFn = int (*)(int kind, const char* title, const char* proxy, char* user,
                                    char* password);
// A dialog given here is used before the executable's export is looked for: a program
// whose executable does not export its symbols (or a test) offers the dialog this way.
// Null withdraws it. Returns the one before.
KxProxyAuthDialogFn KxHttpLegacySetProxyAuthDialog(KxProxyAuthDialogFn dialog);

// Where the path finds its proxy when the process-wide cache is first filled: the user's
// own settings (look-up type 2) by default; the origin decides whether the caller's proxy
// credentials may go to it. Tests put in their own; null puts the default back.
using KxHttpLegacyProxyLookup = ProxyChoice (*)(const char* host);
KxHttpLegacyProxyLookup KxHttpLegacySetProxyLookup(KxHttpLegacyProxyLookup lookup);
