/*
 * Checks the conversions between UTF-8, UTF-16, UCS-4, ASCII and the ANSI and OEM code pages, then
 * the case mappings and their tables. The conversions share one signature, a destination range and
 * a source range that counts its terminator cell, and return a pointer to the terminator written,
 * so the helper templates take the function as an argument. The code page tests change
 * process-wide pages and must clear KxCodePages.setUp for the change to be noticed. The case-table
 * tests compare single characters through the in-place functions and also walk the raw tables.
 */
#include "lib/base/kx_textconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

using kx_case_tables::kBlockCount;
using kx_case_tables::kBlocks;
using kx_case_tables::kCaseLimit;
using kx_case_tables::kFoldPages;
using kx_case_tables::kPageCount;
using kx_case_tables::kSpecialPool;
using kx_case_tables::kSpecialPoolSize;
using kx_case_tables::kUpperPages;

// Counts units up to the first zero, not characters, so a UTF-16 pair counts as two. The source
// must be terminated.
template <typename S>
std::size_t Length(const S* s) {
  std::size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Converts a whole zero-terminated source into a roomy destination.
template <typename D, typename S>
std::basic_string<D> Convert(D* (*convert)(D*, D*, const S*, const S*), const S* source,
                             std::size_t size = 64) {
  // size is the entire destination, terminator included: with size 4 at most three units of text
  // come back.
  std::vector<D> buffer(size, D('#'));
  // The + 1 takes in the terminator cell. Conversions leave the last cell of the source range
  // unread, so without it the final unit of the text would be lost.
  D* end = convert(buffer.data(), buffer.data() + size, source, source + Length(source) + 1);
  return std::basic_string<D>(buffer.data(), end);
}

// The same with a source that may hold zeros: the range is given.
template <typename D, typename S>
std::basic_string<D> ConvertRange(D* (*convert)(D*, D*, const S*, const S*),
                                  const std::basic_string<S>& source, std::size_t size = 64) {
  std::vector<D> buffer(size, D('#'));
  // A std::basic_string keeps a zero at data()[size()], so the range may run one past that zero.
  // Zeros inside the string do not shorten the range, unlike in Convert.
  D* end = convert(buffer.data(), buffer.data() + size, source.data(),
                   source.data() + source.size() + 1);
  return std::basic_string<D>(buffer.data(), end);
}

// What every conversion promises about its ranges.
template <typename D, typename S>
void CheckRangeContract(const char* name, D* (*convert)(D*, D*, const S*, const S*),
                        const S* abc) {
  // abc must hold the letters a, b and c and a terminator. Each letter is one unit in all the
  // encodings used, so the same offsets and D('a') comparisons serve every pair of types.
  SCOPED_TRACE(name);
  const D canary = D('#');
  D buffer[8];
  auto reset = [&] {
    for (D& d : buffer) d = canary;
  };
  reset();
  // A null, empty or reversed destination has no cell to write to, so the first argument comes
  // back and the buffer keeps its canaries.
  EXPECT_EQ(convert(nullptr, nullptr, abc, abc + 4), nullptr);
  EXPECT_EQ(convert(buffer, buffer, abc, abc + 4), buffer);
  EXPECT_EQ(convert(buffer + 2, buffer, abc, abc + 4), buffer + 2);
  EXPECT_EQ(buffer[0], canary);
  // Once the destination has a cell, a null or empty source still yields a terminator: the caller
  // gets an empty string, not the old contents.
  EXPECT_EQ(convert(buffer, buffer + 8, nullptr, abc), buffer);
  EXPECT_EQ(buffer[0], D(0));
  reset();
  EXPECT_EQ(convert(buffer, buffer + 8, abc, abc), buffer);
  EXPECT_EQ(buffer[0], D(0));
  reset();
  // One cell has room for the terminator alone; the canary behind it shows that no letter was
  // written past the end.
  EXPECT_EQ(convert(buffer, buffer + 1, abc, abc + 4), buffer);
  EXPECT_EQ(buffer[0], D(0));
  EXPECT_EQ(buffer[1], canary);
  reset();
  // The source range counts its terminator cell: abc + 2 reads one unit.
  EXPECT_EQ(convert(buffer, buffer + 8, abc, abc + 2), buffer + 1);
  EXPECT_EQ(buffer[0], D('a'));
  EXPECT_EQ(buffer[1], D(0));
  reset();
  // Cut one unit before end.
  EXPECT_EQ(convert(buffer, buffer + 3, abc, abc + 4), buffer + 2);
  EXPECT_EQ(buffer[1], D('b'));
  EXPECT_EQ(buffer[2], D(0));
  EXPECT_EQ(buffer[3], canary);
}

TEST(ConversionContractTest, EveryConversionHonoursItsRanges) {
  CheckRangeContract("Utf8ToUcs4", Utf8ToUcs4, "abc");
  CheckRangeContract("Utf8ToUtf16", Utf8ToUtf16, "abc");
  CheckRangeContract("Utf16ToUtf8", Utf16ToUtf8, u"abc");
  CheckRangeContract("Ucs4ToUtf8", Ucs4ToUtf8, U"abc");
  CheckRangeContract("Utf16ToUcs4", Utf16ToUcs4, u"abc");
  CheckRangeContract("Ucs4ToUtf16", Ucs4ToUtf16, U"abc");
  CheckRangeContract("Utf8ToAscii", Utf8ToAscii, "abc");
  CheckRangeContract("Utf16ToAscii", Utf16ToAscii, u"abc");
  CheckRangeContract("Ucs4ToAscii", Ucs4ToAscii, U"abc");
  CheckRangeContract("AsciiToStr", AsciiToStr, "abc");
  CheckRangeContract("AsciiToUtf16", AsciiToUtf16, "abc");
  CheckRangeContract("AsciiToUcs4", AsciiToUcs4, "abc");
  CheckRangeContract("Utf8Sanitize", Utf8Sanitize, "abc");
  // The test text is plain ASCII, so the code page conversions can be checked here without first
  // choosing a page.
  CheckRangeContract("Utf16ToAnsi", Utf16ToAnsi, u"abc");
  CheckRangeContract("Utf16ToOem", Utf16ToOem, u"abc");
  CheckRangeContract("AnsiToUtf16", AnsiToUtf16, "abc");
  CheckRangeContract("OemToUtf16", OemToUtf16, "abc");
  CheckRangeContract("Utf8ToAnsi", Utf8ToAnsi, "abc");
  CheckRangeContract("AnsiToUtf8", AnsiToUtf8, "abc");
  CheckRangeContract("Ucs4ToAnsi", Ucs4ToAnsi, U"abc");
  CheckRangeContract("Ucs4ToOem", Ucs4ToOem, U"abc");
  CheckRangeContract("OemToUcs4", OemToUcs4, "abc");
}

// Expected values above 0x10FFFF are built from a number, because a U literal cannot spell them.
struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u32string ucs4;
};

