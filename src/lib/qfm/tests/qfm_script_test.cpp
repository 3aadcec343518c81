// The script control: slots, their lines and states, and runs of scripts against the
// engine's own service in this process ("QFM-LOCAL"): copies, moves, deletes, browses,
// programs, cancels and the end of a run with its log, with the trees compared by
// `diff -r`. Waits run on the run's settable clock; the loop's timer step is run by hand.

#include "lib/qfm/qfm_script.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_ini.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_log.h"
#include "lib/qfm/qfm_open_files.h"
#include "lib/qfm/qfm_paths.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/tests/qfm_script_test_records.h"
#include "lib/qfm/tests/qfm_test_support.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_name_forms.h"
#include "platform/sys/ini.h"
#include "support/test_env.h"
#include "support/test_wait.h"

namespace {

namespace fs = std::filesystem;

// ---- what the session call-backs and the line carried ----

std::mutex g_scriptSeenLock;
// Both lists are filled by call-backs while a test is running, so they are read and cleared only
// under the lock above.
std::vector<std::string> g_scriptSeen;   // "state V a b" and "progress action code count"
std::vector<WORD> g_scriptSentRecords;   // commands put on the line, in order

// Leaves one comparable text per call, such as "state 1000 0 0" for the start of a script, so that
// tests can search the list and check its order.
void ScriptStateSeen(QfmSession* session, std::uint32_t a, std::uint32_t b) {
  std::lock_guard<std::mutex> hold(g_scriptSeenLock);
  g_scriptSeen.push_back("state " + std::to_string(session->sessionValue) + " " +
                         std::to_string(a) + " " + std::to_string(b));
}
// Keeps values 1 to 3 and leaves out value 0, which the tests do not compare.
void ScriptProgressSeen(QfmSession*, const QfmProgress* record) {
  std::lock_guard<std::mutex> hold(g_scriptSeenLock);
  g_scriptSeen.push_back("progress " + std::to_string(record->values[1]) + " " +
                         std::to_string(record->values[2]) + " " +
                         std::to_string(record->values[3]));
}
// Notes only outgoing records. The command is the first little-endian word; anything under 4 bytes
// is passed over before that word is read.
void ScriptTap(const QfmCommObj*, bool sent, const BYTE* record, std::size_t bytes) {
  if (!sent || bytes < 4) return;
  std::lock_guard<std::mutex> hold(g_scriptSeenLock);
  g_scriptSentRecords.push_back(KxLoadLe16(record));
}

// Atomic because the test sets the time while the run reads it on the loop. It stands still unless
// a test moves it, so waits take no real time.
std::atomic<std::int64_t> g_scriptClock{1'800'000'000};
std::int64_t ScriptTestClock() { return g_scriptClock.load(); }

using qfm_test::ScriptOnLoop;

// Starts the engine with transfer messages switched on and then installs both call-backs. Tests
// that restart the engine midway, or want another kind, call it again.
void ScriptStartEngine(std::uint8_t kind) {
  ASSERT_NO_FATAL_FAILURE(qfm_test::StartEngine(kQfmMaskTransferStatus, 0, kind));
  const QfmSessionCallbacks callbacks{&ScriptStateSeen, &ScriptProgressSeen};
  QfmSetSessionCallbacks(&callbacks);
}

// Works through the public handle only: a line is queued from the test, the loop carries it out,
// and the test polls GET STATUS until it is no longer busy.
class QfmScriptControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ScriptStartEngine(1));
    QfmScriptSetClock(&ScriptTestClock);
    {
      // Empties what an earlier test left, since some tests look at the first and last entry of
      // the list.
      std::lock_guard<std::mutex> hold(g_scriptSeenLock);
      g_scriptSeen.clear();
    }
    // The id by which the application's transfer messages are recognised later: they must arrive
    // with context 77.
    record_.transferId = 77;
  }
  void TearDown() override {
    QfmResetForTesting();
    QfmScriptSetClock(nullptr);
    // The reset has to close whatever a test left open, for instance after a failed ASSERT, so no
    // slot is carried into the next test.
    EXPECT_EQ(QfmOpenScriptCount(), 0u);
  }

  // A new slot is busy with its own start at first. Waiting here means the caller's first line is
  // not refused as a second one.
  QfmScriptHandle Open(std::uint32_t instance = kQfmScriptMode) {
    const QfmScriptHandle h = QfmScriptControlEx(instance, "SCRIPT", &record_);
    EXPECT_NE(h, 0);
    EXPECT_TRUE(Settled(h));
    return h;
  }
  // Whether the slot's line has ended (bounded).
  static bool Settled(QfmScriptHandle h, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // Polls the same status a script's owner would. A line that failed has ended too, so true says
    // nothing about its result.
    return pgr::test::WaitUntil([&] { return QfmScriptExecute(h, "GET STATUS") != kQfmScriptStateBusy; },
                                limit);
  }
  // Runs a line to its end; its result.
  static std::uint32_t Run(QfmScriptHandle h, const std::string& line) {
    // Keeps three outcomes apart: a refusal to queue comes back with 0x10000 added, a line that
    // does not end in time as 0xDEAD, and otherwise the line's own result. CANCEL with nothing
    // running is thus 0x10000 | kQfmScriptInvalid, while a COPY without a call is plain
    // kQfmScriptInvalid.
    const std::uint32_t queued = QfmScriptExecute(h, line.c_str());
    if (queued != 0) return 0x10000 | queued;
    if (!Settled(h)) return 0xDEAD;
    return QfmScriptExecute(h, "GET STATUS");
  }
  // Waits for the count of open slots to reach zero, so the handle given must be the last one
  // open. The slot goes on the loop some time after SCRIPTEND is accepted, hence the wait.
  static void End(QfmScriptHandle h) {
    ASSERT_EQ(QfmScriptExecute(h, "SCRIPTEND"), 0u);
    ASSERT_TRUE(pgr::test::WaitUntil([] { return QfmOpenScriptCount() == 0; }, std::chrono::seconds(60)));
  }
  // Lets the loop start what was queued (the slot's walk, then the run's line) first.
  static void Drain() {
    // One pass is not enough, because the first step queues the second: the slot's walk hands the
    // line to the run, which begins it in a later pass.
    for (int i = 0; i < 3; ++i) ScriptOnLoop([] {});
  }
  // Draining comes before the clock is moved. A WAIT still in the queue would otherwise begin at
  // the new time and count from there. The timer step then runs on the loop, where the run's other
  // work is done.
  static void Tick(std::int64_t to) {
    Drain();
    g_scriptClock.store(to);
    ScriptOnLoop([] { QfmScriptTimerStep(); });
  }
  // Gives the run's own lines as text for failure messages, so that a wrong result code comes with
  // its story.
  static std::string StatLines(QfmScriptHandle h) {
    std::string lines;
    for (const QfmScriptStat& st : QfmScriptStatistics(h))
      lines += std::to_string(st.kind) + " " + std::to_string(st.code) + " " +
               std::to_string(st.extendedCode) + " " + st.text + "\n";
    return lines;
  }
  // Returns a copy, so a test can walk it while call-backs go on adding to the original.
  static std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> hold(g_scriptSeenLock);
    return g_scriptSeen;
  }

  QfmScriptNotify record_;
};

