#include <gtest/gtest.h>

#include <QImage>
#include <QPainterPath>

#include "dialog_helpers.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_gdi.h"
#include "products/winnt/guest/framework/pie_records.h"
#include "products/winnt/guest/framework/visual_manager_flat.h"

namespace {

using guest_test::Rgb;

class GuestOwnVisualManager : public ::testing::Test {
 protected:
  void TearDown() override { CMFCVisualManager::DestroyInstance(); }
};

TEST_F(GuestOwnVisualManager, MadeByClassNameWithItsTwoColours) {
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(CRuntimeClass::FromName("CMFCVisualManagerFlat")));
  CMFCVisualManager* manager = CMFCVisualManager::GetInstance();
  ASSERT_TRUE(manager->IsKindOf(RUNTIME_CLASS(CMFCVisualManagerFlat)));
  EXPECT_EQ(manager->GetBarTextColor(), 0x683018u);
  EXPECT_EQ(manager->GetMenuTextColor(), 0x803720u);
  // The rest is the base manager's refresh.
  EXPECT_EQ(manager->GetBarShadowColor(), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(manager->GetBarFaceColor(), GetSysColor(COLOR_3DFACE));
  // A later refresh keeps the replacements.
  manager->OnUpdateSystemColors();
  EXPECT_EQ(manager->GetBarTextColor(), 0x683018u);
}

TEST_F(GuestOwnVisualManager, DialogBackgroundIsFlatWithAShadowFrame) {
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerFlat)));
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::white);
  const HDC hdc = pgr::gdi::CreateDCOnImage(&image);
  ASSERT_NE(hdc, nullptr);
  {
    CDC dc;
    dc.Attach(hdc);
    CMFCVisualManager::GetInstance()->OnFillDialogBackground(&dc, CRect(5, 5, 35, 25));
    dc.Detach();
  }
  DeleteDC(hdc);
  const QRgb shadow = Rgb(GetSysColor(COLOR_3DSHADOW));
  const QRgb flat = qRgb(251, 253, 255);
  EXPECT_EQ(image.pixel(20, 15), flat);
  EXPECT_EQ(image.pixel(6, 6), flat);
  EXPECT_EQ(image.pixel(33, 23), flat);
  for (QPoint p : {QPoint(5, 5), QPoint(20, 5), QPoint(5, 15), QPoint(34, 24), QPoint(34, 10),
                   QPoint(20, 24)}) {
    EXPECT_EQ(image.pixel(p), shadow) << p.x() << "," << p.y();
  }
  for (QPoint p : {QPoint(4, 4), QPoint(35, 25), QPoint(20, 4), QPoint(20, 25)}) {
    EXPECT_EQ(image.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
  }
}

TEST(GuestOwnPieRecords, SlicesStartOpaqueBlackAndTheMapOwnsThem) {
  const CPieSliceLabel label;
  EXPECT_EQ(label.fillColor, 0xFF000000u);
  EXPECT_TRUE(label.title.IsEmpty());
  CPieSliceMap slices;
  CPieSlice& first = slices[7];
  EXPECT_EQ(first.lineColor, 0xFF000000u);
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(first.Outline().fillRule(), Qt::OddEvenFill);
  EXPECT_EQ(&slices[7], &first);  // the same slice again
  EXPECT_EQ(slices.Find(8), nullptr);
  slices[8].count = 3;
  EXPECT_EQ(slices.GetCount(), 2u);
  slices.RemoveAll();
  EXPECT_EQ(slices.GetCount(), 0u);
  EXPECT_EQ(slices.Find(7), nullptr);
}

}  // namespace
