#include "lib/lines/web_exchange.h"
#include "lib/lines/tests/lines_test_support.h"
#include "lib/lines/web_url.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recording_request_factory.h"
#include "support/test_http_server.h"

namespace {

// The exchange empties the response before each request: every request checks it.
class FakeSender : public RecordingFactory {
 public:
  FakeSender() { expectFreshResponse = true; }
};

std::string Body(KxHttpResponse* response) {
  std::string text;
  response->GetBodyText(&text);
  return text;
}

std::string Redirect(int status, const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " R\r\nLocation: " + location + "\r\n" + extra +
         "\r\nmoved";
}

const std::string kOkDone = "HTTP/1.1 200 OK\r\n\r\ndone";

class WebExchangeTest : public ::testing::Test {
 protected:
  FakeSender sender;
  KxHttpExchange exchange{&sender};

  void Run(const char* path, const char* verb = "GET", const char* proxyUser = nullptr) {
    EXPECT_TRUE(exchange.KxHttpRequestLoop("https", "svc.example", 8443, path, verb, proxyUser,
                                           proxyUser ? "pw" : nullptr));
  }
  std::string Header(const std::string& name) {
    std::string value = "<absent>";
    exchange.GetHeader(name, &value);
    return value;
  }
};

TEST_F(WebExchangeTest, PostSendsJoinedPartsAndHeadersThenForgetsThem) {
  sender.Answer(kOkDone);
  exchange.SetHeader("  Content-Type ", " application/x-www-form-urlencoded  ");
  exchange.SetHeader("USER-AGENT", "mine");
  exchange.AddBodyPart("a=1");
  exchange.AddBodyPart("&b=2");
  Run("/svc/login.srf", "POST", "pu");
  ASSERT_EQ(sender.sent.size(), 1u);
  const FakeSender::Sent& s = sender.sent[0];
  EXPECT_EQ(s.verb, "POST");
  EXPECT_EQ(s.scheme, "https");
  EXPECT_EQ(s.host, "svc.example");
  EXPECT_EQ(s.port, 8443);
  EXPECT_EQ(s.path, "/svc/login.srf");
  EXPECT_EQ(s.body, "a=1&b=2");
  EXPECT_EQ(s.proxyUser, "pu");
  const std::map<std::string, std::string> expected = {
      {"content-type", "application/x-www-form-urlencoded"}, {"user-agent", "mine"}};
  EXPECT_EQ(s.headers, expected);
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 200);
  EXPECT_EQ(Body(exchange.GetResponse()), "done");
  EXPECT_EQ(Header("content-type"), "<absent>");

  // A second call on the same exchange starts empty.
  sender.Answer(kOkDone);
  Run("/x", "POST");
  EXPECT_EQ(sender.sent[1].body, "");
  EXPECT_TRUE(sender.sent[1].headers.empty());
}

TEST_F(WebExchangeTest, OnlyAnExactPostCarriesTheBody) {
  for (const char* verb : {"GET", "post", "POST ", "PUT"}) {
    SCOPED_TRACE(verb);
    KxHttpExchange e(&sender);
    e.AddBodyPart("x=1");
    e.KxHttpRequestLoop("http", "h", 80, "/", verb, nullptr, nullptr);
    EXPECT_EQ(sender.sent.back().body, "");
  }
}

TEST_F(WebExchangeTest, NothingSentLeaves408) {
  Run("/a");
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 408);
  // A factory that cannot make a request.
  struct NoRequests : IKXHttpRequestFactory {
    IKXHttpRequest* CreateRequest(KxHttpResponse*, const char*, const char*) override {
      return nullptr;
    }
  } none;
  KxHttpExchange failing(&none);
  failing.AddBodyPart("x");
  EXPECT_TRUE(failing.KxHttpRequestLoop("http", "h", 80, "/", "POST", nullptr, nullptr));
  EXPECT_EQ(failing.GetResponse()->GetStatus(), 408);
}

