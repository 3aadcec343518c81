#pragma once
// The transport's view of a line driver: a fixed record of 16 entry points per line
// protocol number. The transport never knows what a line is; it only calls these entries
// with the line control block, and the driver calls back into the transport's receive,
// post and send services.
//
// The protocol table is constant in the program. A test (or a start-up that links the
// real drivers) may install another table of the same shape; the transport reads whichever
// is installed each time it looks a protocol up.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

struct Q0Cb;          // the line control block, owned by the line layer
struct QtlSartEntry;  // a session routing-table record
struct QtlArt;        // a line's address routing table

inline constexpr BYTE kQtlProtocolCount = 15;  // numbers 0..14
inline constexpr BYTE kQtlProtocolUdp = 9;     // "TCPIP"
inline constexpr BYTE kQtlProtocolTcp = 11;    // "TCP"
inline constexpr BYTE kQtlProtocolTcpV6 = 13;  // "TCPV6", the HTTP tunnel
inline constexpr std::size_t kQtlLineSlotCount = 16;

// Sizes of the line address a driver hands up with every received packet: a UDP sender's
// socket address, or a TCP peer's socket address followed by the 17-byte tunnel id.
inline constexpr std::size_t kQtlSockAddrSize = 32;
inline constexpr std::size_t kQtlTunnelIdSize = 17;
inline constexpr std::size_t kQtlLineAddressSize = kQtlSockAddrSize + kQtlTunnelIdSize;

// States of a line control block as drivers see them.
enum QtlLineStatus : BYTE {
  kQ0CbStatFree = 0,
  kQ0CbStatPool = 1,
  kQ0CbStatOpen = 2,
  kQ0CbStatListenRequested = 3,
  kQ0CbStatListen = 4,
  kQ0CbStatCalling = 5,
  kQ0CbStatSession = 6,
  kQ0CbStatNoMoreSession = 7,
  kQ0CbStatFailed = 8,
  kQ0CbStatHangingUp = 9,
  kQ0CbStatHungUp = 10,
  kQ0CbStatClosed = 11,
};

// Entry-point shapes. Slots 0 and 1 take nothing; every other slot takes the block first.
using QtlLineLoadFn = WORD (*)();
using QtlLineUnloadFn = void (*)();
using QtlLineCbFn = void (*)(Q0Cb* cb);
// `packet` is the packet itself, header and checksum complete; the transport leaves 100
// bytes free in front of it so that a driver may put its own framing there.
using QtlLineSendFn = void (*)(Q0Cb* cb, BYTE* packet, DWORD length);
using QtlLineDerefFn = void (*)(Q0Cb* cb, QtlSartEntry* entry);
// `route` is the 64-byte physical address of the packet's route record.
using QtlLineRouteFn = void (*)(Q0Cb* cb, BYTE* packet, DWORD length, BYTE* route);
// `value` is the caller's value; on the receive path, the packet's line address.
using QtlLineNoticeFn = void (*)(Q0Cb* cb, BYTE* packet, DWORD length, void* value);

// The 16 slots in their fixed order. An empty slot is null and is not called.
struct QtlLineDriverEntries {
  QtlLineLoadFn loadProtocol = nullptr;     // 0: 16-bit code, 0 = loaded
  QtlLineUnloadFn unloadProtocol = nullptr; // 1
  QtlLineCbFn openLine = nullptr;           // 2: leaves its outcome in the block's error field
  QtlLineCbFn call = nullptr;               // 3
  QtlLineCbFn listen = nullptr;             // 4
  QtlLineCbFn hangUp = nullptr;             // 5
  QtlLineCbFn closeLine = nullptr;          // 6
  QtlLineSendFn sendPacket = nullptr;       // 7: datagram drivers only
  QtlLineDerefFn derefSart = nullptr;       // 8
  QtlLineRouteFn sendWithRoute = nullptr;   // 9
  QtlLineSendFn broadcastSend = nullptr;    // 10
  QtlLineRouteFn resolveDest = nullptr;     // 11
  QtlLineRouteFn beforeSend = nullptr;      // 12
  QtlLineNoticeFn receiveNotice = nullptr;  // 13
  QtlLineNoticeFn protMsg = nullptr;        // 14: class 0xF9 messages to net 0 or 1
  QtlLineCbFn sendWake = nullptr;           // 15: set only by stream drivers
};

