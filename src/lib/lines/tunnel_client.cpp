#include "lib/lines/tunnel_client.h"

#include <atomic>
#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/tunnel_exchange.h"

namespace {

Q0Cb* CbOf(const TPC_EACH* c) { return c && c->line ? c->line->q0cb : nullptr; }

BYTE SatAdd(BYTE value, int add, int cap) {
  const int sum = value + add;
  return static_cast<BYTE>(sum > cap ? cap : sum);
}

void DropProbe(TPC* line, BYTE index) {
  BYTE expected = index;
  std::atomic_ref<BYTE>(line->probeOwner).compare_exchange_strong(expected, kClnNoProbeOwner);
}

}  // namespace

// ---- ring ----

BYTE HttpClnRingNext(const TPC_EACH& s, BYTE index) {
  const int slot = HttpClnSlotOf(index);
  const int request = HttpClnRequestOf(index);
  if (request < s.slots[slot].extraCount) return HttpClnIndex(slot, request + 1);
  return HttpClnIndex(slot + 1, 0);
}

BYTE HttpClnRingEnd(const TPC_EACH& s) { return s.retryReason ? s.retryIndex : s.sendIndex; }

bool HttpClnRingEmpty(const TPC_EACH& s) { return s.respIndex == HttpClnRingEnd(s); }

bool HttpClnRingFull(const TPC_EACH& s) {
  return !HttpClnRingEmpty(s) &&
         ((HttpClnSlotOf(s.sendIndex) + 1) & 3) == HttpClnSlotOf(s.respIndex);
}

int HttpClnUnanswered(const TPC_EACH& s) {
  const BYTE end = HttpClnRingEnd(s);
  int count = 0;
  for (BYTE i = s.respIndex; i != end && count < 64; i = HttpClnRingNext(s, i)) ++count;
  return count;
}

// ---- decision ----

void HttpClnChooseWayAgain(TPC_EACH& s, HttpClnView& view) {
  view.connectDepth = 0;
  if (s.depth < 0) {
    s.mode = kClnModePlain;
  } else if (s.esetCount == 0 && (view.index == 0 ? true : view.conn0EsetCount == 0)) {
    s.mode = kClnModeSettled;
    s.depth = 1;
  } else if (s.esetCount < 5) {
    s.mode = kClnModeWaitSettled;
  } else if (view.index != 0) {
    s.mode = kClnModePlain;
  } else if (s.tcpRefused == 0) {
    s.mode = kClnModeUpgrade;
  } else if (s.tcpRefused < 7) {
    s.mode = kClnModeWaitUpgrade;
  } else {
    s.mode = kClnModePlain;
  }
}

namespace {

enum class MaySend { kNo, kYes, kYesEmpty };

MaySend MayKindSend(const TPC_EACH& s, BYTE kind) {
  const bool empty = HttpClnRingEmpty(s);
  if (s.retryReason) {
    switch (kind) {
      case kClnKindRaw: case kClnKindRawHangUp: case kClnKindNone:
        return MaySend::kYesEmpty;
      case kClnKindData: case kClnKindHttpHangUp: case kClnKindLast:
        return s.respIndex == s.retryIndex ? MaySend::kYesEmpty : MaySend::kNo;
      default:
        return MaySend::kNo;
    }
  }
  switch (kind) {
    case kClnKindRaw:
      return MaySend::kYes;
    case kClnKindUpgrade: case kClnKindHttpHangUp: case kClnKindLast: case kClnKindConnect:
      return empty ? MaySend::kYesEmpty : MaySend::kNo;
    case kClnKindRawHangUp: case kClnKindNone:
      return MaySend::kYesEmpty;
    default:
      break;
  }
  if (empty) return MaySend::kYes;
  if (s.mode < kClnModeSettled || HttpClnRingFull(s)) return MaySend::kNo;
  if (s.mode == kClnModeSettled && s.depth == 1) {
    // Only the trailing extra request of the last send is still out: the path lets one
    // request through, and that one carries no packets.
    const int slot = HttpClnSlotOf(s.respIndex);
    const bool onlyTrailing = HttpClnRequestOf(s.respIndex) == 1 && s.slots[slot].extraCount > 0 &&
                              ((slot + 1) & 3) == HttpClnSlotOf(s.sendIndex);
    return onlyTrailing ? MaySend::kYesEmpty : MaySend::kNo;
  }
  if (s.depth < 2) return MaySend::kNo;
  return HttpClnUnanswered(s) < s.depth ? MaySend::kYes : MaySend::kNo;
}

}  // namespace

