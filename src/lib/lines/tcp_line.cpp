#include "lib/lines/tcp_line.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/tunnel_exchange.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/net/wsa_errors.h"
#include "platform/sys/error.h"

namespace {

// ---- per-block settings and neighbours ----

std::mutex g_settingsMutex;
std::unordered_map<Q0Cb*, std::unique_ptr<TcpLineSettings>>& SettingsMap() {
  static std::unordered_map<Q0Cb*, std::unique_ptr<TcpLineSettings>> map;
  return map;
}

TcpLineNeighbours g_neighbours;

unsigned long Sec(DWORD tick) { return static_cast<unsigned long>(tick / 1000); }
unsigned long Ms(DWORD tick) { return static_cast<unsigned long>(tick % 1000); }
unsigned long Cs(DWORD tick) { return static_cast<unsigned long>((tick % 1000) / 10); }

WORD Swap16(WORD v) { return static_cast<WORD>((v >> 8) | (v << 8)); }

bool IsMaster(const Q0Cb* cb) { return cb->master == nullptr || cb->master == cb; }

// A failed operation on a block below "failed" leaves its halves there (the owner reads
// them); a block already failed or ending keeps what it has.
void FailBlock(Q0Cb* cb, DWORD result) {
  QtlEngineLock();
  if (cb->state < kQ0CbStatFailed) {
    cb->protErr = QtlLineResultError(result);
    cb->err = QtlLineResultCode(result);
    cb->state = kQ0CbStatFailed;
  }
  QtlEngineUnlock();
}

void SemRelease(DWORD sem) {
  if (sem != 0) Q3HlpSemUnlock(sem);
}

void SemDrop(DWORD* sem) {
  if (*sem != 0) {
    SemFree(*sem);
    *sem = 0;
  }
}

// A signal semaphore: a wait on it passes after a release.
DWORD SemAllocHeld() {
  const DWORD sem = SemAlloc();
  if (sem != 0) Q3HlpSemLock(sem);
  return sem;
}

void LineLock(TPC* line) { Q3HlpSemLock(line->lineLock); }
void LineUnlock(TPC* line) { Q3HlpSemUnlock(line->lineLock); }

void RetainListener(TPC* line) {
  if (line->listener && g_neighbours.retainListener) g_neighbours.retainListener(line->listener);
}
void ReleaseListener(HttpSrvListener* listener) {
  if (listener && g_neighbours.releaseListener) g_neighbours.releaseListener(listener);
}

void CloseConnSocket(TPC_EACH* conn) {
  const SOCKET s = conn->socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) {
    // A receive blocked on the socket wakes only by a shutdown; a close alone leaves it.
    ws::shutdown(s, SD_BOTH);
    QtlTcpCloseSocket(s);
  }
}

// Text of a transport address; empty for an address never set.
void AddressText(char* text, std::size_t size, const QtlName& address) {
  text[0] = '\0';
  if (address.type() == 0) return;
  NodeAddrText(text, size, &address);
}

}  // namespace

// ---- settings and neighbours ----

void QtlTcpSetLineSettings(Q0Cb* cb, const TcpLineSettings* settings) {
  std::lock_guard<std::mutex> guard(g_settingsMutex);
  if (!settings) {
    SettingsMap().erase(cb);
    return;
  }
  auto& slot = SettingsMap()[cb];
  if (!slot) slot = std::make_unique<TcpLineSettings>();
  *slot = *settings;
}

TcpLineSettings* QtlTcpLineSettings(Q0Cb* cb) {
  std::lock_guard<std::mutex> guard(g_settingsMutex);
  auto it = SettingsMap().find(cb);
  return it == SettingsMap().end() ? nullptr : it->second.get();
}

void QtlTcpSetNeighbours(const TcpLineNeighbours* neighbours) {
  g_neighbours = neighbours ? *neighbours : TcpLineNeighbours{};
}

const TcpLineNeighbours& QtlTcpNeighbours() { return g_neighbours; }

// ---- protocol load and block open/close ----

WORD QtlTcpLoadProtocol() { return SocketLoadWinsock(kQtlProtocolTcp); }
WORD QtlTcpV6LoadProtocol() { return SocketLoadWinsock(kQtlProtocolTcpV6); }
void QtlTcpUnloadProtocol() { SocketUnload(kQtlProtocolTcp); }
void QtlTcpV6UnloadProtocol() { SocketUnload(kQtlProtocolTcpV6); }

void QtlLineOpen(Q0Cb* cb, BYTE protocol) {
  if (!cb) return;
  if (cb->protocol == 0) cb->protocol = protocol;
  cb->extHeader = 0;
  // The transport sizes the block's send buffer from these right after this entry, so
  // they must already be what the call or listen will use.
  const TcpLineSettings* s = QtlTcpLineSettings(cb);
  const WORD max = static_cast<WORD>(QtlTcpMaxPacket(s ? s->cfgMaxPacket : cb->maxPacketLen));
  cb->maxPacketLen = max;
  cb->readMaxPacketLen = max;
  QtlTcpPortsToNet(cb);
}

void QtlTcpLineOpen(Q0Cb* cb) { QtlLineOpen(cb, kQtlProtocolTcp); }
void QtlTcpV6LineOpen(Q0Cb* cb) { QtlLineOpen(cb, kQtlProtocolTcpV6); }

void QtlTcpPortsToNet(Q0Cb* cb) {
  if (!cb) return;
  if (TcpLineSettings* s = QtlTcpLineSettings(cb)) {
    s->ownPort = Swap16(s->ownPort);
    s->callPort = Swap16(s->callPort);
  }
}

void QtlTcpInstall() {
  static QtlProtocolRecord table[kQtlProtocolCount];
  const QtlProtocolRecord* current = QtlGetProtocolTable();
  if (current != table)
    for (int i = 0; i < kQtlProtocolCount; ++i) table[i] = current[i];
  for (BYTE n : {kQtlProtocolTcp, kQtlProtocolTcpV6}) {
    QtlProtocolRecord& r = table[n];
    r.present = 1;
    r.routeFlagA = 0;
    r.routeFlagB = 1;
    r.addrCmpOffset = static_cast<WORD>(kQtlSockAddrSize);
    r.addrCmpLength = static_cast<WORD>(kQtlTunnelIdSize);
    QtlLineDriverEntries e;
    const bool v6 = n == kQtlProtocolTcpV6;
    e.loadProtocol = v6 ? QtlTcpV6LoadProtocol : QtlTcpLoadProtocol;
    e.unloadProtocol = v6 ? QtlTcpV6UnloadProtocol : QtlTcpUnloadProtocol;
    e.openLine = v6 ? QtlTcpV6LineOpen : QtlTcpLineOpen;
    e.call = QTLTCPCall;
    e.listen = QTLTCPListen;
    e.hangUp = QTLTCPHangUp;
    e.closeLine = QtlTcpPortsToNet;
    e.derefSart = QTLTCPDerefSart;
    e.protMsg = QTLTCPProtMsg;
    e.sendWake = QTLTCPSendWake;
    r.entries = e;
  }
  QtlSetProtocolTable(table);
}

