// The session driver's engine callbacks on their own: a control with its task window, its
// driver put into the state a connection would have reached, and the callbacks made as the
// engine makes them. What the container sees is read from the control's UI-event chain.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/rc_session.h"
#include "lib/session/connection.h"
#include "lib/session/engine_events.h"
#include "platform/ui/message.h"
#include "products/control/com/ui_events.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_event_log.h"
#include "products/control/tests/control_test_helpers.h"

namespace {

using pgr::control_test::BareConnection;

using namespace std::chrono_literals;
using QRavix::X::Networker;
namespace st = QRavix::X::kx_status;
namespace reason = QRavix::X::kx_close_reason;

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The events a container would act on, as short texts in the order they came.
class Recorder final : public QRavix::UI::EventLog {
 public:
  void OnConnectPost(VARIANT_BOOL ok) override { Add("ConnectPost " + std::to_string(ok)); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnSessionStarted(LONG type) override { Add("SessionStarted " + std::to_string(type)); }
  void OnEndSessionPre(LONG type) override { Add("EndSessionPre " + std::to_string(type)); }
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("EndSessionPost " + std::to_string(type) + " " + std::to_string(ok));
  }
  void OnEndedByHost() override { Add("EndedByHost"); }
  void OnConnectionLost() override { Add("ConnectionLost"); }
  void OnLoginFailed(LONG why) override { Add("LoginFailed " + std::to_string(why)); }
  void OnDisconnectPre() override { Add("DisconnectPre"); }
  void OnDisconnectPost() override { Add("DisconnectPost"); }
  void OnChatUIStart(QRavix::UI::EventParamRecord*) override { Add("ChatUIStart"); }
  void OnChatUIEnd() override { Add("ChatUIEnd"); }
  void OnClosed() override { Add("Closed"); }
  void OnSessionChanged(LONG from, LONG to) override {
    Add("Session " + std::to_string(from) + "->" + std::to_string(to));
  }
  void OnChatChanged(LONG from, LONG to) override {
    Add("Chat " + std::to_string(from) + "->" + std::to_string(to));
  }
  void OnInfoMsg(LONG number, const WCHAR* text, QRavix::UI::EventParamRecord*) override {
    Add("InfoMsg " + std::to_string(number) + " " + Narrow(text));
  }
  void OnErrorMsg(LONG number, const WCHAR* text, QRavix::UI::EventParamRecord*) override {
    Add("ErrorMsg " + std::to_string(number) + " " + Narrow(text));
  }
  void OnHostKeyboardFlags(LONG flags) override { Add("HostKeyboardFlags " + std::to_string(flags)); }
};

class DriverCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    ASSERT_TRUE(control_.CreateTaskWindow());
    control_.Chain().LateSet().Subscribe(&recorder_);
    session_.SetSessionKind(QRavix::X::kx_target::kRemoteControl);
  }
  void TearDown() override {
    Settle();
    control_.Chain().LateSet().Unsubscribe(&recorder_);
    control_.DestroyTaskWindow();
  }

  Networker& D() { return control_.GetNetworker(); }

  // Runs the control's queued UI tasks until none came for a while; what they raised.
  std::vector<std::string> Settle(std::chrono::milliseconds quiet = 30ms) {
    auto last = std::chrono::steady_clock::now();
    std::vector<std::string> seen;
    while (std::chrono::steady_clock::now() - last < quiet) {
      pgr::ui::PumpMessages();
      auto more = recorder_.Take();
      if (!more.empty()) {
        seen.insert(seen.end(), more.begin(), more.end());
        last = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(2ms);
    }
    return seen;
  }

  // The driver as a remote-control connection leaves it: the line and session held, the
  // status and chat state set, nothing raised yet.
  void Reach(std::int32_t status, std::int32_t chat = 0) {
    // BeginSession named the kind.
    D().m_SessionKind = QRavix::X::kx_target::kRemoteControl;
    D().LockCallbacks();
    D().currentConnection = &connection_;
    D().currentSession = &session_;
    D().UnlockCallbacks();
    D().SetSessionStatus(status);
    if (chat != 0) D().SetChatStatus(chat);
    Settle();
  }

  CQRavixCtrl control_;
  Recorder recorder_;
  BareConnection connection_;
  KxSessionSingleClientRc session_;
};

