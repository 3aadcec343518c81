#include "lib/base/qel_jobs.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/qtl_trace.h"

namespace {

constexpr std::uint8_t kMaxLevel = 64;
constexpr std::uint32_t kWorkerStack = 0x4000;  // the thread start floors it for Linux
constexpr DWORD kGroup1Pause = 1000;

struct Group {
  HANDLE wake = nullptr;
  bool consumed = false;  // the wake event is taken: the next new ready job must give it
  bool busy = false;      // a worker of the group is finishing a job
};

// A caller of QelJobWait parks one of these on its stack; the job comes first so the
// callback finds the record from the job.
struct Waiter {
  QelJob job;
  HANDLE event = nullptr;
  Waiter* nextWaiter = nullptr;
  Waiter* prevWaiter = nullptr;
};

struct Manager {
  QelJob queues[kQelJobLevelCount];
  Group groups[2];
  HANDLE lock = nullptr;  // an event used as a lock with a single holder
  HANDLE done = nullptr;  // given when the last worker leaves
  int workers = 0;
  bool stop = false;
  Waiter* waiters = nullptr;  // callers blocked on their waiter, released at stop
};

Manager g_manager;
// Callers inside QelJobWait; stop closes the lock only when they have all left.
std::atomic<int> g_waitCalls{0};

std::atomic<QelJobsWorkerExit> g_workerExit{nullptr};

// Lets stop cut the group-1 worker's pause short.
std::mutex g_pauseMutex;
std::condition_variable g_pauseWake;
bool g_pauseStop = false;

void Lock() { OsWaitInfinite(g_manager.lock); }
void Unlock() { OsEventSignal(g_manager.lock); }

void ResetManager() {
  for (QelJob& head : g_manager.queues) head = QelJob{};
  g_manager.groups[0] = Group{};
  g_manager.groups[1] = Group{};
  g_manager.lock = nullptr;
  g_manager.done = nullptr;
  g_manager.workers = 0;
  g_manager.stop = false;
  g_manager.waiters = nullptr;
  for (QelJob& head : g_manager.queues) head.next = head.prev = &head;
}

int GroupOfLevel(unsigned level) { return level < kQelJobUrgentLevels ? 0 : 1; }

bool InList(const QelJob* job) {
  switch (job->state) {
    case kQelJobWaiting:
    case kQelJobReady:
    case kQelJobWaitingRunning:
    case kQelJobRunAgain:
      return true;
    default:
      return false;
  }
}

void LinkSelf(QelJob* job) { job->next = job->prev = job; }

void TakeOut(QelJob* job) {
  if (!InList(job)) return;
  if (QelJob* prerequisite = job->prerequisite; prerequisite && prerequisite->firstDependant == job) {
    prerequisite->firstDependant = job->next != job ? job->next : nullptr;
  }
  if (job->next && job->prev) {
    job->prev->next = job->next;
    job->next->prev = job->prev;
  }
  job->next = job->prev = nullptr;
  job->prerequisite = nullptr;
}

void WakeGroupFor(unsigned level) {
  Group& group = g_manager.groups[GroupOfLevel(level)];
  if (group.consumed && !group.busy) {
    group.consumed = false;
    OsEventSignal(group.wake);
  }
}

// Tail of the job's level queue. Queueing always offers the work to the level's group:
// a job raised there from an unserved level must not wait for the next unrelated job.
void Enqueue(QelJob* job) {
  const unsigned level = std::min<unsigned>(job->level, kMaxLevel);
  QelJob* head = &g_manager.queues[level];
  job->next = head;
  job->prev = head->prev;
  head->prev->next = job;
  head->prev = job;
  job->state = kQelJobReady;
  WakeGroupFor(level);
}

void MakeReady(QelJob* job) {
  job->prerequisite = nullptr;
  job->level = std::min(job->level, kMaxLevel);
  switch (job->state) {
    case kQelJobRunning:
    case kQelJobWaitingRunning:
    case kQelJobRunAgain:
    case kQelJobHeldRunning:
      job->state = kQelJobRunAgain;
      LinkSelf(job);
      return;
    case kQelJobCancelledRunning:
      LinkSelf(job);
      return;
    default:
      Enqueue(job);
  }
}

void Raise(QelJob* job, std::uint8_t level) {
  for (QelJob* at = job; at && at->level > level;) {
    switch (at->state) {
      case kQelJobWaiting:
      case kQelJobWaitingRunning:
        at->level = level;
        at = at->prerequisite;
        break;
      case kQelJobReady:
        TakeOut(at);
        at->level = level;
        Enqueue(at);
        return;
      case kQelJobRunAgain:
        at->level = level;
        return;
      default:
        return;
    }
  }
}

void InsertDependant(QelJob* prerequisite, QelJob* job) {
  QelJob* first = prerequisite->firstDependant;
  if (!first) {
    LinkSelf(job);
    prerequisite->firstDependant = job;
    return;
  }
  QelJob* at = first;
  do {
    if (at->needStage > job->needStage) break;
    at = at->next;
  } while (at != first);
  job->next = at;
  job->prev = at->prev;
  at->prev->next = job;
  at->prev = job;
  if (at == first && first->needStage > job->needStage) prerequisite->firstDependant = job;
}

// Releases the dependants of `job` whose needed stage is reached; the others lend it their
// urgency. The list is sorted, so the released ones come first.
void ReleaseDependants(QelJob* job, unsigned stage) {
  QelJob* at = job->firstDependant;
  QelJob* firstKept = nullptr;
  while (at && at != firstKept) {
    if (at->needStage <= stage) {
      TakeOut(at);
      MakeReady(at);
      at = job->firstDependant;
    } else {
      if (!firstKept) firstKept = at;
      QelJob* next = at->next;
      Raise(job, at->level);
      at = next;
    }
  }
}

bool PrerequisiteReached(const QelJob* prerequisite, unsigned needStage) {
  switch (prerequisite->state) {
    case kQelJobIdle:
      return true;
    case kQelJobWaiting:
    case kQelJobReady:
    case kQelJobHeld:
      return needStage <= prerequisite->stage;
    default:
      return false;
  }
}

void SubmitLocked(QelJob* job) {
  const std::uint8_t state = job->state;
  const bool idleOrHeld = state == kQelJobIdle || state == kQelJobHeld;
  const bool running = state == kQelJobRunning || state == kQelJobHeldRunning;
  if (!idleOrHeld && !running && state != kQelJobCancelledRunning) return;
  if (!job->callback && job->prerequisite != job) return;
  if (state == kQelJobIdle) job->firstDependant = nullptr;

  if (job->prerequisite == job) {
    if (idleOrHeld) {
      job->state = kQelJobHeld;
      LinkSelf(job);
      job->prerequisite = nullptr;
      ReleaseDependants(job, job->stage);
    } else if (running) {
      job->state = kQelJobHeldRunning;
      LinkSelf(job);
      job->prerequisite = nullptr;
    }
    return;
  }
  if (QelJob* prerequisite = job->prerequisite) {
    if (job->needStage == 0) job->needStage = 1;
    if (!PrerequisiteReached(prerequisite, job->needStage)) {
      if (idleOrHeld) {
        job->state = kQelJobWaiting;
      } else if (running) {
        job->state = kQelJobWaitingRunning;
      } else {
        return;
      }
      InsertDependant(prerequisite, job);
      Raise(prerequisite, job->level);
      if (idleOrHeld) ReleaseDependants(job, job->stage);
      return;
    }
  }
  if (idleOrHeld) {
    MakeReady(job);
    ReleaseDependants(job, job->stage);
  } else if (running) {
    MakeReady(job);
  }
}

void Finish(QelJob* job) {
  unsigned stage = job->stage;
  switch (job->state) {
    case kQelJobWaitingRunning:
      job->state = kQelJobWaiting;
      break;
    case kQelJobRunAgain:
      job->next = job->prev = nullptr;
      job->state = kQelJobIdle;  // leaves the running states so that it is queued
      Enqueue(job);
      break;
    case kQelJobHeldRunning:
      job->state = kQelJobHeld;
      break;
    default:
      job->next = job->prev = nullptr;
      ReleaseDependants(job, kQelJobFinished);
      job->state = kQelJobIdle;
      return;
  }
  ReleaseDependants(job, stage);
}

void CancelLocked(QelJob* job) {
  switch (job->state) {
    case kQelJobIdle:
      return;
    case kQelJobWaiting:
    case kQelJobReady:
    case kQelJobHeld:
      TakeOut(job);
      job->next = job->prev = nullptr;
      job->prerequisite = nullptr;
      job->state = kQelJobCancelledRunning;
      Finish(job);
      return;
    case kQelJobWaitingRunning:
      TakeOut(job);
      job->prerequisite = nullptr;
      job->state = kQelJobCancelledRunning;
      return;
    default:
      job->state = kQelJobCancelledRunning;
  }
}

bool WaitReached(const QelJob* job, unsigned needStage) {
  if (g_manager.stop) return true;
  if (reinterpret_cast<std::uintptr_t>(job) < 0x10000) return true;
  switch (job->state) {
    case kQelJobIdle:
      return true;
    case kQelJobWaiting:
    case kQelJobReady:
    case kQelJobHeld:
      return needStage <= job->stage;
    default:
      return false;
  }
}

void PauseGroup1() {
  std::unique_lock<std::mutex> hold(g_pauseMutex);
  g_pauseWake.wait_for(hold, std::chrono::milliseconds(kGroup1Pause), [] { return g_pauseStop; });
}

QelJob* NextJob(int groupIndex, QelJob* finished) {
  Group& group = g_manager.groups[groupIndex];
  const unsigned firstLevel = groupIndex == 0 ? 0 : kQelJobUrgentLevels;
  const unsigned lastLevel = groupIndex == 0 ? kQelJobUrgentLevels - 1 : kQelJobLastServedLevel;
  Lock();
  if (finished) {
    group.busy = true;
    Finish(finished);
    group.busy = false;
  }
  if (groupIndex == 1 && !g_manager.stop) {
    Unlock();
    PauseGroup1();
    Lock();
  }
  QelJob* job = nullptr;
  unsigned level = firstLevel;
  while (!g_manager.stop) {
    for (level = firstLevel; level <= lastLevel; ++level) {
      if (g_manager.queues[level].next != &g_manager.queues[level]) break;
    }
    if (level <= lastLevel) {
      job = g_manager.queues[level].next;
      break;
    }
    Unlock();
    OsWaitInfinite(group.wake);
    Lock();
    group.consumed = true;
  }
  if (job) {
    TakeOut(job);
    job->state = kQelJobRunning;
    bool more = false;
    for (unsigned at = level; at <= lastLevel && !more; ++at) {
      more = g_manager.queues[at].next != &g_manager.queues[at];
    }
    if (more && group.consumed) {
      group.consumed = false;
      OsEventSignal(group.wake);
    }
  } else {
    // Each leaving worker wakes the next one of its group.
    if (group.consumed) {
      group.consumed = false;
      OsEventSignal(group.wake);
    }
  }
  Unlock();
  return job;
}

// The last thing a worker does: once "done" is signalled the process may run its exit
// handlers, so nothing a job used may be touched after it.
void LeaveWorker() {
  Lock();
  if (--g_manager.workers == 0) OsEventSignal(g_manager.done);
  Unlock();
}

void Worker(void* argument) {
  const int groupIndex = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  if (groupIndex == 1) {
    // Background work yields to everything: the bottom of the scale (nice 19), below the
    // engine's lowest level, which is only a few steps down on Linux.
    OsSetThreadPriority(0);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  }
  // Named (after its priority is set) so that a look at the process can tell them apart.
  pthread_setname_np(pthread_self(), groupIndex == 0 ? "qel-job-w" : "qel-job-s");
  const char* open = groupIndex == 0 ? "[w[" : "[s[";
  const char* close = groupIndex == 0 ? "]w]" : "]s]";
  QelJob* job = NextJob(groupIndex, nullptr);
  while (job) {
    QtlLogText(open);
    if (job->callback) job->callback(job);
    QtlLogText(close);
    job = NextJob(groupIndex, job);
  }
  if (QelJobsWorkerExit exit = g_workerExit.load()) exit();
  LeaveWorker();
}

int UrgentWorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 3;
  const int processors = CPU_COUNT(&set);
  return processors > 0 ? 2 + processors : 3;
}

