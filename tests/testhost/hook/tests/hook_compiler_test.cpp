// The scene compiler against the reference painter, and both against what a scene means:
// the run-length methods round-trip, every way of sending a source bitmap shows the
// picture, glyph text equals the built-in font's text, saved bits and the sprite give back
// what they covered, nested streams draw as the same records unnested, pixels, lines,
// spans and frames combine with the screen by their mixes, framing as commands 60 and 61
// gives back the buffers, and the painter stops where the stream says a buffer stops.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "hook/hook_compiler.h"
#include "hook/hook_painter.h"
#include "screen/scenes.h"

namespace pgr_testhost::hook {
namespace {

// Gives values from 0 to alphabet - 1; the alphabet must be between 1 and 256, as it is a divisor
// and the result is cut to a byte.
Bytes RandomBytes(std::mt19937& rng, std::size_t n, int alphabet) {
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
  return b;
}

TEST(HookWire, RunLengthMethodsRoundTripOverGeneratedInput) {
  // A constant seed gives the same inputs on each run, so the round number in a failure message is
  // enough to find the input again. Adding a draw anywhere changes all inputs after it.
  std::mt19937 rng(29);
  struct Method {
    const char* name;
    std::size_t unit;
    Bytes (*pack)(const Bytes&);
    Bytes (*unpack)(const std::uint8_t*, std::size_t, std::size_t);
  };
  const Method methods[] = {{"bytes", 1, PackByteRuns, UnpackByteRuns},
                            {"words", 2, PackWordRuns, UnpackWordRuns},
                            {"triples", 3, PackTripleRuns, UnpackTripleRuns},
                            {"quads", 4, PackQuadRuns, UnpackQuadRuns}};
  for (const Method& m : methods) {
    for (int round = 0; round < 200; ++round) {
      // Few symbols make long runs, many make literals; both cross the 255 limits.
      const std::size_t n = (rng() % 2000) / m.unit * m.unit;
      // The length was rounded down to whole units because the packers drop a partial one, which
      // would break the comparison. It can also be 0, which packs to nothing and unpacks to
      // nothing.
      const Bytes in = RandomBytes(rng, n, round % 2 ? 2 : 256);
      const Bytes packed = m.pack(in);
      EXPECT_EQ(m.unpack(packed.data(), packed.size(), 1 << 20), in) << m.name << " round " << round;
    }
  }
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint16_t> values;
    std::uint16_t v = static_cast<std::uint16_t>(rng());
    for (std::size_t i = 0; i < rng() % 600; ++i) {
      // Odd rounds count up by one, so after the first value the list is a run of equal steps;
      // even rounds jump at random and mostly give literal steps. Both may wrap past 0xFFFF, which
      // the 16-bit steps must survive.
      v = static_cast<std::uint16_t>(round % 2 ? v + 1 : rng());
      values.push_back(v);
    }
    const Bytes packed = PackDeltas(values);
    // The mask 0xFFFF keeps every bit; a narrower one would change the accumulator and the list
    // would not come back.
    EXPECT_EQ(UnpackDeltas(packed.data(), packed.size(), 0xFFFF, 1 << 20), values) << round;
  }
}

TEST(HookWire, KnownAnswersAndLimitsOfTheMethods) {
  // Two literals and a run of three 7s: the run comes out first, although the literal count stands
  // first in the header. With a capacity of 4 the run takes 3 bytes and the two literals would
  // need 5, so both are left out.
  const Bytes bytes = {2, 3, 7, 9, 9};
  EXPECT_EQ(UnpackByteRuns(bytes.data(), bytes.size(), 100), (Bytes{7, 7, 7, 9, 9}));
  // A run that does not fit writes nothing; literals that do not fit are left out.
  EXPECT_EQ(UnpackByteRuns(bytes.data(), bytes.size(), 2), Bytes{});
  EXPECT_EQ(UnpackByteRuns(bytes.data(), bytes.size(), 4), (Bytes{7, 7, 7}));
  // No literals and four steps of 1, counted from an accumulator of 0.
  const Bytes deltas = {0, 4, 1, 0};
  EXPECT_EQ(UnpackDeltas(deltas.data(), deltas.size(), 0xFFFF, 100), (std::vector<std::uint16_t>{1, 2, 3, 4}));
  // The second sum is 0x8FFF + 0x8FFF = 0x11FFE, which is cut to 0x1FFE and masked to 0x0FFE. The
  // masked value is also what a further step would start from.
  const Bytes wrap = {0, 2, 0xFF, 0x8F};  // steps of 0x8FFF masked to 0x8FFF
  EXPECT_EQ(UnpackDeltas(wrap.data(), wrap.size(), 0x8FFF, 100), (std::vector<std::uint16_t>{0x8FFF, 0x0FFE}));
}

TEST(HookWire, RasterOperationsAndPalette) {
  // In each byte the bits of these three run through all eight combinations of pattern, source and
  // destination, so one call tests the whole truth table. The result repeats the index in each
  // byte: 0x66 gives 0x666666, which equals s ^ d.
  const std::uint32_t p = 0xF0F0F0, s = 0xCCCCCC, d = 0xAAAAAA;
  struct Case {
    std::uint8_t rop;
    std::uint32_t want;
  };
  const Case cases[] = {{0xCC, s},          {0xF0, p},           {0xAA, d},     {0x66, s ^ d}, {0x88, s & d},
                        {0xEE, s | d},      {0x5A, p ^ d},       {0x00, 0},     {0xFF, 0xFFFFFF}, {0x33, ~s & 0xFFFFFF},
                        {0xB8, (s & d) | (~s & p & 0xFFFFFF)}, {0xE2, (s & p) | (~s & d & 0xFFFFFF)}};
  for (const Case& c : cases) EXPECT_EQ(Rop3(c.rop, p, s, d), c.want) << std::hex << int{c.rop};
  EXPECT_TRUE(RopUsesSource(0xCC) && !RopUsesPattern(0xCC) && !RopUsesDestination(0xCC));
  EXPECT_TRUE(!RopUsesSource(0xF0) && RopUsesPattern(0xF0));
  EXPECT_TRUE(!RopUsesSource(0xAA) && RopUsesDestination(0xAA));
  const auto& pal = DefaultPalette();
  EXPECT_EQ(pal[1], 0x800000u);
  EXPECT_EQ(pal[9], 0xA6CAF0u);
  EXPECT_EQ(pal[10], 0x000033u);  // the cube without black starts at blue 51
  // Entries 217 and 218 are the seam between the cube and the greys: the last colour before white,
  // then 1 * 255 / 29 = 8. Entry 245 is the last grey, 28 * 255 / 29 = 246.
  EXPECT_EQ(pal[217], 0xFFFFCCu);
  EXPECT_EQ(pal[218], 0x080808u);
  EXPECT_EQ(pal[245], 0xF6F6F6u);
  EXPECT_EQ(pal[255], 0xFFFFFFu);
  const TileParams t = FitTiles(8192u << 10);
  // A quarter of 8 MiB holds far more than 4096 slots of 64 bytes, so the upper limit decides
  // here. With 64 KiB below, the budget decides: 16384 / 64 = 256.
  EXPECT_EQ(t.slotCount, 4096);
  EXPECT_EQ(t.SlotBytes(), 64);
  EXPECT_EQ(t.TileBytes(6), 48);
  EXPECT_EQ(FitTiles(64u << 10).slotCount, 256);
}

// A small screen, the compiler and the painter over it.
struct Bench {
  // Must stay declared before the compiler: members are initialised in order of declaration, and
  // `c` is built from these options.
  HookOptions options;
  HookCompiler c;
  HookPainter painter;
  explicit Bench(int w = 320, int h = 240, bool sprinkle = true)
      : options{w, h, 1 << 24, 8192u << 10, sprinkle}, c(options) {
    // These records wait in the compiler and reach the painter with the first Paint(), ahead of
    // whatever the test has drawn by then.
    c.Init();
    c.LoadFont(0);
  }
  // Hands over everything compiled since the last Take(), so a test can paint in stages and look
  // at the screen in between. A failed ASSERT leaves only this function; the calling test carries
  // on with its own checks.
  void Paint() {
    for (const Bytes& b : c.Take()) {
      std::string why;
      ASSERT_TRUE(painter.Interpret(b, &why)) << why;
      ASSERT_LE(b.size(), HookCompiler::kBufferBytes);
    }
  }
  // The position is not checked, so x and y must lie on the painter's screen.
  std::uint32_t At(int x, int y) const { return painter.screen()[static_cast<std::size_t>(y * painter.width() + x)]; }
};

TEST(HookScenes, EveryWayOfSendingASourceShowsThePicture) {
  struct Case {
    const char* name;
    int format;
    SourceWay way;
    int w, h;
  };
  // Sizes such as 61 x 37, 33 x 9 and 19 x 23 are not multiples of the tile sizes FitTiles gives
  // these formats (4 x 4, and 8 x 8 for 8 bits), so the right and bottom edges are covered too.
  // The last case is 200 * 90 * 3 = 54000 bytes of pixels, far more than one buffer may hold.
  const Case cases[] = {{"24 bits raw", 6, SourceWay::kRaw, 61, 37},     {"24 bits in tiles", 6, SourceWay::kTiles, 61, 37},
                        {"32 bits byte runs", 7, SourceWay::kByteRuns, 50, 41}, {"32 bits in tiles", 7, SourceWay::kTiles, 33, 9},
                        {"8 bits word runs", 4, SourceWay::kWordRuns, 64, 30},  {"8 bits in tiles", 4, SourceWay::kTiles, 19, 23},
                        {"large, several units", 6, SourceWay::kByteRuns, 200, 90}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bench b;
    // For format 4 the image holds palette indices instead of colours, which is why the expected
    // value goes through DefaultPalette() below.
    Image im = k.format == 4 ? IndexImage(k.w, k.h) : PhotoImage(k.w, k.h, 5);
    b.c.Source(10, im, k.format, k.way, 7, 11);
    b.Paint();
    int wrong = 0;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        std::uint32_t want = im.px[static_cast<std::size_t>(y * k.w + x)];
        if (k.format == 4) want = DefaultPalette()[want & 255];
        // Differences are counted rather than asserted one by one, so a broken method gives one
        // failure and not thousands.
        wrong += b.At(7 + x, 11 + y) != want;
      }
    EXPECT_EQ(wrong, 0);
    // The picture starts at x = 7 and nothing else was drawn, so its left neighbour must still be
    // 0.
    EXPECT_EQ(b.At(6, 11), 0u) << "drawn outside its place";
  }
}

