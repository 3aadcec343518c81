#pragma once
// The system's socket interface as the line drivers use it, over POSIX sockets.
//
// Socket addresses in memory are the native ones (sockaddr_in, sockaddr_in6 with the
// native family numbers); only an address that travels to a peer is written in the
// system's layout (SockAddrToWire / SockAddrFromWire). The calls that share their names
// with POSIX live in namespace `ws` with the system's signatures and its error reporting:
// a failure returns SOCKET_ERROR (or INVALID_SOCKET) and leaves a WSA number in the
// thread's last-error slot, read with WSAGetLastError. Option levels and numbers given to
// ws::setsockopt / ws::getsockopt are the system's (WS_* below), mapped here.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <cstddef>

#include "platform/net/wsa_errors.h"
#include "platform/sys/types.h"

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
inline constexpr int SOCKET_ERROR = -1;

// shutdown() directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Option levels and names in the system's numbering.
inline constexpr int WS_SOL_SOCKET = 0xFFFF;
inline constexpr int WS_SO_REUSEADDR = 0x0004;
inline constexpr int WS_SO_KEEPALIVE = 0x0008;
inline constexpr int WS_SO_BROADCAST = 0x0020;
inline constexpr int WS_SO_LINGER = 0x0080;
inline constexpr int WS_SO_SNDBUF = 0x1001;
inline constexpr int WS_SO_RCVBUF = 0x1002;
inline constexpr int WS_SO_ERROR = 0x1007;
inline constexpr int WS_SO_TYPE = 0x1008;
inline constexpr int WS_IPPROTO_IP = 0;
inline constexpr int WS_IPPROTO_TCP = 6;
inline constexpr int WS_IPPROTO_IPV6 = 41;
inline constexpr int WS_TCP_NODELAY = 0x0001;
inline constexpr int WS_IP_MULTICAST_IF = 9;
inline constexpr int WS_IP_MULTICAST_TTL = 10;
inline constexpr int WS_IP_MULTICAST_LOOP = 11;
inline constexpr int WS_IP_ADD_MEMBERSHIP = 12;
inline constexpr int WS_IP_DROP_MEMBERSHIP = 13;
inline constexpr int WS_IP_DONTFRAGMENT = 14;
inline constexpr int WS_IPV6_V6ONLY = 27;

// ioctlsocket commands.
inline constexpr LONG WS_FIONREAD = 0x4004667F;
inline constexpr LONG WS_FIONBIO = static_cast<LONG>(0x8004667Eu);

// The system's family numbers, for addresses that travel.
inline constexpr WORD WS_AF_INET = 2;
inline constexpr WORD WS_AF_INET6 = 23;

inline constexpr WORD WINSOCK_VERSION_2_2 = 0x0202;

// The system's linger record (16-bit fields).
// A native socket address of either family, zero-filled behind the family's size.
union SockAddrStore {
  sockaddr sa;
  sockaddr_in in4;
  sockaddr_in6 in6;
  BYTE raw[32];
};

struct WS_LINGER {
  USHORT l_onoff;
  USHORT l_linger;
};

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[257];
  char szSystemStatus[129];
};

// Counted start and end of the socket library; every call but the WSA error slot and the
// address helpers expects a start. WSAStartup answers a socket error (0 = success).
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
// The number of starts not yet ended.
int WsaStartupCount();

int WSAGetLastError();
void WSASetLastError(int error);
// Sets the last error from errno (socket numbering) and returns it.
int WsaSetLastErrorFromErrno(int errnum);

int closesocket(SOCKET s);
// WS_FIONBIO (argument non-zero: non-blocking) and WS_FIONREAD (bytes ready).
int ioctlsocket(SOCKET s, LONG command, ULONG* argument);

namespace ws {

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const sockaddr* address, int length);
int connect(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int shutdown(SOCKET s, int how);
// Never raises SIGPIPE: a send to a closed peer fails with WSAECONNRESET.
int send(SOCKET s, const char* data, int length, int flags);
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength);
// A datagram larger than the buffer fills the buffer and fails with WSAEMSGSIZE, as the
// drivers expect; the rest of the datagram is lost.
int recv(SOCKET s, char* buffer, int length, int flags);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int getsockname(SOCKET s, sockaddr* address, int* length);
int getpeername(SOCKET s, sockaddr* address, int* length);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
// Native fd_set; descriptors at or above FD_SETSIZE cannot be waited for this way (use
// WaitSocket). The first argument is ignored, as by the system.
int select(int ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
           const timeval* timeout);
int gethostname(char* name, int length);
// The addresses of a name, thread-safe (in place of gethostbyname): up to `maximum` IPv4
// addresses in network order; the count, or SOCKET_ERROR with the WSA error set
// (WSAHOST_NOT_FOUND and friends).
int GetHostAddressesV4(const char* name, in_addr* out, int maximum);
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* list);
int getnameinfo(const sockaddr* address, socklen_t length, char* host, DWORD hostLength,
                char* service, DWORD serviceLength, int flags);
// inet_addr: INADDR_NONE for a text that is no address.
ULONG inet_addr(const char* text);
// The dotted text in a per-thread buffer.
char* inet_ntoa(in_addr address);
const char* inet_ntop(int family, const void* address, char* text, size_t size);
int inet_pton(int family, const char* text, void* address);

// Waits until the socket is readable (or writable when `forWrite`): 1 ready, 0 time-out,
// SOCKET_ERROR with the WSA error set. `milliseconds` < 0 waits without limit. Works for
// any descriptor number.
int WaitSocket(SOCKET s, bool forWrite, int milliseconds);

}  // namespace ws

// Send-queue figures of one TCP connection, the system's "send buffer" statistics:
// bytes sent but not yet acknowledged (waiting for retransmission) and bytes written by
// the program but not yet sent, with the highest values seen by this call's source.
struct TcpSendQueueInfo {
  ULONG curRetxQueue;
  ULONG maxRetxQueue;
  ULONG curAppWQueue;
  ULONG maxAppWQueue;
};
// 0, or the WSA error (the figures are zero then).
int GetTcpSendQueueInfo(SOCKET s, TcpSendQueueInfo* info);

// A socket address in the system's layout (family numbers 2 and 23, the family field
// little-endian) into `out` (at least 28 bytes; zero-filled up to `room`). Returns the
// bytes written, 0 for a family that has no system layout here.
size_t SockAddrToWire(const sockaddr* address, BYTE* out, size_t room);
// The reverse: a native address from `length` bytes in the system's layout; returns the
// native length, 0 when the bytes are no IPv4 or IPv6 address.
size_t SockAddrFromWire(const BYTE* bytes, size_t length, sockaddr_storage* out);
