/*
 * Runs the text helpers over tables of literal inputs and expected results, so a new case is
 * usually one more row. KxString results go through Wide and are compared as UTF-16, and the tests
 * share no state.
 */
#include "lib/kx/kx_text_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "lib/kx/tests/kx_test_text.h"

namespace {

using kx_test::Wide;

// "1234-56-789" has the right length of eleven but a dash out of place, so length alone does not
// decide.
TEST(TextHelpers, DashedDigitCodes) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"123-456-789", true}, {u"000-000-000", true}, {u"123-456-7890", false},
      {u"123-456-78", false}, {u"1234-56-789", false}, {u"12a-456-789", false},
      {u"123 456 789", false}, {u"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsDashedDigitCode(text), expected);
  EXPECT_FALSE(IsDashedDigitCode(nullptr));
}

TEST(TextHelpers, SplitFromTo) {
  struct Case {
    const char16_t* text;
    bool split;
    const char16_t* from;
    const char16_t* to;
  };
  const Case cases[] = {
      {u"alice:to:bob", true, u"alice", u"bob"},
      {u"a:to:b", false, u"", u"a:to:b"},         // not longer than 6
      {u":to:bobby", false, u"", u":to:bobby"},   // not after the first character
      {u"alice:to:", false, u"", u"alice:to:"},   // nothing after it
      {u"a:to:b:to:c", true, u"a", u"b:to:c"},
      {u"plain text", false, u"", u"plain text"},
  };
  for (const Case& c : cases) {
    // Both start as "old" so that a refused split is seen to write them too: `from` becomes empty
    // and `to` takes the whole text.
    KxString from(u"old"), to(u"old");
    EXPECT_EQ(SplitFromTo(c.text, &from, &to), c.split);
    EXPECT_EQ(IsFromToText(c.text), c.split);
    EXPECT_EQ(Wide(from), c.from);
    EXPECT_EQ(Wide(to), c.to);
  }
}

TEST(TextHelpers, HexDigitsBothWays) {
  EXPECT_EQ(std::u16string(ByteToHex(0x00).data()), u"00");
  EXPECT_EQ(std::u16string(ByteToHex(0xA5).data()), u"A5");
  EXPECT_EQ(std::u16string(ByteToHex(0xFF).data()), u"FF");
  // 16 is the answer for "not a digit". Lower case is refused, and '/', ':' and 'G' are the
  // neighbours of the accepted ranges.
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(HexDigitValue(HexDigit(v)), v);
  EXPECT_EQ(HexDigitValue(u'a'), 16u);
  EXPECT_EQ(HexDigitValue(u'G'), 16u);
  EXPECT_EQ(HexDigitValue(u'/'), 16u);
  EXPECT_EQ(HexDigitValue(u':'), 16u);
}

TEST(TextHelpers, NameCharacters) {
  const std::string refused = "/:;<=>?@[\\]^`{|}~\x7F";
  for (int c = 0; c < 256; ++c) {
    // NUL and the bytes from 0x80 up are not in the list, so they are expected to be accepted.
    const bool expected = refused.find(static_cast<char>(c)) == std::string::npos;
    EXPECT_EQ(IsNameCharacter(static_cast<BYTE>(c)), expected) << c;
  }
}

TEST(UrlDecodeText, PercentEscapesBecomeTheirBytes) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"a%20b", u"a b"},
      {"%C3%A9t%c3%a9", u"\u00e9t\u00e9"},
      {"caf%E9", u"caf\u00e9"},  // a Latin byte, read in the "ANSI" code page
      {"100%", u"100%"},
      {"%zz%4", u"%zz%4"},
      {"plain", u"plain"},
  };
  for (const auto& [text, expected] : cases) {
    // An escape that is malformed ("%zz") or cut short ("%4") stays as written.
    EXPECT_EQ(Wide(UrlDecodeText(KxString(text, true))), expected) << text;
  }
  EXPECT_TRUE(UrlDecodeText(KxString()).IsEmpty());
}

TEST(PadVersionText, NumbersBecomeSortableText) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"1.2.3.4", u"001.002.003.004"},
      {u"15.10", u"015.010.000.000"},
      {u"1.2.3.4.5", u"001.002.003.004"},
      {u"12345.1", u"12345.001.000.000"},
      {u"2.0beta", u"002.000.000.000"},
      {u"", u"000.000.000.000"},
      {u"x", u"000.000.000.000"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Wide(PadVersionText(text)), expected);
  }
  // As plain text "9.1" sorts after "10.0"; padded, "009" sorts before "010".
  EXPECT_LT(Wide(PadVersionText(u"9.1")), Wide(PadVersionText(u"10.0")));
}

}  // namespace
