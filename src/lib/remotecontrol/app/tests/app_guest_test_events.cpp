// The Guest application's events: each event the engine posts to it, built as its poster
// builds it, and what the application then does (its hooks, the events it posts, the
// status reports, the objects it removes); the reconnect decision as a table of policy and
// how the session ended; and the cleared-to-go handlers by session kind.
//
// The application runs no exec loop here: the test delivers each event on its own thread,
// as the exec thread would, and every event the application posts is recorded and dropped.

#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/app/tests/counted_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config_access.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/client_handler.h"
#include "lib/session/client_session.h"
#include "lib/session/connection.h"
#include "lib/session/connection_line.h"
#include "lib/session/engine_events.h"
#include "lib/session/gateway.h"
#include "lib/session/gateway_sessions.h"
#include "lib/session/guest_config_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/station.h"
#include "lib/session/webconnect.h"
#include "support/test_env.h"

namespace pgr::rc_test {
namespace {

using namespace counted;

namespace fs = std::filesystem;

// What the application did, one line per hook call or post.
class EventsApp : public KxAppGuest {
 public:
  struct Posted {
    std::uint32_t code;
    Kx* target;
    std::uint32_t param1;
    std::uint32_t param2;
    std::uintptr_t param4;
    void* data;
  };
  struct Reconnect {
    std::string description;
    std::int32_t type;
  };

  // The lists hold the test's objects: the base must not close them.
  ~EventsApp() override {
    ClearLists();
    for (KxWebconnect* webconnect : GetWebconnects()) RemoveWebconnect(webconnect, false);
  }

  DWORD Open() override { return 0; }

  // The settings a test wants: a guest.xml with this policy and these attempts, read the
  // way Open reads it.
  void UseSettings(std::int32_t reconnectAction, std::int32_t attempts) {
    folder_ = pgr::test::TestHome() / ("guest-events-" + std::to_string(++folders_));
    fs::create_directories(folder_);
    KxXmlConfigKovraGuest program;
    ASSERT_EQ(program.CreateDefault(), 0u);
    program.UseNames();
    KxXmlTagInstance* connect = program.GetRootElement()->FindChild(2)->FindChild(kKxGuestTagConnect);
    connect->FindNumberAttribute(kKxGuestReconnect)->SelectEnumValue(reconnectAction);
    KxXmlSetNumber(connect, kKxGuestConnectAttempts, attempts);
    ASSERT_EQ(KxGuestConfigSave(program, (folder_ / "guest.xml").string().c_str(), nullptr), 0u);
    ASSERT_EQ(LoadGuestConfig(), 0u);
    ASSERT_NE(GetGuestConfig(), nullptr);
    ASSERT_EQ(GetGuestConfig()->GetReconnectAction(), reconnectAction);
  }

  bool GetDataFolder(KxString* folder) override {
    if (folder_.empty()) return false;
    folder->SetUtf8(folder_.string().c_str());
    return true;
  }

  // Any thread: a session's close thread posts too.
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    std::lock_guard<std::mutex> hold(lock_);
    if (event->code == kx_event::kStatusReport && event->data != nullptr) {
      texts.emplace_back(static_cast<const char16_t*>(event->data));
    }
    posted.push_back({event->code, event->target, event->param1, event->param2, event->param4, event->data});
    // A found station's copy is the event's data but not owned by it.
    if (event->code == kx_event::kGatewayStationFound || event->code == kx_event::kWebStationFound) {
      delete static_cast<KxStation*>(event->data);
      event->data = nullptr;
    }
    delete event;
    return 0;
  }

  DWORD NewSession(KxEnginePhonebookEntry* entry, std::int32_t sessionType) override {
    const KxString* description = entry != nullptr ? entry->GetDescription() : nullptr;
    reconnects.push_back({entry == nullptr ? "(null)" : description != nullptr ? description->GetUtf8() : "",
                          sessionType});
    delete entry;
    return 0;
  }

