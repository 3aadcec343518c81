/*
 * Runs one tunnel connection with two loops over the same TPC_EACH record. The send loop takes a
 * decision from HttpClnDecide, fills one slot of a four-slot ring and sends head, body and extra
 * requests as one piece; the receive loop matches each response to the oldest unanswered request
 * and feeds the packets in it to the transport. Ring indices move under the connection lock, and
 * HttpClnMarkForResend rewinds them when the connection breaks. HttpClnRecvLoopEnd must run before
 * HttpClnSendLoopEnd can finish, because the latter waits on rcvEndedSem before it closes the
 * socket and picks the next address.
 */
#include "lib/lines/tunnel_exchange.h"

#include <algorithm>
#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/error.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"

// ---- the transport services ----

namespace {

// The route and the broadcast flag are dropped here, since the connection's own socket already
// fixes where the bytes go.
BYTE* CoreGetSendStream(Q0Cb* cb, BYTE* begin, BYTE* end) {
  BYTE route[64];
  BYTE broadcast = 0;
  return Q0cGetSendStream(cb, begin, end, route, &broadcast);
}
bool CoreIsAnySend(Q0Cb* cb) { return Q0cIsAnySend(cb); }

// The entries are positional and must stay in the field order of HttpClnCoreOps.
const HttpClnCoreOps kCoreOps = {&CoreGetSendStream, &CoreIsAnySend, &QtlRecvFramedPacket,
                                 &QtlTcpDoListenPost, &QtlTcpPgrDoNoMoreSessionPost};
// The send loop reads this pointer once at its start and HttpClnFeedStream once per call, so a
// table set later does not reach a send loop that is already running.
const HttpClnCoreOps* g_ops = &kCoreOps;

// Receiver::Fill moves the unread bytes to the front of the buffer once fewer than this many bytes
// are free behind them.
constexpr DWORD kRecvSlideRoom = 6000;
constexpr DWORD kExtraMinRoom = 100;

Q0Cb* CbOf(const TPC_EACH* c) { return c->line ? c->line->q0cb : nullptr; }
void* P(const TPC_EACH* c) { return static_cast<void*>(CbOf(c)); }

// The tick time as the traces show it: seconds and milliseconds.
struct Tick {
  unsigned long secs;
  unsigned long millis;
};
Tick TickNow() {
  const DWORD t = Q3HlpGetTickTime();
  return {static_cast<unsigned long>(t / 1000), static_cast<unsigned long>(t % 1000)};
}

// The sum is formed as int, so it cannot wrap at 255 before the cap applies: 29 plus 10 with cap
// 31 gives 31.
BYTE SatAdd(BYTE value, int add, int cap) {
  const int sum = value + add;
  return static_cast<BYTE>(sum > cap ? cap : sum);
}

// The HTTP line port of a connection: its socket.
std::int8_t PortSend(void* context, const void* data, std::size_t length, std::uint32_t) {
  TPC_EACH* c = static_cast<TPC_EACH*>(context);
  const int r = SocketSendAll(c->socket.load(), static_cast<const char*>(data), length);
  if (r == 1) return 1;
  if (r == 0) return 0;
  // Puts the socket error where GetLastError finds it for callers behind the port; the send loop
  // itself asks WSAGetLastError after a failed send.
  SetLastError(static_cast<DWORD>(WSAGetLastError()));
  return -1;
}
// Completes the port's table; the receive loop does not come through here but reads with
// Receiver::ReadInto.
std::int32_t PortReceive(void* context, void* buffer, std::size_t size) {
  TPC_EACH* c = static_cast<TPC_EACH*>(context);
  return SocketRecvTimeout(c->socket.load(), static_cast<char*>(buffer), size, -1);
}

// The exchange lets one caller alone see the flag set, so several events that release the same
// sender add one permit and not several.
void ReleaseWaitingSender(TPC_EACH* c) {
  if (c->waitingForSend.exchange(0)) Q3HlpSemUnlock(c->sendPermitSem);
}

// Takes the transport's parameters, or defaults without a control block, and then overrides both
// packet sizes with the line's maximum. A line maximum of 0 means kTcpMaxPacket. Frame checks,
// built messages and resync all use these sizes, so they agree on what is too long.
QtlLineParams ParamsOf(TPC* line) {
  QtlLineParams params = line->q0cb ? line->q0cb->LineParams() : QtlLineParams{};
  const DWORD maxPacket = line->maxPacket ? line->maxPacket : kTcpMaxPacket;
  params.maxReceiveSize = maxPacket;
  params.maxSendSize = maxPacket;
  return params;
}

}  // namespace

const HttpClnCoreOps* HttpClnGetCoreOps() { return g_ops; }
// Null brings back the built-in table, so g_ops is not null at any time.
void HttpClnSetCoreOps(const HttpClnCoreOps* ops) { g_ops = ops ? ops : &kCoreOps; }

// ---- whole packets out of a byte stream ----

BYTE* HttpClnFeedStream(TPC_EACH* c, BYTE* pos, BYTE* limit, bool inHttpBody,
                        TcpRawOutcome* outcome, void (*atFirst)(TPC_EACH*)) {
  *outcome = TcpRawOutcome::kMore;
  // With nothing to read the position comes back unchanged and the outcome stays kMore, which
  // makes the caller read on.
  if (!c || !c->line || !pos || limit <= pos) return pos;
  TPC* line = c->line;
  // After the hang-up the whole range counts as consumed, so the caller throws it away instead of
  // keeping it for a later call.
  if (line->hangupReceived.load()) return limit;
  const HttpClnCoreOps* ops = g_ops;
  const QtlLineParams params = ParamsOf(line);
  if (!c->firstPacketSeen.load() && line->logResponses) {
    QtlLogPrintfHex(pos, static_cast<DWORD>(limit - pos),
                    "\r\nHTTPCln(%u/%p): Raw data looking for first pkt:\r\n", c->index, P(c));
  }
  // Fewer bytes than a short header cannot be judged; they are left to the caller, which must
  // offer them again together with the bytes that follow.
  while (limit - pos >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize)) {
    if (line->hangupReceived.load()) return limit;
    // Three results matter: 0 means no packet can start here, a value above the bytes at hand
    // means an unfinished packet, and any other value is the length of a whole packet.
    const DWORD found = QtlFrameCheck(&params, pos, static_cast<std::size_t>(limit - pos));
    if (found == 0) {
      ++pos;  // a byte that cannot start a packet
      continue;
    }
    if (found > static_cast<DWORD>(limit - pos)) {
      // The rest has not come yet, unless whole packets behind the header give it away as
      // damaged: they are not held back until later bytes fill its claim.
      const BYTE* next = QtlStreamResyncPoint(&params, pos, found, limit);
      // The position stays on the header. With 500 bytes at hand and 1200 claimed, the caller
      // reads more and calls again from the same header.
      if (next == nullptr) break;
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Resync, header claimed 0x%X bytes, %u dropped ", c->index, P(c),
                   found, static_cast<unsigned>(next - pos));
      pos = const_cast<BYTE*>(next);
      continue;
    }
    // True for just the packet that turns the flag from 0 to 1. The flag is set before the hang-up
    // test, so even a first packet that ends the line counts as seen.
    const bool first = c->firstPacketSeen.exchange(1) == 0;
    const bool hangUp = QtlFrameCheckTcp(&params, pos, found) == kTunnelMsgHangUp;
    // A hang-up message ends the line here in two cases: as the first packet of a connection
    // inside an HTTP body, or when the line is already stopping. In other places it goes to the
    // transport like any packet.
    if (hangUp && ((first && inHttpBody) || line->stopping.load())) {
      // The server's last word: nothing behind it counts.
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Hangup received\r\n", c->index, P(c));
      *outcome = line->stopping.load() ? TcpRawOutcome::kHangUp : TcpRawOutcome::kLineEnded;
      // Must come after the outcome is chosen, because the choice between kHangUp and kLineEnded
      // depends on whether the line was stopping before this message.
      line->stopping.store(1);
      line->hangupReceived.store(1);
      c->stop.store(1);
      return limit;
    }
    if (line->stopping.load()) {
      pos += found;  // late: the line is going
      continue;
    }
    if (first) {
      // Runs before the packet goes to the transport, so the mode change is in place when the
      // transport answers it.
      if (atFirst) atFirst(c);
      ReleaseWaitingSender(c);
      // Posted before the packet is handed on, while the line has no session yet. An address index
      // beyond the list falls back to entry 0.
      if (!line->sessionPosted.load()) {
        const BYTE index = c->addrIndex < line->addrCount ? c->addrIndex : 0;
        ops->listenPost(line, &line->addrList[index], c->socket.load());
      }
    }
    const BYTE* next = ops->recvStream(line->q0cb, pos, pos + found, c->lineAddress);
    // Guarantees progress: if the transport reports no advance, the whole packet is stepped over,
    // so the loop cannot stay on the same bytes.
    pos = const_cast<BYTE*>(next > pos ? next : pos + found);
  }
  return pos;
}

