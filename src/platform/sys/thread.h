#pragma once
// Thread start. Every thread gets a stack of at least kMinThreadStack bytes, whatever the
// caller asks for: callers written for small stacks keep kilobyte buffers on them.

#include "platform/sys/types.h"

namespace pgr::sys {
inline constexpr DWORD kMinThreadStack = 256 * 1024;
}

using ThreadRoutine = void (*)(void* argument);
using ThreadProc = DWORD (*)(void* argument);

// The run-time's simple thread start: the thread's handle closes itself when the thread
// ends. Returns a non-zero value on success, (uintptr_t)-1 on failure (last error set).
PGR_SYS_API std::uintptr_t BeginThread(ThreadRoutine routine, unsigned stackSize,
                                       void* argument);

// Starts a thread whose handle is waitable (signalled when the thread ends) and gives its
// exit code. Null on failure.
PGR_SYS_API HANDLE CreateThread(void* security, SIZE_T stackSize, ThreadProc routine,
                                void* argument, DWORD flags, DWORD* threadId);
PGR_SYS_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
inline constexpr DWORD STILL_ACTIVE = 259;

// Pseudo handle of the calling thread, as the system's.
PGR_SYS_API HANDLE GetCurrentThread();

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// What GetThreadPriority returns for a bad handle.
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
// Sets the priority where the system allows it; a refused raise (unprivileged users may
// not raise their priority) is kept silently and still reports success.
PGR_SYS_API BOOL SetThreadPriority(HANDLE thread, int priority);
PGR_SYS_API int GetThreadPriority(HANDLE thread);
