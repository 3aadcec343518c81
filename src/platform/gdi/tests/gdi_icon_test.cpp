// Icons and cursors: the shared system pictures, icons made from images, their bitmaps, and
// the pointer shapes the window layer reads.

#include <gtest/gtest.h>

#include <QImage>

#include "gdi_test_util.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace {

using pgr::gdi::test::Canvas;

TEST(GdiIcon, SystemIconsAreSharedDrawnPictures) {
  const LPCWSTR ids[] = {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK};
  // This starts as a null image, so the first picture must differ from that too. Afterwards each
  // picture is compared only with the one just before it in the list.
  QImage previous;
  for (LPCWSTR id : ids) {
    SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(id));
    HICON icon = LoadIconW(nullptr, id);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(nullptr, id), icon);
    const QImage image = pgr::gdi::IconImage(icon);
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_NE(image, previous);
    previous = image;
    EXPECT_TRUE(DestroyIcon(icon));  // no effect on a shared icon
    EXPECT_EQ(pgr::gdi::IconImage(icon).size(), QSize(32, 32));
  }
  // These are second names for the hand and the asterisk, so they must give the very same shared
  // handles.
  EXPECT_EQ(LoadIconW(nullptr, IDI_ERROR), LoadIconW(nullptr, IDI_HAND));
  EXPECT_EQ(LoadIconW(nullptr, IDI_INFORMATION), LoadIconW(nullptr, IDI_ASTERISK));
  // Clearing the error first means that a nonzero value below comes from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(12345)), nullptr);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(GdiIcon, DrawIconPaintsOnlyItsOpaquePixels) {
  QImage picture(4, 4, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  picture.setPixel(1, 1, qRgba(255, 0, 0, 255));
  HICON icon = pgr::gdi::CreateIconFromImage(picture);
  ASSERT_NE(icon, nullptr);
  Canvas c(8, 8);
  // A width and height of 0 without DI_DEFAULTSIZE draw the icon at its own size, 4x4 here, so
  // picture pixel (1, 1) lands at (2 + 1, 3 + 1) = (3, 4).
  ASSERT_TRUE(DrawIconEx(c.dc(), 2, 3, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(c.At(3, 4), RGB(255, 0, 0));
  EXPECT_EQ(c.Ink(), (RECT{3, 4, 4, 5}));
  EXPECT_TRUE(DestroyIcon(icon));
  // Unlike a shared icon, one made from an image really ends with its first DestroyIcon; after
  // that both destroying and drawing it must fail.
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_FALSE(DrawIconEx(c.dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
}

TEST(GdiIcon, IconInfoRoundTrip) {
  QImage picture(2, 1, QImage::Format_ARGB32);
  picture.setPixel(0, 0, qRgba(0, 0, 255, 255));
  picture.setPixel(1, 0, qRgba(0, 0, 0, 0));
  HICON icon = pgr::gdi::CreateIconFromImage(picture, true, 0, 0);
  ICONINFO info{};
  // GetIconInfo hands the caller two bitmaps to own, which is why both are deleted at the end of
  // the test.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // The copy is built from the info alone, so the opaque blue pixel and the fully transparent one
  // must both survive the trip through the bitmaps.
  HICON copy = CreateIconIndirect(&info);
  ASSERT_NE(copy, nullptr);
  const QImage image = pgr::gdi::IconImage(copy);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
  EXPECT_EQ(qBlue(image.pixel(0, 0)), 255);
  EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(copy);
  DestroyIcon(icon);
}

TEST(GdiCursor, SystemCursorsMapToPointerShapes) {
  struct Case {
    LPCWSTR id;
    Qt::CursorShape shape;
  } cases[] = {{IDC_ARROW, Qt::ArrowCursor},
               {IDC_IBEAM, Qt::IBeamCursor},
               {IDC_WAIT, Qt::WaitCursor},
               {IDC_HAND, Qt::PointingHandCursor},
               {IDC_SIZEWE, Qt::SizeHorCursor}};
  for (const Case& c : cases) {
    HCURSOR cursor = LoadCursorW(nullptr, c.id);
    ASSERT_NE(cursor, nullptr);
    // A second load must give the same handle, so callers may compare cursor handles directly.
    EXPECT_EQ(LoadCursorW(nullptr, c.id), cursor);
    EXPECT_TRUE(pgr::gdi::IsSystemCursor(cursor));
    EXPECT_EQ(pgr::gdi::CursorShapeOf(cursor), c.shape);
  }
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, LoadCursorW(nullptr, IDC_IBEAM));
  EXPECT_TRUE(DestroyCursor(arrow));
  EXPECT_TRUE(pgr::gdi::IsSystemCursor(arrow));
}

}  // namespace
