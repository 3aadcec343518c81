#include "lib/base/kx_md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/tests/base_test_support.h"

// Digests are from the RFC 1321 test suite and from `md5sum` over the same generated data.

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Feeds the data in pieces of `piece` bytes (0: all at once).
std::string Md5Hex(const std::vector<std::uint8_t>& data, std::size_t piece = 0) {
  KxMd5Context context;
  KxMd5Init(&context);
  if (piece == 0) piece = data.size() ? data.size() : 1;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    KxMd5Update(&context, data.data() + at, std::min(piece, data.size() - at));
  }
  std::uint8_t digest[16];
  KxMd5Final(&context, digest);
  return Hex(digest, sizeof digest);
}

using base_test::BytesOf;
using base_test::Generated;

// The generator the reference files were made with.
struct TextCase {
  const char* message;
  const char* digest;
};

constexpr TextCase kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(KxMd5Test, MatchesTheRfc1321Suite) {
  for (const TextCase& c : kRfc1321Suite) {
    EXPECT_EQ(Md5Hex(BytesOf(c.message)), c.digest) << '"' << c.message << '"';
    EXPECT_EQ(Md5Hex(BytesOf(c.message), 1), c.digest) << '"' << c.message << "\" byte by byte";
  }
}

struct LengthCase {
  std::size_t length;
  const char* digest;
};

// Lengths around the padding boundaries (55/56 bytes left in the last block) and block
// sizes, fed whole and in pieces that straddle blocks in every way.
TEST(KxMd5Test, MatchesMd5sumOnGeneratedData) {
  const LengthCase cases[] = {
      {1, "f664908b48b07e34c3472a6243f37cbf"},     {3, "a531c2566f9b40f90e7f177fe0cbdd92"},
      {55, "33245e2f818db2997d0ff399206d2857"},    {56, "dbfba04989de707c5d10eaabc09ed6c2"},
      {57, "77559ac101684e011cafa397d106ed1d"},    {63, "70130768387afda30b9d21007647374b"},
      {64, "95b8013433c46680b8120921167ec17a"},    {65, "73532b7ccf1cfc69947cbe61cd2bd54d"},
      {119, "8dc3c0d9f816a4838ff6307b7084aa08"},   {120, "aa2e7ed33e59340f7686f3099069d381"},
      {127, "aab7436faa3101ad2861b6d68a363fc3"},   {128, "10db93b7d3090618c23abfd03712c963"},
      {129, "15f74a90c24424753edbe6b98776f54b"},   {1000, "47c510acfd16944187e9c3ff94da4edf"},
      {65543, "6be1b4a63083a7fc65778fc951b6b1c5"}, {1000003, "7004d756daeb2ca722cc8d007f8d42e0"},
  };
  for (const LengthCase& c : cases) {
    const std::vector<std::uint8_t> data = Generated(c.length);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{63},
                              std::size_t{64}, std::size_t{65}, std::size_t{4099}}) {
      if (piece == 1 && c.length > 100000) continue;
      EXPECT_EQ(Md5Hex(data, piece), c.digest) << c.length << " bytes in pieces of " << piece;
    }
  }
}

