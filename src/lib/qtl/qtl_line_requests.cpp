#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"

namespace {

constexpr WORD kNoMemory = 8;  // the system's "not enough memory"
constexpr WORD kFirstSubnetAlias = 128;
constexpr WORD kLastSubnetAlias = 255;

// The opening and closing marks and the name of one QTL0c request in the trace.
struct RequestTrace {
  const char* open;
  const char* close;
  const char* name;
};
constexpr RequestTrace kOpenTrace{"\r\n[Q0 OPENCB", "\r\nOPENCB Q0]", "QTL0cOpenCB"};
constexpr RequestTrace kCloseTrace{"\r\n[Q0 CLOSECB", "\r\nCLOSECB Q0]", "QTL0cCloseCB"};
constexpr RequestTrace kCallTrace{"\r\n[Q0 CALL", "\r\nCALL Q0]", "QTL0cCall"};
constexpr RequestTrace kListenTrace{"\r\n[Q0 LISTEN", "\r\nLISTEN Q0]", "QTL0cListen"};
constexpr RequestTrace kHangUpTrace{"\r\n[Q0 HANGUP", "\r\nHANGUP Q0]", "QTL0cHangUp"};

DWORD BeginRequest(const RequestTrace& trace, const Q0Cb* cb) {
  const DWORD start = Q3HlpGetTickTime();
  QtlLogText(trace.open);
  QtlLogPrintf(" @%07lu.%03lu %s(%p) begin\n", start / 1000, start % 1000, trace.name,
               static_cast<const void*>(cb));
  return start;
}

void EndRequest(const RequestTrace& trace, const Q0Cb* cb, DWORD start) {
  const DWORD now = Q3HlpGetTickTime();
  if (cb->err == 0) {
    QtlLogPrintf("\n@%07lu.%03lu %s(%p) success after %lums\n", now / 1000, now % 1000,
                 trace.name, static_cast<const void*>(cb), now - start);
  } else {
    QtlLogPrintf("\n@%07lu.%03lu %s(%p) failed Q0CbHdErr=%hu ProtErr=%hu after %lums\n",
                 now / 1000, now % 1000, trace.name, static_cast<const void*>(cb), cb->err,
                 cb->protErr, now - start);
  }
  QtlLogText(trace.close);
}

// Called under the engine lock; false (error 300 set) when the block is not in `wanted`.
bool CheckState(Q0Cb* cb, BYTE wanted, const RequestTrace& trace) {
  if (cb->state == wanted) return true;
  cb->err = kQ0ErrWrongState;
  QtlLogPrintf(" %s: WrongStatus: %u", trace.name, static_cast<DWORD>(cb->state));
  return false;
}

// Opens a request on a block that must be in `wanted`: traces its start and takes the
// engine lock. On a wrong state the request is over (error set, traced, lock given back)
// and false is returned.
bool BeginInState(Q0Cb* cb, BYTE wanted, const RequestTrace& trace, DWORD* start) {
  *start = BeginRequest(trace, cb);
  QtlEngineLock();
  if (CheckState(cb, wanted, trace)) return true;
  QtlEngineUnlock();
  EndRequest(trace, cb, *start);
  return false;
}

// A slave's routes go to its master; a line's own routes are removed.
void UpdateRouting(Q0Cb* cb) {
  SartMoveQ0Cb(cb, cb->master && cb->master != cb ? cb->master : nullptr);
}

QtlHwFilter* Filter() {
  QtlTransportParams* params = QtlLineLayerParams();
  return params ? &params->layer1.hwFilter : nullptr;
}

bool FilterOn(const QtlHwFilter* filter) { return filter && filter->count != 0; }

// Two bytes of the fall-back generator per step (bits 15..30), or one (bits 16..23). The
// state is shared by every thread that asks for random numbers.
DWORD NextLcg() {
  std::atomic_ref<DWORD> state(QtlCore()->lcg);
  DWORD expected = state.load(std::memory_order_relaxed);
  DWORD next;
  do {
    DWORD x = expected;
    if (x == 0) {
      QtlTransportParams* params = QtlLineLayerParams();
      const DWORD mix =
          static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(Q3HlpGlobalsRaw())) | 1;
      x = Q3HlpGetTickTime() * mix + (params ? params->moduleKind : 0);
      if (x == 0) x = 1;
    }
    next = x * 214013u + 2531011u;
  } while (!state.compare_exchange_weak(expected, next, std::memory_order_relaxed));
  return next;
}

