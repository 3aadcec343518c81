#include "platform/net/wininet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net_testing.h"
#include "platform/net/tests/http_result.h"
#include "platform/sys/error.h"
#include "support/test_env.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"

namespace {

using pgr::net_test::HttpResult;
using pgr::test::FreePort;
using pgr::test::ScriptedServer;
using pgr::test::TinyProxy;

// A session and one request at a time, driven through the calls in the engine's order.
struct WinInetClient {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;

  explicit WinInetClient(const char* proxy = nullptr, DWORD receiveMs = 5000) {
    session = InternetOpenA("legacy-agent/1",
                            proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG, proxy,
                            nullptr, 0);
    DWORD ms = 5000;
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms));
    EXPECT_TRUE(
        InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof ms));
    EXPECT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &receiveMs, sizeof ms));
  }
  ~WinInetClient() {
    Close();
    InternetCloseHandle(session);
  }
  void Close() {
    if (request) InternetCloseHandle(request);
    if (connection) InternetCloseHandle(connection);
    request = connection = nullptr;
  }
  void Open(const char* verb, const char* path, INTERNET_PORT port, bool secure = false,
            const char* host = "127.0.0.1") {
    Close();
    connection = InternetConnectA(session, host, port, "anonymous", "anonymous",
                                  INTERNET_SERVICE_HTTP, 0, 0);
    const char* accept[] = {"text/plain", nullptr};
    request = HttpOpenRequestA(connection, verb, path, nullptr, nullptr, accept,
                               INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                                   (secure ? INTERNET_FLAG_SECURE : 0),
                               0);
    ASSERT_NE(request, nullptr);
  }
  HttpResult Send(const std::string& headers = "", const std::string& body = "") {
    HttpResult r;
    r.sent = HttpSendRequestA(request, headers.empty() ? nullptr : headers.c_str(), 0xFFFFFFFF,
                              const_cast<char*>(body.data()), static_cast<DWORD>(body.size()));
    if (!r.sent) {
      r.sendError = GetLastError();
      return r;
    }
    DWORD size = sizeof r.status;
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                               &r.status, &size, nullptr));
    size = 0;
    EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, nullptr, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string raw(size, '\0');
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS, raw.data(), &size, nullptr));
    for (size_t pos = 0; pos < raw.size();) {
      const size_t end = raw.find('\0', pos);
      if (end == pos || end == std::string::npos) break;
      r.rawLines.push_back(raw.substr(pos, end - pos));
      pos = end + 1;
    }
    for (;;) {
      DWORD available = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
        r.bodyError = GetLastError();
        break;
      }
      if (available == 0) break;
      std::string chunk(available, '\0');
      DWORD got = 0;
      EXPECT_TRUE(InternetReadFile(request, chunk.data(), available, &got));
      r.body.append(chunk, 0, got);
    }
    return r;
  }
};

std::string Redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Tag: one\r\n\r\nhello";

