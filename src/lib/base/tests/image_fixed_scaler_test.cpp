/*
 * Checks the fixed-point scaler against hand-worked vectors and against a slow reference that
 * defines each pixel on its own. Setup settles row kind, driver, steps and row offsets; RowCalls
 * turns these into destination rows with their source rows, and ExpectedRow into pixel values.
 * RunScenario evaluates the reference twice, first only to learn which pixels are read so that
 * buffers can be sized, then on real data, and compares whole buffers. Since the reference takes
 * kind and steps from the scaler under test, a wrong choice in Setup shows up in the table test
 * and not in these comparisons.
 */
#include "lib/base/fixed_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "support/test_data.h"

namespace {

using pgr::test::Bytes;
using std::int64_t;
using Kind = KXFixedRowKind;
using Driver = KXFixedDriverKind;
using Class = KXFixedDepthClass;

// ---- Setup

struct SetupCase {
  // Depths as requested, 3 and 15 included; the scaler reports these back separately from the
  // effective widths it works with.
  int source, destination;
  // Factors are 16.16 fixed point. Mode 0 reads one as source pixels per destination pixel, mode 1
  // as a magnification, so 0x20000 halves in mode 0 and doubles in mode 1.
  LONG xFactor;
  int xMode;
  LONG yFactor;
  int yMode;
  // Kinds ending in Frac belong to x steps with a nonzero low half, those ending in Int to whole
  // steps.
  Kind kind;
  Driver driver;
  // The expected step counts source pixels per destination pixel when reducing and destination
  // pixels per source pixel when enlarging, so it means nothing without the two flags below. Mode
  // 1 with 0x8000 therefore gives 2^32 / 0x8000 = 0x20000 and no enlarging.
  LONG xStep, yStep;
  // Distances in source rows from the current row to the further rows a row function may read;
  // negative when y is mirrored.
  SHORT offsets[3];
  bool xEnlarging, yEnlarging;
};

TEST(ImageFixedScaler, SetupPicksTheRowFunctionAndDriverOnce) {
  const SetupCase cases[] = {
      // The screen decoder's magnifications.
      {16, 16, 0x40000, 1, 0x40000, 1, Kind::RowEnlargeInt, Driver::DriveRowsIntegral, 0x40000, 0x40000, {1, 2, 3}, true, true},
      {8, 8, 0x10000, 1, 0x10000, 1, Kind::RowCopy, Driver::DriveRowsIntegral, 0x10000, 0x10000, {1, 2, 3}, false, false},
      {15, 15, 0x20000, 1, 0x20000, 1, Kind::RowEnlargeInt, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, true, true},
      {3, 3, 0x30000, 1, 0x30000, 1, Kind::RowEnlargeInt, Driver::DriveRowsIntegral, 0x30000, 0x30000, {1, 2, 3}, true, true},
      // A source step of 2, and a magnification of 0.5, both halve with a 2 x 2 box.
      {32, 32, 0x20000, 0, 0x20000, 0, Kind::RowBox2Int, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, false, false},
      {32, 32, 0x8000, 1, 0x8000, 1, Kind::RowBox2Int, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, false, false},
      {32, 32, 0x8000, 0, 0x8000, 0, Kind::RowEnlargeInt, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, true, true},
      // A factor of 3/65536 is a step of 2^32 / 3.
      {32, 32, 3, 1, 0x10000, 1, Kind::RowSampleFrac, Driver::DriveRowsIntegral, 0x55555555, 0x10000, {1, 2, 3}, false, false},
      {32, 24, 0x10000, 1, 0x10000, 1, Kind::RowCopy, Driver::DriveRowsIntegral, 0x10000, 0x10000, {1, 2, 3}, false, false},
      {32, 32, 0x18000, 0, 0x18000, 0, Kind::RowThreeHalves2D, Driver::DriveRowsThreeHalves, 0x18000, 0x18000, {1, 3, 4}, false, false},
      {32, 32, 0x18000, 0, 0x10000, 0, Kind::RowThreeHalves, Driver::DriveRowsIntegral, 0x18000, 0x10000, {1, 2, 3}, false, false},
      {16, 16, 0x1C000, 0, 0x30000, 0, Kind::RowThreeHalves, Driver::DriveRowsIntegral, 0x1C000, 0x30000, {1, 2, 3}, false, false},
      // A magnification of 1.5 rows is a fractional enlargement, and never mixes rows.
      {32, 32, 0x18000, 0, 0x18000, 1, Kind::RowThreeHalves, Driver::DriveRowsFractional, 0x18000, 0x18000, {1, 3, 4}, false, true},
      {8, 8, 0x18000, 0, 0x18000, 0, Kind::RowSampleFrac, Driver::DriveRowsThreeHalves, 0x18000, 0x18000, {1, 3, 4}, false, false},
      {8, 8, 0x30000, 0, 0x30000, 0, Kind::RowPickInt, Driver::DriveRowsIntegral, 0x30000, 0x30000, {1, 2, 3}, false, false},
      {4, 3, 0x38000, 0, 0x40000, 0, Kind::RowPickFrac, Driver::DriveRowsIntegral, 0x38000, 0x40000, {1, 2, 3}, false, false},
      {8, 8, 0x20000, 0, 0x20000, 0, Kind::RowSampleInt, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, false, false},
      {1, 1, 0x30000, 0, 0x30000, 0, Kind::RowBox3Int, Driver::DriveRowsIntegral, 0x30000, 0x30000, {1, 2, 3}, false, false},
      {24, 24, 0x28000, 0, 0x20000, 0, Kind::RowBox2Frac, Driver::DriveRowsIntegral, 0x28000, 0x20000, {1, 2, 3}, false, false},
      {32, 32, 0x60000, 0, 0x60000, 0, Kind::RowBox4Int, Driver::DriveRowsIntegral, 0x60000, 0x60000, {1, 3, 4}, false, false},
      {32, 32, 0x30000, 0, 0x14000, 0, Kind::RowSampleInt, Driver::DriveRowsFractional, 0x30000, 0x14000, {1, 2, 3}, false, false},
      {32, 32, 0x20000, 1, 0x20000, 0, Kind::RowEnlargeInt, Driver::DriveRowsIntegral, 0x20000, 0x20000, {1, 2, 3}, true, false},
      // Mirrors: offsets go up, and a mirrored step is never three-halves or a copy.
      {32, 32, -0x20000, 0, -0x20000, 0, Kind::RowBox2Int, Driver::DriveRowsIntegral, -0x20000, -0x20000, {-1, -2, -3}, false, false},
      {32, 32, -0x10000, 1, 0x10000, 1, Kind::RowSampleInt, Driver::DriveRowsIntegral, -0x10000, 0x10000, {1, 2, 3}, false, false},
      {32, 32, -0x18000, 0, 0x20000, 0, Kind::RowSampleFrac, Driver::DriveRowsIntegral, -0x18000, 0x20000, {1, 2, 3}, false, false},
      {32, 32, 0x7FFF0000, 0, 0x10000, 0, Kind::RowSampleInt, Driver::DriveRowsIntegral, 0x7FFF0000, 0x10000, {1, 2, 3}, false, false},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << "->" << c.destination << " x 0x" << std::hex
                                    << c.xFactor << "/" << c.xMode << " y 0x" << c.yFactor << "/"
                                    << c.yMode);
    KXFixedScaler s;
    // Stops here on failure, because a refused Setup resets the fields compared below.
    ASSERT_TRUE(s.Setup(c.source, c.destination, c.xFactor, c.xMode, c.yFactor, c.yMode));
    EXPECT_TRUE(s.IsSet());
    EXPECT_EQ(s.RowKind(), c.kind);
    EXPECT_EQ(s.DriverKind(), c.driver);
    // Looking the function up again by kind and depth class ties the stored pointer to both.
    EXPECT_EQ(s.RowFunction(), KXFixedRowFunctionFor(c.kind, s.DepthClass()));
    EXPECT_EQ(s.XStep(), c.xStep);
    EXPECT_EQ(s.YStep(), c.yStep);
    EXPECT_EQ(s.RowOffset1(), c.offsets[0]);
    EXPECT_EQ(s.RowOffset2(), c.offsets[1]);
    EXPECT_EQ(s.RowOffset3(), c.offsets[2]);
    EXPECT_EQ(s.XEnlarging(), c.xEnlarging);
    EXPECT_EQ(s.YEnlarging(), c.yEnlarging);
    EXPECT_EQ(s.SourceDepth(), c.source);
    EXPECT_EQ(s.DestinationDepth(), c.destination);
  }
}

