#include "lib/lines/http_legacy.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/ini_settings.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/web_url.h"
#include "platform/net/wininet.h"
#include "platform/sys/error.h"
#include "platform/sys/module.h"

namespace {

constexpr const char* kAgent = "Kovra-CS-Client/1.01";
// WinINet wants some login for the HTTP service; no server here ever asks for one, and this
// layer never sends it.
constexpr const char* kPlaceholderLogin = "anonymous";
constexpr int kDialogKind = 1;
constexpr const char* kDialogTitle = "Proxy authentication";
constexpr size_t kDialogBufferSize = 256;

struct ProxyCache {
  std::mutex mutex;  // held across the first look-up: concurrent first requests wait for it
  std::string host;
  std::int32_t port = -1;  // -1: not looked up yet; 0: no proxy
  ProxyOrigin origin = ProxyOrigin::kNone;
};

ProxyCache& Cache() {
  static ProxyCache cache;
  return cache;
}

std::atomic<KxHttpLegacyProxyLookup> g_lookup{nullptr};
std::atomic<KxProxyAuthDialogFn> g_dialog{nullptr};

ProxyChoice UserSettingsLookup(const char* host) {
  ProxyChoice choice;
  if (!kxProxySupport::proxyforurl(kProxyLookupUser, host, &choice.host, &choice.port) ||
      choice.host.empty())
    return {};
  // The user's settings are the program's own [HTTP] "ProxyOverrule" or else the
  // environment; only the first is a proxy the user chose for this program.
  char overrule[260] = {};
  GetIniFileString("HTTP", "ProxyOverrule", "", overrule, sizeof overrule);
  std::string ownHost;
  DWORD ownPort = 0;
  const bool own = overrule[0] != '\0' &&
                   kxProxySupport::ParseProxyList(overrule, &ownHost, &ownPort) &&
                   ownHost == choice.host && ownPort == choice.port;
  choice.origin = own ? ProxyOrigin::kConfigured : ProxyOrigin::kDiscovered;
  return choice;
}

// The cached proxy (empty host: direct), looked up by the first request of the process.
ProxyChoice CachedProxy(const char* host) {
  ProxyCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  if (cache.port == -1) {
    cache.port = 0;
    cache.host.clear();
    cache.origin = ProxyOrigin::kNone;
    KxHttpLegacyProxyLookup lookup = g_lookup.load();
    const ProxyChoice found = (lookup ? lookup : UserSettingsLookup)(host);
    if (!found.host.empty() && found.port != 0 && found.port < 65536) {
      cache.host = found.host;
      cache.port = static_cast<std::int32_t>(found.port);
      cache.origin = found.origin;
    }
  }
  ProxyChoice choice;
  if (cache.port > 0) {
    choice.host = cache.host;
    choice.port = static_cast<DWORD>(cache.port);
    choice.origin = cache.origin;
  }
  return choice;
}

__attribute__((format(printf, 1, 2))) void LegacyLog(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  ServiceClientTrace(line);
}

// "HttpDone" closes every request's lines, however the request ends.
struct DoneLine {
  DoneLine() = default;
  DoneLine(const DoneLine&) = delete;
  DoneLine& operator=(const DoneLine&) = delete;
  ~DoneLine() { LegacyLog("HttpDone"); }
};

struct Handles {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (request != nullptr) InternetCloseHandle(request);
    if (connection != nullptr) InternetCloseHandle(connection);
    if (session != nullptr) InternetCloseHandle(session);
  }
};

std::int32_t StatusForSendFailure(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_CANNOT_CONNECT:
      return kHttpStatusCannotConnect;
    case ERROR_INTERNET_CONNECTION_RESET:
      return kHttpStatusConnectionError;
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return kHttpStatusDateInvalid;
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return kHttpStatusNameMismatch;
    case ERROR_INTERNET_INVALID_CA:
      return kHttpStatusUntrustedAuthority;
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return kHttpStatusRevoked;
    default:
      return static_cast<std::int32_t>(error);
  }
}

KxProxyAuthDialogFn FindProxyAuthDialog() {
  if (KxProxyAuthDialogFn given = g_dialog.load()) return given;
  return reinterpret_cast<KxProxyAuthDialogFn>(
      GetProcAddress(GetModuleHandleA(nullptr), "_ProxyAuthDialog"));
}

