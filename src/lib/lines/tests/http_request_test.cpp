#include "lib/lines/http_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "support/test_env.h"
#include "support/test_http_server.h"
#include "support/test_process.h"
#include "support/test_proxy.h"

namespace {

namespace fs = std::filesystem;

using pgr::test::ScriptedServer;

WORD UnusedPort() { return pgr::test::FreePort("127.0.0.1", SOCK_STREAM); }

// Traces of the client, kept for the test that reads them.
std::mutex g_requestTraceMutex;
std::string g_requestTrace;
void KeepRequestTrace(const char* line) {
  std::lock_guard lock(g_requestTraceMutex);
  g_requestTrace += line;
}

// Every test starts with the process-wide proxy decision and look-up in a known state.
class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KxHttpSetProcessUseProxy(true);
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 5000, 5000, 5000});
    KxHttpSetTraceHook(&KeepRequestTrace);
    std::lock_guard lock(g_requestTraceMutex);
    g_requestTrace.clear();
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetProcessUseProxy(true);
    KxHttpSetTimeoutsForTesting({});
    KxHttpSetTraceHook(nullptr);
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }
  static std::string Trace() {
    std::lock_guard lock(g_requestTraceMutex);
    return g_requestTrace;
  }

  KxHttpProxyLookup previousLookup_ = nullptr;
};

TEST(HttpRequestResponse, HeadersAreStoredLowerCaseTrimmedAndLastWins) {
  KxHttpResponse r;
  EXPECT_EQ(r.GetStatus(), -1);
  r.AddHeader(" Content-Type\r", "text/plain");
  r.AddHeader("content-type ", "  text/html\r\n ");
  std::string value;
  ASSERT_TRUE(r.GetHeader("content-type", &value));
  EXPECT_EQ(value, "text/html");
  EXPECT_EQ(r.Headers().size(), 1u);
  EXPECT_FALSE(r.GetHeader("Content-Type", &value));

  std::string text = "unchanged";
  EXPECT_FALSE(r.GetBodyText(&text));
  EXPECT_EQ(text, "unchanged");
  r.AppendBody("ab", 2);
  r.AppendBody("c", 1);
  ASSERT_TRUE(r.GetBodyText(&text));
  EXPECT_EQ(text, "abc");

  r.SetStatus(200);
  r.Reset();
  EXPECT_EQ(r.GetStatus(), -1);
  EXPECT_FALSE(r.GetBodyText(&text));
  EXPECT_TRUE(r.Headers().empty());
}

