#include "lib/qel/crypto/qel_prng.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/base/kx_module.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_entropy.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/qel_testing.h"

namespace {

constexpr DWORD kCreditCap = 0x3FF0000;         // 1023 bytes
constexpr DWORD kStartCredit = 0x1FF8000;       // 511.5 bytes per software reseed
constexpr DWORD kHardwareCredit = 0x1FB8000;    // 507.5 bytes per hardware gather
constexpr DWORD kBackgroundThreshold = 0x2FF4000;  // 767.25 bytes
constexpr DWORD kChunk = 1023;
constexpr DWORD kSeedBufferSize = 1024;
constexpr std::uint32_t kStartupStack = 0x2000;  // the thread start floors it for Linux
constexpr int kFirstSeedAttempts = 20;
constexpr int kFillFailures = 10;
constexpr int kDrawFailures = 10;
constexpr DWORD kSleepSlice = 1000;

std::atomic<DWORD> g_step{0};
DWORD g_credit = 0;  // under g_lock
// Atomics, so that readers outside the lock are sound.
std::atomic<std::uint8_t> g_stopping{1};
std::atomic<std::uint8_t> g_running{0};
OsLock g_lock;  // recursive; guards g_credit, g_running and the generator

HANDLE g_drawEvent = nullptr;
HANDLE g_threadEvent = nullptr;
HANDLE g_stopEvent = nullptr;
HANDLE g_handshakeEvent = nullptr;

unsigned char g_seedBuffer[kSeedBufferSize];
// Reseeds may come from any thread through the public reseed call, not only from the
// start-up stages and the background loop, so the one seed buffer gets its own lock.
std::mutex g_seedMutex;

std::atomic<PrngReseedHook> g_hook{nullptr};
std::atomic<DWORD> g_seedCalls{0};

// Lets stop cut a sleeping slice short instead of waiting out the rest of the second.
std::mutex g_sleepMutex;
std::condition_variable g_sleepWake;

void SleepSliced(std::uint64_t milliseconds) {
  std::unique_lock<std::mutex> hold(g_sleepMutex);
  while (milliseconds > 0 && !g_stopping.load()) {
    const std::uint64_t slice = std::min<std::uint64_t>(milliseconds, kSleepSlice);
    g_sleepWake.wait_for(hold, std::chrono::milliseconds(slice),
                         [] { return g_stopping.load() != 0; });
    milliseconds -= slice;
  }
}

void WakeSleepers() {
  std::lock_guard<std::mutex> hold(g_sleepMutex);
  g_sleepWake.notify_all();
}

std::uint64_t MonotonicMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

DWORD ReadCredit() {
  OsLock2Enter(&g_lock);
  const DWORD credit = g_credit;
  OsLock2Leave(&g_lock);
  return credit;
}

void AddCredit(DWORD credit) {
  OsLock2Enter(&g_lock);
  const std::uint64_t sum = static_cast<std::uint64_t>(g_credit) + credit;
  g_credit = static_cast<DWORD>(std::min<std::uint64_t>(sum, kCreditCap));
  OsLock2Leave(&g_lock);
}

void SubtractCredit(DWORD amount) { g_credit -= std::min(g_credit, amount); }

PrngSourceRoutine SourceRoutine(int source) {
  switch (source) {
    case kPrngSourceHardware: return PrngSourceHardware;
    case kPrngSourceSoftware: return PrngSourceCsp;
    case kPrngSourceSystem: return PrngSourceSystem;
    default: return nullptr;
  }
}

bool Gather(int source, DWORD credit) {
  const PrngSourceRoutine routine = SourceRoutine(source);
  if (!routine) return false;
  std::lock_guard<std::mutex> hold(g_seedMutex);
  QelWipe(g_seedBuffer, sizeof g_seedBuffer);
  bool seeded = false;
  if (routine(g_seedBuffer, kSeedBufferSize)) {
    seeded = PrngSeed(g_seedBuffer, kSeedBufferSize, credit);
  }
  QelWipe(g_seedBuffer, sizeof g_seedBuffer);
  return seeded;
}

// The seeding stages; the lock is held throughout so that draws wait for them.
DWORD StartStages(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                  std::uintptr_t) {
  OsLock2Enter(&g_lock);
  OsEventSignal(g_handshakeEvent);
  bool ok = !g_stopping.load();
  if (ok) {
    QelLog(" PRNGStart1...");
    ok = false;
    for (int attempt = 0; attempt < kFirstSeedAttempts && !g_stopping.load(); ++attempt) {
      if (attempt > 0) QelLog(" PRNGStart1 retry...");
      if (PrngReseed(kPrngSourceSoftware, kStartCredit)) {
        ok = true;
        break;
      }
    }
    if (g_stopping.load()) ok = false;
  }
  if (ok) {
    QelLog(" PRNGStart2...");
    ok = !g_stopping.load();
  }
  if (ok) {
    QelLog(" PRNGStart3...");
    int failures = 0;
    while (ok && g_credit < kCreditCap) {
      SleepSliced(100);
      if (g_stopping.load()) {
        ok = false;
        break;
      }
      if (!PrngReseed(kPrngSourceSoftware, kStartCredit) && ++failures >= kFillFailures) {
        ok = false;
      }
    }
  }
  if (ok) {
    g_credit >>= 1;
    QelLog(" PRNGStart4...");
  } else {
    // Draws blocked on the lock must find the failure when it is released: marking it
    // only after the lock is left would let one of them draw from an unseeded generator.
    g_stopping.store(1);
  }
  OsLock2Leave(&g_lock);
  return ok ? 1 : 0;
}

void BackgroundLoop() {
  std::uint64_t sleep = 1000;
  while (!g_stopping.load()) {
    if (const PrngReseedHook hook = g_hook.load()) hook();
    if (g_stopping.load()) break;
    if (ReadCredit() > kBackgroundThreshold) {
      SleepSliced(sleep);
      continue;
    }
    const std::uint64_t before = MonotonicMilliseconds();
    OsWaitInfinite(g_drawEvent);
    const bool reseeded = PrngReseed(kPrngSourceSoftware, kStartCredit);
    OsEventSignal(g_drawEvent);
    if (reseeded) {
      std::uint64_t elapsed = MonotonicMilliseconds() - before;
      if (elapsed == 0) elapsed = 1;
      unsigned char random = 0;
      PrngGetBytes(&random, 1);
      sleep = std::max<std::uint64_t>(elapsed, 1000) * (1000 + random);
      QelWipe(&random, sizeof random);
      QelLog("\nPRNG tickssleep %llu ", static_cast<unsigned long long>(sleep));
    }
    SleepSliced(sleep / 50 + 1);
  }
}

void StartupThread(void*) {
  // The engine's lowest level is only a few steps down on Linux; reseeding should yield
  // to everything, so the thread goes to the bottom (nice 19).
  OsSetThreadPriority(0);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  pthread_setname_np(pthread_self(), "qel-prng");
  OsWaitInfinite(g_drawEvent);
  g_stopping.store(0);
  const bool ok = MathicexRun(StartStages, 0, 0, 0, 0, 0) != 0;
  OsLock2Enter(&g_lock);
  if (ok) {
    g_running.store(1);
  } else {
    g_stopping.store(1);
  }
  OsLock2Leave(&g_lock);
  OsEventSignal(g_drawEvent);
  if (!ok) {
    g_stopping.store(1);
    QelLog("\nPRNG startup failed!\n");
  } else {
    QelLog("\nPRNG startup ok!\n");
    BackgroundLoop();
  }
  // OpenSSL keeps per-thread generator state; it goes now, while stop still waits, not
  // at some point after the thread event (a process ending then would lose it).
  OPENSSL_thread_stop();
  // The last touch of module state: stop waits for this and then closes the events.
  OsEventSignal(g_threadEvent);
}

bool CreateEventAtStep(DWORD step, HANDLE* event) {
  g_step.store(step);
  *event = OsEventCreate();
  return *event != nullptr;
}

void CloseEvent(HANDLE* event) {
  if (*event) OsHandleClose(*event);
  *event = nullptr;
}

}  // namespace

