// The bitmap screen decoder's start, geometry and command lengths. The round trips of
// every chain through the decoder are in screen_reader_roundtrip_test.cpp.

#include "lib/remotecontrol/screen/screen_reader.h"

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

KxScreenReaderStart Plain(std::uint16_t width, std::uint16_t height, std::uint8_t colourBits,
                          std::uint16_t block = 64) {
  KxScreenReaderStart s;
  s.colourBits = colourBits;
  s.screenWidth = width;
  s.screenHeight = height;
  s.blockWidth = block;
  s.blockHeight = block;
  return s;
}

TEST(KxDibGeometry, GridEdgesAndRowsOfScreens) {
  struct Case {
    std::uint16_t width, height, block;
    std::uint8_t colourBits;
    std::uint16_t columns, rows, blocks;
    std::uint8_t edges;
    std::uint16_t rowBytes, blockBytes, lineUnit;
  };
  // Columns and rows round up: 1000 / 64 gives 16 and 700 / 64 gives 11. A cut last row alone
  // yields edge value 4, as with 480 / 64, and a cut last column as well yields 6. Row padding
  // counts too: 300 by 200 in blocks of 30 has exactly 10 columns, yet its padded rows bring the
  // value to 7.
  const Case cases[] = {
      {1024, 768, 64, 8, 16, 12, 192, 0, 64, 4096, 64},
      {1000, 700, 64, 8, 16, 11, 176, 6, 64, 4096, 64},
      {1000, 700, 64, 24, 16, 11, 176, 6, 192, 12288, 192},
      {1000, 700, 64, 32, 16, 11, 176, 6, 256, 16384, 256},
      {1000, 700, 64, 15, 16, 11, 176, 6, 128, 8192, 128},
      // 4-bit pixels: the line unit is the block width, twice the row bytes.
      {640, 480, 64, 4, 10, 8, 80, 4, 32, 2048, 64},
      // 1-bit pixels: 64 pixels take two words a row.
      {640, 480, 64, 1, 10, 8, 80, 4, 8, 512, 64},
      // 24 bits of 30 pixels are 90 bytes, padded to 92: every edge flag.
      {300, 200, 30, 24, 10, 7, 70, 7, 92, 2760, 90},
      {320, 240, 20, 8, 16, 12, 192, 0, 20, 400, 20},
      {300, 200, 30, 8, 10, 7, 70, 7, 32, 960, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " block " << c.block
                                    << " bits " << int{c.colourBits});
    KxScreenReader reader;
    ASSERT_EQ(reader.Start(Plain(c.width, c.height, c.colourBits, c.block)), kKxDibStarted);
    EXPECT_TRUE(reader.started());
    EXPECT_EQ(reader.block_columns(), c.columns);
    EXPECT_EQ(reader.block_rows(), c.rows);
    EXPECT_EQ(reader.blocks_per_screen(), c.blocks);
    EXPECT_EQ(reader.edge_flags(), c.edges);
    EXPECT_EQ(reader.row_bytes(), c.rowBytes);
    EXPECT_EQ(reader.block_bytes(), c.blockBytes);
    EXPECT_EQ(reader.line_unit(), c.lineUnit);
    // The division drops any remainder and need not give the block's row count: 2760 / 90 is 30
    // lines, but 960 / 30 is 32 lines for 30 rows, and 2048 / 64 is 32 lines for 64 rows of 4-bit
    // pixels.
    EXPECT_EQ(reader.lines_per_block(), c.blockBytes / c.lineUnit);
    // Together the two bounds ask for the larger of one block and 5100 bytes, with 404 bytes on
    // top: 5504 for a block of 4096, 16788 for one of 16384.
    EXPECT_GE(reader.buffer_size(), 5100 + 404);
    EXPECT_GE(reader.buffer_size(), c.blockBytes + 404);
  }
}

