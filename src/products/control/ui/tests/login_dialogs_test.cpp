// The built-in login dialogs answered as a user would, through the built-in interface's
// login events: each kind opens its template pre-filled from the last login, hands what was
// typed to its login method (no string for a new password that is empty or not allowed),
// reports a reason first, shows 1215 and the same dialog with what was typed when the send
// fails, cancels the login once on every way out, closes on a session change to 5 but not
// to 3, refuses bad input with its message, takes a new password from the change-password
// dialog, shows the Host's message as text and follows the language while open.

#include "products/control/ui/login_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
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

void LoginType(HWND dialog, int id, const std::string& text) {
  QRavix::UI::login_testing::TypeIntoLoginEdit(dialog, id, text, false);
}

void LoginReplace(HWND dialog, int id, const std::string& text) {
  QRavix::UI::login_testing::TypeIntoLoginEdit(dialog, id, text, true);
}

bool LoginEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

std::u16string LoginCaption(HWND window) {
  WCHAR text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

std::u16string LoginText(std::uint32_t id) {
  std::u16string text;
  StringTable::Instance().Load(id, &text);
  return text;
}

// Each event of the built-in interface that opens a login dialog.
enum class LoginEvent { Password, Pelgar, Windows, Ldap, Rsa };

class LoginDialogsTest : public QRavix::UI::login_testing::LoginWindowTest {
 protected:
  void SetUp() override {
    LoginWindowTest::SetUp();
    control_.hostName = u"host7.example";
  }
  void Remember(std::u16string user, std::u16string guestId, std::u16string domain, std::u16string server) {
    LoginInfo info;
    info.userName = std::move(user);
    info.guestId = std::move(guestId);
    info.domain = std::move(domain);
    info.directoryServer = std::move(server);
    ui_.StoreLoginInfo(info);
  }
  void Fire(LoginEvent event, LONG reason, LONG flag, const LoginDataRecord* data, EventParamRecord* param) {
    switch (event) {
      case LoginEvent::Password: control_.Root().OnLoginPassword(reason, param, data); break;
      case LoginEvent::Pelgar:
        control_.Root().OnLoginPelgar(reason, flag != 0 ? VARIANT_TRUE : VARIANT_FALSE, param, data);
        break;
      case LoginEvent::Windows: control_.Root().OnLoginWindows(reason, param, data); break;
      case LoginEvent::Ldap: control_.Root().OnLoginLdap(reason, param); break;
      case LoginEvent::Rsa: control_.Root().OnLoginRsa(reason, flag, param); break;
    }
  }
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : control_.calls) n += c == call ? 1 : 0;
    return n;
  }
};

