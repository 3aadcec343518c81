// DIB rows of every uncompressed depth through SetDIBits and GetDIBits: round trips over
// generated pixels, row strides and orientation, colour tables, and headers refused whole.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;
using pgr::gdi::test::DibInfo;

// Bytes in one row: the row's bits rounded up to a whole 32-bit word. Seven pixels at 24 bits are
// 168 bits, (168 + 31) / 32 = 6 words, so 24 bytes, of which the last 3 are padding.
int Stride(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// One pixel format under test. The masks are in red, green, blue order and stay zero for BI_RGB,
// so a check on masks[0] can single out a bit-field layout without looking at the compression.
struct Depth {
  const char* name;
  int bits;
  DWORD compression;
  DWORD masks[3];
};

const Depth kDepths[] = {
    {"1", 1, BI_RGB, {}},
    {"4", 4, BI_RGB, {}},
    {"8", 8, BI_RGB, {}},
    {"16 5-5-5", 16, BI_RGB, {}},
    {"16 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}},
    {"16 4-4-4 high", 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}},
    {"24", 24, BI_RGB, {}},
    {"32", 32, BI_RGB, {}},
    {"32 bit fields", 32, BI_BITFIELDS, {0x00FF0000, 0x0000FF00, 0x000000FF}},
    {"32 10-10-10", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}},
};

// Random pixels for every depth, holding only values the depth keeps exactly: indices into
// the table GetDIBits writes, and for bit fields only bits inside the masks. Padding is zero.
std::vector<std::uint8_t> Generate(const Depth& d, int width, int rows, std::mt19937& rng) {
  const int stride = Stride(width, d.bits);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * rows), 0);
  // Bits a pixel may have set and still come back unchanged. Plain 16-bit pixels lose the top bit
  // and plain 32-bit ones the fourth byte, as neither holds colour. For fields wider than 8 bits
  // the loop below clears the lowest bits: red 0x3FF00000 has 10, so bits 21 and 20 go and
  // 0x3FC00000 stays. For 10-10-10 the result is 0x3FCFF3FC.
  DWORD keep = 0xFFFFFFFF;
  if (d.bits == 16) keep = d.compression == BI_BITFIELDS ? (d.masks[0] | d.masks[1] | d.masks[2]) : 0x7FFF;
  if (d.bits == 32) keep = d.compression == BI_BITFIELDS ? (d.masks[0] | d.masks[1] | d.masks[2]) : 0xFFFFFF;
  // The surface holds 8 bits a channel: a wider field keeps only its top 8.
  if (d.compression == BI_BITFIELDS)
    for (DWORD m : d.masks)
      for (int extra = std::popcount(m) - 8; extra > 0; --extra) keep &= ~((m & (~m + 1)) << (extra - 1));
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = out.data() + y * stride;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = rng();
      if (d.bits <= 8) {
        const int perByte = 8 / d.bits;
        const unsigned index = v & ((1u << d.bits) - 1);
        // The leftmost pixel sits in the highest bits of its byte: at 4 bits x = 0 is shifted by 4
        // and x = 1 by 0; at 1 bit x = 3 is shifted by 4. OR is enough because the buffer starts
        // as zeros.
        row[x / perByte] |= static_cast<std::uint8_t>(index << ((perByte - 1 - x % perByte) * d.bits));
      } else if (d.bits == 24) {
        row[x * 3] = static_cast<std::uint8_t>(v);
        row[x * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
        row[x * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
      } else {
        const std::uint32_t w = v & keep;
        // DIB words are stored lowest byte first; writing byte by byte keeps that order whatever
        // the host's own is.
        for (int b = 0; b < d.bits / 8; ++b) row[x * (d.bits / 8) + b] = static_cast<std::uint8_t>(w >> (8 * b));
      }
    }
  }
  return out;
}

