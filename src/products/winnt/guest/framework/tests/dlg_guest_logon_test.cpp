// The logon dialog of every logon kind, driven as the operator drives it: typing into the
// fields the template shows, ticking "Save password", pressing Log on or Cancel; the
// modeless elevation dialogs telling their owner; and the password kept out of the trace,
// out of every text the dialog exposes and out of its pictures.

#include "products/winnt/guest/framework/dlg_guest_logon.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "lib/session/client_session.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "secret_checks.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::Click;
using guest_test::ClickBox;
using guest_test::Item;
using guest_test::Posted;
using guest_test::Pump;
using guest_test::Text;
using guest_test::TextsHolding;
using guest_test::TraceTap;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// What each template offers the operator.
struct Shape {
  UINT id;
  bool user;
  bool password;
  bool domain;  // "Domain:" beside the third edit
  bool alias;   // "LDAP server alias:" beside it
  bool save;    // "Save password" and the service's links
};
constexpr Shape kModalShapes[] = {
    {IDD_LOGON_PASSWORD, false, true, false, false, false},
    {IDD_LOGON_PELGAR, true, true, false, false, false},
    {IDD_LOGON_LDAP, true, true, false, true, false},
    {IDD_LOGON_WINDOWS, true, true, true, false, false},
    {IDD_LOGON_SYSTEM, true, true, false, false, false},
    {IDD_LOGON_NIMBARA, true, true, false, false, true},
};
constexpr Shape kElevationShapes[] = {
    {IDD_LOGON_ELEVATE_CREDENTIALS, true, true, true, false, false},
    {IDD_LOGON_ELEVATE, false, false, false, false, false},
};

constexpr UINT kLogonNotify = WM_APP + 17;

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What a user can reach: shown and enabled.
bool Usable(HWND dialog, int id) {
  const HWND control = Item(dialog, id);
  return control != nullptr && IsWindowVisible(control) && IsWindowEnabled(control);
}

void Type(HWND dialog, int id, const std::string& text) {
  QTest::keyClicks(WidgetOf(Item(dialog, id)), QString::fromStdString(text));
}

// Checks the shown fields against the shape.
void ExpectShape(HWND dialog, const Shape& s) {
  EXPECT_EQ(Usable(dialog, IDC_LOGON_USER), s.user);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_USER_LABEL), s.user);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_PASSWORD), s.password);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_PASSWORD_LABEL), s.password);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_DOMAIN), s.domain || s.alias);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_DOMAIN_LABEL), s.domain);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_ALIAS_LABEL), s.alias);
  EXPECT_EQ(Usable(dialog, IDC_LOGON_SAVE_PASSWORD), s.save);
  // Present in every template: a kind that does not use it has it hidden and disabled.
  for (int id : {IDC_LOGON_USER, IDC_LOGON_PASSWORD, IDC_LOGON_DOMAIN, IDC_LOGON_SAVE_PASSWORD,
                 IDC_LOGON_FORGOT_PASSWORD, IDC_LOGON_CREATE_ACCOUNT}) {
    const HWND control = Item(dialog, id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_EQ(IsWindowVisible(control) != FALSE, IsWindowEnabled(control) != FALSE) << id;
  }
  EXPECT_TRUE(Usable(dialog, IDC_LOGON_OK));
  EXPECT_TRUE(Usable(dialog, IDCANCEL));
}

// Types into every field the shape shows and ticks "Save password" where it shows.
void FillIn(HWND dialog, const Shape& s, const std::string& user, const std::string& password,
            const std::string& domain) {
  if (s.user) Type(dialog, IDC_LOGON_USER, user);
  if (s.password) Type(dialog, IDC_LOGON_PASSWORD, password);
  if (s.domain || s.alias) Type(dialog, IDC_LOGON_DOMAIN, domain);
  if (s.save) ClickBox(Item(dialog, IDC_LOGON_SAVE_PASSWORD));
}