TEST(KxMd5Test, EmptyUpdatesChangeNothing) {
  KxMd5Context context;
  KxMd5Init(&context);
  KxMd5Update(&context, "ab", 2);
  KxMd5Update(&context, nullptr, 0);
  KxMd5Update(&context, "c", 1);
  std::uint8_t digest[16];
  KxMd5Final(&context, digest);
  EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(KxMd5Test, FinalLeavesNoStateBehind) {
  static_assert(sizeof(KxMd5Context) == 88);
  KxMd5Context context;
  KxMd5Init(&context);
  KxMd5Update(&context, "secret material", 15);
  std::uint8_t digest[16];
  KxMd5Final(&context, digest);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
  for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// ---- Buffer MD5 ----

// MD5 of the message through the buffer MD5, padded in place.
std::string BufMd5Hex(const std::string& message) {
  std::vector<std::uint8_t> buffer(message.size() + 72, 0xEE);
  std::memcpy(buffer.data(), message.data(), message.size());
  const std::uint32_t padded =
      KxMd5BufPad(buffer.data() + message.size(), static_cast<std::uint32_t>(message.size()));
  std::uint32_t state[4];
  KxMd5BufInit(state);
  KxMd5BufBlocks(state, buffer.data(), padded);
  std::uint8_t digest[16];  // the state words, low byte first
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return Hex(digest, sizeof digest);
}

TEST(KxMd5BufTest, MatchesTheRfc1321Suite) {
  for (const TextCase& c : kRfc1321Suite) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(BufMd5Hex(c.message), c.digest);
  }
}

TEST(KxMd5BufTest, LengthsAroundTheBlockBoundary) {
  // Checked with Python's hashlib over bytes (i * 7 + 3) & 255.
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"}, {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {63, "a62f6d59e837867693f042f5b8f5a236"}, {64, "7160b8fb5e9e4023d549c3971fbaeead"},
      {65, "70bd662e7aefbda85a0f7244167b7897"}, {119, "e84905d4214f4d1ca56c2cdcc152b143"},
      {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
  };
  for (const auto& c : cases) {
    std::string message;
    for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>((i * 7 + 3) & 255);
    EXPECT_EQ(BufMd5Hex(message), c.digest) << c.length;
  }
}

TEST(KxMd5BufPadTest, WritesMarkerZerosAndBitCount) {
  std::uint8_t tail[80];  // 72 bytes of room and a guard behind them
  std::memset(tail, 0xEE, sizeof tail);
  EXPECT_EQ(KxMd5BufPad(tail, 3), 64u);
  EXPECT_EQ(tail[0], 0x80);
  for (int i = 1; i < 53; ++i) EXPECT_EQ(tail[i], 0) << i;
  // Bytes 56..63 of the block: the bit count 24, little-endian.
  const std::uint8_t count[8] = {24, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(tail + 53, count, 8), 0);
  EXPECT_EQ(tail[61], 0xEE);  // nothing written past the padded length

  const struct {
    std::uint32_t length;
    std::uint32_t padded;
  } lengths[] = {{0, 64}, {55, 64}, {56, 128}, {63, 128}, {64, 128}, {119, 128}, {120, 192}};
  for (const auto& c : lengths) {
    std::memset(tail, 0xEE, sizeof tail);
    EXPECT_EQ(KxMd5BufPad(tail, c.length), c.padded) << c.length;
    EXPECT_EQ(tail[c.padded - c.length], 0xEE) << c.length;
  }
}

// ---- Name-space key ----

std::string KeyHex(const char* name) {
  std::uint8_t key[8];
  std::memset(key, 0xEE, sizeof key);
  EXPECT_TRUE(KxNameKey(key, name));
  return Hex(key, sizeof key);
}

// Keys computed outside with `md5sum` over salt A, the name and salt B (each salt with its
// terminating zero), then salt C, the first digest and salt D, folded as the key is. They
// pin the salts: every party has to derive the same keys.
TEST(KxNameKeyTest, DerivesTheSharedKeys) {
  const TextCase cases[] = {
      {"a", "48eee8fe6ad39d95"},
      {"Sales", "490ebd9cb252014d"},
      {"Name space 1", "caecccbcce75b40d"},
      {"name space 1", "d6f317576da1c601"},  // case counts
      {"Z\xC3\xBCrich", "232e0a266bfc8c6c"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(KeyHex(c.message), c.digest) << c.message;
  EXPECT_EQ(KeyHex(std::string(1000, 'x').c_str()), "f2b2dcd570405102");
  // The longest name that still fits one hash with both salts.
  EXPECT_EQ(KeyHex(std::string(kKxNameKeyHashMaxBytes - 151 - 453, 'y').c_str()),
            "776506f693738094");
}

TEST(KxNameKeyTest, NoNameGivesTheZeroKey) {
  EXPECT_EQ(KeyHex(""), "0000000000000000");
  EXPECT_EQ(KeyHex(nullptr), "0000000000000000");
}

TEST(KxNameKeyTest, NameTooLongToHashFailsWithTheZeroKey) {
  const std::string name(kKxNameKeyHashMaxBytes - 151 - 453 + 1, 'y');
  std::uint8_t key[8];
  std::memset(key, 0xEE, sizeof key);
  EXPECT_FALSE(KxNameKey(key, name.c_str()));
  EXPECT_EQ(Hex(key, 8), "0000000000000000");
}

TEST(KxNameKeyHashTest, DigestsTheThreePartsAsOne) {
  std::uint8_t digest[16];
  ASSERT_TRUE(KxNameKeyHash(digest, "a", 1, "b", 1, "c", 1));
  EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(KxNameKeyHash(digest, nullptr, 0, "abc", 3, nullptr, 0));
  EXPECT_EQ(Hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(KxNameKeyHashTest, RefusesMoreThanItsLimitAndLeavesTheResult) {
  const std::vector<std::uint8_t> data = Generated(kKxNameKeyHashMaxBytes + 1);
  std::uint8_t digest[16];
  const std::size_t half = kKxNameKeyHashMaxBytes / 2;
  ASSERT_TRUE(KxNameKeyHash(digest, data.data(), half, data.data() + half,
                            kKxNameKeyHashMaxBytes - half, nullptr, 0));
  const std::vector<std::uint8_t> whole(data.begin(), data.begin() + kKxNameKeyHashMaxBytes);
  EXPECT_EQ(Hex(digest, 16), Md5Hex(whole));

  std::memset(digest, 0xEE, sizeof digest);
  EXPECT_FALSE(KxNameKeyHash(digest, data.data(), half, data.data() + half,
                             kKxNameKeyHashMaxBytes - half + 1, nullptr, 0));
  // Lengths whose sum wraps around.
  EXPECT_FALSE(KxNameKeyHash(digest, data.data(), 1, data.data(), SIZE_MAX, nullptr, 0));
  for (std::uint8_t byte : digest) EXPECT_EQ(byte, 0xEE);
}

}  // namespace
