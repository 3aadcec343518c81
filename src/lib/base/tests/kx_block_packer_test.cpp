/*
 * Exercises the block packer by packing and unpacking generated blocks and comparing the bytes,
 * the reported length and the exact trace text. The fixture owns one packer context and two codec
 * states, one for the packing side and one for the unpacking side. Most calls go through Run, with
 * separate buffers, or RunInPlace, with one shared buffer; both put canary bytes behind the stated
 * capacity. The adaptive modes carry state from block to block, so both sides must handle the same
 * blocks in the same order. Trace output collects in g_trace, which has to be empty before a call
 * whose whole message is compared. A test that needs another payload size or call-backs calls
 * Close and then Open.
 */
#include "lib/base/kx_block_packer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/qtl_trace.h"
#include "lib/base/tests/base_test_support.h"
#include "support/test_env.h"

#include "support/test_data.h"

namespace {

using pgr::test::Bytes;

using base_test::kByteCanary;

using base_test::CaptureTrace;
using base_test::g_trace;

using pgr::test::RandomBytes;

// Pixels of a width x height image, pixelSize bytes each, rows `pitch` bytes apart: a
// smooth picture that JPEG keeps close to the original.
Bytes Picture(int width, int height, int pixelSize, int pitch) {
  // Zero fill matters when `pitch` exceeds width * pixelSize: the padding bytes stay 0, since the
  // loops write only real pixels.
  Bytes data(static_cast<std::size_t>(pitch) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &data[static_cast<std::size_t>(y) * pitch + x * pixelSize];
      // The channels change by 1 or 2 per pixel and do not wrap at the sizes used here. For 64x48
      // the first runs 40 to 166, the second 200 down to 106 and the third 90 to 200. A wrap from
      // 255 to 0 would put a hard edge in the picture and spoil the closeness check against the
      // JPEG.
      p[0] = static_cast<std::uint8_t>(40 + x * 2);
      if (pixelSize >= 3) {
        p[1] = static_cast<std::uint8_t>(200 - y * 2);
        p[2] = static_cast<std::uint8_t>(90 + (x + y));
      }
      if (pixelSize == 4) p[3] = 0xFF;
    }
  }
  return data;
}

// A 64x48 picture with 4 bytes per pixel, 12288 bytes in all: a flat border, a light panel and
// dark broken strokes inside it. It mixes long runs with fine detail.
Bytes PackerScreenBlock() {
  Bytes data;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint32_t bgra = 0xFF3A6EA5;
      if (x >= 8 && x < 56 && y >= 6 && y < 42) bgra = 0xFFF0F0F0;
      if (y >= 16 && y < 38 && (y % 6) < 2 && ((x * 7 + y) % 5) < 2) bgra = 0xFF101010;
      // Stores the lowest byte first whatever the host byte order, so 0xFF3A6EA5 becomes A5 6E 3A
      // FF.
      for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(bgra >> (8 * k)));
    }
  }
  return data;
}

Bytes MostlyZero(std::size_t length) {
  Bytes data(length, 0);
  // The `| 1` keeps each marked byte nonzero even when the low byte of the index is 0: at i = 3328
  // (0x0D00) the stored value is 1. Without it some marks would vanish into the zeros.
  for (std::size_t i = 0; i < length; i += 13) data[i] = static_cast<std::uint8_t>(i | 1);
  return data;
}

struct PackerInput {
  const char* name;
  Bytes data;
};

// Covers the extremes a codec can meet: no input, a single byte, data that cannot shrink, runs far
// longer than 255, and sparse data. The length 9001 is odd, so it also leaves a tail behind any
// word-sized step.
std::vector<PackerInput> PackerInputs() {
  return {{"empty", {}},
          {"one byte", {0x42}},
          {"incompressible", RandomBytes(4096)},
          {"long runs",
           [] {
             Bytes b(3000, 0x11);
             b.insert(b.end(), 2000, 0);
             b.insert(b.end(), 7, 0x22);
             return b;
           }()},
          {"screen block", PackerScreenBlock()},
          {"mostly zero", MostlyZero(9001)}};
}

// Modes that must give back the exact input. JPEG cannot be among them: it is lossy, and without
// KxPackJpegSetup it packs to an empty block.
constexpr std::uint32_t kModes[] = {1, 2, 3, 4, 5, 7, 8, 10, 12, 13, 30};

class KxBlockPackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    // The sink is global, so the previous one is kept and put back in TearDown; otherwise later
    // tests would go on writing into g_trace.
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    Open(65535);
  }
  void TearDown() override {
    // Closing comes before the sink is restored because KxPackClose itself writes a trace line,
    // which should still land in g_trace.
    Close();
    pgr::base::SetTraceSink(previousSink_);
  }

  // Builds a new context and resets both codec states, so the two sides start equal. Call Close
  // first when a context is open: the reset of block_ frees the memory that context lives in. The
  // trace is cleared last, so a test starts with an empty g_trace.
  void Open(std::uint16_t payload, KxPackCallback enter = nullptr, KxPackCallback leave = nullptr,
            void* argument = nullptr) {
    // Exactly the advertised size: a sanitizer build sees any byte written past it.
    blockSize_ = KxPackBufferSize(payload);
    // KxPackInit refuses a block that is not aligned to 8, and std::aligned_alloc wants a size
    // that is a multiple of the alignment, hence the rounding up.
    block_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(8, (blockSize_ + 7) / 8 * 8)));
    context_ = KxPackInit(block_.get(), payload, enter, leave, argument);
    ASSERT_NE(context_, nullptr);
    KxCompressInitState(&sender_);
    KxCompressInitState(&receiver_);
    g_trace.clear();
  }
  // Clearing the pointer makes a second call harmless, so TearDown can run after a test that has
  // closed the context itself. The memory stays with block_ until the next Open or the end of the
  // fixture.
  void Close() {
    if (context_) KxPackClose(context_);
    context_ = nullptr;
  }

  // Outcome of one call. `out` holds just the reported length, and is empty after a failure; a
  // successful call may also give an empty block, so check `ok` first.
  struct Result {
    bool ok;
    Bytes out;
  };

  // One call into a destination of exactly `capacity` bytes with canaries behind it.
  Result Run(bool pack, KxCompressState* state, std::uint32_t mode, std::size_t capacity,
             const Bytes& in) {
    Bytes buffer(capacity + 32, kByteCanary);
    // Starts at a value that no failed call may leave behind: the check below passes only if the
    // packer itself writes 0.
    std::uint16_t length = 0xBEEF;
    // KxPack and KxUnpack share one signature, so a flag picks the function. Capacity and input
    // size are narrowed to 16 bits, so neither may exceed 65535.
    const bool ok = (pack ? KxPack : KxUnpack)(context_, state, mode, buffer.data(), &length,
                                               static_cast<std::uint16_t>(capacity), in.data(),
                                               static_cast<std::uint16_t>(in.size()));
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
      EXPECT_EQ(buffer[i], kByteCanary) << "wrote past the capacity at " << i;
    }
    if (!ok) {
      EXPECT_EQ(length, 0) << "a failed call reports length 0";
      return {false, {}};
    }
    buffer.resize(length);
    return {true, buffer};
  }
  // Packs with sender_, so each successful adaptive block moves that state forward and the
  // matching Unpack must follow in the same order.
  Result Pack(std::uint32_t mode, std::size_t capacity, const Bytes& in) {
    return Run(true, &sender_, mode, capacity, in);
  }
  Result Unpack(std::uint32_t mode, std::size_t capacity, const Bytes& in) {
    return Run(false, &receiver_, mode, capacity, in);
  }

  // In place: the data sits in one buffer of `capacity` bytes for both sides.
  Result RunInPlace(bool pack, KxCompressState* state, std::uint32_t mode, std::size_t capacity,
                    const Bytes& in) {
    Bytes buffer(capacity + 32, kByteCanary);
    // The input must not be longer than `capacity`, or it would overwrite the canaries behind it
    // and the check after the call would fail.
    std::copy(in.begin(), in.end(), buffer.begin());
    std::uint16_t length = 0;
    const bool ok = (pack ? KxPack : KxUnpack)(context_, state, mode, buffer.data(), &length,
                                               static_cast<std::uint16_t>(capacity),
                                               buffer.data(), static_cast<std::uint16_t>(in.size()));
    for (std::size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kByteCanary);
    if (!ok) return {false, {}};
    buffer.resize(length);
    return {true, buffer};
  }

  // Points into the memory owned by block_, so it is valid only until the next Open replaces that
  // block.
  KxPackContext* context_ = nullptr;
  // The packing side's adaptive state. It is kept apart from receiver_ as two real peers would
  // keep theirs, so a round trip works only if both evolve alike.
  KxCompressState sender_;
  KxCompressState receiver_;
  // Size that KxPackBufferSize gave for the current block; the guard test uses it to find the last
  // 4 bytes of the context.
  std::uint32_t blockSize_ = 0;

 private:
  struct Free {
    // Memory from std::aligned_alloc must be released with std::free; the default deleter of
    // unique_ptr would use delete.
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> block_;
  pgr::base::TraceSink previousSink_ = nullptr;
};

// ---- Layout and frame --------------------------------------------------------------------

TEST_F(KxBlockPackerTest, BufferSizeGrowsWithThePayloadInWholeWords) {
  // A payload of 256 adds exactly 256 bytes, while 257 is rounded up to 264 and so adds 8 more.
  EXPECT_EQ(KxPackBufferSize(256) - KxPackBufferSize(0), 256u);
  EXPECT_EQ(KxPackBufferSize(257) - KxPackBufferSize(256), 8u);
  // Work state, guard word and slack come on top of the header.
  EXPECT_GE(KxPackBufferSize(0), 1888u + 8u + 2000u + 72u);
  EXPECT_EQ(KxPackBufferSize(0) % 8, 0u);
}