bool StartWorker(int groupIndex) {
  Lock();
  ++g_manager.workers;
  Unlock();
  const std::intptr_t thread = Q3HlpBeginThread(
      Worker, kWorkerStack, reinterpret_cast<void*>(static_cast<std::intptr_t>(groupIndex)), 0);
  if (thread >= -99 && thread <= 0) {
    Lock();
    if (--g_manager.workers == 0) OsEventSignal(g_manager.done);
    Unlock();
    return false;
  }
  return true;
}

void WaiterCallback(QelJob* job) {
  Waiter* waiter = reinterpret_cast<Waiter*>(job);
  OsEventSignal(waiter->event);
}

void AddWaiter(Waiter* waiter) {
  waiter->nextWaiter = g_manager.waiters;
  waiter->prevWaiter = nullptr;
  if (g_manager.waiters) g_manager.waiters->prevWaiter = waiter;
  g_manager.waiters = waiter;
}

void RemoveWaiter(Waiter* waiter) {
  if (waiter->prevWaiter) {
    waiter->prevWaiter->nextWaiter = waiter->nextWaiter;
  } else if (g_manager.waiters == waiter) {
    g_manager.waiters = waiter->nextWaiter;
  }
  if (waiter->nextWaiter) waiter->nextWaiter->prevWaiter = waiter->prevWaiter;
  waiter->nextWaiter = waiter->prevWaiter = nullptr;
}

