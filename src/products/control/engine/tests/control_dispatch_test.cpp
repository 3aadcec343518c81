// The control's event dispatcher: each engine event about a control's connection reaches
// the control as the driver call, UI task or trace it calls for, and is consumed or passed
// on to the Guest application; without a control the event takes the Guest path. Status
// reports reach the control with their message numbers and localised texts.

#include "products/control/tests/raised_lines.h"
#include "products/control/engine/control_dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "control_glue_fixture.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "lib/remotecontrol/rc_host_codec.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/remotecontrol_testing.h"
#include "lib/session/gateway.h"
#include "lib/session/phonebook_entry_engine.h"
#include "lib/session/webconnect.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker_task.h"
#include "products/control/engine/kx_window_x.h"
#include "products/control/status_text_table.h"
#include "products/control/ui/status_window.h"
#include "products/control/ui/string_table.h"

namespace pgr::control_test {
namespace {

class GuestApp : public KxAppGuest {
 public:
  ~GuestApp() override { ClearLists(); }
};

// The registry of the control's application: one control, for gEntryWithControl.
class Registry final : public KxControlRegistry {
 public:
  explicit Registry(CQRavixCtrl* control) : control_(control) {}
  CQRavixCtrl* FindControl(void* entry) override {
    return entry != nullptr && (entry == &gEntryWithControl || entry == extra) ? control_
                                                                              : nullptr;
  }
  // A further entry of the control (one the dispatcher may delete).
  void* extra = nullptr;
  CQRavixCtrl* FindControlFor(Kx* object) override { return FindControl(ReadEntry(object)); }
  bool UseDriver(QRavix::X::Networker* driver) override { return driver != goneDriver; }
  // A driver whose control went: its requests still queued are not run.
  QRavix::X::Networker* goneDriver = nullptr;
  void SetCurrentControl(CQRavixCtrl* control) override { current = control; }
  KxStatusTextTable& GetStatusTextTable() override { return table; }
  CQRavixCtrl* current = reinterpret_cast<CQRavixCtrl*>(1);
  KxStatusTextTable table;

 private:
  CQRavixCtrl* control_;
};

// Records what reaches the Guest handling instead of running it.
class TestDispatch : public KxControlDispatch {
 public:
  using KxControlDispatch::KxControlDispatch;
  std::vector<std::uint32_t> passed;

 protected:
  bool PassOn(KxEvent* event) override {
    passed.push_back(event->code);
    delete event;
    return true;
  }
  void* SessionEntry(KxSessionSingleClientRc* session) override { return ReadEntry(session); }
  void GuestWindowBound(KxSessionSingleClientRc* session, KxWindow*, bool) override {
    auto* entry = static_cast<KxEnginePhonebookEntry*>(ReadEntry(session));
    guestSawBlanked.push_back(entry != nullptr && entry->GetScreenBlanked());
  }

 public:
  std::vector<bool> guestSawBlanked;
};

class DispatchTest : public ControlGlueTest {
 protected:
  GuestApp guest;
  Registry registry{&control};
  TestDispatch dispatch{guest, registry};

