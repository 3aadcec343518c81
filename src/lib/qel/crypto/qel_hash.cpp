// The routines every hash descriptor shares: one-shot, padded, streamed hashing and HMAC.
// They reach the algorithm only through the descriptor's sizes and its init, pad, blocks and
// output, so adding an algorithm never touches this file.

#include "lib/qel/crypto/qel_hash.h"

#include <cstring>

#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"

namespace {

// Largest block (SHA-512) twice: the tail of a message plus up to 144 bytes of padding.
constexpr DWORD kWorkBytes = 256;

// HMAC keys are exactly this long: the digest length for every descriptor but
// QelHashSha256Key64, whose key is one block.
bool HmacSetKeyWithLength(const QelHashAlg* alg, BYTE* context, DWORD keyBytes) {
  const DWORD block = alg->pub.blockBytes;
  QelWipe(context + kQelHmacInnerOffset, kQelHmacContextBytes - kQelHmacInnerOffset);
  BYTE* last = context + kQelHmacLastBlockOffset;

  std::memset(last, 0x36, block);
  for (DWORD i = 0; i < keyBytes; ++i) last[i] ^= context[i];
  alg->init(context + kQelHmacInnerOffset);
  alg->blocks(context + kQelHmacInnerOffset, last, 1);

  std::memset(last, 0x5C, block);
  for (DWORD i = 0; i < keyBytes; ++i) last[i] ^= context[i];
  alg->init(context + kQelHmacOuterOffset);
  alg->blocks(context + kQelHmacOuterOffset, last, 1);

  // The outer hash's last step is an inner digest followed by fixed padding: lay the padding
  // down once here so every QelHmacFinal only writes the digest in front of it.
  QelWipe(last, block);
  const DWORD digest = alg->pub.digestBytes;
  const DWORD padLength = alg->pad(last, block + digest, digest);
  bool ok = true;
  if (digest + padLength != alg->pub.hmac2Eblocks1 * block) {
    QelLog("pAlg->pub.hmac2Eblocks1 wrong!, fix constant structure\n");
    ok = false;
  }
  QelWipe(context, 64);
  return ok;
}

}  // namespace

bool QelHmacSetKeyDigestLength(const QelHashAlg* alg, BYTE* context) {
  return HmacSetKeyWithLength(alg, context, alg->pub.digestBytes);
}

bool QelHmacSetKeyBlockLength(const QelHashAlg* alg, BYTE* context) {
  return HmacSetKeyWithLength(alg, context, alg->pub.blockBytes);
}

void QelHashPadded(const QelHashAlg* alg, BYTE* digest, BYTE* data, DWORD length) {
  alignas(8) BYTE state[kQelHashStateBytes];
  const DWORD padLength = alg->pad(data, length, length);
  alg->init(state);
  alg->blocks(state, data, (length + padLength) / alg->pub.blockBytes);
  alg->output(state, digest);
  QelWipe(state, sizeof state);
}

void QelHash(const QelHashAlg* alg, BYTE* digest, const void* data, DWORD length) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const DWORD block = alg->pub.blockBytes;
  alignas(8) BYTE state[kQelHashStateBytes];
  alignas(8) BYTE work[kWorkBytes];
  alg->init(state);
  const DWORD whole = length / block;
  if (whole != 0) alg->blocks(state, bytes, whole);
  const DWORD tail = length % block;
  if (tail != 0) std::memcpy(work, bytes + whole * block, tail);
  const DWORD padLength = alg->pad(work, length, tail);
  alg->blocks(state, work, (tail + padLength) / block);
  QelWipe(work, sizeof work);
  alg->output(state, digest);
  QelWipe(state, sizeof state);
}

void QelHashStream(const QelHashAlg* alg, BYTE* context, DWORD flags, const void* data,
                   DWORD length) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const DWORD block = alg->pub.blockBytes;
  DWORD count = 0;
  if (flags & kQelHashStreamStart) {
    alg->init(context);
  } else {
    std::memcpy(&count, context + kQelHashStreamCountOffset, sizeof count);
  }
  const DWORD whole = length / block;
  if (whole != 0) alg->blocks(context, bytes, whole);
  // The count is 32 bits wide: streams stay far below 4 GiB.
  count += length;
  std::memcpy(context + kQelHashStreamCountOffset, &count, sizeof count);
  if (!(flags & kQelHashStreamFinish)) return;

  alignas(8) BYTE work[kWorkBytes];
  const DWORD tail = length % block;
  if (tail != 0) std::memcpy(work, bytes + whole * block, tail);
  const DWORD padLength = alg->pad(work, count, tail);
  alg->blocks(context, work, (tail + padLength) / block);
  QelWipe(work, sizeof work);
  alignas(8) BYTE digest[kQelHashStateBytes];
  alg->output(context, digest);
  const DWORD digestBytes = alg->pub.digestBytes;
  std::memcpy(context, digest, digestBytes);
  QelWipe(context + digestBytes, kQelHashStreamBytes - digestBytes);
  QelWipe(digest, sizeof digest);
}

bool QelHmacSetKey(const QelHashAlg* alg, BYTE* context) {
  return alg->hmacSetKey(alg, context);
}

void QelHmacFinal(const QelHashAlg* alg, BYTE* context, BYTE* data, DWORD length) {
  const DWORD block = alg->pub.blockBytes;
  const DWORD digestBytes = alg->pub.digestBytes;
  BYTE* work = context + kQelHmacWorkOffset;
  BYTE* last = context + kQelHmacLastBlockOffset;

  // The inner hash already took the key block: its total counts that block too.
  const DWORD padLength = alg->pad(data, block + length, length);
  std::memcpy(work, context + kQelHmacInnerOffset, kQelHashStateBytes);
  alg->blocks(work, data, (length + padLength) / block);
  alg->output(work, last);

  std::memcpy(work, context + kQelHmacOuterOffset, kQelHashStateBytes);
  alg->blocks(work, last, alg->pub.hmac2Eblocks1);
  alg->output(work, context);

  QelWipe(last, digestBytes);
  QelWipe(work, kQelHashStateBytes);
}

bool HmacSetKey(const QelHashAlg* alg, BYTE* context) { return QelHmacSetKey(alg, context); }

void HmacFinal(const QelHashAlg* alg, BYTE* context, BYTE* data, DWORD length) {
  QelHmacFinal(alg, context, data, length);
}
