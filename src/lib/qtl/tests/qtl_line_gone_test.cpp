// What a line driver asks of the transport when one of its slave lines (an accepted
// connection under a listening line) starts and ends a session: the station it talks to,
// hanging up the sessions that ran over it, and dropping its routes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_sart.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "scripted_peer.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_posts;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::KeepPost;
using qtl_test::kPeerPort;

using pgr_test_peer::ScriptedPeer;

// Which block a case works on: the line itself or one of two slaves of it.
enum Block { kNone, kLine, kSlaveA, kSlaveB };

// The engine in session with the scripted station, and two slave blocks under its line.
// The station's routing record starts on the line; MoveStationTo puts it on a slave, as
// when the station's packets come in over that slave.
class QtlLineGone : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_traceMutex);
      g_trace.clear();
    }
    g_posts.clear();
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    peer_ = std::make_unique<ScriptedPeer>();
    port_ = peer_->Connect(true, kPeerPort);
    ASSERT_NE(port_, nullptr);
    station_ = port_->remote;
    slaveA_ = Q0cNewSlaveQ0Cb(peer_->line());
    slaveB_ = Q0cNewSlaveQ0Cb(peer_->line());
    ASSERT_NE(slaveA_, nullptr);
    ASSERT_NE(slaveB_, nullptr);
  }

  void TearDown() override {
    if (slaveB_) Q0cFreeSlaveQ0Cb(slaveB_, 1);
    if (slaveA_) Q0cFreeSlaveQ0Cb(slaveA_, 1);
    peer_.reset();
    pgr::base::SetTraceSink(previousSink_);
  }

  Q0Cb* Of(Block b) {
    switch (b) {
      case kLine: return peer_->line();
      case kSlaveA: return slaveA_;
      case kSlaveB: return slaveB_;
      default: return nullptr;
    }
  }

  void MoveStationTo(Block b) {
    QtlSartEntry record{};
    ASSERT_TRUE(SartFindAddrRecord(station_, nullptr, &record));
    record.cb = Of(b);
    ASSERT_TRUE(SartUpdateStation(&record, 0));
  }

  // The block the station's record names, or null when the station has no record.
  Q0Cb* StationBlock() {
    QtlSartEntry record{};
    return SartFindAddrRecord(station_, nullptr, &record) ? record.cb : nullptr;
  }

  static bool Traced(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return g_trace.find(text) != std::string::npos;
  }

  pgr::base::TraceSink previousSink_ = nullptr;
  std::unique_ptr<ScriptedPeer> peer_;
  QtlPort* port_ = nullptr;
  QtlAddr station_;
  Q0Cb* slaveA_ = nullptr;
  Q0Cb* slaveB_ = nullptr;
};

// ---- the remote station of a block ----

struct StationCase {
  const char* name;
  bool onSlave;  // the station's record moved to slave A
  Block asked;
  bool found;
};

class QtlLineGoneStation : public QtlLineGone,
                           public ::testing::WithParamInterface<StationCase> {};

TEST_P(QtlLineGoneStation, IsTheStationRoutedOverThatVeryBlock) {
  const StationCase& c = GetParam();
  if (c.onSlave) MoveStationTo(kSlaveA);
  BYTE station[kQtlStationSize];
  std::memset(station, 0xEE, sizeof station);
  ASSERT_EQ(QtlFindRemoteStation(Of(c.asked), station), c.found);
  if (c.found) {
    // The whole node: stations that differ only in their last byte stay apart.
    EXPECT_EQ(std::memcmp(station, station_.node, kQtlStationSize), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    QtlLineGone, QtlLineGoneStation,
    ::testing::Values(StationCase{"LineCarryingTheStation", false, kLine, true},
                      StationCase{"SlaveThatHasNotHeardIt", false, kSlaveA, false},
                      StationCase{"SlaveThatHeardIt", true, kSlaveA, true},
                      StationCase{"LineAfterTheStationMovedToASlave", true, kLine, false},
                      StationCase{"OtherSlaveOfTheLine", true, kSlaveB, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(QtlLineGone, StationOfNothingIsNotFound) {
  BYTE station[kQtlStationSize];
  EXPECT_FALSE(QtlFindRemoteStation(nullptr, station));
  EXPECT_FALSE(QtlFindRemoteStation(peer_->line(), nullptr));
  // A block without a net of its own cannot name a station on it.
  Q0Cb noNet;
  noNet.net = 1;
  noNet.netAlias = 1;
  EXPECT_FALSE(QtlFindRemoteStation(&noNet, station));
  EXPECT_TRUE(Traced("net not set in Q0Cb"));
}

// ---- hanging up the sessions of a block ----

struct HangUpCase {
  const char* name;
  Block hungUp;
  bool sessionEnds;
};

class QtlLineGoneHangUp : public QtlLineGone, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(QtlLineGoneHangUp, EndsOnlySessionsOverThatBlock) {
  const HangUpCase& c = GetParam();
  MoveStationTo(kSlaveA);
  QtlHangUpPortsOf(Of(c.hungUp));
  peer_->Service();
  EXPECT_EQ(port_->number == 0, c.sessionEnds);
  char text[64];
  // The trace writes pointers as bare hexadecimal.
  std::snprintf(text, sizeof text, "Hanging Up all on Q0Cb=%llx ",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Of(c.hungUp))));
  EXPECT_TRUE(Traced(text));
}

INSTANTIATE_TEST_SUITE_P(QtlLineGone, QtlLineGoneHangUp,
                         ::testing::Values(HangUpCase{"ItsOwnSlave", kSlaveA, true},
                                           HangUpCase{"AnotherSlaveOfTheLine", kSlaveB, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- dropping the routes of a block ----

struct DropCase {
  const char* name;
  Block dropped;
  Block replacement;
  Block after;  // where the station's record is afterwards
};

class QtlLineGoneDrop : public QtlLineGone, public ::testing::WithParamInterface<DropCase> {};

TEST_P(QtlLineGoneDrop, RemovesOrRepointsOnlyThatBlocksRecords) {
  const DropCase& c = GetParam();
  MoveStationTo(kSlaveA);
  QtlSartDropQ0Cb(Of(c.dropped), Of(c.replacement));
  EXPECT_EQ(StationBlock(), Of(c.after));
  // The line's own record is the line's, not its slaves'.
  SartLock();
  const bool own = SartIsOwnAddr(peer_->LocalAddress(0)) != nullptr;
  SartUnlock();
  EXPECT_TRUE(own);
}

INSTANTIATE_TEST_SUITE_P(
    QtlLineGone, QtlLineGoneDrop,
    ::testing::Values(DropCase{"SlaveWithoutReplacement", kSlaveA, kNone, kNone},
                      DropCase{"SlaveOntoItsLine", kSlaveA, kLine, kLine},
                      DropCase{"AnotherSlave", kSlaveB, kNone, kSlaveA}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the owner's post ----

TEST_F(QtlLineGone, PostCarriesAPointerValueWhole) {
  QtlParams()->appPost = KeepPost;
  QtlAddr addr;
  addr.net = 0x0A;
  const std::uint64_t value = 0x0000'7F12'3456'789AULL;
  QtlPostApplicationCmd(1, &addr, value);
  QtlParams()->appPost = nullptr;
  ASSERT_EQ(g_posts.size(), 1u);
  EXPECT_EQ(g_posts[0].command, 1);
  EXPECT_EQ(g_posts[0].value, value);
}

}  // namespace
