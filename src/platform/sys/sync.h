#pragma once
// Kernel objects and waits: events, waits with time-outs, sleeping, handle closing,
// interlocked operations and recursive critical sections.
//
// Every wait of the layer runs the calling thread's wait hook, if it has one, whenever
// work for it arrives while it waits. The GUI thread installs a hook that serves messages
// and calls sent from other threads, as a Windows thread does while it waits.

#include "platform/sys/types.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Events. Names are not supported (a name gives null with ERROR_NOT_SUPPORTED): the
// system's named objects have their own stand-ins (files in the run-time folder).
PGR_SYS_API HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                                const WCHAR* name);
PGR_SYS_API BOOL SetEvent(HANDLE event);
PGR_SYS_API BOOL ResetEvent(HANDLE event);

// Waits on events and threads. A zero time-out tests without blocking and, for an
// auto-reset event, consumes the signal it finds.
PGR_SYS_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
PGR_SYS_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                         DWORD milliseconds);

// Closes any kernel handle; a stale or unknown handle fails with ERROR_INVALID_HANDLE.
PGR_SYS_API BOOL CloseHandle(HANDLE handle);
// Duplicates a kernel handle within this process (both refer to one object).
PGR_SYS_API BOOL DuplicateHandle(HANDLE source, HANDLE* target);

// Sleep(0) yields the processor. Sleeping does not run the wait hook.
PGR_SYS_API void Sleep(DWORD milliseconds);
// The system's thread id (gettid), never 0.
PGR_SYS_API DWORD GetCurrentThreadId();
PGR_SYS_API DWORD GetCurrentProcessId();

// Interlocked operations: each is a full barrier.
PGR_SYS_API LONG InterlockedIncrement(volatile LONG* target);
PGR_SYS_API LONG InterlockedDecrement(volatile LONG* target);
PGR_SYS_API LONG InterlockedExchange(volatile LONG* target, LONG value);
PGR_SYS_API LONG InterlockedExchangeAdd(volatile LONG* target, LONG value);
PGR_SYS_API LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange,
                                            LONG comparand);

// A recursive lock of the calling thread, as the system's critical section.
struct CRITICAL_SECTION {
  alignas(16) unsigned char storage[64];
};
PGR_SYS_API void InitializeCriticalSection(CRITICAL_SECTION* section);
PGR_SYS_API void DeleteCriticalSection(CRITICAL_SECTION* section);
PGR_SYS_API void EnterCriticalSection(CRITICAL_SECTION* section);
PGR_SYS_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
PGR_SYS_API void LeaveCriticalSection(CRITICAL_SECTION* section);

namespace pgr::sys {

// Work that a waiting thread serves while it waits. HasWork is asked from the waiting
// thread only; Serve runs on it, outside every lock of the layer.
class WaitHook {
 public:
  virtual ~WaitHook() = default;
  virtual bool HasWork() = 0;
  virtual void Serve() = 0;
};

// Installs the calling thread's hook (null removes it); returns the previous one.
PGR_SYS_API WaitHook* SetThreadWaitHook(WaitHook* hook);
PGR_SYS_API WaitHook* ThreadWaitHook();

// Identifies a thread for WakeWaitingThread. Valid while that thread lives.
struct ThreadWaker;
PGR_SYS_API ThreadWaker* CurrentThreadWaker();
// Makes the thread's current (or next) wait consult its hook. Safe from any thread.
PGR_SYS_API void WakeWaitingThread(ThreadWaker* waker);

}  // namespace pgr::sys
