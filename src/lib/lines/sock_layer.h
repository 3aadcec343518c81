#pragma once
// The one thin layer through which every line driver reaches the network: the counted
// load of the socket library, socket creation with patient bind retries, sends and
// receives with time-outs, name resolution with a short negative cache, the display text
// of socket addresses, IPv4/IPv6 conversion and the transport node derived from a socket
// address.
//
// Results are 32-bit: a transport code in the high half, the socket error (a WSA number)
// or system error in the low half; 0 = success.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "platform/net/winsock.h"
#include "platform/sys/types.h"

// Codes of this layer (high half of a result).
inline constexpr DWORD kSockErrNoOutput = 300;
inline constexpr DWORD kSockErrNoAddress = 303;
inline constexpr DWORD kSockErrBadArgument = 305;
inline constexpr DWORD kSockErrNoFunction = 2102;
inline constexpr DWORD kSockErrSocket = 2110;
inline constexpr DWORD kSockErrBind = 2111;
inline constexpr DWORD kSockErrFamily = 2112;
inline constexpr DWORD kSockErrName = 2119;

// Load failures of SocketLoadWinsock.
inline constexpr WORD kSockLoadStartupFailed = 1903;

inline constexpr DWORD SockResult(DWORD code, DWORD error) { return (code << 16) | (error & 0xFFFF); }
inline constexpr DWORD SockResultCode(DWORD result) { return result >> 16; }
inline constexpr DWORD SockResultError(DWORD result) { return result & 0xFFFF; }

inline constexpr std::size_t kSockAddrTextSize = 255;

// A socket address with its display text. The address area is a native sockaddr_in or
// sockaddr_in6; its last two bytes hold the display port (network order), which lie
// behind both families' sizes.
struct SockAddrRec {
  SockAddrStore addr;
  BYTE needsText;                   // the text must still be made from the address
  char text[kSockAddrTextSize];     // NUL-terminated: the name as given, or the address
};
static_assert(sizeof(SockAddrRec) == 288, "the record keeps its 288-byte layout");

// ---- library load and the look-up guard ----

// Counts a user; the first one starts the library (WSAStartup 2.2) and makes the engine's
// multicast group text. Returns 0, or the load error (1903) to this and every later
// caller until the count is back to 0.
WORD SocketLoadWinsock(WORD protocol);
void SocketUnload(WORD protocol);
// Users counted by SocketLoadWinsock.
int SocketUseCount();
// The engine's random multicast group ("%u.%u.%u.%u", 224..239 first), made at the first
// load; empty before.
const char* SocketMulticastText();

// Blocking look-ups raise this count so that a hang-up can wait for them to end.
void SocketLookupBegin();
void SocketLookupEnd();
int SocketLookupsInProgress();
// The negative cache of forward look-ups (one name of at most 31 characters, 60 s):
// true when `name` failed less than 60 s ago. Shared with the datagram line's resolver.
bool SocketNameFailedRecently(const char* name);
void SocketNameFailed(const char* name);
// Forgets every negative entry (for tests and for a changed network).
void SocketLookupCacheClear();

// ---- sockets ----

// Creates a stream or datagram socket for the record's family and binds it (see the
// retry policy in the .cpp). On success `*socket` is the socket and the record holds the
// bound address; on failure `*socket` is INVALID_SOCKET.
DWORD SocketCreate(SOCKET* socket, SockAddrRec* record, bool stream, bool fast);
// The bind retry policy of SocketCreate.
struct SockRetryPolicy {
  int tries;
  DWORD delayMs;
};
SockRetryPolicy SocketBindPolicy(bool fast);
// Up to `capacity` records of the host text's addresses (family of the first record),
// each with the port given in the text or `defaultPort` (host order). Returns the count.
int SocketResolve(SockAddrRec* list, int capacity, const char* host, WORD defaultPort);

