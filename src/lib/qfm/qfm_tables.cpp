// The engine-wide tables of the serving side: the time-out table of comm objects and the
// session list.

#include <atomic>
#include <mutex>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl_q1.h"

namespace {

struct TimeoutEntry {
  QfmCommObj* comm = nullptr;
  QfmExecObj* exec = nullptr;
  DWORD deadline = 0;
};

std::mutex g_timeoutLock;
TimeoutEntry g_timeouts[kQfmTimeoutEntries];
std::atomic<DWORD> g_tick{0};

std::recursive_mutex g_sessionLock;
QfmTransferSession* g_sessions = nullptr;

bool IdInUse(DWORD id) {
  for (QfmTransferSession* s = g_sessions; s; s = s->next)
    if (s->sessionId == id) return true;
  return false;
}

}  // namespace

// ---- the time-out table ----

void CommObjTimeoutAdd(QfmCommObj* comm, QfmExecObj* exec) {
  std::lock_guard guard(g_timeoutLock);
  for (TimeoutEntry& e : g_timeouts) {
    if (e.comm) continue;
    e.comm = comm;
    e.exec = exec;
    e.deadline = g_tick.load() + kQfmTimeoutTicks;
    return;
  }
  QtlLogText(" QFM:CommObjTimeoutAdd array overflow ");
}

void CommObjTimeoutRemove(QfmCommObj* comm) {
  std::lock_guard guard(g_timeoutLock);
  for (TimeoutEntry& e : g_timeouts)
    if (e.comm == comm) e = TimeoutEntry{};
}

void CommObjTimeoutRefresh(QfmCommObj* comm) {
  comm->idleMark.store(false);
  std::lock_guard guard(g_timeoutLock);
  for (TimeoutEntry& e : g_timeouts)
    if (e.comm == comm) e.deadline = g_tick.load() + kQfmTimeoutTicks;
}

DWORD QfmEngineTick() { return g_tick.load(); }

DWORD CommObjTimeoutDeadline(const QfmCommObj* comm) {
  std::lock_guard guard(g_timeoutLock);
  for (const TimeoutEntry& e : g_timeouts)
    if (e.comm == comm) return e.deadline;
  return 0;
}

void QfmTimeoutTableClear() {
  std::lock_guard guard(g_timeoutLock);
  for (TimeoutEntry& e : g_timeouts) e = TimeoutEntry{};
  g_tick.store(0);
}

// ---- the session list ----

void QfmSessionListInsert(QfmTransferSession* session) {
  std::lock_guard guard(g_sessionLock);
  DWORD id = 0;
  do {
    QtlRandomFill(&id, sizeof id);
  } while (id < 256 || (id >> 8) == 0xFFFFFFu || IdInUse(id));
  session->sessionId = id;
  session->next = g_sessions;
  g_sessions = session;
}

void QfmSessionListRemove(QfmTransferSession* session) {
  std::lock_guard guard(g_sessionLock);
  for (QfmTransferSession** at = &g_sessions; *at; at = &(*at)->next) {
    if (*at != session) continue;
    *at = session->next;
    session->next = nullptr;
    return;
  }
}

bool QfmSessionShareDriveMask(QfmTransferSession* session) {
  std::lock_guard guard(g_sessionLock);
  for (QfmTransferSession* s = g_sessions; s; s = s->next) {
    if (s == session) continue;
    if (s->rules.firstToken != session->rules.firstToken || s->rules.secondToken != session->rules.secondToken)
      continue;
    if (!(s->rules.driveMask & kQfmDriveMaskKnown)) continue;
    session->rules.driveMask = s->rules.driveMask;
    return true;
  }
  return false;
}

QfmTransferSession* QfmSessionListFind(DWORD sessionId) {
  std::lock_guard guard(g_sessionLock);
  for (QfmTransferSession* s = g_sessions; s; s = s->next)
    if (s->sessionId == sessionId) return s;
  return nullptr;
}

int QfmSessionListCount() {
  std::lock_guard guard(g_sessionLock);
  int count = 0;
  for (QfmTransferSession* s = g_sessions; s; s = s->next) ++count;
  return count;
}

void QfmSessionListLock() { g_sessionLock.lock(); }
void QfmSessionListUnlock() { g_sessionLock.unlock(); }
QfmTransferSession* QfmSessionListFirst() { return g_sessions; }
