// Pixels, frames, paths, glyph and string text, the pointer sprite, gradients, and records
// whose numbers do not fit their surfaces.

#include <random>

#include "lib/remotecontrol/hook/tests/hook_draw_fixture.h"

namespace hooktest {
namespace {

constexpr COLORREF kInk = RGB(0xF0, 0x0F, 0x55);
constexpr COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 200, 0), kBlue = RGB(0, 0, 255);

TEST_F(HookDraw, SetPixelWithMixAndRepeatOfTheLastValues) {
  ASSERT_TRUE(Draw(2, Record().u16(0x0F).u16(3).u16(4).rgb(kInk).u8(7)));  // XOR pen
  EXPECT_EQ(screen_.At(3, 4), kInk ^ kGround);
  ASSERT_TRUE(Draw(2, Record().u16(0)));  // same pixel, colour and mix again
  EXPECT_EQ(screen_.At(3, 4), kGround);
  EXPECT_FALSE(Draw(2, Record().u16(0x08)));  // x announced but missing
}

// A pixel is combined with the screen by its mix as a pen of that mix would combine it;
// the mix byte counts modulo 16 (0 is white, 17 black again).
TEST_F(HookDraw, SetPixelCombinesThePixelWithTheScreenByEveryMix) {
  struct Case {
    unsigned mix;
    const char* name;
    std::uint32_t (*expect)(std::uint32_t pen, std::uint32_t screen);
  } cases[] = {
      {1, "black", [](std::uint32_t, std::uint32_t) { return 0u; }},
      {2, "not merge pen", [](std::uint32_t p, std::uint32_t d) { return ~(p | d); }},
      {3, "mask not pen", [](std::uint32_t p, std::uint32_t d) { return ~p & d; }},
      {4, "not copy pen", [](std::uint32_t p, std::uint32_t) { return ~p; }},
      {5, "mask pen not", [](std::uint32_t p, std::uint32_t d) { return p & ~d; }},
      {6, "not", [](std::uint32_t, std::uint32_t d) { return ~d; }},
      {7, "xor pen", [](std::uint32_t p, std::uint32_t d) { return p ^ d; }},
      {8, "not mask pen", [](std::uint32_t p, std::uint32_t d) { return ~(p & d); }},
      {9, "mask pen", [](std::uint32_t p, std::uint32_t d) { return p & d; }},
      {10, "not xor pen", [](std::uint32_t p, std::uint32_t d) { return ~(p ^ d); }},
      {11, "nop", [](std::uint32_t, std::uint32_t d) { return d; }},
      {12, "merge not pen", [](std::uint32_t p, std::uint32_t d) { return ~p | d; }},
      {13, "copy pen", [](std::uint32_t p, std::uint32_t) { return p; }},
      {14, "merge pen not", [](std::uint32_t p, std::uint32_t d) { return p | ~d; }},
      {15, "merge pen", [](std::uint32_t p, std::uint32_t d) { return p | d; }},
      {16, "white", [](std::uint32_t, std::uint32_t) { return 0xFFFFFFu; }},
      {0, "0 as white", [](std::uint32_t, std::uint32_t) { return 0xFFFFFFu; }},
      {17, "17 as black", [](std::uint32_t, std::uint32_t) { return 0u; }},
      {0x27, "0x27 as xor pen", [](std::uint32_t p, std::uint32_t d) { return p ^ d; }},
  };
  // Ink and ground hold every pairing of a pen bit and a screen bit, so no two mixes agree.
  const std::uint32_t pen = 0xF00F55, ground = 0x102030;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.Fill(kGround);
    ASSERT_TRUE(Draw(2, Record().u16(0x0F).u16(5).u16(6).rgb(kInk).u8(c.mix)));
    const std::uint32_t want = c.expect(pen, ground) & 0xFFFFFF;
    EXPECT_EQ(screen_.At(5, 6), RGB(want >> 16, (want >> 8) & 0xFF, want & 0xFF));
    EXPECT_EQ(screen_.At(6, 6), kGround);
    // A palette index as the colour, with the mix the last record gave.
    screen_.Fill(kGround);
    const PALETTEENTRY& e = st_.palette.entries[200];
    const std::uint32_t entry =
        static_cast<std::uint32_t>(e.peRed) << 16 | e.peGreen << 8 | e.peBlue;
    ASSERT_TRUE(Draw(2, Record().u16(0x12).u8(200)));
    const std::uint32_t again = c.expect(entry, ground) & 0xFFFFFF;
    EXPECT_EQ(screen_.At(5, 6), RGB(again >> 16, (again >> 8) & 0xFF, again & 0xFF));
  }
}

