#pragma once
// The UDP line (protocol 9, "TCPIP"): one transport packet per datagram. A line opens one
// socket per local IPv4 address (at most 8), runs a receive thread per socket and one send
// thread, and learns where stations are from what it receives: each sender goes into the
// line's address table with the socket it came in on and up to seven further addresses it
// was also heard from. A packet for a known station goes to its addresses (or by the stream
// socket of a station reached over TCP); one for all stations, or for a station not yet
// known, fans out by broadcast, multicast, the two extra destinations, the core's stations
// that the table knows, one station per known net and the user-defined broadcast list. A
// call to any node first tries the address its name carries. One process-wide monitor
// watches the machine's addresses and gives lines that were not pinned a socket on each new
// one.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/lines/udp_addr.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_sart.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

// The transport services the line calls. They default to the transport's own; tests put
// small fakes in their place.
struct UdpTransportPort {
  // A received packet (checked, own echoes and refused senders dropped) goes up here.
  void (*receive)(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE* lineAddress);
  // The packet handed to the send entry has been dealt with.
  void (*sendDone)(Q0Cb* cb);
  void (*listenPost)(Q0Cb* cb);
  void (*noMoreSession)(Q0Cb* cb);
  // Non-zero when the sender's transport address is allowed.
  int (*addrAllowed)(const QtlAddr* addr);
  // Hands a name packet to the name-service client; true when it took it.
  bool (*relay)(const BYTE* packet, Q0Cb* cb);
  WORD (*random15)();
  // The open line of a net, for addresses that the name service found.
  Q0Cb* (*lineOfNet)(BYTE net);
  // The core's station table, one 8-byte station (net, port, node) per call; false at the end.
  bool (*stationWalk)(DWORD* position, BYTE* station);
  // The machine's IPv4 addresses (network order), at most `maximum`; -1 when unreadable.
  int (*localAddresses)(DWORD* out, int maximum);
};
UdpTransportPort* UdpPort();
// Puts the transport's own services back.
void UdpPortReset();

inline constexpr DWORD kUdpDfThreshold = 512;
inline constexpr DWORD kUdpTicketSlotBytes = 512;
inline constexpr DWORD kUdpRecvBufferBytes = 1900544;
inline constexpr DWORD kUdpSendBufferBytes = 5242880;

// The driver's line record; the block's lineData points to it. The configuration fields
// are filled by the line set-up before the open; the driver owns the rest.
struct UdpLine : QtlLineRecord {
  // ---- configuration ----
  char manualAddress[32] = {};  // empty or leading space: find the addresses
  WORD udpOwnPort = 0;          // host order before the open, network order after
  WORD udpPeerPort = 0;         // likewise
  WORD udpPacketSize = 1472;
  WORD artSize = 0;             // 0 = 200
  WORD noDnsForCalls = 0;
  WORD userListCount = 0;       // Q0CbTiNumberOfIpListEntries
  const char (*userListNames)[kUdpListNameSize] = nullptr;
  const UdpBinaryListEntry* userListBinary = nullptr;
  BYTE broadcastOn = 1;
  BYTE multicastOn = 0;
  DWORD multicastAddr = 0;      // network order; 0 = the engine's random group
  WORD multicastTtl = 0;        // 0 = 127
  BYTE transportFlags = 0;      // bit 0: names public, node address kept plain
  BYTE appKind = 0;

  // ---- driver state ----
  IpListEntry* ipList = nullptr;  // Q0CbTipIpList
  WORD ipListCount = 0;
  DWORD localAddrs[kUdpMaxLocal] = {};  // host order
  SOCKET sockets[kUdpMaxLocal] = {};    // 0 = none
  BYTE netHeardOn[kUdpMaxLocal] = {};
  BYTE dfState[kUdpMaxLocal] = {};      // 0 off, 1 on, 0xFF unknown
  std::vector<BYTE> recvBuffers[kUdpMaxLocal];
  // Grows while the line runs (the address monitor adds sockets): a socket's slots are
  // filled before the count that makes them visible.
  std::atomic<DWORD> socketCount{0};
  sockaddr_in bindSockAddr{};
  DWORD broadcastAddr = 0xFFFFFFFF;     // network order
  sockaddr_in multicastDest{};
  char multicastGroupText[32] = {};
  BYTE portBySystem = 0;
  BYTE netByte = 0;

  std::atomic<int> threadCount{0};
  std::atomic<int> recvThreadCount{0};
  std::atomic<bool> stopSend{false};
  std::atomic<bool> stopRecv{false};
  std::atomic<bool> started{false};

  // The send slot: one pending packet at a time.
  std::mutex sendMutex;
  std::condition_variable sendWake;
  BYTE* pendingPacket = nullptr;
  DWORD pendingLength = 0;
  bool pending = false;
  // Received packets of all sockets are handled one at a time.
  std::mutex recvMutex;

  // The address table and its entries; beside each entry, the stream socket by which the
  // station is reached over TCP (set by the TCP side) and its state (2: not to be used).
  QtlArt artStore{};
  std::vector<QtlArtEntry> artEntries;
  struct ArtStream {
    SOCKET socket = 0;
    BYTE state = 0;
  };
  std::vector<ArtStream> artStreams;
};

