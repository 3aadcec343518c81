#pragma once
// Which HTTP proxy (host and port) to use to reach a host. Three sources, tried in an order
// chosen by the caller's look-up type: the system's discovery (the desktop's settings,
// automatic configuration scripts and detection through libproxy), the user's explicit
// settings (our own [HTTP] "ProxyOverrule", then the environment's http_proxy and no_proxy)
// and the proxy settings of the user's Firefox profile.
//
// Every call runs on the caller's thread and may block while a configuration script is
// fetched. Failures leave the thread's last error: 87 for invalid arguments, 8 for a
// look-up URL that could not be built.

#include <string>
#include <vector>

#include "platform/sys/types.h"

// The system discovery source: fills `proxies` with the proxy URLs for `url` in order of
// preference ("http://host:port", "socks://...", "direct://"); false when no answer could
// be had. Tests put in their own so that nothing depends on a desktop being present.
using ProxySystemSource = bool (*)(const char* url, std::vector<std::string>* proxies);
// Returns the source in force before; null puts libproxy back.
ProxySystemSource ProxySetSystemSource(ProxySystemSource source);

// Look-up types of kxProxySupport::proxyforurl.
inline constexpr DWORD kProxyLookupAll = 1;       // system, then user settings, then Firefox
inline constexpr DWORD kProxyLookupUser = 2;      // the user's explicit settings only
inline constexpr DWORD kProxyLookupFirefox = 3;   // the Firefox profile only
inline constexpr DWORD kProxyLookupNone = 4;      // never a proxy (as is 6)
inline constexpr DWORD kProxyLookupSystem = 5;    // the system's discovery only
inline constexpr DWORD kProxyLookupNoneAlso = 6;

inline constexpr DWORD kProxyDefaultPort = 3128;

struct kxProxySupport {
  // True when a proxy was found: outProxy its host (IPv6 without brackets), outPort its
  // port. outProxy is emptied and outPort zeroed first. Type 4 and 6 never look up; an
  // unknown type fails with last error 87.
  static bool proxyforurl(DWORD type, const char* host, std::string* outProxy, DWORD* outPort);

  static bool oslibproxyforurl(const char* host, std::string* outProxy, DWORD* outPort);
  static bool ieproxyforurl(const char* host, std::string* outProxy, DWORD* outPort);
  static bool firefoxproxyforurl(const char* host, std::string* outProxy, DWORD* outPort);

  // "http://" + the host in a normal form: an IPv6 literal (brackets allowed) as
  // "[" + eight hexadecimal groups + "]", a dotted-decimal IPv4 literal as four decimal
  // bytes, any other text as given.
  static bool hosttolookupurl(std::string* out, const char* host);

  // Parses a proxy list ("host:port", "[v6]:port", "scheme://host", separated by ";",
  // blanks or tabs). With outPort: the first usable entry's host and port. Without: all
  // usable entries as "host:port" joined by ";" (an IPv6 host keeps its brackets there, so
  // the joined text reads back the same). An entry without a port gets 3128; an entry whose
  // port is not below 65536 is skipped.
  static bool ParseProxyList(const char* list, std::string* outProxy, DWORD* outPort);
};

// True when `host` matches an entry of a comma-separated no-proxy list: a dotted-decimal
// IPv4 address with an optional "/n" prefix length, or a domain compared case-sensitively
// from the end (".local" matches "printer.local"; "ample.com" does not match "example.com").
bool ProxyMatchNoProxyList(const char* list, const char* host);

// Where a request's proxy came from. Proxy credentials given to a request belong to the
// proxy the user configured for this program; a proxy that was discovered (environment,
// desktop, automatic configuration, Firefox) may be anyone's and never receives them.
enum class ProxyOrigin : BYTE { kNone = 0, kConfigured = 1, kDiscovered = 2 };

struct ProxyChoice {
  std::string host;  // empty: go direct
  DWORD port = 0;
  ProxyOrigin origin = ProxyOrigin::kNone;

  bool MaySendCredentials() const { return origin == ProxyOrigin::kConfigured && !host.empty(); }
  // "host:port", with brackets around an IPv6 host; empty when direct.
  std::string Text() const;
};

// The proxy for a request to scheme://host: `configured` (the caller's own proxy setting,
// may be null) or else [HTTP] "ProxyOverrule" is a configured proxy; otherwise the
// environment (https_proxy for "https", http_proxy otherwise, both lower case only, and
// no_proxy), then the system's discovery, then the Firefox profile, each discovered.
ProxyChoice ProxyForRequest(const char* scheme, const char* host, const char* configured);
