// The logon hint as the operator meets it over a locked remote desktop: its texts in both
// languages, Send Ctrl-Alt-Del against Cancel and the close box, and the modeless form of
// the remote-control window telling its owner and keeping "Don't show again".

#include "products/winnt/guest/framework/dlg_hints_login.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "lib/kx/kx_registry.h"
#include "platform/sys/registry.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/imagelist.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::Click;
using guest_test::ClickBox;
using guest_test::Posted;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

constexpr const WCHAR* kSettingsKey = u"Software\\PgrTest\\LogonHint\\Settings";
constexpr UINT kHintNotify = WM_APP + 21;

std::optional<DWORD> Stored() {
  DWORD value = 0xFFFF;
  if (!RegReadDword(HKEY_CURRENT_USER, kSettingsKey, kLogonHintValueName, &value, false)) {
    return std::nullopt;
  }
  return value;
}

class GuestLogonHint : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    DeleteRegistryTree(kSettingsKey);
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, u"Remote control", WS_POPUP | WS_VISIBLE, 100, 80,
                                640, 400, nullptr, nullptr));
  }
  void TearDown() override {
    owner_.DestroyWindow();
    guest_test::DestroyAllTopLevel();
    DeleteRegistryTree(kSettingsKey);
    GuestResourcesTest::TearDown();
  }
  CWnd owner_;
};

TEST_F(GuestLogonHint, ItSaysWhatToDoInTheWindowsLanguage) {
  struct Case {
    LANGID language;
    const char16_t* caption;
    const char16_t* text1;
    const char16_t* button;
    const char16_t* check;
    const char* picture;
  } cases[] = {
      {1033, u"Send Ctrl-Alt-Del",
       u"The remote desktop is currently locked or no user is logged on. To unlock or log on, "
       u"you must send Ctrl-Alt-Del.",
       u"Send Ctrl-Alt-Del", u"Don't show hint again", "guest_logon_744_en"},
      {1031, u"Strg+Alt+Entf senden",
       u"Der Remote-Desktop ist gesperrt, oder es ist kein Benutzer angemeldet. Zum Entsperren "
       u"oder Anmelden m\u00fcssen Sie Strg+Alt+Entf senden.",
       u"Strg+Alt+Entf senden", u"Hinweis nicht mehr anzeigen", "guest_logon_744_de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    GuestLanguageSwitch(c.language, nullptr);
    CDlgHintsLogin hint;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND window) {
      EXPECT_EQ(Text(window), c.caption);
      EXPECT_EQ(Text(GetDlgItem(window, IDC_HINT_TEXT1)), c.text1);
      EXPECT_EQ(Text(GetDlgItem(window, IDOK)), c.button);
      EXPECT_EQ(Text(GetDlgItem(window, IDC_HINT_DONT_SHOW)), c.check);
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, IDC_HINT_LINK)));
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), c.picture).empty());
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(hint.DoModal(), 2);
  }
}

TEST_F(GuestLogonHint, TheSendButtonCarriesTheKeysIconAtItsLeft) {
  CDlgHintsLogin hint;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND window) {
    EXPECT_TRUE(hint.HasButtonIcon());
    const HWND button = GetDlgItem(window, IDOK);
    BUTTON_IMAGELIST picture{};
    ASSERT_EQ(SendMessageW(button, BCM_GETIMAGELIST, 0, reinterpret_cast<LPARAM>(&picture)), TRUE);
    ASSERT_NE(picture.himl, nullptr);
    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(picture.himl, &cx, &cy);
    EXPECT_EQ(cx, 24);
    EXPECT_EQ(cy, 24);
    EXPECT_EQ(picture.uAlign, BUTTON_IMAGELIST_ALIGN_LEFT);
    EXPECT_EQ(picture.margin.left, 5);
    EXPECT_EQ(picture.margin.top, 1);
    // The icon's dark key-cap edge shows just inside the left margin (the first pixel
    // clearly darker than the button's face), and the text starts right of the icon.
    const QImage shot = WidgetOf(button)->grab().toImage();
    const int middle = shot.height() / 2;
    const int face = QColor(shot.pixel(3, middle)).lightness();
    int firstDark = -1;
    for (int x = 3; x < shot.width() && firstDark < 0; ++x) {
      if (QColor(shot.pixel(x, middle)).lightness() < face - 60) firstDark = x;
    }
    EXPECT_GE(firstDark, 5);
    EXPECT_LE(firstDark, 5 + 3);
    EXPECT_GE(guest_test::ChildRect(window, IDOK).right, guest_test::ChildRect(window, IDOK).left +
                                                             29 + CDlgBase::MeasureWindowText(button));
    EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), "guest_logon_744_icon").empty());
    Click(window, IDCANCEL);
  });
  EXPECT_EQ(hint.DoModal(), 2);
}

