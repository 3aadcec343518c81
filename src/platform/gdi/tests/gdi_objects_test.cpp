// Handle rules of the drawing layer: checked values, stale and stock handles, selection
// bookkeeping, saved DC states and device capabilities.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;

// Gives the numeric value of a handle, so that its range can be checked.
std::uintptr_t Value(const void* h) { return reinterpret_cast<std::uintptr_t>(h); }

TEST(GdiHandles, ValuesFitIn31BitsAndAreNeverReusedAsTheSameValue) {
  HBRUSH first = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_NE(first, nullptr);
  // 0x80000000 is the first value that needs a 32nd bit. A handle below it stays positive when
  // code keeps it in a signed 32-bit integer.
  EXPECT_LT(Value(first), 0x80000000u);
  ASSERT_TRUE(DeleteObject(first));
  // The freed slot is reused with a new generation: the old value stays dead.
  HBRUSH second = CreateSolidBrush(RGB(4, 5, 6));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(GetObjectType(first), 0u);
  EXPECT_EQ(GetObjectType(second), OBJ_BRUSH);
  EXPECT_TRUE(DeleteObject(second));
  // Heavy churn never brings a dead value back to life.
  for (int i = 0; i < 20000; ++i) {
    HBRUSH churn = CreateSolidBrush(RGB(7, 7, 7));
    // Both dead values are compared with each new handle. ASSERT stops at the first match, so a
    // failure does not repeat itself for the rest of the 20000 rounds.
    ASSERT_NE(churn, first);
    ASSERT_NE(churn, second);
    DeleteObject(churn);
  }
  EXPECT_EQ(GetObjectType(first), 0u);
}

TEST(GdiHandles, StaleAndForgedHandlesFailCleanly) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(dc));
  SetLastError(0);
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Each call reports a dead DC in its own way: FALSE from DeleteDC, null from SelectObject,
  // CLR_INVALID from the colour setters and 0 from FillRect.
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), nullptr);
  EXPECT_EQ(SetTextColor(dc, RGB(1, 1, 1)), CLR_INVALID);
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);

  // The last value needs 48 bits, so a lookup must not cut a handle down to its low bits before
  // checking it.
  for (std::uintptr_t forged : {std::uintptr_t{1}, std::uintptr_t{0x12345}, std::uintptr_t{0x7FFFFFFF},
                                std::uintptr_t{0xFFFFFFFFFFFFull}}) {
    SCOPED_TRACE(forged);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(forged)));
    EXPECT_EQ(GetObjectW(reinterpret_cast<HGDIOBJ>(forged), 0, nullptr), 0);
  }
  // A brush handle is not a DC.
  HBRUSH brush = CreateSolidBrush(0);
  // The brush is alive at this point, so only a check of the object's kind can refuse it.
  EXPECT_EQ(GetTextColor(reinterpret_cast<HDC>(brush)), CLR_INVALID);
  DeleteObject(brush);
}

TEST(GdiHandles, ThreadsMakeAndDeleteObjectsWithoutMixingHandles) {
  // DIB sections and brushes are also made off the GUI thread; each thread must get back
  // exactly its own objects.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 500; ++i) {
        // Thread number and counter are spread over the three channels, so none of the 2000
        // brushes shares its colour with another: t = 2, i = 300 gives RGB(2, 44, 1). A pixel
        // drawn with another thread's brush therefore shows up as a mismatch.
        const COLORREF color = RGB(t, i & 0xFF, i >> 8);
        HBRUSH brush = CreateSolidBrush(color);
        Canvas canvas(2, 2);
        const RECT r{0, 0, 2, 2};
        FillRect(canvas.dc(), &r, brush);
        if (canvas.At(1, 1) != color) ++mismatches;
        // The first delete must succeed and the second must fail. A second success would mean that
        // the value still named a live object, possibly one that belongs to another thread.
        if (!DeleteObject(brush) || DeleteObject(brush)) ++mismatches;
      }
    });
  }
  // The threads hold a reference to the counter, so they must all end before it is read or goes
  // out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(GdiHandles, StockObjectsSurviveDeleteObject) {
  const int stock[] = {WHITE_BRUSH, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH,
                       WHITE_PEN, BLACK_PEN, NULL_PEN, DEFAULT_GUI_FONT, SYSTEM_FONT, ANSI_VAR_FONT,
                       DC_BRUSH, DC_PEN};
  for (int index : stock) {
    SCOPED_TRACE(index);
    HGDIOBJ h = GetStockObject(index);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetStockObject(index), h);
    EXPECT_TRUE(DeleteObject(h));  // TRUE, as Windows answers, and nothing happens
    // The TRUE above does not tell a real deletion from an ignored one; the object type does.
    EXPECT_NE(GetObjectType(h), 0u);
  }
  // System colour brushes follow the same rule as stock objects: they are shared, and deleting one
  // leaves the handle valid.
  HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
  EXPECT_TRUE(DeleteObject(face));
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), face);
  EXPECT_EQ(GetObjectType(face), OBJ_BRUSH);
}

