// The key handle table: allocation and lookup, busy marks, kills, freeing, orphaned keys,
// ageing and the key switch of a stream.

#include "lib/qel/qel_handles.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>

#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_cipher.h"
#include "lib/qel/qel_derive.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_testing.h"

namespace {

constexpr std::uint32_t kKxLockSlot = 32;
constexpr DWORD kDefaultCount = 160;
// In seconds, the unit of Now(); used when QEL2CInit gets a limit of 0.
constexpr DWORD kDefaultIdleLimit = 180;
// Smaller values are never handles: 0 marks a free slot and 1 a slot that QelAllocHandle has
// reserved but not finished.
constexpr DWORD kLowestValue = 256;

// The one handle table, used under the key-exchange lock. The low bits of a handle value (those in
// `mask`) are its index in `records`, so a lookup needs no search.
struct QEL2CTable {
  QEL2CHandle* records = nullptr;
  BYTE* generator = nullptr;  // QelRandomStreamAes256, secure heap
  DWORD mask = 0;
  DWORD idleLimit = 0;
  DWORD count = 0;
  bool generatorKeyed = false;
  bool open = false;
  DWORD flags = 0;  // bit 1: handles have been allocated
};

QEL2CTable g_table;
// Thread id of the lock's holder, 0 when nobody holds it. It is atomic because QelKxLock reads it
// before it has the lock; g_lockDepth is touched by the holder alone and needs no such care.
std::atomic<std::int32_t> g_lockOwner{0};
int g_lockDepth = 0;
DWORD g_enabledMask = 0;
DWORD g_availableMask = 0;
DWORD g_serverFlags = 0;
QelStreamResetRoutine g_streamReset = nullptr;
QelHandleClock g_clock = nullptr;
bool g_generatorBroken = false;

// A monotonic clock, so a change of the system time neither ages handles nor keeps them young.
DWORD Now() {
  if (g_clock) return g_clock();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  // Never 0: 0 means "held" in the idle field.
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) +
         1;
}

// The routine runs in the middle of a kill or an orphaning, on the calling thread, when the
// handle's fields are only partly updated.
void StreamReset() {
  if (g_streamReset) g_streamReset();
}

bool Live(const QEL2CHandle* h) { return h && h->handle >= kLowestValue; }

QelKeyPair* NewPair() {
  void* block = OsHeapAllocSecure(sizeof(QelKeyPair));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(QelKeyPair));
  return new (block) QelKeyPair{};
}

// The two record keys are freed before the wipe, which overwrites whatever their own release has
// to read.
void FreePair(QelKeyPair* pair) {
  if (!pair) return;
  QelRecordKeyFree(&pair->send);
  QelRecordKeyFree(&pair->receive);
  QelWipe(pair, sizeof *pair);
  OsHeapFree(pair);
}

// `bytes` must be the size the block was allocated with, as the wipe covers exactly that much. The
// pointer is nulled through the reference, so a second call does nothing.
void FreeBlock(BYTE*& block, DWORD bytes) {
  if (!block) return;
  QelWipe(block, bytes);
  OsHeapFree(block);
  block = nullptr;
}

BYTE* NewBlock(DWORD bytes) {
  auto* block = static_cast<BYTE*>(OsHeapAllocSecure(bytes));
  if (block) std::memset(block, 0, bytes);
  return block;
}

bool Keyed(const QEL2CHandle* h) {
  return h->keyPair && (h->keyPair->send.keyed || h->keyPair->receive.keyed);
}

// Removes `h` from the list that starts at `*head` (linked through siblingLink).
bool Unlist(QEL2CHandle** head, QEL2CHandle* h) {
  // Walking the address of each link instead of the records lets the first entry and a later one
  // be removed by the same assignment.
  for (QEL2CHandle** link = head; *link; link = &(*link)->siblingLink) {
    if (*link == h) {
      *link = h->siblingLink;
      h->siblingLink = nullptr;
      return true;
    }
  }
  return false;
}

// Asks the stream that uses one direction of the handle's key to leave it.
void AskToLeave(QelRecordKey* state) {
  // 1 can't be a real handle, since those start at 256, and QEL2CQEL1getNext installs no new key
  // for a value up to 3.
  state->nextHandle = 1;
  StreamReset();
}

// Carries out a kill at once; QelKillHandle calls it only when the handle is neither busy nor in
// state 2 or 4.
void KillEffects(QEL2CHandle* h, WORD options) {
  QelKeyPair* pair = h->keyPair;
  if (pair) {
    if (options & kQelKillSendClear) {
      // A stream that uses this key still points into the pair, so the key stays and the stream is
      // asked to move off it. Only a key no stream uses is freed here.
      if (h->sendKeyInUse) {
        AskToLeave(&pair->send);
      } else {
        QelRecordKeyFree(&pair->send);
      }
    }
    if (options & kQelKillSendLeave) AskToLeave(&pair->send);
    if (options & kQelKillReceiveClear) {
      if (h->receiveKeyInUse) {
        AskToLeave(&pair->receive);
      } else {
        QelRecordKeyFree(&pair->receive);
      }
    }
    if (options & kQelKillReceiveLeave) AskToLeave(&pair->receive);
  }
  if (options & kQelKillDrop) {
    // An established root's exchange keys hold cipher contexts that only their release
    // frees; the block itself is later freed with the handle.
    if (h->established && h->familyRoot == h && h->exchangeBlock) QelReleaseExchangeKeys(h);
    // FreeOne refuses an established handle, so a root can be freed only after a kill with the
    // drop option has come through here.
    h->established = 0;
    // An active handle keeps its state, which doesn't hinder its release: FreeOne accepts idle and
    // active alike.
    if (h->state != kQelHandleActive) h->state = kQelHandleIdle;
    // The exchange context in the exchange block belongs to the parameter exchange, which
    // releases it.
  }
}

