// The masked edit as a user types into it: what each mask position takes, what is refused
// with a beep, where the caret goes, what Backspace and Delete put back, and what the window
// text reads and accepts.

#include <QTest>

#include "ctl_test_fixture.h"
#include "platform/ui/afx_maskededit.h"
#include "platform/ui/beep.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// Sends key clicks and window messages to a masked edit and compares the shown text, the value
// read through GetWindowText, the caret and the number of beeps. The edit starts as a plain
// control made by the base fixture and is then subclassed, so system calls on its handle reach the
// class as well. A mask and a template of equal length work position by position: a blank in the
// mask marks a literal that the template supplies. The beep log is shared state, so it is cleared
// wherever earlier beeps could spoil a count.
class UiMaskedEdit : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    HWND h = Make(WC_EDITW, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, u"", 400, 10, 10, 200, 24);
    ASSERT_TRUE(edit_.SubclassWindow(h));
    ClearBeepLog();
  }
  // The edit goes before the base fixture is torn down. The handle is tested because setup can
  // stop before subclassing.
  void TearDown() override {
    if (edit_.m_hWnd) edit_.DestroyWindow();
    CtlFixture::TearDown();
  }
  // Keys go through the Qt widget rather than as messages, so they take the same path as a user's
  // typing; the widget needs the focus first.
  void Type(const char* keys) {
    SetFocus(edit_.m_hWnd);
    QTest::keyClicks(WidgetOf(edit_.m_hWnd), keys);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    SetFocus(edit_.m_hWnd);
    QTest::keyClick(WidgetOf(edit_.m_hWnd), key, mods);
  }
  // Start and end are equal when there is only a caret.
  std::pair<int, int> Sel() const {
    DWORD s = 0, e = 0;
    SendMessageW(edit_.m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    return {static_cast<int>(s), static_cast<int>(e)};
  }
  std::u16string Value() const {
    CString s;
    edit_.GetWindowText(s);
    return s.str();
  }

  CMFCMaskedEdit edit_;
};

// One row of the typing table. The shown text includes literals and unfilled template characters,
// while the value drops the literals but keeps the unfilled ones: "12a3" shows 123-___ and reads
// 123___.
struct TypingCase {
  const char* name;
  const char16_t* mask;
  const char16_t* inputTemplate;
  const char16_t* valid;  // null: any
  const char* typed;
  const char16_t* shown;
  const char16_t* value;  // GetWindowText: the mask positions only
  std::size_t beeps;
  int caret;
};

TEST_F(UiMaskedEdit, TypingFollowsTheMask) {
  const TypingCase cases[] = {
      {"digits skip the literal", u"DDD DDD", u"___-___", nullptr, "123456", u"123-456", u"123456", 0, 7},
      {"a letter where a digit goes", u"DDD DDD", u"___-___", nullptr, "12a3", u"123-___", u"123___", 1, 4},
      {"d takes digits and spaces", u"dd", u"__", nullptr, " 5x", u" 5", u" 5", 1, 2},
      {"+ takes signs and spaces", u"+DD", u"___", nullptr, "x-12", u"-12", u"-12", 1, 3},
      {"C takes letters only", u"CC", u"__", nullptr, "a1b", u"ab", u"ab", 1, 2},
      {"c takes letters and spaces", u"cc", u"__", nullptr, " q", u" q", u" q", 0, 2},
      {"A takes letters and digits", u"AAA", u"___", nullptr, "a1- ", u"a1_", u"a1_", 2, 2},
      {"a takes letters, digits, spaces", u"aaa", u"___", nullptr, "a 1", u"a 1", u"a 1", 0, 3},
      {"* takes any printable", u"**", u"__", nullptr, "#!", u"#!", u"#!", 0, 2},
      {"valid characters narrow the mask", u"AAAA", u"____", u"ABC123", "AxB1", u"AB1_", u"AB1_", 1, 3},
      {"nothing past the last position", u"DD", u"__", nullptr, "123", u"12", u"12", 1, 2},
      {"literals on both sides", u" DD DD ", u"(__:__)", nullptr, "1234", u"(12:34)", u"1234", 0, 7},
  };
  // In the second row, 1 and 2 fill positions 0 and 1, the letter beeps and leaves the caret at 2,
  // and 3 fills position 2. The caret then skips the literal at 3 and rests at 4. In the last row
  // it also passes the closing bracket and ends at 7.
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same window serves all rows, so enabling a mask must also discard what the previous row
    // typed.
    edit_.EnableMask(c.mask, c.inputTemplate, u'_', c.valid);
    ClearBeepLog();
    EXPECT_EQ(edit_.GetShownText(), c.inputTemplate) << "the template shows before typing";
    Type(c.typed);
    EXPECT_EQ(edit_.GetShownText(), c.shown);
    EXPECT_EQ(Value(), c.value);
    EXPECT_EQ(BeepLog().size(), c.beeps);
    EXPECT_EQ(Sel().first, c.caret);
    EXPECT_EQ(Sel().second, c.caret);
  }
}

