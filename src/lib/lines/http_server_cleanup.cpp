// Hanging up slave lines of the incoming server, the hang-up job that tells the transport
// and the application, and the listener's clean-up thread that finds abandoned slaves and
// frees dead ones.

#include <chrono>
#include <cstring>
#include <limits>

#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/lines/http_server.h"
#include "lib/lines/http_server_internal.h"
#include "lib/lines/lines_testing.h"
#include "lib/qtl/qtl2_engine.h"

using namespace httpsrv;

namespace {

DWORD g_firstWaitMs = kHttpSrvHangupFirstWaitMs;
DWORD g_secondWaitMs = kHttpSrvHangupSecondWaitMs;

DWORD kIdleMs = kHttpSrvIdleLimitMs;

void Stamp(BYTE mark) {
  if (!QtlOnTimerThread()) return;
  QtlWatchdog& w = QtlCore()->watchdog;
  w.subStep.store(mark);
  w.lastStepTime.store(Now());
}

HttpSrvSlave* SlaveFromJob(QelJob* job) {
  return reinterpret_cast<HttpSrvSlave*>(reinterpret_cast<BYTE*>(job) -
                                         offsetof(HttpSrvSlave, hangupJob));
}

bool Stopping(const TPC* line) { return line && line->stopping; }

// The schedule's clock: milliseconds that do not wrap.
std::uint64_t Now64() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A slave whose hang-up job is still running is looked at again this soon; the job's end
// normally brings it forward anyway.
constexpr DWORD kJobRetryMs = 200;
// A hung-up slave that a connection still names: its connections have been told to end.
constexpr DWORD kReferencedRetryMs = 2000;

// Schedule lock held. Never sooner than 1 ms, so that a pass that puts a slave back does not
// meet it again.
void ScheduleOnLocked(HttpSrvListener* l, HttpSrvSlave* s, DWORD delayMs) {
  if (s->scheduledOn) {
    s->scheduledOn->schedule.erase({s->dueAt, s});
    s->scheduledOn = nullptr;
  }
  if (!l) return;
  const std::uint64_t due = Now64() + (delayMs ? delayMs : 1);
  l->schedule.insert({due, s});
  s->scheduledOn = l;
  s->dueAt = due;
  if (l->cleanupWaitUntil != 0 && due < l->cleanupWaitUntil && l->cleanupWake) {
    Q3HlpSemUnlock(l->cleanupWake);
  }
}

void ScheduleOn(HttpSrvListener* l, HttpSrvSlave* s, DWORD delayMs) {
  std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
  ScheduleOnLocked(l, s, delayMs);
}

// Frees a slave record that no block refers to any more.
void DestroySlaveRecord(HttpSrvSlave* s, bool fillZ) {
  s->~HttpSrvSlave();
  std::memset(static_cast<void*>(s), fillZ ? 0x5A : 0, sizeof *s);
  OsHeapFree(s);
}

template <typename F>
void ForEachSlaveOfLine(TPC* line, F f) {
  if (!line || !line->q0cb) return;
  for (Q0Cb* b = line->q0cb->nextSlave; b;) {
    Q0Cb* next = b->nextSlave;
    if (HttpSrvSlave* s = HttpSrvSlaveOf(b)) {
      if (!f(s)) return;
    }
    b = next;
  }
}

bool SlaveAlive(HttpSrvListener* l, HttpSrvSlave* s, TPC* line, DWORD now) {
  char t[32];
  if (s->pendCnt.load() != 0) return true;
  const DWORD idle = now - s->idleSince.load();
  if (idle < kIdleMs) {
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p==%s Dead but %lds remains C ",
                 ListenSock(l), Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
                 HttpSrvSlaveText(s, t), static_cast<long>((kIdleMs - idle) / 1000));
    return true;
  }
  (void)line;
  if (HttpSrvSlaveReferenced(l, s)) {
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p==%s Keep for another 60s ",
                 ListenSock(l), Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
                 HttpSrvSlaveText(s, t));
    s->idleSince.store(now);
    return true;
  }
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p==%s Dead for %lds ", ListenSock(l),
               Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
               HttpSrvSlaveText(s, t), static_cast<long>(idle / 1000));
  return false;
}

