#include "lib/qtl/q3hlp_stream_cir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/q3hlp_globals.h"
#include "lib/base/qtl_trace.h"
#include "qtl_trace_capture.h"
#include "support/process_record.h"

namespace {

using qtl_test::CaptureTrace;
using qtl_test::g_trace;
using qtl_test::g_traceMutex;
using qtl_test::Trace;

using Bytes = std::vector<std::uint8_t>;

Bytes CountingBytes(std::uint32_t count, std::uint8_t first) {
  Bytes bytes(count);
  for (std::uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

class StreamCirTest : public ::testing::Test {
 protected:
  pgr::test::ScopedProcessRecord processRecord_;

  void SetUp() override {
    previousSink_ = pgr::base::SetTraceSink(CaptureTrace);
    std::lock_guard<std::mutex> hold(g_traceMutex);
    g_trace.clear();
  }
  void TearDown() override {
    Q3HlpStreamCirDeAlloc(&ring_);
    pgr::base::SetTraceSink(previousSink_);
  }

  static std::string Trace() {
    std::lock_guard<std::mutex> hold(g_traceMutex);
    return g_trace;
  }

  void Make(std::uint32_t size) {
    Q3HlpStreamCirDeAlloc(&ring_);
    ASSERT_TRUE(Q3HlpStreamCirAlloc(&ring_, size));
  }

  // Puts `contents` into the ring as if the reader stood at `read` (0..size): the bytes are
  // placed by hand so the test does not rely on the write path it may be checking.
  void Place(std::uint32_t read, const Bytes& contents) {
    const std::uint32_t e = ring_.size;
    std::memset(ring_.storage, 0xEE, e);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      ring_.storage[(read + i) % e] = contents[i];
    }
    const auto end = static_cast<std::uint32_t>(read + contents.size());
    ring_.read = read;
    ring_.write = end <= e ? end : end - e;
  }

  Bytes Contents() {
    Bytes bytes(Q3HlpStreamCirUsed(&ring_));
    if (!bytes.empty()) {
      EXPECT_TRUE(Q3HlpStreamCirPeek(&ring_, bytes.data(), bytes.size()));
    }
    return bytes;
  }

  Q3HlpStreamCir ring_{};
  pgr::base::TraceSink previousSink_ = nullptr;
};

TEST_F(StreamCirTest, AllocAndDeAllocSetTheRingUpAndTrace) {
  Make(16);
  EXPECT_EQ(ring_.read, 0u);
  EXPECT_EQ(ring_.write, 0u);
  EXPECT_EQ(ring_.size, 16u);
  EXPECT_EQ(Q3HlpStreamCirFree(&ring_), 15u);
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
  Q3HlpStreamCirDeAlloc(&ring_);
  EXPECT_EQ(ring_.storage, nullptr);
  EXPECT_EQ(ring_.size, 0u);
  EXPECT_NE(Trace().find(" CirAlloc 16"), std::string::npos);
  EXPECT_NE(Trace().find(" CirDeAlloc"), std::string::npos);
}

TEST_F(StreamCirTest, OneByteAlwaysStaysFree) {
  Make(8);
  EXPECT_FALSE(Q3HlpStreamCirWrite(&ring_, CountingBytes(8, 0).data(), 8));
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
  EXPECT_TRUE(Q3HlpStreamCirWrite(&ring_, CountingBytes(7, 0).data(), 7));
  EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 7u);
  EXPECT_EQ(Q3HlpStreamCirFree(&ring_), 0u);
  EXPECT_FALSE(Q3HlpStreamCirWrite(&ring_, CountingBytes(1, 0).data(), 1));
  EXPECT_EQ(Contents(), CountingBytes(7, 0));
}

TEST_F(StreamCirTest, WriteUpToTheEndNeedsTheReaderPastZero) {
  Make(8);
  ASSERT_TRUE(Q3HlpStreamCirWrite(&ring_, CountingBytes(3, 0).data(), 3));
  // r = 0: filling the tail would bring w round onto r.
  EXPECT_FALSE(Q3HlpStreamCirWrite(&ring_, CountingBytes(5, 3).data(), 5));
  EXPECT_EQ(ring_.write, 3u);
  ASSERT_TRUE(Q3HlpStreamCirSkip(&ring_, 1));
  EXPECT_TRUE(Q3HlpStreamCirWrite(&ring_, CountingBytes(5, 3).data(), 5));
  EXPECT_EQ(ring_.write, 8u);
  EXPECT_EQ(Contents(), CountingBytes(7, 1));
  // A position at the end acts as 0 for the next copy.
  ASSERT_TRUE(Q3HlpStreamCirSkip(&ring_, 3));
  EXPECT_TRUE(Q3HlpStreamCirWrite(&ring_, CountingBytes(3, 8).data(), 3));
  EXPECT_EQ(ring_.write, 3u);
  EXPECT_EQ(Contents(), CountingBytes(7, 4));
}

TEST_F(StreamCirTest, WrappedReadLeavesReadAtTheBytesTakenFromTheStart) {
  Make(8);
  Place(6, CountingBytes(5, 10));
  Bytes out(4);
  ASSERT_TRUE(Q3HlpStreamCirRead(&ring_, out.data(), 4));
  EXPECT_EQ(out, CountingBytes(4, 10));
  EXPECT_EQ(ring_.read, 2u);
  EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 1u);
}

