#pragma once
// The incoming server: the accepting side of the TCP line driver for protocols 11 and 13.
//
// One listener per listened local address owns the listening socket, an accept thread and
// a clean-up thread and serves every TCP line of either protocol that listens there. Each
// accepted socket becomes a connection with a receive and a send thread. A connection
// carries raw transport packets or HTTP tunnel requests; either way it is mapped to a
// slave line (a slave control block under the listening line's block plus the server's
// HttpSrvSlave). Slaves outlive connections: they are hung up when their session is over
// and freed later by the clean-up thread once nothing refers to them.
//
// Results are 32-bit: the transport code in the high half, the socket or system error in
// the low half.
//
// Locks, in this order when nested: slot 39 (the listeners and their line lists) -> a
// listener's `lock` -> the transport's control-block lock -> a connection's `lock`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

#include "lib/base/qel_jobs.h"
#include "lib/lines/http_parser.h"
#include "lib/lines/sock_layer.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

struct TPC;
struct HttpSrvSlave;
struct HttpSrvConn;
struct HttpSrvListener;

// ---- result codes (high half) ----
inline constexpr DWORD kHttpSrvErrNoLine = 300;
inline constexpr DWORD kHttpSrvErrFamily = 303;
inline constexpr DWORD kHttpSrvErrNoSem = 2103;
inline constexpr DWORD kHttpSrvErrThread = 2104;
inline constexpr DWORD kHttpSrvErrRefused = 2112;   // not in the hardware-address list, or capped
inline constexpr DWORD kHttpSrvErrPeerAddr = 2113;
inline constexpr DWORD kHttpSrvErrListen = 2115;
inline constexpr DWORD kHttpSrvErrAccept = 2116;
inline constexpr DWORD kHttpSrvErrRecv = 2117;
inline constexpr DWORD kHttpSrvErrSend = 2118;
inline constexpr DWORD kHttpSrvErrNoMemory = 2120;
inline constexpr DWORD kHttpSrvErrOverrun = 2128;

// ---- receive states and loop results ----
inline constexpr DWORD kHttpRcvDone = 0x30000;
inline constexpr DWORD kHttpRcvHeader = 0x30001;
inline constexpr DWORD kHttpRcvBody = 0x30002;
inline constexpr DWORD kHttpRcvRaw = 0x30003;
inline constexpr DWORD kHttpRcvDrop = 0x30004;
inline constexpr DWORD kHttpRcvDiscard = 0x30005;
inline constexpr DWORD kHttpRcvFailed = 0x10845;   // 2117
inline constexpr DWORD kHttpRcvNoSlave = 0x10840;  // 2112
inline constexpr DWORD kHttpRcvOverrun = 0x10850;  // 2128

// ---- answer operations ----
enum HttpSrvOp : BYTE {
  RESP_NONE = 0,
  RESP_RAW = 1,
  RESP_UPGRADE = 2,
  RESP_DATA = 3,
  RESP_POLL = 4,
  RESP_CONTINUE = 7,
  RESP_CLOSE = 8,
  RESP_SELF = 9,
  RESP_OPTIONS = 10,
  RESP_NOT_FOUND = 11,
  RESP_BAD_CODING = 12,
  RESP_BAD_METHOD_TUNNEL = 13,
  RESP_BAD_METHOD = 14,
  RESP_NOT_IMPLEMENTED = 15,
  RESP_BAD_VERSION = 16,
};

// Flags of a dequeued entry (they replace its count).
inline constexpr WORD kHttpEntryClose = 0x01;
inline constexpr WORD kHttpEntryHttp09 = 0x02;
inline constexpr WORD kHttpEntryInfo = 0x04;
inline constexpr WORD kHttpEntryMore = 0x08;
inline constexpr WORD kHttpEntryLast = 0x10;

