// The drawing window: the screen copy it makes for each display and request (sizes it
// refuses leave nothing behind, a new one replaces the old), the tile that blocks enter
// through and the blocks read back through it, palettes shared by tile and screen, the
// recorder's DIB section, text cells, the Host's pointer shapes, its lock between threads,
// and that it gives every drawing object back.

#include "lib/remotecontrol/screen/kx_window.h"

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/session/default_color_table.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace {

// A window whose tile the test sets, as the screen decoder will.
class TileWindow : public KxWindow {
 public:
  using KxWindow::KxWindow;
  void TakeTile(HBITMAP tile, int width, int height) { SetSmallBitmap(tile, width, height); }
  int invalidated = 0;
  RECT lastPart{};
  BOOL InvalidateRect(const RECT* rect, BOOL) override {
    ++invalidated;
    if (rect != nullptr) lastPart = *rect;
    return TRUE;
  }
};

COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const COLORREF color = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return color;
}

// The whole bitmap as colours, row by row from the top.
std::vector<COLORREF> PixelsOf(HBITMAP bitmap, int width, int height) {
  std::vector<COLORREF> out;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(GetPixel(dc, x, y));
  SelectObject(dc, old);
  DeleteDC(dc);
  return out;
}

void WritePpm(const std::string& path, int width, int height, const std::vector<COLORREF>& pixels) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (COLORREF c : pixels) {
    const char rgb[3] = {static_cast<char>(GetRValue(c)), static_cast<char>(GetGValue(c)),
                         static_cast<char>(GetBValue(c))};
    out.write(rgb, 3);
  }
}

// Compares two pictures; on a mismatch saves expected, actual and difference pictures
// (white where they differ) and names them in the failure.
::testing::AssertionResult SamePicture(const std::string& name, int width, int height,
                                       const std::vector<COLORREF>& expected,
                                       const std::vector<COLORREF>& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::vector<COLORREF> difference(expected.size());
  int first = -1;
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    difference[i] = expected[i] == actual[i] ? RGB(0, 0, 0) : RGB(255, 255, 255);
    if (first < 0 && expected[i] != actual[i]) first = static_cast<int>(i);
  }
  const std::string base = ::testing::TempDir() + "kxwindow_" + name;
  WritePpm(base + "_expected.ppm", width, height, expected);
  WritePpm(base + "_actual.ppm", width, height, actual);
  WritePpm(base + "_difference.ppm", width, height, difference);
  return ::testing::AssertionFailure() << name << ": first difference at (" << first % width << ", "
                                       << first / width << "); pictures in " << base << "_*.ppm";
}