// Every start position, including the end of the storage, with every count that fits:
// writes, peeks, reads and skips must see the same bytes whatever the wrap.
TEST_F(StreamCirTest, CopiesWrapCorrectlyFromEveryPosition) {
  constexpr std::uint32_t kSize = 9;
  Make(kSize);
  for (std::uint32_t start = 0; start <= kSize; ++start) {
    for (std::uint32_t count = 1; count < kSize; ++count) {
      SCOPED_TRACE("start " + std::to_string(start) + " count " + std::to_string(count));
      Place(start, {});
      const Bytes data = CountingBytes(count, static_cast<std::uint8_t>(start * 16));
      ASSERT_TRUE(Q3HlpStreamCirWrite(&ring_, data.data(), count));
      EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), count);
      EXPECT_EQ(Q3HlpStreamCirFree(&ring_), kSize - 1 - count);
      EXPECT_FALSE(Q3HlpStreamCirWrite(&ring_, data.data(), kSize - count));
      Bytes out(count);
      EXPECT_FALSE(Q3HlpStreamCirRead(&ring_, out.data(), count + 1));
      EXPECT_FALSE(Q3HlpStreamCirSkip(&ring_, count + 1));
      ASSERT_TRUE(Q3HlpStreamCirPeek(&ring_, out.data(), count));
      EXPECT_EQ(out, data);
      const Q3HlpStreamCir before = ring_;
      ASSERT_TRUE(Q3HlpStreamCirSkip(&ring_, count));
      const std::uint32_t afterSkip = ring_.read;
      ring_ = before;
      std::fill(out.begin(), out.end(), 0);
      ASSERT_TRUE(Q3HlpStreamCirRead(&ring_, out.data(), count));
      EXPECT_EQ(out, data);
      EXPECT_EQ(ring_.read, afterSkip);
      EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
      EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 0u);
    }
  }
}

