#include "lib/lines/http_legacy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/lines/hosted_client.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "platform/net/wininet.h"
#include "platform/sys/error.h"
#include "support/test_env.h"
#include "support/test_http_server.h"
#include "support/test_proxy.h"

namespace {

namespace fs = std::filesystem;

using pgr::test::ScriptedServer;
using pgr::test::TinyProxy;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Tag: one\r\n\r\nhello";

// The proxy the first legacy request of a test finds, and how often it was asked.
ProxyChoice g_proxy;
std::atomic<int> g_lookups{0};
ProxyChoice CountingLookup(const char*) {
  ++g_lookups;
  return g_proxy;
}

// Every test runs as a system of version 5.1 with an empty proxy cache and its own trace file.
class HttpLegacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KxHttpSetVersionWordForTest(0x0501);
    KxHttpLegacyResetProxyCacheForTesting();
    g_proxy = {};
    g_lookups = 0;
    previousLookup_ = KxHttpLegacySetProxyLookup(&CountingLookup);
    trace_ = pgr::test::TestHome() /
             (std::string("legacy-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log");
    fs::remove(trace_);
    setenv("KOVRASERVICECLIENTLOG", trace_.c_str(), 1);
    ServiceClientTraceResetForTesting();
  }
  void TearDown() override {
    KxHttpSetVersionWordForTest(0);
    KxHttpLegacySetProxyLookup(previousLookup_);
    KxHttpLegacyResetProxyCacheForTesting();
    KxHttpLegacySetProxyAuthDialog(nullptr);
    InternetSetErrorDlgHook(nullptr);
    InternetSetTrustedCaFileForTesting("");
    pgr::net::InternetInjectSendFailureForTest(0, 0);
    unsetenv("KOVRASERVICECLIENTLOG");
    ServiceClientTraceResetForTesting();
  }

  // One request as the request exchange makes it: status 408 first.
  static KxHttpResponse Send(WORD port, const char* verb = "GET", const char* path = "/",
                             const std::string& body = "", const char* proxyUser = nullptr,
                             const char* proxyPassword = nullptr, const char* host = "127.0.0.1",
                             const char* scheme = "http") {
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, proxyUser, proxyPassword);
    request.SetBody(body);
    request.Send(scheme, host, port, verb, path);
    return response;
  }

  std::string Trace() const {
    std::ifstream in(trace_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string Body(const KxHttpResponse& r) {
    std::string text;
    r.GetBodyText(&text);
    return text;
  }

  KxHttpLegacyProxyLookup previousLookup_ = nullptr;
  fs::path trace_;
};

TEST_F(HttpLegacyTest, VersionWordChoosesThePath) {
  struct Case {
    WORD version;
    bool legacy;
  } cases[] = {{0x0500, true}, {0x0501, true}, {0x0502, false}, {0x0600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(trace_);
    KxHttpSetVersionWordForTest(c.version);
    ScriptedServer server({kOk});
    const KxHttpResponse r = Send(server.Port(), "POST", "/form?ticket=s3cr3t", "abc");
    EXPECT_EQ(r.GetStatus(), 200);
    EXPECT_EQ(Body(r), "hello");
    const std::string seen = server.Requests().at(0);
    const std::string trace = Trace();
    // Only the legacy path puts its own length header into the request and writes the
    // client trace.
    EXPECT_EQ(seen.find("\r\ncontent-length: 3\r\n") != std::string::npos, c.legacy) << seen;
    EXPECT_EQ(trace.find("server: \"127.0.0.1\"\n") != std::string::npos, c.legacy) << trace;
    EXPECT_EQ(trace.find("path: \"/form?ticket=") != std::string::npos, c.legacy) << trace;
    EXPECT_EQ(trace.find("HttpDone") != std::string::npos, c.legacy) << trace;
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
    EXPECT_EQ(g_lookups.load(), c.legacy ? 1 : 0);
    KxHttpLegacyResetProxyCacheForTesting();
    g_lookups = 0;
  }
}

TEST_F(HttpLegacyTest, OnlyPostWithBodyGetsTheLengthHeader) {
  struct Case {
    const char* verb;
    const char* body;
    bool header;
  } cases[] = {{"POST", "abc", true}, {"POST", "", false}, {"PUT", "abc", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " '" + c.body + "'");
    ScriptedServer server({kOk});
    EXPECT_EQ(Send(server.Port(), c.verb, "/", c.body).GetStatus(), 200);
    const std::string seen = server.Requests().at(0);
    EXPECT_EQ(seen.find("\r\ncontent-length:") != std::string::npos, c.header) << seen;
    EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), c.body);
  }
}

