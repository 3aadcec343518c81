// The options pages of the Configuration tab in their first form, hosted as the main frame
// hosts them, the local-resources page's reader list, and the configuration wizard ending
// with Finish or Cancel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/kx/kx_guest_config.h"
#include "platform/ui/afx_view.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/base_view.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/framework/tests/guest_test_fixture.h"
#include "products/winnt/guest/framework/tests/page_views_fixture.h"
#include "products/winnt/guest/framework/tests/window_texts.h"
#include "products/winnt/guest/settings/config_wizard.h"
#include "products/winnt/guest/settings/settings_stand_ins.h"
#include "support/ui_screens.h"

namespace {

using guest_test::Text;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

struct OptionsPageCase {
  const char* name;
  std::function<CDlgBaseCfg*()> make;
  UINT templateId;
  std::u16string frameTitle;
};

const std::vector<OptionsPageCase>& OptionsPageCases() {
  static const std::vector<OptionsPageCase> cases = {
      {"General", [] { return new CDlgCfgGeneral; }, 700, u"User interface"},
      {"Folders", [] { return new CDlgCfgFolders; }, 741, u"Folders"},
      {"Session", [] { return new CDlgCfgSession; }, 703, u"Start"},
      {"DefaultConnectionProperties", [] { return new CDlgCfgDefaultConnectionProperties; }, 745,
       u"Default Connection Properties"},
      {"RemoteControl", [] { return new CDlgCfgRemoteControl; }, 733, u"Remote Desktop"},
      {"LocalResources", [] { return new CDlgCfgLocalResources; }, 740, u"Local Resources"},
      {"Skins", [] { return new CDlgCfgSkins; }, 736, u"Skins"},
      {"FMLayout", [] { return new CDlgCfgFMLayout; }, 739, u"File Transfer Layout"},
      {"FMOptions", [] { return new CDlgCfgFMOptions; }, 738, u"File Transfer Options"},
      {"CommunicationProfiles", [] { return new CDlgCfgCommunicationProfiles; }, 940,
       u"Communication Profiles"},
  };
  return cases;
}

class GuestOptionsStandIns : public guest_test::PageViewsTest {
 protected:
  GuestOptionsStandIns() : PageViewsTest(CSize(700, 480)) {}
};

TEST_F(GuestOptionsStandIns, EveryPageShowsItsNavigationTitleAndKeepsTheDocument) {
  KxXmlConfigKovraGuest document;
  ASSERT_EQ(document.CreateDefault(), 0u);
  for (const OptionsPageCase& c : OptionsPageCases()) {
    SCOPED_TRACE(c.name);
    CDlgBaseCfg* page = CreatePageView(c.make(), c.templateId);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(::GetParent(page->m_hWnd), views_.back()->m_hWnd);
    EXPECT_EQ(Text(GetDlgItem(page->m_hWnd, IDC_CFG_PAGE_FRAME)), c.frameTitle);
    EXPECT_EQ(Text(page->m_hWnd), u"");

    views_.back()->LoadFromConfig(&document);
    views_.back()->StoreToConfig(&document);
    EXPECT_FALSE(page->IsModified());
    SendMessageW(page->m_hWnd, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(IsWindow(page->m_hWnd)) << "Enter never closes a page";
  }
  EXPECT_TRUE(document.GetRunConfigurationWizard()) << "nothing was stored";
}

TEST_F(GuestOptionsStandIns, InformationPagesFollowTheLanguage) {
  struct Case {
    UINT templateId;
    std::u16string english;
    std::u16string german;
    std::u16string textStart;
  } cases[] = {
      {725, u"Program Options", u"Programmoptionen", u"Program options are divided"},
      {735, u"Session Options", u"Sitzungsoptionen", u"Session options are divided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateId);
    CDlgBaseCfg* page = CreatePageView(new CDlgCfgInfoScreen(c.templateId), c.templateId);
    ASSERT_NE(page, nullptr);
    const HWND window = page->m_hWnd;
    EXPECT_EQ(Text(GetDlgItem(window, CDlgCfgInfoScreen::IDC_FRAME)), c.english);
    const std::u16string text = Text(GetDlgItem(window, CDlgCfgInfoScreen::IDC_TEXT));
    EXPECT_EQ(text.substr(0, c.textStart.size()), c.textStart);
    EXPECT_GT(text.size(), 100u) << "the whole text, not the template's first sentence";
    views_.back()->ShowWindow(SW_SHOW);
    pgr::test::SaveScreen(pgr::ui::WidgetOf(window),
                          "guest_options_" + std::to_string(c.templateId) + "_information");
    views_.back()->ShowWindow(SW_HIDE);

    GuestLanguageSwitch(1031, nullptr);
    views_.back()->LocalizePage(CResourceManager::Instance());
    EXPECT_EQ(Text(GetDlgItem(window, CDlgCfgInfoScreen::IDC_FRAME)), c.german);
    GuestLanguageSwitch(1033, nullptr);
    views_.back()->LocalizePage(CResourceManager::Instance());
    EXPECT_EQ(Text(GetDlgItem(window, CDlgCfgInfoScreen::IDC_FRAME)), c.english);
  }
}

TEST_F(GuestOptionsStandIns, LocalResourcesPageTakesTheReportedReaders) {
  CDlgCfgLocalResources unmade;
  EXPECT_EQ(unmade.AddReader(u"Reader 0"), -1) << "no window, no list";

  auto* page = static_cast<CDlgCfgLocalResources*>(
      CreatePageView(new CDlgCfgLocalResources, CDlgCfgLocalResources::IDD));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->Readers().empty());
  EXPECT_GE(page->AddReader(u"Vendor Reader B 01"), 0);
  EXPECT_GE(page->AddReader(u"Vendor Reader A 00"), 0);
  const std::vector<CString> readers = page->Readers();
  ASSERT_EQ(readers.size(), 2u);
  EXPECT_EQ(std::u16string(readers[0].GetString()), u"Vendor Reader A 00") << "the list is sorted";
  EXPECT_EQ(std::u16string(readers[1].GetString()), u"Vendor Reader B 01");
}

class GuestConfigWizardStandIn : public guest_test::GuestResourcesTest {
 protected:
  void TearDown() override {
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }
};

TEST_F(GuestConfigWizardStandIn, FinishGivesTheFinishResultAndCancelDoesNot) {
  struct Case {
    const char* name;
    int button;
    INT_PTR result;
  } cases[] = {
      {"Finish", ID_WIZFINISH, 12325},
      {"Cancel", IDCANCEL, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KxXmlConfigKovraGuest copy;
    ASSERT_EQ(copy.CreateDefault(), 0u);
    ASSERT_TRUE(copy.GetRunConfigurationWizard());
    CPrsConfigWizard wizard(u"Configuration Wizard - Pelgar Remote Desktop Guest");
    wizard.Init(&copy, 1);
    EXPECT_EQ(wizard.GetDocument(), &copy);
    EXPECT_FALSE(copy.GetRunConfigurationWizard()) << "applying the copy ends the first run";

    ModalAnswerer answerer;
    answerer.ExpectDialog(CPrsConfigWizard::IDD, [&](HWND window) {
      EXPECT_EQ(Text(window), u"Configuration Wizard - Pelgar Remote Desktop Guest");
      if (c.button == ID_WIZFINISH) {
        pgr::test::SaveScreen(pgr::ui::WidgetOf(window), "guest_config_wizard_904");
      }
      ClickControl(c.button)(window);
    });
    EXPECT_EQ(wizard.DoModal(), c.result);
  }
}

TEST_F(GuestConfigWizardStandIn, PrepareRunIsTheSameSetUp) {
  KxXmlConfigKovraGuest copy;
  ASSERT_EQ(copy.CreateDefault(), 0u);
  CPrsConfigWizard wizard(u"Wizard");
  wizard.PrepareRun(&copy, 256 | 1024 | 8192);
  EXPECT_EQ(wizard.GetDocument(), &copy);
  EXPECT_EQ(wizard.GetProfileKinds(), 256u | 1024u | 8192u);
  EXPECT_FALSE(copy.GetRunConfigurationWizard());
}

}  // namespace
