#pragma once
// Hash functions and HMAC of the key exchange. Callers choose an algorithm by pointer to a
// constant descriptor and reach every operation through it, so one routine serves all
// algorithms: the shared routines look only at the sizes and at init/pad/blocks/output.
//
// Nothing here allocates: states, work blocks and padding live in the caller's contexts
// and buffers or on the stack, which is why the padded forms need room after the data.
// Every work area that held message or key bytes is filled with 0x5A when done.
//
// The descriptor fields that hold routines are full pointers (the record never leaves the
// process, so its words are pointer-wide here).

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QelHashAlg;

// Room the state of any algorithm takes (SHA-512's eight 64-bit words).
inline constexpr DWORD kQelHashStateBytes = 64;
// Stream context of QelHashStream: state in bytes 0..63, the length so far (32 bits) at
// byte 124; after the last piece the digest at the start and 0x5A behind it.
inline constexpr DWORD kQelHashStreamBytes = 128;
inline constexpr DWORD kQelHashStreamCountOffset = 124;
// HMAC context: key in 0..63 (input to QelHmacSetKey, the HMAC value after QelHmacFinal),
// inner state 64..127, outer state 128..191, work state 192..255, the outer hash's last
// block(s) from 256.
inline constexpr DWORD kQelHmacContextBytes = 512;
inline constexpr DWORD kQelHmacInnerOffset = 64;
inline constexpr DWORD kQelHmacOuterOffset = 128;
inline constexpr DWORD kQelHmacWorkOffset = 192;
inline constexpr DWORD kQelHmacLastBlockOffset = 256;
// Room a caller leaves after the data of QelHashPadded / QelHmacFinal: 72 bytes for
// 64-byte blocks, 144 for 128-byte blocks.
inline constexpr DWORD kQelHashPadRoom64 = 72;
inline constexpr DWORD kQelHashPadRoom128 = 144;
inline constexpr DWORD kQelHashPadRoomMax = 144;

// QelHashStream flags.
inline constexpr DWORD kQelHashStreamStart = 1;
inline constexpr DWORD kQelHashStreamFinish = 2;

struct QelHashSizes {
  DWORD digestBytes;
  DWORD blockBytes;
  // Blocks of the outer HMAC hash's last step: a digest followed by the padding of a
  // message of one block plus one digest (1 for every algorithm here).
  DWORD hmac2Eblocks1;
  DWORD reserved;
};

struct QelHashAlg {
  QelHashSizes pub;
  // One-shot hash over a buffer with room for the padding after `length` (written there).
  void (*hashPadded)(const QelHashAlg* alg, BYTE* digest, BYTE* data, DWORD length);
  // One-shot hash; `data` is not written.
  void (*hash)(const QelHashAlg* alg, BYTE* digest, const void* data, DWORD length);
  // HMAC of `data` (room for the padding after it) with a prepared context.
  void (*hmacFinal)(const QelHashAlg* alg, BYTE* context, BYTE* data, DWORD length);
  // Prepares the inner and outer states from the key at the start of the context.
  bool (*hmacSetKey)(const QelHashAlg* alg, BYTE* context);
  // DER object identifier: tag 0x06, length, content.
  const BYTE* oid;
  void (*hashStream)(const QelHashAlg* alg, BYTE* context, DWORD flags, const void* data,
                     DWORD length);
  void (*init)(void* state);
  // Writes the padding at buffer + tail for a message of `total` bytes; returns its length.
  DWORD (*pad)(BYTE* buffer, DWORD total, DWORD tail);
  void (*blocks)(void* state, const BYTE* data, DWORD count);
  void (*output)(const void* state, BYTE* digest);
};

// The descriptors. QelHashSha256Key64 differs from QelHashSha256 only in the HMAC key
// length (64 bytes, the block, instead of 32, the digest).
extern const QelHashAlg QelHashSha256;
extern const QelHashAlg QelHashSha256Key64;
extern const QelHashAlg QelHashSha512;
extern const QelHashAlg QelHashSha1;
extern const QelHashAlg QelHashTiger;

// Shorter names the other modules use for the same descriptors.
inline const QelHashAlg& QelSha256Alg = QelHashSha256;
inline const QelHashAlg& QelSha256Key64Alg = QelHashSha256Key64;
inline const QelHashAlg& QelSha512Alg = QelHashSha512;
inline const QelHashAlg& QelSha1Alg = QelHashSha1;
inline const QelHashAlg& QelTigerAlg = QelHashTiger;

// The shared routines (the descriptors' hashPadded, hash, hashStream, hmacSetKey and
// hmacFinal). QelHmacSetKey takes a key of exactly the digest length (QelHashSha256Key64:
// the block length) at the start of the context, wipes it, and fails only when the
// descriptor's hmac2Eblocks1 disagrees with its sizes.
void QelHashPadded(const QelHashAlg* alg, BYTE* digest, BYTE* data, DWORD length);
void QelHash(const QelHashAlg* alg, BYTE* digest, const void* data, DWORD length);
void QelHashStream(const QelHashAlg* alg, BYTE* context, DWORD flags, const void* data,
                   DWORD length);
bool QelHmacSetKey(const QelHashAlg* alg, BYTE* context);
void QelHmacFinal(const QelHashAlg* alg, BYTE* context, BYTE* data, DWORD length);

// The names the installation secret uses: HMAC-SHA-256 with a 64-byte key
// (KxSha256Algorithm is QelHashSha256Key64).
inline const QelHashAlg& KxSha256Algorithm = QelHashSha256Key64;
bool HmacSetKey(const QelHashAlg* alg, BYTE* context);
void HmacFinal(const QelHashAlg* alg, BYTE* context, BYTE* data, DWORD length);

// Building blocks the descriptors are made of (for the algorithm files and for tests that
// build a faulty descriptor on purpose).
bool QelHmacSetKeyDigestLength(const QelHashAlg* alg, BYTE* context);
bool QelHmacSetKeyBlockLength(const QelHashAlg* alg, BYTE* context);
// The 0x80, zeros, 64-bit big-endian bit count padding of SHA-1 and SHA-256.
DWORD QelHashPadMd64(BYTE* buffer, DWORD total, DWORD tail);
