// The application's visual manager: made by class, with its colour table and fills.

#include <gtest/gtest.h>

#include <QImage>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/ui/afx_visual.h"

namespace {

// A manager of the program's kind: its own colours after the refresh, its own fill.
class CTestVisualManager : public CMFCVisualManagerWindows7 {
  // Lets RUNTIME_CLASS name this class, which is the form SetDefaultManager takes it in.
  DECLARE_DYNCREATE(CTestVisualManager)

 public:
  // The base refresh fills the whole colour table first and one entry is replaced afterwards. In
  // the reverse order the base could overwrite the shadow colour again. The bar face keeps the
  // system value.
  void OnUpdateSystemColors() override {
    CMFCVisualManagerWindows7::OnUpdateSystemColors();
    m_clrBarShadow = RGB(24, 48, 104);
  }
  // Does not call the base, so the given rectangle gets this one colour and nothing else.
  void OnFillDialogBackground(CDC* dc, CRect rect) override {
    dc->FillSolidRect(&rect, RGB(251, 253, 255));
  }
};
IMPLEMENT_DYNCREATE(CTestVisualManager, CMFCVisualManagerWindows7)

class UiAfxVisual : public ::testing::Test {
 protected:
  // The manager is shared by the process. Without this a test would start with its predecessor's
  // manager, and the test of creation on first use would find one already there.
  void TearDown() override { CMFCVisualManager::DestroyInstance(); }
};

TEST_F(UiAfxVisual, ManagerIsMadeByClassAndRunsItsColourRefresh) {
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CTestVisualManager)));
  CMFCVisualManager* manager = CMFCVisualManager::GetInstance();
  ASSERT_NE(nullptr, manager);
  EXPECT_TRUE(manager->IsKindOf(RUNTIME_CLASS(CTestVisualManager)));
  // The shadow differs from the system colour, which shows that the override ran; the face on the
  // next line shows that the base refresh ran too.
  EXPECT_EQ(RGB(24, 48, 104), manager->GetBarShadowColor());
  EXPECT_EQ(GetSysColor(COLOR_3DFACE), manager->GetBarFaceColor());

  // By name, as the program picks its look.
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(
      CRuntimeClass::FromName("CMFCVisualManagerWindows7")));
  // The instance is fetched anew, since the pointer taken earlier belongs to the manager that was
  // replaced.
  EXPECT_TRUE(CMFCVisualManager::GetInstance()->IsKindOf(RUNTIME_CLASS(CMFCVisualManagerWindows7)));
  EXPECT_EQ(GetSysColor(COLOR_3DSHADOW), CMFCVisualManager::GetInstance()->GetBarShadowColor());
}

TEST_F(UiAfxVisual, ClassThatIsNoManagerKeepsTheCurrentOne) {
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CTestVisualManager)));
  CMFCVisualManager* before = CMFCVisualManager::GetInstance();
  // CWnd has a run-time class but does not derive from the manager, so the call is refused.
  // Comparing pointers afterwards shows that the same object stayed, not an equal new one.
  EXPECT_FALSE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CWnd)));
  EXPECT_EQ(before, CMFCVisualManager::GetInstance());
}

TEST_F(UiAfxVisual, PlainManagerIsMadeOnFirstUse) {
  CMFCVisualManager* manager = CMFCVisualManager::GetInstance();
  ASSERT_NE(nullptr, manager);
  // Compares the exact class, because IsKindOf would also accept a derived manager.
  EXPECT_EQ(RUNTIME_CLASS(CMFCVisualManager), manager->GetRuntimeClass());
  EXPECT_EQ(manager, CMFCVisualManager::GetInstance());
}

TEST_F(UiAfxVisual, DialogBackgroundFillUsesTheManagersColour) {
  QImage image(40, 30, QImage::Format_ARGB32);
  image.fill(Qt::black);
  CDC dc;
  dc.Attach(pgr::gdi::CreateDCOnImage(&image));
  CMFCVisualManager::GetInstance()->OnFillDialogBackground(&dc, CRect(0, 0, 40, 30));
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CTestVisualManager)));
  // The second fill covers x from 20 to 39 only, so the plain manager's colour remains on the
  // left. The pixel at x = 5 therefore tests the first fill and the one at x = 30 the second.
  CMFCVisualManager::GetInstance()->OnFillDialogBackground(&dc, CRect(20, 0, 40, 30));
  dc.DeleteDC();
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  // COLORREF and QRgb order their channels differently, so the colour is rebuilt channel by
  // channel. The alpha bits are forced on because qRgb yields an opaque value and the comparison
  // concerns colour alone.
  EXPECT_EQ(qRgb(GetRValue(face), GetGValue(face), GetBValue(face)), image.pixel(5, 5) | 0xFF000000u);
  EXPECT_EQ(qRgb(251, 253, 255), image.pixel(30, 5) | 0xFF000000u);
}

}  // namespace

namespace {

// The looks a program picks by class; the Office 2007 one tints the bar face by its scheme,
// also for the manager already in use.
TEST_F(UiAfxVisual, LooksByClassAndTheOffice2007Schemes) {
  // For these looks the bar face is the plain system colour, which sets them apart from the tinted
  // one below.
  for (const char* name : {"CMFCVisualManagerOfficeXP", "CMFCVisualManagerWindows",
                           "CMFCVisualManagerOffice2003", "CMFCVisualManagerVS2005",
                           "CMFCVisualManagerVS2008"}) {
    ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(CRuntimeClass::FromName(name))) << name;
    EXPECT_EQ(GetSysColor(COLOR_3DFACE), CMFCVisualManager::GetInstance()->GetBarFaceColor());
  }
  // The scheme is static and can be set before a manager of this class exists; the one made next
  // takes it up.
  CMFCVisualManagerOffice2007::SetStyle(CMFCVisualManagerOffice2007::Office2007_LunaBlue);
  ASSERT_TRUE(CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerOffice2007)));
  EXPECT_EQ(RGB(233, 241, 248), CMFCVisualManager::GetInstance()->GetBarFaceColor());
  const struct {
    CMFCVisualManagerOffice2007::Style style;
    COLORREF face;
  } schemes[] = {
      {CMFCVisualManagerOffice2007::Office2007_ObsidianBlack, RGB(245, 245, 245)},
      {CMFCVisualManagerOffice2007::Office2007_Silver, RGB(242, 242, 250)},
      {CMFCVisualManagerOffice2007::Office2007_Aqua, RGB(228, 231, 238)},
  };
  // No new manager is installed in this loop, so a changed bar face means that SetStyle reached
  // the one in use.
  for (const auto& scheme : schemes) {
    CMFCVisualManagerOffice2007::SetStyle(scheme.style);
    EXPECT_EQ(scheme.style, CMFCVisualManagerOffice2007::GetStyle());
    EXPECT_EQ(scheme.face, CMFCVisualManager::GetInstance()->GetBarFaceColor());
  }
  // The scheme does not belong to an instance, so the loop's last one, Aqua, is replaced here
  // rather than left set for whatever runs next.
  CMFCVisualManagerOffice2007::SetStyle(CMFCVisualManagerOffice2007::Office2007_LunaBlue);
}

}  // namespace
