#include "lib/lines/http_request.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "lib/base/ini_settings.h"
#include "lib/lines/http_legacy.h"
#include "lib/lines/lines_testing.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/version.h"

namespace {

constexpr const WCHAR* kUserAgent = u"Kovra-CS-Client/1.01";

std::atomic<bool> g_processUseProxy{true};
std::atomic<KxHttpProxyLookup> g_proxyLookup{nullptr};
std::atomic<KxHttpTraceHook> g_traceHook{nullptr};
std::atomic<WORD> g_versionWordForTest{0};
std::mutex g_timeoutsMutex;
KxHttpTimeouts g_timeouts;

KxHttpTimeouts CurrentTimeouts() {
  std::lock_guard lock(g_timeoutsMutex);
  return g_timeouts;
}

ProxyChoice DefaultProxyLookup(const char* scheme, const char* host) {
  return ProxyForRequest(scheme, host, nullptr);
}

__attribute__((format(printf, 1, 2))) void KxWinHttpTrace(const char* format, ...) {
  KxHttpTraceHook hook = g_traceHook.load();
  if (hook == nullptr) return;
  char message[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char line[300];
  std::snprintf(line, sizeof line, "<WH:%02d:%02d:%02d.%03d:%s>\n", local.tm_hour,
                local.tm_min, local.tm_sec, ms, message);
  hook(line);
}

// A path as a trace may show it: query strings carry tickets, codes and secrets.
std::string PathForTrace(const std::string& path) {
  const size_t query = path.find('?');
  return query == std::string::npos ? path : path.substr(0, query) + "?...";
}

std::u16string Wide(const std::string& text) { return pgr::sys::Utf8ToUtf16String(text); }

std::string Trim(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out.push_back(c);
  size_t b = 0, e = out.size();
  while (b < e && (out[b] == ' ' || out[b] == '\t')) ++b;
  while (e > b && (out[e - 1] == ' ' || out[e - 1] == '\t')) --e;
  return out.substr(b, e - b);
}

void OnSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, void* info,
                            DWORD infoLength) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
      infoLength < sizeof(DWORD))
    return;
  DWORD flags;
  std::memcpy(&flags, info, sizeof flags);
  *reinterpret_cast<DWORD*>(context) |= flags;
}

struct NavigateContext {
  KxHttpResponse* response;
  const std::map<std::string, std::string>& headers;
  const std::string& body;
  const std::string& proxyUser;
  const std::string& proxyPassword;
  DWORD* securityFailure;
  KxHttpRequestFactoryWin* factory;
  int timeoutMs;  // the request's own time-out; 0: the session's
  KxHttpLimits limits;
};

struct KxWinHttpConnection {
  KxHttpRequestFactoryWin* factory = nullptr;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  std::string scheme;
  std::string host;
  std::string verb;
  std::string path;
  std::uint16_t port = 0;
  std::string headerBlock;
  DWORD lastError = 0;
  std::string failedStep;
  bool useProxy = false;

  DWORD Failed(const char* step) {
    lastError = GetLastError();
    if (lastError == 0) lastError = ERROR_WINHTTP_INTERNAL_ERROR;
    failedStep = step;
    return lastError;
  }

  void CloseRequest() {
    if (request != nullptr) WinHttpCloseHandle(request);
    if (connection != nullptr) WinHttpCloseHandle(connection);
    request = nullptr;
    connection = nullptr;
  }

  void Open(KxHttpRequestFactoryWin* owner, const char* scheme_, const char* host_,
            std::uint16_t port_, const char* verb_, const char* path_) {
    factory = owner;
    scheme = scheme_ ? scheme_ : "";
    host = host_ ? host_ : "";
    port = port_;
    verb = verb_ ? verb_ : "";
    path = path_ ? path_ : "";
    lastError = 0;
    failedStep.clear();
    if (factory != nullptr) {
      session = factory->Session();
      useProxy = !factory->GetSkipProxy();
      if (session == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        Failed("WinHttpOpen");
      }
      return;
    }
    useProxy = g_processUseProxy.load();
    session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    if (session == nullptr) {
      Failed("WinHttpOpen");
      return;
    }
    const KxHttpTimeouts t = CurrentTimeouts();
    if (!WinHttpSetTimeouts(session, t.resolve, t.connect, t.send, t.receive))
      Failed("WinHttpSetTimeouts");
  }

  void Close() {
    CloseRequest();
    if (factory == nullptr && session != nullptr) WinHttpCloseHandle(session);
    session = nullptr;
  }