// Sizes.
inline constexpr std::size_t kHttpSrvRcvBufferSize = 65280;
inline constexpr std::size_t kHttpSrvSendBufferSize = 262144;
inline constexpr std::size_t kHttpSrvBodyOffset = 1024;
inline constexpr std::size_t kHttpSrvInfoPayload = 68;
inline constexpr DWORD kHttpSrvIdleTimeoutMs = 9000000;
inline constexpr std::size_t kHttpSrvPageFixed = 246;  // page length = 246 + 2 * |status|

// Protocol message types.
inline constexpr WORD kHttpMsgHangup = 0;
inline constexpr WORD kHttpMsgInfo = 1;
inline constexpr WORD kHttpMsgInfoRequest = 2;
inline constexpr WORD kHttpMsgKeepAlive = 3;

// Connection caps, [TCP] keys; a peer beyond them is refused at accept and traced.
inline constexpr char kHttpSrvIniSection[] = "TCP";
inline constexpr char kHttpSrvIniMaxConns[] = "MaxIncomingConnections";
inline constexpr char kHttpSrvIniMaxPerSource[] = "MaxIncomingPerSource";
inline constexpr WORD kHttpSrvDefaultMaxConns = 256;
inline constexpr WORD kHttpSrvDefaultMaxPerSource = 32;

// Tunnels (and raw peers) that have not yet sent one packet the transport's frame check
// passes cost a slave block and a record each but no buffers; anyone who can reach the
// port makes one with a single request, so a listener and each source keep only so many.
// A real caller's tunnel is in that state for one request at most (its first body carries
// the call), so 64 in all leave room for a burst of callers setting up at once while a
// flood holds at most 64 small records; 8 per source leave room for several callers
// behind one NAT address. Beyond either limit the oldest idle one goes first.
inline constexpr char kHttpSrvIniMaxPending[] = "MaxPendingTunnels";
inline constexpr char kHttpSrvIniMaxPendingPerSource[] = "MaxPendingTunnelsPerSource";
inline constexpr WORD kHttpSrvDefaultMaxPending = 64;
inline constexpr WORD kHttpSrvDefaultMaxPendingPerSource = 8;
// How long a connection has for a whole request head while its slave has carried no
// packet (the first head counts from the accept): a client that means it sends its head
// at once, so 20 s is ample even over a slow proxy, and silent connections cannot hold the
// listener's places for the long idle limit (kHttpSrvIdleTimeoutMs), which only a
// connection whose slave carries a session gets. Milliseconds.
inline constexpr char kHttpSrvIniFirstHeadTimeout[] = "IncomingHeadTimeout";
inline constexpr DWORD kHttpSrvDefaultFirstHeadTimeoutMs = 20000;
// The reason a slave that had to make room for a new pending tunnel is hung up with.
inline constexpr DWORD kHttpSrvHangupEvicted = 9;

// The connection's and the slave's view of the peer: its socket address (native form),
// then the tunnel id and its 17th byte. The first 49 bytes are the line address the
// transport receives with every packet.
struct HttpSrvPeer {
  SockAddrStore addr;
  BYTE tunnelId[16];
  BYTE counter;   // the id's 17th byte, 0..3
  BYTE spare;     // 0
  BYTE zero[14];
};
static_assert(sizeof(HttpSrvPeer) == 64, "the peer field is 64 bytes");

// One queue entry (and the pending entry of a request).
struct HttpSrvEntry {
  BYTE op;
  BYTE arg;
  WORD count;  // in a dequeued copy: the kHttpEntry* flags
  HttpSrvSlave* slave;
};

