/*
 * Pins down how UTF-16 text converts to and from code pages and UTF-8, how the process's ANSI and
 * OEM pages are chosen, and how case mapping and caseless comparison behave. Most conversions go
 * through Narrow and Widen, which make a size query and then the real call, while tests of
 * buffers, flags and errors call the functions directly. Expected results come from tables, from
 * the iconv program, or from the machine's Unicode data, and the tests using the last two skip
 * when the source is not there. The ANSI and OEM pages are shared by the whole process, so a test
 * that changes them must end with SetCodePagesForProcess(0, 0).
 */
#include "platform/sys/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"
#include "support/test_env.h"

namespace {

using pgr::sys::SetCodePagesForProcess;

// Converts through a size query and a second call, as callers do.
std::string Narrow(UINT codePage, std::u16string_view text, DWORD flags = 0,
                   const char* defaultChar = nullptr, BOOL* usedDefault = nullptr) {
  // The text must not be empty: a zero count is an invalid parameter, not an empty result, so the
  // size query would return 0 and the check below would fail.
  const int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, defaultChar, usedDefault);
  // The expectation does not stop the test. After a failed size query the helper returns an empty
  // string, and the caller's own comparison then fails as well.
  EXPECT_GT(n, 0) << "error " << GetLastError();
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    // The second call gets a buffer of exactly the size the query reported, so a query that counts
    // too few bytes shows up here as ERROR_INSUFFICIENT_BUFFER and a result of 0.
    EXPECT_EQ(n, WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()),
                                     out.data(), n, defaultChar, usedDefault));
  }
  return out;
}

std::u16string Widen(UINT codePage, std::string_view bytes, DWORD flags = 0) {
  // As in Narrow, empty input fails the check on the size. The count is in UTF-16 units, so a
  // character outside the basic plane adds 2.
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, 0);
  EXPECT_GT(n, 0) << "error " << GetLastError();
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    EXPECT_EQ(n, MultiByteToWideChar(codePage, flags, bytes.data(),
                                     static_cast<int>(bytes.size()), out.data(), n));
  }
  return out;
}

// Restores the code-page settings whatever a test did to them.
class CodePageTest : public ::testing::Test {
 protected:
  // Fixed pages keep the results of CP_ACP and CP_OEMCP independent of the environment the tests
  // run in.
  void SetUp() override { SetCodePagesForProcess(1252, 850); }
  // Zeros drop the fixed pages and let the environment choose again, as EnvironmentChoosesThePages
  // shows.
  void TearDown() override { SetCodePagesForProcess(0, 0); }
};

// ---- UTF-16 to code pages ---------------------------------------------------------------

struct NarrowCase {
  const char* name;
  UINT codePage;
  std::u16string text;
  std::string bytes;
  // Whether at least one character had to be replaced by the default one.
  bool usedDefault;
};

// Does without the CodePageTest fixture because no case in the table uses CP_ACP or CP_OEMCP, so
// the process settings play no part.
class NarrowTable : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowTable, ConvertsAsTheSystem) {
  const NarrowCase& c = GetParam();
  // 2 is neither TRUE nor FALSE, so a conversion that never writes the report fails the comparison
  // below in both kinds of case.
  BOOL used = 2;
  EXPECT_EQ(Narrow(c.codePage, c.text, 0, nullptr, &used), c.bytes);
  EXPECT_EQ(used, c.usedDefault ? TRUE : FALSE);
}

