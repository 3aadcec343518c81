/*
 * Drives the random generator through start, draw, debit, seed, reseed and stop, and checks its
 * credit account, its step number and its trace text. The background loop can change the account
 * by itself, so several tests park it at a gate through the reseed hook. Seed sources can be
 * swapped for fakes whose success is set per case. Generator, hook, fakes and gates are shared by
 * the whole process, so the fixture stops and clears them around each of its tests.
 */
#include "lib/qel/crypto/qel_prng.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "lib/base/kx_module.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_entropy.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_test_support.h"

namespace {

using namespace std::chrono_literals;
using qel_test::NiceOf;
using qel_test::StartTraceCapture;
using qel_test::ThreadCount;
using qel_test::ThreadCountSettlesAt;
using qel_test::Trace;
using qel_test::WaitForTrace;

// The account counts 1 << 16 per byte: the cap is 1023 << 16 = 0x3FF0000, and half of it, 1023 <<
// 15 = 0x1FF8000, covers 511.5 bytes.
constexpr DWORD kCap = 0x3FF0000;
constexpr DWORD kHalfCap = 0x1FF8000;
constexpr DWORD kNotInService = 0xFFFFFFFFu;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Parks the background loop at the head of its first round, so the account holds still.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  void Reset() {
    std::lock_guard<std::mutex> hold(mutex);
    entered = false;
    open = false;
  }
  void Enter() {
    std::unique_lock<std::mutex> hold(mutex);
    entered = true;
    changed.notify_all();
    // The predicate lets an Enter that comes after Open pass straight through and ignores spurious
    // wake-ups. The gate stays open until Reset, so later rounds of the loop aren't held.
    changed.wait(hold, [this] { return open; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, 10s, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    changed.notify_all();
  }
};

Gate g_loopGate;
void ParkLoop() { g_loopGate.Enter(); }

Gate g_sourceGate;

// Replacement sources: each either fills with a pattern or fails, and remembers where it
// was asked to write.
std::atomic<bool> g_works[3];
std::atomic<void*> g_lastBuffer{nullptr};

bool FakeSource(int which, void* buffer, DWORD length) {
  // Stored before the success check, so a failing source leaves the address too; the reseed test
  // reads the buffer through it after PrngReseed returns.
  g_lastBuffer.store(buffer);
  if (!g_works[which].load()) return false;
  // 0xA5 differs from the wipe byte 0x5A, so a seed buffer left unwiped shows up.
  std::memset(buffer, 0xA5, length);
  return true;
}
bool FakeHardware(void* buffer, DWORD length) { return FakeSource(kPrngSourceHardware, buffer, length); }
bool FakeSoftware(void* buffer, DWORD length) { return FakeSource(kPrngSourceSoftware, buffer, length); }
bool FakeSystem(void* buffer, DWORD length) { return FakeSource(kPrngSourceSystem, buffer, length); }
bool GatedFailingSoftware(void*, DWORD) {
  g_sourceGate.Enter();
  return false;
}

class PrngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stopping comes before the capture starts, because NothingIsServedBeforeStart compares the
    // whole trace with the text of its own single stop.
    PrngStop();
    ClearOverrides();
    g_loopGate.Reset();
    g_sourceGate.Reset();
    previousSink_ = StartTraceCapture();
  }
  void TearDown() override {
    // A thread held at a gate can't end, and PrngStop waits for it, so both gates open first. The
    // hook and fakes are removed only after the stop, when the generator no longer calls them.
    g_loopGate.Open();
    g_sourceGate.Open();
    PrngStop();
    PrngSetReseedHook(nullptr);
    ClearOverrides();
    pgr::base::SetTraceSink(previousSink_);
  }
  static void ClearOverrides() {
    for (int source = 0; source < 3; ++source) PrngSourceOverrideForTest(source, nullptr);
  }
  static void FakeAllSources(bool hardware, bool software, bool system) {
    g_works[kPrngSourceHardware] = hardware;
    g_works[kPrngSourceSoftware] = software;
    g_works[kPrngSourceSystem] = system;
    PrngSourceOverrideForTest(kPrngSourceHardware, FakeHardware);
    PrngSourceOverrideForTest(kPrngSourceSoftware, FakeSoftware);
    PrngSourceOverrideForTest(kPrngSourceSystem, FakeSystem);
  }
  // Starts the generator with its background loop parked.
  static void StartParked() {
    // The hook has to be in place before the start, or the first round could reseed and change the
    // account before it is parked.
    PrngSetReseedHook(ParkLoop);
    ASSERT_TRUE(PrngStartForTest());
    ASSERT_TRUE(g_loopGate.WaitEntered());
  }
  static void ZeroCredit() {
    // 1023 bytes cost 1023 << 16, the full cap, so one debit empties the account from any balance.
    PrngDebit(1023);
    ASSERT_EQ(PrngGetCredit(), 0u);
  }

  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(PrngTest, NothingIsServedBeforeStart) {
  unsigned char buffer[16];
  std::memset(buffer, 0x11, sizeof buffer);
  EXPECT_TRUE(PrngGetBytes(nullptr, 0));
  EXPECT_FALSE(PrngGetBytes(buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 0x11);
  EXPECT_EQ(PrngGetCredit(), kNotInService);
  PrngDebit(10);
  EXPECT_EQ(PrngGetCredit(), kNotInService);
  EXPECT_EQ(PrngStep(), 0u);

  PrngStop();
  EXPECT_EQ(Trace(), "\nPRNG stopping......PRNG stopped\n");
}

TEST_F(PrngTest, StartSeedsToHalfTheCapAndStopEndsTheThread) {
  ASSERT_TRUE(ThreadCountSettlesAt("qel-prng", 0));
  StartParked();
  EXPECT_EQ(PrngStep(), 10u);
  const std::string trace = Trace();
  EXPECT_NE(trace.find(" PRNGStart1..."), std::string::npos) << trace;
  EXPECT_LT(trace.find(" PRNGStart2..."), trace.find(" PRNGStart3...")) << trace;
  EXPECT_LT(trace.find(" PRNGStart3..."), trace.find(" PRNGStart4...")) << trace;
  EXPECT_NE(trace.find("\nPRNG startup ok!\n"), std::string::npos) << trace;
  EXPECT_EQ(PrngGetCredit(), kHalfCap);
  EXPECT_EQ(ThreadCount("qel-prng"), 1);
  EXPECT_EQ(NiceOf("qel-prng"), 19);

  EXPECT_TRUE(PrngInit());  // already running: no second thread
  EXPECT_EQ(ThreadCount("qel-prng"), 1);

  std::vector<unsigned char> a(64, 0), b(64, 0);
  ASSERT_TRUE(PrngGetBytes(a.data(), 64));
  ASSERT_TRUE(PrngGetBytes(b.data(), 64));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<unsigned char>(64, 0));

  g_loopGate.Open();
  PrngStop();
  EXPECT_EQ(PrngStep(), 0u);
  EXPECT_FALSE(PrngGetBytes(a.data(), 64));
  EXPECT_EQ(PrngGetCredit(), kNotInService);
  EXPECT_TRUE(ThreadCountSettlesAt("qel-prng", 0));

  // And it starts again after a stop.
  EXPECT_TRUE(PrngStartForTest());
  EXPECT_TRUE(PrngGetBytes(a.data(), 64));
}

TEST_F(PrngTest, DrawsAndDebitsLowerTheAccountNeverBelowZero) {
  StartParked();
  struct Step {
    bool draw;  // else a debit
    DWORD length;
    DWORD expected;
  };
  // The steps share one account, so each expected value builds on the one before: 0x1FF8000 less
  // 100 bytes is 0x19B8000, and less one more is 0x19A8000.
  const Step steps[] = {
      {true, 100, kHalfCap - (100u << 16)},
      {false, 1, kHalfCap - (101u << 16)},
      {false, 5000, 0},  // a debit counts at most 1023 bytes, and stops at zero
      {true, 5000, 0},   // five chunks, each served though the account is empty
      {false, 1, 0},
  };
  std::vector<unsigned char> buffer(5000);
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << (step.draw ? "draw " : "debit ") << step.length);
    if (step.draw) {
      // Zeroed so that a non-zero tail can only come from this draw. The tail is the last 64
      // bytes, so a draw step needs a length of at least 64.
      std::fill(buffer.begin(), buffer.end(), 0);
      ASSERT_TRUE(PrngGetBytes(buffer.data(), step.length));
      // The tail (of 5000 bytes: the fifth chunk, 908 bytes) was filled too.
      const auto tail = buffer.begin() + step.length - 64;
      EXPECT_NE(std::vector<unsigned char>(tail, tail + 64), std::vector<unsigned char>(64, 0));
    } else {
      PrngDebit(step.length);
    }
    EXPECT_EQ(PrngGetCredit(), step.expected);
  }
}

