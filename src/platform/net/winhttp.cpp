#include "platform/net/winhttp.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

using pgr::sys::Utf16ToUtf8String;
using pgr::sys::Utf8ToUtf16String;

namespace {

enum class Kind { Session, Connection, Request };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
};

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  std::string userAgent;
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string proxy;  // for WINHTTP_ACCESS_TYPE_NAMED_PROXY
  long connectMs = 60000;
  long sendMs = 30000;
  long receiveMs = 30000;
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  DWORD_PTR context = 0;
};

struct Connection : Handle {
  Connection() : Handle(Kind::Connection) {}
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
  DWORD_PTR context = 0;
};

enum class Phase { Opened, Sent, Received };

struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  bool secure = false;
  DWORD_PTR context = 0;
  bool proxySet = false;
  std::string proxy;  // empty with proxySet: explicitly direct
  std::string proxyUser;
  std::string proxyPassword;
  bool proxyCredentials = false;
  std::vector<std::pair<std::string, std::string>> headers;
  Phase phase = Phase::Opened;
  // Response.
  DWORD status = 0;
  std::vector<std::string> rawLines;  // final response head, status line first
  std::string body;
  size_t bodyRead = 0;
  DWORD deferredError = 0;  // failure after the head arrived
  std::string upload;
};

std::mutex g_mutex;
std::map<HINTERNET, std::shared_ptr<Handle>> g_handles;
std::string g_caFile;

std::once_flag g_curlInit;

HINTERNET Register(std::shared_ptr<Handle> h) {
  std::lock_guard lock(g_mutex);
  HINTERNET key = h.get();
  g_handles[key] = std::move(h);
  return key;
}

template <typename T>
std::shared_ptr<T> Find(HINTERNET handle, Kind kind) {
  std::lock_guard lock(g_mutex);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(it->second);
}

std::shared_ptr<Handle> FindAny(HINTERNET handle) {
  std::lock_guard lock(g_mutex);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::string Narrow(const WCHAR* text, size_t count = std::u16string::npos) {
  if (text == nullptr) return {};
  std::u16string_view view =
      count == std::u16string::npos ? std::u16string_view(text) : std::u16string_view(text, count);
  std::string out;
  Utf16ToUtf8String(view, &out);
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void AddHeaderLines(Request& r, std::string_view block, bool replace) {
  while (!block.empty()) {
    size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (name.empty()) continue;
    // Header injection: a value never carries a line break of its own.
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    if (replace) {
      std::erase_if(r.headers, [&](const auto& h) { return SameNameNoCase(h.first, name); });
    }
    r.headers.emplace_back(std::move(name), std::move(value));
  }
}

// The chosen proxy out of a system proxy text: "host:port", a list separated by ';' or
// blanks (the first entry is used), or "scheme=host:port" entries (the one for the
// request's scheme, else an "http=" one).
std::string PickProxy(const std::string& text, bool secure) {
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("; \t", i);
    if (j == std::string::npos) j = text.size();
    if (j > i) entries.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  std::string plain, http, https;
  for (const std::string& e : entries) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = e;
    } else {
      const std::string scheme = e.substr(0, eq);
      if (SameNameNoCase(scheme, "https") && https.empty()) https = e.substr(eq + 1);
      if (SameNameNoCase(scheme, "http") && http.empty()) http = e.substr(eq + 1);
    }
  }
  if (!plain.empty()) return plain;
  if (secure && !https.empty()) return https;
  return http;
}

DWORD CertFlagsFromVerifyResult(long verify) {
  switch (verify) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
      return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    case X509_V_ERR_CERT_REVOKED:
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    default:
      return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
  }
}

bool IsSecureFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
      return true;
    default:
      return false;
  }
}

DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return IsSecureFailure(code) ? ERROR_WINHTTP_SECURE_FAILURE
                                   : ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

struct Transfer {
  Request* request;
  bool headComplete = false;
  bool inHead = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // Each response head (an interim 1xx one, the final one) starts afresh.
    t->request->rawLines.clear();
    t->request->rawLines.emplace_back(line);
    t->inHead = true;
    t->headComplete = false;
  } else if (line.empty()) {
    if (t->inHead) t->headComplete = true;
    t->inHead = false;
  } else if (t->inHead) {
    t->request->rawLines.emplace_back(line);
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->request->body.append(data, size * count);
  return size * count;
}