TEST_F(HookDraw, FrameBandsFromThicknessBytesAndTheInsetForm) {
  // Thickness 0x0302: top and bottom bands 2 high, side bands 3 wide.
  ASSERT_TRUE(Draw(4, Record().u16(0x180).u32(0x00F00021).xy(2, 2).xy(14, 12).u16(0x0302)
                          .u8(0).rgb(kInk)));
  struct Case { int x, y; bool ink; } frame[] = {
      {2, 2, true}, {13, 3, true}, {2, 11, true}, {13, 11, true}, {4, 4, true},  {11, 9, true},
      {5, 4, false}, {10, 9, false}, {2, 12, false}, {14, 2, false}, {7, 7, false},
  };
  for (const auto& c : frame) EXPECT_EQ(screen_.At(c.x, c.y), c.ink ? kInk : kGround) << c.x << "," << c.y;

  // Inset by 2 left and right, 3 top and bottom: (4, 5, 12, 9), one pixel thick.
  screen_.Fill(kGround);
  ASSERT_TRUE(Draw(4, Record().u16(0x22)));
  struct Case inset[] = {
      {4, 5, true}, {11, 5, true}, {4, 8, true}, {11, 8, true},
      {5, 6, false}, {3, 5, false}, {12, 5, false}, {4, 9, false},
  };
  for (const auto& c : inset) EXPECT_EQ(screen_.At(c.x, c.y), c.ink ? kInk : kGround) << c.x << "," << c.y;
}

TEST_F(HookDraw, PolylineAndTheLastLineAgain) {
  const Record line = Record().u16(6 | 0x40 | 0x400 | 0x200).colours(0x4D, 0, 0).u32(1).u32(kBlue)
                          .xy(1, 1).xy(6, 1);
  ASSERT_TRUE(Draw(3, line));
  EXPECT_EQ(screen_.At(1, 1), kBlue);
  EXPECT_EQ(screen_.At(5, 1), kBlue);
  EXPECT_EQ(screen_.At(6, 1), kGround);  // the end point is not drawn
  screen_.Fill(kGround);
  ASSERT_TRUE(Draw(3, Record().u16(6)));  // no points: the last two-point line
  EXPECT_EQ(screen_.At(3, 1), kBlue);
}

TEST_F(HookDraw, SpanPathFillsItsSpansWithTheMixPattern) {
  Begin();
  EXPECT_FALSE(Run(23, Record().i16(0)));  // not installed before a span path record
  ASSERT_TRUE(Run(3, Record().u16(11 | 0x40 | 0x400).colours(0x4D, 0, 0).u8(0).rgb(kInk)));
  ASSERT_TRUE(Run(23, Record().i16(2).u8(3).u16(0).u16(7).u16(2).u16(5).u16(8).u16(10)
                          .u8(1).u16(0).u16(9)));  // a segment without spans
  End();
  struct Case { int x, y; bool ink; } cases[] = {
      {2, 7, true}, {4, 7, true}, {5, 7, false}, {8, 7, true}, {9, 7, true}, {10, 7, false},
      {2, 9, false},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_.At(c.x, c.y), c.ink ? kInk : kGround) << c.x;
}

TEST_F(HookDraw, StrokePathKinds) {
  struct Case { int kind; bool goesOn; } cases[] = {{7, false}, {12, true}, {14, true}, {0, false}, {15, false}};
  for (const auto& c : cases) EXPECT_EQ(Draw(3, Record().u16(c.kind)), c.goesOn) << c.kind;
}

// Glyph slot 2: glyph 0 is 3x2 (rows 101 and 010), glyph 1 is 2x1 of ink with offset 20
// and advance -20, glyph 2 is 2x1 with only its left pixel inked.
Record Glyphs() {
  Record r;
  r.u8(2).u8(3);
  r.u32(3u << 24 | 2u << 16).u32(0u << 16).u8(0xA0).u8(0x40);
  r.u32(2u << 24 | 1u << 16).u32(1u << 16 | 0xEC14).u8(0xC0);
  r.u32(2u << 24 | 1u << 16).u32(2u << 16).u8(0x80);
  return r;
}