// Null, unmarked and misaligned contexts must be refused rather than used. `length` starts at 5 to
// show that even a call without a context resets it to 0.
TEST_F(KxBlockPackerTest, RefusesContextsWithoutTheMarker) {
  std::uint16_t length = 5;
  const Bytes in = {1, 2, 3};
  std::uint8_t out[8];
  EXPECT_FALSE(KxPack(nullptr, &sender_, 1, out, &length, 8, in.data(), 3));
  EXPECT_EQ(length, 0);
  // Aligned to 8 and all zero, so the refusal comes from the absent marker and not from the
  // alignment; `blank + 1` below tests the alignment separately.
  alignas(8) std::uint8_t blank[8192] = {};
  auto* unmarked = reinterpret_cast<KxPackContext*>(blank);
  EXPECT_FALSE(KxUnpack(unmarked, &sender_, 1, out, &length, 8, in.data(), 3));
  EXPECT_EQ(KxPackBuffer(unmarked), nullptr);
  EXPECT_EQ(KxPackBuffer(nullptr), nullptr);
  EXPECT_EQ(KxPackInit(nullptr, 10, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(KxPackInit(blank + 1, 10, nullptr, nullptr, nullptr), nullptr);
  EXPECT_NE(KxPackBuffer(context_), nullptr);
}

TEST_F(KxBlockPackerTest, UnknownModesFailBothWays) {
  const Bytes in = PackerScreenBlock();
  // The values lie in the gaps of kModes and past its end. 20 is included on purpose: KxCompress
  // takes it as a method number, but the packer does not take it as a mode.
  for (std::uint32_t mode : {0u, 6u, 9u, 11u, 14u, 20u, 29u, 32u, 255u}) {
    EXPECT_FALSE(Pack(mode, 65535, in).ok) << mode;
    EXPECT_FALSE(Unpack(mode, 65535, in).ok) << mode;
  }
  // Only the low 8 bits choose the mode.
  const Result packed = Pack(0x100 | kKxPackQlz, 65535, in);
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(Unpack(kKxPackQlz, 65535, packed.out).out, in);
}

// ---- Round trips -------------------------------------------------------------------------

TEST_F(KxBlockPackerTest, RoundTripsEveryMode) {
  // The states are not reset between modes or inputs, so an adaptive block is also tested after
  // earlier traffic. One Unpack for each Pack keeps both sides in step, which the final comparison
  // of the two states confirms.
  for (std::uint32_t mode : kModes) {
    for (const PackerInput& input : PackerInputs()) {
      SCOPED_TRACE(std::string(input.name) + ", mode " + std::to_string(mode));
      const Result packed = Pack(mode, 65535, input.data);
      ASSERT_TRUE(packed.ok) << g_trace;
      // Three stages pass their middle result through the destination, which must hold it.
      const std::size_t room = mode == kKxPackZeroRun16Adaptive ? 65535 : input.data.size();
      // For the other modes the destination is exactly as large as the original, 0 bytes for the
      // empty input, so unpacking must not ask for spare room.
      const Result back = Unpack(mode, room, packed.out);
      ASSERT_TRUE(back.ok) << g_trace;
      EXPECT_EQ(back.out, input.data);
    }
  }
  EXPECT_EQ(std::memcmp(&sender_, &receiver_, sizeof sender_), 0);
}

// Source and destination are the same memory here, so a stage that wrote output over input it had
// not yet read would break the round trip.
TEST_F(KxBlockPackerTest, RoundTripsInPlace) {
  for (std::uint32_t mode : kModes) {
    for (const PackerInput& input : PackerInputs()) {
      SCOPED_TRACE(std::string(input.name) + ", mode " + std::to_string(mode));
      const Result packed = RunInPlace(true, &sender_, mode, 65535, input.data);
      ASSERT_TRUE(packed.ok) << g_trace;
      const Result back = RunInPlace(false, &receiver_, mode, 65535, packed.out);
      ASSERT_TRUE(back.ok) << g_trace;
      EXPECT_EQ(back.out, input.data);
    }
  }
}

// Shows that a chained mode is nothing but its methods run one after the other: 20 then 1 for two
// stages, and 7 on top for three. The expected bytes are built by calling KxCompress directly.
TEST_F(KxBlockPackerTest, ChainsMatchTheirMethods) {
  const Bytes in = MostlyZero(5000);
  std::uint8_t mid[65535];
  std::uint8_t expected[65535];
  std::uint16_t midLength = 0;
  std::uint16_t expectedLength = 0;
  KxCompressState state;
  KxCompressInitState(&state);
  ASSERT_TRUE(KxCompress(nullptr, 20, mid, &midLength, 65535, in.data(), 5000));
  ASSERT_TRUE(KxCompress(nullptr, 1, expected, &expectedLength, 65535, mid, midLength));
  const Bytes twoStage(expected, expected + expectedLength);
  EXPECT_EQ(Pack(kKxPackZeroRun16, 65535, in).out, twoStage);
  // The new `state` stands for sender_, which is still in its initial state because the two-stage
  // pack above runs no adaptive method. An adaptive Pack placed before this one would move sender_
  // on and the bytes could differ.
  ASSERT_TRUE(KxCompress(&state, 7, mid, &midLength, 65535, expected, expectedLength));
  const Bytes threeStage(mid, mid + midLength);
  EXPECT_EQ(Pack(kKxPackZeroRun16Adaptive, 65535, in).out, threeStage);
}

// Copy mode needs no codec state, hence the null argument. The capacity counts even though source
// and destination are the same pointer: 5 bytes fit in 5 but not in 4.
TEST_F(KxBlockPackerTest, CopyModeInPlaceMovesNothing) {
  Bytes buffer = {1, 2, 3, 4, 5};
  std::uint16_t length = 0;
  EXPECT_TRUE(KxPack(context_, nullptr, kKxPackCopy, buffer.data(), &length, 5, buffer.data(), 5));
  EXPECT_EQ(length, 5);
  EXPECT_FALSE(KxPack(context_, nullptr, kKxPackCopy, buffer.data(), &length, 4, buffer.data(), 5));
  EXPECT_EQ(length, 0);
}

TEST_F(KxBlockPackerTest, ChainsThroughASmallTemporaryBufferFailCleanly) {
  Close();
  Open(100);
  // Random bytes hardly shrink, so the middle result of about 400 bytes cannot fit the 100-byte
  // temporary buffer. The in-place call fails for the same reason, since even a single method then
  // works through that buffer.
  const Bytes in = RandomBytes(400);
  EXPECT_FALSE(Pack(kKxPackRun16Adaptive, 65535, in).ok);
  EXPECT_FALSE(RunInPlace(true, &sender_, kKxPackRun8, 65535, in).ok);
  EXPECT_TRUE(Pack(kKxPackRun8, 65535, in).ok) << "a single method needs no temporary buffer";
}

// The three-stage chain unpacks its zero-eliminated middle result in the temporary buffer:
// packing refuses a block that a context of the same size could not restore.
TEST_F(KxBlockPackerTest, ThreeStagePackRefusesWhatTheSameContextCannotUnpack) {
  Close();
  Open(600);
  Bytes in;
  // Each group of 100 bytes has 60 equal ones, so the packed result would be small; the refusal
  // depends on the size before packing, not after.
  for (int i = 0; i < 900; ++i) in.push_back(i % 100 < 60 ? 0x33 : static_cast<std::uint8_t>(i));
  EXPECT_FALSE(Pack(kKxPackZeroRun16Adaptive, 65535, in).ok);
  // Zero elimination asks for the source length plus 4, whatever the content: 900 needs 904 and is
  // refused at 600, while the 590 bytes below need 594 and pass.
  EXPECT_EQ(g_trace, " kxpackbf: tmp overrun 904/600 while packing");
  const Bytes fits(in.begin(), in.begin() + 590);
  const Result packed = Pack(kKxPackZeroRun16Adaptive, 65535, fits);
  ASSERT_TRUE(packed.ok);
  EXPECT_EQ(Unpack(kKxPackZeroRun16Adaptive, 65535, packed.out).out, fits);
}

// ---- Codec state across chains -----------------------------------------------------------

TEST_F(KxBlockPackerTest, UnpackChainRestoresTheStateWhenALaterStageFails) {
  // A well-formed adaptive block whose content is not a valid run-length stream.
  KxCompressState peer;
  KxCompressInitState(&peer);
  const std::uint8_t bad[] = {5, 1, 2};
  std::uint8_t block[64];
  std::uint16_t blockLength = 0;
  // The adaptive stage accepts this block, because `peer` starts out like receiver_. Unpacking
  // therefore moves the state first and fails only in the run-length stage after it.
  ASSERT_TRUE(KxCompress(&peer, 7, block, &blockLength, sizeof block, bad, sizeof bad));
  const KxCompressState before = receiver_;
  // The second mode reads the same block, which only works if the first failure put receiver_
  // back. Without that, one bad block would leave the receiver out of step with its sender for
  // good.
  for (std::uint32_t mode : {kKxPackRun16Adaptive, kKxPackRun8Adaptive}) {
    EXPECT_FALSE(Unpack(mode, 1000, Bytes(block, block + blockLength)).ok) << mode;
    EXPECT_EQ(std::memcmp(&before, &receiver_, sizeof before), 0) << mode;
  }
}

TEST_F(KxBlockPackerTest, InPlacePackOfThreeStagesRestoresTheStateWhenTheResultDoesNotFit) {
  // Zero elimination and run-length shrink it a little; the adaptive stage then grows it
  // past the buffer it has to go back into.
  Bytes in = RandomBytes(6000, 21);
  // Every fifth byte becomes 0, 1200 of the 6000, which gives zero elimination just enough to gain
  // from.
  for (std::size_t i = 0; i < in.size(); i += 5) in[i] = 0;
  const KxCompressState before = sender_;
  // The capacity equals the input, so the failure shows up after the adaptive stage has already
  // moved sender_. The peer never sees that block, so the state must go back to where it was.
  const Result r = RunInPlace(true, &sender_, kKxPackZeroRun16Adaptive, in.size(), in);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::memcmp(&before, &sender_, sizeof before), 0);
  // With room the same block packs and the peer restores it.
  const Result packed = RunInPlace(true, &sender_, kKxPackZeroRun16Adaptive, 65535, in);
  ASSERT_TRUE(packed.ok);
  EXPECT_GT(packed.out.size(), in.size());
  // receiver_ is still in its initial state, so this round trip also proves that the failed
  // attempt left no mark on sender_.
  EXPECT_EQ(Unpack(kKxPackZeroRun16Adaptive, in.size(), packed.out).out, in);
}

// ---- QuickLZ modes -----------------------------------------------------------------------

TEST_F(KxBlockPackerTest, QlzPackNeedsSourcePlus400) {
  const Bytes text(100, 'x');
  EXPECT_FALSE(Pack(kKxPackQlz, 450, text).ok);
  EXPECT_EQ(g_trace, " kxpackbf: qlz out overrun 500/450 while packing");
  const Result ok = Pack(kKxPackQlz, 500, text);
  ASSERT_TRUE(ok.ok);
  // The first byte holds the QuickLZ flags. Bit 0 is set when the data is compressed and clear
  // when it is stored, 0x45 against 0x44; bit 1 marks the long 9-byte header, which a 216-byte
  // source gets, giving 0x47 and 0x46.
  EXPECT_EQ(ok.out[0], 0x45);
  EXPECT_EQ(Pack(kKxPackQlz, 500, RandomBytes(100)).out[0], 0x44);
  EXPECT_EQ(Pack(kKxPackQlz, 65535, RandomBytes(216)).out[0], 0x46);
  EXPECT_EQ(Pack(kKxPackQlz, 65535, Bytes(216, 1)).out[0], 0x47);

  // In place the room is the temporary buffer.
  Close();
  Open(450);
  g_trace.clear();
  EXPECT_FALSE(RunInPlace(true, &sender_, kKxPackQlz, 1000, text).ok);
  EXPECT_EQ(g_trace, " kxpackbf: qlz tmp overrun 500/450 while packing");
}

// In place the 400 spare bytes are asked of the temporary buffer, so the caller's capacity is
// compared with the real result. 300 random bytes are stored behind a 9-byte header: 309 fails at
// 300 and passes at 309.
TEST_F(KxBlockPackerTest, QlzPackInPlaceChecksTheResultAgainstTheCapacity) {
  // Stored data grows by its header: it cannot go back into a buffer of its own size.
  const Bytes in = RandomBytes(300);
  g_trace.clear();
  EXPECT_FALSE(RunInPlace(true, &sender_, kKxPackQlz, in.size(), in).ok);
  EXPECT_EQ(g_trace, " kxpackbf: qlz out overrun 309/300 while packing");
  EXPECT_TRUE(RunInPlace(true, &sender_, kKxPackQlz, in.size() + 9, in).ok);
}

TEST_F(KxBlockPackerTest, QlzUnpackChecksTheSourceFirst) {
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(Unpack(kKxPackQlz, 1000, eight).ok);
  // The needed length is printed as `?` for so short a source, followed by the bytes in hex.
  EXPECT_EQ(g_trace, " kxpackbf: qlz source ?/8 while unpacking: 0102 0304 0506 0708 ");

  const Bytes block = Pack(kKxPackQlz, 65535, Bytes(300, 'q')).out;
  ASSERT_GE(block.size(), 20u);
  g_trace.clear();
  // Twelve bytes keep the whole 9-byte header, so the trace can name the length the block claims.
  // Only the start of the text is compared, as a hex dump follows it.
  EXPECT_FALSE(Unpack(kKxPackQlz, 1000, Bytes(block.begin(), block.begin() + 12)).ok);
  EXPECT_EQ(g_trace.rfind(" kxpackbf: qlz source " + std::to_string(block.size()) +
                              "/12 while unpacking: ",
                          0),
            0u)
      << g_trace;

  Bytes longer = RandomBytes(40);
  // Flag byte 0x47 announces a long header, whose bytes 1 to 4 hold the packed length. Claiming 41
  // with 40 bytes present tests the limit by a single byte.
  longer[0] = 0x47;
  const std::uint32_t claimed = 41;
  std::memcpy(&longer[1], &claimed, 4);
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackQlz, 1000, longer).ok);
  EXPECT_EQ(g_trace, " kxpackbf: qlz source 41/40 while unpacking");

  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackQlz, 299, block).ok);
  EXPECT_EQ(g_trace, " kxpackbf: qlz out overrun 300/299 while unpacking");

  Close();
  // In place the block is unpacked into the temporary buffer first, so 200 bytes there are too few
  // for the 300 original ones, even with a capacity of 1000.
  Open(200);
  g_trace.clear();
  EXPECT_FALSE(RunInPlace(false, &receiver_, kKxPackQlz, 1000, block).ok);
  EXPECT_EQ(g_trace, " kxpackbfCmn: qlz tmp overrun 300/200 while unpacking");
}

