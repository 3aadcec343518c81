#include "lib/base/q3hlp_adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(Adler32, MatchesKnownChecksums) {
  // zlib's adler32 of these texts.
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"", 0x00000001},
      {"a", 0x00620062},
      {"abc", 0x024D0127},
      {"Wikipedia", 0x11E60398},
      {"message digest", 0x29750586},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Q3HlpAdler32(1, c.text, static_cast<std::uint16_t>(std::strlen(c.text))), c.expected)
        << c.text;
  }
}

TEST(Adler32, ContinuesAcrossCallsAndLongRuns) {
  // Long runs of 0xFF are what overflows sums that are reduced too late.
  std::vector<std::uint8_t> data(60000, 0xFF);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = static_cast<std::uint8_t>(random());
  // Reference: the plain definition with reduction on every byte.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t whole = Q3HlpAdler32(1, data.data(), static_cast<std::uint16_t>(data.size()));
  EXPECT_EQ(whole, (b << 16) | a);
  std::uint32_t pieces = Q3HlpAdler32(1, data.data(), 12345);
  pieces = Q3HlpAdler32(pieces, data.data() + 12345, static_cast<std::uint16_t>(data.size() - 12345));
  EXPECT_EQ(pieces, whole);
}

TEST(Adler32, EmptyKeepsTheRunningValueAndNullGivesOne) {
  const std::uint8_t byte = 1;
  EXPECT_EQ(Q3HlpAdler32(0x12345678, &byte, 0), 0x12345678u);
  EXPECT_EQ(Q3HlpAdler32(0x12345678, nullptr, 10), 1u);
}

// zlib's adler32 is the reference: the same value for every running value it returns,
// over generated lengths and contents, and chained across calls.
TEST(Adler32, EqualsZlibOnGeneratedInput) {
  std::mt19937 random(20);
  std::vector<std::uint8_t> data(65535);
  for (int round = 0; round < 200; ++round) {
    const std::size_t length = round < 20 ? round : random() % data.size() + 1;
    // Runs of one value (0xFF above all) alternate with noise.
    const bool runs = round % 3 == 0;
    const auto fill = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < length; ++i) {
      data[i] = runs && i % 7 ? fill : static_cast<std::uint8_t>(random());
    }
    // From the start value, from 0 (the name forms' start) and from a checksum zlib gave.
    const std::uint32_t earlier = static_cast<std::uint32_t>(
        adler32(1, data.data() + length / 2, static_cast<uInt>(length - length / 2)));
    for (std::uint32_t running : {1u, 0u, earlier}) {
      const auto expected = static_cast<std::uint32_t>(
          adler32(running, data.data(), static_cast<uInt>(length)));
      EXPECT_EQ(Q3HlpAdler32(running, data.data(), static_cast<std::uint16_t>(length)), expected)
          << "length " << length << " running " << running;
    }
    const std::size_t split = length / 3;
    const std::uint32_t first = Q3HlpAdler32(1, data.data(), static_cast<std::uint16_t>(split));
    EXPECT_EQ(Q3HlpAdler32(first, data.data() + split, static_cast<std::uint16_t>(length - split)),
              static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(length))))
        << "length " << length;
  }
}

}  // namespace