TEST(GdiHandles, StockBrushesAndPensDescribeThemselves) {
  struct Case {
    int index;
    UINT style;
    COLORREF color;
  } brushes[] = {{WHITE_BRUSH, BS_SOLID, RGB(255, 255, 255)}, {LTGRAY_BRUSH, BS_SOLID, RGB(192, 192, 192)},
                 {GRAY_BRUSH, BS_SOLID, RGB(128, 128, 128)}, {DKGRAY_BRUSH, BS_SOLID, RGB(64, 64, 64)},
                 {BLACK_BRUSH, BS_SOLID, RGB(0, 0, 0)},      {NULL_BRUSH, BS_NULL, 0}};
  for (const Case& c : brushes) {
    LOGBRUSH lb{};
    // GetObjectW answers with the number of bytes it wrote, so a full structure is the sign of
    // success.
    ASSERT_EQ(GetObjectW(GetStockObject(c.index), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbStyle, c.style) << c.index;
    EXPECT_EQ(lb.lbColor, c.color) << c.index;
  }
  LOGPEN lp{};
  ASSERT_EQ(GetObjectW(GetStockObject(NULL_PEN), sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_NULL));
  // Both names stand for the same stock index, so there is one object and one handle.
  EXPECT_EQ(GetStockObject(HOLLOW_BRUSH), GetStockObject(NULL_BRUSH));
}

TEST(GdiSelect, ReturnsThePreviousObjectOfEachKind) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  LOGFONTW lf{};
  // A negative height asks for the character height; a positive one would ask for the cell height.
  lf.lfHeight = -12;
  HFONT font = CreateFontIndirectW(&lf);

  // A new DC holds the defaults Windows gives it.
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));

  // Each kind of object has a place of its own in the DC, so selecting the pen and the font must
  // leave the brush selected, as the check after the three calls shows.
  EXPECT_EQ(SelectObject(dc, brush), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
  // Putting the defaults back returns the test's own objects, and it leaves none of them selected
  // when they are deleted below.
  EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_BRUSH)), brush);
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
  EXPECT_EQ(SelectObject(dc, GetStockObject(SYSTEM_FONT)), font);

  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(font));
  DeleteDC(dc);
}