  // The driver holds the connection or session at a status past idle while a Close is
  // under way: the object's deletion ends that Close.
  void AwaitClose(KxConnection* connection, KxSession* session) {
    Driver().LockCallbacks();
    Driver().currentConnection = connection;
    Driver().currentSession = session;
    Driver().UnlockCallbacks();
    Driver().SetSessionStatus(session != nullptr ? 3 : 1);
    Driver().m_bCloseRequested = 1;
  }
};

struct EventCase {
  const char* what;
  std::uint32_t code;
  // Where the object goes: param4, data.
  bool inData;
  std::uint32_t param1, param2, param3;
  bool passed;                             // reached the Guest handling
  std::vector<std::string> driverCalls;    // on the exec thread
  std::vector<std::string> raised;         // on the control's thread
  std::vector<std::string> uiDriverCalls;  // driver calls made from UI tasks
  const char* trace;                       // null: none
};

TEST_F(DispatchTest, EventsAboutAControlsSessionReachItsDriverOrItsThread) {
  const EventCase cases[] = {
      {"lost", 1014, false, 0, 0, 0, true, {"HandleConnectionLost"}, {}, {}, nullptr},
      {"no more Guests", 11017, false, 0, 0, 0, true, {"HandleConnectionRefused"},
       {"OnErrorMsg"}, {}, nullptr},
      {"refused", 11030, false, 0, 0, 0, true, {"HandleConnectionRefused"}, {}, {}, nullptr},
      {"notice 38", 11038, false, 77, 0, 0, true, {"SessionNotice"}, {}, {}, nullptr},
      {"no encryption", 11039, false, 0, 0, 0, false, {"OnEncryptionNoMatch"}, {"OnErrorMsg"}, {},
       "KxEvent::ClientEncryptionNoMatch"},
      {"notice 40", 11040, false, 0, 0, 0, true, {"SessionCall"}, {}, {}, nullptr},
      {"skin", 11060, true, 4, 0, 0, false, {"OnClientSkinConnected"}, {}, {}, nullptr},
      {"user state", 11062, false, 0, 0, 0, false, {}, {"OnHostUserStateChanged"}, {}, nullptr},
      {"uac bits", 11063, false, 0, 0, 0, false, {}, {"OnHostUACBitsChanged"}, {}, nullptr},
      {"multi chat start", 11106, false, 0, 0, 0, true, {"OnRcClientMultiChatStart"}, {}, {},
       "KxEvent::RcClientMultiChatStart"},
      {"multi chat end", 11107, false, 0, 0, 0, true, {"OnRcClientMultiChatEnd"}, {}, {},
       "KxEvent::RcClientMultiChatEnd"},
      {"blank result", 11112, false, 5, 0, 0, false, {}, {"OnBlankScreenResult"}, {}, nullptr},
      {"monitor driver", 11113, false, 1, 0, 0, false, {}, {"OnInstallMonitorDriverResult"}, {},
       nullptr},
      // No check is pending, so the answer changes nothing.
      {"blank check answer", 11114, false, 6, 0, 0, false, {}, {}, {}, nullptr},
      {"recording", 11117, false, 1, 9, 0, false, {}, {"OnSessionRecordingState"}, {}, nullptr},
      {"rm notice", 18001, true, 0, 0, 0, true, {"RemoteManagementNotice"}, {}, {}, nullptr},
      {"clipboard data", 19002, false, 0, 0, 0, false, {"ClipboardReceived"}, {}, {}, nullptr},
      {"clipboard progress", 19003, false, 10, 20, 0, false, {"ClipboardProgress"}, {"OnClipboardTransfer"}, {},
       nullptr},
      {"clipboard done", 19004, false, 0, 0, 0, false, {"ClipboardDone"}, {"OnClipboardTransferEnd"}, {}, nullptr},
      {"clipboard failed", 19005, false, 3, 0, 0, false, {"ClipboardFailed"}, {"OnClipboardTransferFailed"}, {},
       nullptr},
  };
  // The blank-screen answers may ask the user; the box answers at once here.
  std::vector<UINT> boxes;
  QRavix::X::SetBlankBoxForTest(&Driver(), [&boxes](UINT text, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  for (const bool withControl : {true, false}) {
    for (const EventCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (withControl ? " with" : " without")
                                        << " control");
      KxSessionSingleClientRc session;
      SetEntry(&session, withControl ? &gEntryWithControl : &gEntryWithoutControl);
      Driver().ClearCalls();
      control.ClearRaised();
      dispatch.passed.clear();
      const std::size_t tracesBefore = control.Traces().size();
      KxEvent* event = c.inData
          ? KxEvent::NewData(&guest, c.code, &session, false, KxEvent::Ref(&session))
          : KxEvent::NewArgs(&guest, c.code, c.param1, c.param2, c.param3, KxEvent::Ref(&session));
      event->param1 = c.param1;
      EXPECT_TRUE(dispatch.DispatchEvent(event));
      if (withControl) {
        EXPECT_EQ(dispatch.passed.size(), c.passed ? 1u : 0u);
        EXPECT_EQ(Driver().CallNames(), c.driverCalls);
        EXPECT_TRUE(control.RaisedEvents().empty());  // not before the control's thread runs
        control.RunUiTasks();
        EXPECT_EQ(control.RaisedNames(), c.raised);
        std::vector<std::string> uiCalls = Driver().CallNames();
        uiCalls.erase(uiCalls.begin(), uiCalls.begin() + c.driverCalls.size());
        EXPECT_EQ(uiCalls, c.uiDriverCalls);
        // The dispatcher's own line, once; the driver's lines (its callbacks') aside.
        const auto traces = control.Traces();
        int dispatcherLines = 0;
        for (std::size_t i = tracesBefore; i < traces.size(); ++i) {
          if (traces[i].rfind("KxEvent::", 0) == 0) {
            ++dispatcherLines;
            if (c.trace != nullptr) { EXPECT_EQ(traces[i], c.trace); }
          }
        }
        EXPECT_EQ(dispatcherLines, c.trace != nullptr ? 1 : 0);
      } else {
        // No control: nothing reaches it; the passing events take the Guest path, and so
        // does the encryption failure, which only the control consumes.
        EXPECT_EQ(dispatch.passed.size(), c.passed || c.code == 11039 ? 1u : 0u);
        EXPECT_TRUE(Driver().Calls().empty());
        EXPECT_EQ(control.PendingUiTasks(), 0u);
      }
    }
  }
  QRavix::X::SetBlankBoxForTest(&Driver(), nullptr);
  // A Host that failed the blank command is told to the user once; the driver's install
  // answer moves the state without a box.
  EXPECT_EQ(boxes.size(), 1u);
}

// A Host's clipboard that no control takes: the session has none, or its control did not
// ask for the clipboard. Either way the store goes with its event.
TEST_F(DispatchTest, AClipboardNoControlTakesGoesWithItsEvent) {
  const std::size_t before = KxClipboardStoresLiveForTest();
  for (int* entry : {&gEntryWithoutControl, &gEntryWithControl}) {
    KxSessionSingleClientRc session;
    SetEntry(&session, entry);
    auto store = std::make_unique<KxClipboardStore>();
    store->Add({13, ""}, std::vector<BYTE>(4096, 'x'));
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEventClipboard::New(&guest, std::move(store), KxEvent::Ref(&session))));
    control.RunUiTasks();
    EXPECT_EQ(KxClipboardStoresLiveForTest(), before) << (entry == &gEntryWithControl);
  }
  EXPECT_TRUE(dispatch.passed.empty());
}

// The session learnt the Host's screen size: the control's containers hear of it on the
// control's thread, once it is known; the Guest's own handling of the event goes on.
TEST_F(DispatchTest, TheHostsScreenSizeReachesTheControlsContainers) {
  KxSessionSingleClientRc session;
  SetEntry(&session, &gEntryWithControl);
  dispatch.passed.clear();
  EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 11102, 0, 0, 0, KxEvent::Ref(&session))));
  control.RunUiTasks();
  EXPECT_TRUE(control.RaisedEvents().empty()) << "no size known yet";
  session.SetHostScreenSize(1280, 720);
  EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 11102, 0, 0, 0, KxEvent::Ref(&session))));
  EXPECT_TRUE(control.RaisedEvents().empty()) << "not before the control's thread runs";
  control.RunUiTasks();
  EXPECT_EQ(pgr::test::RaisedLines(control, [](const std::string& n) { return n == "OnHostScreenSizeInfo"; }),
            (std::vector<std::string>{"OnHostScreenSizeInfo 1280 720"}));
  EXPECT_EQ(dispatch.passed.size(), 2u);
}

