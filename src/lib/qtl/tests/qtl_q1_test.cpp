#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_testing.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;

// The line layer's view of an open transport: a line table of four entries, an address
// filter and a broadcast list, with the global record at the QTL2 stage.
class QtlQ1Test : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_{kQ3HlpStageQtl2Open,
                                                 pgr::test::WithEngineLock::kYes};

  void SetUp() override {
    Q3HlpGlobals()->minPacketSize = 512;
    params_.layer1.lineTable = table_;
    params_.layer1.lineCount = 4;
    params_.layer1.hwFilter.room = kQtlHwFilterRoom;
    params_.layer1.hwFilter.list = filter_;
    params_.broadcast.room = 4;
    params_.broadcast.list = broadcast_;
    QtlSetLineLayerParamsForTest(&params_);
    g_trace.clear();
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
  }
  void TearDown() override {
    pgr::base::SetTraceSink(previousSink_);
    QtlSetLineLayerParamsForTest(nullptr);
  }

  static Q0Cb Block(BYTE state, WORD net, WORD alias, BYTE protocol = 11) {
    Q0Cb cb{};
    cb.state = state;
    cb.net = net;
    cb.netAlias = alias;
    cb.protocol = protocol;
    return cb;
  }

  QtlTransportParams params_{};
  Cb0tEntry table_[4] = {};
  BYTE filter_[kQtlHwFilterRoom][6] = {};
  BYTE broadcast_[4][8] = {};
  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(QtlQ1Test, LineTableSearchesByFreeSlotNetAndBlock) {
  Q0Cb local = Block(kQ0CbStatSession, 1, 128);
  Q0Cb remote = Block(kQ0CbStatSession, 7, 7);
  table_[1].cb = &local;
  table_[3].cb = &remote;

  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchFree, 0, nullptr), &table_[0]);
  // Net 1 is every line's own net: such a line is found by its alias only.
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchNet, 128, nullptr), &table_[1]);
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchNet, 1, nullptr), nullptr);
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchNet, 7, nullptr), &table_[3]);
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchBlock, 0, &remote), &table_[3]);
  Q0Cb stranger{};
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchBlock, 0, &stranger), nullptr);
  EXPECT_EQ(Q1xSearchCB0T(2, 0, nullptr), nullptr);
  EXPECT_NE(g_trace.find(" Q1xSearchCB0T: wrong searchtype:2"), std::string::npos);

  EXPECT_EQ(QtlFindQ0CbByNet(128), &local);
  EXPECT_EQ(QtlFindQ0CbByNet(7), &remote);
  EXPECT_EQ(QtlFindQ0CbByNet(9), nullptr);

  table_[0].cb = &local;
  table_[2].cb = &remote;
  EXPECT_EQ(Q1xSearchCB0T(kCb0tSearchFree, 0, nullptr), nullptr);
}

TEST_F(QtlQ1Test, AddressLookUpFallsBackToTheLineOfTheNetAlias) {
  ASSERT_TRUE(SartInit(4));
  Q0Cb local = Block(kQ0CbStatSession, 1, 129);
  table_[0].cb = &local;
  QtlAddr addr;
  addr.net = 129;
  addr.node[0] = 0x52;
  EXPECT_EQ(QtlAddrToQ0Cb(&addr), &local);
  addr.net = 2;  // never a line of this node
  EXPECT_EQ(QtlAddrToQ0Cb(&addr), nullptr);
  addr.net = 130;
  EXPECT_EQ(QtlAddrToQ0Cb(&addr), nullptr);
  EXPECT_EQ(QtlAddrToQ0Cb(nullptr), nullptr);
  SartTerm();
}

