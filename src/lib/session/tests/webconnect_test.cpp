// The web connect: its result mapping, the refusals that make no request, the login it
// picks, collect and provide mode against the fake hosted service over https on loopback
// (tickets, their failures, the logout after each, the release of a provided ticket), the
// transport it opens for each ticket protocol (with the HTTP fall-back, a forced proxy and
// an IPv6 connection server), the negotiation watch (one event per watch that runs out,
// none for a transport that ended, never a watcher that outlives its web connect), and
// that no secret reaches a trace.
//
// The connection-server line is made for real but not opened (its open is recorded): the
// end-to-end tests open it against the test Host.

#include "lib/session/webconnect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_line.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/handler_bases.h"
#include "platform/net/net_testing.h"
#include "session_test_util.h"
#include "session_trace.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_wait.h"
#include "test_app.h"

namespace pgr::session_test {
namespace {

using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;
using pgr::test::LoggedRequest;
using pgr::test::WaitUntil;
using namespace std::chrono_literals;

const std::string kBase = "/svc/";

// ---- recording pieces ----

// The application's posts, recorded and dropped: nothing runs an event here.
class PostRecordingApp : public TestApp {
 public:
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    {
      std::lock_guard<std::mutex> hold(lock_);
      posts_.push_back({event->code, event->param4});
    }
    delete event;
    return 0;
  }
  // How many events `code` were posted for `object`.
  int Count(std::uint32_t code, const Kx* object) {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(std::count_if(posts_.begin(), posts_.end(), [&](const Post& p) {
      return p.code == code && p.param4 == KxEvent::Ref(object);
    }));
  }

 private:
  struct Post {
    std::uint32_t code;
    std::uintptr_t param4;
  };
  std::mutex lock_;
  std::vector<Post> posts_;
};

class CountingHandlerFactory : public KxWebconnectHandlerFactory {
 public:
  explicit CountingHandlerFactory(std::atomic<int>* made) : made_(made) {}
  KxHandlerConnection* CreateHandler(KxWebconnect*) override {
    ++*made_;
    return new KxHandlerConnectionCs();
  }

 private:
  std::atomic<int>* made_;
};

class CsSession : public KxSessionSingleClient {
 public:
  CsSession(KxConnection* line, KxHandlerSessionClient* handler, std::atomic<int>* deaths)
      : KxSessionSingleClient(line, handler), deaths_(deaths) {}
  ~CsSession() override { ++*deaths_; }
  const char* GetClassName() const override { return "KxSessionSingleClientCslogin"; }
  DWORD OpenAfterSearch(const KxStation* station) override {
    found = station;
    return 0;
  }
  const KxStation* found = nullptr;

 private:
  std::atomic<int>* deaths_;
};

// What TryOpenCs handed the line when it opened it.
struct LineOpen {
  std::string callAddress;
  WORD remotePort;
  std::string urlHttp;
  DWORD kind;
  bool useHttp;
  bool isHttp;
  bool useProxy;
  Kx* owner;
  void* entry;
};

class TestWebconnect : public KxWebconnect {
 public:
  TestWebconnect() {
    SetHandlerFactory(new CountingHandlerFactory(&handlersMade));
    SetNegotiationTimeoutMs(60000);
  }
  // The lines it made are the test's: they go after the web connect is done with them.
  ~TestWebconnect() override {
    Close();
    for (KxConnectionLineTcp* line : lines) {
      KxHandlerConnection* handler = line->GetHandler();
      delete line;
      delete handler;
    }
  }
  bool MayOpenTransport() override { return mayOpen; }

  std::vector<KxConnectionLineTcp*> lines;
  std::vector<LineOpen> opens;
  std::atomic<int> handlersMade{0};
  std::atomic<int> sessionDeaths{0};
  DWORD openRc = 0;
  bool mayOpen = true;
  bool noSession = false;

