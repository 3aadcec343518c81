// A keyed stream's throughput beside OpenSSL's EVP doing the same cipher and MAC work on the
// same bytes. Every iteration pushes `length` bytes through a sending stream context (fill
// buffer, sealed records), hands the records to the receiving context of the other end and
// takes the payload out; then the same bytes, cut into records of the same size, are
// encrypted and MACed (the sender's work) and MACed and decrypted (the receiver's) with EVP
// alone. "ours/evp" is the stream's share of that bare work (the rest is the unit mixing,
// the fillers and the stream's copies). The program's main comes from another file.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/qel/bench/qel_bench_support.h"
#include "lib/qel/bench/qel_evp_records.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/qel_testing.h"
#include "lib/qel/tests/qel_stream_test_support.h"

namespace {

struct Suite {
  BYTE number;
  const EVP_CIPHER* (*cipher)();
  const char* digest;
};

void StreamBesideEvp(benchmark::State& state, Suite suite) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  Q3HlpGlobalsOpen();
  if (!PrngStartForTest() || QEL2CInit(160, 0) != 0) {
    state.SkipWithError("no random generator or handle table");
    Q3HlpGlobalsClose();
    return;
  }
  bool failed = false;
  {
    qel_stream_test::PairOptions options;
    options.suite = suite.number;
    qel_stream_test::KeyedStreams streams;
    failed = !streams.Open(options);
    std::vector<BYTE> data(length), plain(length + 65536);
    RAND_bytes(data.data(), static_cast<int>(length));
    const std::size_t d = QelSuite[suite.number].digestBytes;
    const std::size_t payload = kQelRecordStreamMaxLength;
    const std::size_t recordBytes = QelRecordUnits(suite.number, DWORD(payload)) * kQelRecordUnitBytes;
    qel_bench::EvpRecords evp(suite.cipher(), suite.digest, d);

    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{}, evpTime{};
    for (auto _ : state) {
      if (failed) break;
      std::size_t got = 0;
      const auto t0 = Clock::now();
      const bool ok = qel_stream_test::Push(streams.send, streams.receive, data.data(), length,
                                            plain.data(), &got);
      benchmark::DoNotOptimize(plain.data());
      const auto t1 = Clock::now();
      const bool same = evp.Run(data.data(), length, payload, recordBytes);
      const auto t2 = Clock::now();
      oursTime += t1 - t0;
      evpTime += t2 - t1;
      if (!ok || !same || got != length || std::memcmp(plain.data(), data.data(), length) != 0)
        failed = true;
    }
    if (!failed) {
      qel_bench::ReportOursBesideEvp(state, length, oursTime, evpTime);
      state.SetBytesProcessed(static_cast<std::int64_t>(length) * state.iterations());
    }
  }
  QEL2CCleanup();
  Q3HlpGlobalsClose();
  if (failed) state.SkipWithError("the stream did not carry the bytes intact");
}

BENCHMARK_CAPTURE(StreamBesideEvp, suite7_aes256_sha256, Suite{7, EVP_aes_256_cbc, "SHA256"})
    ->Arg(4 * 1024)
    ->Arg(32 * 1024)
    ->Arg(1024 * 1024);
BENCHMARK_CAPTURE(StreamBesideEvp, suite6_aes128_sha1, Suite{6, EVP_aes_128_cbc, "SHA1"})
    ->Arg(1024 * 1024);

}  // namespace
