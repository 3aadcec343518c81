// Semaphore slots: a counter of holders and waiters, a balance of wake-ups and an
// auto-reset event per slot.
//
// A release that finds waiters issues one wake-up: it raises the balance and signals the
// event unless a signal is already on its way; each woken waiter lowers the balance and
// passes the signal on while wake-ups remain, so releases that collapse into one signal
// of the auto-reset event still wake one waiter each.

#include "lib/base/q3hlp_sem.h"

#include <atomic>
#include <chrono>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/sync.h"

namespace {

enum class Resolved { kFail, kUse, kDone };

// Process-wide: it outlives the table, whose last close is when late frees happen.
std::atomic<std::uint32_t> g_badFrees{0};

void SetState(Q3HlpSemSlot* slot, std::uint32_t state) {
  __atomic_store_n(&slot->state, state, __ATOMIC_SEQ_CST);
}

std::uint32_t LoadState(Q3HlpSemSlot* slot) {
  return __atomic_load_n(&slot->state, __ATOMIC_SEQ_CST);
}

std::int32_t StartCount(bool held) { return held ? 0 : -1; }

bool SetUp(Q3HlpSemSlot* slot, bool held) {
  return LoadState(slot) == kSemStateNone ? Q3HlpSemCreate(slot, held)
                                          : Q3HlpSemReset(slot, held);
}

// Finds the slot for a take (held) or a release (free). A fixed slot that is not set up
// yet is set up in the state the operation would leave behind, which completes it.
Resolved Resolve(std::uint32_t number, bool held, Q3HlpSemSlot** out) {
  if (!Q3HlpGlobalsExist()) return Resolved::kFail;
  Q3HlpGlobalsRecord* globals = Q3HlpGlobalsRaw();
  if (number >= kQ3HlpSemCount) {
    QtlLogPrintf("\r\nSERIALIZE: WRONG ARGUMENT=%Iu ", number);
    return Resolved::kFail;
  }
  Q3HlpSemSlot* slot = &globals->sem.slots[number];
  *out = slot;
  const std::uint32_t state = LoadState(slot);
  if (state == kSemStateInUse) return Resolved::kUse;
  if (number >= kQ3HlpSemFirstDynamic) {
    QtlLogPrintf("Serializing unused sem %Id!", static_cast<std::int32_t>(number));
    return Resolved::kFail;
  }
  // Before the trace log is mapped and while the table is torn down, log writers run
  // without their lock rather than set it up.
  if (number == kSemTraceLog && state == kSemStateNone &&
      (globals->sem.closing || QtlTraceViewSize() == 0)) {
    return Resolved::kDone;
  }
  if (number != kSemSlotTable) Q3HlpSemLock(kSemSlotTable);
  Resolved result;
  if (LoadState(slot) == kSemStateInUse) {
    result = Resolved::kUse;
  } else {
    result = SetUp(slot, held) ? Resolved::kDone : Resolved::kFail;
  }
  if (number != kSemSlotTable) Q3HlpSemUnlock(kSemSlotTable);
  return result;
}

void ConsumeWake(Q3HlpSemSlot* slot) {
  if (OsAtomicDecrementResult(&slot->balance) >= 0) OsEventSignal(slot->event);
}

// Returns the new count: 0 when the slot is now held, above 0 when the caller must wait.
// Surplus releases of a free slot are not banked.
std::int32_t Enqueue(Q3HlpSemSlot* slot) {
  std::int32_t count;
  do {
    count = OsAtomicIncrementResult(&slot->count);
  } while (count < 0);
  return count;
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// The trace log's lock (slot 4) works differently from the other slots. Every thread that
// traces takes it several times a packet or an event, and holds it only to store one line,
// far less than a sleep and a wake-up through the system. The counting take and release
// hand a contended slot to a sleeping waiter: the log then stays held while that waiter is
// woken and scheduled, every writer arriving meanwhile queues behind it, and the writers
// end up taking turns at the pace of the system's wake-ups. So this slot is a plain lock
// that a releaser gives back free: a taker watches a held slot for a short while and takes
// it as it comes free; only then does it mark the slot as having a waiter and sleep, and a
// woken waiter competes for the slot again like any taker.
//
// Count: -1 free; 0 held; 1 held, and somebody may be asleep on the event. A sleeper marks
// the slot 1 whenever it tries and finds it held, so the release that follows signals the
// event; releases that collapse into one signal still wake every sleeper in turn, since
// each woken one marks the slot again. The balance is not used. The uncontended take and
// release are still one atomic operation each, and a release of a free slot banks nothing.
constexpr auto kLogSlotSpin = std::chrono::microseconds(4);

bool TryTakeLogSlot(Q3HlpSemSlot* slot) {
  const std::int32_t count = __atomic_load_n(&slot->count, __ATOMIC_RELAXED);
  return count < 0 && OsAtomicCompareExchange(&slot->count, 0, count) == count;
}

bool SpinForLogSlot(Q3HlpSemSlot* slot) {
  const auto deadline = std::chrono::steady_clock::now() + kLogSlotSpin;
  for (unsigned round = 1;; ++round) {
    CpuRelax();
    if (TryTakeLogSlot(slot)) return true;
    if (round % 16 == 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
}

void TakeLogSlot(Q3HlpSemSlot* slot) {
  if (TryTakeLogSlot(slot) || SpinForLogSlot(slot)) return;
  while (OsAtomicExchange(&slot->count, 1) >= 0) OsWaitInfinite(slot->event);
}

int TakeLogSlotTimeout(Q3HlpSemSlot* slot, DWORD milliseconds) {
  if (TryTakeLogSlot(slot)) return 1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (OsAtomicExchange(&slot->count, 1) < 0) return 1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Leaving marked costs at most one spare signal, which a later sleeper shrugs off.
    if (left.count() <= 0 || !OsWaitTimeout(slot->event, static_cast<DWORD>(left.count()))) {
      return TryTakeLogSlot(slot) ? 1 : 0;
    }
  }
}

void ReleaseLogSlot(Q3HlpSemSlot* slot) {
  if (OsAtomicExchange(&slot->count, -1) > 0) OsEventSignal(slot->event);
}

void SetUpCall(std::uint32_t number, bool held, const char* trace) {
  Q3HlpGlobalsRecord* globals = (number == kSemTraceLog || number == kSemSlotTable)
                                    ? Q3HlpGlobalsRaw()
                                    : Q3HlpSubGlobals();
  QtlLogPrintf(trace, number);
  if (number >= kQ3HlpSemCount) return;
  if (number != kSemSlotTable) Q3HlpSemLock(kSemSlotTable);
  Q3HlpSemSlot* slot = &globals->sem.slots[number];
  if (LoadState(slot) != kSemStateNone) {
    Q3HlpSemReset(slot, held);
  } else if (number < kQ3HlpSemFirstDynamic) {
    Q3HlpSemCreate(slot, held);
  }
  if (number != kSemSlotTable) Q3HlpSemUnlock(kSemSlotTable);
}

enum class FreeOutcome { kIgnored, kFreed, kNotAllocated };

// Under slot 10.
FreeOutcome FreeLocked(std::uint32_t number, std::uint16_t* countAfter) {
  if (number < kQ3HlpSemFirstDynamic) return FreeOutcome::kIgnored;
  if (number >= kQ3HlpSemCount) return FreeOutcome::kNotAllocated;
  Q3HlpSemTable& table = Q3HlpGlobalsRaw()->sem;
  Q3HlpSemSlot* slot = &table.slots[number];
  if (LoadState(slot) != kSemStateInUse) return FreeOutcome::kNotAllocated;
  SetState(slot, kSemStateFreed);
  *countAfter = --table.allocated;
  return FreeOutcome::kFreed;
}

void TraceFree(FreeOutcome outcome, std::uint32_t number, std::uint16_t countAfter) {
  if (outcome == FreeOutcome::kFreed) {
    QtlLogPrintf(" FSemCount=%u", static_cast<unsigned>(countAfter));
    QtlLogPrintf(" Freed sem %Iu\r\n", number);
  } else if (outcome == FreeOutcome::kNotAllocated) {
    g_badFrees.fetch_add(1);
    QtlLogPrintf("!!Trying to free non allocated sem %Iu!!", number);
  }
}

}  // namespace

bool Q3HlpSemCreate(Q3HlpSemSlot* slot, bool held) {
  OsAtomicExchange(&slot->count, StartCount(held));
  OsAtomicExchange(&slot->balance, -1);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event || event == INVALID_HANDLE_VALUE) return false;
  slot->event = event;
  SetState(slot, kSemStateInUse);
  return true;
}

bool Q3HlpSemReset(Q3HlpSemSlot* slot, bool held) {
  OsAtomicExchange(&slot->count, StartCount(held));
  OsAtomicExchange(&slot->balance, -1);
  // Drop a signal left over from the slot's last life.
  const DWORD wait = WaitForSingleObject(slot->event, 0);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) return false;
  SetState(slot, kSemStateInUse);
  return true;
}