TEST(ImageFixedScaler, DepthsTakeTheirEffectiveWidths) {
  // Each entry is the requested source and destination depth followed by the effective ones.
  // Pixels of depth 3 occupy 4 bits and those of depth 15 occupy 16, so addresses and strides have
  // to use the effective values.
  const int pairs[][4] = {{3, 3, 4, 4}, {3, 4, 4, 4}, {4, 3, 4, 4}, {15, 15, 16, 16},
                          {32, 24, 32, 24}, {1, 1, 1, 1}, {24, 24, 24, 24}};
  for (const auto& p : pairs) {
    KXFixedScaler s;
    ASSERT_TRUE(s.Setup(p[0], p[1], 0x20000, 1, 0x20000, 1));
    EXPECT_EQ(s.EffectiveSourceDepth(), p[2]);
    EXPECT_EQ(s.EffectiveDestinationDepth(), p[3]);
  }
}

TEST(ImageFixedScaler, ARefusedSetupPutsEveryFieldBack) {
  // The first two entries overflow: 2^32 / 2 is 0x80000000, beyond a signed 32-bit step, whereas a
  // factor of 3 still fits. 0x7FFF0001 is one above the largest step the table above accepts. The
  // rest try a zero factor, INT_MIN, an unknown mode, and depths or depth pairs that are not
  // supported.
  const struct {
    int source, destination;
    LONG xFactor;
    int xMode;
    LONG yFactor;
    int yMode;
  } bad[] = {{32, 32, 2, 1, 0x10000, 1},         {32, 32, 0x10000, 1, -2, 0},
             {32, 32, 0, 0, 0x10000, 1},         {32, 32, 0x7FFF0001, 0, 0x10000, 1},
             {32, 32, INT_MIN, 0, 0x10000, 1},   {32, 32, 0x10000, 2, 0x10000, 1},
             {24, 32, 0x10000, 1, 0x10000, 1},   {16, 15, 0x10000, 1, 0x10000, 1},
             {2, 2, 0x10000, 1, 0x10000, 1},     {8, 4, 0x10000, 1, 0x10000, 1},
             {0, 32, 0x10000, 1, 0x10000, 1},    {33, 32, 0x10000, 1, 0x10000, 1},
             {32, 12, 0x10000, 1, 0x10000, 1},   {12, 12, 0x10000, 1, 0x10000, 1}};
  for (const auto& b : bad) {
    KXFixedScaler s;
    // A good Setup comes first, with a mirrored y axis and 16-bit pixels, so that depths, steps,
    // kind, driver and offsets all differ from the defaults and the reset can be seen.
    ASSERT_TRUE(s.Setup(16, 16, 0x30000, 0, -0x30000, 0));
    EXPECT_FALSE(s.Setup(b.source, b.destination, b.xFactor, b.xMode, b.yFactor, b.yMode));
    EXPECT_FALSE(s.IsSet());
    EXPECT_EQ(s.RowFunction(), nullptr);
    EXPECT_EQ(s.RowKind(), Kind::None);
    EXPECT_EQ(s.DriverKind(), Driver::None);
    EXPECT_EQ(s.XStep(), 0x10000);
    EXPECT_EQ(s.YStep(), 0x10000);
    EXPECT_EQ(s.SourceDepth(), 32);
    EXPECT_EQ(s.DestinationDepth(), 32);
    EXPECT_EQ(s.EffectiveSourceDepth(), 32);
    EXPECT_EQ(s.EffectiveDestinationDepth(), 32);
    EXPECT_EQ(s.RowOffset1(), 1);
    EXPECT_EQ(s.RowOffset2(), 2);
    EXPECT_EQ(s.RowOffset3(), 3);
    EXPECT_FALSE(s.XEnlarging());
    EXPECT_FALSE(s.YEnlarging());
    // Otherwise plausible arguments: the run has to fail only because no setup is in force.
    BYTE pixel[4] = {};
    EXPECT_FALSE(s.ScaleRect(pixel, pixel, 0, 0, 1, 1, 4, 4));
  }
}

