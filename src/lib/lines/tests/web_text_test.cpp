#include "lib/lines/web_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/lines/os_product.h"
#include "lib/lines/tests/lines_test_support.h"

namespace {

using namespace std::string_literals;

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

using lines_test::Wide;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what peers expect
}

// ---- Percent-encoding ----

struct UrlCase {
  std::string source;
  const char* strict;
  const char* loose;
};

TEST(WebTextUrlEncode, EncodesBytesOutsideEachSet) {
  const UrlCase cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b", "a%20b"},
      {"a&b=c", "a%26b%3Dc", "a&b=c"},
      {"1+1", "1%2B1", "1%2B1"},
      {"50%", "50%25", "50%25"},
      {"%41", "%2541", "%2541"},  // an existing escape is not trusted
      {"/p?x:y", "%2Fp%3Fx%3Ay", "/p?x:y"},
      {"#frag", "%23frag", "%23frag"},
      {"\t\n", "%09%0A", "%09%0A"},
      {"\xE9", "%E9", "%E9"},
      {"\xC3\xA9\xE4\xB8\xAD", "%C3%A9%E4%B8%AD", "%C3%A9%E4%B8%AD"},  // UTF-8 "é中"
      {"a\0b"s, "a%00b", "a%00b"},
      {"", "", ""},
  };
  for (const UrlCase& c : cases) {
    std::string strict, loose;
    KxUrlEncode(c.source, strict, true);
    KxUrlEncode(c.source, loose, false);
    EXPECT_EQ(strict, c.strict) << "source " << c.source;
    EXPECT_EQ(loose, c.loose) << "source " << c.source;
  }
}

// A value put into a query must come back byte for byte and must not be able to add
// parameters or change their shape, whatever bytes it holds.
TEST(WebTextUrlEncode, StrictOutputDecodesToEveryByteAndHoldsNoQuerySyntax) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string encoded;
  KxUrlEncode(all, encoded, true);
  EXPECT_EQ(encoded.find_first_of("&=+?/#: "), std::string::npos);

  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      decoded.push_back(encoded[i]);
      continue;
    }
    ASSERT_LE(i + 2, encoded.size() - 1);
    const int high = HexValue(encoded[i + 1]);
    const int low = HexValue(encoded[i + 2]);
    ASSERT_GE(high, 0) << encoded.substr(i, 3);
    ASSERT_GE(low, 0) << encoded.substr(i, 3);
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  EXPECT_EQ(decoded, all);
}

TEST(WebTextUrlEncode, DestinationMayBeTheSource) {
  std::string text = "t&k=1 2";
  KxUrlEncode(text, text, true);
  EXPECT_EQ(text, "t%26k%3D1%202");
}

TEST(WebTextUrlEncodeWide, UsesTheLooseSetAndAsManyDigitsAsTheUnitNeeds) {
  const struct {
    std::u16string source;
    const char* expected;
  } cases[] = {
      {u"a b/c?d=e&f:g~", "a%20b/c?d=e&f:g~"},
      {u"\u00E9", "%E9"},
      {u"\u0009", "%09"},
      {u"\u0100", "%100"},
      {u"\u0FFF", "%FFF"},
      {u"\u4E2D", "%4E2D"},
      {u"\U0001F600", "%D83D%DE00"},  // a surrogate pair: each unit alone
      {u"%", "%25"},
  };
  for (const auto& c : cases) {
    std::u16string out = u"stale";
    KxUrlEncodeWide(c.source, out);
    EXPECT_EQ(Narrow(out), c.expected);
  }
}

// ---- JSON ----

TEST(WebTextJson, EscapesAsTheStandardSays) {
  const struct {
    std::string source;
    const char* expected;
  } cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"\x01\x1F", "\\u0001\\u001f"},
      {"\0"s, "\\u0000"},
      {"a/b", "a/b"},
      {"\xC3\xA9\x7F", "\xC3\xA9\x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(KxJsonEscape(c.source), c.expected);
}

