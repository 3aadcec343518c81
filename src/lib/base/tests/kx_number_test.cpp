#include "lib/base/kx_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

enum class NumberKind { I32, U32, I64, U64 };

struct NumberCase {
  const char* text;
  std::int32_t radixWord;
  NumberKind kind;
  std::uint64_t expected;  // signed results sign-extended to 64 bits
  int endOffset;           // where the end pointer must stand
};

constexpr std::uint64_t S(std::int64_t value) { return static_cast<std::uint64_t>(value); }

std::uint64_t Parse(NumberKind kind, const char* text, const char** end, std::int32_t radixWord) {
  switch (kind) {
    case NumberKind::I32: return S(StrToI32(text, end, radixWord));
    case NumberKind::U32: return StrToU32(text, end, radixWord);
    case NumberKind::I64: return S(StrToI64(text, end, radixWord));
    case NumberKind::U64: return StrToU64(text, end, radixWord);
  }
  return 0;
}

void Check(const NumberCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const NumberCase& c = cases[i];
    const char* end = nullptr;
    EXPECT_EQ(Parse(c.kind, c.text, &end, c.radixWord), c.expected)
        << '"' << c.text << "\" radix word 0x" << std::hex << c.radixWord;
    EXPECT_EQ(end - c.text, c.endOffset) << '"' << c.text << '"';
  }
}

template <std::size_t N>
void Check(const NumberCase (&cases)[N]) {
  Check(cases, N);
}

TEST(StrToIntTest, SignsBlanksAndEnds) {
  const NumberCase cases[] = {
      {"  -42x", 10, NumberKind::I32, S(-42), 5},
      {"-42", 10, NumberKind::U32, 0, 0},  // no sign without a sign
      {"+42", 10, NumberKind::U32, 0, 0},
      {"+42", 10, NumberKind::I32, 42, 3},
      {"- \t42", 10, NumberKind::I32, S(-42), 5},  // blanks after the sign are taken
      {"\t\r\n 7 ", 10, NumberKind::U32, 7, 5},
      {"", 10, NumberKind::U32, 0, 0},
      {"   ", 10, NumberKind::U32, 0, 0},
      {"-", 10, NumberKind::I32, 0, 0},
      {"x12", 10, NumberKind::U32, 0, 0},
      {"12abc", 10, NumberKind::U32, 12, 2},
      {"5", 37, NumberKind::U32, 0, 0},  // radixes 37 to 59 read nothing
      {"5", 59, NumberKind::U32, 0, 0},
  };
  Check(cases);
}

TEST(StrToIntTest, RadixDetection) {
  const NumberCase cases[] = {
      {"0x1F", 0, NumberKind::U32, 31, 4},      {"0X1f", 0, NumberKind::U32, 31, 4},
      {"-0x10", 0, NumberKind::I32, S(-16), 5}, {"017", 0, NumberKind::U32, 15, 3},
      {"08", 0, NumberKind::U32, 8, 2},  // cannot be octal: decimal
      {"09_", 0, NumberKind::U32, 9, 2},        {"0_8", 0, NumberKind::U32, 8, 3},
      {"089", 0, NumberKind::U32, 0, 1},  // octal: the 8 ends it after the 0
      {"08_9", 0, NumberKind::U32, 0, 1},       {"0", 0, NumberKind::U32, 0, 1},
      {"00", 0, NumberKind::U32, 0, 2},         {"42", 0, NumberKind::U32, 42, 2},
      {"0x", 0, NumberKind::U32, 0, 0},  // a prefix without digits is no number
      {"0xG", 0, NumberKind::U32, 0, 0},        {"0x1F", 16, NumberKind::U32, 31, 4},
      {"1F", 16, NumberKind::U32, 31, 2},       {"0x1F", 10, NumberKind::U32, 0, 1},
      {"0x1F", 61, NumberKind::U32, 31, 4},  // the prefix turns the hexadecimal alphabet into
                                             // digits
      {"1011", 2, NumberKind::U32, 11, 4},      {"1012", 2, NumberKind::U32, 5, 3},
      {"zZ", 36, NumberKind::U32, 1295, 2},
  };
  Check(cases);
}

