// The fake hosted service that the web-client tests talk to, seen through the real request
// object: if the fake answered wrongly here, every client test built on it would prove nothing.

#include "support/fake_hosted_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;
using pgr::test::LoggedRequest;

struct Reply {
  std::int32_t status = 0;
  std::string body;
  KxHttpResponse response;
};

void Fetch(const FakeHostedService& fake, const char* verb, const std::string& target,
           const std::string& cookie, const std::string& body, Reply* reply) {
  reply->response.SetStatus(408);
  CKXHttpRequest request(&reply->response, nullptr, nullptr);
  if (!cookie.empty()) request.SetHeader("cookie", cookie.c_str());
  if (!body.empty()) {
    request.SetHeader("content-type", "application/x-www-form-urlencoded");
    request.SetBody(body);
  }
  request.Send(fake.Scheme(), "127.0.0.1", fake.Port(), verb, target.c_str());
  reply->status = reply->response.GetStatus();
  reply->response.GetBodyText(&reply->body);
}

class FakeHostedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    // Generous: a loaded machine can be slow to finish a TLS handshake.
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }

  // A fake over the given certificate, already trusted through its authority.
  void StartFake(FakeHostedService& fake, FakeCert cert, const FakeServiceFixture& fixture) {
    ASSERT_TRUE(fake.Start(cert, fixture)) << "the fake did not start";
    WinHttpSetTrustedCaFileForTesting(fake.CaFile());
  }

  static fs::path Dir(const char* name) { return pgr::test::TestHome() / "fake-service" / name; }

  KxHttpProxyLookup previousLookup_ = nullptr;
};

// One fake per certificate (each start costs a Python start-up, so the cases are separate
// tests); the certificates are made once in the shared folder.
struct CertificateCase {
  const char* name;
  FakeCert cert;
  std::int32_t status;
};

void PrintTo(const CertificateCase& c, std::ostream* os) { *os << c.name; }

class FakeHostedServiceCertificateTest
    : public FakeHostedServiceTest,
      public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(FakeHostedServiceCertificateTest, OnlyTheGoodCertificateIsAccepted) {
  const CertificateCase& c = GetParam();
  FakeServiceFixture fixture;
  FakePage page;
  page.path = "/hello.srf";
  page.body = "errorcode,0";
  fixture.pages.push_back(page);
  FakeHostedService fake(Dir("certs"));
  StartFake(fake, c.cert, fixture);
  EXPECT_EQ(fake.Url("/hello.srf").rfind("https://127.0.0.1:", 0), 0u);
  Reply reply;
  Fetch(fake, "GET", "/hello.srf", "", "", &reply);
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.body, c.status == 200 ? "errorcode,0" : "");
  // A refused handshake never reaches the page, so nothing may be logged for it.
  EXPECT_EQ(fake.Requests().size(), c.status == 200 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    FakeHostedService, FakeHostedServiceCertificateTest,
    ::testing::Values(CertificateCase{"good", FakeCert::Good, 200},
                      CertificateCase{"expired", FakeCert::Expired, kHttpStatusDateInvalid},
                      CertificateCase{"wrongname", FakeCert::WrongName, kHttpStatusNameMismatch},
                      CertificateCase{"unknownca", FakeCert::UnknownCa,
                                      kHttpStatusUntrustedAuthority}),
    [](const ::testing::TestParamInfo<CertificateCase>& param_info) {
      return param_info.param.name;
    });

// The standard pages: a login hands out the session cookie, and the pages behind the session
// answer only to a request that carries it.
TEST_F(FakeHostedServiceTest, LoginSetsTheSessionCookieThatOpensTheTicketPages) {
  const FakeServiceFixture fixture = pgr::test::StandardServiceFixture("/svc/");
  FakeHostedService fake(Dir("session"));
  StartFake(fake, FakeCert::Good, fixture);

  Reply login;
  Fetch(fake, "POST", "/svc/s_Login.srf", "", "login_type=5&user_name=dXNlcg%3D%3D", &login);
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, "errorcode,0:quiven,1");
  std::string setCookie;
  ASSERT_TRUE(login.response.GetHeader("set-cookie", &setCookie));
  EXPECT_EQ(setCookie.substr(0, setCookie.find(';')), fixture.sessionCookie);

  struct Case {
    const char* name;
    std::string cookie;
    std::int32_t status;
  } cases[] = {
      {"with the session", fixture.sessionCookie, 200},
      {"without a cookie", "", 403},
      {"with another session", "SESSIONID=someone-else", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply ticket;
    Fetch(fake, "GET", "/svc/s_Collect_Ticket.srf?ticket_uuid=abc", c.cookie, "", &ticket);
    EXPECT_EQ(ticket.status, c.status);
    EXPECT_EQ(ticket.body.find("ticket_uuid,") != std::string::npos, c.status == 200);
  }

  const std::vector<LoggedRequest> log = fake.Requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/svc/s_Login.srf");
  std::string user;
  ASSERT_TRUE(log[0].RawParam("user_name", &user, true));
  EXPECT_EQ(user, "dXNlcg%3D%3D");  // logged as sent, not decoded
  EXPECT_EQ(log[1].target, "/svc/s_Collect_Ticket.srf?ticket_uuid=abc");
  EXPECT_EQ(log[1].Header("cookie"), fixture.sessionCookie);
  EXPECT_FALSE(log[2].HasHeader("cookie"));
}

