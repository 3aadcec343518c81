/*
 * Drives the transport engine through open, commands, service rounds, timer ticks and close, and
 * judges it by return codes, parameter fields and the captured trace text. Most tests run in
 * manual mode, where the test itself calls the service round, the user tick or the protocol timer
 * and so decides when each step happens; a few switch the real threads on and wait for them.
 * Engine, hooks, settings file and trace sink belong to the whole process, so the fixture resets
 * them around each test and closes the engine in its teardown. Settings, thread mode and forced
 * thread failures have to be in place before the open.
 */
#include "lib/qtl/qtl2_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/kx_module.h"
#include "lib/base/os_folders.h"
#include "lib/base/os_ini.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_testing.h"
#include "platform/sys/error.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"
#include "support/test_env.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::ClearTrace;
using qtl_test::g_posts;
using qtl_test::KeepPost;
using qtl_test::Trace;

// The engine by itself, without the layers a session engine opens it with.
QtlTransportOwner BareOwner() {
  QtlTransportOwner owner;
  // Tests that call QtlTransportOpen directly take their owner from here. They avoid the fixture's
  // Open helper, which expects a non-null result and would report a wanted open failure as a
  // failed test.
  owner.upperLayers = false;
  return owner;
}

// The search resumes one character after each hit, so overlapping matches would count too. The
// patterns used here cannot overlap themselves, which makes the result the number of trace
// entries.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The engine reads its settings from the INI file that its folder fill chooses; the fill
// runs here first so that the file is written where the open will look.
std::string IniPath() {
  OsInitFolderPaths(&OsProcessFolderTable(), 0, nullptr);
  return OsIniPathA();
}

// Starts each test with a closed engine, empty hooks, no settings file and manual threads, so that
// no test depends on the one that ran before it.
class QtlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTrace();
    // The old sink is kept for the teardown. The swap comes ahead of the engine calls so that the
    // trace of the open is captured as well.
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    iniPath_ = IniPath();
    std::filesystem::remove(iniPath_);
    QtlSetManualThreadsForTest(true);
    // Zero means that no thread start is made to fail.
    QtlFailThreadStartForTest(0);
    *QtlUpper() = QtlUpperHooks{};
  }

  // The close comes first, while hooks and trace sink are still those of the test, because the
  // engine's threads may use both until they are stopped. Where a test has closed already, this is
  // a second close, which the engine has to put up with.
  void TearDown() override {
    QtlTransportClose();
    QtlSetManualThreadsForTest(false);
    QtlFailThreadStartForTest(0);
    *QtlUpper() = QtlUpperHooks{};
    std::filesystem::remove(iniPath_);
    // Gives the clock back after a test that pinned it with SetTickForTest.
    pgr::sys::ReleaseTickForTest();
    pgr::base::SetTraceSink(previousSink_);
  }

  // Must run before the open, which is when the settings are read. The body brings its own line
  // ends, since it is joined directly to the section line; an empty body leaves a bare section and
  // so shows the defaults.
  void WriteIni(const std::string& body) { pgr::test::WriteFile(iniPath_, "[QTL]\r\n" + body); }

  // Switches the upper layers off whatever the owner passed in says. A null result is reported
  // here but does not end the test, so callers assert on the pointer before they use it.
  QtlTransportParams* Open(QtlTransportOwner owner = {}) {
    owner.upperLayers = false;
    QtlTransportParams* p = QtlTransportOpen(owner);
    EXPECT_NE(p, nullptr);
    return p;
  }

  std::string iniPath_;
  pgr::base::TraceSink previousSink_ = nullptr;
};

// A cancel without a target, sent for its return code alone: an engine that is not open has to
// turn it away with kQtlRcNotOpen.
BYTE SubmitCancel() {
  QtlDcb block{};
  block.command = kQtlCmdCancel;
  return QTL2c(&block);
}

// ---- open and close ----

