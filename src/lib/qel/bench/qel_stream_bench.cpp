// A keyed stream's throughput beside bare EVP AES-256-CBC on the same bytes. Every
// iteration pushes `length` bytes through a sending stream context (fill buffer, sealed
// records), hands the records to the receiving context of the other end and takes the
// payload out; then the same bytes are encrypted and decrypted with EVP alone. "ours/evp"
// is the stream's share of the cipher's speed (the rest is the integrity code, the unit
// mixing and the stream's copies). The program's main comes from another file.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/qel/bench/qel_bench_support.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_stream.h"
#include "lib/qel/tests/qel_stream_test_support.h"

namespace {

// The receiving side's stream layer: takes the sealed bytes in and the plaintext out.
// False when the receiving context failed.
bool Carry(QelStreamCtx* send, QelStreamCtx* receive, BYTE* plain, std::size_t* got) {
  QelStreamState& s = send->io;
  QelStreamState& r = receive->io;
  while (s.outPosition < s.outLength) {
    const std::size_t n = std::min<std::size_t>(s.outLength - s.outPosition, r.inCapacity - r.inFill);
    std::memcpy(r.in + r.inFill, s.out + s.outPosition, n);
    r.inFill = static_cast<WORD>(r.inFill + n);
    s.outPosition = static_cast<WORD>(s.outPosition + n);
    if (!QelQtl3Receive(receive)) return false;
    while (r.outPosition < r.outLength) {
      const std::size_t m = r.outLength - r.outPosition;
      std::memcpy(plain + *got, r.out + r.outPosition, m);
      *got += m;
      r.outPosition = r.outLength;
      if (!QelQtl3Receive(receive)) return false;
    }
  }
  return true;
}

bool Push(QelStreamCtx* send, QelStreamCtx* receive, const BYTE* data, std::size_t length, BYTE* plain,
          std::size_t* got) {
  QelStreamState& s = send->io;
  std::size_t at = 0;
  while (at < length) {
    const std::size_t n = std::min<std::size_t>(length - at, s.inCapacity - s.inFill);
    std::memcpy(s.in + s.inFill, data + at, n);
    s.inFill = static_cast<WORD>(s.inFill + n);
    at += n;
    if (!QelQtl3Send(send, at == length) || !Carry(send, receive, plain, got)) return false;
  }
  return true;
}

void StreamBesideEvp(benchmark::State& state) {
  const std::size_t length = static_cast<std::size_t>(state.range(0));
  Q3HlpGlobalsOpen();
  if (!PrngStartForTest() || QEL2CInit(160, 0) != 0) {
    state.SkipWithError("no random generator or handle table");
    Q3HlpGlobalsClose();
    return;
  }
  qel_stream_test::HandlePair keys;
  QelStreamCtx* send = nullptr;
  QelStreamCtx* receive = nullptr;
  QelStreamCtx* partner = nullptr;
  std::vector<BYTE> purpose(64, 0);
  bool ready = qel_stream_test::MakeKeyedPair(&keys);
  if (ready) {
    send = QelQtl3SendAlloc(keys.near);
    receive = QelQtl3RecvAlloc();
    partner = QelQtl3SendAlloc(keys.far);
    ready = send && receive && partner && QelQtl3SendInit2(send, keys.near, purpose.data()) == 3 &&
            QelQtl3SendInit2(partner, keys.far, purpose.data()) == 3 && QelQtl3Send(send, true);
  }
  std::vector<BYTE> data(length), plain(length + 65536);
  RAND_bytes(data.data(), static_cast<int>(length));
  if (ready) {
    // The start record, and the sync that the first key asks for.
    std::size_t got = 0;
    Carry(send, receive, plain.data(), &got);
    ready = receive->io.status == kQelStreamFirstKey &&
            (QEL1Qtl3SyncRcvSnd(receive, partner) & kQelFlagDone) != 0 && receive->io.status == 0;
  }

  std::vector<BYTE> buffer(length + 32);
  BYTE key[32], iv[16];
  RAND_bytes(key, sizeof key);
  RAND_bytes(iv, sizeof iv);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(enc, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_DecryptInit_ex(dec, EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(enc, 0);
  EVP_CIPHER_CTX_set_padding(dec, 0);
  const int evpLength = static_cast<int>(length & ~std::size_t{15});

  using Clock = std::chrono::steady_clock;
  Clock::duration oursTime{}, evpTime{};
  bool failed = !ready;
  for (auto _ : state) {
    if (failed) break;
    std::size_t got = 0;
    const auto t0 = Clock::now();
    const bool ok = Push(send, receive, data.data(), length, plain.data(), &got);
    benchmark::DoNotOptimize(plain.data());
    const auto t1 = Clock::now();
    int out = 0;
    EVP_EncryptUpdate(enc, buffer.data(), &out, data.data(), evpLength);
    EVP_DecryptUpdate(dec, buffer.data(), &out, buffer.data(), evpLength);
    benchmark::DoNotOptimize(buffer.data());
    const auto t2 = Clock::now();
    oursTime += t1 - t0;
    evpTime += t2 - t1;
    if (!ok || got != length || std::memcmp(plain.data(), data.data(), length) != 0) failed = true;
  }
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  QelQtl3SendFree(send);
  QelQtl3SendFree(partner);
  QelQtl3RecvFree(receive);
  QEL2CCleanup();
  Q3HlpGlobalsClose();
  if (failed) {
    state.SkipWithError("the stream did not carry the bytes intact");
    return;
  }
  qel_bench::ReportOursBesideEvp(state, length, oursTime, evpTime);
  state.SetBytesProcessed(static_cast<std::int64_t>(length) * state.iterations());
}

BENCHMARK(StreamBesideEvp)->Arg(4 * 1024)->Arg(32 * 1024)->Arg(1024 * 1024);

}  // namespace
