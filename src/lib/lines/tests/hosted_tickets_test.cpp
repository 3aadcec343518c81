// Ticket calls of the hosted-service client against the fake service over https: what they
// send (every value strictly encoded, the key order of the provide page, the session cookie
// where it belongs), how they read the replies, their failure codes, and that no ticket id,
// token, hash, secret or cookie reaches a trace.

#include "lib/lines/hosted_tickets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/os_ini.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/tests/lines_test_support.h"
#include "lib/lines/web_exchange.h"
#include "platform/net/net_testing.h"
#include "platform/net/winhttp.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_proxy.h"

namespace {

namespace fs = std::filesystem;
using pgr::test::FakeCert;
using pgr::test::FakeHostedService;
using pgr::test::FakePage;
using pgr::test::FakeServiceFixture;
using pgr::test::LoggedRequest;
using pgr::test::TestHome;

const std::string kBase = "/svc/";

using lines_test::Wide;

FakePage Page(const std::string& method, const std::string& name, int status,
              const std::string& body,
              std::vector<std::pair<std::string, std::string>> params = {}) {
  FakePage p;
  p.method = method;
  p.path = kBase + name;
  p.status = status;
  p.body = body;
  p.params = std::move(params);
  return p;
}

// The caller's fields of the pairwise forms, as a caller prepares them.
struct CallerFields {
  char16_t ticketId[kTicketFieldChars] = u"keep-id";
  char16_t address[kTicketFieldChars] = u"keep-address";
  char16_t protocol[kTicketFieldChars] = u"";
  char16_t configuration[kTicketFieldChars] = u"";
  std::int32_t httpPort = -1;
  std::int32_t tcpPort = -1;
  std::int32_t wait = 5;
  std::int32_t errorcode = 99;
};

class HostedTicketsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeHostedService(TestHome() / "hosted-tickets"); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    if (!FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    // Generous: a loaded machine can be slow to finish a TLS handshake.
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  }
  void TearDown() override {
    DropClient();
    fake_->Stop();
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }
  static ProxyChoice NoProxy(const char*, const char*) { return {}; }

  // The fake answering `pages` under kBase, and a client set up for it that holds the
  // fake's session (how the session came about is the logins' business).
  void Serve(const std::vector<FakePage>& pages, FakeCert cert = FakeCert::Good) {
    DropClient();
    FakeServiceFixture fixture;
    fixture.pages = pages;
    ASSERT_TRUE(fake_->Start(cert, fixture)) << "the fake did not start";
    WinHttpSetTrustedCaFileForTesting(fake_->CaFile());
    client_ = std::make_unique<ServiceClient>(nullptr);
    const std::u16string url = Wide(fake_->Url(kBase));
    ASSERT_TRUE(client_->Init(u"guest", url.c_str(), 1234, nullptr, nullptr))
        << client_->SetupError();
    client_->sessionCookie = fixture.sessionCookie;
    cookie_ = fixture.sessionCookie;
  }

  // Without the session the client's destructor sends no logout to a fake that has moved on.
  void DropClient() {
    if (client_) client_->sessionCookie.clear();
    client_.reset();
  }

  DWORD Collect(CallerFields& f, const char16_t* id) {
    return client_->CollectTicket(f.ticketId, f.address, &f.httpPort, &f.tcpPort, f.protocol,
                                  f.configuration, &f.errorcode, id);
  }

  // The full provide form with every input absent but those `set` fills in.
  struct StoredInputs {
    std::int32_t lifeTime = -1;
    std::int32_t reissueTime = -1;
    const char16_t* address = nullptr;
    const char16_t* greetName = nullptr;
    const char16_t* subject = nullptr;
    std::int32_t configurationId = 0;
    const char16_t* hostName = nullptr;
    const char16_t* hostQualifier = nullptr;
    std::int32_t connectionHostId = 0;
    bool storeInVault = false;
    const char16_t* token = nullptr;
  };
  DWORD ProvideStored(CallerFields& f, const StoredInputs& in, std::uint8_t* secret) {
    return client_->ProvideTicketStored(
        f.ticketId, f.address, &f.httpPort, &f.tcpPort, f.protocol, f.configuration, &f.wait,
        &f.errorcode, in.lifeTime, in.reissueTime, in.address, in.greetName, in.subject,
        in.configurationId, in.hostName, in.hostQualifier, in.connectionHostId, in.storeInVault,
        in.token, secret);
  }