TEST(KxWindow, MakesTheScreenCopyForTheDisplayAndTheRequestAndRefusesWhatItCannotHold) {
  const int before = pgr::gdi::LiveObjectCount();
  // The drawing layer's display is true colour, counted as 24 bits.
  ASSERT_EQ(KxWindow::DisplayBitsPerPixel(), 24);
  {
    KxWindow window;
    EXPECT_EQ(window.GetLargeBitmap(), nullptr);
    EXPECT_EQ(window.GetSmallBitmap(), nullptr);
    EXPECT_EQ(window.GetPaletteHandle(), nullptr);

    struct Made {
      int requested;
      int bits;       // the window's depth
      int realBits;   // the bitmap's
      bool dib;
    };
    // Requests up to the display's depth take it in a compatible bitmap (a 32-bit Host screen
    // too); palette requests win and get a DIB section of their own, filled with 0x77.
    for (const Made& m : {Made{0, 24, 32, false}, Made{15, 24, 32, false},
                          Made{16, 24, 32, false}, Made{24, 24, 32, false}, Made{32, 24, 32, false},
                          Made{1, 1, 1, true},
                          Made{2, 4, 4, true}, Made{4, 4, 4, true}, Made{5, 8, 8, true},
                          Made{8, 8, 8, true}}) {
      SCOPED_TRACE(m.requested);
      ASSERT_TRUE(window.CreateBitmap(37, 11, m.requested));
      EXPECT_EQ(window.GetWidth(), 37u);
      EXPECT_EQ(window.GetHeight(), 11u);
      EXPECT_EQ(window.GetBitsPerPixel(), m.bits);
      EXPECT_EQ(window.IsDibSection(), m.dib);
      BITMAP info{};
      ASSERT_NE(GetObjectW(window.GetLargeBitmap(), sizeof info, &info), 0);
      EXPECT_EQ(info.bmWidth, 37);
      EXPECT_EQ(info.bmHeight, 11);
      EXPECT_EQ(info.bmBitsPixel, m.realBits);
      std::size_t size = 1;
      auto* bits = static_cast<const BYTE*>(window.GetBits(&size));
      if (m.dib) {
        ASSERT_NE(bits, nullptr);
        ASSERT_EQ(size, static_cast<std::size_t>(((m.bits * 37 + 31) / 32) * 4 * 11));
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bits[i], 0x77) << "byte " << i;
      } else {
        EXPECT_EQ(bits, nullptr);
        EXPECT_EQ(size, 0u);
      }
    }
    // Each new copy replaced the one before: one bitmap is alive.
    EXPECT_EQ(pgr::gdi::LiveObjectCount(), before + 1);

    struct Refused {
      int width, height, requested;
      DWORD error;
    };
    for (const Refused& r : {Refused{0, 10, 0, ERROR_INVALID_PARAMETER},
                             Refused{10, 0, 0, ERROR_INVALID_PARAMETER},
                             Refused{10, -4, 0, ERROR_INVALID_PARAMETER},
                             Refused{0x10000, 0x2001, 0, ERROR_INVALID_PARAMETER}}) {
      SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " " << r.requested);
      ASSERT_TRUE(window.CreateBitmap(32, 32, 8));
      SetLastError(0);
      EXPECT_FALSE(window.CreateBitmap(r.width, r.height, r.requested));
      EXPECT_EQ(GetLastError(), r.error);
      // A refusal leaves no half-made copy, and the old one is gone too.
      EXPECT_EQ(window.GetLargeBitmap(), nullptr);
      EXPECT_EQ(window.GetWidth(), 0u);
      EXPECT_EQ(window.GetHeight(), 0u);
      EXPECT_EQ(window.GetBitsPerPixel(), 1);
      EXPECT_FALSE(window.IsDibSection());
      std::size_t size = 9;
      EXPECT_EQ(window.GetBits(&size), nullptr);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
    }
    ASSERT_TRUE(window.CreateBitmap(8, 8, 0));
  }
  // The destructor gave the copy back.
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, TheDisplaysDepthAndTheRequestChooseTheScreensFormat) {
  struct Probe {
    const char* name;
    WORD bits;
    DWORD compression;
    DWORD masks[2];
    int depth;
  };
  for (const Probe& p : {Probe{"5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0}, 16},
                         Probe{"5-5-5 fields", 16, BI_BITFIELDS, {0x7C00, 0x03E0}, 15},
                         Probe{"plain 16", 16, BI_RGB, {0, 0}, 15},
                         Probe{"5-6-5 masks without fields", 16, BI_RGB, {0xF800, 0x07E0}, 15},
                         Probe{"32", 32, BI_RGB, {0, 0}, 24}, Probe{"24", 24, BI_RGB, {0, 0}, 24},
                         Probe{"8", 8, BI_RGB, {0, 0}, 8}}) {
    SCOPED_TRACE(p.name);
    KxBitmapInfo info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biBitCount = p.bits;
    info.bmiHeader.biCompression = p.compression;
    info.Masks()[0] = p.masks[0];
    info.Masks()[1] = p.masks[1];
    EXPECT_EQ(KxWindow::DisplayDepthOf(info.Info()), p.depth);
  }

  struct Choice {
    int display, requested, depth;
    bool dib;
  };
  for (const Choice& c : {Choice{24, 8, 8, true}, Choice{24, 16, 24, false}, Choice{24, 0, 24, false},
                          Choice{24, 1, 1, true}, Choice{16, 24, 24, true}, Choice{15, 16, 16, true},
                          Choice{8, 4, 8, false}, Choice{8, 16, 16, true}, Choice{24, 32, 24, false}, Choice{16, 32, 24, true},
                          Choice{16, 8, 8, true}}) {
    SCOPED_TRACE(::testing::Message() << c.display << " " << c.requested);
    bool dib = !c.dib;
    EXPECT_EQ(KxWindow::ChooseScreenDepth(c.display, c.requested, &dib), c.depth);
    EXPECT_EQ(dib, c.dib);
  }
}

TEST(KxWindow, BuildsBitmapHeadersWithTheirTablesAndRefusesBadSizes) {
  std::vector<BYTE> defaults16(16 * 4), defaults256(256 * 4);
  ASSERT_TRUE(KxDefaultColorTable(4, defaults16.data()));
  ASSERT_TRUE(KxDefaultColorTable(8, defaults256.data()));
  struct Case {
    int bits, depth;
    WORD headerBits;
    DWORD compression;
    std::vector<DWORD> table;  // masks, or the first entries as 32-bit words
  };
  auto word = [](const std::vector<BYTE>& t, int i) {
    DWORD w;
    std::memcpy(&w, t.data() + i * 4, 4);
    return w;
  };
  const std::vector<Case> cases = {
      {0, 1, 1, BI_RGB, {0x00000000, 0x00FFFFFF}},
      {1, 1, 1, BI_RGB, {0x00000000, 0x00FFFFFF}},
      {2, 4, 4, BI_RGB, {word(defaults16, 0), word(defaults16, 1), word(defaults16, 15)}},
      {7, 8, 8, BI_RGB, {word(defaults256, 0), word(defaults256, 1), word(defaults256, 255)}},
      {9, 15, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
      {15, 15, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
      {16, 16, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
      {24, 24, 24, BI_RGB, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    KxBitmapInfo info;
    std::memset(&info, 0xCD, sizeof info);
    ASSERT_EQ(KxWindow::BuildBitmapInfo(&info, 20, 10, c.bits), c.depth);
    EXPECT_EQ(info.bmiHeader.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(info.bmiHeader.biWidth, 20);
    EXPECT_EQ(info.bmiHeader.biHeight, 10);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, c.headerBits);
    EXPECT_EQ(info.bmiHeader.biCompression, c.compression);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    const DWORD* words = info.Masks();
    if (c.depth == 4 || c.depth == 8) {
      EXPECT_EQ(words[0], c.table[0]);
      EXPECT_EQ(words[1], c.table[1]);
      EXPECT_EQ(words[(1 << c.depth) - 1], c.table[2]);
      // Past the depth's table the header stays clear.
      if (c.depth == 4) { EXPECT_EQ(words[16], 0u); }
    } else {
      for (std::size_t i = 0; i < c.table.size(); ++i) EXPECT_EQ(words[i], c.table[i]) << i;
      EXPECT_EQ(words[255], 0u);
    }
  }
  struct Bad {
    int width, height, bits;
    DWORD error;
  };
  for (const Bad& b : {Bad{0, 10, 8, ERROR_INVALID_PARAMETER}, Bad{10, 0, 8, ERROR_INVALID_PARAMETER},
                       Bad{0x4000, 0x8001, 8, ERROR_INVALID_PARAMETER}, Bad{10, 10, 32, ERROR_CALL_NOT_IMPLEMENTED},
                       Bad{10, 10, 25, ERROR_CALL_NOT_IMPLEMENTED}}) {
    SCOPED_TRACE(::testing::Message() << b.width << "x" << b.height << " " << b.bits);
    KxBitmapInfo info;
    SetLastError(0);
    EXPECT_EQ(KxWindow::BuildBitmapInfo(&info, b.width, b.height, b.bits), 0);
    EXPECT_EQ(GetLastError(), b.error);
  }
  SetLastError(0);
  EXPECT_EQ(KxWindow::BuildBitmapInfo(nullptr, 10, 10, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KxWindow, TextAndGraphicsModesAndTheDisplaysColourCount) {
  for (int mode = 0; mode <= 40; ++mode) {
    const bool text = (mode >= 0 && mode <= 3) || (mode >= 7 && mode <= 12);
    EXPECT_EQ(KxWindow::IsGraphicsMode(mode), !text) << mode;
  }
  // The 32-bit display has more colours than 32 bits can count: saturated, not wrapped to
  // 1 (which would pass for a palette display).
  EXPECT_EQ(KxWindow::GetDisplayColors(), 0xFFFFFFFFu);
  // So the window makes no logical palette: the display needs none.
  KxWindow window;
  const RGBQUAD colours[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  EXPECT_EQ(window.CreatePalette(colours, 2), nullptr);
  EXPECT_EQ(KxWindow::DeletePalette(nullptr), 0);
}

struct TileCase {
  int bitCount;
  int tileBits;    // the window's count (15 kept apart)
  WORD headerBits;
  DWORD compression;
  DWORD masks[3];
};

TEST(KxWindow, MakesTheTileForEveryDepthWithItsMasksOrTable) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    for (const TileCase& c : {TileCase{24, 24, 24, BI_RGB, {}}, TileCase{0, 1, 1, BI_RGB, {}},
                              TileCase{1, 1, 1, BI_RGB, {}}, TileCase{3, 4, 4, BI_RGB, {}},
                              TileCase{8, 8, 8, BI_RGB, {}},
                              TileCase{15, 15, 16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}},
                              TileCase{16, 16, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
                              TileCase{12, 16, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
                              TileCase{32, 32, 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}}}) {
      SCOPED_TRACE(c.bitCount);
      ASSERT_TRUE(window.CreateImage(30, 7, c.bitCount, 0, nullptr, 0));
      EXPECT_EQ(window.GetImageWidth(), 30);
      EXPECT_EQ(window.GetImageHeight(), 7);
      EXPECT_EQ(window.GetImageBitsPerPixel(), c.tileBits);
      const BITMAPINFO* info = window.GetImageInfo();
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->bmiHeader.biBitCount, c.headerBits);
      EXPECT_EQ(info->bmiHeader.biCompression, c.compression);
      EXPECT_GT(info->bmiHeader.biHeight, 0);  // bottom-up rows
      EXPECT_EQ(info->bmiHeader.biXPelsPerMeter, 5000);
      if (c.compression == BI_BITFIELDS) {
        const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
        EXPECT_EQ(masks[0], c.masks[0]);
        EXPECT_EQ(masks[1], c.masks[1]);
        EXPECT_EQ(masks[2], c.masks[2]);
      }
      EXPECT_EQ(window.GetImageSize(), static_cast<std::size_t>(((c.headerBits * 30 + 31) / 32) * 4 * 7));
      ASSERT_NE(window.GetImageBits(), nullptr);
      DIBSECTION section{};
      ASSERT_EQ(GetObjectW(window.GetSmallBitmap(), sizeof section, &section), static_cast<int>(sizeof section));
      EXPECT_EQ(section.dsBm.bmBits, window.GetImageBits());
      EXPECT_EQ(section.dsBm.bmBitsPixel, c.headerBits);
    }
    // Only the last tile is alive.
    EXPECT_EQ(pgr::gdi::LiveObjectCount(), before + 1);

    // Given colours become the table (reserved bytes cleared) and the window's palette
    // colours; three colours on a 16-bit tile are masks and are kept whole.
    RGBQUAD colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0xEE};
    ASSERT_TRUE(window.CreateImage(8, 8, 8, 256, colours, 300));
    const auto* table = window.GetImageInfo()->bmiColors;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(table[i].rgbBlue, i);
      ASSERT_EQ(table[i].rgbReserved, 0);
      ASSERT_EQ(std::memcmp(&window.GetPaletteColours()[i], &table[i], 4), 0);
    }
    const RGBQUAD masks[3] = {{0x00, 0xF8, 0, 0}, {0xE0, 0x07, 0, 0}, {0x1F, 0, 0, 0}};
    ASSERT_TRUE(window.CreateImage(8, 8, 16, 3, masks, 3));
    EXPECT_EQ(reinterpret_cast<const DWORD*>(window.GetImageInfo()->bmiColors)[0], 0xF800u);

    // A refused size leaves no tile.
    EXPECT_FALSE(window.CreateImage(8, 0, 8, 0, nullptr, 0));
    EXPECT_EQ(window.GetSmallBitmap(), nullptr);
    EXPECT_EQ(window.GetImageBits(), nullptr);
    EXPECT_EQ(window.GetImageSize(), 0u);
    // Copying into no tile does nothing.
    const BYTE data[4] = {1, 2, 3, 4};
    window.CopyToImage(data, sizeof data);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

// Generated distinct colours with black first and nowhere else.
std::vector<RGBQUAD> DistinctColours(std::mt19937& rng, int count) {
  std::vector<RGBQUAD> colours{RGBQUAD{0, 0, 0, 0}};
  std::uniform_int_distribution<int> byte(0, 255);
  while (static_cast<int>(colours.size()) < count) {
    RGBQUAD q{static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), static_cast<BYTE>(byte(rng)), 0};
    if (q.rgbBlue + q.rgbGreen + q.rgbRed < 30) continue;
    bool seen = false;
    for (const RGBQUAD& c : colours) seen = seen || std::memcmp(&c, &q, 4) == 0;
    if (!seen) colours.push_back(q);
  }
  return colours;
}

// The pixel of tile memory at (x, y) (top-down coordinates) as raw bits.
std::uint32_t TilePixel(const BYTE* bits, int bitCount, int width, int height, int x, int y) {
  const int stride = ((width * bitCount + 31) / 32) * 4;
  const BYTE* row = bits + static_cast<std::size_t>(height - 1 - y) * stride;
  if (bitCount < 8) {
    const int perByte = 8 / bitCount;
    const int shift = (perByte - 1 - x % perByte) * bitCount;
    return (row[x / perByte] >> shift) & ((1u << bitCount) - 1);
  }
  std::uint32_t v = 0;
  for (int b = 0; b < bitCount / 8; ++b) v |= static_cast<std::uint32_t>(row[x * (bitCount / 8) + b]) << (8 * b);
  return bitCount == 16 ? v & 0xFFFF : v;
}

TEST(KxWindow, BlocksPaintedThroughTheTileReadBackAsTheyWereAndBlackOutsideTheScreen) {
  struct Depth {
    int tileBits;   // CreateImage's count
    int screen;     // CreateBitmap's request
    int colours;    // table entries the tile gets
  };
  std::mt19937 rng(27);
  for (const Depth& d : {Depth{1, 1, 2}, Depth{4, 4, 16}, Depth{8, 8, 256}, Depth{8, 0, 256}, Depth{15, 0, 0},
                         Depth{16, 0, 0}, Depth{16, 16, 0}, Depth{24, 24, 0}, Depth{32, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << "tile " << d.tileBits << " screen " << d.screen);
    const int before = pgr::gdi::LiveObjectCount();
    {
      TileWindow window;
      constexpr int kTile = 16;
      // Edge blocks: the screen is not a multiple of the tile.
      const int width = 45, height = 38;
      // A 1-bit screen is black and white whatever the palette: so is its tile.
      std::vector<RGBQUAD> colours = d.colours == 2   ? std::vector<RGBQUAD>{{0, 0, 0, 0}, {255, 255, 255, 0}}
                                     : d.colours > 0 ? DistinctColours(rng, d.colours)
                                                     : std::vector<RGBQUAD>{};
      ASSERT_TRUE(window.CreateImage(kTile, kTile, d.tileBits, d.colours, colours.empty() ? nullptr : colours.data(),
                                     d.colours));
      ASSERT_TRUE(window.CreateBitmap(width, height, d.screen));
      if (!colours.empty()) window.SetPalette(nullptr, colours.data(), d.colours);
      const int bitCount = window.GetImageInfo()->bmiHeader.biBitCount;
      const int valueBits = d.tileBits == 15 ? 15 : bitCount;
      const std::size_t size = window.GetImageSize();

      // Fill the screen block by block, keeping what each pixel must read back as.
      std::vector<std::uint32_t> screen(static_cast<std::size_t>(width) * height);
      std::uniform_int_distribution<std::uint32_t> value(0, (valueBits >= 32 ? 0xFFFFFFFFu : (1u << valueBits) - 1));
      for (int by = 0; by < height; by += kTile) {
        for (int bx = 0; bx < width; bx += kTile) {
          std::vector<BYTE> block(size, 0);
          const int stride = ((kTile * bitCount + 31) / 32) * 4;
          for (int y = 0; y < kTile; ++y) {
            BYTE* row = block.data() + static_cast<std::size_t>(kTile - 1 - y) * stride;
            for (int x = 0; x < kTile; ++x) {
              std::uint32_t v = value(rng) % (d.colours > 0 ? d.colours : 0xFFFFFFFFu);
              if (bitCount < 8) {
                const int perByte = 8 / bitCount;
                row[x / perByte] |= static_cast<BYTE>(v << ((perByte - 1 - x % perByte) * bitCount));
              } else {
                for (int b = 0; b < bitCount / 8; ++b) row[x * (bitCount / 8) + b] = static_cast<BYTE>(v >> (8 * b));
              }
              // The screen keeps no fourth byte of a 32-bit pixel: it reads back as 0, as the
              // Host's own screen has it, whatever the block brought.
              if (bx + x < width && by + y < height) screen[(by + y) * width + bx + x] = bitCount == 32 ? v & 0xFFFFFF : v;
            }
          }
          window.CopyToImage(block.data(), block.size());
          window.PaintImage(bx, by, kTile, kTile, 0, 0);
        }
      }
      // Read back at every block position, and at corners that lie partly or wholly outside.
      std::vector<std::pair<int, int>> places;
      for (int by = 0; by < height; by += kTile)
        for (int bx = 0; bx < width; bx += kTile) places.emplace_back(bx, by);
      places.insert(places.end(), {{width - 5, height - 3}, {7, 9}, {width, 0}, {0, height}, {-3, 2}, {40, -1}});
      for (const auto& [px, py] : places) {
        SCOPED_TRACE(::testing::Message() << "at " << px << "," << py);
        std::vector<BYTE> buffer(size + 11, 0xAB);
        ASSERT_TRUE(window.ReadBlock(buffer.data(), buffer.size(), px, py));
        std::vector<COLORREF> expected, actual;
        for (int y = 0; y < kTile; ++y) {
          for (int x = 0; x < kTile; ++x) {
            const int sx = px + x, sy = py + y;
            const bool inside = px >= 0 && py >= 0 && sx < width && sy < height;
            const std::uint32_t want = inside ? screen[sy * width + sx] : 0;
            const std::uint32_t got = TilePixel(buffer.data(), bitCount, kTile, kTile, x, y);
            expected.push_back(want);
            actual.push_back(got);
          }
        }
        ASSERT_TRUE(SamePicture("readblock_" + std::to_string(d.tileBits) + "_" + std::to_string(d.screen), kTile,
                                kTile, expected, actual));
        // Past the tile's size the buffer is cleared.
        for (std::size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
      }
      EXPECT_EQ(window.invalidated, ((width + kTile - 1) / kTile) * ((height + kTile - 1) / kTile));
    }
    EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
  }
}

TEST(KxWindow, ReadingABlockWithoutABufferOrWithoutBitmapsFailsAndClearsTheBuffer) {
  TileWindow window;
  std::vector<BYTE> buffer(64, 0xAB);
  struct Case {
    const char* name;
    bool tile, screen;
    BYTE* buffer;
    std::size_t size;
    DWORD error;
  };
  for (const Case& c : {Case{"no buffer", true, true, nullptr, 64, ERROR_INVALID_PARAMETER},
                        Case{"empty buffer", true, true, buffer.data(), 0, ERROR_INVALID_PARAMETER},
                        Case{"no tile", false, true, buffer.data(), 64, 5023},
                        Case{"no screen", true, false, buffer.data(), 64, 5023},
                        Case{"neither", false, false, buffer.data(), 64, 5023}}) {
    SCOPED_TRACE(c.name);
    window.FreeBitmaps();
    if (c.tile) { ASSERT_TRUE(window.CreateImage(4, 4, 24, 0, nullptr, 0)); }
    if (c.screen) { ASSERT_TRUE(window.CreateBitmap(10, 10, 0)); }
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    SetLastError(0);
    EXPECT_FALSE(window.ReadBlock(c.buffer, c.size, 0, 0));
    EXPECT_EQ(GetLastError(), c.error);
    if (c.size > 0 && c.buffer != nullptr) {
      for (BYTE b : buffer) ASSERT_EQ(b, 0);
    }
  }
}

TEST(KxWindow, PaintsTheTileIntoTheScreenCopyAndAsksTheViewToRepaintThatPart) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    TileWindow window;
    ASSERT_TRUE(window.CreateBitmap(100, 80, 0));
    // Without a tile nothing is painted or asked for.
    window.PaintImage(0, 0, 10, 10, 0, 0);
    EXPECT_EQ(window.invalidated, 0);

    HBITMAP tile = CreateBitmap(16, 16, 1, 32, nullptr);
    ASSERT_NE(tile, nullptr);
    {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, tile);
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      const RECT all{0, 0, 16, 16};
      FillRect(dc, &all, red);
      DeleteObject(red);
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    window.TakeTile(tile, 16, 16);
    // A part larger than the tile is cut to it.
    window.PaintImage(40, 30, 20, 8, 0, 0);
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 40, 30), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 55, 37), RGB(255, 0, 0));
    EXPECT_NE(PixelOf(window.GetLargeBitmap(), 56, 30), RGB(255, 0, 0));
    EXPECT_NE(PixelOf(window.GetLargeBitmap(), 40, 38), RGB(255, 0, 0));
    EXPECT_EQ(window.invalidated, 1);
    EXPECT_EQ(window.lastPart.left, 40);
    EXPECT_EQ(window.lastPart.top, 30);
    EXPECT_EQ(window.lastPart.right, 56);
    EXPECT_EQ(window.lastPart.bottom, 38);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, ANewPaletteRecoloursAnIndexedScreenAndReadsBackAsItsColourTable) {
  std::mt19937 rng(5);
  KxWindow window;
  ASSERT_TRUE(window.CreateImage(8, 8, 8, 256, nullptr, 0));
  ASSERT_TRUE(window.CreateBitmap(8, 8, 8));
  auto first = DistinctColours(rng, 256);
  window.SetPalette(nullptr, first.data(), 256);
  // Index 5 everywhere on the screen, through the tile.
  std::vector<BYTE> block(window.GetImageSize(), 5);
  window.CopyToImage(block.data(), block.size());
  window.PaintImage(0, 0, 8, 8, 0, 0);
  EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 3, 3), RGB(first[5].rgbRed, first[5].rgbGreen, first[5].rgbBlue));

  std::uint32_t table[256];
  ASSERT_TRUE(window.GetDIBPalette(table));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(table[i], 0xFF000000u | first[i].rgbRed << 16 | first[i].rgbGreen << 8 | first[i].rgbBlue) << i;
  }
  // A second palette changes the colours, not the indices.
  auto second = DistinctColours(rng, 256);
  window.SetPalette(nullptr, second.data(), 256);
  EXPECT_EQ(PixelOf(window.GetLargeBitmap(), 3, 3), RGB(second[5].rgbRed, second[5].rgbGreen, second[5].rgbBlue));
  std::size_t size = 0;
  const auto* bits = static_cast<const BYTE*>(window.GetBits(&size));
  ASSERT_EQ(size, 64u);
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bits[i], 5) << i;

  // Only an 8-bit screen has a table to read.
  ASSERT_TRUE(window.CreateBitmap(8, 8, 16));
  EXPECT_FALSE(window.GetDIBPalette(table));
  ASSERT_TRUE(window.CreateBitmap(8, 8, 8));
  EXPECT_FALSE(window.GetDIBPalette(nullptr));
  // A screen made after the Host's colours came takes them, though this display gives no
  // palette handle: the default table would show every pixel in the wrong colour.
  ASSERT_TRUE(window.GetDIBPalette(table));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(table[i], 0xFF000000u | second[i].rgbRed << 16 | second[i].rgbGreen << 8 | second[i].rgbBlue) << i;
  }
  // So does one made after a tile that brought the Host's colours.
  KxWindow fresh;
  ASSERT_TRUE(fresh.CreateImage(8, 8, 8, 256, first.data(), 256));
  ASSERT_TRUE(fresh.CreateBitmap(8, 8, 8));
  ASSERT_TRUE(fresh.GetDIBPalette(table));
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(table[i], 0xFF000000u | first[i].rgbRed << 16 | first[i].rgbGreen << 8 | first[i].rgbBlue) << i;
  }
}

