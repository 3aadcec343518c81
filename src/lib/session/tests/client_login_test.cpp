// The client login: which request each Host gets, what each answer of the Host leads to,
// the next-step logins, confirm access and the refusals, driven through the handler's
// receive path with Host records on the test application's exec thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_test_support.h"

namespace pgr::session_test {
namespace {

using namespace kx_session_status;
namespace cs = kx_client_status;

Bytes Terminated(Bytes record) {
  record.push_back(0);
  return record;
}
// A fixed-size answer: code, result, then zeros up to `size`.
Bytes Fixed(BYTE code, BYTE result, std::size_t size) {
  Bytes record(size, 0);
  record[0] = code;
  record[1] = result;
  return record;
}
Bytes Ldap(BYTE result, std::uint32_t value) {
  Bytes record(6, 0);
  record[0] = 0x46;
  record[1] = result;
  KxStoreLe32(record.data() + 2, value);
  return record;
}

class ClientLogin : public ClientFixture {};

// ---- the request each Host gets ----

TEST_F(ClientLogin, EachHostGetsTheRequestOfTheFirstKindItsListsMatch) {
  struct Case {
    const char* name;
    std::uint32_t list, listEx, listEx3;
    std::uint32_t build;
    std::uint16_t version;
    const char* request;  // empty: none
    DWORD authKind;
    std::uint32_t failure;  // reported as an error, the session closed
  };
  const Case cases[] = {
      {"windows wins over guest id", kGuestId, kWindows, 0, 2026274, 0x1200, "windows 0", 4, 0},
      {"windows, build at the limit", 0, kWindows, 0, 2001033, 0x1200, "windows 0", 4, 0},
      {"windows, build below it", 0, kWindows, 0, 2001032, 0x1200, "", 4, cs::kUpdateHost},
      {"windows, no build, version 0x0760", 0, kWindows, 0, 0, 0x0760, "windows 0", 4, 0},
      {"windows, no build, version 0x075F", 0, kWindows, 0, 0, 0x075F, "", 4, cs::kUpdateHost},
      {"directory by bit 20", kPassword, kDirectory, 0, 2026274, 0x1200, "ldap 0", 5, 0},
      {"directory by bit 21", kGuestId, kDirectory2, 0, 2026274, 0x1200, "ldap 0", 5, 0},
      {"password only", kPassword, 0, kAccessControl, 2026274, 0x1200, "password 0", 2, 0},
      {"guest id", kGuestId, 0, 0, 2026274, 0x1200, "guestid 0", 3, 0},
      {"guest id with the password bit", kGuestId | kPassword, 0, 0, 2026274, 0x1200, "guestid 0", 3, 0},
      {"access control", 0, 0, kAccessControl, 2026274, 0x1200, "nac 0", 7, 0},
      {"no login", 0, 0, 0, 2026274, 0x1200, "cleared 0", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    HostInitInfo info = InitInfoWith(c.list, c.listEx, c.listEx3);
    info.buildNumber = c.build;
    info.hostVersion = c.version;
    FeedInitInfo(info);
    const auto requests = handler_->Requests();
    if (*c.request != 0) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0], c.request);
    } else {
      EXPECT_TRUE(requests.empty());
    }
    EXPECT_EQ(session_->GetAuthKind(), c.failure != 0 ? 0u : c.authKind);
    if (c.failure != 0) {
      EXPECT_TRUE(Reported(c.failure, 3));
      EXPECT_TRUE(Closed());
    } else if (c.authKind != 1) {
      EXPECT_EQ(session_->GetStatus(), kWaitCredentials);
      EXPECT_TRUE(Reported(cs::kAuthenticating, 1));  // the request was taken
    } else {
      // No login: authenticated at once and, without confirm access, cleared to go.
      EXPECT_TRUE(session_->IsAuthenticated());
      EXPECT_TRUE(session_->IsConfirmNegotiated());
      EXPECT_TRUE(Reported(cs::kAuthenticated, 1));
    }
  }
}