  void Call(const std::string& what) { calls.push_back(what); }
  void OnStatusEvent(void* text, std::uint32_t kind, std::uint32_t status) override {
    Call("status " + std::to_string(kind) + " " + std::to_string(status) +
         (text != nullptr ? " text" : ""));
  }
  void OnProgressEvent(void* text) override { Call(std::string("progress") + (text ? " text" : "")); }
  void OnEvent1301(void* data) override { Call(data != nullptr ? "1301 data" : "1301"); }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc*) override {
    Call("StartGuiRc");
    KxWindow* window = windowToGive;
    windowToGive = nullptr;
    return window;
  }
  void OnEndGuiRc(KxSession*) override { Call("EndGuiRc"); }
  void StartQfm(KxSessionSingleClientRc*) override { Call("StartQfm"); }
  void OnEvent11053(KxSession*) override { Call("11053"); }
  void StartRm(KxSessionSingleClientRc*) override { Call("StartRm"); }
  void StartVoid(KxSessionSingleClientRc*) override { Call("StartVoid"); }
  void Hook102(KxSession*) override { Call("102"); }
  void Hook103(KxSession*) override { Call("103"); }
  void OnChatStarted(KxSession*) override { Call("ChatStarted"); }
  void OnChatEnded(KxSession*) override { Call("ChatEnded"); }
  void Hook106(KxSession*) override { Call("106"); }
  void Hook107(KxSession*) override { Call("107"); }
  void Hook108(KxSession*) override { Call("108"); }
  void Hook109(KxSession*) override { Call("109"); }
  void StartMsg(KxSessionSingleClientRc*) override { Call("StartMsg"); }
  void StartInv(KxSessionSingleClientRc*) override { Call("StartInv"); }
  void StartRun(KxSessionSingleClientRc*) override { Call("StartRun"); }
  void StartSys(KxSessionSingleClientRc*, std::uint32_t value) override {
    Call("StartSys " + std::to_string(value));
  }
  void Hook114(KxSession*) override { Call("114"); }
  void OnWindowBound(KxSessionSingleClientRc*, KxWindow*, bool reuse) override {
    Call(reuse ? "WindowBound reuse" : "WindowBound");
  }
  void OnFileBoxAction(Kx*, void* record) override { Call(record ? "FileBox record" : "FileBox"); }
  bool HasNetworkAddress() override { return networkAddress; }

  // Delivers one event as the exec loop does: what the application does not consume, the
  // loop deletes.
  void Hand(KxEvent* event) {
    ASSERT_NE(event, nullptr);
    if (!ProcessEvent(event)) delete event;
  }
  // Status reports made (kind, number), from the posts; `errorsOnly` leaves out progress
  // (kind 1), which a session's own close also reports, from its close thread.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Reports(bool errorsOnly = false) {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Posted& p : posted) {
      if (p.code == kx_event::kStatusReport || (!errorsOnly && p.code == kx_event::kProgressReport)) {
        out.push_back({p.param1, p.param2});
      }
    }
    return out;
  }
  void Forget() {
    // Report texts are the posts' own blocks, already freed with the events.
    posted.clear();
    texts.clear();
    calls.clear();
    reconnects.clear();
  }

  std::vector<Posted> posted;
  std::vector<std::u16string> texts;  // of the error reports
  std::vector<std::string> calls;
  std::vector<Reconnect> reconnects;
  KxWindow* windowToGive = nullptr;
  bool networkAddress = true;

 private:
  std::mutex lock_;
  fs::path folder_;
  int folders_ = 0;
};

// A remote-control session of a kind, with an entry the reconnect copies (told apart by
// its description), that never opens: the entry has no address to call.
struct RcFixture {
  explicit RcFixture(DWORD kind = 53, const char* description = "desk-1") {
    auto* entry = new KxEnginePhonebookEntry();
    entry->SetDescription(KxString(description, true));
    session.SetHandler(&handler);
    // The open refuses the entry (nothing to call) but keeps it as the session's own.
    session.Open(entry, 0);
    session.SetSessionKind(kind);
  }
  KxSessionSingleClientRc session;
  KxHandlerSessionClientRc handler{&session};
};

