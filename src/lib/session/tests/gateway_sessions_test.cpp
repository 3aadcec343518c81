// The gateway and connection-server login sessions: how each tells the application that
// it ended (with or without a login accepted, its owner named), the events each takes for
// itself, and the credentials ticket command as the peer reads it off a real TCP line.

#include "lib/session/gateway_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_line.h"

namespace pgr::session_test {
namespace {

class TicketOwner : public KxWebconnect, public KxCsloginTicketSource {
 public:
  DWORD GetCsloginMode() override { return mode; }
  std::u16string GetCsloginTicket() override { return ticket; }
  DWORD mode = 0;
  std::u16string ticket;
};

// The end reports the application got, once everything posted was delivered.
std::vector<TestApp::Detail> Delivered(TestApp& app) {
  EXPECT_TRUE(app.Drain());
  std::vector<TestApp::Detail> ends;
  for (const auto& d : app.Details()) {
    if (d.code == kx_gateway_event::kGatewayEndedAuthenticated || d.code == kx_gateway_event::kGatewayEndedUnauthenticated ||
        d.code == kx_gateway_event::kCsloginEndedAuthenticated || d.code == kx_gateway_event::kCsloginEndedUnauthenticated)
      ends.push_back(d);
  }
  return ends;
}

TEST(GatewaySessions, EachTellsTheApplicationHowItEndedWithItsOwner) {
  TestApp app;
  app.StartLoop();
  LineClientHandler handler;
  CallLog log;
  FakeGateway gateway(&log);
  TicketOwner webconnect;
  struct Case {
    bool cslogin;
    bool authenticated;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {false, false, kx_gateway_event::kGatewayEndedUnauthenticated},
      {false, true, kx_gateway_event::kGatewayEndedAuthenticated},
      {true, false, kx_gateway_event::kCsloginEndedUnauthenticated},
      {true, true, kx_gateway_event::kCsloginEndedAuthenticated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::unique_ptr<KxSessionSingleClient> session;
    if (c.cslogin)
      session = std::make_unique<KxSessionSingleClientCslogin>(nullptr, &handler);
    else
      session = std::make_unique<KxSessionSingleClientGateway>(nullptr, &handler);
    Kx* owner = c.cslogin ? static_cast<Kx*>(&webconnect) : static_cast<Kx*>(&gateway);
    session->SetOwnerObject(owner);
    session->SetAuthenticated(c.authenticated);
    const std::size_t before = Delivered(app).size();
    EXPECT_TRUE(session->ProcessEvent(KxEvent::NewArgs(session.get(), kx_client_event::kClosed)));
    const auto details = Delivered(app);
    ASSERT_EQ(details.size(), before + 1);
    EXPECT_EQ(details.back().code, c.expected);
    EXPECT_EQ(details.back().param4, KxEvent::Ref(owner));
    EXPECT_EQ(details.back().object, nullptr);
  }
}

TEST(GatewaySessions, TheirNamesKindsAndOwnEvents) {
  TestApp app;
  app.StartLoop();
  LineClientHandler handler;
  KxSessionSingleClientGateway gateway(nullptr, &handler);
  KxSessionSingleClientCslogin cslogin(nullptr, &handler);
  EXPECT_STREQ(gateway.GetClassName(), "KxSessionSingleClientGateway");
  EXPECT_STREQ(cslogin.GetClassName(), "KxSessionSingleClientCslogin");
  EXPECT_EQ(cslogin.GetSessionType(), 6);
  // The login session drops 1001; the gateway leaves it to the client session.
  EXPECT_TRUE(cslogin.ProcessEvent(KxEvent::NewArgs(&cslogin, kx_gateway_event::kLoginSessionIgnored)));
  KxEvent* other = KxEvent::NewArgs(&gateway, kx_gateway_event::kLoginSessionIgnored);
  if (!gateway.ProcessEvent(other)) delete other;
  // 11047 without an owner is the client session's; with nothing to send on, nothing breaks.
  KxEvent* ask = KxEvent::NewArgs(&cslogin, kx_gateway_event::kHostAsksCslogin);
  if (!cslogin.ProcessEvent(ask)) delete ask;
  // 11008 closes the gateway's session.
  gateway.SwapStatusInRange(-0x7fffffff, 0x7fffffff, kx_session_status::kOpen);
  EXPECT_TRUE(gateway.ProcessEvent(KxEvent::NewArgs(&gateway, kx_client_event::kClose)));
  EXPECT_GE(gateway.GetStatus(), kx_session_status::kBroken);
  EXPECT_EQ(cslogin.OnClearedToGo(), 0u);
}

// ---- the credentials ticket on a line ----

using Cslogin = NotingSession<KxSessionSingleClientCslogin>;

class TicketLine : public ClientLine<Cslogin> {
 protected:
  static std::uint16_t U16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
  static std::uint32_t U32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }
  // The command's fixed part for a ticket of n units and the mode word.
  static void ExpectHead(const Bytes& sent, std::size_t n, std::uint32_t mode) {
    ASSERT_EQ(sent.size(), 17 + 2 * n + 1);
    EXPECT_EQ(sent[0], KxSessionSingleClientCslogin::kCredentialsTicketCode);
    EXPECT_EQ(U16(sent, 1), n + 16);
    EXPECT_EQ(U16(sent, 3), 0);
    EXPECT_EQ(U32(sent, 5), mode);
    EXPECT_EQ(U32(sent, 9), 0u);
    EXPECT_EQ(U16(sent, 13), 2 * n);
    EXPECT_EQ(U16(sent, 15), 0);
    EXPECT_EQ(sent.back(), 0);
  }
};

TEST_F(TicketLine, TheTicketIsCutAt129UnitsAndTheOwnersModePicksTheFlag) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  std::u16string ticket(200, u'x');
  for (std::size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<char16_t>(u'A' + i % 26 + (i == 3 ? 0x400 : 0));
  Bytes sent = Sent([&] { return session_->SendCredentialsTicket(ticket.c_str(), true); });
  ASSERT_NO_FATAL_FAILURE(ExpectHead(sent, 129, 1));
  EXPECT_EQ(U16(sent, 1), 145);
  EXPECT_EQ(U16(sent, 13), 258);
  for (std::size_t i = 0; i < 129; ++i) EXPECT_EQ(U16(sent, 17 + 2 * i), ticket[i]) << i;

  sent = Sent([&] { return session_->SendCredentialsTicket(u"", false); });
  ASSERT_NO_FATAL_FAILURE(ExpectHead(sent, 0, 2));
  EXPECT_EQ(sent.size(), 18u);

  // Asked by the Host: the owner's ticket with the flag of its mode.
  TicketOwner owner;
  owner.ticket = u"tk-42";
  session_->SetOwnerObject(&owner);
  for (const auto& [mode, flag] : std::vector<std::pair<DWORD, std::uint32_t>>{{0, 1}, {2, 1}, {1, 2}, {3, 2}}) {
    SCOPED_TRACE(mode);
    owner.mode = mode;
    sent = Sent([&] {
      return session_->ProcessEvent(KxEvent::NewArgs(session_, kx_gateway_event::kHostAsksCslogin)) ? 0u : 1u;
    });
    ASSERT_NO_FATAL_FAILURE(ExpectHead(sent, 5, flag));
    EXPECT_EQ(U16(sent, 17), u't');
    EXPECT_EQ(U16(sent, 25), u'2');
  }
  EXPECT_EQ(trace_.Take().find("tk-42"), std::string::npos);

  // Deleting the open session closes it without telling anyone: no end report.
  delete session_;
  session_ = nullptr;
  ASSERT_TRUE(app_.Drain());
  for (const auto& d : app_.Details()) {
    EXPECT_NE(d.code, kx_gateway_event::kCsloginEndedAuthenticated);
    EXPECT_NE(d.code, kx_gateway_event::kCsloginEndedUnauthenticated);
  }
}

}  // namespace
}  // namespace pgr::session_test
