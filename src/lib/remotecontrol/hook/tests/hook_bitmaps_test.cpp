// Bit-block transfers: pattern fills, cached sources with their data records, screen to
// screen, tiles, and the saved screen rectangle.

#include <cstring>

#include "lib/remotecontrol/hook/tests/hook_draw_fixture.h"

namespace hooktest {
namespace {

constexpr COLORREF kBrush = RGB(0xF0, 0x0F, 0x55);

// Opcode 7 filling (x, y, w, h) with a solid brush and a raster index.
Record Fill(int rop, int x, int y, int w, int h) {
  return Record().u16(0x95).u8(rop).u8(0x00).rgb(kBrush).u8(0).xy(x, y).xy(w, h);
}

COLORREF Inv(COLORREF c) { return c ^ 0xFFFFFF; }

TEST_F(HookDraw, PatternFillsApplyTheRasterOperationExactly) {
  const COLORREF g = kGround, p = kBrush;
  struct Case { int rop; COLORREF want; } cases[] = {
      {0xF0, p},
      {0x5A, p ^ g},
      {0x55, Inv(g)},
      {0x00, RGB(0, 0, 0)},
      {0xFF, RGB(255, 255, 255)},
      {0xA0, p & g},
      {0x0F, Inv(p)},
      {0xFA, p | g},
  };
  for (const auto& c : cases) {
    screen_.Fill(kGround);
    ASSERT_TRUE(Draw(7, Fill(c.rop, 4, 2, 3, 2))) << c.rop;
    EXPECT_EQ(screen_.At(4, 2), c.want) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(6, 3), c.want) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(7, 3), kGround) << "right edge excluded, rop " << c.rop;
    EXPECT_EQ(screen_.At(4, 4), kGround) << "bottom edge excluded, rop " << c.rop;
  }
}

TEST_F(HookDraw, DestinationSizeCodeElevenIsEightByEight) {
  ASSERT_TRUE(Draw(7, Record().u16(0xB5).u8(0xF0).u8(0).rgb(kBrush).u8(0).xy(1, 1)));
  EXPECT_EQ(screen_.At(8, 8), kBrush);
  EXPECT_EQ(screen_.At(9, 8), kGround);
  EXPECT_EQ(screen_.At(8, 9), kGround);
}