KxEvent* SessionEvent(KxApp* app, std::uint32_t code, Kx* session) {
  return KxEvent::NewArgs(app, code, 0, 0, 0, KxEvent::Ref(session));
}


// A handler whose Host said what the test wants.
class HostSaysHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void Offer(DWORD list) { featureList_ = list; }
  void Refuse(BYTE error, const char* message) {
    hostError_ = error;
    hostErrorMessage_.SetUtf8(message);
  }
};

// A gateway's session as the application tells it: by its class name (a real one would
// want a transport).
struct GatewaySessionStandIn : Kx {
  const char* GetClassName() const override { return "KxSessionSingleClientGateway"; }
};

// ---- events that go to a hook, and events taken without action ----

TEST(KxAppGuestEvents, EachSessionNoticeReachesItsHook) {
  struct Case {
    std::uint32_t code;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {11030, {"102", "EndGuiRc"}},
      {11051, {"EndGuiRc"}},
      {11052, {"ChatEnded"}},
      {11053, {"11053"}},
      {11054, {"102"}},
      {11055, {"106"}},
      {11056, {"107"}},
      {11057, {"108"}},
      {11058, {"109"}},
      {11106, {"103"}},
      {11107, {"ChatEnded", "114"}},
      {11109, {"ChatStarted"}},
      // Taken, and nothing done: neither a hook nor the base's handling.
      {1036, {}}, {1037, {}}, {11012, {}}, {11029, {}}, {11033, {}}, {11034, {}}, {11035, {}},
      {11037, {}}, {11044, {}}, {11046, {}}, {11049, {}}, {11050, {}}, {11061, {}}, {11062, {}},
      {11063, {}}, {11065, {}}, {11112, {}}, {11113, {}}, {11114, {}}, {19010, {}},
  };
  EventsApp app;
  RcFixture rc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    app.Forget();
    KxEvent* event = SessionEvent(&app, c.code, &rc.session);
    EXPECT_TRUE(app.ProcessEvent(event)) << "consumed";
    EXPECT_EQ(app.calls, c.calls);
    EXPECT_TRUE(app.posted.empty());
    EXPECT_TRUE(app.reconnects.empty());
  }
}

TEST(KxAppGuestEvents, ReportsAndNoticesReachTheirHooksWithTheirValues) {
  EventsApp app;
  // Report texts are C-heap blocks the event owns.
  auto text = [] {
    const std::u16string value = u"Host busy";
    auto* block = static_cast<char16_t*>(std::malloc((value.size() + 1) * sizeof(char16_t)));
    std::copy(value.c_str(), value.c_str() + value.size() + 1, block);
    return block;
  };
  app.Hand(KxEvent::NewDataArgs(&app, kx_event::kStatusReport, 2, 27, text(), true, 0));
  app.Hand(KxEvent::NewDataArgs(&app, kx_event::kProgressReport, 1, 3, text(), true, 0));
  app.Hand(KxEvent::NewDataArgs(&app, kx_event::kGuestSlotNotice, 0, 0, text(), true, 0));
  int record = 0;
  app.Hand(KxEvent::NewDataArgs(&app, 11115, 0, 0, &record, false, 0));
  EXPECT_EQ(app.calls, (std::vector<std::string>{"status 2 27 text", "progress text", "1301 data", "FileBox record"}));
}

// ---- status reports of failures ----

