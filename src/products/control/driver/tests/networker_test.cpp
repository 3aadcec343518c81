// The session driver without an engine: its tables, its state changes with their traces
// and UI events, the refusals of its handlers in each status, connection attempts, and
// Close's wait for a name search, which must leave the driver's lock free.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_session.h"
#include "lib/session/tests/support/temp_ini.h"
#include "platform/ui/message.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/ui_task.h"

namespace {

using namespace QRavix;
using QRavix::X::Networker;
namespace st = QRavix::X::kx_status;
namespace tg = QRavix::X::kx_target;

// What the driver's UI events hand the control's chain.
class SeenEvents final : public UI::SubscriberBase {
 public:
  void OnSessionChanged(LONG o, LONG n) override { Add("SessionChanged", {o, n}); }
  void OnChatChanged(LONG o, LONG n) override { Add("ChatChanged", {o, n}); }
  void OnInfoWindow(LONG reason, UI::EventParamRecord*) override { Add("InfoWindow", {reason}); }
  void OnInfoMsg(LONG number, const WCHAR* text, UI::EventParamRecord*) override {
    Add("InfoMsg", {number}, text);
  }
  void OnErrorMsg(LONG number, const WCHAR* text, UI::EventParamRecord*) override {
    Add("ErrorMsg", {number}, text);
  }
  void OnBeginSessionPre(LONG type) override { Add("BeginSessionPre", {type}); }
  void OnBeginSessionPost(LONG type, VARIANT_BOOL ok) override {
    Add("BeginSessionPost", {type, ok});
  }
  void OnEndSessionPre(LONG type) override { Add("EndSessionPre", {type}); }
  void OnEndSessionPost(LONG type, VARIANT_BOOL ok) override { Add("EndSessionPost", {type, ok}); }
  void OnConnectPre() override { Add("ConnectPre", {}); }
  void OnConnectPost(VARIANT_BOOL ok) override { Add("ConnectPost", {ok}); }
  void OnDisconnectPre() override { Add("DisconnectPre", {}); }
  void OnChatUIEnd() override { Add("ChatUIEnd", {}); }
  void OnClosed() override { Add("Closed", {}); }

  void Add(const char* name, std::vector<LONG> values, const WCHAR* text = nullptr) {
    std::string line = name;
    for (LONG v : values) line += " " + std::to_string(v);
    if (text != nullptr) {
      line += " \"";
      for (const WCHAR* c = text; *c != 0; ++c) line += static_cast<char>(*c);
      line += "\"";
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// The driver's UI tasks run on this thread, in the control's window.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control_.CreateTaskWindow());
    control_.Chain().LateSet().Subscribe(&seen_);
  }
  void TearDown() override {
    control_.Chain().LateSet().Unsubscribe(&seen_);
    control_.DestroyTaskWindow();
  }

  Networker& N() { return control_.GetNetworker(); }
  std::vector<std::string> Events() {
    for (int round = 0; round < 5; ++round) pgr::ui::PumpMessages();
    return std::exchange(seen_.lines, {});
  }
  // The driver's trace lines since the last call.
  std::vector<std::string> NewTraces() {
    const auto all = control_.Traces();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(tracesSeen_), all.end());
    tracesSeen_ = all.size();
    return fresh;
  }
  void SetStatus(std::int32_t status) {
    N().SetSessionStatus(status);
    Events();
    NewTraces();
  }
  void SetKind(int slot, std::int32_t value) {
    X::StateChange change(N());
    change.Kind(slot) = value;
    change.Commit();
    Events();
    NewTraces();
  }

