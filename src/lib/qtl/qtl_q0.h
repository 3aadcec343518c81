#pragma once
// Layer 0 of the transport: the line control block of every open line and of every session
// that shares a line, opening and closing line protocols, the slave blocks of shared lines,
// the reports that drivers make to the owner, and the receive and send paths between the
// line drivers and the upper transport.
//
// Locks: the engine lock (the recursive lock in the global record) guards block states, the
// send-pending marks, the master/slave chains and the send queues. It is always taken
// before the routing table's lock, and no driver entry is called while it is held except
// the receive-notice and protocol-message entries.

#include <cstddef>
#include <cstdint>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

struct Cb0tEntry;

// A byte ring of queued packets with its flow-control marks. The engine's three receive
// queues and every line's send queue are of this kind.
struct QtlPacketQueue {
  Q3HlpStreamCir ring{};
  DWORD sem = 0;            // dynamic semaphore slot, signalled when room comes back
  BYTE ready = 0;           // the room mark: cleared when a packet did not fit
  BYTE wantsCanSndMore = 0; // a sender waits for room: post CanSndMore when it comes
};

using Q0CbPostRoutine = void (*)(Q0Cb* cb);

// Statistics counters of a block, in their reported order.
enum Q0CbCounter : int {
  kQ0CntReceived = 0,
  kQ0CntBufferFull = 1,
  kQ0CntChecksum = 2,
  kQ0CntFourth = 3,
  kQ0CntSent = 4,
  kQ0CntSendRefused = 5,
  kQ0CntCount = 6,
};

// The end mark of the lines-with-work list; null means "not on the list".
inline Q0Cb* const kQtlLineWorkEnd = reinterpret_cast<Q0Cb*>(std::uintptr_t{1});

inline constexpr WORD kQ0ErrWrongState = 300;
inline constexpr WORD kQ0ErrNoDriver = 303;
inline constexpr WORD kQ0ErrNoLineEntry = 313;
// A line request refused because the transport is closed or closing: the transport holds
// nothing of the block and will report nothing more about it.
inline constexpr WORD kQ0ErrTransportClosed = 314;
inline constexpr WORD kQ0ErrNoDriverOpen = 0x12F;  // the open-line result when no driver serves
inline constexpr WORD kQ0SndErrNoMoreSession = 0x131;

// Room kept in front of a packet in a block's buffer for the driver's own framing.
inline constexpr DWORD kQ0PacketHeadroom = 100;

// The line control block. Owned by whoever opened it (the session and network manager, a
// test); the transport only changes the fields it names.
struct Q0Cb {
  BYTE protocol = 0;
  BYTE state = kQ0CbStatFree;
  WORD protErr = 0;     // "ProtErr"
  WORD sndProtErr = 0;  // "SndProtErr": non-zero ends the session after the current send
  WORD err = 0;         // "Err" / "Q0CbHdErr": the result of opening the line, 0 = open
  WORD sndErr = 0;      // "SndErr"
  BYTE headerTemplate[kQtlLongHeaderSize] = {};  // first byte 0xD3 once opened

  // Set by the owner before the block is opened.
  Q0CbPostRoutine listenPost = nullptr;
  Q0CbPostRoutine noMoreSessionPost = nullptr;
  Q0CbPostRoutine hangUpPost = nullptr;

  // Copied from the protocol table when the block is opened.
  QtlLineCbFn openLine = nullptr;
  QtlLineCbFn closeLine = nullptr;
  QtlLineCbFn call = nullptr;
  QtlLineCbFn listen = nullptr;
  QtlLineCbFn hangUp = nullptr;

  DWORD sendQueueWord = 0;   // bookkeeping of the send queue
  QtlPacketQueue sendQueue;  // emptied by the driver's send side
  DWORD sendQueueSize = 0;   // bytes; used when the queue (or a slave's) is made

  WORD maxPacketLen = 0;      // "MaxPacketLen": largest packet sent on the line
  WORD readMaxPacketLen = 0;  // "ReadMaxPacketLen": largest packet received
  // The size of the driver's receive buffer, given to the open (clamps ReadMaxPacketLen).
  DWORD receiveBufferSize = 0;
  void* lineData = nullptr;   // the driver's own line record
  BYTE extHeader = 0;         // packets of this line use the 26-byte header

  WORD net = 0;       // default 1
  WORD netAlias = 0;  // a second number under which the same net is known
  WORD net3 = 0;
  BYTE ownNode[6] = {};
  BYTE sessionNode[6] = {};

  volatile BYTE sendPending = 0;  // a wake or a packet is with the driver, not yet answered
  BYTE slaveFlag = 0;             // cleared in a new slave
  BYTE routingFlag = 0;           // routing skips blocks with this set

  BYTE* packetBuffer = nullptr;   // MaxPacketLen + 100 bytes
  DWORD counters[kQ0CntCount] = {};

  Q0Cb* master = nullptr;     // a master points to itself
  Q0Cb* nextSlave = nullptr;  // the chain of slaves starts at the master
  Q0Cb* workLink = nullptr;   // lines-with-work list; null = not listed
  Cb0tEntry* lineEntry = nullptr;  // the layer-1 line-table entry, when one holds the block