TEST_F(QfmScriptControlTest, LinesOfASlotAndTheirStates) {
  const QfmScriptHandle h = Open();
  EXPECT_EQ(QfmOpenScriptCount(), 1u);
  struct Case {
    const char* line;
    std::uint32_t result;  // of the line run to its end; 0x10000 | refusal when not queued
  };
  // The rows share one slot and run in this order with no call made, which is why COPY and
  // POWEROFF are invalid rather than wrong in syntax. CALLEND without a job is no error, and
  // neither is an empty line.
  const Case cases[] = {
      {"SET OverwriteExisting=yes", 0},
      {"set Encryption1=300 Compression=High", 0},
      {"SET Nothing=1", kQfmScriptSyntax},
      {"COPY \"unclosed", kQfmScriptSyntax},
      {"", 0},
      {"; only a comment", 0},
      {"COPY a b", kQfmScriptInvalid},  // no call made
      {"POWEROFF", kQfmScriptInvalid},
      {"GLOBAL", kQfmScriptSyntax},
      {"CALLEND", 0},
      {"GET SOMETHING", 0x10000 | kQfmScriptInvalid},
      {"CANCEL", 0x10000 | kQfmScriptInvalid},  // nothing running
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(h, c.line), c.result);
  }
  EXPECT_EQ(QfmScriptExecute(h, "GET PROGRESS"), 0u) << "nothing counted";
  EXPECT_EQ(QfmScriptExecute(h + 1, "GET STATUS"), kQfmScriptNoRoom) << "no such slot";
  EXPECT_EQ(QfmScriptExecute(0, "GET STATUS"), kQfmScriptNoRoom);
  EXPECT_EQ(QfmScriptExecute(h, nullptr), kQfmScriptInvalid);
  End(h);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptNoRoom) << "the handle went with its slot";

  // The session call-backs: the start, each command's end by its command id, the end.
  const std::vector<std::string> seen = Seen();
  // Guards the access to the last but one entry below, which would be out of range in a shorter
  // list.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "state 1000 0 0");
  EXPECT_EQ(seen[seen.size() - 2], "progress 36 0 0") << "the log's close";
  EXPECT_EQ(seen.back(), "state 1001 0 0");
  // 21 is the command id POWEROFF reports and 2 the code it was refused with, so a refused line
  // also reaches the call-back.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "state 21 2 0"), seen.end()) << "POWEROFF refused";
}

TEST_F(QfmScriptControlTest, TheControlAreaHasTenSlotsAndOnlyAnEngineOfKindOneOrThreeHasOne) {
  std::vector<QfmScriptHandle> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(Open());
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_), 0) << "all ten in use";
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPTS", &record_), 0);
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPT", nullptr), 0);
  // A close frees its slot at once, so the count can be checked without waiting, unlike after
  // SCRIPTEND.
  QfmScriptClose(handles[3]);
  EXPECT_EQ(QfmOpenScriptCount(), 9u);
  const QfmScriptHandle again = Open();
  // The new script takes the place just freed but gets another handle. The old handle therefore
  // finds nothing instead of steering somebody else's script.
  EXPECT_NE(again, handles[3]) << "a handle is not handed out twice";
  EXPECT_EQ(QfmScriptExecute(handles[3], "GET STATUS"), kQfmScriptNoRoom);
  // The list still holds the handle closed above. Closing it a second time must not touch the
  // script that now sits in that place.
  for (QfmScriptHandle h : handles) QfmScriptClose(h);
  QfmScriptClose(again);
  EXPECT_EQ(QfmOpenScriptCount(), 0u);

  // The same request that succeeded under kind 1 fails under kind 0, with nothing else changed.
  ASSERT_NO_FATAL_FAILURE(ScriptStartEngine(0));
  EXPECT_EQ(QfmScriptControlEx(kQfmScriptMode, "SCRIPT", &record_), 0) << "no control area";
}

