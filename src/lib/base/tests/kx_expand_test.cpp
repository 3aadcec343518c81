#include "lib/base/kx_expand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/error.h"

namespace {

constexpr WCHAR kWideCanary = 0xCCCC;

// An environment block: the entries, each terminated, and an empty text at the end.
std::u16string Block(std::initializer_list<const char16_t*> entries) {
  std::u16string block;
  for (const char16_t* entry : entries) {
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

struct Expansion {
  bool ok;
  std::u16string text;  // the buffer read up to its first zero
  DWORD error;
};

// Expands `text` in a buffer of exactly `size` units with canaries behind it.
Expansion Expand(const WCHAR* block, const std::u16string& text, std::size_t size) {
  std::vector<WCHAR> buffer(size + 8, kWideCanary);
  EXPECT_LT(text.size(), size + 1);
  std::copy(text.begin(), text.end(), buffer.begin());
  if (text.size() < size) buffer[text.size()] = 0;
  SetLastError(0);
  const bool ok = WStrExpandVars(block, buffer.data(), buffer.data() + size);
  const DWORD error = GetLastError();
  for (std::size_t i = size; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kWideCanary) << "wrote past the end";
  std::u16string result;
  for (std::size_t i = 0; i < size && buffer[i]; ++i) result += buffer[i];
  return {ok, result, error};
}

const std::u16string kBlock = Block({u"A=1", u"B=%A%2", u"Long=0123456789abcdef", u"P=50%",
                                     u"PP=%%", u"Self=%Self%", u"Grow=x%Grow%", u"=C:=C:\\dir",
                                     u"a=lower", u"A=second"});

struct KxExpandCase {
  const char16_t* text;
  const char16_t* expected;
};

TEST(WStrExpandVarsTest, ExpandsFromABlock) {
  const KxExpandCase cases[] = {
      {u"x%B%y", u"x12y"},  // references inside values are expanded too
      {u"100%%", u"100%"},
      {u"a%b", u"a%b"},  // a lone '%' stays
      {u"%A%%A%", u"11"},
      {u"%A%%", u"1%"},      // the last of an odd number stays
      {u"x%NOPE%y", u"xy"},  // unknown: nothing
      {u"%a%", u"lower"},    // case counts
      {u"%P%!", u"50%!"},    // a lone '%' of a value stays too
      {u"%PP%", u"%"},
      {u"%=C:%", u"C:\\dir"},
      {u"[%Long%]", u"[0123456789abcdef]"},
      {u"no references", u"no references"},
      {u"", u""},
      {u"%A", u"%A"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Expansion e = Expand(kBlock.c_str(), cases[i].text, 64);
    EXPECT_TRUE(e.ok) << "case " << i;
    EXPECT_EQ(e.text, cases[i].expected) << "case " << i;
  }
}

TEST(WStrExpandVarsTest, TheFirstEntryOfANameWins) {
  EXPECT_EQ(Expand(kBlock.c_str(), u"%A%", 16).text, u"1");
}

// "[%Long%]" needs 18 units and the terminator.
TEST(WStrExpandVarsTest, FitsExactlyOrFailsWithInvalidParameter) {
  Expansion e = Expand(kBlock.c_str(), u"[%Long%]", 19);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, u"[0123456789abcdef]");

  e = Expand(kBlock.c_str(), u"[%Long%]", 18);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(e.text, u"[") << "cut at the reference not yet handled";
}

TEST(WStrExpandVarsTest, AFullBufferFailsAtItsFirstReferenceEvenForAShorterValue) {
  // "%A%" and its terminator fill all four cells; the value is shorter than the reference.
  Expansion e = Expand(kBlock.c_str(), u"%A%", 4);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(e.text, u"");

  e = Expand(kBlock.c_str(), u"%A%", 5);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, u"1");

  // Without references a full buffer is fine.
  e = Expand(kBlock.c_str(), u"abc", 4);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, u"abc");
}

TEST(WStrExpandVarsTest, AFailureKeepsWhatWasExpanded) {
  const Expansion e = Expand(kBlock.c_str(), u"%A%-%Long%-%A%", 20);
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(e.text, u"1-");
}

TEST(WStrExpandVarsTest, SelfReferencesEndInAFailure) {
  for (const char16_t* text : {u"%Self%", u"<%Grow%>"}) {
    const Expansion e = Expand(kBlock.c_str(), text, 4096);
    EXPECT_FALSE(e.ok) << "expanded for ever";
    EXPECT_EQ(e.error, ERROR_INVALID_PARAMETER);
  }
  // The limit counts within one reference: many references to a nested value are fine.
  std::u16string many;
  std::u16string expected;
  for (unsigned i = 0; i < 2 * kKxExpandNestedLimit; ++i) {
    many += u"%B%";
    expected += u"12";
  }
  const Expansion e = Expand(kBlock.c_str(), many, many.size() + 8);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, expected);
}