TEST(KxWindow, TheRecordersDibSectionKeepsThePixelsAndLaterScreensStayDibSections) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    EXPECT_FALSE(window.PrepareRecordingBitmap());
    ASSERT_TRUE(window.CreateBitmap(23, 9, 0));
    ASSERT_FALSE(window.IsDibSection());
    {
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, window.GetLargeBitmap());
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23; ++x) SetPixel(dc, x, y, RGB(x * 10, y * 20, (x * y) & 0xFF));
      SelectObject(dc, old);
      DeleteDC(dc);
    }
    const auto before24 = PixelsOf(window.GetLargeBitmap(), 23, 9);
    ASSERT_TRUE(window.PrepareRecordingBitmap());
    EXPECT_TRUE(window.IsDibSection());
    EXPECT_TRUE(window.KeepsDibSection());
    EXPECT_EQ(window.GetBitsPerPixel(), 24);
    EXPECT_TRUE(SamePicture("recording", 23, 9, before24, PixelsOf(window.GetLargeBitmap(), 23, 9)));
    std::size_t size = 0;
    auto* bits = static_cast<const BYTE*>(window.GetBits(&size));
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(size, static_cast<std::size_t>(((24 * 23 + 31) / 32) * 4 * 9));
    // The memory is the pixels: bottom row first, blue, green, red.
    EXPECT_EQ(bits[0], (0 * 8) & 0xFF);
    EXPECT_EQ(bits[1], 8 * 20);
    EXPECT_EQ(bits[2], 0);
    // A second call keeps it; a later screen is a DIB section from the start.
    ASSERT_TRUE(window.PrepareRecordingBitmap());
    ASSERT_TRUE(window.CreateBitmap(10, 10, 0));
    EXPECT_TRUE(window.IsDibSection());
    EXPECT_NE(window.GetBits(&size), nullptr);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, PaintsAPartOfTheScreenIntoAnotherContextAtTheSourceOffset) {
  KxWindow window;
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateBitmap(40, 40, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(target, canvas);
  // Without a screen nothing is painted.
  window.PaintTo(target, 0, 0, 0, 0, 40, 40);
  EXPECT_EQ(GetPixel(target, 5, 5), RGB(0, 0, 0));

  ASSERT_TRUE(window.CreateBitmap(30, 30, 8));  // 0x77 everywhere: a known colour
  const COLORREF fill = PixelOf(window.GetLargeBitmap(), 0, 0);
  window.PaintTo(target, 3, 4, 10, 5, 6, 2);
  EXPECT_EQ(GetPixel(target, 13, 9), fill);
  EXPECT_EQ(GetPixel(target, 18, 10), fill);
  EXPECT_EQ(GetPixel(target, 19, 10), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(target, 13, 11), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(target, 12, 9), RGB(0, 0, 0));
  SelectObject(target, old);
  DeleteObject(canvas);
  DeleteDC(target);
}

// A Host pointer shape record.
std::vector<BYTE> Shape(int hotX, int hotY, int width, int height, int planes, int bits,
                        const std::vector<BYTE>& mask, const std::vector<BYTE>& colour) {
  std::vector<BYTE> s = {static_cast<BYTE>(hotX), static_cast<BYTE>(hotX >> 8), static_cast<BYTE>(hotY),
                         static_cast<BYTE>(hotY >> 8), static_cast<BYTE>(width), static_cast<BYTE>(width >> 8),
                         static_cast<BYTE>(height), static_cast<BYTE>(height >> 8), 0, 0, static_cast<BYTE>(planes),
                         static_cast<BYTE>(bits)};
  s.insert(s.end(), mask.begin(), mask.end());
  s.insert(s.end(), colour.begin(), colour.end());
  return s;
}

TEST(KxWindow, MalformedPointerShapesAreIgnoredAndChangeNothing) {
  KxWindow window;
  const std::vector<BYTE> mask(2 * 16, 0), colour(2 * 16, 0);
  const auto good = Shape(1, 1, 16, 16, 1, 1, mask, colour);
  struct Case {
    const char* name;
    std::vector<BYTE> shape;
  };
  // The record with one field zeroed (16-bit fields below byte 8, bytes from there on).
  auto zeroed = [&](int at) {
    auto s = good;
    s[at] = 0;
    if (at < 8) s[at + 1] = 0;
    return s;
  };
  std::vector<BYTE> shortByOne(good.begin(), good.end() - 1);
  // Four planes of 4 bits need far more colour rows than one plane of 1 bit.
  auto fourPlanes = good;
  fourPlanes[10] = 4;
  fourPlanes[11] = 4;
  for (const Case& c : {Case{"under 12 bytes", std::vector<BYTE>(good.begin(), good.begin() + 11)},
                        Case{"zero width", zeroed(4)}, Case{"zero height", zeroed(6)},
                        Case{"zero planes", zeroed(10)}, Case{"zero bits", zeroed(11)},
                        Case{"one byte short", shortByOne}, Case{"rows for more planes", fourPlanes}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window.SetCursorShape(c.shape.data(), c.shape.size(), 18, nullptr, 0, false, 0), 1);
    EXPECT_EQ(window.GetPendingCursor(), nullptr);
  }
  EXPECT_EQ(window.SetCursorShape(nullptr, 100, 18, nullptr, 0, false, 0), 1);
  EXPECT_EQ(window.SetCursorShape(good.data(), good.size(), 18, nullptr, 0, false, 0), 0);
  EXPECT_NE(window.GetPendingCursor(), nullptr);
}

TEST(KxWindow, PointerShapesOfEveryKindBecomeThePendingPointer) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    KxWindow window;
    // Monochrome 16 x 2: row 0 is AND 0 / XOR 1 (white) at pixel 0, AND 1 / XOR 0
    // (transparent) at pixel 1, AND 0 / XOR 0 (black) at pixel 2.
    const std::vector<BYTE> mask = {0x40, 0x00, 0x00, 0x00};
    const std::vector<BYTE> xorRows = {0x80, 0x00, 0x00, 0x00};
    auto mono = Shape(3, 1, 16, 2, 1, 1, mask, xorRows);
    ASSERT_EQ(window.SetCursorShape(mono.data(), mono.size(), 3, nullptr, 0, false, 0), 0);
    HCURSOR pending = window.GetPendingCursor();
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pgr::gdi::IsSystemCursor(pending));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(pending, &info));
    EXPECT_EQ(info.xHotspot, 3u);
    EXPECT_EQ(info.yHotspot, 1u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    QImage image = pgr::gdi::IconImage(pending).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 16);
    EXPECT_EQ(image.pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    EXPECT_EQ(image.pixel(2, 0), 0xFF000000u);

    // Four planes of one bit: in a text mode no pointer is made and the arrow stands in.
    const std::vector<BYTE> mask16(2, 0);
    std::vector<BYTE> planes = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto planar = Shape(0, 0, 16, 1, 4, 1, mask16, planes);
    ASSERT_EQ(window.SetCursorShape(planar.data(), planar.size(), 3, nullptr, 0, false, 0), 0);
    EXPECT_TRUE(pgr::gdi::IsSystemCursor(window.GetPendingCursor()));
    // In a graphics mode the planes make 4-bit pixels coloured by the tile's table. Bit 0 of
    // plane 0's first byte is bit 3 of the first output byte's low nibble: pixel 1 takes
    // entry 8, pixel 0 entry 0.
    std::vector<RGBQUAD> colours(16);
    for (int i = 0; i < 16; ++i) colours[i] = RGBQUAD{static_cast<BYTE>(i * 16), 0, static_cast<BYTE>(255 - i), 0};
    ASSERT_TRUE(window.CreateImage(16, 16, 4, 16, colours.data(), 16));
    ASSERT_EQ(window.SetCursorShape(planar.data(), planar.size(), 18, nullptr, 0, false, 0), 0);
    ASSERT_FALSE(pgr::gdi::IsSystemCursor(window.GetPendingCursor()));
    image = pgr::gdi::IconImage(window.GetPendingCursor()).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255 - 8, 0, 8 * 16));
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 0, 0));

    // 8 bits in screen mode 24 take the renderer's colours, from its second word on.
    const std::uint32_t renderer[4] = {3, 0x00112233, 0x00445566, 0x00778899};
    auto eight = Shape(0, 0, 2, 1, 1, 8, {0x00, 0x00}, {2, 1});
    ASSERT_EQ(window.SetCursorShape(eight.data(), eight.size(), 24, renderer, 4, false, 0), 0);
    image = pgr::gdi::IconImage(window.GetPendingCursor()).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x77, 0x88, 0x99));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0x44, 0x55, 0x66));

    // 16 bits follow the 5-5-5 flag.
    auto sixteen = Shape(0, 0, 1, 1, 1, 16, {0x00, 0x00}, {0x00, 0x7C});
    ASSERT_EQ(window.SetCursorShape(sixteen.data(), sixteen.size(), 18, nullptr, 0, true, 0), 0);
    image = pgr::gdi::IconImage(window.GetPendingCursor()).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    ASSERT_EQ(window.SetCursorShape(sixteen.data(), sixteen.size(), 18, nullptr, 0, false, 0), 0);
    image = pgr::gdi::IconImage(window.GetPendingCursor()).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x7B, 0x82, 0));  // 0x7C00 as 5-6-5: red 15, green 32

    // 32 bits with the Host's alpha feature carry their own transparency.
    auto alpha = Shape(0, 0, 2, 1, 1, 32, {0xC0, 0x00}, {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x00});
    ASSERT_EQ(window.SetCursorShape(alpha.data(), alpha.size(), 18, nullptr, 0, false, 1u << 25), 0);
    image = pgr::gdi::IconImage(window.GetPendingCursor()).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgba(0x30, 0x20, 0x10, 0xFF));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);

    // The pending pointer becomes the current one; without a view nothing is shown.
    HCURSOR made = window.GetPendingCursor();
    EXPECT_EQ(window.UpdateCursor(), 0);
    EXPECT_EQ(window.GetCurrentCursor(), made);
    EXPECT_EQ(window.GetPendingCursor(), nullptr);
    EXPECT_EQ(window.UpdateCursor(), 1);
    EXPECT_EQ(window.ResetCursor(), 0);
    EXPECT_TRUE(pgr::gdi::IsSystemCursor(window.GetPendingCursor()));
    EXPECT_EQ(window.UpdateCursor(), 0);
    EXPECT_TRUE(pgr::gdi::IsSystemCursor(window.GetCurrentCursor()));
    ASSERT_EQ(window.SetCursorShape(mono.data(), mono.size(), 3, nullptr, 0, false, 0), 0);
  }
  // Both pointers and the tile went with the window.
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(KxWindow, SelectCheckedHandsBackTheSelectionsResultAndTracesFailures) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  HGDIOBJ old = KxWindow::SelectChecked(1, dc, bitmap);
  EXPECT_NE(old, nullptr);
  // The same bitmap cannot go into a second context: the failure comes back as it is.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(KxWindow::SelectChecked(2, other, bitmap), nullptr);
  EXPECT_EQ(KxWindow::SelectChecked(3, other, reinterpret_cast<HGDIOBJ>(0x1234)), nullptr);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(other);
  DeleteDC(dc);
}

