#include "lib/session/session_object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/os_heap.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl3_stream.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {

using namespace kx_session_status;

// Guards the owner and the flags of every session block against a session that goes
// while a completion comes in.
std::mutex g_blocks;

BYTE Rc(const QtlDcb* block) {
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}
bool Pending(const QtlDcb* block) { return block && Rc(block) == kQtlRcPending; }

QtlDcb* NewBlock(KxSession* owner, QtlPostRoutine post) {
  auto* w = new (std::nothrow) KxSessionDcb();
  if (!w) return nullptr;
  w->owner = owner;
  w->dcb.postRoutine = post;
  return &w->dcb;
}

// Frees a block, or leaves it to its completion when the transport still holds it.
void DropBlock(QtlDcb* block) {
  if (!block) return;
  auto* w = reinterpret_cast<KxSessionDcb*>(block);
  std::lock_guard<std::mutex> hold(g_blocks);
  w->owner = nullptr;
  if (Pending(block) || w->postRunning) {
    // A polled block nobody will ever complete stays allocated: freeing it under the
    // transport would be worse than the few bytes.
    w->orphaned = block->postRoutine != nullptr;
    return;
  }
  delete w;
}

// A completion moved to the exec thread. The event is its own target, so that it never
// reaches a session that went meanwhile: the session's destructor unhooks the events still
// waiting (they are then dropped undelivered) and waits for one being delivered.
class SessionPostEvent;
std::vector<SessionPostEvent*> g_postEvents;  // under g_blocks

class SessionPostEvent : public KxEvent {
 public:
  // `block` null: the close of a session whose line gave up on a send.
  static SessionPostEvent* New(KxSession* session, QtlDcb* block) {
    auto* event = new (std::nothrow) SessionPostEvent(session, block);
    if (!event) return nullptr;
    std::lock_guard<std::mutex> hold(g_blocks);
    if (!event->Listed()) {
      delete event;
      return nullptr;
    }
    return event;
  }

  ~SessionPostEvent() override {
    std::lock_guard<std::mutex> hold(g_blocks);
    std::erase(g_postEvents, this);
  }

  bool ProcessEventI(KxEvent* /*event*/) override {
    KxSession* session;
    {
      std::lock_guard<std::mutex> hold(g_blocks);
      session = session_;
      if (!session) return false;  // its session went: dropped
      deliveringOn_ = OsCurrentThreadId();
    }
    if (data) {
      session->DelayedPost(static_cast<QtlDcb*>(data));
    } else {
      session->CloseThread(true);
    }
    delete this;
    return true;
  }

  // Under g_blocks. Unhooks the session's events that are not being delivered by another
  // thread; true while one still is.
  static bool UnhookLocked(const KxSession* session) {
    bool busy = false;
    const std::int32_t self = OsCurrentThreadId();
    for (SessionPostEvent* event : g_postEvents) {
      if (event->session_ != session) continue;
      if (event->deliveringOn_ != 0 && event->deliveringOn_ != self) {
        busy = true;
      } else {
        event->session_ = nullptr;
      }
    }
    return busy;
  }
  static void UnhookAll(const KxSession* session, DWORD milliseconds) {
    const std::uint32_t start = Q3HlpGetTickTime();
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(g_blocks);
        if (!UnhookLocked(session)) return;
        if (Q3HlpGetTickTime() - start > milliseconds) {
          // Past the bound: whatever still runs finds no session once it returns.
          for (SessionPostEvent* event : g_postEvents) {
            if (event->session_ == session) event->session_ = nullptr;
          }
          KxDebugTrace("\nWARNING: a delayed post still runs in %p", static_cast<const void*>(session));
          return;
        }
      }
      OsSleep(1);
    }
  }

 private:
  SessionPostEvent(KxSession* session, QtlDcb* block) : KxEvent(this, kx_event::kSessionTransportPost) {
    kind = kData;
    data = block;
    ownsData = false;
    param4 = Ref(session);
    session_ = session;
  }
  bool Listed() {
    try {
      g_postEvents.push_back(this);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  KxSession* session_ = nullptr;
  std::int32_t deliveringOn_ = 0;  // the thread delivering it, 0 before
};

// Counts a close under way for as long as it lives.
class CloseCount {
 public:
  explicit CloseCount(std::atomic<int>& count) : count_(count) { ++count_; }
  ~CloseCount() { --count_; }
  CloseCount(const CloseCount&) = delete;
  CloseCount& operator=(const CloseCount&) = delete;

 private:
  std::atomic<int>& count_;
};

struct CloseRequest {
  KxSession* session;
  bool postEvent;
  std::atomic<int>* running;  // the session's count of closes under way, taken for the thread
};

void CloseThreadMain(void* argument) {
  auto* request = static_cast<CloseRequest*>(argument);
  KxSession* session = request->session;
  const bool postEvent = request->postEvent;
  std::atomic<int>* running = request->running;
  delete request;
  session->Close(postEvent);
  // The last touch: the session's destructor may go on once it is given back.
  running->fetch_sub(1);
}

}  // namespace

DWORD KxCompressionLevelClamp(DWORD level) { return level >= 1 && level <= 5 ? level : 2; }