// ---- line record ----

DWORD QtlTcpMaxPacket(DWORD configured) {
  return (configured < kTcpMinPacket || configured > kTcpMaxPacket) ? kTcpMaxPacket : configured;
}

DWORD QtlTcpInit(TPC* line, Q0Cb* cb) {
  if (!line || !cb) return QtlLineResult(kSockErrBadArgument, WSAEFAULT);
  HttpGetOptions();
  line->logRequests = HttpLogRequests() ? 1 : 0;
  line->logResponses = HttpLogResponses() ? 1 : 0;
  line->q0cb = cb;
  TcpLineSettings* own = QtlTcpLineSettings(cb);
  line->settings = own ? *own : TcpLineSettings{};
  if (!own) line->settings.cfgMaxPacket = cb->maxPacketLen;

  const DWORD max = QtlTcpMaxPacket(line->settings.cfgMaxPacket);
  line->settings.cfgMaxPacket = static_cast<WORD>(max);
  if (own) own->cfgMaxPacket = static_cast<WORD>(max);
  cb->maxPacketLen = static_cast<WORD>(max);
  cb->readMaxPacketLen = static_cast<WORD>(max);
  line->maxPacket = max;
  line->requestBufSize = max * 4 + 5120;

  cb->extHeader = 0;
  std::memset(cb->ownNode, 0, sizeof(cb->ownNode));
  line->pathReady = line->settings.fastCall != 0 ? 1 : 0;

  const bool v6 = cb->protocol == kQtlProtocolTcpV6;
  line->ipv6Line = v6 ? 1 : 0;
  const int family = v6 ? AF_INET6 : AF_INET;
  const WORD port = Swap16(line->settings.ownPort);  // kept in network order since OpenCb
  SockAddrInit(&line->bindAddr, family, port);
  if (line->settings.ownAddress.type() != 0) {
    SockAddrRec from;
    SockAddrInit(&from, family, port);
    if (SockAddrFromNode(&from, &line->settings.ownAddress) == 0 &&
        SockAddrConvert(&from, family) != 0) {
      SockAddrSetPort(&from, port);
      line->bindAddr = from;
    }
  }

  const WORD bind = GetIniFileInt("TCP", "BindToRecvPort", 32767);
  line->bindRecvPortMode = bind == 0 ? kTcpBindNever : bind == 1 ? kTcpBindAlways : kTcpBindAuto;

  line->lineLock = SemAlloc();
  line->callGateSem = SemAllocHeld();
  if (line->lineLock == 0 || line->callGateSem == 0)
    return QtlLineResult(kTcpErrSemaphore, ERROR_NOT_ENOUGH_MEMORY);
  cb->lineData = line;
  return 0;
}

void QtlTcpLineNode(TPC* line) {
  // The engine keeps no fixed-node identity here, so a calling line always shows a fresh
  // node: peers tell calls apart by it.
  QtlRandomAddress(line->q0cb->ownNode);
}

void QtlTcpOpenGate(TPC* line) {
  if (!line) return;
  LineLock(line);
  const DWORD gate = line->callGateSem.load();
  if (gate != 0) Q3HlpSemUnlock(gate);
  LineUnlock(line);
}

bool QtlTcpConnAllocate(TPC_EACH* conn) {
  TPC* line = conn->line;
  conn->rcvBuf = new (std::nothrow) BYTE[line->q0cb->readMaxPacketLen ? line->q0cb->readMaxPacketLen
                                                                       : line->maxPacket];
  bool ok = conn->rcvBuf != nullptr;
  for (auto& slot : conn->slots) {
    if (!ok) break;
    slot.buffer = new (std::nothrow) BYTE[kTcpSlotHeaderRoom + line->requestBufSize];
    ok = slot.buffer != nullptr;
  }
  if (ok) {
    conn->lock = SemAlloc();
    conn->rcvEndedSem = SemAllocHeld();
    conn->sendPermitSem = SemAllocHeld();
    conn->threadSem = SemAllocHeld();
    ok = conn->lock && conn->rcvEndedSem && conn->sendPermitSem && conn->threadSem;
  }
  if (!ok) QtlTcpConnRelease(conn);
  return ok;
}

void QtlTcpConnRelease(TPC_EACH* conn) {
  delete[] conn->rcvBuf;
  conn->rcvBuf = nullptr;
  for (auto& slot : conn->slots) {
    delete[] slot.buffer;
    slot = TcpRequestSlot{};
  }
  SemDrop(&conn->lock);
  SemDrop(&conn->rcvEndedSem);
  SemDrop(&conn->sendPermitSem);
  SemDrop(&conn->threadSem);
}

// ---- statistics ----

bool QtlTcpIpHlpInit(SOCKET socket, TcpStatsRow* row) {
  const char* stage = nullptr;
  SockAddrRec local, remote;
  if (!row || socket == INVALID_SOCKET) {
    stage = "Bad arg";
  } else if (SocketGetName(socket, &local) != 0) {
    stage = "locAddr";
  } else if (SocketGetPeer(socket, &remote) != 0) {
    stage = "remAddr";
  } else if (!(local.addr.sa.sa_family == AF_INET && remote.addr.sa.sa_family == AF_INET) &&
             (SockAddrConvert(&local, AF_INET6) == 0 || SockAddrConvert(&remote, AF_INET6) == 0)) {
    stage = "AF";
  }
  if (!stage) {
    row->socket = socket;
    std::memcpy(&row->local, local.addr.raw, sizeof(local.addr.raw));
    std::memcpy(&row->remote, remote.addr.raw, sizeof(remote.addr.raw));
    TcpSendQueueInfo info{};
    const int rc = GetTcpSendQueueInfo(socket, &info);
    if (rc != 0) {
      QtlLogPrintf("\nIpHlp enable result: %d, %ld(%08lX) ", rc, 0L, 0UL);
      stage = "Enable";
    } else if (info.curRetxQueue + info.curAppWQueue >= 2) {
      QtlLogPrintf("\nIpHlp init calls result: %d, %ld(%08lX) ", rc,
                   static_cast<long>(info.curRetxQueue), static_cast<unsigned long>(info.curAppWQueue));
      stage = "BadResult";
    }
  }
  if (stage) {
    QtlLogPrintf("\nIpHlp init fail: %s ", stage);
    if (row) row->family = 0;
    return false;
  }
  row->family = static_cast<BYTE>(local.addr.sa.sa_family);
  QtlLogText("\nIpHlp init ok ");
  return true;
}

bool QtlTcpIpHlpIdle(const TcpStatsRow* row) {
  if (!row || row->family == 0) return true;
  TcpSendQueueInfo info{};
  if (GetTcpSendQueueInfo(row->socket, &info) != 0) return true;
  return info.curRetxQueue == 0 && info.curAppWQueue == 0;
}

