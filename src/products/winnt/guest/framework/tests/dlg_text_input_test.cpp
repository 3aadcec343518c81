// The text-input dialog run modally and typed into as a user would.

#include "products/winnt/guest/framework/dlg_text_input.h"

#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "platform/ui/afx_app.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/resource.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/resources/guest_resources.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::ChildRect;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// Adds nothing to the base fixture but a suite name.
class GuestDlgTextInput : public guest_test::GuestResourcesTest {};

TEST_F(GuestDlgTextInput, AMaskedEmptyValueShowsTheTemplateWithTheCaretAtItsStart) {
  CDlgTextInput dialog;
  // Set before the dialog is shown. The mask has four places that take digits, the template shows
  // what an empty value looks like, and '_' marks a place not yet filled.
  dialog.SetMask(u"DDDD", u"____", u'_', nullptr);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_TEXT_INPUT, [&](HWND window) {
    const HWND edit = GetDlgItem(window, IDC_TEXT_INPUT_EDIT);
    EXPECT_EQ(Text(edit), u"____");
    EXPECT_EQ(GetFocus(), edit);
    // Starts from 99 so that a message that goes unanswered cannot pass for a caret at 0.
    DWORD start = 99, end = 99;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
    pgr::test::SaveScreen(WidgetOf(window), "guest_text_input_952");
    // Drops earlier beeps, so the one counted below can come from the typing alone.
    pgr::ui::ClearBeepLog();
    // The "x" gives one beep and leaves the caret at the first place; then 2, 0, 2 and 4 replace
    // the four underscores in turn.
    QTest::keyClicks(WidgetOf(edit), "x2024");  // the letter is refused
    EXPECT_EQ(pgr::ui::BeepLog().size(), 1u);
    EXPECT_EQ(Text(edit), u"2024");
    QTest::mouseClick(WidgetOf(GetDlgItem(window, IDOK)), Qt::LeftButton);
  });
  // Blocks until the handler above has pressed OK. The typed text is then read with GetValue.
  EXPECT_EQ(dialog.AskTextDirect(u"Two-factor code", u"Enter the code", u"Code:", u""), IDOK);
  EXPECT_EQ(std::u16string(dialog.GetValue().GetString()), u"2024");
}

TEST_F(GuestDlgTextInput, TheLabelIsFittedToItsTextAndTheEditFollowsIt) {
  // The two cases share everything but the label, so the position of the edit field depends on the
  // label alone.
  struct Case {
    const char* name;
    const char16_t* label;
  } cases[] = {{"with a label", u"Broadcast address:"}, {"without a label", u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDlgTextInput dialog;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_TEXT_INPUT, [&](HWND window) {
      EXPECT_EQ(Text(window), u"Broadcast address");
      EXPECT_EQ(Text(GetDlgItem(window, IDC_TEXT_INPUT_PROMPT)),
                u"Enter a DNS name or an IP address");
      const HWND edit = GetDlgItem(window, IDC_TEXT_INPUT_EDIT);
      EXPECT_EQ(Text(edit), u"10.0.0.255");
      EXPECT_EQ(GetFocus(), edit);
      // The template's right edge of the edit: 60 + 146 dialog units.
      RECT templ{60, 19, 60 + 146, 19 + 14};
      // Turns dialog units into pixels with this dialog's own font, so the expected edge holds
      // whatever the font size.
      MapDialogRect(window, &templ);
      const CRect label = ChildRect(window, IDC_TEXT_INPUT_LABEL);
      const CRect placed = ChildRect(window, IDC_TEXT_INPUT_EDIT);
      // The right edge stays where the template put it in both cases; the left edge moves, so a
      // shorter label gives a wider field.
      EXPECT_EQ(placed.right, templ.right);
      if (*c.label) {
        const HWND labelWindow = GetDlgItem(window, IDC_TEXT_INPUT_LABEL);
        // The label is as wide as its measured text plus 4 pixels, and the edit field starts
        // exactly where it ends.
        EXPECT_EQ(label.Width(), CDlgBase::MeasureWindowText(labelWindow) + 4);
        EXPECT_EQ(placed.left, label.right);
        pgr::test::SaveScreen(WidgetOf(window), "guest_text_input_952_label");
      } else {
        // With no label the field takes over the label's place and starts at its left edge.
        EXPECT_EQ(placed.left, label.left);
      }
      QTest::keyClick(WidgetOf(edit), Qt::Key_End);
      QTest::keyClicks(WidgetOf(edit), "0");
      // Return in the edit field acts as OK, so DoModal's result below is IDOK without a click on
      // the button.
      QTest::keyClick(WidgetOf(edit), Qt::Key_Return);
    });
    EXPECT_EQ(dialog.AskTextDirect(u"Broadcast address", u"Enter a DNS name or an IP address",
                                   c.label, u"10.0.0.255"),
              IDOK);
    EXPECT_EQ(std::u16string(dialog.GetValue().GetString()), u"10.0.0.2550");
  }
}

TEST_F(GuestDlgTextInput, TextsComeFromStringIdsAndCancelKeepsTheValue) {
  CDlgTextInput dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_TEXT_INPUT, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Information");
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TEXT_INPUT_PROMPT)), u"");  // missing: empty
    EXPECT_EQ(Text(GetDlgItem(window, IDC_TEXT_INPUT_LABEL)), u"");   // id 0: no label
    const HWND edit = GetDlgItem(window, IDC_TEXT_INPUT_EDIT);
    // Changes the field before Cancel, so the final check tells a kept value from one that was
    // never edited.
    QTest::keyClicks(WidgetOf(edit), "typed");
    QTest::mouseClick(WidgetOf(GetDlgItem(window, IDCANCEL)), Qt::LeftButton);
  });
  // Takes string ids where AskTextDirect takes the texts: title, prompt and label in that order.
  // An id with no string, here 9, leaves the prompt empty and does not stop the dialog.
  EXPECT_EQ(dialog.AskText(20372, 9, 0, u"start"), IDCANCEL);
  // After Cancel, GetValue still gives the start value passed in, so callers have to look at the
  // result code to know whether the user agreed.
  EXPECT_EQ(std::u16string(dialog.GetValue().GetString()), u"start");
}

}  // namespace
