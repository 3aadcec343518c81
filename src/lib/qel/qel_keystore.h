#pragma once
// The sealed key store: a small secret kept outside the process as three base-32 texts of
// which any two give it back. The secret is sealed as one protected record under fresh
// random keys; the record and its keys are split into three XOR shares, each pair of
// shares is enciphered under a random key that travels masked beside it, and each pair
// becomes one text.
//
// The two seed words whiten the share records' chaining value and mask their keys; the
// open must be given the seal's seeds, capacity and protection letter. With a protection
// letter (one of QelProtectMemory's) half of the sealed material is further bound to the
// user or the machine, and the texts grow by the size of the protected blob.

#include <cstdint>

#include "platform/sys/types.h"

struct QelKeyStore;

// The largest secret (and capacity) the store takes.
inline constexpr DWORD kQelKeyStoreMaxCapacity = 61440;
// Every seal uses this record suite (AES-128 in CBC mode with HMAC-SHA-1).
inline constexpr BYTE kQelKeyStoreSuite = 6;

// Seals `length` bytes of `data`. `capacity` (at least `length`, at most 61440) fixes the
// size of the texts. On success *texts points to three terminated texts of c characters
// each (QelKeyStoreTextChars), one after the other, in a secure-heap block the caller
// frees with OsHeapFree. Letter 0: no further protection.
bool QelKeyStoreSeal(const void* data, DWORD length, DWORD capacity, WCHAR** texts,
                     std::uint32_t seedA, std::uint32_t seedB, char letter);
// Opens two different texts of one seal, in either order; at most `capacity` bytes go to
// `buffer` and their number to *resultLength (0 on every failure).
bool QelKeyStoreOpen(void* buffer, DWORD* resultLength, DWORD capacity, const WCHAR* text1,
                     const WCHAR* text2, std::uint32_t seedA, std::uint32_t seedB, char letter);

// Characters from one text's start to the next's (terminator included) for a store whose
// secret has m units.
inline constexpr DWORD QelKeyStoreTextChars(DWORD m) {
  return static_cast<DWORD>(((2ull * m + 1) * 256 + 4) / 5) + 3;
}

// The work block of one seal or open. Null for a capacity above 61440, a suite above 15
// or one that is not available, needs more than 4 key units or has no cipher to protect
// the share records with; null without secure memory.
QelKeyStore* QelKeyStoreAlloc(DWORD capacity, BYTE suite, WORD minimumUnits,
                              std::uint32_t seedA, std::uint32_t seedB);
// Fills the block with 0x5A and frees it; null is ignored.
void QelKeyStoreFree(QelKeyStore* store);

// Sizes of an allocated store, for the callers that lay out texts and for tests.
struct QelKeyStoreSizes {
  WORD recordUnits;  // the largest sealed record
  WORD plainUnits;   // m0 = recordUnits + 3
  WORD secretUnits;  // m
  DWORD shareRecordUnits;
};
QelKeyStoreSizes QelKeyStoreGetSizes(const QelKeyStore* store);