TEST(GdiSelect, MemoryDcStartsWithAMonochromeOneByOneBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ initial = GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(initial, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // ...so a bitmap "compatible" with it is monochrome, the classic Windows trap.
  HBITMAP mono = CreateCompatibleBitmap(dc, 8, 8);
  ASSERT_EQ(GetObjectW(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  HDC screenLike = CreateCompatibleDC(nullptr);
  HBITMAP color = CreateBitmap(4, 4, 1, 32, nullptr);
  // A memory DC takes its colour depth from the bitmap selected into it, so from here on this one
  // counts as a 32-bit device.
  SelectObject(screenLike, color);
  HBITMAP compatible = CreateCompatibleBitmap(screenLike, 8, 8);
  ASSERT_EQ(GetObjectW(compatible, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // Eight pixels of 4 bytes each make a row of 32 bytes.
  EXPECT_EQ(bm.bmWidthBytes, 32);

  EXPECT_EQ(SelectObject(dc, mono), initial);
  EXPECT_EQ(SelectObject(dc, initial), mono);
  // The 32-bit bitmap is still selected here. Deleting its DC first releases it; otherwise
  // DeleteObject below would refuse it.
  DeleteDC(screenLike);
  DeleteDC(dc);
  for (HBITMAP b : {mono, color, compatible}) EXPECT_TRUE(DeleteObject(b));
}

TEST(GdiSelect, ABitmapLivesInOneDcAndCannotBeDeletedThere) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  HGDIOBJ oldA = SelectObject(a, bitmap);
  ASSERT_NE(oldA, nullptr);
  SetLastError(0);
  // The bitmap is held by the first DC, so the second gets null and deletion is refused, while the
  // bitmap itself stays valid.
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(GetObjectType(bitmap), OBJ_BITMAP);
  SelectObject(a, oldA);
  // Once the first DC has taken back its old bitmap, nothing holds this one and the second DC may
  // select it.
  EXPECT_NE(SelectObject(b, bitmap), nullptr);
  DeleteDC(b);  // deleting the DC releases the bitmap
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteDC(a);
}

TEST(GdiSelect, ADeletedBrushStillSelectedKeepsDrawing) {
  Canvas canvas(4, 4);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ old = SelectObject(canvas.dc(), brush);
  EXPECT_TRUE(DeleteObject(brush));
  SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
  // PATCOPY fills with the selected brush, so blue pixels show that the DC still has a working
  // brush after its handle was deleted.
  EXPECT_TRUE(PatBlt(canvas.dc(), 0, 0, 4, 4, PATCOPY));
  EXPECT_EQ(canvas.At(3, 3), RGB(0, 0, 255));
  EXPECT_EQ(SelectObject(canvas.dc(), old), brush);  // the handle is gone, the value returns
}

TEST(GdiSelect, ObjectsAreNotLeakedByTheDcCycle) {
  const int before = pgr::gdi::LiveObjectCount();
  {
    // The inner scope ends the canvas before the objects are counted again, so its own DC and
    // bitmap do not count as leaks.
    Canvas canvas(8, 8);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(canvas.dc(), font);
    TextOutW(canvas.dc(), 0, 0, u"x", 1);
    SelectObject(canvas.dc(), old);
    DeleteObject(font);
  }
  EXPECT_EQ(pgr::gdi::LiveObjectCount(), before);
}

TEST(GdiDc, SaveAndRestoreBringBackAttributesAndSelections) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
  SetTextColor(dc, RGB(1, 2, 3));
  const int first = SaveDC(dc);
  // SaveDC returns the level of the saved state, counted from 1; RestoreDC takes either that level
  // or a negative number relative to the newest state.
  EXPECT_EQ(first, 1);
  SetTextColor(dc, RGB(4, 5, 6));
  SelectObject(dc, brush);
  SetBkMode(dc, TRANSPARENT);
  SetViewportOrgEx(dc, 5, 7, nullptr);
  EXPECT_EQ(SaveDC(dc), 2);
  SetTextColor(dc, RGB(7, 8, 9));

  // -1 restores the newest state, level 2, and removes it. The text colour goes back from (7, 8,
  // 9) to (4, 5, 6), and level 1 stays available for the next call.
  ASSERT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetTextColor(dc), RGB(4, 5, 6));
  ASSERT_TRUE(RestoreDC(dc, first));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  POINT org{};
  GetViewportOrgEx(dc, &org);
  EXPECT_EQ(org.x, 0);
  EXPECT_FALSE(RestoreDC(dc, -1));  // nothing left to restore
  // Level 3 was never saved, so a level above the top of the stack must be refused too.
  EXPECT_FALSE(RestoreDC(dc, 3));
  DeleteDC(dc);
  DeleteObject(brush);
}

TEST(GdiDc, RestoreDcReselectsTheSavedBitmapSoTheLaterOneCanBeDeleted) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ initial = GetCurrentObject(dc, OBJ_BITMAP);
  // The saved state includes the selected 1x1 bitmap, so restoring it also takes the later bitmap
  // out of the DC.
  const int saved = SaveDC(dc);
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  SelectObject(dc, bitmap);
  EXPECT_FALSE(DeleteObject(bitmap));
  ASSERT_TRUE(RestoreDC(dc, saved));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), initial);
  EXPECT_TRUE(DeleteObject(bitmap));
  DeleteDC(dc);
}