TEST_F(KxBlockPackerTest, QlzUnpackRefusesACorruptPayload) {
  Bytes block = Pack(kKxPackQlz, 65535, PackerScreenBlock()).out;
  ASSERT_EQ(block[0], 0x47);
  // Starting at 9 leaves the flags and both lengths intact, so the length checks pass and the
  // decoder itself has to notice the damage.
  for (std::size_t i = 9; i < block.size(); i += 3) block[i] ^= 0x5A;
  EXPECT_FALSE(Unpack(kKxPackQlz, 65535, block).ok);
}

TEST_F(KxBlockPackerTest, ZeroQlzTraces) {
  Close();
  // Zero elimination needs 500 + 4 = 504 bytes of temporary buffer, so 503 is the largest payload
  // that fails and 504 the smallest that gets on to the QuickLZ stage.
  Open(503);
  const Bytes in = MostlyZero(500);
  EXPECT_FALSE(Pack(kKxPackZeroQlz, 65535, in).ok);
  EXPECT_EQ(g_trace, " kxpackbf: KXPackModeZR8 tmp overrun 504/503 while packing");

  Close();
  Open(504);
  g_trace.clear();
  EXPECT_FALSE(Pack(kKxPackZeroQlz, 400, in).ok);
  // The number before the slash depends on how far zero elimination shrank the data, so only the
  // text on either side of it is compared.
  EXPECT_EQ(g_trace.rfind(" kxpackbf: qlz tmp->out overrun ", 0), 0u) << g_trace;
  EXPECT_NE(g_trace.find("/400 while packing"), std::string::npos) << g_trace;

  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackZeroQlz, 1000, {1, 2, 3}).ok);
  EXPECT_EQ(g_trace, " kxpackbf: zeroqlz source ?/3 while unpacking: 0102 03");

  Bytes wide = RandomBytes(40);
  // Builds a stored block with the long header. The packed length, 40, matches the bytes present,
  // so the source check passes and the original length, 600, is what exceeds the 504-byte
  // temporary buffer.
  wide[0] = 0x46;
  const std::uint32_t length = 40, original = 600;
  std::memcpy(&wide[1], &length, 4);
  std::memcpy(&wide[5], &original, 4);
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackZeroQlz, 1000, wide).ok);
  EXPECT_EQ(g_trace, " kxpackbf: zeroqlz tmp overrun 600/504 while unpacking");
}

