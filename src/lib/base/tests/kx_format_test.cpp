/*
 * Tests a printf-like formatter at its different levels. The bounded and range printers write
 * UTF-8, code-page or UTF-16 text into a buffer, and their tests compare the text, the returned
 * pointer and the cells behind the end. KxFormatCore and KxFormatLines send pieces of text to the
 * function pointers of a sink, so recording sinks log which entry got what. The last tests cover
 * adapters that turn the other entries of a sink into calls of its code-page writer.
 */
#include "lib/base/kx_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lib/base/kx_textconv.h"
#include "lib/base/tests/base_test_support.h"
#include "platform/sys/codepage.h"

namespace {

using base_test::kCharCanary;

// The result is built from the returned pointer, not by searching for a zero, so a wrong end or a
// stray zero byte inside the text fails the comparison. A null return becomes "<null>".
std::string Format(const char* format, ...) {
  char buffer[256];
  va_list arguments;
  va_start(arguments, format);
  char* end = StrVPrintfBounded(buffer, buffer + sizeof buffer, format, arguments);
  va_end(arguments);
  EXPECT_NE(end, nullptr) << format;
  return end ? std::string(buffer, end) : std::string("<null>");
}

std::u16string WFormat(const WCHAR* format, ...) {
  WCHAR buffer[128];
  va_list arguments;
  va_start(arguments, format);
  // The end is counted in units; sizeof would give bytes, twice as many.
  WCHAR* end = WStrVPrintfBounded(buffer, buffer + 128, format, arguments);
  va_end(arguments);
  EXPECT_NE(end, nullptr);
  return end ? std::u16string(buffer, end) : std::u16string(u"<null>");
}

std::string CpFormat(const char* format, ...) {
  char buffer[128];
  va_list arguments;
  va_start(arguments, format);
  char* end = CpStrVPrintfBounded(buffer, buffer + sizeof buffer, format, arguments);
  va_end(arguments);
  EXPECT_NE(end, nullptr) << format;
  return end ? std::string(buffer, end) : std::string("<null>");
}

// Cases where our formatter and C's agree; each is checked against snprintf.
struct AgreeCase {
  const char* format;
  // Selects the field that is passed and its C type. kNone stands for formats without a value from
  // the table, including the one with '*'.
  enum { kInt, kInt64, kText, kNone } argument;
  long long number;
  const char* text;
};

TEST(FormatTest, AgreesWithSnprintfOnCommonConversions) {
  const AgreeCase cases[] = {
      {"%d", AgreeCase::kInt, 0, nullptr},
      {"%d", AgreeCase::kInt, 42, nullptr},
      {"%d", AgreeCase::kInt, -42, nullptr},
      {"%d", AgreeCase::kInt, INT_MIN, nullptr},
      {"%d", AgreeCase::kInt, INT_MAX, nullptr},
      {"%i|", AgreeCase::kInt, -7, nullptr},
      {"%5d", AgreeCase::kInt, 42, nullptr},
      {"%-5d|", AgreeCase::kInt, 42, nullptr},
      {"%05d", AgreeCase::kInt, -42, nullptr},
      {"%+d", AgreeCase::kInt, 5, nullptr},
      {"%+d", AgreeCase::kInt, -5, nullptr},
      {"% d", AgreeCase::kInt, 5, nullptr},
      {"%+5d", AgreeCase::kInt, 5, nullptr},
      {"%-+5d|", AgreeCase::kInt, 5, nullptr},
      {"%.3d", AgreeCase::kInt, 7, nullptr},
      {"%8.3d", AgreeCase::kInt, -7, nullptr},
      {"%-8.3d|", AgreeCase::kInt, 7, nullptr},
      {"%u", AgreeCase::kInt, -1, nullptr},
      {"%x", AgreeCase::kInt, 255, nullptr},
      {"%X", AgreeCase::kInt, 0xABCDEF, nullptr},
      {"%x", AgreeCase::kInt, -1, nullptr},
      {"%#x", AgreeCase::kInt, 255, nullptr},
      {"%#X", AgreeCase::kInt, 0xABC, nullptr},
      {"%#10x", AgreeCase::kInt, 255, nullptr},
      {"%#010x", AgreeCase::kInt, 255, nullptr},
      {"%08X", AgreeCase::kInt, 0x1234, nullptr},
      {"%o", AgreeCase::kInt, 8, nullptr},
      {"%#o", AgreeCase::kInt, 8, nullptr},
      {"%#o", AgreeCase::kInt, 0, nullptr},
      {"%hd", AgreeCase::kInt, 0x18000, nullptr},
      {"%hu", AgreeCase::kInt, 0x12345, nullptr},
      {"%hhu", AgreeCase::kInt, 0x1FF, nullptr},
      {"%hhd", AgreeCase::kInt, 0x80, nullptr},
      {"%c", AgreeCase::kInt, 'A', nullptr},
      {"%3c|", AgreeCase::kInt, 'B', nullptr},
      {"%-3c|", AgreeCase::kInt, 'B', nullptr},
      {"%*d|", AgreeCase::kNone, 0, nullptr},
      {"%lld", AgreeCase::kInt64, LLONG_MIN, nullptr},
      {"%lld", AgreeCase::kInt64, 1234567890123LL, nullptr},
      {"%llu", AgreeCase::kInt64, -1, nullptr},
      {"%llx", AgreeCase::kInt64, 0x123456789ABCDEFLL, nullptr},
      {"%s", AgreeCase::kText, 0, "abc"},
      {"%s", AgreeCase::kText, 0, ""},
      {"%.2s", AgreeCase::kText, 0, "abcdef"},
      {"%.0s|", AgreeCase::kText, 0, "abcdef"},
      {"%5s|", AgreeCase::kText, 0, "ab"},
      {"%-5s|", AgreeCase::kText, 0, "ab"},
      {"%5.1s|", AgreeCase::kText, 0, "ab"},
      {"a%%b", AgreeCase::kNone, 0, nullptr},
      {"plain text", AgreeCase::kNone, 0, nullptr},
  };
  for (const AgreeCase& c : cases) {
    SCOPED_TRACE(c.format);
    char expected[128];
    std::string actual;
    switch (c.argument) {
      case AgreeCase::kInt:
        // The cast gives the variadic call the int that these conversions read. Both formatters
        // get the same value, so "%hd" of 0x18000 has to be cut to 16 bits by each of them.
        std::snprintf(expected, sizeof expected, c.format, static_cast<int>(c.number));
        actual = Format(c.format, static_cast<int>(c.number));
        break;
      case AgreeCase::kInt64:
        std::snprintf(expected, sizeof expected, c.format, c.number);
        actual = Format(c.format, c.number);
        break;
      case AgreeCase::kText:
        std::snprintf(expected, sizeof expected, c.format, c.text);
        actual = Format(c.format, c.text);
        break;
      case AgreeCase::kNone:
        // The '*' takes -4 as the width, which means left-justified in four cells, and 7 as the
        // value: "7   |".
        if (std::strchr(c.format, '*')) {
          std::snprintf(expected, sizeof expected, c.format, -4, 7);
          actual = Format(c.format, -4, 7);
        } else {
          // The 0 is a surplus argument, which C ignores.
          std::snprintf(expected, sizeof expected, c.format, 0);
          actual = Format(c.format, 0);
        }
        break;
    }
    EXPECT_EQ(actual, expected);
  }
}

TEST(FormatTest, ConversionsThatDifferFromC) {
  EXPECT_EQ(Format("%5.3d", 7), "  007");
  EXPECT_EQ(Format("%05.3d", 7), "00007");  // C drops the zero flag with a precision
  // C omits the prefix for zero and would print "0".
  EXPECT_EQ(Format("%#x", 0), "0x0");
  // C prints nothing for zero with precision 0.
  EXPECT_EQ(Format("%.0d", 0), "0");
  EXPECT_EQ(Format("%b", 5), "101");
  EXPECT_EQ(Format("%#b|%8b", 0, 5), "0|     101");
  EXPECT_EQ(Format("%ld", -1), "-1");  // %l is 32 bits
  EXPECT_EQ(Format("%lx", 0xFFFFFFFFu), "ffffffff");
  // The %d behind the 64-bit value shows that reading goes on at the right argument.
  EXPECT_EQ(Format("%I64d %d", -5LL, 7), "-5 7");
  EXPECT_EQ(Format("%I64x", 0xFEDCBA9876543210ULL), "fedcba9876543210");
  EXPECT_EQ(Format("%I32u", 0xFFFFFFFFu), "4294967295");
  EXPECT_EQ(Format("%I99d", -3), "-3");
  EXPECT_EQ(Format("%Id", -3), "-3");
  // I8 keeps the low byte, and 0xFF is -1 as a signed byte.
  EXPECT_EQ(Format("%I8d", 0xFF), "-1");
  EXPECT_EQ(Format("%jd %qd %Ld", 1LL, 2LL, 3LL), "1 2 3");
  // z and t read 32-bit arguments here, so the calls pass plain ints and not size_t.
  EXPECT_EQ(Format("%zu %td", 4u, 5), "4 5");
  EXPECT_EQ(Format("%D %U %O", -1, 10u, 8u), "-1 10 10");
  // The plus flag also acts on unsigned numbers and, in the next line, on text.
  EXPECT_EQ(Format("%+u", 5u), "+5");
  EXPECT_EQ(Format("%+s", "ab"), "+ab");
  // The zero flag pads text and characters with blanks, not with zeros.
  EXPECT_EQ(Format("%05s", "ab"), "   ab");
  EXPECT_EQ(Format("%05c", 'B'), "    B");
  EXPECT_EQ(Format("%5c", 'B'), "    B");
  // A zero character writes nothing by itself. With a width it counts as a blank, so "%3c" gives
  // three blanks and not two.
  EXPECT_EQ(Format("[%c]", 0), "[]");
  EXPECT_EQ(Format("[%3c]", 0), "[   ]");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  // The precision also cuts the text printed for a null pointer.
  EXPECT_EQ(Format("%.3s", static_cast<const char*>(nullptr)), "(nu");
  EXPECT_EQ(Format("%*d|", -4, 7), "7   |");
  EXPECT_EQ(Format("%-*d|", -4, 7), "   7|");  // a negative width toggles left-justify
  EXPECT_EQ(Format("%.*d", 3, 7), "007");
  // A negative precision counts as none.
  EXPECT_EQ(Format("%.*d", -1, 7), "7");
  // Conversions that are not supported print their letter and take no argument, so none is passed
  // here.
  EXPECT_EQ(Format("%% %f %n %e %g %a"), "% f n e g a");
  EXPECT_EQ(Format("%5.2f|%d", 9), "f|9");  // no argument taken
  // A format that ends inside a conversion drops the unfinished part and still succeeds.
  EXPECT_EQ(Format("abc%"), "abc");
  EXPECT_EQ(Format("abc%5"), "abc");
  EXPECT_EQ(Format("%5 5d", 1), "5d");  // a second width is the conversion character
}

TEST(FormatTest, PointersAndUpperCaseHex) {
  const void* p = reinterpret_cast<const void*>(std::uintptr_t{0x1234});
  EXPECT_EQ(Format("%p", p), "1234");
  // Precision 0 asks for a full-width address of eight digits; with '#' in the next line it is 0x
  // and ten digits.
  EXPECT_EQ(Format("%.0p", p), "00001234");
  EXPECT_EQ(Format("%#.0p", p), "0x0000001234");
  // A width pads pointers with zeros, where numbers would get blanks.
  EXPECT_EQ(Format("%8p", p), "00001234");
  EXPECT_EQ(Format("%#p", p), "0x1234");
  EXPECT_EQ(Format("%X %#X", 0xABC, 0xABC), "ABC 0XABC");
  EXPECT_EQ(Format("%P", reinterpret_cast<const void*>(std::uintptr_t{0xABC})), "ABC");
  // Addresses keep all their bits.
  EXPECT_EQ(Format("%p", reinterpret_cast<const void*>(std::uintptr_t{0x7F0012345678})),
            "7f0012345678");
}

TEST(FormatTest, TextKindsFollowTheBuffer) {
  // UTF-8 buffer: %s UTF-8, %S UTF-16, %ls UTF-16, %hs UTF-8, %lls UCS-4.
  EXPECT_EQ(Format("%s|%S", "caf\xC3\xA9", u"\u00e9t\u00e9"), "caf\xC3\xA9|\xC3\xA9t\xC3\xA9");
  // l, w and I16 all name UTF-16 text; ll and I32 in the next line name UCS-4.
  EXPECT_EQ(Format("%ls|%ws|%I16s", u"a\u20ac", u"b", u"c"), "a\xE2\x82\xAC|b|c");
  EXPECT_EQ(Format("%lls|%I32s", U"\U0001F600", U"z"), "\xF0\x9F\x98\x80|z");
  EXPECT_EQ(Format("%C|%lc|%llc", u'\u00e9', u'\u20ac', U'\U0001F600'),
            "\xC3\xA9|\xE2\x82\xAC|\xF0\x9F\x98\x80");
  // The width counts units of the argument's own text.
  EXPECT_EQ(Format("%4S|%4s|", u"\u00e9", "\xC3\xA9"), "   \xC3\xA9|  \xC3\xA9|");
  // Kinds 4 to 6 are code-page text.
  EXPECT_EQ(Format("%I4s", "\xE9"), "\xC3\xA9");

  // UTF-16 buffer: %s UTF-16, %S code page, %hs UTF-8.
  EXPECT_EQ(WFormat(u"%s|%S|%hs|%c|%d", u"\u00e9", "\xE9", "\xC3\xA9", u'\u20ac', -3),
            u"\u00e9|\u00e9|\u00e9|\u20ac|-3");
  EXPECT_EQ(WFormat(u"%5s|%-3S|%p", u"ab", "c", reinterpret_cast<void*>(0xab)),
            u"   ab|c  |ab");

  // Code-page buffer: %s code page, %S UTF-16 and %hs UTF-8 are converted to it.
  ASSERT_EQ(GetACP(), 1252u);
  // The bytes hold for code page 1252: the euro sign is 0x80 there, and U+4E00 has no code and
  // becomes 'X'.
  EXPECT_EQ(CpFormat("%s|%S|%hs|%S", "\xE9", u"\u00e9\u20ac", "\xC3\xA9", u"\u4e00"),
            "\xE9|\xE9\x80|\xE9|X");
}

// The formatter never writes past end, leaves a terminated prefix of the full text and
// returns the terminator only when the whole text fitted.
TEST(FormatBufferTest, EveryBufferSizeHoldsATerminatedPrefix) {
  using Printer = char* (*)(char*, char*);
  // Each entry fixes a format and its arguments, so that the same text can be printed into buffers
  // of any size. The lambdas capture nothing, which lets them convert to plain function pointers.
  // Between them they cover literals, numbers, padding on both sides, zeros behind a prefix, and
  // characters of several bytes.
  const Printer printers[] = {
      [](char* b, char* e) { return StrPrintfBounded(b, e, "abc"); },
      [](char* b, char* e) { return StrPrintfBounded(b, e, "%d-%s", 42, "str"); },
      [](char* b, char* e) { return StrPrintfBounded(b, e, "x%5d|", -42); },
      [](char* b, char* e) { return StrPrintfBounded(b, e, "%-6s!", "ab"); },
      [](char* b, char* e) {
        return StrPrintfBounded(b, e, "%#.0p", reinterpret_cast<void*>(0x1234));
      },
      [](char* b, char* e) { return StrPrintfBounded(b, e, "%S|%s", u"\u00e9\u20ac", "z"); },
      [](char* b, char* e) { return CpStrPrintfBounded(b, e, "%S%c", u"\u00e9\u20ac", 'q'); },
  };
  for (std::size_t which = 0; which < std::size(printers); ++which) {
    char full[64];
    // The first run has ample room and gives the full text that the cut versions are measured
    // against.
    char* fullEnd = printers[which](full, full + sizeof full);
    ASSERT_NE(fullEnd, nullptr);
    const std::string expected(full, fullEnd);
    // Goes from a buffer that holds just the terminator to the first size that must succeed. "abc"
    // is printed into one to five cells.
    for (std::size_t size = 1; size <= expected.size() + 2; ++size) {
      SCOPED_TRACE("case " + std::to_string(which) + " size " + std::to_string(size));
      char buffer[64];
      std::memset(buffer, kCharCanary, sizeof buffer);
      char* r = printers[which](buffer, buffer + size);
      // Cells from size on must still hold the canary, even when the text was cut.
      for (std::size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], kCharCanary);
      const std::size_t length = std::strlen(buffer);
      ASSERT_LT(length, size);
      // What was written has to be the beginning of the full text; a later piece that happened to
      // fit after a cut would fail here.
      EXPECT_EQ(expected.compare(0, length, buffer), 0);
      if (r) {
        EXPECT_EQ(std::string(buffer, r), expected);
      }
      // Two cells more than the text must succeed, and no more cells than the text must fail. The
      // size between them, where the terminator takes the last cell, is left open because the
      // result depends on the kind of the last piece, as the next test shows.
      if (size > expected.size() + 1) {
        EXPECT_NE(r, nullptr);
      } else if (size <= expected.size()) {
        EXPECT_EQ(r, nullptr);
      }
    }
  }
}