// ---- resending ----

void HttpClnMarkForResend(TPC_EACH& s, BYTE reason) {
  // The callers hold the connection lock. The walk from the oldest unanswered request to the
  // ring's end gives the number of answers that may still arrive and must be ignored. The bound of
  // 64 is the number of index values, 4 slots of 16, and ends the walk even if the indices never
  // meet.
  const BYTE end = HttpClnRingEnd(s);
  int skip = 0;
  for (BYTE i = s.respIndex; i != end && skip < 64; i = HttpClnRingNext(s, i)) ++skip;
  s.skipCount = static_cast<WORD>(skip);
  s.retryReason = reason ? reason : 1;
  // Tells both loops to finish: the send loop returns after booking its next slot, and the receive
  // loop returns when skipCount has run down to 0.
  s.closingAfterSkip = 1;
  // Only slots with a stored body are sent again: their packets are what the peer may not
  // have; an empty request carried nothing.
  int slot = HttpClnSlotOf(s.respIndex);
  // A request number above 0 means the slot's first request, the one with the packets, is already
  // answered. With respIndex 0x12 the search therefore starts at slot 2 and not at slot 1.
  if (HttpClnRequestOf(s.respIndex) > 0) slot = (slot + 1) & 3;
  const int last = HttpClnSlotOf(s.sendIndex);
  // Equal to sendIndex means that nothing is to be resent. With respIndex 0x10, sendIndex 0x30, an
  // empty slot 1 and 300 bytes in slot 2, the search below ends with retryIndex 0x20.
  BYTE retry = s.sendIndex;
  while (slot != last) {
    if (s.slots[slot].bodyLength != 0) {
      retry = HttpClnIndex(slot, 0);
      break;
    }
    slot = (slot + 1) & 3;
  }
  s.retryIndex = retry;
  // Cleared only after the count above, because HttpClnRingNext steps through the extra requests
  // of each slot. On a resend only the stored body goes out again.
  for (auto& one : s.slots) one.extraCount = 0;
}

// ---- send loop ----

namespace {

// Whether the whole packets in [begin, end) include one of a session's records,
// acknowledgements or NAKs (the packets that carry a record's sequence number).
bool HoldsNumberedPackets(const BYTE* begin, const BYTE* end) {
  // Steps from packet to packet by length. A length of 0 or one that runs past the end stops the
  // walk, and what lies behind it is not looked at.
  for (const BYTE* p = begin; end - p >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize);) {
    const DWORD n = QtlPacketLengthGeneral(p);
    if (n == 0 || n > static_cast<DWORD>(end - p)) break;
    if (p[1] & kQtlFlagSession) return true;
    p += n;
  }
  return false;
}

// Writes the HTTP head of a request of `kind` into `out`; -1 when it does not fit.
int WriteHead(TPC* line, TPC_EACH* c, BYTE kind, DWORD bodyLength, char* out, std::size_t room) {
  // CONNECT carries no request id, so it is written before the id is built and does not use up a
  // sequence number in the send loop.
  if (kind == kClnKindConnect) {
    return TunnelWriteConnect(out, room, c->hostText, c->closeAfter.load() != 0);
  }
  if (room < kTunnelHeaderRoom) return -1;
  BYTE id[kTunnelRequestIdSize];
  char idText[kTunnelIdTextSize + 1];
  // The id comes from the random bytes and one further byte behind the socket address in
  // lineAddress, the connection index and requestSeq. Since requestSeq moves on after each such
  // request, a resent body goes out under a new id.
  TunnelRequestIdMake(id, c->lineAddress + kQtlSockAddrSize,
                      c->lineAddress[kQtlSockAddrSize + kTunnelRandomSize], c->index, c->requestSeq);
  TunnelRequestIdText(idText, id);
  if (kind == kClnKindUpgrade) {
    return TunnelWriteUpgrade(out, room, idText, c->hostText, line->viaProxy != 0);
  }
  // Whether there is a body also selects the request form: with 0 bytes it is written without one,
  // as are the extra requests of connections other than 0.
  return TunnelWriteRequest(out, room, bodyLength > 0, bodyLength, idText, c->hostText,
                            line->viaProxy != 0, c->closeAfter.load() != 0);
}

// The kinds that need an HTTP head in front of the body. The others go out as bare packets.
bool IsHttpKind(BYTE kind) {
  return kind == kClnKindUpgrade || kind == kClnKindData || kind == kClnKindHttpHangUp ||
         kind == kClnKindLast || kind == kClnKindConnect;
}

}  // namespace