  LoggedRequest LastRequest() {
    const std::vector<LoggedRequest> requests = fake_->Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? LoggedRequest{} : requests.back();
  }

  static FakeHostedService* fake_;
  std::unique_ptr<ServiceClient> client_;
  std::string cookie_;
  KxHttpProxyLookup previousLookup_ = nullptr;
};

FakeHostedService* HostedTicketsTest::fake_ = nullptr;

// ---- Collecting a ticket ----

TEST_F(HostedTicketsTest, CollectSendsTheIdIntactWithTheSessionAndReadsTheTicket) {
  // The fake answers only when its form decoding of the query gives back the very id.
  const std::string id = "a&b=c+d%e f/\xC3\xA9";
  Serve({Page("GET", "s_Collect_Ticket.srf", 200,
              "ticket_uuid,T-1;connection_ip,10.0.0.5;connection_HTTPport,80;"
              "protocol,tcp;connection_port,6502;configuration_data,cfg=1;errorcode,0",
              {{"ticket_uuid", id}})});
  CallerFields f;
  ASSERT_EQ(Collect(f, u"a&b=c+d%e f/\u00e9"), 200u);
  const LoggedRequest r = LastRequest();
  EXPECT_EQ(r.query, "ticket_uuid=a%26b%3Dc%2Bd%25e%20f%2F%C3%A9");
  EXPECT_EQ(r.Header("cookie"), cookie_);
  EXPECT_EQ(std::u16string(f.ticketId), u"T-1");
  EXPECT_EQ(std::u16string(f.address), u"10.0.0.5");
  EXPECT_EQ(std::u16string(f.configuration), u"cfg=1");
  EXPECT_EQ(f.httpPort, 80);
  EXPECT_EQ(f.tcpPort, 6502) << "the protocol names the connection port's use, case ignored";
  EXPECT_EQ(f.errorcode, 0);
}

TEST_F(HostedTicketsTest, CollectWithoutAnIdAsksWithAnEmptyQuery) {
  Serve({Page("GET", "s_Collect_Ticket.srf", 200, "errorcode,0")});
  CallerFields f;
  ASSERT_EQ(Collect(f, nullptr), 200u);
  const LoggedRequest r = LastRequest();
  EXPECT_EQ(r.path, kBase + "s_Collect_Ticket.srf");
  EXPECT_EQ(r.query, "");
}

// Reply reading of the pairwise forms: each case is answered by its own page, picked by
// the id the case collects.
TEST_F(HostedTicketsTest, CollectReadsRepliesPairwise) {
  const std::string longText(kTicketFieldChars, 'x');
  const std::string fitting(kTicketFieldChars - 1, 'y');
  struct Case {
    const char* name;
    int status;
    std::string body;
    DWORD result;
    std::u16string ticketId;
    std::u16string address;
    std::u16string protocol;
    std::int32_t httpPort;
    std::int32_t tcpPort;
    std::int32_t errorcode;
  } cases[] = {
      {"later-pair-wins", 200,
       "ticket_uuid,first;ticket_uuid,second;connection_ip,;Protocol,TCP;protocol, HT\r\nTP \r\n;"
       "connection_port,8080;unknown,1",
       200, u"second", u"keep-address", u"HTTP", 8080, -1, 99},
      {"port-already-given-stays", 200,
       "protocol,TCP;connection_TCPport,5000;connection_port,6502;errorcode,3", 200, u"keep-id",
       u"keep-address", u"TCP", -1, 5000, 3},
      {"no-protocol-no-port", 200, "connection_port,6502;errorcode,0", 200, u"keep-id",
       u"keep-address", u"", -1, -1, 0},
      {"lonely-last-key", 200, ";;errorcode,4;ticket_uuid", 200, u"keep-id", u"keep-address", u"",
       -1, -1, 4},
      {"non-numeric-values-ignored", 200, "errorcode,x;connection_HTTPport,y", 200, u"keep-id",
       u"keep-address", u"", -1, -1, 99},
      {"over-long-text-not-taken", 200,
       "ticket_uuid," + longText + ";connection_ip," + fitting, 200, u"keep-id",
       Wide(fitting), u"", -1, -1, 99},
      {"refused-reads-nothing", 403, "errorcode,403;ticket_uuid,x", 403, u"keep-id",
       u"keep-address", u"", -1, -1, 99},
  };
  std::vector<FakePage> pages;
  for (const Case& c : cases)
    pages.push_back(Page("GET", "s_Collect_Ticket.srf", c.status, c.body, {{"ticket_uuid", c.name}}));
  Serve(pages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerFields f;
    const std::u16string id = Wide(c.name);
    EXPECT_EQ(Collect(f, id.c_str()), c.result);
    EXPECT_EQ(std::u16string(f.ticketId), c.ticketId);
    EXPECT_EQ(std::u16string(f.address), c.address);
    EXPECT_EQ(std::u16string(f.protocol), c.protocol);
    EXPECT_EQ(f.httpPort, c.httpPort);
    EXPECT_EQ(f.tcpPort, c.tcpPort);
    EXPECT_EQ(f.errorcode, c.errorcode);
  }
}