// A faulty sequence gives one 'X' for its lead byte together with the continuation bytes that
// follow: E0 80 80 is one 'X', whereas FE FF is two. The byte that breaks a sequence is kept, so
// C3 28 gives "X(". Sequences of up to six bytes decode, but must reach the minimum for their
// length: FC 83 BF BF BF BF is 0x3FFFFFF, one below 0x4000000, and is refused.
TEST(Utf8DecodeTest, SequencesAndTheirFaults) {
  const DecodeCase cases[] = {
      {"two bytes", "\xC3\xA9", U"\u00e9"},
      {"broken by ASCII", "\xC3\x28", U"X("},
      {"overlong three bytes", "\xE0\x80\x80", U"X"},
      {"overlong two bytes", "\xC0\x80z", U"Xz"},
      {"surrogate pair form", "\xED\xA0\x80\xED\xB0\x80", U"\U00010000"},
      {"high surrogate then ASCII", "\xED\xA0\x80" "a", U"Xa"},
      {"two high surrogates", "\xED\xA0\x80\xED\xA0\x80", U"XX"},
      {"lone low surrogate", "\xED\xB0\x80", U"X"},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"beyond Unicode", "\xF4\x90\x80\x80", std::u32string(1, char32_t{0x110000})},
      {"five bytes", "\xF8\x88\x80\x80\x80", std::u32string(1, char32_t{0x200000})},
      {"six bytes, largest", "\xFD\xBF\xBF\xBF\xBF\xBF", std::u32string(1, char32_t{0x7FFFFFFF})},
      {"six bytes for zero", "\xFC\x80\x80\x80\x80\x80", U"X"},
      {"six bytes below their minimum", "\xFC\x83\xBF\xBF\xBF\xBF", U"X"},
      {"stray continuation", "a\x80" "b", U"aXb"},
      {"FE and FF", "\xFE\xFF", U"XX"},
      {"cut by the end", "a\xE2\x82", U"aX"},
      {"cut then ASCII", "\xE2\x82" "c", U"Xc"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertRange(Utf8ToUcs4, c.utf8), c.ucs4);
    // UTF-16 takes the same characters, pairs from 0x10000 and 'X' beyond 0x10FFFF.
    std::u16string utf16;
    for (char32_t cp : c.ucs4) {
      if (cp >= 0x110000) {
        utf16 += u'X';
      } else if (cp >= 0x10000) {
        // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits
        // 0x200 give 0xDE00.
        utf16 += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        utf16 += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        utf16 += static_cast<char16_t>(cp);
      }
    }
    EXPECT_EQ(ConvertRange(Utf8ToUtf16, c.utf8), utf16);
  }
}

TEST(Utf8DecodeTest, Utf16OutputStopsBeforeAPairThatDoesNotFit) {
  // After 'a', three cells leave two, but the pair needs two and the terminator a third. The pair
  // is dropped whole, because half of it would be a lone surrogate.
  EXPECT_EQ(Convert(Utf8ToUtf16, "a\xF0\x9F\x98\x80", 3), u"a");
  EXPECT_EQ(Convert(Utf8ToUtf16, "a\xF0\x9F\x98\x80", 4), u"a\U0001F600");
  EXPECT_EQ(Convert(Utf8ToUcs4, "abcdef", 4), U"abc");
}