TEST(KxWindow, DecodingAndPaintingOnTwoThreadsNeverMeetInTheScreenBitmap) {
  // The drawing layer refuses a bitmap that another context holds: without the lock a
  // block read or a paint would fail now and then.
  TileWindow window;
  ASSERT_TRUE(window.CreateImage(16, 16, 24, 0, nullptr, 0));
  ASSERT_TRUE(window.CreateBitmap(64, 64, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread painter([&] {
    HDC target = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateBitmap(64, 64, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(target, canvas);
    while (!stop) window.PaintTo(target, 0, 0, 0, 0, 64, 64);
    SelectObject(target, old);
    DeleteObject(canvas);
    DeleteDC(target);
  });
  std::vector<BYTE> block(window.GetImageSize());
  for (int round = 0; round < 400; ++round) {
    std::fill(block.begin(), block.end(), static_cast<BYTE>(round));
    window.CopyToImage(block.data(), block.size());
    window.PaintImage((round % 4) * 16, (round / 4 % 4) * 16, 16, 16, 0, 0);
    if (!window.ReadBlock(block.data(), block.size(), (round % 4) * 16, (round / 4 % 4) * 16)) ++failures;
    if (block[0] != static_cast<BYTE>(round)) ++failures;
  }
  stop = true;
  painter.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(KxWindow, ItsLockKeepsASecondThreadOutUntilUnlocked) {
  KxWindow window;
  window.Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    window.Lock();
    entered = true;
    window.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered.load());
  window.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
  // And the lock is free again afterwards.
  window.Lock();
  window.Unlock();
}

TEST(KxWindow, WithoutAViewTheViewOperationsFailAndTheStretchRequestIsKept) {
  KxWindow window;
  POINT point{3, 4};
  EXPECT_FALSE(window.ClientToScreen(&point));
  EXPECT_EQ(point.x, 3);
  RECT rect{1, 2, 3, 4};
  EXPECT_FALSE(window.GetClientRect(&rect));
  EXPECT_EQ(rect.right, 0);
  EXPECT_FALSE(window.InvalidateRect(nullptr, TRUE));
  EXPECT_FALSE(window.RedrawRect(nullptr, 0));
  EXPECT_FALSE(window.MovePointer(1, 1, 800, 600));
  EXPECT_EQ(window.GetDC(), nullptr);
  EXPECT_FALSE(window.GetStretch());
  window.SetStretch(true);
  EXPECT_TRUE(window.GetStretch());
}

}  // namespace