TEST_F(UiMaskedEdit, BackspaceAndDeletePutTheTemplateCharacterBack) {
  edit_.EnableMask(u"DDD DDD", u"___-___");
  // The 4 lands at index 4, behind the literal, and leaves the caret at 5.
  Type("1234");
  EXPECT_EQ(edit_.GetShownText(), u"123-4__");
  Key(Qt::Key_Backspace);
  EXPECT_EQ(edit_.GetShownText(), u"123-___");
  EXPECT_EQ(Sel().first, 4);
  // The caret is at 4 with the literal just before it, so this key clears index 2 and stops there.
  Key(Qt::Key_Backspace);
  EXPECT_EQ(edit_.GetShownText(), u"12_-___") << "the literal is stepped over, not erased";
  EXPECT_EQ(Sel().first, 2);
  Key(Qt::Key_Home);
  // Delete clears the position after the caret and leaves the caret where it is, unlike Backspace.
  Key(Qt::Key_Delete);
  EXPECT_EQ(edit_.GetShownText(), u"_2_-___");
  EXPECT_EQ(Sel().first, 0);
  // A selection is cleared to the template as a whole.
  SendMessageW(edit_.m_hWnd, EM_SETSEL, 0, 7);
  Key(Qt::Key_Backspace);
  EXPECT_EQ(edit_.GetShownText(), u"___-___");
  EXPECT_TRUE(BeepLog().empty());
}

TEST_F(UiMaskedEdit, TypingOverASelectionClearsItFirst) {
  edit_.EnableMask(u"DDD DDD", u"___-___");
  Type("123456");
  // Range 1 to 5 covers 2, 3, the literal and 4. Clearing it gives 1__-_56, then the 9 goes in at
  // index 1; the digits behind are not pulled forward.
  SendMessageW(edit_.m_hWnd, EM_SETSEL, 1, 5);
  Type("9");
  EXPECT_EQ(edit_.GetShownText(), u"19_-_56");
  EXPECT_EQ(Sel().first, 2);
}

TEST_F(UiMaskedEdit, WindowTextReadsMaskPositionsOrEverything) {
  edit_.EnableMask(u"DDD DDD", u"___-___");
  Type("12");
  WCHAR buffer[32] = {};
  // Six mask positions count, filled or not; the literal does not. With the masked-only reading
  // switched off, the same content has seven characters.
  EXPECT_EQ(GetWindowTextW(edit_.m_hWnd, buffer, 32), 6);
  EXPECT_EQ(std::u16string(buffer), u"12____") << "the system call reads as the class does";
  EXPECT_EQ(GetWindowTextLengthW(edit_.m_hWnd), 6);
  edit_.EnableGetMaskedCharsOnly(FALSE);
  EXPECT_EQ(Value(), u"12_-___");
  EXPECT_EQ(GetWindowTextLengthW(edit_.m_hWnd), 7);
}

struct SetCase {
  const char* name;
  bool maskedOnly;
  const char16_t* text;
  bool accepted;
  const char16_t* shown;
};