// ---- the owners' way into the line requests ----
//
// A line's owner calls the requests from threads of its own (a connection's close thread,
// say), which the transport's close knows nothing of. The close ends the lines still in
// the table before the engine goes: it waits for the requests under way, shuts the gate
// and takes the table's lines as its own to end. A request refused then leaves a line the
// close still has to end alone (its closed report follows from the close), and marks any
// other block kQ0ErrTransportClosed: the transport holds nothing of it and never will.
// A refusal never waits, so an owner's routine that the close's hang-up runs (on the
// line's own threads, which that hang-up waits for) cannot hold the close up.
struct LineRequestGate {
  std::mutex lock;
  std::condition_variable idle;
  int running = 0;
  bool shut = false;           // from the close's end of the lines until the engine is down
  std::vector<Q0Cb*> ending;   // the lines the close has still to end and report
};
LineRequestGate g_gate;
std::atomic<DWORD> g_endLinesWaitMs{kQ1EndLinesWaitMs};
// Requests this thread is inside: a request made from within one (an owner's post routine
// called by the driver) is part of it.
thread_local int t_requestDepth = 0;

class OwnerRequest {
 public:
  OwnerRequest(const char* name, Q0Cb* cb) {
    if (t_requestDepth > 0) {
      ++t_requestDepth;
      admitted_ = true;
      return;
    }
    std::lock_guard<std::mutex> hold(g_gate.lock);
    // The stage says whether the engine is up; the close lowers it only after it shut the
    // gate, under this lock, so a request admitted here is one the close waits for.
    if (!g_gate.shut && Q3HlpGlobalsExist() && Q3HlpGlobalsStage() >= kQ3HlpStageQtl2Open) {
      ++g_gate.running;
      ++t_requestDepth;
      admitted_ = true;
      return;
    }
    if (std::find(g_gate.ending.begin(), g_gate.ending.end(), cb) != g_gate.ending.end()) {
      QtlLogPrintf("\r\n%s: refused, the transport's close ends pQ0Cb=%p ", name,
                   static_cast<void*>(cb));
      return;
    }
    QtlLogPrintf("\r\n%s: refused, the transport is closed ", name);
    cb->err = kQ0ErrTransportClosed;
  }
  ~OwnerRequest() {
    if (!admitted_ || --t_requestDepth > 0) return;
    std::lock_guard<std::mutex> hold(g_gate.lock);
    if (--g_gate.running == 0) g_gate.idle.notify_all();
  }
  OwnerRequest(const OwnerRequest&) = delete;
  OwnerRequest& operator=(const OwnerRequest&) = delete;
  bool Admitted() const { return admitted_; }

 private:
  bool admitted_ = false;
};

}  // namespace

