// Fonts, metrics and text layout. Exact glyph sizes belong to the font, so the checks are
// relations that hold for any sane font (DejaVu is pinned): extents add up, bold is wider,
// DrawText's rectangles agree with the metrics, and its line breaks fall where the widths
// say.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include <QImage>
#include <QPainter>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "support/ui_screens.h"

namespace {

using pgr::gdi::test::Canvas;

// Asserts that the measuring call succeeds, so a failed call shows up as a test failure and not as
// a plain zero width. The length is passed explicitly and may be 0, as the empty string case below
// uses it.
SIZE Extent(HDC dc, const std::u16string& s) {
  SIZE size{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size));
  return size;
}

// Metrics of the font selected at the time of the call. A test that selects another font has to
// ask again.
TEXTMETRICW Metrics(HDC dc) {
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(dc, &tm));
  return tm;
}

// The height keeps its sign: negative asks for a character height, positive for a whole cell. The
// caller owns the handle and either passes it to a FontDc or deletes it.
HFONT Font(LONG height, LONG weight = FW_NORMAL, const char16_t* face = u"MS Shell Dlg") {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
}

// A DC with a font selected, cleaned up in order.
class FontDc {
 public:
  // Takes over the font: the destructor deletes it, so a caller must not delete the handle as
  // well.
  explicit FontDc(HFONT font) : font_(font) {
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, font_);
  }
  // The old font goes back in first, because GDI does not delete an object properly while a DC
  // still has it selected.
  ~FontDc() {
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  HDC dc() const { return dc_; }

 private:
  HFONT font_;
  HDC dc_;
  HGDIOBJ old_;
};

// Pins both readings of lfHeight and ties them to point sizes. The -11 font is the reference that
// the last check compares with.
TEST(GdiFont, HeightSignRules) {
  // Negative: the character height; the cell adds the internal leading.
  FontDc em(Font(-11));
  const TEXTMETRICW a = Metrics(em.dc());
  EXPECT_EQ(a.tmHeight, a.tmAscent + a.tmDescent);
  // The cell is the character height plus the internal leading, so taking the leading away must
  // give back the 11 asked for.
  EXPECT_EQ(a.tmHeight - a.tmInternalLeading, 11);
  EXPECT_GT(a.tmAveCharWidth, 0);
  EXPECT_GE(a.tmMaxCharWidth, a.tmAveCharWidth);
  EXPECT_EQ(a.tmWeight, FW_NORMAL);
  // Positive: the whole cell, never more than asked.
  for (LONG cell : {10, 13, 16, 20, 30}) {
    FontDc c(Font(cell));
    const TEXTMETRICW b = Metrics(c.dc());
    EXPECT_LE(b.tmHeight, cell) << cell;
    // A font cannot fill each cell height exactly, so up to two pixels less is accepted. For 13
    // asked, 11, 12 and 13 pass.
    EXPECT_GE(b.tmHeight, cell - 2) << cell;
  }
  // 8 points at 96 dpi through MulDiv, as dialog code computes it.
  FontDc points(Font(-MulDiv(8, 96, 72)));
  // MulDiv rounds to nearest: 8 * 96 / 72 is 10.67 and becomes 11, the height of the reference
  // font above. Truncating to 10 would ask for a smaller font.
  EXPECT_EQ(Metrics(points.dc()).tmHeight, a.tmHeight);
}

// Layout adds up the widths of pieces, so a string has to measure the same as its parts do
// together. Kerning would break that sum, which is why the pair "AV" is tested on its own.
TEST(GdiFont, ExtentsAddUpAndFollowTheGlyphs) {
  FontDc f(Font(-13));
  const SIZE ii = Extent(f.dc(), u"ii");
  const SIZE ww = Extent(f.dc(), u"WW");
  EXPECT_LT(ii.cx, ww.cx);
  EXPECT_EQ(ii.cy, Metrics(f.dc()).tmHeight);
  EXPECT_EQ(Extent(f.dc(), u"iiWW").cx, ii.cx + ww.cx);
  EXPECT_EQ(Extent(f.dc(), u"AV").cx, Extent(f.dc(), u"A").cx + Extent(f.dc(), u"V").cx);  // no kerning
  EXPECT_EQ(Extent(f.dc(), u"").cx, 0);
}

