/*
 * Loads and unloads protocol drivers, manages a line's slave blocks, tells a line's owner about
 * listens and closes, and turns numbers into trace names. Driver status sits in an array the
 * caller passes, where zero means open. A slave is copied from a session or listen block and
 * linked behind the line's one master; it gets its buffers at once or from a later call, and
 * freeing it hands its counts to the master. Blocks are changed under the engine lock, and the
 * owner's callbacks run after this code has given it up.
 */
#include <cstring>
#include <new>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_sart.h"

namespace {

// Indexed by protocol number, so the order is fixed: 9 gives TCPIP, 11 TCP and 13 TCPV6. If
// kQtlProtocolCount grows, a name has to be added, or the new slot holds a null pointer.
constexpr const char* kProtocolNames[kQtlProtocolCount] = {
    "0",      "NB",    "IPX",  "UART", "CAPI", "APPC",  "CAPI2", "TAPI",
    "MEMORY", "TCPIP", "DCOM", "TCP",  "IRDA", "TCPV6", "14"};

// A protocol that can be loaded: the record says a driver exists and it has the entry the
// operation needs.
const QtlProtocolRecord* DriverRecord(DWORD protocol) {
  const QtlProtocolRecord* record = QtlProtocolRecordFor(protocol);
  return record && record->present ? record : nullptr;
}

bool IsSessionLike(const Q0Cb* cb) {
  return cb->state == kQ0CbStatSession || cb->state == kQ0CbStatListen;
}

void FailNewSlave(const char* reason) {
  QtlLogText3("\r\nQ0cNewSlaveQ0Cb: ", reason, "!\r\n");
}

void FailFreeSlave(const char* reason) {
  QtlLogText3("\r\nQ0cFreeSlaveQ0Cb: ", reason, "!\r\n");
}

}  // namespace

WORD Q0cOpenProtocol(WORD* status, DWORD protocol) {
  QtlLogIndent(1, "\r\n[Q0 OPENPROTOCOL");
  WORD result;
  if (protocol >= kQtlProtocolCount || !status) {
    QtlLogPrintf("\nProtocol=%u OpenProtocol error=FFF0 (illegal)", protocol);
    result = kQ0ProtIllegal;
  } else {
    const char* name = QtlProtocolName(protocol);
    QtlLogPrintf(" %s MemCount=%hu", name, Q3HlpMemCount());
    const QtlProtocolRecord* record = DriverRecord(protocol);
    if (status[protocol] == 0) {
      QtlLogText(" OpenProtocol error=FFF2 (already open)");
      result = kQ0ProtAlreadyOpen;
    } else {
      QtlLogText3(" calling QTL", name, " OpenP");
      if (!record || !record->entries.loadProtocol) {
        QtlLogText(" OpenProtocol error=FFF3 (no such protocol)");
        result = kQ0ProtNoDriver;
      } else {
        result = record->entries.loadProtocol();
        QtlLogPrintf(" Rc(hex)=%04X", result);
        // The driver's own code is kept as the status: 0 marks the protocol open, anything else
        // leaves it not open, so a later call tries the load again.
        status[protocol] = result;
      }
    }
  }
  QtlLogIndent(-1, "\r\nOPENPROTOCOL Q0]");
  return result;
}

