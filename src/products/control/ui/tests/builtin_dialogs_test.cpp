// The control's own prompts, answered by template id as a user would: what they show, what
// each way out returns, that a page can never connect by a stray Enter, and that the login
// hands back what was typed only when the user logs in.

#include "products/control/ui/builtin_dialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/ui/string_table.h"

namespace {

using pgr::control_test::Text;

using namespace QRavix::UI;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ClickControl;
using pgr::ui::testing::ModalAnswerer;

bool HasStyle(HWND dialog, int id, DWORD style) {
  return (static_cast<DWORD>(GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE)) & style) ==
         style;
}

void Type(HWND dialog, int id, const char* text) {
  QTest::keyClicks(WidgetOf(GetDlgItem(dialog, id)), text);
}

class ControlBuiltinDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    owner_ = CreateWindowExW(0, u"Static", u"control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                             400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
    pgr::ui::PumpMessages();
  }
  HWND owner_ = nullptr;
};

TEST_F(ControlBuiltinDialogs, TheConfirmationShowsWhatAsksAndOnlyItsAcceptButtonAccepts) {
  struct Case {
    const char* how;
    ModalAnswerer::Action action;
    INT_PTR result;
  };
  const Case cases[] = {
      {"accept", ClickControl(IDC_CONFIRM_ACCEPT), kDialogAccepted},
      {"refuse", ClickControl(IDC_CONFIRM_REFUSE), kDialogRefused},
      {"close", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, kDialogRefused},
      {"escape", pgr::ui::testing::PressEscape(), kDialogRefused},
      // Enter presses the default button, which refuses.
      {"enter", pgr::ui::testing::PressEnter(), kDialogRefused},
      // Ended by other code with some other value: never an acceptance.
      {"ended", ModalAnswerer::EndWith(7), kDialogRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ModalAnswerer answerer;
    std::u16string page, host, profile;
    bool readOnly = false, ownerEnabled = true, refuseFocused = false;
    answerer.ExpectDialog(IDD_USER_CONFIRMATION, [&](HWND dialog) {
      page = Text(dialog, IDC_CONFIRM_PAGE);
      host = Text(dialog, IDC_CONFIRM_HOST);
      profile = Text(dialog, IDC_CONFIRM_PROFILE);
      readOnly = HasStyle(dialog, IDC_CONFIRM_PAGE, ES_READONLY) &&
                 HasStyle(dialog, IDC_CONFIRM_HOST, ES_READONLY) &&
                 HasStyle(dialog, IDC_CONFIRM_PROFILE, ES_READONLY);
      ownerEnabled = IsWindowEnabled(owner_) != FALSE;
      refuseFocused = GetFocus() == GetDlgItem(dialog, IDC_CONFIRM_REFUSE);
      c.action(dialog);
    });
    EXPECT_EQ(ShowUserConfirmation(owner_, u"https://pages.example", u"host7.example:1505",
                                    u"HTTP"),
              c.result);
    EXPECT_EQ(page, u"https://pages.example");
    EXPECT_EQ(host, u"host7.example:1505");
    EXPECT_EQ(profile, u"HTTP");
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(refuseFocused);
    EXPECT_FALSE(ownerEnabled) << "the prompt is modal over the control's window";
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

TEST_F(ControlBuiltinDialogs, AWindowlessControlsConfirmationHasNoOwnerAndBoundsWhatAPageSends) {
  ModalAnswerer answerer;
  std::u16string page;
  HWND owner = owner_;
  answerer.ExpectDialog(IDD_USER_CONFIRMATION, [&](HWND dialog) {
    page = Text(dialog, IDC_CONFIRM_PAGE);
    owner = GetWindow(dialog, GW_OWNER);
    ClickControl(IDC_CONFIRM_ACCEPT)(dialog);
  });
  const std::u16string longPage = u"https://" + std::u16string(600, u'a') + u".example";
  EXPECT_EQ(ShowUserConfirmation(nullptr, longPage, u"h", u""), kDialogAccepted);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(page, longPage.substr(0, 255));
}

TEST_F(ControlBuiltinDialogs, TheElevationConfirmationSaysWhatWillHappenInTheControlsLanguage) {
  struct Case {
    bool hostWillPrompt;
    int button;
    INT_PTR result;
    std::u16string text;
  };
  const Case cases[] = {
      {false, IDOK, kDialogAccepted, u"This will get you Administrator rights on the host"},
      {true, IDOK, kDialogAccepted,
       u"This will prompt the Host user to grant you  administrator rights"},
      {true, IDCANCEL, kDialogRefused,
       u"This will prompt the Host user to grant you  administrator rights"},
  };
  for (const Case& c : cases) {
    ModalAnswerer answerer;
    std::u16string shown;
    answerer.ExpectDialog(IDD_ELEVATION_CONFIRMATION, [&](HWND dialog) {
      shown = Text(dialog, IDC_ELEVATION_TEXT);
      ClickControl(c.button)(dialog);
    });
    EXPECT_EQ(ShowElevationConfirmation(owner_, c.hostWillPrompt), c.result);
    EXPECT_EQ(shown, c.text);
  }
  // The German text shows when German is chosen; closing the window refuses.
  StringTable::Instance().NotifyLanguage(1031);
  ModalAnswerer answerer;
  std::u16string shown;
  answerer.ExpectDialog(IDD_ELEVATION_CONFIRMATION, [&](HWND dialog) {
    shown = Text(dialog, IDC_ELEVATION_TEXT);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(ShowElevationConfirmation(owner_, false), kDialogRefused);
  StringTable::Instance().NotifyLanguage(1033);
  EXPECT_EQ(shown, u"Damit erhalten Sie Administratorrechte auf dem Host");
}

TEST_F(ControlBuiltinDialogs, TheElevationLoginHandsBackWhatWasTypedOnlyOnLogin) {
  {
    ModalAnswerer answerer;
    std::u16string hint;
    bool hidden = false;
    answerer.ExpectDialog(IDD_ELEVATION_LOGIN, [&](HWND dialog) {
      hint = Text(dialog, IDC_ELEVATION_HINT);
      hidden = HasStyle(dialog, IDC_ELEVATION_PASSWORD, ES_PASSWORD);
      Type(dialog, IDC_ELEVATION_USER, "admin");
      Type(dialog, IDC_ELEVATION_PASSWORD, "s3cret!");
      Type(dialog, IDC_ELEVATION_DOMAIN, "CORP");
      ClickControl(IDOK)(dialog);
    });
    ElevationCredentials entered;
    EXPECT_EQ(ShowElevationLogin(owner_, true, &entered), kDialogAccepted);
    EXPECT_EQ(entered.userId, u"admin");
    EXPECT_EQ(entered.password, u"s3cret!");
    EXPECT_EQ(entered.domain, u"CORP");
    EXPECT_EQ(hint, u"If the password is right, the host user will get a prompt");
    EXPECT_TRUE(hidden);
  }
  // Typed and then cancelled (or closed): nothing comes back, and what the caller's record
  // held before is gone too.
  for (const bool close : {false, true}) {
    ModalAnswerer answerer;
    std::u16string hint;
    answerer.ExpectDialog(IDD_ELEVATION_LOGIN, [&](HWND dialog) {
      hint = Text(dialog, IDC_ELEVATION_HINT);
      Type(dialog, IDC_ELEVATION_USER, "admin");
      Type(dialog, IDC_ELEVATION_PASSWORD, "pw");
      if (close) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      } else {
        ClickControl(IDCANCEL)(dialog);
      }
    });
    ElevationCredentials entered{u"old", u"olddomain", u"oldpw"};
    EXPECT_EQ(ShowElevationLogin(owner_, false, &entered), kDialogRefused);
    EXPECT_TRUE(entered.userId.empty());
    EXPECT_TRUE(entered.domain.empty());
    EXPECT_TRUE(entered.password.empty());
    EXPECT_EQ(hint, u"If the password is right, the host will use the account");
  }
  // Empty fields come back as they are: the caller answers them.
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_ELEVATION_LOGIN, pgr::ui::testing::PressEnter());
  ElevationCredentials entered;
  EXPECT_EQ(ShowElevationLogin(nullptr, false, &entered), kDialogAccepted);
  EXPECT_TRUE(entered.userId.empty());
  EXPECT_TRUE(entered.password.empty());
  // No record to fill: the answer alone.
  ModalAnswerer again;
  again.ExpectDialog(IDD_ELEVATION_LOGIN, ClickControl(IDOK));
  EXPECT_EQ(ShowElevationLogin(owner_, false, nullptr), kDialogAccepted);
}

TEST_F(ControlBuiltinDialogs, TheTemplatesAreTheControlsOwn) {
  const HINSTANCE instance = ControlResourceInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance, ControlResourceInstance());
  for (const UINT id : {IDD_USER_CONFIRMATION, IDD_ELEVATION_CONFIRMATION, IDD_ELEVATION_LOGIN}) {
    EXPECT_NE(pgr::ui::FindDialogTemplate(instance, id, 1033), nullptr) << id;
    // Another language falls back to the English template.
    EXPECT_NE(pgr::ui::FindDialogTemplate(instance, id, 1031), nullptr) << id;
  }
}

}  // namespace
