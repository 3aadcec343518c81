// Two UDP lines on 127.0.0.2 and 127.0.0.3 driven through their entries, with a small fake
// of the transport that records what goes up.

#include "lib/lines/udp_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/lines/sock_layer.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_q0.h"

namespace {

struct Received {
  Q0Cb* cb;
  std::vector<BYTE> packet;
};

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<Received> g_received;
int g_sendDone = 0;
Q0Cb* g_lineOfNet = nullptr;

void FakeReceive(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE*) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_received.push_back({cb, std::vector<BYTE>(packet, packet + length)});
  g_arrived.notify_all();
}
void FakeSendDone(Q0Cb*) {
  std::lock_guard<std::mutex> guard(g_mutex);
  ++g_sendDone;
  g_arrived.notify_all();
}
void Nothing(Q0Cb*) {}
int Allowed(const QtlAddr*) { return 1; }
bool NoRelay(const BYTE*, Q0Cb*) { return false; }
WORD FixedRandom() { return 0x1234; }
Q0Cb* LineOfNet(BYTE) { return g_lineOfNet; }

struct TestLine {
  UdpLine line;
  Q0Cb cb;
  TestLine(const char* address, WORD peerPort) {
    std::strcpy(line.manualAddress, address);
    line.udpPeerPort = peerPort;
    line.transportFlags = 1;  // plain node address: the first local address
    line.broadcastOn = 0;
    cb.protocol = kQtlProtocolUdp;
    cb.net = 1;
    cb.lineData = static_cast<QtlLineRecord*>(&line);
  }
};

class UdpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The semaphore slots and the global record that the lines' address tables use.
    Q3HlpGlobalsOpen();
    Q3HlpGlobalsSetStage(kQ3HlpStageQtl2Opening);
    ASSERT_EQ(QtlUdpOpenProtocol(), 0);
    UdpTransportPort* port = UdpPort();
    port->receive = FakeReceive;
    port->sendDone = FakeSendDone;
    port->listenPost = Nothing;
    port->noMoreSession = Nothing;
    port->addrAllowed = Allowed;
    port->relay = NoRelay;
    port->random15 = FixedRandom;
    port->lineOfNet = LineOfNet;
    g_received.clear();
    g_sendDone = 0;
    b = std::make_unique<TestLine>("127.0.0.3", 0);
    Open(*b);
    a = std::make_unique<TestLine>("127.0.0.2", ntohs(b->line.udpOwnPort));
    Open(*a);
    b->line.udpPeerPort = a->line.udpOwnPort;
  }
  void Open(TestLine& t) {
    QtlUdpOpenCb(&t.cb);
    ASSERT_EQ(t.cb.err, 0);
    ASSERT_EQ(t.line.socketCount, 1u);
    QtlUdpStart(&t.cb);
    ASSERT_EQ(t.cb.state, kQ0CbStatSession);
  }
  void TearDown() override {
    for (TestLine* t : {a.get(), b.get()}) {
      if (!t) continue;
      QtlUdpLineHangUp(&t->cb);
      EXPECT_EQ(t->line.threadCount.load(), 0);
      QtlUdpRelease(&t->cb);
    }
    QtlUdpCloseProtocol();
    UdpPortReset();
    Q3HlpGlobalsLowerStage(1);
    Q3HlpGlobalsClose();
  }
  // A packet with the extended header from `from` to node `dest` of net `net`.
  static std::vector<BYTE> Packet(const TestLine& from, BYTE net, const BYTE* dest, BYTE cls,
                                  DWORD total, bool session = false) {
    QtlPacketHeader h;
    h.flags = h.flagsCopy = kQtlFlagExtended | (session ? kQtlFlagSession : 0);
    h.payloadLength = static_cast<WORD>(total - 26);
    h.byte7 = cls;
    h.destNet = net;
    std::memcpy(h.destNode, dest, 6);
    h.srcNet = 1;
    std::memcpy(h.srcNode, from.cb.ownNode, 6);
    std::vector<BYTE> p(total, 0x5C);
    QtlWritePacketHeader(h, p.data(), p.size());
    QtlSetChecksum(p.data(), total);
    return p;
  }
  // Sends through the line's send entry and waits for the send to be reported done.
  void Send(TestLine& t, std::vector<BYTE>& packet) {
    int before;
    {
      std::lock_guard<std::mutex> guard(g_mutex);
      before = g_sendDone;
    }
    QtlUdpQueueSend(&t.cb, packet.data(), static_cast<DWORD>(packet.size()));
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(g_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return g_sendDone > before; }));
  }
  // The next packet that reached `cb`.
  std::vector<BYTE> Next(Q0Cb* cb) {
    std::unique_lock<std::mutex> lock(g_mutex);
    std::vector<BYTE> out;
    g_arrived.wait_for(lock, std::chrono::seconds(5), [&] {
      for (auto it = g_received.begin(); it != g_received.end(); ++it)
        if (it->cb == cb) {
          out = it->packet;
          g_received.erase(it);
          return true;
        }
      return false;
    });
    return out;
  }
  std::unique_ptr<TestLine> a, b;
};

