// Edits typed into as a user and driven by messages: text limits and EN_MAXTEXT, cue
// banners, password characters, digits only, run-time alignment, CRLF multi-line text and
// its indices, a subclass that swallows a key before the control sees it, and the frame of
// a multi-line edit in a dialog.

#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTest>

#include "ctl_test_fixture.h"
#include "dlg_controls_fixture.h"
#include "platform/ui/beep.h"
#include "platform/ui/msgbox.h"

namespace pgr::ui::test {
namespace {

// Creates edit controls, types into them through Qt and sends them Win32 messages, then checks the
// same control from both sides: the text, style and notices a Win32 program sees, and the state of
// the Qt widget behind it. User input is held to limits, digits and read-only, while
// SetWindowTextW is not. Tests that count notices call ClearLog after the set-up, since creating,
// filling or focusing an edit may log some too. Later tests put a window procedure in front of the
// control, follow the focus between two edits, and measure grabbed pictures of edits in a dialog.
class UiCtlEdit : public CtlFixture {
 protected:
  HWND Single(DWORD style = 0, const WCHAR* text = u"") { return Make(WC_EDITW, WS_BORDER | style, text, 21); }
};

TEST_F(UiCtlEdit, TypingStopsAtTheLimitWithEnMaxTextWhileCodeMaySetLongerText) {
  HWND h = Single();
  SendMessageW(h, EM_LIMITTEXT, 4, 0);
  EXPECT_EQ(SendMessageW(h, EM_GETLIMITTEXT, 0, 0), 4);
  SetFocus(h);
  ClearLog();
  QTest::keyClicks(WidgetOf(h), "abcdef");
  EXPECT_EQ(Text(h), u"abcd");
  // Each refused key reports once: a to d fill the limit of 4 with four EN_CHANGE, then e and f
  // give one EN_MAXTEXT apiece.
  EXPECT_EQ(CountCode(h, EN_MAXTEXT), 2);
  EXPECT_EQ(CountCode(h, EN_CHANGE), 4);
  // The limit binds the user only.
  SetWindowTextW(h, u"a longer text");
  EXPECT_EQ(Text(h), u"a longer text");
  // Replacing a selection needs no more room than it frees.
  SendMessageW(h, EM_LIMITTEXT, 3, 0);
  SetWindowTextW(h, u"xyz");
  // "xyz" already fills the limit of 3, so q fits only because the selected x goes: 3 - 1 + 1 = 3.
  SendMessageW(h, EM_SETSEL, 0, 1);
  QTest::keyClick(WidgetOf(h), Qt::Key_Q);
  EXPECT_EQ(Text(h), u"qyz");
}

TEST_F(UiCtlEdit, LimitZeroGivesTheWindowsMaximum) {
  HWND single = Single();
  HWND multi = Make(WC_EDITW, ES_MULTILINE, u"", 22, 10, 50, 200, 80);
  SendMessageW(single, EM_LIMITTEXT, 0, 0);
  SendMessageW(multi, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(single, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
  // The multi-line maximum differs from the single-line one and is expected as an unsigned value;
  // in a 64-bit LRESULT a reply of -1 would not match.
  EXPECT_EQ(SendMessageW(multi, EM_GETLIMITTEXT, 0, 0), 0xFFFFFFFF);
}

TEST_F(UiCtlEdit, TheCueBannerShowsWhileEmptyAndReadsBack) {
  HWND h = Single();
  EXPECT_TRUE(SendMessageW(h, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(u"Search")));
  auto* e = As<QLineEdit>(h);
  EXPECT_EQ(e->placeholderText(), QStringLiteral("Search"));
  WCHAR buffer[16] = {};
  EXPECT_TRUE(SendMessageW(h, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(buffer), 16));
  EXPECT_EQ(std::u16string(buffer), u"Search");
  WCHAR small[4] = {};
  // The size counts the terminating null, so 4 units hold "Sea" and the null.
  SendMessageW(h, EM_GETCUEBANNER, reinterpret_cast<WPARAM>(small), 4);
  EXPECT_EQ(std::u16string(small), u"Sea");
  // Windows has no cue banner on a multi-line edit.
  HWND multi = Make(WC_EDITW, ES_MULTILINE, u"", 22, 10, 50, 200, 80);
  EXPECT_FALSE(SendMessageW(multi, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(u"x")));
}

TEST_F(UiCtlEdit, PasswordCharacterHidesTheTextAndZeroShowsIt) {
  HWND h = Single(ES_PASSWORD, u"secret");
  auto* e = As<QLineEdit>(h);
  EXPECT_EQ(e->echoMode(), QLineEdit::Password);
  EXPECT_NE(SendMessageW(h, EM_GETPASSWORDCHAR, 0, 0), 0);
  SendMessageW(h, EM_SETPASSWORDCHAR, u'*', 0);
  EXPECT_EQ(SendMessageW(h, EM_GETPASSWORDCHAR, 0, 0), u'*');
  EXPECT_EQ(e->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, e), u'*');
  // Zero does more than change the character: the echo mode returns to normal and the ES_PASSWORD
  // bit leaves the style.
  SendMessageW(h, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & ES_PASSWORD, 0);
  EXPECT_EQ(Text(h), u"secret");  // the program always reads the real text
}

TEST_F(UiCtlEdit, DigitsOnlyRefusesOtherCharactersWithABeep) {
  HWND h = Single(ES_NUMBER);
  ClearBeepLog();
  SetFocus(h);
  QTest::keyClicks(WidgetOf(h), "1a2-3");
  EXPECT_EQ(Text(h), u"123");
  // One beep per refused character: the a and the hyphen.
  EXPECT_EQ(BeepLog(), (std::vector<UINT>{MB_OK, MB_OK}));
  // Turning the style off at run time lets letters in, as on Windows.
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) & ~static_cast<LONG_PTR>(ES_NUMBER));
  QTest::keyClicks(WidgetOf(h), "x");
  EXPECT_EQ(Text(h), u"123x");
}

TEST_F(UiCtlEdit, AlignmentChangesAtRunTimeThroughTheStyle) {
  HWND single = Single(ES_LEFT, u"text");
  HWND multi = Make(WC_EDITW, ES_MULTILINE, u"text", 22, 10, 50, 200, 80);
  for (HWND h : {single, multi}) {
    // ES_LEFT is 0, so adding ES_RIGHT is enough here; no alignment bit has to be cleared first.
    SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | ES_RIGHT);
  }
  EXPECT_TRUE(As<QLineEdit>(single)->alignment() & Qt::AlignRight);
  EXPECT_TRUE(As<QPlainTextEdit>(multi)->document()->defaultTextOption().alignment() & Qt::AlignRight);
  // The single edit now has ES_RIGHT (2). Adding ES_CENTER (1) alone would give 3, so both
  // alignment bits are cleared first.
  SetWindowLongPtrW(single, GWL_STYLE, (GetWindowLongPtrW(single, GWL_STYLE) & ~0x3) | ES_CENTER);
  EXPECT_TRUE(As<QLineEdit>(single)->alignment() & Qt::AlignHCenter);
}

