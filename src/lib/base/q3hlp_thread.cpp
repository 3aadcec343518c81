// Thread start through one service, and the engine's four priority levels.

#include "lib/base/q3hlp_thread.h"

#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/thread.h"

namespace {

// Handed to the new thread, which owns and frees it before running the routine.
struct StartRecord {
  Q3HlpThreadRoutine routine;
  void* argument;
};

void Trampoline(void* recordArg) {
  auto* record = static_cast<StartRecord*>(recordArg);
  const Q3HlpThreadRoutine routine = record->routine;
  void* const argument = record->argument;
  // Both fields are in locals by now, so the record can go before the routine runs, and even a
  // routine that never returns does not leak it.
  OsHeapFree(record);
  if (routine) routine(argument);
}

}  // namespace

std::intptr_t Q3HlpBeginThread(Q3HlpThreadRoutine routine, std::uint32_t stackSize,
                               void* argument, std::uint32_t) {
  // The record lives on the heap because this call may return before the new thread reads it.
  auto* record = static_cast<StartRecord*>(OsHeapAlloc62(sizeof(StartRecord)));
  if (!record) return -1;
  record->routine = routine;
  record->argument = argument;
  const auto started =
      static_cast<std::intptr_t>(BeginThread(Trampoline, stackSize & 0xFFFF, record));
  // Zero counts as failure like a negative result: no thread took the record, so it is freed here.
  // After a successful start it must not be touched, since Trampoline may already have freed it.
  if (started <= 0) {
    OsHeapFree(record);
    return -1;
  }
  return started;
}

BOOL OsSetThreadPriority(int level) {
  int priority;
  switch (level) {
    case 0: priority = THREAD_PRIORITY_LOWEST; break;
    case 1: priority = THREAD_PRIORITY_NORMAL; break;
    case 2: priority = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case 3: priority = THREAD_PRIORITY_HIGHEST; break;
    default: priority = THREAD_PRIORITY_TIME_CRITICAL; break;
  }
  // Acts on the calling thread only.
  return SetThreadPriority(GetCurrentThread(), priority);
}

void Q3HlpSetThreadPriority(std::uintptr_t) {
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) {
    QtlLogText("!SetThreadPriority failed!");
  }
}
