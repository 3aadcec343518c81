// The framebuffer and the block layout the Guest's decoder expects: rows bottom-up, 4-byte
// rows, blue first, high bits first below 8 bits; 5- and 6-bit channels widened by their
// top bits; the pixels of edge blocks beyond the screen cleared; and the pictures a
// mismatch leaves behind.

#include <gtest/gtest.h>

#include <fstream>

#include "screen/framebuffer.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

TEST(Framebuffer, ChannelsWidenByTheirTopBits) {
  const struct {
    std::uint8_t bits;
    std::uint32_t in;
    std::uint32_t pixel;
    std::uint32_t shown;
  } cases[] = {
      {15, 0xFFFFFF, 0x7FFF, 0xFFFFFF}, {16, 0xFFFFFF, 0xFFFF, 0xFFFFFF},
      {15, 0x080808, 0x0421, 0x080808}, {16, 0x080408, 0x0821, 0x080408},
      {16, 0x10C018, 0x1603, 0x10C318}, {24, 0x123456, 0x123456, 0x123456},
      {8, 0xFF0000, 0xE0, 0xFF0000},    {1, 0xC0C0C0, 1, 0xFFFFFF},
      {4, 0x0000F0, 12, 0x0000FF},
  };
  for (const auto& c : cases) {
    Framebuffer fb(64, 64, c.bits);
    EXPECT_EQ(fb.Quantise(c.in), c.pixel) << int(c.bits) << " " << std::hex << c.in;
    EXPECT_EQ(fb.ToRgb(c.pixel), c.shown) << int(c.bits) << " " << std::hex << c.in;
  }
}

TEST(BlockLayout, BottomUpBlueFirstHighBitsFirst) {
  for (std::uint8_t bits : {1, 4, 8, 16, 24, 32}) {
    Framebuffer fb(128, 64, bits);
    fb.Put(1, 0, 0xFFFFFF);  // second pixel of the block's top row
    const BlockGeometry g = BlockGeometry::Of(128, 64, fb.bitsPerPixel(), 64, 64);
    const Bytes b = ReadBlock(fb, g, 0, 0);
    // The top screen row is the buffer's last row.
    const std::size_t top = static_cast<std::size_t>(63 * g.rowBytes);
    switch (bits) {
      case 1: EXPECT_EQ(b[top], 0x40); break;
      case 4: EXPECT_EQ(b[top], 0x0F); break;
      case 8: EXPECT_EQ(b[top + 1], 0xFF); break;
      case 16: EXPECT_EQ(b[top + 2] | b[top + 3] << 8, 0xFFFF); break;
      case 24: EXPECT_EQ(b[top + 3], 0xFF); EXPECT_EQ(b[top + 5], 0xFF); break;
      case 32: EXPECT_EQ(b[top + 4], 0xFF); EXPECT_EQ(b[top + 7], 0); break;
    }
    EXPECT_EQ(BlockPixel(g, b, 1, 0), fb.Pixel(1, 0)) << int(bits);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), static_cast<long>(b.size()) - (bits == 24 ? 3 : bits == 32 ? 3 : bits == 16 ? 2 : 1));
  }
}

TEST(BlockLayout, EdgesOfA1000By700Screen) {
  const BlockGeometry g = BlockGeometry::Of(1000, 700, 32, 64, 64);
  EXPECT_EQ(g.columns, 16);
  EXPECT_EQ(g.rows, 11);
  Framebuffer fb(1000, 700, 32);
  FillRect(fb, {0, 0, 1000, 700}, 0xFFFFFF);
  // The last column's block: 40 pixels inside, 24 cleared; the last row: the buffer's
  // first 4 rows cleared.
  Bytes corner = ReadBlock(fb, g, 15, 10);
  EXPECT_EQ(BlockPixel(g, corner, 39, 0), 0xFFFFFFu);
  EXPECT_EQ(BlockPixel(g, corner, 40, 0), 0u);
  EXPECT_EQ(BlockPixel(g, corner, 0, 59), 0xFFFFFFu);
  EXPECT_EQ(BlockPixel(g, corner, 0, 60), 0u);
  Bytes full(static_cast<std::size_t>(g.blockBytes), 0xAB);
  ClearOutside(g, 15, 10, &full);
  EXPECT_EQ(std::count(full.begin(), full.begin() + 4 * g.rowBytes, 0), 4 * g.rowBytes);
  EXPECT_EQ(full[static_cast<std::size_t>(4 * g.rowBytes + 39 * 4)], 0xAB);
  EXPECT_EQ(full[static_cast<std::size_t>(4 * g.rowBytes + 40 * 4)], 0);
}

TEST(SaveComparison, WritesThreePicturesWithTheDifferenceWhereTheyDiffer) {
  Framebuffer fb(64, 64, 32);
  const BlockGeometry g = BlockGeometry::Of(64, 64, 32, 64, 64);
  std::vector<Bytes> expected{ReadBlock(fb, g, 0, 0)};
  std::vector<Bytes> actual = expected;
  SetBlockPixel(g, &actual[0], 5, 7, 0x000010);
  const std::string first = SaveComparison(::testing::TempDir(), "compare", fb, g, expected, actual);
  ASSERT_FALSE(first.empty());
  std::ifstream in(::testing::TempDir() + "/compare-difference.ppm", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string head = "P6\n64 64\n255\n";
  ASSERT_EQ(all.size(), head.size() + 64 * 64 * 3);
  const std::size_t at = head.size() + (7 * 64 + 5) * 3;
  EXPECT_EQ(static_cast<unsigned char>(all[at + 2]), 0x80) << "blue difference 16, eight times";
  EXPECT_EQ(std::count(all.begin() + static_cast<long>(head.size()), all.end(), 0),
            64 * 64 * 3 - 1);
}

}  // namespace
}  // namespace pgr_testhost::screen
