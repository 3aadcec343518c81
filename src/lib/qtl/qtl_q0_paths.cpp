#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_trace_print.h"
#include "lib/qtl/qtl_sart.h"
#include "platform/sys/sync.h"

namespace {

// A refused delivery waits this often, this long, before the packet is given up: about two
// seconds for the service thread to drain the receive queue.
constexpr int kRecvRetryBudget = 41;
constexpr DWORD kRecvRetryPauseMs = 50;

const QtlProtocolRecord* DriverOf(const Q0Cb* cb) {
  return cb ? QtlProtocolRecordFor(cb->protocol) : nullptr;
}

DWORD RouteReceived(Q0Cb* cb, const BYTE* physSource, const QtlAddr* source,
                    const QtlAddr& dest, WORD kind, DWORD length, QtlSartEntry* results,
                    DWORD capacity) {
  const QtlQueueTestHooks* hooks = QtlQueueTestHooksInUse();
  if (hooks && hooks->routeReceived) {
    return hooks->routeReceived(cb, physSource, source, dest, kind, length, results, capacity);
  }
  return SartRouteReceived(cb, physSource, source, dest, kind, length, results, capacity);
}

void SendPump(Q0Cb* cb) {
  const QtlQueueTestHooks* hooks = QtlQueueTestHooksInUse();
  if (hooks && hooks->sendPump) {
    hooks->sendPump(cb);
    return;
  }
  QtlLineSendPump(cb, " SendPost");
}

WORD PacketKind(BYTE flags, BYTE packetClass) {
  if (flags & kQtlFlagSession) return (flags & kQtlFlagMulti) ? kQtlKindMulti : kQtlKindData;
  switch (packetClass) {
    case kQtlClassCallNew:
    case kQtlClassCall: return kQtlKindCall;
    case kQtlClassCallReturn: return kQtlKindCallReturn;
    case kQtlClassHangUp: return kQtlKindHangUp;
    case kQtlClassSessionConfig: return kQtlKindData;
    case kQtlClassRpcCall: return kQtlKindRpcCall;
    case kQtlClassRpcReturn: return kQtlKindRpcReturn;
    case kQtlClassProtocolMsg:
    case kQtlClassGwInfoNet:
    case kQtlClassProtocolData: return kQtlKindProtocolData;
    case kQtlClassMultiAck:
    case kQtlClassMultiConfig:
    case kQtlClassMultiData:
    case kQtlClassMultiNak: return kQtlKindMulti;
    default: return kQtlKindName;
  }
}

// A "Session Config" packet arriving: what the peer offers is cut to what this line carries.
void AdjustReceivedSessionConfig(BYTE* packet, DWORD length, const Q0Cb* cb,
                                 const QtlProtocolRecord* driver) {
  const DWORD header = QtlHeaderSize(packet[1]);
  if (length < header + 4) return;
  BYTE* payload = packet + header;
  const WORD size = static_cast<WORD>(payload[0] | (payload[1] << 8));
  if (size > cb->maxPacketLen) {
    payload[0] = static_cast<BYTE>(cb->maxPacketLen);
    payload[1] = static_cast<BYTE>(cb->maxPacketLen >> 8);
  }
  payload[2] &= 0x15;
  if (cb->extHeader ||
      (Q3HlpGlobals()->sessionConfig == 0 && packet[10] > 1 && driver->routeFlagB != 0)) {
    payload[3] = 1;
  }
}

// The destination before the driver sees the packet: a record still to be resolved goes to
// the driver's resolver, or, without one, to every peer of the line.
void ResolveRoute(Q0Cb* cb, const QtlProtocolRecord* driver, BYTE* packet, DWORD length,
                  QtlSartEntry* route) {
  if ((route->flags & (kSartFlagResolve | kSartFlagBroadcast)) != kSartFlagResolve) return;
  if (driver->entries.resolveDest) {
    driver->entries.resolveDest(cb, packet, length, route->phys);
  } else {
    route->flags |= kSartFlagBroadcast;
  }
}

// Packets one stream batch takes at most; the rest stay queued for the next batch.
constexpr std::size_t kBatchPackets = 256;

// Takes the next packet of the block's send queue into `buffer`; the caller holds the engine
// lock. Sets the send-pending mark when a packet was taken and clears it when none was.
WORD TakeQueued(Q0Cb* cb, BYTE* buffer, DWORD room, QtlSartEntry* record) {
  const WORD length = Qtl1v2ExtractPkt(&cb->sendQueue, cb, record, buffer, room);
  cb->sendPending = (length == 0 || length == 0xFFFF) ? 0 : 1;
  return length;
}

// What a taken packet needs before its driver sends it; runs without the engine lock (the
// driver's entries must not be called with it held).
void FinishTaken(Q0Cb* cb, const QtlProtocolRecord* driver, BYTE* buffer, WORD length,
                 QtlSartEntry* record) {
  if (driver->entries.beforeSend) driver->entries.beforeSend(cb, buffer, length, record->phys);
  QtlTraceSend(buffer, length);
  ResolveRoute(cb, driver, buffer, length, record);
  QtlSetChecksum(buffer, length);
}

WORD PeekValid(Q0Cb* cb, QtlSartEntry* route) {
  WORD length;
  while ((length = QtlPeekQueued(&cb->sendQueue, cb, route)) == 0xFFFF) {
  }
  return length;
}

}  // namespace