// ---- The full provide form ----

TEST_F(HostedTicketsTest, ProvideStoredQueryListsPresentInputsInKeyOrderStrictlyEncoded) {
  Serve({Page("GET", "S_Provide_Ticket.srf", 200, "errorcode,0")});
  struct Case {
    const char* name;
    StoredInputs in;
    std::string query;
  };
  StoredInputs all;
  all.lifeTime = 30;
  all.reissueTime = 0;
  all.address = u"a@b.c";
  all.greetName = u"Dr. \u00d8 & co";
  all.subject = u"";
  all.configurationId = 5;
  all.hostName = u"\u00fe\u00ff";  // Base64 "/gD/AA==": "/", "=" must not pass unencoded
  all.hostQualifier = u"q=1&x";
  all.connectionHostId = 77;
  all.storeInVault = true;
  all.token = u"t%k n+";
  StoredInputs tokenOnly;
  tokenOnly.token = u"abc";
  StoredInputs zeroesAndEmpties;
  zeroesAndEmpties.lifeTime = 0;
  zeroesAndEmpties.configurationId = -3;
  zeroesAndEmpties.connectionHostId = 0;
  zeroesAndEmpties.hostQualifier = u"";
  const Case cases[] = {
      {"all", all,
       "callback=&configuration_id=5&connection_host_id=77&consumer_message_address=a%40b.c&"
       "consumer_message_greet_name=Dr.%20%C3%98%20%26%20co&consumer_message_subject=&format=&"
       "host_name=%2FgD%2FAA%3D%3D&host_qualifier=q%3D1%26x&life_time=30&reissue_time=0&"
       "store_in_vault=1&token=t%25k%20n%2B"},
      {"none", StoredInputs{}, ""},
      {"token-only", tokenOnly, "callback=&format=&token=abc"},
      {"zero-and-empty", zeroesAndEmpties, "host_qualifier=&life_time=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerFields f;
    EXPECT_EQ(ProvideStored(f, c.in, nullptr), 200u);
    const LoggedRequest r = LastRequest();
    EXPECT_EQ(r.path, kBase + "S_Provide_Ticket.srf");
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.Header("cookie"), cookie_);
  }
}

TEST_F(HostedTicketsTest, ProvideStoredReadsTheReplyWhateverTheStatus) {
  Serve({Page("GET", "S_Provide_Ticket.srf", 403, "errorcode,12;wait,", {{"host_qualifier", "r"}}),
         Page("GET", "S_Provide_Ticket.srf", 200,
              "ticket_uuid,T-9;protocol,Http;connection_port,8443;wait,30;errorcode,0")});
  CallerFields refused;
  StoredInputs in;
  in.hostQualifier = u"r";
  EXPECT_EQ(ProvideStored(refused, in, nullptr), 403u);
  EXPECT_EQ(refused.errorcode, 12);
  EXPECT_EQ(refused.wait, -1) << "an empty wait means none";

  CallerFields f;
  EXPECT_EQ(ProvideStored(f, StoredInputs{}, nullptr), 200u);
  EXPECT_EQ(std::u16string(f.ticketId), u"T-9");
  EXPECT_EQ(f.httpPort, 8443);
  EXPECT_EQ(f.tcpPort, -1);
  EXPECT_EQ(f.wait, 30);
}