// ---- Runs on fixed vectors

TEST(ImageFixedScaler, FourTimesSixteenBitsMakesBlocksOfEachPixel) {
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(16, 16, 0x40000, 1, 0x40000, 1));
  const std::uint16_t source[2][2] = {{0x1111, 0x2222}, {0x3333, 0x4444}};
  std::uint16_t destination[8][8] = {};
  // Width and height count destination pixels, while the strides are in bytes: two 16-bit pixels
  // make 4, eight make 16.
  ASSERT_TRUE(s.ScaleRect(source, destination, 0, 0, 8, 8, 4, 16));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(destination[y][x], source[y / 4][x / 4]) << x << "," << y;
  }
}

TEST(ImageFixedScaler, EnlargingWritesExactlyTheRowsAskedFor) {
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(8, 8, 0x30000, 1, 0x30000, 1));
  const BYTE source[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  // One spare column and three spare rows hold 0xEE. The third source row would cover rows 6 to 8
  // and the second pixel columns 3 to 5, so both runs have to be cut, at row 6 and column 4.
  Bytes destination(6 * 10, 0xEE);
  ASSERT_TRUE(s.ScaleRect(source, destination.data(), 0, 0, 5, 7, 2, 6));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 6; ++x) {
      const BYTE expected = y < 7 && x < 5 ? source[y / 3][x / 3] : 0xEE;
      EXPECT_EQ(destination[y * 6 + x], expected) << x << "," << y;
    }
  }
}

TEST(ImageFixedScaler, ThreeHalvesReductionWritesRowsInPairs) {
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(8, 8, 0x10000, 0, 0x18000, 0));
  ASSERT_EQ(s.DriverKind(), Driver::DriveRowsThreeHalves);
  BYTE source[9][1];
  for (int y = 0; y < 9; ++y) source[y][0] = static_cast<BYTE>(10 + y);
  Bytes destination(5, 0xEE);
  // Five rows hold two whole pairs. They come from source rows 0 and 2, then 3 and 5; at 8 bits
  // nothing is averaged, so the middle row of each three is dropped. The odd fifth row is left
  // alone.
  ASSERT_TRUE(s.ScaleRect(source, destination.data(), 0, 0, 1, 5, 1, 1));
  EXPECT_EQ(destination, (Bytes{10, 12, 13, 15, 0xEE}));
}

TEST(ImageFixedScaler, CopyingAtStepOneIsAPlainCopy) {
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(8, 8, 0x10000, 1, 0x10000, 1));
  BYTE source[4][5];
  for (int i = 0; i < 20; ++i) source[i / 5][i % 5] = static_cast<BYTE>(i);
  BYTE destination[3][3] = {};
  // Starts at column 1, row 1, and uses different strides on the two sides, so a mixed-up stride
  // or start offset would show.
  ASSERT_TRUE(s.ScaleRect(source, destination, 1, 1, 3, 3, 5, 3));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(destination[y][x], source[y + 1][x + 1]);
  }
}

// ---- The reference: every destination pixel from the source pixels it is defined by.

std::uint32_t GetPx(const BYTE* row, int64_t x, int bits) {
  if (bits < 8) {
    // Packed pixels run from the high bits down. For the 1-bit pixel 10, the byte is 10 >> 3 = 1
    // and the shift 8 - 1 - 2 = 5.
    const int64_t bit = x * bits;
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
  }
  std::uint32_t v = 0;
  for (int b = 0; b < bits / 8; ++b) v |= std::uint32_t{row[x * (bits / 8) + b]} << (8 * b);
  return v;
}

void SetPx(BYTE* row, int64_t x, int bits, std::uint32_t v) {
  if (bits < 8) {
    const int64_t bit = x * bits;
    const int shift = 8 - bits - static_cast<int>(bit & 7);
    // The mask protects the other pixels in the byte, which have to keep their old value when a
    // row ends inside a byte.
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = static_cast<BYTE>((row[bit >> 3] & ~mask) | ((v << shift) & mask));
    return;
  }
  for (int b = 0; b < bits / 8; ++b) row[x * (bits / 8) + b] = static_cast<BYTE>(v >> (8 * b));
}

// Channels of a pixel as the averaging kinds see them.
std::vector<unsigned> Channels(std::uint32_t v, Class c) {
  // The order has to match Compose, and the fourth byte of a 32-bit pixel must stay last, since
  // the 3 x 3 box addresses it as index 3. Depth 15 drops the top bit, so averaged pixels have it
  // clear while copied ones keep it.
  switch (c) {
    case Class::Bits16: return {(v >> 11) & 31, (v >> 5) & 63, v & 31};
    case Class::Bits15: return {(v >> 10) & 31, (v >> 5) & 31, v & 31};
    case Class::Bits24:
    case Class::Bits32To24: return {v & 255, (v >> 8) & 255, (v >> 16) & 255};
    case Class::Bits32: return {v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24};
    default: return {v};
  }
}