  CQRavixCtrl control_;
  SeenEvents seen_;
  std::size_t tracesSeen_ = 0;
};

TEST(DriverTables, TargetsTypesSlotsPrivilegesAndReportedStatuses) {
  struct Kind {
    DWORD target;
    LONG type;
    int slot;
    LONG privilege;
  };
  for (const Kind& k : {Kind{53, 1, X::kSlotRc, AccessPrivilege_RemoteControl},
                        Kind{55, 4, X::kSlotChat, AccessPrivilege_Chat},
                        Kind{52, 3, X::kSlotRm, AccessPrivilege_RemoteManagement},
                        Kind{54, 2, X::kSlotQfm, AccessPrivilege_FileTransfer},
                        Kind{65, 5, X::kSlotVoid, AccessPrivilege_VoidSession}}) {
    EXPECT_EQ(X::TargetOfSessionType(k.type), k.target);
    EXPECT_EQ(X::SessionTypeOfTarget(k.target), k.type);
    EXPECT_EQ(X::KindSlotOf(k.target), k.slot);
    EXPECT_EQ(X::PrivilegeOfTarget(k.target), k.privilege);
  }
  for (LONG type : {0, 6, -1}) EXPECT_EQ(X::TargetOfSessionType(type), 0u) << type;
  EXPECT_EQ(X::KindSlotOf(56), X::kSlotOther);
  EXPECT_EQ(X::PrivilegeOfTarget(56), 0);

  const LONG reported[] = {0, 1, 2, 3, 4, 5, 5, 5, 6};
  for (std::int32_t internal = 0; internal <= 8; ++internal) {
    EXPECT_EQ(X::ReportedSessionStatus(internal), reported[internal]) << internal;
  }
}

TEST(DriverTables, EachPrivilegeNeedsAllOfItsFeatureBits) {
  struct Case {
    DWORD f1, f2, f3;
    LONG privilege;
    bool granted;
  };
  const Case cases[] = {
      {0x4000, 0, 0, AccessPrivilege_RemoteControl, true},
      {0x20000 | 0x100, 0, 0, AccessPrivilege_FileTransfer, true},
      {0x20000, 0, 0, AccessPrivilege_FileTransfer, false},  // bit 17 alone
      {0x300, 0, 0, AccessPrivilege_FileTransfer, false},    // no bit 17
      {0x10, 0, 0, AccessPrivilege_Chat, true},
      {0, 0x800000, 0, AccessPrivilege_RemoteManagement, true},
      {0, 0x40000, 0, AccessPrivilege_GetInventory, true},
      {0x20, 0, 0, AccessPrivilege_LockKeybAndMs, true},
      {0x80, 0, 0, AccessPrivilege_BlankScreen, true},
      {0, 0x8, 0, AccessPrivilege_Clipboard, true},
      {0, 0x2000000, 0, AccessPrivilege_SuspendMultiSessions, true},
      {0, 0x100, 0, AccessPrivilege_MarkerMode, true},
      {0, 0x800, 0, AccessPrivilege_RunProgram, true},
      {0x40, 0x400, 0, AccessPrivilege_ExecuteCommand, true},
      {0x40, 0, 0, AccessPrivilege_ExecuteCommand, false},
      {0, 0x400, 0, AccessPrivilege_ExecuteCommand, false},
      {0, 0x10000, 0, AccessPrivilege_SendHostMessage, true},
      {0, 0x10000, 0, AccessPrivilege_SendHostMessageRTF, false},
      {0, 0x20000, 0, AccessPrivilege_SendHostMessageRTF, true},
      {0, 0x1, 0x2000000, AccessPrivilege_FileBox, true},
      {0, 0x1, 0, AccessPrivilege_FileBox, false},
  };
  for (const Case& c : cases) {
    const LONG bits = X::PrivilegesOfFeatures(c.f1, c.f2, c.f3);
    EXPECT_EQ((bits & c.privilege) != 0, c.granted)
        << std::hex << c.f1 << " " << c.f2 << " " << c.f3 << " privilege " << c.privilege;
    EXPECT_NE(bits & AccessPrivilege_VoidSession, 0) << "always";
  }
  EXPECT_EQ(X::PrivilegesOfFeatures(0, 0, 0), AccessPrivilege_VoidSession);
}

TEST_F(Driver, AStateChangeTracesItsMoveAndRaisesChatBeforeSession) {
  {
    X::StateChange change(N());
    change.Status() = st::kStarting;
    change.Kind(X::kSlotChat) = 1;
    change.Kind(X::kSlotQfm) = 2;
    change.Commit("why");
  }
  EXPECT_EQ(NewTraces(), (std::vector<std::string>{
                             "why (sess:0,rc:0,chat:0,qfm:0,rm:0,void:0)->"
                             "(sess:4,rc:0,chat:1,qfm:2,rm:0,void:0)"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"ChatChanged 0 1", "SessionChanged 0 4"}));
  EXPECT_EQ(N().GetSessionStatus(), st::kStarting);
  EXPECT_EQ(N().GetChatState(), 1);
  EXPECT_EQ(N().GetKindState(X::kSlotQfm), 2);

  // Nothing changed: one line without the arrow, no event.
  N().SetSessionStatus(st::kStarting);
  EXPECT_EQ(NewTraces(),
            (std::vector<std::string>{" (sess:4,rc:0,chat:1,qfm:2,rm:0,void:0)"}));
  EXPECT_TRUE(Events().empty());

  // A kind change alone raises no session event.
  SetKind(X::kSlotQfm, 3);
  N().SetChatStatus(0, "chat off");
  EXPECT_EQ(NewTraces(), (std::vector<std::string>{
                             "chat off (sess:4,rc:0,chat:1,qfm:3,rm:0,void:0)->"
                             "(sess:4,rc:0,chat:0,qfm:3,rm:0,void:0)"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"ChatChanged 1 0"}));
}

TEST_F(Driver, AStateChangeHoldsTheLockFromSnapshotToCommitOnly) {
  std::atomic<bool> read{false};
  std::thread reader;
  {
    X::StateChange change(N());
    change.Status() = st::kOpening;
    reader = std::thread([&] {
      (void)N().GetSessionStatus();
      read = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(read.load()) << "the reader waits for the commit";
    change.Commit();
  }
  reader.join();
  EXPECT_TRUE(read.load());
}

// Each handler's refusal in the statuses it does not act in; nothing is sent anywhere.
TEST_F(Driver, HandlersRefuseOutOfTurn) {
  struct Case {
    const char* what;
    std::int32_t status;
    DWORD (*call)(Networker&);
    DWORD expected;
  };
  const ConnectionProperties props;
  static ConnectionProperties none;
  const Case cases[] = {
      {"begin an unknown kind", st::kIdle, [](Networker& n) { return n.n_thread_BeginSession(56, none); }, 4097},
      {"begin while connecting", st::kConnecting, [](Networker& n) { return n.n_thread_BeginSession(53, none); }, 4098},
      {"begin while authenticating", st::kAuthenticating, [](Networker& n) { return n.n_thread_BeginSession(53, none); }, 4098},
      {"begin while starting", st::kStarting, [](Networker& n) { return n.n_thread_BeginSession(54, none); }, 4098},
      {"begin while closing", st::kClosing, [](Networker& n) { return n.n_thread_BeginSession(53, none); }, 4098},
      {"begin rc while rc runs", st::kRcRunning, [](Networker& n) { return n.n_thread_BeginSession(53, none); }, 4098},
      {"end without a session", st::kRcRunning, [](Networker& n) { return n.n_thread_EndSession(53); }, 4098},
      {"cancel when idle", st::kIdle, [](Networker& n) { return n.n_thread_CancelLogin(); }, 0},
      {"cancel while opening", st::kOpening, [](Networker& n) { return n.n_thread_CancelLogin(); }, 0},
      {"cancel while running", st::kRcRunning, [](Networker& n) { return n.n_thread_CancelLogin(); }, 0},
      {"cancel connecting without a gateway", st::kConnecting, [](Networker& n) { return n.n_thread_CancelLogin(); }, 4098},
      {"cancel the login without a session", st::kAuthenticating, [](Networker& n) { return n.n_thread_CancelLogin(); }, 4098},
      {"password when idle", st::kIdle, [](Networker& n) { return n.n_thread_SendLoginPassword(u"pw", u""); }, 1},
      {"password when closing", st::kClosing, [](Networker& n) { return n.n_thread_SendLoginPassword(u"pw", u""); }, 1},
      {"password without a login session", st::kAuthenticating, [](Networker& n) { return n.n_thread_SendLoginPassword(u"pw", u""); }, 1},
      {"guest id without a login session", st::kAuthenticating, [](Networker& n) { return n.n_thread_SendLoginKovra(u"id", u"pw", u"", u""); }, 1},
      {"windows without a login session", st::kAuthenticating, [](Networker& n) { return n.n_thread_SendLoginWindows(u"u", u"d", u"pw", u""); }, 1},
      {"ldap when closing", st::kClosing, [](Networker& n) { return n.n_thread_SendLoginLdap(u"s", u"u", u"pw"); }, 1},
      {"rsa when idle", st::kIdle, [](Networker& n) { return n.n_thread_SendLoginRsa(u"u", u"1", u"pw", u""); }, 1},
      {"rsa pin when idle", st::kIdle, [](Networker& n) { return n.n_thread_SendLoginRsaPin(u"1234"); }, 1},
      {"access-control login when idle", st::kIdle, [](Networker& n) { return n.n_thread_SendLoginNAC(u"t", u"c2VjcmV0"); }, 1},
      {"ticket login when idle", st::kIdle, [](Networker& n) { return n.n_thread_ProvideNacTicketAndSendLogin(); }, 1},
      // The current user's own credentials never go to a Host a page chose.
      {"current user while authenticating", st::kAuthenticating, [](Networker& n) { return n.n_thread_SendCurrentUserLoginWindows(u""); }, 4103},
      {"current user 2FA when idle", st::kIdle, [](Networker& n) { return n.n_thread_SendCurrentUserLoginWindows(u"123456"); }, 4103},
      {"elevation with an empty password", st::kIdle, [](Networker& n) { return n.n_thread_SendElevationLogin(u"u", u"d", u"", true, true); }, 4097},
      {"elevation with no user", st::kRcRunning, [](Networker& n) { return n.n_thread_SendElevationLogin(u"", u"d", u"pw", false, true); }, 4097},
      {"elevation without a session", st::kRcRunning, [](Networker& n) { return n.n_thread_SendElevationLogin(u"u", u"d", u"pw", true, true); }, 4101},
      {"elevation request without a session", st::kRcRunning, [](Networker& n) { return n.n_thread_SendElevationRequest(); }, 4101},
  };
  (void)props;
  for (const Case& c : cases) {
    SetStatus(c.status);
    EXPECT_EQ(c.call(N()), c.expected) << c.what;
    EXPECT_EQ(N().GetSessionStatus(), c.status) << c.what << ": the status stays";
    EXPECT_EQ(N().m_bRetryCancelled.load(), 0) << c.what;
    for (const std::string& e : Events()) {
      EXPECT_EQ(e.rfind("SessionChanged", 0), std::string::npos) << c.what << ": " << e;
    }
  }
  SetStatus(st::kIdle);
}

TEST_F(Driver, TheSessionStatusPropertyReportsTheContainersStatuses) {
  ISabrinCore20* core = control_.Face().Core();
  const LONG reported[] = {0, 1, 2, 3, 4, 5, 5, 5, 6};
  for (std::int32_t internal = 8; internal >= 0; --internal) {
    SetStatus(internal);
    LONG value = -1;
    ASSERT_EQ(core->get_SessionStatus(&value), S_OK);
    EXPECT_EQ(value, reported[internal]) << internal;
    VARIANT_BOOL connected = VARIANT_FALSE;
    ASSERT_EQ(control_.get_IsConnected__nocheck(&connected), S_OK);
    EXPECT_EQ(connected != VARIANT_FALSE, internal > 1) << internal;
  }
  LONG privileges = -1;
  ASSERT_EQ(control_.get_AccessPrivileges__nocheck(&privileges), S_OK);
  EXPECT_EQ(privileges, 0) << "no Host: no privileges";
}

TEST_F(Driver, BeginWhileACloseIsUnderWayIsRefusedBeforeAnythingElse) {
  N().m_bCloseRequested = 1;
  EXPECT_EQ(N().n_thread_BeginSession(56, {}), 4098u) << "even an unknown kind";
  N().m_bCloseRequested = 0;
}

TEST_F(Driver, ElevationArgumentsAreCheckedBeforeTheRequestIsMade) {
  // No application: a request that reached the exec thread would answer QGA_ERROR.
  EXPECT_EQ(N().SendElevationLogin(u"user", u"d", u"", true, true), 4097u);
  EXPECT_EQ(N().SendElevationLogin(u"", u"d", u"pw", false, true), 4097u);
  EXPECT_EQ(N().SendElevationLogin(u"user", u"d", u"pw", true, true), 1u);
  EXPECT_EQ(N().BeginSession(53, {}), 1u) << "no exec thread to wait for";
}

TEST_F(Driver, CloseWhenIdleCompletesAtOnceAndWhileClosingOnlyMarksTheClose) {
  EXPECT_EQ(N().n_thread_Close(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"Closed"}));
  EXPECT_EQ(N().m_bCloseRequested.load(), 0);

  SetStatus(st::kClosing);
  EXPECT_EQ(N().n_thread_Close(), 0u);
  EXPECT_TRUE(Events().empty()) << "the final events complete it";
  EXPECT_EQ(N().m_bCloseRequested.load(), 1);
  EXPECT_EQ(N().GetSessionStatus(), st::kClosing);

  // Running: the reason is Close, the remote-management part's stop waits.
  N().m_bCloseRequested = 0;
  SetStatus(st::kRcRunning);
  EXPECT_EQ(N().n_thread_Close(), 0u);
  EXPECT_EQ(N().m_CloseReason.load(), X::kx_close_reason::kClose);
  EXPECT_EQ(N().m_bCloseRequested.load(), 1);
  const auto traces = NewTraces();
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Close: Post ClientCloseSession check"),
            traces.end());
  N().m_bCloseRequested = 0;
}

TEST(DriverSettings, AttemptsAndKioskModeAreReadAsSixteenBitValues) {
  struct Case {
    const char* ini;
    std::uint32_t attempts;
    std::uint32_t kiosk;
  };
  for (const Case& c : {Case{"", 1, 0},
                        Case{"[Sabrel]\nConnectAttempts=3\nKioskMode=1\n", 3, 1},
                        Case{"[Sabrel]\nConnectAttempts=0\n", 0, 0},
                        Case{"[Sabrel]\nConnectAttempts=65537\nKioskMode=65536\n", 1, 0},
                        Case{"[Sabrel]\nConnectAttempts=-1\n", 65535, 0},
                        Case{"[Other]\nConnectAttempts=5\n", 1, 0}}) {
    pgr::session_test::TempIni ini(c.ini);
    Networker driver;
    EXPECT_EQ(driver.m_ConnectAttempts, c.attempts) << c.ini;
    EXPECT_EQ(driver.m_KioskMode, c.kiosk) << c.ini;
    EXPECT_EQ(driver.m_AttemptCount.load(), 0);
    EXPECT_EQ(driver.m_hSaveLogEvent, nullptr) << "the log is not saved when full by default";
    EXPECT_EQ(driver.GetSessionStatus(), 0);
  }
}

// A name search that ignores the cancel for a while.
class SearchingSession final : public KxSessionSingleClient {
 public:
  SearchingSession() : KxSessionSingleClient(nullptr, nullptr) {}
  bool Cancelled() const { return searchCancelled_.load(); }
};

TEST_F(Driver, CloseWaitsForTheNameSearchWithoutHoldingTheLock) {
  SetStatus(st::kConnecting);
  SearchingSession search;
  N().m_pNameSearch = &search;
  std::atomic<bool> closed{false};
  std::thread exec([&] {
    N().n_thread_Close();
    closed = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!search.Cancelled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(search.Cancelled()) << "Close sets the search's cancel flag";
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(closed.load()) << "Close waits while the search runs";
  // What the session's open thread does when its search ends: it reads and changes the
  // driver's state, which needs the lock Close must not hold meanwhile.
  std::atomic<bool> changed{false};
  std::thread openThread([&] {
    N().SetSessionStatus(st::kConnecting, "search ended");
    changed = true;
    N().m_pNameSearch = nullptr;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!changed.load() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(changed.load()) << "the open thread was kept from the driver's state by Close";
  if (!changed.load()) N().m_pNameSearch = nullptr;  // lets Close go, so the test ends
  openThread.join();
  exec.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(N().m_bCloseRequested.load(), 1);
  const auto traces = NewTraces();
  const auto at = [&](const char* line) {
    return std::find(traces.begin(), traces.end(), std::string(line)) - traces.begin();
  };
  ASSERT_LT(at("Close: Name cancel>"), static_cast<long>(traces.size()));
  ASSERT_LT(at("Close: Name cancel<"), static_cast<long>(traces.size()));
  EXPECT_LT(at("Close: Name cancel>"), at("w"));
  EXPECT_LT(at("w"), at("Close: Name cancel<"));
  N().m_bCloseRequested = 0;
  SetStatus(st::kIdle);
}

TEST_F(Driver, AttemptsAreCountedAgainstTheSetting) {
  struct Case {
    std::uint32_t attempts;
    int made;
    bool exhausted;
  };
  for (const Case& c : {Case{1, 0, true}, Case{3, 0, false}, Case{3, 1, false}, Case{3, 2, true},
                        Case{0, 0, false}, Case{0, 500, false}}) {
    N().m_ConnectAttempts = c.attempts;
    N().m_AttemptCount = c.made;
    EXPECT_EQ(N().RetriesExhausted(), c.exhausted) << c.attempts << " after " << c.made;
    N().m_bRetryArmed = 1;
    N().m_bRetryCancelled = 0;
    EXPECT_EQ(N().RetryAllowed(), !c.exhausted);
    N().m_bRetryCancelled = 1;
    EXPECT_FALSE(N().RetryAllowed()) << "CancelLogin forbids retries";
  }
  N().StopRetry();
  EXPECT_EQ(N().m_AttemptCount.load(), 0);
  EXPECT_EQ(N().m_bRetryArmed.load(), 0);
  EXPECT_EQ(N().m_bRetryCancelled.load(), 0);
}

TEST_F(Driver, EachScheduledAttemptAnnouncesItsNumberOnce) {
  N().m_ConnectAttempts = 3;
  N().m_AttemptCount = 0;
  N().ScheduleRetry(Networker::kRetryDelayMs, tg::kRemoteControl);
  EXPECT_EQ(N().m_AttemptCount.load(), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"InfoWindow 1",
                                                "InfoMsg 2086 \"Connection attempt 2 of 3\""}));
  N().ScheduleRetry(Networker::kRetryDelayMs, tg::kRemoteControl);
  EXPECT_EQ(Events(), (std::vector<std::string>{"InfoWindow 1",
                                                "InfoMsg 2086 \"Connection attempt 3 of 3\""}));
  // Without end: no total.
  N().m_ConnectAttempts = 0;
  N().ScheduleRetry(Networker::kRetryDelayMs, tg::kRemoteControl);
  EXPECT_EQ(Events(), (std::vector<std::string>{"InfoWindow 1",
                                                "InfoMsg 2087 \"Connection attempt 4\""}));
  N().StopRetry();
  Events();
  EXPECT_EQ(N().m_pRetryTimer, nullptr);
}

TEST_F(Driver, KioskRestartAnnouncesItselfOnlyInKioskMode) {
  N().m_KioskMode = 0;
  N().ScheduleKioskRestart(Networker::kRetryDelayMs, tg::kRemoteControl);
  EXPECT_EQ(N().m_pKioskTimer, nullptr);
  EXPECT_TRUE(Events().empty());
  N().m_KioskMode = 1;
  N().ScheduleKioskRestart(Networker::kRetryDelayMs, tg::kRemoteControl);
  ASSERT_NE(N().m_pKioskTimer, nullptr);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "InfoMsg 2088 \"Kiosk mode: reestablishing connection\""}));
  // A tick before its time does nothing.
  N().m_pKioskTimer->startTick += 60000;
  Networker::KioskTimerProc(nullptr, WM_TIMER, reinterpret_cast<UINT_PTR>(N().m_pKioskTimer), 0);
  EXPECT_EQ(N().m_pKioskTimer->done, 0);
  EXPECT_TRUE(Events().empty());
  N().m_KioskMode = 0;
  N().StopRetry();
  Events();
}

