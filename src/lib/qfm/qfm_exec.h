#pragma once
// Exec objects: a worker thread that runs its owner's step routine each time it is woken,
// by a semaphore slot or by a named event. At most one step runs at a time; a stop wakes
// the thread and waits for it to end. Every live exec object is listed, so that the
// engine's shutdown can stop those whose owners did not.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

using QfmExecStep = void (*)(void* argument);

// States.
inline constexpr BYTE kQfmExecStarting = 0;
inline constexpr BYTE kQfmExecRunning = 1;
inline constexpr BYTE kQfmExecEnded = 2;
inline constexpr BYTE kQfmExecRunningNoRoot = 3;  // the user lacks the "root" right

struct QfmExecObj {
  std::uint32_t wake = 0;        // the semaphore slot, or the event's handle value
  bool isEvent = false;
  std::atomic<BYTE> state{kQfmExecStarting};
  std::atomic<bool> stop{false};
  std::atomic<bool> busy{false};          // inside the step routine
  std::atomic<bool> freeWhenEnded{false};
  std::atomic<bool> endAfterStep{false};  // the owner ends its session after this step
  QfmExecStep step = nullptr;
  void* argument = nullptr;
  std::uint32_t id = 0;          // names the event ("QFM%IX")
  HANDLE thread = nullptr;
  QfmExecObj* next = nullptr;    // the list of live exec objects
};

// Creates the exec object and starts its thread (woken by a semaphore slot, or by the
// event named after it when `eventName` is given); null on failure.
QfmExecObj* QfmExecObjCreate(QfmExecStep step, void* argument, const char* eventName, DWORD flags);
// The thread's routine.
void ExecObjThread(QfmExecObj* exec);
// Wakes the thread: QfmExecObjWake for a semaphore slot, QfmExecObjSignal for an event.
// Either works for both kinds.
void QfmExecObjWake(QfmExecObj* exec);
void QfmExecObjSignal(QfmExecObj* exec);
// Stops the thread, waits for it to end and frees the exec object. Called from the exec
// object's own step it only marks it, and the thread frees it as it ends.
void QfmExecObjStop(QfmExecObj* exec);
// Exec objects alive, and the stop of all of them (the engine's shutdown).
int QfmExecObjCount();
void QfmExecObjStopAll();
// The event name of an exec object ("QFM" and its id in hexadecimal).
void QfmExecObjEventName(const QfmExecObj* exec, char* text, std::size_t size);