// Repeats decide, fill, book and send until the connection has no more to do or fails. Returns
// kClnLoopOk for an orderly end, a kClnErrHeader result when no head can be written, or the send
// result. That last one carries kClnResendMark unless the connection is to close or the hang-up
// has come; HttpClnSendLoopEnd strips the mark again.
DWORD HttpClnSendLoop(TPC* line, TPC_EACH* c) {
  Q0Cb* cb = line->q0cb;
  const HttpClnCoreOps* ops = g_ops;
  const QtlLineParams params = ParamsOf(line);
  HttpLinePort port{c, &PortSend, &PortReceive, nullptr};
  // The thread starts as if it had taken one unit of sendWakeSem. Whoever holds a wake hands it to
  // the next send thread, so one signal travels through all that wait.
  bool holdsWake = true;
  // Gives the wake on at most once per taking; a second call without a new wait does nothing.
  auto passWake = [&]() {
    if (holdsWake && line->sendWakeSem) {
      if (line->logRequests) QtlLogPrintf("\r\nHTTPCln(%u/%p): CW%u\r\n", c->index, P(c), 2u);
      Q3HlpSemUnlock(line->sendWakeSem);
    }
    holdsWake = false;
  };
  for (;;) {
    const HttpClnDecision d = HttpClnDecide(line, c);
    if (d.action == kClnActUnneeded) {
      // The wake goes on to the other send threads, which may have packets to carry or a
      // stop to see; ending with it here would lose it.
      if (holdsWake && (line->stopping.load() || ops->isAnySend(cb))) passWake();
      return kClnLoopOk;
    }
    TcpRequestSlot& slot = c->slots[d.slot];
    // The body starts behind a fixed gap. The head is written later, when its length is known, so
    // that it ends exactly where the body begins and both go out in one send without moving the
    // body.
    BYTE* body = slot.buffer + kTcpSlotHeaderRoom;
    // Counted from the body, so the slot buffer has to hold this many bytes on top of
    // kTcpSlotHeaderRoom.
    const DWORD room = line->requestBufSize;
    if (d.action == kClnActWaitPermit) {
      // The wake goes on before this thread blocks; otherwise the other send threads would wait as
      // long as this connection waits for its permit.
      passWake();
      Q3HlpSemLock(c->sendPermitSem);
      if (line->logRequests) QtlLogPrintf("\r\nHTTPCln(%u/%p): Rdy=%02X U\r\n", c->index, P(c), line->readyMask);
      continue;
    }
    DWORD bodyLength = 0;
    BYTE kind = d.kind;
    if (d.action <= kClnActNow) {
      BYTE* pos = body;
      if (c->firstRequest) {
        pos += TunnelBuildMessage(&params, pos, room, kTunnelMsgConnStart, nullptr, 0);
      }
      BYTE* got = ops->getSendStream(cb, pos, body + room);
      // Compared with the position behind the start message, so that message alone does not count
      // as data and does not cause a request of its own under the queued and batching actions.
      bool came = got && got > pos;
      const BYTE* fetched = pos;
      if (came) pos = got;
      if (d.action == kClnActBatch && came) {
        // A batch may take half a second while the other connections carry newer packets.
        // The session numbers its records with 8 bits, and an acknowledgement completes
        // every older record too: on a fast stream the numbers come round within that time,
        // and a held acknowledgement that arrives late completes records the far end never
        // had, which are lost, and the stream stalls for good. So a batch that holds the
        // session's numbered packets goes after its first, short round.
        bool numbered = HoldsNumberedPackets(fetched, pos);
        bool added = true;
        // The waits add up to at most 1 + 8 * 55 = 441. The batch ends earlier when a round brings
        // nothing, when the line or the connection stops, or when half the buffer is full.
        for (int round = 0; round < 9 && added && (round == 0 || !numbered) && !c->stop.load() &&
                            !line->stopping.load() && static_cast<DWORD>(pos - body) < room / 2;
             ++round) {
          QtlLogText("TN");
          OsSleep(round == 0 ? 1 : 55);
          got = ops->getSendStream(cb, pos, body + room);
          added = got && got > pos;
          if (added) {
            numbered = numbered || HoldsNumberedPackets(pos, got);
            pos = got;
          }
        }
      }
      if (!came && d.action != kClnActNow) {
        // Nothing to send: an idle settled connection sends a filler now and then, so a
        // proxy on the way does not drop it for silence.
        bool checked = false;
        bool filler = false;
        if ((c->mode == kClnModeRawSettled || c->mode == kClnModePlain) && c->fillerCount < 4 &&
            HttpClnRingEmpty(*c)) {
          checked = true;
          if (QtlTcpIpHlpIdle(&c->tcpRow)) {
            // Counted before the test below, so counts 1 and 3 send a filler while 2 and 4 only
            // wait. Beyond 4 the idle check is no longer made.
            ++c->fillerCount;
            if ((c->fillerCount & 1) && params.maxSendSize >= kTcpMaxPacket) {
              const DWORD n = TunnelBuildMessage(&params, body, room, kTunnelMsgFiller, nullptr,
                                                 kTunnelFillerPayload);
              if (n) {
                bodyLength = n;
                filler = true;
              }
            }
          }
        }
        if (!filler) {
          QtlLogPrintf("\r\nHTTPCln(%u/%p): WaitData\r\n", c->index, P(c));
          if (checked) {
            // A wait that timed out took nothing from the semaphore, so the wake must not be
            // passed on afterwards. The short wait lets the idle check run again; a connection
            // without that check sleeps until it is woken.
            holdsWake = Q3HlpSemLockTimeout(line->sendWakeSem, 55) != 0;
          } else {
            Q3HlpSemLock(line->sendWakeSem);
            holdsWake = true;
          }
          continue;
        }
        // A filler follows the form the connection has settled on: bare in mode 13, in a data
        // request in mode 14.
        kind = HttpClnRawMode(c->mode) ? kClnKindRaw : kClnKindData;
      } else {
        bodyLength = static_cast<DWORD>(pos - body);
        if (!came && d.action == kClnActNow && bodyLength == 0 && c->index == 0 &&
            c->mode >= 1 && c->mode <= 10 && !HttpClnRawMode(c->mode)) {
          // An empty POST keeps the request shape of connection 0 the same throughout, which
          // some proxies insist on.
          body[0] = ' ';
          bodyLength = 1;
        }
        // Cleared only on the way to sending. A round that ended in waiting for data keeps the
        // flag, and the start message is built again next time.
        c->firstRequest = 0;
      }
    } else if (d.action == kClnActEmpty) {
      // Of the kinds sent without packets, the two hang-ups alone carry a message; for the others
      // the body stays empty and the slot is later not resent.
      if (kind == kClnKindRawHangUp || kind == kClnKindHttpHangUp) {
        bodyLength = TunnelBuildMessage(&params, body, room, kTunnelMsgHangUp, nullptr, 0);
      }
    } else {  // resend: the stored body as it is
      bodyLength = slot.bodyLength;
    }
    // The packets are out of the transport's queue by now, so another thread can fetch the next
    // ones while this one is still sending.
    passWake();

    // 8.-11. Record, write the head, pack extra requests, move the indices.
    Q3HlpSemLock(c->lock);
    // The stored length is what HttpClnMarkForResend looks at to tell a slot worth resending from
    // an empty one.
    slot.bodyLength = bodyLength;
    slot.extraCount = 0;
    slot.kind = kind;
    // Taken before the indices move, as this request itself would make the ring non-empty.
    const bool ringWasEmpty = HttpClnRingEmpty(*c);
    BYTE* start = body;
    DWORD total = bodyLength;
    bool headFailed = false;
    if (IsHttpKind(kind)) {
      char head[kTcpSlotHeaderRoom];
      const int n = WriteHead(line, c, kind, bodyLength, head, sizeof(head));
      if (n < 0) {
        headFailed = true;
      } else {
        // The head ends right before the body: a head of 180 bytes and a body of 500 start 180
        // bytes ahead of the body and make a total of 680.
        start = body - n;
        std::memcpy(start, head, static_cast<std::size_t>(n));
        total += static_cast<DWORD>(n);
        if (kind != kClnKindConnect) ++c->requestSeq;
        if (kind == kClnKindConnect) QtlLogPrintf("\r\nHTTPCln(%u/%p): requesting CONNECT\r\n", c->index, P(c));
        if (kind == kClnKindUpgrade) QtlLogPrintf("\r\nHTTPCln(%u/%p): requesting switch to TCP\r\n", c->index, P(c));
      }
    } else {
      ++c->requestSeq;
    }
    if (headFailed) {
      // The indices have not moved yet, so the ring does not count a request that was never
      // written.
      Q3HlpSemUnlock(c->lock);
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Error creating header! ", c->index, P(c));
      return QtlLineResult(kClnErrHeader, 0);
    }
    if (d.action <= kClnActNow) {
      if (kind == kClnKindData) {
        // Modes 1 to 4 count data requests. From mode 1, connection 0 on a path that is not ready
        // goes to 2 and then over 3 straight to kClnModeDecide with its second request; other
        // connections get there with their fourth.
        if (c->mode >= 1 && c->mode <= 4) ++c->mode;
        if (c->mode >= 3 && c->mode < kClnModeDecide && c->index == 0 && !line->pathReady.load()) {
          c->mode = kClnModeDecide;
        }
        int extras = 0;
        // Extra requests go out only when no answer is outstanding. In settled mode the first
        // rounds send as many as depth says, while connectDepth is below 4: depth 3 and
        // connectDepth 2 give three extras and connectDepth 3. After that a depth above 1 gives
        // one extra.
        if (ringWasEmpty) {
          if ((c->mode == kClnModeWaitUpgrade || c->mode == kClnModePlain) && c->depth > 1) {
            extras = 1;
          } else if (c->mode == kClnModeSettled) {
            if (line->connectDepth < 4 && c->depth >= 0 && c->depth <= 4) {
              extras = c->depth;
              ++line->connectDepth;
            } else if (c->depth > 1) {
              extras = 1;
            }
          }
        }
        BYTE* end = body + bodyLength;
        BYTE* limit = body + room;
        for (int i = 0; i < extras; ++i) {
          if (limit - end <= static_cast<std::ptrdiff_t>(kExtraMinRoom)) break;
          const bool post = c->index == 0;
          BYTE id[kTunnelRequestIdSize];
          char idText[kTunnelIdTextSize + 1];
          // Running out of room only means fewer extras; the request itself is complete without
          // them.
          if (static_cast<std::size_t>(limit - end) < kTunnelHeaderRoom) break;
          TunnelRequestIdMake(id, c->lineAddress + kQtlSockAddrSize,
                              c->lineAddress[kQtlSockAddrSize + kTunnelRandomSize], c->index,
                              c->requestSeq);
          TunnelRequestIdText(idText, id);
          // One byte is held back from the room given to the writer, for the blank that forms the
          // body of an extra request on connection 0.
          const int n = TunnelWriteRequest(reinterpret_cast<char*>(end),
                                           static_cast<std::size_t>(limit - end) - 1, post,
                                           post ? 1 : 0, idText, c->hostText, line->viaProxy != 0,
                                           c->closeAfter.load() != 0);
          if (n < 0) break;
          end += n;
          if (post) *end++ = ' ';
          // Counts the extras really written, not those planned, because the ring expects one
          // answer for each.
          ++slot.extraCount;
          ++c->requestSeq;
        }
        total += static_cast<DWORD>(end - (body + bodyLength));
      } else if (c->mode == kClnModeRaw && line->connectDepth != 0) {
        // RawFirstPacket starts this count at 1, so sends take it to 2, 3, 4 and 5, and the fourth
        // one settles the raw connection. While it is 0 no server packet has confirmed the switch
        // and sends do not count.
        ++line->connectDepth;
        if (line->connectDepth > 4) {
          c->mode = kClnModeRawSettled;
          c->tcpRefused = 0;
        } else if (line->logRequests) {
          QtlLogPrintf("\r\nHTTPCln(%u/%p): State 12 cnt=%u\r\n", c->index, P(c), line->connectDepth);
        }
      }
    }
    if (c->mode == kClnModeWaitProbe || c->mode == kClnModeWaitSettled || c->mode == kClnModeWaitUpgrade) {
      line->connectDepth = SatAdd(line->connectDepth, 1, 5);
    }
    // A resend advances the resend position and a new request the send position. The slot number
    // wraps, so 0x30 is followed by 0x00.
    if (d.action == kClnActResend) {
      c->retryIndex = HttpClnIndex(HttpClnSlotOf(c->retryIndex) + 1, 0);
    } else {
      c->sendIndex = HttpClnIndex(HttpClnSlotOf(c->sendIndex) + 1, 0);
    }
    // The next body fetched from the transport will again open with the connection-start message.
    if (kind == kClnKindUpgrade || kind == kClnKindConnect) c->firstRequest = 1;
    // Read under the lock, together with the booking. When set, the request stays unsent in its
    // booked slot, where the HttpClnMarkForResend in HttpClnRecvLoopEnd can still find its body.
    const bool closing = c->closingAfterSkip != 0;
    Q3HlpSemUnlock(c->lock);
    if (closing) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): SndLoop().exitOkInCrit ", c->index, P(c));
      return kClnLoopOk;
    }
    // 13. One piece: head, body and extra requests.
    if (line->logRequests && (d.action == kClnActResend || !IsHttpKind(kind))) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p):S ", c->index, P(c));
    }
    const std::int8_t sent = HttpTracedSend(c->index, &port, start, total, 0);
    if (sent > 0) {
      // After a hang-up or one of the two closing kinds nothing may follow on this connection, so
      // the loop ends once it is sent.
      if (kind == kClnKindRawHangUp || kind == kClnKindHttpHangUp || kind == kClnKindNone ||
          kind == kClnKindLast) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): SndLoop().exitOkInCrit ", c->index, P(c));
        return kClnLoopOk;
      }
      if (c->index == 0 && (c->mode == kClnModeProbe || c->mode == kClnModeSettled ||
                            c->mode >= kClnModeUpgrade)) {
        QtlTcpOpenGate(line);
      }
      continue;
    }
    // The error is read before the lock calls, which could replace the thread's last error. A send
    // result of 0 gives no error code.
    DWORD result = sent == 0 ? 0 : QtlLineResult(kClnErrSend, static_cast<WORD>(WSAGetLastError()));
    Q3HlpSemLock(c->lock);
    HttpClnMarkForResend(*c, 1);
    if (!c->closeAfter.load() && !line->hangupReceived.load()) result |= kClnResendMark;
    Q3HlpSemUnlock(c->lock);
    return result;
  }
}