// A remote-control session with no line: every send to the Host fails.
class LineLessSession final : public KxSessionSingleClientRc {
 public:
  LineLessSession() { SetStatusTo(9); }
};

TEST_F(Driver, EndingTheKindsOfAnOpenSession) {
  LineLessSession session;
  N().m_pSession = &session;
  N().m_SessionKind = tg::kRemoteControl;

  // Remote control beside a file transfer: the Host is asked to stop it; the send fails,
  // so the status stays and the end is reported as failed.
  SetStatus(st::kRcRunning);
  SetKind(X::kSlotQfm, 2);
  EXPECT_EQ(N().n_thread_EndSession(tg::kRemoteControl), 1u);
  EXPECT_EQ(N().GetSessionStatus(), st::kRcRunning);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 1", "EndSessionPost 1 0"}));

  // The file transfer: only its state moves to closing.
  EXPECT_EQ(N().n_thread_EndSession(tg::kFileTransfer), 0u);
  EXPECT_EQ(N().GetKindState(X::kSlotQfm), 3);
  EXPECT_EQ(N().GetSessionStatus(), st::kRcRunning);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 2"}));
  EXPECT_EQ(N().n_thread_EndSession(tg::kChat), 4098u) << "no chat runs";

  // The last kind of a session without remote control ends the whole connection.
  SetKind(X::kSlotQfm, 0);
  SetKind(X::kSlotVoid, 2);
  SetStatus(st::kRunningOther);
  EXPECT_EQ(N().n_thread_EndSession(tg::kVoid), 0u);
  EXPECT_EQ(N().GetSessionStatus(), st::kClosing);
  EXPECT_EQ(N().GetKindState(X::kSlotVoid), 0);
  EXPECT_EQ(N().m_SessionKind.load(), tg::kVoid);
  EXPECT_EQ(N().m_CloseReason.load(), X::kx_close_reason::kEndSession);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 5", "SessionChanged 5 8",
                                                "DisconnectPre", "InfoWindow 4"}));

  // Closing: nothing more may end.
  EXPECT_EQ(N().n_thread_EndSession(tg::kVoid), 4098u);

  // During the login only the kind being connected may end, and it ends everything.
  N().m_CloseReason = X::kx_close_reason::kLost;
  SetStatus(st::kAuthenticating);
  N().m_SessionKind = tg::kRemoteControl;
  EXPECT_EQ(N().n_thread_EndSession(tg::kChat), 4098u);
  EXPECT_EQ(N().n_thread_EndSession(tg::kRemoteControl), 0u);
  EXPECT_EQ(N().GetSessionStatus(), st::kClosing);
  EXPECT_EQ(N().m_CloseReason.load(), X::kx_close_reason::kLost) << "a lost line stays lost";

  N().m_pSession = nullptr;
  SetStatus(st::kIdle);
  Events();
}