// Walks the slaves of every line of the listener (control-block lock held).
template <typename F>
void ForEachSlave(HttpSrvListener* l, F f) {
  for (TPC* line = l->lines; line; line = line->nextOnListener) {
    bool go = true;
    ForEachSlaveOfLine(line, [&](HttpSrvSlave* s) {
      go = f(s, line);
      return go;
    });
    if (!go) return;
  }
}

// Result of FindFreeable: a slave, or these.
HttpSrvSlave* const kNothing = nullptr;
HttpSrvSlave* const kPending = reinterpret_cast<HttpSrvSlave*>(std::uintptr_t{1});

HttpSrvSlave* FindFreeable(HttpSrvListener* l, HttpSrvSlave* cursor, bool* mustHangUp) {
  char t[32];
  const long ls = ListenSock(l);
  DWORD now = Now();
  bool pending = false;
  HttpSrvSlave* result = nullptr;
  *mustHangUp = false;
  CbLock();
  bool searching = cursor == nullptr;
  bool cursorFound = false;
  if (cursor) {
    bool afterCursor = false;
    ForEachSlave(l, [&](HttpSrvSlave* s, TPC* line) {
      if (afterCursor) {
        searching = true;
        return false;
      }
      if (s->hangup && HttpJobGetStage(&s->hangupJob) && s->sessionNotify >= 2 &&
          (Stopping(line) || static_cast<std::int32_t>(now - s->deadline) > 0)) {
        pending = true;
      }
      if (s == cursor) {
        cursorFound = true;
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Skipping past Q0Cb %p=%s ", ls,
                     Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
                     HttpSrvSlaveText(s, t));
        afterCursor = true;
      }
      return true;
    });
    if (!cursorFound) {
      QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Item to skip not found Q0Cb %p ", ls,
                   Secs(now), Millis(now), Thr(), static_cast<void*>(cursor));
      searching = true;
      cursor = nullptr;
    } else if (!searching) {
      QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Item to skip was last so nothing "
                   "left to search ", ls, Secs(now), Millis(now), Thr());
    }
  }
  if (searching) {
    bool past = cursor == nullptr;
    ForEachSlave(l, [&](HttpSrvSlave* s, TPC* line) {
      if (!past) {
        if (s == cursor) past = true;
        return true;
      }
      void* b = static_cast<void*>(s->slave);
      HttpSrvSlaveText(s, t);
      if (!s->hangup) return true;
      const bool active = HttpJobIsActive(&s->hangupJob);
      const bool staged = HttpJobGetStage(&s->hangupJob) != 0;
      const bool late = static_cast<std::int32_t>(now - s->deadline) > 0;
      // A stopping line's slave whose hang-up has not run yet is still owed it: the stop
      // waits for it, and past the deadline (no job ran) the clean-up does it itself, so
      // neither the record nor the owner's notice is lost with the listener.
      if ((active || !staged) && !(Stopping(line) && late)) {
        const char* phase = active ? (staged ? "finishing hangup, NOT freeable... "
                                             : "scheduling hangup, NOT freeable... ")
                                   : "incomplete hangup, NOT freeable... ";
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p=%s %s", ls, Secs(now),
                     Millis(now), Thr(), b, t, phase);
        if (Stopping(line)) pending = true;
        return true;
      }
      if (s->pendCnt.load() != 0) {
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p=%s is busy (x %ld), NOT "
                     "freeable... ", ls, Secs(now), Millis(now), Thr(), b, t,
                     static_cast<long>(s->pendCnt.load()));
        return true;
      }
      const DWORD idle = now - s->idleSince.load();
      // A tunnel that never carried a packet has no session to come back to.
      const bool overdue = Stopping(line) || late || !s->proven;
      if (idle < kIdleMs && !overdue) {
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p==%s Dead but %lds remains F ",
                     ls, Secs(now), Millis(now), Thr(), b, t,
                     static_cast<long>((kIdleMs - idle) / 1000));
        return true;
      }
      if (s->sessionNotify < 2) {
        *mustHangUp = true;
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p=%s is unnotified hangup and "
                     "freeable... ", ls, Secs(now), Millis(now), Thr(), b, t);
        result = s;
        return false;
      }
      if (HttpSrvSlaveReferenced(l, s)) {
        pending = true;
        return true;
      }
      if (overdue) {
        pending = true;
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p=%s is hanging up unrefed, so "
                     "freeable... ", ls, Secs(now), Millis(now), Thr(), b, t);
      } else {
        QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Q0Cb %p=%s is notified hangup and "
                     "freeable... ", ls, Secs(now), Millis(now), Thr(), b, t);
      }
      result = s;
      return false;
    });
  }
  CbUnlock();
  if (result) return result;
  if (pending) {
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu Has pending hangups but nothing freeable yet... ",
                 ls, Secs(now), Millis(now));
    return kPending;
  }
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu Has nothing freeable yet... ", ls, Secs(now),
               Millis(now));
  return kNothing;
}

