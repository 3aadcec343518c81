#include "lib/lines/sock_layer.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/base/ini_settings.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/lines/num_addr.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q1.h"
#include "platform/sys/error.h"

namespace {

constexpr DWORD kNegativeCacheMs = 60000;
constexpr DWORD kSlowLookupMs = 2000;
constexpr WORD kEnginePort = 1970;

// The library state: users, the load result and the engine's multicast group. Loading and
// unloading are serialised here.
struct SockLibState {
  std::mutex lock;
  int useCount = 0;
  WORD loadError = 0;
  bool started = false;
  char multicastText[32] = {};
};

SockLibState& Lib() {
  static SockLibState state;
  return state;
}

// Look-ups in progress and the negative caches. Entries are written without a lock by
// design elsewhere in the engine; a mutex here costs nothing and keeps the name intact.
struct LookupGuard {
  std::atomic<int> inProgress{0};
  std::mutex lock;
  char failedName[32] = {};
  DWORD failedNameExpiry = 0;
  bool failedNameSet = false;
  in_addr slowV4{};
  DWORD slowV4Expiry = 0;
  bool slowV4Set = false;
  in6_addr slowV6{};
  DWORD slowV6Expiry = 0;
  bool slowV6Set = false;
};

LookupGuard& Guard() {
  static LookupGuard guard;
  return guard;
}

DWORD Now() { return Q3HlpGetTickTime(); }
bool NotExpired(DWORD expiry) { return static_cast<std::int32_t>(expiry - Now()) > 0; }

void SleepMs(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

WORD DisplayPortRaw(const SockAddrRec* r) {
  return static_cast<WORD>((r->addr.raw[30] << 8) | r->addr.raw[31]);
}

int Family(const SockAddrRec* r) { return r->addr.sa.sa_family; }

bool IsMappedV6(const BYTE* b) {
  for (int i = 0; i < 10; ++i)
    if (b[i]) return false;
  return b[10] == 0xFF && b[11] == 0xFF;
}

bool AllZero(const BYTE* b, int n) {
  for (int i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Replaces the address area with a native address of `length` bytes, keeping the display
// port only when asked.
void PutAddress(SockAddrRec* r, const void* address, std::size_t length) {
  if (length > 30) length = 30;
  std::memset(r->addr.raw, 0, 30);
  std::memcpy(r->addr.raw, address, length);
}

void SetV4(SockAddrRec* r, const BYTE* four, WORD portNet) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = portNet;
  std::memcpy(&a.sin_addr, four, 4);
  PutAddress(r, &a, sizeof a);
}

void SetV6(SockAddrRec* r, const BYTE* sixteen, WORD portNet) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = portNet;
  std::memcpy(&a.sin6_addr, sixteen, 16);
  PutAddress(r, &a, sizeof a);
}

void SetText(SockAddrRec* r, const char* text) {
  std::snprintf(r->text, sizeof r->text, "%s", text);
  r->needsText = 0;
}

// Forward look-up of `name` in `family` that must give exactly the one address `bytes`.
bool ForwardGivesOnly(const char* name, int family, const void* bytes) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  SocketLookupBegin();
  const int rc = ws::getaddrinfo(name, nullptr, &hints, &list);
  SocketLookupEnd();
  if (rc != 0) return false;
  int count = 0;
  bool match = true;
  for (addrinfo* p = list; p; p = p->ai_next) {
    const void* got = nullptr;
    std::size_t size = 0;
    if (p->ai_family == AF_INET && family == AF_INET) {
      got = &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
      size = 4;
    } else if (p->ai_family == AF_INET6 && family == AF_INET6) {
      got = &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr;
      size = 16;
    } else {
      continue;
    }
    // The same address may come once per socket type; count distinct ones.
    if (count > 0 && std::memcmp(got, bytes, size) == 0) continue;
    ++count;
    match = match && std::memcmp(got, bytes, size) == 0;
  }
  ws::freeaddrinfo(list);
  return count == 1 && match;
}

// The reverse look-up name of an address when it comes quickly and checks out forward.
bool ReverseName(const SockAddrRec* r, char* name, std::size_t size) {
  const bool v4 = Family(r) == AF_INET;
  LookupGuard& g = Guard();
  {
    std::lock_guard<std::mutex> lock(g.lock);
    if (v4 && g.slowV4Set && NotExpired(g.slowV4Expiry) &&
        g.slowV4.s_addr == r->addr.in4.sin_addr.s_addr)
      return false;
    if (!v4 && g.slowV6Set && NotExpired(g.slowV6Expiry) &&
        std::memcmp(&g.slowV6, &r->addr.in6.sin6_addr, 16) == 0)
      return false;
  }
  const DWORD start = Now();
  SocketLookupBegin();
  const int rc = ws::getnameinfo(&r->addr.sa, v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6),
                                 name, static_cast<DWORD>(size), nullptr, 0, NI_NAMEREQD);
  SocketLookupEnd();
  const DWORD took = Now() - start;
  if (took > kSlowLookupMs) {
    std::lock_guard<std::mutex> lock(g.lock);
    if (v4) {
      g.slowV4 = r->addr.in4.sin_addr;
      g.slowV4Expiry = Now() + kNegativeCacheMs;
      g.slowV4Set = true;
    } else {
      g.slowV6 = r->addr.in6.sin6_addr;
      g.slowV6Expiry = Now() + kNegativeCacheMs;
      g.slowV6Set = true;
    }
    return false;
  }
  if (rc != 0 || !HostNameValid(name) || std::strlen(name) >= kSockAddrTextSize) return false;
  return v4 ? ForwardGivesOnly(name, AF_INET, &r->addr.in4.sin_addr)
            : ForwardGivesOnly(name, AF_INET6, &r->addr.in6.sin6_addr);
}