TEST_F(DispatchTest, MessagesCarryTheirNumbersAndEnglishTexts) {
  KxSessionSingleClientRc session;
  SetEntry(&session, &gEntryWithControl);
  dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 11039, 0, 0, 0, KxEvent::Ref(&session)));
  control.RunUiTasks();
  auto raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].values, (std::vector<std::int64_t>{2017}));
  EXPECT_EQ(raised[0].texts[0], u"Host and Guest can't agree on encryption");

  control.ClearRaised();
  dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 11017, 0, 0, 0, KxEvent::Ref(&session)));
  control.RunUiTasks();
  raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].values[0], 2091);
  EXPECT_EQ(raised[0].texts[0],
            u"The Host is already connected and doesn't allow further connections");

  // A Host without remote control: 1225 with 1226, and the driver is told kind 53.
  Driver().ClearCalls();
  control.ClearRaised();
  dispatch.DispatchEvent(KxEvent::NewData(&guest, 11020, &session, false, 0));
  control.RunUiTasks();
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"RefusedSessionKind"}));
  EXPECT_EQ(Driver().Calls()[0].values, (std::vector<std::int64_t>{53}));
  raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].values[0], 1225);
  EXPECT_EQ(raised[0].texts[0], u"The Host does not allow Remote Desktop.");
  EXPECT_EQ(control.Traces().back(), "KxEvent::ClientClearedToGoRc");
}

TEST_F(DispatchTest, HijackedGatewayFailuresCloseTheGatewayAndKeepItListed) {
  for (const std::uint32_t code : {1005u, 1006u, 11016u}) {
    for (void* entry : {static_cast<void*>(&gEntryWithControl),
                        static_cast<void*>(&gEntryWithoutControl)}) {
      SCOPED_TRACE(code);
      auto* gateway = new KxGateway;
      gateway->SetPhonebookEntry(entry);
      guest.AddGateway(gateway);
      const std::size_t traces = control.Traces().size();
      dispatch.passed.clear();
      EXPECT_TRUE(dispatch.DispatchEvent(
          KxEvent::NewArgs(&guest, code, 0, 0, 0, KxEvent::Ref(gateway))));
      EXPECT_TRUE(dispatch.passed.empty());
      EXPECT_EQ(control.Traces().size(), traces + (entry == &gEntryWithControl ? 1 : 0));
      guest.RemoveGateway(gateway, true);
    }
  }
  EXPECT_NE(control.Traces().back().find("was hijacked"), std::string::npos);
}

