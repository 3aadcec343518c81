// Image lists: strips cut into cells, masks (a colour key or a mask bitmap) that leave the
// target untouched where they were, icons scaled into cells, and handles that fail once
// the list is gone. Checked by reading pixels back from a memory DC.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/ui/imagelist.h"

namespace pgr::ui::test {
namespace {

// Magenta is the mask colour and appears in no picture square. The grey ground differs from all
// the others, so a pixel that still has it was not drawn on.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kRed = RGB(200, 20, 20);
constexpr COLORREF kBlue = RGB(20, 40, 220);
constexpr COLORREF kGreen = RGB(30, 170, 60);
constexpr COLORREF kGround = RGB(128, 128, 128);

// Three 16x16 cells on magenta, each with a 6x6 square of its colour at (5, 5).
HBITMAP Strip(int width = 48) {
  QImage strip(width, 16, QImage::Format_RGB32);
  strip.fill(gdi::QColorOf(kMagenta));
  QPainter p(&strip);
  const COLORREF colours[] = {kRed, kBlue, kGreen};
  // Square i covers x from i * 16 + 5 to i * 16 + 10 and y from 5 to 10. Within a cell, (7, 7) is
  // therefore always picture and (1, 1) always background, which is what the tests below probe.
  // Squares beyond a narrower strip's width are clipped.
  for (int i = 0; i < 3; ++i) p.fillRect(QRect(i * 16 + 5, 5, 6, 6), gdi::QColorOf(colours[i]));
  p.end();
  return gdi::BitmapFromImage(strip);
}

// A 32x32 memory DC filled with the ground colour, to draw on and read back.
class Canvas : public gdi::test::Canvas {
 public:
  // Each canvas starts out fully grey, so tests make a new one for each drawing whose untouched
  // pixels matter.
  Canvas() : gdi::test::Canvas(32, 32, kGround) {}
};

TEST(UiImageList, MaskedStripDrawsTransparentWhereTheMaskColourWas) {
  // There is room for three pictures and a growth step of two, but six are added below, so the
  // list has to grow beyond its first allocation.
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 2);
  ASSERT_NE(list, nullptr);
  HBITMAP strip = Strip();
  EXPECT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 3) << "a strip three cells wide adds three pictures";
  EXPECT_EQ(ImageList_AddMasked(list, strip, kMagenta), 3) << "returns the first new index";
  int cx = 0;
  int cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);

  // No background colour is set yet, so both styles must give the same result; they differ only
  // once ImageList_SetBkColor has been called.
  for (UINT style : {ILD_NORMAL, ILD_TRANSPARENT}) {
    Canvas canvas;
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc(), 4, 4, style));
    // The cell is drawn at (4, 4), so its pixel (7, 7) appears at (11, 11) on the canvas. Picture
    // 1 is the blue one.
    EXPECT_EQ(canvas.At(4 + 7, 4 + 7), kBlue) << "the picture's own pixel, style " << style;
    EXPECT_EQ(canvas.At(4 + 1, 4 + 1), kGround) << "the mask left the ground, style " << style;
    EXPECT_EQ(canvas.At(4 + 15, 4 + 15), kGround);
    EXPECT_EQ(canvas.At(2, 2), kGround) << "nothing outside the cell";
  }

  // A background colour fills the masked pixels under ILD_NORMAL only.
  EXPECT_EQ(ImageList_SetBkColor(list, RGB(255, 255, 255)), CLR_NONE);
  Canvas normal;
  ImageList_Draw(list, 2, normal.dc(), 0, 0, ILD_NORMAL);
  EXPECT_EQ(normal.At(1, 1), RGB(255, 255, 255));
  EXPECT_EQ(normal.At(7, 7), kGreen);
  Canvas transparent;
  ImageList_Draw(list, 2, transparent.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(transparent.At(1, 1), kGround);

  Canvas mask;
  ImageList_Draw(list, 0, mask.dc(), 0, 0, ILD_MASK);
  EXPECT_EQ(mask.At(1, 1), RGB(255, 255, 255)) << "white where transparent";
  EXPECT_EQ(mask.At(7, 7), RGB(0, 0, 0)) << "black where the picture is";

  // Two strips of three give the indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_FALSE(ImageList_Draw(list, 6, normal.dc(), 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Draw(list, -1, normal.dc(), 0, 0, ILD_NORMAL));
  DeleteObject(strip);
  ImageList_Destroy(list);
}