bool DigitsOnly(const char* p) {
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

DWORD NameCommon(SOCKET socket, SockAddrRec* record, bool peer) {
  if (socket == INVALID_SOCKET) return SockResult(kSockErrBadArgument, WSAEBADF);
  if (!record) return SockResult(kSockErrBadArgument, WSAEFAULT);
  // Buffer lengths probed in turn; the first that gives a plausible answer wins.
  static constexpr int kLengths[] = {32, 28, 16, 14, 32, 16};
  DWORD firstError = 0;
  for (int length : kLengths) {
    union {
      sockaddr sa;
      BYTE raw[32];
    } buffer{};
    int got = length;
    const int rc = peer ? ws::getpeername(socket, &buffer.sa, &got)
                        : ws::getsockname(socket, &buffer.sa, &got);
    if (rc != 0) {
      if (!firstError) firstError = static_cast<DWORD>(WSAGetLastError());
      continue;
    }
    if (got < 2 || got > length || got < SockAddrFamilySize(buffer.sa.sa_family)) continue;
    PutAddress(record, buffer.raw, static_cast<std::size_t>(got));
    SockAddrSetDisplayPort(record, SockAddrPort(record));
    record->needsText = 1;
    record->text[0] = 0;
    return 0;
  }
  return SockResult(kSockErrName, firstError);
}

}  // namespace

// ---- library load and the look-up guard ----

WORD SocketLoadWinsock(WORD protocol) {
  SockLibState& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.lock);
  ++lib.useCount;
  if (lib.useCount > 1) return lib.loadError;
  lib.loadError = 0;
  WSADATA data;
  const int rc = WSAStartup(WINSOCK_VERSION_2_2, &data);
  if (rc != 0) {
    lib.loadError = kSockLoadStartupFailed;
    QtlLogPrintf("\r\nSockInit failed, protocol %u, error %d", protocol, rc);
    return lib.loadError;
  }
  lib.started = true;
  if (!lib.multicastText[0]) {
    const unsigned a = 224 + QtlRandom15() % 16;
    const unsigned b = QtlRandom15() % 256;
    const unsigned c = 1 + QtlRandom15() % 255;
    const unsigned d = QtlRandom15() % 256;
    std::snprintf(lib.multicastText, sizeof lib.multicastText, "%u.%u.%u.%u", a, b, c, d);
  }
  QtlLogText2("\r\nMulticast address : ", lib.multicastText);
  return 0;
}

void SocketUnload(WORD) {
  SockLibState& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.lock);
  QtlLogPrintf("\r\n....>SocketUnload modcount=%d,", lib.useCount);
  if (lib.useCount > 0 && --lib.useCount == 0) {
    if (lib.started) {
      QtlLogText("cleanup socket,");
      WSACleanup();
      lib.started = false;
    }
    lib.loadError = 0;
  }
  QtlLogText("SocketUnload<\r\n");
}

int SocketUseCount() {
  SockLibState& lib = Lib();
  std::lock_guard<std::mutex> lock(lib.lock);
  return lib.useCount;
}

const char* SocketMulticastText() { return Lib().multicastText; }

void SocketLookupBegin() { ++Guard().inProgress; }
void SocketLookupEnd() { --Guard().inProgress; }
int SocketLookupsInProgress() { return Guard().inProgress.load(); }

bool SocketNameFailedRecently(const char* name) {
  if (!name) return false;
  LookupGuard& g = Guard();
  std::lock_guard<std::mutex> lock(g.lock);
  return g.failedNameSet && NotExpired(g.failedNameExpiry) &&
         std::strncmp(g.failedName, name, sizeof g.failedName) == 0 &&
         std::strlen(name) < sizeof g.failedName;
}

void SocketNameFailed(const char* name) {
  if (!name || std::strlen(name) >= sizeof Guard().failedName) return;
  LookupGuard& g = Guard();
  std::lock_guard<std::mutex> lock(g.lock);
  std::snprintf(g.failedName, sizeof g.failedName, "%s", name);
  g.failedNameExpiry = Now() + kNegativeCacheMs;
  g.failedNameSet = true;
}

void SocketLookupCacheClear() {
  LookupGuard& g = Guard();
  std::lock_guard<std::mutex> lock(g.lock);
  g.failedNameSet = g.slowV4Set = g.slowV6Set = false;
  g.failedName[0] = 0;
}

// ---- sockets ----

SockRetryPolicy SocketBindPolicy(bool fast) {
  // A fast socket gives up after about half a second; others wait out a port that the
  // system still holds (up to three minutes).
  return fast ? SockRetryPolicy{51, 10} : SockRetryPolicy{181, 1000};
}