// Frees one record if nothing depends on it any more and names the neighbours that this may have
// made freeable, for QelFreeHandle to try next. When it answers false the record is unchanged.
bool FreeOne(QEL2CHandle* h, QEL2CHandle** nextPredecessor, QEL2CHandle** nextRoot) {
  *nextPredecessor = nullptr;
  *nextRoot = nullptr;
  if (!Live(h) || Keyed(h) || h->established || h->busy || h->successorsWaiting) return false;
  if (h->state != kQelHandleIdle && h->state != kQelHandleActive) return false;
  if (h->successor && h->successor->predecessor != h) return false;
  // A root that others still name as theirs would leave them pointing at a reused slot.
  if (h->familyRoot == h && (h->users > 0 || h->members)) return false;

  // The pair and the blocks go first because the reset of the record below would lose the only
  // pointers to them.
  FreePair(h->keyPair);
  h->keyPair = nullptr;
  FreeBlock(h->exchangeBlock, kQelHandleExchangeBlockBytes);
  FreeBlock(h->workBlock, kQelHandleWorkBlockBytes);

  QEL2CHandle* root = h->familyRoot;
  QEL2CHandle* pred = h->predecessor;
  if (root && root != h) {
    Unlist(&root->members, h);
    // A member can be listed at the root or at the end of the root's chain, so both lists are
    // searched; Unlist changes nothing where the handle is absent.
    QEL2CHandle* rootEnd = QelChainEnd(root);
    if (rootEnd && rootEnd != root) Unlist(&rootEnd->members, h);
    if (root->users > 0) --root->users;
    // The last user has gone, so a root that was kept only for its members can now be tried.
    if (Live(root) && root->users == 0) *nextRoot = root;
  }
  if (pred) {
    Unlist(&pred->successorsWaiting, h);
    // True only if this handle had really replaced its predecessor. One that was still waiting
    // leaves the waiting list and the predecessor's chain stays as it was.
    if (pred->successor == h) {
      pred->successor = nullptr;
      *nextPredecessor = pred;
    }
  }
  // Without its back link the successor becomes the start of the chain, which is where
  // QelChainStart will now stop.
  if (h->successor && h->successor->predecessor == h) h->successor->predecessor = nullptr;

  // Kept for the trace line, as the reset sets the handle field to 0 and so marks the slot free.
  const DWORD value = h->handle;
  *h = QEL2CHandle{};
  QelWipe(h->purpose, sizeof h->purpose);
  QelWipe(h->digests, sizeof h->digests);
  QelWipe(h->killMessage, sizeof h->killMessage);
  QtlLogPrintf("\nFreed QEL2C handle: %08lX ", static_cast<unsigned long>(value));
  return true;
}

// Record tables that cleanup had to leave to busy holders. They stay owned (and findable
// by a leak check) for the rest of the process.
struct AbandonedRecords {
  QEL2CHandle* records;
  AbandonedRecords* next;
};
AbandonedRecords* g_abandoned = nullptr;

void DestroyGenerator() {
  if (g_table.generator) {
    // Its key schedules live in OpenSSL contexts: only the wipe frees them.
    if (g_table.generatorKeyed) QelRandomStreamAes256Wipe(g_table.generator);
    QelWipe(g_table.generator, kQelRandomStreamBytes);
    OsHeapFree(g_table.generator);
  }
  g_table.generator = nullptr;
  g_table.generatorKeyed = false;
}

// Meant for a table whose slots are all free: it wipes the records but doesn't follow their
// pointers to key pairs or blocks.
void DestroyTable() {
  DestroyGenerator();
  if (g_table.records) {
    QelWipe(g_table.records, sizeof(QEL2CHandle) * g_table.count);
    OsHeapFree(g_table.records);
  }
  g_table = QEL2CTable{};
}

// The index of a free slot, reclaiming the longest idle record when none is free.
WORD FreeSlot(DWORD* index) {
  if (!g_table.open) return kQelHandleNotOpen;
  // The first round looks for a free slot. If there is none, the longest idle chain is killed and
  // the second round looks again; a kill that freed nothing ends in the table-full answer.
  for (int round = 0; round < 2; ++round) {
    for (DWORD i = 0; i < g_table.count; ++i) {
      if (g_table.records[i].handle == 0) {
        *index = i;
        return 0;
      }
    }
    if (round == 1) break;
    const DWORD now = Now();
    QEL2CHandle* oldest = nullptr;
    for (DWORD i = 0; i < g_table.count; ++i) {
      QEL2CHandle* h = &g_table.records[i];
      // A zero idle time means the handle is held, so it is never a candidate however old it is.
      if (!Live(h) || h->idleSince == 0) continue;
      if (!oldest || h->idleSince < oldest->idleSince) oldest = h;
    }
    // The limit itself still protects: with 180 seconds, a handle idle since 1000 is kept at 1180
    // and can be reclaimed from 1181 on.
    if (!oldest || now - oldest->idleSince <= g_table.idleLimit) break;
    QelKillChain(oldest, kQelKillAll);
  }
  return kQelHandleTableFull;
}