void QTL0cOpenCB(Q0Cb* cb) {
  if (!cb) return;
  DWORD start;
  if (!BeginInState(cb, kQ0CbStatFree, kOpenTrace, &start)) return;
  cb->sendPending = 0;
  cb->headerTemplate[0] = kQtlSignature;
  cb->master = cb;
  cb->nextSlave = nullptr;
  const QtlProtocolRecord* record = QtlProtocolRecordFor(cb->protocol);
  if (!record) {
    QtlLogPrintf(" calling QTLPROT%uOpenCb INVALID PROTOCOL! ", static_cast<DWORD>(cb->protocol));
  } else if (!record->present || !record->entries.openLine) {
    QtlLogText(" MISSING PROTOCOL! ");
    record = nullptr;
  }
  if (!record) {
    cb->err = kQ0ErrNoDriver;
    cb->state = kQ0CbStatFailed;
    QtlEngineUnlock();
    EndRequest(kOpenTrace, cb, start);
    return;
  }
  QtlLogText3(" calling QTL", QtlProtocolName(cb->protocol), "OpenCb");
  cb->openLine = record->entries.openLine;
  cb->closeLine = record->entries.closeLine;
  cb->call = record->entries.call;
  cb->listen = record->entries.listen;
  cb->hangUp = record->entries.hangUp;
  QtlEngineUnlock();
  cb->openLine(cb);
  QtlEngineLock();
  QtlLogPrintf(" OpenCb pQ0Cb=%p err=%u ", static_cast<void*>(cb), static_cast<DWORD>(cb->err));
  if (cb->err == 0) {
    if (cb->net == 0) cb->net = 1;
    cb->netAlias = cb->net;
    cb->net3 = 0;
    cb->state = kQ0CbStatOpen;
    QtlClampPacketLen(cb->sendQueue.ring.size, &cb->maxPacketLen);
    QtlClampPacketLen(cb->receiveBufferSize, &cb->readMaxPacketLen);
    QtlLogPrintf(" QTL0cOpenCB:MaxPacketLen    =%hu\n QTL0aOpenCB:ReadMaxPacketLen=%hu\n",
                 cb->maxPacketLen, cb->readMaxPacketLen);
    cb->packetBuffer = new (std::nothrow)
        BYTE[static_cast<std::size_t>(cb->maxPacketLen) + kQ0PacketHeadroom];
    if (!cb->packetBuffer) {
      // The line is open in the driver; the owner's hang-up closes it again.
      QtlLogText(" Out of memory ");
      cb->err = kNoMemory;
      cb->state = kQ0CbStatFailed;
    }
  } else {
    cb->state = kQ0CbStatFailed;
  }
  QtlEngineUnlock();
  EndRequest(kOpenTrace, cb, start);
}

void QTL0cCloseCB(Q0Cb* cb) {
  if (!cb) return;
  DWORD start;
  if (!BeginInState(cb, kQ0CbStatHungUp, kCloseTrace, &start)) return;
  QtlLogText3(" calling QTL", QtlProtocolName(cb->protocol), "CloseCb");
  QtlUnlinkLineWork(cb);
  QtlLineCbFn entry = cb->closeLine;
  QtlEngineUnlock();
  if (entry) {
    Q3HlpSemUnlock(kSemLineRequests);
    entry(cb);
    Q3HlpSemLock(kSemLineRequests);
  }
  QtlEngineLock();
  if (cb->nextSlave) QtlLogText("\r\nPROTOCOL DID NOT FREE ALL SLAVE Q0Cbs!\r\n");
  while (Q0Cb* slave = cb->nextSlave) {
    Q0cFreeSlaveQ0Cb(slave, 1);
    // A chain that does not shrink is broken; stop rather than loop.
    if (cb->nextSlave == slave) break;
  }
  UpdateRouting(cb);
  QtlUnlinkLineWork(cb);
  delete[] cb->packetBuffer;
  cb->packetBuffer = nullptr;
  if (cb->err == 0) cb->state = kQ0CbStatClosed;
  QtlEngineUnlock();
  EndRequest(kCloseTrace, cb, start);
}

namespace {

void CallOrListen(Q0Cb* cb, bool call) {
  const RequestTrace& trace = call ? kCallTrace : kListenTrace;
  DWORD start;
  if (!BeginInState(cb, kQ0CbStatOpen, trace, &start)) return;
  QtlLogText3(call ? " calling QTL" : " Calling QTL", QtlProtocolName(cb->protocol),
              call ? "Call" : "Listen");
  QtlLineCbFn entry = call ? cb->call : cb->listen;
  if (!entry) {
    cb->err = kQ0ErrNoDriver;
    QtlEngineUnlock();
    EndRequest(trace, cb, start);
    return;
  }
  cb->state = call ? kQ0CbStatCalling : kQ0CbStatListenRequested;
  QtlEngineUnlock();
  // The driver may call back into the requests (a listen that connects at once).
  Q3HlpSemUnlock(kSemLineRequests);
  entry(cb);
  Q3HlpSemLock(kSemLineRequests);
  EndRequest(trace, cb, start);
}

}  // namespace