TEST_F(QfmScriptControlTest, AWaitIsBusyUntilItsTimeAndACancelEndsItWith5) {
  const QfmScriptHandle h = Open();
  // Relative: 23:59:30 plus 45 seconds lies in the next day.
  std::tm late{};
  // Years count from 1900 and months from 0, so this is 31 December 2026. With tm_isdst at -1,
  // mktime finds out for itself whether summer time applies.
  late.tm_year = 126;
  late.tm_mon = 11;
  late.tm_mday = 31;
  late.tm_hour = 23;
  late.tm_min = 59;
  late.tm_sec = 30;
  late.tm_isdst = -1;
  const std::int64_t start = static_cast<std::int64_t>(std::mktime(&late));
  // The clock is set before the line is queued, because a relative wait is measured from this
  // reading: 23:59:30 plus 45 seconds is 00:00:15 on 1 January.
  g_scriptClock.store(start);
  ASSERT_EQ(QfmScriptExecute(h, "WAIT 0:0:45 /Delay"), 0u);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  EXPECT_EQ(QfmScriptExecute(h, "SET Delta=yes"), kQfmScriptBusy) << "one line at a time";
  // One second short is still busy and the full 45 seconds end the wait, which pins the limit to
  // the second.
  Tick(start + 44);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  Tick(start + 45);
  ASSERT_TRUE(Settled(h, std::chrono::seconds(5))) << [&] {
    std::string lines;
    for (const QfmScriptStat& st : QfmScriptStatistics(h))
      lines += std::to_string(st.kind) + " " + std::to_string(st.code) + " " + st.text + "\n";
    return lines;
  }();
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u);

  // Absolute: a date and time.
  ASSERT_EQ(QfmScriptExecute(h, "WAIT 10:00:00 2027-01-01"), 0u);
  // The clock now stands at 00:00:15 on 1 January 2027, so ten o'clock of that date is still
  // ahead. Copying late is enough, as every field that differs is set below.
  std::tm at = late;
  at.tm_year = 127;
  at.tm_mon = 0;
  at.tm_mday = 1;
  at.tm_hour = 10;
  at.tm_min = 0;
  at.tm_sec = 0;
  const std::int64_t ten = static_cast<std::int64_t>(std::mktime(&at));
  Tick(ten - 1);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  Tick(ten);
  ASSERT_TRUE(Settled(h));
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u);

  // No tick follows, so only the cancel can end this wait. Its result is the cancel code and not
  // 0.
  ASSERT_EQ(QfmScriptExecute(h, "WAIT 1:00:00 /Delay"), 0u);
  EXPECT_EQ(QfmScriptExecute(h, "CANCEL"), 0u);
  ASSERT_TRUE(Settled(h));
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptCancelled);
  EXPECT_EQ(Run(h, "WAIT 25:00:00 /Delay"), kQfmScriptSyntax) << "no such hour";
  End(h);
}

// A WAIT counts from when its line began: whoever sees the line begun (its start line) and
// moves the clock at that moment has moved it past the line's start, not before it.
std::atomic<bool> g_scriptWaitClockMoved{false};
// The address of the flag serves as the window's token; the other hooks ignore the one they are
// given.
void* ScriptWaitWindowOpen(QfmScriptHandle) { return &g_scriptWaitClockMoved; }
// Moves the clock by a minute the first time a line with WAIT is shown. The exchange makes it
// happen once only, although the end of the line may be shown with the same word.
void ScriptWaitWindowLine(void*, const std::string& text) {
  if (text.find("WAIT") != std::string::npos && !g_scriptWaitClockMoved.exchange(true))
    g_scriptClock.fetch_add(60);
}
void ScriptWaitWindowNothing(void*, const std::string&) {}
void ScriptWaitWindowClose(void*) {}

TEST_F(QfmScriptControlTest, AWaitCountsFromItsStartLineThoughTheClockMovesRightAfterIt) {
  // The window serves only as a moment to act in: its line hook is called just when the start line
  // appears.
  const QfmScriptRunWindowHooks hooks{&ScriptWaitWindowOpen, &ScriptWaitWindowLine,
                                      &ScriptWaitWindowNothing, &ScriptWaitWindowClose};
  QfmScriptSetRunWindowHooks(&hooks);
  // The setting is turned on before the script is opened and deleted right after, by writing a
  // null value, so later tests do not run with it.
  ASSERT_TRUE(WritePrivateProfileStringA("QFM", "ShowScriptDebug", "1", OsIniPathA()));
  g_scriptWaitClockMoved = false;
  const std::int64_t start = 1'800'000'000;
  g_scriptClock.store(start);
  const QfmScriptHandle h = Open();
  WritePrivateProfileStringA("QFM", "ShowScriptDebug", nullptr, OsIniPathA());
  // Wait 30 seconds from 1'800'000'000. The start line pushes the clock to start + 60, so a wait
  // measured from its true beginning is already over at that tick; one measured after the push
  // would last until start + 90 and stay busy.
  ASSERT_EQ(QfmScriptExecute(h, "WAIT 00:00:30 /Delay"), 0u);
  Drain();
  // Without this check the test could pass with the hook not called at all, and then it would
  // prove nothing about the order.
  ASSERT_TRUE(g_scriptWaitClockMoved.load()) << "the start line was shown";
  Tick(start + 60);
  EXPECT_TRUE(Settled(h, std::chrono::seconds(5)));
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u);
  End(h);
  QfmScriptSetRunWindowHooks(nullptr);
}

