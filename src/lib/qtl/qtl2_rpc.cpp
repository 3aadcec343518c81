#include "lib/qtl/qtl2_rpc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_snm_blocks.h"
#include "lib/qtl/qtl_testing.h"

namespace {

// Reservation reason of the release of waiting ADD NAME blocks by a name find.
constexpr std::uint32_t kReserveReleaseAddNames = 40;

// The largest answer payload a reply may carry (the engine's work buffer).
constexpr DWORD kMaxReplyPayload = 65472;
constexpr BYTE kNullBuffer = 0xFA;
constexpr BYTE kRcNothingSent = 247;
// Stash layout in front of a server's request.
constexpr std::size_t kStashAddr = 0;
constexpr std::size_t kStashMarker = 8;
constexpr std::size_t kStashPayload = 12;
constexpr std::size_t kStashAnswered = 15;
// Ticks between resends when the interval asked for is too short to let a queue drain.
constexpr WORD kShortestReschedule = 3;

QtlRpcOwnerHooks g_owner{};
QtlRecentAnswer g_recent[kQtlRecentAnswers] = {};
DWORD g_recentNext = 0;
// Request buffers handed to EXECUTE PROC 2 servers and not answered yet: REPLY PROC looks a
// buffer up here before touching it, so a second reply on a buffer the first one freed is
// refused instead of reading freed memory.
std::set<BYTE*> g_openRequests;

// Payload length of the packet at `packet` (bytes 3-4).
WORD PayloadOf(const BYTE* packet) { return KxLoadLe16(packet + 3); }
void SetPayload(BYTE* packet, WORD payload) { KxStoreLe16(packet + 3, payload); }

bool IsFindName(const BYTE* request) {
  return request[kQtlRpcServiceHighAt] == 0xFF && request[kQtlRpcServiceLowAt] == 0x01;
}

bool IsServer(const QtlDcb* block) {
  return block->command == kQtlCmdExecuteProc || block->command == kQtlCmdExecuteProc2;
}

// Frees the client's port first, then completes the block: the post routine may take a
// port record at once and must find this one free.
void FinishClient(QtlPort* port, QtlDcb* block, BYTE code) {
  if (port->chain == block) port->chain = block->link;
  block->link = nullptr;
  QtlResetPort(port);
  QtlPostDcb(block, code);
}

// ---- the engine's own server block ----

// The engine open registers its server block cleared; this layer gives it its class, its
// routine and "no timer" the first time it meets it.
void PrepareBuiltin(QtlDcb* block) {
  if (block != &QtlCore()->findNameServer || block->postRoutine) return;
  block->work[kQtlExecClassAt] = kQtlBuiltinClass;
  QtlRpcSetWord(block, kQtlExecTimerAt, kQtlTimerOff);
  block->postRoutine = QtlBuiltinServer;
}

// ---- names ----

bool NameEmpty(const BYTE* name) {
  for (int i = 0; i < 32; ++i)
    if (name[i]) return false;
  return true;
}

QtlName NameAt(const BYTE* at) {
  QtlName name;
  std::memcpy(name.b, at, 32);
  return name;
}

QtlRecentAnswer AddressForm(const BYTE* at) {
  BYTE form[kQtlAddressFormSize] = {};
  QtlNameAddressForm(form, NameAt(at));
  QtlRecentAnswer r;
  for (int i = 0; i < 4; ++i) r.w[i] = KxLoadLe32(form + 4 * i);
  return r;
}

// The primary sum of the registered type-4 name one of whose address-form values is `sum`.
bool RegisteredNameSum(DWORD sum, DWORD* primary) {
  BYTE forms[kQtlMaxRegisteredNames][kQtlAddressFormSize];
  const WORD count = std::min<WORD>(QtlRegisteredNameForms(forms, kQtlMaxRegisteredNames),
                                    static_cast<WORD>(kQtlMaxRegisteredNames));
  for (WORD f = 0; f < count; ++f) {
    for (int v = 0; v < 4; ++v) {
      if (KxLoadLe32(forms[f] + 4 * v) != sum) continue;
      *primary = KxLoadLe32(forms[f] + 4);
      return true;
    }
  }
  return false;
}

bool SharesWord(const QtlRecentAnswer& a, const QtlRecentAnswer& b) {
  if (!(a.w[0] | a.w[1] | a.w[2] | a.w[3])) return false;
  for (DWORD x : a.w)
    for (DWORD y : b.w)
      if (x == y) return true;
  return false;
}

void EnterRecent(const QtlRecentAnswer& form) {
  const DWORD n = kQtlRecentAnswers;
  for (DWORD j = 0; j < n; ++j) {
    if (!SharesWord(g_recent[j], form)) continue;
    // Close the gap: the records between the old one and the index move down by one.
    DWORD k = j;
    for (DWORD next = (k + 1) % n; next != g_recentNext; next = (next + 1) % n) {
      g_recent[k] = g_recent[next];
      k = next;
    }
    g_recent[k] = QtlRecentAnswer{};
    g_recentNext = k;
    break;
  }
  g_recent[g_recentNext] = form;
  g_recentNext = (g_recentNext + 1) % n;
}

// ---- the built-in services' worker pool ----

class WorkerPool {
 public:
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  // False when the queue is full (the job is not taken).
  bool Post(std::vector<BYTE> job, void (*routine)(const std::vector<BYTE>&)) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (queue_.size() >= kQtlRpcPoolQueue) {
        ++dropped_;
        return false;
      }
      queue_.push_back({std::move(job), routine});
      while (threads_.size() < kQtlRpcPoolThreads) threads_.emplace_back([this] { Run(); });
    }
    wake_.notify_one();
    return true;
  }

  bool WaitIdle(DWORD timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return idle_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                          [this] { return queue_.empty() && running_ == 0; });
  }
  DWORD Dropped() {
    std::lock_guard<std::mutex> hold(mutex_);
    return dropped_;
  }

 private:
  struct Job {
    std::vector<BYTE> data;
    void (*routine)(const std::vector<BYTE>&);
  };
  void Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      hold.unlock();
      job.routine(job.data);
      hold.lock();
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  DWORD running_ = 0;
  DWORD dropped_ = 0;
  bool stopping_ = false;
};