// The session's proxy text as the dialog is shown it; empty when it cannot be read.
std::vector<char> SessionProxyInfo(HINTERNET session) {
  DWORD size = 0;
  if (InternetQueryOptionA(session, INTERNET_OPTION_PROXY, nullptr, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(INTERNET_PROXY_INFO))
    return {};
  std::vector<char> buffer(size);
  if (!InternetQueryOptionA(session, INTERNET_OPTION_PROXY, buffer.data(), &size)) return {};
  return buffer;
}

// Asks the user for proxy credentials after a 407; true when the request is to be sent
// again.
bool AskForProxyCredentials(const Handles& h) {
  const KxProxyAuthDialogFn dialog = FindProxyAuthDialog();
  if (dialog == nullptr) {
    // Only an explicit "try again" resends: a closed or cancelled dialog answers nonzero
    // too, and taking that for a retry would send the request to the proxy without end.
    const DWORD answer =
        InternetErrorDlg(nullptr, h.request, ERROR_INTERNET_INCORRECT_PASSWORD,
                         FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                             FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                         nullptr);
    if (answer != ERROR_INTERNET_FORCE_RETRY) return false;
    LegacyLog(" HTTPSC(resend) ");
    return true;
  }
  const std::vector<char> info = SessionProxyInfo(h.session);
  const char* proxyText = nullptr;
  if (!info.empty()) {
    INTERNET_PROXY_INFO record;
    std::memcpy(&record, info.data(), sizeof record);
    proxyText = record.lpszProxy;
  }
  char user[kDialogBufferSize] = {};
  char password[kDialogBufferSize] = {};
  const int answer = dialog(kDialogKind, kDialogTitle, proxyText, user, password);
  bool resend = false;
  if (answer == 1) {
    // The dialog may fill a buffer to the last byte without a terminating zero.
    InternetSetOptionA(h.request, INTERNET_OPTION_PROXY_USERNAME, user,
                       static_cast<DWORD>(strnlen(user, sizeof user)));
    InternetSetOptionA(h.request, INTERNET_OPTION_PROXY_PASSWORD, password,
                       static_cast<DWORD>(strnlen(password, sizeof password)));
    LegacyLog(" HTTPSC(resend_auth) ");
    resend = true;
  }
  explicit_bzero(password, sizeof password);
  return resend;
}

// The announced body length: 0 when none was seen, -1 when it is out of range.
std::int32_t ParseContentLength(const char* value) {
  const long long n = std::strtoll(value, nullptr, 10);
  if (n < 0 || n >= 0x7FFFFFFF) return -1;
  return static_cast<std::int32_t>(n);
}

void ReadResponse(HINTERNET request, KxHttpResponse* response) {
  DWORD size = 0;
  HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, nullptr, &size, nullptr);
  if (size == 0) return;
  char* raw = new (std::nothrow) char[size + 1];
  if (raw == nullptr) {
    LegacyLog("Internet response parse our of memory!\n");
    response->SetStatus(kHttpStatusOutOfMemory);
    return;
  }
  std::unique_ptr<char[]> owner(raw);
  DWORD got = size;
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, raw, &got, nullptr)) return;
  raw[size] = '\0';

  std::int32_t length = 0;
  const char* end = raw + size;
  const char* line = raw;
  line += std::strlen(line) + 1;  // the status line
  while (line < end && *line != '\0') {
    const std::string text(line);
    line += text.size() + 1;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = text.substr(0, colon);
    size_t v = colon + 1;
    while (v < text.size() && text[v] == ' ') ++v;
    const std::string value = text.substr(v);
    response->AddHeader(name, value);
    // Header names carry no case in HTTP: a server writing "content-length" announces
    // its body just as well.
    if (strcasecmp(name.c_str(), "Content-Length") == 0)
      length = ParseContentLength(value.c_str());
  }
  if (length <= 0) return;

  std::int64_t total = 0;
  std::vector<char> chunk;
  do {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
      // The connection broke before the announced length arrived: keep what came and
      // say so rather than hand on a silently short body.
      response->SetStatus(StatusForSendFailure(GetLastError()));
      return;
    }
    // Never past the announced length: the rest of a connection is not this body.
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::int64_t>(available, length - total));
    total += wanted;
    chunk.resize(wanted);
    DWORD read = 0;
    if (!InternetReadFile(request, chunk.data(), wanted, &read)) {
      response->SetStatus(StatusForSendFailure(GetLastError()));
      return;
    }
    if (read == 0) return;
    response->AppendBody(chunk.data(), read);
  } while (total < length);
}

}  // namespace

