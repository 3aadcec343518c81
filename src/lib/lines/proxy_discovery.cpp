#include "lib/lines/proxy_discovery.h"

#include <proxy.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "lib/base/ini_settings.h"
#include "lib/base/os_sysinfo.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/num_addr.h"
#include "platform/sys/error.h"

namespace {

// ---------------------------------------------------------------------------------------
// The system source: libproxy.

bool LibproxySource(const char* url, std::vector<std::string>* proxies) {
  // Creating a factory loads libproxy's configuration modules; one serves the process, and
  // its look-ups are safe from any thread.
  static std::once_flag once;
  static pxProxyFactory* factory = nullptr;
  std::call_once(once, [] { factory = px_proxy_factory_new(); });
  if (!factory)
    return false;
  char** list = px_proxy_factory_get_proxies(factory, url);
  if (!list)
    return false;
  for (char** p = list; *p; ++p)
    proxies->emplace_back(*p);
  px_proxy_factory_free_proxies(list);
  return true;
}

std::atomic<ProxySystemSource> g_systemSource{&LibproxySource};

// ---------------------------------------------------------------------------------------
// Small text helpers.

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i]))
      return false;
  return true;
}

// A dotted-decimal IPv4 literal: the first number 1 to 255, the others 0 to 255, optionally
// in brackets, optionally followed by "/n" (n 1 to 32) where a prefix is allowed.
bool ParseIpv4Literal(std::string_view text, bool prefixAllowed, BYTE bytes[4], DWORD* prefix) {
  std::string_view address = text;
  std::string_view tail;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return false;
    address = text.substr(1, close - 1);
    tail = text.substr(close + 1);
  }
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= address.size() || address[pos] != '.')
        return false;
      ++pos;
    }
    DWORD value = 0;
    std::size_t digits = 0;
    while (pos < address.size() && IsDigit(address[pos]) && digits < 4) {
      value = value * 10 + static_cast<DWORD>(address[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (part == 0 && value == 0))
      return false;
    bytes[part] = static_cast<BYTE>(value);
  }
  if (text.front() != '[')
    tail = address.substr(pos);
  else if (pos != address.size())
    return false;
  DWORD bits = 32;
  if (!tail.empty()) {
    if (!prefixAllowed || tail.front() != '/')
      return false;
    bits = 0;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < tail.size(); ++i) {
      if (!IsDigit(tail[i]) || ++digits > 2)
        return false;
      bits = bits * 10 + static_cast<DWORD>(tail[i] - '0');
    }
    if (digits == 0 || bits < 1 || bits > 32)
      return false;
  }
  if (prefix)
    *prefix = bits;
  return true;
}

bool MatchEntry(std::string_view entry, std::string_view host) {
  BYTE pattern[4];
  DWORD bits = 32;
  if (ParseIpv4Literal(entry, true, pattern, &bits)) {
    BYTE address[4];
    if (!ParseIpv4Literal(host, false, address, nullptr))
      return false;
    const DWORD p = (DWORD{pattern[0]} << 24) | (DWORD{pattern[1]} << 16) |
                    (DWORD{pattern[2]} << 8) | pattern[3];
    const DWORD a = (DWORD{address[0]} << 24) | (DWORD{address[1]} << 16) |
                    (DWORD{address[2]} << 8) | address[3];
    const DWORD mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    return (p & mask) == (a & mask);
  }
  if (entry.size() > host.size())
    return false;
  if (host.compare(host.size() - entry.size(), entry.size(), entry) != 0)
    return false;
  if (entry.size() == host.size())
    return true;
  return host[host.size() - entry.size() - 1] == '.' || entry.front() == '.';
}

// Reduces a proxy URL ("http://user:pass@host:port/") to "host:port" for the list parser.
// Credentials in it are dropped: they would go to whoever answered for that source. Any
// scheme other than http (socks, an encrypted link to the proxy) cannot carry our requests.
bool ProxyUrlToEntry(std::string_view url, std::string* entry) {
  const std::size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    if (!(sep == 4 && StartsWithNoCase(url, "http")))
      return false;
    url.remove_prefix(sep + 3);
  }
  const std::size_t end = url.find_first_of("/?#");
  if (end != std::string_view::npos)
    url = url.substr(0, end);
  const std::size_t at = url.rfind('@');
  if (at != std::string_view::npos)
    url.remove_prefix(at + 1);
  entry->assign(url);
  return !entry->empty();
}

