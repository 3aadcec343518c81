// Colours, palette, the changed-rectangle list and the batch's ways into the window.

#include <ostream>
#include <random>

#include "lib/remotecontrol/hook/tests/hook_draw_fixture.h"

namespace hooktest {
namespace {

TEST(HookColours, NearestStandardColour) {
  struct Case { int r, g, b; std::uint32_t want; } cases[] = {
      {10, 10, 10, 0},           {100, 100, 100, 0x808080}, {200, 200, 200, 0xC0C0C0},
      {230, 230, 230, 0xFFFFFF}, {255, 0, 0, 0xFF},         {128, 0, 0, 0x80},
      {0, 255, 0, 0xFF00},       {0, 0, 200, 0xFF0000},     {0, 0, 100, 0x800000},
      {255, 255, 0, 0xFFFF},     {200, 0, 200, 0xFF00FF},   {0, 200, 200, 0xFFFF00},
      {100, 100, 0, 0x8080},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QddhNearestStandardColour(c.r, c.g, c.b), c.want) << c.r << "," << c.g << "," << c.b;
}

TEST(HookColours, DefaultPaletteLayout) {
  const QddhPalette p = QddhDefaultPalette();
  struct Case { int index; int r, g, b; } cases[] = {
      {0, 0, 0, 0},        {9, 166, 202, 240},  {10, 0, 0, 51},      // cube starts after black
      {15, 0, 51, 51},      {217, 255, 255, 204},                     // cube ends before white
      {218, 8, 8, 8},      {245, 246, 246, 246}, {246, 255, 252, 240}, {255, 255, 255, 255},
  };
  for (const auto& c : cases) {
    const PALETTEENTRY& e = p.entries[static_cast<std::size_t>(c.index)];
    EXPECT_EQ((std::array<int, 3>{e.peRed, e.peGreen, e.peBlue}), (std::array<int, 3>{c.r, c.g, c.b}))
        << "entry " << c.index;
  }
}

TEST(HookColours, ConversionByMappingMode) {
  QddhDrawState st;
  st.palette.entries[7] = PALETTEENTRY{1, 2, 3, 0};
  EXPECT_EQ(QddhConvertColour(st, RGB(9, 8, 7)), RGB(9, 8, 7) | kQddhPaletteRelative);
  EXPECT_EQ(QddhConvertColour(st, 0xFF000007), RGB(1, 2, 3) | kQddhPaletteRelative);
  st.mapMode = -1;
  st.orMask = 0x070307;
  EXPECT_EQ(QddhConvertColour(st, RGB(0x10, 0x10, 0x10)), RGB(0x17, 0x13, 0x17) | kQddhPaletteRelative);
  st.mapMode = 1;
  EXPECT_EQ(QddhConvertColour(st, RGB(250, 5, 5)), 0xFFu | kQddhPaletteRelative);
}

// Every pixel of every added rectangle stays covered, whatever the list made of them.
TEST(HookDirtyRects, StoredSlotsCoverEveryAddedArea) {
  std::mt19937 random(29);
  for (int round = 0; round < 200; ++round) {
    QddhDirtyRects list;
    list.Reset(RECT{0, 0, 40, 30});
    std::vector<RECT> added;
    const int count = 1 + static_cast<int>(random() % 25);
    for (int i = 0; i < count; ++i) {
      const int l = static_cast<int>(random() % 44) - 2, t = static_cast<int>(random() % 34) - 2;
      RECT r{l, t, l + 1 + static_cast<int>(random() % 12), t + 1 + static_cast<int>(random() % 9)};
      list.Add(r);
      added.push_back(r);
    }
    int stored = 0;
    for (const RECT& s : list.Slots()) stored += s.right != 0;
    ASSERT_LE(stored, QddhDirtyRects::kSlots);
    for (const RECT& r : added)
      for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, 30); ++y)
        for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, 40); ++x) {
          bool covered = false;
          for (const RECT& s : list.Slots())
            covered = covered || (x >= s.left && x < s.right && y >= s.top && y < s.bottom);
          ASSERT_TRUE(covered) << "round " << round << " pixel " << x << "," << y;
        }
  }
}