TEST(KxAppGuestEvents, FailuresAreReportedWithTheirNumbers) {
  EventsApp app;
  RcFixture rc;
  HostSaysHandler handler(&rc.session);
  rc.session.SetHandler(&handler);

  // The gateway's search found no gateway: a progress report of the application's own.
  app.Hand(KxEvent::NewArgs(&app, kx_event::kGatewayOpenError));
  // The key exchange found no level both ends allow.
  app.Hand(SessionEvent(&app, kx_event::kKeyExchangeFailed, &rc.session));
  // The Host refused: classic encryption ('<'), then its own error text.
  handler.Refuse('<', "");
  app.Hand(SessionEvent(&app, kx_event::kHostRefused, &rc.session));
  handler.Refuse(3, "maintenance window");
  app.Hand(SessionEvent(&app, kx_event::kHostRefused, &rc.session));
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 5}, {3, 6}, {3, 7}, {3, 9}};
  EXPECT_EQ(app.Reports(), expected);
  // The texts are the application's own, the Host's text put into the last.
  ASSERT_EQ(app.texts.size(), 3u);
  EXPECT_EQ(app.texts[0], u"Host and Guest can't agree on encryption");
  EXPECT_EQ(app.texts[1], u"Host does not allow classic encryption. Try another encryption");
  EXPECT_EQ(app.texts[2], u"Host generic error maintenance window");
  rc.session.SetHandler(&rc.handler);
}

// ---- the reconnect decision ----

// Policy by how the session ended. "Host ended" is the Host's end record or its hang-up
// (end reason 4); "line lost" any other failure of the call (5); "Guest ended" a session
// the Guest gave up on (3).
TEST(KxAppGuestEvents, AnEndedSessionReconnectsAsThePolicySays) {
  enum { kNever = 12, kHost = 13, kAbnormal = 14, kAlways = 15 };
  struct Case {
    std::int32_t policy;
    DWORD reason;
    bool reconnects;
  };
  const Case cases[] = {
      {kNever, 4, false},    {kNever, 5, false},    {kNever, 3, false},
      {kHost, 4, true},      {kHost, 5, false},     {kHost, 3, false},
      {kAbnormal, 4, false}, {kAbnormal, 5, true},  {kAbnormal, 3, false},
      {kAlways, 4, true},    {kAlways, 5, true},    {kAlways, 3, false},
      {kAlways, 6, false},  // a reason nobody sets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "policy " << c.policy << " reason " << c.reason);
    EventsApp app;
    app.UseSettings(c.policy, 3);
    RcFixture rc(54, "files-at-desk-7");
    rc.session.SetEndReason(c.reason);
    app.OnSessionEnded(&rc.session);
    if (c.reconnects) {
      ASSERT_EQ(app.reconnects.size(), 1u);
      // A copy of the session's entry, and the session's own kind.
      EXPECT_EQ(app.reconnects[0].description, "files-at-desk-7");
      EXPECT_EQ(app.reconnects[0].type, 54);
      EXPECT_NE(rc.session.GetOwnerEntry(), nullptr) << "the session keeps its own entry";
    } else {
      EXPECT_TRUE(app.reconnects.empty());
    }
    EXPECT_EQ(app.GetReconnectCounter(), 0) << "only failed connects count";
  }
}