  DWORD Prepare(const NavigateContext& ctx) {
    connection = WinHttpConnect(session, Wide(host).c_str(), port, 0);
    if (connection == nullptr) return Failed("WinHttpConnect");
    const bool secure = scheme == "https";
    request = WinHttpOpenRequest(connection, Wide(verb).c_str(), Wide(path).c_str(), nullptr,
                                 nullptr, nullptr,
                                 WINHTTP_FLAG_REFRESH | (secure ? WINHTTP_FLAG_SECURE : 0));
    if (request == nullptr) return Failed("WinHttpOpenRequest");
    // A factory's session is shared: a request's own time-out goes on its handle.
    if (ctx.timeoutMs > 0 &&
        !WinHttpSetTimeouts(request, ctx.timeoutMs, ctx.timeoutMs, ctx.timeoutMs, ctx.timeoutMs))
      return Failed("WinHttpSetTimeouts-2");
    if (ctx.limits.deadlineMs > 0) {
      DWORD ms = static_cast<DWORD>(ctx.limits.deadlineMs);
      if (!WinHttpSetOption(request, WINHTTP_OPTION_TRANSFER_DEADLINE, &ms, sizeof ms))
        return Failed("WinHttpSetOption-4");
    }
    if (ctx.limits.maxBodyBytes > 0) {
      DWORD bytes = ctx.limits.maxBodyBytes;
      if (!WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_BODY, &bytes, sizeof bytes))
        return Failed("WinHttpSetOption-5");
    }
    DWORD_PTR word = reinterpret_cast<DWORD_PTR>(ctx.securityFailure);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &word, sizeof word);
    DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable))
      return Failed("WinHttpSetOption-1");
    if (secure) {
      DWORD enable = WINHTTP_ENABLE_SSL_REVOCATION;
      if (!WinHttpSetOption(request, WINHTTP_OPTION_ENABLE_FEATURE, &enable, sizeof enable))
        return Failed("WinHttpSetOption-3");
    }
    headerBlock.clear();
    for (const auto& [name, value] : ctx.headers) headerBlock += name + ": " + value + "\r\n";

    if (useProxy) {
      KxHttpProxyLookup lookup = g_proxyLookup.load();
      const ProxyChoice choice = (lookup ? lookup : DefaultProxyLookup)(scheme.c_str(),
                                                                       host.c_str());
      const std::string text = choice.Text();
      if (!text.empty()) {
        std::u16string wide = Wide(text);
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide.data(), nullptr};
        if (!WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
          KxWinHttpTrace("proxyforurl_fail");
        } else if ((!ctx.proxyUser.empty() || !ctx.proxyPassword.empty()) &&
                   choice.MaySendCredentials()) {
          // Credentials belong to the proxy the user configured; one found by discovery
          // may be anyone's.
          WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                Wide(ctx.proxyUser).c_str(), Wide(ctx.proxyPassword).c_str(),
                                nullptr);
        }
      }
    }
    return 0;
  }

  DWORD SendOnce(const NavigateContext& ctx) {
    const std::u16string headers = Wide(headerBlock);
    if (!WinHttpSendRequest(request, headers.c_str(), WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED,
                            const_cast<char*>(ctx.body.data()),
                            static_cast<DWORD>(ctx.body.size()),
                            static_cast<DWORD>(ctx.body.size()), 0))
      return Failed("WinHttpSendRequest");
    return 0;
  }

  DWORD Receive(const NavigateContext& ctx) {
    if (!WinHttpReceiveResponse(request, nullptr)) return Failed("WinHttpReceiveResponse");
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             nullptr, &status, &size, nullptr))
      return Failed("WinHttpQueryHeaders");
    ctx.response->SetStatus(static_cast<std::int32_t>(status));

    size = 0;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS, nullptr, nullptr, &size,
                             nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      return Failed("WinHttpQueryHeaders-2");
    if (size != 0) {
      std::u16string raw(size / 2 + 8, u'\0');
      DWORD bytes = static_cast<DWORD>(raw.size() * sizeof(WCHAR));
      if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS, nullptr, raw.data(), &bytes,
                               nullptr))
        return Failed("WinHttpQueryHeaders-3");
      ParseRawHeaders(raw, ctx.response);
    }

    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request, &available))
        return Failed("WinHttpQueryDataAvailable");
      if (available == 0) return 0;
      std::vector<std::uint8_t> chunk(available);
      DWORD filled = 0;
      while (filled < available) {
        DWORD got = 0;
        if (!WinHttpReadData(request, chunk.data() + filled, available - filled, &got))
          return Failed("WinHttpReadData");
        if (got == 0) {
          // The connection ended short of the announced count; waiting for more would
          // never end. Keep what arrived and report the response as broken.
          ctx.response->AppendBody(chunk.data(), filled);
          SetLastError(ERROR_WINHTTP_CONNECTION_ERROR);
          return Failed("WinHttpReadData");
        }
        filled += got;
      }
      ctx.response->AppendBody(chunk.data(), filled);
    }
  }

  static void ParseRawHeaders(const std::u16string& raw, KxHttpResponse* response) {
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find(u'\0', pos);
      if (end == std::u16string::npos) end = raw.size();
      if (end == pos) break;  // the empty line ends the list
      std::string line;
      pgr::sys::Utf16ToUtf8String(std::u16string_view(raw).substr(pos, end - pos), &line);
      pos = end + 1;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;  // the status line
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      response->AddHeader(line.substr(0, colon), line.substr(v));
    }
  }
};

