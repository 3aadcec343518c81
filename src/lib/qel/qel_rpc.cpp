#include "lib/qel/qel_rpc.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "lib/base/qtl_trace.h"
#include "lib/qel/crypto/qel_prng.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_messages.h"
#include "lib/qel/qel_testing.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_packet.h"

namespace {

constexpr DWORD kUnit = kQelUnitBytes;
constexpr DWORD kHeader = kQtlLongHeaderSize;
// The transport puts the answer right behind the request in the caller's buffer, and an
// answer is never longer than its request.
constexpr DWORD kClientRoom = 2 * kQelRpcMaxPacket;
// Bytes of a request's payload the reply cache compares beside its length and checksum.
constexpr DWORD kCacheKeyBytes = 38;
constexpr DWORD kNoEntry = 0xFFFFFFFF;
// Smallest request buffer: a whole packet's units, whatever the announced size.
constexpr DWORD kMinRequestBuffer = kQelRpcPacketUnits * kUnit;

std::atomic<DWORD> g_clientsLive{0};
std::atomic<DWORD> g_serverBuffersLive{0};
QelRpcClock g_clock = nullptr;
QelRpcRandom g_random = nullptr;

DWORD Now() {
  if (g_clock) return g_clock();
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Copies `count` units from a packet that holds `available` of them; the rest are zeros.
void CopyUnits(BYTE* to, const BYTE* from, DWORD available, DWORD count) {
  const DWORD have = std::min(available, count);
  if (have) std::memcpy(to, from, have * kUnit);
  if (count > have) std::memset(to + have * kUnit, 0, (count - have) * kUnit);
}

// ---- the client ----------------------------------------------------------------------

struct ClientState {
  QtlDcb block;  // first: the post routine finds its state from its block
  BYTE packet[kClientRoom];
  BYTE last[kQelRpcMaxPacket];  // the reply packet just taken
  BYTE address[8];
  BYTE opcode;
  BYTE retries;
  WORD timeout;
  WORD sessionId;
  bool replyStarted;
  void* context;
  const BYTE* request;
  DWORD requestUnits;
  DWORD sent;      // window position: request units and pull units sent and answered
  DWORD inPacket;  // units in the packet just sent
  BYTE* reply;
  DWORD replyUnits;
  DWORD replyBase;  // window position where the reply began
  LONG budget;
  QelRpcCompletion completion;
};

ClientState* StateOf(QtlDcb* block) { return reinterpret_cast<ClientState*>(block); }

void FreeReply(ClientState* s) {
  if (!s->reply) return;
  QelWipe(s->reply, (s->replyUnits + 5) * kUnit);
  delete[] s->reply;
  s->reply = nullptr;
  s->replyUnits = 0;
}

void FreeClient(ClientState* s) {
  FreeReply(s);
  QelWipe(s, sizeof *s);
  delete s;
  g_clientsLive.fetch_sub(1);
}

WORD SendNext(ClientState* s) {
  if (--s->budget <= 0) return kQelRpcErrBudget;
  BYTE* units = s->packet + kQelRpcUnitsAt;
  // The window position also counts the units that pulled the reply, so it may pass the
  // request's size.
  const DWORD left = s->sent < s->requestUnits ? s->requestUnits - s->sent : 0;
  DWORD c = std::min(left, kQelRpcPacketUnits);
  if (c) std::memcpy(units, s->request + s->sent * kUnit, c * kUnit);
  WORD position;
  WORD handle;
  if (s->sent == 0) {
    position = static_cast<WORD>(s->requestUnits);
    handle = s->opcode;
  } else {
    position = static_cast<WORD>(kQelRpcContinued + s->sent);
    handle = s->sessionId;
    if (s->replyStarted && s->replyBase + s->replyUnits > s->sent) {
      // Pull the rest of a long reply: each answer carries at most what its request did.
      const DWORD pull = std::min(s->replyBase + s->replyUnits - s->sent, kQelRpcPacketUnits);
      if (pull > c) {
        std::memset(units + c * kUnit, 0, (pull - c) * kUnit);
        c = pull;
      }
    }
  }
  if (c == 0) return kQelRpcDone;
  QtlPacketHeader h;
  h.flags = h.flagsCopy = kQtlFlagExtended;
  h.payloadLength = static_cast<WORD>(kQelRpcFieldBytes + c * kUnit);
  h.destNet = s->address[0];
  h.destPort = s->address[1];
  std::memcpy(h.destNode, s->address + 2, 6);
  QtlWritePacketHeader(h, s->packet, kQelRpcMaxPacket);
  s->packet[kQelRpcProcedureAt] = kQelRpcProcedure;
  s->packet[kQelRpcSubIdAt] = kQelRpcSubId;
  KxStoreLe16(s->packet + kQelRpcPositionAt, position);
  KxStoreLe16(s->packet + kQelRpcHandleAt, handle);
  s->inPacket = c;
  QtlLogPrintf("QEL2CPk send ofs %u cnt %u ", unsigned(s->sent), unsigned(c));
  return 0;
}

WORD RecvNext(ClientState* s, const BYTE* packet, DWORD length) {
  DWORD payload = length >= kHeader ? KxLoadLe16(packet + 3) : 0;
  payload = std::min(payload, length >= kHeader ? length - kHeader : 0);
  if (payload >= 2 && packet[kQelRpcSubIdAt] != kQelRpcSubId) return kQelRpcErrSubId;
  if (payload < kQelRpcFieldBytes) return kQelRpcErrShort;
  const DWORD r = (payload - kQelRpcFieldBytes) / kUnit;
  const DWORD c = s->inPacket;
  const BYTE* units = packet + kQelRpcUnitsAt;
  const WORD handle = KxLoadLe16(packet + kQelRpcHandleAt);
  const bool first = s->sent == 0;
  if (!first) {
    if (handle != s->sessionId) return kQelRpcErrMismatch;
    if (handle < kQelRpcFirstSessionId) return kQelRpcErrSessionId;
  } else if (handle < kQelRpcFirstSessionId) {
    if (handle != s->opcode) return kQelRpcErrMismatch;
    if (s->requestUnits > c) return kQelRpcErrNoSession;
  } else {
    s->sessionId = handle;
  }
  const WORD position = KxLoadLe16(packet + kQelRpcPositionAt);
  if (position & kQelRpcContinued) {
    const DWORD at = position & 0x7FFF;
    if (at != s->sent) return kQelRpcErrPosition;
    ++s->budget;
    s->sent += c;
    if (s->replyStarted && at >= s->replyBase && at - s->replyBase < s->replyUnits) {
      const DWORD offset = at - s->replyBase;
      CopyUnits(s->reply + offset * kUnit, units, r, std::min(c, s->replyUnits - offset));
    }
    return 0;
  }
  const DWORD size = position;
  const WORD status = r ? KxLoadLe16(units + kQelMsgStatus) : 0;
  if (s->replyStarted && status == 0) return kQelRpcErrSecondReply;
  if (first && size > c && s->sessionId < kQelRpcFirstSessionId) return kQelRpcErrNoSession;
  if (size + s->sent + c > kQelRpcMaxUnits) return kQelRpcErrTooBig;
  s->replyBase = s->sent;
  s->sent += c;
  FreeReply(s);
  s->replyStarted = true;
  QtlLogPrintf("reply size %u ", unsigned(size));
  if (size == 0) return 0;
  s->reply = new (std::nothrow) BYTE[(size + 5) * kUnit]();
  if (!s->reply) {
    QtlLogPrintf("\nQEL2CPk: Failed to allocate receive buffer of %u blocks\n", unsigned(size));
    s->budget = 1;
    return kQelRpcErrClientMemory;
  }
  s->replyUnits = size;
  CopyUnits(s->reply, units, r, std::min(size, c));
  return 0;
}

// The call command again, on the packet SendNext has just built.
void Submit(ClientState* s) {
  std::memset(&s->block, 0, sizeof s->block);
  QtlRpcPrepareCall(&s->block, s->packet, static_cast<WORD>(sizeof s->packet), 1, s->timeout,
                    s->retries);
  s->block.postRoutine = QEL2CPk_ClientPostHandler;
  QTL2c(&s->block);
}

// ---- the server ----------------------------------------------------------------------

struct Session {
  WORD id;  // a free record holds its index + 1
  BYTE opcode;
  BYTE finished;  // the reply went out; kept for retransmissions only
  DWORD total;
  DWORD replyUnits;
  DWORD received;
  DWORD replyBase;
  DWORD start;
  BYTE* request;
  const BYTE* reply;
  DWORD serverHandle;
  BYTE header[kQelRpcUnitsAt];
};

struct CacheEntry {
  DWORD next;
  DWORD prev;
  WORD replyLength;
  WORD requestLength;
  DWORD checksum;
  bool used;
  BYTE key[kCacheKeyBytes];
  BYTE reply[kQelRpcMaxPayload];
};

struct Server {
  bool started = false;
  Session* sessions = nullptr;
  DWORD sessionCount = 0;
  WORD idMask = 0;
  DWORD life = 0;
  QelServerPostRoutine handler = nullptr;
  QtlDcb listen{};
  CacheEntry* cache = nullptr;
  DWORD cacheCount = 0;
  DWORD cacheMask = 0;
  DWORD* heads = nullptr;
  DWORD chainCount = 0;
};

Server g_server;

// What identifies a request packet in the reply cache.
struct RequestKey {
  WORD length = 0;
  DWORD checksum = 0;
  BYTE bytes[kCacheKeyBytes] = {};
};

RequestKey KeyOf(const BYTE* payload, DWORD length) {
  RequestKey k;
  k.length = static_cast<WORD>(length);
  k.checksum = static_cast<DWORD>(adler32(0xFFFFFFFFul, payload, static_cast<uInt>(length)));
  std::memcpy(k.bytes, payload, std::min(length, kCacheKeyBytes));
  return k;
}

DWORD RequestBufferBytes(DWORD total) { return std::max(kMinRequestBuffer, (total + 5) * kUnit); }

void FreeRequest(Session& s) {
  if (!s.request) return;
  QelWipe(s.request, RequestBufferBytes(s.total));
  delete[] s.request;
  s.request = nullptr;
  g_serverBuffersLive.fetch_sub(1);
}

void FreeTables() {
  if (g_server.cache) {
    QelWipe(g_server.cache, sizeof(CacheEntry) * g_server.cacheCount);
    delete[] g_server.cache;
  }
  delete[] g_server.heads;
  delete[] g_server.sessions;
  g_server.cache = nullptr;
  g_server.heads = nullptr;
  g_server.sessions = nullptr;
  g_server.cacheCount = g_server.chainCount = g_server.sessionCount = 0;
}

void Unchain(DWORD index) {
  CacheEntry& e = g_server.cache[index];
  if (e.prev != kNoEntry) {
    g_server.cache[e.prev].next = e.next;
  } else {
    g_server.heads[e.checksum % g_server.chainCount] = e.next;
  }
  if (e.next != kNoEntry) g_server.cache[e.next].prev = e.prev;
  e.next = e.prev = kNoEntry;
  e.used = false;
}

const CacheEntry* FindCached(const RequestKey& k) {
  if (!g_server.chainCount) return nullptr;
  for (DWORD i = g_server.heads[k.checksum % g_server.chainCount]; i != kNoEntry;
       i = g_server.cache[i].next) {
    const CacheEntry& e = g_server.cache[i];
    if (e.requestLength == k.length && e.checksum == k.checksum &&
        std::memcmp(e.key, k.bytes, kCacheKeyBytes) == 0)
      return &e;
  }
  return nullptr;
}

// Each server handle keeps its last reply packet.
void SaveReply(const RequestKey& k, DWORD serverHandle, const BYTE* payload, DWORD length) {
  if (serverHandle < kQelRpcFirstSessionId || length < 1 || length > kQelRpcMaxPayload) return;
  const DWORD index = serverHandle & g_server.cacheMask;
  if (index >= g_server.cacheCount) return;
  CacheEntry& e = g_server.cache[index];
  if (e.used) Unchain(index);
  e.requestLength = k.length;
  e.checksum = k.checksum;
  std::memcpy(e.key, k.bytes, kCacheKeyBytes);
  e.replyLength = static_cast<WORD>(length);
  std::memcpy(e.reply, payload, length);
  const DWORD chain = k.checksum % g_server.chainCount;
  e.prev = kNoEntry;
  e.next = g_server.heads[chain];
  if (e.next != kNoEntry) g_server.cache[e.next].prev = index;
  g_server.heads[chain] = index;
  e.used = true;
}

bool IsFree(const Session& s, DWORD index) { return s.id == static_cast<WORD>(index + 1); }

void InitSession(Session& s, DWORD index) {
  s = Session{};
  DWORD random = 0;
  if (g_random) {
    random = g_random();
  } else {
    QelRandom32(&random);
  }
  WORD id = static_cast<WORD>((random & ~DWORD(g_server.idMask)) + index);
  // Adding the mask + 1 keeps the index bits; a small table may need it more than once
  // before the id is out of the opcode range.
  while (id < kQelRpcFirstSessionId) id = static_cast<WORD>(id + g_server.idMask + 1);
  s.id = id;
  s.start = Now();
}

Session* FindSession(WORD id) {
  const DWORD index = id & g_server.idMask;
  if (index >= g_server.sessionCount) return nullptr;
  Session& s = g_server.sessions[index];
  if (s.id != id || s.finished) return nullptr;
  return &s;
}

WORD Process(bool retry, bool skip, Session& s, DWORD units);

Session* GetFreeSessionStruct() {
  QtlLogText("QEL2CPkS GetFreeSessionStruct ");
  const DWORD now = Now();
  Session* table = g_server.sessions;
  const DWORD count = g_server.sessionCount;
  for (DWORD i = 0; i < count; ++i) {
    if (!IsFree(table[i], i)) continue;
    InitSession(table[i], i);
    return &table[i];
  }
  DWORD best = kNoEntry;
  DWORD bestAge = 0;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD age = now - table[i].start;
    if (table[i].finished && age >= 1 && (best == kNoEntry || age > bestAge)) {
      best = i;
      bestAge = age;
    }
  }
  if (best != kNoEntry) {
    QtlLogPrintf("QEL2CPkS Old retransmit session discarded: 0x%X", unsigned(table[best].start));
    InitSession(table[best], best);
    return &table[best];
  }
  for (DWORD i = 0; i < count; ++i) {
    const DWORD age = now - table[i].start;
    if (age > g_server.life && (best == kNoEntry || age > bestAge)) {
      best = i;
      bestAge = age;
    }
  }
  if (best != kNoEntry) {
    Session& old = table[best];
    QtlLogPrintf("QEL2CPkS Old session discarded: 0x%X", unsigned(old.start));
    Process(false, true, old, old.total);
    FreeRequest(old);
    InitSession(old, best);
    return &old;
  }
  QtlLogText("QEL2CPkS GetFreeSessionStruct failed");
  return nullptr;
}

WORD CallHandler(bool retry, bool skip, Session& s, DWORD units) {
  if (!g_server.handler) return 0;
  return g_server.handler(retry, skip, s.opcode, s.request, units, &s.reply, &s.replyUnits,
                          s.header);
}

// One call of the key-exchange server's handler, its answer read as this layer needs it.
WORD Process(bool retry, bool skip, Session& s, DWORD units) {
  if (s.opcode == kQelOpRpc) return kQelRpcErrRetired;
  WORD rc = CallHandler(retry, skip, s, units);
  if (retry) {
    if (rc == 0) {
      rc = kQelErrReplyReady;
    } else if (rc == kQelRpcDone) {
      rc = 0;
    }
  }
  if (skip && rc == kQelErrReplyReady) rc = kQelRpcErrSkippedReply;
  if (rc == kQelErrReplyReady) {
    if (!s.reply || s.replyUnits < 1 || s.replyUnits > kQelRpcMaxUnits) {
      QtlLogPrintf("Invalid reply length %lu ", static_cast<unsigned long>(s.replyUnits));
      CallHandler(false, true, s, units);
      s.reply = nullptr;
      s.replyUnits = 0;
      return kQelRpcErrReplyLength;
    }
    const DWORD handle = KxLoadLe32(s.reply + kQelMsgServerHandle);
    if (handle >= kQelRpcFirstSessionId) s.serverHandle = handle;
    return rc;
  }
  // The handler's reply memory is its own again once it has answered anything else.
  s.reply = nullptr;
  s.replyUnits = 0;
  if (rc != 0) QtlLogPrintf("Post error %u ", unsigned(rc));
  return rc;
}

// What one request packet comes to: a reply of `units` units in place, a whole saved
// payload, or a failure with its reason.
struct Outcome {
  const char* failure = nullptr;
  DWORD units = 0;
  DWORD serverHandle = 0;
  const CacheEntry* cached = nullptr;
};

Outcome Fail(const char* why) {
  Outcome o;
  o.failure = why;
  return o;
}

Outcome Reply(DWORD units, DWORD serverHandle) {
  Outcome o;
  o.units = units;
  o.serverHandle = serverHandle;
  return o;
}

void PutReplyUnits(BYTE* packet, const Session& s, DWORD from, DWORD count) {
  if (count) std::memcpy(packet + kQelRpcUnitsAt, s.reply + from * kUnit, count * kUnit);
}

Outcome NewRequest(BYTE* packet, DWORD n) {
  const DWORD t = KxLoadLe16(packet + kQelRpcPositionAt);
  QtlLogPrintf("new request size %u ", unsigned(t));
  if (n < std::min<DWORD>(t, 10)) return Fail("first too incomplete");
  const WORD opcode = KxLoadLe16(packet + kQelRpcHandleAt);
  if (opcode >= kQelRpcFirstSessionId) return Fail("Opcode too big");
  Session work{};
  work.opcode = static_cast<BYTE>(opcode);
  work.total = t;
  std::memcpy(work.header, packet, sizeof work.header);
  work.request = new (std::nothrow) BYTE[RequestBufferBytes(t)]();
  if (!work.request) return Fail("memory full");
  g_serverBuffersLive.fetch_add(1);
  CopyUnits(work.request, packet + kQelRpcUnitsAt, n, std::min(t, n));

  WORD rc = Process(true, false, work, t);
  for (;;) {
    if (rc == 0) {
      KxStoreLe16(packet + kQelRpcPositionAt, kQelRpcContinued);
    } else if (rc == kQelErrReplyReady) {
      KxStoreLe16(packet + kQelRpcPositionAt, static_cast<WORD>(work.replyUnits));
    } else {
      FreeRequest(work);
      return Fail("Post error");
    }
    if (work.replyUnits > n || t > n) {
      Session* s = GetFreeSessionStruct();
      if (!s) {
        Process(false, true, work, t);
        FreeRequest(work);
        return Fail("No Session state available");
      }
      const WORD id = s->id;
      const DWORD start = s->start;
      *s = work;
      s->id = id;
      s->start = start;
      s->received = n;
      s->replyBase = 0;
      const DWORD put = std::min(s->replyUnits, n);
      PutReplyUnits(packet, *s, 0, put);
      KxStoreLe16(packet + kQelRpcHandleAt, id);
      return Reply(put, s->serverHandle);
    }
    const DWORD put = work.replyUnits;
    PutReplyUnits(packet, work, 0, put);
    rc = Process(false, false, work, t);
    if (rc == kQelErrReplyReady) continue;
    FreeRequest(work);
    if (rc != 0) return Fail("Final Post error");
    return Reply(put, work.serverHandle);
  }
}

Outcome Continuation(BYTE* packet, DWORD n, DWORD p) {
  const WORD id = KxLoadLe16(packet + kQelRpcHandleAt);
  if (id < kQelRpcFirstSessionId) return Fail("Handle out of range");
  Session* found = FindSession(id);
  if (!found) return Fail("Handle not found");
  Session& s = *found;
  if (p > s.received) return Fail("Bad or future index");
  if (p < s.replyBase) return Fail("Before reanswer index");
  const BYTE* units = packet + kQelRpcUnitsAt;
  const DWORD end = std::min(p + n, s.total);
  for (DWORD u = std::max(p, s.received); u < end; ++u)
    std::memcpy(s.request + u * kUnit, units + (u - p) * kUnit, kUnit);
  for (;;) {
    const DWORD d = p - s.replyBase;
    DWORD put = 0;
    if (d == 0 && s.reply) KxStoreLe16(packet + kQelRpcPositionAt, static_cast<WORD>(s.replyUnits));
    if (s.replyUnits > d) {
      put = std::min(s.replyUnits - d, n);
      PutReplyUnits(packet, s, d, put);
    }
    const DWORD e = p + n;
    if (e <= s.received) return Reply(put, s.serverHandle);
    if (e < s.replyBase + s.replyUnits || e < s.total) {
      s.received = e;
      return Reply(put, s.serverHandle);
    }
    const WORD rc = Process(false, false, s, s.total);
    if (rc == kQelErrReplyReady) {
      s.replyBase = p;
      continue;
    }
    FreeRequest(s);
    s.finished = 1;
    if (rc != 0) return Fail("Final Post error");
    return Reply(put, s.serverHandle);
  }
}

Outcome Serve(BYTE* packet, DWORD length) {
  const DWORD payload = std::min<DWORD>(KxLoadLe16(packet + 3), length - kHeader);
  const RequestKey key = KeyOf(packet + kHeader, payload);
  if (const CacheEntry* e = FindCached(key)) {
    QtlLogText("\nQEL2CPkS resend saved reply!\n");
    Outcome o;
    o.cached = e;
    return o;
  }
  const BYTE subId = packet[kQelRpcSubIdAt];
  if (subId == kQelRpcRetiredSubId) return Fail("QEL1RPC disabled");
  if (subId != kQelRpcSubId) return Fail("wrong SubID");
  if (payload <= kQelRpcFieldBytes) return Fail("short call");
  const DWORD n = (payload - kQelRpcFieldBytes) / kUnit;
  const WORD position = KxLoadLe16(packet + kQelRpcPositionAt);
  Outcome o = (position & kQelRpcContinued) ? Continuation(packet, n, position & 0x7FFF)
                                            : NewRequest(packet, n);
  if (!o.failure) {
    const DWORD replyPayload = kQelRpcFieldBytes + o.units * kUnit;
    SaveReply(key, o.serverHandle, packet + kHeader, replyPayload);
  }
  return o;
}

}  // namespace