TEST(StrToIntTest, GroupSeparators) {
  const NumberCase cases[] = {
      {"1_000_000", 10, NumberKind::U32, 1000000, 9},
      {"1__0", 10, NumberKind::U32, 1, 1},  // a second '_' ends the number before the first
      {"1_", 10, NumberKind::U32, 1, 1},
      {"_1", 10, NumberKind::U32, 0, 0},
      {"-1_000", 10, NumberKind::I32, S(-1000), 6},
      {"FFFF_FFFF", 16, NumberKind::U32, 0xFFFFFFFFu, 9},
      {"4_294_967_295", 10, NumberKind::U32, 4294967295u, 13},
      {"1_000_000_000", 10, NumberKind::U32, 1000000000u, 13},
      // A number too large gives its first group.
      {"4_294_967_296", 10, NumberKind::U32, 4, 1},
      {"-2_147_483_649", 10, NumberKind::I32, S(-2), 2},
      {"1_0000_0000", 16, NumberKind::U32, 1, 1},
      // More digits than the largest value has: too large, even though the value fits.
      {"0_000_000_000_1", 10, NumberKind::U32, 0, 1},
      {"00000000000001", 10, NumberKind::U32, 1, 14},  // without groups, leading zeros are fine
  };
  Check(cases);
}

TEST(StrToIntTest, RangesAndOverflow) {
  const NumberCase cases[] = {
      {"99999999999", 10, NumberKind::U32, 0, 0},
      {"4294967295", 10, NumberKind::U32, 4294967295u, 10},
      {"4294967296", 10, NumberKind::U32, 0, 0},
      {"2147483647", 10, NumberKind::I32, 2147483647, 10},
      {"2147483648", 10, NumberKind::I32, 0, 0},
      {"-2147483648", 10, NumberKind::I32, S(INT32_MIN), 11},
      {"-2147483649", 10, NumberKind::I32, 0, 0},
      {"18446744073709551615", 10, NumberKind::U64, UINT64_MAX, 20},
      {"18446744073709551616", 10, NumberKind::U64, 0, 0},  // wraps
      {"99999999999999999999", 10, NumberKind::U64, 0, 0},  // beyond the largest value / radix
      {"9223372036854775807", 10, NumberKind::I64, S(INT64_MAX), 19},
      {"9223372036854775808", 10, NumberKind::I64, 0, 0},
      {"-9223372036854775808", 10, NumberKind::I64, S(INT64_MIN), 20},
      {"FFFFFFFFFFFFFFFF", 16, NumberKind::U64, UINT64_MAX, 16},
      {"1FFFFFFFFFFFFFFFF", 16, NumberKind::U64, 0, 0},
  };
  Check(cases);
}

TEST(StrToIntTest, BitWidthsOfTheRadixWord) {
  const NumberCase cases[] = {
      {"70000", 0x100A, NumberKind::U32, 0, 0},
      {"65535", 0x100A, NumberKind::U32, 65535, 5},
      {"65536", 0x100A, NumberKind::U32, 0, 0},
      {"32767", 0x100A, NumberKind::I32, 32767, 5},
      {"-32768", 0x100A, NumberKind::I32, S(-32768), 6},
      {"32768", 0x100A, NumberKind::I32, 0, 0},
      {"2147483647", 0x1F0A, NumberKind::U32, 2147483647, 10},
      {"2147483648", 0x1F0A, NumberKind::U32, 0, 0},
      {"4294967295", 0x200A, NumberKind::U32, 4294967295u, 10},
      {"4294967295", 0x210A, NumberKind::U32, 4294967295u,
       10},  // wider than the result: full width
      {"4294967296", 0x210A, NumberKind::U64, 4294967296u, 10},
      {"8589934592", 0x210A, NumberKind::U64, 0, 0},
      {"255", 0x800, NumberKind::U32, 255, 3},
      {"256", 0x800, NumberKind::U32, 0, 0},
      {"0xff", 0x800, NumberKind::U32, 255, 4},
      // A first group too wide for the width is no number either.
      {"25_0", 0x80A, NumberKind::U32, 250, 4},
      {"25_00", 0x80A, NumberKind::U32, 25, 2},
      {"300_000", 0x80A, NumberKind::U32, 0, 0},
  };
  Check(cases);
}