std::uint32_t Compose(const std::vector<unsigned>& ch, Class c) {
  // Nothing is masked here, so a channel above its range would spill into its neighbour. The
  // averages cannot get there: their weights add up to the divisor and the rounding terms are
  // smaller than it.
  switch (c) {
    case Class::Bits16: return (ch[0] << 11) | (ch[1] << 5) | ch[2];
    case Class::Bits15: return (ch[0] << 10) | (ch[1] << 5) | ch[2];
    case Class::Bits24:
    case Class::Bits32To24: return ch[0] | (ch[1] << 8) | (ch[2] << 16);
    case Class::Bits32: return ch[0] | (ch[1] << 8) | (ch[2] << 16) | (ch[3] << 24);
    default: return ch[0];
  }
}

struct RowCall {
  // Rows count from the start row and may be negative; a, b and c are distances from sourceRow to
  // the rows it is mixed with.
  int64_t destinationRow, sourceRow, a, b, c;
  // Set for the final row or pair, where row functions that would look further down restrict
  // themselves to nearer rows.
  bool last;
};

// The destination rows a run defines, each from its source rows, independent of how the
// scaler produces them (enlarged rows are copies in the scaler, calls here).
std::vector<RowCall> RowCalls(const KXFixedScaler& s, int64_t height) {
  std::vector<RowCall> calls;
  const int64_t ys = s.YStep();
  const int64_t a = s.RowOffset1(), b = s.RowOffset2(), c = s.RowOffset3();
  if (s.YEnlarging()) {
    const int64_t step = ys < 0 ? -ys : ys;
    const int64_t dir = ys < 0 ? -1 : 1;
    for (int64_t j = 0;; ++j) {
      // Source row j fills destination rows from up to, but not including, to. With a step of 1.5
      // and height 5, row 0 fills 0, row 1 fills 1 and 2, row 2 fills 3, and row 3 is cut to row
      // 4. In a mirrored run the source still moves forward while the destination moves up.
      const int64_t from = j * step >> 16, to = (j + 1) * step >> 16;
      if (from >= height) break;
      for (int64_t r = from; r < std::min(to, height); ++r) calls.push_back({r * dir, j, a, b, c, false});
    }
  } else if (s.DriverKind() == Driver::DriveRowsThreeHalves) {
    // Three source rows make two destination rows. The first starts at the top row of the three
    // and mixes in the middle one; the second starts at the bottom row and reaches back to the
    // middle through -a. For p = 1 that is source rows 3 and 5, both mixed with 4. An odd height
    // leaves its last row without a call.
    const int64_t q = ys < 0 ? -1 : 1;
    for (int64_t p = 0; p < height / 2; ++p) {
      const bool last = p == height / 2 - 1;
      calls.push_back({2 * p, 3 * q * p, a, b, c, last});
      calls.push_back({2 * p + 1, 3 * q * p + q + a, -a, b, c, last});
    }
  } else {
    // The right shift rounds towards minus infinity for mirrored steps too: a step of -2.25 takes
    // row 1 from source row -3, not -2.
    for (int64_t r = 0; r < height; ++r) calls.push_back({r, (r * ys) >> 16, a, b, c, r == height - 1});
  }
  return calls;
}

using Reader = std::function<std::uint32_t(int64_t row, int64_t column)>;