WorkerPool& Pool() {
  static WorkerPool pool;
  return pool;
}

void PowerOnJob(const std::vector<BYTE>& node) {
  if (auto powerOn = g_owner.powerOn) powerOn(node.data());
}

// ---- the built-in procedures ----

// The answer's status word (bytes 30-31).
void WriteStatusWord(BYTE* request) {
  WORD status = 0;
  if (QtlPortsInSession() != 0) status |= 0x8000;
  if (g_owner.help) status |= 0x04;
  if (QtlParams() && QtlParams()->moduleKind == 2) status |= 0x10;
  if (g_owner.displayName) status |= 0x08;
  const BYTE flags = g_owner.flagByte;
  status = static_cast<WORD>(flags << 8 | (status & 0x80FF));
  if (!(flags & 0x01)) status &= 0x7FFF;
  KxStoreLe16(request + kQtlFnTypeAt, status);
}

// A packet-size probe asks whether this station has a session with the asking one.
bool HaveSessionWith(const QtlAddr& caller) {
  QtlPort* table = QtlPortTable();
  const WORD count = QtlPortCount();
  for (WORD i = 0; i < count; ++i) {
    const QtlPort& p = table[i];
    if (p.number < kQtlFirstSessionPort) continue;
    if (std::memcmp(p.remote.node, caller.node, 6) == 0) return true;
  }
  return false;
}

// Help-service part of a name find; false when no answer is given.
bool FindNameHelpService(BYTE* request, WORD length) {
  QtlLogText(" HelpService");
  if (!g_owner.help) return false;
  bool replaced = false;
  DWORD sum = 0, primary = 0;
  if (length >= 164 && request[159] == 0) {
    sum = KxLoadLe32(request + 160);
    if (sum != 0 && sum != 0x800004) {
      if (!RegisteredNameSum(sum, &primary)) {
        QtlLogPrintf(" HelpNamSum %08X not found.", static_cast<unsigned>(sum));
        return false;
      }
      QtlLogPrintf(" HelpNamSum %08X => %08X", static_cast<unsigned>(sum),
                   static_cast<unsigned>(primary));
      KxStoreLe32(request + 160, primary);
      replaced = true;
    }
  }
  g_owner.help(request, length);
  if (replaced && length >= 164 && KxLoadLe32(request + 160) == primary) KxStoreLe32(request + 160, sum);
  return true;
}

}  // namespace

// ---- small helpers of the header ----

void QtlRpcPrepareCall(QtlDcb* block, void* buffer, WORD room, WORD wanted, WORD retryTicks,
                       BYTE attempts) {
  block->command = kQtlCmdCallRemoteProc;
  block->data = buffer;
  block->length = room;
  QtlRpcSetWord(block, kQtlRpcWantedAt, wanted);
  QtlRpcSetWord(block, kQtlRpcRetryAt, retryTicks);
  block->work[kQtlRpcAttemptsAt] = attempts;
}

void QtlRpcPrepareServer(QtlDcb* block, BYTE command, BYTE serviceClass, WORD timerTicks,
                         QtlPostRoutine post) {
  block->command = command;
  block->work[kQtlExecClassAt] = serviceClass;
  QtlRpcSetWord(block, kQtlExecTimerAt, timerTicks);
  block->postRoutine = post;
}

QtlAddr QtlRpcCaller(const BYTE* request) {
  const BYTE* at = request - kQtlRpcStashSize + kStashAddr;
  QtlAddr addr;
  addr.net = at[0];
  addr.port = at[1];
  std::memcpy(addr.node, at + 2, 6);
  return addr;
}

QtlRpcOwnerHooks* QtlRpcOwner() { return &g_owner; }
bool QtlRpcPoolIdleForTest(DWORD timeoutMs) { return Pool().WaitIdle(timeoutMs); }
DWORD QtlRpcPoolDroppedForTest() { return Pool().Dropped(); }

const QtlRecentAnswer* QtlRecentAnswers() { return g_recent; }
DWORD QtlRecentAnswerNext() { return g_recentNext; }
void QtlRecentAnswersClear() {
  std::memset(static_cast<void*>(g_recent), 0, sizeof g_recent);
  g_recentNext = 0;
}

// ---- hooks ----

