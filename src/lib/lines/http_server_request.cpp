// The receive side of an incoming connection: telling raw packets from HTTP requests,
// choosing each request's answer, handing received packets to the slave line, and the
// protocol messages that reach a slave.

#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/lines/http_server.h"
#include "lib/lines/http_server_internal.h"
#include "platform/sys/error.h"

using namespace httpsrv;

namespace {

// MakeRoom compacts the buffer once fewer than this many bytes are free behind dataEnd. With
// exactly 6000 free, nothing moves.
constexpr std::size_t kMoveRoom = 6000;

bool LengthKnown(const HttpSrvConn* c) { return (c->parser.flags & kHttpFlagLengthKnown) != 0; }

// The block the raw packet check runs on: the listener's first line's.
Q0Cb* FirstLineBlock(HttpSrvConn* c) {
  // Null without a listener or while the listener has no line. RcvHeader then leaves out the frame
  // check and takes the parser's word that a raw packet begins.
  TPC* line = c->listener ? c->listener->lines : nullptr;
  return line ? line->q0cb : nullptr;
}

// Posts command 1 to the slave's master once, with sessionNotify as the marker. It returns quietly
// while the slave is unproven or its station is not found, so the receive loops call it again
// after later deliveries and read sessionNotify back to learn whether it went through.
void Announce(HttpSrvSlave* s) {
  if (!s || !s->slave || !s->proven) return;
  if (s->sessionNotify != 0) return;
  BYTE station[6] = {};
  if (!Core().findRemoteStation(s->slave, station)) return;
  std::memcpy(s->remoteStation, station, 6);
  s->sessionNotify = 1;
  Core().postApplicationCmd(1, station, s->slave->master);
}

// A receive reference keeps the slave from being freed while its packets are handed up.
void TakeRcvRef(HttpSrvSlave* s) {
  // The count and the idle stamp change under one hold of the core lock, so code holding that lock
  // does not meet this new reference with an old idle time.
  CbLock();
  s->pendCnt.fetch_add(1);
  Touch(s);
  CbUnlock();
}

// HttpSrvRcvDone does not take the connection's lock itself. This wrapper holds it, so the
// clean-up calls made there run with c->lock held.
void GiveRcvRef(HttpSrvConn* c, HttpSrvSlave* s) {
  Q3HlpSemLock(c->lock);
  HttpSrvRcvDone(c, s);
  Q3HlpSemUnlock(c->lock);
}

// Moves the unconsumed bytes to the buffer's start when little room is left behind them,
// or drops a packet that fills the whole buffer. `dropped` gets the dropped bytes.
void MakeRoom(HttpSrvConn* c, std::uint64_t* dropped) {
  // Taken before the move, because parsePos and dataEnd change below. Example: parsePos 100 and
  // dataEnd 5000 short of the buffer's end leave 5000 free; after the move the data starts at 0
  // and 5100 are free.
  const std::size_t held = static_cast<std::size_t>(c->dataEnd - c->parsePos);
  if (kHttpSrvRcvBufferSize - c->dataEnd < kMoveRoom && c->parsePos != 0) {
    std::memmove(c->rcvBuffer, c->rcvBuffer + c->parsePos, held);
    c->parsePos = 0;
    c->dataEnd = static_cast<WORD>(held);
  }
  // A full buffer that starts at 0 means the slave took nothing from it and no further byte can be
  // added, so the packet in it could not become whole. Keeping it would make the next receive ask
  // for zero bytes.
  if (c->parsePos == 0 && c->dataEnd == kHttpSrvRcvBufferSize) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Bad input pkt larger than buffer, discard and next ",
                 Sock(c->socket));
    // RcvBody needs this number to keep its count of the remaining body right. RcvRaw has no such
    // count and passes null.
    if (dropped) *dropped += held;
    c->parsePos = 0;
    c->dataEnd = 0;
  }
}