// Pages are chosen by method, path and (decoded) parameters; the first match wins and an
// unknown page is a 404 with an error code body.
TEST_F(FakeHostedServiceTest, PagesAreChosenByMethodPathAndParameters) {
  FakeServiceFixture fixture;
  FakePage four;
  four.method = "POST";
  four.path = "/s_Login.srf";
  four.params = {{"login_type", "4"}, {"domain", pgr::test::kNoValue}};
  four.headers = {{"challenge", "abc"}, {"chapid", "9"}};
  four.body = "first";
  FakePage named;
  named.path = "/s_Login.srf";
  named.params = {{"user", "a b+c/"}};
  named.body = "named";
  FakePage anyLogin;
  anyLogin.method = "POST";
  anyLogin.path = "/s_Login.srf";
  anyLogin.status = 401;
  anyLogin.body = "fallback";
  fixture.pages = {four, named, anyLogin};
  FakeHostedService fake(Dir("match"));
  StartFake(fake, FakeCert::Good, fixture);

  struct Case {
    const char* name;
    const char* verb;
    const char* target;
    const char* body;
    std::int32_t status;
    const char* reply;
  } cases[] = {
      {"form parameters", "POST", "/s_Login.srf", "login_type=4&domain=x", 200, "first"},
      {"a required parameter missing", "POST", "/s_Login.srf", "login_type=4", 401, "fallback"},
      {"another parameter value", "POST", "/s_Login.srf", "login_type=5&domain=x", 401,
       "fallback"},
      {"a query value decoded", "GET", "/s_Login.srf?user=a+b%2Bc%2F", "", 200, "named"},
      {"the same value undecoded", "GET", "/s_Login.srf?user=a+b+c/", "", 404,
       "errorcode,404"},
      {"path case counts", "POST", "/S_LOGIN.srf", "login_type=4&domain=x", 404,
       "errorcode,404"},
      {"an unknown page", "GET", "/nothing.srf", "", 404, "errorcode,404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply;
    Fetch(fake, c.verb, c.target, "", c.body, &reply);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  Reply withHeaders;
  Fetch(fake, "POST", "/s_Login.srf", "", "login_type=4&domain=", &withHeaders);
  std::string value;
  EXPECT_TRUE(withHeaders.response.GetHeader("challenge", &value));
  EXPECT_EQ(value, "abc");
  EXPECT_TRUE(withHeaders.response.GetHeader("chapid", &value));
  EXPECT_EQ(value, "9");
  EXPECT_FALSE(withHeaders.response.GetHeader("set-cookie", &value));
}

// Plain HTTP for the tests that show the client refusing it, a page that hangs up without
// answering, and pages changed while the fake runs.
TEST_F(FakeHostedServiceTest, ServesPlainHttpHangsUpAndTakesNewPagesWhileRunning) {
  FakeServiceFixture fixture;
  FakePage ok;
  ok.path = "/ok.srf";
  ok.body = "errorcode,0";
  FakePage drop;
  drop.path = "/drop.srf";
  drop.drop = true;
  fixture.pages = {ok, drop};
  FakeHostedService fake(Dir("plain"));
  ASSERT_TRUE(fake.Start(FakeCert::PlainHttp, fixture));
  EXPECT_EQ(fake.Url("/ok.srf").rfind("http://127.0.0.1:", 0), 0u);

  Reply reply;
  Fetch(fake, "GET", "/ok.srf", "", "", &reply);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "errorcode,0");

  Reply dropped;
  Fetch(fake, "GET", "/drop.srf", "", "", &dropped);
  EXPECT_NE(dropped.status, 200);
  EXPECT_EQ(dropped.body, "");
  EXPECT_EQ(fake.Requests().size(), 2u);

  fake.ClearRequests();
  fixture.pages[0].body = "errorcode,7";
  fixture.pages[0].status = 503;
  fake.SetFixture(fixture);
  Reply changed;
  Fetch(fake, "GET", "/ok.srf", "", "", &changed);
  EXPECT_EQ(changed.status, 503);
  EXPECT_EQ(changed.body, "errorcode,7");
  ASSERT_EQ(fake.Requests().size(), 1u);
  EXPECT_EQ(fake.Requests()[0].target, "/ok.srf");
}

}  // namespace