bool CheckAbandoned(HttpSrvListener* l, TPC* line) {
  bool any = false;
  const DWORD now = Now();
  CbLock();
  ForEachSlaveOfLine(line, [&](HttpSrvSlave* s) {
    if (!s->hangup && !SlaveAlive(l, s, line, now)) {
      char t[32];
      QtlLogPrintf("\r\nQTL%s Abandoned Incoming connection, Q0Cb %p==%s\r\n",
                   SlaveProtocolName(s), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
      SetHangup(s, 1);
      any = true;
    }
    return true;
  });
  CbUnlock();
  return any;
}

}  // namespace

void HttpSrvSetIdleLimitForTest(DWORD ms) { kIdleMs = ms; }

std::mutex& HttpSrvScheduleLock() {
  static std::mutex lock;
  return lock;
}

void HttpSrvScheduleSlave(HttpSrvSlave* s, DWORD delayMs) {
  if (!s) return;
  std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
  ScheduleOnLocked(s->scheduledOn ? s->scheduledOn : HttpSrvListenerOf(s), s, delayMs);
}

void HttpSrvUnscheduleSlave(HttpSrvSlave* s) {
  if (!s) return;
  ScheduleOn(nullptr, s, 0);
}

void HttpSrvSetHangupWaitsForTest(DWORD firstMs, DWORD secondMs) {
  g_firstWaitMs = firstMs;
  g_secondWaitMs = secondMs;
}

// ---- job forwarders ----

namespace httpsrv {

DWORD HttpSrvIdleLimit() { return kIdleMs; }

void HttpJobInit(QelJob* job, QelJobCallback callback, BYTE level, BYTE stage) {
  if (!job) return;
  *job = QelJob{};
  job->callback = callback;
  if (!callback) job->prerequisite = job;
  job->level = level > 64 ? 64 : level;
  job->stage = stage;
}
void HttpJobSetLevel(QelJob* job, BYTE level) {
  if (job) QelJobSetLevel(job, level);
}
void HttpJobRaiseStage(QelJob* job, BYTE stage) {
  if (!job || job->state != kQelJobRunning) return;
  if (stage > job->stage) job->stage = stage;
  QelJobSubmit(job);
}
void HttpJobSubmit(QelJob* job) {
  if (job) QelJobSubmit(job);
}
bool HttpJobIsActive(const QelJob* job) { return job && QelJobState(job) != kQelJobIdle; }
BYTE HttpJobGetStage(const QelJob* job) { return job ? job->stage : 0; }
void HttpJobCancelWait(QelJob* job) {
  if (job) QelJobCancelWait(job);
}

void taskHangup(QelJob* job) {
  HttpSrvSlave* s = SlaveFromJob(job);
  if (job->stage != 0 || !s->hangup) return;
  char t[32];
  CbLock();
  HttpSrvListener* l = HttpSrvListenerOf(s);
  s->deadline = Now() + kHttpSrvSlaveDeadlineMs;
  DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu pQ0Cb %p=%s taskHangup... ", ListenSock(l),
               Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
               HttpSrvSlaveText(s, t));
  CbUnlock();
  if (s->slave && s->slave->state >= kQ0CbStatHangingUp) PreHangup(s);
  Q3HlpSemUnlock(s->dataReady);
  if (l) {
    now = Now();
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu pQ0Cb %p=%s CleanupWake from taskHangup ",
                 ListenSock(l), Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave), t);
    Q3HlpSemUnlock(l->cleanupWake);
  }
  CbLock();
  HttpJobRaiseStage(job, kQelJobFinished);
  HttpJobSetLevel(job, 3);
  HttpSrvScheduleSlave(s, 0);
  CbUnlock();
}

}  // namespace httpsrv