TEST_F(QtlEngineTest, ManualOpenReachesStageThreeWithDefaultsAndCloseTakesItDown) {
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(QtlIsOpen());
  EXPECT_EQ(QtlParams(), p);
  EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
  EXPECT_EQ(p->version, kQtlProtocolVersion);
  EXPECT_EQ(p->addNameInterval, 3);
  // With no interval from the owner, interval and countdown both stand at 65535, the largest value
  // 16 bits hold.
  EXPECT_EQ(p->userInterval, 65535);
  EXPECT_EQ(p->userCountDown, 65535);
  EXPECT_EQ(p->layer1.perRunCount, 22);
  EXPECT_EQ(p->broadcast.room, 500u);
  EXPECT_NE(p->broadcast.list, nullptr);
  EXPECT_EQ(QtlNameRecordCount(), 16);
  EXPECT_EQ(QtlCore()->configByte, 21);
  EXPECT_EQ(QtlCore()->largestPacket, 0xFF00);
  // Manual mode starts no service thread, yet the engine counts as fully open.
  EXPECT_EQ(QtlCore()->serviceThread.load(), kThreadNotStarted);
  EXPECT_NE(QtlCore()->recvWork, nullptr);

  ClearTrace();
  QtlTransportClose();
  EXPECT_FALSE(QtlIsOpen());
  EXPECT_EQ(QtlParams(), nullptr);
  EXPECT_LT(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
  EXPECT_EQ(QtlNameRecords(), nullptr);
  // Copied before the cancel is submitted, so that anything traced by the refused command cannot
  // land behind the final stop line.
  const std::string trace = Trace();
  EXPECT_EQ(SubmitCancel(), kQtlRcNotOpen);

  // Each search begins where the previous step was found, so the steps have to appear in this
  // order. The text around the number keeps step 5 from matching step 50. Further lines between
  // the 26 listed steps would go unnoticed here; the next test checks the total.
  std::size_t at = 0;
  for (unsigned step : {5u, 10u, 20u, 30u, 35u, 37u, 40u, 45u, 50u, 60u, 65u, 100u, 110u, 120u,
                        200u, 210u, 220u, 230u, 240u, 300u, 330u, 340u, 350u, 390u, 400u, 500u}) {
    const std::string stopped = "\nQtlClose #" + std::to_string(step) + " stopped.";
    at = trace.find(stopped, at);
    ASSERT_NE(at, std::string::npos) << "step " << step;
  }
  EXPECT_TRUE(trace.ends_with("\r\nQTL STOPPED.\r\n"));
}

TEST_F(QtlEngineTest, CloseWithoutOpenRunsEveryStepAndLeavesOtherUsersAlone) {
  // Another user of the global record keeps it at stage 1; a stray close must not end it.
  const pgr::test::ScopedProcessRecord otherUser;
  // The stage is compared with its value before the close, because the other user decides what it
  // is, not the engine.
  const std::uint8_t stage = Q3HlpGlobalsStage();
  QTL2Close();
  EXPECT_EQ(Q3HlpGlobalsStage(), stage);
  const std::string trace = Trace();
  // A step added to the close or taken from it changes this total, which then has to be adjusted
  // here.
  EXPECT_EQ(Count(trace, " stopped."), 27u);
  EXPECT_TRUE(trace.ends_with("\r\nQTL STOPPED.\r\n"));
}

TEST_F(QtlEngineTest, RepeatedOpenAndCloseInOneProcess) {
  for (int round = 0; round < 12; ++round) {
    // Rounds 0, 3, 6 and 9 use real threads and the other eight run manually, so the two modes
    // follow each other and a leftover of either would show up in the next open.
    QtlSetManualThreadsForTest(round % 3 != 0);  // every third round with the threads
    QtlTransportParams* p = QtlTransportOpen(BareOwner());
    ASSERT_NE(p, nullptr) << "round " << round;
    ASSERT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
    QtlTransportClose();
    ASSERT_LT(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
  }
}

// The close stops the key exchange's modules; an engine opened again in the same process
// must start them again when its owner stores the configuration.
int g_kxStarts = 0;
int g_kxStops = 0;
// Reports success and counts in one expression: after the increment the counter is above zero, so
// the result is true.
bool CountKxStart() { return ++g_kxStarts > 0; }
void CountKxStop() { ++g_kxStops; }
// These accept any configuration request without touching the buffer, so that the connect command
// can end with kQtlRcOk and the module start is what remains to be tested.
bool AcceptConfigGet(void*, WORD) { return true; }
bool AcceptConfigSet(const void*, WORD) { return true; }

TEST_F(QtlEngineTest, AReopenedEngineStartsTheKeyExchangeAgain) {
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, CountKxStart, CountKxStop);
  QelSetConfigRoutines(AcceptConfigGet, AcceptConfigSet);
  g_kxStarts = g_kxStops = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(Open(), nullptr);
    BYTE config[128] = {};
    QtlDcb block{};
    block.command = kQtlCmdCryptConnect;
    // The kind goes into the high four bits and 1 into the low four, the shift binding tighter
    // than the or. A kind of 2, for example, would give 0x21.
    QtlSetCryptRequest(&block, static_cast<BYTE>(kQtlCryptKindKx << 4 | 1), 0);
    block.data = config;
    block.length = sizeof config;
    EXPECT_EQ(QTL2c(&block), kQtlRcOk);
    // One start after the first round, two after the second. If the started state survived the
    // close, the second round would still show 1.
    EXPECT_EQ(g_kxStarts, round);
    EXPECT_TRUE(QtlEngine()->randomSource);
    QtlTransportClose();
    EXPECT_EQ(g_kxStops, round);
    EXPECT_FALSE(QtlEngine()->randomSource);
  }
  // The fixture does not reset these registrations, so the test takes them out itself, in the
  // reverse order of their installation.
  QelSetConfigRoutines(nullptr, nullptr);
  KxModuleSetEntry(KxModuleSlot::StreamKeyExchange1, nullptr, nullptr);
}