// Escapes a purpose text for the trace: printable ASCII except the backslash as it is,
// other bytes as a backslash and two hex digits; at most 64 bytes.
void EscapePurpose(const BYTE* purpose, char* out) {
  // `out` must hold 64 * 3 + 1 = 193 characters, for the case that all 64 bytes are escaped. Byte
  // 0x1F, for example, comes out as a backslash and 1F.
  static const char kHex[] = "0123456789ABCDEF";
  for (DWORD i = 0; i < 64 && purpose[i] != 0; ++i) {
    const BYTE c = purpose[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = '\\';
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 15];
    }
  }
  *out = 0;
}

// The in-use flag sits on the handle whose own key a stream has, the bound flag below on the end
// of that handle's chain. A chain therefore counts as bound whichever of its keys the stream is
// using.
BYTE& InUse(QEL2CHandle* h, bool receiving) {
  return receiving ? h->receiveKeyInUse : h->sendKeyInUse;
}

BYTE& Bound(QEL2CHandle* h, bool receiving) {
  return receiving ? h->receiveBound : h->sendBound;
}

QelRecordKey* StateOf(QelKeyPair* pair, bool receiving) {
  return receiving ? &pair->receive : &pair->send;
}

// Works back from a record key to the pair that contains it. The result means something only for a
// key that lies in a pair, in the direction named; for a raw key it must not be used.
QelKeyPair* PairOf(QelRecordKey* state, bool receiving) {
  auto* bytes = reinterpret_cast<BYTE*>(state);
  return reinterpret_cast<QelKeyPair*>(
      bytes - (receiving ? offsetof(QelKeyPair, receive) : offsetof(QelKeyPair, send)));
}

// Holds the lock for a scope. Since the lock nests, a function that uses this can be called from
// inside the lock as well as from outside.
class KxHold {
 public:
  KxHold() { QelKxLock(); }
  ~KxHold() { QelKxUnlock(); }
  KxHold(const KxHold&) = delete;
  KxHold& operator=(const KxHold&) = delete;
};

}  // namespace

void QelKxLock() {
  const std::int32_t self = OsCurrentThreadId();
  // Only this thread ever stores its own id, so a match proves that it already holds the lock, and
  // no other thread can change that during the test.
  if (g_lockOwner.load() == self) {
    ++g_lockDepth;
    return;
  }
  Q3HlpSemLock(kKxLockSlot);
  g_lockOwner.store(self);
  g_lockDepth = 1;
}

void QelKxUnlock() {
  // Only the outermost unlock lets others in. Code that opens the lock for a while, as
  // QelAllocHandle does, gets a real gap only if the lock is held once at that point.
  if (--g_lockDepth > 0) return;
  g_lockDepth = 0;
  // Cleared before the semaphore is released; afterwards it could erase the id the next holder has
  // just stored.
  g_lockOwner.store(0);
  Q3HlpSemUnlock(kKxLockSlot);
}

// The server flags don't follow by themselves: they change at the next QelUpdateServerFlags.
void QelSetServerMasks(DWORD enabled, DWORD available) {
  KxHold hold;
  g_enabledMask = enabled;
  g_availableMask = available;
}

void QelUpdateServerFlags() {
  KxHold hold;
  // Bits 0 and 1 don't count as something to offer. Enabled 3 with available 0xFC leaves 0, and as
  // bit 0 is enabled, flag 1 is cleared; enabled 5 with available 4 leaves 4, so the flag is set.
  const bool nothingToOffer = (g_enabledMask & g_availableMask & ~3u) == 0;
  const bool plainEnabled = (g_enabledMask & 1u) != 0;
  if (nothingToOffer && plainEnabled) {
    g_serverFlags &= ~1u;
  } else {
    g_serverFlags |= 1u;
  }
}

DWORD QelServerFlags() {
  KxHold hold;
  return g_serverFlags;
}

WORD QEL2CInit(DWORD count, DWORD idleLimit) {
  QelUpdateServerFlags();
  KxHold hold;
  // An open table is kept as it is: the new count and limit are ignored and the answer is still
  // success.
  if (g_table.open) return 0;
  if (count < 1) count = kDefaultCount;
  if (count < 2) count = 2;
  if (count > 65536) count = 65536;
  DWORD mask = 65535;
  if (count <= 32768) {
    DWORD p = 1;
    while (p * 2 < count) p *= 2;
    // The smallest mask of the form 2^n - 1 that reaches the last index. For 160 records p stops
    // at 128 and the mask is 255; 256 records give 255 too, and 257 give 511. Counts above 32768
    // keep the 16-bit mask set above.
    mask = 2 * p - 1;
  }
  auto* records =
      static_cast<QEL2CHandle*>(OsHeapAlloc1(sizeof(QEL2CHandle) * static_cast<std::size_t>(count)));
  auto* generator = static_cast<BYTE*>(OsHeapAllocSecure(kQelRandomStreamBytes));
  if (!records || !generator) {
    if (records) OsHeapFree(records);
    if (generator) OsHeapFree(generator);
    return kQelHandleNoTable;
  }
  // The heap hands out raw memory; constructing each record also sets its handle to 0, which is
  // what makes the slot free.
  for (DWORD i = 0; i < count; ++i) new (&records[i]) QEL2CHandle{};
  g_table.records = records;
  g_table.generator = generator;
  g_table.count = count;
  g_table.mask = mask;
  g_table.idleLimit = idleLimit == 0 ? kDefaultIdleLimit : idleLimit;
  // Keying is left to the first QelRandom32 call that needs the generator.
  g_table.generatorKeyed = false;
  g_table.flags = 0;
  g_table.open = true;
  return 0;
}