 protected:
  KxConnectionLineTcp* CreateCsLine(KxHandlerConnection* handler) override {
    KxConnectionLineTcp* line = KxWebconnect::CreateCsLine(handler);
    lines.push_back(line);
    return line;
  }
  KxSessionSingleClient* CreateCsSession(KxConnectionLineTcp* line,
                                         KxHandlerSessionClient* handler) override {
    if (noSession) return nullptr;
    return new CsSession(line, handler, &sessionDeaths);
  }
  DWORD OpenCsLine(KxConnectionLineTcp* line, const char* callAddress) override {
    const char* url = line->GetUrlHttp();
    opens.push_back({callAddress, line->GetRemotePort(), url != nullptr ? url : "",
                     line->GetKind(), GetUseHttpIndex(), GetIsHttp(), GetUseProxy(),
                     line->GetOwner(), line->GetOwnerEntry()});
    return openRc;
  }
};

FakePage Page(const std::string& method, const std::string& name, int status,
              const std::string& body) {
  FakePage p;
  p.method = method;
  p.path = kBase + name;
  p.status = status;
  p.body = body;
  return p;
}

// ---- pure parts ----

TEST(KxWebconnectMapError, MapsTheErrorcodeFirstThenTheStatus) {
  struct Case {
    DWORD status;
    std::int32_t errorcode;
    DWORD expected;
  };
  const Case cases[] = {
      {200, 0, 0},      {200, 9, 23},     {403, 21, 24},   {200, 22, 34},   {200, 30, 25},
      {200, 31, 28},    {200, 32, 32},    {200, 33, 33},   {200, 34, 26},   {200, 35, 27},
      {200, 36, 30},    {200, 37, 31},    {200, 38, 29},   {200, 39, 35},   {200, 54, 39},
      {200, 55, 40},    {500, 56, 41},
      // An errorcode the table does not name leaves the status to decide.
      {401, 4, 18},     {403, 4, 18},     {408, 4, 19},    {500, 4, 20},    {503, 4, 20},
      {407, 4, 21},     {305, 4, 22},     {14000, 4, 37},  {14001, 4, 37},  {14002, 4, 37},
      {14004, 4, 37},   {14005, 4, 37},   {14010, 4, 37},  {14003, 4, 38},  {14006, 4, 38},
      {14007, 4, 38},   {14008, 4, 38},   {14009, 4, 38},  {404, 4, 1},     {200, 1, 1},
      {200, -1, 1},     {14011, 0, 1},    {0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KxWebconnectMapError(c.status, c.errorcode), c.expected)
        << c.status << "/" << c.errorcode;
  }
}

TEST(KxWebconnectJoinHostPort, BracketsAnIpv6LiteralOnly) {
  EXPECT_EQ(KxWebconnectJoinHostPort("10.1.2.3", 6502), "10.1.2.3:6502");
  EXPECT_EQ(KxWebconnectJoinHostPort("cs.example", 443), "cs.example:443");
  EXPECT_EQ(KxWebconnectJoinHostPort("::1", 6502), "[::1]:6502");
  EXPECT_EQ(KxWebconnectJoinHostPort("2001:db8::7", 80), "[2001:db8::7]:80");
  EXPECT_EQ(KxWebconnectJoinHostPort("[2001:db8::7]", 80), "[2001:db8::7]:80");
  EXPECT_EQ(KxWebconnectJoinHostPort("", 1), ":1");
  EXPECT_EQ(KxWebconnectJoinHostPort(std::string(600, 'a').c_str(), 1).size(), 511u);
}

TEST(KxWebconnectSettings, FieldsStartAsTheCreatorExpects) {
  PostRecordingApp app;
  KxWebconnect webconnect;
  EXPECT_STREQ(webconnect.GetClassName(), "KxWebconnect");
  EXPECT_EQ(webconnect.GetTcpPort(), -1);
  EXPECT_EQ(webconnect.GetHttpPort(), -1);
  EXPECT_FALSE(webconnect.GetIsHttp());
  EXPECT_FALSE(webconnect.GetUseProxy());
  webconnect.SetWait(-4);
  EXPECT_EQ(webconnect.GetWait(), 0);
  webconnect.SetWait(9);
  EXPECT_EQ(webconnect.GetWait(), 9);
  EXPECT_EQ(webconnect.GetProxy(), "");
  webconnect.SetForcedProxy("proxy.example:3128");
  EXPECT_EQ(webconnect.GetProxy(), "proxy.example:3128");
  webconnect.SetForcedProxy("");
  EXPECT_EQ(webconnect.GetProxy(), "");
  FakeSession attached(nullptr, nullptr, nullptr);
  EXPECT_EQ(webconnect.ExchangeAttachedSession(&attached), nullptr);
  EXPECT_EQ(webconnect.ExchangeAttachedSession(nullptr), &attached);
  EXPECT_EQ(webconnect.ForwardToSession(nullptr), 1u);
  EXPECT_EQ(webconnect.GetSessionHandler(), nullptr);
  // Only a login session is handed a station.
  webconnect.SetSession(&attached);
  EXPECT_EQ(webconnect.ForwardToSession(nullptr), 1u);
  webconnect.SetSession(nullptr);
}

// ---- against the fake hosted service ----

class WebconnectServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new FakeHostedService(pgr::test::TestHome() / "webconnect-service");
  }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
    app_.SetMyName("GUEST-7");
    if (!started_) {
      ASSERT_TRUE(fake_->Start(FakeCert::Good, pgr::test::StandardServiceFixture(kBase)));
      started_ = true;
    }
    WinHttpSetTrustedCaFileForTesting(fake_->CaFile());
    Serve({});
  }
  void TearDown() override {
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }

  // `pages` ahead of a working service's.
  void Serve(const std::vector<FakePage>& pages) {
    FakeServiceFixture fixture = pgr::test::StandardServiceFixture(kBase);
    fixture.pages.insert(fixture.pages.begin(), pages.begin(), pages.end());
    fake_->SetFixture(fixture);
    fake_->ClearRequests();
  }
  std::u16string Url() const { return Wide(fake_->Url(kBase)); }

  // The pages asked, in order, as "path" or "path:login_type".
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const LoggedRequest& r : fake_->Requests()) {
      std::string name = r.path.substr(kBase.size());
      std::string type;
      if (r.RawParam("login_type", &type, true)) name += ":" + type;
      out.push_back(name);
    }
    return out;
  }
  bool AskedFor(const std::string& name) {
    const std::vector<std::string> asked = Asked();
    return std::find(asked.begin(), asked.end(), name) != asked.end();
  }

  DWORD Provide(KxWebconnect& webconnect, const char16_t* user = u"alice",
                const char16_t* domain = u"office", const char16_t* password = u"Pw-1") {
    return webconnect.Open(Url().c_str(), nullptr, user, domain, password,
                           kx_webconnect_mode::kProvide, u"host-1", u"q", nullptr, nullptr,
                           nullptr);
  }

  static FakeHostedService* fake_;
  static bool started_;
  PostRecordingApp app_;
  KxHttpProxyLookup previousLookup_ = nullptr;
};