TEST_F(HttpLegacyTest, BodyIsReadOnlyAsFarAsTheAnnouncedLength) {
  struct Case {
    const char* name;
    std::string reply;
    std::int32_t status;
    std::string body;
  } cases[] = {
      {"no length", "HTTP/1.1 200 OK\r\nX-Tag: one\r\n\r\nhello", 200, ""},
      {"length", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Tag: one\r\n\r\nhello", 201,
       "hello"},
      {"lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nX-Tag: one\r\n\r\nabc", 200,
       "abc"},
      {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Tag: one\r\n\r\n", 200, ""},
      {"error status", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nX-Tag: one\r\n\r\nfail", 500,
       "fail"},
      // The connection ends before the announced length: what came is kept, and the
      // status says the response is broken.
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Tag: one\r\n\r\nabc",
       static_cast<std::int32_t>(ERROR_INTERNET_CONNECTION_ABORTED), "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    const KxHttpResponse r = Send(server.Port());
    EXPECT_EQ(r.GetStatus(), c.status);
    EXPECT_EQ(Body(r), c.body);
    std::string tag;
    EXPECT_TRUE(r.GetHeader("x-tag", &tag));
    EXPECT_EQ(tag, "one");
  }
}

// ---- proxy authentication ----

struct DialogCall {
  int calls = 0;
  int kind = 0;
  std::string title;
  std::string proxy;
  bool buffersZeroed = false;
};
DialogCall g_dialog;
int g_dialogAnswer = 0;

int Dialog(int kind, const char* title, const char* proxy, char* user, char* password) {
  ++g_dialog.calls;
  g_dialog.kind = kind;
  g_dialog.title = title ? title : "";
  g_dialog.proxy = proxy ? proxy : "(null)";
  g_dialog.buffersZeroed = user[0] == 0 && user[255] == 0 && password[0] == 0 &&
                           password[255] == 0;
  if (g_dialogAnswer == 1) {
    std::strcpy(user, "user");
    std::strcpy(password, "s3cretpw");
  }
  return g_dialogAnswer;
}

std::atomic<int> g_errorDlgCalls{0};
DWORD g_errorDlgError = 0, g_errorDlgFlags = 0;
DWORD CancelledErrorDlg(HWND, HINTERNET, DWORD error, DWORD flags) {
  ++g_errorDlgCalls;
  g_errorDlgError = error;
  g_errorDlgFlags = flags;
  return ERROR_CANCELLED;
}
// A dialog where the user typed the right credentials and asked to try again.
DWORD RetryErrorDlg(HWND, HINTERNET request, DWORD error, DWORD flags) {
  CancelledErrorDlg(nullptr, request, error, flags);
  InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>("user"), 4);
  InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>("s3cretpw"), 8);
  return ERROR_INTERNET_FORCE_RETRY;
}

// A proxy that announces the length of its refusal page: the page is the response body.
TEST_F(HttpLegacyTest, CancelledHostDialogKeepsTheProxysAnnouncedPage) {
  ScriptedServer proxy({"HTTP/1.1 407 Proxy Authentication Required\r\n"
                        "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 6\r\n\r\ndenied"});
  g_proxy = {"127.0.0.1", proxy.Port(), ProxyOrigin::kDiscovered};
  g_dialog = {};
  g_dialogAnswer = 0;
  KxHttpLegacySetProxyAuthDialog(&Dialog);
  const KxHttpResponse r = Send(9, "GET", "/page");
  EXPECT_EQ(r.GetStatus(), 407);
  EXPECT_EQ(Body(r), "denied");
  EXPECT_EQ(g_dialog.calls, 1);
  EXPECT_EQ(g_dialog.proxy, "127.0.0.1:" + std::to_string(proxy.Port()));
  EXPECT_EQ(proxy.Requests().at(0).rfind("GET http://127.0.0.1:9/page HTTP/1.1\r\n", 0), 0u);
}

