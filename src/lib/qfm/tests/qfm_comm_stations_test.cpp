// Comm objects between two stations: this process calls the file-transfer service of the
// peer program, whose listeners send back every record, over the fault-injecting line.
// Records arrive whole and in order, or the connection ends with a code; nothing hangs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_derive.h"
#include "peer_exit.h"
#include "peer_process.h"
#include "qfm_comm_test_support.h"
#include "station.h"
#include "support/test_env.h"

namespace qfm_comm_test {
namespace {

using pgr_test_line::FaultPlan;
using pgr_test_line::PeerProcess;
using pgr_test_line::Station;
using pgr_test_line::StationOptions;
using pgr_test_line::TestLineForm;

// The far station's address: net 1 and the node the test line gives station 2.
const char* const kFarName = "0qtl010251544C0002";

// Whether the line carried the first 64 bytes of a record's payload as they stand.
bool LineShows(const std::vector<BYTE>& wire, const Record& record) {
  const auto first = record.payload.begin();
  return std::search(wire.begin(), wire.end(), first, first + 64) != wire.end();
}

class QfmCommStations : public ::testing::Test {
 protected:
  void Start(TestLineForm form, const FaultPlan& plan, bool kx, const char* grant = "asked",
             bool sendFirst = false) {
    int fds[2];
    ASSERT_TRUE(pgr_test_line::MakeLinePair(form, fds));
    std::vector<std::string> args = {"--id", "2", "--form",
                                     form == TestLineForm::kStream ? "stream" : "datagram", "--grant", grant};
    if (kx) args.push_back("--kx");
    if (sendFirst) args.push_back("--send-first");
    std::string error;
    ASSERT_TRUE(peer_.Start(PGR_QFM_PEER, fds[1], args, &error)) << error;
    StationOptions options;
    options.form = form;
    options.fd = fds[0];
    options.id = 1;
    options.plan = plan;
    options.keyExchange = kx;
    ASSERT_TRUE(station_.Open(options, &error)) << error;
    if (kx) QelSetMinAlgChoice(kQelAlgNone);
    // The engine is the same at both ends: its name is this station's too, and calls go
    // from it.
    ASSERT_TRUE(service_.Bind());
  }

  void TearDown() override {
    caller_.reset();
    service_.Close();
    station_.Close();
    EXPECT_NE(peer_.Finish(), pgr_test_line::kPeerExitBadSemFrees);
    EXPECT_TRUE(pgr::test::WaitUntil([] { return QfmCommCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(QfmExecObjCount(), 0);
  }

  // Sends `count` records of varied sizes in batches and waits for them back. True when all
  // came back equal and in order; false when the connection ended first (then every record
  // that did come back is one that was sent, in its place).
  bool RoundTrip(int count, std::uint32_t seed) {
    std::vector<Record> sent;
    for (int i = 0; i < count; ++i) {
      const std::size_t length = i % 7 == 0 ? kQfmRecordPayloadMax : (seed * 31 + i * 977) % 2500;
      sent.push_back(MakeRecord(RawCommand(i), length, seed + i));
    }
    for (int at = 0; at < count; at += 8)
      caller_->Send(std::vector<Record>(sent.begin() + at, sent.begin() + std::min(at + 8, count)));
    const bool all = caller_->WaitRecords(sent.size(), std::chrono::seconds(60));
    const std::vector<Record> back = caller_->Records();
    if (!all)
      std::printf("round trip: %zu of %zu back, ended %d on %d, far side: %s\n", back.size(), sent.size(),
                  int{caller_->Ended()}, int{caller_->EndCommand()}, peer_.Command("records").c_str());
    EXPECT_LE(back.size(), sent.size());
    for (std::size_t i = 0; i < back.size() && i < sent.size(); ++i) {
      EXPECT_EQ(back[i].command, sent[i].command) << "record " << i;
      EXPECT_EQ(back[i].payload, sent[i].payload) << "record " << i;
    }
    return all;
  }

  PeerProcess peer_;
  Station station_;
  Service service_;
  std::unique_ptr<End> caller_;
};

// A peer named by its station name is found with the name-find call first.
TEST_F(QfmCommStations, ACallerFindsTheFarStationByItsName) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, false));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  // The station registered its name blank-padded to the name's 32 bytes.
  ASSERT_TRUE(caller_->Create("STATION2                        "));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30))) << "ended " << int{caller_->Ended()} << " on "
                                                           << int{caller_->EndCommand()};
  EXPECT_TRUE(RoundTrip(4, 2));
}

TEST_F(QfmCommStations, ACallerReachesTheFarServiceAndRecordsComeBack) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, false));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30))) << "ended " << int{caller_->Ended()} << " on "
                                                           << int{caller_->EndCommand()};
  station_.relay()->SetCapture(true);
  EXPECT_TRUE(RoundTrip(40, 1));
  EXPECT_FALSE(caller_->comm()->cryptStreams);
  EXPECT_TRUE(LineShows(station_.relay()->CapturedOut(), caller_->Records().at(0)));
}