TEST(WebTextJson, DeviceInfoHasThreeMembersInOrderWithEscapedValues) {
  std::string out = "stale";
  KxJsonWriteDeviceInfo(out, "Desk \"7\"", "Acme\\Co, Box\n", "laptop");
  EXPECT_EQ(out,
            "{\"dev_model\":\"Acme\\\\Co, Box\\n\", \"name\":\"Desk \\\"7\\\"\", "
            "\"kind\":\"laptop\"}");
}

TEST(WebTextJson, DeviceInfoDescribesThisComputer) {
  std::string platform, product, version, kind, model;
  KxOsProductName(platform, product, version, kind, model);
  std::string expected, out;
  KxJsonWriteDeviceInfo(expected, "me", model, kind);
  KxJsonWriteDeviceInfo(out, "me");
  EXPECT_EQ(out, expected);
}

// ---- UTF-8 and UTF-16 ----

TEST(WebTextUtf, ConvertsBothWaysAndStopsAtTheFirstZero) {
  std::u16string cjk;
  for (char16_t u = 0x4E00; u < 0x4E00 + 100; ++u) cjk.push_back(u);
  std::string utf8;
  ASSERT_TRUE(WStringToUtf8(cjk, utf8));
  EXPECT_EQ(utf8.size(), 300u);
  std::u16string back;
  ASSERT_TRUE(Utf8ToWString(utf8, back));
  EXPECT_EQ(back, cjk);

  const std::u16string pair = u"x\U0001F600";
  ASSERT_TRUE(WStringToUtf8(pair, utf8));
  EXPECT_EQ(utf8, "x\xF0\x9F\x98\x80");
  ASSERT_TRUE(Utf8ToWString(utf8, back));
  EXPECT_EQ(back, pair);

  ASSERT_TRUE(Utf8ToWString("ab\0cd"s, back));
  EXPECT_EQ(back, u"ab");

  back = u"stale";
  ASSERT_TRUE(Utf8ToWString("", back));
  EXPECT_TRUE(back.empty());
}

// ---- Numbers ----

struct IntCase {
  const char* text;
  bool ok;
  std::int32_t value;
};

TEST(WebTextNumbers, ReadsALeadingDecimalNumberNarrowAndWide) {
  const IntCase cases[] = {
      {" 42abc", true, 42},
      {"abc", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+ 1", false, 0},
      {"-17", true, -17},
      {"+5", true, 5},
      {"\t 007", true, 7},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"99999999999", true, INT32_MAX},
      {"-99999999999", true, INT32_MIN},
  };
  for (const IntCase& c : cases) {
    std::int32_t narrow = -1, wide = -1;
    EXPECT_EQ(StrToInt(c.text, narrow), c.ok) << c.text;
    EXPECT_EQ(WStrToInt(Wide(c.text), wide), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(narrow, c.value) << c.text;
      EXPECT_EQ(wide, c.value) << c.text;
    }
  }
}

TEST(WebTextNumbers, WritesDecimalTextAtTheLimits) {
  std::string text;
  std::u16string wide;
  ASSERT_TRUE(IntToString(INT32_MIN, text));
  EXPECT_EQ(text, "-2147483648");
  ASSERT_TRUE(IntToWString(INT32_MAX, wide));
  EXPECT_EQ(wide, u"2147483647");
  ASSERT_TRUE(Int64ToString(INT64_MIN, text));
  EXPECT_EQ(text, "-9223372036854775808");
  ASSERT_TRUE(Int64ToString(0, text));
  EXPECT_EQ(text, "0");
}

// ---- Base64 ----

TEST(WebTextBase64, MatchesTheStandardVectorsBothWays) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string text, bytes;
    ASSERT_TRUE(Base64Encode(c.bytes, text));
    EXPECT_EQ(text, c.text);
    ASSERT_TRUE(Base64Decode(c.text, bytes));
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(WebTextBase64, LongInputIsOneLineAndForeignCharactersAreSkipped) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 7));
  std::string text, back;
  ASSERT_TRUE(Base64Encode(bytes, text));
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  ASSERT_TRUE(Base64Decode(text, back));
  EXPECT_EQ(back, bytes);

  ASSERT_TRUE(Base64Decode("Zm9v\r\nYm Fy!", back));
  EXPECT_EQ(back, "foobar");
}