TEST_F(QtlEngineTest, ThreadsRunAndStopCleanly) {
  // Has to come before the open, since that is where the threads are started.
  QtlSetManualThreadsForTest(false);
  ASSERT_NE(Open(), nullptr);
  // The states are read without waiting, so the open may not return before all three threads count
  // as running. The same holds for the close and the stopped states below.
  EXPECT_EQ(QtlCore()->serviceThread.load(), kThreadRunning);
  EXPECT_EQ(QtlCore()->timerThread.load(), kThreadRunning);
  EXPECT_EQ(QtlCore()->userThread.load(), kThreadRunning);
  EXPECT_FALSE(QtlOnTimerThread());
  QtlTransportClose();
  EXPECT_EQ(QtlCore()->serviceThread.load(), kThreadStopped);
  EXPECT_EQ(QtlCore()->timerThread.load(), kThreadStopped);
  EXPECT_EQ(QtlCore()->userThread.load(), kThreadStopped);
  const std::string trace = Trace();
  EXPECT_NE(trace.find("\r\nQ1Service Thread: now stopping."), std::string::npos);
  EXPECT_NE(trace.find("\r\nTimer Thread: now stopping."), std::string::npos);
  EXPECT_NE(trace.find("\r\nQ2 User Thread: now stopping."), std::string::npos);
}

TEST_F(QtlEngineTest, StreamTickRunsOnTheTimerThread) {
  // Static, so that a lambda without captures can reach it, and atomic, because the timer thread
  // writes it while the test reads it. The separate reset matters when the test is repeated in one
  // process.
  static std::atomic<int> onTimer{0};
  onTimer = 0;
  QtlUpper()->streamTick = [] {
    if (QtlOnTimerThread()) onTimer = 1;
  };
  QtlSetManualThreadsForTest(false);
  ASSERT_NE(Open(), nullptr);
  // The number of sleeps is bounded, so a tick that never comes fails the next check instead of
  // hanging the run.
  for (int i = 0; i < 1000 && onTimer.load() == 0; ++i) OsSleep(5);
  EXPECT_EQ(onTimer.load(), 1);
  EXPECT_FALSE(QtlOnTimerThread());
}

// What the stream tick saw of a tickle wake, and a way to wait for it with a bound.
struct EngineTickleRuns {
  // Guards the counters below, which the timer thread changes while the test's thread waits on
  // them or reads them.
  std::mutex lock;
  std::condition_variable changed;
  int runs = 0;
  int onTimer = 0;
  int wakeAgain = 0;  // further wakes the tick asks for itself
};
// Points at the record of the running case, which lives on the test's stack. It is set before the
// hook is installed and cleared after the close has stopped the timer thread, so the hook does not
// meet a null pointer in between.
EngineTickleRuns* g_engineTickle = nullptr;

// Notifies and asks for the next wake after releasing the lock, so that neither happens while it
// is held. Each wake asked for uses up one of wakeAgain: starting from 5, the run caused by the
// test and five more make 6.
void CountEngineTickle() {
  bool again = false;
  {
    std::lock_guard<std::mutex> hold(g_engineTickle->lock);
    ++g_engineTickle->runs;
    if (QtlOnTimerThread()) ++g_engineTickle->onTimer;
    if (g_engineTickle->wakeAgain > 0) {
      --g_engineTickle->wakeAgain;
      again = true;
    }
  }
  g_engineTickle->changed.notify_all();
  if (again) QtlTimerWakeForTickle();
}

// The number is a total since the case began, so callers add the runs already counted. The
// condition is tested under the lock before any waiting, which means that runs finished earlier
// are not missed. Returns false if the total is not reached in 20 seconds.
bool WaitForEngineTickles(int runs) {
  std::unique_lock<std::mutex> hold(g_engineTickle->lock);
  return g_engineTickle->changed.wait_for(hold, std::chrono::seconds(20), [&] { return g_engineTickle->runs >= runs; });
}

