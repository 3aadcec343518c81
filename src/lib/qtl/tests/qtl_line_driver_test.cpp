#include "lib/qtl/qtl_line_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(QtlProtocolTableTest, NamesAndNumbersOfAllFifteen) {
  static const char* const kNames[] = {"0",      "NB",    "IPX",  "UART", "CAPI",
                                       "APPC",   "CAPI2", "TAPI", "MEMORY", "TCPIP",
                                       "DCOM",   "TCP",   "IRDA", "TCPV6", "14"};
  const QtlProtocolRecord* table = QtlDefaultProtocolTable();
  for (BYTE i = 0; i < kQtlProtocolCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].number, i);
    EXPECT_STREQ(table[i].name, kNames[i]);
    const bool driver = i == kQtlProtocolUdp || i == kQtlProtocolTcp || i == kQtlProtocolTcpV6;
    EXPECT_EQ(table[i].present, driver ? 1 : 0);
    EXPECT_EQ(table[i].entries.loadProtocol != nullptr, driver);
  }
}

struct RoutingCase {
  BYTE protocol;
  BYTE flagA, flagB;
  WORD offset, length;
};

TEST(QtlProtocolTableTest, RoutingPropertiesOfTheDriverProtocols) {
  // UDP compares the sender's socket address; both TCP forms only the tunnel id behind it.
  const RoutingCase cases[] = {{9, 1, 1, 0, 32}, {11, 0, 1, 32, 17}, {13, 0, 1, 32, 17}};
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.protocol);
    const QtlProtocolRecord* r = QtlProtocolRecordFor(c.protocol);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->routeFlagA, c.flagA);
    EXPECT_EQ(r->routeFlagB, c.flagB);
    EXPECT_EQ(r->addrCmpOffset, c.offset);
    EXPECT_EQ(r->addrCmpLength, c.length);
    EXPECT_EQ(r->addrCmpOffset + r->addrCmpLength <= kQtlLineAddressSize, true);
  }
}

TEST(QtlProtocolTableTest, UdpFillsSlotsZeroToEightAndIsADatagramDriver) {
  const QtlLineDriverEntries& e = QtlProtocolRecordFor(kQtlProtocolUdp)->entries;
  EXPECT_TRUE(e.loadProtocol && e.unloadProtocol && e.openLine && e.call && e.listen &&
              e.hangUp && e.closeLine && e.sendPacket && e.derefSart);
  EXPECT_FALSE(e.sendWithRoute || e.broadcastSend || e.resolveDest || e.beforeSend ||
               e.receiveNotice || e.protMsg || e.sendWake);
  EXPECT_FALSE(QtlIsStreamDriver(e));
}

TEST(QtlProtocolTableTest, DriversNotYetBuiltRefuseToLoad) {
  // A present protocol whose driver is missing must stay "not open", never half-loaded.
  for (BYTE p : {kQtlProtocolUdp, kQtlProtocolTcp, kQtlProtocolTcpV6}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(QtlProtocolRecordFor(p)->entries.loadProtocol(), kQtlLineNotAvailable);
  }
}

TEST(QtlProtocolTableTest, LookupAboveFourteenIsRefused) {
  EXPECT_NE(QtlProtocolRecordFor(14), nullptr);
  EXPECT_EQ(QtlProtocolRecordFor(15), nullptr);
  EXPECT_EQ(QtlProtocolRecordFor(0xFFFFFFFFu), nullptr);
}

WORD LoadSeven() { return 7; }

TEST(QtlProtocolTableTest, InstalledTableServesLookupsUntilRemoved) {
  QtlProtocolRecord mine[kQtlProtocolCount];
  std::copy_n(QtlDefaultProtocolTable(), kQtlProtocolCount, mine);
  mine[8].present = 1;
  mine[8].entries.loadProtocol = LoadSeven;
  QtlSetProtocolTable(mine);
  EXPECT_EQ(QtlGetProtocolTable(), mine);
  EXPECT_EQ(QtlProtocolRecordFor(8)->entries.loadProtocol(), 7);
  QtlSetProtocolTable(nullptr);
  EXPECT_EQ(QtlGetProtocolTable(), QtlDefaultProtocolTable());
  EXPECT_EQ(QtlProtocolRecordFor(8)->entries.loadProtocol, nullptr);
}

TEST(QtlLineResultTest, HalvesRoundTrip) {
  const DWORD r = QtlLineResult(2112, 10049);
  EXPECT_EQ(r, 0x0840'2741u);
  EXPECT_EQ(QtlLineResultCode(r), 2112);
  EXPECT_EQ(QtlLineResultError(r), 10049);
}

struct HwCase {
  const char* name;
  BYTE node[6];
  bool ok;
};

TEST(QtlAddrToHwAddrTest, NodeIsTheHardwareFormUnlessItCannotBeOne) {
  const HwCase cases[] = {
      {"ordinary", {0x00, 0x1B, 0x21, 0x3A, 0x4C, 0x5D}, true},
      {"random", {'R', 1, 2, 3, 4, 0x06}, true},
      {"allZero", {0, 0, 0, 0, 0, 0}, false},
      {"allOnes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"oneBitShortOfOnes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, true},
  };
  for (const HwCase& c : cases) {
    SCOPED_TRACE(c.name);
    QtlAddr addr;
    addr.net = 1;
    addr.port = 5;
    std::memcpy(addr.node, c.node, 6);
    BYTE hw[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const BYTE untouched[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(QtlAddrToHwAddr(&addr, hw) == 0, c.ok);
    EXPECT_EQ(std::memcmp(hw, c.ok ? c.node : untouched, 6), 0);
  }
}

TEST(QtlAddrToHwAddrTest, NullArgumentsGiveNonZero) {
  QtlAddr addr;
  addr.node[0] = 1;
  BYTE hw[6];
  EXPECT_NE(QtlAddrToHwAddr(&addr, nullptr), 0u);
  EXPECT_NE(QtlAddrToHwAddr(nullptr, hw), 0u);
}

}  // namespace
