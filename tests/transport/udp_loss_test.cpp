// Two engines in two processes on the real UDP line when the network loses, repeats,
// reorders and damages datagrams. What a user on a poor Wi-Fi or mobile link relies on: the
// byte stream keeps moving and arrives whole and in order, a damaged datagram is dropped
// rather than delivered, and each record of a reliable port arrives once. Every case is
// bounded in time and prints what it took, so a slowdown shows before it becomes a stall.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl3_stream.h"
#include "peer_answers.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"
#include "support/test_env.h"
#include "support/test_proxy.h"
#include "udp_relay.h"

namespace pgr_test_line {
namespace {

using pgr::test::FreePort;
using LossClock = std::chrono::steady_clock;

double LossSecondsSince(LossClock::time_point start) {
  return std::chrono::duration<double>(LossClock::now() - start).count();
}

class UdpLineUnderLoss : public ::testing::Test {
 protected:
  // This station on 127.0.0.2, the peer on 127.0.0.3. With a relay plan, each addresses the
  // relay's face on its side (127.0.0.4 and 127.0.0.5) as the far station; `settings` go
  // into both stations' INI files.
  void Connect(const UdpRelayPlan* plan, const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    WORD port = 0;
    std::string error;
    for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
      port = FreePort("127.0.0.2", SOCK_DGRAM);
      ASSERT_NE(port, 0);
      if (plan && !relay_.Start("127.0.0.4", "127.0.0.2", "127.0.0.5", "127.0.0.3", port, *plan, &error)) port = 0;
    }
    ASSERT_NE(port, 0) << error;
    StationOptions options;
    options.real = RealLine::kUdp;
    options.id = 1;
    options.ownAddress = "127.0.0.2";
    options.peerAddress = plan ? "127.0.0.4" : "127.0.0.3";
    options.ownPort = port;
    options.settings = settings;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    std::vector<std::string> args{"--real",      "udp", "--own-addr", "127.0.0.3", "--peer-addr",
                                  plan ? "127.0.0.5" : "127.0.0.2", "--own-port", std::to_string(port),
                                  "--id",        "2"};
    for (const auto& [key, value] : settings) args.insert(args.end(), {"--set", key + "=" + value});
    // A run-time folder of its own gives the peer a trace ring of its own: when a case fails,
    // each station's ring shows what that station did, which one shared ring mixes up.
    const std::filesystem::path peerRuntime = pgr::test::TestHome() / "peer-run";
    std::filesystem::create_directories(peerRuntime);
    std::filesystem::permissions(peerRuntime, std::filesystem::perms::owner_all);
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", -1, args, {"XDG_RUNTIME_DIR=" + peerRuntime.string()}, &error))
        << error;
    BYTE listened = 0xFF;
    std::thread listener([&] { listened = station_.Listen(&port_, 30000); });
    EXPECT_EQ(peer_.Command("call STATION1", 35000), "session");
    listener.join();
    ASSERT_EQ(listened, 0);
  }

  // `bytes` of the agreed sequence each way at once, every byte checked on both sides; all
  // of it within `limitSeconds`. The seconds it took.
  double BothWays(std::uint64_t bytes, double limitSeconds) {
    const DWORD limitMs = static_cast<DWORD>(limitSeconds * 1000);
    const auto start = LossClock::now();
    EXPECT_EQ(peer_.Command("sopen recv 177"), "sopen 0");
    EXPECT_EQ(station_.OpenReceiveStream(port_, kQtl3TypeBasic, 10000), 0);
    EXPECT_EQ(peer_.Command("sopen send 177 0"), "sopen 0");
    EXPECT_EQ(station_.OpenSendStream(port_, kQtl3TypeBasic, 0, 10000), 0);
    EXPECT_EQ(peer_.Command("sread 3 1 0"), "ok");
    station_.StartReadingStream(3, true, false);
    EXPECT_TRUE(peer_.Command("swrite " + std::to_string(bytes) + " 4 " + std::to_string(limitMs), 0).empty());
    EXPECT_EQ(station_.WriteStream(bytes, 4, limitMs), 0);
    EXPECT_EQ(peer_.ReadLine(limitMs + 5000), "swrite 0");
    const double spent = LossSecondsSince(start);
    const DWORD left = spent < limitSeconds ? static_cast<DWORD>((limitSeconds - spent) * 1000) + 1 : 1;
    EXPECT_EQ(station_.WaitStreamBytes(bytes, left), bytes);
    EXPECT_EQ(peer_.Command("swait " + std::to_string(bytes) + " " + std::to_string(left), left + 5000),
              StreamReadAnswer(bytes, 0));
    const double seconds = LossSecondsSince(start);
    EXPECT_EQ(station_.StreamFaults(), 0u);
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
    EXPECT_LE(seconds, limitSeconds);
    return seconds;
  }

  void TearDown() override {
    // What each station's trace ring holds when a case fails shows what it last sent and
    // received and which of its timers ran.
    if (HasFailure()) SaveTraceRings();
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees) << "the peer freed semaphore slots that were not handed out";
    relay_.Stop();
  }

