/*
 * Exercises the table that maps stations and nets to lines, with two datagram lines on nets 10 and
 * 11. Received packets teach the table where a station lives, and later sends and short-header
 * packets are answered from what was learned, so the order of calls within a test matters. Further
 * tests cover the probing of stations that have been silent for a while, with a command handler
 * that completes the request at once. The fixtures fix the hash keys and catch the trace text,
 * since many refusals all return 0 and differ only in the reason they trace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_line_driver.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_test_helpers.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::Addr;
using qtl_test::CaptureTrace;
using qtl_test::g_trace;

int g_derefCount = 0;
// Replaces the datagram driver's release call and counts it, so a test can tell that a line was
// asked to let go of a station before its record moved.
void TallyDeref(Q0Cb*, QtlSartEntry*) { ++g_derefCount; }

void MakeDatagramLine(Q0Cb* cb, WORD net, BYTE nodeByte, Q0Cb* master = nullptr) {
  qtl_test::MakeLine(cb, kQtlProtocolUdp, net, nodeByte, master);
}

// Gives a test a fresh table with line_ (net 10) and other_ (net 11) entered as local records.
// Receive() plays a packet coming in from a numbered peer, and Record() looks up what the table
// made of it.
class QtlSartRouteTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open};

  void SetUp() override {
    g_trace.clear();
    g_derefCount = 0;
    pgr::base::SetTraceSink(CaptureTrace);
    // Works on a copy of the default protocol table, because one entry is replaced and the default
    // must stay as it is. The copy is a member, as the engine is given a pointer to it.
    std::copy_n(QtlDefaultProtocolTable(), kQtlProtocolCount, table_.begin());
    table_[kQtlProtocolUdp].entries.derefSart = TallyDeref;
    QtlSetProtocolTable(table_.data());
    MakeDatagramLine(&line_, 10, 1);
    MakeDatagramLine(&other_, 11, 2);
    ASSERT_TRUE(SartInit(7));
    SetKeys();
    ASSERT_TRUE(SartAddQ0Cb(&line_));
    ASSERT_TRUE(SartAddQ0Cb(&other_));
  }
  void TearDown() override {
    SartTerm();
    // The probe tests install a handler for this command. Clearing it here keeps it from answering
    // in a later test that expects the command to be refused.
    QtlSetCommandHandler(kQtlCmdCallRemoteProc, nullptr);
    QtlEngine()->reserved = false;
    QtlSetProtocolTable(nullptr);
    pgr::base::SetTraceSink(nullptr);
  }
  static void SetKeys() {
    DWORD keys[44];
    // Fixed keys make the hash, and with it the slots that are used, the same in each run. The
    // product wraps around at 32 bits, which is well defined for unsigned values.
    for (DWORD i = 0; i < 44; ++i) keys[i] = 0x9E3779B1u * (i + 1);
    SartSetKeysForTest(keys, false);
  }
  // Builds a line address in which only byte 7 depends on the peer, so two peers differ in a
  // single byte and equal numbers give equal addresses.
  static void Phys(BYTE* phys, BYTE peer) {
    std::memset(phys, 0, kQtlLineAddressSize);
    phys[0] = 2;
    phys[4] = 10;
    phys[7] = peer;
  }
  // A packet from `source` (over `cb`, from the peer `peer`) to `dest`.
  DWORD Receive(Q0Cb* cb, const QtlAddr& source, const QtlAddr& dest, BYTE peer = 1,
                WORD kind = kQtlKindData) {
    BYTE phys[kQtlLineAddressSize];
    Phys(phys, peer);
    return SartRouteReceived(cb, phys, &source, dest, kind, 100, results_, 20);
  }
  // Returns a pointer into the table, not a copy, so tests can change flags or ages through it. It
  // is used after the table lock is released, which works here because the test changes the table
  // from one thread.
  QtlSartEntry* Record(const QtlAddr& a) {
    QtlSartEntry* r = nullptr;
    SartLock();
    bool found = SartFindAddr(a, nullptr, -1, &r);
    SartUnlock();
    return found ? r : nullptr;
  }

  std::array<QtlProtocolRecord, kQtlProtocolCount> table_{};
  Q0Cb line_;
  Q0Cb other_;
  QtlSartEntry results_[20];
};

struct RejectCase {
  const char* reason;
  BYTE destNet;
  BYTE destNode;    // last node byte, 0 = all-zero node
  bool withSource;
  BYTE sourceNet;
  BYTE sourceFill;  // 0 zero node, 0xFF broadcast node, else a normal station
  WORD kind;
  bool withPhys;
  const char* text;
};

TEST_F(QtlSartRouteTest, ReceiveRejectsImplausiblePackets) {
  // The rows run in order against one table, and a packet can be refused after its source was
  // already entered. Moving rows around can therefore change which reason a short-header row
  // reports.
  const RejectCase cases[] = {
      {"dest net 5", 5, 1, true, 20, 1, kQtlKindData, true, "(top): Spoofed destination net!"},
      {"dest net 150", 150, 1, true, 20, 1, kQtlKindData, true,
       "(top): Spoofed destination net!"},
      {"data to all nets", 0, 1, true, 20, 1, kQtlKindData, true,
       "(top): Broadcast not allowed for this pkt type"},
      {"source net 3", 1, 1, true, 3, 1, kQtlKindData, true, "(top): Spoofed source net!"},
      {"source net 130", 1, 1, true, 130, 1, kQtlKindData, true, "(top): Spoofed source net!"},
      {"zero source node", 1, 1, true, 20, 0, kQtlKindName, true,
       "(top): Spoofed source station!"},
      {"broadcast source node", 1, 1, true, 20, 0xFF, kQtlKindProtocolData, true,
       "(top): Spoofed source station!"},
      {"hang-up to every station", 1, 0, true, 20, 1, kQtlKindHangUp, true,
       "(top): Broadcast not allowed for this pkt type"},
      {"short header call", 1, 1, false, 0, 0, kQtlKindCall, true,
       "(top): QXPA0 not allowed for this pkt type"},
      {"short header to all nets", 0, 1, false, 0, 0, kQtlKindName, true,
       "(top): QXPA0 broadcast not allowed"},
      {"short header without line address", 10, 1, false, 0, 0, kQtlKindName, false,
       "(top): QXPA0 routing needs new API"},
      {"short header from an unknown peer", 10, 1, false, 0, 0, kQtlKindName, true,
       "(src): QXPA0 from unknown"},
      {"own station as source", 1, 1, true, 10, 'o', kQtlKindData, true,
       "(src): Own addr detected"},
      {"own station under net 1", 1, 1, true, 1, 'o', kQtlKindData, true,
       "(src): Own addr detected"},
      {"own station of another line", 1, 1, true, 11, 'p', kQtlKindData, true,
       "(src): Own addr detected"},
      {"to a foreign net", 20, 1, true, 30, 1, kQtlKindData, true, ": Not routing"},
      // The peer is known now (the case above entered its station).
      {"to a foreign net from a known peer", 20, 1, false, 0, 0, kQtlKindName, true,
       ": Not routing"},
      {"another station of the own net", 10, 7, true, 30, 1, kQtlKindData, true,
       ": explicit own net packet, nowhere to send it"},
      {"own net broadcast", 10, 0, true, 30, 1, kQtlKindName, true,
       ": explicit own net broadcast and nowhere to send it"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.reason);
    g_trace.clear();
    QtlAddr dest = Addr(c.destNet, c.destNode, c.destNode ? 0x02 : 0);
    QtlAddr source = Addr(c.sourceNet, c.sourceFill);
    if (c.sourceFill == 0) std::memset(source.node, 0, 6);
    if (c.sourceFill == 0xFF) std::memset(source.node, 0xFF, 6);
    // The letters are markers, not node bytes: o puts in the node of line_ and p the node of
    // other_. Together they check that a station of this machine is refused as a source whichever
    // of its lines it belongs to.
    if (c.sourceFill == 'o') std::memcpy(source.node, line_.ownNode, 6);
    if (c.sourceFill == 'p') std::memcpy(source.node, other_.ownNode, 6);
    BYTE phys[kQtlLineAddressSize];
    Phys(phys, 9);
    EXPECT_EQ(SartRouteReceived(&line_, c.withPhys ? phys : nullptr,
                                c.withSource ? &source : nullptr, dest, c.kind, 100, results_, 20),
              0u);
    // The line breaks on both sides make this match the complete trace line, so a longer message
    // that merely contains the expected reason does not pass.
    EXPECT_NE(g_trace.find(std::string("\r\nSART reject") + c.text + "\r\n"), std::string::npos)
        << g_trace;
  }
  // Bad arguments.
  const QtlAddr dest = Addr(1, 1);
  EXPECT_EQ(SartRouteReceived(nullptr, nullptr, nullptr, dest, 0, 0, results_, 20), 0u);
  EXPECT_EQ(SartRouteReceived(&line_, nullptr, nullptr, dest, 0, 0, nullptr, 20), 0u);
  // Room for a single result is refused as a bad argument even if one would do; a later test shows
  // that room for two is accepted.
  EXPECT_EQ(SartRouteReceived(&line_, nullptr, nullptr, dest, 0, 0, results_, 1), 0u);
  for (const char* t : {"Invalid parameter 1", "Invalid parameter 6", "Invalid parameter 7"})
    EXPECT_NE(g_trace.find(t), std::string::npos) << t;
}

TEST_F(QtlSartRouteTest, ReceiveEntersTheSourceAndDeliversToTheLine) {
  const QtlAddr s1 = Addr(30, 1);
  const DWORD before = SartUseCounter();
  ASSERT_EQ(Receive(&line_, s1, Addr(1, 1)), 1u);
  EXPECT_EQ(results_[0].flags, kSartFlagLocal);
  EXPECT_EQ(results_[0].cb, &line_);
  // For a received packet, result carries the net the source belongs to. Here it is 30 from the
  // packet's own header; with a short header it has to come from the table or from the line.
  EXPECT_EQ(results_[0].result, 30);  // the source's net
  EXPECT_EQ(results_[0].stamp, -1);

  QtlSartEntry* r = Record(s1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->cb, &line_);
  // The stamp is drawn from the use counter, so a record that was used just now has a higher stamp
  // than the counter showed before.
  EXPECT_GT(static_cast<DWORD>(r->stamp), before);
  // The age of a station is kept in one byte, the tick time divided by 65536. It wraps after 256
  // units, so ages are differences modulo 256.
  EXPECT_EQ(r->lastHeard, static_cast<BYTE>(Q3HlpGetTickTime() >> 16));
  // While a net has one known station, its index points to that station's record. A second station
  // turns it into -2, and -1 stands for a net without an entry.
  EXPECT_EQ(SartNetIndex(30), SartIndexOf(r));
  // A second station of the same net makes the net shared.
  ASSERT_EQ(Receive(&line_, Addr(30, 2), Addr(0, 0, 0), 2, kQtlKindName), 1u);
  EXPECT_EQ(SartNetIndex(30), -2);

  // The station moves to another peer: the record follows, and short-header packets from
  // the new peer now find it.
  ASSERT_EQ(Receive(&line_, s1, Addr(1, 1), 5), 1u);
  BYTE phys[kQtlLineAddressSize];
  Phys(phys, 5);
  // No source is given, so the station is found by its line address alone. The answer of 30 shows
  // that the record now carries the address of peer 5.
  ASSERT_EQ(SartRouteReceived(&line_, phys, nullptr, Addr(10, 1), kQtlKindName, 12, results_, 20),
            1u);
  EXPECT_EQ(results_[0].result, 30);
  // Net 1 with a short header needs no table at all.
  SartTerm();
  ASSERT_EQ(SartRouteReceived(&line_, nullptr, nullptr, Addr(1, 1), kQtlKindName, 12, results_, 2),
            1u);
  EXPECT_EQ(results_[0].cb, &line_);
  // Without a source and without a table the line's own net, 10, is assumed. The next call names a
  // source that would have to be entered, and so it fails.
  EXPECT_EQ(results_[0].result, 10);
  EXPECT_EQ(Receive(&line_, s1, Addr(1, 1)), 0u);
  EXPECT_NE(g_trace.find("(top): SART not initialized"), std::string::npos);
}

TEST_F(QtlSartRouteTest, FirstReceivedPacketDrawsTheKeysAndKeepsTheLocalRecords) {
  SartTerm();
  // A new table is made without SetKeys, so its keys are still undrawn when the line is added.
  ASSERT_TRUE(SartInit(7));
  ASSERT_TRUE(SartAddQ0Cb(&line_));
  EXPECT_FALSE(SartKeysDrawn());
  ASSERT_EQ(Receive(&line_, Addr(30, 1), Addr(1, 1)), 1u);
  EXPECT_TRUE(SartKeysDrawn());
  QtlAddr own = Addr(10, 0);
  std::memcpy(own.node, line_.ownNode, 6);
  QtlSartEntry result;
  // The local record was entered before the keys existed. Finding it by address afterwards shows
  // that it is reachable under the new keys too, not just still present in some slot.
  ASSERT_TRUE(SartFindAddrRecord(own, &line_, &result));
  EXPECT_EQ(result.flags, kSartFlagLocal);
  ASSERT_NE(Record(Addr(30, 1)), nullptr);
}

// A source with an all-zero node identifies no station. It may deliver protocol data, and its net
// is passed on in result, but neither the net index nor the use counter changes. The same source
// with ordinary data is refused.
TEST_F(QtlSartRouteTest, ZeroNodeSourceOnlyForProtocolDataAndNeverEntered) {
  QtlAddr gateway = Addr(30, 0);
  std::memset(gateway.node, 0, 6);
  const DWORD before = SartUseCounter();
  ASSERT_EQ(Receive(&line_, gateway, Addr(1, 1), 1, kQtlKindProtocolData), 1u);
  EXPECT_EQ(results_[0].result, 30);
  EXPECT_EQ(SartNetIndex(30), -1);
  EXPECT_EQ(SartUseCounter(), before);
  EXPECT_EQ(Receive(&line_, gateway, Addr(1, 1), 1, kQtlKindData), 0u);
}

TEST_F(QtlSartRouteTest, StationSeenOnAnotherLineIsTakenOverUnlessItIsHeld) {
  Q0Cb slave;
  // The slave has the net and node of line_ and names it as master, so a station first heard there
  // belongs to a block other than the two the fixture entered.
  MakeDatagramLine(&slave, 10, 1, &line_);
  line_.nextSlave = &slave;
  const QtlAddr s1 = Addr(30, 1);
  ASSERT_EQ(Receive(&slave, s1, Addr(1, 1)), 1u);
  ASSERT_EQ(Record(s1)->cb, &slave);
  // Heard on the other line: the slave's driver lets go of it and the record moves.
  ASSERT_EQ(Receive(&other_, s1, Addr(1, 1)), 1u);
  EXPECT_EQ(Record(s1)->cb, &other_);
  EXPECT_EQ(g_derefCount, 1);
  EXPECT_EQ(Record(s1)->sessionCount, 0);

  // Either flag alone holds a station on its line. A packet from it on another line is then
  // refused as a whole, not merely left out of the table, and the record keeps its block.
  for (BYTE held : {kSartFlagPreferred, kSartFlagMark}) {
    SCOPED_TRACE(static_cast<int>(held));
    g_trace.clear();
    Record(s1)->flags = held;
    EXPECT_EQ(Receive(&line_, s1, Addr(1, 1)), 0u);
    EXPECT_NE(g_trace.find("(src): Already on another Q0Cb"), std::string::npos);
    EXPECT_EQ(Record(s1)->cb, &other_);
  }
  Record(s1)->flags = 0;
  // With both flags cleared but result at 0 the station still does not move, so clearing the flags
  // is not enough to release it.
  Record(s1)->result = 0;
  EXPECT_EQ(Receive(&line_, s1, Addr(1, 1)), 0u);
}

TEST_F(QtlSartRouteTest, FullTableRefusesANewSource) {
  // Simple hash, unit keys and small node words: every address falls into slot 0.
  DWORD keys[44];
  std::fill(std::begin(keys), std::end(keys), 1u);
  SartTerm();
  ASSERT_TRUE(SartInit(4));
  SartSetKeysForTest(keys, true);
  // Fills as many slots as one search visits. Marked local, these records cannot give way to a
  // newcomer, so the search runs out although the table has slots beyond them.
  for (DWORD i = 0; i < SartProbeLength(); ++i) {
    QtlSartEntry* r = SartRecordAt(i);
    r->net = static_cast<BYTE>(40 + i);
    r->node[5] = 1;
    r->flags = kSartFlagLocal;
    r->cb = &line_;
  }
  // The third argument of 0 keeps the node words small, which the unit keys need for the address
  // to fall into slot 0.
  EXPECT_EQ(Receive(&line_, Addr(30, 1, 0), Addr(1, 1)), 0u);
  EXPECT_NE(g_trace.find("(src): SART FULL!"), std::string::npos);
  // One station slot: the newcomer takes it.
  SartRecordAt(5)->flags = 0;
  SartRecordAt(5)->stamp = 1;
  // Slot 5 now holds an ordinary station with a very old stamp. It is the one record on the search
  // path that may be replaced, and the new source ends up exactly there.
  ASSERT_EQ(Receive(&line_, Addr(30, 1, 0), Addr(1, 1)), 1u);
  EXPECT_EQ(SartRecordAt(5)->net, 30);
}

// One destination with the routes it should give. The char stands for the control block so that a
// row can be written before the addresses of the fixture's lines are known.
struct SendCase {
  const char* name;
  BYTE net;
  BYTE node;  // last node byte; 0 = zero node
  // Expected results as (net, flags, block: 'l' line, 'o' other, '-' none), in order.
  std::vector<std::tuple<BYTE, BYTE, char>> expected;
  const char* text;  // a trace text, or null
};

TEST_F(QtlSartRouteTest, SendRoutingByDestinationNet) {
  // Station 5 of the own net 10, and a gateway (a station of net 30) on the line; nets 31 and
  // 32 are reached over two stations each.
  ASSERT_EQ(Receive(&line_, Addr(10, 5), Addr(1, 1), 5), 1u);
  ASSERT_EQ(Receive(&line_, Addr(30, 6), Addr(1, 1), 6), 1u);
  ASSERT_EQ(Receive(&line_, Addr(31, 7), Addr(1, 1), 7), 1u);
  ASSERT_EQ(Receive(&other_, Addr(31, 8), Addr(1, 1), 8), 1u);

  using E = std::tuple<BYTE, BYTE, char>;
  const BYTE B = kSartFlagBroadcast;
  const BYTE R = kSartFlagResolve;
  const BYTE L = kSartFlagLocal;
  // Net 100 shows how a count arises: one broadcast for each of the two lines, then the gateways 6
  // and 7 on line_ and 8 on other_, five routes together. From net 128 on an unknown net is
  // refused instead. An unknown station on a known local net yields a single entry with the
  // resolve flag.
  const SendCase cases[] = {
      {"this node", 2, 9, {E{2, L, '-'}}, nullptr},
      {"own station", 10, 1, {E{2, L, '-'}}, nullptr},
      {"every local line", 1, 0, {E{10, B, 'l'}, E{11, B, 'o'}}, nullptr},
      {"a station on a local net", 1, 5, {E{10, 0, 'l'}}, nullptr},
      {"an unknown station on the local nets", 1, 99, {E{10, B, 'l'}, E{11, B, 'o'}}, nullptr},
      // Lines, and the stations of foreign nets as gateways (one per peer).
      {"all nets", 0, 0,
       {E{0, 0, 'l'}, E{0, 0, 'l'}, E{0, 0, 'o'}, E{10, B, 'l'}, E{11, B, 'o'}}, nullptr},
      {"a station on any net", 0, 6, {E{30, 0, 'l'}}, nullptr},
      {"a known station", 10, 5, {E{10, 0, 'l'}}, nullptr},
      {"a local net", 10, 0, {E{10, B, 'l'}}, nullptr},
      {"an unknown station of a local net", 11, 99, {E{11, R, 'o'}}, nullptr},
      {"a remote net", 30, 0, {E{30, 0, 'l'}}, nullptr},
      {"a shared net", 31, 0, {E{31, 0, 'l'}, E{31, 0, 'o'}}, nullptr},
      {"an unknown station of a shared net", 31, 99, {E{31, 0, 'l'}, E{31, 0, 'o'}}, nullptr},
      {"an unknown net below 128", 100, 3,
       {E{10, B, 'l'}, E{11, B, 'o'}, E{100, 0, 'l'}, E{100, 0, 'l'}, E{100, 0, 'o'}},
       "\r\nSART: Unknown net, send to all potential gateways\r\n"},
      {"an unknown net from 128", 200, 3, {}, "\r\nSART send reject: Unknown net\r\n"},
      {"net 5", 5, 3, {}, "\r\nSART send reject: Invalid destination net!\r\n"},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_trace.clear();
    QtlAddr dest = Addr(c.net, c.node);
    if (c.node == 0) std::memset(dest.node, 0, 6);
    // A node of 1 in a row means this machine's own station, so the bytes made by Addr are
    // replaced with the node of line_.
    if (c.node == 1) std::memcpy(dest.node, line_.ownNode, 6);
    const DWORD count = SartRouteSend(dest, results_, 20);
    ASSERT_EQ(count, c.expected.size()) << g_trace;
    std::vector<E> sorted;
    for (DWORD i = 0; i < count; ++i) {
      const QtlSartEntry& r = results_[i];
      const char block = r.cb == &line_ ? 'l' : (r.cb == &other_ ? 'o' : '-');
      // Other flag bits are masked out and both lists are sorted before they are compared. The
      // table may thus return its routes in any order, but not too many or too few, since repeated
      // entries count.
      sorted.emplace_back(r.net, static_cast<BYTE>(r.flags & (B | R | L)), block);
      EXPECT_EQ(r.result, (r.flags & L) ? 2 : 0);
      // Broadcast and resolve entries must carry the node that was asked for, as no station record
      // supplied one.
      if (r.flags & (B | R)) {
        EXPECT_EQ(std::memcmp(r.node, dest.node, 6), 0) << i;
      }
      if (r.stamp == -1) {
        EXPECT_EQ(r.sessionCount, 0);
      }
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<E> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    if (c.text) {
      EXPECT_NE(g_trace.find(c.text), std::string::npos) << g_trace;
    }
  }
}

// A local net is tied to its line, so when that line is hanging up the send fails and no other
// line is tried. A single station and a broadcast take different paths and trace different
// reasons, hence both calls.
TEST_F(QtlSartRouteTest, SendToALocalNetWhoseLineIsDownIsRefused) {
  other_.state = kQ0CbStatHangingUp;
  QtlAddr dest = Addr(11, 9);
  EXPECT_EQ(SartRouteSend(dest, results_, 20), 0u);
  EXPECT_NE(g_trace.find("Send to local Q0Cb, but Q0Cb not up"), std::string::npos);
  std::memset(dest.node, 0, 6);
  EXPECT_EQ(SartRouteSend(dest, results_, 20), 0u);
  EXPECT_NE(g_trace.find("broadcast to local Q0Cb, but Q0Cb not up"), std::string::npos);
  EXPECT_EQ(SartRouteSend(dest, results_, 1), 0u);
  EXPECT_NE(g_trace.find("\r\nSART send reject: Invalid parameter\r\n"), std::string::npos);
  // Net 2 is answered without the table.
  SartTerm();
  // Net 2 is this node itself, so no lookup is needed and the answer is there even after SartTerm.
  // Any net that needs a lookup, such as 10, is refused in that state.
  ASSERT_EQ(SartRouteSend(Addr(2, 4), results_, 2), 1u);
  EXPECT_EQ(results_[0].result, 2);
  EXPECT_EQ(SartRouteSend(Addr(10, 4), results_, 2), 0u);
  EXPECT_NE(g_trace.find("SART not initialized"), std::string::npos);
}

TEST_F(QtlSartRouteTest, FindARemoteStationOfTheLinesNet) {
  QtlAddr found;
  EXPECT_FALSE(SartFindARemoteStation(&line_, &found));
  ASSERT_EQ(Receive(&line_, Addr(30, 6), Addr(1, 1), 6), 1u);
  EXPECT_FALSE(SartFindARemoteStation(&line_, &found));  // a gateway, not a station of net 10
  ASSERT_EQ(Receive(&line_, Addr(10, 5), Addr(1, 1), 5), 1u);
  ASSERT_TRUE(SartFindARemoteStation(&line_, &found));
  EXPECT_EQ(found.net, 10);
  EXPECT_EQ(found.port, 0);
  EXPECT_EQ(found.node[5], 5);
  // A failed search also clears the caller's address: found still held net 10 from the call before
  // and comes back with net 0.
  EXPECT_FALSE(SartFindARemoteStation(&other_, &found));
  EXPECT_EQ(found.net, 0);
  Q0Cb unset;
  // Net 1 counts as not yet set, so the search gives up before it looks at any station.
  MakeDatagramLine(&unset, 1, 3);
  EXPECT_FALSE(SartFindARemoteStation(&unset, &found));
  EXPECT_FALSE(SartFindARemoteStation(nullptr, &found));
  EXPECT_FALSE(SartFindARemoteStation(&line_, nullptr));
  for (const char* t : {"net not set in Q0Cb", "!pQ0Cb", "!pRes"})
    EXPECT_NE(g_trace.find(std::string("\r\nSartFindARemoteStation fail: ") + t), std::string::npos);
}

// ---- probing ----

std::vector<std::vector<BYTE>> g_requests;
BYTE g_answerCode = 0;
WORD g_answers = 0;
// Answers a probe within the call that issued it. The request bytes are copied first, because
// posting the block runs its completion, which may reuse the buffer. The number of answers goes
// into two work bytes, low byte first.
void AnswerProbe(QtlDcb* block) {
  const BYTE* data = static_cast<const BYTE*>(block->data);
  g_requests.emplace_back(data, data + block->length);
  block->work[2] = static_cast<BYTE>(g_answers);
  block->work[3] = static_cast<BYTE>(g_answers >> 8);
  QtlPostDcb(block, g_answerCode);
}

// Adds stations of a chosen age and a settable probe answer to the routing fixture. As probes
// complete at once, their outcome can be checked right after SartProbeStations returns.
class QtlSartProbeTest : public QtlSartRouteTest {
 protected:
  void SetUp() override {
    QtlSartRouteTest::SetUp();
    g_requests.clear();
    g_answerCode = 0;
    g_answers = 0;
  }
  BYTE Now() const { return static_cast<BYTE>(Q3HlpGetTickTime() >> 16); }
  // Enters the station through a real received packet and then sets its age back. The subtraction
  // wraps in one byte: at time 10 an age of 120 gives 146, and the difference taken later is 120
  // again.
  QtlSartEntry* Station(BYTE last, BYTE age, BYTE flags = 0) {
    const QtlAddr a = Addr(30, last);
    EXPECT_EQ(Receive(&line_, a, Addr(1, 1), last), 1u);
    QtlSartEntry* r = Record(a);
    r->lastHeard = static_cast<BYTE>(Now() - age);
    r->flags = flags;
    return r;
  }
  bool AllProbesFree() {
    // The list of probe blocks ends at the first null. A block still in use after a completed
    // probe would be lost for later ones.
    for (DWORD i = 0; QtlSartProbe* p = SartProbeAt(i); ++i)
      if (p->inUse) return false;
    return true;
  }
};

TEST_F(QtlSartProbeTest, OnlyStationsSilentFor110To254UnitsAreDueAndARefusalBacksThemOff) {
  // The clock moves one unit every 65 s: a change during the test would shift every age.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const BYTE now = Now();
    QtlSartEntry* young = Station(1, 109);
    QtlSartEntry* due = Station(2, 110);
    QtlSartEntry* oldest = Station(3, 254);
    QtlSartEntry* wrapped = Station(4, 255);
    // No remote procedures yet: the command is refused (and completed) at once.
    SartProbeStations();
    // If the clock moved on during the round, the ages are one unit off and the checks would mean
    // nothing, so the round is repeated with the stations entered again.
    if (Now() != now) continue;
    EXPECT_EQ(young->lastHeard, static_cast<BYTE>(now - 109));
    // In one byte, 255 units ago is the same value as one unit ahead. Such a station looks as if
    // it were heard just after the clock was read, so it is left alone.
    EXPECT_EQ(wrapped->lastHeard, static_cast<BYTE>(now - 255));
    // A refused probe sets the age to 96, which is 14 units short of the 110 at which a station
    // becomes due. It is asked again later without being taken for one that was heard.
    EXPECT_EQ(due->lastHeard, static_cast<BYTE>(now - 96));
    EXPECT_EQ(oldest->lastHeard, static_cast<BYTE>(now - 96));
    EXPECT_TRUE(AllProbesFree());
    EXPECT_EQ(due->net, 30);
    return;
  }
}

TEST_F(QtlSartProbeTest, RefusedBeforeTheTransportRunsTheProbeBlockComesBack) {
  QtlSartEntry* due = Station(2, 120);
  // Puts the process back to a stage before the transport runs, so the probe is refused there and
  // not for want of a handler. The block must come back and the station must stay, as in the
  // ordinary refusal.
  Q3HlpGlobalsLowerStage(kQ3HlpStageQtl2Opening);
  const BYTE now = Now();
  SartProbeStations();
  EXPECT_EQ(due->lastHeard, static_cast<BYTE>(now - 96));
  EXPECT_TRUE(AllProbesFree());
  EXPECT_EQ(due->net, 30);
}

TEST_F(QtlSartProbeTest, CompletionKeepsAnsweringStationsAndDropsSilentOnes) {
  QtlSetCommandHandler(kQtlCmdCallRemoteProc, AnswerProbe);
  // Answered: heard now.
  g_answers = 1;
  QtlSartEntry* answering = Station(2, 120, kSartFlagPreferred);
  SartProbeStations();
  // An answer counts like a received packet: the age drops to 0. The station is then no longer
  // due, so the second probing round below sends requests for the silent station alone.
  EXPECT_EQ(answering->lastHeard, Now());
  ASSERT_EQ(g_requests.size(), 1u);
  const std::vector<BYTE>& req = g_requests[0];
  ASSERT_EQ(req.size(), kSartProbeBufferSize);
  EXPECT_EQ(req[0], kQtlSignature);
  EXPECT_EQ(req[1] & kQtlFlagExtended, kQtlFlagExtended);
  EXPECT_EQ(req[10], 30);  // to the station, port 0
  EXPECT_EQ(req[11], 0);
  EXPECT_EQ(req[26], 0xFF);
  EXPECT_EQ(req[27], 0x01);
  EXPECT_EQ(req[28] | req[29], 0);  // kind 0: neither name nor type
  EXPECT_EQ(req[30] | req[31], 0);

  // A kind 3 probe without answer is asked again as kind 1, then the station is dropped.
  g_requests.clear();
  g_answers = 0;
  QtlSartEntry* silent = Station(3, 120);
  const QtlAddr addr = Addr(30, 3);
  SartProbeStations();
  // Both requests come from one SartProbeStations call, since the completion of the first sends
  // the second. An unanswered short form is not enough to drop a station; the whole node is asked
  // for first.
  ASSERT_EQ(g_requests.size(), 2u);
  EXPECT_EQ(g_requests[0][28], 5);  // kind 3: four node bytes
  EXPECT_EQ(g_requests[0][32], 2);
  EXPECT_EQ(g_requests[1][28], 7);  // kind 1: the whole node
  EXPECT_EQ(g_requests[1][32], 1);
  EXPECT_EQ(g_requests[1][38], 3);
  EXPECT_EQ(g_requests[1][30], 0x02);
  EXPECT_EQ(g_requests[1][31], 0x01);
  EXPECT_EQ(Record(addr), nullptr);
  // The pointer still refers to the slot, whose net is now 0, so the record was cleared in place
  // and the address can no longer be found.
  EXPECT_EQ(silent->net, 0);
  EXPECT_TRUE(AllProbesFree());

  // An error code backs off instead.
  g_answerCode = kQtlRcNoAnswer;
  QtlSartEntry* failing = Station(4, 120);
  const BYTE now = Now();
  SartProbeStations();
  EXPECT_EQ(failing->lastHeard, static_cast<BYTE>(now - 96));
  EXPECT_EQ(failing->net, 30);
  EXPECT_TRUE(AllProbesFree());
}

}  // namespace
