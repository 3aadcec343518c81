// The row functions called one row at a time, on the fixed vectors they are known by.

#include "lib/base/fixed_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/base/fixed_scaler.h"
#include "support/test_data.h"

namespace {

using pgr::test::Bytes;

// A scaler whose x step the row function reads.
KXFixedScaler WithXStep(int source, int destination, LONG factor, int mode) {
  KXFixedScaler scaler;
  // The y axis is held at factor 0x10000 in mode 1, so only the depths and the x step vary between
  // tests. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(scaler.Setup(source, destination, factor, mode, 0x10000, 1));
  return scaler;
}

// The destination comes in by value with chosen contents and goes back out, so a test can see
// which bits the row function left alone. The offsets a, b and c are byte distances from the start
// of the source to the other source rows.
Bytes Call(const KXFixedScaler& scaler, KXFixedRowKind kind, const Bytes& source, LONG width,
           Bytes destination, std::ptrdiff_t a = 0, std::ptrdiff_t b = 0, std::ptrdiff_t c = 0,
           bool last = false) {
  // The kind is the caller's choice, not the scaler's own RowKind, so a row function can be run
  // that Setup would not pick for these factors, such as RowThreeHalves2D with an unscaled y axis.
  const KXFixedRowFunction row = KXFixedRowFunctionFor(kind, scaler.DepthClass());
  EXPECT_NE(row, nullptr);
  // EXPECT does not stop the function, so this test keeps a missing row function from being called
  // through null.
  if (row) row(scaler, source.data(), destination.data(), width, a, b, c, last);
  return destination;
}

Bytes Pixels32(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) {
    // Shifting fixes the byte order as lowest byte first on every host: 0xA1A2A3A4 becomes A4 A3
    // A2 A1.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  return out;
}

// All sixteen bytes differ, so a swapped byte inside a pixel fails as surely as a wrong pixel.
constexpr std::uint32_t A = 0xA1A2A3A4, B = 0xB1B2B3B4, C = 0xC1C2C3C4, D = 0xD1D2D3D4;

TEST(ImageFixedRows, EnlargingRepeatsEachPixelAndCutsTheLastRun) {
  const KXFixedScaler three = WithXStep(32, 32, 0x30000, 1);
  EXPECT_EQ(Call(three, KXFixedRowKind::RowEnlargeInt, Pixels32({A, B, C}), 7, Bytes(28)),
            Pixels32({A, A, A, B, B, B, C}));
  // A mirrored run is laid from the right end, so the run cut short (C) ends up at the left.
  const KXFixedScaler mirrored = WithXStep(32, 32, -0x30000, 1);
  EXPECT_EQ(Call(mirrored, KXFixedRowKind::RowEnlargeInt, Pixels32({A, B, C}), 7, Bytes(28)),
            Pixels32({C, B, B, B, A, A, A}));
  // At 1.5, source pixel j covers floor(1.5j) up to floor(1.5(j + 1)) - 1: A takes 0, B takes 1
  // and 2, C takes 3, D takes 4 and 5.
  const KXFixedScaler half = WithXStep(32, 32, 0x18000, 1);
  EXPECT_EQ(Call(half, KXFixedRowKind::RowEnlargeFrac, Pixels32({A, B, C, D}), 6, Bytes(24)),
            Pixels32({A, B, B, C, D, D}));
  const KXFixedScaler halfMirrored = WithXStep(32, 32, -0x18000, 1);
  EXPECT_EQ(Call(halfMirrored, KXFixedRowKind::RowEnlargeFrac, Pixels32({A, B, C, D}), 6, Bytes(24)),
            Pixels32({D, D, C, B, B, A}));
}

TEST(ImageFixedRows, PackedRowsKeepTheLowBitsOfTheirLastByte) {
  // Ten 1-bit pixels fill one byte and the top two bits of the next: 10 from 0x80 joined to the
  // old low six bits of 0x3F gives 0xBF. The third byte lies past the row and stays 0x77.
  const KXFixedScaler copy1 = WithXStep(1, 1, 0x10000, 1);
  EXPECT_EQ(Call(copy1, KXFixedRowKind::RowCopy, {0x5A, 0x80, 0xFF}, 10, {0x00, 0x3F, 0x77}),
            (Bytes{0x5A, 0xBF, 0x77}));
  const KXFixedScaler sample4 = WithXStep(4, 4, 0x20000, 0);
  EXPECT_EQ(Call(sample4, KXFixedRowKind::RowSampleInt, {0x12, 0x34, 0x56}, 3, {0xEE, 0xEE}),
            (Bytes{0x13, 0x5E}));
  // Enlarged bits are gathered MSB first; mirrored, the partial byte is at the right end.
  const KXFixedScaler enlarge1 = WithXStep(1, 1, 0x30000, 1);
  // 101 tripled and cut to ten bits is 11100011 10, and the six kept bits complete 0xBF.
  EXPECT_EQ(Call(enlarge1, KXFixedRowKind::RowEnlargeInt, {0xA0}, 10, {0x00, 0x3F}),
            (Bytes{0xE3, 0xBF}));
  const KXFixedScaler mirror1 = WithXStep(1, 1, -0x30000, 1);
  // The same ten bits reversed are 01110001 11, so both new bits of the second byte are set.
  EXPECT_EQ(Call(mirror1, KXFixedRowKind::RowEnlargeInt, {0xA0}, 10, {0x00, 0x3F}),
            (Bytes{0x71, 0xFF}));
}

TEST(ImageFixedRows, SamplingTakesThePixelAtTheFlooredPosition) {
  // Positions advance by 2.5: 0, 2.5, 5, 7.5 and 10, each rounded down.
  const KXFixedScaler step = WithXStep(8, 8, 0x28000, 0);
  Bytes source(11);
  for (int i = 0; i < 11; ++i) source[i] = static_cast<BYTE>(i);
  EXPECT_EQ(Call(step, KXFixedRowKind::RowSampleFrac, source, 5, Bytes(5)), (Bytes{0, 2, 5, 7, 10}));
  // Picking reads the row at offset A, one pixel to the right.
  Bytes rows(22);
  for (int i = 0; i < 22; ++i) rows[i] = static_cast<BYTE>(i);
  const KXFixedScaler pick = WithXStep(8, 8, 0x30000, 0);
  EXPECT_EQ(Call(pick, KXFixedRowKind::RowPickInt, rows, 3, Bytes(3), 11), (Bytes{12, 15, 18}));
}

TEST(ImageFixedRows, ThirtyTwoToTwentyFourDropsTheFourthByte) {
  const KXFixedScaler copy = WithXStep(32, 24, 0x10000, 1);
  EXPECT_EQ(Call(copy, KXFixedRowKind::RowCopy, {10, 20, 30, 40, 50, 60, 70, 80}, 2, Bytes(6)),
            (Bytes{10, 20, 30, 50, 60, 70}));
}

TEST(ImageFixedRows, ThreeHalvesWeighTheNearerPixelTwice) {
  const KXFixedScaler s = WithXStep(32, 32, 0x18000, 0);
  Bytes source = {0, 0, 0, 0, 30, 30, 30, 30, 90, 90, 90, 90};
  // (2 x 0 + 30 + 1) / 3 = 10 for the first pixel and (30 + 2 x 90 + 1) / 3 = 70 for the second.
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves, source, 2, Bytes(8)),
            (Bytes{10, 10, 10, 10, 70, 70, 70, 70}));
  // Full channels must stay at 255: the rounding term may not carry into the neighbouring byte.
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves, Bytes(12, 255), 2, Bytes(8)), Bytes(8, 255));
  // An odd width leaves the last destination pixel alone; a width of 1 writes nothing.
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves, Bytes(12, 255), 3, Bytes(12, 7)),
            (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 7, 7, 7, 7}));
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves, Bytes(12, 255), 1, Bytes(4, 7)), Bytes(4, 7));

  Bytes twoRows(24, 0);
  std::fill(twoRows.begin(), twoRows.begin() + 12, 90);
  // The nearer row has two thirds of the weight: (4 x 90 + 2 x 90 + 4) / 9 = 60.
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves2D, twoRows, 2, Bytes(8), 12), Bytes(8, 60));
  // With `last` only row 0 counts.
  EXPECT_EQ(Call(s, KXFixedRowKind::RowThreeHalves2D, twoRows, 2, Bytes(8), 12, 0, 0, true),
            Bytes(8, 90));

  const KXFixedScaler s16 = WithXStep(16, 16, 0x18000, 0);
  // 565 fields: red 31, 0, 0 -> (62 + 0 + 1) / 3 = 21 and (0 + 0 + 1) / 3 = 0.
  EXPECT_EQ(Call(s16, KXFixedRowKind::RowThreeHalves, {0x00, 0xF8, 0, 0, 0, 0}, 2, Bytes(4)),
            (Bytes{0x00, 0xA8, 0x00, 0x00}));
  const KXFixedScaler s1 = WithXStep(1, 1, 0x18000, 0);
  // The triples are 100 and 110; keeping their outer bits gives 1 0 1 0, and the low four bits
  // stay as they were.
  EXPECT_EQ(Call(s1, KXFixedRowKind::RowThreeHalves, {0b10011000}, 4, {0x0F}),
            (Bytes{0b10100000 | 0x0F}));  // a and c of each triple
}