TEST_F(ClientLogin, TheRequestSetsOnlyItsOwnAwaitingFlag) {
  FeedInitInfo(InitInfoWith(kGuestId, kWindows));
  EXPECT_TRUE(session_->GetAwaitWindows());
  EXPECT_FALSE(session_->GetAwaitGuestId());
  EXPECT_FALSE(session_->GetAwaitPassword());
  EXPECT_FALSE(session_->GetAwaitLdap());
  EXPECT_FALSE(session_->GetAwaitRsa());
  EXPECT_TRUE(trace_.Has(" SYSPWD"));
}

TEST_F(ClientLogin, AHostWithoutLoginButWithConfirmAccessWaitsForTheHost) {
  FeedInitInfo(InitInfoWith(kConfirm));
  EXPECT_TRUE(session_->IsAuthenticated());
  EXPECT_EQ(session_->GetStatus(), kWaitConfirm);
  EXPECT_TRUE(Reported(cs::kWaitConfirm, 1));
  EXPECT_TRUE(handler_->Requests().empty());
  Feed({0x11, 0x00, 0x00});
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"cleared 0"});
  EXPECT_TRUE(Reported(cs::kAccessAllowed, 1));
}

TEST_F(ClientLogin, ConfirmAccessDeniedReportsSevenAndCloses) {
  FeedInitInfo(InitInfoWith(kPassword | kConfirm));
  Feed(Terminated(codec_test::PeerPasswordAnswer(0, std::nullopt)));
  EXPECT_EQ(session_->GetStatus(), kWaitConfirm);
  Feed({0x11, 0x01, 0x00});
  EXPECT_TRUE(Reported(cs::kAccessDenied, 3));
  EXPECT_TRUE(Closed());
  EXPECT_EQ(handler_->Last(), "password 0");  // never cleared
}

// ---- every answer ----

struct AnswerCase {
  const char* name;
  Bytes record;  // as the Host sends it, terminated
  enum Outcome { kAuth, kAsk, kFail, kNone, kRefused, kClose } outcome;
  std::uint32_t number;      // kAsk: the reason; kFail: the status
  const char* request = "";  // kAsk: the request expected, when not "password N"
};

