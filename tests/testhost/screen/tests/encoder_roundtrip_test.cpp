// The encoder against a decoder written on its own from the decoding rules: for every
// chain, cache mode, colour depth and edge-block geometry, generated frames (fills, text,
// noise, and returns to earlier screens so that references and deltas are used) decode to
// the screen the encoder says the Guest shows, and for lossless chains to the framebuffer
// itself. A mismatch leaves expected, actual and difference pictures in the test's
// temporary folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "reference_decoder.h"
#include "screen/chain_cases.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

using Case = ChainCase;

std::vector<Case> Cases() { return ChainCases(); }

class EncoderRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(EncoderRoundTrip, DecodesToTheScreenTheEncoderPromises) {
  const EncoderSettings& s = GetParam().settings;
  const bool lossy = s.jpegLevel != 0 || s.subSample != 0;
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  testing::ReferenceDecoder decoder(s);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(GetParam().name)));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  MakeScene("desktop", 5)->Draw(fb, 0);
  std::vector<std::vector<std::uint32_t>> snapshots;
  for (int frame = 0; frame < 14; ++frame) {
    if (frame > 0) {
      switch (pick(5)) {
        case 0:
          FillRect(fb, {pick(s.width), pick(s.height), 1 + pick(90), 1 + pick(90)},
                   static_cast<std::uint32_t>(rng()) & 0xFFFFFF);
          break;
        case 1:
          NoiseRect(fb, {pick(s.width), pick(s.height), 1 + pick(40), 1 + pick(40)}, rng());
          break;
        case 2:
          DrawText(fb, pick(s.width), pick(s.height), "frame " + std::to_string(frame), 0x000000,
                   0xFFFFFF, {0, 0, s.width, s.height});
          break;
        default:
          if (!snapshots.empty()) fb.pixels() = snapshots[static_cast<std::size_t>(pick(static_cast<int>(snapshots.size())))];
          break;
      }
    }
    snapshots.push_back(fb.pixels());
    std::vector<Bytes> commands = frame == 0 ? encoder.Start(fb) : std::vector<Bytes>{};
    for (Bytes& c : encoder.EncodeChanges(fb)) commands.push_back(std::move(c));
    // Every fifth frame also refreshes a few blocks that did not change.
    if (frame % 5 == 4) {
      for (Bytes& c : encoder.EncodeBlocks(fb, {0, encoder.geometry().blocks() - 1})) {
        commands.push_back(std::move(c));
      }
    }
    for (const Bytes& record : PackRecords(commands, 20000)) {
      std::string why;
      ASSERT_TRUE(decoder.Feed(record, &why)) << "frame " << frame << ": " << why;
    }
    if (decoder.screen() != encoder.guestBlocks()) {
      const std::string saved = SaveComparison(::testing::TempDir(), GetParam().name, fb,
                                               encoder.geometry(), encoder.guestBlocks(),
                                               decoder.screen());
      FAIL() << "frame " << frame << ": the decoder's screen differs from the encoder's; pictures "
             << saved;
    }
    if (!lossy) {
      ASSERT_EQ(encoder.GuestRgbBytes(fb), fb.RgbBytes()) << "frame " << frame;
    }
  }
  if (fb.bitsPerPixel() <= 8) {
    EXPECT_EQ(decoder.palette(), PaletteBytes(fb));
  }
  const EncoderStats& st = encoder.stats();
  // Entries of the table caches packed with the adaptive method decode differently once
  // the work state has moved on: the encoder refers to them only when a trial decode gives
  // the block, which a changing screen makes rare.
  const bool adaptiveEntries = encoder.effective().compressMode == 3 && s.enhanced &&
                               encoder.effective().cacheMode >= 3;
  if (encoder.effective().cacheMode != 0 && encoder.cache()->enabled() && !adaptiveEntries) {
    EXPECT_GT(st.references + st.cacheDeltas, 0u) << "returns to earlier screens use the cache";
  }
  if (s.preferCacheDeltas && !adaptiveEntries) {
    EXPECT_GT(st.cacheDeltas, 0u);
  }
  if (s.enhanced && encoder.effective().cacheMode == 2 && encoder.effective().compressMode != 1) {
    EXPECT_GT(st.xorDeltas, 0u) << "changed blocks go as XOR to their ring";
  }
}

