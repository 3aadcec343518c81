#include "lib/base/image_clear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/test_data.h"

namespace {

using pgr::test::Bytes;
using std::int64_t;

TEST(ImageClear, PartialBytesKeepThePixelsOutsideTheRectangle) {
  Bytes one = {0xFF, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(ClearBitmapRect(one.data(), 0, 1, 8, 1, 2, 5, 0, 1));
  EXPECT_EQ(one[0], 0xC7);  // pixels 2, 3 and 4

  Bytes nibbles = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(ClearBitmapRect(nibbles.data(), 0, 4, 8, 1, 1, 8, 0, 1));
  EXPECT_EQ(nibbles, (Bytes{0xF0, 0x00, 0x00, 0x00}));

  Bytes two = {0xFF, 0xFF, 0xFF, 0xFF};  // depth 2: pixels 1 to 5 of 16
  EXPECT_TRUE(ClearBitmapRect(two.data(), 0, 2, 16, 1, 1, 6, 0, 1));
  EXPECT_EQ(two, (Bytes{0xC0, 0x0F, 0xFF, 0xFF}));

  Bytes three = {0xFF, 0xFF, 0xFF, 0xFF};  // depth 3 is stored as 4
  EXPECT_TRUE(ClearBitmapRect(three.data(), 0, 3, 8, 1, 3, 4, 0, 1));
  EXPECT_EQ(three, (Bytes{0xFF, 0xF0, 0xFF, 0xFF}));
}

TEST(ImageClear, ANegativeStrideCountsRowsFromTheTop) {
  Bytes bitmap(48, 0xFF);
  // Row 0 is the highest in memory: the pointer is at the last 16 bytes.
  EXPECT_TRUE(ClearBitmapRect(bitmap.data() + 32, -16, 32, 4, 3, 0, 4, 0, 2));
  EXPECT_TRUE(std::all_of(bitmap.begin(), bitmap.begin() + 16, [](BYTE b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(bitmap.begin() + 16, bitmap.end(), [](BYTE b) { return b == 0; }));
}

TEST(ImageClear, ReachingTheRightEdgeClearsRowsToTheirStride) {
  Bytes rows(16 * 3 + 1, 0xFF);
  EXPECT_TRUE(ClearBitmapRect(rows.data(), 0, 24, 5, 3, 0, 5, 0, 3));  // stride 16
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 0), 48);
  EXPECT_EQ(rows[48], 0xFF);
  Bytes part(16 * 3, 0xFF);
  EXPECT_TRUE(ClearBitmapRect(part.data(), 0, 24, 5, 3, 0, 4, 0, 3));
  for (int y = 0; y < 3; ++y) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(part[y * 16 + i], i < 12 ? 0 : 0xFF) << y << "," << i;
  }
}

TEST(ImageClear, EmptyRectanglesChangeNothing) {
  Bytes bitmap(64, 0xAB);
  const Bytes before = bitmap;
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 8, 8, 4, 3, 3, 0, 4));   // x0 = x1 < width
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 8, 8, 4, 0, 8, 2, 2));   // no rows
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 8, 8, 4, 9, 12, 0, 4));  // right of the bitmap
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 8, 8, 4, 0, 8, 4, 9));   // below it
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 8, 8, 4, 0, 8, 3, 1));
  EXPECT_TRUE(ClearBitmapRect(bitmap.data(), 0, 1, 0, 4, 0, 8, 0, 4));   // no columns
  EXPECT_EQ(bitmap, before);
}

TEST(ImageClear, BadInputIsRefusedAndClearsNothing) {
  Bytes bitmap(256, 0xAB);
  const Bytes before = bitmap;
  EXPECT_FALSE(ClearBitmapRect(nullptr, 0, 8, 8, 4, 0, 8, 0, 4));
  for (int depth : {0, 5, 7, 12, 31, 33, 65, -8}) {
    EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 0, depth, 8, 4, 0, 8, 0, 4)) << depth;
  }
  EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 0, 8, -1, 4, 0, 8, 0, 4));
  EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 0, 8, 8, -1, 0, 8, 0, 4));
  // Strides below a row: 8 pixels of 32 bits, of 1 bit.
  EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 31, 32, 8, 2, 0, 8, 0, 2));
  EXPECT_FALSE(ClearBitmapRect(bitmap.data() + 200, -31, 32, 8, 2, 0, 8, 0, 2));
  EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 1, 1, 9, 2, 0, 8, 0, 2));
  // A row of more than 2^31 bytes.
  EXPECT_FALSE(ClearBitmapRect(bitmap.data(), 0, 64, 0x10000000, 1, 0, 1, 0, 1));
  EXPECT_EQ(bitmap, before);
}

