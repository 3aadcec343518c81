// A session reaches the Host behind a gateway and behind the hosted service's web connect,
// over TCP and over the HTTP tunnel. The test Host plays the gateway (or the connection
// server the service's ticket names) on the first call and the Host on the second, on the
// same line; the Guest application's part - the line's name search, the login session,
// the Host session opened on the same line once the first reached its Host - is the
// harness's. Each way ends with the Host session cleared and everything removed.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "lib/lines/http_request.h"
#include "lib/lines/lines_testing.h"
#include "platform/net/net_testing.h"
#include "service_roads.h"
#include "shared_script.h"
#include "support/fake_hosted_service.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"

namespace pgr::e2e {
namespace {

using pgr::test::WaitUntil;

constexpr char kGatewayPassword[] = "Gate-Pass-1";

Credentials PasswordOf(const char* pw) {
  Credentials c;
  c.password = std::u16string(pw, pw + std::char_traits<char>::length(pw));
  return c;
}

// The Host's part after the first call: a password login that clears.
std::string SecondCallWithPassword() {
  return "call\n" + Opening(kPasswordHost) + "expect checkpw password=@pw\nsend pwanswer result=0\n" + kClearedEnd;
}

class Gateway : public E2eTest, public ::testing::WithParamInterface<Way> {
 protected:
  // The gateway's own login, and whether it clears.
  std::string GatewayCall(bool cleared) {
    return std::string("expect dispatch code=2 type=6\nsend dispatch answer=1 version=6\n"
                       "expect guestinit name=GUEST recvsize=42000\n") +
           "send initinfo " + kPasswordHost + "\nexpect checkpw password=@gw\n" +
           (cleared ? std::string("send pwanswer result=0\n") + kClearedEnd
                    : std::string("send pwanswer result=0 wrong=2\nact hangup\n"));
  }
  void StartGateway(const std::string& script) {
    std::string first, error;
    ASSERT_TRUE(g_.StartHost(script, &first)) << first;
    std::string proxy;
    if (GetParam().http) {
      if (!pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
      // A proxy that refuses CONNECT: the line carries its packets in HTTP requests.
      ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
      proxy = proxy_.Address();
    }
    ASSERT_TRUE(g_.OpenGateway(&error, g_.host().port(), proxy)) << error;
  }
  // The HTTP tunnel was the way: the proxy carried the line's requests.
  void ExpectTheWay() {
    if (GetParam().http) {
      EXPECT_NE(proxy_.Log().find("/qtw/"), std::string::npos) << proxy_.Log();
    }
  }
  pgr::test::TinyProxy proxy_;
  std::string Header(const std::string& role) {
    return "role " + role + "\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw " + kTestPassword + "\nsecret @gw " +
           kGatewayPassword + "\n";
  }
};

TEST_P(Gateway, TheSessionReachesTheHostBehindIt) {
  g_.desk().Answer(Request::kPassword, PasswordOf(kGatewayPassword));
  g_.desk().Answer(Request::kPassword, PasswordOf(kTestPassword));
  ASSERT_NO_FATAL_FAILURE(StartGateway(Header("gateway") + GatewayCall(true) + SecondCallWithPassword()));
  ASSERT_TRUE(WaitUntil([&] { return g_.HasSession(); }, std::chrono::seconds(20)))
      << "the gateway did not reach its Host; events " << Join(g_.app().Events());
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_EQ(g_.LaterOpenResult(), 0u);
  const std::vector<std::uint32_t> events = g_.app().Events();
  for (std::uint32_t e : {kx_event::kGatewayLineOpened, kx_event::kGatewayStationFound,
                          kx_event::kGatewaySessionEndedAfter}) {
    EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e << " in " << Join(events);
  }
  // Both logins went out, each in its own call, and the Host's session was cleared.
  const std::vector<SeenRequest> requests = g_.desk().Requests();
  ASSERT_EQ(requests.size(), 2u) << RequestsText(requests);
  EXPECT_EQ(requests[0].sent, 0u);
  EXPECT_EQ(requests[1].sent, 0u);
  EXPECT_TRUE(g_.desk().ClearedToGo());
  EXPECT_TRUE(g_.host().Has("expect dispatch: matched code=2"));
  EXPECT_TRUE(g_.host().Has("expect dispatch: matched code=1"));
  EXPECT_TRUE(g_.host().Has("END ran to the end"));
  ExpectTheWay();
}

// A gateway whose own login fails ends with 11016 and is removed; no Host session.
TEST_P(Gateway, AFailedGatewayLoginEndsTheGateway) {
  g_.desk().Answer(Request::kPassword, PasswordOf("Wrong-Passw0rd"));
  ASSERT_NO_FATAL_FAILURE(StartGateway(Header("gateway") + "set timeout ms=4000\n" + GatewayCall(false) + "call\n"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto events = g_.app().Events();
        return std::find(events.begin(), events.end(), kx_event::kGatewaySessionEndedBefore) != events.end();
      },
      std::chrono::seconds(20)))
      << Join(g_.app().Events());
  EXPECT_TRUE(WaitUntil([&] { return g_.app().GetGateways().empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(g_.HasSession());
  EXPECT_TRUE(g_.Reported(24)) << Join(g_.ReportNumbers()) << " events " << Join(g_.app().Events());
  // The gateway refused the login and hung up; the Host's call it then waits for never
  // comes, and that wait is not sat out (the Host's end kills it).
  EXPECT_TRUE(g_.host().WaitFor("act hangup: hung up", 20000)) << g_.host().Transcript();
}

// A station that is no gateway (attribute 4: busy, 1007; anything else: not found, 1006).
TEST_P(Gateway, AStationThatIsNoGatewayIsNotUsed) {
  ASSERT_NO_FATAL_FAILURE(StartGateway("role gateway attribute=2\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
                                       "set timeout ms=3000\nexpect dispatch\ncall\n"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto events = g_.app().Events();
        return std::find(events.begin(), events.end(), kx_event::kGatewayNoStation) != events.end();
      },
      std::chrono::seconds(20)))
      << Join(g_.app().Events());
  EXPECT_TRUE(WaitUntil([&] { return g_.app().GetGateways().empty(); }, std::chrono::seconds(5)));
  EXPECT_TRUE(g_.desk().Requests().empty());
  g_.host().Finish(20000);
}

INSTANTIATE_TEST_SUITE_P(Lines, Gateway, ::testing::Values(Way{"Tcp", false}, Way{"HttpTunnel", true}), WayName);

// ---- web connect ----

class Webconnect : public E2eTest, public ::testing::WithParamInterface<Way> {
 protected:
  static void SetUpTestSuite() { service_ = new pgr::test::FakeHostedService(pgr::test::TestHome() / "e2e-service"); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    if (!pgr::test::FakeHostedService::Installed()) GTEST_SKIP() << "python3 or openssl is not installed";
    if (GetParam().http && !pgr::test::TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
    previousLookup_ = KxHttpSetProxyLookup(&NoProxy);
    KxHttpSetTimeoutsForTesting({0, 20000, 20000, 20000});
  }
  void TearDown() override {
    E2eTest::TearDown();
    KxHttpSetProxyLookup(previousLookup_);
    KxHttpSetTimeoutsForTesting({});
    WinHttpSetTrustedCaFileForTesting("");
  }

  // The service hands out a ticket for the connection server at `port`: TCP, or HTTP for
  // the tunnel.
  void Serve(std::uint16_t port) {
    pgr::test::FakeServiceFixture fixture = pgr::test::StandardServiceFixture(kServiceBase);
    pgr::test::FakePage ticket;
    ticket.path = kServiceBase + "s_Collect_Ticket.srf";
    ticket.body = std::string("errorcode,0;ticket_uuid,") + kWebconnectTicket + ";connection_ip,127.0.0.1;connection_port," +
                  std::to_string(port) + ";protocol," + (GetParam().http ? "HTTP" : "TCP") +
                  ";configuration_data,cfg1;wait,0";
    fixture.pages.insert(fixture.pages.begin(), ticket);
    ASSERT_TRUE(service_->Serve(fixture));
    WinHttpSetTrustedCaFileForTesting(service_->CaFile());
  }

  void StartWebconnect(const std::string& script) {
    std::string first, error;
    ASSERT_TRUE(g_.StartHost(script, &first)) << first;
    ASSERT_NO_FATAL_FAILURE(Serve(g_.host().port()));
    std::string proxy;
    if (GetParam().http) {
      ASSERT_TRUE(proxy_.Start(false, pgr::test::TestHome().string(), &error)) << error;
      proxy = proxy_.Address();
    }
    const std::string url = service_->Url(kServiceBase);
    ASSERT_EQ(g_.OpenWebconnect(std::u16string(url.begin(), url.end()), u"5d2e9b7a-41c3-4f08-b6a2-9e7d10c4f3a1", proxy),
              0u)
        << "reports " << Join(g_.ReportNumbers());
  }

  std::string Header() {
    return std::string("role csserver\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\nsecret @pw ") + kTestPassword +
           "\nsecret @t " + kWebconnectTicket + "\n";
  }
  // The connection server's part: the ticket login, with the answer's result.
  std::string CsCall(int result) {
    return std::string("expect dispatch code=6 type=6\nsend dispatch answer=1 version=6\n"
                       "expect guestinit name=GUEST recvsize=42000\n") +
           "send initinfo " + kPasswordHost + "\nexpect ticket ticket=@t mode=1\nsend csanswer result=" +
           std::to_string(result) + "\nexpect disconnect\nact hangup\n";
  }

  static pgr::test::FakeHostedService* service_;
  KxHttpProxyLookup previousLookup_ = nullptr;
  pgr::test::TinyProxy proxy_;
};

pgr::test::FakeHostedService* Webconnect::service_ = nullptr;

TEST_P(Webconnect, TheSessionReachesTheHostTheTicketNames) {
  g_.desk().Answer(Request::kPassword, PasswordOf(kTestPassword));
  ASSERT_NO_FATAL_FAILURE(StartWebconnect(Header() + CsCall(0) + SecondCallWithPassword()));
  ASSERT_TRUE(WaitUntil([&] { return g_.HasSession(); }, std::chrono::seconds(30)))
      << "the web connect did not reach its Host; events " << Join(g_.app().Events());
  EXPECT_EQ(WaitEnd(), 0);
  EXPECT_EQ(g_.LaterOpenResult(), 0u);
  const std::vector<std::uint32_t> events = g_.app().Events();
  for (std::uint32_t e : {kx_event::kCsOpened, kx_event::kWebStationFound, kx_event::kCsLoginEndedAfter}) {
    EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e << " in " << Join(events);
  }
  // No login event for the ticket: the only request is the Host's password.
  const std::vector<SeenRequest> requests = g_.desk().Requests();
  ASSERT_EQ(requests.size(), 1u) << RequestsText(requests);
  EXPECT_TRUE(g_.desk().ClearedToGo());
  EXPECT_TRUE(g_.host().Has("expect dispatch: matched code=6"));
  EXPECT_TRUE(g_.host().Has("expect ticket: matched"));
  EXPECT_TRUE(g_.host().Has("END ran to the end"));
  EXPECT_TRUE(Traced("ConnectionServerLoginAnswer Success"));
  if (GetParam().http) {
    EXPECT_NE(proxy_.Log().find("/qtw/"), std::string::npos) << proxy_.Log();
  }
  // The ticket is a secret: not in the trace, the saved log or any event text.
  SecretScanner scanner;
  ASSERT_TRUE(scanner.Add("ticket", kWebconnectTicket));
  EXPECT_EQ(g_.ScanGuest(scanner), "");
}

// The connection server refuses the ticket: 1028, the web connect closed and removed, no
// Host session.
TEST_P(Webconnect, ARefusedTicketEndsTheWebConnect) {
  ASSERT_NO_FATAL_FAILURE(StartWebconnect(Header() + "set timeout ms=4000\n" + CsCall(7) + "call\n"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto events = g_.app().Events();
        return std::find(events.begin(), events.end(), kx_event::kCsLoginEndedBefore) != events.end();
      },
      std::chrono::seconds(30)))
      << Join(g_.app().Events());
  EXPECT_TRUE(WaitUntil([&] { return g_.app().GetWebconnects().empty(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(g_.HasSession());
  EXPECT_TRUE(Traced("ConnectionServerLoginAnswer Failed"));
}

INSTANTIATE_TEST_SUITE_P(Lines, Webconnect, ::testing::Values(Way{"Tcp", false}, Way{"HttpTunnel", true}),
                         WayName);

}  // namespace
}  // namespace pgr::e2e
