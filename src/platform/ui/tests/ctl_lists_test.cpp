// Combo and list boxes: sorted insertion, item data, exact search without case, errors on
// bad indices, picks made with keys and the mouse, a drop-down combo's heights, and search
// by prefix in a dialog's drop-down list.

#include <string>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ctl_test_fixture.h"
#include "dlg_controls_fixture.h"
#include "platform/gdi/gdi.h"

namespace pgr::ui::test {
namespace {

// The same list behaviour, reached through the combo's and the list box's messages.
struct ListMessages {
  // Pairs a window class with the messages that do the same job there, so one test body can run
  // against both classes by going through these fields.
  const WCHAR* cls;
  // Holds the other styles the class needs as well as its sort flag. The exact search test passes
  // 0 instead, to keep its items in the order added.
  DWORD sortStyle;
  // The two tables below fill these by position, and all are plain UINTs, so a swapped pair would
  // still compile and send the wrong message.
  UINT add, insert, del, reset, count, getCur, setCur, getText, getTextLen, setData, getData,
      findExact;
  LRESULT err;
};

const ListMessages kCombo{WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_SORT, CB_ADDSTRING, CB_INSERTSTRING,
                          CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT, CB_GETCURSEL, CB_SETCURSEL,
                          CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_SETITEMDATA, CB_GETITEMDATA,
                          CB_FINDSTRINGEXACT, CB_ERR};
// LBS_NOTIFY is included so that a test expecting no notifications proves something: without it
// the list box would be silent anyway.
const ListMessages kListBox{WC_LISTBOXW, LBS_SORT | LBS_NOTIFY, LB_ADDSTRING, LB_INSERTSTRING,
                            LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT, LB_GETCURSEL, LB_SETCURSEL,
                            LB_GETTEXT, LB_GETTEXTLEN, LB_SETITEMDATA, LB_GETITEMDATA,
                            LB_FINDSTRINGEXACT, LB_ERR};

// The parameter is a pointer to one of the two tables, which also lets the name generator tell
// them apart by address.
class UiCtlLists : public CtlFixture, public ::testing::WithParamInterface<const ListMessages*> {
 protected:
  // Returns the index where the item landed, which a sorted control picks itself, or the class's
  // error value.
  LRESULT Add(HWND h, const WCHAR* s) { return SendMessageW(h, GetParam()->add, 0, reinterpret_cast<LPARAM>(s)); }
  // Asks for the length first, then reads into a buffer with one extra place for the terminator
  // and cuts it off again. For "pear" the length is 4, the buffer 5 and the result 4. A bad index
  // gives a negative length, which must not reach the size calculation, so a marker text is
  // returned.
  std::u16string ItemText(HWND h, int i) {
    const auto n = SendMessageW(h, GetParam()->getTextLen, static_cast<WPARAM>(i), 0);
    if (n < 0) return u"<err>";
    std::u16string s(static_cast<std::size_t>(n) + 1, u'\0');
    SendMessageW(h, GetParam()->getText, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(n));
    return s;
  }
};

TEST_P(UiCtlLists, SortedInsertIgnoresCaseAndInsertStringIgnoresTheSort) {
  const ListMessages& m = *GetParam();
  HWND h = Make(m.cls, m.sortStyle | WS_VSCROLL, u"", 31, 10, 10, 200, 120);
  // The list grows as: pear; Apple, pear; Apple, banana, pear; Apple, apple, banana, pear. Case
  // plays no part in the order, and an equal item goes after the one already there.
  EXPECT_EQ(Add(h, u"pear"), 0);
  EXPECT_EQ(Add(h, u"Apple"), 0);
  EXPECT_EQ(Add(h, u"banana"), 1);
  EXPECT_EQ(Add(h, u"apple"), 1) << "after the equal item";
  EXPECT_EQ(SendMessageW(h, m.insert, 0, reinterpret_cast<LPARAM>(u"zebra")), 0);
  // Index -1 appends. Five items are present by now, so the new one lands at 5 although its label
  // would sort first.
  EXPECT_EQ(SendMessageW(h, m.insert, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"aardvark")), 5);
  const std::vector<std::u16string> expected{u"zebra", u"Apple", u"apple", u"banana", u"pear", u"aardvark"};
  ASSERT_EQ(SendMessageW(h, m.count, 0, 0), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ItemText(h, i), expected[static_cast<std::size_t>(i)]);
  // An index past the end is refused here, not moved to the end.
  EXPECT_EQ(SendMessageW(h, m.insert, 9, reinterpret_cast<LPARAM>(u"x")), m.err);
  EXPECT_EQ(SendMessageW(h, m.del, 0, 0), 5) << "answers the count left";
  // Five items are left with indices 0 to 4, so 5 is the first bad index.
  EXPECT_EQ(SendMessageW(h, m.del, 5, 0), m.err);
  EXPECT_EQ(SendMessageW(h, m.getTextLen, 7, 0), m.err);
  SendMessageW(h, m.reset, 0, 0);
  EXPECT_EQ(SendMessageW(h, m.count, 0, 0), 0);
}

TEST_P(UiCtlLists, ItemDataHoldsAPointerSizedValueAndFollowsItsItem) {
  const ListMessages& m = *GetParam();
  HWND h = Make(m.cls, m.sortStyle, u"", 31, 10, 10, 200, 120);
  Add(h, u"m");
  // Uses the upper 32 bits too, so storage that cut the value to an int would be caught.
  const LPARAM big = static_cast<LPARAM>(0x1234567890ABCDEFll);
  SendMessageW(h, m.setData, 0, big);
  EXPECT_EQ(SendMessageW(h, m.getData, 0, 0), big);
  Add(h, u"a");  // sorted ahead of "m"
  EXPECT_EQ(SendMessageW(h, m.getData, 1, 0), big);
  // An item that was never given data answers 0, and does not inherit what its index held before
  // the insertion.
  EXPECT_EQ(SendMessageW(h, m.getData, 0, 0), 0);
  EXPECT_EQ(SendMessageW(h, m.setData, 5, 1), m.err);
  EXPECT_EQ(SendMessageW(h, m.getData, 5, 0), m.err);
}

TEST_P(UiCtlLists, ExactSearchIgnoresCaseStartsAfterTheGivenItemAndWraps) {
  const ListMessages& m = *GetParam();
  HWND h = Make(m.cls, 0, u"", 31, 10, 10, 200, 120);
  for (const WCHAR* s : {u"Red", u"green", u"RED", u"blue"}) Add(h, s);
  // A start of -1 begins at item 0. A start of 0 looks at items 1 and 2 and stops at "RED"; a
  // start of 2 looks at 3, then wraps to 0.
  EXPECT_EQ(SendMessageW(h, m.findExact, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"red")), 0);
  EXPECT_EQ(SendMessageW(h, m.findExact, 0, reinterpret_cast<LPARAM>(u"red")), 2);
  EXPECT_EQ(SendMessageW(h, m.findExact, 2, reinterpret_cast<LPARAM>(u"red")), 0) << "wraps";
  // "re" begins two of the items but equals none, so the exact search fails where a prefix search
  // would succeed.
  EXPECT_EQ(SendMessageW(h, m.findExact, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"re")), m.err);
}