namespace {

void OnRpcCall(const BYTE* packet, DWORD length) {
  if (QtlPort* port = QtlFindPort(kQtlBroadcastPort)) QtlRpcServe(port, packet, length);
}

void OnServerTimer(QtlPort* port) {
  for (QtlDcb* server = port->chain; server;) {
    QtlDcb* next = server->link;
    PrepareBuiltin(server);
    const WORD timer = QtlRpcWord(server, kQtlExecTimerAt);
    if (IsServer(server) && timer < kQtlTimerOff) {
      if (timer > 1) {
        QtlRpcSetWord(server, kQtlExecTimerAt, static_cast<WORD>(timer - 1));
      } else if (timer == 1) {
        QtlServerTimerPost(server);
      }
    }
    server = next;
  }
}

}  // namespace

// Requests an EXECUTE PROC 2 server never answered: once the engine closes nobody can reply
// to them any more (the close refuses REPLY PROC), so their buffers go.
void QtlRpcFreeOpenRequests() {
  for (BYTE* request : g_openRequests) delete[] (request - kQtlRpcStashSize);
  g_openRequests.clear();
}

void QtlRpcInstall() {
  QtlRpcFreeOpenRequests();
  QtlUpperHooks* upper = QtlUpper();
  upper->rpcClose = QtlRpcFreeOpenRequests;
  upper->rpcCall = OnRpcCall;
  upper->rpcReturn = QtlRpcAnswer;
  upper->rpcTimeout = QtlRpcAttempt;
  upper->rpcServerTimer = OnServerTimer;
  QtlSetCommandHandler(kQtlCmdCallRemoteProc, Q2cCallRemoteProc);
  QtlSetCommandHandler(kQtlCmdExecuteProc, Q2cExecuteProc);
  QtlSetCommandHandler(kQtlCmdExecuteProc2, Q2cExecuteProc);
  QtlSetCommandHandler(kQtlCmdReplyProc, Q2cReplyProc);
}

// ---- the client ----

void Q2cCallRemoteProc(QtlDcb* block) {
  BYTE* request = static_cast<BYTE*>(block->data);
  const WORD room = block->length;
  if (!request || room < kQtlRpcMinimumRequest) {
    QtlPostDcb(block, kQtlRcNoData);
    return;
  }
  const DWORD requestLength = kQtlLongHeaderSize + PayloadOf(request);
  if (requestLength < kQtlRpcMinimumRequest || requestLength > room) {
    // The request itself does not fit the buffer the caller gave.
    QtlLogPrintf(" RPC request %u > buffer %u ", static_cast<unsigned>(requestLength),
                 static_cast<unsigned>(room));
    QtlPostDcb(block, requestLength > room ? kQtlRcRpcNoRoom : kQtlRcNoData);
    return;
  }
  QtlPort* port = QtlNewPort(block);
  if (!port) return;
  QtlRpcSetWord(block, kQtlRpcReceivedAt, 0);
  QtlRpcSetWord(block, kQtlRpcRoomAt, room);
  QtlRpcSetWord(block, kQtlRpcRefusedAt, 0);
  block->length = static_cast<WORD>(requestLength);
  if (IsFindName(request)) {
    const WORD type = KxLoadLe16(request + kQtlFnTypeAt);
    if (!(type & (kQtlFnTypeHelp | kQtlFnTypeCancelHelp)) && requestLength >= kQtlFnMinimum &&
        !NameEmpty(request + kQtlFnNameAt)) {
      const WORD asked = KxLoadLe16(request + kQtlFnSearchLengthAt);
      const int length =
          QtlNameLength(NameAt(request + kQtlFnNameAt), asked ? asked : kQtlWholeNameSearch);
      KxStoreLe16(request + kQtlFnSearchLengthAt, static_cast<WORD>(length));
    }
    if (type & kQtlFnTypeCancelHelp) {
      QtlEngine()->cancelHelp = block;
      QtlLogText(" Cancel help, block for incoming data that can post app");
    }
  }
  QtlRpcAttempt(port);
}

void QtlRpcAttempt(QtlPort* port) {
  QtlDcb* block = port->chain;
  if (!block || block->command != kQtlCmdCallRemoteProc) {
    QtlResetPort(port);
    return;
  }
  const BYTE attempts = block->work[kQtlRpcAttemptsAt];
  const WORD interval = QtlRpcWord(block, kQtlRpcRetryAt);
  if (attempts) {
    if (port->retry >= attempts) {
      QtlLogPrintf(" BufLen=%u", static_cast<unsigned>(block->length));
      QtlLogPrintf(" Count=%u", static_cast<unsigned>(QtlRpcWord(block, kQtlRpcReceivedAt)));
      FinishClient(port, block, kQtlRcOk);
      return;
    }
    port->timer = interval;
    port->timerKind = kTimerRpc;
  }
  BYTE* request = static_cast<BYTE*>(block->data);
  QtlPacketHeader h;
  QtlReadPacketHeader(request, block->length, &h);
  h.word5 = 0;
  h.flags = h.flagsCopy = kQtlFlagExtended | kQtlFlagLast;
  h.byte7 = kQtlClassRpcCall;
  h.destPort = kQtlBroadcastPort;
  h.srcPort = static_cast<BYTE>(port->number);
  QtlWritePacketHeader(h, request, block->length);
  QtlAddr remote;
  remote.net = h.destNet;
  remote.port = kQtlBroadcastPort;
  std::memcpy(remote.node, h.destNode, 6);
  QtlSetRemoteAddress(port, &remote);

  const signed char sent =
      QtlSendPacket(h, request + kQtlLongHeaderSize, nullptr, true, false, false);
  if (sent == kQtlSendImpossible) {
    QtlLogText("Cancel remaining RPC attempts.\r\n");
    FinishClient(port, block, kQtlRcOk);
    return;
  }
  if (sent == kQtlSendNotNow || sent == kQtlSendDuplicate) {
    QtlLogText("Reschedule too early RPC resend.\r\n");
    if (port->retry) --port->retry;
    port->timer = interval < 2 ? kShortestReschedule : interval;
    port->timerKind = kTimerRpc;
    return;
  }
  if (!attempts) FinishClient(port, block, kQtlRcOk);
}