TEST_F(QfmScriptControlTest, SCRIPTENDFreesTheSlotOnlyOnceTheRunHasEnded) {
  const QfmScriptHandle h = Open();
  ASSERT_EQ(QfmScriptExecute(h, "WAIT 1:00:00 /Delay"), 0u);
  EXPECT_EQ(QfmScriptExecute(h, "SCRIPTEND"), kQfmScriptBusy) << "a running line is cancelled first";
  ASSERT_EQ(QfmScriptExecute(h, "CANCEL"), 0u);
  ASSERT_TRUE(Settled(h));
  // The loop is held: the run cannot have ended yet, so the slot stays and answers busy.
  auto gate = std::make_shared<std::mutex>();
  // The mutex is locked before the task is posted, so the loop is sure to stop at it. Sharing its
  // ownership with the task keeps it alive even if the test leaves early.
  std::unique_lock<std::mutex> held(*gate);
  QfmScriptLoopInUse().Post([gate] { std::lock_guard<std::mutex> wait(*gate); });
  // Accepted, but carried out only when the loop gets to it. Until then the slot counts as open
  // and busy, and takes no further line.
  EXPECT_EQ(QfmScriptExecute(h, "SCRIPTEND"), 0u);
  EXPECT_EQ(QfmOpenScriptCount(), 1u);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  EXPECT_EQ(QfmScriptExecute(h, "SET Delta=yes"), kQfmScriptNoRoom) << "no line after the end";
  // Lets the loop go on to the queued end. From here the slot disappears by itself.
  held.unlock();
  ASSERT_TRUE(pgr::test::WaitUntil([] { return QfmOpenScriptCount() == 0; }, std::chrono::seconds(60)));
  const std::vector<std::string> seen = Seen();
  EXPECT_EQ(seen.back(), "state 1001 0 0");
  // 16 is the id WAIT reports and 5 the cancel code, so the cancelled line was reported before the
  // script ended.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "state 16 5 0"), seen.end())
      << "the wait ended cancelled";
}

// The mask has the same eight stars for every length, so it gives no hint of the password's size.
// A quoted value is replaced together with its quotes, and a semicolon ends an unquoted one. The
// name counts in any case of letters, but not inside quotes or as the tail of a longer name.
TEST(QfmScriptMask, ALoginPasswordNeverShows) {
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"CALL host.phb LoginPassword=secret1", "CALL host.phb LoginPassword=********"},
      {"CALL x /loginpassword = \"two words\" /LoginName=me",
       "CALL x /loginpassword = ******** /LoginName=me"},
      {"CONNECT x LOGINPASSWORD=a;b", "CONNECT x LOGINPASSWORD=********;b"},
      {"COPY \"LoginPassword=keep\" b", "COPY \"LoginPassword=keep\" b"},
      {"CALL x MyLoginPassword=keep", "CALL x MyLoginPassword=keep"},
      {"CALL x LoginPassword=", "CALL x LoginPassword="},
  };
  for (const auto& c : cases) EXPECT_EQ(QfmScriptMaskLine(c.line), c.shown) << c.line;
}

// ---- runs against the engine's own service ----

void ScriptWriteFile(const fs::path& path, std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, and different seeds keep files apart, so
  // contents swapped between two files would show in the comparison.
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
}

// Compares two trees by content and returns what diff printed, its error output included. The
// status is that of pclose and not a bare exit code, so callers test it only against 0; -1 means
// diff was not started.
std::string ScriptDiff(const fs::path& a, const fs::path& b, int* rc) {
  const std::string command = "diff -r '" + a.string() + "' '" + b.string() + "' 2>&1";
  std::string out;
  *rc = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    *rc = ::pclose(pipe);
  }
  return out;
}

// Adds a transport, a folder of its own and a record of what went over the line, so that whole
// scripts can run against real files in one process.
class QfmScriptRuns : public QfmScriptControlTest {
 protected:
  void SetUp() override {
    // The transport is opened before the engine starts and closed only after the engine is down,
    // so the engine has it for its whole life.
    QtlTransportOwner owner;
    QtlName name;
    QtlTextToName(&name, "QFMSCRIPTS");
    owner.stationName = &name;
    ASSERT_TRUE(QtlTransportOpen(owner));
    QfmScriptControlTest::SetUp();
    // The process id keeps test programs running side by side out of each other's files. Leftovers
    // of an earlier process with the same id are removed first.
    root_ = pgr::test::TestHome() / ("qfm-script-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    {
      std::lock_guard<std::mutex> hold(g_scriptSeenLock);
      g_scriptSentRecords.clear();
    }
    QfmSetRecordTap(&ScriptTap);
  }
  // Takes down in the reverse order of SetUp and then checks that nothing was left behind: no
  // serving session, no line and no reserved file.
  void TearDown() override {
    QfmSetRecordTap(nullptr);
    QfmScriptControlTest::TearDown();
    EXPECT_EQ(FTServingSessionCount(), 0);
    // Lines may take a moment to go after the reset, so their count is polled, while the session
    // count must be zero at once.
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmOpenFiles().Used(), 0u) << "no file stays reserved";
    QtlTransportClose();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Opens a script with its call already made, which a transfer needs; without one COPY is
  // refused.
  QfmScriptHandle Called(std::uint32_t instance = kQfmScriptMode) {
    const QfmScriptHandle h = Open(instance);
    EXPECT_EQ(Run(h, "CALL QFM-LOCAL"), 0u);
    return h;
  }
  // The sizes lie on both sides of 4096 bytes, with an empty file, a single byte and a large file
  // besides. Two nested folders check that /S goes down more than one level.
  void MakeTree(const fs::path& at) {
    fs::create_directories(at / "one" / "two");
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 300000};
    // The seed goes up with each file, so no two have the same random start.
    unsigned seed = 1;
    for (std::size_t size : sizes) ScriptWriteFile(at / ("f" + std::to_string(size)), size, seed++);
    ScriptWriteFile(at / "one" / "a.bin", 5000, seed++);
    ScriptWriteFile(at / "one" / "two" / "b.bin", 70000, seed++);
  }
  static std::vector<WORD> Sent() {
    std::lock_guard<std::mutex> hold(g_scriptSeenLock);
    return g_scriptSentRecords;
  }
  static bool SentOne(WORD command) {
    const std::vector<WORD> sent = Sent();
    return std::find(sent.begin(), sent.end(), command) != sent.end();
  }
  // Used before a line whose own records matter, so that those of earlier lines cannot satisfy the
  // check.
  static void ClearSent() {
    std::lock_guard<std::mutex> hold(g_scriptSeenLock);
    g_scriptSentRecords.clear();
  }
  // The final slash makes it a folder to which a name or a pattern can be appended directly.
  std::string Dir(const fs::path& p) { return p.string() + "/"; }
  // A folder of the "Host" as a script names it: in the drive form of its peers.
  std::string HostDir(const fs::path& p) {
    // Guest and Host are one machine here. Writing one side in drive form is what lets a script
    // tell the two apart, and a MOVE without /COPY= find its direction.
    std::string peer;
    EXPECT_EQ(QfmPathToPeer(QfmLocalDrives(), p.string(), &peer), 0u) << p;
    return peer + "\\";
  }

  fs::path root_;
};