FakeHostedService* WebconnectServiceTest::fake_ = nullptr;
bool WebconnectServiceTest::started_ = false;

TEST_F(WebconnectServiceTest, RefusalsBeforeTheLoginAskTheServiceNothing) {
  struct Case {
    const char* name;
    bool address;
    const char16_t* ticketId;
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    std::int32_t mode;
  };
  const Case cases[] = {
      {"no service address", false, nullptr, u"alice", u"office", u"pw", 2},
      {"poll mode", true, nullptr, u"alice", u"office", u"pw", kx_webconnect_mode::kPoll},
      {"collect without ticket or user", true, nullptr, u"", u"office", u"pw", 0},
      {"collect without ticket or domain", true, nullptr, u"alice", nullptr, u"pw", 0},
      {"collect without ticket or password", true, u"", u"alice", u"office", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearRequests();
    TestWebconnect webconnect;
    const std::u16string url = c.address ? Url() : u"";
    EXPECT_EQ(webconnect.Open(url.c_str(), c.ticketId, c.user, c.domain, c.password, c.mode,
                              u"host-1", nullptr, nullptr, nullptr, nullptr),
              1u);
    EXPECT_TRUE(fake_->Requests().empty());
    EXPECT_TRUE(webconnect.lines.empty());
    EXPECT_EQ(webconnect.WatcherCount(), 0u);
  }
  TestWebconnect webconnect;
  EXPECT_EQ(webconnect.OpenCollect(u"", u"a", u"b", u"c", u"t"), 1u);
}

TEST_F(WebconnectServiceTest, TheLoginFollowsTheFields) {
  struct Case {
    const char* name;
    const char16_t* user;
    const char16_t* domain;
    const char16_t* guestSecret;
    const char16_t* resumeId;
    std::string firstPage;
  };
  const Case cases[] = {
      {"user and domain: challenge", u"alice", u"office", nullptr, nullptr, "s_Login.srf:4"},
      {"mail address with a domain: challenge", u"alice@example.com", u"office", nullptr,
       nullptr, "s_Login.srf:4"},
      {"mail address without a domain: two-factor", u"alice@example.com", u"", nullptr, nullptr,
       "s_Login.srf:7"},
      {"guest secret", u"alice@example.com", u"", u"guest-secret", nullptr, "s_Login.srf:8"},
      {"session to resume wins", u"alice", u"office", u"guest-secret", u"resume-id",
       "S_List_Connection_Hosts.srf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearRequests();
    TestWebconnect webconnect;
    if (c.guestSecret) webconnect.SetGuestSecret(c.guestSecret);
    if (c.resumeId) webconnect.SetResumeSessionId(c.resumeId);
    webconnect.Open(Url().c_str(), u"ticket-9", c.user, c.domain, u"Pw-1",
                    kx_webconnect_mode::kCollect, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::vector<std::string> asked = Asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), c.firstPage);
  }

  // A two-factor login without a password is refused before any request.
  fake_->ClearRequests();
  TestWebconnect webconnect;
  EXPECT_EQ(webconnect.Open(Url().c_str(), u"ticket-9", u"alice@example.com", u"", u"",
                            kx_webconnect_mode::kCollect, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
            401u);
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(WebconnectServiceTest, CollectWithATicketIdSkipsTheCredentialCheckAndLogsOut) {
  TestWebconnect webconnect;
  int entry = 0;
  webconnect.SetPhonebookEntry(&entry);
  // No user, domain or password: the ticket id is enough to go on to the login.
  EXPECT_EQ(webconnect.OpenCollect(Url().c_str(), u"", u"", u"", u"ticket-9"), 0u);
  EXPECT_TRUE(AskedFor("s_Collect_Ticket.srf"));
  EXPECT_EQ(Asked().back(), "s_Logout.srf");
  EXPECT_STREQ(webconnect.GetTicketId().GetUtf8(), "7f3c2a10-5b6d-4e8f-9a01-23456789abcd");
  EXPECT_STREQ(webconnect.GetConnectionAddress().GetUtf8(), "127.0.0.1");
  EXPECT_STREQ(webconnect.GetProtocol().GetUtf8(), "TCP");
  EXPECT_FALSE(webconnect.IsTicketHeld());  // a collected ticket is not ours to give back
  ASSERT_EQ(webconnect.opens.size(), 1u);
  const LineOpen& open = webconnect.opens[0];
  EXPECT_EQ(open.callAddress, "127.0.0.1:6502");
  EXPECT_EQ(open.remotePort, 6502);
  EXPECT_EQ(open.kind, kx_connection_kind::kWebconnectLine);
  EXPECT_EQ(open.owner, &webconnect);
  EXPECT_EQ(open.entry, &entry);
  EXPECT_FALSE(open.useHttp);
  EXPECT_TRUE(webconnect.IsOpened());
  ASSERT_NE(webconnect.GetSession(), nullptr);
  EXPECT_EQ(webconnect.GetSession()->GetOwnerObject(), &webconnect);
  EXPECT_EQ(webconnect.GetSession()->GetConnection(), webconnect.GetLine());
  auto* session = static_cast<KxSessionSingleClient*>(webconnect.GetSession());
  EXPECT_EQ(session->GetDispatchCode(), 6);  // target kind 5: a connection server
  EXPECT_STREQ(session->GetMyName(), "GUEST-7");
  // What the login session presents when the connection server asks.
  EXPECT_EQ(webconnect.GetCsloginTicket(), u"7f3c2a10-5b6d-4e8f-9a01-23456789abcd");
  EXPECT_EQ(webconnect.GetCsloginMode(), 0u);
  // A station the name search found goes to the login session to open on.
  const auto* station = reinterpret_cast<const KxStation*>(&entry);
  EXPECT_EQ(webconnect.ForwardToSession(station), 0u);
  EXPECT_EQ(static_cast<CsSession*>(session)->found, station);
  EXPECT_EQ(webconnect.WatcherCount(), 1u);
  webconnect.Close();
  EXPECT_EQ(webconnect.sessionDeaths.load(), 1);
  EXPECT_EQ(webconnect.GetSession(), nullptr);
  EXPECT_FALSE(webconnect.IsOpened());
  EXPECT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 0; }, 10s));
}