TEST_F(UiCtlEdit, MultiLineTextIsCrLfForTheProgramAndIndicesCountTheBreakAsTwo) {
  HWND h = Make(WC_EDITW, ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, u"", 22, 10, 10, 240, 100);
  SetWindowTextW(h, u"one\r\ntwo\r\nthree");
  EXPECT_EQ(As<QPlainTextEdit>(h)->toPlainText(), QStringLiteral("one\ntwo\nthree"));
  // 3 + 2 + 3 + 2 + 5 = 15, with two units for each break; Qt's own text has one per break and is
  // 13 long.
  EXPECT_EQ(GetWindowTextLengthW(h), 15);
  EXPECT_EQ(Text(h), u"one\r\ntwo\r\nthree");
  EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 3);
  // "one" and its break take indices 0 to 4, so "two" runs from 5 up to, but not including, 8. In
  // Qt's text the same word starts at 4, so the indices must be converted both ways.
  SendMessageW(h, EM_SETSEL, 5, 8);  // "two"
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(h, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(end, 8u);
  EXPECT_EQ(As<QPlainTextEdit>(h)->textCursor().selectedText(), QStringLiteral("two"));
  ClearLog();
  SendMessageW(h, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"2\r\n2"));
  EXPECT_EQ(Text(h), u"one\r\n2\r\n2\r\nthree");
  // The replacement removes three characters and inserts a line break, yet the parent hears of one
  // change.
  EXPECT_EQ(CountCode(h, EN_CHANGE), 1);
  // Enter types a line break with ES_WANTRETURN.
  SendMessageW(h, EM_SETSEL, 0, 0);
  QTest::keyClick(WidgetOf(h), Qt::Key_Return);
  // The replacement made four lines out of three, and Enter at the very start adds the fifth.
  EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 5);
}

TEST_F(UiCtlEdit, AMultiLineLimitCountsALineBreakAsTwoCharacters) {
  HWND h = Make(WC_EDITW, ES_MULTILINE | ES_WANTRETURN, u"abc", 22, 10, 10, 240, 100);
  SendMessageW(h, EM_LIMITTEXT, 6, 0);
  SendMessageW(h, EM_SETSEL, 3, 3);
  ClearLog();
  QTest::keyClick(WidgetOf(h), Qt::Key_Return);  // 5 of 6
  QTest::keyClick(WidgetOf(h), Qt::Key_D);       // 6 of 6
  EXPECT_EQ(CountCode(h, EN_MAXTEXT), 0);
  // The text is full at 3 + 2 + 1 = 6, so this Enter and the e after it are both refused, with one
  // EN_MAXTEXT each.
  QTest::keyClick(WidgetOf(h), Qt::Key_Return);
  QTest::keyClick(WidgetOf(h), Qt::Key_E);
  EXPECT_EQ(Text(h), u"abc\r\nd");
  EXPECT_EQ(CountCode(h, EN_MAXTEXT), 2);
}

