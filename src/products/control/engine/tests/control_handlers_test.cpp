// The control's connection and remote-control handlers: each notice reaches the control's
// session driver under the driver's call-back lock and then runs the engine's own step;
// a handler whose entry has no control is the engine's handler alone.

#include "products/control/engine/control_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "control_glue_fixture.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/gateway.h"
#include "lib/session/webconnect.h"
#include "lib/skins/skin_view.h"

namespace pgr::control_test {
namespace {

using namespace std::chrono_literals;

struct Notice {
  const char* name;
  std::function<void(KxHandlerConnectionX&, KxConnection*)> run;
  const char* driverCall;
};

const Notice kNotices[] = {
    {"open ok", [](KxHandlerConnectionX& h, KxConnection* c) { h.OnOpenOk(c); },
     "OnConnectionOpenOk"},
    {"open error", [](KxHandlerConnectionX& h, KxConnection* c) { h.OnOpenError(c, 7); },
     "OnConnectionOpenError"},
    {"closed", [](KxHandlerConnectionX& h, KxConnection* c) { h.OnClosed(c); },
     "OnConnectionClose"},
    {"lost", [](KxHandlerConnectionX& h, KxConnection* c) { h.OnLost(c); },
     "OnConnectionLost"},
};

TEST_F(ControlGlueTest, ConnectionNoticesCallTheDriverUnderItsLockThenTheEngineStep) {
  for (const Notice& notice : kNotices) {
    SCOPED_TRACE(notice.name);
    // What the engine's own handler does with the notice.
    BareConnection plainConnection;
    KxHandlerConnection plain;
    app.TakePosted();
    app.TakeReports();
    if (std::string(notice.name) == "open ok") plain.OnOpenOk(&plainConnection);
    if (std::string(notice.name) == "open error") plain.OnOpenError(&plainConnection, 7);
    if (std::string(notice.name) == "closed") plain.OnClosed(&plainConnection);
    if (std::string(notice.name) == "lost") plain.OnLost(&plainConnection);
    const auto basePosted = app.TakePosted();
    const auto baseReports = app.TakeReports();

    for (const bool withControl : {true, false}) {
      SCOPED_TRACE(withControl ? "with control" : "without control");
      Driver().ClearCalls();
      Driver().currentConnection = nullptr;
      BareConnection connection;
      SetEntry(&connection, withControl ? &gEntryWithControl : &gEntryWithoutControl);
      KxHandlerConnectionX handler;
      notice.run(handler, &connection);
      const auto calls = Driver().Calls();
      if (withControl) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, notice.driverCall);
        EXPECT_EQ(calls[0].object, &connection);
        EXPECT_TRUE(calls[0].lockHeld);
        EXPECT_EQ(Driver().currentConnection, &connection);
        EXPECT_EQ(handler.GetControl(), &control);
        if (std::string(notice.driverCall) == "OnConnectionOpenError") {
          EXPECT_EQ(calls[0].values, (std::vector<std::int64_t>{7}));
        }
      } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(handler.GetControl(), nullptr);
      }
      // The lock is free again, and the engine's step ran as it does without the control.
      EXPECT_FALSE(Driver().CallbackLockHeldByMe());
      const auto posted = app.TakePosted();
      ASSERT_EQ(posted.size(), basePosted.size());
      for (std::size_t i = 0; i < posted.size(); ++i) EXPECT_EQ(posted[i].code, basePosted[i].code);
      EXPECT_EQ(app.TakeReports().size(), baseReports.size());
    }
  }
}

// A line that opens while a Close is under way is closed by the driver: the engine's own
// step is skipped.
TEST_F(ControlGlueTest, ADriverThatTakesTheOpenOverSkipsTheEngineStep) {
  BareConnection connection;
  SetEntry(&connection, &gEntryWithControl);
  KxHandlerConnectionX handler;
  Driver().m_bCloseRequested = 1;
  app.TakePosted();
  handler.OnOpenOk(&connection);
  Driver().m_bCloseRequested = 0;
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"OnConnectionOpenOk"}));
  EXPECT_EQ(Driver().GetSessionStatus(), 0) << "a closed line never opened";
  EXPECT_TRUE(app.TakeReports().empty());
}