void QEL2CCleanup() {
  KxHold hold;
  if (!g_table.open) return;
  bool remaining = QelSweepHandles();
  // At most 15 sweeps with 14 pauses between them.
  for (int round = 1; remaining && round < 15; ++round) {
    QtlLogPrintf("\nQEL2C cleanup waiting for busy session(s)...");
    // Holders need the lock to finish and give up their busy marks, so it is let go during the
    // pause. The table is still open then, and their lookups still work.
    QelKxUnlock();
    OsSleep(10);
    QelKxLock();
    remaining = QelSweepHandles();
  }
  g_table.open = false;
  if (remaining) {
    // A busy holder still points into the records: they stay allocated (the table is
    // closed, so nothing finds them) rather than be freed under it.
    QtlLogPrintf("\nQEL2C cleanup left busy session(s)\n");
    // No holder reaches the generator: it goes now.
    DestroyGenerator();
    g_abandoned = new (std::nothrow) AbandonedRecords{g_table.records, g_abandoned};
    // Forgetting the old records lets a later QEL2CInit build a new table beside them.
    g_table = QEL2CTable{};
    return;
  }
  DestroyTable();
}

QEL2CHandle* QEL2CFindHandle(DWORD value) {
  QEL2CHandle* found = nullptr;
  if (g_table.open && value >= kLowestValue) {
    // With mask 255, value 0x12345605 leads to slot 5. The whole value is then compared, so an old
    // handle whose slot has been reused is refused. The index check is needed because the mask can
    // exceed the count: 255 against 160 records.
    const DWORD index = value & g_table.mask;
    if (index < g_table.count && g_table.records[index].handle == value) {
      found = &g_table.records[index];
    }
  }
  // Zero is refused without a trace line; any other value that isn't found is reported.
  if (!found && value != 0) {
    QtlLogPrintf("\r\nQEL2C bad/old handle=%08lX ", static_cast<unsigned long>(value));
  }
  return found;
}

// Tries the table's own generator, then PrngGetBytes, then the kernel. `value` is written only on
// success, and false means that all three failed.
bool QelRandom32(DWORD* value) {
  if (!value) return false;
  KxHold hold;
  if (g_table.open && g_table.generator && !g_generatorBroken) {
    // A start that fails leaves the flag false, so the next call tries again while this one goes
    // on to the other sources.
    if (!g_table.generatorKeyed) {
      g_table.generatorKeyed = QelRandomStreamAes256Start(g_table.generator);
    }
    if (g_table.generatorKeyed) {
      DWORD drawn = 0;
      const bool ok = QelRandomStreamAes256Get(g_table.generator, &drawn, sizeof drawn);
      if (ok) {
        *value = drawn;
        return true;
      }
    }
  }
  // Handle values are what a peer must not guess: only real random sources will do.
  DWORD drawn = 0;
  if (PrngGetBytes(&drawn, sizeof drawn)) {
    *value = drawn;
    return true;
  }
  // With no flags getrandom may block until the kernel's pool is ready. A short or negative result
  // counts as failure.
  if (getrandom(&drawn, sizeof drawn, 0) == static_cast<ssize_t>(sizeof drawn)) {
    *value = drawn;
    return true;
  }
  return false;
}

// Call with the key-exchange lock held: it is opened twice in here, so the caller must look up
// again whatever it knew about other handles. On success the handle comes back busy, and
// QelReleaseBusy ends that.
WORD QelAllocHandle(bool familyRoot, QEL2CHandle** out) {
  if (!out) return kQelHandleUnknown;
  *out = nullptr;
  DWORD index = 0;
  const WORD slotCode = FreeSlot(&index);
  if (slotCode != 0) return slotCode;
  QEL2CHandle* h = &g_table.records[index];
  // Reserves the slot while the lock is open: FreeSlot skips it because it isn't 0, and lookups
  // refuse it because it is below 256.
  h->handle = 1;
  QelKxUnlock();
  QelKxLock();
  *h = QEL2CHandle{};
  h->handle = 1;
  DWORD value = 0;
  do {
    DWORD drawn = 0;
    if (!QelRandom32(&drawn)) {
      h->handle = 0;
      return kQelHandleRandomFailed;
    }
    // The index replaces the low bits of the random value: mask 255, index 5 and 0x1234ABCD give
    // 0x1234AB05. A draw with no high bits would give 5, below the lowest handle value, and is
    // repeated.
    value = (drawn & ~g_table.mask) + index;
  } while (value < kLowestValue);
  h->handle = value;
  g_table.flags |= 1;
  QtlLogPrintf("\nAlloc QEL2C handle: %08lX ", static_cast<unsigned long>(value));
  // The same state QelMarkBusy would produce, as a new handle is the end of its own chain. It
  // keeps the record from being freed during the allocations below; a kill that arrives meanwhile
  // is put off.
  h->busy = 1;
  h->busyMarks = 1;
  h->idleSince = 0;
  if (familyRoot) h->familyRoot = h;

  QelKxUnlock();
  QelKeyPair* pair = NewPair();
  BYTE* work = NewBlock(kQelHandleWorkBlockBytes);
  BYTE* exchange = familyRoot ? NewBlock(kQelHandleExchangeBlockBytes) : nullptr;
  QelKxLock();
  h->keyPair = pair;
  h->workBlock = work;
  h->exchangeBlock = exchange;
  // With the busy state and any deferred kill removed, the kill takes effect at once and FreeOne
  // releases whichever of the three blocks were obtained.
  if (!pair || !work || (familyRoot && !exchange)) {
    h->busy = 0;
    h->busyMarks = 0;
    h->killLater = 0;
    QelKillAndFree(h, kQelKillAll);
    return kQelHandleNoMemory;
  }
  *out = h;
  return 0;
}