// A knob encodes commands the Guest then never takes (cut, spoiled, dropped with the rest
// of their record) and goes back to the state saved before them: from there on the encoder
// must describe a decoder that never saw them, cache, work states and screen alike.
TEST_P(EncoderRoundTrip, CommandsTakenBackLeaveTheDecoderAsItWas) {
  const EncoderSettings& s = GetParam().settings;
  Framebuffer fb(s.width, s.height, s.colourBits);
  BitmapEncoder encoder(s);
  testing::ReferenceDecoder decoder(s);
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(GetParam().name)) ^ 0x5EEDu);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto feed = [&](std::vector<Bytes> commands, int frame) {
    for (const Bytes& record : PackRecords(commands, 20000)) {
      std::string why;
      ASSERT_TRUE(decoder.Feed(record, &why)) << "frame " << frame << ": " << why;
    }
  };
  MakeScene("desktop", 9)->Draw(fb, 0);
  std::vector<Bytes> opening = encoder.Start(fb);
  for (Bytes& c : encoder.EncodeChanges(fb)) opening.push_back(std::move(c));
  feed(opening, 0);
  const std::vector<std::uint32_t> first = fb.pixels();
  for (int frame = 1; frame < 10; ++frame) {
    NoiseRect(fb, {pick(s.width), pick(s.height), 1 + pick(120), 1 + pick(120)}, rng());
    // Taken back: a few blocks encoded as changes and as a refresh, never fed.
    const auto saved = encoder.Save();
    (void)encoder.EncodeChanges(fb);
    (void)encoder.EncodeBlocks(fb, {pick(encoder.geometry().blocks())});
    encoder.Restore(*saved);
    // Taken: the changes, every other frame after a return to the first screen, so that
    // references and deltas into what the taken-back commands would have added are tried.
    if (frame % 2 == 0) fb.pixels() = first;
    feed(encoder.EncodeChanges(fb), frame);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(decoder.screen() == encoder.guestBlocks()) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, EncoderRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(EncoderSettingsCheck, RefusesWhatNoChainCarries) {
  const struct {
    const char* what;
    void (*change)(EncoderSettings&);
  } cases[] = {
      {"JPEG at 16 bits", [](EncoderSettings& s) { s.colourBits = 16; s.jpegLevel = 80; }},
      {"compress 8 without enhanced", [](EncoderSettings& s) { s.enhanced = false; s.compressLevel = 8; }},
      {"mode 3 on the plain path", [](EncoderSettings& s) { s.enhanced = false; s.cacheMode = 3; s.cacheSize = 1 << 20; }},
      {"mode 4 without enhanced mode 2", [](EncoderSettings& s) { s.cacheMode = 4; s.cacheSize = 1 << 20; }},
      {"compress level 5", [](EncoderSettings& s) { s.compressLevel = 5; }},
      {"colour bits 12", [](EncoderSettings& s) { s.colourBits = 12; }},
      {"block wider than the screen", [](EncoderSettings& s) { s.width = 32; }},
  };
  for (const auto& c : cases) {
    EncoderSettings s;
    c.change(s);
    EXPECT_THROW(Effective(s), std::invalid_argument) << c.what;
  }
  EncoderSettings three;
  three.enhanced2Agreed = true;
  three.cacheMode = 3;
  three.cacheSize = 1 << 20;
  EXPECT_EQ(Effective(three).cacheMode, 4) << "mode 3 runs as 4 under enhanced mode 2";
  three.cacheSize = 0;
  EXPECT_FALSE(Effective(three).enhanced2) << "enhanced mode 2 needs a cache size";
}

TEST(ScreenHeader, FieldsInPlace) {
  EncoderSettings s = Base(1000, 700, 16);
  const Bytes h = ScreenHeaderCommand(s);
  const Bytes expected = {21, 0xE8, 0x03, 0xBC, 0x02, 0, 0, 0, 0, 16, 0, 2, 0, 64, 64,
                          0x00, 0x20, 0, 0};
  EXPECT_EQ(h, expected);
  s.colourBits = 8;
  const Bytes h8 = ScreenHeaderCommand(s);
  EXPECT_EQ(h8[5] | h8[6] << 8, 256) << "image value 2^8";
  EXPECT_EQ(h8[11], 0);
  EXPECT_EQ(h8[15] | h8[16] << 8, 4096);
}

TEST(PackRecords, NeverSplitsACommand) {
  std::mt19937 rng(3);
  std::vector<Bytes> commands;
  for (int i = 0; i < 300; ++i) commands.push_back(Bytes(1 + rng() % 900, static_cast<std::uint8_t>(i)));
  const auto records = PackRecords(commands, 2000);
  Bytes joined;
  std::size_t next = 0;
  for (const Bytes& r : records) {
    EXPECT_LE(r.size(), 2000u);
    // Each record holds whole commands in order.
    std::size_t at = 0;
    while (at < r.size()) {
      ASSERT_LT(next, commands.size());
      ASSERT_EQ(Bytes(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + commands[next].size())), commands[next]);
      at += commands[next++].size();
    }
  }
  EXPECT_EQ(next, commands.size());
  EXPECT_THROW(PackRecords({Bytes(2001)}, 2000), std::length_error);
}

}  // namespace
}  // namespace pgr_testhost::screen