TEST_F(StreamCirTest, ZeroCountsSucceedWithoutChangingTheRing) {
  Make(8);
  Place(5, CountingBytes(4, 1));
  const Q3HlpStreamCir before = ring_;
  std::uint8_t byte = 0;
  EXPECT_TRUE(Q3HlpStreamCirWrite(&ring_, nullptr, 0));
  EXPECT_TRUE(Q3HlpStreamCirRead(&ring_, &byte, 0));
  EXPECT_TRUE(Q3HlpStreamCirPeek(&ring_, &byte, 0));
  EXPECT_TRUE(Q3HlpStreamCirSkip(&ring_, 0));
  EXPECT_EQ(Q3HlpStreamCirCmp(&ring_, nullptr, 0), kStreamCirCmpEqual);
  EXPECT_TRUE(Q3HlpStreamCirInsert(&ring_, 6, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ring_.read, before.read);
  EXPECT_EQ(ring_.write, before.write);
  EXPECT_EQ(Contents(), CountingBytes(4, 1));
}

TEST_F(StreamCirTest, InvalidParametersAreTracedAndChangeNothing) {
  Make(8);
  Place(0, CountingBytes(3, 1));
  std::uint8_t out[3] = {};
  EXPECT_FALSE(Q3HlpStreamCirPeek(nullptr, out, 3));
  EXPECT_FALSE(Q3HlpStreamCirPeek(&ring_, nullptr, 3));
  EXPECT_FALSE(Q3HlpStreamCirRead(nullptr, out, 3));
  EXPECT_FALSE(Q3HlpStreamCirRead(&ring_, nullptr, 3));
  EXPECT_FALSE(Q3HlpStreamCirSkip(nullptr, 3));
  EXPECT_EQ(Q3HlpStreamCirCmp(nullptr, out, 3), kStreamCirCmpShort);
  EXPECT_FALSE(Q3HlpStreamCirWrite(&ring_, nullptr, 2));
  EXPECT_EQ(Contents(), CountingBytes(3, 1));
  const std::string trace = Trace();
  for (const char* text :
       {" Q3HlpStreamCirPeek: Invalid Parameters", " Q3HlpStreamCirRead: Invalid Parameters",
        " Q3HlpStreamCirSkip: Invalid Parameters", " Q3HlpStreamCirCmp: Invalid Parameters"}) {
    EXPECT_NE(trace.find(text), std::string::npos) << text;
  }
}

struct CmpCase {
  const char* name;
  Bytes expected;
  std::uint8_t result;
};

TEST_F(StreamCirTest, CompareConsumesAndGivesTheSignOfTheFirstDifference) {
  const Bytes stored = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  const CmpCase cases[] = {
      {"equal", stored, kStreamCirCmpEqual},
      {"prefix equal", {0x10, 0x20, 0x30}, kStreamCirCmpEqual},
      {"greater late", {0x10, 0x20, 0x30, 0x40, 0x51, 0x00}, kStreamCirCmpGreater},
      {"smaller late", {0x10, 0x20, 0x30, 0x40, 0x4F, 0xFF}, kStreamCirCmpLess},
      {"greater as unsigned", {0x90}, kStreamCirCmpGreater},
      {"first byte decides", {0x0F, 0xFF}, kStreamCirCmpLess},
  };
  Make(8);
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Place(5, stored);  // the compared bytes wrap at the end
    EXPECT_EQ(Q3HlpStreamCirCmp(&ring_, c.expected.data(), c.expected.size()), c.result);
    EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), stored.size() - c.expected.size());
  }
}

TEST_F(StreamCirTest, CompareOfMoreThanIsStoredEmptiesTheRing) {
  Make(8);
  Place(6, CountingBytes(4, 1));
  const Bytes expected = CountingBytes(5, 1);
  EXPECT_EQ(Q3HlpStreamCirCmp(&ring_, expected.data(), 5), kStreamCirCmpShort);
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
  EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 0u);
}

TEST_F(StreamCirTest, CompareWithNullDataStillConsumes) {
  Make(8);
  Place(0, CountingBytes(4, 1));
  EXPECT_EQ(Q3HlpStreamCirCmp(&ring_, nullptr, 3), 0xFF);
  EXPECT_EQ(Contents(), CountingBytes(1, 4));
}

// Every read position, fill, insertion point and split of the inserted bytes on a small
// ring: the stored order must come out right, and only the shorter side may move.
TEST_F(StreamCirTest, InsertKeepsTheOrderFromEveryPositionAndMovesTheShorterSide) {
  constexpr std::uint32_t kSize = 8;
  Make(kSize);
  for (std::uint32_t start = 0; start <= kSize; ++start) {
    for (std::uint32_t used = 0; used < kSize; ++used) {
      for (std::uint32_t offset = 0; offset <= used; ++offset) {
        for (std::uint32_t total = 1; used + total < kSize; ++total) {
          for (std::uint32_t first = 0; first <= total; ++first) {
            SCOPED_TRACE("start " + std::to_string(start) + " used " + std::to_string(used) +
                         " offset " + std::to_string(offset) + " total " +
                         std::to_string(total) + " first " + std::to_string(first));
            const Bytes stored = CountingBytes(used, 1);
            Place(start, stored);
            const std::uint32_t position =
                start + offset <= kSize ? start + offset : start + offset - kSize;
            const Bytes one = CountingBytes(first, 0x80);
            const Bytes two = CountingBytes(total - first, 0xC0);
            const std::uint32_t read = ring_.read;
            const std::uint32_t write = ring_.write;
            ASSERT_TRUE(Q3HlpStreamCirInsert(&ring_, position, one.data(), first, two.data(),
                                             total - first));
            Bytes expected(stored.begin(), stored.begin() + offset);
            expected.insert(expected.end(), one.begin(), one.end());
            expected.insert(expected.end(), two.begin(), two.end());
            expected.insert(expected.end(), stored.begin() + offset, stored.end());
            ASSERT_EQ(Contents(), expected);
            if (offset < used - offset) {
              EXPECT_EQ(ring_.write, write);
              EXPECT_EQ(ring_.read, read >= total ? read - total : read + kSize - total);
            } else {
              EXPECT_EQ(ring_.read, read);
            }
          }
        }
      }
    }
  }
}

