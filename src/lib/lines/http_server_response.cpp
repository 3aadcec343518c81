// The send side of an incoming connection: the three-entry answer queue shared with the
// receive thread, the send thread and its state machine, the answer texts, gathering the
// slave's outgoing packets and the protocol messages the server sends.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/lines/http_server.h"
#include "lib/lines/http_server_internal.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/error.h"

using namespace httpsrv;

namespace {

// Ends with the blank line that closes a head, so it must be the last piece put.
constexpr char kTail[] = "Server: PelgarQtl/10.0\r\nConnection: %s\r\n\r\n";
constexpr char kNoCache[] =
    "Cache-Control: no-cache, no-transform\r\nExpires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";
// The fixed start of every error page: 194 bytes, up to and including "<title>".
constexpr char kPagePrefix[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\r\n"
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\"><head>\r\n"
    "<title>";
// Content-Length is computed before the page is printed, so changing this text means changing
// kHttpSrvPageFixed with it.
static_assert(sizeof kPagePrefix - 1 == 194, "the page prefix is 194 bytes");

// Tests the numeric order of the op codes: a new code placed between these two would be treated as
// an answer that holds a slave reference.
bool IsTunnelOp(BYTE op) { return op >= RESP_RAW && op <= RESP_POLL; }

// HttpSrvWriteResponse relies on the shape of these texts: the nine characters "HTTP/1.1 " first,
// then a status text ended by a CR. Null means the op has no page, which StateMachine uses to spot
// unknown ops.
const char* StatusHead(BYTE op) {
  switch (op) {
    case RESP_OPTIONS:
      return "HTTP/1.1 200 OK Server supports GET, HEAD, POST, PUT, OPTIONS\r\n"
             "Allow: GET, HEAD, POST, PUT, OPTIONS\r\nAccept-Ranges: none\r\n"
             "Cache-Control: no-cache, no-transform\r\nExpires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";
    case RESP_NOT_FOUND:
      return "HTTP/1.1 404 Not Found\r\nCache-Control: no-cache, no-transform\r\n"
             "Expires: Fri, 12 Nov 2010 13:14:15 GMT\r\n";
    case RESP_BAD_CODING: return "HTTP/1.1 501 Unimplemented transfer endcoding\r\n";
    case RESP_BAD_METHOD_TUNNEL:
      return "HTTP/1.1 405 Unwanted method, UTSL\r\nAllow: GET, PUT, POST, OPTIONS\r\n";
    case RESP_BAD_METHOD:
      return "HTTP/1.1 405 Unwanted method, use GET, HEAD, POST or OPTIONS\r\n"
             "Allow: GET, HEAD, POST, OPTIONS\r\n";
    case RESP_NOT_IMPLEMENTED: return "HTTP/1.1 501 Unimplemented method\r\n";
    case RESP_BAD_VERSION: return "HTTP/1.1 505 Only HTTP/1.x and HTTP 0.9 supported\r\n";
    default: return nullptr;
  }
}

// Appends printf text at *at within [.., end); false when it did not fit.
bool Put(char** at, char* end, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool Put(char** at, char* end, const char* format, ...) {
  if (*at >= end) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(*at, static_cast<std::size_t>(end - *at), format, args);
  va_end(args);
  // vsnprintf returns the length without the final zero, so a text as long as the room was cut
  // off. With 10 bytes of room, 9 characters fit and 10 do not. On failure *at stays put; on
  // success the next piece overwrites the zero.
  if (n < 0 || n >= end - *at) return false;
  *at += n;
  return true;
}

const char* OpName(BYTE op) { return op == RESP_RAW ? "Raw" : "Upgrade"; }

// The sign of the result is what callers test: above 0 sent, 0 closed by the peer, below 0 an
// error.
std::int8_t Send(HttpSrvConn* c, const void* data, std::size_t length) {
  return HttpTracedSend(static_cast<std::intptr_t>(c->socket), &c->port, data, length, 0);
}

// The connection-info message at `at` (room up to `end`); its length, 0 when it does not fit.
DWORD PutInfo(HttpSrvConn* c, HttpSrvSlave* s, BYTE* at, BYTE* end) {
  const DWORD header = HttpSrvHeaderSize(s->slave);
  if (at + header + kHttpSrvInfoPayload > end) return 0;
  TunnelConnInfo info;
  // Sends depthSent, not depth, so TakeInfoDepth has to run first.
  info.depth = static_cast<SHORT>(c->depthSent);
  std::memcpy(&info.peer, c->peer.addr.raw, sizeof c->peer.addr.raw);
  std::memcpy(info.random, s->peer.tunnelId, 16);
  info.counter = s->peer.counter;
  info.spare = s->peer.spare;
  TunnelConnInfoWrite(at + header, info);
  return HttpSrvBuildHeader(s->slave, at, kHttpSrvInfoPayload, kHttpMsgInfo);
}

// Builds a message that is a header without payload. A return of 0 means it did not fit, and
// callers then do not treat the hang-up as told.
DWORD PutMsg(HttpSrvSlave* s, BYTE* at, BYTE* end, WORD type) {
  const DWORD header = HttpSrvHeaderSize(s->slave);
  if (at + header > end) return 0;
  return HttpSrvBuildHeader(s->slave, at, 0, type);
}

// Records the depth about to be told to the peer. If the receive thread changes depth afterwards,
// the two differ again and DeQueueSnd asks for another info message.
void TakeInfoDepth(HttpSrvConn* c) {
  Q3HlpSemLock(c->lock);
  c->depthSent = static_cast<WORD>(c->depth);
  Q3HlpSemUnlock(c->lock);
}

}  // namespace

// ---- protocol message headers ----

DWORD HttpSrvHeaderSize(Q0Cb* cb) {
  return cb && cb->extHeader ? kQtlLongHeaderSize : kQtlShortHeaderSize;
}

DWORD HttpSrvBuildHeader(Q0Cb* cb, BYTE* buffer, DWORD payloadLength, WORD type) {
  if (!cb || !buffer) return 0;
  QtlLineParams p = cb->LineParams();
  return QtlBuildProtMsgHeader(&p, buffer, payloadLength, type);
}

// ---- the queue ----

bool QueueSnd(HttpSrvConn* c, BYTE op, BYTE arg, HttpSrvSlave* slave) {
  // Called by the receive thread to queue an answer, waiting while all three places are taken.
  // False means the connection is ending and the caller must stop. Equal requests in a row share
  // one entry and raise its count.
  const long sock = Sock(c->socket);
  // RESP_CONTINUE gets no close because the real answer is still to come behind it.
  bool addClose = (c->parser.flags & kHttpFlagClose) && op != RESP_CLOSE && op != RESP_CONTINUE;
  if (addClose && HttpLogRequests()) QtlLogPrintf("\r\nHTTPSrv(%ld): Will also add RESP_CLOSE ", sock);
  for (;;) {
    if (HttpLogRequests()) QtlLogPrintf("\r\nHTTPSrv(%ld): Enqueue op %u ", sock, unsigned{op});
    if (c->ended) break;
    Q3HlpSemLock(c->lock);
    // 0 means the receive thread is not waiting, 1 that it waits on rcvRoom, 2 that the send
    // thread has gone. State 2 is final and must not be overwritten.
    if (c->rcvWaiting != 2) c->rcvWaiting = 0;
    bool endNow = c->ended != 0;
    // Nothing queued behind a close would ever be answered.
    for (const HttpSrvEntry& e : c->queue) endNow = endNow || e.op == RESP_CLOSE;
    if (endNow && op != RESP_CLOSE) {
      Q3HlpSemUnlock(c->lock);
      break;
    }
    if (c->ended) {
      Q3HlpSemUnlock(c->lock);
      break;
    }
    endNow = false;
    if (op == RESP_POLL || op == RESP_DATA) {
      if (op == RESP_POLL && c->depth > 1 && c->bodyLeft != 0) op = RESP_DATA;
      // Counts how many requests of this slave and form are outstanding, this one included, going
      // from the newest entry to the oldest. Example: one matching entry with count 2 gives a run
      // of 3, and a depth of 1 rises to 3.
      int run = 1;
      bool unknown = false;
      for (int i = 2; i >= 0; --i) {
        HttpSrvEntry& e = c->queue[i];
        if (e.op == RESP_NONE) continue;
        // A poll may be holding its answer back for packets. With a data answer queued behind it,
        // it is turned into a data answer so that it does not hold up the queue.
        if (op == RESP_DATA && e.op == RESP_POLL) e.op = RESP_DATA;
        switch (e.op) {
          case RESP_RAW: case RESP_UPGRADE: case RESP_CONTINUE: case RESP_SELF:
          case RESP_OPTIONS:
            break;
          case RESP_CLOSE:
            endNow = true;
            break;
          case RESP_DATA: case RESP_POLL:
            // An entry for another slave or form breaks the run: the depth can no longer be told,
            // and that entry and the older data or poll entries stop waiting too.
            if (!unknown && e.slave == slave && e.arg == arg) {
              run += e.count;
            } else {
              e.op = RESP_DATA;
              unknown = true;
            }
            break;
          default:
            unknown = true;
            break;
        }
        if (endNow) break;
      }
      if (endNow) {
        Q3HlpSemUnlock(c->lock);
        break;
      }
      if (unknown) {
        // -1 stands for unknown. The counting below needs a depth of at least 0, so it stays off
        // until HttpSrvResetDepth sets 0.
        c->depth = -1;
      } else if (c->depth >= 0 && run > c->depth) {
        // Capped because depth is a signed 16-bit value; a run of 40000 is stored as 32767.
        c->depth = static_cast<SHORT>(run > 32767 ? 32767 : run);
        QtlLogPrintf("\r\nHTTPSrv(%ld): maxDepth now %u ", sock, unsigned(c->depth));
      }
      if (op == RESP_POLL && c->depth > 1 && c->bodyLeft != 0) op = RESP_DATA;
    } else if (op >= RESP_NOT_FOUND) {
      // An error page must not wait behind a poll that is holding out for packets, so waiting
      // polls become plain data answers.
      for (HttpSrvEntry& e : c->queue) {
        if (e.op == RESP_POLL) e.op = RESP_DATA;
      }
      c->depth = -1;
    }
    int newest = -1;
    for (int i = 0; i < 3; ++i) {
      if (c->queue[i].op != RESP_NONE) newest = i;
    }
    int place;
    // A request joins the newest entry if op, form and slave agree and the 16-bit count has room.
    // It must not join a first entry that is already answered: that entry's slave reference has
    // been given back, and a joined request would run without one.
    if (newest >= 0 && c->queue[newest].op == op && c->queue[newest].arg == arg &&
        c->queue[newest].slave == slave && c->queue[newest].count < 65535 &&
        !(newest == 0 && c->headAnswered)) {
      place = newest;
    } else {
      place = newest + 1;
    }
    if (place > 2) {
      if (c->rcvWaiting == 2) {
        Q3HlpSemUnlock(c->lock);
        break;
      }
      // Set under the lock before the wait, so the send thread, which frees places under the same
      // lock, sees that it has to signal rcvRoom. After waking, everything is judged again from
      // the top.
      c->rcvWaiting = 1;
      Q3HlpSemUnlock(c->lock);
      if (c->ended) break;
      Q3HlpSemLock(c->rcvRoom);
      continue;
    }
    HttpSrvEntry& e = c->queue[place];
    e.count = static_cast<WORD>(e.count + 1);
    e.arg = arg;
    e.op = op;
    e.slave = slave;
    // One reference per entry, not per request: three equal requests make one entry with count 3
    // and one reference, which goes back with the third answer.
    if (e.count == 1 && IsTunnelOp(op) && slave) {
      const std::int32_t refs = slave->pendCnt.fetch_add(1) + 1;
      Touch(slave);
      // From four references on the slave upwards the poll is answered without waiting.
      if (op == RESP_POLL && refs >= 4) e.op = RESP_DATA;
    }
    // Any request that names its version sets the answers' form, an unknown method too:
    // its refusal must reach an HTTP/1.x client with a status line.
    if (place == 0 && c->parser.method != kHttpMethodRawPacket && c->parser.version != 0) {
      c->respVersion = c->parser.version;
    }
    // The close goes in under the same hold of the lock, so the send thread finds it when it takes
    // the answer and can write "Connection: close" in its head. An answer in the last place leaves
    // no room, and the close is queued by a second round below.
    if (addClose && place < 2) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): adding RESP_CLOSE too ", sock);
      c->queue[place + 1] = HttpSrvEntry{RESP_CLOSE, 255, 1, nullptr};
      addClose = false;
    }
    if (c->sndWaiting == 1) {
      c->sndWaiting = 0;
      Q3HlpSemUnlock(c->sndWork);
    }
    if (c->ended) {
      Q3HlpSemUnlock(c->lock);
      break;
    }
    Q3HlpSemUnlock(c->lock);
    if (addClose) {
      op = RESP_CLOSE;
      arg = 0;
      slave = nullptr;
      addClose = false;
      continue;
    }
    return true;
  }
  QtlLogPrintf("\r\nHTTPSrv(%ld): QueueSnd() returning 'end now' ", sock);
  return false;
}

