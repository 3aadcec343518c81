// The two-factor dialog as the operator meets it: the code field's groups and placeholders
// for the lengths the Host names, only digits taken, the code handed back without the
// blanks, a plain field for any other length, and the code kept out of the trace and of
// every text the dialog exposes besides its own field.

#include "products/winnt/guest/framework/dlg_guest_logon_2fa.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <string>
#include <type_traits>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_guest_logon.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "secret_checks.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::Click;
using guest_test::Item;
using guest_test::Text;
using guest_test::TextsHolding;
using guest_test::TraceTap;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// The Host's name and the message are both texts: only the order the dialog takes compiles,
// so a caller that has them the other way round, or passes bare texts, is stopped at the
// build instead of showing the request in the group box.
static_assert(std::is_constructible_v<CDlgGuestLogon2FA, CWnd*, CString&, TwoFactorHostName,
                                      TwoFactorMessage, bool, int>);
static_assert(!std::is_constructible_v<CDlgGuestLogon2FA, CWnd*, CString&, TwoFactorMessage,
                                       TwoFactorHostName, bool, int>);
static_assert(!std::is_constructible_v<CDlgGuestLogon2FA, CWnd*, CString&, const WCHAR*,
                                       const WCHAR*, bool, int>);

// The whole text the code field shows, literals included.
std::u16string Shown(HWND edit) {
  auto* masked = dynamic_cast<CMFCMaskedEdit*>(CWnd::FromHandlePermanent(edit));
  return masked != nullptr ? masked->GetShownText() : Text(edit);
}

class GuestTwoFactorDialog : public guest_test::GuestResourcesTest {
 protected:
  void TearDown() override {
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }
};