TEST(GdiDc, ClipSetBeforeSelectingABitmapStillLetsItDraw) {
  HDC dc = CreateCompatibleDC(nullptr);
  ExcludeClipRect(dc, 0, 0, 2, 2);  // while the 1x1 default bitmap is selected
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The excluded square covers the whole 1x1 bitmap. If the clip were cut to that bitmap when it
  // is set, nothing would be left to draw on; (5, 5) must be drawable on the 8x8 bitmap, while (1,
  // 1) stays excluded.
  EXPECT_EQ(SetPixel(dc, 5, 5, RGB(255, 255, 255)), RGB(255, 255, 255));
  EXPECT_EQ(SetPixel(dc, 1, 1, RGB(255, 255, 255)), CLR_INVALID);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(GdiDc, AttributeSettersReturnThePreviousValue) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SetBkColor(dc, RGB(1, 1, 1)), RGB(255, 255, 255));
  EXPECT_EQ(SetTextColor(dc, RGB(2, 2, 2)), RGB(0, 0, 0));
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  // 7 is not a background mode, so the call answers 0, its failure value, in place of a previous
  // mode.
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(SetTextAlign(dc, TA_RIGHT), TA_LEFT | TA_TOP);
  EXPECT_EQ(SetDCBrushColor(dc, RGB(3, 3, 3)), RGB(255, 255, 255));
  EXPECT_EQ(GetDCBrushColor(dc), RGB(3, 3, 3));
  POINT previous{};
  EXPECT_TRUE(SetViewportOrgEx(dc, 3, 4, &previous));
  // This call overwrites what the first one stored, so the checks below see the origin (3, 4) that
  // the first call set.
  EXPECT_TRUE(SetViewportOrgEx(dc, 0, 0, &previous));
  EXPECT_EQ(previous.x, 3);
  EXPECT_EQ(previous.y, 4);
  DeleteDC(dc);
}

TEST(GdiDc, DeviceCapsArePinned) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  // The size is a fixed number, so code that lays itself out by it gets the same result whatever
  // screen the machine has.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1920);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1080);
  HBITMAP bitmap = CreateBitmap(1, 1, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // The depth, unlike the resolution, follows the bitmap that is selected.
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// 8 * 96 / 72 = 10.67 gives 11, and 5 * 1 / 2 = 2.5 gives 3, or -3 when one sign is negative. A
// zero divisor or a result that does not fit an int gives -1: 0x40000000 * 4 / 2 is 0x80000000,
// one too many. With 2 and 2 only the product passes the int range, so it must be computed in a
// wider type.
TEST(GdiMulDiv, RoundsHalfAwayFromZeroAndRefusesOverflow) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {
      {8, 96, 72, 11},    {9, 96, 72, 12},  {10, 96, 72, 13},   {-8, 96, 72, -11},
      {5, 1, 2, 3},       {-5, 1, 2, -3},   {5, 1, -2, -3},     {1, 1, 0, -1},
      {0x40000000, 4, 1, -1}, {0x40000000, 4, 2, -1}, {0x40000000, 2, 2, 0x40000000},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiRect, IntersectUnionAndPointRules) {
  RECT a{0, 0, 10, 10}, b{5, 5, 20, 20}, r{};
  EXPECT_TRUE(IntersectRect(&r, &a, &b));
  EXPECT_TRUE((r.left == 5 && r.top == 5 && r.right == 10 && r.bottom == 10));
  RECT c{10, 0, 20, 10};  // touching edges do not overlap
  EXPECT_FALSE(IntersectRect(&r, &a, &c));
  // A failed intersection empties the result; the (5, 5, 10, 10) from the call before must not
  // remain in it.
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_TRUE(UnionRect(&r, &a, &c));
  EXPECT_EQ(r.right, 20);
  // The left and top edges belong to a rectangle, the right and bottom edges do not, so x = 10 is
  // already outside.
  EXPECT_TRUE(PtInRect(&a, POINT{0, 0}));
  EXPECT_FALSE(PtInRect(&a, POINT{10, 5}));
  // Negative amounts shrink on both sides: 2 off the left and the right, 3 off the top and the
  // bottom, so (0, 0, 10, 10) becomes (2, 3, 8, 7).
  InflateRect(&a, -2, -3);
  EXPECT_TRUE((a.left == 2 && a.top == 3 && a.right == 8 && a.bottom == 7));
}

}  // namespace
