// The hook-mode scenes: what a Host's display hook would report for a desktop, a palette
// screen, typing, a dragged window and drawing with every mix, compiled into
// drawing-command buffers frame by frame.

#include <algorithm>
#include <stdexcept>

#include "hook/hook_compiler.h"

namespace pgr_testhost::hook {
namespace {

std::uint32_t Hue(int i) {
  const int h = (i * 37) % 360, x = 255 * (60 - std::abs(h % 120 - 60)) / 60;
  const int r = h < 60 || h >= 300 ? 255 : h < 120 ? x : h >= 240 ? x : 0;
  const int g = h < 60 ? x : h < 180 ? 255 : h < 240 ? x : 0;
  const int b = h < 120 ? 0 : h < 180 ? x : h < 300 ? 255 : x;
  return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

std::array<std::uint32_t, 64> Pattern() {
  // Rows mirror about the middle, so the pattern reads the same either way up.
  std::array<std::uint32_t, 64> p{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int m = std::min(y, 7 - y);
      p[static_cast<std::size_t>(y * 8 + x)] = ((x + m) % 3 == 0) ? 0xC03060 : ((x ^ m) & 1) ? 0x30A0F0 : 0xF0E040;
    }
  return p;
}

// The pointer: an arrow, its colour and its mask (white where the screen shows through).
void Arrow(Image* colour, Image* mask) {
  constexpr int kSize = 16;
  *colour = Image{kSize, kSize, std::vector<std::uint32_t>(kSize * kSize, 0)};
  *mask = Image{kSize, kSize, std::vector<std::uint32_t>(kSize * kSize, 0xFFFFFF)};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x <= y * 2 / 3 && x < kSize; ++x) {
      const bool edge = x == 0 || x == y * 2 / 3 || y == kSize - 1;
      colour->px[static_cast<std::size_t>(y * kSize + x)] = edge ? 0x000000 : 0xFFFFFF;
      mask->px[static_cast<std::size_t>(y * kSize + x)] = 0;
    }
  // Black ink on a black colour pixel: the mask alone draws it.
}

void Window(HookCompiler& c, Box w, const std::string& title, std::uint32_t body) {
  c.Fill(w, body);
  c.Fill(Box{w.left, w.top, w.right, w.top + 20}, 0x1E3C8C);
  c.Frame(w, 1, 1, 0x101010);
  c.GlyphText(0, w.left + 6, w.top + 2, title, 0xFFFFFF);
}

HookScene Desktop(const HookOptions& o) {
  if (o.width < 1024 || o.height < 720) throw std::invalid_argument("hook desktop: needs 1024 x 720 or more");
  HookScene s{"desktop", o, {}};
  HookCompiler c(o);
  c.Init();
  c.LoadFont(0);
  for (int y = 0; y < o.height; y += 16) c.Fill(Box{0, y, o.width, std::min(o.height, y + 16)}, 0x183050 + (y / 16) * 0x010203);
  const Image photo = PhotoImage(256, 160, 7);
  c.Source(3, photo, 6, SourceWay::kTiles, 16, 16);
  c.Blit(3, Box{288, 16, 544, 176}, 0, 0, 0xCC);
  c.Blit(3, Box{560, 16, 688, 112}, 64, 32, 0x66);
  const Image checker = RepeatingTilesImage(96, 64);
  c.Source(5, checker, 7, SourceWay::kByteRuns, 120, 190);
  c.Source(6, IndexImage(64, 64), 4, SourceWay::kWordRuns, 224, 190);
  c.Source(4, PhotoImage(96, 64, 11), 6, SourceWay::kRaw, 16, 190);
  // Tiles the Guest already holds (filled after a 24-bit transfer, whose format the Guest
  // tries first): the second transfer sends only their slots.
  const Image repeating = RepeatingTilesImage(64, 64);
  c.PreloadTiles(repeating);
  c.Source(7, repeating, 6, SourceWay::kTiles, 296, 190);
  // Every raster operation over a patterned destination, with a source and a pattern.
  Image quarters{12, 12, std::vector<std::uint32_t>(144)};
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      quarters.px[static_cast<std::size_t>(y * 12 + x)] = (x < 6) == (y < 6) ? 0xF0F0F0 : Hue(x * 12 + y) ^ 0x0F0F0F;
  c.Source(8, quarters, 6, SourceWay::kRaw, 0, 0, 0xAA);
  const std::array<std::uint32_t, 64> pattern = Pattern();
  for (int i = 0; i < 256; ++i) {
    const Box cell{16 + (i % 32) * 14, 270 + (i / 32) * 14, 16 + (i % 32) * 14 + 12, 270 + (i / 32) * 14 + 12};
    c.Fill(cell, Hue(i));
    c.Blit(8, cell, 0, 0, static_cast<std::uint8_t>(i), &pattern);
  }
  c.MonoPatternFill(Box{380, 190, 460, 250}, {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, 0xFFE0A0, 0x4050A0, 3, 5);
  c.PaletteFill(Box{470, 190, 530, 250}, 251);
  c.ColourPatternFill(Box{540, 190, 600, 250}, pattern);
  c.ColourPatternFill(Box{540, 220, 600, 250}, pattern, 0x50);
  c.Frame(Box{12, 12, 276, 180}, 2, 3, 0xFFFFFF);
  c.InsetFrame(1, 0x000000);
  c.Frame(Box{610, 190, 700, 250}, 4, 4, 0x00FF00, 0x5A);
  for (int i = 0; i < 64; ++i) {
    c.Pixel(16 + i * 2, 390, Hue(i));
    c.PixelIndex(16 + i * 2, 392, i * 4);
  }
  c.Pixel(150, 394, 0xFF00FF);
  c.PixelAgain();
  c.GlyphText(0, 16, 400, "Hook mode: the quick brown fox jumps over the lazy dog 0123456789", 0xFFFFFF);
  c.GlyphText(0, 16, 420, "Opaque text on paper", 0x101010, 0xF0F0C0);
  c.GlyphText(0, 16, 440, "spaced out", 0xFFFF00, HookCompiler::kNoPaper, 2);
  c.Polyline({{520, 400}, {700, 400}, {700, 470}, {520, 470}, {520, 401}}, 0xFF4040);
  c.Polyline({{530, 410}, {690, 460}}, 0x40FF40);
  std::vector<std::pair<int, std::vector<std::array<int, 2>>>> rows;
  for (int dy = -30; dy <= 30; ++dy) {
    const int half = 30 - std::abs(dy);
    rows.push_back({600 + dy, {{420 - half, 420 + half + 1}, {490 - half / 2, 490 + half / 2 + 1}}});
  }
  c.Spans(rows, 0x8040C0);
  c.Gradient(Box{720, 16, 1000, 120}, 0x0000FF, 0xFF8000, false);
  c.Gradient(Box{720, 130, 1000, 180}, 0x00FF00, 0x200020, true);
  c.FontText(Box{720, 190, 1000, 214}, "Font text", 0x000000, 0xFFFFFF);
  // A dialog over the screen that goes again, and one that stays.
  const Box dialog{300, 480, 620, 700};
  c.SaveBits(dialog);
  Window(c, dialog, "Dialog", 0xC0C0C0);
  c.RestoreBits();
  Window(c, Box{40, 480, 280, 600}, "Window", 0xE8E8E8);
  c.ScreenCopy(Box{24, 24, 224, 124}, 16, 16);
  c.StretchBlit(4, Box{720, 360, 912, 488}, 0, 0, 96, 64);
  c.AlphaBlit(3, Box{720, 500, 848, 580}, 0, 0, 128);
  c.TransparentBlit(5, Box{860, 500, 956, 564}, 0, 0, checker.px[0]);
  c.Skip(40);
  c.Nop();
  c.Nested([](HookCompiler& n) {
    n.Fill(Box{16, 620, 216, 680}, 0x305070);
    n.GlyphText(0, 24, 640, "nested stream", 0xFFFFFF);
  });
  Image colour, mask;
  Arrow(&colour, &mask);
  c.SpriteShape(colour, mask);
  c.SpriteShow(500, 300);
  c.SpriteMove(5, 3);
  c.SpriteMove(-4, 6);
  s.frames.push_back(c.Take());
  return s;
}

HookScene PaletteScene(HookOptions o) {
  o.colours = -256;
  HookScene s{"palette", o, {}};
  HookCompiler c(o);
  c.Init();
  c.LoadFont(1);
  c.Fill(Box{0, 0, o.width, o.height}, 0x202020);
  c.Source(9, IndexImage(128, 128), 4, SourceWay::kRaw, 16, 16);
  for (int i = 0; i < 16; ++i) {
    c.PaletteFill(Box{160 + i * 20, 16, 176 + i * 20, 48}, i * 16 + 5);
    c.PixelIndex(160 + i * 20, 52, i * 16 + 5);
  }
  c.GlyphText(1, 16, 150, "default palette", 0xFFFFFF);
  std::vector<std::uint32_t> changed;
  for (int i = 0; i < 256; ++i) changed.push_back(static_cast<std::uint32_t>(i << 16 | (255 - i) << 8 | ((i * 7) & 255)));
  c.Palette(0, changed);
  c.Blit(9, Box{16, 170, 144, 298}, 0, 0);
  for (int i = 0; i < 16; ++i) {
    c.PaletteFill(Box{160 + i * 20, 170, 176 + i * 20, 202}, i * 16 + 5);
    c.PixelIndex(160 + i * 20, 206, i * 16 + 5);
  }
  c.Palette(10, {0xFF0000, 0x00FF00});
  c.PaletteFill(Box{160, 220, 200, 240}, 11);
  s.frames.push_back(c.Take());
  return s;
}

HookScene Typing(const HookOptions& o, int frames) {
  HookScene s{"typing", o, {}};
  HookCompiler c(o);
  c.Init();
  c.LoadFont(0);
  c.Fill(Box{0, 0, o.width, o.height}, 0x3A6EA5);
  const Box page{16, 16, std::min(o.width - 16, 16 + 8 * 100), o.height - 16};
  Window(c, page, "Editor", 0xFFFFFF);
  s.frames.push_back(c.Take());
  const std::string text = "The Host types into its editor, one key a frame; the Guest draws each glyph from its cache. ";
  const int columns = (page.right - page.left - 16) / 8;
  for (int f = 1; f <= frames; ++f) {
    const int i = f - 1, col = i % columns, row = i / columns;
    const int x = page.left + 8 + col * 8, y = page.top + 24 + (row * 16) % (page.bottom - page.top - 40);
    if (col > 0) c.Fill(Box{x, y, x + 1, y + 16}, 0xFFFFFF);  // the caret moves on
    c.GlyphText(0, x, y, std::string(1, text[static_cast<std::size_t>(i) % text.size()]), 0x000000, 0xFFFFFF);
    c.Fill(Box{x + 8, y, x + 9, y + 16}, 0x000000);
    s.frames.push_back(c.Take());
  }
  return s;
}

HookScene DraggedWindow(const HookOptions& o, int frames) {
  if (o.width < 640 || o.height < 480) throw std::invalid_argument("hook window: needs 640 x 480 or more");
  HookScene s{"window", o, {}};
  HookCompiler c(o);
  c.Init();
  c.LoadFont(0);
  c.Source(1, PhotoImage(o.width, o.height, 3), 6, SourceWay::kTiles, 0, 0);
  const int w = std::min(480, o.width / 3), h = std::min(360, o.height / 3);
  auto at = [&](int f) {
    const int rangeX = o.width - w - 20, rangeY = o.height - h - 20;
    int x = (8 * f) % (2 * rangeX), y = (4 * f) % (2 * rangeY);
    if (x > rangeX) x = 2 * rangeX - x;
    if (y > rangeY) y = 2 * rangeY - y;
    return std::array<int, 2>{10 + x, 10 + y};
  };
  Window(c, Box{at(0)[0], at(0)[1], at(0)[0] + w, at(0)[1] + h}, "Dragged", 0xD8D8D8);
  Image colour, mask;
  Arrow(&colour, &mask);
  c.SpriteShape(colour, mask);
  c.SpriteShow(at(0)[0] + 40, at(0)[1] + 8);
  s.frames.push_back(c.Take());
  for (int f = 1; f <= frames; ++f) {
    const auto o0 = at(f - 1), n0 = at(f);
    c.SpriteRemove();
    c.ScreenCopy(Box{n0[0], n0[1], n0[0] + w, n0[1] + h}, o0[0], o0[1]);
    // What the window uncovered comes back from the cached wallpaper.
    std::vector<Box> strips;
    if (n0[0] > o0[0]) strips.push_back(Box{o0[0], o0[1], n0[0], o0[1] + h});
    if (n0[0] < o0[0]) strips.push_back(Box{n0[0] + w, o0[1], o0[0] + w, o0[1] + h});
    if (n0[1] > o0[1]) strips.push_back(Box{o0[0], o0[1], o0[0] + w, n0[1]});
    if (n0[1] < o0[1]) strips.push_back(Box{o0[0], n0[1] + h, o0[0] + w, o0[1] + h});
    for (const Box& b : strips) c.Blit(1, b, b.left, b.top);
    c.SpriteShow(n0[0] + 40, n0[1] + 8);
    // Now and then a menu that saves what it covers and gives it back a frame later.
    const Box menu{o.width - 180, o.height - 130, o.width - 20, o.height - 20};
    if (f % 10 == 5) {
      c.SaveBits(menu);
      Window(c, menu, "Menu", 0xF4F4F4);
    } else if (f % 10 == 6) {
      c.RestoreBits();
    }
    s.frames.push_back(c.Take());
  }
  return s;
}

// Every mix over a ground on which neighbouring pixels differ: a photograph on the left,
// a one-pixel checkerboard of two colours on the right. Rows of pixels with every mix byte
// (0 and 17 wrap to white and black), straight lines crossing each other, span rows
// filled and stroked, and frames whose raster codes are the mixes' pattern equivalents.
HookScene Mixes(const HookOptions& o) {
  if (o.width < 640 || o.height < 480)
    throw std::invalid_argument("hook mixes: needs 640 x 480 or more");
  HookScene s{"mixes", o, {}};
  HookCompiler c(o);
  c.Init();
  const int half = o.width / 2;
  c.Source(1, PhotoImage(half, o.height, 5), 6, SourceWay::kTiles, 0, 0);
  c.MonoPatternFill(Box{half, 0, o.width, o.height},
                    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, 0xF0C030, 0x2060A0);
  for (int mix = 0; mix <= 17; ++mix)
    for (int i = 0; 4 + i * 3 < o.width; ++i)
      c.Pixel(4 + i * 3, 8 + mix * 4, Hue(i + mix * 7), static_cast<std::uint8_t>(mix));
  c.Pixel(10, 84, 0x5AA5F0, 7);
  c.PixelAgain();  // the same XOR again gives the ground back
  c.Pixel(half + 10, 84, 0x5AA5F0, 6);
  c.PixelIndex(half + 12, 84, 200);  // still NOT: the colour does not count
  c.Pixel(half + 14, 84, 0x5AA5F0, 9);
  c.PixelIndex(half + 16, 84, 37);
  for (int mix = 1; mix <= 16; ++mix) {
    const int y = 92 + mix * 4, x = half / 8 + mix * 36;
    c.Polyline({{2, y}, {o.width - 2, y}}, Hue(mix * 5), static_cast<std::uint8_t>(mix));
    c.Polyline({{x, 90}, {x, 170}}, Hue(mix * 5 + 3), static_cast<std::uint8_t>(mix));
  }
  // Outlines of several segments: each corner is drawn once, which an XOR shows.
  c.Polyline({{10, 176}, {half + 40, 176}, {half + 40, 200}, {10, 200}, {10, 177}}, 0xC0FFEE, 7);
  c.Polyline({{20, 180}, {o.width - 20, 180}, {o.width - 20, 196}, {20, 196}, {20, 181}}, 0x000000,
             6);
  for (int mix = 1; mix <= 16; ++mix) {
    const int x = 8 + (mix - 1) * (o.width - 16) / 16;
    std::vector<std::pair<int, std::vector<std::array<int, 2>>>> filled, stroked;
    for (int y = 206; y < 226; ++y) filled.push_back({y, {{x, x + 14}, {x + 18, x + 30}}});
    for (int y = 228; y < 248; y += 2) stroked.push_back({y, {{x, x + 30}}});
    c.Spans(filled, Hue(mix * 11), static_cast<std::uint8_t>(mix));
    c.Spans(stroked, Hue(mix * 11 + 5), static_cast<std::uint8_t>(mix), true);
  }
  // The pattern raster code of each mix, as opcode 23 fills with it. The colour record's
  // own mix must not change a band transfer.
  constexpr std::array<std::uint8_t, 16> kPatternOfMix = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50,
                                                          0x55, 0x5A, 0x5F, 0xA0, 0xA5, 0xAA,
                                                          0xAF, 0xF0, 0xF5, 0xFA};
  for (int mix = 1; mix <= 16; ++mix) {
    const int col = (mix - 1) % 8, row = (mix - 1) / 8;
    const int w = (o.width - 16) / 8;
    const Box b{8 + col * w, 256 + row * 100, 8 + col * w + w - 8, 256 + row * 100 + 90};
    c.Frame(b, 3, 5, Hue(mix * 13), kPatternOfMix[static_cast<std::size_t>(mix & 15)],
            static_cast<std::uint8_t>(mix % 2 ? mix : 0));
    c.InsetFrame(2, Hue(mix * 13 + 40));  // the same raster code, inside the last frame
  }
  s.frames.push_back(c.Take());
  return s;
}

}  // namespace

HookScene MakeHookScene(const std::string& name, const HookOptions& options, int frames) {
  if (name == "desktop") return Desktop(options);
  if (name == "palette") return PaletteScene(options);
  if (name == "typing") return Typing(options, frames > 0 ? frames : 200);
  if (name == "window") return DraggedWindow(options, frames > 0 ? frames : 120);
  if (name == "mixes") return Mixes(options);
  throw std::invalid_argument("hook scene: unknown name " + name);
}

}  // namespace pgr_testhost::hook