// Each call on an idle handle restarts its idle time. A handle with a successor is never idle, so
// only chain ends are candidates for FreeSlot.
void QelRefreshIdle(QEL2CHandle* h) {
  if (!Live(h)) return;
  const bool idle = !h->successor && !h->sendBound && !h->receiveBound &&
                    !h->successorsWaiting && !h->members && h->busyMarks == 0 &&
                    h->state != 2 && h->state != 4;
  h->idleSince = idle ? Now() : 0;
}

QEL2CHandle* QelChainEnd(QEL2CHandle* h) {
  // The count bounds the walk should the links ever form a loop.
  for (DWORD steps = 0; h && h->successor && steps <= g_table.count; ++steps) h = h->successor;
  return h;
}

// Goes back only while the predecessor names this handle as its successor. A successor that is
// still waiting is thus the start of its own chain.
QEL2CHandle* QelChainStart(QEL2CHandle* h) {
  for (DWORD steps = 0; h && h->predecessor && h->predecessor->successor == h &&
                        steps <= g_table.count;
       ++steps) {
    h = h->predecessor;
  }
  return h;
}

bool QelMarkBusy(QEL2CHandle* h) {
  if (!Live(h)) return false;
  // Busy is a state and not a count: a second mark adds nothing, and a single release ends it.
  if (h->busy) return true;
  QEL2CHandle* end = QelChainEnd(h);
  if (!Live(end)) return false;
  h->busy = 1;
  // Counted at the chain's end, since that is the record FreeSlot would otherwise pick, and with
  // it the whole chain.
  ++end->busyMarks;
  QelRefreshIdle(h);
  QelRefreshIdle(end);
  return true;
}

void QelReleaseBusy(QEL2CHandle* h) {
  if (!h || h->handle == 0) return;
  // Taken out before anything is freed, because the reset of a record would lose it.
  const WORD deferred = h->killLater;
  h->killLater = 0;
  if (h->busy) {
    h->busy = 0;
    QEL2CHandle* end = QelChainEnd(h);
    if (end && end->busyMarks > 0) --end->busyMarks;
    QelRefreshIdle(end);
    if (end != h) QelFreeHandle(end);
  }
  // Freeing the end can work back through its predecessors and free this handle too.
  if (h->handle == 0) return;
  if (deferred == 0) {
    QelRefreshIdle(h);
    QelFreeHandle(h);
  } else {
    QelKillAndFree(h, deferred);
  }
}

// Looks at the family root first, then at the end of the root's chain, then at the handle's own
// predecessor link; the first check that fails picks the code. Nothing is changed.
WORD QelCheckChain(QEL2CHandle* h) {
  if (!Live(h)) return kQelHandleUnknown;
  QEL2CHandle* root = h->familyRoot;
  if (!Live(root)) return kQelHandleUnknown;
  if (root->familyRoot != root) return kQelHandleChainBroken;
  if (!root->established) return kQelHandleNotRoot;
  if (root->predecessor && root->predecessor->successor != root) return kQelHandleChainBroken;
  QEL2CHandle* end = QelChainEnd(root);
  if (!end) return kQelHandleMissing;
  if (end->familyRoot != root) return kQelHandleNotRoot;
  if (h->predecessor) {
    if (!Live(h->predecessor)) return kQelHandleMissing;
    // A predecessor without a successor is fine, as this handle may still be waiting to replace
    // it. One that another handle has replaced is not.
    if (h->predecessor->successor && h->predecessor->successor != h) {
      return kQelHandleChainBroken;
    }
  }
  return 0;
}

void QelKillHandle(QEL2CHandle* h, WORD options) {
  if (!h || h->handle == 0) return;
  if (h->busy || h->state == 2 || h->state == 4) {
    // Options of several kills add up here, and QelReleaseBusy carries them out together.
    h->killLater = static_cast<WORD>(h->killLater | options);
    QtlLogPrintf("\nKill QEL2C later:   %08lX %04X", static_cast<unsigned long>(h->handle),
                 static_cast<unsigned>(options));
    return;
  }
  QtlLogPrintf("\nKill QEL2C handle:  %08lX %04X", static_cast<unsigned long>(h->handle),
               static_cast<unsigned>(options));
  KillEffects(h, options);
}

// The record may be free and reset when this returns, or still there if the kill was deferred or a
// stream has a key, so callers must check before using `h` again.
void QelKillAndFree(QEL2CHandle* h, WORD options) {
  if (!h || h->handle == 0) return;
  QelKillHandle(h, options);
  QelRefreshIdle(h);
  QelRefreshIdle(QelChainEnd(h));
  QelFreeHandle(h);
}

void QelKillChain(QEL2CHandle* h, WORD options) {
  if (!h || h->handle == 0) return;
  QtlLogPrintf("\nKill QEL2C chain:   %08lX %04X", static_cast<unsigned long>(h->handle),
               static_cast<unsigned>(options));
  // In this mode `h` and everything after it survive: for a chain A, B, C with `h` at C, A and B
  // are killed and the walk stops at C.
  const bool olderOnly = (options & kQelKillOlderOnly) != 0;
  QEL2CHandle* end = QelChainEnd(h);
  WORD walkOptions = options;
  if (!olderOnly && end) {
    while (QEL2CHandle* waiting = end->successorsWaiting) {
      QelKillAndFree(waiting, options);
      // A waiting successor that stays (busy) is taken off the list only when it is freed;
      // stop rather than loop over it.
      if (end->successorsWaiting == waiting) break;
    }
    // While a stream is bound to the chain in this direction, the walk asks for the keys to be
    // left and frees none of them, even in handles not in use.
    if (end->sendBound && (walkOptions & kQelKillSendClear)) {
      walkOptions = static_cast<WORD>((walkOptions & ~kQelKillSendClear) | kQelKillSendLeave);
    }
    if (end->receiveBound && (walkOptions & kQelKillReceiveClear)) {
      walkOptions =
          static_cast<WORD>((walkOptions & ~kQelKillReceiveClear) | kQelKillReceiveLeave);
    }
  }
  const DWORD stopAt = h->handle;
  QEL2CHandle* cursor = QelChainStart(h);
  for (DWORD steps = 0; cursor && cursor->handle != 0 && steps <= g_table.count; ++steps) {
    if (olderOnly && cursor->handle == stopAt) break;
    // Read before the kill, which may reset the record and its links. If the next record was freed
    // along with this one, its handle is 0 and the loop ends.
    QEL2CHandle* next = cursor->successor;
    QelKillAndFree(cursor, walkOptions);
    cursor = next;
  }
}