// ---- client entry points --------------------------------------------------------------

WORD QEL2CPk_SendRPCPacket(const BYTE* address, BYTE opcode, void* context, const BYTE* units,
                           DWORD unitCount, WORD timeout, BYTE retries,
                           QelRpcCompletion completion) {
  QelTraceMessage(opcode, kQelDirRequestOut, units, unitCount);
  QtlLogText("[QEL2CPk_SendRPCPacket");
  auto* s = new (std::nothrow) ClientState();
  if (!s) return kQelRpcErrClientMemory;
  g_clientsLive.fetch_add(1);
  if (unitCount > kQelRpcMaxUnits) {
    FreeClient(s);
    return kQelRpcErrTooLong;
  }
  if (address) std::memcpy(s->address, address, sizeof s->address);
  s->opcode = opcode;
  s->context = context;
  s->request = units;
  s->requestUnits = unitCount;
  s->timeout = timeout;
  s->retries = retries;
  s->completion = completion;
  s->budget = static_cast<LONG>(unitCount / kQelRpcPacketUnits * 2 + 10);
  const WORD built = SendNext(s);
  if (built != 0) {
    QtlLogPrintf("\nQEL2CPk_ClientSendNext first error: %u\n", unsigned(built));
    FreeClient(s);
    return built;
  }
  // From here the completion reports everything, possibly before QTL2c returns.
  Submit(s);
  return 0;
}