TEST_F(WebExchangeTest, CookieIsTheFirstPairOfTheLastSetCookie) {
  const struct {
    const char* name;
    std::string head;  // header lines of the answer
    const char* cookie;
  } kCases[] = {
      {"attributes dropped", "Set-Cookie: SESSIONID=abc; path=/; HttpOnly\r\n", "SESSIONID=abc"},
      {"no attributes", "Set-Cookie: SESSIONID=abc\r\n", "SESSIONID=abc"},
      {"last line wins", "Set-Cookie: A=1\r\nSet-Cookie: B=2; path=/\r\n", "B=2"},
      {"deleting cookie", "Set-Cookie: SESSIONID=; max-age=0\r\n", "<absent>"},
      {"max-age is case-sensitive", "Set-Cookie: S=1; Max-Age=0\r\n", "S=1"},
      {"no set-cookie", "X: y\r\n", "<absent>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSender s;
    KxHttpExchange e(&s);
    e.SetHeader("cookie", "OLD=1");
    s.Answer("HTTP/1.1 200 OK\r\n" + c.head + "\r\n");
    e.KxHttpRequestLoop("https", "h", 443, "/p", "GET", nullptr, nullptr);
    EXPECT_EQ(s.sent[0].headers.at("cookie"), "OLD=1");
    std::string value = "<absent>";
    e.GetHeader("cookie", &value);
    EXPECT_EQ(value, c.cookie);
  }
}

TEST_F(WebExchangeTest, RelativeRedirectIsAGetOnTheSameHostWithOnlyTheNewCookie) {
  sender.Answer(Redirect(303, "next.srf", "Set-Cookie: SESSIONID=s1; path=/\r\n"));
  sender.Answer(kOkDone);
  exchange.SetHeader("content-type", "form");
  exchange.SetHeader("cookie", "OLD=1");
  exchange.AddBodyPart("pw=secret");
  Run("/svc/a/login.srf", "POST", "pu");
  ASSERT_EQ(sender.sent.size(), 2u);
  const FakeSender::Sent& second = sender.sent[1];
  EXPECT_EQ(second.verb, "GET");
  EXPECT_EQ(second.path, "/svc/a/next.srf");
  EXPECT_EQ(second.host, "svc.example");
  EXPECT_EQ(second.port, 8443);
  EXPECT_EQ(second.scheme, "https");
  EXPECT_EQ(second.body, "");
  EXPECT_FALSE(second.hasProxyUser);
  const std::map<std::string, std::string> onlyCookie = {{"cookie", "SESSIONID=s1"}};
  EXPECT_EQ(second.headers, onlyCookie);
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 200);
  EXPECT_EQ(exchange.RedirectsFollowed(), 1);
}

TEST_F(WebExchangeTest, WhichRedirectsAreFollowed) {
  const struct {
    int status;
    const char* location;
    int sends;
    int finalStatus;
  } kCases[] = {
      {301, "b", 2, 200},
      {303, "b", 2, 200},
      {307, "b", 2, 200},
      {302, "b", 1, 302},
      {308, "b", 1, 308},
      {301, "https://evil.example/x", 1, 404},
      {307, "http://evil.example/x", 1, 404},
      // Case-sensitive prefixes: these stay on the service's host as odd paths.
      {301, "HTTPS://evil.example/x", 2, 200},
      {301, "//evil.example/x", 2, 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    FakeSender s;
    KxHttpExchange e(&s);
    s.Answer(Redirect(c.status, c.location));
    s.Answer(kOkDone);
    e.KxHttpRequestLoop("https", "svc", 443, "/a/login.srf", "GET", nullptr, nullptr);
    ASSERT_EQ(static_cast<int>(s.sent.size()), c.sends);
    for (const auto& sent : s.sent) EXPECT_EQ(sent.host, "svc");
    EXPECT_EQ(e.GetResponse()->GetStatus(), c.finalStatus);
    if (c.finalStatus == 302 || c.finalStatus == 308) {
      EXPECT_EQ(Body(e.GetResponse()), "moved");
    }
  }
}

TEST_F(WebExchangeTest, RedirectWithoutLocationIsReturnedAsItCame) {
  sender.Answer("HTTP/1.1 301 Moved\r\n\r\nbody");
  Run("/a/b");
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 301);
}

