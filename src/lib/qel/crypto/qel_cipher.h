#pragma once
// AES in the key exchange's modes, chosen by pointer to a constant cipher descriptor (like
// the hash descriptors), and the two random streams built on the output-feedback mode.
//
// Cipher context (1024 bytes, the caller's): chaining value in 0..63 (AES uses the first
// 16), the mode's key schedule from 64, the IV key's schedule from 512, a saved chaining
// value in 960..1023. The schedules are OpenSSL cipher contexts: each area holds a tagged
// pointer to one, which setKey and wipe release. A context therefore must be set up and
// used in place (a byte copy of a keyed context is not a keyed context) and must end with
// wipe (or a later setKey) so the OpenSSL contexts are released.
//
// Random stream (2048 bytes, the caller's): see QelRandomStreamAes256/Aes128 below.

#include <cstddef>
#include <cstdint>

#include "lib/qel/crypto/qel_hash.h"
#include "platform/sys/types.h"

inline constexpr DWORD kQelCipherContextBytes = 1024;
inline constexpr DWORD kQelCipherIvOffset = 0;
inline constexpr DWORD kQelCipherKeyOffset = 64;
inline constexpr DWORD kQelCipherIvKeyOffset = 512;
inline constexpr DWORD kQelCipherSavedIvOffset = 960;
// One unit of crypt is 32 bytes (two AES blocks).
inline constexpr DWORD kQelCipherUnitBytes = 32;

// setKey modes: the raw key of keyBytes bytes; 32 bytes copied into the context and hashed
// there. Any value >= 0 is a length: that many bytes of the material are hashed in place
// (the material needs the hash's padding room after them).
inline constexpr int kQelCipherKeyRaw = -2;
inline constexpr int kQelCipherKeyUnits = -1;

struct QelCipherAlg {
  DWORD keyBytes;       // 32 or 16
  DWORD keyUnits;       // 32-byte units of material taken by setKey in mode -1
  DWORD ivBytes;        // 16
  BYTE separateIvKey;   // 0: the IV key is set up from the same key
  // The mode, in place on units * 32 bytes.
  void (*crypt)(const QelCipherAlg* alg, BYTE* context, BYTE* data, DWORD units);
  bool (*setKey)(const QelCipherAlg* alg, BYTE* context, BYTE* material, int mode);
  void (*wipe)(const QelCipherAlg* alg, BYTE* context);
  // The chaining value from the end of 32 bytes of material, whitened with the IV key.
  bool (*setIv)(const QelCipherAlg* alg, BYTE* context, const BYTE* material, DWORD length);
  void (*saveIv)(const QelCipherAlg* alg, BYTE* context);
  void (*restoreIv)(const QelCipherAlg* alg, BYTE* context);
  const QelHashAlg* hash;  // turns key material into a key
  bool (*keySetup)(const QelCipherAlg* alg, BYTE* context, const BYTE* key);
  bool (*ivKeySetup)(const QelCipherAlg* alg, BYTE* context, const BYTE* key);
  void (*ivWhiten)(const QelCipherAlg* alg, BYTE* context);
};

// For each key size the decrypting descriptor directly follows the encrypting one (peers
// find it as the next element: &QelCipherAes256CbcEnc + 1 == &QelCipherAes256CbcDec).
extern const QelCipherAlg QelCipherAlgs[6];
inline const QelCipherAlg& QelCipherAes256CbcEnc = QelCipherAlgs[0];
inline const QelCipherAlg& QelCipherAes256CbcDec = QelCipherAlgs[1];
inline const QelCipherAlg& QelCipherAes256Ofb = QelCipherAlgs[2];
inline const QelCipherAlg& QelCipherAes128CbcEnc = QelCipherAlgs[3];
inline const QelCipherAlg& QelCipherAes128CbcDec = QelCipherAlgs[4];
inline const QelCipherAlg& QelCipherAes128Ofb = QelCipherAlgs[5];

// The descriptors' shared routines, callable directly with the descriptor first.
bool QelCipherSetKey(const QelCipherAlg* alg, BYTE* context, BYTE* material, int mode);
bool QelCipherSetIv(const QelCipherAlg* alg, BYTE* context, const BYTE* material,
                    DWORD length);
void QelCipherSaveIv(const QelCipherAlg* alg, BYTE* context);
void QelCipherRestoreIv(const QelCipherAlg* alg, BYTE* context);
void QelCipherWipe(const QelCipherAlg* alg, BYTE* context);
void QelCipherCrypt(const QelCipherAlg* alg, BYTE* context, BYTE* data, DWORD units);

// Random streams: 2048 caller bytes that stretch a few PRNG bytes into long runs of random
// bytes and re-key themselves from the PRNG after a random number of refills.
//   AES-256 stream: buffer 0..959, position at 960, refills left at 964, eight mixing words
//   at 992, cipher context (QelCipherAes256Ofb) at 1024.
//   AES-128 stream: buffer 0..991, position at 992, refills left at 996, cipher context
//   (QelCipherAes128Ofb) at 1024.
// A stream is unusable until start and must end with wipe. get delivers its bytes even
// when a refill, draw or re-key on the way failed, and then answers false.
inline constexpr DWORD kQelRandomStreamBytes = 2048;

struct QelRandomStreamTable {
  bool (*get)(BYTE* stream, void* buffer, DWORD length);
  bool (*start)(BYTE* stream);
  void (*wipe)(BYTE* stream);
};
extern const QelRandomStreamTable QelRandomStreamAes256;
extern const QelRandomStreamTable QelRandomStreamAes128;

bool QelRandomStreamAes256Start(BYTE* stream);
bool QelRandomStreamAes256Get(BYTE* stream, void* buffer, DWORD length);
void QelRandomStreamAes256Wipe(BYTE* stream);
bool QelRandomStreamAes128Start(BYTE* stream);
bool QelRandomStreamAes128Get(BYTE* stream, void* buffer, DWORD length);
void QelRandomStreamAes128Wipe(BYTE* stream);