void QtlRpcAnswer(QtlPort* port, const BYTE* packet, DWORD length) {
  QtlDcb* block = port->chain;
  if (!block || block->command != kQtlCmdCallRemoteProc) return;
  BYTE* buffer = static_cast<BYTE*>(block->data);
  const WORD wanted = QtlRpcWord(block, kQtlRpcWantedAt);
  const WORD received = QtlRpcWord(block, kQtlRpcReceivedAt);
  if (received >= wanted) {
    QtlLogText(" BUG:Already enough answers! ");
    return;
  }
  QtlLogPrintf(" BufLen=%u", static_cast<unsigned>(block->length));
  QtlLogPrintf(" Count=%u", static_cast<unsigned>(received));
  QtlLogPrintf(" PacLen=%u", static_cast<unsigned>(length));
  const DWORD requestLength = kQtlLongHeaderSize + PayloadOf(buffer);
  if (length > requestLength || length < kQtlLongHeaderSize) {
    QtlLogText(" Answer too large! ");
    return;
  }
  if (block->length + length >= 65536) {
    QtlLogText(" Answers too large combined! ");
    return;
  }
  // Earlier answers: the same sender answers only once.
  for (DWORD at = requestLength; at + kQtlLongHeaderSize <= block->length;) {
    if (std::memcmp(buffer + at + 18, packet + 18, 8) == 0) {
      QtlLogText(" ALREADY THERE! ");
      return;
    }
    at += kQtlLongHeaderSize + PayloadOf(buffer + at);
  }
  const WORD room = QtlRpcWord(block, kQtlRpcRoomAt);
  if (block->length + length > room) {
    // The caller sized the buffer for fewer or smaller answers: nothing goes past it, and
    // the call ends here with what fitted rather than waiting for answers it cannot take.
    QtlLogText(" Answer does not fit the buffer! ");
    QtlRpcSetWord(block, kQtlRpcRefusedAt,
                  static_cast<WORD>(QtlRpcWord(block, kQtlRpcRefusedAt) + 1));
    FinishClient(port, block, kQtlRcRpcNoRoom);
    return;
  }
  std::memcpy(buffer + block->length, packet, length);
  block->length = static_cast<WORD>(block->length + length);
  QtlRpcSetWord(block, kQtlRpcReceivedAt, static_cast<WORD>(received + 1));
  if (IsFindName(buffer) && length >= kQtlFnMinimum) {
    for (DWORD at = kQtlFnNameAt; at + kQtlFnSlotSize <= length; at += kQtlFnSlotSize)
      if (packet[at] == 4) EnterRecent(AddressForm(packet + at));
  }
  if (received + 1 >= wanted) FinishClient(port, block, kQtlRcOk);
}

// ---- servers ----

void Q2cExecuteProc(QtlDcb* block) {
  QtlPort* port = QtlFindPort(kQtlBroadcastPort);
  if (!port) {
    QtlPostDcb(block, kQtlRcNoSession);
    return;
  }
  const bool wasEmptyOrHead = !port->chain || port->chain == block;
  for (QtlDcb** at = &port->chain; *at; at = &(*at)->link) {
    if (*at != block) continue;
    *at = block->link;
    block->link = nullptr;
    QtlLogText(" c: RPC Dcb removed");
    block->retCode = kQtlRcCancelled;
    return;
  }
  block->link = nullptr;
  QtlDcb** at = &port->chain;
  while (*at) at = &(*at)->link;
  *at = block;
  QtlLogText(" c: RPC Dcb NOW ACTIVE");
  if (wasEmptyOrHead && port->timerKind != kTimerSend && port->timerKind != kTimerHangUp)
    port->timer = kQtlTimerOff;
}

