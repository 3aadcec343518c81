#pragma once
// Internal to the layer: the process-wide table of kernel objects behind HANDLE values,
// and the waitable-object machinery that events, threads and other waitable objects of
// the layer share.
//
// A HANDLE value packs a slot index and the slot's generation so that every valid value
// is positive, fits in 31 bits (records keep handles in 32-bit fields) and is never 0 or
// -1. Closing bumps the slot's generation, so a stale handle fails cleanly instead of
// reaching whatever object took the slot later. Objects are reference-counted: a wait in
// progress keeps its objects alive across a concurrent CloseHandle.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sys/sync.h"
#include "platform/sys/types.h"

namespace pgr::sys {

// One per thread: the block a waiting thread sleeps on. Objects keep the blocks of the
// threads waiting on them and wake them when signalled; WakeWaitingThread wakes one so
// that its wait consults the thread's hook. Blocks are never freed, only handed to later
// threads, so a wake aimed at a thread that has ended is at worst a spurious wake.
struct ThreadWaker {
  std::mutex mutex;
  std::condition_variable cv;
  bool woken = false;
};

namespace detail {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// An object that waits can be satisfied by. Its state is guarded by DispatchLock(), so a
// wait on several objects sees and takes their states at one instant.
class Waitable : public KernelObject {
 public:
  // Both are called with DispatchLock() held.
  virtual bool IsSignalledLocked() const = 0;
  // Takes the signal a satisfied wait consumed (an auto-reset event resets).
  virtual void AcquireLocked() {}

 private:
  friend void AddWaiterLocked(Waitable&, ThreadWaker*);
  friend void RemoveWaiterLocked(Waitable&, ThreadWaker*);
  friend void WakeWaitersLocked(Waitable&);
  friend std::size_t WaitersLocked(const Waitable&, ThreadWaker**, std::size_t);
  // A thread waiting in nested waits on one object appears once per wait.
  std::vector<ThreadWaker*> waiters_;
};

std::mutex& DispatchLock();
void AddWaiterLocked(Waitable& object, ThreadWaker* waker);
void RemoveWaiterLocked(Waitable& object, ThreadWaker* waker);
// Call after a change of state that may satisfy waits, with DispatchLock() held.
void WakeWaitersLocked(Waitable& object);
// With DispatchLock() held: the number of the object's waiters, and the waiters
// themselves copied to `out` when there are no more than `capacity`. The blocks may be
// woken after the lock is released (a block is never freed).
std::size_t WaitersLocked(const Waitable& object, ThreadWaker** out, std::size_t capacity);

// The calling thread's waker block (taken from the pool on first use).
ThreadWaker* CurrentWaker();

// Puts an object into the table. Null with ERROR_NO_SYSTEM_RESOURCES when it is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object of a live handle, or null (last error untouched).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes a live handle; false when it is stale or unknown. The object goes when its
// last reference does, which may be after this returns.
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Pseudo handles, as the system's: they name the caller and are never in the table.
inline HANDLE CurrentProcessPseudoHandle() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}
inline HANDLE CurrentThreadPseudoHandle() {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
}

// The thread object of the calling thread (made on first use for threads the layer did
// not start; it is signalled when the thread ends). Defined with thread start.
std::shared_ptr<Waitable> CurrentThreadObject();

}  // namespace detail
}  // namespace pgr::sys