// Copies a font the way dialog code does: read the LOGFONTW, change the weight, create a new font
// from it.
TEST(GdiFont, BoldCopyThroughGetObjectIsWider) {
  HFONT regular = Font(-12, FW_NORMAL, u"Tahoma");
  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(regular, sizeof lf, &lf), static_cast<int>(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -12);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
  lf.lfWeight = FW_BOLD;
  FontDc bold(CreateFontIndirectW(&lf));
  // From here the FontDc owns `regular`, so it has to come after GetObjectW has read the handle.
  FontDc normal(regular);
  const std::u16string text = u"Remote session settings";
  EXPECT_GT(Extent(bold.dc(), text).cx, Extent(normal.dc(), text).cx);
  EXPECT_EQ(Metrics(bold.dc()).tmWeight, FW_BOLD);
}

// Maps Windows face names to the fonts that stand in for them. The lower-case "consolas" shows
// that the lookup ignores case.
TEST(GdiFont, FacesAreSubstituted) {
  struct Case {
    const char16_t* windows;
    const char16_t* ours;
  } cases[] = {{u"MS Shell Dlg", u"DejaVu Sans"},    {u"Segoe UI", u"DejaVu Sans"},
               {u"Courier New", u"DejaVu Sans Mono"}, {u"Times New Roman", u"DejaVu Serif"},
               {u"consolas", u"DejaVu Sans Mono"}};
  for (const Case& c : cases) {
    FontDc f(Font(-12, FW_NORMAL, c.windows));
    WCHAR face[LF_FACESIZE] = {};
    EXPECT_GT(GetTextFaceW(f.dc(), LF_FACESIZE, face), 0);
    EXPECT_EQ(std::u16string(face), c.ours);
  }
  FontDc mono(Font(-12, FW_NORMAL, u"Courier New"));
  // Equal widths for the narrowest and the widest letters show that the substitute really is
  // monospaced, whatever name it reports.
  EXPECT_EQ(Extent(mono.dc(), u"iiii").cx, Extent(mono.dc(), u"WWWW").cx);
  // The flag's meaning is the reverse of its name: in Win32 the bit is set for a variable-pitch
  // font, so a fixed-pitch one must leave it clear.
  EXPECT_EQ(Metrics(mono.dc()).tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
}

// A fresh DC already has a font, so text can be measured before any SelectObject. The stock system
// font is bold and about 16 pixels high, hence the narrow height range.
TEST(GdiFont, WithoutSelectionTheDcUsesTheSystemFont) {
  HDC dc = CreateCompatibleDC(nullptr);
  const TEXTMETRICW tm = Metrics(dc);
  EXPECT_LE(tm.tmHeight, 16);
  EXPECT_GE(tm.tmHeight, 14);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  EXPECT_GT(tm.tmMaxCharWidth, 0);
  DeleteDC(dc);
}

TEST(GdiFont, AverageCharWidthIsTheDialogFormula) {
  FontDc f(Font(-11));
  SIZE letters{};
  GetTextExtentPoint32W(f.dc(), u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
  // The 52 letters are 26 pairs, so dividing by 26 gives the width of a pair, and (pair + 1) / 2
  // halves it with rounding. With letters.cx = 338 the pair is 13 and the average 7.
  EXPECT_EQ(pgr::gdi::AverageCharWidth(f.dc()), (letters.cx / 26 + 1) / 2);
  EXPECT_GT(pgr::gdi::AverageCharWidth(f.dc()), 3);
  EXPECT_LT(pgr::gdi::AverageCharWidth(f.dc()), 10);
}

TEST(GdiFont, UnderlineAndStrikeOutDrawTheirLines) {
  // Returns the bounding box of the ink and the number of dark pixels. Two measures are needed
  // because a line through the letters adds ink without moving the box's bottom edge.
  auto inkOf = [](BYTE underline, BYTE strikeOut) {
    Canvas c(80, 30);
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, underline, strikeOut, 0, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(c.dc(), font);
    TextOutW(c.dc(), 2, 2, u"ooo", 3);
    SelectObject(c.dc(), old);
    DeleteObject(font);
    int dark = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 80; ++x) dark += GetRValue(c.At(x, y)) < 128 ? 1 : 0;
    return std::make_pair(c.Ink(), dark);
  };
  const auto [plain, plainDark] = inkOf(0, 0);
  const auto [under, underDark] = inkOf(1, 0);
  const auto [struck, struckDark] = inkOf(0, 1);
  // The letters "ooo" have no descenders, so an underline has to reach lower than they do, while a
  // strike-out stays within their height and shows up only in the dark count.
  EXPECT_GT(under.bottom, plain.bottom);
  EXPECT_EQ(struck.bottom, plain.bottom);
  EXPECT_GT(struckDark, plainDark);
}

// Sends a font to Qt and back. The LOGFONTW height of -14 becomes a pixel size of 14 and must
// return with its minus sign, since a positive 14 would mean the cell height.
TEST(GdiFont, QtBridgeKeepsTheLogFont) {
  HFONT font = Font(-14, FW_BOLD, u"Arial");
  // The QFont carries the substituted family and not "Arial", so only height and weight are
  // compared on the way back.
  const QFont q = pgr::gdi::QFontOf(font);
  EXPECT_EQ(q.family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(q.pixelSize(), 14);
  EXPECT_TRUE(q.bold());
  HFONT back = pgr::gdi::FontFromQFont(q);
  LOGFONTW lf{};
  GetObjectW(back, sizeof lf, &lf);
  EXPECT_EQ(lf.lfHeight, -14);
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  DeleteObject(back);
  DeleteObject(font);
}

// Keeps one font selected for the whole test, so Width, lineHeight_ and DrawTextW all measure with
// the same font and can be compared to the pixel.
class GdiDrawText : public ::testing::Test {
 protected:
  GdiDrawText() : font_(Font(-11)) {
    old_ = SelectObject(canvas_.dc(), font_);
    lineHeight_ = Metrics(canvas_.dc()).tmHeight;
  }
  // Runs before canvas_ is destroyed, so its DC still exists when the old font is put back.
  ~GdiDrawText() override {
    SelectObject(canvas_.dc(), old_);
    DeleteObject(font_);
  }
  int Width(const std::u16string& s) { return Extent(canvas_.dc(), s).cx; }
  // Measures without drawing. The box starts with no height, so whatever height comes back was
  // computed by DrawTextW. Its origin of (10, 20) is not zero, so a result that ignored left or
  // top would show. Tests that read `right - 10` or `bottom - 20` subtract this origin.
  RECT Calc(const std::u16string& s, int width, UINT format) {
    RECT r{10, 20, 10 + width, 20};
    const int h = DrawTextW(canvas_.dc(), s.c_str(), static_cast<int>(s.size()), &r, format | DT_CALCRECT);
    EXPECT_EQ(h, r.bottom - r.top);
    return r;
  }

  // Declared before the font members, so the constructor can already select into its DC.
  Canvas canvas_{200, 80};
  HFONT font_;
  HGDIOBJ old_;
  int lineHeight_ = 0;
};

// A break ends a line and does not open a new one at the end of the text, so "Ends with a break\n"
// is one line and "\n\n" is two empty ones. "\r\n" counts as a single break, and DT_SINGLELINE
// ignores breaks altogether.
TEST_F(GdiDrawText, CalcRectIsLinesTimesLineHeight) {
  struct Case {
    std::u16string text;
    UINT format;
    int lines;
  } cases[] = {
      {u"One line", DT_SINGLELINE, 1},
      {u"First\nSecond\r\nThird", 0, 3},
      {u"First\nSecond", DT_SINGLELINE, 1},
      {u"Ends with a break\n", 0, 1},
      {u"\n\n", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const RECT r = Calc(c.text, 500, c.format);
    EXPECT_EQ(r.bottom - r.top, c.lines * lineHeight_);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
  }
  const RECT single = Calc(u"One line", 500, DT_SINGLELINE);
  EXPECT_EQ(single.right - single.left, Width(u"One line"));
}

TEST_F(GdiDrawText, WordBreakWrapsAtTheLastFittingSpace) {
  const std::u16string text = u"alpha beta gamma";
  // Room for "alpha beta" but not "alpha beta gamma".
  const int width = Width(u"alpha beta") + 2;
  // Guards the premise: if the whole text fitted, there would be no wrap to test.
  ASSERT_LT(width, Width(u"alpha beta gamma"));
  const RECT r = Calc(text, width, DT_WORDBREAK);
  EXPECT_EQ(r.bottom - r.top, 2 * lineHeight_);
  // The space at which the line wraps belongs to neither line, so the result is exactly as wide as
  // "alpha beta" and not as wide as the box.
  EXPECT_EQ(r.right - r.left, Width(u"alpha beta"));
  // Three lines where only one word fits.
  EXPECT_EQ(Calc(text, Width(u"gamma") + 1, DT_WORDBREAK).bottom - 20, 3 * lineHeight_);
  // Exactly the width of the first two words still fits them.
  EXPECT_EQ(Calc(text, Width(u"alpha beta"), DT_WORDBREAK).bottom - 20, 2 * lineHeight_);
  // A word wider than the box keeps its own line and widens the result.
  const RECT narrow = Calc(u"a extraordinarily b", Width(u"a b"), DT_WORDBREAK);
  // The lines are "a", "extraordinarily" and "b". The long word can join neither neighbour, but it
  // is not split.
  EXPECT_EQ(narrow.bottom - narrow.top, 3 * lineHeight_);
  EXPECT_EQ(narrow.right - narrow.left, Width(u"extraordinarily"));
  // An edit control breaks such a word instead.
  const RECT edit = Calc(u"extraordinarily", Width(u"extra"), DT_WORDBREAK | DT_EDITCONTROL);
  EXPECT_GT(edit.bottom - edit.top, lineHeight_);
  // Breaking inside the word keeps each piece within the box, so here the rectangle does not
  // widen.
  EXPECT_LE(edit.right - edit.left, Width(u"extra"));
}

// A prefix character must vanish from the measured width, or dialog labels with a mnemonic would
// be laid out too wide. With DT_NOPREFIX both ampersands of "A&&B" are ordinary text and count.
TEST_F(GdiDrawText, PrefixesUnderlineWithoutTakingWidth) {
  EXPECT_EQ(Calc(u"&File", 500, DT_SINGLELINE).right - 10, Width(u"File"));
  EXPECT_EQ(Calc(u"A&&B", 500, DT_SINGLELINE).right - 10, Width(u"A&B"));
  EXPECT_EQ(Calc(u"A&&B", 500, DT_SINGLELINE | DT_NOPREFIX).right - 10, Width(u"A&&B"));

  // The underline sits below the baseline under the prefixed letter only.
  auto ink = [&](const std::u16string& s, UINT format) {
    // Each drawing starts from a blank canvas, since Ink would otherwise report the union with the
    // text before it.
    canvas_.Clear(RGB(255, 255, 255));
    RECT r{0, 0, 200, 40};
    DrawTextW(canvas_.dc(), s.c_str(), static_cast<int>(s.size()), &r, format | DT_SINGLELINE);
    return canvas_.Ink();
  };
  const RECT plain = ink(u"File", 0);
  const RECT marked = ink(u"&File", 0);
  EXPECT_GT(marked.bottom, plain.bottom);
  // DT_HIDEPREFIX still removes the ampersand but leaves out the underline, so the ink ends where
  // plain "File" ends.
  EXPECT_EQ(ink(u"&File", DT_HIDEPREFIX).bottom, plain.bottom);
  // Both draw the literal text "&File", once through the doubled prefix and once with prefixes
  // off, and neither has an underline.
  EXPECT_EQ(ink(u"&&File", 0).bottom, ink(u"&File", DT_NOPREFIX).bottom);
  // Underline under "F" only: the bottom row of ink spans at most the first letter.
  ink(u"&File", 0);
  int lastX = -1;
  // Ink's bottom is exclusive, so bottom - 1 is the lowest inked row, which is the underline
  // itself.
  for (int x = 0; x < 200; ++x)
    if (canvas_.At(x, marked.bottom - 1) != RGB(255, 255, 255)) lastX = x;
  EXPECT_LT(lastX, Width(u"F"));
}

TEST_F(GdiDrawText, AlignmentPlacesTheInk) {
  // The length of -1 makes DrawTextW count up to the terminator. The pair holds where the ink
  // landed and what the call returned.
  auto inkOf = [&](UINT format) {
    canvas_.Clear(RGB(255, 255, 255));
    RECT r{0, 0, 200, 80};
    const int h = DrawTextW(canvas_.dc(), u"Mid", -1, &r, format | DT_SINGLELINE);
    return std::make_pair(canvas_.Ink(), h);
  };
  const auto [left, hLeft] = inkOf(DT_LEFT | DT_TOP);
  const auto [right, hRight] = inkOf(DT_RIGHT | DT_BOTTOM);
  const auto [center, hCenter] = inkOf(DT_CENTER | DT_VCENTER);
  // Ink does not start exactly at the cell edge, as glyphs have side bearings, so the horizontal
  // checks leave a few pixels of slack.
  EXPECT_LT(left.left, 3);
  EXPECT_GT(right.right, 195);
  EXPECT_NEAR((center.left + center.right) / 2, 100, 3);
  EXPECT_LT(left.bottom, lineHeight_ + 1);
  EXPECT_GT(right.top, 80 - lineHeight_ - 1);
  EXPECT_NEAR((center.top + center.bottom) / 2, 40, lineHeight_ / 2 + 1);
  // The result is the distance from the top of the box to the bottom of the text.
  EXPECT_EQ(hLeft, lineHeight_);
  EXPECT_EQ(hRight, 80);
  // With a line height of 13 the centred text starts at (80 - 13) / 2 = 33, so the call returns 33
  // + 13 = 46.
  EXPECT_EQ(hCenter, (80 - lineHeight_) / 2 + lineHeight_);
}

// Tabs go to stops and do not add a fixed width: after "a" the tab only fills up the rest of the
// first stop. In "\t\tb" the second tab starts exactly on a stop and still moves on to the next.
TEST_F(GdiDrawText, TabsExpandToEightAverageCharacters) {
  const int tab = 8 * Metrics(canvas_.dc()).tmAveCharWidth;
  EXPECT_EQ(Calc(u"a\tb", 500, DT_SINGLELINE | DT_EXPANDTABS).right - 10, tab + Width(u"b"));
  EXPECT_EQ(Calc(u"\t\tb", 500, DT_SINGLELINE | DT_EXPANDTABS).right - 10, 2 * tab + Width(u"b"));
}

TEST_F(GdiDrawText, EndEllipsisKeepsTheLineInsideTheBox) {
  const std::u16string text = u"C:\\Program Files\\Some Long Folder\\file.txt";
  const int width = Width(text) / 2;
  const RECT r = Calc(text, width, DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_LE(r.right - r.left, width);
  // The lower bound catches cutting too much. Text is dropped only until the dots fit, so the
  // result may fall short of the box by little more than one character.
  EXPECT_GT(r.right - r.left, width - Width(u"WW...") - 1);
}

TEST_F(GdiDrawText, TextColourBackgroundModeAndClipping) {
  canvas_.Clear(RGB(255, 255, 255));
  SetTextColor(canvas_.dc(), RGB(255, 0, 0));
  SetBkColor(canvas_.dc(), RGB(0, 0, 255));
  SetBkMode(canvas_.dc(), OPAQUE);
  RECT r{0, 0, 200, 40};
  DrawTextW(canvas_.dc(), u"Hi", -1, &r, DT_SINGLELINE);
  // The corner pixel lies in the cell but outside the glyphs, so it shows the background mode and
  // not the text.
  EXPECT_EQ(canvas_.At(0, 0), RGB(0, 0, 255));  // the cell is filled
  SetBkMode(canvas_.dc(), TRANSPARENT);
  canvas_.Clear(RGB(255, 255, 255));
  DrawTextW(canvas_.dc(), u"Hi", -1, &r, DT_SINGLELINE);
  EXPECT_EQ(canvas_.At(0, 0), RGB(255, 255, 255));
  // White also has a high red value, so green must be low as well before a pixel counts as text.
  // The search covers the whole cell because edges are antialiased.
  bool red = false;
  for (int y = 0; y < lineHeight_; ++y)
    for (int x = 0; x < Width(u"Hi"); ++x) red = red || (GetRValue(canvas_.At(x, y)) > 200 && GetGValue(canvas_.At(x, y)) < 60);
  EXPECT_TRUE(red);
  // Clipped to the box unless DT_NOCLIP.
  canvas_.Clear(RGB(255, 255, 255));
  RECT tiny{0, 0, 3, 40};
  DrawTextW(canvas_.dc(), u"WWWW", -1, &tiny, DT_SINGLELINE);
  EXPECT_LE(canvas_.Ink().right, 3);
  // Drawn over the clipped text without clearing. That text was just shown to end by x = 3, so ink
  // further right can come only from this call.
  DrawTextW(canvas_.dc(), u"WWWW", -1, &tiny, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_GT(canvas_.Ink().right, 3);
  SetTextColor(canvas_.dc(), RGB(0, 0, 0));
}

// DT_EDITCONTROL alone, as a list row draws its name and error: no wrapping, what is too wide
// clipped at the box, and a line that would be cut at the bottom not drawn at all.
TEST_F(GdiDrawText, EditControlDrawsOnlyWholeLinesAndClipsTheRest) {
  SetBkMode(canvas_.dc(), TRANSPARENT);
  const std::u16string text = u"first line\r\nsecond line\r\nthird line";
  struct Case {
    const char* what;
    int height;   // of the box
    UINT format;
    int lines;    // lines whose ink shows
  };
  // With a line height of 13, two and a half lines are 32 pixels. The third line would need 39 and
  // is left out, while in a box of exactly 26 the second line still fits.
  const Case cases[] = {
      {"room for all", 3 * lineHeight_ + 2, DT_EDITCONTROL, 3},
      {"two and a half lines", 2 * lineHeight_ + lineHeight_ / 2, DT_EDITCONTROL, 2},
      {"exactly two", 2 * lineHeight_, DT_EDITCONTROL, 2},
      {"half a line: the first still shows", lineHeight_ / 2, DT_EDITCONTROL, 1},
      {"without the flag the cut line shows", 2 * lineHeight_ + lineHeight_ / 2, 0, 3},
  };
  for (const Case& c : cases) {
    canvas_.Clear(RGB(255, 255, 255));
    RECT r{0, 0, 200, c.height};
    DrawTextW(canvas_.dc(), text.c_str(), -1, &r, c.format);
    const RECT ink = canvas_.Ink();
    // The ink of n lines ends inside line n.
    const int inkLines = ink.bottom <= ink.top ? 0 : (ink.bottom - 1) / lineHeight_ + 1;
    EXPECT_EQ(inkLines, c.lines) << c.what;
    EXPECT_LE(ink.bottom, std::max(c.height, 0)) << c.what << ": clipped at the box";
  }
  // Too wide for the box: one line, clipped, not wrapped.
  canvas_.Clear(RGB(255, 255, 255));
  // The box is tall enough for three lines, so wrapped words would show as ink below the first
  // one.
  RECT narrow{0, 0, Width(u"first"), 3 * lineHeight_};
  DrawTextW(canvas_.dc(), u"first line of text", -1, &narrow, DT_EDITCONTROL);
  const RECT ink = canvas_.Ink();
  EXPECT_LE(ink.right, narrow.right);
  EXPECT_LE(ink.bottom, lineHeight_) << "no wrapping without DT_WORDBREAK";
}

// Shows how the reference point passed to TextOutW is read: as the right edge, as the baseline,
// then as the top left corner.
TEST_F(GdiDrawText, TextOutHonoursAlignmentAndOpaqueRectangle) {
  canvas_.Clear(RGB(255, 255, 255));
  SetBkMode(canvas_.dc(), TRANSPARENT);
  SetTextAlign(canvas_.dc(), TA_RIGHT | TA_TOP);
  TextOutW(canvas_.dc(), 100, 10, u"End", 3);
  RECT ink = canvas_.Ink();
  EXPECT_LE(ink.right, 100);
  EXPECT_GT(ink.right, 95);
  SetTextAlign(canvas_.dc(), TA_LEFT | TA_BASELINE);
  canvas_.Clear(RGB(255, 255, 255));
  TextOutW(canvas_.dc(), 10, 40, u"x", 1);
  // The letter "x" has no descender, so on a baseline of 40 its ink may reach row 40 at most, with
  // one pixel for antialiasing.
  EXPECT_LE(canvas_.Ink().bottom, 41);
  SetTextAlign(canvas_.dc(), TA_LEFT | TA_TOP);
  SetBkColor(canvas_.dc(), RGB(0, 255, 0));
  const RECT box{5, 5, 15, 15};
  ExtTextOutW(canvas_.dc(), 5, 5, ETO_OPAQUE | ETO_CLIPPED, &box, u"WWWWWW", 6, nullptr);
  EXPECT_EQ(canvas_.At(14, 14), RGB(0, 255, 0));
  // Right and bottom edges are exclusive, so x = 14 is the last column of the box and x = 15 the
  // first outside it.
  EXPECT_EQ(canvas_.At(15, 6), RGB(255, 255, 255));  // clipped
  // Caller-given advances spread the characters.
  canvas_.Clear(RGB(255, 255, 255));
  SetBkMode(canvas_.dc(), TRANSPARENT);
  // The first advance puts the second "l" 30 pixels after the first. The last advance places no
  // further character, so the 5 does not show in the ink.
  const INT advances[] = {30, 5};
  ExtTextOutW(canvas_.dc(), 10, 10, 0, nullptr, u"ll", 2, advances);
  ink = canvas_.Ink();
  EXPECT_GE(ink.right - ink.left, 30);
  EXPECT_LT(ink.right - ink.left, 30 + Width(u"l") + 1);
  SetBkMode(canvas_.dc(), OPAQUE);
}

// Leaves a picture for a person to look at. The checks cover only that the image exists and was
// saved, not how the text looks.
TEST(GdiPicture, TextInSeveralFontsAndAlignments) {
  Canvas c(360, 200, GetSysColor(COLOR_BTNFACE));
  struct Line {
    const char16_t* face;
    LONG height;
    LONG weight;
    BYTE italic;
    UINT format;
    const char16_t* text;
  } lines[] = {
      {u"MS Shell Dlg", -11, FW_NORMAL, 0, DT_LEFT, u"MS Shell Dlg 8: &Options..."},
      {u"Tahoma", -11, FW_BOLD, 0, DT_CENTER, u"Tahoma bold, centred"},
      {u"Arial", -13, FW_NORMAL, 1, DT_RIGHT, u"Arial 10 italic, right"},
      {u"Courier New", -12, FW_NORMAL, 0, DT_LEFT | DT_EXPANDTABS, u"Courier\tNew\ttabs"},
      {u"Times New Roman", -16, FW_NORMAL, 0, DT_CENTER, u"Times New Roman 12"},
      {u"Segoe UI", -12, FW_NORMAL, 0, DT_LEFT | DT_END_ELLIPSIS,
       u"A long line that does not fit in the box and ends with dots"},
  };
  SetBkMode(c.dc(), TRANSPARENT);
  int y = 4;
  for (const Line& line : lines) {
    HFONT font = CreateFontW(line.height, 0, 0, 0, line.weight, line.italic, 0, 0, DEFAULT_CHARSET,
                             0, 0, 0, 0, line.face);
    HGDIOBJ old = SelectObject(c.dc(), font);
    RECT r{8, y, 352, y + 24};
    FrameRect(c.dc(), &r, GetSysColorBrush(COLOR_BTNSHADOW));
    // Negative amounts shrink the rectangle, which keeps the text off the frame just drawn.
    InflateRect(&r, -3, -2);
    DrawTextW(c.dc(), line.text, -1, &r, line.format | DT_SINGLELINE | DT_VCENTER);
    SelectObject(c.dc(), old);
    DeleteObject(font);
    // Six rows of 28 pixels from y = 4 end at 172, which leaves 24 pixels for the wrapped text
    // below.
    y += 28;
  }
  RECT wrapped{8, y, 352, 196};
  // A stock font, so there is nothing to delete afterwards.
  SelectObject(c.dc(), GetStockObject(DEFAULT_GUI_FONT));
  DrawTextW(c.dc(), u"Word-broken text in the GUI font flows over more than one line when the box is narrow.",
            -1, &wrapped, DT_WORDBREAK);
  const QImage* image = pgr::gdi::ImageOf(c.bitmap());
  ASSERT_NE(image, nullptr);
  // Needed before the save, because QImage::save does not create missing folders.
  std::filesystem::create_directories(pgr::test::ScreensFolder());
  const auto file = pgr::test::ScreensFolder() / "gdi-text.png";
  ASSERT_TRUE(image->save(QString::fromStdString(file.string()), "PNG"));
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