TEST_F(PrngTest, ReseedFallsBackThroughTheSourcesAndWipesTheSeedBuffer) {
  StartParked();
  struct Case {
    bool hardware, software, system;
    bool result;
    DWORD credit;
    const char* line;
  };
  // Credits by row: a working second source adds 0x1FF8000 >> 5 = 0xFFC00, giving 0x20B7C00;
  // software without hardware gives half the cap; the system readings count for a quarter of that,
  // 0x7FE000; with no source the reseed fails and the account stays at zero.
  const Case cases[] = {
      {true, true, true, true, 0x1FB8000 + (kHalfCap >> 5), "PRNG HW ok\n"},
      {true, false, true, true, 0x1FB8000, "PRNG HW ok\n"},  // second source not looked at
      {false, true, true, true, kHalfCap, "PRNG FB ok\n"},
      {false, false, true, true, kHalfCap >> 2, "PRNG FB = 1\n"},
      {false, false, false, false, 0, "PRNG FB = 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ZeroCredit();
    FakeAllSources(c.hardware, c.software, c.system);
    g_lastBuffer = nullptr;
    EXPECT_EQ(PrngReseed(kPrngSourceSoftware, kHalfCap), c.result);
    EXPECT_EQ(PrngGetCredit(), c.credit);
    EXPECT_TRUE(Trace().ends_with(c.line)) << Trace();
    auto* seed = static_cast<unsigned char*>(g_lastBuffer.load());
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(seed, seed + 1024), std::vector<unsigned char>(1024, 0x5A));
  }
}