TEST_F(WebconnectServiceTest, CollectWithoutATicketIdHasOneStoredFirst) {
  TestWebconnect webconnect;
  EXPECT_EQ(webconnect.OpenCollect(Url().c_str(), u"alice", u"office", u"Pw-1", nullptr), 0u);
  const std::vector<std::string> asked = Asked();
  const auto stored = std::find(asked.begin(), asked.end(), "S_Provide_Ticket.srf");
  const auto collected = std::find(asked.begin(), asked.end(), "s_Collect_Ticket.srf");
  ASSERT_NE(stored, asked.end());
  ASSERT_NE(collected, asked.end());
  EXPECT_LT(stored, collected);
  EXPECT_STREQ(webconnect.GetRequestedTicketId().GetUtf8(),
               "7f3c2a10-5b6d-4e8f-9a01-23456789abcd");

  // A refused store ends the open with its status, logged out.
  Serve({Page("", "S_Provide_Ticket.srf", 503, "errorcode,1")});
  TestWebconnect refused;
  EXPECT_EQ(refused.OpenCollect(Url().c_str(), u"alice", u"office", u"Pw-1", nullptr), 20u);
  EXPECT_FALSE(AskedFor("s_Collect_Ticket.srf"));
  EXPECT_EQ(Asked().back(), "s_Logout.srf");
  EXPECT_TRUE(refused.lines.empty());
}