BYTE HttpClnUrgency(const TPC_EACH& s, const HttpClnView& view, BYTE kind) {
  if (kind == kClnKindRaw) return s.requestSeq == 0 ? kClnActNow : kClnActQueued;
  if (kind != kClnKindData) return kClnActNow;
  const BYTE others = view.otherPends;
  if (s.mode == kClnModeConnected || (view.index == 0 && s.requestSeq <= 1) ||
      (s.depth > 1 && HttpClnRingEmpty(s)) ||
      (others < 3 && (view.index == 0 || ((view.index == 1 || view.index == 2) && view.sessionPosted)))) {
    return kClnActNow;
  }
  return (others >= 5 && others <= 254) ? kClnActBatch : kClnActQueued;
}

HttpClnDecision HttpClnDecideOn(TPC_EACH& s, HttpClnView& view) {
  HttpClnDecision d;
  // 1. The others' load.
  BYTE others = view.lineStopping ? 0 : view.otherPends;
  if (view.index == 0 && s.mode == kClnModeRawSettled && view.hasSocket) others = 0;
  // 2. Forced moves.
  if ((view.index != 0 && view.otherInRawSettled) || view.lineStopping) {
    if (s.mode >= 1 && s.mode <= 10) s.mode = kClnModePlain;
    else if (s.mode == kClnModeRaw) s.mode = kClnModeRawSettled;
  }
  for (int pass = 0; pass < 2; ++pass) {
    // 3. Stop test.
    if (view.hangupReceived ||
        (view.lineStopping && !view.hasSocket && view.firstAddrRound &&
         !(view.index == 0 && view.sessionPosted))) {
      s.stop.store(1);
    }
    if (s.stop.load() || s.closingAfterSkip || s.errorSeen) {
      d.kind = kClnKindNone;
      d.action = kClnActUnneeded;
      d.otherPends = others;
      return d;
    }
    if (s.retryReason && s.retryIndex == s.sendIndex) s.retryReason = 0;
    // 4. Probe role.
    if (pass == 0 && s.mode == kClnModeDecide && view.probeOwner == kClnNoProbeOwner &&
        !view.lineStopping) {
      view.probeOwner = view.index;
      view.connectDepth = 0;
      d.claimProbe = true;
      continue;
    }
    break;
  }
  // 5. Mode moves.
  const BYTE conn0Backoff = view.index == 0 ? s.backoff : view.conn0Backoff;
  if (s.mode == kClnModeDecide && view.probeOwner == view.index) {
    if (s.backoff == 0 && conn0Backoff == 0) {
      s.mode = kClnModeProbe;
      view.connectDepth = 0;
    } else if (s.backoff & 1) {
      HttpClnChooseWayAgain(s, view);
    } else {
      s.mode = kClnModeWaitProbe;
      view.connectDepth = 0;
    }
  } else if (s.mode == kClnModeWaitProbe || s.mode == kClnModeWaitSettled ||
             s.mode == kClnModeWaitUpgrade) {
    if (view.connectDepth >= 5) {
      s.mode = static_cast<signed char>(s.mode + 1);
      view.connectDepth = 0;
    }
  } else if (s.mode == kClnModeSettled) {
    if (s.depth < 0) {
      s.mode = kClnModePlain;
    } else if (s.depth >= 5 || (s.depth >= 2 && s.depth <= 4 && !view.pathReady) ||
               (HttpClnRingEmpty(s) && view.connectDepth >= 4)) {
      s.esetCount = 0;
      if (view.index != 0) s.mode = kClnModePlain;
      else if (s.tcpRefused == 0) s.mode = kClnModeUpgrade;
      else if (s.tcpRefused < 7) s.mode = kClnModeWaitUpgrade;
      else s.mode = kClnModePlain;
      view.connectDepth = 0;
    }
  }
  // 6. Kind.
  const bool raw = HttpClnRawMode(s.mode);
  if (raw) {
    if (view.lineStopping) d.kind = kClnKindRawHangUp;
    else if (view.index == 0 || s.retryReason) d.kind = kClnKindRaw;
    else if (view.conn0RawSettled) d.kind = kClnKindNone;
    else d.kind = kClnKindRaw;
  } else {
    if (view.lineStopping) d.kind = kClnKindHttpHangUp;
    else if (s.retryReason) d.kind = kClnKindData;
    else if (view.index != 0 && view.conn0RawSettled)
      d.kind = view.hasSocket ? kClnKindLast : kClnKindNone;
    else if (s.mode == kClnModeUpgrade && view.index == 0) d.kind = kClnKindUpgrade;
    else if (s.mode == kClnModeProbe) d.kind = kClnKindConnect;
    else d.kind = kClnKindData;
  }
  // 7. May it send.
  const MaySend may = MayKindSend(s, d.kind);
  if (may == MaySend::kNo) {
    s.waitingForSend.store(1);
    d.action = kClnActWaitPermit;
    d.otherPends = others;
    return d;
  }
  // 8. Own load; the slot.
  int own = 0;
  if (s.mode == kClnModeRawSettled) own = 255;
  else if (!HttpClnRingEmpty(s) && s.mode != kClnModeSettled && s.mode != kClnModeRaw) own = 1;
  others = SatAdd(others, own, 255);
  d.otherPends = others;
  view.otherPends = others;
  if (s.retryReason) {
    d.action = kClnActResend;
    d.slot = static_cast<BYTE>(HttpClnSlotOf(s.retryIndex));
  } else {
    d.action = may == MaySend::kYes ? kClnActNow : kClnActEmpty;
    d.slot = static_cast<BYTE>(HttpClnSlotOf(s.sendIndex));
  }
  // 9. Urgency.
  if (d.action == kClnActNow) d.action = HttpClnUrgency(s, view, d.kind);
  // 10. Effects by kind.
  switch (d.kind) {
    case kClnKindUpgrade:
      view.connectDepth = 0;
      break;
    case kClnKindRawHangUp: case kClnKindHttpHangUp:
      s.closeAfter.store(1);
      if (s.mode >= 1 && s.mode <= 10) s.mode = kClnModePlain;
      else if (s.mode == kClnModeRaw) s.mode = kClnModeRawSettled;
      d.releaseWake = true;
      break;
    case kClnKindNone:
      s.closeAfter.store(1);
      d.action = kClnActUnneeded;
      break;
    case kClnKindLast:
      s.closeAfter.store(1);
      break;
    case kClnKindConnect:
      view.connectDepth = SatAdd(view.connectDepth, 1, 255);
      break;
    default:
      break;
  }
  if ((s.mode == kClnModeRawSettled || s.mode == kClnModePlain) &&
      view.probeOwner == view.index) {
    view.probeOwner = kClnNoProbeOwner;
    d.dropProbe = true;
  }
  return d;
}