TEST(Utf8EncodeTest, WholeSequencesOrNothing) {
  // Room for one two-byte sequence and the terminator.
  EXPECT_EQ(Convert(Ucs4ToUtf8, U"\u00e9\u00e9", 3), "\xC3\xA9");
  // The fourth cell does not help: a second two-byte sequence would need five cells with the
  // terminator.
  EXPECT_EQ(Convert(Ucs4ToUtf8, U"\u00e9\u00e9", 4), "\xC3\xA9");
  EXPECT_EQ(Convert(Ucs4ToUtf8, U"a\U0001F600", 5), "a");
  // The euro sign takes three bytes, so with 'a' and the terminator the text needs five cells.
  EXPECT_EQ(Convert(Utf16ToUtf8, u"a\u20ac", 4), "a");
  EXPECT_EQ(Convert(Utf16ToUtf8, u"a\u20ac", 5), "a\xE2\x82\xAC");

  const char32_t special[] = {0xD800, 0x80000000, 0x7FFFFFFF, 0x4000000, 0x10FFFF, 0};
  EXPECT_EQ(Convert(Ucs4ToUtf8, special),
            "X\xFD\xBF\xBF\xBF\xBF\xBF\xFC\x84\x80\x80\x80\x80\xF4\x8F\xBF\xBF");

  // D83D and DE00 join into one four-byte sequence. D800 before 'b', the single DC00 and the D800
  // at the end each become an 'X', and 'b' survives.
  const char16_t pairs[] = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00, 0xD800, 0};
  EXPECT_EQ(Convert(Utf16ToUtf8, pairs), "a\xF0\x9F\x98\x80XbXX");
}

TEST(Utf16Ucs4Test, PairsJoinAndSplit) {
  const char16_t wide[] = {0xD83D, 0xDE00, 0xDC00, u'z', 0xD800, 0};
  EXPECT_EQ(Convert(Utf16ToUcs4, wide), U"\U0001F600XzX");

  // A surrogate value and a value beyond 0x10FFFF have no UTF-16 form, so each becomes 'X', while
  // 0x1F600 splits into a pair.
  const char32_t ucs[] = {U'a', 0xDFFF, 0x110000, 0x1F600, 0};
  EXPECT_EQ(Convert(Ucs4ToUtf16, ucs), u"aXX\U0001F600");
  EXPECT_EQ(Convert(Ucs4ToUtf16, U"a\U0001F600", 3), u"a");
}

TEST(AsciiTest, EverythingElseIsOneX) {
  // The leading byte order mark vanishes, and each character gives one 'X' however many bytes it
  // has, including the surrogate pair written as six bytes.
  EXPECT_EQ(Convert(Utf8ToAscii, "\xEF\xBB\xBF" "a\xC3\xA9" "b\xED\xA0\xBD\xED\xB8\x80" "c"),
            "aXbXc");
  EXPECT_EQ(Convert(Utf8ToAscii, "\xE2\x82\xAC\xF0\x9F\x98\x80"), "XX");
  const char16_t wide[] = {0xFEFF, u'a', 0x00E9, 0xD83D, 0xDE00, 0xD800, u'b', 0};
  EXPECT_EQ(Convert(Utf16ToAscii, wide), "aXXXb");
  EXPECT_EQ(Convert(Ucs4ToAscii, U"\uFEFFa\u00e9\U0001F600"), "aXX");
  // Here the source is ASCII rather than UTF-8, so each byte from 0x80 up is replaced on its own.
  EXPECT_EQ(Convert(AsciiToStr, "a\xE9z\x80"), "aXzX");
  EXPECT_EQ(Convert(AsciiToUtf16, "a\xE9z"), u"aXz");
  EXPECT_EQ(Convert(AsciiToUcs4, "a\xE9z"), U"aXz");
}

