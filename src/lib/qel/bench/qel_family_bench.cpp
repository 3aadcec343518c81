// Group derivation, key pair and agreement of both group families beside bare
// BN_mod_exp on numbers of the same sizes (the exponentiations each step cannot avoid).
// Every iteration runs our step and the bare exponentiations once; the counters give the
// operations per second of each and "ours/bn" (the share of the bare cost in ours: 1
// means our step costs no more than its exponentiations). The main is another file's.

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_family.h"
#include "lib/qel/qel_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fixture {
  QelParamState group{};
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* x = BN_new();
  BIGNUM* r = BN_new();
  explicit Fixture(const QelPkDescriptor& d) {
    PrngStartForTest();
    std::memcpy(group.seed, d.builtinSeed, 32);
    QelDeriveGroup(d.family, &group);
    BN_rand_range(x, group.q);
  }
  ~Fixture() {
    QelParamStateClear(&group);
    BN_CTX_free(ctx);
    BN_clear_free(x);
    BN_free(r);
  }
  // One bare exponentiation: base^exponent mod p.
  void Exp(const BIGNUM* base, const BIGNUM* exponent) {
    BN_mod_exp(r, base, exponent, group.p, ctx);
  }
};

// Our step and the bare exponentiations timed apart within one iteration, so that the
// set-up each iteration needs counts for neither.
struct Split {
  Clock::duration ours{};
  Clock::duration bare{};

  template <class Ours, class Bare>
  void Time(Ours&& ourStep, Bare&& bareStep) {
    const auto t0 = Clock::now();
    ourStep();
    const auto t1 = Clock::now();
    bareStep();
    const auto t2 = Clock::now();
    ours += t1 - t0;
    bare += t2 - t1;
  }

  void Report(benchmark::State& state) const {
    const double o = std::chrono::duration<double>(ours).count();
    const double b = std::chrono::duration<double>(bare).count();
    if (o <= 0 || b <= 0) return;
    const double n = double(state.iterations());
    state.counters["ours_per_s"] = n / o;
    state.counters["bn_per_s"] = n / b;
    state.counters["ours/bn"] = b / o;
  }
};

const QelPkDescriptor& Family(const benchmark::State& state) {
  return state.range(0) == 2048 ? QelPk2048Client : QelPk1024Client;
}

// Derivation: a few digests, one division and g = h^e mod p.
void BM_QelGroupDerivation(benchmark::State& state) {
  Fixture f(Family(state));
  Split split;
  for (auto _ : state) {
    QelParamState st{};
    std::memcpy(st.seed, f.group.seed, 32);
    split.Time([&] { benchmark::DoNotOptimize(QelDeriveGroup(Family(state).family, &st)); },
               [&] { f.Exp(f.group.g, f.group.e); });
    QelParamStateClear(&st);
  }
  split.Report(state);
}

// Key pair: y = g^x mod p.
void BM_QelKeyPair(benchmark::State& state) {
  Fixture f(Family(state));
  Split split;
  for (auto _ : state) {
    QelKeyNumbers k{};
    split.Time(
        [&] { benchmark::DoNotOptimize(QelMakeKeyPair(Family(state).family, &f.group, &k)); },
        [&] { f.Exp(f.group.g, f.x); });
    QelKeyNumbersClear(&k);
  }
  split.Report(state);
}

// Agreement: s = y'^x mod p and the subgroup test y'^q mod p.
void BM_QelAgreement(benchmark::State& state) {
  const QelPkDescriptor& d = Family(state);
  Fixture f(d);
  const DWORD value = d.family->valueBytes;
  QelKeyNumbers peer{};
  QelMakeKeyPair(d.family, &f.group, &peer);
  std::vector<BYTE> block(32 + value);
  QelWriteOwnBlock(d.family, &f.group, &peer, block.data());
  BIGNUM* y = BN_lebin2bn(block.data() + 32, int(value), nullptr);
  Split split;
  for (auto _ : state) {
    QelKeyNumbers k{};
    QelMakeKeyPair(d.family, &f.group, &k);
    std::vector<BYTE> work(block.begin() + 32, block.end());
    split.Time(
        [&] {
          benchmark::DoNotOptimize(QelAgreePeer(d.family, &f.group, &k, work.data()));
          benchmark::DoNotOptimize(QelCheckSubgroup(d.family, &f.group, &k));
        },
        [&] {
          f.Exp(y, f.x);
          f.Exp(y, f.group.q);
        });
    QelKeyNumbersClear(&k);
  }
  BN_free(y);
  QelKeyNumbersClear(&peer);
  split.Report(state);
}

BENCHMARK(BM_QelGroupDerivation)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QelKeyPair)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QelAgreement)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