// Gives the send thread a copy of the first entry, waiting while the queue is empty. The entry
// itself stays queued; the next call with `consume` takes it off. In the copy, count holds flags
// instead of a number.
bool DeQueueSnd(HttpSrvConn* c, HttpSrvEntry* out, bool consume) {
  const long sock = Sock(c->socket);
  bool first = true;
  for (;;) {
    if (c->ended) return false;
    Q3HlpSemLock(c->lock);
    if (c->sndWaiting != 2) c->sndWaiting = 0;
    if (c->ended) {
      Q3HlpSemUnlock(c->lock);
      QtlLogPrintf("\r\nHTTPSrv(%ld): DeQueueSnd() returns END ", sock);
      return false;
    }
    // `first` keeps a call that waits and loops from counting the same answer twice. A close entry
    // is not consumed, so it stays in the queue.
    if (first && consume) {
      HttpSrvEntry& e = c->queue[0];
      if (e.op != RESP_NONE && e.op != RESP_CLOSE && e.count != 0) {
        // From 3 to 2 the entry stays first and is answered again. From 1 to 0 the others move up,
        // which keeps the queue without gaps and frees a place the receive thread may be waiting
        // for.
        if (--e.count == 0) {
          c->headAnswered = 0;
          c->queue[0] = c->queue[1];
          c->queue[1] = c->queue[2];
          c->queue[2] = HttpSrvEntry{};
          if (c->rcvWaiting == 1) {
            c->rcvWaiting = 0;
            Q3HlpSemUnlock(c->rcvRoom);
          }
        }
      }
    }
    first = false;
    const HttpSrvEntry& e = c->queue[0];
    if (e.op != RESP_NONE) {
      *out = e;
      WORD flags = 0;
      // Only the last answer of the entry directly before the close announces it.
      if (c->queue[1].op == RESP_CLOSE && e.count <= 1) {
        flags |= kHttpEntryClose;
        QtlLogPrintf("\r\nHTTPSrv(%ld): Setting _CLOSE flag from queue ", sock);
      }
      if (c->respVersion < 0x100) flags |= kHttpEntryHttp09;
      // Compared as signed values, so an unknown depth of -1 matches a depthSent stored as 65535
      // and is not sent again.
      if (c->depth != static_cast<SHORT>(c->depthSent)) flags |= kHttpEntryInfo;
      // Another answer follows for the same slave. The gathering is then kept short, and a hang-up
      // message does not end the connection yet.
      if ((e.op == RESP_DATA || e.op == RESP_POLL) &&
          (e.count > 1 || (c->queue[1].op != RESP_NONE && c->queue[1].slave == e.slave))) {
        flags |= kHttpEntryMore;
      }
      // Marks the answer with which the entry's slave reference is due back; HttpSrvEntryDone
      // checks this again after the send.
      if (IsTunnelOp(e.op) && e.count <= 1) flags |= kHttpEntryLast;
      out->count = flags;
      Q3HlpSemUnlock(c->lock);
      if (c->ended) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): DeQueueSnd() returns END ", sock);
        return false;
      }
      return true;
    }
    if (c->sndWaiting == 2) {
      Q3HlpSemUnlock(c->lock);
      QtlLogPrintf("\r\nHTTPSrv(%ld): DeQueueSnd() returns END ", sock);
      return false;
    }
    // Announced under the lock, so that a QueueSnd coming between the unlock and the wait releases
    // sndWork and the wait returns at once.
    c->sndWaiting = 1;
    Q3HlpSemUnlock(c->lock);
    if (c->ended) return false;
    Q3HlpSemLock(c->sndWork);
    if (c->ended) return false;
  }
}