void QtlRpcServe(QtlPort* port4, const BYTE* packet, DWORD length) {
  QtlPacketHeader h;
  if (!QtlReadPacketHeader(packet, length, &h) || !(h.flags & kQtlFlagExtended) ||
      length < kQtlRpcMinimumRequest) {
    QtlLogText("Bad RPC packet ");
    return;
  }
  const DWORD total = std::min<DWORD>(length, kQtlLongHeaderSize + h.payloadLength);
  if (total < kQtlRpcMinimumRequest) {
    // The header's own length leaves no service id: a server would read it from bytes the
    // copy does not hold.
    QtlLogText("Bad RPC packet ");
    return;
  }
  QtlDcb* server = nullptr;
  for (QtlDcb* s = port4->chain; s; s = s->link) {
    PrepareBuiltin(s);
    if (IsServer(s) && s->work[kQtlExecClassAt] == packet[kQtlRpcServiceHighAt]) {
      server = s;
      break;
    }
  }
  if (!server) return;
  const bool second = server->command == kQtlCmdExecuteProc2;
  const bool heap = second || total > kQtlRpcStackRequest;
  alignas(16) BYTE stack[kQtlRpcStashSize + kQtlRpcStackRequest];
  BYTE* base = stack;
  if (heap) {
    base = new (std::nothrow) BYTE[kQtlRpcStashSize + total];
    if (!base) {
      QtlLogText("\r\nRPC call memalloc failed.");
      return;
    }
  }
  std::memcpy(base + kQtlRpcStashSize, packet, total);
  BYTE* request = base + kQtlRpcStashSize;
  std::memcpy(base + kStashAddr, packet + 18, 8);
  KxStoreLe32(base + kStashMarker, kQtlRpcStashMarker);
  KxStoreLe16(base + kStashPayload, static_cast<WORD>(total - kQtlLongHeaderSize));
  base[14] = 0;
  base[kStashAnswered] = 0;
  if (heap) g_openRequests.insert(request);
  if (!second) {
    QtlRpcCallServer(server, request);
    QtlRpcReply(request, heap);
    return;
  }
  if (!server->postRoutine) {
    SetPayload(request, 0);
    QtlRpcReply(request, true);
    return;
  }
  QtlBeginPost();
  // An EXECUTE PROC 2 routine gets the request buffer in place of its block; it tells the
  // two apart by the address (its own block means a timer call).
  server->postRoutine(reinterpret_cast<QtlDcb*>(request));
  QtlEndPost();
}

void QtlRpcCallServer(QtlDcb* server, BYTE* request) {
  const WORD total = static_cast<WORD>(kQtlLongHeaderSize + PayloadOf(request));
  WORD answer = 0;
  QtlBeginPost();
  OsLock2Enter(&QtlCore()->rpcServerLock);
  void* data = server->data;
  const WORD length = server->length;
  server->data = request;
  server->length = total;
  if (server->postRoutine) {
    server->postRoutine(server);
    answer = server->length;
  }
  server->data = data;
  server->length = length;
  OsLock2Leave(&QtlCore()->rpcServerLock);
  QtlEndPost();
  if (answer == 0) {
    SetPayload(request, 0);
  } else {
    const WORD limit = static_cast<WORD>(answer - kQtlLongHeaderSize);
    if (PayloadOf(request) > limit) SetPayload(request, limit);
  }
}

BYTE QtlRpcReply(BYTE* request, bool heap) {
  if (!request) return kNullBuffer;
  if (heap && !g_openRequests.count(request)) {
    QtlLogText("\r\nRPC repl bad buffer ");
    return kQtlRcNoSession;
  }
  BYTE* stash = request - kQtlRpcStashSize;
  if (stash[kStashAnswered]) return kQtlRcNoSession;
  if (KxLoadLe32(stash + kStashMarker) != kQtlRpcStashMarker) {
    QtlLogText("\r\nRPC repl bad buffer ");
    return kQtlRcNoSession;
  }
  KxStoreLe32(stash + kStashMarker, 0);
  stash[kStashAnswered] = 1;
  BYTE code = kQtlRcOk;
  const WORD asked = KxLoadLe16(stash + kStashPayload);
  const WORD payload = PayloadOf(request);
  if (payload > asked || payload > kMaxReplyPayload) {
    QtlLogPrintf("\nRPC call for 0x%X bytes tried to return 0x%X bytes, dropped! ",
                 static_cast<unsigned>(asked + kQtlLongHeaderSize),
                 static_cast<unsigned>(payload + kQtlLongHeaderSize));
    code = kQtlRcNoData;
  } else if (payload != 0) {
    QtlPacketHeader h;
    QtlReadPacketHeader(request, kQtlLongHeaderSize, &h);
    const QtlAddr caller = QtlRpcCaller(request);
    h.flags = h.flagsCopy = kQtlFlagExtended;
    h.byte7 = kQtlClassRpcReturn;
    h.word5 = 0;
    h.srcNet = 0;
    h.srcPort = kQtlBroadcastPort;
    std::memset(h.srcNode, 0, 6);
    h.destNet = caller.net;
    h.destPort = caller.port;
    std::memcpy(h.destNode, caller.node, 6);
    QtlWritePacketHeader(h, request, kQtlLongHeaderSize);
    const signed char sent =
        QtlSendPacket(h, request + kQtlLongHeaderSize, nullptr, true, false, false);
    code = sent == kQtlSendImpossible ? kQtlRcHungUp
           : sent == kQtlSendSent     ? kQtlRcOk
                                      : kRcNothingSent;
  }
  if (heap) {
    g_openRequests.erase(request);
    delete[] stash;
  }
  return code;
}

void Q2cReplyProc(QtlDcb* block) {
  QtlPostDcb(block, QtlRpcReply(static_cast<BYTE*>(block->data), true));
}

void QtlServerTimerPost(QtlDcb* server) {
  if (QtlEngine()->postingDepth != 0) return;
  QtlRpcSetWord(server, kQtlExecTimerAt, kQtlTimerOff);
  if (!server->postRoutine) return;
  QtlLogText("[RPC");
  server->data = nullptr;
  server->length = 0;
  server->postRoutine(server);
  QtlLogText(" RPC]");
}

// ---- the built-in server ----