TEST_F(LoginDialogsTest, EachKindOpensItsTemplatePrefilledAndSendsWhatWasTypedToItsMethod) {
  struct Case {
    const char* why;
    LoginEvent event;
    std::uint32_t flags;
    LONG eventFlag;
    UINT templateId;
    std::vector<std::pair<int, std::u16string>> prefilled;
    std::vector<std::pair<int, std::string>> typed;
    std::string method;
    std::vector<std::u16string> texts;
  };
  const Case cases[] = {
      {"password", LoginEvent::Password, 0, 0, 225, {{IDC_LOGIN_PASSWORD, u""}}, {{IDC_LOGIN_PASSWORD, "s3cret"}},
       "SendLoginPassword", {u"s3cret"}},
      {"password, digits-only bit alone", LoginEvent::Password, 4, 0, 225, {}, {{IDC_LOGIN_PASSWORD, "pw"}},
       "SendLoginPassword", {u"pw"}},
      {"password with code", LoginEvent::Password, 2, 0, 256, {{IDC_LOGIN_CODE, u""}},
       {{IDC_LOGIN_PASSWORD, "pw"}, {IDC_LOGIN_CODE, "123456"}}, "SendLoginPassword2FA", {u"pw", u"123456"}},
      {"guest id without the security server", LoginEvent::Pelgar, 0, 0, 228, {{IDC_LOGIN_GUEST_ID, u"G-17"}},
       {{IDC_LOGIN_PASSWORD, "pw"}}, "SendLoginPelgar", {u"G-17", u"pw", u"<null>"}},
      {"guest id with code", LoginEvent::Pelgar, 2, 0, 258, {{IDC_LOGIN_GUEST_ID, u"G-17"}},
       {{IDC_LOGIN_PASSWORD, "pw"}, {IDC_LOGIN_CODE, "9876"}}, "SendLoginPelgar2FA",
       {u"G-17", u"pw", u"<null>", u"9876"}},
      {"windows", LoginEvent::Windows, 0, 0, 231, {{IDC_LOGIN_USER, u"ann"}, {IDC_LOGIN_DOMAIN, u"EXAMPLE"}},
       {{IDC_LOGIN_PASSWORD, "pw"}}, "SendLoginWindows", {u"ann", u"EXAMPLE", u"pw"}},
      {"windows with code", LoginEvent::Windows, 2, 0, 257, {{IDC_LOGIN_USER, u"ann"}},
       {{IDC_LOGIN_PASSWORD, "pw"}, {IDC_LOGIN_CODE, "55"}}, "SendLoginWindows2FA",
       {u"ann", u"EXAMPLE", u"pw", u"55"}},
      {"directory services", LoginEvent::Ldap, 2, 0, 234, {{IDC_LOGIN_SERVER, u"dir.example"}},
       {{IDC_LOGIN_PASSWORD, "pw"}}, "SendLoginLdap", {u"dir.example", u"ann", u"pw"}},
      {"rsa without a new password", LoginEvent::Rsa, 0, 1, 237, {{IDC_LOGIN_USER, u"ann"}},
       {{IDC_LOGIN_PASSCODE, "424242"}, {IDC_LOGIN_PASSWORD, "pw"}}, "SendLoginRsa",
       {u"ann", u"424242", u"pw", u"<null>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    control_.logins.clear();
    control_.calls.clear();
    Remember(u"ann", u"G-17", u"EXAMPLE", u"dir.example");
    ModalAnswerer answerer;
    std::vector<std::pair<int, std::u16string>> shown;
    bool ownerEnabled = true;
    std::u16string group;
    answerer.ExpectDialog(c.templateId, [&](HWND dialog) {
      for (const auto& [id, text] : c.prefilled) shown.emplace_back(id, Text(dialog, id));
      ownerEnabled = IsWindowEnabled(control_.window) != FALSE;
      group = Text(dialog, IDC_LOGIN_GROUP);
      for (const auto& [id, text] : c.typed) LoginType(dialog, id, text);
      ClickControl(IDC_LOGIN_OK)(dialog);
    });
    LoginDataRecord data;
    data.flags = c.flags;
    EventParamRecord param;
    Fire(c.event, 0, c.eventFlag, &data, &param);
    EXPECT_EQ(shown, c.prefilled);
    EXPECT_FALSE(ownerEnabled) << "modal over the control's window";
    EXPECT_EQ(group, u"Log on to host7.example");
    ASSERT_EQ(control_.logins.size(), 1u);
    EXPECT_EQ(control_.logins[0].method, c.method);
    EXPECT_EQ(control_.logins[0].texts, c.texts);
    EXPECT_EQ(Count("CancelLogin"), 0);
    EXPECT_EQ(param.Canceled, 0);
  }
}

TEST_F(LoginDialogsTest, AFailedSendReportsFirstAndShowsTheSameDialogWithWhatWasTyped) {
  struct Case {
    const char* why;
    LONG result;
    HRESULT failure;
  };
  const Case cases[] = {{"a refused send", 5, S_OK}, {"a failing COM call", 0, E_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    control_.logins.clear();
    control_.errors.clear();
    control_.loginResults = {c.result, 0};
    control_.loginFailures = {c.failure, S_OK};
    ModalAnswerer answerer;
    answerer.ExpectMessageBox(0, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK), Times::kAnyNumber);
    int opened = 0;
    std::u16string secondPassword, secondUser;
    answerer.ExpectDialog(231, [&](HWND dialog) {
      if (++opened == 1) {
        LoginReplace(dialog, IDC_LOGIN_USER, "bob");
        LoginType(dialog, IDC_LOGIN_PASSWORD, "typed-pw");
      } else {
        secondPassword = Text(dialog, IDC_LOGIN_PASSWORD);
        secondUser = Text(dialog, IDC_LOGIN_USER);
      }
      ClickControl(IDC_LOGIN_OK)(dialog);
    }, Times::kAnyNumber);
    EventParamRecord param;
    control_.Root().OnLoginWindows(0, &param, nullptr);
    EXPECT_EQ(opened, 2);
    ASSERT_EQ(control_.errors.size(), 1u);
    EXPECT_EQ(control_.errors[0], u"1215 Failed to send credentials to Host.");
    EXPECT_EQ(secondPassword, u"typed-pw");
    EXPECT_EQ(secondUser, u"bob");
    ASSERT_EQ(control_.logins.size(), 2u);
    EXPECT_EQ(control_.logins[1].texts, control_.logins[0].texts);
    EXPECT_EQ(ui_.UserName(), u"bob");
  }
}

TEST_F(LoginDialogsTest, AReasonIsReportedFirstAndTheNextDialogKeepsTheNamesButNotThePassword) {
  ModalAnswerer answerer;
  answerer.ExpectDialog(231, [&](HWND dialog) {
    LoginType(dialog, IDC_LOGIN_USER, "carol");
    LoginType(dialog, IDC_LOGIN_DOMAIN, "CORP");
    LoginType(dialog, IDC_LOGIN_PASSWORD, "first-pw");
    ClickControl(IDC_LOGIN_OK)(dialog);
  });
  std::vector<std::string> callsWhenShown;
  std::u16string user, domain, password;
  bool boxEnabled = true, boxChecked = true;
  answerer.ExpectDialog(231, [&](HWND dialog) {
    callsWhenShown = control_.calls;
    user = Text(dialog, IDC_LOGIN_USER);
    domain = Text(dialog, IDC_LOGIN_DOMAIN);
    password = Text(dialog, IDC_LOGIN_PASSWORD);
    boxEnabled = LoginEnabled(dialog, IDC_LOGIN_USE_CURRENT);
    boxChecked = IsDlgButtonChecked(dialog, IDC_LOGIN_USE_CURRENT) == BST_CHECKED;
    ClickControl(IDC_LOGIN_CANCEL)(dialog);
  });
  EventParamRecord first, second;
  control_.Root().OnLoginWindows(0, &first, nullptr);
  control_.calls.clear();
  control_.Root().OnLoginWindows(13, &second, nullptr);
  EXPECT_EQ(callsWhenShown, std::vector<std::string>{"ReportLoginReason 13"});
  EXPECT_EQ(user, u"carol");
  EXPECT_EQ(domain, u"CORP");
  EXPECT_EQ(password, u"");
  EXPECT_FALSE(boxEnabled) << "no current-user logon here";
  EXPECT_FALSE(boxChecked);
  EXPECT_EQ(control_.calls, (std::vector<std::string>{"ReportLoginReason 13", "CancelLogin"}));
}

TEST_F(LoginDialogsTest, EveryWayOutCancelsTheLoginOnceAndRemembersOnlyWhatLogOnRead) {
  struct Kind {
    LoginEvent event;
    std::uint32_t flags;
    UINT templateId;
    int nameEdit;
  };
  const Kind kinds[] = {
      {LoginEvent::Password, 0, 225, 0},
      {LoginEvent::Password, 2, 256, 0},
      {LoginEvent::Pelgar, 0, 228, IDC_LOGIN_GUEST_ID},
      {LoginEvent::Pelgar, 2, 258, IDC_LOGIN_GUEST_ID},
      {LoginEvent::Windows, 0, 231, IDC_LOGIN_USER},
      {LoginEvent::Windows, 2, 257, IDC_LOGIN_USER},
      {LoginEvent::Ldap, 0, 234, IDC_LOGIN_USER},
      {LoginEvent::Rsa, 0, 237, IDC_LOGIN_USER},
  };
  const struct {
    const char* how;
    ModalAnswerer::Action action;
  } ways[] = {
      {"cancel button", ClickControl(IDC_LOGIN_CANCEL)},
      {"escape", pgr::ui::testing::PressEscape()},
      {"close box", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }},
      {"session to 5", [this](HWND) { control_.Root().OnSessionChanged(1, 5); }},
  };
  for (const Kind& k : kinds) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::to_string(k.templateId) + " " + way.how);
      Remember(u"kept", u"kept", u"", u"dir.example");
      control_.calls.clear();
      ModalAnswerer answerer;
      answerer.ExpectDialog(k.templateId, [&](HWND dialog) {
        if (k.nameEdit != 0) LoginType(dialog, k.nameEdit, "-typed");
        LoginType(dialog, IDC_LOGIN_PASSWORD, "never-sent");
        way.action(dialog);
      });
      LoginDataRecord data;
      data.flags = k.flags;
      EventParamRecord param;
      Fire(k.event, 0, 0, &data, &param);
      EXPECT_EQ(control_.calls, std::vector<std::string>{"CancelLogin"});
      if (k.nameEdit == IDC_LOGIN_GUEST_ID) {
        EXPECT_EQ(ui_.GuestId(), u"kept");
      }
      if (k.nameEdit == IDC_LOGIN_USER) {
        EXPECT_EQ(ui_.UserName(), u"kept");
      }
    }
  }
}