// A remote-control connection from the line's open to the window being ready.
TEST_F(DriverCallbacks, AConnectionMovesThroughTheStatusesAndStartsRemoteControl) {
  Reach(st::kConnecting);
  D().LockCallbacks();
  D().currentSession = nullptr;
  D().UnlockCallbacks();
  EXPECT_EQ(D().OnConnectionOpenOk(&connection_), 0u);
  EXPECT_EQ(D().GetSessionStatus(), st::kOpening);
  EXPECT_EQ(D().OnSessionOpenOk(&session_), 0u);
  EXPECT_EQ(D().GetSessionStatus(), st::kAuthenticating);
  D().OnClientClearedToGoRcPre();
  EXPECT_EQ(D().GetSessionStatus(), st::kStarting);
  D().OnClientClearedToGoRcPost();
  EXPECT_EQ(D().GetSessionStatus(), st::kRcRunning);
  // The skin's own report later changes nothing more.
  D().OnClientSkinConnected(0);
  EXPECT_EQ(Settle(), (std::vector<std::string>{"Session 1->2", "ConnectPost -1", "Session 2->3",
                                                "BeginSessionPost 1 -1", "Session 3->4",
                                                "Session 4->6", "SessionStarted 1"}));
}

// Close came first: the line or session that opens now is ended at once and the caller
// is told to skip its own step.
TEST_F(DriverCallbacks, WhatOpensWhileACloseIsUnderWayEndsAtOnce) {
  Reach(st::kConnecting);
  D().m_bCloseRequested = 1;
  EXPECT_EQ(D().OnConnectionOpenOk(&connection_), 1u);
  EXPECT_EQ(D().GetSessionStatus(), st::kConnecting) << "a closed line never opened";
  EXPECT_EQ(D().OnSessionOpenOk(&session_), 1u);
  EXPECT_EQ(D().GetSessionStatus(), st::kAuthenticating);
  const auto seen = Settle();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "ConnectPost -1"), 1);
  D().m_bCloseRequested = 0;
}

struct Ending {
  const char* name;
  std::int32_t status;
  std::int32_t chat;
  // What happens before the engine deletes the session (or, without one, the line).
  std::function<void(Networker&)> before;
  bool withSession;
  std::vector<std::string> raised;
  bool closeUnderWay;
  // What the end itself tells before the deletion (no final event).
  std::vector<std::string> told = {};
};

