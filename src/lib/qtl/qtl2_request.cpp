#include "lib/qtl/qtl2_request.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/base/kx_module.h"
#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl_testing.h"

namespace {

QtlEngineState g_engine{};
std::atomic<QtlWakeRoutine> g_wake{nullptr};
std::atomic<QtlPortNumberReader> g_portNumber{nullptr};

WORD PortNumber(const QtlPort* port) {
  QtlPortNumberReader reader = g_portNumber.load();
  return reader ? reader(port) : 65535;
}

// Post calls longer than one transport tick are worth a trace line.
constexpr std::uint32_t kSlowPostMs = 55;
constexpr BYTE kNullBlockResult = 0xFA;

// The return code is polled by waiting callers on other threads.
BYTE LoadRc(const QtlDcb* block) {
  return std::atomic_ref<BYTE>(const_cast<BYTE&>(block->retCode)).load(std::memory_order_acquire);
}
// Callers waiting for a block to complete sleep here; a completion wakes them when there
// are any. Some paths write a block's code directly, so the wait still looks again now and
// then on its own.
std::mutex g_doneLock;
std::condition_variable g_done;
std::atomic<int> g_doneWaiters{0};
std::atomic<DWORD> g_doneRecheckMs{10};

void StoreRc(QtlDcb* block, BYTE code) {
  std::atomic_ref<BYTE>(block->retCode).store(code, std::memory_order_release);
  if (code == kQtlRcPending) return;
  // Either the waiter sees the code or this sees the waiter.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_doneWaiters.load() != 0) {
    std::lock_guard<std::mutex> hold(g_doneLock);
    g_done.notify_all();
  }
}

bool Accepted(BYTE command) {
  switch (command) {
    case kQtlCmdCancel:
    case kQtlCmdListenSpecific:
    case kQtlCmdCall:
    case kQtlCmdListen:
    case kQtlCmdHangup:
    case kQtlCmdSend:
    case kQtlCmdReceive:
    case kQtlCmdAddName:
    case kQtlCmdDeleteName:
    case kQtlCmdCallRemoteProc:
    case kQtlCmdExecuteProc:
    case kQtlCmdExecuteProc2:
    case kQtlCmdSendMore:
    case kQtlCmdHangupSameNet:
    case kQtlCmdCryptStatus:
    case kQtlCmdCryptConnect:
    case kQtlCmdReplyProc:
      return true;
    default:
      return false;
  }
}

bool TracedReason(std::uint32_t reason) { return reason != 9 && reason != 17; }

void TraceCommandResult(const QtlDcb* block, BYTE code) {
  if (!block) {
    QtlLogPrintf("QTL2NODCB Rc=%02X ", code);
    return;
  }
  if (code == kQtlRcHungUp) return;  // every block of a hung-up port ends so: too common
  unsigned port = block->port ? PortNumber(block->port) : 65535u;
  QtlLogPrintf("\r\nQTL2%s:%p p=%04X %s Rc=%02X ", code == 0 ? "OK" : "FAIL",
               static_cast<const void*>(block), port, QtlCommandName(block->command), code);
}

void TraceSlowPost(const char* format, std::uint32_t start, std::uint32_t end) {
  std::uint32_t took = end - start;
  if (took <= kSlowPostMs) return;
  QtlLogPrintf(format, static_cast<unsigned long>(end / 1000), static_cast<unsigned long>(end % 1000),
               static_cast<unsigned long>(start / 1000), static_cast<unsigned long>(start % 1000),
               static_cast<unsigned long>(took));
}

// Calls a post routine with the reservation given up for the call.
void CallPostRoutine(QtlDcb* block, std::uint32_t reason, const char* slowFormat) {
  ++g_engine.postNesting;
  QtlUnreserve(reason);
  std::uint32_t start = Q3HlpGetTickTime();
  block->postRoutine(block);
  std::uint32_t end = Q3HlpGetTickTime();
  QtlReserve(reason);
  --g_engine.postNesting;
  TraceSlowPost(slowFormat, start, end);
}

void AppendDelayed(QtlDcb* block) {
  for (QtlDcb* at = g_engine.delayedHead; at; at = at->link) {
    if (at == block) return;
  }
  block->link = nullptr;
  if (g_engine.delayedTail) {
    g_engine.delayedTail->link = block;
  } else {
    g_engine.delayedHead = block;
  }
  g_engine.delayedTail = block;
}

QtlDcb* TakeDelayed() {
  QtlDcb* block = g_engine.delayedHead;
  if (!block) return nullptr;
  g_engine.delayedHead = block->link;
  if (!g_engine.delayedHead) g_engine.delayedTail = nullptr;
  block->link = nullptr;
  return block;
}