void QtlBuiltinServer(QtlDcb* block) {
  QtlLogText(" c RpcI");
  BYTE* request = static_cast<BYTE*>(block->data);
  if (!request) return;  // a timer call
  if (block->retCode >= 1 && block->retCode <= 254) return;
  const WORD length = block->length;
  const BYTE procedure = request[kQtlRpcServiceLowAt];
  if (procedure == 1) {
    block->length = QtlFindNameHelp(request, length);
    return;
  }
  const QtlAddr caller = QtlRpcCaller(request);
  const bool local = caller.net == 2;
  QtlTransportParams* params = QtlParams();
  if (!local && !(params && params->layer1.serverMode)) {
    block->length = 0;
    return;
  }
  switch (procedure) {
    case 2: {
      QtlLogText(" cSSN ");
      if (length < 97 || !params) {
        block->length = 0;
        return;
      }
      Q3HlpSemLock(kSemLineTable);
      const QtlLayer1Params& l1 = params->layer1;
      const WORD first = request[36] ? static_cast<WORD>(request[36] - 1) : 0;
      Q0Cb* cb = nullptr;
      WORD index = first;
      for (; l1.lineTable && index < l1.lineCount; ++index) {
        if ((cb = l1.lineTable[index].cb) != nullptr) break;
      }
      if (cb) {
        KxStoreLe16(request + 29, 0);
        KxStoreLe16(request + 31, cb->err);
        KxStoreLe16(request + 33, cb->protErr);
        request[35] = cb->state;
        request[36] = static_cast<BYTE>(cb->net);
        request[38] = static_cast<BYTE>(index + 1);
        KxStoreLe16(request + 79, cb->sndErr);
        KxStoreLe16(request + 81, cb->sndProtErr);
        KxStoreLe32(request + 83, 0);
        KxStoreLe32(request + 88, cb->counters[kQ0CntReceived]);
        KxStoreLe32(request + 92, cb->counters[kQ0CntSent]);
        request[96] = cb->protocol;
        QtlLogPrintf(" subnet=%02X ", static_cast<unsigned>(cb->net));
      } else {
        request[36] = 255;
        KxStoreLe16(request + 29, 4);
        QtlLogPrintf(" subnet=%02X (error=4) ", 255u);
      }
      Q3HlpSemUnlock(kSemLineTable);
      return;
    }
    case 4: {
      if (length < 38) {
        block->length = 0;
        return;
      }
      std::vector<BYTE> node(request + 32, request + 38);
      if (!Pool().Post(std::move(node), PowerOnJob))
        QtlLogText("PowerOnThread queue full, request dropped *>");
      return;  // the request comes back as its own answer
    }
    case 6:
      if (!local || !g_owner.securityFlags || length < 36) {
        block->length = 0;
        return;
      }
      KxStoreLe16(request + 34, g_owner.securityFlags(request, length));
      return;
    default:
      block->length = 0;
      return;
  }
}

WORD QtlFindNameHelp(BYTE* request, WORD length) {
  if (length < kQtlFnMinimum - kQtlFnSlotSize) return 0;
  WORD type = KxLoadLe16(request + kQtlFnTypeAt);
  const WORD searchLength = KxLoadLe16(request + kQtlFnSearchLengthAt);
  QtlLogPrintf(" FN: Type%04X", static_cast<unsigned>(type));
  QtlLogPrintf(" len=%u", static_cast<unsigned>(length));
  if (type == 0x303) type = 0x301;
  const BYTE* name = request + kQtlFnNameAt;
  if (length >= kQtlFnMinimum && (type & 0x107) && !(type & 0x38) && searchLength &&
      name[0] < 32) {
    type |= name[0] == 4 ? 0x104 : 0x100;
    QtlLogPrintf(" Type%04X", static_cast<unsigned>(type));
  }
  QtlTransportParams* params = QtlParams();
  if (type & kQtlFnTypeDisable) {
    QtlLogText(" DISABLE ");
    if (params) params->nameFindPause = kQtlNameFindPauseSeconds;
    return 0;
  }
  if (type & kQtlFnTypeEnable) {
    QtlLogText(" ENABLE ");
    if (params) params->nameFindPause = 0;
    type = static_cast<WORD>(type & ~kQtlFnTypeEnable);
    if (!type) return 0;
  }
  if (!(type & (kQtlFnTypeHelp | kQtlFnTypeCancelHelp))) {
    if (!(type & kQtlFnTypeNames)) {
      if (type & kQtlFnTypeStatusOnly) return 0;
      if (!HaveSessionWith(QtlRpcCaller(request))) {
        QtlLogText(" FPS not answering we do not have session with station ");
        return 0;
      }
      SetPayload(request, 6);
      return static_cast<WORD>(kQtlLongHeaderSize + 6);
    }
  } else {
    if (!FindNameHelpService(request, length)) return 0;
    if (type & kQtlFnTypeStatusOnly) {
      WriteStatusWord(request);
      return length;
    }
  }
  if (params && params->nameFindPause) {
    QtlLogText(" disabled");
    return 0;
  }
  if (!((type & kQtlFnTypeHelpAnswers) && g_owner.help) && !(type & 0x02)) return 0;
  const int found = (type & kQtlFnTypeGateway) ? Q2RpcFnFindGwProc(request, length)
                                                : Q2RpcFnFindProc(request, length);
  if (!found) return 0;
  WriteStatusWord(request);
  return length;
}

bool QtlRpcProtocolAllowsBrowse(BYTE protocol) {
  switch (protocol) {
    case 1:                  // NetBIOS
    case 2:                  // IPX
    case kQtlProtocolUdp:
    case kQtlProtocolTcp:
      return true;
    default:
      return false;
  }
}