TEST_F(HookDraw, PatternBrushRecordsMonochromeAndHatch) {
  // Monochrome 8x8 pattern, one byte a row: row 0 0x80 (leftmost pixel set). Colours from
  // the colour record: text colour for 0 bits, background colour for 1 bits.
  Record r;
  r.u16(0xD5).u8(0xF0).u8(0x80).u8(8).raw({0x80, 0, 0, 0, 0, 0, 0, 0}).u8(0);
  r.colours(0x4D, RGB(255, 0, 0), RGB(0, 0, 255)).xy(0, 0).xy(9, 1);
  ASSERT_TRUE(Draw(7, r));
  EXPECT_EQ(screen_.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(screen_.At(1, 0), RGB(0, 0, 255));
  EXPECT_EQ(screen_.At(8, 0), RGB(255, 0, 0));
  // Hatch style 31 is the hollow brush: a pattern copy leaves the screen alone.
  ASSERT_TRUE(Draw(7, Record().u16(0x95).u8(0xF0).u8(0xC0).rgb(kBrush).u8(31).u8(0).u8(0).u8(0)
                          .u8(0).xy(0, 5).xy(4, 4)));
  EXPECT_EQ(screen_.At(1, 6), kGround);
}

// A 3x2 32-bit source in cache entry 5: rows top first, pixels B, G, R, X.
const COLORREF kA = RGB(1, 2, 3), kB = RGB(40, 50, 60), kC = RGB(200, 100, 0), kD = RGB(9, 9, 9),
               kE = RGB(255, 0, 255), kF = RGB(0, 128, 0);

Record Pixels32(std::initializer_list<COLORREF> colours) {
  Record r;
  for (COLORREF c : colours) r.u8(GetBValue(c)).u8(GetGValue(c)).u8(GetRValue(c)).u8(0);
  return r;
}

// With descriptor (12 bytes): raster, destination position, the descriptor's size, source
// at zero, source extent = destination size.
Record SourceWithDescriptor(int rop, int entry, int x, int y, int w, int h, unsigned format,
                            int colourCount = -1) {
  Record r;
  r.u16(0x0A25 | (colourCount >= 0 ? 0x2000 : 0)).u8(rop).u8(0x80 | entry);
  r.u32(0x1234).u32(static_cast<std::uint32_t>(w | h << 16)).u16(format).u16(0);
  if (colourCount >= 0) r.u8(colourCount);
  return r.xy(x, y);
}

Record Data(const Record& payload) {
  return Record().u16(static_cast<unsigned>(payload.bytes.size())).raw(payload.bytes);
}

TEST_F(HookDraw, CachedSourceArrivesThroughDataRecordsAndIsReused) {
  Begin();
  ASSERT_TRUE(Run(7, SourceWithDescriptor(0xCC, 5, 1, 1, 3, 2, 7)));
  EXPECT_EQ(screen_.At(1, 1), kGround);  // waits for its pixels
  ASSERT_TRUE(Run(24, Data(Pixels32({kA, kB, kC}))));
  ASSERT_TRUE(Run(24, Data(Pixels32({kD, kE, kF}))));
  End();
  EXPECT_EQ(screen_.At(1, 1), kA);
  EXPECT_EQ(screen_.At(3, 1), kC);
  EXPECT_EQ(screen_.At(1, 2), kD);
  EXPECT_EQ(screen_.At(3, 2), kF);
  EXPECT_EQ(screen_.At(4, 1), kGround);
  std::uint8_t desc[12];
  ASSERT_TRUE(QddhCacheDescriptor(st_, 5, desc));
  EXPECT_EQ(desc[0], 0x34);
  EXPECT_FALSE(QddhCacheDescriptor(st_, 6, desc));

  // The cached entry again, with the raster operations of a table.
  const COLORREF g = kGround;
  struct Case { int rop; COLORREF a, f; } cases[] = {
      {0xCC, kA, kF},
      {0x66, kA ^ g, kF ^ g},
      {0x88, kA & g, kF & g},
      {0x33, Inv(kA), Inv(kF)},
      {0xBB, Inv(kA) | g, Inv(kF) | g},
      {0xEE, kA | g, kF | g},
  };
  for (const auto& c : cases) {
    screen_.Fill(kGround);
    ASSERT_TRUE(Draw(7, Record().u16(0x0A25).u8(c.rop).u8(5).xy(20, 10)));
    EXPECT_EQ(screen_.At(20, 10), c.a) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(22, 11), c.f) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(23, 11), kGround) << "rop " << c.rop;
  }
}

TEST_F(HookDraw, TransparentAndAlphaTransferModes) {
  Begin();
  ASSERT_TRUE(Run(7, SourceWithDescriptor(0xCC, 5, 0, 0, 3, 2, 7)));
  ASSERT_TRUE(Run(24, Data(Pixels32({kA, kB, kC, kD, kE, kF}))));
  End();
  // Transparent mode (0xC0) skips the source pixels of value 1's colour, with a plain copy
  // and, through a mask, with any other raster operation.
  struct Case { int rop; COLORREF a, b, f; } cases[] = {
      {0xCC, kA, kGround, kF},
      {0x66, kA ^ kGround, kGround, kF ^ kGround},
      {0x88, kA & kGround, kGround, kF & kGround},
  };
  for (const auto& c : cases) {
    screen_.Fill(kGround);
    ASSERT_TRUE(Draw(7, Record().u16(0x0A65).u8(c.rop).u8(5).colours(0xC0, kB, 0).xy(20, 10)));
    EXPECT_EQ(screen_.At(20, 10), c.a) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(21, 10), c.b) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(22, 11), c.f) << "rop " << c.rop;
    EXPECT_EQ(screen_.At(23, 11), kGround) << "rop " << c.rop;
  }
  // Alpha mode (0x80): constant alpha from byte 1 of value 1 (0x80, about half).
  screen_.Fill(RGB(0, 0, 0));
  ASSERT_TRUE(Draw(7, Record().u16(0x0A65).u8(0xCC).u8(5).colours(0x80, 0x8000, 0).xy(20, 10)));
  const COLORREF blended = screen_.At(22, 10);  // kC = (200, 100, 0) over black
  EXPECT_NEAR(GetRValue(blended), 100, 2);
  EXPECT_NEAR(GetGValue(blended), 50, 2);
  EXPECT_EQ(GetBValue(blended), 0);
}