// ---- connecting ----

bool QtlTcpNextAddress(TPC_EACH* conn, bool sawPackets) {
  TPC* line = conn->line;
  if (sawPackets) {
    conn->addrRound = 1;
    return true;
  }
  if (++conn->addrIndex < line->addrCount) return true;
  if (conn->addrRound != 0 && conn->addrRound < 2 && line->addrCount != 0) {
    ++conn->addrRound;
    conn->addrIndex = 0;
    return true;
  }
  return false;
}

bool QtlTcpConnect(TPC_EACH* conn, DWORD* result) {
  TPC* line = conn->line;
  Q0Cb* cb = line->q0cb;
  *result = 0;
  for (;;) {
    if (conn->addrIndex >= line->addrCount) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to no more addresses ", conn->index, cb);
      *result = QtlLineResult(kTcpErrNoAddress, WSAEADDRNOTAVAIL);
      if (conn->index == 0) QtlTcpPgrDoNoMoreSessionPost(line, true, *result);
      return false;
    }
    SockAddrRec local = line->bindAddr;
    if (conn->index != 0 || conn->repeatedAttempt || line->bindRecvPortMode == kTcpBindNever)
      SockAddrClearPort(&local);
    SOCKET s = INVALID_SOCKET;
    const DWORD created = SocketCreate(&s, &local, true, true);
    if (created != 0) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to SockAlloc err=(%u,%u) ", conn->index,
                   cb, QtlLineResultCode(created), QtlLineResultError(created));
      *result = created;
      return false;
    }
    if (line->hangupReceived) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to hangup complete(2) ", conn->index, cb);
      QtlTcpCloseSocket(s);
      return false;
    }
    SocketDisableNagle(s);
    SocketSetBufferSizes(cb->protocol, s, kTcpSysRecvBuffer, kTcpSysSendBufferBefore);
    SocketDisableNagle(s);

    SockAddrRec& peer = line->addrList[conn->addrIndex];
    TunnelHostText(conn->hostText, sizeof(conn->hostText), peer.text, SockAddrDisplayPort(&peer));
    const DWORD start = Q3HlpGetTickTime();
    QtlLogPrintf("\r\nHTTPCln(%u/%p): @%07lu.%03lu connect to (%s) ", conn->index, cb, Sec(start),
                 Ms(start), conn->hostText);
    const int length = peer.addr.sa.sa_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                                           : static_cast<int>(sizeof(sockaddr_in));
    if (QtlTcpPgrConnectWithTimeout(s, &peer.addr.sa, length, kTcpConnectTimeoutSec) == 0) {
      const DWORD now = Q3HlpGetTickTime();
      QtlLogPrintf("\r\nHTTPCln(%u/%p): connected @%07lu.%03lu", conn->index, cb, Sec(now), Ms(now));
      if (line->hangupReceived) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to hangup complete(3) ", conn->index, cb);
        QtlTcpCloseSocket(s);
        return false;
      }
      SocketDisableNagle(s);
      const bool stats = QtlTcpIpHlpInit(s, &conn->tcpRow);
      SocketSetBufferSizes(cb->protocol, s, kTcpSysRecvBuffer,
                           stats ? kTcpSysSendBufferBefore : kTcpSysSendBufferAfter);
      SocketDisableNagle(s);
      std::memcpy(conn->lineAddress, peer.addr.raw, kQtlSockAddrSize);
      conn->repeatedAttempt = 0;
      conn->socket = s;
      return true;
    }
    const DWORD error = GetLastError();
    const DWORD failed = QtlLineResult(kTcpErrConnect, static_cast<WORD>(error));
    const DWORD now = Q3HlpGetTickTime();
    QtlLogPrintf("\r\nHTTPCln(%u/%p): connect failed err=%u @%07lu.%03lu ", conn->index, cb,
                 static_cast<unsigned>(error), Sec(now), Ms(now));
    QtlTcpCloseSocket(s);
    if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
    if (conn->index == 0 && line->bindRecvPortMode == kTcpBindAuto && !conn->repeatedAttempt &&
        SockAddrPort(&line->bindAddr) != 0 && now - start < kTcpQuickFailMs) {
      conn->repeatedAttempt = 1;
      continue;
    }
    conn->repeatedAttempt = 0;
    if (!QtlTcpNextAddress(conn, false)) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to no more addresses ", conn->index, cb);
      *result = failed;
      if (conn->index == 0) QtlTcpPgrDoNoMoreSessionPost(line, true, failed);
      return false;
    }
  }
}

// ---- raw framing ----

BYTE* QtlTcpRawReceive(TPC_EACH* conn, BYTE* begin, BYTE* end, bool inHttpBody,
                       TcpRawOutcome* outcome) {
  // One loop hands whole packets up for the raw receiver and the tunnel's bodies.
  return HttpClnFeedStream(conn, begin, end, inHttpBody, outcome);
}

// ---- pipelined raw receive ----

