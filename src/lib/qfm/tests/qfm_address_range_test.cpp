// The address lists of CONNECT lines: which Names are lists, each element read whole with
// its refusals, the addresses a list covers, and the CONNECT line of one address.

#include "lib/qfm/qfm_address_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/qfm/qfm_cmd.h"

namespace {

// Every address a list covers, as the runner connects them; "error" for an element that
// is no address (and the walk stops there).
std::vector<std::string> AddressRangeWalk(std::string_view name) {
  const std::string list = QfmAddressListText(name);
  std::vector<std::string> out;
  std::size_t pos = 0;
  std::string element;
  while (QfmNextAddressElement(list, &pos, &element)) {
    QfmAddressRange range;
    if (QfmReadAddressElement(element, &range) != 0) {
      out.push_back("error");
      break;
    }
    QfmRangeAddress address = range.first;
    out.push_back(QfmRangeAddressText(address));
    for (std::uint32_t i = 0; i < range.remaining; ++i) {
      QfmNextRangeAddress(&address);
      out.push_back(QfmRangeAddressText(address));
    }
  }
  return out;
}

TEST(AddressRangeTest, NamesThatStartWithAnAddressAreLists) {
  const struct {
    const char* name;
    const char* list;
  } cases[] = {
      {"127.0.0.1-127.0.0.3,127.0.0.9", "127.0.0.1-127.0.0.3,127.0.0.9"},
      {" 10.0.0.1 - 10.0.0.2 , 10.0.0.7:6000 ", "10.0.0.1-10.0.0.2,10.0.0.7:6000"},
      {"10.0.0.1", "10.0.0.1"},
      // Still a list: its element is then a syntax error, not a Host name.
      {"10.0.0.300", "10.0.0.300"},
      {"10.0.0.1x", "10.0.0.1x"},
      {"host.example.com", ""},
      {"3com.example", ""},
      {"10.0.0", ""},
      {"", ""},
      {"myhost,10.0.0.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QfmAddressListText(c.name), c.list) << c.name;
}

TEST(AddressRangeTest, ElementsAreReadWholeOrRefused) {
  const struct {
    const char* element;
    std::uint32_t result;
    QfmRangeAddress first;
    std::uint32_t remaining;
  } cases[] = {
      {"127.0.0.1", 0, {{127, 0, 0, 1}, 0}, 0},
      {"127.0.0.1:6000", 0, {{127, 0, 0, 1}, 6000}, 0},
      {"127.0.0.1-127.0.0.3", 0, {{127, 0, 0, 1}, 0}, 2},
      {"127.0.0.1:5-127.0.0.3:7", 0, {{127, 0, 0, 1}, 5}, 2},  // the start's port
      {"127.0.0.1-127.0.0.3:7", 0, {{127, 0, 0, 1}, 0}, 2},
      {"127.0.0.1:5-127.0.0.3", 0, {{127, 0, 0, 1}, 5}, 2},
      {"10.0.0.250-10.0.1.5", 0, {{10, 0, 0, 250}, 0}, 11},
      {"10.0.0.1-10.0.0.1", 0, {{10, 0, 0, 1}, 0}, 0},
      {"0x0A.0.010.1", 0, {{10, 0, 8, 1}, 0}, 0},  // as %i reads them
      {"255.255.255.255:65535", 0, {{255, 255, 255, 255}, 65535}, 0},
      {"10.0.0.3-10.0.0.1", 1, {}, 0},     // the end below the start
      {"10.0.1.0-10.0.0.255", 1, {}, 0},
      {"10.0.0.1-10.1.0.1", 1, {}, 0},     // the second octets differ
      {"10.0.0.1-11.0.0.1", 1, {}, 0},
      {"10.0.0.256", 1, {}, 0},
      {"10.0.0.1-10.0.0.256", 1, {}, 0},
      {"10.0.0.-1", 1, {}, 0},
      {"10.0.0.1:65536", 1, {}, 0},
      {"10.0.0.1-10.0.0.2:65536", 1, {}, 0},
      {"10.0.0.1:-1", 1, {}, 0},
      {"10.0.0.1:99999999999999999999", 1, {}, 0},
      {"10.0.0.08", 1, {}, 0},   // 0 octal, then an 8 left over
      {"10.0.0.1x", 1, {}, 0},
      {"10.0.0.1-", 1, {}, 0},
      {"10.0.0.1:", 1, {}, 0},
      {"10.0.0.1-10.0.0", 1, {}, 0},
      {"10.0.0.0x", 1, {}, 0},
      {"10.0.0", 1, {}, 0},
      {"", 1, {}, 0},
      {"host", 1, {}, 0},
  };
  for (const auto& c : cases) {
    QfmAddressRange range;
    range.remaining = 77;
    EXPECT_EQ(QfmReadAddressElement(c.element, &range), c.result) << c.element;
    if (c.result != 0) continue;
    EXPECT_EQ(range.first, c.first) << c.element;
    EXPECT_EQ(range.remaining, c.remaining) << c.element;
  }
}

TEST(AddressRangeTest, ListsCoverEachAddressOnce) {
  const struct {
    const char* name;
    std::vector<std::string> addresses;
  } cases[] = {
      {"127.0.0.1-127.0.0.3,127.0.0.9", {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.9"}},
      {"10.0.0.254-10.0.1.1:6000", {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
      {"10.0.0.1:6000-10.0.0.2", {"10.0.0.1:6000", "10.0.0.2:6000"}},
      {"10.0.0.1,", {"10.0.0.1"}},
      {"10.0.0.1,,10.0.0.2", {"10.0.0.1", "error"}},
      {"10.0.0.1,host", {"10.0.0.1", "error"}},
      {"10.0.0.2-10.0.0.1,10.0.0.5", {"error"}},
      {"host", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressRangeWalk(c.name), c.addresses) << c.name;
  std::vector<std::string> wide = AddressRangeWalk("10.1.0.0-10.1.255.255");
  ASSERT_EQ(wide.size(), 65536u);
  EXPECT_EQ(wide.back(), "10.1.255.255");
}

TEST(AddressRangeTest, ConnectLinesUpTo299BytesAreWrittenLongerOnesRefused) {
  QfmRangeConnect connect;
  connect.profile = "TCP/IP";
  std::string line;
  ASSERT_EQ(QfmRangeConnectLine(connect, "10.0.0.1:6000", &line), 0u);
  EXPECT_EQ(line, "Connect /Mode=CommProfile /Profile=\"TCP/IP\" /Name=\"10.0.0.1:6000\" "
                  "/LoginCredentials=No");
  connect.gateway = "gw";
  connect.loginName = "admin";
  connect.loginPassword = "0123456789ABCDEF0123456789ABCDEF";
  connect.loginDomain = "office";
  connect.loginCredentials = true;
  ASSERT_EQ(QfmRangeConnectLine(connect, "10.0.0.1", &line), 0u);
  EXPECT_EQ(line,
            "Connect /Mode=CommProfile /Profile=\"TCP/IP\" /Name=\"10.0.0.1\" /GWName=\"gw\" "
            "/LoginName=\"admin\" /LoginPassword=\"0123456789ABCDEF0123456789ABCDEF\" "
            "/LoginDomain=\"office\" /LoginCredentials=Yes");
  // Filled up to the bound with the domain, then one byte more.
  connect.loginDomain += std::string(kQfmConnectLineMax - line.size(), 'd');
  ASSERT_EQ(QfmRangeConnectLine(connect, "10.0.0.1", &line), 0u);
  EXPECT_EQ(line.size(), kQfmConnectLineMax);
  connect.loginDomain += "d";
  EXPECT_EQ(QfmRangeConnectLine(connect, "10.0.0.1", &line), kQfmAddressSyntaxError);
  EXPECT_TRUE(line.empty());
}

TEST(AddressRangeTest, AConnectLineWithAListConnectsOncePerAddress) {
  QfmCmdParser* created = nullptr;
  ASSERT_EQ(QfmCmdParserCreate(&created), 0u);
  const std::unique_ptr<QfmCmdParser, void (*)(QfmCmdParser*)> parser(created, QfmCmdParserFree);
  QfmRangeConnect connect;
  std::string list;
  ASSERT_TRUE(QfmRangeConnectFromLine(
      parser.get(),
      "CONNECT /Mode=CommProfile /Profile=\"TCP/IP\" /Name=\"127.0.0.1 - 127.0.0.3, 127.0.0.9\" "
      "/LoginName=admin /LoginPassword=0123456789ABCDEF0123456789ABCDEF /LoginCredentials=Yes",
      &connect, &list));
  EXPECT_EQ(list, "127.0.0.1-127.0.0.3,127.0.0.9");
  std::vector<std::string> lines;
  for (const std::string& address : AddressRangeWalk(list)) {
    std::string line;
    ASSERT_EQ(QfmRangeConnectLine(connect, address, &line), 0u);
    lines.push_back(line);
  }
  const std::string tail =
      "\" /LoginName=\"admin\" /LoginPassword=\"0123456789ABCDEF0123456789ABCDEF\" "
      "/LoginCredentials=Yes";
  const std::string head = "Connect /Mode=CommProfile /Profile=\"TCP/IP\" /Name=\"127.0.0.";
  EXPECT_EQ(lines, (std::vector<std::string>{head + "1" + tail, head + "2" + tail, head + "3" + tail,
                                             head + "9" + tail}));
  // Each line the runner sends parses as the same connection.
  QfmRangeConnect again;
  std::string one;
  ASSERT_TRUE(QfmRangeConnectFromLine(parser.get(), lines[1], &again, &one));
  EXPECT_EQ(one, "127.0.0.2");
  EXPECT_EQ(again.loginPassword, connect.loginPassword);
  EXPECT_TRUE(again.loginCredentials);

  for (const char* other : {"CONNECT /Mode=CommProfile /Profile=x /Name=host.example.com",
                            "CONNECT /Mode=Phonebook /Name=10.0.0.1", "CONNECT pb.txt", "COPY a b",
                            "CONNECT /Mode=CommProfile /Name=\"10.0.0.1"}) {
    EXPECT_FALSE(QfmRangeConnectFromLine(parser.get(), other, &again, &one)) << other;
    EXPECT_TRUE(one.empty());
  }
}

}  // namespace