TEST_F(QfmScriptRuns, CopyMoveAndDeleteATreeThroughTheLocalService) {
  MakeTree(root_ / "source");
  fs::create_directories(root_ / "copy");
  fs::create_directories(root_ / "back");
  const QfmScriptHandle h = Called();
  // To the "Host" and back again, each a whole tree.
  EXPECT_EQ(Run(h, "COPY \"" + Dir(root_ / "source") + "*.*\" \"" + HostDir(root_ / "copy") +
                       "\" /S /COPY=G_H"), 0u);
  int rc = 0;
  // The result of the line alone does not prove the transfer, so each step is checked against the
  // original tree byte by byte.
  std::string report = ScriptDiff(root_ / "source", root_ / "copy", &rc);
  EXPECT_EQ(rc, 0) << report << StatLines(h);
  EXPECT_EQ(Run(h, "COPY \"" + HostDir(root_ / "copy") + "*.*\" \"" + Dir(root_ / "back") +
                       "\" /S /COPY=H_G"), 0u);
  report = ScriptDiff(root_ / "source", root_ / "back", &rc);
  EXPECT_EQ(rc, 0) << report;
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u);

  // A move leaves the source empty.
  fs::create_directories(root_ / "moved");
  // Moves the second copy and not the source, which is still needed for the comparison below.
  EXPECT_EQ(Run(h, "MOVE \"" + Dir(root_ / "back") + "*.*\" \"" + HostDir(root_ / "moved") +
                       "\" /S"), 0u);
  report = ScriptDiff(root_ / "source", root_ / "moved", &rc);
  EXPECT_EQ(rc, 0) << report;
  // Either outcome will do: the emptied folder may stay or go, as long as no file is left in it.
  EXPECT_TRUE(!fs::exists(root_ / "back") || fs::is_empty(root_ / "back"));

  // A missing file ends with the file code; the delete of a tree removes it.
  EXPECT_EQ(Run(h, "COPY \"" + Dir(root_ / "source") + "none.txt\" \"" + HostDir(root_ / "copy") +
                       "\""), 35u);
  EXPECT_EQ(Run(h, "DEL \"" + HostDir(root_ / "moved") + "*.*\" /S"), 0u);
  EXPECT_TRUE(!fs::exists(root_ / "moved" / "one"));
  EXPECT_TRUE(!fs::exists(root_ / "moved" / "f4096"));
  EXPECT_EQ(Run(h, "CALLEND"), 0u);
  EXPECT_EQ(Run(h, "COPY a b"), kQfmScriptInvalid) << "no job after CALLEND";
  End(h);

  // Progress reached the call-backs: bytes written by the jobs.
  bool progress = false;
  // Searching from position 0 only makes this a test of the beginning: action 6 with code 0,
  // whatever the count.
  for (const std::string& s : Seen()) progress = progress || s.rfind("progress 6 0 ", 0) == 0;
  EXPECT_TRUE(progress);
}

TEST_F(QfmScriptRuns, AWaitingInstanceReturnsOnlyWhenTheCopyHasEnded) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  ScriptWriteFile(root_ / "source" / "a.bin", 200000, 3);
  const QfmScriptHandle h = Called(kQfmScriptMode | kQfmScriptWaitBit);
  // With the wait bit the call returns the result of the copy and not just that it was queued. The
  // file is therefore looked for straight away, without polling.
  EXPECT_EQ(QfmScriptExecute(h, ("COPY \"" + Dir(root_ / "source") + "a.bin\" \"" +
                                 HostDir(root_ / "target") + "\"").c_str()), 0u);
  EXPECT_TRUE(fs::exists(root_ / "target" / "a.bin"));
  EXPECT_EQ(fs::file_size(root_ / "target" / "a.bin"), 200000u);
  // The same way brings back a failure: 35, the file code, for a source that does not exist.
  EXPECT_EQ(QfmScriptExecute(h, ("COPY \"" + Dir(root_ / "source") + "b.bin\" \"" +
                                 HostDir(root_ / "target") + "\"").c_str()), 35u);
  End(h);
  // The transfer the record names heard of its files (message 7 with its id).
  bool status = false;
  for (const QfmUserMessage& m : qfm_test::TakeMessages())
    status = status || (m.number == kQfmMsgTransferStatus && m.context == 77);
  EXPECT_TRUE(status);
}

