// The rich edit control driven through its messages and by QtTest input: streams, formats,
// find, notifications and read-only mode.

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextEdit>
#include <QtTest/QTest>

#include <string>
#include <vector>

#include "ctl_test_fixture.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_richedit.h"
#include "platform/ui/richedit_types.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

// A memory stream for EM_STREAMIN / EM_STREAMOUT; `failAt` makes the callback fail (with
// that error) once that many bytes have passed.
struct Buffer {
  // The source when reading, the collected output when writing.
  std::string bytes;
  // Read position; writing just appends and leaves it at 0.
  std::size_t at = 0;
  // With npos the position can't reach it, so the callback doesn't fail.
  std::size_t failAt = std::string::npos;
  DWORD failure = 0x57;
};

// A non-zero return stops the stream with that error, and a count of 0 with a zero return ends it
// normally. The failure test comes before the copy, so the chunk that crosses failAt is still
// delivered whole and the next call fails.
DWORD ReadCallback(DWORD_PTR cookie, BYTE* buffer, LONG cb, LONG* pcb) {
  auto* b = reinterpret_cast<Buffer*>(cookie);
  if (b->at >= b->failAt) return b->failure;
  // The position stays at or below the size, so the subtraction can't wrap. At the end n is 0,
  // which tells the control that the stream is finished.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(cb), b->bytes.size() - b->at);
  std::copy_n(b->bytes.data() + b->at, n, buffer);
  b->at += n;
  *pcb = static_cast<LONG>(n);
  return 0;
}

// Takes the whole chunk and reports it as written; failAt plays no part here.
DWORD WriteCallback(DWORD_PTR cookie, BYTE* buffer, LONG cb, LONG* pcb) {
  auto* b = reinterpret_cast<Buffer*>(cookie);
  b->bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(cb));
  *pcb = cb;
  return 0;
}

// Bold "bold", red "red", the rest automatic, Arial 12 points.
constexpr const char* kFormattedRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
    "\\pard\\f0\\fs24 plain {\\b bold} {\\cf1 red}\\par}";

class UiRichEdit : public CtlFixture {
 public:
  HWND MakeRich(DWORD style = ES_MULTILINE | WS_VSCROLL | ES_WANTRETURN) {
    return Make(MSFTEDIT_CLASS, style, u"", 100, 10, 10, 400, 200);
  }