void QtlRecvDatagram(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* lineAddress) {
  (void)lineAddress;  // datagrams are routed without their sender's line address
  if (!cb || !packet) return;
  const DWORD total =
      length >= 5 ? QtlHeaderSize(packet[1]) + (packet[3] | (DWORD{packet[4]} << 8)) : 0;
  if (length < kQtlShortHeaderSize || length != total ||
      length > DWORD{cb->readMaxPacketLen} + kQ0PacketHeadroom) {
    QtlLogText(" Packet length problems. (ambigous or too large)");
    ++cb->counters[kQ0CntChecksum];
    return;
  }
  if (total > kQtlMaxPacketLength) {
    QtlLogText(" Packet unalign problem, dropped!");
    ++cb->counters[kQ0CntChecksum];
    return;
  }
  DWORD out = 0;
  QtlRecvPacket(cb, &out, packet, length, nullptr);
  Qtl1v2SendWakeProts(true);
}

namespace {

// `summed`: the packet that starts there and runs to `end` passed a frame check already.
const BYTE* RecvStream(Q0Cb* cb, const BYTE* start, const BYTE* end, const BYTE* lineAddress,
                       const BYTE* summed) {
  if (!cb || !start || !end || end < start) return start;
  const QtlLineParams line = cb->LineParams();
  const BYTE* pos = start;
  bool delivered = false;
  int budget = kRecvRetryBudget;
  while (end - pos >= static_cast<std::ptrdiff_t>(kQtlShortHeaderSize)) {
    const DWORD remaining = static_cast<DWORD>(end - pos);
    DWORD found = pos == summed ? QtlFrameCheckSummed(&line, pos, remaining) : 0;
    // The sum vouches only for the packet it covered, which ran to the end.
    if (found != remaining) found = QtlFrameCheck(&line, pos, remaining);
    if (found == 0) {
      ++pos;
      continue;
    }
    if (found > remaining) {
      // A damaged header must not hold back the packets behind it until later traffic
      // fills its claim; a genuine packet still arriving is waited for.
      const BYTE* next = QtlStreamResyncPoint(&line, pos, found, end);
      if (next == nullptr) break;
      QtlLogPrintf("\r\nStream resync: header claims 0x%X bytes, %u dropped ", found,
                   static_cast<unsigned>(next - pos));
      ++cb->counters[kQ0CntChecksum];
      pos = next;
      continue;
    }
    DWORD out = 0;
    const std::uint32_t room = QtlQueueRoomMark();
    if (QtlRecvPacket(cb, &out, pos, found, lineAddress)) {
      pos += found;
      delivered = true;
      continue;
    }
    if (delivered) {
      // The driver keeps the rest; the service thread first drains what came in.
      Qtl1v2SendWakeProts(true);
      return pos;
    }
    // Wait for room, not for a fixed pause: the queue that refused is drained by another
    // thread, which wakes this one as soon as it takes an entry. Only a pause that ends
    // with no entry taken anywhere counts against the budget, so a packet is still given up
    // only after the queues stood still for the whole budget.
    if (budget > 1) {
      if (!QtlWaitQueueRoom(room, kRecvRetryPauseMs)) --budget;
      QtlLogText("\r\nRcvRetry...");
      continue;
    }
    --budget;
    QtlLogText("\r\nBUFFER REALLY FULL, Discard packet ");
    pos += found;
    budget = 1;
  }
  if (delivered) Qtl1v2SendWakeProts(true);
  return pos;
}

}  // namespace

