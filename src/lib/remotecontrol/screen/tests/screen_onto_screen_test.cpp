// Whole JPEG blocks decoded straight onto the window's screen bitmap: the screen ends up
// exactly as the tile path leaves it, for top-down and bottom-up screen bitmaps, blocks cut
// by the screen's edges, sub-sampled blocks, deltas and references to cached blocks; and a
// block that goes straight there never passes through the tile.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "screen_test_host.h"
#include "screen_test_sizes.h"

namespace {

using screen_test::Block;
using screen_test::Command;
using screen_test::Host;
using screen_test::HostSetup;

// One reader and the window it paints, the way the handler drives them.
struct OntoScreenSide {
  OntoScreenSide(const HostSetup& s, bool dib, bool direct) : setup(s), context(s), onto(direct) {
    if (dib) window.KeepDibSections();
    window.CreateImage(s.blockWidth, s.blockHeight, s.colourBits, 0, nullptr, 0);
    window.CreateBitmap(s.width, s.height, s.colourBits);
    reader.Start(screen_test::ReaderStart(s, &state.state, context.get()));
  }

  // Returns whether the block went straight onto the screen.
  bool Feed(const Command& c) {
    const int x = c.column * setup.blockWidth, y = c.row * setup.blockHeight;
    if (c.bytes[0] == 100 && (c.bytes[1] & 0x80) != 0) {
      const std::span<std::uint8_t> delta = reader.DeltaBuffer();
      window.ReadBlock(delta.data(), delta.size(), x, y);
    }
    KxDibScreen screen;
    window.Lock();
    if (onto && window.GetScreenMemory(&screen)) reader.SetScreen(&screen);
    std::uint32_t used = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint16_t column = 0, row = 0;
    reader.Decode(c.bytes.data(), c.bytes.size(), &used, &pixels, &column, &row);
    reader.SetScreen(nullptr);
    window.Unlock();
    if (pixels != nullptr) {
      window.CopyToImage(pixels, reader.block_bytes());
      window.PaintImage(column * setup.blockWidth, row * setup.blockHeight, setup.blockWidth,
                        setup.blockHeight, 0, 0);
    }
    return reader.block().onScreen;
  }

  // The screen's pixels, read back block by block through the tile.
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> block(window.GetImageSize());
    for (int y = 0; y < setup.height; y += setup.blockHeight)
      for (int x = 0; x < setup.width; x += setup.blockWidth) {
        window.ReadBlock(block.data(), block.size(), x, y);
        all.insert(all.end(), block.begin(), block.end());
      }
    return all;
  }

  HostSetup setup;
  screen_test::CodecState state;
  screen_test::PackContext context;
  KxScreenReader reader;
  KxWindow window;
  bool onto;
};