// The pixels of one destination row; nullopt for a pixel the kind leaves alone.
std::vector<std::optional<std::uint32_t>> ExpectedRow(const KXFixedScaler& s, const RowCall& call,
                                                      int64_t width, const Reader& read) {
  const Class cls = s.DepthClass();
  const int64_t step = s.XStep();
  const bool frac = (step & 0xFFFF) != 0;
  // Both forms give the floor of i x step; a mirrored step of -1.5 puts pixel 1 at -2.
  const auto pos = [&](int64_t i) { return frac ? (i * step) >> 16 : i * (step >> 16); };
  // The boxes walk this array in order, so the offsets decide which rows they average. With
  // offsets 1, 3 and 4 a 4 x 4 box takes rows 0, 1, 3 and 4, while its columns remain adjacent.
  const int64_t rows[4] = {call.sourceRow, call.sourceRow + call.a, call.sourceRow + call.b,
                           call.sourceRow + call.c};
  const auto px = [&](int row, int64_t column) { return read(rows[row], column); };
  const auto fix = [&](std::uint32_t v) { return cls == Class::Bits32To24 ? v & 0xFFFFFF : v; };
  std::vector<std::optional<std::uint32_t>> out(static_cast<std::size_t>(width));
  const Kind kind = s.RowKind();

  // Enlargements: source pixel j covers floor(j x step) .. floor((j + 1) x step) - 1.
  std::vector<int64_t> cover;
  if (kind == Kind::RowEnlargeInt || kind == Kind::RowEnlargeFrac) {
    const int64_t m = step < 0 ? -step : step;
    // Whole runs are appended, so the list can end up longer than the width; the surplus is never
    // looked at.
    for (int64_t j = 0; static_cast<int64_t>(cover.size()) < width; ++j) {
      for (int64_t t = (j * m) >> 16; t < (((j + 1) * m) >> 16); ++t) cover.push_back(j);
    }
  }
  for (int64_t i = 0; i < width; ++i) {
    const int64_t x = pos(i);
    switch (kind) {
      case Kind::RowCopy: out[i] = fix(px(0, i)); break;
      case Kind::RowSampleFrac:
      case Kind::RowSampleInt: out[i] = fix(px(0, x)); break;
      case Kind::RowPickFrac:
      // Column x + 1 in the row at distance a is the centre of a 3 x 3 block when both steps are
      // 3.
      case Kind::RowPickInt: out[i] = px(1, x + 1); break;
      case Kind::RowEnlargeInt:
      // Mirrored runs are counted from the right end, which moves the cut run to the left.
      case Kind::RowEnlargeFrac: out[i] = fix(px(0, cover[step > 0 ? i : width - 1 - i])); break;
      case Kind::RowThreeHalves:
      case Kind::RowThreeHalves2D: {
        // Pixels are made in pairs, so the last one of an odd width stays empty and its
        // destination bits must not change.
        if (i >= width / 2 * 2) break;
        const int64_t p = i / 2;
        const bool second = i % 2 == 1;
        const bool two = kind == Kind::RowThreeHalves2D && !call.last;
        if (cls == Class::Bits1) {
          if (!two) {
            // Weighing the nearer bit twice gives that bit back: (2 + 0 + 1) / 3 = 1 and (0 + 1 +
            // 1) / 3 = 0, so no sum is needed.
            out[i] = px(0, 3 * p + (second ? 2 : 0));
          } else {
            const unsigned a0 = px(0, 3 * p), a1 = px(0, 3 * p + 1), a2 = px(0, 3 * p + 2);
            const unsigned b0 = px(1, 3 * p), b1 = px(1, 3 * p + 1), b2 = px(1, 3 * p + 2);
            // Five ninths are needed to set the bit: a0 alone gives (4 + 4) / 9 = 0, a0 with a1
            // gives (6 + 4) / 9 = 1.
            out[i] = second ? (2 * a1 + 4 * a2 + b1 + 2 * b2 + 4) / 9 : (4 * a0 + 2 * a1 + 2 * b0 + b1 + 4) / 9;
          }
          break;
        }
        const auto a0 = Channels(px(0, 3 * p), cls), a1 = Channels(px(0, 3 * p + 1), cls),
                   a2 = Channels(px(0, 3 * p + 2), cls);
        std::vector<unsigned> ch(a0.size());
        for (std::size_t k = 0; k < ch.size(); ++k) {
          if (!two) {
            ch[k] = second ? (a1[k] + 2 * a2[k] + 1) / 3 : (2 * a0[k] + a1[k] + 1) / 3;
          } else {
            const auto b0 = Channels(px(1, 3 * p), cls), b1 = Channels(px(1, 3 * p + 1), cls),
                       b2 = Channels(px(1, 3 * p + 2), cls);
            // The weights 4, 2, 2 and 1 are the products of two thirds and one third along both
            // axes; adding 4 rounds to the nearest ninth.
            ch[k] = second ? (2 * a1[k] + 4 * a2[k] + b1[k] + 2 * b2[k] + 4) / 9
                           : (4 * a0[k] + 2 * a1[k] + 2 * b0[k] + b1[k] + 4) / 9;
          }
        }
        out[i] = Compose(ch, cls);
        break;
      }
      case Kind::RowBox2Frac:
      case Kind::RowBox2Int:
      case Kind::RowBox4Frac:
      case Kind::RowBox4Int: {
        const int n = kind == Kind::RowBox2Frac || kind == Kind::RowBox2Int ? 2 : 4;
        // Channels(0) is used only for its length, the number of channels in this depth class.
        std::vector<unsigned> sum(Channels(0, cls).size());
        for (int r = 0; r < n; ++r) {
          for (int col = 0; col < n; ++col) {
            const auto ch = Channels(px(r, x + col), cls);
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += ch[k];
          }
        }
        if (cls == Class::Bits1) {
          // Single bits round up at exactly half: 2 of 4 or 8 of 16 set bits give 1.
          out[i] = n == 2 ? (sum[0] + 2) >> 2 : (sum[0] + 8) >> 4;
        } else {
          // Colour channels are cut down, not rounded: a sum of 31 over four pixels gives 7.
          for (unsigned& v : sum) v /= n * n;
          out[i] = Compose(sum, cls);
        }
        break;
      }
      case Kind::RowBox3Frac:
      case Kind::RowBox3Int: {
        if (cls == Class::Bits1) {
          unsigned count = 0;
          for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) count += px(r, x + col);
          }
          // Five or more of the nine bits give 1: (5 + 3) >> 3 = 1 and (4 + 3) >> 3 = 0.
          out[i] = (count + 3) >> 3;
          break;
        }
        // The weighted form reads a fourth column and a fourth row, which may not exist at the
        // right or bottom edge. Depths 15 and 16 use the smaller form everywhere.
        const bool edge = call.last || i == width - 1 || cls == Class::Bits15 || cls == Class::Bits16;
        std::vector<unsigned> result(Channels(0, cls).size());
        if (edge) {
          // Eight of the nine pixels, leaving out the bottom right one, so that the division
          // becomes a shift by 3.
          const int taps[8][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}};
          for (const auto& t : taps) {
            const auto ch = Channels(px(t[0], x + t[1]), cls);
            for (std::size_t k = 0; k < result.size(); ++k) result[k] += ch[k];
          }
          for (unsigned& v : result) v >>= 3;
        } else {
          // Weights in quarters.
          const int w[4][4] = {{1, 2, 2, 1}, {2, 4, 4, 2}, {2, 2, 2, 2}, {1, 2, 2, 1}};
          for (std::size_t k = 0; k < 3; ++k) {
            // Three separate sums, because halves and quarters are cut down each on their own.
            // With a half sum of 3 and a quarter sum of 3 that gives 1 + 0, where one common sum
            // would give 9 / 4 = 2.
            unsigned quarter = 0, half = 0, one = 0;
            for (int r = 0; r < 4; ++r) {
              for (int col = 0; col < 4; ++col) {
                const unsigned v = Channels(px(r, x + col), cls)[k];
                (w[r][col] == 1 ? quarter : w[r][col] == 2 ? half : one) += v;
              }
            }
            // The weights add up to 32 quarters, that is 8 whole pixels, so the shift by 3 keeps a
            // flat area unchanged.
            result[k] = ((half >> 1) + (quarter >> 2) + one) >> 3;
          }
          // Away from the edges the fourth byte is copied from the top-left pixel; the edge form
          // above averages it like the others.
          if (cls == Class::Bits32) result[3] = Channels(px(0, x), cls)[3];
        }
        out[i] = Compose(result, cls);
        break;
      }
      default:
        // A kind the reference does not know fails the test instead of passing as pixels left
        // alone.
        ADD_FAILURE() << "kind without reference";
    }
  }
  return out;
}

