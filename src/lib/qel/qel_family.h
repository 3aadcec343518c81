#pragma once
// Diffie-Hellman parameter families. A group (p, q, g) is never sent as numbers: both
// sides derive it from a 32-byte seed with a SHA-1 construction, so a peer that receives
// a seed checks it by deriving the group again. Two group families (p of 1024 bits with
// q of 256, p of 2048 bits with q of 512) and a parameterless family (each side draws 32
// random bytes) are described by one descriptor per family and side.
//
// The descriptors' operations only build job graphs on the scheduler; the step routines
// they run live here too, together with the plain computations those steps are made of
// (derivation, one search candidate, key pair, own block, agreement, subgroup test), which
// need no pool and are what the tests and the benchmark drive directly.
//
// OpenSSL's numbers are opaque, so the "fixed storage" of a parameter set or key pair
// keeps BIGNUM pointers that live as long as the record; private values come from the
// secure heap. Storage a step gives up is cleared (BN_clear_free) and pointers nulled.

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

#include "platform/sys/types.h"

struct QelJob;
struct QelParamSet;
struct QelPoolKeyPair;
struct QelPkExchange;

// Error numbers of the families.
inline constexpr WORD kQelPkNoKeyPair = 610;
inline constexpr WORD kQelPkBrokenSearch = 611;
inline constexpr WORD kQelPkLibrary = 619;
inline constexpr WORD kQelPkAttemptsExhausted = 620;
inline constexpr WORD kQelPkBadSeed = 681;
inline constexpr WORD kQelPkComposite = 682;
inline constexpr WORD kQelPkBadPeerValue = 684;

// The seed: bytes 0-23 prefix (weekly seeds: 20-byte prefix, 32-bit week at 20), 24-27
// qAttempt, 28-29 pCounter, 30-31 gCounter, all little-endian. Counters all zero: only
// the prefix is known (incomplete).
inline constexpr DWORD kQelSeedBytes = 32;
inline constexpr DWORD kQelSeedPrefixBytes = 24;
inline constexpr DWORD kQelWeeklyPrefixBytes = 20;
inline constexpr WORD kQelSearchInProgress = 65535;  // pCounter while a candidate runs

struct QelSeedCounters {
  DWORD qAttempt;
  WORD pCounter;
  WORD gCounter;
};
QelSeedCounters QelSeedGetCounters(const BYTE* seed);
void QelSeedSetCounters(BYTE* seed, const QelSeedCounters& counters);
bool QelSeedComplete(const BYTE* seed);

// Constants of a group family.
struct QelFamilyConstants {
  DWORD pBits;           // P
  DWORD qBits;           // Q
  DWORD workSeedBytes;   // N
  DWORD qDigests;        // n(Q)
  DWORD pDigests;        // n(P)
  DWORD pLimit;          // p candidates per q attempt
  DWORD candidatesPerRun;
  DWORD valueBytes;      // public value and shared secret
  DWORD debitBytes;      // PRNG debit before drawing x
  DWORD keyLength;       // shown in the pool's trace lines
};
extern const QelFamilyConstants kQelFamily1024;
extern const QelFamilyConstants kQelFamily2048;
inline constexpr DWORD kQelMaxWorkSeedBytes = 64;
inline constexpr DWORD kQelMaxDigestBytes = 13 * 20;

// The numbers of a group (the parameter state's "fixed storage").
struct QelParamState {
  BYTE seed[kQelSeedBytes];
  BYTE workSeed[kQelMaxWorkSeedBytes];  // big-endian
  BYTE digests[kQelMaxDigestBytes];
  BIGNUM* scratch;
  BIGNUM* q;
  BIGNUM* p;
  BN_MONT_CTX* mont;  // of p
  BIGNUM* g;          // the candidate X that becomes g
  BIGNUM* e;          // (p - 1) / q
};
// Frees the numbers (cleared) and wipes the byte areas with 0x5A; the seed is kept.
void QelParamStateClear(QelParamState* state);

// Numbers of a key pair: x (secure heap), y (also the peer's value), scratch.
struct QelKeyNumbers {
  BIGNUM* x;
  BIGNUM* y;
  BIGNUM* scratch;
};
void QelKeyNumbersClear(QelKeyNumbers* numbers);

// Descriptor of a family and side (read-only). Areas are (place, size) in 32-byte units of
// the exchange context's unit area (QelPkExchange::units).
struct QelPkDescriptor;
using QelPkSetOp = bool (*)(const QelPkDescriptor* descriptor, QelParamSet* set);
using QelPkKeyPairOp = bool (*)(const QelPkDescriptor* descriptor, QelPoolKeyPair* pair);
using QelPkExchangeOp = bool (*)(const QelPkDescriptor* descriptor, QelPkExchange* exchange);

