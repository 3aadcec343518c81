// Packet-size probing against the scripted peer, which answers probe requests the way a
// far station's built-in server does: only when the request got through the line.

#include "lib/qtl/qtl2_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl2_upper.h"
#include <cstdlib>

#include "qtl_test_helpers.h"
#include "scripted_peer.h"

namespace {

using pgr_test_peer::PeerOptions;
using pgr_test_peer::ScriptedPeer;
using pgr_test_peer::WirePacket;
using qtl_test::kPeerPort;

bool IsProbe(const WirePacket& w) {
  return w.is(kQtlClassRpcCall) && w.header.destPort == kQtlBroadcastPort &&
         w.bytes.size() >= 32 && w.bytes[26] == 0xFF && w.bytes[27] == 0x01 &&
         w.bytes[30] == 0 && w.bytes[31] == 0;
}

// The far station: answers every probe up to `carried` bytes (what the line really
// carries), drops longer ones; returns the sizes of the probes seen.
class FarStation {
 public:
  FarStation(ScriptedPeer& peer, WORD carried) : peer_(peer), carried_(carried) {}

  std::vector<WORD> RunProbe(QtlPort* port) {
    std::vector<WORD> sizes;
    for (int round = 0; round < 3000 && port->probe; ++round) {
      for (const WirePacket& w : peer_.TakeSent()) {
        if (!IsProbe(w)) continue;
        sizes.push_back(static_cast<WORD>(w.bytes.size()));
        CheckPattern(w);
        if (w.bytes.size() <= carried_) Answer(w);
      }
      // A probe left unanswered waits for its attempts to run out.
      if (port->probe) peer_.Tick(1);
    }
    return sizes;
  }

 private:
  void CheckPattern(const WirePacket& w) {
    for (std::size_t i = 32; i < w.bytes.size(); ++i)
      ASSERT_EQ(w.bytes[i], static_cast<BYTE>(i - 32)) << "at " << i;
  }
  void Answer(const WirePacket& w) {
    QtlPacketHeader h;
    h.flags = kQtlFlagExtended;
    h.flagsCopy = h.flags;
    h.byte7 = kQtlClassRpcReturn;
    h.payloadLength = 6;
    h.destNet = 1;
    h.destPort = w.header.srcPort;
    std::memcpy(h.destNode, peer_.options().localNode, 6);
    h.srcNet = 1;
    h.srcPort = kQtlBroadcastPort;
    std::memcpy(h.srcNode, peer_.options().peerNode, 6);
    peer_.Inject(h, w.bytes.data() + kQtlLongHeaderSize);
  }

  ScriptedPeer& peer_;
  WORD carried_;
};

QtlPort* Session(ScriptedPeer& peer) {
  QtlRpcInstall();
  QtlProbeInstall();
  return peer.Connect(true, kPeerPort);
}

TEST(QtlProbeTest, NextSizeBisectsUntilTheIntervalIsNarrow) {
  struct Case {
    WORD low, high, next;
  } cases[] = {
      {512, 1472, 992},  // (512 + 480) rounded down to a multiple of 4
      {1472, 1472, 0},   {800, 850, 0},     {800, 851, 824},   {1000, 1100, 0},
      {1000, 1101, 1048}, {1300, 1556, 0},  {1300, 1557, 1428}, {3000, 3512, 0},
      {3000, 3513, 3256}, {1600, 1000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QtlNextProbeSize(c.low, c.high), c.next) << c.low << ".." << c.high;
}

TEST(QtlProbeTest, InstallFillsTheEngineHooks) {
  *QtlUpper() = QtlUpperHooks{};
  QtlProbeInstall();
  EXPECT_EQ(QtlUpper()->probeStart, &QtlStartSizeProbe);
  EXPECT_EQ(QtlUpper()->probeWithdraw, &QtlRemoveSizeProbe);
  *QtlUpper() = QtlUpperHooks{};
}

struct GrowCase {
  const char* name;
  WORD lineMax;    // the line's MaxPacketLen
  WORD carried;    // what really gets through
  const char* minPacket;
  WORD firstTest;
};

class QtlProbeGrowTest : public ::testing::TestWithParam<GrowCase> {};

TEST_P(QtlProbeGrowTest, SessionGrowsToTheLargestCarriedSizeAndNotBeyond) {
  const GrowCase& c = GetParam();
  QtlDcb send = pgr_test_peer::MakeBlock(kQtlCmdSend);
  PeerOptions o;
  o.maxPacket = c.lineMax;
  if (c.minPacket) o.settings.push_back({"MinPacketSize", c.minPacket});
  ScriptedPeer peer(o);
  QtlPort* port = Session(peer);
  ASSERT_NE(port, nullptr);
  const WORD minimum = c.minPacket ? static_cast<WORD>(std::atoi(c.minPacket)) : 512;
  EXPECT_EQ(port->packetSize, minimum);

  QtlStartSizeProbe(port);
  QtlProbeBounds b{};
  ASSERT_TRUE(QtlSizeProbeBounds(port, &b));
  EXPECT_EQ(b.low, minimum);
  EXPECT_EQ(b.test, c.firstTest);
  FarStation far(peer, c.carried);
  const std::vector<WORD> sizes = far.RunProbe(port);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), c.firstTest);
  EXPECT_EQ(port->probe, nullptr);
  const WORD found = port->nextPacketSize;
  EXPECT_LE(found, c.carried);
  EXPECT_LE(found, c.lineMax);
  EXPECT_GT(found, minimum);
  // Within the last interval of the search.
  EXPECT_LE(c.carried - found, 256) << found;