TEST_F(QtlQ1Test, OwnStationCountsOnlyLinesPastThePoolAndNotClosed) {
  const BYTE node[6] = {0x52, 0xAA, 0xBB, 0xCC, 0xDD, 0x02};
  Q0Cb pool = Block(kQ0CbStatPool, 1, 1);
  Q0Cb closed = Block(kQ0CbStatClosed, 1, 1);
  Q0Cb other = Block(kQ0CbStatSession, 1, 128);
  std::memcpy(pool.ownNode, node, 6);
  std::memcpy(closed.ownNode, node, 6);
  other.ownNode[0] = 0x52;
  table_[0].cb = &pool;
  table_[1].cb = &closed;
  table_[2].cb = &other;
  EXPECT_EQ(QtlCheckOwnStation(node), 0);
  EXPECT_NE(g_trace.find("\r\n CheckOwnStation: 52AABBCCDD02 against 520000000000"),
            std::string::npos)
      << g_trace;

  for (BYTE state : {kQ0CbStatOpen, kQ0CbStatListen, kQ0CbStatSession, kQ0CbStatFailed,
                     kQ0CbStatHungUp}) {
    SCOPED_TRACE(static_cast<int>(state));
    Q0Cb line = Block(state, 1, 129);
    std::memcpy(line.ownNode, node, 6);
    table_[3].cb = &line;
    EXPECT_EQ(QtlCheckOwnStation(node), 1);
    table_[3].cb = nullptr;
  }
}

TEST_F(QtlQ1Test, BroadcastListIsWalkedByIndex) {
  params_.broadcast.count = 2;
  broadcast_[0][0] = 0x11;
  broadcast_[1][7] = 0x22;
  DWORD index = 0;
  BYTE address[8] = {};
  ASSERT_TRUE(QtlNextBroadcastAddr(&index, address));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(address[0], 0x11);
  ASSERT_TRUE(QtlNextBroadcastAddr(&index, address));
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(address[7], 0x22);
  EXPECT_FALSE(QtlNextBroadcastAddr(&index, address));
  EXPECT_EQ(index, 2u);
  EXPECT_NE(g_trace.find(" Q1Bc:"), std::string::npos);
}

TEST_F(QtlQ1Test, ReservationFlagIsTakenOnce) {
  ASSERT_FALSE(QtlEngine()->reserved);
  EXPECT_EQ(QtlTakeReservation(), 1);
  EXPECT_TRUE(QtlEngine()->reserved);
  EXPECT_EQ(QtlTakeReservation(), 0);
  EXPECT_TRUE(QtlEngine()->reserved);
  QtlEngine()->reserved = false;
}

TEST_F(QtlQ1Test, PacketLengthClamp) {
  struct Case {
    DWORD size;
    WORD length;
    WORD expected;
  };
  const Case kCases[] = {
      {0, 0xFFFF, 65520},   // the size wraps: only the hard cap applies
      {4, 60000, 60000},    // also wraps
      {2000, 4000, 992},    // (2000 - 8) / 2 - 4
      {2000, 700, 700},
      {2000, 100, 512},     // raised to the configured minimum
      {100, 4000, 512},     // a small buffer never pushes below the minimum
      {200000, 65535, 65520},
      {200000, 0, 512},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    WORD length = c.length;
    QtlClampPacketLen(c.size, &length);
    EXPECT_EQ(length, c.expected);
  }
}

TEST(QtlQ1Small, ConnectionProtocolsAndSwap) {
  for (DWORD p = 0; p < 20; ++p) {
    const bool expected = (p >= 3 && p <= 7) || (p >= 10 && p <= 13);
    EXPECT_EQ(QtlIsConnectionProtocol(p), expected) << p;
  }
  EXPECT_EQ(Q3HlpSwap16(0x1234), 0x3412);
  EXPECT_EQ(Q3HlpSwap16(0x00FF), 0xFF00);
}

TEST(QtlQ1Calendar, KnownDayNumbers) {
  struct Case {
    WORD year;
    BYTE month;
    BYTE day;
    DWORD number;
    BYTE weekday;  // 0 = Monday
  };
  const Case kCases[] = {
      {0, 1, 1, 0, 5},
      {0, 3, 1, 60, 2},          // year 0 is a leap year
      {1, 1, 1, 366, 0},
      {1970, 1, 1, 719528, 3},   // a Thursday
      {2000, 1, 1, 730485, 5},   // a Saturday
      {2000, 2, 29, 730544, 1},
      {2000, 3, 1, 730545, 2},
      {2024, 12, 25, 739610, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.year);
    QtlDate date;
    date.year = c.year;
    date.month = c.month;
    date.day = c.day;
    EXPECT_EQ(QtlDayNumber(date), c.number);
    QtlDate back;
    BYTE weekday = 99;
    QtlDayNumberToDate(c.number, &back, &weekday);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(weekday, c.weekday);
  }
  // 1900 is not a leap year, 2100 neither.
  for (WORD year : {1900, 2100}) {
    QtlDate feb{28, 2, year};
    QtlDate mar{1, 3, year};
    EXPECT_EQ(QtlDayNumber(mar), QtlDayNumber(feb) + 1) << year;
  }
}

