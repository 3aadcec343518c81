// The incoming server's listeners: attaching lines, the listening socket, the accept
// thread, connection set-up and end, and finding or creating the slave of a request.

#include "lib/lines/http_server.h"

#include <cstring>
#include <new>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_base32.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/lines/http_server_internal.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "platform/sys/error.h"

using namespace httpsrv;

namespace {

// Slot 39 guards the listener list, and with it the chain of lines that HttpSrvListenOpen and
// HttpSrvListenClose change. Where both locks are needed, the listener's own lock is taken first
// and this slot second, as in HttpSrvReleaseListener; the other order could deadlock.
constexpr std::uint16_t kSemListeners = 39;
HttpSrvListener* g_listeners = nullptr;  // under slot 39

// ---- the transport's own services ----

// Buffers wait for the first packet: until then anyone who reaches the port could make
// slaves by the thousand (a megabyte and three semaphore slots each).
Q0Cb* DefNewSlave(Q0Cb* master) { return Q0cNewSlaveQ0Cb(master, true); }
bool DefMakeSlaveBuffers(Q0Cb* slave) { return Q0cMakeSlaveBuffers(slave); }
void DefFreeSlave(Q0Cb* slave) { Q0cFreeSlaveQ0Cb(slave, 1); }
const BYTE* DefRecvStream(Q0Cb* cb, const BYTE* b, const BYTE* e, const BYTE* addr) {
  return QtlRecvStream(cb, b, e, addr);
}
BYTE* DefGetSendStream(Q0Cb* cb, BYTE* b, BYTE* e) {
  // The route and the broadcast flag are only there for the call to fill in; both are dropped and
  // the caller gets just the stream position.
  BYTE route[64];
  BYTE broadcast = 0;
  return Q0cGetSendStream(cb, b, e, route, &broadcast);
}
DWORD DefFrameCheck(Q0Cb* cb, const BYTE* bytes, std::size_t available) {
  QtlLineParams p = cb->LineParams();
  return QtlFrameCheck(&p, bytes, available);
}
bool DefFindRemoteStation(Q0Cb* cb, BYTE* station) { return QtlFindRemoteStation(cb, station); }
// The owner's record has room for six address bytes: they carry the station exactly as
// the slave stored it, so the session's start and end posts name the same station.
void DefPostApplicationCmd(WORD code, const BYTE* station, Q0Cb* master) {
  // Station bytes 01 02 0A 00 00 05 become net 1, port 2 and node 0A 00 00 05; the rest of the
  // node stays zero from the initialisation. The master block's address travels along as a plain
  // integer.
  QtlAddr addr{};
  addr.net = station[0];
  addr.port = station[1];
  std::memcpy(addr.node, station + 2, 4);
  QtlPostApplicationCmd(code, &addr, reinterpret_cast<std::uintptr_t>(master));
}
void DefHangUpPorts(Q0Cb* cb) { QtlHangUpPortsOf(cb); }
void DefDropRoutes(Q0Cb* cb) { QtlSartDropQ0Cb(cb, nullptr); }
bool DefAddrAllowed(const SockAddrRec* peer) {
  BYTE node[6] = {};
  if (NodeFromSockAddr(peer, node) != 0) return true;
  QtlAddr addr{};
  std::memcpy(addr.node, node, 6);
  return QtlCheckAddrAllowed(&addr) != 0;
}
void DefListenPost(TPC* line, const SockAddrRec* peer, SOCKET socket) {
  QtlTcpDoListenPost(line, peer, socket);
}
void DefLock() { QtlEngineLock(); }
void DefUnlock() { QtlEngineUnlock(); }

// The entries are positional and must stand in the member order of HttpSrvCore. Some neighbours
// have the same type, DefLock and DefUnlock for one, so the compiler would not notice a swap.
const HttpSrvCore kDefaultCore = {
    DefNewSlave,   DefFreeSlave,          DefRecvStream,  DefGetSendStream, DefFrameCheck,
    DefFindRemoteStation, DefPostApplicationCmd, DefHangUpPorts, DefDropRoutes,
    DefAddrAllowed, DefListenPost,        DefLock,        DefUnlock,       DefMakeSlaveBuffers};
HttpSrvCore g_core = kDefaultCore;

// ---- the line port of a connection ----

std::int8_t PortSend(void* context, const void* data, std::size_t length, std::uint32_t) {
  // Narrows the result of SocketSendAll to three values: 1 and 0 pass unchanged and everything
  // else becomes -1.
  auto* conn = static_cast<HttpSrvConn*>(context);
  int r = SocketSendAll(conn->socket, static_cast<const char*>(data), length);
  if (r == 1) return 1;
  if (r == 0) return 0;
  return -1;
}
// Waits without a time-out (the -1), so a quiet peer can hold the receive thread here until
// EndConn shuts the receiving side down. Every negative result is folded into -1.
std::int32_t PortRecv(void* context, void* buffer, std::size_t size) {
  auto* conn = static_cast<HttpSrvConn*>(context);
  int r = SocketRecvTimeout(conn->socket, static_cast<char*>(buffer), size, -1);
  return r < 0 ? -1 : r;
}
bool PortBacklog(void* context, std::size_t* pending, std::size_t* waiting) {
  auto* conn = static_cast<HttpSrvConn*>(context);
  // A first byte of 0 is the mark HttpSrvConnInit leaves when the socket gives no usable
  // statistics. On false both outputs are left as they were.
  if (conn->tcpRow[0] == 0) return false;
  TcpSendQueueInfo info{};
  if (GetTcpSendQueueInfo(conn->socket, &info) != 0) return false;
  *pending = info.curRetxQueue;
  *waiting = info.curAppWQueue;
  return true;
}

// Packs a code into the high word and an error into the low one: code 5 with error 10061 gives
// 0x0005274D. An error above 65535 loses its upper bits. Callers split it again with >> 16 and &
// 0xFFFF, and the plain values 0 and 1 stay free for "done" and "stopping".
DWORD Result(DWORD code, DWORD error) { return (code << 16) | (error & 0xFFFF); }

// A non-zero value from this hook takes the place of the accept call's outcome and is handled as
// its socket error; 0 lets the real accept run.
DWORD (*g_acceptError)() = nullptr;
void (*g_acceptPause)(DWORD) = nullptr;

// Out of descriptors the pending connection stays queued, so accept fails again at once;
// it pauses from 10 ms, doubling up to 1 s: few tries while the shortage lasts, and a
// caller waits at most a second once descriptors are back.
constexpr DWORD kAcceptPauseFirstMs = 10;
constexpr DWORD kAcceptPauseMaxMs = 1000;

// The code in the high word is tested as well, because the low word alone does not tell which step
// failed.
bool OutOfDescriptors(DWORD r) {
  const DWORD e = r & 0xFFFF;
  return (r >> 16) == kHttpSrvErrAccept &&
         (e == static_cast<DWORD>(WSAEMFILE) || e == static_cast<DWORD>(WSAENOBUFS));
}

void AcceptPause(HttpSrvListener* l, DWORD ms) {
  if (g_acceptPause) {
    g_acceptPause(ms);
    return;
  }
  // In steps, so that a stopping listener is not held up.
  while (ms > 0 && !l->stop) {
    // With steps of at most 50 ms a full pause of 1000 ms is 20 sleeps, and a stop is noticed
    // after the sleep in progress.
    const DWORD step = ms < 50 ? ms : 50;
    OsSleep(step);
    ms -= step;
  }
}

// Leaves out the listener's `lock`, which the stop and the release still take after a failed
// start. HttpSrvStopListen tests these handles for null, so after a failed start they must read as
// cleared.
void FreeListenerSems(HttpSrvListener* l) {
  SemFreeVar(&l->acceptEnded);
  SemFreeVar(&l->allGone);
  SemFreeVar(&l->cleanupWake);
  SemFreeVar(&l->cleanupEnded);
}

void FreeListenerRecord(HttpSrvListener* l) {
  {
    // Slaves can outlive the schedule they stand in, so their back pointers are cleared under the
    // schedule lock before the listener's memory goes.
    std::lock_guard<std::mutex> hold(HttpSrvScheduleLock());
    for (const auto& entry : l->schedule) entry.second->scheduledOn = nullptr;
    l->schedule.clear();
  }
  // Orphaned slave records are freed with their listener: no connection is left to use them.
  while (l->orphans) {
    HttpSrvSlave* s = l->orphans;
    // The head moves on before the record is freed, since the link to the next orphan lies inside
    // it.
    l->orphans = s->nextOrphan;
    SemFreeVar(&s->dataReady);
    SemFreeVar(&s->sendLock);
    SemFreeVar(&s->hangupWaiter);
    s->~HttpSrvSlave();
    std::memset(static_cast<void*>(s), 0x5A, sizeof *s);
    OsHeapFree(s);
  }
  // The record was built with placement new in heap memory, so its destructor has to be called by
  // hand, and before the memory is overwritten.
  l->~HttpSrvListener();
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  OsHeapFree(l);
}

// Walks the links themselves rather than the records, so the head needs no case of its own, and a
// listener that is not in the list changes nothing. The caller holds slot 39.
void UnlinkListener(HttpSrvListener* l) {
  for (HttpSrvListener** at = &g_listeners; *at; at = &(*at)->nextListener) {
    if (*at == l) {
      *at = l->nextListener;
      break;
    }
  }
}

// Gives back the semaphore that HttpSrvStartListen took for the accept thread and on which
// HttpSrvStopListen waits. The thread must not touch the listener afterwards, because the stopping
// side may then free it.
void AcceptEnd(HttpSrvListener* l) {
  QtlLogPrintf("\r\nTPSrv: Accept cancelled by endnow(%u)!\r\n", 1u);
  Q3HlpSemUnlock(l->acceptEnded);
}

// A set flag is believed at once. A clear one is read again under the lock, because
// HttpSrvStopListen sets it there.
bool StopSet(HttpSrvListener* l) {
  if (l->stop) return true;
  Q3HlpSemLock(l->lock);
  bool s = l->stop != 0;
  Q3HlpSemUnlock(l->lock);
  return s;
}

// Each pass makes one HttpSrvAccept call and sorts its result: 0 is a launched connection, 1 a
// stop, anything else a packed code and error. The thread leaves on a stop, on an address family
// error or when the socket cannot be reopened, and each of these exits gives acceptEnded, without
// which HttpSrvStopListen would wait for good.
void HttpSrvAcceptThread(void* argument) {
  auto* l = static_cast<HttpSrvListener*>(argument);
  // `n` counts the failures in the present window and `t0` is the time of the first of them; 0
  // means that no window is open.
  int n = 0;
  DWORD t0 = 0;
  DWORD pause = 0;  // non-zero while descriptors are short: the next back-off pause
  for (;;) {
    if (StopSet(l)) {
      AcceptEnd(l);
      return;
    }
    DWORD r = HttpSrvAccept(l);
    if (r == 1) {
      AcceptEnd(l);
      return;
    }
    if (r == 0) {
      n = 0;
      pause = 0;
      continue;
    }
    DWORD code = r >> 16;
    // A new socket would not help (the listening one is fine, and opening one needs a
    // descriptor too): wait for descriptors to come back, tracing the shortage once.
    if (OutOfDescriptors(r)) {
      if (pause == 0) {
        QtlLogPrintf("\r\nTPSrv: Out of descriptors on accept (%u,%u), backing off up to "
                     "%u ms\r\n", code, r & 0xFFFF, kAcceptPauseMaxMs);
        pause = kAcceptPauseFirstMs;
      }
      AcceptPause(l, pause);
      // The pauses run 10, 20, 40 and so on up to 640 ms. Twice 640 is 1280, which is not below
      // the limit, so the next and all later ones are 1000 ms.
      pause = pause * 2 < kAcceptPauseMaxMs ? pause * 2 : kAcceptPauseMaxMs;
      n = 0;
      continue;
    }
    pause = 0;
    QtlLogPrintf("\r\nTPSrv: Accept/launch error (%u,%u)!\r\n", code, r & 0xFFFF);
    // A refusal is a decision about one caller and says nothing about the listening socket, so it
    // does not count towards a reopening.
    if (code == kHttpSrvErrRefused) {
      n = 0;
      continue;
    }
    // The family belongs to the listener's own address, so each further accept would fail in the
    // same way and the thread gives up.
    if (code == kHttpSrvErrFamily) {
      QtlLogPrintf("\r\nTPSrv: Accept thread ended with error (%u,%u) ", code, r & 0xFFFF);
      Q3HlpSemUnlock(l->acceptEnded);
      return;
    }
    // A lack of threads or memory would not be cured by a new socket either. The wait is 610 steps
    // of 100 ms, about 61 seconds, and the failure count starts afresh after it.
    if (code == kHttpSrvErrThread || code == kHttpSrvErrNoMemory) {
      if (l->stop) {
        AcceptEnd(l);
        return;
      }
      // Waits in steps so that a stopping listener is not held up for a minute.
      for (int i = 0; i < 610 && !l->stop; ++i) OsSleep(100);
      n = 0;
      continue;
    }
    // What arrives here are accept errors other than a descriptor shortage, and peer addresses
    // that do not fit. The first one opens the window.
    if (n == 0) {
      t0 = Now();
      n = 1;
      continue;
    }
    ++n;
    // Failures 2 to 10 are only counted. The 11th decides: within 2000 ms of the first the socket
    // is reopened, later than that it becomes the first failure of a new window.
    if (n <= 10) continue;
    // The signed difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it is 512 ms.
    if (static_cast<std::int32_t>(Now() - t0) > 2000) {
      t0 = Now();
      n = 1;
      continue;
    }
    QtlLogText("\r\nTPSrv: Accept failed 10 times in 2 seconds, ");
    QtlLogText("reopening socket ");
    // Closing and opening are one step under the lock. HttpSrvStopListen sets its flag under the
    // same lock, so either it later closes the new socket, or HttpSrvOpenSocket sees the flag,
    // opens nothing and returns 1.
    Q3HlpSemLock(l->lock);
    HttpSrvCloseSocket(l);
    DWORD o = HttpSrvOpenSocket(l);
    Q3HlpSemUnlock(l->lock);
    n = 0;
    if (o == 0) continue;
    if (o == 1) {
      AcceptEnd(l);
      return;
    }
    QtlLogText(", reopen failed ");
    QtlLogPrintf("\r\nTPSrv: Accept thread ended with error (%u,%u) ", o >> 16, o & 0xFFFF);
    Q3HlpSemUnlock(l->acceptEnded);
    return;
  }
}

void HttpSrvCleanupThreadMain(void* argument);

// Connections of the listener from the same host as `peer` (listener lock held).
DWORD CountFromSource(HttpSrvListener* l, const SockAddrRec* peer) {
  DWORD n = 0;
  for (HttpSrvConn* c = l->connections; c; c = c->next) {
    SockAddrRec other{};
    std::memcpy(other.addr.raw, c->peer.addr.raw, sizeof other.addr.raw);
    if (SockAddrSameHost(&other, peer)) ++n;
  }
  return n;
}

DWORD CountConns(HttpSrvListener* l) {
  DWORD n = 0;
  for (HttpSrvConn* c = l->connections; c; c = c->next) ++n;
  return n;
}

// Frees the memory alone. The socket, semaphores and buffer must be gone already or never have
// been made, as on the early exits of HttpSrvAccept; HttpSrvConnFree does the whole job.
void FreeConnRecord(HttpSrvConn* c) {
  c->~HttpSrvConn();
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  OsHeapFree(c);
}

void HttpSrvRcvThread(void* argument);

}  // namespace

