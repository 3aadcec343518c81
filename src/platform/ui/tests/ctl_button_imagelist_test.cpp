// A push button's picture from an image list (BCM_SETIMAGELIST): where the picture stands
// for each alignment and margin, that the text moves out of its way, which picture a list
// of several shows for the button's state, and that the record reads back.

#include <QImage>
#include <QPushButton>

#include "ctl_test_fixture.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/commctl_types.h"
#include "platform/ui/imagelist.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

constexpr QRgb kPictureColours[] = {0xFFC81414, 0xFF1428DC, 0xFF1EAA3C, 0xFFE0A000, 0xFF8020C0};

// A list of `count` 16x16 pictures, picture i filled with kPictureColours[i].
HIMAGELIST SolidList(int count) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, count, 1);
  for (int i = 0; i < count; ++i) {
    QImage cell(16, 16, QImage::Format_ARGB32);
    cell.fill(kPictureColours[i]);
    HBITMAP bitmap = gdi::BitmapFromImage(cell);
    ImageList_Add(list, bitmap, nullptr);
    DeleteObject(bitmap);
  }
  return list;
}

// The bounding box of the pixels of exactly `colour`; empty when there is none.
QRect Find(const QImage& shot, QRgb colour) {
  QRect box;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (shot.pixel(x, y) == colour) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

// The leftmost column holding a dark (text) pixel, or -1.
int LeftmostDark(const QImage& shot) {
  for (int x = 0; x < shot.width(); ++x) {
    for (int y = 0; y < shot.height(); ++y) {
      if (QColor(shot.pixel(x, y)).lightness() < 60) return x;
    }
  }
  return -1;
}

class UiCtlButtonImageList : public CtlFixture {};

TEST_F(UiCtlButtonImageList, ThePictureStandsWhereAlignmentAndMarginPutIt) {
  struct Case {
    const char* name;
    UINT align;
    RECT margin;
    QRect expected;  // in a 120x30 button, for a 16x16 picture
  } cases[] = {
      // Left: after the left margin, centred in the height less top and bottom margins.
      {"left, margins 5 and 1", BUTTON_IMAGELIST_ALIGN_LEFT, {5, 1, 0, 0}, QRect(5, 7, 16, 16)},
      {"left, no margin", BUTTON_IMAGELIST_ALIGN_LEFT, {0, 0, 0, 0}, QRect(0, 7, 16, 16)},
      {"right, margin 4", BUTTON_IMAGELIST_ALIGN_RIGHT, {0, 0, 4, 0}, QRect(100, 7, 16, 16)},
      {"centre", BUTTON_IMAGELIST_ALIGN_CENTER, {0, 0, 0, 0}, QRect(52, 7, 16, 16)},
  };
  HIMAGELIST list = SolidList(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND button = Make(WC_BUTTONW, BS_PUSHBUTTON, u"", 71, 10, 10, 120, 30);
    BUTTON_IMAGELIST record{list, c.margin, c.align};
    EXPECT_EQ(SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&record)), TRUE);
    const QImage shot = WidgetOf(button)->grab().toImage();
    EXPECT_EQ(Find(shot, kPictureColours[0]), c.expected);
    DestroyWindow(button);
  }
  ImageList_Destroy(list);
}

TEST_F(UiCtlButtonImageList, TheTextMovesRightOfALeftPicture) {
  HIMAGELIST list = SolidList(1);
  HWND plain = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Send keys", 72, 10, 10, 120, 30);
  HWND pictured = Make(WC_BUTTONW, BS_PUSHBUTTON, u"Send keys", 73, 10, 50, 120, 30);
  BUTTON_IMAGELIST record{list, {5, 1, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
  SendMessageW(pictured, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&record));
  pgr::test::SaveScreen(WidgetOf(Parent()), "ui_ctl_button_imagelist");
  const int plainText = LeftmostDark(WidgetOf(plain)->grab().toImage());
  const int picturedText = LeftmostDark(WidgetOf(pictured)->grab().toImage());
  ASSERT_GT(plainText, 0);
  EXPECT_GE(picturedText, 5 + 16) << "the text never runs under the picture";
  EXPECT_GT(picturedText, plainText) << "centred in what the picture leaves";
  ImageList_Destroy(list);
}

TEST_F(UiCtlButtonImageList, AListOfSeveralShowsThePictureOfTheState) {
  HIMAGELIST list = SolidList(5);
  struct Case {
    const char* name;
    DWORD style;
    bool enabled;
    int picture;
  } cases[] = {
      {"normal", BS_PUSHBUTTON, true, 0},
      {"disabled", BS_PUSHBUTTON, false, 3},
      {"default", BS_DEFPUSHBUTTON, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND button = Make(WC_BUTTONW, c.style, u"", 74, 10, 10, 120, 30);
    EnableWindow(button, c.enabled ? TRUE : FALSE);
    BUTTON_IMAGELIST record{list, {5, 1, 0, 0}, BUTTON_IMAGELIST_ALIGN_LEFT};
    SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&record));
    const QImage shot = WidgetOf(button)->grab().toImage();
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Find(shot, kPictureColours[i]).isEmpty(), i != c.picture) << "picture " << i;
    }
    DestroyWindow(button);
  }
  ImageList_Destroy(list);
}

TEST_F(UiCtlButtonImageList, TheRecordReadsBackAndANullOneIsRefused) {
  HIMAGELIST list = SolidList(1);
  HWND button = Make(WC_BUTTONW, BS_PUSHBUTTON, u"OK", 75);
  BUTTON_IMAGELIST none{};
  EXPECT_EQ(SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&none)), TRUE);
  EXPECT_EQ(none.himl, nullptr);
  BUTTON_IMAGELIST record{list, {5, 1, 2, 3}, BUTTON_IMAGELIST_ALIGN_LEFT};
  SendMessageW(button, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&record));
  BUTTON_IMAGELIST back{};
  EXPECT_EQ(SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&back)), TRUE);
  EXPECT_EQ(back.himl, list);
  EXPECT_EQ(back.margin.left, 5);
  EXPECT_EQ(back.margin.top, 1);
  EXPECT_EQ(back.margin.right, 2);
  EXPECT_EQ(back.margin.bottom, 3);
  EXPECT_EQ(back.uAlign, BUTTON_IMAGELIST_ALIGN_LEFT);
  EXPECT_EQ(SendMessageW(button, BCM_SETIMAGELIST, 0, 0), FALSE);
  EXPECT_EQ(SendMessageW(button, BCM_GETIMAGELIST, 0, 0), FALSE);
  DestroyWindow(button);
  // The list stays the caller's: it outlives the button.
  EXPECT_EQ(ImageList_GetImageCount(list), 1);
  ImageList_Destroy(list);
}

}  // namespace
}  // namespace pgr::ui::test