TEST(WStrExpandVarsTest, BadArguments) {
  WCHAR buffer[8] = u"%A%";
  SetLastError(0);
  EXPECT_FALSE(WStrExpandVars(kBlock.c_str(), nullptr, buffer + 8));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(WStrExpandVars(kBlock.c_str(), buffer, buffer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // No terminator inside the buffer.
  WCHAR unterminated[3] = {u'%', u'A', u'%'};
  SetLastError(0);
  EXPECT_FALSE(WStrExpandVars(kBlock.c_str(), unterminated, unterminated + 3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(unterminated[0], u'%');
}

// The process environment is read, never written. These variables are set while the
// program loads, before main and before any thread exists.
const bool kVariablesSet = [] {
  setenv("PGR_EXPAND_SHORT", "Z\xC3\xBCrich", 1);
  setenv("PGR_EXPAND_LONG", std::string(100, 'v').c_str(), 1);
  setenv("PGR_EXPAND_EMPTY", "", 1);
  setenv("PGR_EXPAND_NESTED", "<%PGR_EXPAND_SHORT%>", 1);
  return true;
}();

class ProcessEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kVariablesSet); }
};

TEST_F(ProcessEnvironmentTest, ExpandsProcessVariables) {
  const KxExpandCase cases[] = {
      {u"%PGR_EXPAND_SHORT%", u"Z\u00FCrich"},
      {u"x%PGR_EXPAND_NESTED%y", u"x<Z\u00FCrich>y"},
      {u"x%PGR_EXPAND_EMPTY%y", u"xy"},  // empty counts as unknown
      {u"x%PGR_EXPAND_NOT_SET%y", u"xy"},
      {u"%pgr_expand_short%", u""},  // names are case-sensitive here
  };
  for (const KxExpandCase& c : cases) {
    const Expansion e = Expand(nullptr, c.text, 256);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.text, c.expected);
  }
}

// The value is read into the free part of the buffer and copied from there while the
// rest of the text moves over it.
TEST_F(ProcessEnvironmentTest, ALongValueFromTheFreePartArrivesIntact) {
  const std::u16string text = u"[%PGR_EXPAND_LONG%] and the rest";
  const std::u16string expected = u"[" + std::u16string(100, u'v') + u"] and the rest";
  const Expansion e = Expand(nullptr, text, text.size() + 1 + 101);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, expected);
}

TEST_F(ProcessEnvironmentTest, AValueTooLongForTheFreePartCountsAsUnknown) {
  const Expansion e = Expand(nullptr, u"[%PGR_EXPAND_LONG%]", 64);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, u"[]");
}

