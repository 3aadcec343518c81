#include "platform/ui/dialog_units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/resource.h"

namespace {

using pgr::ui::DialogBase;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}

TEST(UiDialogUnits, LogFontHeightIsThePointSizeAt96Dpi) {
  struct Case {
    const char16_t* face;
    WORD points;
    LONG height;
  } cases[] = {{u"MS Shell Dlg", 8, -11}, {u"Arial", 10, -13}, {u"Tahoma", 9, -12},
               {u"Segoe UI", 7, -9}};
  for (const auto& c : cases) {
    const LOGFONTW font = pgr::ui::DialogLogFont(c.face, c.points);
    EXPECT_EQ(font.lfHeight, c.height) << c.points;
    EXPECT_EQ(std::u16string(font.lfFaceName), std::u16string(c.face));
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
  }
  const LOGFONTW none = pgr::ui::DialogLogFont(nullptr, 12);
  EXPECT_EQ(std::u16string(none.lfFaceName), u"MS Shell Dlg") << "no face: the shell's dialog font";
  EXPECT_EQ(none.lfHeight, -11);
  EXPECT_EQ(pgr::ui::DialogLogFont(u"Arial", 10, FW_BOLD, 1).lfWeight, FW_BOLD);
}

// Quarters and eighths that fall on and beside the half, on both sides of zero, with a
// base whose products leave every remainder.
TEST(UiDialogUnits, ConversionRoundsHalfAwayFromZero) {
  const DialogBase base{7, 15};
  struct Case {
    RECT dlu;
    RECT pixels;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 1, 2, 2}, {2, 2, 4, 4}},        // 1.75 -> 2, 1.875 -> 2, 3.5 -> 4, 3.75 -> 4
      {{3, 3, 4, 4}, {5, 6, 7, 8}},        // 5.25 -> 5, 5.625 -> 6, 7, 7.5 -> 8
      {{6, 5, 10, 12}, {11, 9, 18, 23}},   // 10.5 -> 11, 9.375 -> 9, 17.5 -> 18, 22.5 -> 23
      {{-2, -4, -6, -12}, {-4, -8, -11, -23}},  // halves go away from zero below it too
      {{-1, -3, -3, -5}, {-2, -6, -5, -9}},
  };
  for (const auto& c : cases) {
    const RECT got = pgr::ui::DialogUnitsToPixels(c.dlu, base);
    EXPECT_TRUE(SameRect(got, c.pixels)) << Show(c.dlu) << " -> " << Show(got);
  }
}

TEST(UiDialogUnits, ItemSizeConvertsIndependentlyOfItsOrigin) {
  const DialogBase base{7, 15};
  // x 2 -> 4 (3.5) and cx 1 -> 2 (1.75) give right 6, where converting the corner
  // (3 -> 5.25) would give 5; y 3 -> 6 and cy 2 -> 4 give bottom 10, the corner 9.
  const RECT a = pgr::ui::DialogItemRect(2, 4, 1, 4, base);
  EXPECT_TRUE(SameRect(a, RECT{4, 8, 6, 16})) << Show(a);
  const RECT b = pgr::ui::DialogItemRect(3, 3, 2, 2, base);
  EXPECT_TRUE(SameRect(b, RECT{5, 6, 9, 10})) << Show(b);
}

}  // namespace

namespace {

// The template fonts the program's dialogs use, measured through the drawing layer's
// substitution ("MS Shell Dlg" and "Arial" both draw with DejaVu Sans). The numbers are
// what the pinned fonts measure; the printed metrics let a reader redo the arithmetic.
struct FontCase {
  const char16_t* face;
  WORD points;
  int averageWidth;
  int height;
};
constexpr FontCase kTemplateFonts[] = {
    {u"MS Shell Dlg", 8, 7, 13},  // 52 letters 359 px, cell 13 px
    {u"Arial", 10, 8, 15},        // 52 letters 420 px, cell 15 px
};

TEST(UiDialogUnits, TemplateFontsMeasureAsPinned) {
  for (const auto& c : kTemplateFonts) {
    const LOGFONTW font = pgr::ui::DialogLogFont(c.face, c.points);
    HFONT handle = CreateFontIndirectW(&font);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, handle);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    SIZE letters{};
    const std::u16string all = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, all.c_str(), 52, &letters);
    std::printf("font pt=%d lfHeight=%d: tmHeight=%d tmAscent=%d tmDescent=%d tmAveCharWidth=%d "
                "52 letters=%d -> (%d / 26 + 1) / 2 = %d\n",
                c.points, font.lfHeight, tm.tmHeight, tm.tmAscent, tm.tmDescent, tm.tmAveCharWidth,
                letters.cx, letters.cx, (letters.cx / 26 + 1) / 2);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(handle);