// ---- receive loop ----

namespace {

enum class Deliver { kMore, kHangUp };

// The switch is booked before the first raw packet goes up: what the transport sends in
// answer must already count towards settling the raw connection.
void RawFirstPacket(TPC_EACH* c) {
  TPC* line = c->line;
  Q3HlpSemLock(c->lock);
  if (c->mode == kClnModeUpgrade) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): switched to TCP\r\n", c->index, P(c));
    c->mode = kClnModeRaw;
    // A count of 1 opens the settling count in HttpClnSendLoop, which ignores 0. Once it is
    // non-zero in raw mode, another call changes nothing.
    line->connectDepth = 1;
  } else if (c->mode == kClnModeRaw && line->connectDepth == 0) {
    line->connectDepth = 1;
  }
  Q3HlpSemUnlock(c->lock);
}

// Reads the connection's socket into rcvBuf and keeps the unread bytes as the range from begin_ to
// end_, which HttpClnRecvLoop also moves directly. It owns neither the line nor the connection.
// Fill may move the unread bytes, so pointers into rcvBuf do not hold across it.
class Receiver {
 public:
  Receiver(TPC* line, TPC_EACH* c)
      : line_(line), c_(c), size_(line->maxPacket ? line->maxPacket : kTcpMaxPacket),
        params_(ParamsOf(line)) {}