TEST(KxDibGeometry, ColourBitsRoundUpToAPixelDepthWithItsPalette) {
  struct Case {
    std::uint8_t colourBits, bitsPerPixel, paletteKind;
    std::uint16_t paletteEntries;
  };
  // The palette follows the rounded depth, not the colour bits asked for: 3 bits become 4-bit
  // pixels with 16 entries, 5 bits become 8-bit pixels with 256. At 24 bits there are no entries,
  // but the table pointer must still not be null.
  const Case cases[] = {{1, 1, 2, 2},    {2, 4, 2, 16},   {3, 4, 2, 16},  {4, 4, 2, 16},
                        {5, 8, 2, 256},  {8, 8, 2, 256},  {15, 16, 3, 3}, {16, 16, 3, 3},
                        {24, 24, 1, 0},  {32, 32, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.colourBits});
    KxScreenReader reader;
    ASSERT_EQ(reader.Start(Plain(640, 480, c.colourBits)), kKxDibStarted);
    EXPECT_EQ(reader.settings().bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(reader.palette_kind(), c.paletteKind);
    EXPECT_EQ(reader.palette_entries(), c.paletteEntries);
    EXPECT_NE(reader.palette_table(), nullptr);
  }
}

TEST(KxDibGeometry, GeometriesNoBlockFitsRefuseToStart) {
  struct Case {
    const char* what;
    KxScreenReaderStart start;
  };
  std::vector<Case> cases;
  // Each case changes a copy of a record that starts as it is, so the refusal comes from the
  // change.
  auto add = [&](const char* what, auto change) {
    KxScreenReaderStart s = Plain(1000, 700, 8);
    change(s);
    cases.push_back({what, s});
  };
  add("zero width", [](auto& s) { s.screenWidth = 0; });
  add("zero height", [](auto& s) { s.screenHeight = 0; });
  add("no colour bits", [](auto& s) { s.colourBits = 0; });
  add("colour bits above 32", [](auto& s) { s.colourBits = 33; });
  add("zero block width", [](auto& s) { s.blockWidth = 0; });
  add("zero block height", [](auto& s) { s.blockHeight = 0; });
  add("block wider than the screen", [](auto& s) { s.blockWidth = 1001; });
  add("block taller than the screen", [](auto& s) { s.blockHeight = 701; });
  add("compress level 4", [](auto& s) { s.compressLevel = 4; });
  add("compress level 0", [](auto& s) { s.compressLevel = 0; });
  // 255 by 255 blocks of 32 bits are far beyond one packer block.
  add("block beyond 16-bit sizes", [](auto& s) {
    // A row is 255 * 4 = 1020 bytes and a block 255 * 1020 = 260100, while 16-bit sizes end at
    // 65535.
    s.colourBits = 32;
    s.blockWidth = 255;
    s.blockHeight = 255;
  });
  // 4000 / 8 is 500 blocks each way, so 250000 blocks, where a 16-bit block number ends at 65535.
  add("more blocks than numbers", [](auto& s) {
    s.screenWidth = 4000;
    s.screenHeight = 4000;
    s.blockWidth = 8;
    s.blockHeight = 8;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KxScreenReader reader;
    EXPECT_EQ(reader.Start(c.start), kKxDibBadGeometry);
    EXPECT_FALSE(reader.started());
    const std::uint8_t command[] = {23, 0, 0, 0, 0};
    // The command is a whole one of 5 bytes with an empty payload, so it fails for want of a
    // started reader and not for its form. The 99 shows that Decode writes the 0 itself.
    std::uint32_t used = 99;
    EXPECT_FALSE(reader.Decode(command, sizeof command, &used, nullptr, nullptr, nullptr));
    EXPECT_EQ(used, 0u);
  }
}

TEST(KxDibGeometry, ColourBitsTooFewForTheirPixelsAreRefused) {
  struct Case {
    std::uint8_t colourBits, bitsPerPixel;
    bool valid;
  };
  // The colour bits must lie above the next smaller depth and not above the depth given: 5 to 8
  // fit 8-bit pixels, so 4 and 9 are refused there. 12 is no depth at all.
  const Case cases[] = {{4, 8, false}, {5, 8, true}, {8, 16, false}, {9, 16, true},
                        {16, 24, false}, {17, 24, true}, {24, 32, false}, {25, 32, true},
                        {1, 4, false},  {2, 4, true},  {9, 8, false},  {8, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.colourBits} << " in " << int{c.bitsPerPixel});
    KxDibSink dib;
    KxDib::Settings& s = dib.settings();
    s.colourBits = c.colourBits;
    s.bitsPerPixel = c.bitsPerPixel;
    s.screenWidth = 640;
    s.screenHeight = 480;
    s.blockWidth = 64;
    s.blockHeight = 64;
    EXPECT_EQ(dib.Start(), c.valid ? kKxDibStarted : kKxDibBadGeometry);
  }
}

