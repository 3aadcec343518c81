// DES from the tables of FIPS 46-3. The round function works on the expansion groups
// directly: group j of E(R) is R rotated left by 4j + 5, low six bits, so E needs no table,
// and each S-box is merged with the permutation P into one table of 64 words.

#include "lib/base/kx_des.h"

#include <array>

namespace {

// Bit tables number bits from 1 at the most significant end, as the standard does.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kPermutationP[32] = {16, 7,  20, 21, 29, 12, 28, 17, 1,  15, 23,
                                            26, 5,  18, 31, 10, 2,  8,  24, 14, 32, 27,
                                            3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row-major: row (outer bits of the group) times 16 plus column (inner four bits).
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i (from the top of `outBits`) is input bit table[i] (from the top of `inBits`).
constexpr std::uint64_t Permute(std::uint64_t in, const std::uint8_t* table, int outBits, int inBits) {
  std::uint64_t out = 0;
  for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1);
  return out;
}

constexpr std::array<std::uint8_t, 64> InvertPermutation(const std::uint8_t* table) {
  std::array<std::uint8_t, 64> inverse{};
  for (int i = 0; i < 64; ++i) inverse[table[i] - 1] = static_cast<std::uint8_t>(i + 1);
  return inverse;
}

constexpr std::array<std::uint8_t, 64> kFinalPermutation = InvertPermutation(kInitialPermutation);

using SpTables = std::array<std::array<std::uint32_t, 64>, 8>;

constexpr SpTables MakeSpTables() {
  SpTables tables{};
  for (int box = 0; box < 8; ++box) {
    for (int group = 0; group < 64; ++group) {
      const int row = ((group >> 4) & 2) | (group & 1);
      const int column = (group >> 1) & 15;
      const std::uint32_t nibble = kSBoxes[box][row * 16 + column];
      tables[box][group] = static_cast<std::uint32_t>(Permute(nibble << (28 - 4 * box), kPermutationP, 32, 32));
    }
  }
  return tables;
}

constexpr SpTables kSp = MakeSpTables();

constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint64_t LoadBigEndian(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

void DesKey(KxDesSchedule* schedule, const std::uint8_t key[8], int direction) {
  const std::uint64_t chosen = Permute(LoadBigEndian(key), kPermutedChoice1, 56, 64);
  std::uint32_t c = static_cast<std::uint32_t>(chosen >> 28) & 0x0FFFFFFF;
  std::uint32_t d = static_cast<std::uint32_t>(chosen) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    const int shift = kRotations[round];
    c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFF;
    d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFF;
    const std::uint64_t roundKey = Permute((std::uint64_t{c} << 28) | d, kPermutedChoice2, 48, 56);
    // Decryption runs the same rounds with the round keys in reverse order.
    const int slot = direction == kKxDesEncrypt ? round : 15 - round;
    schedule->words[2 * slot] = static_cast<std::uint32_t>(roundKey >> 24) & 0xFFFFFF;
    schedule->words[2 * slot + 1] = static_cast<std::uint32_t>(roundKey) & 0xFFFFFF;
  }
}

void DesBlock(const KxDesSchedule* schedule, const std::uint8_t input[8], std::uint8_t output[8]) {
  const std::uint64_t permuted = Permute(LoadBigEndian(input), kInitialPermutation, 64, 64);
  std::uint32_t left = static_cast<std::uint32_t>(permuted >> 32);
  std::uint32_t right = static_cast<std::uint32_t>(permuted);
  for (int round = 0; round < 16; ++round) {
    const std::uint32_t high = schedule->words[2 * round];
    const std::uint32_t low = schedule->words[2 * round + 1];
    std::uint32_t f = 0;
    for (int group = 0; group < 4; ++group) {
      f |= kSp[group][(Rotl(right, 4 * group + 5) ^ (high >> (18 - 6 * group))) & 63];
      f |= kSp[group + 4][(Rotl(right, (4 * group + 21) & 31) ^ (low >> (18 - 6 * group))) & 63];
    }
    const std::uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  // The halves leave the last round swapped back.
  const std::uint64_t result =
      Permute((std::uint64_t{right} << 32) | left, kFinalPermutation.data(), 64, 64);
  for (int i = 0; i < 8; ++i) output[i] = static_cast<std::uint8_t>(result >> (56 - 8 * i));
}
