// The colour tables a screen starts with, and the byte-range failure: each depth's table
// has its entries in their places (the 256-colour table is checked against the rules that
// make it, not against a copy of itself), and a range asked for too much stops with its
// message.

#include "lib/session/default_color_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "lib/session/byte_range_error.h"

namespace {

using Entry = std::array<std::uint8_t, 4>;

std::vector<Entry> Table(int depth) {
  const int count = KxDefaultColorTableEntries(depth);
  std::vector<Entry> table(count > 0 ? static_cast<std::size_t>(count) : 0);
  // Room for the largest table, so that an overrun shows in the guard bytes.
  std::vector<std::uint8_t> raw(kKxColorTableMaxEntries * 4 + 16, 0xEE);
  EXPECT_TRUE(KxDefaultColorTable(depth, raw.data()));
  for (std::size_t i = 0; i < table.size(); ++i) std::memcpy(table[i].data(), &raw[i * 4], 4);
  for (std::size_t i = table.size() * 4; i < raw.size(); ++i) {
    EXPECT_EQ(raw[i], 0xEE) << "written past the table at " << i;
    if (raw[i] != 0xEE) break;
  }
  return table;
}

TEST(KxDefaultColorTable, EachDepthHasItsTable) {
  EXPECT_EQ(Table(1), (std::vector<Entry>{{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0}}));
  const auto sixteen = Table(4);
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(sixteen[1], (Entry{0x80, 0, 0, 0}));
  EXPECT_EQ(sixteen[7], (Entry{0x80, 0x80, 0x80, 0}));
  EXPECT_EQ(sixteen[8], (Entry{0xC0, 0xC0, 0xC0, 0}));
  EXPECT_EQ(sixteen[12], (Entry{0, 0, 0xFF, 0}));
  EXPECT_EQ(sixteen[15], (Entry{0xFF, 0xFF, 0xFF, 0}));
  // Masks are 32-bit little-endian values.
  EXPECT_EQ(Table(16), (std::vector<Entry>{{0x00, 0x7C, 0, 0}, {0xE0, 0x03, 0, 0}, {0x1F, 0, 0, 0}}));
  EXPECT_EQ(Table(32), (std::vector<Entry>{{0, 0, 0xFF, 0}, {0, 0xFF, 0, 0}, {0xFF, 0, 0, 0}}));
  EXPECT_TRUE(Table(24).empty());
  EXPECT_EQ(KxDefaultColorTableEntries(24), 0);

  // No table: false and nothing written.
  for (const int depth : {0, 2, 15, 48, -1}) {
    std::uint8_t raw[8];
    std::memset(raw, 0xEE, sizeof raw);
    EXPECT_FALSE(KxDefaultColorTable(depth, raw)) << depth;
    EXPECT_EQ(raw[0], 0xEE);
    EXPECT_EQ(KxDefaultColorTableEntries(depth), -1);
  }
  EXPECT_FALSE(KxDefaultColorTable(8, nullptr));
}

TEST(KxDefaultColorTable, The256ColourTableIsTheSystemsHalftonePalette) {
  const auto t = Table(8);
  ASSERT_EQ(t.size(), 256u);
  EXPECT_EQ(t[0], (Entry{0, 0, 0, 0}));
  EXPECT_EQ(t[7], (Entry{0xC0, 0xC0, 0xC0, 0}));
  EXPECT_EQ(t[8], (Entry{0xC0, 0xDC, 0xC0, 0}));
  EXPECT_EQ(t[9], (Entry{0xA6, 0xCA, 0xF0, 0}));
  EXPECT_EQ(t[246], (Entry{0xFF, 0xFC, 0xF0, 0}));
  EXPECT_EQ(t[255], (Entry{0xFF, 0xFF, 0xFF, 0}));
  // Entries 10 to 217: the cube's colours, each channel a multiple of 0x33, in increasing
  // order, none of them among the first or last ten.
  std::set<Entry> ends(t.begin(), t.begin() + 10);
  ends.insert(t.begin() + 246, t.end());
  for (int i = 10; i < 218; ++i) {
    SCOPED_TRACE(i);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t[i][c] % 0x33, 0);
    EXPECT_EQ(t[i][3], 0);
    EXPECT_EQ(ends.count(t[i]), 0u);
    if (i > 10) {
      EXPECT_LT(std::tie(t[i - 1][0], t[i - 1][1], t[i - 1][2]),
                std::tie(t[i][0], t[i][1], t[i][2]));
    }
  }
  // The cube's 216 colours, all there once: 208 in the middle, 8 among the ends.
  std::set<Entry> all(t.begin(), t.end());
  EXPECT_EQ(all.size(), 256u) << "no colour twice";
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(all.count(Entry{static_cast<std::uint8_t>(r * 0x33), static_cast<std::uint8_t>(g * 0x33),
                                  static_cast<std::uint8_t>(b * 0x33), 0}),
                  1u);
  // Then 28 greys.
  EXPECT_EQ(t[218], (Entry{8, 8, 8, 0}));
  EXPECT_EQ(t[231], (Entry{123, 123, 123, 0}));
  EXPECT_EQ(t[245], (Entry{246, 246, 246, 0}));
}

TEST(KxByteRangeFail, StopsOnlyWhenTheConditionHoldsWithItsMessage) {
  EXPECT_NO_THROW(KxByteRangeFail(false, nullptr, 5, 4));
  try {
    KxByteRangeFail(true, nullptr, -3, 18446744073709551615ull);
    FAIL() << "no error raised";
  } catch (const KxByteRangeError& e) {
    EXPECT_STREQ(e.what(), "ByteRangeBase: first() wrong size 0 <= -3 <= 18446744073709551615");
  }
  EXPECT_THROW(KxByteRangeFail(true, "size %lld of %llu", 9, 8), std::out_of_range);
}

}  // namespace
