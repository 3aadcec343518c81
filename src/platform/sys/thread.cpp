#include "platform/sys/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/sys/error.h"
#include "platform/sys/handle_table.h"

namespace pgr::sys::detail {

namespace {

// A thread's waitable record. The thread holds a reference while it runs, so its handle
// can be closed at any time.
class ThreadObject final : public Waitable {
 public:
  bool IsSignalledLocked() const override { return exited_; }

  void ExitLocked(DWORD code) {
    exitCode_ = code;
    exited_ = true;
  }
  DWORD ExitCodeLocked() const { return exited_ ? exitCode_ : STILL_ACTIVE; }
  bool ExitedLocked() const { return exited_; }

  std::atomic<pid_t> tid{0};
  // What the last SetThreadPriority asked for, whether or not the system granted it.
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

 private:
  bool exited_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
};

thread_local std::shared_ptr<ThreadObject> t_self;

void MarkExited(ThreadObject& object, DWORD code) {
  std::lock_guard lock(DispatchLock());
  object.ExitLocked(code);
  WakeWaitersLocked(object);
}

// Threads the layer did not start (the main thread, threads of other libraries) get
// their record on first use and are signalled when their thread-local data goes.
struct ForeignThreadEnd {
  std::shared_ptr<ThreadObject> object;
  ~ForeignThreadEnd() {
    if (object) MarkExited(*object, 0);
  }
};

// A forked child's only thread is a new thread: the record it inherited describes the
// parent's thread (whose tid setpriority would reach).
[[maybe_unused]] const int g_forkHandler = pthread_atfork(nullptr, nullptr, [] { t_self.reset(); });

std::shared_ptr<ThreadObject> SelfObject() {
  if (!t_self) {
    auto object = std::make_shared<ThreadObject>();
    object->tid.store(gettid());
    static thread_local ForeignThreadEnd end;
    end.object = object;
    t_self = std::move(object);
  }
  return t_self;
}

std::shared_ptr<ThreadObject> ResolveThread(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) return SelfObject();
  return LookupHandleAs<ThreadObject>(handle);
}

struct StartBlock {
  std::shared_ptr<ThreadObject> self;
  ThreadProc proc = nullptr;
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  HANDLE autoClose = nullptr;  // BeginThread's handle, closed when the thread ends
};

void* Trampoline(void* p) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(p));
  std::shared_ptr<ThreadObject> self = block->self;
  t_self = self;
  self->tid.store(gettid());
  self->tid.notify_all();
  DWORD code = 0;
  if (block->proc) {
    code = block->proc(block->argument);
  } else {
    block->routine(block->argument);
  }
  // The handle goes first, so that whoever sees the thread end also sees it closed.
  if (block->autoClose) RemoveHandle(block->autoClose);
  MarkExited(*self, code);
  return nullptr;
}

// Zero asks for the system's default (1 MiB on Windows); anything smaller than the floor
// is raised to it, since callers written for small stacks keep kilobyte buffers on them.
std::size_t StackBytes(std::size_t requested) {
  constexpr std::size_t kDefaultStack = 1024 * 1024;
  std::size_t bytes = requested == 0 ? kDefaultStack : requested;
  bytes = std::max<std::size_t>(bytes, kMinThreadStack);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// Starts the thread and waits until it has published its id, so that the id and
// priority changes through the handle work from the moment the caller has it.
// Returns the handle, or null with the last error set.
HANDLE Start(std::unique_ptr<StartBlock> block, std::size_t stackSize, bool autoClose) {
  auto self = std::make_shared<ThreadObject>();
  block->self = self;
  HANDLE handle = InsertHandle(self);
  if (!handle) return nullptr;
  if (autoClose) block->autoClose = handle;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_attr_setstacksize(&attr, StackBytes(stackSize));
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, Trampoline, block.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    RemoveHandle(handle);
    SetLastErrorFromErrno(rc);
    return nullptr;
  }
  block.release();  // the thread owns it now
  self->tid.wait(0);
  return handle;
}

// Windows priorities relative to the process, as nice values relative to the nice the
// process had when the layer was loaded. The real-time class is never used: a busy
// time-critical thread must not be able to starve the machine.
const int g_baseNice = getpriority(PRIO_PROCESS, 0);

bool NiceFor(int priority, int* nice) {
  int offset;
  switch (priority) {
    case THREAD_PRIORITY_IDLE: offset = 19; break;
    case THREAD_PRIORITY_LOWEST: offset = 10; break;
    case THREAD_PRIORITY_BELOW_NORMAL: offset = 5; break;
    case THREAD_PRIORITY_NORMAL: offset = 0; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: offset = -5; break;
    case THREAD_PRIORITY_HIGHEST: offset = -10; break;
    case THREAD_PRIORITY_TIME_CRITICAL: offset = -20; break;
    default: return false;
  }
  *nice = std::clamp(g_baseNice + offset, -20, 19);
  return true;
}

}  // namespace

std::shared_ptr<Waitable> CurrentThreadObject() { return SelfObject(); }

}  // namespace pgr::sys::detail

using namespace pgr::sys::detail;

PGR_SYS_API std::uintptr_t BeginThread(ThreadRoutine routine, unsigned stackSize, void* argument) {
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<std::uintptr_t>(-1);
  }
  auto block = std::make_unique<StartBlock>();
  block->routine = routine;
  block->argument = argument;
  HANDLE h = Start(std::move(block), stackSize, true);
  if (!h) return static_cast<std::uintptr_t>(-1);
  return reinterpret_cast<std::uintptr_t>(h);
}

PGR_SYS_API HANDLE CreateThread(void* /*security*/, SIZE_T stackSize, ThreadProc routine,
                                void* argument, DWORD flags, DWORD* threadId) {
  // The size may be a commit or a reservation size; both mean "this much stack" here.
  constexpr DWORD kStackSizeIsReservation = 0x10000;
  if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Suspended start is not provided: starting the thread anyway would run it early.
  if (flags & ~kStackSizeIsReservation) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto block = std::make_unique<StartBlock>();
  block->proc = routine;
  block->argument = argument;
  HANDLE h = Start(std::move(block), stackSize, false);
  if (!h) return nullptr;
  if (threadId) {
    auto object = LookupHandleAs<ThreadObject>(h);
    *threadId = object ? static_cast<DWORD>(object->tid.load()) : 0;
  }
  return h;
}

PGR_SYS_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  *exitCode = object->ExitCodeLocked();
  return TRUE;
}

PGR_SYS_API HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

PGR_SYS_API BOOL SetThreadPriority(HANDLE thread, int priority) {
  int nice;
  if (!NiceFor(priority, &nice)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->priority.store(priority);
  {
    std::lock_guard lock(DispatchLock());
    if (object->ExitedLocked()) return TRUE;
  }
  // On Linux a tid names one thread for setpriority. A refused raise (EACCES, EPERM) and
  // a thread that ended meanwhile (ESRCH) keep the request silently.
  setpriority(PRIO_PROCESS, static_cast<id_t>(object->tid.load()), nice);
  return TRUE;
}

PGR_SYS_API int GetThreadPriority(HANDLE thread) {
  auto object = ResolveThread(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->priority.load();
}
