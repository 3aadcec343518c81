#pragma once
// The TCP line driver (protocols 11 "TCP" and 13 "TCPV6"): its line record TPC with up to
// six connection records TPC_EACH, the entry points the transport calls through the
// protocol table, the call set-up with its first call thread, the connect of one
// connection, the raw packet framing on a TCP byte stream, the session posts and the
// hang-up.
//
// An outgoing call runs each connection through the tunnel client; a listening line hands
// its socket to the incoming server. Both neighbours are reached through TcpLineNeighbours
// so that either can be replaced by a small fake.
//
// Results are 32-bit: the transport code in the high half, the socket or system error in
// the low half (QtlLineResult).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib/lines/http_parser.h"
#include "lib/lines/sock_layer.h"
#include "lib/lines/tunnel_proto.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

struct HttpSrvListener;
struct TPC;

// ---- constants ----

inline constexpr int kTcpMaxConnections = 6;
inline constexpr int kTcpMaxAddresses = 8;
inline constexpr DWORD kTcpMinPacket = 6000;
inline constexpr DWORD kTcpMaxPacket = 65280;
inline constexpr int kTcpConnectTimeoutSec = 10;
inline constexpr int kTcpRecvTimeoutMs = 30000;
inline constexpr DWORD kTcpSysRecvBuffer = 1900544;
inline constexpr DWORD kTcpSysSendBufferBefore = 2228224;
inline constexpr DWORD kTcpSysSendBufferAfter = 5242880;
inline constexpr WORD kTcpDefaultProxyPort = 3128;
inline constexpr WORD kTcpHttpPort = 80;
// A failed connect of connection 0 within this time is tried once more without the own port.
inline constexpr DWORD kTcpQuickFailMs = 5000;
inline constexpr WORD kTcpDefaultGracefulMs = 4464;
inline constexpr DWORD kTcpRemainingStartDelayMs = 3000;
inline constexpr int kTcpRingSlots = 4;
inline constexpr DWORD kTcpSlotHeaderRoom = 10240;

// Codes of this driver (high half of a result).
inline constexpr WORD kTcpErrNotOpen = 300;
inline constexpr WORD kTcpErrNoCode = 305;
inline constexpr WORD kTcpErrHangupReceived = 323;
inline constexpr WORD kTcpErrSemaphore = 2103;
inline constexpr WORD kTcpErrThread = 2104;
inline constexpr WORD kTcpErrConnect = 2114;
inline constexpr WORD kTcpErrRecv = 2117;
inline constexpr WORD kTcpErrSend = 2118;
inline constexpr WORD kTcpErrListenMemory = 2120;
inline constexpr WORD kTcpErrCallMemory = 2128;
inline constexpr WORD kTcpErrNoAddress = 303;  // with WSAEADDRNOTAVAIL: nothing left to call

// Reasons handed to the hang-up routines.
inline constexpr int kTcpHangUpByCore = 6;
inline constexpr int kTcpHangUpSlavesOfLine = 2;
inline constexpr int kTcpHangUpEndLine = 3;

// bindRecvPortMode.
inline constexpr BYTE kTcpBindAuto = 0;
inline constexpr BYTE kTcpBindAlways = 1;
inline constexpr BYTE kTcpBindNever = 0xFF;

// ---- what the owner gives a line before opening it ----
//
// Our control block does not carry the call parameters of a TCP line, so the owner hands
// them to the driver per block before OpenCb. The driver keeps its own copy; ports are
// host order here (the line's copies in network order between OpenCb and CloseCb).
inline constexpr std::size_t kTcpHostTextSize = 256;
struct TcpLineSettings {
  QtlName ownAddress;   // type 2 (IPv4), 1 (node) or a host text; all zero: any
  QtlName callAddress;
  WORD ownPort = 0;
  WORD callPort = 0;
  char httpHost[kTcpHostTextSize] = {};
  char httpUri[kTcpHostTextSize] = {};
  BYTE callAlsoListen = 0;  // above 1: the calling line also listens
  BYTE fastCall = 0;        // the way is known to be settled from the start
  WORD cfgMaxPacket = 0;    // 6000..65280, else 65280
  BYTE listenFlag = 0;      // set by the driver's listen
  WORD pollSeconds = 0;
};
// Stores (or replaces) the settings of a block; null removes them. Blocks without settings
// listen on any address and call nothing.
void QtlTcpSetLineSettings(Q0Cb* cb, const TcpLineSettings* settings);
// The block's settings, or null. Valid until the settings of the block are removed.
TcpLineSettings* QtlTcpLineSettings(Q0Cb* cb);

