// Pixel-exact checks of the shape and transfer calls on small memory DCs: which pixels
// Windows touches is what callers that draw frames, separators and focus marks rely on.

#include <gtest/gtest.h>

#include <cstring>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"

namespace {

using pgr::gdi::test::Canvas;

// The right and bottom edges of a RECT are exclusive, so {1, 1, 4, 3} paints columns 1 to 3 and
// rows 1 to 2, which is 3 x 2 pixels.
TEST(GdiFill, FillRectCoversLeftTopButNotRightBottom) {
  Canvas c(6, 5);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
  const RECT r{1, 1, 4, 3};
  ASSERT_TRUE(FillRect(c.dc(), &r, brush));
  EXPECT_EQ(c.Picture(),
            "......\n"
            ".###..\n"
            ".###..\n"
            "......\n"
            "......\n");
  DeleteObject(brush);
}

// FillRect accepts a small integer in place of a brush handle. The index is raised by one because
// index 0 is a valid system colour and would otherwise look like a null handle.
TEST(GdiFill, FillRectTakesASystemColourIndexPlusOne) {
  Canvas c(3, 3);
  const RECT r{0, 0, 3, 3};
  ASSERT_TRUE(FillRect(c.dc(), &r, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1))));
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_BTNFACE));
  // A real brush handle goes through the same parameter and must not be mistaken for an index.
  ASSERT_TRUE(FillRect(c.dc(), &r, GetSysColorBrush(COLOR_HIGHLIGHT)));
  EXPECT_EQ(c.At(2, 2), RGB(51, 153, 255));
}