// ---- JPEG --------------------------------------------------------------------------------

Bytes RunTool(const std::string& command, const Bytes& input, const std::string& inName,
              const std::string& outName) {
  // Returns the tool's output file, or no bytes when the command exits with an error, so callers
  // must check the size before they use the content.
  const auto folder = pgr::test::TestHome();
  {
    // The inner scope closes and flushes the file before the tool is started; otherwise the tool
    // could read an incomplete one.
    std::ofstream file(folder / inName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size()));
  }
  const std::string line = command + " -outfile '" + (folder / outName).string() + "' '" +
                           (folder / inName).string() + "'";
  if (std::system(line.c_str()) != 0) return {};
  std::ifstream file(folder / outName, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

TEST_F(KxBlockPackerTest, JpegWithoutACompressorPacksToNothing) {
  const Bytes in = Picture(16, 16, 3, 48);
  Result r = Pack(kKxPackJpeg, 65535, in);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.out.empty());
  // A setup with quality 1 still leaves JPEG packing off. Both directions then report success with
  // length 0, and Unpack does so even though its input is no JPEG at all.
  KxPackJpegSetup(context_, 1, 16, 16, 48, 3, false, false);
  r = Pack(kKxPackJpeg, 65535, in);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.out.empty());
  r = Unpack(kKxPackJpeg, 65535, in);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.out.empty());
}