// ---- records ----

// The TCP statistics of one connection: `family` is the (native) address family while
// the statistics are usable, 0 otherwise.
struct TcpStatsRow {
  BYTE family = 0;
  SOCKET socket = INVALID_SOCKET;
  sockaddr_storage local{};
  sockaddr_storage remote{};
};

// One request slot of the tunnel client's ring.
struct TcpRequestSlot {
  BYTE* buffer = nullptr;  // kTcpSlotHeaderRoom + requestBufSize bytes; the body at +10240
  DWORD bodyLength = 0;
  BYTE extraCount = 0;     // requests packed behind the first
  BYTE kind = 0;
};

struct TPC_EACH {
  TPC* line = nullptr;
  BYTE index = 0;
  std::atomic<SOCKET> socket{INVALID_SOCKET};
  DWORD lock = 0;  // semaphore slot; taken before, never inside, lineLock
  BYTE* rcvBuf = nullptr;  // maxRecvPacket bytes
  WORD rcvBegin = 0;
  WORD rcvEnd = 0;
  DWORD rcvEndedSem = 0;
  DWORD sendPermitSem = 0;
  // Held while the connection thread runs; its thread releases it as its last act. A
  // connection with this semaphore is one the hang-up waits for.
  DWORD threadSem = 0;
  char hostText[kTcpHostTextSize + 8] = {};
  BYTE addrIndex = 0;
  BYTE addrRound = 0;
  std::atomic<BYTE> firstPacketSeen{0};
  signed char mode = 0;
  std::atomic<BYTE> stop{0};
  // Peer socket address (32 bytes, native), then the 16 random id bytes and the counter.
  BYTE lineAddress[kQtlLineAddressSize] = {};
  sockaddr_storage ourAddrAsSeen{};
  TcpStatsRow tcpRow;

  // The tunnel client's state of this connection.
  BYTE backoff = 0;
  BYTE tcpRefused = 0;
  BYTE esetCount = 0;
  SHORT depth = 0;
  std::atomic<BYTE> closeAfter{0};
  BYTE firstRequest = 0;
  BYTE fillerCount = 0;
  DWORD requestSeq = 0;
  BYTE retryReason = 0;
  BYTE closingAfterSkip = 0;
  WORD skipCount = 0;
  std::atomic<BYTE> waitingForSend{0};
  BYTE errorSeen = 0;
  TcpRequestSlot slots[kTcpRingSlots];
  BYTE sendIndex = 0;   // slot * 16 + request number
  BYTE respIndex = 0;
  BYTE retryIndex = 0;
  HttpParser parser{};
  std::intptr_t thread = 0;      // the connection (send) thread
  std::intptr_t rcvThread = 0;
  std::atomic<BYTE> running{0};  // the connection thread has started and not ended
  DWORD attemptStartTick = 0;
  BYTE repeatedAttempt = 0;      // the next connect binds without the own port
};

struct TPC {
  Q0Cb* q0cb = nullptr;
  HttpSrvListener* listener = nullptr;
  TPC* nextOnListener = nullptr;
  SockAddrRec bindAddr{};
  SockAddrRec addrList[kTcpMaxAddresses]{};
  BYTE ipv6Line = 0;
  BYTE callMode = 0;
  BYTE bindRecvPortMode = kTcpBindAuto;
  BYTE addrCount = 0;
  std::atomic<BYTE> stopping{0};
  std::atomic<BYTE> hangupReceived{0};
  std::atomic<BYTE> sessionPosted{0};
  std::atomic<BYTE> pathReady{0};
  BYTE probeOwner = 0;
  BYTE connectDepth = 0;
  BYTE viaProxy = 0;
  BYTE readyMask = 0;
  DWORD requestBufSize = 0;
  DWORD maxPacket = 0;
  DWORD sendWakeSem = 0;
  DWORD initThreadSem = 0;
  std::atomic<DWORD> callGateSem{0};
  DWORD lineLock = 0;
  BYTE logRequests = 0;
  BYTE logResponses = 0;
  std::intptr_t firstThread = 0;
  TcpLineSettings settings;  // the owner's settings, ports in network order
  TPC_EACH* conns = nullptr;  // kTcpMaxConnections records for a calling line, else null
};