class GuestLogonDialog : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    ASSERT_TRUE(owner_.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, 100, 80, 640, 400,
                                nullptr, nullptr));
  }
  void TearDown() override {
    SetNimbaraServicePages({});
    owner_.DestroyWindow();
    Pump();
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  static void UseServicePages() {
    NimbaraServicePages pages;
    pages.forgotPassword = u"https://service.test/account/forgot";
    pages.createAccount = u"https://service.test/account/new";
    SetNimbaraServicePages(pages);
  }

  CWnd owner_;
};

TEST_F(GuestLogonDialog, EveryTemplateHandsBackWhatWasTypedInTheFieldsItShows) {
  for (const Shape& s : kModalShapes) {
    SCOPED_TRACE("template " + std::to_string(s.id));
    const std::string tag = std::to_string(s.id);
    const std::string password = "Pw#" + tag + "-kept-secret";
    LogonCredentials record;
    TraceTap trace;
    CDlgGuestLogon dialog(&owner_, s.id, record, u"pc1");
    ModalAnswerer answerer;
    answerer.ExpectDialog(s.id, [&](HWND window) {
      ExpectShape(window, s);
      FillIn(window, s, "user" + tag, password, "dom" + tag);
      EXPECT_EQ(TextsHolding(WidgetOf(window), password), std::vector<std::string>{});
      Click(window, IDC_LOGON_OK);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(record.userName.str(), s.user ? U16("user" + tag) : u"");
    EXPECT_EQ(record.password.str(), U16(password));
    EXPECT_EQ(record.domain.str(), s.domain || s.alias ? U16("dom" + tag) : u"");
    EXPECT_EQ(record.savePassword, s.save ? 1 : 0);
    EXPECT_EQ(TraceTap::Text().find(password), std::string::npos);
  }
}

TEST_F(GuestLogonDialog, CancelHandsBackNothingAndTheRecordStaysAsItWas) {
  struct Way {
    const char* name;
    void (*act)(HWND);
  } ways[] = {
      {"Cancel button", [](HWND w) { Click(w, IDCANCEL); }},
      {"Escape", [](HWND) { QTest::keyClick(WidgetOf(GetFocus()), Qt::Key_Escape); }},
  };
  for (const Way& way : ways) {
    for (const Shape& s : kModalShapes) {
      SCOPED_TRACE(std::string(way.name) + ", template " + std::to_string(s.id));
      LogonCredentials record;
      record.userName = u"alice";
      record.password = u"Stored#1";
      record.domain = u"corp";
      record.savePassword = 1;
      const LogonCredentials before = record;
      CDlgGuestLogon dialog(&owner_, s.id, record, u"pc1");
      dialog.SetNotify(owner_.m_hWnd, kLogonNotify);
      ModalAnswerer answerer;
      answerer.ExpectDialog(s.id, [&](HWND window) {
        FillIn(window, s, "-more", "-typed", "-more");
        way.act(window);
      });
      EXPECT_EQ(dialog.DoModal(), 2);
      EXPECT_EQ(record.userName.str(), before.userName.str());
      EXPECT_EQ(record.password.str(), before.password.str());
      EXPECT_EQ(record.domain.str(), before.domain.str());
      EXPECT_EQ(record.savePassword, before.savePassword);
      EXPECT_EQ(Posted(owner_.m_hWnd, kLogonNotify), std::vector<WPARAM>{2});
    }
  }
}

TEST_F(GuestLogonDialog, LogOnTellsTheNotifyWindowOnceAndNothingIsPostedWithoutOne) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "with a notify window" : "without");
    LogonCredentials record;
    CDlgGuestLogon dialog(&owner_, IDD_LOGON_PELGAR, record, u"");
    if (notify) dialog.SetNotify(owner_.m_hWnd, kLogonNotify);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_PELGAR, [&](HWND window) {
      Type(window, IDC_LOGON_USER, "bob");
      QTest::keyClick(WidgetOf(Item(window, IDC_LOGON_USER)), Qt::Key_Return);  // the default button
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(record.userName.str(), u"bob");
    EXPECT_EQ(Posted(owner_.m_hWnd, kLogonNotify),
              notify ? std::vector<WPARAM>{1} : std::vector<WPARAM>{});
  }
}

