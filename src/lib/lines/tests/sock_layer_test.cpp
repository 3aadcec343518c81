#include "lib/lines/sock_layer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "lib/lines/num_addr.h"
#include "platform/net/net_testing.h"
#include "platform/sys/error.h"

namespace {

SockAddrRec V4(const char* text, WORD port) {
  SockAddrRec r;
  SockAddrInit(&r, AF_INET, port);
  EXPECT_EQ(::inet_pton(AF_INET, text, &r.addr.in4.sin_addr), 1) << text;
  return r;
}

SockAddrRec V6(const char* text, WORD port) {
  SockAddrRec r;
  SockAddrInit(&r, AF_INET6, port);
  EXPECT_EQ(::inet_pton(AF_INET6, text, &r.addr.in6.sin6_addr), 1) << text;
  return r;
}

std::string AddrText(const SockAddrRec& r) {
  char text[64] = {};
  if (r.addr.sa.sa_family == AF_INET) ::inet_ntop(AF_INET, &r.addr.in4.sin_addr, text, sizeof text);
  if (r.addr.sa.sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &r.addr.in6.sin6_addr, text, sizeof text);
  return text;
}

// ---- pure helpers ----

TEST(SockText, HostPortSplitForms) {
  struct Case {
    const char* text;
    int kind;
    const char* host;
    WORD port;
  };
  const Case cases[] = {
      {"", 0, "", 0},
      {"host", 1, "host", 0},
      {"host:1970", 1, "host", 1970},
      {"host:0", 1, "host:0", 0},
      {"host:65535", 1, "host:65535", 0},
      {"host:70000", 1, "host:70000", 0},
      {"host:", 1, "host:", 0},
      {"1.2.3.4:80", 4, "1.2.3.4", 80},
      {"1.2.3.4:0", 1, "1.2.3.4:0", 0},
      {"[::1]:1970", 6, "::1", 1970},
      {"[::1]", 6, "::1", 0},
      {"::1", 6, "::1", 0},
      {"fe80::1:80", 6, "fe80::1:80", 0},
      {"[1.2.3.4]:5", 4, "1.2.3.4", 5},
      {"[host]:5", 1, "[host]", 5},
  };
  for (const Case& c : cases) {
    char host[64] = "junk";
    WORD port = 99;
    EXPECT_EQ(HostPortSplit(c.text, host, sizeof host, &port), c.kind) << c.text;
    EXPECT_STREQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(SockText, HostNamesAndLiteralKinds) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case names[] = {
      {"host", true},       {"a-b_c.example", true}, {"x1", true},   {"123", false},
      {"1.2.3.4", false},   {".host", false},        {"-host", false}, {"_host", false},
      {":host", false},     {"ho st", false},        {"h*st", false}, {"", false},
  };
  for (const Case& c : names) EXPECT_EQ(HostNameValid(c.text), c.valid) << c.text;

  struct Kind {
    const char* text;
    int kind;
  };
  const Kind kinds[] = {{"10.0.0.1", 4}, {"::1", 6}, {"::ffff:1.2.3.4", 6}, {"host", 0}, {"", 0}};
  for (const Kind& k : kinds)
    EXPECT_EQ(HostLiteralKind(k.text, k.text + std::strlen(k.text)), k.kind) << k.text;
}

TEST(SockText, DisplayTextFromTextAndFromAddress) {
  SockAddrRec r = V6("::1", 1970);
  ASSERT_EQ(SockAddrFromText(&r, "[::1]:1970", 80), 0u);
  EXPECT_STREQ(r.text, "[::1]");
  EXPECT_EQ(r.needsText, 0);
  EXPECT_EQ(SockAddrDisplayPort(&r), 1970);
  char buffer[300];
  EXPECT_STREQ(SockAddrTextWithPort(&r, buffer, sizeof buffer, 80), "[::1]:1970");
  EXPECT_STREQ(SockAddrTextWithPort(&r, buffer, sizeof buffer, 1970), "[::1]");

  SockAddrRec n = V4("10.0.0.1", 3128);
  ASSERT_EQ(SockAddrFromText(&n, "proxy.example", 8080), 0u);
  EXPECT_STREQ(n.text, "proxy.example");
  EXPECT_EQ(SockAddrDisplayPort(&n), 8080);
  // The display port lives behind the address: the connect port is untouched.
  EXPECT_EQ(SockAddrPort(&n), 3128);
  EXPECT_NE(SockAddrFromText(&n, "bad name!", 80), 0u);
  EXPECT_NE(SockAddrFromText(&n, "", 80), 0u);
  const std::string longName(300, 'a');
  EXPECT_NE(SockAddrFromText(&n, longName.c_str(), 80), 0u);

  struct Case {
    SockAddrRec record;
    const char* text;
  };
  const Case cases[] = {
      {V4("192.168.10.1", 80), "192.168.10.1"},
      {V6("::1", 80), "[::1]"},
      {V6("fe80::1:2", 80), "[fe80::1:2]"},
  };
  for (Case c : cases) {
    SockAddrToText(&c.record, false);
    EXPECT_STREQ(c.record.text, c.text);
    EXPECT_EQ(c.record.needsText, 0);
  }
  // A record whose text is made already keeps it.
  SockAddrRec kept = V4("1.2.3.4", 80);
  ASSERT_EQ(SockAddrFromText(&kept, "named", 80), 0u);
  SockAddrToText(&kept, true);
  EXPECT_STREQ(kept.text, "named");
}

TEST(SockAddr, FamilyConversion) {
  struct Case {
    SockAddrRec from;
    int family;
    int result;
    const char* to;
  };
  const Case cases[] = {
      {V4("127.0.0.1", 5), AF_INET6, 2, "::1"},
      {V4("0.0.0.0", 5), AF_INET6, 2, "::"},
      {V4("10.1.2.3", 5), AF_INET6, 2, "::ffff:10.1.2.3"},
      {V4("239.1.1.1", 5), AF_INET6, 2, "::ffff:239.1.1.1"},
      {V4("240.0.0.1", 5), AF_INET6, 0, nullptr},
      {V4("10.1.2.3", 5), AF_INET, 1, "10.1.2.3"},
      {V6("::1", 5), AF_INET, 2, "127.0.0.1"},
      {V6("::", 5), AF_INET, 2, "0.0.0.0"},
      {V6("::ffff:10.1.2.3", 5), AF_INET, 2, "10.1.2.3"},
      {V6("::ffff:240.1.2.3", 5), AF_INET, 0, nullptr},
      {V6("64:ff9b::8.8.8.8", 5), AF_INET, 2, "8.8.8.8"},
      {V6("2002:102:304::102:304", 5), AF_INET, 2, "1.2.3.4"},
      {V6("2002:102:304::1", 5), AF_INET, 2, "1.2.3.4"},
      {V6("2002:e000:1::e000:1", 5), AF_INET, 0, nullptr},
      {V6("2002:102:304::5:6", 5), AF_INET, 0, nullptr},
      {V6("fe80::1", 5), AF_INET, 0, nullptr},
      {V6("2001:db8::1", 5), AF_INET, 0, nullptr},
  };
  for (Case c : cases) {
    SockAddrRec r = c.from;
    const std::string before = AddrText(r);
    EXPECT_EQ(SockAddrConvert(&r, c.family), c.result) << before;
    if (c.result) {
      EXPECT_EQ(r.addr.sa.sa_family, c.family) << before;
      EXPECT_EQ(AddrText(r), c.to) << before;
      EXPECT_EQ(SockAddrPort(&r), 5) << before;
    } else {
      EXPECT_EQ(AddrText(r), before);
    }
  }
  SockAddrRec mapped = V6("::ffff:192.0.2.7", 80);
  SockAddrUnmap(&mapped);
  EXPECT_EQ(mapped.addr.sa.sa_family, AF_INET);
  EXPECT_EQ(AddrText(mapped), "192.0.2.7");
  SockAddrRec loop6 = V6("::1", 80);
  SockAddrUnmap(&loop6);
  EXPECT_EQ(loop6.addr.sa.sa_family, AF_INET6) << "only the mapped form is unmapped";
}

TEST(SockAddr, Comparisons) {
  const SockAddrRec a = V4("10.0.0.1", 80);
  const SockAddrRec samePortOther = V4("10.0.0.2", 80);
  const SockAddrRec otherPort = V4("10.0.0.1", 81);
  const SockAddrRec anyPort = V4("10.0.0.1", 0);
  EXPECT_TRUE(SockAddrEqual(&a, &a));
  EXPECT_FALSE(SockAddrEqual(&a, &samePortOther));
  EXPECT_FALSE(SockAddrEqual(&a, &otherPort));
  EXPECT_TRUE(SockAddrSameHost(&a, &otherPort));
  EXPECT_TRUE(SockAddrMatch(&anyPort, &otherPort));
  EXPECT_FALSE(SockAddrMatch(&otherPort, &anyPort));
  SockAddrRec s1 = V6("fe80::1", 80), s2 = V6("fe80::1", 80);
  s2.addr.in6.sin6_scope_id = 2;
  EXPECT_FALSE(SockAddrEqual(&s1, &s2));
  EXPECT_TRUE(SockAddrSameHost(&s1, &s2));
  const SockAddrRec v4 = V4("0.0.0.0", 0);
  EXPECT_FALSE(SockAddrSameHost(&v4, &s1));
  EXPECT_TRUE(SockAddrIsAny(&v4));
  const SockAddrRec any6 = V6("::", 0);
  EXPECT_TRUE(SockAddrIsAny(&any6));
  EXPECT_FALSE(SockAddrIsAny(&a));

  SockAddrRec list[2];
  int n = SockAddrListAdd(list, 0, 2, &a);
  n = SockAddrListAdd(list, n, 2, &a);
  EXPECT_EQ(n, 1);
  n = SockAddrListAdd(list, n, 2, &otherPort);
  n = SockAddrListAdd(list, n, 2, &samePortOther);
  EXPECT_EQ(n, 2);

  EXPECT_EQ(SockAddrFamilySize(AF_INET), 16);
  EXPECT_EQ(SockAddrFamilySize(AF_INET6), 28);
  EXPECT_EQ(SockAddrFamilySize(AF_UNIX), 0);
}

struct NodeCase {
  SockAddrRec address;
  DWORD result;
  BYTE node[6];
};

TEST(SockNode, NodeFromSocketAddress) {
  const NodeCase cases[] = {
      {V4("1.2.3.4", 80), 0, {4, 3, 2, 1, 0, 0}},
      {V4("224.0.0.1", 80), SockResult(2112, 10049), {}},
      {V4("0.0.0.0", 80), SockResult(2112, 10049), {}},
      {V6("fe80::0211:22ff:fe33:4455", 80), 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {V6("2001:db8::0011:22ff:fe33:4455", 80), 0, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {V6("ff02::0211:22ff:fe33:4455", 80), SockResult(2112, 10049), {}},
      {V6("fe80::1", 80), SockResult(2112, 10049), {}},
      {V6("fe80::0200:00ff:fe00:0", 80), SockResult(2112, 10022), {}},
  };
  for (const NodeCase& c : cases) {
    BYTE node[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(NodeFromSockAddr(&c.address, node), c.result) << AddrText(c.address);
    if (c.result == 0) {
      EXPECT_EQ(std::memcmp(node, c.node, 6), 0) << AddrText(c.address);
    }
  }
  BYTE node[6];
  EXPECT_EQ(NodeFromSockAddr(nullptr, node), SockResult(305, 10014));
}

TEST(SockNode, NodeFromPublicAddress) {
  const NodeCase cases[] = {
      {V4("8.8.4.4", 1970), 0, {4, 4, 8, 8, 0, 0}},
      {V4("8.8.4.4", 2000), 0, {4, 4, 8, 8, 0x07, 0xD0}},
      {V4("172.32.0.2", 1970), 0, {2, 0, 32, 172, 0, 0}},
      {V4("10.0.0.2", 1970), SockResult(2112, 10049), {}},
      {V4("127.0.0.2", 1970), SockResult(2112, 10049), {}},
      {V4("172.16.0.2", 1970), SockResult(2112, 10049), {}},
      {V4("172.31.0.2", 1970), SockResult(2112, 10049), {}},
      {V4("192.168.1.2", 1970), SockResult(2112, 10049), {}},
      {V4("169.254.1.2", 1970), SockResult(2112, 10049), {}},
      {V4("0.1.2.4", 1970), SockResult(2112, 10049), {}},
      {V4("230.1.2.4", 1970), SockResult(2112, 10049), {}},
      // The node's first byte would be a group address.
      {V4("8.8.8.9", 1970), SockResult(2112, 10022), {}},
      {V6("2001:db8::0211:22ff:fe33:4455", 1970), 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {V6("2001:db8::0211:22ff:fe33:4455", 80), SockResult(2112, 10049), {}},
      // Virtual-machine adapters.
      {V6("2001:db8::020c:29ff:fe33:4455", 1970), SockResult(2112, 10049), {}},
      {V6("2001:db8::0250:56ff:fe33:4455", 1970), SockResult(2112, 10049), {}},
      {V6("2001:db8::0200:00ff:fe00:4455", 1970), SockResult(2112, 10049), {}},
  };
  for (const NodeCase& c : cases) {
    BYTE node[6] = {};
    EXPECT_EQ(NodeFromPublicAddr(&c.address, node), c.result)
        << AddrText(c.address) << ":" << SockAddrPort(&c.address);
    if (c.result == 0) {
      EXPECT_EQ(std::memcmp(node, c.node, 6), 0) << AddrText(c.address);
    }
  }
}

TEST(SockNode, TransportAddressesBecomeSocketAddressesAndText) {
  QtlName ipv4{};
  ipv4.b[0] = 2;
  ipv4.b[1] = 4;  // least significant byte first
  ipv4.b[2] = 3;
  ipv4.b[3] = 2;
  ipv4.b[4] = 1;
  SockAddrRec r4 = V4("0.0.0.0", 1970);
  ASSERT_EQ(SockAddrFromNode(&r4, &ipv4), 0u);
  EXPECT_EQ(AddrText(r4), "1.2.3.4");
  EXPECT_EQ(SockAddrPort(&r4), 1970);
  SockAddrRec r6 = V6("::", 1970);
  ASSERT_EQ(SockAddrFromNode(&r6, &ipv4), 0u);
  EXPECT_EQ(AddrText(r6), "::ffff:1.2.3.4");

  // Node addresses with small bytes in every position, so each group of the text matters.
  const BYTE nodes[][6] = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                           {0x02, 0x01, 0x00, 0x03, 0x05, 0x06},
                           {0xAC, 0xDE, 0x48, 0x00, 0x11, 0x22}};
  for (const auto& node : nodes) {
    QtlName name{};
    name.b[0] = 1;
    std::memcpy(name.b + 1, node, 6);
    SockAddrRec r = V6("::", 1970);
    ASSERT_EQ(SockAddrFromNode(&r, &name), 0u);
    BYTE back[6];
    ASSERT_EQ(NodeFromSockAddr(&r, back), 0u) << AddrText(r);
    EXPECT_EQ(std::memcmp(back, node, 6), 0) << AddrText(r);
    EXPECT_EQ(r.addr.in6.sin6_addr.s6_addr[0], 0xFE);
    EXPECT_EQ(r.addr.in6.sin6_addr.s6_addr[1], 0x80);

    // The text is a literal that gives the same address back.
    char text[64];
    NodeAddrText(text, sizeof text, &name);
    const std::size_t length = std::strlen(text);
    ASSERT_GT(length, 2u) << text;
    ASSERT_EQ(text[0], '[');
    ASSERT_EQ(text[length - 1], ']');
    BYTE parsed[16];
    ASSERT_TRUE(Ipv6TextParse(text + 1, text + length - 1, parsed)) << text;
    EXPECT_EQ(std::memcmp(parsed, r.addr.in6.sin6_addr.s6_addr, 16), 0) << text;
  }

  char text[64];
  EXPECT_STREQ(NodeAddrText(text, sizeof text, &ipv4), "1.2.3.4");
  SockAddrRec into4 = V4("0.0.0.0", 80);
  QtlName link{};
  link.b[0] = 1;
  link.b[1] = 0x02;
  EXPECT_NE(SockAddrFromNode(&into4, &link), 0u) << "a link-local address has no IPv4 form";
}

// ---- library load ----

TEST(SockLoad, FailedFirstLoadSticksUntilTheLastUnload) {
  ASSERT_EQ(SocketUseCount(), 0);
  WsaFailNextStartupForTest(WSASYSNOTREADY);
  EXPECT_EQ(SocketLoadWinsock(11), kSockLoadStartupFailed);
  // The library would start now; a second user still gets the first failure.
  EXPECT_EQ(SocketLoadWinsock(13), kSockLoadStartupFailed);
  EXPECT_EQ(WsaStartupCount(), 0);
  SocketUnload(13);
  SocketUnload(11);
  EXPECT_EQ(SocketUseCount(), 0);

  ASSERT_EQ(SocketLoadWinsock(9), 0);
  EXPECT_EQ(WsaStartupCount(), 1);
  ASSERT_EQ(SocketLoadWinsock(11), 0);
  EXPECT_EQ(WsaStartupCount(), 1) << "only the first user starts the library";
  const std::string group = SocketMulticastText();
  DWORD address = 0;
  ASSERT_TRUE(Ipv4TextParse(group.data(), group.data() + group.size(), &address)) << group;
  const BYTE* b = reinterpret_cast<const BYTE*>(&address);
  EXPECT_GE(b[0], 224);
  EXPECT_LE(b[0], 239);
  EXPECT_GE(b[2], 1);
  SocketUnload(11);
  EXPECT_EQ(WsaStartupCount(), 1);
  SocketUnload(9);
  EXPECT_EQ(WsaStartupCount(), 0);
  EXPECT_EQ(group, SocketMulticastText()) << "made once";
}

// ---- sockets on loopback ----

class SockLayer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketLoadWinsock(11), 0); }
  void TearDown() override {
    for (SOCKET s : sockets_) closesocket(s);
    SocketUnload(11);
  }
  SOCKET Keep(SOCKET s) {
    if (s != INVALID_SOCKET) sockets_.push_back(s);
    return s;
  }
  // A loopback listener made through the layer; its bound record in `bound`.
  SOCKET Listen(int family, SockAddrRec* bound, int backlog = 5) {
    *bound = family == AF_INET ? V4("127.0.0.1", 0) : V6("::1", 0);
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(SocketCreate(&s, bound, true, true), 0u);
    Keep(s);
    EXPECT_EQ(ws::listen(s, backlog), 0);
    return s;
  }
  SOCKET Client(int family) {
    SockAddrRec any = family == AF_INET ? V4("0.0.0.0", 0) : V6("::", 0);
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(SocketCreate(&s, &any, true, false), 0u);
    return Keep(s);
  }
  std::vector<SOCKET> sockets_;
};

TEST_F(SockLayer, ConnectAcceptAndExchange) {
  for (int family : {AF_INET, AF_INET6}) {
    SockAddrRec bound;
    SOCKET l = Listen(family, &bound);
    if (l == INVALID_SOCKET) continue;
    ASSERT_NE(SockAddrPort(&bound), 0) << "the chosen port is in the record";
    EXPECT_EQ(SockAddrDisplayPort(&bound), SockAddrPort(&bound));
    SOCKET c = Client(family);
    ASSERT_EQ(QtlTcpPgrConnectWithTimeout(c, &bound.addr.sa, SockAddrFamilySize(family), 10), 0);
    SOCKET server = Keep(ws::accept(l, nullptr, nullptr));
    ASSERT_NE(server, INVALID_SOCKET);

    SockAddrRec local{}, peer{};
    ASSERT_EQ(SocketGetName(c, &local), 0u);
    ASSERT_EQ(SocketGetPeer(server, &peer), 0u);
    EXPECT_TRUE(SockAddrEqual(&local, &peer));
    EXPECT_EQ(peer.needsText, 1);

    // The connected socket is blocking again.
    char b[8];
    ASSERT_EQ(SocketSendAll(c, "hello", 5), 1);
    ASSERT_EQ(SocketRecvTimeout(server, b, sizeof b, 5000), 5);
    EXPECT_EQ(std::memcmp(b, "hello", 5), 0);
    EXPECT_EQ(SocketRecvTimeout(server, b, sizeof b, 50), -2);
    EXPECT_EQ(SocketSendSome(server, "ok", 2), 2);
    EXPECT_EQ(SocketRecvTimeout(c, b, sizeof b, -1), 2);
    QtlTcpCloseSocket(c);
    sockets_.erase(std::find(sockets_.begin(), sockets_.end(), c));
    EXPECT_EQ(SocketRecvTimeout(server, b, sizeof b, 5000), 0) << "the peer closed";
  }
}

TEST_F(SockLayer, ConnectFailuresCarryWindowsNumbers) {
  SockAddrRec bound;
  SOCKET l = Listen(AF_INET, &bound);
  closesocket(l);
  sockets_.clear();
  SOCKET c = Client(AF_INET);
  SetLastError(0);
  EXPECT_EQ(QtlTcpPgrConnectWithTimeout(c, &bound.addr.sa, 16, 10), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAECONNREFUSED));

  struct Case {
    SOCKET socket;
    int seconds;
    DWORD error;
  };
  const Case cases[] = {{c, 0, ERROR_INVALID_PARAMETER}, {INVALID_SOCKET, 10, ERROR_INVALID_HANDLE}};
  for (const Case& k : cases) {
    SetLastError(0);
    EXPECT_EQ(QtlTcpPgrConnectWithTimeout(k.socket, &bound.addr.sa, 16, k.seconds), -1);
    EXPECT_EQ(GetLastError(), k.error);
  }
}

TEST_F(SockLayer, ConnectTimesOutWhenNobodyAnswers) {
  // A listener that never accepts and has a full queue drops further connection requests,
  // so a connect to it stays pending.
  SockAddrRec bound;
  Listen(AF_INET, &bound, 0);
  bool timedOut = false;
  for (int i = 0; i < 16 && !timedOut; ++i) {
    SOCKET c = Client(AF_INET);
    const auto start = std::chrono::steady_clock::now();
    if (QtlTcpPgrConnectWithTimeout(c, &bound.addr.sa, 16, 1) == -1) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAETIMEDOUT));
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
      timedOut = true;
    }
  }
  if (!timedOut) GTEST_SKIP() << "this kernel answered every connection request";
}

