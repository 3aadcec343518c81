#pragma once
// The engine's synchronisation primitives: 32-bit atomic operations, thin wrappers over
// events, waits, sleeps and handles, and a recursive lock record that costs no system
// object until two threads contend for it.

#include <cstdint>

#include "platform/sys/types.h"

// Lock record: six signed 32-bit fields; a free lock holds the initial values.
struct OsLock {
  volatile std::int32_t lockCount = -1;    // entries minus one
  volatile std::int32_t owner = 0;         // owning thread id, 0 when free
  std::int32_t recursion = 0;              // owner's entries beyond the first
  volatile std::int32_t waiterCount = -1;  // threads in the wait routine minus one
  volatile std::int32_t wakeEvent = 0;     // 0 not yet made, -1 spin mode, else a handle
  volatile std::int32_t handOff = 0;       // set by a leaver in spin mode
};

// System wrappers.
std::int32_t OsCurrentThreadId();
HANDLE OsEventCreate();  // auto-reset, starts signalled; 0 on failure
BOOL OsEventSignal(HANDLE event);
void OsWaitInfinite(HANDLE handle);
bool OsWaitTimeout(HANDLE handle, DWORD milliseconds);
void OsSleep(DWORD milliseconds);
BOOL OsHandleClose(HANDLE handle);  // 0 for a 0 handle, without a system call

// Atomic operations, each a full barrier.
void OsCpuCheck();
std::int32_t OsAtomicRead(volatile std::int32_t* value);
std::int32_t OsAtomicExchange(volatile std::int32_t* value, std::int32_t newValue);
// Writes newValue when the value equals comparand; returns the value before.
std::int32_t OsAtomicCompareExchange(volatile std::int32_t* value, std::int32_t newValue,
                                     std::int32_t comparand);
void OsAtomicIncrement(volatile std::int32_t* value);
void OsAtomicDecrement(volatile std::int32_t* value);
std::int32_t OsAtomicIncrementResult(volatile std::int32_t* value);
std::int32_t OsAtomicDecrementResult(volatile std::int32_t* value);

// Locks. The first family keeps its wake event until OsLockDelete; the second gives it
// back when its last waiter leaves, so idle locks of that family cost nothing.
void OsLockInit(OsLock* lock);
void OsLockEnter(OsLock* lock);
void OsLockLeave(OsLock* lock);
void OsLockDelete(OsLock* lock);
void OsLock2Enter(OsLock* lock);
void OsLock2Leave(OsLock* lock);