// > 0 bytes received, 0 the peer closed, -2 nothing within `timeoutMs` (-1 = no limit),
// -1 error (WSA error set) or bad arguments.
int SocketRecvTimeout(SOCKET socket, char* buffer, std::size_t length, int timeoutMs);
// Bytes sent, or -1.
int SocketSendSome(SOCKET socket, const char* data, std::size_t length);
// 1 everything sent, 0 a send returned 0, 255 error.
int SocketSendAll(SOCKET socket, const char* data, std::size_t length);
// Raises the system buffers to at least the sizes asked (never lowers), unless [<protocol
// name>] "SkipSize" is set.
void SocketSetBufferSizes(WORD protocol, SOCKET socket, DWORD receiveSize, DWORD sendSize);
DWORD SocketGetName(SOCKET socket, SockAddrRec* record);
DWORD SocketGetPeer(SOCKET socket, SockAddrRec* record);
// 0, or the socket error (ERROR_UNIDENTIFIED_ERROR when the system gave none).
DWORD SocketSetNonBlocking(SOCKET socket, bool on);
// TCP no-delay on; a failure is only traced.
void SocketDisableNagle(SOCKET socket);
// Connects with a time-out in seconds: 0, or -1 with the thread's last error set (87 bad
// time-out, 6 bad socket, 10060 time-out, else the socket error; 1287 when none).
int QtlTcpPgrConnectWithTimeout(SOCKET socket, const sockaddr* address, int length, int seconds);
// Lingers 100 s on close (so queued data still goes out) and closes.
void QtlTcpCloseSocket(SOCKET socket);

// ---- address helpers ----

const char* SockProtocolName(WORD protocol);
int SockAddrFamilySize(int family);
// Port in host order (0 for families without one).
WORD SockAddrPort(const SockAddrRec* record);
void SockAddrSetPort(SockAddrRec* record, WORD port);
WORD SockAddrDisplayPort(const SockAddrRec* record);
void SockAddrSetDisplayPort(SockAddrRec* record, WORD port);
void SockAddrClearPort(SockAddrRec* record);
bool SockAddrIsAny(const SockAddrRec* record);
bool SockAddrEqual(const SockAddrRec* a, const SockAddrRec* b);
bool SockAddrSameHost(const SockAddrRec* a, const SockAddrRec* b);
bool SockAddrMatch(const SockAddrRec* pattern, const SockAddrRec* address);
// 0 not convertible, 1 already of that family, 2 converted.
int SockAddrConvert(SockAddrRec* record, int family);
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes plain IPv4; others stay.
void SockAddrUnmap(SockAddrRec* record);
void SockAddrClearTail(SockAddrRec* record);
// A record of `family` with the unspecified address, `port` (host order) and no text.
void SockAddrInit(SockAddrRec* record, int family, WORD port);
// Adds `record` to the list unless an equal address is there; returns the new count.
int SockAddrListAdd(SockAddrRec* list, int count, int capacity, const SockAddrRec* record);

// ---- text helpers ----

// 4 dotted IPv4, 6 IPv6, 0 neither.
int HostLiteralKind(const char* begin, const char* end);
// Kind 0 empty, 1 name, 4 IPv4 literal, 6 IPv6 literal; `host` gets the host part
// (unbracketed when a literal), `port` the port (0 when none).
int HostPortSplit(const char* text, char* host, std::size_t hostSize, WORD* port);
bool HostNameValid(const char* text);
// Fills the record's text (and display port: from the text, else `port`, host order).
DWORD SockAddrFromText(SockAddrRec* record, const char* text, WORD port);
// Makes the display text of a record whose text is still to be made; reverse look-up
// only when `allowLookup`.
void SockAddrToText(SockAddrRec* record, bool allowLookup);
// The display text followed by ":port" when the display port is not `defaultPort`.
char* SockAddrTextWithPort(SockAddrRec* record, char* buffer, std::size_t size,
                           WORD defaultPort);
// The text of a transport address (type 1: its IPv6 link-local form in brackets).
char* NodeAddrText(char* buffer, std::size_t size, const QtlName* address);

// ---- node helpers ----

DWORD NodeFromSockAddr(const SockAddrRec* record, BYTE* node);
DWORD NodeFromPublicAddr(const SockAddrRec* record, BYTE* node);
// Fills the record's address (its family kept, its port kept) from a transport address.
DWORD SockAddrFromNode(SockAddrRec* record, const QtlName* address);