DWORD SocketCreate(SOCKET* socket, SockAddrRec* record, bool stream, bool fast) {
  if (!socket) return SockResult(kSockErrNoOutput, 0);
  *socket = INVALID_SOCKET;
  if (!record) return SockResult(kSockErrBadArgument, WSAEFAULT);
  const int family = Family(record);
  if (family != AF_INET && family != AF_INET6) return SockResult(kSockErrFamily, 0);
  const int type = stream ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  const WORD port = SockAddrPort(record);
  if (!port) fast = false;

  SOCKET s = INVALID_SOCKET;
  for (int attempt = 1;; ++attempt) {
    s = ws::socket(family, type, protocol);
    if (s != INVALID_SOCKET) break;
    const int e = WSAGetLastError();
    if (attempt >= 61) {
      QtlLogPrintf("\r\nsocket(%u,%u,%u) failed, err=%u.%u ", family, type, protocol,
                   kSockErrSocket, e);
      return SockResult(kSockErrSocket, static_cast<DWORD>(e));
    }
    QtlLogPrintf("\r\nsocket(%u,%u,%u) failed, err=%u.%u, retrying...", family, type, protocol,
                 kSockErrSocket, e);
    SleepMs(1000);
  }

  if (port && stream) {
    // A listener restarted while its old connections sit in TIME_WAIT would otherwise
    // spend the whole bind retry time waiting for the port. On Linux the option never lets
    // two live sockets share a port; on Windows it would.
    const DWORD on = 1;
    if (ws::setsockopt(s, WS_SOL_SOCKET, WS_SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                       sizeof on) != 0)
      QtlLogPrintf(" Set sock option SO_REUSEADDR failed, err=%d ", WSAGetLastError());
  }

  if (!(SockAddrIsAny(record) && port == 0)) {
    const SockRetryPolicy policy = SocketBindPolicy(fast);
    const int length = SockAddrFamilySize(family);
    for (int attempt = 1;; ++attempt) {
      if (ws::bind(s, &record->addr.sa, length) == 0) break;
      const int e = WSAGetLastError();
      if (attempt >= policy.tries) {
        closesocket(s);
        return SockResult(kSockErrBind, static_cast<DWORD>(e));
      }
      QtlLogPrintf(" Bind error %ld, retrying...", static_cast<long>(e));
      SleepMs(policy.delayMs);
    }
  }

  // The bound address (with a port the system chose) replaces the record's; the display
  // text stays as the caller gave it.
  SockAddrRec bound{};
  const DWORD rc = SocketGetName(s, &bound);
  if (rc != 0) {
    QtlLogPrintf(" GetSockName error %08lX ignored ", static_cast<unsigned long>(rc));
  } else {
    const WORD displayPort = DisplayPortRaw(record);
    std::memcpy(record->addr.raw, bound.addr.raw, 30);
    if (displayPort == 0) SockAddrSetDisplayPort(record, SockAddrPort(record));
  }
  *socket = s;
  return 0;
}

int SocketResolve(SockAddrRec* list, int capacity, const char* host, WORD defaultPort) {
  if (!list || capacity < 1 || !host) return 0;
  const int family = Family(&list[0]);
  char name[kSockAddrTextSize + 1];
  WORD port = 0;
  const int kind = HostPortSplit(host, name, sizeof name, &port);
  if (kind == 0) return 0;
  if (!port) port = defaultPort;
  const WORD portNet = htons(port);
  int count = 0;

  if (family == AF_INET) {
    in_addr found[32];
    int n = 0;
    if (kind == 4) {
      const ULONG a = ws::inet_addr(name);
      if (a != INADDR_NONE) {
        found[0].s_addr = a;
        n = 1;
      }
    } else if (kind == 1) {
      if (!HostNameValid(name) || std::strlen(name) >= kSockAddrTextSize) return 0;
      if (SocketNameFailedRecently(name)) return 0;
      SocketLookupBegin();
      n = ws::GetHostAddressesV4(name, found, 32);
      SocketLookupEnd();
      if (n <= 0) {
        SocketNameFailed(name);
        return 0;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (found[i].s_addr == 0 || found[i].s_addr == INADDR_NONE) continue;
      SockAddrRec r{};
      SetV4(&r, reinterpret_cast<const BYTE*>(&found[i]), portNet);
      SockAddrSetDisplayPort(&r, port);
      r.needsText = 1;
      count = SockAddrListAdd(list, count, capacity, &r);
    }
    if (count > 0 && kind == 1) SetText(&list[0], name);
    return count;
  }

  if (family == AF_INET6) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (kind == 6) hints.ai_flags = AI_NUMERICHOST;
    addrinfo* results = nullptr;
    SocketLookupBegin();
    const int rc = ws::getaddrinfo(name, nullptr, &hints, &results);
    SocketLookupEnd();
    if (rc != 0) return 0;
    for (addrinfo* p = results; p && count < capacity; p = p->ai_next) {
      if (p->ai_addrlen < 8 || p->ai_family != AF_INET6) continue;
      SockAddrRec r{};
      PutAddress(&r, p->ai_addr, p->ai_addrlen > 30 ? 30 : p->ai_addrlen);
      r.addr.in6.sin6_port = portNet;
      SockAddrSetDisplayPort(&r, port);
      r.needsText = 1;
      count = SockAddrListAdd(list, count, capacity, &r);
    }
    ws::freeaddrinfo(results);
    return count;
  }
  return 0;
}