void HttpSrvCleanupThread(HttpSrvListener* listener);

namespace httpsrv {

const char* SlaveProtocolName(const HttpSrvSlave* slave) {
  if (slave && slave->slave) return QtlProtocolName(slave->slave->protocol);
  return QtlProtocolName(kQtlProtocolTcp);
}

// An IPv4 peer fits a line of the TCP protocol and an IPv6 peer one of its V6 form; any other pair
// is refused, as is a line without a control block. HttpSrvFindSlave therefore passes over the
// lines of the other family.
bool LineFitsFamily(const TPC* line, int family) {
  if (!line || !line->q0cb) return false;
  BYTE p = line->q0cb->protocol;
  return (family == AF_INET && p == kQtlProtocolTcp) ||
         (family == AF_INET6 && p == kQtlProtocolTcpV6);
}

void WakeConnThreads(HttpSrvConn* c) {
  // A connection whose receive thread has not set it up yet has nothing to wake.
  if (!c->lock) return;
  Q3HlpSemLock(c->lock);
  // A value of 1 says that the thread sleeps on its semaphore. It is set back to 0 before the
  // semaphore is given, so a second call does not give it twice. The 2 that a finished receive
  // loop leaves in sndWaiting is not touched.
  if (c->sndWaiting == 1) {
    c->sndWaiting = 0;
    Q3HlpSemUnlock(c->sndWork);
  }
  if (c->rcvWaiting == 1) {
    c->rcvWaiting = 0;
    Q3HlpSemUnlock(c->rcvRoom);
  }
  Q3HlpSemUnlock(c->lock);
}

// The flag is set before the shutdown, so a receive that wakes from it finds the connection ended.
// The socket is not closed here: its threads may still use the handle, and HttpSrvConnFree closes
// it when they are done.
void EndConn(HttpSrvConn* c) {
  c->ended = 1;
  // A receive without a time-out would otherwise hold the connection until the peer acts.
  if (c->socket != INVALID_SOCKET) ws::shutdown(c->socket, SD_RECEIVE);
}

}  // namespace httpsrv

