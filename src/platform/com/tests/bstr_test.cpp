/*
 * Checks BSTR allocation, measuring, reallocation and freeing against the string's memory layout:
 * a 32-bit byte length before the text and a zero after it. Generated text covers zeros and lone
 * surrogates, and fixed cases cover odd byte lengths, null, overlapping reallocation and lengths
 * that do not fit. The raw functions leave each string to the test to free, while the Bstr class
 * owns its string until it is detached.
 */
#include "platform/com/com_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using pgr::com::BstrView;

// Text that mixes ASCII, zeros, BMP letters, surrogate pairs and lone surrogates: a BSTR
// keeps code units, not characters, so every unit must come back.
std::u16string GeneratedText(std::mt19937& rng) {
  std::u16string s;
  // Counts steps, not units: a step that adds a surrogate pair adds two, so 63 steps can give up
  // to 126 units.
  const int n = static_cast<int>(rng() % 64);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 5) {
      case 0: s.push_back(0); break;
      case 1: s.push_back(static_cast<char16_t>(u'a' + rng() % 26)); break;
      // Ends at 0x0100 + 0xCFFF = 0xD0FF, below the surrogates that start at 0xD800.
      case 2: s.push_back(static_cast<char16_t>(0x0100 + rng() % 0xD000)); break;
      case 3:
        s.push_back(static_cast<char16_t>(0xD800 + rng() % 0x400));
        s.push_back(static_cast<char16_t>(0xDC00 + rng() % 0x400));
        break;
      default: s.push_back(static_cast<char16_t>(0xDC00 + rng() % 0x400)); break;
    }
  }
  return s;
}

DWORD Prefix(BSTR b) {
  DWORD length;
  // The pointer addresses the text, so the length lies 4 bytes before it.
  std::memcpy(&length, reinterpret_cast<const BYTE*>(b) - 4, 4);
  return length;
}

TEST(Bstr, RoundTripsGeneratedTextWithItsLayout) {
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937 rng(36);
  for (int round = 0; round < 500; ++round) {
    const std::u16string text = GeneratedText(rng);
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BstrView(b), text);
    EXPECT_EQ(SysStringLen(b), text.size());
    EXPECT_EQ(SysStringByteLen(b), text.size() * 2);
    EXPECT_EQ(Prefix(b), text.size() * 2) << "the byte length sits right before the text";
    EXPECT_EQ(b[text.size()], 0) << "terminating zero";

    // A copy by bytes keeps every unit; a copy through SysAllocString stops at the first zero.
    BSTR bytes = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
    EXPECT_EQ(BstrView(bytes), text);
    BSTR upToZero = SysAllocString(b);
    // Without a zero, find gives npos and substr keeps the whole text; "a", zero, "b" gives "a".
    EXPECT_EQ(BstrView(upToZero), text.substr(0, text.find(u'\0')));

    pgr::com::Bstr owned(text);
    pgr::com::Bstr copied = owned;
    EXPECT_EQ(copied.view(), text);
    // The copy has a string of its own, so that each owner can free its own.
    EXPECT_NE(copied.get(), owned.get());

    SysFreeString(b);
    SysFreeString(bytes);
    SysFreeString(upToZero);
  }
}

TEST(Bstr, OddByteLengthsStayTerminated) {
  for (UINT bytes = 0; bytes < 9; ++bytes) {
    // Longer than the largest count and without zeros in that range, so a byte copied too far
    // would show up where a zero is expected.
    const char data[] = "abcdefghij";
    BSTR b = SysAllocStringByteLen(data, bytes);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), bytes);
    // Half a character is not counted: 5 bytes give length 2. Bytes 5 and 6 must be zero, and so
    // must character (5 + 1) / 2 = 3, which is bytes 6 and 7.
    EXPECT_EQ(SysStringLen(b), bytes / 2);
    EXPECT_EQ(std::memcmp(b, data, bytes), 0);
    const BYTE* raw = reinterpret_cast<const BYTE*>(b);
    EXPECT_EQ(raw[bytes], 0);
    EXPECT_EQ(raw[bytes + 1], 0);
    // The character after the counted ones is zero whatever the parity.
    EXPECT_EQ(b[(bytes + 1) / 2], 0);
    SysFreeString(b);
  }
}

TEST(Bstr, NullIsTheEmptyText) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(BstrView(nullptr), u"");
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);

  BSTR zeros = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(BstrView(zeros), std::u16string(3, u'\0'));
  SysFreeString(zeros);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr) << "an empty text is a real string, not null";
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, ReAllocMayReadItsOwnText) {
  BSTR b = SysAllocString(u"hello world");
  // The source lies inside the string being replaced, so the new text must be copied before the
  // old string is freed.
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_EQ(BstrView(b), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
  EXPECT_EQ(BstrView(b), u"wor");
  ASSERT_TRUE(SysReAllocString(&b, nullptr));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(Bstr, LengthsBeyondThe32BitPrefixFailCleanly) {
  BSTR keep = SysAllocString(u"kept");
  // 0x80000000 units are 2^32 bytes, one more than the prefix can hold. In the next call the
  // length itself fits, but adding the prefix and terminator passes 32 bits.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_FALSE(SysReAllocStringLen(&keep, nullptr, 0x80000000u));
  EXPECT_EQ(BstrView(keep), u"kept") << "a failed reallocation keeps the old string";
  SysFreeString(keep);
}

TEST(Bstr, OwnerReceivesAndDetaches) {
  pgr::com::Bstr b(u"first");
  BSTR* slot = b.Receive();
  EXPECT_EQ(*slot, nullptr) << "the old text is freed before an out argument fills the slot";
  *slot = SysAllocString(u"second");
  EXPECT_EQ(b.view(), u"second");
  // From here the raw pointer has no owner until Attach gives it one.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.get(), nullptr);
  pgr::com::Bstr back = pgr::com::Bstr::Attach(raw);
  EXPECT_EQ(back.view(), u"second");
}

}  // namespace