void QEL2CPk_ClientPostHandler(QtlDcb* block) {
  if (!block || block->command != kQtlCmdCallRemoteProc) return;
  QtlLogText("[QEL2CPk_ClientPostHandler ");
  ClientState* s = StateOf(block);
  WORD error;
  if (block->retCode != kQtlRcOk) {
    error = static_cast<WORD>(kQelRpcErrTransport + block->retCode);
  } else if (QtlRpcWord(block, kQtlRpcReceivedAt) != QtlRpcWord(block, kQtlRpcWantedAt)) {
    error = kQelRpcErrIncomplete;
  } else {
    const DWORD requestLength = kHeader + KxLoadLe16(s->packet + 3);
    const DWORD answer = block->length > requestLength ? block->length - requestLength : 0;
    const DWORD kept = std::min(answer, kQelRpcMaxPacket);
    std::memcpy(s->last, s->packet + requestLength, kept);
    const WORD received = RecvNext(s, s->last, kept);
    if (received) QtlLogPrintf("\nQEL2CPk_ClientRecvNext error: %u\n", unsigned(received));
    error = SendNext(s);
    if (error == 0) {
      Submit(s);
      QtlLogText("QEL2CPk]");
      return;
    }
    if (error == kQelRpcErrBudget && received) error = received;
  }
  if (error == kQelRpcDone) {
    QtlLogPrintf("\nQEL2CPk Reply size = %u\n", unsigned(s->replyUnits));
    QelTraceMessage(s->opcode, kQelDirReplyIn, s->reply, s->replyUnits);
    if (s->completion) s->completion(0, s->reply, s->replyUnits, s->context, s->last);
  } else {
    QtlLogPrintf("\nQEL2CPk_Client error: %u\n", unsigned(error));
    if (s->completion) s->completion(error, nullptr, 0, s->context, nullptr);
  }
  FreeClient(s);
  QtlLogText("QEL2CPk]");
}