struct QelPkArea {
  DWORD place;
  DWORD size;
};

struct QelPkDescriptor {
  QelPkSetOp check;
  QelPkSetOp search;  // null for the parameterless family
  QelPkKeyPairOp keyPair;
  QelPkExchangeOp agree;
  const void* reserved;
  const BYTE* builtinSeed;  // null for the parameterless family
  const BYTE* weeklyTable;  // null for the parameterless family
  QelPkArea areas[3];
  DWORD rounds;
  DWORD one1;
  DWORD one2;
  DWORD seedLength;
  DWORD matchLength;
  DWORD variant;  // 1 client, 2 server
  DWORD sizeWord;
  DWORD qBits;
  DWORD reserved2;
  const QelFamilyConstants* family;  // null for the parameterless family
};

extern const QelPkDescriptor QelPk1024Client;
extern const QelPkDescriptor QelPk1024Server;
extern const QelPkDescriptor QelPk2048Client;
extern const QelPkDescriptor QelPk2048Server;
extern const QelPkDescriptor QelPkNoneClient;
extern const QelPkDescriptor QelPkNoneServer;

// The family's client descriptor (both sides share check, search and keyPair; the pool
// keeps sets under the client descriptor).
const QelPkDescriptor* QelPkClientOf(const QelPkDescriptor* descriptor);
// The descriptor of an algorithm choice: 2 parameterless, 3 to 6 the 1024-bit family, 7
// the 2048-bit family; null otherwise.
const QelPkDescriptor* QelPkDescriptorForChoice(DWORD choice, bool client);

// The fixed 20-byte prefix of the weekly seeds shared by every installation.
extern const BYTE kQelFixedPrefix[kQelWeeklyPrefixBytes];

// Weekly table lookup: 0 not in the table, 1 found (at level 0 the counters were written
// into `seed`), 2 found but different counters (level 1).
int QelWeeklyLookup(const BYTE* table, BYTE* seed, int matchLevel);

// ---- The computations ----------------------------------------------------------------
// Each answers 0 or an error number. They allocate what they need in `state` (or
// `numbers`) and keep it there; nothing else is allocated but OpenSSL's BN_CTX.

// Derives p, q, g (and e, the Montgomery context) from the complete seed in state->seed.
WORD QelDeriveGroup(const QelFamilyConstants* family, QelParamState* state);
// One search candidate for the prefix in state->seed: 1 failed (*error set), 2 try the
// next, 3 found (the seed's counters name the group, which is in the state). `job` lets
// the primality test give up when the job is cancelled (null: never).
DWORD QelSearchCandidate(const QelFamilyConstants* family, QelParamState* state, QelJob* job,
                         WORD* error);
// Makes 2 <= x <= q - 3 and y = g^x mod p.
WORD QelMakeKeyPair(const QelFamilyConstants* family, const QelParamState* state,
                    QelKeyNumbers* numbers);
// Seed, then y as valueBytes little-endian; y's number is cleared afterwards.
WORD QelWriteOwnBlock(const QelFamilyConstants* family, const QelParamState* state,
                      QelKeyNumbers* numbers, BYTE* ownBlock);
// Reads y' from the peer block's value (valueBytes little-endian), requires 1 < y' < p - 1,
// writes y'^x mod p over it; x is cleared, y' kept in numbers->y for the subgroup test.
WORD QelAgreePeer(const QelFamilyConstants* family, const QelParamState* state,
                  QelKeyNumbers* numbers, BYTE* peerValue);
// y'^q mod p must be 1; all numbers are cleared afterwards.
WORD QelCheckSubgroup(const QelFamilyConstants* family, const QelParamState* state,
                      QelKeyNumbers* numbers);
// The 10-round primality test of q and then p (682 when either is composite).
WORD QelConfirmGroup(const QelParamState* state, QelJob* job);

// Unit area of an exchange context for the descriptor's areas.
BYTE* QelPkUnit(QelPkExchange* exchange, DWORD unit);

// ---- Step routines (scheduler callbacks) -----------------------------------------------
void QelCheckStep(QelJob* job);
void QelSecondCheckStep(QelJob* job);
void QelSearchStep(QelJob* job);
void QelKeyPairStep(QelJob* job);
void QelOwnBlockStep(QelJob* job);
void QelPeerStep(QelJob* job);
void QelSubgroupStep(QelJob* job);