// ---- neighbours ----

struct QtlSartEntry;
struct TcpLineNeighbours {
  // Incoming server. Unset entries are skipped; listening (and a call that also listens)
  // then fails with 2102/2.
  DWORD (*listenOpen)(TPC* line) = nullptr;
  void (*listenClose)(TPC* line) = nullptr;
  void (*retainListener)(HttpSrvListener* listener) = nullptr;
  void (*releaseListener)(HttpSrvListener* listener) = nullptr;  // the lock-taking form
  bool (*lineReferenced)(TPC* line) = nullptr;
  void (*endLine)(TPC* line, int reason) = nullptr;
  void (*hangUpLine)(TPC* line, int reason) = nullptr;
  void (*hangUpSlave)(Q0Cb* slave, int reason) = nullptr;
  void (*derefSart)(Q0Cb* slave, QtlSartEntry* entry) = nullptr;
  void (*protMsg)(Q0Cb* slave, WORD type, const BYTE* payload, DWORD length,
                  const BYTE* lineAddress) = nullptr;
  void (*sendWake)(Q0Cb* slave) = nullptr;
  // Tunnel client.
  bool (*startConnection)(TPC_EACH* conn) = nullptr;
  void (*clientProtMsg)(TPC* line, WORD type, const BYTE* payload, DWORD length,
                        const BYTE* lineAddress) = nullptr;
  void (*clientSendWake)(TPC* line) = nullptr;
};
// Installs the neighbours (copied); null puts the built-in ones back.
void QtlTcpSetNeighbours(const TcpLineNeighbours* neighbours);
const TcpLineNeighbours& QtlTcpNeighbours();

// ---- entry points ----

WORD QtlTcpLoadProtocol();
WORD QtlTcpV6LoadProtocol();
void QtlTcpUnloadProtocol();
void QtlTcpV6UnloadProtocol();
void QtlLineOpen(Q0Cb* cb, BYTE protocol);
void QtlTcpLineOpen(Q0Cb* cb);
void QtlTcpV6LineOpen(Q0Cb* cb);
void QtlTcpPortsToNet(Q0Cb* cb);
void QTLTCPCall(Q0Cb* cb);
void QTLTCPListen(Q0Cb* cb);
void QTLTCPHangUp(Q0Cb* cb);
void QTLTCPDerefSart(Q0Cb* cb, QtlSartEntry* entry);
void QTLTCPProtMsg(Q0Cb* cb, BYTE* packet, DWORD length, void* lineAddress);
void QTLTCPSendWake(Q0Cb* cb);
// Fills the protocol records 11 and 13 of the installed table with this driver.
void QtlTcpInstall();

// ---- services for the tunnel client and the incoming server ----

DWORD QtlTcpInit(TPC* line, Q0Cb* cb);
// The maximum packet a configured size gives: 65280 outside 6000..65280.
DWORD QtlTcpMaxPacket(DWORD configured);
// Reads the system's statistics of a connected socket into `row`: true when usable.
bool QtlTcpIpHlpInit(SOCKET socket, TcpStatsRow* row);
// True when the connection has nothing in flight (or cannot tell).
bool QtlTcpIpHlpIdle(const TcpStatsRow* row);

// The buffers and semaphores of a connection: the receive buffer (maxRecvPacket bytes),
// the four slot buffers (10240 + requestBufSize bytes), `lock` (free) and the signals
// rcvEndedSem, sendPermitSem and threadSem (held: a wait passes after a release). False,
// with nothing left allocated, when something could not be had. The release frees
// whatever is there and may be called twice.
bool QtlTcpConnAllocate(TPC_EACH* conn);
void QtlTcpConnRelease(TPC_EACH* conn);

