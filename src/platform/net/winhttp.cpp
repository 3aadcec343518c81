#include "platform/net/winhttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/net/curl_transfer.h"
#include "platform/net/net_testing.h"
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

using Kind = pgr::net::HandleKind;
using Handle = pgr::net::NetHandle;

// Connect, send and receive limits in milliseconds; 0 for none.
struct Timeouts {
  long connectMs = 0;
  long sendMs = 0;
  long receiveMs = 0;
};

// What a whole transfer may take (WINHTTP_OPTION_TRANSFER_DEADLINE and
// WINHTTP_OPTION_MAX_RESPONSE_BODY); 0 for the defaults.
struct TransferLimits {
  long deadlineMs = 0;
  size_t maxBodyBytes = 0;
};

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  std::string userAgent;
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string proxy;  // for WINHTTP_ACCESS_TYPE_NAMED_PROXY
  Timeouts timeouts{60000, 30000, 30000};
  TransferLimits limits;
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
  pgr::net::BufferedResponse response;
  std::string upload;
  // Limits of this request alone (WinHttpSetTimeouts on the request handle); the
  // session's otherwise.
  std::optional<Timeouts> timeouts;
  std::optional<long> deadlineMs;
  std::optional<size_t> maxBodyBytes;
};

pgr::net::HandleTable g_handles(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
pgr::net::InjectedSendFailures g_injected;

// The API's texts: null for none, npos for "up to the terminator".
std::string Narrow(const WCHAR* text, size_t count = std::u16string::npos) {
  if (text == nullptr) return {};
  return Utf16ToUtf8String(count == std::u16string::npos ? std::u16string_view(text)
                                                         : std::u16string_view(text, count));
}

DWORD ErrorFromTransfer(const pgr::net::CurlTransferResult& result) {
  if (result.bodyTooLarge) return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
  switch (result.code) {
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
      return pgr::net::CurlIsSecureFailure(result.code) ? ERROR_WINHTTP_SECURE_FAILURE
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
void WinHttpInjectSendFailureForTest(DWORD error, int times) { g_injected.Set(error, times); }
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
  return g_handles.Register(std::move(s));
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int /*resolveTimeout*/, int connectTimeout,
                        int sendTimeout, int receiveTimeout) {
  if (connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  auto h = g_handles.FindAny(handle);
  if (!h) return FALSE;
  auto limit = [](int ms) { return ms <= 0 ? 0L : static_cast<long>(ms); };
  const Timeouts timeouts{limit(connectTimeout), limit(sendTimeout), limit(receiveTimeout)};
  if (h->kind == Kind::Session) {
    static_cast<Session&>(*h).timeouts = timeouts;
    return TRUE;
  }
  if (h->kind == Kind::Request) {
    static_cast<Request&>(*h).timeouts = timeouts;
    return TRUE;
  }
  return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
}

HINTERNET WinHttpConnect(HINTERNET session, const WCHAR* serverName, INTERNET_PORT port,
                         DWORD /*reserved*/) {
  auto s = g_handles.Find<Session>(session, Kind::Session);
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
  return g_handles.Register(std::move(c));
}

HINTERNET WinHttpOpenRequest(HINTERNET connection, const WCHAR* verb, const WCHAR* objectName,
                             const WCHAR* /*version*/, const WCHAR* /*referrer*/,
                             const WCHAR** /*acceptTypes*/, DWORD flags) {
  auto c = g_handles.Find<Connection>(connection, Kind::Connection);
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
  return g_handles.Register(std::move(r));
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  auto h = g_handles.FindAny(handle);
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
    case WINHTTP_OPTION_TRANSFER_DEADLINE:
    case WINHTTP_OPTION_MAX_RESPONSE_BODY: {
      if (h->kind == Kind::Connection) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (buffer == nullptr || bufferLength != sizeof(DWORD))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      DWORD value;
      std::memcpy(&value, buffer, sizeof value);
      if (option == WINHTTP_OPTION_TRANSFER_DEADLINE) {
        if (value > 0x7FFFFFFF) return Fail(ERROR_INVALID_PARAMETER);
        if (h->kind == Kind::Session) static_cast<Session&>(*h).limits.deadlineMs = value;
        if (h->kind == Kind::Request) static_cast<Request&>(*h).deadlineMs = value;
      } else {
        if (h->kind == Kind::Session) static_cast<Session&>(*h).limits.maxBodyBytes = value;
        if (h->kind == Kind::Request) static_cast<Request&>(*h).maxBodyBytes = value;
      }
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
  auto s = g_handles.Find<Session>(handle, Kind::Session);
  if (!s) return WINHTTP_INVALID_STATUS_CALLBACK;
  WINHTTP_STATUS_CALLBACK previous = s->callback;
  s->callback = callback;
  return previous;
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme,
                           const WCHAR* userName, const WCHAR* password, void* /*params*/) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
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
  auto r = g_handles.Find<Request>(request, Kind::Request);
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
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (optionalLength > totalLength || (optionalLength > 0 && optional == nullptr))
    return Fail(ERROR_INVALID_PARAMETER);
  if (optionalLength < totalLength) {
    // Streaming the rest of a body with WinHttpWriteData is not offered.
    return Fail(ERROR_NOT_SUPPORTED);
  }
  r->response.Clear();
  r->phase = Phase::Opened;
  if (DWORD injected = g_injected.Take()) return Fail(injected);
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
  const Timeouts& timeouts = r->timeouts ? *r->timeouts : s.timeouts;
  setup.connectMs = timeouts.connectMs;
  setup.stallMs = std::max(timeouts.sendMs, timeouts.receiveMs);
  setup.deadlineMs = r->deadlineMs ? *r->deadlineMs : s.limits.deadlineMs;
  setup.maxBodyBytes = r->maxBodyBytes ? *r->maxBodyBytes : s.limits.maxBodyBytes;
  if (setup.maxBodyBytes == 0) setup.maxBodyBytes = pgr::net::kCurlDefaultMaxBodyBytes;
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
    const DWORD failureAfterHead = result.code == CURLE_OK ? 0 : ErrorFromTransfer(result);
    r->response.Take(std::move(result), failureAfterHead);
    r->phase = Phase::Sent;
    return TRUE;
  }
  if (result.secureFailureFlags != 0)
    Notify(*r, request, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, result.secureFailureFlags);
  return Fail(ErrorFromTransfer(result));
}

BOOL WinHttpReceiveResponse(HINTERNET request, void* /*reserved*/) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase == Phase::Opened) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  r->phase = Phase::Received;
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, const WCHAR* /*name*/,
                         void* buffer, DWORD* bufferLength, DWORD* /*index*/) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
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
      std::memcpy(buffer, &r->response.status, sizeof(DWORD));
      *bufferLength = sizeof(DWORD);
      return TRUE;
    }
    text = Utf8ToUtf16String(std::to_string(r->response.status));
    text.push_back(u'\0');
  } else if (level == WINHTTP_QUERY_RAW_HEADERS || level == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
    text = Utf8ToUtf16String(r->response.RawHeaders(level == WINHTTP_QUERY_RAW_HEADERS_CRLF));
  } else {
    return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  }
  return pgr::net::CopyQueryText(text.data(), static_cast<DWORD>(text.size() * sizeof(WCHAR)),
                                 sizeof(WCHAR), buffer, bufferLength);
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase != Phase::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  return r->response.QueryDataAvailable(numberOfBytesAvailable);
}

BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD numberOfBytesToRead,
                     DWORD* numberOfBytesRead) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (r->phase != Phase::Received) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  return r->response.ReadData(buffer, numberOfBytesToRead, numberOfBytesRead);
}

BOOL WinHttpCloseHandle(HINTERNET handle) { return g_handles.Close(handle); }