TEST_F(LoginDialogsTest, ASessionChangeToThreeLeavesTheDialogOpen) {
  ModalAnswerer answerer;
  bool openAfterThree = false, openAfterOne = false;
  answerer.ExpectDialog(225, [&](HWND dialog) {
    control_.Root().OnSessionChanged(1, 3);
    openAfterThree = IsWindowVisible(dialog) != FALSE;
    control_.Root().OnSessionChanged(3, 1);
    openAfterOne = IsWindowVisible(dialog) != FALSE;
    LoginType(dialog, IDC_LOGIN_PASSWORD, "pw");
    ClickControl(IDC_LOGIN_OK)(dialog);
  });
  EventParamRecord param;
  control_.Root().OnLoginPassword(0, &param, nullptr);
  EXPECT_TRUE(openAfterThree);
  EXPECT_TRUE(openAfterOne);
  EXPECT_EQ(control_.calls, std::vector<std::string>{"SendLoginPassword"});
}

TEST_F(LoginDialogsTest, AContainerThatHandledTheRequestGetsNoDialogAndNoCancel) {
  // Any dialog would fail the test: no answerer is installed for it.
  EventParamRecord param;
  param.Handled = 1;
  LoginDataRecord data;
  for (const LoginEvent event : {LoginEvent::Password, LoginEvent::Pelgar, LoginEvent::Windows, LoginEvent::Ldap,
                                 LoginEvent::Rsa}) {
    Fire(event, 4, 1, &data, &param);
  }
  control_.Root().OnEnterRsaPincode(0, 1, u"1234", 4, 8, VARIANT_FALSE, &param);
  EXPECT_TRUE(control_.calls.empty());
}

