#pragma once
// DES (FIPS 46-3), one 8-byte block at a time; callers chain blocks themselves (they use
// electronic code book). The key schedule lives in a record of the caller's, so threads
// that encipher under different keys at the same time never see each other's key.

#include <cstdint>

inline constexpr int kKxDesEncrypt = 0;
inline constexpr int kKxDesDecrypt = 1;

// 16 rounds of two words, each word four 6-bit groups of the round's 48-bit key.
struct KxDesSchedule {
  std::uint32_t words[32];
};

// Builds the schedule of the key for encryption (kKxDesEncrypt) or decryption (any other
// direction); the key's parity bits are ignored. The schedule is key material: callers
// that keep it wipe it when done.
void DesKey(KxDesSchedule* schedule, const std::uint8_t key[8], int direction);

// One block through the schedule; input and output may be the same bytes.
void DesBlock(const KxDesSchedule* schedule, const std::uint8_t input[8], std::uint8_t output[8]);
