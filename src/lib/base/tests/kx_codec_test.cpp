#include "lib/base/kx_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/base/kx_codec_copy.h"

#include "lib/base/tests/base_test_support.h"
#include "support/test_data.h"

namespace {

using pgr::test::Bytes;

using base_test::kByteCanary;

using pgr::test::RandomBytes;

// A 64 x 48 block of 32-bit pixels as a screen shows them: flat background, a framed
// window, a gradient bar and a few lines of "text".
Bytes CodecScreenBlock() {
  constexpr int kW = 64, kH = 48;
  Bytes data(kW * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = &data[(y * kW + x) * 4];
      std::uint32_t bgra = 0xFF3A6EA5;  // desktop
      if (x >= 8 && x < 56 && y >= 6 && y < 42) bgra = 0xFFF0F0F0;  // window
      if (y >= 6 && y < 12 && x >= 8 && x < 56) bgra = 0xFF000000u | (0x20 + x * 3) << 16 | 0x5080;
      if (y >= 16 && y < 38 && (y % 6) < 2 && ((x * 7 + y) % 5) < 2 && x >= 12 && x < 52)
        bgra = 0xFF101010;  // text strokes
      if (x == 8 || x == 55 || y == 6 || y == 41) bgra = 0xFF808080;  // frame
      std::memcpy(p, &bgra, 4);
    }
  }
  return data;
}

Bytes Runs() {
  Bytes data;
  for (int i = 0; i < 300; ++i) data.push_back(0x11);
  for (int i = 0; i < 40; ++i) data.push_back(static_cast<std::uint8_t>(i));
  for (int i = 0; i < 600; ++i) data.push_back(i % 2 ? 0xAB : 0xCD);
  for (int i = 0; i < 999; ++i) data.push_back(0);
  for (int i = 0; i < 5; ++i) data.push_back(0x22);
  return data;
}

struct CodecInput {
  const char* name;
  Bytes data;
};

std::vector<CodecInput> CodecInputs() {
  return {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"one zero byte", {0}},
      {"three bytes", {1, 2, 3}},
      {"incompressible", RandomBytes(4096)},
      {"incompressible odd length", RandomBytes(1001, 7)},
      {"long runs", Runs()},
      {"zeros 65535", Bytes(65535, 0)},
      {"screen block", CodecScreenBlock()},
      {"sparse",
       [] {
         Bytes b(3000, 0);
         for (std::size_t i = 0; i < b.size(); i += 37) b[i] = static_cast<std::uint8_t>(i);
         return b;
       }()},
  };
}

// Runs one call into a buffer of exactly `capacity` bytes with canaries behind it.
struct CodecResult {
  bool ok;
  Bytes out;
  std::uint16_t length;
};

CodecResult Call(bool compress, KxCompressState* state, int mode, std::size_t capacity,
                 const Bytes& in) {
  Bytes buffer(capacity + 32, kByteCanary);
  std::uint16_t length = 0xBEEF;
  const bool ok = compress
                      ? KxCompress(state, mode, buffer.data(), &length,
                                   static_cast<std::uint16_t>(capacity), in.data(),
                                   static_cast<std::uint16_t>(in.size()))
                      : KxDecompress(state, mode, buffer.data(), &length,
                                     static_cast<std::uint16_t>(capacity), in.data(),
                                     static_cast<std::uint16_t>(in.size()));
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kByteCanary) << "wrote past the capacity at " << i;
  }
  if (!ok) {
    EXPECT_EQ(length, 0) << "a failed call reports length 0";
    return {false, {}, length};
  }
  EXPECT_LE(length, capacity);
  buffer.resize(length);
  return {true, buffer, length};
}

CodecResult Compress(KxCompressState* state, int mode, std::size_t capacity, const Bytes& in) {
  return Call(true, state, mode, capacity, in);
}
CodecResult Decompress(KxCompressState* state, int mode, std::size_t capacity, const Bytes& in) {
  return Call(false, state, mode, capacity, in);
}

struct Peers {
  Peers() {
    KxCompressInitState(&sender);
    KxCompressInitState(&receiver);
  }
  KxCompressState sender;
  KxCompressState receiver;
};

using base_test::Of;

// ---- Fixed vectors -------------------------------------------------------------------------

