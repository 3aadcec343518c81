// Two stations in two processes: this test process and the peer program, joined by the
// fault-injecting line. What the users of the transport rely on: records arrive whole and
// in order, every command block completes exactly once, sessions survive a line that goes
// quiet for a while, and end when the line dies.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "peer_exit.h"
#include "peer_process.h"
#include "station.h"

namespace pgr_test_line {
namespace {

struct Form {
  TestLineForm form;
  const char* name;
};

class TwoStations : public ::testing::TestWithParam<Form> {
 protected:
  // Opens both stations; the peer listens and this station calls it.
  void Connect(const FaultPlan& plan = {}, std::vector<std::pair<std::string, std::string>> settings = {}) {
    int fds[2];
    ASSERT_TRUE(MakeLinePair(GetParam().form, fds));
    // The faults are applied once, by this station's side of the line, in both directions.
    std::vector<std::string> args{"--form", GetParam().form == TestLineForm::kStream ? "stream" : "datagram",
                                  "--id", "2"};
    for (const auto& [k, v] : settings) {
      args.push_back("--set");
      args.push_back(k + "=" + v);
    }
    std::string error;
    ASSERT_TRUE(peer_.Start(ExecutableDir() + "/qtl_peer", fds[1], args, &error)) << error;
    StationOptions options;
    options.form = GetParam().form;
    options.fd = fds[0];
    options.id = 1;
    options.plan = plan;
    options.settings = settings;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    // The peer's LISTEN completes only when the call arrives: send it first, read later.
    ASSERT_TRUE(WriteOnly("listen"));
    ASSERT_EQ(station_.Call("STATION2", &port_, 30000), 0);
    ASSERT_EQ(peer_.ReadLine(30000), "session");
  }

  bool WriteOnly(const std::string& line) {
    // Command() would wait for the answer; the listen answers only after our call.
    return peer_.Command(line, 0).empty();
  }

  void TearDown() override {
    // Our station ends first, as the members' order has it; the peer's exit status then
    // shows a fault seen only at its close.
    station_.Close();
    EXPECT_NE(peer_.Finish(), kPeerExitBadSemFrees)
        << "the peer freed semaphore slots that were not handed out";
  }