// A code-100 command whose payload is a JPEG of a smooth picture with some noise.
Block OntoScreenJpegCommand(const HostSetup& s, std::mt19937& random, std::uint8_t flags,
                            std::uint32_t column, std::uint32_t row) {
  const std::uint32_t pixel = s.colourBits / 8;
  Block picture(std::size_t{s.blockWidth} * s.blockHeight * pixel);
  const std::uint32_t tint = random();
  for (std::size_t i = 0; i < picture.size(); ++i)
    picture[i] = static_cast<std::uint8_t>((i / pixel % s.blockWidth) * 3 +
                                           (tint >> (i % pixel * 8)) + random() % 16);
  screen_test::PackContext context(s);
  screen_test::CodecState state;
  Block packed(0xFFFF);
  std::uint16_t length = 0;
  KxPack(context.get(), &state.state, kKxPackJpeg, packed.data(), &length, 0xFFFF, picture.data(),
         static_cast<std::uint16_t>(picture.size()));
  packed.resize(length);
  Block c = {100,
             flags,
             static_cast<std::uint8_t>(length),
             static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(column),
             static_cast<std::uint8_t>(row)};
  if (flags & 0x10) {
    for (std::uint16_t v : {s.blockWidth, s.blockHeight}) {
      c.push_back(static_cast<std::uint8_t>(v));
      c.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  c.insert(c.end(), packed.begin(), packed.end());
  return c;
}

HostSetup OntoScreenSetup(std::uint16_t width, std::uint16_t height, std::uint8_t colourBits) {
  HostSetup s;
  s.width = width;
  s.height = height;
  s.colourBits = colourBits;
  s.compressMode = 31;
  s.jpegLevel = 75;
  s.enhanced = true;
  s.enhanced2 = true;
  s.cacheMode = 4;
  s.cacheSize = screen_test::kMiB;
  return s;
}

TEST(KxDibOntoScreen, ScreenEqualsTheTilePath) {
  struct Case {
    const char* what;
    std::uint16_t width, height;
    std::uint8_t colourBits;
    bool dib;  // a bottom-up DIB section (a session being recorded)
  };
  const Case cases[] = {
      {"top-down, edges cut both ways", 1000, 700, 32, false},
      {"bottom-up, edges cut both ways", 1000, 700, 32, true},
      {"top-down, whole grid", 512, 256, 32, false},
      {"bottom-up 24-bit, whole grid", 512, 256, 24, true},
      {"top-down 24-bit, bottom row cut", 384, 300, 24, false},
  };
  std::uint32_t seed = 4700;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const HostSetup s = OntoScreenSetup(k.width, k.height, k.colourBits);
    Host host(s);
    OntoScreenSide direct(s, k.dib, true);
    OntoScreenSide tiled(s, k.dib, false);
    std::mt19937 random(seed++);
    int onScreen = 0;
    for (int i = 0; i < 120; ++i) {
      // Edge blocks often: they are the ones the screen's edge cuts.
      std::uint32_t column = random() % host.Columns(), row = random() % host.Rows();
      if (i % 4 == 0) column = host.Columns() - 1;
      if (i % 4 == 1) row = host.Rows() - 1;
      // Whole blocks, whole blocks with their size given, and sub-sampled ones (which the
      // Guest enlarges in buffer 1).
      const std::uint8_t flags = i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0x10 : 0x01;
      Command c;
      c.what = "100/" + std::to_string(flags) + " at " + std::to_string(column) + "," +
               std::to_string(row);
      c.bytes = OntoScreenJpegCommand(s, random, flags, column, row);
      c.column = static_cast<std::uint16_t>(column);
      c.row = static_cast<std::uint16_t>(row);
      const bool went = direct.Feed(c);
      EXPECT_FALSE(tiled.Feed(c)) << c.what;
      onScreen += went ? 1 : 0;
      if (went) {
        EXPECT_NE(flags, 0x01) << c.what;
        EXPECT_LE((column + 1u) * s.blockWidth, s.width) << c.what;
        EXPECT_LE((row + 1u) * s.blockHeight, s.height) << c.what;
      }
    }
    EXPECT_GT(onScreen, 20);
    EXPECT_TRUE(direct.Pixels() == tiled.Pixels());
  }
}

TEST(KxDibOntoScreen, AWholeBlockLeavesTheTileAlone) {
  const HostSetup s = OntoScreenSetup(256, 128, 32);
  for (bool dib : {false, true}) {
    SCOPED_TRACE(dib ? "bottom-up" : "top-down");
    OntoScreenSide side(s, dib, true);
    std::mt19937 random(4790);
    Command c;
    c.bytes = OntoScreenJpegCommand(s, random, 0x00, 1, 0);
    c.column = 1;
    auto* tile = static_cast<std::uint8_t*>(side.window.GetImageBits());
    std::memset(tile, 0x5A, side.window.GetImageSize());
    side.Feed(c);
    const std::vector<std::uint8_t> untouched(side.window.GetImageSize(), 0x5A);
    EXPECT_EQ(0, std::memcmp(tile, untouched.data(), untouched.size()));
  }
}

}  // namespace