// A stream waiting for its next step is tickled when it asks, not at the end of the tick;
// the port timers still run once per tick only, and a tick that keeps asking for itself is
// held to its budget. The tick here lasts a minute, so that only a wake can explain a run.
TEST_F(QtlEngineTest, TickleWakeRunsTheStreamTickAtOnceWithoutATick) {
  struct Case {
    const char* name;
    int wakes;      // wakes from the test's thread, one after the other's run
    int wakeAgain;  // wakes the tick asks for from the timer thread
    int runs;       // stream tick runs seen
  };
  // A wake from the test counts as one run and each wake from the tick as another: 1 + 5 gives 6.
  // In the last row 1000 are asked for, but the chain ends at 16 runs, the first one included.
  const Case cases[] = {
      {"one wake", 1, 0, 1},
      {"three wakes in a row", 3, 0, 3},
      {"a tick asking again within the budget", 1, 5, 6},
      {"a tick asking for itself for ever", 1, 1000, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTickleRuns runs;
    g_engineTickle = &runs;
    QtlUpper()->streamTick = CountEngineTickle;
    QtlSetManualThreadsForTest(false);
    ASSERT_NE(Open(), nullptr);
    // The open's own quick ticks are over, and the long tick is the one being slept, once a
    // tick has ended after the period was set.
    QtlSetTimerPeriodForTest(60000);
    const DWORD set = QtlTimerTicksForTest();
    while (QtlTimerTicksForTest() == set) OsSleep(1);
    // Read after the wait above, as the base for the later check that wakes do not count as ticks.
    const DWORD ticks = QtlTimerTicksForTest();
    // The open's ticks ran the stream tick too; what the wakes bring counts from here.
    const int before = [&] {
      // Setting wakeAgain and reading the run count under one hold keeps a run from slipping in
      // between and being counted on the wrong side.
      std::lock_guard<std::mutex> hold(runs.lock);
      runs.wakeAgain = c.wakeAgain;
      return runs.runs;
    }();
    // Each wake is sent only after the run of the one before has been seen, so that every wake can
    // be matched with a run of its own.
    for (int i = 1; i <= c.wakes; ++i) {
      QtlTimerWakeForTickle();
      ASSERT_TRUE(WaitForEngineTickles(before + i)) << "wake " << i << " was left for the tick";
    }
    if (c.wakeAgain > 0) {
      ASSERT_TRUE(WaitForEngineTickles(before + c.runs));
    }
    EXPECT_EQ(QtlTimerTicksForTest(), ticks) << "a wake ran the port timers";
    // The close stops the timer thread without another tick: what ran is all there is.
    QtlTransportClose();
    {
      std::lock_guard<std::mutex> hold(runs.lock);
      // The waits above are met by at least the expected number. This equality, checked once the
      // thread is gone, also catches a run too many.
      EXPECT_EQ(runs.runs - before, c.runs);
      // Both sides are totals that include the ticks of the open, since neither counter was reset.
      EXPECT_EQ(runs.onTimer, runs.runs) << "the stream tick ran off the timer thread";
    }
    QtlSetTimerPeriodForTest(0);
    QtlUpper()->streamTick = nullptr;
    g_engineTickle = nullptr;
  }
}

// An engine without its service or timer thread would accept commands that never
// complete; such an open fails and takes back what it set up.
TEST_F(QtlEngineTest, OpenFailsWhenServiceOrTimerThreadCannotStart) {
  struct Case {
    BYTE fail;
    bool opens;
    const char* trace;
  };
  // The service and timer threads are required. The user thread is not: without it the open still
  // succeeds and the other two threads run.
  const Case cases[] = {
      {kQtlThreadService, false, "<* QTL2Open: Qtl1ServiceThread _beginthread failed *>"},
      {kQtlThreadTimer, false, "<* QTL2Open: QTL2TimerThread _beginthread failed *>"},
      {kQtlThreadUser, true, "<* QTL2Open: Qtl2 UserThread _beginthread failed *>"},
  };
  QtlSetManualThreadsForTest(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    ClearTrace();
    QtlFailThreadStartForTest(c.fail);
    // Cleared so that the error code read below must come from this open.
    SetLastError(0);
    QtlTransportParams* p = QtlTransportOpen(BareOwner());
    // Taken before either branch closes anything, so it holds what the open itself traced,
    // including the clean-up of a failed one.
    const std::string trace = Trace();
    EXPECT_NE(trace.find(c.trace), std::string::npos);
    if (c.opens) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
      EXPECT_EQ(QtlCore()->userThread.load(), kThreadNotStarted);
      EXPECT_EQ(QtlCore()->timerThread.load(), kThreadRunning);
      QtlTransportClose();
    } else {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
      EXPECT_FALSE(QtlIsOpen());
      EXPECT_EQ(QtlParams(), nullptr);
      EXPECT_LT(Q3HlpGlobalsStage(), kQ3HlpStageQtl2Open);
      // Checked as not running, because either other state will do: a thread that was up before
      // another one failed ends as stopped, and one that was never reached stays not started.
      EXPECT_NE(QtlCore()->serviceThread.load(), kThreadRunning);
      EXPECT_NE(QtlCore()->timerThread.load(), kThreadRunning);
      EXPECT_NE(trace.find("QTL2Open: FAILED"), std::string::npos);
      // A failed open takes itself down through the close, so its trace ends with the same last
      // line as a normal close.
      EXPECT_TRUE(trace.ends_with("\r\nQTL STOPPED.\r\n"));
      EXPECT_EQ(SubmitCancel(), kQtlRcNotOpen);
    }
  }
  // Nothing of a failed open is left behind: the next open works.
  QtlFailThreadStartForTest(0);
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(QtlCore()->serviceThread.load(), kThreadRunning);
}

TEST_F(QtlEngineTest, SettingsAreClamped) {
  struct Case {
    const char* ini;
    // A pointer to the member under test lets one loop check different settings.
    WORD QtlTransportParams::*field;
    WORD expected;
  };
  // The minimum is cut to 180. The maximum is raised to at least 10, except that 0 is kept as 0,
  // and it may not lie below the minimum: 20 against 60 becomes 60. The repeat count stops at 50.
  // The last row has no entry and shows a default.
  const Case cases[] = {
      {"MINTIMEOUT=500\r\n", &QtlTransportParams::minTimeout, 180},
      {"MINTIMEOUT=120\r\n", &QtlTransportParams::minTimeout, 120},
      {"MAXTIMEOUT=5\r\n", &QtlTransportParams::maxTimeout, 10},
      {"MAXTIMEOUT=0\r\n", &QtlTransportParams::maxTimeout, 0},
      {"MAXTIMEOUT=20\r\nMINTIMEOUT=60\r\n", &QtlTransportParams::maxTimeout, 60},
      {"TimeOutTimes=99\r\n", &QtlTransportParams::timeOutTimes, 50},
      {"TimeOutTimes=7\r\n", &QtlTransportParams::timeOutTimes, 7},
      {"NakCount=12\r\n", &QtlTransportParams::nakCount, 12},
      {"", &QtlTransportParams::callTimeout, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    QtlTransportParams* p = Open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->*c.field, c.expected);
    // Closed inside the loop, because the next row's settings take effect only in a new open.
    QtlTransportClose();
  }
}

