#include "platform/sys/sync.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <span>
#include <thread>

#include "platform/sys/error.h"
#include "platform/sys/handle_table.h"
#include "platform/sys/sys_testing.h"

namespace pgr::sys::detail {

namespace {

class EventObject final : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}
  bool IsSignalledLocked() const override { return signalled_; }
  void AcquireLocked() override {
    if (!manual_) signalled_ = false;
  }
  // Whether the state changed: setting a signalled event satisfies no new wait.
  bool SetLocked() {
    if (signalled_) return false;
    signalled_ = true;
    return true;
  }
  void ResetLocked() { signalled_ = false; }

 private:
  const bool manual_;
  bool signalled_;
};

std::atomic<bool> g_failEventCreation{false};

thread_local WaitHook* t_hook = nullptr;

// Waker blocks of ended threads, ready for new ones.
struct WakerPool {
  std::mutex mutex;
  std::vector<ThreadWaker*> free;
};
WakerPool& ThePool() {
  static WakerPool* pool = new WakerPool;  // outlives every thread's exit
  return *pool;
}

thread_local ThreadWaker* t_waker = nullptr;
// Set once the thread's block has gone back to the pool: a wait in a later thread-exit
// destructor takes a block that it keeps (a tiny leak rather than a dangling block).
thread_local bool t_wakerReturned = false;

struct WakerReturn {
  ~WakerReturn() {
    ThreadWaker* w = t_waker;
    t_waker = nullptr;
    t_wakerReturned = true;
    if (!w) return;
    WakerPool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.free.push_back(w);
  }
};

ThreadWaker* TakeWaker() {
  WakerPool& pool = ThePool();
  {
    std::lock_guard lock(pool.mutex);
    if (!pool.free.empty()) {
      ThreadWaker* w = pool.free.back();
      pool.free.pop_back();
      return w;
    }
  }
  return new ThreadWaker;
}

std::shared_ptr<Waitable> ResolveWaitable(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) return CurrentThreadObject();
  return LookupHandleAs<Waitable>(handle);
}

using WaitList = std::span<const std::shared_ptr<Waitable>>;

// With DispatchLock() held: satisfies the wait now if it can, taking the signals it uses.
DWORD TrySatisfyLocked(WaitList objects, bool waitAll) {
  if (waitAll) {
    for (const auto& o : objects) {
      if (!o->IsSignalledLocked()) return WAIT_TIMEOUT;
    }
    for (const auto& o : objects) o->AcquireLocked();
    return WAIT_OBJECT_0;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->IsSignalledLocked()) {
      objects[i]->AcquireLocked();
      return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
  }
  return WAIT_TIMEOUT;
}

// The one wait loop. The objects' states (under the dispatch lock) decide the result;
// the waker's flag only says "look again", so a signal, a hook wake or a time-out that
// races with going to sleep is never lost. The hook runs outside every lock of the layer,
// and the wait then goes on for what is left of its time.
//
// A wait that its objects satisfy at once, and a zero time-out, hold the dispatch lock
// once and never register.
DWORD WaitCore(WaitList objects, bool waitAll, DWORD milliseconds) {
  ThreadWaker* waker = CurrentWaker();
  struct Registration {
    WaitList objects;
    ThreadWaker* waker;
    bool active = false;
    void AddLocked() {
      for (const auto& o : objects) AddWaiterLocked(*o, waker);
      active = true;
    }
    void RemoveLocked() {
      if (!active) return;
      for (const auto& o : objects) RemoveWaiterLocked(*o, waker);
      active = false;
    }
    ~Registration() {
      if (!active) return;
      std::lock_guard lock(DispatchLock());
      RemoveLocked();
    }
  } registration{objects, waker};

  {
    // A wait that must sleep registers in the same hold that found it unsatisfied.
    std::lock_guard lock(DispatchLock());
    const DWORD result = TrySatisfyLocked(objects, waitAll);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
    registration.AddLocked();
  }
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, never the test tick
  const bool infinite = milliseconds == INFINITE;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  for (;;) {
    if (WaitHook* hook = t_hook; hook && hook->HasWork()) {
      hook->Serve();
    } else {
      std::unique_lock lock(waker->mutex);
      if (infinite) {
        waker->cv.wait(lock, [waker] { return waker->woken; });
      } else {
        waker->cv.wait_until(lock, deadline, [waker] { return waker->woken; });
      }
      waker->woken = false;
    }
    std::lock_guard lock(DispatchLock());
    const DWORD result = TrySatisfyLocked(objects, waitAll);
    if (result != WAIT_TIMEOUT) {
      registration.RemoveLocked();
      return result;
    }
    if (!infinite && Clock::now() >= deadline) {
      registration.RemoveLocked();
      return WAIT_TIMEOUT;
    }
  }
}

}  // namespace

std::mutex& DispatchLock() {
  static std::mutex* lock = new std::mutex;  // used by threads still ending at exit
  return *lock;
}

void AddWaiterLocked(Waitable& object, ThreadWaker* waker) { object.waiters_.push_back(waker); }

void RemoveWaiterLocked(Waitable& object, ThreadWaker* waker) {
  auto& list = object.waiters_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == waker) {
      list.erase(it);
      return;
    }
  }
}

std::size_t WaitersLocked(const Waitable& object, ThreadWaker** out, std::size_t capacity) {
  const auto& list = object.waiters_;
  if (list.size() <= capacity) {
    for (std::size_t i = 0; i < list.size(); ++i) out[i] = list[i];
  }
  return list.size();
}

void WakeWaitersLocked(Waitable& object) {
  // Every waiter looks again; for an auto-reset event the first to take the dispatch lock
  // consumes the signal and the others go back to sleep.
  for (ThreadWaker* w : object.waiters_) WakeWaitingThread(w);
}