TEST_F(UiMaskedEdit, SettingTextMustFitTheMask) {
  const SetCase cases[] = {
      {"whole text", false, u"123-456", true, u"123-456"},
      {"partly filled", false, u"12_-4__", true, u"12_-4__"},
      {"literal missing", false, u"123456", false, u"___-___"},
      {"literal differs", false, u"123/456", false, u"___-___"},
      {"refused character", false, u"12a-456", false, u"___-___"},
      {"mask characters only", true, u"123456", true, u"123-456"},
      {"fewer mask characters", true, u"12", true, u"12_-___"},
      {"too many mask characters", true, u"1234567", false, u"___-___"},
      {"empty shows the template", false, u"", true, u"___-___"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Enabling the mask again brings back the empty template, so a refused text is seen to leave
    // it unchanged.
    edit_.EnableMask(u"DDD DDD", u"___-___");
    // The switch decides whether the text must carry the literal: 123456 is refused when it is off
    // and spread around the literal when it is on.
    edit_.EnableSetMaskedCharsOnly(c.maskedOnly ? TRUE : FALSE);
    const BOOL ok = SetWindowTextW(edit_.m_hWnd, c.text);
    EXPECT_EQ(ok != FALSE, c.accepted);
    EXPECT_EQ(edit_.GetShownText(), c.shown);
  }
}

TEST_F(UiMaskedEdit, SelectionStaysInItsGroup) {
  edit_.EnableMask(u"DDD DDD", u"___-___");
  Type("123456");
  Key(Qt::Key_Home);
  Key(Qt::Key_End, Qt::ShiftModifier);
  // The selection stops at 3, before the literal, although the text is 7 long.
  EXPECT_EQ(Sel(), std::make_pair(0, 3));
  edit_.EnableSelectByGroup(FALSE);
  Key(Qt::Key_Home);
  Key(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(Sel(), std::make_pair(0, 7));
}

TEST_F(UiMaskedEdit, WithoutAMaskValidCharactersStillApply) {
  edit_.SetValidChars(u"0123456789ABCDEF");
  // The hyphen and the z are not in the set, which makes two beeps; the characters around them
  // still go in.
  Type("1F-z2");
  EXPECT_EQ(Text(edit_.m_hWnd), u"1F2");
  EXPECT_EQ(BeepLog().size(), 2u);
  // Null lifts the restriction and keeps the text already typed.
  edit_.SetValidChars(nullptr);
  Type("xy");
  EXPECT_EQ(Text(edit_.m_hWnd), u"1F2xy");
}

TEST_F(UiMaskedEdit, DisablingTheMaskGivesAPlainEdit) {
  edit_.EnableMask(u"DD", u"__");
  Type("1");
  // The text stays as shown, 1_ with the caret at 1, so the unfilled template character remains
  // behind the inserted letters.
  edit_.DisableMask();
  Type("ab");
  EXPECT_EQ(Text(edit_.m_hWnd), u"1ab_") << "typed at the caret, no positions kept";
  EXPECT_TRUE(BeepLog().empty());
}

TEST_F(UiMaskedEdit, UnequalMaskAndTemplateLeaveTheMaskOff) {
  edit_.EnableMask(u"DDD", u"__");
  EXPECT_FALSE(edit_.IsMaskEnabled());
  // A letter would be refused by a digit mask, so its arrival confirms that no mask is active.
  Type("x");
  EXPECT_EQ(Text(edit_.m_hWnd), u"x");
}

TEST_F(UiMaskedEdit, TypingTellsTheParent) {
  edit_.EnableMask(u"DD", u"__");
  // Enabling the mask may itself notify the parent, so the log is emptied to count only what the
  // key causes.
  ClearLog();
  Type("1");
  EXPECT_GE(CountCode(edit_.m_hWnd, EN_CHANGE), 1);
  ClearLog();
  Type("x");
  EXPECT_EQ(CountCode(edit_.m_hWnd, EN_CHANGE), 0) << "a refused key changes nothing";
}

TEST_F(UiMaskedEdit, PictureOfAMaskedEdit) {
  edit_.EnableMask(u" DDD DDD ", u"(___-___)");
  Type("1234");
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(edit_.m_hWnd), "afx_masked_edit").empty());
}

}  // namespace
}  // namespace pgr::ui::test
