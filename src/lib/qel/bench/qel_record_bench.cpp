// Record protection beside OpenSSL's EVP AES-CBC plus HMAC on the same buffers. Every
// iteration seals and opens one record and does the same work with EVP (encrypt + MAC,
// then MAC + decrypt); the counters give the MB/s of each and their ratio ("ours/evp",
// above 1 means the records are faster). The program's main comes from another file.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/qel/bench/qel_bench_support.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_record.h"
#include "lib/qel/qel_testing.h"

namespace {

struct Baseline {
  BYTE suite;
  const EVP_CIPHER* (*cipher)();
  const char* digest;
};

struct Mac {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  Mac(const char* digest, const BYTE* key, std::size_t keyLength) {
    mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key, keyLength, params);
  }
  ~Mac() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
  void Run(const BYTE* data, std::size_t length, BYTE* out) {
    std::size_t outLength = 0;
    EVP_MAC_init(ctx, nullptr, 0, nullptr);
    EVP_MAC_update(ctx, data, length);
    EVP_MAC_final(ctx, out, &outLength, 64);
  }
};

void RecordBesideEvp(benchmark::State& state, Baseline base) {
  if (!PrngStartForTest()) {
    state.SkipWithError("no random generator");
    return;
  }
  const DWORD length = static_cast<DWORD>(state.range(0));
  auto send = std::make_unique<QelRecordKey>();
  auto receive = std::make_unique<QelRecordKey>();
  std::memset(send.get(), 0, sizeof(QelRecordKey));
  std::memset(receive.get(), 0, sizeof(QelRecordKey));
  send->maxLength = receive->maxLength = 65534;
  std::vector<BYTE> material(128);
  RAND_bytes(material.data(), 128);
  std::vector<BYTE> copy = material;
  QelRecordKeyInstall(send.get(), copy.data(), base.suite);
  copy = material;
  QelRecordKeyInstallReceive(receive.get(), copy.data(), base.suite);

  const DWORD units = QelRecordUnits(base.suite, length);
  std::vector<BYTE> record(units * kQelRecordUnitBytes + kQelRecordSlack);
  std::vector<BYTE> payload(length);
  RAND_bytes(payload.data(), static_cast<int>(length));

  // The baseline: the same bytes through EVP, padded to whole blocks as a record is.
  const std::size_t evpLength = units * kQelRecordUnitBytes;
  std::vector<BYTE> buffer(evpLength + 64);
  BYTE key[32], iv[16], tag[64], check[64];
  RAND_bytes(key, sizeof key);
  RAND_bytes(iv, sizeof iv);
  Mac mac(base.digest, key, sizeof key);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, base.cipher(), nullptr, key, iv);
  EVP_DecryptInit_ex(dec, base.cipher(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(enc, 0);
  EVP_CIPHER_CTX_set_padding(dec, 0);

  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, evpTime{};
  bool failed = false;
  for (auto _ : state) {
    std::memcpy(record.data() + kQelRecordHeaderBytes, payload.data(), length);
    std::memcpy(buffer.data(), payload.data(), length);
    const auto t0 = Clock::now();
    const DWORD sealed = QelRecordSeal(send.get(), record.data(), length);
    const DWORD peeked = QelRecordPeek(receive.get(), record.data());
    const int opened = QelRecordOpen(receive.get(), record.data());
    benchmark::DoNotOptimize(record.data());
    const auto t1 = Clock::now();
    int out = 0;
    EVP_EncryptUpdate(enc, buffer.data(), &out, buffer.data(), static_cast<int>(evpLength));
    mac.Run(buffer.data(), evpLength, tag);
    mac.Run(buffer.data(), evpLength, check);
    const bool same = std::memcmp(tag, check, 32) == 0;
    EVP_DecryptUpdate(dec, buffer.data(), &out, buffer.data(), static_cast<int>(evpLength));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(same);
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    evpTime += t2 - t1;
    if (sealed != units || peeked != units || opened != static_cast<int>(length)) failed = true;
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  QelRecordKeyFree(send.get());
  QelRecordKeyFree(receive.get());
  if (failed) {
    state.SkipWithError("a record did not round-trip");
    return;
  }
  qel_bench::ReportOursBesideEvp(state, length, oursTime, evpTime);
  state.SetBytesProcessed(static_cast<std::int64_t>(length) * state.iterations());
}

BENCHMARK_CAPTURE(RecordBesideEvp, suite7_aes256_sha256,
                  Baseline{7, EVP_aes_256_cbc, "SHA256"})
    ->Arg(1024)
    ->Arg(8 * 1024)
    ->Arg(32 * 1024);
BENCHMARK_CAPTURE(RecordBesideEvp, suite6_aes128_sha1, Baseline{6, EVP_aes_128_cbc, "SHA1"})
    ->Arg(1024)
    ->Arg(8 * 1024)
    ->Arg(32 * 1024);

}  // namespace