// Every way a connection ends: the final events that follow the deletion, in order, and
// the driver idle again.
TEST_F(DriverCallbacks, EachEndingRaisesItsFinalEvents) {
  const std::vector<Ending> endings{
      {"the Host ends a running session", st::kRcRunning, 0,
       [](Networker& d) { d.HandleConnectionRefused(); }, true,
       {"Session 8->0", "EndedByHost"}, false},
      {"the line is lost while running", st::kRcRunning, 0,
       [](Networker& d) { d.HandleConnectionLost(); }, true,
       {"Session 8->0", "ConnectionLost"}, false},
      {"the line is lost during the login", st::kAuthenticating, 0,
       [](Networker& d) { d.HandleConnectionLost(); }, true,
       {"Session 8->0", "ConnectionLost"}, false},
      {"a running session that ends without a reason was lost", st::kRunningOther, 0,
       [](Networker&) {}, true, {"Session 5->0", "ConnectionLost"}, false},
      {"the Host ends the login", st::kAuthenticating, 0, [](Networker&) {}, true,
       {"Session 3->0", "LoginFailed 0"}, false},
      {"the Host refuses further logins", st::kAuthenticating, 0,
       [](Networker& d) { d.OnTooManyCredentials(); }, true,
       {"Session 3->0", "LoginFailed 24"}, false},
      {"the user cancels the login", st::kAuthenticating, 0,
       [](Networker& d) { d.m_bRetryCancelled = 1; }, true,
       {"Session 3->0", "LoginFailed 0"}, false},
      {"the user cancels the login, the engine calls its hang-up lost", st::kAuthenticating, 0,
       [](Networker& d) {
         d.m_bRetryCancelled = 1;
         d.HandleConnectionLost();
       },
       true, {"Session 3->0", "LoginFailed 0"}, false},
      {"too many logins, the engine calls the Guest's hang-up lost", st::kAuthenticating, 0,
       [](Networker& d) {
         d.OnTooManyCredentials();
         d.HandleConnectionLost();
       },
       true, {"Session 3->0", "LoginFailed 24"}, false},
      {"no common encryption, the engine calls the Guest's hang-up lost", st::kAuthenticating, 0,
       [](Networker& d) {
         d.OnEncryptionNoMatch();
         d.HandleConnectionLost();
       },
       true, {"Session 3->0", "LoginFailed 0"}, false,
       {"ErrorMsg 2017 Host and Guest can't agree on encryption"}},
      {"the Host's end, then the line is lost: the first tells", st::kRcRunning, 0,
       [](Networker& d) {
         d.HandleConnectionRefused();
         d.HandleConnectionLost();
       },
       true, {"Session 8->0", "EndedByHost"}, false},
      {"a lost line, then the Host's end: the first tells", st::kRcRunning, 0,
       [](Networker& d) {
         d.HandleConnectionLost();
         d.HandleConnectionRefused();
       },
       true, {"Session 8->0", "ConnectionLost"}, false},
      {"Close while running, the engine calls its hang-up lost", st::kRcRunning, 0,
       [](Networker& d) {
         d.m_bCloseRequested = 1;
         d.m_CloseReason = reason::kClose;
         d.HandleConnectionLost();
       },
       true, {"Session 6->0", "Closed"}, true},
      {"Close during the login", st::kAuthenticating, 0,
       [](Networker& d) {
         d.m_bCloseRequested = 1;
         d.m_CloseReason = reason::kClose;
       },
       true, {"Session 3->0", "Closed"}, true},
      {"Close while chat was cleared to go", st::kAuthenticating, 1,
       [](Networker& d) {
         d.m_bCloseRequested = 1;
         d.m_CloseReason = reason::kClose;
       },
       true, {"Session 3->0", "Chat 1->0", "BeginSessionPost 4 0", "Closed"}, true},
      {"Close during a multi-Guest chat", st::kRunningOther, 2,
       [](Networker& d) {
         d.m_bCloseRequested = 1;
         d.m_CloseReason = reason::kClose;
       },
       true, {"Session 5->0", "Chat 2->0", "ChatUIEnd", "Closed"}, true},
      {"EndSession of the last kind", st::kClosing, 0,
       [](Networker& d) { d.m_CloseReason = reason::kEndSession; }, true,
       {"Session 8->0", "DisconnectPost", "EndSessionPost 1 -1"}, false},
      {"the call fails", st::kConnecting, 0, [](Networker&) {}, false,
       {"Session 1->0", "ConnectPost 0", "BeginSessionPost 1 0"}, false},
      {"the line opened, the session did not", st::kOpening, 0, [](Networker&) {}, false,
       {"Session 2->0", "BeginSessionPost 1 0"}, false},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Reach(ending.status, ending.chat);
    if (!ending.withSession) {
      D().LockCallbacks();
      D().currentSession = nullptr;
      D().UnlockCallbacks();
    }
    ending.before(D());
    // The end itself raises no final event: the final events tell the container.
    EXPECT_EQ(Settle(), ending.told);
    const bool waited = ending.withSession ? D().OnSessionDeleted(&session_)
                                           : D().OnConnectionDeleted(&connection_, nullptr, nullptr);
    EXPECT_EQ(waited, ending.closeUnderWay);
    if (waited) D().EndOfConnection();
    // The line that carried the session goes afterwards and ends nothing more.
    if (ending.withSession) {
      EXPECT_FALSE(D().OnConnectionDeleted(&connection_, nullptr, nullptr));
    }
    EXPECT_EQ(Settle(), ending.raised);
    EXPECT_EQ(D().GetSessionStatus(), st::kIdle);
    EXPECT_EQ(D().GetChatState(), 0);
    EXPECT_EQ(D().currentSession, nullptr);
    EXPECT_EQ(D().currentConnection, nullptr);
    EXPECT_EQ(D().m_CloseReason.load(), reason::kNone);
    EXPECT_EQ(D().m_bCloseRequested.load(), 0);
    D().m_bRetryCancelled = 0;
  }
}

