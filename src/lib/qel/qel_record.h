#pragma once
// Record protection of keyed byte streams. A stream travels as sealed records of whole
// 32-byte units:
//
//   offset 0     6 filler bytes (zero in the plain suites 0 and 1, random otherwise)
//   offset 6     length word L, little-endian: the payload length, 65535 for a control
//                record (whose payload is 4 bytes)
//   offset 8     payload, then padding (zero in the plain suites, random otherwise)
//   last D bytes the integrity code: the HMAC of all units computed while this field holds
//                the record's sequence number (4 bytes little-endian, repeated)
//
// then, in the enciphering suites, the first unit is folded with the last and both are
// mixed, the first unit is enciphered once more, and all units are enciphered in CBC mode
// with a chaining value that runs on from record to record. Sequence numbers never travel:
// both ends count records, so a lost, repeated or reordered record fails its check.
//
// Every record buffer needs kQelRecordSlack bytes of room after its last unit (the HMAC's
// padding is written there and wiped afterwards).

#include <cstddef>
#include <cstdint>

#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/crypto/qel_hash.h"
#include "platform/sys/types.h"

inline constexpr DWORD kQelRecordUnitBytes = 32;
inline constexpr DWORD kQelRecordSlack = 160;
inline constexpr DWORD kQelRecordHeaderBytes = 8;
inline constexpr WORD kQelRecordControl = 65535;
inline constexpr DWORD kQelRecordControlPayload = 4;
// Records 1 to 2^30 - 1 may be sealed or opened under one key.
inline constexpr DWORD kQelRecordSequenceLimit = 1u << 30;
// What the plain streams use: 1023 units.
inline constexpr WORD kQelRecordStreamMaxLength = 32704;
// More integrity failures than this, without successes halving the count, stop a state.
inline constexpr WORD kQelRecordFailureLimit = 100;

// Results of QelRecordOpen besides the payload length.
inline constexpr int kQelRecordOpenControl = -1;
inline constexpr int kQelRecordOpenFailed = -2;

// One record suite: which cipher and which integrity code protect a record. The cipher
// descriptors are the encrypting ones; a receiving state uses the decrypting twin that
// follows each in its table (primary + 1).
struct QelSuiteEntry {
  const QelCipherAlg* primary;    // enciphers every unit; null for none
  const QelCipherAlg* header;     // enciphers the first unit once more; null for none
  const QelHashAlg* integrity;    // its HMAC protects the record; null for none
  const QelCipherAlg* keystream;  // keyed with the record key, used by no record operation
  DWORD digestBytes;              // D: integrity code length, 0 without integrity
  DWORD keyUnits;                 // 32-byte units of key material one direction needs
  bool available;
};
// Indexed by the low four bits of a suite number.
extern const QelSuiteEntry QelSuite[16];

// The per-direction key state. Sending states use every field; receiving states leave the
// filler generators unused; plain states (QelRecordKeyInit) only the fields up to
// `restarted`. The structure never travels, so it is laid out for this process.
struct QelRecordKey {
  DWORD nextSequence;
  DWORD lastLength;      // length word of the last opened record
  DWORD recordUnits;     // largest record in units
  DWORD keyHandle;       // the key handle that owns this state
  DWORD nextHandle;      // handle the stream switches to next; 0 for none
  WORD error;            // first error that stopped this state
  WORD maxLength;        // largest payload length
  WORD failureCount;     // recent integrity failures
  BYTE suite;
  BYTE active;
  BYTE keyed;
  BYTE restarted;        // chaining values were set at a sequence number above 1
  // Beyond the record layout the callers know: the code of the last failed call (also for
  // refusals that leave the state usable, which `error` does not keep), and whether the
  // two filler generators hold started streams that must be wiped.
  WORD lastCode;
  BYTE fillersStarted;
  BYTE reserved;

  // The key area: everything here is overwritten with 0x5A when the keys go.
  alignas(16) BYTE hmac[kQelHmacContextBytes];
  BYTE keyScratch[256];
  BYTE primaryCipher[kQelCipherContextBytes];
  BYTE headerCipher[kQelCipherContextBytes];
  BYTE keystreamCipher[kQelCipherContextBytes];

  // Sending states of suites above 1 only.
  BYTE headerFiller[kQelRandomStreamBytes];   // QelRandomStreamAes256
  BYTE paddingFiller[kQelRandomStreamBytes];  // QelRandomStreamAes128
};

// Units of a record with `length` payload bytes under `suite`: (D + 39 + length) >> 5;
// 2147483647 for a length of 65535 or more.
DWORD QelRecordUnits(BYTE suite, DWORD length);

// A plain state (suite 0 or 1): exactly one of `units` and `maxLength` is non-zero and the
// other follows from it; the maximum length must lie in 4..65534. Null with 613 in the
// state's lastCode on bad arguments.
QelRecordKey* QelRecordKeyInit(QelRecordKey* state, DWORD units, DWORD maxLength, BYTE suite);
// Install the keys of a suite from its key material (keyUnits * 32 bytes): a sending state
// (encrypting ciphers and started filler generators) or a receiving one. Exactly one of
// recordUnits and maxLength must be set beforehand. False with the code in `error`.
bool QelRecordKeyInstall(QelRecordKey* state, BYTE* material, BYTE suite);
bool QelRecordKeyInstallReceive(QelRecordKey* state, BYTE* material, BYTE suite);
// Seals in place the record whose payload stands at offset 8 (L = 65535: a 4-byte control
// payload); the units written, 0 on failure (code in lastCode).
DWORD QelRecordSeal(QelRecordKey* state, BYTE* record, DWORD length);
// Undoes the protection of the first unit only: the record's total units, 0 on failure.
DWORD QelRecordPeek(QelRecordKey* state, BYTE* firstUnit);
// With all units present and the first one peeked: the payload length, -1 for a control
// record, -2 on failure.
int QelRecordOpen(QelRecordKey* state, BYTE* record);
// Wipes the keys (the state may be installed again); Free also wipes the generators.
void QelRecordKeyClear(QelRecordKey* state);
void QelRecordKeyFree(QelRecordKey* state);

// The suite that an algorithm choice prescribes for stream level 4, 8 or 12; 0 for an
// unknown choice or level or an unavailable suite.
BYTE QelSuiteForStream(DWORD choice, DWORD level);