TEST(WinInetExchange, ReplyServedThroughTheQueriesAndRequestCarriesTheCallersHeaders) {
  ScriptedServer server({kOk});
  WinInetClient client;
  client.Open("POST", "/form?a=1", server.Port());
  // The request's own Accept (from the accept types) is replaced by the caller's.
  const HttpResult r = client.Send("accept: */*\r\nx-one: 1\r\n", "k=v");
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 200u);
  ASSERT_EQ(r.rawLines.size(), 3u);
  EXPECT_EQ(r.rawLines[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(r.rawLines[2], "X-Tag: one");
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.bodyError, 0u);

  const std::string seen = server.Requests().at(0);
  EXPECT_EQ(seen.rfind("POST /form?a=1 HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_NE(seen.find("\r\nUser-Agent: legacy-agent/1\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\naccept: */*\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("text/plain"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nx-one: 1\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.substr(seen.size() - 3), "k=v");
  // Neither the placeholder login nor any other server credential is ever sent.
  EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
}

TEST(WinInetExchange, RequestWithoutCallerAcceptCarriesTheAcceptTypes) {
  ScriptedServer server({kOk});
  WinInetClient client;
  client.Open("GET", "/", server.Port());
  ASSERT_TRUE(client.Send().sent);
  EXPECT_NE(server.Requests().at(0).find("\r\nAccept: text/plain\r\n"), std::string::npos);
}

TEST(WinInetExchange, BodyCutShortIsReportedAfterTheBytesThatCame) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
  WinInetClient client;
  client.Open("GET", "/", server.Port());
  const HttpResult r = client.Send();
  ASSERT_TRUE(r.sent);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(r.bodyError, ERROR_INTERNET_CONNECTION_ABORTED);
}

TEST(WinInetRedirects, FollowedUpToTenTimes) {
  ScriptedServer server([] {
    std::vector<std::string> replies(10, Redirect("/next"));
    replies.push_back(kOk);
    return replies;
  }());
  WinInetClient client;
  client.Open("GET", "/start", server.Port());
  const HttpResult r = client.Send();
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(WinInetRedirects, EleventhRedirectFails) {
  ScriptedServer server(std::vector<std::string>(12, Redirect("/again")));
  WinInetClient client;
  client.Open("GET", "/start", server.Port());
  const HttpResult r = client.Send();
  EXPECT_FALSE(r.sent);
  EXPECT_EQ(r.sendError, ERROR_HTTP_REDIRECT_FAILED);
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(WinInetRedirects, CredentialsDoNotFollowToAnotherHost) {
  ScriptedServer other({kOk});
  ScriptedServer first({Redirect("http://localhost:" + std::to_string(other.Port()) + "/x")});
  WinInetClient client;
  client.Open("GET", "/", first.Port());
  const HttpResult r = client.Send("Authorization: Basic c2VjcmV0\r\nCookie: s=1\r\n");
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(first.Requests().at(0).find("Authorization: Basic"), std::string::npos);
  const std::string seen = other.Requests().at(0);
  EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Cookie"), std::string::npos) << seen;
}

TEST(WinInetFailures, TransportErrorsCarryTheSystemNumbers) {
  {
    SCOPED_TRACE("refused");
    WinInetClient client;
    client.Open("GET", "/", FreePort("127.0.0.1", SOCK_STREAM));
    EXPECT_EQ(client.Send().sendError, ERROR_INTERNET_CANNOT_CONNECT);
  }
  {
    SCOPED_TRACE("unknown name");
    WinInetClient client;
    client.Open("GET", "/", 80, false, "no-such-host.invalid");
    EXPECT_EQ(client.Send().sendError, ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  {
    SCOPED_TRACE("silent server");
    ScriptedServer server({""});
    WinInetClient client(nullptr, 1000);
    client.Open("GET", "/", server.Port());
    EXPECT_EQ(client.Send().sendError, ERROR_INTERNET_TIMEOUT);
  }
  {
    SCOPED_TRACE("reset");
    // A server that reads the request and resets the connection.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(listen(fd, 1), 0);
    std::thread peer([fd] {
      const int c = accept(fd, nullptr, nullptr);
      char buf[1024];
      (void)recv(c, buf, sizeof buf, 0);
      linger l{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      close(c);
    });
    WinInetClient client;
    client.Open("GET", "/", ntohs(a.sin_port));
    const DWORD error = client.Send().sendError;
    peer.join();
    close(fd);
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_RESET);
  }
}

TEST(WinInetFailures, CertificateFailuresHaveTheirOwnNumbers) {
  const std::filesystem::path dir = pgr::test::TestHome() / "wininet-certs";
  ASSERT_TRUE(pgr::test::MakeTestCertificates(dir));
  InternetSetTrustedCaFileForTesting((dir / "ca.pem").string());
  struct Case {
    const char* leaf;
    DWORD error;  // 0: accepted
  } cases[] = {
      {"good", 0},
      {"expired", ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"wrongname", ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"unknownca", ERROR_INTERNET_INVALID_CA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    pgr::test::TlsServer server;
    ASSERT_TRUE(server.Start(dir, c.leaf));
    WinInetClient client;
    client.Open("GET", "/", server.Port(), true);
    const HttpResult r = client.Send();
    if (c.error == 0) {
      EXPECT_TRUE(r.sent) << r.sendError;
      EXPECT_EQ(r.status, 200u);
    } else {
      EXPECT_FALSE(r.sent);
      EXPECT_EQ(r.sendError, c.error);
    }
  }
  InternetSetTrustedCaFileForTesting("");
}

TEST(WinInetFailures, InjectedSendFailuresComeFirstThenTheTransfer) {
  ScriptedServer server({kOk});
  WinInetClient client;
  client.Open("GET", "/", server.Port());
  pgr::net::InternetInjectSendFailureForTest(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, 1);
  EXPECT_EQ(client.Send().sendError, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(client.Send().status, 200u);
}

TEST(WinInetHandles, WrongKindsAndStatesAreRefused) {
  WinInetClient client;
  DWORD size = 0;
  EXPECT_EQ(InternetConnectA(client.session, "127.0.0.1", 80, nullptr, nullptr, 1, 0, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HttpOpenRequestA(client.session, "GET", "/", nullptr, nullptr, nullptr, 0, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  client.Open("GET", "/", 80);
  EXPECT_FALSE(HttpQueryInfoA(client.request, HTTP_QUERY_RAW_HEADERS, nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  DWORD ms = 1;
  EXPECT_FALSE(
      InternetSetOptionA(client.request, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "proxy:1\r\nX: y", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HINTERNET request = client.request;
  client.Close();
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

DWORD g_dlgError = 0, g_dlgFlags = 0;
DWORD RetryDialog(HWND, HINTERNET, DWORD error, DWORD flags) {
  g_dlgError = error;
  g_dlgFlags = flags;
  return ERROR_INTERNET_FORCE_RETRY;
}

TEST(WinInetErrorDlg, DefaultIsACancelledDialogAndAHookAnswersInstead) {
  WinInetClient client;
  client.Open("GET", "/", 80);
  EXPECT_EQ(InternetErrorDlg(nullptr, client.request, ERROR_INTERNET_INCORRECT_PASSWORD, 7,
                             nullptr),
            ERROR_CANCELLED);
  InternetSetErrorDlgHook(&RetryDialog);
  EXPECT_EQ(InternetErrorDlg(nullptr, client.request, ERROR_INTERNET_INCORRECT_PASSWORD, 7,
                             nullptr),
            ERROR_INTERNET_FORCE_RETRY);
  EXPECT_EQ(g_dlgError, ERROR_INTERNET_INCORRECT_PASSWORD);
  EXPECT_EQ(g_dlgFlags, 7u);
  InternetSetErrorDlgHook(nullptr);
}

TEST(WinInetProxy, NamedProxyCarriesTheRequestAndItsProxyCredentials) {
  if (!TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  const std::filesystem::path dir = pgr::test::TestHome() / "wininet-proxy";
  std::filesystem::create_directories(dir);
  TinyProxy proxy;
  proxy.RequireBasicAuth("user", "pass");
  std::string error;
  ASSERT_TRUE(proxy.Start(true, dir.string(), &error)) << error;
  ScriptedServer server({kOk});

  WinInetClient client(proxy.Address().c_str());
  DWORD size = 0;
  EXPECT_FALSE(InternetQueryOptionA(client.session, INTERNET_OPTION_PROXY, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<char> info(size);
  ASSERT_TRUE(InternetQueryOptionA(client.session, INTERNET_OPTION_PROXY, info.data(), &size));
  INTERNET_PROXY_INFO record;
  std::memcpy(&record, info.data(), sizeof record);
  EXPECT_EQ(record.dwAccessType, INTERNET_OPEN_TYPE_PROXY);
  EXPECT_STREQ(record.lpszProxy, proxy.Address().c_str());

  client.Open("GET", "/via", server.Port());
  HttpResult r = client.Send();
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 407u);
  EXPECT_TRUE(server.Requests().empty());

  char user[] = "user", password[] = "pass";
  ASSERT_TRUE(InternetSetOptionA(client.request, INTERNET_OPTION_PROXY_USERNAME, user, 4));
  ASSERT_TRUE(InternetSetOptionA(client.request, INTERNET_OPTION_PROXY_PASSWORD, password, 4));
  r = client.Send();
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "hello");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The proxy keeps the credentials to itself.
  EXPECT_EQ(server.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

TEST(WinInetProxy, PreconfiguredSessionIgnoresTheEnvironment) {
  ScriptedServer server({kOk});
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  WinInetClient client;
  client.Open("GET", "/", server.Port());
  const HttpResult r = client.Send();
  unsetenv("http_proxy");
  EXPECT_EQ(r.status, 200u) << r.sendError;
}

}  // namespace