// A slave that has carried no packet yet gets its buffers with the first whole packet that
// passes the frame check, before the transport sees it (an answer may be queued at once).
// Until then bytes that cannot begin a packet are skipped here, as the transport would.
// False when no whole packet is there yet (or the buffers cannot be had); `upTo` gets the
// first byte still to offer.
bool ProveSlave(HttpSrvConn* c, HttpSrvSlave* s, const BYTE* from, const BYTE* to,
                const BYTE** upTo) {
  const BYTE* at = from;
  while (at < to) {
    // As used here, 0 means no packet can begin at this byte, and a value above the bytes at hand
    // means a packet that is not whole yet. Example: 3 stray bytes, then a 40-byte packet, 60
    // bytes in all: `at` advances three times, then 40 fits into the remaining 57 and `upTo`
    // becomes from + 3.
    const DWORD total = Core().frameCheck(s->slave, at, static_cast<std::size_t>(to - at));
    if (total == 0) {
      ++at;
      continue;
    }
    // Leaves `at` on the packet's first byte, so those bytes stay in the buffer and are checked
    // again when more have arrived.
    if (total > static_cast<DWORD>(to - at)) break;
    *upTo = at;
    // The callback is optional; without one the slave counts as ready. When it fails, `upTo`
    // already points at the packet, which therefore stays in the buffer.
    if (Core().makeSlaveBuffers && !Core().makeSlaveBuffers(s->slave)) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): No buffers for Q0Cb %p, packet not taken\r\n",
                   Sock(c->socket), static_cast<void*>(s->slave));
      return false;
    }
    CbLock();
    // From here on Deliver goes straight to the transport, Announce may post, and ReceiveTimeLeft
    // grants the long idle limit.
    s->proven = 1;
    CbUnlock();
    char t[32];
    QtlLogPrintf("\r\nHTTPSrv(%ld): Q0Cb %p=%s carries packets\r\n", Sock(c->socket),
                 static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
    return true;
  }
  *upTo = at;
  return false;
}

// Hands [parsePos, parsePos + limit) to the slave; true when something was consumed.
bool Deliver(HttpSrvConn* c, HttpSrvSlave* s, std::size_t limit) {
  const BYTE* from = c->rcvBuffer + c->parsePos;
  const BYTE* to = from + limit;
  // On success the transport is offered everything from `from`, including the bytes ProveSlave
  // passed over; `skipped` counts only when the proof fails. In that case true can mean that
  // nothing but stray bytes were stepped over, with the slave still unproven.
  if (!s->proven) {
    const BYTE* skipped = from;
    if (!ProveSlave(c, s, from, to, &skipped)) {
      c->parsePos = static_cast<WORD>(skipped - c->rcvBuffer);
      return skipped != from;
    }
  }
  const BYTE* upTo = Core().recvStream(s->slave, from, to, c->peer.addr.raw);
  // The result is forced into [from, to]. Null or a pointer before `from` counts as nothing taken,
  // and parsePos cannot pass the limit, behind which the next request may already lie.
  if (!upTo || upTo < from) upTo = from;
  if (upTo > to) upTo = to;
  c->parsePos = static_cast<WORD>(upTo - c->rcvBuffer);
  return upTo != from;
}

// The long idle limit is for connections whose slave carries a session; any other has
// `firstHeadMs` from `since` (its accept, or the start of the wait) and then goes, so that
// silent connections cannot keep real callers out of the listener's places. The receive
// time-out left, 0 when none is.
int ReceiveTimeLeft(const HttpSrvConn* c, DWORD since) {
  if (c->slave && c->slave->proven) return static_cast<int>(kHttpSrvIdleTimeoutMs);
  const DWORD limit = c->listener ? c->listener->firstHeadMs : kHttpSrvDefaultFirstHeadTimeoutMs;
  // The unsigned difference stays right when the tick counter wraps: since 0xFFFFFF00 and now
  // 0x100 give 512 ms. With a limit of 15000 and 4000 spent, 11000 is returned; from 15000 on it
  // is 0, which callers treat as a time-out without receiving.
  const DWORD spent = Now() - since;
  return spent >= limit ? 0 : static_cast<int>(limit - spent);
}

DWORD HeadTimedOut(HttpSrvConn* c) {
  QtlLogPrintf("\r\nHTTPSrv(%ld): No whole request head within %lu ms\r\n", Sock(c->socket),
               static_cast<unsigned long>(c->listener ? c->listener->firstHeadMs : 0));
  return kHttpRcvDone;
}

