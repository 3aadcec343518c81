#include "platform/net/winhttp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/tests/http_result.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "support/test_env.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"

namespace {

using pgr::net_test::HttpResult;
using pgr::test::FreePort;
using pgr::test::ScriptedServer;
using pgr::test::TinyProxy;

using pgr::sys::Utf16ToUtf8String;

// Runs one request through the calls in the order the engine makes them.
struct WinHttpClient {
  HINTERNET session = nullptr;
  WinHttpClient(int receiveMs = 5000) {
    session = WinHttpOpen(u"test-agent/1", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    WinHttpSetTimeouts(session, 0, 5000, receiveMs, receiveMs);
  }
  ~WinHttpClient() { WinHttpCloseHandle(session); }

  HttpResult Run(const char16_t* verb, const char16_t* path, INTERNET_PORT port,
                 const std::u16string& headers = u"", const std::string& body = "",
                 const std::u16string& proxy = u"", const char16_t* proxyUser = nullptr) {
    HttpResult r;
    HINTERNET c = WinHttpConnect(session, u"127.0.0.1", port, 0);
    HINTERNET q = WinHttpOpenRequest(c, verb, path, nullptr, nullptr, nullptr,
                                     WINHTTP_FLAG_REFRESH);
    DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    EXPECT_TRUE(WinHttpSetOption(q, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off));
    if (!proxy.empty()) {
      std::u16string p = proxy;
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, p.data(), nullptr};
      EXPECT_TRUE(WinHttpSetOption(q, WINHTTP_OPTION_PROXY, &info, sizeof info));
      if (proxyUser) {
        EXPECT_TRUE(WinHttpSetCredentials(q, WINHTTP_AUTH_TARGET_PROXY,
                                          WINHTTP_AUTH_SCHEME_BASIC, proxyUser, u"pw", nullptr));
      }
    }
    r.sent = WinHttpSendRequest(q, headers.empty() ? nullptr : headers.c_str(),
                                WINHTTP_ADDREQ_LENGTH_ZERO_TERMINATED,
                                const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                static_cast<DWORD>(body.size()), 0);
    if (!r.sent) {
      r.sendError = GetLastError();
    } else {
      EXPECT_TRUE(WinHttpReceiveResponse(q, nullptr));
      DWORD size = sizeof r.status;
      EXPECT_TRUE(WinHttpQueryHeaders(q, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                      nullptr, &r.status, &size, nullptr));
      size = 0;
      EXPECT_FALSE(WinHttpQueryHeaders(q, WINHTTP_QUERY_RAW_HEADERS, nullptr, nullptr, &size,
                                       nullptr));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      std::u16string raw(size / 2, u'\0');
      EXPECT_TRUE(WinHttpQueryHeaders(q, WINHTTP_QUERY_RAW_HEADERS, nullptr, raw.data(), &size,
                                      nullptr));
      for (size_t pos = 0; pos < raw.size();) {
        const size_t end = raw.find(u'\0', pos);
        if (end == pos || end == std::u16string::npos) break;
        r.rawLines.push_back(Utf16ToUtf8String(raw.substr(pos, end - pos)));
        pos = end + 1;
      }
      for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(q, &available)) {
          r.bodyError = GetLastError();
          break;
        }
        if (available == 0) break;
        std::string chunk(available, '\0');
        DWORD got = 0;
        EXPECT_TRUE(WinHttpReadData(q, chunk.data(), available, &got));
        r.body.append(chunk, 0, got);
      }
    }
    WinHttpCloseHandle(q);
    WinHttpCloseHandle(c);
    return r;
  }
};

TEST(WinHttpExchange, ReplyHeadAndBodyAreServedThroughTheQueries) {
  ScriptedServer server({"HTTP/1.1 201 Created\r\nX-One: a\r\nContent-Length: 5\r\n\r\nhello"});
  WinHttpClient client;
  const HttpResult r = client.Run(u"GET", u"/x?y=1", server.Port());
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 201u);
  ASSERT_EQ(r.rawLines.size(), 3u);
  EXPECT_EQ(r.rawLines[0], "HTTP/1.1 201 Created");
  EXPECT_EQ(r.rawLines[1], "X-One: a");
  EXPECT_EQ(r.body, "hello");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /x?y=1 HTTP/1.1\r\n", 0), 0u);
}