TEST_F(GuestLogonHint, OnlyTheSendButtonAsksForTheKeys) {
  struct Case {
    const char* name;
    void (*act)(HWND);
    INT_PTR result;
  } cases[] = {
      {"Send Ctrl-Alt-Del", [](HWND w) { Click(w, IDOK); }, 1},
      {"Cancel", [](HWND w) { Click(w, IDCANCEL); }, 2},
      {"Escape", [](HWND w) { QTest::keyClick(WidgetOf(GetDlgItem(w, IDOK)), Qt::Key_Escape); }, 2},
      {"the close box", [](HWND w) { WidgetOf(w)->close(); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgHintsLogin hint(&owner_);
    hint.SetNotify(owner_.m_hWnd, kHintNotify);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_HINT_LOGON, [&](HWND window) { c.act(window); });
    EXPECT_EQ(hint.DoModal(), c.result);
    EXPECT_EQ(Posted(owner_.m_hWnd, kHintNotify),
              std::vector<WPARAM>{static_cast<WPARAM>(c.result)});
  }
}

TEST_F(GuestLogonHint, TheModelessHintTellsItsOwnerAndKeepsTheChoice) {
  struct Case {
    const char* name;
    std::optional<DWORD> before;
    bool tick;  // the operator clicks "Don't show again"
    int button;
    WPARAM told;
    DWORD after;
  } cases[] = {
      {"never asked, ticks, sends", std::nullopt, true, IDOK, 1, 0},
      {"never asked, cancels", std::nullopt, false, IDCANCEL, 2, 1},
      {"chose before not to see it, unticks, sends", 0, true, IDOK, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteRegistryTree(kSettingsKey);
    if (c.before) {
      ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, kSettingsKey, kLogonHintValueName, *c.before));
    }
    CDlgHintsLogin hint(&owner_);
    ASSERT_TRUE(hint.CreateModeless(kSettingsKey));
    hint.ShowWindow(SW_SHOW);
    const HWND window = hint.m_hWnd;
    EXPECT_EQ(IsDlgButtonChecked(window, IDC_HINT_DONT_SHOW) == BST_CHECKED, c.before == 0u);
    if (c.tick) ClickBox(GetDlgItem(window, IDC_HINT_DONT_SHOW));
    Click(window, c.button);
    EXPECT_FALSE(IsWindow(window)) << "the window goes when it closes";
    EXPECT_EQ(Posted(owner_.m_hWnd, kMsgLogonHintClosed), std::vector<WPARAM>{c.told});
    EXPECT_EQ(Stored(), c.after);
  }
}

// Without a place of its own the choice goes where the program keeps its settings, which
// is where resetting every "Don't show again" looks.
TEST_F(GuestLogonHint, TheModelessHintKeepsItsChoiceInTheProgramsSettingsByDefault) {
  const CString settings = GuestRegistrySection(u"Settings");
  DeleteRegistryTree(settings.GetString());
  CDlgHintsLogin hint(&owner_);
  ASSERT_TRUE(hint.CreateModeless());
  hint.ShowWindow(SW_SHOW);
  const HWND window = hint.m_hWnd;
  ClickBox(GetDlgItem(window, IDC_HINT_DONT_SHOW));
  Click(window, IDOK);
  DWORD value = 1;
  ASSERT_TRUE(RegReadDword(HKEY_CURRENT_USER, settings.GetString(), kLogonHintValueName, &value,
                           false));
  EXPECT_EQ(value, 0u);
  DeleteRegistryTree(settings.GetString());
}

}  // namespace