TEST(KxDibGeometry, EnhancedMode2NeedsBothSidesAndAnAgedCache) {
  KxDibFeatures all;
  all.hostEx2 = kKxDibHostEx2Enhanced;
  all.hostEx3 = kKxDibHostEx3Enhanced2;
  all.hostFourth = kKxDibHostFourthEnhanced2;
  all.guestEx = kKxDibGuestExEnhanced2;
  all.guestEx2 = kKxDibGuestEx2Enhanced2;
  struct Case {
    const char* what;
    std::uint32_t KxDibFeatures::*word;
    std::uint32_t clear;
    std::uint8_t cacheMode;
    std::uint32_t cacheSize;
    bool enhanced2;
    std::uint8_t cacheModeInForce;
  };
  // The last five rows each take one bit away from a set that is otherwise complete, and each loss
  // alone must switch the mode off. With the mode on, a cache asked for as mode 3 runs as 4; with
  // it off, 3 stays 3.
  const Case cases[] = {
      {"all agree, mode 3", nullptr, 0, 3, 1 << 20, true, 4},
      {"all agree, mode 4", nullptr, 0, 4, 1 << 20, true, 4},
      {"all agree, mode 2", nullptr, 0, 2, 1 << 20, false, 2},
      // An aged cache of no size runs, empty: every reference to it misses.
      {"all agree, no cache size", nullptr, 0, 3, 0, false, 3},
      {"Host not enhanced", &KxDibFeatures::hostEx2, kKxDibHostEx2Enhanced, 3, 1 << 20, false, 3},
      {"Host ex3", &KxDibFeatures::hostEx3, kKxDibHostEx3Enhanced2, 4, 1 << 20, false, 4},
      {"Host fourth word", &KxDibFeatures::hostFourth, kKxDibHostFourthEnhanced2, 4, 1 << 20, false, 4},
      {"Guest ex", &KxDibFeatures::guestEx, kKxDibGuestExEnhanced2, 4, 1 << 20, false, 4},
      {"Guest ex2", &KxDibFeatures::guestEx2, kKxDibGuestEx2Enhanced2, 4, 1 << 20, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KxScreenReaderStart s = Plain(1000, 700, 8);
    s.features = all;
    if (c.word) s.features.*c.word &= ~c.clear;
    s.cacheMode = c.cacheMode;
    s.cacheSize = c.cacheSize;
    KxScreenReader reader;
    ASSERT_EQ(reader.Start(s), kKxDibStarted);
    EXPECT_EQ(reader.enhanced2(), c.enhanced2);
    EXPECT_EQ(reader.cache_mode(), c.cacheModeInForce);
    EXPECT_EQ(reader.DeltaBuffer().empty(), !c.enhanced2);
    // Code 100 exists only with enhanced mode 2: without it the command is no rectangle.
    const std::uint8_t command[] = {100, 0x50, 0, 0, 0, 0, 1, 0, 64, 0, 64, 0};
    // The fixed part is 6 bytes, then come 2 of cache entry number for flag 0x40 and 4 of width
    // and height for flag 0x10: 12 with an empty payload. Entry 1 is not in the cache yet, but the
    // command is still used whole.
    std::uint32_t used = 0;
    EXPECT_EQ(reader.Decode(command, sizeof command, &used, nullptr, nullptr, nullptr), c.enhanced2);
    EXPECT_EQ(used, c.enhanced2 ? 12u : 0u);
  }
}

TEST(KxDibCommands, LengthsOfEveryRectangleCode) {
  struct Case {
    std::vector<std::uint8_t> command;
    bool enhanced2;
    std::uint32_t length;
  };
  // The length word of 65 to 68 also counts the bytes between it and the payload: 4 for 65, 66 and
  // 67, and 8 for 68. A word too small for them gives 0, as the rows with 3 and 7 show. Code 100
  // counts its payload alone, so flags 0xD3 add 2 for bit 0x40 and 4 for bit 0x10: 6 + 257 + 2 + 4
  // = 269.
  const Case cases[] = {
      {{23, 0, 0, 0, 0}, false, 5},
      {{23, 0, 0, 0x10, 0x01}, false, 5 + 0x110},
      {{23, 0, 0, 0}, false, 0},  // shorter than its fixed part
      {{65, 0, 0, 4, 0}, false, 9},
      {{65, 0, 0, 3, 0}, false, 0},
      {{66, 0, 0, 4, 0}, false, 9},
      {{67, 0, 0, 3, 0}, false, 0},
      {{67, 0, 0, 9, 0}, false, 14},
      {{68, 0, 0, 7, 0}, false, 0},
      {{68, 0, 0, 8, 0}, false, 13},
      {{33}, false, 4},
      {{69}, false, 8},
      {{83}, false, 6},
      {{90}, false, 6},
      {{100, 0x00, 5, 0, 0, 0}, true, 11},
      {{100, 0x40, 5, 0, 0, 0}, true, 13},
      {{100, 0x50, 0, 0, 0, 0}, true, 12},
      {{100, 0xD3, 1, 1, 0, 0}, true, 6 + 257 + 2 + 4},
      {{100, 0x00, 5, 0, 0, 0}, false, 0},
      {{100, 0x00, 5, 0, 0}, true, 0},
      {{21, 0, 0, 0, 0, 0}, true, 0},
      {{0}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.command[0]} << " of " << c.command.size());
    // The answer can exceed the bytes passed in: one byte of code 33 gives 4, and five bytes of
    // code 23 give 277. A caller must compare it with what it holds before reading on.
    EXPECT_EQ(KxDib::CommandLength(c.command.data(), c.command.size(), c.enhanced2), c.length);
  }
}