// Copies the table, so the caller's record need not live on; null puts the defaults back. The
// server's threads read it without a lock, so it has to be set before a listener runs.
void HttpSrvSetCore(const HttpSrvCore* core) { g_core = core ? *core : kDefaultCore; }

// Null for either argument puts the real accept call or the real sleep back. Like the core table
// these are read without a lock, so they are set before a listener starts.
void HttpSrvSetAcceptSeamsForTest(DWORD (*acceptError)(), void (*pause)(DWORD ms)) {
  g_acceptError = acceptError;
  g_acceptPause = pause;
}
const HttpSrvCore& HttpSrvGetCore() { return g_core; }

// `text` needs room for 27 bytes. The 17 bytes encoded here make 28 characters at five bits each;
// the 26 that are kept carry 130 bits, enough for the 128 of the tunnel ID and two of the counter,
// which HttpSrvParsePath limits to 0 to 3.
const char* HttpSrvSlaveText(const HttpSrvSlave* slave, char* text) {
  if (!slave) {
    std::strcpy(text, "?");
    return text;
  }
  char full[40];
  BYTE id[17];
  std::memcpy(id, slave->peer.tunnelId, 16);
  id[16] = slave->peer.counter;
  KxBase32Encode(full, id, 17);
  std::memcpy(text, full, 26);
  text[26] = 0;
  return text;
}

// The test for a master comes before the cast, because the lineData of a listening block is its
// line and not a slave record. The result is also null for a slave block whose record is already
// gone.
HttpSrvSlave* HttpSrvSlaveOf(Q0Cb* block) {
  if (!block || !block->master || block->master == block) return nullptr;
  return static_cast<HttpSrvSlave*>(block->lineData);
}

int HttpSrvConnectionCount(HttpSrvListener* l) {
  if (!l) return 0;
  Q3HlpSemLock(l->lock);
  int n = static_cast<int>(CountConns(l));
  Q3HlpSemUnlock(l->lock);
  return n;
}

// ---- attaching and detaching lines ----

DWORD HttpSrvListenOpen(TPC* line) {
  if (!line) return Result(kHttpSrvErrNoLine, 0);
  if (line->listener) return 0;
  SockAddrUnmap(&line->bindAddr);
  // Held over the search and the creation, so two lines with the same address cannot both find
  // nothing and each open a listener.
  SemLock(kSemListeners);
  for (HttpSrvListener* l = g_listeners; l; l = l->nextListener) {
    // A stopping listener is passed over, since its threads are ending; the line gets a new one
    // instead.
    if (l->stop) continue;
    if (!SockAddrEqual(&l->local, &line->bindAddr)) continue;
    line->nextOnListener = l->lines;
    l->lines = line;
    line->listener = l;
    // The line takes over the listener's address, which holds the port really bound.
    line->bindAddr = l->local;
    SemUnlock(kSemListeners);
    return 0;
  }
  void* mem = OsHeapAlloc4(sizeof(HttpSrvListener));
  if (!mem) {
    SemUnlock(kSemListeners);
    return Result(kHttpSrvErrNoMemory, 8);
  }
  auto* l = new (mem) HttpSrvListener{};
  l->lines = line;
  line->nextOnListener = nullptr;
  l->local = line->bindAddr;
  l->socket = INVALID_SOCKET;
  // The first line decides the protocol, and with it the buffer sizes of the listening socket and
  // of every connection accepted on it.
  l->protocol = line->q0cb ? line->q0cb->protocol : kQtlProtocolTcp;
  l->maxConns = GetIniFileInt(kHttpSrvIniSection, kHttpSrvIniMaxConns, kHttpSrvDefaultMaxConns);
  l->maxPerSource =
      GetIniFileInt(kHttpSrvIniSection, kHttpSrvIniMaxPerSource, kHttpSrvDefaultMaxPerSource);
  // A setting of 0 gives the default, here and for the limits below; it does not mean "unlimited".
  if (l->maxConns == 0) l->maxConns = kHttpSrvDefaultMaxConns;
  if (l->maxPerSource == 0) l->maxPerSource = kHttpSrvDefaultMaxPerSource;
  l->maxPending =
      GetIniFileInt(kHttpSrvIniSection, kHttpSrvIniMaxPending, kHttpSrvDefaultMaxPending);
  l->maxPendingPerSource = GetIniFileInt(kHttpSrvIniSection, kHttpSrvIniMaxPendingPerSource,
                                         kHttpSrvDefaultMaxPendingPerSource);
  l->firstHeadMs = GetIniFileInt(kHttpSrvIniSection, kHttpSrvIniFirstHeadTimeout,
                                 kHttpSrvDefaultFirstHeadTimeoutMs);
  if (l->maxPending == 0) l->maxPending = kHttpSrvDefaultMaxPending;
  if (l->maxPendingPerSource == 0) l->maxPendingPerSource = kHttpSrvDefaultMaxPendingPerSource;
  if (l->firstHeadMs == 0) l->firstHeadMs = kHttpSrvDefaultFirstHeadTimeoutMs;
  l->lock = SemAlloc();
  DWORD r = l->lock ? HttpSrvOpenSocket(l) : Result(kHttpSrvErrNoSem, 0);
  if (r == 0) {
    line->bindAddr = l->local;
    line->listener = l;
    // The listener is linked before its threads start, so a failed start can be undone by the
    // ordinary stop and release, which also unlink it.
    l->nextListener = g_listeners;
    g_listeners = l;
    r = HttpSrvStartListen(l);
    if (r == 0) {
      SemUnlock(kSemListeners);
      return 0;
    }
    line->listener = nullptr;
    l->lines = nullptr;
    // The slot has to be free before the stop, because HttpSrvReleaseListener takes it again on
    // the way to freeing the listener.
    SemUnlock(kSemListeners);
    // The stop frees the listener through its release (no line is attached any more).
    HttpSrvStopListen(l);
    return r;
  }
  // Here the listener was not linked and has no threads, so it is taken apart directly and not
  // through the stop.
  SemUnlock(kSemListeners);
  HttpSrvCloseSocket(l);
  SemFreeVar(&l->lock);
  FreeListenerRecord(l);
  return r;
}