// A call that never came through (end reasons 0 to 2) is tried again until the attempts
// the settings allow are used up, whatever the policy; the counter starts over after.
TEST(KxAppGuestEvents, AFailedConnectIsRetriedUntilTheAttemptsAreUsedUp) {
  struct Case {
    std::int32_t attempts;  // -1: no settings document
    int failures;
    std::vector<int> retriedAfter;  // failures (from 1) that were retried
    std::vector<int> counters;      // the counter after each failure
  };
  const Case cases[] = {
      {3, 3, {1, 3}, {2, 0, 2}},
      {1, 2, {}, {0, 0}},
      // Each retry counts twice (the failure and the new attempt): two attempts allow as
      // many retries as three, four one more.
      {2, 3, {1, 3}, {2, 0, 2}},
      {4, 3, {1, 2}, {2, 4, 0}},
      // Without a document three attempts are allowed.
      {-1, 2, {1}, {2, 0}},
      // 0: without end.
      {0, 4, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attempts " << c.attempts);
    EventsApp app;
    if (c.attempts >= 0) app.UseSettings(12, c.attempts);
    std::vector<int> retried, counters;
    for (int failure = 1; failure <= c.failures; ++failure) {
      RcFixture rc(53);
      rc.session.SetEndReason(static_cast<DWORD>(failure % 3));  // 0, 1 and 2 alike
      app.reconnects.clear();
      app.OnSessionEnded(&rc.session);
      if (!app.reconnects.empty()) retried.push_back(failure);
      counters.push_back(app.GetReconnectCounter());
    }
    EXPECT_EQ(retried, c.retriedAfter);
    EXPECT_EQ(counters, c.counters);
  }
}

TEST(KxAppGuestEvents, OnlyRemoteControlSessionsReconnect) {
  EventsApp app;
  app.UseSettings(15, 0);
  KxSessionSingleClient plain(nullptr, nullptr);
  app.OnSessionEnded(&plain);
  app.OnSessionEnded(nullptr);
  EXPECT_TRUE(app.reconnects.empty());
  EXPECT_EQ(app.GetReconnectCounter(), 0);
}

// The ended event decides, then removes and deletes the session with its handler.
TEST(KxAppGuestEvents, TheEndedEventDecidesThenDeletesTheSession) {
  EventsApp app;
  app.UseSettings(15, 3);
  auto* session = new KxSessionSingleClientRc();
  auto* handler = new KxHandlerSessionClientRc(session);
  session->SetHandler(handler);
  auto* entry = new KxEnginePhonebookEntry();
  entry->SetDescription(KxString("desk-9", true));
  session->Open(entry, 0);
  session->SetSessionKind(53);
  session->SetEndReason(5);
  app.AddSession(session);
  app.Hand(SessionEvent(&app, kx_event::kSessionEnded, session));
  ASSERT_EQ(app.reconnects.size(), 1u);
  EXPECT_EQ(app.reconnects[0].description, "desk-9");
  EXPECT_TRUE(app.GetSessions().empty());
}

// The transport ends a lost line's calls with the hang-up code, which the session may take
// for the Host's end: the lost line's event says otherwise, unless the Host sent its end
// record. Sessions on other lines keep their reason.
TEST(KxAppGuestEvents, ALostLineMarksItsSessionsUnlessTheHostEndedThem) {
  struct Line : KxConnection {
    Line() : KxConnection(nullptr) {}
    bool HasNoPeer() override { return false; }
    bool HasPeer() override { return true; }
  };
  for (bool hostEnded : {false, true}) {
    SCOPED_TRACE(hostEnded);
    EventsApp app;
    Line lost, other;
    auto* session = new KxSessionSingleClientRc(&lost, nullptr);
    auto* handler = new KxHandlerSessionClientRc(session);
    session->SetHandler(handler);
    session->SetEndReason(4);
    if (hostEnded) {
      const BYTE record[2] = {0x10, 0x08};
      handler->OnParseHostEnded(session, record, sizeof record);
    }
    auto* bystander = new KxSessionSingleClientRc(&other, nullptr);
    bystander->SetEndReason(4);
    app.AddSession(session);
    app.AddSession(bystander);
    // A lost-line report is acted on only for a line the application still has.
    app.AddConnection(&lost);
    app.AddConnection(&other);
    app.Hand(KxEvent::NewArgs(&app, kx_event::kConnectionLost, 0, 0, 0, KxEvent::Ref(&lost)));
    EXPECT_EQ(session->GetEndReason(), hostEnded ? 4u : 5u);
    EXPECT_EQ(bystander->GetEndReason(), 4u);
    EXPECT_TRUE(session->WaitClosed(10000));
    app.RemoveSession(session, true);
    app.RemoveSession(bystander, true);
    app.RemoveConnection(&lost, false);
    app.RemoveConnection(&other, false);
  }
}

// ---- a connect that failed, and a session that failed ----

TEST(KxAppGuestEvents, AFailedConnectIsReportedOnlyOnTheLastAttempt) {
  struct Case {
    std::int32_t attempts;  // -1: no settings document (one attempt)
    std::int32_t counter;
    bool network;
    std::uint32_t report;  // 0: none
  };
  const Case cases[] = {
      {-1, 0, true, 27}, {-1, 0, false, 28}, {3, 0, true, 0}, {3, 1, true, 0},
      {3, 2, true, 27},  {3, 5, false, 28},  {0, 7, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attempts " << c.attempts << " counter " << c.counter);
    EventsApp app;
    if (c.attempts >= 0) app.UseSettings(12, c.attempts);
    app.SetReconnectCounter(c.counter);
    app.networkAddress = c.network;
    RcFixture rc(53);
    app.Hand(SessionEvent(&app, 11032, &rc.session));
    EXPECT_EQ(rc.session.GetEndReason(), 3u);
    // The session's close runs on its own thread; it ends before the session goes.
    EXPECT_TRUE(rc.session.WaitClosed(10000));
    const auto reports = app.Reports(true);
    if (c.report == 0) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0], (std::pair<std::uint32_t, std::uint32_t>{3, c.report}));
    }
    EXPECT_EQ(app.GetReconnectCounter(), c.counter) << "counted when the session ends";
  }
}