bool PrngInit() {
  if (g_step.load() != 0) return true;
  OsLock2Enter(&g_lock);
  g_credit = 0;
  g_running.store(0);
  OsLock2Leave(&g_lock);
  g_stopping.store(1);

  bool ok = CreateEventAtStep(3, &g_drawEvent) && CreateEventAtStep(4, &g_threadEvent) &&
            CreateEventAtStep(5, &g_stopEvent) && CreateEventAtStep(6, &g_handshakeEvent);
  if (ok) {
    g_step.store(7);
    PrngCspLoad();
    g_step.store(8);
    OsWaitInfinite(g_threadEvent);
    OsWaitInfinite(g_handshakeEvent);
    const std::intptr_t thread = Q3HlpBeginThread(StartupThread, kStartupStack, nullptr, 0);
    if (thread >= -99 && thread <= 0) {
      OsEventSignal(g_threadEvent);
      OsEventSignal(g_handshakeEvent);
      ok = false;
    }
  }
  if (!ok) {
    QelLog("\nPRNG init failed at step %u\n", static_cast<unsigned>(g_step.load()));
    PrngStop();
    return false;
  }
  g_step.store(9);
  OsWaitInfinite(g_handshakeEvent);
  CloseEvent(&g_handshakeEvent);
  g_step.store(10);
  return true;
}

