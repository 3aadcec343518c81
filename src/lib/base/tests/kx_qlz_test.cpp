#include "lib/base/kx_qlz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/tests/base_test_support.h"
#include "support/test_data.h"

namespace {

using pgr::test::Bytes;

using base_test::kByteCanary;

using pgr::test::RandomBytes;

Bytes Text(std::size_t length) {
  static const char kWords[] =
      "the quick brown fox jumps over the lazy dog while the session engine packs "
      "screen blocks and clipboard data for the remote side ";
  Bytes data(length);
  std::uint32_t x = 9;
  std::size_t at = 0;
  for (auto& b : data) {
    if (at % 23 == 0) {
      x = x * 1103515245u + 12345u;
      at = (x >> 16) % (sizeof kWords - 1);
    }
    b = static_cast<std::uint8_t>(kWords[at++ % (sizeof kWords - 1)]);
  }
  return data;
}

Bytes ScreenRows() {
  Bytes data;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint32_t bgra = (x > 10 && x < 50 && y > 5) ? 0xFFF0F0F0u - ((x * y) % 3) : 0xFF3A6EA5u;
      for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(bgra >> (8 * k)));
    }
  }
  return data;
}

struct Coder {
  Coder() : compress(new KxQlzState()), decompress(new KxQlzDecompressState()) {}
  std::unique_ptr<KxQlzState> compress;
  std::unique_ptr<KxQlzDecompressState> decompress;

  // Compresses into a destination of exactly size + 400 bytes with canaries behind it.
  Bytes Pack(const Bytes& in) {
    Bytes out(in.size() + kKxQlzMaxExpansion + 16, kByteCanary);
    const std::uint32_t length = KxQlzCompress(in.data(), out.data(),
                                               static_cast<std::uint32_t>(in.size()),
                                               compress.get());
    for (std::size_t i = in.size() + kKxQlzMaxExpansion; i < out.size(); ++i) {
      EXPECT_EQ(out[i], kByteCanary) << "wrote past size + 400";
    }
    out.resize(length);
    return out;
  }

  // Restores into exactly `capacity` bytes; nullopt-like empty + false on failure.
  bool Unpack(const Bytes& block, std::size_t capacity, Bytes* out) {
    Bytes buffer(capacity + 16, kByteCanary);
    const std::uint32_t length =
        KxQlzDecompress(block.data(), block.size(), buffer.data(), capacity, decompress.get());
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kByteCanary) << "wrote past the capacity";
    }
    if (length == 0) return false;
    buffer.resize(length);
    *out = buffer;
    return true;
  }
};

using base_test::Of;

// ---- Fixed vectors -------------------------------------------------------------------------

// Derived by hand: "abc" three literals, a 3-byte match one position back by three (hash
// of "abc" is 0x457, token 0x4571), then sixteen literals that the format keeps at the
// end. Control word: bit 3 set for the match, bit 31 the end marker.
TEST(KxQlz, HandDerivedBlock) {
  const std::string text = "abcabc0123456789ABCDEF";
  const Bytes source(text.begin(), text.end());
  Bytes expected = Of({0x45, 28, 22, 0x08, 0x00, 0x00, 0x80, 'a', 'b', 'c', 0x71, 0x45});
  expected.insert(expected.end(), source.begin() + 6, source.end());
  Coder coder;
  EXPECT_EQ(coder.Pack(source), expected);
  Bytes back;
  ASSERT_TRUE(coder.Unpack(expected, source.size(), &back));
  EXPECT_EQ(back, source);
}

