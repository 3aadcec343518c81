// SHA-256 (FIPS 180-4): the compression is our own, so the descriptor can compress raw
// blocks into a caller's state and keep prepared HMAC states in caller memory.

#include <cstring>

#include "lib/qel/crypto/qel_hash.h"

namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

inline std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t LoadBe32(const BYTE* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

void Sha256Init(void* state) {
  static constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state, kInitial, sizeof kInitial);
}

void Sha256Blocks(void* state, const BYTE* data, DWORD count) {
  // Caller states sit at any offset of caller buffers: copy in and out instead of aliasing.
  std::uint32_t h[8];
  std::memcpy(h, state, sizeof h);
  std::uint32_t w[64];
  for (; count != 0; --count, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                  k = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 =
          (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
  }
  std::memcpy(state, h, sizeof h);
  // The schedule holds message (and, under HMAC, key) material.
  volatile std::uint32_t* wipe = w;
  for (int i = 0; i < 64; ++i) wipe[i] = 0x5A5A5A5A;
}

void Sha256Output(const void* state, BYTE* digest) {
  std::uint32_t h[8];
  std::memcpy(h, state, sizeof h);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = BYTE(h[i] >> 24);
    digest[4 * i + 1] = BYTE(h[i] >> 16);
    digest[4 * i + 2] = BYTE(h[i] >> 8);
    digest[4 * i + 3] = BYTE(h[i]);
  }
}

constexpr BYTE kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

}  // namespace

DWORD QelHashPadMd64(BYTE* buffer, DWORD total, DWORD tail) {
  const DWORD padLength = 72 - ((total + 8) % 64);
  BYTE* p = buffer + tail;
  p[0] = 0x80;
  std::memset(p + 1, 0, padLength - 9);
  const std::uint64_t bits = std::uint64_t(total) * 8;
  for (int i = 0; i < 8; ++i) p[padLength - 1 - i] = BYTE(bits >> (8 * i));
  return padLength;
}

const QelHashAlg QelHashSha256 = {
    {32, 64, 1, 0}, QelHashPadded, QelHash,      QelHmacFinal,   QelHmacSetKeyDigestLength,
    kSha256Oid,     QelHashStream, Sha256Init,   QelHashPadMd64, Sha256Blocks,
    Sha256Output};

const QelHashAlg QelHashSha256Key64 = {
    {32, 64, 1, 0}, QelHashPadded, QelHash,      QelHmacFinal,   QelHmacSetKeyBlockLength,
    kSha256Oid,     QelHashStream, Sha256Init,   QelHashPadMd64, Sha256Blocks,
    Sha256Output};