// Split, delayed, reordered, duplicated, corrupted and dropped units: the transport repairs
// the line or the connection ends; records are never cut, joined or mixed, and the waits
// end.
struct HostileLine {
  const char* name;
  TestLineForm form;
  FaultPlan plan;
};

class QfmCommHostileLine : public QfmCommStations, public ::testing::WithParamInterface<HostileLine> {};

TEST_P(QfmCommHostileLine, RecordsArriveWholeOrTheConnectionEnds) {
  ASSERT_NO_FATAL_FAILURE(Start(GetParam().form, GetParam().plan, false));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName));
  if (!caller_->WaitReady(std::chrono::seconds(60))) {
    EXPECT_NE(caller_->Ended(), 0) << "neither connected nor ended";
    return;
  }
  if (!RoundTrip(60, 9)) {
    EXPECT_NE(caller_->Ended(), 0) << "records missing and the connection still up";
  }
}

FaultPlan HostilePlan(std::uint64_t seed, DWORD drop, DWORD dup, DWORD reorder, DWORD corrupt, DWORD maxUnit) {
  FaultPlan plan;
  plan.seed = seed;
  plan.dropPerMille = drop;
  plan.duplicatePerMille = dup;
  plan.reorderPerMille = reorder;
  plan.corruptPerMille = corrupt;
  plan.delayTicks = 1;
  plan.jitterTicks = 2;
  plan.maxUnit = maxUnit;
  return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QfmCommHostileLine,
    ::testing::Values(HostileLine{"SplitStream", TestLineForm::kStream, HostilePlan(5, 0, 0, 0, 0, 97)},
                      HostileLine{"LossyDatagrams", TestLineForm::kDatagram, HostilePlan(7, 40, 20, 50, 0, 0)},
                      HostileLine{"CorruptDatagrams", TestLineForm::kDatagram, HostilePlan(11, 10, 0, 20, 10, 0)}),
    [](const ::testing::TestParamInfo<HostileLine>& line) { return std::string(line.param.name); });

// Both ends want encryption and the far end grants it: the streams run over encrypting
// ones, keyed with a key the caller asked for the connection.
TEST_F(QfmCommStations, AnEncryptedConnectionCarriesTheRecords) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, true));
  const DWORD family = FarKeyFamily(station_);
  ASSERT_NE(family, 0u);
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName, family, kQfmCommRequireCrypt));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30))) << "ended " << int{caller_->Ended()} << " on "
                                                           << int{caller_->EndCommand()};
  EXPECT_TRUE(caller_->comm()->cryptStreams);
  EXPECT_GE(caller_->comm()->keyHandle.load(), kQfmKeyFirst);
  EXPECT_NE(caller_->comm()->keyHandle.load(), family);  // a key of the connection's own
  station_.relay()->SetCapture(true);
  EXPECT_TRUE(RoundTrip(20, 3));
  EXPECT_EQ(peer_.Command("keyed"), "keyed 1");  // the far end learned the key from the call
  for (const Record& r : caller_->Records()) {
    EXPECT_FALSE(LineShows(station_.relay()->CapturedOut(), r));
    EXPECT_FALSE(LineShows(station_.relay()->CapturedIn(), r));
  }
}

// On an encrypted connection the serving end learns its caller's key from the caller's
// first record; a serving end that sends before it has one cannot be heard: its
// connection ends with 81, and so the caller's, rather than waiting for ever.
TEST_F(QfmCommStations, AServingEndThatSendsFirstOnAnEncryptedConnectionEndsWith81) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, true, "asked", true));
  const DWORD family = FarKeyFamily(station_);
  ASSERT_NE(family, 0u);
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName, family, kQfmCommRequireCrypt));
  EXPECT_TRUE(pgr::test::WaitUntil([&] { return peer_.Command("codes") == "codes 81"; },
                                   std::chrono::seconds(30)))
      << peer_.Command("codes");
  EXPECT_TRUE(caller_->WaitEnded(std::chrono::seconds(60))) << "ready " << caller_->Ready();
  EXPECT_TRUE(caller_->Records().empty());
}

// A connection that must be encrypted ends with 97 when the far service does not grant it.
TEST_F(QfmCommStations, ARequiredEncryptionTheFarEndRefusesEndsWith97) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, true, "never"));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName, 0x1234, kQfmCommRequireCrypt));
  ASSERT_TRUE(caller_->WaitEnded(std::chrono::seconds(30)));
  EXPECT_EQ(caller_->Ended(), kQfmCryptRefused);
  EXPECT_FALSE(caller_->Ready());
}

// The far end going away ends the connection here.
TEST_F(QfmCommStations, TheFarStationGoingAwayEndsTheConnection) {
  ASSERT_NO_FATAL_FAILURE(Start(TestLineForm::kDatagram, {}, false));
  caller_ = std::make_unique<End>(End::Kind::kCaller);
  ASSERT_TRUE(caller_->Create(kFarName));
  ASSERT_TRUE(caller_->WaitReady(std::chrono::seconds(30)));
  station_.relay()->Kill();
  ASSERT_TRUE(caller_->WaitEnded(std::chrono::seconds(60)));
  EXPECT_NE(caller_->Ended(), 0);
}

}  // namespace
}  // namespace qfm_comm_test