TEST_F(ControlGlueTest, AHandlerBindsOnceAndKeepsItsFirstConnection) {
  BareConnection first, second;
  SetEntry(&first, &gEntryWithControl);
  SetEntry(&second, &gEntryWithControl);
  KxHandlerConnectionX handler;
  EXPECT_FALSE(handler.Bind(nullptr));
  handler.OnLost(&first);
  EXPECT_EQ(Driver().currentConnection, &first);
  EXPECT_FALSE(handler.Bind(&second));
  handler.OnClosed(&second);
  EXPECT_EQ(handler.GetConnection(), &first);
  EXPECT_EQ(Driver().currentConnection, &first);
  EXPECT_EQ(Driver().CallNames(),
            (std::vector<std::string>{"OnConnectionLost", "OnConnectionClose"}));
}

// The engine closes a line after its control went (the container released the control
// while the close was still on its way): the handler's notice reaches no control, only the
// engine's own step runs; a control made later at the same address is not taken for it.
TEST_F(ControlGlueTest, ANoticeAfterTheControlWentReachesNoControl) {
  auto* gone = new CQRavixCtrl;
  QRavixModule::Instance().SetOwnerLookup([gone](KxEnginePhonebookEntry* entry) -> CQRavixCtrl* {
    return static_cast<void*>(entry) == &gEntryWithControl ? gone : nullptr;
  });
  BareConnection connection;
  SetEntry(&connection, &gEntryWithControl);
  KxHandlerConnectionX handler;
  handler.OnLost(&connection);
  ASSERT_EQ(handler.GetControl(), gone);
  EXPECT_EQ(gone->GetNetworker().CallNames(), (std::vector<std::string>{"OnConnectionLost"}));
  QRavixModule::Instance().SetOwnerLookup(nullptr);
  delete gone;
  app.TakePosted();
  handler.OnClosed(&connection);  // under the address sanitizer: no use of the freed control
  EXPECT_EQ(KxControlHandlersSerial(gone), 0u);
  // A later control keeps its own number even at the old address.
  CQRavixCtrl later;
  EXPECT_NE(KxControlHandlersSerial(&later), 0u);
  KxControlReach stale(&later, 1);
  EXPECT_EQ(stale.control(), nullptr);
}

TEST_F(ControlGlueTest, ANoticeWaitsWhileTheControlsThreadHoldsTheDriver) {
  BareConnection connection;
  SetEntry(&connection, &gEntryWithControl);
  KxHandlerConnectionX handler;
  Driver().LockCallbacks();
  std::atomic<bool> done{false};
  std::thread transport([&] {
    handler.OnLost(&connection);
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(Driver().Calls().empty());
  Driver().UnlockCallbacks();
  transport.join();
  ASSERT_EQ(Driver().Calls().size(), 1u);
  EXPECT_TRUE(Driver().Calls()[0].lockHeld);
}

TEST_F(ControlGlueTest, GatewayAndConnectionServerHandlersFindTheEntryThroughTheirOwner) {
  // A gateway line: the entry is the gateway's.
  KxGateway gateway;
  gateway.SetPhonebookEntry(&gEntryWithControl);
  BareConnection line;
  line.SetOwner(&gateway);
  KxHandlerConnectionGatewayX gatewayHandler;
  app.TakeReports();
  gatewayHandler.OnOpenError(&line, 3);
  EXPECT_EQ(gatewayHandler.GetOwnerEntry(), &gEntryWithControl);
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"OnConnectionOpenError"}));
  // "Gateway not found", about the application, reported by the handler.
  const auto reports = app.TakeReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].reporter, &gatewayHandler);
  EXPECT_EQ(reports[0].kind, 1u);
  EXPECT_EQ(reports[0].code, 5u);
  EXPECT_EQ(reports[0].source, &app);

  // A line whose owner is no gateway has no entry.
  Driver().ClearCalls();
  BareConnection orphan;
  KxHandlerConnectionGatewayX orphanHandler;
  orphanHandler.OnLost(&orphan);
  EXPECT_EQ(orphanHandler.GetControl(), nullptr);
  EXPECT_TRUE(Driver().Calls().empty());

  // A web connect's handler knows the entry from the start.
  KxWebconnect web;
  web.SetPhonebookEntry(&gEntryWithControl);
  KxHandlerConnectionCsX csHandler(&web);
  EXPECT_EQ(csHandler.GetOwnerEntry(), &gEntryWithControl);
  BareConnection csLine;
  csHandler.OnLost(&csLine);
  EXPECT_EQ(csHandler.GetControl(), &control);
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"OnConnectionLost"}));
}