// The secret buffer is the caller's 64 bytes: a longer secret is cut there and a shorter one
// leaves the rest as it was.
TEST_F(HostedTicketsTest, ProvideStoredCopiesTheSecretIntoAtMostSixtyFourBytes) {
  const std::string secret70 =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERQ==";
  Serve({Page("GET", "S_Provide_Ticket.srf", 200, "errorcode,0;nac_secret," + secret70,
              {{"host_qualifier", "long"}}),
         Page("GET", "S_Provide_Ticket.srf", 200, "errorcode,0;nac_secret,ZGVmZ2hpamtsbQ==",
              {{"host_qualifier", "short"}}),
         Page("GET", "S_Provide_Ticket.srf", 200, "errorcode,0;nac_secret,",
              {{"host_qualifier", "empty"}})});
  struct Case {
    const char16_t* qualifier;
    std::size_t secretLength;
    std::uint8_t first;
  } cases[] = {{u"long", 64, 0}, {u"short", 10, 100}, {u"empty", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.qualifier, c.qualifier + std::char_traits<char16_t>::length(c.qualifier)));
    std::uint8_t buffer[kTicketSecretBytes + 16];
    std::memset(buffer, 0xEE, sizeof buffer);
    CallerFields f;
    StoredInputs in;
    in.hostQualifier = c.qualifier;
    EXPECT_EQ(ProvideStored(f, in, buffer), 200u);
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
      const std::uint8_t expected =
          i < c.secretLength ? static_cast<std::uint8_t>(c.first + i) : 0xEE;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
  }
}

// ---- The short provide form ----

TEST_F(HostedTicketsTest, ProvideSendsItsInputsStrictlyEncoded) {
  Serve({Page("GET", "S_Provide_Ticket.srf", 200, "errorcode,0",
              {{"host_qualifier", "q +&=%"}, {"token", "to ken&x=1"}, {"host_name", "fgB+AH4A"}})});
  ProvideTicketRequest request;
  request.hostName = u"~~~";  // Base64 "fgB+AH4A": a "+" sent as is would arrive as a blank
  request.hostQualifier = u"q +&=%";
  request.connectionHostId = 42;
  request.token = u"to ken&x=1";
  ProvideTicketResult result;
  EXPECT_EQ(client_->ProvideTicket(request, &result), 200u);
  EXPECT_EQ(result.errorcode, 0);
  EXPECT_EQ(LastRequest().query,
            "callback=&connection_host_id=42&format=&host_name=fgB%2BAH4A&"
            "host_qualifier=q%20%2B%26%3D%25&token=to%20ken%26x%3D1");
}

TEST_F(HostedTicketsTest, ProvideReadsTheReplyByStatusAndErrorcode) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    DWORD result;
    std::int32_t errorcode;
    std::u16string ticketId;
  } cases[] = {
      {"refused-with-code", 403, "errorcode,7;ticket_uuid,T", 403, 7, u""},
      {"refused-without-code", 403, "", 403, -1, u""},
      {"ok-without-errorcode", 200, "ticket_uuid,T", kServiceReplyIncomplete,
       static_cast<std::int32_t>(kServiceReplyIncomplete), u""},
      {"ok-with-text-errorcode", 200, "errorcode,abc;ticket_uuid,T", kServiceReplyIncomplete,
       static_cast<std::int32_t>(kServiceReplyIncomplete), u""},
      {"service-error", 200, "errorcode,5;ticket_uuid,T", 200, 5, u""},
      {"ticket", 200, "errorcode,0;ticket_uuid,T", 200, 0, u"T"},
  };
  std::vector<FakePage> pages;
  for (const Case& c : cases)
    pages.push_back(Page("GET", "S_Provide_Ticket.srf", c.status, c.body, {{"host_qualifier", c.name}}));
  Serve(pages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvideTicketRequest request;
    request.hostQualifier = Wide(c.name);
    ProvideTicketResult result;
    EXPECT_EQ(client_->ProvideTicket(request, &result), c.result);
    EXPECT_EQ(result.errorcode, c.errorcode);
    EXPECT_EQ(result.ticketId, c.ticketId);
  }
}