TEST(KxQlz, HeaderForms) {
  Coder coder;
  // Nothing to compress: nothing written.
  Bytes untouched(16, kByteCanary);
  const std::uint8_t one = 0;
  EXPECT_EQ(KxQlzCompress(&one, untouched.data(), 0, coder.compress.get()), 0u);
  EXPECT_EQ(untouched, Bytes(16, kByteCanary));

  const Bytes single = coder.Pack(Of({0x61}));
  ASSERT_EQ(single.size(), 12u);
  EXPECT_EQ(single[0], 0x45);
  EXPECT_EQ(single[1], 12);
  EXPECT_EQ(single[2], 1);

  const Bytes random215 = RandomBytes(215);
  const Bytes stored = coder.Pack(random215);
  ASSERT_EQ(stored.size(), 218u);
  EXPECT_EQ(stored[0], 0x44);
  EXPECT_EQ(stored[1], 218);
  EXPECT_EQ(stored[2], 215);
  EXPECT_TRUE(std::equal(random215.begin(), random215.end(), stored.begin() + 3));

  EXPECT_EQ(coder.Pack(RandomBytes(216))[0], 0x46);

  const Bytes random1000 = RandomBytes(1000, 5);
  const Bytes storedLong = coder.Pack(random1000);
  ASSERT_EQ(storedLong.size(), 1009u);
  EXPECT_EQ(storedLong[0], 0x46);
  EXPECT_EQ(KxLoadLe32(storedLong.data() + 1), 1009u);
  EXPECT_EQ(KxLoadLe32(storedLong.data() + 5), 1000u);
  EXPECT_TRUE(std::equal(random1000.begin(), random1000.end(), storedLong.begin() + 9));

  const Bytes run = coder.Pack(Bytes(4096, 0x33));
  EXPECT_EQ(run[0], 0x47);
  EXPECT_LT(run.size(), 100u);
  EXPECT_EQ(KxLoadLe32(run.data() + 1), run.size());
  EXPECT_EQ(KxLoadLe32(run.data() + 5), 4096u);
}

TEST(KxQlz, BlocksDoNotDependOnEarlierBlocks) {
  Coder coder;
  const Bytes source = Text(700);
  const Bytes first = coder.Pack(source);
  coder.Pack(Text(3000));
  coder.Pack(ScreenRows());
  EXPECT_EQ(coder.Pack(source), first);
  Coder fresh;
  EXPECT_EQ(fresh.Pack(source), first);
}

TEST(KxQlz, SizeBounds) {
  Coder coder;
  std::uint8_t byte = 1;
  std::uint8_t out[16];
  EXPECT_EQ(KxQlzCompress(&byte, out, kKxQlzMaxSource + 1, coder.compress.get()), 0u);
  EXPECT_EQ(KxQlzCompress(&byte, out, 0xFFFFFFFFu, coder.compress.get()), 0u);
}

// ---- Round trips -------------------------------------------------------------------------

TEST(KxQlz, RoundTrips) {
  struct Input {
    const char* name;
    Bytes data;
  };
  std::vector<Input> inputs = {
      {"one byte", Of({7})},
      {"incompressible", RandomBytes(4096)},
      {"incompressible 65535", RandomBytes(65535, 3)},
      {"long run", Bytes(20000, 0)},
      {"text", Text(5000)},
      {"screen rows", ScreenRows()},
      // A run after three literals: the compressor takes a match one byte back.
      {"literals then run", [] {
         Bytes b = Of({1, 2, 3});
         b.insert(b.end(), 60, 0x44);
         b.insert(b.end(), 20, 0x55);
         return b;
       }()},
      // Matches of 17, 18 and over 255 bytes.
      {"match lengths", [] {
         Bytes unit = RandomBytes(300, 11);
         Bytes b = unit;
         b.insert(b.end(), unit.begin(), unit.begin() + 17);
         b.push_back(0);
         b.insert(b.end(), unit.begin(), unit.begin() + 18);
         b.push_back(1);
         b.insert(b.end(), unit.begin(), unit.end());
         b.insert(b.end(), 40, 2);
         return b;
       }()},
  };
  for (std::size_t n = 2; n <= 40; ++n) {
    inputs.push_back({"short", Text(n)});
    inputs.push_back({"short run", Bytes(n, 9)});
  }
  Coder coder;
  for (const Input& input : inputs) {
    SCOPED_TRACE(std::string(input.name) + " of " + std::to_string(input.data.size()));
    const Bytes block = coder.Pack(input.data);
    ASSERT_FALSE(block.empty());
    Bytes back;
    ASSERT_TRUE(coder.Unpack(block, input.data.size(), &back));
    EXPECT_EQ(back, input.data);
  }
}