WORD Q0cCloseProtocol(WORD* status, DWORD protocol) {
  QtlLogText("\r\n[Q0 CLOSEPROTOCOL ");
  WORD result;
  if (protocol >= kQtlProtocolCount || !status) {
    QtlLogPrintf("PROT%u\r\nCloseProtocol error=FFF0 (illegal)", protocol);
    result = kQ0ProtIllegal;
  } else {
    const char* name = QtlProtocolName(protocol);
    QtlLogText(name);
    const QtlProtocolRecord* record = DriverRecord(protocol);
    if (status[protocol] != 0) {
      QtlLogText("\r\nCloseProtocol error=FFF1 ( not open)");
      result = kQ0ProtNotOpen;
    } else {
      QtlLogText3(" calling QTL", name, "CloseP");
      if (!record) {
        QtlLogText(" Q0cCloseProtocol error=FFF3 (no such protocol)");
        result = kQ0ProtNoDriver;
      } else {
        // The unload entry is optional; without one the close still succeeds and only the status
        // changes.
        if (record->entries.unloadProtocol) record->entries.unloadProtocol();
        QtlLogPrintf(" MemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
        status[protocol] = kQ0ProtClosed;
        result = 0;
      }
    }
  }
  QtlLogText("\r\nCLOSEPROTOCOL Q0]");
  return result;
}

// Gives null on a null argument, a wrong state or lack of memory. The slave is linked only after
// the allocations asked for have succeeded, so a failure leaves the chain as it was.
Q0Cb* Q0cNewSlaveQ0Cb(Q0Cb* cb, bool buffersLater) {
  if (!cb) {
    FailNewSlave("NULL arg");
    return nullptr;
  }
  QtlEngineLock();
  // A slave of a slave hangs under the line's one master, so the chain stays flat.
  Q0Cb* master = cb->master ? cb->master : cb;
  if (!IsSessionLike(master) || !IsSessionLike(cb)) {
    QtlEngineUnlock();
    FailNewSlave("NOT SESSION");
    return nullptr;
  }
  // The copy takes over the line's parameters, but also pointers and counts that belong to cb.
  // Those are reset below; a shared send queue, for one, would be destroyed with both blocks.
  Q0Cb* slave = new (std::nothrow) Q0Cb(*cb);
  BYTE* buffer = nullptr;
  bool made = false;
  if (slave) {
    slave->sendQueueWord = 0;
    slave->sendQueue = QtlPacketQueue{};
    slave->nextSlave = nullptr;
    slave->workLink = nullptr;
    // Q0cFreeSlaveQ0Cb adds these to the master's, so copied counts would be counted twice.
    std::memset(slave->counters, 0, sizeof slave->counters);
    slave->sendPending = 0;
    slave->slaveFlag = 0;
    slave->master = master;
    slave->packetBuffer = nullptr;
    if (buffersLater) {
      made = true;
    } else {
      buffer = new (std::nothrow) BYTE[static_cast<std::size_t>(cb->maxPacketLen) +
                                       kQ0PacketHeadroom];
      // The queue comes last, so when it fails only the buffer and the block are left to free.
      made = buffer && QtlPacketQueueCreate(&slave->sendQueue, cb->sendQueueSize);
    }
  }
  if (!made) {
    delete[] buffer;
    delete slave;
    QtlEngineUnlock();
    FailNewSlave("Out of memory");
    return nullptr;
  }
  slave->packetBuffer = buffer;
  slave->nextSlave = master->nextSlave;
  master->nextSlave = slave;
  QtlEngineUnlock();
  return slave;
}

// Can be called again after a failure: what exists is kept and only the missing part is made.
bool Q0cMakeSlaveBuffers(Q0Cb* cb) {
  if (!cb) return false;
  QtlEngineLock();
  bool made = cb->packetBuffer && cb->sendQueue.ring.storage;
  if (!made) {
    BYTE* buffer = cb->packetBuffer;
    if (!buffer) {
      buffer = new (std::nothrow) BYTE[static_cast<std::size_t>(cb->maxPacketLen) +
                                       kQ0PacketHeadroom];
    }
    // The create works on a copy, so a failed one leaves no half-made queue in the block.
    QtlPacketQueue queue = cb->sendQueue;
    if (buffer && !queue.ring.storage && !QtlPacketQueueCreate(&queue, cb->sendQueueSize)) {
      queue = QtlPacketQueue{};
    }
    cb->packetBuffer = buffer;
    cb->sendQueue = queue;
    made = buffer && queue.ring.storage;
    if (!made) FailNewSlave("Out of memory for buffers");
  }
  QtlEngineUnlock();
  return made;
}

// The block must be out of the routes, the work list and the chain before its memory goes, as each
// of them can hold a pointer to it.
void Q0cFreeSlaveQ0Cb(Q0Cb* cb, int removeRoutes) {
  if (!cb) {
    FailFreeSlave("NULL arg");
    return;
  }
  QtlEngineLock();
  Q0Cb* master = cb->master;
  if (!master || master == cb) {
    QtlEngineUnlock();
    FailFreeSlave("Not slave");
    return;
  }
  SartMoveQ0Cb(cb, removeRoutes ? nullptr : master);
  // This takes the engine lock a second time on the same thread, so the lock has to allow nesting.
  QtlUnlinkLineWork(cb);
  for (Q0Cb* at = master; at; at = at->nextSlave) {
    if (at->nextSlave == cb) {
      at->nextSlave = cb->nextSlave;
      break;
    }
  }
  // The counts move to the master so that the line's totals survive the slave.
  for (int i = 0; i < kQ0CntCount; ++i) master->counters[i] += cb->counters[i];
  QtlPacketQueueDestroy(&cb->sendQueue);
  delete[] cb->packetBuffer;
  *cb = Q0Cb{};
  delete cb;
  QtlEngineUnlock();
}

void QtlListenPost(Q0Cb* cb) {
  if (!cb) return;
  const char* name = QtlProtocolName(cb->protocol);
  QtlEngineLock();
  DWORD now = Q3HlpGetTickTime();
  QtlLogPrintf("\r\n[ListenPost:%s%02X %p @%07lu.%03lu Status=%u ProtErr=%u Err=%u ", name,
               static_cast<DWORD>(cb->net), static_cast<void*>(cb), now / 1000, now % 1000,
               static_cast<DWORD>(cb->state), static_cast<DWORD>(cb->protErr),
               static_cast<DWORD>(cb->err));
  // A block with an error gets no route and no names, yet the listen post below still runs, so its
  // owner can read the error.
  if (cb->err == 0) {
    if (cb->sessionNode[0] == 0) std::memcpy(cb->sessionNode, cb->ownNode, 6);
    if (!SartAddQ0Cb(cb)) {
      QtlLogText(
          "\r\nListenPost failure: adding Q0Cb to SART failed, calling NoMoreSessionPost!");
      // The lock is given up before the post, and the return keeps listenPost from running as
      // well.
      QtlEngineUnlock();
      QtlNoMoreSessionPost(cb);
      return;
    }
    QtlAddStationNames(cb);
  }
  QtlEngineUnlock();
  if (cb->listenPost) {
    const DWORD start = Q3HlpGetTickTime();
    QtlLogPrintf("\n@%07lu.%03lu calling SNM listen post:", start / 1000, start % 1000);
    cb->listenPost(cb);
    const DWORD end = Q3HlpGetTickTime();
    // Unsigned subtraction stays right when the tick count wraps: FFFFFFF0 to 00000010 gives 32
    // ms.
    QtlLogPrintf("\n@%07lu.%03lu called SNM listen post, duration %ldms\n", end / 1000,
                 end % 1000, static_cast<LONG>(end - start));
  }
  QtlLogPrintf("%s] ", name);
}

namespace {

// The state changes before the owner hears of it, so QtlQueueForRoutes already refuses the line
// during the callback. Nothing here reads cb once hangUpPost has returned.
void MarkClosedAndPost(Q0Cb* cb, bool runnerHoldsReservation) {
  QtlEngineLock();
  QtlLogPrintf("\r\nNow Q0Cb %p is being marked closed. OldStatus=%u\r\n",
               static_cast<void*>(cb), static_cast<DWORD>(cb->state));
  cb->state = kQ0CbStatClosed;
  QtlEngineUnlock();
  if (!cb->hangUpPost) return;
  // The owner's routine may submit commands, which needs the reservation this runner holds.
  if (runnerHoldsReservation) QtlBeginPost();
  const DWORD start = Q3HlpGetTickTime();
  QtlLogPrintf("\n@%07lu.%03lu Calling SNM HangupPost...", start / 1000, start % 1000);
  cb->hangUpPost(cb);
  const DWORD end = Q3HlpGetTickTime();
  QtlLogPrintf("\n@%07lu.%03lu Called SNM HangupPost, duration %ldms\n", end / 1000, end % 1000,
               static_cast<LONG>(end - start));
  if (runnerHoldsReservation) QtlEndPost();
}

}  // namespace

void QtlMarkQ0CbClosed(Q0Cb* cb) {
  if (cb) MarkClosedAndPost(cb, true);
}

// The caller holds no reservation here, so the callback is not wrapped in QtlBeginPost and
// QtlEndPost.
void QtlReportQ0CbClosed(Q0Cb* cb) {
  if (cb) MarkClosedAndPost(cb, false);
}

// Takes any number, so the trace can name a protocol whose range was not checked, as in
// QtlListenPost.
const char* QtlProtocolName(DWORD protocol) {
  return protocol < kQtlProtocolCount ? kProtocolNames[protocol] : "ILLEGAL PROTOCOL";
}

const char* QtlSnmCommandName(DWORD command) {
  switch (command) {
    case 10: return "CREATE";
    case 11: return "CALL";
    case 12: return "LISTEN";
    case 13: return "HANGUP";
    case 14: return "DELETE";
    case 15: return "INFO";
    case 16: return "CALL DEV GROUP";
    case 20: return "LISTENPOST";
    case 21: return "HANGUPPOST";
    case 22: return "NOMORESESSIONPOST";
    case 23: return "MODEMINFO";
    default: return " * SnmCmd Unknown *";
  }
}

const char* QtlQ1ModeName(DWORD mode) {
  static constexpr const char* kModes[] = {"Recv pac", "CanSndMore", "Exe Qtl2 cmd",
                                           "Exe Q1 queue", "HangUp cleaning"};
  // The 5 is the length of kModes and has to change with it.
  return mode < 5 ? kModes[mode] : "wrong mode...";
}