TEST_F(HostedTicketsTest, ProvideFillsTheTicketAndCompletesOnlyASetPortOfTheExactProtocol) {
  const std::string common =
      "errorcode,0;ticket_uuid,T-5;connection_ip,192.0.2.7;connection_port,6502;"
      "host_id,SAAtADEA;host_display_name,SAD0AHQAZQAgADIA;nac_secret,TUFHSUMtU0VDUkVU;wait,3;";
  Serve({Page("GET", "S_Provide_Ticket.srf", 200, common + "protocol,TCP;connection_TCPport,-1",
              {{"host_qualifier", "exact"}}),
         Page("GET", "S_Provide_Ticket.srf", 200, common + "protocol,tcp;connection_TCPport,-1",
              {{"host_qualifier", "lower"}}),
         Page("GET", "S_Provide_Ticket.srf", 200, common + "protocol,TCP",
              {{"host_qualifier", "unset"}})});
  struct Case {
    const char* name;
    std::optional<std::int32_t> tcpPort;
  } cases[] = {{"exact", 6502}, {"lower", -1}, {"unset", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProvideTicketRequest request;
    request.hostQualifier = Wide(c.name);
    ProvideTicketResult result;
    ASSERT_EQ(client_->ProvideTicket(request, &result), 200u);
    EXPECT_EQ(result.tcpPort, c.tcpPort);
    EXPECT_FALSE(result.httpPort.has_value());
    EXPECT_EQ(result.ticketId, u"T-5");
    EXPECT_EQ(result.connectionAddress, u"192.0.2.7");
    EXPECT_EQ(result.hostId, u"H-1");
    EXPECT_EQ(result.hostDisplayName, u"H\u00f4te 2");
    EXPECT_EQ(result.nacSecret, "MAGIC-SECRET");
    EXPECT_EQ(result.wait, 3);
  }
}

// ---- The access-control ticket ----

TEST_F(HostedTicketsTest, NacTicketBeforeAnyServiceAddressMakesNoRequest) {
  ServiceClient never(nullptr);
  NacTicketResult result;
  result.result = 200;
  result.errorcode = 9;
  result.ticketId = "old";
  result.secret = "old";
  EXPECT_EQ(never.ProvideNacTicket(NacTicketRequest{}, &result), kServiceNoAddress);
  EXPECT_EQ(result.result, static_cast<std::int32_t>(kServiceTicketNotAsked));
  EXPECT_EQ(result.errorcode, 0);
  EXPECT_EQ(result.ticketId, "");
  EXPECT_EQ(result.secret, "");
}

TEST_F(HostedTicketsTest, NacTicketPostsTheHashStrictlyEncodedWithItsLength) {
  // 64 bytes 0xFB are "+/v7..." in Base64: every "+", "/" and "=" must arrive as it was.
  const std::string hash64 =
      "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+w==";
  Serve({Page("POST", "S_Provide_Nac_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,nac-1;nac_secret,TUFHSUMtU0VDUkVU",
              {{"connection_host_id", "4294967296"}, {"connhash", hash64}})});
  NacTicketRequest request;
  request.connectionHostId = 4294967296LL;
  request.connectionHash.fill(0xFB);
  NacTicketResult result;
  ASSERT_EQ(client_->ProvideNacTicket(request, &result), 200u);
  EXPECT_EQ(result.result, 200);
  EXPECT_EQ(result.errorcode, 0);
  EXPECT_EQ(result.ticketId, "nac-1");
  EXPECT_EQ(result.secret, "MAGIC-SECRET");

  const LoggedRequest r = LastRequest();
  std::string encoded;
  ASSERT_TRUE(r.RawParam("connhash", &encoded, true));
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos) << encoded;
  EXPECT_EQ(r.Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.Header("cookie"), cookie_);
  EXPECT_EQ(r.query, "");
}