TEST(UiImageList, MaskBitmapWhiteIsTransparentAndListsWithoutMaskIgnoreIt) {
  QImage maskImage(32, 16, QImage::Format_RGB32);
  maskImage.fill(Qt::white);
  QPainter p(&maskImage);
  // The opaque area covers 4 to 11 while the red square covers 5 to 10. That leaves a ring one
  // pixel wide where the strip is magenta but the mask says opaque, and (4, 4) lies on it.
  p.fillRect(QRect(4, 4, 8, 8), Qt::black);
  p.fillRect(QRect(16, 0, 16, 16), Qt::black);  // the second cell is wholly opaque
  p.end();
  HBITMAP mask = gdi::BitmapFromImage(maskImage);
  HBITMAP strip = Strip(40);  // 2.5 cells: the half cell is dropped

  HIMAGELIST masked = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  // One call adds both whole cells and returns the index of the first, so 0 goes with a count of
  // 2.
  EXPECT_EQ(ImageList_Add(masked, strip, mask), 0);
  EXPECT_EQ(ImageList_GetImageCount(masked), 2);
  Canvas a;
  ImageList_Draw(masked, 0, a.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(a.At(1, 1), kGround);
  EXPECT_EQ(a.At(4, 4), kMagenta) << "the mask bitmap decides, not the colour";
  EXPECT_EQ(a.At(6, 6), kRed);
  Canvas b;
  ImageList_Draw(masked, 1, b.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(b.At(1, 1), kMagenta);

  HIMAGELIST plain = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
  // The add succeeds on a list without a mask as well; the colour key just has no effect there.
  EXPECT_EQ(ImageList_AddMasked(plain, strip, kMagenta), 0);
  Canvas c;
  ImageList_Draw(plain, 0, c.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(c.At(1, 1), kMagenta) << "without ILC_MASK every pixel is drawn";

  ImageList_Destroy(masked);
  ImageList_Destroy(plain);
  DeleteObject(strip);
  DeleteObject(mask);
}

TEST(UiImageList, IconsAreAddedReplacedAndTakenOut) {
  QImage picture(32, 32, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  // The square covers 8 to 23 of 32 pixels, which becomes 4 to 11 when halved to the 16-pixel
  // cell. So (8, 8) is inside it and (1, 1) outside.
  p.fillRect(QRect(8, 8, 16, 16), QColor(20, 40, 220));
  p.end();
  HICON icon = gdi::CreateIconFromImage(picture);
  ASSERT_NE(icon, nullptr);

  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  EXPECT_EQ(ImageList_AddIcon(list, icon), 0);
  // The list holds one picture here, so index 5 does not exist; replacing does not extend the
  // list.
  EXPECT_EQ(ImageList_ReplaceIcon(list, 5, icon), -1) << "replacing past the end fails";
  HBITMAP strip = Strip();
  // The strip goes in behind the icon: the icon is 0, red 1, blue 2 and green 3. The steps below
  // use these indexes.
  ImageList_AddMasked(list, strip, kMagenta);
  EXPECT_EQ(ImageList_ReplaceIcon(list, 2, icon), 2);
  Canvas canvas;
  ImageList_Draw(list, 2, canvas.dc(), 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(canvas.At(8, 8), kBlue) << "the 32-pixel icon is scaled into the 16-pixel cell";
  EXPECT_EQ(canvas.At(1, 1), kGround) << "its transparent pixels stay transparent";

  // Takes the red strip picture out as an icon. What the colour key masked in the list must come
  // back as alpha 0, and the square with its colour unchanged.
  HICON out = ImageList_GetIcon(list, 1, ILD_NORMAL);
  ASSERT_NE(out, nullptr);
  const QImage back = gdi::IconImage(out);
  EXPECT_EQ(back.size(), QSize(16, 16));
  EXPECT_EQ(qAlpha(back.pixel(0, 0)), 0);
  EXPECT_EQ(QColor(back.pixel(7, 7)), QColor(200, 20, 20));
  DestroyIcon(out);

  // Four pictures less one leaves three; the index -1 then removes all that remain.
  EXPECT_TRUE(ImageList_Remove(list, 0));
  EXPECT_EQ(ImageList_GetImageCount(list), 3);
  EXPECT_TRUE(ImageList_Remove(list, -1));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  ImageList_Destroy(list);
  DestroyIcon(icon);
  DeleteObject(strip);
}

// Within one step of each channel: blending rounds down.
bool NearColour(COLORREF got, COLORREF want) {
  // Two signed comparisons give the distance in either direction; the byte channels are widened to
  // int first, so the subtraction cannot wrap.
  auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
  return near(GetRValue(got), GetRValue(want)) && near(GetGValue(got), GetGValue(want)) &&
         near(GetBValue(got), GetBValue(want));
}

TEST(UiImageList, BlendingMixesTheBlendColourIntoVisiblePixelsOnly) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 2);
  HBITMAP strip = Strip();
  ASSERT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
  constexpr COLORREF kWhite = RGB(255, 255, 255);
  struct Case {
    const char* what;
    UINT style;
    COLORREF blend;
    COLORREF centre;
  };
  // The expected centres are weighted means with kRed (200, 20, 20). A quarter of white gives (200
  // * 75 + 255 * 25) / 100 = 213.75 and (20 * 75 + 255 * 25) / 100 = 78.75, cut to 213 and 78. A
  // half gives 227.5 and 137.5, cut to 227 and 137.
  const Case cases[] = {
      {"normal", ILD_NORMAL, kWhite, kRed},
      {"a quarter of white", ILD_BLEND25, kWhite, RGB(213, 78, 78)},
      {"a half of white", ILD_BLEND50, kWhite, RGB(227, 137, 137)},
      {"a quarter of black", ILD_BLEND25, RGB(0, 0, 0), RGB(150, 15, 15)},
      {"transparent with a quarter", ILD_TRANSPARENT | ILD_BLEND25, kWhite, RGB(213, 78, 78)},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    // The zero width and height mean the whole cell. CLR_NONE as the background keeps masked
    // pixels clear even for the styles without ILD_TRANSPARENT.
    ASSERT_TRUE(ImageList_DrawEx(list, 0, canvas.dc(), 0, 0, 0, 0, CLR_NONE, c.blend, c.style)) << c.what;
    EXPECT_TRUE(NearColour(canvas.At(7, 7), c.centre)) << c.what << ": got " << std::hex << canvas.At(7, 7);
    EXPECT_EQ(canvas.At(1, 1), kGround) << c.what << ": masked pixels stay untouched";
  }
  // ImageList_Draw blends with the highlight colour.
  Canvas canvas;
  ASSERT_TRUE(ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_BLEND25));
  // The highlight colour depends on the system's settings, so the expected value is worked out at
  // run time with the same 75 to 25 weights.
  const COLORREF h = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF want = RGB((200 * 75 + GetRValue(h) * 25) / 100, (20 * 75 + GetGValue(h) * 25) / 100,
                            (20 * 75 + GetBValue(h) * 25) / 100);
  EXPECT_TRUE(NearColour(canvas.At(7, 7), want));
  ImageList_Destroy(list);
  DeleteObject(strip);
}

TEST(UiImageList, OverlayIsDrawnOverThePictureItsNumberNames) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 2);
  HBITMAP strip = Strip();
  ASSERT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
  // An overlay of its own: a 4x4 corner mark, transparent elsewhere.
  QImage mark(16, 16, QImage::Format_RGB32);
  mark.fill(gdi::QColorOf(kMagenta));
  QPainter p(&mark);
  // The mark covers x 0 to 3 and y 12 to 15, clear of the square at 5 to 10, so picture and
  // overlay can be checked separately in one drawing.
  p.fillRect(QRect(0, 12, 4, 4), gdi::QColorOf(kGreen));
  p.end();
  HBITMAP markBitmap = gdi::BitmapFromImage(mark);
  ASSERT_EQ(ImageList_AddMasked(list, markBitmap, kMagenta), 3);
  // This ties overlay number 1 to picture 3. Drawing styles carry the number, not the picture
  // index.
  ASSERT_TRUE(ImageList_SetOverlayImage(list, 3, 1));
  // The overlay number has four bits in the drawing style, so 15 is the highest and 16 is refused.
  // The next call fails for the other argument: there are only four pictures, so index 9 names
  // none.
  EXPECT_FALSE(ImageList_SetOverlayImage(list, 3, 16));
  EXPECT_FALSE(ImageList_SetOverlayImage(list, 9, 2));

  struct Case {
    const char* what;
    UINT style;
    COLORREF corner;
  };
  const Case cases[] = {
      {"no overlay", ILD_NORMAL, kGround},
      {"overlay 1", INDEXTOOVERLAYMASK(1), kGreen},
      {"overlay 2 was never set", INDEXTOOVERLAYMASK(2), kGround},
      {"overlay 1, transparent", ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1), kGreen},
  };
  for (const Case& c : cases) {
    Canvas canvas;
    ASSERT_TRUE(ImageList_Draw(list, 1, canvas.dc(), 0, 0, c.style)) << c.what;
    // (1, 13) lies inside the mark, so it turns green only if the overlay was drawn; an overlay
    // number that was never set leaves the picture as it is and the call still succeeds.
    EXPECT_EQ(canvas.At(1, 13), c.corner) << c.what;
    EXPECT_EQ(canvas.At(7, 7), kBlue) << c.what << ": the picture itself";
    // (8, 1) is outside both the square and the mark, so it shows that the overlay's own
    // transparent pixels cover nothing.
    EXPECT_EQ(canvas.At(8, 1), kGround) << c.what;
  }
  ImageList_Destroy(list);
  DeleteObject(strip);
  DeleteObject(markBitmap);
}