const BYTE* QtlRecvStream(Q0Cb* cb, const BYTE* start, const BYTE* end, const BYTE* lineAddress) {
  return RecvStream(cb, start, end, lineAddress, nullptr);
}

const BYTE* QtlRecvFramedPacket(Q0Cb* cb, const BYTE* start, const BYTE* end, const BYTE* lineAddress) {
  return RecvStream(cb, start, end, lineAddress, start);
}

void QtlSendPost(Q0Cb* cb) {
  if (!cb) return;
  QtlLogPrintf(" [0#SP %s%02X", QtlProtocolName(cb->protocol), cb->net);
  QtlEngineLock();
  cb->sendPending = 0;
  if (cb->state != kQ0CbStatSession) {
    QtlEngineUnlock();
    QtlLogText(" /SP:*No session* ");
  } else if (cb->sndProtErr != 0) {
    cb->sndErr = kQ0SndErrNoMoreSession;
    QtlEngineUnlock();
    QtlLogText("  CALLING NO MORE SESSION POST");
    QtlNoMoreSessionPost(cb);
  } else {
    ++cb->counters[kQ0CntSent];
    QtlEngineUnlock();
    SendPump(cb);
  }
  QtlLogText(" 0#SP]");
}

WORD Q0cGetSendPacketCmn(Q0Cb* cb, BYTE* buffer, DWORD room, BYTE* route, BYTE* broadcast) {
  const QtlProtocolRecord* driver = DriverOf(cb);
  const char* reason = nullptr;
  if (!driver || !buffer) {
    reason = "INVALID Q0Cb";
  } else if (cb->state < kQ0CbStatSession) {
    reason = "Not yet Q0CBSTAT_SESSION";
  } else if (cb->state > kQ0CbStatSession) {
    reason = "Wrong Q0Cb state, already hanging up";
  }
  if (reason) {
    QtlLogText2("\r\nQ0cGetSendPacketCmn: ", reason);
    return 0;
  }
  QtlSartEntry record;
  QtlEngineLock();
  const WORD length = TakeQueued(cb, buffer, room, &record);
  QtlEngineUnlock();
  if (length == 0 || length == 0xFFFF) {
    if (broadcast) *broadcast = 0;
    return length;
  }
  FinishTaken(cb, driver, buffer, length, &record);
  if (route) std::memcpy(route, record.phys, kQtlPhysAddrSize);
  if (broadcast) *broadcast = record.flags & kSartFlagBroadcast;
  return length;
}

