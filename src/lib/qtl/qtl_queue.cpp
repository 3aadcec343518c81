#include "lib/qtl/qtl_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q1.h"

namespace {

// The receive queues live for the whole process; only their storage comes and goes with the
// engine.
QtlPacketQueue g_controlQueue;
QtlPacketQueue g_nakQueue;
QtlPacketQueue g_bulkQueue;

// Head of the lines-with-work list, under the engine lock.
Q0Cb* g_lineWork = kQtlLineWorkEnd;

// Whether the NAK queue holds anything: written under the engine lock after every change of
// that queue, read without it. Every sender asks before each data packet, and the service
// thread before each step; a lock per question was most of the engine lock's traffic. A
// stale answer is harmless either way: "empty" lets one more data packet go ahead of a NAK
// that is being queued right now (as if the NAK had come a moment later), "busy" only
// defers new data to the send pass that the send-room flag brings. Nobody waits on this
// flag: a queued NAK wakes the service thread through Qtl1v2SendWakeProts, which looks at
// the queue itself under the lock, and the flag is stored before that wake.
std::atomic<bool> g_nakQueued{false};

// Room given back by any packet queue. A line's receive path that found a queue full waits
// on this instead of sleeping a fixed pause: the service thread and the line senders move
// the mark on with every entry they take, and wake a waiter only when there is one, so the
// common take costs one atomic add. Waiters and takers meet through the waiter count and
// the mark, both sequentially consistent: either the waiter sees the new mark before it
// sleeps, or the taker sees the waiter and notifies under the mutex the waiter sleeps on.
std::atomic<std::uint32_t> g_roomMark{0};
std::atomic<int> g_roomWaiters{0};
std::mutex g_roomMutex;
std::condition_variable g_roomChanged;

void NoteRoom() {
  g_roomMark.fetch_add(1);
  if (g_roomWaiters.load() > 0) {
    std::lock_guard<std::mutex> guard(g_roomMutex);
    g_roomChanged.notify_all();
  }
}

void NoteQueue(const QtlPacketQueue* queue) {
  if (queue == &g_nakQueue) {
    g_nakQueued.store(queue->ring.storage && Q3HlpStreamCirNotEmpty(&queue->ring),
                      std::memory_order_release);
  }
}

std::atomic<const QtlQueueTestHooks*> g_hooks{nullptr};

// Lines woken per pass; more stay listed and are woken on the next pass.
constexpr std::size_t kWakeBatch = 64;

const QtlQueueTestHooks* Hooks() { return g_hooks.load(std::memory_order_acquire); }

void PostCanSndMore() {
  const QtlQueueTestHooks* hooks = Hooks();
  if (hooks && hooks->canSndMore) {
    hooks->canSndMore();
    return;
  }
  QtlKernelPostCanSndMore();
}

void WakeService() {
  const QtlQueueTestHooks* hooks = Hooks();
  if (hooks && hooks->serviceWake) {
    hooks->serviceWake();
    return;
  }
  QtlServiceWake(false);
}

void Dispatch(const BYTE* packet, DWORD length) {
  const QtlQueueTestHooks* hooks = Hooks();
  if (hooks && hooks->dispatch) {
    hooks->dispatch(packet, length, false);
    return;
  }
  QtlDispatchPacket(packet, length, false);
}

DWORD RouteSend(const QtlAddr& dest, QtlSartEntry* results, DWORD capacity) {
  const QtlQueueTestHooks* hooks = Hooks();
  if (hooks && hooks->routeSend) return hooks->routeSend(dest, results, capacity);
  return SartRouteSend(dest, results, capacity);
}

// ---- ring access at an offset from the read position, without consuming ----

DWORD RingPos(const Q3HlpStreamCir& ring, DWORD offset) {
  DWORD pos = ring.read + offset;
  while (pos >= ring.size) pos -= ring.size;
  return pos;
}

void RingCopyAt(const Q3HlpStreamCir& ring, DWORD offset, void* dest, DWORD count) {
  const DWORD pos = RingPos(ring, offset);
  const DWORD first = std::min(count, ring.size - pos);
  std::memcpy(dest, ring.storage + pos, first);
  if (count > first) std::memcpy(static_cast<BYTE*>(dest) + first, ring.storage, count - first);
}

bool RingEqualAt(const Q3HlpStreamCir& ring, DWORD offset, const void* data, DWORD count) {
  const DWORD pos = RingPos(ring, offset);
  const DWORD first = std::min(count, ring.size - pos);
  if (std::memcmp(ring.storage + pos, data, first) != 0) return false;
  return count == first ||
         std::memcmp(ring.storage, static_cast<const BYTE*>(data) + first, count - first) == 0;
}

bool IsPriority(BYTE flags) {
  // Retransmitted data and positive acknowledgements go ahead of queued plain data: the
  // peer is waiting on exactly these.
  return (flags & 0x78) == 0x18 || (flags & 0xB0) == 0xB0;
}

DWORD EntryLength(const QtlSartEntry& record) { return static_cast<DWORD>(record.stamp); }

// The packet length of the entry at `offset`, read where it lies: a walk over the queue
// looks at every entry and needs no more of each than what it compares.
DWORD EntryLengthAt(const Q3HlpStreamCir& ring, DWORD offset) {
  LONG stamp;
  RingCopyAt(ring, offset + offsetof(QtlSartEntry, stamp), &stamp, sizeof stamp);
  return static_cast<DWORD>(stamp);
}

bool IsDuplicate(const QtlPacketQueue& queue, const QtlSartEntry& record, const BYTE* packet,
                 DWORD length) {
  const Q3HlpStreamCir& ring = queue.ring;
  const DWORD used = Q3HlpStreamCirUsed(&ring);
  DWORD offset = 0;
  while (used - offset >= kQtlRouteRecordSize) {
    const DWORD queuedLength = EntryLengthAt(ring, offset);
    if (queuedLength > used - offset - kQtlRouteRecordSize) break;
    // The packet bytes first: queued packets of one session part in their first bytes.
    if (queuedLength == length &&
        RingEqualAt(ring, offset + kQtlRouteRecordSize, packet, length) &&
        RingEqualAt(ring, offset, &record, kQtlRouteRecordSize)) {
      return true;
    }
    offset += kQtlRouteRecordSize + queuedLength;
  }
  return false;
}

// Where a priority packet goes: after the priority entries at the head.
DWORD PriorityOffset(const QtlPacketQueue& queue) {
  const Q3HlpStreamCir& ring = queue.ring;
  const DWORD used = Q3HlpStreamCirUsed(&ring);
  DWORD offset = 0;
  while (used - offset >= kQtlRouteRecordSize + kQtlShortHeaderSize) {
    const DWORD queuedLength = EntryLengthAt(ring, offset);
    if (queuedLength > used - offset - kQtlRouteRecordSize) break;
    BYTE flags = 0;
    RingCopyAt(ring, offset + kQtlRouteRecordSize + 1, &flags, 1);
    if (!IsPriority(flags)) break;
    offset += kQtlRouteRecordSize + queuedLength;
  }
  return offset;
}

bool PutEntry(QtlPacketQueue* queue, const QtlSartEntry& record, const BYTE* packet,
              DWORD length, bool priority) {
  Q3HlpStreamCir* ring = &queue->ring;
  const DWORD offset = priority ? PriorityOffset(*queue) : Q3HlpStreamCirUsed(ring);
  if (offset >= Q3HlpStreamCirUsed(ring)) {
    // The free room was checked first, so the second write cannot fail after the first.
    return Q3HlpStreamCirWrite(ring, &record, kQtlRouteRecordSize) &&
           Q3HlpStreamCirWrite(ring, packet, length);
  }
  return Q3HlpStreamCirInsert(ring, RingPos(*ring, offset), &record, kQtlRouteRecordSize, packet,
                              length);
}

// The room mark goes down with the semaphore slot held, so that a sender waiting for room
// blocks until the mark comes back up.
void MarkFull(QtlPacketQueue* queue) {
  if (queue->ready) {
    queue->ready = 0;
    if (queue->sem) SemInit(queue->sem);
  }
}

void MarkReady(QtlPacketQueue* queue) {
  queue->ready = 1;
  if (queue->sem) Q3HlpSemUnlock(queue->sem);
  if (queue->wantsCanSndMore) {
    queue->wantsCanSndMore = 0;
    PostCanSndMore();
  }
}

// Whether the head entry is complete.
bool HeadComplete(const QtlPacketQueue& queue) {
  const DWORD used = Q3HlpStreamCirUsed(&queue.ring);
  if (used < kQtlRouteRecordSize) return false;
  QtlSartEntry head;
  RingCopyAt(queue.ring, 0, &head, kQtlRouteRecordSize);
  return EntryLength(head) <= used - kQtlRouteRecordSize;
}

void RoomCameBack(QtlPacketQueue* queue, const Q0Cb* cb) {
  if (queue->ready) return;
  if (!HeadComplete(*queue) ||
      (cb && Q3HlpStreamCirFree(&queue->ring) > DWORD{cb->maxPacketLen} + kQtlRouteRecordSize)) {
    MarkReady(queue);
  }
}

// Checks the head entry; gives its length, 0 when none or incomplete, or kInvalid with the
// reason. `first8` receives the packet's first 8 bytes.
constexpr WORD kInvalid = 65535;

WORD CheckHead(const QtlPacketQueue& queue, const Q0Cb* cb, DWORD room, QtlSartEntry* record,
               const char** reason) {
  const Q3HlpStreamCir& ring = queue.ring;
  if (!ring.storage) return 0;
  const DWORD used = Q3HlpStreamCirUsed(&ring);
  if (used == 0) return 0;
  if (used < kQtlRouteRecordSize) {
    QtlLogText(" Queued packet incomplete, pretend not yet there!");
    return 0;
  }
  RingCopyAt(ring, 0, record, kQtlRouteRecordSize);
  const DWORD length = EntryLength(*record);
  if (length > used - kQtlRouteRecordSize) {
    QtlLogText(" Queued packet incomplete, pretend not yet there!");
    return 0;
  }
  const bool self = (record->flags & kSartFlagLocal) != 0;
  if (cb && self) {
    *reason = "SELF packet queued for Q0Cb";
  } else if (!cb && !self) {
    *reason = "non-SELF packet queued for self";
  } else if (cb && record->cb != cb) {
    *reason = "Queued packet for wrong Q0Cb";
  } else if (length < kQtlShortHeaderSize || length > room || length > kQtlMaxPacketLength) {
    *reason = "Queued packet too small or large";
  } else {
    BYTE head[8];
    RingCopyAt(ring, kQtlRouteRecordSize, head, sizeof head);
    const DWORD total = QtlHeaderSize(head[1]) + (head[3] | (DWORD{head[4]} << 8));
    if (total > length) {
      *reason = "Queued packet shorter than its header says";
    } else if (cb && cb->extHeader && !(head[1] & kQtlFlagExtended)) {
      *reason = "Short header packet on a line that requires extended headers";
    } else {
      return static_cast<WORD>(length);
    }
  }
  return kInvalid;
}

void SkipHead(QtlPacketQueue* queue, const QtlSartEntry& record, const char* reason) {
  QtlLogText2(reason, ", skipped!");
  const DWORD used = Q3HlpStreamCirUsed(&queue->ring);
  const DWORD entry = kQtlRouteRecordSize + EntryLength(record);
  Q3HlpStreamCirSkip(&queue->ring, std::min(entry, used));
  NoteQueue(queue);
  NoteRoom();
}

void AdjustSessionConfig(BYTE* packet, DWORD length, const Q0Cb* cb, BYTE sourceNet) {
  const BYTE flags = packet[1];
  if (packet[7] != kQtlClassSessionConfig || (flags & kQtlFlagSession)) return;
  const DWORD header = QtlHeaderSize(flags);
  if (length < header + 4) return;
  BYTE* payload = packet + header;
  const WORD size = static_cast<WORD>(payload[0] | (payload[1] << 8));
  if (size > cb->readMaxPacketLen) {
    payload[0] = static_cast<BYTE>(cb->readMaxPacketLen);
    payload[1] = static_cast<BYTE>(cb->readMaxPacketLen >> 8);
  }
  payload[2] &= 0x15;
  const bool keepWish = !cb->extHeader && (Q3HlpGlobals()->sessionConfig == 0 ||
                                           sourceNet == 1 || sourceNet >= 192);
  if (!keepWish) payload[3] = 1;
}

DWORD ReserveFor(const QtlPacketQueue* queue, bool priority) {
  if (priority || queue == &g_controlQueue || queue == &g_nakQueue) return 0;
  return kQtlQueueReserve;
}

bool MakeQueue(QtlPacketQueue* queue, DWORD size) {
  *queue = QtlPacketQueue{};
  queue->sem = SemAlloc();
  if (!queue->sem || !Q3HlpStreamCirAlloc(&queue->ring, size)) {
    if (queue->ring.storage) Q3HlpStreamCirDeAlloc(&queue->ring);
    if (queue->sem) SemFree(queue->sem);
    *queue = QtlPacketQueue{};
    return false;
  }
  queue->ready = 1;
  NoteQueue(queue);
  return true;
}

void DropQueue(QtlPacketQueue* queue) {
  if (queue->ring.storage) Q3HlpStreamCirDeAlloc(&queue->ring);
  if (queue->sem) SemFree(queue->sem);
  *queue = QtlPacketQueue{};
  NoteQueue(queue);
}

// A duplicate is a resend whose first copy is still queued here after a whole
// retransmission time, so the line is listed to be woken again. A stream driver's mark only
// says that it was woken (it clears the mark when it finds the queue empty): a wake it lost
// would leave the mark set and the line unwoken for good, so the mark is dropped. A datagram
// line's mark is a packet in flight whose completion pumps on; it stays.
void ListAgainAfterDuplicate(Q0Cb* line) {
  const QtlProtocolRecord* record = QtlProtocolRecordFor(line->protocol);
  if (record && record->entries.sendWake) line->sendPending = 0;
  if (line->workLink == nullptr && !line->sendPending) {
    line->workLink = g_lineWork;
    g_lineWork = line;
  }
}

bool ReceiveQueuesHaveData(bool withNak) {
  return Q3HlpStreamCirNotEmpty(&g_controlQueue.ring) ||
         Q3HlpStreamCirNotEmpty(&g_bulkQueue.ring) ||
         (withNak && Q3HlpStreamCirNotEmpty(&g_nakQueue.ring));
}

}  // namespace