TEST(KxDibCommands, ACommandLongerThanWhatIsThereFailsAndOneOutsideTheGridIsUsed) {
  KxScreenReader reader;
  ASSERT_EQ(reader.Start(Plain(1000, 700, 8)), kKxDibStarted);
  std::vector<std::uint8_t> command = {23, 16, 0, 3, 0, 1, 2, 3};
  std::uint32_t used = 0;
  // A made-up pointer, compared but not followed: it must become null, as the two sevens must
  // become 0, which proves that Decode sets its outputs even when nothing is drawn.
  const std::uint8_t* pixels = reinterpret_cast<const std::uint8_t*>(1);
  std::uint16_t column = 7, row = 7;
  // Column 16 lies outside the 16 columns: the bytes count, nothing is drawn.
  EXPECT_TRUE(reader.Decode(command.data(), command.size(), &used, &pixels, &column, &row));
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
  EXPECT_FALSE(reader.Decode(command.data(), command.size() - 1, &used, &pixels, &column, &row));
  EXPECT_EQ(used, 0u);
  // Reset ends the started state: the very bytes accepted above are now refused.
  reader.Reset();
  EXPECT_FALSE(reader.Decode(command.data(), command.size(), &used, &pixels, &column, &row));
}

// Start reports a cache it cannot have as kKxDibNoCache and leaves the reader stopped, instead of
// running on without one. For mode 3 the limit lies between the 16 MiB that start and the 32 MiB
// that do not.
TEST(KxDibStart, ACacheThatCannotBeHadStopsTheStart) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t size;
    std::uint8_t result;
  };
  // Mode 3 refuses a hashed table above 65535 slots; mode 4 caps it.
  const Case cases[] = {{3, 32u << 20, kKxDibNoCache}, {4, 32u << 20, kKxDibStarted},
                        {3, 16u << 20, kKxDibStarted}, {1, 1u << 20, kKxDibStarted},
                        {2, 1u << 20, kKxDibStarted}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << " size " << c.size);
    KxScreenReaderStart s = Plain(1024, 768, 8);
    s.cacheMode = c.mode;
    s.cacheSize = c.size;
    KxScreenReader reader;
    EXPECT_EQ(reader.Start(s), c.result);
    EXPECT_EQ(reader.started(), c.result == kKxDibStarted);
  }
}