// The lambda at the end makes each case's name the suffix of its test name, so names must be
// unique within a table and hold only characters that GoogleTest accepts. In the ShiftJis case
// each of the three characters takes two bytes: U+65E5 gives 93 FA, U+672C gives 96 7B and U+FF41
// gives 82 81.
INSTANTIATE_TEST_SUITE_P(
    CodePages, NarrowTable,
    ::testing::Values(
        NarrowCase{"AsciiIn1252", 1252, u"Abc 1", "Abc 1", false},
        NarrowCase{"EAcuteIn1252", 1252, u"\u00E9", "\xE9", false},
        NarrowCase{"EAcuteIn850", 850, u"\u00E9", "\x82", false},
        NarrowCase{"EuroIn1252", 1252, u"\u20AC", "\x80", false},
        NarrowCase{"EuroMissingIn850", 850, u"a\u20ACb", "a?b", true},
        // No look-alike replacement: the page lacks A with macron.
        NarrowCase{"NoBestFit", 1252, u"\u0100", "?", true},
        // The unassigned byte 0x81 of 1252 stands for U+0081 both ways.
        NarrowCase{"C1ControlIn1252", 1252, u"\u0081", "\x81", false},
        NarrowCase{"YDiaeresisIn850", 850, u"\u00FF", "\x98", false},
        NarrowCase{"CyrillicIn1251", 1251, u"\u0416", "\xC6", false},
        NarrowCase{"ShiftJis", 932, u"\u65E5\u672C\uFF41", "\x93\xFA\x96\x7B\x82\x81", false},
        // Each unit of a pair the page lacks becomes one default character.
        NarrowCase{"PairMissingIn1252", 1252, u"x\U0001F600y", "x??y", true},
        NarrowCase{"LoneSurrogateIn1252", 1252, u"\xD800z", "?z", true},
        NarrowCase{"PairInGb18030", 54936, u"\U0001F600", "\x94\x39\xFC\x36", false},
        // An EBCDIC page's own default character is its question mark, 0x6F.
        NarrowCase{"EbcdicDefault", 37, u"A\u20AC", "\xC1\x6F", true},
        NarrowCase{"Mac", CP_MACCP, u"\u00E9", "\x8E", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// U+00E9, U+20AC and U+1F600 take two, three and four bytes. A lone surrogate becomes U+FFFD,
// bytes EF BF BD, unless WC_ERR_INVALID_CHARS is given, which makes the call fail.
TEST_F(CodePageTest, Utf8EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Narrow(CP_UTF8, u"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // The literals are split before the letter b because a hexadecimal escape takes in all
  // hexadecimal digits that follow it; unsplit, the b would become part of the escape.
  EXPECT_EQ(Narrow(CP_UTF8, u"a\xDC00" u"b"), "a\xEF\xBF\xBD" "b");
  const std::u16string lone = u"a\xD800";
  // Clearing the error first proves that the code read afterwards was set by this call and not by
  // an earlier one.
  SetLastError(0);
  // With no destination this is only a size query, yet the strict flag must already reject the
  // unpaired unit here.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 2, nullptr, 0,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

// 1252 has no U+0100, so the caller's X stands in for it instead of the page's question mark, and
// the report is set just as it is for the page's own default.
TEST_F(CodePageTest, GivenDefaultCharacterIsUsed) {
  BOOL used = FALSE;
  EXPECT_EQ(Narrow(1252, u"a\u0100", 0, "X", &used), "aX");
  EXPECT_TRUE(used);
}

// ---- Code pages to UTF-16 ---------------------------------------------------------------

struct WidenCase {
  const char* name;
  UINT codePage;
  std::string bytes;
  std::u16string text;
};

// The cases name their pages outright, so this table needs no fixed process settings either.
class WidenTable : public ::testing::TestWithParam<WidenCase> {};

TEST_P(WidenTable, ConvertsAsTheSystem) {
  const WidenCase& c = GetParam();
  EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
}

// In BrokenShiftJis, 0x81 starts a two-byte character but 0x20 cannot end one: the lead byte alone
// becomes a question mark and 0x20 is read again as a space. In Utf8Overlong, 0x80 may not follow
// 0xE0, so the broken prefix is one byte long and the three bytes give three U+FFFD. In
// Utf8Truncated, F0 9F 98 is a good start that merely lacks its last byte, so it gives a single
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    CodePages, WidenTable,
    ::testing::Values(
        WidenCase{"EAcuteFrom1252", 1252, "\xE9", u"\u00E9"},
        WidenCase{"EAcuteFrom850", 850, "\x82", u"\u00E9"},
        WidenCase{"EuroFrom1252", 1252, "\x80", u"\u20AC"},
        WidenCase{"C1From1252", 1252, "\x81\x8D", u"\u0081\u008D"},
        WidenCase{"UnassignedIn1253", 1253, "a\xAA" "b", u"a?b"},
        WidenCase{"ShiftJis", 932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
        WidenCase{"BrokenShiftJis", 932, "\x81\x20" "a", u"?\u0020a"},
        WidenCase{"Utf8", CP_UTF8, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
        // Malformed UTF-8 gives one U+FFFD per longest broken prefix.
        WidenCase{"Utf8BadContinuation", CP_UTF8, "\xC3\x28", u"\uFFFD("},
        WidenCase{"Utf8Overlong", CP_UTF8, "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
        WidenCase{"Utf8EncodedSurrogate", CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        WidenCase{"Utf8Truncated", CP_UTF8, "\xF0\x9F\x98" "a", u"\uFFFD" "a"},
        WidenCase{"Utf8BeyondUnicode", CP_UTF8, "\xF4\x90\x80\x80",
                  u"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- UTF-16 to UTF-8 strings ------------------------------------------------------------

struct Utf8StringCase {
  const char* name;
  std::u16string text;
  std::string utf8;
  bool valid;  // whether the strict form takes the text (and then gives the same bytes)
};

class Utf8StringTable : public ::testing::TestWithParam<Utf8StringCase> {};

// Runs both forms on the same text: the one that returns a string and replaces what is unpaired,
// and the strict one that reports success and fills a string.
TEST_P(Utf8StringTable, ReplacesOnlyUnpairedSurrogates) {
  const Utf8StringCase& c = GetParam();
  EXPECT_EQ(pgr::sys::Utf16ToUtf8String(c.text), c.utf8);
  // Starting with text in the output shows that the strict form empties it on failure, so a caller
  // never sees an old value or a partial result.
  std::string strict = "left over";
  EXPECT_EQ(pgr::sys::Utf16ToUtf8String(c.text, &strict), c.valid);
  EXPECT_EQ(strict, c.valid ? c.utf8 : "");
}

// NulInside gives its length of 3 explicitly, since building the string from the bare literal
// would stop at the zero. HighBeforePair holds the units D83D D83D DE00: the first is followed by
// another high surrogate and is replaced, while the second still pairs with DE00.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8StringTable,
    ::testing::Values(
        Utf8StringCase{"Empty", u"", "", true},
        Utf8StringCase{"Ascii", u"abc", "abc", true},
        Utf8StringCase{"TwoAndThreeBytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", true},
        Utf8StringCase{"SurrogatePair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b", true},
        Utf8StringCase{"HighestPair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", true},
        Utf8StringCase{"NulInside", std::u16string(u"a\0b", 3), std::string("a\0b", 3), true},
        Utf8StringCase{"LoneHighAtEnd", u"a\xD83D", "a\xEF\xBF\xBD", false},
        Utf8StringCase{"LoneHighBeforeText", u"\xD83D" u"a", "\xEF\xBF\xBD" "a", false},
        Utf8StringCase{"LoneLow", u"a\xDE00" u"b", "a\xEF\xBF\xBD" "b", false},
        // Each half of a reversed pair stands alone.
        Utf8StringCase{"ReversedPair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        Utf8StringCase{"HighBeforePair", u"\xD83D\U0001F600",
                       "\xEF\xBF\xBD\xF0\x9F\x98\x80", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Covers three ways for input to be invalid: a UTF-8 sequence cut off by the end of the text, a
// byte the page leaves unassigned, and a lead byte with an impossible second byte. Without the
// flag these are replaced, as the WidenTable cases show for similar input.
TEST_F(CodePageTest, InvalidCharactersFailWhenAsked) {
  struct Case {
    UINT codePage;
    std::string bytes;
  };
  for (const Case& c : {Case{CP_UTF8, "a\xC3"}, Case{1253, "\xAA"}, Case{932, "\x81\x20"}}) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.codePage, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                  static_cast<int>(c.bytes.size()), nullptr, 0),
              0)
        << c.codePage;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.codePage;
  }
  // Defined bytes pass with the flag.
  EXPECT_EQ(Widen(1252, "\xE9\x81", MB_ERR_INVALID_CHARS), u"\u00E9\u0081");
}

// One byte can give two units here: 0xE9 becomes e and U+0301, so two bytes yield three units. A
// buffer with one unit per byte would be too small with this flag.
TEST_F(CodePageTest, CompositeFlagDecomposes) {
  EXPECT_EQ(Widen(1252, "\xE9" "a", MB_COMPOSITE), u"e\u0301a");
}

// ---- Counts, sizes and buffers --------------------------------------------------------

TEST_F(CodePageTest, MinusOneCountsTheTerminator) {
  // A count of -1 means the text ends at its zero, which is converted and counted too: three
  // characters and the terminator make 4.
  const WCHAR text[] = u"\u00E9t\u00E9";
  EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
  // The filler makes a missing terminator visible, because the string comparison would run on into
  // the x characters.
  char narrow[8] = "xxxxxxx";
  EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xE9t\xE9");

  // The bytes C3 A9 74 and the zero become three units, as the first two bytes form one character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t", -1, nullptr, 0), 3);
  // No zero is in the array beforehand, so building a string from it below relies on the
  // conversion having written one.
  WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9t", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string(wide), u"\u00E9t");
}

// Callers that pass a length must end the string themselves; the two untouched x characters show
// that nothing is written past the converted text.
TEST_F(CodePageTest, ExplicitCountWritesNoTerminator) {
  char narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", 2, narrow, 4, nullptr, nullptr), 2);
  EXPECT_EQ(std::string(narrow, 4), "abxx");
}

// The text needs 1 + 2 + 2 = 5 bytes and 4 are given. The call returns 0, but the first two
// characters are already in the buffer and the fourth byte keeps its x, since half of a character
// is not written.
TEST_F(CodePageTest, ShortBufferFailsWithWholeCharactersWritten) {
  char narrow[4] = {'x', 'x', 'x', 'x'};
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a\u00E9\u00E9", 3, narrow, 4, nullptr, nullptr),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(narrow, 4), "a\xC3\xA9x");

  // Here 1 + 2 = 3 units are needed and 2 are given, so only the letter is stored.
  WCHAR wide[2] = {u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(wide[0], u'a');
  EXPECT_EQ(wide[1], u'x');  // a pair is never split
}

TEST_F(CodePageTest, BadArgumentsAreInvalidParameters) {
  char narrow[4];
  WCHAR wide[4];
  struct Call {
    const char* what;
    int result;
  };
  // The calls run while the array is being built, so the last error afterwards belongs to the last
  // call alone. That is why this table compares results only. A null destination is wrong here
  // because the size is 4; with size 0 it would be a size query.
  const Call calls[] = {
      {"null source", WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 4, nullptr, nullptr)},
      {"zero count", WideCharToMultiByte(1252, 0, u"a", 0, narrow, 4, nullptr, nullptr)},
      {"null destination", WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr)},
      {"negative size", WideCharToMultiByte(1252, 0, u"a", 1, narrow, -1, nullptr, nullptr)},
      {"unknown page", WideCharToMultiByte(4242, 0, u"a", 1, narrow, 4, nullptr, nullptr)},
      {"UTF-16 page", WideCharToMultiByte(1200, 0, u"a", 1, narrow, 4, nullptr, nullptr)},
      {"mb null source", MultiByteToWideChar(1252, 0, nullptr, 1, wide, 4)},
      {"mb zero count", MultiByteToWideChar(1252, 0, "a", 0, wide, 4)},
      {"mb unknown page", MultiByteToWideChar(4242, 0, "a", 1, wide, 4)},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(call.result, 0) << call.what;
  }
  // Each call sets the error itself; check one of each kind separately.
  SetLastError(0);
  WideCharToMultiByte(4242, 0, u"a", 1, narrow, 4, nullptr, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  MultiByteToWideChar(1252, 0, "a", 0, wide, 4);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// ---- Flags -----------------------------------------------------------------------------

struct FlagCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  const char* defaultChar;
  // Whether the call passes a place for the used-default report; for UTF-8 merely passing one is
  // an error.
  bool askUsed;
  DWORD error;  // 0: succeeds
};

class NarrowFlags : public ::testing::TestWithParam<FlagCase> {};

// Tests only whether a combination is taken. The bytes that the composite flags produce are
// checked by CompositeTable.
TEST_P(NarrowFlags, AcceptOrRejectAsTheSystem) {
  const FlagCase& c = GetParam();
  BOOL used = FALSE;
  char out[16];
  SetLastError(0);
  // The text is a letter with a combining accent, so the composite flags have a pair to work on.
  const int n = WideCharToMultiByte(c.codePage, c.flags, u"e\u0301", 2, out, sizeof(out),
                                    c.defaultChar, c.askUsed ? &used : nullptr);
  if (c.error == 0) {
    EXPECT_GT(n, 0);
  } else {
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// Code pages take a default character and a used report, but UTF-8 refuses both with
// ERROR_INVALID_PARAMETER. Utf8EngineFlags passes refused flags together with a refused default
// character and expects ERROR_INVALID_FLAGS, so the flags must be judged first.
INSTANTIATE_TEST_SUITE_P(
    CodePages, NarrowFlags,
    ::testing::Values(
        FlagCase{"PageNoFlags", 1252, 0, nullptr, true, 0},
        FlagCase{"PageEngineFlags", 1252, 0x220, "X", true, 0},
        FlagCase{"PageEngineFlagsNoBestFit", 1252, 0x620, "X", true, 0},
        FlagCase{"PageDiscard", 850, WC_COMPOSITECHECK | WC_DISCARDNS, nullptr, false, 0},
        FlagCase{"PageDefaultChar", 850, WC_COMPOSITECHECK | WC_DEFAULTCHAR, nullptr, false, 0},
        FlagCase{"PageInvalidCharsFlag", 1252, WC_ERR_INVALID_CHARS, nullptr, false,
                 ERROR_INVALID_FLAGS},
        FlagCase{"PageUnknownFlag", 1252, 0x1, nullptr, false, ERROR_INVALID_FLAGS},
        FlagCase{"StatefulPageTakesNoFlags", 50220, WC_COMPOSITECHECK, nullptr, false,
                 ERROR_INVALID_FLAGS},
        FlagCase{"Utf8NoFlags", CP_UTF8, 0, nullptr, false, 0},
        FlagCase{"Utf8InvalidCharsFlag", CP_UTF8, WC_ERR_INVALID_CHARS, nullptr, false, 0},
        FlagCase{"Utf8EngineFlags", CP_UTF8, 0x220, "X", false, ERROR_INVALID_FLAGS},
        FlagCase{"Utf8DefaultChar", CP_UTF8, 0, "X", false, ERROR_INVALID_PARAMETER},
        FlagCase{"Utf8UsedReport", CP_UTF8, 0, nullptr, true, ERROR_INVALID_PARAMETER}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// MB_PRECOMPOSED and MB_COMPOSITE exclude each other, and UTF-8 refuses MB_PRECOMPOSED even alone.
// Where the flags are accepted, the single letter gives a count of 1.
TEST_F(CodePageTest, MultiByteFlags) {
  WCHAR out[4];
  struct Case {
    UINT codePage;
    DWORD flags;
    DWORD error;
  };
  for (const Case& c : {Case{CP_UTF8, MB_PRECOMPOSED, ERROR_INVALID_FLAGS},
                        Case{CP_UTF8, MB_ERR_INVALID_CHARS, 0},
                        Case{1252, MB_PRECOMPOSED | MB_COMPOSITE, ERROR_INVALID_FLAGS},
                        Case{1252, 0x10, ERROR_INVALID_FLAGS},
                        Case{1252, MB_PRECOMPOSED | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS, 0}}) {
    SetLastError(0);
    const int n = MultiByteToWideChar(c.codePage, c.flags, "a", 1, out, 4);
    EXPECT_EQ(n, c.error ? 0 : 1) << c.codePage << " " << c.flags;
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << c.codePage << " " << c.flags;
    }
  }
}

// The engine asks with its flags and "X", drops the flags when they are refused, then the
// default character, and shrinks the source while the buffer is too small. Every page must
// lead that sequence to a result.
std::string EngineStyleNarrow(UINT codePage, const std::u16string& text, size_t room) {
  DWORD flags = 0x620;
  const char* defaultChar = "X";
  std::vector<char> buffer(room);
  int count = static_cast<int>(text.size());
  // Each failed round drops the flags, drops the default character or shortens the source, and
  // none of these is undone. The sequence therefore ends by itself for short texts, and the limit
  // of 64 bounds it for longer ones.
  for (int attempt = 0; attempt < 64 && count > 0; ++attempt) {
    const int n = WideCharToMultiByte(codePage, flags, text.data(), count, buffer.data(),
                                      static_cast<int>(room), defaultChar, nullptr);
    if (n > 0) return std::string(buffer.data(), static_cast<size_t>(n));
    const DWORD error = GetLastError();
    // The test of flags matters: if the same error came back with the flags already 0, the round
    // would change nothing, so it must fall through to the failure text instead.
    if (error == ERROR_INVALID_FLAGS && flags) {
      flags = 0;
    } else if (error == ERROR_INVALID_PARAMETER && defaultChar) {
      defaultChar = nullptr;
    } else if (error == ERROR_INSUFFICIENT_BUFFER) {
      // Drops one UTF-16 unit, not one byte, and tries again with the same buffer.
      --count;
    } else {
      return "failed " + std::to_string(error);
    }
  }
  // Reached when the source has shrunk to nothing or the attempts are used up. Like the failure
  // text above, it differs from the expected results and so fails the comparison.
  return "gave up";
}

// The third call passes through each step: the flags are refused, then the default character, then
// three characters need 6 bytes where 5 fit, and at last two characters succeed with 4 bytes. In
// the second call U+0100 survives as C4 80, because UTF-8 has no need of a default character.
TEST_F(CodePageTest, EngineRetrySequenceReachesAResult) {
  EXPECT_EQ(EngineStyleNarrow(1252, u"Caf\u00E9 \u0100", 16), "Caf\xE9 X");
  EXPECT_EQ(EngineStyleNarrow(CP_UTF8, u"Caf\u00E9 \u0100", 16), "Caf\xC3\xA9 \xC4\x80");
  EXPECT_EQ(EngineStyleNarrow(CP_UTF8, u"\u00E9\u00E9\u00E9", 5), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(EngineStyleNarrow(932, u"\u65E5\u672C", 3), "\x93\xFA");
}

// ---- Composite check ------------------------------------------------------------------

struct CompositeCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  std::u16string text;
  std::string bytes;
};

class CompositeTable : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(CompositeTable, CombinesOrHandlesTheMark) {
  const CompositeCase& c = GetParam();
  EXPECT_EQ(Narrow(c.codePage, c.text, c.flags), c.bytes);
}

// ComposedIn1252 joins e and U+0301 to U+00E9, which is E9 in 1252. Without the check the accent
// is converted by itself, and as 1252 lacks it, a question mark follows the e. SecondMarkSeparate
// gives no further flag and still keeps the second mark apart, so separation is what
// WC_COMPOSITECHECK does by default.
INSTANTIATE_TEST_SUITE_P(
    CodePages, CompositeTable,
    ::testing::Values(
        CompositeCase{"ComposedIn1252", 1252, WC_COMPOSITECHECK | WC_SEPCHARS, u"e\u0301x",
                      "\xE9x"},
        CompositeCase{"ComposedIn850", 850, WC_COMPOSITECHECK, u"e\u0301", "\x82"},
        CompositeCase{"WithoutCheckSeparate", 1252, 0, u"e\u0301", "e?"},
        // a with caron is not in 1252: the mark is kept apart, dropped or the pair replaced.
        CompositeCase{"NotInPageSeparate", 1252, WC_COMPOSITECHECK | WC_SEPCHARS, u"a\u030C",
                      "a?"},
        CompositeCase{"NotInPageDiscard", 1252, WC_COMPOSITECHECK | WC_DISCARDNS, u"a\u030C",
                      "a"},
        CompositeCase{"NotInPageDefault", 1252, WC_COMPOSITECHECK | WC_DEFAULTCHAR, u"a\u030Cb",
                      "?b"},
        // Two marks compose in turn when the page has the result (c cedilla acute is not
        // in 1252; c cedilla is).
        CompositeCase{"SecondMarkSeparate", 1252, WC_COMPOSITECHECK, u"c\u0327\u0301",
                      "\xE7?"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- Agreement with the iconv program ----------------------------------------------------

std::optional<std::string> RunIconv(const std::string& from, const std::string& to,
                                    const std::string& input) {
  // The file name is fixed, so each call overwrites the input of the one before, and two calls
  // must not run at the same time.
  const std::filesystem::path file = pgr::test::TestHome() / "iconv-input";
  pgr::test::WriteFile(file, input);
  // The option -c makes iconv leave out what it cannot convert and carry on. Both agreement tests
  // depend on this: one reads an empty line as a rejected byte, the other removes our question
  // marks before comparing.
  const std::string command =
      "iconv -c -f " + from + " -t " + to + " < '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  // Only a failed pclose counts as an error. A non-zero exit status of the program is accepted and
  // its output is still returned.
  if (pclose(pipe) == -1) return std::nullopt;
  return output;
}

// Every byte of each single-byte page decodes as the iconv program decodes it (bytes it
// rejects are the page's unassigned ones).
TEST_F(CodePageTest, SingleBytePagesAgreeWithIconvProgram) {
  // Without the program there is nothing to compare with, so the test is skipped rather than
  // failed.
  if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no iconv program";
  for (UINT codePage : {1250u, 1251u, 1252u, 1253u, 437u, 850u, 866u}) {
    // One byte per line keeps the results apart: a byte that iconv drops leaves an empty line, and
    // the lines after it stay in step. Starting at 0x20 keeps the newline byte itself out of the
    // tested values, where it would add a line of its own.
    std::string input;
    for (int b = 0x20; b < 0x100; ++b) {
      input.push_back(static_cast<char>(b));
      input.push_back('\n');
    }
    auto output = RunIconv("CP" + std::to_string(codePage), "UTF-8", input);
    ASSERT_TRUE(output) << codePage;
    std::istringstream lines(*output);
    std::string expected;
    for (int b = 0x20; b < 0x100; ++b) {
      // Stops the test when a line is missing, since each later byte would be compared with the
      // wrong line.
      ASSERT_TRUE(std::getline(lines, expected)) << codePage << " byte " << b;
      const char byte = static_cast<char>(b);
      const std::u16string ours = Widen(codePage, std::string_view(&byte, 1));
      if (expected.empty()) {
        // Unassigned: a C1 control in 0x80-0x9F, else the default character.
        const char16_t want = b <= 0x9F && b >= 0x80 ? static_cast<char16_t>(b) : u'?';
        EXPECT_EQ(ours, std::u16string(1, want)) << codePage << " byte " << b;
        // The way back is not tried for these bytes: where the result is a question mark, it would
        // narrow to 0x3F and not to the byte it came from.
        continue;
      }
      // iconv was asked for UTF-8, so our UTF-16 result is encoded the same way before the two are
      // compared.
      EXPECT_EQ(Narrow(CP_UTF8, ours), expected) << codePage << " byte " << b;
      // And back to the same byte.
      EXPECT_EQ(Narrow(codePage, ours), std::string(1, byte)) << codePage << " byte " << b;
    }
  }
}

TEST_F(CodePageTest, TextsAgreeWithIconvProgram) {
  if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no iconv program";
  // Mixes western and Polish letters with the euro sign so that some of the pages lack part of it:
  // 1252 has no U+0141 or U+017A, and 850 lacks the euro sign as well. The text holds no question
  // mark of its own, so each one in our output stands for a replaced character.
  const std::u16string text = u"Gr\u00FC\u00DFe \u00E9t\u00E9 \u20AC 5 \u0141\u00F3d\u017A";
  for (UINT codePage : {1250u, 1252u, 850u, 852u}) {
    auto expected = RunIconv("UTF-8", "CP" + std::to_string(codePage), Narrow(CP_UTF8, text));
    ASSERT_TRUE(expected);
    BOOL used = FALSE;
    std::string ours = Narrow(codePage, text, 0, nullptr, &used);
    if (!used) {
      EXPECT_EQ(ours, *expected) << codePage;
    } else {
      // iconv -c omits what it cannot convert where we write '?'.
      std::string withoutDefaults;
      for (char c : ours)
        if (c != '?') withoutDefaults.push_back(c);
      EXPECT_EQ(withoutDefaults, *expected) << codePage;
    }
  }
}

// ---- Settings ---------------------------------------------------------------------------

class ScopedEnv {
 public:
  // A null value removes the variable for the object's lifetime. The old value is copied before
  // the change, because setenv and unsetenv may invalidate the pointer that getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again rather than left empty.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  // Empty when the variable was not set, which is distinct from one set to an empty string.
  std::optional<std::string> old_;
};

TEST(CodePageSettings, EnvironmentChoosesThePages) {
  struct Case {
    const char* acp;
    const char* oemcp;
    UINT wantAcp;
    UINT wantOem;
  };
  // After the pages that work come values that must fall back to 1252 and 850: empty text,
  // letters, a number with a letter after it, 0 and 1, a number out of range, a negative one, and
  // pages that are UTF-16 or unknown.
  const Case cases[] = {
      {nullptr, nullptr, 1252, 850}, {"1250", "852", 1250, 852},
      {"65001", "437", 65001, 437},  {"", "", 1252, 850},
      {"abc", "85x", 1252, 850},     {"0", "1", 1252, 850},
      {"99999", "-850", 1252, 850},  {"1200", "4242", 1252, 850},
  };
  for (const Case& c : cases) {
    ScopedEnv acp("PELGAR_ACP", c.acp);
    ScopedEnv oem("PELGAR_OEMCP", c.oemcp);
    // Must come after both variables are in place, as it makes the settings follow the environment
    // again. It also undoes the choice made for the previous case.
    SetCodePagesForProcess(0, 0);
    EXPECT_EQ(GetACP(), c.wantAcp) << (c.acp ? c.acp : "(unset)");
    EXPECT_EQ(GetOEMCP(), c.wantOem) << (c.oemcp ? c.oemcp : "(unset)");
  }
  // The loop's ScopedEnv objects are gone by now, so the pages go back to what the real
  // environment asks for.
  SetCodePagesForProcess(0, 0);
}

TEST_F(CodePageTest, AnsiAndOemPagesFollowTheSettings) {
  EXPECT_EQ(Narrow(CP_ACP, u"\u00E9"), "\xE9");
  EXPECT_EQ(Narrow(CP_OEMCP, u"\u00E9"), "\x82");
  // Changes the pages in the middle of the test to show that CP_ACP, CP_THREAD_ACP and CP_OEMCP
  // are resolved at each call. The same character that gave one byte in 1252 now gives two in
  // UTF-8.
  SetCodePagesForProcess(65001, 437);
  EXPECT_EQ(GetACP(), 65001u);
  EXPECT_EQ(Narrow(CP_ACP, u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(Narrow(CP_THREAD_ACP, u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(Narrow(CP_OEMCP, u"\u00F1"), "\xA4");
}

TEST(CodePageSettings, ValidPages) {
  for (UINT cp : {1252u, 850u, 437u, 932u, 936u, 949u, 950u, 874u, 54936u, 20127u, 28591u,
                  65001u, 10000u})
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  // The numbers 0 to 3 are the placeholders CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP. The
  // conversions accept them, but they are not valid as pages themselves, and neither are the
  // UTF-16 and UTF-32 pages.
  for (UINT cp : {0u, 1u, 2u, 3u, 1200u, 1201u, 12000u, 4242u, 65535u})
    EXPECT_FALSE(IsValidCodePage(cp)) << cp;
}

// ---- Concurrency ----------------------------------------------------------------------

// Conversions of a multi-byte page borrow iconv descriptors; threads must never share one.
TEST_F(CodePageTest, ConcurrentConversionsStayCorrect) {
  const std::u16string text = u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8 abc";
  // Converted once before the threads start, as the reference for all of them.
  const std::string expected = Narrow(932, text);
  std::vector<std::thread> threads;
  // Each thread adds only to its own element, so the counters need no lock. Counting also gives
  // one message per thread at the end instead of thousands.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Both buffers have ample room: seven two-byte characters and four ASCII ones make 18 bytes,
      // or 11 units on the way back.
      char buffer[64];
      WCHAR back[64];
      for (int i = 0; i < 2000; ++i) {
        int n = WideCharToMultiByte(932, 0, text.data(), static_cast<int>(text.size()), buffer,
                                    sizeof(buffer), nullptr, nullptr);
        if (std::string(buffer, static_cast<size_t>(n)) != expected) ++failures[t];
        int m = MultiByteToWideChar(932, 0, buffer, n, back, 64);
        if (std::u16string(back, static_cast<size_t>(m)) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- Case mapping ---------------------------------------------------------------------

TEST(WinCase, SimpleMappings) {
  struct Case {
    WCHAR c;
    WCHAR upper;
    WCHAR lower;
  };
  // A mapping takes one unit to one unit, so it does not always reverse: final sigma goes up to
  // U+03A3, which comes down as the ordinary sigma, and dotless i goes up to I. D801 and DC28
  // together encode U+10428, a letter that has an upper case, yet as single units they stay as
  // they are.
  const Case cases[] = {
      {u'a', u'A', u'a'},
      {u'Z', u'Z', u'z'},
      {u'1', u'1', u'1'},
      {u'\u00E4', u'\u00C4', u'\u00E4'},  // a umlaut
      {u'\u00C4', u'\u00C4', u'\u00E4'},
      {u'\u00DF', u'\u00DF', u'\u00DF'},  // sharp s has no one-unit upper case
      {u'\u1E9E', u'\u1E9E', u'\u00DF'},  // capital sharp s
      {u'\u00FF', u'\u0178', u'\u00FF'},  // y diaeresis
      {u'\u03C3', u'\u03A3', u'\u03C3'},  // sigma
      {u'\u03C2', u'\u03A3', u'\u03C2'},  // final sigma
      {u'\u0131', u'I', u'\u0131'},       // dotless i
      {u'\u0130', u'\u0130', u'i'},       // capital I with dot
      {u'\u01C5', u'\u01C4', u'\u01C6'},  // title-case DZ caron
      {u'\u0430', u'\u0410', u'\u0430'},  // Cyrillic a
      {u'\uFF41', u'\uFF21', u'\uFF41'},  // full-width a
      {u'\u212A', u'\u212A', u'k'},       // Kelvin sign
      {0xD801, 0xD801, 0xD801},  // surrogates never change
      {0xDC28, 0xDC28, 0xDC28},
      {u'\uFFFF', u'\uFFFF', u'\uFFFF'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pgr::sys::WinUpper(c.c), c.upper) << std::hex << int(c.c);
    EXPECT_EQ(pgr::sys::WinLower(c.c), c.lower) << std::hex << int(c.c);
  }
}

// The committed table is the UCD 15.0 data; when the machine carries that version, every
// unit must map exactly as its UnicodeData.txt says.
TEST(WinCase, MatchesTheCharacterDatabaseItWasMadeFrom) {
  // When the file is missing the text read is empty, so the version is not found and the test is
  // skipped.
  std::ifstream readme("/usr/share/unicode/ReadMe.txt");
  std::string all((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  if (all.find("Version 15.0.0") == std::string::npos) GTEST_SKIP() << "other UCD version";
  std::vector<WCHAR> upper(0x10000), lower(0x10000);
  // Each unit starts by mapping to itself, because the data file gives a mapping only for
  // characters whose case changes.
  for (int c = 0; c < 0x10000; ++c) upper[c] = lower[c] = static_cast<WCHAR>(c);
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  std::string line;
  while (std::getline(data, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ';')) fields.push_back(field);
    // Splitting with getline yields no last field when the line ends in a semicolon. Padding to 15
    // makes sure that fields 12 and 13, the simple upper and lower case, can be read.
    fields.resize(15);
    const unsigned long cp = std::stoul(fields[0], nullptr, 16);
    // Characters beyond one unit do not fit the tables, and surrogates must keep mapping to
    // themselves.
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    // An upper or lower case outside the basic plane cannot be given as one unit, so the character
    // keeps its identity mapping.
    if (!fields[12].empty() && std::stoul(fields[12], nullptr, 16) <= 0xFFFF)
      upper[cp] = static_cast<WCHAR>(std::stoul(fields[12], nullptr, 16));
    if (!fields[13].empty() && std::stoul(fields[13], nullptr, 16) <= 0xFFFF)
      lower[cp] = static_cast<WCHAR>(std::stoul(fields[13], nullptr, 16));
  }
  // Stops after ten reports, so a wrong table does not flood the output.
  int mismatches = 0;
  for (int c = 0; c < 0x10000 && mismatches < 10; ++c) {
    if (pgr::sys::WinUpper(static_cast<WCHAR>(c)) != upper[c] ||
        pgr::sys::WinLower(static_cast<WCHAR>(c)) != lower[c]) {
      ADD_FAILURE() << "U+" << std::hex << c;
      ++mismatches;
    }
  }
}

TEST(WinCase, CompareWithoutCase) {
  using pgr::sys::WinCompareNoCase;
  using pgr::sys::WinCompareNoCaseUtf8;
  struct Case {
    std::u16string a;
    std::u16string b;
    int sign;
  };
  const Case cases[] = {
      {u"\u00E4", u"\u00C4", 0},
      {u"Stra\u00DFe", u"STRA\u00DFE", 0},
      {u"Stra\u00DFe", u"STRASSE", 1},  // no expansions: sharp s stays itself
      {u"abc", u"ABD", -1},
      {u"ab", u"abc", -1},
      {u"", u"", 0},
      {u"_", u"a", 1},  // compared upper-cased: '_' (0x5F) after 'A' (0x41)
      {u"\u03C3\u03C2", u"\u03A3\u03A3", 0},
      {u"\U0001F600", u"\U0001F600", 0},
  };
  // Only the sign of the result is tested, not its size. Reducing it to -1, 0 or 1 also allows the
  // swapped comparison to be checked as the exact negative.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(WinCompareNoCase(c.a.data(), c.a.size(), c.b.data(), c.b.size())), c.sign);
    EXPECT_EQ(sign(WinCompareNoCase(c.b.data(), c.b.size(), c.a.data(), c.a.size())), -c.sign);
    // Narrow expects text to convert, so the empty case has to bypass it.
    const std::string a8 = c.a.empty() ? std::string() : Narrow(CP_UTF8, c.a);
    const std::string b8 = c.b.empty() ? std::string() : Narrow(CP_UTF8, c.b);
    EXPECT_EQ(sign(WinCompareNoCaseUtf8(a8.data(), a8.size(), b8.data(), b8.size())), c.sign);
  }
  // Malformed UTF-8 compares as U+FFFD.
  const std::string bad = "a\xC3";
  const std::string replacement = "A\xEF\xBF\xBD";
  EXPECT_EQ(WinCompareNoCaseUtf8(bad.data(), bad.size(), replacement.data(), replacement.size()),
            0);
}

TEST(WinCase, WideBuffers) {
  std::u16string text = u"stra\u00DFe \u00E4\u03C2 1";
  EXPECT_EQ(CharUpperBuffW(text.data(), static_cast<DWORD>(text.size())), text.size());
  EXPECT_EQ(text, u"STRA\u00DFE \u00C4\u03A3 1");
  // Only the first four units are lowered; the E after the sharp s stays a capital although it
  // belongs to the same word.
  EXPECT_EQ(CharLowerBuffW(text.data(), 4), 4u);  // only the length given
  EXPECT_EQ(text, u"stra\u00DFE \u00C4\u03A3 1");
}

struct AnsiCaseCase {
  const char* name;
  UINT acp;
  std::string text;
  std::string upper;
  std::string lower;
};

// Each case sets its own ANSI page, so this fixture only has to undo the setting afterwards.
class AnsiCase : public ::testing::TestWithParam<AnsiCaseCase> {
 protected:
  void TearDown() override { SetCodePagesForProcess(0, 0); }
};

TEST_P(AnsiCase, MapsThroughTheAnsiPage) {
  const AnsiCaseCase& c = GetParam();
  SetCodePagesForProcess(c.acp, 850);
  // The function changes the buffer in place, so each direction works on its own copy. The result
  // must fill exactly the same number of bytes, which is why some characters in the table keep
  // their case.
  std::string upper = c.text;
  EXPECT_EQ(CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size())), upper.size());
  EXPECT_EQ(upper, c.upper);
  std::string lower = c.text;
  EXPECT_EQ(CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size())), lower.size());
  EXPECT_EQ(lower, c.lower);
}

// In the ShiftJis case the bytes 82 81 are one full-width letter that becomes 82 60. The text must
// be walked by characters, not by bytes, for the second byte to change together with its lead
// byte.
INSTANTIATE_TEST_SUITE_P(
    CodePages, AnsiCase,
    ::testing::Values(
        // y diaeresis upper-cases to 0x9F in 1252; sharp s stays.
        AnsiCaseCase{"Page1252", 1252, "Stra\xDF" "e \xE4\xFF", "STRA\xDF" "E \xC4\x9F",
                     "stra\xDF" "e \xE4\xFF"},
        // 850 has no capital y diaeresis: the character stays.
        AnsiCaseCase{"Page850", 850, "\x84\x98q", "\x8E\x98Q", "\x84\x98q"},
        // Dotless i upper-cases to 'I', one byte shorter in UTF-8: it stays.
        AnsiCaseCase{"Utf8", 65001, "\xC3\xA4" "b\xC4\xB1", "\xC3\x84" "B\xC4\xB1",
                     "\xC3\xA4" "b\xC4\xB1"},
        AnsiCaseCase{"ShiftJis", 932, "a\x82\x81Z", "A\x82\x60Z", "a\x82\x81z"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The bytes are read in 1252, which the fixture sets: E9 and C9 are the small and capital e with
// acute. Zero maps to itself, and sharp s stays because it has no one-unit upper case.
TEST_F(CodePageTest, SingleAnsiCharacters) {
  EXPECT_EQ(CharUpperCharA('a'), 'A');
  EXPECT_EQ(CharUpperCharA('\xE9'), '\xC9');
  EXPECT_EQ(CharLowerCharA('\xC9'), '\xE9');
  EXPECT_EQ(CharUpperCharA('\0'), '\0');
  EXPECT_EQ(CharUpperCharA('\xDF'), '\xDF');
}

}  // namespace