int SocketRecvTimeout(SOCKET socket, char* buffer, std::size_t length, int timeoutMs) {
  if (socket == INVALID_SOCKET || !buffer) return -1;
  const int want = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
  for (;;) {
    const int ready = ws::WaitSocket(socket, false, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready == 0) return -2;
    if (ready < 0) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return -1;
    }
    const int n = ws::recv(socket, buffer, want, 0);
    if (n >= 0) return n;
    const int e = WSAGetLastError();
    if (e == WSAEINTR || e == WSAEWOULDBLOCK) continue;
    return -1;
  }
}

int SocketSendSome(SOCKET socket, const char* data, std::size_t length) {
  if (socket == INVALID_SOCKET || (!data && length)) return -1;
  const int want = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
  for (;;) {
    const int n = ws::send(socket, data, want, 0);
    if (n >= 0) return n > want ? -1 : n;
    const int e = WSAGetLastError();
    if (e == WSAEINTR) continue;
    if (e == WSAEWOULDBLOCK) {
      // A non-blocking socket: wait for room rather than spin.
      if (ws::WaitSocket(socket, true, -1) < 0 && WSAGetLastError() != WSAEINTR) return -1;
      continue;
    }
    return -1;
  }
}

int SocketSendAll(SOCKET socket, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const int n = SocketSendSome(socket, data + done, length - done);
    if (n < 0) return 255;
    if (n == 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  return 1;
}

void SocketSetBufferSizes(WORD protocol, SOCKET socket, DWORD receiveSize, DWORD sendSize) {
  const char* name = SockProtocolName(protocol);
  if (GetIniFileBool(name, "SkipSize", 0)) return;
  auto read = [socket](int option, DWORD* value) {
    int length = sizeof(DWORD);
    return ws::getsockopt(socket, WS_SOL_SOCKET, option, reinterpret_cast<char*>(value),
                          &length) == 0;
  };
  auto show = [](bool ok, DWORD value, char* text, std::size_t size) {
    if (ok)
      std::snprintf(text, size, "0x%x", static_cast<unsigned>(value));
    else
      std::snprintf(text, size, "?");
  };
  DWORD rcv = 0, snd = 0;
  const bool rcvOk = read(WS_SO_RCVBUF, &rcv);
  if (!rcvOk) QtlLogText("Getting SystemRcvBuffer 1 size failed");
  const bool sndOk = read(WS_SO_SNDBUF, &snd);
  if (!sndOk) QtlLogText("Getting SystemSndBuffer 1 size failed");
  char r[16], s[16];
  show(rcvOk, rcv, r, sizeof r);
  show(sndOk, snd, s, sizeof s);
  QtlLogPrintf("\r\n<* %s Old SystemBuffer sizes were: R%s/S%s *>", name, r, s);
  if (rcvOk && rcv < receiveSize &&
      ws::setsockopt(socket, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<const char*>(&receiveSize),
                     sizeof receiveSize) != 0)
    QtlLogPrintf("\r\n<* %s Setting SystemRcvBuffer size 0x%x failed, error code is %d *>", name,
                 static_cast<unsigned>(receiveSize), WSAGetLastError());
  if (sndOk && snd < sendSize &&
      ws::setsockopt(socket, WS_SOL_SOCKET, WS_SO_SNDBUF, reinterpret_cast<const char*>(&sendSize),
                     sizeof sendSize) != 0)
    QtlLogPrintf("\r\n<* %s Setting SystemSndBuffer size 0x%x failed, error code is %d *>", name,
                 static_cast<unsigned>(sendSize), WSAGetLastError());
  const bool rcvOk2 = read(WS_SO_RCVBUF, &rcv);
  if (!rcvOk2) QtlLogText("Getting SystemRcvBuffer 2 size failed");
  const bool sndOk2 = read(WS_SO_SNDBUF, &snd);
  if (!sndOk2) QtlLogText("Getting SystemSndBuffer 2 size failed");
  show(rcvOk2, rcv, r, sizeof r);
  show(sndOk2, snd, s, sizeof s);
  QtlLogPrintf("\r\n<* %s New SystemBuffer sizes are : R%s/S%s *>", name, r, s);
}

DWORD SocketGetName(SOCKET socket, SockAddrRec* record) { return NameCommon(socket, record, false); }
DWORD SocketGetPeer(SOCKET socket, SockAddrRec* record) { return NameCommon(socket, record, true); }

DWORD SocketSetNonBlocking(SOCKET socket, bool on) {
  ULONG arg = on ? 1 : 0;
  if (ioctlsocket(socket, WS_FIONBIO, &arg) == 0) return 0;
  const int e = WSAGetLastError();
  return e ? static_cast<DWORD>(e) : ERROR_UNIDENTIFIED_ERROR;
}

void SocketDisableNagle(SOCKET socket) {
  const DWORD on = 1;
  if (ws::setsockopt(socket, WS_IPPROTO_TCP, WS_TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
    QtlLogPrintf(" Enabling nodelay failed, continuing : %i", WSAGetLastError());
}

int QtlTcpPgrConnectWithTimeout(SOCKET socket, const sockaddr* address, int length, int seconds) {
  const char* stage = nullptr;
  DWORD error = 0;
  auto fail = [&](DWORD e, const char* what) {
    error = e;
    stage = what;
  };
  if (seconds < 1) {
    fail(ERROR_INVALID_PARAMETER, "Invalid timeout value");
  } else if (socket == INVALID_SOCKET) {
    fail(ERROR_INVALID_HANDLE, "Invalid socket handle");
  } else if (DWORD e = SocketSetNonBlocking(socket, true)) {
    fail(e, "making the socket nonblocking");
  } else {
    if (ws::connect(socket, address, length) != 0) {
      const int connectError = WSAGetLastError();
      if (connectError != WSAEWOULDBLOCK && connectError != WSAEINPROGRESS) {
        fail(static_cast<DWORD>(connectError), "calling connect()");
      } else {
        const int ready = ws::WaitSocket(socket, true, seconds * 1000);
        if (ready == 0) {
          QtlLogPrintf("\nselect retval = %d, ", ready);
          fail(WSAETIMEDOUT, "calling select()");
        } else if (ready < 0) {
          QtlLogPrintf("\nselect retval = %d, ", ready);
          fail(static_cast<DWORD>(WSAGetLastError()), "calling select()");
        } else {
          DWORD soError = 0;
          int size = sizeof soError;
          if (ws::getsockopt(socket, WS_SOL_SOCKET, WS_SO_ERROR, reinterpret_cast<char*>(&soError),
                             &size) != 0)
            fail(static_cast<DWORD>(WSAGetLastError()), "checking SO_ERROR");
          else if (soError != 0)
            fail(soError, "found with SO_ERROR");
        }
      }
    }
    if (!stage) {
      if (DWORD blockingError = SocketSetNonBlocking(socket, false))
        fail(blockingError, "making the connected socket blocking");
    }
  }
  if (!stage) return 0;
  QtlLogPrintf("\nQTLTCP(%Id) %s: Error %d %s\n", static_cast<std::intptr_t>(socket),
               "QtlTcpPgrConnectWithTimeout", static_cast<int>(error), stage);
  SetLastError(error ? error : ERROR_UNIDENTIFIED_ERROR);
  return -1;
}

void QtlTcpCloseSocket(SOCKET socket) {
  if (socket == INVALID_SOCKET) return;
  const WS_LINGER linger{1, 100};
  if (ws::setsockopt(socket, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&linger),
                     sizeof linger) != 0)
    QtlLogPrintf(" s=%Id Enabling Linger failed, continuing : %d",
                 static_cast<std::intptr_t>(socket), WSAGetLastError());
  const DWORD t = Now();
  QtlLogPrintf("\n@%07lu.%03lu Closing TCP Socket %Id ", static_cast<unsigned long>(t / 1000),
               static_cast<unsigned long>(t % 1000), static_cast<std::intptr_t>(socket));
  closesocket(socket);
}

// ---- address helpers ----

const char* SockProtocolName(WORD protocol) {
  switch (protocol) {
    case 9: return "TCPIP";
    case 13: return "TCPV6";
    default: return "TCP";
  }
}

int SockAddrFamilySize(int family) {
  if (family == AF_INET) return static_cast<int>(sizeof(sockaddr_in));
  if (family == AF_INET6) return static_cast<int>(sizeof(sockaddr_in6));
  return 0;
}

WORD SockAddrPort(const SockAddrRec* r) {
  if (!r) return 0;
  if (Family(r) == AF_INET) return ntohs(r->addr.in4.sin_port);
  if (Family(r) == AF_INET6) return ntohs(r->addr.in6.sin6_port);
  return 0;
}

void SockAddrSetPort(SockAddrRec* r, WORD port) {
  if (!r) return;
  if (Family(r) == AF_INET) r->addr.in4.sin_port = htons(port);
  if (Family(r) == AF_INET6) r->addr.in6.sin6_port = htons(port);
}

WORD SockAddrDisplayPort(const SockAddrRec* r) { return r ? DisplayPortRaw(r) : 0; }

void SockAddrSetDisplayPort(SockAddrRec* r, WORD port) {
  if (!r || (Family(r) != AF_INET && Family(r) != AF_INET6)) return;
  r->addr.raw[30] = static_cast<BYTE>(port >> 8);
  r->addr.raw[31] = static_cast<BYTE>(port);
}

void SockAddrClearPort(SockAddrRec* r) { SockAddrSetPort(r, 0); }

bool SockAddrIsAny(const SockAddrRec* r) {
  if (!r) return false;
  if (Family(r) == AF_INET) return r->addr.in4.sin_addr.s_addr == 0;
  if (Family(r) == AF_INET6) return AllZero(r->addr.in6.sin6_addr.s6_addr, 16);
  return false;
}

bool SockAddrSameHost(const SockAddrRec* a, const SockAddrRec* b) {
  if (!a || !b || Family(a) != Family(b)) return false;
  if (Family(a) == AF_INET) return a->addr.in4.sin_addr.s_addr == b->addr.in4.sin_addr.s_addr;
  if (Family(a) == AF_INET6)
    return std::memcmp(&a->addr.in6.sin6_addr, &b->addr.in6.sin6_addr, 16) == 0;
  return false;
}

bool SockAddrEqual(const SockAddrRec* a, const SockAddrRec* b) {
  if (!SockAddrSameHost(a, b)) return false;
  if (SockAddrPort(a) != SockAddrPort(b)) return false;
  return Family(a) != AF_INET6 || a->addr.in6.sin6_scope_id == b->addr.in6.sin6_scope_id;
}

bool SockAddrMatch(const SockAddrRec* pattern, const SockAddrRec* address) {
  if (!SockAddrSameHost(pattern, address)) return false;
  if (SockAddrPort(pattern) != 0 && SockAddrPort(pattern) != SockAddrPort(address)) return false;
  return Family(pattern) != AF_INET6 ||
         pattern->addr.in6.sin6_scope_id == address->addr.in6.sin6_scope_id;
}

int SockAddrConvert(SockAddrRec* r, int family) {
  if (!r) return 0;
  const int from = Family(r);
  if (from == family && (from == AF_INET || from == AF_INET6)) return 1;
  const WORD portNet = from == AF_INET ? r->addr.in4.sin_port : r->addr.in6.sin6_port;
  if (from == AF_INET && family == AF_INET6) {
    BYTE a[4];
    std::memcpy(a, &r->addr.in4.sin_addr, 4);
    if (a[0] >= 240) return 0;
    BYTE b[16] = {};
    if (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) {
      b[15] = 1;
    } else if (!AllZero(a, 4)) {
      b[10] = b[11] = 0xFF;
      std::memcpy(b + 12, a, 4);
    }
    SetV6(r, b, portNet);
    return 2;
  }
  if (from == AF_INET6 && family == AF_INET) {
    const BYTE* b = r->addr.in6.sin6_addr.s6_addr;
    BYTE a[4];
    static constexpr BYTE kOne[4] = {0, 0, 0, 1};
    static constexpr BYTE kNat64[4] = {0x00, 0x64, 0xFF, 0x9B};
    if (b[0] == 0x20 && b[1] == 0x02 && AllZero(b + 6, 6) &&
        (std::memcmp(b + 12, b + 2, 4) == 0 || std::memcmp(b + 12, kOne, 4) == 0)) {
      if (b[2] >= 224) return 0;
      std::memcpy(a, b + 2, 4);
    } else if ((AllZero(b, 4) && (AllZero(b + 4, 8) || IsMappedV6(b))) ||
               (std::memcmp(b, kNat64, 4) == 0 && AllZero(b + 4, 8))) {
      if (b[12] >= 240) return 0;
      std::memcpy(a, b + 12, 4);
      // The loopback ::1 becomes 127.0.0.1. The unspecified :: stays unspecified (0.0.0.0),
      // mirroring the other direction, so an any-address never turns into loopback.
      if (AllZero(b, 12) && !AllZero(b, 16)) a[0] = 127;
    } else {
      return 0;
    }
    SetV4(r, a, portNet);
    return 2;
  }
  return 0;
}

void SockAddrUnmap(SockAddrRec* r) {
  if (!r || Family(r) != AF_INET6 || !IsMappedV6(r->addr.in6.sin6_addr.s6_addr)) return;
  BYTE a[4];
  std::memcpy(a, r->addr.in6.sin6_addr.s6_addr + 12, 4);
  SetV4(r, a, r->addr.in6.sin6_port);
}

void SockAddrClearTail(SockAddrRec* r) {
  if (!r) return;
  const int size = SockAddrFamilySize(Family(r));
  if (size <= 0) return;
  std::memset(r->addr.raw + size, 0, 30 - static_cast<std::size_t>(size));
}

void SockAddrInit(SockAddrRec* r, int family, WORD port) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
  r->addr.sa.sa_family = static_cast<sa_family_t>(family);
  SockAddrSetPort(r, port);
  SockAddrSetDisplayPort(r, port);
  r->needsText = 1;
}

int SockAddrListAdd(SockAddrRec* list, int count, int capacity, const SockAddrRec* record) {
  if (!list || !record || count < 0) return count;
  for (int i = 0; i < count; ++i)
    if (SockAddrEqual(&list[i], record)) return count;
  if (count >= capacity) return count;
  list[count] = *record;
  return count + 1;
}

// ---- text helpers ----

int HostLiteralKind(const char* begin, const char* end) {
  if (Ipv4TextParse(begin, end, nullptr)) return 4;
  if (Ipv6TextParse(begin, end, nullptr)) return 6;
  return 0;
}

int HostPortSplit(const char* text, char* host, std::size_t hostSize, WORD* port) {
  if (port) *port = 0;
  if (host && hostSize) host[0] = 0;
  if (!text || !*text || !host || hostSize == 0) return 0;
  const std::size_t length = std::strlen(text);
  const char* end = text + length;
  if (Ipv6TextParse(text, end, nullptr)) {
    if (length >= hostSize) return 0;
    std::memcpy(host, text, length + 1);
    return 6;
  }
  const char* hostEnd = end;
  WORD found = 0;
  if (const char* colon = std::strrchr(text, ':')) {
    // A port of 0 or 65535 is no port: such an ending stays part of the host text.
    if (DigitsOnly(colon + 1) && std::strlen(colon + 1) <= 5) {
      const long value = std::strtol(colon + 1, nullptr, 10);
      if (value > 0 && value < 65535) {
        found = static_cast<WORD>(value);
        hostEnd = colon;
      }
    }
  }
  const char* hostBegin = text;
  if (hostEnd - hostBegin >= 2 && *hostBegin == '[' && hostEnd[-1] == ']' &&
      HostLiteralKind(hostBegin + 1, hostEnd - 1) != 0) {
    ++hostBegin;
    --hostEnd;
  }
  const std::size_t hostLength = static_cast<std::size_t>(hostEnd - hostBegin);
  if (hostLength == 0 || hostLength >= hostSize) return 0;
  std::memcpy(host, hostBegin, hostLength);
  host[hostLength] = 0;
  if (port) *port = found;
  const int kind = HostLiteralKind(host, host + hostLength);
  return kind ? kind : 1;
}

bool HostNameValid(const char* text) {
  if (!text || !*text) return false;
  if (text[0] == '.' || text[0] == ':' || text[0] == '-' || text[0] == '_') return false;
  bool letter = false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    const bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    letter = letter || isLetter;
    if (!isLetter && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
  }
  return letter;
}

namespace {

// "[text]" into `out`, the text cut so that the brackets and the terminator always fit (the
// callers have checked that an address text fits whole).
void PutBracketed(char* out, std::size_t size, const char* text) {
  if (size < 3) {
    if (size > 0) out[0] = 0;
    return;
  }
  const std::size_t length = strnlen(text, size - 3);
  out[0] = '[';
  std::memcpy(out + 1, text, length);
  out[length + 1] = ']';
  out[length + 2] = 0;
}

}  // namespace

DWORD SockAddrFromText(SockAddrRec* record, const char* text, WORD port) {
  if (!record || !text) return SockResult(kSockErrBadArgument, WSAEFAULT);
  const int family = Family(record);
  if (family != AF_INET && family != AF_INET6) return SockResult(kSockErrFamily, WSAEAFNOSUPPORT);
  char host[kSockAddrTextSize + 1];
  WORD textPort = 0;
  const int kind = HostPortSplit(text, host, sizeof host, &textPort);
  if (kind == 0) return SockResult(kSockErrNoAddress, WSAEAFNOSUPPORT);
  const std::size_t length = std::strlen(host);
  if (kind == 6) {
    if (length >= kSockAddrTextSize - 2) return SockResult(kSockErrFamily, WSAEINVAL);
    PutBracketed(record->text, sizeof record->text, host);
  } else {
    if (length >= kSockAddrTextSize) return SockResult(kSockErrFamily, WSAEINVAL);
    if (kind == 1 && !HostNameValid(host)) return SockResult(kSockErrFamily, WSAEINVAL);
    std::memcpy(record->text, host, length + 1);
  }
  record->needsText = 0;
  SockAddrSetDisplayPort(record, textPort ? textPort : port);
  return 0;
}

void SockAddrToText(SockAddrRec* record, bool allowLookup) {
  if (!record || !record->needsText) return;
  const int family = Family(record);
  char name[NI_MAXHOST] = {};
  if (family == AF_INET) {
    if (allowLookup && ReverseName(record, name, sizeof name)) {
      SetText(record, name);
      return;
    }
    const BYTE* a = reinterpret_cast<const BYTE*>(&record->addr.in4.sin_addr);
    std::snprintf(record->text, sizeof record->text, "%hhu.%hhu.%hhu.%hhu", a[0], a[1], a[2], a[3]);
    record->needsText = 0;
    return;
  }
  if (family == AF_INET6) {
    if (allowLookup && ReverseName(record, name, sizeof name)) {
      SetText(record, name);
      return;
    }
    char numeric[NI_MAXHOST] = {};
    if (ws::getnameinfo(&record->addr.sa, sizeof(sockaddr_in6), numeric, sizeof numeric, nullptr,
                        0, NI_NUMERICHOST) == 0 ||
        ws::inet_ntop(AF_INET6, &record->addr.in6.sin6_addr, numeric, sizeof numeric)) {
      PutBracketed(record->text, sizeof record->text, numeric);
    } else {
      const BYTE* b = record->addr.in6.sin6_addr.s6_addr;
      unsigned short w[8];
      for (int i = 0; i < 8; ++i) w[i] = static_cast<unsigned short>((b[2 * i] << 8) | b[2 * i + 1]);
      std::snprintf(record->text, sizeof record->text, "[%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx]", w[0],
                    w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    }
    record->needsText = 0;
  }
}

char* SockAddrTextWithPort(SockAddrRec* record, char* buffer, std::size_t size, WORD defaultPort) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!record) return buffer;
  SockAddrToText(record, false);
  const WORD port = SockAddrDisplayPort(record);
  if (port != 0 && port != defaultPort)
    std::snprintf(buffer, size, "%s:%hu", record->text, port);
  else
    std::snprintf(buffer, size, "%s", record->text);
  return buffer;
}