// ---- hanging up ----

void SetHangup(HttpSrvSlave* s, DWORD reason) {
  if (reason == 0) reason = 8;
  Stamp(0x40);
  if (!s || s->hangup) return;
  char t[32];
  CbLock();
  Stamp(0x41);
  s->deadline = Now() + kHttpSrvSlaveDeadlineMs;
  const DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu pQ0Cb %p=%s SetHangup(%u)... ", -1L,
               Secs(now), Millis(now), Thr(), static_cast<void*>(s->slave),
               HttpSrvSlaveText(s, t), reason);
  if (s->slave && s->slave->state < kQ0CbStatHangingUp) s->slave->state = kQ0CbStatHangingUp;
  s->hangup = 1;
  HttpJobSubmit(&s->hangupJob);
  HttpSrvScheduleSlave(s, 0);
  CbUnlock();
  Stamp(0x42);
}

void PreHangup(HttpSrvSlave* s) {
  char t[32];
  Q0Cb* b = s ? s->slave : nullptr;
  if (b && b->state < kQ0CbStatHungUp) {
    QtlLogPrintf("\nQTL%s PreHangup Incoming connection, Q0Cb %p=%s\n",
                 QtlProtocolName(b->protocol), static_cast<void*>(b), HttpSrvSlaveText(s, t));
    b->state = kQ0CbStatHungUp;
    Core().hangUpPorts(b);
    if (b->master && s->sessionNotify == 1) {
      s->sessionNotify = 2;
      Core().postApplicationCmd(2, s->remoteStation, b->master);
    } else {
      s->sessionNotify = 2;
    }
    Core().dropRoutes(b);
  } else {
    QtlLogPrintf("\nQTL%s PreHangup Incoming already done, Q0Cb %p=%s\n", SlaveProtocolName(s),
                 static_cast<void*>(b), HttpSrvSlaveText(s, t));
  }
}