// ---- the remote-control handler ----

class TestRcHandler : public KxHandlerSessionClientRcX {
 public:
  TestRcHandler(KxSessionSingleClientRc* session, void* entry)
      : KxHandlerSessionClientRcX(session), entry_(entry) {}
  void Offer(DWORD list) { featureList_ = list; }

 protected:
  void* EntryOf(KxSessionSingleClientRc*) const override { return entry_; }

 private:
  void* entry_;
};

TEST_F(ControlGlueTest, BindingARemoteControlHandlerSetsTheGuestFlagsTheControlAsksFor) {
  struct Case {
    BYTE bandwidthMode;
    bool oneTimePassword;
    DWORD ex2Before;
    DWORD ex2After;
  };
  const Case cases[] = {
      // Bits 0x8, 0x4 and 0x10000 cleared, the four fixed ones set, 0x2000 kept.
      {0, false, 0xFFFFFFFF, (0xFFFFFFFF & ~0x1000Cu)},
      {0, false, 0, 0x68100},
      {1, false, 0, 0x68108},
      {0, true, 0x2000, 0x6A104},
      {2, true, 0x10000, 0x6810C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.bandwidthMode) << " " << c.oneTimePassword
                                      << " " << std::hex << c.ex2Before);
    KxSessionSingleClientRc session;
    session.SetBandwidthOffer(0, false, c.bandwidthMode);
    session.SetGuestFlags(0, 0, c.ex2Before);
    session.SetGuestFlags(0, 0, c.ex2Before);
    const DWORD ex2Set = session.GetGuestFlagsEx2();
    control.useOneTimePassword = c.oneTimePassword;
    TestRcHandler handler(&session, &gEntryWithControl);
    ASSERT_TRUE(handler.Bind(&session));
    EXPECT_EQ(session.GetGuestFlagsEx2(), (ex2Set & ~0x7A10Cu) | (c.ex2After & 0x7A10Cu));
    EXPECT_NE(session.GetGuestFlagsEx() & 0x4000000, 0u);
    // Bound once: a second Bind changes nothing.
    EXPECT_FALSE(handler.Bind(&session));
  }
  // Without a control the flags stay as they were.
  KxSessionSingleClientRc session;
  const DWORD ex = session.GetGuestFlagsEx(), ex2 = session.GetGuestFlagsEx2();
  TestRcHandler handler(&session, &gEntryWithoutControl);
  handler.Bind(&session);
  EXPECT_EQ(session.GetGuestFlagsEx(), ex);
  EXPECT_EQ(session.GetGuestFlagsEx2(), ex2);
}