TEST(QtlQ1Calendar, DayNumbersRoundTripAndAdvanceByOne) {
  QtlDate previous{};
  QtlDayNumberToDate(693595, &previous);  // 1899-01-01 region
  for (DWORD n = 693596; n < 767376; ++n) {  // into the 2100s
    QtlDate date{};
    QtlDayNumberToDate(n, &date);
    ASSERT_EQ(QtlDayNumber(date), n);
    ASSERT_GE(date.month, 1);
    ASSERT_LE(date.month, 12);
    const bool nextDay = date.day == previous.day + 1 && date.month == previous.month;
    const bool nextMonth = date.day == 1 && (date.month == previous.month + 1 ||
                                             (date.month == 1 && previous.month == 12 &&
                                              date.year == previous.year + 1));
    ASSERT_TRUE(nextDay || nextMonth) << n;
    previous = date;
  }
  // Past the last 16-bit year the date stops at its last day rather than wrapping.
  QtlDate last{};
  QtlDayNumberToDate(0xFFFFFFFF, &last);
  EXPECT_EQ(last.year, 65535);
  EXPECT_EQ(last.month, 12);
  EXPECT_EQ(last.day, 31);
}

TEST(QtlQ1Calendar, ClockYearsAndTheLocalClock) {
  EXPECT_EQ(QtlClockYear(99), 1999);
  EXPECT_EQ(QtlClockYear(5), 2005);
  EXPECT_EQ(QtlClockYear(80), 1980);
  EXPECT_EQ(QtlClockYear(79), 2079);
  EXPECT_EQ(QtlClockYear(126), 2026);  // years since 1900
  EXPECT_EQ(QtlClockYear(2026), 2026);

  QtlDate date{};
  QtlTime time{};
  QtlGetDateTime(&date, &time);
  EXPECT_GE(date.year, 2020);
  EXPECT_GE(date.month, 1);
  EXPECT_LE(date.month, 12);
  EXPECT_GE(date.day, 1);
  EXPECT_LE(time.hours, 23);
  EXPECT_LE(time.hundredths, 99);
  QtlGetDateTime(nullptr, &time);
  QtlDate local{};
  QtlGetLocalDate(&local);
  EXPECT_GE(local.year, 2020);
}

TEST_F(QtlQ1Test, HardwareCheckOfReceivedControlPackets) {
  ASSERT_TRUE(SartInit(4));
  BYTE packet[kQtlLongHeaderSize] = {};
  packet[18] = 5;  // source net
  const BYTE node[6] = {0x52, 1, 2, 3, 4, 6};
  std::memcpy(packet + 20, node, 6);

  // No filter: anything passes, even from an unknown net.
  EXPECT_EQ(QtlCheckHwAddr(packet), 1);

  params_.layer1.hwFilter.count = 1;
  std::memcpy(filter_[0], node, 6);
  EXPECT_EQ(QtlCheckHwAddr(packet), 0);
  EXPECT_NE(g_trace.find(" ILLEGAL Mac Address. REJECTED, Q0Cb NOT FOUND"), std::string::npos);
  packet[18] = 2;
  EXPECT_EQ(QtlCheckHwAddr(packet), 1);
  packet[18] = 5;

  // A node-addressed line checks the node itself.
  Q0Cb ipx = Block(kQ0CbStatSession, 5, 5, 2);
  table_[0].cb = &ipx;
  EXPECT_EQ(QtlCheckHwAddr(packet), 1);
  packet[25] = 7;
  g_trace.clear();
  EXPECT_EQ(QtlCheckHwAddr(packet), 0);
  EXPECT_NE(g_trace.find(" ILLEGAL Mac Address. REJECTED"), std::string::npos);

  // A TCP line must know the station from the routing table.
  Q0Cb tcp = Block(kQ0CbStatSession, 5, 5, 11);
  table_[0].cb = &tcp;
  g_trace.clear();
  EXPECT_EQ(QtlCheckHwAddr(packet), 0);
  EXPECT_NE(g_trace.find("NOT FOUND IN SART TABLE"), std::string::npos);

  // Lines of other protocols are not filtered here.
  Q0Cb uart = Block(kQ0CbStatSession, 5, 5, 3);
  table_[0].cb = &uart;
  EXPECT_EQ(QtlCheckHwAddr(packet), 1);
  SartTerm();
}