HttpClnDecision HttpClnDecide(TPC* line, TPC_EACH* c) {
  HttpClnView view;
  view.index = c->index;
  view.lineStopping = line->stopping.load() != 0;
  view.hangupReceived = line->hangupReceived.load() != 0;
  view.sessionPosted = line->sessionPosted.load() != 0;
  view.pathReady = line->pathReady.load() != 0;
  view.logRequests = line->logRequests != 0;
  int others = 0;
  if (line->conns) {
    const TPC_EACH& c0 = line->conns[0];
    view.conn0Backoff = c0.backoff;
    view.conn0EsetCount = c0.esetCount;
    view.conn0RawSettled = c->index != 0 && c0.mode == kClnModeRawSettled;
    for (int i = 0; i < kTcpMaxConnections; ++i) {
      const TPC_EACH& o = line->conns[i];
      if (i == c->index) continue;
      if (o.mode == kClnModeRawSettled) {
        view.otherInRawSettled = true;
        others = 255;
        continue;
      }
      if (others < 255 && o.socket.load() != INVALID_SOCKET && !o.stop.load() &&
          o.mode != kClnModeSettled && o.mode != kClnModeRaw && o.respIndex != HttpClnRingEnd(o)) {
        ++others;
      }
    }
  }
  view.otherPends = static_cast<BYTE>(others > 255 ? 255 : others);
  Q3HlpSemLock(c->lock);
  view.hasSocket = c->socket.load() != INVALID_SOCKET;
  view.firstAddrRound = c->addrRound == 0;
  view.probeOwner = std::atomic_ref<BYTE>(line->probeOwner).load();
  view.connectDepth = line->connectDepth;
  const BYTE depthBefore = view.connectDepth;
  HttpClnDecision d = HttpClnDecideOn(*c, view);
  if (d.claimProbe) {
    BYTE expected = kClnNoProbeOwner;
    std::atomic_ref<BYTE>(line->probeOwner).compare_exchange_strong(expected, c->index);
  }
  if (d.dropProbe) DropProbe(line, c->index);
  if (view.connectDepth != depthBefore) line->connectDepth = view.connectDepth;
  Q3HlpSemUnlock(c->lock);
  if (d.action == kClnActUnneeded && d.kind == kClnKindNone && c->stop.load()) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): SndDecide().stop otherPends=%02u hr=%u en=%u rc=%u ",
                 c->index, static_cast<void*>(CbOf(c)), d.otherPends,
                 line->hangupReceived.load(), c->stop.load(), c->closingAfterSkip);
  }
  if (d.action == kClnActResend) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): WillResend i=%02X r=%02X o=%02X\r\n", c->index,
                 static_cast<void*>(CbOf(c)), c->sendIndex, c->retryIndex, d.otherPends);
  }
  if (d.releaseWake && line->sendWakeSem) Q3HlpSemUnlock(line->sendWakeSem);
  if (line->logRequests && !view.hasSocket) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): ConnDecide typ=%u act=%u o=%02X\r\n", c->index,
                 static_cast<void*>(CbOf(c)), d.kind, d.action, d.otherPends);
  }
  return d;
}

