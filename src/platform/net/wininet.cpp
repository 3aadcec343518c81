#include "platform/net/wininet.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/net/curl_transfer.h"
#include "platform/net/net_testing.h"
#include "platform/sys/error.h"

using pgr::net::CurlTransferResult;
using pgr::net::HeaderList;

namespace {

using Kind = pgr::net::HandleKind;
using Handle = pgr::net::NetHandle;

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;  // INTERNET_OPEN_TYPE_PROXY only
  long connectMs = 60000;
  long sendMs = 30000;
  long receiveMs = 30000;
};

struct Connection : Handle {
  Connection() : Handle(Kind::Connection) {}
  std::shared_ptr<Session> session;
  std::string host;
  INTERNET_PORT port = 0;
  // Server credentials: kept for the caller's view only, never sent (see the header).
  std::string user;
  std::string password;
};

struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  std::shared_ptr<Connection> connection;
  std::string verb;
  std::string path;
  bool secure = false;
  HeaderList headers;  // the accept types' header, then what the sends added
  std::string proxyUser;
  std::string proxyPassword;
  bool proxyCredentials = false;
  bool sent = false;
  pgr::net::BufferedResponse response;
};

pgr::net::HandleTable g_handles(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

DWORD DefaultErrorDlg(HWND, HINTERNET, DWORD, DWORD) { return ERROR_CANCELLED; }
std::atomic<InternetErrorDlgHook> g_errorDlgHook{&DefaultErrorDlg};

pgr::net::InjectedSendFailures g_injected;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

std::string Text(const char* s) { return s ? s : ""; }

DWORD ErrorFromSecureFailure(DWORD flags) {
  if (flags & pgr::net::kCertFlagRevoked) return ERROR_INTERNET_SEC_CERT_REVOKED;
  if (flags & pgr::net::kCertFlagRevocationFailed) return ERROR_INTERNET_SEC_CERT_REV_FAILED;
  if (flags & pgr::net::kCertFlagDateInvalid) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
  if (flags & pgr::net::kCertFlagNameInvalid) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
  if (flags & pgr::net::kCertFlagInvalidCa) return ERROR_INTERNET_INVALID_CA;
  if (flags & pgr::net::kCertFlagInvalid) return ERROR_INTERNET_SEC_INVALID_CERT;
  return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
}

DWORD ErrorFromTransfer(const CurlTransferResult& t) {
  // The interface has no number of its own for it: the answer could not be held.
  if (t.bodyTooLarge) return ERROR_NOT_ENOUGH_MEMORY;
  if (t.secureFailureFlags != 0) return ErrorFromSecureFailure(t.secureFailureFlags);
  switch (t.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      if (pgr::net::CurlIsSecureFailure(t.code)) return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      return t.osErrno == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET
                                     : ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* /*proxyBypass*/, DWORD flags) {
  if (flags != 0) {
    // Asynchronous and offline sessions are not offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<Session>();
  s->agent = Text(agent);
  s->accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    s->proxy = Text(proxy);
    // A proxy list is one line of names; a line break in it could only smuggle text.
    if (s->proxy.empty() || s->proxy.find_first_of("\r\n") != std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return g_handles.Register(std::move(s));
}

HINTERNET InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                           const char* userName, const char* password, DWORD service,
                           DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto s = g_handles.Find<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string host = Text(serverName);
  if (host.empty() || host.find_first_of("/?#@ \r\n") != std::string::npos) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto c = std::make_shared<Connection>();
  c->session = s;
  c->host = std::move(host);
  c->port = port;
  c->user = Text(userName);
  c->password = Text(password);
  return g_handles.Register(std::move(c));
}

HINTERNET HttpOpenRequestA(HINTERNET connection, const char* verb, const char* objectName,
                           const char* /*version*/, const char* /*referrer*/,
                           const char** acceptTypes, DWORD flags, DWORD_PTR /*context*/) {
  auto c = g_handles.Find<Connection>(connection, Kind::Connection);
  if (!c) return nullptr;
  auto r = std::make_shared<Request>();
  r->connection = c;
  r->verb = verb && *verb ? verb : "GET";
  r->path = objectName && *objectName ? objectName : "/";
  if (r->path.front() != '/') r->path.insert(0, "/");
  if (r->verb.find_first_of(" \r\n") != std::string::npos ||
      r->path.find_first_of(" \r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  r->secure = (flags & INTERNET_FLAG_SECURE) != 0;
  if (acceptTypes != nullptr) {
    std::string accept;
    for (const char** t = acceptTypes; *t != nullptr; ++t) {
      if (**t == '\0' || std::strpbrk(*t, "\r\n") != nullptr) continue;
      if (!accept.empty()) accept += ", ";
      accept += *t;
    }
    if (!accept.empty()) r->headers.emplace_back("Accept", accept);
  }
  return g_handles.Register(std::move(r));
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD bufferLength) {
  auto h = g_handles.FindAny(handle);
  if (!h) return FALSE;
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_SEND_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
      if (h->kind != Kind::Session) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      if (buffer == nullptr || bufferLength != sizeof(DWORD))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      DWORD ms;
      std::memcpy(&ms, buffer, sizeof ms);
      const long value = ms >= 0x7FFFFFFF ? 0L : static_cast<long>(ms);
      auto& s = static_cast<Session&>(*h);
      if (option == INTERNET_OPTION_CONNECT_TIMEOUT) s.connectMs = value;
      if (option == INTERNET_OPTION_SEND_TIMEOUT) s.sendMs = value;
      if (option == INTERNET_OPTION_RECEIVE_TIMEOUT) s.receiveMs = value;
      return TRUE;
    }
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      if (h->kind != Kind::Request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      if (buffer == nullptr && bufferLength != 0) return Fail(ERROR_INVALID_PARAMETER);
      std::string text;
      if (buffer != nullptr) text.assign(static_cast<const char*>(buffer), bufferLength);
      text.resize(std::strlen(text.c_str()));
      auto& r = static_cast<Request&>(*h);
      (option == INTERNET_OPTION_PROXY_USERNAME ? r.proxyUser : r.proxyPassword) =
          std::move(text);
      r.proxyCredentials = true;
      return TRUE;
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* bufferLength) {
  auto h = g_handles.FindAny(handle);
  if (!h) return FALSE;
  if (option != INTERNET_OPTION_PROXY) return Fail(ERROR_INTERNET_INVALID_OPTION);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Session> s;
  if (h->kind == Kind::Session) s = std::static_pointer_cast<Session>(h);
  if (h->kind == Kind::Connection) s = static_cast<Connection&>(*h).session;
  if (h->kind == Kind::Request) s = static_cast<Request&>(*h).connection->session;
  const bool named = s->accessType == INTERNET_OPEN_TYPE_PROXY;
  const DWORD needed = static_cast<DWORD>(sizeof(INTERNET_PROXY_INFO) +
                                          (named ? s->proxy.size() + 1 : 0) + 1);
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  // The texts live in the caller's buffer right after the record, as the system keeps them.
  char* texts = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
  INTERNET_PROXY_INFO info{};
  info.dwAccessType = named ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT;
  char* bypass = texts;
  if (named) {
    std::memcpy(texts, s->proxy.c_str(), s->proxy.size() + 1);
    info.lpszProxy = texts;
    bypass = texts + s->proxy.size() + 1;
  }
  *bypass = '\0';
  info.lpszProxyBypass = bypass;
  std::memcpy(buffer, &info, sizeof info);
  *bufferLength = needed;
  return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength,
                      void* optional, DWORD optionalLength) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (optionalLength > 0 && optional == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  r->sent = false;
  r->response.Clear();
  if (DWORD injected = g_injected.Take()) return Fail(injected);

  HeaderList sendHeaders = r->headers;
  if (headers != nullptr && headersLength != 0) {
    const std::string block = headersLength == 0xFFFFFFFF ? std::string(headers)
                                                          : std::string(headers, headersLength);
    pgr::net::CurlAddHeaderLines(&sendHeaders, block, true);
  }

  const Session& s = *r->connection->session;
  pgr::net::CurlTransferSetup setup;
  setup.secure = r->secure;
  setup.host = r->connection->host;
  setup.port = r->connection->port;
  setup.path = r->path;
  setup.verb = r->verb;
  setup.upload.assign(static_cast<const char*>(optional), optionalLength);
  setup.headers = std::move(sendHeaders);
  setup.userAgent = s.agent;
  setup.connectMs = s.connectMs;
  setup.stallMs = std::max(s.sendMs, s.receiveMs);
  if (s.accessType == INTERNET_OPEN_TYPE_PROXY)
    setup.proxy = pgr::net::CurlPickProxy(s.proxy, r->secure);
  setup.proxyCredentials = r->proxyCredentials;
  setup.proxyUser = r->proxyUser;
  setup.proxyPassword = r->proxyPassword;
  setup.maxRedirects = kInternetMaxRedirects;
  setup.maxBodyBytes = pgr::net::kCurlDefaultMaxBodyBytes;

  CurlTransferResult result;
  pgr::net::CurlRunTransfer(setup, &result);
  if (!result.Answered()) return Fail(ErrorFromTransfer(result));
  const DWORD failureAfterHead = result.code == CURLE_OK ? 0 : ErrorFromTransfer(result);
  r->response.Take(std::move(result), failureAfterHead);
  r->sent = true;
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                    DWORD* /*index*/) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD level = infoLevel & 0xFFFF;
  const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
  std::string text;
  if (level == HTTP_QUERY_STATUS_CODE) {
    if (number) {
      if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &r->response.status, sizeof(DWORD));
      *bufferLength = sizeof(DWORD);
      return TRUE;
    }
    text = std::to_string(r->response.status);
    text.push_back('\0');
  } else if (level == HTTP_QUERY_RAW_HEADERS || level == HTTP_QUERY_RAW_HEADERS_CRLF) {
    text = r->response.RawHeaders(level == HTTP_QUERY_RAW_HEADERS_CRLF);
  } else {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  return pgr::net::CopyQueryText(text.data(), static_cast<DWORD>(text.size()), 1, buffer,
                                 bufferLength);
}

BOOL InternetQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable,
                                DWORD /*flags*/, DWORD_PTR /*context*/) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  return r->response.QueryDataAvailable(numberOfBytesAvailable);
}

BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD numberOfBytesToRead,
                      DWORD* numberOfBytesRead) {
  auto r = g_handles.Find<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  return r->response.ReadData(buffer, numberOfBytesToRead, numberOfBytesRead);
}

DWORD InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags,
                       void** /*data*/) {
  if (!g_handles.Find<Request>(request, Kind::Request)) return GetLastError();
  return g_errorDlgHook.load()(parent, request, error, flags);
}

InternetErrorDlgHook InternetSetErrorDlgHook(InternetErrorDlgHook hook) {
  return g_errorDlgHook.exchange(hook ? hook : &DefaultErrorDlg);
}

BOOL InternetCloseHandle(HINTERNET handle) { return g_handles.Close(handle); }

void InternetSetTrustedCaFileForTesting(const std::string& path) {
  pgr::net::CurlSetTrustedCaFile(path);
}

namespace pgr::net {
void InternetInjectSendFailureForTest(DWORD error, int times) { g_injected.Set(error, times); }
}  // namespace pgr::net
