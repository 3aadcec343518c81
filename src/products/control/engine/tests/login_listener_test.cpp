// The control's login listener: every login kind the Host asks for becomes the control's
// event on the control's thread, with what the Host said about the login; a session
// without a control is left to the engine.

#include "products/control/engine/login_listener_x.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "control_glue_fixture.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/gateway_sessions.h"
#include "products/control/tests/login_dialog_answers.h"

namespace pgr::control_test {
namespace {

// A client handler that holds what a Host told it.
class TellingHandler : public KxHandlerSessionClient {
 public:
  void Tell(bool noDomain, bool bit30, bool twoFactor) {
    hostType_ = noDomain ? 4 : 1;
    featureListEx2_ = bit30 ? (1u << 30) : 0;
    flags2fa_ = twoFactor ? 1 : 0;
    codeLength2fa_ = twoFactor ? 6 : 0;
    lastStatus_.hostTime = 0x0000000500000007ull;
    lastStatus_.message.id = 42;
    lastStatus_.message.text = "Account {1} expires in {2} days";
    lastStatus_.message.args = {"alice", "3"};
    nacDirectDomainName_.SetAnsi("corp");
    nacDirectDomainUrl_.SetAnsi("https://nac.example");
    nacDirectDomainHostName_.SetAnsi("host7");
    nacConnectionHostId_ = 0x0000000900000008ull;
  }
};

class KssHandler : public KxHandlerSessionClientRcX {
 public:
  using KxHandlerSessionClientRcX::KxHandlerSessionClientRcX;
  void SetKssNext(bool on) { kssNext_ = on; }
};

struct Kind {
  const char* name;
  std::function<DWORD(KxLoginListenerX&, KxSessionSingleClient*)> request;
  const char* event;
  std::vector<std::int64_t> values;
};

const Kind kKinds[] = {
    {"password", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginPassword(s, 0); },
     "OnLoginPassword", {0}},
    {"access control",
     [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginNimbaraAccessControl(s, 0); },
     "OnLoginNimbaraAccessControl", {0}},
    {"product", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginPelgar(s, 2); },
     "OnLoginPelgar", {2, 0}},
    {"windows", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginWindows(s, 1); },
     "OnLoginWindows", {1}},
    {"directory", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginLdap(s, 3); },
     "OnLoginLdap", {3}},
    {"rsa", [](KxLoginListenerX& l, KxSessionSingleClient* s) { return l.OnLoginRsa(s, 4, 1); },
     "OnLoginRsa", {4, 1}},
    {"rsa pin",
     [](KxLoginListenerX& l, KxSessionSingleClient* s) {
       return l.OnEnterRsaPincode(s, 5, 2, u"1234", 4, 8, true);
     },
     "OnEnterRsaPincode", {5, 2, 4, 8, -1}},
};

TEST_F(ControlGlueTest, EveryLoginKindBecomesTheControlsEventOnItsThread) {
  pgr::control_test::CancelLoginDialogs closeTheBuiltInDialogs;
  TellingHandler handler;
  handler.Tell(true, true, true);
  KxSessionSingleClientGateway session(nullptr, &handler);
  SetEntry(&session, &gEntryWithControl);
  KxLoginListenerX listener;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    control.ClearRaised();
    Driver().loginSession = nullptr;
    EXPECT_EQ(kind.request(listener, &session), 0u);
    EXPECT_EQ(Driver().loginSession, &session);
    EXPECT_TRUE(control.RaisedEvents().empty());
    EXPECT_EQ(control.RunUiTasks(), 1);
    const auto raised = control.RaisedEvents();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].name, kind.event);
    EXPECT_EQ(raised[0].values, kind.values);
    const std::string name = kind.event;
    if (name == "OnLoginPassword" || name == "OnLoginPelgar" || name == "OnLoginWindows") {
      const KxConnectionRecord& r = raised[0].connection;
      const std::uint32_t windowsFlag = name == "OnLoginWindows" ? 1 : 0;
      EXPECT_EQ(r.flags, windowsFlag | 2u | 4u);
      EXPECT_EQ(r.messageId, 42u);
      EXPECT_EQ(r.messageText, "Account {1} expires in {2} days");
      EXPECT_EQ(r.arguments, (std::vector<std::string>{"alice", "3"}));
      EXPECT_EQ(r.displayText, u"Account alice expires in 3 days");
      EXPECT_EQ(r.hostTimeLow, 7u);
      EXPECT_EQ(r.hostTimeHigh, 5u);
      EXPECT_EQ(r.codeLength2fa, 6u);
    }
    if (name == "OnLoginNimbaraAccessControl") {
      const KxNacLoginRecord& r = raised[0].nac;
      EXPECT_EQ(r.directDomainName, "corp");
      EXPECT_EQ(r.directDomainUrl, "https://nac.example");
      EXPECT_EQ(r.directDomainHostName, "host7");
      EXPECT_EQ(r.connectionHostIdLow, 8u);
      EXPECT_EQ(r.connectionHostIdHigh, 9u);
    }
    if (name == "OnEnterRsaPincode") {
      EXPECT_EQ(raised[0].texts, (std::vector<std::u16string>{u"1234"}));
    }
  }
}

TEST_F(ControlGlueTest, LoginRecordsFollowWhatTheHostSaid) {
  pgr::control_test::CancelLoginDialogs closeTheBuiltInDialogs;
  TellingHandler handler;
  handler.Tell(false, false, false);
  KxSessionSingleClientGateway session(nullptr, &handler);
  SetEntry(&session, &gEntryWithControl);
  KxLoginListenerX listener;
  // A Host that takes domains: no flag on the Windows login.
  EXPECT_EQ(KxLoginListenerX::BuildConnectionRecord(&session, true).flags, 0u);
  // An access-control request for a later reason carries an empty record.
  listener.OnLoginNimbaraAccessControl(&session, 1);
  control.RunUiTasks();
  const auto raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_TRUE(raised[0].nac.directDomainName.empty());
  EXPECT_EQ(raised[0].nac.connectionHostIdLow, 0u);

  // The product login's flag: -1 when the control's remote-control handler has kssNext.
  KxSessionSingleClientRc rc;
  KssHandler kss(&rc);
  kss.SetKssNext(true);
  KxSessionSingleClientGateway kssSession(nullptr, &kss);
  SetEntry(&kssSession, &gEntryWithControl);
  control.ClearRaised();
  listener.OnLoginPelgar(&kssSession, 0);
  control.RunUiTasks();
  ASSERT_EQ(control.RaisedEvents().size(), 1u);
  EXPECT_EQ(control.RaisedEvents()[0].values, (std::vector<std::int64_t>{0, -1}));
}

TEST_F(ControlGlueTest, ALoginRequestWithoutAControlIsLeftToTheSession) {
  TellingHandler handler;
  KxSessionSingleClientGateway unregistered(nullptr, &handler);
  SetEntry(&unregistered, &gEntryWithoutControl);
  KxSessionSingleClientGateway noEntry(nullptr, &handler);
  KxLoginListenerX listener;
  for (KxSessionSingleClient* session : {static_cast<KxSessionSingleClient*>(&unregistered),
                                         static_cast<KxSessionSingleClient*>(&noEntry),
                                         static_cast<KxSessionSingleClient*>(nullptr)}) {
    for (const Kind& kind : kKinds) {
      SCOPED_TRACE(kind.name);
      EXPECT_EQ(kind.request(listener, session), 1u);
    }
  }
  EXPECT_EQ(control.PendingUiTasks(), 0u);
  EXPECT_EQ(Driver().loginSession, nullptr);
}

}  // namespace
}  // namespace pgr::control_test