BYTE* Q0cGetSendStream(Q0Cb* cb, BYTE* start, BYTE* end, BYTE* route, BYTE* broadcast) {
  const char* reason = nullptr;
  const QtlProtocolRecord* driver = DriverOf(cb);
  if (!cb || !start || !end || !route || !broadcast) {
    reason = "NULL Arg";
  } else if (end < start) {
    reason = "Negative buffer size";
  } else if (cb->state != kQ0CbStatSession) {
    reason = "Bad state";
  } else if (!driver) {
    reason = "INVALID Q0Cb";
  }
  if (reason) {
    QtlLogText2("\r\nQ0cGetSendStream: ", reason);
    return nullptr;
  }
  // The queue's bytes are the engine lock's: the look and the take of every packet of the
  // batch happen under one hold of it, so a priority packet queued meanwhile cannot slip in
  // between a look and its take. What the taken bytes need afterwards (the driver's
  // before-send entry, the trace, the checksum) touches only this buffer, which belongs to
  // the calling send thread alone, and runs after the lock is left: the service thread
  // queues the next packets meanwhile instead of waiting for a whole batch's checksums.
  std::array<WORD, kBatchPackets> lengths;
  std::size_t count = 0;
  QtlSartEntry first;
  BYTE* pos = start;
  QtlEngineLock();
  const WORD firstLength = PeekValid(cb, &first);
  if (firstLength == 0) {
    cb->sendPending = 0;
    QtlEngineUnlock();
    return nullptr;
  }
  if (firstLength > static_cast<DWORD>(end - start)) {
    QtlEngineUnlock();
    return start;
  }
  const WORD taken = TakeQueued(cb, start, static_cast<DWORD>(end - start), &first);
  if (taken == 0 || taken == 0xFFFF) {
    QtlEngineUnlock();
    return nullptr;
  }
  lengths[count++] = taken;
  pos += taken;
  // A packet whose destination is still to be resolved always travels alone.
  if (!(first.flags & kSartFlagResolve)) {
    while (pos < end && count < lengths.size()) {
      QtlSartEntry next;
      const WORD length = PeekValid(cb, &next);
      if (length == 0 || length > static_cast<DWORD>(end - pos) ||
          (next.flags & kSartFlagResolve) ||
          (next.flags & kSartFlagBroadcast) != (first.flags & kSartFlagBroadcast) ||
          std::memcmp(next.phys, first.phys, kQtlPhysAddrSize) != 0) {
        break;
      }
      const WORD more = TakeQueued(cb, pos, static_cast<DWORD>(end - pos), &next);
      if (more == 0 || more == 0xFFFF) break;
      lengths[count++] = more;
      pos += more;
    }
  }
  QtlEngineUnlock();

  BYTE* at = start;
  for (std::size_t i = 0; i < count; ++i) {
    // Every batched packet shares the first one's route, so its record stands for all.
    QtlSartEntry record = first;
    FinishTaken(cb, driver, at, lengths[i], &record);
    if (i == 0) first = record;
    at += lengths[i];
  }
  std::memcpy(route, first.phys, kQtlPhysAddrSize);
  *broadcast = first.flags & kSartFlagBroadcast;
  return pos;
}

bool Q0cIsAnySend(Q0Cb* cb) {
  const char* reason = nullptr;
  if (!cb) {
    reason = "NULL Arg";
  } else if (cb->state != kQ0CbStatSession) {
    reason = "Bad state";
  } else if (!DriverOf(cb)) {
    reason = "INVALID Q0Cb";
  }
  if (reason) {
    QtlLogText2("\r\nQ0cIsAnySend: ", reason);
    return false;
  }
  QtlEngineLock();
  QtlSartEntry head;
  const bool any = PeekValid(cb, &head) != 0;
  if (!any) cb->sendPending = 0;
  QtlEngineUnlock();
  return any;
}

bool QtlSendProt(Q0Cb* cb, BYTE* packet, DWORD length, QtlSartEntry* route) {
  const QtlProtocolRecord* driver = DriverOf(cb);
  if (!driver) {
    QtlLogText(" SendProt: INVALID Q0Cb!");
    return false;
  }
  if (!packet) return false;
  const QtlLineDriverEntries& entries = driver->entries;
  if (entries.beforeSend) entries.beforeSend(cb, packet, length, route ? route->phys : nullptr);
  QtlTraceSend(packet, length);
  QtlLogPrintf(" SendQ0Cb:%p %s", static_cast<void*>(cb), driver->name);

  if (entries.sendWithRoute) {
    if (!route) {
      QtlLogText(" SendProt: no route record, skipped!");
      return false;
    }
    ResolveRoute(cb, driver, packet, length, route);
    QtlSetChecksum(packet, length);
    if (route->flags & kSartFlagBroadcast) {
      if (!entries.broadcastSend) {
        QtlLogText(" Broadcast not implemented for this protocol, skipped");
        return false;
      }
      entries.broadcastSend(cb, packet, length);
    } else {
      entries.sendWithRoute(cb, packet, length, route->phys);
    }
    return true;
  }

  if (!cb->packetBuffer || !entries.sendPacket) {
    QtlLogText(" SendAlign packet failed, skipped!");
    return false;
  }
  const DWORD room = DWORD{cb->maxPacketLen} + kQ0PacketHeadroom;
  if (!QtlCopyPacket(nullptr, cb->packetBuffer, room, packet, length)) {
    QtlLogText(" SendAlign packet failed, skipped!");
    return false;
  }
  // The queue rewrote the header on the way out; the peer's datagram check tests the sum.
  QtlSetChecksum(cb->packetBuffer, length);
  entries.sendPacket(cb, cb->packetBuffer, length);
  return true;
}