  // Into the build tree's traces folder, as <test>.<pid>.<station id>.log.
  void SaveTraceRings() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path folder = pgr::test::BuildRoot() / "traces";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string stem = (folder / (name + "." + std::to_string(::getpid()))).string();
    const bool own = QtlLogSaveToFile((stem + ".1.log").c_str());
    const bool peer = peer_.Pid() > 0 && peer_.Command("tracesave " + stem + ".2.log", 10000) == "tracesave 1";
    std::printf("trace rings: %s.{1,2}.log (this station %s, the peer %s)\n", stem.c_str(), own ? "saved" : "not saved",
                peer ? "saved" : "not saved");
  }

  // The relay outlives both stations: declared first, it is destroyed last.
  UdpRelay relay_;
  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
};

// One packet in twenty lost as each station sends. A lost repair of a hole's front waited
// until the whole rest of the hole had been served and a hold more, and the holds and
// time-outs grew with a round-trip estimate that counted the repairs: the stream slowed to a
// few KB a second and all but stopped (2 MB each way took well over 30 s; now a few).
TEST_F(UdpLineUnderLoss, AByteStreamKeepsMovingWithOnePacketInTwentyLostEachWay) {
  ASSERT_NO_FATAL_FAILURE(Connect(nullptr, {{"SimPktLossSnd", "20"}}));
  constexpr std::uint64_t kBytes = 2 << 20;
  constexpr double kLimit = 20;
  const double seconds = BothWays(kBytes, kLimit);
  std::printf("2 MB each way, 1 packet in 20 lost each way: %.2f s (limit %.0f s)\n", seconds, kLimit);
}

struct HostileCase {
  const char* name;
  UdpRelayPlan plan;
  double limitSeconds;
};

class HostileUdpPath : public UdpLineUnderLoss, public ::testing::WithParamInterface<HostileCase> {};

// A megabyte each way through a path that loses datagrams (and repeats, reorders and damages
// a few): it arrives whole and in order within the limit.
TEST_P(HostileUdpPath, AMegabyteEachWayArrivesWholeAndInOrder) {
  const HostileCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Connect(&c.plan));
  constexpr std::uint64_t kBytes = 1 << 20;
  const double seconds = BothWays(kBytes, c.limitSeconds);
  const UdpRelayStats s = relay_.Stats();
  std::printf("%s: 1 MB each way in %.2f s (limit %.0f s); %llu datagrams, %llu lost, %llu repeated, "
              "%llu reordered, %llu damaged\n",
              c.name, seconds, c.limitSeconds, static_cast<unsigned long long>(s.taken),
              static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.duplicated),
              static_cast<unsigned long long>(s.reordered), static_cast<unsigned long long>(s.corrupted));
  EXPECT_GT(s.dropped, 0u);
  if (c.plan.corruptPerMille) {
    EXPECT_GT(s.corrupted, 0u) << "the path damaged nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileUdpPath,
    ::testing::Values(HostileCase{"Loss1", {.lossPerMille = 10, .duplicatePerMille = 5, .reorderPerMille = 5, .seed = 11}, 30},
                      HostileCase{"Loss5", {.lossPerMille = 50, .duplicatePerMille = 5, .reorderPerMille = 5, .seed = 12}, 60},
                      HostileCase{"Loss10", {.lossPerMille = 100, .duplicatePerMille = 5, .reorderPerMille = 5, .seed = 13}, 90},
                      HostileCase{"Damage", {.lossPerMille = 10, .corruptPerMille = 20, .seed = 14}, 30}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Records of a reliable port through a path that repeats and reorders as much as it loses:
// every record arrives, once, whole and in order, and no block completes twice.
TEST_F(UdpLineUnderLoss, RecordsThroughAHostilePathArriveOnceEach) {
  const UdpRelayPlan plan{.lossPerMille = 50, .duplicatePerMille = 50, .reorderPerMille = 50, .corruptPerMille = 10, .seed = 21};
  ASSERT_NO_FATAL_FAILURE(Connect(&plan));
  constexpr DWORD kRecords = 200;
  constexpr DWORD kLimitMs = 60000;
  const auto start = LossClock::now();
  ASSERT_EQ(peer_.Command("receive 4 65535 1 0"), "ok");
  struct Size {
    DWORD first;
    DWORD count;
    WORD length;
  };
  for (const Size& size : {Size{0, kRecords / 2, 1000}, Size{kRecords / 2, kRecords / 2, 16000}})
    ASSERT_EQ(station_.SendRecords(port_, size.first, size.count, size.length, 4, kLimitMs), 0) << size.length;
  EXPECT_EQ(peer_.Command("wait " + std::to_string(kRecords) + " " + std::to_string(kLimitMs), kLimitMs + 5000),
            "received " + std::to_string(kRecords) + " bad 0 end 0");
  const double seconds = LossSecondsSince(start);
  const UdpRelayStats s = relay_.Stats();
  std::printf("%u records (1000 and 16000 bytes) in %.2f s (limit %.0f s); %llu datagrams, %llu lost, %llu "
              "repeated, %llu reordered, %llu damaged\n",
              static_cast<unsigned>(kRecords), seconds, kLimitMs / 1000.0, static_cast<unsigned long long>(s.taken),
              static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.duplicated),
              static_cast<unsigned long long>(s.reordered), static_cast<unsigned long long>(s.corrupted));
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
  EXPECT_GT(s.duplicated, 0u);
  EXPECT_GT(s.reordered, 0u);
}

}  // namespace
}  // namespace pgr_test_line