// A control without a window keeps its tasks up to a bound and drops the oldest ordinary
// ones past it: the final events of each ending are marked where the driver makes them, so
// a flood of other tasks after them does not take them, and the window that comes later
// raises them.
TEST_F(DriverCallbacks, WithoutAWindowEachEndingsFinalEventsOutlastAFloodOfOtherTasks) {
  struct FloodedEnding {
    const char* name;
    std::int32_t status;
    std::function<void(Networker&)> before;
    bool withSession;
    std::vector<std::string> finals;
  };
  const std::vector<FloodedEnding> endings{
      {"the line is lost while running",
       st::kRcRunning,
       [](Networker& d) { d.HandleConnectionLost(); },
       true,
       {"ConnectionLost"}},
      {"the Host ends a running session",
       st::kRcRunning,
       [](Networker& d) { d.HandleConnectionRefused(); },
       true,
       {"EndedByHost"}},
      {"the Host ends the login", st::kAuthenticating, [](Networker&) {}, true, {"LoginFailed 0"}},
      {"the Host refuses further logins",
       st::kAuthenticating,
       [](Networker& d) { d.OnTooManyCredentials(); },
       true,
       {"LoginFailed 24"}},
      {"EndSession of the last kind",
       st::kClosing,
       [](Networker& d) { d.m_CloseReason = reason::kEndSession; },
       true,
       {"DisconnectPost", "EndSessionPost 1 -1"}},
      {"the call fails",
       st::kConnecting,
       [](Networker&) {},
       false,
       {"ConnectPost 0", "BeginSessionPost 1 0"}},
      {"Close during the login",
       st::kAuthenticating,
       [](Networker& d) {
         d.m_bCloseRequested = 1;
         d.m_CloseReason = reason::kClose;
       },
       true,
       {"Closed"}},
  };
  const int limit = static_cast<int>(CQRavixCtrl::kKeptUiTaskLimit);
  for (const FloodedEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    control_.DestroyTaskWindow();
    D().m_SessionKind = QRavix::X::kx_target::kRemoteControl;
    D().LockCallbacks();
    D().currentConnection = &connection_;
    D().currentSession = ending.withSession ? &session_ : nullptr;
    D().UnlockCallbacks();
    D().SetSessionStatus(ending.status);
    ending.before(D());
    const bool waited = ending.withSession
                            ? D().OnSessionDeleted(&session_)
                            : D().OnConnectionDeleted(&connection_, nullptr, nullptr);
    if (waited) D().EndOfConnection();
    if (ending.withSession) D().OnConnectionDeleted(&connection_, nullptr, nullptr);

    // A bound's worth of other tasks after the ending: the state events and the oldest of
    // these go, the final events stay.
    int flooded = 0;
    for (int i = 0; i < limit; ++i) control_.PostUiTask([&flooded](CQRavixCtrl&) { ++flooded; });
    EXPECT_EQ(control_.PendingUiTasks(), CQRavixCtrl::kKeptUiTaskLimit);

    ASSERT_TRUE(control_.CreateTaskWindow());
    const int floodLeft = limit - static_cast<int>(ending.finals.size());
    std::vector<std::string> seen;
    for (int round = 0; round < 100 && (flooded < floodLeft || seen.size() < ending.finals.size());
         ++round) {
      pgr::ui::PumpMessages();
      auto more = recorder_.Take();
      seen.insert(seen.end(), more.begin(), more.end());
    }
    pgr::ui::PumpMessages();
    auto more = recorder_.Take();
    seen.insert(seen.end(), more.begin(), more.end());
    EXPECT_EQ(seen, ending.finals);
    EXPECT_EQ(flooded, floodLeft);
    EXPECT_EQ(D().GetSessionStatus(), st::kIdle);
    D().m_bRetryCancelled = 0;
  }
}