void QtlSetQueueTestHooks(const QtlQueueTestHooks* hooks) {
  g_hooks.store(hooks, std::memory_order_release);
}
const QtlQueueTestHooks* QtlQueueTestHooksInUse() { return Hooks(); }

signed char QtlSendPacket(const QtlPacketHeader& header, const void* data, const QtlAddr* dest,
                          bool sessionTraffic, bool useFromNet, bool noWake) {
  const bool extended = (header.flags & kQtlFlagExtended) != 0;
  if (!extended && !dest) {
    QtlLogText(" Short header packet without destination, Packet dropped!");
    return kQtlSendImpossible;
  }
  if (!extended && useFromNet) {
    QtlLogText(" Short header packet cannot carry its source net, Packet dropped!");
    return kQtlSendNotNow;
  }
  if (!data && header.payloadLength != 0) {
    QtlLogText(" Packet data missing, Packet dropped!");
    return kQtlSendImpossible;
  }
  const DWORD headerSize = QtlHeaderSize(header.flags);
  const DWORD length = headerSize + header.payloadLength;
  if (length > kQtlMaxPacketLength) {
    QtlLogText(" Unalign too big, Packet dropped!");
    return kQtlSendNotNow;
  }
  BYTE* work = QtlCore()->sendWork;
  if (!work || !QtlWritePacketHeader(header, work, kQtlWorkBufferSize)) {
    QtlLogText(" Unalign failure, Packet dropped!");
    return kQtlSendNotNow;
  }
  if (header.payloadLength) std::memcpy(work + headerSize, data, header.payloadLength);

  QtlAddr target;
  if (dest) {
    target = *dest;
  } else {
    target.net = header.destNet;
    target.port = header.destPort;
    std::memcpy(target.node, header.destNode, sizeof target.node);
  }

  QtlSartEntry routes[kQtlRouteResultCapacity];
  QtlEngineLock();
  const DWORD count = RouteSend(target, routes, kQtlRouteResultCapacity);
  if (count == 0) {
    QtlLogText(" Packet dropped!");
    QtlEngineUnlock();
    return kQtlSendImpossible;
  }
  if (count == 1) {
    QtlSartEntry& only = routes[0];
    if (sessionTraffic && !(only.flags & (kSartFlagLocal | kSartFlagPreferred)) &&
        only.stamp != -1) {
      // A station that carries session traffic is kept longer in the table.
      only.flags |= kSartFlagPreferred;
      QtlLogText(" SARTnewSess ");
      SartUpdateStation(&only, kSartFlagPreferred);
    }
  } else {
    QtlLogPrintf("\r\nSART send to %Iu dests ", static_cast<std::size_t>(count));
  }
  if (useFromNet) {
    for (DWORD i = 0; i < count; ++i) routes[i].result = work[18];
  }
  const signed char queued = QtlQueueForRoutes(routes, count, nullptr, work, length, true);
  QtlEngineUnlock();

  if (queued == kQtlSendDuplicate && !noWake) Qtl1v2SendWakeProts(false);
  if (queued <= 0) return queued;
  const bool firstSelf = (routes[0].flags & kSartFlagLocal) != 0;
  if (!noWake && (!firstSelf || count > 1)) Qtl1v2SendWakeProts(false);

  if (firstSelf) {
    // A copy: the upper layer may answer from inside the dispatch and reuse the work buffer.
    if (header.payloadLength > 0xFFA6) {
      QtlLogText(" Align too big, Packet dropped!");
      return kQtlSendNotNow;
    }
    BYTE small[kQtlLongHeaderSize];
    BYTE* copy = small;
    if (header.payloadLength) {
      copy = new (std::nothrow) BYTE[header.payloadLength + kQtlLongHeaderSize];
      if (!copy) {
        QtlLogText(" Align mem full, Packet dropped!");
        return kQtlSendNotNow;
      }
    }
    std::memcpy(copy, work, length);
    copy[10] = 2;
    if (extended) {
      copy[18] = 2;
      std::memcpy(copy + 20, copy + 12, 6);
    }
    QtlLogPrintfHex(copy, std::min<DWORD>(length, kQtlLongHeaderSize), " SELF packet ");
    Dispatch(copy, length);
    if (copy != small) delete[] copy;
  }
  return static_cast<signed char>(queued - 1);
}

