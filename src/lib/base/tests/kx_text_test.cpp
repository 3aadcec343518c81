/*
 * Checks the bounded copy, length and search helpers for narrow, UTF-16 and UCS-4 text, then the
 * native-text dispatchers built for either width. The copies take a destination range whose last
 * cell may hold the terminator, and return a pointer to the terminator they wrote; filler units
 * behind the range expose a write past its end. The dispatcher test runs once with
 * OsSysInfo.wideMode forced to 1 and once with 0, and its fixture puts the earlier mode back.
 */
#include "lib/base/kx_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/base/os_sysinfo.h"
#include "lib/base/tests/base_test_support.h"
#include "platform/sys/codepage.h"

namespace {

using base_test::kCharCanary;

// A byte buffer with canaries behind the usable range, so a write past end shows.
struct Buffer {
  // The whole array is filled, usable part included, so a canary still in bytes[0] proves that a
  // call wrote nothing. The usable size must not exceed the 64 bytes of the array, or end() would
  // point outside it.
  explicit Buffer(std::size_t usable) : size(usable) {
    std::memset(bytes, kCharCanary, sizeof bytes);
  }
  char* begin() { return bytes; }
  char* end() { return bytes + size; }
  bool CanariesIntact() const {
    for (std::size_t i = size; i < sizeof bytes; ++i) {
      if (bytes[i] != kCharCanary) return false;
    }
    return true;
  }
  std::size_t size;
  char bytes[64];
};

// size counts the terminator cell, so size 3 leaves room for two characters of "abc".
struct CopyCase {
  const char* name;
  std::size_t size;
  const char* source;
  const char* expected;  // null: nothing written at all
};

TEST(StrCopyBoundedTest, CopiesCutsAndAlwaysTerminates) {
  const CopyCase cases[] = {
      {"fits", 8, "abc", "abc"},
      {"exactly fills", 4, "abc", "abc"},
      {"cut one unit before end", 3, "abc", "ab"},
      {"room for the terminator only", 1, "abc", ""},
      {"null source", 4, nullptr, ""},
      {"empty source", 4, "", ""},
      {"empty destination", 0, "abc", nullptr},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.size);
    char* r = StrCopyBounded(b.begin(), b.end(), c.source);
    EXPECT_TRUE(b.CanariesIntact());
    if (!c.expected) {
      EXPECT_EQ(r, b.begin());
      EXPECT_EQ(b.bytes[0], kCharCanary);
      // Leaves the loop body before std::strlen, which must not be given the null expected
      // pointer.
      continue;
    }
    EXPECT_STREQ(b.bytes, c.expected);
    EXPECT_EQ(r, b.begin() + std::strlen(c.expected));
  }
}

TEST(StrCopyBoundedTest, InvalidDestinationIsLeftAlone) {
  Buffer b(8);
  EXPECT_EQ(StrCopyBounded(nullptr, b.end(), "abc"), nullptr);
  // With begin above end the first argument comes back unchanged, here b.end().
  EXPECT_EQ(StrCopyBounded(b.end(), b.begin(), "abc"), b.end());
  EXPECT_EQ(b.bytes[0], kCharCanary);
}

TEST(StrCopyNTest, ReadsAtMostTheSourceRangeLessItsTerminatorCell) {
  // The source range ends inside the text: the unit at sourceEnd - 1 is its terminator cell.
  const char source[] = "abcdef";
  Buffer b(16);
  char* r = StrCopyN(b.begin(), b.end(), source, source + 4);
  EXPECT_STREQ(b.bytes, "abc");
  EXPECT_EQ(r, b.begin() + 3);

  // A terminator inside the range ends the copy earlier.
  const char shortSource[] = {'x', 0, 'y', 'z'};
  StrCopyN(b.begin(), b.end(), shortSource, shortSource + 4);
  EXPECT_STREQ(b.bytes, "x");

  // Invalid source ranges copy nothing but still terminate.
  b.bytes[0] = 'q';
  // The planted 'q' makes the terminator visible: only a zero written by this very call can clear
  // the cell.
  EXPECT_EQ(StrCopyN(b.begin(), b.end(), source, source), b.begin());
  EXPECT_EQ(b.bytes[0], 0);
  b.bytes[0] = 'q';
  EXPECT_EQ(StrCopyN(b.begin(), b.end(), nullptr, source + 3), b.begin());
  EXPECT_EQ(b.bytes[0], 0);
  b.bytes[0] = 'q';
  // A source range of one unit holds just its terminator cell, so the result is empty although
  // that unit is 'a'.
  StrCopyN(b.begin(), b.end(), source, source + 1);
  EXPECT_EQ(b.bytes[0], 0);
  EXPECT_TRUE(b.CanariesIntact());
}