TEST_P(UiCtlLists, SetCurSelMinusOneClearsAndAnswersErrorWithoutNotifying) {
  const ListMessages& m = *GetParam();
  HWND h = Make(m.cls, m.sortStyle, u"", 31, 10, 10, 200, 120);
  Add(h, u"one");
  Add(h, u"two");
  EXPECT_EQ(SendMessageW(h, m.getCur, 0, 0), m.err);
  EXPECT_EQ(SendMessageW(h, m.setCur, 1, 0), 1);
  EXPECT_EQ(SendMessageW(h, m.getCur, 0, 0), 1);
  // Clearing the selection answers the error value even though it works, so success can only be
  // seen by reading the selection back.
  EXPECT_EQ(SendMessageW(h, m.setCur, static_cast<WPARAM>(-1), 0), m.err);
  EXPECT_EQ(SendMessageW(h, m.getCur, 0, 0), m.err);
  EXPECT_EQ(SendMessageW(h, m.setCur, 5, 0), m.err);
  // The log is not cleared in this test, so this covers the adds as well as the selection
  // messages: changes made by code do not notify.
  EXPECT_TRUE(Codes(h).empty());
}

// Each test body above runs twice, and the generator turns the table's address into a readable
// suffix for the test name.
INSTANTIATE_TEST_SUITE_P(ComboAndListBox, UiCtlLists, ::testing::Values(&kCombo, &kListBox),
                         [](const auto& param_info) {
                           return param_info.param == &kCombo ? "ComboBox" : "ListBox";
                         });