char* NodeAddrText(char* buffer, std::size_t size, const QtlName* address) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!address) return buffer;
  const BYTE* n = address->b + 1;
  if (address->type() == kQtlNameNode) {
    // Every group in plain hexadecimal, so the text is a valid literal for a look-up.
    std::snprintf(buffer, size, "[fe80::%x%02x:%xff:fe%02x:%x%02x]", n[0] ^ 0x02u, n[1], n[2],
                  n[3], n[4], n[5]);
    return buffer;
  }
  char text[320];
  QtlNameToText(*address, text, sizeof text);
  std::snprintf(buffer, size, "%s", text);
  return buffer;
}

// ---- node helpers ----

namespace {

bool NodeFromEui64(const BYTE* b, BYTE* node) {
  if (b[11] != 0xFF || b[12] != 0xFE || b[0] == 0xFF) return false;
  node[0] = static_cast<BYTE>(b[8] ^ 0x02);
  node[1] = b[9];
  node[2] = b[10];
  node[3] = b[13];
  node[4] = b[14];
  node[5] = b[15];
  return true;
}

bool AllOnes(const BYTE* b, int n) {
  for (int i = 0; i < n; ++i)
    if (b[i] != 0xFF) return false;
  return true;
}

}  // namespace

DWORD NodeFromSockAddr(const SockAddrRec* record, BYTE* node) {
  if (!record || !node) return SockResult(kSockErrBadArgument, WSAEFAULT);
  BYTE out[6] = {};
  if (Family(record) == AF_INET) {
    const BYTE* a = reinterpret_cast<const BYTE*>(&record->addr.in4.sin_addr);
    if (a[0] >= 224 || AllZero(a, 4)) return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
    out[0] = a[3];
    out[1] = a[2];
    out[2] = a[1];
    out[3] = a[0];
  } else if (Family(record) == AF_INET6) {
    if (!NodeFromEui64(record->addr.in6.sin6_addr.s6_addr, out))
      return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
  } else {
    return SockResult(kSockErrFamily, ERROR_FILE_NOT_FOUND);
  }
  if (AllZero(out, 6) || AllOnes(out, 6)) return SockResult(kSockErrFamily, WSAEINVAL);
  std::memcpy(node, out, 6);
  return 0;
}

