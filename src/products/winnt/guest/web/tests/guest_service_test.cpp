// The Guest's hosted-service calls against the fake service over HTTPS, and their readers
// on their own (tables of the service's reply shapes, round trips of the Host list).

#include "products/winnt/guest/web/guest_service.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/base/os_ini.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_http_server.h"

namespace {

using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;

GuestServiceHost SampleHost(const char16_t* name, std::int32_t id) {
  GuestServiceHost h;
  h.display_name = name;
  h.host_name = std::u16string(name) + u"-pc";
  h.host_display_name = u"Ärztezimmer " + std::u16string(name);
  h.host_qualifier = u"HST";
  h.info = u"room 4 ✓";
  h.age = 12;
  h.poll_frequency = 30;
  h.connection_host_id = id;
  h.public_host = 1;
  return h;
}

std::string ListBody(const std::map<int, GuestServiceHost>& hosts) {
  std::string out;
  for (char16_t c : WriteHostList(hosts, 0)) out += static_cast<char>(c);  // ASCII form
  return out;
}

class GuestServiceFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    previousLookup_ = KxHttpSetProxyLookup([](const char*, const char*) { return ProxyChoice{}; });
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }
  void Start(const FakeServiceFixture& fixture) {
    ASSERT_TRUE(fake_.Start(FakeCert::Good, fixture));
    WinHttpSetTrustedCaFileForTesting(fake_.CaFile());
  }
  std::u16string Address() const {
    std::u16string out;
    for (char c : fake_.Url("/svc/")) out += static_cast<char16_t>(c);
    return out;
  }
  static FakePage Page(const char* method, const std::string& path, int status,
                       const std::string& body) {
    FakePage p;
    p.method = method;
    p.path = path;
    p.status = status;
    p.body = body;
    return p;
  }

  FakeHostedService fake_{pgr::test::TestHome() / "guest-service-fake"};
  KxHttpProxyLookup previousLookup_ = nullptr;
};

TEST_F(GuestServiceFakeTest, RegistersAndListsHostsWithEntityTag) {
  FakeServiceFixture f;
  f.pages.push_back(Page("POST", "/svc/S_Register_Guest.srf", 200,
                         R"({"errorcode":0,"guest_basic_secret":"c2VjcmV0","domain":"acme",)"
                         R"("error_message":null})"));
  std::map<int, GuestServiceHost> hosts = {{0, SampleHost(u"alpha", 7)},
                                           {1, SampleHost(u"beta", 8)}};
  FakePage list = Page("GET", "/svc/S_List_Connection_Hosts.srf", 200, ListBody(hosts));
  list.headers = {{"ETag", "\"v1\""}};
  f.pages.push_back(list);
  Start(f);

  GuestServiceClient client(nullptr);
  RegisterGuestReply reply;
  ASSERT_EQ(client.RegisterGuest(u"Guest PC", Address().c_str(), u"ann@acme", u"p&ss=1",
                                 u"123456", u"reg-9", &reply),
            200u);
  EXPECT_EQ(reply.guest_basic_secret, "c2VjcmV0");
  EXPECT_EQ(reply.domain, "acme");
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string value;
  ASSERT_TRUE(requests[0].RawParam("password", &value, true));
  EXPECT_EQ(value, "p%26ss%3D1");  // the form's shape cannot be changed by a value
  ASSERT_TRUE(requests[0].RawParam("type", &value, true));
  EXPECT_EQ(value, "basic");
  EXPECT_TRUE(requests[0].RawParam("guest_info", &value, true));
  EXPECT_NE(requests[0].Header("user-agent").find("Pelgar-WebModuleClient/1.01."),
            std::string::npos);

  client.sessionCookie = "SESSIONID=abc; path=/; secure";
  EXPECT_EQ(client.GetSessionId(), "abc");

  std::int32_t count = -1, code = -1;
  ASSERT_EQ(client.ListHosts(&count, &code), 200u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(client.Hosts(), hosts);
  EXPECT_EQ(client.LastHostListEtag(), "\"v1\"");

  // Unchanged list: the service answers the tag with 304 and the records stay.
  FakePage same = Page("GET", "/svc/S_List_Connection_Hosts.srf", 304, "");
  same.headers = {{"ETag", "\"v1\""}};
  f.pages = {same};
  fake_.SetFixture(f);
  fake_.ClearRequests();
  EXPECT_EQ(client.ListHosts(&count, &code), 304u);
  EXPECT_EQ(count, 2);
  requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("if-none-match"), "\"v1\"");
  EXPECT_EQ(requests[0].Header("cookie"), client.sessionCookie);

  // A failed list drops the records and the tag: the next call asks for the whole list,
  // so an old tag can never make an empty list look current.
  f.pages = {Page("GET", "/svc/S_List_Connection_Hosts.srf", 500, "")};
  fake_.SetFixture(f);
  EXPECT_EQ(client.ListHosts(&count, &code), 500u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(client.LastHostListEtag(), "");
  list.headers = {{"ETag", "\"v2\""}};
  f.pages = {list};
  fake_.SetFixture(f);
  fake_.ClearRequests();
  EXPECT_EQ(client.ListHosts(&count, &code), 200u);
  EXPECT_EQ(count, 2);
  requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].HasHeader("if-none-match"));

  char16_t name[256] = {}, qualifier[8] = {};
  std::int32_t id = 0, age = 0, poll = 0, pub = 0, missing = -1;
  EXPECT_EQ(client.GetHost(1, &id, name, nullptr, nullptr, qualifier, nullptr, &age, &poll,
                           &pub, &missing),
            200u);
  EXPECT_EQ(std::u16string(name), u"beta");
  EXPECT_EQ(std::u16string(qualifier), u"HST");
  EXPECT_EQ(id, 8);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(client.GetHost(-1, &id, name, nullptr, nullptr, nullptr, nullptr, &age, &poll,
                           &pub, &missing),
            404u);
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(client.GetHost(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, &missing),
            404u);
}