TEST_F(HttpRequestTest, SendsItsHeadersAndBodyAndFillsTheResponse) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nX-Reply:  spaced  \r\nx-reply: Later\r\n"
                         "Content-Length: 4\r\n\r\nbody"});
  KxHttpResponse response;
  response.SetStatus(408);
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.SetHeader("Accept", "text/plain");  // another entry beside "accept"
  request.SetHeader("connection", "keep-alive");  // replaces the default
  request.SetBody("k=v");
  request.Send("http", "127.0.0.1", server.Port(), "POST", "/api?ticket=SECRET1");

  EXPECT_EQ(response.GetStatus(), 200);
  std::string value;
  ASSERT_TRUE(response.GetHeader("x-reply", &value));
  EXPECT_EQ(value, "Later");
  std::string body;
  ASSERT_TRUE(response.GetBodyText(&body));
  EXPECT_EQ(body, "body");

  const std::string req = server.Requests().at(0);
  EXPECT_EQ(req.rfind("POST /api?ticket=SECRET1 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(req.find("\r\naccept: */*\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nAccept: text/plain\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nconnection: keep-alive\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nuser-agent: Pelgar-WebModuleClient/1.01.09.01 (Windows NT)\r\n"),
            std::string::npos);
  EXPECT_EQ(req.substr(req.size() - 3), "k=v");

  // The trace tells the navigation happened without the query's secret.
  const std::string trace = Trace();
  EXPECT_NE(trace.find("start /api?...>"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SECRET1"), std::string::npos) << trace;
}

TEST_F(HttpRequestTest, ResponseWithoutBodyLeavesTheBodyEmpty) {
  ScriptedServer server({"HTTP/1.1 204 No Content\r\n\r\n"});
  KxHttpResponse response;
  CKXHttpRequest request(&response, "", "");
  request.Send("http", "127.0.0.1", server.Port(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), 204);
  std::string body;
  EXPECT_FALSE(response.GetBodyText(&body));
}

TEST_F(HttpRequestTest, BodyCutShortEndsTheNavigationWithAConnectionError) {
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"});
  KxHttpResponse response;
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.Send("http", "127.0.0.1", server.Port(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), kHttpStatusConnectionError);
  std::string body;
  ASSERT_TRUE(response.GetBodyText(&body));
  EXPECT_EQ(body, "partial");
  EXPECT_NE(Trace().find("err:12030:WinHttpQueryDataAvailable"), std::string::npos) << Trace();
}

TEST_F(HttpRequestTest, TransportFailuresBecomeTheClientsCodes) {
  struct Case {
    const char* name;
    const char* host;
    std::uint16_t port;
    std::int32_t status;
  } cases[] = {
      {"cannot connect", "127.0.0.1", UnusedPort(), kHttpStatusCannotConnect},
      {"name not resolved", "no-such-host.invalid", 80, kHttpStatusNameNotResolved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, nullptr, nullptr);
    request.Send("http", c.host, c.port, "GET", "/");
    EXPECT_EQ(response.GetStatus(), c.status);
  }
}

// The proxy decision: a dead proxy makes the request go direct once, and the factory
// remembers it for its next request.
std::uint16_t g_deadProxyPort = 0;
ProxyChoice DeadProxy(const char*, const char*) {
  ProxyChoice choice;
  choice.host = "127.0.0.1";
  choice.port = g_deadProxyPort;
  choice.origin = ProxyOrigin::kDiscovered;
  return choice;
}

TEST_F(HttpRequestTest, UnreachableProxyIsSkippedAndTheSkipIsRemembered) {
  g_deadProxyPort = UnusedPort();
  KxHttpSetProxyLookup(&DeadProxy);
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
  KxHttpRequestFactoryWin factory;
  ASSERT_NE(factory.Session(), nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    KxHttpResponse response;
    std::unique_ptr<IKXHttpRequest> request(factory.CreateRequest(&response, nullptr, nullptr));
    request->Send("http", "127.0.0.1", server.Port(), "GET", "/");
    EXPECT_EQ(response.GetStatus(), 200);
    EXPECT_TRUE(factory.GetSkipProxy());
  }
  const std::string trace = Trace();
  // One switch in all: the second request started without the proxy.
  EXPECT_NE(trace.find("skip_proxy"), std::string::npos);
  EXPECT_EQ(trace.find("skip_proxy"), trace.rfind("skip_proxy"));
  // The process-wide decision belongs to requests without a factory and is untouched.
  EXPECT_TRUE(KxHttpGetProcessUseProxy());
}

TEST_F(HttpRequestTest, FailingBothWaysSwitchesOnceAndReportsCannotConnect) {
  KxHttpSetProcessUseProxy(false);
  KxHttpResponse response;
  CKXHttpRequest request(&response, nullptr, nullptr);
  request.Send("http", "127.0.0.1", UnusedPort(), "GET", "/");
  EXPECT_EQ(response.GetStatus(), kHttpStatusCannotConnect);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("restore_proxy"), std::string::npos);
  EXPECT_EQ(trace.find("skip_proxy"), std::string::npos);
  EXPECT_TRUE(KxHttpGetProcessUseProxy());
}

// Credentials go only to a proxy the user configured.
std::uint16_t g_authProxyPort = 0;
ProxyOrigin g_authProxyOrigin = ProxyOrigin::kNone;
ProxyChoice AuthProxy(const char*, const char*) {
  ProxyChoice choice;
  choice.host = "127.0.0.1";
  choice.port = g_authProxyPort;
  choice.origin = g_authProxyOrigin;
  return choice;
}

TEST_F(HttpRequestTest, ProxyCredentialsGoOnlyToAConfiguredProxy) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  const fs::path dir = pgr::test::TestHome() / "http-request-proxy";
  fs::create_directories(dir);
  pgr::test::TinyProxy proxy;
  proxy.RequireBasicAuth("user", "pw");
  std::string error;
  ASSERT_TRUE(proxy.Start(true, dir.string(), &error)) << error;
  g_authProxyPort = proxy.Port();
  KxHttpSetProxyLookup(&AuthProxy);
  ScriptedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});

  struct Case {
    const char* name;
    ProxyOrigin origin;
    const char* user;
    std::int32_t status;
  } cases[] = {
      {"discovered proxy gets none", ProxyOrigin::kDiscovered, "user", 407},
      {"configured proxy without credentials", ProxyOrigin::kConfigured, "", 407},
      {"configured proxy gets them", ProxyOrigin::kConfigured, "user", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_authProxyOrigin = c.origin;
    KxHttpResponse response;
    CKXHttpRequest request(&response, c.user, *c.user ? "pw" : "");
    request.Send("http", "127.0.0.1", server.Port(), "GET", "/via-proxy");
    EXPECT_EQ(response.GetStatus(), c.status);
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Certificates made for the test by the openssl command: a trusted authority, and leaves
// that are good, expired, for another name, or from an authority nobody trusts.
class HttpRequestTlsTest : public HttpRequestTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(pgr::test::TestHome() / "http-request-tls");
    made_ = pgr::test::MakeTestCertificates(*dir_);
    WinHttpSetTrustedCaFileForTesting(dir_->string() + "/ca.pem");
  }
  static void TearDownTestSuite() {
    WinHttpSetTrustedCaFileForTesting("");
    delete dir_;
    dir_ = nullptr;
  }

  static fs::path* dir_;
  static bool made_;
};
fs::path* HttpRequestTlsTest::dir_ = nullptr;
bool HttpRequestTlsTest::made_ = false;

TEST_F(HttpRequestTlsTest, CertificateFailuresMapToTheirCodes) {
  if (!pgr::test::ToolInstalled("openssl")) GTEST_SKIP() << "openssl is not installed";
  ASSERT_TRUE(made_) << "certificates were not made";
  struct Case {
    const char* leaf;
    std::int32_t status;
  } cases[] = {
      {"good", 200},
      {"expired", kHttpStatusDateInvalid},
      {"wrongname", kHttpStatusNameMismatch},
      {"unknownca", kHttpStatusUntrustedAuthority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    pgr::test::TlsServer server;
    ASSERT_TRUE(server.Start(*dir_, c.leaf));
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, nullptr, nullptr);
    request.Send("https", "127.0.0.1", server.Port(), "GET", "/");
    EXPECT_EQ(response.GetStatus(), c.status);
    std::string body;
    // A refused certificate never lets a byte of the answer through.
    EXPECT_EQ(response.GetBodyText(&body), c.status == 200);
  }
}

}  // namespace
