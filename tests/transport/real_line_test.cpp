// Two engines in two processes on the real line drivers: this test process and the peer
// program open a call and exchange byte streams over TCP (the tunnel upgraded to raw
// packets), over the HTTP tunnel as a proxy carries it, and over UDP between two loopback
// addresses. What a user relies on: the call comes up on whatever way the line found, and
// the bytes arrive whole and in order both ways.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/qtl/qtl3_stream.h"
#include "peer_answers.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "support/test_wait.h"

namespace pgr_test_line {
namespace {

using pgr::test::FreePort;
using pgr::test::Squid;
using pgr::test::TinyProxy;

class RealLineStations : public ::testing::Test {
 protected:
  // This station listens for the line; the peer calls it and then calls this station.
  void ConnectTcp(const std::string& proxy = {}) {
    const WORD port = FreePort("127.0.0.1", SOCK_STREAM);
    ASSERT_NE(port, 0);
    StationOptions options;
    options.real = RealLine::kTcp;
    options.id = 1;
    options.ownPort = port;
    std::string error;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    std::vector<std::string> args{"--real", "tcp", "--call-line", "--peer-addr", "127.0.0.1",
                                  "--peer-port", std::to_string(port), "--id", "2"};
    if (!proxy.empty()) args.insert(args.end(), {"--proxy", proxy});
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", -1, args, &error)) << error;
    Call();
  }

  // Starts `proxy` (its Start arguments but the error) and calls this station through it.
  template <typename Proxy, typename... Args>
  void ConnectThrough(Proxy& proxy, Args&&... start) {
    std::string error;
    ASSERT_TRUE(proxy.Start(std::forward<Args>(start)..., &error)) << error;
    ConnectTcp(proxy.Address());
  }

  // Both stations on one UDP port, this one on 127.0.0.2 and the peer on 127.0.0.3.
  void ConnectUdp() {
    const WORD port = FreePort("127.0.0.2", SOCK_DGRAM);
    ASSERT_NE(port, 0);
    StationOptions options;
    options.real = RealLine::kUdp;
    options.id = 1;
    options.ownAddress = "127.0.0.2";
    options.peerAddress = "127.0.0.3";
    options.ownPort = port;
    std::string error;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", -1,
                            {"--real", "udp", "--own-addr", "127.0.0.3", "--peer-addr", "127.0.0.2",
                             "--own-port", std::to_string(port), "--id", "2"},
                            &error))
        << error;
    Call();
  }

  // The peer calls this station by name; this station's LISTEN takes the call.
  void Call() {
    BYTE listened = 0xFF;
    std::thread listener([&] { listened = station_.Listen(&port_, 30000); });
    EXPECT_EQ(peer_.Command("call STATION1"), "session");
    listener.join();
    ASSERT_EQ(listened, 0);
  }

  // The peer writes `bytes` of the agreed sequence to this station while this station writes
  // as many to the peer; both sides check every byte.
  void BothWays(std::uint64_t bytes) {
    ASSERT_EQ(peer_.Command("sopen recv 177"), "sopen 0");
    ASSERT_EQ(station_.OpenReceiveStream(port_, kQtl3TypeBasic, 10000), 0);
    ASSERT_EQ(peer_.Command("sopen send 177 0"), "sopen 0");
    ASSERT_EQ(station_.OpenSendStream(port_, kQtl3TypeBasic, 0, 10000), 0);
    ASSERT_EQ(peer_.Command("sread 3 1 0"), "ok");
    station_.StartReadingStream(3, true, false);
    // The peer's write answers when it is done; meanwhile this station writes its share.
    ASSERT_TRUE(peer_.Command("swrite " + std::to_string(bytes) + " 4 30000", 0).empty());
    EXPECT_EQ(station_.WriteStream(bytes, 4, 30000), 0);
    EXPECT_EQ(peer_.ReadLine(35000), "swrite 0");
    EXPECT_EQ(station_.WaitStreamBytes(bytes, 30000), bytes);
    EXPECT_EQ(station_.StreamFaults(), 0u);
    EXPECT_EQ(peer_.Command("swait " + std::to_string(bytes) + " 30000", 35000),
              StreamReadAnswer(bytes, 0));
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
  }