// Pixels go from buffer to bitmap to a second buffer, and both buffers must match byte for byte,
// padding included. This holds only because Generate leaves out values that an 8-bit channel or
// the format itself can't keep.
TEST(GdiDib, EveryDepthRoundTripsExactlyThroughABitmap) {
  std::mt19937 rng(27);
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Depth& d : kDepths) {
    for (int height : {5, -5}) {
      // Width 32 fills its rows exactly at every depth, while 1, 7 and 13 leave padding at most
      // depths, so both kinds of row end are covered.
      for (int width : {1, 7, 13, 32}) {
        SCOPED_TRACE(std::string(d.name) + " width " + std::to_string(width) + " height " +
                     std::to_string(height));
        HBITMAP bitmap = CreateBitmap(width, 5, 1, 32, nullptr);
        DibInfo info(width, height, d.bits, d.compression);
        if (d.compression == BI_BITFIELDS) info.Masks(d.masks[0], d.masks[1], d.masks[2]);
        // The table GetDIBits writes is the one SetDIBits is given, so indices come back.
        ASSERT_NE(GetDIBits(dc, bitmap, 0, 5, nullptr, info.get(), DIB_RGB_COLORS), 0);
        // With null bits GetDIBits just fills in the header and table; the size covers all five
        // rows and is positive for the top-down height too.
        EXPECT_EQ(info.header.biSizeImage, static_cast<DWORD>(Stride(width, d.bits) * 5));
        const auto in = Generate(d, width, 5, rng);
        ASSERT_EQ(SetDIBits(dc, bitmap, 0, 5, in.data(), info.get(), DIB_RGB_COLORS), 5);
        // The filler is not zero, so a row whose padding GetDIBits left unwritten would differ
        // from the input.
        std::vector<std::uint8_t> out(in.size(), 0xAB);
        ASSERT_EQ(GetDIBits(dc, bitmap, 0, 5, out.data(), info.get(), DIB_RGB_COLORS), 5);
        EXPECT_EQ(out, in);
        DeleteObject(bitmap);
      }
    }
  }
  DeleteDC(dc);
}

TEST(GdiDib, ScanLinesRunUpForPositiveHeightsAndDownForNegative) {
  struct Case {
    LONG height;
    UINT start, lines;
    int copied;
    const char* picture;  // rows top to bottom: R, G, B for the buffer's rows 0, 1, 2; . untouched
  };
  const Case cases[] = {
      {3, 0, 3, 3, "BGR"}, {-3, 0, 3, 3, "RGB"}, {3, 1, 2, 2, "GR."},
      {-3, 1, 2, 2, ".RG"}, {3, 2, 9, 1, "R.."}, {-3, 3, 1, 0, "..."},
  };
  const COLORREF colours[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " start " << c.start);
    Canvas canvas(2, 3, RGB(1, 1, 1));
    DibInfo info(2, c.height, 24);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(Stride(2, 24) * 3), 0);
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 2; ++x) {
        // Pixels at 24 bits are stored blue, green, red. The row offset of 8 is Stride(2, 24): 6
        // bytes of pixels and 2 of padding.
        rows[r * 8 + x * 3] = GetBValue(colours[r]);
        rows[r * 8 + x * 3 + 1] = GetGValue(colours[r]);
        rows[r * 8 + x * 3 + 2] = GetRValue(colours[r]);
      }
    EXPECT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), c.start, c.lines, rows.data(), info.get(),
                        DIB_RGB_COLORS),
              c.copied);
    std::string got;
    for (int y = 0; y < 3; ++y) {
      // Column 1 is read rather than column 0, so a wrong pixel step within the row would show as
      // well as a wrong row.
      const COLORREF p = canvas.At(1, y);
      got += p == colours[0] ? 'R' : p == colours[1] ? 'G' : p == colours[2] ? 'B' : '.';
    }
    EXPECT_EQ(got, c.picture);
  }
}