void HttpSrvHangUpSlave(HttpSrvSlave* s, DWORD reason) {
  if (!s) return;
  if (reason == 0) reason = 8;
  CbLock();
  HttpSrvListener* l = HttpSrvListenerOf(s);
  CbUnlock();
  if (l) {
    Q3HlpSemLock(l->lock);
    ++l->users;
  }
  CbLock();
  if (HttpSrvSlaveAttached(l, s)) {
    if (s->slave && s->slave->lineData == s && !s->hangupWaiter) {
      const DWORD waiter = SemAllocHeld();
      if (waiter) {
        CbUnlock();
        s->hangupWaiter = waiter;
        SetHangup(s, reason);
        Q3HlpSemUnlock(l->lock);
        bool freed = true;
        if (!Q3HlpSemLockTimeout(waiter, g_firstWaitMs)) {
          Q3HlpSemLock(l->lock);
          CbLock();
          if (HttpSrvSlaveAttached(l, s)) HttpSrvEndConnsOf(l, s);
          CbUnlock();
          Q3HlpSemUnlock(l->lock);
          // Bounded: a connection that never lets go must not hold the transport's
          // hang-up (and with it the engine's shutdown) for ever.
          freed = Q3HlpSemLockTimeout(waiter, g_secondWaitMs) != 0;
        }
        if (!freed) {
          Q3HlpSemLock(l->lock);
          CbLock();
          if (s->slave) {
            // Still not freed: the record leaves the block (the transport keeps the block)
            // and waits on the listener until no connection can use it any more.
            char t[32];
            QtlLogPrintf("\r\nHTTPSrv(L%ld): hangup of Q0Cb %p=%s gave up waiting, record "
                         "kept with the listener\r\n", ListenSock(l),
                         static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
            if (s->slave->lineData == s) s->slave->lineData = nullptr;
            HttpSrvUnscheduleSlave(s);
            s->slave = nullptr;
            s->hangupWaiter = 0;
            s->nextOrphan = l->orphans;
            l->orphans = s;
            CbUnlock();
            SemFree(waiter);
            HttpSrvReleaseListener(l);
            return;
          }
          // Freed meanwhile: the release of the waiter is on its way.
          CbUnlock();
          Q3HlpSemUnlock(l->lock);
          Q3HlpSemLock(waiter);
        }
        SemFree(waiter);
        Q3HlpSemLock(l->lock);
        HttpSrvReleaseListener(l);
        CbLock();
        DestroySlaveRecord(s, false);
        CbUnlock();
        return;
      }
      SetHangup(s, reason);
      HttpSrvEndConnsOf(l, s);
    }
    while (HttpSrvSlaveAttached(l, s)) {
      CbUnlock();
      Q3HlpSemUnlock(l->lock);
      OsSleep(2000);
      Q3HlpSemLock(l->lock);
      CbLock();
    }
  }
  CbUnlock();
  if (l) HttpSrvReleaseListener(l);
}

void HttpSrvDerefSart(HttpSrvSlave* s, void*) {
  if (!s) {
    QtlLogText("\r\nHTTPSrv DerefSart bad args! ");
    return;
  }
  SetHangup(s, 4);
}

namespace {

bool HangUpSlavesOfLine(HttpSrvListener* l, TPC* line, DWORD reason, bool endConns) {
  if (!l || !line) return false;
  bool any = false;
  Q3HlpSemLock(l->lock);
  CbLock();
  ForEachSlaveOfLine(line, [&](HttpSrvSlave* s) {
    any = true;
    SetHangup(s, reason);
    if (endConns) HttpSrvEndConnsOf(l, s);
    return true;
  });
  CbUnlock();
  Q3HlpSemUnlock(l->lock);
  return any;
}

}  // namespace

bool HttpSrvHangUpLine(HttpSrvListener* l, TPC* line) {
  return HangUpSlavesOfLine(l, line, 2, false);
}

bool HttpSrvEndLine(HttpSrvListener* l, TPC* line) { return HangUpSlavesOfLine(l, line, 3, true); }

void HttpSrvEndConnsOf(HttpSrvListener* l, HttpSrvSlave* s) {
  for (HttpSrvConn* c = l->connections; c; c = c->next) {
    if (!HttpSrvConnRefers(c, s)) continue;
    EndConn(c);
    if (c->rcvRoom) Q3HlpSemUnlock(c->rcvRoom);
    if (c->sndWork) Q3HlpSemUnlock(c->sndWork);
  }
}

bool HttpSrvConnRefers(HttpSrvConn* c, HttpSrvSlave* s) {
  if (!c->lock) return c->slave == s;
  Q3HlpSemLock(c->lock);
  bool r = c->slave == s;
  for (const HttpSrvEntry& e : c->queue) r = r || (e.op != RESP_NONE && e.slave == s);
  Q3HlpSemUnlock(c->lock);
  return r;
}

bool HttpSrvSlaveReferenced(HttpSrvListener* l, HttpSrvSlave* s) {
  for (HttpSrvConn* c = l->connections; c; c = c->next) {
    if (HttpSrvConnRefers(c, s)) return true;
  }
  return false;
}

bool HttpSrvLineReferenced(HttpSrvListener* l, TPC* line) {
  if (!l || !line) return false;
  bool any = false;
  Q3HlpSemLock(l->lock);
  CbLock();
  ForEachSlaveOfLine(line, [&](HttpSrvSlave* s) {
    any = HttpSrvSlaveReferenced(l, s);
    return !any;
  });
  CbUnlock();
  Q3HlpSemUnlock(l->lock);
  return any;
}

bool HttpSrvSlaveAttached(HttpSrvListener* l, HttpSrvSlave* s) {
  if (!l || !s) return false;
  bool found = false;
  for (TPC* line = l->lines; line && !found; line = line->nextOnListener) {
    ForEachSlaveOfLine(line, [&](HttpSrvSlave* x) {
      found = x == s;
      return !found;
    });
  }
  return found;
}

TPC* HttpSrvLineOf(HttpSrvSlave* s) {
  if (!s || !s->slave || !s->slave->master) return nullptr;
  return static_cast<TPC*>(s->slave->master->lineData);
}

HttpSrvListener* HttpSrvListenerOf(HttpSrvSlave* s) {
  TPC* line = HttpSrvLineOf(s);
  return line ? line->listener : nullptr;
}

void HttpSrvWakeCleanup(HttpSrvListener* l) {
  if (!l || !l->cleanupWake) return;
  const DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu CleanupWake from ListenWakeCleanup ",
               ListenSock(l), Secs(now), Millis(now), Thr());
  Q3HlpSemUnlock(l->cleanupWake);
}