TEST_F(DispatchTest, NameNoticesSetTheCurrentControl) {
  KxSessionSingleClientRc mine, other;
  SetEntry(&mine, &gEntryWithControl);
  dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 11108, 0, 0, 0, KxEvent::Ref(&mine)));
  EXPECT_EQ(registry.current, &control);
  dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 12065, 0, 0, 0, KxEvent::Ref(&other)));
  EXPECT_EQ(registry.current, nullptr);
  EXPECT_EQ(dispatch.passed, (std::vector<std::uint32_t>{11108, 12065}));
}

class CountingTask : public QRavix::X::NetworkerTask {
 public:
  using NetworkerTask::NetworkerTask;
  DWORD Run() override { return ++runs; }
  int runs = 0;
};

TEST_F(DispatchTest, DriverTasksRunOnTheExecThreadAndAWaitedOneIsHandedBack) {
  CountingTask waited(true);
  std::thread poster([&] { waited.WaitDone(); });
  dispatch.DispatchEvent(KxEvent::NewData(&guest, 65537, &waited, false, 0));
  poster.join();
  EXPECT_EQ(waited.runs, 1);
  EXPECT_EQ(waited.result, 1u);
  // An unwaited task is deleted once it ran (a leak checker sees it otherwise).
  dispatch.DispatchEvent(KxEvent::NewData(&guest, 65537, new CountingTask(false), false, 0));
  EXPECT_TRUE(dispatch.passed.empty());
}

// A request still queued when its driver's control went is not run, and one waited for
// still comes back (with a failure); the live driver's requests run.
TEST_F(DispatchTest, DriverTasksOfAControlThatWentAreNotRun) {
  QRavix::X::Networker& live = control.GetNetworker();
  CQRavixCtrl went;
  registry.goneDriver = &went.GetNetworker();
  CountingTask waited(registry.goneDriver, true);
  std::thread poster([&] { waited.WaitDone(); });
  dispatch.DispatchEvent(KxEvent::NewData(&guest, 65537, &waited, false, 0));
  poster.join();
  EXPECT_EQ(waited.runs, 0);
  EXPECT_NE(waited.result, 0u);
  CountingTask ours(&live, true);
  std::thread second([&] { ours.WaitDone(); });
  dispatch.DispatchEvent(KxEvent::NewData(&guest, 65537, &ours, false, 0));
  second.join();
  EXPECT_EQ(ours.runs, 1);
}

TEST_F(DispatchTest, StatusReportsCarryTheTranslatedNumberOnceOnTheirThread) {
  BareConnection connection;
  SetEntry(&connection, &gEntryWithControl);
  // A progress report after the translation of its text: OnInfoMsg with the number and the
  // localised message.
  QRavix::UI::StringTable::Instance().NotifyLanguage(1031);
  KxErrorStatus status(&connection, 1, u"host9");
  dispatch.TranslateStatusText(u"Opening %s...");
  dispatch.ReportStatus(&connection, 1, &status);
  // The next report on the thread, without a translation: number 0 and the engine's text.
  KxErrorStatus again(&connection, 5, u"host9");
  dispatch.ReportStatus(&connection, 1, &again);
  QRavix::UI::StringTable::Instance().NotifyLanguage(1033);
  // Errors go to the driver's message call, which tells the container.
  dispatch.TranslateStatusText(u"Host and Guest can't agree on encryption");
  KxErrorStatus error(&connection, 6);
  dispatch.ReportStatus(&connection, 3, &error);
  control.RunUiTasks();
  const auto raised = control.RaisedEvents();
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_EQ(raised[2].name, "OnErrorMsg");
  EXPECT_EQ(raised[2].values[0], 2017);
  EXPECT_EQ(raised[2].texts[0], u"Host and Guest can't agree on encryption");
  EXPECT_EQ(raised[0].name, "OnInfoMsg");
  EXPECT_EQ(raised[0].values[0], 2020);
  EXPECT_EQ(raised[0].texts[0], u"Öffne host9 ...");
  EXPECT_EQ(raised[1].values[0], 0);
  EXPECT_EQ(raised[1].texts[0], u"Connection host9 failed");
  const auto calls = Driver().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "MessageCall");
  EXPECT_EQ(calls[0].values[0], 2017);
  EXPECT_EQ(calls[0].text, u"Host and Guest can't agree on encryption");
}

class RecordingStatusWindow : public QRavix::UI::StatusWindow {
 public:
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  void ShowSessionStatus(std::uint32_t number, const WCHAR* text, std::int16_t flag) override {
    shown.push_back({number, text, flag});
    heldDuringCall = refs;
  }
  struct Shown {
    std::uint32_t number;
    std::u16string text;
    std::int16_t flag;
  };
  int refs = 0, heldDuringCall = 0;
  std::vector<Shown> shown;
};

