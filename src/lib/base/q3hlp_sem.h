#pragma once
// Numbered semaphore slots, the engine's thread-safe byte counters and the start of a
// thread that signals when it runs.
//
// A slot is a counting semaphore made of two counters and an auto-reset event: an
// uncontended take or release is one atomic operation. Slots below kQ3HlpSemFirstDynamic
// are fixed, each the lock of one shared structure; the rest are handed out by SemAlloc,
// mostly as one-shot signals. Slots are not recursive and record no owner.
//
// The trace log's slot (kSemTraceLog) is a plain lock instead: a release gives it back
// free rather than to a waiter, and a taker watches it for a few microseconds before it
// sleeps. Its count is -1 free, 0 held, 1 held with somebody perhaps asleep.

#include <cstdint>

#include "lib/base/q3hlp_thread.h"
#include "platform/sys/types.h"

inline constexpr std::uint32_t kQ3HlpSemCount = 5000;
inline constexpr std::uint32_t kQ3HlpSemFirstDynamic = 50;

// Fixed slots whose users live in this library.
inline constexpr std::uint32_t kSemTraceLog = 4;
inline constexpr std::uint32_t kSemSlotTable = 10;
inline constexpr std::uint32_t kSemThreadSafeCount = 15;
inline constexpr std::uint32_t kSemBeginThreadAndWait = 38;

// Slot states.
inline constexpr std::uint32_t kSemStateNone = 0;   // never set up
inline constexpr std::uint32_t kSemStateInUse = 1;
inline constexpr std::uint32_t kSemStateFreed = 3;  // dynamic, given back; keeps its event

struct Q3HlpSemSlot {
  volatile std::uint32_t state;
  volatile std::int32_t count;    // -1 free; n >= 0 held with n waiters
  volatile std::int32_t balance;  // -1 at rest; releases raise it, woken waiters lower it
  HANDLE event;                   // auto-reset, created not signalled
};

struct Q3HlpSemTable {
  Q3HlpSemSlot slots[kQ3HlpSemCount];
  std::uint16_t allocated;         // dynamic slots handed out
  volatile std::uint16_t closing;  // set while the table is torn down
};

void Q3HlpSemLock(std::uint32_t number);
void SemLock(std::uint16_t number);
// 1 when the slot is held, 0 when the time ran out.
int Q3HlpSemLockTimeout(std::uint32_t number, DWORD milliseconds);
void Q3HlpSemUnlock(std::uint32_t number);
void SemUnlock(std::uint16_t number);

// Set up or reset a slot free (SemInitClear) or held (SemInit, SemInit16), so that the
// next take of a held slot waits for a release.
void SemInitClear(std::uint16_t number);
void SemInit(std::uint32_t number);
void SemInit16(std::uint16_t number);

// A free dynamic slot, set up free; 0 when none can be had (callers must check).
std::uint32_t SemAlloc();
void SemFree(std::uint32_t number);
// Frees the slot that *variable names and sets the variable to 0, under one hold of the
// slot table's lock.
void SemFreeAndClear(std::uint32_t* variable);
// Frees of a slot that was not handed out at the time (freed twice, never allocated, or
// freed after the table's last close had given every slot back), counted since the process
// started. Each is traced too; the test programs fail a test that makes one unasked.
std::uint32_t Q3HlpSemBadFrees();

// Byte counters under slot 15; they wrap (255 + 1 is 0). Return the new value.
std::uint8_t KxIncThreadSafeCount(std::uint8_t* counter);
std::uint8_t KxDecThreadSafeCount(std::uint8_t* counter);

// The part of a thread's argument that Q3HlpBeginThreadAndWait fills. A thread started
// that way calls Q3HlpThreadStarted with it as soon as it runs and must not touch the
// context afterwards: the starter may return and drop it at once.
struct Q3HlpThreadStartContext {
  std::uint32_t semNumber;
  std::uint32_t error;  // 321 no slot to wait on, 322 the thread did not start
};
inline constexpr std::uint32_t kBeginThreadNoSlot = 321;
inline constexpr std::uint32_t kBeginThreadFailed = 322;

// Starts routine(context) and waits until it has called Q3HlpThreadStarted. Returns the
// thread start's result, -1 on failure (the reason in context->error).
std::intptr_t Q3HlpBeginThreadAndWait(Q3HlpThreadRoutine routine, std::uint32_t stackSize,
                                      Q3HlpThreadStartContext* context);
void Q3HlpThreadStarted(Q3HlpThreadStartContext* context);

// Steps of the above, for the global record's set-up and tear-down and for tests.
bool Q3HlpSemCreate(Q3HlpSemSlot* slot, bool held);
bool Q3HlpSemReset(Q3HlpSemSlot* slot, bool held);
// Closes every slot's event and returns it to "never set up" (the record's last close).
void Q3HlpSemTableTearDown(Q3HlpSemTable* table);