TEST_F(QfmScriptRuns, APhonebookCallIsTheApplicationsToMake) {
  const fs::path phonebook = root_ / "host.phb";
  std::ofstream(phonebook) << "[Entry]\n";
  const QfmScriptHandle h = Open();
  EXPECT_EQ(Run(h, "CALL \"" + (root_ / "none.phb").string() + "\""), 81u) << "no such file";
  // The line's result 81 says only that no connection came about; the held code gives the reason,
  // here 2 for the missing file.
  EXPECT_EQ(QfmScriptHeldCode(h), 2u);
  EXPECT_EQ(Run(h, "CALL \"" + phonebook.string() + "\""), 13u) << "no application takes it";
  End(h);

  // An application that takes connection requests answers through the run's window word.
  ASSERT_NO_FATAL_FAILURE(ScriptStartEngine(1));
  // Initialises the running engine again with its own block and one more event bit, so the connect
  // messages now reach the application.
  QfmInitBlock block = QfmGetEngineState().block;
  block.version = kQfmInitVersion;
  block.eventMask |= kQfmMaskScriptConnect;
  ASSERT_EQ(QfmInit(&block), 0u);
  // The answer may run on another thread than the test, so the list it fills is locked on both
  // sides.
  std::mutex lock;
  std::vector<QfmUserMessage> asked;
  std::uint32_t answerCode = 0;
  qfm_test::SetAnswer([&](QfmUserMessage& m) -> std::uint32_t {
    // All other messages get 0 and are not recorded, so the count of requests below is exact.
    if (m.number != kQfmMsgScriptConnect && m.number != kQfmMsgScriptConnectDetails) return 0;
    std::lock_guard<std::mutex> hold(lock);
    asked.push_back(m);
    // The two messages keep the window word at different offsets. The answer goes through that
    // word, so reading it at the wrong place would leave the line without its answer.
    const std::size_t windowAt = m.number == kQfmMsgScriptConnect ? 284 : 120;
    // Answers from within the message itself. Code 0 means that the connection was made, and the
    // line goes on with its call.
    QfmScriptConnectAnswer(QfmMessageU32(m, windowAt), 1, answerCode, kQfmLocalPeer);
    return 0;
  });
  const QfmScriptHandle made = Open();
  EXPECT_EQ(Run(made, "CALL \"" + phonebook.string() + "\""), 0u) << StatLines(made);
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].number, kQfmMsgScriptConnect);
    EXPECT_EQ(QfmMessageText(asked[0], 20, 261), phonebook.string());
    EXPECT_EQ(QfmMessageU32(asked[0], 288), 4806u);
  }
  EXPECT_EQ(Run(made, "CALLEND"), 0u);
  // After xCONNECT the application gets the call's fields; a connection it could not make
  // ends the line with its code.
  EXPECT_EQ(Run(made, "xCONNECT QFM-LOCAL"), 0u);
  EXPECT_EQ(Run(made, "CALLEND"), 0u);
  // The application now reports failure. The line turns this into 81 and keeps the 5 as its held
  // code, just as it kept the file error above.
  answerCode = 5;
  EXPECT_EQ(Run(made, "CALL \"" + phonebook.string() + "\" LoginName=me LoginPassword=pw"), 81u);
  EXPECT_EQ(QfmScriptHeldCode(made), 5u);
  {
    std::lock_guard<std::mutex> hold(lock);
    // Two and not three: the xCONNECT line named the local service itself and asked the
    // application nothing.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].number, kQfmMsgScriptConnectDetails);
    EXPECT_EQ(QfmMessageText(asked[1], 51, 33), "me");
  }
  for (const QfmScriptStat& line : QfmScriptStatistics(made))
    EXPECT_EQ(line.text.find("=pw"), std::string::npos) << line.text;
  End(made);
  // The answer refers to local variables of this test, so it is removed before they go.
  qfm_test::SetAnswer(nullptr);
}

// Ends the serving script-execution session under a running run: a lost line.
void ScriptLoseTheLine() {
  QfmTransferSession* lost = nullptr;
  // The list is walked under its lock, and the session is ended only after the lock has been
  // released. The serving side of the script role is the one chosen, so the run sees its partner
  // vanish.
  QfmSessionListLock();
  for (QfmTransferSession* t = QfmSessionListFirst(); t != nullptr; t = t->next)
    if (t->serving && t->role == kQfmRoleScript) lost = t;
  QfmSessionListUnlock();
  ASSERT_NE(lost, nullptr);
  FTKillSession(lost, 81);
}