namespace pgr_testhost::screen {
namespace {

// Command 24 unpacks, on the work state the screen's opening left, to the shape record:
// hot spot in the middle, the size, planes 1, the bits, then mask and colour rows.
TEST(PointerShape, UnpacksToTheRecordOnTheOpeningsWorkState) {
  for (std::uint8_t level : {1, 2, 3, 8}) {
    for (int bits : {1, 32}) {
      EncoderSettings s = Base(200, 140, 24);
      s.compressLevel = level;
      Framebuffer fb(s.width, s.height, s.colourBits);
      BitmapEncoder encoder(s);
      (void)encoder.Start(fb);
      const Bytes record = PointerShapeRecord(32, bits, 0x00C000);
      ASSERT_EQ(record.size(), 12u + 32u * (4u + (bits == 1 ? 4u : 128u)));
      EXPECT_EQ(record[0], 16);
      EXPECT_EQ(record[4], 32);
      EXPECT_EQ(record[10], 1);
      EXPECT_EQ(record[11], bits);
      const Bytes command = encoder.PointerShapeCommand(record);
      ASSERT_GE(command.size(), 7u);
      ASSERT_EQ(command[0], 24);
      const std::size_t packed = command[5] | command[6] << 8;
      ASSERT_EQ(command.size(), 7 + packed);
      std::vector<std::uint64_t> block(KxPackBufferSize(65535) / 8 + 1, 0);
      KxPackContext* context = KxPackInit(block.data(), 65535, nullptr, nullptr, nullptr);
      KxCompressState state{};
      KxCompressInitState(&state);
      Bytes out(65535);
      std::uint16_t length = 0;
      const bool ok = KxUnpack(context, &state, level, out.data(), &length, 65535, command.data() + 7,
                               static_cast<std::uint16_t>(packed));
      KxPackClose(context);
      ASSERT_TRUE(ok) << "level " << int{level} << ", " << bits << " bits";
      out.resize(length);
      EXPECT_EQ(out, record) << "level " << int{level} << ", " << bits << " bits";
    }
  }
}

}  // namespace
}  // namespace pgr_testhost::screen