// Empties the queue and gives back the slave references still held by its entries. A repeated call
// finds no entries and merely wakes the clean-up again, so both a failed send and the thread's end
// may call it.
void DeQueueAll(HttpSrvConn* c) {
  char t[32];
  const long sock = Sock(c->socket);
  HttpSrvSlave* met[3] = {};
  int metCount = 0;
  Q3HlpSemLock(c->lock);
  const bool headAnswered = c->headAnswered != 0;
  c->headAnswered = 0;
  for (HttpSrvEntry& e : c->queue) {
    if (e.op == RESP_NONE) continue;
    // An entry holds one reference whatever its count. The first entry is left out if its answer
    // has gone, because HttpSrvEntryDone has already returned that reference.
    if (IsTunnelOp(e.op) && e.count && e.slave && !(&e == &c->queue[0] && headAnswered)) {
      HttpSrvSlave* s = e.slave;
      QtlLogPrintf("\nHTTPSrv(%ld): DeQueueAll: deref Q0Cb %p=%s  ", sock,
                   static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
      Touch(s);
      if (s->pendCnt.fetch_sub(1) - 1 < 0) {
        QtlLogPrintf("\nHTTPSrv(%ld): Q0Cb %p=%s Can't Happen: pendCnt became negative from T! ",
                     sock, static_cast<void*>(s->slave), t);
        s->pendCnt.store(0);
      }
      bool seen = false;
      // The same slave can stand in several entries; it is listed once, for the trace below.
      for (int i = 0; i < metCount; ++i) seen = seen || met[i] == s;
      if (!seen && metCount < 3) met[metCount++] = s;
    }
    e = HttpSrvEntry{};
    if (c->rcvWaiting == 1) {
      c->rcvWaiting = 0;
      Q3HlpSemUnlock(c->rcvRoom);
    }
  }
  for (int i = 0; i < metCount; ++i) {
    QtlLogPrintf("\nHTTPSrv(%ld) cleanup, %ld still pending in Q0Cb %p=%s from T ", sock,
                 static_cast<long>(met[i]->pendCnt.load()), static_cast<void*>(met[i]->slave),
                 HttpSrvSlaveText(met[i], t));
  }
  QtlLogPrintf("\nWakeCleanup from T END L%u ", 4343u);
  if (c->listener) HttpSrvWakeCleanup(c->listener);
  Q3HlpSemUnlock(c->lock);
}

// Called after an answer was sent, to return the entry's slave reference if this was its last
// request. It takes the connection's lock itself.
void HttpSrvEntryDone(HttpSrvConn* c, HttpSrvEntry* e, const char* tag) {
  if (!(e->count & kHttpEntryLast) || !e->slave) return;
  Q3HlpSemLock(c->lock);
  // Asked again because an equal request may have joined since DeQueueSnd set the flag. The count
  // is then 2, and the reference has to stay for the next answer. headAnswered is set in the same
  // hold of the lock, so no request can join in between.
  const bool lastCount = c->queue[0].count <= 1;
  // The answered entry stays first until the next take: emptying the queue meanwhile (the
  // connection closing after this answer) must not give its reference back a second time.
  if (lastCount && c->queue[0].slave == e->slave && IsTunnelOp(c->queue[0].op)) c->headAnswered = 1;
  Q3HlpSemUnlock(c->lock);
  if (!lastCount) return;
  // A second call with the same copy now returns at the top and cannot give the reference back
  // twice.
  e->count = static_cast<WORD>(e->count & ~kHttpEntryLast);
  HttpSrvSlave* s = e->slave;
  Touch(s);
  std::int32_t n = s->pendCnt.fetch_sub(1) - 1;
  if (n > 0) return;
  if (n < 0) {
    char t[32];
    QtlLogPrintf("\nHTTPSrv(L%ld): Q0Cb %p=%s Can't Happen: pendCnt became negative from Q %s! ",
                 ListenSock(c->listener), static_cast<void*>(s->slave), HttpSrvSlaveText(s, t),
                 tag);
    Touch(s);
    s->pendCnt.store(0);
  }
  // The last reference of an ending slave has gone, which is what the clean-up waits for.
  if (s->hangup || c->ended) {
    QtlLogPrintf("\nWakeCleanup from S L%u %s ", 4556u, tag);
    HttpSrvWakeCleanupFor(s);
  }
}

// ---- answer texts ----

char* HttpSrvWriteResponse(HttpSrvConn* c, const HttpSrvEntry* e, char* begin, char* end,
                           std::size_t bodyLength) {
  // Writes an answer's head, and for errors the page too. It returns the end of the text, or null
  // if it did not fit or the op has no text. For HTTP/0.9 there is no head: data answers return
  // `begin`, a length of 0, and errors send the bare page.
  const bool http09 = (e->count & kHttpEntryHttp09) != 0;
  const char* conn = (e->count & kHttpEntryClose) ? "close" : "keep-alive";
  char* at = begin;
  bool ok = true;
  switch (e->op) {
    case RESP_RAW:
      return nullptr;
    case RESP_UPGRADE: {
      ok = Put(&at, end, "HTTP/1.1 101 Upgrading to X-QTL\r\nUpgrade: X-PelgarQTL/10.0\r\n"
                         "Server: PelgarQtl/10.0\r\nConnection: Upgrade\r\n\r\n");
      const DWORD now = Now();
      if (ok) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): resp @%07lu.%03lu: %.*s", Sock(c->socket), Secs(now),
                     Millis(now), static_cast<int>(at - begin), begin);
      }
      // Leaves here because the switch to packets has its own Connection line and no body, so the
      // shared tail does not apply.
      return ok ? at : nullptr;
    }
    case RESP_DATA:
    case RESP_POLL:
      if (http09) {
        *begin = 0;
        return begin;
      }
      ok = Put(&at, end, "HTTP/1.1 200 OK\r\n%sContent-Type: application/x-qtl\r\n", kNoCache) &&
           Put(&at, end, "Content-Length: %zu\r\n", bodyLength) && Put(&at, end, kTail, conn);
      break;
    case RESP_CONTINUE:
      if (http09) {
        *begin = 0;
        return begin;
      }
      ok = Put(&at, end, "HTTP/1.1 100 C\r\n") && Put(&at, end, kTail, conn);
      break;
    case RESP_SELF:
      QtlLogPrintf("\r\nHTTPSrv(%ld): 200 OK Connecting to self\r\n", Sock(c->socket));
      if (http09) {
        *begin = 0;
        return begin;
      }
      ok = Put(&at, end, "HTTP/1.1 200 OK Connecting to self\r\n") && Put(&at, end, kTail, conn);
      break;
    default: {
      const char* head = StatusHead(e->op);
      if (!head) return nullptr;
      // S: the status line after "HTTP/1.1 " up to its CR.
      const char* s = head + 9;
      const int sLen = static_cast<int>(std::strchr(s, '\r') - s);
      // Must equal the length of the page printed below, where the status text appears twice. The
      // fixed parts there are 194, 29 and 23 bytes, so "404 Not Found" makes 246 + 26 = 272.
      const std::size_t page = kHttpSrvPageFixed + 2 * static_cast<std::size_t>(sLen);
      if (!http09) {
        ok = Put(&at, end, "%s", head) &&
             Put(&at, end, "Content-Type: text/html; charset=utf-8\r\n") &&
             Put(&at, end, "Content-Length: %zu\r\n", page) && Put(&at, end, kTail, conn);
      }
      ok = ok && Put(&at, end, "%s%.*s</title>\r\n</head><body>\r\n<h1>%.*s</h1>\r\n</body></html>\r\n",
                     kPagePrefix, sLen, s, sLen, s);
      break;
    }
  }
  if (!ok) return nullptr;
  if (HttpLogResponses()) {
    const DWORD now = Now();
    QtlLogPrintf("\r\nHTTPSrv(%ld): resp(%u) @%07lu.%03lu: %.*s", Sock(c->socket),
                 unsigned{e->arg}, Secs(now), Millis(now), static_cast<int>(at - begin), begin);
  }
  return at;
}