// The packer's JPEG is checked with an independent decoder: djpeg must read it as the same
// image the packer's own unpack gives, and close to the source.
TEST_F(KxBlockPackerTest, JpegDecodesWithDjpeg) {
  constexpr int kW = 64, kH = 48;
  const Bytes in = Picture(kW, kH, 3, kW * 3);
  KxPackJpegSetup(context_, 95, kW, kH, kW * 3, 3, false, false);
  const Result jpeg = Pack(kKxPackJpeg, 65535, in);
  ASSERT_TRUE(jpeg.ok) << g_trace;
  ASSERT_GT(jpeg.out.size(), 100u);
  EXPECT_EQ(jpeg.out[0], 0xFF);
  EXPECT_EQ(jpeg.out[1], 0xD8);

  const Bytes ppm = RunTool("djpeg -pnm", jpeg.out, "block.jpg", "block.ppm");
  const std::string header = "P6\n64 48\n255\n";
  // Also catches a failed djpeg run, for which RunTool returns nothing. The header has 13 bytes
  // and the pixels 64 * 48 * 3 = 9216.
  ASSERT_EQ(ppm.size(), header.size() + in.size()) << "djpeg could not read the block";
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<long>(header.size())), header);
  const Bytes decoded(ppm.begin() + static_cast<long>(header.size()), ppm.end());

  const Result ours = Unpack(kKxPackJpeg, in.size(), jpeg.out);
  ASSERT_TRUE(ours.ok) << g_trace;
  EXPECT_EQ(ours.out, decoded);
  int worst = 0;
  // The byte difference is computed as int, so it can be negative before std::abs. The limit holds
  // for the single worst channel value, not for an average.
  for (std::size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::abs(in[i] - decoded[i]));
  EXPECT_LE(worst, 12);
}

TEST_F(KxBlockPackerTest, JpegUnpackHonoursChannelOrderRowOrderAndPitch) {
  constexpr int kW = 32, kH = 16;
  const Bytes in = Picture(kW, kH, 4, kW * 4);
  KxPackJpegSetup(context_, 90, kW, kH, kW * 4, 4, false, false);
  const Bytes jpeg = Pack(kKxPackJpeg, 65535, in).out;
  const Bytes rgbx = Unpack(kKxPackJpeg, in.size(), jpeg).out;
  ASSERT_EQ(rgbx.size(), in.size());

  // The setup can change between Pack and Unpack: the same JPEG is decoded again and only the
  // output layout differs. With the last flag set, the first and third byte of each pixel trade
  // places.
  KxPackJpegSetup(context_, 90, kW, kH, kW * 4, 4, false, true);
  const Bytes bgrx = Unpack(kKxPackJpeg, in.size(), jpeg).out;
  ASSERT_EQ(bgrx.size(), in.size());
  for (std::size_t i = 0; i < in.size(); i += 4) {
    EXPECT_EQ(bgrx[i], rgbx[i + 2]);
    EXPECT_EQ(bgrx[i + 2], rgbx[i]);
  }

  // Bottom-up output is a device-independent bitmap: bottom row first, BGR order.
  KxPackJpegSetup(context_, 90, kW, kH, kW * 4, 4, true, false);
  const Bytes flipped = Unpack(kKxPackJpeg, in.size(), jpeg).out;
  ASSERT_EQ(flipped.size(), in.size());
  for (int y = 0; y < kH; ++y) {
    // The comparison takes bgrx rather than rgbx because the bottom-up flag alone already selects
    // BGR order. Output row 0 must equal picture row 15.
    EXPECT_TRUE(std::equal(flipped.begin() + y * kW * 4, flipped.begin() + (y + 1) * kW * 4,
                           bgrx.begin() + (kH - 1 - y) * kW * 4))
        << y;
  }

  // Rows padded to a wider pitch: the padding is neither read nor written.
  constexpr int kPitch = kW * 4 + 8;
  Bytes padded = Picture(kW, kH, 4, kPitch);
  KxPackJpegSetup(context_, 90, kW, kH, kPitch, 4, false, false);
  const Result paddedJpeg = Pack(kKxPackJpeg, 65535, padded);
  ASSERT_TRUE(paddedJpeg.ok);
  // Equal JPEG bytes show that the 8 padding bytes per row had no influence on the result.
  EXPECT_EQ(paddedJpeg.out, jpeg);
  // Filled with 0x77 so that a write into the padding would show. KxUnpack is called directly
  // because the destination needs this content beforehand.
  Bytes out(kPitch * kH, 0x77);
  std::uint16_t length = 0;
  ASSERT_TRUE(KxUnpack(context_, nullptr, kKxPackJpeg, out.data(), &length,
                       static_cast<std::uint16_t>(out.size()), jpeg.data(),
                       static_cast<std::uint16_t>(jpeg.size())));
  // The length counts full rows including the padding, 136 * 16 = 2176, although the padding bytes
  // themselves are left alone.
  EXPECT_EQ(length, kPitch * kH);
  for (int y = 0; y < kH; ++y) {
    EXPECT_TRUE(std::equal(out.begin() + y * kPitch, out.begin() + y * kPitch + kW * 4,
                           rgbx.begin() + y * kW * 4));
    EXPECT_EQ(out[y * kPitch + kW * 4], 0x77);
  }
}