TEST_F(WebconnectServiceTest, ProvideFailuresReturnTheRepliesErrorcodeAndLogOut) {
  struct Case {
    int status;
    const char* body;
    DWORD raw;
    DWORD mapped;
  };
  const Case cases[] = {
      {403, "errorcode,21", 21, 24},  // the Host is not known to the service
      {200, "errorcode,22", 22, 34},
      {200, "errorcode,99", 99, 1},
      {503, "errorcode,21", 503, 20},  // any other status is the result itself
      // A refusal without a reason is its status; never the success an errorcode 0 reads as.
      {403, "errorcode,0", 403, 18},
      {403, "", 403, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Serve({Page("", "S_Provide_Ticket.srf", c.status, c.body)});
    TestWebconnect webconnect;
    EXPECT_EQ(Provide(webconnect), c.raw);
    EXPECT_EQ(Asked().back(), "s_Logout.srf");
    TestWebconnect mapped;
    EXPECT_EQ(mapped.OpenProvide(Url().c_str(), u"alice", u"office", u"Pw-1", u"host-1", u"q",
                                 nullptr),
              c.mapped);
    EXPECT_TRUE(webconnect.lines.empty());
    EXPECT_FALSE(webconnect.IsTicketHeld());
  }
  // A login the service refuses is the result.
  Serve({Page("POST", "s_Login.srf", 401, "errorcode,3")});
  TestWebconnect webconnect;
  EXPECT_EQ(Provide(webconnect), 401u);
  EXPECT_FALSE(AskedFor("S_Provide_Ticket.srf"));
}

TEST_F(WebconnectServiceTest, ATcpThenHttpTicketTriesTcpThenHttpOnceThenNothing) {
  Serve({Page("", "S_Provide_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,T-1;connection_ip,::1;connection_TCPport,6502;"
              "connection_HTTPport,8080;protocol,TCP_HTTP;wait,-5;"
              "host_id,aABvAHMAdAAtAGkAZAA=")})  // "host-id" in UTF-16LE, Base64
  ;
  TestWebconnect webconnect;
  webconnect.SetIsHttp(KxWebconnect::kHttp, true);
  webconnect.SetUseProxy(KxWebconnect::kHttp, false);
  EXPECT_EQ(Provide(webconnect), 0u);
  EXPECT_TRUE(webconnect.IsTicketHeld());
  EXPECT_EQ(webconnect.GetWait(), 0);
  EXPECT_STREQ(webconnect.GetHostId().GetUtf8(), "host-id");
  ASSERT_EQ(webconnect.opens.size(), 1u);
  EXPECT_EQ(webconnect.opens[0].callAddress, "[::1]:6502");
  EXPECT_FALSE(webconnect.opens[0].useHttp);
  EXPECT_FALSE(webconnect.opens[0].isHttp);
  EXPECT_EQ(webconnect.GetPort(), 6502);

  // The TCP line is lost: HTTP once, on its own port.
  webconnect.CloseTransport();
  EXPECT_EQ(webconnect.sessionDeaths.load(), 1);
  ASSERT_EQ(webconnect.opens.size(), 2u);
  EXPECT_EQ(webconnect.opens[1].callAddress, "[::1]:8080");
  EXPECT_EQ(webconnect.opens[1].remotePort, 8080);
  EXPECT_TRUE(webconnect.opens[1].useHttp);
  EXPECT_TRUE(webconnect.opens[1].isHttp);
  EXPECT_FALSE(webconnect.opens[1].useProxy);
  EXPECT_EQ(webconnect.lines[0]->GetUseCount(), 0u);  // the lost line was handed back
  // The TCP line's watch ended with it.
  EXPECT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 1; }, 10s));

  // And then nothing more.
  webconnect.CloseTransport();
  EXPECT_FALSE(webconnect.GetHttpFallback());
  EXPECT_EQ(webconnect.opens.size(), 2u);
  EXPECT_EQ(webconnect.lines.size(), 2u);
  EXPECT_EQ(webconnect.sessionDeaths.load(), 2);
  EXPECT_EQ(webconnect.GetLine(), nullptr);

  // The provided ticket goes back at the close.
  fake_->ClearRequests();
  webconnect.Close();
  EXPECT_EQ(Asked(), std::vector<std::string>{"S_Release_Session.srf"});
  std::string id;
  ASSERT_TRUE(fake_->Requests().back().RawParam("ticket_uuid", &id, false));
  EXPECT_EQ(id, "T-1");
}

// Only the line's open is stood in for: the handler, session and handler made are the real
// ones.
class OpenRecordingWebconnect : public KxWebconnect {
 public:
  OpenRecordingWebconnect() { SetHandlerFactory(new CountingHandlerFactory(&made)); }
  std::atomic<int> made{0};
  KxConnectionLineTcp* opened = nullptr;

 protected:
  DWORD OpenCsLine(KxConnectionLineTcp* line, const char*) override {
    opened = line;
    return 0;
  }
};

TEST_F(WebconnectServiceTest, TheDefaultMakersMakeTheConnectionServerLogin) {
  OpenRecordingWebconnect webconnect;
  EXPECT_EQ(Provide(webconnect), 0u);
  ASSERT_NE(webconnect.opened, nullptr);
  EXPECT_EQ(webconnect.made.load(), 1);
  KxSession* session = webconnect.GetSession();
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->GetClassName(), "KxSessionSingleClientCslogin");
  EXPECT_EQ(session->GetConnection(), webconnect.opened);
  EXPECT_NE(webconnect.GetSessionHandler(), nullptr);
  EXPECT_EQ(session->GetOwnerObject(), &webconnect);
  EXPECT_EQ(webconnect.GetCsloginMode(), 2u);
  EXPECT_EQ(webconnect.GetCsloginTicket(), u"7f3c2a10-5b6d-4e8f-9a01-23456789abcd");
  KxConnectionLineTcp* line = webconnect.opened;
  KxHandlerConnection* handler = line->GetHandler();
  webconnect.Close();
  EXPECT_EQ(webconnect.GetSession(), nullptr);
  delete line;
  delete handler;
}