TEST(HookScenes, PreloadedTilesTravelAsSlotsOnly) {
  Bench b;
  const Image im = RepeatingTilesImage(64, 64);
  b.c.PreloadTiles(im);
  // Painting here empties the compiler of the preload, so the buffers inspected below hold only
  // what Source() adds.
  b.Paint();
  b.c.Source(11, im, 6, SourceWay::kTiles, 0, 0);
  std::size_t packedParts = 0, tileRecords = 0;
  for (const Bytes& buf : b.c.Take()) {
    // The scan looks at raw bytes and does not parse records: any 5 after a buffer's first byte
    // counts as a tile record, and bit 0x80 two bytes on marks a packed part. A change in the
    // scene's numbers can therefore change these counts.
    for (std::size_t i = 0; i + 2 < buf.size(); ++i)
      if (buf[i] == 5 && i > 0) {
        ++tileRecords;
        packedParts += (buf[i + 2] & 0x80) != 0;
      }
    // The buffers are taken by hand instead of through Paint(), so they must be given to the
    // painter here for the pixel comparison to have a picture.
    ASSERT_TRUE(b.painter.Interpret(buf));
  }
  EXPECT_GT(tileRecords, 0u);
  EXPECT_EQ(packedParts, 0u) << "tiles the Guest holds were sent again";
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(b.At(x, y), im.px[static_cast<std::size_t>(y * 64 + x)]) << x << "," << y;
}