long SecondsFromMs(long ms) { return std::max<long>(1, (ms + 999) / 1000); }

std::string HostForUrl(const std::string& host) {
  // A numeric IPv6 address needs brackets inside a URL.
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

void Notify(const Request& r, HINTERNET handle, DWORD status, DWORD flags) {
  const Session& s = *r.connection->session;
  if (s.callback == nullptr || s.callback == WINHTTP_INVALID_STATUS_CALLBACK) return;
  DWORD_PTR context = r.context ? r.context : (r.connection->context ? r.connection->context
                                                                     : s.context);
  s.callback(handle, context, status, &flags, sizeof flags);
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace


void WinHttpSetTrustedCaFileForTesting(const std::string& path) {
  std::lock_guard lock(g_mutex);
  g_caFile = path;
}

HINTERNET WinHttpOpen(const WCHAR* userAgent, DWORD accessType, const WCHAR* proxyName,
                      const WCHAR* /*proxyBypass*/, DWORD flags) {
  if (flags != 0) {
    // Asynchronous sessions are not offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto s = std::make_shared<Session>();
  s->userAgent = Narrow(userAgent);
  s->accessType = accessType;
  if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) s->proxy = Narrow(proxyName);
  return Register(std::move(s));
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int /*resolveTimeout*/, int connectTimeout,
                        int sendTimeout, int receiveTimeout) {
  if (connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  auto s = Find<Session>(handle, Kind::Session);
  if (!s) return FALSE;
  auto limit = [](int ms) { return ms <= 0 ? 0L : static_cast<long>(ms); };
  s->connectMs = limit(connectTimeout);
  s->sendMs = limit(sendTimeout);
  s->receiveMs = limit(receiveTimeout);
  return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET session, const WCHAR* serverName, INTERNET_PORT port,
                         DWORD /*reserved*/) {
  auto s = Find<Session>(session, Kind::Session);
  if (!s) return nullptr;
  std::string host = Narrow(serverName);
  if (host.empty() || host.find_first_of("/?#@ \r\n") != std::string::npos) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->host = std::move(host);
  c->port = port;
  return Register(std::move(c));
}

HINTERNET WinHttpOpenRequest(HINTERNET connection, const WCHAR* verb, const WCHAR* objectName,
                             const WCHAR* /*version*/, const WCHAR* /*referrer*/,
                             const WCHAR** /*acceptTypes*/, DWORD flags) {
  auto c = Find<Connection>(connection, Kind::Connection);
  if (!c) return nullptr;
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = verb && *verb ? Narrow(verb) : "GET";
  r->path = objectName && *objectName ? Narrow(objectName) : "/";
  if (r->path.front() != '/') r->path.insert(0, "/");
  if (r->verb.find_first_of(" \r\n") != std::string::npos ||
      r->path.find_first_of(" \r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  r->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  return Register(std::move(r));
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  auto h = FindAny(handle);
  if (!h) return FALSE;
  switch (option) {
    case WINHTTP_OPTION_CONTEXT_VALUE: {
      if (buffer == nullptr || bufferLength != sizeof(DWORD_PTR))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      DWORD_PTR value;
      std::memcpy(&value, buffer, sizeof value);
      if (h->kind == Kind::Session) static_cast<Session&>(*h).context = value;
      if (h->kind == Kind::Connection) static_cast<Connection&>(*h).context = value;
      if (h->kind == Kind::Request) static_cast<Request&>(*h).context = value;
      return TRUE;
    }
    case WINHTTP_OPTION_DISABLE_FEATURE:
    case WINHTTP_OPTION_ENABLE_FEATURE: {
      if (h->kind != Kind::Request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (buffer == nullptr || bufferLength != sizeof(DWORD))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      // Cookies and redirects are never handled here, so disabling them is always true;
      // revocation: see the header.
      return TRUE;
    }
    case WINHTTP_OPTION_PROXY: {
      if (buffer == nullptr || bufferLength != sizeof(WINHTTP_PROXY_INFO))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      WINHTTP_PROXY_INFO info;
      std::memcpy(&info, buffer, sizeof info);
      std::string proxy;
      if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        proxy = Narrow(info.lpszProxy);
        if (proxy.empty()) return Fail(ERROR_INVALID_PARAMETER);
      } else if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY) {
        return Fail(ERROR_INVALID_PARAMETER);
      }
      if (h->kind == Kind::Request) {
        auto& r = static_cast<Request&>(*h);
        r.proxySet = true;
        r.proxy = PickProxy(proxy, r.secure);
      } else if (h->kind == Kind::Session) {
        auto& s = static_cast<Session&>(*h);
        s.accessType = info.dwAccessType;
        s.proxy = proxy;
      } else {
        return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      }
      return TRUE;
    }
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle,
                                                 WINHTTP_STATUS_CALLBACK callback,
                                                 DWORD /*notificationFlags*/,
                                                 DWORD_PTR /*reserved*/) {
  auto s = Find<Session>(handle, Kind::Session);
  if (!s) return WINHTTP_INVALID_STATUS_CALLBACK;
  WINHTTP_STATUS_CALLBACK previous = s->callback;
  s->callback = callback;
  return previous;
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme,
                           const WCHAR* userName, const WCHAR* password, void* /*params*/) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  // Only Basic to a proxy is offered: the server side of authentication is never used.
  if (authTargets != WINHTTP_AUTH_TARGET_PROXY || authScheme != WINHTTP_AUTH_SCHEME_BASIC)
    return Fail(ERROR_INVALID_PARAMETER);
  r->proxyUser = Narrow(userName);
  r->proxyPassword = Narrow(password);
  r->proxyCredentials = true;
  return TRUE;
}

BOOL WinHttpAddRequestHeaders(HINTERNET request, const WCHAR* headers, DWORD headersLength,
                              DWORD modifiers) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::string block = Narrow(
      headers, headersLength == WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED ? std::u16string::npos
                                                                       : headersLength);
  AddHeaderLines(*r, block, (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) != 0);
  return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET request, const WCHAR* headers, DWORD headersLength,
                        void* optional, DWORD optionalLength, DWORD totalLength,
                        DWORD_PTR context) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (optionalLength > totalLength || (optionalLength > 0 && optional == nullptr))
    return Fail(ERROR_INVALID_PARAMETER);
  if (optionalLength < totalLength) {
    // Streaming the rest of a body with WinHttpWriteData is not offered.
    return Fail(ERROR_NOT_SUPPORTED);
  }
  if (headers != nullptr && headersLength != 0) {
    const std::string block =
        Narrow(headers, headersLength == WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED
                            ? std::u16string::npos
                            : headersLength);
    AddHeaderLines(*r, block, false);
  }
  if (context != 0) r->context = context;
  r->upload.assign(static_cast<const char*>(optional), optionalLength);
  r->rawLines.clear();
  r->body.clear();
  r->bodyRead = 0;
  r->status = 0;
  r->deferredError = 0;
  r->phase = Phase::Opened;

  const Session& s = *r->connection->session;
  std::string caFile;
  {
    std::lock_guard lock(g_mutex);
    caFile = g_caFile;
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  const std::string url = std::string(r->secure ? "https://" : "http://") +
                          HostForUrl(r->connection->host) + ":" +
                          std::to_string(r->connection->port) + r->path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!s.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, s.userAgent.c_str());
  if (s.connectMs > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, s.connectMs);
  const long stallMs = std::max(s.sendMs, s.receiveMs);
  if (stallMs > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, SecondsFromMs(stallMs));
  }

  // Proxy: the request's own choice, else the session's; never the environment's.
  std::string proxy;
  if (r->proxySet) {
    proxy = r->proxy;
  } else if (s.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    proxy = PickProxy(s.proxy, r->secure);
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  } else {
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (r->proxyCredentials) {
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, r->proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, r->proxyPassword.c_str());
    }
  }

  // Method and body.
  const bool hasBody = !r->upload.empty() || r->verb == "POST" || r->verb == "PUT";
  if (r->verb == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(r->upload.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r->upload.data());
    if (r->verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  } else if (r->verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
  }

  // Headers exactly as given; the library's own Accept, Expect and form Content-Type are
  // withheld so that the request carries only what the caller set.
  curl_slist* list = nullptr;
  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : r->headers) {
    if (SameNameNoCase(name, "accept")) hasAccept = true;
    if (SameNameNoCase(name, "content-type")) hasContentType = true;
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!hasAccept) list = curl_slist_append(list, "Accept:");
  if (!hasContentType && hasBody) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  Transfer t{r.get()};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(curl);
  long httpStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
  long verify = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);

  if (code == CURLE_OK || (t.headComplete && httpStatus > 0)) {
    r->status = static_cast<DWORD>(httpStatus);
    r->deferredError = code == CURLE_OK ? 0 : ErrorFromCurl(code);
    r->phase = Phase::Sent;
    return TRUE;
  }
  r->rawLines.clear();
  r->body.clear();
  if (IsSecureFailure(code)) {
    DWORD flags = WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    if (code == CURLE_PEER_FAILED_VERIFICATION &&
        (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED)) {
      // The chain was good; the library's own host-name check refused it (it leaves the
      // chain result at 0, or at "unspecified").
      flags = WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    } else if (verify != X509_V_OK) {
      flags = CertFlagsFromVerifyResult(verify);
    }
    Notify(*r, request, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, flags);
  }
  return Fail(ErrorFromCurl(code));
}

