// Helpers the key-exchange library's test files share: byte buffers and their hex text,
// the trace text a test provokes, and the named threads a module runs.

#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_mathicex.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_cache.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_pool.h"
#include "lib/qel/qel_testing.h"
#include "platform/sys/types.h"
#include "support/test_threads.h"

namespace qel_test {

using Bytes = std::vector<BYTE>;

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline std::string Hex(const BYTE* data, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Fresh random bytes, for cases where any value must do.
inline Bytes RandomBytes(std::size_t n) {
  Bytes b(n);
  if (n) RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

// The same bytes for the same seed, so a failing case can be run again as it was.
inline Bytes RandomBytes(std::size_t length, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes bytes(length);
  for (BYTE& b : bytes) b = BYTE(engine());
  return bytes;
}

// Consumed bytes are overwritten with 'Z' (0x5A); true when all `length` of them are.
inline bool AllZ(const BYTE* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (data[i] != 0x5A) return false;
  return true;
}

// ---- trace text ---------------------------------------------------------------------

// One store for the whole program: the trace sink is a plain function, and tests run one
// at a time. Background threads may still write while a test waits, hence the wake-up.
struct TraceStore {
  std::mutex mutex;
  std::condition_variable grew;
  std::string text;
};

inline TraceStore& Traces() {
  static TraceStore store;
  return store;
}

inline void CaptureTrace(const char* text, std::size_t length) {
  TraceStore& store = Traces();
  std::lock_guard<std::mutex> hold(store.mutex);
  store.text.append(text, length);
  store.grew.notify_all();
}

// Empties the captured text and sends the trace to it; returns the sink to put back.
inline pgr::base::TraceSink StartTraceCapture() {
  {
    TraceStore& store = Traces();
    std::lock_guard<std::mutex> hold(store.mutex);
    store.text.clear();
  }
  return pgr::base::SetTraceSink(CaptureTrace);
}

inline std::string Trace() {
  TraceStore& store = Traces();
  std::lock_guard<std::mutex> hold(store.mutex);
  return store.text;
}

inline bool WaitForTrace(const std::string& text) {
  TraceStore& store = Traces();
  std::unique_lock<std::mutex> hold(store.mutex);
  return store.grew.wait_for(hold, std::chrono::seconds(10),
                             [&] { return store.text.find(text) != std::string::npos; });
}

// ---- named threads ------------------------------------------------------------------

using pgr::test::NiceOf;
using pgr::test::ThreadCount;
using pgr::test::ThreadCountSettlesAt;

// ---- reference digests ---------------------------------------------------------------

// The digest OpenSSL computes, to hold our own hashing against.
inline Bytes OpenSslDigest(const EVP_MD* md, const BYTE* data, std::size_t length) {
  Bytes out(EVP_MD_size(md));
  unsigned int n = 0;
  EVP_Digest(data, length, out.data(), &n, md, nullptr);
  return out;
}
inline Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
  return OpenSslDigest(md, data.data(), data.size());
}

// ---- the parameter pool -------------------------------------------------------------

// The services the pool's jobs run on: the generator, the big-number frames and the job
// workers. The frames may already be up from an earlier test, and starting them twice is
// an error of its own.
inline bool StartPoolServices() {
  QelJobsSetWorkerExit(OPENSSL_thread_stop);
  return PrngStartForTest() && (MathicexInitialised() || MathicexInit()) && QelJobsInit();
}

// The pool's clock in tests that let no time pass; tests that move it start from here.
inline constexpr std::uint64_t kWed2026 = 1797421803;  // Wednesday 2026-12-16
inline std::uint64_t FixedPoolClock() { return kWed2026; }

// The configuration record the pool reads, as the running test filled it in: one for the
// program, so every fixture that hands it to the pool fills it in first.
inline BYTE g_poolConfig[128];
inline bool PoolConfigOfTest(BYTE* record) {
  std::memcpy(record, g_poolConfig, sizeof g_poolConfig);
  return true;
}

// A configuration record with every choice enabled and nothing else set.
inline bool AllChoicesConfig(BYTE* record) {
  std::memset(record, 0, 128);
  std::memset(record, 0xFF, 32);
  return true;
}

// A cache folder that cannot be had, so that the pool keeps to memory.
inline char* NoFolder(DWORD, const char*) { return nullptr; }

// Points the pool's clock, configuration record and cache folder at the test's own.
inline void SetPoolSources(QelPoolClock clock, QelPoolConfigSource config,
                           QelCachePathSource folder) {
  QelPoolSetClockForTest(clock);
  QelPoolSetConfigSource(config);
  QelCacheSetPathSourceForTest(folder);
}

// After the pool has gone: stops the workers and puts the pool's own sources back.
inline void StopPoolServices() {
  QelJobsTerm();
  SetPoolSources(nullptr, nullptr, nullptr);
}

// ---- the handle table ---------------------------------------------------------------

// A fresh handle table for every test, over the shared records and the generator the
// handles' keys draw from.
class HandleTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Q3HlpGlobalsOpen();
    ASSERT_TRUE(PrngStartForTest());
  }
  // The generator's thread traces and takes lock slots: it stops before they close.
  static void TearDownTestSuite() {
    PrngStop();
    Q3HlpGlobalsClose();
  }
  void SetUp() override { ASSERT_EQ(QEL2CInit(160, 0), 0); }
  void TearDown() override { QEL2CCleanup(); }
};

}  // namespace qel_test