TEST(WebTextBase64, WideFormsUseLittleEndianUnits) {
  std::string text;
  ASSERT_TRUE(Base64EncodeWide(u"ab\u4E2D", text));
  std::string bytes;
  ASSERT_TRUE(Base64Decode(text, bytes));
  EXPECT_EQ(bytes, "a\0b\0\x2D\x4E"s);

  std::u16string wide;
  ASSERT_TRUE(Base64DecodeWide(text, wide));
  EXPECT_EQ(wide, u"ab\u4E2D");

  std::string odd;
  ASSERT_TRUE(Base64Encode("a\0b"s, odd));  // three bytes: the last is half a unit
  ASSERT_TRUE(Base64DecodeWide(odd, wide));
  EXPECT_EQ(wide, u"a");
}

// ---- Splitting, trimming, removing ----

TEST(WebTextSplit, TokensDropEmptyRunsWhileStringsKeepThemAfterTheStart) {
  const struct {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
    std::vector<std::string> strings;
  } cases[] = {
      {",a,,b,", ",", {"a", "b"}, {"a", "", "b", ""}},
      {"/x//y/", "/", {"x", "y"}, {"x", "", "y", ""}},
      {"a;b c", "; ", {"a", "b", "c"}, {"a", "b", "c"}},
      {"abc", ",", {"abc"}, {"abc"}},
      {",,,", ",", {}, {}},
      {"", ",", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitTokens(c.text, c.delimiters), c.tokens) << c.text;
    std::vector<std::string> strings;
    for (const std::u16string& s : SplitString(Wide(c.text), Wide(c.delimiters))) {
      strings.push_back(Narrow(s));
    }
    EXPECT_EQ(strings, c.strings) << c.text;
  }
}

TEST(WebTextEdit, RemovesLowersAndTrims) {
  std::string text = "a-b c-d";
  StrRemoveChars(text, "- ");
  EXPECT_EQ(text, "abcd");
  std::u16string wide = u"{1234-abcd}";
  WStrRemoveChars(wide, u"{}-");
  EXPECT_EQ(wide, u"1234abcd");

  text = "MiXeD 09 \xC9";
  StrToLower(text);
  EXPECT_EQ(text, "mixed 09 \xC9");  // C locale: bytes above 0x7F unchanged

  EXPECT_EQ(StrTrimBlanks("  a b  "), "a b");
  EXPECT_EQ(StrTrimBlanks("\ta\n"), "\ta\n");  // only the blank itself
  EXPECT_EQ(StrTrimBlanks("   "), "");

  const struct {
    std::u16string text;
    std::u16string expected;
  } trims[] = {{u" \r\n \n", u""}, {u"\r\n x y\r\n", u"x y"}, {u"\tx\t", u"\tx\t"}, {u"", u""}};
  for (const auto& t : trims) {
    std::u16string s = t.text;
    StdWStrTrimRight(s);
    EXPECT_EQ(s, t.expected);
  }
}

// ---- Digests ----

TEST(WebTextDigest, NarrowDigestsBytesAndWideDigestsUtf16Le) {
  std::string hex;
  ASSERT_TRUE(KxDigestText("abc", hex));
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(KxDigestText("", hex));
  EXPECT_EQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  KxMd5Hex(u"abc", hex);  // 61 00 62 00 63 00
  EXPECT_EQ(hex, "ce1473cf80c6b3fda8e3dfc006adc315");
}

TEST(WebTextDigest, StreamRestartsOnEachDigestAndTakesPieces) {
  KxMd5Stream md5;
  std::string first, second, pieces;
  md5.Update("junk", 4);  // left over from an unfinished use
  md5.DigestText(first, "abc");
  md5.DigestText(second, "abc");
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(second, first);

  md5.Init();
  md5.Update("a", 1);
  md5.Update("bc", 2);
  md5.Final(pieces);
  EXPECT_EQ(pieces, first);
}

}  // namespace