// The stock DC_BRUSH has no colour of its own: the fill takes whatever SetDCBrushColor last stored
// in the DC it draws on.
TEST(GdiFill, DcBrushFollowsTheDcBrushColour) {
  Canvas c(2, 2);
  SetDCBrushColor(c.dc(), RGB(12, 34, 56));
  const RECT r{0, 0, 2, 2};
  FillRect(c.dc(), &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  EXPECT_EQ(c.At(0, 0), RGB(12, 34, 56));
}

TEST(GdiFill, FrameAndInvert) {
  Canvas c(6, 5);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  const RECT r{0, 0, 5, 4};
  FrameRect(c.dc(), &r, black);
  EXPECT_EQ(c.Picture(),
            "#####.\n"
            "#...#.\n"
            "#...#.\n"
            "#####.\n"
            "......\n");
  const RECT inner{1, 1, 4, 3};
  // The frame is one pixel wide, so this turns exactly its white inside black and leaves the whole
  // 5 x 4 box black. Inverting the full box next must then give white everywhere.
  InvertRect(c.dc(), &inner);
  EXPECT_EQ(c.At(2, 2), RGB(0, 0, 0));
  InvertRect(c.dc(), &r);
  EXPECT_EQ(c.At(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(c.At(2, 2), RGB(255, 255, 255));
  // Outside r, whose last column is 4 and last row 3, so neither the frame nor the inversions
  // reach it.
  EXPECT_EQ(c.At(5, 4), RGB(255, 255, 255));
}

// The box 1, 1, 6, 5 excludes its right and bottom edge: the pen takes the ring of columns 1 to 5
// and rows 1 to 4, and the brush gets columns 2 to 4 and rows 2 to 3.
TEST(GdiShapes, RectangleFramesWithThePenAndFillsInside) {
  Canvas c(7, 6);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(c.dc(), red);
  ASSERT_TRUE(Rectangle(c.dc(), 1, 1, 6, 5));
  EXPECT_EQ(c.At(1, 1), RGB(0, 0, 0));
  EXPECT_EQ(c.At(5, 4), RGB(0, 0, 0));
  EXPECT_EQ(c.At(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(c.At(4, 3), RGB(255, 0, 0));
  EXPECT_EQ(c.At(6, 5), RGB(255, 255, 255));
  // Measured against white, the red inside counts as ink just like the black frame, so the picture
  // shows the full extent of the shape.
  EXPECT_EQ(c.Picture(RGB(255, 255, 255)),
            ".......\n"
            ".#####.\n"
            ".#####.\n"
            ".#####.\n"
            ".#####.\n"
            ".......\n");
  // A brush has to leave the DC before it is deleted; selecting a stock brush releases it.
  SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

// With a pen the box 1, 1, 5, 4 would reach column 4 and row 3. Without one the fill stops a
// further column and row short, at column 3 and row 2.
TEST(GdiShapes, RectangleWithoutPenFillsOnePixelLess) {
  Canvas c(6, 5);
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  SelectObject(c.dc(), GetStockObject(BLACK_BRUSH));
  Rectangle(c.dc(), 1, 1, 5, 4);
  EXPECT_EQ(c.Picture(),
            "......\n"
            ".###..\n"
            ".###..\n"
            "......\n"
            "......\n");
}

// The blue canvas tells an untouched inside from one filled with white.
TEST(GdiShapes, HollowBrushLeavesTheInside) {
  Canvas c(5, 5, RGB(0, 0, 255));
  SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(c.dc(), 0, 0, 5, 5);
  EXPECT_EQ(c.At(2, 2), RGB(0, 0, 255));
  EXPECT_EQ(c.At(0, 2), RGB(0, 0, 0));
}

// The first line paints columns 1 to 4 of row 1. Pixel (5, 1) is black only because the second
// line starts there, and that line in turn leaves out (5, 3), where the current position ends up.
TEST(GdiLines, LineToLeavesOutTheEndPointAndMovesThePosition) {
  Canvas c(6, 4);
  MoveToEx(c.dc(), 1, 1, nullptr);
  ASSERT_TRUE(LineTo(c.dc(), 5, 1));
  ASSERT_TRUE(LineTo(c.dc(), 5, 3));
  EXPECT_EQ(c.Picture(),
            "......\n"
            ".#####\n"
            ".....#\n"
            "......\n");
  POINT p{};
  GetCurrentPositionEx(c.dc(), &p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 3);
}

TEST(GdiLines, DiagonalAndPolyline) {
  Canvas c(5, 5);
  const POINT points[] = {{0, 0}, {4, 4}, {4, 0}};
  ASSERT_TRUE(Polyline(c.dc(), points, 3));
  EXPECT_EQ(c.Picture(),
            "#....\n"
            ".#..#\n"
            "..#.#\n"
            "...##\n"
            "....#\n");
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(c.At(3, 3), RGB(0, 0, 0));
  EXPECT_EQ(c.At(4, 4), RGB(0, 0, 0));  // start of the second segment
  EXPECT_EQ(c.At(4, 1), RGB(0, 0, 0));
  EXPECT_EQ(c.At(4, 0), RGB(255, 255, 255));  // the final end point stays out
}

TEST(GdiLines, PenColourDotStyleAndXorMix) {
  Canvas c(12, 3);
  HPEN dotted = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(c.dc(), dotted);
  MoveToEx(c.dc(), 0, 0, nullptr);
  LineTo(c.dc(), 12, 0);
  // Twelve columns and the line break make 13 characters: the dot style runs three pixels on,
  // three off.
  EXPECT_EQ(c.Picture().substr(0, 13), "###...###...\n");
  EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));

  SelectObject(c.dc(), GetStockObject(WHITE_PEN));
  SetROP2(c.dc(), R2_XORPEN);
  // The position has to be set again before each pass, since LineTo leaves it at the end of the
  // line. The second pass then hits the same four pixels and XOR restores them.
  MoveToEx(c.dc(), 0, 2, nullptr);
  LineTo(c.dc(), 4, 2);
  EXPECT_EQ(c.At(0, 2), RGB(0, 0, 0));  // white XOR white
  MoveToEx(c.dc(), 0, 2, nullptr);
  LineTo(c.dc(), 4, 2);
  EXPECT_EQ(c.At(0, 2), RGB(255, 255, 255));

  // The XOR mix is still set here, yet a null pen changes no pixel under it.
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  MoveToEx(c.dc(), 0, 1, nullptr);
  LineTo(c.dc(), 12, 1);
  EXPECT_EQ(c.At(5, 1), RGB(255, 255, 255));
  SelectObject(c.dc(), old);
  DeleteObject(dotted);
}

// The one-pixel border is inverted only where x + y is even: (4, 0) is, (5, 0) is not, (5, 1) is
// again. Drawing the same rectangle twice inverts the same pixels and so removes the mark.
TEST(GdiFocus, DrawFocusRectIsADottedInversionThatUndoesItself) {
  Canvas c(6, 5);
  const RECT r{0, 0, 6, 5};
  ASSERT_TRUE(DrawFocusRect(c.dc(), &r));
  EXPECT_EQ(c.Picture(),
            "#.#.#.\n"
            ".....#\n"
            "#.....\n"
            ".....#\n"
            "#.#.#.\n");
  ASSERT_TRUE(DrawFocusRect(c.dc(), &r));
  // An empty rectangle from Ink means no pixel differs from the background any more.
  EXPECT_EQ(c.Ink(), (RECT{0, 0, 0, 0}));
}

// The edge is two rings of one pixel each, with different colours for top-left and bottom-right.
// BF_MIDDLE fills what is left, and BF_ADJUST shrinks r by 2 on each side, from {0, 0, 6, 5} to
// {2, 2, 4, 3}.
TEST(GdiEdge, SunkenEdgeUsesTheSystemColoursAndAdjusts) {
  Canvas c(6, 5);
  RECT r{0, 0, 6, 5};
  ASSERT_TRUE(DrawEdge(c.dc(), &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | BF_ADJUST));
  EXPECT_EQ(c.At(0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(c.At(5, 4), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(c.At(0, 4), GetSysColor(COLOR_BTNHIGHLIGHT));  // the corner belongs to the bottom
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(c.At(4, 3), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(c.At(2, 2), GetSysColor(COLOR_BTNFACE));
  EXPECT_TRUE((r.left == 2 && r.top == 2 && r.right == 4 && r.bottom == 3));
}

TEST(GdiClip, ClipRectanglesAndViewportOrigin) {
  Canvas c(6, 4);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  EXPECT_EQ(IntersectClipRect(c.dc(), 1, 0, 5, 4), SIMPLEREGION);
  // Cutting columns 2 to 3 and rows 1 to 2 out of the middle leaves a ring, which no single
  // rectangle describes, hence the change of region type.
  EXPECT_EQ(ExcludeClipRect(c.dc(), 2, 1, 4, 3), COMPLEXREGION);
  const RECT all{0, 0, 6, 4};
  FillRect(c.dc(), &all, black);
  EXPECT_EQ(c.Picture(),
            ".####.\n"
            ".#..#.\n"
            ".#..#.\n"
            ".####.\n");
  RECT box{};
  // The box is the bound of the ring, so the hole shows only in the returned type.
  EXPECT_EQ(GetClipBox(c.dc(), &box), COMPLEXREGION);
  EXPECT_TRUE((box.left == 1 && box.right == 5 && box.top == 0 && box.bottom == 4));

  SelectClipRgn(c.dc(), nullptr);
  c.Clear(RGB(255, 255, 255));
  // Logical (0, 0) is now device (2, 1). Canvas::At reads device pixels while GetPixel takes
  // logical ones, so the two checks below name the same pixel.
  SetViewportOrgEx(c.dc(), 2, 1, nullptr);
  const RECT one{0, 0, 1, 1};
  FillRect(c.dc(), &one, black);
  EXPECT_EQ(c.At(2, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc(), 0, 0), RGB(0, 0, 0));
  // Logical (10, 10) is device (12, 11), outside the 6 x 4 bitmap.
  EXPECT_EQ(GetPixel(c.dc(), 10, 10), CLR_INVALID);
}

TEST(GdiBlt, CopiesWithOffsetsAndRasterOperations) {
  Canvas src(4, 4);
  Canvas dst(6, 6, RGB(0, 0, 255));
  SetPixel(src.dc(), 1, 1, RGB(255, 0, 0));
  SetPixel(src.dc(), 2, 2, RGB(0, 255, 0));
  // Source (1, 1) lands on (3, 3), a shift of 2 both ways. The 2 x 2 block ends at column and row
  // 4, so (5, 5) and (2, 2) keep the blue.
  ASSERT_TRUE(BitBlt(dst.dc(), 3, 3, 2, 2, src.dc(), 1, 1, SRCCOPY));
  EXPECT_EQ(dst.At(3, 3), RGB(255, 0, 0));
  EXPECT_EQ(dst.At(4, 4), RGB(0, 255, 0));
  EXPECT_EQ(dst.At(4, 3), RGB(255, 255, 255));
  EXPECT_EQ(dst.At(5, 5), RGB(0, 0, 255));
  EXPECT_EQ(dst.At(2, 2), RGB(0, 0, 255));

  struct Case {
    DWORD rop;
    COLORREF expected;
  } cases[] = {
      {SRCAND, RGB(0x10, 0x20, 0x00) & RGB(0xF0, 0x30, 0x0F)},
      {SRCPAINT, RGB(0x10, 0x20, 0x00) | RGB(0xF0, 0x30, 0x0F)},
      {SRCINVERT, RGB(0x10, 0x20, 0x00) ^ RGB(0xF0, 0x30, 0x0F)},
      {NOTSRCCOPY, RGB(0xEF, 0xDF, 0xFF)},
      {DSTINVERT, RGB(0x0F, 0xCF, 0xF0)},
      {BLACKNESS, RGB(0, 0, 0)},
      {WHITENESS, RGB(255, 255, 255)},
  };
  // Fresh 1 x 1 canvases for each operation keep one result from feeding the next. The expected
  // values combine whole COLORREFs, as the operations work bit by bit: SRCINVERT gives 0x10 ^ 0xF0
  // = 0xE0 in red.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rop);
    Canvas s(1, 1, RGB(0x10, 0x20, 0x00));
    Canvas d(1, 1, RGB(0xF0, 0x30, 0x0F));
    ASSERT_TRUE(BitBlt(d.dc(), 0, 0, 1, 1, s.dc(), 0, 0, k.rop));
    EXPECT_EQ(d.At(0, 0), k.expected);
  }
}

// The row 0, 10, 20, 30, 40 must become 0, 0, 10, 20, 30. Copying in place from left to right
// would read pixels already overwritten and smear the first value over the row.
TEST(GdiBlt, OverlappingCopyWithinOneImage) {
  Canvas c(5, 1);
  for (int x = 0; x < 5; ++x) SetPixel(c.dc(), x, 0, RGB(x * 10, 0, 0));
  ASSERT_TRUE(BitBlt(c.dc(), 1, 0, 4, 1, c.dc(), 0, 0, SRCCOPY));
  for (int x = 1; x < 5; ++x) EXPECT_EQ(c.At(x, 0), RGB((x - 1) * 10, 0, 0)) << x;
}

TEST(GdiBlt, MonochromeSourceTakesTheDestinationColours) {
  // Rows padded to 16 bits: 1010 0000 / 0101 0000.
  const BYTE bits[] = {0xA0, 0x00, 0x50, 0x00};
  HBITMAP mono = CreateBitmap(4, 2, 1, 1, bits);
  HDC monoDc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(monoDc, mono);
  Canvas c(4, 2);
  SetTextColor(c.dc(), RGB(255, 0, 0));  // for 0 bits
  SetBkColor(c.dc(), RGB(0, 255, 0));    // for 1 bits
  // 0xA0 sets columns 0 and 2 of the top row, 0x50 columns 1 and 3 of the bottom row. The colours
  // come from the destination DC, not from the DC holding the bitmap.
  ASSERT_TRUE(BitBlt(c.dc(), 0, 0, 4, 2, monoDc, 0, 0, SRCCOPY));
  EXPECT_EQ(c.At(0, 0), RGB(0, 255, 0));
  EXPECT_EQ(c.At(1, 0), RGB(255, 0, 0));
  EXPECT_EQ(c.At(1, 1), RGB(0, 255, 0));

  // Colour to monochrome: the source's background colour becomes white, the rest black.
  SetBkColor(c.dc(), RGB(0, 255, 0));
  ASSERT_TRUE(BitBlt(monoDc, 0, 0, 4, 2, c.dc(), 0, 0, SRCCOPY));
  // The round trip gives back the original bits: (0, 0) was green, the background colour, and (1,
  // 0) was red.
  EXPECT_EQ(GetPixel(monoDc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(monoDc, 1, 0), RGB(0, 0, 0));
  SelectObject(monoDc, old);
  DeleteDC(monoDc);
  DeleteObject(mono);
}

TEST(GdiBlt, StretchDoublesPixelsAndMirrors) {
  Canvas src(2, 1);
  SetPixel(src.dc(), 0, 0, RGB(0, 0, 0));
  Canvas dst(4, 2);
  ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 4, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dst.Picture(),
            "##..\n"
            "##..\n");
  // A negative width runs leftwards from column 3 to column 0, so the black source pixel ends up
  // on the right. The copy covers all of dst, so the earlier picture needs no clearing.
  ASSERT_TRUE(StretchBlt(dst.dc(), 3, 0, -4, 2, src.dc(), 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(dst.Picture(),
            "..##\n"
            "..##\n");
}

TEST(GdiBlt, PatBltUsesTheSelectedBrush) {
  Canvas c(4, 2);
  HBRUSH brush = CreateSolidBrush(RGB(0, 128, 0));
  SelectObject(c.dc(), brush);
  ASSERT_TRUE(PatBlt(c.dc(), 1, 0, 2, 2, PATCOPY));
  EXPECT_EQ(c.At(1, 1), RGB(0, 128, 0));
  EXPECT_EQ(c.At(3, 1), RGB(255, 255, 255));
  ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 1, 1, BLACKNESS));
  EXPECT_EQ(c.At(0, 0), RGB(0, 0, 0));
  // PatBlt has no source DC, so it has to refuse an operation that reads one, whereas BLACKNESS
  // needs neither source nor brush.
  EXPECT_FALSE(PatBlt(c.dc(), 0, 0, 1, 1, SRCCOPY));  // needs a source
  SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

// A positive biHeight means bottom-up: row y sits at memory row 2 - y. With 32-bit pixels and no
// padding, pixel (x, y) is bits[(2 - y) * 2 + x], so (0, 0) is bits[4] and (1, 2) is bits[1].
TEST(GdiDib, BottomUpRowsAreStoredLastRowFirst) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 3;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* raw = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &raw, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  auto* bits = static_cast<DWORD*>(raw);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, dib);
  SetPixel(dc, 0, 0, RGB(0x11, 0x22, 0x33));  // top row
  // The DIB word has red in the high byte of its 24 colour bits, the reverse of a COLORREF; the
  // mask ignores the unused top byte.
  EXPECT_EQ(bits[4] & 0xFFFFFF, 0x112233u);   // memory row 2 of 3, BGRA in memory
  EXPECT_EQ(bits[0] & 0xFFFFFF, 0u);
  // Writes to the memory show through drawing calls.
  bits[1] = 0x00ABCDEF;  // bottom row, right pixel
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(0xAB, 0xCD, 0xEF));
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBits, raw);
  EXPECT_EQ(ds.dsBmih.biHeight, 3);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(dib);
}

TEST(GdiSysColor, TableHoldsTheWindows7Defaults) {
  struct Case {
    int index;
    COLORREF color;
  } cases[] = {
      {COLOR_SCROLLBAR, RGB(200, 200, 200)}, {COLOR_BACKGROUND, RGB(0, 0, 0)},
      {COLOR_WINDOW, RGB(255, 255, 255)},    {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
      {COLOR_HIGHLIGHT, RGB(51, 153, 255)},  {COLOR_HIGHLIGHTTEXT, RGB(255, 255, 255)},
      {COLOR_BTNFACE, RGB(240, 240, 240)},   {COLOR_BTNSHADOW, RGB(160, 160, 160)},
      {COLOR_GRAYTEXT, RGB(109, 109, 109)},  {COLOR_BTNHIGHLIGHT, RGB(255, 255, 255)},
      {COLOR_3DDKSHADOW, RGB(105, 105, 105)}, {COLOR_3DLIGHT, RGB(227, 227, 227)},
      {COLOR_INFOBK, RGB(255, 255, 225)},    {COLOR_HOTLIGHT, RGB(0, 102, 204)},
      {COLOR_GRADIENTACTIVECAPTION, RGB(185, 209, 234)},
      {COLOR_GRADIENTINACTIVECAPTION, RGB(215, 228, 242)},
      {COLOR_MENUBAR, RGB(240, 240, 240)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSysColor(c.index), c.color) << c.index;
    COLORREF brushColor = 0;
    // Reading the colour back out of the brush keeps GetSysColor and GetSysColorBrush in step for
    // each index.
    ASSERT_TRUE(pgr::gdi::SolidColorOf(GetSysColorBrush(c.index), &brushColor)) << c.index;
    EXPECT_EQ(brushColor, c.color) << c.index;
  }
  // Index 25 belongs to no system colour, and 30, COLOR_MENUBAR, is the last one, so neither call
  // has a brush to return.
  EXPECT_EQ(GetSysColorBrush(25), nullptr);
  EXPECT_EQ(GetSysColorBrush(31), nullptr);
}

TEST(GdiImageDc, DrawsAtItsOriginInsideItsBaseClip) {
  QImage surface(8, 6, QImage::Format_RGB32);
  surface.fill(Qt::white);
  HDC dc = pgr::gdi::CreateDCOnImage(&surface);
  pgr::gdi::SetDCOrigin(dc, 2, 1);
  const RECT clip{2, 1, 6, 4};
  // The base clip is in image pixels and is not moved by the origin: it leaves columns 2 to 5 and
  // rows 1 to 3, the 4 x 3 = 12 pixels counted below.
  pgr::gdi::SetDCBaseClip(dc, &clip);
  const RECT all{-10, -10, 100, 100};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  int black = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      if (surface.pixel(x, y) == 0xFF000000u) ++black;
  EXPECT_EQ(black, 12);
  EXPECT_EQ(surface.pixel(2, 1), 0xFF000000u);
  EXPECT_EQ(surface.pixel(1, 1), 0xFFFFFFFFu);
  // The program's clip cannot leave the base clip.
  SelectClipRgn(dc, nullptr);
  SetPixel(dc, 0, 0, RGB(255, 0, 0));
  EXPECT_EQ(surface.pixel(2, 1), 0xFFFF0000u);
  // Logical (5, 0) is image pixel (7, 1): inside the 8 x 6 image but right of the base clip, so
  // the call reports failure.
  EXPECT_EQ(SetPixel(dc, 5, 0, RGB(0, 0, 0)), CLR_INVALID);
  // A bitmap cannot be selected into a DC on a caller's image.
  HBITMAP bitmap = CreateBitmap(1, 1, 1, 32, nullptr);
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
  // The refused bitmap was never selected, so it can be deleted without restoring anything in the
  // DC.
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