// Only the bad lead byte is marked, and the scan resumes at the next byte, so E0 80 80 gives three
// 'X' where the decoder gives one. A surrogate pair in six-byte form is rewritten as the four-byte
// sequence.
TEST(Utf8SanitizeTest, KeepsGoodSequencesAndMarksBadLeadBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC3\x28", "X("},
      {"\xE0\x80\x80", "XXX"},
      {"\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},
      {"\xED\xA0\x80" "a", "XXXa"},
      {"\x80\xFF", "XX"},
      {"\xF8\x88\x80\x80\x80", "\xF8\x88\x80\x80\x80"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ConvertRange(Utf8Sanitize, in), out);
  }
  // A sequence is never split at the end of the destination.
  EXPECT_EQ(Convert(Utf8Sanitize, "a\xC3\xA9", 3), "a");
  // Room is judged by the output: six source bytes shrink to four, which fit into five cells with
  // the terminator.
  EXPECT_EQ(Convert(Utf8Sanitize, "\xED\xA0\x80\xED\xB0\x80", 5), "\xF0\x90\x80\x80");
}

// Full mappings can change the byte length: U+0149 grows from two bytes to three and U+1C80
// shrinks from three to two. A destination sized like the source may therefore cut the text.
// Malformed bytes pass through instead of turning into 'X'.
TEST(Utf8ToUpperTest, FullMappingsAndCuts) {
  const std::pair<std::string, std::string> cases[] = {
      {"stra\xC3\x9F" "e", "STRASSE"},
      {"\xC5\x89", "\xCA\xBC" "N"},              // U+0149 to U+02BC N
      {"\xC5\xBF", "S"},                         // long s
      {"\xC4\xB1", "I"},                         // dotless i
      {"\xC8\xBF", "\xE2\xB1\xBE"},              // U+023F to U+2C7E
      {"\xE1\xB2\x80", "\xD0\x92"},              // U+1C80 to U+0412
      {"\xEF\xAC\x83", "FFI"},                   // ligature ffi
      {"\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},      // U+1FB3 to alpha iota
      {"\xCF\x83\xCE\xB2", "\xCF\x82\xCF\x90"},  // sigma and beta: highest source
      {"\xC3\xA9\xC3\xBF", "\xC3\x89\xC5\xB8"},
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, four-byte form
      {"\xED\xA0\x81\xED\xB0\xA8", "\xED\xA0\x81\xED\xB0\x80"},  // and its six-byte form
      {"\xF0\x9E\xA4\xA2", "\xF0\x9E\xA4\x80"},  // Adlam
      {"a\xC3" "b\xFF" "c", "A\xC3" "B\xFF" "C"},  // malformed bytes are copied
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},          // Kelvin sign
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(ConvertRange(Utf8ToUpper, in), out);
  }
  // Room for STRA and SS but not the terminator: stop before the sharp s.
  EXPECT_EQ(Convert(Utf8ToUpper, "stra\xC3\x9F" "e", 6), "STRA");
  EXPECT_EQ(Convert(Utf8ToUpper, "stra\xC3\x9F" "e", 7), "STRASS");
  // The ligature becomes three letters and needs four cells with the terminator; its expansion is
  // not split, so nothing is written.
  EXPECT_EQ(Convert(Utf8ToUpper, "\xEF\xAC\x83", 3), "");
}

// Sets the system's code pages for one test and restores them afterwards.
class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { Use(0, 0); }
  // Clearing setUp makes the next setup read the new pages. The conversion tests below call no
  // setup themselves and rely on the conversions to do it on first use.
  static void Use(UINT ansi, UINT oem) {
    pgr::sys::SetCodePagesForProcess(ansi, oem);
    KxCodePages.setUp = 0;
  }
};

// An OEM page of 437 is replaced by one that suits the ANSI page, such as 852 for 1250, while 850
// is kept. The Unicode pages 1200, 1201 and 65000 become 65001, UTF-8. A mode of 0 goes with 65001
// and a mode of 1 with the other pages.
TEST_F(CodePageTest, SetupAdjustsThePagesOnce) {
  struct Case {
    UINT ansi, oem;
    std::uint16_t wantAnsi, wantOem;
    std::uint8_t ansiMode, oemMode;
  };
  const Case cases[] = {
      {1252, 437, 1252, 850, 1, 1}, {1250, 437, 1250, 852, 1, 1},
      {1251, 437, 1251, 855, 1, 1}, {1253, 437, 1253, 869, 1, 1},
      {1254, 437, 1254, 857, 1, 1}, {1255, 437, 1255, 862, 1, 1},
      {1256, 437, 1256, 864, 1, 1}, {1257, 437, 1257, 775, 1, 1},
      {932, 437, 932, 932, 1, 1},   {1252, 850, 1252, 850, 1, 1},
      {65001, 437, 65001, 65001, 0, 0}, {1200, 850, 65001, 850, 0, 1},
      {65000, 437, 65001, 65001, 0, 0}, {1252, 1201, 1252, 65001, 1, 0},
      {1252, 65001, 1252, 65001, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ansi) + "/" + std::to_string(c.oem));
    Use(c.ansi, c.oem);
    CodePageSetup();
    EXPECT_EQ(KxCodePages.ansiCodePage, c.wantAnsi);
    EXPECT_EQ(KxCodePages.oemCodePage, c.wantOem);
    EXPECT_EQ(KxCodePages.ansiMode, c.ansiMode);
    EXPECT_EQ(KxCodePages.oemMode, c.oemMode);
    EXPECT_EQ(KxCodePages.setUp, 1);
  }
  // Once set up, a change of the system's pages is not seen.
  Use(1252, 850);
  CodePageSetup();
  // This calls SetCodePagesForProcess directly, since Use would also clear setUp and let the
  // second setup pick up 1251.
  pgr::sys::SetCodePagesForProcess(1251, 866);
  CodePageSetup();
  EXPECT_EQ(KxCodePages.ansiCodePage, 1252);
}

