// Stretching, folding and mixing of key material.

#include "lib/qel/qel_keymat.h"

#include <algorithm>
#include <cstring>

#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_prng.h"

namespace {

// Room that must follow the hashed bytes in the caller's buffer; it is chosen by the hash's block
// size, not its digest size.
DWORD PadRoom(const QelHashAlg* alg) {
  return alg->pub.blockBytes > 64 ? kQelHashPadRoom128 : kQelHashPadRoom64;
}

struct StrandShape {
  DWORD strands;      // s
  DWORD hashed;       // m: bytes hashed per strand
  DWORD widest;       // the most input bytes one strand gathers
};

// For 48 output bytes, a 20-byte digest and 100 input bytes there are 3 strands; the widest
// gathers 34 bytes and each hashes 33. With kQelStrandRoundUp and 64-byte blocks each hashes 64
// instead.
StrandShape Shape(const QelHashAlg* alg, DWORD outLength, DWORD inLength, DWORD flags) {
  const DWORD d = alg->pub.digestBytes;
  StrandShape shape{};
  shape.strands = std::max<DWORD>(1, (outLength + d - 1) / d);
  shape.widest = (inLength + shape.strands - 1) / shape.strands;
  shape.hashed = inLength / shape.strands;
  if (flags & kQelStrandRoundUp) {
    const DWORD block = alg->pub.blockBytes;
    shape.hashed = (shape.widest + block - 1) / block * block;
  }
  return shape;
}

}  // namespace

DWORD QelStrandWorkBytes(const QelHashAlg* alg, DWORD outLength, DWORD inLength, DWORD flags) {
  if (!alg || alg->pub.digestBytes == 0) return 0;
  const StrandShape shape = Shape(alg, outLength, inLength, flags);
  // The leading 64 bytes take the digest. The larger of the two lengths counts because a strand
  // may gather one byte more than it hashes.
  return 64 + std::max(shape.hashed, shape.widest) + PadRoom(alg);
}

void QelStrandHash(const QelHashAlg* alg, BYTE* hmacContext, BYTE* work, BYTE* output,
                   DWORD outLength, const BYTE* input, DWORD inLength, DWORD flags) {
  if (!alg || alg->pub.digestBytes == 0) {
    if (output) std::memset(output, 0, outLength);
    return;
  }
  const DWORD d = alg->pub.digestBytes;
  const StrandShape shape = Shape(alg, outLength, inLength, flags);
  const DWORD s = shape.strands;
  BYTE* gathered = work + 64;
  for (DWORD j = 0; j < s; ++j) {
    DWORD count = 0;
    // Strand j takes every s-th byte from j on; the gap up to the hashed length is zeroed so no
    // bytes of the previous strand get in.
    for (DWORD k = j; k < inLength; k += s) gathered[count++] = input[k];
    if (count < shape.hashed) std::memset(gathered + count, 0, shape.hashed - count);
    const BYTE* digest = work;
    if (hmacContext) {
      QelHmacFinal(alg, hmacContext, gathered, shape.hashed);
      // The HMAC leaves its result at the start of its own context, so the digest is read from
      // there.
      digest = hmacContext;
    } else {
      QelHashPadded(alg, work, gathered, shape.hashed);
    }
    if (flags & kQelStrandSequential) {
      std::memcpy(output + j * d, digest, d);
    } else {
      // Interleaved, byte i of strand j lands at j + i * s. Either layout writes s * d bytes, 60
      // in the example at Shape, so `output` must hold more than outLength.
      for (DWORD i = 0; i < d; ++i) output[j + i * s] = digest[i];
    }
  }
  QelWipe(work, QelStrandWorkBytes(alg, outLength, inLength, flags));
}

void QelFitKeyMaterial(const QelHashAlg* alg, BYTE* buffer, DWORD have, DWORD need) {
  if (!buffer) return;
  if (have >= need) {
    // Position 0 is never folded into: peers keep it as the material's first byte.
    if (need > 1) {
      DWORD j = 1;
      // With have = 10 and need = 4, bytes 4 to 9 are XORed into positions 1, 2, 3, 1, 2, 3.
      for (DWORD i = need; i < have; ++i) {
        buffer[j] ^= buffer[i];
        if (++j == need) j = 1;
      }
    }
    // Clears only what lies past the slack; the last line of the function covers the slack itself.
    if (have > need + kQelKeySlack) QelWipe(buffer + need + kQelKeySlack, have - need - kQelKeySlack);
  } else {
    std::memset(buffer + have, 0, need - have);
    if (alg && alg->pub.digestBytes > 0) {
      BYTE digest[64];
      // Each digest covers all `need` bytes, including digests already appended. From 20 to 48
      // bytes with a 20-byte digest, two are written, at 20 and 40; the 12 bytes beyond `need`
      // fall into the slack and are wiped below.
      while (have < need) {
        QelHashPadded(alg, digest, buffer, need);
        std::memcpy(buffer + have, digest, alg->pub.digestBytes);
        have += alg->pub.digestBytes;
      }
      QelWipe(digest, sizeof digest);
    }
  }
  QelWipe(buffer + need, kQelKeySlack);
}

void QelFill32(void* buffer, std::uint32_t value, std::size_t length) {
  auto* p = static_cast<BYTE*>(buffer);
  if (!p) return;
  // A tail of fewer than 4 bytes is left untouched.
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    p[i] = static_cast<BYTE>(value);
    p[i + 1] = static_cast<BYTE>(value >> 8);
    p[i + 2] = static_cast<BYTE>(value >> 16);
    p[i + 3] = static_cast<BYTE>(value >> 24);
  }
}

// Only XOR of whole words: the byte order of the words does not matter.
void QelUnitMix(void* unit) {
  std::uint32_t w[8];
  std::memcpy(w, unit, sizeof w);
  const std::uint32_t x[8] = {w[0] ^ w[4] ^ w[6], w[1] ^ w[5] ^ w[7], w[2] ^ w[4] ^ w[6],
                              w[3] ^ w[5] ^ w[7], w[6] ^ w[2],        w[7] ^ w[3],
                              w[4] ^ w[2],        w[5] ^ w[3]};
  std::memcpy(unit, x, sizeof x);
}

void QelUnitUnmix(void* unit) {
  std::uint32_t w[8];
  std::memcpy(w, unit, sizeof w);
  // Undoes QelUnitMix: its output words 4 and 6 XOR to the old w[4] ^ w[6], which cancels out of
  // words 0 and 2; the restored pairs then follow from word 2. Odd words work alike.
  const std::uint32_t x[8] = {w[0] ^ w[4] ^ w[6], w[1] ^ w[5] ^ w[7], w[2] ^ w[4] ^ w[6],
                              w[3] ^ w[5] ^ w[7], w[4] ^ w[2],        w[5] ^ w[3],
                              w[6] ^ w[2],        w[7] ^ w[3]};
  std::memcpy(unit, x, sizeof x);
}
