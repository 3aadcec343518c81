// Walks the notification table: each row's change made once as a user (QtTest input) and
// once by code, checking the parent hears of the first and hears of the second exactly
// when Windows would notify.

#include <functional>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/ui/ctl_notify_table.h"

namespace pgr::ui::test {
namespace {

using ctl::CodeChange;
using ctl::NotifyRow;

// One row's three steps. The test runs setUp, clears the log, runs user, clears again, then runs
// code, so notices caused by setUp are not counted. An empty code is recognised by the function
// testing false.
struct Scenario {
  std::function<void(CtlFixture&, HWND)> setUp;
  std::function<void(CtlFixture&, HWND)> user;
  std::function<void(CtlFixture&, HWND)> code;  // empty for rows without a code path
};

// Compares the text, not the pointers, so both must be non-null and zero-terminated.
bool Same(const WCHAR* a, const WCHAR* b) { return std::u16string_view(a) == std::u16string_view(b); }

void Nothing(CtlFixture&, HWND) {}

void AddThree(CtlFixture&, HWND h, UINT add) {
  for (const WCHAR* s : {u"alpha", u"beta", u"gamma"}) SendMessageW(h, add, 0, reinterpret_cast<LPARAM>(s));
}

// The point is in viewport coordinates, so clicks on it go to l->viewport(). The row must already
// exist, because its item is used to find the rectangle.
QPoint RowCenter(QListWidget* l, int row) { return l->visualItemRect(l->item(row)).center(); }

class UiCtlNotifyTable : public CtlFixture {
 protected:
  // The user's and the code's way to cause each row's notification.
  Scenario ScenarioFor(const NotifyRow& row) {
    const UINT code = row.code;
    // Rows are matched by class, then by style or code. The last return in a class takes whatever
    // is left of it, so a new row in the table lands there unless it gets a branch of its own.
    if (Same(row.controlClass, WC_STATICW)) {
      if (code == STN_CLICKED) {
        return {Nothing, [](CtlFixture&, HWND h) { QTest::mouseClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(5, 5)); }, {}};
      }
      return {Nothing, [](CtlFixture&, HWND h) { QTest::mouseDClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(5, 5)); }, {}};
    }
    if (Same(row.controlClass, WC_BUTTONW)) {
      // BS_PUSHBUTTON is zero, so it can't be found by a mask test; the whole style is compared,
      // and a row with further style bits would not match.
      if (row.style == BS_PUSHBUTTON) {
        return {Nothing, [](CtlFixture&, HWND h) { QTest::mouseClick(WidgetOf(h), Qt::LeftButton); },
                [](CtlFixture&, HWND h) { SendMessageW(h, BM_CLICK, 0, 0); }};
      }
      if (row.style == BS_AUTOCHECKBOX) {
        return {Nothing, [](CtlFixture&, HWND h) {
                  // This runs after the log is cleared, but the focus notices do no harm: the
                  // count takes in the row's own code alone.
                  SetFocus(h);
                  QTest::keyClick(WidgetOf(h), Qt::Key_Space);
                },
                [](CtlFixture&, HWND h) { SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0); }};
      }
      // The test makes the button 24 high, so y 12 is its middle, and x 6 is near the left edge
      // where the mark is drawn.
      return {Nothing, [](CtlFixture&, HWND h) { QTest::mouseClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(6, 12)); },
              [](CtlFixture&, HWND h) { SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0); }};
    }
    if (Same(row.controlClass, WC_EDITW)) {
      switch (code) {
        case EN_UPDATE:
        case EN_CHANGE:
          return {Nothing, [](CtlFixture&, HWND h) { QTest::keyClicks(WidgetOf(h), "ab"); },
                  [](CtlFixture&, HWND h) { SetWindowTextW(h, u"by code"); }};
        case EN_MAXTEXT:
          return {[](CtlFixture&, HWND h) {
                    // Three characters fill the limit of 3, and the caret stands at the end with
                    // nothing selected. With a selection, the typed key would replace text and not
                    // hit the limit.
                    SendMessageW(h, EM_LIMITTEXT, 3, 0);
                    SetWindowTextW(h, u"abc");
                    SendMessageW(h, EM_SETSEL, 3, 3);
                  },
                  [](CtlFixture&, HWND h) { QTest::keyClick(WidgetOf(h), Qt::Key_D); },
                  [](CtlFixture&, HWND h) { SetWindowTextW(h, u"longer than three"); }};
        case EN_SETFOCUS:
          // The focus starts elsewhere, so the user's click really moves it.
          return {[](CtlFixture& f, HWND) { SetFocus(f.other_); },
                  [](CtlFixture&, HWND h) { QTest::mouseClick(WidgetOf(h), Qt::LeftButton); },
                  [](CtlFixture& f, HWND h) {
                    // The user step has left the focus in h, so it must go away before code can
                    // bring it back. Clearing the log between leaves just the last call to be
                    // counted.
                    SetFocus(f.other_);
                    f.ClearLog();
                    SetFocus(h);
                  }};
        default:  // EN_KILLFOCUS
          return {[](CtlFixture&, HWND h) { SetFocus(h); },
                  [](CtlFixture&, HWND h) { QTest::keyClick(WidgetOf(h), Qt::Key_Tab); },
                  [](CtlFixture& f, HWND h) {
                    SetFocus(h);
                    f.ClearLog();
                    SetFocus(f.other_);
                  }};
      }
    }
    if (Same(row.controlClass, WC_COMBOBOXW)) {
      // Selecting row 0 leaves Down a row to move to. The user step goes from 0 to 1 and the code
      // step then picks 2, so both are real changes.
      auto fill = [](CtlFixture& f, HWND h) {
        AddThree(f, h, CB_ADDSTRING);
        SendMessageW(h, CB_SETCURSEL, 0, 0);
      };
      switch (code) {
        case CBN_SELCHANGE:
        case CBN_SELENDOK:
          return {fill, [](CtlFixture&, HWND h) { QTest::keyClick(WidgetOf(h), Qt::Key_Down); },
                  [](CtlFixture&, HWND h) { SendMessageW(h, CB_SETCURSEL, 2, 0); }};
        case CBN_EDITCHANGE:
          // The keys go to the inner line edit, which a QComboBox has only when editable, so the
          // row's style must make it so.
          return {fill, [](CtlFixture& f, HWND h) { QTest::keyClicks(f.As<QComboBox>(h)->lineEdit(), "x"); },
                  [](CtlFixture&, HWND h) { SetWindowTextW(h, u"typed by code"); }};
        case CBN_DROPDOWN:
          return {fill,
                  [](CtlFixture&, HWND h) {
                    QTest::keyClick(WidgetOf(h), Qt::Key_F4);
                    // Closing the list again lets the code step start from a closed one.
                    SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
                  },
                  [](CtlFixture&, HWND h) {
                    SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
                    SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
                  }};
        default:  // CBN_CLOSEUP
          // fill is captured by value because the returned Scenario outlives this function's
          // locals.
          return {[fill](CtlFixture& f, HWND h) {
                    fill(f, h);
                    SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
                  },
                  [](CtlFixture& f, HWND h) {
                    QTest::keyClick(f.As<QComboBox>(h)->view(), Qt::Key_Escape);
                  },
                  [](CtlFixture& f, HWND h) {
                    // Escape closed the list in the user step, so it is opened again and the log
                    // cleared before the close that counts.
                    SendMessageW(h, CB_SHOWDROPDOWN, TRUE, 0);
                    f.ClearLog();
                    SendMessageW(h, CB_SHOWDROPDOWN, FALSE, 0);
                  }};
      }
    }
    if (Same(row.controlClass, WC_LISTBOXW)) {
      auto fill = [](CtlFixture& f, HWND h) { AddThree(f, h, LB_ADDSTRING); };
      if (code == LBN_SELCHANGE) {
        return {fill,
                [](CtlFixture& f, HWND h) {
                  auto* l = f.As<QListWidget>(h);
                  QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowCenter(l, 1));
                },
                [](CtlFixture&, HWND h) { SendMessageW(h, LB_SETCURSEL, 2, 0); }};
      }
      // No code action here, so the table has to mark such a row kNoCodePath.
      return {fill,
              [](CtlFixture& f, HWND h) {
                // A double click is a click followed by the second press, as a user's.
                auto* l = f.As<QListWidget>(h);
                QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, RowCenter(l, 1));
                QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, RowCenter(l, 1));
              },
              {}};
    }
    // SysLink NM_CLICK
    return {Nothing, [](CtlFixture&, HWND h) { QTest::mouseClick(WidgetOf(h), Qt::LeftButton, {}, QPoint(8, 7)); }, {}};
  }
};