namespace {

// Whether the line still has slave records; with `hurry`, their hang-up jobs are moved to
// the urgent levels, since the line's close now waits for them.
bool LineHasSlaveRecords(TPC* line, bool hurry = false) {
  bool any = false;
  CbLock();
  if (line->q0cb) {
    for (Q0Cb* b = line->q0cb->nextSlave; b; b = b->nextSlave) {
      HttpSrvSlave* s = HttpSrvSlaveOf(b);
      if (!s) continue;
      any = true;
      // Without `hurry` the first record answers the question. With it the walk goes on, so that
      // each slave already hanging up gets its job moved.
      if (!hurry) break;
      if (s->hangup) HttpJobSetLevel(&s->hangupJob, 3);
    }
  }
  CbUnlock();
  return any;
}

// The slaves of a line that goes are owed their hang-up (their owner hears of each end)
// and their records go before the line leaves the listener, since the clean-up only looks
// at the listener's lines. Their hang-up jobs run on the scheduler; past a slave's deadline
// the clean-up does the hang-up itself, so this wait ends.
void FreeSlavesOfStoppingLine(HttpSrvListener* l, TPC* line) {
  if (!line->stopping || !LineHasSlaveRecords(line, true)) return;
  const DWORD start = Now();
  // The limit is the slave deadline plus 10 seconds, which leaves the clean-up time to act after a
  // deadline has passed. The unsigned difference holds across a wrap of the tick counter.
  while (LineHasSlaveRecords(line) && Now() - start < kHttpSrvSlaveDeadlineMs + 10000) {
    HttpSrvFreeDead(l);
    // Looked at again before sleeping, so a pass that freed the last record ends without the extra
    // 10 ms.
    if (LineHasSlaveRecords(line)) OsSleep(10);
  }
}

}  // namespace

void HttpSrvListenClose(TPC* line) {
  if (!line || !line->listener) return;
  HttpSrvListener* l = line->listener;
  Q3HlpSemLock(l->lock);
  // This reference keeps the listener alive to the end of the function. For the last line the
  // count goes to 1 here and to 2 in HttpSrvStopListen, whose release brings it back to 1; the
  // release at the bottom makes it 0 and frees the listener.
  ++l->users;
  Q3HlpSemUnlock(l->lock);
  HttpSrvEndLine(l, line);
  FreeSlavesOfStoppingLine(l, line);
  SemLock(kSemListeners);
  for (TPC** at = &l->lines; *at; at = &(*at)->nextOnListener) {
    if (*at == line) {
      *at = line->nextOnListener;
      break;
    }
  }
  line->nextOnListener = nullptr;
  line->listener = nullptr;
  bool last = l->lines == nullptr;
  SemUnlock(kSemListeners);
  if (last) {
    QtlLogText("\r\nTPSrv: Stopping listen threads...");
    HttpSrvStopListen(l);
    QtlLogText("TPSrv: Stopped listen threads.\r\n");
  }
  Q3HlpSemLock(l->lock);
  HttpSrvReleaseListener(l);
}

// Called with the listener's lock held and returns with it given up. The listener may be gone by
// then, so the caller must not use it again. It is freed when the last reference goes and it is
// stopped, without connections, socket or accept thread.
void HttpSrvReleaseListener(HttpSrvListener* l) {
  --l->users;
  if (l->users <= 0 && !l->connections && l->stop && l->socket == INVALID_SOCKET &&
      !l->acceptRunning) {
    SemLock(kSemListeners);
    // The lines are looked at under slot 39, which guards them; a listener with a line attached
    // stays.
    if (!l->lines) {
      UnlinkListener(l);
      SemUnlock(kSemListeners);
      Q3HlpSemUnlock(l->lock);
      // The lock is given back before its semaphore is freed, and nobody else can find the
      // listener any more because it has left the list.
      SemFreeVar(&l->lock);
      FreeListenerSems(l);
      FreeListenerRecord(l);
      return;
    }
    SemUnlock(kSemListeners);
  }
  Q3HlpSemUnlock(l->lock);
}

void HttpSrvReleaseListenerLocked(HttpSrvListener* l) {
  if (!l) return;
  Q3HlpSemLock(l->lock);
  HttpSrvReleaseListener(l);
}

// ---- the listening socket ----

DWORD HttpSrvOpenSocket(HttpSrvListener* l) {
  // A return of 1 means "stopping" and is no error. The accept thread calls this with the
  // listener's lock held, so a stop cannot slip in between this test and the storing of the new
  // socket.
  if (l->stop) return 1;
  SOCKET s = INVALID_SOCKET;
  DWORD r = SocketCreate(&s, &l->local, true, false);
  if (r != 0) return r;
  SocketDisableNagle(s);
  // The sizes are set before listen, because accepted sockets inherit them and TCP settles its
  // window scaling during the handshake.
  SocketSetBufferSizes(l->protocol, s, 1900544, 2228224);
  SocketDisableNagle(s);
  if (ws::listen(s, 5) != 0) {
    DWORD e = static_cast<DWORD>(WSAGetLastError());
    QtlTcpCloseSocket(s);
    return Result(kHttpSrvErrListen, e);
  }
  // A socket of the any-address with port 0 gets its port only now.
  SockAddrRec bound{};
  // With the real port stored in `local`, a later reopening by the accept thread binds the same
  // port again and the line can be told which one it has.
  if (SocketGetName(s, &bound) == 0) {
    std::memcpy(l->local.addr.raw, bound.addr.raw, 30);
    SockAddrSetDisplayPort(&l->local, SockAddrPort(&l->local));
  }
  l->socket = s;
  return 0;
}

void HttpSrvCloseSocket(HttpSrvListener* l) {
  if (l->socket == INVALID_SOCKET) return;
  // A close alone does not end an accept that is waiting on Linux; the shutdown does.
  ws::shutdown(l->socket, SD_BOTH);
  QtlTcpCloseSocket(l->socket);
  // The cleared handle makes a second call do nothing, and it is one of the conditions under which
  // HttpSrvReleaseListener frees the listener.
  l->socket = INVALID_SOCKET;
}

