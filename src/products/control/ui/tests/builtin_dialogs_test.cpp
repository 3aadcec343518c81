// The control's own prompts, answered by template id as a user would: what they show, what
// each way out returns, that a page can never connect by a stray Enter, that the login
// hands back what was typed only when the user logs in, that the texts follow a language
// change while a prompt is open, and that the elevation prompts close as cancelled when
// the session leaves its running state.

#include "products/control/ui/builtin_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lib/layout/control_records.h"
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

// True when the control carries every bit of `style`, not just one of them: with a mask of 0x0820,
// a control that has 0x0800 alone gives 0x0800 and so false. A mask of 0 would be true for any
// control.
bool HasStyle(HWND dialog, int id, DWORD style) {
  return (static_cast<DWORD>(GetWindowLongPtrW(GetDlgItem(dialog, id), GWL_STYLE)) & style) ==
         style;
}

// Enters the text as key events on the Qt widget behind the control, so it takes the path a user's
// typing takes instead of being set as window text.
void Type(HWND dialog, int id, const char* text) {
  QTest::keyClicks(WidgetOf(GetDlgItem(dialog, id)), text);
}

// Reads at most 127 characters and the terminating null, so a longer caption comes back cut. The
// zeroed buffer makes a failed read an empty string.
std::u16string Caption(HWND window) {
  WCHAR text[128] = {};
  GetWindowTextW(window, text, 128);
  return text;
}

// Gives each test a visible, enabled owner window, against which modality can be checked, and a
// relay set of its own that the elevation prompts join while they are open.
class ControlBuiltinDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    // The string table is one instance for the whole process, so the language is set here and not
    // taken from whatever ran before. The expected texts are compared literally and depend on it.
    StringTable::Instance().NotifyLanguage(1033);
    owner_ = CreateWindowExW(0, u"Static", u"control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                             400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    // Some tests end in German; English is put back here, even when a test body stopped early.
    StringTable::Instance().NotifyLanguage(1033);
    // The check covers a SetUp whose window could not be made: TearDown still runs then, with
    // `owner_` null.
    if (IsWindow(owner_)) DestroyWindow(owner_);
    pgr::ui::PumpMessages();
  }
  HWND owner_ = nullptr;
  SubscriberSet relay_;
};