DWORD NodeFromPublicAddr(const SockAddrRec* record, BYTE* node) {
  if (!record || !node) return SockResult(kSockErrBadArgument, WSAEFAULT);
  BYTE out[6] = {};
  const WORD port = SockAddrPort(record);
  if (Family(record) == AF_INET) {
    const BYTE* a = reinterpret_cast<const BYTE*>(&record->addr.in4.sin_addr);
    const bool privateOrSpecial = a[0] == 0 || a[0] == 127 || a[0] == 10 ||
                                  (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
                                  (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254) ||
                                  a[0] >= 224;
    if (privateOrSpecial) return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
    out[0] = a[3];
    out[1] = a[2];
    out[2] = a[1];
    out[3] = a[0];
    const WORD shown = port == kEnginePort ? 0 : port;
    out[4] = static_cast<BYTE>(shown >> 8);
    out[5] = static_cast<BYTE>(shown);
  } else if (Family(record) == AF_INET6) {
    if (port != kEnginePort || !NodeFromEui64(record->addr.in6.sin6_addr.s6_addr, out))
      return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
  } else {
    return SockResult(kSockErrFamily, ERROR_FILE_NOT_FOUND);
  }
  if ((out[0] & 0x01) || AllZero(out, 6)) return SockResult(kSockErrFamily, WSAEINVAL);
  // Adapters of virtual machines share their vendor prefixes across hosts.
  if ((out[0] == 0x00 && out[1] == 0x50 && out[2] == 0x56) ||
      (out[0] == 0x00 && out[1] == 0x0C && out[2] == 0x29) || AllZero(out, 4))
    return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
  std::memcpy(node, out, 6);
  return 0;
}

DWORD SockAddrFromNode(SockAddrRec* record, const QtlName* address) {
  if (!record || !address) return SockResult(kSockErrBadArgument, WSAEFAULT);
  const int family = Family(record);
  if (family != AF_INET && family != AF_INET6) return SockResult(kSockErrFamily, WSAEAFNOSUPPORT);
  const WORD port = SockAddrPort(record);
  const BYTE type = address->type();
  SockAddrRec made{};
  if (type == kQtlNameIpv4) {
    const BYTE a[4] = {address->b[4], address->b[3], address->b[2], address->b[1]};
    SetV4(&made, a, htons(port));
  } else if (type == kQtlNameNode) {
    const BYTE* n = address->b + 1;
    const BYTE b[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<BYTE>(n[0] ^ 0x02), n[1], n[2],
                        0xFF, 0xFE, n[3], n[4], n[5]};
    SetV6(&made, b, htons(port));
  } else if (type > kQtlNamePlainText) {
    char text[320];
    QtlNameToText(*address, text, sizeof text);
    made.addr.sa.sa_family = static_cast<sa_family_t>(family);
    if (SocketResolve(&made, 1, text, port) < 1)
      return SockResult(kSockErrFamily, WSAHOST_NOT_FOUND);
  } else {
    return SockResult(kSockErrFamily, WSAEAFNOSUPPORT);
  }
  if (SockAddrConvert(&made, family) == 0) return SockResult(kSockErrFamily, WSAEADDRNOTAVAIL);
  std::memcpy(record->addr.raw, made.addr.raw, 30);
  SockAddrSetDisplayPort(record, SockAddrPort(record));
  record->needsText = 1;
  record->text[0] = 0;
  return 0;
}