TEST(HookScenes, GlyphTextEqualsTheBuiltInFont) {
  Bench b;
  b.c.Fill(Box{0, 0, 320, 240}, 0x204060);
  b.c.GlyphText(0, 5, 9, "Ink only, ~!", 0xFFFF00);
  b.c.GlyphText(0, 13, 40, "On paper 0123", 0x000000, 0xF0F0C0);
  b.Paint();
  // The expected screen is drawn directly with the screen module's text routine, without compiler
  // or painter, at the same places and in the same colours. Comparing all pixels also catches ink
  // outside the glyph cells.
  screen::Framebuffer want(320, 240, 32);
  screen::FillRect(want, screen::Rect{0, 0, 320, 240}, 0x204060);
  screen::DrawText(want, 5, 9, "Ink only, ~!", 0xFFFF00, screen::kTransparent, screen::Rect{0, 0, 320, 240});
  screen::DrawText(want, 13, 40, "On paper 0123", 0x000000, 0xF0F0C0, screen::Rect{0, 0, 320, 240});
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) wrong += b.At(x, y) != want.Rgb(x, y);
  EXPECT_EQ(wrong, 0);
}

TEST(HookScenes, SavedBitsScreenCopiesAndTheSpriteGiveBackWhatTheyCovered) {
  Bench b;
  b.c.Source(3, PhotoImage(320, 240, 9), 6, SourceWay::kTiles, 0, 0);
  b.Paint();
  // The reference for the whole test: saved bits and the sprite must leave the screen equal to it,
  // and the copy at the end takes its expected pixels from it.
  const std::vector<std::uint32_t> before = b.painter.screen();
  b.c.SaveBits(Box{40, 30, 200, 150});
  b.c.Fill(Box{40, 30, 200, 150}, 0xC0C0C0);
  b.c.RestoreBits();
  Image colour{8, 8, std::vector<std::uint32_t>(64, 0xFF0000)}, mask{8, 8, std::vector<std::uint32_t>(64, 0)};
  // Pixel 0 becomes the shape's only hole, with a white mask and a black colour, so the screen
  // must show through there while its neighbour stays red.
  mask.px[0] = 0xFFFFFF;
  colour.px[0] = 0;
  b.c.SpriteShape(colour, mask);
  b.c.SpriteShow(100, 100);
  b.Paint();
  EXPECT_EQ(b.At(101, 100), 0xFF0000u) << "the sprite is not drawn";
  EXPECT_EQ(b.At(100, 100), before[100 * 320 + 100]) << "the sprite's mask does not show the screen";
  // The move is relative: from 100, 100 to 106, 97. The check at 107, 97 is the shape's second
  // pixel, because the first is the hole. The old place at 101, 100 is now left of the sprite and
  // must show the photograph again.
  b.c.SpriteMove(6, -3);
  b.Paint();
  EXPECT_EQ(b.At(107, 97), 0xFF0000u);
  EXPECT_EQ(b.At(101, 100), before[100 * 320 + 101]) << "the old place is not given back";
  b.c.SpriteRemove();
  b.Paint();
  // This covers the whole screen, so it also proves that RestoreBits() undid the grey fill made
  // earlier.
  EXPECT_EQ(b.painter.screen(), before);
  // An overlapping move to the right and down copies as if through a second bitmap.
  b.c.ScreenCopy(Box{20, 20, 120, 80}, 10, 12);
  b.Paint();
  // Pixel 20 + x, 20 + y must equal the old 10 + x, 12 + y. A plain copy from the top left would
  // fail: it overwrites 20, 20 first and reads it again as the source of 30, 28.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(b.At(20 + x, 20 + y), before[static_cast<std::size_t>((12 + y) * 320 + 10 + x)]) << x << "," << y;
}