// ---- server entry points --------------------------------------------------------------

WORD StartRPCServer(DWORD sessionCount, DWORD sessionLifeSeconds, QelServerPostRoutine handler,
                    DWORD cacheCount, DWORD cacheMask) {
  QelKxLock();
  if (g_server.started) {
    QelKxUnlock();
    return 0;
  }
  QtlLogText("[QEL2CPkS StartRPCServer ");
  FreeTables();
  // The table size is a power of two (or the count, when smaller) so that an id's low bits
  // are its record's index.
  DWORD p = 0;
  if (sessionCount > 16384) {
    p = 16384;
  } else {
    for (DWORD v = 1; v < sessionCount; v <<= 1) p = v;
  }
  const DWORD records = std::min(sessionCount, 2 * p);
  g_server.idMask = static_cast<WORD>(2 * p - 1);
  g_server.sessions = new (std::nothrow) Session[records ? records : 1]();
  g_server.cache = new (std::nothrow) CacheEntry[cacheCount ? cacheCount : 1]();
  g_server.chainCount = cacheCount + cacheCount / 5;
  g_server.heads = new (std::nothrow) DWORD[g_server.chainCount ? g_server.chainCount : 1];
  if (!g_server.sessions || !g_server.cache || !g_server.heads) {
    FreeTables();
    QtlLogText("QEL2CPkS]");
    QelKxUnlock();
    return kQelRpcErrNoMemory;
  }
  g_server.sessionCount = records;
  for (DWORD i = 0; i < records; ++i) g_server.sessions[i].id = static_cast<WORD>(i + 1);
  g_server.cacheCount = cacheCount;
  g_server.cacheMask = cacheMask;
  for (DWORD i = 0; i < cacheCount; ++i) g_server.cache[i].next = g_server.cache[i].prev = kNoEntry;
  for (DWORD i = 0; i < g_server.chainCount; ++i) g_server.heads[i] = kNoEntry;
  g_server.life = sessionLifeSeconds;
  g_server.handler = handler;
  // A listen block left pending by a transport that closed under it must not be taken for
  // a chained server (resubmitting one withdraws it).
  std::memset(&g_server.listen, 0, sizeof g_server.listen);
  QtlRpcPrepareServer(&g_server.listen, kQtlCmdExecuteProc, kQelRpcProcedure, kQtlTimerOff,
                      QEL2CPkS_Handler);
  g_server.started = true;
  QelKxUnlock();
  // Submitted outside the key-exchange lock: the transport takes that lock under its own
  // reservation (key handle status), so holding it while waiting for the reservation could
  // deadlock.
  BYTE rc = QTL2c(&g_server.listen);
  if (rc == kQtlRcPending) rc = 0;
  QtlLogText("QEL2CPkS]");
  return rc;
}