// ---- gathering packets ----

// A poll answer that is the slave's last outstanding request gathers: each further answer
// costs the peer a whole request, so it waits for more packets in rounds of up to 55 ms
// while the body is short of its target. The rounds wait on the slave's wake rather than
// sleeping: packets that reach the target end the wait at once. A round that brings
// nothing ends the gathering: the burst is over, and the peer, which has nothing else
// outstanding, cannot make the transport queue more (its acknowledgements come with its
// next request); waiting on would only delay what the answer already holds, by up to nine
// rounds at the end of every burst.
namespace {
constexpr DWORD kGatherRoundMs = 55;
std::atomic<DWORD> g_gatherRoundMs{kGatherRoundMs};
}  // namespace

void HttpSrvSetGatherRoundForTest(DWORD ms) {
  // 0 restores the built-in round length.
  g_gatherRoundMs.store(ms != 0 ? ms : kGatherRoundMs);
}

// Writes the slave's waiting packets to [b, e). Null means nothing was waiting, `b` that the first
// packet does not fit, any other value is the end of the data. sendLock is held throughout, waits
// included, so two connections of one slave do not take packets at the same time.
BYTE* HttpSrvCollectPackets(HttpSrvSlave* s, BYTE* b, BYTE* e, bool shortGather, bool noWait) {
  auto get = [&](BYTE* from) { return Core().getSendStream(s->slave, from, e); };
  Q3HlpSemLock(s->sendLock);
  BYTE* p = get(b);
  // With `noWait` a single take is enough. It also stops here when there is nothing to add to.
  if (!p || p == b || s->hangup || noWait) {
    Q3HlpSemUnlock(s->sendLock);
    return p;
  }
  // Takes what comes within `ms` after `p`, ending early once the body reaches `target`:
  // the new end, or null when nothing came; `*full` when the next packet does not fit.
  bool full = false;
  // Starts at the current `p` but does not move it; the caller takes over the result. A take that
  // returns its own start means the next packet does not fit, null that none is there.
  auto gatherFor = [&](DWORD ms, BYTE* target) -> BYTE* {
    BYTE* at = p;
    bool any = false;
    const DWORD start = Now();
    for (;;) {
      BYTE* got = get(at);
      if (got == at) {
        full = true;
        break;
      }
      if (got) {
        at = got;
        any = true;
        if (at >= target) break;
        continue;
      }
      const DWORD spent = Now() - start;
      if (s->hangup || spent >= ms) break;
      // Waits for the rest of the round only: 20 ms into a 55 ms round, 35 remain.
      Q3HlpSemLockTimeout(s->dataReady, ms - spent);
    }
    return any ? at : nullptr;
  };
  int rounds;
  BYTE* h;
  BYTE* t;
  if (shortGather) {
    // One round means the loop below ends at its first count, so a short gathering waits no more
    // than the single 1 ms step.
    rounds = 1;
    h = t = (b + 3000 < e) ? b + 3000 : e;
  } else {
    rounds = 10;
    // `h` is the target for the slave's last outstanding request, `t` the one when others are
    // outstanding. With 20000 bytes of room h is b + 10000 and t is b + 3000; with 4000 both are b
    // + 2000.
    h = b + (e - b) / 2;
    t = (h < b + 3000) ? h : b + 3000;
  }
  BYTE* p2 = get(p);
  // The next packet does not fit, so waiting could not add anything.
  if (p2 == p || s->hangup) goto done;
  if (p2) p = p2;
  if (p >= h) goto done;
  p2 = gatherFor(1, h);
  if (full) goto done;
  for (;;) {
    if (s->hangup) break;
    if (--rounds == 0) break;
    if (p2) p = p2;
    const std::int32_t n = s->pendCnt.load();
    if (n <= 1) {
      if (p >= h) break;
      // The target moves halfway towards what is already there, so a slow stream is not held to
      // the full size. With 2000 bytes gathered and the target at 10000, the next target is 6000.
      h = p + (h - p) / 2;
    } else if (p >= t || rounds < 6 || n > 3) {
      break;
    }
    if (HttpLogResponses()) QtlLogText("TN");
    p2 = gatherFor(g_gatherRoundMs.load(), n <= 1 ? h : t);
    if (full || !p2) break;
  }
done:
  Q3HlpSemUnlock(s->sendLock);
  // The last round's gain may not be in `p` yet, as the loop can end before taking it over.
  return p2 && p2 != p ? p2 : p;
}