// Bit k of a row: byte k / 8, most significant bit first, at every depth.
bool Bit(const BYTE* row, int64_t k) { return (row[k / 8] >> (7 - k % 8)) & 1; }

int StoredBits(int depth) { return depth == 3 ? 4 : depth < 8 ? depth : (((depth - 1) >> 3) + 1) * 8; }

TEST(ImageClear, EveryDepthClearsExactlyItsRectangle) {
  const int depths[] = {1, 2, 3, 4, 8, 15, 16, 24, 30, 32, 48, 64};
  const LONG widths[] = {1, 3, 8, 13};
  const LONG rects[][4] = {{0, 99, 0, 99}, {1, 2, 1, 2}, {2, 5, 0, 3}, {-3, 4, -1, 1},
                           {5, 13, 2, 7},  {0, 1, 3, 4}, {12, 13, 0, 9}, {13, 14, 0, 9}};
  constexpr LONG kHeight = 5;
  constexpr std::size_t kGuard = 16;
  for (int depth : depths) {
    const int bits = StoredBits(depth);
    for (LONG width : widths) {
      const int64_t packedRow = (int64_t{width} * bits + 7) / 8;
      const int64_t defaultStride = (packedRow + 3) / 4 * 4;
      for (int64_t strideKind = 0; strideKind < 3; ++strideKind) {
        const int64_t stride = strideKind == 0 ? defaultStride : packedRow + 5;
        const LONG given = strideKind == 0 ? 0 : strideKind == 1 ? static_cast<LONG>(stride)
                                                                 : -static_cast<LONG>(stride);
        for (const auto& r : rects) {
          SCOPED_TRACE(testing::Message() << "depth " << depth << ", width " << width << ", stride "
                                          << given << ", rect " << r[0] << ".." << r[1] << " x "
                                          << r[2] << ".." << r[3]);
          Bytes memory(kGuard * 2 + stride * kHeight);
          for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<BYTE>(i * 37 + 11);
          const Bytes before = memory;
          BYTE* first = memory.data() + kGuard;
          BYTE* pointer = given < 0 ? first + stride * (kHeight - 1) : first;
          ASSERT_TRUE(ClearBitmapRect(pointer, given, depth, width, kHeight, r[0], r[1], r[2], r[3]));

          // Reference: in rows of the rectangle, the bits of its columns are 0, and when it
          // reaches the right edge every bit from its first column to the stride.
          const LONG x0 = std::max<LONG>(r[0], 0), xe = std::min(r[1], width);
          const LONG y0 = std::max<LONG>(r[2], 0), ye = std::min(r[3], kHeight);
          for (LONG y = 0; y < kHeight; ++y) {
            const int64_t offset = given < 0 ? (kHeight - 1 - y) * stride : y * stride;
            const BYTE* now = memory.data() + kGuard + offset;
            const BYTE* was = before.data() + kGuard + offset;
            const int64_t begin = int64_t{x0} * bits;
            const int64_t end = xe >= width ? stride * 8 : int64_t{xe} * bits;
            for (int64_t k = 0; k < stride * 8; ++k) {
              const bool cleared = y >= y0 && y < ye && x0 <= xe && k >= begin && k < end;
              ASSERT_EQ(Bit(now, k), cleared ? false : Bit(was, k)) << "row " << y << ", bit " << k;
            }
          }
          for (std::size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory[i], before[i]);
            ASSERT_EQ(memory[memory.size() - 1 - i], before[memory.size() - 1 - i]);
          }
        }
      }
    }
  }
}

}  // namespace