  // > 0 more bytes, 0 peer closed, -1 failure.
  int Fill() {
    // With size_ 64000 and end_ 59000 the sum is 65000, so the unread bytes move to the front. The
    // ranges can overlap, hence memmove.
    if (end_ + kRecvSlideRoom > size_ && begin_ > 0) {
      std::memmove(c_->rcvBuf, c_->rcvBuf + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (line_->logResponses) QtlLogPrintf("\r\nHTTPCln(%u/%p): SlideR ", c_->index, P(c_));
    }
    // A full buffer that already starts at 0 has no room for the next read, and the record in it
    // can never become whole, so all of it is given up.
    if (begin_ == 0 && end_ >= size_) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Bad input record larger than buffer, discard and start ",
                   c_->index, P(c_));
      begin_ = end_ = 0;
    }
    const int n = ReadInto(c_->rcvBuf + end_, size_ - end_);
    if (n > 0) end_ += static_cast<DWORD>(n);
    return n;
  }

  // One read of at most `room` bytes: > 0 bytes, 0 peer closed, -1 failure.
  int ReadInto(BYTE* into, DWORD room) {
    for (;;) {
      const int n = SocketRecvTimeout(c_->socket.load(), reinterpret_cast<char*>(into), room,
                                      kTcpRecvTimeoutMs);
      if (n == -2) continue;  // a silent path is not an error
      if (n > 0) {
        if (!line_->logResponses) QtlLogPrintf("\r\nHTTPCln(%u/%p):R ", c_->index, P(c_));
        return n;
      }
      // Kept at once for ReadFailure, which runs after other calls and reports this error.
      error_ = n == 0 ? 0 : static_cast<WORD>(WSAGetLastError());
      return n == 0 ? 0 : -1;
    }
  }

  // The result for a failed or closed read.
  DWORD ReadFailure(int n) {
    // An ended read is expected while the line or connection stops, or while the answers of a
    // connection given up are being skipped. It then gives 0 instead of an error.
    if (line_->stopping.load() || c_->stop.load() || c_->skipCount || c_->closingAfterSkip) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Receive expected end rc=%u\r\n", c_->index, P(c_), error_);
      return 0;
    }
    if (n == 0) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Socket closed during request\r\n", c_->index, P(c_));
      return QtlLineResult(kClnErrRecv, 0);
    }
    QtlLogPrintf("\r\nHTTPCln(%u/%p): Receive failed\r\n", c_->index, P(c_));
    return QtlLineResult(kClnErrRecv, error_);
  }

  // QtlFrameCheck on the line's sizes.
  DWORD FrameAt(const BYTE* pos, DWORD available) {
    return QtlFrameCheck(&params_, pos, available);
  }

  // Hands whole packets of [pos, limit) to the transport; returns where it stopped.
  BYTE* Packets(BYTE* pos, BYTE* limit, bool inBody, Deliver* outcome,
                void (*atFirst)(TPC_EACH*) = nullptr) {
    TcpRawOutcome o;
    // Both ways the feed can end the line become one outcome here, since the receive loop stops in
    // the same way for either.
    BYTE* next = HttpClnFeedStream(c_, pos, limit, inBody, &o, atFirst);
    *outcome = o == TcpRawOutcome::kMore ? Deliver::kMore : Deliver::kHangUp;
    return next;
  }

  // The raw receiver: packets until the peer closes or the hang-up arrives. This thread
  // reads while a second one checks and hands on what was read; when that cannot start,
  // this thread does both in turn.
  DWORD Raw() {
    // Bytes already read behind the last head are handed to the pipe first, so packets that came
    // in the same read as the answer to the switch are not lost.
    const TcpRawPipe pipe{&PipeRead, &PipeFeed, &PipeWake, &PipeDiscarded, this, size_};
    int n = 0;
    switch (QtlTcpPipedReceive(pipe, QtlTcpPipeBufferSize(size_), c_->rcvBuf + begin_,
                               end_ - begin_, &n)) {
      case TcpPipeEnd::kStopped: return 0;
      case TcpPipeEnd::kReadEnded: return ReadFailure(n);
      case TcpPipeEnd::kNotStarted: break;
    }
    for (;;) {
      Deliver outcome;
      BYTE* pos = RawPackets(c_->rcvBuf + begin_, c_->rcvBuf + end_, &outcome);
      if (outcome == Deliver::kHangUp) return 0;
      // An unfinished packet stays at begin_, and Fill appends the rest behind it.
      begin_ = static_cast<DWORD>(pos - c_->rcvBuf);
      const int filled = Fill();
      if (filled <= 0) return ReadFailure(filled);
    }
  }

  // Hands on the whole raw packets of [pos, limit); returns where it stopped.
  BYTE* RawPackets(BYTE* pos, BYTE* limit, Deliver* outcome) {
    // Right after the switch the first whole packet settles it, even on a connection that
    // has had packets in HTTP bodies before.
    if (c_->mode == kClnModeUpgrade || (c_->mode == kClnModeRaw && line_->connectDepth == 0)) {
      for (const BYTE* p = pos; limit - p >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize); ++p) {
        const DWORD found = FrameAt(p, static_cast<DWORD>(limit - p));
        if (found == 0) continue;
        // A packet that is only partly there does not settle the switch; the next call looks again
        // once more bytes have come.
        if (found <= static_cast<DWORD>(limit - p)) RawFirstPacket(c_);
        break;
      }
    }
    return Packets(pos, limit, false, outcome, &RawFirstPacket);
  }

  // The pipe's read and feed callbacks work only on the memory passed to them and leave begin_ and
  // end_ alone, as the two can run on different threads.
  static int PipeRead(void* self, BYTE* into, DWORD room) {
    return static_cast<Receiver*>(self)->ReadInto(into, room);
  }
  static BYTE* PipeFeed(void* self, BYTE* begin, BYTE* end, bool* stop) {
    Deliver outcome;
    BYTE* pos = static_cast<Receiver*>(self)->RawPackets(begin, end, &outcome);
    *stop = outcome == Deliver::kHangUp;
    return pos;
  }
  // The end of the connection's receive side, which it comes to after the hang-up anyway.
  static void PipeWake(void* self) {
    // Makes a read that is blocked on this socket return, so the reading thread can end.
    ws::shutdown(static_cast<Receiver*>(self)->c_->socket.load(), SD_RECEIVE);
  }
  static void PipeDiscarded(void* self) {
    const Receiver* r = static_cast<Receiver*>(self);
    QtlLogPrintf("\r\nHTTPCln(%u/%p): Bad input record larger than buffer, discard and start ",
                 r->c_->index, P(r->c_));
  }

  // Skips `length` body bytes.
  int Drop(std::uint64_t length) {
    while (length > 0) {
      if (begin_ == end_) {
        const int n = Fill();
        if (n <= 0) return n;
      }
      // Takes no more than the rest of the body, so bytes behind it stay in place as the start of
      // the next head.
      const DWORD take = static_cast<DWORD>(std::min<std::uint64_t>(length, end_ - begin_));
      begin_ += take;
      length -= take;
    }
    return 1;
  }

  // Feeds a body of `length` bytes to the transport. 1 done, 0/-1 read failure, 2 hang-up.
  int Body(std::uint64_t length) {
    while (length > 0) {
      if (begin_ == end_) {
        const int n = Fill();
        if (n <= 0) return n;
      }
      // Limited to the body, so the head of the next response is never searched for packets.
      const DWORD avail = static_cast<DWORD>(std::min<std::uint64_t>(length, end_ - begin_));
      Deliver outcome;
      // Taken anew in every round, because Fill may have moved the unread bytes.
      BYTE* from = c_->rcvBuf + begin_;
      BYTE* pos = Packets(from, from + avail, true, &outcome);
      if (outcome == Deliver::kHangUp) {
        begin_ = end_;
        return 2;
      }
      DWORD used = static_cast<DWORD>(pos - from);
      // The whole rest of the body was there, so an unfinished packet at its end cannot be
      // completed: packets do not reach across two bodies.
      if (avail == length) used = avail;  // what cannot make a packet in the body is dropped
      begin_ += used;
      length -= used;
      // With 3000 bytes to go and 1000 at hand, a packet of 700 leaves 300 unfinished. The read
      // above is skipped while bytes remain, so without this one the loop would test the same 300
      // bytes forever.
      if (length > 0 && used < avail) {
        const int n = Fill();
        if (n <= 0) return n;
      }
    }
    return 1;
  }

  DWORD begin_ = 0;
  DWORD end_ = 0;

 private:
  TPC* line_;
  TPC_EACH* c_;
  DWORD size_;
  QtlLineParams params_;
  WORD error_ = 0;
};