// ---- connection thread ----

namespace {

void ReceiveThread(void* argument) {
  TPC_EACH* c = static_cast<TPC_EACH*>(argument);
  const DWORD result = HttpClnRecvLoop(c->line, c);
  HttpClnRecvLoopEnd(c->line, c, result);
}

void WaitWake(TPC* line) {
  if (line->sendWakeSem) Q3HlpSemLock(line->sendWakeSem);
}

// The buffers come from QtlTcpConnAllocate; the semaphores stay until the line is freed
// (the hang-up waits on threadSem).
void FreeBuffers(TPC_EACH* c) {
  Q3HlpSemLock(c->lock);
  for (auto& slot : c->slots) {
    delete[] slot.buffer;
    slot = TcpRequestSlot{};
  }
  delete[] c->rcvBuf;
  c->rcvBuf = nullptr;
  Q3HlpSemUnlock(c->lock);
}

void ConnectionThread(void* argument) {
  TPC_EACH* c = static_cast<TPC_EACH*>(argument);
  TPC* line = c->line;
  Q0Cb* cb = line->q0cb;
  const HttpClnCoreOps* ops = HttpClnGetCoreOps();
  bool holdsWake = false;
  auto passWake = [&]() {
    if (holdsWake && (line->stopping.load() || ops->isAnySend(cb))) {
      if (line->logRequests) QtlLogPrintf("\r\nHTTPCln(%u/%p): CW%u\r\n", c->index, static_cast<void*>(cb), 1u);
      Q3HlpSemUnlock(line->sendWakeSem);
    }
    holdsWake = false;
  };
  for (;;) {
    // 1. Book the previous attempt.
    bool setPathReady = false;
    Q3HlpSemLock(c->lock);
    switch (c->mode) {
      case kClnModeProbe:
        c->backoff |= 1;
        break;
      case kClnModeSettled:
        if (c->depth <= 1 && std::atomic_ref<BYTE>(line->probeOwner).load() == c->index &&
            line->connectDepth >= 1) {
          c->esetCount = SatAdd(c->esetCount, 1, 5);
          setPathReady = true;
        }
        break;
      case kClnModeUpgrade: case kClnModeRaw:
        c->tcpRefused = SatAdd(c->tcpRefused, 1, 7);
        break;
      default:
        break;
    }
    if (c->mode > 0) c->mode = kClnModeIdle;
    if ((c->backoff & 1) && c->backoff < 30) ++c->backoff;
    // 2. A fresh attempt.
    c->firstPacketSeen.store(0);
    c->stop.store(0);
    c->errorSeen = 0;
    c->closingAfterSkip = 0;
    c->depth = 0;
    c->skipCount = 0;
    c->closeAfter.store(0);
    c->rcvBegin = 0;
    c->rcvEnd = 0;
    HttpParserInitResponse(&c->parser);
    c->firstRequest = 1;
    c->respIndex = c->retryReason ? c->retryIndex : c->sendIndex;
    Q3HlpSemUnlock(c->lock);
    if (setPathReady) {
      line->pathReady.store(1);
      if (line->sessionPosted.load()) QtlTcpOpenGate(line);
    }
    // 3. No reconnect after the hang-up, nor on a stopping line (except the connection
    // that must still carry the hang-up).
    if (line->hangupReceived.load() ||
        (line->stopping.load() && !(c->index == 0 && line->sessionPosted.load()) &&
         c->addrRound == 0)) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Don't reconnect due to hangup", c->index, static_cast<void*>(cb));
      c->stop.store(1);
      if (line->sendWakeSem) Q3HlpSemUnlock(line->sendWakeSem);
      DropProbe(line, c->index);
      break;
    }
    // 4. Decide.
    const HttpClnDecision d = HttpClnDecide(line, c);
    bool connect = false;
    switch (d.action) {
      case kClnActQueued: case kClnActBatch:
        if (ops->isAnySend(cb)) {
          connect = true;
        } else {
          QtlLogPrintf("\r\nHTTPCln(%u/%p): Don't connect due to queue empty ", c->index, static_cast<void*>(cb));
          if (c->index != 0) DropProbe(line, c->index);
          WaitWake(line);
          holdsWake = true;
          if (line->logRequests) QtlLogPrintf("\r\nHTTPCln(%u/%p): CWo%u\r\n", c->index, static_cast<void*>(cb), 1u);
        }
        break;
      case kClnActNow: case kClnActEmpty: case kClnActResend:
        connect = true;
        break;
      case kClnActUnneeded:
        QtlLogPrintf("\r\nHTTPCln(%u/%p): Don't connect due to unneeded sock ", c->index, static_cast<void*>(cb));
        // The wake this thread holds is for the packets another connection sends (on a raw
        // line, connection 0 beside five idle ones): kept here it would be lost, and the
        // transport wakes a line only once until its sender has found the queue empty.
        passWake();
        OsSleep(1000);
        if (c->index != 0) DropProbe(line, c->index);
        WaitWake(line);
        holdsWake = true;
        break;
      default:
        QtlLogPrintf("\r\nHTTPCln(%u/%p): Don't connect yet until send ready, weird! ", c->index, static_cast<void*>(cb));
        if (c->index != 0) DropProbe(line, c->index);
        passWake();
        Q3HlpSemLock(c->sendPermitSem);
        break;
    }
    if (!connect) continue;
    passWake();
    // 5. Connect.
    DWORD result = 0;
    c->attemptStartTick = 0;
    if (!QtlTcpConnect(c, &result)) break;
    if (c->mode == kClnModeIdle) c->mode = kClnModeConnected;
    c->rcvThread = Q3HlpBeginThread(&ReceiveThread, 0, c, 0);
    DWORD sendResult;
    if (c->rcvThread == -1) {
      c->rcvThread = 0;
      Q3HlpSemUnlock(c->rcvEndedSem);  // the send side's end waits for it
      sendResult = QtlLineResult(kTcpErrThread, 0);
    } else {
      sendResult = HttpClnSendLoop(line, c);
    }
    if (!HttpClnSendLoopEnd(line, c, sendResult)) break;
  }
  FreeBuffers(c);
  const DWORD exitTick = Q3HlpGetTickTime();
  QtlLogPrintf("\r\nHTTPCln(%u/%p) SndThread exit @%07lu.%03lu.\r\n", c->index, static_cast<void*>(cb),
               static_cast<unsigned long>(exitTick / 1000), static_cast<unsigned long>(exitTick % 1000));
  if (line->stopping.load() && line->sendWakeSem) Q3HlpSemUnlock(line->sendWakeSem);
  c->running.store(0);
  Q3HlpSemUnlock(c->threadSem);
}

}  // namespace

