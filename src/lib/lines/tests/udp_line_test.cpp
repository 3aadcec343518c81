// Two UDP lines on 127.0.0.2 and 127.0.0.3 driven through their entries, with a small fake
// of the transport that records what goes up.

#include "lib/lines/udp_line.h"
#include "lib/lines/tests/lines_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/sock_layer.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q0.h"
#include "support/process_record.h"
#include "support/test_wait.h"

namespace {

using pgr::test::WaitUntil;

struct Received {
  Q0Cb* cb;
  std::vector<BYTE> packet;
};

std::mutex g_udpMutex;
std::condition_variable g_arrived;
std::vector<Received> g_received;
int g_sendDone = 0;
Q0Cb* g_lineOfNet = nullptr;

void FakeReceive(Q0Cb* cb, const BYTE* packet, DWORD length, const BYTE*) {
  std::lock_guard<std::mutex> guard(g_udpMutex);
  g_received.push_back({cb, std::vector<BYTE>(packet, packet + length)});
  g_arrived.notify_all();
}
void FakeSendDone(Q0Cb*) {
  std::lock_guard<std::mutex> guard(g_udpMutex);
  ++g_sendDone;
  g_arrived.notify_all();
}
void Nothing(Q0Cb*) {}
int Allowed(const QtlAddr*) { return 1; }
bool g_relayAnswer = false;
int g_relayCalls = 0;
bool FakeRelay(const BYTE*, Q0Cb*) {
  ++g_relayCalls;
  return g_relayAnswer;
}
WORD FixedRandom() { return 0x1234; }
Q0Cb* LineOfNet(BYTE) { return g_lineOfNet; }

using lines_test::Ip;

// The machine's addresses as the line and the address monitor see them.
std::mutex g_addrMutex;
std::vector<DWORD> g_addrs;
int FakeAddresses(DWORD* out, int maximum) {
  std::lock_guard<std::mutex> guard(g_addrMutex);
  int n = 0;
  for (DWORD a : g_addrs)
    if (n < maximum) out[n++] = a;
  return n;
}
void SetAddresses(std::vector<DWORD> addrs) {
  std::lock_guard<std::mutex> guard(g_addrMutex);
  g_addrs = std::move(addrs);
}

// The core's station table.
std::vector<QtlAddr> g_stations;
bool FakeWalk(DWORD* position, BYTE* station) {
  if (*position >= g_stations.size()) return false;
  const QtlAddr& a = g_stations[(*position)++];
  station[0] = a.net;
  station[1] = a.port;
  std::memcpy(station + 2, a.node, 6);
  return true;
}

// What the owner's address-change routine was told.
std::vector<std::vector<DWORD>> g_told;
void RecordAddresses(const DWORD* addresses, int count) {
  std::lock_guard<std::mutex> guard(g_udpMutex);
  g_told.emplace_back(addresses, addresses + count);
  g_arrived.notify_all();
}

// A plain UDP socket standing for some other host; counts what reached it.
class UdpSink {
 public:
  explicit UdpSink(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = Ip(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t length = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = sa.sin_port;
  }
  ~UdpSink() { ::close(fd_); }
  WORD port() const { return port_; }  // network order
  // Datagrams queued so far (on loopback a send is queued by the time it returns).
  int Take() {
    int n = 0;
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  WORD port_ = 0;
};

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
  // The semaphore slots and the global record that the lines' address tables use.
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Opening};