TEST_F(ProcessEnvironmentTest, ThreadsExpandAtTheSameTime) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 500; ++i) {
        WCHAR buffer[64] = u"x%PGR_EXPAND_NESTED%y";
        if (!WStrExpandVars(nullptr, buffer, buffer + 64) || std::u16string(buffer) != u"x<Z\u00FCrich>y") {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

TEST(WStrEnvLookupTest, NamesAndScratch) {
  WCHAR scratch[16];
  const WCHAR* value = WStrEnvLookup(kBlock.c_str(), u"B", scratch, scratch + 16);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::u16string(value), u"%A%2");
  EXPECT_GE(value, kBlock.data()) << "points into the block";
  EXPECT_EQ(WStrEnvLookup(kBlock.c_str(), u"", scratch, scratch + 16), nullptr);
  EXPECT_EQ(WStrEnvLookup(kBlock.c_str(), nullptr, scratch, scratch + 16), nullptr);
  EXPECT_EQ(WStrEnvLookup(kBlock.c_str(), u"Lon", scratch, scratch + 16), nullptr);
  EXPECT_EQ(WStrEnvLookup(kBlock.c_str(), u"B", scratch, scratch), nullptr);
  const std::u16string empty = Block({});
  EXPECT_EQ(WStrEnvLookup(empty.c_str(), u"B", scratch, scratch + 16), nullptr);
}

// ---- Number parsing on UTF-16 text ----

struct WideCase {
  const char16_t* text;
  std::int32_t radixWord;
  std::uint32_t expected;
  int endOffset;
};

TEST(WStrToU32Test, ParsesAsTheNarrowParser) {
  const WideCase cases[] = {
      {u"  42x", 10, 42, 4},
      {u"0x1F", 0, 31, 4},
      {u"089", 0, 0, 1},
      {u"1_000_000", 10, 1000000, 9},
      {u"4_294_967_296", 10, 4, 1},
      {u"70000", 0x100A, 0, 0},
      {u"0102", 61, 0x0201, 4},
      {u"TWFu", 63, 0x6E614D, 4},
  };
  for (const WideCase& c : cases) {
    const WCHAR* end = nullptr;
    EXPECT_EQ(WStrToU32(c.text, &end, c.radixWord), c.expected) << c.endOffset;
    EXPECT_EQ(end - c.text, c.endOffset);
  }
}

TEST(WStrToU32Test, UnitsBeyondAscii) {
  const WideCase cases[] = {
      {u"\uFFFE42", 10, 42, 3},           // passed over before the number
      {u"4\uFFFE2", 10, 42, 3},           // and inside it
      {u"0\uFFFEx1F", 0, 31, 5},
      {u"\u00A042", 10, 0, 0},            // no blank
      {u"12\u0663", 10, 12, 2},           // no digit
      {u"\u0131", 10, 0, 0},              // the low byte is '1', the unit is not
      {u"\uFF0B5", 10, 0, 0},
      {u"1\uFFFF2", 61, 0x12, 3},         // reads as 127: not in the alphabet
      {u"\uFFFF", 1, 0x80, 1},            // in a bit string, a 1
      {u"1\uFFFE1", 0x201, 3, 3},         // U+FFFE is no bit
      {u"\u00E9", 1, 0x80, 1},
  };
  for (const WideCase& c : cases) {
    const WCHAR* end = nullptr;
    EXPECT_EQ(WStrToU32(c.text, &end, c.radixWord), c.expected) << c.endOffset;
    EXPECT_EQ(end - c.text, c.endOffset);
  }
}

TEST(WStrToIntTest, SignedAndWideResults) {
  const WCHAR* end = nullptr;
  EXPECT_EQ(static_cast<std::int64_t>(WStrToInt(64, true, u" -9223372036854775808", &end, 10)), INT64_MIN);
  EXPECT_EQ(WStrToInt(32, true, u"-2147483649", &end, 10), 0u);
  const WCHAR text[] = u"123456";
  end = text + 2;
  EXPECT_EQ(WStrToInt(32, false, text, &end, 0x40 | 10), 12u);
  EXPECT_EQ(end, text + 2);
}

}  // namespace