void KxSessionPostRoutine(QtlDcb* block) {
  auto* w = reinterpret_cast<KxSessionDcb*>(block);
  KxSession* owner;
  {
    std::lock_guard<std::mutex> hold(g_blocks);
    owner = w->owner;
    if (!owner) {
      if (w->orphaned) {
        delete w;
      } else {
        KxDebugTrace("spf-NULL-owner");
      }
      return;
    }
    w->postRunning = true;
  }
  KxDebugTrace("<Session Post 0x%02x, pDcb = %p, owner = %p>", block->command,
               static_cast<void*>(block), static_cast<void*>(owner));
  owner->InternalPost(block);
  std::lock_guard<std::mutex> hold(g_blocks);
  w->postRunning = false;
}

// ---- construction ----

KxSession::KxSession(KxConnection* connection, KxHandlerSession* handler)
    : connection_(connection), handler_(handler) {
  freeSend1_ = OsEventCreate();
  freeSend2_ = OsEventCreate();
  freeAux_ = OsEventCreate();
  openDone_ = OsEventCreate();
  statusLock_ = OsEventCreate();
  dcbSend1_ = NewBlock(this, KxSessionPostRoutine);
  dcbSend2_ = NewBlock(this, KxSessionPostRoutine);
  dcbAux_ = NewBlock(this, KxSessionPostRoutine);
  dcbRecv_ = NewBlock(this, KxSessionPostRoutine);
  dcbClose_ = NewBlock(this, nullptr);
  dcbCancel_ = NewBlock(this, nullptr);
  KxDebugTrace("\r\npDcbRecv = %p, owner = %p ", static_cast<void*>(dcbRecv_),
               static_cast<void*>(this));
}

KxSession::~KxSession() {
  KxDebugTrace("~KxSs this=0x%p", static_cast<void*>(this));
  deleting_ = true;
  StopWorkInside();
  CloseI(true, false);
  // A close that began meanwhile still uses the blocks and the buffers.
  WaitClosesEnded();
  // Events still queued for this session are dropped undelivered.
  if (KxApp* app = KxApp::GetApp()) app->ForgetTarget(this);
  // A completion that is inside this session finishes before it goes.
  const std::uint32_t start = Q3HlpGetTickTime();
  for (;;) {
    bool inside = false;
    {
      std::lock_guard<std::mutex> hold(g_blocks);
      for (QtlDcb* b : {dcbSend1_, dcbSend2_, dcbAux_, dcbRecv_}) {
        if (b && reinterpret_cast<KxSessionDcb*>(b)->postRunning) inside = true;
      }
    }
    if (!inside || Q3HlpGetTickTime() - start > kCloseDrainMs) break;
    OsSleep(1);
  }
  // Completions of the close itself, moved to the exec thread meanwhile.
  SessionPostEvent::UnhookAll(this, kCloseDrainMs);
  // The buffers first: freeing them detaches them from their blocks, which must still be
  // there (a dropped block may already be freed).
  FreeSendBuffers();
  FreeReceiveBuffer();
  for (QtlDcb* b : {dcbSend1_, dcbSend2_, dcbAux_, dcbRecv_, dcbClose_, dcbCancel_}) DropBlock(b);
  for (HANDLE h : {freeSend1_, freeSend2_, freeAux_, openDone_, statusLock_}) OsHandleClose(h);
  std::free(encryptionContext_);
  KxDebugTrace("~KxS this=0x%p", static_cast<void*>(this));
}

void KxSession::WaitClosesEnded() {
  if (closesRunning_.load() == 0) return;
  KxDebugTrace("KxSs %p waits for its close ", static_cast<void*>(this));
  const std::uint32_t start = Q3HlpGetTickTime();
  while (closesRunning_.load() != 0 && Q3HlpGetTickTime() - start <= closeDrainMs_ + kCloseDrainMs) {
    OsSleep(1);
  }
}

void KxSession::StopWorkInside() {
  WaitClosesEnded();
  SessionPostEvent::UnhookAll(this, closeDrainMs_ + kCloseDrainMs);
}

bool KxSession::ProcessEventI(KxEvent* event) {
  if (event && event->code == kx_event::kSessionTransportPost) {
    DelayedPost(static_cast<QtlDcb*>(event->data));
    delete event;
    return true;
  }
  return Kx::ProcessEventI(event);
}

// ---- status ----

std::int32_t KxSession::SwapStatusInRange(std::int32_t low, std::int32_t high, std::int32_t next) {
  OsWaitInfinite(statusLock_);
  const std::int32_t found = status_.load();
  if (found >= low && found <= high) status_.store(next);
  OsEventSignal(statusLock_);
  return found;
}

std::int32_t KxSession::RaiseStatus(std::int32_t limit, std::int32_t next) {
  return SwapStatusInRange(0, limit - 1, next);
}

bool KxSession::CanSend() {
  const std::int32_t s = status_.load();
  if (s < kOpening || s >= kBroken) return false;
  if (sendMode_ == 0) return hPacket_ != nullptr;
  if (sendMode_ == 1) return hActiveSend_ != nullptr;
  return false;
}