namespace {

// The buffer is used as a ring in two runs: the checker works on the first run while the
// reader fills it on, and once the tail has too little room the reader starts a second run
// behind a headroom of one share at the buffer's front, up to where the checker still keeps
// bytes. When the checker has offered every byte of the first run, it copies the packet
// beginning it keeps into the headroom, right in front of the second run, and goes on there.
// Neither stage waits for the other to empty the buffer: the checker's copy is less than a
// packet, and the reader waits only while no room is left at all. A buffer whose front share
// cannot hold the longest packet the feed takes keeps the plain way: the reader slides the
// kept bytes to the front once the checker has caught up.
constexpr DWORD kPipeSlideShare = 8;
constexpr DWORD kPipeMinBuffer = 64 * 1024;

struct PipeState {
  const TcpRawPipe* pipe = nullptr;
  BYTE* buffer = nullptr;
  DWORD size = 0;
  DWORD headroom = 0;  // the front share: where a kept packet beginning goes at the switch
  std::mutex mutex;
  std::condition_variable toChecker;  // new bytes, or the reads are over
  std::condition_variable toReader;   // the checker took bytes, caught up or stopped
  // The first run: [begin, fedTo) has been offered to the feed and is kept by it; [fedTo,
  // end) is new.
  DWORD begin = 0;
  DWORD fedTo = 0;
  DWORD end = 0;
  // The second run, [headroom, wrapEnd), while `wrapped`.
  bool wrapped = false;
  DWORD wrapEnd = 0;
  bool readsOver = false;
  bool checkerWaits = false;
  bool readerWaits = false;
  bool stopped = false;
  bool checkerDone = false;
};

// The first run has been offered whole and the packet beginning it keeps fits the headroom:
// it goes in front of the second run, which becomes the first. Under the state's mutex; a
// read into the second run may be in progress.
void SwitchRuns(PipeState* s) {
  const DWORD kept = s->end - s->begin;
  std::memcpy(s->buffer + s->headroom - kept, s->buffer + s->begin, kept);
  s->begin = s->headroom - kept;
  s->fedTo = s->headroom;
  s->end = s->wrapEnd;
  s->wrapped = false;
}

// The same when the kept bytes are more than the headroom holds (a buffer of fewer shares
// than a packet takes): the second run, if any, moves up behind them. Under the state's
// mutex, with no read in progress.
void JoinRuns(PipeState* s) {
  std::vector<BYTE> kept(s->buffer + s->begin, s->buffer + s->end);
  if (kept.size() > s->size - s->headroom) {
    // The feed keeps at most a packet's beginning; more cannot be a packet.
    if (s->pipe->discarded) s->pipe->discarded(s->pipe->context);
    kept.clear();
  }
  const DWORD second = s->wrapEnd - s->headroom;
  std::memmove(s->buffer + kept.size(), s->buffer + s->headroom, second);
  if (!kept.empty()) std::memcpy(s->buffer, kept.data(), kept.size());
  s->begin = 0;
  s->fedTo = static_cast<DWORD>(kept.size());
  s->end = s->fedTo + second;
  s->wrapped = false;
}

bool KeptFitsHeadroom(const PipeState* s) { return s->end - s->begin <= s->headroom; }

void CheckerLoop(PipeState* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    // A second run is taken up at once when the kept bytes fit in front of it; otherwise
    // the reader joins the runs between its reads.
    while (s->fedTo == s->end && !s->readsOver && (!s->wrapped || !KeptFitsHeadroom(s))) {
      s->checkerWaits = true;
      s->toReader.notify_one();
      s->toChecker.wait(lock);
    }
    s->checkerWaits = false;
    if (s->fedTo == s->end) {
      if (!s->wrapped) break;  // the reads are over and every byte has been offered
      if (KeptFitsHeadroom(s)) {
        SwitchRuns(s);
      } else {
        JoinRuns(s);  // the reads are over: none is in progress
      }
      if (s->readerWaits) s->toReader.notify_one();
      continue;
    }
    const DWORD from = s->begin;
    const DWORD to = s->end;
    s->fedTo = to;
    lock.unlock();
    bool stop = false;
    BYTE* kept = s->pipe->feed(s->pipe->context, s->buffer + from, s->buffer + to, &stop);
    lock.lock();
    if (kept < s->buffer + from || kept > s->buffer + to) kept = s->buffer + to;
    s->begin = static_cast<DWORD>(kept - s->buffer);
    if (stop) {
      s->stopped = true;
      break;
    }
    // The bytes taken may be the room a second run waits for.
    if (s->readerWaits) s->toReader.notify_one();
  }
  s->checkerDone = true;
  s->checkerWaits = true;
  const bool stopped = s->stopped;
  s->toReader.notify_one();
  lock.unlock();
  // The reader may sit in a read that nothing else would end.
  if (stopped && s->pipe->wake) s->pipe->wake(s->pipe->context);
}

}  // namespace

DWORD QtlTcpPipeBufferSize(DWORD maxPacket) {
  const DWORD size = (maxPacket ? maxPacket : kTcpMaxPacket) * kPipeSlideShare;
  return size < kPipeMinBuffer ? kPipeMinBuffer : size;
}

TcpPipeEnd QtlTcpPipedReceive(const TcpRawPipe& pipe, DWORD bufferSize, const BYTE* held,
                              DWORD heldLength, int* lastRead) {
  if (lastRead) *lastRead = 0;
  if (!pipe.read || !pipe.feed || (heldLength && !held)) return TcpPipeEnd::kNotStarted;
  const DWORD minRoom = bufferSize / kPipeSlideShare;
  if (minRoom == 0 || heldLength > bufferSize - minRoom) return TcpPipeEnd::kNotStarted;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
  if (!buffer) return TcpPipeEnd::kNotStarted;
  if (heldLength) std::memcpy(buffer.get(), held, heldLength);
  PipeState s;
  s.pipe = &pipe;
  s.buffer = buffer.get();
  s.size = bufferSize;
  s.headroom = minRoom;
  s.end = heldLength;
  std::thread checker;
  try {
    checker = std::thread(CheckerLoop, &s);
  } catch (const std::system_error&) {
    return TcpPipeEnd::kNotStarted;
  }
  // The checker can switch runs by itself only when what it keeps always fits in front.
  const bool ringOk = pipe.packetLimit != 0 && pipe.packetLimit <= s.headroom;
  int n = 0;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.stopped) break;
    // Where the next read goes and how much room it has.
    DWORD at = 0, room = 0;
    for (;;) {
      if (s.stopped) break;
      if (s.wrapped && s.checkerWaits && s.fedTo == s.end && !KeptFitsHeadroom(&s)) {
        JoinRuns(&s);
        s.toChecker.notify_one();
        continue;
      }
      if (s.wrapped) {
        at = s.wrapEnd;
        room = s.begin > at ? s.begin - at : 0;
        if (room > 0) break;
      } else if (s.size - s.end >= minRoom) {
        at = s.end;
        room = s.size - at;
        break;
      } else if (ringOk && s.begin >= s.headroom + minRoom) {
        // A second run behind the headroom, up to the first byte the checker keeps.
        s.wrapped = true;
        s.wrapEnd = s.headroom;
        continue;
      } else if (s.checkerWaits && s.fedTo == s.end) {
        // The kept bytes leave no room for a second run: with the checker waiting for
        // bytes, they move to the front, as in front of an empty second run.
        s.wrapEnd = s.headroom;
        JoinRuns(&s);
        continue;
      }
      s.readerWaits = true;
      s.toReader.wait(lock);
      s.readerWaits = false;
    }
    if (s.stopped) break;
    lock.unlock();
    n = pipe.read(pipe.context, s.buffer + at, room);
    lock.lock();
    if (n <= 0) break;
    // The checker may have switched to the second run meanwhile; the bytes still follow
    // whichever run ends where they were read.
    if (s.wrapped && at == s.wrapEnd) {
      s.wrapEnd = at + static_cast<DWORD>(n);
    } else {
      s.end = at + static_cast<DWORD>(n);
    }
    if (s.checkerWaits) s.toChecker.notify_one();
  }
  s.readsOver = true;
  s.toChecker.notify_one();
  lock.unlock();
  checker.join();
  if (lastRead) *lastRead = n;
  return s.stopped ? TcpPipeEnd::kStopped : TcpPipeEnd::kReadEnded;
}

// ---- session posts ----