TEST(KxCodec, WorkStateSizeAndInitialisation) {
  EXPECT_EQ(KxCompressWorkSize(), 1884);
  KxCompressState state;
  std::memset(static_cast<void*>(&state), 0xEE, sizeof state);
  EXPECT_EQ(KxCompressInitState(&state), &state);
  EXPECT_EQ(state.tag, kKxCompressStateTag);
  EXPECT_EQ(state.byteList[10], 0);
  EXPECT_EQ(state.dwordList[312], 0u);
  // The escape group of each table and its code length.
  EXPECT_EQ(state.byteGroups[5].first, 94);
  EXPECT_EQ(state.byteGroups[5].codeBits, 3);
  EXPECT_EQ(state.wordGroups[2].offsetMask, 127);
  EXPECT_EQ(state.dwordGroups[3].prefixCode, 0b011 << 8);
  EXPECT_EQ(KxCompressInitState(nullptr), nullptr);
}

TEST(KxCodec, RunOf300BytesGivesRecordsOf255And45) {
  const Bytes in(300, 0x7E);
  const CodecResult r = Compress(nullptr, 2, 100, in);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, Of({0, 255, 0x7E, 0, 45, 0x7E}));
  EXPECT_EQ(Decompress(nullptr, 2, 300, r.out).out, in);
}

TEST(KxCodec, Mode11KeepsTheTailBytes) {
  const Bytes in = Of({1, 2, 3, 4, 1, 2, 3, 4, 9, 8});
  const CodecResult r = Compress(nullptr, 11, 100, in);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, Of({0, 2, 1, 2, 3, 4, 9, 8}));
  const CodecResult back = Decompress(nullptr, 11, 100, r.out);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.length, 10);
  EXPECT_EQ(back.out, in);
}

TEST(KxCodec, RunLengthRecordsWithLiterals) {
  // Mode 2: a run, literals up to a stretch of 7 equal bytes, then that stretch.
  Bytes in = Of({5, 5, 5, 1, 2, 3});
  in.insert(in.end(), 7, 9);
  EXPECT_EQ(Compress(nullptr, 2, 100, in).out, Of({3, 3, 5, 1, 2, 3, 0, 7, 9}));
  // Mode 1 leaves a short stretch of equal units at the end for a record of its own.
  EXPECT_EQ(Compress(nullptr, 1, 100, Of({1, 0, 2, 0, 7, 7, 7, 7})).out,
            Of({1, 1, 1, 0, 2, 0, 0, 2, 7, 7}));
  // Mode 10: two equal units end the literals; the odd byte travels as it is.
  EXPECT_EQ(Compress(nullptr, 10, 100, Of({1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3, 0xEE})).out,
            Of({1, 1, 1, 1, 1, 2, 2, 2, 0, 2, 3, 3, 3, 0xEE}));
}

TEST(KxCodec, ZeroEliminationForms) {
  // All zero: bitmap byte 0, then the trailer.
  EXPECT_EQ(Compress(nullptr, 20, 100, Bytes(8, 0)).out, Of({0, 1, 8, 0}));
  // Sparse: bitmap, the non-zero bytes, padding to a multiple of 4, trailer.
  EXPECT_EQ(Compress(nullptr, 20, 100, Of({0, 7, 0, 0, 0, 0, 0, 0, 0, 3})).out,
            Of({0x02, 0x02, 7, 3, 0, 1, 10, 0}));
  // Plain when sparse would not be smaller.
  EXPECT_EQ(Compress(nullptr, 20, 100, Of({1, 2, 3, 4, 5})).out,
            Of({1, 2, 3, 4, 5, 0, 5, 0}));
  EXPECT_EQ(Compress(nullptr, 20, 100, {}).out, Of({0, 0, 0, 0}));
}

// Derived by hand from the group tables: the bit stream follows the length, most
// significant bit first.
TEST(KxCodec, AdaptiveBitStreams) {
  struct Case {
    int mode;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      // 0x00 at position 0 (000), 0x41 escaped (111 01000001) into position 31, then found
      // there (011 000001).
      {5, Of({0x00, 0x41, 0x41}), Of({3, 0, 0x1D, 0x05, 0x82})},
      // 0x1234 escaped (11), its bytes escaped through mode 5.
      {6, Of({0x34, 0x12}), Of({2, 0, 0xF9, 0xA7, 0x12})},
      // A zero unit at position 0 (00000); the odd byte escaped through mode 5.
      {7, Of({0, 0, 0, 0, 7}), Of({5, 0, 0x07, 0x07})},
  };
  for (const Case& c : cases) {
    Peers peers;
    const CodecResult r = Compress(&peers.sender, c.mode, 100, c.in);
    ASSERT_TRUE(r.ok) << c.mode;
    EXPECT_EQ(r.out, c.out) << "mode " << c.mode;
    EXPECT_EQ(Decompress(&peers.receiver, c.mode, 100, c.out).out, c.in) << c.mode;
  }
}