  // Returns the control's own result, the count of characters read, and hands out dwError if
  // asked. A flag such as SF_RTF in format says how the bytes are read.
  static LRESULT StreamIn(HWND h, UINT format, const std::string& bytes, DWORD* error = nullptr,
                          std::size_t failAt = std::string::npos) {
    Buffer b{bytes, 0, failAt};
    // The cookie is the address of the local buffer. That holds because SendMessageW returns after
    // the last callback has run.
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&b), 0, &ReadCallback};
    const LRESULT r = SendMessageW(h, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&es));
    if (error != nullptr) *error = es.dwError;
    return r;
  }

  // Checks for a zero stream error on behalf of its callers, but still returns whatever bytes
  // arrived.
  static std::string StreamOut(HWND h, UINT format) {
    Buffer b;
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&b), 0, &WriteCallback};
    SendMessageW(h, EM_STREAMOUT, format, reinterpret_cast<LPARAM>(&es));
    EXPECT_EQ(es.dwError, 0u);
    return b.bytes;
  }

  // Positions count a paragraph end as one character. Equal ends set a caret, and 0 to -1 selects
  // everything.
  static void Select(HWND h, LONG from, LONG to) {
    CHARRANGE r{from, to};
    SendMessageW(h, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
  }

  // Moves the selection as a side effect, so callers that need a certain selection must set it
  // afterwards.
  static CHARFORMAT2W Format(HWND h, LONG from, LONG to) {
    Select(h, from, to);
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof(cf);
    // The message returns the mask of attributes that are the same across the whole selection. An
    // effect bit says something about the range only when its mask bit is set.
    cf.dwMask = SendMessageW(h, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    return cf;
  }

  // Returns the start of the match or -1, and can also hand out the matched range. A search
  // without FR_DOWN runs backwards from `from`; a `to` of -1 sets no limit.
  static LONG Find(HWND h, DWORD flags, LONG from, LONG to, const WCHAR* what, CHARRANGE* found = nullptr) {
    FINDTEXTEXW ft{{from, to}, what, {0, 0}};
    const LONG r = static_cast<LONG>(SendMessageW(h, EM_FINDTEXTEXW, flags, reinterpret_cast<LPARAM>(&ft)));
    if (found != nullptr) *found = ft.chrgText;
    return r;
  }

  static std::u16string Face(const CHARFORMAT2W& cf) { return std::u16string(cf.szFaceName); }
};

TEST_F(UiRichEdit, RtfStreamedInKeepsBoldColourFaceAndSize) {
  HWND h = MakeRich();
  // Starts at 1 so that the check for zero proves StreamIn stored a value.
  DWORD error = 1;
  EXPECT_GT(StreamIn(h, SF_RTF, kFormattedRtf, &error), 0);
  EXPECT_EQ(error, 0u);
  // The closing \par ends the last paragraph and adds no empty one. The words then lie at 0-5,
  // 6-10 and 11-14, the ranges used below and in the other tests of this RTF.
  EXPECT_EQ(Text(h), u"plain bold red");

  const CHARFORMAT2W plain = Format(h, 0, 5);
  EXPECT_TRUE(plain.dwMask & CFM_BOLD);
  EXPECT_FALSE(plain.dwEffects & CFE_BOLD);
  EXPECT_TRUE(plain.dwEffects & CFE_AUTOCOLOR);
  // Heights are in twips, 20 to a point, while \fs counts half points: \fs24 is 12 points, or 240.
  EXPECT_EQ(plain.yHeight, 240);
  EXPECT_EQ(Face(plain), u"Arial");

  const CHARFORMAT2W bold = Format(h, 6, 10);
  EXPECT_TRUE(bold.dwMask & CFM_BOLD);
  EXPECT_TRUE(bold.dwEffects & CFE_BOLD);
  EXPECT_TRUE(bold.dwEffects & CFE_AUTOCOLOR);

  const CHARFORMAT2W red = Format(h, 11, 14);
  EXPECT_TRUE(red.dwMask & CFM_COLOR);
  // The colour value counts only while the automatic colour effect is off, so that is checked
  // first.
  EXPECT_FALSE(red.dwEffects & CFE_AUTOCOLOR);
  EXPECT_EQ(red.crTextColor, RGB(255, 0, 0));
  EXPECT_FALSE(red.dwEffects & CFE_BOLD);
  // Drops the selection so that its highlight doesn't cover the formats in the saved picture.
  Select(h, 0, 0);
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(Parent()), "UiRichEdit-formatted").empty());
}

TEST_F(UiRichEdit, MixedSelectionClearsTheDifferingMaskBitsOnly) {
  HWND h = MakeRich();
  StreamIn(h, SF_RTF, kFormattedRtf);
  const CHARFORMAT2W mixed = Format(h, 0, 10);  // "plain bold"
  EXPECT_FALSE(mixed.dwMask & CFM_BOLD);
  EXPECT_TRUE(mixed.dwMask & CFM_COLOR);  // both automatic
  EXPECT_TRUE(mixed.dwMask & CFM_FACE);
  EXPECT_TRUE(mixed.dwMask & CFM_SIZE);
  EXPECT_FALSE(Format(h, 6, 14).dwMask & CFM_COLOR);  // "bold red": automatic and red

  // Setting the effect on the mixed selection makes it uniform.
  Select(h, 0, 10);
  CHARFORMAT2W set{};
  set.cbSize = sizeof(set);
  // With CFM_BOLD as the one mask bit, the other attributes keep their values.
  set.dwMask = CFM_BOLD;
  set.dwEffects = CFE_BOLD;
  EXPECT_TRUE(SendMessageW(h, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&set)));
  const CHARFORMAT2W after = Format(h, 0, 10);
  EXPECT_TRUE(after.dwMask & CFM_BOLD);
  EXPECT_TRUE(after.dwEffects & CFE_BOLD);
  EXPECT_FALSE(Format(h, 11, 14).dwEffects & CFE_BOLD);  // outside the selection
}