  // The next record takes the size over; no packet of it is larger.
  std::vector<BYTE> record(6000, 0x5A);
  send.port = port;
  send.data = record.data();
  send.length = static_cast<WORD>(record.size());
  peer.Submit(&send);
  EXPECT_EQ(port->packetSize, found);
  std::size_t largest = 0;
  for (const WirePacket& w : peer.TakeSent())
    if (w.isData()) largest = std::max(largest, w.bytes.size());
  EXPECT_EQ(largest, found);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QtlProbeGrowTest,
    ::testing::Values(GrowCase{"WholeLineCarried", 1472, 1472, nullptr, 1472},
                      GrowCase{"LineDropsLongPackets", 4000, 1400, nullptr, 4000},
                      GrowCase{"FromALargerMinimum", 4000, 1400, "1000", 4000}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(QtlProbeTest, PeerWithoutLargePacketFlagCapsTheFirstTest) {
  PeerOptions o;
  o.maxPacket = 9000;
  ScriptedPeer peer(o);
  QtlRpcInstall();
  QtlProbeInstall();
  QtlPort* port = peer.Connect(true, kPeerPort);
  ASSERT_NE(port, nullptr);
  port->peerFlags = 0x11;  // no 0x04
  QtlStartSizeProbe(port);
  QtlProbeBounds b{};
  ASSERT_TRUE(QtlSizeProbeBounds(port, &b));
  EXPECT_EQ(b.test, kQtlProbePeerSmall);
  port->peerFlags = 0x15;
}

struct NoProbeCase {
  const char* name;
  WORD lineMax;
  const char* key;
  const char* value;
};
class QtlProbeOffTest : public ::testing::TestWithParam<NoProbeCase> {};

TEST_P(QtlProbeOffTest, NoProbeIsSentAndTheSizeStays) {
  const NoProbeCase& c = GetParam();
  PeerOptions o;
  o.maxPacket = c.lineMax;
  if (c.key) o.settings.push_back({c.key, c.value});
  ScriptedPeer peer(o);
  QtlPort* port = Session(peer);
  ASSERT_NE(port, nullptr);
  const WORD before = port->packetSize;
  QtlStartSizeProbe(port);
  EXPECT_EQ(port->probe, nullptr);
  peer.Tick(200);
  for (const WirePacket& w : peer.TakeSent()) EXPECT_FALSE(IsProbe(w));
  EXPECT_EQ(port->packetSize, before);
  EXPECT_LE(port->nextPacketSize, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, QtlProbeOffTest,
                         ::testing::Values(NoProbeCase{"Disabled", 4000, "QTL2/FindPacSize", "FALSE"},
                                           NoProbeCase{"LineBelow600", 590, nullptr, nullptr}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(QtlProbeTest, ResetDuringAProbeCancelsItAndNothingIsSentAfter) {
  PeerOptions o;
  o.maxPacket = 4000;
  ScriptedPeer peer(o);
  QtlPort* port = Session(peer);
  ASSERT_NE(port, nullptr);
  QtlStartSizeProbe(port);
  ASSERT_NE(port->probe, nullptr);
  peer.Service();
  int probes = 0;
  for (const WirePacket& w : peer.TakeSent()) probes += IsProbe(w) ? 1 : 0;
  EXPECT_EQ(probes, 1);
  ASSERT_TRUE(QtlReserve(kQtlReserveSubmit));
  QtlResetPort(port);
  QtlUnreserve(kQtlReserveSubmit);
  EXPECT_EQ(port->probe, nullptr);
  peer.Tick(300);
  for (const WirePacket& w : peer.TakeSent()) EXPECT_FALSE(IsProbe(w));
}

TEST(QtlProbeTest, SecondSessionToTheSameStationTakesTheSizeOver) {
  PeerOptions o;
  o.maxPacket = 1472;
  ScriptedPeer peer(o);
  QtlPort* first = Session(peer);
  ASSERT_NE(first, nullptr);
  QtlPort* second = peer.Connect(true, 9);
  ASSERT_NE(second, nullptr);
  QtlStartSizeProbe(first);
  // While the first probes, the second waits for its result.
  QtlStartSizeProbe(second);
  EXPECT_EQ(second->probe, nullptr);
  FarStation far(peer, 1472);
  far.RunProbe(first);
  EXPECT_EQ(first->nextPacketSize, 1472);
  EXPECT_EQ(second->nextPacketSize, 1472);
}

}  // namespace