TEST(FormatBufferTest, TextEndingOnTheLastCellCountsAsNotFitting) {
  char buffer[4];
  // The text and its terminator fill the four cells, so it is written whole and the result is null
  // all the same. A null return therefore does not prove that something was cut.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "abc"), nullptr);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "ab"), buffer + 2);
  EXPECT_STREQ(buffer, "ab");
  // Digits are text as well.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "%d", 123), nullptr);
  EXPECT_STREQ(buffer, "123");
  // Blanks from padding may end right before the last cell and still count as fitting, unlike the
  // text and digits above.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "%3c", 0), buffer + 3);
  // Blanks run up to end; the last cell then takes the terminator.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "%4c", 0), nullptr);
  EXPECT_STREQ(buffer, "   ");
}

TEST(FormatBufferTest, TextCutBeforeAWideCharacterDoesNotCountAsFitting) {
  // Room remains behind the terminator, but the euro sign (three bytes) did not fit.
  char buffer[8];
  // "a" and the euro sign take four bytes, and the terminator a fifth cell.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 4, "a%S", u"\u20ac"), nullptr);
  EXPECT_STREQ(buffer, "a");
  // With six cells the terminator lands at index 4 and one cell stays spare, which makes the text
  // count as fitting.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 6, "a%S", u"\u20ac"), buffer + 4);
  // Nothing shorter lands behind the character that was left out.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 3, "%S|%s", u"\u20ac", "z"), nullptr);
  // The "z" would have had room, but after a cut nothing may follow, or the buffer would no longer
  // hold a prefix.
  EXPECT_STREQ(buffer, "");
}