TEST(ImageFixedRows, BoxesAverageEachChannelApart) {
  const KXFixedScaler box2 = WithXStep(16, 16, 0x20000, 0);
  // One red of 31 among four pixels gives 31 / 4 = 7, rounded down, and 7 << 11 is 0x3800.
  EXPECT_EQ(Call(box2, KXFixedRowKind::RowBox2Int, {0x00, 0xF8, 0, 0, 0, 0, 0, 0}, 1, Bytes(2), 4),
            (Bytes{0x00, 0x38}));
  EXPECT_EQ(Call(box2, KXFixedRowKind::RowBox2Int, Bytes(8, 0xFF), 1, Bytes(2), 4),
            (Bytes{0xFF, 0xFF}));
  const KXFixedScaler box2x555 = WithXStep(15, 15, 0x20000, 0);
  // The unused top bit of a 555 pixel comes out clear after averaging, though it was set in the
  // source.
  EXPECT_EQ(Call(box2x555, KXFixedRowKind::RowBox2Int, Bytes(8, 0xFF), 1, Bytes(2), 4),
            (Bytes{0xFF, 0x7F}));

  // 24 bits: byte 0 with byte 0 of the neighbour, three bytes apart.
  const KXFixedScaler box24 = WithXStep(24, 24, 0x20000, 0);
  const Bytes rows24 = {100, 0, 0, 200, 0, 0, 0, 8, 0, 0, 8, 0};
  // Byte 0 is (100 + 200 + 0 + 0) / 4 = 75 and byte 1 is (8 + 8) / 4 = 4.
  EXPECT_EQ(Call(box24, KXFixedRowKind::RowBox2Int, rows24, 1, Bytes(3), 6), (Bytes{75, 4, 0}));

  const KXFixedScaler box3 = WithXStep(32, 32, 0x30000, 0);
  Bytes block(4 * 16 * 2, 80);  // 4 rows of 8 pixels, stride 32
  // Each fourth byte holds its own index, so the result tells which taps were read.
  for (std::size_t i = 3; i < block.size(); i += 4) block[i] = static_cast<BYTE>(i);
  // Pixel 0 carries the top-left fourth byte; pixel 1, the last, averages all four bytes of
  // its eight edge taps: (15 + 19 + 23 + 47 + 51 + 55 + 79 + 83) >> 3 = 46.
  const Bytes out = Call(box3, KXFixedRowKind::RowBox3Int, block, 2, Bytes(8), 32, 64, 96);
  EXPECT_EQ(out, (Bytes{80, 80, 80, 3, 80, 80, 80, 46}));

  const KXFixedScaler box4 = WithXStep(1, 1, 0x40000, 0);
  // Rows of one byte each: 7 and 8 of the 16 bits of a 4 x 4 box set.
  EXPECT_EQ(Call(box4, KXFixedRowKind::RowBox4Int, {0xF0, 0xE0, 0x00, 0x00}, 1, {0x00}, 1, 2, 3),
            (Bytes{0x00}));
  // Half the box is enough to set the bit: (8 + 8) >> 4 = 1, while (7 + 8) >> 4 = 0.
  EXPECT_EQ(Call(box4, KXFixedRowKind::RowBox4Int, {0xF0, 0xF0, 0x00, 0x00}, 1, {0x00}, 1, 2, 3),
            (Bytes{0x80}));
}

TEST(ImageFixedRows, DepthsFourAndEightNeverAverage) {
  for (auto cls : {KXFixedDepthClass::Bits4, KXFixedDepthClass::Bits8}) {
    for (auto kind : {KXFixedRowKind::RowThreeHalves, KXFixedRowKind::RowThreeHalves2D,
                      KXFixedRowKind::RowBox2Int, KXFixedRowKind::RowBox3Frac,
                      KXFixedRowKind::RowBox4Int}) {
      // A null pointer is how the lookup says that a depth class has no such row function.
      EXPECT_EQ(KXFixedRowFunctionFor(kind, cls), nullptr);
    }
    EXPECT_NE(KXFixedRowFunctionFor(KXFixedRowKind::RowPickInt, cls), nullptr);
  }
  // Picking is the reverse case: present for the two classes above, absent at 32 bits.
  EXPECT_EQ(KXFixedRowFunctionFor(KXFixedRowKind::RowPickInt, KXFixedDepthClass::Bits32), nullptr);
  EXPECT_EQ(KXFixedRowFunctionFor(KXFixedRowKind::None, KXFixedDepthClass::Bits32), nullptr);
}

}  // namespace