TEST_F(StreamCirTest, InsertAtReadPrependsAndAtWriteAppends) {
  Make(16);
  Place(2, CountingBytes(6, 1));
  const Bytes head = {0xA1, 0xA2};
  ASSERT_TRUE(Q3HlpStreamCirInsert(&ring_, 2, head.data(), 2, nullptr, 0));
  EXPECT_EQ(ring_.read, 0u);
  EXPECT_EQ(ring_.write, 8u);
  ASSERT_TRUE(Q3HlpStreamCirInsert(&ring_, 8, nullptr, 0, head.data(), 2));
  EXPECT_EQ(ring_.write, 10u);
  EXPECT_EQ(Contents(), (Bytes{0xA1, 0xA2, 1, 2, 3, 4, 5, 6, 0xA1, 0xA2}));
}

TEST_F(StreamCirTest, InsertFailuresLeaveTheRingAlone) {
  Make(8);
  Place(6, CountingBytes(4, 1));  // r = 6, w = 2; the free gap is 2..5
  const Bytes data = CountingBytes(4, 0x80);
  struct Case {
    const char* name;
    std::uint32_t position;
    const void* data1;
    std::uint32_t count1;
    const void* data2;
    std::uint32_t count2;
  } const cases[] = {
      {"just past write", 3, data.data(), 1, nullptr, 0},
      {"just before read", 5, data.data(), 1, nullptr, 0},
      {"above the size", 9, data.data(), 1, nullptr, 0},
      {"fills the gap", 7, data.data(), 4, nullptr, 0},
      {"fills the gap in two", 7, data.data(), 2, data.data(), 2},
      {"null first", 7, nullptr, 1, nullptr, 0},
      {"null second", 7, data.data(), 1, nullptr, 1},
      {"sum overflows", 7, data.data(), 0xFFFFFFFFu, data.data(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Q3HlpStreamCirInsert(&ring_, c.position, c.data1, c.count1, c.data2, c.count2));
    EXPECT_EQ(ring_.read, 6u);
    EXPECT_EQ(ring_.write, 2u);
    EXPECT_EQ(Contents(), CountingBytes(4, 1));
  }
  EXPECT_TRUE(Q3HlpStreamCirInsert(&ring_, 8, data.data(), 3, nullptr, 0));
  EXPECT_EQ(Contents(), (Bytes{1, 2, 0x80, 0x81, 0x82, 3, 4}));
}

// Records put at every start position, so the length or the data straddles the end.
TEST_F(StreamCirTest, RecordsSplitOverTheEndComeBackWhole) {
  constexpr std::uint32_t kSize = 13;
  Make(kSize);
  for (std::uint32_t start = 0; start <= kSize; ++start) {
    for (std::uint32_t count = 0; count + 4 < kSize; ++count) {
      SCOPED_TRACE("start " + std::to_string(start) + " count " + std::to_string(count));
      Place(start, {});
      const Bytes data = CountingBytes(count, static_cast<std::uint8_t>(start));
      ASSERT_TRUE(Q3HlpStreamCirPutRecord(&ring_, data.data(), count));
      EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), count + 4);
      if (count == 0) continue;  // a lone empty record is only 4 bytes: not yet readable
      Bytes out(kSize, 0);
      EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out.data(), kSize), count);
      out.resize(count);
      EXPECT_EQ(out, data);
      EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
    }
  }
}

TEST_F(StreamCirTest, PutRecordNeedsRoomForTheLengthToo) {
  Make(16);
  const Bytes data = CountingBytes(12, 1);
  EXPECT_FALSE(Q3HlpStreamCirPutRecord(&ring_, data.data(), 12));
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
  EXPECT_TRUE(Q3HlpStreamCirPutRecord(&ring_, data.data(), 11));
  EXPECT_FALSE(Q3HlpStreamCirPutRecord(&ring_, nullptr, 0));
  EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 15u);
}