// Reads one request head and returns the state HttpSrvRcvLoop goes on with, or a value outside the
// state range to end the loop. Bytes left over from the previous request are parsed before the
// socket is read again, so requests sent back to back are not lost.
DWORD RcvHeader(HttpSrvConn* c) {
  const long sock = Sock(c->socket);
  if (!HttpParserInitRequest(&c->parser)) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Parser reinit abort\r\n", sock);
    return kHttpRcvFailed;
  }
  // Set once, outside the loop: partial heads and skipped bytes do not restart the clock, so a
  // caller that sends its head byte by byte still runs out of time.
  const DWORD since = c->headsSeen ? Now() : c->acceptedAt;
  char* head = nullptr;
  for (;;) {
    while (c->parsePos >= c->dataEnd) {
      if (c->ended) return 0;
      const int timeout = ReceiveTimeLeft(c, since);
      if (timeout == 0) return HeadTimedOut(c);
      // Nothing unconsumed is left at this point, so the receive may overwrite the buffer from its
      // start. The result is -2 for a time-out, another negative value for an error and 0 when the
      // peer has ended its side.
      int n = SocketRecvTimeout(c->socket, reinterpret_cast<char*>(c->rcvBuffer),
                                kHttpSrvRcvBufferSize, timeout);
      if (n == -2) {
        if (timeout != static_cast<int>(kHttpSrvIdleTimeoutMs)) return HeadTimedOut(c);
        QtlLogPrintf("\r\nHTTPSrv(%ld): Receive timeout\r\n", sock);
        return kHttpRcvDone;
      }
      if (n < 0) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): Receive failed err=%ld\r\n", sock,
                     static_cast<long>(WSAGetLastError()));
        return kHttpRcvFailed;
      }
      if (n == 0) {
        // An end between two requests is a normal close; an end inside a head is a failure.
        if (HttpParserInHead(&c->parser)) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Receive ended in header err=%ld\r\n", sock, 0L);
          return kHttpRcvFailed;
        }
        return kHttpRcvDone;
      }
      if (!HttpLogRequests()) QtlLogPrintf("\r\nHTTPSrv(%ld):R ", sock);
      c->parsePos = 0;
      c->dataEnd = static_cast<WORD>(n);
    }
    if (c->ended) return 0;
    char* begin = reinterpret_cast<char*>(c->rcvBuffer) + c->parsePos;
    char* end = reinterpret_cast<char*>(c->rcvBuffer) + c->dataEnd;
    head = HttpParseRequest(&c->parser, begin, end);
    if (head == HttpParseError()) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Parser abort\r\n", sock);
      return kHttpRcvFailed;
    }
    // Null asks for more input. The parser keeps what it has read of the head, so these bytes
    // count as consumed and the next receive may overwrite them.
    if (!head) {
      if (HttpLogRequests()) {
        const DWORD now = Now();
        QtlLogPrintf("\r\nHTTPSrv(%ld): req (partial) @%07lu.%03lu: %.*s...\r\n", sock,
                     Secs(now), Millis(now), static_cast<int>(end - begin), begin);
      }
      c->parsePos = c->dataEnd;
      continue;
    }
    // A head end behind the received data would put parsePos past dataEnd, and the unsigned
    // lengths computed from their difference would become huge.
    if (head > end) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Can't happen: parser overrun\r\n", sock);
      return kHttpRcvOverrun;
    }
    c->headsSeen = 1;
    if (HttpLogRequests()) {
      const DWORD now = Now();
      QtlLogPrintf("\r\nHTTPSrv(%ld): req @%07lu.%03lu: %.*s", sock, Secs(now), Millis(now),
                   static_cast<int>(head - begin), begin);
    }
    if (c->parser.method == kHttpMethodRawPacket) {
      Q0Cb* block = FirstLineBlock(c);
      const std::size_t avail = static_cast<std::size_t>(end - head);
      // For a raw packet `head` points at the packet's own first byte. If that is at offset 10 and
      // no packet can begin there, parsing starts afresh at offset 11.
      if (block && Core().frameCheck(block, reinterpret_cast<BYTE*>(head), avail) == 0) {
        // Not a packet after all: skip that byte and look again behind it.
        c->parsePos = static_cast<WORD>(head + 1 - reinterpret_cast<char*>(c->rcvBuffer));
        HttpParserInitRequest(&c->parser);
        continue;
      }
    }
    break;
  }
  // After an upgrade or a detected raw stream the connection carries packets only, so an HTTP head
  // here ends it.
  if (c->tcpMode && c->parser.method != kHttpMethodRawPacket) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Unexpected HTTP header, abort\r\n", sock);
    return kHttpRcvFailed;
  }
  c->parsePos = static_cast<WORD>(head - reinterpret_cast<char*>(c->rcvBuffer));
  // Cleared so that an answer prepared for an earlier request cannot be queued for this one.
  c->pending = HttpSrvEntry{};
  HttpParser& p = c->parser;
  // Must be set before any QueueSnd below, which reads bodyLeft when it decides whether a poll may
  // stay a poll.
  c->bodyLeft = LengthKnown(c) ? p.contentLength : 0;

  // The major version is in the high byte: 0x101 is 1.1, 0x200 is 2.0. The close flag is set
  // before QueueSnd because QueueSnd reads it there and adds RESP_CLOSE behind the answer.
  if (p.method != kHttpMethodRawPacket && p.version >= 0x200) {
    p.flags |= kHttpFlagClose;
    if (!QueueSnd(c, RESP_BAD_VERSION, 0, nullptr)) return 0;
    QtlLogPrintf("\r\nHTTPSrv(%ld): HTTP/2.x+ not supported\r\n", sock);
    return kHttpRcvDone;
  }
  // Nothing here decodes chunks, so the end of such a body, and with it the next request, could
  // not be found. The connection closes after the answer.
  if (p.flags & kHttpFlagChunked) {
    p.flags |= kHttpFlagClose;
    if (!QueueSnd(c, RESP_BAD_CODING, 0, nullptr)) return 0;
    QtlLogPrintf("\r\nHTTPSrv(%ld): Chunked requests not supported\r\n", sock);
    return kHttpRcvDone;
  }
  if (p.flags & kHttpFlagExpectContinue) {
    // Queued ahead of the real answer. QueueSnd does not add a close to it, even when the request
    // asked for one.
    if (!QueueSnd(c, RESP_CONTINUE, 0, nullptr)) return 0;
  }
  switch (p.method) {
    case kHttpMethodRawPacket: {
      HttpSrvSlave* s = c->slave;
      // A raw packet names no path, so a connection without a slave has to look one up. The second
      // search runs only when the first finds nothing.
      if (!s) {
        s = HttpSrvFindSlave(c, 7, 7, 0, nullptr, 2, false);
        if (!s) s = HttpSrvFindSlave(c, 7, 7, 0, nullptr, 1, true);
        if (!s) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): No session for incoming raw connection\r\n", sock);
          return kHttpRcvNoSlave;
        }
        c->slave = s;
        // Done only for a slave found just now; a connection that already had one keeps the values
        // it has.
        std::memcpy(c->peer.tunnelId, s->peer.tunnelId, 16);
        c->peer.counter = s->peer.counter;
      }
      // Returning 0 ends the receive loop, as 0 lies below the range of its states.
      if (s->hangup) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): Hangup request triggers Rcv End\r\n", sock);
        c->slave = nullptr;
        return 0;
      }
      QtlLogPrintf("\r\nHTTPSrv(%ld): raw TCP packet received\r\n", sock);
      TouchIfIdle(s);
      if (!QueueSnd(c, RESP_RAW, c->form, s)) return 0;
      // Assigned after QueueSnd on purpose: with the close flag set earlier, QueueSnd would put
      // RESP_CLOSE behind the raw entry. The assignment also clears the length-known flag.
      p.flags = kHttpFlagClose | kHttpFlagRawPacket;
      return kHttpRcvRaw;
    }
    case kHttpMethodConnect:
      if (p.flags & kHttpFlagClose) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): CONNECT refused: close also set\r\n", sock);
        if (!QueueSnd(c, RESP_BAD_METHOD, 0, nullptr)) return 0;
        return kHttpRcvDone;
      }
      QtlLogPrintf("\r\nHTTPSrv(%ld): CONNECT self accepted\r\n", sock);
      if (!QueueSnd(c, RESP_SELF, 0, nullptr)) return 0;
      // The caller is connected to this same server, so the bytes behind the CONNECT head are read
      // as the next request head.
      return kHttpRcvHeader;
    case kHttpMethodOptions:
      if (!QueueSnd(c, RESP_OPTIONS, 0, nullptr)) return 0;
      // The body still has to be read past, or its bytes would be parsed as the next head.
      return kHttpRcvDrop;
    case kHttpMethodGet:
    case kHttpMethodHead:
    case kHttpMethodPost:
    case kHttpMethodPut:
      break;
    default:
      p.flags |= kHttpFlagClose;
      QtlLogPrintf("\r\nHTTPSrv(%ld): Report WeirdMeth L%u\r\n", sock, 3170u);
      if (!QueueSnd(c, RESP_NOT_IMPLEMENTED, 0, nullptr)) return 0;
      return kHttpRcvDone;
  }
  HttpSrvSlave* s = HttpSrvParsePath(c, c->form, c->slave);
  // Replaces the previous slave even when the path is unknown; a kept-alive connection does not
  // fall back to the slave of its last request.
  c->slave = s;
  if (!s) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): UNKNOWN \"%s\"\r\n", sock, p.target);
    if (!QueueSnd(c, RESP_NOT_FOUND, 0, nullptr)) return 0;
    return kHttpRcvDrop;
  }
  if (s->hangup) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Hangup request queues 404\r\n", sock);
    c->slave = nullptr;
    if (!QueueSnd(c, RESP_NOT_FOUND, 0, nullptr)) return 0;
    return kHttpRcvDrop;
  }
  // Tested after the path, so a HEAD for an unknown path gets 404 and one for a slave's path gets
  // 405.
  if (p.method == kHttpMethodHead) {
    if (!QueueSnd(c, RESP_BAD_METHOD_TUNNEL, 0, nullptr)) return 0;
    return kHttpRcvDrop;
  }
  TouchIfIdle(s);
  if (p.flags & kHttpFlagOwnUpgrade) {
    c->tcpMode = 1;
    // Cleared before QueueSnd, which would otherwise queue a close directly behind the upgrade
    // answer and end the new packet stream.
    p.flags &= static_cast<std::uint8_t>(~kHttpFlagClose);
    QtlLogPrintf("\r\nHTTPSrv(%ld): Accepting TCP\r\n", sock);
    if (!QueueSnd(c, RESP_UPGRADE, c->form, s)) return 0;
    Touch(s);
    return kHttpRcvBody;
  }
  // The answer is prepared here but queued only after the body has been handed to the slave, so it
  // can carry packets the body gives rise to. RESP_POLL lets the send thread wait for packets;
  // RESP_DATA answers with what is there.
  c->pending.op = c->seq != 0 ? RESP_POLL : RESP_DATA;
  c->pending.arg = c->form;
  c->pending.slave = s;
  return kHttpRcvBody;
}