TEST_F(KxBlockPackerTest, JpegInPlace) {
  constexpr int kW = 40, kH = 24;
  const Bytes in = Picture(kW, kH, 3, kW * 3);
  KxPackJpegSetup(context_, 85, kW, kH, kW * 3, 3, false, false);
  const Bytes jpeg = Pack(kKxPackJpeg, 65535, in).out;
  // The capacity is just the size of the raw picture, 40 * 24 * 3 = 2880 bytes. The result has to
  // match the call with separate buffers byte for byte.
  const Result packed = RunInPlace(true, &sender_, kKxPackJpeg, in.size(), in);
  ASSERT_TRUE(packed.ok) << g_trace;
  EXPECT_EQ(packed.out, jpeg);
  const Result back = RunInPlace(false, &receiver_, kKxPackJpeg, in.size(), jpeg);
  ASSERT_TRUE(back.ok) << g_trace;
  EXPECT_EQ(back.out, Unpack(kKxPackJpeg, in.size(), jpeg).out);
}

// A block whose image does not fit 16 bits used to report success with length 0; a JPEG
// larger than the destination used to be written past it.
TEST_F(KxBlockPackerTest, JpegFailsClearlyWhenTheImageOrResultDoesNotFit) {
  // 512 * 128 = 65536, one more than a 16-bit length can express. The geometry is refused in both
  // directions, and for unpacking a two-byte input is enough to show it.
  KxPackJpegSetup(context_, 90, 128, 128, 512, 4, false, false);
  const Bytes big(65535, 0x40);
  EXPECT_FALSE(Pack(kKxPackJpeg, 65535, big).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg geometry 128x128 pitch 512 pixel 4 unusable while packing");
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, {0xFF, 0xD8}).ok);
  EXPECT_NE(g_trace.find("unusable while unpacking"), std::string::npos);

  constexpr int kW = 64, kH = 64;
  // Noise at quality 100 keeps the JPEG large. A pitch of 0 means rows without padding, so the
  // picture takes 64 * 64 * 3 = 12288 bytes.
  const Bytes noise = RandomBytes(kW * kH * 3);
  KxPackJpegSetup(context_, 100, kW, kH, 0, 3, false, false);
  const Result roomy = Pack(kKxPackJpeg, 65535, noise);
  ASSERT_TRUE(roomy.ok) << g_trace;
  const std::size_t size = roomy.out.size();
  ASSERT_GT(size, 1000u);

  g_trace.clear();
  // One byte too few must fail and name the true size, and exactly that size must succeed below
  // with the same bytes.
  EXPECT_FALSE(Pack(kKxPackJpeg, size - 1, noise).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg out overrun " + std::to_string(size) + "/" +
                         std::to_string(size - 1) + " while packing");
  EXPECT_EQ(Pack(kKxPackJpeg, size, noise).out, roomy.out);

  g_trace.clear();
  EXPECT_FALSE(Pack(kKxPackJpeg, 65535, Bytes(noise.begin(), noise.end() - 1)).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg source 12288/12287 while packing");

  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, noise.size() - 1, roomy.out).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg out overrun 12288/12287 while unpacking");
}

TEST_F(KxBlockPackerTest, JpegUnpackRefusesOtherSizesAndDamagedData) {
  KxPackJpegSetup(context_, 90, 64, 32, 0, 3, false, false);
  const Bytes jpeg = Pack(kKxPackJpeg, 65535, RandomBytes(64 * 32 * 3)).out;
  // The cuts below drop 300 bytes or keep only 200, so the JPEG has to be clearly longer than
  // both.
  ASSERT_GT(jpeg.size(), 1000u);

  KxPackJpegSetup(context_, 90, 32, 32, 0, 3, false, false);
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, jpeg).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg image 64x32 for 32x32 while unpacking");

  KxPackJpegSetup(context_, 90, 64, 32, 0, 3, false, false);
  g_trace.clear();
  // The header survives the cut, so the size check passes and the error comes from the decoder.
  // Its message text is not fixed here, only the prefix.
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, Bytes(jpeg.begin(), jpeg.end() - 300)).ok);
  EXPECT_EQ(g_trace.rfind("tjDecompress failed: ", 0), 0u) << g_trace;
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, RandomBytes(300)).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg header unreadable while unpacking");
  // A start marker, one small application segment, then a start of scan (FF DA) with no frame
  // header before it. The search for the image size must give up there.
  Bytes noFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x02};
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, noFrame).ok);
  EXPECT_EQ(g_trace, " kxpackbf: jpeg header unreadable while unpacking");
  // The frame size is found but the data is not a JPEG the decoder accepts.
  Bytes frameOnly = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x20, 0x00, 0x40,
                     0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
  // The frame segment gives height 0x0020 = 32 and width 0x0040 = 64, which match the setup, so
  // the block passes the size check and only the decoder can reject it.
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, frameOnly).ok);
  EXPECT_EQ(g_trace.rfind("tjDecompress failed: ", 0), 0u) << g_trace;
  // Cut inside the tables: no image at all.
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackJpeg, 65535, Bytes(jpeg.begin(), jpeg.begin() + 200)).ok);
  EXPECT_FALSE(g_trace.empty());
}

