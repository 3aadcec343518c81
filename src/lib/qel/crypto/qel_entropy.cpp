/*
 * Gathers raw seed bytes from three places: the processor's random instructions, the kernel's
 * getrandom, and clocks and counters of the running system. PrngCspLoad probes the first two and
 * records the outcome in file-level flags, which their source routines check on each call and
 * PrngCspRelease clears. The system readings depend on no flag, so they work before a load and
 * after a release. A routine stored in the override table is consulted before anything else, so it
 * also bypasses the flags and the argument checks.
 */
#include "lib/qel/crypto/qel_entropy.h"

#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_HAVE_X86 1
#endif

#include "lib/base/kx_module.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"

namespace {

// None doubles as the state before a load and after a release, so one value answers both whether
// there is a source and which instruction to use.
enum class HardwareKind { None, RdSeed, RdRand };

// Set by the load, cleared by the release; read without a lock by the sources, which only
// run while the generator's thread (started after the load, ended before the release) or
// its reseeding callers are about.
HardwareKind g_hardware = HardwareKind::None;
bool g_software = false;
// Read only while FindHardware probes, so a change takes effect at the next PrngCspLoad; a source
// already found stays in use.
bool g_hideHardware = false;

// Indexed by the kPrngSource constants; null selects the built-in source. Atomic because a routine
// can be swapped while another thread is drawing.
std::atomic<PrngSourceRoutine> g_override[3] = {nullptr, nullptr, nullptr};
// Holds the count of the last built-in PrngSourceSystem call on the same thread, so a test must
// ask on the thread that drew.
thread_local DWORD t_systemRounds = 0;

// Provider types the found sources are reported with, as the provider search numbered them.
constexpr unsigned kHardwareProviderType = 22;
constexpr unsigned kSoftwareProviderType = 1;

#ifdef QEL_HAVE_X86
bool CpuHasRdRand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_RDRND) != 0;
}

// Leaf 7 has subleaves and __cpuid_count does not check that the leaf exists, hence the test of
// the highest supported leaf first. Without it an older processor could answer with unrelated
// bits.
bool CpuHasRdSeed() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_RDSEED) != 0;
}

// RDSEED runs dry under load and RDRAND may fail transiently; a bounded retry per word
// keeps a broken generator from hanging the caller.
constexpr int kHardwareRetries = 128;

// The target attribute allows the instruction in this function alone, while the rest of the file
// keeps the baseline instruction set. Call it only after CpuHasRdSeed has said yes, or the
// instruction faults.
__attribute__((target("rdseed"))) bool RdSeedWord(unsigned long long* word) {
  for (int i = 0; i < kHardwareRetries; ++i) {
    if (_rdseed64_step(word)) return true;
    _mm_pause();
  }
  return false;
}

__attribute__((target("rdrnd"))) bool RdRandWord(unsigned long long* word) {
  for (int i = 0; i < kHardwareRetries; ++i) {
    if (_rdrand64_step(word)) return true;
  }
  return false;
}
#endif

// Draws 8-byte words and cuts the last one to fit: 20 bytes take three words, copied as 8, 8 and
// 4. When a word fails after its retries, the words already copied stay in the buffer.
bool HardwareDraw(HardwareKind kind, void* buffer, DWORD length) {
#ifdef QEL_HAVE_X86
  auto* out = static_cast<unsigned char*>(buffer);
  unsigned long long word = 0;
  bool ok = true;
  for (DWORD done = 0; done < length && ok;) {
    ok = kind == HardwareKind::RdSeed ? RdSeedWord(&word) : RdRandWord(&word);
    if (!ok) break;
    const DWORD take = length - done < 8 ? length - done : 8;
    std::memcpy(out + done, &word, take);
    done += take;
  }
  // The word still holds the last bytes handed out, plus any cut off the end, so it must not stay
  // on the stack.
  KxWipeBuffer(&word, sizeof word);
  return ok;
#else
  (void)kind;
  (void)buffer;
  (void)length;
  return false;
#endif
}