TEST(WideCopyTest, Utf16AndUcs4FormsCutAndTerminate) {
  WCHAR w[4] = {u'#', u'#', u'#', u'#'};
  // The range ends at w + 3, which leaves w[3] as a canary: two units and the terminator fit.
  WCHAR* wr = WStrCopyBounded(w, w + 3, u"abcd");
  EXPECT_EQ(wr, w + 2);
  EXPECT_EQ(std::u16string(w), u"ab");
  EXPECT_EQ(w[3], u'#');

  const WCHAR source[] = u"wxyz";
  wr = WStrCopyN(w, w + 4, source, source + 2);
  EXPECT_EQ(wr, w + 1);
  EXPECT_EQ(std::u16string(w), u"w");

  char32_t u[4] = {U'#', U'#', U'#', U'#'};
  // U+1F600 is a single UCS-4 unit, so it uses one of the two cells left beside the terminator.
  char32_t* ur = Ucs4CopyBounded(u, u + 3, U"\U0001F600bc");
  EXPECT_EQ(ur, u + 2);
  EXPECT_EQ(std::u32string(u), U"\U0001F600b");
  EXPECT_EQ(u[3], U'#');
  EXPECT_EQ(Ucs4CopyBounded(u, u, U"a"), u);
}

TEST(LengthTest, CountsToTheTerminatorOrTheMaximum) {
  EXPECT_EQ(StrLenBounded("hello", 100), 5u);
  EXPECT_EQ(StrLenBounded("hello", 3), 3u);
  EXPECT_EQ(StrLenBounded("", 3), 0u);
  EXPECT_EQ(StrLenBounded(nullptr, 3), 0u);
  // The largest possible maximum must still end at the terminator; adding it to the start pointer
  // would overflow.
  EXPECT_EQ(StrLenBounded("hello", SIZE_MAX), 5u);
  EXPECT_EQ(WStrLenBounded(u"h\u00e9llo", 100), 5u);
  EXPECT_EQ(WStrLenBounded(u"hello", 2), 2u);
  EXPECT_EQ(WStrLenBounded(nullptr, 2), 0u);
  EXPECT_EQ(Ucs4LenBounded(U"\U0001F600x", 100), 2u);
  EXPECT_EQ(Ucs4LenBounded(nullptr, 100), 0u);
}

TEST(FindEndTest, FirstTerminatorLastUnitOrBegin) {
  char text[] = {'a', 'b', 0, 'c', 0};
  EXPECT_EQ(StrFindEnd(text, text + 5), text + 2);
  // No terminator before the last unit: the last unit.
  char full[] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(StrFindEnd(full, full + 4), full + 3);
  // The last unit itself is not searched.
  char late[] = {'a', 'b', 'c', 0};
  // Index 3 comes back because it is the last unit, not because it holds a zero; the full array
  // above gives the same answer without one.
  EXPECT_EQ(StrFindEnd(late, late + 4), late + 3);
  // Ranges with no unit before the last one, and null, give begin.
  EXPECT_EQ(StrFindEnd(full, full + 1), full);
  EXPECT_EQ(StrFindEnd(full + 2, full + 1), full + 2);
  EXPECT_EQ(StrFindEnd(static_cast<char*>(nullptr), full + 4), nullptr);

  const WCHAR wide[] = {u'a', 0, u'b'};
  EXPECT_EQ(WStrFindEnd(wide, wide + 3), wide + 1);
  // A range of one unit has nothing to search, so begin comes back although it holds 'b' and no
  // terminator.
  EXPECT_EQ(WStrFindEnd(wide + 2, wide + 3), wide + 2);
  const char32_t ucs[] = {U'a', U'b', U'c'};
  EXPECT_EQ(Ucs4FindEnd(ucs, ucs + 3), ucs + 2);
}