signed char QtlQueueForRoutes(QtlSartEntry* routes, DWORD count, QtlPacketQueue** fullQueue,
                              const BYTE* packet, DWORD length, bool ownDelivery) {
  if (fullQueue) *fullQueue = nullptr;
  if (!routes || count == 0 || !packet || length < kQtlShortHeaderSize) return kQtlQueueSome;
  const BYTE flags = packet[1];
  const bool priority = IsPriority(flags);
  DWORD queuedCount = 0, duplicates = 0, notNow = 0, impossible = 0;
  bool selfKept = false;

  for (DWORD i = 0; i < count; ++i) {
    QtlSartEntry& route = routes[i];
    route.stamp = static_cast<LONG>(length);
    const char* error = nullptr;
    bool errorNotNow = false;
    QtlPacketQueue* queue = nullptr;
    Q0Cb* line = nullptr;

    if (route.flags & kSartFlagLocal) {
      if (ownDelivery) {
        if (!selfKept) {
          selfKept = true;
          if (i != 0) std::swap(routes[0], route);
        }
        ++queuedCount;
        continue;
      }
      if ((length < 31 && !(flags & (kQtlFlagMulti | kQtlFlagSession))) ||
          (flags & kQtlFlagAck)) {
        queue = (flags & 0xB2) == 0x30 ? &g_nakQueue : &g_controlQueue;
      } else {
        queue = &g_bulkQueue;
      }
      if (!queue->ring.storage) error = "Receive queue is NULL";
    } else if (!(line = route.cb)) {
      error = "Sart result with no pQ0Cb";
    } else if (line->state != kQ0CbStatSession) {
      error = "Q0Cb Wrong Status";
      errorNotNow = line->state < kQ0CbStatNoMoreSession;
    } else if (length > line->maxPacketLen) {
      error = "Packet Too Large";
    } else if (WORD divisor = Q3HlpGlobals()->simLossSend;
               divisor != 0 && QtlRandom15() % divisor == 0) {
      QtlLogText(" SimLoss-S!\r\n");
      ++queuedCount;
      continue;
    } else if (!line->sendQueue.ring.storage) {
      error = "Send queue is NULL";
    } else {
      queue = &line->sendQueue;
    }

    if (!error && (flags & (kQtlFlagMulti | kQtlFlagSession)) &&
        IsDuplicate(*queue, route, packet, length)) {
      QtlLogText("Duplicate, packet discarded. ");
      ++duplicates;
      if (line) ListAgainAfterDuplicate(line);
      continue;
    }

    if (!error) {
      const DWORD need = kQtlRouteRecordSize + length + ReserveFor(queue, priority);
      if (need <= Q3HlpStreamCirFree(&queue->ring) &&
          PutEntry(queue, route, packet, length, priority)) {
        NoteQueue(queue);
        ++queuedCount;
        if (line && line->workLink == nullptr && !line->sendPending) {
          line->workLink = g_lineWork;
          g_lineWork = line;
        }
        continue;
      }
      if (line) ++line->counters[kQ0CntSendRefused];
      MarkFull(queue);
      if (ownDelivery) queue->wantsCanSndMore = 1;
      if (fullQueue) *fullQueue = queue;
      error = "BUFFER FULL";
      errorNotNow = true;
    }

    if (errorNotNow) {
      ++notNow;
    } else {
      ++impossible;
    }
    if (ownDelivery) {
      QtlLogPrintfHex(packet, std::min<DWORD>(length, kQtlLongHeaderSize), "\r\n%s! ", error);
    } else {
      QtlLogText3("\r\n", error, "! ");
    }
  }

  if (queuedCount == count) return kQtlQueueAll;
  if (queuedCount + duplicates == count) {
    return queuedCount ? kQtlQueueAll : kQtlSendDuplicate;
  }
  if (queuedCount) return kQtlQueueSome;
  if (notNow) return 0;
  return duplicates ? kQtlSendDuplicate : -1;
}

