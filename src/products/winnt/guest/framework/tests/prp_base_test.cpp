// Property pages of the Guest program in a property sheet: the caption record titles the
// page's tab, the language switch re-titles it, and the page's own controls get their
// texts as in any dialog.

#include "products/winnt/guest/framework/prp_base.h"

#include <gtest/gtest.h>

#include <QTest>

#include <iterator>
#include <string>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::kChild;

using guest_test::Text;

constexpr UINT kGeneralPage = 700;
constexpr UINT kDisplayPage = 701;
constexpr int kPortLabel = 1201;

constexpr pgr::ui::ResDialogItem kGeneralItems[] = {
    {kPortLabel, u"Static", u"port", kChild | SS_LEFT, 0, 7, 9, 80, 8},
    {1202, u"Edit", u"", kChild | WS_BORDER | WS_TABSTOP, 0, 90, 7, 60, 12},
};
constexpr pgr::ui::ResDialogItem kDisplayItems[] = {
    {1203, u"Button", u"Full screen", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 7, 9, 100, 10},
};
constexpr pgr::ui::ResDialog kSheetDialogs[] = {
    {kGeneralPage, u"general template", WS_CHILD | DS_CONTROL, 0, u"MS Shell Dlg", 8, 0, 0, 200, 80,
     kGeneralItems, std::size(kGeneralItems)},
    {kDisplayPage, u"display template", WS_CHILD | DS_CONTROL, 0, u"MS Shell Dlg", 8, 0, 0, 200, 80,
     kDisplayItems, std::size(kDisplayItems)},
};

// 120 characters: the tab takes the first 99.
constexpr char16_t kSheetLongTitle[] =
    u"Display settings of this connection, with the colour depth, the scaling and the screens "
    u"that the Host shows to the Guest";
static_assert(std::size(kSheetLongTitle) - 1 == 120);

constexpr pgr::ui::ResString kSheetEnglish[] = {
    {40000 + kGeneralPage, u"General"},
    {40000 + kDisplayPage, kSheetLongTitle},
    {40000 + kPortLabel, u"Port number:"},
};
constexpr pgr::ui::ResString kSheetGerman[] = {
    {40000 + kGeneralPage, u"Allgemein"},
    {40000 + kPortLabel, u"Portnummer:"},
};
constexpr pgr::ui::ResLanguage kSheetLanguages[] = {
    {1033, kSheetEnglish, std::size(kSheetEnglish), kSheetDialogs, std::size(kSheetDialogs),
     nullptr, 0, nullptr, 0},
    {1031, kSheetGerman, std::size(kSheetGerman), nullptr, 0, nullptr, 0, nullptr, 0},
};
constexpr pgr::ui::ResModule kSheetModule{"prp-base-test", kSheetLanguages,
                                          std::size(kSheetLanguages)};

class TestPage : public CPrpBase {
 public:
  explicit TestPage(UINT templateId) : CPrpBase(templateId) {}
  void BuildControlRecords() override {
    CSimpleControl::ClearLayout(m_records);
    m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
    CSimpleControl::AddControl(m_records, kRecordStatic, kPortLabel, {kPortLabel + m_nStringIdOffset});
    ++builds;
  }
  int builds = 0;
};

class GuestPrpBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { guest_test::StartEnglishResources(kSheetModule, module_); }
  void TearDown() override {
    guest_test::StopResources(module_);
  }

  static void ClickTab(HWND tab, int index) {
    RECT rect{};
    ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect)));
    QTest::mouseClick(pgr::ui::WidgetOf(tab), Qt::LeftButton, Qt::NoModifier,
                      QPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
  }

  HINSTANCE module_ = reinterpret_cast<HINSTANCE>(0x6C80);
};

TEST_F(GuestPrpBaseTest, CaptionRecordTitlesTheTabNotThePage) {
  TestPage general(kGeneralPage);
  TestPage display(kDisplayPage);
  CPropertySheet sheet(u"Connection properties");
  sheet.AddPage(&general);
  sheet.AddPage(&display);
  ASSERT_TRUE(sheet.Create());
  CTabCtrl* tab = sheet.GetTabControl();
  ASSERT_NE(tab, nullptr);

  EXPECT_EQ(general.builds, 1);
  EXPECT_EQ(tab->GetItemText(0).str(), u"General");
  EXPECT_EQ(Text(general.m_hWnd), u"general template") << "the page window keeps its own text";
  EXPECT_EQ(Text(general.GetDlgItem(kPortLabel)->m_hWnd), u"Port number:");
  EXPECT_EQ(display.builds, 0) << "made on first activation";
  EXPECT_FALSE(pgr::test::SaveScreen(pgr::ui::WidgetOf(sheet.m_hWnd), "GuestPrpBase-sheet").empty());

  ClickTab(tab->m_hWnd, 1);
  ASSERT_EQ(sheet.GetActiveIndex(), 1);
  EXPECT_EQ(display.builds, 1);
  EXPECT_EQ(tab->GetItemText(1).str(), std::u16string(kSheetLongTitle).substr(0, 99));

  // The language switch re-titles the tab of a page that is not showing, too.
  const int cookie = AddLanguageChangeListener([&](LANGID) {
    general.Localize(CResourceManager::Instance());
    display.Localize(CResourceManager::Instance());
  });
  GuestLanguageSwitch(1031, nullptr);
  EXPECT_EQ(tab->GetItemText(0).str(), u"Allgemein");
  EXPECT_EQ(Text(general.GetDlgItem(kPortLabel)->m_hWnd), u"Portnummer:");
  EXPECT_EQ(tab->GetItemText(1).str(), std::u16string(kSheetLongTitle).substr(0, 99))
      << "English fall-back";
  GuestLanguageSwitch(1033, nullptr);
  EXPECT_EQ(tab->GetItemText(0).str(), u"General");
  RemoveLanguageChangeListener(cookie);
  sheet.DestroyWindow();
}

TEST_F(GuestPrpBaseTest, SheetTabLookupIsForPagesOfASheetOnly) {
  TestPage loose(kGeneralPage);
  CWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, u"host", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr));
  ASSERT_TRUE(loose.CreatePage(&parent));
  HWND tab = reinterpret_cast<HWND>(1);
  int index = 7;
  EXPECT_FALSE(FindSheetTabOfPage(loose.m_hWnd, &tab, &index));
  EXPECT_EQ(tab, nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(Text(loose.m_hWnd), u"General") << "outside a sheet the caption is the window's text";
  EXPECT_FALSE(SetSheetTabTitle(nullptr, 0, u"x"));
  loose.DestroyWindow();
  parent.DestroyWindow();
}

}  // namespace