// Runs the prompt once per way out. The handler given to the answerer runs while
// ShowUserConfirmation is still blocking, so it copies what the dialog shows into locals; the
// expectations after the call read those copies, because the dialog is gone by then.
TEST_F(ControlBuiltinDialogs, TheConfirmationShowsWhatAsksAndOnlyItsAcceptButtonAccepts) {
  struct Case {
    const char* how;
    // Ends the dialog or starts its end, so the handler calls it last, after everything has been
    // read.
    ModalAnswerer::Action action;
    INT_PTR result;
  };
  const Case cases[] = {
      {"accept", ClickControl(IDC_CONFIRM_ACCEPT), kDialogAccepted},
      {"refuse", ClickControl(IDC_CONFIRM_REFUSE), kDialogRefused},
      {"close", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, kDialogRefused},
      {"escape", pgr::ui::testing::PressEscape(), kDialogRefused},
      // Enter presses the focused Refuse button.
      {"enter", pgr::ui::testing::PressEnter(), kDialogRefused},
      // Ended by other code with some other value: never an acceptance.
      {"ended", ModalAnswerer::EndWith(7), kDialogRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ModalAnswerer answerer;
    std::u16string page, host, profile, caption, accept, refuse, siteLabel;
    // Each flag starts at the value its expectation rejects. A handler that did not run would
    // therefore fail the test instead of passing unnoticed.
    bool readOnly = false, ownerEnabled = true, refuseFocused = false, iconShown = false;
    answerer.ExpectDialog(IDD_USER_CONFIRMATION, [&](HWND dialog) {
      page = Text(dialog, IDC_CONFIRM_PAGE);
      host = Text(dialog, IDC_CONFIRM_HOST);
      profile = Text(dialog, IDC_CONFIRM_PROFILE);
      caption = Caption(dialog);
      accept = Text(dialog, IDC_CONFIRM_ACCEPT);
      refuse = Text(dialog, IDC_CONFIRM_REFUSE);
      siteLabel = Text(dialog, IDC_CONFIRM_PAGE_LABEL);
      const HWND icon = GetDlgItem(dialog, IDC_CONFIRM_ICON);
      // Looks at how the static is set up instead of at pixels: it must run IconControlProc as its
      // window procedure and hold non-zero user data. Either one alone leaves the flag false.
      iconShown = GetWindowLongPtrW(icon, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&IconControlProc) &&
                  GetWindowLongPtrW(icon, GWLP_USERDATA) != 0;
      // The three fields are joined into one flag, so a single editable field among page, host and
      // profile makes it false.
      readOnly = HasStyle(dialog, IDC_CONFIRM_PAGE, ES_READONLY) &&
                 HasStyle(dialog, IDC_CONFIRM_HOST, ES_READONLY) &&
                 HasStyle(dialog, IDC_CONFIRM_PROFILE, ES_READONLY);
      // Has to be read while the prompt is open, because the owner is enabled again once the call
      // returns.
      ownerEnabled = IsWindowEnabled(owner_) != FALSE;
      // The starting focus matters for the Enter case: that key presses the focused button, so
      // focus on Accept would turn a stray Enter into an acceptance.
      refuseFocused = GetFocus() == GetDlgItem(dialog, IDC_CONFIRM_REFUSE);
      c.action(dialog);
    });
    EXPECT_EQ(ShowUserConfirmation(owner_, u"https://pages.example", u"host7.example:1505", u"HTTP"), c.result);
    EXPECT_EQ(page, u"https://pages.example");
    EXPECT_EQ(host, u"host7.example:1505");
    EXPECT_EQ(profile, u"HTTP");
    EXPECT_EQ(caption, u"User confirmation");
    EXPECT_EQ(accept, u"Accept");
    EXPECT_EQ(refuse, u"Refuse");
    EXPECT_EQ(siteLabel, u"Site:");
    EXPECT_TRUE(iconShown) << "the warning icon paints in its static";
    EXPECT_TRUE(readOnly);
    EXPECT_TRUE(refuseFocused);
    EXPECT_FALSE(ownerEnabled) << "the prompt is modal over the control's window";
    // Checked after each way out, including the dialog ended with 7: an owner left disabled would
    // no longer take input.
    EXPECT_TRUE(IsWindowEnabled(owner_));
  }
}

// Covers the prompt without an owner window, a page address longer than the field limit, markup in
// the host and an empty profile, which does not stop the prompt from being accepted.
TEST_F(ControlBuiltinDialogs, AWindowlessControlsConfirmationHasNoOwnerAndBoundsWhatAPageSends) {
  ModalAnswerer answerer;
  std::u16string page, host;
  // Starts as a real window, so the later null can only come from the handler having asked the
  // dialog for its owner.
  HWND owner = owner_;
  answerer.ExpectDialog(IDD_USER_CONFIRMATION, [&](HWND dialog) {
    page = Text(dialog, IDC_CONFIRM_PAGE);
    host = Text(dialog, IDC_CONFIRM_HOST);
    owner = GetWindow(dialog, GW_OWNER);
    ClickControl(IDC_CONFIRM_ACCEPT)(dialog);
  });
  // 8 + 600 + 8 = 616 characters. It must stay longer than kPromptFieldMax, or the comparison
  // below would no longer show any cutting.
  const std::u16string longPage = u"https://" + std::u16string(600, u'a') + u".example";
  EXPECT_EQ(ShowUserConfirmation(nullptr, longPage, u"<b>h</b>", u""), kDialogAccepted);
  EXPECT_EQ(owner, nullptr);
  // The expected text is the plain leading part of the address: nothing such as an ellipsis is
  // added where it is cut.
  EXPECT_EQ(page, longPage.substr(0, kPromptFieldMax));
  EXPECT_EQ(host, u"<b>h</b>") << "a page's text is shown as it came";
}

// `hostWillPrompt` picks the sentence and the button picks the result; the second and third cases
// differ in the button alone, which shows that the two are independent.
TEST_F(ControlBuiltinDialogs, TheElevationConfirmationSaysWhatWillHappenInTheControlsLanguage) {
  struct Case {
    bool hostWillPrompt;
    int button;
    INT_PTR result;
    std::u16string text;
  };
  const Case cases[] = {
      {false, IDOK, kDialogAccepted, u"This will get you Administrator rights on the host"},
      {true, IDOK, kDialogAccepted, u"This will prompt the Host user to grant you  administrator rights"},
      {true, IDCANCEL, kDialogRefused, u"This will prompt the Host user to grant you  administrator rights"},
  };
  for (const Case& c : cases) {
    ModalAnswerer answerer;
    std::u16string shown, ok;
    answerer.ExpectDialog(IDD_ELEVATION_CONFIRMATION, [&](HWND dialog) {
      shown = Text(dialog, IDC_ELEVATION_TEXT);
      ok = Text(dialog, IDOK);
      ClickControl(c.button)(dialog);
    });
    EXPECT_EQ(ShowElevationConfirmation(owner_, &relay_, c.hostWillPrompt), c.result);
    EXPECT_EQ(shown, c.text);
    EXPECT_EQ(ok, u"Elevate");
    EXPECT_EQ(relay_.MemberCount(), 0u) << "left the relay set when it closed";
  }
  // The German text shows when German is chosen; Escape refuses.
  StringTable::Instance().NotifyLanguage(1031);
  // German was chosen before this prompt is created, so this part covers the texts a dialog starts
  // with; a change under an open dialog has its own test.
  ModalAnswerer answerer;
  std::u16string shown;
  answerer.ExpectDialog(IDD_ELEVATION_CONFIRMATION, [&](HWND dialog) {
    shown = Text(dialog, IDC_ELEVATION_TEXT);
    pgr::ui::testing::PressEscape()(dialog);
  });
  EXPECT_EQ(ShowElevationConfirmation(owner_, &relay_, false), kDialogRefused);
  EXPECT_EQ(shown, u"Damit erhalten Sie Administratorrechte auf dem Host");
}

// Opens each prompt in English, switches to German and back inside its modal loop, and then leaves
// with Escape. The elevation prompts appear with both values of their flag, since new texts must
// keep the variant the caller chose and not fall back to a default one.
TEST_F(ControlBuiltinDialogs, ALanguageChangeWhileOpenReTextsEveryPrompt) {
  struct Case {
    const char* name;
    UINT templateId;
    // Captures by reference and uses the fixture's owner and relay set, so it may be called only
    // while the test body is running.
    std::function<INT_PTR()> run;
    int control;             // a control whose text follows the language
    std::u16string english;  // its text before and after the change
    std::u16string german;
    std::u16string germanCaption;
  };
  const Case cases[] = {
      {"confirmation", IDD_USER_CONFIRMATION,
       [&] { return ShowUserConfirmation(owner_, u"https://pages.example", u"host7", u"TCP"); },
       IDC_CONFIRM_REFUSE, u"Refuse", u"Ablehnen", u"Benutzerbestätigung"},
      // The message the caller chose stays what it says, in the new language: the Host
      // user will be asked.
      {"elevation", IDD_ELEVATION_CONFIRMATION, [&] { return ShowElevationConfirmation(owner_, &relay_, true); },
       IDC_ELEVATION_TEXT, u"This will prompt the Host user to grant you  administrator rights",
       u"Damit wird der Host-Benutzer aufgefordert, Ihnen Administratorrechte zu gewähren", u"Remote-Rechteerhöhung"},
      {"elevation without a prompt", IDD_ELEVATION_CONFIRMATION,
       [&] { return ShowElevationConfirmation(owner_, &relay_, false); }, IDC_ELEVATION_TEXT,
       u"This will get you Administrator rights on the host", u"Damit erhalten Sie Administratorrechte auf dem Host",
       u"Remote-Rechteerhöhung"},
      {"elevation_login", IDD_ELEVATION_LOGIN,
       [&] { return ShowElevationLogin(owner_, &relay_, u"host7", false, nullptr); }, IDC_ELEVATION_GROUP,
       u"Log on to host7", u"Bei host7 anmelden", u"Remote-Rechteerhöhung"},
      // So does the hint the caller chose.
      {"elevation_login hint", IDD_ELEVATION_LOGIN,
       [&] { return ShowElevationLogin(owner_, &relay_, u"host7", true, nullptr); }, IDC_ELEVATION_HINT,
       u"If the password is right, the host user will get a prompt",
       u"Ist das Kennwort richtig, erhält der Host-Benutzer eine Abfrage", u"Remote-Rechteerhöhung"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswerer answerer;
    std::u16string before, after, caption;
    answerer.ExpectDialog(c.templateId, [&](HWND dialog) {
      before = Text(dialog, c.control);
      StringTable::Instance().NotifyLanguage(1031);
      // Read straight after the notification, without pumping messages: the open dialog must have
      // set its new texts before NotifyLanguage returns.
      after = Text(dialog, c.control);
      caption = Caption(dialog);
      // Back to English before closing, because the next case reads its `before` text from a newly
      // opened dialog.
      StringTable::Instance().NotifyLanguage(1033);
      pgr::ui::testing::PressEscape()(dialog);
    });
    EXPECT_EQ(c.run(), kDialogRefused);
    EXPECT_EQ(before, c.english);
    EXPECT_EQ(after, c.german);
    EXPECT_EQ(caption, c.germanCaption);
  }
}

// Tries four new states on both elevation prompts, eight runs in all. A change from 6 to 5, 0 or 8
// must close the prompt, while a report of 6 again must leave it open and usable.
TEST_F(ControlBuiltinDialogs, ASessionLeavingRemoteControlClosesTheElevationPromptsAsCancelled) {
  struct Case {
    LONG newState;
    bool closes;
  };
  for (const Case c : {Case{5, true}, Case{0, true}, Case{8, true}, Case{6, false}}) {
    SCOPED_TRACE(c.newState);
    for (const UINT templateId : {IDD_ELEVATION_CONFIRMATION, IDD_ELEVATION_LOGIN}) {
      ModalAnswerer answerer;
      bool stillOpen = false;
      answerer.ExpectDialog(templateId, [&](HWND dialog) {
        if (templateId == IDD_ELEVATION_LOGIN) {
          // Text is typed before the event arrives, so an empty password afterwards means that it
          // was withheld and not that there was none.
          Type(dialog, IDC_ELEVATION_USER, "admin");
          Type(dialog, IDC_ELEVATION_PASSWORD, "pw");
        }
        // As the engine's UI task delivers it inside the prompt's loop.
        relay_.OnSessionChanged(6, c.newState);
        stillOpen = pgr::ui::CurrentModalWindow() == dialog && IsWindowVisible(dialog);
        // Clicked only when the prompt should stay open. In the closing cases nothing else ends
        // the dialog, so the call returning at all shows that the event closed it.
        if (!c.closes) ClickControl(IDOK)(dialog);
      });
      ElevationCredentials entered;
      const INT_PTR result = templateId == IDD_ELEVATION_LOGIN
                                 ? ShowElevationLogin(owner_, &relay_, u"host7", false, &entered)
                                 : ShowElevationConfirmation(owner_, &relay_, false);
      EXPECT_EQ(result, c.closes ? kDialogRefused : kDialogAccepted);
      // Says that closing implies an empty password; when the prompt stays open it holds whatever
      // was entered. The confirmation never receives `entered`, so for that prompt it is trivially
      // true.
      EXPECT_TRUE(entered.password.empty() || !c.closes);
      if (!c.closes) {
        EXPECT_TRUE(stillOpen);
      }
    }
  }
}

// Three parts: a login with all fields typed, a cancel and a close over a record that already
// holds values, and a login with nothing typed.
TEST_F(ControlBuiltinDialogs, TheElevationLoginHandsBackWhatWasTypedOnlyOnLogin) {
  {
    ModalAnswerer answerer;
    std::u16string hint, group;
    bool hidden = false;
    answerer.ExpectDialog(IDD_ELEVATION_LOGIN, [&](HWND dialog) {
      hint = Text(dialog, IDC_ELEVATION_HINT);
      group = Text(dialog, IDC_ELEVATION_GROUP);
      hidden = HasStyle(dialog, IDC_ELEVATION_PASSWORD, ES_PASSWORD);
      Type(dialog, IDC_ELEVATION_USER, "admin");
      Type(dialog, IDC_ELEVATION_PASSWORD, "s3cret!");
      Type(dialog, IDC_ELEVATION_DOMAIN, "CORP");
      ClickControl(IDOK)(dialog);
    });
    ElevationCredentials entered;
    EXPECT_EQ(ShowElevationLogin(owner_, &relay_, u"host7.example", true, &entered), kDialogAccepted);
    EXPECT_EQ(entered.userId, u"admin");
    EXPECT_EQ(entered.password, u"s3cret!");
    EXPECT_EQ(entered.domain, u"CORP");
    EXPECT_EQ(hint, u"If the password is right, the host user will get a prompt");
    EXPECT_EQ(group, u"Log on to host7.example");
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
    // Old values in all three fields: finding them empty afterwards proves that a refused login
    // clears the record, which an empty record could not show. The order here is user, domain,
    // password.
    ElevationCredentials entered{u"old", u"olddomain", u"oldpw"};
    EXPECT_EQ(ShowElevationLogin(owner_, &relay_, u"h", false, &entered), kDialogRefused);
    EXPECT_TRUE(entered.userId.empty());
    EXPECT_TRUE(entered.domain.empty());
    EXPECT_TRUE(entered.password.empty());
    EXPECT_EQ(hint, u"If the password is right, the host will use the account");
  }
  // Empty fields come back as they are: the caller answers them.
  ModalAnswerer answerer;
  // Enter logs in here, unlike in the user confirmation, where it presses Refuse.
  answerer.ExpectDialog(IDD_ELEVATION_LOGIN, pgr::ui::testing::PressEnter());
  ElevationCredentials entered;
  // Also shows that the prompt works with no owner, no relay set and an empty host name.
  EXPECT_EQ(ShowElevationLogin(nullptr, nullptr, u"", false, &entered), kDialogAccepted);
  EXPECT_TRUE(entered.userId.empty());
  EXPECT_TRUE(entered.password.empty());
}

// Uses the dialog object itself, since the fields are given through SetCredentials before it runs.
// That call takes user, password, domain, while the credentials record is initialised as user,
// domain, password; mixing them up would show a password in the readable domain field.
TEST_F(ControlBuiltinDialogs, TheElevationLoginStartsWithTheFieldsItWasGiven) {
  ElevationLoginDialog dialog(&relay_, u"host7");
  dialog.SetCredentials(u"admin", u"pw", u"CORP");
  ModalAnswerer answerer;
  std::u16string user, password, domain;
  answerer.ExpectDialog(IDD_ELEVATION_LOGIN, [&](HWND window) {
    user = Text(window, IDC_ELEVATION_USER);
    password = Text(window, IDC_ELEVATION_PASSWORD);
    domain = Text(window, IDC_ELEVATION_DOMAIN);
    ClickControl(IDCANCEL)(window);
  });
  // RunModal is compared with the id of the button pressed, whereas the Show functions above are
  // compared with kDialogAccepted and kDialogRefused.
  EXPECT_EQ(dialog.RunModal(owner_), IDCANCEL);
  EXPECT_EQ(user, u"admin");
  EXPECT_EQ(password, u"pw");
  EXPECT_EQ(domain, u"CORP");
}

// Looks the templates up through the control's own instance handle, the way a dialog needs them,
// without opening one.
TEST_F(ControlBuiltinDialogs, TheTemplatesAreTheControlsOwn) {
  const HINSTANCE instance = ControlWindowInstance();
  ASSERT_NE(instance, nullptr);
  // Repeated calls must give the same handle, so that a template found through one call is also
  // found through the next.
  EXPECT_EQ(instance, ControlWindowInstance());
  for (const UINT id : {IDD_USER_CONFIRMATION, IDD_ELEVATION_CONFIRMATION, IDD_ELEVATION_LOGIN}) {
    EXPECT_NE(pgr::ui::FindDialogTemplate(instance, id, 1033), nullptr) << id;
    // Another language falls back to the English template.
    EXPECT_NE(pgr::ui::FindDialogTemplate(instance, id, 1031), nullptr) << id;
  }
}

}  // namespace