// Stop ends the workers, so a waiter still queued or waiting would never run: it is taken
// out and its caller woken. A waiter a worker holds is finished by that worker first.
void ReleaseWaitersLocked() {
  for (Waiter* waiter = g_manager.waiters; waiter; waiter = waiter->nextWaiter) {
    const std::uint8_t state = waiter->job.state;
    if (state == kQelJobWaiting || state == kQelJobReady || state == kQelJobHeld) {
      TakeOut(&waiter->job);
      waiter->job.next = waiter->job.prev = nullptr;
      waiter->job.prerequisite = nullptr;
      waiter->job.state = kQelJobIdle;
      OsEventSignal(waiter->event);
    }
  }
}

bool Started() { return g_manager.lock != nullptr; }

}  // namespace

void QelJobsSetWorkerExit(QelJobsWorkerExit routine) { g_workerExit.store(routine); }

bool QelJobsInit() {
  ResetManager();
  {
    std::lock_guard<std::mutex> hold(g_pauseMutex);
    g_pauseStop = false;
  }
  g_manager.lock = OsEventCreate();
  g_manager.done = OsEventCreate();
  g_manager.groups[0].wake = OsEventCreate();
  g_manager.groups[1].wake = OsEventCreate();
  if (!g_manager.lock || !g_manager.done || !g_manager.groups[0].wake ||
      !g_manager.groups[1].wake) {
    return false;
  }
  OsWaitInfinite(g_manager.done);
  OsWaitInfinite(g_manager.groups[0].wake);
  OsWaitInfinite(g_manager.groups[1].wake);
  g_manager.groups[0].consumed = true;
  g_manager.groups[1].consumed = true;

  const int urgent = UrgentWorkerCount();
  for (int i = 0; i < urgent; ++i) {
    if (!StartWorker(0)) return false;
  }
  return StartWorker(1);
}