// ---- the driver entries ----

WORD QtlUdpOpenProtocol();
void QtlUdpCloseProtocol();
// Opens the line on `cb` (lineData: a UdpLine with its configuration). The outcome is in
// cb->err and cb->protErr.
void QtlUdpOpenCb(Q0Cb* cb);
// Call and listen alike: starts the threads, sets the state and posts the listen.
void QtlUdpStart(Q0Cb* cb);
void QtlUdpLineHangUp(Q0Cb* cb);
void QtlUdpRelease(Q0Cb* cb);
void QtlUdpQueueSend(Q0Cb* cb, BYTE* packet, DWORD length);

// Fills the protocol record of protocol 9 of `table` (kQtlProtocolCount records).
void QtlUdpFillRecord(QtlProtocolRecord* record);
// Installs a table whose protocol 9 is this driver (the rest as built in).
void QtlUdpInstall();

// ---- the transport's settings that the lines read ----

// The two extra destinations every packet for all stations also goes to ("host[:port]";
// the first only when `firstOn`). Resolved on first use and again when a text changes.
void UdpSetExtraDestinations(bool firstOn, const char* first, const char* second);
// The transport keeps call tickets: each line's address table gets a 512-byte area per
// entry.
void UdpSetCallTickets(bool on);
// The owner's routine told the machine's usable IPv4 addresses (network order) whenever they
// change, and an empty list when the monitor ends. May be null.
using UdpAddressChangeRoutine = void (*)(const DWORD* addresses, int count);
void QtlUdpSetAddressChangeRoutine(UdpAddressChangeRoutine routine);

// ---- the address monitor (one per process) ----

inline constexpr int kUdpMonitorLines = 100;
inline constexpr int kUdpMonitorAddresses = 100;
inline constexpr DWORD kUdpMonitorPeriodMs = 5000;
// A started line is registered; the first registration starts the monitor thread, the last
// unregistration stops it and waits for it. False when the table is full.
bool QtlUdpMonitorRegister(Q0Cb* cb);
void QtlUdpMonitorUnregister(Q0Cb* cb);
// Makes the monitor look at the addresses now rather than at the end of its period.
void QtlUdpMonitorWake();
// 0 not started, 1 running, 2 ended.
int QtlUdpMonitorState();
// Passes the monitor has finished (each ends after the lines and the owner were told).
DWORD QtlUdpMonitorPasses();
// The machine's addresses (network order) as one pass of the monitor found them: lines
// whose addresses are not pinned get a socket on each address they lack (8 at most), and
// the owner is told when the usable addresses changed.
void QtlUdpAddressesChanged(const DWORD* addresses, int count);
// The usable addresses the monitor keeps (network order); returns their number.
int QtlUdpUsableAddresses(DWORD* out, int maximum);

// ---- stations reached over TCP ----

// The TCP side's way in: station `station` of the line is reached by stream socket `socket`
// in `state` (2: not to be used). False when the line's table does not hold the station.
bool UdpArtSetStream(Q0Cb* cb, const QtlAddr& station, SOCKET socket, BYTE state);
// The station's stream socket and state; false when the table does not hold the station.
bool UdpArtGetStream(Q0Cb* cb, const QtlAddr& station, SOCKET* socket, BYTE* state);

// ---- pieces, for the driver's own use and tests ----

// Sends a call straight to the address named in it: the name at `nameAt` of the packet
// (`nameLength` bytes) resolved as a transport name, with a look-up by name only with
// `searchDns`. True when it was sent.
bool QtlDirectAddressCall(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                          DWORD nameAt, DWORD nameLength, bool searchDns);
// Sends to each station of the core's station table that the line's table knows (on the
// line's net); with `checkUserList`, not to one the user broadcast list already reaches.
void QtlUdpNetSearch(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                     bool checkUserList);

// Handles one received datagram of socket `index`; `sender` is the native address.
void QtlUdpProcessReceived(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length,
                           const sockaddr_in& sender, int index);
// Sends `packet` on socket `index`, with don't-fragment on for packets above 512 bytes
// and off for the rest. 0 or a WSA error.
int QtlUdpSocketSend(UdpLine* line, int index, const sockaddr_in* to, const BYTE* packet,
                     DWORD length);
// Sends to `count` consecutive addresses from `address` (network order), skipping
// addresses ending in 0; `socketIndex` -1 = every socket.
void QtlUdpSendTo(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length, DWORD address,
                  WORD port, WORD count, int socketIndex);
void QtlUdpSendToAll(Q0Cb* cb, UdpLine* line, const BYTE* packet, DWORD length, bool relayed);
// The name-service client's address routine: a found station's UDP address (a whole name
// entry as the server returned it) into the address table of the line of `net`.
void QtlUdpNameAddress(BYTE net, const BYTE* entry);
// The ART entry's socket index, or -1 for every socket.
int UdpArtSocket(const QtlArtEntry& entry);