DWORD HttpSrvStartListen(HttpSrvListener* l) {
  if (l->socket == INVALID_SOCKET) return Result(kHttpSrvErrNoLine, 0);
  l->stop = 0;
  l->connections = nullptr;
  l->acceptEnded = SemAlloc();
  // allGone and cleanupEnded are created held, so whoever waits on them blocks until the event
  // gives them. acceptEnded starts free and is taken by hand just before the accept thread begins.
  l->allGone = SemAllocHeld();
  l->cleanupWake = SemAlloc();
  l->cleanupEnded = SemAllocHeld();
  if (!l->acceptEnded || !l->allGone || !l->cleanupWake || !l->cleanupEnded) {
    FreeListenerSems(l);
    return Result(kHttpSrvErrNoSem, 0);
  }
  if (Q3HlpBeginThread(&HttpSrvCleanupThreadMain, 0, l, 0) == -1) {
    FreeListenerSems(l);
    return Result(kHttpSrvErrThread, GetLastError());
  }
  Q3HlpSemLock(l->acceptEnded);
  l->acceptRunning = 1;
  if (Q3HlpBeginThread(&HttpSrvAcceptThread, 0, l, 0) == -1) {
    DWORD e = GetLastError();
    // The clean-up thread is running already, so it is told to stop, woken and waited for before
    // the semaphores it uses are freed.
    l->stop = 1;
    l->acceptRunning = 0;
    Q3HlpSemUnlock(l->cleanupWake);
    Q3HlpSemLock(l->cleanupEnded);
    FreeListenerSems(l);
    return Result(kHttpSrvErrThread, e);
  }
  return 0;
}

void HttpSrvStopListen(HttpSrvListener* l) {
  Q3HlpSemLock(l->lock);
  ++l->users;
  // Set under the lock that HttpSrvAccept holds while it links a connection. One linked earlier is
  // ended by the loop below; one that comes later sees the flag and is dropped.
  l->stop = 1;
  const DWORD now = Now();
  // allGone is missing when the start failed, and then there are no threads or connections to wait
  // for. Both branches reach the closing of the socket with the lock held.
  if (l->allGone) {
    for (HttpSrvConn* c = l->connections; c; c = c->next) {
      EndConn(c);
      WakeConnThreads(c);
    }
    // allGone is given once: here when there is no connection, otherwise by the HttpSrvConnFree
    // call that removes the last one.
    if (!l->connections) Q3HlpSemUnlock(l->allGone);
    // The lock is given up before the wait, since the ending connections need it to leave the
    // list.
    Q3HlpSemUnlock(l->lock);
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu CleanupWake from AcceptDone1 ",
                 ListenSock(l), Secs(now), Millis(now), Thr());
    Q3HlpSemUnlock(l->cleanupWake);
    Q3HlpSemLock(l->allGone);
    Q3HlpSemLock(l->lock);
  } else {
    QtlLogPrintf("\nHTTPSrv(L%ld): @%07lu.%03lu thr=%lu CleanupWake from AcceptDone2 ",
                 ListenSock(l), Secs(now), Millis(now), Thr());
    if (l->cleanupWake) Q3HlpSemUnlock(l->cleanupWake);
  }
  // The closing has to come before the wait for the accept thread, which may be blocked in accept
  // and ends only when the socket does.
  HttpSrvCloseSocket(l);
  Q3HlpSemUnlock(l->lock);
  if (l->acceptRunning) {
    Q3HlpSemLock(l->acceptEnded);
    l->acceptRunning = 0;
  }
  // The clean-up thread still works on the listener, so its end is awaited before the release that
  // may free the memory.
  if (l->cleanupEnded) Q3HlpSemLock(l->cleanupEnded);
  Q3HlpSemLock(l->lock);
  HttpSrvReleaseListener(l);
}

// ---- accepting ----

DWORD HttpSrvAccept(HttpSrvListener* l) {
  // The record is allocated before accept is called, so when memory is short the caller stays in
  // the system's queue and is not taken and dropped.
  void* mem = OsHeapAlloc4(sizeof(HttpSrvConn));
  if (!mem) return Result(kHttpSrvErrNoMemory, 8);
  auto* c = new (mem) HttpSrvConn{};
  c->listener = l;
  c->socket = INVALID_SOCKET;
  const int size = SockAddrFamilySize(l->local.addr.sa.sa_family);
  if (size <= 0) {
    FreeConnRecord(c);
    return Result(kHttpSrvErrFamily, 10047);
  }
  int length = static_cast<int>(sizeof c->peer.addr.raw);
  const DWORD injected = g_acceptError ? g_acceptError() : 0;
  SOCKET s = injected ? INVALID_SOCKET : ws::accept(l->socket, &c->peer.addr.sa, &length);
  if (s == INVALID_SOCKET) {
    DWORD e = injected ? injected : static_cast<DWORD>(WSAGetLastError());
    FreeConnRecord(c);
    // Closing the listening socket makes a waiting accept fail. With the stop flag set that is the
    // expected end and is reported as 1, not as an error.
    if (l->stop) return 1;
    return Result(kHttpSrvErrAccept, e);
  }
  const int family = c->peer.addr.sa.sa_family;
  const int need = SockAddrFamilySize(family);
  // A listening IPv6 socket may also deliver an IPv4 peer; the opposite pairing is refused.
  const bool familyOk =
      family == l->local.addr.sa.sa_family ||
      (family == AF_INET && l->local.addr.sa.sa_family == AF_INET6);
  if (length < 16 || length > 32 || need <= 0 || length < need || !familyOk) {
    QtlTcpCloseSocket(s);
    FreeConnRecord(c);
    return Result(kHttpSrvErrPeerAddr, 0);
  }
  const DWORD now = Now();
  QtlLogPrintfHex(c->peer.addr.raw, static_cast<std::uint32_t>(length),
                  "\r\nHTTPSrv(%ld) HTTPSrv(L%ld) @%07lu.%03lu: Accept new incoming socket from ",
                  Sock(s), ListenSock(l), Secs(now), Millis(now));
  SockAddrRec peer{};
  std::memcpy(peer.addr.raw, c->peer.addr.raw, sizeof peer.addr.raw);
  if (!g_core.addrAllowed(&peer)) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Connection not in MAC list!\r\n", Sock(s));
    QtlTcpCloseSocket(s);
    FreeConnRecord(c);
    return Result(kHttpSrvErrRefused, 0);
  }
  if (l->stop) {
    QtlTcpCloseSocket(s);
    FreeConnRecord(c);
    return 1;
  }
  // The address is brought to its common form before it is counted and stored, so CountFromSource
  // compares like with like.
  SockAddrUnmap(&peer);
  std::memcpy(c->peer.addr.raw, peer.addr.raw, sizeof c->peer.addr.raw);
  c->socket = s;
  c->acceptedAt = now;
  Q3HlpSemLock(l->lock);
  // The stop is tested again under the lock: a connection linked after HttpSrvStopListen has
  // walked the list would be ended by nobody.
  if (l->stop) {
    Q3HlpSemUnlock(l->lock);
    QtlTcpCloseSocket(s);
    FreeConnRecord(c);
    return 1;
  }
  // Every connection costs two threads and large buffers, and an idle one lives for hours:
  // a listener and each source get only so many at once.
  const DWORD total = CountConns(l);
  const DWORD fromSource = CountFromSource(l, &peer);
  // The new connection is not yet in either count, so with a limit of 100 the 100th is still taken
  // and the 101st refused.
  if (total >= l->maxConns || fromSource >= l->maxPerSource) {
    Q3HlpSemUnlock(l->lock);
    if (total >= l->maxConns) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Connection refused: listener has %u connections "
                   "(limit %u)\r\n", Sock(s), total, l->maxConns);
    } else {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Connection refused: %u connections from this source "
                   "(limit %u)\r\n", Sock(s), fromSource, l->maxPerSource);
    }
    // Closed at once, without lingering: nothing was sent on it.
    closesocket(s);
    FreeConnRecord(c);
    return Result(kHttpSrvErrRefused, 10061);
  }
  // Linked before its thread starts, so that HttpSrvConnFree finds it in the list even if the
  // thread is over at once.
  c->next = l->connections;
  l->connections = c;
  Q3HlpSemUnlock(l->lock);
  // Once the thread runs, the record belongs to it and may already be freed, so nothing below uses
  // `c` on success. If the thread does not start, this function still owns the record and
  // HttpSrvConnFree undoes everything.
  if (Q3HlpBeginThread(&HttpSrvRcvThread, 0, c, 0) == -1) {
    DWORD e = GetLastError();
    HttpSrvConnFree(c);
    return Result(kHttpSrvErrThread, e);
  }
  return 0;
}