void QelKillFamily(QEL2CHandle* h, WORD options) {
  if (!h || h->handle == 0) return;
  QtlLogPrintf("\nKill QEL2C family:  %08lX %04X", static_cast<unsigned long>(h->handle),
               static_cast<unsigned>(options));
  // Members and the root's chain go entirely, whatever the caller asked for about older handles.
  const WORD memberOptions = static_cast<WORD>(options & ~kQelKillOlderOnly);
  QEL2CHandle* root = h->familyRoot ? h->familyRoot : h;
  QEL2CHandle* end = QelChainEnd(root);
  if (!end) return;
  for (DWORD steps = 0; end->members && steps <= g_table.count; ++steps) {
    QEL2CHandle* member = end->members;
    QelKillChain(member, memberOptions);
    if (end->members == member) {
      // The member stays (busy or keyed): leave it listed, kill the rest.
      QEL2CHandle* rest = member->siblingLink;
      while (rest) {
        // Saved first because the kill can take this member off the list and clear its link.
        QEL2CHandle* next = rest->siblingLink;
        QelKillChain(rest, memberOptions);
        rest = next;
      }
      break;
    }
  }
  // The root's chain comes last, since FreeOne keeps a root that still has users or members.
  QelKillChain(end, memberOptions);
}

// Answers whether `h` itself was freed, whatever happened to its neighbours.
bool QelFreeHandle(QEL2CHandle* h) {
  bool freedFirst = false;
  // Freeing releases the predecessor and the family root in turn; a small work list
  // keeps the walk iterative.
  QEL2CHandle* pending[64];
  int top = 0;
  pending[top++] = h;
  while (top > 0) {
    QEL2CHandle* next = pending[--top];
    QEL2CHandle* predecessor = nullptr;
    QEL2CHandle* root = nullptr;
    if (next) QelRefreshIdle(next);
    const bool freed = next && FreeOne(next, &predecessor, &root);
    if (next == h) freedFirst = freed;
    if (predecessor && top < 63) pending[top++] = predecessor;
    // Pushed last and so tried before the predecessor. A neighbour that no longer fits in the list
    // is left for a later attempt.
    if (root && top < 63) pending[top++] = root;
  }
  return freedFirst;
}

// Separates a handle from keys that streams still use, so that the handle can be freed while the
// streams keep a valid pair. Busy handles and those in states 2 and 4 are left alone.
void QelCheckOrphanKeys(QEL2CHandle* h) {
  if (!h || h->handle == 0 || h->busy || h->state == 2 || h->state == 4) return;
  for (;;) {
    const bool sending = h->sendKeyInUse != 0;
    const bool receiving = h->receiveKeyInUse != 0;
    if (!sending && !receiving) return;
    QEL2CHandle* end = QelChainEnd(h);
    QelKeyPair* pair = h->keyPair;
    bool dropped = false;
    for (int d = 0; d < 2; ++d) {
      const bool rx = d == 1;
      if (!(rx ? receiving : sending)) continue;
      // The in-use flag claims a key that isn't there. The flags are corrected and then read
      // again; each repeat has cleared at least one, so the loop ends.
      if (!pair || !StateOf(pair, rx)->keyed) {
        InUse(h, rx) = 0;
        if (end) Bound(end, rx) = 0;
        dropped = true;
      }
    }
    if (dropped) continue;
    QtlLogPrintf("\nOrphan QEL1 keys:   %08lX", static_cast<unsigned long>(h->handle));
    pair->send.nextHandle = sending ? kQelKeyOrphanHeld : kQelKeyOrphanReleased;
    pair->receive.nextHandle = receiving ? kQelKeyOrphanHeld : kQelKeyOrphanReleased;
    // A direction no stream holds is cleared now; the stream that holds the other frees
    // the pair at its next switch.
    if (!sending) QelRecordKeyFree(&pair->send);
    if (!receiving) QelRecordKeyFree(&pair->receive);
    // From here on the pair belongs to the streams. FreeOne no longer sees it, and
    // QEL2CQEL1getNext frees it when the last stream leaves.
    h->keyPair = nullptr;
    StreamReset();
    h->sendKeyInUse = 0;
    h->receiveKeyInUse = 0;
    if (end) {
      if (sending) end->sendBound = 0;
      if (receiving) end->receiveBound = 0;
    }
    QelRefreshIdle(end);
    return;
  }
}