TEST_F(WebconnectServiceTest, ProtocolsChooseTheTransportAndAnUnknownOneMakesNoLine) {
  struct Case {
    const char* protocol;
    DWORD rc;
    std::size_t lines;
    bool useHttp;
    WORD port;
  };
  const Case cases[] = {
      {"TCP", 0, 1, false, 6502},
      {"HTTP", 0, 1, true, 8080},
      {"TCP_HTTP", 0, 1, false, 6502},
      {"UDP", 1, 0, false, 0},
      {"tcp", 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    Serve({Page("", "S_Provide_Ticket.srf", 200,
                std::string("errorcode,0;ticket_uuid,T-2;connection_ip,cs.example;"
                            "connection_TCPport,6502;connection_HTTPport,8080;protocol,") +
                    c.protocol)});
    TestWebconnect webconnect;
    EXPECT_EQ(Provide(webconnect), c.rc);
    EXPECT_EQ(webconnect.lines.size(), c.lines);
    EXPECT_EQ(webconnect.handlersMade.load(), static_cast<int>(c.lines));
    EXPECT_EQ(webconnect.IsOpened(), c.rc == 0);
    if (c.lines == 1) {
      EXPECT_EQ(webconnect.opens[0].useHttp, c.useHttp);
      EXPECT_EQ(webconnect.opens[0].remotePort, c.port);
    }
    // An unknown protocol starts no watch; the ticket is still held, and given back.
    EXPECT_EQ(webconnect.WatcherCount(), c.lines);  // a watch waits its whole time here
    fake_->ClearRequests();
    webconnect.Close();
    EXPECT_TRUE(AskedFor("S_Release_Session.srf"));
  }
}

TEST_F(WebconnectServiceTest, AFallBackWithoutAnHttpPortMakesNoLine) {
  Serve({Page("", "S_Provide_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,T-3;connection_ip,cs.example;connection_TCPport,6502;"
              "protocol,TCP_HTTP")});
  TestWebconnect webconnect;
  EXPECT_EQ(Provide(webconnect), 0u);
  ASSERT_EQ(webconnect.lines.size(), 1u);
  webconnect.CloseTransport();
  EXPECT_EQ(webconnect.lines.size(), 1u);
  EXPECT_EQ(webconnect.handlersMade.load(), 1);
  EXPECT_EQ(webconnect.GetLine(), nullptr);
  EXPECT_FALSE(webconnect.GetHttpFallback());
}

TEST_F(WebconnectServiceTest, ANegotiationTimeOutTriesTheFallBackOrEndsTheLogin) {
  for (const char* protocol : {"TCP_HTTP", "TCP"}) {
    SCOPED_TRACE(protocol);
    const bool fallBack = std::string(protocol) == "TCP_HTTP";
    Serve({Page("", "S_Provide_Ticket.srf", 200,
                std::string("errorcode,0;ticket_uuid,T-4;connection_ip,cs.example;"
                            "connection_TCPport,6502;connection_HTTPport,8080;protocol,") +
                    protocol)});
    TestWebconnect webconnect;
    // Counted from here: an earlier web connect may have had the same address.
    const int timeOuts = app_.Count(kx_event::kWebNegotiationTimeout, &webconnect);
    const int ends = app_.Count(kx_event::kCsLoginEndedBefore, &webconnect);
    webconnect.SetNegotiationTimeoutMs(20);
    EXPECT_EQ(Provide(webconnect), 0u);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return app_.Count(kx_event::kWebNegotiationTimeout, &webconnect) == timeOuts + 1;
        },
        10s));
    webconnect.SetNegotiationTimeoutMs(60000);
    webconnect.OnNegotiationTimeout();
    EXPECT_EQ(webconnect.sessionDeaths.load(), 1);
    EXPECT_EQ(webconnect.opens.size(), fallBack ? 2u : 1u);
    EXPECT_EQ(webconnect.GetLine() != nullptr, fallBack);
    EXPECT_EQ(app_.Count(kx_event::kCsLoginEndedBefore, &webconnect), ends + (fallBack ? 0 : 1));
    // The same time-out handled again is stale: nothing more happens.
    webconnect.OnNegotiationTimeout();
    EXPECT_EQ(webconnect.opens.size(), fallBack ? 2u : 1u);
    EXPECT_EQ(app_.Count(kx_event::kCsLoginEndedBefore, &webconnect), ends + (fallBack ? 0 : 1));
  }
}

TEST_F(WebconnectServiceTest, AForcedProxyIsCalledWithTheServerAsItsTarget) {
  TestWebconnect webconnect;
  webconnect.SetUseProxy(KxWebconnect::kTcp, true);
  webconnect.SetForcedProxy("proxy.example:3128");
  EXPECT_EQ(Provide(webconnect), 0u);
  ASSERT_EQ(webconnect.opens.size(), 1u);
  EXPECT_EQ(webconnect.opens[0].callAddress, "proxy.example:3128");
  EXPECT_EQ(webconnect.opens[0].urlHttp, "127.0.0.1:6502");
  EXPECT_FALSE(webconnect.opens[0].useProxy);
  EXPECT_FALSE(webconnect.GetUseProxy());
}