TEST_F(UiCtlNotifyTable, EveryRowNotifiesForTheUserAndForCodeOnlyAsWindowsDoes) {
  // Made once and kept through the loop as the other place for the focus. At y 300 it lies clear
  // of the tested controls, which end at 130 or above.
  other_ = Make(WC_EDITW, WS_TABSTOP | WS_BORDER, u"", 99, 10, 300);
  for (const NotifyRow& row : ctl::kNotifyTable) {
    SCOPED_TRACE(std::string(QString::fromUtf16(row.controlClass).toStdString()) + " code " +
                 std::to_string(row.code) + " (" + row.qtSource + ")");
    // Style bits mean different things in different classes, so ES_MULTILINE is read for edits
    // alone.
    const bool multi = Same(row.controlClass, WC_EDITW) && (row.style & ES_MULTILINE);
    const WCHAR* text = Same(row.controlClass, WC_LINK) ? u"<a href=\"https://example.test/\" id=\"go\">Open the page</a>"
                                                        : u"Item";
    HWND h = Make(row.controlClass, row.style | WS_TABSTOP | WS_BORDER, text, 7, 10, 10, 200,
                  multi || Same(row.controlClass, WC_LISTBOXW) ? 120 : 24);
    Scenario s = ScenarioFor(row);
    s.setUp(*this, h);
    ClearLog();
    s.user(*this, h);
    // WM_COMMAND carries its code in 16 bits, hence the cast. WM_NOTIFY codes need the full width:
    // NM_CLICK is 0xFFFFFFFE.
    const auto heard = [&] {
      return row.message == WM_NOTIFY ? CountNotify(h, row.code) : CountCode(h, static_cast<WORD>(row.code));
    };
    // At least one, since one user action can notify several times: typing "ab" changes the text
    // twice.
    EXPECT_GE(heard(), 1) << "the user's " << row.userAction << " was not notified";
    if (s.code) {
      // Without this the user's notices would be counted as the code's.
      ClearLog();
      s.code(*this, h);
      if (row.codeChange == CodeChange::kSends) {
        EXPECT_GE(heard(), 1) << row.codeAction << " by code must notify";
      } else {
        EXPECT_EQ(heard(), 0) << row.codeAction << " by code must not notify";
      }
    } else {
      // Catches a table row that claims a code path while ScenarioFor gives it no action.
      EXPECT_EQ(row.codeChange, CodeChange::kNoCodePath) << "a row with a code path needs its code action";
    }
    // The next row's control takes the same id and place.
    DestroyWindow(h);
  }
}

}  // namespace
}  // namespace pgr::ui::test