std::vector<AnswerCase> AnswerCases() {
  using O = AnswerCase;
  auto t = Terminated;
  std::vector<AnswerCase> c = {
      // 0x12 login answer
      {"login 0", t(codec_test::PeerLoginAnswer(0, kPassword, 0, std::nullopt)), O::kAuth, 0},
      {"login 1", t(codec_test::PeerLoginAnswer(1, 0, 0, std::nullopt)), O::kAsk, 23},
      {"login 2", t(codec_test::PeerLoginAnswer(2, 0, 0, std::nullopt)), O::kFail, 24},
      {"login 16 without access control", t(codec_test::PeerLoginAnswer(16, 0, 0, std::nullopt)), O::kFail,
       cs::kUnexpectedAnswer},
      {"login 9", t(codec_test::PeerLoginAnswer(9, 0, 0, std::nullopt)), O::kFail, cs::kUnexpectedAnswer},
      {"login cut", Bytes{0x12, 0x00, 0x01, 0x02}, O::kRefused, 0},
      // 0x0A password answer
      {"password 0", t(codec_test::PeerPasswordAnswer(0, std::nullopt)), O::kAuth, 0},
      {"password 1", t(codec_test::PeerPasswordAnswer(1, std::nullopt)), O::kAsk, 23},
      {"password 2", t(codec_test::PeerPasswordAnswer(2, std::nullopt)), O::kFail, 24},
      {"password 7", t(codec_test::PeerPasswordAnswer(7, std::nullopt)), O::kFail, 24},
      // 0x40 Windows answer
      {"nt 0", t(codec_test::PeerLoginNtAnswer(0, 0, 0, {}, std::nullopt)), O::kAuth, 0},
      {"nt 1", t(codec_test::PeerLoginNtAnswer(0, 0, 1, {}, std::nullopt)), O::kAsk, 23},
      {"nt 254", t(codec_test::PeerLoginNtAnswer(0, 0, 254, {}, std::nullopt)), O::kAsk, 23},
      {"nt 3", t(codec_test::PeerLoginNtAnswer(0, 0, 3, {}, std::nullopt)), O::kFail, 24},
      // 0x46 directory answer: the value at offset 2 picks the status
      {"ldap 0", t(Ldap(0, 0)), O::kAuth, 0},
      {"ldap 1 value 9", t(Ldap(1, 9)), O::kAsk, 32},
      {"ldap 1 value 12", t(Ldap(1, 12)), O::kAsk, 35},
      {"ldap 1 value 18", t(Ldap(1, 18)), O::kAsk, 23},
      {"ldap 1 value 22", t(Ldap(1, 22)), O::kAsk, 44},
      {"ldap 1 value 99", t(Ldap(1, 99)), O::kAsk, 45},
      {"ldap 2 value 13", t(Ldap(2, 13)), O::kFail, 24},
      // five bytes cannot hold the value at offset 2
      {"ldap cut at five", Bytes{0x46, 0x01, 0x0C, 0x00, 0x00}, O::kRefused, 0},
      // 0x49 security-server login answer (51 bytes needed, 50 taken)
      {"kss login 0", t(Fixed(0x49, 0, 50)), O::kAuth, 0},
      {"kss login 1", t(Fixed(0x49, 1, 50)), O::kAsk, 23},
      {"kss login 0x56", t(Fixed(0x49, 0x56, 50)), O::kAsk, 23},
      {"kss login 0x11", t(Fixed(0x49, 0x11, 50)), O::kAsk, 12},
      {"kss login 0x5C", t(Fixed(0x49, 0x5C, 50)), O::kAsk, 12},
      {"kss login 0x58", t(Fixed(0x49, 0x58, 50)), O::kAsk, 15},
      {"kss login 0x5B", t(Fixed(0x49, 0x5B, 50)), O::kAsk, 13},
      {"kss login 100", t(Fixed(0x49, 100, 50)), O::kAsk, 25},
      {"kss login 0xFF: the directory login follows", t(Fixed(0x49, 0xFF, 50)), O::kAsk, 0, "ldap 0"},
      {"kss login 0x20", t(Fixed(0x49, 0x20, 50)), O::kFail, 24},
      {"kss login with 50 bytes left", Fixed(0x49, 0, 50), O::kRefused, 0},
      // 0x1C security-server answer
      {"kss 0", t(Fixed(0x1C, 0, 51)), O::kAuth, 0},
      {"kss 0xFF: a Guest ID login follows", t(Fixed(0x1C, 0xFF, 51)), O::kAsk, 0, "guestid 0"},
      {"kss 2", t(Fixed(0x1C, 2, 51)), O::kFail, 24},
      {"kss 0x55", t(Fixed(0x1C, 0x55, 51)), O::kAsk, 12},
      {"kss 0x56", t(Fixed(0x1C, 0x56, 51)), O::kAsk, 23},
      {"kss 0x57", t(Fixed(0x1C, 0x57, 51)), O::kAsk, 15},
      {"kss 0x5B", t(Fixed(0x1C, 0x5B, 51)), O::kAsk, 13},
      {"kss 0x5F", t(Fixed(0x1C, 0x5F, 51)), O::kAsk, 47},
      {"kss 0x61", t(Fixed(0x1C, 0x61, 51)), O::kAsk, 47},
      {"kss 101", t(Fixed(0x1C, 101, 51)), O::kAsk, 25},
      {"kss 0x49", t(Fixed(0x1C, 0x49, 51)), O::kFail, 46},
      {"kss 0x3C", t(Fixed(0x1C, 0x3C, 51)), O::kNone, 0},
      {"kss 0x66", t(Fixed(0x1C, 0x66, 51)), O::kNone, 0},
      {"kss 0x99", t(Fixed(0x1C, 0x99, 51)), O::kFail, 48},
      // 0x1F RSA answer (51 bytes needed, 50 taken)
      {"rsa 0", t(Fixed(0x1F, 0, 50)), O::kAuth, 0},
      {"rsa 1", t(Fixed(0x1F, 1, 50)), O::kAsk, 23},
      {"rsa 0x31", t(Fixed(0x1F, 0x31, 50)), O::kAsk, 23},
      {"rsa 2", t(Fixed(0x1F, 2, 50)), O::kFail, 24},
      {"rsa 0x30", t(Fixed(0x1F, 0x30, 50)), O::kAsk, 49},
      {"rsa 0x37", t(Fixed(0x1F, 0x37, 50)), O::kAsk, 49},
      {"rsa 0x32", t(Fixed(0x1F, 0x32, 50)), O::kAsk, 50},
      {"rsa 0x33", t(Fixed(0x1F, 0x33, 50)), O::kAsk, 51},
      {"rsa 0x35: a PIN request", t(Fixed(0x1F, 0x35, 50)), O::kAsk, 0, "pin 0 mode 0 pin '' 0-0 0"},
      {"rsa 0xFF: the RSA login follows", t(Fixed(0x1F, 0xFF, 50)), O::kAsk, 0, "rsa 0 1"},
      {"rsa 0x77", t(Fixed(0x1F, 0x77, 50)), O::kFail, 52},
      {"rsa with 50 bytes left", Fixed(0x1F, 0, 50), O::kRefused, 0},
      // 0x11 confirm access (unasked: acted on all the same); a result it does not know
      // closes without a status
      {"confirm 5", Bytes{0x11, 0x05, 0x00}, O::kClose, 0},
  };
  return c;
}

