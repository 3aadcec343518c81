// The find dialog: the caller's four values in and out, Cancel, and its German texts.

#include "products/winnt/guest/framework/dlg_text_find.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "platform/ui/afx_app.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace {

using guest_test::Checked;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// Serves for the push buttons as well as for the check boxes and radio buttons.
void ClickBoxItem(HWND dialog, int id) { guest_test::ClickBox(GetDlgItem(dialog, id)); }

// Holds the values a caller would own. They are the starting point of each test, and the first
// test changes all four, so a value that is not carried back shows up.
class GuestDlgTextFind : public guest_test::GuestResourcesTest {
 protected:
  CString text_{u"needle"};
  bool wholeWord_ = true;
  bool matchCase_ = false;
  int direction_ = kFindDirectionDown;
};

TEST_F(GuestDlgTextFind, FindTakesWhatTheUserSetIntoTheCallersValues) {
  // The dialog gets the fixture's members themselves: its results arrive in them, with no getters
  // to call afterwards. They must therefore outlive the dialog.
  CDlgTextFind dialog(nullptr, text_, wholeWord_, matchCase_, direction_);
  ModalAnswerer answerer;
  // Has to be set up before DoModal, which does not return until the dialog ends. The handler runs
  // while the dialog is open and must close it itself, or the test would hang.
  answerer.ExpectDialog(IDD_TEXT_FIND, [&](HWND window) {
    // The caller's values, shown.
    const HWND edit = GetDlgItem(window, IDC_FIND_TEXT);
    EXPECT_EQ(Text(edit), u"needle");
    EXPECT_TRUE(Checked(window, IDC_FIND_WHOLE_WORD));
    EXPECT_FALSE(Checked(window, IDC_FIND_CASE));
    EXPECT_TRUE(Checked(window, IDC_FIND_DOWN));
    EXPECT_FALSE(Checked(window, IDC_FIND_UP));
    pgr::test::SaveScreen(WidgetOf(window), "guest_text_find_954_en");

    // The user's changes.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    QTest::keyClicks(WidgetOf(edit), "Hay");
    ClickBoxItem(window, IDC_FIND_WHOLE_WORD);
    ClickBoxItem(window, IDC_FIND_CASE);
    // Up and Down exclude each other, so this one click moves the direction from down to up.
    ClickBoxItem(window, IDC_FIND_UP);
    // Nothing reaches the caller before "Find".
    EXPECT_EQ(std::u16string(text_.GetString()), u"needle");
    ClickBoxItem(window, IDC_FIND_NEXT);
  });
  // The Find button has an id of its own, yet the dialog ends with IDOK, which is what callers
  // have to test for.
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(std::u16string(text_.GetString()), u"Hay");
  EXPECT_FALSE(wholeWord_);
  EXPECT_TRUE(matchCase_);
  EXPECT_EQ(direction_, kFindDirectionUp);
}

TEST_F(GuestDlgTextFind, CancelAndEscapeCloseTheDialogAndLeaveTheValues) {
  // The values live in the fixture, so the second pass starts from whatever the first one left; a
  // change that slipped through would show there too.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    CDlgTextFind dialog(nullptr, text_, wholeWord_, matchCase_, direction_);
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_TEXT_FIND, [&](HWND window) {
      const HWND edit = GetDlgItem(window, IDC_FIND_TEXT);
      // Edits the text and, below, the case box, so there is something to discard.
      QTest::keyClicks(WidgetOf(edit), "more");
      ClickBoxItem(window, IDC_FIND_CASE);
      if (escape) {
        // The key is pressed in the edit field, where the focus would be while typing, and must
        // still end the dialog like Cancel.
        QTest::keyClick(WidgetOf(edit), Qt::Key_Escape);
      } else {
        ClickBoxItem(window, IDCANCEL);
      }
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(std::u16string(text_.GetString()), u"needle");
    EXPECT_TRUE(wholeWord_);
    EXPECT_FALSE(matchCase_);
    EXPECT_EQ(direction_, kFindDirectionDown);
  }
}

TEST_F(GuestDlgTextFind, ALanguageSwitchShowsTheGermanTexts) {
  // One row for each control with a fixed text, checked before and after the switch. The window
  // title and the edit field are checked separately, as the field holds the user's value and must
  // not be translated.
  struct Expected {
    int id;
    const char16_t* english;
    const char16_t* german;
  } texts[] = {
      {IDC_FIND_TEXT_LABEL, u"Find text:", u"Suchtext:"},
      {IDC_FIND_MATCH_GROUP, u"Match", u"Übereinstimmung"},
      {IDC_FIND_WHOLE_WORD, u"Whole words only", u"Nur ganze Wörter"},
      {IDC_FIND_CASE, u"Case", u"Groß-/Kleinschreibung"},
      {IDC_FIND_DIRECTION_GROUP, u"Direction", u"Richtung"},
      {IDC_FIND_UP, u"Up", u"Aufwärts"},
      {IDC_FIND_DOWN, u"Down", u"Abwärts"},
      {IDC_FIND_NEXT, u"Find", u"Weitersuchen"},
      {IDCANCEL, u"Cancel", u"Abbrechen"},
  };
  CDlgTextFind dialog(nullptr, text_, wholeWord_, matchCase_, direction_);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_TEXT_FIND, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Find");
    // The id is added to the message because one line checks all the controls and would not say
    // which one failed.
    for (const auto& t : texts) EXPECT_EQ(Text(GetDlgItem(window, t.id)), t.english) << t.id;

    GuestLanguageSwitch(1031, [](LANGID) {});
    // The switch is given an empty callback, so the open dialog takes the German texts through
    // this call.
    dialog.Localize(CResourceManager::Instance());
    EXPECT_EQ(Text(window), u"Suchen");
    for (const auto& t : texts) EXPECT_EQ(Text(GetDlgItem(window, t.id)), t.german) << t.id;
    // The values stay as they were.
    EXPECT_EQ(Text(GetDlgItem(window, IDC_FIND_TEXT)), u"needle");
    pgr::test::SaveScreen(WidgetOf(window), "guest_text_find_954_de");
    // Ends the dialog without taking values, so the second dialog below starts from the same ones.
    ClickBoxItem(window, IDCANCEL);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);

  // Opened in German from the start.
  CDlgTextFind again(nullptr, text_, wholeWord_, matchCase_, direction_);
  // The first expectation was used up by the first dialog; the same answerer takes a new one for
  // the next. German is still in force, so no Localize call is needed here.
  answerer.ExpectDialog(IDD_TEXT_FIND, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Suchen");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_FIND_UP)), u"Aufwärts");
    ClickBoxItem(window, IDCANCEL);
  });
  EXPECT_EQ(again.DoModal(), IDCANCEL);
}

}  // namespace