TEST_F(PrngTest, SeedNeedsAWholeChunkAndCreditsWithinTheCap) {
  StartParked();
  struct Case {
    DWORD length;
    DWORD credit;
    bool ok;
    DWORD calls;
    DWORD credited;
  };
  // A zero credit means the length sets it: 1023 bytes give 1023 << 14 = 0xFFC000, a quarter of
  // what drawing them costs. Once there is one whole chunk, calls are the length over 1023 rounded
  // up, so 2046 takes 2 and 2047 takes 3. 4092 << 14 is exactly kCap, and a larger stated credit
  // is cut to it.
  const Case cases[] = {
      {1022, 0, false, 0, 0},
      {1023, 0, true, 1, 1023u << 14},  // two bits per input byte
      {1024, 0, true, 2, 1024u << 14},  // the rest rides on a second full chunk
      {2046, 0x100, true, 2, 0x100},
      {2047, 0, true, 3, 2047u << 14},
      {5000, 0, true, 5, kCap},         // input counted up to 4092 bytes
      {1024, 0x7000000, true, 2, kCap},
  };
  std::vector<unsigned char> input(5000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<unsigned char>(i * 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ZeroCredit();
    const DWORD callsBefore = PrngSeedCallsForTest();
    EXPECT_EQ(PrngSeed(input.data(), c.length, c.credit), c.ok);
    EXPECT_EQ(PrngSeedCallsForTest() - callsBefore, c.calls);
    EXPECT_EQ(PrngGetCredit(), c.credited);
  }
  EXPECT_EQ(Count(Trace(), "\nPRNG Attempt to reseed with too few input bits\n"), 1u);
}

TEST_F(PrngTest, StartsOnSystemReadingsAlone) {
  FakeAllSources(false, false, false);
  PrngSourceOverrideForTest(kPrngSourceSystem, nullptr);  // the real readings
  StartParked();
  // One reseed from the system readings credits only a quarter of this, yet start-up has to end at
  // the same balance as in the other starts.
  EXPECT_EQ(PrngGetCredit(), kHalfCap);
  EXPECT_NE(Trace().find("PRNG FB = 1\n"), std::string::npos);
}

TEST_F(PrngTest, StartupFailsWhenNoSourceSeedsAndStaysOutOfService) {
  FakeAllSources(false, false, false);
  EXPECT_FALSE(PrngStartForTest());
  ASSERT_TRUE(WaitForTrace("\nPRNG startup failed!\n"));
  const std::string trace = Trace();
  EXPECT_EQ(Count(trace, " PRNGStart1 retry..."), 19u) << trace;  // 20 attempts in all
  EXPECT_EQ(trace.find(" PRNGStart2..."), std::string::npos) << trace;

  unsigned char buffer[8];
  EXPECT_FALSE(PrngGetBytes(buffer, sizeof buffer));
  EXPECT_EQ(PrngGetCredit(), kNotInService);
  // PrngInit reports true even for a generator that failed to seed, so its result says nothing
  // about service; the test stops the generator before it tries a new start.
  EXPECT_TRUE(PrngInit());  // still "started" until stopped
  EXPECT_FALSE(PrngGetBytes(buffer, sizeof buffer));

  PrngStop();
  ClearOverrides();
  EXPECT_TRUE(PrngStartForTest());
  EXPECT_TRUE(PrngGetBytes(buffer, sizeof buffer));
}

TEST_F(PrngTest, DrawDuringSeedingWaitsForTheOutcome) {
  FakeAllSources(false, false, false);
  PrngSourceOverrideForTest(kPrngSourceSoftware, GatedFailingSoftware);
  // PrngInit returns while the source is still stuck, whereas PrngStartForTest reports the outcome
  // of seeding; the test needs the first to get in during the stages.
  ASSERT_TRUE(PrngInit());
  ASSERT_TRUE(g_sourceGate.WaitEntered());
  // The stages hold the generator while the source is stuck: a draw must wait, not fail.
  auto draw = std::async(std::launch::async, [] {
    unsigned char buffer[8];
    return PrngGetBytes(buffer, sizeof buffer);
  });
  EXPECT_EQ(draw.wait_for(100ms), std::future_status::timeout);
  g_sourceGate.Open();
  ASSERT_EQ(draw.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(draw.get());
  EXPECT_TRUE(WaitForTrace("\nPRNG startup failed!\n"));
}

TEST_F(PrngTest, StopDuringSeedingEndsTheStartup) {
  FakeAllSources(false, false, false);
  PrngSourceOverrideForTest(kPrngSourceSoftware, GatedFailingSoftware);
  ASSERT_TRUE(PrngInit());
  ASSERT_TRUE(g_sourceGate.WaitEntered());
  // PrngStop blocks until the startup has ended, so it runs on another thread while this one opens
  // the gate.
  auto stopped = std::async(std::launch::async, [] { PrngStop(); });
  ASSERT_TRUE(WaitForTrace("\nPRNG stopping..."));
  g_sourceGate.Open();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  // Looked up without waiting: the failure must be in the trace before PrngStop returns.
  EXPECT_NE(Trace().find("\nPRNG startup failed!\n"), std::string::npos) << Trace();
  EXPECT_EQ(PrngStep(), 0u);
  EXPECT_EQ(PrngGetCredit(), kNotInService);
}

TEST_F(PrngTest, BackgroundLoopReseedsALowAccount) {
  ASSERT_TRUE(PrngStartForTest());
  // Half the cap is below the loop's threshold, so its first round reseeds at once and
  // then draws its one byte for the next sleep.
  ASSERT_TRUE(WaitForTrace("\nPRNG tickssleep "));
  // The reseed fills the account to 0x3FF0000 and the one-byte draw takes 0x10000, leaving
  // 0x3FE0000.
  EXPECT_EQ(PrngGetCredit(), kCap - (1u << 16));
}

// The frames and the scheduler must be up before the generator seeds on them, and the
// generator must be down before they go.
TEST_F(PrngTest, ModuleTableStartsAndStopsTheCryptoModules) {
  // A second MathicexInit fails and traces an error, so the module must be down before the table
  // starts it; the last check of the test would catch that text.
  if (MathicexInitialised()) MathicexTerm();
  QelCryptoRegisterModules();
  ASSERT_TRUE(KxModuleInitAll());
  EXPECT_TRUE(MathicexInitialised());
  EXPECT_GT(QelJobsWorkerCount(), 0);
  EXPECT_EQ(PrngStep(), 10u);
  unsigned char buffer[16];
  EXPECT_TRUE(PrngGetBytes(buffer, sizeof buffer));

  KxModuleTermAll();
  EXPECT_EQ(PrngStep(), 0u);
  EXPECT_EQ(QelJobsWorkerCount(), 0);
  EXPECT_FALSE(MathicexInitialised());
  EXPECT_EQ(Trace().find("Error! MATHICEX"), std::string::npos) << Trace();
}

TEST(PrngWipeTest, WipeFillsWithZ) {
  unsigned char buffer[40];
  std::memset(buffer, 0, sizeof buffer);
  // Bytes 1 to 38 are wiped; 0 and 39 are guards that show a write outside the given range.
  QelWipe(buffer + 1, 38);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[39], 0);
  for (int i = 1; i < 39; ++i) EXPECT_EQ(buffer[i], 'Z');
}

}  // namespace