TEST(ControlSessionStatusText, ShowsTheHandlersTextOrTheAuthenticationFailure) {
  RecordingStatusWindow window;
  GetSessionStatusText(23, &window);
  GetSessionStatusText(24, &window);
  GetSessionStatusText(77, &window);
  GetSessionStatusText(0, &window);
  GetSessionStatusText(23, nullptr);
  ASSERT_EQ(window.shown.size(), 3u);
  EXPECT_EQ(window.shown[0].number, 2042u);
  EXPECT_EQ(window.shown[0].text, u"Invalid credentials, please retry");
  EXPECT_EQ(window.shown[1].number, 2043u);
  EXPECT_EQ(window.shown[2].number, 1224u);
  EXPECT_EQ(window.shown[2].text, u"Authentication failed (reason: 77).");
  EXPECT_EQ(window.shown[2].flag, 0);
  EXPECT_EQ(window.heldDuringCall, 1);
  EXPECT_EQ(window.refs, 0);
}

TEST_F(DispatchTest, AControlsRemoteControlWindowIsTheControlsDrawingWindow) {
  KxSessionSingleClientRc mine, other;
  SetEntry(&mine, &gEntryWithControl);
  control.sessionRecordingEnabled = true;
  KxWindow* window = dispatch.OnStartGuiRc(&mine);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<KxWindowX*>(window)->GetControl(), &control);
  EXPECT_TRUE(mine.GetRecording());
  delete window;
  EXPECT_EQ(dispatch.OnStartGuiRc(&other), nullptr);
  EXPECT_FALSE(other.GetRecording());
}

// An entry that tells when it is deleted.
class WatchedEntry : public KxEnginePhonebookEntry {
 public:
  explicit WatchedEntry(bool* deleted) : deleted_(deleted) {}
  ~WatchedEntry() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

TEST_F(DispatchTest, AClosedConnectionIsDeletedAndTheEntryGoesUnlessTheDriverKeepsIt) {
  for (const bool kept : {false, true}) {
    for (const bool waited : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "kept " << kept << " waited " << waited);
      bool deleted = false;
      auto* entry = new WatchedEntry(&deleted);
      registry.extra = entry;
      auto* handler = new KxHandlerConnection;
      auto* connection = new BareConnection;
      connection->SetHandler(handler);
      SetEntry(connection, entry);
      ASSERT_EQ(guest.AddConnection(connection), 0u);
      Driver().ClearCalls();
      Driver().entryKept = kept;
      if (waited) AwaitClose(connection, nullptr);
      EXPECT_TRUE(dispatch.DispatchEvent(
          KxEvent::NewArgs(&guest, 1003, 0, 0, 0, KxEvent::Ref(connection))));
      EXPECT_TRUE(dispatch.passed.empty());
      EXPECT_TRUE(guest.GetConnections().empty());
      std::vector<std::string> expected{"OnConnectionDeleted"};
      if (waited) expected.push_back("EndOfConnection");
      EXPECT_EQ(Driver().CallNames(), expected);
      EXPECT_EQ(Driver().entryKept, kept);
      EXPECT_EQ(deleted, !kept);
      if (kept) delete entry;
      registry.extra = nullptr;
    }
  }
  Driver().entryKept = false;
}

TEST_F(DispatchTest, ALineThatHandedItsEntryOnReachesItsControlButLeavesTheEntry) {
  bool deleted = false;
  auto* entry = new WatchedEntry(&deleted);
  registry.extra = entry;
  auto* handler = new KxHandlerConnectionX;
  auto* connection = new BareConnection;
  connection->SetHandler(handler);
  SetEntry(connection, entry);
  ASSERT_TRUE(handler->Bind(connection));
  // The session it carries owns the entry now.
  SetEntry(connection, nullptr);
  ASSERT_EQ(guest.AddConnection(connection), 0u);
  Driver().ClearCalls();
  Driver().entryKept = false;
  EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 1003, 0, 0, 0, KxEvent::Ref(connection))));
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"OnConnectionDeleted"}));
  EXPECT_FALSE(deleted) << "the session's entry is not the dispatcher's to delete";
  EXPECT_TRUE(guest.GetConnections().empty());
  registry.extra = nullptr;
  delete entry;
}