TEST(KxCodec, Mode3SpreadsBytesOverEverySecondPosition) {
  const Bytes records = Of({2, 3, 0xAA, 0x01, 0x02});  // run of 3, then 2 literals
  Bytes buffer(12, 0x55);
  std::uint16_t length = 0;
  ASSERT_TRUE(KxDecompress(nullptr, 3, buffer.data(), &length, 10, records.data(),
                           static_cast<std::uint16_t>(records.size())));
  EXPECT_EQ(length, 10);
  EXPECT_EQ(buffer, Of({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0x01, 0x55, 0x02, 0x55, 0x55, 0x55}));
  // Each decoded byte counts twice against the capacity.
  EXPECT_FALSE(Decompress(nullptr, 3, 9, records).ok);
  EXPECT_FALSE(KxCompress(nullptr, 3, buffer.data(), &length, 10, records.data(), 5));
}

TEST(KxCodec, UnknownModesFail) {
  Peers peers;
  const Bytes in = Of({1, 2, 3, 4});
  for (int mode : {-1, 4, 8, 9, 12, 19, 21, 22, 255, 1000}) {
    EXPECT_FALSE(Compress(&peers.sender, mode, 100, in).ok) << mode;
    EXPECT_FALSE(Decompress(&peers.receiver, mode, 100, in).ok) << mode;
  }
}

// ---- Round trips -------------------------------------------------------------------------

TEST(KxCodec, RoundTripsEveryModeOnEveryInput) {
  for (int mode : {0, 1, 2, 5, 6, 7, 10, 11, 20}) {
    Peers peers;
    for (const CodecInput& input : CodecInputs()) {
      SCOPED_TRACE(std::string(input.name) + ", mode " + std::to_string(mode));
      const CodecResult packed = Compress(&peers.sender, mode, 65535, input.data);
      if (!packed.ok) {
        // Only expansion past 16 bits may refuse: plain zero elimination of 65535 bytes.
        EXPECT_EQ(mode, 20);
        EXPECT_EQ(input.data.size(), 65535u);
        continue;
      }
      const CodecResult back = Decompress(&peers.receiver, mode, input.data.size(), packed.out);
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.out, input.data);
    }
    // The adaptive lists evolved in step along the whole sequence.
    EXPECT_EQ(std::memcmp(&peers.sender, &peers.receiver, sizeof peers.sender), 0) << mode;
  }
}

// The run-length records as the peers define them, written the slow and obvious way: a run of
// up to 255 equal units, then literals until `stretch` equal units begin (or, where the mode
// cuts at the window's end, at least two that reach it), within a window of 254 units.
Bytes ReferenceRunLength(unsigned unit, unsigned stretch, bool cutAtWindowEnd, const Bytes& in) {
  const std::size_t n = in.size() / unit;
  auto equal = [&](std::size_t a, std::size_t b) {
    return std::memcmp(&in[a * unit], &in[b * unit], unit) == 0;
  };
  auto stretchAt = [&](std::size_t j, std::size_t windowEnd) {
    const std::size_t k = std::min<std::size_t>(stretch, windowEnd - j);
    if (k < stretch && (!cutAtWindowEnd || k < 2)) return false;
    for (std::size_t x = 1; x < k; ++x)
      if (!equal(j + x, j)) return false;
    return true;
  };
  Bytes out;
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 255 && equal(i + run, i)) ++run;
    const std::size_t value = i;
    i += run;
    std::size_t literals = 0;
    if (i < n) {
      const std::size_t windowEnd = std::min(n, i + 254);
      while (i + literals < windowEnd && !stretchAt(i + literals, windowEnd)) ++literals;
    }
    out.push_back(static_cast<std::uint8_t>(literals));
    out.push_back(static_cast<std::uint8_t>(run));
    out.insert(out.end(), in.begin() + value * unit, in.begin() + (value + 1) * unit);
    out.insert(out.end(), in.begin() + i * unit, in.begin() + (i + literals) * unit);
    i += literals;
  }
  out.insert(out.end(), in.begin() + n * unit, in.end());
  return out;
}