// The lost line and the Host's end move the status to closing under the driver's lock, as
// every other change of the state record, but tell nobody: the final events do.
TEST_F(DriverCallbacks, TheClosingStatusIsWrittenUnderTheLock) {
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "lost" : "ended by the Host");
    Reach(st::kRcRunning);
    std::atomic<bool> done{false};
    std::thread engine;
    {
      std::lock_guard held(D().m_Lock);
      engine = std::thread([&] {
        if (lost) {
          D().HandleConnectionLost();
        } else {
          D().HandleConnectionRefused();
        }
        done = true;
      });
      std::this_thread::sleep_for(50ms);
      EXPECT_FALSE(done.load()) << "the status was written past the lock";
      EXPECT_EQ(D().m_pState->m_SessionStatus, st::kRcRunning);
    }
    engine.join();
    EXPECT_EQ(D().GetSessionStatus(), st::kClosing);
    EXPECT_EQ(D().m_CloseReason.load(), lost ? reason::kLost : reason::kEndedByHost);
    EXPECT_EQ(Settle(), std::vector<std::string>{});
    D().OnSessionDeleted(&session_);
    EXPECT_EQ(Settle(), (std::vector<std::string>{"Session 8->0", lost ? "ConnectionLost" : "EndedByHost"}));
  }
}

// Before the login the status is left alone: the end is the failed open's.
TEST_F(DriverCallbacks, ALostLineBeforeTheLoginLeavesTheStatus) {
  Reach(st::kOpening);
  D().LockCallbacks();
  D().currentSession = nullptr;
  D().UnlockCallbacks();
  D().HandleConnectionLost();
  EXPECT_EQ(D().GetSessionStatus(), st::kOpening);
  EXPECT_EQ(D().m_CloseReason.load(), reason::kNone);
  D().OnConnectionDeleted(&connection_, nullptr, nullptr);
  EXPECT_EQ(Settle(), (std::vector<std::string>{"Session 2->0", "BeginSessionPost 1 0"}));
}

// While smart-card redirection winds down the final events wait for it; nothing is lost.
TEST_F(DriverCallbacks, FinalEventsWaitForTheSmartCardWindDown) {
  Reach(st::kRcRunning);
  D().HandleConnectionRefused();
  D().m_SmartCard.active = true;
  EXPECT_FALSE(D().OnSessionDeleted(&session_));
  EXPECT_EQ(Settle(), std::vector<std::string>{});
  EXPECT_EQ(D().currentSession, nullptr) << "the deleted session is forgotten at once";
  EXPECT_EQ(D().m_bFinalEventsDeferred, 1);
  D().m_SmartCard.active = false;
  D().RunDeferredFinalEvents();
  EXPECT_EQ(Settle(), (std::vector<std::string>{"Session 8->0", "EndedByHost"}));
  EXPECT_EQ(D().m_bFinalEventsDeferred, 0);
  D().RunDeferredFinalEvents();
  EXPECT_EQ(Settle(), std::vector<std::string>{}) << "run once only";
}

