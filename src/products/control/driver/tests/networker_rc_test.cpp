// The session driver's remote-control requests: which driver and session states let each
// command through and what the Host is sent, the key combinations, the blank-screen
// exchange with its boxes, live settings and what stays pending, and recording requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/session/phonebook_entry_engine.h"
#include "platform/ui/msgbox.h"
#include "products/control/control_object.h"
#include "products/control/control_testing.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/rc_commands.h"
#include "products/control/tests/control_app_fixture.h"

namespace {

using pgr::control_test::OwnSettingsTest;
using pgr::control_test::TaskRavix;

using QRavix::ConnectionProperties;
using QRavix::X::Networker;

// A remote-control session that writes down what it is asked to send.
class FakeRc : public KxRcCommands {
 public:
  std::int32_t Status() override { return status; }
  DWORD SendKeys(const BYTE* bytes, DWORD count) override {
    keys.insert(keys.end(), bytes, bytes + count);
    return Note("keys");
  }
  DWORD SendRefreshScreen() override { return Note("refresh"); }
  DWORD SendTakeControl(bool take) override { return Note(take ? "take" : "give"); }
  DWORD SendGoSolo() override { return Note("solo"); }
  DWORD SendGuardHost(bool on) override { return Note(on ? "guard on" : "guard off"); }
  DWORD SendKeyboardLock(bool on) override { return Note(on ? "lock on" : "lock off"); }
  DWORD SendMarkerMode(bool on) override { return Note(on ? "marker on" : "marker off"); }
  DWORD SendScreenBlank(bool on) override { return Note(on ? "blank on" : "blank off"); }
  DWORD SendCommandR() override { return checkAnswer == 0 ? Note("check") : (Note("check refused"), checkAnswer); }
  DWORD SendInstallMonitorDriver() override { return Note("install"); }
  DWORD SendControl(DWORD mask) override {
    controlMasks.push_back(mask);
    return Note("control");
  }
  DWORD HostFeatureList() override { return features; }
  DWORD HostFeatureListEx3() override { return ex3; }
  DWORD HostVersionNumber() override { return version; }
  DWORD HostPlatformFlags() override { return platform; }
  bool ResetCursor() override {
    ++cursorResets;
    return true;
  }
  bool Recording() override { return recording; }
  bool RecordingPaused() override { return paused; }
  bool SetRecording(bool on, const std::u16string& folder) override {
    Note(on ? "record" : "stop recording");
    recordedFolder = folder;
    if (switchWorks) recording = on, paused = paused && on;
    return switchWorks;
  }
  bool SetRecordingPaused(bool pause) override {
    Note(pause ? "pause" : "resume");
    if (switchWorks && recording) paused = pause;
    return switchWorks && recording;
  }

  DWORD Note(const char* what) {
    sent.emplace_back(what);
    thread = std::this_thread::get_id();
    return answer;
  }
  std::int32_t status = 9;
  DWORD answer = 0, checkAnswer = 0;
  DWORD features = 0, ex3 = 0, version = 0, platform = 0;
  bool recording = false, paused = false;
  // Whether the session's recording switch succeeds (a recorder, its libraries, its file).
  bool switchWorks = true;
  std::u16string recordedFolder;
  int cursorResets = 0;
  std::vector<std::string> sent;
  std::vector<BYTE> keys;
  std::vector<DWORD> controlMasks;
  std::thread::id thread;
};

// The driver's commands go to `rc` for the scope of a test; its boxes are answered and
// written down.
class Bound {
 public:
  Bound(Networker* n, KxRcCommands* rc) : n_(n) {
    QRavix::X::SetRcCommandsForTest(n, rc);
    QRavix::X::SetBlankBoxForTest(n, [this](UINT text, UINT) {
      boxes.push_back(text);
      return boxAnswer;
    });
  }
  ~Bound() {
    QRavix::X::SetRcCommandsForTest(n_, nullptr);
    QRavix::X::SetBlankBoxForTest(n_, nullptr);
  }
  std::vector<UINT> boxes;
  int boxAnswer = IDNO;