void HttpSrvWakeCleanupFor(HttpSrvSlave* s) {
  CbLock();
  HttpSrvListener* l = HttpSrvListenerOf(s);
  if (l && l->cleanupWake) {
    const DWORD now = Now();
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu CleanupWake from WakeCleanup Q0Cb=%p ",
                 ListenSock(l), Secs(now), Millis(now), Thr(),
                 static_cast<void*>(s ? s->slave : nullptr));
    if (s) ScheduleOn(l, s, 0);
    Q3HlpSemUnlock(l->cleanupWake);
  }
  CbUnlock();
}

// ---- the clean-up ----

void QtlTcpPgrSrvFreeSlave(HttpSrvSlave* s) {
  char t[32];
  HttpSrvSlaveText(s, t);
  const char* name = SlaveProtocolName(s);
  DWORD now = Now();
  QtlLogPrintf("\n@%07lu.%03lu QTL%s %s(L%u), Q0Cb %p=%s\r\n", Secs(now), Millis(now), name,
               "QtlTcpPgrSrvFreeSlave", 499u, static_cast<void*>(s->slave), t);
  CbLock();
  QtlLogPrintf("\n@%07lu.%03lu QTL%s %s(L%u), Q0Cb %p=%s\r\n", Secs(now), Millis(now), name,
               "QtlTcpPgrSrvFreeSlave", 515u, static_cast<void*>(s->slave), t);
  HttpSrvListener* l = HttpSrvListenerOf(s);
  Q0Cb* block = s->slave;
  ScheduleOn(nullptr, s, 0);
  s->slave = nullptr;
  if (block) block->lineData = nullptr;
  CbUnlock();
  HttpJobCancelWait(&s->hangupJob);
  CbLock();
  s->hangupJob = QelJob{};
  QtlLogPrintf("\n@%07lu.%03lu QTL%s %s(L%u), Q0Cb %p=%s\r\n", Secs(now), Millis(now), name,
               "QtlTcpPgrSrvFreeSlave", 561u, static_cast<void*>(block), t);
  CbUnlock();
  now = Now();
  QtlLogPrintf("\n@%07lu.%03lu QTL%s Free former Incoming connection, Q0Cb %p=%s\r\n",
               Secs(now), Millis(now), name, static_cast<void*>(block), t);
  if (l) Q3HlpSemUnlock(l->lock);
  SemFreeVar(&s->dataReady);
  SemFreeVar(&s->sendLock);
  if (s->hangupWaiter) {
    Q3HlpSemUnlock(s->hangupWaiter);
    return;
  }
  DestroySlaveRecord(s, true);
  if (block) Core().freeSlave(block);
}

