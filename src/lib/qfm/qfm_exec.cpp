#include "lib/qfm/qfm_exec.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/sync.h"

namespace {

constexpr std::uint32_t kStackBytes = 20480;

std::mutex g_lock;
QfmExecObj* g_live = nullptr;
std::atomic<std::uint16_t> g_count{0};
std::atomic<std::uint32_t> g_nextId{1};

void Link(QfmExecObj* exec) {
  std::lock_guard guard(g_lock);
  exec->next = g_live;
  g_live = exec;
}

bool Unlink(QfmExecObj* exec) {
  std::lock_guard guard(g_lock);
  for (QfmExecObj** at = &g_live; *at; at = &(*at)->next) {
    if (*at != exec) continue;
    *at = exec->next;
    exec->next = nullptr;
    return true;
  }
  return false;
}

void FreeWake(QfmExecObj* exec) {
  if (exec->isEvent) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(exec->wake)));
  } else {
    SemFreeAndClear(&exec->wake);
  }
  exec->wake = 0;
}

void Free(QfmExecObj* exec) {
  FreeWake(exec);
  if (Unlink(exec)) g_count.fetch_sub(1);
  delete exec;
}

// Whether the user of the process has the "root" right.
bool HasRootRight() { return geteuid() == 0; }

void ThreadEntry(void* argument) { ExecObjThread(static_cast<QfmExecObj*>(argument)); }

thread_local QfmExecObj* t_running = nullptr;

}  // namespace

QfmExecObj* QfmExecObjCreate(QfmExecStep step, void* argument, const char* eventName, DWORD) {
  auto* exec = new (std::nothrow) QfmExecObj();
  if (!exec) return nullptr;
  exec->step = step;
  exec->argument = argument;
  exec->id = g_nextId.fetch_add(1);
  if (!eventName) {
    exec->wake = SemAlloc();
    if (exec->wake == 0) {
      delete exec;
      return nullptr;
    }
    // Held: the thread waits on it until a wake releases it.
    Q3HlpSemLock(exec->wake);
  } else {
    // Events of this layer have no names: the name is only the exec object's to trace.
    char name[32];
    QfmExecObjEventName(exec, name, sizeof name);
    QtlLogText2(" QFM exec event ", name);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
      delete exec;
      return nullptr;
    }
    exec->isEvent = true;
    exec->wake = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event));
  }
  Link(exec);
  g_count.fetch_add(1);
  if (Q3HlpBeginThread(ThreadEntry, kStackBytes, exec, 0) == -1) {
    Free(exec);
    return nullptr;
  }
  while (exec->state.load() == kQfmExecStarting) OsSleep(1);
  return exec;
}

void ExecObjThread(QfmExecObj* exec) {
  if (!HasRootRight()) {
    QtlLogText("\r\nQFM ExecObjThread()>User has no \"root's\" right!");
    exec->state.store(kQfmExecRunningNoRoot);
  } else {
    exec->state.store(kQfmExecRunning);
  }
  t_running = exec;
  for (;;) {
    if (exec->isEvent)
      WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(exec->wake)), INFINITE);
    else
      Q3HlpSemLock(exec->wake);
    if (exec->stop.load()) break;
    exec->busy.store(true);
    if (exec->step) exec->step(exec->argument);
    exec->busy.store(false);
    if (exec->stop.load()) break;
  }
  t_running = nullptr;
  const bool freeIt = exec->freeWhenEnded.load();
  if (freeIt) {
    Free(exec);
    return;
  }
  exec->state.store(kQfmExecEnded);
}

void QfmExecObjWake(QfmExecObj* exec) {
  if (!exec) return;
  if (exec->isEvent) {
    QfmExecObjSignal(exec);
    return;
  }
  // A slot of one: wakes that come while the thread is awake fold into one.
  Q3HlpSemUnlock(exec->wake);
}

void QfmExecObjSignal(QfmExecObj* exec) {
  if (!exec) return;
  if (!exec->isEvent) {
    QfmExecObjWake(exec);
    return;
  }
  SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(exec->wake)));
}

void QfmExecObjStop(QfmExecObj* exec) {
  if (!exec) return;
  exec->stop.store(true);
  if (t_running == exec) {
    // Its own step: the thread frees it as it leaves the loop.
    exec->freeWhenEnded.store(true);
    return;
  }
  const BYTE state = exec->state.load();
  if (state == kQfmExecRunning || state == kQfmExecRunningNoRoot) {
    QfmExecObjWake(exec);
    while (exec->state.load() != kQfmExecEnded) OsSleep(1);
  }
  Free(exec);
}

int QfmExecObjCount() { return g_count.load(); }

void QfmExecObjStopAll() {
  for (;;) {
    QfmExecObj* exec;
    {
      std::lock_guard guard(g_lock);
      exec = g_live;
      while (exec && exec->freeWhenEnded.load()) exec = exec->next;
    }
    if (!exec) break;
    QfmExecObjStop(exec);
  }
  // Those already ending free themselves.
  while (g_count.load() != 0) OsSleep(1);
}

void QfmExecObjEventName(const QfmExecObj* exec, char* text, std::size_t size) {
  std::snprintf(text, size, "QFM%X", static_cast<unsigned>(exec->id));
}
