// The name-service client over a real UDP line: the transport runs with its threads on a
// UDP line on 127.0.0.2, and a small name server answers on a UDP socket on 127.0.0.3, page
// by page. What the look-ups find must end up in the line's address table.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/lines/udp_line.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_testing.h"
#include "lib/qtl/tests/qns_test_server.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/tick.h"
#include "support/test_wait.h"

namespace {

using pgr_qns_test::Addr8;
using pgr_qns_test::Registration;
using pgr_qns_test::TestNameServer;

constexpr BYTE kCredential[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr BYTE kServerNode[6] = {127, 0, 0, 3, 0, 0};  // a UDP node: its address, then 0

// The name server on its own socket and thread; it answers name-service requests and
// counts everything else that reaches it.
class UdpNameServer {
 public:
  UdpNameServer() : server(kServerNode, 10) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::inet_addr("127.0.0.3");
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t length = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpNameServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  WORD port() const { return port_; }  // host order
  // The server's table and what it saw: touch only under the lock.
  std::mutex mutex;
  TestNameServer server;

 private:
  void Run() {
    std::vector<BYTE> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) continue;
      std::vector<BYTE> request(buffer.begin(), buffer.begin() + n);
      if (!pgr_qns_test::IsNameServiceRequest(request)) continue;
      std::vector<BYTE> payload;
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (!server.Reply(request, &payload)) continue;
      }
      const QtlPacketHeader h =
          pgr_qns_test::ReplyHeader(request, static_cast<WORD>(payload.size()));
      std::vector<BYTE> reply(kQtlLongHeaderSize + payload.size());
      QtlWritePacketHeader(h, reply.data(), reply.size());
      std::memcpy(reply.data() + kQtlLongHeaderSize, payload.data(), payload.size());
      QtlSetChecksum(reply.data(), reply.size());
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
  int fd_ = -1;
  WORD port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A remote-procedure call for `procedure` as the UDP line hands it over.
std::vector<BYTE> ProcCall(const char* procedure) {
  return pgr_qns_test::ProcCall(procedure, /*srcNet=*/1, /*destNet=*/1);
}

class UdpQnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UdpPortReset();
    QtlUdpInstall();
    QtlRpcInstall();
    QtlQnsInstall();
    QtlTransportOwner owner;
    owner.protocolRequests[kQtlProtocolUdp] = 1;
    const QtlName station = pgr_qns_test::QnsTextName("UDPQNSTEST");
    owner.stationName = &station;
    ASSERT_NE(QtlTransportOpen(owner), nullptr);
    open_ = true;

    std::strcpy(udp_.manualAddress, "127.0.0.2");
    udp_.udpPeerPort = names_.port();
    udp_.broadcastOn = 0;
    udp_.transportFlags = 1;
    udp_.artSize = 300;  // room for every station the longest look-up finds
    line_.protocol = kQtlProtocolUdp;
    line_.net = 1;
    line_.lineData = static_cast<QtlLineRecord*>(&udp_);
    line_.sendQueueSize = 1 << 20;
    ASSERT_TRUE(QtlPacketQueueCreate(&line_.sendQueue, line_.sendQueueSize));
    line_.receiveBufferSize = 1 << 17;
    Q1ListenCall(&line_, 0);
    ASSERT_EQ(line_.state, kQ0CbStatSession) << line_.err;
    ASSERT_GE(line_.netAlias, 128);

    ASSERT_EQ(Q2QnsOpenNameServerClient(kCredential), 0);
    QtlAddr server;
    server.net = static_cast<BYTE>(line_.netAlias);  // the server is reached on this line
    std::memcpy(server.node, kServerNode, 6);
    WORD index = 99;
    ASSERT_TRUE(Q2QnsAddQtlAddrs(server, QtlAddr{}, &index, 0));
  }
  void TearDown() override {
    Q2QnsStopNameServerAndClient();
    if (line_.state == kQ0CbStatSession || line_.state == kQ0CbStatNoMoreSession) Q1HangUp(&line_);
    // The line's send queue holds a semaphore slot, and the transport's last close gives
    // the whole table back: the table stays open until the queue is gone.
    Q3HlpGlobalsOpen();
    if (open_) QtlTransportClose();
    QtlPacketQueueDestroy(&line_.sendQueue);
    Q3HlpGlobalsClose();
    QtlSetProtocolTable(nullptr);
    Q2QnsSetUdpAddressRoutine(nullptr);
    UdpPortReset();
  }