WORD Qtl1v2ExtractPkt(QtlPacketQueue* queue, Q0Cb* cb, QtlSartEntry* route, BYTE* buffer,
                      DWORD room) {
  if (!queue || !route || !buffer) return 0;
  const char* reason = nullptr;
  const WORD length = CheckHead(*queue, cb, room, route, &reason);
  if (length == kInvalid) {
    SkipHead(queue, *route, reason);
    RoomCameBack(queue, cb);
    return kInvalid;
  }
  if (length == 0) {
    RoomCameBack(queue, cb);
    return 0;
  }
  Q3HlpStreamCirSkip(&queue->ring, kQtlRouteRecordSize);
  Q3HlpStreamCirRead(&queue->ring, buffer, length);
  NoteQueue(queue);
  NoteRoom();

  const BYTE flags = buffer[1];
  buffer[0] = kQtlSignature;
  buffer[2] = flags;
  BYTE net = route->net;
  if (cb && (net == cb->net || net == cb->netAlias)) net = 1;
  buffer[10] = net;
  BYTE sourceNet = 1;
  if (flags & kQtlFlagExtended) {
    sourceNet = static_cast<BYTE>(route->result);
    if (sourceNet == 0 && cb) {
      std::memcpy(buffer + 20, cb->ownNode, 6);
      sourceNet = 1;
      QtlLogPrintf(" Qtl1v2ExtractPkt() frNet=%02X ", sourceNet);
    }
    buffer[18] = sourceNet;
  }
  if (cb) AdjustSessionConfig(buffer, length, cb, sourceNet);
  RoomCameBack(queue, cb);
  return length;
}