TEST_F(GuestLogonDialog, AStoredPasswordShowsAsItsPlaceholderAndStaysUnlessReplaced) {
  struct Case {
    const char* name;
    const char* typed;  // into the focused password edit, its placeholder selected
    const char16_t* expected;
  } cases[] = {
      {"left alone", nullptr, u"Stored#1"},
      {"typed over", "New#2", u"New#2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogonCredentials record;
    record.userName = u"alice";
    record.password = u"Stored#1";
    TraceTap trace;
    CDlgGuestLogon dialog(&owner_, IDD_LOGON_PELGAR, record, u"pc1");
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_PELGAR, [&](HWND window) {
      const HWND password = Item(window, IDC_LOGON_PASSWORD);
      EXPECT_EQ(Text(password), kPasswordPlaceholder);
      ASSERT_EQ(GetFocus(), password);
      EXPECT_EQ(TextsHolding(WidgetOf(window), "Stored#1"), std::vector<std::string>{});
      if (c.typed != nullptr) QTest::keyClicks(WidgetOf(password), c.typed);
      Click(window, IDC_LOGON_OK);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(record.password.str(), c.expected);
    EXPECT_EQ(TraceTap::Text().find("Stored#1"), std::string::npos);
  }
}

TEST_F(GuestLogonDialog, TheGroupBoxNamesTheHostInTheWindowsLanguage) {
  struct Case {
    UINT templateId;
    const char16_t* host;
    LANGID language;
    const char16_t* expected;
  } cases[] = {
      {IDD_LOGON_PELGAR, u"pc1", 1033, u"Log on to: pc1"},
      {IDD_LOGON_PELGAR, u"", 1033, u"Log on to"},
      {IDD_LOGON_NIMBARA, u"example.org", 1033, u"Log on to: example.org"},
      {IDD_LOGON_ELEVATE_CREDENTIALS, u"pc1", 1033, u"Administrator account: pc1"},
      {IDD_LOGON_PELGAR, u"pc1", 1031, u"Anmelden bei: pc1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("template " + std::to_string(c.templateId) + ", language " + std::to_string(c.language));
    GuestLanguageSwitch(c.language, nullptr);
    LogonCredentials record;
    CDlgGuestLogon dialog(&owner_, c.templateId, record, c.host);
    ModalAnswerer answerer;
    answerer.ExpectDialog(c.templateId, [&](HWND window) {
      EXPECT_EQ(Text(Item(window, IDC_LOGON_GROUP)), c.expected);
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

TEST_F(GuestLogonDialog, TheFocusGoesWhereTheStoredValuesLeaveTypingToDo) {
  struct Case {
    const char* name;
    UINT templateId;
    const char16_t* user;
    const char16_t* password;
    int focus;
  } cases[] = {
      {"Windows, user and password stored: the domain", IDD_LOGON_WINDOWS, u"alice", u"pw", IDC_LOGON_DOMAIN},
      {"own kind, user and password stored: no domain, the password", IDD_LOGON_PELGAR, u"alice", u"pw",
       IDC_LOGON_PASSWORD},
      {"Windows, only the user stored: the password", IDD_LOGON_WINDOWS, u"alice", u"", IDC_LOGON_PASSWORD},
      {"LDAP, both stored: the alias", IDD_LOGON_LDAP, u"alice", u"pw", IDC_LOGON_DOMAIN},
      {"password only, both stored: the password", IDD_LOGON_PASSWORD, u"alice", u"pw", IDC_LOGON_PASSWORD},
      {"nothing stored: the first field", IDD_LOGON_WINDOWS, u"", u"", IDC_LOGON_USER},
      {"nothing stored, password only: its one field", IDD_LOGON_PASSWORD, u"", u"", IDC_LOGON_PASSWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogonCredentials record;
    record.userName = c.user;
    record.password = c.password;
    CDlgGuestLogon dialog(&owner_, c.templateId, record, u"pc1");
    ModalAnswerer answerer;
    answerer.ExpectDialog(c.templateId, [&](HWND window) {
      EXPECT_EQ(GetFocus(), Item(window, c.focus)) << "focus on control " << GetDlgCtrlID(GetFocus());
      EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "made topmost";
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

TEST_F(GuestLogonDialog, CueTextsShowOnlyWhereTheTemplateWantsThem) {
  struct Case {
    UINT templateId;
    LANGID language;
    const char16_t* userCue;
    const char16_t* domainCue;
  } cases[] = {
      {IDD_LOGON_NIMBARA, 1033, u"Normally your email address", u""},
      {IDD_LOGON_WINDOWS, 1033, u"", u"Optional for local user names"},
      {IDD_LOGON_PELGAR, 1033, u"", u""},
      {IDD_LOGON_NIMBARA, 1031, u"Normalerweise Ihre E-Mail-Adresse", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("template " + std::to_string(c.templateId));
    GuestLanguageSwitch(c.language, nullptr);
    LogonCredentials record;
    CDlgGuestLogon dialog(&owner_, c.templateId, record, u"");
    ModalAnswerer answerer;
    answerer.ExpectDialog(c.templateId, [&](HWND window) {
      const auto cue = [&](int id) {
        WCHAR buffer[128] = {};
        SendMessageW(Item(window, id), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 128);
        return std::u16string(buffer);
      };
      EXPECT_EQ(cue(IDC_LOGON_USER), c.userCue);
      EXPECT_EQ(cue(IDC_LOGON_DOMAIN), c.domainCue);
      EXPECT_EQ(Text(Item(window, IDC_LOGON_USER)), u"") << "a cue is never the edit's text";
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

TEST_F(GuestLogonDialog, TheServiceLinksGoToItsPagesAndHideWhereNoneIsKnown) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "pages known" : "no pages");
    if (known) UseServicePages();
    pgr::ui::testing::ScopedShellRecorder shell;
    LogonCredentials record;
    CDlgGuestLogon dialog(&owner_, IDD_LOGON_NIMBARA, record, u"");
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_NIMBARA, [&](HWND window) {
      EXPECT_EQ(Usable(window, IDC_LOGON_FORGOT_PASSWORD), known);
      EXPECT_EQ(Usable(window, IDC_LOGON_CREATE_ACCOUNT), known);
      if (known) {
        EXPECT_EQ(Text(Item(window, IDC_LOGON_FORGOT_PASSWORD)), u"Forgot password");
        EXPECT_EQ(Text(Item(window, IDC_LOGON_CREATE_ACCOUNT)), u"Create an account");
        Click(window, IDC_LOGON_FORGOT_PASSWORD);
        Click(window, IDC_LOGON_CREATE_ACCOUNT);
      }
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    const auto requests = shell.Requests();
    ASSERT_EQ(requests.size(), known ? 2u : 0u);
    if (known) {
      EXPECT_EQ(requests[0].verb, u"open");
      EXPECT_EQ(requests[0].file, u"https://service.test/account/forgot");
      EXPECT_EQ(requests[1].file, u"https://service.test/account/new");
    }
    SetNimbaraServicePages({});
  }
}

TEST_F(GuestLogonDialog, TheElevationDialogsRunModelessAndTellTheirOwner) {
  struct Case {
    const char* name;
    UINT templateId;
    UINT hint;
    int button;
    WPARAM told;
  } cases[] = {
      {"credentials, Elevate", IDD_LOGON_ELEVATE_CREDENTIALS, kElevateHintCredentialsId, IDC_LOGON_OK, 1},
      {"credentials, Cancel", IDD_LOGON_ELEVATE_CREDENTIALS, kElevateHintCredentialsId, IDCANCEL, 2},
      {"credentials, the close box", IDD_LOGON_ELEVATE_CREDENTIALS, kElevateHintCredentialsId, 0, 2},
      {"consent only, Elevate", IDD_LOGON_ELEVATE, kElevateHintConsentId, IDC_LOGON_OK, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shape& shape = c.templateId == IDD_LOGON_ELEVATE ? kElevationShapes[1] : kElevationShapes[0];
    LogonCredentials record;
    record.domain = u"corp";
    TraceTap trace;
    CDlgGuestLogon dialog(&owner_, c.templateId, record, u"pc1", c.hint);
    ASSERT_TRUE(dialog.CreateModeless());
    dialog.ShowWindow(SW_SHOW);
    const HWND window = dialog.m_hWnd;
    ExpectShape(window, shape);
    EXPECT_EQ(Text(Item(window, IDC_LOGON_OK)), u"Elevate");
    EXPECT_TRUE(Usable(window, IDC_LOGON_HINT));
    EXPECT_EQ(Text(Item(window, IDC_LOGON_HINT)), LoadUiString(c.hint).str());
    FillIn(window, shape, "admin", "Adm!n-pw", "");
    EXPECT_EQ(TextsHolding(WidgetOf(window), "Adm!n-pw"), std::vector<std::string>{});
    if (c.button != 0) {
      Click(window, c.button);
    } else {
      WidgetOf(window)->close();
      // The close box's Cancel comes as a posted command; only the dialog's own messages
      // are delivered here, so that what it posts its owner stays to be looked at.
      MSG msg{};
      while (IsWindow(window) && PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    EXPECT_FALSE(IsWindow(window)) << "the window goes when it closes";
    EXPECT_EQ(Posted(owner_.m_hWnd, kMsgElevationLogonClosed), std::vector<WPARAM>{c.told});
    const bool stored = c.told == 1 && shape.user;
    EXPECT_EQ(record.userName.str(), stored ? u"admin" : u"");
    EXPECT_EQ(record.password.str(), stored ? u"Adm!n-pw" : u"");
    EXPECT_EQ(record.domain.str(), u"corp");
    EXPECT_EQ(TraceTap::Text().find("Adm!n-pw"), std::string::npos);
  }
}

TEST_F(GuestLogonDialog, ALanguageSwitchRetitlesAnOpenElevationDialog) {
  LogonCredentials record;
  CDlgGuestLogon dialog(&owner_, IDD_LOGON_ELEVATE_CREDENTIALS, record, u"pc1",
                        kElevateHintCredentialsId);
  ASSERT_TRUE(dialog.CreateModeless());
  dialog.ShowWindow(SW_SHOW);
  const HWND window = dialog.m_hWnd;
  Type(window, IDC_LOGON_USER, "admin");
  const int cookie = AddLanguageChangeListener([&](LANGID) { dialog.Localize(CResourceManager::Instance()); });
  GuestLanguageSwitch(1031, nullptr);
  EXPECT_EQ(Text(window), u"Remote-Administratormodus");
  EXPECT_EQ(Text(Item(window, IDC_LOGON_OK)), u"Rechte erh\u00f6hen");
  EXPECT_EQ(Text(Item(window, IDC_LOGON_GROUP)), u"Administratorkonto: pc1");
  EXPECT_EQ(Text(Item(window, IDC_LOGON_DOMAIN_LABEL)), u"Dom\u00e4ne:");
  EXPECT_EQ(Text(Item(window, IDC_LOGON_HINT)), LoadUiString(kElevateHintCredentialsId).str());
  EXPECT_EQ(Text(Item(window, IDC_LOGON_USER)), u"admin") << "what was typed stays";
  // The fields start right of the longest label in the new language.
  const CRect label = guest_test::ChildRect(window, IDC_LOGON_USER_LABEL);
  const CRect edit = guest_test::ChildRect(window, IDC_LOGON_USER);
  EXPECT_GE(edit.left, label.left + CDlgBase::MeasureWindowText(Item(window, IDC_LOGON_USER_LABEL)));
  GuestLanguageSwitch(1033, nullptr);
  EXPECT_EQ(Text(Item(window, IDC_LOGON_GROUP)), u"Administrator account: pc1");
  RemoveLanguageChangeListener(cookie);
  dialog.DestroyWindow();
}

TEST_F(GuestLogonDialog, PicturesOfEveryTemplateInEnglishAndGerman) {
  struct Language {
    LANGID id;
    const char* suffix;
  } languages[] = {{1033, "en"}, {1031, "de"}};
  UseServicePages();
  const std::string password = "Pict#ure-secret";
  for (const Language& language : languages) {
    GuestLanguageSwitch(language.id, nullptr);
    std::vector<Shape> shapes(std::begin(kModalShapes), std::end(kModalShapes));
    shapes.insert(shapes.end(), std::begin(kElevationShapes), std::end(kElevationShapes));
    for (const Shape& s : shapes) {
      const std::string name = "guest_logon_" + std::to_string(s.id) + "_" + language.suffix;
      SCOPED_TRACE(name);
      LogonCredentials record;
      const bool elevation = s.id == IDD_LOGON_ELEVATE_CREDENTIALS || s.id == IDD_LOGON_ELEVATE;
      const UINT hint = s.id == IDD_LOGON_ELEVATE_CREDENTIALS ? kElevateHintCredentialsConsentId
                        : s.id == IDD_LOGON_ELEVATE         ? kElevateHintId
                                                            : 0;
      CDlgGuestLogon dialog(&owner_, s.id, record, u"pc1", hint);
      const auto shoot = [&](HWND window) {
        if (s.user) Type(window, IDC_LOGON_USER, "alice");
        if (s.password) Type(window, IDC_LOGON_PASSWORD, password);
        const std::filesystem::path file = pgr::test::SaveScreen(WidgetOf(window), name);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(guest_test::ReadAll(file).find(password), std::string::npos);
        EXPECT_EQ(TextsHolding(WidgetOf(window), password), std::vector<std::string>{});
        // Nothing overlaps the frame's bottom: the buttons lie below it.
        const CRect frame = guest_test::ChildRect(window, IDC_LOGON_GROUP);
        EXPECT_GE(guest_test::ChildRect(window, IDC_LOGON_OK).top, frame.bottom);
        CRect client;
        GetClientRect(window, &client);
        EXPECT_LE(guest_test::ChildRect(window, IDCANCEL).bottom, client.bottom);
      };
      if (elevation) {
        ASSERT_TRUE(dialog.CreateModeless());
        dialog.ShowWindow(SW_SHOW);
        shoot(dialog.m_hWnd);
        dialog.DestroyWindow();
      } else {
        ModalAnswerer answerer;
        answerer.ExpectDialog(s.id, [&](HWND window) {
          shoot(window);
          Click(window, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(), 2);
      }
    }
  }
}

// ---- the template for a login kind ---------------------------------------------------------------

TEST(GuestLogonTemplate, EachLoginKindGetsItsTemplateAndKindsWithoutOneGetNone) {
  struct Case {
    DWORD kind;
    bool systemLogin;
    UINT expected;
  } cases[] = {
      {kx_auth_kind::kPassword, false, IDD_LOGON_PASSWORD},
      {kx_auth_kind::kGuestId, false, IDD_LOGON_PELGAR},
      {kx_auth_kind::kDirectory, false, IDD_LOGON_LDAP},
      {kx_auth_kind::kWindows, false, IDD_LOGON_WINDOWS},
      {kx_auth_kind::kWindows, true, IDD_LOGON_SYSTEM},
      {kx_auth_kind::kAccessControl, false, IDD_LOGON_NIMBARA},
      // The flag concerns Windows logins only.
      {kx_auth_kind::kPassword, true, IDD_LOGON_PASSWORD},
      {kx_auth_kind::kAccessControl, true, IDD_LOGON_NIMBARA},
      {kx_auth_kind::kRsa, false, 0},
      {kx_auth_kind::kNone, false, 0},
      {kx_auth_kind::kRefused, false, 0},
      {6, false, 0},
      {0xFFFFFFFFu, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogonTemplateForAuthKind(c.kind, c.systemLogin), c.expected)
        << "kind " << c.kind << (c.systemLogin ? ", system" : "");
  }
}

}  // namespace