  // A station the server knows, at a loopback address of its own.
  void AddStation(const char* name, const Addr8& addr) {
    Registration r;
    r.name = pgr_qns_test::QnsTextName(name);
    r.addr = addr;
    r.ip[0] = 127;
    r.ip[1] = 0;
    r.ip[2] = 1;
    r.ip[3] = addr[7];
    r.udpPort = static_cast<WORD>(9000 + addr[6]);
    std::lock_guard<std::mutex> guard(names_.mutex);
    names_.server.table.push_back(r);
  }
  // Hands the look-up to the client the way the line does, and waits until it is served.
  // The transport's clock stands still meanwhile: however slow the machine, only the page
  // limits end the paging, never its time limit.
  void LookUp(const char* procedure) {
    const int before = QnsLookupsServedForTest();
    std::vector<BYTE> packet = ProcCall(procedure);
    pgr::sys::SetTickForTest(GetTickCount());
    ASSERT_TRUE(QtlRelayQueue(packet.data(), &line_));
    const bool served = pgr::test::WaitUntil([&] { return QnsLookupsServedForTest() > before; },
                                             std::chrono::seconds(8));
    pgr::sys::ReleaseTickForTest();
    ASSERT_TRUE(served) << "the look-up was not served";
  }
  std::vector<std::vector<BYTE>> Asked() {
    std::lock_guard<std::mutex> guard(names_.mutex);
    return names_.server.Seen(kQnsOpLookup);
  }
  // The line's table entry of a station (net 1, the node of its transport address).
  const QtlArtEntry* Entry(const Addr8& addr) {
    QtlAddr a;
    a.net = 1;
    std::memcpy(a.node, addr.data() + 2, 6);
    QtlArtEntry* e = nullptr;
    return Q3HlpARTFind(&line_, a, &e, true, false) ? e : nullptr;
  }
  std::size_t EntriesInTable() {
    std::size_t n = 0;
    for (const QtlArtEntry& e : udp_.artEntries)
      if (e.net != 0 && std::memcmp(e.node, kServerNode, 6) != 0) ++n;
    return n;
  }

  UdpNameServer names_;
  UdpLine udp_;
  Q0Cb line_;
  bool open_ = false;
};

TEST_F(UdpQnsTest, EveryPageIsAskedForOverTheLineAndEveryStationLandsInItsTable) {
  std::vector<Addr8> stations;
  for (BYTE i = 0; i < 12; ++i) stations.push_back(pgr_qns_test::StationAddr(i / 5, static_cast<BYTE>(0x10 + i)));
  for (auto it = stations.rbegin(); it != stations.rend(); ++it) AddStation("PRINTPROC", *it);
  AddStation("OTHERPROC", pgr_qns_test::StationAddr(7, 0x70));

  LookUp("PRINTPROC");
  const std::vector<std::vector<BYTE>> asked = Asked();
  ASSERT_EQ(asked.size(), 3u);  // 5 + 5 + 2
  for (std::size_t p = 1; p < asked.size(); ++p)
    EXPECT_EQ(asked[p][kQnsLookupLength2At], kQnsContinuationMark) << p;
  for (const Addr8& s : stations) {
    const QtlArtEntry* e = Entry(s);
    ASSERT_NE(e, nullptr) << int{s[7]};
    const BYTE ip[4] = {127, 0, 1, s[7]};
    EXPECT_EQ(std::memcmp(e->phys, ip, 4), 0) << int{s[7]};
    const WORD port = htons(static_cast<WORD>(9000 + s[6]));
    EXPECT_EQ(std::memcmp(e->phys + 4, &port, 2), 0) << int{s[7]};
  }
  EXPECT_EQ(EntriesInTable(), stations.size());  // the other procedure's station is not there
}

TEST_F(UdpQnsTest, PagingStopsAfterTheHighestAddressAndAtFiftyRequests) {
  // A full page whose last station has the highest address: nothing can follow it.
  for (BYTE i = 0; i < 4; ++i) AddStation("PRINTPROC", pgr_qns_test::StationAddr(0, static_cast<BYTE>(i + 1)));
  const Addr8 highest = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  AddStation("PRINTPROC", highest);
  LookUp("PRINTPROC");
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(EntriesInTable(), 5u);
  EXPECT_NE(Entry(highest), nullptr);

  // A server whose pages never end is asked 50 times; every station of those pages is in
  // the table, and the client serves the next look-up.
  {
    std::lock_guard<std::mutex> guard(names_.mutex);
    names_.server.table.clear();
    names_.server.seen.clear();
    names_.server.endless = true;
  }
  LookUp("PRINTPROC");
  EXPECT_EQ(Asked().size(), kQnsMaxPages);
  EXPECT_EQ(EntriesInTable(), 5u + kQnsMaxPages * kQnsMaxEntries);
  {
    std::lock_guard<std::mutex> guard(names_.mutex);
    names_.server.endless = false;
    names_.server.seen.clear();
  }
  AddStation("PRINTPROC", pgr_qns_test::StationAddr(9, 0x99));
  LookUp("PRINTPROC");
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_NE(Entry(pgr_qns_test::StationAddr(9, 0x99)), nullptr);
}

}  // namespace
