// CString: parts, search, trimming, case, formatting with Windows widths, comparison,
// resource strings and the buffer protocol.

#include "platform/ui/afx_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx_app.h"
#include "platform/ui/resource.h"

namespace {

// Checks CString mostly through tables of named cases, where a callable produces a string and the
// result is compared with the expected UTF-16 text, so a failure prints the name of the case.
// Indices and lengths count code units, and many cases sit just outside the valid range to pin
// down how arguments are clamped. The buffer test depends on its order of calls, since a raw
// pointer is taken, written through and released in turn. The last test switches the current
// resource handle to its own module and puts the previous one back at the end.
struct StringCase {
  const char* what;
  std::function<CString()> run;
  const char16_t* expected;
};

TEST(UiAfxString, OperationsGiveWhatTheWindowCodeExpects) {
  // Positions used below: the last backslash is at 7, the file name starts at 8, the last dot is
  // at 18, and the length is 21. So Mid(18, 50) has only the 3 characters ".gz" left to give.
  const CString path(u"C:\\Data\\Report.tar.gz");
  // The lambdas capture path by reference, so the table must be run within this scope. In the
  // upper-case row ß stays as it is, because the conversion does not lengthen the text to "SS".
  const std::vector<StringCase> cases = {
      {"Left within", [&] { return path.Left(2); }, u"C:"},
      {"Left beyond the end is the whole", [&] { return path.Left(99); },
       u"C:\\Data\\Report.tar.gz"},
      {"Left negative is empty", [&] { return path.Left(-1); }, u""},
      {"Right", [&] { return path.Right(3); }, u".gz"},
      {"Right beyond the end is the whole", [&] { return CString(u"ab").Right(5); }, u"ab"},
      {"Mid to the end", [&] { return path.Mid(8); }, u"Report.tar.gz"},
      {"Mid with count", [&] { return path.Mid(8, 6); }, u"Report"},
      {"Mid count past the end clamps", [&] { return path.Mid(18, 50); }, u".gz"},
      {"Mid start past the end is empty", [&] { return path.Mid(40, 2); }, u""},
      {"Mid negative start counts from 0", [&] { return path.Mid(-3, 2); }, u"C:"},
      {"file name after the last backslash", [&] { return path.Mid(path.ReverseFind(u'\\') + 1); },
       u"Report.tar.gz"},
      {"title up to the last dot",
       [&] {
         // name is "Report.tar.gz" with its last dot at 10, so Left(10) drops only the final
         // extension.
         CString name = path.Mid(path.ReverseFind(u'\\') + 1);
         return name.Left(name.ReverseFind(u'.'));
       },
       u"Report.tar"},
      {"Trim blanks of both ends", [] { return CString(u" \t a b \r\n").Trim(); }, u"a b"},
      {"TrimLeft a character", [] { return CString(u"xxaxx").TrimLeft(u'x'); }, u"axx"},
      {"TrimRight a set", [] { return CString(u"a.;.;").TrimRight(u";."); }, u"a"},
      {"MakeUpper beyond ASCII", [] { return CString(u"straße äöü").MakeUpper(); }, u"STRAßE ÄÖÜ"},
      {"MakeLower", [] { return CString(u"ÀBC-Ж").MakeLower(); }, u"àbc-ж"},
      {"Replace a substring, growing",
       [] {
         CString s(u"a-b-c");
         // The replacement contains the search text, so the search has to go on after what was
         // inserted. Scanning it again would never finish.
         s.Replace(u"-", u"--");
         return s;
       },
       u"a--b--c"},
      {"Replace with nothing",
       [] {
         CString s(u"a, b, c");
         // A null replacement counts as an empty one, which turns Replace into removal.
         s.Replace(u", ", nullptr);
         return s;
       },
       u"abc"},
      {"Insert clamps the index",
       [] {
         CString s(u"ab");
         // Index 10 is past the length of 2 and appends, giving "ab!". Index -4 then becomes 0,
         // giving ">ab!".
         s.Insert(10, u"!");
         s.Insert(-4, u'>');
         return s;
       },
       u">ab!"},
      {"Delete past the end",
       [] {
         CString s(u"abcdef");
         // Only two characters follow index 4, so the count of 10 is cut to 2.
         s.Delete(4, 10);
         return s;
       },
       u"abcd"},
      {"concatenation", [] { return CString(u"a") + u"b" + CString(u"c") + u'd'; }, u"abcd"},
      {"UTF-8 construction", [] { return CString("Größe €"); }, u"Größe €"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(c.run().str(), std::u16string(c.expected)) << c.what;
  }
}

TEST(UiAfxString, SearchGivesCodeUnitIndicesAndMinusOne) {
  const CString s(u"one two one");
  EXPECT_EQ(s.Find(u'o'), 0);
  // The start index is included in the search but the result still counts from the beginning of
  // the string: from 1 on, the next o is the one in "two", at 6.
  EXPECT_EQ(s.Find(u'o', 1), 6);
  EXPECT_EQ(s.Find(u"one", 1), 8);
  EXPECT_EQ(s.Find(u"three"), -1);
  EXPECT_EQ(s.Find(u'o', 50), -1);
  EXPECT_EQ(s.ReverseFind(u'o'), 8);
  EXPECT_EQ(s.ReverseFind(u'x'), -1);
  // The position in the text decides, not the order in the set: t at 4 comes before w at 5,
  // although w is listed first.
  EXPECT_EQ(s.FindOneOf(u"wt"), 4);
  EXPECT_EQ(CString().Find(u""), 0);
}

// run gets an empty string and formats into it; a case that needs earlier text assigns it first.
struct FormatCase {
  const char* what;
  std::function<void(CString&)> run;
  const char16_t* expected;
};

TEST(UiAfxString, FormatReadsArgumentsWithWindowsWidths) {
  // Too large for a signed 32-bit value, so reading it as signed would print a negative number.
  // Reading 64 bits for %lu, as where long is that wide, would not match the DWORD passed either.
  const DWORD bigDword = 4000000000u;
  // Needs more than 32 bits: the full value is 4886718345, while its low half alone would print
  // 591751049.
  const std::uint64_t big64 = 0x123456789ull;
  const std::vector<FormatCase> cases = {
      {"wide %s, %d and %%", [](CString& s) { s.Format(u"%s has %d%%", u"disk", -5); },
       u"disk has -5%"},
      {"%lu reads a 32-bit DWORD",
       [&](CString& s) { s.Format(u"%lu|%lu", bigDword, static_cast<DWORD>(7)); }, u"4000000000|7"},
      {"%u of a negative int", [](CString& s) { s.Format(u"%u", -1); }, u"4294967295"},
      {"%x and %08X", [](CString& s) { s.Format(u"%x %08X", 255u, 0xBEEFu); }, u"ff 0000BEEF"},
      {"%I64d and %lld", [&](CString& s) { s.Format(u"%I64d %lld", big64, big64); },
       u"4886718345 4886718345"},
      {"width and left alignment of a string",
       [](CString& s) { s.Format(u"[%5s][%-4s]", u"ab", u"c"); }, u"[   ab][c   ]"},
      {"precision cuts a string", [](CString& s) { s.Format(u"%.3s", u"abcdef"); }, u"abc"},
      {"narrow %hs is UTF-8", [](CString& s) { s.Format(u"%hs!", "Grüße"); }, u"Grüße!"},
      {"%c takes a WCHAR", [](CString& s) { s.Format(u"%c%c", u'é', u'x'); }, u"éx"},
      {"null string", [](CString& s) { s.Format(u"<%s>", static_cast<const char16_t*>(nullptr)); },
       u"<(null)>"},
      {"double", [](CString& s) { s.Format(u"%.2f", 2.5); }, u"2.50"},
      {"star width", [](CString& s) { s.Format(u"%*d", 4, 7); }, u"   7"},
      {"AppendFormat keeps the text",
       [](CString& s) {
         s = u"n=";
         s.AppendFormat(u"%d", 3);
       },
       u"n=3"},
      {"FormatMessage inserts", [](CString& s) { s.FormatMessage(u"%2 then %1", u"a", u"b"); },
       u"b then a"},
  };
  for (const FormatCase& c : cases) {
    CString s;
    c.run(s);
    EXPECT_EQ(s.str(), std::u16string(c.expected)) << c.what;
  }
}

TEST(UiAfxString, ComparisonIsOrdinalOrWithoutCase) {
  EXPECT_EQ(CString(u"abc").Compare(u"abc"), 0);
  // Where one string is the beginning of the other, the shorter one sorts first.
  EXPECT_LT(CString(u"ab").Compare(u"abc"), 0);
  EXPECT_GT(CString(u"b").Compare(u"abc"), 0);
  EXPECT_LT(CString(u"B").Compare(u"a"), 0);  // ordinal: upper case first
  EXPECT_EQ(CString(u"ÄBC").CompareNoCase(u"äbc"), 0);
  // Tells the two comparisons apart. Without case "abc" is the beginning of "ABCD" and sorts
  // first, while an ordinal comparison would put it last, since a (97) is above A (65).
  EXPECT_LT(CString(u"abc").CompareNoCase(u"ABCD"), 0);
  EXPECT_GT(CString(u"abcd").CompareNoCase(u"ABC"), 0);
  EXPECT_TRUE(CString(u"x") == u"x");
  EXPECT_TRUE(CString(u"x") != CString(u"y"));
}

TEST(UiAfxString, BufferProtocolKeepsTextAndTakesTheNewLength) {
  CString s(u"abc");
  WCHAR* buffer = s.GetBuffer(10);
  EXPECT_EQ(std::u16string(buffer, 3), u"abc");  // the text is kept
  // This overwrites the terminator of "abc", so a new zero has to follow at 4 before ReleaseBuffer
  // looks for the end.
  buffer[3] = u'd';
  buffer[4] = 0;
  s.ReleaseBuffer();  // up to the first zero
  EXPECT_EQ(s.str(), u"abcd");
  EXPECT_EQ(s.GetLength(), 4);

  // The pointer is fetched again, because the one from before ReleaseBuffer must no longer be
  // used.
  buffer = s.GetBufferSetLength(6);
  buffer[4] = u'e';
  buffer[5] = u'f';
  // The explicit length wins over what was written: six characters are in the buffer and only five
  // are kept, so the f is lost.
  s.ReleaseBuffer(5);
  EXPECT_EQ(s.str(), u"abcde");
}

// Id 700 exists in both languages with different text and 701 only here, so the text that comes
// back shows which table was used.
const pgr::ui::ResString kStrings1033[] = {{700, u"Connect to %s"}, {701, u"English only"}};
const pgr::ui::ResString kStrings1031[] = {{700, u"Verbinden mit %s"}};
const pgr::ui::ResLanguage kStringLanguages[] = {
    {1033, kStrings1033, 2, nullptr, 0, nullptr, 0, nullptr, 0},
    {1031, kStrings1031, 1, nullptr, 0, nullptr, 0, nullptr, 0},
};
const pgr::ui::ResModule kStringModule{"afx-strings", kStringLanguages, 2};

TEST(UiAfxString, LoadStringAndFormatByIdUseTheResourceModule) {
  const auto instance = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0xA5F0));
  pgr::ui::RegisterResourceModule(kStringModule, instance);
  const HINSTANCE previous = AfxGetResourceHandle();
  AfxSetResourceHandle(instance);

  CString s;
  EXPECT_TRUE(s.LoadString(701));
  EXPECT_EQ(s.str(), u"English only");
  // The unsigned id selects the overload that loads its pattern from the resources and then
  // formats as usual.
  EXPECT_TRUE(s.Format(700u, u"host"));
  EXPECT_EQ(s.str(), u"Connect to host");

  s = u"kept";
  // The two failures differ: Format with an unknown id leaves the string untouched, while
  // LoadString empties it.
  EXPECT_FALSE(s.Format(799u, u"x"));
  EXPECT_EQ(s.str(), u"kept");
  EXPECT_FALSE(s.LoadString(799));
  EXPECT_TRUE(s.IsEmpty());

  // The handle applies beyond this test, so the earlier one is put back before the module it
  // pointed to is unregistered.
  AfxSetResourceHandle(previous);
  pgr::ui::UnregisterResourceModule(instance);
}

}  // namespace