TEST_F(LoginDialogsTest, LogOnRefusesBadInputWithItsMessageAndKeepsTheDialogOpen) {
  struct Case {
    const char* why;
    LoginEvent event;
    UINT templateId;
    int edit;
    std::string bad, good;
    UINT text;
  };
  const Case cases[] = {
      {"windows domain\\user", LoginEvent::Windows, 231, IDC_LOGIN_USER, "EXAMPLE\\ann", "ann@example.test", 1221},
      {"windows no user", LoginEvent::Windows, 231, IDC_LOGIN_USER, "", "ann", 1216},
      {"guest id missing", LoginEvent::Pelgar, 228, IDC_LOGIN_GUEST_ID, "", "G-1", 1217},
      {"directory server with an empty label", LoginEvent::Ldap, 234, IDC_LOGIN_SERVER, "dir..example",
       "dir.example", 1223},
      {"directory server missing", LoginEvent::Ldap, 234, IDC_LOGIN_SERVER, "", "dir.example", 1219},
      {"rsa no user", LoginEvent::Rsa, 237, IDC_LOGIN_USER, "", "ann", 1216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Remember(u"", u"", u"", u"");
    control_.logins.clear();
    if (c.event == LoginEvent::Ldap) Remember(u"ann", u"", u"", u"");
    ModalAnswerer answerer;
    std::u16string boxText;
    bool focused = false, stillOpen = false;
    answerer.ExpectMessageBox(c.text, MB_OK | MB_ICONERROR, [&](HWND box) {
      boxText = pgr::ui::MessageBoxText(box);
      ModalAnswerer::EndWith(IDOK)(box);
    });
    answerer.ExpectDialog(c.templateId, [&](HWND dialog) {
      LoginReplace(dialog, c.edit, c.bad);
      ClickControl(IDC_LOGIN_OK)(dialog);
      stillOpen = IsWindowVisible(dialog) != FALSE;
      focused = GetFocus() == GetDlgItem(dialog, c.edit);
      LoginReplace(dialog, c.edit, c.good);
      ClickControl(IDC_LOGIN_OK)(dialog);
    });
    EventParamRecord param;
    Fire(c.event, 0, 0, nullptr, &param);
    EXPECT_EQ(boxText, LoginText(c.text));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(focused);
    ASSERT_EQ(control_.logins.size(), 1u) << "nothing is sent before the input passes";
  }
}

TEST_F(LoginDialogsTest, ANewPasswordFromTheChangeDialogGoesWithTheLoginOnlyWhereAllowed) {
  struct Case {
    const char* why;
    LoginEvent event;
    LONG flag;
    UINT templateId;
    std::string first, second;  // typed into the change dialog's two edits
    bool mismatchFirst;
    std::vector<std::u16string> texts;
  };
  const Case cases[] = {
      {"guest id with the security server", LoginEvent::Pelgar, 1, 228, "n3w", "n3w", false,
       {u"G", u"pw", u"n3w"}},
      {"after a mismatch, retyped", LoginEvent::Pelgar, 1, 228, "n3w", "n3x", true, {u"G", u"pw", u"n3w"}},
      {"two empty fields give no new password", LoginEvent::Pelgar, 1, 228, "", "", false, {u"G", u"pw", u"<null>"}},
      {"rsa with the shadow flag", LoginEvent::Rsa, 1, 237, "r5a", "r5a", false, {u"ann", u"", u"pw", u"r5a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Remember(u"ann", u"G", u"", u"");
    control_.logins.clear();
    ModalAnswerer answerer;
    bool cleared = false;
    if (c.mismatchFirst) {
      answerer.ExpectMessageBox(2077, MB_OK | MB_ICONERROR, ModalAnswerer::EndWith(IDOK));
    }
    answerer.ExpectDialog(IDD_CHANGE_PASSWORD, [&](HWND dialog) {
      LoginType(dialog, IDC_PASSWORD_NEW, c.first);
      LoginType(dialog, IDC_PASSWORD_CONFIRM, c.second);
      ClickControl(IDC_PASSWORD_OK)(dialog);
      if (c.mismatchFirst) {
        cleared = Text(dialog, IDC_PASSWORD_NEW).empty() && Text(dialog, IDC_PASSWORD_CONFIRM).empty() &&
                  GetFocus() == GetDlgItem(dialog, IDC_PASSWORD_NEW);
        LoginType(dialog, IDC_PASSWORD_NEW, c.first);
        LoginType(dialog, IDC_PASSWORD_CONFIRM, c.first);
        ClickControl(IDC_PASSWORD_OK)(dialog);
      }
    });
    bool buttonEnabled = false;
    answerer.ExpectDialog(c.templateId, [&](HWND dialog) {
      buttonEnabled = LoginEnabled(dialog, IDC_LOGIN_CHANGE_PASSWORD);
      ClickControl(IDC_LOGIN_CHANGE_PASSWORD)(dialog);
      LoginType(dialog, IDC_LOGIN_PASSWORD, "pw");
      ClickControl(IDC_LOGIN_OK)(dialog);
    });
    EventParamRecord param;
    Fire(c.event, 0, c.flag, nullptr, &param);
    EXPECT_TRUE(buttonEnabled);
    if (c.mismatchFirst) {
      EXPECT_TRUE(cleared) << "a mismatch clears both edits";
    }
    ASSERT_EQ(control_.logins.size(), 1u);
    EXPECT_EQ(control_.logins[0].texts, c.texts);
  }
}

TEST_F(LoginDialogsTest, TheChangePasswordButtonIsDisabledWithoutTheRequestsFlag) {
  for (const auto& [event, templateId] : {std::pair{LoginEvent::Pelgar, 228u}, std::pair{LoginEvent::Rsa, 237u}}) {
    SCOPED_TRACE(templateId);
    ModalAnswerer answerer;
    bool enabled = true;
    answerer.ExpectDialog(templateId, [&](HWND dialog) {
      enabled = LoginEnabled(dialog, IDC_LOGIN_CHANGE_PASSWORD);
      ClickControl(IDC_LOGIN_CANCEL)(dialog);
    });
    EventParamRecord param;
    Fire(event, 0, 0, nullptr, &param);
    EXPECT_FALSE(enabled);
  }
}

TEST_F(LoginDialogsTest, TheHostsMessageShowsAsTextAndAnEmptyHostNameLeavesTheCaptionBare) {
  control_.hostName.clear();
  ModalAnswerer answerer;
  std::u16string message, group;
  answerer.ExpectDialog(256, [&](HWND dialog) {
    message = Text(dialog, IDC_LOGIN_MESSAGE);
    group = Text(dialog, IDC_LOGIN_GROUP);
    ClickControl(IDC_LOGIN_CANCEL)(dialog);
  });
  LoginDataRecord data;
  data.flags = 2;
  data.displayText = u"<b>Enter</b> the code &amp; press <i>Log on</i>";
  EventParamRecord param;
  control_.Root().OnLoginPassword(0, &param, &data);
  EXPECT_EQ(message, data.displayText);
  EXPECT_EQ(group, u"Log on to ");
}

TEST_F(LoginDialogsTest, AnOpenDialogFollowsTheLanguageAndIsPicturedInBoth) {
  const struct {
    LoginEvent event;
    std::uint32_t flags;
    UINT templateId;
  } kinds[] = {
      {LoginEvent::Password, 0, 225}, {LoginEvent::Password, 2, 256}, {LoginEvent::Pelgar, 0, 228},
      {LoginEvent::Pelgar, 2, 258},   {LoginEvent::Windows, 0, 231},  {LoginEvent::Windows, 2, 257},
      {LoginEvent::Ldap, 0, 234},     {LoginEvent::Rsa, 0, 237},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.templateId);
    ModalAnswerer answerer;
    std::u16string english, german, germanCancel, germanGroup;
    answerer.ExpectDialog(k.templateId, [&](HWND dialog) {
      english = LoginCaption(dialog);
      const std::string name = "control_login_" + std::to_string(k.templateId);
      pgr::test::SaveScreen(WidgetOf(dialog), name + "_en");
      StringTable::Instance().NotifyLanguage(1031);
      german = LoginCaption(dialog);
      germanCancel = Text(dialog, IDC_LOGIN_CANCEL);
      germanGroup = Text(dialog, IDC_LOGIN_GROUP);
      pgr::test::SaveScreen(WidgetOf(dialog), name + "_de");
      StringTable::Instance().NotifyLanguage(1033);
      ClickControl(IDC_LOGIN_CANCEL)(dialog);
    });
    LoginDataRecord data;
    data.flags = k.flags;
    data.displayText = u"Please enter the code from your app.";
    EventParamRecord param;
    Fire(k.event, 0, 0, &data, &param);
    EXPECT_FALSE(english.empty());
    EXPECT_NE(german, english);
    EXPECT_EQ(germanCancel, u"Abbrechen");
    EXPECT_EQ(germanGroup, u"Bei host7.example anmelden");
  }
}

TEST_F(LoginDialogsTest, TheAccessControlDialogPutsTheAccountIntoTheControlAndSendsAgain) {
  using T = FakeBuiltInControl::T;
  control_.nimbara[T::Address] = u"https://access.nimbara.example/api";
  control_.nimbara[T::Account] = u"operator@example.test";
  control_.nacResults = {18, 28, 0, 0};
  ModalAnswerer answerer;
  std::u16string user, domain, message;
  bool domainEnabled = true, passwordFocused = false;
  answerer.ExpectDialog(259, [&](HWND dialog) {
    user = Text(dialog, IDC_LOGIN_USER);
    domain = Text(dialog, IDC_LOGIN_DOMAIN);
    domainEnabled = LoginEnabled(dialog, IDC_LOGIN_DOMAIN);
    passwordFocused = GetFocus() == GetDlgItem(dialog, IDC_LOGIN_PASSWORD);
    LoginType(dialog, IDC_LOGIN_PASSWORD, "nac-pw");
    ClickControl(IDC_LOGIN_OK)(dialog);
  });
  answerer.ExpectDialog(260, [&](HWND dialog) {
    message = Text(dialog, IDC_LOGIN_MESSAGE);
    LoginType(dialog, IDC_LOGIN_PASSWORD, "nac-pw2");
    LoginType(dialog, IDC_LOGIN_CODE, "314159");
    pgr::test::SaveScreen(WidgetOf(dialog), "control_login_260_en");
    ClickControl(IDC_LOGIN_OK)(dialog);
  });
  NacDataRecord data;
  data.directDomainUrl = "https://access.nimbara.example/api";
  data.directDomainName = "example";
  EventParamRecord param;
  control_.Root().OnLoginNimbaraAccessControl(0, &param, &data);
  EXPECT_EQ(user, u"operator@example.test");
  EXPECT_EQ(domain, u"example");
  EXPECT_FALSE(domainEnabled);
  EXPECT_TRUE(passwordFocused) << "the user name is known";
  EXPECT_EQ(message, u"Please enter the verification code shown by your Authenticator app for Nimbara: example");
  EXPECT_EQ(control_.nimbara[T::Password], u"nac-pw2");
  EXPECT_EQ(control_.nimbara[T::TwoFactor], u"314159");
  EXPECT_EQ(control_.nimbara[T::Account], u"operator@example.test");
  EXPECT_EQ(Count("ProvideNacTicketAndSendLogin"), 3);
  EXPECT_EQ(Count("CancelLogin"), 0);
}

}  // namespace