void PrngStop() {
  QelLog("\nPRNG stopping...");
  DWORD step = std::min<DWORD>(g_step.load(), 10);
  if (step >= 9) {
    g_stopping.store(1);
    WakeSleepers();
    if (g_handshakeEvent) OsWaitInfinite(g_handshakeEvent);
    if (g_threadEvent) OsWaitInfinite(g_threadEvent);
    if (g_stopEvent) OsWaitInfinite(g_stopEvent);
    step = 8;
    g_step.store(step);
  }
  if (step >= 8) {
    PrngCspRelease();
    step = 7;
    g_step.store(step);
  }
  if (step >= 4) {
    CloseEvent(&g_handshakeEvent);
    CloseEvent(&g_stopEvent);
    CloseEvent(&g_threadEvent);
    CloseEvent(&g_drawEvent);
    step = 3;
    g_step.store(step);
  }
  if (step >= 3) {
    // OpenSSL 3 keeps its generator for the process (its clean-up call does nothing): the
    // stopped, unseeded state is ours, and every draw refuses while `stopping` is set.
    g_stopping.store(1);
    g_running.store(0);
    OsLock2Enter(&g_lock);
    g_credit = 0;
    OsLock2Leave(&g_lock);
    {
      std::lock_guard<std::mutex> hold(g_seedMutex);
      QelWipe(g_seedBuffer, sizeof g_seedBuffer);
    }
  }
  g_step.store(0);
  QelLog("...PRNG stopped\n");
}

bool PrngGetBytes(void* buffer, DWORD length) {
  if (length == 0) return true;
  if (!buffer) return false;
  auto* out = static_cast<unsigned char*>(buffer);
  int failures = 0;
  DWORD done = 0;
  while (done < length) {
    const DWORD chunk = std::min(kChunk, length - done);
    OsLock2Enter(&g_lock);
    if (g_stopping.load()) {
      OsLock2Leave(&g_lock);
      return false;
    }
    SubtractCredit(chunk << 16);
    OsLock2Leave(&g_lock);
    std::memset(out + done, 0, chunk);
    if (RAND_bytes(out + done, static_cast<int>(chunk)) > 0) {
      done += chunk;
      failures = 0;
      continue;
    }
    if (g_stopping.load() || ++failures >= kDrawFailures) return false;
  }
  return true;
}