bool HttpSrvFreeDead(HttpSrvListener* l) {
  char t[32];
  for (;;) {
    Q3HlpSemLock(l->lock);
    bool must = false;
    HttpSrvSlave* r = FindFreeable(l, l->freeCursor, &must);
    l->freeCursor = (r == kPending) ? nullptr : r;
    if (r == kPending) {
      Q3HlpSemUnlock(l->lock);
      return true;
    }
    if (!r) {
      Q3HlpSemUnlock(l->lock);
      return false;
    }
    if (must) {
      QtlLogPrintf("\r\nQTL%s Hangup Dead Incoming connection, Q0Cb %p=%s\r\n",
                   SlaveProtocolName(r), static_cast<void*>(r->slave), HttpSrvSlaveText(r, t));
      Q3HlpSemUnlock(l->lock);
      PreHangup(r);
      Q3HlpSemLock(l->lock);
      CbLock();
      HttpSrvEndConnsOf(l, r);
      CbUnlock();
      Q3HlpSemUnlock(l->lock);
      continue;
    }
    QtlLogPrintf("\r\nQTL%s Free Dead Incoming connection, Q0Cb %p=%s\r\n", SlaveProtocolName(r),
                 static_cast<void*>(r->slave), HttpSrvSlaveText(r, t));
    // The cursor must not name a record that is about to go.
    l->freeCursor = nullptr;
    QtlTcpPgrSrvFreeSlave(r);
  }
}

bool HttpSrvCheckListener(HttpSrvListener* l) {
  DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Checking Listener for dead connections... ",
               ListenSock(l), Secs(now), Millis(now), Thr());
  bool any = false;
  Q3HlpSemLock(l->lock);
  for (TPC* line = l->lines; line; line = line->nextOnListener) {
    any = CheckAbandoned(l, line) || any;
  }
  Q3HlpSemUnlock(l->lock);
  now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Checked Listener for dead connections "
               "anyfound=%u... ", ListenSock(l), Secs(now), Millis(now), Thr(), unsigned{any});
  return any;
}

namespace {

enum class Verdict { kKeep, kAbandoned, kMustHangUp, kFree };

// What the clean-up does with one slave that has come due (listener lock and control-block
// lock held); for kKeep, `delayMs` says when to look again.
Verdict Examine(HttpSrvListener* l, HttpSrvSlave* s, DWORD now, DWORD* delayMs) {
  const DWORD limit = kIdleMs;
  const DWORD idle = now - s->idleSince.load();
  if (!s->hangup) {
    if (s->pendCnt.load() != 0) {
      *delayMs = limit;
    } else if (idle < limit) {
      *delayMs = limit - idle;
    } else if (HttpSrvSlaveReferenced(l, s)) {
      // A connection still names it: it may yet send (the Part's "keep for another 60s").
      s->idleSince.store(now);
      *delayMs = limit;
    } else {
      return Verdict::kAbandoned;
    }
    return Verdict::kKeep;
  }
  TPC* line = HttpSrvLineOf(s);
  const bool active = HttpJobIsActive(&s->hangupJob);
  const bool staged = HttpJobGetStage(&s->hangupJob) != 0;
  const std::int32_t toDeadline = static_cast<std::int32_t>(s->deadline - now);
  const bool late = toDeadline < 0;
  if ((active || !staged) && !(Stopping(line) && late)) {
    if (active) {
      *delayMs = kJobRetryMs;
    } else {
      // Never ran: on a stopping line the clean-up does it itself past the deadline.
      *delayMs = Stopping(line) ? static_cast<DWORD>(toDeadline) + 1 : limit;
    }
    return Verdict::kKeep;
  }
  if (s->pendCnt.load() != 0) {
    // The reference's return brings it forward (HttpSrvWakeCleanupFor).
    *delayMs = limit;
    return Verdict::kKeep;
  }
  const bool overdue = Stopping(line) || late || !s->proven;
  if (idle < limit && !overdue) {
    *delayMs = limit - idle;
    return Verdict::kKeep;
  }
  if (s->sessionNotify < 2) return Verdict::kMustHangUp;
  if (HttpSrvSlaveReferenced(l, s)) {
    *delayMs = kReferencedRetryMs;
    return Verdict::kKeep;
  }
  return Verdict::kFree;
}

}  // namespace

