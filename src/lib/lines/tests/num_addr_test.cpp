#include "lib/lines/num_addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct V4Case {
  const char* text;
  bool ok;
  BYTE bytes[4];
};

TEST(NumAddrIpv4, ParsesDottedFormsAndRejectsTheRest) {
  const V4Case cases[] = {
      {"192.168.0.1", true, {192, 168, 0, 1}},
      {"010.0x0A.0X0a.10", true, {10, 10, 10, 10}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"0xff.0x0.00.007", true, {255, 0, 0, 7}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1..2.3", false, {}},
      {"1.2.3.", false, {}},
      {".1.2.3", false, {}},
      {"256.1.1.1", false, {}},
      {"1.1.1.0x100", false, {}},
      {"0x.1.1.1", false, {}},
      {" 1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2.3.4a", false, {}},
      {"1.2.3.a", false, {}},
      {"1x.2.3.4", false, {}},
      {"", false, {}},
  };
  for (const V4Case& c : cases) {
    DWORD address = 0xDEADBEEF;
    const char* end = c.text + std::strlen(c.text);
    EXPECT_EQ(Ipv4TextParse(c.text, end, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(&address, c.bytes, 4), 0) << c.text;
      EXPECT_TRUE(Ipv4TextParse(c.text, end, nullptr)) << c.text;
    }
  }
}

TEST(NumAddrIpv4, RangeBoundsAreHonoured) {
  const std::string text = "1.2.3.4:1970";
  DWORD address = 0;
  EXPECT_TRUE(Ipv4TextParse(text.data(), text.data() + 7, &address));
  EXPECT_EQ(address, 0x04030201u);
  EXPECT_FALSE(Ipv4TextParse(text.data(), text.data() + text.size(), nullptr));
  // A zero byte before the end closes the text.
  const char withZero[] = "10.0.0.1\0garbage";
  EXPECT_TRUE(Ipv4TextParse(withZero, withZero + sizeof withZero - 1, &address));
  EXPECT_EQ(address, 0x0100000Au);
  EXPECT_FALSE(Ipv4TextParse(nullptr, text.data(), nullptr));
  EXPECT_FALSE(Ipv4TextParse(text.data(), nullptr, nullptr));
  EXPECT_FALSE(Ipv4TextParse(text.data(), text.data(), nullptr));
}

TEST(NumAddrIpv6, ParsesStandardFormsInNetworkOrder) {
  struct Case {
    const char* text;
    bool ok;
    BYTE first;
    BYTE last;
  };
  const Case cases[] = {
      {"::1", true, 0, 1},
      {"::", true, 0, 0},
      {"fe80::1:2", true, 0xFE, 2},
      {"2001:db8:0:0:0:0:0:ff", true, 0x20, 0xFF},
      {"::ffff:10.1.2.3", true, 0, 3},
      {"1.2.3.4", false, 0, 0},
      {"[::1]", false, 0, 0},
      {"::1/64", false, 0, 0},
      {"fe80::1::2", false, 0, 0},
      {"12345::", false, 0, 0},
      {"host", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    BYTE address[16];
    std::memset(address, 0xCC, sizeof address);
    const char* end = c.text + std::strlen(c.text);
    EXPECT_EQ(Ipv6TextParse(c.text, end, address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address[0], c.first) << c.text;
      EXPECT_EQ(address[15], c.last) << c.text;
    }
  }
}

TEST(NumAddrIpv6, RangeBoundsAreHonoured) {
  const std::string text = "::1]:1970";
  BYTE address[16] = {};
  EXPECT_TRUE(Ipv6TextParse(text.data(), text.data() + 3, address));
  EXPECT_EQ(address[15], 1);
  EXPECT_FALSE(Ipv6TextParse(text.data(), text.data() + text.size(), nullptr));
  const std::string tooLong(100, '1');
  EXPECT_FALSE(Ipv6TextParse(tooLong.data(), tooLong.data() + tooLong.size(), nullptr));
}

}  // namespace

namespace {

struct SplitCase {
  const char* text;
  int kind;
  const char* host;
  WORD port;  // host order
};

TEST(NumAddrSplit, SplitsHostAndPortKeepingBracketsAndRefusesBadTexts) {
  const SplitCase cases[] = {
      {"host.example", 1, "host.example", 0},
      {"host.example:443", 1, "host.example", 443},
      {"10.0.0.7:5400", 1, "10.0.0.7", 5400},
      {"[::1]", 2, "[::1]", 0},
      {"[2001:db8::7]:443", 2, "[2001:db8::7]", 443},
      {"2001:db8::7", 1, "2001:db8::7", 0},  // bare literal: all host
      {"", 1, "", 0},
      {":80", 1, "", 80},
      {"host:65535", 1, "host", 65535},
      {"host:0", 0, nullptr, 0},
      {"host:65536", 0, nullptr, 0},
      {"host:", 0, nullptr, 0},
      {"host:8x", 0, nullptr, 0},
      {"host:123456", 0, nullptr, 0},
      {"[::1", 0, nullptr, 0},
      {"[::1]x", 0, nullptr, 0},
      {"[::1]:", 0, nullptr, 0},
      {"[not-v6]:80", 0, nullptr, 0},
  };
  for (const SplitCase& c : cases) {
    const char* begin = nullptr;
    const char* end = nullptr;
    WORD port = 7;
    EXPECT_EQ(KxParseAddress(c.text, &begin, &end, &port), c.kind) << c.text;
    if (c.kind == 0) continue;
    EXPECT_EQ(std::string(begin, end), c.host) << c.text;
    EXPECT_EQ(ntohs(port), c.port) << c.text;
  }
  EXPECT_EQ(KxParseAddress(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
