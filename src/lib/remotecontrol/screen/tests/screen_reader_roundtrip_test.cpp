// Round trips through the bitmap decoder: a test Host cuts random scenes into blocks of a
// screen whose right and bottom blocks stick out (1000 by 700 in blocks of 64), packs them
// in every chain, refers back to its own copy of the block cache, and the block the reader
// gives must be the one the Host meant, pixel for pixel, with what lies beyond the screen
// cleared. Every depth, every chain and every cache mode.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "screen_test_host.h"
#include "screen_test_sizes.h"

namespace {

using screen_test::Block;
using screen_test::Command;
using screen_test::Host;
using screen_test::HostSetup;

using screen_test::kMiB;

enum class Action {
  kFull, kSub, kSubSmall, kXor65, kXor66, kXorSub68, kRef33, kRef69, kRef83, kRef90,
  kEnh2Plain, kEnh2StateA, kEnh2Sampled, kEnh2SubBlock, kEnh2SubSmall, kEnh2Screen,
  kEnh2Cached, kEnh2CachedEmpty,
};

std::vector<Action> ActionsFor(const Host& host) {
  const HostSetup& s = host.setup();
  const std::uint8_t mode = host.CacheModeInForce();
  std::vector<Action> a = {Action::kFull, Action::kFull};
  const bool perBlock = mode != 3 && mode != 4;
  if (perBlock && !(s.enhanced && (s.compressMode == 8 || s.compressMode == 31))) {
    a.push_back(Action::kSub);
    a.push_back(Action::kSubSmall);
  }
  if (s.enhanced && s.compressMode != 1 && mode == 2) {
    a.push_back(Action::kXor65);
    if (s.compressMode != 8 && s.compressMode != 31) {
      a.push_back(Action::kXor66);
      a.push_back(Action::kXorSub68);
    }
  }
  if (mode != 0 && host.CanRefer()) {
    for (Action r : {Action::kRef33, Action::kRef83, Action::kRef90}) a.push_back(r);
    if (perBlock) a.push_back(Action::kRef69);
  }
  if (mode == 4 && s.enhanced2) {
    for (Action e : {Action::kEnh2Plain, Action::kEnh2StateA, Action::kEnh2Sampled,
                     Action::kEnh2SubBlock, Action::kEnh2SubSmall, Action::kEnh2Screen,
                     Action::kEnh2Cached, Action::kEnh2CachedEmpty})
      a.push_back(e);
  }
  return a;
}

// Runs one session of `steps` commands, checking every block the reader gives.
void RunSession(const HostSetup& setup, int steps, std::uint32_t seed) {
  SCOPED_TRACE(setup.Name());
  Host host(setup);
  screen_test::CodecState guestState;
  screen_test::PackContext guestContext(setup);
  KxScreenReader reader;
  ASSERT_EQ(reader.Start(screen_test::ReaderStart(setup, &guestState.state, guestContext.get())),
            kKxDibStarted);
  ASSERT_EQ(reader.block_bytes(), host.BlockBytes());
  ASSERT_EQ(reader.cache_mode(), host.CacheModeInForce());

  std::mt19937 random(seed);
  const std::vector<Action> actions = ActionsFor(host);
  std::vector<Block> screen(host.Columns() * host.Rows(), Block(host.BlockBytes(), 0));
  const std::uint32_t bw = setup.blockWidth, bh = setup.blockHeight;

  for (int step = 0; step < steps; ++step) {
    const Action action = actions[random() % actions.size()];
    // Edge blocks often: the last column and row are where clearing happens.
    std::uint32_t column = random() % host.Columns(), row = random() % host.Rows();
    if (random() % 3 == 0) column = host.Columns() - 1;
    if (random() % 3 == 0) row = host.Rows() - 1;
    const Block raw = host.MakeBlock(random, column, row);
    const Block& here = screen[row * host.Columns() + column];
    std::optional<Command> c;
    switch (action) {
      case Action::kFull: c = host.Full(column, row, raw); break;
      case Action::kSub: c = host.Sub(column, row, raw, bw, bh); break;
      case Action::kSubSmall:
        c = host.Sub(column, row, raw, random() % bw + 1, random() % bh + 1);
        break;
      case Action::kXor65: c = host.Xor(random, 65, column, row, raw); break;
      case Action::kXor66: c = host.Xor(random, 66, column, row, raw); break;
      case Action::kXorSub68: c = host.XorSub(random, column, row, raw); break;
      case Action::kRef33: c = host.Reference(random, 33); break;
      case Action::kRef69: c = host.Reference(random, 69); break;
      case Action::kRef83: c = host.Reference(random, 83); break;
      case Action::kRef90: c = host.Reference(random, 90); break;
      case Action::kEnh2Plain: c = host.Enhanced2(random, 0x00, column, row, raw, here); break;
      case Action::kEnh2StateA: c = host.Enhanced2(random, 0x20, column, row, raw, here); break;
      case Action::kEnh2Sampled: {
        const std::uint8_t k = static_cast<std::uint8_t>(random() % 3 + 1);
        c = host.Enhanced2(random, static_cast<std::uint8_t>(k | (random() % 2 ? 0x20 : 0)), column,
                           row, raw, here);
        break;
      }
      case Action::kEnh2SubBlock: c = host.Enhanced2(random, 0x30, column, row, raw, here, bw, bh); break;
      case Action::kEnh2SubSmall:
        c = host.Enhanced2(random, 0x30, column, row, raw, here, random() % bw + 1,
                           random() % bh + 1);
        break;
      case Action::kEnh2Screen:
        c = host.Enhanced2(random, random() % 2 ? 0xA0 : 0x80, column, row, raw, here);
        break;
      case Action::kEnh2Cached:
        if (random() % 3 == 0) {
          // A sub-block against a full cached block: the sum covers the shorter of the two.
          c = host.Enhanced2(random, random() % 2 ? 0x70 : 0x50, column, row, raw, here,
                             random() % bw + 1, random() % bh + 1);
        } else {
          c = host.Enhanced2(random, random() % 2 ? 0x60 : 0x40, column, row, raw, here);
        }
        break;
      case Action::kEnh2CachedEmpty:
        c = host.Enhanced2(random, 0x40, column, row, raw, here, 0, 0, false);
        break;
    }
    if (!c) continue;
    SCOPED_TRACE(testing::Message() << "step " << step << " command " << c->what << " at ("
                                    << c->column << "," << c->row << ")");
    if (c->screen) {
      std::span<std::uint8_t> delta = reader.DeltaBuffer();
      ASSERT_GE(delta.size(), c->screen->size());
      std::memcpy(delta.data(), c->screen->data(), c->screen->size());
    }
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint16_t gotColumn = 0, gotRow = 0;
    ASSERT_TRUE(reader.Decode(c->bytes.data(), c->bytes.size(), &used, &pixels, &gotColumn, &gotRow));
    ASSERT_EQ(used, c->bytes.size());
    if (!c->drawn) {
      ASSERT_EQ(pixels, nullptr) << "a block where none is due";
      continue;
    }
    ASSERT_NE(pixels, nullptr) << "no block where one is due";
    ASSERT_EQ(gotColumn, c->column);
    ASSERT_EQ(gotRow, c->row);
    const Block got(pixels, pixels + host.BlockBytes());
    if (got != *c->drawn) {
      std::size_t first = 0;
      while (first < got.size() && got[first] == (*c->drawn)[first]) ++first;
      FAIL() << "block differs from byte " << first << " (row " << first / host.RowBytes(bw)
             << "): got " << int{got[first]} << ", meant " << int{(*c->drawn)[first]};
    }
    screen[gotRow * host.Columns() + gotColumn] = got;
  }
}

// Colour bits below a pixel's depth too: 2 and 3 in 4-bit pixels, 5 in 8-bit ones.
std::vector<std::uint8_t> Depths() { return {1, 2, 3, 4, 5, 8, 15, 16, 24, 32}; }

// One depth a test, so that each stays well within a test's time limit under sanitizers.
class KxScreenReaderDepth : public testing::TestWithParam<std::uint8_t> {};

TEST_P(KxScreenReaderDepth, PlainPathEveryCompressModeAndBlockCache) {
  std::uint32_t seed = 1 + GetParam() * 1000u;
  for (std::uint8_t compress : {1, 2, 3})
    for (std::uint8_t cache : {0, 1, 2}) {
      HostSetup s;
      s.colourBits = GetParam();
      s.compressMode = compress;
      s.cacheMode = cache;
      s.cacheSize = kMiB;
      RunSession(s, 120, seed++);
      if (HasFatalFailure()) return;
    }
}

TEST_P(KxScreenReaderDepth, EnhancedPathEveryCompressModeAndCacheMode) {
  std::uint32_t seed = 100 + GetParam() * 1000u;
  for (std::uint8_t compress : {1, 2, 3, 8})
    for (std::uint8_t cache : {0, 1, 2, 3}) {
      HostSetup s;
      s.colourBits = GetParam();
      s.compressMode = compress;
      s.enhanced = true;
      s.cacheMode = cache;
      s.cacheSize = kMiB;
      RunSession(s, 120, seed++);
      if (HasFatalFailure()) return;
    }
}

TEST_P(KxScreenReaderDepth, EnhancedMode2DeltasSubSamplingAndSubBlocks) {
  std::uint32_t seed = 300 + GetParam() * 1000u;
  for (std::uint8_t compress : {1, 2, 3, 8})
    for (std::uint8_t cache : {3, 4}) {
      HostSetup s;
      s.colourBits = GetParam();
      s.compressMode = compress;
      s.enhanced = true;
      s.enhanced2 = true;
      s.cacheMode = cache;
      s.cacheSize = kMiB;
      RunSession(s, 200, seed++);
      if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(ColourBits, KxScreenReaderDepth, testing::ValuesIn(Depths()),
                         [](const testing::TestParamInfo<std::uint8_t>& param_info) {
                           return "bits" + std::to_string(param_info.param);
                         });

// Small caches evict; both sides must evict the same entries. Large ones hash.
TEST(KxScreenReaderRoundTrip, CachesThatEvictAndCachesThatHash) {
  struct Case {
    bool enhanced, enhanced2;
    std::uint8_t compress, cache;
    std::uint32_t size;
    bool strict;
  };
  const Case cases[] = {
      {false, false, 2, 1, 64 * 1024, false}, {true, false, 2, 1, 64 * 1024, false},
      {true, false, 8, 2, 256 * 1024, true},  {true, false, 2, 2, 32 * kMiB, false},
      {true, false, 8, 3, 64 * 1024, false},  {true, false, 2, 3, 16 * kMiB, false},
      {true, true, 8, 4, 64 * 1024, false},   {true, true, 2, 4, 16 * kMiB, false},
  };
  std::uint32_t seed = 500;
  for (const Case& c : cases) {
    HostSetup s;
    s.colourBits = 8;
    s.compressMode = c.compress;
    s.enhanced = c.enhanced;
    s.enhanced2 = c.enhanced2;
    s.cacheMode = c.cache;
    s.cacheSize = c.size;
    s.strict = c.strict;
    RunSession(s, 300, seed++);
    if (HasFatalFailure()) return;
  }
}

TEST(KxScreenReaderRoundTrip, JpegBlocksEqualTheHostsOwnDecode) {
  std::uint32_t seed = 700;
  for (std::uint8_t bits : {24, 32})
    for (std::uint8_t cache : {0, 2, 4}) {
      HostSetup s;
      s.colourBits = bits;
      s.compressMode = 31;
      s.jpegLevel = 75;
      s.enhanced = true;
      s.enhanced2 = cache == 4;
      s.cacheMode = cache;
      s.cacheSize = kMiB;
      RunSession(s, 80, seed++);
      if (HasFatalFailure()) return;
    }
}

// Blocks whose rows need padding, and screens of a single partial block.
TEST(KxScreenReaderRoundTrip, OddBlockAndScreenSizes) {
  struct Case {
    std::uint16_t width, height, blockWidth, blockHeight;
  };
  const Case cases[] = {{300, 200, 30, 20}, {100, 50, 7, 5}, {65, 65, 64, 64}, {33, 17, 33, 17}};
  std::uint32_t seed = 900;
  for (const Case& c : cases)
    for (std::uint8_t bits : Depths())
      for (bool enhanced2 : {false, true}) {
        HostSetup s;
        s.width = c.width;
        s.height = c.height;
        s.blockWidth = c.blockWidth;
        s.blockHeight = c.blockHeight;
        s.colourBits = bits;
        s.compressMode = enhanced2 ? 2 : 3;
        s.enhanced = true;
        s.enhanced2 = enhanced2;
        s.cacheMode = enhanced2 ? 4 : 2;
        s.cacheSize = kMiB;
        RunSession(s, 100, seed++);
        if (HasFatalFailure()) return;
      }
}

// Compress 8 (zero runs, then QuickLZ, with the row step) over padded rows and partial
// edge blocks; without the enhanced flag the mode has no chain, and the Guest draws
// nothing rather than a wrong block.
TEST(KxScreenReaderRoundTrip, Compress8OnOddSizesAndWithoutTheEnhancedFlag) {
  struct Case {
    std::uint16_t width, height, blockWidth, blockHeight;
  };
  const Case cases[] = {{300, 200, 30, 20}, {100, 50, 7, 5}, {1000, 700, 64, 64}};
  std::uint32_t seed = 1900;
  for (const Case& c : cases)
    for (std::uint8_t bits : {8, 16, 24, 32})
      for (bool enhanced : {true, false})
        for (std::uint8_t cache : {0, 2, 3, 4}) {
          if (!enhanced && cache > 2) continue;
          HostSetup s;
          s.width = c.width;
          s.height = c.height;
          s.blockWidth = c.blockWidth;
          s.blockHeight = c.blockHeight;
          s.colourBits = bits;
          s.compressMode = 8;
          s.enhanced = enhanced;
          s.enhanced2 = cache == 4;
          s.cacheMode = cache;
          s.cacheSize = kMiB;
          RunSession(s, 100, seed++);
          if (HasFatalFailure()) return;
        }
}

}  // namespace