  void SetUp() override {
    ASSERT_EQ(QtlUdpOpenProtocol(), 0);
    UdpTransportPort* port = UdpPort();
    port->receive = FakeReceive;
    port->sendDone = FakeSendDone;
    port->listenPost = Nothing;
    port->noMoreSession = Nothing;
    port->addrAllowed = Allowed;
    port->relay = FakeRelay;
    port->random15 = FixedRandom;
    port->lineOfNet = LineOfNet;
    port->stationWalk = FakeWalk;
    port->localAddresses = FakeAddresses;
    SetAddresses({Ip("127.0.0.2"), Ip("127.0.0.3")});
    g_stations.clear();
    g_relayAnswer = false;
    g_relayCalls = 0;
    g_told.clear();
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
    ASSERT_EQ(t.line.socketCount.load(), 1u);
    QtlUdpStart(&t.cb);
    ASSERT_EQ(t.cb.state, kQ0CbStatSession);
  }
  void TearDown() override {
    for (TestLine* t : {c.get(), a.get(), b.get()}) {
      if (!t) continue;
      QtlUdpLineHangUp(&t->cb);
      EXPECT_EQ(t->line.threadCount.load(), 0);
      QtlUdpRelease(&t->cb);
    }
    EXPECT_EQ(QtlUdpMonitorState(), 2);
    UdpSetExtraDestinations(false, "", "");
    UdpSetCallTickets(false);
    QtlUdpSetAddressChangeRoutine(nullptr);
    Q3HlpGlobals()->sessionConfig = 0;
    QtlUdpCloseProtocol();
    UdpPortReset();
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
      std::lock_guard<std::mutex> guard(g_udpMutex);
      before = g_sendDone;
    }
    QtlUdpQueueSend(&t.cb, packet.data(), static_cast<DWORD>(packet.size()));
    std::unique_lock<std::mutex> lock(g_udpMutex);
    ASSERT_TRUE(g_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return g_sendDone > before; }));
  }
  // The next packet that reached `cb`.
  std::vector<BYTE> Next(Q0Cb* cb) {
    std::unique_lock<std::mutex> lock(g_udpMutex);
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
  // Puts a station into line `t`'s table as the name service would.
  static QtlAddr Station(TestLine& t, BYTE last, const char* ip, WORD port) {
    QtlAddr station;
    station.net = 1;
    const BYTE node[6] = {0x0A, 0, 0, 0, 0, last};
    std::memcpy(station.node, node, 6);
    IpListEntry at;
    at.address = Ip(ip);
    at.port = port;
    at.count = 1;
    QtlTcpIpPutEntry(&t.cb, station, at);
    return station;
  }
  std::unique_ptr<TestLine> a, b, c;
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
  std::lock_guard<std::mutex> guard(g_udpMutex);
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
  for (const Case& row : cases) {
    SCOPED_TRACE(row.length);
    std::vector<BYTE> p = Packet(*a, 1, b->cb.ownNode, kQtlClassRpcReturn, row.length);
    ASSERT_EQ(QtlUdpSocketSend(&a->line, 0, &to, p.data(), row.length), 0);
    EXPECT_EQ(a->line.dfState[0], row.df);
    int v = -1;
    socklen_t len = sizeof v;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &v, &len), 0);
    EXPECT_EQ(v, row.native);
    EXPECT_EQ(Next(&b->cb).size(), row.length);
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

// ---- the address monitor ----