TEST_F(QfmScriptRuns, ALostLineIsCalledAgainAfter15SecondsWithinTheRetrySetting) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  // 32 MiB, large enough that the copy should still be under way when the line is cut.
  ScriptWriteFile(root_ / "source" / "big.bin", 32u << 20, 4);
  const QfmScriptHandle h = Open();
  // Set before the call, and still in force for the lines after it. The value 1 allows for the
  // single loss that follows.
  EXPECT_EQ(Run(h, "SET OnComError=1"), 0u);
  EXPECT_EQ(Run(h, "CALL QFM-LOCAL"), 0u);
  const std::int64_t start = g_scriptClock.load();
  ASSERT_EQ(QfmScriptExecute(h, ("COPY \"" + Dir(root_ / "source") + "big.bin\" \"" +
                                 HostDir(root_ / "target") + "\" /OverwriteExisting").c_str()), 0u);
  // Makes sure the COPY has begun before the line is taken from it; a loss while it was only
  // queued would be another case.
  Drain();
  ASSERT_NO_FATAL_FAILURE(ScriptLoseTheLine());
  // The loss is seen; the line waits for its retry.
  ASSERT_TRUE(pgr::test::WaitUntil([&] {
    for (const QfmScriptStat& st : QfmScriptStatistics(h))
      if (st.text.find("retrying") != std::string::npos) return true;
    return false;
  }, std::chrono::seconds(30))) << StatLines(h);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  // The clock has stood at start since the copy began, so the retry is due at start + 15. At 14
  // the line must still be waiting.
  Tick(start + 14);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptStateBusy);
  Tick(start + 15);
  // The line ends with 0 as if nothing had happened: the run has called again and repeated the
  // copy, with /OverwriteExisting to replace the broken-off part.
  ASSERT_TRUE(Settled(h)) << StatLines(h);
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 0u) << StatLines(h);
  EXPECT_EQ(fs::file_size(root_ / "target" / "big.bin"), 32u << 20);
  int rc = 0;
  // The left side of the comma runs the comparison and fills rc, which is then the value tested.
  EXPECT_EQ((ScriptDiff(root_ / "source", root_ / "target", &rc), rc), 0);

  // Without a retry setting a loss ends the line with 81 at once.
  EXPECT_EQ(Run(h, "SET OnComError=None"), 0u);
  ASSERT_EQ(QfmScriptExecute(h, ("COPY \"" + Dir(root_ / "source") + "big.bin\" \"" +
                                 HostDir(root_ / "target") + "\" /OverwriteExisting").c_str()), 0u);
  Drain();
  ASSERT_NO_FATAL_FAILURE(ScriptLoseTheLine());
  // No tick here: the clock stands still, so a line waiting for a retry would not settle and this
  // would fail.
  ASSERT_TRUE(Settled(h));
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), 81u);
  End(h);
}

TEST_F(QfmScriptRuns, SyncBringsBothSidesTogether) {
  fs::create_directories(root_ / "guest");
  fs::create_directories(root_ / "host");
  // Each side starts with one file the other lacks. Both trees are equal afterwards only if both
  // passes have copied.
  ScriptWriteFile(root_ / "guest" / "a.bin", 5000, 1);
  ScriptWriteFile(root_ / "host" / "b.bin", 7000, 2);
  const QfmScriptHandle h = Called();
  EXPECT_EQ(Run(h, "SYNC \"" + Dir(root_ / "guest") + "*.*\" \"" + HostDir(root_ / "host") + "\""),
            0u) << StatLines(h);
  int rc = 0;
  const std::string report = ScriptDiff(root_ / "guest", root_ / "host", &rc);
  EXPECT_EQ(rc, 0) << report << StatLines(h);
  End(h);
}