TEST_F(HostedTicketsTest, NacTicketRepliesAndTheirCodes) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    DWORD returned;
    std::int32_t errorcode;
    std::string ticketId;
    std::string secret;
  } cases[] = {
      {"refused", 500, "errorcode,0;ticket_uuid,x;nac_secret,TUFHSUMtU0VDUkVU", 500, 0, "", ""},
      {"no-errorcode", 200, "ticket_uuid,x;nac_secret,TUFHSUMtU0VDUkVU", kServiceReplyIncomplete,
       static_cast<std::int32_t>(kServiceReplyIncomplete), "", ""},
      {"service-error", 200, "errorcode,3;ticket_uuid,x", 200, 3, "", ""},
      {"no-ticket-id", 200, "errorcode,0;nac_secret,TUFHSUMtU0VDUkVU", kServiceReplyIncomplete, 0,
       "", ""},
      {"no-secret", 200, "errorcode,0;ticket_uuid,x", kServiceReplyIncomplete, 0, "x", ""},
  };
  // The cases differ in the Host id, which the service sees as a form value.
  std::vector<FakePage> pages;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    pages.push_back(Page("POST", "S_Provide_Nac_Ticket.srf", cases[i].status, cases[i].body,
                         {{"connection_host_id", std::to_string(i + 1)}}));
  Serve(pages);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    NacTicketRequest request;
    request.connectionHostId = static_cast<std::int64_t>(i + 1);
    NacTicketResult result;
    EXPECT_EQ(client_->ProvideNacTicket(request, &result), c.returned);
    EXPECT_EQ(result.result, c.status);
    EXPECT_EQ(result.errorcode, c.errorcode);
    EXPECT_EQ(result.ticketId, c.ticketId);
    EXPECT_EQ(result.secret, c.secret);
  }
}

// ---- Releasing ----

TEST_F(HostedTicketsTest, ReleasePostsTheIdIntactWithoutTheSession) {
  Serve({Page("POST", "S_Release_Session.srf", 200, "errorcode,0",
              {{"ticket_uuid", "id&x=1 %+"}}),
         Page("POST", "S_Release_Session.srf", 410, "")});
  EXPECT_EQ(client_->ReleaseSession(u"id&x=1 %+"), 200u);
  const LoggedRequest r = LastRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.query, "ticket_uuid=id%26x%3D1%20%25%2B");
  EXPECT_FALSE(r.HasHeader("cookie"));
  EXPECT_FALSE(r.HasHeader("content-type"));
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(client_->ReleaseSession(u"gone"), 410u);
}

// ---- Transport failures ----

TEST_F(HostedTicketsTest, CertificateFailuresComeBackAsTheirCodes) {
  struct Case {
    FakeCert cert;
    DWORD code;
  } cases[] = {{FakeCert::Expired, static_cast<DWORD>(kHttpStatusDateInvalid)},
               {FakeCert::WrongName, static_cast<DWORD>(kHttpStatusNameMismatch)},
               {FakeCert::UnknownCa, static_cast<DWORD>(kHttpStatusUntrustedAuthority)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cert));
    Serve({Page("", "s_Collect_Ticket.srf", 200, "ticket_uuid,T")}, c.cert);
    CallerFields f;
    EXPECT_EQ(Collect(f, u"x"), c.code);
    EXPECT_EQ(std::u16string(f.ticketId), u"keep-id");
    ProvideTicketResult result;
    EXPECT_EQ(client_->ProvideTicket(ProvideTicketRequest{}, &result), c.code);
    EXPECT_EQ(result.errorcode, -1);
    NacTicketResult nac;
    EXPECT_EQ(client_->ProvideNacTicket(NacTicketRequest{}, &nac), c.code);
    EXPECT_EQ(nac.result, static_cast<std::int32_t>(c.code));
  }
}

TEST_F(HostedTicketsTest, AServiceOverPlainHttpGetsNoTicketRequest) {
  FakeServiceFixture fixture;
  fixture.pages = {Page("", "s_Collect_Ticket.srf", 200, "ticket_uuid,T")};
  ASSERT_TRUE(fake_->Start(FakeCert::PlainHttp, fixture));
  ServiceClient client(nullptr);
  const std::u16string url = Wide(fake_->Url(kBase));
  ASSERT_FALSE(client.Init(u"guest", url.c_str(), 1, nullptr, nullptr));
  CallerFields f;
  EXPECT_NE(client.CollectTicket(f.ticketId, f.address, &f.httpPort, &f.tcpPort, f.protocol,
                                 f.configuration, &f.errorcode, u"x"),
            200u);
  EXPECT_EQ(client.ProvideNacTicket(NacTicketRequest{}, nullptr), kServiceNoAddress);
  EXPECT_TRUE(fake_->Requests().empty());
}

// ---- Traces ----