void SwitchProxyUse(KxWinHttpConnection& c) {
  if (c.useProxy) {
    KxWinHttpTrace("skip_proxy");
    c.useProxy = false;
    if (c.factory) {
      c.factory->SetSkipProxy(true);
    } else {
      g_processUseProxy.store(false);
    }
  } else {
    KxWinHttpTrace("restore_proxy");
    c.useProxy = true;
    if (c.factory) {
      c.factory->SetSkipProxy(false);
    } else {
      g_processUseProxy.store(true);
    }
  }
}

std::int32_t StatusForFailure(DWORD result, DWORD securityFailure) {
  if (securityFailure != 0) {
    if (securityFailure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return kHttpStatusRevoked;
    if (securityFailure & (WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR |
                           WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT))
      return kHttpStatusSecureFailure;
    if (securityFailure & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
      return kHttpStatusUntrustedAuthority;
    if (securityFailure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
      return kHttpStatusNameMismatch;
    if (securityFailure & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
      return kHttpStatusDateInvalid;
    return kHttpStatusSecureFailure;
  }
  switch (result) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return kHttpStatusCannotConnect;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return kHttpStatusNameNotResolved;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return kHttpStatusConnectionError;
    default:
      return static_cast<std::int32_t>(result);
  }
}

void KxWinHttpDoNavigate(const NavigateContext& ctx, const char* scheme, const char* host,
                         std::uint16_t port, const char* verb, const char* path) {
  KxWinHttpTrace("DoNavigate[%p] start %s", static_cast<const void*>(&ctx),
                 PathForTrace(path ? path : "").c_str());
  KxWinHttpConnection c;
  c.Open(ctx.factory, scheme, host, port, verb, path);
  if (c.session != nullptr) {
    // The word itself is attached to each request handle (Prepare), not to the session:
    // a factory's session is shared by concurrent navigations, and a session-wide word
    // would let one navigation's failure land in another's word after it was freed.
    WinHttpSetStatusCallback(c.session, OnSecureFailure,
                             WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  }
  if (c.lastError == 0) {
    int resends = 0;
    int proxySwitches = 0;
    DWORD result = 0;
    for (;;) {
      result = c.Prepare(ctx);
      if (result != 0) break;
      result = c.SendOnce(ctx);
      while (result == ERROR_WINHTTP_RESEND_REQUEST) {
        if (resends == 2) break;
        ++resends;
        result = c.SendOnce(ctx);
      }
      if (result == ERROR_WINHTTP_RESEND_REQUEST) break;
      if (result == ERROR_WINHTTP_CANNOT_CONNECT || result == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
          result == ERROR_WINHTTP_LOGIN_FAILURE || result == ERROR_WINHTTP_TIMEOUT) {
        if (proxySwitches == 1) break;
        SwitchProxyUse(c);
        ++proxySwitches;
        c.lastError = 0;
        c.CloseRequest();
        continue;
      }
      if (result != 0) break;
      result = c.Receive(ctx);
      break;
    }
    if (result != 0) {
      KxWinHttpTrace("err:%d:%s", static_cast<int>(result), c.failedStep.c_str());
      ctx.response->SetStatus(StatusForFailure(result, *ctx.securityFailure));
    }
  }
  KxWinHttpTrace("DoNavigate[%p] end", static_cast<const void*>(&ctx));
  c.Close();
}

}  // namespace

// ---- KxHttpResponse ----

void KxHttpResponse::AppendBody(const void* bytes, size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  body_.insert(body_.end(), p, p + count);
}

bool KxHttpResponse::GetBodyText(std::string* text) const {
  if (body_.empty()) return false;
  text->assign(body_.begin(), body_.end());
  return true;
}

void KxHttpResponse::AddHeader(const std::string& name, const std::string& value) {
  std::string key = Trim(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  headers_[key] = Trim(value);
}

bool KxHttpResponse::GetHeader(const std::string& name, std::string* value) const {
  auto it = headers_.find(name);
  if (it == headers_.end()) return false;
  *value = it->second;
  return true;
}

void KxHttpResponse::Reset() {
  body_.clear();
  headers_.clear();
  status_ = -1;
}

// ---- CKXHttpRequest ----

CKXHttpRequest::CKXHttpRequest(KxHttpResponse* response, const char* proxyUser,
                               const char* proxyPassword)
    : response_(response),
      proxyUser_(proxyUser ? proxyUser : ""),
      proxyPassword_(proxyPassword ? proxyPassword : "") {
  char agent[96];
  std::snprintf(agent, sizeof agent, "Pelgar-WebModuleClient/1.01.%02d.%02d (Windows NT)",
                kWebClientProductMajor, kWebClientProductMinor);
  headers_["accept"] = "*/*";
  headers_["connection"] = "close";
  headers_["user-agent"] = agent;
}

CKXHttpRequest::~CKXHttpRequest() = default;

void CKXHttpRequest::SetHeader(const char* name, const char* value) {
  headers_[name ? name : ""] = value ? value : "";
}

void CKXHttpRequest::SetBody(const std::string& body) { body_ = body; }

void CKXHttpRequest::Send(const char* scheme, const char* host, std::uint16_t port,
                          const char* verb, const char* path) {
  DWORD versionWord = g_versionWordForTest.load();
  if (versionWord == 0) {
    const DWORD v = GetVersion();
    versionWord = ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
  }
  if (versionWord <= 0x0501) {
    KxHttpLegacySend(response_, headers_, body_, proxyUser_, proxyPassword_, scheme, host, port,
                     verb, path, timeoutMs_);
    return;
  }
  auto securityFailure = std::make_unique<DWORD>(0);
  NavigateContext ctx{response_,  headers_,       body_,
                      proxyUser_, proxyPassword_, securityFailure.get(),
                      factory_,   timeoutMs_,     limits_};
  KxWinHttpDoNavigate(ctx, scheme, host, port, verb, path);
}

// ---- the factory ----

KxHttpRequestFactoryWin::KxHttpRequestFactoryWin() {
  session_ = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  if (session_ != nullptr) {
    const KxHttpTimeouts t = CurrentTimeouts();
    WinHttpSetTimeouts(session_, t.resolve, t.connect, t.send, t.receive);
  }
}

KxHttpRequestFactoryWin::~KxHttpRequestFactoryWin() {
  if (session_ != nullptr) WinHttpCloseHandle(session_);
}

IKXHttpRequest* KxHttpRequestFactoryWin::CreateRequest(KxHttpResponse* response,
                                                       const char* proxyUser,
                                                       const char* proxyPassword) {
  auto* request = new CKXHttpRequest(response, proxyUser, proxyPassword);
  if (session_ != nullptr) request->SetFactory(this);
  return request;
}

// ---- settings ----

KxHttpLimits KxHttpLimitsFor(KxHttpKind kind) {
  // Far above what the service or a configuration download sends, and far below what
  // would hurt the machine.
  const bool service = kind == KxHttpKind::kHostedService;
  const std::uint16_t kilobytes =
      GetIniFileInt("HTTP", service ? "ServiceReplyLimitKB" : "DownloadReplyLimitKB", 4096);
  const std::uint16_t seconds = GetIniFileInt(
      "HTTP", service ? "ServiceDeadlineSeconds" : "DownloadDeadlineSeconds", service ? 120 : 300);
  KxHttpLimits limits;
  limits.deadlineMs = seconds * 1000;
  limits.maxBodyBytes = kilobytes * 1024u;
  return limits;
}

bool KxHttpGetProcessUseProxy() { return g_processUseProxy.load(); }
void KxHttpSetProcessUseProxy(bool use) { g_processUseProxy.store(use); }

KxHttpProxyLookup KxHttpSetProxyLookup(KxHttpProxyLookup lookup) {
  return g_proxyLookup.exchange(lookup);
}

void KxHttpSetTraceHook(KxHttpTraceHook hook) { g_traceHook.store(hook); }

void KxHttpSetVersionWordForTest(WORD word) { g_versionWordForTest.store(word); }

void KxHttpSetTimeoutsForTesting(const KxHttpTimeouts& timeouts) {
  std::lock_guard lock(g_timeoutsMutex);
  g_timeouts = timeouts;
}