// Moves requests without a known length to the states that read until the connection ends: body
// becomes raw, drop becomes discard. Their prepared answer is queued right away, because those
// states do not come back for a next request.
DWORD AfterHeader(HttpSrvConn* c, DWORD r) {
  if ((r >> 16) == 3 && !LengthKnown(c)) {
    if (r == kHttpRcvBody) r = kHttpRcvRaw;
    if (r == kHttpRcvDrop) r = kHttpRcvDiscard;
  }
  if ((r == kHttpRcvRaw || r == kHttpRcvDiscard) && c->pending.op != RESP_NONE) {
    HttpSrvEntry e = c->pending;
    // Cleared before queueing, or HttpSrvRcvLoop would find it again and queue a second answer.
    c->pending = HttpSrvEntry{};
    if (!QueueSnd(c, e.op, e.arg, e.slave)) return 0;
  }
  return r;
}

void TraceBodyEnd(HttpSrvConn* c, const char* why, char letter, std::uint64_t left) {
  QtlLogPrintf("\nHTTPSrv(%ld): %s request ends multipkt rcv %c %llu bytes skipped\n",
               Sock(c->socket), why, letter, static_cast<unsigned long long>(left));
}

// Feeds a body of known length to the slave. It returns the header state once the body is used up,
// 0 on hang-up or end, and a failure when the socket stops with body bytes outstanding.
DWORD RcvBody(HttpSrvConn* c) {
  const long sock = Sock(c->socket);
  HttpSrvSlave* s = c->slave;
  if (!s) return kHttpRcvDrop;
  bool ref = false;
  bool announced = false;
  DWORD r = kHttpRcvHeader;
  const char* why = nullptr;
  char letter = 0;
  // A shorter body takes no reference and posts no listen, but its bytes still go through the loop
  // below. `ref` records this, so that only a reference really taken is given back.
  if (c->bodyLeft >= 12) {
    TakeRcvRef(s);
    ref = true;
    TPC* line = HttpSrvLineOf(s);
    if (line && !line->sessionPosted) {
      if (s->hangup || c->ended) {
        why = s->hangup ? "Hangup" : "End";
        letter = 'A';
      } else {
        SockAddrRec rec{};
        std::memcpy(rec.addr.raw, c->peer.addr.raw, 32);
        Core().listenPost(line, &rec, c->socket);
      }
    }
  }
  if (!why && s->hangup) {
    why = "Hangup";
    letter = 'B';
  }
  while (!why) {
    if (c->ended) {
      why = "End";
      letter = 'B';
      break;
    }
    const std::size_t inBuf = static_cast<std::size_t>(c->dataEnd - c->parsePos);
    // Limits delivery to this body. Example: 100 body bytes left and 300 in the buffer: 100 are
    // offered. If the slave takes 80, bodyLeft is 20 and 220 are held; the 20 are skipped and the
    // other 200 begin the next request.
    const std::size_t take =
        c->bodyLeft < inBuf ? static_cast<std::size_t>(c->bodyLeft) : inBuf;
    const WORD before = c->parsePos;
    const bool consumed = take > 0 && Deliver(c, s, take);
    c->bodyLeft -= static_cast<std::uint64_t>(c->parsePos - before);
    if (consumed) {
      // Has an effect only while no reference is counted, as with a body under 12 bytes. With a
      // reference held, GiveRcvRef renews the idle time at the end.
      TouchIfIdle(s);
      if (!announced) {
        Announce(s);
        announced = s->sessionNotify != 0;
      }
    }
    const std::size_t held = static_cast<std::size_t>(c->dataEnd - c->parsePos);
    if (c->bodyLeft <= held) {
      // The rest of the body is here; an incomplete last packet is skipped.
      const std::uint64_t skipped = c->bodyLeft;
      c->parsePos = static_cast<WORD>(c->parsePos + skipped);
      c->bodyLeft = 0;
      if (skipped) TraceBodyEnd(c, "Complete", 'D', skipped);
      r = kHttpRcvHeader;
      break;
    }
    // Tested again right before a receive that may block for long.
    if (s->hangup || c->ended) {
      why = s->hangup ? "Hangup" : "End";
      letter = 'C';
      break;
    }
    std::uint64_t dropped = 0;
    MakeRoom(c, &dropped);
    // Dropped bytes belonged to this body. Without subtracting them the loop would go on counting
    // into the next request.
    c->bodyLeft -= dropped < c->bodyLeft ? dropped : c->bodyLeft;
    const std::int32_t n = HttpReceive(&c->port, c->rcvBuffer + c->dataEnd,
                                       kHttpSrvRcvBufferSize - c->dataEnd);
    if (n < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive failed err=%ld\r\n", sock,
                   static_cast<long>(WSAGetLastError()));
      r = kHttpRcvFailed;
      break;
    }
    // Still inside the body at this point, so even an orderly close by the peer is a failure.
    if (n == 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive sockend err=%ld\r\n", sock, 0L);
      r = kHttpRcvFailed;
      break;
    }
    if (!HttpLogRequests()) QtlLogPrintf("\r\nHTTPSrv(%ld):R ", sock);
    c->dataEnd = static_cast<WORD>(c->dataEnd + n);
    if (s->hangup) {
      why = "Hangup";
      letter = 'B';
    }
  }
  if (why) {
    TraceBodyEnd(c, why, letter, c->bodyLeft);
    r = 0;
  }
  if (ref) GiveRcvRef(c, s);
  return r;
}