class HttpLegacyProxyTest : public HttpLegacyTest {
 protected:
  void SetUp() override {
    HttpLegacyTest::SetUp();
    if (!TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    const fs::path dir = pgr::test::TestHome() / "legacy-proxy";
    fs::create_directories(dir);
    proxy_.RequireBasicAuth("user", "s3cretpw");
    std::string error;
    ASSERT_TRUE(proxy_.Start(true, dir.string(), &error)) << error;
    g_proxy = {"127.0.0.1", proxy_.Port(), ProxyOrigin::kDiscovered};
    g_dialog = {};
    g_dialogAnswer = 0;
    g_errorDlgCalls = 0;
    g_errorDlgError = g_errorDlgFlags = 0;
  }
  TinyProxy proxy_;
};

TEST_F(HttpLegacyProxyTest, CancelledHostDialogLeavesTheProxysAnswer) {
  KxHttpLegacySetProxyAuthDialog(&Dialog);
  ScriptedServer server({kOk});
  const KxHttpResponse r = Send(server.Port());
  EXPECT_EQ(r.GetStatus(), 407);
  EXPECT_EQ(g_dialog.calls, 1);
  EXPECT_EQ(g_dialog.kind, 1);
  EXPECT_EQ(g_dialog.title, "Proxy authentication");
  EXPECT_EQ(g_dialog.proxy, proxy_.Address());
  EXPECT_TRUE(g_dialog.buffersZeroed);
  std::string length;
  if (r.GetHeader("content-length", &length)) {
    EXPECT_EQ(Body(r).size(), std::stoul(length));
    EXPECT_FALSE(Body(r).empty());
  } else {
    EXPECT_TRUE(Body(r).empty());
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpLegacyProxyTest, ConfirmedHostDialogResendsWithItsCredentials) {
  KxHttpLegacySetProxyAuthDialog(&Dialog);
  g_dialogAnswer = 1;
  ScriptedServer server({kOk});
  const KxHttpResponse r = Send(server.Port(), "POST", "/form", "a=1");
  EXPECT_EQ(r.GetStatus(), 200);
  EXPECT_EQ(Body(r), "hello");
  EXPECT_EQ(g_dialog.calls, 1);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("\r\n\r\na=1"), std::string::npos);
  const std::string trace = Trace();
  EXPECT_NE(trace.find(" HTTPSC(resend_auth) "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("s3cretpw"), std::string::npos) << trace;
}

TEST_F(HttpLegacyProxyTest, WithoutHostDialogTheSystemDialogIsAsked) {
  struct Case {
    InternetErrorDlgHook hook;
    std::int32_t status;
    const char* traceLine;
  } cases[] = {{&CancelledErrorDlg, 407, nullptr}, {&RetryErrorDlg, 200, " HTTPSC(resend) "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove(trace_);
    g_errorDlgCalls = 0;
    InternetSetErrorDlgHook(c.hook);
    ScriptedServer server({kOk});
    EXPECT_EQ(Send(server.Port()).GetStatus(), c.status);
    EXPECT_EQ(g_errorDlgCalls.load(), 1);
    EXPECT_EQ(g_errorDlgError, ERROR_INTERNET_INCORRECT_PASSWORD);
    EXPECT_EQ(g_errorDlgFlags, 7u);
    if (c.traceLine) {
      EXPECT_NE(Trace().find(c.traceLine), std::string::npos);
    }
  }
}

TEST_F(HttpLegacyProxyTest, DefaultSystemDialogIsACancelNotAnEndlessResend) {
  ScriptedServer server({kOk});
  EXPECT_EQ(Send(server.Port()).GetStatus(), 407);
  EXPECT_EQ(Trace().find("HTTPSC(resend)"), std::string::npos);
}

TEST_F(HttpLegacyProxyTest, CallersCredentialsGoOnlyToAConfiguredProxy) {
  struct Case {
    ProxyOrigin origin;
    std::int32_t status;
  } cases[] = {{ProxyOrigin::kConfigured, 200}, {ProxyOrigin::kDiscovered, 407}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.origin));
    KxHttpLegacyResetProxyCacheForTesting();
    g_proxy.origin = c.origin;
    ScriptedServer server({kOk});
    EXPECT_EQ(Send(server.Port(), "GET", "/", "", "user", "s3cretpw").GetStatus(),
              c.status);
  }
}

TEST_F(HttpLegacyProxyTest, DoneLineIsWrittenWhenTheDialogThrows) {
  KxHttpLegacySetProxyAuthDialog(
      [](int, const char*, const char*, char*, char*) -> int { throw std::runtime_error("x"); });
  ScriptedServer server({kOk});
  EXPECT_THROW(Send(server.Port()), std::runtime_error);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("HttpDone"), std::string::npos) << trace;
}

// ---- failures ----