TEST_F(GuestServiceFakeTest, RegistrationRefusesPlainHttpAndEmptyPassword) {
  FakeServiceFixture f;
  f.pages.push_back(Page("POST", "/svc/S_Register_Guest.srf", 200, R"({"errorcode":0})"));
  ASSERT_TRUE(fake_.Start(FakeCert::PlainHttp, f));
  GuestServiceClient client(nullptr);
  RegisterGuestReply reply;
  reply.errorcode = 5;
  EXPECT_EQ(client.RegisterGuest(u"G", Address().c_str(), u"u", u"secret", u"", u"", &reply),
            500u);
  EXPECT_EQ(reply.errorcode, 0);
  EXPECT_TRUE(fake_.Requests().empty()) << "credentials went out over plain http";

  Start(f);
  EXPECT_EQ(client.RegisterGuest(u"G", Address().c_str(), u"u", u"", u"", u"", &reply), 500u);
  EXPECT_TRUE(fake_.Requests().empty());
  // An unreadable 200 reply is no registration.
  f.pages = {Page("POST", "/svc/S_Register_Guest.srf", 200, "errorcode,0")};
  fake_.SetFixture(f);
  EXPECT_EQ(client.RegisterGuest(u"G", Address().c_str(), u"u", u"pw", u"", u"", &reply), 500u);
}

TEST_F(GuestServiceFakeTest, WebConnectLinkResolves) {
  FakeServiceFixture f;
  FakePage ok = Page("GET", "/wc/link", 200,
                     R"({"Success":1,"CmUrl":"https://cm.example/","AuthToken":"t0k",)"
                     R"("HostName":"h1","HostDisplayName":"Front desk"})");
  ok.params = {{"id", "42"}, {"getInfo", "true"}};
  f.pages.push_back(ok);
  f.pages.push_back(Page("GET", "/wc/gone", 200, R"({"Success":false,"CmUrl":"x"})"));
  f.pages.push_back(Page("GET", "/wc/missing", 404, ""));
  Start(f);
  auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };

  WebConnectInfo info;
  ASSERT_EQ(QueryWebConnectInfo(&info, wide(fake_.Url("/wc/link?id=42")).c_str(), 5000), 200u);
  EXPECT_EQ(info.CmUrl(), "https://cm.example/");
  EXPECT_EQ(info.HostDisplayName(), "Front desk");
  EXPECT_EQ(info.AccessKey(), "");
  WebConnectInfo before = info;
  EXPECT_EQ(QueryWebConnectInfo(&info, wide(fake_.Url("/wc/gone?id=1")).c_str(), 5000), 500u);
  EXPECT_EQ(info, before);
  EXPECT_EQ(QueryWebConnectInfo(&info, wide(fake_.Url("/wc/missing?id=1")).c_str(), 5000),
            404u);
  EXPECT_EQ(QueryWebConnectInfo(&info, u"not a url", 5000), 500u);
  EXPECT_EQ(info, before);
}