namespace {

// What the name finds need of a line; copied under slot 43 so that the name table (slot
// 41) and the name forms (slot 42) are never taken while the line table is held.
struct LineView {
  WORD net = 0;
  WORD netAlias = 0;
  BYTE ownNode[6] = {};
  BYTE sessionNode[6] = {};
  BYTE state = 0;
  BYTE protocol = 0;
  bool named = false;
  QtlName name;        // the name the session and network manager gave the line
  bool notOutgoing = false;
  bool localOnly = false;
};

LineView ViewOf(const Q0Cb& cb) {
  LineView v;
  v.net = cb.net;
  v.netAlias = cb.netAlias;
  std::memcpy(v.ownNode, cb.ownNode, 6);
  std::memcpy(v.sessionNode, cb.sessionNode, 6);
  v.state = cb.state;
  v.protocol = cb.protocol;
  if (const SnmBlock* b = SnmBlockOf(&cb)) {
    std::memcpy(v.name.b, b->name, sizeof v.name.b);
    v.named = !NameEmpty(b->name);
    v.notOutgoing = b->options[0] != 0;
    v.localOnly = b->options[2] != 0;
  }
  return v;
}

// The lines of the layer-1 table, in table order.
std::vector<LineView> TableLines() {
  std::vector<LineView> lines;
  QtlTransportParams* params = QtlParams();
  if (!params) return lines;
  const QtlLayer1Params& l1 = params->layer1;
  Q3HlpSemLock(kSemLineTable);
  for (WORD i = 0; l1.lineTable && i < l1.lineCount; ++i)
    if (const Q0Cb* cb = l1.lineTable[i].cb) lines.push_back(ViewOf(*cb));
  Q3HlpSemUnlock(kSemLineTable);
  return lines;
}

bool NodeOf(const LineView& line, const BYTE* node) {
  return std::memcmp(line.ownNode, node, 6) == 0 || std::memcmp(line.sessionNode, node, 6) == 0;
}

// A station name (type 1 or 2) answered over the line `at`: a node name only when it is
// that line's own; an IPv4 name when it is the name of a line of the same subnet (its
// number or its alias), so that a station on several nets never gives one net the address
// it has on another.
bool StationNameFits(const QtlName& name, const LineView& at, const std::vector<LineView>& lines) {
  if (name.b[0] == kQtlNameNode) {
    if (NodeOf(at, name.b + 1)) return true;
    QtlLogText(" Q2RpcFnFindProc skipping name 01 name not from received subnet ");
    return false;
  }
  if (name.b[0] == kQtlNameIpv4) {
    const auto sameSubnet = [&](const LineView& l) {
      return NodeOf(l, name.b + 1) && (l.net == at.net || l.net == at.netAlias);
    };
    if (sameSubnet(at) || std::any_of(lines.begin(), lines.end(), sameSubnet)) return true;
    QtlLogText(" Q2RpcFnFindProc skipping name 02 name not from received subnet ");
    return false;
  }
  return true;
}

void TraceName(const char* label, const QtlName& name) {
  char text[100];
  QtlNameToText(name, text, sizeof text);
  QtlLogText2(label, text);
}

// A search form's length as a count of bytes that may be compared within the form.
std::size_t FormBytes(int length) {
  if (length <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(length), kQtlSearchFormSize);
}

}  // namespace