void QtlTcpDoListenPost(TPC* line, const SockAddrRec* address, SOCKET socket) {
  Q0Cb* cb = line->q0cb;
  QtlLogPrintf("\r\nQTLTCP(%p): DoListenPost...", cb);
  LineLock(line);
  if (line->sessionPosted) {
    LineUnlock(line);
    return;
  }
  QtlLogPrintf("QTLTCP(%p): ListenPostInCrit...", cb);
  BYTE node[6] = {};
  std::memcpy(node, cb->ownNode, sizeof(node));
  if (QtlNodeIsZero(node)) {
    SockAddrRec local;
    if (socket == INVALID_SOCKET || SocketGetName(socket, &local) != 0 ||
        NodeFromPublicAddr(&local, node) != 0)
      QtlRandomAddress(node);
  }
  QtlEngineLock();
  for (Q0Cb* b = cb; b; b = b->nextSlave) std::memcpy(b->ownNode, node, sizeof(node));
  QtlEngineUnlock();
  if (line->conns && address) {
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      BYTE* peer = line->conns[i].lineAddress;
      bool empty = true;
      for (std::size_t k = 0; k < kQtlSockAddrSize && empty; ++k) empty = peer[k] == 0;
      if (empty) std::memcpy(peer, address->addr.raw, kQtlSockAddrSize);
    }
  }
  line->sessionPosted = 1;
  if (line->pathReady) {
    const DWORD gate = line->callGateSem.load();
    if (gate != 0) Q3HlpSemUnlock(gate);
  }
  QtlEngineLock();
  if (cb->state >= kQ0CbStatListenRequested && cb->state <= kQ0CbStatCalling) {
    cb->state = kQ0CbStatSession;
    QtlLogPrintf("QTLTCP(%p): State change Listen->Session! ", cb);
  }
  QtlEngineUnlock();
  QtlLogPrintf("QTLTCP(%p): ListenPostFirst...", cb);
  LineUnlock(line);
  const DWORD t0 = Q3HlpGetTickTime();
  QtlLogPrintf(" QTLTCP(%p): @%07lu.%03lu calling ListenPost ", cb, Sec(t0), Ms(t0));
  QtlListenPost(cb);
  const DWORD t1 = Q3HlpGetTickTime();
  QtlLogPrintf("\nQTLTCP(%p): @%07lu.%03lu ListenPost returned duration %lu.%03lus\n", cb, Sec(t1),
               Ms(t1), Sec(t1 - t0), Ms(t1 - t0));
}

void QtlTcpPgrDoNoMoreSessionPost(TPC* line, bool sendSide, DWORD result) {
  Q0Cb* cb = line->q0cb;
  if (QtlLineResultCode(result) == 0) result = QtlLineResult(kTcpErrNoCode, QtlLineResultError(result));
  QtlLogPrintf("\r\nQtlTcpPgrDoNoMoreSessionPost(%s), pQ0Cb=%p, err=%u.%u ...",
               sendSide ? "Send" : "Recv", cb, QtlLineResultCode(result), QtlLineResultError(result));
  LineLock(line);
  line->sessionPosted = 1;
  LineUnlock(line);
  QtlTcpOpenGate(line);

  QtlEngineLock();
  const BYTE state = cb->state;
  bool session = false;
  if (state >= kQ0CbStatOpen && state <= kQ0CbStatCalling) {
    cb->err = QtlLineResultCode(result);
    cb->protErr = QtlLineResultError(result);
    cb->state = kQ0CbStatFailed;
  } else if (state == kQ0CbStatSession) {
    session = true;
    if (sendSide) {
      cb->sndErr = QtlLineResultCode(result);
      cb->sndProtErr = QtlLineResultError(result);
    } else {
      cb->err = QtlLineResultCode(result);
      cb->protErr = QtlLineResultError(result);
    }
  } else {
    QtlEngineUnlock();
    const DWORD now = Q3HlpGetTickTime();
    QtlLogPrintf("\nQTLTCP(%p): @%07lu.%03lu %s not posting anywhere\n", cb, Sec(now), Ms(now),
                 "QtlTcpPgrDoNoMoreSessionPost");
    return;
  }
  QtlEngineUnlock();

  RetainListener(line);
  HttpSrvListener* listener = line->listener;
  if (QtlLineResultCode(result) == kTcpErrHangupReceived)
    QtlTcpStopGraceful(line, true);
  else
    QtlTcpAbort(line);
  const DWORD now = Q3HlpGetTickTime();
  if (session) {
    QtlNoMoreSessionPost(cb);
  } else {
    QtlLogPrintf(" QTLTCP(%p): @%07lu.%03lu calling failure ListenPost ", cb, Sec(now), Ms(now));
    QtlListenPost(cb);
    const DWORD after = Q3HlpGetTickTime();
    QtlLogPrintf("\r\nQTLTCP(%p): @%07lu.%03lu failure ListenPost returned\r\n", cb, Sec(after),
                 Ms(after));
  }
  ReleaseListener(listener);
}

// ---- stopping ----

bool QtlTcpStopGraceful(TPC* line, bool afterHangUpMessage) {
  Q0Cb* cb = line->q0cb;
  DWORD permits[kTcpMaxConnections] = {};
  int waiting = 0;
  if (line->conns)
    for (int i = 0; i < kTcpMaxConnections; ++i)
      if (line->conns[i].waitingForSend) permits[waiting++] = line->conns[i].sendPermitSem;
  LineLock(line);
  line->stopping = 1;
  if (!afterHangUpMessage) {
    QtlEngineLock();
    if (cb->state < kQ0CbStatHangingUp) cb->state = kQ0CbStatHangingUp;
    QtlEngineUnlock();
  }
  LineUnlock(line);
  QtlTcpOpenGate(line);
  SemRelease(line->sendWakeSem);
  for (int i = 0; i < waiting; ++i) SemRelease(permits[i]);
  if (line->listener && g_neighbours.hangUpLine) g_neighbours.hangUpLine(line, kTcpHangUpSlavesOfLine);
  bool remain = false;
  if (line->conns)
    for (int i = 0; i < kTcpMaxConnections; ++i) remain = remain || line->conns[i].running;
  if (line->listener && g_neighbours.lineReferenced) remain = remain || g_neighbours.lineReferenced(line);
  return remain;
}

void QtlTcpAbort(TPC* line) {
  Q0Cb* cb = line->q0cb;
  DWORD now = Q3HlpGetTickTime();
  QtlLogPrintf("\r\nQTLTCP(%p): @%07lu.%02lu Aborting any remaining connections ", cb, Sec(now), Cs(now));
  line->stopping = 1;
  line->hangupReceived = 1;
  if (line->conns) {
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      TPC_EACH* conn = &line->conns[i];
      conn->stop = 1;
      conn->closeAfter = 1;
      if (conn->lock) Q3HlpSemLock(conn->lock);
      CloseConnSocket(conn);
      if (conn->lock) Q3HlpSemUnlock(conn->lock);
      SemRelease(conn->sendPermitSem);
    }
  }
  SemRelease(line->sendWakeSem);
  if (line->callGateSem.load() != 0) {
    QtlLogPrintf("\r\nQTLTCP(%p): @%07lu.%02lu Waking to stop any incomplete start ", cb, Sec(now), Cs(now));
    QtlTcpOpenGate(line);
  }
  SemRelease(line->sendWakeSem);
  if (line->listener) {
    now = Q3HlpGetTickTime();
    QtlLogPrintf("\r\nQTLTCP(%p): @%07lu.%02lu Releasing TCP Listen socket... ", cb, Sec(now), Cs(now));
    if (g_neighbours.endLine) g_neighbours.endLine(line, kTcpHangUpEndLine);
    if (g_neighbours.hangUpLine) g_neighbours.hangUpLine(line, kTcpHangUpSlavesOfLine);
  }
}