// Feeds the slave without any length, until the peer closes, the socket fails, or a hang-up or end
// is seen. The receive reference is held for the whole run.
DWORD RcvRaw(HttpSrvConn* c) {
  const long sock = Sock(c->socket);
  HttpSrvSlave* s = c->slave;
  if (!s) return kHttpRcvDiscard;
  TakeRcvRef(s);
  bool announced = false;
  DWORD r = 0;
  const char* why = nullptr;
  char letter = 'A';
  if (s->hangup) why = "Hangup";
  while (!why) {
    if (c->ended) {
      why = "End";
      break;
    }
    // A core whose queue was full hands back what it could not take: offer it again before
    // reading, since the peer may be waiting for what those packets bring about. An offer
    // that takes nothing (a packet not whole yet, or a queue that stayed full) ends it.
    bool consumed = false;
    while (c->dataEnd > c->parsePos && Deliver(c, s, static_cast<std::size_t>(c->dataEnd - c->parsePos))) {
      consumed = true;
    }
    if (consumed) {
      TouchIfIdle(s);
      // A connection that opened with a raw packet counts as TCP only after some of its bytes were
      // consumed.
      if (!c->tcpMode && c->parser.method == kHttpMethodRawPacket) {
        c->tcpMode = 1;
        QtlLogPrintf("\r\nHTTPSrv(%ld): Detected TCP\r\n", sock);
      }
      if (!announced) {
        Announce(s);
        announced = s->sessionNotify != 0;
      }
    }
    if (s->hangup || c->ended) {
      why = s->hangup ? "Hangup" : "End";
      letter = 'B';
      break;
    }
    MakeRoom(c, nullptr);
    const std::int32_t n = HttpReceive(&c->port, c->rcvBuffer + c->dataEnd,
                                       kHttpSrvRcvBufferSize - c->dataEnd);
    if (n < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive raw failed err=%ld\r\n", sock,
                   static_cast<long>(WSAGetLastError()));
      r = kHttpRcvFailed;
      break;
    }
    // A raw stream has no length to fall short of, so unlike in RcvBody the peer's close is a
    // normal end.
    if (n == 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive raw sockend err=%ld\r\n", sock, 0L);
      r = kHttpRcvDone;
      break;
    }
    QtlLogPrintf("\r\nHTTPSrv(%ld):R ", sock);
    c->dataEnd = static_cast<WORD>(c->dataEnd + n);
    if (s->hangup) {
      why = "Hangup";
      letter = 'A';
    }
  }
  if (why) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): %s request ends infinite rcv %c\r\n", sock, why, letter);
    r = 0;
  }
  GiveRcvRef(c, s);
  return r;
}