TEST_F(HookDraw, FourBitSourceTakesItsColourTable) {
  Begin();
  // Colour count 1 announces two colours: min(49, 1 * 3 + 4) = 7 bytes with the count.
  ASSERT_TRUE(Run(7, SourceWithDescriptor(0xCC, 9, 2, 3, 3, 2, 3, 1)));
  ASSERT_TRUE(Run(24, Record().u16(6).rgb(RGB(10, 20, 30)).rgb(RGB(250, 240, 230))));
  // Rows of 4 bytes: pixels 0 1 0, then 1 1 1 (high nibble first).
  ASSERT_TRUE(Run(24, Record().u16(8).raw({0x01, 0x00, 0, 0, 0x11, 0x10, 0, 0})));
  End();
  EXPECT_EQ(screen_.At(2, 3), RGB(10, 20, 30));
  EXPECT_EQ(screen_.At(3, 3), RGB(250, 240, 230));
  EXPECT_EQ(screen_.At(4, 3), RGB(10, 20, 30));
  EXPECT_EQ(screen_.At(2, 4), RGB(250, 240, 230));
  EXPECT_EQ(screen_.At(4, 4), RGB(250, 240, 230));
}

TEST_F(HookDraw, VersionSevenRowsArriveUnpaddedAndIndexThePalette) {
  st_.host.initVersion = 7;
  Begin();
  // Raster code as a u32, a u16 cache field, the 6-byte descriptor: 3x2, 8 bits a pixel.
  ASSERT_TRUE(Run(7, Record().u16(0x0A25).u32(0x00CC0020).u16(0x80 | 6).u32(3 | 2 << 16).u16(4).xy(2, 2)));
  // Rows of 3 bytes, no padding; entries 249 and 250 of the palette are red and green.
  ASSERT_TRUE(Run(24, Record().u16(6).raw({249, 250, 0, 0, 249, 250})));
  End();
  struct Case { int x, y; COLORREF want; } cases[] = {
      {2, 2, RGB(255, 0, 0)}, {3, 2, RGB(0, 255, 0)}, {4, 2, RGB(0, 0, 0)},
      {2, 3, RGB(0, 0, 0)},   {3, 3, RGB(255, 0, 0)}, {4, 3, RGB(0, 255, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_.At(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(HookDraw, ScreenToScreenTransferDirectAndThroughTheScratchBitmap) {
  for (bool noEcho : {false, true}) {
    screen_.Fill(kGround);
    st_.host.noScreenEcho = noEcho;
    Begin();
    ASSERT_TRUE(Run(7, SourceWithDescriptor(0xCC, 5, 1, 1, 3, 2, 7)));
    ASSERT_TRUE(Run(24, Data(Pixels32({kA, kB, kC, kD, kE, kF}))));
    // Screen source: destination (10, 8) size 3x2, source (1, 1), extent = destination size.
    ASSERT_TRUE(Run(7, Record().u16(0x1000 | 0x04 | 0x10 | 0x100 | 0x800).xy(10, 8).xy(3, 2).xy(1, 1)));
    End();
    EXPECT_EQ(screen_.At(10, 8), kA) << noEcho;
    EXPECT_EQ(screen_.At(12, 9), kF) << noEcho;
    EXPECT_EQ(screen_.At(13, 9), kGround) << noEcho;
  }
}

TEST_F(HookDraw, ScreenCaptureFillsACacheEntryWithoutDrawing) {
  st_.host.initFlags |= 4;
  Begin();
  ASSERT_TRUE(Run(2, Record().u16(0x0E).u16(1).u16(1).rgb(kC)));
  // Capture 2x2 at (1, 1) into entry 7; nothing is drawn by it.
  ASSERT_TRUE(Run(7, Record().u16(0x0502).u8(0x80 | 7).u32(0).u32(2 | 2 << 16).u16(7).u16(0)
                         .xy(1, 1).xy(2, 2)));
  EXPECT_EQ(screen_.At(0, 0), kGround);
  ASSERT_TRUE(Run(7, Record().u16(0x0A25).u8(0xCC).u8(7).xy(10, 10)));
  End();
  EXPECT_EQ(screen_.At(10, 10), kC);
  EXPECT_EQ(screen_.At(11, 11), kGround);
  EXPECT_EQ(screen_.At(12, 10), kGround);
}

TEST_F(HookDraw, TilesFillTheSourceBandByBand) {
  // 32-bit tiles of 2x2 pixels (8 row bytes, 16 bytes a tile) in 4 slots of 16 bytes.
  std::vector<std::uint8_t> tileMemory(4 * 16);
  st_.host.tileSlots = tileMemory.data();
  st_.host.tileSlotSize = 16;
  st_.host.tileSlotCount = 4;
  st_.host.tileWidth[7] = 2;
  st_.host.tileHeight[7] = 2;
  Begin();
  // A 3x3 source: two bands (2 rows, then 1), each of two tiles (the second cut to 1 column).
  ASSERT_TRUE(Run(7, SourceWithDescriptor(0xCC, 4, 0, 0, 3, 3, 7)));
  ASSERT_TRUE(QddhTilesDue(st_));
  EXPECT_EQ(QddhTransferFormat(st_), 7);
  auto tile = [](COLORREF c) {
    std::vector<std::uint8_t> t;
    for (int i = 0; i < 4; ++i) t.insert(t.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0});
    return t;
  };
  // New contents are taken from the end backwards: the first new index gets kB's tile.
  std::vector<std::uint8_t> fresh = tile(kA);
  const auto b = tile(kB);
  fresh.insert(fresh.end(), b.begin(), b.end());
  const std::uint16_t first[] = {0x8001, 0x8002};
  QddhPlaceTiles(st_, fresh.data(), fresh.size(), first, 2);
  EXPECT_EQ(screen_.At(0, 0), kGround);  // not finished yet
  const std::uint16_t second[] = {2, 1};  // cached slots only
  QddhPlaceTiles(st_, nullptr, 0, second, 2);
  EXPECT_FALSE(QddhTilesDue(st_));
  End();
  EXPECT_EQ(screen_.At(0, 0), kB);
  EXPECT_EQ(screen_.At(1, 1), kB);
  EXPECT_EQ(screen_.At(2, 0), kA);
  EXPECT_EQ(screen_.At(2, 1), kA);
  EXPECT_EQ(screen_.At(0, 2), kA);
  EXPECT_EQ(screen_.At(2, 2), kB);
  EXPECT_EQ(screen_.At(3, 0), kGround);
}

TEST_F(HookDraw, SavedBitsRestoreTheSavedRectangle) {
  ASSERT_TRUE(Draw(1, Record().u16(2)));  // restore without a save: nothing
  ASSERT_TRUE(Draw(1, Record().u16(1).xy(2, 2).xy(6, 5)));  // 4 x 4 (bottom included)
  screen_.Fill(RGB(0, 0, 0));
  ASSERT_TRUE(Draw(1, Record().u16(2)));
  EXPECT_EQ(screen_.At(2, 2), kGround);
  EXPECT_EQ(screen_.At(5, 5), kGround);
  EXPECT_EQ(screen_.At(6, 5), RGB(0, 0, 0));
  EXPECT_EQ(screen_.At(5, 6), RGB(0, 0, 0));
  // The saved bitmap stays for another restore.
  screen_.Fill(RGB(0, 0, 0));
  ASSERT_TRUE(Draw(1, Record().u16(2)));
  EXPECT_EQ(screen_.At(3, 3), kGround);
}

}  // namespace
}  // namespace hooktest