void HttpSrvSendWake(HttpSrvSlave* s) {
  if (!s) {
    QtlLogText("\r\nHTTPSrv SendWake bad args! ");
    return;
  }
  // On hang-up no signal is needed from here: the send paths release dataReady themselves when
  // they see the flag.
  if (!s->hangup) Q3HlpSemUnlock(s->dataReady);
}

// ---- the send thread ----

namespace {

// Gives the references back and frees a receive thread waiting for room. The 1 in the upper half
// tells HttpSrvSndThread that this was a failure, so it marks the connection ended.
DWORD Fail(HttpSrvConn* c, DWORD code) {
  DeQueueAll(c);
  return (1u << 16) | code;
}

// The raw pump: the slave's packets as they come, until the connection ends.
DWORD RawPump(HttpSrvConn* c, HttpSrvSlave* s, BYTE* buf, DWORD* lastSend) {
  const long sock = Sock(c->socket);
  char t[32];
  BYTE* end = buf + kHttpSrvSendBufferSize;
  while (!c->ended) {
    BYTE* at = buf;
    if (s->hangup) {
      DWORD n = PutMsg(s, at, end, kHttpMsgHangup);
      if (n) {
        at += n;
        // Ends the loop after the message below has been sent. If the message did not fit, the
        // connection is not marked ended.
        c->ended = 1;
      }
      // Passes the wake on, so another thread waiting for this slave sees the hang-up too.
      Q3HlpSemUnlock(s->dataReady);
    } else {
      BYTE* p = HttpSrvCollectPackets(s, buf, end, false, true);
      if (!p) {
        // 3600000 ms is one hour without a send. The wait below lasts 20 seconds at most, so the
        // hour is noticed about that closely.
        if (static_cast<std::int32_t>(Now() - *lastSend) > 3600000) {
          DWORD n = PutMsg(s, buf, end, kHttpMsgKeepAlive);
          at = buf + n;
        } else {
          Q3HlpSemLockTimeout(s->dataReady, 20000);
          continue;
        }
      } else {
        at = p;
      }
      // Collecting without waiting may have left packets behind, so the signal is set again and
      // the next wait returns at once.
      Q3HlpSemUnlock(s->dataReady);
      if (at == buf) {
        QtlLogPrintf("\r\nHTTPSrv(%ld): Send buffer too small for packet %c!\r\n", sock, 'A');
        continue;
      }
      // The hang-up came while packets were collected. Its message goes behind them in the same
      // send, so those packets still reach the peer.
      if (s->hangup) {
        DWORD n = PutMsg(s, at, end, kHttpMsgHangup);
        if (n) {
          at += n;
          c->ended = 1;
        }
      }
    }
    if (at == buf) continue;
    QtlLogPrintf("\r\nHTTPSrv(%ld):S ", sock);
    std::int8_t r = Send(c, buf, static_cast<std::size_t>(at - buf));
    if (r > 0) {
      *lastSend = Now();
    } else if (r < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Send Raw failed err=%ld pQ0Cb %p=%s\n", sock,
                   static_cast<long>(WSAGetLastError()), static_cast<void*>(s->slave),
                   HttpSrvSlaveText(s, t));
      return Fail(c, kHttpSrvErrSend);
    } else {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Send Raw sockEnd err=%ld pQ0Cb %p=%s\n", sock, 0L,
                   static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
      QtlLogPrintf("\r\nHTTPSrv(%ld): Socket closed at other end pQ0Cb %p=%s\n", sock,
                   static_cast<void*>(s->slave), t);
      return Fail(c, kHttpSrvErrSend);
    }
  }
  DeQueueAll(c);
  return kHttpRcvDone;
}

