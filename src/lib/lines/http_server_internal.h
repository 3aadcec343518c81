#pragma once
// Helpers shared by the incoming server's files; not for other users.

#include <cstdint>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/http_server.h"
#include "lib/lines/tcp_line.h"

namespace httpsrv {

inline unsigned long Secs(DWORD t) { return static_cast<unsigned long>(t / 1000); }
inline unsigned long Millis(DWORD t) { return static_cast<unsigned long>(t % 1000); }
inline DWORD Now() { return Q3HlpGetTickTime(); }
inline long Sock(SOCKET s) { return static_cast<long>(static_cast<std::intptr_t>(s)); }
inline long ListenSock(const HttpSrvListener* l) {
  return l ? Sock(l->socket) : -1L;
}
inline unsigned long Thr() { return static_cast<unsigned long>(OsCurrentThreadId()); }

inline const HttpSrvCore& Core() { return HttpSrvGetCore(); }
inline void CbLock() { Core().lock(); }
inline void CbUnlock() { Core().unlock(); }

inline bool Hanging(const HttpSrvSlave* s) { return s && s->hangup; }
inline void Touch(HttpSrvSlave* s) { s->idleSince.store(Now()); }
inline void TouchIfIdle(HttpSrvSlave* s) {
  if (s && s->pendCnt.load() == 0) Touch(s);
}

// A semaphore slot taken at once (a held two-state signal); 0 when none is free.
inline DWORD SemAllocHeld() {
  DWORD s = SemAlloc();
  if (s) Q3HlpSemLock(s);
  return s;
}
inline void SemFreeVar(DWORD* v) {
  if (*v) SemFreeAndClear(v);
}

// The protocol name of a slave block for traces, protocol 11's when the block is gone.
const char* SlaveProtocolName(const HttpSrvSlave* slave);

// Wakes both threads of a connection; the caller holds nothing of the connection.
void WakeConnThreads(HttpSrvConn* conn);
// Marks the connection ended and makes a blocked receive return.
void EndConn(HttpSrvConn* conn);

// The hang-up job forwarders.
void HttpJobInit(QelJob* job, QelJobCallback callback, BYTE level, BYTE stage);
void HttpJobSetLevel(QelJob* job, BYTE level);
void HttpJobRaiseStage(QelJob* job, BYTE stage);
void HttpJobSubmit(QelJob* job);
bool HttpJobIsActive(const QelJob* job);
BYTE HttpJobGetStage(const QelJob* job);
void HttpJobCancelWait(QelJob* job);
void taskHangup(QelJob* job);

// Receive/send threads.
void HttpSrvSndThread(void* conn);

// How long a slave must be idle before the clean-up takes it for abandoned or dead.
DWORD HttpSrvIdleLimit();

// The line that gets the slaves of a listener's connection for `family`.
bool LineFitsFamily(const TPC* line, int family);

}  // namespace httpsrv