void RunDelayedPosts() {
  while (QtlDcb* block = TakeDelayed()) {
    QtlLogText("[Ltr");
    StoreRc(block, kQtlRcOk);
    if (block->postRoutine) {
      CallPostRoutine(block, kQtlReserveDelayedPost,
                      "\n@%07lu.%03lu - @%07lu.%03lu Delayed post duration %lums\n");
    }
    if (g_engine.postNesting > kQtlDelayedPostDepth) return;
  }
}

void ClearCancelHelp(const QtlDcb* block, bool traced) {
  if (g_engine.cancelHelp != block) return;
  g_engine.cancelHelp = nullptr;
  if (traced) QtlLogText(" Cancel help, NOW POSTING");
}

// The handle a port's key-exchange binding has learned. Returns 255 when it was stored in
// *handle, else the final code for the block.
BYTE BindingHandle(QtlPort* port, void* buffer, DWORD* handle) {
  BYTE status = QelQ2BindingStatus(port, buffer, kQelStatusSize);
  if (status != kQtlRcPending) return status;
  std::memcpy(handle, static_cast<BYTE*>(buffer) + kQelStatusHandleOffset, sizeof *handle);
  return kQtlRcPending;
}

void CryptStatus(QtlDcb* block) {
  if (!block->data || block->length == 0) return QtlPostDcb(block, kQtlRcNoData);
  BYTE flags = QtlCryptFlags(block);
  if (!(flags & 4)) std::memset(block->data, 0, block->length);
  if (block->length < kQelStatusSize) return QtlPostDcb(block, kQtlRcNoData);
  DWORD handle = 0;
  if (block->port) {
    if (PortNumber(block->port) == 0) return QtlPostDcb(block, kQtlRcNoSession);
    BYTE status = BindingHandle(block->port, block->data, &handle);
    if (status != kQtlRcPending) return QtlPostDcb(block, status);
    if (!g_engine.randomSource) return QtlPostDcb(block, kQtlRcNotOpen);
    if (flags & 2) return QtlPostDcb(block, kQtlRcOk);
  } else {
    if (!g_engine.randomSource) return QtlPostDcb(block, kQtlRcNotOpen);
    if (flags & 4) return QtlPostDcb(block, kQtlRcBadCommand);
    handle = QtlCryptHandle(block);
  }
  // The key exchange takes its own locks and may wait on the transport.
  QtlUnreserve(kQtlReserveCryptStatus);
  BYTE code = kQtlRcNoSession;
  if (handle >= 256) {
    WORD status = QelHandleStatus(handle, block->data);
    if (status < kQtlRcPending) code = static_cast<BYTE>(status);
  }
  QtlPostDcbDirect(block, code);
  QtlReserve(kQtlReserveCryptStatus);
}

BYTE KxRequest(QtlDcb* block, BYTE sub) {
  switch (sub) {
    case 0:
      if (g_engine.kxSetup.load() == kQtlKxSetupRunning) return kQtlRcKxSetupRunning;
      return QELConfigGet(block->data, block->length) ? kQtlRcOk : kQtlRcKxConfig;
    case 1: {
      if (g_engine.kxSetup.load() == kQtlKxSetupRunning) return kQtlRcKxSetupRunning;
      if (!QELConfigSet(block->data, block->length)) return kQtlRcKxConfig;
      BYTE none = kQtlKxSetupNone;
      if (!g_engine.kxSetup.compare_exchange_strong(none, kQtlKxSetupRunning)) return kQtlRcOk;
      if (!KxModuleInitAll()) {
        g_engine.randomSource = false;
        g_engine.kxSetup.store(kQtlKxSetupNone);
        return kQtlRcNotOpen;
      }
      g_engine.randomSource = true;
      g_engine.kxSetup.store(kQtlKxSetupDone);
      return kQtlRcOk;
    }
    case 4:
      if (g_engine.kxSetup.load() != kQtlKxSetupDone) return kQtlRcNotOpen;
      return PrngGetBytes(0, block->data, block->length) ? kQtlRcOk : kQtlRcRandomFailed;
    default:
      return kQtlRcBadCommand;
  }
}

BYTE MapKeyAnswer(WORD answer) {
  if (answer == 0) return kQtlRcOk;
  if (answer == kQelUnknownHandle) return kQtlRcNoSession;
  if (answer == kQelSetupRunning) return kQtlRcKxSetupRunning;
  if (answer < kQtlRcPending) return static_cast<BYTE>(answer);
  return kQtlRcRandomFailed;
}