TEST_F(UdpLineTest, MonitorGivesAnUnpinnedLineASocketOnEachNewAddressAndTellsTheOwner) {
  EXPECT_EQ(QtlUdpMonitorState(), 1);  // started by the first line
  QtlUdpSetAddressChangeRoutine(RecordAddresses);

  // With every line pinned, only their own addresses are usable.
  SetAddresses({Ip("127.0.0.2"), Ip("127.0.0.3"), Ip("127.0.0.9")});
  QtlUdpAddressesChanged(g_addrs.data(), 3);
  DWORD usable[8];
  ASSERT_EQ(QtlUdpUsableAddresses(usable, 8), 2);
  EXPECT_EQ(usable[0], Ip("127.0.0.2"));
  EXPECT_EQ(usable[1], Ip("127.0.0.3"));
  {
    std::lock_guard<std::mutex> guard(g_udpMutex);
    ASSERT_EQ(g_told.size(), 1u);
    g_told.clear();
  }

  // A line that found its addresses itself.
  SetAddresses({Ip("127.0.0.4")});
  c = std::make_unique<TestLine>("", ntohs(b->line.udpOwnPort));
  Open(*c);
  EXPECT_EQ(c->line.bindSockAddr.sin_addr.s_addr, 0u);
  EXPECT_EQ(c->line.threadCount.load(), 2);

  // A fifth address comes up: the monitor, woken, opens a socket and a receive thread on it.
  SetAddresses({Ip("127.0.0.4"), Ip("127.0.0.5")});
  QtlUdpMonitorWake();
  {
    std::unique_lock<std::mutex> lock(g_udpMutex);
    ASSERT_TRUE(g_arrived.wait_for(lock, std::chrono::seconds(5), [] {
      return !g_told.empty() && g_told.back() == std::vector<DWORD>{Ip("127.0.0.4"), Ip("127.0.0.5")};
    }));
  }
  ASSERT_EQ(c->line.socketCount.load(), 2u);
  EXPECT_EQ(c->line.localAddrs[1], ntohl(Ip("127.0.0.5")));
  EXPECT_EQ(c->line.threadCount.load(), 3);
  EXPECT_EQ(a->line.socketCount.load(), 1u);  // pinned lines keep their one address
  EXPECT_EQ(b->line.socketCount.load(), 1u);

  // The new socket receives for the line.
  BYTE dest[6] = {127, 0, 0, 5, 0, 0};
  std::vector<BYTE> p = Packet(*b, 1, dest, kQtlClassRpcReturn, 70);
  QtlUdpSendTo(&b->cb, &b->line, p.data(), 70, Ip("127.0.0.5"), c->line.udpOwnPort, 1, -1);
  EXPECT_EQ(Next(&c->cb).size(), 70u);

  // An address that goes away keeps its socket; the same addresses again tell nobody.
  SetAddresses({Ip("127.0.0.4")});
  const DWORD passes = QtlUdpMonitorPasses();
  QtlUdpMonitorWake();
  {
    std::unique_lock<std::mutex> lock(g_udpMutex);
    ASSERT_TRUE(g_arrived.wait_for(lock, std::chrono::seconds(5), [] { return g_told.back().size() == 1; }));
  }
  EXPECT_EQ(c->line.socketCount.load(), 2u);
  const std::size_t told = g_told.size();
  QtlUdpMonitorWake();
  ASSERT_TRUE(WaitUntil([&] { return QtlUdpMonitorPasses() >= passes + 2; }));
  EXPECT_EQ(g_told.size(), told);

  // The last line to go stops the monitor, which tells the owner of no addresses.
  for (auto* t : {&c, &a, &b}) {
    QtlUdpLineHangUp(&(*t)->cb);
    EXPECT_EQ((*t)->line.threadCount.load(), 0);
    QtlUdpRelease(&(*t)->cb);
    t->reset();
  }
  EXPECT_EQ(QtlUdpMonitorState(), 2);
  ASSERT_FALSE(g_told.empty());
  EXPECT_TRUE(g_told.back().empty());
}

TEST_F(UdpLineTest, NewAddressWhosePortIsTakenLeavesTheLineRunning) {
  // The line's own port is configured; on the new address someone else holds it already.
  UdpSink holder("127.0.0.5");
  UdpSetBindRetryDelayForTest(1);
  SetAddresses({Ip("127.0.0.4")});
  c = std::make_unique<TestLine>("", ntohs(b->line.udpOwnPort));
  c->line.udpOwnPort = ntohs(holder.port());
  Open(*c);
  const DWORD passes = QtlUdpMonitorPasses();
  SetAddresses({Ip("127.0.0.4"), Ip("127.0.0.5")});
  QtlUdpMonitorWake();
  const bool passed = WaitUntil([&] { return QtlUdpMonitorPasses() > passes; });
  UdpSetBindRetryDelayForTest(1000);
  ASSERT_TRUE(passed);
  EXPECT_EQ(c->line.socketCount.load(), 1u);
  EXPECT_EQ(c->cb.err, 0);
  // The line still sends (a failure in its block would have stopped its send thread).
  BYTE dest[6] = {127, 0, 0, 3, 0, 0};
  for (int i = 0; i < 2; ++i) {
    std::vector<BYTE> p = Packet(*c, 1, dest, kQtlClassRpcReturn, 50);
    Send(*c, p);
    EXPECT_EQ(Next(&b->cb).size(), 50u);
  }
}

// ---- fan-out of a packet for all stations ----