// A link whose server takes the request and then keeps silent: the call gives up after the
// time-out it was given, not after the session's. The server does answer (with a good
// reply) after a hold far beyond that time-out and far within the session's: a call that
// waited for the session's time-outs would come back with 200 after the hold.
TEST(GuestServiceTimeoutTest, WebConnectLinkGivesUpAfterItsOwnTimeOut) {
  const std::string previousIni = OsIniPathA();
  const std::string ini = (pgr::test::TestHome() / "guest_service_timeout.ini").string();
  pgr::test::WriteFile(ini, "[HTTP]\nServiceAllowHttp=TRUE\n");  // the server is plain http
  ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
  const bool previousUseProxy = KxHttpGetProcessUseProxy();
  const KxHttpProxyLookup previousLookup =
      KxHttpSetProxyLookup([](const char*, const char*) { return ProxyChoice{}; });
  KxHttpSetTimeoutsForTesting({0, 60000, 60000, 60000});

  const std::string body = R"({"Success":1,"CmUrl":"https://cm.example/","AuthToken":"t0k"})";
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  WebConnectInfo info;
  DWORD status = 0;
  std::vector<std::string> requests;
  {
    // A time-out is tried once more with the proxy use switched: two connections.
    pgr::test::ScriptedServer server({reply, reply}, std::chrono::seconds(15));
    const std::string link = "http://127.0.0.1:" + std::to_string(server.Port()) + "/wc/link?id=42";
    status = QueryWebConnectInfo(&info, std::u16string(link.begin(), link.end()).c_str(), 300);
    requests = server.Requests();
  }

  KxHttpSetTimeoutsForTesting({});
  KxHttpSetProxyLookup(previousLookup);
  KxHttpSetProcessUseProxy(previousUseProxy);
  OsIniSetPathA(previousIni.c_str());

  EXPECT_EQ(status, ERROR_WINHTTP_TIMEOUT);
  EXPECT_EQ(info.CmUrl(), "");  // the held reply never reached the call
  EXPECT_EQ(info.AuthToken(), "");
  ASSERT_FALSE(requests.empty());  // the request went out: the time-out is the answer's
  EXPECT_NE(requests[0].find("GET /wc/link?id=42&getInfo=true "), std::string::npos) << requests[0];
}

TEST(GuestServiceReadersTest, SessionIdFromCookie) {
  struct Case {
    const char* cookie;
    const char* id;
  } cases[] = {{"SESSIONID=abc", "abc"},
               {"SESSIONID=abc; path=/; secure; HttpOnly", "abc"},
               {"SESSIONID=", ""},
               {"sessionid=abc", ""},
               {"", ""},
               {"OTHER=1; SESSIONID=abc", ""}};
  for (const Case& c : cases) {
    GuestServiceClient client(nullptr);
    client.sessionCookie = c.cookie;
    EXPECT_EQ(client.GetSessionId(), c.id) << c.cookie;
  }
}

TEST(GuestServiceReadersTest, HostListShapes) {
  std::int32_t code = -1;
  EXPECT_TRUE(ParseHostList(u"@@@", &code).empty());
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(ParseHostList(u"display_name,", &code).empty());
  auto withInfo = ParseHostList(u"info,", &code);
  ASSERT_EQ(withInfo.size(), 1u) << "an empty info is a record";
  EXPECT_EQ(withInfo[0].info, u"");
  auto parsed = ParseHostList(
      u"errorcode,17@ \r\nhost_qualifier, X Y \r\n;age,abc;unknown,1;connection_host_id,5\r\n@",
      &code);
  EXPECT_EQ(code, 17);
  ASSERT_EQ(parsed.size(), 1u) << "the errorcode record is no Host";
  EXPECT_EQ(parsed[0].host_qualifier, u"X Y");
  EXPECT_EQ(parsed[0].age, 0);
  EXPECT_EQ(parsed[0].connection_host_id, 5);
  // Base64 that does not decode gives what it can, never a failure.
  auto bad = ParseHostList(u"display_name,!!!;host_name,QQBCAA", &code);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].host_name, u"AB");
}