void CryptConnect(QtlDcb* block) {
  BYTE kind = QtlCryptFlags(block) >> 4;
  BYTE sub = QtlCryptFlags(block) & 0x0F;
  // Until the key exchange has started only its configuration may be read or stored.
  if (!g_engine.randomSource && (kind != kQtlCryptKindKx || (sub & 4))) {
    return QtlPostDcb(block, kQtlRcNotOpen);
  }
  if (kind == kQtlCryptKindKx) {
    if (!block->data || block->length == 0) return QtlPostDcb(block, kQtlRcNoData);
    // The start-up routines start worker threads that use the transport.
    QtlUnreserve(kQtlReserveCryptKx);
    QtlPostDcbDirect(block, KxRequest(block, sub));
    QtlReserve(kQtlReserveCryptKx);
    return;
  }
  if (kind != kQtlCryptKindKey) return QtlPostDcb(block, kQtlRcBadCommand);
  DWORD handle = QtlCryptHandle(block);
  if (block->port) {
    if (PortNumber(block->port) == 0) return QtlPostDcb(block, kQtlRcNoSession);
    BYTE status[kQelStatusSize];
    BYTE code = BindingHandle(block->port, status, &handle);
    if (code == 0) return QtlPostDcb(block, kQtlRcNoSessionOnNet);
    if (code != kQtlRcPending) return QtlPostDcb(block, code);
  }
  if (handle < 256) return QtlPostDcb(block, kQtlRcNoSession);
  QtlUnreserve(kQtlReserveCryptKey);
  QtlPostDcbDirect(block, MapKeyAnswer(QelKeyClientGetKey(kQelSessionKeyBits, handle)));
  QtlReserve(kQtlReserveCryptKey);
}

std::array<QtlCommandHandler, 256> BuiltInHandlers() {
  std::array<QtlCommandHandler, 256> table{};
  table[kQtlCmdCryptStatus] = CryptStatus;
  table[kQtlCmdCryptConnect] = CryptConnect;
  return table;
}
std::array<QtlCommandHandler, 256> g_handlers = BuiltInHandlers();

}  // namespace

QtlEngineState* QtlEngine() { return &g_engine; }

QtlCommandHandler QtlSetCommandHandler(BYTE command, QtlCommandHandler handler) {
  if (!Accepted(command)) return nullptr;
  QtlCommandHandler previous = g_handlers[command];
  g_handlers[command] = handler;
  return previous;
}

QtlWakeRoutine QtlSetServiceWake(QtlWakeRoutine wake) { return g_wake.exchange(wake); }

QtlPortNumberReader QtlSetPortNumberReader(QtlPortNumberReader reader) {
  return g_portNumber.exchange(reader);
}

int QtlReserve(std::uint32_t reason) {
  Q3HlpSemLock(kSemEngineReserve);
  if (g_engine.reserved) {
    Q3HlpSemUnlock(kSemEngineReserve);
    QtlLogPrintf("NORESERVE2!%u~)", reason);
    return 0;
  }
  g_engine.reserved = true;
  if (TracedReason(reason)) QtlLogPrintf("(~%u", reason);
  return 1;
}

void QtlUnreserve(std::uint32_t reason) {
  if (!g_engine.reserved) {
    QtlLogPrintf("\r\nBADUNRESERVE%u~)\r\n", reason);
    return;
  }
  g_engine.reserved = false;
  if (TracedReason(reason)) QtlLogPrintf("%u~)", reason);
  Q3HlpSemUnlock(kSemEngineReserve);
}

void QtlBeginPost() {
  QtlLogText("\r\n[P");
  ++g_engine.postingDepth;
  QtlUnreserve(kQtlReservePostBracket);
}

void QtlEndPost() {
  QtlReserve(kQtlReservePostBracket);
  --g_engine.postingDepth;
  QtlLogText("\r\nP]");
}

void QtlPostDcb(QtlDcb* block, BYTE code) {
  if (code != 0) TraceCommandResult(block, code);
  ClearCancelHelp(block, true);
  if (!block->postRoutine) {
    StoreRc(block, code);
    return;
  }
  if (code == 0 && g_engine.postNesting >= kQtlMaxPostNesting) {
    // Deep chains of immediate completions would otherwise grow the stack without bound.
    QtlLogText("[pLtr]");
    AppendDelayed(block);
    return;
  }
  StoreRc(block, code);
  CallPostRoutine(block, kQtlReservePostCall,
                  "\n@%07lu.%03lu - @%07lu.%03lu Post duration %lums\n");
  if (g_engine.postNesting > kQtlDelayedPostDepth) return;
  RunDelayedPosts();
}

void QtlPostDcbDirect(QtlDcb* block, BYTE code) {
  if (code != 0) TraceCommandResult(block, code);
  ClearCancelHelp(block, false);
  StoreRc(block, code);
  if (!block->postRoutine) return;
  QtlLogText("\r\n[p");
  block->postRoutine(block);
  QtlLogText("\r\np]");
}