TEST_F(QtlEngineTest, SlowLineThresholdIsClampedAndKeptAsBytesPerTick) {
  // The setting is in KB per second and is kept as bytes per tick, at 18 ticks a second. A value
  // of 2 gives 284, which is 5 * 1024 / 18, and 5000 gives 56888, which is 1000 * 1024 / 18, so
  // the range is 5 to 1000. Without an entry 256 applies. The divisions drop the remainder.
  const std::pair<const char*, DWORD> cases[] = {
      {"KBSlow=2\r\n", 284}, {"KBSlow=5000\r\n", 56888}, {"", 256u * 1024 / 18}};
  for (const auto& [ini, bytes] : cases) {
    SCOPED_TRACE(ini);
    WriteIni(ini);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(QtlCore()->bytesTickSlow, bytes);
    QtlTransportClose();
  }
}

TEST_F(QtlEngineTest, ServiceThreadPriorityIsAtMostTimeCritical) {
  WriteIni("QTLSERVICETHREADPRIO=9\r\n");
  QtlSetManualThreadsForTest(false);
  ASSERT_NE(Open(), nullptr);
  // The configured 9 is brought down to 4. Real threads are on because the level belongs to the
  // running service thread.
  EXPECT_EQ(QtlServiceThreadLevel(), 4);
}

// ---- the user routine ----

int g_userCalls = 0;
void CountUserCall() { ++g_userCalls; }

TEST_F(QtlEngineTest, UserRoutineRunsEveryIntervalAndNeverWithIntervalZero) {
  QtlTransportOwner owner;
  owner.upperLayers = false;
  owner.userRoutine = CountUserCall;
  QtlTransportParams* p = Open(owner);
  ASSERT_NE(p, nullptr);
  g_userCalls = 0;
  for (int i = 0; i < 200; ++i) QtlUserTick();
  EXPECT_EQ(g_userCalls, 0);  // the interval was left 0

  // The tick lowers the countdown, and the interval is what reloads it, so both are set: with 3
  // and 3 the routine runs at ticks 3, 6 and 9.
  p->userInterval = 3;
  p->userCountDown = 3;
  std::vector<int> callsAt;
  for (int tick = 1; tick <= 9; ++tick) {
    const int before = g_userCalls;
    QtlUserTick();
    if (g_userCalls != before) callsAt.push_back(tick);
  }
  EXPECT_EQ(callsAt, (std::vector<int>{3, 6, 9}));
}

TEST_F(QtlEngineTest, UserRoutineWaitsWhileAPostingBracketIsOpen) {
  QtlTransportOwner owner;
  owner.upperLayers = false;
  owner.userRoutine = CountUserCall;
  QtlTransportParams* p = Open(owner);
  ASSERT_NE(p, nullptr);
  p->userInterval = 2;
  // With 1 left the routine is due at the very next user tick, so nothing but the open bracket can
  // be holding it back below.
  p->userCountDown = 1;
  g_userCalls = 0;
  // The bracket is opened under a submit reservation and undone in reverse order: the post ends
  // first, then the reservation.
  ASSERT_EQ(QtlReserve(kQtlReserveSubmit), 1);
  QtlBeginPost();
  for (int i = 0; i < 5; ++i) QtlUserTick();
  EXPECT_EQ(g_userCalls, 0);
  QtlEndPost();
  QtlUnreserve(kQtlReserveSubmit);
  // The call held back through five ticks is neither lost nor made up five times. It comes once,
  // at the first tick after the bracket, and the countdown is then reloaded with the interval of
  // 2.
  QtlUserTick();
  EXPECT_EQ(g_userCalls, 1);
  EXPECT_EQ(p->userCountDown, 2);
}

// ---- the kernel queue ----