TEST(FormatBufferTest, InvalidArgumentsLeaveTheBufferUntouched) {
  char buffer[8];
  // The canaries show that not even a terminator is written when the arguments are refused.
  std::memset(buffer, kCharCanary, sizeof buffer);
  EXPECT_EQ(StrPrintfBounded(nullptr, buffer + 8, "x"), nullptr);
  EXPECT_EQ(StrPrintfBounded(buffer, nullptr, "x"), nullptr);
  // An empty range has no cell for the terminator; the next line passes a range whose end lies
  // before its start.
  EXPECT_EQ(StrPrintfBounded(buffer, buffer, "x"), nullptr);
  EXPECT_EQ(StrPrintfBounded(buffer + 4, buffer, "x"), nullptr);
  EXPECT_EQ(StrPrintfBounded(buffer, buffer + 8, nullptr), nullptr);
  EXPECT_EQ(CpStrPrintfBounded(buffer, buffer + 8, nullptr), nullptr);
  WCHAR wide[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(WStrPrintfBounded(wide, wide, u"x"), nullptr);
  EXPECT_EQ(WStrPrintfBounded(wide, wide + 4, nullptr), nullptr);
  for (char c : buffer) EXPECT_EQ(c, kCharCanary);
  for (WCHAR c : wide) EXPECT_EQ(c, u'#');
}

TEST(FormatBufferTest, WideBufferCutsWithinItsUnits) {
  WCHAR buffer[6];
  for (WCHAR& c : buffer) c = u'#';
  // The full text is "ab=12345". Four cells hold "ab=" and the terminator, so no digit gets in.
  EXPECT_EQ(WStrPrintfBounded(buffer, buffer + 4, u"%s=%d", u"ab", 12345), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"ab=");
  EXPECT_EQ(buffer[4], u'#');
  // A supplementary character is not split across the end.
  EXPECT_EQ(WStrPrintfBounded(buffer, buffer + 3, u"a%lls", U"\U0001F600"), nullptr);
  // The character needs two units, so with "a" and the terminator it would take four cells. Three
  // are given, and the pair is left out as a whole instead of leaving half of it behind.
  EXPECT_EQ(std::u16string(buffer), u"a");
}

TEST(FormatBufferTest, WideRangeGivesTheTerminatorEvenWhenCut) {
  WCHAR buffer[8];
  for (WCHAR& c : buffer) c = u'#';
  // The range stops two cells before the array does, so a write behind it can be seen.
  WCHAR* const end = buffer + 6;
  WCHAR* at = WStrPrintfRange(buffer, end, u"%s=", u"ab");
  ASSERT_EQ(at, buffer + 3);
  // The next piece goes on from the terminator and is cut at the range's end.
  at = WStrPrintfRange(at, end, u"%d", 12345);
  // Three cells were left from index 3: two take "12" and the last one the terminator.
  EXPECT_EQ(at, end - 1);
  EXPECT_EQ(std::u16string(buffer), u"ab=12");
  EXPECT_EQ(buffer[6], u'#');
  // A full range stays full: nothing more is written.
  EXPECT_EQ(WStrPrintfRange(at, end, u"x"), at);
  EXPECT_EQ(*at, 0);
  // A text that just fits counts as whole here, unlike the bounded printer.
  for (WCHAR& c : buffer) c = u'#';
  // Three units and the terminator fill the four cells exactly. A cut text would return the same
  // pointer, so this printer does not tell the caller about a cut.
  EXPECT_EQ(WStrPrintfRange(buffer, buffer + 4, u"abc"), buffer + 3);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Null is the answer to invalid arguments here, an empty range or a missing format.
  EXPECT_EQ(WStrPrintfRange(buffer, buffer, u"x"), nullptr);
  EXPECT_EQ(WStrPrintfRange(buffer, buffer + 4, nullptr), nullptr);
}

// A sink that records which entry got what, and can start failing after some writes.
struct RecordingSink : KxFormatSink {
  std::vector<std::string> log;
  // -1 means that writes never fail; n lets n writes pass and refuses those after them.
  int writesBeforeFailure = -1;

  // The entries log before they ask this, so a refused write appears in the log too.
  bool Accept() {
    if (writesBeforeFailure == 0) return false;
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    return true;
  }
  // The entries are plain functions that get the base pointer; the cast holds because they are
  // installed only in a RecordingSink.
  static RecordingSink* Of(KxFormatSink* s) { return static_cast<RecordingSink*>(s); }

  RecordingSink(std::uint32_t f) {
    putChar = [](KxFormatSink* s, unsigned char c) {
      Of(s)->log.push_back("put:" + std::string(1, static_cast<char>(c)));
      return Of(s)->Accept();
    };
    fill = [](KxFormatSink* s, unsigned char c, std::size_t n) {
      Of(s)->log.push_back("fill:" + std::string(n, static_cast<char>(c)));
      return Of(s)->Accept();
    };
    writeRaw = [](KxFormatSink* s, const char* t, std::size_t n) {
      Of(s)->log.push_back("raw:" + std::string(t, n));
      return Of(s)->Accept();
    };
    writeCp = [](KxFormatSink* s, const char* t, std::size_t n) {
      Of(s)->log.push_back("cp:" + std::string(t, n));
      return Of(s)->Accept();
    };
    writeUtf8 = [](KxFormatSink* s, const char* t, std::size_t n) {
      Of(s)->log.push_back("utf8:" + std::string(t, n));
      return Of(s)->Accept();
    };
    writeUtf16 = [](KxFormatSink* s, const WCHAR* t, std::size_t n) {
      std::string a;
      // Units outside ASCII are logged as '?', so the log stays plain text.
      for (std::size_t i = 0; i < n; ++i) a += t[i] < 0x80 ? static_cast<char>(t[i]) : '?';
      Of(s)->log.push_back("utf16:" + a);
      return Of(s)->Accept();
    };
    writeUcs4 = [](KxFormatSink* s, const char32_t* t, std::size_t n) {
      std::string a;
      for (std::size_t i = 0; i < n; ++i) a += t[i] < 0x80 ? static_cast<char>(t[i]) : '?';
      Of(s)->log.push_back("ucs4:" + a);
      return Of(s)->Accept();
    };
    // The flags describe the format's text kind, so each test has to pass a value that goes with
    // the type of its format array.
    flags = f;
  }

  // Drops the entry names up to the first colon and joins the rest, for tests that care about the
  // text and not about how it was split. Later colons belong to the text.
  std::string Joined() const {
    std::string all;
    for (const std::string& entry : log) all += entry.substr(entry.find(':') + 1);
    return all;
  }
};

// The format is untyped because its unit may be one, two or four bytes wide. formatEnd points
// behind the last unit that may be read.
bool Core(KxFormatSink* sink, const void* format, const void* formatEnd, ...) {
  va_list arguments;
  va_start(arguments, formatEnd);
  const bool ok = KxFormatCore(sink, format, formatEnd, arguments);
  va_end(arguments);
  return ok;
}

bool Lines(KxFormatSink* sink, const void* format, const void* formatEnd, ...) {
  va_list arguments;
  va_start(arguments, formatEnd);
  const bool ok = KxFormatLines(sink, format, formatEnd, arguments);
  va_end(arguments);
  return ok;
}

TEST(FormatCoreTest, RoutesEachPieceToItsEntry) {
  RecordingSink sink(0x91);
  const char format[] = "n=%+05d s=%-4s%%";
  // "%+05d" of 7 comes as a sign, three zeros and the digit, five cells together; "%-4s" of "ab"
  // as the text and then two blanks. The array's terminator lies inside the range and ends the
  // format without being written.
  ASSERT_TRUE(Core(&sink, format, format + sizeof format, 7, "ab"));
  const std::vector<std::string> expected = {
      "utf8:n=", "put:+", "fill:000", "raw:7", "utf8: s=", "utf8:ab", "fill:  ", "utf8:%"};
  EXPECT_EQ(sink.log, expected);

  // A code-page format goes to the code-page entry; %S to the UTF-16 writer; null texts
  // and digits are raw bytes.
  RecordingSink cp(0x80);
  const char cpFormat[] = "a%S%s%X";
  ASSERT_TRUE(Core(&cp, cpFormat, cpFormat + sizeof cpFormat, u"w", nullptr, 0xBEEFu));
  const std::vector<std::string> cpExpected = {"cp:a", "utf16:w", "raw:(null)", "raw:BEEF"};
  EXPECT_EQ(cp.log, cpExpected);

  RecordingSink ucs(0x03 | 0x30);
  const char32_t ucsFormat[] = U"<%s>";
  // Four characters and the terminator make five units.
  ASSERT_TRUE(Core(&ucs, ucsFormat, ucsFormat + 5, U"x"));
  const std::vector<std::string> ucsExpected = {"ucs4:<", "ucs4:x", "ucs4:>"};
  EXPECT_EQ(ucs.log, ucsExpected);
}

TEST(FormatCoreTest, RejectsInvalidArgumentsWithoutWriting) {
  RecordingSink sink(0x22);
  const WCHAR format[] = u"x";
  EXPECT_FALSE(Core(nullptr, format, format + 2));
  EXPECT_FALSE(Core(&sink, nullptr, format + 2));
  EXPECT_FALSE(Core(&sink, format, nullptr));
  // An empty range is refused, although an empty format with its terminator would have one unit.
  EXPECT_FALSE(Core(&sink, format, format));
  // One byte is less than one unit of a UTF-16 format.
  EXPECT_FALSE(Core(&sink, format, reinterpret_cast<const char*>(format) + 1));
  EXPECT_TRUE(sink.log.empty());
}

TEST(FormatCoreTest, FormatEndLimitsTheFormat) {
  RecordingSink sink(0x91);
  const char format[] = "ab%dcd";
  // The end cuts the conversion after '%': nothing more is written.
  EXPECT_TRUE(Core(&sink, format, format + 3, 5));
  EXPECT_EQ(sink.Joined(), "ab");
  sink.log.clear();
  // Five bytes reach up to the "c", so the conversion is complete and the "d" behind it is not
  // read.
  EXPECT_TRUE(Core(&sink, format, format + 5, 5));
  EXPECT_EQ(sink.Joined(), "ab5c");
}

TEST(FormatCoreTest, StopsAtTheNextConversionAfterAFailedWrite) {
  RecordingSink sink(0x91);
  sink.writesBeforeFailure = 1;  // the literal "a" is accepted, the prefix fails
  const char format[] = "a%+5d|%s|%d";
  EXPECT_FALSE(Core(&sink, format, format + sizeof format, 7, "text", 9));
  // The conversion in progress completes its writes and the literal run after it is
  // offered; the next conversion is not formatted.
  const std::vector<std::string> expected = {"utf8:a", "fill:   ", "put:+", "raw:7", "utf8:|"};
  // The blanks, the sign, the digit and the second literal were all refused, yet they are logged.
  // "text" and 9 never reach the sink.
  EXPECT_EQ(sink.log, expected);
}

TEST(FormatLinesTest, TurnsBareLineFeedsIntoCrLf) {
  RecordingSink sink(0x91);
  const char format[] = "a\nb\r\nc";
  EXPECT_TRUE(Lines(&sink, format, format + sizeof format));
  EXPECT_EQ(sink.Joined(), "a\r\nb\r\nc");

  // A carriage return at the end of one write and a line feed at the start of the next
  // stay one line end; arguments and raw bytes are treated alike.
  sink.log.clear();
  const char split[] = "x\r%s%c%S";
  // The line feed that opens the %s text completes the carriage return of the literal. The others
  // follow a letter or a line feed, so each gets its own carriage return, whichever entry it came
  // through.
  EXPECT_TRUE(Lines(&sink, split, split + sizeof split, "\ny\n", '\n', u"\nz"));
  EXPECT_EQ(sink.Joined(), "x\r\ny\r\n\r\n\r\nz");

  // The wrapper takes the outer flags: a UTF-16 format reaches the UTF-16 entry.
  RecordingSink wide(0x22);
  const WCHAR wideFormat[] = u"1\n2";
  EXPECT_TRUE(Lines(&wide, wideFormat, wideFormat + 4));
  // The run is split in front of the line feed: the carriage return goes through putChar, and the
  // line feed leaves with the text after it.
  const std::vector<std::string> expected = {"utf16:1", "put:\r", "utf16:\n2"};
  EXPECT_EQ(wide.log, expected);
}

TEST(FormatLinesTest, ReportsFailedForwardedWrites) {
  RecordingSink sink(0x91);
  // The "a" uses up the one accepted write, so the inserted carriage return is the first to be
  // refused.
  sink.writesBeforeFailure = 1;
  const char format[] = "a\nb";
  EXPECT_FALSE(Lines(&sink, format, format + sizeof format));
}

// A sink that only has a code-page writer, as the trace log's.
struct CodePageOnlySink : KxFormatSink {
  // One element per call of the code-page writer, so tests can check where a text was split.
  std::vector<std::string> parts;
  CodePageOnlySink() {
    // The adapters installed here end in this sink's writeCp, so that entry must be set before one
    // of them is called.
    putChar = KxSinkCpPutChar;
    fill = KxSinkCpFill;
    writeRaw = [](KxFormatSink* s, const char* t, std::size_t n) { return s->writeCp(s, t, n); };
    writeCp = [](KxFormatSink* s, const char* t, std::size_t n) {
      static_cast<CodePageOnlySink*>(s)->parts.emplace_back(t, n);
      return true;
    };
    writeUtf8 = KxSinkUtf8ToCp;
    writeUtf16 = KxSinkUtf16ToCp;
    writeUcs4 = KxSinkUcs4ToCp;
    // Makes %s in a char format mean UTF-8, which the writeUtf8 adapter then converts to the code
    // page.
    flags = kKxFormatUtf8Buffer;
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& p : parts) all += p;
    return all;
  }
};