// A run over buffers sized from what the reference reads, with guard bytes around both.
struct Scenario {
  int source, destination;
  LONG xFactor;
  int xMode;
  LONG yFactor;
  int yMode;
};

// Guard bytes stand before and after each buffer. A write into those of the destination breaks the
// whole-buffer comparison; a read from those of the source tends to alter the result.
constexpr std::size_t kGuard = 48;
constexpr BYTE kGuardByte = 0xC5;

void Fill(BYTE* p, std::size_t n, std::uint32_t seed) {
  for (std::size_t i = 0; i < n; ++i) {
    // A repeatable generator whose unsigned overflow wraps by definition. The byte is taken from
    // bit 16 upwards because the lowest bits of such a sequence repeat after a few steps.
    seed = seed * 1103515245u + 12345u;
    p[i] = static_cast<BYTE>(seed >> 16);
  }
}

struct Extent {
  // Starts with lo above hi, which is how the code below recognises that nothing was added.
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  void Add(int64_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

void RunScenario(const Scenario& sc, LONG width, LONG height, int64_t extraStride) {
  SCOPED_TRACE(testing::Message() << sc.source << "->" << sc.destination << " x 0x" << std::hex
                                  << sc.xFactor << "/" << sc.xMode << " y 0x" << sc.yFactor << "/"
                                  << sc.yMode << std::dec << ", " << width << "x" << height
                                  << ", stride +" << extraStride);
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(sc.source, sc.destination, sc.xFactor, sc.xMode, sc.yFactor, sc.yMode));
  const int sb = s.EffectiveSourceDepth(), db = s.EffectiveDestinationDepth();
  const std::vector<RowCall> calls = RowCalls(s, height);

  // Which source pixels, relative to the start pixel, the reference reads.
  Extent rows, columns, destinationRows;
  // Returning zero is enough here, since the positions the reference reads never depend on pixel
  // values.
  const Reader probe = [&](int64_t r, int64_t c) {
    rows.Add(r);
    columns.Add(c);
    return 0u;
  };
  for (const RowCall& call : calls) {
    ExpectedRow(s, call, width, probe);
    destinationRows.Add(call.destinationRow);
  }
  // A run that reads nothing (three halves one pixel or one row wide) gets one pixel.
  if (rows.hi < rows.lo) {
    rows.Add(0);
    columns.Add(0);
  }
  // Keeps lo at zero or below even when there are no calls, as for three halves with a height of
  // 1; firstRow is derived from it.
  destinationRows.Add(0);

  // Source: the start pixel where mirrored walks have room to its left and above, on a
  // byte boundary for packed pixels.
  const int64_t perByte = sb < 8 ? 8 / sb : 1;
  // Rounded up to a whole byte because ScaleRect refuses a packed start inside one. With 4-bit
  // pixels and a lowest column of -5, the start is (5 + 1) / 2 x 2 = 6.
  const int64_t sourceX = (std::max<int64_t>(-columns.lo, 0) + perByte - 1) / perByte * perByte;
  const int64_t sourceY = std::max<int64_t>(-rows.lo, 0);
  const int64_t sourceWidth = sourceX + columns.hi + 1;
  const int64_t sourceHeight = sourceY + rows.hi + 1;
  // Bits are rounded up to whole bytes before the padding is added: 13 pixels of 1 bit take 2
  // bytes.
  const int64_t sourceStride = (sourceWidth * sb + 7) / 8 + extraStride;
  Bytes source(kGuard * 2 + sourceStride * sourceHeight, kGuardByte);
  BYTE* sourceBits = source.data() + kGuard;
  Fill(sourceBits, sourceStride * sourceHeight, 77u + width * 3 + height);

  // Destination: `height` rows, the pointer at the row a negative enlargement starts from.
  const int64_t rowBytes = (int64_t{width} * db + 7) / 8;
  const int64_t destinationStride = rowBytes + extraStride;
  Bytes destination(kGuard * 2 + destinationStride * height, kGuardByte);
  // Varied contents instead of zeros, so that bits wrongly cleared or overwritten in a partly used
  // byte are noticed.
  Fill(destination.data() + kGuard, destinationStride * height, 5u + width);
  // An upward enlargement of height 7 writes rows 0 to -6, so the pointer has to start at row 6 of
  // the buffer.
  const int64_t firstRow = -destinationRows.lo;
  BYTE* destinationStart = destination.data() + kGuard + firstRow * destinationStride;

  // Starting from a copy means that guards, padding and pixels left alone are expected to stay as
  // they are.
  Bytes expected = destination;
  Extent readBytes;
  const Reader read = [&](int64_t r, int64_t c) {
    const int64_t row = (sourceY + r) * sourceStride;
    const int64_t column = sourceX + c;
    readBytes.Add(row + (column * sb >> 3));
    // Records the last byte the pixel touches, as the line before records the first: 24-bit column
    // 1 spans bytes 3 to 5.
    readBytes.Add(row + (((column + 1) * sb + 7) >> 3) - 1);
    return GetPx(sourceBits + row, column, sb);
  };
  Extent writeBytes;
  for (const RowCall& call : calls) {
    const auto pixels = ExpectedRow(s, call, width, read);
    BYTE* row = expected.data() + kGuard + (firstRow + call.destinationRow) * destinationStride;
    for (int64_t i = 0; i < width; ++i) {
      if (pixels[i]) SetPx(row, i, db, *pixels[i]);
    }
    const int64_t at = (firstRow + call.destinationRow) * destinationStride;
    writeBytes.Add(at);
    // Counts the full row, including an odd last pixel that three halves leaves alone, but not the
    // padding after it.
    writeBytes.Add(at + rowBytes - 1);
  }

  // Saved before the first run so that each later run can start from the same bytes.
  const Bytes untouched = destination;
  ASSERT_TRUE(s.ScaleRect(sourceBits, destinationStart, static_cast<LONG>(sourceX),
                          static_cast<LONG>(sourceY), width, height, static_cast<LONG>(sourceStride),
                          static_cast<LONG>(destinationStride)));
  ASSERT_EQ(destination, expected);

  // The same run on heap blocks that hold exactly the bytes read and written, so that a
  // sanitizer build catches any access beyond them.
  if (readBytes.hi >= readBytes.lo && writeBytes.hi >= writeBytes.lo) {
    // Only the end is trimmed: the source pointer is the first byte of the bitmap even if the
    // lowest bytes are not read.
    std::unique_ptr<BYTE[]> tightSource(new BYTE[readBytes.hi + 1]);
    std::memcpy(tightSource.get(), sourceBits, readBytes.hi + 1);
    // This block begins at the lowest byte written, so the pointer passed below is moved back by
    // writeBytes.lo to keep addressing the same rows.
    const int64_t written = writeBytes.hi - writeBytes.lo + 1;
    std::unique_ptr<BYTE[]> tightDestination(new BYTE[written]);
    std::memcpy(tightDestination.get(), untouched.data() + kGuard + writeBytes.lo, written);
    ASSERT_TRUE(s.ScaleRect(tightSource.get(),
                            tightDestination.get() + firstRow * destinationStride - writeBytes.lo,
                            static_cast<LONG>(sourceX), static_cast<LONG>(sourceY), width, height,
                            static_cast<LONG>(sourceStride), static_cast<LONG>(destinationStride)));
    ASSERT_EQ(0, std::memcmp(tightDestination.get(), expected.data() + kGuard + writeBytes.lo, written));
  }

  // The checked run accepts memory that holds exactly what is read and written...
  destination = untouched;
  // Without any access the spans would have no valid size; one byte keeps them non-empty with the
  // pointers inside.
  if (readBytes.hi < readBytes.lo) readBytes.Add(0);
  if (writeBytes.hi < writeBytes.lo) writeBytes.Add(firstRow * destinationStride);
  // The pointers given must lie inside their memory; the source pointer is the bitmap's
  // first byte, so the source memory runs from there to the last byte read.
  const std::span<const BYTE> exactSource(sourceBits, readBytes.hi + 1);
  const std::span<BYTE> exactDestination(destination.data() + kGuard + writeBytes.lo,
                                         writeBytes.hi - writeBytes.lo + 1);
  destinationStart = destination.data() + kGuard + firstRow * destinationStride;
  const auto checked = [&](std::span<const BYTE> from, std::span<BYTE> to) {
    return s.ScaleRectChecked(from, sourceBits, to, destinationStart, static_cast<LONG>(sourceX),
                              static_cast<LONG>(sourceY), width, height,
                              static_cast<LONG>(sourceStride), static_cast<LONG>(destinationStride));
  };
  ASSERT_TRUE(checked(exactSource, exactDestination));
  ASSERT_EQ(destination, expected);
  // ... and refuses, writing nothing, memory one byte short.
  destination = untouched;
  // Runs that touch no pixel are left out, since there is no access that a missing byte could
  // affect.
  if (calls.empty() || (width < 2 && (s.RowKind() == Kind::RowThreeHalves ||
                                      s.RowKind() == Kind::RowThreeHalves2D))) {
    return;
  }
  EXPECT_FALSE(checked(exactSource.first(exactSource.size() - 1), exactDestination));
  EXPECT_FALSE(checked(exactSource, exactDestination.first(exactDestination.size() - 1)));
  // Trimming the front is tried only when rows lie before the start pointer; otherwise it would
  // cut off the byte that pointer refers to.
  if (writeBytes.lo < firstRow * destinationStride) {
    EXPECT_FALSE(checked(exactSource, exactDestination.subspan(1)));
  }
  EXPECT_EQ(destination, untouched);
}

// The depths are zero here and are filled in from kDepths before each run, so every scenario meets
// every depth pair.
const Scenario kScenarios[] = {
    // Enlargements: the decoder's integral ones, fractional, mirrored, mixed axes.
    {0, 0, 0x20000, 1, 0x20000, 1},   {0, 0, 0x30000, 1, 0x30000, 1},
    {0, 0, 0x40000, 1, 0x40000, 1},   {0, 0, 0x18000, 1, 0x28000, 1},
    {0, 0, 0x8000, 0, 0x5555, 0},     {0, 0, -0x30000, 1, 0x20000, 1},
    {0, 0, -0x18000, 1, -0x20000, 1}, {0, 0, 0x20000, 1, -0x18000, 1},
    {0, 0, 0x20000, 1, 0x20000, 0},   {0, 0, 0x20000, 0, 0x30000, 1},
    // Copy, sampling, picking and the boxes.
    {0, 0, 0x10000, 1, 0x10000, 1},   {0, 0, 0x20000, 0, 0x20000, 0},
    {0, 0, 0x30000, 0, 0x30000, 0},   {0, 0, 0x40000, 0, 0x40000, 0},
    {0, 0, 0x28000, 0, 0x20000, 0},   {0, 0, 0x38000, 0, 0x38000, 0},
    {0, 0, 0x60000, 0, 0x60000, 0},   {0, 0, 0x30000, 0, 0x14000, 0},
    {0, 0, 0x30000, 0, 0x40000, 0},   {0, 0, 0x40000, 0, 0x30000, 0},
    {0, 0, -0x20000, 0, 0x20000, 0},  {0, 0, 0x20000, 0, -0x20000, 0},
    {0, 0, -0x30000, 0, -0x30000, 0}, {0, 0, -0x10000, 1, 0x10000, 1},
    {0, 0, 0x28000, 0, -0x24000, 0},
    // Three halves, with rows mixed, alone, and mirrored vertically.
    {0, 0, 0x18000, 0, 0x18000, 0},   {0, 0, 0x18000, 0, 0x10000, 0},
    {0, 0, 0x1C000, 0, 0x30000, 0},   {0, 0, 0x18000, 0, -0x18000, 0},
    {0, 0, 0x10000, 0, 0x1A000, 0},
};

const int kDepths[][2] = {{1, 1},   {4, 4},   {3, 4},   {8, 8},   {15, 15},
                          {16, 16}, {24, 24}, {32, 32}, {32, 24}};

TEST(ImageFixedScaler, EveryDepthAndFactorMatchesThePixelDefinitions) {
  // The sizes include widths that end inside a byte, such as 33 pixels of 1 bit, and single rows
  // or columns, which three halves cannot pair.
  const LONG sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {5, 3}, {13, 9}, {33, 2}, {4, 6}};
  for (const auto& depth : kDepths) {
    // Taken by value because the depths are written into it and the table is const.
    for (Scenario sc : kScenarios) {
      sc.source = depth[0];
      sc.destination = depth[1];
      for (const auto& size : sizes) {
        RunScenario(sc, size[0], size[1], 0);
        // An ASSERT inside RunScenario leaves only that function, so the loop has to look for the
        // failure itself and stop.
        if (HasFatalFailure()) return;
      }
      RunScenario(sc, 11, 5, 3);  // rows padded beyond their pixels
      if (HasFatalFailure()) return;
    }
  }
}