TEST_F(QtlEngineTest, KernelQueueRunsItsEntriesInRoundsOfThePerRunCount) {
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  // Three entries will be queued against two per round, so one has to be left over.
  p->layer1.perRunCount = 2;
  QtlKernelPost(kKernelExeQ1Queue, 0);
  QtlKernelPostCanSndMore();
  QtlKernelPostCanSndMore();  // still pending: not posted again
  QtlKernelPost(kKernelExeQtl2Cmd, 0);
  EXPECT_EQ(QtlCore()->canSndMorePending.load(), 1);

  ClearTrace();
  QtlServiceRound();
  // Each entry that is run leaves a J: mark with its number, which shows what ran in which round:
  // 03 and 01 in the first, 02 in the second, nothing in the third.
  std::string trace = Trace();
  EXPECT_NE(trace.find("J:03 ExeQ1Queue default=BAD!!!! "), std::string::npos);
  EXPECT_NE(trace.find("J:01 CanSndMore"), std::string::npos);
  EXPECT_EQ(QtlCore()->canSndMorePending.load(), 0);
  // Two per run: the third entry waits for the next round, which the run asked for.
  EXPECT_EQ(Count(trace, "J:"), 2u);
  EXPECT_NE(trace.find(" Afterburn"), std::string::npos);

  ClearTrace();
  QtlServiceRound();
  EXPECT_EQ(Count(Trace(), "J:"), 1u);
  EXPECT_NE(Trace().find("J:02 ExeQtl2Cmd default=BAD!!!! "), std::string::npos);
  // Nothing is left after this round, so it asks for no further one.
  EXPECT_EQ(Trace().find(" Afterburn"), std::string::npos);
  ClearTrace();
  QtlServiceRound();
  EXPECT_EQ(Count(Trace(), "J:"), 0u);
}

TEST_F(QtlEngineTest, KernelQueueWaitsWhileAPostingBracketIsOpen) {
  ASSERT_NE(Open(), nullptr);
  QtlKernelPost(kKernelExeQ1Queue, 0);
  ASSERT_EQ(QtlReserve(kQtlReserveSubmit), 1);
  QtlBeginPost();
  ClearTrace();
  QtlServiceRound();
  EXPECT_NE(Trace().find(" Q2 Posting Active"), std::string::npos);
  EXPECT_EQ(Count(Trace(), "J:"), 0u);
  QtlEndPost();
  QtlUnreserve(kQtlReserveSubmit);
  ClearTrace();
  // The entry stayed in the queue through the held round and is run exactly once now.
  QtlServiceRound();
  EXPECT_EQ(Count(Trace(), "J:03"), 1u);
}

TEST_F(QtlEngineTest, FullKernelQueueDropsAndCountsWithoutLosingCanSndMore) {
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  const DWORD room = p->layer1.kernelQueueSize - 1;  // the ring keeps one byte free
  // An entry takes 12 bytes and a partial one does not fit. A queue of 30000 bytes, for example,
  // has 29999 to use and holds 2499 entries.
  const DWORD fits = room / 12;
  for (DWORD i = 0; i < fits; ++i) QtlKernelPost(kKernelExeQ1Queue, i);
  EXPECT_EQ(p->kernelDropped, 0u);
  ClearTrace();
  QtlKernelPost(kKernelExeQ1Queue, 0);
  EXPECT_EQ(p->kernelDropped, 1u);
  EXPECT_NE(Trace().find("\r\n***** K e r n e l  B u f f e r  f u l l *******"), std::string::npos);

  // A dropped CanSndMore leaves the pending flag clear, so the next one is posted.
  QtlKernelPostCanSndMore();
  EXPECT_EQ(p->kernelDropped, 2u);
  EXPECT_EQ(QtlCore()->canSndMorePending.load(), 0);
  p->layer1.perRunCount = 255;
  // The trace was cleared once the queue was full, so its J: marks count the entries drained
  // since. Requiring progress in each round keeps the loop from running for ever if the queue gets
  // stuck.
  while (Count(Trace(), "J:") < fits) {
    const std::size_t before = Count(Trace(), "J:");
    QtlServiceRound();
    ASSERT_GT(Count(Trace(), "J:"), before);
  }
  // With room in the ring again the post goes in, sets the pending flag and leaves the drop count
  // at 2.
  QtlKernelPostCanSndMore();
  EXPECT_EQ(QtlCore()->canSndMorePending.load(), 1);
  EXPECT_EQ(p->kernelDropped, 2u);
}

// ---- the tick ----

int g_minuteCalls = 0;

TEST_F(QtlEngineTest, TickCountsSecondsAndMinutes) {
  g_minuteCalls = 0;
  QtlUpper()->nameClientMinute = [] { ++g_minuteCalls; };
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  // A second is 18 ticks: 17 leave no mark and the next one writes the first (S).
  for (int i = 0; i < 17; ++i) Q2MaProtocolTimerPost();
  EXPECT_EQ(Count(Trace(), "(S)"), 0u);
  Q2MaProtocolTimerPost();
  EXPECT_EQ(Count(Trace(), "(S)"), 1u);
  // Runs on to tick 1079, one short of the minute at 18 * 60 = 1080. The 59th second mark was
  // written at tick 1062.
  for (int i = 18; i < 18 * 60 - 1; ++i) Q2MaProtocolTimerPost();
  EXPECT_EQ(Count(Trace(), "(S)"), 59u);
  EXPECT_EQ(Count(Trace(), "\r\n(M:"), 0u);
  EXPECT_EQ(g_minuteCalls, 0);
  Q2MaProtocolTimerPost();
  EXPECT_EQ(Count(Trace(), "(S)"), 60u);
  EXPECT_EQ(Count(Trace(), "\r\n(M:"), 1u);
  EXPECT_EQ(g_minuteCalls, 1);

  // The name-service client clears its pair to have its minute procedure at the next tick.
  p->tickDivider2 = 0;
  p->minuteCounter2 = 0;
  Q2MaProtocolTimerPost();
  EXPECT_EQ(g_minuteCalls, 2);
  // The engine's own minute mark is not repeated, because it runs on a separate pair of counters
  // that were left alone.
  EXPECT_EQ(Count(Trace(), "\r\n(M:"), 1u);
}