void KxSession::SignalOpenDone() { OsEventSignal(openDone_); }

bool KxSession::WaitOpenDone(DWORD milliseconds) { return OsWaitTimeout(openDone_, milliseconds); }

bool KxSession::WaitClosed(DWORD milliseconds) {
  const std::uint32_t start = Q3HlpGetTickTime();
  while (status_.load() != kClosed) {
    if (Q3HlpGetTickTime() - start >= milliseconds) return false;
    OsSleep(5);
  }
  return true;
}

// ---- closing ----

DWORD KxSession::Close(bool postEvent) {
  // Counted around the whole close, the derived classes' steps after the base's included:
  // a destructor waiting for the count must not go on while those still run.
  const CloseCount running(closesRunning_);
  const std::int32_t old = RaiseStatus(kCloseRequested, kCloseRequested);
  KxDebugTrace("\r\nKxSession::Close() status 0x%x owner = %p, ", static_cast<unsigned>(old),
               static_cast<void*>(this));
  if (old == kClosed) return 0;
  if (old >= kCloseRequested) return 2;
  return CloseI(postEvent, false);
}

DWORD KxSession::CloseThread(bool postEvent) {
  const std::int32_t old = status_.load();
  KxDebugTrace("\r\nKxSession::CloseThread() status 0x%x ", static_cast<unsigned>(old));
  if (old == kClosed) return 0;
  if (old >= kCloseRequested) {
    KxDebugTrace(" ALRYCLOS ");
    return 2;
  }
  KxDebugTrace(" CLOSTHRDS-SES ");
  // The thread makes the close request itself (Close takes the status under the lock), so
  // that two racing requests still close once and a derived close runs as it would here.
  // Counted from here, so that a delete before the thread begins waits for it.
  auto* request = new (std::nothrow) CloseRequest{this, postEvent, &closesRunning_};
  if (!request) return 1;
  ++closesRunning_;
  if (Q3HlpBeginThread(CloseThreadMain, 0, request, 0) == -1) {
    --closesRunning_;
    delete request;
    return 1;
  }
  return 0;
}

bool KxSession::AnyPending() {
  return Pending(dcbSend1_) || Pending(dcbSend2_) || Pending(dcbAux_) || Pending(dcbRecv_);
}

void KxSession::DrainBlocks(DWORD milliseconds) {
  const std::uint32_t start = Q3HlpGetTickTime();
  std::uint32_t lastReport = start;
  while (AnyPending()) {
    const std::uint32_t now = Q3HlpGetTickTime();
    if (now - start >= milliseconds) {
      // Left to the transport: the blocks are freed when their completions come.
      KxDebugTrace("\nWARNING: pending DCBs left to the transport in %p", static_cast<void*>(this));
      return;
    }
    if (now - lastReport >= 100) {
      lastReport = now;
      KxDebugTrace("\nWARNING: Still pending DCBs in %p", static_cast<void*>(this));
      if (Pending(dcbSend1_)) KxDebugTrace("\n   Still pending: DcbSend1");
      if (Pending(dcbSend2_)) KxDebugTrace("\n   Still pending: DcbSend2");
      if (Pending(dcbAux_)) KxDebugTrace("\n   Still pending: SendAux");
      if (Pending(dcbRecv_)) KxDebugTrace("\n   Still pending: DcbRecv");
    }
    OsSleep(5);
  }
}