TEST(CodePageAdapterTest, PutAndFillWriteCodePageRuns) {
  CodePageOnlySink sink;
  EXPECT_TRUE(KxSinkCpPutChar(&sink, 'q'));
  EXPECT_TRUE(KxSinkCpFill(&sink, '-', 300));
  // One part for the single character and three for the fill: 300 is 127 + 127 + 46.
  ASSERT_EQ(sink.parts.size(), 4u);
  EXPECT_EQ(sink.parts[0], "q");
  EXPECT_EQ(sink.parts[1], std::string(127, '-'));
  EXPECT_EQ(sink.parts[2], std::string(127, '-'));
  EXPECT_EQ(sink.parts[3], std::string(46, '-'));
  sink.parts.clear();
  EXPECT_TRUE(KxSinkCpFill(&sink, ' ', 127));
  // A fill of exactly one run must not be followed by an empty second one.
  EXPECT_EQ(sink.parts.size(), 1u);
}

TEST(CodePageAdapterTest, ConvertersPassZeroUnitsOnAsZeroBytes) {
  ASSERT_EQ(GetACP(), 1252u);
  CodePageOnlySink sink;
  const WCHAR wide[] = {u'a', u'\u00e9', 0, u'b', u'\u20ac'};
  // The count alone ends the text, so the zero in the middle is converted like the other units.
  EXPECT_TRUE(KxSinkUtf16ToCp(&sink, wide, 5));
  EXPECT_EQ(sink.Joined(), std::string("a\xE9\0b\x80", 5));

  sink.parts.clear();
  const char utf8[] = "\xC3\xA9\0z";
  EXPECT_TRUE(KxSinkUtf8ToCp(&sink, utf8, 4));
  EXPECT_EQ(sink.Joined(), std::string("\xE9\0z", 3));

  sink.parts.clear();
  // The second character is a surrogate pair in UTF-16 and has no code in 1252, so it yields two
  // replacements.
  const char32_t ucs[] = {U'\u00fc', U'\U0001F600'};
  EXPECT_TRUE(KxSinkUcs4ToCp(&sink, ucs, 2));
  EXPECT_EQ(sink.Joined(), "\xFCXX");  // one replacement per UTF-16 unit, as on Windows
}

