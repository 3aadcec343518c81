// Drawing into DIB sections kept in another layout than the 32-bit image the drawing works
// on: every depth and orientation, tables with duplicate colours. A call changes only the
// pixels it draws, its colours are those a whole-surface conversion gives, and writes the
// program makes to the bits between calls are seen by the next call.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"

namespace {

using pgr::gdi::test::Canvas;
using pgr::gdi::test::DibInfo;

constexpr int kWidth = 21;  // odd, so 1- and 4-bit rows end inside a byte
constexpr int kHeight = 15;

struct Layout {
  const char* name;
  int bits;
  DWORD compression;
  DWORD masks[3];
};

const Layout kLayouts[] = {
    {"1", 1, BI_RGB, {}},
    {"4", 4, BI_RGB, {}},
    {"8", 8, BI_RGB, {}},
    {"16_555", 16, BI_RGB, {}},
    {"16_565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
    {"24", 24, BI_RGB, {}},
    {"32", 32, BI_RGB, {}},
    {"32_bgr", 32, BI_BITFIELDS, {0x0000FF, 0x00FF00, 0xFF0000}},
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name << " bits"; }

// Eight colours, each twice in the table (entry i and entry i + half): the nearest-colour
// match always picks the first, so a pixel stored with the second shows whether it was
// matched again.
COLORREF TableColour(int i, int entries) {
  static const COLORREF kColours[8] = {RGB(0, 0, 0),     RGB(255, 255, 255), RGB(200, 30, 30),
                                       RGB(30, 160, 40), RGB(20, 40, 210),   RGB(250, 220, 0),
                                       RGB(90, 90, 90),  RGB(0, 200, 220)};
  if (entries == 2) return RGB(0, 0, 0);
  return kColours[(i % (entries / 2)) % 8];
}

DibInfo MakeInfo(const Layout& l, bool bottomUp) {
  DibInfo info(kWidth, bottomUp ? kHeight : -kHeight, l.bits, l.compression);
  if (l.compression == BI_BITFIELDS) std::memcpy(info.tail, l.masks, sizeof l.masks);
  if (l.bits <= 8) {
    const int entries = 1 << l.bits;
    for (int i = 0; i < entries; ++i) info.Entry(i, TableColour(i, entries));
  }
  return info;
}

int Stride(int bits) { return ((kWidth * bits + 31) / 32) * 4; }

// A DIB section selected into a memory DC.
struct Section {
  Section(const Layout& l, bool rowsBottomUp) : layout(l), bottomUp(rowsBottomUp) {
    DibInfo info = MakeInfo(l, rowsBottomUp);
    dc = CreateCompatibleDC(nullptr);
    void* memory = nullptr;
    bitmap = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &memory, nullptr, 0);
    bits = static_cast<std::uint8_t*>(memory);
    old = SelectObject(dc, bitmap);
  }
  ~Section() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  std::size_t Size() const { return static_cast<std::size_t>(Stride(layout.bits)) * kHeight; }
  std::uint8_t* Row(int y) const {
    const int stored = bottomUp ? kHeight - 1 - y : y;
    return bits + static_cast<std::ptrdiff_t>(stored) * Stride(layout.bits);
  }
  // The stored value of pixel (x, y): its index or its bytes.
  std::uint32_t Raw(int x, int y) const {
    const std::uint8_t* row = Row(y);
    const int b = layout.bits;
    if (b < 8) {
      const int bit = x * b;
      return (row[bit / 8] >> (8 - b - bit % 8)) & ((1u << b) - 1);
    }
    std::uint32_t v = 0;
    for (int i = 0; i < b / 8; ++i) v |= static_cast<std::uint32_t>(row[x * (b / 8) + i]) << (8 * i);
    return v;
  }
  void SetRaw(int x, int y, std::uint32_t v) {
    std::uint8_t* row = Row(y);
    const int b = layout.bits;
    if (b < 8) {
      const int bit = x * b;
      const unsigned shift = static_cast<unsigned>(8 - b - bit % 8);
      const unsigned mask = ((1u << b) - 1) << shift;
      row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((v << shift) & mask));
      return;
    }
    for (int i = 0; i < b / 8; ++i) row[x * (b / 8) + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // The colour every pixel shows, read through a conversion of the whole surface.
  std::vector<std::uint32_t> Colours() const {
    const QImage* image = pgr::gdi::ImageOf(bitmap);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) out.push_back(image->pixel(x, y) & 0xFFFFFF);
    return out;
  }

  const Layout& layout;
  bool bottomUp;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  std::uint8_t* bits = nullptr;
};

// One drawing call on a DC, the pixels it may change (device = logical here), and an
// optional write to the bits made by the program after it.
struct Step {
  std::function<void(HDC dc, HDC source)> draw;
  RECT touched;
  std::function<void(Section&)> poke;
};

struct SyncCase {
  const char* name;
  std::vector<Step> steps;
};

void Fill(HDC dc, RECT r, COLORREF c) {
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// The program's direct writes: (4, 4) lies where the next call reads, (19, 13) nowhere a
// call touches.
constexpr std::pair<int, int> kPoked[] = {{4, 4}, {19, 13}};
void PokeTwo(Section& s) {
  const int b = s.layout.bits;
  const std::uint32_t value = b == 1 ? 1u : b <= 8 ? 3u : b == 16 ? 0xB0A0u : 0x00C0B0A0u;
  s.SetRaw(4, 4, value);
  s.SetRaw(19, 13, value ^ 1u);
}

std::vector<SyncCase> Cases() {
  return {
      {"FillRect", {{[](HDC dc, HDC) { Fill(dc, RECT{3, 2, 11, 9}, RGB(200, 30, 30)); }, {3, 2, 11, 9}, nullptr}}},
      // The colour already there in most pixels: pixels keep whichever duplicate they had.
      {"FillRectSameColour", {{[](HDC dc, HDC) { Fill(dc, RECT{0, 0, 9, 15}, RGB(0, 0, 0)); }, {0, 0, 9, 15}, nullptr}}},
      {"PatBltInvert",
       {{[](HDC dc, HDC) { PatBlt(dc, 5, 3, 7, 6, DSTINVERT); }, {5, 3, 12, 9}, nullptr}}},
      {"SetPixel", {{[](HDC dc, HDC) { SetPixel(dc, 7, 8, RGB(30, 160, 40)); }, {7, 8, 8, 9}, nullptr}}},
      {"CopyFromCanvas",
       {{[](HDC dc, HDC source) { BitBlt(dc, 8, 1, 6, 5, source, 2, 3, SRCCOPY); }, {8, 1, 14, 6}, nullptr}}},
      {"XorFromCanvas",
       {{[](HDC dc, HDC source) { BitBlt(dc, 1, 6, 9, 4, source, 0, 0, SRCINVERT); }, {1, 6, 10, 10}, nullptr}}},
      {"MirroredStretch",
       {{[](HDC dc, HDC source) { StretchBlt(dc, 15, 2, -6, 9, source, 0, 0, 3, 3, SRCCOPY); }, {10, 2, 16, 11}, nullptr}}},
      {"ClippedFill",
       {{[](HDC dc, HDC) {
           SaveDC(dc);
           IntersectClipRect(dc, 4, 4, 8, 7);
           Fill(dc, RECT{0, 0, kWidth, kHeight}, RGB(20, 40, 210));
           RestoreDC(dc, -1);
         },
         {4, 4, 8, 7},
         nullptr}}},
      {"ViewportOrigin",
       {{[](HDC dc, HDC) {
           SetViewportOrgEx(dc, 3, 2, nullptr);
           Fill(dc, RECT{0, 0, 4, 4}, RGB(250, 220, 0));
           SetViewportOrgEx(dc, 0, 0, nullptr);
         },
         {3, 2, 7, 6},
         nullptr}}},
      {"FillAndInvertRegion",
       {{[](HDC dc, HDC) {
           HRGN region = CreateRectRgn(2, 2, 7, 5);
           HRGN other = CreateRectRgn(9, 6, 12, 13);
           CombineRgn(region, region, other, RGN_OR);
           HBRUSH brush = CreateSolidBrush(RGB(0, 200, 220));
           FillRgn(dc, region, brush);
           OffsetRgn(region, 1, 1);
           InvertRgn(dc, region);
           DeleteObject(brush);
           DeleteObject(other);
           DeleteObject(region);
         },
         {2, 2, 13, 14},
         nullptr}}},
      {"FocusRect",
       {{[](HDC dc, HDC) {
           const RECT r{4, 3, 17, 12};
           DrawFocusRect(dc, &r);
         },
         {4, 3, 17, 12},
         nullptr}}},
      // A call without a known area converts the whole surface, yet still writes back only
      // what it changed.
      {"Rectangle",
       {{[](HDC dc, HDC) { Rectangle(dc, 2, 3, 9, 12); }, {2, 3, 9, 12}, nullptr}}},
      // The program writes the bits between calls: the destination read of an inversion,
      // a block copied within the surface and a pixel read all see the new values.
      {"WritesBetweenCalls",
       {{[](HDC dc, HDC) { Fill(dc, RECT{10, 10, 14, 13}, RGB(30, 160, 40)); }, {10, 10, 14, 13}, PokeTwo},
        {[](HDC dc, HDC) { PatBlt(dc, 3, 3, 3, 3, DSTINVERT); }, {3, 3, 6, 6}, PokeTwo},
        {[](HDC dc, HDC) { BitBlt(dc, 15, 1, 3, 3, dc, 3, 3, SRCCOPY); }, {15, 1, 18, 4}, nullptr},
        {[](HDC dc, HDC) { SetPixel(dc, 0, 0, GetPixel(dc, 4, 4)); }, {0, 0, 1, 1}, nullptr}}},
  };
}

class DibSectionSyncTest : public ::testing::TestWithParam<std::tuple<Layout, bool>> {};

TEST_P(DibSectionSyncTest, CallsChangeOnlyWhatTheyDrawAsAWholeConversionWould) {
  const Layout& layout = std::get<0>(GetParam());
  const bool bottomUp = std::get<1>(GetParam());
  Canvas source(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPixel(source.dc(), x, y, RGB(x * 30, 250 - y * 30, (x * y * 17) & 0xFF));

  for (const SyncCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Section tested(layout, bottomUp);
    Section reference(layout, bottomUp);
    // Every stored value, duplicates and (for 16 and 32 bits) unused bits included.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < tested.Size(); ++i) tested.bits[i] = static_cast<std::uint8_t>(random());
    std::memcpy(reference.bits, tested.bits, tested.Size());
    // What the program stored in each pixel: the random start, then its own writes.
    std::vector<std::uint32_t> stored;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) stored.push_back(tested.Raw(x, y));
    std::vector<RECT> touched;

    for (const Step& step : c.steps) {
      step.draw(tested.dc, source.dc());
      // The reference: the whole surface to 32 bits, the call, every pixel back.
      QImage* image = pgr::gdi::ImageOf(reference.bitmap);
      HDC onImage = pgr::gdi::CreateDCOnImage(image);
      step.draw(onImage, source.dc());
      DeleteDC(onImage);
      pgr::gdi::CommitImage(reference.bitmap);
      touched.push_back(step.touched);
      if (step.poke) {
        step.poke(tested);
        step.poke(reference);
        for (const auto& [x, y] : kPoked) stored[static_cast<std::size_t>(y * kWidth + x)] = tested.Raw(x, y);
      }
    }

    // Outside what the calls drew, every pixel keeps the exact value stored last.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        bool drawn = false;
        for (const RECT& r : touched) drawn = drawn || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        if (drawn) continue;
        EXPECT_EQ(tested.Raw(x, y), stored[static_cast<std::size_t>(y * kWidth + x)]) << "pixel " << x << ", " << y;
      }
    // Visible result: identical to the whole-surface conversion everywhere.
    EXPECT_EQ(tested.Colours(), reference.Colours());
  }
}

std::string LayoutName(const ::testing::TestParamInfo<DibSectionSyncTest::ParamType>& info) {
  return std::string("Bits") + std::get<0>(info.param).name + (std::get<1>(info.param) ? "_BottomUp" : "_TopDown");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DibSectionSyncTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Bool()), LayoutName);

}  // namespace