// Why the receive loop ends after a response. A reason found earlier wins over kClose, which is
// set only when there is no other.
enum class End { kNone, kHangUp, kClose, kStopSkipped, kFraming };

}  // namespace

// Handles one response per round: read the head, find the request it answers, act on its kind,
// consume the body, then move the ring. The body must be consumed to its last byte before the next
// round, or the parser would start in the middle of it. Returns 0 or kClnLoopOk for an expected
// end, else an error result for HttpClnRecvLoopEnd.
DWORD HttpClnRecvLoop(TPC* line, TPC_EACH* c) {
  Receiver r(line, c);
  Q0Cb* cb = line->q0cb;
  (void)cb;
  for (;;) {
    if (HttpClnRawMode(c->mode)) return r.Raw();
    // 2. The head.
    if (!HttpParserInitResponse(&c->parser)) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Parser reinit abort\r\n", c->index, P(c));
      return QtlLineResult(kClnErrRecv, 0);
    }
    char* bodyStart = nullptr;
    bool rawHead = false;
    // Only the very first byte of a head is tested for a packet, whose high four bits are 0xD; the
    // H of a status line is 0x48. Later parts of a split head must not be tested.
    bool fresh = true;
    for (;;) {
      if (r.begin_ == r.end_) {
        r.begin_ = r.end_ = 0;
        const int n = r.Fill();
        if (n <= 0) return r.ReadFailure(n);
      }
      // A packet where a head should begin: the server (or a filter on the way) answered
      // with packets alone. The parser would read such bytes as an old head-less response
      // running to the close, and the heads behind them would be lost in it.
      if (fresh && (c->rcvBuf[r.begin_] & 0xF0) == 0xD0) {
        rawHead = true;
        break;
      }
      fresh = false;
      char* from = reinterpret_cast<char*>(c->rcvBuf) + r.begin_;
      char* to = reinterpret_cast<char*>(c->rcvBuf) + r.end_;
      char* p = HttpParseResponse(&c->parser, from, to);
      if (p == HttpParseError()) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): Parser abort\r\n", c->index, P(c));
        return QtlLineResult(kClnErrRecv, 0);
      }
      if (!p) {
        if (line->logResponses) {
          const Tick now = TickNow();
          QtlLogPrintf("\r\nHTTPCln(%u/%p): resp (partial) @%07lu.%03lu: %.*s...\r\n", c->index, P(c),
                       now.secs, now.millis, static_cast<int>(to - from), from);
        }
        // The parser keeps its state between calls, so the bytes it has seen can go and the next
        // part is read to the front of the buffer.
        r.begin_ = r.end_;
        continue;
      }
      if (p > to) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): Can't happen: parser overrun\r\n", c->index, P(c));
        return QtlLineResult(kClnErrHeader, 0);
      }
      bodyStart = p;
      break;
    }
    if (!rawHead) {
      r.begin_ = static_cast<DWORD>(reinterpret_cast<BYTE*>(bodyStart) - c->rcvBuf);
      rawHead = (c->parser.flags & kHttpFlagRawPacket) != 0;
    }
    const HttpParser& hp = c->parser;
    const WORD status = hp.status;
    if (!rawHead && (line->logResponses || (status != 200 && status != 101 && status != 100))) {
      const Tick now = TickNow();
      QtlLogPrintf("\r\nHTTPCln(%u/%p): resp @%07lu.%03lu: %u", c->index, P(c), now.secs, now.millis,
                   status);
    }
    // 3. Which request this answers.
    Q3HlpSemLock(c->lock);
    const int slotIndex = HttpClnSlotOf(c->respIndex);
    // Request numbers above 0 are extra requests, which are plain data requests; number 0 has the
    // kind stored in its slot. An index of 0x21 is therefore data whatever slot 2 says.
    BYTE kind = HttpClnRequestOf(c->respIndex) > 0 ? kClnKindData : c->slots[slotIndex].kind;
    Q3HlpSemUnlock(c->lock);

    // 4. Raw packets where a head was expected.
    if (rawHead) {
      if (kind == kClnKindUpgrade && c->mode >= kClnModeUpgrade && c->mode <= kClnModeRawSettled) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): switched to TCP\r\n", c->index, P(c));
        if (c->mode <= kClnModeRaw) {
          c->mode = kClnModeRaw;
          // Only a count still at 0 is started, so a settling already under way is not set back.
          if (line->connectDepth == 0) line->connectDepth = 1;
        }
        return r.Raw();
      }
      // One whole packet at a time; then the next bytes may be a head again.
      const DWORD avail = r.end_ - r.begin_;
      BYTE* from = c->rcvBuf + r.begin_;
      const DWORD found = r.FrameAt(from, avail);
      if (found == 0) {
        ++r.begin_;  // a byte that cannot start a packet
        continue;
      }
      if (found > avail) {
        const int n = r.Fill();
        if (n <= 0) return r.ReadFailure(n);
        continue;
      }
      Deliver outcome;
      r.Packets(from, from + found, false, &outcome);
      if (outcome == Deliver::kHangUp) return 0;
      r.begin_ += found;
      // Bare packets in settled mode, once its counting has begun, move the connection to plain
      // HTTP at most five times. The loop then ends, which closes this connection.
      if (c->mode == kClnModeSettled && line->connectDepth != 0) {
        // Something on the settled way strips the HTTP framing: pipelined HTTP is not safe
        // on it.
        QtlLogPrintf("\r\nHTTPCln(%u/%p): Apparent ESET HTTP corruption\r\n", c->index, P(c));
        Q3HlpSemLock(c->lock);
        if (c->esetCount < 5) {
          ++c->esetCount;
          c->mode = kClnModePlain;
        }
        c->errorSeen = 1;
        Q3HlpSemUnlock(c->lock);
        line->pathReady.store(1);
        return kClnLoopOk;
      }
      continue;
    }

    // HTTP 1.0 closes after a response by default, so that version counts as closing even without
    // a header that says so.
    const bool closing = (hp.flags & kHttpFlagClose) || hp.version == 0x0100;
    const bool hasLength = (hp.flags & kHttpFlagLengthKnown) != 0;
    const std::uint64_t length = hasLength ? hp.contentLength : 0;
    if (closing) c->errorSeen = 1;
    End end = End::kNone;
    bool feedBody = false;
    bool dropBody = false;
    bool rawAfter = false;

    if (kind == kClnKindConnect) {
      // The choice of the way works on a view of its own. connectDepth is copied in under the lock
      // and written back before the lock is released.
      HttpClnView view;
      view.index = c->index;
      view.conn0EsetCount = line->conns ? line->conns[0].esetCount : 0;
      Q3HlpSemLock(c->lock);
      view.connectDepth = line->connectDepth;
      if (status == 200 && (hp.flags & kHttpFlagUpgradeOrSelf)) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): CONNECT reached host\r\n", c->index, P(c));
        c->depth = 1;
        HttpClnChooseWayAgain(*c, view);
        c->backoff = 0;
      } else if (status == 200) {
        // Each 200 that does not come from the host itself counts as one proxy passed. When the
        // count has reached 10 the probing ends and the way is chosen again with the low bit of
        // backoff set.
        if (view.connectDepth < 10) {
          QtlLogPrintf("\r\nHTTPCln(%u/%p): CONNECT reached one proxy further\r\n", c->index, P(c));
          c->depth = 1;
          ++view.connectDepth;
        } else {
          QtlLogPrintf("\r\nHTTPCln(%u/%p): CONNECT request repeated too often, assuming bad proxy\r\n",
                       c->index, P(c));
          c->depth = 1;
          HttpClnChooseWayAgain(*c, view);
          c->backoff |= 1;
          line->pathReady.store(1);
        }
      } else {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): CONNECT request failed\r\n", c->index, P(c));
        HttpClnChooseWayAgain(*c, view);
        // The low bit is set first and the penalty added after. From backoff 4, status 407 gives 5
        // + 10 = 15, a status below 400 that closes gives 11, and one that stays open gives 5; 31
        // is the ceiling.
        BYTE b = static_cast<BYTE>(c->backoff | 1);
        if (status >= 400) b = SatAdd(b, 10, 31);
        else if (closing) b = SatAdd(b, 6, 31);
        c->backoff = b;
        line->pathReady.store(1);
      }
      line->connectDepth = view.connectDepth;
      Q3HlpSemUnlock(c->lock);
      dropBody = true;
    } else if (kind == kClnKindUpgrade) {
      if (status == 101 && (hp.flags & kHttpFlagOwnUpgrade)) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): TCP accepted\r\n", c->index, P(c));
        c->mode = kClnModeRaw;
        // Set to 0 so that settling starts with the first whole packet, through RawFirstPacket,
        // and not with the answer itself.
        line->connectDepth = 0;
        // The raw receiver starts only after the accounting below, so the upgrade request is
        // booked as answered.
        rawAfter = true;
      } else {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): TCP refused\r\n", c->index, P(c));
        c->mode = kClnModePlain;
        c->tcpRefused = SatAdd(c->tcpRefused, 1, 7);
        // A refusal with status 200 may still carry packets in its body, so that body is fed and
        // not dropped.
        if (status == 200) feedBody = true;
        else dropBody = true;
      }
    } else if (status == 200) {
      feedBody = true;
    } else if (status == 404 && kind == kClnKindHttpHangUp) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): RcvLoop stop due to hangup 404 ", c->index, P(c));
      end = End::kHangUp;
    } else if (c->skipCount) {
      // The answer belongs to a request that is already marked for resending, so its status does
      // not matter and only its body has to be passed over.
      dropBody = true;
    } else {
      QtlLogPrintf("\r\nHTTPCln(%u/%p) HTTP status %u received, closing socket ", c->index, P(c), status);
      Q3HlpSemLock(c->lock);
      // Any other status means the request did not get through; it stays unanswered in the ring
      // and its packets are marked to go out again.
      HttpClnMarkForResend(*c, 2);
      Q3HlpSemUnlock(c->lock);
      return QtlLineResult(kClnErrRecv, status);
    }

    if (feedBody) {
      ReleaseWaitingSender(c);
      // Without a length the body is taken as empty if the connection stays open. If it closes,
      // the body runs to the end of the connection and is read like a raw stream.
      if (hasLength || !closing) {
        const int b = r.Body(length);
        if (b == 2) return 0;
        if (b <= 0) return r.ReadFailure(b);
      } else {
        QtlLogPrintf("\r\nHTTPCln(%u/%p) Rcv/close w/o len ", c->index, P(c));
        return r.Raw();
      }
    } else if (dropBody && length) {
      const int b = r.Drop(length);
      if (b <= 0) return r.ReadFailure(b);
    }

    // 11. Accounting.
    bool retryOver = false;
    Q3HlpSemLock(c->lock);
    // An answer that no request waits for is only traced and must not move respIndex past the sent
    // requests.
    if (HttpClnRingEmpty(*c)) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Resp with no pending req (i==j==0x%02X) why=%u iRetry=%02X iSnd=%02X",
                   c->index, P(c), c->respIndex, c->retryReason, c->retryIndex, c->sendIndex);
    } else if (status == 200 && kind == kClnKindHttpHangUp) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): RcvLoop stop due to hangup ack ", c->index, P(c));
      end = End::kHangUp;
    } else if (c->skipCount) {
      // Skipped answers only run the count down. respIndex stays where it is, because those
      // requests are still to be resent.
      if (--c->skipCount == 0 && c->closingAfterSkip) {
        QtlLogPrintf("\r\nHTTPCln(%u/%p): RcvLoop stop due to all skipped bef close ", c->index, P(c));
        end = End::kStopSkipped;
      }
    } else {
      if (closing) QtlLogPrintf("\r\nHTTPCln(%u/%p): connection: close for index %u ", c->index, P(c), c->respIndex);
      c->respIndex = HttpClnRingNext(*c, c->respIndex);
      // Everything sent has been answered, so the reason for the last resend no longer holds.
      if (c->respIndex == c->sendIndex) retryOver = true;
    }
    if (retryOver) c->retryReason = 0;
    if (end == End::kNone && closing) end = End::kClose;
    Q3HlpSemUnlock(c->lock);

    // 12. End of the loop, or the next response.
    if (end == End::kHangUp) {
      c->stop.store(1);
      if (closing) {
        Q3HlpSemLock(c->lock);
        HttpClnMarkForResend(*c, 3);
        Q3HlpSemUnlock(c->lock);
      }
      QtlLogPrintf("\r\nHTTPCln(%u/%p): Hangup received\r\n", c->index, P(c));
      // The flags are set before the gate and the two semaphores are released, so that each thread
      // woken by them finds the line stopped when it decides again.
      Q3HlpSemLock(line->lineLock);
      line->stopping.store(1);
      line->hangupReceived.store(1);
      Q3HlpSemUnlock(line->lineLock);
      QtlTcpOpenGate(line);
      if (line->sendWakeSem) Q3HlpSemUnlock(line->sendWakeSem);
      Q3HlpSemUnlock(c->sendPermitSem);
      QtlLogPrintf("\r\nHTTPCln(%u/%p) RcvLoop exit due to hangup ack ", c->index, P(c));
      return 0;
    }
    if (end == End::kClose) {
      QtlLogPrintf("\r\nHTTPCln(%u/%p): RcvLoop stop due to connection: close ", c->index, P(c));
      Q3HlpSemLock(c->lock);
      // The response just handled has already moved respIndex on, so only the requests behind it
      // are marked.
      HttpClnMarkForResend(*c, 4);
      Q3HlpSemUnlock(c->lock);
      // A sender waiting for its permit must run again to see the closing mark.
      Q3HlpSemUnlock(c->sendPermitSem);
      return kClnLoopOk;
    }
    if (end == End::kStopSkipped) return kClnLoopOk;
    ReleaseWaitingSender(c);
    if (rawAfter) return r.Raw();
  }
}