// Reads past a body nobody wants and leaves parsePos on the next head. Example: bodyLeft 500 with
// 120 held leaves 380; a receive of 400 bytes then puts parsePos at 380, and the last 20 bytes
// start the next request.
DWORD RcvDrop(HttpSrvConn* c) {
  const long sock = Sock(c->socket);
  for (;;) {
    const std::size_t held = static_cast<std::size_t>(c->dataEnd - c->parsePos);
    if (c->bodyLeft <= held) break;
    c->bodyLeft -= held;
    c->parsePos = c->dataEnd;
    const std::int32_t n = HttpReceive(&c->port, c->rcvBuffer, kHttpSrvRcvBufferSize);
    if (n < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive drop failed err=%ld\r\n", sock,
                   static_cast<long>(WSAGetLastError()));
      return kHttpRcvFailed;
    }
    if (n == 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive drop sockend err=%ld\r\n", sock, 0L);
      return kHttpRcvFailed;
    }
    if (!HttpLogRequests()) QtlLogPrintf("\r\nHTTPSrv(%ld):R ", sock);
    c->parsePos = 0;
    c->dataEnd = static_cast<WORD>(n);
    if (c->ended) return 0;
  }
  c->parsePos = static_cast<WORD>(c->parsePos + c->bodyLeft);
  c->bodyLeft = 0;
  return kHttpRcvHeader;
}