// A JPEG block before the handler set the coder up unpacks to nothing: no block, and the
// record goes on.
TEST(KxDibStart, JpegWithoutACoderDrawsNothing) {
  KxScreenReaderStart s = Plain(1024, 768, 24);
  s.compressLevel = 8;
  s.compressMode = 31;
  s.features.hostEx2 = kKxDibHostEx2Enhanced;
  KxScreenReader reader;
  ASSERT_EQ(reader.Start(s), kKxDibStarted);
  // Column 1, row 1 and a payload of 4 bytes, which are the JPEG start and end markers with no
  // picture between them. All 9 bytes must count as used.
  const std::uint8_t command[] = {23, 1, 1, 4, 0, 0xFF, 0xD8, 0xFF, 0xD9};
  std::uint32_t used = 0;
  const std::uint8_t* pixels = nullptr;
  EXPECT_TRUE(reader.Decode(command, sizeof command, &used, &pixels, nullptr, nullptr));
  EXPECT_EQ(used, sizeof command);
  EXPECT_EQ(pixels, nullptr);
}

// std::equal takes its length from a, so b must hold at least as many groups; the calls below pass
// the same member of two states.
bool SameGroups(std::span<const KxCodecGroup> a, std::span<const KxCodecGroup> b) {
  return std::equal(a.begin(), a.end(), b.begin(), [](const KxCodecGroup& x, const KxCodecGroup& y) {
    return x.kind == y.kind && x.codeBits == y.codeBits && x.offsetMask == y.offsetMask &&
           x.first == y.first && x.counter == y.counter && x.prefixCode == y.prefixCode &&
           x.prefixMask == y.prefixMask && x.prefixValue == y.prefixValue &&
           x.prefixBits == y.prefixBits;
  });
}

// Work states compared by what they hold: the groups' padding bytes are whatever the
// building of the groups left there, so two states in step need not be equal as bytes.
bool SameState(const KxCompressState& a, const KxCompressState& b) {
  return a.tag == b.tag && SameGroups(a.byteGroups, b.byteGroups) &&
         SameGroups(a.wordGroups, b.wordGroups) && SameGroups(a.dwordGroups, b.dwordGroups) &&
         std::ranges::equal(a.byteList, b.byteList) && std::ranges::equal(a.wordList, b.wordList) &&
         std::ranges::equal(a.dwordList, b.dwordList);
}