TEST_F(ClientLogin, EveryAnswerOfTheHostLeadsWhereItsResultSays) {
  for (const AnswerCase& c : AnswerCases()) {
    SCOPED_TRACE(c.name);
    Reset();
    FeedInitInfo(InitInfoWith(kPassword));
    ASSERT_EQ(handler_->Requests(), std::vector<std::string>{"password 0"});
    handler_->Clear();
    Feed(c.record);
    const auto requests = handler_->Requests();
    switch (c.outcome) {
      case AnswerCase::kAuth:
        EXPECT_TRUE(session_->IsAuthenticated());
        EXPECT_TRUE(Reported(cs::kAuthenticated, 1));
        EXPECT_EQ(requests, std::vector<std::string>{"cleared 0"});
        break;
      case AnswerCase::kAsk: {
        const std::string expected =
            *c.request != 0 ? c.request : "password " + std::to_string(c.number);
        EXPECT_EQ(requests, std::vector<std::string>{expected});
        EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
        break;
      }
      case AnswerCase::kFail:
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(Reported(c.number, 3));
        EXPECT_TRUE(Closed());
        EXPECT_FALSE(session_->IsAuthenticated());
        break;
      case AnswerCase::kNone:
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(session_->IsAuthenticated());
        EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
        break;
      case AnswerCase::kClose:
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(Closed());
        break;
      case AnswerCase::kRefused:
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(trace_.Has("UCMD"));
        EXPECT_FALSE(session_->IsAuthenticated());
        EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
        EXPECT_EQ(session_->GetStatus(), kWaitCredentials);
        break;
    }
  }
}

TEST_F(ClientLogin, ConnectErrorsCarryTheResultAsText) {
  FeedInitInfo(InitInfoWith(kPassword));
  Feed(Terminated(Fixed(0x1C, 0x99, 51)));
  bool found = false;
  for (const auto& report : ReportsOf(cs::kSecurityServerError)) {
    found = found || report.text == u"Pelgar Security Server connect error 153 (0x99)";
  }
  EXPECT_TRUE(found);
}

TEST_F(ClientLogin, AccessControlAnswersAskAgainWithTheHostsReason) {
  for (BYTE result = 16; result <= 19; ++result) {
    SCOPED_TRACE(result);
    Reset();
    FeedInitInfo(InitInfoWith(0, 0, kAccessControl));
    ASSERT_EQ(handler_->Last(), "nac 0");
    EXPECT_TRUE(session_->GetAwaitPassword());
    Feed(Terminated(codec_test::PeerLoginAnswer(result, 0, 0, std::nullopt)));
    EXPECT_EQ(handler_->Last(), "nac " + std::to_string(55 + result - 16));
  }
}