// The high halves of code pages 1252 and 850 as `iconv -f CPxxx -t UTF-16BE` decodes
// them byte by byte; 0 where iconv has no character.
constexpr char16_t kIconv1252[128] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178, 0x00a0,
    0x00a1, 0x00a2, 0x00a3, 0x00a4, 0x00a5, 0x00a6, 0x00a7, 0x00a8, 0x00a9, 0x00aa, 0x00ab,
    0x00ac, 0x00ad, 0x00ae, 0x00af, 0x00b0, 0x00b1, 0x00b2, 0x00b3, 0x00b4, 0x00b5, 0x00b6,
    0x00b7, 0x00b8, 0x00b9, 0x00ba, 0x00bb, 0x00bc, 0x00bd, 0x00be, 0x00bf, 0x00c0, 0x00c1,
    0x00c2, 0x00c3, 0x00c4, 0x00c5, 0x00c6, 0x00c7, 0x00c8, 0x00c9, 0x00ca, 0x00cb, 0x00cc,
    0x00cd, 0x00ce, 0x00cf, 0x00d0, 0x00d1, 0x00d2, 0x00d3, 0x00d4, 0x00d5, 0x00d6, 0x00d7,
    0x00d8, 0x00d9, 0x00da, 0x00db, 0x00dc, 0x00dd, 0x00de, 0x00df, 0x00e0, 0x00e1, 0x00e2,
    0x00e3, 0x00e4, 0x00e5, 0x00e6, 0x00e7, 0x00e8, 0x00e9, 0x00ea, 0x00eb, 0x00ec, 0x00ed,
    0x00ee, 0x00ef, 0x00f0, 0x00f1, 0x00f2, 0x00f3, 0x00f4, 0x00f5, 0x00f6, 0x00f7, 0x00f8,
    0x00f9, 0x00fa, 0x00fb, 0x00fc, 0x00fd, 0x00fe, 0x00ff,
};
// Entry 0 belongs to byte 0x80. This table has no zero entry, so the test below compares all 128
// bytes without a guard.
constexpr char16_t kIconv850[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8,
    0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2,
    0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00f8, 0x00a3, 0x00d8, 0x00d7, 0x0192, 0x00e1,
    0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x00ae, 0x00ac, 0x00bd,
    0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00c1, 0x00c2,
    0x00c0, 0x00a9, 0x2563, 0x2551, 0x2557, 0x255d, 0x00a2, 0x00a5, 0x2510, 0x2514, 0x2534,
    0x252c, 0x251c, 0x2500, 0x253c, 0x00e3, 0x00c3, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256c, 0x00a4, 0x00f0, 0x00d0, 0x00ca, 0x00cb, 0x00c8, 0x0131, 0x00cd, 0x00ce,
    0x00cf, 0x2518, 0x250c, 0x2588, 0x2584, 0x00a6, 0x00cc, 0x2580, 0x00d3, 0x00df, 0x00d4,
    0x00d2, 0x00f5, 0x00d5, 0x00b5, 0x00fe, 0x00de, 0x00da, 0x00db, 0x00d9, 0x00fd, 0x00dd,
    0x00af, 0x00b4, 0x00ad, 0x00b1, 0x2017, 0x00be, 0x00b6, 0x00a7, 0x00f7, 0x00b8, 0x00b0,
    0x00a8, 0x00b7, 0x00b9, 0x00b3, 0x00b2, 0x25a0, 0x00a0,
};

TEST_F(CodePageTest, AnsiAndOemAgreeWithIconv) {
  Use(1252, 850);
  for (int high = 0; high < 128; ++high) {
    const char byte[2] = {static_cast<char>(0x80 + high), 0};
    const char16_t ansi = kIconv1252[high];
    // Page 1252 leaves bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D without a character in this table;
    // they have nothing to compare with and are skipped.
    if (ansi != 0) {
      SCOPED_TRACE("1252 byte " + std::to_string(0x80 + high));
      EXPECT_EQ(Convert(AnsiToUtf16, byte), std::u16string(1, ansi));
      const char16_t wide[2] = {ansi, 0};
      EXPECT_EQ(Convert(Utf16ToAnsi, wide), std::string(byte));
    }
    SCOPED_TRACE("850 byte " + std::to_string(0x80 + high));
    const char16_t oem = kIconv850[high];
    EXPECT_EQ(Convert(OemToUtf16, byte), std::u16string(1, oem));
    const char16_t wide[2] = {oem, 0};
    EXPECT_EQ(Convert(Utf16ToOem, wide), std::string(byte));
  }
  // ASCII passes unchanged both ways.
  EXPECT_EQ(Convert(AnsiToUtf16, "Hello, ~world!"), u"Hello, ~world!");
  EXPECT_EQ(Convert(Utf16ToOem, u"Hello, ~world!"), "Hello, ~world!");
}

TEST_F(CodePageTest, MissingCharactersAndByteOrderMarks) {
  Use(1252, 850);
  // As on Windows, each unit of a pair the page lacks becomes one replacement.
  EXPECT_EQ(Convert(Utf16ToAnsi, u"a\u4e00\U0001F600b"), "aXXXb");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\uFEFF\uFEFFabc"), "abc");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\uFEFF\uFEFF"), "");
  // Only leading marks are dropped.
  EXPECT_EQ(Convert(Utf16ToOem, u"a\uFEFFb").substr(0, 1), "a");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"abcdef", 4), "abc");
}

