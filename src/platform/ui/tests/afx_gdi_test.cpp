// The drawing classes: fonts by point size, SelectObject handing back the previous object,
// and the fills the dialogs' own painting uses.

#include "platform/ui/afx_gdi.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/afx_wnd.h"

namespace {

class UiAfxGdi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dc_.CreateCompatibleDC(nullptr));
    bitmap_ = CreateBitmap(20, 20, 1, 32, nullptr);
    ASSERT_NE(bitmap_, nullptr);
    old_ = ::SelectObject(dc_, bitmap_);
  }
  void TearDown() override {
    ::SelectObject(dc_, old_);
    dc_.DeleteDC();
    DeleteObject(bitmap_);
    AfxDeleteTempMap();
  }
  CDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

TEST_F(UiAfxGdi, PointFontBecomesACharacterHeightAtTheScreensDpi) {
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(90, u"Tahoma"));
  LOGFONTW lf{};
  ASSERT_GT(font.GetLogFont(&lf), 0);
  EXPECT_EQ(lf.lfHeight, -12);  // 9 pt at 96 dpi
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Tahoma");
}

TEST_F(UiAfxGdi, SelectObjectHandsBackThePreviousObject) {
  CFont font;
  ASSERT_TRUE(font.CreatePointFont(120, u"Arial"));
  CFont* previous = dc_.SelectObject(&font);
  ASSERT_NE(previous, nullptr);
  EXPECT_NE(previous->GetSafeHandle(), font.GetSafeHandle());
  CFont* back = dc_.SelectObject(previous);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetSafeHandle(), font.GetSafeHandle());
  // The temporary wrapper does not own the handle: the font survives the clean-up.
  AfxDeleteTempMap();
  LOGFONTW lf{};
  EXPECT_GT(font.GetLogFont(&lf), 0);
}

TEST_F(UiAfxGdi, FillsAndThreeDFrameLandOnTheirPixels) {
  const COLORREF red = RGB(255, 0, 0);
  const COLORREF blue = RGB(0, 0, 255);
  const COLORREF green = RGB(0, 255, 0);
  dc_.FillSolidRect(CRect(0, 0, 20, 20), red);
  EXPECT_EQ(dc_.GetBkColor(), red);  // MFC leaves the colour it filled with
  dc_.Draw3dRect(2, 2, 10, 10, blue, green);
  struct Pixel {
    int x, y;
    COLORREF color;
  };
  for (const Pixel& p : {Pixel{2, 2, blue}, Pixel{10, 2, blue}, Pixel{2, 10, blue},
                         Pixel{11, 2, green}, Pixel{11, 11, green}, Pixel{2, 11, green},
                         Pixel{6, 6, red}, Pixel{12, 12, red}, Pixel{1, 1, red}}) {
    EXPECT_EQ(GetPixel(dc_, p.x, p.y), p.color) << p.x << "," << p.y;
  }
  CBrush brush(blue);
  dc_.FillRect(CRect(15, 15, 18, 18), &brush);
  EXPECT_EQ(GetPixel(dc_, 16, 16), blue);
  EXPECT_EQ(GetPixel(dc_, 18, 18), red);  // right and bottom exclusive
}

}  // namespace