TEST_F(UiRichEdit, RtfRoundTripKeepsTextAndFormats) {
  HWND a = MakeRich();
  StreamIn(a, SF_RTF, kFormattedRtf);
  // "plain" gets italic and 360 twips, which is 18 points. Neither is in the source RTF, so
  // finding them in the second control shows that they travelled through the written stream.
  Select(a, 0, 5);
  CHARFORMAT2W italic{};
  italic.cbSize = sizeof(italic);
  italic.dwMask = CFM_ITALIC | CFM_SIZE;
  italic.dwEffects = CFE_ITALIC;
  italic.yHeight = 360;
  SendMessageW(a, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&italic));
  const std::string rtf = StreamOut(a, SF_RTF);
  // Searching backwards from position 0 can match only there, so this is a test for the prefix. A
  // failure stops the test, as the rest would read a useless stream.
  ASSERT_EQ(rtf.rfind("{\\rtf", 0), 0u) << rtf;

  // The second control uses the other class name, so the stream also has to pass between the two
  // classes.
  HWND b = Make(RICHEDIT_CLASSW, ES_MULTILINE, u"", 101, 10, 220, 400, 100);
  DWORD error = 1;
  StreamIn(b, SF_RTF, rtf, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Text(b), Text(a));
  const CHARFORMAT2W first = Format(b, 0, 5);
  EXPECT_TRUE(first.dwEffects & CFE_ITALIC);
  EXPECT_EQ(first.yHeight, 360);
  EXPECT_TRUE(Format(b, 6, 10).dwEffects & CFE_BOLD);
  EXPECT_EQ(Format(b, 11, 14).crTextColor, RGB(255, 0, 0));
}

TEST_F(UiRichEdit, PlainTextStreamsUseCrlfOutsideAndOneCharacterInside) {
  HWND h = MakeRich();
  // 8-bit in the process code page, with a character outside ASCII.
  const std::u16string wide = u"one caf\u00e9\r\ntwo";
  // The buffer is larger than needed and is cut to the returned byte count. An explicit input
  // length means no terminator is written or counted.
  std::string ansi(64, '\0');
  ansi.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                           ansi.data(), 64, nullptr, nullptr)));
  DWORD error = 1;
  // Twelve characters: 8 in the first line, 1 for the paragraph end and 3 in the second. The text
  // read back has 13, since CR LF stands for that one paragraph end.
  EXPECT_EQ(StreamIn(h, SF_TEXT, ansi, &error), 12);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(Text(h), wide);
  EXPECT_EQ(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0), 13);
  // Code page 1200 is UTF-16, so lengths are in 16-bit units. The default flags count the
  // paragraph end once, giving 12; GTL_USECRLF counts it twice, giving 13.
  GETTEXTLENGTHEX inside{GTL_DEFAULT, 1200};
  EXPECT_EQ(SendMessageW(h, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&inside), 0), 12);
  GETTEXTLENGTHEX crlf{GTL_USECRLF, 1200};
  EXPECT_EQ(SendMessageW(h, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&crlf), 0), 13);
  EXPECT_EQ(Find(h, FR_DOWN, 0, -1, u"two"), 9);  // the paragraph end is one character
  EXPECT_EQ(StreamOut(h, SF_TEXT), ansi);

  // UTF-16 both ways, and only the selection.
  const std::u16string unicode = u"\u4e2d\u6587\r\nx";
  // The stream deals in bytes, so the five UTF-16 units go in as ten. Without SFF_SELECTION the
  // old text is replaced.
  StreamIn(h, SF_TEXT | SF_UNICODE,
           std::string(reinterpret_cast<const char*>(unicode.data()), unicode.size() * 2));
  EXPECT_EQ(Text(h), unicode);
  Select(h, 0, 2);
  const std::string out = StreamOut(h, SF_TEXT | SF_UNICODE | SFF_SELECTION);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size() / 2), u"\u4e2d\u6587");
}