TEST_F(QtlEngineTest, MinuteResetsTheSpeedWindowKeepingTheRate) {
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  struct Case {
    DWORD bytes, ticks, newBytes, newTicks;
  };
  // The window is cut to 364 ticks and the bytes are scaled with it: 7280 * 364 / 728 = 3640,
  // still 10 bytes a tick, and 3000000 * 364 / 1000 = 1092000. In the last row 1 * 364 / 100000
  // comes to 0 and is raised to 1.
  const Case cases[] = {
      {7280, 728, 3640, 364},              // half the window: half the bytes
      {3000000, 1000, 1092000, 364},       // past the 32-bit limit of the plain form
      {100, 364, 100, 364},                // a window of 364 ticks is left as it is
      {1, 100000, 1, 364},                 // at least one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    QtlPort& port = p->ports[1];
    port.number = 9;
    port.state = kPortSession;
    port.speedBytes = c.bytes;
    port.speedTicks = c.ticks;
    // With both counters at 1 the next tick ends a second and a minute together, which saves
    // running 1080 ticks for each row.
    p->tickDivider = 1;
    p->minuteCounter = 1;
    Q2MaProtocolTimerPost();
    EXPECT_EQ(port.speedBytes, c.newBytes);
    EXPECT_EQ(port.speedTicks, c.newTicks);
  }
  // This line comes from the first row: 3640 bytes in 364 ticks are 10 a tick, or 182 a second at
  // 18.2 ticks a second.
  EXPECT_NE(Trace().find("\r\nLinespeed reset on port(09) to 182 bytes/sec "), std::string::npos);
}

TEST_F(QtlEngineTest, PortTimerFiresAtOneAndWaitsOutAPostingBracket) {
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  QtlPort& port = p->ports[2];
  port.number = 0x2A;
  port.state = kPortHungUp;
  // Two ticks take the timer from 3 to 1 without firing; the tick that finds it at 1 is the one
  // that fires.
  port.timer = 3;
  Q2MaProtocolTimerPost();
  Q2MaProtocolTimerPost();
  EXPECT_EQ(port.timer, 1);
  EXPECT_EQ(port.retry, 0);

  // The firing tick now meets an open bracket. It sets the timer to 54, three seconds at 18 ticks
  // each, and neither counts a retry nor traces a time-out.
  ASSERT_EQ(QtlReserve(kQtlReserveSubmit), 1);
  QtlBeginPost();
  Q2MaProtocolTimerPost();
  QtlEndPost();
  QtlUnreserve(kQtlReserveSubmit);
  EXPECT_EQ(port.timer, 54);
  EXPECT_EQ(port.retry, 0);
  EXPECT_EQ(Trace().find(" Port=2A timo#"), std::string::npos);

  // Set by hand to save the 54 ticks. The trace shows the retry number from before the increment,
  // so it reads timo#0 while the field is already 1.
  port.timer = 1;
  Q2MaProtocolTimerPost();
  EXPECT_EQ(port.retry, 1);
  EXPECT_NE(Trace().find(" Port=2A timo#0 "), std::string::npos);
}

TEST_F(QtlEngineTest, BroadcastPortTimerPassRunsThroughTheHook) {
  static QtlPort* seen = nullptr;
  seen = nullptr;
  // The hook notes the record it was called with, so the test can tell the broadcast port from any
  // other.
  QtlUpper()->rpcServerTimer = [](QtlPort* port) { seen = port; };
  QtlTransportParams* p = Open();
  ASSERT_NE(p, nullptr);
  // The open chains the built-in find-name server on a port record numbered 4.
  QtlPort* broadcast = nullptr;
  for (WORD i = 0; i < p->portCount; ++i) {
    if (p->ports[i].number == kQtlBroadcastPort) broadcast = &p->ports[i];
  }
  ASSERT_NE(broadcast, nullptr);
  // The chain shows that this is the record set up by the open and not a port that merely has the
  // same number.
  EXPECT_EQ(broadcast->chain, &QtlCore()->findNameServer);
  Q2MaProtocolTimerPost();
  EXPECT_EQ(seen, broadcast);
}

// ---- the watchdog ----