// The encoder scans for stretches word-wise; whatever it writes must be the records above,
// byte for byte, since peers decode and size them. Inputs mix noise with runs of every
// length around the stretch lengths and the 254-unit window.
TEST(KxCodec, RunLengthRecordsAreTheDefinedOnes) {
  struct RunMode {
    int mode;
    unsigned unit, stretch;
    bool cut;
  };
  const RunMode modes[] = {{1, 2, 4, true}, {2, 1, 7, false}, {10, 3, 2, true}, {11, 4, 2, true}};
  std::mt19937 random(20261230);
  for (int round = 0; round < 400; ++round) {
    Bytes in;
    const std::size_t length = random() % 6301;
    const unsigned alphabet = random() % 4 == 0 ? 2 : 256;
    while (in.size() < length) {
      const std::uint8_t value = static_cast<std::uint8_t>(random() % alphabet);
      const std::size_t repeat = random() % 3 == 0 ? 1 + random() % 300 : 1;
      in.insert(in.end(), std::min(repeat, length - in.size()), value);
    }
    for (const RunMode& m : modes) {
      SCOPED_TRACE("mode " + std::to_string(m.mode) + ", round " + std::to_string(round));
      const Bytes expected = ReferenceRunLength(m.unit, m.stretch, m.cut, in);
      const CodecResult got = Compress(nullptr, m.mode, 65535, in);
      ASSERT_TRUE(got.ok);
      ASSERT_EQ(got.out, expected);
      if (!expected.empty()) {
        EXPECT_TRUE(Compress(nullptr, m.mode, expected.size(), in).ok);
        EXPECT_FALSE(Compress(nullptr, m.mode, expected.size() - 1, in).ok);
      }
    }
  }
}

TEST(KxCodec, CompressesWhatItShould) {
  Peers peers;
  const Bytes screen = CodecScreenBlock();
  EXPECT_LT(Compress(nullptr, 11, 65535, screen).length, screen.size() / 4);
  EXPECT_LT(Compress(&peers.sender, 7, 65535, screen).length, screen.size() / 4);
  EXPECT_LT(Compress(nullptr, 20, 65535, Bytes(65532, 0)).length, 8200);
}

TEST(KxCodec, ExactCapacityFitsAndOneLessFails) {
  for (int mode : {0, 1, 2, 5, 6, 7, 10, 11, 20}) {
    for (const CodecInput& input : CodecInputs()) {
      SCOPED_TRACE(std::string(input.name) + ", mode " + std::to_string(mode));
      Peers peers;
      const CodecResult packed = Compress(&peers.sender, mode, 65535, input.data);
      if (!packed.ok) continue;
      KxCompressInitState(&peers.sender);
      if (packed.length > 0) {
        const KxCompressState before = peers.sender;
        EXPECT_FALSE(Compress(&peers.sender, mode, packed.length - 1u, input.data).ok);
        EXPECT_EQ(std::memcmp(&before, &peers.sender, sizeof before), 0)
            << "a failed compression leaves the state as it was";
      }
      EXPECT_EQ(Compress(&peers.sender, mode, packed.length, input.data).out, packed.out);
      if (!input.data.empty()) {
        EXPECT_FALSE(Decompress(&peers.receiver, mode, input.data.size() - 1, packed.out).ok);
      }
    }
  }
}

TEST(KxCodec, Mode5IntoCapacityOneFails) {
  Peers peers;
  Bytes out(4, kByteCanary);
  std::uint16_t length = 77;
  const Bytes in = Of({1, 2});
  EXPECT_FALSE(KxCompress(&peers.sender, 5, out.data(), &length, 1, in.data(), 2));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(out[1], kByteCanary);
}

TEST(KxCodec, AdaptiveModesNeedAnInitialisedState) {
  KxCompressState state;
  KxCompressInitState(&state);
  const CodecResult packed = Compress(&state, 7, 100, Of({1, 2, 3, 4}));
  ASSERT_TRUE(packed.ok);
  KxCompressState untagged;
  KxCompressInitState(&untagged);
  untagged.tag = 0;
  for (int mode : {5, 6, 7}) {
    EXPECT_FALSE(Decompress(&untagged, mode, 100, packed.out).ok) << mode;
    EXPECT_FALSE(Compress(&untagged, mode, 100, packed.out).ok) << mode;
    EXPECT_FALSE(Compress(nullptr, mode, 100, packed.out).ok) << mode;
  }
}

TEST(KxCodec, FailedCompressionKeepsSenderAndReceiverInStep) {
  Peers peers;
  const Bytes first = RandomBytes(500, 3);
  const Bytes second = CodecScreenBlock();
  const Bytes third = RandomBytes(700, 4);
  // The second block does not fit and is dropped; the receiver never sees it.
  const CodecResult a = Compress(&peers.sender, 7, 65535, first);
  EXPECT_FALSE(Compress(&peers.sender, 7, 40, second).ok);
  const CodecResult c = Compress(&peers.sender, 7, 65535, third);
  ASSERT_TRUE(a.ok && c.ok);
  EXPECT_EQ(Decompress(&peers.receiver, 7, 65535, a.out).out, first);
  EXPECT_EQ(Decompress(&peers.receiver, 7, 65535, c.out).out, third);
}