void PrngDebit(DWORD length) {
  OsLock2Enter(&g_lock);
  if (!g_stopping.load()) SubtractCredit(std::min(length, kChunk) << 16);
  OsLock2Leave(&g_lock);
}

DWORD PrngGetCredit() {
  if (g_stopping.load()) return 0xFFFFFFFFu;
  OsLock2Enter(&g_lock);
  const DWORD credit = g_running.load() ? g_credit : 0;
  OsLock2Leave(&g_lock);
  return credit;
}

bool PrngReseed(int source, DWORD credit) {
  QelLog("\nPRNG reseed...");
  if (Gather(kPrngSourceHardware, kHardwareCredit)) {
    Gather(source, credit >> 5);
    QelLog("PRNG HW ok\n");
    return true;
  }
  if (Gather(source, credit)) {
    QelLog("PRNG FB ok\n");
    return true;
  }
  const bool result = Gather(kPrngSourceSystem, credit >> 2);
  QelLog("PRNG FB = %u\n", result ? 1u : 0u);
  return result;
}

bool PrngSeed(const void* buffer, DWORD length, DWORD credit) {
  if (credit > kCreditCap) credit = kCreditCap;
  if (credit == 0) credit = std::min<DWORD>(length, 4092) << 14;
  if (!buffer || length < kChunk) {
    QelLog("\nPRNG Attempt to reseed with too few input bits\n");
    return false;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  const DWORD whole = length / kChunk;
  for (DWORD i = 0; i < whole; ++i) {
    RAND_seed(in + static_cast<std::size_t>(i) * kChunk, static_cast<int>(kChunk));
    g_seedCalls.fetch_add(1);
  }
  if (const DWORD rest = length % kChunk) {
    // The rest goes in front of the buffer's first chunk, which is fed once more.
    unsigned char last[kChunk];
    std::memcpy(last, in, kChunk);
    std::memcpy(last, in + static_cast<std::size_t>(whole) * kChunk, rest);
    RAND_seed(last, static_cast<int>(kChunk));
    g_seedCalls.fetch_add(1);
    QelWipe(last, sizeof last);
  }
  AddCredit(credit);
  return true;
}

// Whole records pass through here on every stream: one memset, kept from being dropped as
// a dead store by the barrier that says the bytes may still be read.
void QelWipe(void* buffer, std::size_t length) {
  if (!buffer) return;
  std::memset(buffer, 0x5A, length);
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

void PrngSetReseedHook(PrngReseedHook hook) { g_hook.store(hook); }

DWORD PrngStep() { return g_step.load(); }

bool PrngStartForTest() {
  // Frames of the seeding thread need the per-thread slot once other threads run.
  if (!MathicexInitialised()) MathicexInit();
  if (!PrngInit()) return false;
  // The start-up thread holds the draw event from before the handshake until it has
  // recorded how seeding ended.
  if (g_step.load() == 10 && g_drawEvent) {
    OsWaitInfinite(g_drawEvent);
    OsEventSignal(g_drawEvent);
  }
  return g_running.load() != 0;
}

DWORD PrngSeedCallsForTest() { return g_seedCalls.load(); }

void QelCryptoRegisterModules() {
  // Table order: configuration, math frames, job scheduler, pool start, generator, ...;
  // the generator stops before the scheduler and the frames it runs on.
  KxModuleSetEntry(KxModuleSlot::MathExceptionFrames, MathicexInit, MathicexTerm);
  // Job callbacks draw random numbers: OpenSSL's per-thread state for them goes with the
  // worker, before the process may run OpenSSL's exit handlers.
  QelJobsSetWorkerExit(OPENSSL_thread_stop);
  KxModuleSetEntry(KxModuleSlot::RandomGenerator1, QelJobsInit, QelJobsTerm);
  KxModuleSetEntry(KxModuleSlot::RandomGenerator2, PrngInit, PrngStop);
}
