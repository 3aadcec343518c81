// An editable combo box used as a history of typed texts: the parent hears when the focus
// enters and leaves it however that happens, the newest entry goes on top and shows in
// the field, and clearing the selection empties the field.

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "ctl_test_fixture.h"

namespace pgr::ui::test {
namespace {

// Drives one editable combo box with Qt key and mouse events and with combo messages, then
// compares its text, its items and the notices its parent received. MakeHistory also creates a
// plain edit, other_, so the focus has somewhere else to be. Where an exact count of notices
// matters, ClearLog runs just before the step measured, which keeps the set-up's own notices out.
// The combo has no CBS_SORT, so Add appends and rows keep the order in which they were added.
class UiComboHistory : public CtlFixture {
 protected:
  HWND MakeHistory() {
    other_ = Make(WC_EDITW, WS_TABSTOP | WS_BORDER, u"", 99, 10, 300);
    return Make(WC_COMBOBOXW, CBS_DROPDOWN | WS_TABSTOP, u"", 6228, 10, 10, 200, 120);
  }
  static void Add(HWND h, const WCHAR* text) {
    SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
  static std::u16string Item(HWND h, int index) {
    const auto n = SendMessageW(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // CB_ERR is negative and must be caught before the cast to size_t below would turn it into a
    // huge length.
    if (n < 0) return u"<none>";
    // CB_GETLBTEXT also writes a terminating null, so the buffer has one unit more than the text
    // and is cut back afterwards.
    std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
    SendMessageW(h, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
  }
};

TEST_F(UiComboHistory, FocusNoticesReachTheParentForTheUserAndForCode) {
  struct Case {
    const char* what;
    std::function<void(UiComboHistory&, HWND)> enter;
    std::function<void(UiComboHistory&, HWND)> leave;
  };
  const Case cases[] = {
      {"a click into the field, then Tab",
       [](UiComboHistory& f, HWND h) {
         QTest::mouseClick(f.As<QComboBox>(h)->lineEdit(), Qt::LeftButton);
       },
       [](UiComboHistory& f, HWND h) { QTest::keyClick(f.As<QComboBox>(h)->lineEdit(), Qt::Key_Tab); }},
      {"SetFocus both ways", [](UiComboHistory&, HWND h) { SetFocus(h); },
       [](UiComboHistory& f, HWND) { SetFocus(f.other_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND h = MakeHistory();
    // The focus must start outside the combo, or entering it would change nothing and send no
    // CBN_SETFOCUS.
    SetFocus(other_);
    ClearLog();
    c.enter(*this, h);
    EXPECT_EQ(CountCode(h, CBN_SETFOCUS), 1);
    EXPECT_EQ(CountCode(h, CBN_KILLFOCUS), 0);
    EXPECT_EQ(GetFocus(), h);
    ClearLog();
    c.leave(*this, h);
    EXPECT_EQ(CountCode(h, CBN_KILLFOCUS), 1);
    EXPECT_EQ(CountCode(h, CBN_SETFOCUS), 0);
    DestroyWindow(h);
    DestroyWindow(other_);
  }
}

TEST_F(UiComboHistory, NewestOnTopShowsInTheFieldAndClearingTheSelectionEmptiesIt) {
  HWND h = MakeHistory();
  Add(h, u"older");
  Add(h, u"host.example");
  SetFocus(h);
  QTest::keyClicks(As<QComboBox>(h)->lineEdit(), "HOST.example");
  EXPECT_EQ(Text(h), u"HOST.example");
  // The typed text replaces the entry that differs only in case, on top.
  const auto found = SendMessageW(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(u"HOST.example"));
  // The search ignores case and finds "host.example" in row 1, below "older" in row 0.
  ASSERT_EQ(found, 1);
  // Deleting comes first because inserting at 0 moves the rows down: row 1 would then be "older",
  // and the wrong entry would go.
  SendMessageW(h, CB_DELETESTRING, static_cast<WPARAM>(found), 0);
  EXPECT_EQ(SendMessageW(h, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"HOST.example")), 0);
  SendMessageW(h, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(Text(h), u"HOST.example");
  EXPECT_EQ(Item(h, 0), u"HOST.example");
  EXPECT_EQ(Item(h, 1), u"older");
  EXPECT_EQ(SendMessageW(h, CB_GETCOUNT, 0, 0), 2);

  ClearLog();
  // Index -1 clears the selection; the two rows stay in the list.
  SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(Text(h), u"");
  EXPECT_EQ(SendMessageW(h, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(h, CB_GETCOUNT, 0, 0), 2) << "the history stays";
  EXPECT_EQ(CountCode(h, CBN_SELCHANGE), 0) << "code changes are not the user's";
  EXPECT_EQ(CountCode(h, CBN_EDITCHANGE), 0);
}

TEST_F(UiComboHistory, TypingAfterAPickReadsTheTypedTextNotTheItem) {
  HWND h = MakeHistory();
  Add(h, u"picked");
  SendMessageW(h, CB_SETCURSEL, 0, 0);
  SetFocus(h);
  QLineEdit* edit = As<QComboBox>(h)->lineEdit();
  // With the whole field selected, the first key replaces "picked" instead of adding to it.
  edit->selectAll();
  QTest::keyClicks(edit, "typed");
  EXPECT_EQ(Text(h), u"typed");
  EXPECT_EQ(Item(h, 0), u"picked");
  EXPECT_GE(CountCode(h, CBN_EDITCHANGE), 1);
}

}  // namespace
}  // namespace pgr::ui::test