TEST(KxAppGuestEvents, AFailedSessionIsReportedAndClosedKeepingAnEarlierReason) {
  for (DWORD before : {0u, 5u}) {
    SCOPED_TRACE(before);
    EventsApp app;
    RcFixture rc(53);
    rc.session.SetEndReason(before);
    app.Hand(SessionEvent(&app, 11066, &rc.session));
    EXPECT_EQ(rc.session.GetEndReason(), before == 0 ? 3u : before);
    EXPECT_TRUE(rc.session.WaitClosed(10000));
    EXPECT_EQ(app.Reports(true), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 60}}));
  }
}

// ---- cleared to go ----

TEST(KxAppGuestEvents, ClearedToGoStartsTheModuleOfTheSessionsKind) {
  struct Case {
    std::uint32_t code;
    std::uint32_t param1;
    std::string call;  // empty: none (the chat sends its flag on the session)
  };
  const Case cases[] = {
      {11021, 0, ""},         {11022, 0, "StartQfm"}, {11023, 0, "StartRm"},
      {11024, 0, "StartMsg"}, {11025, 0, "StartInv"}, {11026, 0, "StartRun"},
      {11027, 61, "StartSys 61"}, {11059, 0, "StartVoid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EventsApp app;
    RcFixture rc(53);
    app.SetReconnectCounter(2);
    app.Hand(KxEvent::NewDataArgs(&app, c.code, c.param1, 0, &rc.session, false, KxEvent::Ref(&rc.session)));
    EXPECT_EQ(app.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    EXPECT_TRUE(app.posted.empty());
    EXPECT_EQ(app.GetReconnectCounter(), 0) << "a call that came through ends the failures in a row";

    // A gateway's session has no module: it is closed, whatever the event.
    app.Forget();
    GatewaySessionStandIn gatewaySession;
    app.Hand(KxEvent::NewDataArgs(&app, c.code, c.param1, 0, &gatewaySession, false, 0));
    EXPECT_TRUE(app.calls.empty());
    ASSERT_EQ(app.posted.size(), 1u);
    EXPECT_EQ(app.posted[0].code, 11008u);
    EXPECT_EQ(app.posted[0].target, &gatewaySession);

    // Without a session nothing happens.
    app.Forget();
    app.Hand(KxEvent::NewDataArgs(&app, c.code, c.param1, 0, nullptr, false, 0));
    EXPECT_TRUE(app.calls.empty());
    EXPECT_TRUE(app.posted.empty());
  }
}

TEST(KxAppGuestEvents, ClearedToGoBindsTheWindowAndSaysTheSessionStarted) {
  EventsApp app;
  RcFixture rc(53);
  HostSaysHandler handler(&rc.session);
  rc.session.SetHandler(&handler);
  auto cleared = [&] {
    app.Forget();
    app.Hand(KxEvent::NewDataArgs(&app, 11020, 0, 0, &rc.session, false, KxEvent::Ref(&rc.session)));
  };
  // No window to give: nothing bound; the start notice goes out with the session.
  cleared();
  EXPECT_EQ(app.calls, (std::vector<std::string>{"StartGuiRc"}));
  ASSERT_EQ(app.posted.size(), 1u);
  EXPECT_EQ(app.posted[0].code, 11050u);
  EXPECT_EQ(app.posted[0].data, &rc.session);

  // A window is bound; a second cleared-to-go with a window already there reuses it.
  app.windowToGive = new KxWindow();
  cleared();
  EXPECT_EQ(app.calls, (std::vector<std::string>{"StartGuiRc", "WindowBound"}));
  EXPECT_NE(rc.session.GetWindow(), nullptr);
  app.windowToGive = new KxWindow();
  cleared();
  EXPECT_EQ(app.calls, (std::vector<std::string>{"StartGuiRc", "WindowBound reuse"}));

  // A Host whose features say the module starts itself gets no notice.
  for (DWORD bits : {4u, 8u}) {
    handler.Offer(bits);
    cleared();
    EXPECT_TRUE(app.posted.empty()) << bits;
  }
  rc.session.SetHandler(&rc.handler);
}

// ---- lines, gateways and web connects ----

TEST(KxAppGuestEvents, AGatewayThatFailedIsClosedAndDeleted) {
  for (std::uint32_t code : {1005u, 1006u, 11016u}) {
    SCOPED_TRACE(code);
    EventsApp app;
    std::vector<std::string> log;
    auto* gateway = new CountedGateway(&log);
    app.AddGateway(gateway);
    app.Hand(KxEvent::NewArgs(&app, code, 0, 0, 0, KxEvent::Ref(gateway)));
    EXPECT_EQ(log, (std::vector<std::string>{"gateway closed", "gateway deleted"}));
    EXPECT_TRUE(app.GetGateways().empty());
  }
}

TEST(KxAppGuestEvents, AWebConnectThatFailedIsClosedAndDeleted) {
  for (std::uint32_t code : {1020u, 1028u}) {
    SCOPED_TRACE(code);
    EventsApp app;
    std::vector<std::string> log;
    auto* webconnect = new CountedWebconnect(&log);
    app.AddWebconnect(webconnect);
    app.Hand(KxEvent::NewArgs(&app, code, 0, 0, 0, KxEvent::Ref(webconnect)));
    EXPECT_EQ(log, (std::vector<std::string>{"webconnect closed", "webconnect deleted"}));
    EXPECT_TRUE(app.GetWebconnects().empty());
  }
  // One the application does not list is not touched.
  EventsApp app;
  std::vector<std::string> log;
  CountedWebconnect stranger(&log);
  app.Hand(KxEvent::NewArgs(&app, 1020, 0, 0, 0, KxEvent::Ref(&stranger)));
  EXPECT_TRUE(log.empty());
}

// A found station is the event's to delete, also when its gateway is gone.
TEST(KxAppGuestEvents, AFoundStationForAnObjectNoLongerListedIsDropped) {
  EventsApp app;
  std::atomic<int> deaths{0};
  struct CountedStation : KxStation {
    explicit CountedStation(std::atomic<int>* d) : d_(d) {}
    ~CountedStation() override { ++*d_; }
    std::atomic<int>* d_;
  };
  std::vector<std::string> log;
  CountedGateway gone(&log);
  for (std::uint32_t code : {1008u, 1022u}) {
    app.Hand(KxEvent::NewData(&app, code, new CountedStation(&deaths), false, KxEvent::Ref(&gone)));
  }
  EXPECT_EQ(deaths.load(), 2);
  EXPECT_TRUE(log.empty());
}

// Codes the Guest application does not know go to the base application.
TEST(KxAppGuestEvents, OtherCodesGoToTheBase) {
  EventsApp app;
  std::vector<std::string> log;
  auto* gateway = new CountedGateway(&log);
  app.AddGateway(gateway);
  // 10003: the base's own "closed".
  app.Hand(KxEvent::NewArgs(&app, kx_event::kAppClosed));
  EXPECT_EQ(app.GetStatus(), kx_app_status::kClosed);
  // A code nobody handles is left to the loop.
  KxEvent* unknown = KxEvent::NewArgs(&app, 4242);
  EXPECT_FALSE(app.ProcessEvent(unknown));
  delete unknown;
  app.RemoveGateway(gateway, true);
}

}  // namespace
}  // namespace pgr::rc_test