void HttpClnInstall() {
  TcpLineNeighbours neighbours = QtlTcpNeighbours();
  neighbours.startConnection = [](TPC_EACH* conn) { return HttpClnStartConnection(conn); };
  neighbours.clientProtMsg = &HttpClnProtocolMessage;
  neighbours.clientSendWake = &HttpClnSendWake;
  QtlTcpSetNeighbours(&neighbours);
}

bool HttpClnStartConnection(TPC* line, TPC_EACH* c) {
  if (!line || !c) return false;
  c->line = line;
  return HttpClnStartConnection(c);
}

bool HttpClnStartConnection(TPC_EACH* c) {
  if (!c || !c->line || c->running.load()) return false;
  TPC* line = c->line;
  Q0Cb* cb = line->q0cb;
  c->stop.store(0);
  c->waitingForSend.store(0);
  c->closeAfter.store(0);
  if (c->index == 0) {
    if (line->addrCount > 0) {
      std::memcpy(c->lineAddress, line->addrList[0].addr.raw, kQtlSockAddrSize);
      SockAddrTextWithPort(&line->addrList[0], c->hostText, sizeof(c->hostText), kTcpHttpPort);
    }
    // The id is what ties every connection and every request of the call together at the
    // server; a guessable one would let a third party join the tunnel.
    if (!TunnelDrawRandom(c->lineAddress + kQtlSockAddrSize)) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): thread alloc failed! ", c->index, static_cast<void*>(cb));
      return false;
    }
    c->lineAddress[kQtlSockAddrSize + kTunnelRandomSize] = 0;
  } else if (line->conns) {
    std::memcpy(c->lineAddress, line->conns[0].lineAddress, kQtlLineAddressSize);
    std::memcpy(c->hostText, line->conns[0].hostText, sizeof(c->hostText));
  }
  if (!c->rcvBuf && !QtlTcpConnAllocate(c)) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): thread alloc failed! ", c->index, static_cast<void*>(cb));
    return false;
  }
  c->running.store(1);
  c->thread = Q3HlpBeginThread(&ConnectionThread, 0, c, 0);
  if (c->thread == -1) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): thread launch failed! ", c->index, static_cast<void*>(cb));
    c->thread = 0;
    c->running.store(0);
    QtlTcpConnRelease(c);
    return false;
  }
  return true;
}