TEST_F(WebconnectServiceTest, FailuresToMakeTheTransportLeaveNothingBehind) {
  {
    // The line's open fails: the failure is the result, not opened, the watch runs.
    TestWebconnect webconnect;
    webconnect.openRc = 2;
    EXPECT_EQ(Provide(webconnect), 2u);
    EXPECT_FALSE(webconnect.IsOpened());
    EXPECT_EQ(webconnect.WatcherCount(), 1u);
    // Nothing will run the login session of a line that did not open: it is gone already,
    // and so is the line, whose open never started.
    EXPECT_EQ(webconnect.sessionDeaths.load(), 1);
    EXPECT_EQ(webconnect.GetLine(), nullptr);
    EXPECT_EQ(webconnect.GetSession(), nullptr);
    webconnect.lines.clear();
    // Close ends the watch, though the transport never opened.
    webconnect.Close();
    EXPECT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 0; }, 10s));
  }
  {
    TestWebconnect webconnect;
    webconnect.noSession = true;
    EXPECT_EQ(Provide(webconnect), 1u);
    EXPECT_EQ(webconnect.GetLine(), nullptr);
    EXPECT_EQ(webconnect.GetSession(), nullptr);
    webconnect.lines.clear();  // deleted by the failed open already
  }
  {
    TestWebconnect webconnect;
    webconnect.SetHandlerFactory(nullptr);
    EXPECT_EQ(Provide(webconnect), 1u);
    EXPECT_TRUE(webconnect.lines.empty());
  }
}

TEST_F(WebconnectServiceTest, CloseWithoutAnOpenTransportReleasesTheTicketOnly) {
  TestWebconnect webconnect;
  webconnect.mayOpen = false;
  CallLog log;
  std::atomic<int> deaths{0};
  FakeSession session(nullptr, nullptr, &log, &deaths);
  webconnect.SetSession(&session);
  EXPECT_EQ(Provide(webconnect), 30u);
  EXPECT_EQ(KxWebconnectMapError(200, 30), 25u);
  EXPECT_TRUE(webconnect.IsTicketHeld());
  EXPECT_TRUE(webconnect.lines.empty());
  fake_->ClearRequests();
  EXPECT_EQ(webconnect.Close(), 0u);
  EXPECT_EQ(Asked(), std::vector<std::string>{"S_Release_Session.srf"});
  EXPECT_FALSE(webconnect.IsTicketHeld());
  EXPECT_TRUE(log.Calls().empty());
  EXPECT_EQ(webconnect.GetSession(), &session);
  // Once only.
  fake_->ClearRequests();
  webconnect.Close();
  EXPECT_TRUE(fake_->Requests().empty());
  webconnect.SetSession(nullptr);
}

// ---- no secret in a trace ----

class DebugCollector : public KxDebugSink {
 public:
  void Text(const char* text) override { CollectTrace(text, std::strlen(text)); }
};

TEST_F(WebconnectServiceTest, NoSecretReachesTheTrace) {
  Serve({Page("", "S_Provide_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,Ticket-Secret-Id-77;connection_ip,127.0.0.1;"
              "connection_TCPport,6502;protocol,TCP;nac_secret,QWNjZXNzLVNlY3JldC04OA==")});
  {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_trace.clear();
  }
  DebugCollector debug;
  KxDebugSink* previousDebug = KxSetDebugSink(&debug);
  const pgr::base::TraceSink previous = pgr::base::SetTraceSink(CollectTrace);
  {
    TestWebconnect provide;
    provide.SetToken(u"Token-Secret-55");
    EXPECT_EQ(provide.Open(Url().c_str(), nullptr, u"alice", u"office", u"Password-Secret-11",
                           kx_webconnect_mode::kProvide, u"host-1", nullptr, u"proxy-user",
                           u"Proxy-Secret-22", u"Code-Secret-33"),
              0u);
    EXPECT_EQ(provide.GetAccessSecret(), "Access-Secret-88");
    provide.CloseTransport();
    provide.Close();
    TestWebconnect twoFactor;
    twoFactor.Open(Url().c_str(), u"Ticket-Secret-Id-77", u"alice@example.com", u"",
                   u"Password-Secret-11", kx_webconnect_mode::kCollect, nullptr, nullptr, nullptr,
                   nullptr, u"Code-Secret-33");
    TestWebconnect guest;
    guest.SetGuestSecret(u"Guest-Secret-44");
    guest.OpenCollect(Url().c_str(), u"", u"", u"", u"Ticket-Secret-Id-77");
    TestWebconnect resumed;
    resumed.SetResumeSessionId(u"Session-Secret-66");
    resumed.OpenCollect(Url().c_str(), u"", u"", u"", u"Ticket-Secret-Id-77");
  }
  pgr::base::SetTraceSink(previous);
  KxSetDebugSink(previousDebug);
  std::string trace;
  {
    std::lock_guard<std::mutex> hold(g_traceLock);
    trace = g_trace;
  }
  EXPECT_NE(trace.find("KxWc WebConnect Provide Mode"), std::string::npos) << "nothing traced";
  for (const char* secret : {"Password-Secret", "Proxy-Secret", "Code-Secret", "Token-Secret",
                             "Guest-Secret", "Session-Secret", "Access-Secret", "Ticket-Secret"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  }
}

// ---- the ticket on the connection server's line ----

class TicketWebconnect : public KxWebconnect {
 public:
  DWORD GetCsloginMode() const override { return mode; }
  std::u16string GetCsloginTicket() const override { return ticket; }
  DWORD mode = 0;
  std::u16string ticket;
};

class WebconnectTicketLine : public ClientLine<NotingSession<KxSessionSingleClientCslogin>> {};

TEST_F(WebconnectTicketLine, TheConnectionServerGetsTheTicketWithTheFlagOfTheMode) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  TicketWebconnect owner;
  owner.ticket = u"tk-77";
  session_->SetOwnerObject(&owner);
  for (const auto& [mode, flag] :
       std::vector<std::pair<DWORD, std::uint32_t>>{{0, 1}, {2, 1}, {1, 2}}) {
    SCOPED_TRACE(mode);
    owner.mode = mode;
    const Bytes sent = Sent([&] {
      return session_->ProcessEvent(
                 KxEvent::NewArgs(session_, kx_gateway_event::kHostAsksCslogin))
                 ? 0u
                 : 1u;
    });
    ASSERT_EQ(sent.size(), 17u + 2 * 5 + 1);
    EXPECT_EQ(sent[0], KxSessionSingleClientCslogin::kCredentialsTicketCode);
    EXPECT_EQ(sent[5], flag);
    EXPECT_EQ(sent[17], 't');
    EXPECT_EQ(sent[25], '7');
  }
  session_->SetOwnerObject(nullptr);
}