TEST_F(DispatchTest, AnEndedSessionIsRemovedAndTheWaitingDriverEndsItsConnection) {
  for (const bool waited : {false, true}) {
    SCOPED_TRACE(waited);
    auto* session = new KxSessionSingleClientRc;
    SetEntry(session, &gEntryWithControl);
    ASSERT_EQ(guest.AddSession(session), 0u);
    Driver().ClearCalls();
    if (waited) AwaitClose(nullptr, session);
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEvent::NewArgs(&guest, waited ? 11010 : 10802, 0, 0, 0, KxEvent::Ref(session))));
    EXPECT_TRUE(guest.GetSessions().empty());
    std::vector<std::string> expected{"OnSessionDeleted"};
    if (waited) expected.push_back("EndOfConnection");
    EXPECT_EQ(Driver().CallNames(), expected);
  }
  EXPECT_TRUE(dispatch.passed.empty());
}

TEST_F(DispatchTest, AGatewaysSessionResultGoesToTheDriverUnlessItConnectsItself) {
  for (const bool connecting : {false, true}) {
    SCOPED_TRACE(connecting);
    auto* gateway = new KxGateway;
    gateway->SetPhonebookEntry(&gEntryWithControl);
    guest.AddGateway(gateway);
    Driver().ClearCalls();
    Driver().connecting = connecting;
    Driver().entryKept = false;
    dispatch.passed.clear();
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEvent::NewArgs(&guest, 11015, 0, 0, 0, KxEvent::Ref(gateway))));
    if (connecting) {
      EXPECT_TRUE(dispatch.passed.empty());
      EXPECT_TRUE(Driver().Calls().empty());
    } else {
      EXPECT_EQ(dispatch.passed, (std::vector<std::uint32_t>{11015}));
      EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"GatewayOpened"}));
      EXPECT_TRUE(Driver().entryKept);
    }
    guest.RemoveGateway(gateway, true);
  }
  Driver().connecting = false;
  Driver().entryKept = false;
}

TEST_F(DispatchTest, SessionKindsStartThroughTheControlsDriver) {
  KxSessionSingleClientRc mine, other;
  SetEntry(&mine, &gEntryWithControl);
  EXPECT_TRUE(dispatch.StartQfm(&mine));
  EXPECT_TRUE(dispatch.StartRm(&mine));
  EXPECT_TRUE(dispatch.StartVoid(&mine));
  EXPECT_FALSE(dispatch.StartQfm(&other));
  EXPECT_FALSE(dispatch.StartRm(nullptr));
  // The remote-management kind starts its conversation only once the container was asked
  // on its thread; a session without a handler has none to start.
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"StartQfm", "StartRm", "StartVoid"}));
  Driver().rmExecPost = [](std::function<void()> start) { start(); };
  Driver().currentSession = &mine;
  control.RunUiTasks();
  Driver().currentSession = nullptr;
  Driver().rmExecPost = nullptr;
  EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"StartQfm", "StartRm", "StartVoid",
                                                            "StartRemoteManagement"}));
  EXPECT_EQ(Driver().Calls()[3].values, (std::vector<std::int64_t>{-1}));
  for (const auto& call : Driver().Calls()) EXPECT_EQ(call.object, &mine);
}

TEST_F(DispatchTest, AUacPromptIsRaisedOnlyWhenTheHostShowsOne) {
  KxSessionSingleClientRc session;
  SetEntry(&session, &gEntryWithControl);
  int shown = 0, quiet = 0;
  for (const DWORD state : {0u, 1u, 2u, 0x80u, 0x81u}) {
    session.SetHostUacState(state, 0);
    const DWORD word = session.GetHostUacState(nullptr);
    SCOPED_TRACE(::testing::Message() << state << " reads " << word);
    control.ClearRaised();
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEvent::NewArgs(&guest, 11065, 0, 0, 0, KxEvent::Ref(&session))));
    control.RunUiTasks();
    if ((word & 256) != 0) {
      ++shown;
      ASSERT_EQ(control.RaisedNames(), (std::vector<std::string>{"OnHostUACPromptShown"}));
      EXPECT_EQ(control.RaisedEvents()[0].values[0], word);
    } else {
      ++quiet;
      EXPECT_TRUE(control.RaisedEvents().empty());
    }
  }
  EXPECT_GT(shown, 0);
  EXPECT_GT(quiet, 0);
  EXPECT_TRUE(dispatch.passed.empty());
}