TEST(HookDirtyRects, ElevenSeparateRectanglesCompactAndContainedOnesDrop) {
  QddhDirtyRects list;
  list.Reset(RECT{0, 0, 100, 100});
  for (int i = 0; i < 11; ++i) list.Add(RECT{i * 9, i * 9, i * 9 + 3, i * 9 + 3});
  int stored = 0;
  for (const RECT& s : list.Slots()) stored += s.right != 0;
  EXPECT_EQ(stored, 10);

  list.Reset(RECT{0, 0, 100, 100});
  list.Add(RECT{10, 10, 20, 20});
  list.Add(RECT{12, 12, 15, 15});  // inside: dropped
  list.Add(RECT{10, 20, 20, 30});  // same columns, touching: joined
  list.Add(RECT{-5, -5, 0, 0});    // outside the bounds
  RECT r{};
  ASSERT_TRUE(list.Pop(r));
  EXPECT_EQ((std::array<LONG, 4>{r.left, r.top, r.right, r.bottom}),
            (std::array<LONG, 4>{10, 10, 20, 30}));
  EXPECT_FALSE(list.Pop(r));
}

// One pixel opcode drawn in each of the batch's ways to the window.
struct EchoCase {
  const char* name;
  int smooth;
  int windowW, windowH;  // window size; the view is the whole 32x16 screen
  bool windowDrawn;      // the pixel reached the window during the batch
  RECT update;           // update region box afterwards
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class HookBatch : public HookDraw, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(HookBatch, ChangesReachTheWindowOrTheUpdateRegion) {
  const EchoCase& c = GetParam();
  st_.host.smooth = c.smooth;
  st_.host.windowWidth = c.windowW;
  st_.host.windowHeight = c.windowH;
  ASSERT_TRUE(Draw(2, Record().u16(0x0E).u16(5).u16(3).rgb(RGB(200, 100, 50))));
  EXPECT_EQ(screen_.At(5, 3), RGB(200, 100, 50));
  EXPECT_EQ(window_.At(5, 3) == RGB(200, 100, 50), c.windowDrawn);
  const RECT box = UpdateBox();
  EXPECT_EQ((std::array<LONG, 4>{box.left, box.top, box.right, box.bottom}),
            (std::array<LONG, 4>{c.update.left, c.update.top, c.update.right, c.update.bottom}));
}

INSTANTIATE_TEST_SUITE_P(
    Smooth, HookBatch,
    ::testing::Values(EchoCase{"RegionOnly", 0, 32, 16, false, {5, 3, 6, 4}},
                      EchoCase{"CopiedAtBatchEnd", 5, 32, 16, true, {0, 0, 0, 0}},
                      EchoCase{"DrawnAtOnce", 10, 32, 16, true, {0, 0, 0, 0}},
                      // A scaled view goes through the region, right and bottom + 1.
                      EchoCase{"ScaledUp", 10, 64, 32, false, {10, 6, 13, 9}},
                      EchoCase{"ScaledDown", 5, 16, 8, false, {2, 1, 4, 3}}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

TEST(HookDisplay, ColourCountOfTheDisplayWithAndWithoutAWindow) {
  QddhDrawState st;
  ASSERT_TRUE(QddhSyncDisplay(st));  // at start there is no window context yet
  EXPECT_EQ(st.displayColors, 1 << 24);
  EXPECT_EQ(st.mapMode, 0);
  st.host.blockFlags = 1;
  st.host.hostColors = 1 << 24;
  ASSERT_TRUE(QddhSyncDisplay(st));
  EXPECT_EQ(st.mapMode, 0);  // a true-colour display needs no mapping
  EXPECT_NE(st.workDC, nullptr);
  EXPECT_NE(st.screenDC, nullptr);
}

TEST_F(HookDraw, WithoutScreenBitmapRecordsAreReadButNothingDrawn) {
  st_.host.hostBitmap = nullptr;
  ASSERT_TRUE(Draw(2, Record().u16(0x0E).u16(5).u16(3).rgb(RGB(200, 100, 50))));
  EXPECT_EQ(consumed_, 9u);
  EXPECT_EQ(screen_.At(5, 3), kGround);
}

TEST_F(HookDraw, PaletteOpcodeStoresEntriesAndReadsNothingForAnEmptyRange) {
  Begin();
  ASSERT_TRUE(Run(6, Record().u8(3).u8(4).rgb(RGB(1, 2, 3)).rgb(RGB(4, 5, 6))));
  EXPECT_EQ(st_.palette.entries[4].peBlue, 6);
  ASSERT_TRUE(Run(6, Record().u8(10).u8(5)));
  EXPECT_EQ(consumed_, 2u);
  EXPECT_FALSE(Run(6, Record().u8(0).u8(1).rgb(0)));  // cut short
  End();
  // A palette index colour now draws entry 3.
  ASSERT_TRUE(Draw(2, Record().u16(0x1E).u16(1).u16(1).u8(3)));
  EXPECT_EQ(screen_.At(1, 1), RGB(1, 2, 3));
}

}  // namespace
}  // namespace hooktest