TEST_F(HookDraw, GlyphTextPaintsBothPassesOverTheExtent) {
  Begin();
  ASSERT_TRUE(Run(18, Glyphs()));
  // Flags: foreground, background, x and y origin; raster byte 204 runs both passes.
  ASSERT_TRUE(Run(19, Record().u8(0x1D).u8(2).u8(1).u32(kRed).u32(kGreen).i16(4).i16(2).u8(0)));
  End();
  // The background pass paints the glyph's set bits, the foreground pass the rest.
  struct Case { int x, y; COLORREF want; } cases[] = {
      {4, 2, kGreen}, {6, 2, kGreen}, {5, 3, kGreen}, {5, 2, kRed}, {4, 3, kRed}, {6, 3, kRed},
      {7, 2, kGround}, {3, 2, kGround}, {4, 4, kGround},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_.At(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(HookDraw, GlyphTextLeftOfTheStripStartComesFromTheNextImageRow) {
  Begin();
  ASSERT_TRUE(Run(18, Glyphs()));
  // Glyph 1 starts at 20 (strip start 16); glyph 2 then starts at 2, left of the strip.
  ASSERT_TRUE(Run(19, Record().u8(0x1D).u8(2).u8(2).u32(kRed).u32(kGreen).i16(0).i16(9).u8(1).u8(2)));
  End();
  struct Case { int x; COLORREF want; } cases[] = {
      {2, kGreen}, {3, kRed}, {10, kRed}, {19, kRed}, {20, kGreen}, {21, kGreen},
      {1, kGround}, {22, kGround},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_.At(c.x, 9), c.want) << c.x;
  EXPECT_EQ(screen_.At(2, 10), kGround);
}

TEST_F(HookDraw, GlyphTextRasterCasesAndSlotReset) {
  Begin();
  ASSERT_TRUE(Run(18, Glyphs()));
  // Raster 0xAA: neither pass draws.
  ASSERT_TRUE(Run(19, Record().u8(0x1F).u8(2).u8(1).u8(0xAA).u32(kRed).u32(kGreen).i16(4).i16(2).u8(0)));
  EXPECT_EQ(screen_.At(4, 2), kGround);
  EXPECT_EQ(screen_.At(5, 2), kGround);
  // Flags 0 (raster 172): only the background pass, with the values kept from before.
  ASSERT_TRUE(Run(19, Record().u8(0).u8(2).u8(1).u8(0)));
  EXPECT_EQ(screen_.At(4, 2), kGreen);
  EXPECT_EQ(screen_.At(5, 2), kGround);
  // Slot 100 with count 0 is ignored; 255 empties every slot.
  ASSERT_TRUE(Run(18, Record().u8(100).u8(0).u32(0)));
  ASSERT_TRUE(Run(18, Record().u8(255).u8(0).u32(0)));
  screen_.Fill(kGround);
  ASSERT_TRUE(Run(19, Record().u8(0x1D).u8(2).u8(1).u32(kRed).u32(kGreen).i16(4).i16(2).u8(0)));
  EXPECT_EQ(screen_.At(4, 2), kGround);
  // A font slot of 50 stops the buffer, its record consumed.
  EXPECT_FALSE(Run(19, Record().u8(0).u8(50).u8(1).u8(0)));
  EXPECT_EQ(consumed_, 4u);
  End();
}

TEST_F(HookDraw, TextOutWithoutCharactersFillsOnlyTheOpaqueRectangle) {
  // Opaque with a text rectangle (3, 4)-(9, 7) and a colour record; no characters.
  ASSERT_TRUE(Draw(8, Record().u16(0xC4).u32(3 | 4 << 16).u32(9 | 7 << 16)
                          .colours(0x4D, RGB(7, 8, 9), 0).u16(0)));
  EXPECT_EQ(screen_.At(3, 4), RGB(7, 8, 9));
  EXPECT_EQ(screen_.At(8, 6), RGB(7, 8, 9));
  EXPECT_EQ(screen_.At(9, 6), kGround);
  const RECT box = UpdateBox();
  EXPECT_EQ((std::array<LONG, 4>{box.left, box.top, box.right, box.bottom}), (std::array<LONG, 4>{3, 4, 9, 7}));
  // Without the opaque bit nothing is marked.
  DeleteObject(region_);
  region_ = CreateRectRgn(0, 0, 0, 0);
  st_.host.updateRegion = region_;
  ASSERT_TRUE(Draw(8, Record().u16(0x84).u32(3 | 4 << 16).u32(9 | 7 << 16).colours(0x4D, 0, 0).u16(0)));
  EXPECT_EQ(UpdateBox().right, 0);
}

TEST_F(HookDraw, TextOutWithAShortFontDescriptionStillDraws) {
  // A font description of length 13 is only its length byte.
  ASSERT_TRUE(Draw(8, Record().u16(0x14).colours(0x4D, kGround, kBlue).u16(2).u16(2).u16(2)
                          .u8(13).u8('H').u8('H')));
  EXPECT_EQ(consumed_, 2u + 12 + 2 + 4 + 1 + 2);
}

// Opcode 8 drawing "II" with a font of height -8 and the given character extra: the width
// of the ink.
LONG TextInkWidth(HookDraw& t, Surface& screen, int extra) {
  screen.Fill(kGround);
  Record r;
  r.u16(0x1C).colours(0x00, kGround, kBlue).u16(0).u16(0).u16(0).u16(0).u16(0).u16(static_cast<unsigned>(extra));
  r.u16(2).u16(2).u16(2);
  const std::string face = "DejaVu Sans";
  r.u8(static_cast<unsigned>(14 + face.size())).i16(-8).i16(0).i16(0).i16(0).i16(400).u8(0).u8(0).u8(0);
  for (char ch : face) r.u8(static_cast<unsigned char>(ch));
  r.u8('I').u8('I');
  if (!t.DrawPublic(8, r)) return -1;
  LONG left = 1000, right = -1;
  for (int y = 0; y < screen.h(); ++y)
    for (int x = 0; x < screen.w(); ++x)
      if (screen.At(x, y) != kGround) left = std::min<LONG>(left, x), right = std::max<LONG>(right, x + 1);
  return right - left;
}

TEST_F(HookDraw, TextOutCharacterExtraSpacesTheCharacters) {
  const LONG plain = TextInkWidth(*this, screen_, 0);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(TextInkWidth(*this, screen_, 9) - plain, 9);
  EXPECT_EQ(GetTextCharacterExtra(st_.screenDC), 0);  // reset after the string
}

// The sprite's shape: mask entry 125 (white where the pointer is transparent) and colour
// entry 126, both 2x2, loaded without drawing (destination size 0).
Record ShapeTransfer(int entry) {
  return Record().u16(0x0A15).u8(0xCC).u8(0x80 | entry).u32(0).u32(2 | 2 << 16).u16(7).u16(0)
      .xy(0, 0).xy(0, 0);
}
Record ShapeData(std::initializer_list<COLORREF> pixels) {
  Record d;
  for (COLORREF c : pixels) d.u8(GetBValue(c)).u8(GetGValue(c)).u8(GetRValue(c)).u8(0);
  return Record().u16(static_cast<unsigned>(d.bytes.size())).raw(d.bytes);
}

TEST_F(HookDraw, PointerSpriteSavesMovesAndRemoves) {
  const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  Begin();
  ASSERT_TRUE(Run(7, ShapeTransfer(125)));
  ASSERT_TRUE(Run(24, ShapeData({white, black, black, black})));
  ASSERT_TRUE(Run(7, ShapeTransfer(126)));
  ASSERT_TRUE(Run(24, ShapeData({black, kBlue, kBlue, kBlue})));
  EXPECT_EQ(screen_.At(0, 0), kGround);
  ASSERT_TRUE(Run(2, Record().u16(0x0E).u16(4).u16(4).rgb(kRed)));
  // Show a 2x2 pointer at (4, 4): save under it, save the union of a move by 0, move.
  ASSERT_TRUE(Run(20, Record().u16(0x3000).u32(2 | 2 << 16).u32(4 | 4 << 16)));
  ASSERT_TRUE(Run(20, Record().u16(0x2002).u32(0)));
  ASSERT_TRUE(Run(20, Record().u16(3)));
  EXPECT_EQ(screen_.At(4, 4), kRed);  // transparent pixel
  EXPECT_EQ(screen_.At(5, 4), kBlue);
  EXPECT_EQ(screen_.At(5, 5), kBlue);
  // Move by (1, 1): the union is saved, the old place gets its background back.
  ASSERT_TRUE(Run(20, Record().u16(0x2002).u32(1 | 1 << 16)));
  ASSERT_TRUE(Run(20, Record().u16(3)));
  EXPECT_EQ(screen_.At(4, 4), kRed);
  EXPECT_EQ(screen_.At(5, 4), kGround);
  EXPECT_EQ(screen_.At(4, 5), kGround);
  EXPECT_EQ(screen_.At(5, 5), kGround);  // transparent pixel of the moved pointer
  EXPECT_EQ(screen_.At(6, 5), kBlue);
  EXPECT_EQ(screen_.At(5, 6), kBlue);
  EXPECT_EQ(screen_.At(6, 6), kBlue);
  // Remove: the background saved under the pointer's new place.
  ASSERT_TRUE(Run(20, Record().u16(1)));
  End();
  EXPECT_EQ(screen_.At(6, 5), kGround);
  EXPECT_EQ(screen_.At(6, 6), kGround);
  EXPECT_EQ(screen_.At(4, 4), kRed);
}

TEST_F(HookDraw, GradientRectangleAndItsCountChecks) {
  screen_.Fill(kGround);
  // Horizontal rectangle gradient from red at (0, 0) to blue at (8, 4).
  ASSERT_TRUE(Draw(20, Record().u16(0x3207).xy(0, 0).xy(32, 16).u8(2).u16(0xFF00).u16(0).u16(0)
                           .u32(8 | 4 << 16).u16(0).u16(0).u16(0xFF00).u8(2).u8(0).u8(1)));
  EXPECT_EQ(screen_.At(0, 0), kRed);
  EXPECT_EQ(screen_.At(0, 3), kRed);
  EXPECT_GT(GetBValue(screen_.At(7, 0)), 200);
  EXPECT_EQ(screen_.At(8, 0), kGround);
  EXPECT_EQ(screen_.At(0, 4), kGround);
  const RECT box = UpdateBox();
  EXPECT_EQ((std::array<LONG, 4>{box.left, box.top, box.right, box.bottom}), (std::array<LONG, 4>{0, 0, 8, 4}));

  struct Case { const char* what; Record r; } stops[] = {
      {"one vertex", Record().u16(0x1007).u8(1).u16(0).u16(0).u16(0)},
      {"17 vertices", Record().u16(0x1007).u8(17)},
      {"mesh of 1", Record().u16(0x2007).u8(1).u8(0)},
      {"mesh of 33", Record().u16(0x2007).u8(33)},
      {"sub-operation 5", Record().u16(5)},
      {"sub-operation 6", Record().u16(6)},
  };
  for (const auto& c : stops) EXPECT_FALSE(Draw(20, c.r)) << c.what;
}

// Numbers from the Host that cannot fit their cache or surface: the record is read, nothing
// is made of it, and the buffer goes on or stops as the record's framing says.
TEST_F(HookDraw, OversizedNumbersAreRefusedWithoutHarm) {
  struct Case { const char* what; int opcode; Record r; bool goesOn; } cases[] = {
      {"source of 65535 x 65535", 7,
       Record().u16(0x0A25).u8(0xCC).u8(0x80 | 3).u32(0).u32(0xFFFFFFFF).u16(7).u16(0).xy(0, 0), true},
      {"saved rectangle larger than the screen", 1, Record().u16(1).xy(0, 0).xy(30000, 30000), true},
      {"inverted saved rectangle", 1, Record().u16(1).xy(10, 10).xy(0, 0), true},
      {"pointer larger than the screen", 20, Record().u16(0x1000).u32(60000 | 60000u << 16), true},
      {"poly-line of 60000 points in 4 bytes", 3, Record().u16(6 | 0x300).u16(60000).xy(1, 1), false},
      {"glyph bitmap cut short", 18, Record().u8(1).u8(1).u32(200u << 24 | 200u << 16).u32(0).u8(1), false},
      {"path segments before a path", 23, Record().i16(1), false},
      {"bitmap data before a transfer", 24, Record().u16(0), false},
  };
  for (auto& c : cases) {
    QddhDrawOnInit(st_);
    EXPECT_EQ(Draw(c.opcode, c.r), c.goesOn) << c.what;
  }
  std::uint8_t desc[12];
  EXPECT_FALSE(QddhCacheDescriptor(st_, 3, desc));
  ASSERT_TRUE(Draw(1, Record().u16(2)));  // no saved bitmap to restore
  EXPECT_EQ(screen_.At(0, 0), kGround);
}

// Random records into every drawing opcode: each is read within its bytes and nothing
// crashes, whatever the numbers.
TEST_F(HookDraw, RandomRecordsStayWithinTheirBytes) {
  std::mt19937 random(2029);
  const int opcodes[] = {1, 2, 3, 4, 6, 7, 8, 18, 19, 20, 23, 24};
  Begin();
  for (int round = 0; round < 1000; ++round) {
    Record r;
    const int length = static_cast<int>(random() % 48);
    for (int i = 0; i < length; ++i) r.u8(random() & 0xFF);
    const int opcode = opcodes[random() % std::size(opcodes)];

    Run(opcode, r);
    ASSERT_LE(consumed_, r.bytes.size());
    if (round % 250 == 0) {
      End();
      Begin();
    }
  }
  End();
}

}  // namespace
}  // namespace hooktest