TEST(StrToIntTest, NegativeRadixWordSwapsSignedness) {
  const NumberCase cases[] = {
      {"-5", -10, NumberKind::U32, 0xFFFFFFFBu, 2},   {"-5", -10, NumberKind::I32, 0, 0},
      {"0x10", -1, NumberKind::U32, 16, 4},  // radix 1 becomes detection
      {"-0x10", -1, NumberKind::U32, 0xFFFFFFF0u, 5}, {"-1", -0x100A, NumberKind::U64, S(-1), 2},
      {"-32769", -0x100A, NumberKind::U64, 0, 0},
  };
  Check(cases);
}

TEST(StrToIntTest, EndGivenOnEntry) {
  const char* text = "12345";
  const char* end = text + 3;
  EXPECT_EQ(StrToU32(text, &end, 0x40 | 10), 123u);
  EXPECT_EQ(end, text + 3);

  // Address parts: detection, 8 bits, the text cut before the dot.
  const char* address = "192.168";
  end = address + 3;
  EXPECT_EQ(StrToU32(address, &end, 0x840), 192u);
  EXPECT_EQ(end, address + 3);
  end = address + 2;
  EXPECT_EQ(StrToU32(address, &end, 0x840), 19u);

  // The terminator still ends the text before a later limit.
  const char digits[] = "7\0" "99";
  end = digits + 4;
  EXPECT_EQ(StrToU32(digits, &end, 0x40 | 10), 7u);
  EXPECT_EQ(end, digits + 1);

  // Without bit 6 the pointer's entry value is ignored.
  end = text + 1;
  EXPECT_EQ(StrToU32(text, &end, 10), 12345u);
  EXPECT_EQ(end, text + 5);
}

TEST(StrToIntTest, NullTextAndNullEnd) {
  const char* end = "x";
  EXPECT_EQ(StrToU32(nullptr, &end, 10), 0u);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(StrToU32("77", nullptr, 10), 77u);
  EXPECT_EQ(StrToU32("77", nullptr, 0x40 | 10), 77u) << "no end to take a limit from";
}

TEST(StrToIntTest, BitStrings) {
  const NumberCase cases[] = {
      {"1", 1, NumberKind::U32, 0x80,
       1},  // missing bits are zero at the low end; first byte lowest
      {"1000000000000001", 1, NumberKind::U32, 0x0180, 16},
      {"1\r\n1", 1, NumberKind::U32, 0xC0, 4},   // control characters are skipped
      {" 0Oo-_x", 1, NumberKind::U32, 0x02, 7},  // these read as 0, anything else as 1
      {"10000001", 0x801, NumberKind::U32, 0x81, 8},
      {"111111111", 0x801, NumberKind::U32, 0xFF, 8},  // stops at the width
      {"", 1, NumberKind::U32, 0, 0},
      {"-1", 1, NumberKind::I32, 0x40, 2},  // never signed
      {"1000000000000000000000000000000000000000000000000000000000000001", 1, NumberKind::U64,
       0x0100000000000080ull, 64},
      {"10000000000000000000000000000000000000000000000000000000000000001", 1, NumberKind::U64,
       0x80, 64},
      {"111111111111", 0xC01, NumberKind::U32, 0xFFF, 12},
  };
  Check(cases);
}