  // The peer sends one record before this station has a RECEIVE for it. Posting the receive
  // must fetch it: the wait is well below the sender's first time-out on a fresh session
  // (about 12 s), so a record that only the time-out's resend brings in fails here.
  void RecordBeforeReceive(WORD length) {
    ASSERT_TRUE(peer_.Command("send 0 1 " + std::to_string(length) + " 1 60000", 0).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    station_.StartReceiving(port_, 1, 65535, true, false);
    EXPECT_EQ(station_.WaitReceived(1, 5000), 1u);
    EXPECT_EQ(peer_.ReadLine(65000), "sent 0");
    EXPECT_EQ(station_.WaitReceived(1, 30000), 1u);  // delivered, not only acknowledged
    EXPECT_EQ(station_.BadRecords(), 0u);
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
  }

  void TearDown() override {
    // Our station ends first, as the members' order has it; the peer's exit status then
    // shows a fault seen only at its close.
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees)
        << "the peer freed semaphore slots that were not handed out";
  }

  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
};

TEST_F(RealLineStations, StreamsBothWaysOverTcp) {
  ASSERT_NO_FATAL_FAILURE(ConnectTcp());
  EXPECT_TRUE(station_.LineCalled());
  BothWays(2 << 20);
}

// A proxy that keeps its connections lets the tunnel probe the path with CONNECT; the
// proxy then opens a plain byte pipe and the tunnel carries the stream in it.
TEST_F(RealLineStations, StreamsBothWaysThroughAProxyThatConnects) {
  if (!Squid::Installed()) GTEST_SKIP() << "no squid here";
  Squid proxy;
  ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, true));
  BothWays(1 << 20);
  // squid logs a CONNECT pipe once it has closed: after both stations have.
  station_.Close();
  EXPECT_EQ(peer_.Command("quit", 30000), "bye");
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return proxy.Log().find("TCP_TUNNEL/200") != std::string::npos; },
                                   std::chrono::seconds(10), std::chrono::milliseconds(20)))
      << proxy.Log();
}

// The same proxy refusing CONNECT: the probe's refusal leaves the tunnel on HTTP requests
// and answers, several at once on a kept connection.
TEST_F(RealLineStations, StreamsBothWaysThroughAKeepingProxyThatRefusesConnect) {
  if (!Squid::Installed()) GTEST_SKIP() << "no squid here";
  Squid proxy;
  ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, false));
  BothWays(1 << 20);
  const std::string log = proxy.Log();
  EXPECT_NE(log.find("TCP_DENIED/403"), std::string::npos) << log;
  EXPECT_NE(log.find("/qtw/"), std::string::npos) << log;
  EXPECT_EQ(log.find("TCP_TUNNEL"), std::string::npos) << log;
}

// A proxy that closes every connection after its answer: the tunnel never gets to probe
// and carries its packets in one request and one answer per connection.
TEST_F(RealLineStations, StreamsBothWaysThroughAProxyThatClosesEveryConnection) {
  if (!TinyProxy::Installed()) GTEST_SKIP() << "no tinyproxy here";
  TinyProxy proxy;
  ASSERT_NO_FATAL_FAILURE(ConnectThrough(proxy, true, pgr::test::TestHome().string()));
  BothWays(1 << 20);
  const std::string log = proxy.Log();
  EXPECT_NE(log.find("/qtw/"), std::string::npos) << log;
}

TEST_F(RealLineStations, StreamsBothWaysOverUdp) {
  ASSERT_NO_FATAL_FAILURE(ConnectUdp());
  BothWays(1 << 20);
}

TEST_F(RealLineStations, ARecordSentBeforeItsReceiveArrivesOverTcp) {
  ASSERT_NO_FATAL_FAILURE(ConnectTcp());
  RecordBeforeReceive(16384);
}

}  // namespace
}  // namespace pgr_test_line