// Settles the connection after the receive loop: closes the receiving direction, marks what is
// unanswered and wakes the sender in both places where it may wait. The release of rcvEndedSem
// comes last, as HttpClnSendLoopEnd closes the socket from then on.
void HttpClnRecvLoopEnd(TPC* line, TPC_EACH* c, DWORD result) {
  QtlLogPrintf("\r\nHTTPCln(%u/%p) RcvLoop exit, state (%u,%u) ", c->index, P(c),
               QtlLineResultCode(result), QtlLineResultError(result));
  bool post = false;
  Q3HlpSemLock(c->lock);
  ws::shutdown(c->socket.load(), SD_RECEIVE);
  // When connection 0 fails while the line is stopping, no answer to the hang-up can be expected
  // on it, so the failure is taken for that answer.
  if (c->index == 0 && QtlLineResultCode(result) != 0 && line->stopping.load()) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p):Error treated as Hangup received\r\n", c->index, P(c));
    line->hangupReceived.store(1);
    c->stop.store(1);
    line->stopping.store(1);
    post = true;
  }
  if (!c->stop.load()) c->closeAfter.store(1);
  HttpClnMarkForResend(*c, 5);
  // No further answer will be read from this socket, so there is nothing left to skip.
  c->skipCount = 0;
  Q3HlpSemUnlock(c->lock);
  // Called after the lock is released, so the transport's work does not run under it.
  if (post) g_ops->noMoreSession(line, false, result);
  // Cleared before the unconditional release, so a later ReleaseWaitingSender does not add a
  // second permit for the same wait.
  c->waitingForSend.store(0);
  Q3HlpSemUnlock(c->sendPermitSem);
  // A sender idle in its wait for data must learn that this connection is over.
  if (line->sendWakeSem) Q3HlpSemUnlock(line->sendWakeSem);
  Q3HlpSemUnlock(c->rcvEndedSem);
}