TEST_F(HostedTicketsTest, NoTicketIdTokenHashSecretOrCookieReachesATrace) {
  const fs::path traceFile = TestHome() / "tickets-trace.log";
  fs::remove(traceFile);
  ASSERT_EQ(setenv("KOVRASERVICECLIENTLOG", traceFile.c_str(), 1), 0);
  ServiceClientTraceResetForTesting();
  KxHttpSetTraceHook(&lines_test::KeepTraceLine);
  KxHttpExchangeSetTraceHook(&lines_test::KeepTraceLine);

  Serve({Page("GET", "s_Collect_Ticket.srf", 200, "errorcode,0;ticket_uuid,SECRETTICKETID"),
         Page("GET", "S_Provide_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,SECRETTICKETID;nac_secret,TUFHSUMtU0VDUkVU"),
         Page("POST", "S_Provide_Nac_Ticket.srf", 200,
              "errorcode,0;ticket_uuid,SECRETTICKETID;nac_secret,TUFHSUMtU0VDUkVU"),
         Page("POST", "S_Release_Session.srf", 200, "errorcode,0")});
  CallerFields f;
  EXPECT_EQ(Collect(f, u"SECRETTICKETID"), 200u);
  ProvideTicketRequest provide;
  provide.token = u"SECRETTOKEN";
  ProvideTicketResult result;
  EXPECT_EQ(client_->ProvideTicket(provide, &result), 200u);
  NacTicketRequest nac;
  nac.connectionHash.fill(0xFB);
  NacTicketResult nacResult;
  EXPECT_EQ(client_->ProvideNacTicket(nac, &nacResult), 200u);
  EXPECT_EQ(client_->ReleaseSession(u"SECRETTICKETID"), 200u);

  KxHttpSetTraceHook(nullptr);
  KxHttpExchangeSetTraceHook(nullptr);
  unsetenv("KOVRASERVICECLIENTLOG");
  ServiceClientTraceResetForTesting();

  std::ifstream in(traceFile);
  std::stringstream file;
  file << in.rdbuf();
  std::string all = file.str();
  // Without entries the check below would prove nothing.
  ASSERT_NE(all.find("S_Provide_Nac_Ticket.srf"), std::string::npos) << all;
  {
    std::lock_guard lock(lines_test::g_traceLinesMutex);
    for (const std::string& line : lines_test::g_traceLines) all += line + "\n";
    lines_test::g_traceLines.clear();
  }
  for (const char* secret : {"SECRETTICKETID", "SECRETTOKEN", "+/v7", "%2B%2Fv7",
                             "TUFHSUMtU0VDUkVU", "MAGIC-SECRET", "fake0session0cookie"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
}

// ---- Through a configured proxy that wants the credentials the client was set up with ----

TEST_F(HostedTicketsTest, TicketsAreCollectedThroughAConfiguredProxy) {
  if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  Serve({Page("GET", "s_Collect_Ticket.srf", 200, "ticket_uuid,T-9;errorcode,0")});
  pgr::test::TinyProxy proxy;
  proxy.RequireBasicAuth("puser", "ppass");
  const std::filesystem::path dir = TestHome() / "tickets-through-proxy";
  std::filesystem::create_directories(dir);
  std::string error;
  ASSERT_TRUE(proxy.Start(true, dir.string(), &error)) << error;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                           "all_proxy", "ALL_PROXY"})
    unsetenv(name);
  // The real look-up, finding the proxy in our own setting.
  const std::string ini = (dir / "settings.ini").string();
  pgr::test::WriteFile(ini, "[HTTP]\nProxyOverrule=" + proxy.Address() + "\n");
  ASSERT_TRUE(OsIniSetPathA(ini.c_str()));
  KxHttpSetProxyLookup(nullptr);
  DropClient();
  client_ = std::make_unique<ServiceClient>(nullptr);
  const std::u16string url = Wide(fake_->Url(kBase));
  ASSERT_TRUE(client_->Init(u"guest", url.c_str(), 1234, nullptr, nullptr)) << client_->SetupError();
  client_->sessionCookie = cookie_;

  // Set up without credentials: the proxy refuses the tunnel and nothing reaches the service.
  CallerFields f;
  EXPECT_NE(Collect(f, u"T-9"), 200u);

  ASSERT_TRUE(client_->Init(u"guest", url.c_str(), 1234, u"puser", u"ppass"))
      << client_->SetupError();
  ASSERT_EQ(Collect(f, u"T-9"), 200u);
  EXPECT_EQ(std::u16string(f.ticketId), u"T-9");
  EXPECT_EQ(LastRequest().Header("cookie"), cookie_);
  EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

}  // namespace