// ---- sequences ----

TEST_F(ClientLogin, ARejectedLoginAsksAgainAndACorrectOneAuthenticates) {
  FeedInitInfo(InitInfoWith(kPassword));
  Feed(Terminated(codec_test::PeerLoginAnswer(1, 0, 0, std::nullopt)));
  Feed(Terminated(codec_test::PeerLoginAnswer(0, kPassword, 0, std::nullopt)));
  EXPECT_EQ(handler_->Requests(), (std::vector<std::string>{"password 0", "password 23", "cleared 0"}));
  EXPECT_TRUE(Closed());  // cleared to go ends this plain session
}

TEST_F(ClientLogin, TheLoginAnswerReplacesTheFeatureLists) {
  FeedInitInfo(InitInfoWith(kPassword));
  Feed(Terminated(codec_test::PeerLoginAnswer(0, kConfirm | 0x4000, 0x80, std::nullopt)));
  EXPECT_EQ(handler_->GetFeatureList(), kConfirm | 0x4000u);
  EXPECT_EQ(handler_->GetFeatureListEx(), 0x80u);
  // The new list asks for confirm access.
  EXPECT_EQ(session_->GetStatus(), kWaitConfirm);
}

TEST_F(ClientLogin, ASecurityServerStepLeadsToAGuestIdLoginAndPostponesConfirmAccess) {
  FeedInitInfo(InitInfoWith(kPassword));
  Feed(Terminated(Fixed(0x1C, 0xFF, 51)));
  EXPECT_TRUE(handler_->GetKssNext());
  EXPECT_FALSE(handler_->GetKssNextSys());
  EXPECT_EQ(handler_->Last(), "guestid 0");
  Feed(Terminated(Fixed(0x49, 0, 50)));
  EXPECT_TRUE(session_->IsAuthenticated());
  EXPECT_TRUE(trace_.Has("Postponing confirm access"));
  EXPECT_NE(handler_->Last(), "cleared 0");
  // The next success of any kind moves the session on.
  Feed(Terminated(Fixed(0x1C, 0, 51)));
  EXPECT_TRUE(trace_.Has("Checking confirm access 2"));
  EXPECT_EQ(handler_->Last(), "cleared 0");
}

TEST_F(ClientLogin, ASecurityServerStepOnAWindowsHostIsTheSystemKind) {
  FeedInitInfo(InitInfoWith(0, kWindows));
  Feed(Terminated(Fixed(0x1C, 0xFF, 51)));
  EXPECT_TRUE(handler_->GetKssNextSys());
  EXPECT_FALSE(handler_->GetKssNext());
  EXPECT_EQ(handler_->Last(), "windows 0");
}

TEST_F(ClientLogin, AnRsaStepAsksForThePasscodeWithTheShadowBitThenTheNextSuccessGoes) {
  FeedInitInfo(InitInfoWith(kGuestId));
  Feed(Terminated(Fixed(0x1F, 0xFF, 50)));
  EXPECT_EQ(handler_->Last(), "rsa 0 0");  // bit 11 clear
  EXPECT_TRUE(session_->GetAwaitRsa());
  EXPECT_EQ(session_->GetAuthKind(), 8u);
  Feed(Terminated(Fixed(0x1F, 0, 50)));
  EXPECT_TRUE(session_->IsAuthenticated());
  EXPECT_TRUE(trace_.Has("Postponing confirm access"));
  Feed(Terminated(Fixed(0x1F, 0, 50)));
  EXPECT_EQ(handler_->Last(), "cleared 0");
}

