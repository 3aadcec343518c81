// Big-number conversions and the probable-prime tests of the parameter families.

#include <openssl/bn.h>

#include <cstring>

#include "lib/base/qel_jobs.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_keymat.h"

bool QelBnUseStatic(BIGNUM* number, std::uint32_t* words, int count) {
  if (!number) return false;
  BN_set_flags(number, BN_FLG_CONSTTIME);
  if (!words || count < 1) return false;
  // A value wider than the caller's storage could not have been moved there: the caller
  // sized its storage for the group and relies on a wider value being refused.
  if (BN_num_bits(number) > 32 * count) {
    BN_zero(number);
    return false;
  }
  return true;
}

namespace {

// Numbers made here may hold secrets: they come from OpenSSL's secure heap (cleared when
// freed) and compute in constant time.
BIGNUM* Convert(const void* bytes, int length, BIGNUM* number, bool littleEndian) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  BIGNUM* made = nullptr;
  if (!number) {
    number = made = BN_secure_new();
    if (!number) return nullptr;
    BN_set_flags(number, BN_FLG_CONSTTIME);
  }
  const auto* in = static_cast<const unsigned char*>(bytes);
  // OpenSSL reads little-endian itself, so no reversed copy of a secret is made.
  BIGNUM* result = littleEndian ? BN_lebin2bn(in, length, number) : BN_bin2bn(in, length, number);
  if (!result) BN_clear_free(made);
  return result;
}

}  // namespace

BIGNUM* QelBnFromBytes(const void* bytes, int length, BIGNUM* number) {
  return Convert(bytes, length, number, false);
}

BIGNUM* QelBnFromBytesLE(const void* bytes, int length, BIGNUM* number) {
  return Convert(bytes, length, number, true);
}

int QelBnToBytes(const BIGNUM* number, void* bytes, int width) {
  if (!number || !bytes || width < 0) return -1;
  return BN_bn2binpad(number, static_cast<unsigned char*>(bytes), width);
}

int QelBnToBytesLE(const BIGNUM* number, void* bytes, int width) {
  if (!number || !bytes || width < 0) return -1;
  return BN_bn2lebinpad(number, static_cast<unsigned char*>(bytes), width);
}

void QelReverseBytes(void* bytes, std::size_t length) {
  auto* p = static_cast<BYTE*>(bytes);
  if (!p || length < 2) return;
  for (std::size_t i = 0, j = length - 1; i < j; ++i, --j) {
    const BYTE t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

namespace {

// Odd primes below 2048 for the trial division: cheap, and they reject most candidates of
// a search before any exponentiation.
struct SmallPrimes {
  WORD value[320];
  int count = 0;
  SmallPrimes() {
    bool composite[2048] = {};
    for (int i = 3; i < 2048; i += 2) {
      if (composite[i]) continue;
      if (count < 320) value[count++] = static_cast<WORD>(i);
      for (int j = i * i; j < 2048; j += 2 * i) composite[j] = true;
    }
  }
};

const SmallPrimes& Primes() {
  static const SmallPrimes primes;
  return primes;
}

// A running job is stopped by cancelling it; the test runs on the job's worker.
bool Stopped(const QelJob* job) {
  return job && QelJobState(job) == kQelJobCancelledRunning;
}

// Miller-Rabin with `rounds` random bases after trial division. OpenSSL's own test raises
// the round count to its minimum for the size; the families ask for exactly 5 or 10 so
// that a search costs what it was planned to, and they need to stop between rounds.
bool PrimeTest(QelJob* job, const BIGNUM* n, int rounds) {
  if (!n || Stopped(job)) return false;
  if (rounds < 1) rounds = 1;
  if (BN_is_negative(n) || BN_is_zero(n) || BN_is_one(n)) return false;
  if (BN_is_word(n, 2)) return true;
  if (!BN_is_odd(n)) return false;

  BN_CTX* ctx = BN_CTX_new();
  if (!ctx) return false;
  bool prime = false;
  BN_CTX_start(ctx);
  BIGNUM* nMinus1 = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* range = BN_CTX_get(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BN_MONT_CTX* mont = nullptr;
  do {
    if (!y) break;
    // The random bases come from the generator under the PRNG: its account pays for them.
    const DWORD wordBytes = static_cast<DWORD>((BN_num_bits(n) + 31) / 32) * 4;
    PrngDebit(wordBytes * static_cast<DWORD>(rounds));

    const SmallPrimes& primes = Primes();
    bool decided = false;
    for (int i = 0; i < primes.count; ++i) {
      if (BN_is_word(n, primes.value[i])) {
        prime = true;
        decided = true;
        break;
      }
      const BN_ULONG rest = BN_mod_word(n, primes.value[i]);
      if (rest == static_cast<BN_ULONG>(-1)) {
        decided = true;
        break;
      }
      if (rest == 0) {
        decided = true;
        break;
      }
    }
    if (decided) break;

    if (!BN_copy(nMinus1, n) || !BN_sub_word(nMinus1, 1)) break;
    int s = 0;
    while (!BN_is_bit_set(nMinus1, s)) ++s;
    if (!BN_rshift(d, nMinus1, s)) break;
    // Bases from [2, n - 2].
    if (!BN_copy(range, n) || !BN_sub_word(range, 3)) break;
    mont = BN_MONT_CTX_new();
    if (!mont || !BN_MONT_CTX_set(mont, n, ctx)) break;

    bool composite = false;
    bool failed = false;
    for (int round = 0; round < rounds && !composite && !failed; ++round) {
      if (Stopped(job)) {
        failed = true;
        break;
      }
      if (!BN_rand_range(a, range) || !BN_add_word(a, 2) ||
          !BN_mod_exp_mont(y, a, d, n, ctx, mont)) {
        failed = true;
        break;
      }
      if (BN_is_one(y) || BN_cmp(y, nMinus1) == 0) continue;
      composite = true;
      for (int r = 1; r < s; ++r) {
        if (!BN_mod_sqr(y, y, n, ctx)) {
          failed = true;
          break;
        }
        if (BN_cmp(y, nMinus1) == 0) {
          composite = false;
          break;
        }
        if (BN_is_one(y)) break;
      }
    }
    prime = !composite && !failed;
  } while (false);
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return prime;
}

}  // namespace

bool QelPrimeTest5(QelJob* job, const BIGNUM* number) {
  return PrimeTest(job, number, 5);
}

bool QelPrimeTest10(QelJob* job, const BIGNUM* number) {
  return PrimeTest(job, number, 10);
}

void QelLogHex(const void* bytes, std::size_t length) {
  const auto* p = static_cast<const BYTE*>(bytes);
  if (!p) return;
  char line[32 * 2 + 1];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    line[used++] = kHex[p[i] >> 4];
    line[used++] = kHex[p[i] & 15];
    if ((i + 1) % 32 == 0 || i + 1 == length) {
      line[used] = 0;
      QelLog((i + 1) % 32 == 0 ? "%s\n" : "%s", line);
      used = 0;
    }
  }
}