BOOL WinHttpReceiveResponse(HINTERNET request, void* /*reserved*/) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase == Phase::Opened) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  r->phase = Phase::Received;
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, const WCHAR* /*name*/,
                         void* buffer, DWORD* bufferLength, DWORD* /*index*/) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase != Phase::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD level = infoLevel & 0xFFFF;
  const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  std::u16string text;
  if (level == WINHTTP_QUERY_STATUS_CODE) {
    if (number) {
      if (*bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      std::memcpy(buffer, &r->status, sizeof(DWORD));
      *bufferLength = sizeof(DWORD);
      return TRUE;
    }
    text = Utf8ToUtf16String(std::to_string(r->status));
    text.push_back(u'\0');
  } else if (level == WINHTTP_QUERY_RAW_HEADERS || level == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
    for (const std::string& line : r->rawLines) {
      text += Utf8ToUtf16String(line);
      if (level == WINHTTP_QUERY_RAW_HEADERS) {
        text.push_back(u'\0');
      } else {
        text += u"\r\n";
      }
    }
    // The list ends with an empty line.
    if (level == WINHTTP_QUERY_RAW_HEADERS) {
      text.push_back(u'\0');
    } else {
      text += u"\r\n";
      text.push_back(u'\0');
    }
  } else {
    return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  }
  const DWORD needed = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), needed);
  // The length given back leaves out the final terminating zero, as the system does.
  *bufferLength = needed - sizeof(WCHAR);
  return TRUE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase != Phase::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const size_t left = r->body.size() - r->bodyRead;
  if (left == 0 && r->deferredError != 0) return Fail(r->deferredError);
  if (numberOfBytesAvailable != nullptr)
    *numberOfBytesAvailable = static_cast<DWORD>(std::min<size_t>(left, 0x7FFFFFFF));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD numberOfBytesToRead,
                     DWORD* numberOfBytesRead) {
  auto r = Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase != Phase::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (numberOfBytesRead == nullptr || (buffer == nullptr && numberOfBytesToRead > 0))
    return Fail(ERROR_INVALID_PARAMETER);
  const size_t left = r->body.size() - r->bodyRead;
  if (left == 0 && r->deferredError != 0) {
    *numberOfBytesRead = 0;
    return Fail(r->deferredError);
  }
  const size_t n = std::min<size_t>(left, numberOfBytesToRead);
  if (n > 0) std::memcpy(buffer, r->body.data() + r->bodyRead, n);
  r->bodyRead += n;
  *numberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<Handle> dying;  // freed outside the lock
  std::lock_guard lock(g_mutex);
  auto it = g_handles.find(handle);
  if (it == g_handles.end()) return Fail(ERROR_INVALID_HANDLE);
  dying = std::move(it->second);
  g_handles.erase(it);
  return TRUE;
}