void QtlTcpWaitAndFree(TPC* line) {
  Q0Cb* cb = line->q0cb;
  DWORD now = Q3HlpGetTickTime();
  QtlLogPrintf(" QTLTCP(%p): @%07lu.%02lu Wait for threads to exit...", cb, Sec(now), Cs(now));
  if (line->firstThread != 0 && line->initThreadSem != 0) {
    QtlLogPrintf(" QTLTCP(%p): Wait for init thread to exit...", cb);
    Q3HlpSemLock(line->initThreadSem);
    Q3HlpSemUnlock(line->initThreadSem);
  }
  if (line->conns) {
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      TPC_EACH* conn = &line->conns[i];
      if (conn->threadSem != 0) {
        now = Q3HlpGetTickTime();
        QtlLogPrintf("\r\nHTTPCln(%u/%p): @%07lu.%02lu Wait for call threads to exit...", conn->index,
                     cb, Sec(now), Cs(now));
        Q3HlpSemLock(conn->threadSem);
        Q3HlpSemUnlock(conn->threadSem);
      }
      CloseConnSocket(conn);
      QtlTcpConnRelease(conn);
    }
  }
  if (line->listener) {
    now = Q3HlpGetTickTime();
    QtlLogPrintf(" QTLTCP(%p): @%07lu.%02lu Disassociate from Listener...", cb, Sec(now), Cs(now));
    if (g_neighbours.listenClose) g_neighbours.listenClose(line);
    while (g_neighbours.lineReferenced && g_neighbours.lineReferenced(line)) {
      QtlLogPrintf(" QTLTCP(%p): Wait for Listener to not ref us back...", cb);
      OsSleep(2000);
    }
  }
  now = Q3HlpGetTickTime();
  QtlLogPrintf(" QTLTCP(%p): @%07lu.%02lu Final cleanup...", cb, Sec(now), Cs(now));
  SemDrop(&line->lineLock);
  DWORD gate = line->callGateSem.exchange(0);
  SemDrop(&gate);
  SemDrop(&line->sendWakeSem);
  SemDrop(&line->initThreadSem);
  if (cb->lineData == line) cb->lineData = nullptr;
  delete[] line->conns;
  delete line;
}

DWORD QtlTcpGracefulTimeout() {
  // The setting is read as a 16-bit value, so larger numbers wrap (70000 waits 4464 ms).
  return GetIniFileInt("TIMEOUT", "TcpGracefulHangupTimeout", kTcpDefaultGracefulMs);
}

DWORD QtlTcpPgrClnHangUp(TPC* line, int /*reason*/) {
  Q0Cb* cb = line->q0cb;
  const DWORD timeout = QtlTcpGracefulTimeout();
  const DWORD start = Q3HlpGetTickTime();
  QtlLogPrintf("\nQTLTCP(%p): @%07lu.%02lu %s called\n", cb, Sec(start), Cs(start), "QtlTcpPgrClnHangUp");
  RetainListener(line);
  HttpSrvListener* listener = line->listener;
  QtlTcpStopGraceful(line, false);
  QtlLogPrintf(" QTLTCP(%p): @%07lu.%02lu Waiting up to 70s for graceful hangup\n", cb, Sec(start), Cs(start));

  bool ended[kTcpMaxConnections] = {};
  auto allDone = [&]() {
    if (line->conns)
      for (int i = 0; i < kTcpMaxConnections; ++i)
        if (!ended[i]) return false;
    return !(line->listener && g_neighbours.lineReferenced && g_neighbours.lineReferenced(line));
  };
  // A connection that was never started has no thread semaphore and nothing to wait for.
  if (line->conns)
    for (int i = 0; i < kTcpMaxConnections; ++i) ended[i] = line->conns[i].threadSem == 0;
  auto waitThreads = [&](DWORD slice) {
    if (!line->conns) return;
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      if (ended[i]) continue;
      if (Q3HlpSemLockTimeout(line->conns[i].threadSem, slice) != 0) {
        Q3HlpSemUnlock(line->conns[i].threadSem);  // the final wait takes it again
        ended[i] = true;
      }
    }
  };
  while (!allDone()) {
    const DWORD elapsed = Q3HlpGetTickTime() - start;
    if (elapsed >= timeout) break;
    const DWORD remaining = timeout - elapsed;
    if (remaining <= 1000) {
      const DWORD now = Q3HlpGetTickTime();
      QtlLogPrintf(" QTLTCP(%p): @%07lu.%03lu Waiting up to last %ums for gracefull hangup\r\n", cb,
                   Sec(now), Ms(now), static_cast<unsigned>(remaining));
      waitThreads(remaining);
      if (!allDone() && line->listener) OsSleep(remaining);
      break;
    }
    waitThreads(remaining / 28);
    if (!allDone() && line->listener && g_neighbours.lineReferenced && g_neighbours.lineReferenced(line))
      OsSleep(remaining / 28);
  }
  const DWORD waited = Q3HlpGetTickTime() - start;
  const DWORD now = Q3HlpGetTickTime();
  QtlLogPrintf(" QTLTCP(%p): @%07lu.%02lu Waited %lu.%03lu/70.000s for graceful hangup\n", cb, Sec(now),
               Cs(now), Sec(waited), Ms(waited));
  QtlTcpAbort(line);
  QtlTcpWaitAndFree(line);
  ReleaseListener(listener);
  if (TcpLineSettings* s = QtlTcpLineSettings(cb)) {
    // The block forgets its addresses; the owner sets them again for a new call.
    s->ownAddress = QtlName{};
    s->callAddress = QtlName{};
    s->ownPort = 0;
    s->callPort = 0;
    s->httpHost[0] = '\0';
    s->httpUri[0] = '\0';
  }
  const DWORD end = Q3HlpGetTickTime();
  QtlLogPrintf("\nQTLTCP(%p): @%07lu.%02lu %s returning after %lu.%03lus\n", cb, Sec(end), Cs(end),
               "QtlTcpPgrClnHangUp", Sec(end - start), Ms(end - start));
  return waited;
}

// ---- call ----

