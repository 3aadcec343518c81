// The 32-letter text form: bit order, letter set and lenient decoding.

#include "lib/base/kx_base32.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pgr::test::Bytes;

std::string Base32Encode(const Bytes& b) {
  // One cell for the terminator and one spare, so the terminator must land at size() - 2, exactly
  // where KxBase32TextLength says.
  std::string text(KxBase32TextLength(static_cast<DWORD>(b.size())) + 2, '?');
  KxBase32Encode(text.data(), b.data(), static_cast<DWORD>(b.size()));
  EXPECT_EQ(text[text.size() - 2], '\0');
  return text.c_str();
}

std::u16string EncodeW(const Bytes& b) {
  std::u16string text(KxBase32TextLength(static_cast<DWORD>(b.size())) + 2, u'?');
  KxBase32EncodeW(text.data(), b.data(), static_cast<DWORD>(b.size()));
  return text.c_str();
}

Bytes Base32Decode(const std::string& text, DWORD capacity) {
  // The extra last byte is a canary just behind the capacity given to the decoder.
  Bytes out(capacity + 1, 0xEE);
  const DWORD n = KxBase32Decode(out.data(), capacity, text.c_str());
  EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity";
  out.resize(n);
  return out;
}

TEST(KxBase32Test, KnownTexts) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  // Each letter takes five bits, lowest first. 0xFF gives 31 (Z) and then the remaining 7; 0x20
  // has five zero bits and then a 1, hence "01".
  const Case cases[] = {
      {{}, ""},
      {{0x01, 0, 0, 0, 0}, "10000000"},
      {{0xFF}, "Z7"},
      {{0x1F}, "Z0"},
      {{0x20}, "01"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "ZZZZZZZZ"},
      // 40-bit little-endian: the top letter holds bits 35..39 of byte 4.
      {{0, 0, 0, 0, 0x80}, "0000000G"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base32Encode(c.bytes), c.text);
    const std::string narrow = c.text;
    EXPECT_EQ(EncodeW(c.bytes), std::u16string(narrow.begin(), narrow.end()));
  }
  // 256 bits / 5 = 51.2, so the last bit needs a 52nd letter.
  EXPECT_EQ(Base32Encode(Bytes(32, 0xA5)).size(), 52u);
}

TEST(KxBase32Test, RoundTripsEveryLength) {
  // Five bytes fill eight letters evenly, so this range meets each possible remainder several
  // times.
  for (DWORD n = 1; n <= 41; ++n) {
    Bytes b(n);
    for (DWORD i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 37 + n);
    const std::string text = Base32Encode(b);
    ASSERT_EQ(text.size(), KxBase32TextLength(n));
    // I, J, L and O are never written.
    ASSERT_EQ(text.find_first_not_of("0123456789ABCDEFGHKMNPQRSTUVWXYZ"), std::string::npos);
    // Decoding stops at the capacity; a partial last letter would add a zero byte.
    EXPECT_EQ(Base32Decode(text, n), b) << n;
    const std::u16string wide = EncodeW(b);
    Bytes viaWide(n);
    EXPECT_EQ(KxBase32DecodeW(viaWide.data(), n, wide.c_str()), n);
    EXPECT_EQ(viaWide, b) << n;
  }
}

TEST(KxBase32Test, DecodingIsLenient) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  // Case is ignored, I, J and L read as 1, and O reads as 0. Hyphens, blanks and bytes outside
  // ASCII are skipped without using up a position.
  const Case cases[] = {
      {"Z7", {0xFF, 0x00}},  // the bits left when the text ends form one more byte
      {"z7", {0xFF, 0x00}},
      {"10000000", {0x01, 0, 0, 0, 0}},
      {"I0000000", {0x01, 0, 0, 0, 0}},
      {"j0000000", {0x01, 0, 0, 0, 0}},
      {"L-000-0000", {0x01, 0, 0, 0, 0}},
      {"1OoO OOOO", {0x01, 0, 0, 0, 0}},
      {"1\xC3\xA9" "0000000", {0x01, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Base32Decode(c.text, 16), c.bytes) << c.text;
}

TEST(KxBase32Test, DecodeEdges) {
  BYTE out[4] = {};
  EXPECT_EQ(KxBase32Decode(out, 4, nullptr), 0u);
  EXPECT_EQ(KxBase32Decode(out, 4, ""), 0u);
  EXPECT_EQ(KxBase32Decode(out, 0, "ZZZZ"), 0u);
  EXPECT_EQ(KxBase32DecodeW(out, 4, nullptr), 0u);
  EXPECT_EQ(KxBase32DecodeW(out, 4, u""), 0u);
  // Ten letters carry 50 bits, but output stops at the two bytes allowed.
  EXPECT_EQ(Base32Decode("ZZZZZZZZZZ", 2), (Bytes{0xFF, 0xFF}));
  // Skipped characters leave no bits behind, so no extra byte is formed.
  EXPECT_EQ(Base32Decode("---", 4), Bytes{});
}

}  // namespace