TEST_F(CodePageTest, ConversionsThroughTemporaries) {
  Use(1252, 850);
  // The euro sign is byte 0x80 in page 1252, while U+4E00 is missing from the page and becomes a
  // single 'X'.
  EXPECT_EQ(Convert(Utf8ToAnsi, "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\x80"), "caf\xE9 \x80 X");
  EXPECT_EQ(Convert(AnsiToUtf8, "caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  // U+1F600 gives two 'X', one for each unit of its UTF-16 pair, just as Utf16ToAnsi does.
  EXPECT_EQ(Convert(Ucs4ToAnsi, U"\u00e9\U0001F600"), "\xE9XX");
  EXPECT_EQ(Convert(Ucs4ToOem, U"\u00e9\u2591"), "\x82\xB0");
  EXPECT_EQ(Convert(OemToUcs4, "\x82\xB0"), U"\u00e9\u2591");
  // The second step still cuts at the destination.
  EXPECT_EQ(Convert(AnsiToUtf8, "\xE9\xE9", 4), "\xC3\xA9");
}

TEST_F(CodePageTest, CutsBeforeACharacterThatDoesNotFitWhole) {
  // Page 932 depends on the iconv of the machine, so the test is skipped where it is absent
  // instead of failing.
  if (!IsValidCodePage(932)) GTEST_SKIP() << "code page 932 unknown to iconv";
  Use(932, 932);
  // Each of these characters takes two bytes in code page 932.
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\u65e5\u672c\u8a9e"), "\x93\xfa\x96\x7b\x8c\xea");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\u65e5\u672c\u8a9e", 5), "\x93\xfa\x96\x7b");
  // Four cells leave three bytes for text. The second character would need bytes three and four,
  // so only the first is written and the spare byte is not filled with half a character.
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\u65e5\u672c\u8a9e", 4), "\x93\xfa");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"a\u65e5", 3), "a");
  EXPECT_EQ(Convert(AnsiToUtf16, "\x93\xfa\x96\x7b", 2), u"\u65e5");
}

TEST_F(CodePageTest, UnknownPageFallsBackToAscii) {
  // No conversion exists for page 12345, so ASCII passes and anything else becomes 'X', in both
  // directions.
  Use(12345, 850);
  EXPECT_EQ(Convert(Utf16ToAnsi, u"ab\u00e9c"), "abXc");
  EXPECT_EQ(Convert(AnsiToUtf16, "ab\xE9" "c"), u"abXc");
  EXPECT_EQ(Convert(Utf16ToAnsi, u"ab\u00e9c", 3), "ab");
}