TEST_F(UiCtlEdit, ReadOnlyKeepsTheUserOutButNotTheProgram) {
  HWND h = Make(WC_EDITW, ES_MULTILINE | ES_READONLY, u"fixed", 22, 10, 10, 240, 100);
  QTest::keyClicks(WidgetOf(h), "typed");
  EXPECT_EQ(Text(h), u"fixed");
  SetWindowTextW(h, u"changed");
  EXPECT_EQ(Text(h), u"changed");
  SendMessageW(h, EM_SETREADONLY, FALSE, 0);
  EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & ES_READONLY, 0);
  // Puts the caret at the start, which is why the x lands before "changed".
  SendMessageW(h, EM_SETSEL, 0, 0);
  QTest::keyClicks(WidgetOf(h), "x");
  EXPECT_EQ(Text(h), u"xchanged");
}

TEST_F(UiCtlEdit, SingleLineSelectionAndReplaceSel) {
  HWND h = Single(0, u"hello world");
  // An end of -1 means the end of the text, here 11.
  SendMessageW(h, EM_SETSEL, 6, -1);
  // With no pointers passed, the answer comes packed in the result: start in the low word, end in
  // the high word.
  const LRESULT sel = SendMessageW(h, EM_GETSEL, 0, 0);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(sel)), 6);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(sel)), 11);
  SendMessageW(h, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"there"));
  EXPECT_EQ(Text(h), u"hello there");
  EXPECT_EQ(SendMessageW(h, EM_GETLINECOUNT, 0, 0), 1);
}

// The procedure SwallowX hands messages on to. A window procedure is a plain function and cannot
// capture it, so it is kept here; the test stores it before typing.
WNDPROC g_editProc = nullptr;

// Keeps the letter x from the control; everything else goes on.
LRESULT SwallowX(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Returning without calling the old procedure ends the message here, so the edit neither inserts
  // the letter nor sends EN_CHANGE.
  if (message == WM_CHAR && wParam == u'x') return 0;
  return CallWindowProcW(g_editProc, hwnd, message, wParam, lParam);
}

TEST_F(UiCtlEdit, ASubclassSwallowsOneKeyBeforeTheControlSeesIt) {
  HWND h = Single();
  g_editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SwallowX)));
  SetFocus(h);
  ClearLog();
  QTest::keyClicks(WidgetOf(h), "axbx");
  EXPECT_EQ(Text(h), u"ab");
  EXPECT_EQ(CountCode(h, EN_CHANGE), 2);
}

TEST_F(UiCtlEdit, FocusNotificationsFollowTheFocusWhoeverMovesIt) {
  HWND a = Single();
  HWND b = Make(WC_EDITW, WS_BORDER | WS_TABSTOP, u"", 23, 10, 50);
  SetFocus(a);
  ClearLog();
  SetFocus(b);
  EXPECT_EQ(Codes(a), std::vector<WORD>{EN_KILLFOCUS});
  EXPECT_EQ(Codes(b), std::vector<WORD>{EN_SETFOCUS});
  QTest::mouseClick(WidgetOf(a), Qt::LeftButton);
  EXPECT_EQ(GetFocus(), a);
  // The log was not cleared before the click, so the EN_KILLFOCUS from SetFocus(b) still comes
  // first.
  EXPECT_EQ(Codes(a), (std::vector<WORD>{EN_KILLFOCUS, EN_SETFOCUS}));
}

// ---- edits in a dialog ------------------------------------------------------------------

using namespace dlgtest::controls;

class UiCtlEditInDialog : public ControlsDialog {};

// The first column holding a dark text pixel in the middle rows of the widget's picture.
int FirstInkColumn(const QImage& image) {
  for (int x = 0; x < image.width(); ++x) {
    // Only the middle half of the height is searched, so a frame line along the top or bottom is
    // not taken for text: for 40 rows, rows 10 to 29.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      if (image.pixelColor(x, y).lightness() < 128) return x;
    }
  }
  // No dark pixel at all gives -1, which fails the caller's lower bound of 1 just as ink in column
  // 0 does.
  return -1;
}

TEST_F(UiCtlEditInDialog, AMultiLineEditIsFramedOnlyWithABorderStyle) {
  SetFocus(Item(kTyped));  // no caret in the edits looked at
  const QImage plain = Widget(kPlain)->grab().toImage();
  const QImage bordered = Widget(kBordered)->grab().toImage();
  const int mid = plain.height() / 2;
  EXPECT_EQ(plain.pixelColor(0, mid), plain.pixelColor(plain.width() - 1, mid))
      << "no frame at the left edge";
  const int ink = FirstInkColumn(plain);
  EXPECT_GE(ink, 1);
  EXPECT_LE(ink, 3) << "the text starts a pixel or two from the edge";
  EXPECT_LT(bordered.pixelColor(0, mid).lightness(), 200) << "WS_BORDER draws a frame";
}

}  // namespace
}  // namespace pgr::ui::test