TEST(WinHttpExchange, RequestCarriesOnlyTheCallersHeadersAndTheBody) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  WinHttpClient client;
  const HttpResult r =
      client.Run(u"POST", u"/form", server.Port(), u"accept: */*\r\nx-token: abc\r\n", "a=1&b=2");
  ASSERT_TRUE(r.sent) << r.sendError;
  const std::string req = server.Requests().at(0);
  EXPECT_EQ(req.rfind("POST /form HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("\r\naccept: */*\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nx-token: abc\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(req.find("User-Agent: test-agent/1"), std::string::npos);
  // The library's own additions would change what the server sees.
  EXPECT_EQ(req.find("Expect:"), std::string::npos);
  EXPECT_EQ(req.find("Accept: "), std::string::npos);
  EXPECT_EQ(req.find("Content-Type"), std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 7), "a=1&b=2");
}

TEST(WinHttpExchange, BodyForms) {
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
    DWORD bodyError;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "abc", 0},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "abcde", 0},
      {"to close", "HTTP/1.0 200 OK\r\n\r\nuntil-close", "until-close", 0},
      {"none", "HTTP/1.1 204 No Content\r\n\r\n", "", 0},
      // The server announced more than it sent: the bytes that came are readable, then the
      // failure is reported instead of an endless wait for the rest.
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-this",
       "only-this", ERROR_WINHTTP_CONNECTION_ERROR},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\npart",
       "part", ERROR_WINHTTP_CONNECTION_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    WinHttpClient client;
    const HttpResult r = client.Run(u"GET", u"/", server.Port());
    ASSERT_TRUE(r.sent) << r.sendError;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.bodyError, c.bodyError);
  }
}

TEST(WinHttpExchange, RedirectsAndCookiesAreLeftToTheCaller) {
  ScriptedServer server({"HTTP/1.1 302 Found\r\nLocation: /next\r\nSet-Cookie: s=1\r\n"
                         "Content-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  WinHttpClient client;
  const HttpResult first = client.Run(u"GET", u"/start", server.Port());
  EXPECT_EQ(first.status, 302u);
  EXPECT_EQ(server.Requests().size(), 1u);
  const HttpResult second = client.Run(u"GET", u"/again", server.Port());
  EXPECT_EQ(second.status, 200u);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].find("ookie"), std::string::npos);
}

TEST(WinHttpExchange, InterimResponseHeadIsNotReported) {
  ScriptedServer server({"HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\n"
                         "HTTP/1.1 200 OK\r\nX-Late: 2\r\nContent-Length: 0\r\n\r\n"});
  WinHttpClient client;
  const HttpResult r = client.Run(u"POST", u"/", server.Port(), u"", "data");
  EXPECT_EQ(r.status, 200u);
  ASSERT_EQ(r.rawLines.size(), 3u);
  EXPECT_EQ(r.rawLines[1], "X-Late: 2");
}

TEST(WinHttpFailures, TransportErrorsCarryTheSystemNumbers) {
  const INTERNET_PORT deadPort = FreePort("127.0.0.1", SOCK_STREAM);

  WinHttpClient client(1000);
  {
    SCOPED_TRACE("refused");
    const HttpResult r = client.Run(u"GET", u"/", deadPort);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.sendError, ERROR_WINHTTP_CANNOT_CONNECT);
  }
  {
    SCOPED_TRACE("silent server");
    ScriptedServer server({""});
    const HttpResult r = client.Run(u"GET", u"/", server.Port());
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.sendError, ERROR_WINHTTP_TIMEOUT);
  }
  {
    SCOPED_TRACE("unknown name");
    HINTERNET c = WinHttpConnect(client.session, u"no-such-host.invalid", 80, 0);
    HINTERNET q = WinHttpOpenRequest(c, u"GET", u"/", nullptr, nullptr, nullptr, 0);
    EXPECT_FALSE(WinHttpSendRequest(q, nullptr, 0, nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_NAME_NOT_RESOLVED);
    WinHttpCloseHandle(q);
    WinHttpCloseHandle(c);
  }
}

// Time-outs set on a request handle are that request's alone: a request given a short one
// gives up on a server that holds its answer back, while the session (and its other
// requests) keep their long limits. Without them the held answer would arrive.
TEST(WinHttpTimeouts, RequestHandleTimeoutsReplaceTheSessions) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server({reply}, std::chrono::seconds(15));
  HINTERNET s = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(WinHttpSetTimeouts(s, 0, 60000, 60000, 60000));
  HINTERNET c = WinHttpConnect(s, u"127.0.0.1", server.Port(), 0);
  // Only sessions and requests carry time-outs.
  EXPECT_FALSE(WinHttpSetTimeouts(c, 0, 300, 300, 300));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  HINTERNET q = WinHttpOpenRequest(c, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_TRUE(WinHttpSetTimeouts(q, 0, 300, 300, 300));
  EXPECT_FALSE(WinHttpSendRequest(q, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_TIMEOUT);
  EXPECT_EQ(server.Requests().size(), 1u);
  WinHttpCloseHandle(q);
  WinHttpCloseHandle(c);
  WinHttpCloseHandle(s);
}

// A server that never ends its body, or sends its answer a byte at a time, is cut off by
// the body limit and the deadline: the request fails with their errors, the body held
// never grows beyond the limit, and the client hangs up long before the server is done.
TEST(WinHttpLimits, EndlessOrTrickledAnswersAreCutOff) {
  using namespace std::chrono_literals;
  constexpr DWORD kLimit = 64 * 1024;
  struct Case {
    const char* name;
    std::string head;
    std::string piece;
    std::chrono::milliseconds gap;
    size_t pieces;
    DWORD deadlineMs;
    bool sent;  // the head arrived, so the send succeeds and the data calls fail
    DWORD error;
  } cases[] = {
      {"endless body", "HTTP/1.1 200 OK\r\n\r\n", std::string(16 * 1024, 'b'), 0ms, 4096, 0, true,
       ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
      {"announced body above the limit", "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n",
       std::string(16 * 1024, 'b'), 0ms, 4096, 0, false, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
      {"trickled body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "x", 900ms, 3, 300, true,
       ERROR_WINHTTP_TIMEOUT},
      {"trickled head", "HTTP/1.1 200 OK\r\nX-Slow: ", "s", 900ms, 3, 300, false,
       ERROR_WINHTTP_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pgr::test::TrickleServer server(c.head, c.piece, c.gap, c.pieces);
    WinHttpClient client;
    DWORD limit = kLimit;
    ASSERT_TRUE(
        WinHttpSetOption(client.session, WINHTTP_OPTION_MAX_RESPONSE_BODY, &limit, sizeof limit));
    DWORD deadline = c.deadlineMs;
    ASSERT_TRUE(WinHttpSetOption(client.session, WINHTTP_OPTION_TRANSFER_DEADLINE, &deadline,
                                 sizeof deadline));
    const HttpResult r = client.Run(u"GET", u"/", server.Port());
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(c.sent ? r.bodyError : r.sendError, c.error);
    EXPECT_LE(r.body.size(), kLimit);
    EXPECT_LT(server.PieceBytesSent(), server.PieceBytesScripted());
  }
}

TEST(WinHttpHandles, ClosedAndMismatchedHandlesAreRefused) {
  HINTERNET s = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  HINTERNET c = WinHttpConnect(s, u"127.0.0.1", 80, 0);
  ASSERT_NE(c, nullptr);
  // A connection handle where a request is due.
  EXPECT_FALSE(WinHttpSendRequest(c, nullptr, 0, nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  HINTERNET q = WinHttpOpenRequest(c, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  // The response is not there before the request went out.
  EXPECT_FALSE(WinHttpReceiveResponse(q, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  EXPECT_TRUE(WinHttpCloseHandle(q));
  EXPECT_FALSE(WinHttpCloseHandle(q));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Closing the session first leaves its connection usable until it is closed.
  EXPECT_TRUE(WinHttpCloseHandle(s));
  HINTERNET q2 = WinHttpOpenRequest(c, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  EXPECT_NE(q2, nullptr);
  WinHttpCloseHandle(q2);
  WinHttpCloseHandle(c);
}

TEST(WinHttpProxy, NamedProxyCarriesTheRequestAndItsBasicCredentials) {
  if (!TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  const std::string dir = (pgr::test::TestHome() / "winhttp-proxy").string();
  std::filesystem::create_directories(dir);
  TinyProxy proxy;
  proxy.RequireBasicAuth("user", "pw");
  std::string error;
  ASSERT_TRUE(proxy.Start(true, dir, &error)) << error;
  const std::u16string proxyAddress = pgr::sys::Utf8ToUtf16String(proxy.Address());
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  WinHttpClient client;
  const HttpResult refused = client.Run(u"GET", u"/p", server.Port(), u"", "", proxyAddress);
  ASSERT_TRUE(refused.sent) << refused.sendError;
  EXPECT_EQ(refused.status, 407u);
  EXPECT_TRUE(server.Requests().empty());

  const HttpResult passed =
      client.Run(u"GET", u"/p", server.Port(), u"", "", proxyAddress, u"user");
  ASSERT_TRUE(passed.sent) << passed.sendError;
  EXPECT_EQ(passed.status, 200u);
  EXPECT_EQ(passed.body, "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The proxy forwarded it (it marks what it forwards) and kept the credentials to itself.
  EXPECT_NE(server.Requests()[0].find("Via: "), std::string::npos);
  EXPECT_EQ(server.Requests()[0].find("Proxy-Authorization"), std::string::npos);
}

TEST(WinHttpProxy, SessionWithoutProxyIgnoresTheEnvironment) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  // A proxy variable naming a dead address: honouring it would fail the request.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  WinHttpClient client;
  const HttpResult r = client.Run(u"GET", u"/", server.Port());
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(r.sent) << r.sendError;
  EXPECT_EQ(r.status, 200u);
}

}  // namespace