TEST_F(UiRichEdit, FailedStreamInLeavesTheContentAndReportsTheError) {
  HWND h = MakeRich();
  StreamIn(h, SF_RTF, kFormattedRtf);
  // Set by hand so that the loop can tell whether a failed stream resets the modified flag.
  SendMessageW(h, EM_SETMODIFY, TRUE, 0);
  struct Case {
    const char* what;
    UINT format;
    std::string bytes;
    std::size_t failAt;
    DWORD error;
  };
  // The first input opens two groups and closes one, and the second breaks off inside a hex
  // escape. The third has delivered at least 4096 good characters when the callback fails, so even
  // a partly read text must not show.
  const std::vector<Case> cases = {
      {"unbalanced braces", SF_RTF, "{\\rtf1\\ansi {\\b bold\\par}", std::string::npos, kRichEditStreamBadData},
      {"not RTF at all", SF_RTF, "{\\rtf1 \\'4", std::string::npos, kRichEditStreamBadData},
      {"callback fails midway", SF_TEXT, std::string(10000, 'x'), 4096, 0x57},
  };
  // The cases share one control, so content lost in one case would show in those after it as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD error = 0;
    EXPECT_EQ(StreamIn(h, c.format, c.bytes, &error, c.failAt), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Text(h), u"plain bold red");
    EXPECT_TRUE(Format(h, 6, 10).dwEffects & CFE_BOLD);
    EXPECT_TRUE(SendMessageW(h, EM_GETMODIFY, 0, 0));
  }
}

TEST_F(UiRichEdit, FindTextTable) {
  HWND h = MakeRich();
  SetWindowTextW(h, u"Cat cat catalog\r\nthe CAT");
  // C0 a1 t2 _3 c4 a5 t6 _7 c8..g14 CR15 t16 h17 e18 _19 C20 A21 T22
  struct Case {
    const char* what;
    DWORD flags;
    LONG from;
    LONG to;
    const WCHAR* text;
    LONG expected;
  };
  // Upward matches must end at or before the start. From 11, "cat" at 8-11 just fits; from 20,
  // "CAT" at 20-23 doesn't, and "catalog" is no whole word, so the result is 4. In the range 5-12
  // the match at 8 ends at 11, inside the limit. A CR LF in the needle matches the single
  // paragraph end.
  const std::vector<Case> cases = {
      {"down from the start", FR_DOWN, 0, -1, u"cat", 0},
      {"down from inside", FR_DOWN, 1, -1, u"cat", 4},
      {"down, match case", FR_DOWN | FR_MATCHCASE, 0, -1, u"CAT", 20},
      {"down, whole word skips catalog", FR_DOWN | FR_WHOLEWORD, 5, -1, u"cat", 20},
      {"down, limited range", FR_DOWN, 5, 12, u"cat", 8},
      {"down, across the paragraph end", FR_DOWN, 0, -1, u"catalog\r\nthe", 8},
      {"up from the end", 0, 23, -1, u"cat", 20},
      {"up ends at or before the start", 0, 11, -1, u"cat", 8},
      {"up, whole word", FR_WHOLEWORD, 20, -1, u"cat", 4},
      {"up, match case", FR_MATCHCASE, 23, -1, u"Cat", 0},
      {"up from 0", 0, 0, -1, u"cat", -1},
      {"not found", FR_DOWN, 0, -1, u"dog", -1},
      {"empty needle", FR_DOWN, 0, -1, u"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroed first, so the -1 expected after a miss must come from the control.
    CHARRANGE found{};
    EXPECT_EQ(Find(h, c.flags, c.from, c.to, c.text, &found), c.expected);
    if (c.expected >= 0) {
      EXPECT_EQ(found.cpMin, c.expected);
      EXPECT_GT(found.cpMax, found.cpMin);
    } else {
      EXPECT_EQ(found.cpMin, -1);
    }
  }
}

TEST_F(UiRichEdit, TypingSendsEnChangeOnlyWithTheEventMask) {
  HWND h = MakeRich();
  SetFocus(h);
  auto* widget = As<QTextEdit>(h);
  ASSERT_NE(widget, nullptr);
  ClearLog();
  QTest::keyClicks(widget, "ab");
  EXPECT_EQ(Text(h), u"ab");
  EXPECT_EQ(CountCode(h, EN_CHANGE), 0);

  // Setting the mask returns the previous one, which shows that a new control starts with no
  // events enabled.
  EXPECT_EQ(SendMessageW(h, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE), static_cast<LRESULT>(ENM_NONE));
  EXPECT_EQ(SendMessageW(h, EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_CHANGE | ENM_SELCHANGE));
  QTest::keyClicks(widget, "cd");
  EXPECT_EQ(Text(h), u"abcd");
  // One per key for "cd". The earlier "ab" went unreported and is not made up for once the mask
  // opens.
  EXPECT_EQ(CountCode(h, EN_CHANGE), 2);
  // Selection changes come through WM_NOTIFY, not WM_COMMAND, and are counted loosely.
  EXPECT_GE(CountNotify(h, EN_SELCHANGE), 2);

  // A format change is no text change.
  ClearLog();
  CHARFORMAT2W bold{};
  bold.cbSize = sizeof(bold);
  bold.dwMask = CFM_BOLD;
  bold.dwEffects = CFE_BOLD;
  SendMessageW(h, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&bold));
  EXPECT_EQ(CountCode(h, EN_CHANGE), 0);
  SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"!"));
  EXPECT_EQ(CountCode(h, EN_CHANGE), 1);
  // Changes by code notify once each, however they are made.
  ClearLog();
  SetWindowTextW(h, u"replaced");
  // The result is the length of "plain bold red": 5 + 1 + 4 + 1 + 3 = 14.
  EXPECT_EQ(StreamIn(h, SF_RTF, kFormattedRtf), 14);
  // One for the new window text and one for the whole stream, however many pieces it was inserted
  // in.
  EXPECT_EQ(CountCode(h, EN_CHANGE), 2);
}