TEST(GdiDib, RowStridesArePaddedToFourBytes) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(40, 2, 1, 32, nullptr);
  struct Case {
    int width, bits;
    DWORD stride;
  };
  // Widths on both sides of a word boundary: 32 pixels at 1 bit just fill 4 bytes and 33 need 8; 5
  // pixels at 24 bits take 15 bytes, padded to 16.
  const Case cases[] = {{1, 1, 4},   {32, 1, 4},  {33, 1, 8},  {1, 4, 4},  {9, 4, 8},
                        {3, 8, 4},   {5, 8, 8},   {1, 16, 4},  {3, 16, 8}, {1, 24, 4},
                        {2, 24, 8},  {5, 24, 16}, {1, 32, 4},  {3, 32, 12}};
  for (const Case& c : cases) {
    DibInfo info(c.width, -2, c.bits);
    // The bitmap stays 40 pixels wide throughout, so the size must come from the width and depth
    // in the header, not from the bitmap.
    ASSERT_NE(GetDIBits(dc, bitmap, 0, 2, nullptr, info.get(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.header.biSizeImage, c.stride * 2) << c.width << "x" << c.bits;
  }
  // With no depth asked for, the bitmap describes itself.
  DibInfo own(0, 0, 0);
  ASSERT_NE(GetDIBits(dc, bitmap, 0, 0, nullptr, own.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(own.header.biWidth, 40);
  EXPECT_EQ(own.header.biHeight, 2);
  EXPECT_EQ(own.header.biBitCount, 32);
  // 40 pixels of 4 bytes in 2 rows: 40 * 4 * 2 = 320.
  EXPECT_EQ(own.header.biSizeImage, 320u);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(GdiDib, ColourTablesMapIndicesAndPixelsToNearestEntries) {
  Canvas canvas(8, 1, RGB(1, 1, 1));
  // 4 bits with a three-entry table: index 5 is past it and shows black.
  DibInfo four(8, 1, 4);
  four.header.biClrUsed = 3;
  four.Entry(0, RGB(10, 20, 30));
  four.Entry(1, RGB(200, 100, 50));
  four.Entry(2, RGB(255, 255, 255));
  // Two pixels a byte, high half first: 0x25 is index 2 and then index 5, the one past the table.
  const std::uint8_t indices[4] = {0x01, 0x25, 0x10, 0x22};
  ASSERT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 1, indices, four.get(), DIB_RGB_COLORS), 1);
  const COLORREF want[8] = {RGB(10, 20, 30),   RGB(200, 100, 50), RGB(255, 255, 255), RGB(0, 0, 0),
                            RGB(200, 100, 50), RGB(10, 20, 30),   RGB(255, 255, 255), RGB(255, 255, 255)};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(canvas.At(x, 0), want[x]) << x;

  // Out to one bit: the table is written black then white, each pixel its nearer entry.
  DibInfo one(8, 1, 1);
  // Both entries start as a grey that is neither black nor white, so the checks on the table below
  // pass only if GetDIBits replaced them.
  one.Entry(0, RGB(9, 9, 9));
  one.Entry(1, RGB(9, 9, 9));
  std::uint8_t bits[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 1, bits, one.get(), DIB_RGB_COLORS), 1);
  // In squared channel differences (200, 100, 50) is 52500 from black and 69075 from white,
  // although its red alone is closer to white.
  EXPECT_EQ(bits[0], 0x23);  // 0 0 1 0 0 0 1 1: (200, 100, 50) is nearer black
  EXPECT_EQ(bits[1] | bits[2] | bits[3], 0);  // padding cleared
  RGBQUAD q[2];
  std::memcpy(q, one.tail, sizeof q);
  // ORing the channels gives 0 only if all three are 0; ANDing them in the next check gives 255
  // only if all three are 255.
  EXPECT_EQ(q[0].rgbRed | q[0].rgbGreen | q[0].rgbBlue, 0);
  EXPECT_EQ(q[1].rgbRed & q[1].rgbGreen & q[1].rgbBlue, 255);

  // 5-6-5 values widen by repeating their top bits, so full scale is 255.
  DibInfo wide(2, 1, 16, BI_BITFIELDS);
  wide.Masks(0xF800, 0x07E0, 0x001F);
  // 0x0841 holds red 1, green 2 and blue 1. Five bits widen as (1 << 3) | (1 >> 2) = 8 and six as
  // (2 << 2) | (2 >> 4) = 8, so the three channels agree.
  const std::uint16_t px[2] = {0xF800, 0x0841};
  ASSERT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 1, px, wide.get(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(canvas.At(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(canvas.At(1, 0), RGB(8, 8, 8));
}

TEST(GdiDib, HeadersNotTakenAreRefusedWithNothingWritten) {
  struct Case {
    const char* name;
    // Applied to a valid 4 x 2 header at 16 bits, so what the case changes is the reason for the
    // refusal. The last case differs: its 8-bit header is acceptable and the usage value 2 is what
    // must be refused.
    void (*spoil)(DibInfo&);
    UINT usage;
  };
  const Case cases[] = {
      {"zero width", [](DibInfo& i) { i.header.biWidth = 0; }, DIB_RGB_COLORS},
      {"negative width", [](DibInfo& i) { i.header.biWidth = -4; }, DIB_RGB_COLORS},
      {"zero height", [](DibInfo& i) { i.header.biHeight = 0; }, DIB_RGB_COLORS},
      {"two planes", [](DibInfo& i) { i.header.biPlanes = 2; }, DIB_RGB_COLORS},
      {"bit count 2", [](DibInfo& i) { i.header.biBitCount = 2; }, DIB_RGB_COLORS},
      {"bit count 15", [](DibInfo& i) { i.header.biBitCount = 15; }, DIB_RGB_COLORS},
      {"run-length", [](DibInfo& i) { i.header.biCompression = 1; }, DIB_RGB_COLORS},
      {"short header", [](DibInfo& i) { i.header.biSize = 12; }, DIB_RGB_COLORS},
      {"bit fields at 24",
       [](DibInfo& i) {
         i.header.biBitCount = 24;
         i.header.biCompression = BI_BITFIELDS;
         // These masks are well formed, which leaves the 24-bit depth as the thing refused.
         i.Masks(0xFF0000, 0xFF00, 0xFF);
       },
       DIB_RGB_COLORS},
      {"zero mask",
       [](DibInfo& i) {
         i.header.biCompression = BI_BITFIELDS;
         i.Masks(0xF800, 0, 0x1F);
       },
       DIB_RGB_COLORS},
      {"overlapping masks",
       [](DibInfo& i) {
         i.header.biCompression = BI_BITFIELDS;
         // 0xFC00 and 0x07E0 share bit 10 (0x0400).
         i.Masks(0xFC00, 0x07E0, 0x001F);
       },
       DIB_RGB_COLORS},
      {"split mask",
       [](DibInfo& i) {
         i.header.biCompression = BI_BITFIELDS;
         // Red has a gap between bit 0 and bit 11. Blue gives up bit 0 so that the masks don't
         // overlap and only the gap is wrong.
         i.Masks(0xF801, 0x07E0, 0x001E);
       },
       DIB_RGB_COLORS},
      {"table past the depth",
       [](DibInfo& i) {
         i.header.biBitCount = 1;
         // One bit can index two entries, so a table of three is too long.
         i.header.biClrUsed = 3;
       },
       DIB_RGB_COLORS},
      {"unknown table usage", [](DibInfo& i) { i.header.biBitCount = 8; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(4, 2, RGB(1, 2, 3));
    DibInfo info(4, 2, 16);
    c.spoil(info);
    const std::vector<std::uint8_t> in(64, 0x55);
    // Cleared before each call, so an error code left by an earlier call can't satisfy the check.
    SetLastError(0);
    EXPECT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 2, in.data(), info.get(), c.usage), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.At(x, y), RGB(1, 2, 3));

    // A copy of the whole structure: a refused GetDIBits must leave the header and the table as
    // they were, not just the pixel buffer.
    const DibInfo before = info;
    std::vector<std::uint8_t> out(64, 0xAB);
    SetLastError(0);
    EXPECT_EQ(GetDIBits(canvas.dc(), canvas.bitmap(), 0, 2, out.data(), info.get(), c.usage), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xAB));
    EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
  }
}

TEST(GdiDib, StaleBitmapsAndMissingBitsFail) {
  Canvas canvas(2, 2);
  DibInfo info(2, 2, 32);
  std::uint8_t buffer[16]{};
  HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
  DeleteObject(gone);
  EXPECT_EQ(SetDIBits(canvas.dc(), gone, 0, 2, buffer, info.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetDIBits(canvas.dc(), gone, 0, 2, buffer, info.get(), DIB_RGB_COLORS), 0);
  // Null bits are an error here, unlike in GetDIBits, where they ask for the header alone.
  EXPECT_EQ(SetDIBits(canvas.dc(), canvas.bitmap(), 0, 2, nullptr, info.get(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Sections of every depth: what is written into their memory is what the DC draws from, and
// what the DC draws lands in their memory in their own layout.
TEST(GdiDib, SectionsOfEveryDepthShareTheirMemoryWithTheDc) {
  std::mt19937 rng(37);
  HDC screen = CreateCompatibleDC(nullptr);
  for (const Depth& d : kDepths) {
    for (int height : {3, -3}) {
      SCOPED_TRACE(std::string(d.name) + " height " + std::to_string(height));
      const int width = 11;
      DibInfo info(width, height, d.bits, d.compression);
      if (d.compression == BI_BITFIELDS) info.Masks(d.masks[0], d.masks[1], d.masks[2]);
      // Blue is 255 - i, so no two entries are equal. Matching a colour back to the table then
      // gives the index it came from, which the exact comparison of drawn bytes needs.
      if (d.bits <= 8)
        for (int i = 0; i < (1 << d.bits); ++i)
          info.Entry(i, RGB((i * 37) & 0xFF, (i * 91 + 5) & 0xFF, 255 - i));
      void* memory = nullptr;
      HBITMAP section = CreateDIBSection(screen, info.get(), DIB_RGB_COLORS, &memory, nullptr, 0);
      ASSERT_NE(section, nullptr);
      const std::size_t size = static_cast<std::size_t>(Stride(width, d.bits) * 3);
      auto* bytes = static_cast<std::uint8_t*>(memory);
      // A fresh section is all zero bits: table entry 0 for the indexed depths.
      EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), std::vector<std::uint8_t>(size, 0));

      DIBSECTION ds{};
      ASSERT_EQ(GetObjectW(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
      EXPECT_EQ(ds.dsBm.bmBitsPixel, d.bits);
      EXPECT_EQ(ds.dsBm.bmWidthBytes, Stride(width, d.bits));
      EXPECT_EQ(ds.dsBmih.biHeight, height);
      // The 8-8-8 masks describe the same layout as plain 32-bit BI_RGB, so how the section
      // reports that layout is left unchecked.
      if (d.compression == BI_BITFIELDS && d.masks[0] != 0x00FF0000) {
        EXPECT_EQ(ds.dsBmih.biCompression, BI_BITFIELDS);
        EXPECT_EQ(ds.dsBitfields[1], d.masks[1]);
      }

      // Memory to DC: the same rows through SetDIBits into a plain bitmap look the same.
      const auto rows = Generate(d, width, 3, rng);
      // Written straight into the section's memory with no GDI call in between; the GetDIBits
      // below has to see it.
      std::memcpy(memory, rows.data(), size);
      HBITMAP plain = CreateBitmap(width, 3, 1, 32, nullptr);
      ASSERT_EQ(SetDIBits(screen, plain, 0, 3, rows.data(), info.get(), DIB_RGB_COLORS), 3);
      // Both bitmaps are read out in one common format, 32-bit top-down, so they compare by colour
      // whatever the section's own depth and row order.
      DibInfo wide(width, -3, 32);
      std::vector<std::uint8_t> fromSection(static_cast<std::size_t>(width * 12)), fromPlain(fromSection.size());
      ASSERT_EQ(GetDIBits(screen, section, 0, 3, fromSection.data(), wide.get(), DIB_RGB_COLORS), 3);
      ASSERT_EQ(GetDIBits(screen, plain, 0, 3, fromPlain.data(), wide.get(), DIB_RGB_COLORS), 3);
      EXPECT_EQ(fromSection, fromPlain);

      // DC to memory: a copy drawn over a cleared section rewrites the same bits.
      std::memset(memory, 0, size);
      HDC sectionDc = CreateCompatibleDC(nullptr);
      HDC plainDc = CreateCompatibleDC(nullptr);
      HGDIOBJ oldSection = SelectObject(sectionDc, section);
      HGDIOBJ oldPlain = SelectObject(plainDc, plain);
      ASSERT_TRUE(BitBlt(sectionDc, 0, 0, width, 3, plainDc, 0, 0, SRCCOPY));
      // A copy, so clearing the fourth bytes for the comparison leaves the section's own memory
      // alone.
      std::vector<std::uint8_t> drawn(bytes, bytes + size);
      // Drawing on the 8-8-8 layout marks the fourth byte opaque (0xFF); it is no colour.
      if (d.bits == 32 && d.masks[0] != 0x3FF00000)
        for (std::size_t i = 3; i < drawn.size(); i += 4) drawn[i] = 0;
      EXPECT_EQ(drawn, rows);
      // The bitmaps leave their DCs before being deleted, as a bitmap still selected into a DC
      // can't be.
      SelectObject(sectionDc, oldSection);
      SelectObject(plainDc, oldPlain);
      DeleteDC(sectionDc);
      DeleteDC(plainDc);

      // A section's own depth reads back with its own table.
      std::vector<std::uint8_t> again(size, 0xAB);
      // In the 8-8-8 layouts the section's fourth bytes may be 0xFF after the drawing, yet rows
      // has 0 there, so GetDIBits must return that byte as zero instead of copying the memory as
      // it is.
      ASSERT_EQ(GetDIBits(screen, section, 0, 3, again.data(), info.get(), DIB_RGB_COLORS), 3);
      EXPECT_EQ(again, rows);
      DeleteObject(plain);
      DeleteObject(section);
    }
  }
  DeleteDC(screen);
}

}  // namespace