DWORD KxSession::CloseI(bool postEvent, bool force) {
  // Counted from the first touch to the last, so that the destructor can wait for a close
  // on another thread.
  const CloseCount running(closesRunning_);
  if (status_.load() == kClosed) return 0;
  const std::uint32_t start = Q3HlpGetTickTime();
  auto left = [&]() -> DWORD {
    const std::uint32_t spent = Q3HlpGetTickTime() - start;
    return spent >= closeDrainMs_ ? 0 : closeDrainMs_ - spent;
  };
  if (cloned_) {
    KxDebugTrace("KxSCloseI_s Session Cloned: Don't hangup");
    status_.store(kClosing);
  } else {
    KxDebugTrace("KxSs::CloseI, owner = %p m_dcbRecv = %p, ", static_cast<void*>(this),
                 static_cast<void*>(dcbRecv_));
    // The test and the change are one step: two closes never both run.
    OsWaitInfinite(statusLock_);
    const std::int32_t s = status_.load();
    const bool ignore = s == kCreated || (s >= kClosing && !(force && s == kClosing));
    if (!ignore) status_.store(kClosing);
    OsEventSignal(statusLock_);
    if (ignore) {
      KxDebugTrace(" S-IGNCLS 0x%x ", static_cast<unsigned>(s));
      return 1;
    }
    // A hang-up or cancel block the transport still holds from an earlier close is not
    // reused; the close goes on without it.
    auto submit = [&](QtlDcb* b, BYTE command, QtlPort* port, void* data, WORD length, bool stream) {
      if (!b || Pending(b)) return;
      std::memset(b, 0, sizeof(QtlDcb));
      b->command = command;
      b->port = port;
      b->data = data;
      b->length = length;
      if (stream) {
        QTL3c(b);
      } else {
        QTL2c(b);
      }
      const std::uint32_t waitStart = Q3HlpGetTickTime();
      while (Pending(b) && Q3HlpGetTickTime() - waitStart < left()) OsSleep(2);
    };
    const bool connected = connected_.load();
    const WORD hangupLength = connected ? 0 : 1;
    const bool streamStacked = hActiveSend_ != nullptr && hActiveSend_ != hPacket_;
    if (!streamStacked) {
      KxDebugTrace("\r\n Closing m_sessionHandleBlock 0x%p ", static_cast<void*>(hPacket_));
      if (hPacket_ && connected) submit(dcbClose_, kQtlCmdHangup, hPacket_, nullptr, 0, false);
    } else {
      KxDebugTrace("\r\n Closing m_sessionHandleActiveSend 0x%p ", static_cast<void*>(hActiveSend_));
      if (sendMode_ != 0 || connected) {
        submit(dcbClose_, kQtlCmdHangup, hActiveSend_, nullptr, hangupLength, true);
      }
    }
    if (streamStacked && hActiveRecv_ && hActiveRecv_ != hActiveSend_ && hActiveRecv_ != hPacket_) {
      KxDebugTrace("\r\n Closing m_sessionHandleActiveRecv 0x%p ", static_cast<void*>(hActiveRecv_));
      submit(dcbClose_, kQtlCmdHangup, hActiveRecv_, nullptr, hangupLength, true);
    }
    if (streamStacked && hPacket_ && connected) {
      // The call under the streams ends too, whatever the streams passed down.
      submit(dcbClose_, kQtlCmdHangup, hPacket_, nullptr, 0, false);
    }
    // Blocks still at the packet layer are cancelled; stream blocks end with their stream.
    for (QtlDcb* b : {dcbRecv_, dcbSend1_, dcbSend2_, dcbAux_}) {
      if (!Pending(b) || !Qtl3IsQtl2Ref(b->port)) continue;
      if (b == dcbSend1_) KxDebugTrace("\nSend DCB specifically cancelled in %p", static_cast<void*>(this));
      submit(dcbCancel_, kQtlCmdCancel, nullptr, b, 0, false);
      if (dcbCancel_ && Rc(dcbCancel_) == kQtlRcCancelNotFound) KxDebugTrace("No listen to cancel! ");
    }
    DrainBlocks(left());
  }
  status_.store(kClosed);
  ReleaseSendBuffer(sendBuffer1_);
  ReleaseSendBuffer(sendBuffer2_);
  SignalOpenDone();
  if (postEvent) {
    if (KxApp* app = KxApp::GetApp()) {
      const std::uint32_t code = deleting_ ? kx_event::kSessionClosedDeleting : kx_event::kSessionClosed;
      app->PostEvent(KxEvent::NewData(app, code, nullptr, false, KxEvent::Ref(this)));
    }
  }
  return 0;
}

// ---- buffers ----

DWORD KxSession::AllocSendBuffers(WORD size) {
  FreeSendBuffers();
  sendBuffer1_ = static_cast<BYTE*>(OsHeapAlloc3(size + 2u));
  sendBuffer2_ = static_cast<BYTE*>(OsHeapAlloc3(size + 2u));
  auxBuffer_ = static_cast<BYTE*>(OsHeapAlloc3(size + 2u));
  if (!sendBuffer1_ || !sendBuffer2_ || !auxBuffer_) {
    FreeSendBuffers();
    return 1;
  }
  sendSize1_ = sendSize2_ = auxSize_ = size;
  return 0;
}

DWORD KxSession::AllocReceiveBuffer(WORD size) {
  FreeReceiveBuffer();
  recvBuffer_ = static_cast<BYTE*>(OsHeapAlloc3(size ? size : 1u));
  if (!recvBuffer_) return 1;
  recvSize_ = size;
  if (dcbRecv_) {
    dcbRecv_->data = recvBuffer_;
    dcbRecv_->length = size;
  }
  return 0;
}

void KxSession::FreeSendBuffers() {
  for (BYTE** b : {&sendBuffer1_, &sendBuffer2_, &auxBuffer_}) {
    if (*b) OsHeapFree(*b);
    *b = nullptr;
  }
  sendSize1_ = sendSize2_ = auxSize_ = 0;
  for (QtlDcb* b : {dcbSend1_, dcbSend2_, dcbAux_}) {
    if (b && !Pending(b)) b->data = nullptr;
  }
}

void KxSession::FreeReceiveBuffer() {
  if (recvBuffer_) OsHeapFree(recvBuffer_);
  recvBuffer_ = nullptr;
  recvSize_ = 0;
  if (dcbRecv_ && !Pending(dcbRecv_)) {
    dcbRecv_->data = nullptr;
    dcbRecv_->length = 0;
  }
}

bool KxSession::WaitFree(HANDLE event, DWORD milliseconds) { return OsWaitTimeout(event, milliseconds); }