bool DecimalPort(std::string_view digits, DWORD* port) {
  DWORD value = 0;
  for (char c : digits) {
    if (!IsDigit(c))
      break;
    value = value * 10 + static_cast<DWORD>(c - '0');
    if (value > 65535)
      return false;
  }
  *port = value;
  return true;
}

std::string HostPortText(const std::string& host, DWORD port) {
  if (host.empty())
    return {};
  const bool v6 = host.find(':') != std::string::npos && host.front() != '[';
  std::string text = v6 ? "[" + host + "]" : host;
  return text + ":" + std::to_string(port);
}

// ---------------------------------------------------------------------------------------
// The environment: lower-case names only, as curl reads them, since a CGI-style
// environment lets a request header set HTTP_PROXY.

bool EnvNoProxyMatches(const char* host) {
  const char* list = std::getenv("no_proxy");
  if (!list || !*list)
    list = std::getenv("NO_PROXY");
  if (!list || !*list)
    return false;
  std::string lowerHost;
  for (const char* h = host; *h; ++h)
    lowerHost += Lower(*h);
  std::string lowerList;
  for (const char* l = list; *l; ++l)
    lowerList += IsBlank(*l) ? ',' : Lower(*l);
  if (lowerList == "*")
    return true;
  // The environment's lists write "example.com" for the domain and all below it, and
  // sometimes a leading "*." or ".", which the list matcher reads the same way.
  std::string cleaned;
  std::size_t start = 0;
  while (start <= lowerList.size()) {
    std::size_t comma = lowerList.find(',', start);
    if (comma == std::string::npos)
      comma = lowerList.size();
    std::string_view e(lowerList.data() + start, comma - start);
    if (e.size() >= 2 && e[0] == '*' && e[1] == '.')
      e.remove_prefix(1);
    if (e == "*")
      return true;
    if (!e.empty()) {
      if (e.front() == '.' && std::string_view(lowerHost) == e.substr(1))
        return true;
      if (!cleaned.empty())
        cleaned += ',';
      cleaned.append(e);
    }
    start = comma + 1;
  }
  return ProxyMatchNoProxyList(cleaned.c_str(), lowerHost.c_str());
}

enum class EnvAnswer { kNone, kDirect, kProxy };

EnvAnswer EnvProxy(bool https, const char* host, std::string* outProxy, DWORD* outPort) {
  const char* value = std::getenv(https ? "https_proxy" : "http_proxy");
  if (!value || !*value)
    return EnvAnswer::kNone;
  if (EnvNoProxyMatches(host))
    return EnvAnswer::kDirect;
  std::string entry;
  if (!ProxyUrlToEntry(value, &entry))
    return EnvAnswer::kNone;
  return kxProxySupport::ParseProxyList(entry.c_str(), outProxy, outPort) ? EnvAnswer::kProxy
                                                                           : EnvAnswer::kNone;
}

bool OwnSettingProxy(std::string* outProxy, DWORD* outPort) {
  char overrule[260] = {};
  GetIniFileString("HTTP", "ProxyOverrule", "", overrule, sizeof(overrule));
  return overrule[0] && kxProxySupport::ParseProxyList(overrule, outProxy, outPort);
}

// ---------------------------------------------------------------------------------------
// Firefox.

// The value of `key` in `section` of an INI-style file; empty when absent.
std::string IniValue(const std::string& path, std::string_view section, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (!line.empty() && line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string::npos &&
                  std::string_view(line).substr(1, close - 1) == section;
      continue;
    }
    if (!inSection)
      continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && std::string_view(line).substr(0, eq) == key)
      return line.substr(eq + 1);
  }
  return {};
}

// The folder holding profiles.ini: the usual one, else the one of the sandboxed package.
std::string FirefoxFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    return {};
  for (const char* below : {"/.mozilla/firefox/", "/snap/firefox/common/.mozilla/firefox/"}) {
    std::string folder = std::string(home) + below;
    if (std::ifstream(folder + "profiles.ini").good())
      return folder;
  }
  return {};
}

constexpr std::size_t kPrefsLimit = 16u << 20;  // far above any real prefs.js

struct FirefoxScan {
  bool manual = false;
  std::string host;
  DWORD port = 0;
  bool listChecked = false;
  bool Complete() const { return manual && !host.empty() && port != 0; }
};

// Reads `"`-quoted text at `p` (after the comma and blanks) of at most `limit` bytes.
bool QuotedValue(const char*& p, const char* end, std::size_t limit, std::string* value) {
  if (p >= end || *p != '"')
    return false;
  ++p;
  const char* start = p;
  while (p < end && *p != '"')
    ++p;
  if (p >= end || static_cast<std::size_t>(p - start) > limit)
    return false;
  value->assign(start, p);
  ++p;
  return true;
}