// ---- Malformed input ---------------------------------------------------------------------

TEST(KxCodec, RunLengthDecoderRefusesIncompleteRecords) {
  struct Case {
    int mode;
    Bytes in;
  };
  const Case cases[] = {
      {2, Of({3, 1, 0xAA, 1, 2})},        // 3 literals announced, 2 present
      {2, Of({0, 5})},                    // header cut short
      {1, Of({0, 2, 1, 2, 3, 4})},        // a whole unit left over is no tail
      {11, Of({1, 1, 1, 2, 3, 4, 5, 6})}, // literal unit cut short
      {10, Of({0, 200, 1, 2, 3})},        // run above the capacity below
      {3, Of({0, 6, 0x11})},              // six bytes in every second position need 12
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Decompress(nullptr, c.mode, 10, c.in).ok) << c.mode;
  }
  // A tail shorter than a unit is data.
  const CodecResult tail = Decompress(nullptr, 11, 10, Of({0, 1, 1, 2, 3, 4, 9, 9, 9}));
  ASSERT_TRUE(tail.ok);
  EXPECT_EQ(tail.out, Of({1, 2, 3, 4, 9, 9, 9}));
}

// The trailer of a zero-eliminated block is the peer's word; the bitmap and the data it
// implies must lie inside the block before anything is copied.
TEST(KxCodec, ZeroEliminationDecoderChecksTheBlockFirst) {
  struct Case {
    const char* what;
    Bytes in;
    std::size_t capacity;
  };
  const Case cases[] = {
      {"plain form longer than the block", Of({1, 2, 3, 4, 5, 0, 40, 0}), 100},
      {"bitmap longer than the block", Of({0xFF, 1, 0xC8, 0}), 1000},
      {"bitmap bits claim absent data", Of({0xFF, 1, 2, 3, 0, 1, 8, 0}), 100},
      {"unknown form", Of({0, 0, 0, 0, 0, 2, 1, 0}), 100},
      {"length above the capacity", Of({0, 1, 9, 0}), 8},
      {"not a multiple of 4", Of({0, 0, 1, 1, 0}), 100},
      {"shorter than a trailer", Of({1, 0}), 100},
      {"empty", {}, 100},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Decompress(nullptr, 20, c.capacity, c.in).ok) << c.what;
  }
}

TEST(KxCodec, ZeroEliminationIgnoresBitmapBitsPastTheLength) {
  // n = 3, bitmap 0xF1: only bit 0 counts, one data byte.
  const CodecResult r = Decompress(nullptr, 20, 100, Of({0xF1, 7, 0, 0, 0, 1, 3, 0}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, Of({7, 0, 0}));
}

TEST(KxCodec, AdaptiveDecoderIsBoundedByTheAnnouncedLength) {
  Peers peers;
  // Bits past the input read as zero: two bytes announce 1000 copies of list position 0.
  const CodecResult r = Decompress(&peers.receiver, 5, 1000, Of({0xE8, 0x03}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, Bytes(1000, 0));
  EXPECT_FALSE(Decompress(&peers.receiver, 7, 999, Of({0xE8, 0x03})).ok);
  EXPECT_FALSE(Decompress(&peers.receiver, 6, 10, Of({0x05})).ok);
}

// ---- The stored method -------------------------------------------------------------------

TEST(KxCodecCopy, CopiesWhatFitsAndOnlyFlagsTheRest) {
  const Bytes in = RandomBytes(10);
  Bytes out(12, kByteCanary);
  std::uint16_t length = 999;
  std::uint8_t overflow = 0;

  KxCodecCopy(out.data(), &length, 10, in.data(), 10, &overflow);
  EXPECT_EQ(overflow, 0);
  EXPECT_EQ(length, 10);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_EQ(out[10], kByteCanary);

  std::fill(out.begin(), out.end(), kByteCanary);
  length = 999;
  KxCodecCopy(out.data(), &length, 9, in.data(), 10, &overflow);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(length, 999);
  EXPECT_EQ(out, Bytes(12, kByteCanary));

  // The flag is only ever set, never cleared.
  KxCodecCopy(out.data(), &length, 0, in.data(), 0, &overflow);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(length, 0);

  overflow = 0;
  KxCodecCopy(out.data(), nullptr, 10, in.data(), 4, &overflow);
  EXPECT_EQ(overflow, 0);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 4, out.begin()));
}

}  // namespace