TEST(HookScenes, NestedStreamsDrawAsTheSameRecordsUnnested) {
  // One lambda feeds both benches, so the two streams can differ only in the nesting.
  auto draw = [](HookCompiler& c) {
    c.Fill(Box{10, 10, 200, 100}, 0x336699);
    c.GlyphText(0, 14, 20, "nested", 0xFFFFFF, 0x000000);
    c.Frame(Box{10, 10, 200, 100}, 2, 2, 0xFF0000);
  };
  Bench nested, flat;
  nested.c.Nested(draw);
  draw(flat.c);
  nested.Paint();
  flat.Paint();
  EXPECT_EQ(nested.painter.screen(), flat.painter.screen());
  // Without this the test would also pass if Nested() simply wrote its records unnested, because
  // the screens would be equal either way.
  EXPECT_GT(nested.painter.opcodesSeen()[30], 0u);
}

// Pixels, lines and stroked spans combine the pen with the screen by their mix; filled
// spans and frames by the pattern raster code of that mix (a frame's colour record, here
// XOR, leaves its band transfers alone).
TEST(HookScenes, PixelsLinesSpansAndFramesCombineByTheirMix) {
  struct Case {
    const char* name;
    // Each case pairs a mix with the raster code that does the same to pattern and destination;
    // the two must be changed together.
    std::uint8_t mix, pattern;
    std::uint32_t (*expect)(std::uint32_t pen, std::uint32_t screen);
  } cases[] = {
      {"black", 1, 0x00, [](std::uint32_t, std::uint32_t) { return 0u; }},
      {"mask not pen", 3, 0x0A, [](std::uint32_t p, std::uint32_t d) { return ~p & d; }},
      {"not copy pen", 4, 0x0F, [](std::uint32_t p, std::uint32_t) { return ~p; }},
      {"not", 6, 0x55, [](std::uint32_t, std::uint32_t d) { return ~d; }},
      {"xor pen", 7, 0x5A, [](std::uint32_t p, std::uint32_t d) { return p ^ d; }},
      {"mask pen", 9, 0xA0, [](std::uint32_t p, std::uint32_t d) { return p & d; }},
      {"copy pen", 13, 0xF0, [](std::uint32_t p, std::uint32_t) { return p; }},
      {"merge pen", 15, 0xFA, [](std::uint32_t p, std::uint32_t d) { return p | d; }},
  };
  // With these two values the eight mixes give eight different results, and none equals the
  // ground, so a wrong or ignored mix shows. XOR, for example, gives 0xE02F65, AND gives 0x100010
  // and OR gives 0xF02F75.
  const std::uint32_t pen = 0xF00F55, ground = 0x102030;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bench b(64, 32);
    b.c.Fill(Box{0, 0, 64, 32}, ground);
    b.c.Pixel(2, 2, pen, k.mix);
    b.c.Polyline({{4, 6}, {20, 6}}, pen, k.mix);
    b.c.Spans({{10, {{4, 20}}}}, pen, k.mix, true);
    b.c.Spans({{14, {{4, 20}}}}, pen, k.mix);
    // The last argument stays 7 in all cases while the raster code changes. If the frame followed
    // its colour record's mix, all cases but XOR would fail.
    b.c.Frame(Box{30, 2, 60, 30}, 2, 2, pen, k.pattern, 7);
    b.Paint();
    // The inverting cases set the top byte, which screen pixels do not have: ~0xF00F55 is
    // 0xFF0FF0AA, compared as 0x0FF0AA.
    const std::uint32_t want = k.expect(pen, ground) & 0xFFFFFF;
    EXPECT_EQ(b.At(2, 2), want) << "pixel";
    EXPECT_EQ(b.At(3, 2), ground) << "beside the pixel";
    EXPECT_EQ(b.At(10, 6), want) << "line";
    EXPECT_EQ(b.At(10, 10), want) << "stroked span";
    EXPECT_EQ(b.At(10, 14), want) << "filled span";
    // The border is two pixels wide, so 31, 3 lies on its top left corner and 40, 10 is inside it
    // and must be untouched.
    EXPECT_EQ(b.At(31, 3), want) << "frame";
    EXPECT_EQ(b.At(40, 10), ground) << "inside the frame";
  }
}