void QelJobsTerm() {
  if (g_manager.lock && g_manager.done && g_manager.groups[0].wake &&
      g_manager.groups[1].wake) {
    Lock();
    g_manager.stop = true;
    for (Group& group : g_manager.groups) {
      if (group.consumed) {
        group.consumed = false;
        OsEventSignal(group.wake);
      }
    }
    ReleaseWaitersLocked();
    {
      std::lock_guard<std::mutex> hold(g_pauseMutex);
      g_pauseStop = true;
    }
    g_pauseWake.notify_all();
    if (g_manager.workers > 0) {
      Unlock();
      OsWaitInfinite(g_manager.done);
      Lock();
    }
    // Waiters a worker held were finished by it; callers still inside a wait leave now.
    ReleaseWaitersLocked();
    Unlock();
    while (g_waitCalls.load() > 0) OsSleep(1);
  }
  OsHandleClose(g_manager.groups[0].wake);
  OsHandleClose(g_manager.groups[1].wake);
  OsHandleClose(g_manager.done);
  OsHandleClose(g_manager.lock);
  ResetManager();
}

void QelJobSubmit(QelJob* job) {
  if (!job || !Started()) return;
  Lock();
  SubmitLocked(job);
  Unlock();
}

void QelJobWait(QelJob* job, std::uint8_t needStage, std::uint8_t level) {
  if (!Started()) return;
  g_waitCalls.fetch_add(1);
  Lock();
  const bool reached = WaitReached(job, needStage);
  Unlock();
  if (reached) {
    g_waitCalls.fetch_sub(1);
    return;
  }
  Waiter waiter;
  waiter.job.prerequisite = job;
  waiter.job.needStage = needStage;
  waiter.job.level = level;
  waiter.job.callback = WaiterCallback;
  waiter.event = OsEventCreate();
  if (!waiter.event) {
    for (;;) {
      OsSleep(1000);
      Lock();
      const bool now = WaitReached(job, needStage);
      Unlock();
      if (now) break;
    }
    g_waitCalls.fetch_sub(1);
    return;
  }
  OsWaitInfinite(waiter.event);
  Lock();
  if (WaitReached(job, needStage)) {
    Unlock();
  } else {
    AddWaiter(&waiter);
    SubmitLocked(&waiter.job);
    Unlock();
    OsWaitInfinite(waiter.event);
    // The worker that ran the waiter still finishes it; the record must outlive that.
    for (;;) {
      Lock();
      const bool idle = waiter.job.state == kQelJobIdle;
      if (idle) RemoveWaiter(&waiter);
      Unlock();
      if (idle) break;
      OsSleep(1);
    }
  }
  OsHandleClose(waiter.event);
  g_waitCalls.fetch_sub(1);
}

void QelJobSetLevel(QelJob* job, std::uint8_t level) {
  if (!job || !Started()) return;
  Lock();
  Raise(job, level);
  Unlock();
}

void QelJobCancel(QelJob* job) {
  if (!job || !Started()) return;
  Lock();
  CancelLocked(job);
  Unlock();
}

void QelJobCancelWait(QelJob* job) {
  if (!job) return;
  QelJobCancel(job);
  QelJobWait(job, kQelJobFinished, 0);
}

int QelJobsWorkerCount() {
  if (!Started()) return 0;
  Lock();
  const int workers = g_manager.workers;
  Unlock();
  return workers;
}

std::uint8_t QelJobState(const QelJob* job) {
  if (!job || !Started()) return job ? job->state : 0;
  Lock();
  const std::uint8_t state = job->state;
  Unlock();
  return state;
}

bool QelJobHasDependants(const QelJob* job) {
  if (!job || !Started()) return false;
  Lock();
  const bool has = job->firstDependant != nullptr;
  Unlock();
  return has;
}