class UiCtlCombo : public CtlFixture {};

TEST_F(UiCtlCombo, APickFromTheOpenListWithTheMouseSelectsAndNotifies) {
  HWND h = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, u"", 41, 10, 10, 200, 120);
  for (const WCHAR* s : {u"first", u"second", u"third"}) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_TRUE(SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0));
  // The open list is a separate Qt view with its own viewport, so the click goes there and not to
  // the combo's widget.
  QAbstractItemView* view = As<QComboBox>(h)->view();
  const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(SendMessageW(h, CB_GETCURSEL, 0, 0), 2);
  EXPECT_FALSE(SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0));
  const std::vector<WORD> codes = Codes(h);
  // One click ends the choice, changes the selection and closes the list. Each must be reported
  // exactly once; their order is not checked.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_SELCHANGE), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_SELENDOK), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_CLOSEUP), 1);
  EXPECT_EQ(Text(h), u"third");
}

TEST_F(UiCtlCombo, TheEditablePartTypesLimitsAndReadsBackAsTheWindowText) {
  HWND h = Make(WC_COMBOBOXW, CBS_DROPDOWN, u"", 41, 10, 10, 200, 24);
  SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"history"));
  SendMessageW(h, CB_LIMITTEXT, 5, 0);
  // Keys go to the inner line edit. Seven are typed against a limit of five, and the two refused
  // ones send no CBN_EDITCHANGE, which gives the count of 5.
  QTest::keyClicks(As<QComboBox>(h)->lineEdit(), "abcdefg");
  EXPECT_EQ(Text(h), u"abcde");
  EXPECT_EQ(CountCode(h, CBN_EDITCHANGE), 5);
  EXPECT_EQ(SendMessageW(h, CB_GETCURSEL, 0, 0), CB_ERR) << "typing selects nothing";
  // "history" has seven characters and is still shown whole: the limit of five holds for typing,
  // not for text that comes from an item.
  SendMessageW(h, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(Text(h), u"history");
}

TEST_F(UiCtlCombo, SetTextOnADropDownListSelectsAMatchingItemOrFails) {
  HWND h = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, u"", 41, 10, 10, 200, 24);
  SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"One"));
  SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Two"));
  // A drop-down list has no free text, so setting its text means picking the item that matches.
  // "two" finds "Two", as case is ignored.
  EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"two")), TRUE);
  EXPECT_EQ(SendMessageW(h, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"three")), CB_ERR);
  // Neither the successful pick nor the failed one is reported, since both came from code.
  EXPECT_TRUE(Codes(h).empty());
}

// A drop-down combo's window is its selection field: the app font (DejaVu Sans 11 px) is
// 13 px high, the field item 13 + 2 = 15, the window 15 + 6 = 21. The height asked for is
// the open list's extent; CBS_SIMPLE keeps it as its window height.
struct ComboHeightCase {
  const char* name;
  DWORD style;
  // The height passed when the combo is made. It may be smaller than the field.
  int asked;
  int window;   // GetWindowRect's height
  int dropped;  // CB_GETDROPPEDCONTROLRECT's height
};

class UiCtlComboHeight : public CtlFixture, public ::testing::WithParamInterface<ComboHeightCase> {};

