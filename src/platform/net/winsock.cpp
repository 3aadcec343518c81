/*
 * Carries socket calls with Windows-style signatures and error numbers over to native Linux calls.
 * A typical call passes through BadSocket, checks its pointers and lengths, runs the native
 * function on the descriptor from Fd, and turns a failure into a WSA number through FailErrno. The
 * last-error slot is per thread; the start-up count and the pending test failure are process-wide
 * and share one mutex. WSAStartup has to succeed before ws::socket will create anything, while
 * later calls look only at the descriptor. Option numbers, linger records and travelling addresses
 * are converted here because their layouts or values differ from the native ones.
 */
#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/net/net_testing.h"
#include "platform/sys/error.h"

namespace {

// Guards both variables below; read or write them only while holding it.
std::mutex g_startupLock;
int g_startupCount = 0;
// The error the next WSAStartup returns, used once; zero means no failure is pending.
int g_failNextStartup = 0;

int Fd(SOCKET s) { return static_cast<int>(s); }

// A range test only: a closed descriptor still passes and is refused later by the native call.
// INVALID_SOCKET is all ones, and anything above the largest positive int would turn into a wrong
// descriptor in Fd. The last error is set here, so callers just return their failure value.
bool BadSocket(SOCKET s) {
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(0x7FFFFFFF)) {
    WSASetLastError(WSAENOTSOCK);
    return true;
  }
  return false;
}

// Call it directly after the failing native call, before anything else can overwrite errno.
int FailErrno() {
  WsaSetLastErrorFromErrno(errno);
  return SOCKET_ERROR;
}

struct MappedOption {
  int level;
  int option;
};