TEST_F(ClientLogin, ThePinRequestTakesItsValuesFromTheRecordAndCutsThePin) {
  FeedInitInfo(InitInfoWith(kPassword));
  Bytes record = Fixed(0x1F, 0x34, 50);
  KxStoreLe32(record.data() + 10, 2);
  record[18] = 4;
  record[19] = 40;
  record[21] = 1;
  const char pin[] = "123456789";  // runs past the PIN's eight bytes
  std::memcpy(record.data() + 22, pin, 9);
  Feed(Terminated(record));
  EXPECT_EQ(handler_->Last(), "pin 0 mode 2 pin '12345678' 4-32 1");
  EXPECT_TRUE(Reported(cs::kAuthenticating, 1));
}

TEST_F(ClientLogin, TheWindowsExchangeHandsTheHostsTokenToTheSession) {
  FeedInitInfo(InitInfoWith(0, kWindows | (1u << 7)));
  const Bytes token = {0x4E, 0x54, 0x4C, 0x4D, 0x53, 0x53, 0x50, 0x00, 0x02};
  Feed(Terminated(codec_test::PeerLoginNtAnswer(1, 0, 255, token, std::nullopt)));
  ASSERT_EQ(session_->sspiTokens.size(), 1u);
  EXPECT_EQ(session_->sspiTokens[0], token);
  EXPECT_EQ(handler_->Last(), "windows 0");  // no new request
  // An empty token still goes on to the session.
  Feed(Terminated(codec_test::PeerLoginNtAnswer(1, 0, 255, {}, std::nullopt)));
  ASSERT_EQ(session_->sspiTokens.size(), 2u);
  EXPECT_TRUE(session_->sspiTokens[1].empty());
}

TEST_F(ClientLogin, WithNoRetryARejectionEndsTheSession) {
  session_->SetNoRetry(true);
  FeedInitInfo(InitInfoWith(kPassword));
  Feed(Terminated(codec_test::PeerPasswordAnswer(1, std::nullopt)));
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"password 0"});
  EXPECT_TRUE(Reported(cs::kInvalidCredentials, 3));
  EXPECT_TRUE(Closed());
}

TEST_F(ClientLogin, AStoredFirstLoginRaisesNoRequestButAccessControlDoes) {
  session_->SetOpenState(2);
  FeedInitInfo(InitInfoWith(kPassword));
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_EQ(session_->GetStatus(), kWaitCredentials);
  EXPECT_TRUE(session_->GetAwaitPassword());
  // A later request (with a reason) is raised.
  Feed(Terminated(codec_test::PeerPasswordAnswer(1, std::nullopt)));
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"password 23"});

  Reset();
  session_->SetOpenState(2);
  FeedInitInfo(InitInfoWith(0, 0, kAccessControl));
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"nac 0"});
}

TEST_F(ClientLogin, AConnectionServerSessionWaitsForItsTicketWithoutARequest) {
  session_->SetTargetKind(5);
  FeedInitInfo(InitInfoWith(kPassword));
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_EQ(session_->GetStatus(), kWaitCredentials);
  EXPECT_TRUE(session_->HasEvent(kx_event::kLoginAsked));
}

TEST_F(ClientLogin, AnUntakenAccessControlRequestEndsTheSession) {
  handler_->take = 1;
  FeedInitInfo(InitInfoWith(0, 0, kAccessControl));
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"nac 0"});
  EXPECT_TRUE(Reported(cs::kUnsupportedAuth, 3));
  EXPECT_TRUE(Closed());
}

TEST_F(ClientLogin, AnUntakenPasswordRequestWaits) {
  handler_->take = 1;
  FeedInitInfo(InitInfoWith(kPassword));
  EXPECT_EQ(handler_->Requests(), std::vector<std::string>{"password 0"});
  EXPECT_FALSE(Reported(cs::kAuthenticating, 1));
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
}