TEST_F(StreamCirTest, GetRecordNeedsMoreThanALength) {
  Make(16);
  std::uint8_t out[8] = {};
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out, sizeof out), 0u);
  ASSERT_TRUE(Q3HlpStreamCirPutRecord(&ring_, nullptr, 0));
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out, sizeof out), 0u);
  EXPECT_EQ(Q3HlpStreamCirUsed(&ring_), 4u);
}

TEST_F(StreamCirTest, OversizeRecordIsTruncatedAndTheNextIsIntact) {
  Make(32);
  const Bytes big = CountingBytes(10, 1);
  const Bytes next = CountingBytes(3, 0x50);
  ASSERT_TRUE(Q3HlpStreamCirPutRecord(&ring_, big.data(), 10));
  ASSERT_TRUE(Q3HlpStreamCirPutRecord(&ring_, next.data(), 3));
  Bytes out(4, 0);
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out.data(), 4), 4u);
  EXPECT_EQ(out, CountingBytes(4, 1));
  EXPECT_NE(Trace().find("\r\n\r\n\r\n OVERSIZE DATA IN CIR BUFFER !!"), std::string::npos);
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out.data(), 4), 3u);
  out.resize(3);
  EXPECT_EQ(out, next);
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
}

TEST_F(StreamCirTest, RecordLongerThanTheStoredBytesGivesNothingAndDrains) {
  Make(32);
  const std::uint32_t claimed = 9;
  const Bytes partial = CountingBytes(5, 1);
  ASSERT_TRUE(Q3HlpStreamCirWrite(&ring_, &claimed, 4));
  ASSERT_TRUE(Q3HlpStreamCirWrite(&ring_, partial.data(), 5));
  Bytes out(16, 0);
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out.data(), 16), 0u);
  EXPECT_EQ(out, Bytes(16, 0));
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
  EXPECT_NE(Trace().find("\r\n\r\n\r\n INTEGRITY ERROR IN CIR BUFFER !!"), std::string::npos);
  // The ring is usable again at once.
  ASSERT_TRUE(Q3HlpStreamCirPutRecord(&ring_, partial.data(), 5));
  EXPECT_EQ(Q3HlpStreamCirGetRecord(&ring_, out.data(), 16), 5u);
}

// One producer and one consumer on a small ring, so that records wrap and the ring fills
// often: every record must arrive once, whole and in order.
TEST_F(StreamCirTest, RecordsPassBetweenThreadsWithoutLossOrDuplication) {
  // Enough records to wrap the ring a thousand times; the deadline only stops a lost
  // record from hanging the test, and is far off because each hand-over may wait for a
  // time slice on a loaded machine.
  constexpr std::uint32_t kRecords = 5000;
  Make(97);
  std::atomic<bool> failed{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

  std::thread producer([&] {
    for (std::uint32_t n = 0; n < kRecords && !failed; ++n) {
      std::uint8_t record[40];
      const std::uint32_t length = 4 + n % 30;
      std::memcpy(record, &n, 4);
      for (std::uint32_t i = 4; i < length; ++i) record[i] = static_cast<std::uint8_t>(n + i);
      while (!Q3HlpStreamCirPutRecord(&ring_, record, length)) {
        if (late() || failed) {
          failed = true;
          return;
        }
        std::this_thread::yield();
      }
    }
  });

  std::uint32_t expected = 0;
  std::uint32_t mismatches = 0;
  while (expected < kRecords && !failed) {
    std::uint8_t record[40];
    const std::uint32_t got = Q3HlpStreamCirGetRecord(&ring_, record, sizeof record);
    if (got == 0) {
      if (late()) failed = true;
      std::this_thread::yield();
      continue;
    }
    std::uint32_t n = 0;
    std::memcpy(&n, record, 4);
    bool good = n == expected && got == 4 + n % 30;
    for (std::uint32_t i = 4; good && i < got; ++i) {
      good = record[i] == static_cast<std::uint8_t>(n + i);
    }
    if (!good) ++mismatches;
    ++expected;
  }
  producer.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(expected, kRecords);
  EXPECT_FALSE(Q3HlpStreamCirNotEmpty(&ring_));
}

}  // namespace