TEST(HookScenes, CommandsSixtyAndSixtyOneCarryTheBuffers) {
  HookOptions o;
  o.width = 640;
  o.height = 480;
  const HookScene s = MakeHookScene("window", o, 3);
  std::vector<Bytes> buffers;
  // Frame boundaries do not matter for the framing, so all buffers go into one list in sending
  // order; three dragged frames and the opening one give four frames.
  for (const auto& f : s.frames) buffers.insert(buffers.end(), f.begin(), f.end());
  const std::vector<Bytes> raw = RawCommands(buffers);
  ASSERT_EQ(raw.size(), buffers.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    ASSERT_EQ(raw[i][0], 60);
    ASSERT_EQ(static_cast<std::size_t>(raw[i][1] | raw[i][2] << 8), buffers[i].size());
    ASSERT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), raw[i].begin() + 3));
  }
  Deflater deflater;
  const std::vector<Bytes> deflated = deflater.Commands(buffers);
  z_stream z{};
  // One inflater serves all commands, since later ones may refer back to data in earlier ones.
  // Resetting it inside the loop, or feeding commands out of order, would break the stream.
  ASSERT_EQ(inflateInit(&z), Z_OK);
  Bytes stream;
  for (const Bytes& c : deflated) {
    ASSERT_EQ(c[0], 61);
    const std::size_t n = static_cast<std::size_t>(c[1] | c[2] << 8);
    ASSERT_LE(n, 5900u);
    ASSERT_EQ(n + 3, c.size());
    z.next_in = const_cast<std::uint8_t*>(c.data() + 3);
    z.avail_in = static_cast<uInt>(n);
    Bytes out(65536);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_NE(inflate(&z, Z_SYNC_FLUSH), Z_STREAM_ERROR);
    // The output is joined before it is split, so the check does not rely on a buffer ending where
    // its command ends.
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - z.avail_out));
  }
  inflateEnd(&z);
  std::vector<Bytes> back;
  // Inside the deflated stream a little-endian length precedes each buffer, which replaces the
  // length that command 60 carries in its own header.
  for (std::size_t at = 0; at + 2 <= stream.size();) {
    const std::size_t n = static_cast<std::size_t>(stream[at] | stream[at + 1] << 8);
    back.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 2), stream.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    at += 2 + n;
  }
  EXPECT_EQ(back, buffers);
}