BYTE* KxSession::GetBuffer(QtlDcb** block, WORD size, DWORD /*reserved*/) {
  if (block) *block = nullptr;
  const std::int32_t s = status_.load();
  if (s < kOpen || s > kCloseRequested) {
    KxDebugTrace("\n<GBxNotOpen>\n");
    return nullptr;
  }
  const DWORD offset = sendMode_ == 1 && lengthPrefix_ ? 2 : 0;
  if (size > sendSize1_) {
    KxDebugTrace("\n<GBxBIG>\n");
    return nullptr;
  }
  DWORD last = lastBuffer_.load();
  DWORD which;
  do {
    which = last == 1 ? 2 : 1;
  } while (!lastBuffer_.compare_exchange_weak(last, which));
  const bool second = which == 2;
  KxDebugTrace(second ? "<GB2..." : "<GB1...");
  HANDLE freeEvent = second ? freeSend2_ : freeSend1_;
  QtlDcb* dcb = second ? dcbSend2_ : dcbSend1_;
  BYTE* buffer = second ? sendBuffer2_ : sendBuffer1_;
  const std::uint32_t start = Q3HlpGetTickTime();
  if (!WaitFree(freeEvent, kBufferWaitMs)) {
    KxDebugTrace(second ? "timeout GB2>" : "timeout GB1>");
    return nullptr;
  }
  while (Pending(dcb)) {
    if (Q3HlpGetTickTime() - start >= kBufferWaitMs) break;
    KxDebugTrace(second ? "GB2BUSY>" : "GB1BUSY>");
    OsSleep(1);
  }
  const BYTE rc = dcb ? Rc(dcb) : kQtlRcBadCommand;
  if (rc == 0 && buffer) {
    KxDebugTrace(second ? "GB2>" : "GB1>");
    if (block) *block = dcb;
    return buffer + offset;
  }
  KxDebugTrace(second ? "error=%x GB2>" : "error=%x GB1>", static_cast<unsigned>(rc));
  // Nobody else would give the buffer back: keeping it taken would block every later
  // caller until the close.
  OsEventSignal(freeEvent);
  return nullptr;
}

BYTE* KxSession::GetBufferEx(QtlDcb** block, WORD size, DWORD /*reserved*/) {
  if (block) *block = nullptr;
  if (size > sendSize1_) {
    KxDebugTrace("<GBxBIG>");
    return nullptr;
  }
  const DWORD offset = sendMode_ == 1 && lengthPrefix_ ? 2 : 0;
  DWORD last = lastBuffer_.load();
  DWORD which;
  do {
    which = last == 1 ? 2 : 1;
  } while (!lastBuffer_.compare_exchange_weak(last, which));
  const bool second = which == 2;
  HANDLE freeEvent = second ? freeSend2_ : freeSend1_;
  QtlDcb* dcb = second ? dcbSend2_ : dcbSend1_;
  BYTE* buffer = second ? sendBuffer2_ : sendBuffer1_;
  if (!OsWaitTimeout(freeEvent, 0)) {
    KxDebugTrace(second ? "GB2BUSY>" : "GB1BUSY>");
    return nullptr;
  }
  if (!dcb || !buffer || Pending(dcb) || Rc(dcb) != 0) {
    KxDebugTrace(second ? "GB2BUSY>" : "GB1BUSY>");
    OsEventSignal(freeEvent);
    return nullptr;
  }
  if (block) *block = dcb;
  return buffer + offset;
}

BYTE* KxSession::GetCommandBuffer(QtlDcb** block, WORD* usable) {
  BYTE* buffer = GetBuffer(block, 4096, 0);
  if (usable) *usable = buffer && GetMaxPacket() > 0 ? static_cast<WORD>(GetMaxPacket() - 1) : 0;
  return buffer;
}

DWORD KxSession::ReleaseSendBuffer(const void* buffer) {
  const BYTE* b = static_cast<const BYTE*>(buffer);
  if (!b || (auxBuffer_ && (b == auxBuffer_ || b == auxBuffer_ + 2))) {
    KxDebugTrace("<RSBA>");
    OsEventSignal(freeAux_);
    return 0;
  }
  if (sendBuffer1_ && (b == sendBuffer1_ || b == sendBuffer1_ + 2)) {
    KxDebugTrace("<RSB1>");
    OsEventSignal(freeSend1_);
    return 0;
  }
  if (sendBuffer2_ && (b == sendBuffer2_ || b == sendBuffer2_ + 2)) {
    KxDebugTrace("<RSB2>");
    OsEventSignal(freeSend2_);
    return 0;
  }
  KxDebugTrace("<RSBERR>");
  return 1;
}

// ---- sending and receiving ----

void KxSession::TraceSend(const BYTE* buffer, WORD length, bool flush) {
  // Only the command code: what follows may be masked credentials.
  KxDebugTrace("\r\nSend: %u %2.2X, flush:%u \n", static_cast<unsigned>(length),
               static_cast<unsigned>(length ? buffer[0] : 0), flush ? 1u : 0u);
}

