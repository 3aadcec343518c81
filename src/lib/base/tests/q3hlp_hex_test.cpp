#include "lib/base/q3hlp_hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(BinToHex, WritesUpperCaseDigitsAndATerminator) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  char out[10];
  std::memset(out, '#', sizeof out);
  Q3HlpBinToHex(out, bytes, sizeof bytes);
  EXPECT_STREQ(out, "000FA5FF");
  EXPECT_EQ(out[9], '#');
}

}  // namespace