// Connects the connection (its socket is INVALID_SOCKET): creates, binds and connects to
// the current address, rotating through the line's addresses on failure. True when
// connected; false when the connection thread should end (`*result` says why: 0 stopped,
// else the failure). Connection 0 posts no-more-session itself when no address is left.
bool QtlTcpConnect(TPC_EACH* conn, DWORD* result);
// Advances the connection to the next address after an attempt; false when none is left.
bool QtlTcpNextAddress(TPC_EACH* conn, bool sawPackets);

// Outcome of the raw receiver.
enum class TcpRawOutcome : BYTE {
  kMore,          // keep the bytes from the returned position and read more
  kHangUp,        // the hang-up message arrived: the receiver ends, the rest is dropped
  kLineEnded,     // a hang-up as the first packet of an HTTP body ended the line
};
// Feeds the raw byte stream of a connection [begin, end) to the core. Returns the first
// byte not consumed.
BYTE* QtlTcpRawReceive(TPC_EACH* conn, BYTE* begin, BYTE* end, bool inHttpBody,
                       TcpRawOutcome* outcome);

// ---- pipelined raw receive ----
//
// A raw connection's receive in two stages, so that reading the socket and checking what
// was read overlap: the calling thread only reads, into one bounded buffer, and a checker
// thread finds the whole packets in it and hands them on, in the order they came. The
// reader waits while the buffer is full; the checker waits while there is nothing new.
struct TcpRawPipe {
  // Reads at most `room` bytes to `into`: the count read, 0 when the peer closed, < 0 on a
  // failure. Runs on the calling thread.
  int (*read)(void* context, BYTE* into, DWORD room) = nullptr;
  // Hands on the whole packets of [begin, end) and returns the first byte it keeps (they
  // are offered again with what comes next); sets `*stop` when nothing more is wanted.
  // Runs on the checker thread.
  BYTE* (*feed)(void* context, BYTE* begin, BYTE* end, bool* stop) = nullptr;
  // Makes a read in progress return; the checker calls it once it has stopped.
  void (*wake)(void* context) = nullptr;
  // The feed kept more than a packet can be: those bytes are dropped (may be null).
  void (*discarded)(void* context) = nullptr;
  void* context = nullptr;
  // The longest packet the feed takes, so the most it keeps (0: not known). The reader runs
  // on behind the buffer's front while the checker finishes its tail only when the front
  // share holds that much; otherwise it waits for the checker to catch up and slides.
  DWORD packetLimit = 0;
};
enum class TcpPipeEnd : BYTE {
  kNotStarted,  // no buffer or no checker thread: nothing was read or fed
  kStopped,     // the feed stopped
  kReadEnded,   // a read gave 0 or a failure, after every byte before it had been fed
};
// Buffer of the pipelined receive for a line's maximum packet: room for several reads
// ahead of the checker, and always for one whole packet behind it.
DWORD QtlTcpPipeBufferSize(DWORD maxPacket);
// Runs the two stages until the feed stops or a read ends; the `held` bytes go to the
// feed before anything read. `*lastRead` gets the result of the read that ended it.
TcpPipeEnd QtlTcpPipedReceive(const TcpRawPipe& pipe, DWORD bufferSize, const BYTE* held,
                              DWORD heldLength, int* lastRead);

void QtlTcpDoListenPost(TPC* line, const SockAddrRec* address, SOCKET socket);
void QtlTcpPgrDoNoMoreSessionPost(TPC* line, bool sendSide, DWORD result);
// True when threads or slaves remain.
bool QtlTcpStopGraceful(TPC* line, bool afterHangUpMessage);
void QtlTcpAbort(TPC* line);
void QtlTcpWaitAndFree(TPC* line);
// The client hang-up of a master block; returns the milliseconds waited for the threads.
DWORD QtlTcpPgrClnHangUp(TPC* line, int reason);
// [TIMEOUT] "TcpGracefulHangupTimeout", taken modulo 65536.
DWORD QtlTcpGracefulTimeout();
// Opens the call gate once (also from the tunnel client).
void QtlTcpOpenGate(TPC* line);
// A random node for the line unless the identity settings keep a fixed one.
void QtlTcpLineNode(TPC* line);