// ---- messages from the server and wakes from the transport ----

void HttpClnProtocolMessage(TPC* line, WORD type, const BYTE* payload, DWORD length,
                            const BYTE* lineAddress) {
  if (!line || !line->conns) return;
  Q0Cb* cb = line->q0cb;
  switch (type) {
    case kTunnelMsgHangUp: {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Hangup received\r\n", 0u, static_cast<void*>(cb));
      Q3HlpSemLock(line->lineLock);
      line->hangupReceived.store(1);
      Q3HlpSemUnlock(line->lineLock);
      HttpClnGetCoreOps()->noMoreSession(line, false, QtlLineResult(kTcpErrHangupReceived, 0));
      return;
    }
    case kTunnelMsgConnInfo: {
      if (length < 2) {
        QtlLogPrintf("\r\nHTTPCln(%p): PROTOCOL_MSG typ=1 too short ", static_cast<void*>(cb));
        return;
      }
      if (line->hangupReceived.load()) return;
      TPC_EACH* c = nullptr;
      for (int i = 0; i < kTcpMaxConnections; ++i) {
        if (lineAddress == line->conns[i].lineAddress) c = &line->conns[i];
      }
      if (!c) {
        QtlLogPrintf("\r\nHTTPCln(%p): Failed to ID TPC_EACH for prot Msg ", static_cast<void*>(cb));
        return;
      }
      TunnelConnInfo info;
      const int read = TunnelConnInfoRead(payload, length, &info);
      bool release = false;
      Q3HlpSemLock(c->lock);
      if ((info.depth > c->depth || info.depth < 0) && c->mode == kClnModeSettled &&
          line->connectDepth != 0) {
        line->connectDepth = 1;
      }
      c->depth = info.depth;
      if (read == 2 &&
          std::memcmp(info.random, c->lineAddress + kQtlSockAddrSize, kTunnelRandomSize) == 0 &&
          info.counter == c->lineAddress[kQtlSockAddrSize + kTunnelRandomSize]) {
        c->ourAddrAsSeen = info.peer;
      }
      release = c->waitingForSend.exchange(0) != 0;
      Q3HlpSemUnlock(c->lock);
      QtlLogPrintf("\r\nHTTPCln(%u/%p): depth=%d, ourAddrAsSeen=", c->index, static_cast<void*>(cb),
                   static_cast<int>(info.depth));
      // The sender decides again; when the new depth still does not let it send it waits
      // for its permit once more.
      if (release) Q3HlpSemUnlock(c->sendPermitSem);
      return;
    }
    case kTunnelMsgFiller:
      QtlLogPrintf(" HTTPCln(%p): keepalive ", static_cast<void*>(cb));
      return;
    default:
      QtlLogPrintf("\r\nHTTPCln(%p): unexpected PROTOCOL_MSG typ=%04X ", static_cast<void*>(cb), type);
      return;
  }
}

void HttpClnSendWake(TPC* line) {
  if (!line || !line->conns || line->stopping.load() || !line->sendWakeSem) {
    QtlLogText("\r\nHTTPCln: SendWake bad args! ");
    return;
  }
  if (line->logRequests) QtlLogPrintf("\r\nHTTPCln(%u/%p): CW%u\r\n", 0u, static_cast<void*>(line->q0cb), 0u);
  Q3HlpSemUnlock(line->sendWakeSem);
}