// A multi-Guest chat that the Host ends while nothing else runs ends the session as ended
// by the Host; with remote control still running it ends the chat only.
TEST_F(DriverCallbacks, AMultiGuestChatEndedByTheHostEndsAnOtherwiseIdleSession) {
  struct Case {
    const char* name;
    std::int32_t status;
    DWORD endReasonBefore;
    DWORD endReasonAfter;
    std::vector<std::string> raised;
  };
  const std::vector<Case> cases{
      {"nothing else runs", st::kRunningOther, 0, 4, {"Chat 2->0", "ChatUIEnd"}},
      {"the end was already told", st::kRunningOther, 3, 3, {"Chat 2->0", "ChatUIEnd"}},
      {"remote control runs", st::kRcRunning, 0, 0, {"Chat 2->0", "ChatUIEnd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reach(c.status, 2);
    session_.SetEndReason(c.endReasonBefore);
    D().OnRcClientMultiChatEnd();
    EXPECT_EQ(Settle(), c.raised);
    EXPECT_EQ(session_.GetEndReason(), c.endReasonAfter);
    EXPECT_EQ(D().GetSessionStatus(), c.status);
  }
}

TEST_F(DriverCallbacks, AMultiGuestChatStartsAsAKindOfItsOwn) {
  Reach(st::kStarting, 1);
  D().OnRcClientMultiChatStart();
  EXPECT_EQ(Settle(), (std::vector<std::string>{"Chat 1->2", "Session 4->5", "SessionStarted 4",
                                                "ChatUIStart"}));
  EXPECT_EQ(D().GetChatState(), 2);
}

// The message that Host and Guest share no encryption comes only when no further
// attempt follows.
TEST_F(DriverCallbacks, NoCommonEncryptionIsToldOnlyForTheLastAttempt) {
  struct Case {
    BYTE armed, cancelled;
    std::uint32_t attempts;
    int made;
    bool told;
  };
  const std::vector<Case> cases{
      {0, 0, 3, 0, true},  {1, 0, 1, 0, true},  {1, 0, 3, 0, false}, {1, 0, 3, 1, false},
      {1, 0, 3, 2, true},  {1, 1, 3, 0, true},  {1, 0, 0, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "armed " << int(c.armed) << " cancelled "
                                      << int(c.cancelled) << " attempts " << c.attempts
                                      << " made " << c.made);
    D().m_bRetryArmed = c.armed;
    D().m_bRetryCancelled = c.cancelled;
    D().m_ConnectAttempts = c.attempts;
    D().m_AttemptCount = c.made;
    D().OnEncryptionNoMatch();
    const auto seen = Settle();
    ASSERT_EQ(seen.size(), c.told ? 1u : 0u);
    if (c.told) { EXPECT_EQ(seen[0].rfind("ErrorMsg 2017 ", 0), 0u) << seen[0]; }
  }
  D().m_bRetryArmed = 0;
  D().m_bRetryCancelled = 0;
  D().m_ConnectAttempts = 1;
  D().m_AttemptCount = 0;
}

// The connection server holds the call: the seconds left are shown once a second; Close
// stops the countdown at once.
TEST_F(DriverCallbacks, TheConnectionServerWaitCountsDownAndStopsForClose) {
  D().StartCsWait(5, KxEvent::NewArgs(nullptr, kx_event::kCsLoginEndedAfter));
  auto seen = Settle(200ms);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "InfoMsg 2084 Authenticated on connection server. Waiting 5 sec");
  seen = Settle(1300ms);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "InfoMsg 2084 Authenticated on connection server. Waiting 4 sec");
  D().m_bCloseRequested = 1;
  EXPECT_EQ(Settle(1300ms), std::vector<std::string>{}) << "Close ends the countdown";
  EXPECT_EQ(D().m_pCsWaitEvent, nullptr) << "the held event went on";
  D().m_bCloseRequested = 0;
}

}  // namespace