void KxHttpLegacySend(KxHttpResponse* response, const std::map<std::string, std::string>& headers,
                      const std::string& body, const std::string& proxyUser,
                      const std::string& proxyPassword, const char* scheme, const char* host,
                      std::uint16_t port, const char* verb, const char* path, int timeoutMs) {
  const DoneLine done;
  const std::string hostText = host ? host : "";
  const std::string verbText = verb ? verb : "";
  const std::string pathText = path ? path : "";
  LegacyLog("server: \"%s\"\n", hostText.c_str());
  LegacyLog("path: \"%s\"\n", KxRedactUrlForTrace(pathText).c_str());

  std::map<std::string, std::string> requestHeaders = headers;
  if (verbText == "POST" && !body.empty())
    requestHeaders["content-length"] = std::to_string(body.size());
  auto accept = requestHeaders.find("accept");
  const std::string acceptType = accept != requestHeaders.end() ? accept->second : "*.*";

  const ProxyChoice proxy = CachedProxy(hostText.c_str());

  Handles h;
  if (proxy.port != 0) {
    h.session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PROXY, proxy.Text().c_str(), nullptr, 0);
  } else {
    h.session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  }
  if (h.session == nullptr) {
    LegacyLog("Internet openning failed, err=%d\n", static_cast<int>(GetLastError()));
    return;
  }
  DWORD ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 10000;
  InternetSetOptionA(h.session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
  ms = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 30000;
  InternetSetOptionA(h.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  InternetSetOptionA(h.session, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);

  h.connection = InternetConnectA(h.session, hostText.c_str(), port, kPlaceholderLogin,
                                  kPlaceholderLogin, INTERNET_SERVICE_HTTP, 0, 0);
  if (h.connection == nullptr) {
    LegacyLog("Internet connecting failed, err=%d\n", static_cast<int>(GetLastError()));
    return;
  }

  DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES;
  if (scheme != nullptr && std::strcmp(scheme, "https") == 0) flags |= INTERNET_FLAG_SECURE;
  if (proxy.port != 0) flags |= INTERNET_FLAG_KEEP_CONNECTION;
  const char* acceptTypes[] = {acceptType.c_str(), nullptr};
  h.request = HttpOpenRequestA(h.connection, verbText.c_str(), pathText.c_str(), nullptr, nullptr,
                               acceptTypes, flags, 0);
  if (h.request == nullptr) {
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_INTERNET_INTERNAL_ERROR;
    LegacyLog("Internet request failed, err=%d\n", static_cast<int>(error));
    return;
  }

  std::string block;
  for (const auto& [name, value] : requestHeaders) block += name + ": " + value + "\r\n";
  // The caller's credentials belong to the proxy the user configured for this program; a
  // proxy found in the environment may be anyone's.
  if (proxy.MaySendCredentials()) {
    if (!proxyUser.empty())
      InternetSetOptionA(h.request, INTERNET_OPTION_PROXY_USERNAME,
                         const_cast<char*>(proxyUser.c_str()),
                         static_cast<DWORD>(proxyUser.size()));
    if (!proxyPassword.empty())
      InternetSetOptionA(h.request, INTERNET_OPTION_PROXY_PASSWORD,
                         const_cast<char*>(proxyPassword.c_str()),
                         static_cast<DWORD>(proxyPassword.size()));
  }

  auto send = [&] {
    return HttpSendRequestA(h.request, block.c_str(), 0xFFFFFFFF,
                            const_cast<char*>(body.data()), static_cast<DWORD>(body.size()));
  };
  for (;;) {
    if (!send()) {
      const DWORD first = GetLastError();
      bool recovered = false;
      if (first == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED) {
        LegacyLog(" HTTPSC(12044) ");
        recovered = send() != FALSE;
      }
      if (!recovered) {
        const DWORD current = GetLastError();
        response->SetStatus(StatusForSendFailure(first));
        LegacyLog("Internet request send failed, err=%d\n", static_cast<int>(current));
        return;
      }
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (HttpQueryInfoA(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                       &size, nullptr))
      response->SetStatus(static_cast<std::int32_t>(status));
    // Each resend follows a user's answer, so there is no count to limit them by.
    if (status == 407 && AskForProxyCredentials(h)) continue;
    break;
  }
  ReadResponse(h.request, response);
}

KxProxyAuthDialogFn KxHttpLegacySetProxyAuthDialog(KxProxyAuthDialogFn dialog) {
  return g_dialog.exchange(dialog);
}

KxHttpLegacyProxyLookup KxHttpLegacySetProxyLookup(KxHttpLegacyProxyLookup lookup) {
  return g_lookup.exchange(lookup);
}

void KxHttpLegacyResetProxyCacheForTesting() {
  ProxyCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  cache.port = -1;
  cache.host.clear();
  cache.origin = ProxyOrigin::kNone;
}