// ---- Refused runs

TEST(ImageFixedScaler, BadRunsAreRefusedWithoutWriting) {
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(32, 32, 0x20000, 1, 0x20000, 1));
  Bytes source(64, 1), destination(256, 0xEE);
  const Bytes before = destination;
  BYTE* d = destination.data();
  EXPECT_FALSE(s.ScaleRect(nullptr, d, 0, 0, 2, 2, 8, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), nullptr, 0, 0, 2, 2, 8, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, -1, 2, 8, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, 2, -1, 8, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, -1, 0, 2, 2, 8, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, -1, 2, 2, 8, 16));
  // Rows that would overlap: 4 destination pixels need 16 bytes a row, 2 source pixels 8.
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, 4, 4, 8, 15));
  // The direction of a stride does not matter here: -15 is as much too short for 16-byte rows as
  // 15.
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, 4, 4, 8, -15));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, 4, 4, 7, 16));
  EXPECT_FALSE(s.ScaleRect(source.data(), d, 0, 0, 4, 4, -7, 16));
  EXPECT_EQ(destination, before);
  // Nothing to do is not an error.
  EXPECT_TRUE(s.ScaleRect(source.data(), d, 0, 0, 0, 5, 8, 16));
  EXPECT_TRUE(s.ScaleRect(source.data(), d, 0, 0, 5, 0, 8, 16));
  EXPECT_EQ(destination, before);
  // One source row and one destination row have nothing to overlap.
  KXFixedScaler copy;
  ASSERT_TRUE(copy.Setup(8, 8, 0x10000, 1, 0x10000, 1));
  // With a single row on each side, a stride of 1 passes although four pixels need 4 bytes.
  EXPECT_TRUE(copy.ScaleRect(source.data(), d, 0, 0, 4, 1, 1, 1));

  KXFixedScaler packed;
  ASSERT_TRUE(packed.Setup(4, 4, 0x20000, 1, 0x20000, 1));
  EXPECT_FALSE(packed.ScaleRect(source.data(), d, 1, 0, 4, 2, 4, 4));  // inside a byte
  // Column 2 of 4-bit pixels begins byte 1, so this start is accepted.
  EXPECT_TRUE(packed.ScaleRect(source.data(), d, 2, 0, 4, 2, 4, 4));

  KXFixedScaler mirrored;
  ASSERT_TRUE(mirrored.Setup(8, 8, -0x20000, 0, 0x20000, 0));
  // Zero strides ask the scaler to work out the row lengths itself. The next test shows that
  // accepted for a run reading to the right; this one walks left from column 8 and is refused.
  EXPECT_FALSE(mirrored.ScaleRect(source.data() + 32, d, 8, 0, 2, 2, 0, 0));
}

