// The RSA SecurID PIN exchange and the change-password dialog answered as a user would:
// a PIN the server chose is shown once and sent after OK; a PIN the user chooses follows
// the server's rule, must be typed twice alike (a mismatch keeps what was typed), is sent
// by the control and asked again after a failed send; a suggestion shows in clear; a
// session change to 5 cancels the login, one to 3 does not; the rule text follows the
// language while the dialog is open.

#include "products/control/ui/pin_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_test_window.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_test_helpers.h"
#include "products/control/ui/password_dialog.h"
#include "products/control/ui/string_table.h"
#include "support/ui_screens.h"

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;

// Empties the edit before typing, so a second call replaces the first: "1111" typed after "1112"
// gives "1111", not "11121111".
void PinType(HWND dialog, int id, const std::string& text) {
  QRavix::UI::login_testing::TypeIntoLoginEdit(dialog, id, text, true);
}

// An edit that shows its text in clear answers EM_GETPASSWORDCHAR with 0; a masked one answers
// with its mask character.
WCHAR PinMask(HWND dialog, int id) {
  return static_cast<WCHAR>(SendDlgItemMessageW(dialog, id, EM_GETPASSWORDCHAR, 0, 0));
}

class PinExchangeTest : public QRavix::UI::login_testing::LoginWindowTest {
 protected:
  // Raises the PIN event with the length limits fixed at 4 and 8, which the expected rule texts
  // repeat. The dialogs are answered before it returns, so a test sets up its ModalAnswerer first
  // and checks the recorded calls right after. A reason of 9 is reported to the control before the
  // dialog opens; a reason of 0 leaves no such call.
  void Ask(LONG reason, LONG mode, const WCHAR* suggested, VARIANT_BOOL nonNumeric = VARIANT_FALSE) {
    EventParamRecord param;
    control_.Root().OnEnterRsaPincode(reason, mode, suggested, 4, 8, nonNumeric, &param);
  }
};

// Mode 0 offers no edit: the PIN comes in a message box, OK sends it and closing the box cancels
// the login. A failing send is followed by error 1215 and isn't repeated.
TEST_F(PinExchangeTest, APinTheServerChoseIsShownOnceAndSentAfterOk) {
  struct Case {
    const char* why;
    int answer;
    HRESULT failure;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"ok", IDOK, S_OK, {"SendLoginRsaPin"}},
      {"ok, but the call fails", IDOK, E_FAIL, {"SendLoginRsaPin", "OnErrorMsg 1215"}},
      {"closed", IDCANCEL, S_OK, {"CancelLogin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // One fake control serves all the rows, so its records are emptied each time; otherwise the
    // second row would count two logins.
    control_.calls.clear();
    control_.logins.clear();
    control_.loginFailures = {c.failure};
    ModalAnswerer answerer;
    std::u16string text;
    answerer.ExpectMessageBox(1811, MB_OK | MB_ICONWARNING, [&](HWND box) {
      // The text has to be copied before EndWith closes the box.
      text = pgr::ui::MessageBoxText(box);
      ModalAnswerer::EndWith(c.answer)(box);
    });
    // Only the row with the failing call reports an error, so this box is allowed but not
    // required.
    answerer.ExpectMessageBox(0, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK), Times::kAnyNumber);
    Ask(0, 0, u"864213");
    EXPECT_EQ(text, u"New PIN code assigned: 864213.\r\n\r\nRemember the PIN code - it will not be shown again.");
    EXPECT_EQ(control_.calls, c.calls);
    // The fake records the login even when the call fails, so both OK rows find the PIN here.
    if (c.answer == IDOK) {
      ASSERT_EQ(control_.logins.size(), 1u);
      EXPECT_EQ(control_.logins[0].texts, std::vector<std::u16string>{u"864213"});
    }
  }
}

