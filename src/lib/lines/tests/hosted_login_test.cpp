#include "lib/lines/hosted_login.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/lines/hosted_client.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/tests/lines_test_support.h"
#include "platform/net/net_testing.h"
#include "platform/net/winhttp.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_proxy.h"

namespace fs = std::filesystem;
using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;
using pgr::test::LoggedRequest;
using pgr::test::StandardServiceFixture;

namespace {

using lines_test::Wide;

std::string Param(const LoggedRequest& r, const std::string& name) {
  std::string value = "<absent>";
  r.RawParam(name, &value, r.method == "POST");
  return value;
}

// The fake service over https with a trusted test authority; every test gets its own
// folder, fixture and request log.
class HostedLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = pgr::test::TestHome() / ("hosted-login-" + name);
    fs::create_directories(dir_);
    ini_ = (dir_ / "settings.ini").string();
    pgr::test::WriteFile(ini_, "");
    ASSERT_TRUE(OsIniSetPathA(ini_.c_str()));
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    // Generous: a loaded machine can be slow to finish a TLS handshake.
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
    fake_ = std::make_unique<FakeHostedService>(dir_ / "fake");
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }

  void Start(const FakeServiceFixture& fixture, FakeCert cert = FakeCert::Good) {
    ASSERT_TRUE(fake_->Start(cert, fixture));
    WinHttpSetTrustedCaFileForTesting(fake_->CaFile());
    url_ = Wide(fake_->Url("/svc"));
  }
  std::vector<LoggedRequest> Requests() const { return fake_->Requests(); }

  fs::path dir_;
  std::string ini_;
  std::unique_ptr<FakeHostedService> fake_;
  std::u16string url_;
  KxHttpProxyLookup previousLookup_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// The challenge login (types 4 and 5).

TEST_F(HostedLoginTest, ChallengeLoginSendsPlaceholdersThenTheProofAndKeepsTheCookie) {
  Start(StandardServiceFixture("/svc/"));
  ServiceClient client(nullptr);
  LoginResult result;
  result.errorcode = 77;
  EXPECT_EQ(client.LoginChallenge(u"guest-01", url_.c_str(), 1234, u"Ada Lovelace", u"s3cret",
                                  nullptr, 1, nullptr, nullptr, nullptr, &result),
            200u);
  EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
  EXPECT_EQ(result.errorcode, 0);
  EXPECT_EQ(result.quiven, 1);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  const LoggedRequest& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/svc/s_Login.srf");
  EXPECT_EQ(first.body,
            "login_type=4&user_name=*&password=*&domain=cwBpAHQAZQA%3D"
            "&pelgarid=ZwB1AGUAcwB0AC0AMAAxAA%3D%3D");
  EXPECT_EQ(first.Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(first.Header("user-agent"), ServiceUserAgent());
  EXPECT_FALSE(first.HasHeader("cookie"));

  // The fixture's challenge "c0ffee42" and chap id 7; the proof over the phrase, the
  // challenge and the password's digest.
  EXPECT_EQ(requests[1].body,
            "login_type=5&user_name=QQBkAGEAIABMAG8AdgBlAGwAYQBjAGUA"
            "&password=b2cbdb5f569a1c72bd0901b19215a772&chap_id=7"
            "&pelgarid=ZwB1AGUAcwB0AC0AMAAxAA%3D%3D&domain=cwBpAHQAZQA%3D&version=1234");

  // The session is logged out with its cookie and the strictly encoded id.
  EXPECT_EQ(client.Logout(), 200u);
  const auto after = Requests();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].method, "GET");
  EXPECT_EQ(after[2].target, "/svc/s_Logout.srf?pelgarid=ZwB1AGUAcwB0AC0AMAAxAA%3D%3D");
  EXPECT_EQ(after[2].Header("cookie"), "SESSIONID=fake0session0cookie");
}

// The phrase is the service's: the built-in one until an operator sets another.
TEST(HostedLoginProof, TakesThePhraseFromTheSettingsOrTheBuiltInOne) {
  const std::string ini = (pgr::test::TestHome() / "proof.ini").string();
  struct Case {
    const char* settings;
    const char* proof;  // MD5 of phrase + "c0ffee42" + "pw", computed apart
  };
  for (const Case c : {Case{"", "8e5d4030ed35a92c41c66c391bbdf712"},
                       Case{"[HTTP]\nServiceProofPhrase=Another service, another phrase of its own\n",
                            "ff97efa850ce2a83da8d6fc89ac18851"}}) {
    SCOPED_TRACE(c.settings);
    pgr::test::WriteFile(ini, c.settings);
    ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
    EXPECT_EQ(ServiceLoginProof("c0ffee42", "pw"), c.proof);
  }
}