DWORD RcvDiscard(HttpSrvConn* c) {
  const long sock = Sock(c->socket);
  const bool raw = c->parser.method == kHttpMethodRawPacket;
  if (raw && !c->tcpMode && c->parsePos < c->dataEnd) {
    c->tcpMode = 1;
    QtlLogPrintf("\r\nHTTPSrv(%ld): Discard Detected TCP A\r\n", sock);
  }
  c->parsePos = c->dataEnd;
  // One start time for the whole run: without a proven slave, incoming bytes do not extend the
  // connection's time, so it goes after the listener's limit even if the peer keeps sending.
  const DWORD since = Now();
  while (!c->ended) {
    const int timeout = ReceiveTimeLeft(c, since);
    // A used-up limit is turned into the time-out result, so both cases share one exit and no
    // receive is started with a time of 0.
    int n = timeout == 0 ? -2
                         : SocketRecvTimeout(c->socket, reinterpret_cast<char*>(c->rcvBuffer),
                                             kHttpSrvRcvBufferSize, timeout);
    if (n == -2) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive to discard timeout\r\n", sock);
      return kHttpRcvDone;
    }
    if (n == 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive to discard ended err=%ld\r\n", sock, 0L);
      return kHttpRcvDone;
    }
    if (n < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Receive to discard failed err=%ld\r\n", sock,
                   static_cast<long>(WSAGetLastError()));
      return kHttpRcvFailed;
    }
    QtlLogPrintf("\r\nHTTPSrv(%ld):R discard ", sock);
    if (raw && !c->tcpMode) {
      c->tcpMode = 1;
      QtlLogPrintf("\r\nHTTPSrv(%ld): Discard Detected TCP B\r\n", sock);
    }
  }
  return 0;
}

}  // namespace