TEST_F(UdpLineTest, PacketForAllGoesToTheExtraDestinationsAndKnownStationsOfTheNet) {
  UdpSink first("127.0.0.5"), second("127.0.0.6"), listed("127.0.0.7");
  char text1[40], text2[40];
  std::snprintf(text1, sizeof text1, "127.0.0.5:%u", ntohs(first.port()));
  std::snprintf(text2, sizeof text2, "127.0.0.6:%u", ntohs(second.port()));
  BYTE zero[6] = {};
  std::vector<BYTE> p = Packet(*a, 1, zero, kQtlClassRpcReturn, 64);
  const DWORD n = static_cast<DWORD>(p.size());

  struct Case {
    bool firstOn;
    const char* second;
    int toFirst, toSecond;
  } cases[] = {{true, text2, 1, 1}, {false, text2, 0, 1}, {true, "", 1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.second);
    UdpSetExtraDestinations(k.firstOn, text1, k.second);
    QtlUdpSendToAll(&a->cb, &a->line, p.data(), n, false);
    EXPECT_EQ(first.Take(), k.toFirst);
    EXPECT_EQ(second.Take(), k.toSecond);
  }
  // A changed text is resolved again.
  UdpSetExtraDestinations(false, "", text1);
  QtlUdpSendToAll(&a->cb, &a->line, p.data(), n, false);
  EXPECT_EQ(first.Take(), 1);
  EXPECT_EQ(second.Take(), 0);
  UdpSetExtraDestinations(false, "", "");

  // The core's stations that the line's table knows on its net get it; with the packet not
  // taken by the name service, one the user list reaches already is left to the list.
  const QtlAddr known = Station(*a, 1, "127.0.0.7", listed.port());
  QtlAddr unknown = known;
  unknown.node[5] = 2;
  g_stations = {unknown, known};
  QtlUdpSendToAll(&a->cb, &a->line, p.data(), n, true);
  EXPECT_EQ(listed.Take(), 1);
  a->line.ipList = new IpListEntry[1];
  a->line.ipList[0].address = Ip("127.0.0.7");
  a->line.ipList[0].port = listed.port();
  a->line.ipList[0].count = 1;
  a->line.ipListCount = 1;
  QtlUdpSendToAll(&a->cb, &a->line, p.data(), n, false);
  EXPECT_EQ(listed.Take(), 1);  // the list's own send
  QtlUdpSendToAll(&a->cb, &a->line, p.data(), n, true);
  EXPECT_EQ(listed.Take(), 2);  // the station search's and the list's
}

// ---- calls to any node ----

// A name as a call carries it.
std::vector<BYTE> NameBytes(const char* text) {
  std::vector<BYTE> name(32, 0);
  std::memcpy(name.data(), text, std::strlen(text));
  return name;
}
// An address name as a dotted text (a phonebook entry's address) is read into.
std::vector<BYTE> AddressName(const char* ip) {
  QtlName parsed;
  EXPECT_EQ(QtlTextToName(&parsed, ip), kQtlTextIpv4Name) << ip;
  return std::vector<BYTE>(parsed.b, parsed.b + 32);
}