TEST_F(ClientLogin, AListenerTakesTheRequestsInPlaceOfTheHandler) {
  struct Listener : KxGuiCallback {
    DWORD OnLoginPassword(KxSessionSingleClient*, DWORD reason) override {
      calls.push_back("password " + std::to_string(reason));
      return 0;
    }
    DWORD OnLoginNimbaraAccessControl(KxSessionSingleClient*, DWORD) override { return 1; }
    DWORD OnLoginPelgar(KxSessionSingleClient*, DWORD) override { return 1; }
    DWORD OnLoginWindows(KxSessionSingleClient*, DWORD) override { return 1; }
    DWORD OnLoginLdap(KxSessionSingleClient*, DWORD) override { return 1; }
    DWORD OnLoginRsa(KxSessionSingleClient*, DWORD, DWORD) override { return 1; }
    DWORD OnEnterRsaPincode(KxSessionSingleClient*, DWORD, DWORD, const WCHAR*, DWORD, DWORD,
                            bool) override {
      return 1;
    }
    std::vector<std::string> calls;
  } listener;
  handler_->SetLoginListener(&listener);
  FeedInitInfo(InitInfoWith(kPassword));
  EXPECT_EQ(listener.calls, std::vector<std::string>{"password 0"});
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_TRUE(Reported(cs::kAuthenticating, 1));
  handler_->SetLoginListener(nullptr);
}

TEST_F(ClientLogin, TheBaseCallBackTakesNothingUpSoTheRequestWaits) {
  KxGuiCallback base;
  const WCHAR pin[] = u"1234";
  struct Slot {
    const char* name;
    DWORD answer;
  };
  for (const Slot& s : {Slot{"password", base.OnLoginPassword(session_, 0)},
                        Slot{"texts", base.OnLoginTexts(session_, KxGuiTextRecord{KxString(u"a"), KxString(u"b"),
                                                                                  KxString(u"c")})},
                        Slot{"access control", base.OnLoginNimbaraAccessControl(session_, 0)},
                        Slot{"guest id", base.OnLoginPelgar(session_, 2)},
                        Slot{"windows", base.OnLoginWindows(session_, 1)},
                        Slot{"directory", base.OnLoginLdap(session_, 3)},
                        Slot{"rsa", base.OnLoginRsa(session_, 4, 1)},
                        Slot{"rsa pin", base.OnEnterRsaPincode(session_, 5, 1, pin, 4, 8, false)}}) {
    EXPECT_EQ(s.answer, 1u) << s.name;
  }
  // Given to the handler, it stands in for the handler's own answer: the login waits.
  handler_->SetLoginListener(&base);
  FeedInitInfo(InitInfoWith(kPassword));
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_FALSE(Reported(cs::kAuthenticating, 1));
  EXPECT_FALSE(session_->HasEvent(kx_client_event::kClose));
  handler_->SetLoginListener(nullptr);
}

TEST_F(ClientLogin, AStepForAClosingSessionDoesNothing) {
  FeedInitInfo(InitInfoWith(kPassword));
  handler_->Clear();
  session_->SetStatusTo(kBroken);
  OnExec([&] { handler_->RequestLogin(session_, 23, KxLoginStatus{}); });
  Settle();
  EXPECT_TRUE(handler_->Requests().empty());
  EXPECT_TRUE(trace_.Has(" Ended because of closing"));
}

TEST_F(ClientLogin, ALateSuccessDoesNotTakeAClosingSessionBack) {
  FeedInitInfo(InitInfoWith(kPassword));
  session_->SetStatusTo(kClientClosing);
  OnExec([&] { handler_->OnAuthenticated(session_); });
  Settle();
  EXPECT_EQ(session_->GetStatus(), kClientClosing);
  session_->SetStatusTo(kClosed);
}

TEST_F(ClientLogin, TheStatusRecordOfTheRequestIsKept) {
  HostInitInfo info = InitInfoWith(kPassword);
  info.hostTime = 0x1122334455667788ull;
  info.message.id = 7;
  info.message.text = "Welcome";
  info.message.args = {"a", "b"};
  FeedInitInfo(info);
  EXPECT_EQ(handler_->GetLastStatus().hostTime, info.hostTime);
  EXPECT_EQ(handler_->GetLastStatus().message, info.message);
}

}  // namespace
}  // namespace pgr::session_test
