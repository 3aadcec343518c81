// Atomics, waits and the two families of recursive locks.
//
// Both families share the entry and leave paths and differ only in how a waiter parks:
// the first family keeps its wake event for the life of the lock, the second creates it
// for the first waiter and closes it when the last waiter is gone. A failed event
// creation publishes -1 in the event field; the lock then passes from owner to waiter
// through the hand-off flag alone.

#include "lib/base/os_lock.h"

#include <atomic>

#include "platform/sys/sync.h"

namespace {

// Every processor this build runs on has the locked compare-exchange and exchange-add
// instructions, so the check only records that it has run; the sign-only fallback of
// older processors is not needed.
std::atomic<bool> g_cpuChecked{false};

constexpr std::int32_t kSpinMode = -1;

bool IsRealEvent(std::int32_t event) { return event != 0 && event != kSpinMode; }

// Takes the hand-off flag, sleeping longer the longer it stays unset: a thread in spin
// mode may have to wait for an owner that holds the lock for seconds.
void TakeHandOff(OsLock* lock) {
  DWORD sleepMs = 0;
  int pollsLeft = 99;
  while (OsAtomicExchange(&lock->handOff, 0) == 0) {
    OsSleep(sleepMs);
    if (sleepMs < 1000 && --pollsLeft == 0) {
      sleepMs = sleepMs * 10 + 1;
      pollsLeft = 100;
    }
  }
}

// Publishes a new wake event for the first waiter. The event starts signalled and the
// creator consumes that signal at once, so only a leaver's signal wakes a waiter.
std::int32_t CreateWakeEvent(OsLock* lock) {
  HANDLE event = OsEventCreate();
  if (!event) {
    OsAtomicExchange(&lock->wakeEvent, kSpinMode);
    return kSpinMode;
  }
  OsWaitInfinite(event);
  const std::int32_t value = HandleToLong32(event);
  OsAtomicExchange(&lock->wakeEvent, value);
  return value;
}

void Wait1(OsLock* lock) {
  const std::int32_t n = OsAtomicIncrementResult(&lock->waiterCount);
  std::int32_t event = OsAtomicRead(&lock->wakeEvent);
  if (event == 0) {
    if (n > 0) {
      // Another waiter is creating the event right now.
      while ((event = OsAtomicRead(&lock->wakeEvent)) == 0) {
      }
    } else {
      event = CreateWakeEvent(lock);
    }
  }
  if (IsRealEvent(event)) OsWaitInfinite(Long32ToHandle(event));
  TakeHandOff(lock);
  OsAtomicDecrement(&lock->waiterCount);
}

void Wait2(OsLock* lock) {
  const std::int32_t n = OsAtomicIncrementResult(&lock->waiterCount);
  std::int32_t event;
  if (n <= 0) {
    event = CreateWakeEvent(lock);
  } else {
    while ((event = OsAtomicRead(&lock->wakeEvent)) == 0) OsSleep(1);
  }
  if (IsRealEvent(event)) {
    OsWaitInfinite(Long32ToHandle(event));
  } else {
    TakeHandOff(lock);
  }

  OsAtomicIncrement(&lock->waiterCount);
  if (OsAtomicDecrementResult(&lock->waiterCount) != 0) {
    OsAtomicDecrement(&lock->waiterCount);
    return;
  }
  // Last waiter: take the event out of the field, and give it back only when a new
  // waiter arrived meanwhile (that waiter is reading the field, not creating an event).
  const std::int32_t old = OsAtomicExchange(&lock->wakeEvent, 0);
  if (OsAtomicDecrementResult(&lock->waiterCount) < 0) {
    if (IsRealEvent(old)) OsHandleClose(Long32ToHandle(old));
  } else {
    OsAtomicExchange(&lock->wakeEvent, old);
  }
}

template <void (*WaitFn)(OsLock*)>
void Enter(OsLock* lock) {
  OsCpuCheck();
  const std::int32_t self = OsCurrentThreadId();
  if (OsAtomicIncrementResult(&lock->lockCount) > 0) {
    if (OsAtomicRead(&lock->owner) == self) {
      ++lock->recursion;
      return;
    }
    WaitFn(lock);
  }
  OsAtomicExchange(&lock->owner, self);
  lock->recursion = 0;
}

// Returns the wake-event field once it is set, or 0 when nobody waits.
template <bool kSleepWhilePolling>
std::int32_t LeaveCommon(OsLock* lock) {
  if (OsAtomicRead(&lock->owner) != OsCurrentThreadId()) return 0;
  if (lock->recursion > 0) {
    --lock->recursion;
    OsAtomicDecrement(&lock->lockCount);
    return 0;
  }
  OsAtomicExchange(&lock->owner, 0);
  if (OsAtomicDecrementResult(&lock->lockCount) < 0) return 0;
  // The first waiter may still be creating the event.
  std::int32_t event;
  while ((event = OsAtomicRead(&lock->wakeEvent)) == 0) {
    if (kSleepWhilePolling) OsSleep(1);
  }
  return event;
}

}  // namespace