void QTL0cCall(Q0Cb* cb) {
  if (cb) CallOrListen(cb, true);
}

void QTL0cListen(Q0Cb* cb) {
  if (cb) CallOrListen(cb, false);
}

void QTL0cHangUp(Q0Cb* cb) {
  if (!cb) return;
  const DWORD start = BeginRequest(kHangUpTrace, cb);
  QtlEngineLock();
  UpdateRouting(cb);
  QtlLogText3(" calling QTL", QtlProtocolName(cb->protocol), "HangUp");
  QtlLineCbFn entry = cb->hangUp;
  QtlEngineUnlock();
  if (entry) {
    Q3HlpSemUnlock(kSemLineRequests);
    entry(cb);
    Q3HlpSemLock(kSemLineRequests);
  }
  QtlEngineLock();
  cb->state = kQ0CbStatHungUp;
  cb->err = 0;
  cb->protErr = 0;
  cb->sndErr = 0;
  cb->sndProtErr = 0;
  QTL0DelStationAsName(cb);
  UpdateRouting(cb);
  QtlEngineUnlock();
  EndRequest(kHangUpTrace, cb, start);
}

void Q1ListenCall(Q0Cb* cb, int call) {
  if (!cb) return;
  OwnerRequest request("Q1ListenCall", cb);
  if (!request.Admitted()) return;
  Q3HlpSemLock(kSemLineRequests);
  QtlLogPrintf("\r\nQ1ListenCall:subnet=%u,pQ0Cb=%p ", static_cast<DWORD>(cb->net),
               static_cast<void*>(cb));
  cb->lineEntry = nullptr;
  // The open calls the driver, which must not find slot 7 held.
  Q3HlpSemUnlock(kSemLineRequests);
  QTL0cOpenCB(cb);
  Q3HlpSemLock(kSemLineRequests);
  QtlLogPrintf("\r\nAfter QTL0cOPENCB : Q0CbHdErr=%u", static_cast<DWORD>(cb->err));
  QtlLogPrintf(" subnet=%u", static_cast<DWORD>(cb->net));
  if (cb->err == 0 && cb->state == kQ0CbStatOpen) {
    Q3HlpSemLock(kSemLineTable);
    if (cb->net == 1) {
      // Every line calls its own local net 1; the alias tells the lines apart.
      for (WORD alias = kFirstSubnetAlias; alias <= kLastSubnetAlias; ++alias) {
        if (!Q1xSearchCB0T(kCb0tSearchNet, alias, nullptr)) {
          cb->netAlias = alias;
          QtlLogPrintf(" Q0CbHd1DefSubNetAlias=%u", static_cast<DWORD>(alias));
          break;
        }
      }
    }
    Cb0tEntry* entry = Q1xSearchCB0T(kCb0tSearchFree, 0, nullptr);
    if (entry) {
      entry->cb = cb;
      entry->kind = kCb0tKindSession;
      cb->lineEntry = entry;
    }
    Q3HlpSemUnlock(kSemLineTable);
    if (entry) {
      if (call) {
        QTL0cCall(cb);
      } else {
        QTL0cListen(cb);
      }
    } else {
      QtlEngineLock();
      cb->state = kQ0CbStatFailed;
      cb->err = kQ0ErrNoLineEntry;
      QtlEngineUnlock();
    }
  }
  Q3HlpSemUnlock(kSemLineRequests);
}