bool AfterComma(const char*& p, const char* end) {
  if (p >= end || *p != ',')
    return false;
  ++p;
  while (p < end && IsBlank(*p))
    ++p;
  return true;
}

// Returns true with a proxy, false to go direct or when the profile names none.
bool ScanPrefs(const std::string& data, const char* host, std::string* outProxy, DWORD* outPort) {
  static constexpr std::string_view kPrefix = "user_pref(\"network.proxy.";
  FirefoxScan scan;
  const char* const end = data.data() + data.size();
  for (const char* p = data.data(); end - p >= 35; ++p) {
    if (std::memcmp(p, kPrefix.data(), kPrefix.size()) != 0)
      continue;
    const char* q = p + kPrefix.size();
    std::string_view rest(q, static_cast<std::size_t>(end - q));
    bool recognised = true;
    if (rest.starts_with("type\"")) {
      q += 5;
      if (!AfterComma(q, end) || end - q < 2 || q[0] != '1' || q[1] != ')')
        return false;
      q += 2;
      scan.manual = true;
    } else if (rest.starts_with("http\"")) {
      q += 5;
      if (!AfterComma(q, end) || !QuotedValue(q, end, 256, &scan.host))
        return false;
    } else if (rest.starts_with("http_port\"")) {
      q += 10;
      if (!AfterComma(q, end))
        return false;
      DWORD port = 0;
      std::size_t digits = 0;
      while (q < end && IsDigit(*q)) {
        port = port * 10 + static_cast<DWORD>(*q - '0');
        ++q;
        if (++digits > 5 || port > 65535)
          return false;
      }
      if (port == 0)
        return false;
      scan.port = port;
    } else if (rest.starts_with("no_proxies_on\"")) {
      q += 14;
      std::string list;
      if (!AfterComma(q, end) || !QuotedValue(q, end, 1024, &list))
        return false;
      if (ProxyMatchNoProxyList(list.c_str(), host))
        return false;
      scan.listChecked = true;
    } else {
      recognised = false;
    }
    if (recognised) {
      p = q - 1;
      if (scan.Complete() && scan.listChecked)
        break;
    }
  }
  if (!scan.Complete())
    return false;
  *outProxy = scan.host;
  *outPort = scan.port;
  return true;
}

// The common start of the browser and profile look-ups: traces it, refuses a missing host
// or answer (87) and empties the answer; `*port` then names the caller's port or `scratch`.
bool StartLookup(const char* name, const char* host, std::string* outProxy, DWORD** port, DWORD* scratch) {
  QtlLogPrintf("\n%s: for %s, doing lookup with max %s results\n", name, host ? host : "",
               *port ? "1" : "multiple");
  if (!outProxy || !host || !*host) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  outProxy->clear();
  if (!*port)
    *port = scratch;
  **port = 0;
  return true;
}

}  // namespace

ProxySystemSource ProxySetSystemSource(ProxySystemSource source) {
  return g_systemSource.exchange(source ? source : &LibproxySource);
}

bool ProxyMatchNoProxyList(const char* list, const char* host) {
  if (!list || !host || !*host)
    return false;
  std::string_view rest(list);
  while (!rest.empty() && IsBlank(rest.front()))
    rest.remove_prefix(1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    // Longer entries cannot be a host name or an address: they never match.
    if (!entry.empty() && entry.size() <= 259 && MatchEntry(entry, host))
      return true;
    if (comma == std::string_view::npos)
      return false;
    rest.remove_prefix(comma + 1);
    while (!rest.empty() && IsBlank(rest.front()))
      rest.remove_prefix(1);
  }
}