TEST_F(QtlEngineTest, WatchdogReportsAHungTimerAfter550MsAndAtMostEvery120s) {
  ASSERT_NE(Open(), nullptr);
  QtlEngineCore* core = QtlCore();
  const DWORD start = 5000000;
  // The clock is pinned so that the limits can be tested to the millisecond.
  pgr::sys::SetTickForTest(start);
  core->watchdog.lastStepTime = start;
  core->watchdog.step = 2;
  core->watchdog.portIndex = 7;
  core->watchdog.subStep = 5;
  EXPECT_FALSE(QtlTimerWatchdog());  // no timer thread runs: nothing to watch

  // Stand in for a running timer thread that stopped moving.
  core->timerThread = kThreadRunning;
  // The limit itself still passes: 550 ms after the last step is not hung, 551 ms is.
  pgr::sys::AdvanceTickForTest(550);
  EXPECT_FALSE(QtlTimerWatchdog());
  pgr::sys::AdvanceTickForTest(1);
  ClearTrace();
  EXPECT_TRUE(QtlTimerWatchdog());
  // The time in the report is that of the last step, 5000000 ms, and not of the check, which
  // happens 551 ms later. The numbers after it are the step, port index and sub-step set above.
  EXPECT_EQ(Trace(), "\nQTL2 Timer Thread is HUNG, @5000.000 Step 2, index 7, kind 5\n");

  ClearTrace();
  // At 119999 ms after the report the timer still counts as hung, but nothing is traced. One more
  // millisecond makes 120000 and the report is repeated.
  pgr::sys::AdvanceTickForTest(119999);
  EXPECT_TRUE(QtlTimerWatchdog());
  EXPECT_EQ(Trace(), "");
  pgr::sys::AdvanceTickForTest(1);
  EXPECT_TRUE(QtlTimerWatchdog());
  EXPECT_EQ(Count(Trace(), "is HUNG"), 1u);

  // A timer that moves again is not hung.
  core->watchdog.lastStepTime = GetTickCount();
  EXPECT_FALSE(QtlTimerWatchdog());
  // Put back before the teardown closes the engine, since there is no timer thread that the close
  // could stop.
  core->timerThread = kThreadNotStarted;
}

// ---- the session engine's side ----

TEST_F(QtlEngineTest, ApplicationPostsCarryCommandAddressAndValue) {
  QtlPostApplicationCmd(7, nullptr, 1);  // not open: nobody to post to
  g_posts.clear();
  QtlTransportOwner owner;
  owner.upperLayers = false;
  owner.appPost = KeepPost;
  ASSERT_NE(Open(owner), nullptr);
  QtlAddr addr;
  addr.net = 0x11;
  addr.port = 0x22;
  const BYTE node[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(addr.node, node, sizeof node);
  QtlPostApplicationCmd(0x1234, &addr, 0xCAFEF00D);
  ASSERT_EQ(g_posts.size(), 1u);
  EXPECT_EQ(g_posts[0].command, 0x1234);
  // The address begins with the network and port bytes, followed by the node. Six bytes are
  // compared, which reaches the fourth byte of the node.
  const BYTE expected[6] = {0x11, 0x22, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(g_posts[0].address, expected, 6), 0);
  EXPECT_EQ(g_posts[0].value, 0xCAFEF00Du);
  // The trace writes the command in decimal: 0x1234 is 4660.
  EXPECT_NE(Trace().find(" QTL posting application with command : 4660 "), std::string::npos);
}

TEST_F(QtlEngineTest, TransportOpenSizesTablesAndEntersTheStationName) {
  QtlName station;
  std::memcpy(station.b, "STATION-ONE", 11);
  QtlTransportOwner owner;
  owner.upperLayers = false;
  owner.serverMode = true;
  owner.nameCount = 5;
  owner.portCount = 12;
  owner.stationName = &station;
  QtlTransportParams* p = Open(owner);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->layer1.kernelQueueSize, 30000);
  EXPECT_EQ(p->layer1.serverMode, 1);
  EXPECT_EQ(p->layer1.hwFilter.room, 10);
  EXPECT_EQ(p->layer1.hwFilter.count, 0);
  // Records without a port number are free ones, and their timers have to start switched off.
  for (WORD i = 0; i < p->portCount; ++i) {
    if (p->ports[i].number == 0) {
      EXPECT_EQ(p->ports[i].timer, kQtlTimerOff) << i;
    }
  }
  EXPECT_TRUE(QtlNameExists(station));
  EXPECT_EQ(p->names[0].useCount, 1);
  EXPECT_TRUE(p->names[0].name == station);
  // One transport per process.
  SetLastError(0);
  EXPECT_EQ(QtlTransportOpen(owner), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
}

TEST_F(QtlEngineTest, TransportOpenRefusesTableSizesOutOfRange) {
  struct Case {
    WORD names, ports, lines, list8;
  };
  // Each row puts one size outside its range and keeps the others at ordinary values. The lower
  // limits for names and ports lie directly above the refused 2 and 11, since other tests open
  // with 3 names and with 12 ports.
  const Case cases[] = {{2, 32, 8, 8}, {32768, 32, 8, 8}, {16, 11, 8, 8}, {16, 256, 8, 8},
                        {16, 32, 0, 8},  {16, 32, 65, 8},    {16, 32, 8, 0},  {16, 32, 8, 65}};
  for (const Case& c : cases) {
    QtlTransportOwner owner;
    owner.upperLayers = false;
    owner.nameCount = c.names;
    owner.portCount = c.ports;
    owner.lineCount = c.lines;
    owner.list8Count = c.list8;
    SetLastError(0);
    EXPECT_EQ(QtlTransportOpen(owner), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(QtlIsOpen());
  }
}

}  // namespace
