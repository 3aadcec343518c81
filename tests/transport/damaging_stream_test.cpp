// Records between two stations in two processes over a byte stream that damages what it
// carries: one unit in 25 has a bit flipped, the stream is cut into units of 311 bytes that
// arrive 1 to 4 ticks late. A damaged unit costs the packets in it (the frame check refuses
// them and the receiver finds the next packet), and the sender's time-out resends them;
// nothing may hold back the packets behind a damaged one until later traffic happens to
// come. Each record is sent alone, as an interactive session sends input, so the line is
// quiet whenever a record waits: the case where holding back shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {
namespace {

class DamagingStream : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  void TearDown() override {
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees) << "the peer freed semaphore slots that were not handed out";
  }

  PeerProcess peer_;
  Station station_;
};

TEST_P(DamagingStream, EveryRecordArrivesWholeAndEachDamageCostsOnlyItsResend) {
  const FaultPlan plan{.seed = GetParam(), .corruptPerMille = 40, .delayTicks = 1, .jitterTicks = 3, .maxUnit = 311};
  int fds[2];
  ASSERT_TRUE(MakeLinePair(TestLineForm::kStream, fds));
  std::string error;
  ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", fds[1], {"--form", "stream", "--id", "2"}, &error))
      << error;
  StationOptions options;
  options.form = TestLineForm::kStream;
  options.fd = fds[0];
  options.id = 1;
  options.plan = plan;
  ASSERT_TRUE(station_.Open(options, &error)) << error;
  ASSERT_TRUE(peer_.Command("listen", 0).empty());
  QtlPort* port = nullptr;
  ASSERT_EQ(station_.Call("STATION2", &port, 30000), 0);
  ASSERT_EQ(peer_.ReadLine(30000), "session");
  // The peer sends every record back, so both directions carry records and are damaged.
  ASSERT_EQ(peer_.Command("receive 4 65535 1 1"), "ok");
  station_.StartReceiving(port, 4, 65535, true, false);

  // One packet per record, mostly small, every tenth one of four units. A damaged unit costs
  // a send time-out of about two seconds, a damaged resend a few more; a record held back
  // behind a damaged header waited for tens of seconds. (Records of several packets wait
  // out longer time-outs and NAK holds, as the rate estimate of a damaged line has them,
  // so a bound on them would measure the timers, not the line.)
  constexpr DWORD kRecords = 60;
  constexpr DWORD kRecordMs = 20000;
  for (DWORD i = 0; i < kRecords; ++i) {
    const WORD length = static_cast<WORD>(i % 10 == 9 ? 1000 : 20 + (i * 7) % 60);
    ASSERT_EQ(station_.SendRecords(port, i, 1, length, 1, kRecordMs), 0) << "record " << i;
  }
  EXPECT_EQ(station_.WaitReceived(kRecords, kRecordMs), kRecords);
  EXPECT_EQ(station_.BadRecords(), 0u);
  EXPECT_EQ(peer_.Command("wait " + std::to_string(kRecords) + " 10000", 15000),
            "received " + std::to_string(kRecords) + " bad 0 end 0");
  EXPECT_GT(station_.relay()->stats().corrupted, 0u) << "the line played no fault";
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DamagingStream, ::testing::Values(3, 13, 29),
                         [](const auto& param_info) {
                           return "Seed" + std::to_string(param_info.param);
                         });

}  // namespace
}  // namespace pgr_test_line