void Q3HlpSemTableTearDown(Q3HlpSemTable* table) {
  table->closing = 1;
  for (Q3HlpSemSlot& slot : table->slots) {
    if (LoadState(&slot) == kSemStateNone) continue;
    OsHandleClose(slot.event);
    slot.event = nullptr;
    SetState(&slot, kSemStateNone);
  }
}

void Q3HlpSemLock(std::uint32_t number) {
  Q3HlpSemSlot* slot = nullptr;
  if (Resolve(number, true, &slot) != Resolved::kUse) return;
  if (number == kSemTraceLog) return TakeLogSlot(slot);
  if (Enqueue(slot) == 0) return;
  OsWaitInfinite(slot->event);
  ConsumeWake(slot);
}

void SemLock(std::uint16_t number) { Q3HlpSemLock(number); }

int Q3HlpSemLockTimeout(std::uint32_t number, DWORD milliseconds) {
  Q3HlpSemSlot* slot = nullptr;
  switch (Resolve(number, true, &slot)) {
    case Resolved::kFail:
      OsSleep(milliseconds);
      return 0;
    case Resolved::kDone:
      return 1;
    case Resolved::kUse:
      break;
  }
  if (number == kSemTraceLog) return TakeLogSlotTimeout(slot, milliseconds);
  if (Enqueue(slot) == 0) return 1;
  if (OsWaitTimeout(slot->event, milliseconds)) {
    ConsumeWake(slot);
    return 1;
  }
  // Withdraw, but only while someone else is still counted: the holder, or a waiter that
  // will take a wake-up already issued. When this waiter is the only one counted, a
  // release has handed the slot over and its wake-up is ours; leaving would let a new
  // taker in while that wake-up is still pending, and the slot would be held twice.
  for (;;) {
    const std::int32_t count = OsAtomicRead(&slot->count);
    if (count <= 0) {
      OsWaitInfinite(slot->event);
      ConsumeWake(slot);
      return 1;
    }
    if (OsAtomicCompareExchange(&slot->count, count - 1, count) == count) return 0;
  }
}