    const DialogBase base = pgr::ui::MeasureDialogBase(font);
    EXPECT_EQ(base.averageWidth, (letters.cx / 26 + 1) / 2);
    EXPECT_EQ(base.height, tm.tmHeight);
    EXPECT_EQ(base.averageWidth, c.averageWidth);
    EXPECT_EQ(base.height, c.height);
  }
}

// Two templates as the program's dialogs have them; every rectangle below was worked out
// by hand from the measured base units ({7, 13} and {8, 15}).
constexpr pgr::ui::ResDialogItem kShellItems[] = {
    {1000, u"Static", u"Waiting for the Host", 0x50000000, 0, 7, 7, 238, 24},
    {2, u"Button", u"Cancel", 0x50010000, 0, 195, 38, 50, 14},
};
constexpr pgr::ui::ResDialog kShellDialog{970, u"Please wait", 0x80C800C8, 0, u"MS Shell Dlg", 8,
                                          0, 0, 252, 59, kShellItems, std::size(kShellItems)};
constexpr pgr::ui::ResDialogItem kArialItems[] = {
    {1001, u"Static", u"Starting", 0x50000000, 0, 10, 5, 100, 12},
    {1002, u"Static", nullptr, 0x5000000E, 0, 3, 3, 9, 9},
};
constexpr pgr::ui::ResDialog kArialDialog{971, u"", 0x80000000, 0, u"Arial", 10,
                                          0, 0, 120, 40, kArialItems, std::size(kArialItems)};

TEST(UiDialogUnits, TemplateItemsLandOnTheHandComputedPixels) {
  struct Case {
    const pgr::ui::ResDialog* dialog;
    RECT size;      // the dialog's own client size from (0, 0)
    RECT items[2];
  } cases[] = {
      // 252 * 7 / 4 = 441; 59 * 13 / 8 = 95.875 -> 96.
      // (7, 7, 238, 24): 12.25 -> 12, 11.375 -> 11, 416.5 -> 417, 39.
      // (195, 38, 50, 14): 341.25 -> 341, 61.75 -> 62, 87.5 -> 88, 22.75 -> 23.
      {&kShellDialog, {0, 0, 441, 96}, {{12, 11, 429, 50}, {341, 62, 429, 85}}},
      // 120 * 8 / 4 = 240; 40 * 15 / 8 = 75.
      // (10, 5, 100, 12): 20, 9.375 -> 9, 200, 22.5 -> 23.
      // (3, 3, 9, 9): 6, 5.625 -> 6, 18, 16.875 -> 17.
      {&kArialDialog, {0, 0, 240, 75}, {{20, 9, 220, 32}, {6, 6, 24, 23}}},
  };
  for (const auto& c : cases) {
    const DialogBase base = pgr::ui::MeasureDialogBase(*c.dialog);
    const RECT size = pgr::ui::DialogItemRect(0, 0, c.dialog->cx, c.dialog->cy, base);
    EXPECT_TRUE(SameRect(size, c.size)) << c.dialog->id << " " << Show(size);
    for (size_t i = 0; i < c.dialog->itemCount; ++i) {
      const auto& item = c.dialog->items[i];
      const RECT got = pgr::ui::DialogItemRect(item.x, item.y, item.cx, item.cy, base);
      EXPECT_TRUE(SameRect(got, c.items[i])) << c.dialog->id << " item " << item.id << " " << Show(got);
    }
  }
}

}  // namespace