TEST(GuestServiceReadersTest, HostListRoundTrip) {
  std::mt19937 random(2512);
  auto text = [&](bool bmpOnly) {
    std::u16string s;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      char16_t c = static_cast<char16_t>(1 + random() % (bmpOnly ? 0xD7FF : 0xFFFE));
      if (c >= 0xD800 && c <= 0xDFFF) c = u'x';
      s += c;
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::map<int, GuestServiceHost> hosts;
    const int n = static_cast<int>(random() % 5);
    for (int i = 0; i < n; ++i) {
      GuestServiceHost h;
      h.display_name = text(false);
      h.host_name = text(false);
      h.host_display_name = text(false);
      // The qualifier travels as it stands: the service's qualifiers are plain words.
      for (int k = static_cast<int>(random() % 6); k > 0; --k)
        h.host_qualifier += static_cast<char16_t>(u'A' + random() % 26);
      h.info = text(true);
      h.age = static_cast<std::int32_t>(random());
      h.poll_frequency = -static_cast<std::int32_t>(random() % 1000);
      h.connection_host_id = static_cast<std::int32_t>(random() % 100000);
      h.public_host = static_cast<std::int32_t>(random() % 2);
      hosts[i] = h;
    }
    const std::int32_t errorcode = static_cast<std::int32_t>(random() % 50);
    std::int32_t back = -1;
    EXPECT_EQ(ParseHostList(WriteHostList(hosts, errorcode), &back), hosts) << round;
    EXPECT_EQ(back, errorcode);
  }
}

TEST(GuestServiceReadersTest, RegistrationReplyShapes) {
  struct Case {
    const char* body;
    bool ok;
    std::int32_t errorcode;
    const char* secret;
  } cases[] = {
      {"", false, 0, ""},
      {"errorcode,0", false, 0, ""},
      {"[1,2]", false, 0, ""},
      {R"({"guest_basic_secret":"s"})", false, 0, ""},
      {R"({"errorcode":3})", true, 3, ""},
      {R"({"errorcode":4.9,"guest_basic_secret":"s"})", true, 4, "s"},
      {R"({"errorcode":"7","guest_basic_secret":null})", true, 0, ""},
      {R"({"errorcode":0,"guest_basic_secret":5})", false, 0, ""},
      {R"({"errorcode":1e300})", true, 2147483647, ""},
  };
  for (const Case& c : cases) {
    RegisterGuestReply reply;
    EXPECT_EQ(ReadRegisterGuestReply(c.body, &reply), c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(reply.errorcode, c.errorcode) << c.body;
    EXPECT_EQ(reply.guest_basic_secret, c.secret) << c.body;
  }
  RegisterGuestReply reply;
  reply.errorcode = 9;
  reply.domain = "d";
  reply.Reset();
  EXPECT_EQ(reply.errorcode, 9);
  EXPECT_EQ(reply.domain, "");
}

TEST(GuestServiceReadersTest, WebConnectReplyShapes) {
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"Success":false})", false},
      {R"({"CmUrl":"a"})", false},
      {R"({"Success":"true"})", false},
      {R"({"Success":null})", false},
      {R"({"Success":0})", false},
      {R"({"Success":true,"AccessKey":7})", false},
      {R"({"Success":1})", true},
      {R"({"Success":true,"AccessKey":"k","CmUrl":null})", true},
      {"nonsense", false},
  };
  for (const Case& c : cases) {
    WebConnectInfo info;
    info.SetCmUrl("before");
    EXPECT_EQ(ReadWebConnectReply(c.body, &info), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(info.CmUrl(), "before") << c.body;
    }
  }
}

}  // namespace