// Each row's change made by code, with the event mask open: those marked as sending must
// send exactly one notification.
TEST_F(UiRichEdit, NotifyTableChangesByCodeSendOnce) {
  HWND h = MakeRich();
  HWND other = Make(WC_EDITW, 0, u"", 102, 10, 250, 100, 24);
  SendMessageW(h, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE | ENM_LINK);
  for (const ctl::NotifyRow& row : ctl::kRichEditNotifyTable) {
    SCOPED_TRACE(row.codeAction);
    if (row.codeChange != ctl::CodeChange::kSends) continue;
    // Gives the rows a common start: focus elsewhere and fresh text. Setting the text sends
    // EN_CHANGE itself, so the log has to be cleared after it.
    SetFocus(other);
    SetWindowTextW(h, u"some text");
    ClearLog();
    switch (row.code) {
      case EN_CHANGE:
        // Two paragraphs in one call still have to give a single notification.
        SendMessageW(h, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"more\r\nlines"));
        break;
      case EN_SETFOCUS:
        SetFocus(h);
        break;
      case EN_KILLFOCUS:
        // The control can only lose a focus it has. Gaining it is cleared from the log before the
        // move that counts.
        SetFocus(h);
        ClearLog();
        SetFocus(other);
        break;
      case EN_SELCHANGE:
        Select(h, 2, 5);
        break;
      // A table row newly marked as sending fails here until it gets its own case.
      default:
        ADD_FAILURE() << "row without a check: " << row.code;
    }
    const int count = row.message == WM_COMMAND ? CountCode(h, static_cast<WORD>(row.code)) : CountNotify(h, row.code);
    EXPECT_EQ(count, 1);
  }
}

struct LinkLog {
  std::vector<ENLINK> links;
  // A plain function pointer is registered, so the log comes in through context. The code in the
  // common header is checked before the cast, because other notifications carry other structures.
  static void Observe(void* context, HWND, UINT message, WPARAM, LPARAM lParam, LRESULT) {
    if (message != WM_NOTIFY) return;
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    // Copied, since the structure is the sender's and can't be relied on after the call.
    if (hdr->code == EN_LINK) static_cast<LinkLog*>(context)->links.push_back(*reinterpret_cast<const ENLINK*>(lParam));
  }
};