namespace {

// The hang-up of Q1HangUp; the closed report comes through the kernel queue, or at once
// (`reportNow`) from a caller that may not wait for the queue's runner. False when the
// block's state refused the hang-up.
bool HangUpLine(Q0Cb* cb, bool reportNow) {
  Q3HlpSemLock(kSemLineRequests);
  QtlLogText("\r\n[Q1 HANGUP: ");
  QtlLogPrintf(" pQ0Cb=%p", static_cast<void*>(cb));
  QtlLogPrintf(" PACKETS: Received:%u ", cb->counters[kQ0CntReceived]);
  QtlLogPrintf(" Crc Errors:%u ", cb->counters[kQ0CntChecksum]);
  QtlLogPrintf(" Buffer full errors:%u ", cb->counters[kQ0CntBufferFull]);
  QtlEngineLock();
  bool accepted = true;
  switch (cb->state) {
    case kQ0CbStatListenRequested:
    case kQ0CbStatListen:
    case kQ0CbStatCalling:
    case kQ0CbStatNoMoreSession:
    case kQ0CbStatFailed:
      break;
    case kQ0CbStatSession:
      cb->state = kQ0CbStatHangingUp;
      break;
    default:
      cb->err = kQ0ErrWrongState;
      QtlLogPrintf("c: Wrong Status=%u", static_cast<DWORD>(cb->state));
      accepted = false;
      break;
  }
  QtlEngineUnlock();
  if (!accepted) {
    Q3HlpSemUnlock(kSemLineRequests);
    return false;
  }
  Q3HlpSemLock(kSemLineTable);
  if (Cb0tEntry* entry = cb->lineEntry) {
    if (entry->cb != cb) {
      QtlLogText(" pCb0Tentry->Q1Cb0eAddr UNEQUAL to pQ0Cb!!!! ");
    } else {
      entry->cb = nullptr;
      entry->kind = 0;
    }
    cb->lineEntry = nullptr;
  }
  Q3HlpSemUnlock(kSemLineTable);
  QTL0cHangUp(cb);
  QTL0cCloseCB(cb);
  if (!reportNow) QtlKernelPostHangUpCleaning(cb);
  QtlLogText("\r\nHANGUP Q1] ");
  QtlLogPrintf(" MemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
  Q3HlpSemUnlock(kSemLineRequests);
  if (reportNow) QtlReportQ0CbClosed(cb);
  return true;
}

}  // namespace

void Q1HangUp(Q0Cb* cb) {
  if (!cb) return;
  OwnerRequest request("Q1HangUp", cb);
  if (request.Admitted()) HangUpLine(cb, false);
}

void Q1EndLines() {
  std::vector<Q0Cb*> lines;
  {
    std::unique_lock<std::mutex> hold(g_gate.lock);
    const DWORD bound = g_endLinesWaitMs.load();
    if (!g_gate.idle.wait_for(hold, std::chrono::milliseconds(bound),
                              [] { return g_gate.running == 0; })) {
      // What still runs finds its line ended beside it, or has it out of the table already
      // (a hang-up in its driver); the trace says who held the close up.
      QtlLogPrintf("\r\n[Q1 ENDLINES: %d line requests still running after %u ms, ending the "
                   "lines anyway ",
                   g_gate.running, static_cast<unsigned>(bound));
    }
    g_gate.shut = true;
    // Taken with the gate shut, so that a refused request knows whether its line is one
    // of these.
    if (QtlTransportParams* params = QtlLineLayerParams()) {
      QtlLayer1Params* layer1 = &params->layer1;
      Q3HlpSemLock(kSemLineTable);
      for (WORD i = 0; layer1->lineTable && i < layer1->lineCount; ++i) {
        const Cb0tEntry& entry = layer1->lineTable[i];
        if (entry.cb && entry.kind == kCb0tKindSession) lines.push_back(entry.cb);
      }
      Q3HlpSemUnlock(kSemLineTable);
    }
    g_gate.ending = lines;
  }
  QtlLogPrintf("\r\n[Q1 ENDLINES: %zu lines ", lines.size());
  for (Q0Cb* cb : lines) {
    QtlLogPrintf("\r\nQ1 ENDLINES: pQ0Cb=%p Status=%u ", static_cast<void*>(cb),
                 static_cast<DWORD>(cb->state));
    // A line whose state refuses the hang-up is being hung up by a request that outlived
    // the wait; its report comes through the kernel queue.
    HangUpLine(cb, true);
    std::lock_guard<std::mutex> hold(g_gate.lock);
    g_gate.ending.erase(std::find(g_gate.ending.begin(), g_gate.ending.end(), cb));
  }
  QtlLogText("\r\nENDLINES Q1]");
}

void Q1SetEndLinesWaitForTest(DWORD milliseconds) {
  g_endLinesWaitMs.store(milliseconds != 0 ? milliseconds : kQ1EndLinesWaitMs);
}

bool Q1LinesShutForTest() {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  return g_gate.shut;
}

void Q1EndLinesDone() {
  std::lock_guard<std::mutex> hold(g_gate.lock);
  g_gate.shut = false;
  g_gate.ending.clear();
}

void Q1AddPool(Q0Cb* cb) {
  if (!cb) return;
  OwnerRequest request("Q1AddPool", cb);
  if (!request.Admitted()) return;
  Q3HlpSemLock(kSemLineTable);
  QtlLogText("\r\n[Q1 ADDPOOL: ");
  QtlLogPrintf("pQ0Cb=%p ", static_cast<void*>(cb));
  if (cb->state == kQ0CbStatFree) {
    Cb0tEntry* entry = Q1xSearchCB0T(kCb0tSearchFree, 0, nullptr);
    if (entry) {
      entry->cb = cb;
      entry->kind = kCb0tKindPool;
      cb->lineEntry = entry;
      cb->state = kQ0CbStatPool;
    } else {
      QtlLogText(" No free entries in CB0T ");
    }
  } else {
    QtlLogPrintf(" Wrong Status.%u", static_cast<DWORD>(cb->state));
  }
  QtlLogText("\r\nADDPOOL Q1]");
  Q3HlpSemUnlock(kSemLineTable);
}

void QtlNoMoreSessionPost(Q0Cb* cb) {
  if (!cb) return;
  const char* name = QtlProtocolName(cb->protocol);
  DWORD now = Q3HlpGetTickTime();
  QtlLogPrintf(
      "\r\n[%s%02X %p NoMoreSessionPost @%07lu.%03lu Status=%u ProtErr=%u Err=%u  SndProtErr=%u "
      "SndErr=%u ",
      name, static_cast<DWORD>(cb->net), static_cast<void*>(cb), now / 1000, now % 1000,
      static_cast<DWORD>(cb->state), static_cast<DWORD>(cb->protErr), static_cast<DWORD>(cb->err),
      static_cast<DWORD>(cb->sndProtErr), static_cast<DWORD>(cb->sndErr));
  QtlHangUpLine(cb);
  QtlEngineLock();
  if (cb->state == kQ0CbStatSession) {
    cb->state = kQ0CbStatNoMoreSession;
    UpdateRouting(cb);
  }
  QtlEngineUnlock();
  if (cb->noMoreSessionPost) {
    const DWORD start = Q3HlpGetTickTime();
    QtlLogPrintf("\n@%07lu.%03lu calling SNM NomoresessionPost:...", start / 1000, start % 1000);
    cb->noMoreSessionPost(cb);
    const DWORD end = Q3HlpGetTickTime();
    QtlLogPrintf("\n@%07lu.%03lu called SNM NomoresessionPost, took %ldms\n", end / 1000,
                 end % 1000, static_cast<LONG>(end - start));
    // The owner's routine may have let new sessions onto the line meanwhile.
    QtlHangUpLine(cb);
  }
  QtlLogPrintf(" %s] ", name);
}

bool QtlLineSendPump(Q0Cb* cb, const char* traceText) {
  if (!cb) return false;
  if (QtlSendWakeProt(cb)) return true;
  QtlEngineLock();
  while (!cb->sendPending && cb->packetBuffer) {
    QtlSartEntry route;
    BYTE* packet = cb->packetBuffer + kQ0PacketHeadroom;
    const WORD length = Qtl1v2ExtractPkt(&cb->sendQueue, cb, &route, packet, cb->maxPacketLen);
    if (length == 0xFFFF) continue;
    if (length == 0) break;
    cb->sendPending = 1;
    QtlEngineUnlock();
    if (traceText) QtlLogText(traceText);
    // The driver's send-completed report clears the mark and pumps again.
    if (QtlSendProt(cb, packet, length, &route)) return true;
    QtlEngineLock();
    cb->sendPending = 0;
  }
  QtlEngineUnlock();
  return false;
}

bool QtlFindQ0Cb(const QtlAddr* addr, Q0Cb** cb) {
  Q0Cb* found = QtlAddrToQ0Cb(addr);
  if (found && found->master) found = found->master;
  QtlLogPrintf(" QtlFindQ0Cb return : %p", static_cast<void*>(found));
  if (cb) *cb = found;
  return found != nullptr;
}

bool QtlAddrToLineData(const QtlAddr* addr, Q0Cb** cb) {
  Q0Cb* found = QtlAddrToQ0Cb(addr);
  if (found && found->master) found = found->master;
  if (cb) *cb = found;
  return found != nullptr;
}

bool QtlPacketQueueCreate(QtlPacketQueue* queue, DWORD size) {
  if (!queue) return false;
  *queue = QtlPacketQueue{};
  queue->sem = SemAlloc();
  if (queue->sem == 0 || !Q3HlpStreamCirAlloc(&queue->ring, size)) {
    QtlPacketQueueDestroy(queue);
    return false;
  }
  queue->ready = 1;
  return true;
}

void QtlPacketQueueDestroy(QtlPacketQueue* queue) {
  if (!queue) return;
  Q3HlpStreamCirDeAlloc(&queue->ring);
  if (queue->sem) SemFree(queue->sem);
  *queue = QtlPacketQueue{};
}

bool QtlPacketQueueWait(QtlPacketQueue* queue, DWORD milliseconds) {
  if (!queue) {
    OsSleep(milliseconds);
    return false;
  }
  // Room is there already: nothing to wait for.
  if (queue->ready) return true;
  if (queue->sem) {
    // The slot stays held while the queue is full; the one who makes room releases it.
    for (;;) {
      if (!Q3HlpSemLockTimeout(queue->sem, milliseconds)) return false;
      if (queue->ready) {
        Q3HlpSemUnlock(queue->sem);
        return true;
      }
    }
  }
  OsSleep(milliseconds);
  return queue->ready != 0;
}

void QtlRandomFill(void* buffer, DWORD count) {
  if (!buffer || count == 0) return;
  if (QtlEngine()->randomSource && PrngGetBytes(0, buffer, count)) return;
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD i = 0;
  for (; i + 1 < count; i += 2) {
    const DWORD pair = (NextLcg() >> 15) & 0xFFFF;
    out[i] = static_cast<BYTE>(pair);
    out[i + 1] = static_cast<BYTE>(pair >> 8);
  }
  if (i < count) out[i] = static_cast<BYTE>(NextLcg() >> 16);
}

WORD QtlRandom15() {
  BYTE bytes[2];
  QtlRandomFill(bytes, 2);
  return static_cast<WORD>((bytes[0] | (bytes[1] << 8)) >> 1);
}

void QtlRandomAddress(BYTE* node) {
  if (!node) return;
  node[0] = 'R';
  QtlRandomFill(node + 1, 5);
  // A locally administered unicast address, so it never collides with an adapter's.
  node[5] = static_cast<BYTE>((node[5] & ~0x01) | 0x02);
}

int QtlCheckAddrAllowed(const QtlAddr* addr) {
  if (!FilterOn(Filter())) return 1;
  BYTE hw[6];
  if (QtlAddrToHwAddr(addr, hw) != 0) return 0;
  return QtlCheckHwAddrAllowed(hw);
}

int QtlCheckHwAddrAllowed(const BYTE* hwAddr) {
  const QtlHwFilter* filter = Filter();
  if (!FilterOn(filter)) return 1;
  if (hwAddr && filter->list) {
    const WORD count = filter->room && filter->count > filter->room ? filter->room : filter->count;
    for (WORD i = 0; i < count; ++i) {
      if (std::memcmp(filter->list[i], hwAddr, 6) == 0) return 1;
    }
  }
  QtlLogText(" ILLEGAL Mac Address. REJECTED");
  return 0;
}
