// Key wrapping by algorithm choice.

#include "lib/qel/qel_wrap.h"

#include <cstring>

#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/qel_keymat.h"

namespace {

constexpr DWORD kSeedWordBytes = 4;

void WipeScratch(BYTE* context) {
  QelWipe(context + kQelWrapDigestOffset, kQelWrapDigestBytes);
  QelWipe(context + kQelWrapInputOffset, kQelWrapInputBytes);
}

// K = H(first ceil(D / 32) units of the material), hashed in the input area so the
// material itself is not written.
bool SetDigestKey(const QelAlgChoice& entry, BYTE* context, const BYTE* material) {
  const QelHashAlg* h = entry.exchangeHash;
  const DWORD d = h->pub.digestBytes;
  const DWORD take = (d + 31) / 32 * 32;
  BYTE* input = context + kQelWrapInputOffset;
  std::memcpy(input, material, take);
  h->hashPadded(h, context, input, take);
  WipeScratch(context);
  return true;
}

// The same operation wraps and unwraps: every 32-bit word is XORed with the first four
// bytes of a digest iterated three times per word from H(K || seed).
void DigestKeystream(const QelAlgChoice& entry, BYTE* context, BYTE* units, DWORD count,
                     DWORD seed) {
  const QelHashAlg* h = entry.exchangeHash;
  const DWORD d = h->pub.digestBytes;
  BYTE* r = context + kQelWrapDigestOffset;
  BYTE* input = context + kQelWrapInputOffset;
  std::memcpy(input, context, d);
  for (DWORD i = 0; i < kSeedWordBytes; ++i) input[d + i] = BYTE(seed >> (8 * i));
  h->hashPadded(h, r, input, d + kSeedWordBytes);
  const DWORD words = count * (kQelUnitBytes / 4);
  for (DWORD w = 0; w < words; ++w) {
    for (int round = 0; round < 3; ++round) {
      std::memcpy(input, r, d);
      h->hashPadded(h, r, input, d);
    }
    for (DWORD i = 0; i < 4; ++i) units[4 * w + i] ^= r[i];
  }
  WipeScratch(context);
}

bool CipherPass(const QelCipherAlg* alg, BYTE* context, BYTE* units, DWORD count, DWORD seed) {
  BYTE chaining[32];
  QelFill32(chaining, seed, sizeof chaining);
  const bool ok = alg->setIv(alg, context, chaining, 256);
  if (ok && count) alg->crypt(alg, context, units, count);
  return ok;
}

}  // namespace

bool QelWrapSetKey(BYTE* context, BYTE* material, DWORD choice) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available || !context || !material) return false;
  if (!entry.wrapCipher) return SetDigestKey(entry, context, material);
  return entry.wrapCipher->setKey(entry.wrapCipher, context, material, kQelCipherKeyUnits);
}

bool QelUnwrapSetKey(BYTE* context, BYTE* material, DWORD choice) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available || !context || !material) return false;
  if (!entry.wrapCipher) return SetDigestKey(entry, context, material);
  const QelCipherAlg* decrypt = entry.wrapCipher + 1;
  return decrypt->setKey(decrypt, context, material, kQelCipherKeyUnits);
}

bool QelWrapUnits(BYTE* context, BYTE* units, DWORD count, DWORD seed, DWORD choice) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available || !context || (count && !units)) return false;
  for (DWORD i = 0; i < count; ++i) QelUnitMix(units + i * kQelUnitBytes);
  if (entry.wrapCipher) return CipherPass(entry.wrapCipher, context, units, count, seed);
  DigestKeystream(entry, context, units, count, seed);
  return true;
}

bool QelUnwrapUnits(BYTE* context, BYTE* units, DWORD count, DWORD seed, DWORD choice) {
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (!entry.available || !context || (count && !units)) return false;
  if (entry.wrapCipher) {
    if (!CipherPass(entry.wrapCipher + 1, context, units, count, seed)) return false;
  } else {
    DigestKeystream(entry, context, units, count, seed);
  }
  for (DWORD i = 0; i < count; ++i) QelUnitUnmix(units + i * kQelUnitBytes);
  return true;
}

void QelWrapRelease(BYTE* context, DWORD choice, bool receiving) {
  if (!context) return;
  const QelAlgChoice& entry = QelAlgChoiceOf(choice);
  if (entry.wrapCipher) {
    const QelCipherAlg* alg = receiving ? entry.wrapCipher + 1 : entry.wrapCipher;
    alg->wipe(alg, context);
  } else {
    // Any cipher descriptor releases whatever a context holds; a context keyed under
    // another choice must not leak its OpenSSL contexts.
    QelCipherWipe(&QelCipherAes256CbcEnc, context);
  }
  QelWipe(context, kQelWrapContextBytes);
}