DWORD KxSession::Send(BYTE* buffer, WORD length, QtlDcb* block, bool flush, bool addZero) {
  if (buffer) TraceSend(buffer, length, flush);
  if (!CanSend()) {
    KxDebugTrace("\nSend in wrong state refused\n");
    ReleaseSendBuffer(buffer);
    return 1;
  }
  if (!block || !buffer) {
    ReleaseSendBuffer(buffer);
    return 1;
  }
  if (sendMode_ > 1) {
    KxDebugTrace("\nSBIG\n");
    ReleaseSendBuffer(buffer);
    return 1;
  }
  // The data (and the appended zero) must stay inside the buffer it came from.
  const BYTE* start = block == dcbSend2_ ? sendBuffer2_ : block == dcbSend1_ ? sendBuffer1_ : auxBuffer_;
  const DWORD offset = start && buffer >= start ? static_cast<DWORD>(buffer - start) : 0;
  if (!start || offset > 2 || offset + length + (addZero ? 1u : 0u) > sendSize1_ + 2u ||
      length + (addZero ? 1u : 0u) > 0xFFFFu - 2u) {
    KxDebugTrace("\nSBIG\n");
    ReleaseSendBuffer(buffer);
    return 1;
  }
  if (addZero) buffer[length++] = 0;
  std::memset(block->work, 0, sizeof block->work);
  block->link = nullptr;
  block->data = buffer;
  block->length = length;
  block->postRoutine = KxSessionPostRoutine;
  if (sendMode_ == 0) {
    block->port = hPacket_;
  } else {
    if (lengthPrefix_) {
      if (offset < 2) {
        KxDebugTrace("\nSBIG\n");
        ReleaseSendBuffer(buffer);
        return 1;
      }
      BYTE* prefixed = buffer - 2;
      prefixed[0] = static_cast<BYTE>(length);
      prefixed[1] = static_cast<BYTE>(length >> 8);
      block->data = prefixed;
      block->length = static_cast<WORD>(length + 2);
    }
    block->port = hActiveSend_;
  }
  bool flushing = flush;
  if (dispatchClass_ == 1 && sendMode_ == 1) {
    if (flush) {
      flushStart_ = 0;
    } else if (flushStart_ == 0) {
      const DWORD now = Q3HlpGetTickTime();
      flushStart_ = now ? now : 1;
    } else if (Q3HlpGetTickTime() - flushStart_ > 500) {
      KxDebugTrace("\nSend: 0.5s flush\n");
      flushing = true;
      flushStart_ = 0;
    }
  }
  block->command = sendMode_ == 1 && !flushing ? kQtlCmdStreamSend : kQtlCmdSend;
  const std::int32_t s = status_.load();
  if (s >= kOpening && s < kBroken) {
    IssueCommand(block, sendMode_);
    return 0;
  }
  ReleaseSendBuffer(buffer);
  return 0;
}

DWORD KxSession::Receive(void* buffer, DWORD length) {
  if (!dcbRecv_) return 1;
  if (Pending(dcbRecv_)) {
    KxDebugTrace(" RPEND ");
    return 1;
  }
  std::memset(dcbRecv_->work, 0, sizeof dcbRecv_->work);
  dcbRecv_->link = nullptr;
  dcbRecv_->postRoutine = KxSessionPostRoutine;
  if (recvMode_ == 0) {
    dcbRecv_->data = recvBuffer_;
    dcbRecv_->length = recvSize_;
    dcbRecv_->port = hPacket_;
  } else if (recvMode_ == 1) {
    if (!buffer && length > recvSize_) {
      KxDebugTrace("\nRBIG\n");
      return 1;
    }
    dcbRecv_->data = buffer ? buffer : recvBuffer_;
    if (length == 0) {
      // No length asked: whatever the stream has, up to the whole receive buffer.
      dcbRecv_->data = recvBuffer_;
      dcbRecv_->length = recvSize_;
      Qtl3SetBlockPartial(dcbRecv_, true);
    } else {
      dcbRecv_->length = static_cast<WORD>(length);
    }
    dcbRecv_->port = hActiveRecv_;
  } else {
    KxDebugTrace(" RUM ");
    return 1;
  }
  dcbRecv_->command = kQtlCmdReceive;
  return IssueCommand(dcbRecv_, recvMode_);
}

DWORD KxSession::IssueCommand(QtlDcb* block, DWORD mode) {
  if (mode == 0) return QTL2c(block) == kQtlRcSendQueued ? 1 : 0;
  if (mode == 1) {
    QTL3c(block);
    return 0;
  }
  KxDebugTrace("\nQTLSUBUNKL\n");
  return 1;
}

bool KxSession::WaitCommandDone(QtlDcb* block) {
  for (int look = 0; look < 1200; ++look) {
    if (!Pending(block)) return true;
    OsSleep(50);
  }
  if (!Pending(block)) return true;
  KxDebugTrace(" KxSWFTimo 0x%p ", static_cast<void*>(block));
  return false;
}

// ---- completions ----