TEST_F(ControlGlueTest, SessionNoticesReachTheDriverUnderItsLock) {
  KxSessionSingleClientRc session;
  TestRcHandler handler(&session, &gEntryWithControl);
  session.SetHandler(&handler);
  handler.OnOpenError(&session, 7);
  handler.OnHangupOk(&session);
  handler.OnHangupError(&session, 9);
  KxErrorStatus tooMany(&handler, 24);
  EXPECT_EQ(handler.OnStatus(3, &tooMany), 0);
  KxErrorStatus other(&handler, 23);
  handler.OnStatus(3, &other);
  const auto calls = Driver().Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "OnSessionOpenError");
  EXPECT_EQ(calls[0].values, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(calls[1].name, "OnSessionCloseOk");
  EXPECT_EQ(calls[2].name, "OnSessionCloseError");
  EXPECT_EQ(calls[3].name, "OnTooManyCredentials");
  for (const auto& call : calls) EXPECT_TRUE(call.lockHeld) << call.name;
  EXPECT_EQ(Driver().currentSession, &session);
  // The open error told the application that a remote-control session failed.
  bool told = false;
  for (const auto& p : app.TakePosted()) told = told || p.code == 18002;
  EXPECT_TRUE(told);

  // The skin values go to the control's skin.
  KxSkinView skin;
  control.skin = &skin;
  handler.OnRcNotice(5, 6);
  control.skin = nullptr;
  ASSERT_EQ(skin.Notices().size(), 1u);
  EXPECT_EQ(skin.Notices()[0], (std::pair<DWORD, DWORD>{5, 6}));
  session.SetHandler(nullptr);
}

TEST_F(ControlGlueTest, TheHostsStatusAndSmartCardPacketsReachTheDriver) {
  KxSessionSingleClientRc session;
  TestRcHandler handler(&session, &gEntryWithControl);
  session.SetHandler(&handler);
  // A cut status command: the base's answer (the walk ends) comes back unchanged, and the
  // driver still hears of it.
  const BYTE cut[] = {74};
  EXPECT_EQ(handler.OnParseHostStatus(&session, cut, sizeof cut), 100000u);
  const BYTE packet[] = {0x3B, 0x9F, 0x00};
  handler.OnSmartCardPacket(&session, packet, sizeof packet);
  const auto calls = Driver().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "HostStatusNotice");
  EXPECT_EQ(calls[0].values, (std::vector<std::int64_t>{1, 74}));
  EXPECT_EQ(calls[1].name, "HostSmartCardPacket");
  EXPECT_EQ(calls[1].values, (std::vector<std::int64_t>{3, 0x3B, 0x9F, 0x00}));
  for (const auto& call : calls) EXPECT_TRUE(call.lockHeld) << call.name;

  // Without a control nothing reaches any driver.
  KxSessionSingleClientRc alone;
  TestRcHandler loose(&alone, &gEntryWithoutControl);
  alone.SetHandler(&loose);
  loose.OnSmartCardPacket(&alone, packet, sizeof packet);
  EXPECT_EQ(Driver().Calls().size(), 2u);
  alone.SetHandler(nullptr);
  session.SetHandler(nullptr);
}

TEST_F(ControlGlueTest, ClearedToGoTellsTheControlWhatTheHostRefusedOrAllowed) {
  struct Case {
    DWORD kind;
    DWORD offered;
    const char16_t* error;  // null: the multi-Guest info instead
  };
  const Case cases[] = {
      {53, 0, u"The Host does not allow Remote Desktop."},
      {55, 0, u"The Host does not allow Chat."},
      {54, 0, u"The Host does not allow File Management."},
      {53, 1u << 14, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    KxSessionSingleClientRc session;
    TestRcHandler handler(&session, &gEntryWithControl);
    session.SetHandler(&handler);
    session.SetSessionKind(c.kind);
    handler.Offer(c.offered);
    control.ClearRaised();
    handler.OnClearedToGo(&session);
    EXPECT_TRUE(control.RaisedEvents().empty());  // raised on the control's thread only
    control.RunUiTasks();
    const auto raised = control.RaisedEvents();
    ASSERT_EQ(raised.size(), 1u);
    if (c.error != nullptr) {
      EXPECT_EQ(raised[0].name, "OnErrorMsg");
      EXPECT_EQ(raised[0].values[0], 1225);
      EXPECT_EQ(raised[0].texts[0], c.error);
    } else {
      EXPECT_EQ(raised[0].name, "OnHostMultiGuestInfo");
      EXPECT_EQ(raised[0].values, (std::vector<std::int64_t>{2, 0, 0}));
    }
    session.SetHandler(nullptr);
  }
}

}  // namespace
}  // namespace pgr::control_test