TEST(CodePageAdapterTest, LongTextsGoInPartsWithoutSplittingCharacters) {
  CodePageOnlySink sink;
  // 511 ASCII bytes, then a two-byte sequence across the 512-byte part boundary.
  std::string utf8(511, 'a');
  utf8 += "\xC3\xA9";
  utf8 += std::string(600, 'b');
  EXPECT_TRUE(KxSinkUtf8ToCp(&sink, utf8.data(), utf8.size()));
  // The text has 511 + 2 + 600 = 1113 bytes, more than two parts of 512 can hold.
  EXPECT_GE(sink.parts.size(), 3u);
  // If the two bytes of the character were converted in separate parts, neither would give 0xE9.
  EXPECT_EQ(sink.Joined(), std::string(511, 'a') + "\xE9" + std::string(600, 'b'));

  sink.parts.clear();
  // Puts the accented character at unit 512, the last one before the same boundary.
  std::u16string wide(511, u'c');
  wide += u'\u00e9';
  wide += std::u16string(100, u'd');
  EXPECT_TRUE(KxSinkUtf16ToCp(&sink, wide.data(), wide.size()));
  EXPECT_EQ(sink.Joined(), std::string(511, 'c') + "\xE9" + std::string(100, 'd'));
}

TEST(CodePageAdapterTest, FormatsThroughAnAdapterSink) {
  CodePageOnlySink sink;
  const char format[] = "%s=%d %S%5s";
  EXPECT_TRUE(Core(&sink, format, format + sizeof format, "\xC3\xA9", -1, u"\u00fc", "x"));
  // Text, digits, UTF-16 and padding arrive through different entries and still join in the right
  // order in one code page.
  EXPECT_EQ(sink.Joined(), "\xE9=-1 \xFC    x");
}

}  // namespace