TEST_F(Driver, EndingChatAndRemoteManagement) {
  LineLessSession session;
  N().m_pSession = &session;
  N().m_SessionKind = tg::kRemoteControl;

  // Chat beside remote control: the Host is told with the session flag; that send fails
  // here, so chat stays on.
  SetStatus(st::kRcRunning);
  SetKind(X::kSlotChat, 1);
  EXPECT_EQ(N().n_thread_EndSession(tg::kChat), 1u);
  EXPECT_EQ(N().GetChatState(), 1);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 4", "ChatUIEnd",
                                                "EndSessionPost 4 0"}));

  // Remote management beside a file transfer, remote control stopped: its part is stopped
  // (not started yet, so the stop waits), its state cleared, the connection kept.
  SetKind(X::kSlotChat, 0);
  SetKind(X::kSlotRm, 2);
  SetKind(X::kSlotQfm, 2);
  SetStatus(st::kRcStopped);
  EXPECT_EQ(N().n_thread_EndSession(tg::kRemoteManagement), 0u);
  EXPECT_EQ(N().GetKindState(X::kSlotRm), 0);
  EXPECT_EQ(N().StateSnapshot().bRmStopPending, 1);
  EXPECT_EQ(N().GetSessionStatus(), st::kRcStopped);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 3", "EndSessionPost 3 -1"}));

  // Chat as the last kind: the whole connection ends, its begin event posted once.
  SetKind(X::kSlotQfm, 0);
  SetKind(X::kSlotChat, 2);
  SetStatus(st::kRunningOther);
  EXPECT_EQ(N().n_thread_EndSession(tg::kChat), 0u);
  EXPECT_EQ(N().GetSessionStatus(), st::kClosing);
  EXPECT_EQ(Events(), (std::vector<std::string>{"EndSessionPre 4", "ChatUIEnd",
                                                "SessionChanged 5 8", "DisconnectPre",
                                                "InfoWindow 4"}));
  N().m_pSession = nullptr;
  SetKind(X::kSlotChat, 0);
  SetStatus(st::kIdle);
}

TEST_F(Driver, RemoteControlResumesOnlyWhereTheHostAllowsIt) {
  LineLessSession session;  // no handler: no feature words, so no privileges
  N().m_pSession = &session;
  SetStatus(st::kRcStopped);
  EXPECT_EQ(N().n_thread_BeginSession(tg::kRemoteControl, {}), 4103u);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(N().GetSessionStatus(), st::kRcStopped);
  N().m_pSession = nullptr;
  SetStatus(st::kIdle);
}

}  // namespace