TEST_F(SockLayer, BusyPortGivesUpQuicklyWhenFast) {
  SockAddrRec bound;
  Listen(AF_INET, &bound);
  for (bool stream : {true, false}) {
    SockAddrRec again = bound;
    SOCKET holder = INVALID_SOCKET;
    if (!stream) {
      // A datagram socket holding the port.
      SockAddrRec d = V4("127.0.0.1", 0);
      ASSERT_EQ(SocketCreate(&holder, &d, false, true), 0u);
      Keep(holder);
      again = d;
    }
    SOCKET s = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SocketCreate(&s, &again, stream, true), SockResult(kSockErrBind, WSAEADDRINUSE));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST_F(SockLayer, ArgumentAndStateErrors) {
  SockAddrRec r = V4("127.0.0.1", 0);
  EXPECT_EQ(SocketCreate(nullptr, &r, true, false), SockResult(300, 0));
  SOCKET s = 7;
  EXPECT_EQ(SocketCreate(&s, nullptr, true, false), SockResult(305, 10014));
  EXPECT_EQ(s, INVALID_SOCKET);
  SockAddrRec unix{};
  unix.addr.sa.sa_family = AF_UNIX;
  EXPECT_EQ(SocketCreate(&s, &unix, true, false), SockResult(2112, 0));

  EXPECT_EQ(SocketGetName(INVALID_SOCKET, &r), SockResult(305, 10009));
  SOCKET c = Client(AF_INET);
  EXPECT_EQ(SocketGetName(c, nullptr), SockResult(305, 10014));
  EXPECT_EQ(SocketGetPeer(c, &r), SockResult(2119, WSAENOTCONN));
  EXPECT_EQ(SocketSetNonBlocking(INVALID_SOCKET, true), static_cast<DWORD>(WSAENOTSOCK));
  char b[4];
  EXPECT_EQ(SocketRecvTimeout(INVALID_SOCKET, b, 4, 10), -1);
  EXPECT_EQ(SocketRecvTimeout(c, nullptr, 4, 10), -1);
  EXPECT_EQ(SocketSendAll(c, "x", 1), 255) << "not connected";
}

TEST_F(SockLayer, BufferSizesAreRaisedNeverLowered) {
  SOCKET c = Client(AF_INET);
  auto read = [c](int option) {
    DWORD v = 0;
    int len = sizeof v;
    EXPECT_EQ(ws::getsockopt(c, WS_SOL_SOCKET, option, reinterpret_cast<char*>(&v), &len), 0);
    return v;
  };
  const DWORD rcv0 = read(WS_SO_RCVBUF), snd0 = read(WS_SO_SNDBUF);
  SocketSetBufferSizes(11, c, 1900544, 2228224);
  const DWORD rcv1 = read(WS_SO_RCVBUF), snd1 = read(WS_SO_SNDBUF);
  EXPECT_GE(rcv1, rcv0);
  EXPECT_GE(snd1, snd0);
  EXPECT_TRUE(rcv1 > rcv0 || snd1 > snd0 || rcv0 >= 1900544) << "something was raised";
  SocketSetBufferSizes(11, c, 4096, 4096);
  EXPECT_EQ(read(WS_SO_RCVBUF), rcv1);
  EXPECT_EQ(read(WS_SO_SNDBUF), snd1);
}

TEST_F(SockLayer, ResolveLiteralsAndNames) {
  SockAddrRec list[8];
  SockAddrInit(&list[0], AF_INET, 0);
  ASSERT_EQ(SocketResolve(list, 8, "127.0.0.1:1971", 80), 1);
  EXPECT_EQ(AddrText(list[0]), "127.0.0.1");
  EXPECT_EQ(SockAddrPort(&list[0]), 1971);
  EXPECT_EQ(SockAddrDisplayPort(&list[0]), 1971);
  SockAddrToText(&list[0], false);
  EXPECT_STREQ(list[0].text, "127.0.0.1");

  SockAddrInit(&list[0], AF_INET, 0);
  ASSERT_EQ(SocketResolve(list, 8, "127.0.0.1", 3128), 1);
  EXPECT_EQ(SockAddrPort(&list[0]), 3128);

  SockAddrInit(&list[0], AF_INET6, 0);
  ASSERT_EQ(SocketResolve(list, 8, "[::1]:1970", 80), 1);
  EXPECT_EQ(list[0].addr.sa.sa_family, AF_INET6);
  EXPECT_EQ(AddrText(list[0]), "::1");
  EXPECT_EQ(SockAddrPort(&list[0]), 1970);

  SocketLookupCacheClear();
  SockAddrInit(&list[0], AF_INET, 0);
  const int n = SocketResolve(list, 8, "localhost:1970", 80);
  if (n == 0) GTEST_SKIP() << "no name service for localhost here";
  EXPECT_STREQ(list[0].text, "localhost");
  EXPECT_EQ(list[0].needsText, 0);
  bool loopback = false;
  for (int i = 0; i < n; ++i) loopback = loopback || AddrText(list[i]) == "127.0.0.1";
  EXPECT_TRUE(loopback);
  EXPECT_EQ(SocketLookupsInProgress(), 0);

  // A name that failed lately is not looked up again.
  SocketNameFailed("localhost");
  EXPECT_TRUE(SocketNameFailedRecently("localhost"));
  SockAddrInit(&list[0], AF_INET, 0);
  EXPECT_EQ(SocketResolve(list, 8, "localhost", 80), 0);
  SocketLookupCacheClear();
  SockAddrInit(&list[0], AF_INET, 0);
  EXPECT_GE(SocketResolve(list, 8, "localhost", 80), 1);
}

}  // namespace
