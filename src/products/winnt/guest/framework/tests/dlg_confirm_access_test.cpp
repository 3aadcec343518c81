// The confirm-access dialog while the Host's user decides: the Host's name in the waiting
// text, only Cancel for the operator (Enter cancels too, never allows), and the program
// ending it with 1 when the Host answers, also before the dialog has shown.

#include "products/winnt/guest/framework/dlg_confirm_access.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <string>

#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

class GuestConfirmAccessDialog : public guest_test::GuestResourcesTest {
 protected:
  // Removes remaining top-level windows first, while the resources they were made from are still
  // there.
  void TearDown() override {
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }
};

TEST_F(GuestConfirmAccessDialog, TheWaitingTextNamesTheHostAndOnlyCancelIsOffered) {
  struct Case {
    LANGID language;
    const char16_t* caption;
    const char16_t* text;
    const char16_t* cancel;
    const char* picture;
  } cases[] = {
      {1033, u"Confirm Access", u"Waiting for user on pc1 to confirm Access.", u"Cancel",
       "guest_logon_639_en"},
      {1031, u"Zugriff best\u00e4tigen", u"Warten, bis der Benutzer auf pc1 den Zugriff best\u00e4tigt.",
       u"Abbrechen", "guest_logon_639_de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    // Switched before the dialog is made, so the texts are checked as the dialog opens with them,
    // not after a change while it shows.
    GuestLanguageSwitch(c.language, nullptr);
    CDlgGuestConfirmAccess dialog(nullptr, u"pc1");
    ModalAnswerer answerer;
    // Has to be registered before DoModal, which does not return until the dialog ends; the checks
    // run from inside that modal loop.
    answerer.ExpectDialog(IDD_CONFIRM_ACCESS, [&](HWND window) {
      EXPECT_EQ(Text(window), c.caption);
      EXPECT_EQ(Text(GetDlgItem(window, IDC_CONFIRM_ACCESS_TEXT)), c.text);
      EXPECT_EQ(Text(GetDlgItem(window, IDCANCEL)), c.cancel);
      const HWND allow = GetDlgItem(window, IDC_CONFIRM_ACCESS_ALLOW);
      ASSERT_NE(allow, nullptr);
      EXPECT_FALSE(IsWindowVisible(allow));
      EXPECT_FALSE(IsWindowEnabled(allow));
      EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(window), c.picture).empty());
      // A click on the hidden, disabled button does nothing.
      SendMessageW(allow, BM_CLICK, 0, 0);
      // This click is what ends the dialog. The result of 2 below is IDCANCEL, and so also shows
      // that the earlier click on Allow did not end it with 1.
      QTest::mouseClick(WidgetOf(GetDlgItem(window, IDCANCEL)), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

// Enter would normally press a dialog's default button, so it is tested beside Escape: both have
// to give 2.
TEST_F(GuestConfirmAccessDialog, TheOperatorsKeysCancelAndNeverAllow) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
    CDlgGuestConfirmAccess dialog(nullptr, u"pc1");
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIRM_ACCESS, pgr::ui::testing::PressKey(key));
    EXPECT_EQ(dialog.DoModal(), 2);
  }
}

TEST_F(GuestConfirmAccessDialog, TheHostsAnswerEndsItWithOne) {
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing;
    // the dialog and window are handed in instead.
    void (*answer)(CDlgGuestConfirmAccess& dialog, HWND window);
  } cases[] = {
      {"AccessAllowed while it shows",
       [](CDlgGuestConfirmAccess& dialog, HWND) { dialog.AccessAllowed(); }},
      {"the Allow button's command",
       [](CDlgGuestConfirmAccess&, HWND window) {
         // Sends the command straight to the dialog, past the button. That is why it ends with 1
         // although the button is disabled and a BM_CLICK on it has no effect.
         SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_CONFIRM_ACCESS_ALLOW, BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_CONFIRM_ACCESS_ALLOW)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgGuestConfirmAccess dialog(nullptr, u"pc1");
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_CONFIRM_ACCESS, [&](HWND window) { c.answer(dialog, window); });
    EXPECT_EQ(dialog.DoModal(), 1);
  }
}

// The answer arrives when there is no window to close yet, so the dialog object has to remember it
// until DoModal opens one.
TEST_F(GuestConfirmAccessDialog, AnAnswerBeforeTheDialogShowsEndsItAsSoonAsItOpens) {
  CDlgGuestConfirmAccess dialog(nullptr, u"pc1");
  dialog.AccessAllowed();
  ModalAnswerer answerer;
  // The empty handler neither clicks nor presses anything, so the remembered answer has to end the
  // dialog. Any number of calls is accepted, because it may close before the answerer gets to see
  // it.
  answerer.ExpectDialog(IDD_CONFIRM_ACCESS, [](HWND) {}, pgr::ui::testing::Times::kAnyNumber);
  EXPECT_EQ(dialog.DoModal(), 1);
}

}  // namespace