TEST_F(DispatchTest, GatewayAndConnectionServerNoticesRespectTheDriversOwnConnect) {
  for (const bool connecting : {false, true}) {
    SCOPED_TRACE(connecting);
    Driver().connecting = connecting;
    Driver().result = 0;
    dispatch.passed.clear();
    // A gateway's station notice: the driver's own connect takes it.
    auto* gateway = new KxGateway;
    gateway->SetPhonebookEntry(&gEntryWithControl);
    guest.AddGateway(gateway);
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEvent::NewArgs(&guest, 1008, 0, 0, 0, KxEvent::Ref(gateway))));
    guest.RemoveGateway(gateway, true);
    // A connection server's login result.
    KxWebconnect web;
    web.SetPhonebookEntry(&gEntryWithControl);
    EXPECT_TRUE(dispatch.DispatchEvent(
        KxEvent::NewArgs(&guest, 1027, 0, 0, 0, KxEvent::Ref(&web))));
    if (connecting) {
      EXPECT_TRUE(dispatch.passed.empty());
      EXPECT_EQ(Driver().result, 0u);
    } else {
      EXPECT_EQ(dispatch.passed, (std::vector<std::uint32_t>{1008, 1027}));
      EXPECT_EQ(Driver().result, 7u);
    }
  }
  // A login result without an entry, or about no web connect, is consumed.
  Driver().connecting = false;
  dispatch.passed.clear();
  KxWebconnect orphan;
  EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 1027, 0, 0, 0, KxEvent::Ref(&orphan))));
  EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 1027, 0, 0, 0, 0)));
  EXPECT_TRUE(dispatch.passed.empty());
}

// The connection server asks for a wait: the login result is held by the driver's
// countdown and comes back when it ends; under a Close it is handled at once.
TEST_F(DispatchTest, AConnectionServerWaitHoldsTheLoginResultUnlessClosing) {
  Driver().connecting = false;
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "not closing");
    Driver().m_bCloseRequested = closing ? 1 : 0;
    Driver().result = 0;
    dispatch.passed.clear();
    KxWebconnect web;
    web.SetPhonebookEntry(&gEntryWithControl);
    web.SetWait(4);
    KxEvent* result = KxEvent::NewArgs(&guest, 1027, 0, 0, 0, KxEvent::Ref(&web));
    EXPECT_TRUE(dispatch.DispatchEvent(result));
    if (closing) {
      EXPECT_EQ(dispatch.passed, (std::vector<std::uint32_t>{1027}));
      EXPECT_EQ(Driver().m_pCsWaitEvent, nullptr);
    } else {
      EXPECT_TRUE(dispatch.passed.empty()) << "held for the wait";
      EXPECT_EQ(Driver().m_pCsWaitEvent, result);
      EXPECT_EQ(Driver().m_CsWaitSeconds, 4);
      EXPECT_EQ(web.GetWait(), 0) << "handled when it comes back";
      delete static_cast<KxEvent*>(std::exchange(Driver().m_pCsWaitEvent, nullptr));
    }
  }
  Driver().m_bCloseRequested = 0;
}

// Hosts the service offered reach the driver on the control's thread, with the login
// result, which the task holds until it ran; the count starts afresh.
TEST_F(DispatchTest, OfferedHostsGoToTheDriverWithTheLoginResult) {
  Driver().connecting = false;
  Driver().result = 0;
  Driver().ClearCalls();
  dispatch.passed.clear();
  KxWebconnect web;
  web.SetPhonebookEntry(&gEntryWithControl);
  web.SetOfferedHosts(3);
  KxEvent* result = KxEvent::NewArgs(&guest, 1027, 0, 0, 0, KxEvent::Ref(&web));
  EXPECT_TRUE(dispatch.DispatchEvent(result));
  EXPECT_TRUE(dispatch.passed.empty()) << "the task has the event";
  EXPECT_EQ(web.GetOfferedHosts(), 0);
  EXPECT_TRUE(Driver().CallNames().empty()) << "not before the control's thread runs it";
  control.RunUiTasks();
  const std::vector<QRavix::X::Networker::Call> calls = Driver().Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "OfferedHosts");
  EXPECT_EQ(calls[0].values, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(calls[0].object, result);
  EXPECT_EQ(Driver().result, 0u);
}

// A web connect's line that ended goes; the web connect goes with it unless the driver
// keeps it for another attempt.
TEST_F(DispatchTest, AWebConnectsEndedLineTakesTheWebConnectUnlessKept) {
  // The entry is the test's.
  Driver().entryKept = true;
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    auto* web = new KxWebconnect;
    web->SetPhonebookEntry(&gEntryWithControl);
    web->SetKeep(1, kept);
    guest.AddWebconnect(web);
    auto* connection = new BareConnection;
    connection->SetHandler(new KxHandlerConnection);
    connection->SetOwner(web);
    Driver().ClearCalls();
    EXPECT_TRUE(dispatch.DispatchEvent(KxEvent::NewArgs(&guest, 1003, 0, 0, 0, KxEvent::Ref(connection))));
    EXPECT_EQ(Driver().CallNames(), (std::vector<std::string>{"OnConnectionDeleted"}));
    EXPECT_EQ(guest.GetWebconnects().size(), kept ? 1u : 0u);
    if (kept) {
      EXPECT_EQ(web->GetLine(), nullptr);
      guest.RemoveWebconnect(web, true);
    }
  }
  Driver().entryKept = false;
}