// Only mode 1 uses the suggestion. Mode 2 is handed "1357" as well and must still open with empty,
// masked edits.
TEST_F(PinExchangeTest, ASuggestionShowsInClearInBothEditsAndOtherModesMask) {
  struct Case {
    LONG mode;
    const WCHAR* suggested;
    // Also steers the handler: when empty, the test types "2468" itself and expects that to be
    // sent; otherwise it presses OK on the untouched suggestion.
    std::u16string shown;
    bool clear;
  };
  const Case cases[] = {{1, u"1357", u"1357", true}, {2, u"1357", u"", false}, {3, nullptr, u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    control_.logins.clear();
    ModalAnswerer answerer;
    std::u16string pin, confirmation;
    WCHAR pinMask = 0, confirmationMask = 0;
    bool focused = false;
    answerer.ExpectDialog(IDD_CHANGE_PIN, [&](HWND dialog) {
      // Text, masks and focus are read before any typing, since they describe the dialog as it
      // opened.
      pin = Text(dialog, IDC_PIN_NEW);
      confirmation = Text(dialog, IDC_PIN_CONFIRM);
      pinMask = PinMask(dialog, IDC_PIN_NEW);
      confirmationMask = PinMask(dialog, IDC_PIN_CONFIRM);
      focused = GetFocus() == GetDlgItem(dialog, IDC_PIN_NEW);
      if (c.shown.empty()) {
        PinType(dialog, IDC_PIN_NEW, "2468");
        PinType(dialog, IDC_PIN_CONFIRM, "2468");
      }
      ClickControl(IDC_PIN_OK)(dialog);
    });
    Ask(0, c.mode, c.suggested);
    EXPECT_EQ(pin, c.shown);
    EXPECT_EQ(confirmation, c.shown);
    EXPECT_EQ(pinMask == 0, c.clear);
    EXPECT_EQ(confirmationMask == 0, c.clear);
    EXPECT_TRUE(focused);
    ASSERT_EQ(control_.logins.size(), 1u);
    EXPECT_EQ(control_.logins[0].texts, std::vector<std::u16string>{c.shown.empty() ? u"2468" : c.shown});
  }
}

// Length and character set are checked separately: "123" is too short even when letters are
// allowed, "12a4" depends on the flag, and "12-4" fails with the flag set because a hyphen is
// neither letter nor digit.
TEST_F(PinExchangeTest, ThePinFollowsTheServersRuleBeforeItIsSent) {
  struct Case {
    std::string pin;
    VARIANT_BOOL nonNumeric;
    bool accepted;
  };
  const Case cases[] = {
      {"123", VARIANT_FALSE, false},  {"12a4", VARIANT_FALSE, false}, {"12a4", VARIANT_TRUE, true},
      {"12-4", VARIANT_TRUE, false},  {"1234", VARIANT_FALSE, true},  {"123", VARIANT_TRUE, false},
      {"abcd", VARIANT_TRUE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin + (c.nonNumeric ? " alphanumeric" : " digits"));
    control_.logins.clear();
    ModalAnswerer answerer;
    std::u16string rule, boxText;
    bool focused = false;
    if (!c.accepted) {
      answerer.ExpectMessageBox(1808, MB_OK | MB_ICONERROR, [&](HWND box) {
        boxText = pgr::ui::MessageBoxText(box);
        ModalAnswerer::EndWith(IDOK)(box);
      });
    }
    answerer.ExpectDialog(IDD_CHANGE_PIN, [&](HWND dialog) {
      rule = Text(dialog, IDC_PIN_RULE);
      PinType(dialog, IDC_PIN_NEW, c.pin);
      PinType(dialog, IDC_PIN_CONFIRM, c.pin);
      ClickControl(IDC_PIN_OK)(dialog);
      if (c.accepted) return;
      // The refusal box has been answered inside the click above, and the dialog is still open
      // with the focus back on the new PIN.
      focused = GetFocus() == GetDlgItem(dialog, IDC_PIN_NEW);
      // Five digits satisfy either rule, so a refused row also ends in a send. Exactly one login
      // then shows that the refused PIN never went out.
      PinType(dialog, IDC_PIN_NEW, "97531");
      PinType(dialog, IDC_PIN_CONFIRM, "97531");
      ClickControl(IDC_PIN_OK)(dialog);
    });
    Ask(0, 2, nullptr, c.nonNumeric);
    // The dialog's rule line and the refusal box must carry this same text.
    const std::u16string expectedRule =
        std::u16string(u"The PIN code must be between 4 and 8 characters length. ") +
        (c.nonNumeric ? u"Alphanumeric characters are allowed." : u"Only numeric characters are allowed.");
    EXPECT_EQ(rule, expectedRule);
    ASSERT_EQ(control_.logins.size(), 1u);
    if (c.accepted) {
      EXPECT_EQ(control_.logins[0].texts[0], std::u16string(c.pin.begin(), c.pin.end()));
    } else {
      EXPECT_EQ(boxText, expectedRule);
      EXPECT_TRUE(focused);
      EXPECT_EQ(control_.logins[0].texts[0], u"97531");
    }
  }
}

// Two kinds of retry in one run: a mismatch stays within the open dialog, while a failed send
// opens a new one.
TEST_F(PinExchangeTest, AMismatchKeepsWhatWasTypedAndAFailedSendAsksAgain) {
  // The first send is answered with 7, a failure, and the second with 0, which ends the loop.
  control_.loginResults = {7, 0};
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(2083, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK));
  answerer.ExpectMessageBox(0, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK), Times::kAnyNumber);
  std::vector<std::string> callsWhenShown;
  std::u16string keptPin, keptConfirmation, secondPin;
  bool confirmationFocused = false;
  int opened = 0;
  answerer.ExpectDialog(IDD_CHANGE_PIN, [&](HWND dialog) {
    if (++opened == 1) {
      // Copied while the dialog is open, to show that the reason was reported before it and
      // nothing was sent yet.
      callsWhenShown = control_.calls;
      PinType(dialog, IDC_PIN_NEW, "1111");
      PinType(dialog, IDC_PIN_CONFIRM, "1112");
      ClickControl(IDC_PIN_OK)(dialog);
      keptPin = Text(dialog, IDC_PIN_NEW);
      keptConfirmation = Text(dialog, IDC_PIN_CONFIRM);
      confirmationFocused = GetFocus() == GetDlgItem(dialog, IDC_PIN_CONFIRM);
      PinType(dialog, IDC_PIN_CONFIRM, "1111");
    } else {
      // Nothing is typed this time. OK can only succeed if both edits were filled again, as an
      // empty confirmation would bring up the mismatch box.
      secondPin = Text(dialog, IDC_PIN_NEW);
    }
    ClickControl(IDC_PIN_OK)(dialog);
  }, Times::kAnyNumber);
  Ask(9, 2, nullptr);
  EXPECT_EQ(callsWhenShown, std::vector<std::string>{"ReportLoginReason 9"});
  EXPECT_EQ(keptPin, u"1111");
  EXPECT_EQ(keptConfirmation, u"1112");
  EXPECT_TRUE(confirmationFocused);
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(secondPin, u"1111");
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"ReportLoginReason 9", "SendLoginRsaPin", "OnErrorMsg 1215",
                                                      "SendLoginRsaPin"}));
}