TEST_F(HttpLegacyTest, ClientCertificateRequestIsAnsweredByOneResend) {
  struct Case {
    int failures;
    std::int32_t status;
    size_t served;
  } cases[] = {{1, 200, 1}, {2, 12044, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    fs::remove(trace_);
    ScriptedServer server({kOk});
    pgr::net::InternetInjectSendFailureForTest(ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
                                               c.failures);
    const KxHttpResponse r = Send(server.Port());
    EXPECT_EQ(r.GetStatus(), c.status);
    EXPECT_EQ(server.Requests().size(), c.served);
    const std::string trace = Trace();
    EXPECT_NE(trace.find(" HTTPSC(12044) "), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Internet request send failed, err=12044\n") != std::string::npos,
              c.status == 12044)
        << trace;
  }
}

TEST_F(HttpLegacyTest, SendFailuresMapToTheClientsCodes) {
  struct Case {
    DWORD injected;
    std::int32_t status;
  } cases[] = {
      {ERROR_INTERNET_CONNECTION_RESET, kHttpStatusConnectionError},
      {ERROR_INTERNET_SEC_CERT_REVOKED, kHttpStatusRevoked},
      {ERROR_INTERNET_CONNECTION_ABORTED, 12030},
      {ERROR_INTERNET_TIMEOUT, 12002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injected);
    pgr::net::InternetInjectSendFailureForTest(c.injected, 1);
    EXPECT_EQ(Send(1).GetStatus(), c.status);
  }
  const WORD dead = pgr::test::FreePort("127.0.0.1", SOCK_STREAM);
  EXPECT_EQ(Send(dead).GetStatus(), kHttpStatusCannotConnect);
  EXPECT_NE(Trace().find("Internet request send failed, err=12029\n"), std::string::npos);
}

TEST_F(HttpLegacyTest, CertificateFailuresMapToTheClientsCodes) {
  const fs::path dir = pgr::test::TestHome() / "legacy-certs";
  ASSERT_TRUE(pgr::test::MakeTestCertificates(dir));
  InternetSetTrustedCaFileForTesting((dir / "ca.pem").string());
  struct Case {
    const char* leaf;
    std::int32_t status;
  } cases[] = {{"good", 200},
               {"expired", kHttpStatusDateInvalid},
               {"wrongname", kHttpStatusNameMismatch},
               {"unknownca", kHttpStatusUntrustedAuthority}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    pgr::test::TlsServer server;
    ASSERT_TRUE(server.Start(dir, c.leaf));
    const KxHttpResponse r =
        Send(server.Port(), "GET", "/", "", nullptr, nullptr, "127.0.0.1", "https");
    EXPECT_EQ(r.GetStatus(), c.status);
    if (c.status != 200) {
      EXPECT_TRUE(Body(r).empty());
    }
  }
}

ProxyChoice BrokenProxyLookup(const char*) {
  return {"proxy\r\nX-Smuggled: 1", 8080, ProxyOrigin::kDiscovered};
}

TEST_F(HttpLegacyTest, OpenFailuresLeaveTheCallersStatusAndLogTheirLine) {
  struct Case {
    const char* name;
    KxHttpLegacyProxyLookup lookup;
    const char* host;
    const char* verb;
    const char* line;
  } cases[] = {
      {"session", &BrokenProxyLookup, "127.0.0.1", "GET", "Internet openning failed, err=87\n"},
      {"connection", &CountingLookup, "bad/host", "GET",
       "Internet connecting failed, err=12005\n"},
      {"request", &CountingLookup, "127.0.0.1", "GE T", "Internet request failed, err=87\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(trace_);
    KxHttpLegacyResetProxyCacheForTesting();
    KxHttpLegacySetProxyLookup(c.lookup);
    const KxHttpResponse r = Send(80, c.verb, "/", "", nullptr, nullptr, c.host);
    EXPECT_EQ(r.GetStatus(), 408);
    const std::string trace = Trace();
    const size_t at = trace.find(c.line);
    EXPECT_NE(at, std::string::npos) << trace;
    EXPECT_NE(trace.find("HttpDone", at), std::string::npos) << trace;
  }
}

TEST_F(HttpLegacyTest, ProxyIsLookedUpOnceForTheProcess) {
  ScriptedServer server({kOk, kOk, kOk});
  std::thread other([&] { EXPECT_EQ(Send(server.Port()).GetStatus(), 200); });
  EXPECT_EQ(Send(server.Port()).GetStatus(), 200);
  other.join();
  EXPECT_EQ(Send(server.Port(), "GET", "/", "", nullptr, nullptr, "localhost").GetStatus(), 200);
  EXPECT_EQ(g_lookups.load(), 1);
}

// ---- the WinHTTP path's resends ----

class HttpRequestResendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLookup_ = KxHttpSetProxyLookup([](const char*, const char*) { return ProxyChoice{}; });
    KxHttpSetVersionWordForTest(0x0601);
  }
  void TearDown() override {
    pgr::net::WinHttpInjectSendFailureForTest(0, 0);
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetVersionWordForTest(0);
  }
  KxHttpProxyLookup previousLookup_ = nullptr;
};

TEST_F(HttpRequestResendTest, ResendRequestIsHonouredTwice) {
  struct Case {
    int failures;
    std::int32_t status;
    size_t served;
  } cases[] = {{1, 200, 1}, {2, 200, 1}, {3, 12032, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    ScriptedServer server({kOk});
    pgr::net::WinHttpInjectSendFailureForTest(ERROR_WINHTTP_RESEND_REQUEST, c.failures);
    KxHttpResponse response;
    response.SetStatus(408);
    CKXHttpRequest request(&response, nullptr, nullptr);
    request.Send("http", "127.0.0.1", server.Port(), "GET", "/");
    pgr::net::WinHttpInjectSendFailureForTest(0, 0);
    EXPECT_EQ(response.GetStatus(), c.status);
    EXPECT_EQ(server.Requests().size(), c.served);
  }
}

}  // namespace