ThreadWaker* CurrentWaker() {
  if (t_waker) return t_waker;
  ThreadWaker* w = TakeWaker();
  {
    std::lock_guard lock(w->mutex);
    w->woken = false;
  }
  if (!t_wakerReturned) {
    static thread_local WakerReturn giveBack;
    (void)giveBack;
    t_waker = w;
  }
  return w;
}

}  // namespace pgr::sys::detail

using namespace pgr::sys::detail;

PGR_SYS_API HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState,
                                const WCHAR* name) {
  if (g_failEventCreation.load()) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE h =
      InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
  // Callers test for ERROR_ALREADY_EXISTS after a successful creation.
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

PGR_SYS_API BOOL SetEvent(HANDLE event) {
  auto e = LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The waiters are woken after the dispatch lock is released, so that a woken waiter
  // does not run straight into the lock its waker still holds. That loses nothing: a
  // waiter registered when the state changed gets its waker's flag set, and one that has
  // gone meanwhile (its block perhaps taken by another thread) gets a spurious wake.
  constexpr std::size_t kInline = 8;
  pgr::sys::ThreadWaker* toWake[kInline];
  std::size_t count = 0;
  {
    std::lock_guard lock(DispatchLock());
    if (!e->SetLocked()) return TRUE;  // already set: no wait can be newly satisfied
    count = WaitersLocked(*e, toWake, kInline);
    if (count > kInline) {
      WakeWaitersLocked(*e);
      return TRUE;
    }
  }
  for (std::size_t i = 0; i < count; ++i) pgr::sys::WakeWaitingThread(toWake[i]);
  return TRUE;
}

PGR_SYS_API BOOL ResetEvent(HANDLE event) {
  auto e = LookupHandleAs<EventObject>(event);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  e->ResetLocked();
  return TRUE;
}

PGR_SYS_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = ResolveWaitable(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // The one object lives on the stack: a wait allocates nothing.
  return WaitCore(WaitList(&object, 1), false, milliseconds);
}

PGR_SYS_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                         DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    auto object = ResolveWaitable(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Waiting for all of one object twice could never take its signal twice at once.
    if (waitAll) {
      for (DWORD j = 0; j < i; ++j) {
        if (objects[j] == object) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects[i] = std::move(object);
  }
  return WaitCore(WaitList(objects, count), waitAll != FALSE, milliseconds);
}

PGR_SYS_API BOOL CloseHandle(HANDLE handle) {
  if (handle == CurrentProcessPseudoHandle() || handle == CurrentThreadPseudoHandle()) {
    return TRUE;
  }
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

PGR_SYS_API BOOL DuplicateHandle(HANDLE source, HANDLE* target) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (source == CurrentProcessPseudoHandle()) {
    // Every process routine of the layer takes the pseudo handle for the caller.
    *target = source;
    return TRUE;
  }
  std::shared_ptr<KernelObject> object;
  if (source == CurrentThreadPseudoHandle()) {
    object = CurrentThreadObject();
  } else {
    object = LookupHandle(source);
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE h = InsertHandle(std::move(object));
  if (!h) return FALSE;
  *target = h;
  return TRUE;
}

PGR_SYS_API void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
// Locks ask for the thread id on every entry; the system call is the costly part. A child
// made by fork() has new ids, so every thread's cached id is renewed after a fork.
std::atomic<unsigned> g_forkGeneration{0};
void AfterFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }
const int g_forkHook = pthread_atfork(nullptr, nullptr, AfterFork);
}  // namespace

PGR_SYS_API DWORD GetCurrentThreadId() {
  thread_local DWORD id = 0;
  thread_local unsigned generation = ~0u;
  const unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
  if (generation != now) {
    id = static_cast<DWORD>(gettid());
    generation = now;
  }
  return id;
}

PGR_SYS_API DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

PGR_SYS_API LONG InterlockedIncrement(volatile LONG* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

PGR_SYS_API LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

PGR_SYS_API LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PGR_SYS_API LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

PGR_SYS_API LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}

namespace {
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

std::recursive_mutex& SectionLock(CRITICAL_SECTION* section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->storage));
}
}  // namespace

PGR_SYS_API void InitializeCriticalSection(CRITICAL_SECTION* section) {
  new (section->storage) std::recursive_mutex;
}

PGR_SYS_API void DeleteCriticalSection(CRITICAL_SECTION* section) {
  SectionLock(section).~recursive_mutex();
}

PGR_SYS_API void EnterCriticalSection(CRITICAL_SECTION* section) { SectionLock(section).lock(); }

PGR_SYS_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
  return SectionLock(section).try_lock() ? TRUE : FALSE;
}

PGR_SYS_API void LeaveCriticalSection(CRITICAL_SECTION* section) { SectionLock(section).unlock(); }

namespace pgr::sys {

PGR_SYS_API WaitHook* SetThreadWaitHook(WaitHook* hook) {
  WaitHook* previous = t_hook;
  t_hook = hook;
  return previous;
}

PGR_SYS_API WaitHook* ThreadWaitHook() { return t_hook; }

PGR_SYS_API ThreadWaker* CurrentThreadWaker() { return detail::CurrentWaker(); }

PGR_SYS_API void WakeWaitingThread(ThreadWaker* waker) {
  if (!waker) return;
  {
    std::lock_guard lock(waker->mutex);
    waker->woken = true;
  }
  // Notified after unlocking, so that the sleeper does not wake into a held mutex. The
  // block is never freed, so it is still there to notify.
  waker->cv.notify_one();
}

PGR_SYS_API void FailEventCreationForTest(bool fail) { g_failEventCreation.store(fail); }

}  // namespace pgr::sys
