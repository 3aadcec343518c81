// The hint dialog run modally as a user meets it: its texts, hidden parts, and the
// "Don't show again" choice kept in the registry stand-in.

#include "products/winnt/guest/framework/dlg_hints.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <iterator>
#include <optional>
#include <string>

#include "lib/kx/kx_registry.h"
#include "platform/sys/registry.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/focus.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::ClickBox;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

constexpr const WCHAR* kKey = u"Software\\PgrTest\\Hints";
constexpr const WCHAR* kValue = u"ShowLogonHint";

// The secure-attention hint as the session window sets it up.
class LogonHint : public CDlgHints {
 public:
  LogonHint() : CDlgHints(IDD_HINT_LOGON) {
    m_nCaptionId = 20206;
    m_nText1Id = 20208;
    m_nText2Id = 20209;
    m_nOkTextId = 20207;
    m_nCancelTextId = 20366;
    m_nCheckTextId = 20205;
    SetRegistryPlace(kKey, kValue);
  }
};

std::optional<DWORD> StoredChoice() {
  DWORD value = 0xFFFF;
  if (!RegReadDword(HKEY_CURRENT_USER, kKey, kValue, &value, false)) return std::nullopt;
  return value;
}

class GuestDlgHints : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    DeleteRegistryTree(kKey);
  }
  void TearDown() override {
    DeleteRegistryTree(kKey);
    GuestResourcesTest::TearDown();
  }
};

TEST_F(GuestDlgHints, AStoredZeroOpensCheckedAndUncheckingThenTheCloseBoxStoresOne) {
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, kKey, kValue, 0));
  LogonHint hint;
  ModalAnswerer answerer;
  bool wasChecked = false;
  answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND dialog) {
    wasChecked = IsDlgButtonChecked(dialog, IDC_HINT_DONT_SHOW) == BST_CHECKED;
    EXPECT_EQ(Text(dialog), u"Send Ctrl-Alt-Del");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDC_HINT_TEXT1)),
              u"The remote desktop is currently locked or no user is logged on. To unlock or "
              u"log on, you must send Ctrl-Alt-Del.");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDC_HINT_TEXT2)),
              u"Ctrl-Alt-Del can always be sent from the toolbar.");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDOK)), u"Send Ctrl-Alt-Del");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDCANCEL)), u"Cancel");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDC_HINT_DONT_SHOW)), u"Don't show hint again");
    pgr::test::SaveScreen(WidgetOf(dialog), "guest_hint_744");
    ClickBox(GetDlgItem(dialog, IDC_HINT_DONT_SHOW));
    WidgetOf(dialog)->close();  // the close box
  });
  EXPECT_EQ(hint.DoModal(), IDOK);
  EXPECT_TRUE(wasChecked);
  EXPECT_FALSE(hint.IsDontShowChecked());
  EXPECT_EQ(StoredChoice(), 1u);
}

TEST_F(GuestDlgHints, AnAbsentValueOpensUncheckedAndCheckingThenCancelStoresZero) {
  LogonHint hint;
  ModalAnswerer answerer;
  bool wasChecked = true;
  answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND dialog) {
    wasChecked = IsDlgButtonChecked(dialog, IDC_HINT_DONT_SHOW) == BST_CHECKED;
    ClickBox(GetDlgItem(dialog, IDC_HINT_DONT_SHOW));
    QTest::mouseClick(WidgetOf(GetDlgItem(dialog, IDCANCEL)), Qt::LeftButton);
  });
  EXPECT_EQ(hint.DoModal(), IDCANCEL);
  EXPECT_FALSE(wasChecked);
  EXPECT_TRUE(hint.IsDontShowChecked());
  EXPECT_EQ(StoredChoice(), 0u);
}

TEST_F(GuestDlgHints, UnusedIdsHideTheirPartsAndNothingIsStoredWithoutACheckText) {
  struct Case {
    const char* name;
    int linkTextId;
    bool showCheck;
    bool linkVisible;
  } cases[] = {
      {"link id 0 hides the link, check box hidden", 0, false, false},
      {"link id -1 keeps the template's link", -1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteRegistryTree(kKey);
    CDlgHints hint(IDD_HINT_LOGON);
    hint.m_nText1Id = 20209;
    hint.m_nLinkTextId = c.linkTextId;
    hint.m_bShowCheckBox = c.showCheck;
    hint.SetRegistryPlace(kKey, kValue);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND dialog) {
      EXPECT_EQ(Text(dialog), u"Hint");  // the template's caption stays
      EXPECT_EQ(Text(GetDlgItem(dialog, IDC_HINT_TEXT1)),
                u"Ctrl-Alt-Del can always be sent from the toolbar.");
      for (int button : {IDOK, IDCANCEL}) {
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, button))) << button;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, button))) << button;
      }
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, IDC_HINT_LINK)) != FALSE, c.linkVisible);
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, IDC_HINT_DONT_SHOW)) != FALSE, c.showCheck);
      WidgetOf(dialog)->close();
    });
    EXPECT_EQ(hint.DoModal(), IDOK);
    EXPECT_EQ(StoredChoice(), std::nullopt);
  }
}

TEST_F(GuestDlgHints, TheLinkShowsItsTextAndOpensItsAddress) {
  // A module with the hint template and a link of our own.
  const pgr::ui::ResString strings[] = {{1, u"More about locked desktops"},
                                        {2, u"https://help.example.invalid/locked"},
                                        {3, u"Close"}};
  const pgr::ui::ResDialog hintTemplate =
      *pgr::ui::FindDialogTemplate(instance_, IDD_HINT_LOGON, 1033);
  const pgr::ui::ResLanguage language{1033, strings, std::size(strings), &hintTemplate, 1,
                                      nullptr, 0, nullptr, 0};
  const pgr::ui::ResModule module{"hint-link-test", &language, 1};
  const auto testModule = reinterpret_cast<HINSTANCE>(0x7D20);
  pgr::ui::RegisterResourceModule(module, testModule);
  AfxSetResourceHandle(testModule);

  CDlgHints hint(IDD_HINT_LOGON);
  hint.m_nLinkTextId = 1;
  hint.m_nLinkAddressId = 2;
  hint.m_nOkTextId = 3;
  pgr::ui::testing::ScopedShellRecorder shell;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND dialog) {
    const HWND link = GetDlgItem(dialog, IDC_HINT_LINK);
    ASSERT_TRUE(IsWindowVisible(link));
    EXPECT_EQ(Text(link), u"<a>More about locked desktops</a>");
    EXPECT_EQ(Text(GetDlgItem(dialog, IDOK)), u"Close");
    // On the start of the link's text.
    QTest::mouseClick(WidgetOf(link), Qt::LeftButton, {},
                      QPoint(10, WidgetOf(link)->height() / 2));
    QTest::mouseClick(WidgetOf(GetDlgItem(dialog, IDOK)), Qt::LeftButton);
  });
  EXPECT_EQ(hint.DoModal(), IDOK);
  AfxSetResourceHandle(instance_);
  pgr::ui::UnregisterResourceModule(testModule);
  const auto requests = shell.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].verb, u"open");
  EXPECT_EQ(requests[0].file, u"https://help.example.invalid/locked");
}

}  // namespace