// Runs the receive side as a state machine until a step returns a value outside the
// header-to-discard range, and hands that value to the caller.
DWORD HttpSrvRcvLoop(HttpSrvConn* c) {
  DWORD r = kHttpRcvHeader;
  for (;;) {
    if (r == kHttpRcvHeader) {
      r = AfterHeader(c, RcvHeader(c));
    } else {
      switch (r) {
        case kHttpRcvBody: r = RcvBody(c); break;
        case kHttpRcvRaw: r = RcvRaw(c); break;
        case kHttpRcvDrop: r = RcvDrop(c); break;
        default: r = RcvDiscard(c); break;
      }
      // Reached after the body was read. It comes before the close test below, so the last request
      // of a closing connection still gets its answer.
      if (c->pending.op != RESP_NONE) {
        HttpSrvEntry e = c->pending;
        c->pending = HttpSrvEntry{};
        if (!QueueSnd(c, e.op, e.arg, e.slave)) return 0;
      }
      // Turns only the states that would go on reading into a normal end; failure codes and 0 pass
      // through unchanged.
      if ((c->parser.flags & kHttpFlagClose) && (r >> 16) == 3) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): Ending Receive due to _CLOSE ", Sock(c->socket));
        r = kHttpRcvDone;
      }
    }
    if (r < kHttpRcvHeader || r > kHttpRcvDiscard) return r;
  }
}

// Gives back one receive reference; GiveRcvRef calls it with the connection's lock held. The idle
// time is renewed before the count drops, so whoever sees the count reach 0 also finds a fresh
// stamp.
void HttpSrvRcvDone(HttpSrvConn* c, HttpSrvSlave* s) {
  if (!s) return;
  Touch(s);
  std::int32_t n = s->pendCnt.fetch_sub(1) - 1;
  if (n > 0) return;
  if (n < 0) {
    char t[32];
    QtlLogPrintf("\nHTTPSrv(%ld): Q0Cb %p=%s Can't Happen: pendCnt became negative from R! ",
                 Sock(c->socket), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
    s->pendCnt.store(0);
  }
  // Only the last reference gets here. If the connection or slave is ending, the clean-up may have
  // been waiting for this count and has to be woken.
  if (c->ended || s->hangup) {
    QtlLogPrintf("\nHTTPSrv(%ld) HTTPSrv(L%ld): WakeCleanup from R END L%u ", Sock(c->socket),
                 ListenSock(c->listener), 2307u);
    if (s->hangup) HttpSrvScheduleSlave(s, 0);
    HttpSrvWakeCleanup(c->listener);
  }
}

void HttpSrvProtMsg(HttpSrvSlave* s, WORD type, const BYTE* payload, DWORD, const BYTE*) {
  switch (type) {
    case kHttpMsgHangup:
      SetHangup(s, 7);
      break;
    case kHttpMsgInfoRequest:
      // The payload's address, not its contents, is what matters: it shows which connection's
      // receive buffer the request came in through.
      HttpSrvResetDepth(s, payload);
      break;
    case kHttpMsgKeepAlive:
      QtlLogText(" TPSrv: keepalive ");
      break;
    default:
      QtlLogPrintf("\r\nTPSrv: unexpected PROTOCOL_MSG typ=%04X ", static_cast<unsigned>(type));
      break;
  }
}

// Finds the connection whose receive buffer contains the address; the byte just behind a buffer no
// longer counts. The core lock covers only reading the listener and is released before the list
// lock is taken. The list lock is released before returning, so the caller must lock the
// connection itself.
HttpSrvConn* HttpSrvFindConnByBuffer(HttpSrvSlave* s, const BYTE* address) {
  CbLock();
  HttpSrvListener* l = HttpSrvListenerOf(s);
  CbUnlock();
  if (!l) return nullptr;
  HttpSrvConn* found = nullptr;
  Q3HlpSemLock(l->lock);
  for (HttpSrvConn* c = l->connections; c; c = c->next) {
    if (c->rcvBuffer && address >= c->rcvBuffer &&
        address < c->rcvBuffer + kHttpSrvRcvBufferSize) {
      found = c;
      break;
    }
  }
  Q3HlpSemUnlock(l->lock);
  return found;
}

void HttpSrvResetDepth(HttpSrvSlave* s, const BYTE* payload) {
  HttpSrvConn* c = HttpSrvFindConnByBuffer(s, payload);
  if (!c) return;
  Q3HlpSemLock(c->lock);
  // Depth 0 lets QueueSnd count afresh, even after -1 had stopped the counting. 65535 reads as -1
  // when DeQueueSnd compares it as a SHORT, so it differs from 0 and the next answer carries the
  // connection info.
  c->depth = 0;
  c->depthSent = 65535;
  Q3HlpSemUnlock(c->lock);
}
