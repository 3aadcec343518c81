// Extra character spacing and justification move the characters of a string, and only
// by the amounts asked for.

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/gdi/tests/gdi_test_util.h"

namespace pgr::gdi::test {
namespace {

// The width of the ink "I I" leaves with the given spacing settings.
LONG InkWidth(int extra, int breakExtra, int breakCount) {
  Canvas c(240, 40);
  HFONT font = CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ old = SelectObject(c.dc(), font);
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextCharacterExtra(c.dc(), extra);
  SetTextJustification(c.dc(), breakExtra, breakCount);
  const char16_t text[] = u"I I";
  TextOutW(c.dc(), 10, 5, reinterpret_cast<LPCWSTR>(text), 3);
  SelectObject(c.dc(), old);
  DeleteObject(font);
  const RECT ink = c.Ink();
  return ink.right - ink.left;
}

TEST(GdiTextSpacing, CharacterExtraAndJustificationWidenTheString) {
  const LONG plain = InkWidth(0, 0, 0);
  ASSERT_GT(plain, 0);
  struct Case { int extra, breakExtra, breakCount; LONG grows; } cases[] = {
      {10, 0, 0, 20},  // after each of the two characters before the last
      {0, 7, 1, 7},    // the one space
      {0, 7, 0, 0},    // no breaks to spread over
      {3, 5, 1, 11},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InkWidth(c.extra, c.breakExtra, c.breakCount) - plain, c.grows)
        << c.extra << " " << c.breakExtra << " " << c.breakCount;
}

TEST(GdiTextSpacing, CharacterExtraAnswersThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SetTextCharacterExtra(dc, 4), 0);
  EXPECT_EQ(GetTextCharacterExtra(dc), 4);
  EXPECT_EQ(SetTextCharacterExtra(dc, 0), 4);
  DeleteDC(dc);
}

}  // namespace
}  // namespace pgr::gdi::test