void Q3HlpSemUnlock(std::uint32_t number) {
  Q3HlpSemSlot* slot = nullptr;
  if (Resolve(number, false, &slot) != Resolved::kUse) return;
  if (number == kSemTraceLog) return ReleaseLogSlot(slot);
  if (OsAtomicDecrementResult(&slot->count) < 0) return;
  if (OsAtomicIncrementResult(&slot->balance) <= 0) OsEventSignal(slot->event);
}

void SemUnlock(std::uint16_t number) { Q3HlpSemUnlock(number); }

void SemInitClear(std::uint16_t number) { SetUpCall(number, false, "SemInitClear %Iu "); }

void SemInit(std::uint32_t number) { SetUpCall(number, true, "SemInit %Iu "); }

void SemInit16(std::uint16_t number) { SemInit(number); }

std::uint32_t SemAlloc() {
  std::uint32_t found = 0;
  std::uint16_t allocated = 0;
  if (Q3HlpGlobalsExist()) {
    Q3HlpSemTable& table = Q3HlpGlobalsRaw()->sem;
    Q3HlpSemLock(kSemSlotTable);
    for (std::uint32_t number = kQ3HlpSemFirstDynamic; number < kQ3HlpSemCount; ++number) {
      Q3HlpSemSlot* slot = &table.slots[number];
      if (LoadState(slot) == kSemStateInUse) continue;
      // A slot that cannot be set up ends the search: the system is out of events.
      if (SetUp(slot, false)) {
        found = number;
        allocated = ++table.allocated;
      }
      break;
    }
    Q3HlpSemUnlock(kSemSlotTable);
  }
  if (!found) {
    QtlLogText("!!Allocating sem failed!!");
    return 0;
  }
  QtlLogPrintf(" ASemCount=%u", static_cast<unsigned>(allocated));
  QtlLogPrintf(" Allocated sem %I32u\r\n", found);
  return found;
}