bool QelSweepHandles() {
  if (!g_table.open) return false;
  // Orphaning comes before the kills: a key in use would only be asked to leave, and its handle
  // would stay in the table.
  for (DWORD i = 0; i < g_table.count; ++i) QelCheckOrphanKeys(&g_table.records[i]);
  for (DWORD i = 0; i < g_table.count; ++i) {
    QEL2CHandle* h = &g_table.records[i];
    if (h->handle != 0) QelKillAndFree(h, kQelKillAll);
  }
  // Looks afresh at all slots, because freeing one handle can free others that had already been
  // passed. A slot that is only reserved counts as remaining too.
  for (DWORD i = 0; i < g_table.count; ++i) {
    if (g_table.records[i].handle != 0) return true;
  }
  g_table.flags &= ~1u;
  return false;
}

WORD QEL2CGetRemoteHandle(DWORD value, DWORD* remote) {
  KxHold hold;
  QEL2CHandle* h = QEL2CFindHandle(value);
  if (!h) {
    QtlLogPrintf(" QEL2CGetRemoteHandle Handle : %08X not found", static_cast<unsigned>(value));
    return kQelHandleUnknown;
  }
  // `remote` may be null when the caller only wants to know whether the handle exists.
  if (remote) *remote = h->remoteHandle;
  return 0;
}

BYTE QEL2CGetSublevelEncrypt(DWORD value) {
  KxHold hold;
  QEL2CHandle* h = QEL2CFindHandle(value);
  if (!h) {
    QtlLogPrintf(" QEL2CGetSublevelEncrypt Handle : %08X not found",
                 static_cast<unsigned>(value));
    // QelHandleInfo treats the same 0 as no level.
    return 0;
  }
  return h->sendLevel;
}

WORD CheckPurpose(DWORD value, const BYTE* purpose) {
  if (!purpose) return kQelHandleReleased;
  KxHold hold;
  QEL2CHandle* h = QEL2CFindHandle(value);
  // The purpose of the chain's first handle decides, so a replacement is accepted for whatever its
  // oldest surviving predecessor was made for.
  QEL2CHandle* start = h ? QelChainStart(h) : nullptr;
  if (!Live(start)) return kQelHandleUnknown;
  if (std::memcmp(start->purpose, purpose, sizeof start->purpose) == 0) return 0;
  char have[64 * 3 + 1];
  char want[64 * 3 + 1];
  EscapePurpose(h->purpose, have);
  EscapePurpose(purpose, want);
  QtlLogPrintf("\nWRONG purpose='%s'\nWANT  purpose='%s'", have, want);
  return kQelHandleWrongPurpose;
}

// Takes one direction of a stream off the key in `*slot` and, for a `newHandle` above 3, puts it
// on that handle's key. `*slot` ends null unless the switch succeeds or the answer is to retry, in
// which case it keeps the old key.
WORD QEL2CQEL1getNext(QelRecordKey** slot, DWORD newHandle, bool receiving) {
  if (!slot) return kQelHandleUnknown;
  WORD code = 0;
  const char* why = nullptr;
  QelRecordKey* rawToFree = nullptr;
  {
    KxHold hold;
    QelRecordKey* old = *slot;
    *slot = nullptr;
    QEL2CHandle* oldHandle = nullptr;
    QEL2CHandle* oldEnd = nullptr;

    if (old) {
      QelKeyPair* pair = PairOf(old, receiving);
      // A raw key belongs to no handle, so `pair` is meaningless here and isn't touched; the key
      // itself is cleared at the end.
      if (old->keyHandle == 0) {
        rawToFree = old;
      } else if (old->nextHandle == kQelKeyOrphanReleased) {
        return kQelHandleReleased;
      } else if (old->nextHandle == kQelKeyOrphanHeld) {
        // The handle let go of this pair; the last of its streams to leave frees it.
        old->nextHandle = kQelKeyOrphanReleased;
        QelRecordKeyFree(old);
        // If both directions were held, the first stream to leave finds the other still marked
        // held and keeps the pair. The second finds the first marked released and frees it.
        if (StateOf(pair, !receiving)->nextHandle == kQelKeyOrphanReleased) {
          FreePair(pair);
        }
        return 0;
      } else {
        oldHandle = QEL2CFindHandle(old->keyHandle);
        if (!oldHandle) {
          code = kQelHandleUnknown;
        } else if (oldHandle->keyPair != pair) {
          code = kQelHandleSwitchRules;
          why = "pOldSess->pSessKeys != pSessKeys1";
          oldHandle = nullptr;
        } else if (!InUse(oldHandle, receiving)) {
          code = kQelHandleUnknown;
          oldHandle = nullptr;
        } else {
          oldEnd = QelChainEnd(oldHandle);
        }
      }
    }

    bool switched = false;
    if (code == 0 && newHandle > 3) {
      QEL2CHandle* next = QEL2CFindHandle(newHandle);
      if (!next) {
        code = kQelHandleUnknown;
      } else if (receiving && next->busy && next->client && next->predecessor && oldEnd &&
                 QelChainEnd(next->predecessor) == oldEnd) {
        // Not confirmed yet: the stream keeps its key and tries again.
        *slot = old;
        return kQelHandleRetry;
      } else if (next->busy || next->state != kQelHandleActive) {
        code = kQelHandleBusy;
      } else if (!next->keyPair || !StateOf(next->keyPair, receiving)->keyed) {
        code = kQelHandleSwitchRules;
        why = "pNewSess->pSessKeys == NULL";
      } else if (oldEnd && QelChainEnd(next) != oldEnd) {
        // A stream already bound to a chain may move only to a key of that same chain.
        code = kQelHandleSwitchRules;
        why = "pOldTP && pNewTP != pOldTP";
      } else if (InUse(next, receiving) || (!oldEnd && Bound(QelChainEnd(next), receiving))) {
        // Each chain serves one stream per direction: the key must be unused, and a stream that
        // comes from no chain can't join one that is already bound.
        code = kQelHandleBusy;
      } else if (rawToFree && next->predecessor) {
        code = kQelHandleSwitchRules;
        why = "pRawToFree && pNewSess->hSessReplaces";
      } else {
        if (oldHandle) InUse(oldHandle, receiving) = 0;
        InUse(next, receiving) = 1;
        QEL2CHandle* end = QelChainEnd(next);
        Bound(end, receiving) = 1;
        QelRefreshIdle(end);
        QelKillChain(next, receiving ? static_cast<WORD>(0x2400) : static_cast<WORD>(0x2100));
        *slot = StateOf(next->keyPair, receiving);
        switched = true;
      }
    }

    // Reached when the stream only wanted to leave and also when the new handle was refused;
    // either way the old key is given up and its chain killed.
    if (!switched && oldHandle && oldEnd) {
      InUse(oldHandle, receiving) = 0;
      Bound(oldEnd, receiving) = 0;
      QelRefreshIdle(oldEnd);
      QEL2CHandle* root = oldHandle->familyRoot;
      // The old key belongs to the root's own chain, so the members go with it; otherwise only the
      // one chain is killed.
      if (Live(root) && QelChainEnd(root) == oldEnd) {
        QelKillFamily(oldHandle, kQelKillAll);
      } else {
        QelKillChain(oldHandle, kQelKillAll);
      }
    }
    if (code == kQelHandleSwitchRules) {
      QtlLogPrintf("\r\nQEL2CQEL1getNext() fail err=%u why=%s\r\n", static_cast<unsigned>(code),
                   why);
    }
  }
  // Done after the lock is released, on success and on failure. The early return for a retry can't
  // skip it, because that needs a chain end and a raw key has none.
  if (rawToFree) QelRecordKeyClear(rawToFree);
  return code;
}