TEST(UiImageList, MergeMakesOnePictureLargeEnoughForBoth) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 3, 2);
  HBITMAP strip = Strip();
  ASSERT_EQ(ImageList_AddMasked(list, strip, kMagenta), 0);
  struct Case {
    int dx, dy;
    int cx, cy;
    POINT red, blue;  // where each square's centre lands
  };
  // The merged size is 16 plus the absolute offset on each axis. With dx = -8 the second picture
  // reaches out to the left, so it lands at x = 0 and the first moves to x = 8: red then covers 13
  // to 18 and blue 5 to 10. With dx = 8 the two ranges are the other way round.
  const Case cases[] = {
      {0, 0, 16, 16, {7, 7}, {7, 7}},  // the second covers the first
      {8, 0, 24, 16, {6, 7}, {14, 7}},
      {-8, 0, 24, 16, {14, 7}, {6, 7}},
      {0, 10, 16, 26, {7, 6}, {7, 16}},
  };
  for (const Case& c : cases) {
    HIMAGELIST merged = ImageList_Merge(list, 0, list, 1, c.dx, c.dy);
    ASSERT_NE(merged, nullptr);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(merged, &cx, &cy));
    EXPECT_EQ(cx, c.cx) << c.dx << "," << c.dy;
    EXPECT_EQ(cy, c.cy) << c.dx << "," << c.dy;
    EXPECT_EQ(ImageList_GetImageCount(merged), 1);
    Canvas canvas;
    ASSERT_TRUE(ImageList_Draw(merged, 0, canvas.dc(), 0, 0, ILD_TRANSPARENT));
    // Without an offset the blue square lies exactly over the red one, so there is no red pixel to
    // look for.
    if (c.dx != 0 || c.dy != 0) {
      EXPECT_EQ(canvas.At(c.red.x, c.red.y), kRed) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(canvas.At(c.blue.x, c.blue.y), kBlue) << c.dx << "," << c.dy;
    EXPECT_EQ(canvas.At(1, 1), kGround) << "transparency is kept";
    // Merging onward from the merged list, as a composed row picture grows key by key.
    HIMAGELIST again = ImageList_Merge(merged, 0, list, 2, 0, 0);
    ASSERT_NE(again, nullptr);
    Canvas second;
    ImageList_Draw(again, 0, second.dc(), 0, 0, ILD_TRANSPARENT);
    // The third picture goes on top at offset 0, so its green square must cover whatever the first
    // merge had at (7, 7).
    EXPECT_EQ(second.At(7, 7), kGreen);
    ImageList_Destroy(again);
    ImageList_Destroy(merged);
  }
  // Index 7 is past the three pictures. The failed merge returns null, so there is no new list to
  // destroy.
  EXPECT_EQ(ImageList_Merge(list, 0, list, 7, 0, 0), nullptr);
  EXPECT_EQ(ImageList_Merge(nullptr, 0, list, 1, 0, 0), nullptr);
  ImageList_Destroy(list);
  DeleteObject(strip);
}

