#include "lib/lines/udp_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/lines/tests/lines_test_support.h"
#include "lib/lines/udp_line.h"
#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_q0.h"

namespace {

using lines_test::Ip;

struct RangeCase {
  const char* text;
  const char* start;  // null: not a range
  WORD count;
  WORD port;          // host order, 0 = none given
};

TEST(UdpAddrRange, ParsesTheFourFormsAndCountsOnlyTheLastTwoOctets) {
  const RangeCase cases[] = {
      {"10.0.0.1-10.0.0.10", "10.0.0.1", 10, 0},
      {"10.0.0.1-10.0.1.1", "10.0.0.1", 256, 0},  // 255 per step of the third octet
      {"10.0.0.5:2000-10.0.0.6:3000", "10.0.0.5", 2, 3000},  // the second port wins
      {"10.0.0.5:2000-10.0.0.6", "10.0.0.5", 2, 2000},
      {"10.0.0.5-10.0.0.7:4000", "10.0.0.5", 3, 4000},
      {"0x0A.0.0.1-10.0.0.2", "10.0.0.1", 2, 0},  // numbers as %i reads them
      {"10.0.0.9-10.0.0.1", "10.0.0.9", 248, 0},  // a smaller end wraps by 255
      {"10.9.0.1-11.9.0.2", "10.9.0.1", 2, 0},    // the first two end octets do not count
      {"10.0.0.1-10.0.0.2:65535", "10.0.0.1", 2, 0},  // 65535 is no port
      {"10.0.0.300-10.0.0.1", nullptr, 0, 0},     // octet out of range
      {"host-name", nullptr, 0, 0},
      {"10.0.0.1", nullptr, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.text);
    IpListEntry e;
    BroadcastRangeParse(c.text, &e);
    if (!c.start) {
      EXPECT_EQ(e.address, 0xFFFFFFFFu);
      continue;
    }
    EXPECT_EQ(e.address, Ip(c.start));
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.port, htons(c.port));
  }
}

TEST(UdpAddrText, SplitsAtTheLastColonAndDefaultsAZeroPort) {
  char host[64], port[16];
  EXPECT_TRUE(HostPortSplitLast("host:1971", host, sizeof host, port, sizeof port));
  EXPECT_STREQ(host, "host");
  EXPECT_EQ(PortFromText(port, htons(17)), htons(1971));
  EXPECT_TRUE(HostPortSplitLast("a:b:0", host, sizeof host, port, sizeof port));
  EXPECT_STREQ(host, "a:b");
  EXPECT_EQ(PortFromText(port, htons(17)), htons(17));
  EXPECT_FALSE(HostPortSplitLast("plain", host, sizeof host, port, sizeof port));
  EXPECT_STREQ(host, "plain");
  EXPECT_STREQ(port, "");
}

TEST(UdpAddrName, BinaryAndTextNamesGiveAddressAndPort) {
  QtlName binary;
  QtlNameFromIp(&binary, Ip("192.0.2.9"));
  EXPECT_EQ(binary.b[0], 2);
  IpListEntry e;
  GetIPAddrFromName(binary, &e, htons(900), true);
  EXPECT_EQ(e.address, Ip("192.0.2.9"));
  EXPECT_EQ(e.port, htons(900));

  QtlName other = binary;
  other.b[0] = 3;  // binary names of other types carry no address
  GetIPAddrFromName(other, &e, htons(900), true);
  EXPECT_EQ(e.address, 0u);

  QtlName text;
  std::memcpy(text.b, "127.0.0.5:1234", 14);
  GetIPAddrFromName(text, &e, htons(900), false);
  EXPECT_EQ(e.address, Ip("127.0.0.5"));
  EXPECT_EQ(e.port, htons(1234));

  QtlName unknown;
  std::memcpy(unknown.b, "no-such-host.invalid", 20);
  GetIPAddrFromName(unknown, &e, htons(900), false);  // no DNS: nothing found
  EXPECT_EQ(e.address, 0u);
}

// An address name made from an address is the name its dotted text is read into, shows
// that text again, and gives the address back - over generated addresses.
TEST(UdpAddrName, AddressNameMatchesTheDottedTextAndGivesTheAddressBack) {
  std::uint32_t x = 0x9E3779B9u;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1664525u + 1013904223u;
    const DWORD address = i == 0 ? Ip("192.0.2.9") : x;  // network order
    char dotted[20];
    std::snprintf(dotted, sizeof dotted, "%s", IpAddrText(address));
    SCOPED_TRACE(dotted);
    QtlName made;
    QtlNameFromIp(&made, address);
    QtlName read;
    ASSERT_EQ(QtlTextToName(&read, dotted), kQtlTextIpv4Name);
    ASSERT_EQ(made, read);
    char shown[40];
    QtlNameToText(made, shown, sizeof shown);
    ASSERT_STREQ(shown, dotted);
    ASSERT_EQ(QtlAddressFromNameBytes(made.b + 1), address);
    IpListEntry e;
    GetIPAddrFromName(made, &e, htons(900), false);
    ASSERT_EQ(e.address, address);
  }
}

TEST(UdpAddrList, NamesBecomeEntriesWithRangesPortsAndThePeerPort) {
  const char names[][kUdpListNameSize] = {"10.0.0.1-10.0.0.3", "127.0.0.9:0", "127.0.0.9:1971", ""};
  UdpLine line;
  line.udpPeerPort = htons(5000);
  line.userListCount = 4;
  line.userListNames = names;
  Q0Cb cb;
  ASSERT_TRUE(UdpBuildUserList(&cb, &line));
  ASSERT_EQ(line.ipListCount, 4);
  EXPECT_EQ(line.ipList[0].address, Ip("10.0.0.1"));
  EXPECT_EQ(line.ipList[0].count, 3);
  EXPECT_EQ(line.ipList[0].port, htons(5000));
  EXPECT_EQ(line.ipList[1].address, Ip("127.0.0.9"));
  EXPECT_EQ(line.ipList[1].port, htons(5000));
  EXPECT_EQ(line.ipList[2].port, htons(1971));
  EXPECT_EQ(line.ipList[3].address, 0u);
  delete[] line.ipList;

  UdpLine broken;
  broken.userListCount = 2;  // a count without a list
  EXPECT_FALSE(UdpBuildUserList(&cb, &broken));
  EXPECT_EQ(cb.err, kUdpErrList);
}

}  // namespace