TEST_F(UdpLineTest, DatagramReachesThePeerWhichLearnsTheSenderAndAnswersIt) {
  // To the peer's plain address with a zero last pair: rewritten to the line's node.
  BYTE dest[6] = {127, 0, 0, 3, 0, 0};
  std::vector<BYTE> p = Packet(*a, 1, dest, kQtlClassRpcReturn, 80);
  Send(*a, p);
  std::vector<BYTE> got = Next(&b->cb);
  ASSERT_EQ(got.size(), 80u);
  EXPECT_EQ(std::memcmp(got.data() + 12, b->cb.ownNode, 6), 0);
  QtlLineParams params = b->cb.LineParams();
  EXPECT_TRUE(QtlCheckPacket(&params, got.data(), got.size()));  // sum made good again

  QtlAddr sender;
  sender.net = 1;
  std::memcpy(sender.node, a->cb.ownNode, 6);
  QtlArtEntry* e = nullptr;
  ASSERT_TRUE(Q3HlpARTFind(&b->cb, sender, &e, true, false));
  EXPECT_EQ(std::memcmp(e->phys, "\x7F\x00\x00\x02", 4), 0);
  EXPECT_EQ(std::memcmp(e->phys + 4, &a->line.udpOwnPort, 2), 0);

  // A session packet goes only to known stations: the learned one.
  std::vector<BYTE> back = Packet(*b, 1, a->cb.ownNode, kQtlClassRpcReturn, 60, true);
  Send(*b, back);
  EXPECT_EQ(Next(&a->cb).size(), 60u);
}

TEST_F(UdpLineTest, OwnDatagramsAndBadPacketsAreDropped) {
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = ::inet_addr("127.0.0.3");
  std::vector<BYTE> p = Packet(*a, 1, b->cb.ownNode, kQtlClassRpcReturn, 40);
  QtlUdpProcessReceived(&b->cb, &b->line, p.data(), 40, self, 0);  // own echo
  p[30] ^= 1;  // bad sum
  self.sin_addr.s_addr = ::inet_addr("127.0.0.2");
  QtlUdpProcessReceived(&b->cb, &b->line, p.data(), 40, self, 0);
  std::lock_guard<std::mutex> guard(g_mutex);
  EXPECT_TRUE(g_received.empty());
}

TEST_F(UdpLineTest, DontFragmentIsOnAbove512BytesAndOffUpToIt) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = b->line.udpOwnPort;
  to.sin_addr.s_addr = ::inet_addr("127.0.0.3");
  const int fd = static_cast<int>(a->line.sockets[0]);
  struct Case {
    DWORD length;
    BYTE df;
    int native;
  } cases[] = {{513, 1, IP_PMTUDISC_DO}, {512, 0, IP_PMTUDISC_DONT}, {1400, 1, IP_PMTUDISC_DO},
               {100, 0, IP_PMTUDISC_DONT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<BYTE> p = Packet(*a, 1, b->cb.ownNode, kQtlClassRpcReturn, c.length);
    ASSERT_EQ(QtlUdpSocketSend(&a->line, 0, &to, p.data(), c.length), 0);
    EXPECT_EQ(a->line.dfState[0], c.df);
    int v = -1;
    socklen_t len = sizeof v;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v, &len), 0);
    EXPECT_EQ(v, c.native);
    EXPECT_EQ(Next(&b->cb).size(), c.length);
  }
}

TEST_F(UdpLineTest, SocketSendRefusesBadArguments) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  sockaddr_in v6 = to;
  v6.sin_family = AF_INET6;
  BYTE p[16] = {};
  EXPECT_EQ(QtlUdpSocketSend(&a->line, 0, nullptr, p, 16), WSAEFAULT);
  EXPECT_EQ(QtlUdpSocketSend(&a->line, 8, &to, p, 16), WSAEINVAL);
  EXPECT_EQ(QtlUdpSocketSend(&a->line, 0, &to, p, 65508), WSAEINVAL);
  EXPECT_EQ(QtlUdpSocketSend(&a->line, 0, &v6, p, 16), WSAEAFNOSUPPORT);
  EXPECT_EQ(QtlUdpSocketSend(&a->line, 3, &to, p, 16), WSAEBADF);
}

TEST_F(UdpLineTest, NameServiceAnswerFillsTheAddressTableAndSessionPacketsFollowIt) {
  // A name entry as the look-up thread hands it over: transport address, protocol, UDP address.
  BYTE entry[kQnsEntrySize] = {};
  const BYTE node[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  entry[kQnsEntryAddrAt] = 1;
  std::memcpy(entry + kQnsEntryAddrAt + 2, node, 6);
  entry[kQnsEntryProtocolAt] = kQnsProtocolUdp;
  const BYTE ip[4] = {127, 0, 0, 2};
  std::memcpy(entry + kQnsEntryIpAt, ip, 4);
  std::memcpy(entry + kQnsEntryUdpPortAt, &a->line.udpOwnPort, 2);  // network order
  g_lineOfNet = &b->cb;
  QtlUdpNameAddress(1, entry);
  g_lineOfNet = nullptr;

  QtlAddr station;
  station.net = 1;
  std::memcpy(station.node, node, 6);
  QtlArtEntry* e = nullptr;
  ASSERT_TRUE(Q3HlpARTFind(&b->cb, station, &e, true, false));
  EXPECT_EQ(std::memcmp(e->phys, ip, 4), 0);
  std::vector<BYTE> p = Packet(*b, 1, node, kQtlClassRpcReturn, 48, true);
  Send(*b, p);
  EXPECT_EQ(Next(&a->cb).size(), 48u);
}

}  // namespace