TEST(UiImageList, DestroyedOrForeignHandlesFailCleanly) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_MASK, 1, 1);
  HBITMAP strip = Strip();
  // From here on list is a dead handle that keeps its old value; the calls below must recognise
  // that and fail.
  ASSERT_TRUE(ImageList_Destroy(list));
  SetLastError(0);
  EXPECT_EQ(ImageList_AddMasked(list, strip, kMagenta), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A dead list reports a count of 0, so a loop over its pictures simply does nothing.
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  EXPECT_FALSE(ImageList_Destroy(list));
  Canvas canvas;
  EXPECT_FALSE(ImageList_Draw(list, 0, canvas.dc(), 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Draw(nullptr, 0, canvas.dc(), 0, 0, ILD_NORMAL));
  // A number that no create call here returned must be rejected like a destroyed list.
  EXPECT_EQ(ImageList_GetIcon(reinterpret_cast<HIMAGELIST>(std::uintptr_t{0x12345}), 0, 0), nullptr);

  HIMAGELIST next = ImageList_Create(16, 16, ILC_MASK, 1, 1);
  EXPECT_NE(next, list) << "a reused slot gets a new generation";
  // A cell without width is refused at creation.
  EXPECT_EQ(ImageList_Create(0, 16, ILC_MASK, 1, 1), nullptr);
  EXPECT_EQ(ImageList_Add(next, nullptr, nullptr), -1) << "no bitmap, no picture";
  // The copy is made while next is still empty. The strip then adds three pictures to next, and a
  // count of 0 in the copy shows that the two do not share their storage.
  HIMAGELIST copy = ImageList_Duplicate(next);
  ImageList_AddMasked(next, strip, kMagenta);
  EXPECT_EQ(ImageList_GetImageCount(copy), 0) << "a duplicate is a separate list";
  ImageList_Destroy(copy);
  ImageList_Destroy(next);
  DeleteObject(strip);
}

}  // namespace
}  // namespace pgr::ui::test
