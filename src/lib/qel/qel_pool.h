#pragma once
// The parameter pool: per group family the parameter sets (groups named by seeds) and
// key pairs computed ahead, so that the client side of an exchange takes a finished key
// pair at once and the server side finds the client's group already checked. Each set
// gets a slot that decides how urgently its work runs; the pool rotates its own groups
// weekly, checks peers' seeds, searches groups for the installation's own prefix in the
// background, expires old key pairs, and keeps its groups' seeds in the cache file.
//
// All work runs as jobs of the scheduler; the pool's housekeeping is one cleaner job.
// One pool lock (a binary lock that another thread may give back) guards the pool and
// every record field below. Records never leave the process, so pointers are full width.
//
// The record named QelKeyPair elsewhere in this library (a handle's pair of record keys)
// is not this one: the pool's key-pair context is QelPoolKeyPair.

#include <cstddef>
#include <cstdint>

#include "lib/base/qel_jobs.h"
#include "lib/qel/qel_family.h"
#include "platform/sys/types.h"

// Error numbers of the pool.
inline constexpr WORD kQelPoolAgreeFailed = 611;
inline constexpr WORD kQelPoolNoMemory = 615;
inline constexpr WORD kQelPoolNoSet = 616;
inline constexpr WORD kQelPoolReleased = 617;
inline constexpr WORD kQelPoolSeedConflict = 683;

// Set kinds and levels.
inline constexpr BYTE kQelSetRequest = 0;
inline constexpr BYTE kQelSetGroup = 1;
inline constexpr BYTE kQelSetSearch = 2;

struct QelParamSet {
  QelJob checkJob;   // slot 1: the record starts with it
  QelJob secondJob;  // slot 2
  QelJob thirdJob;   // slot 3: the search, or a completion barrier
  QelParamSet* next;
  QelPoolKeyPair* keyPairs;
  QelParamSet* related;  // the search set a request waits for
  const QelPkDescriptor* descriptor;  // the family's client descriptor
  DWORD refs;
  DWORD target;
  DWORD slot;   // 0 none, 1 in use, 2-8 by seed, 9+ dynamic
  DWORD round;  // not written: the primality test keeps no round count here
  WORD error;
  BYTE aborted;
  BYTE ok;
  BYTE forFullSeed;
  BYTE inUse;
  BYTE fromFile;
  BYTE level;  // 0 nothing, 1 derived, 2 confirmed prime, 3 complete
  BYTE kind;
  BYTE checkLevel;
  BYTE secondLevel;
  BYTE thirdLevel;
  BYTE keyPairLevel;
  QelParamState state;
};

struct QelPoolKeyPair {
  QelJob job;  // first: the key-pair step
  QelParamSet* owner;
  QelPoolKeyPair* next;
  DWORD hourStamp;
  WORD error;
  BYTE consumed;
  BYTE valid;
  BYTE valid2;  // parameterless family
  BYTE level;
  QelKeyNumbers numbers;
};

// The exchange context (4096 bytes of a family root's exchange block). The descriptors'
// areas count 32-byte units from the start of a context whose header took five units;
// our header (pointer-wide jobs) is larger, so the unit area keeps units 0 to 4 unused and
// the places apply to it as they stand.
inline constexpr DWORD kQelPkExchangeUnits = 96;
inline constexpr DWORD kQelPkExchangeBytes = 4096;
inline constexpr int kQelPkExchangeJobs = 6;

struct QelPkExchange {
  QelJob jobs[kQelPkExchangeJobs];  // 1 round signal, 2 own block, 3 peer, 4 subgroup, 5 last
  QelPoolKeyPair* keyPair;
  const QelPkDescriptor* descriptor;
  WORD error;
  BYTE aborted;
  BYTE pending;
  BYTE level;   // jobs 2 to 4
  BYTE level5;  // job 5
  BYTE done;
  BYTE reserved;
  alignas(8) BYTE units[kQelPkExchangeUnits * 32];
};
static_assert(sizeof(QelPkExchange) <= kQelPkExchangeBytes);

// ---- Module start and stop ------------------------------------------------------------
bool QelPoolInit();
void QelPoolTeardown();

// ---- Interfaces -------------------------------------------------------------------------
// Own seed (32 bytes or null) and mode byte (0 keeps the mode; 1 to 7 choose one).
void QelPoolSetMode(const BYTE* ownSeed, BYTE mode);
// The PRNG thread's round: refreshes the weeks every two hours or at once on a new week.
void QelPoolRefresh();
// A key-pair context for an exchange of the family (client descriptor); null only when no
// context could be allocated. A context that failed carries the error (615, 616, ...).
QelPoolKeyPair* QelPoolGetKeyPair(const QelPkDescriptor* descriptor, const BYTE* peerSeed,
                                  BYTE level);
bool QelPkStart(const QelPkDescriptor* descriptor, QelPkExchange* exchange);
void QelPkRelease(QelPkExchange* exchange);
bool QelPkAdvanceRound(const QelPkDescriptor* descriptor, QelPkExchange* exchange,
                       DWORD round);
// Completions called by the step routines (they take the lock).
void QelCheckDone(const QelPkDescriptor* descriptor, QelParamSet* set, bool result,
                  BYTE level);
void QelSearchDone(const QelPkDescriptor* descriptor, QelParamSet* set);
// Seeds (count x 32 bytes) offered as requests; true when a record was offered.
bool QelPoolLoadSeeds(const QelPkDescriptor* descriptor, const BYTE* seeds, DWORD count,
                      bool fromFile);
bool QelFamilyActive(const QelPkDescriptor* descriptor);
bool QelAnyFamilyActive();

// The slot table: eight entries, 1 the 1024-bit and 2 the 2048-bit client descriptor.
inline constexpr int kQelSlotTableEntries = 8;
const QelPkDescriptor* QelPoolSlotFamily(int entry);

// The pool lock (not recursive). The step routines take it around record fields.
void QelPoolLock();
void QelPoolUnlock();
// Lets the cleaner run.
void QelPoolWake();

// Day number of the Sunday of the week of `seconds` (since 1970 UTC); 0 for no week.
DWORD QelWeekNumber(std::uint64_t seconds);

// ---- Pool fields the cache file uses ---------------------------------------------------
struct QelPoolFlags {
  BYTE running;
  BYTE useCacheFile;
  BYTE cacheDirty;
  BYTE loadPending;
  BYTE loaded;
  BYTE noFullSeedSearch;
  BYTE noFileSeedSearch;
  BYTE useWeeklyTable;
  BYTE noTableSeedSearch;
  DWORD slotLimit;
  DWORD inUseKeys;
  DWORD slotKeys;
  DWORD currentWeek;
  DWORD hourStamp;
};
// Under the pool lock.
QelPoolFlags* QelPoolFlagsLocked();
// Under the pool lock: the first set of the list.
QelParamSet* QelPoolSetsLocked();

// ---- Seams ----------------------------------------------------------------------------
// Where the pool reads the configuration record (128 bytes, the layout of QELConfigGet):
// the enabled mask at 0, own pool seed at 64, pool mode at 96. Null: QelConfigGet, and the
// defaults (everything enabled, no seed, mode 0) when that fails.
using QelPoolConfigSource = bool (*)(BYTE* record);
void QelPoolSetConfigSource(QelPoolConfigSource source);