  // The values the packet routines need, built from the fields above.
  QtlLineParams LineParams() const {
    QtlLineParams p;
    p.maxSendSize = maxPacketLen;
    p.maxReceiveSize = readMaxPacketLen;
    p.extendedHeaders = extHeader != 0;
    for (int i = 0; i < 6; ++i) p.ownNode[i] = ownNode[i];
    return p;
  }
};

// The engine lock (recursive).
inline void QtlEngineLock() { OsLockEnter(&Q3HlpGlobals()->engineLock); }
inline void QtlEngineUnlock() { OsLockLeave(&Q3HlpGlobals()->engineLock); }

// ---- protocols, slave blocks, reports to the owner ----

inline constexpr WORD kQ0ProtIllegal = 0xFFF0;
inline constexpr WORD kQ0ProtNotOpen = 0xFFF1;
inline constexpr WORD kQ0ProtAlreadyOpen = 0xFFF2;
inline constexpr WORD kQ0ProtNoDriver = 0xFFF3;
inline constexpr WORD kQ0ProtClosed = 65535;
inline constexpr WORD kQ0ProtNotRequested = 0xFFFE;

// `status` has kQtlProtocolCount entries.
WORD Q0cOpenProtocol(WORD* status, DWORD protocol);
WORD Q0cCloseProtocol(WORD* status, DWORD protocol);
// With `buffersLater` the slave gets no packet buffer and no send queue (and so no
// semaphore slot) until Q0cMakeSlaveBuffers: a peer that never sends a packet the line
// accepts then costs only the block. Until then packets routed to it are refused as to a
// line without a queue.
Q0Cb* Q0cNewSlaveQ0Cb(Q0Cb* cb, bool buffersLater = false);
// Gives a slave made with `buffersLater` its packet buffer and send queue; true when it
// has both (also when it had them already).
bool Q0cMakeSlaveBuffers(Q0Cb* cb);
void Q0cFreeSlaveQ0Cb(Q0Cb* cb, int removeRoutes);
void QtlListenPost(Q0Cb* cb);
// Marks a hung-up block closed and gives its owner the closed report. The first is the
// kernel queue's runner, which holds the reservation; the second is for a caller that
// does not (the transport's close reporting the lines it ended).
void QtlMarkQ0CbClosed(Q0Cb* cb);
void QtlReportQ0CbClosed(Q0Cb* cb);
const char* QtlProtocolName(DWORD protocol);
const char* QtlSnmCommandName(DWORD command);
const char* QtlQ1ModeName(DWORD mode);

// ---- receive and send paths ----

// Packet kinds derived from a received packet.
inline constexpr WORD kQtlKindData = 0x001;
inline constexpr WORD kQtlKindCall = 0x002;
inline constexpr WORD kQtlKindCallReturn = 0x004;
inline constexpr WORD kQtlKindHangUp = 0x008;
inline constexpr WORD kQtlKindRpcCall = 0x010;
inline constexpr WORD kQtlKindRpcReturn = 0x020;
inline constexpr WORD kQtlKindName = 0x040;
inline constexpr WORD kQtlKindProtocolData = 0x080;
inline constexpr WORD kQtlKindMulti = 0x100;

// Called by drivers. `lineAddress` is the sender's line address (kQtlLineAddressSize bytes)
// or null.
void QtlRecvDatagram(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* lineAddress);
// Returns the position up to which [start, end) was consumed.
const BYTE* QtlRecvStream(Q0Cb* cb, const BYTE* start, const BYTE* end, const BYTE* lineAddress);
// QtlRecvStream for a driver that frames the stream itself: [start, end) is one whole packet
// that QtlFrameCheck has just passed, its bytes untouched since. The packet is checked and
// delivered as QtlRecvStream does, except that its checksum is not summed a second time.
const BYTE* QtlRecvFramedPacket(Q0Cb* cb, const BYTE* start, const BYTE* end, const BYTE* lineAddress);
void QtlSendPost(Q0Cb* cb);
// The next queued packet into `buffer`: its length, 0 when none, 65535 when an invalid
// entry was skipped instead. `route` receives the 64-byte physical address, `broadcast`
// 0x10 or 0.
WORD Q0cGetSendPacketCmn(Q0Cb* cb, BYTE* buffer, DWORD room, BYTE* route, BYTE* broadcast);
// Fills [start, end) with queued packets that belong together; the new fill position, the
// start when the next packet does not fit, null when nothing is queued or on error.
BYTE* Q0cGetSendStream(Q0Cb* cb, BYTE* start, BYTE* end, BYTE* route, BYTE* broadcast);
bool Q0cIsAnySend(Q0Cb* cb);

struct QtlSartEntry;
bool QtlSendProt(Q0Cb* cb, BYTE* packet, DWORD length, QtlSartEntry* route);
int QtlSendWakeProt(Q0Cb* cb);
// `out` is set to 0. True when the packet was consumed or dropped, false when its delivery
// queue was full.
bool QtlRecvPacket(Q0Cb* cb, DWORD* out, const BYTE* packet, DWORD length,
                   const BYTE* lineAddress);