// ---- connection set-up and end ----

DWORD HttpSrvConnInit(HttpSrvConn* c) {
  SemLock(kSemListeners);
  // Only the existence of a line with a control block is checked here; which line serves the
  // connection is settled later by HttpSrvFindSlave.
  TPC* line = c->listener ? c->listener->lines : nullptr;
  Q0Cb* block = line ? line->q0cb : nullptr;
  SemUnlock(kSemListeners);
  // The words are used differently here than in accepting: the high one is the kind 1 and the
  // reason sits in the low one, which the receive thread prints at its end.
  if (!block) return Result(1, kHttpSrvErrNoLine);
  c->rcvBuffer = static_cast<BYTE*>(OsHeapAlloc4(kHttpSrvRcvBufferSize));
  if (!c->rcvBuffer) return Result(1, kHttpSrvErrNoMemory);
  // The three semaphores that are waited on start held, so a wait blocks until somebody gives
  // them; `lock` starts free.
  c->rcvRoom = SemAllocHeld();
  c->sndWork = SemAllocHeld();
  c->sndEnded = SemAllocHeld();
  c->lock = SemAlloc();
  // All or nothing: a partial set is released again, and the receive thread then goes straight to
  // HttpSrvConnFree without starting a send thread.
  if (!c->rcvRoom || !c->sndWork || !c->sndEnded || !c->lock) {
    SemFreeVar(&c->rcvRoom);
    SemFreeVar(&c->sndWork);
    SemFreeVar(&c->sndEnded);
    SemFreeVar(&c->lock);
    OsHeapFreeAndClear(&c->rcvBuffer);
    return Result(1, kHttpSrvErrNoSem);
  }
  c->port.context = c;
  c->port.sendAll = &PortSend;
  c->port.receive = &PortRecv;
  c->port.queryBacklog = &PortBacklog;
  SocketDisableNagle(c->socket);
  TcpStatsRow row;
  const bool usable = QtlTcpIpHlpInit(c->socket, &row);
  // 0 marks a socket without usable statistics, and PortBacklog then answers false. Such a
  // connection also gets the larger of the two buffer sizes below.
  c->tcpRow[0] = usable ? row.family : 0;
  SocketSetBufferSizes(c->listener->protocol, c->socket, 1900544,
                       usable ? 2228224 : 5242880);
  SocketDisableNagle(c->socket);
  return kHttpRcvDone;
}

// Called by the receive thread once the send thread has ended, or by HttpSrvAccept when no thread
// started. The record must not be used after it.
void HttpSrvConnFree(HttpSrvConn* c) {
  if (c->socket != INVALID_SOCKET) {
    QtlTcpCloseSocket(c->socket);
    c->socket = INVALID_SOCKET;
  }
  HttpSrvListener* l = c->listener;
  if (l) {
    Q3HlpSemLock(l->lock);
    bool found = false;
    for (HttpSrvConn** at = &l->connections; *at; at = &(*at)->next) {
      if (*at == c) {
        *at = c->next;
        found = true;
        break;
      }
    }
    // Worked out under the lock, so that of several ending connections just the one that empties
    // the list gives allGone. The stopping side waits for it and keeps the listener alive until
    // then; after giving it this function leaves the listener alone.
    const bool last = found && l->stop && !l->connections;
    Q3HlpSemUnlock(l->lock);
    if (last) Q3HlpSemUnlock(l->allGone);
  }
  c->listener = nullptr;
  c->next = nullptr;
  SemFreeVar(&c->lock);
  SemFreeVar(&c->sndEnded);
  SemFreeVar(&c->sndWork);
  SemFreeVar(&c->rcvRoom);
  OsHeapFreeAndClear(&c->rcvBuffer);
  FreeConnRecord(c);
}

namespace {

void HttpSrvRcvThread(void* argument) {
  auto* c = static_cast<HttpSrvConn*>(argument);
  // Both socket numbers are kept in locals because the closing trace line is written after the
  // connection, and perhaps the listener, is gone.
  const long sock = Sock(c->socket);
  const long lsock = ListenSock(c->listener);
  DWORD r = HttpSrvConnInit(c);
  HttpSrvSlave* noted = nullptr;
  char t1[32], t2[32];
  if (r == kHttpRcvDone) {
    if (Q3HlpBeginThread(&HttpSrvSndThread, 0, c, 0) == -1) {
      QtlLogPrintf("\r\nHTTPSrv(%ld) HTTPSrv(L%ld): Send thread would not start! ", sock, lsock);
      // Nobody else will release it; the wait below must not hang.
      Q3HlpSemUnlock(c->sndEnded);
      c->ended = 1;
    } else {
      r = HttpSrvRcvLoop(c);
      QtlLogPrintf("\r\nHTTPSrv(%ld): Rcv Loop ends (%08lX)\r\n", sock,
                   static_cast<unsigned long>(r));
      Q3HlpSemLock(c->lock);
      // The slave is noted so that a change made while the send thread finishes can be traced
      // below.
      noted = c->slave;
      const DWORD kind = r >> 16;
      // Kinds other than 0 and 3 end the connection at once. With those two the send thread may
      // finish its work, unless the connection is in tcpMode and its slave is missing or not
      // hanging up, which is turned into a failure.
      if (kind != 0 && kind != 3) {
        c->ended = 1;
      } else if (c->tcpMode && (!c->slave || !c->slave->hangup)) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): Receive ended before hangup Q0Cb %p=%s\r\n", sock,
                     static_cast<void*>(c->slave ? c->slave->slave : nullptr),
                     HttpSrvSlaveText(c->slave, t1));
        c->ended = 1;
        r = kHttpRcvFailed;
      }
      // The send thread is given its semaphore if it waits, and the 2 stays behind as the mark
      // that the receive loop is over. Both happen under the lock, so the sender cannot begin a
      // wait unnoticed in between.
      if (c->sndWaiting != 0 && c->sndWaiting != 2) Q3HlpSemUnlock(c->sndWork);
      c->sndWaiting = 2;
      Q3HlpSemUnlock(c->lock);
    }
    QtlLogPrintf("\r\nHTTPSrv(%ld): Rcv Loop end waiting for Snd to end also (%08lX)\r\n", sock,
                 static_cast<unsigned long>(r));
    // The send thread uses the same record, so nothing may be freed before it has ended.
    Q3HlpSemLock(c->sndEnded);
    QtlLogPrintf("\r\nHTTPSrv(%ld): Rcv Loop end saw Snd to end also (%08lX)\r\n", sock,
                 static_cast<unsigned long>(r));
    if (c->slave && c->slave != noted) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Rcv Loop end switch Q0Cb from %p=%s to %p\r\n", sock,
                   static_cast<void*>(noted ? noted->slave : nullptr),
                   HttpSrvSlaveText(noted, t1), static_cast<void*>(c->slave->slave));
      QtlLogPrintf("\r\nHTTPSrv(%ld): Rcv Loop end switch Q0Cb   to %p=%s\r\n", sock,
                   static_cast<void*>(c->slave->slave), HttpSrvSlaveText(c->slave, t2));
    }
    DeQueueAll(c);
  }
  HttpSrvSlave* last = c->slave;
  const void* lastBlock = last ? static_cast<void*>(last->slave) : nullptr;
  // The text is made while the connection still names the slave; after the release just this copy
  // and the bare pointer value are printed.
  HttpSrvSlaveText(last, t1);
  HttpSrvConnFree(c);
  QtlLogPrintf("\r\nHTTPSrv(%ld) HTTPSrv(L%ld): Rcv Thread ends (%u) Q0Cb %p=%s\n", sock, lsock,
               r & 0xFFFF, lastBlock, t1);
}

}  // namespace