TEST_F(QfmScriptRuns, RunGoesAsTheShortRecordOnlyWhenItCarriesEverything) {
  const QfmScriptHandle h = Called();
  const fs::path marker = root_ / "ran";
  struct Case {
    std::string line;
    WORD record;
  };
  // The short record does for a program with brief parameters. A run mode, or parameters longer
  // than the program as in the touch line, call for the long one.
  const std::vector<Case> cases = {
      {"RUN \"/bin/true ab\" /NoWait", kQfmCmdRun},
      {"RUN \"/bin/true\" /RunMode=Hidden /NoWait", kQfmCmdRunLong},
      // Parameters longer than the program would be cut in the short form.
      {"RUN \"/usr/bin/touch " + marker.string() + "\" /Timeout=30", kQfmCmdRunLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ClearSent();
    EXPECT_EQ(Run(h, c.line), 0u);
    EXPECT_TRUE(SentOne(c.record));
    // The other form must stay away as well; sending both would start the program twice.
    EXPECT_FALSE(SentOne(c.record == kQfmCmdRun ? kQfmCmdRunLong : kQfmCmdRun));
  }
  EXPECT_TRUE(fs::exists(marker)) << "the whole parameter arrived";
  End(h);
}

TEST_F(QfmScriptRuns, BrowseWalksAFolderToItsEnd) {
  fs::create_directories(root_ / "list");
  ScriptWriteFile(root_ / "list" / "only.txt", 10, 1);
  const QfmScriptHandle h = Called();
  std::string peer;
  EXPECT_EQ(Run(h, "BROWSE \"" + HostDir(root_ / "list") + "*.*\" /First"), 0u);
  std::vector<std::string> names;
  QfmScriptBrowseResult found = QfmScriptLastBrowse(h);
  if (found.present && found.code == 0) names.push_back(found.name);
  // The limit keeps a listing without an end from running on. Were it reached, the held code below
  // would not be 18.
  for (int i = 0; i < 10; ++i) {
    const std::uint32_t r = Run(h, "BROWSE /Next");
    found = QfmScriptLastBrowse(h);
    if (r != 0) {
      EXPECT_EQ(r, 80u) << "the end of the listing";
      break;
    }
    names.push_back(found.name);
  }
  // Looks for the one file instead of comparing the whole list, as a listing may hold further
  // entries such as the folder itself.
  EXPECT_NE(std::find(names.begin(), names.end(), "only.txt"), names.end());
  EXPECT_EQ(QfmScriptHeldCode(h), 18u) << "no more files";
  EXPECT_EQ(Run(h, "BROWSE /End"), 0u);
  End(h);
}

TEST_F(QfmScriptRuns, ACancelDuringACopyEndsItWith5) {
  fs::create_directories(root_ / "source");
  fs::create_directories(root_ / "target");
  ScriptWriteFile(root_ / "source" / "huge.bin", 64u << 20, 9);
  const QfmScriptHandle h = Called();
  ASSERT_EQ(QfmScriptExecute(h, ("COPY \"" + Dir(root_ / "source") + "huge.bin\" \"" +
                                 HostDir(root_ / "target") + "\"").c_str()), 0u);
  ASSERT_TRUE(pgr::test::WaitUntil(
      [&] {
        std::error_code ignored;
        // On an error file_size returns the largest possible number, which is also above 0.
        // Without the second test a file that does not exist yet would count as begun.
        return fs::file_size(root_ / "target" / "huge.bin", ignored) > 0 && !ignored;
      },
      std::chrono::seconds(30)));
  // The cancel comes after the first bytes were written, so there is a partial file to clear away.
  EXPECT_EQ(QfmScriptExecute(h, "CANCEL"), 0u);
  ASSERT_TRUE(Settled(h));
  EXPECT_EQ(QfmScriptExecute(h, "GET STATUS"), kQfmScriptCancelled);
  EXPECT_FALSE(fs::exists(root_ / "target" / "huge.bin")) << "a new file broken off goes";
  End(h);
}

TEST_F(QfmScriptRuns, TheLogHoldsOneRecordPerLineAndNoPassword) {
  // The script is given a password on purpose, so that the search through the finished log has
  // something it could find.
  const fs::path log = root_ / "run.log";
  const QfmScriptHandle h = Open();
  EXPECT_EQ(Run(h, "SET Log=\"" + log.string() + "\" LogDescription=nightly"), 0u);
  EXPECT_EQ(Run(h, "CALL QFM-LOCAL LoginPassword=hunter2"), 0u);
  EXPECT_EQ(Run(h, "CONNECT x.phb LoginCredentials=Yes"), 81u);
  EXPECT_EQ(QfmScriptHeldCode(h), 4103u) << "no current-user login here";
  End(h);

  ASSERT_TRUE(fs::exists(log));
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Records have a fixed size and nothing between them, so the file must divide evenly. At least
  // four are needed for the single entries looked at below.
  ASSERT_EQ(bytes.size() % kQfmLogRecordSize, 0u);
  ASSERT_GE(bytes.size() / kQfmLogRecordSize, 4u);
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  std::vector<QfmLogEntry> entries;
  for (std::size_t at = 0; at < bytes.size(); at += kQfmLogRecordSize) {
    // Bytes 203 and 204 close each record with a line end, which makes it 205 bytes long and keeps
    // the log readable as text.
    EXPECT_EQ(bytes.substr(at + 203, 2), "\r\n");
    QfmLogEntry entry;
    // The reader returns false when it has succeeded, hence ASSERT_FALSE.
    ASSERT_FALSE(QfmReadLogRecord(&entry, bytes.data() + at)) << bytes.substr(at, 205);
    entries.push_back(entry);
  }
  // The log is framed: action 32 opens it, 33 carries the description and 34 closes it. The lines
  // of the script lie in between.
  EXPECT_EQ(entries.front().action, 32u);
  EXPECT_EQ(entries.front().code, 100u);
  EXPECT_EQ(entries[1].action, 33u);
  EXPECT_STREQ(entries[1].text, "nightly");
  EXPECT_EQ(entries.back().action, 34u);
  // Finding no password could also mean that the line was not logged, so the masked form is looked
  // for as well.
  bool masked = false;
  for (const QfmLogEntry& e : entries)
    masked = masked || std::strstr(e.text, "LoginPassword=********") != nullptr;
  EXPECT_TRUE(masked);

  // Appending keeps what was there; a link is never written through.
  const QfmScriptHandle again = Open();
  EXPECT_EQ(Run(again, "SET Log=\"" + log.string() + "\" LogAppend=Yes"), 0u);
  End(again);
  // Growth alone would not prove appending, so the old bytes are also compared with the start of
  // the new file.
  EXPECT_GT(fs::file_size(log), bytes.size());
  std::ifstream reread(log, std::ios::binary);
  std::string head(bytes.size(), '\0');
  reread.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, bytes);

  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, root_ / "link.log");
  const QfmScriptHandle linked = Open();
  // The line is accepted even though its target is a link. What counts is that the file behind the
  // link still holds its old text once the script has ended.
  EXPECT_EQ(Run(linked, "SET Log=\"" + (root_ / "link.log").string() + "\""), 0u);
  End(linked);
  std::ifstream v(victim);
  std::string kept;
  v >> kept;
  EXPECT_EQ(kept, "keep");

  // A name without a folder goes into the product's data folder; "NONE" writes nothing.
  const QfmScriptHandle plain = Open();
  EXPECT_EQ(Run(plain, "SET Log=plain.log"), 0u);
  End(plain);
  // The folder comes with its final separator, so the name is simply appended to it.
  const std::string folder = QfmScriptLogFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::file_size(folder + "plain.log") % kQfmLogRecordSize, 0u);
  fs::remove(folder + "plain.log");
  const QfmScriptHandle none = Open();
  EXPECT_EQ(Run(none, "SET Log=NONE"), 0u);
  End(none);
  // NONE is a keyword here and must not turn into a file of that name.
  EXPECT_FALSE(fs::exists(folder + "NONE"));
}

}  // namespace