bool kxProxySupport::hosttolookupurl(std::string* out, const char* host) {
  static const char kName[] = "kxProxySupport::hosttolookupurl";
  if (!out) {
    QtlLogPrintf("\n%s: NULL output KxString pointer\n", kName);
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!host) {
    QtlLogPrintf("\n%s: NULL is not a valid host address\n", kName);
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!*host) {
    QtlLogPrintf("\n%s: '' is not a valid host address\n", kName);
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string_view text(host);
  std::string_view inner = text;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
    inner = inner.substr(1, inner.size() - 2);
  BYTE v6[16];
  BYTE v4[4];
  char buffer[64];
  out->assign("http://");
  if (!inner.empty() && Ipv6TextParse(inner.data(), inner.data() + inner.size(), v6)) {
    unsigned short g[8];
    for (int i = 0; i < 8; ++i)
      g[i] = static_cast<unsigned short>((v6[2 * i] << 8) | v6[2 * i + 1]);
    std::snprintf(buffer, sizeof(buffer), "[%hX:%hX:%hX:%hX:%hX:%hX:%hX:%hX]", g[0], g[1], g[2],
                  g[3], g[4], g[5], g[6], g[7]);
    out->append(buffer);
  } else if (ParseIpv4Literal(text, false, v4, nullptr)) {
    std::snprintf(buffer, sizeof(buffer), "%hhu.%hhu.%hhu.%hhu", v4[0], v4[1], v4[2], v4[3]);
    out->append(buffer);
  } else {
    out->append(text);
  }
  QtlLogPrintf("\n%s: cleanUrl='%s'\n", kName, out->c_str());
  return true;
}

bool kxProxySupport::ParseProxyList(const char* list, std::string* outProxy, DWORD* outPort) {
  if (!outProxy || !list || !*list) {
    if (outProxy)
      outProxy->clear();
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  outProxy->clear();
  const char* p = list;
  while (*p) {
    while (*p == ';' || IsBlank(*p))
      ++p;
    const char* start = p;
    while (*p && *p != ';' && !IsBlank(*p))
      ++p;
    const std::string_view entry(start, static_cast<std::size_t>(p - start));
    if (entry.empty())
      continue;
    std::string_view rest = entry;
    // A scheme prefix only where "://" follows: "proxy:8080" is a host and a port.
    bool hadScheme = false;
    std::size_t n = 0;
    while (n < rest.size() && IsAlnum(rest[n]))
      ++n;
    if (n > 0 && rest.substr(n).starts_with("://")) {
      rest.remove_prefix(n + 1);
      while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
      hadScheme = true;
    }
    std::string_view host;
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) {
        if (!hadScheme)
          continue;
        host = rest;
      } else {
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':')
          portText = rest.substr(close + 1);
      }
    } else {
      const std::size_t colon = rest.rfind(':');
      host = rest.substr(0, colon);
      if (colon != std::string_view::npos)
        portText = rest.substr(colon);
    }
    if (host.empty())
      continue;
    if (portText.empty())
      portText = ":3128";
    DWORD port = 0;
    if (!DecimalPort(portText.substr(1), &port))
      continue;
    if (outPort) {
      outProxy->assign(host);
      *outPort = port;
      return true;
    }
    if (!outProxy->empty())
      outProxy->push_back(';');
    const bool v6 = host.find(':') != std::string_view::npos && host.front() != '[';
    if (v6)
      outProxy->push_back('[');
    outProxy->append(host);
    if (v6)
      outProxy->push_back(']');
    outProxy->push_back(':');
    outProxy->append(portText.substr(1));
  }
  return !outProxy->empty();
}

bool kxProxySupport::oslibproxyforurl(const char* host, std::string* outProxy, DWORD* outPort) {
  static const char kName[] = "kxProxySupport::oslibproxyforurl";
  QtlLogPrintf("\n%s: for %s, doing lookup with max %s results\n", kName, host ? host : "",
               outPort ? "1" : "multiple");
  if (outProxy)
    outProxy->clear();
  if (outPort)
    *outPort = 0;
  std::string url;
  if (!outProxy || !hosttolookupurl(&url, host))
    return false;
  std::vector<std::string> answers;
  if (!g_systemSource.load()(url.c_str(), &answers)) {
    QtlLogPrintf("\n%s: %s failed\n", kName, "px_proxy_factory_get_proxies");
    return false;
  }
  // In order of preference: a leading "direct://" means no proxy; entries no request of
  // ours can use are passed over.
  std::string joined;
  for (const std::string& answer : answers) {
    if (StartsWithNoCase(answer, "direct://")) {
      if (joined.empty()) {
        QtlLogPrintf("\n%s: NoProxy returned\n", kName);
        return false;
      }
      break;
    }
    std::string entry;
    if (ProxyUrlToEntry(answer, &entry)) {
      if (!joined.empty())
        joined.push_back(';');
      joined += entry;
    }
  }
  const bool found = !joined.empty() && ParseProxyList(joined.c_str(), outProxy, outPort);
  QtlLogPrintf("\n%s: Proxy returned='%s' type=%u\n, parsed='%s'", kName, joined.c_str(),
               found ? 3u : 1u, outProxy->c_str());
  if (!found) {
    outProxy->clear();
    if (outPort)
      *outPort = 0;
  }
  return found;
}