int QtlSendWakeProt(Q0Cb* cb) {
  const QtlProtocolRecord* driver = DriverOf(cb);
  if (!driver) {
    QtlLogText(" SendWakeProt: INVALID Q0Cb!");
    return 1;
  }
  if (cb->state != kQ0CbStatSession) {
    QtlLogText3(" SendWakeProt(", driver->name, "): Bad State!");
    return 1;
  }
  if (!driver->entries.sendWake) return 0;
  QtlEngineLock();
  if (cb->sendPending) {
    QtlEngineUnlock();
    return 1;
  }
  cb->sendPending = 1;
  QtlEngineUnlock();
  driver->entries.sendWake(cb);
  return 1;
}

bool QtlRecvPacket(Q0Cb* cb, DWORD* out, const BYTE* packet, DWORD length,
                   const BYTE* lineAddress) {
  if (out) *out = 0;
  const QtlProtocolRecord* driver = DriverOf(cb);
  if (!driver || !packet || length < kQtlShortHeaderSize) return true;
  QtlLogText2(" [0#R ", driver->name);
  if (cb->state == kQ0CbStatSession && driver->entries.receiveNotice) {
    driver->entries.receiveNotice(cb, const_cast<BYTE*>(packet), length,
                                  const_cast<BYTE*>(lineAddress));
  }
  QtlTraceRecv(packet, length);

  const BYTE flags = packet[1];
  const BYTE packetClass = packet[7];
  const bool session = (flags & kQtlFlagSession) != 0;
  if (!session && packetClass == kQtlClassProtocolMsg && packet[10] <= 1) {
    if (driver->entries.protMsg) {
      driver->entries.protMsg(cb, const_cast<BYTE*>(packet), length,
                              const_cast<BYTE*>(lineAddress));
    }
    return true;
  }
  const WORD kind = PacketKind(flags, packetClass);
  std::vector<BYTE> adjusted;
  if (!session && packetClass == kQtlClassSessionConfig) {
    // The driver's buffer stays as it came; the adjusted copy goes on.
    adjusted.assign(packet, packet + length);
    AdjustReceivedSessionConfig(adjusted.data(), length, cb, driver);
    packet = adjusted.data();
  }

  const bool extended = (flags & kQtlFlagExtended) != 0;
  QtlAddr dest;
  dest.net = packet[10];
  dest.port = packet[11];
  QtlAddr source;
  if (extended && length >= kQtlLongHeaderSize) {
    std::memcpy(dest.node, packet + 12, 6);
    source.net = packet[18];
    source.port = packet[19];
    std::memcpy(source.node, packet + 20, 6);
  }

  bool consumed = true;
  QtlEngineLock();
  if (cb->state != kQ0CbStatSession) {
    QtlLogText2(" NO Q0CB Session,", " packet dropped!");
  } else if (WORD divisor = Q3HlpGlobals()->simLossReceive;
             divisor != 0 && QtlRandom15() % divisor == 0) {
    QtlLogText2(" SimLoss-R! ", " packet dropped!");
  } else {
    QtlSartEntry results[kQtlRouteResultCapacity];
    const DWORD count = RouteReceived(cb, lineAddress, extended ? &source : nullptr, dest, kind,
                                      length, results, kQtlRouteResultCapacity);
    if (count == 0) {
      QtlLogText(" packet dropped!");
    } else {
      if (count > 1) QtlLogPrintf("\r\nSART route to %Iu dests ", static_cast<std::size_t>(count));
      QtlPacketQueue* full = nullptr;
      consumed = QtlQueueForRoutes(results, count, &full, packet, length, false) != 0;
    }
  }
  QtlEngineUnlock();
  QtlLogText("0#R]");
  return consumed;
}