// A driver with a send-wake entry runs its own send threads and pulls packets; one without
// it gets each packet pushed through its send entry.
inline bool QtlIsStreamDriver(const QtlLineDriverEntries& entries) {
  return entries.sendWake != nullptr;
}

struct QtlProtocolRecord {
  BYTE number = 0;   // equal to the record's index
  BYTE present = 0;  // 1 when a driver exists for this number
  // Routing reuses an entry's block for a new packet only when both are 0.
  BYTE routeFlagA = 0;
  BYTE routeFlagB = 0;
  WORD addrCmpOffset = 0;  // first line-address byte the routing table compares
  WORD addrCmpLength = 0;  // how many it compares
  DWORD reserved = 0;
  const char* name = nullptr;  // also the INI section of per-protocol keys
  QtlLineDriverEntries entries;
};

// The built-in table of 15 records.
const QtlProtocolRecord* QtlDefaultProtocolTable();
// The installed table (the built-in one unless another was installed).
const QtlProtocolRecord* QtlGetProtocolTable();
// Installs a table of 15 records, which must outlive its use; null puts the built-in one
// back. Only while no line is open: the transport keeps copies of entries in its blocks.
void QtlSetProtocolTable(const QtlProtocolRecord* table);
// The installed record of a protocol, or null above 14.
const QtlProtocolRecord* QtlProtocolRecordFor(DWORD protocol);

// Driver results: the transport result code in the high half, the socket or system error
// in the low half. A failed block keeps the halves in its result and protocol-error fields.
inline DWORD QtlLineResult(WORD code, WORD systemError) {
  return (static_cast<DWORD>(code) << 16) | systemError;
}
inline WORD QtlLineResultCode(DWORD result) { return static_cast<WORD>(result >> 16); }
inline WORD QtlLineResultError(DWORD result) { return static_cast<WORD>(result & 0xFFFF); }

// The first member of every driver's per-line record that a block points to, for protocols
// whose stations are kept in an address routing table; the driver creates and fills it.
struct QtlLineRecord {
  QtlArt* art = nullptr;
};

// The hardware form of a transport address: its six-byte node. 0 on success; non-zero
// (leaving `hwAddr` alone) for a null argument or a node of all zeros or all ones, which
// no adapter carries.
DWORD QtlAddrToHwAddr(const QtlAddr* addr, BYTE* hwAddr);

// UDP driver entries named by the transport. Until the UDP driver is built they are stubs:
// loading reports the protocol not available, so no UDP line is ever opened, and the rest
// only trace.
inline constexpr WORD kQtlLineNotAvailable = 2102;
WORD QtlUdpLoadProtocol();
void QtlUdpUnloadProtocol();
void QtlUdpOpenLine(Q0Cb* cb);
void QtlUdpCallOrListen(Q0Cb* cb);
void QtlUdpHangUp(Q0Cb* cb);
void QtlUdpCloseLine(Q0Cb* cb);
void QtlUdpSendPacket(Q0Cb* cb, BYTE* packet, DWORD length);
void QtlUdpDerefSart(Q0Cb* cb, QtlSartEntry* entry);
void QtlUdpSendBroadcastList(Q0Cb* cb, BOOL skipOwnAddresses);
// `udpAddr` is the IPv4 address (4 bytes) and port (2 bytes), network byte order.
void QtlTcpIpPutEntry(Q0Cb* cb, const QtlAddr* addr, const BYTE* udpAddr);