TEST(KxQlz, CompressesRepetitiveData) {
  Coder coder;
  const Bytes text = Text(5000);
  EXPECT_LT(coder.Pack(text).size(), text.size() / 2);
  const Bytes screen = ScreenRows();
  EXPECT_LT(coder.Pack(screen).size(), screen.size() / 4);
}

// ---- Malformed blocks --------------------------------------------------------------------

TEST(KxQlz, DecoderRefusesBlocksThatDoNotHoldTogether) {
  Coder coder;
  const Bytes source = Text(3000);
  const Bytes block = coder.Pack(source);
  ASSERT_EQ(block[0], 0x47);
  Bytes out;

  // Every cut-short block fails: its header claims more than is at hand.
  for (std::size_t n = 0; n < block.size(); n += 7) {
    EXPECT_FALSE(coder.Unpack(Bytes(block.begin(), block.begin() + n), source.size(), &out)) << n;
  }
  // The destination must hold the whole result.
  EXPECT_FALSE(coder.Unpack(block, source.size() - 1, &out));

  // A header that claims fewer bytes than the payload needs: the payload runs out.
  Bytes shortened = block;
  const std::uint32_t claimed = static_cast<std::uint32_t>(block.size()) - 20;
  std::memcpy(&shortened[1], &claimed, 4);
  EXPECT_FALSE(coder.Unpack(shortened, source.size(), &out));

  // A block length below its own header.
  Bytes tiny = block;
  const std::uint32_t four = 4;
  std::memcpy(&tiny[1], &four, 4);
  EXPECT_FALSE(coder.Unpack(tiny, source.size(), &out));

  // Stored blocks must be exactly header and data long.
  Bytes stored = Of({0x44, 8, 4, 1, 2, 3, 4, 5});
  EXPECT_FALSE(coder.Unpack(stored, 10, &out));
  stored[1] = 7;
  stored.pop_back();
  ASSERT_TRUE(coder.Unpack(stored, 10, &out));
  EXPECT_EQ(out, Of({1, 2, 3, 4}));
}

TEST(KxQlz, DecoderRefusesMatchesWithoutASource) {
  Coder coder;
  Bytes out;
  // Literals "abcd", then a match naming a hash nothing was entered under.
  Bytes noSource = Of({0x45, 0, 40, 0x10, 0, 0, 0x80, 'a', 'b', 'c', 'd', 0x11, 0x11});
  noSource.insert(noSource.end(), 20, 'z');
  noSource[1] = static_cast<std::uint8_t>(noSource.size());
  EXPECT_FALSE(coder.Unpack(noSource, 40, &out));
}

// "abc", then a 17-byte match three bytes back (token 0x457F) that repeats "abc" over its
// own output, then "0123". The match must leave at least four bytes of the output after it.
TEST(KxQlz, MatchesOverlapTheirOutputAndStopFourBytesBeforeTheEnd) {
  Coder coder;
  Bytes block = Of({0x45, 16, 24, 0x08, 0, 0, 0x80, 'a', 'b', 'c', 0x7F, 0x45, '0', '1', '2', '3'});
  Bytes out;
  ASSERT_TRUE(coder.Unpack(block, 24, &out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabcabcabcabcab0123");
  block[2] = 22;
  EXPECT_FALSE(coder.Unpack(block, 24, &out));
}

TEST(KxQlz, ResetForgetsPositionsOnly) {
  KxQlzState state{};
  state.hash[5] = {0x123456, 99};
  state.hashCounter[5] = 3;
  KxQlzResetState(&state);
  EXPECT_EQ(state.hash[5].position, 0u);
  EXPECT_EQ(state.hash[5].cache, 0x123456u);
  EXPECT_EQ(state.hashCounter[5], 3);
}

}  // namespace