bool kxProxySupport::ieproxyforurl(const char* host, std::string* outProxy, DWORD* outPort) {
  static const char kName[] = "kxProxySupport::ieproxyforurl";
  DWORD port = 0;
  if (!StartLookup(kName, host, outProxy, &outPort, &port))
    return false;
  if (OsSysInfo.version == 0x0600) {
    QtlLogPrintf("\n%s: Lookup disabled for NT 6.00\n", kName);
    QtlLogPrintf("\n%s: This check not on Vista\n", kName);
    return false;
  }
  if (OwnSettingProxy(outProxy, outPort))
    return true;
  outProxy->clear();
  *outPort = 0;
  if (EnvProxy(false, host, outProxy, outPort) == EnvAnswer::kProxy)
    return true;
  outProxy->clear();
  *outPort = 0;
  return false;
}

bool kxProxySupport::firefoxproxyforurl(const char* host, std::string* outProxy, DWORD* outPort) {
  static const char kName[] = "kxProxySupport::firefoxproxyforurl";
  DWORD port = 0;
  if (!StartLookup(kName, host, outProxy, &outPort, &port))
    return false;
  const std::string folder = FirefoxFolder();
  if (folder.empty())
    return false;
  const std::string profile = IniValue(folder + "profiles.ini", "Profile0", "Path");
  if (profile.empty())
    return false;
  const std::string relative = IniValue(folder + "profiles.ini", "Profile0", "IsRelative");
  const bool absolute = relative == "0" && profile.front() == '/';
  const std::string prefs = (absolute ? profile : folder + profile) + "/prefs.js";
  std::ifstream in(prefs, std::ios::binary);
  if (!in)
    return false;
  std::string data;
  char chunk[4096];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kPrefsLimit)
      return false;
  }
  const bool found = ScanPrefs(data, host, outProxy, outPort);
  if (!found) {
    outProxy->clear();
    *outPort = 0;
  }
  QtlLogPrintf("\n%s: %s '%s' port %u\n", kName, found ? "found" : "none", outProxy->c_str(),
               static_cast<unsigned>(*outPort));
  return found;
}

bool kxProxySupport::proxyforurl(DWORD type, const char* host, std::string* outProxy,
                                 DWORD* outPort) {
  static const char kName[] = "kxProxySupport::proxyforurl";
  if (!outProxy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  outProxy->clear();
  if (outPort)
    *outPort = 0;
  if (!host || !*host) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (OsSysInfo.version == 0)
    OsVersionInit();
  QtlLogPrintf("\n%s: for %s, doing lookup type %u with max %s results\n", kName, host,
               static_cast<unsigned>(type), outPort ? "1" : "multiple");
  switch (type) {
    case kProxyLookupAll:
      return oslibproxyforurl(host, outProxy, outPort) || ieproxyforurl(host, outProxy, outPort) ||
             firefoxproxyforurl(host, outProxy, outPort);
    case kProxyLookupUser:
      return ieproxyforurl(host, outProxy, outPort);
    case kProxyLookupFirefox:
      return firefoxproxyforurl(host, outProxy, outPort);
    case kProxyLookupNone:
    case kProxyLookupNoneAlso:
      return false;
    case kProxyLookupSystem:
      return oslibproxyforurl(host, outProxy, outPort);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
}

std::string ProxyChoice::Text() const { return HostPortText(host, port); }

ProxyChoice ProxyForRequest(const char* scheme, const char* host, const char* configured) {
  ProxyChoice choice;
  if (!host || !*host)
    return choice;
  if ((configured && *configured &&
       kxProxySupport::ParseProxyList(configured, &choice.host, &choice.port)) ||
      OwnSettingProxy(&choice.host, &choice.port)) {
    choice.origin = ProxyOrigin::kConfigured;
    return choice;
  }
  choice = {};
  const bool https = scheme && StartsWithNoCase(scheme, "https") && scheme[5] == 0;
  switch (EnvProxy(https, host, &choice.host, &choice.port)) {
    case EnvAnswer::kDirect:
      return {};
    case EnvAnswer::kProxy:
      choice.origin = ProxyOrigin::kDiscovered;
      return choice;
    case EnvAnswer::kNone:
      break;
  }
  choice = {};
  if (kxProxySupport::oslibproxyforurl(host, &choice.host, &choice.port) ||
      kxProxySupport::firefoxproxyforurl(host, &choice.host, &choice.port)) {
    choice.origin = ProxyOrigin::kDiscovered;
    return choice;
  }
  return {};
}