// ---- slaves ----

HttpSrvSlave* HttpSrvParsePath(HttpSrvConn* c, BYTE form, HttpSrvSlave* current) {
  const char* target = c->parser.target;
  if (HttpLogRequests()) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Parse path '%s' ", Sock(c->socket), target);
  }
  if (std::strncmp(target, "qtw/", 4) != 0) return nullptr;
  BYTE id[20] = {};
  // The 20 bytes take 32 characters of five bits. A shorter or malformed text returns null here,
  // before anything in the connection has been changed.
  if (KxBase32Decode(id, 20, target + 4) < 20) return nullptr;
  // The last four bytes are one little-endian word: bits 0 and 1 are the counter, bits 2 to 4 the
  // form and the rest the sequence number. The value 45 gives counter 1, form 3 and sequence 1.
  DWORD w = KxLoadLe32(id + 16);
  const BYTE newForm = static_cast<BYTE>((w >> 2) & 7);
  if (HttpLogRequests()) QtlLogPrintf("Form is correct (%u) ", static_cast<unsigned>(newForm));
  std::memcpy(c->peer.tunnelId, id, 16);
  c->peer.counter = static_cast<BYTE>(w & 3);
  c->form = newForm;
  return HttpSrvFindSlave(c, newForm, form, w >> 5, current, 0, true);
}

namespace {

// Mode 0 compares the tunnel ID and the counter, so a tunnel is found again from any address or
// connection. The other modes go by the peer's address: 2 by SockAddrEqual, the rest by
// SockAddrSameHost.
bool SlaveMatches(const HttpSrvSlave* s, const HttpSrvConn* c, int mode) {
  if (mode == 0) {
    return std::memcmp(s->peer.tunnelId, c->peer.tunnelId, 16) == 0 &&
           s->peer.counter == c->peer.counter;
  }
  SockAddrRec a{}, b{};
  std::memcpy(a.addr.raw, s->peer.addr.raw, 32);
  std::memcpy(b.addr.raw, c->peer.addr.raw, 32);
  return mode == 2 ? SockAddrEqual(&a, &b) : SockAddrSameHost(&a, &b);
}

bool SameSource(const HttpSrvSlave* s, const SockAddrRec* peer) {
  SockAddrRec other{};
  std::memcpy(other.addr.raw, s->peer.addr.raw, sizeof other.addr.raw);
  return SockAddrSameHost(&other, peer);
}

// Frees a slave that never carried a packet and that nothing refers to: no job ran for it,
// no route or port names it and the application never heard of it. Listener lock and
// control-block lock held.
void DropUnprovenSlave(HttpSrvSlave* s) {
  Q0Cb* block = s->slave;
  // The slave leaves the schedule and its control block before its memory is freed, so neither the
  // clean-up nor HttpSrvSlaveOf can reach the dead record.
  HttpSrvUnscheduleSlave(s);
  s->slave = nullptr;
  if (block) block->lineData = nullptr;
  SemFreeVar(&s->dataReady);
  SemFreeVar(&s->sendLock);
  s->~HttpSrvSlave();
  std::memset(static_cast<void*>(s), 0x5A, sizeof *s);
  OsHeapFree(s);
  if (block) g_core.freeSlave(block);
}

// Makes room for one more slave that has carried no packet yet, within the listener's
// limits in all and per source, by letting the oldest idle such slave go (the source's own
// first). False when every one of them is busy. Listener lock and control-block lock held.
bool RoomForPendingSlave(HttpSrvConn* c) {
  HttpSrvListener* l = c->listener;
  SockAddrRec peer{};
  std::memcpy(peer.addr.raw, c->peer.addr.raw, sizeof peer.addr.raw);
  const DWORD now = Now();
  DWORD total = 0, fromSource = 0;
  HttpSrvSlave* oldest = nullptr;
  HttpSrvSlave* oldestOfSource = nullptr;
  DWORD oldestIdle = 0, oldestOfSourceIdle = 0;
  for (TPC* line = l->lines; line; line = line->nextOnListener) {
    if (!line->q0cb) continue;
    for (Q0Cb* b = line->q0cb->nextSlave; b; b = b->nextSlave) {
      HttpSrvSlave* s = HttpSrvSlaveOf(b);
      if (!s || s->proven || s->hangup) continue;
      ++total;
      const bool same = SameSource(s, &peer);
      if (same) ++fromSource;
      // A busy slave counts towards both limits but cannot be chosen to go.
      if (s->pendCnt.load() != 0) continue;
      const DWORD idle = now - s->idleSince.load();
      if (!oldest || idle >= oldestIdle) {
        oldest = s;
        oldestIdle = idle;
      }
      if (same && (!oldestOfSource || idle >= oldestOfSourceIdle)) {
        oldestOfSource = s;
        oldestOfSourceIdle = idle;
      }
    }
  }
  HttpSrvSlave* victim;
  // The source's own limit is looked at first, so a source that has used up its share loses one of
  // its own slaves and not another's. With a limit of 4 and 4 pending, its longest idle one makes
  // room for the new one.
  if (fromSource >= l->maxPendingPerSource) {
    victim = oldestOfSource;
  } else if (total >= l->maxPending) {
    victim = oldest;
  } else {
    return true;
  }
  char t[32];
  // No victim means that each candidate has work pending; the new tunnel is refused and the
  // existing ones stay.
  if (!victim) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): New tunnel refused: %u pending, %u from this source, "
                 "all busy (limits %u, %u)\r\n", Sock(c->socket), total, fromSource,
                 l->maxPending, l->maxPendingPerSource);
    return false;
  }
  QtlLogPrintf("\r\nHTTPSrv(%ld): %u pending tunnels, %u from this source (limits %u, %u): "
               "oldest idle Q0Cb %p=%s goes\r\n", Sock(c->socket), total, fromSource,
               l->maxPending, l->maxPendingPerSource, static_cast<void*>(victim->slave),
               HttpSrvSlaveText(victim, t));
  if (HttpSrvSlaveReferenced(l, victim)) {
    // A connection still names it: it gets a 404 or its end, and the clean-up frees it.
    SetHangup(victim, kHttpSrvHangupEvicted);
    HttpSrvEndConnsOf(l, victim);
  } else {
    DropUnprovenSlave(victim);
  }
  return true;
}

void StopDepth(HttpSrvConn* c) {
  // Already negative means switched off, and the lock is not needed for that.
  if (c->depth < 0) return;
  Q3HlpSemLock(c->lock);
  c->depth = -1;
  Q3HlpSemUnlock(c->lock);
}

}  // namespace

