#include "platform/net/winsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/net/local_addresses.h"
#include "platform/net/net_testing.h"
#include "platform/net/wsa_errors.h"

namespace {

// Every test that makes sockets holds one start of the library.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(WINSOCK_VERSION_2_2, &data), 0);
  }
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    WSACleanup();
  }
  SOCKET Keep(SOCKET s) {
    if (s != INVALID_SOCKET) sockets_.push_back(s);
    return s;
  }
  // A listening loopback TCP socket; its port in `port` (host order).
  SOCKET Listener(WORD* port, int backlog = 5) {
    SOCKET s = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ws::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(ws::listen(s, backlog), 0);
    int len = sizeof a;
    EXPECT_EQ(ws::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    *port = ntohs(a.sin_port);
    return s;
  }
  static sockaddr_in Loopback(WORD port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  std::vector<SOCKET> sockets_;
};

TEST(WinsockErrors, ErrnoTableGivesSocketNumbers) {
  struct Case {
    int errnum;
    DWORD wsa;
  };
  const Case cases[] = {
      {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},  {EPIPE, 10054},       {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
      {EINTR, 10004},       {EBADF, 10009},       {EFAULT, 10014},       {EINVAL, 10022},
      {EMSGSIZE, 10040},    {ENOTSOCK, 10038},    {EAFNOSUPPORT, 10047}, {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065}, {ENOTCONN, 10057},   {ECONNABORTED, 10053}, {ENOBUFS, 10055},
      {ENOMEM, 10055},      {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(WsaErrorFromErrno(c.errnum), c.wsa) << c.errnum;
  EXPECT_STREQ(WsaErrorName(10061), "WSAECONNREFUSED");
  EXPECT_EQ(WsaErrorName(12345), nullptr);
}

TEST(WinsockErrors, ResolverResultsGiveSocketNumbers) {
  struct Case {
    int eai;
    int errnum;
    DWORD wsa;
  };
  const Case cases[] = {
      {0, 0, 0},
      {EAI_NONAME, 0, WSAHOST_NOT_FOUND},
      {EAI_AGAIN, 0, WSATRY_AGAIN},
      {EAI_FAIL, 0, WSANO_RECOVERY},
      {EAI_FAMILY, 0, WSAEAFNOSUPPORT},
      {EAI_MEMORY, 0, WSAENOBUFS},
      {EAI_SYSTEM, ECONNREFUSED, WSAECONNREFUSED},
  };
  for (const Case& c : cases) EXPECT_EQ(WsaErrorFromEai(c.eai, c.errnum), c.wsa) << c.eai;
}

TEST(WinsockStartup, CountsUsersAndRefusesWorkWithoutStart) {
  const int before = WsaStartupCount();
  WSADATA data;
  ASSERT_EQ(WSAStartup(WINSOCK_VERSION_2_2, &data), 0);
  EXPECT_EQ(data.wVersion, WINSOCK_VERSION_2_2);
  ASSERT_EQ(WSAStartup(WINSOCK_VERSION_2_2, &data), 0);
  EXPECT_EQ(WsaStartupCount(), before + 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WsaStartupCount(), before);
  if (before == 0) {
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(ws::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  }
  WsaFailNextStartupForTest(WSASYSNOTREADY);
  EXPECT_EQ(WSAStartup(WINSOCK_VERSION_2_2, &data), WSASYSNOTREADY);
  EXPECT_EQ(WsaStartupCount(), before);
}

TEST_F(WinsockTest, RefusedConnectCarriesWsaNumber) {
  WORD port = 0;
  SOCKET l = Listener(&port);
  closesocket(l);
  sockets_.clear();
  SOCKET c = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in a = Loopback(port);
  EXPECT_EQ(ws::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
}

TEST_F(WinsockTest, NonBlockingConnectAndRecvSayWouldBlock) {
  WORD port = 0;
  SOCKET l = Listener(&port);
  SOCKET c = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(c, WS_FIONBIO, &on), 0);
  const sockaddr_in a = Loopback(port);
  const int rc = ws::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (rc != 0) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  ASSERT_EQ(ws::WaitSocket(c, true, 5000), 1);
  SOCKET server = Keep(ws::accept(l, nullptr, nullptr));
  ASSERT_NE(server, INVALID_SOCKET);
  char b[4];
  EXPECT_EQ(ws::recv(c, b, sizeof b, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ULONG ready = 99;
  ASSERT_EQ(ioctlsocket(c, WS_FIONREAD, &ready), 0);
  EXPECT_EQ(ready, 0u);
}

TEST_F(WinsockTest, SendToGonePeerFailsWithoutSignal) {
  WORD port = 0;
  SOCKET l = Listener(&port);
  SOCKET c = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in a = Loopback(port);
  ASSERT_EQ(ws::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  SOCKET server = ws::accept(l, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  // An abortive close resets the connection.
  const WS_LINGER hard{1, 0};
  ASSERT_EQ(ws::setsockopt(server, WS_SOL_SOCKET, WS_SO_LINGER,
                           reinterpret_cast<const char*>(&hard), sizeof hard),
            0);
  closesocket(server);
  ASSERT_EQ(ws::WaitSocket(c, false, 5000), 1);
  char block[1024] = {};
  int rc = 0;
  for (int i = 0; i < 10 && rc != SOCKET_ERROR; ++i) rc = ws::send(c, block, sizeof block, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST_F(WinsockTest, OversizedDatagramFillsBufferAndSaysMsgSize) {
  SOCKET r = Keep(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(ws::bind(r, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int len = sizeof a;
  ASSERT_EQ(ws::getsockname(r, reinterpret_cast<sockaddr*>(&a), &len), 0);
  SOCKET s = Keep(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  const char big[] = "0123456789";
  ASSERT_EQ(ws::sendto(s, big, 10, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 10);
  ASSERT_EQ(ws::sendto(s, big, 3, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 3);
  char buffer[4] = {};
  sockaddr_in from{};
  int fromLen = sizeof from;
  EXPECT_EQ(ws::recvfrom(r, buffer, 4, 0, reinterpret_cast<sockaddr*>(&from), &fromLen),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
  // The next datagram is whole and comes alone.
  fromLen = sizeof from;
  EXPECT_EQ(ws::recvfrom(r, buffer, 4, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 3);
  EXPECT_EQ(fromLen, static_cast<int>(sizeof(sockaddr_in)));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(WinsockTest, SystemOptionNumbersReachTheNativeOptions) {
  SOCKET u = Keep(ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  const int fd = static_cast<int>(u);
  const DWORD ttl = 5;
  ASSERT_EQ(ws::setsockopt(u, WS_IPPROTO_IP, WS_IP_MULTICAST_TTL,
                           reinterpret_cast<const char*>(&ttl), sizeof ttl),
            0);
  int native = 0;
  socklen_t nlen = sizeof native;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &native, &nlen), 0);
  EXPECT_EQ(native, 5);

  struct DfCase {
    DWORD on;
    int mode;
  };
  for (const DfCase c : {DfCase{1, IP_PMTUDISC_DO}, DfCase{0, IP_PMTUDISC_DONT}}) {
    ASSERT_EQ(ws::setsockopt(u, WS_IPPROTO_IP, WS_IP_DONTFRAGMENT,
                             reinterpret_cast<const char*>(&c.on), sizeof c.on),
              0);
    nlen = sizeof native;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &native, &nlen), 0);
    EXPECT_EQ(native, c.mode);
    DWORD back = 9;
    int blen = sizeof back;
    ASSERT_EQ(ws::getsockopt(u, WS_IPPROTO_IP, WS_IP_DONTFRAGMENT, reinterpret_cast<char*>(&back),
                             &blen),
              0);
    EXPECT_EQ(back, c.on);
  }

  const DWORD on = 1;
  ASSERT_EQ(ws::setsockopt(u, WS_SOL_SOCKET, WS_SO_BROADCAST, reinterpret_cast<const char*>(&on),
                           sizeof on),
            0);
  nlen = sizeof native;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &native, &nlen), 0);
  EXPECT_EQ(native, 1);

  const DWORD size = 300000;
  ASSERT_EQ(ws::setsockopt(u, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<const char*>(&size),
                           sizeof size),
            0);
  DWORD got = 0;
  int glen = sizeof got;
  ASSERT_EQ(ws::getsockopt(u, WS_SOL_SOCKET, WS_SO_RCVBUF, reinterpret_cast<char*>(&got), &glen),
            0);
  EXPECT_GT(got, 0u);

  // Native numbers are not the system's: an option the table lacks is refused, not
  // silently applied as something else.
  EXPECT_EQ(ws::setsockopt(u, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size),
                           sizeof size),
            SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
}

TEST_F(WinsockTest, LingerAndNoDelayRoundTrip) {
  SOCKET t = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const WS_LINGER in{1, 100};
  ASSERT_EQ(ws::setsockopt(t, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<const char*>(&in),
                           sizeof in),
            0);
  WS_LINGER out{};
  int len = sizeof out;
  ASSERT_EQ(ws::getsockopt(t, WS_SOL_SOCKET, WS_SO_LINGER, reinterpret_cast<char*>(&out), &len), 0);
  EXPECT_EQ(out.l_onoff, 1);
  EXPECT_EQ(out.l_linger, 100);
  const DWORD on = 1;
  ASSERT_EQ(ws::setsockopt(t, WS_IPPROTO_TCP, WS_TCP_NODELAY, reinterpret_cast<const char*>(&on),
                           sizeof on),
            0);
  DWORD back = 0;
  len = sizeof back;
  ASSERT_EQ(ws::getsockopt(t, WS_IPPROTO_TCP, WS_TCP_NODELAY, reinterpret_cast<char*>(&back), &len),
            0);
  EXPECT_NE(back, 0u);
}

TEST_F(WinsockTest, Ipv6SocketLeavesTheIpv4PortFree) {
  // The IPv6 socket's port may already be taken on IPv4 by another program's socket: such
  // a port says nothing, so the test takes another. A socket that held the IPv4 port itself
  // would fail every round.
  int lastError = 0;
  for (int round = 0; round < 20; ++round) {
    SOCKET v6 = Keep(ws::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (v6 == INVALID_SOCKET) GTEST_SKIP() << "no IPv6";
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    if (ws::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) GTEST_SKIP() << "no IPv6";
    int len = sizeof a6;
    ASSERT_EQ(ws::getsockname(v6, reinterpret_cast<sockaddr*>(&a6), &len), 0);
    ASSERT_EQ(ws::listen(v6, 5), 0);
    SOCKET v4 = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = a6.sin6_port;
    if (ws::bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0) return;
    lastError = WSAGetLastError();
    ASSERT_EQ(lastError, WSAEADDRINUSE);
  }
  ADD_FAILURE() << "the IPv4 port was taken in every round: " << lastError;
}

TEST_F(WinsockTest, ShortNameBufferIsRefused) {
  SOCKET v6 = Keep(ws::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
  if (v6 == INVALID_SOCKET) GTEST_SKIP() << "no IPv6";
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  if (ws::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0) GTEST_SKIP() << "no IPv6";
  BYTE buffer[32];
  int len = 16;
  EXPECT_EQ(ws::getsockname(v6, reinterpret_cast<sockaddr*>(buffer), &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  len = 28;
  EXPECT_EQ(ws::getsockname(v6, reinterpret_cast<sockaddr*>(buffer), &len), 0);
  EXPECT_EQ(len, 28);
}

TEST_F(WinsockTest, SendQueueFiguresShowUnreadData) {
  WORD port = 0;
  SOCKET l = Listener(&port);
  SOCKET c = Keep(ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  const sockaddr_in a = Loopback(port);
  ASSERT_EQ(ws::connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  SOCKET server = Keep(ws::accept(l, nullptr, nullptr));
  ASSERT_NE(server, INVALID_SOCKET);
  TcpSendQueueInfo info{};
  ASSERT_EQ(GetTcpSendQueueInfo(c, &info), 0);
  EXPECT_EQ(info.curRetxQueue + info.curAppWQueue, 0u);
  // Fill the peer's window: the rest waits in our queue.
  ULONG on = 1;
  ASSERT_EQ(ioctlsocket(c, WS_FIONBIO, &on), 0);
  std::vector<char> block(65536, 'x');
  while (ws::send(c, block.data(), static_cast<int>(block.size()), 0) > 0) {
  }
  ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(GetTcpSendQueueInfo(c, &info), 0);
  EXPECT_GT(info.curRetxQueue + info.curAppWQueue, 0u);
  EXPECT_EQ(GetTcpSendQueueInfo(INVALID_SOCKET, &info), WSAENOTSOCK);
}

TEST(WinsockWire, AddressesTravelWithTheSystemFamilyNumbers) {
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(1970);
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_scope_id = 3;
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(80);
  a4.sin_addr.s_addr = htonl(0x01020304);

  struct Case {
    const sockaddr* address;
    size_t size;
    BYTE familyLow;
  };
  const Case cases[] = {
      {reinterpret_cast<const sockaddr*>(&a4), 16, 2},
      {reinterpret_cast<const sockaddr*>(&a6), 28, 23},
  };
  for (const Case& c : cases) {
    BYTE wire[32];
    ASSERT_EQ(SockAddrToWire(c.address, wire, sizeof wire), c.size);
    EXPECT_EQ(wire[0], c.familyLow);
    EXPECT_EQ(wire[1], 0);
    EXPECT_EQ(std::memcmp(wire + 2, reinterpret_cast<const BYTE*>(c.address) + 2, c.size - 2), 0);
    for (size_t i = c.size; i < sizeof wire; ++i) EXPECT_EQ(wire[i], 0) << i;
    sockaddr_storage back{};
    ASSERT_EQ(SockAddrFromWire(wire, c.size, &back), c.size);
    EXPECT_EQ(std::memcmp(&back, c.address, c.size), 0);
  }
  BYTE wire[32] = {10, 0};
  sockaddr_storage back{};
  EXPECT_EQ(SockAddrFromWire(wire, sizeof wire, &back), 0u) << "native AF_INET6 is no wire family";
  BYTE shortWire[16] = {23, 0};
  EXPECT_EQ(SockAddrFromWire(shortWire, sizeof shortWire, &back), 0u);
}

TEST(LocalAddresses, ListsInterfacesWithoutLoopbackAlias) {
  DWORD v4[16];
  const int n = GetLocalIpv4Addresses(v4, 16);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&v4[i]);
    if (b[0] == 127) {
      // Loopback only when the machine has nothing else.
      EXPECT_EQ(n, 1);
      EXPECT_EQ(v4[i], htonl(INADDR_LOOPBACK));
    }
  }
  LocalAddress all[32];
  const int m = GetLocalAddresses(AF_UNSPEC, all, 32);
  ASSERT_GE(m, 1);
  bool seenLoopback = false;
  for (int i = 0; i < m; ++i) {
    if (all[i].loopback) {
      seenLoopback = true;
    } else {
      EXPECT_FALSE(seenLoopback) << "non-loopback addresses come first";
    }
  }
  EXPECT_EQ(GetLocalAddresses(AF_INET, all, 0), 0);
}

}  // namespace