namespace {

void FirstCallThread(void* argument) {
  TPC* line = static_cast<TPC*>(argument);
  Q0Cb* cb = line->q0cb;
  auto start = [&](int index) {
    TPC_EACH* conn = &line->conns[index];
    if (g_neighbours.startConnection && g_neighbours.startConnection(conn)) return true;
    QtlLogPrintf("\r\nHTTPCln(0/%p): QtlTcpPgrClnTPCFillStep%u() failed, err=%u, proterr=%u ! ", cb,
                 4u, static_cast<unsigned>(kTcpErrThread), 0u);
    QtlTcpPgrDoNoMoreSessionPost(line, true, QtlLineResult(kTcpErrThread, 0));
    return false;
  };
  if (start(0)) {
    QtlLogPrintf("\r\nHTTPCln(0/%p): First call thread started, wait a bit...\r\n", cb);
    if (!line->stopping && cb->state < kQ0CbStatNoMoreSession) Q3HlpSemLock(line->callGateSem.load());
    bool running = !line->stopping && cb->state < kQ0CbStatNoMoreSession;
    if (running) {
      LineLock(line);
      DWORD gate = line->callGateSem.exchange(0);
      Q3HlpSemUnlock(gate);
      SemDrop(&gate);
      LineUnlock(line);
    }
    running = !line->stopping && cb->state < kQ0CbStatNoMoreSession;
    if (running) {
      // The remaining connections wait for a settled path, but not for long: short steps
      // so that a hang-up meanwhile is not held up.
      for (DWORD waited = 0; !line->pathReady && !line->stopping && waited < kTcpRemainingStartDelayMs;
           waited += 50)
        OsSleep(50);
      if (!line->stopping) {
        QtlLogPrintf("\r\nHTTPCln(0/%p): Starting remaining call threads...\r\n", cb);
        for (int i = 1; i < kTcpMaxConnections; ++i)
          if (!start(i)) break;
      }
    }
  }
  Q3HlpSemUnlock(line->initThreadSem);
}

// Fills the address list; 0 or the failure.
DWORD FillAddresses(TPC* line, const char* callString, const char* proxyName) {
  Q0Cb* cb = line->q0cb;
  const int family = line->ipv6Line ? AF_INET6 : AF_INET;
  const WORD callPort = Swap16(line->settings.callPort);
  for (auto& rec : line->addrList) SockAddrInit(&rec, family, 0);
  int count = 0;
  DWORD now = Q3HlpGetTickTime();
  if (proxyName) {
    line->viaProxy = 1;
    count = SocketResolve(line->addrList, kTcpMaxAddresses, proxyName, kTcpDefaultProxyPort);
    for (int i = 0; i < count; ++i) SockAddrFromText(&line->addrList[i], callString, callPort);
  } else {
    QtlLogPrintf("\nHTTPCln(%u/%p) @%07lu.%03lu Looking up %s...\n", 0u, cb, Sec(now), Ms(now), callString);
    count = SocketResolve(line->addrList, kTcpMaxAddresses, callString, callPort);
    for (int i = 0; i < count; ++i) SockAddrToText(&line->addrList[i], line->pathReady != 0);
  }
  now = Q3HlpGetTickTime();
  QtlLogPrintf("\nHTTPCln(%u/%p) @%07lu.%03lu Found %zu addresses\n", 0u, cb, Sec(now), Ms(now),
               static_cast<std::size_t>(count));
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    SockAddrRec& rec = line->addrList[i];
    SockAddrRec plain = rec;
    plain.needsText = 1;
    SockAddrToText(&plain, false);
    const char* shown = plain.text;
    QtlLogPrintf("\nAddr#%zu: %s = %s\n", static_cast<std::size_t>(i), rec.text, shown);
    QtlAddr station;
    if (NodeFromSockAddr(&rec, station.node) == 0 && QtlCheckAddrAllowed(&station) == 0) {
      QtlLogText2(shown, ", a call address not in MAC list, removed.\r\n");
      continue;
    }
    if (kept != i) line->addrList[kept] = rec;
    ++kept;
  }
  line->addrCount = static_cast<BYTE>(kept);
  if (kept == 0) {
    QtlLogPrintf("\n%s L%u: zero addresses in list\n", "QtlTcpPgrClnTPCFillStep3", 0u);
    return QtlLineResult(kTcpErrNoAddress, WSAEADDRNOTAVAIL);
  }
  return 0;
}

}  // namespace

// A line whose call or listen failed: its threads, when it got that far, end and free it;
// otherwise it is taken off the block and freed here. The listener is held across, since
// freeing the line may drop the last other hold on it.
static void DiscardFailedLine(Q0Cb* cb, TPC* line, bool graceful) {
  RetainListener(line);
  HttpSrvListener* listener = line->listener;
  if (line->lineLock != 0) {
    if (graceful) QtlTcpStopGraceful(line, true);
    QtlTcpAbort(line);
    QtlTcpWaitAndFree(line);
  } else {
    if (cb->lineData == line) cb->lineData = nullptr;
    DWORD gate = line->callGateSem.exchange(0);
    SemDrop(&gate);
    delete[] line->conns;
    delete line;
  }
  ReleaseListener(listener);
}