void QEL2CPkS_StopRPCServer() {
  QelKxLock();
  const bool started = g_server.started;
  // From here a request that reaches the handler finds the server stopped.
  g_server.started = false;
  QelKxUnlock();
  if (started) {
    // Outside the lock, as at the start.
    QtlDcb cancel{};
    cancel.command = kQtlCmdCancel;
    cancel.data = &g_server.listen;
    if (QTL2c(&cancel) == kQtlRcPending) QtlWaitCommandDone(&cancel);
  }
  QelKxLock();
  for (DWORD i = 0; i < g_server.sessionCount; ++i) {
    Session& s = g_server.sessions[i];
    if (IsFree(s, i)) continue;
    // A reply still held is the handler's busy key handle: give it back.
    if (s.reply) Process(false, true, s, s.total);
    FreeRequest(s);
  }
  FreeTables();
  g_server.idMask = 0;
  g_server.life = 0;
  g_server.handler = nullptr;
  QelKxUnlock();
}

void QEL2CPkS_Handler(QtlDcb* block) {
  BYTE* packet = static_cast<BYTE*>(block->data);
  if (!packet) return;  // a timer call
  if (block->length <= kHeader) {
    block->length = 0;
    return;
  }
  QtlLogText("[QEL2CPkS ");
  QelKxLock();
  Outcome o;
  if (!g_server.started) {
    o = Fail("stopped");
  } else {
    o = Serve(packet, block->length);
  }
  DWORD payload = 0;
  if (o.cached) {
    payload = o.cached->replyLength;
    std::memcpy(packet + kHeader, o.cached->reply, payload);
  } else if (!o.failure) {
    payload = kQelRpcFieldBytes + o.units * kUnit;
  }
  QelKxUnlock();
  if (o.failure) QtlLogPrintf("\nQEL2CPkS Failed because %s]\n", o.failure);
  KxStoreLe16(packet + 3, static_cast<WORD>(payload));
  block->length = static_cast<WORD>(payload ? kHeader + payload : 0);
  QtlLogText("QEL2CPkS]");
}

// ---- test seams -----------------------------------------------------------------------

void QelRpcSetClockForTest(QelRpcClock clock) { g_clock = clock; }
void QelRpcSetRandomForTest(QelRpcRandom random) { g_random = random; }
DWORD QelRpcClientsLiveForTest() { return g_clientsLive.load(); }
DWORD QelRpcServerBuffersLiveForTest() { return g_serverBuffersLive.load(); }