WORD QtlPeekQueued(QtlPacketQueue* queue, Q0Cb* cb, QtlSartEntry* route) {
  if (!queue || !route) return 0;
  const char* reason = nullptr;
  const WORD length = CheckHead(*queue, cb, kQtlMaxPacketLength, route, &reason);
  if (length == kInvalid) {
    SkipHead(queue, *route, reason);
    RoomCameBack(queue, cb);
  }
  return length;
}

Q0Cb* QtlNextLineWork() {
  QtlEngineLock();
  Q0Cb* cb = nullptr;
  if (g_lineWork != kQtlLineWorkEnd) {
    cb = g_lineWork;
    g_lineWork = cb->workLink;
    cb->workLink = nullptr;
  } else if (ReceiveQueuesHaveData(false)) {
    cb = kQtlLineWorkEnd;
  }
  QtlEngineUnlock();
  return cb;
}

void QtlUnlinkLineWork(Q0Cb* cb) {
  if (!cb || cb == kQtlLineWorkEnd) return;
  QtlEngineLock();
  for (Q0Cb** link = &g_lineWork; *link != kQtlLineWorkEnd; link = &(*link)->workLink) {
    if (*link == cb) {
      *link = cb->workLink;
      break;
    }
  }
  cb->workLink = nullptr;
  QtlEngineUnlock();
}

