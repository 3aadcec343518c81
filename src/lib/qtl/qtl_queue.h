#pragma once
// Packet sending and the packet queues between the engine and the line drivers: every
// packet the engine sends goes through QtlSendPacket, which routes it and queues it once per
// destination; the drivers' send sides and the engine's service thread take the entries.
//
// A queue entry is a route record (QtlSartEntry) followed by the packet.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_sart.h"
#include "platform/sys/types.h"

// Results of QtlSendPacket.
inline constexpr signed char kQtlSendSent = 1;
inline constexpr signed char kQtlSendNotNow = 0;
inline constexpr signed char kQtlSendImpossible = -1;
inline constexpr signed char kQtlSendDuplicate = -2;

// Results of QtlQueueForRoutes.
inline constexpr signed char kQtlQueueAll = 2;
inline constexpr signed char kQtlQueueSome = 1;

// Sizes of the engine's receive queues and the room plain packets must leave free.
inline constexpr DWORD kQtlControlQueueSize = 12640;
inline constexpr DWORD kQtlNakQueueSize = 25280;
inline constexpr DWORD kQtlBulkQueueSize = 0x300000;
inline constexpr DWORD kQtlQueueReserve = 602;

// `header.payloadLength` is the data length; `data` may be null. Without `dest` the header's
// own destination is used.
signed char QtlSendPacket(const QtlPacketHeader& header, const void* data, const QtlAddr* dest,
                          bool sessionTraffic, bool useFromNet, bool noWake);
// `fullQueue` receives the queue that refused the packet (may be null).
signed char QtlQueueForRoutes(QtlSartEntry* routes, DWORD count, QtlPacketQueue** fullQueue,
                              const BYTE* packet, DWORD length, bool ownDelivery);
// `cb` null takes SELF entries (the engine's receive queues).
WORD Qtl1v2ExtractPkt(QtlPacketQueue* queue, Q0Cb* cb, QtlSartEntry* route, BYTE* buffer,
                      DWORD room);
WORD QtlPeekQueued(QtlPacketQueue* queue, Q0Cb* cb, QtlSartEntry* route);
// A block with queued packets (unlinked), kQtlLineWorkEnd when only the receive queues
// have data, null when nothing waits.
Q0Cb* QtlNextLineWork();
void QtlUnlinkLineWork(Q0Cb* cb);
bool Qtl1v2SendWakeProts(bool checkReceiveQueues);
bool QtlNakQueueBusy();
// Whether the NAK queue holds anything, read without the engine lock (a moment's staleness
// is allowed: see qtl_queue.cpp).
bool QtlNakQueueNotEmpty();
// Room in the packet queues: the mark moves on whenever an entry is taken out of any queue.
// Take the mark before offering a packet; when the offer is refused, QtlWaitQueueRoom waits
// until some queue has given room back since that mark (true) or `timeoutMs` passed (false).
std::uint32_t QtlQueueRoomMark();
bool QtlWaitQueueRoom(std::uint32_t mark, DWORD timeoutMs);
using QtlLineRoutine = bool (*)(Q0Cb* cb, void* argument);
bool QtlForEachLine(QtlLineRoutine routine, void* argument);
// True while some line's send queue still holds packets (the close waits for this).
bool QtlAnyLineHasQueued();

// The engine's receive queues (made by the open, destroyed by the close).
QtlPacketQueue* QtlControlQueue();
QtlPacketQueue* QtlNakQueue();
QtlPacketQueue* QtlBulkQueue();
bool QtlReceiveQueuesCreate();
void QtlReceiveQueuesDestroy();

// ---- tests ----

// Stand-ins for the calls into routing, local delivery and the engine that the queueing and
// the Q0 paths make, so that they can be driven before (or without) those layers. A null
// member keeps the real call; a null record puts every real call back.
struct QtlQueueTestHooks {
  DWORD (*routeReceived)(Q0Cb* cb, const BYTE* physSource, const QtlAddr* source,
                         const QtlAddr& dest, WORD kind, DWORD length, QtlSartEntry* results,
                         DWORD capacity) = nullptr;
  DWORD (*routeSend)(const QtlAddr& dest, QtlSartEntry* results, DWORD capacity) = nullptr;
  void (*dispatch)(const BYTE* packet, DWORD length, bool fromLine) = nullptr;
  void (*canSndMore)() = nullptr;
  void (*serviceWake)() = nullptr;
  bool (*sendPump)(Q0Cb* cb) = nullptr;
  // Stands in for QtlWaitQueueRoom's wait, so that a test of a wait's outcome need not
  // spend its time for real.
  bool (*waitQueueRoom)(std::uint32_t mark, DWORD timeoutMs) = nullptr;
};
void QtlSetQueueTestHooks(const QtlQueueTestHooks* hooks);
const QtlQueueTestHooks* QtlQueueTestHooksInUse();  // null when none are set
