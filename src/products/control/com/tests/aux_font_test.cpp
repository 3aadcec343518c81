// The chat font's conversions: points and pixels, the chat view's character format and the
// font dialog.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ui/fontdlg.h"
#include "platform/ui/richedit_types.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::Ref;

void NewFont(SabrinFont** font, int resolution = 96) {
  ASSERT_EQ(SabrinFont::CreateWithResolution(resolution, font), S_OK);
}

TEST(SabrinFontRecord, PointsBecomeNegativePixelsAndBack) {
  const struct {
    int resolution;
    std::int16_t points;
    std::int16_t pixels;
  } cases[] = {{96, 11, -15}, {96, 12, -16}, {96, 1, -1}, {96, 0, 0},   {120, 10, -17},
               {72, 9, -9},   {144, 8, -16}, {96, 9, -12}, {96, 3, -4}};
  for (const auto& c : cases) {
    Ref<SabrinFont> font;
    NewFont(&font, c.resolution);
    ASSERT_EQ(font->put_Height(c.points), S_OK);
    const ChatFontRecord record = font->GetRecord();
    EXPECT_EQ(record.height, c.pixels) << c.resolution << " " << c.points;
    font->SetRecord(record);
    LONG points = -1;
    ASSERT_EQ(font->get_Height(&points), S_OK);
    EXPECT_EQ(points, c.points) << c.resolution;
  }
}

TEST(SabrinFontRecord, RecordsRoundTripAtEveryCommonResolution) {
  for (int resolution : {72, 96, 120, 144, 192}) {
    Ref<SabrinFont> font;
    NewFont(&font, resolution);
    for (std::int16_t points = 0; points <= 400; ++points) {
      ChatFontRecord in;
      in.height = points;  // given in points
      in.weight = static_cast<std::uint16_t>(100 * (points % 10));
      in.charset = static_cast<std::uint8_t>(points);
      in.effects = static_cast<std::uint8_t>(points & 3);
      in.underline = static_cast<std::uint8_t>(points & 1);
      in.fgColor = 0x010203u * static_cast<std::uint32_t>(points);
      in.bgColor = ~in.fgColor & 0xFFFFFF;
      std::snprintf(in.faceName, sizeof in.faceName, "Face %d", points);
      font->SetRecord(in);
      const ChatFontRecord pixels = font->GetRecord();
      font->SetRecord(pixels);  // pixels back to points
      const ChatFontRecord again = font->GetRecord();
      ASSERT_EQ(again.height, pixels.height) << resolution << " " << points;
      LONG height = -1;
      ASSERT_EQ(font->get_Height(&height), S_OK);
      ASSERT_EQ(height, points) << resolution;
      EXPECT_EQ(again.weight, in.weight);
      EXPECT_EQ(again.charset, in.charset);
      EXPECT_EQ(again.effects, in.effects);
      EXPECT_EQ(again.underline, in.underline);
      EXPECT_EQ(again.fgColor, in.fgColor);
      EXPECT_EQ(again.bgColor, in.bgColor);
      EXPECT_STREQ(again.faceName, in.faceName);
    }
  }
}

TEST(SabrinFontRecord, AFullFaceFieldStaysBounded) {
  Ref<SabrinFont> font;
  NewFont(&font);
  ChatFontRecord in;
  std::memset(in.faceName, 'F', sizeof in.faceName);  // not terminated
  font->SetRecord(in);
  const ChatFontRecord out = font->GetRecord();
  EXPECT_EQ(std::strlen(out.faceName), 31u);
  pgr::com::Bstr name;
  ASSERT_EQ(font->get_Name(name.Receive()), S_OK);
  EXPECT_EQ(name.length(), 31u);
}

TEST(SabrinFontFormat, CharFormatClampsTheSizeAndMapsEffects) {
  const struct {
    LONG height;
    LONG twips;
  } sizes[] = {{4, 120}, {6, 120}, {11, 220}, {50, 1000}, {60, 1000}, {65535, 120}};
  for (const auto& s : sizes) {
    Ref<SabrinFont> font;
    NewFont(&font);
    ASSERT_EQ(font->put_Height(s.height), S_OK);
    CHARFORMAT2W format;
    std::memset(&format, 0xCC, sizeof format);
    font->FillCharFormat(&format);
    EXPECT_EQ(format.yHeight, s.twips) << s.height;
    EXPECT_EQ(format.cbSize, 116u);
    EXPECT_EQ(format.dwMask, 0xE840000Eu);
    EXPECT_EQ(format.dwEffects, 0u);
    EXPECT_EQ(format.crBackColor, 0xFFFFFFu);
    EXPECT_EQ(format.lcid, 0u);  // cleared first
    EXPECT_EQ(std::u16string(format.szFaceName), u"Arial");
  }
  const struct {
    LONG effects;
    VARIANT_BOOL underline;
    DWORD expected;
  } effects[] = {{0, 0, 0}, {1, 0, 2}, {2, 0, 8}, {3, VARIANT_TRUE, 14}, {0, 1, 4}};
  for (const auto& e : effects) {
    Ref<SabrinFont> font;
    NewFont(&font);
    ASSERT_EQ(font->put_Effects(e.effects), S_OK);
    ASSERT_EQ(font->put_Underline(e.underline), S_OK);
    ASSERT_EQ(font->put_Weight(700), S_OK);
    ASSERT_EQ(font->put_CharSet(161), S_OK);
    ASSERT_EQ(font->put_FgColor(0x0000FF), S_OK);
    CHARFORMAT2W format{};
    font->FillCharFormat(&format);
    EXPECT_EQ(format.dwEffects, e.expected) << e.effects;
    EXPECT_EQ(format.wWeight, 700);
    EXPECT_EQ(format.bCharSet, 161);
    EXPECT_EQ(format.crTextColor, 0x0000FFu);
  }
}