// Blocks packed with the adaptive method run on the handler's work state, the one Host
// command 19 resets: the reader must move that state on, and reset it when told.
TEST(KxDibStart, TheAdaptiveChainRunsOnTheHandlersState) {
  // The reader unpacks on handler, the packing below runs on host, and fresh stays as initialised
  // for comparison. handler and host must begin equal, since adaptive unpacking has to follow the
  // state the packing began with.
  KxCompressState handler, host, fresh;
  KxCompressInitState(&handler);
  KxCompressInitState(&host);
  KxCompressInitState(&fresh);
  std::vector<std::uint64_t> contextBlock((KxPackBufferSize(0xFFFF) + 7) / 8);
  KxPackContext* context = KxPackInit(contextBlock.data(), 0xFFFF, nullptr, nullptr, nullptr);
  KxScreenReaderStart s = Plain(128, 64, 8);
  s.compressLevel = 3;
  s.compressMode = 3;
  s.unpackState = &handler;
  s.packContext = context;
  KxScreenReader reader;
  ASSERT_EQ(reader.Start(s), kKxDibStarted);

  // The Host packs with method 2, then 7 on its own state, block after block.
  for (std::uint8_t column = 0; column < 2; ++column) {
    // The second block is the telling one: it is packed on a state the first has changed, so the
    // reader must have moved handler on in step to unpack it.
    SCOPED_TRACE(int{column});
    std::vector<std::uint8_t> block(4096);
    // Values rise every third byte and wrap at 256: in column 1, byte 387 is 129 * 2 = 258, stored
    // as 2.
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>((i / 3) * (column + 1));
    std::vector<std::uint8_t> run16(0xFFFF), packed(0xFFFF);
    std::uint16_t n = 0, m = 0;
    ASSERT_TRUE(KxPack(context, &host, 2, run16.data(), &n, 0xFFFF, block.data(), 4096));
    ASSERT_TRUE(KxPack(context, &host, 7, packed.data(), &m, 0xFFFF, run16.data(), n));
    std::vector<std::uint8_t> command = {23, column, 0, static_cast<std::uint8_t>(m),
                                         static_cast<std::uint8_t>(m >> 8)};
    command.insert(command.end(), packed.begin(), packed.begin() + m);
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    ASSERT_TRUE(reader.Decode(command.data(), command.size(), &used, &pixels, nullptr, nullptr));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 4096), block);
  }
  EXPECT_TRUE(SameState(handler, host));
  // Without this check the equality above would also hold if neither state had moved, and the
  // reset below would prove nothing.
  EXPECT_FALSE(SameState(handler, fresh));
  reader.ResetStates();
  EXPECT_TRUE(SameState(handler, fresh));
  KxPackClose(context);
}

// 1000 by 700 in blocks of 64: the last column shows 40 of its 64 pixels, the last row 60
// of its 64 rows, and the rows run bottom up, so the hidden rows are the buffer's first 4.
TEST(KxDibEdges, BlocksBeyondTheScreenAreClearedWhereTheyStickOut) {
  struct Case {
    std::uint8_t column, row;
    std::uint32_t hiddenRows, shownPixels;
  };
  const Case cases[] = {{15, 10, 4, 40}, {15, 0, 0, 40}, {3, 10, 4, 64}, {3, 3, 0, 64}};
  // One reader draws all four blocks, edge blocks first, so clearing carried over from one of them
  // would show in the fully visible block (3,3) at the end.
  KxScreenReader reader;
  ASSERT_EQ(reader.Start(Plain(1000, 700, 8)), kKxDibStarted);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block (" << int{c.column} << "," << int{c.row} << ")");
    // The bytes 0x00, 0x10 are the length 0x1000 = 4096, one whole block of 8-bit pixels. Filling
    // it with 0xFF makes each cleared byte stand out as 0.
    std::vector<std::uint8_t> command = {23, c.column, c.row, 0x00, 0x10};
    command.resize(5 + 4096, 0xFF);
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint16_t column = 0, row = 0;
    ASSERT_TRUE(reader.Decode(command.data(), command.size(), &used, &pixels, &column, &row));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, c.row);
    for (std::uint32_t y = 0; y < 64; ++y)
      for (std::uint32_t x = 0; x < 64; ++x) {
        // In block (15,10) rows 0 to 3 are hidden, since 11 * 64 - 700 = 4, and pixels from 40 on,
        // since 1000 - 15 * 64 = 40. Pixel 39 of row 4 is the corner that must survive.
        const bool shown = y >= c.hiddenRows && x < c.shownPixels;
        ASSERT_EQ(pixels[y * 64 + x], shown ? 0xFF : 0x00) << "pixel " << x << " of row " << y;
      }
  }
}

}  // namespace