TEST_F(CodePageTest, Utf8PagesUseTheOwnCodec) {
  Use(65001, 65001);
  // With UTF-8 as the ANSI page the emoji is one four-byte sequence, not two replacements, but the
  // leading byte order mark is still dropped.
  EXPECT_EQ(Convert(Utf16ToAnsi, u"\uFEFFcaf\u00e9\U0001F600"), "caf\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(Convert(AnsiToUtf16, "caf\xC3\xA9\xC3"), u"caf\u00e9X");
  EXPECT_EQ(Convert(OemToUcs4, "\xE2\x82\xAC"), U"\u20ac");
  EXPECT_EQ(Convert(Utf8ToAnsi, "\xED\xA0\x80\xED\xB0\x80"), "\xF0\x90\x80\x80");
}

TEST_F(CodePageTest, KeepsTheCallersLastError) {
  Use(932, 932);
  // The planted value must survive a conversion that has to cut: two characters of two bytes each
  // do not fit into three cells.
  SetLastError(1234);
  char small[3];
  Utf16ToAnsi(small, small + 3, u"\u65e5\u672c", u"\u65e5\u672c" + 3);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(CodePageTest, SystemCaseMappingMapsToUpperCase) {
  Use(1252, 850);
  char text[] = "abc\xE9\xFF" "\0xyz";
  // Mapping works in place and stops at the first zero, so the letters xyz behind it stay small
  // although the range includes them.
  EXPECT_EQ(StrOsCaseMap1(text, text + sizeof text), text + 5);
  // The explicit length of 9 carries the comparison past the embedded zero. Byte 0xFF becomes
  // 0x9F, the capital's place in page 1252.
  EXPECT_EQ(std::string(text, 9), std::string("ABC\xC9\x9F\0xyz", 9));
  char other[] = "mixed Case";
  EXPECT_EQ(StrOsCaseMap2(other, other + 6), other + 5);  // stops one unit before end
  EXPECT_STREQ(other, "MIXED Case");
  EXPECT_EQ(CharOsCaseMap('q'), 'Q');
  EXPECT_EQ(CharOsCaseMap(static_cast<char>(0xE9)), static_cast<char>(0xC9));
  EXPECT_EQ(CharOsCaseMap(0), 0);
}

// ---------------------------------------------------------------------------------------
// Case tables

char32_t Fold(char32_t c) {
  // Folds one character in place. The second cell is the terminator cell that the range must
  // include, or the character itself would not be mapped.
  char32_t text[2] = {c, 0};
  Ucs4FoldCase(text, text + 2);
  return text[0];
}

// The counterpart of Fold for Ucs4MapCase, which maps one character to one; the multi-character
// upper cases belong to Utf8ToUpper.
char32_t Upper(char32_t c) {
  char32_t text[2] = {c, 0};
  Ucs4MapCase(text, text + 2);
  return text[0];
}

// Holds for values up to 0x10FFFF; the longer five- and six-byte forms are not considered.
int Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

TEST(CaseTableTest, StatedCases) {
  char32_t text[] = {0x3A3, 0x3C2, 0xB5, 0};
  EXPECT_EQ(Ucs4FoldCase(text, text + 4), text + 3);
  EXPECT_EQ(std::u32string(text), U"\u03c3\u03c3\u03bc");
  // Both 0x3A3 and 0x3C2 fold to 0x3C3, and the upper case is the higher of the two. The same
  // choice gives 0x3D0 for beta and 0x1C5 for 0x1C6.
  EXPECT_EQ(Upper(0x3C3), 0x3C2u);
  // Folding the Kelvin sign to 'k' would shorten its UTF-8 form from three bytes to one, so it
  // stays. 0x17F and 0x23A stay for the same reason: their folded forms have another length.
  EXPECT_EQ(Fold(0x212A), 0x212Au);
  EXPECT_EQ(Upper(0x212A), 0x212Au);
  EXPECT_EQ(Fold(0x17F), 0x17Fu);
  EXPECT_EQ(Fold(0x23A), 0x23Au);
  EXPECT_EQ(Upper(U'a'), U'A');
  EXPECT_EQ(Upper(0x3B2), 0x3D0u);
  EXPECT_EQ(Upper(0x1C6), 0x1C5u);
  // Mapping stops at one unit before end.
  char32_t cut[] = {U'a', U'b', U'c'};
  // The range covers 'a' and 'b', and 'b' sits in the terminator cell, so only 'a' is mapped.
  EXPECT_EQ(Ucs4MapCase(cut, cut + 2), cut + 1);
  EXPECT_EQ(std::u32string(cut, 3), U"Abc");
}

// Each row gives a character, its folded form and its upper case. Rows where all three agree pin
// characters that must stay unchanged, such as 0x2126, whose folded form would need two UTF-8
// bytes instead of three.
TEST(CaseTableTest, KnownUnicode11Mappings) {
  struct Mapping {
    char32_t from, fold, upper;
  };
  const Mapping mappings[] = {
      {U'Z', U'z', U'Z'},         {U'z', U'z', U'Z'},         {0xC0, 0xE0, 0xC0},
      {0xE0, 0xE0, 0xC0},         {0xFF, 0xFF, 0x178},        {0x178, 0xFF, 0x178},
      {0x100, 0x101, 0x100},      {0x101, 0x101, 0x100},      {0x130, 0x130, 0x130},
      {0x1C4, 0x1C6, 0x1C4},      {0x1C5, 0x1C6, 0x1C5},      {0x3A9, 0x3C9, 0x3A9},
      {0x3C9, 0x3C9, 0x3A9},      {0x2126, 0x2126, 0x2126},   {U'k', U'k', U'K'},
      {0xE5, 0xE5, 0xC5},         {0x3B9, 0x3B9, 0x399},      {0x345, 0x3B9, 0x345},
      {0x3B8, 0x3B8, 0x3F4},      {0x1E9E, 0x1E9E, 0x1E9E},   {0x410, 0x430, 0x410},
      {0x430, 0x430, 0x410},      {0x10D0, 0x10D0, 0x1C90},   {0x1C90, 0x10D0, 0x1C90},
      // Cherokee folds to its capitals, so a capital's "upper case" is its small letter.
      {0x13A0, 0x13A0, 0xAB70},   {0xAB70, 0x13A0, 0xAB70},   {0x13F8, 0x13F0, 0x13F8},
      {0x24B6, 0x24D0, 0x24B6},   {0xFF21, 0xFF41, 0xFF21},   {0x10400, 0x10428, 0x10400},
      {0x10428, 0x10428, 0x10400}, {0x104B0, 0x104D8, 0x104B0}, {0x10C80, 0x10CC0, 0x10C80},
      {0x118A0, 0x118C0, 0x118A0}, {0x16E40, 0x16E60, 0x16E40}, {0x16E60, 0x16E60, 0x16E40},
      {0x1E900, 0x1E922, 0x1E900}, {0x1E943, 0x1E943, 0x1E921},
      // Added after 11.0, so unchanged here.
      {0xA7C4, 0xA7C4, 0xA7C4},   {0xA794, 0xA794, 0xA794},   {0x2C2F, 0x2C2F, 0x2C2F},
      {0x10570, 0x10570, 0x10570}, {0xA7C0, 0xA7C0, 0xA7C0},
      // Beyond the tables.
      {0x1E944, 0x1E944, 0x1E944}, {0x10FFFF, 0x10FFFF, 0x10FFFF},
  };
  for (const Mapping& m : mappings) {
    SCOPED_TRACE(std::to_string(static_cast<std::uint32_t>(m.from)));
    EXPECT_EQ(static_cast<std::uint32_t>(Fold(m.from)), static_cast<std::uint32_t>(m.fold));
    EXPECT_EQ(static_cast<std::uint32_t>(Upper(m.from)), static_cast<std::uint32_t>(m.upper));
  }
}

TEST(CaseTableTest, TablesKeepUtf8LengthsAndAgreeWithEachOther) {
  for (const auto& page : kFoldPages) {
    // deltas and specials are indexes into kBlocks, so a value of kBlockCount or more would make a
    // lookup read past the table.
    ASSERT_LT(page.deltas, kBlockCount);
    ASSERT_EQ(page.specials, 0);
  }
  for (const auto& page : kUpperPages) {
    ASSERT_LT(page.deltas, kBlockCount);
    ASSERT_LT(page.specials, kBlockCount);
  }
  // Index 0 stands for a page without entries, which works only while block 0 holds nothing but
  // zeros.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(kBlocks[0][i], 0);
  // The limit falls 188 short of a whole number of pages, so only the first 68 entries of the last
  // page count.
  ASSERT_EQ(kCaseLimit, kPageCount * 256 - 188);

  for (char32_t c = 0; c < kCaseLimit; ++c) {
    const char32_t folded = Fold(c);
    const char32_t upper = Upper(c);
    const auto code = static_cast<std::uint32_t>(c);
    // Equal lengths mean that these one-to-one mappings never change the UTF-8 size of a text;
    // upper cases that do are held as specials.
    ASSERT_EQ(Utf8Length(folded), Utf8Length(c)) << code;
    ASSERT_EQ(Utf8Length(upper), Utf8Length(c)) << code;
    // Folding a second time must change nothing, or two texts folded a different number of times
    // would not compare equal.
    ASSERT_EQ(Fold(folded), folded) << code;
    // The upper case of a folded character folds back to it.
    ASSERT_EQ(Fold(Upper(folded)), folded) << code;
    // Surrogate values must fold to themselves, since changing one could turn half of a pair into
    // something else.
    if (c >= 0xD800 && c <= 0xDFFF) {
      ASSERT_EQ(folded, c);
    }
  }
}

TEST(CaseTableTest, SpecialEntriesAreTerminatedMappings) {
  std::size_t specials = 0;
  for (std::size_t page = 0; page < kPageCount; ++page) {
    // The lookup has three steps: the page names a block, the block entry is an index into
    // kSpecialPool, and the mapping there runs up to a zero. At both of the first two steps 0
    // means no special mapping.
    const std::uint16_t block = kUpperPages[page].specials;
    if (!block) continue;
    for (int i = 0; i < 256; ++i) {
      const std::uint16_t index = kBlocks[block][i];
      if (!index) continue;
      ++specials;
      ASSERT_LT(index, kSpecialPoolSize);
      std::size_t n = 0;
      while (index + n < kSpecialPoolSize && kSpecialPool[index + n] != 0) ++n;
      // The loop above also ends at the end of the pool; this check proves that it ended at a zero
      // instead.
      ASSERT_LT(index + n, kSpecialPoolSize);
      ASSERT_GE(n, 1u);
      ASSERT_LE(n, 3u);
    }
  }
  // 102 multi-character upper cases and 30 that change the UTF-8 length in Unicode 11.0.
  EXPECT_EQ(specials, 132u);
}

TEST(WStrToUpperTest, MapsUnitsAndPairsLeavesLoneSurrogates) {
  // D801 and DC28 form U+10428, which maps to U+10400, so only the low unit changes. The second
  // DC28 and the D801 before 'z' have no partner and stay.
  char16_t text[] = {u'a', 0x3C3, 0xD801, 0xDC28, 0xDC28, 0xD801, u'z', 0};
  EXPECT_EQ(WStrToUpper(text, text + 8), text + 7);
  const char16_t expected[] = {u'A', 0x3C2, 0xD801, 0xDC00, 0xDC28, 0xD801, u'Z', 0};
  EXPECT_EQ(std::u16string(text), std::u16string(expected));

  // Adlam: the delta reaches into the high unit.
  char16_t adlam[] = {0xD83A, 0xDD22, 0};
  WStrToUpper(adlam, adlam + 3);
  EXPECT_EQ(std::u16string(adlam), u"\U0001E900");

  // A pair whose low half lies on the last unit is not read as a pair.
  char16_t cut[] = {u'b', 0xD801, 0xDC28};
  // DC28 occupies the terminator cell and is not read, which leaves D801 without a partner and
  // unchanged; the result still points at the last unit.
  EXPECT_EQ(WStrToUpper(cut, cut + 3), cut + 2);
  EXPECT_EQ(cut[0], u'B');
  EXPECT_EQ(cut[1], 0xD801);
  EXPECT_EQ(cut[2], 0xDC28);
}

}  // namespace