TEST_F(DispatchTest, TheControlNotTheGuestHandlingBlanksTheHostsScreen) {
  KxEnginePhonebookEntry entry;
  registry.extra = &entry;
  KxSessionSingleClientRc session;
  SetEntry(&session, &entry);
  KxWindow window;
  struct Case {
    bool blanked;
    bool withWindow;
    bool guestSaw;
    std::vector<std::string> driver;
  };
  const Case cases[] = {
      {true, true, false, {"BlankHostScreen"}},
      {true, false, true, {}},
      {false, true, false, {}},
  };
  // With no session bound to the driver the blank command cannot go out: the user hears
  // of it once.
  std::vector<UINT> boxes;
  QRavix::X::SetBlankBoxForTest(&Driver(), [&boxes](UINT text, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blanked << c.withWindow);
    entry.SetScreenBlanked(c.blanked);
    Driver().ClearCalls();
    dispatch.guestSawBlanked.clear();
    dispatch.OnWindowBound(&session, c.withWindow ? &window : nullptr, false);
    EXPECT_EQ(dispatch.guestSawBlanked, (std::vector<bool>{c.guestSaw}));
    EXPECT_EQ(entry.GetScreenBlanked(), c.blanked);  // the choice is kept
    EXPECT_EQ(Driver().CallNames(), c.driver);
  }
  control.RunUiTasks();
  QRavix::X::SetBlankBoxForTest(&Driver(), nullptr);
  EXPECT_LE(boxes.size(), 1u);
  registry.extra = nullptr;
}

// The Host's chat message reaches the control's chain whole: all its text (past the 53
// bytes a name notice reads), in UTF-8 when the Host marked it, else in the code page of
// texts that travel, with its kind and font.
class ChatInRecorder final : public QRavix::UI::SubscriberBase {
 public:
  void OnChatMessageIn(const WCHAR* text, LONG subCommand, const QRavix::UI::ChatFontRecord* font,
                       QRavix::UI::EventParamRecord*) override {
    texts.emplace_back(text != nullptr ? text : u"");
    kinds.push_back(subCommand);
    if (font != nullptr) fonts.push_back(*font);
  }
  std::vector<std::u16string> texts;
  std::vector<LONG> kinds;
  std::vector<QRavix::UI::ChatFontRecord> fonts;
};

TEST_F(DispatchTest, TheHostsChatMessageReachesTheChainWithAllItsText) {
  KxSessionSingleClientRc mine;
  SetEntry(&mine, &gEntryWithControl);
  ChatInRecorder recorder;
  control.Chain().LateSet().Subscribe(&recorder);
  const std::string long8(120, 'x');
  struct Case {
    const char* name;
    bool utf8;
    std::string bytes;
    std::u16string text;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"utf-8", true, "Gr\xC3\xBC\xC3\x9F" "e " + long8, u"Gr\u00FC\u00DFe " + std::u16string(120, u'x'), 0},
      {"code page", false, "Gr\xFC\xDF" "e", u"Gr\u00FC\u00DFe", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.texts.clear();
    recorder.kinds.clear();
    recorder.fonts.clear();
    auto* record = static_cast<KxChatMessageRecord*>(std::calloc(1, sizeof(KxChatMessageRecord)));
    ASSERT_NE(record, nullptr);
    record->textLength = static_cast<BYTE>(c.bytes.size() + 1);
    record->style[3] = c.kind;
    record->values[0] = static_cast<WORD>(-16);
    record->values[1] = 700;
    record->colours[0] = c.utf8 ? 0xFE : 0;
    record->sizes[0] = 0x0000FF;
    record->sizes[1] = 0xFFFFFF;
    std::memcpy(record->faceName, "Arial", 6);
    std::memcpy(record->text, c.bytes.data(), c.bytes.size());
    dispatch.DispatchEvent(KxEvent::NewDataArgs(&guest, 11108, 0, 0, record, true, KxEvent::Ref(&mine)));
    control.RunUiTasks();
    ASSERT_EQ(recorder.texts.size(), 1u);
    EXPECT_EQ(recorder.texts[0], c.text);
    EXPECT_EQ(recorder.kinds[0], c.kind);
    ASSERT_EQ(recorder.fonts.size(), 1u);
    EXPECT_EQ(recorder.fonts[0].weight, 700);
    EXPECT_EQ(recorder.fonts[0].fgColor, 0x0000FFu);
    EXPECT_STREQ(recorder.fonts[0].faceName, "Arial");
    EXPECT_NE(recorder.fonts[0].charset, 0xFE) << "the UTF-8 mark is no character set";
  }
  EXPECT_EQ(registry.current, &control);
  control.Chain().LateSet().Unsubscribe(&recorder);
}

}  // namespace
}  // namespace pgr::control_test