void QtlCompleteDcb(QtlDcb* block, BYTE code) {
  if (!block->postRoutine && g_engine.cancelHelp != block) {
    if (code != 0) TraceCommandResult(block, code);
    StoreRc(block, code);
    return;
  }
  QtlReserve(kQtlReserveComplete);
  QtlPostDcb(block, code);
  QtlUnreserve(kQtlReserveComplete);
}

BYTE QTL2c(QtlDcb* block) {
  if (!Q3HlpGlobalsExist() || Q3HlpGlobalsStage() < kQ3HlpStageQtl2Open) {
    QtlLogPrintf("\r\n*** QTL Submit with no QTL pDcb=%p C=%02X=%s\r\n",
                 static_cast<void*>(block), block ? block->command : 0,
                 block ? QtlCommandName(block->command) : "(null)");
    if (!block) return kQtlRcNotOpen;
    StoreRc(block, kQtlRcNotOpen);
    if (block->postRoutine) block->postRoutine(block);
    return kQtlRcNotOpen;
  }
  if (!block) {
    TraceCommandResult(nullptr, kQtlRcBadCommand);
    return kQtlRcBadCommand;
  }
  // A pending SEND is on a port's queue through its link: clearing the link or reusing the
  // block would cut the queue and lose every record behind it.
  if (block->command == kQtlCmdSend && LoadRc(block) == kQtlRcPending) {
    QtlLogPrintf("\r\nQTL2c: SEND still pending pDcb=%p\r\n", static_cast<void*>(block));
    return kQtlRcSendQueued;
  }

  QtlLogPrintf("[QTL2:%p C=%02X=%s InP=%1u", static_cast<void*>(block), block->command,
               QtlCommandName(block->command), static_cast<unsigned>(g_engine.postingDepth));
  QtlLogIndent(1, nullptr);

  bool callerHolds = g_engine.callerHoldsReservation;
  if (!callerHolds && !QtlReserve(kQtlReserveSubmit)) {
    // Answer with a final code: a caller waiting on 255 would otherwise take whatever code
    // the block held before as the outcome.
    StoreRc(block, kQtlRcNotOpen);
    if (block->postRoutine) block->postRoutine(block);
    QtlLogIndent(-1, "\r\nQTL2]");
    return block->postRoutine ? kQtlRcPending : kQtlRcNotOpen;
  }

  // A server still chained on port 4 is withdrawn by resubmitting it: its handler unchains
  // it, which needs the link (cutting it here would lose every server behind it).
  const bool chainedServer =
      (block->command == kQtlCmdExecuteProc || block->command == kQtlCmdExecuteProc2) &&
      LoadRc(block) == kQtlRcPending;
  StoreRc(block, kQtlRcPending);
  if (!chainedServer) block->link = nullptr;
  bool hasPost = block->postRoutine != nullptr;

  BYTE command = block->command;
  if (!Accepted(command)) {
    QtlLogPrintf("QTL2c: Bad command=%02X", command);
    QtlPostDcb(block, kQtlRcBadCommand);
  } else {
    if (command == kQtlCmdSend) QtlLogPrintf("(len=%u)", static_cast<unsigned>(block->length));
    if (QtlCommandHandler handler = g_handlers[command]) {
      handler(block);
    } else {
      QtlLogPrintf("QTL2c: command=%02X not served", command);
      QtlPostDcb(block, kQtlRcBadCommand);
    }
  }
  // The block may already be reused by its post routine: read nothing but its code.
  BYTE result = hasPost ? kQtlRcPending : LoadRc(block);

  if (!callerHolds) {
    if (g_engine.postingDepth != 0) {
      QtlUnreserve(kQtlReserveSubmit);
    } else {
      QtlUnreserve(kQtlReserveSubmitWake);
      if (QtlWakeRoutine wake = g_wake.load()) wake();
    }
  }
  QtlLogIndent(-1, "\r\nQTL2]");
  return result;
}

void QtlSetWaitRecheckForTest(DWORD milliseconds) { g_doneRecheckMs.store(milliseconds ? milliseconds : 10); }
int QtlCommandWaitersForTest() { return g_doneWaiters.load(); }

BYTE QtlWaitCommandDone(QtlDcb* block) {
  BYTE code = LoadRc(block);
  if (code != kQtlRcPending) return code;
  g_doneWaiters.fetch_add(1);
  {
    std::unique_lock<std::mutex> hold(g_doneLock);
    while ((code = LoadRc(block)) == kQtlRcPending) {
      g_done.wait_for(hold, std::chrono::milliseconds(g_doneRecheckMs.load()));
    }
  }
  g_doneWaiters.fetch_sub(1);
  return code;
}

BYTE QtlSubmitAndWait(QtlDcb* block, int wait) {
  if (!block) return kNullBlockResult;
  BYTE result = QTL2c(block);
  if (result != 0 && result != kQtlRcPending) return result;
  if (!wait) return result;
  return QtlWaitCommandDone(block);
}