HttpSrvSlave* HttpSrvFindSlave(HttpSrvConn* c, BYTE newForm, BYTE oldForm, DWORD seq,
                               HttpSrvSlave* current, int mode, bool create) {
  // The usual case on a kept connection: the next request names the same slave, and no listener or
  // control-block lock is taken.
  if (current && SlaveMatches(current, c, mode)) {
    // Depth ends when the form changes or a sequence number is skipped. After 7, an 8 keeps it and
    // a 9 stops it; a 0 on either side means that there is no number to compare.
    if (c->depth >= 0 &&
        (newForm != oldForm || (seq != 0 && c->seq != 0 && seq != c->seq + 1))) {
      StopDepth(c);
    }
    c->seq = seq;
    return current;
  }
  StopDepth(c);
  c->seq = seq;
  HttpSrvListener* l = c->listener;
  // The locks are taken in the order listener, control blocks, connection. The listener's lock
  // stays held until the found slave is stored in the connection.
  Q3HlpSemLock(l->lock);
  CbLock();
  const int family = c->peer.addr.sa.sa_family;
  TPC* candidate = nullptr;
  HttpSrvSlave* found = nullptr;
  for (TPC* line = l->lines; line && !found; line = line->nextOnListener) {
    if (!LineFitsFamily(line, family)) continue;
    // A new slave goes to the first fitting line that is neither in callMode nor stopping.
    // Existing slaves are looked for on every fitting line, those two kinds included.
    if (!candidate && !line->callMode && !line->stopping) candidate = line;
    for (Q0Cb* b = line->q0cb->nextSlave; b; b = b->nextSlave) {
      HttpSrvSlave* s = HttpSrvSlaveOf(b);
      if (s && SlaveMatches(s, c, mode)) {
        found = s;
        break;
      }
    }
  }
  if (!found && candidate && create && RoomForPendingSlave(c)) {
    // In the address modes the request brought no tunnel ID, so a left-over one is cleared before
    // it is copied into the new slave.
    if (mode != 0) {
      std::memset(c->peer.tunnelId, 0, 16);
      c->peer.counter = 0;
    }
    c->peer.spare = 0;
    // The control-block lock is given up because HttpSrvNewSlave takes it itself. The listener's
    // lock stays, so another connection cannot create the same tunnel meanwhile.
    CbUnlock();
    Q0Cb* block = HttpSrvNewSlave(candidate->q0cb, &c->peer, c->socket);
    CbLock();
    if (block) found = HttpSrvSlaveOf(block);
  }
  if (found) {
    // Named before the listener's lock goes, so that no clean-up or eviction frees it
    // between this look-up and the caller's use.
    if (c->lock) Q3HlpSemLock(c->lock);
    c->slave = found;
    if (c->lock) Q3HlpSemUnlock(c->lock);
  }
  Q3HlpSemUnlock(l->lock);
  if (found) {
    c->peer.spare = found->peer.spare;
    if (mode != 0) {
      std::memcpy(c->peer.tunnelId, found->peer.tunnelId, 16);
      c->peer.counter = found->peer.counter;
    }
  }
  CbUnlock();
  return found;
}

Q0Cb* HttpSrvNewSlave(Q0Cb* listening, const HttpSrvPeer* peer, SOCKET socket) {
  char text[32];
  // This record lives only to lend its peer data to HttpSrvSlaveText; the real one does not exist
  // yet.
  HttpSrvSlave probe{};
  probe.peer = *peer;
  const DWORD now = Now();
  QtlLogPrintf("\r\nQTL%s(%ld) New Incoming connection @%07lu.%03lu, ID=%s\r\n",
               QtlProtocolName(listening->protocol), Sock(socket), Secs(now), Millis(now),
               HttpSrvSlaveText(&probe, text));
  auto* line = static_cast<TPC*>(listening->lineData);
  if (line && !line->sessionPosted) {
    SockAddrRec rec{};
    std::memcpy(rec.addr.raw, peer->addr.raw, 32);
    g_core.listenPost(line, &rec, socket);
  }
  // Tested after the post above, so the post is made even when the listening block is not in
  // session state and the connection is then turned away.
  if (listening->state != kQ0CbStatSession) return nullptr;
  Q0Cb* block = g_core.newSlave(listening);
  if (!block) return nullptr;
  void* mem = OsHeapAlloc4(sizeof(HttpSrvSlave));
  if (!mem) {
    g_core.freeSlave(block);
    return nullptr;
  }
  auto* s = new (mem) HttpSrvSlave{};
  CbLock();
  block->lineData = s;
  const WORD poll = line ? line->settings.pollSeconds : 0;
  // Values from 1 to 3600 are taken and everything else gives 30: both 0 and 3601 end up as 30
  // seconds.
  s->pollSeconds = (poll >= 1 && poll <= 3600) ? poll : 30;
  s->slave = block;
  s->peer = *peer;
  // Idle time counts from the creation, so RoomForPendingSlave does not take a brand-new slave for
  // the oldest.
  s->idleSince.store(Now());
  HttpJobInit(&s->hangupJob, &taskHangup, 15, 0);
  CbUnlock();
  s->dataReady = SemAlloc();
  s->sendLock = SemAlloc();
  if (!s->dataReady || !s->sendLock) {
    SemFreeVar(&s->dataReady);
    SemFreeVar(&s->sendLock);
    // The block lets go of the record under the control-block lock before the record is freed,
    // since others reach it through lineData.
    CbLock();
    block->lineData = nullptr;
    CbUnlock();
    s->~HttpSrvSlave();
    std::memset(static_cast<void*>(s), 0x5A, sizeof *s);
    OsHeapFree(s);
    g_core.freeSlave(block);
    return nullptr;
  }
  block->state = kQ0CbStatSession;
  // The clean-up first looks at it when it could have been idle for the idle limit.
  HttpSrvScheduleSlave(s, HttpSrvIdleLimit());
  return block;
}

namespace {
void HttpSrvCleanupThreadMain(void* argument) {
  HttpSrvCleanupThread(static_cast<HttpSrvListener*>(argument));
}
}  // namespace

// ---- the TCP driver's view of the server ----

namespace {

// Takes a reference that HttpSrvReleaseListenerLocked, installed beside it, gives back. While it
// is held the listener is not freed, even when stopped.
void NbRetain(HttpSrvListener* l) {
  if (!l) return;
  Q3HlpSemLock(l->lock);
  ++l->users;
  Q3HlpSemUnlock(l->lock);
}
bool NbLineReferenced(TPC* line) { return line && HttpSrvLineReferenced(line->listener, line); }
void NbEndLine(TPC* line, int) {
  if (line) HttpSrvEndLine(line->listener, line);
}
void NbHangUpLine(TPC* line, int) {
  if (line) HttpSrvHangUpLine(line->listener, line);
}
void NbHangUpSlave(Q0Cb* cb, int reason) {
  HttpSrvSlave* s = HttpSrvSlaveOf(cb);
  // A listening block, or a slave block whose record is already gone, is traced and otherwise
  // ignored.
  if (!s) {
    QtlLogPrintf("\r\nQTLTCPHangUp(%p): Bad args! ", static_cast<void*>(cb));
    return;
  }
  HttpSrvHangUpSlave(s, static_cast<DWORD>(reason));
}
void NbDerefSart(Q0Cb* cb, QtlSartEntry* entry) { HttpSrvDerefSart(HttpSrvSlaveOf(cb), entry); }
void NbProtMsg(Q0Cb* cb, WORD type, const BYTE* payload, DWORD length, const BYTE* address) {
  HttpSrvSlave* s = HttpSrvSlaveOf(cb);
  if (s) HttpSrvProtMsg(s, type, payload, length, address);
}
void NbSendWake(Q0Cb* cb) { HttpSrvSendWake(HttpSrvSlaveOf(cb)); }

}  // namespace

// Hands the server's entry points to the TCP driver as a table. Only the members named here are
// written; others keep what they held.
void HttpSrvFillNeighbours(TcpLineNeighbours* n) {
  if (!n) return;
  n->listenOpen = &HttpSrvListenOpen;
  n->listenClose = &HttpSrvListenClose;
  n->retainListener = &NbRetain;
  n->releaseListener = &HttpSrvReleaseListenerLocked;
  n->lineReferenced = &NbLineReferenced;
  n->endLine = &NbEndLine;
  n->hangUpLine = &NbHangUpLine;
  n->hangUpSlave = &NbHangUpSlave;
  n->derefSart = &NbDerefSart;
  n->protMsg = &NbProtMsg;
  n->sendWake = &NbSendWake;
}