TEST_F(HostedLoginTest, DigestFormAndPlainFormGiveTheSameProof) {
  FakeServiceFixture fixture = StandardServiceFixture("/svc/");
  fixture.pages[0].headers.clear();  // no challenge, no chap id
  Start(fixture);
  char16_t digest[33];
  ASSERT_EQ(ServicePasswordDigest(u"s3cret", digest), 200u);
  {
    ServiceClient plain(nullptr);
    EXPECT_EQ(plain.LoginChallenge(u"guest-01", url_.c_str(), 1, u"Ada Lovelace", u"s3cret",
                                   nullptr, 1, nullptr, nullptr, nullptr, nullptr),
              200u);
    ServiceClient digested(nullptr);
    EXPECT_EQ(digested.LoginChallenge(u"guest-01", url_.c_str(), 1, u"Ada Lovelace", digest,
                                      nullptr, 3, nullptr, nullptr, nullptr, nullptr),
              200u);
    plain.sessionAdopted = digested.sessionAdopted = true;  // no logouts in the log
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].body, requests[3].body);
  EXPECT_EQ(Param(requests[1], "password"), "b16f86bc47558b5a4e8eee012aa7a5c3");
  EXPECT_EQ(Param(requests[1], "chap_id"), "1");
}

TEST_F(HostedLoginTest, ChallengeLoginShortcutsAndRefusals) {
  Start(StandardServiceFixture("/svc/"));
  struct Case {
    const char* name;
    const char16_t* address;
    const char16_t* user;
    const char16_t* password;
    std::int32_t form;
    const char16_t* token;
    DWORD status;
    std::vector<std::string> pages;
  } cases[] = {
      {"token: set-up only", url_.c_str(), u"u", u"p", 1, u"tok", 200, {}},
      {"no user: authenticate", url_.c_str(), nullptr, u"p", 1, nullptr, 200,
       {"/svc/S_Authenticate.srf"}},
      {"no password: authenticate", url_.c_str(), u"u", nullptr, 1, nullptr, 200,
       {"/svc/S_Authenticate.srf"}},
      {"empty password", url_.c_str(), u"u", u"", 1, nullptr, 500, {}},
      {"refused password form", url_.c_str(), u"u", u"p", 7, nullptr, 500, {}},
      {"no address", nullptr, u"u", u"p", 1, nullptr, 500, {}},
      {"invalid address", u"not a url", u"u", u"p", 1, nullptr, 500, {}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceClient client(nullptr);
    client.sessionCookie = "SESSIONID=old";
    LoginResult result;
    result.quiven = 5;
    EXPECT_EQ(client.LoginChallenge(u"id", c.address, 1, c.user, c.password, nullptr, c.form,
                                    nullptr, nullptr, c.token, &result),
              c.status);
    EXPECT_TRUE(client.sessionCookie.empty());
    EXPECT_EQ(result.quiven, -1);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), seen + c.pages.size());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ(requests[seen + i].method, "GET");
      EXPECT_EQ(requests[seen + i].path, c.pages[i]);
      EXPECT_FALSE(requests[seen + i].HasHeader("content-type"));
    }
    seen = requests.size();
    if (std::string(c.name) == "token: set-up only") {
      EXPECT_EQ(client.basePath, "/svc/");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Failure codes: the service's status, a missing cookie, certificate failures.

TEST_F(HostedLoginTest, FailuresComeBackAsTheirCodesWithTheReplyRead) {
  FakeServiceFixture fixture;
  FakePage refused;
  refused.method = "POST";
  refused.path = "/svc/s_Login.srf";
  refused.params = {{"login_type", "8"}};
  refused.status = 403;
  refused.body = "errorcode,12:quiven,3";
  refused.setCookie = true;  // a cookie with a refusal is not taken
  fixture.pages.push_back(refused);
  FakePage noCookie;
  noCookie.method = "POST";
  noCookie.path = "/svc/s_Login.srf";
  noCookie.params = {{"login_type", "7"}};
  noCookie.body = "errorcode,0:quiven,4";
  fixture.pages.push_back(noCookie);
  FakePage expiring = noCookie;
  expiring.params = {{"login_type", "4"}};
  expiring.setCookieText = "SESSIONID=gone; max-age=0";
  fixture.pages.push_back(expiring);
  FakePage type5 = noCookie;
  type5.params = {{"login_type", "5"}};
  type5.setCookieText = "SESSIONID=gone; max-age=0";
  fixture.pages.push_back(type5);
  Start(fixture);

  ServiceClient client(nullptr);
  LoginResult result;
  EXPECT_EQ(client.LoginGuestSecret(u"id", url_.c_str(), "sec", 1, nullptr, nullptr, &result),
            403u);
  EXPECT_EQ(result.errorcode, 12);
  EXPECT_EQ(result.quiven, 3);
  EXPECT_TRUE(client.sessionCookie.empty());

  EXPECT_EQ(client.LoginGuestInfo(u"id", url_.c_str(), 1, u"u", u"p", u"123456", nullptr,
                                  nullptr, &result),
            401u);
  EXPECT_EQ(result.quiven, 4);
  EXPECT_TRUE(client.sessionCookie.empty());

  EXPECT_EQ(client.LoginChallenge(u"id", url_.c_str(), 1, u"u", u"p", nullptr, 1, nullptr,
                                  nullptr, nullptr, &result),
            401u);
  EXPECT_TRUE(client.sessionCookie.empty());
}

TEST_F(HostedLoginTest, CertificateFailuresAreTransportCodesAndNothingIsSent) {
  struct Case {
    FakeCert cert;
    std::int32_t status;
  } cases[] = {
      {FakeCert::Expired, kHttpStatusDateInvalid},
      {FakeCert::WrongName, kHttpStatusNameMismatch},
      {FakeCert::UnknownCa, kHttpStatusUntrustedAuthority},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Start(StandardServiceFixture("/svc/"), c.cert);
    ServiceClient client(nullptr);
    LoginResult result;
    EXPECT_EQ(client.LoginGuestSecret(u"id", url_.c_str(), "s", 1, nullptr, nullptr, &result),
              static_cast<DWORD>(c.status));
    EXPECT_TRUE(client.sessionCookie.empty());
    EXPECT_TRUE(Requests().empty());
  }
}

// ---------------------------------------------------------------------------------------
// Types 7 and 8, resuming a session, logout.

TEST_F(HostedLoginTest, GuestInfoLoginSendsItsFormAndDecodesTheDomain) {
  FakeServiceFixture fixture = StandardServiceFixture("/svc/");
  fixture.pages[2].body = "errorcode,0:quiven,2:domain,WgD8AHIAaQBjAGgA";  // type 7
  Start(fixture);
  ServiceClient client(nullptr);
  LoginResult result;
  result.domain = "stale";
  EXPECT_EQ(client.LoginGuestInfo(u"guest-01", url_.c_str(), 99, u"Ada Lovelace", u"s3cret",
                                  u"12&x=1", nullptr, nullptr, &result),
            200u);
  EXPECT_EQ(result.domain, "Z\xc3\xbcrich");
  EXPECT_EQ(result.quiven, 2);
  EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const LoggedRequest& r = requests[0];
  EXPECT_EQ(r.body.rfind("login_type=7&user_name=QQBkAGEAIABMAG8AdgBlAGwAYQBjAGUA&password=", 0),
            0u);
  // A code that would add a field is kept as one value.
  EXPECT_EQ(Param(r, "authcode"), "12%26x%3D1");
  EXPECT_EQ(Param(r, "x"), "<absent>");
  EXPECT_EQ(Param(r, "guest_info"), ServiceGuestInfo(u"guest-01"));
  EXPECT_EQ(Param(r, "version"), "99");
  EXPECT_EQ(r.body.substr(r.body.rfind('&')), "&version=99");
}

TEST_F(HostedLoginTest, GuestInfoLoginWithEmptyPasswordMakesNoRequest) {
  Start(StandardServiceFixture("/svc/"));
  ServiceClient client(nullptr);
  LoginResult result;
  EXPECT_EQ(client.LoginGuestInfo(u"id", url_.c_str(), 1, u"u", u"", nullptr, nullptr, nullptr,
                                  &result),
            401u);
  EXPECT_EQ(result.errorcode, 3);
  EXPECT_EQ(client.LoginGuestInfo(u"id", nullptr, 1, u"u", u"p", nullptr, nullptr, nullptr,
                                  &result),
            500u);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(HostedLoginTest, GuestSecretLoginEncodesTheSecretAsOneValue) {
  Start(StandardServiceFixture("/svc/"));
  ServiceClient client(nullptr);
  EXPECT_EQ(client.LoginGuestSecret(u"guest-01", url_.c_str(), "a/b&login_type=5=", 3, nullptr,
                                    nullptr, nullptr),
            200u);
  EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            "login_type=8&pelgarid=ZwB1AGUAcwB0AC0AMAAxAA%3D%3D&guest_info=" +
                ServiceGuestInfo(u"guest-01") +
                "&version=3&guest_basic_secret=a%2Fb%26login_type%3D5%3D");
}

TEST_F(HostedLoginTest, ResumedSessionIsAdoptedAndNeverLoggedOut) {
  Start(StandardServiceFixture("/svc/"));
  const std::string id(100, 'k');
  {
    ServiceClient client(nullptr);
    // The fixture's pages want its own cookie: a resumed id that is not it is refused.
    EXPECT_EQ(client.ResumeSession(u"g", url_.c_str(), id.c_str(), 1, nullptr, nullptr), 403u);
    EXPECT_TRUE(client.sessionCookie.empty());
    EXPECT_FALSE(client.sessionAdopted);
    EXPECT_EQ(client.ResumeSession(u"g", url_.c_str(), "fake0session0cookie", 1, nullptr,
                                   nullptr),
              200u);
    EXPECT_TRUE(client.sessionAdopted);
    EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
    EXPECT_EQ(client.Logout(), 200u);
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);  // no logout, neither asked for nor at destruction
  EXPECT_EQ(requests[0].path, "/svc/S_List_Connection_Hosts.srf");
  EXPECT_EQ(requests[0].Header("cookie"), "SESSIONID=" + id.substr(0, 60));
}

TEST_F(HostedLoginTest, LogoutOnlyWithASessionAndAgainAtDestruction) {
  Start(StandardServiceFixture("/svc/"));
  {
    ServiceClient never(nullptr);
    EXPECT_EQ(never.Logout(), 200u);
    never.sessionCookie = "SESSIONID=x";  // still never set up
    EXPECT_EQ(never.Logout(), 200u);
  }
  EXPECT_TRUE(Requests().empty());
  {
    ServiceClient client(nullptr);
    ASSERT_EQ(client.LoginGuestSecret(u"id", url_.c_str(), "s", 1, nullptr, nullptr, nullptr),
              200u);
    EXPECT_EQ(client.Logout(), 200u);
    EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/svc/s_Logout.srf");
  EXPECT_EQ(requests[2].path, "/svc/s_Logout.srf");
}

// ---------------------------------------------------------------------------------------
// Through a configured proxy that wants Basic credentials.

TEST_F(HostedLoginTest, LoginThroughAConfiguredProxy) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  Start(StandardServiceFixture("/svc/"));
  pgr::test::TinyProxy proxy;
  proxy.RequireBasicAuth("puser", "ppass");
  std::string error;
  ASSERT_TRUE(proxy.Start(true, dir_.string(), &error)) << error;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                           "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  // The real look-up, finding the proxy in our own setting.
  KxHttpSetProxyLookup(nullptr);
  pgr::test::WriteFile(ini_, "[HTTP]\nProxyOverrule=" + proxy.Address() + "\n");

  ServiceClient client(nullptr);
  LoginResult result;
  // Without credentials the proxy refuses the tunnel: a transport failure, nothing reaches
  // the service and no session comes of it.
  const DWORD refused =
      client.LoginGuestSecret(u"id", url_.c_str(), "s", 1, nullptr, nullptr, &result);
  EXPECT_NE(refused, 200u);
  EXPECT_TRUE(client.sessionCookie.empty());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(client.LoginGuestSecret(u"id", url_.c_str(), "s", 1, u"puser", u"ppass", &result),
            200u);
  EXPECT_EQ(client.sessionCookie, "SESSIONID=fake0session0cookie");
  client.sessionAdopted = true;
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();

  // The credentials given to a login serve every request after it: both steps of the
  // challenge login, and the logout when the client goes.
  {
    ServiceClient challenged(nullptr);
    EXPECT_EQ(challenged.LoginChallenge(u"guest-01", url_.c_str(), 1234, u"Ada Lovelace",
                                        u"s3cret", nullptr, 1, u"puser", u"ppass", nullptr,
                                        &result),
              200u);
    EXPECT_EQ(challenged.sessionCookie, "SESSIONID=fake0session0cookie");
  }
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[1].body.find("login_type=4"), std::string::npos);
  EXPECT_NE(requests[2].body.find("login_type=5"), std::string::npos);
  EXPECT_EQ(requests[3].path, "/svc/s_Logout.srf");
}

}  // namespace