TEST(SabrinFontDialog, PreparesAndTakesTheDialogsChoice) {
  Ref<SabrinFont> font;
  NewFont(&font);
  pgr::com::Bstr face(u"Tahoma \u00C9");
  ASSERT_EQ(font->put_Name(face.get()), S_OK);
  ASSERT_EQ(font->put_Effects(3), S_OK);
  ASSERT_EQ(font->put_Underline(VARIANT_TRUE), S_OK);
  ASSERT_EQ(font->put_FgColor(0x123456), S_OK);
  LOGFONTW logFont{};
  CHOOSEFONTW choose{};
  choose.lpLogFont = &logFont;
  choose.Flags = 0x1234;
  font->FillChooseFont(&choose);
  EXPECT_EQ(choose.rgbColors, 0x123456u);
  EXPECT_EQ(choose.Flags, 0x1234u);  // the caller's
  EXPECT_EQ(logFont.lfHeight, -15);
  EXPECT_EQ(logFont.lfWeight, 400);
  EXPECT_EQ(logFont.lfItalic, 1);
  EXPECT_EQ(logFont.lfStrikeOut, 2);
  EXPECT_EQ(logFont.lfUnderline, 0xFF);  // the underline byte as it is kept
  EXPECT_EQ(std::u16string(logFont.lfFaceName), u"Tahoma \u00C9");

  // The dialog hands back a choice in pixels only.
  ASSERT_EQ(font->put_BgColor(0x00FF00), S_OK);
  choose.iPointSize = 0;
  logFont.lfHeight = -16;
  logFont.lfWeight = 0x10000 + 700;
  logFont.lfItalic = 0;
  logFont.lfStrikeOut = 1;
  logFont.lfUnderline = 0;
  std::u16string chosen = u"Verdana";
  std::copy(chosen.begin(), chosen.end(), logFont.lfFaceName);
  logFont.lfFaceName[chosen.size()] = 0;
  choose.rgbColors = 0xABCDEF;
  font->ReadChooseFont(choose);
  LONG height = 0, weight = 0, effects = 0, bg = 0, fg = 0;
  VARIANT_BOOL underline = -1;
  ASSERT_EQ(font->get_Height(&height), S_OK);
  ASSERT_EQ(font->get_Weight(&weight), S_OK);
  ASSERT_EQ(font->get_Effects(&effects), S_OK);
  ASSERT_EQ(font->get_Underline(&underline), S_OK);
  ASSERT_EQ(font->get_BgColor(&bg), S_OK);
  ASSERT_EQ(font->get_FgColor(&fg), S_OK);
  EXPECT_EQ(height, 12);
  EXPECT_EQ(weight, 700);
  EXPECT_EQ(effects, 2);
  EXPECT_EQ(underline, VARIANT_FALSE);
  EXPECT_EQ(bg, 0xFFFFFF);
  EXPECT_EQ(fg, 0xABCDEF);
  pgr::com::Bstr name;
  ASSERT_EQ(font->get_Name(name.Receive()), S_OK);
  EXPECT_EQ(name.view(), u"Verdana");

  const struct {
    INT pointSize;
    LONG lfHeight;
    LONG height;
  } heights[] = {{105, -99, 10}, {9, -16, 12}, {0, 20, 0}, {0, 0, 0}, {0, -1, 1}};
  for (const auto& h : heights) {
    choose.iPointSize = h.pointSize;
    logFont.lfHeight = h.lfHeight;
    font->ReadChooseFont(choose);
    ASSERT_EQ(font->get_Height(&height), S_OK);
    EXPECT_EQ(height, h.height) << h.pointSize << " " << h.lfHeight;
  }
}

TEST(SabrinFontDisplay, TheDisplaysResolutionIsReadAtCreation) {
  Ref<SabrinFont> font;
  ASSERT_EQ(SabrinFont::Create(&font), S_OK);
  EXPECT_GE(font->resolution(), 1);
  Ref<SabrinFont> fallback;
  ASSERT_EQ(SabrinFont::CreateWithResolution(0, &fallback), S_OK);
  EXPECT_EQ(fallback->resolution(), 96);
  EXPECT_EQ(SabrinFont::Create(nullptr), E_POINTER);
}

}  // namespace
}  // namespace QRavix