// Finishes one connection attempt after the send loop and returns true when the thread should go
// on with another address. It waits until the receive side has ended, so it must not run on the
// thread that releases rcvEndedSem.
bool HttpClnSendLoopEnd(TPC* line, TPC_EACH* c, DWORD result) {
  const Tick now = TickNow();
  QtlLogPrintf("\r\nHTTPCln(%u/%p) SndLoop exit @%07lu.%03lu, state (%u,%u) ", c->index, P(c), now.secs,
               now.millis, QtlLineResultCode(result & ~kClnResendMark), QtlLineResultError(result));
  bool closeNow = false;
  bool endThread = false;
  Q3HlpSemLock(c->lock);
  // With nothing unanswered the connection can stop. The exception is a settled raw connection
  // whose send loop ended well on a stopping line: it stays open for the server's hang-up.
  if (HttpClnRingEmpty(*c) &&
      !(c->mode == kClnModeRawSettled && line->stopping.load() && !line->hangupReceived.load() &&
        (result & ~kClnResendMark) == kClnLoopOk)) {
    c->stop.store(1);
  }
  if (c->stop.load()) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to endNow(4) ", c->index, P(c));
    closeNow = true;
  } else if (line->hangupReceived.load() ||
             (line->stopping.load() && !line->sessionPosted.load() && c->addrRound == 0 &&
              !c->firstPacketSeen.load())) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): @%07lu.%03lu SndThread stop due to hangup complete(1) ", c->index,
                 P(c), now.secs, now.millis);
    c->stop.store(1);
    closeNow = true;
    endThread = true;
  }
  if ((result & ~kClnResendMark) != kClnLoopOk) {
    HttpClnMarkForResend(*c, 6);
  }
  Q3HlpSemUnlock(c->lock);
  const SOCKET s = c->socket.load();
  // A close alone would not wake the receive thread out of its read: shut the socket
  // down first and close it only once the receive side has ended.
  ws::shutdown(s, closeNow ? SD_BOTH : SD_SEND);
  Q3HlpSemLock(c->rcvEndedSem);
  // The record gives up the socket before the handle is closed, so code that loads it afterwards
  // does not get a closed handle.
  c->socket.store(INVALID_SOCKET);
  if (closeNow) closesocket(s);
  else QtlTcpCloseSocket(s);

  bool post = false;
  Q3HlpSemLock(c->lock);
  // The next address is not asked for when the thread ends anyway. Whether a packet came over this
  // address is passed along for the choice.
  if (!endThread && !QtlTcpNextAddress(c, c->firstPacketSeen.load() != 0)) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to no more addresses(2) ", c->index, P(c));
    endThread = true;
  }
  if (line->hangupReceived.load()) {
    QtlLogPrintf("\r\nHTTPCln(%u/%p): SndThread stop due to hangup complete(5) ", c->index, P(c));
    endThread = true;
  }
  // Must be reset for the next attempt; a closing mark left set would end the new send loop before
  // its first request is sent.
  c->closingAfterSkip = 0;
  c->skipCount = 0;
  if (endThread) {
    c->stop.store(1);
    // Only the end of connection 0 ends the line; another connection just stops itself. The
    // transport is told below, outside the lock.
    if (c->index == 0) {
      line->stopping.store(1);
      post = true;
    }
  }
  Q3HlpSemUnlock(c->lock);
  if (post) g_ops->noMoreSession(line, true, result & ~kClnResendMark);
  return !endThread;
}