TEST(WebExchangeRedirectPath, JoinsTheLocationToTheDirectory) {
  const struct {
    const char* path;
    const char* location;
    const char* joined;
  } kCases[] = {
      {"/svc/a/login.srf", "next.srf", "/svc/a/next.srf"},
      {"/login.srf", "next.srf", "/next.srf"},
      {"", "next.srf", "/next.srf"},
      {"/", "next.srf", "/next.srf"},
      {"//a///b//c", "d", "/a/b/d"},
      {"/svc/a/", "n", "/svc/n"},
      {"/svc/page.srf", "/abs.srf", "/svc//abs.srf"},
      {"/svc/p", " n e\r\nxt .srf ", "/svc/next.srf"},
      {"/svc/p", "", "/svc/"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KxRedirectPath(c.path, c.location), c.joined) << c.path << " + " << c.location;
  }
}

TEST_F(WebExchangeTest, RedirectsStopAfterTheLimitWithTheRedirectAnswer) {
  KxHttpExchangeSetTraceHook(&lines_test::KeepTraceLine);
  lines_test::g_traceLines.clear();
  for (int i = 0; i <= KxHttpExchange::kMaxRedirects; ++i) {
    sender.Answer(Redirect(307, "loop.srf?ticket=T0P" + std::to_string(i)));
  }
  sender.Answer(kOkDone);
  Run("/svc/loop.srf");
  KxHttpExchangeSetTraceHook(nullptr);
  EXPECT_EQ(static_cast<int>(sender.sent.size()), KxHttpExchange::kMaxRedirects + 1);
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 307);
  EXPECT_EQ(Body(exchange.GetResponse()), "moved");
  EXPECT_TRUE(exchange.RedirectLimitHit());
  EXPECT_EQ(exchange.RedirectsFollowed(), KxHttpExchange::kMaxRedirects);
  ASSERT_FALSE(lines_test::g_traceLines.empty());
  EXPECT_NE(lines_test::g_traceLines.back().find("redirect_limit"), std::string::npos);
  for (const std::string& line : lines_test::g_traceLines)
    EXPECT_EQ(line.find("T0P"), std::string::npos) << line;

  // The next call on the same exchange starts counting afresh.
  sender.Answer(Redirect(301, "x"));
  sender.Answer(kOkDone);
  Run("/svc/a");
  EXPECT_FALSE(exchange.RedirectLimitHit());
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 200);
}

TEST_F(WebExchangeTest, TenRedirectsInARowAreStillFollowed) {
  for (int i = 0; i < KxHttpExchange::kMaxRedirects; ++i) sender.Answer(Redirect(301, "n"));
  sender.Answer(kOkDone);
  Run("/svc/a");
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 200);
  EXPECT_FALSE(exchange.RedirectLimitHit());
}

ProxyChoice Direct(const char*, const char*) { return ProxyChoice{}; }

TEST(WebExchangeLoopback, PostRedirectAndCookieThroughTheRequestObject) {
  const KxHttpProxyLookup before = KxHttpSetProxyLookup(&Direct);
  pgr::test::ScriptedServer server({
      "HTTP/1.1 303 See Other\r\nLocation: next.srf\r\n"
      "Set-Cookie: SESSIONID=s1; path=/; HttpOnly\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
  });
  KxHttpExchange exchange(nullptr);
  exchange.SetHeader("Content-Type", "application/x-www-form-urlencoded");
  exchange.SetHeader("cookie", "OLD=1");
  exchange.AddBodyPart("user=me");
  exchange.AddBodyPart("&pw=secret");
  EXPECT_TRUE(exchange.KxHttpRequestLoop("http", "127.0.0.1", server.Port(), "/svc/a/login.srf",
                                         "POST", nullptr, nullptr));
  KxHttpSetProxyLookup(before);
  EXPECT_EQ(exchange.GetResponse()->GetStatus(), 200);
  EXPECT_EQ(Body(exchange.GetResponse()), "hello");
  std::string cookie;
  EXPECT_FALSE(exchange.GetHeader("cookie", &cookie));  // the last answer set none

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& first = requests[0];
  EXPECT_EQ(first.rfind("POST /svc/a/login.srf HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\ncookie: OLD=1\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 17), "user=me&pw=secret");
  const std::string& second = requests[1];
  EXPECT_EQ(second.rfind("GET /svc/a/next.srf HTTP/1.1\r\n", 0), 0u) << second;
  EXPECT_NE(second.find("\r\ncookie: SESSIONID=s1\r\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("OLD=1"), std::string::npos) << second;
  EXPECT_EQ(second.find("content-type"), std::string::npos) << second;
}

}  // namespace