TEST(ImageFixedScaler, ZeroStridesMeanPackedRows) {
  // Destination: packed rows, not padded to four bytes.
  KXFixedScaler s;
  ASSERT_TRUE(s.Setup(24, 24, 0x20000, 1, 0x20000, 1));
  Bytes source(12);
  for (int i = 0; i < 12; ++i) source[i] = static_cast<BYTE>(i + 1);
  // Three 24-bit pixels take 9 bytes. Four such rows fill 36, so the last byte stays 0xEE; rows
  // padded to 12 would start row 3 there.
  Bytes destination(4 * 9 + 1, 0xEE);
  ASSERT_TRUE(s.ScaleRect(source.data(), destination.data(), 0, 0, 3, 4, 6, 0));
  EXPECT_EQ(destination[36], 0xEE);
  EXPECT_EQ(destination[27], 7);  // row 3 (source row 1) at 27 bytes

  // Source: rows as long as a reducing run reads, rounded to four bytes: 2 x 3 pixels of
  // 24 bits are 18 bytes, so rows of 20.
  KXFixedScaler reduce;
  ASSERT_TRUE(reduce.Setup(24, 24, 0x20000, 0, 0x20000, 0));
  Bytes rows(40, 0);
  // If rows were 18 bytes apart, this would be byte 2 of the pixel and out[0] would stay 0; at 20
  // it is byte 0, giving 200 / 4 = 50.
  rows[20] = 200;  // row 1, pixel 0, byte 0
  Bytes out(9, 0);
  ASSERT_TRUE(reduce.ScaleRect(rows.data(), out.data(), 0, 0, 3, 1, 0, 0));
  EXPECT_EQ(out[0], 50);
}

}  // namespace