// getrandom may deliver fewer bytes than asked, so the loop continues from what arrived and simply
// repeats a call interrupted by a signal. With flags 0 it blocks until the kernel's pool has been
// initialised.
bool KernelDraw(void* buffer, DWORD length) {
  auto* out = static_cast<unsigned char*>(buffer);
  DWORD done = 0;
  while (done < length) {
    const ssize_t got = getrandom(out + done, length - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<DWORD>(got);
  }
  return true;
}

void LogFound(unsigned seedNumber, const char* name, unsigned type, unsigned pass) {
  QelLog("\nPRNG seed %u is CSP '%s' Type %03u (found pass %u)\n", seedNumber, name, type,
         pass);
}

// Keeps a hardware generator only when it draws its 32 test bytes.
HardwareKind FindHardware() {
#ifdef QEL_HAVE_X86
  if (g_hideHardware) return HardwareKind::None;
  unsigned char test[32];
  HardwareKind found = HardwareKind::None;
  // RDRAND is tried when RDSEED is absent or fails its test draw. The logged pass is the position
  // in this list, so RDRAND reports pass 2 even on a processor without RDSEED.
  const HardwareKind order[] = {HardwareKind::RdSeed, HardwareKind::RdRand};
  for (unsigned pass = 1; pass <= 2 && found == HardwareKind::None; ++pass) {
    const HardwareKind kind = order[pass - 1];
    const bool present = kind == HardwareKind::RdSeed ? CpuHasRdSeed() : CpuHasRdRand();
    if (!present) continue;
    KxWipeBuffer(test, sizeof test);
    if (HardwareDraw(kind, test, sizeof test)) {
      found = kind;
      LogFound(0, kind == HardwareKind::RdSeed ? "RDSEED" : "RDRAND", kHardwareProviderType,
               pass);
    }
  }
  KxWipeBuffer(test, sizeof test);
  return found;
#else
  return HardwareKind::None;
#endif
}

bool FindSoftware() {
  unsigned char test[32];
  KxWipeBuffer(test, sizeof test);
  const bool found = KernelDraw(test, sizeof test);
  KxWipeBuffer(test, sizeof test);
  if (found) LogFound(1, "getrandom", kSoftwareProviderType, 0);
  return found;
}

// The zeroed timespec makes a clock that cannot be read count as 0 instead of stack garbage.
std::uint64_t Nanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t Microseconds(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(tv.tv_usec);
}

// 45 words of 4 bytes make the 180-byte record. The highest index is 44, the low half of the pair
// that TakeReadings adds at 43.
constexpr std::size_t kSystemWords = 45;

// Keeps the low 32 bits of the reading; the unsigned sum wraps, so adding round upon round is well
// defined.
void AddWord(std::uint32_t* words, std::size_t index, std::uint64_t value) {
  words[index] += static_cast<std::uint32_t>(value);
}

// Fills two slots, high half first: 0x100000002 adds 1 at index and 2 at index + 1. The caller
// must keep the following index free, which is why these calls step by two.
void AddHighLow(std::uint32_t* words, std::size_t index, std::uint64_t value) {
  words[index] += static_cast<std::uint32_t>(value >> 32);
  words[index + 1] += static_cast<std::uint32_t>(value);
}

// One round of readings, added into the record (words 41 and 42 are overwritten).
void TakeReadings(std::uint32_t* words) {
  AddWord(words, 0, static_cast<std::uint64_t>(time(nullptr)));
  AddWord(words, 1, Nanoseconds(CLOCK_MONOTONIC) / 1000000u);
  AddWord(words, 2, reinterpret_cast<std::uintptr_t>(words));
  // Only the block's address matters, as a reading of the heap's layout; a failed allocation adds
  // 0.
  void* block = OsHeapAllocSecure(4);
  AddWord(words, 3, reinterpret_cast<std::uintptr_t>(block));
  if (block) OsHeapFree(block);
  AddWord(words, 4, Q3HlpGetTickTime());

  struct sysinfo info {};
  sysinfo(&info);
  AddWord(words, 5, static_cast<std::uint64_t>(info.uptime));
  // Linux has no atom table: the number the system hands out for a fresh descriptor is
  // the closest small system-assigned value.
  const int descriptor = eventfd(0, EFD_CLOEXEC);
  // A failed eventfd returns -1, which the 16-bit cast turns into 65535; the descriptor is closed
  // only when it is real.
  AddWord(words, 6, static_cast<std::uint16_t>(descriptor));
  if (descriptor >= 0) close(descriptor);
  AddWord(words, 7, info.loads[2]);
  AddWord(words, 8, info.loads[1]);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  AddWord(words, 9, static_cast<std::uint64_t>(now.tv_sec));
  AddWord(words, 10, static_cast<std::uint64_t>(now.tv_nsec));
  AddWord(words, 11, static_cast<std::uint64_t>(getpid()));
  AddWord(words, 12, static_cast<std::uint64_t>(gettid()));
  AddWord(words, 13, info.totalram);
  AddWord(words, 14, info.freeram);
  AddWord(words, 15, info.sharedram);
  AddWord(words, 16, info.bufferram);
  AddWord(words, 17, info.totalswap);
  AddWord(words, 18, info.freeswap);
  AddWord(words, 19, info.procs);
  AddHighLow(words, 21, Nanoseconds(CLOCK_BOOTTIME));

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  AddHighLow(words, 23, Microseconds(self.ru_utime));
  AddHighLow(words, 25, Microseconds(self.ru_stime));
  AddHighLow(words, 27, Nanoseconds(CLOCK_PROCESS_CPUTIME_ID));
  // Packs two counters so that each gets a word of its own: minor faults in 29, major faults in
  // 30. The 32-bit cast keeps the second from spilling into the first.
  AddHighLow(words, 29, static_cast<std::uint64_t>(self.ru_minflt) << 32 |
                            static_cast<std::uint32_t>(self.ru_majflt));
  AddWord(words, 31, static_cast<std::uint64_t>(self.ru_maxrss));
  AddWord(words, 32, static_cast<std::uint64_t>(self.ru_nvcsw + self.ru_nivcsw));

  rusage thread{};
  getrusage(RUSAGE_THREAD, &thread);
  AddHighLow(words, 33, Microseconds(thread.ru_utime));
  AddHighLow(words, 35, Microseconds(thread.ru_stime));
  AddHighLow(words, 37, Nanoseconds(CLOCK_THREAD_CPUTIME_ID));
  AddHighLow(words, 39, static_cast<std::uint64_t>(thread.ru_nvcsw) << 32 |
                            static_cast<std::uint32_t>(thread.ru_nivcsw));

  timespec raw{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  words[41] = static_cast<std::uint32_t>(raw.tv_sec);
  words[42] = static_cast<std::uint32_t>(raw.tv_nsec);
  AddHighLow(words, 43, Nanoseconds(CLOCK_MONOTONIC));
}

}  // namespace

bool PrngCspLoad() {
  g_hardware = FindHardware();
  g_software = FindSoftware();
  return true;
}

// PrngStop calls this only after waiting for the generator's thread, because the flags are plain
// variables that the thread's reseeds read.
void PrngCspRelease() {
  g_software = false;
  g_hardware = HardwareKind::None;
}

bool PrngSourceHardware(void* buffer, DWORD length) {
  if (PrngSourceRoutine routine = g_override[kPrngSourceHardware].load()) {
    return routine(buffer, length);
  }
  // The length limit keeps requests within the positive range of a signed 32-bit integer.
  if (g_hardware == HardwareKind::None || !buffer || length > 0x7FFFFFFFu) return false;
  return HardwareDraw(g_hardware, buffer, length);
}

bool PrngSourceCsp(void* buffer, DWORD length) {
  if (PrngSourceRoutine routine = g_override[kPrngSourceSoftware].load()) {
    return routine(buffer, length);
  }
  if (!g_software || !buffer || length > 0x7FFFFFFFu) return false;
  return KernelDraw(buffer, length);
}

// The record lives across the rounds of one call, so each block copied out is the running sum so
// far. The generator's 1024 bytes take six rounds: five of 180 bytes, then 124 bytes, which are
// words 0 to 30 of the sixth.
bool PrngSourceSystem(void* buffer, DWORD length) {
  if (PrngSourceRoutine routine = g_override[kPrngSourceSystem].load()) {
    return routine(buffer, length);
  }
  std::uint32_t words[kSystemWords] = {};
  constexpr DWORD kRecordBytes = sizeof words;
  auto* out = static_cast<unsigned char*>(buffer);
  words[0] += 1;
  DWORD rounds = 0;
  for (DWORD done = 0; out && done < length;) {
    TakeReadings(words);
    ++rounds;
    const DWORD take = length - done < kRecordBytes ? length - done : kRecordBytes;
    std::memcpy(out + done, words, take);
    done += take;
  }
  t_systemRounds = rounds;
  KxWipeBuffer(words, sizeof words);
  return true;
}

DWORD PrngSourceSystemRoundsForTest() { return t_systemRounds; }

// Null restores the built-in source; an index outside 0 to 2 is ignored.
void PrngSourceOverrideForTest(int which, PrngSourceRoutine routine) {
  if (which >= 0 && which < 3) g_override[which].store(routine);
}

void PrngHideHardwareForTest(bool hide) { g_hideHardware = hide; }

bool PrngHasHardwareSource() { return g_hardware != HardwareKind::None; }
bool PrngHasSoftwareSource() { return g_software; }