struct HttpSrvListener {
  SockAddrRec local;   // after binding: the address actually bound
  SOCKET socket;       // INVALID_SOCKET while none
  HttpSrvConn* connections;
  TPC* lines;          // linked through the line's nextOnListener
  HttpSrvListener* nextListener;  // the server's list (under slot 39)
  BYTE stop;
  BYTE acceptRunning;
  DWORD lock;
  DWORD allGone;
  DWORD acceptEnded;
  DWORD cleanupWake;
  DWORD cleanupEnded;
  LONG users;
  WORD protocol;       // protocol of the line that created it (INI section of SkipSize)
  // Caps, read once when the listener is created.
  DWORD maxConns;
  DWORD maxPerSource;
  DWORD maxPending;
  DWORD maxPendingPerSource;
  DWORD firstHeadMs;
  // Slave records whose transport hang-up stopped waiting for them; freed with the listener.
  HttpSrvSlave* orphans;
  HttpSrvSlave* freeCursor;  // HttpSrvFreeDead's cursor (only the clean-up thread uses it)
  // When the clean-up looks at each slave next (steady milliseconds, under the
  // control-block lock): a pass costs what has come due, not what is alive.
  std::set<std::pair<std::uint64_t, HttpSrvSlave*>> schedule;
  // The clean-up thread sleeps until then (0 while it runs a pass); an earlier entry wakes it.
  std::uint64_t cleanupWaitUntil;
};

struct HttpSrvConn {
  SOCKET socket;
  volatile BYTE ended;
  BYTE rcvWaiting;
  BYTE sndWaiting;
  BYTE form;
  BYTE tcpMode;
  DWORD seq;
  WORD parsePos;
  WORD dataEnd;
  WORD respVersion;
  SHORT depth;
  WORD depthSent;
  HttpSrvListener* listener;
  HttpSrvConn* next;
  DWORD lock;
  BYTE* rcvBuffer;
  DWORD rcvRoom;
  DWORD sndWork;
  DWORD sndEnded;
  HttpSrvSlave* slave;
  HttpSrvEntry queue[3];
  HttpSrvEntry pending;
  BYTE tcpRow[64];
  HttpParser parser;
  HttpSrvPeer peer;
  std::uint64_t bodyLeft;  // body bytes of the current request still to come
  HttpLinePort port;       // send/receive/backlog over `socket`
  DWORD acceptedAt;  // tick time of the accept: the first head's deadline counts from it
  BYTE headsSeen;    // a whole request head has arrived
  // The first queue entry's slave reference went back with its last answer
  // (HttpSrvEntryDone); the entry itself goes at the next take. Until then it holds no
  // reference to give back and takes no further requests.
  BYTE headAnswered;
};

struct HttpSrvSlave {
  Q0Cb* slave;
  HttpSrvPeer peer;
  std::atomic<std::int32_t> pendCnt;
  std::atomic<std::uint32_t> idleSince;
  volatile BYTE hangup;
  BYTE readyMask;
  WORD pollSeconds;
  DWORD deadline;
  DWORD hangupWaiter;
  DWORD sendLock;
  DWORD dataReady;
  QelJob hangupJob;
  // The slave block has no driver area on this platform: its remote station and the
  // session notice state live here.
  BYTE remoteStation[6];
  DWORD sessionNotify;  // 0 nothing told, 1 session announced, 2 end announced
  HttpSrvSlave* nextOrphan;
  // A packet that passed the transport's frame check has arrived: the block has its
  // buffers, and the pending-tunnel limits no longer count it. Under the control-block lock.
  BYTE proven;
  // The slave's entry in its listener's clean-up schedule (under HttpSrvScheduleLock).
  HttpSrvListener* scheduledOn;
  std::uint64_t dueAt;
};