// ---- the negotiation watch ----

class WebconnectWatchTest : public ::testing::Test {
 protected:
  PostRecordingApp app_;
};

TEST_F(WebconnectWatchTest, AWatchThatRunsOutPostsExactlyOneEvent) {
  TestWebconnect webconnect;
  webconnect.SetNegotiationTimeoutMs(20);
  ASSERT_TRUE(webconnect.StartRswt());
  ASSERT_TRUE(WaitUntil([&] { return app_.Count(kx_event::kWebNegotiationTimeout, &webconnect) == 1; },
                        10s));
  ASSERT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 0; }, 10s));
  EXPECT_EQ(app_.Count(kx_event::kWebNegotiationTimeout, &webconnect), 1);
  // Each watch started is one event.
  ASSERT_TRUE(webconnect.StartRswt());
  ASSERT_TRUE(webconnect.StartRswt());
  ASSERT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 0; }, 10s));
  EXPECT_EQ(app_.Count(kx_event::kWebNegotiationTimeout, &webconnect), 3);
}

TEST_F(WebconnectWatchTest, AnEndedTransportOrACloseEndsEveryWatchWithoutAnEvent) {
  for (int ending = 0; ending < 3; ++ending) {
    SCOPED_TRACE(ending);
    TestWebconnect webconnect;
    ASSERT_TRUE(webconnect.StartRswt());
    ASSERT_TRUE(webconnect.StartRswt());  // a second one, as a fall-back's would be
    if (ending == 0) webconnect.CloseTransport();
    if (ending == 1) webconnect.DeleteSessionClient();
    if (ending == 2) webconnect.Close();  // also when never opened
    ASSERT_TRUE(WaitUntil([&] { return webconnect.WatcherCount() == 0; }, 10s));
    EXPECT_EQ(app_.Count(kx_event::kWebNegotiationTimeout, &webconnect), 0);
  }
}

TEST_F(WebconnectWatchTest, ATimeOutOfAnEndedTransportIsStale) {
  TestWebconnect webconnect;
  webconnect.SetNegotiationTimeoutMs(20);
  ASSERT_TRUE(webconnect.StartRswt());
  ASSERT_TRUE(WaitUntil([&] { return app_.Count(kx_event::kWebNegotiationTimeout, &webconnect) == 1; },
                        10s));
  // The transport was closed and another started before the event was handled.
  webconnect.SignalNegotiation();
  CallLog log;
  FakeSession session(nullptr, nullptr, &log);
  webconnect.SetSession(&session);
  webconnect.OnNegotiationTimeout();
  EXPECT_EQ(webconnect.GetSession(), &session) << "a stale time-out ended the new transport";
  webconnect.SetSession(nullptr);
}

// A web connect deleted while its watchers wait, run out or post: run under the address
// sanitizer, a watcher touching the freed object fails it.
TEST_F(WebconnectWatchTest, NoWatcherOutlivesItsWebconnect) {
  for (int round = 0; round < 200; ++round) {
    auto webconnect = std::make_unique<TestWebconnect>();
    webconnect->SetNegotiationTimeoutMs(static_cast<DWORD>(round % 3));
    for (int i = 0; i <= round % 4; ++i) webconnect->StartRswt();
    if (round % 5 == 0) webconnect->CloseTransport();
    if (round % 7 == 0) std::this_thread::yield();
    webconnect.reset();
  }
}

}  // namespace
}  // namespace pgr::session_test
