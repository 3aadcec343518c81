// Tiger, 192-bit output, with the 0x01 padding marker of the original publication (not the
// 0x80 of the later "Tiger2"): peers compute the session binding with this one.

#include <cstring>

#include "lib/qel/crypto/qel_hash.h"
#include "lib/qel/crypto/qel_tiger_tables.h"

namespace {

using U64 = std::uint64_t;

#define QEL_T1 kQelTigerSbox[0]
#define QEL_T2 kQelTigerSbox[1]
#define QEL_T3 kQelTigerSbox[2]
#define QEL_T4 kQelTigerSbox[3]

// The bytes of c pick the table entries: the even ones change a, the odd ones change b with the
// tables in reverse order. The message word goes into c first, so the lookups depend on it.
inline void Round(U64& a, U64& b, U64& c, U64 x, U64 mul) {
  c ^= x;
  a -= QEL_T1[c & 0xFF] ^ QEL_T2[(c >> 16) & 0xFF] ^ QEL_T3[(c >> 32) & 0xFF] ^
       QEL_T4[(c >> 48) & 0xFF];
  b += QEL_T4[(c >> 8) & 0xFF] ^ QEL_T3[(c >> 24) & 0xFF] ^ QEL_T2[(c >> 40) & 0xFF] ^
       QEL_T1[(c >> 56) & 0xFF];
  b *= mul;
}

inline void Pass(U64& a, U64& b, U64& c, const U64* x, U64 mul) {
  Round(a, b, c, x[0], mul);
  Round(b, c, a, x[1], mul);
  Round(c, a, b, x[2], mul);
  Round(a, b, c, x[3], mul);
  Round(b, c, a, x[4], mul);
  Round(c, a, b, x[5], mul);
  Round(a, b, c, x[6], mul);
  Round(b, c, a, x[7], mul);
}

// Statements build on words changed just above them, and each word is changed twice, so the order
// is part of the algorithm.
inline void KeySchedule(U64* x) {
  x[0] -= x[7] ^ 0xA5A5A5A5A5A5A5A5ULL;
  x[1] ^= x[0];
  x[2] += x[1];
  x[3] -= x[2] ^ ((~x[1]) << 19);
  x[4] ^= x[3];
  x[5] += x[4];
  x[6] -= x[5] ^ ((~x[4]) >> 23);
  x[7] ^= x[6];
  x[0] += x[7];
  x[1] -= x[0] ^ ((~x[7]) << 19);
  x[2] ^= x[1];
  x[3] += x[2];
  x[4] -= x[3] ^ ((~x[2]) >> 23);
  x[5] ^= x[4];
  x[6] += x[5];
  x[7] -= x[6] ^ 0x0123456789ABCDEFULL;
}

#undef QEL_T1
#undef QEL_T2
#undef QEL_T3
#undef QEL_T4

void TigerInit(void* state) {
  static constexpr U64 kInitial[3] = {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL,
                                      0xF096A5B4C3B2E187ULL};
  std::memcpy(state, kInitial, sizeof kInitial);
}

void TigerBlocks(void* state, const BYTE* data, DWORD count) {
  U64 s[3];
  std::memcpy(s, state, sizeof s);
  U64 x[8];
  for (; count != 0; --count, data += 64) {
    for (int i = 0; i < 8; ++i) {
      U64 v = 0;
      // Little-endian, unlike the SHA loads: j counts down so that data[8 * i + 7] ends up in the
      // top byte.
      for (int j = 7; j >= 0; --j) v = (v << 8) | data[8 * i + j];
      x[i] = v;
    }
    U64 a = s[0], b = s[1], c = s[2];
    // Each pass starts with the roles rotated and has its own multiplier. x is rewritten in place
    // between passes, so these five calls cannot change places.
    Pass(a, b, c, x, 5);
    KeySchedule(x);
    Pass(c, a, b, x, 7);
    KeySchedule(x);
    Pass(b, c, a, x, 9);
    // The old state is folded in by three different operations. The middle one is new minus old,
    // which a compound s[1] -= b would turn round.
    s[0] ^= a;
    s[1] = b - s[1];
    s[2] += c;
  }
  std::memcpy(state, s, sizeof s);
  volatile U64* wipe = x;
  for (int i = 0; i < 8; ++i) wipe[i] = 0x5A5A5A5A5A5A5A5AULL;
}

void TigerOutput(const void* state, BYTE* digest) {
  U64 s[3];
  std::memcpy(s, state, sizeof s);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 8; ++j) digest[8 * i + j] = BYTE(s[i] >> (8 * j));
}

// The result runs from 9 to 72: total = 55 gives 72 - 63 = 9, while 56 gives 72 - 0 = 72 and so
// one more block. Apart from the marker, only the count's byte order, low byte first, differs from
// QelHashPadMd64.
DWORD TigerPad(BYTE* buffer, DWORD total, DWORD tail) {
  const DWORD padLength = 72 - ((total + 8) % 64);
  BYTE* p = buffer + tail;
  p[0] = 0x01;
  std::memset(p + 1, 0, padLength - 9);
  const U64 bits = U64(total) * 8;
  for (int i = 0; i < 8; ++i) p[padLength - 8 + i] = BYTE(bits >> (8 * i));
  return padLength;
}

constexpr BYTE kTigerOid[] = {0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0xDA, 0x47, 0x0C, 0x02};

}  // namespace

const QelHashAlg QelHashTiger = {
    {24, 64, 1, 0}, QelHashPadded, QelHash,   QelHmacFinal, QelHmacSetKeyDigestLength,
    kTigerOid,      QelHashStream, TigerInit, TigerPad,     TigerBlocks,
    TigerOutput};