bool Qtl1v2SendWakeProts(bool checkReceiveQueues) {
  std::array<Q0Cb*, kWakeBatch> wake;
  std::size_t wakeCount = 0;
  QtlEngineLock();
  const bool listed = g_lineWork != kQtlLineWorkEnd;
  Q0Cb** link = &g_lineWork;
  while (*link != kQtlLineWorkEnd) {
    Q0Cb* cb = *link;
    const QtlProtocolRecord* record = QtlProtocolRecordFor(cb->protocol);
    if (!record) {
      QtlLogText(" Qtl1v2SendWakeProts: INVALID Q0Cb!");
      *link = cb->workLink;
      cb->workLink = nullptr;
    } else if (cb->state == kQ0CbStatSession && record->entries.sendWake &&
               wakeCount < wake.size()) {
      *link = cb->workLink;
      cb->workLink = nullptr;
      wake[wakeCount++] = cb;
    } else {
      link = &cb->workLink;
    }
  }
  const bool wakeService = g_lineWork != kQtlLineWorkEnd ||
                           (checkReceiveQueues && ReceiveQueuesHaveData(true));
  QtlEngineUnlock();
  for (std::size_t i = 0; i < wakeCount; ++i) QtlSendWakeProt(wake[i]);
  if (wakeService) WakeService();
  return listed || wakeService;
}