// ---- the transport services the server uses (a seam: tests install fakes) ----
struct HttpSrvCore {
  Q0Cb* (*newSlave)(Q0Cb* master);
  void (*freeSlave)(Q0Cb* slave);
  // Delivers whole packets of [begin, end); returns the first byte not consumed.
  const BYTE* (*recvStream)(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* lineAddress);
  // Copies whole outgoing packets back to back: their end, null when none waits, `begin`
  // when the next one does not fit.
  BYTE* (*getSendStream)(Q0Cb* cb, BYTE* begin, BYTE* end);
  // 0 no packet can start here; above `available`: more bytes needed; else its length.
  DWORD (*frameCheck)(Q0Cb* cb, const BYTE* bytes, std::size_t available);
  bool (*findRemoteStation)(Q0Cb* cb, BYTE* station);
  void (*postApplicationCmd)(WORD code, const BYTE* station, Q0Cb* master);
  void (*hangUpPorts)(Q0Cb* cb);
  void (*dropRoutes)(Q0Cb* cb);
  bool (*addrAllowed)(const SockAddrRec* peer);
  // The TCP driver's listen post for the line (turns a listening line into a session).
  void (*listenPost)(TPC* line, const SockAddrRec* peer, SOCKET socket);
  void (*lock)();    // the control-block lock (recursive)
  void (*unlock)();
  // Gives a slave block its packet buffer and send queue once its first packet has passed
  // the frame check; false when they cannot be had. Null: the blocks need nothing.
  bool (*makeSlaveBuffers)(Q0Cb* slave);
};
// Null puts the transport's own services back.
void HttpSrvSetCore(const HttpSrvCore* core);
const HttpSrvCore& HttpSrvGetCore();

// ---- listener (accepting, connections, slaves) ----
DWORD HttpSrvListenOpen(TPC* line);
void HttpSrvListenClose(TPC* line);
// Called with the listener's `lock` held.
void HttpSrvReleaseListener(HttpSrvListener* listener);
// Takes `lock` first.
void HttpSrvReleaseListenerLocked(HttpSrvListener* listener);
DWORD HttpSrvOpenSocket(HttpSrvListener* listener);
void HttpSrvCloseSocket(HttpSrvListener* listener);
DWORD HttpSrvStartListen(HttpSrvListener* listener);
void HttpSrvStopListen(HttpSrvListener* listener);
DWORD HttpSrvAccept(HttpSrvListener* listener);
DWORD HttpSrvConnInit(HttpSrvConn* conn);
void HttpSrvConnFree(HttpSrvConn* conn);
HttpSrvSlave* HttpSrvParsePath(HttpSrvConn* conn, BYTE form, HttpSrvSlave* current);
HttpSrvSlave* HttpSrvFindSlave(HttpSrvConn* conn, BYTE newForm, BYTE oldForm, DWORD seq,
                               HttpSrvSlave* current, int mode, bool create);
Q0Cb* HttpSrvNewSlave(Q0Cb* listening, const HttpSrvPeer* peer, SOCKET socket);
// The tunnel-id text of a slave for traces ("?" for none); `text` holds at least 27.
const char* HttpSrvSlaveText(const HttpSrvSlave* slave, char* text);
// Number of live connections of the listener (for tests and traces).
int HttpSrvConnectionCount(HttpSrvListener* listener);

// ---- receive side ----
DWORD HttpSrvRcvLoop(HttpSrvConn* conn);
void HttpSrvRcvDone(HttpSrvConn* conn, HttpSrvSlave* slave);
void HttpSrvProtMsg(HttpSrvSlave* slave, WORD type, const BYTE* payload, DWORD length,
                    const BYTE* lineAddress);
void HttpSrvResetDepth(HttpSrvSlave* slave, const BYTE* payload);
HttpSrvConn* HttpSrvFindConnByBuffer(HttpSrvSlave* slave, const BYTE* address);

// ---- send side ----
bool QueueSnd(HttpSrvConn* conn, BYTE op, BYTE arg, HttpSrvSlave* slave);
bool DeQueueSnd(HttpSrvConn* conn, HttpSrvEntry* out, bool consume);
void DeQueueAll(HttpSrvConn* conn);
void HttpSrvEntryDone(HttpSrvConn* conn, HttpSrvEntry* entry, const char* tag);
DWORD HttpSrvSendStateMachine(HttpSrvConn* conn);
// Writes the answer text into [begin, end); returns its end, null for no text (or no room).
char* HttpSrvWriteResponse(HttpSrvConn* conn, const HttpSrvEntry* entry, char* begin,
                           char* end, std::size_t bodyLength);