std::int32_t OsCurrentThreadId() { return static_cast<std::int32_t>(GetCurrentThreadId()); }

HANDLE OsEventCreate() { return CreateEventW(nullptr, FALSE, TRUE, nullptr); }

BOOL OsEventSignal(HANDLE event) { return SetEvent(event); }

void OsWaitInfinite(HANDLE handle) { WaitForSingleObject(handle, INFINITE); }

bool OsWaitTimeout(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
}

void OsSleep(DWORD milliseconds) { Sleep(milliseconds); }

BOOL OsHandleClose(HANDLE handle) {
  if (!handle) return 0;
  return CloseHandle(handle);
}

void OsCpuCheck() {
  if (!g_cpuChecked.load(std::memory_order_acquire)) {
    g_cpuChecked.store(true, std::memory_order_release);
  }
}

std::int32_t OsAtomicRead(volatile std::int32_t* value) {
  return InterlockedCompareExchange(value, 0, 0);
}

std::int32_t OsAtomicExchange(volatile std::int32_t* value, std::int32_t newValue) {
  return InterlockedExchange(value, newValue);
}

std::int32_t OsAtomicCompareExchange(volatile std::int32_t* value, std::int32_t newValue,
                                     std::int32_t comparand) {
  return InterlockedCompareExchange(value, newValue, comparand);
}

void OsAtomicIncrement(volatile std::int32_t* value) { InterlockedIncrement(value); }

void OsAtomicDecrement(volatile std::int32_t* value) { InterlockedDecrement(value); }

std::int32_t OsAtomicIncrementResult(volatile std::int32_t* value) {
  return InterlockedIncrement(value);
}

std::int32_t OsAtomicDecrementResult(volatile std::int32_t* value) {
  return InterlockedDecrement(value);
}

void OsLockInit(OsLock* lock) {
  lock->lockCount = -1;
  lock->owner = 0;
  lock->recursion = 0;
  lock->waiterCount = -1;
  lock->wakeEvent = 0;
  lock->handOff = 0;
}

void OsLockEnter(OsLock* lock) { Enter<Wait1>(lock); }

void OsLockLeave(OsLock* lock) {
  const std::int32_t event = LeaveCommon<false>(lock);
  if (event == 0) return;
  // The flag is set before the signal, so the woken waiter finds it on its first look.
  OsAtomicExchange(&lock->handOff, 1);
  if (IsRealEvent(event)) OsEventSignal(Long32ToHandle(event));
}

void OsLock2Enter(OsLock* lock) { Enter<Wait2>(lock); }

void OsLock2Leave(OsLock* lock) {
  const std::int32_t event = LeaveCommon<true>(lock);
  if (event == 0) return;
  if (event == kSpinMode) {
    OsAtomicExchange(&lock->handOff, 1);
  } else {
    OsEventSignal(Long32ToHandle(event));
  }
}

void OsLockDelete(OsLock* lock) {
  OsCpuCheck();
  const std::int32_t old = OsAtomicExchange(&lock->wakeEvent, kSpinMode);
  if (!IsRealEvent(old)) return;
  HANDLE event = Long32ToHandle(old);
  // Wake whoever still waits; a waiter that comes later finds spin mode.
  const std::int32_t waiters = OsAtomicRead(&lock->waiterCount) + 1;
  for (std::int32_t i = 0; i < waiters; ++i) {
    OsEventSignal(event);
    OsSleep(1);
  }
  OsEventSignal(event);
  OsHandleClose(event);
}