bool QtlNakQueueBusy() {
  const bool busy = QtlNakQueueNotEmpty();
  if (busy) QtlCore()->sendRoom = 1;
  return busy;
}

std::uint32_t QtlQueueRoomMark() { return g_roomMark.load(); }

bool QtlWaitQueueRoom(std::uint32_t mark, DWORD timeoutMs) {
  const QtlQueueTestHooks* hooks = Hooks();
  if (hooks && hooks->waitQueueRoom) return hooks->waitQueueRoom(mark, timeoutMs);
  std::unique_lock<std::mutex> lock(g_roomMutex);
  g_roomWaiters.fetch_add(1);
  const bool room = g_roomChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [mark] { return g_roomMark.load() != mark; });
  g_roomWaiters.fetch_sub(1);
  return room;
}

bool QtlNakQueueNotEmpty() { return g_nakQueued.load(std::memory_order_acquire); }

bool QtlForEachLine(QtlLineRoutine routine, void* argument) {
  const QtlTransportParams* params = QtlParams();
  if (!routine || !params || !params->layer1.lineTable) return true;
  bool all = true;
  Q3HlpSemLock(kSemLineTable);
  for (WORD i = 0; i < params->layer1.lineCount; ++i) {
    Q0Cb* cb = params->layer1.lineTable[i].cb;
    if (cb && !routine(cb, argument)) {
      all = false;
      break;
    }
  }
  Q3HlpSemUnlock(kSemLineTable);
  return all;
}

bool QtlAnyLineHasQueued() {
  auto empty = [](Q0Cb* cb, void*) {
    QtlEngineLock();
    bool none = true;
    for (Q0Cb* block = cb; block && none; block = block->nextSlave) {
      none = !Q3HlpStreamCirNotEmpty(&block->sendQueue.ring);
    }
    QtlEngineUnlock();
    return none;
  };
  return !QtlForEachLine(empty, nullptr);
}

QtlPacketQueue* QtlControlQueue() { return &g_controlQueue; }
QtlPacketQueue* QtlNakQueue() { return &g_nakQueue; }
QtlPacketQueue* QtlBulkQueue() { return &g_bulkQueue; }

bool QtlReceiveQueuesCreate() {
  if (g_controlQueue.ring.storage) return true;  // a second open keeps what the first made
  if (MakeQueue(&g_controlQueue, kQtlControlQueueSize) &&
      MakeQueue(&g_nakQueue, kQtlNakQueueSize) && MakeQueue(&g_bulkQueue, kQtlBulkQueueSize)) {
    return true;
  }
  QtlReceiveQueuesDestroy();
  return false;
}

void QtlReceiveQueuesDestroy() {
  QtlEngineLock();
  // Lines still listed would point into a list that the next open starts afresh.
  while (g_lineWork != kQtlLineWorkEnd) {
    Q0Cb* cb = g_lineWork;
    g_lineWork = cb->workLink;
    cb->workLink = nullptr;
  }
  DropQueue(&g_controlQueue);
  DropQueue(&g_nakQueue);
  DropQueue(&g_bulkQueue);
  QtlEngineUnlock();
}