TEST_F(UiRichEdit, ClickingADetectedUrlSendsEnLink) {
  HWND h = MakeRich();
  // Turned on before the text is set, so the URL is detected as the text arrives.
  SendMessageW(h, EM_AUTOURLDETECT, TRUE, 0);
  SendMessageW(h, EM_SETEVENTMASK, 0, ENM_LINK);
  SetWindowTextW(h, u"see https://example.com/a, then more text");
  SendMessageW(h, EM_SETREADONLY, TRUE, 0);  // a viewer's links answer clicks too
  LinkLog log;
  detail::AddMessageObserver(Parent(), &LinkLog::Observe, &log);
  auto* widget = As<QTextEdit>(h);
  ASSERT_NE(widget, nullptr);
  // Turns a character position into a viewport point. The cursor rectangle stands at the
  // character's left edge, and two pixels to the right falls within the character.
  auto pointAt = [&](int position) {
    QTextCursor c(widget->document());
    c.setPosition(position);
    return widget->cursorRect(c).center() + QPoint(2, 0);
  };
  // Position 10 is inside the URL, which begins after the 4 characters of "see " and is 21 long,
  // so it covers 4 to 25.
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, pointAt(10));
  ASSERT_EQ(log.links.size(), 2u);  // button down and up
  EXPECT_EQ(log.links[0].msg, WM_LBUTTONDOWN);
  EXPECT_EQ(log.links[1].msg, WM_LBUTTONUP);
  EXPECT_EQ(log.links[1].chrg.cpMin, 4);
  EXPECT_EQ(log.links[1].chrg.cpMax, 25);  // the comma after the URL is not part of it
  EXPECT_EQ(log.links[1].nmhdr.hwndFrom, h);

  log.links.clear();
  // Position 1 is in "see", so the click must not be reported as a link.
  QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, pointAt(1));
  EXPECT_TRUE(log.links.empty());
  EXPECT_FALSE(pgr::test::SaveScreen(WidgetOf(Parent()), "UiRichEdit-link").empty());
  // The link look is not a format of the text.
  EXPECT_FALSE(Format(h, 5, 9).dwEffects & CFE_UNDERLINE);
  detail::RemoveMessageObserver(Parent(), &LinkLog::Observe, &log);
}

TEST_F(UiRichEdit, ReadOnlyRefusesTypingButNotCode) {
  HWND h = MakeRich();
  SetWindowTextW(h, u"fixed");
  CRichEditCtrl ctrl;
  ctrl.Attach(h);
  ctrl.SetOptions(ECOOP_OR, ECO_READONLY);
  EXPECT_TRUE(ctrl.GetOptions() & ECO_READONLY);
  // The option must show in the window style too, so code that reads either one gets the same
  // answer.
  EXPECT_TRUE(GetWindowLongW(h, GWL_STYLE) & ES_READONLY);
  SetFocus(h);
  QTest::keyClicks(As<QTextEdit>(h), "xy");
  EXPECT_EQ(Text(h), u"fixed");
  // Puts the caret after the five characters of "fixed", so the replacement appends.
  ctrl.SetSel(5, 5);
  ctrl.ReplaceSel(u"!");
  EXPECT_EQ(Text(h), u"fixed!");
  ctrl.SetReadOnly(FALSE);
  EXPECT_FALSE(ctrl.GetOptions() & ECO_READONLY);
  // The text limit stops typing, not code.
  ctrl.LimitText(8);
  ctrl.SetSel(-1, -1);
  ctrl.SetSel(6, 6);
  ClearLog();
  QTest::keyClicks(As<QTextEdit>(h), "abc");
  // Six characters under a limit of 8 leave room for two, so "a" and "b" go in and "c" is refused
  // with one notice. No event mask is set in this test, so EN_MAXTEXT must arrive without one.
  EXPECT_EQ(Text(h), u"fixed!ab");
  EXPECT_EQ(CountCode(h, EN_MAXTEXT), 1);
  ctrl.Detach();
}

TEST_F(UiRichEdit, TextModeChangesOnlyWhileEmpty) {
  HWND h = MakeRich();
  CRichEditCtrl ctrl;
  ctrl.Attach(h);
  EXPECT_TRUE(ctrl.GetTextMode() & TM_RICHTEXT);
  EXPECT_FALSE(ctrl.SetTextMode(TM_PLAINTEXT));  // zero: done
  EXPECT_TRUE(ctrl.GetTextMode() & TM_PLAINTEXT);
  ctrl.SetWindowText(u"plain words");
  EXPECT_TRUE(ctrl.SetTextMode(TM_RICHTEXT));  // refused: the control holds text
  EXPECT_TRUE(ctrl.GetTextMode() & TM_PLAINTEXT);
  // Plain text has one format: formatting a selection formats everything.
  ctrl.SetSel(0, 5);
  CHARFORMAT2W bold{};
  bold.dwMask = CFM_BOLD;
  bold.dwEffects = CFE_BOLD;
  ctrl.SetSelectionCharFormat(bold);
  // Characters 6 to 11, "words", lie outside the selected 0 to 5 and must still come out bold.
  EXPECT_TRUE(Format(h, 6, 11).dwEffects & CFE_BOLD);
  ctrl.Detach();
}