void KxSession::InternalPost(QtlDcb* block) {
  const BYTE rc = block->retCode;
  // A close waiting for the far end's goodbye may be running on the exec thread itself,
  // where the queued completion would reach it only after its wait ran out: it learns of
  // the failed completion here, on the transport's thread.
  if (rc != 0) disconnectReceived_.store(true);
  if (rc != 0 || block->command == kQtlCmdHangup) {
    KxDebugTrace(" KxS_InternalPost(%p,rc=%02X) queueing ", static_cast<void*>(block), rc);
    KxApp* app = KxApp::GetApp();
    KxEvent* event = app ? SessionPostEvent::New(this, block) : nullptr;
    if (event && app->PostEvent(event) == 0) return;
    // A refused post deleted the event.
    KxDebugTrace(" KxS_InternalPost(%p,rc=%02X) not queued ", static_cast<void*>(block), rc);
  }
  CommonPost(block);
  if (rc != 0) KxDebugTrace(" IP(%p,rc=%02X)Ret ", static_cast<void*>(block), rc);
}

void KxSession::DelayedPost(QtlDcb* block) {
  if (!block) return;
  KxDebugTrace(" Delayed QTL post(%p,rc=%x) ", static_cast<void*>(block), static_cast<unsigned>(block->retCode));
  CommonPost(block);
}

void KxSession::CopyPeerFrom(const QtlDcb* block) {
  const QtlPort* port = block->port;
  if (!port || !Qtl3IsQtl2Ref(port)) return;
  peerType_ = port->remote.net;
  peerSubType_ = port->remote.port;
  std::memcpy(peerAddress_, port->remote.node, sizeof peerAddress_);
  keyServer_[0] = port->remote.net;
  keyServer_[1] = static_cast<BYTE>(kQtlBroadcastPort);
  std::memcpy(keyServer_ + 2, port->remote.node, 6);
}

void KxSession::CommonPost(QtlDcb* block) {
  const BYTE rc = block->retCode;
  if (rc != 0) {
    KxDebugTrace("KxS Disconnect received (rc = 0x%x)", static_cast<unsigned>(rc));
    disconnectReceived_.store(true);
    // The far end or the line is gone: a close then sends no hang-up of its own.
    if (rc == kQtlRcHungUp || rc == kQtlRcNoSession) connected_.store(false);
  }
  switch (block->command) {
    case kQtlCmdCall:
      KxDebugTrace("<CCA>");
      OsEventSignal(freeSend1_);
      CopyPeerFrom(block);
      OnCallDone(block);
      break;
    case kQtlCmdListen:
      KxDebugTrace("<CLI>");
      CopyPeerFrom(block);
      OnListenDone(block);
      break;
    case kQtlCmdHangup:
      KxDebugTrace("<CDI>");
      connected_.store(false);
      OnHangupDone(block);
      break;
    case kQtlCmdSend:
      if (rc) KxDebugTrace(" IP->ISP(rc=%02X) ", rc);
      InternalSendPost(block);
      if (rc) KxDebugTrace(" ISP<-IP(rc=%02X) ", rc);
      break;
    case kQtlCmdReceive:
      KxDebugTrace("<CRE>");
      InternalReceivePost(block);
      break;
    case kQtlCmdStreamAlloc:
      KxDebugTrace("<CSALLOC>");
      OnStreamAllocDone(block);
      break;
    case kQtlCmdStreamSend:
      ReleaseSendBuffer(block->data);
      OnStreamSendDone(block);
      break;
    case kQtlCmdListenSpecific:
      KxDebugTrace("<CLS>");
      CopyPeerFrom(block);
      OnListenSpecificDone(block);
      break;
    default:
      KxDebugTrace("<CSUSR>");
      OnOtherPost(block);
      break;
  }
  if (rc != 0) KxDebugTrace(" IP(%p,rc=%02X)RetCmn ", static_cast<void*>(block), rc);
}

void KxSession::OnCallDone(QtlDcb* block) {
  const BYTE rc = block->retCode;
  if (rc != 0) {
    if (handler_) {
      handler_->OnOpenError(this, rc);
    } else {
      OnOpenEndedUnhandled(kx_open_end::kTransportError);
    }
    SignalOpenDone();
    return;
  }
  hPacket_ = hActiveSend_ = hActiveRecv_ = block->port;
  if (TakesOverCallDone()) return;
  RaiseStatus(kBroken, kOpen);
  if (handler_) {
    handler_->OnOpenOk(this);
  } else {
    OnOpenEndedUnhandled(kx_open_end::kOpened);
  }
  SignalOpenDone();
}

void KxSession::OnListenDone(QtlDcb* block) {
  const BYTE rc = block->retCode;
  if (rc != 0) {
    if (handler_) {
      handler_->OnOpenError(this, rc);
    } else {
      OnOpenEndedUnhandled(kx_open_end::kTransportError);
    }
    SignalOpenDone();
    return;
  }
  hPacket_ = hActiveSend_ = hActiveRecv_ = block->port;
  if (!BuildStreams()) {
    if (handler_) {
      handler_->OnOpenError(this, lastStreamError_);
    } else {
      OnOpenEndedUnhandled(kx_open_end::kStreamsFailed);
    }
    SignalOpenDone();
    return;
  }
  sendStreamsPending_ = recvStreamsPending_ = false;
  SetPeerName(block->remoteName);
  RaiseStatus(kBroken, kOpen);
  if (handler_) {
    handler_->OnOpenOk(this);
  } else {
    OnOpenEndedUnhandled(kx_open_end::kOpened);
  }
  SignalOpenDone();
}