void HttpSrvCleanupPass(HttpSrvListener* l) {
  const std::uint64_t passStart = Now64();
  unsigned due = 0, abandoned = 0, hungUp = 0, freed = 0, kept = 0;
  char t[32];
  for (;;) {
    Q3HlpSemLock(l->lock);
    CbLock();
    HttpSrvSlave* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
      if (!l->schedule.empty() && l->schedule.begin()->first <= passStart) {
        s = l->schedule.begin()->second;
        l->schedule.erase(l->schedule.begin());
        s->scheduledOn = nullptr;
      }
    }
    if (s == nullptr) {
      CbUnlock();
      Q3HlpSemUnlock(l->lock);
      break;
    }
    ++due;
    DWORD delay = 0;
    switch (Examine(l, s, Now(), &delay)) {
      case Verdict::kKeep:
        ++kept;
        ScheduleOn(l, s, delay);
        CbUnlock();
        Q3HlpSemUnlock(l->lock);
        break;
      case Verdict::kAbandoned:
        ++abandoned;
        QtlLogPrintf("\r\nQTL%s Abandoned Incoming connection, Q0Cb %p==%s\r\n",
                     SlaveProtocolName(s), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
        SetHangup(s, 1);  // which puts it back for a look soon
        CbUnlock();
        Q3HlpSemUnlock(l->lock);
        break;
      case Verdict::kMustHangUp:
        ++hungUp;
        QtlLogPrintf("\r\nQTL%s Hangup Dead Incoming connection, Q0Cb %p=%s\r\n",
                     SlaveProtocolName(s), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
        ScheduleOn(l, s, 0);
        CbUnlock();
        Q3HlpSemUnlock(l->lock);
        PreHangup(s);
        Q3HlpSemLock(l->lock);
        CbLock();
        HttpSrvEndConnsOf(l, s);
        CbUnlock();
        Q3HlpSemUnlock(l->lock);
        break;
      case Verdict::kFree:
        ++freed;
        QtlLogPrintf("\r\nQTL%s Free Dead Incoming connection, Q0Cb %p=%s\r\n",
                     SlaveProtocolName(s), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
        CbUnlock();
        if (l->freeCursor == s) l->freeCursor = nullptr;
        QtlTcpPgrSrvFreeSlave(s);  // releases the listener's lock
        break;
    }
  }
  std::size_t scheduled = 0;
  {
    std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
    scheduled = l->schedule.size();
  }
  const DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu Cleanup pass: %u due, %u abandoned, "
               "%u hung up, %u freed, %u kept, %lu scheduled ", ListenSock(l), Secs(now),
               Millis(now), Thr(), due, abandoned, hungUp, freed, kept,
               static_cast<unsigned long>(scheduled));
}

// Sleeps until the earliest slave in the schedule comes due or something wakes it, then
// looks at what has come due: the cost of a pass is what expires, not how many slaves live.
void HttpSrvCleanupThread(HttpSrvListener* l) {
  while (!l->stop) {
    bool none = true;
    std::uint64_t until = 0, now64 = 0;
    {
      std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
      none = l->schedule.empty();
      until = none ? std::numeric_limits<std::uint64_t>::max() : l->schedule.begin()->first;
      l->cleanupWaitUntil = until;
      now64 = Now64();
    }
    if (none) {
      Q3HlpSemLock(l->cleanupWake);
    } else if (until > now64) {
      const std::uint64_t wait = until - now64;
      Q3HlpSemLockTimeout(l->cleanupWake, static_cast<DWORD>(wait < 3600000 ? wait : 3600000));
    }
    {
      std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
      l->cleanupWaitUntil = 0;
    }
    if (l->stop) break;
    HttpSrvCleanupPass(l);
  }
  while (HttpSrvFreeDead(l)) {
    const DWORD now = Now();
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu Freed some dead connections;\n", ListenSock(l),
                 Secs(now), Millis(now));
    // A hang-up job that ends wakes this thread; else look again after 2 s.
    Q3HlpSemLockTimeout(l->cleanupWake, 2000);
  }
  const DWORD now = Now();
  QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu Checked for dead connections.\n", ListenSock(l),
               Secs(now), Millis(now));
  Q3HlpSemUnlock(l->cleanupEnded);
}