 private:
  Networker* n_;
};

TEST(NetworkerRc, KeyCombinationsAreTheirScanCodes) {
  struct Case {
    DWORD code;
    bool altUp;
    std::vector<BYTE> bytes;
  };
  const Case cases[] = {
      {0, false, {0x2A, 0xAA, 0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
      {0, true, {0x2A, 0xAA, 0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
      {1, false, {0x1D, 0x01, 0x81, 0x9D}},
      {2, false, {0x9D, 0x38, 0x0F, 0x8F}},
      {2, true, {0x9D, 0x38, 0x0F, 0x8F, 0xB8}},
      {3, false, {0x38, 0x2A, 0x0F, 0x8F, 0xAA}},
      {3, true, {0x38, 0x2A, 0x0F, 0x8F, 0xAA, 0xB8}},
      {4, false, {0xB8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " altUp " << c.altUp);
    Networker n;
    FakeRc rc;
    Bound bound(&n, &rc);
    n.SetSessionStatus(6);
    EXPECT_EQ(n.n_thread_SendKeys(c.code, c.altUp), 0u);
    EXPECT_EQ(rc.keys, c.bytes);
    EXPECT_EQ(rc.sent.size(), 1u) << "one key-byte sequence";
  }
}

TEST(NetworkerRc, AltStaysHeldAcrossAltTabsUntilAltUp) {
  Networker n;
  FakeRc rc;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(n.n_thread_SendKeys(2, false), 0u);
  ASSERT_EQ(n.n_thread_SendKeys(4, false), 0u);
  const std::vector<BYTE> expected = {0x9D, 0x38, 0x0F, 0x8F, 0x9D, 0x38, 0x0F, 0x8F,
                                      0x9D, 0x38, 0x0F, 0x8F, 0xB8};
  EXPECT_EQ(rc.keys, expected);
  // An unknown combination sends nothing.
  rc.keys.clear();
  EXPECT_EQ(n.n_thread_SendKeys(5, true), 1u);
  EXPECT_EQ(n.n_thread_SendKeys(0xFFFFFFFF, false), 1u);
  EXPECT_TRUE(rc.keys.empty());
}

TEST(NetworkerRc, BlankingAtConnectStartsTheExchangeLikeARequest) {
  struct Case {
    const char* what;
    DWORD ex3;
    std::int32_t driver;
    std::vector<std::string> sent;
    std::uint32_t state;
  };
  const Case cases[] = {
      {"Host that answers with a detail", 0x2000000, 6, {"blank on"}, 1},
      {"Host asked about its driver", 0, 6, {"check"}, 1},
      {"session not usable", 0x2000000, 7, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Networker n;
    FakeRc rc;
    rc.ex3 = c.ex3;
    rc.platform = 0x10;
    rc.version = 0x601;
    Bound bound(&n, &rc);
    n.SetSessionStatus(c.driver);
    n.m_BlankOn = 0;
    n.BlankScreenAtConnect();
    EXPECT_EQ(n.m_BlankOn, 1);
    EXPECT_EQ(rc.sent, c.sent);
    EXPECT_EQ(n.m_BlankState, c.state);
  }
}

struct RcStateCase {
  const char* what;
  std::int32_t driver;
  bool session;
  std::int32_t own;  // the session's own status
  // key combination, refresh, take control, go-solo, guard, keyboard lock, marker, blank,
  // driver installation
  DWORD keys, refresh, take, solo, guard, lock, marker, blank, install;
};

TEST(NetworkerRc, EachCommandGoesOnlyInTheStatesItNeeds) {
  const RcStateCase cases[] = {
      {"idle", 0, true, 9, 1, 1, 1, 1, 1, 4101, 4101, 4101, 4101},
      {"closing", 8, true, 9, 1, 1, 1, 1, 1, 4101, 4101, 4101, 4101},
      {"no session", 6, false, 0, 1, 4098, 4098, 4098, 4098, 4101, 4101, 4101, 4101},
      {"session not cleared yet", 6, true, 8, 1, 4098, 4098, 4098, 4098, 4101, 0, 0, 0},
      {"remote control running", 6, true, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"remote control stopped", 7, true, 9, 1, 4098, 0, 0, 0, 4101, 4101, 4101, 4101},
      {"starting", 4, true, 9, 1, 4098, 0, 0, 0, 4101, 0, 0, 0},
      {"running without remote control", 5, true, 9, 1, 4098, 0, 0, 0, 4101, 4101, 4101, 4101},
      {"session ending", 6, true, 1036, 1, 4098, 4098, 4098, 4098, 4101, 4101, 4101, 4101},
  };
  for (const RcStateCase& c : cases) {
    SCOPED_TRACE(c.what);
    Networker n;
    FakeRc rc;
    rc.status = c.own;
    Bound bound(&n, c.session ? &rc : nullptr);
    n.SetSessionStatus(c.driver);
    EXPECT_EQ(n.n_thread_SendKeys(1, false), c.keys);
    EXPECT_EQ(n.n_thread_SendRefreshScreen(), c.refresh);
    EXPECT_EQ(n.n_thread_RequestKeyboardAndMouseControl(), c.take);
    EXPECT_EQ(n.n_thread_SendGoSolo(), c.solo);
    EXPECT_EQ(n.n_thread_SendGuardHost(true), c.guard);
    EXPECT_EQ(n.n_thread_SendLockKeyboardAndMouse(true), c.lock);
    EXPECT_EQ(n.n_thread_SendMarkerMode(true), c.marker);
    EXPECT_EQ(n.n_thread_SendBlankScreen(true, true), c.blank);
    EXPECT_EQ(n.n_thread_SendInstallMonitorDriver(), c.install);
    std::vector<std::string> expected;
    if (c.keys == 0) expected.push_back("keys");
    if (c.refresh == 0) expected.push_back("refresh");
    if (c.take == 0) expected.push_back("take");
    if (c.solo == 0) expected.push_back("solo");
    if (c.guard == 0) expected.push_back("guard on");
    if (c.lock == 0) expected.push_back("lock on");
    if (c.marker == 0) expected.push_back("marker on");
    if (c.blank == 0) expected.push_back("blank on");
    if (c.install == 0) expected.push_back("install");
    EXPECT_EQ(rc.sent, expected);
  }
}

TEST(NetworkerRc, TheSessionsRefusalIsTheResult) {
  Networker n;
  FakeRc rc;
  rc.answer = 1;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.n_thread_SendKeys(0, false), 1u);
  EXPECT_EQ(n.n_thread_SendRefreshScreen(), 1u);
  EXPECT_EQ(n.n_thread_SendGuardHost(false), 1u);
  EXPECT_EQ(n.n_thread_SendLockKeyboardAndMouse(false), 1u);
  EXPECT_EQ(n.n_thread_SendMarkerMode(false), 1u);
  EXPECT_EQ(n.n_thread_SendBlankScreen(false, true), 1u);
  EXPECT_EQ(rc.sent, (std::vector<std::string>{"keys", "refresh", "guard off", "lock off",
                                                "marker off", "blank off"}));
}

TEST(NetworkerRc, OnlyAWindowsVistaHostWithoutTheResultBitIsAskedAboutItsDriver) {
  struct Case {
    DWORD ex3, platform, version;
    bool check;
  };
  const Case cases[] = {
      {0, 0x10, 0x600, true},         {0, 0x10, 0xA00, true},
      {0x2000000, 0x10, 0x600, false}, {0, 0x10, 0x5FF, false},
      {0, 0, 0x600, false},            {0xFDFFFFFF, 0x10, 0x601, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ex3 << " " << c.platform << " " << c.version);
    Networker n;
    FakeRc rc;
    rc.ex3 = c.ex3;
    rc.platform = c.platform;
    rc.version = c.version;
    Bound bound(&n, &rc);
    n.SetSessionStatus(6);
    EXPECT_EQ(n.NeedsMonitorDriverCheck(), c.check);
    EXPECT_EQ(n.n_thread_SendBlankScreen(true, false), 0u);
    EXPECT_EQ(rc.sent, std::vector<std::string>{c.check ? "check" : "blank on"});
    EXPECT_EQ(n.m_BlankCheckPending, c.check ? 1 : 0);
    // Forced, the plain command goes in every case.
    rc.sent.clear();
    EXPECT_EQ(n.n_thread_SendBlankScreen(false, true), 0u);
    EXPECT_EQ(rc.sent, std::vector<std::string>{"blank off"});
  }
  Networker n;
  Bound bound(&n, nullptr);
  EXPECT_FALSE(n.NeedsMonitorDriverCheck()) << "no session, no check";
}

TEST(NetworkerRc, ACheckThatCannotBeSentEndsTheExchange) {
  Networker n;
  FakeRc rc;
  rc.platform = 0x10;
  rc.version = 0x600;
  rc.checkAnswer = 1;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.n_thread_SendBlankScreen(true, false), 1u);
  EXPECT_EQ(n.m_BlankCheckPending, 0);
  EXPECT_EQ(rc.sent, std::vector<std::string>{"check refused"}) << "no plain blank after it";
  // The failed request's state event leaves no exchange running.
  n.m_BlankState = 1;
  n.BlankScreenStateEvent(2, false, 0);
  EXPECT_EQ(n.m_BlankState, 0u);
  EXPECT_TRUE(bound.boxes.empty());
}

// One step of the exchange as the container's thread sees it.
struct ExchangeStep {
  int event;
  bool handled;
  DWORD detail;
  std::uint32_t stateAfter;
  std::vector<UINT> boxes;
};

TEST(NetworkerRc, BlankScreenStateEventsAndTheirBoxes) {
  struct Case {
    const char* what;
    std::uint32_t state;
    BYTE on;
    int answer;  // the question box's answer
    ExchangeStep step;
  };
  const Case cases[] = {
      {"sent from idle", 0, 1, IDNO, {1, false, 0, 1, {}}},
      {"sent again", 1, 1, IDNO, {1, false, 0, 2, {}}},
      {"sent from the second round", 2, 1, IDNO, {1, false, 0, 1, {}}},
      {"success while blanking", 1, 1, IDNO, {3, false, 0, 0, {2604}}},
      {"success while unblanking", 2, 0, IDNO, {3, false, 0, 0, {2605}}},
      {"success with no exchange", 0, 1, IDNO, {3, false, 0, 0, {}}},
      {"error detail 1", 1, 1, IDNO, {4, false, 1, 0, {2608}}},
      {"error detail 2", 1, 1, IDNO, {4, false, 2, 0, {2609}}},
      {"error detail 4", 1, 1, IDNO, {4, false, 4, 0, {2610}}},
      {"error other detail", 2, 1, IDNO, {4, false, 3, 0, {2606}}},
      {"error while unblanking", 1, 0, IDNO, {4, false, 1, 0, {2607}}},
      {"driver needed, declined", 1, 1, IDNO, {5, false, 0, 0, {2601}}},
      {"driver needed in the second round", 2, 1, IDYES, {5, false, 2, 0, {2609}}},
      {"driver needed with no exchange", 0, 1, IDYES, {5, false, 0, 0, {}}},
      {"handled by the container", 1, 1, IDNO, {4, true, 1, 0, {}}},
      {"handled question", 1, 1, IDYES, {5, true, 0, 0, {}}},
      {"installation went out", 1, 1, IDNO, {6, false, 0, 1, {}}},
      {"installation failed", 1, 1, IDNO, {9, false, 0, 0, {2602}}},
      {"request failed", 2, 1, IDNO, {2, false, 0, 0, {}}},
      {"cleared to go", 2, 1, IDNO, {0, false, 0, 0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Networker n;
    FakeRc rc;
    Bound bound(&n, &rc);
    bound.boxAnswer = c.answer;
    n.m_BlankState = c.state;
    n.m_BlankOn = c.on;
    n.BlankScreenStateEvent(c.step.event, c.step.handled, c.step.detail);
    EXPECT_EQ(n.m_BlankState, c.step.stateAfter);
    EXPECT_EQ(bound.boxes, c.step.boxes);
  }
}

TEST(NetworkerRc, RecordingOperationsSwitchTheSessionsRecording) {
  struct Case {
    const char* what;
    std::int32_t driver;
    bool session;
    DWORD operation, result, state;
    bool switchWorks = true;
    bool recordingBefore = false;
  };
  const Case cases[] = {
      {"query without a session", 6, false, 0, 0, 0},
      {"start without a session", 6, false, 1, 4101, 0},
      {"resume while idle", 0, true, 4, 4101, 0},
      {"query while no kind runs", 7, true, 0, 0, 0},
      {"unknown operation", 6, true, 5, 4097, 0},
      {"start", 6, true, 1, 0, 1},
      {"start that fails (no recorder libraries)", 6, true, 1, 4098, 0, false},
      {"stop", 6, true, 2, 0, 0, true, true},
      {"pause", 6, true, 3, 0, 3, true, true},
      {"pause while nothing records", 6, true, 3, 4098, 0},
      {"resume", 6, true, 4, 0, 1, true, true},
      {"query", 6, true, 0, 0, 0},
      {"query while recording", 6, true, 0, 0, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Networker n;
    FakeRc rc;
    rc.switchWorks = c.switchWorks;
    rc.recording = c.recordingBefore;
    Bound bound(&n, c.session ? &rc : nullptr);
    n.SetSessionStatus(c.driver);
    DWORD state = 77;
    EXPECT_EQ(n.n_thread_SessionRecording(c.operation, &state), c.result);
    EXPECT_EQ(state, c.state);
  }
  // A paused recording reads 3.
  Networker n;
  FakeRc rc;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  DWORD state = 0;
  rc.recording = rc.paused = true;
  EXPECT_EQ(n.n_thread_SessionRecording(0, &state), 0u);
  EXPECT_EQ(state, 3u);
}

// Live settings against a driver with a phonebook entry.
class LiveSettings : public ::testing::Test {
 protected:
  void SetUp() override { n.SetPhonebookEntry(entry_.get()); }
  void TearDown() override { n.SetPhonebookEntry(nullptr); }
  KxEnginePhonebookEntry* Entry() { return entry_.get(); }
  std::unique_ptr<KxEnginePhonebookEntry> entry_ = std::make_unique<KxEnginePhonebookEntry>();
  Networker n;
  FakeRc rc;
};

TEST_F(LiveSettings, WithoutAnEntryNothingChanges) {
  n.SetPhonebookEntry(nullptr);
  n.m_Props = ConnectionProperties();
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  ConnectionProperties change;
  change.CompressionLevel = 2;
  EXPECT_EQ(n.n_thread_ApplyProperties(change, 0x80000), 4101u);
  EXPECT_EQ(n.m_PendingChanges, 0u);
  EXPECT_EQ(n.m_Props.CompressionLevel, -1);
  EXPECT_TRUE(rc.sent.empty());
}

TEST_F(LiveSettings, EachSettingReachesEntryRecordAndPendingBits) {
  struct Case {
    const char* what;
    std::function<void(ConnectionProperties&)> set;
    std::uint32_t bits;
    std::function<bool(Networker&, KxEnginePhonebookEntry&)> stored;
  };
  const Case cases[] = {
      {"mouse mode 1", [](auto& p) { p.MouseMode = 1; }, 0,
       [](Networker& nw, auto& e) { return nw.m_Props.MouseMode == 1 && e.GetMouseMode() == 8; }},
      {"mouse mode 2", [](auto& p) { p.MouseMode = 2; }, 0,
       [](Networker& nw, auto& e) { return nw.m_Props.MouseMode == 2 && e.GetMouseMode() == 10; }},
      {"auto take control", [](auto& p) { p.AutoTakeControl = 1; }, 0,
       [](Networker& nw, auto& e) { return nw.m_Props.AutoTakeControl == 1 && e.GetAutoTakeControl(); }},
      {"host mouse movements", [](auto& p) { p.ShowRemoteMouseMovements = 1; }, 0x200,
       [](Networker& nw, auto& e) {
         return nw.m_Props.ShowRemoteMouseMovements == 1 && e.GetDisplayHostMouseMovements();
       }},
      {"colours", [](auto& p) { p.GraphicsMaxColors = 3; }, 0x1,
       [](Networker& nw, auto& e) { return nw.m_Props.GraphicsMaxColors == 3 && e.GetBitmapColors() == 47; }},
      {"compression", [](auto& p) { p.CompressionLevel = 1; }, 0x2,
       [](Networker& nw, auto& e) { return nw.m_Props.CompressionLevel == 1 && e.GetCompressionLevel() == 12; }},
      {"desktop optimisation", [](auto& p) { p.DesktopOptimization = 0x1; }, 0x100,
       [](Networker& nw, auto&) { return nw.m_Props.DesktopOptimization == 0x1; }},
      {"remote-control area", [](auto& p) {
         p.HAMode = 1; p.HALeft = 10; p.HATop = 20; p.HAWidth = 300; p.HAHeight = 200; p.HAMonitor = 0;
       }, 0x80000,
       [](Networker& nw, auto&) { return nw.m_Props.HAMode == 1 && nw.m_Props.HAWidth == 300; }},
      // Values out of range reach neither the entry nor the record.
      {"mouse mode 3", [](auto& p) { p.MouseMode = 3; }, 0,
       [](Networker& nw, auto&) { return nw.m_Props.MouseMode == -1; }},
      {"colours 4", [](auto& p) { p.GraphicsMaxColors = 4; }, 0,
       [](Networker& nw, auto&) { return nw.m_Props.GraphicsMaxColors == -1; }},
      {"compression -2", [](auto& p) { p.CompressionLevel = -2; }, 0,
       [](Networker& nw, auto&) { return nw.m_Props.CompressionLevel == -1; }},
      {"auto take control 2", [](auto& p) { p.AutoTakeControl = 2; }, 0,
       [](Networker& nw, auto&) { return nw.m_Props.AutoTakeControl == -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    n.m_Props = ConnectionProperties();
    n.m_PendingChanges = 0;
    Bound bound(&n, &rc);
    n.SetSessionStatus(7);  // remote control stopped: everything stays pending
    ConnectionProperties change;
    c.set(change);
    EXPECT_EQ(n.n_thread_ApplyProperties(change, 0), 4101u);
    EXPECT_EQ(n.m_PendingChanges, c.bits);
    EXPECT_TRUE(c.stored(n, *Entry()));
    EXPECT_TRUE(rc.controlMasks.empty());
  }
}

TEST_F(LiveSettings, PendingChangesGoOnceRemoteControlRuns) {
  Bound bound(&n, &rc);
  n.SetSessionStatus(7);
  ConnectionProperties colours;
  colours.GraphicsMaxColors = 1;
  EXPECT_EQ(n.n_thread_ApplyProperties(colours, 0), 4101u);
  ConnectionProperties compression;
  compression.CompressionLevel = 0;
  EXPECT_EQ(n.n_thread_ApplyProperties(compression, 0), 4101u);
  EXPECT_EQ(n.m_PendingChanges, 0x3u);
  EXPECT_TRUE(rc.controlMasks.empty());

  // The next change while remote control runs carries what was pending with it.
  n.SetSessionStatus(6);
  ConnectionProperties mouse;
  mouse.ShowRemoteMouseMovements = 0;
  EXPECT_EQ(n.n_thread_ApplyProperties(mouse, 0), 0u);
  EXPECT_EQ(rc.controlMasks, std::vector<DWORD>{0x203});
  EXPECT_EQ(n.m_PendingChanges, 0u);

  // A refused send is the result, and the changes count as gone.
  rc.answer = 1;
  EXPECT_EQ(n.n_thread_ApplyProperties(colours, 0), 1u);
  EXPECT_EQ(n.m_PendingChanges, 0u);
}

TEST_F(LiveSettings, AMouseModeChangeAloneSendsNothing) {
  Bound bound(&n, &rc);
  ConnectionProperties change;
  change.MouseMode = 0;
  n.SetSessionStatus(7);
  EXPECT_EQ(n.n_thread_ApplyProperties(change, 0), 4101u);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.n_thread_ApplyProperties(change, 0), 0u);
  EXPECT_TRUE(rc.controlMasks.empty());
  EXPECT_EQ(Entry()->GetMouseMode(), 9);
  EXPECT_EQ(rc.cursorResets, 2) << "the pointer goes back to the arrow on every change";
}

TEST_F(LiveSettings, HostedServiceCredentialsAreTakenAtOnce) {
  Bound bound(&n, &rc);
  n.SetSessionStatus(3);
  ConnectionProperties change;
  change.NimbaraCredentialsAccount = u"operator";
  change.NimbaraSessionId = u"S-1";
  change.CompressionLevel = 9;  // invalid: dropped
  EXPECT_EQ(n.n_thread_ApplyProperties(change, 0x200000), 0u);
  EXPECT_EQ(n.m_Props.NimbaraCredentialsAccount, std::u16string(u"operator"));
  EXPECT_EQ(n.m_Props.NimbaraSessionId, std::u16string(u"S-1"));
  EXPECT_EQ(n.m_PendingChanges, 0u) << "the request bit is consumed";
  EXPECT_TRUE(rc.controlMasks.empty());
}

TEST_F(LiveSettings, AnAreaTheEntryRefusesStaysOut) {
  n.m_Props = ConnectionProperties();
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  ConnectionProperties change;
  change.HAMode = 7;
  EXPECT_EQ(n.n_thread_ApplyProperties(change, 0x80000), 0u) << "the extra bit alone still goes";
  EXPECT_EQ(n.m_Props.HAMode, -1);
  EXPECT_EQ(rc.controlMasks, std::vector<DWORD>{0x80000});
}

// ---- requests through the exec thread ----

class NetworkerRcRequests : public OwnSettingsTest {
 protected:
  NetworkerRcRequests() : OwnSettingsTest("pgr_control_rc_") {}
  void StartApp() {
    QRavixModule::Instance().SetAppFactory([] { return new TaskRavix; });
    ASSERT_EQ(QRavixModule::Instance().AddAppRef(), 0u);
  }
};

TEST_F(NetworkerRcRequests, WithoutAnApplicationEveryRequestAnswersItsPreset) {
  ASSERT_EQ(KxAppRavix::GetRavix(), nullptr);
  Networker n;
  FakeRc rc;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.SendKeyCombination(0, false), 1u);
  EXPECT_EQ(n.SendRefreshScreen(), 1u);
  EXPECT_EQ(n.RequestKeyboardAndMouseControl(), 1u);
  EXPECT_EQ(n.SendGoSolo(), 1u);
  EXPECT_EQ(n.SendGuardHost(true), 1u);
  EXPECT_EQ(n.SendLockKeyboardAndMouse(true), 1u);
  EXPECT_EQ(n.SendMarkerMode(true), 1u);
  EXPECT_EQ(n.SendRcArea(0, 0, 0, 0, 0, 0), 1u);
  DWORD state = 5;
  EXPECT_EQ(n.SessionRecording(0, &state), 1u);
  EXPECT_EQ(state, 0u);
  n.m_BlankState = 1;
  EXPECT_EQ(n.SendBlankScreen(true), 1u);
  EXPECT_EQ(n.m_BlankState, 0u) << "a failed blank request leaves no exchange";
  EXPECT_TRUE(rc.sent.empty());
  // Without a session the key combination does not even go to the exec thread.
  Networker lone;
  EXPECT_EQ(lone.SendKeyCombination(0, false), 1u);
}

TEST_F(NetworkerRcRequests, RequestsRunOnTheExecThreadWhileTheCallerWaits) {
  StartApp();
  Networker n;
  FakeRc rc;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.SendKeyCombination(3, true), 0u);
  EXPECT_NE(rc.thread, std::this_thread::get_id());
  EXPECT_EQ(n.SendRefreshScreen(), 0u);
  EXPECT_EQ(n.RequestKeyboardAndMouseControl(), 0u);
  EXPECT_EQ(n.SendGuardHost(false), 0u);
  EXPECT_EQ(n.SendLockKeyboardAndMouse(true), 0u);
  EXPECT_EQ(n.SendMarkerMode(false), 0u);
  DWORD state = 9;
  EXPECT_EQ(n.SessionRecording(1, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(n.SendRcArea(0, 0, 0, 0, 0, 0), 4101u) << "no phonebook entry";
  EXPECT_EQ(rc.sent, (std::vector<std::string>{"keys", "refresh", "take", "guard off", "lock on",
                                                "marker off", "record"}));
}

TEST_F(NetworkerRcRequests, TheBlankExchangeThroughTheDriverCheckAndInstallation) {
  StartApp();
  Networker n;
  FakeRc rc;
  rc.platform = 0x10;
  rc.version = 0x600;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);

  // Vista without the result bit: the check goes; the Host needs the driver; No ends it.
  EXPECT_EQ(n.SendBlankScreen(true), 0u);
  EXPECT_EQ(rc.sent, std::vector<std::string>{"check"});
  EXPECT_EQ(n.m_BlankState, 1u);
  n.OnBlankCheckAnswer(1);
  EXPECT_EQ(bound.boxes, std::vector<UINT>{2601});
  EXPECT_EQ(n.m_BlankState, 0u);
  EXPECT_EQ(n.m_BlankCheckPending, 0);
  // An answer nobody waits for does nothing.
  n.OnBlankCheckAnswer(1);
  EXPECT_EQ(bound.boxes.size(), 1u);

  // Again, Yes: the driver is installed, the blank goes again after the new check, which
  // now finds no need and sends the plain command; the Host reports success.
  rc.sent.clear();
  bound.boxes.clear();
  bound.boxAnswer = IDYES;
  EXPECT_EQ(n.SendBlankScreen(true), 0u);
  n.OnBlankCheckAnswer(1);
  EXPECT_EQ(rc.sent, (std::vector<std::string>{"check", "install"}));
  EXPECT_EQ(n.m_BlankState, 1u);
  n.OnInstallMonitorDriverResult(0);
  EXPECT_EQ(n.m_BlankState, 2u);
  n.OnBlankCheckAnswer(0);
  EXPECT_EQ(rc.sent, (std::vector<std::string>{"check", "install", "check", "blank on"}));
  n.OnBlankScreenResult(0);
  EXPECT_EQ(bound.boxes, (std::vector<UINT>{2601, 2603, 2604}));
  EXPECT_EQ(n.m_BlankState, 0u);

  // A refused installation: the error box after the question.
  rc.sent.clear();
  bound.boxes.clear();
  EXPECT_EQ(n.SendBlankScreen(true), 0u);
  rc.answer = 1;
  n.OnBlankCheckAnswer(1);
  EXPECT_EQ(bound.boxes, (std::vector<UINT>{2601, 2602}));
  EXPECT_EQ(n.m_BlankState, 0u);
}

TEST_F(NetworkerRcRequests, AContainerThatHandlesTheResultSeesNoBox) {
  StartApp();
  CQRavixCtrl control;
  Networker& n = control.GetNetworker();
  FakeRc rc;
  rc.ex3 = 0x2000000;
  Bound bound(&n, &rc);
  n.SetSessionStatus(6);
  EXPECT_EQ(n.SendBlankScreen(true), 0u);
  EXPECT_EQ(rc.sent, std::vector<std::string>{"blank on"});
  control.blankScreenHandled = true;
  n.OnBlankScreenResult(1);
  EXPECT_TRUE(bound.boxes.empty());
  EXPECT_EQ(n.m_BlankState, 0u);
  // Not handled: the Host's detail value chooses the box.
  control.blankScreenHandled = false;
  EXPECT_EQ(n.SendBlankScreen(true), 0u);
  n.OnBlankScreenResult(4);
  EXPECT_EQ(bound.boxes, std::vector<UINT>{2610});
  const std::vector<std::string> names = control.RaisedNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnBlankScreenResult"), 2);
}

// The installation's answer, handled by the container or not: the control's own notice
// and its own repeat of the blank request come only when nobody else took the answer.
TEST_F(NetworkerRcRequests, AContainerThatHandlesTheInstallationSeesNoBoxAndNoRepeat) {
  StartApp();
  const struct {
    const char* what;
    bool handled;
    DWORD answer;
    std::vector<UINT> boxes;
    std::vector<std::string> sent;
  } cases[] = {
      {"installed, not handled", false, 0, {2603}, {"check"}},
      {"installed, handled", true, 0, {}, {}},
      {"failed, not handled", false, 1, {2602}, {}},
      {"failed, handled", true, 1, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQRavixCtrl control;
    Networker& n = control.GetNetworker();
    FakeRc rc;
    rc.platform = 0x10;
    rc.version = 0x600;
    Bound bound(&n, &rc);
    n.SetSessionStatus(6);
    ASSERT_EQ(n.SendBlankScreen(true), 0u);
    rc.sent.clear();
    EXPECT_EQ(n.m_BlankState, 1u);
    control.monitorDriverHandled = c.handled;
    n.OnInstallMonitorDriverResult(c.answer);
    EXPECT_EQ(bound.boxes, c.boxes);
    EXPECT_EQ(rc.sent, c.sent);
    if (c.handled) {
      EXPECT_EQ(n.m_BlankState, 0u);
    }
  }
}

}  // namespace