WORD QelHandleInfo(DWORD value, BYTE* record) {
  if (!record) return kQelHandleUnknown;
  KxHold hold;
  // `record` must have 128 bytes. They are zeroed before the lookup, so an unknown handle leaves
  // no old content behind.
  std::memset(record, 0, 128);
  QEL2CHandle* h = QEL2CFindHandle(value);
  if (!h) return kQelHandleUnknown;
  auto put32 = [record](DWORD offset, DWORD v) {
    // Little-endian whatever the machine: 0x1234AB05 is stored as 05 AB 34 12.
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<BYTE>(v >> (8 * i));
  };
  QEL2CHandle* start = QelChainStart(h);
  put32(68, start->handle);
  record[72] = start->client;
  QEL2CHandle* root = Live(h->familyRoot) ? h->familyRoot : nullptr;
  // Starting points for the minimum, and also what is reported when no active chain end has a
  // level.
  WORD sendLevel = 65535;
  BYTE receiveLevel = 255;
  if (root) {
    QEL2CHandle* rootStart = QelChainStart(root);
    put32(76, rootStart->handle);
    record[80] = rootStart->client;
    put32(84, root->remoteVersion[0]);
    put32(88, root->remoteVersion[1]);
    // The family's chains: the root's own and its members', each by its active end.
    QEL2CHandle* rootEnd = QelChainEnd(root);
    auto gather = [&](QEL2CHandle* chain) {
      QEL2CHandle* end = QelChainEnd(chain);
      if (!Live(end) || end->state != kQelHandleActive) return;
      // Keeps the lowest level in use and skips 0: send levels 12, 0 and 8 give 8.
      if (end->sendLevel != 0 && end->sendLevel < sendLevel) sendLevel = end->sendLevel;
      if (end->receiveLevel != 0 && end->receiveLevel < receiveLevel) {
        receiveLevel = end->receiveLevel;
      }
    };
    gather(rootEnd);
    DWORD steps = 0;
    for (QEL2CHandle* m = rootEnd ? rootEnd->members : nullptr; m && steps <= g_table.count;
         m = m->siblingLink, ++steps) {
      gather(m);
    }
    const BYTE* binding = root->digests + kQelDigestSessionBinding;
    bool held = false;
    // A binding of nothing but zeros counts as not held.
    for (DWORD i = 0; i < 64; ++i) held |= binding[i] != 0;
    const DWORD versionA = root->remoteVersion[0];
    const DWORD versionB = root->remoteVersion[1];
    // versionB decides first; versionA matters only when versionB is exactly 0x90000.
    const bool knowsBinding =
        versionB >= 0x90001u || (versionB == 0x90000u && versionA >= 131400036u);
    if (held && knowsBinding) {
      std::memcpy(record, binding, 64);
      // Tells the reader that bytes 0 to 63 hold a binding; otherwise they stay zero.
      record[67] = 1;
    }
  }
  record[64] = static_cast<BYTE>(sendLevel);
  record[65] = static_cast<BYTE>(sendLevel >> 8);
  record[66] = receiveLevel;
  return 0;
}

void QelSetStreamReset(QelStreamResetRoutine routine) {
  KxHold hold;
  g_streamReset = routine;
}

void QelSetHandleClockForTest(QelHandleClock clock) {
  KxHold hold;
  g_clock = clock;
}

DWORD QelHandleMaskForTest() {
  KxHold hold;
  return g_table.mask;
}

QEL2CHandle* QelHandleRecordForTest(DWORD index) {
  KxHold hold;
  return g_table.open && index < g_table.count ? &g_table.records[index] : nullptr;
}

// Makes QelRandom32 pass over the table's generator; its other sources still answer.
void QelBreakHandleGeneratorForTest(bool broken) {
  KxHold hold;
  g_generatorBroken = broken;
}