TEST(FindCharTest, SearchesBeforeTheTerminatorWithinTheRange) {
  const char text[] = "key=value";
  EXPECT_EQ(StrFindChar(text, text + sizeof text, '='), text + 3);
  EXPECT_EQ(StrFindChar(text, text + 3, '='), nullptr);  // end is exclusive
  EXPECT_EQ(StrFindChar(text, text + sizeof text, '#'), nullptr);
  // The terminator ends the search and is not itself a match, so looking for zero finds nothing.
  EXPECT_EQ(StrFindChar(text, text + sizeof text, 0), nullptr);
  EXPECT_EQ(StrFindChar(text + 4, text, 'v'), nullptr);
  EXPECT_EQ(StrFindChar(static_cast<const char*>(nullptr), text, 'k'), nullptr);
  const char hidden[] = {'a', 0, 'b'};
  // 'b' lies inside the range but behind a terminator, which hides it.
  EXPECT_EQ(StrFindChar(hidden, hidden + 3, 'b'), nullptr);
}

// Runs the native-text dispatchers in either mode of the system record.
class NativeTextTest : public ::testing::TestWithParam<bool> {
 protected:
  // OsVersionInit runs before the save and the override; run afterwards, it could replace the
  // forced mode with its own.
  void SetUp() override {
    OsVersionInit();
    savedWide_ = OsSysInfo.wideMode;
    OsSysInfo.wideMode = GetParam() ? 1 : 0;
  }
  // OsSysInfo is shared by the whole process, so a forced mode left behind would reach later
  // tests.
  void TearDown() override { OsSysInfo.wideMode = savedWide_; }
  bool Wide() const { return GetParam(); }

 private:
  std::uint8_t savedWide_ = 0;
};

TEST_P(NativeTextTest, ConvertsByTheWideMode) {
  // A native text "caf\u00e9" in the current mode (the code page is 1252 by default).
  const WCHAR wideText[] = u"caf\u00e9";
  const char narrowText[] = "caf\xe9";
  const void* native = Wide() ? static_cast<const void*>(wideText) : narrowText;
  // The 5 is added to a typed pointer before the cast, so it steps over five units in either mode:
  // four characters and the terminator cell.
  const void* nativeEnd = Wide() ? static_cast<const void*>(wideText + 5) : narrowText + 5;
  // Byte 0xE9 is an e with acute only under a page such as 1252; with another page the comparisons
  // below would mean nothing, so the test stops here.
  ASSERT_EQ(GetACP(), 1252u);

  EXPECT_EQ(TStrLenBounded(native, 100), 4u);

  char cp[8];
  char* cpEnd = TStrToCp(cp, cp + 8, native, nativeEnd);
  EXPECT_EQ(std::string(cp, cpEnd), "caf\xe9");

  WCHAR utf16[8];
  WCHAR* utf16End = TStrToUtf16(utf16, utf16 + 8, native, nativeEnd);
  EXPECT_EQ(std::u16string(utf16, utf16End), u"caf\u00e9");

  // In wide mode this char array receives WCHAR units and is read back as such, so it needs their
  // alignment.
  alignas(4) char out[16];
  void* outEnd = Utf16ToTStr(out, out + sizeof out, wideText, wideText + 5);
  if (Wide()) {
    EXPECT_EQ(static_cast<WCHAR*>(outEnd) - reinterpret_cast<WCHAR*>(out), 4);
    EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(out)), u"caf\u00e9");
  } else {
    EXPECT_STREQ(out, "caf\xe9");
  }

  outEnd = CpToTStr(out, out + sizeof out, narrowText, narrowText + 5);
  if (Wide()) {
    EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(out)), u"caf\u00e9");
  } else {
    EXPECT_STREQ(out, "caf\xe9");
  }

  // Copies between native texts cut like StrCopyN.
  outEnd = TStrCopyN(out, out + sizeof out, native,
                     Wide() ? static_cast<const void*>(wideText + 3)
                            : static_cast<const void*>(narrowText + 3));
  // The source range covers c, a and f, and the cell of f counts as the terminator, so two
  // characters arrive.
  if (Wide()) {
    EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(out)), u"ca");
  } else {
    EXPECT_STREQ(out, "ca");
  }

  const char ascii[] = "a\xe9z";
  // Byte 0xE9 is outside ASCII and becomes 'X' in both modes, whatever the code page says about
  // it.
  AsciiToTStr(out, out + sizeof out, ascii, ascii + 4);
  if (Wide()) {
    EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(out)), u"aXz");
  } else {
    EXPECT_STREQ(out, "aXz");
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, NativeTextTest, ::testing::Bool(),
                         [](const auto& param_info) {
                           return param_info.param ? "Wide" : "Narrow";
                         });

}  // namespace
