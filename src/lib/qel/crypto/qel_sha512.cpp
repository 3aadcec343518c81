// SHA-512 (FIPS 180-4), our own compression, rounds unrolled eight at a time so the
// working variables never rotate through memory.

#include <cstring>

#include "lib/qel/crypto/qel_hash.h"

namespace {

using U64 = std::uint64_t;

// One constant for each round, read by QEL_SHA512_ROUND as kRound[i] beside the schedule word
// w[i]. The order counts as much as the values: with two entries swapped the code still runs but
// gives digests that no other SHA-512 agrees with.
constexpr U64 kRound[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// n must stay within 1 to 63, since n = 0 would shift left by the full 64 bits, which is
// undefined. The callers below pass constants from 1 to 61.
inline U64 Rotr(U64 x, int n) { return (x >> n) | (x << (64 - n)); }

// Building the word byte by byte gives the big-endian value on any host and asks no alignment of
// p: the bytes 01 02 .. 08 become 0x0102030405060708.
inline U64 LoadBe64(const BYTE* p) {
  U64 v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void Sha512Init(void* state) {
  static constexpr U64 kInitial[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
                                      0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                                      0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                      0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  std::memcpy(state, kInitial, sizeof kInitial);
}

// One round with the roles of the eight variables given by the caller, so eight calls in a
// row bring them back to their places.
#define QEL_SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                      \
  do {                                                                                    \
    const U64 t1 = h + (Rotr(e, 14) ^ Rotr(e, 18) ^ Rotr(e, 41)) + ((e & f) ^ (~e & g)) + \
                   kRound[i] + w[i];                                                      \
    const U64 t2 = (Rotr(a, 28) ^ Rotr(a, 34) ^ Rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c)); \
    d += t1;                                                                              \
    h = t1 + t2;                                                                          \
  } while (0)

// Works on a local copy of the state and writes it back once, after the last block, so successive
// calls continue the same chain. count is in blocks of 128 bytes; with 0 the state comes back
// unchanged. The data must already be whole blocks, padded by Sha512Pad where the message ends.
void Sha512Blocks(void* state, const BYTE* data, DWORD count) {
  U64 s[8];
  std::memcpy(s, state, sizeof s);
  U64 w[80];
  for (; count != 0; --count, data += 128) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBe64(data + 8 * i);
    // Each later word mixes four earlier ones, so the 16 loaded words must be in place first:
    // w[16] comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 80; ++i) {
      const U64 s0 = Rotr(w[i - 15], 1) ^ Rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
      const U64 s1 = Rotr(w[i - 2], 19) ^ Rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    U64 a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int i = 0; i < 80; i += 8) {
      // Each call shifts the names one place to the right: the h written by one round is the a of
      // the next, and d, just raised by t1, is its e. After eight calls the names fit again, hence
      // the loop step of 8.
      QEL_SHA512_ROUND(a, b, c, d, e, f, g, h, i);
      QEL_SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1);
      QEL_SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2);
      QEL_SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3);
      QEL_SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4);
      QEL_SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5);
      QEL_SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6);
      QEL_SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
  }
  std::memcpy(state, s, sizeof s);
  // w still holds words derived from the message and is not read again, so plain stores could be
  // dropped as dead; the volatile pointer keeps them.
  volatile U64* wipe = w;
  for (int i = 0; i < 80; ++i) wipe[i] = 0x5A5A5A5A5A5A5A5AULL;
}

#undef QEL_SHA512_ROUND

void Sha512Output(const void* state, BYTE* digest) {
  U64 s[8];
  std::memcpy(s, state, sizeof s);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) digest[8 * i + j] = BYTE(s[i] >> (56 - 8 * j));
}

// The result runs from 17 (the marker and a 16-byte count) to 144 and brings total to a multiple
// of 128. With total = 111 it is 144 - 127 = 17; with 112 the count no longer fits into that
// block, and 144 - 0 = 144 adds another. The buffer needs that much room after tail.
DWORD Sha512Pad(BYTE* buffer, DWORD total, DWORD tail) {
  const DWORD padLength = 144 - ((total + 16) % 128);
  BYTE* p = buffer + tail;
  p[0] = 0x80;
  // Zeros up to and including the upper half of the 128-bit count: a 32-bit length never
  // reaches it.
  std::memset(p + 1, 0, padLength - 9);
  // Widened before multiplying: in 32 bits the product would wrap from a length of 2^29 bytes on.
  const U64 bits = U64(total) * 8;
  for (int i = 0; i < 8; ++i) p[padLength - 1 - i] = BYTE(bits >> (8 * i));
  return padLength;
}

constexpr BYTE kSha512Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};

}  // namespace

const QelHashAlg QelHashSha512 = {
    {64, 128, 1, 0}, QelHashPadded, QelHash,    QelHmacFinal, QelHmacSetKeyDigestLength,
    kSha512Oid,      QelHashStream, Sha512Init, Sha512Pad,    Sha512Blocks,
    Sha512Output};