TEST_P(UiCtlComboHeight, TheWindowIsTheFieldAndTheAskedHeightTheListExtent) {
  const ComboHeightCase& c = GetParam();
  HWND h = Make(WC_COMBOBOXW, c.style, u"", 41, 10, 30, 200, c.asked);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(h, &r));
  EXPECT_EQ(r.bottom - r.top, c.window);
  EXPECT_EQ(r.right - r.left, 200);
  // The Qt widget must not take the whole asked height, or it would lie over the controls placed
  // below the combo.
  EXPECT_EQ(WidgetOf(h)->height(), c.window) << "the widget covers only the window";
  RECT dropped{};
  EXPECT_EQ(SendMessageW(h, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)), TRUE);
  // The dropped rectangle starts at the window's top, so its height includes the field: 120 asked
  // leaves 120 - 21 = 99 for the list.
  EXPECT_EQ(dropped.top, r.top);
  EXPECT_EQ(dropped.left, r.left);
  EXPECT_EQ(dropped.right, r.right);
  EXPECT_EQ(dropped.bottom - dropped.top, c.dropped);
  // Index -1 stands for the selection field and 0 for a row of the list; the field is two pixels
  // higher than a row.
  EXPECT_EQ(SendMessageW(h, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 15);
  EXPECT_EQ(SendMessageW(h, CB_GETITEMHEIGHT, 0, 0), 13);
}