// ---- Call-backs, guards, statistics ------------------------------------------------------

struct Calls {
  int enter = 0;
  int leave = 0;
  // Must be back at 0 after each Leave, which shows that brackets do not nest.
  int depth = 0;
  // When set, Enter zeroes the 4 bytes here, imitating a stage that writes past its buffer in the
  // middle of a call.
  std::uint8_t* scribble = nullptr;
};
void Enter(void* argument) {
  auto* calls = static_cast<Calls*>(argument);
  ++calls->enter;
  ++calls->depth;
  if (calls->scribble) std::memset(calls->scribble, 0, 4);
}
void Leave(void* argument) {
  auto* calls = static_cast<Calls*>(argument);
  ++calls->leave;
  --calls->depth;
  EXPECT_EQ(calls->depth, 0);
}

TEST_F(KxBlockPackerTest, EnterAndLeaveBracketEveryUseOfTheSharedParts) {
  Calls calls;
  Close();
  Open(65535, Enter, Leave, &calls);
  const Bytes in = PackerScreenBlock();
  ASSERT_TRUE(Pack(kKxPackRun8, 65535, in).ok);
  EXPECT_EQ(calls.enter, 0) << "a single method outside the context needs no bracket";
  for (std::uint32_t mode : {kKxPackRun16Adaptive, kKxPackQlz, kKxPackZeroQlz}) {
    // Clearing the counters for each mode makes the expected 2 mean one bracket for Pack and one
    // for Unpack: a chain is bracketed once as a whole, not once per stage.
    calls = {};
    const Result packed = Pack(mode, 65535, in);
    ASSERT_TRUE(packed.ok);
    ASSERT_TRUE(Unpack(mode, 65535, packed.out).ok);
    EXPECT_EQ(calls.enter, 2) << mode;
    EXPECT_EQ(calls.leave, 2) << mode;
  }
  calls = {};
  // The same mode that needed no bracket above needs one in place, because it then goes through
  // the context's temporary buffer.
  ASSERT_TRUE(RunInPlace(true, &sender_, kKxPackRun8, 65535, in).ok);
  EXPECT_EQ(calls.enter, 1);

  // Both call-backs or none.
  Close();
  // With the leave call-back missing, Enter must not be called either; a lone enter could take a
  // lock that nothing releases.
  Open(1000, Enter, nullptr, &calls);
  calls = {};
  ASSERT_TRUE(Pack(kKxPackQlz, 65535, in).ok);
  EXPECT_EQ(calls.enter, 0);
}

TEST_F(KxBlockPackerTest, AnOverwrittenGuardFailsTheCall) {
  Calls calls;
  Close();
  Open(256, Enter, Leave, &calls);
  // The last 4 bytes of the context block hold a guard. The packer writes it before calling Enter,
  // so the zeroes written there survive until the check at the end of the call.
  calls.scribble = static_cast<std::uint8_t*>(static_cast<void*>(context_)) + blockSize_ - 4;
  EXPECT_FALSE(Pack(kKxPackRun16Adaptive, 65535, Bytes(100, 3)).ok);
  EXPECT_EQ(g_trace, " kxpackbf: lax buffer size=256+2000 overrun while packing");
  g_trace.clear();
  EXPECT_FALSE(Unpack(kKxPackZeroRun16, 65535, Bytes(8, 0)).ok);
  EXPECT_EQ(g_trace, " kxpackbf: lax buffer size=256+2000 overrun while unpacking");
  // Every call writes the guards anew.
  calls.scribble = nullptr;
  EXPECT_TRUE(Pack(kKxPackRun16Adaptive, 65535, Bytes(100, 3)).ok);
}

TEST_F(KxBlockPackerTest, CloseTracesThePackFactor) {
  KxPackClose(context_);
  // The context is closed directly here, so the pointer is cleared by hand to keep Close from
  // closing it again.
  context_ = nullptr;
  EXPECT_EQ(g_trace, "\r\nPackFactor: Div0! ");

  Open(65535);
  const Bytes in(6000, 0);
  const Result qlz = Pack(kKxPackQlz, 65535, in);
  ASSERT_TRUE(qlz.ok);
  // Packs the same 6000 bytes in a mode of the packer's own codec. If these were counted, the
  // factor below would no longer be 6000 divided by the QuickLZ size alone, rounded down.
  ASSERT_TRUE(Pack(kKxPackRun8, 65535, in).ok) << "own-codec modes are not counted";
  g_trace.clear();
  Close();
  EXPECT_EQ(g_trace, "\r\nPackFactor: " + std::to_string(6000 / qlz.out.size()) + " ");
}

}  // namespace