TEST(StrToIntTest, Base32DigitsAlphabet) {
  const NumberCase cases[] = {
      {"1", 60, NumberKind::U32, 1, 1},
      {"01", 60, NumberKind::U32, 32, 2},  // the first character is lowest
      {"Zz", 60, NumberKind::U32, 31 | (31 << 5), 2},
      {"OIJL", 60, NumberKind::U32, 0 | (1 << 5) | (1 << 10) | (1 << 15), 4},
      {"1-2", 60, NumberKind::U32, 1 | (2 << 5), 3},  // foreign characters are passed over
      {"0000003", 60, NumberKind::U32, 0xC0000000u, 7},
      {"0000007", 60, NumberKind::U32, 0, 0},  // bits beyond 32 must be zero
      {"ZZZZZZZZ", 60, NumberKind::U64, 0xFFFFFFFFFFull, 8},
      {"ZZZZZZZZ1", 60, NumberKind::U64, 0xFFFFFFFFFFull, 8},  // at most 40 bits
      {"-1", 60, NumberKind::I32, S(-1), 2},
  };
  Check(cases);
}

TEST(StrToIntTest, HexadecimalBytesAlphabet) {
  const NumberCase cases[] = {
      {"0102", 61, NumberKind::U32, 0x0201, 4},
      {"abCD", 61, NumberKind::U32, 0xCDAB, 4},
      {"12 34", 61, NumberKind::U32, 0x3412, 5},
      {"OL", 61, NumberKind::U32, 0x01, 2},
      {"A", 61, NumberKind::U32, 0x0A, 1},
      {"ABC=", 61, NumberKind::U32, 0xC0AB, 4},  // the pad completes the byte
      {"0123456789ABCDEF", 61, NumberKind::U64, 0xEFCDAB8967452301ull, 16},
      {"0123456789ABCDEF01", 61, NumberKind::U64, 0xEFCDAB8967452301ull, 16},
      {"11223344", 61, NumberKind::U32, 0x44332211u, 8},
      {"1122334455", 61, NumberKind::U32, 0x44332211u, 8},
      {"xyz", 61, NumberKind::U32, 0, 0},
  };
  Check(cases);
}

TEST(StrToIntTest, Base32BytesAlphabet) {
  const NumberCase cases[] = {
      {"ME======", 62, NumberKind::U64, 0x61, 8},                     // "a"
      {"MZXW6===", 62, NumberKind::U64, 0x6F6F66, 8},                 // "foo"
      {"mzxw6ytb", 62, NumberKind::U64, 0x61626F6F66ull, 8},          // "fooba"
      {"MZXW6YTBOI======", 62, NumberKind::U64, 0x61626F6F66ull, 8},  // at most 40 bits
      {"AAAAAAI", 62, NumberKind::U32, 0x01000000, 7},  // 35 bits for 32: the surplus is zero
      {"AAAAAAH", 62, NumberKind::U32, 0, 0},           // and must be
  };
  Check(cases);
  const char* end = nullptr;
  EXPECT_EQ(StrToU64("GB1O", &end, 62), StrToU64("GBLO", &end, 62));
}

TEST(StrToIntTest, Base64BytesAlphabet) {
  const NumberCase cases[] = {
      {"QQ==", 63, NumberKind::U32, 0x41, 4},
      {"TWFu", 63, NumberKind::U32, 0x6E614D, 4},
      {"Zm9vYmFy", 63, NumberKind::U64, 0x7261626F6F66ull, 8},
      {"Zm9vYmFy", 63, NumberKind::U32, 0x6F6F66, 4},  // at most 24 bits for 32
      {"+w==", 63, NumberKind::U32, 0xFB, 4},
      {"-w==", 63, NumberKind::U32, 0xFB, 4},
      {"_w==", 63, NumberKind::U32, 0xFF, 4},
      {"~w==", 63, NumberKind::U32, 0xFF, 4},
      {"+w==", 63, NumberKind::I32, 0xFB, 4},       // never signed: '+' is a character
      {"QUI", 0x103F, NumberKind::U32, 0x4241, 3},  // 18 bits for 16: the surplus is zero
      {"QUJ", 0x103F, NumberKind::U32, 0, 0},       // and must be
  };
  Check(cases);
}

}  // namespace