  // See RealLineStations::RecordBeforeReceive: the same over the test line.
  void RecordBeforeReceive(WORD length) {
    ASSERT_TRUE(WriteOnly("send 0 1 " + std::to_string(length) + " 1 60000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    station_.StartReceiving(port_, 1, 65535, true, false);
    EXPECT_EQ(station_.WaitReceived(1, 5000), 1u);
    EXPECT_EQ(peer_.ReadLine(65000), "sent 0");
    EXPECT_EQ(station_.BadRecords(), 0u);
    EXPECT_EQ(station_.ExtraCompletions(), 0u);
  }

  PeerProcess peer_;
  Station station_;
  QtlPort* port_ = nullptr;
};

TEST_P(TwoStations, RecordsOfEverySizeArriveWholeAndInOrder) {
  Connect();
  ASSERT_EQ(peer_.Command("receive 8 65535 1 0"), "ok");
  const WORD sizes[] = {1, 4, 100, 1400, 1500, 4096, 30000, 65535};
  DWORD first = 0;
  for (WORD size : sizes) {
    ASSERT_EQ(station_.SendRecords(port_, first, 5, size, 4, 30000), 0) << size;
    first += 5;
  }
  EXPECT_EQ(peer_.Command("wait " + std::to_string(first) + " 30000"),
            "received " + std::to_string(first) + " bad 0 end 0");
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

// The record spans several packets of the test line; none of them finds a receive.
TEST_P(TwoStations, ARecordSentBeforeItsReceiveArrivesWhenTheReceiveComes) {
  Connect();
  RecordBeforeReceive(16384);
}

TEST_P(TwoStations, BothDirectionsAtOnceThroughAnEcho) {
  Connect();
  ASSERT_EQ(peer_.Command("receive 8 65535 1 1"), "ok");
  station_.StartReceiving(port_, 8, 65535, true, false);
  ASSERT_EQ(station_.SendRecords(port_, 0, 60, 3000, 8, 30000), 0);
  EXPECT_EQ(station_.WaitReceived(60, 30000), 60u);
  EXPECT_EQ(station_.BadRecords(), 0u);
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

TEST_P(TwoStations, LossDuplicationReorderingAndCorruptionLoseNothing) {
  // Datagram lines lose, repeat and reorder packets; a stream line delivers its bytes in
  // order or not at all, so there only damage is played (a checksum the frame check refuses).
  const bool stream = GetParam().form == TestLineForm::kStream;
  FaultPlan plan;
  plan.seed = 1;
  plan.dropPerMille = stream ? 0 : 100;
  plan.duplicatePerMille = stream ? 0 : 50;
  plan.reorderPerMille = stream ? 0 : 50;
  plan.corruptPerMille = stream ? 20 : 10;
  Connect(plan);
  ASSERT_EQ(peer_.Command("receive 8 65535 1 0"), "ok");
  // A lost tail or acknowledgement costs a whole send time-out (up to 2.5 s), and a second
  // loss of one range waits out its hold, so this takes seconds alone and tens of seconds
  // on a loaded machine.
  ASSERT_EQ(station_.SendRecords(port_, 0, 30, 1000, 4, 80000), 0);
  ASSERT_EQ(station_.SendRecords(port_, 30, 1, 8000, 1, 30000), 0);
  EXPECT_EQ(peer_.Command("wait 31 5000", 10000), "received 31 bad 0 end 0");
  const TestLineStats faults = station_.relay()->stats();
  EXPECT_GT(faults.dropped + faults.corrupted, 0u) << "the line played no fault at all";
  EXPECT_EQ(station_.ExtraCompletions(), 0u);
}

TEST_P(TwoStations, ASessionSurvivesALineThatGoesQuietForAWhile) {
  Connect();
  ASSERT_EQ(peer_.Command("receive 4 65535 1 0"), "ok");
  ASSERT_EQ(station_.SendRecords(port_, 0, 5, 2000, 2, 20000), 0);
  station_.relay()->SetBlackout(true);
  ASSERT_EQ(peer_.Command("blackout 1"), "ok");
  // Records sent into the cut line wait for their acknowledgements and are sent again.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    station_.relay()->SetBlackout(false);
  });
  ASSERT_EQ(peer_.Command("blackout 0"), "ok");
  const BYTE rc = station_.SendRecords(port_, 5, 5, 2000, 2, 40000);
  later.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(peer_.Command("wait 10 40000", 45000), "received 10 bad 0 end 0");
}

TEST_P(TwoStations, ALineThatDiesEndsTheSessionOnBothSides) {
  Connect();
  ASSERT_EQ(peer_.Command("receive 4 65535 1 0"), "ok");
  station_.StartReceiving(port_, 4, 65535, false, false);
  ASSERT_EQ(station_.SendRecords(port_, 0, 3, 500, 1, 20000), 0);
  // A receive posted after the session ended fails as "no such session" instead: let the
  // peer post its next ones first.
  ASSERT_EQ(peer_.Command("wait 3 20000", 25000), "received 3 bad 0 end 0");
  ASSERT_EQ(peer_.Command("kill"), "ok");
  station_.relay()->Kill();
  // Every receive still posted completes, with the hang-up code.
  EXPECT_EQ(station_.WaitReceived(1000, 20000), 0u);
  EXPECT_EQ(station_.ReceiveEndCode(), 10);
  EXPECT_EQ(peer_.Command("wait 100 20000", 25000), "received 3 bad 0 end 10");
}

TEST_P(TwoStations, HangingUpCompletesThePeersReceivesWithTheHangUpCode) {
  Connect();
  ASSERT_EQ(peer_.Command("receive 2 65535 1 0"), "ok");
  ASSERT_EQ(station_.SendRecords(port_, 0, 2, 100, 1, 10000), 0);
  ASSERT_EQ(peer_.Command("wait 2 10000"), "received 2 bad 0 end 0");
  // The HANGUP block ends with its session: with the hang-up code, like every other block.
  EXPECT_EQ(station_.HangUp(port_, 10000), 10);
  EXPECT_EQ(peer_.Command("wait 100 10000"), "received 2 bad 0 end 10");
}

TEST_P(TwoStations, ACallToANameNobodyListensForGivesUp) {
  // Few, quick attempts, so the give-up comes in well under a second.
  Connect({}, {{"CallRetry", "2"}, {"CallTimeout", "3"}});
  EXPECT_EQ(station_.Call("NOBODY", nullptr, 20000), 18);
}

INSTANTIATE_TEST_SUITE_P(Forms, TwoStations,
                         ::testing::Values(Form{TestLineForm::kDatagram, "Datagram"},
                                           Form{TestLineForm::kStream, "Stream"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pgr_test_line