BYTE* HttpSrvCollectPackets(HttpSrvSlave* slave, BYTE* begin, BYTE* end, bool shortGather,
                            bool noWait);
void HttpSrvSendWake(HttpSrvSlave* slave);
// Protocol messages the server sends: a header (12 or 26 bytes) and the payload.
DWORD HttpSrvHeaderSize(Q0Cb* cb);
DWORD HttpSrvBuildHeader(Q0Cb* cb, BYTE* buffer, DWORD payloadLength, WORD type);

// ---- hang-up and clean-up ----
void SetHangup(HttpSrvSlave* slave, DWORD reason);
void PreHangup(HttpSrvSlave* slave);
void HttpSrvHangUpSlave(HttpSrvSlave* slave, DWORD reason);
void HttpSrvDerefSart(HttpSrvSlave* slave, void* entry);
bool HttpSrvHangUpLine(HttpSrvListener* listener, TPC* line);
bool HttpSrvEndLine(HttpSrvListener* listener, TPC* line);
void HttpSrvEndConnsOf(HttpSrvListener* listener, HttpSrvSlave* slave);
bool HttpSrvConnRefers(HttpSrvConn* conn, HttpSrvSlave* slave);
bool HttpSrvSlaveReferenced(HttpSrvListener* listener, HttpSrvSlave* slave);
bool HttpSrvLineReferenced(HttpSrvListener* listener, TPC* line);
bool HttpSrvSlaveAttached(HttpSrvListener* listener, HttpSrvSlave* slave);
HttpSrvListener* HttpSrvListenerOf(HttpSrvSlave* slave);
TPC* HttpSrvLineOf(HttpSrvSlave* slave);
void HttpSrvWakeCleanup(HttpSrvListener* listener);
void HttpSrvWakeCleanupFor(HttpSrvSlave* slave);
bool HttpSrvFreeDead(HttpSrvListener* listener);
// One pass of the running clean-up over the slaves that have come due; traces one summary.
void HttpSrvCleanupPass(HttpSrvListener* listener);
// Puts the slave into its listener's schedule `delayMs` from now (control-block lock held
// or not); an entry it had goes.
void HttpSrvScheduleSlave(HttpSrvSlave* slave, DWORD delayMs);
// Guards every listener's schedule, the slaves' entries in it and the clean-up's wait. A leaf
// lock: nothing else is taken while it is held, so a receive path that holds a connection's
// lock may schedule without the control-block lock (whose holders wait for that connection).
std::mutex& HttpSrvScheduleLock();
void HttpSrvUnscheduleSlave(HttpSrvSlave* slave);
void QtlTcpPgrSrvFreeSlave(HttpSrvSlave* slave);
bool HttpSrvCheckListener(HttpSrvListener* listener);

// Fills the incoming-server entries of the TCP driver's neighbour record with this server.
struct TcpLineNeighbours;
void HttpSrvFillNeighbours(TcpLineNeighbours* neighbours);

// The slave record of a slave block (its driver context), or null.
HttpSrvSlave* HttpSrvSlaveOf(Q0Cb* slaveBlock);

// How long the transport's hang-up of a slave waits in all before it gives the record up
// to the listener (the clean-up then frees it with the listener): 70 s for the clean-up,
// then this much more for the slave's connections to end.
// How long a slave's hang-up may take before the clean-up does it itself.
inline constexpr DWORD kHttpSrvSlaveDeadlineMs = 120000;
inline constexpr DWORD kHttpSrvHangupFirstWaitMs = 70000;
inline constexpr DWORD kHttpSrvHangupSecondWaitMs = 60000;
// Tests shorten both waits (lines_testing.h).
// How long a slave must be idle before the clean-up takes it for abandoned or dead
// (60 s); tests shorten it (lines_testing.h).
inline constexpr DWORD kHttpSrvIdleLimitMs = 60000;