TEST(HookScenes, EveryOpcodeIsSentAndEveryBufferIsWhole) {
  // One painter runs all five scenes in turn, so its opcode counts add up and an opcode needs to
  // occur in only one of them. It also shows that a scene's initialisation works on a painter
  // already in use.
  HookPainter painter;
  std::size_t buffers = 0;
  for (const char* name : {"desktop", "palette", "typing", "window", "mixes"}) {
    SCOPED_TRACE(name);
    HookOptions o;
    // The desktop scene refuses anything below 1024 x 720 and keeps the default size; 640 x 480 is
    // the smallest that the window and mixes scenes accept.
    if (std::string(name) != "desktop") o.width = 640, o.height = 480;
    const HookScene s = MakeHookScene(name, o, 4);
    for (const auto& frame : s.frames)
      for (const Bytes& b : frame) {
        std::string why;
        // The 2 leaves room for the length word that goes before a buffer in a deflated command,
        // so a buffer may have at most 5898 bytes.
        ASSERT_LE(b.size() + 2, 5900u);
        ASSERT_TRUE(painter.Interpret(b, &why)) << why;
        ++buffers;
      }
  }
  for (int op : {0, 1, 2, 3, 4, 5, 6, 7, 8, 18, 19, 20, 23, 24, 25, 30, 31})
    EXPECT_GT(painter.opcodesSeen()[static_cast<std::size_t>(op)], 0u) << "opcode " << op;
  EXPECT_FALSE(painter.tolerant().empty());
}

// Where the stream says a buffer stops, the painter stops, and the next buffer draws.
TEST(HookPainterStops, BadRecordsStopTheirBufferOnly) {
  const Bytes init = [] {
    HookOptions o{64, 48, 1 << 24, 8192u << 10, false};
    HookCompiler c(o);
    c.Init();
    return c.Take().front();
  }();
  // Init() is left out on purpose, so this one buffer serves both as the drawing that comes too
  // early and as the proof afterwards that drawing works.
  auto fill = [] {
    HookOptions o{64, 48, 1 << 24, 8192u << 10, false};
    HookCompiler c(o);
    c.Fill(Box{0, 0, 4, 4}, 0x123456);
    return c.Take().front();
  }();
  struct Case {
    const char* name;
    Bytes buffer;
    bool before;  // the bad buffer comes before any initialisation
  };
  const Case cases[] = {
      {"a drawing opcode before the initialisation", fill, true},
      {"version 6", {31, 6, 0}, false},
      {"version 10", {31, 10, 0}, false},
      {"a wrong complement", {0, 2, 0, 0, 0xFB}, false},
      {"an unknown opcode", {9}, false},
      {"opcode 23 before a span path", {23, 0, 0}, false},
      {"sub-operation 5", {20, 5, 0}, false},
      {"17 vertices", {20, 7, 0x10, 17}, false},
      {"font slot 50", {19, 0, 50, 0}, false},
      {"a short pixel record", {2, 0x0F, 0, 1}, false},
      {"a packed record longer than its buffer", {5, 0x10, 0x80, 1, 2}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new painter for each case, so that what one bad buffer leaves behind cannot help or hinder
    // the next.
    HookPainter p;
    if (!k.before) {
      ASSERT_TRUE(p.Interpret(init));
    }
    EXPECT_FALSE(p.Interpret(k.buffer));
    // The fill was refused just above; after the initialisation the same bytes must be accepted
    // below.
    if (k.before) {
      ASSERT_TRUE(p.Interpret(init));
    }
    // The choice goes by the case's name: one with "version" in it gets the initialisation again
    // before the fill, so renaming a case can change what it tests.
    if (std::string(k.name).find("version") != std::string::npos) {
      ASSERT_TRUE(p.Interpret(init));
    }
    // The painter must have stopped only the bad buffer: this one starts afresh and has to reach
    // the screen.
    EXPECT_TRUE(p.Interpret(fill));
    EXPECT_EQ(p.screen()[0], 0x123456u);
  }
  // Opcode 0 and skip records work before the initialisation; a complement after opcode 3
  // continues (0xFC) where 0xFB stops.
  HookPainter p;
  EXPECT_TRUE(p.Interpret(Bytes{0, 25, 2, 0, 7, 7, 0}));
}

}  // namespace
}  // namespace pgr_testhost::hook