// The system's option numbers to native ones. The don't-fragment option is a path-MTU
// mode here (see SetDontFragment).
bool MapOption(int level, int option, MappedOption* out) {
  switch (level) {
    case WS_SOL_SOCKET:
      out->level = SOL_SOCKET;
      switch (option) {
        case WS_SO_REUSEADDR: out->option = SO_REUSEADDR; return true;
        case WS_SO_KEEPALIVE: out->option = SO_KEEPALIVE; return true;
        case WS_SO_BROADCAST: out->option = SO_BROADCAST; return true;
        case WS_SO_LINGER: out->option = SO_LINGER; return true;
        case WS_SO_SNDBUF: out->option = SO_SNDBUF; return true;
        case WS_SO_RCVBUF: out->option = SO_RCVBUF; return true;
        case WS_SO_ERROR: out->option = SO_ERROR; return true;
        case WS_SO_TYPE: out->option = SO_TYPE; return true;
        default: return false;
      }
    case WS_IPPROTO_TCP:
      out->level = IPPROTO_TCP;
      if (option == WS_TCP_NODELAY) {
        out->option = TCP_NODELAY;
        return true;
      }
      return false;
    case WS_IPPROTO_IP:
      out->level = IPPROTO_IP;
      switch (option) {
        case WS_IP_MULTICAST_IF: out->option = IP_MULTICAST_IF; return true;
        case WS_IP_MULTICAST_TTL: out->option = IP_MULTICAST_TTL; return true;
        case WS_IP_MULTICAST_LOOP: out->option = IP_MULTICAST_LOOP; return true;
        case WS_IP_ADD_MEMBERSHIP: out->option = IP_ADD_MEMBERSHIP; return true;
        case WS_IP_DROP_MEMBERSHIP: out->option = IP_DROP_MEMBERSHIP; return true;
        case WS_IP_DONTFRAGMENT: out->option = IP_MTU_DISCOVER; return true;
        default: return false;
      }
    case WS_IPPROTO_IPV6:
      out->level = IPPROTO_IPV6;
      if (option == WS_IPV6_V6ONLY) {
        out->option = IPV6_V6ONLY;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Integer options are DWORD-sized in the system; callers may pass 1, 2 or 4 bytes for the
// IP-level byte options (TTL, loop), as the system accepts.
bool ReadIntValue(const char* value, int length, int* out) {
  if (!value) return false;
  if (length >= 4) {
    DWORD v;
    std::memcpy(&v, value, 4);
    *out = static_cast<int>(v);
    return true;
  }
  if (length >= 1) {
    *out = static_cast<unsigned char>(value[0]);
    return true;
  }
  return false;
}

// Shared body of recv and recvfrom. It uses recvmsg because the returned msg_flags tell whether a
// datagram was cut, which a plain byte count does not show. A zero length is allowed, even with a
// null buffer.
int RecvCommon(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if ((!buffer && length > 0) || length < 0 || (from && !fromLength)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  iovec io{buffer, static_cast<size_t>(length)};
  sockaddr_storage peer{};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  if (from) {
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
  }
  const ssize_t n = ::recvmsg(Fd(s), &msg, flags);
  if (n < 0) return FailErrno();
  // The sender is stored before the truncation check, so a caller that gets WSAEMSGSIZE still
  // learns who sent the datagram.
  if (from) {
    const int room = *fromLength;
    const int have = static_cast<int>(msg.msg_namelen);
    // With room for 8 bytes and a 16-byte address, the first 8 are copied, *fromLength stays 8 and
    // the call fails, although the data has already been received. A native length of zero, as on
    // a connected stream, copies nothing and stores 0.
    if (room < have && have > 0) {
      std::memcpy(from, &peer, room > 0 ? static_cast<size_t>(room) : 0);
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    std::memcpy(from, &peer, static_cast<size_t>(have));
    *fromLength = have;
  }
  // A datagram cut to fit the buffer: the system reports it instead of handing over a
  // silently shortened packet.
  if (msg.msg_flags & MSG_TRUNC) {
    WSASetLastError(WSAEMSGSIZE);
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

}  // namespace

// Errors are the return value itself and the last-error slot is left alone. A start that fails is
// not counted and needs no WSACleanup.
int WSAStartup(WORD versionRequested, WSADATA* data) {
  std::lock_guard<std::mutex> lock(g_startupLock);
  // Tested before the arguments, so even a call with a null `data` uses up the pending failure.
  if (g_failNextStartup) {
    const int e = g_failNextStartup;
    g_failNextStartup = 0;
    return e;
  }
  if (!data) return WSAEFAULT;
  // The low byte is the major version and the high byte the minor one.
  const BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
  if (major < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  // The major test is needed because a plain comparison ranks the minor version higher: 0x0002
  // (2.0) is below 0x0202, yet is answered with 2.2. A request of 0x0101 (1.1) is returned
  // unchanged.
  data->wVersion = versionRequested >= WINSOCK_VERSION_2_2 || major >= 2 ? WINSOCK_VERSION_2_2
                                                                         : versionRequested;
  data->wHighVersion = WINSOCK_VERSION_2_2;
  std::strcpy(data->szDescription, "POSIX sockets");
  std::strcpy(data->szSystemStatus, "Running");
  ++g_startupCount;
  return 0;
}

// Undoes one start and nothing more: sockets that are still open stay open and usable. A call
// without a matching start fails and leaves the count at zero.
int WSACleanup() {
  std::lock_guard<std::mutex> lock(g_startupLock);
  if (g_startupCount == 0) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  --g_startupCount;
  return 0;
}

int WsaStartupCount() {
  std::lock_guard<std::mutex> lock(g_startupLock);
  return g_startupCount;
}

// Replaces a failure that is still pending; passing 0 cancels it.
void WsaFailNextStartupForTest(int wsaError) {
  std::lock_guard<std::mutex> lock(g_startupLock);
  g_failNextStartup = wsaError;
}

// Socket errors share the slot of GetLastError, so read this before any other call that may set
// it.
int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

int WsaSetLastErrorFromErrno(int errnum) {
  const DWORD code = WsaErrorFromErrno(errnum);
  SetLastError(code);
  return static_cast<int>(code);
}

int closesocket(SOCKET s) {
  if (BadSocket(s)) return SOCKET_ERROR;
  // On Linux the descriptor is already released when close is interrupted. Closing again could hit
  // a descriptor another thread has just been given, so EINTR counts as success.
  if (::close(Fd(s)) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

int ioctlsocket(SOCKET s, LONG command, ULONG* argument) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (!argument) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (command == WS_FIONBIO) {
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive. The second fcntl is skipped when the mode is already right.
    const int flags = ::fcntl(Fd(s), F_GETFL);
    if (flags < 0) return FailErrno();
    const int wanted = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && ::fcntl(Fd(s), F_SETFL, wanted) != 0) return FailErrno();
    return 0;
  }
  if (command == WS_FIONREAD) {
    // The kernel writes an int here, so the value goes through a local before it is widened or
    // converted to the caller's ULONG.
    int n = 0;
    if (::ioctl(Fd(s), FIONREAD, &n) != 0) return FailErrno();
    *argument = static_cast<ULONG>(n);
    return 0;
  }
  WSASetLastError(WSAEINVAL);
  return SOCKET_ERROR;
}

namespace ws {

// Family, type and protocol are native numbers and are not mapped. The start-up count is checked
// here and in no other ws call.
SOCKET socket(int family, int type, int protocol) {
  if (WsaStartupCount() == 0) {
    WSASetLastError(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  // Close-on-exec keeps the socket from leaking into programs this process starts.
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    WsaSetLastErrorFromErrno(errno);
    return INVALID_SOCKET;
  }
  // Done before the caller gets the socket, since Linux refuses to change this option once the
  // socket is bound. A caller who wants both families can turn it off through WS_IPV6_V6ONLY
  // before binding.
  if (family == AF_INET6) {
    // IPv6 sockets serve IPv6 only, as on Windows: an IPv4 listener on the same port must
    // be able to bind beside an IPv6 one.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  return static_cast<SOCKET>(fd);
}

int bind(SOCKET s, const sockaddr* address, int length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (!address || length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (::bind(Fd(s), address, static_cast<socklen_t>(length)) != 0) return FailErrno();
  return 0;
}

// After WSAEWOULDBLOCK, the outcome is found by waiting for writability with WaitSocket and then
// reading WS_SO_ERROR.
int connect(SOCKET s, const sockaddr* address, int length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (!address || length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (::connect(Fd(s), address, static_cast<socklen_t>(length)) != 0) {
    // A non-blocking connect under way is "would block" to the system's callers.
    if (errno == EINPROGRESS) {
      WSASetLastError(WSAEWOULDBLOCK);
      return SOCKET_ERROR;
    }
    return FailErrno();
  }
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (::listen(Fd(s), backlog) != 0) return FailErrno();
  return 0;
}

// The new socket starts out blocking even if the listener is non-blocking, because accept4 is
// given only SOCK_CLOEXEC. Without `address`, `length` is neither used nor changed.
SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  if (BadSocket(s)) return INVALID_SOCKET;
  if (address && !length) {
    WSASetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
  const int fd = ::accept4(Fd(s), address, address ? &len : nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    WsaSetLastErrorFromErrno(errno);
    return INVALID_SOCKET;
  }
  // The kernel reports the full address length, so a value above the room the caller gave means
  // the address was cut.
  if (address) *length = static_cast<int>(len);
  return static_cast<SOCKET>(fd);
}

int shutdown(SOCKET s, int how) {
  if (BadSocket(s)) return SOCKET_ERROR;
  // An out-of-range `how` maps to SHUT_RDWR for a moment, but the check below rejects it before
  // the value is used.
  const int native = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (how < SD_RECEIVE || how > SD_BOTH) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  if (::shutdown(Fd(s), native) != 0) return FailErrno();
  return 0;
}

// The result may be less than `length`, notably on a non-blocking stream, and the caller has to
// send the rest. Flags are native bits and pass through with MSG_NOSIGNAL added.
int send(SOCKET s, const char* data, int length, int flags) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if ((!data && length > 0) || length < 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  const ssize_t n = ::send(Fd(s), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  if (n < 0) return FailErrno();
  return static_cast<int>(n);
}

// A null `to` sends to the connected peer, and `toLength` is then ignored.
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if ((!data && length > 0) || length < 0 || (to && toLength <= 0)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  const ssize_t n = ::sendto(Fd(s), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL, to,
                             to ? static_cast<socklen_t>(toLength) : 0);
  if (n < 0) return FailErrno();
  return static_cast<int>(n);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  return RecvCommon(s, buffer, length, flags, nullptr, nullptr);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  return RecvCommon(s, buffer, length, flags, from, fromLength);
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (!address || !length || *length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // Fetched into storage that fits either family, because the kernel would silently cut an address
  // to a short buffer. With 16 bytes of room and a 28-byte IPv6 address, the call fails and leaves
  // both the buffer and *length untouched.
  sockaddr_storage full{};
  socklen_t len = sizeof full;
  if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&full), &len) != 0) return FailErrno();
  // The system refuses a buffer that is too short rather than cutting the address.
  if (static_cast<int>(len) > *length) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(address, &full, len);
  *length = static_cast<int>(len);
  return 0;
}

int getpeername(SOCKET s, sockaddr* address, int* length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  if (!address || !length || *length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // Same full-size fetch and length check as in getsockname; a socket without a peer fails in the
  // native call.
  sockaddr_storage full{};
  socklen_t len = sizeof full;
  if (::getpeername(Fd(s), reinterpret_cast<sockaddr*>(&full), &len) != 0) return FailErrno();
  if (static_cast<int>(len) > *length) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(address, &full, len);
  *length = static_cast<int>(len);
  return 0;
}

// The option is looked up before the value is checked, so an unknown option gives WSAENOPROTOOPT
// even with a null value.
int setsockopt(SOCKET s, int level, int option, const char* value, int length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  MappedOption m{};
  if (!MapOption(level, option, &m)) {
    WSASetLastError(WSAENOPROTOOPT);
    return SOCKET_ERROR;
  }
  if (!value || length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int rc;
  if (level == WS_SOL_SOCKET && option == WS_SO_LINGER) {
    if (length < static_cast<int>(sizeof(WS_LINGER))) {
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    // The caller's record has two 16-bit fields and the native one two ints, so the bytes cannot
    // be handed over directly. The linger time is in seconds in both.
    WS_LINGER in;
    std::memcpy(&in, value, sizeof in);
    linger native{in.l_onoff ? 1 : 0, in.l_linger};
    rc = ::setsockopt(Fd(s), m.level, m.option, &native, sizeof native);
  } else if (level == WS_IPPROTO_IP &&
             (option == WS_IP_ADD_MEMBERSHIP || option == WS_IP_DROP_MEMBERSHIP)) {
    // The value is a structure of addresses, not a number; ReadIntValue would keep only its first
    // four bytes.
    rc = ::setsockopt(Fd(s), m.level, m.option, value, static_cast<socklen_t>(length));
  } else if (level == WS_IPPROTO_IP && option == WS_IP_MULTICAST_IF) {
    // An interface address in network order, passed on byte for byte.
    rc = ::setsockopt(Fd(s), m.level, m.option, value, static_cast<socklen_t>(length));
  } else {
    int v = 0;
    if (!ReadIntValue(value, length, &v)) {
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    if (level == WS_IPPROTO_IP && option == WS_IP_DONTFRAGMENT) {
      // Don't-fragment on = path-MTU discovery with DF set on every datagram; off = let
      // the stack fragment.
      v = v ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    } else if (level == WS_SOL_SOCKET && option == WS_SO_REUSEADDR) {
      v = v ? 1 : 0;
    }
    // The kernel gets a full int whatever size the caller used: a one-byte TTL of 32 arrives as
    // the int 32.
    rc = ::setsockopt(Fd(s), m.level, m.option, &v, sizeof v);
  }
  if (rc != 0) return FailErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length) {
  if (BadSocket(s)) return SOCKET_ERROR;
  MappedOption m{};
  if (!MapOption(level, option, &m)) {
    WSASetLastError(WSAENOPROTOOPT);
    return SOCKET_ERROR;
  }
  if (!value || !length) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (level == WS_SOL_SOCKET && option == WS_SO_LINGER) {
    if (*length < static_cast<int>(sizeof(WS_LINGER))) {
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    linger native{};
    socklen_t len = sizeof native;
    if (::getsockopt(Fd(s), m.level, m.option, &native, &len) != 0) return FailErrno();
    // The on flag is reduced to 0 or 1 and the seconds are narrowed to the record's 16-bit field.
    WS_LINGER out{static_cast<USHORT>(native.l_onoff ? 1 : 0),
                  static_cast<USHORT>(native.l_linger)};
    std::memcpy(value, &out, sizeof out);
    *length = sizeof out;
    return 0;
  }
  if (*length < 1) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int v = 0;
  socklen_t len = sizeof v;
  // Linux reports buffer sizes with its own overhead included, so WS_SO_SNDBUF and WS_SO_RCVBUF
  // usually read back as twice what was set.
  if (::getsockopt(Fd(s), m.level, m.option, &v, &len) != 0) return FailErrno();
  if (level == WS_SOL_SOCKET && option == WS_SO_ERROR) {
    // The pending error arrives as an errno and is translated so callers can compare it with WSA
    // numbers. Reading it also clears it in the kernel.
    v = static_cast<int>(WsaErrorFromErrno(v));
  } else if (level == WS_SOL_SOCKET && option == WS_SO_TYPE) {
    // Native socket types keep the system's numbers (1 stream, 2 datagram).
  } else if (level == WS_IPPROTO_IP && option == WS_IP_DONTFRAGMENT) {
    // Both modes set DF on outgoing datagrams. Other modes, including the one that fragments when
    // the path requires it, read as off.
    v = (v == IP_PMTUDISC_DO || v == IP_PMTUDISC_PROBE) ? 1 : 0;
  }
  // A buffer of 1 to 3 bytes receives only the low byte, and *length becomes 1 to say so.
  if (*length >= 4) {
    const DWORD out = static_cast<DWORD>(v);
    std::memcpy(value, &out, 4);
    *length = 4;
  } else {
    value[0] = static_cast<char>(v);
    *length = 1;
  }
  return 0;
}

int select(int, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timeval* timeout) {
  // Linux writes the remaining time back into the timeout, so a copy protects the caller's const
  // value. A null timeout waits without limit.
  timeval copy{};
  timeval* t = nullptr;
  if (timeout) {
    copy = *timeout;
    t = &copy;
  }
  // Scanning up to FD_SETSIZE covers every descriptor a set can hold, which is why the first
  // argument is not needed. The sets are changed in place and must be refilled before each call.
  const int n = ::select(FD_SETSIZE, readSet, writeSet, exceptSet, t);
  if (n < 0) return FailErrno();
  return n;
}

int gethostname(char* name, int length) {
  if (!name || length <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (::gethostname(name, static_cast<size_t>(length)) != 0) return FailErrno();
  // POSIX leaves open whether a cut name is terminated, so the last byte is forced to zero.
  name[length - 1] = 0;
  return 0;
}

int GetHostAddressesV4(const char* name, in_addr* out, int maximum) {
  if (!name || (!out && maximum > 0)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type stops the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) {
    WSASetLastError(static_cast<int>(WsaErrorFromEai(rc, errno)));
    return SOCKET_ERROR;
  }
  int count = 0;
  for (addrinfo* p = list; p && count < maximum; p = p->ai_next) {
    if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in)) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
    bool seen = false;
    // Repeats are dropped and do not count towards `maximum`: a list of A, A, B with a maximum of
    // 2 yields A and B. A maximum of 0 stores nothing and ends in WSANO_DATA.
    for (int i = 0; i < count; ++i) seen = seen || out[i].s_addr == a.s_addr;
    if (!seen) out[count++] = a;
  }
  ::freeaddrinfo(list);
  if (count == 0) {
    WSASetLastError(WSANO_DATA);
    return SOCKET_ERROR;
  }
  return count;
}

// The WSA error itself is returned, not SOCKET_ERROR, and is also left in the last-error slot; a
// null `result` is only returned. *result is cleared first, so after a failed lookup it can still
// go to ws::freeaddrinfo.
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (!result) return WSAEFAULT;
  *result = nullptr;
  const int rc = ::getaddrinfo(node, service, hints, result);
  if (rc == 0) return 0;
  const int e = static_cast<int>(WsaErrorFromEai(rc, errno));
  WSASetLastError(e);
  return e;
}

void freeaddrinfo(addrinfo* list) {
  // The native function is not required to accept null, so that case is filtered out here.
  if (list) ::freeaddrinfo(list);
}

// Like ws::getaddrinfo, it returns the WSA error directly and also stores it.
int getnameinfo(const sockaddr* address, socklen_t length, char* host, DWORD hostLength,
                char* service, DWORD serviceLength, int flags) {
  const int rc = ::getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
  if (rc == 0) return 0;
  const int e = static_cast<int>(WsaErrorFromEai(rc, errno));
  WSASetLastError(e);
  return e;
}

// The result is in network order. The all-ones broadcast address has the same value as
// INADDR_NONE, so the two cannot be told apart; inet_pton can.
ULONG inet_addr(const char* text) {
  if (!text) return INADDR_NONE;
  return static_cast<ULONG>(::inet_addr(text));
}

// The next call on the same thread overwrites the text, so copy it if it has to last.
char* inet_ntoa(in_addr address) { return ::inet_ntoa(address); }

const char* inet_ntop(int family, const void* address, char* text, size_t size) {
  const char* r = ::inet_ntop(family, address, text, static_cast<socklen_t>(size));
  if (!r) WsaSetLastErrorFromErrno(errno);
  return r;
}

// Returns 1 for a converted address and 0 for text that is no address, leaving the last error as
// it was. Only an unsupported family gives SOCKET_ERROR.
int inet_pton(int family, const char* text, void* address) {
  const int r = ::inet_pton(family, text, address);
  if (r < 0) {
    WsaSetLastErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  return r;
}

// Uses poll, which has no FD_SETSIZE limit. A signal that interrupts the wait ends it with an
// error; the wait is not resumed.
int WaitSocket(SOCKET s, bool forWrite, int milliseconds) {
  if (BadSocket(s)) return SOCKET_ERROR;
  pollfd p{Fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  const int n = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
  if (n < 0) return FailErrno();
  if (n == 0) return 0;
  // poll counts a descriptor that is not open as ready and flags it here, so without this test a
  // closed socket would look usable.
  if (p.revents & POLLNVAL) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  // Errors and hang-ups count as ready: the next call on the socket reports them.
  return 1;
}

}  // namespace ws

// Errors are returned and the last-error slot is not set. Clearing the record first is what keeps
// the figures zero on every later failure.
int GetTcpSendQueueInfo(SOCKET s, TcpSendQueueInfo* info) {
  if (!info) return WSAEFAULT;
  std::memset(info, 0, sizeof *info);
  if (s == INVALID_SOCKET) return WSAENOTSOCK;
  int outq = 0;
  int notSent = 0;
  // The first figure covers all bytes not yet acknowledged, including unsent ones; the second
  // covers just the unsent part. With 5000 and 2000, 3000 bytes await acknowledgement and 2000
  // await sending.
  if (::ioctl(Fd(s), SIOCOUTQ, &outq) != 0) return static_cast<int>(WsaErrorFromErrno(errno));
  if (::ioctl(Fd(s), SIOCOUTQNSD, &notSent) != 0) {
    return static_cast<int>(WsaErrorFromErrno(errno));
  }
  // The two figures are read at different moments, and a write in between can make the second
  // larger. Readings of 1000 and 1400 become 0 and 1000; without the cap the difference would go
  // negative and wrap to a huge ULONG.
  if (notSent > outq) notSent = outq;
  info->curRetxQueue = static_cast<ULONG>(outq - notSent);
  info->curAppWQueue = static_cast<ULONG>(notSent);
  // Nothing is remembered between calls, so the maxima equal this one sample.
  info->maxRetxQueue = info->curRetxQueue;
  info->maxAppWQueue = info->curAppWQueue;
  return 0;
}

// `address` must be backed by the full structure of its family, since that many bytes are copied.
size_t SockAddrToWire(const sockaddr* address, BYTE* out, size_t room) {
  if (!address || !out) return 0;
  size_t size;
  WORD family;
  if (address->sa_family == AF_INET) {
    size = sizeof(sockaddr_in);
    family = WS_AF_INET;
  } else if (address->sa_family == AF_INET6) {
    size = sizeof(sockaddr_in6);
    family = WS_AF_INET6;
  } else {
    return 0;
  }
  if (room < size) return 0;
  // Clears all of `room`, not just the part used: an IPv4 address in 28 bytes takes 16, leaves 12
  // zero bytes and returns 16.
  std::memset(out, 0, room);
  // After the family field both layouts agree byte for byte (port and address in network
  // order, IPv6 flow and scope as stored).
  std::memcpy(out, address, size);
  // Overwrites the native family just copied, low byte first on any host. IPv6 is 10 natively and
  // goes out as 23, the bytes 0x17 0x00.
  out[0] = static_cast<BYTE>(family & 0xFF);
  out[1] = static_cast<BYTE>(family >> 8);
  return size;
}

size_t SockAddrFromWire(const BYTE* bytes, size_t length, sockaddr_storage* out) {
  // Two bytes are the least needed to read the family, which then decides how many must follow.
  if (!bytes || !out || length < 2) return 0;
  const WORD family = static_cast<WORD>(bytes[0] | (bytes[1] << 8));
  size_t size;
  sa_family_t native;
  if (family == WS_AF_INET) {
    size = sizeof(sockaddr_in);
    native = AF_INET;
  } else if (family == WS_AF_INET6) {
    size = sizeof(sockaddr_in6);
    native = AF_INET6;
  } else {
    return 0;
  }
  // Extra bytes are ignored: 28 bytes holding an IPv4 address return 16. `out` is written only
  // after this check, so a refused input leaves it unchanged.
  if (length < size) return 0;
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, bytes, size);
  out->ss_family = native;
  // Drops whatever the peer put in the padding, so equal IPv4 addresses also compare equal byte
  // for byte.
  if (native == AF_INET) std::memset(reinterpret_cast<sockaddr_in*>(out)->sin_zero, 0, 8);
  return size;
}
