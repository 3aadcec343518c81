#include "lib/lines/hosted_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/web_url.h"
#include "platform/sys/codepage.h"
#include "recording_request_factory.h"
#include "support/test_env.h"
#include "support/test_http_server.h"

namespace fs = std::filesystem;

namespace {

class HostedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = (pgr::test::TestHome() / "hosted_client.ini").string();
    pgr::test::WriteFile(ini_, "");
    ASSERT_TRUE(OsIniSetPathA(ini_.c_str()));
  }
  void AllowHttp() { pgr::test::WriteFile(ini_, "[HTTP]\nServiceAllowHttp=TRUE\n"); }
  std::string ini_;
};

// ---------------------------------------------------------------------------------------
// Reply texts.

TEST(HostedClientReply, FindsValuesTheWayTheServiceWritesThem) {
  struct Case {
    const char* name;
    const char* body;
    bool login;
    const char16_t* key;
    bool found;
    const char16_t* value;
  } cases[] = {
      {"login pair", "errorcode,5:quiven,2", true, u"quiven", true, u"2"},
      {"leading separators skipped", ",,:errorcode,5", true, u"errorcode", true, u"5"},
      {"line breaks trimmed", "errorcode,0:\r\n quiven \r\n,\r\n 7 \r\n", true, u"quiven", true,
       u"7"},
      {"key is case-sensitive", "ErrorCode,5", true, u"errorcode", false, u""},
      {"empty token shifts the pairs", "a,1,,errorcode,5", true, u"errorcode", false, u""},
      {"a value equal to a key is not a key", "name,errorcode,errorcode,9", true, u"errorcode",
       true, u"9"},
      {"first match wins", "wait,1;wait,2", false, u"wait", true, u"1"},
      {"key as last token has an empty value", "errorcode,0;token", false, u"token", true, u""},
      {"ticket replies do not split at ':'", "connection_ip,::1;wait,3", false,
       u"connection_ip", true, u"::1"},
      {"login replies do not split at ';'", "errorcode,1;2", true, u"errorcode", true, u"1;2"},
      {"UTF-8 text", "domain,Z\xc3\xbcrich", true, u"domain", true, u"Z\u00fcrich"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServiceReply reply(c.body, c.login);
    std::u16string value = u"untouched";
    EXPECT_EQ(reply.FindValue(c.key, &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(HostedClientReply, IntegersFallBackToTheDefaultAndTextsStayWhenMissing) {
  const ServiceReply reply("errorcode,12:quiven,:name,abc:neg,-4", true);
  std::int32_t n = 0;
  EXPECT_TRUE(reply.GetInt(u"errorcode", &n, -1));
  EXPECT_EQ(n, 12);
  EXPECT_TRUE(reply.GetInt(u"neg", &n, 0));
  EXPECT_EQ(n, -4);
  for (const char16_t* key : {u"quiven", u"name", u"absent"}) {
    n = 99;
    EXPECT_FALSE(reply.GetInt(key, &n, -1));
    EXPECT_EQ(n, -1);
  }
  std::string text = "kept";
  EXPECT_FALSE(reply.GetText(u"absent", &text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(reply.GetText(u"quiven", &text));
  EXPECT_EQ(text, "");
}

// ---------------------------------------------------------------------------------------
// Set-up from a service address.

TEST_F(HostedClientTest, SetUpSplitsTheAddressAndEndsThePathInASlash) {
  struct Case {
    const char16_t* address;
    const char* host;
    const char* basePath;
    std::uint16_t port;
  } cases[] = {
      {u"https://svc.example", "svc.example", "/", 443},
      {u"https://svc.example/a", "svc.example", "/a/", 443},
      {u"https://svc.example:8443/svc/", "svc.example", "/svc/", 8443},
      {u"HTTPS://svc.example/x y/", "svc.example", "/x%20y/", 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basePath);
    ServiceClient client(nullptr);
    ASSERT_TRUE(client.Init(u"id", c.address, 1, nullptr, nullptr)) << client.SetupError();
    EXPECT_EQ(client.scheme, "https");
    EXPECT_EQ(client.host, c.host);
    EXPECT_EQ(client.basePath, c.basePath);
    EXPECT_EQ(client.port, c.port);
    EXPECT_TRUE(client.SetupError().empty());
  }
}

TEST_F(HostedClientTest, SetUpWithoutAddressStillTakesIdVersionAndProxyTexts) {
  ServiceClient client(nullptr);
  EXPECT_EQ(client.pelgarId, "*");
  EXPECT_FALSE(client.Init(nullptr, nullptr, 4711, u"proxy-user", u"p\u00e4ss"));
  EXPECT_EQ(client.pelgarId, "dQBmAG8A");  // "ufo"
  EXPECT_EQ(client.versionText, "4711");
  EXPECT_EQ(client.proxyUser, "proxy-user");
  EXPECT_EQ(client.proxyPassword, "p\xc3\xa4ss");
  EXPECT_TRUE(client.basePath.empty());
}

TEST_F(HostedClientTest, PlainHttpIsRefusedUnlessTheSettingAllowsIt) {
  RecordingFactory factory;
  {
    ServiceClient client(&factory);
    EXPECT_FALSE(client.Init(u"id", u"http://svc.example/svc/", 1, nullptr, nullptr));
    EXPECT_NE(client.SetupError().find("https"), std::string::npos);
    EXPECT_NE(client.SetupError().find("ServiceAllowHttp"), std::string::npos);
    EXPECT_TRUE(client.basePath.empty());
    EXPECT_EQ(client.ResumeSession(u"id", u"http://svc.example/", "abc", 1, nullptr, nullptr),
              kServiceNoRequest);
    EXPECT_FALSE(client.Init(u"id", u"ftp://svc.example/", 1, nullptr, nullptr));
  }
  EXPECT_TRUE(factory.sent.empty());

  AllowHttp();
  factory.script.push_back("HTTP/1.1 200 OK\r\n\r\n");
  ServiceClient client(&factory);
  ASSERT_TRUE(client.Init(u"id", u"http://svc.example/svc/", 1, nullptr, nullptr));
  EXPECT_EQ(client.ResumeSession(u"id", u"http://svc.example/svc", "abc", 1, nullptr, nullptr),
            200u);
  ASSERT_EQ(factory.sent.size(), 1u);
  EXPECT_EQ(factory.sent[0].scheme, "http");
  // ftp stays refused even then.
  EXPECT_FALSE(client.Init(u"id", u"ftp://svc.example/", 1, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------
// The common request.

TEST_F(HostedClientTest, RequestFrameCarriesTargetHeadersBodyAndCookie) {
  RecordingFactory factory;
  factory.script.push_back("HTTP/1.1 200 OK\r\nX-Seen: 1\r\n\r\nerrorcode,0");
  ServiceClient client(&factory);
  ASSERT_TRUE(client.Init(u"id", u"https://svc.example:8443/svc", 1, nullptr, nullptr));
  client.sessionCookie = "SESSIONID=abc";

  ServiceCall call;
  call.verb = "POST";
  call.target = "S_Page.srf";
  call.formBody = true;
  call.body = "a=1&b=2";
  call.sendCookie = true;
  const ServiceAnswer answer = client.Call(call);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "errorcode,0");
  EXPECT_EQ(answer.headers.at("x-seen"), "1");

  ASSERT_EQ(factory.sent.size(), 1u);
  const auto& s = factory.sent[0];
  EXPECT_EQ(s.verb, "POST");
  EXPECT_EQ(s.scheme, "https");
  EXPECT_EQ(s.host, "svc.example");
  EXPECT_EQ(s.port, 8443);
  EXPECT_EQ(s.path, "/svc/S_Page.srf");
  EXPECT_EQ(s.body, "a=1&b=2");
  EXPECT_EQ(s.headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(s.headers.at("user-agent"), ServiceUserAgent());
  EXPECT_EQ(s.headers.at("cookie"), "SESSIONID=abc");

  // Nothing could be sent: the exchange's 408 is the result, and a GET has no body and no
  // form header.
  ServiceCall get;
  get.target = "S_Other.srf?x=1";
  EXPECT_EQ(client.Call(get).status, 408u);
  ASSERT_EQ(factory.sent.size(), 2u);
  EXPECT_EQ(factory.sent[1].path, "/svc/S_Other.srf?x=1");
  EXPECT_EQ(factory.sent[1].headers.count("content-type"), 0u);
  EXPECT_EQ(factory.sent[1].headers.count("cookie"), 0u);
  EXPECT_TRUE(factory.sent[1].body.empty());
}

ProxyChoice HostedNoProxy(const char*, const char*) { return {}; }

// A service that never ends its reply, or trickles it, is cut off by the limits of the
// hosted-service kind of request, which come from the settings: the call ends with the
// web layer's error, holding no more of the body than the limit.
TEST_F(HostedClientTest, EndlessOrTrickledRepliesAreCutOffByTheServiceLimits) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    const char* settings;
    std::string head;
    std::string piece;
    std::chrono::milliseconds gap;
    size_t pieces;
    DWORD status;
  } cases[] = {
      {"endless reply", "ServiceReplyLimitKB=64\n", "HTTP/1.1 200 OK\r\n\r\n",
       std::string(16 * 1024, 'e'), 0ms, 8192, ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW},
      {"trickled reply", "ServiceDeadlineSeconds=1\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "t", 900ms, 3, ERROR_WINHTTP_TIMEOUT},
  };
  const KxHttpProxyLookup previous = KxHttpSetProxyLookup(&HostedNoProxy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pgr::test::WriteFile(ini_, std::string("[HTTP]\nServiceAllowHttp=TRUE\n") + c.settings);
    pgr::test::TrickleServer server(c.head, c.piece, c.gap, c.pieces);
    ServiceClient client(nullptr);
    const std::u16string address =
        u"http://127.0.0.1:" + pgr::sys::Utf8ToUtf16String(std::to_string(server.Port())) + u"/";
    ASSERT_TRUE(client.Init(u"id", address.c_str(), 1, nullptr, nullptr)) << client.SetupError();
    ServiceCall call;
    call.target = "S_Hosts.srf";
    const ServiceAnswer answer = client.Call(call);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_LE(answer.body.size(), 64u * 1024u);
    EXPECT_LT(server.PieceBytesSent(), server.PieceBytesScripted());
  }
  KxHttpSetProxyLookup(previous);
}

TEST(HostedClientText, UserAgentDigestAndGuestInfo) {
  EXPECT_EQ(ServiceUserAgent().rfind("Pelgar-WebModuleClient/1.01.", 0), 0u);
  const std::string agent = ServiceUserAgent();
  // Two two-digit numbers joined by a point, then the system text.
  ASSERT_EQ(agent.size(), std::string("Pelgar-WebModuleClient/1.01.").size() + 5 + 13);
  EXPECT_EQ(agent.substr(agent.size() - 13), " (Windows NT)");

  char16_t out[40];
  std::fill(std::begin(out), std::end(out), u'#');
  EXPECT_EQ(ServicePasswordDigest(nullptr, out), 404u);
  EXPECT_EQ(out[0], u'#');
  EXPECT_EQ(ServicePasswordDigest(u"s3cret", nullptr), 404u);
  EXPECT_EQ(ServicePasswordDigest(u"s3cret", out), 200u);
  EXPECT_EQ(std::u16string(out), u"9b6055ca673cd18e07296a446c526ac6");
  EXPECT_EQ(out[33], u'#');

  // Strictly encoded Base64 of a JSON text that names the device.
  const std::string info = ServiceGuestInfo(u"guest \"01\"");
  EXPECT_EQ(info.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
            std::string::npos);
  EXPECT_EQ(info.find('+'), std::string::npos);
  EXPECT_EQ(info.find('='), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Trace file.

class HostedClientTraceTest : public HostedClientTest {
 protected:
  void SetUp() override {
    HostedClientTest::SetUp();
    ServiceClientTraceResetForTesting();
    fs::remove(ServiceClientTraceDefaultPath());
  }
  void TearDown() override {
    unsetenv("KOVRASERVICECLIENTLOG");
    ServiceClientTraceResetForTesting();
    fs::remove(ServiceClientTraceDefaultPath());
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(HostedClientTraceTest, EntriesAreAppendedWithSecretsRedacted) {
  const fs::path path = pgr::test::TestHome() / "sc.log";
  fs::remove(path);
  setenv("KOVRASERVICECLIENTLOG", path.c_str(), 1);
  ServiceClientTrace("first");
  ServiceClientTrace("GET /svc/s_Collect_Ticket.srf?ticket_id=T0PSECRET&x=1 sent");
  ServiceClientTrace("header\nCookie: SESSIONID=sess1on\nProxy-Authorization: Basic dXA=");

  // A logout of a real session writes its request, with the id and cookie hidden.
  RecordingFactory factory;
  factory.script.push_back("HTTP/1.1 200 OK\r\n\r\n");
  {
    ServiceClient client(&factory);
    ASSERT_TRUE(client.Init(u"guest-01", u"https://svc.example/", 1, nullptr, nullptr));
    client.sessionCookie = "SESSIONID=sess1on";
    EXPECT_EQ(client.Logout(), 200u);
    client.sessionAdopted = true;  // keep the destructor quiet
  }
  const std::string text = Read(path);
  EXPECT_EQ(text.rfind("\nfirst\n\nGET /svc/s_Collect_Ticket.srf?ticket_id=***&x=*** sent\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\nCookie: ***\nProxy-Authorization: ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("GET /s_Logout.srf?pelgarid=*** -> 200"), std::string::npos) << text;
  for (const char* secret : {"T0PSECRET", "sess1on", "dXA=", "ZwB1AGUAcwB0AC0AMAAxAA"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(HostedClientTraceTest, PathChoice) {
  struct Case {
    const char* name;
    bool set;
    std::string value;
    bool toDefault;
  } cases[] = {
      {"unset: no file", false, "", false},
      {"too long: default path", true, "/tmp/" + std::string(300, 'x'), true},
      {"missing folder: default path", true,
       (pgr::test::TestHome() / "no-such-folder" / "sc.log").string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceClientTraceResetForTesting();
    fs::remove(ServiceClientTraceDefaultPath());
    if (c.set)
      setenv("KOVRASERVICECLIENTLOG", c.value.c_str(), 1);
    else
      unsetenv("KOVRASERVICECLIENTLOG");
    ServiceClientTrace("one");
    // The setting is read once: a later change of the variable does not count.
    unsetenv("KOVRASERVICECLIENTLOG");
    ServiceClientTrace("two");
    EXPECT_EQ(fs::exists(ServiceClientTraceDefaultPath()), c.toDefault);
    if (c.toDefault) {
      EXPECT_EQ(Read(ServiceClientTraceDefaultPath()), "\none\n\ntwo\n");
    }
  }
}

}  // namespace