int Q2RpcFnFindProc(BYTE* request, WORD length) {
  const DWORD room = length >= 32 ? (length - 32u) / 32u : 0;
  const QtlAddr caller = QtlRpcCaller(request);
  const std::vector<LineView> lines = TableLines();
  // The look-up takes slot 43 itself.
  const Q0Cb* cb = QtlAddrToQ0Cb(&caller);
  const LineView at = cb ? ViewOf(*cb) : LineView{};
  if (!cb) {
    QtlLogText(" Q2RpcFnFindProc pq0cb == NULL not returning name ");
    return 0;
  }
  if (room == 0) {
    QtlLogText(" Q2RpcFnFindProc Request has room for 0 names ");
    return 0;
  }
  const WORD type = KxLoadLe16(request + kQtlFnTypeAt);
  QtlName wanted = NameAt(request + kQtlFnNameAt);
  const WORD searchLength = KxLoadLe16(request + kQtlFnSearchLengthAt);
  std::vector<BYTE> form(kQtlSearchFormSize, 0);
  bool exact = false;
  bool searching = searchLength != 0;
  std::size_t formLength = 0;
  std::vector<QtlName> found;      // written names, in slot order
  std::vector<WORD> foundRecords;  // their records (for the alternative forms)
  Q3HlpSemLock(kSemNameTable);
  if (searching)
    formLength = FormBytes(QtlNameSearchForm(form.data(), &exact, wanted, searchLength));
  QtlTransportParams* params = QtlParams();
  const BYTE kind = params ? params->moduleKind : 0;
  const bool publicOnly = !(g_owner.flagByte & 0x01) && kind != 2 && kind != 3 && kind != 8;
  bool refused = false;
  if (publicOnly) {
    if (searching && wanted.b[0] != 4 && wanted.b[0] != 18 && !exact) {
      QtlLogText(" Q2RpcFnFindProc name not public && Browse for partial name, not returning name ");
      refused = true;
    } else if (!searching && !QtlRpcProtocolAllowsBrowse(at.protocol)) {
      QtlLogText(" Q2RpcFnFindProc name not public && !SearchLen not returning name ");
      refused = true;
    } else if (!searching) {
      // A station that shows only public names lets a browser see just the name it
      // already has on this line: its station name.
      const bool ip = at.protocol == kQtlProtocolUdp || at.protocol == kQtlProtocolTcp;
      wanted = QtlName{};
      wanted.b[0] = ip ? kQtlNameIpv4 : kQtlNameNode;
      std::memcpy(wanted.b + 1, at.ownNode, 6);
      formLength = FormBytes(QtlNameSearchForm(form.data(), &exact, wanted, kQtlWholeNameSearch));
      searching = true;
    }
  }
  QtlNameRecord* records = QtlNameRecords();
  const WORD count = QtlNameRecordCount();
  for (WORD i = 0; !refused && records && i < count && found.size() < room; ++i) {
    const QtlNameRecord& r = records[i];
    if (!r.useCount) continue;
    QtlLogPrintf(" Ch=%02X", static_cast<unsigned>(r.name.b[0]));
    if (r.name.b[0] < 32 && !(type & kQtlFnTypeLowNames)) continue;
    if (searching) {
      bool match = std::memcmp(r.searchForm, form.data(), formLength) == 0;
      if (!match && exact && wanted.b[0] >= 3) {
        for (const QtlName& alt : r.altForms)
          if (alt == wanted) match = true;
      }
      if (!match) continue;
    }
    if (!StationNameFits(r.name, at, lines)) continue;
    QtlLogText(" Name found:");
    found.push_back(r.name);
    foundRecords.push_back(i);
  }
  const std::size_t names = found.size();
  if ((type & kQtlFnTypeAltForms) && names) {
    for (std::size_t k = 0; k < names && found.size() < room; ++k) {
      for (const QtlName& alt : records[foundRecords[k]].altForms) {
        if (found.size() >= room) break;
        QtlLogText(" Found:");
        found.push_back(alt);
      }
    }
  }
  for (std::size_t k = 0; k < found.size(); ++k)
    std::memcpy(request + kQtlFnNameAt + k * kQtlFnSlotSize, found[k].b, 32);
  Q3HlpSemUnlock(kSemNameTable);
  if (exact && names) {
    // Waiting ADD NAME blocks complete under the reservation, which this server (called
    // inside a posting bracket) does not hold; slot 41 is given back first, as the engine
    // takes the reservation before slot 41.
    if (QtlReserve(kReserveReleaseAddNames)) {
      for (std::size_t k = 0; k < names; ++k) QtlReleaseWaitingAddNames(found[k], request);
      QtlUnreserve(kReserveReleaseAddNames);
    }
  }
  return names ? 1 : 0;
}

int Q2RpcFnFindGwProc(BYTE* request, WORD length) {
  if (length < kQtlFnMinimum) {
    QtlLogText(" Q2RpcFnFindGwProc Request has room for 0 names ");
    return 0;
  }
  const DWORD room = (length - 32u) / 32u;
  QtlLogText(" zGW:");
  const QtlName wanted = NameAt(request + kQtlFnNameAt);
  const WORD searchLength = KxLoadLe16(request + kQtlFnSearchLengthAt);
  std::vector<LineView> lines = TableLines();
  std::vector<BYTE> form(kQtlSearchFormSize, 0);
  std::vector<std::vector<BYTE>> lineForms(lines.size());
  std::size_t formLength = 0;
  Q3HlpSemLock(kSemNameTable);
  if (searchLength) {
    bool exact = false;
    formLength = FormBytes(QtlNameSearchForm(form.data(), &exact, wanted, searchLength));
    if (formLength) TraceName("\r\nSearchName=", wanted);
  }
  // The manager keeps a line's name as given; its search form is made here the way the
  // name table makes its own, so that both sides of the comparison are folded alike.
  for (std::size_t i = 0; formLength && i < lines.size(); ++i) {
    if (!lines[i].named) continue;
    lineForms[i].assign(kQtlSearchFormSize, 0);
    bool exact = false;
    QtlNameSearchForm(lineForms[i].data(), &exact, lines[i].name, kQtlWholeNameSearch);
  }
  Q3HlpSemUnlock(kSemNameTable);

  DWORD written = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineView& line = lines[i];
    if (line.named &&
        (!formLength || std::memcmp(lineForms[i].data(), form.data(), formLength) != 0)) {
      QtlLogText(" Not Match");
      continue;
    }
    if (line.notOutgoing || line.localOnly) {
      if (line.notOutgoing) QtlLogText(" not outgoing");
      if (line.localOnly) QtlLogText(" only local calls");
      continue;
    }
    if (line.state != kQ0CbStatPool && line.state != kQ0CbStatListen) {
      QtlLogText(QtlProtocolName(line.protocol));
      QtlLogPrintf(" not POOL/LISTEN (%u) ", static_cast<unsigned>(line.state));
      continue;
    }
    QtlLogText(" FOUND");
    bool already = false;
    for (DWORD k = 0; k < written && !already; ++k)
      already = std::memcmp(request + kQtlFnNameAt + k * kQtlFnSlotSize, line.name.b, 32) == 0;
    if (already) continue;
    std::memcpy(request + kQtlFnNameAt + written * kQtlFnSlotSize, line.name.b, 32);
    TraceName(" GwName found:", line.name);
    if (++written >= room) return 1;
  }
  return written ? 1 : 0;
}
