// The monochrome/colour rules of block transfers, one table: a monochrome source takes the
// DESTINATION's text colour for 0 bits and background colour for 1 bits; a colour source
// going to a monochrome surface gives white exactly where it matches the SOURCE's
// background colour (as that surface stores it) and black elsewhere; equal kinds copy bits
// as they are. The raster operation then combines the converted source with the target.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

enum class Kind { Mono, Colour, Dib16, Dib4 };

const char* Name(Kind k) {
  switch (k) {
    case Kind::Mono: return "mono";
    case Kind::Colour: return "colour";
    case Kind::Dib16: return "16-bit DIB";
    case Kind::Dib4: return "4-bit DIB";
  }
  return "?";
}

// The 16 VGA colours, the colour table of the 4-bit surfaces.
constexpr COLORREF kVga[16] = {
    RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0), RGB(0, 0, 128),   RGB(128, 0, 128),
    RGB(0, 128, 128), RGB(192, 192, 192), RGB(128, 128, 128), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 255, 0),
    RGB(0, 0, 255),   RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

// A 2 x 1 surface of one kind in its own memory DC, with its text and background colours.
class Surface {
 public:
  Surface(Kind kind, COLORREF left, COLORREF right, COLORREF text, COLORREF back) {
    dc_ = CreateCompatibleDC(nullptr);
    switch (kind) {
      case Kind::Mono: bitmap_ = CreateBitmap(2, 1, 1, 1, nullptr); break;
      case Kind::Colour: bitmap_ = CreateBitmap(2, 1, 1, 32, nullptr); break;
      case Kind::Dib16:
      case Kind::Dib4: {
        std::vector<unsigned char> info(sizeof(BITMAPINFOHEADER) + 16 * sizeof(RGBQUAD));
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = 2;
        h.biHeight = 1;
        h.biPlanes = 1;
        h.biBitCount = kind == Kind::Dib16 ? 16 : 4;
        h.biCompression = BI_RGB;
        h.biClrUsed = kind == Kind::Dib4 ? 16 : 0;
        std::memcpy(info.data(), &h, sizeof h);
        for (int i = 0; i < 16; ++i) {
          const RGBQUAD q{GetBValue(kVga[i]), GetGValue(kVga[i]), GetRValue(kVga[i]), 0};
          std::memcpy(info.data() + sizeof h + i * sizeof q, &q, sizeof q);
        }
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
        break;
      }
    }
    old_ = SelectObject(dc_, bitmap_);
    SetPixel(dc_, 0, 0, left);
    SetPixel(dc_, 1, 0, right);
    SetTextColor(dc_, text);
    SetBkColor(dc_, back);
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool ok() const { return bitmap_ != nullptr && old_ != nullptr; }
  HDC dc() const { return dc_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kTeal = RGB(0x12, 0x34, 0x56);

struct Colours {
  COLORREF text;
  COLORREF back;
};

struct RuleCase {
  const char* name;
  Kind from;
  COLORREF source;  // the source pixel
  Colours sourceDc;
  Kind to;
  COLORREF dest;  // the destination pixel before
  Colours destDc;
  DWORD rop;
  COLORREF expected;
};

// Source and destination DCs always get different colours, so a rule reading the wrong
// DC's colours shows.
const RuleCase kCases[] = {
    // Monochrome to colour: the destination's text colour for 0, background for 1.
    {"1 bit becomes the destination background", Kind::Mono, kWhite, {kGreen, kYellow}, Kind::Colour, kTeal,
     {kRed, kBlue}, SRCCOPY, kBlue},
    {"0 bit becomes the destination text colour", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Colour, kTeal,
     {kRed, kBlue}, SRCCOPY, kRed},
    {"mask: 1 bits keep the destination", Kind::Mono, kWhite, {kGreen, kYellow}, Kind::Colour, kTeal,
     {kBlack, kWhite}, SRCAND, kTeal},
    {"mask: 0 bits blacken it", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Colour, kTeal, {kBlack, kWhite},
     SRCAND, kBlack},
    {"paint: 1 bits whiten", Kind::Mono, kWhite, {kGreen, kYellow}, Kind::Colour, kTeal, {kBlack, kWhite},
     SRCPAINT, kWhite},
    {"paint: 0 bits keep", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Colour, kTeal, {kBlack, kWhite}, SRCPAINT,
     kTeal},
    {"invert: 1 bits invert", Kind::Mono, kWhite, {kGreen, kYellow}, Kind::Colour, kTeal, {kBlack, kWhite},
     SRCINVERT, RGB(0xED, 0xCB, 0xA9)},
    {"invert: 0 bits keep", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Colour, kTeal, {kBlack, kWhite}, SRCINVERT,
     kTeal},
    {"not-copy inverts the converted colour", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Colour, kTeal,
     {kRed, kBlue}, NOTSRCCOPY, RGB(0, 255, 255)},
    {"mono to a 16-bit DIB as it stores colours", Kind::Mono, kWhite, {kGreen, kYellow}, Kind::Dib16, kBlack,
     {kBlue, RGB(250, 2, 0)}, SRCCOPY, kRed},
    {"mono to a 4-bit DIB takes the nearest entry", Kind::Mono, kBlack, {kGreen, kYellow}, Kind::Dib4, kBlack,
     {RGB(200, 10, 10), kBlue}, SRCCOPY, kRed},

    // Colour to monochrome: white exactly where the source matches the SOURCE's background.
    {"source background becomes white", Kind::Colour, kTeal, {kGreen, kTeal}, Kind::Mono, kBlack, {kRed, kBlue},
     SRCCOPY, kWhite},
    {"one step off the background is black", Kind::Colour, RGB(0x12, 0x34, 0x57), {kGreen, kTeal}, Kind::Mono,
     kWhite, {kRed, kBlue}, SRCCOPY, kBlack},
    {"white that is not the background is black", Kind::Colour, kWhite, {kGreen, kTeal}, Kind::Mono, kWhite,
     {kRed, kWhite}, SRCCOPY, kBlack},
    {"black background gives white", Kind::Colour, kBlack, {kWhite, kBlack}, Kind::Mono, kBlack, {kRed, kBlue},
     SRCCOPY, kWhite},
    {"destination colours play no part", Kind::Colour, kBlue, {kGreen, kTeal}, Kind::Mono, kBlack, {kBlue, kBlue},
     SRCCOPY, kBlack},
    {"invert with the converted bit", Kind::Colour, kTeal, {kGreen, kTeal}, Kind::Mono, kWhite, {kRed, kBlue},
     SRCINVERT, kBlack},
    {"and with the converted bit", Kind::Colour, kRed, {kGreen, kTeal}, Kind::Mono, kWhite, {kRed, kBlue}, SRCAND,
     kBlack},
    {"or with the converted bit", Kind::Colour, kTeal, {kGreen, kTeal}, Kind::Mono, kBlack, {kRed, kBlue}, SRCPAINT,
     kWhite},
    // The background as the source surface stores it: 5 bits keep 250 as 255 and 2 as 0.
    {"16-bit source matches its stored background", Kind::Dib16, RGB(250, 2, 0), {kGreen, RGB(250, 2, 0)},
     Kind::Mono, kBlack, {kRed, kBlue}, SRCCOPY, kWhite},
    {"16-bit source, another stored colour", Kind::Dib16, RGB(240, 2, 0), {kGreen, RGB(250, 2, 0)}, Kind::Mono,
     kWhite, {kRed, kBlue}, SRCCOPY, kBlack},
    // ...and a palette surface its nearest entry: (200, 10, 10) and (255, 0, 0) are one entry.
    {"4-bit source matches its nearest entry", Kind::Dib4, kRed, {kGreen, RGB(200, 10, 10)}, Kind::Mono, kBlack,
     {kRed, kBlue}, SRCCOPY, kWhite},
    {"4-bit source, another entry", Kind::Dib4, RGB(128, 0, 0), {kGreen, RGB(200, 10, 10)}, Kind::Mono, kWhite,
     {kRed, kBlue}, SRCCOPY, kBlack},

    // Same kinds: bits as they are, whatever the colours.
    {"mono to mono keeps 1", Kind::Mono, kWhite, {kBlack, kBlack}, Kind::Mono, kBlack, {kWhite, kBlack}, SRCCOPY,
     kWhite},
    {"mono to mono keeps 0", Kind::Mono, kBlack, {kWhite, kWhite}, Kind::Mono, kWhite, {kBlack, kWhite}, SRCCOPY,
     kBlack},
    {"colour to colour keeps the colour", Kind::Colour, kTeal, {kRed, kTeal}, Kind::Colour, kBlack, {kGreen, kTeal},
     SRCCOPY, kTeal},
    {"colour to colour xor", Kind::Colour, kTeal, {kRed, kTeal}, Kind::Colour, kYellow, {kGreen, kTeal}, SRCINVERT,
     RGB(0xED, 0xCB, 0x56)},
};

TEST(GdiBltRules, MonochromeAndColourConversionTable) {
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " (" + Name(c.from) + " to " + Name(c.to) + ")");
    // One pixel is transferred: the second must stay as it was.
    Surface source(c.from, c.source, c.source, c.sourceDc.text, c.sourceDc.back);
    Surface dest(c.to, c.dest, c.dest, c.destDc.text, c.destDc.back);
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(dest.ok());
    const COLORREF untouched = GetPixel(dest.dc(), 1, 0);
    ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 1, 1, source.dc(), 0, 0, c.rop));
    EXPECT_EQ(GetPixel(dest.dc(), 0, 0), c.expected);
    EXPECT_EQ(GetPixel(dest.dc(), 1, 0), untouched);
    // Stretching applies the same rules to every pixel it makes.
    Surface wide(c.to, c.dest, c.dest, c.destDc.text, c.destDc.back);
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 2, 1, source.dc(), 0, 0, 1, 1, c.rop));
    EXPECT_EQ(GetPixel(wide.dc(), 0, 0), c.expected);
    EXPECT_EQ(GetPixel(wide.dc(), 1, 0), c.expected);
  }
}

TEST(GdiBltRules, PatternAndConvertedSourceCombine) {
  // MERGECOPY is pattern AND source: the monochrome source first becomes the destination's
  // text (0) or background (1) colour, then meets the brush.
  struct Case {
    COLORREF bit;
    COLORREF expected;
  };
  for (const Case c : {Case{kWhite, RGB(0x10, 0x30, 0x06)}, Case{kBlack, RGB(0x12, 0x00, 0x00)}}) {
    Surface source(Kind::Mono, c.bit, c.bit, kBlack, kBlack);
    Surface dest(Kind::Colour, kBlack, kBlack, RGB(0xFF, 0x00, 0x00), RGB(0xF0, 0xF0, 0x0F));
    HBRUSH brush = CreateSolidBrush(kTeal);
    HGDIOBJ old = SelectObject(dest.dc(), brush);
    ASSERT_TRUE(BitBlt(dest.dc(), 0, 0, 2, 1, source.dc(), 0, 0, MERGECOPY));
    EXPECT_EQ(GetPixel(dest.dc(), 0, 0), c.expected);
    EXPECT_EQ(GetPixel(dest.dc(), 1, 0), c.expected);
    SelectObject(dest.dc(), old);
    DeleteObject(brush);
  }
}

}  // namespace
