// SHA-1 (FIPS 180-4), compressed by our own code for the same reason as SHA-256: raw
// blocks into a caller's state.

#include <cstring>

#include "lib/qel/crypto/qel_hash.h"

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha1Init(void* state) {
  static constexpr std::uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476,
                                                0xc3d2e1f0};
  std::memcpy(state, kInitial, sizeof kInitial);
}

void Sha1Blocks(void* state, const BYTE* data, DWORD count) {
  std::uint32_t h[5];
  std::memcpy(h, state, sizeof h);
  std::uint32_t w[80];
  for (; count != 0; --count, data += 64) {
    for (int i = 0; i < 16; ++i) {
      const BYTE* p = data + 4 * i;
      w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
             (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::memcpy(state, h, sizeof h);
  volatile std::uint32_t* wipe = w;
  for (int i = 0; i < 80; ++i) wipe[i] = 0x5A5A5A5A;
}

void Sha1Output(const void* state, BYTE* digest) {
  std::uint32_t h[5];
  std::memcpy(h, state, sizeof h);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = BYTE(h[i] >> 24);
    digest[4 * i + 1] = BYTE(h[i] >> 16);
    digest[4 * i + 2] = BYTE(h[i] >> 8);
    digest[4 * i + 3] = BYTE(h[i]);
  }
}

constexpr BYTE kSha1Oid[] = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};

}  // namespace

const QelHashAlg QelHashSha1 = {
    {20, 64, 1, 0}, QelHashPadded, QelHash,    QelHmacFinal,   QelHmacSetKeyDigestLength,
    kSha1Oid,       QelHashStream, Sha1Init,   QelHashPadMd64, Sha1Blocks,
    Sha1Output};
