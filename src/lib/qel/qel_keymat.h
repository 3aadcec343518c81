#pragma once
// Small routines that the key exchange, the parameter families and the sealed key store
// share: the base-32 text form of key bytes, big-number conversions and primality tests,
// the two-of-three XOR sharing of a secret, stretching and folding of key material, the
// protection of key buffers held in memory or stored, and trace helpers.
//
// Every routine that copies key material fills its work areas with 0x5A afterwards. None
// takes a lock of its own (the PRNG and the trace log take theirs).

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "lib/base/kx_base32.h"
#include "platform/sys/types.h"

struct QelHashAlg;
struct QelJob;
struct QelKeyStore;

// ---- Base-32 text -------------------------------------------------------------------
// KxBase32Encode/EncodeW and KxBase32Decode/DecodeW, the text form of key bytes, are the
// engine base services' (one implementation for the installation secret and the key
// store alike).

// ---- Big numbers --------------------------------------------------------------------
// OpenSSL's numbers are opaque: a value cannot be moved into storage of the caller's.
// QelBnUseStatic therefore keeps the number where it is and only marks it constant-time;
// it checks that the value would fit `count` 32-bit words and empties the number when it
// would not, as a move that failed leaves it. `words` is not written. Callers that need
// secrets in locked memory make the number with BN_secure_new.
bool QelBnUseStatic(BIGNUM* number, std::uint32_t* words, int count);
// Big-endian or little-endian bytes to a number; a null `number` makes a new one from
// OpenSSL's secure heap, marked constant-time (free it with BN_clear_free). Null on failure.
BIGNUM* QelBnFromBytes(const void* bytes, int length, BIGNUM* number);
BIGNUM* QelBnFromBytesLE(const void* bytes, int length, BIGNUM* number);
// The number as exactly `width` bytes (leading zeros), big- or little-endian; the width,
// or -1 when the number does not fit or the conversion fails.
int QelBnToBytes(const BIGNUM* number, void* bytes, int width);
int QelBnToBytesLE(const BIGNUM* number, void* bytes, int width);
void QelReverseBytes(void* bytes, std::size_t length);
// Probable-prime tests of exactly 5 or 10 random-base rounds (after trial division). They
// debit the PRNG's account for the random bases and stop with false as soon as the job
// they run in is cancelled (checked before every round). A null job cannot be stopped.
bool QelPrimeTest5(QelJob* job, const BIGNUM* number);
bool QelPrimeTest10(QelJob* job, const BIGNUM* number);
// The bytes in hex to the trace log, 32 bytes a line.
void QelLogHex(const void* bytes, std::size_t length);

// ---- Sharing ------------------------------------------------------------------------
// A secret of n units (32 bytes each) kept as three pairwise different shares A', B, C of
// n units with A' ^ B ^ C = secret. The share area holds 3n units: the secret (then A')
// first, B and C after it.
inline constexpr DWORD kQelUnitBytes = 32;
bool QelShareSplit(void* shares, DWORD n);
// A := A ^ B ^ C over a 3n-unit area.
void QelShareCombine(void* shares, DWORD n);
// A share record: two shares (2n units) followed by the 32-byte trailer the key store's
// protection adds, (2n + 1) units in all. QelShareStore writes three consecutive records
// (A', B), (B, C), (C, A') at `records`, each sealed by the key store; the share area is
// wiped.
inline constexpr std::size_t QelShareRecordBytes(DWORD n) {
  return (2u * static_cast<std::size_t>(n) + 1) * kQelUnitBytes;
}
bool QelShareStore(QelKeyStore* store, void* shares, void* records, DWORD n);
// Recovers the secret into the first n units of the 3n-unit work area `secret` from two
// different records; both records and the rest of the work area are wiped in every case.
bool QelShareRecover(QelKeyStore* store, void* secret, void* recordP, void* recordQ, DWORD n);
// The key store's protection of one share record of `units` units of shares (2n) and the
// trailer after them (defined by the sealed key store).
bool QelShareRecordSeal(QelKeyStore* store, void* record, DWORD units);
bool QelShareRecordOpen(QelKeyStore* store, void* record, DWORD units);

// ---- Key material -------------------------------------------------------------------
// QelStrandHash flags: bit 0 rounds the strand length up (to whole hash blocks), bit 1
// writes the strand digests one after another instead of interleaved.
inline constexpr DWORD kQelStrandRoundUp = 1;
inline constexpr DWORD kQelStrandSequential = 2;
// Spreads `input` over ceil(outLength / digest) strands, hashes each (with the prepared
// HMAC context when one is given) and writes s * digest bytes to `output`. `work` needs 64
// bytes plus the larger strand length plus the hash's padding room.
void QelStrandHash(const QelHashAlg* alg, BYTE* hmacContext, BYTE* work, BYTE* output,
                   DWORD outLength, const BYTE* input, DWORD inLength, DWORD flags);
// Room QelStrandHash needs in `work`.
DWORD QelStrandWorkBytes(const QelHashAlg* alg, DWORD outLength, DWORD inLength, DWORD flags);
// Makes `have` bytes of key material into exactly `need`: folds a surplus into bytes 1..,
// or extends with digests of the zero-extended material. The buffer holds need + 160
// bytes (and `have` when that is more); bytes need..need+159 end as 0x5A.
void QelFitKeyMaterial(const QelHashAlg* alg, BYTE* buffer, DWORD have, DWORD need);
inline constexpr DWORD kQelKeySlack = 160;
// Writes `value` (little-endian) into floor(length / 4) consecutive words.
void QelFill32(void* buffer, std::uint32_t value, std::size_t length);
// An XOR network over one 32-byte unit and its inverse; each undoes the other.
void QelUnitMix(void* unit);
void QelUnitUnmix(void* unit);

// ---- Protection of key buffers --------------------------------------------------------
// Letters: "A"/"C" this process only; "I"/"K" this user's processes; "L" across processes
// (memory modes, in place, 16-byte blocks); "Q"/"S" stored data of the current user; "T"
// stored data of the machine. Any other letter: 618.
// Error numbers: 611 the protection failed, 613 a missing argument, 615 no secure memory,
// 618 mode not supported, 644 stored blob length out of range, 660 input too long, 670
// protected blob too long.
//
// A new protected buffer from the secure heap (free with OsHeapFree); both outputs are
// cleared on failure.
WORD QelProtectMemory(char letter, const void* data, DWORD length, BYTE** protectedData,
                      DWORD* protectedLength);
// Turns a protected buffer back in place; on any failure the buffer is filled with 0x5A
// and the result length cleared.
WORD QelUnprotectMemory(char letter, BYTE* buffer, DWORD length, DWORD* resultLength);