TEST_F(GuestTwoFactorDialog, KnownLengthsGroupTheDigitsAndTheCodeComesBackWithoutBlanks) {
  struct Case {
    int length;
    const char* typed;  // letters and signs among the digits are refused
    const char16_t* shownBefore;
    const char16_t* shownAfter;
    const char16_t* code;
    std::size_t refused;
  } cases[] = {
      {4, "2a0-2b4", u"____", u"2024", u"2024", 3},
      {6, "12a3 45-6", u"___ ___", u"123 456", u"123456", 3},
      {9, "987654321", u"___ ___ ___", u"987 654 321", u"987654321", 0},
      // Typed only in part: the empty places are no part of the code.
      {6, "12", u"___ ___", u"12_ ___", u"12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + ", typed " + c.typed);
    CString code(u"old");
    TraceTap trace;
    CDlgGuestLogon2FA dialog(nullptr, code, TwoFactorHostName(u"pc1"), TwoFactorMessage(u""), true,
                             c.length);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [&](HWND window) {
      const HWND edit = Item(window, IDC_TWO_FACTOR_CODE);
      EXPECT_TRUE(dialog.IsMasked());
      EXPECT_EQ(Shown(edit), c.shownBefore);
      EXPECT_EQ(GetFocus(), edit);
      pgr::ui::ClearBeepLog();
      QTest::keyClicks(WidgetOf(edit), c.typed);
      EXPECT_EQ(pgr::ui::BeepLog().size(), c.refused);
      EXPECT_EQ(Shown(edit), c.shownAfter);
      // Only the field the code is typed into shows it.
      const std::u16string wide(c.code);
      const std::string typedCode(wide.begin(), wide.end());
      if (typedCode.size() > 2) {
        EXPECT_EQ(TextsHolding(WidgetOf(window), typedCode, WidgetOf(edit)), std::vector<std::string>{});
      }
      Click(window, IDC_LOGON_OK);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(code.str(), c.code);
    const std::string returned(code.str().begin(), code.str().end());
    EXPECT_EQ(TraceTap::Text().find(returned), std::string::npos);
  }
}

TEST_F(GuestTwoFactorDialog, OtherLengthsGiveAPlainFieldAndTheCodeStillLosesItsBlanks) {
  struct Case {
    const char* name;
    bool known;
    int length;
    const char* typed;
    const char16_t* code;
  } cases[] = {
      {"eight digits", true, 8, "1234 5678", u"12345678"},
      {"length not known", false, 6, "12 34 5678", u"12345678"},
      {"length 0 known", true, 0, "abc 123", u"abc123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString code;
    CDlgGuestLogon2FA dialog(nullptr, code, TwoFactorHostName(u""), TwoFactorMessage(u""), c.known,
                             c.length);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [&](HWND window) {
      const HWND edit = Item(window, IDC_TWO_FACTOR_CODE);
      EXPECT_FALSE(dialog.IsMasked());
      EXPECT_EQ(Text(edit), u"");
      QTest::keyClicks(WidgetOf(edit), c.typed);
      QTest::keyClick(WidgetOf(edit), Qt::Key_Return);  // Log on is the default button
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(code.str(), c.code);
  }
}

TEST_F(GuestTwoFactorDialog, CancelLeavesTheCodeAsItWas) {
  CString code(u"untouched");
  CDlgGuestLogon2FA dialog(nullptr, code, TwoFactorHostName(u"pc1"), TwoFactorMessage(u""), true,
                           6);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [&](HWND window) {
    QTest::keyClicks(WidgetOf(Item(window, IDC_TWO_FACTOR_CODE)), "123456");
    QTest::keyClick(WidgetOf(Item(window, IDC_TWO_FACTOR_CODE)), Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.DoModal(), 2);
  EXPECT_EQ(code.str(), u"untouched");
}

TEST_F(GuestTwoFactorDialog, TheHostAndTheMessageTakeTheirPlacesInBothLanguages) {
  struct Case {
    LANGID language;
    const char16_t* host;
    const char16_t* message;
    const char16_t* group;
    const char16_t* shownMessage;
    const char* picture;
  } cases[] = {
      {1033, u"pc1", u"", u"Log on to: pc1",
       u"Please enter the verification code shown by the authenticator app.", "guest_logon_640_en"},
      {1031, u"pc1", u"", u"Anmelden bei: pc1",
       u"Bitte geben Sie den Best\u00e4tigungscode ein, den die Authentifizierungs-App anzeigt.",
       "guest_logon_640_de"},
      {1033, u"", u"Enter the code for alice@example.org:", u"Log on to",
       u"Enter the code for alice@example.org:", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("language " + std::to_string(c.language) + (c.host[0] ? ", a Host" : ", no Host"));
    GuestLanguageSwitch(c.language, nullptr);
    CString code;
    CDlgGuestLogon2FA dialog(nullptr, code, TwoFactorHostName(c.host), TwoFactorMessage(c.message),
                             true, 6);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_LOGON_TWO_FACTOR, [&](HWND window) {
      EXPECT_EQ(Text(Item(window, IDC_LOGON_GROUP)), c.group);
      EXPECT_EQ(Text(Item(window, IDC_TWO_FACTOR_MESSAGE)), c.shownMessage);
      // The label and the field in one row, inside the frame.
      const CRect label = guest_test::ChildRect(window, IDC_TWO_FACTOR_LABEL);
      const CRect edit = guest_test::ChildRect(window, IDC_TWO_FACTOR_CODE);
      const CRect frame = guest_test::ChildRect(window, IDC_LOGON_GROUP);
      EXPECT_GE(edit.left, label.left + CDlgBase::MeasureWindowText(Item(window, IDC_TWO_FACTOR_LABEL)));
      EXPECT_LT(label.top, edit.bottom);
      EXPECT_GT(label.bottom, edit.top);
      EXPECT_LT(edit.bottom, frame.bottom);
      EXPECT_GE(guest_test::ChildRect(window, IDC_LOGON_OK).top, frame.bottom);
      if (c.picture != nullptr) {
        QTest::keyClicks(WidgetOf(Item(window, IDC_TWO_FACTOR_CODE)), "1234");
        EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), c.picture).empty());
      }
      Click(window, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

}  // namespace