TEST_F(QtlQ1Test, HardwareCheckOfUdpStationsUsesTheirIpv4Address) {
  ASSERT_TRUE(SartInit(4));
  const BYTE node[6] = {0x52, 9, 8, 7, 6, 2};
  QtlArtEntry entries[2];
  entries[0].net = 1;  // the line's own net: stations are entered under it
  std::memcpy(entries[0].node, node, 6);
  const BYTE phys[6] = {192, 168, 1, 20, 0x12, 0x34};
  std::memcpy(entries[0].phys, phys, 6);
  QtlArt art;
  art.count = 2;
  art.entries = entries;
  QtlLineRecord record;
  record.art = &art;
  Q0Cb udp = Block(kQ0CbStatSession, 1, 130, kQtlProtocolUdp);
  udp.lineData = &record;
  table_[0].cb = &udp;

  BYTE packet[kQtlLongHeaderSize] = {};
  packet[18] = 130;  // the station is known to the rest of the node under the alias
  std::memcpy(packet + 20, node, 6);
  params_.layer1.hwFilter.count = 1;
  const BYTE allowed[6] = {192, 168, 1, 20, 0, 0};
  std::memcpy(filter_[0], allowed, 6);
  EXPECT_EQ(QtlCheckHwAddr(packet), 1) << g_trace;

  filter_[0][3] = 21;
  EXPECT_EQ(QtlCheckHwAddr(packet), 0);
  EXPECT_NE(g_trace.find(" ILLEGAL Mac Address. REJECTED"), std::string::npos);

  packet[25] = 3;  // a station the line does not know
  g_trace.clear();
  EXPECT_EQ(QtlCheckHwAddr(packet), 0);
  EXPECT_NE(g_trace.find("NOT FOUND IN ART TABLE"), std::string::npos);
  SartTerm();
}

TEST_F(QtlQ1Test, NameLookUpsPreferTextNamesAndMatchHandles) {
  ASSERT_TRUE(QtlNameRecordsCreate(4));
  QtlNameRecord* records = QtlNameRecords();
  QtlName name;
  EXPECT_EQ(QtlOwnPrimaryName(&name), 0);

  records[0].useCount = 1;
  records[0].name.b[0] = 1;
  records[0].index = 4;
  records[1].useCount = 1;
  records[1].name.b[0] = 2;
  records[1].index = 9;
  records[2].useCount = 0;  // free: never chosen
  records[2].name.b[0] = 'A';
  ASSERT_EQ(QtlOwnPrimaryName(&name), 1);
  EXPECT_EQ(name.b[0], 2);
  records[3].useCount = 1;
  records[3].name.b[0] = 'S';
  records[3].name.b[1] = 'T';
  ASSERT_EQ(QtlOwnPrimaryName(&name), 1);
  EXPECT_EQ(name.b[0], 'S');
  EXPECT_EQ(name.b[1], 'T');

  EXPECT_EQ(QtlNameByHandle(4), &records[0]);
  EXPECT_EQ(QtlNameByHandle(9), &records[1]);
  EXPECT_EQ(QtlNameByHandle(8), nullptr);  // slot 0 holds handle 4
  EXPECT_EQ(QtlNameByHandle(0), nullptr);
  QtlNameRecordsDestroy();
}

}  // namespace