void SemFree(std::uint32_t number) {
  if (!Q3HlpGlobalsExist()) return;
  std::uint16_t countAfter = 0;
  Q3HlpSemLock(kSemSlotTable);
  const FreeOutcome outcome = FreeLocked(number, &countAfter);
  Q3HlpSemUnlock(kSemSlotTable);
  TraceFree(outcome, number, countAfter);
}

void SemFreeAndClear(std::uint32_t* variable) {
  if (!Q3HlpGlobalsExist()) return;
  std::uint16_t countAfter = 0;
  Q3HlpSemLock(kSemSlotTable);
  const std::uint32_t number = *variable;
  const FreeOutcome outcome = FreeLocked(number, &countAfter);
  *variable = 0;
  Q3HlpSemUnlock(kSemSlotTable);
  TraceFree(outcome, number, countAfter);
}

std::uint32_t Q3HlpSemBadFrees() { return g_badFrees.load(); }

std::uint8_t KxIncThreadSafeCount(std::uint8_t* counter) {
  Q3HlpSemLock(kSemThreadSafeCount);
  const std::uint8_t value = ++*counter;
  Q3HlpSemUnlock(kSemThreadSafeCount);
  QtlLogPrintf("IncThreadSafeCount=%u ", static_cast<unsigned>(value));
  return value;
}

std::uint8_t KxDecThreadSafeCount(std::uint8_t* counter) {
  Q3HlpSemLock(kSemThreadSafeCount);
  const std::uint8_t value = --*counter;
  Q3HlpSemUnlock(kSemThreadSafeCount);
  QtlLogPrintf("DecThreadSafeCount=%u ", static_cast<unsigned>(value));
  return value;
}

std::intptr_t Q3HlpBeginThreadAndWait(Q3HlpThreadRoutine routine, std::uint32_t stackSize,
                                      Q3HlpThreadStartContext* context) {
  Q3HlpSemLock(kSemBeginThreadAndWait);
  const std::uint32_t number = SemAlloc();
  context->semNumber = number;
  if (!number) {
    context->error = kBeginThreadNoSlot;
    Q3HlpSemUnlock(kSemBeginThreadAndWait);
    return -1;
  }
  SemInit(number);
  const std::intptr_t started = Q3HlpBeginThread(routine, stackSize, context, 0);
  if (started != -1) {
    Q3HlpSemLock(number);
  } else {
    context->error = kBeginThreadFailed;
  }
  SemFree(number);
  Q3HlpSemUnlock(kSemBeginThreadAndWait);
  return started;
}

void Q3HlpThreadStarted(Q3HlpThreadStartContext* context) {
  Q3HlpSemUnlock(context->semNumber);
}