void QTLTCPCall(Q0Cb* cb) {
  if (!cb) return;
  const DWORD start = Q3HlpGetTickTime();
  QtlLogPrintf("\nQTLTCP(%p): @%07lu.%02lu %s called\n", cb, Sec(start), Cs(start), "QTLTCPCall");
  TcpLineSettings* own = QtlTcpLineSettings(cb);
  const TcpLineSettings settings = own ? *own : TcpLineSettings{};
  char callText[kTcpHostTextSize] = {};
  AddressText(callText, sizeof(callText), settings.callAddress);
  QtlLogPrintf("\nQTLTCPCall(): HttpHost='%s' HttpUri='%s' pQ0Cb=%p ", settings.httpHost,
               settings.httpUri, cb);

  // Call string, then the next hop: a configured override, else whatever the owner named
  // beside the call string.
  enum { kFromHost, kFromUri, kFromAddress } source;
  const char* callString;
  if (settings.httpHost[0]) {
    callString = settings.httpHost;
    source = kFromHost;
  } else if (settings.httpUri[0]) {
    callString = settings.httpUri;
    source = kFromUri;
  } else {
    callString = callText;
    source = kFromAddress;
  }
  char overrule[kTcpHostTextSize] = {};
  GetIniFileString("HTTP", "ProxyOverrule", "", overrule, sizeof(overrule));
  const char* proxyName = nullptr;
  if (overrule[0])
    proxyName = overrule;
  else if (source == kFromHost)
    proxyName = settings.httpUri[0] ? settings.httpUri : (callText[0] ? callText : nullptr);
  else if (source == kFromUri)
    proxyName = callText[0] ? callText : nullptr;
  QtlLogPrintf("\nQTLTCPCall(): proxyNam='%s' callStr='%s' pQ0Cb=%p ", proxyName ? proxyName : "",
               callString, cb);

  TPC* line = new (std::nothrow) TPC{};
  TPC_EACH* conns = line ? new (std::nothrow) TPC_EACH[kTcpMaxConnections] : nullptr;
  if (!line || !conns) {
    delete line;
    QtlLogPrintf("\nHTTPCln(%p): QTLTCPCALL() failed, err=%u, proterr=%u ! ", cb,
                 static_cast<unsigned>(kTcpErrCallMemory), static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY));
    FailBlock(cb, QtlLineResult(kTcpErrCallMemory, ERROR_NOT_ENOUGH_MEMORY));
    return;
  }
  line->conns = conns;
  for (int i = 0; i < kTcpMaxConnections; ++i) {
    conns[i].line = line;
    conns[i].index = static_cast<BYTE>(i);
    conns[i].firstRequest = 1;
  }
  line->probeOwner = 0;

  unsigned step = 0;
  DWORD result = QtlTcpInit(line, cb);
  if (result == 0) {
    step = 2;
    line->callMode = 1;
    QtlTcpLineNode(line);
    line->sendWakeSem = SemAllocHeld();
    line->initThreadSem = SemAlloc();
    if (line->sendWakeSem == 0 || line->initThreadSem == 0)
      result = QtlLineResult(kTcpErrSemaphore, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (result == 0 && settings.callAlsoListen > 1) {
    QtlLogText("\nQTLTCPCallAlsoListen ");
    result = g_neighbours.listenOpen ? g_neighbours.listenOpen(line)
                                     : QtlLineResult(kSockErrNoFunction, ERROR_FILE_NOT_FOUND);
  }
  if (result == 0) {
    step = 3;
    result = FillAddresses(line, callString, proxyName);
  }
  if (result == 0) {
    step = 0;
    Q3HlpSemLock(line->initThreadSem);
    line->firstThread = Q3HlpBeginThread(FirstCallThread, 0, line, 0);
    if (line->firstThread == -1 || line->firstThread == 0) {
      line->firstThread = 0;
      Q3HlpSemUnlock(line->initThreadSem);
      result = QtlLineResult(kTcpErrThread, static_cast<WORD>(GetLastError()));
    }
  }
  DWORD now = Q3HlpGetTickTime();
  if (result == 0) {
    QtlLogPrintf("\nQTLTCP(%p): @%07lu.%02lu %s returning success after %lu.%03lus\n", cb, Sec(now),
                 Cs(now), "QTLTCPCall", Sec(now - start), Ms(now - start));
    return;
  }
  if (step != 0)
    QtlLogPrintf("\r\nHTTPCln(%p): QtlTcpPgrClnTPCFillStep%u() failed, err=%u, proterr=%u ! ", cb, step,
                 QtlLineResultCode(result), QtlLineResultError(result));
  else
    QtlLogPrintf("\nHTTPCln(%p): QTLTCPCALL() failed, err=%u, proterr=%u ! ", cb,
                 QtlLineResultCode(result), QtlLineResultError(result));
  FailBlock(cb, result);
  DiscardFailedLine(cb, line, false);
  now = Q3HlpGetTickTime();
  QtlLogPrintf("\nQTLTCP(%p): @%07lu.%02lu %s returning failure after %lu.%03lus\n", cb, Sec(now),
               Cs(now), "QTLTCPCall", Sec(now - start), Ms(now - start));
}

// ---- listen, hang-up and the forwarding entries ----

void QTLTCPListen(Q0Cb* cb) {
  if (!cb) return;
  QtlEngineLock();
  cb->state = kQ0CbStatListen;
  QtlEngineUnlock();
  if (TcpLineSettings* s = QtlTcpLineSettings(cb)) s->listenFlag = 1;
  TPC* line = new (std::nothrow) TPC{};
  if (!line) {
    QtlLogPrintf("\nHTTPCln(%p): QTLTCPListen() failed, err=%u, proterr=%u ! ", cb,
                 static_cast<unsigned>(kTcpErrListenMemory), static_cast<unsigned>(ERROR_NOT_ENOUGH_MEMORY));
    FailBlock(cb, QtlLineResult(kTcpErrListenMemory, ERROR_NOT_ENOUGH_MEMORY));
    return;
  }
  DWORD result = QtlTcpInit(line, cb);
  if (result == 0)
    result = g_neighbours.listenOpen ? g_neighbours.listenOpen(line)
                                     : QtlLineResult(kSockErrNoFunction, ERROR_FILE_NOT_FOUND);
  if (result == 0) return;
  QtlLogPrintf("\nHTTPCln(%p): QTLTCPListen() failed, err=%u, proterr=%u ! ", cb,
               QtlLineResultCode(result), QtlLineResultError(result));
  DiscardFailedLine(cb, line, true);
  FailBlock(cb, result);
}

void QTLTCPHangUp(Q0Cb* cb) {
  if (!cb || !cb->lineData) {
    QtlLogPrintf("\r\nQTLTCPHangUp(%p): Bad args! ", cb);
    return;
  }
  if (IsMaster(cb)) {
    QtlTcpPgrClnHangUp(static_cast<TPC*>(cb->lineData), kTcpHangUpByCore);
  } else if (g_neighbours.hangUpSlave) {
    g_neighbours.hangUpSlave(cb, kTcpHangUpByCore);
  }
}

void QTLTCPDerefSart(Q0Cb* cb, QtlSartEntry* entry) {
  if (!cb || !cb->lineData || IsMaster(cb)) {
    QtlLogPrintf("\r\nQTLTCPDerefSart(%p): Bad args! ", cb);
    return;
  }
  if (g_neighbours.derefSart) g_neighbours.derefSart(cb, entry);
}

void QTLTCPProtMsg(Q0Cb* cb, BYTE* packet, DWORD length, void* lineAddress) {
  if (!cb || !cb->lineData || !packet || length < kQtlShortHeaderSize || !lineAddress) {
    QtlLogPrintf("\r\nQTLTCPProtMsg(%p): Bad args! ", cb);
    return;
  }
  const DWORD header = QtlHeaderSize(packet[1]);
  if (length < header) {
    QtlLogPrintf("\r\nQTLTCPProtMsg(%p): Bad args! ", cb);
    return;
  }
  const WORD type = KxLoadLe16(packet + 5);
  const BYTE* payload = packet + header;
  const DWORD payloadLength = length - header;
  const BYTE* address = static_cast<const BYTE*>(lineAddress);
  if (IsMaster(cb)) {
    if (g_neighbours.clientProtMsg)
      g_neighbours.clientProtMsg(static_cast<TPC*>(cb->lineData), type, payload, payloadLength, address);
  } else if (g_neighbours.protMsg) {
    g_neighbours.protMsg(cb, type, payload, payloadLength, address);
  }
}

void QTLTCPSendWake(Q0Cb* cb) {
  if (!cb || !cb->lineData) {
    QtlLogPrintf("\r\nQTLTCPSendWake(%p): Bad args! ", cb);
    return;
  }
  if (IsMaster(cb)) {
    if (g_neighbours.clientSendWake) g_neighbours.clientSendWake(static_cast<TPC*>(cb->lineData));
  } else if (g_neighbours.sendWake) {
    g_neighbours.sendWake(cb);
  }
}