DWORD StateMachine(HttpSrvConn* c, BYTE* buf) {
  const long sock = Sock(c->socket);
  char t[32];
  BYTE* const end = buf + kHttpSrvSendBufferSize;
  DWORD lastSend = Now();
  HttpSrvEntry e{};
  bool consume = false;
  for (;;) {
    // `consume` is false the first time, as nothing has been answered yet. Later calls take off
    // the entry answered in the round before.
    if (!DeQueueSnd(c, &e, consume)) return 0;
    consume = true;
    HttpSrvSlave* s = e.slave;
    std::int8_t sent = 1;
    switch (e.op) {
      case RESP_RAW:
      case RESP_UPGRADE: {
        char* at = reinterpret_cast<char*>(buf);
        if (e.op == RESP_UPGRADE) {
          at = HttpSrvWriteResponse(c, &e, at, reinterpret_cast<char*>(end), 0);
          if (!at) {
            QtlLogPrintf("\r\nHTTPSrv(%ld): %s Header generation failed %u\r\n", sock,
                         OpName(e.op), 1u);
            return Fail(c, kHttpSrvErrSend);
          }
        }
        BYTE* p = reinterpret_cast<BYTE*>(at);
        if (s && !s->hangup) {
          TouchIfIdle(s);
          // The room is checked before the depth is recorded. A depth noted as sent but not sent
          // would not be offered again.
          if (p + HttpSrvHeaderSize(s->slave) + kHttpSrvInfoPayload <= end) {
            TakeInfoDepth(c);
            p += PutInfo(c, s, p, end);
          }
        }
        if (!(HttpLogResponses() && e.op == RESP_UPGRADE)) QtlLogPrintf("\r\nHTTPSrv(%ld):S ", sock);
        // A raw connection without a usable slave has no text and no info message, so there may be
        // nothing to send.
        if (p > buf) {
          sent = Send(c, buf, static_cast<std::size_t>(p - buf));
          if (sent < 0) {
            QtlLogPrintf("\r\nHTTPSrv(%ld): Send %s Header failed err=%ld\r\n", sock,
                         OpName(e.op), static_cast<long>(WSAGetLastError()));
            return Fail(c, kHttpSrvErrSend);
          }
          if (sent == 0) {
            QtlLogPrintf("\r\nHTTPSrv(%ld): Send %s Header sockend err=%ld\r\n", sock,
                         OpName(e.op), 0L);
            QtlLogPrintf("\r\nHTTPSrv(%ld): Socket closed at other end pQ0Cb %p=%s\n", sock,
                         static_cast<void*>(s ? s->slave : nullptr), HttpSrvSlaveText(s, t));
            return Fail(c, kHttpSrvErrSend);
          }
          lastSend = Now();
        }
        if (e.op == RESP_UPGRADE) {
          if (e.count & kHttpEntryLast) HttpSrvEntryDone(c, &e, "UpgSendDone");
          continue;
        }
        if (!s) return Fail(c, kHttpSrvErrSend);
        // The raw entry stays in the queue, and with it its slave reference, for as long as the
        // pump runs. DeQueueAll gives the reference back at the end.
        return RawPump(c, s, buf, &lastSend);
      }
      case RESP_DATA:
      case RESP_POLL: {
        // The body is written first, at a fixed offset, because the head needs the body's length.
        // The head is then copied directly in front of it and both go out in one send.
        BYTE* body = buf + kHttpSrvBodyOffset;
        BYTE* p = body;
        if (s && !s->hangup) {
          BYTE* limit = end;
          // Keeps room back for the info message, so packets cannot crowd it out.
          if (e.count & kHttpEntryInfo) limit -= HttpSrvHeaderSize(s->slave) + kHttpSrvInfoPayload;
          const bool shortG = (e.count & kHttpEntryMore) != 0;
          BYTE* got = HttpSrvCollectPackets(s, body, limit, shortG, e.op == RESP_DATA);
          bool secondSkipped = false;
          if (e.op == RESP_POLL && !got && !s->hangup) {
            // An empty poll answer waits once for packets. With form 0 and seq up to 100 the wait
            // grows with seq: seq 1 gives 20 ms, seq 100 gives 1010 ms.
            DWORD wait = static_cast<DWORD>(s->pollSeconds) * 1000;
            if (e.arg == 0 && c->seq <= 100) wait = 10 * c->seq + 10;
            // With more than three references, others may be waiting for the same slave. They are
            // woken and given 10 ms before this answer starts to wait.
            if (s->pendCnt.load() > 3) {
              Q3HlpSemUnlock(s->dataReady);
              OsSleep(10);
            }
            Q3HlpSemLockTimeout(s->dataReady, wait);
            Q3HlpSemLock(c->lock);
            // During the wait a newer request may have turned this poll into a data answer. It is
            // then sent as it is, without collecting again.
            const bool turned = c->queue[0].op != RESP_POLL;
            Q3HlpSemUnlock(c->lock);
            if (!s->hangup && !turned) {
              got = HttpSrvCollectPackets(s, body, limit, shortG, false);
            } else {
              secondSkipped = true;
            }
          }
          if (got && got != body) p = got;
          // The wait used up the signal although packets may remain, so it is set again for the
          // slave's next waiter.
          if (got || secondSkipped) Q3HlpSemUnlock(s->dataReady);
          if (e.count & kHttpEntryInfo) {
            TakeInfoDepth(c);
            if (!c->ended && !s->hangup) p += PutInfo(c, s, p, end);
          }
        }
        // Comes behind the packets already collected, so they are delivered before the peer learns
        // of the hang-up.
        if (s && s->hangup) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Sending hangup pkt pQ0Cb %p=%s ", sock,
                       static_cast<void*>(s->slave), HttpSrvSlaveText(s, t));
          DWORD n = PutMsg(s, p, end, kHttpMsgHangup);
          if (n) {
            p += n;
            // If another answer for this slave follows, the connection stays up for it. Otherwise
            // this is the last one, and the close flag has to be set before the head is written to
            // show in it.
            if (!(e.count & kHttpEntryMore)) {
              c->ended = 1;
              e.count |= kHttpEntryClose;
              if (HttpLogResponses()) {
                QtlLogPrintf("\r\nHTTPSrv(%ld): adding FLAG_CLOSE to hangup pQ0Cb %p=%s ", sock,
                             static_cast<void*>(s->slave), t);
              }
            }
          }
          Q3HlpSemUnlock(s->dataReady);
        }
        const std::size_t bodyLen = static_cast<std::size_t>(p - body);
        char head[kHttpSrvBodyOffset];
        char* hEnd = HttpSrvWriteResponse(c, &e, head, head + sizeof head, bodyLen);
        if (!hEnd) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Header generation failed %u\r\n", sock, 2u);
          return Fail(c, kHttpSrvErrSend);
        }
        const std::size_t hLen = static_cast<std::size_t>(hEnd - head);
        // `head` is as large as the offset in front of the body, so the copy cannot start before
        // the buffer. A head of 180 bytes begins 180 bytes before the body.
        std::memcpy(body - hLen, head, hLen);
        if (!HttpLogResponses()) QtlLogPrintf("\r\nHTTPSrv(%ld):S ", sock);
        // An HTTP/0.9 answer without packets has neither head nor body. `sent` then keeps its
        // value 1 and the answer counts as done.
        if (hLen + bodyLen > 0) sent = Send(c, body - hLen, hLen + bodyLen);
        if (sent <= 0) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Send data failed/ended err=%ld pQ0Cb %p=%s\r\n", sock,
                       static_cast<long>(WSAGetLastError()),
                       static_cast<void*>(s ? s->slave : nullptr), HttpSrvSlaveText(s, t));
          return Fail(c, kHttpSrvErrSend);
        }
        lastSend = Now();
        // Runs only after a successful send. On a failure the entry is still unanswered, and
        // DeQueueAll returns its reference instead.
        HttpSrvEntryDone(c, &e, "HttpReplSent");
        break;
      }
      case RESP_CLOSE:
        QtlLogPrintf("\r\nHTTPSrv(%ld): End send loop due to RESP_CLOSE ", sock);
        return kHttpRcvDone;
      default: {
        // RESP_CONTINUE and RESP_SELF have no page but are written by HttpSrvWriteResponse, so
        // they are let through by name.
        if (e.op != RESP_CONTINUE && e.op != RESP_SELF && !StatusHead(e.op)) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Bug: Unknown internal response type %02X\r\n", sock,
                       unsigned{e.op});
          return Fail(c, kHttpSrvErrSend);
        }
        char* at = HttpSrvWriteResponse(c, &e, reinterpret_cast<char*>(buf),
                                        reinterpret_cast<char*>(end), 0);
        if (!at) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Err/Status Header generation failed %u\r\n", sock, 5u);
          return Fail(c, kHttpSrvErrSend);
        }
        if (!HttpLogResponses()) QtlLogPrintf("\r\nHTTPSrv(%ld):S[0x%02X] ", sock, unsigned{e.op});
        const std::size_t len = static_cast<std::size_t>(at - reinterpret_cast<char*>(buf));
        if (len > 0) sent = Send(c, buf, len);
        if (sent <= 0) {
          QtlLogPrintf("\r\nHTTPSrv(%ld): Send HTTPERR failed/ended err=%ld\r\n", sock,
                       static_cast<long>(WSAGetLastError()));
        }
        break;
      }
    }
    if (sent < 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Send failed\r\n", sock);
      return Fail(c, kHttpSrvErrSend);
    }
    if (sent == 0) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): Socket closed at other end pQ0Cb %p=%s\n", sock,
                   static_cast<void*>(s ? s->slave : nullptr), HttpSrvSlaveText(s, t));
      return Fail(c, kHttpSrvErrSend);
    }
    // The answer has told the peer that the connection closes. The 0 counts as an orderly end in
    // HttpSrvSndThread.
    if (e.count & kHttpEntryClose) {
      QtlLogPrintf("\r\nHTTPSrv(%ld): End send loop due to FLAG_CLOSE pQ0Cb %p=%s ", sock,
                   static_cast<void*>(s ? s->slave : nullptr), HttpSrvSlaveText(s, t));
      return 0;
    }
  }
}

}  // namespace