TEST_F(UdpLineTest, CallToAnyNodeGoesStraightToTheAddressInItsNameOrToTheNameService) {
  UdpSink peer("127.0.0.5");
  char withPort[32];
  std::snprintf(withPort, sizeof withPort, "127.0.0.5:%u", ntohs(peer.port()));
  a->line.udpPeerPort = peer.port();  // an address name takes the peers' port
  a->line.noDnsForCalls = 1;
  BYTE zero[6] = {};
  enum Form { kCall, kNameFind32, kNameFind5, kOtherRpc };
  struct Case {
    const char* what;
    Form form;
    std::vector<BYTE> name;
    bool relayAnswer;
    int direct, relayCalls;
  } cases[] = {
      {"call, address name", kCall, AddressName("127.0.0.5"), false, 1, 0},
      {"call, host:port text", kCall, NameBytes(withPort), false, 1, 0},
      {"call, name the service takes", kCall, NameBytes("PRINTER"), true, 0, 1},
      {"call, name nobody knows", kCall, NameBytes("PRINTER"), false, 0, 1},
      {"name find, 32-byte name", kNameFind32, NameBytes(withPort), false, 1, 0},
      {"name find, address name", kNameFind5, AddressName("127.0.0.5"), false, 1, 0},
      {"other procedure call", kOtherRpc, AddressName("127.0.0.5"), true, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const BYTE cls = k.form == kCall ? kQtlClassCall : kQtlClassRpcCall;
    std::vector<BYTE> p = Packet(*a, 1, zero, cls, 100);
    if (k.form == kCall) {
      std::memcpy(p.data() + 62, k.name.data(), 32);
    } else if (k.form != kOtherRpc) {
      p[0x1A] = 0xFF;
      p[0x1B] = 1;
      p[0x1C] = k.form == kNameFind32 ? 0x20 : 5;
      p[0x1D] = 0;
      std::memcpy(p.data() + 0x20, k.name.data(), k.form == kNameFind32 ? 32 : 5);
    }
    QtlSetChecksum(p.data(), p.size());
    g_relayAnswer = k.relayAnswer;
    g_relayCalls = 0;
    Send(*a, p);
    EXPECT_EQ(peer.Take(), k.direct);
    EXPECT_EQ(g_relayCalls, k.relayCalls);
  }
}

// A search for a machine's dotted address is answered by the station name its UDP line
// registers (the type-2 name of its node): the node must hold the address in the address
// name's byte order, whether the node is plain or random with a plain session node.
TEST_F(UdpLineTest, StationNameOfTheLinesNodeAnswersASearchForItsAddress) {
  auto stationName = [](const BYTE* node) {
    QtlName name;
    name.b[0] = kQtlNameIpv4;
    std::memcpy(name.b + 1, node, 6);
    return name;
  };
  auto sameSearch = [](const QtlName& wanted, const QtlName& station) {
    BYTE wantedForm[kQtlSearchFormSize];
    BYTE stationForm[kQtlSearchFormSize];
    bool exact = false;
    const int n = QtlNameSearchForm(wantedForm, &exact, wanted, kQtlWholeNameSearch);
    QtlNameSearchForm(stationForm, nullptr, station, kQtlWholeNameSearch);
    return exact && n > 4 && std::memcmp(wantedForm, stationForm, static_cast<std::size_t>(n)) == 0;
  };
  // Line c: random node (the default), same address as a's second one.
  c = std::make_unique<TestLine>("127.0.0.3", 0);
  c->line.transportFlags = 0;
  Open(*c);
  struct Case {
    const char* what;
    const TestLine* line;
    const char* address;
    bool ownNodeAnswers;
  } cases[] = {
      {"plain node", a.get(), "127.0.0.2", true},
      {"plain node, other line", b.get(), "127.0.0.3", true},
      {"random node", c.get(), "127.0.0.3", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QtlName wanted;
    ASSERT_EQ(QtlTextToName(&wanted, k.address), kQtlTextIpv4Name);
    EXPECT_TRUE(sameSearch(wanted, stationName(k.line->cb.sessionNode)));
    EXPECT_EQ(sameSearch(wanted, stationName(k.line->cb.ownNode)), k.ownNodeAnswers);
    // The answer is then called straight at the address its name holds.
    IpListEntry to;
    GetIPAddrFromName(stationName(k.line->cb.sessionNode), &to, 0, false);
    EXPECT_EQ(to.address, Ip(k.address));
    // A name made from the line's address is the searched one.
    QtlName made;
    QtlNameFromIp(&made, Ip(k.address));
    EXPECT_EQ(made, wanted);
  }
}

// ---- stations reached over TCP ----

TEST_F(UdpLineTest, SessionPacketsTakeTheStationsStreamSocketUnlessItsStateForbids) {
  UdpSink udp("127.0.0.5");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = Ip("127.0.0.5");
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof sa;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const int far = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(far, 0);

  const QtlAddr station = Station(*a, 3, "127.0.0.5", udp.port());
  ASSERT_TRUE(UdpArtSetStream(&a->cb, station, static_cast<SOCKET>(client), 0));
  QtlAddr stranger = station;
  stranger.node[5] = 9;
  EXPECT_FALSE(UdpArtSetStream(&a->cb, stranger, static_cast<SOCKET>(client), 0));

  auto NameFind = [&](bool form) {
    std::vector<BYTE> p = Packet(*a, 1, station.node, kQtlClassRpcCall, 90);
    if (form) {
      p[0x1A] = 0xFF;
      p[0x1B] = 1;
    }
    QtlSetChecksum(p.data(), p.size());
    return p;
  };
  struct Case {
    const char* what;
    std::vector<BYTE> packet;
    BYTE state;
    bool byStream;
  } cases[] = {
      {"session packet", Packet(*a, 1, station.node, kQtlClassRpcReturn, 80, true), 0, true},
      {"session packet, stream not to be used", Packet(*a, 1, station.node, kQtlClassRpcReturn, 80, true), 2, false},
      {"name-find call to the node", NameFind(true), 0, true},
      {"other call to the node", NameFind(false), 0, false},
      {"control packet to the node", Packet(*a, 1, station.node, kQtlClassRpcReturn, 60), 0, false},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(UdpArtSetStream(&a->cb, station, static_cast<SOCKET>(client), k.state));
    Send(*a, k.packet);
    EXPECT_EQ(udp.Take(), k.byStream ? 0 : 1);
    if (k.byStream) {
      std::vector<BYTE> got(k.packet.size());
      std::size_t have = 0;
      while (have < got.size()) {
        const ssize_t r = ::recv(far, got.data() + have, got.size() - have, 0);
        ASSERT_GT(r, 0);
        have += static_cast<std::size_t>(r);
      }
      EXPECT_EQ(got, k.packet);
    }
  }
  char none;
  EXPECT_LT(::recv(far, &none, 1, MSG_DONTWAIT), 0);  // nothing else came by the stream

  // A call heard from the station clears the state.
  ASSERT_TRUE(UdpArtSetStream(&a->cb, station, static_cast<SOCKET>(client), 2));
  std::vector<BYTE> call = Packet(*a, 1, a->cb.ownNode, kQtlClassCall, 100);
  std::memcpy(call.data() + 20, station.node, 6);
  QtlSetChecksum(call.data(), call.size());
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = Ip("127.0.0.5");
  from.sin_port = udp.port();
  QtlUdpProcessReceived(&a->cb, &a->line, call.data(), 100, from, 0);
  SOCKET s = 0;
  BYTE state = 9;
  ASSERT_TRUE(UdpArtGetStream(&a->cb, station, &s, &state));
  EXPECT_EQ(state, 0);
  ::close(far);
  ::close(client);
  ::close(listener);
}

// ---- call-ticket areas ----

TEST_F(UdpLineTest, CallTicketAreaHoldsASlotForEveryEntryOfTheTable) {
  struct Case {
    bool tickets;
    WORD artSize;
  } cases[] = {{true, 0}, {true, 7}, {false, 0}};
  Q3HlpGlobals()->sessionConfig = 1;  // entries take their slots
  for (const Case& k : cases) {
    SCOPED_TRACE(k.artSize);
    UdpSetCallTickets(k.tickets);
    TestLine t("127.0.0.4", 0);
    t.line.artSize = k.artSize;
    QtlUdpOpenCb(&t.cb);
    ASSERT_EQ(t.cb.err, 0);
    const WORD count = k.artSize ? k.artSize : 200;
    ASSERT_EQ(t.line.artEntries.size(), count);
    EXPECT_EQ(t.line.artStore.area != nullptr, k.tickets);
    // Every entry, the last included, gets its own slot inside the area.
    for (WORD i = 0; i < count; ++i) {
      QtlAddr s;
      s.net = 1;
      s.node[4] = static_cast<BYTE>(i >> 8);
      s.node[5] = static_cast<BYTE>(i + 1);
      IpListEntry at;
      at.address = Ip("127.0.0.9");
      QtlTcpIpPutEntry(&t.cb, s, at);
    }
    for (WORD i = 0; i < count; ++i) {
      const QtlArtEntry& e = t.line.artEntries[i];
      ASSERT_NE(e.net, 0) << i;
      if (!k.tickets) {
        EXPECT_EQ(e.area, nullptr);
        continue;
      }
      EXPECT_EQ(e.area, t.line.artStore.area + std::size_t{i} * kUdpTicketSlotBytes) << i;
      EXPECT_EQ(e.area[0], 1) << i;
      e.area[kUdpTicketSlotBytes - 1] = 0xEE;  // the whole slot is the entry's
    }
    QtlUdpRelease(&t.cb);
  }
}

}  // namespace