void KxSession::OnListenSpecificDone(QtlDcb* block) { OnListenDone(block); }

void KxSession::OnHangupDone(QtlDcb* block) {
  if (!handler_) return;
  if (block->retCode != 0) {
    handler_->OnHangupError(this, block->retCode);
    return;
  }
  receivedLength_ = block->length;
  handler_->OnHangupOk(this);
}

void KxSession::InternalSendPost(QtlDcb* block) {
  const BYTE rc = block->retCode;
  if (rc != 0) KxDebugTrace(" ISP(%p,Rc=%02X) ", static_cast<void*>(block), rc);
  if (rc == 0) {
    ReleaseSendBuffer(block->data);
    if (handler_) handler_->OnSendOk(this);
    return;
  }
  if (rc == kQtlRcSendTimeout || rc == kQtlRcNoSession || rc == kQtlRcHungUp) {
    KxDebugTrace(" ISP(%p,Rc=%02X)A ", static_cast<void*>(block), rc);
    ReleaseSendBuffer(sendBuffer1_);
    ReleaseSendBuffer(sendBuffer2_);
    KxDebugTrace("B C");
    if (RaiseStatus(kBroken, kBroken) < kBroken) {
      KxDebugTrace("D");
      untoldLineLoss_.store(rc);
      // Through the exec thread, dropped if the session goes first.
      KxApp* app = KxApp::GetApp();
      KxEvent* event = app ? SessionPostEvent::New(this, nullptr) : nullptr;
      if (!event || app->PostEvent(event) != 0) CloseThread(true);
      KxDebugTrace("E");
    }
  } else {
    KxDebugTrace("F");
    ReleaseSendBuffer(block->data);
    if (RaiseStatus(kBroken, kBroken) < kBroken && handler_) handler_->OnSendError(this, rc);
    KxDebugTrace("G");
  }
  KxDebugTrace(" ISP(%p,Rc=%02X)H ", static_cast<void*>(block), rc);
}

void KxSession::InternalReceivePost(QtlDcb* block) {
  if (!handler_) {
    KxDebugTrace("\r\nKxSession::InternalReceivePost Handler not found");
    return;
  }
  BYTE rc = block->retCode;
  if (rc != 0) {
    // Protected streams that fail before their first byte: the peer did not start them
    // encrypted (or someone on the path rewrote their start). Said as such, whatever the
    // layer that noticed called it.
    if (rc != kQtlRcHungUp && recvMode_ == 1 && hEncryptRecv_ && !streamDataSeen_ && StreamsRequireCrypt()) {
      KxDebugTrace("\r\nKxSession: the peer's stream did not start encrypted (rc=%02X)", rc);
      rc = kx_session_rc::kPlainRefused;
    }
    handler_->OnReceiveError(this, rc);
    return;
  }
  if (recvMode_ == 1) streamDataSeen_ = true;
  receivedLength_ = block->length;
  handler_->OnReceiveOk(this);
}

void KxSession::OnStreamSendDone(QtlDcb* block) {
  BYTE rc = block->retCode;
  if (rc == kQtlRcPending) {
    KxDebugTrace(" FF->00 dcb 0x%p ", static_cast<void*>(block));
    rc = 0;
  }
  if (!handler_) return;
  if (rc == 0) {
    handler_->OnSendOk(this);
  } else {
    handler_->OnSendError(this, rc);
  }
}

void KxSession::OnStreamAllocDone(QtlDcb* block) {
  if (!handler_) return;
  if (block->retCode == 0) {
    handler_->OnStreamOk(this);
  } else {
    handler_->OnStreamError(this, block->retCode);
  }
}

// ---- accessors ----

DWORD KxSession::GetCryptHandleForSecondary() const {
  if (sessionType_ == 5) return 0;
  const DWORD handle = keyHandle_.load();
  return handle >= 256 ? handle : 1;
}

void KxSession::SetReceiveMode(DWORD mode) {
  if (recvMode_ == 0 && mode == 1) recvStreamsPending_ = true;
  recvMode_ = mode;
}

void KxSession::SetSendMode(DWORD mode) {
  if (sendMode_ == 0 && mode == 1) sendStreamsPending_ = true;
  sendMode_ = mode;
}

bool KxSession::SetCompressionLevel(DWORD level) {
  const bool changed = level != compressionLevel_;
  compressionLevel_ = level;
  return changed && sendMode_ == 1;
}

void KxSession::SetDispatchClass(BYTE dispatchClass) {
  dispatchClass_ = dispatchClass;
  DWORD level = 8;
  if (dispatchClass == 1 || dispatchClass == 2 || dispatchClass == 6) level = 12;
  if (dispatchClass == 5) level = 4;
  cryptLevelSend_ = cryptLevelRecv_ = level;
}

void KxSession::ResolveLineData() {
  if (!hPacket_ || !Qtl3IsQtl2Ref(hPacket_)) return;
  Q0Cb* cb = nullptr;
  QtlAddrToLineData(&hPacket_->remote, &cb);
  lineData_ = reinterpret_cast<std::uintptr_t>(cb);
}