// In the third case the 12 asked for is less than the field, so the extent is raised to the
// field's 21. The simple style has its list always open, so window and extent are the same 120.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiCtlComboHeight,
    ::testing::Values(ComboHeightCase{"DropDownList", CBS_DROPDOWNLIST, 120, 21, 120},
                      ComboHeightCase{"DropDown", CBS_DROPDOWN, 120, 21, 120},
                      ComboHeightCase{"AskedLessThanTheField", CBS_DROPDOWNLIST, 12, 21, 21},
                      ComboHeightCase{"Simple", CBS_SIMPLE, 120, 120, 120}),
    [](const ::testing::TestParamInfo<ComboHeightCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(UiCtlCombo, ResizingSetsTheExtentAndTheFieldFollowsItsItemHeightAndFont) {
  HWND h = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, u"", 41, 10, 30, 200, 100);
  auto height = [h] {
    RECT r{};
    GetWindowRect(h, &r);
    return r.bottom - r.top;
  };
  auto dropped = [h] {
    RECT r{};
    SendMessageW(h, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.bottom - r.top;
  };
  // The new height goes to the list's extent while the window stays at the field's 21.
  MoveWindow(h, 10, 30, 180, 150, TRUE);
  EXPECT_EQ(height(), 21);
  EXPECT_EQ(dropped(), 150);
  MoveWindow(h, 10, 30, 180, 21, TRUE);  // the field's own height leaves the extent
  EXPECT_EQ(dropped(), 150);

  // The window is always the field item plus 6, so 20 gives 26, and the extent is not touched.
  EXPECT_EQ(SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 20), CB_OKAY);
  EXPECT_EQ(SendMessageW(h, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 20);
  EXPECT_EQ(height(), 26);
  EXPECT_EQ(dropped(), 150);
  // Zero and 256 are both refused, and the height stays at 26 afterwards.
  EXPECT_EQ(SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 256), CB_ERR);
  EXPECT_EQ(height(), 26);
  // Without a rectangle to fill in the message fails.
  EXPECT_EQ(SendMessageW(h, CB_GETDROPPEDCONTROLRECT, 0, 0), CB_ERR);

  // A new font measures the field again: DejaVu Sans at 16 px is 19 px high.
  HFONT big = CreateFontW(-16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
  // The field becomes 19 + 2 = 21 and the window 21 + 6 = 27. The font's measure replaces the 20
  // set by hand earlier.
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  EXPECT_EQ(SendMessageW(h, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 21);
  EXPECT_EQ(height(), 27);
  EXPECT_EQ(dropped(), 150);
  // The combo goes before the font, which must not be deleted while a control still uses it.
  DestroyWindow(h);
  DeleteObject(big);
}

TEST_F(UiCtlCombo, TheOpenListKeepsWithinTheExtent) {
  HWND h = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, u"", 41, 10, 30, 200, 120);
  // Forty rows of 13 would need 520 pixels, far more than the extent, so the popup has to be
  // limited. Labels repeat after Z, which does not matter here.
  for (int i = 0; i < 40; ++i) {
    const std::u16string item = u"item " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_TRUE(SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0));
  // The view sits inside a popup window, and that outer window's height is what must fit under the
  // field.
  QWidget* popup = As<QComboBox>(h)->view()->window();
  EXPECT_LE(popup->height(), 120 - 21);
  EXPECT_GT(popup->height(), 3 * 13) << "the list still shows several items";
  // Closes the popup so that it is not still open when the fixture is taken down.
  SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
}

class UiCtlListBox : public CtlFixture {};

TEST_F(UiCtlListBox, WithoutLbsNotifyTheParentHearsNothing) {
  HWND h = Make(WC_LISTBOXW, 0, u"", 51, 10, 10, 200, 120);
  for (const WCHAR* s : {u"a", u"b"}) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  auto* l = As<QListWidget>(h);
  const QPoint at = l->visualItemRect(l->item(1)).center();
  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
  // The click still selects; what the missing LBS_NOTIFY stops is the report to the parent.
  EXPECT_EQ(SendMessageW(h, LB_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(Codes(h).empty());
}

TEST_F(UiCtlListBox, KeysMoveTheSelectionAsTheUsersChoice) {
  HWND h = Make(WC_LISTBOXW, LBS_NOTIFY, u"", 51, 10, 10, 200, 120);
  for (const WCHAR* s : {u"a", u"b", u"c"}) SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageW(h, LB_SETCURSEL, 0, 0);
  SetFocus(h);
  // Taking the focus can itself notify the parent, so the log is emptied to leave only what the
  // key causes.
  ClearLog();
  QTest::keyClick(WidgetOf(h), Qt::Key_Down);
  EXPECT_EQ(SendMessageW(h, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(CountCode(h, LBN_SELCHANGE), 1);
}

// ---- a drop-down list in a dialog ---------------------------------------------------------

using namespace dlgtest::controls;

class UiCtlComboInDialog : public ControlsDialog {};

TEST_F(UiCtlComboInDialog, ComboFindsAndSelectsByPrefixFromTheItemAfterTheStart) {
  // The four items are already in alphabetical order when case is ignored, so the indices used
  // below hold whether or not the dialog's list sorts.
  HWND combo = Item(kFruit);
  for (const WCHAR* s : {u"Apple", u"apricot", u"Banana", u"blueberry"}) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  struct Case {
    const char* name;
    WPARAM start;
    const WCHAR* text;
    LRESULT found;
  };
  // The search looks at the items after the start, then wraps. From 1 it passes 2 and 3 and finds
  // "Apple" at 0; from 3 it wraps past 0 and 1 and finds "Banana" at 2.
  const Case cases[] = {
      {"from the start", static_cast<WPARAM>(-1), u"ap", 0},
      {"after the first, any case", 0, u"AP", 1},
      {"wrapping", 1, u"ap", 0},
      {"a whole text", static_cast<WPARAM>(-1), u"banana", 2},
      {"after the last", 3, u"b", 2},
      {"no match", static_cast<WPARAM>(-1), u"cherry", CB_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Item 3 is the answer in none of the cases, so a selection still at 3 proves that nothing was
    // picked.
    SendMessageW(combo, CB_SETCURSEL, 3, 0);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, c.start, reinterpret_cast<LPARAM>(c.text)), c.found);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3) << "finding selects nothing";
    EXPECT_EQ(SendMessageW(combo, CB_SELECTSTRING, c.start, reinterpret_cast<LPARAM>(c.text)), c.found);
    // CB_SELECTSTRING searches in the same way but also selects, and a failed search leaves the
    // old selection alone.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), c.found == CB_ERR ? 3 : c.found);
  }
  // The exact search ignores case as well but wants the whole text, so "App" fails although it
  // begins the first item.
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"APPLE")),
            0);
  EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(u"App")),
            CB_ERR);
}

}  // namespace
}  // namespace pgr::ui::test
