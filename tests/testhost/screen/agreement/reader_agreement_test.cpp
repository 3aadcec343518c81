// The test Host's encoder against the Guest's screen reader: for every chain, cache mode,
// colour depth and edge-block geometry, the reader turns the encoder's commands into the
// screen the encoder says the Guest shows (the framebuffer itself for lossless chains,
// the test Host's own TurboJPEG decode for JPEG blocks). This harness plays the client
// handler's part: it resets the work state on command 19, restarts the reader after a
// header or compress level, reads the shown block into the delta buffer for 0x80, and
// sets the packer up for JPEG blocks bottom-up and blue first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/screen/screen_reader.h"
#include "screen/agreement/handler_part.h"
#include "screen/bitmap_encoder.h"
#include "screen/chain_cases.h"
#include "screen/scenes.h"
#include "screen/session_recorder.h"

namespace pgr_testhost::screen {
namespace {

using Case = ChainCase;

// The shared chains, and 24-bit blocks in compress 8, whose rows of three-byte pixels the
// reader's row step must run over whatever the word size.
std::vector<Case> Cases() {
  std::vector<Case> cases = ChainCases();
  auto add = [&](std::string name, EncoderSettings s) {
    cases.push_back({name + "_" + std::to_string(s.colourBits) + "bit_" +
                         std::to_string(s.width) + "x" + std::to_string(s.height), s});
  };
  auto base = [](int w, int h, std::uint8_t bits) { return Base(w, h, bits); };
  for (std::uint8_t cache : {0, 1, 2, 3}) {
    for (const auto& [w, h] : {std::pair{200, 140}, std::pair{1000, 700}}) {
      EncoderSettings s = base(w, h, 24);
      s.compressLevel = 8;
      s.cacheMode = cache;
      s.cacheSize = cache == 3 ? 8u << 20 : 4u << 20;
      add("enhanced_c8_m" + std::to_string(cache), s);
    }
  }
  for (int variant = 0; variant < 2; ++variant) {
    EncoderSettings s = base(variant ? 1000 : 200, variant ? 700 : 140, 24);
    s.compressLevel = 8;
    s.enhanced2Agreed = true;
    s.cacheMode = 4;
    s.cacheSize = 16u << 20;
    s.preferCacheDeltas = variant == 1;
    add("enh2_c8_24_v" + std::to_string(variant), s);
  }
  return cases;
}

class ReaderAgreement : public ::testing::TestWithParam<Case> {};

TEST_P(ReaderAgreement, ReaderShowsWhatTheEncoderPromises) {
  const EncoderSettings& s = GetParam().settings;
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  HandlerPart handler(s);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(GetParam().name)));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  MakeScene("desktop", 5)->Draw(fb, 0);
  std::vector<std::vector<std::uint32_t>> snapshots;
  for (int frame = 0; frame < 14; ++frame) {
    if (frame > 0) {
      switch (pick(4)) {
        case 0:
          FillRect(fb, {pick(s.width), pick(s.height), 1 + pick(90), 1 + pick(90)},
                   static_cast<std::uint32_t>(rng()) & 0xFFFFFF);
          break;
        case 1:
          NoiseRect(fb, {pick(s.width), pick(s.height), 1 + pick(40), 1 + pick(40)}, rng());
          break;
        default:
          fb.pixels() = snapshots[static_cast<std::size_t>(pick(static_cast<int>(snapshots.size())))];
          break;
      }
    }
    snapshots.push_back(fb.pixels());
    std::vector<Bytes> commands = frame == 0 ? encoder.Start(fb) : std::vector<Bytes>{};
    for (Bytes& c : encoder.EncodeChanges(fb)) commands.push_back(std::move(c));
    // Every fifth frame spoils two shown blocks and refreshes them.
    if (frame % 5 == 4) {
      const int last = encoder.geometry().blocks() - 1;
      handler.Spoil(0);
      handler.Spoil(static_cast<std::size_t>(last));
      for (Bytes& c : encoder.EncodeBlocks(fb, {0, last})) commands.push_back(std::move(c));
    }
    for (const Bytes& record : PackRecords(commands)) {
      std::string why;
      ASSERT_TRUE(handler.Feed(record, &why)) << "frame " << frame << ": " << why;
    }
    for (std::size_t b = 0; b < handler.screen().size(); ++b) {
      const Bytes& got = handler.screen()[b];
      const Bytes& want = encoder.guestBlocks()[b];
      if (got == want) continue;
      std::string where;
      for (std::size_t i = 0, shown = 0; i < got.size() && shown < 8; ++i) {
        if (got[i] == want[i]) continue;
        where += " byte " + std::to_string(i) + ": " + std::to_string(got[i]) + " for " +
                 std::to_string(want[i]) + ";";
        ++shown;
      }
      const std::string saved = SaveComparison(::testing::TempDir(), GetParam().name, fb,
                                               encoder.geometry(), encoder.guestBlocks(),
                                               handler.screen());
      FAIL() << "frame " << frame << " block " << b << ":" << where << "; pictures " << saved;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ReaderAgreement, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// The replay benchmark's harness keeps only the blocks something reads later: a difference
// at their place, or the screen at the end. Played over chains with screen and cache
// differences, keeping only those must end on the same screen as keeping every block.
TEST(HandlerPartKeeping, KeepingOnlyTheReadBlocksEndsOnTheSameScreen) {
  std::size_t reads = 0;
  std::size_t dropped = 0;
  for (const Case& c : Cases()) {
    if (!c.settings.enhanced2Agreed) continue;
    SCOPED_TRACE(c.name);
    const EncoderSettings& s = c.settings;
    Framebuffer fb(s.width, s.height, s.colourBits);
    BitmapEncoder encoder(s);
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    MakeScene("desktop", 5)->Draw(fb, 0);
    std::vector<Bytes> records;
    for (int frame = 0; frame < 10; ++frame) {
      if (frame > 0) {
        // Small marks on blocks already shown: a difference packs smaller than the block.
        for (int mark = 0; mark < 6; ++mark) {
          FillRect(fb, {pick(s.width), pick(s.height), 1 + pick(12), 1 + pick(12)},
                   static_cast<std::uint32_t>(rng()) & 0xFFFFFF);
        }
      }
      std::vector<Bytes> commands = frame == 0 ? encoder.Start(fb) : std::vector<Bytes>{};
      for (Bytes& command : encoder.EncodeChanges(fb)) commands.push_back(std::move(command));
      for (Bytes& record : PackRecords(commands)) records.push_back(std::move(record));
    }
    std::vector<HandlerPart::Event> events;
    HandlerPart all(s);
    all.Trace(&events);
    std::string why;
    for (const Bytes& record : records) ASSERT_TRUE(all.Feed(record, &why)) << why;
    const std::vector<bool> keep = HandlerPart::ReadBlocks(events, all.screen().size());
    for (const HandlerPart::Event& e : events) reads += e.read ? 1 : 0;
    dropped += static_cast<std::size_t>(std::count(keep.begin(), keep.end(), false));
    HandlerPart some(s);
    some.KeepOnly(keep);
    for (const Bytes& record : records) ASSERT_TRUE(some.Feed(record, &why)) << why;
    EXPECT_TRUE(some.screen() == all.screen());
    EXPECT_TRUE(all.screen() == encoder.guestBlocks());
  }
  EXPECT_GT(reads, 0u) << "no chain sent a screen difference";
  EXPECT_GT(dropped, 0u);
}

TEST(HandlerPartKeeping, ReadBlocksKeepsTheLastBlockBeforeEachReadAndTheEnd) {
  using E = HandlerPart::Event;
  // Blocks 0 and 1: 0 is produced twice, read, produced again; 1 once; 2 is out of range.
  const std::vector<E> events = {{0, false}, {0, false}, {1, false}, {0, true},
                                 {0, false}, {2, false}, {1, true}};
  EXPECT_EQ(HandlerPart::ReadBlocks(events, 2), (std::vector<bool>{false, true, true, true, false}));
}

}  // namespace
}  // namespace pgr_testhost::screen