DWORD HttpSrvSendStateMachine(HttpSrvConn* c) {
  BYTE* buf = static_cast<BYTE*>(OsHeapAlloc4(kHttpSrvSendBufferSize));
  if (!buf) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Could not allocate send buffer\r\n", Sock(c->socket));
    // The queue is not emptied here; HttpSrvSndThread does that for this exit too.
    return (1u << 16) | kHttpSrvErrOverrun;
  }
  DWORD r = StateMachine(c, buf);
  OsHeapFree(buf);
  return r;
}

namespace httpsrv {

void HttpSrvSndThread(void* argument) {
  auto* c = static_cast<HttpSrvConn*>(argument);
  const long sock = Sock(c->socket);
  const long lsock = ListenSock(c->listener);
  DWORD r = HttpSrvSendStateMachine(c);
  QtlLogPrintf("\r\nHTTPSrv(%ld) HTTPSrv(L%ld): Snd Loop ends (%08lX)\r\n", sock, lsock,
               static_cast<unsigned long>(r));
  Q3HlpSemLock(c->lock);
  const DWORD kind = r >> 16;
  // 0 and 3 are orderly ends: only the sending half of the socket is shut, so the peer sees the
  // end after the last answer while receiving may go on. Other kinds end the whole connection.
  if (kind != 0 && kind != 3) {
    c->ended = 1;
  } else {
    ws::shutdown(c->socket, SD_SEND);
  }
  if (c->rcvWaiting != 0) {
    QtlLogPrintf("\r\nHTTPSrv(%ld): Snd Thread Release receive thread oldstate=%u\r\n", sock,
                 unsigned{c->rcvWaiting});
    if (c->rcvWaiting == 1) Q3HlpSemUnlock(c->rcvRoom);
  }
  // Tells QueueSnd that no one will free places any more, so it returns instead of waiting.
  // Setting it under the lock, after waking a waiting receive thread, leaves no gap in which that
  // thread could start a new wait.
  c->rcvWaiting = 2;
  Q3HlpSemUnlock(c->lock);
  // A failed send leaves the receive thread in a receive without time-out.
  if (c->ended) EndConn(c);
  QtlLogPrintf("\r\nHTTPSrv(%ld) HTTPSrv(L%ld): Snd Thread ends (%u)\r\n", sock, lsock,
               r & 0xFFFF);
  // Catches entries queued since the loop ended, whose slave references would otherwise stay
  // counted.
  DeQueueAll(c);
  // Signalled last: whoever waits for it may take this thread to be finished with the connection,
  // so nothing of `c` may be used after it.
  Q3HlpSemUnlock(c->sndEnded);
}

}  // namespace httpsrv
