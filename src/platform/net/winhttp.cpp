#include "platform/net/winhttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/net/curl_transfer.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

using pgr::net::CurlAddHeaderLines;
using pgr::net::CurlPickProxy;
using pgr::net::HeaderList;
using pgr::sys::Utf16ToUtf8String;
using pgr::sys::Utf8ToUtf16String;

// The shared transfer reports certificate failures in this interface's own flag bits.
static_assert(pgr::net::kCertFlagDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID &&
              pgr::net::kCertFlagInvalidCa == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA &&
              pgr::net::kCertFlagNameInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID &&
              pgr::net::kCertFlagRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED &&
              pgr::net::kCertFlagRevocationFailed ==
                  WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED &&
              pgr::net::kCertFlagInvalid == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT &&
              pgr::net::kCertFlagChannelError ==
                  WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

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
  HeaderList headers;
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
// Send failures the tests ask for, in place of a transfer.
std::atomic<DWORD> g_injectedError{0};
std::atomic<int> g_injectedCount{0};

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
      return pgr::net::CurlIsSecureFailure(code) ? ERROR_WINHTTP_SECURE_FAILURE
                                   : ERROR_WINHTTP_CONNECTION_ERROR;
  }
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
  pgr::net::CurlSetTrustedCaFile(path);
}

namespace pgr::net {
void WinHttpInjectSendFailureForTest(DWORD error, int times) {
  g_injectedError.store(error);
  g_injectedCount.store(error == 0 ? 0 : times);
}
}  // namespace pgr::net

HINTERNET WinHttpOpen(const WCHAR* userAgent, DWORD accessType, const WCHAR* proxyName,
                      const WCHAR* /*proxyBypass*/, DWORD flags) {
  if (flags != 0) {
    // Asynchronous sessions are not offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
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
        r.proxy = CurlPickProxy(proxy, r.secure);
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
  CurlAddHeaderLines(&r->headers, block, (modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) != 0);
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
  r->rawLines.clear();
  r->body.clear();
  r->bodyRead = 0;
  r->status = 0;
  r->deferredError = 0;
  r->phase = Phase::Opened;
  for (int left = g_injectedCount.load(); left > 0; left = g_injectedCount.load()) {
    if (g_injectedCount.compare_exchange_weak(left, left - 1)) return Fail(g_injectedError.load());
  }
  if (headers != nullptr && headersLength != 0) {
    const std::string block =
        Narrow(headers, headersLength == WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED
                            ? std::u16string::npos
                            : headersLength);
    CurlAddHeaderLines(&r->headers, block, false);
  }
  if (context != 0) r->context = context;
  r->upload.assign(static_cast<const char*>(optional), optionalLength);

  const Session& s = *r->connection->session;
  pgr::net::CurlTransferSetup setup;
  setup.secure = r->secure;
  setup.host = r->connection->host;
  setup.port = r->connection->port;
  setup.path = r->path;
  setup.verb = r->verb;
  setup.upload = r->upload;
  setup.headers = r->headers;
  setup.userAgent = s.userAgent;
  setup.connectMs = s.connectMs;
  setup.stallMs = std::max(s.sendMs, s.receiveMs);
  // Proxy: the request's own choice, else the session's; never the environment's.
  if (r->proxySet) {
    setup.proxy = r->proxy;
  } else if (s.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    setup.proxy = CurlPickProxy(s.proxy, r->secure);
  }
  setup.proxyCredentials = r->proxyCredentials;
  setup.proxyUser = r->proxyUser;
  setup.proxyPassword = r->proxyPassword;

  pgr::net::CurlTransferResult result;
  pgr::net::CurlRunTransfer(setup, &result);
  if (result.Answered()) {
    r->status = static_cast<DWORD>(result.httpStatus);
    r->rawLines = std::move(result.rawLines);
    r->body = std::move(result.body);
    r->deferredError = result.code == CURLE_OK ? 0 : ErrorFromCurl(result.code);
    r->phase = Phase::Sent;
    return TRUE;
  }
  if (result.secureFailureFlags != 0)
    Notify(*r, request, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, result.secureFailureFlags);
  return Fail(ErrorFromCurl(result.code));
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