// The handler presses no button, so the change to state 5 alone has to close the dialog. The
// suggestion "2222" would be a valid PIN, yet only CancelLogin is recorded.
TEST_F(PinExchangeTest, ASessionChangeToFiveCancelsTheLoginAndToThreeDoesNot) {
  ModalAnswerer answerer;
  bool openAfterThree = false;
  answerer.ExpectDialog(IDD_CHANGE_PIN, [&](HWND dialog) {
    control_.Root().OnSessionChanged(1, 3);
    openAfterThree = IsWindowVisible(dialog) != FALSE;
    control_.Root().OnSessionChanged(3, 5);
  });
  Ask(0, 1, u"2222");
  EXPECT_TRUE(openAfterThree);
  EXPECT_EQ(control_.calls, std::vector<std::string>{"CancelLogin"});
}

// The rule line is put together from the limits and the alphanumeric flag, so a language change
// has to build it again with the same values, not just reload a fixed text.
TEST_F(PinExchangeTest, TheRuleTextFollowsTheLanguageAndBothDialogsArePictured) {
  ModalAnswerer answerer;
  std::u16string germanRule, germanCaption;
  answerer.ExpectDialog(IDD_CHANGE_PIN, [&](HWND dialog) {
    pgr::test::SaveScreen(WidgetOf(dialog), "control_pin_243_en");
    StringTable::Instance().NotifyLanguage(1031);
    germanRule = Text(dialog, IDC_PIN_RULE);
    WCHAR caption[128] = {};
    GetWindowTextW(dialog, caption, 128);
    germanCaption = caption;
    pgr::test::SaveScreen(WidgetOf(dialog), "control_pin_243_de");
    // English is restored before closing, because the password dialog below is first pictured in
    // English.
    StringTable::Instance().NotifyLanguage(1033);
    ClickControl(IDC_PIN_CANCEL)(dialog);
  });
  Ask(0, 2, nullptr, VARIANT_TRUE);
  EXPECT_EQ(germanRule, u"Die PIN muss zwischen 4 und 8 Zeichen lang sein. Buchstaben und Ziffern sind erlaubt.");
  EXPECT_EQ(germanCaption, u"RSA SecurID-PIN ändern");
  EXPECT_EQ(control_.calls, std::vector<std::string>{"CancelLogin"});

  // The change-password dialog, opened over an active window.
  std::u16string newPassword = u"old";
  ModalAnswerer passwordAnswerer;
  std::u16string preset, germanButton;
  passwordAnswerer.ExpectDialog(IDD_CHANGE_PASSWORD, [&](HWND dialog) {
    preset = Text(dialog, IDC_PASSWORD_NEW);
    pgr::test::SaveScreen(WidgetOf(dialog), "control_password_240_en");
    StringTable::Instance().NotifyLanguage(1031);
    germanButton = Text(dialog, IDC_PASSWORD_OK);
    pgr::test::SaveScreen(WidgetOf(dialog), "control_password_240_de");
    StringTable::Instance().NotifyLanguage(1033);
    // Without typing something else first, the unchanged "old" after the cancel would prove
    // nothing.
    PinType(dialog, IDC_PASSWORD_NEW, "changed");
    ClickControl(IDC_PASSWORD_CANCEL)(dialog);
  });
  // newPassword goes both ways: it presets the edit, and a cancel must not write the typed text
  // back to it.
  EXPECT_EQ(RunChangePassword(control_.SecondRelaySet(), &ui_, &newPassword), IDCANCEL);
  EXPECT_EQ(preset, u"old");
  EXPECT_EQ(germanButton, u"Kennwort ändern");
  EXPECT_EQ(newPassword, u"old") << "a cancel leaves the new password as it was";
}

}  // namespace