TEST_F(UiRichEdit, SelectionIndicesAndTextRanges) {
  HWND h = MakeRich();
  CRichEditCtrl ctrl;
  ctrl.Attach(h);
  ctrl.SetWindowText(u"ab\r\ncd");
  ctrl.SetSel(0, -1);
  long start = -1;
  long end = -1;
  ctrl.GetSel(start, end);
  EXPECT_EQ(start, 0);
  // Two characters, one paragraph end and two more make 5, while the text length on the next line
  // counts CR LF and gives 6.
  EXPECT_EQ(end, 5);
  EXPECT_EQ(ctrl.GetTextLength(), 6);
  ctrl.SetSel(1, 4);
  // Selected text shows the paragraph end as a lone CR, so positions 1 to 4 give three characters.
  EXPECT_EQ(std::u16string(ctrl.GetSelText().GetString()), u"b\rc");
  CString range;
  EXPECT_EQ(ctrl.GetTextRange(3, 5, range), 2);
  EXPECT_EQ(std::u16string(range.GetString()), u"cd");
  ctrl.SetSel(10, 20);  // past the end: the caret at the end
  ctrl.GetSel(start, end);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 5);
  ctrl.Detach();
}

// Key notices go to a parent of its own, which answers them: Enter alone is taken there,
// everything else reaches the control; Ctrl+Enter makes a new paragraph.
TEST_F(UiRichEdit, KeyEventsReachTheParentFirstAndItsAnswerKeepsThem) {
  TestWindow parent(nullptr, WS_OVERLAPPEDWINDOW);
  // The handler below holds seen and ctrl by reference, so they must live as long as it may be
  // called.
  std::vector<MSGFILTER> seen;
  bool ctrl = false;  // as the parent hears of it
  parent.OnMessage([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message != WM_NOTIFY) return std::nullopt;
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr->code != EN_MSGFILTER) return 0;
    const auto* filter = reinterpret_cast<const MSGFILTER*>(lParam);
    seen.push_back(*filter);
    // The notice tells which key was pressed but not which modifiers are down, so Ctrl is followed
    // through its own key events.
    if (filter->wParam == VK_CONTROL && (filter->msg == WM_KEYDOWN || filter->msg == WM_KEYUP)) {
      ctrl = filter->msg == WM_KEYDOWN;
    }
    // A non-zero answer keeps the key from the control. Just the press of Enter without Ctrl gets
    // one.
    return filter->msg == WM_KEYDOWN && filter->wParam == VK_RETURN && !ctrl ? 1 : 0;
  });
  ShowWindow(parent.hwnd(), SW_SHOW);
  HWND h = CreateWindowExW(0, MSFTEDIT_CLASS, u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 4, 4,
                           200, 80, parent.hwnd(), reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  SetFocus(h);
  auto* widget = As<QTextEdit>(h);
  QTest::keyClicks(widget, "ab");
  EXPECT_TRUE(seen.empty());  // nothing without ENM_KEYEVENTS
  SendMessageW(h, EM_SETEVENTMASK, 0, ENM_KEYEVENTS);
  QTest::keyClick(widget, Qt::Key_Return);
  EXPECT_EQ(Text(h), u"ab");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().msg, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(seen.front().wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_EQ(seen.front().nmhdr.hwndFrom, h);
  EXPECT_EQ(seen.front().nmhdr.code, EN_MSGFILTER);
  // QTest sends a press of Ctrl itself before Enter, so the handler has ctrl set by the time Enter
  // arrives and lets it through.
  QTest::keyClick(widget, Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(widget, "c");
  EXPECT_EQ(Text(h), u"ab\r\nc");
  bool sawCharacter = false;
  // Typed characters must be offered as WM_CHAR as well as by their key events.
  for (const MSGFILTER& f : seen) sawCharacter = sawCharacter || (f.msg == WM_CHAR && f.wParam == u'c');
  EXPECT_TRUE(sawCharacter);
  // The limit holds for Ctrl+Enter as for typing.
  SendMessageW(h, EM_EXLIMITTEXT, 0, 4);
  // The limit of 4 is already used up: a, b, the paragraph end as one, and c. One more paragraph
  // end would make five.
  QTest::keyClick(widget, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(Text(h), u"ab\r\nc");
  // Destroyed while the handler's captures still exist: seen and ctrl are declared after parent
  // and so end before it.
  DestroyWindow(h);
}

}  // namespace
}  // namespace pgr::ui::test
