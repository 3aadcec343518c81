// Our SHA-1, SHA-256 and SHA-512 beside OpenSSL's EVP digests on the same buffers.
// Each benchmark runs both on every iteration and reports, as counters, the MB/s of each
// and their ratio ("ours/evp", above 1 means ours is faster), so the comparison needs no
// custom reporter. The program's main comes from another file.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>
#include <vector>

#include "lib/qel/bench/qel_bench_support.h"
#include "lib/qel/crypto/qel_hash.h"

namespace {

struct Pair {
  const QelHashAlg* ours;
  const EVP_MD* (*evp)();
};

void HashOursBesideEvp(benchmark::State& state, Pair pair) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  std::vector<BYTE> data(length);
  std::mt19937 engine(1);
  for (BYTE& b : data) b = BYTE(engine());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const EVP_MD* evp = pair.evp();
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, evpTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    QelHash(pair.ours, digest, data.data(), DWORD(length));
    benchmark::DoNotOptimize(digest);
    const auto t1 = Clock::now();
    EVP_DigestInit_ex(md, evp, nullptr);
    EVP_DigestUpdate(md, data.data(), length);
    EVP_DigestFinal_ex(md, digest, &digestLength);
    benchmark::DoNotOptimize(digest);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    evpTime += t2 - t1;
  }
  EVP_MD_CTX_free(md);
  qel_bench::ReportOursBesideEvp(state, length, oursTime, evpTime);
}

BENCHMARK_CAPTURE(HashOursBesideEvp, sha1, Pair{&QelHashSha1, EVP_sha1})
    ->Arg(1024)
    ->Arg(64 * 1024);
BENCHMARK_CAPTURE(HashOursBesideEvp, sha256, Pair{&QelHashSha256, EVP_sha256})
    ->Arg(1024)
    ->Arg(64 * 1024);
BENCHMARK_CAPTURE(HashOursBesideEvp, sha512, Pair{&QelHashSha512, EVP_sha512})
    ->Arg(1024)
    ->Arg(64 * 1024);

}  // namespace
