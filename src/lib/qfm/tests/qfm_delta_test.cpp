// The delta transfer's kernels: checksums against independent values, the signature table,
// the sender's scan and the receiver's rebuilding over generated base and target pairs, and
// the receiver's refusal of events that leave its base.

#include "lib/qfm/qfm_delta.h"
#include "lib/qfm/qfm_delta_testing.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using DeltaBytes = QfmDeltaBytes;

DeltaBytes DeltaRandomBytes(std::mt19937& random, std::size_t length) {
  DeltaBytes bytes(length);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// The factor 31 is odd, so 256 successive bytes take every value once and the pattern repeats
// every 256 bytes. A pattern of 4096 bytes holds each value 16 times, and whole blocks cut from a
// longer pattern at multiples of 4096 are identical.
DeltaBytes DeltaPattern(std::size_t length) {
  DeltaBytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

// ---- checksums ----

// Expected values computed with python3: zlib.adler32(data, 0xFFFFFFFF), and for the
// histogram zlib.adler32(struct.pack('<256I', *counts), 0xFFFFFFFF).
TEST(QfmDeltaChecksum, BlockAndHistogramChecksumsMatchZlibFromAllOnes) {
  const DeltaBytes pattern = DeltaPattern(4096);
  EXPECT_EQ(QfmBlockChecksum(pattern.data(), pattern.size()), 0xECB7F877u);
  const DeltaBytes ones(4096, 0xFF);
  EXPECT_EQ(QfmBlockChecksum(ones.data(), ones.size()), 0x517EF0EFu);
  // Zero bytes show the start value alone. 0xFFFF is 14 modulo 65521, so the low sum stays 14 and
  // the high sum is 14 + 4096 x 14 = 57358, or 0xE00E.
  const DeltaBytes zero(4096, 0);
  EXPECT_EQ(QfmBlockChecksum(zero.data(), zero.size()), 0xE00E000Eu);
  DeltaBytes hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(QfmBlockChecksum(hundred.data(), hundred.size()), 0x909E1364u);
  const std::uint8_t letter = 'A';
  // From sums of 14 and 14, the byte 65 gives a low sum of 79 (0x4F) and a high sum of 14 + 79 =
  // 93 (0x5D).
  EXPECT_EQ(QfmBlockChecksum(&letter, 1), 0x005D004Fu);

  QfmHistogram histogram;
  // The checksum covers the 1024 bytes of the count table, not the file's bytes, so an empty file
  // has one too: 1024 zero bytes give a high sum of 14 x 1025 = 14350, or 0x380E.
  EXPECT_EQ(histogram.Checksum(), 0x380E000Eu) << "an empty file";
  // One count becomes 4096, stored as the bytes 00 10 00 00. The low sum is then 14 + 16 = 30
  // (0x1E), and the 16, added into the high sum 1023 times, makes that 14350 + 16368 = 30718
  // (0x77FE).
  histogram.Add(zero.data(), zero.size());
  EXPECT_EQ(histogram.Checksum(), 0x77FE001Eu);
  // Without clearing, the zeros counted above would stay in the table and change the next
  // checksum.
  histogram.Clear();
  histogram.Add(pattern.data(), pattern.size());
  EXPECT_EQ(histogram.Checksum(), 0x59EE100Eu);
  histogram.Clear();
  for (int value = 0; value < 256; ++value) {
    const std::uint8_t byte = static_cast<std::uint8_t>(value);
    histogram.Add(&byte, 1);
  }
  EXPECT_EQ(histogram.Checksum(), 0x3A2C010Eu);
}

// The histogram counts in lanes for longer pieces: whatever the pieces' lengths, their
// alignment, how their bytes repeat and counts that wrap, it must keep the counts one
// increment per byte gives, and so the same checksum.
TEST(QfmDeltaChecksum, HistogramCountsEqualOneIncrementPerByte) {
  std::mt19937 random(11);
  const auto skewed = [&](std::size_t length, unsigned alphabet) {
    DeltaBytes bytes(length);
    const auto base = static_cast<std::uint8_t>(random());
    // A small alphabet makes long stretches of few values; with an alphabet of 1 every byte
    // increments the same counter, the hardest case for counts split over lanes. The cast wraps
    // past 255, so any base works.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(base + random() % alphabet);
    return bytes;
  };
  for (int round = 0; round < 200; ++round) {
    QfmHistogram histogram;
    std::uint32_t expected[256] = {};
    if (round % 5 == 0) {
      // Counts just below the wrap, as a very large file leaves them.
      for (std::size_t value = 0; value < 256; ++value) {
        // The chained assignment starts both tables at the same value, at most 4095 below the top.
        // Unsigned counts wrap to 0 by definition, so the plain increments below remain a valid
        // reference.
        expected[value] = histogram.counts[value] = 0xFFFFFFFFu - random() % 4096;
      }
    }
    const int pieces = 1 + static_cast<int>(random() % 6);
    for (int piece = 0; piece < pieces; ++piece) {
      // The four choices cover short pieces including empty ones, lengths from 248 to 271 on both
      // sides of 256, long pieces, and exactly one block.
      const std::size_t lengths[] = {random() % 300, 248 + random() % 24, random() % 9000, 4096};
      const std::size_t length = lengths[random() % std::size(lengths)];
      const unsigned alphabets[] = {1, 2, 5, 256};
      // Starting 0 to 7 bytes into the buffer varies the alignment of the pointer given to Add.
      // The skipped bytes are left out of the expected counts as well.
      const std::size_t offset = random() % 8;
      const DeltaBytes bytes = skewed(length + offset, alphabets[random() % std::size(alphabets)]);
      for (std::size_t i = offset; i < bytes.size(); ++i) ++expected[bytes[i]];
      histogram.Add(bytes.data() + offset, length);
    }
    ASSERT_TRUE(std::equal(std::begin(expected), std::end(expected), std::begin(histogram.counts)))
        << "round " << round;
    std::uint8_t table[1024];
    for (std::size_t value = 0; value < 256; ++value) {
      for (std::size_t k = 0; k < 4; ++k) {
        // The table is written out with the low byte of each count first, whatever the byte order
        // of the machine running the test, so zlib sees the layout the histogram checksum is
        // defined over.
        table[value * 4 + k] = static_cast<std::uint8_t>(expected[value] >> (8 * k));
      }
    }
    ASSERT_EQ(histogram.Checksum(), adler32(0xFFFFFFFF, table, sizeof table)) << "round " << round;
  }
}

TEST(QfmDeltaChecksum, BlockChecksumsOfEveryLengthAreZlibsFromAllOnes) {
  std::mt19937 random(5);
  const DeltaBytes data = DeltaRandomBytes(random, 4096);
  // Bytes of 0xFF give the largest sums possible for each length, so a reduction modulo 65521 that
  // comes too late or is left out would show up here.
  const DeltaBytes ones(4096, 0xFF);
  for (std::size_t length = 1; length <= 4096; ++length) {
    ASSERT_EQ(QfmBlockChecksum(data.data(), length),
              adler32(0xFFFFFFFF, data.data(), static_cast<uInt>(length)))
        << length;
    ASSERT_EQ(QfmBlockChecksum(ones.data(), length),
              adler32(0xFFFFFFFF, ones.data(), static_cast<uInt>(length)))
        << length;
  }
}

TEST(QfmDeltaChecksum, RollingEqualsTheChecksumOfTheMovedWindow) {
  std::mt19937 random(11);
  DeltaBytes data = DeltaRandomBytes(random, 3 * 4096);
  // Long stretches of 0xFF and 0 push both sums to their limits.
  std::fill(data.begin() + 4096, data.begin() + 6000, 0xFF);
  std::fill(data.begin() + 7000, data.begin() + 9000, 0);
  std::uint32_t sum = QfmBlockChecksum(data.data(), 4096);
  for (std::size_t at = 0; at + 4096 < data.size(); ++at) {
    // The window at `at` loses its first byte and gains the one just past its end. Each result
    // feeds the next step, so an error in any of the 8192 steps would carry on. The loop condition
    // keeps the incoming byte inside the data.
    sum = QfmRollingChecksum(sum, data[at], data[at + 4096]);
    ASSERT_EQ(sum, QfmBlockChecksum(data.data() + at + 1, 4096)) << at;
  }
  // An unchanged byte moving through changes only the high sum.
  const std::uint32_t rolled = QfmRollingChecksum(sum, 0x41, 0x41);
  EXPECT_EQ(rolled & 0xFFFF, sum & 0xFFFF);
  EXPECT_NE(rolled >> 16, sum >> 16);
}

// ---- signatures and the table ----

TEST(QfmDeltaSignatures, BatchesOfAtMost512BlocksEndingInTheShortBlock) {
  QfmSignatureBatch batch;
  EXPECT_FALSE(QfmSignBatch(nullptr, 0, &batch)) << "no bytes: the signatures are complete";

  const DeltaBytes data = DeltaPattern(4097);
  ASSERT_TRUE(QfmSignBatch(data.data(), data.size(), &batch));
  ASSERT_EQ(batch.pairs.size(), 2u);
  // blockSize is the length of the batch's last block, here the one byte left after 4096. The
  // blocks before it are whole.
  EXPECT_EQ(batch.blockSize, 1u);
  EXPECT_EQ(batch.pairs[0], QfmSignBlock(data.data(), 4096));
  EXPECT_EQ(batch.pairs[1].checksum, QfmBlockChecksum(data.data() + 4096, 1));
  // Sample positions beyond the end of a short block read as 0x20. The only byte present is 4096 x
  // 31 + 7, which is 7 modulo 256, so the sample is 0x20202007.
  EXPECT_EQ(batch.pairs[1].sample, 0x20202000u | data[4096]) << "blanks past the short block";

  const DeltaBytes big = DeltaPattern(512 * 4096 + 5);
  // The batch still holds the two pairs from the call before. Signing must replace them, or the
  // count below would be 514.
  ASSERT_TRUE(QfmSignBatch(big.data(), big.size(), &batch));
  EXPECT_EQ(batch.pairs.size(), 512u);
  EXPECT_EQ(batch.blockSize, 4096u) << "the short block comes in the next batch";

  ASSERT_TRUE(QfmSignBatch(big.data(), 8192, &batch));
  EXPECT_EQ(batch.blockSize, 4096u);
  const auto at = [&big](std::size_t offset) -> std::uint32_t { return big[4096 + offset]; };
  // The sample is made of the block's bytes at offsets 0, 63, 2094 and 4016, the first in the
  // lowest byte. The lambda returns 32 unsigned bits so that the shift by 24 cannot reach a sign
  // bit.
  EXPECT_EQ(batch.pairs[1].sample, at(0) | at(63) << 8 | at(2094) << 16 | at(4016) << 24);
}

TEST(QfmDeltaSignatures, TableSizeIsTheFirstPrimeAboveTheSizeOver2048) {
  struct {
    std::uint64_t size;
    std::uint32_t prime;
  } const cases[] = {
      {0, 373},
      {373 * 2048 - 1, 373},
      {373 * 2048, 751},
      {4u << 20, 3001},
      {192007ull * 2048, 384017},
      {0x7FFFFFFF, 384017},
      {0x80000000ull + 4096, 373},  // the low word with its top bit cleared
  };
  // The comparison is strict: a quotient of 372 gives 373, but 373 itself moves on to 751. The
  // primes come from a sparse series, as a quotient of 2048 gives 3001 although 2053 is prime.
  // Above the last, 384017, the table grows no further.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(QfmSignatureTable(c.size).prime(), c.prime);
  }
}

TEST(QfmDeltaSignatures, InsertionKeepsIndexesSkipsKnownPairsAndStopsHalfFull) {
  QfmSignatureTable table(10 * 4096 + 100);
  std::vector<QfmBlockSignature> pairs;
  // 41060 bytes over 2048 is 20, so the table has 373 buckets, and these checksums all leave 5
  // modulo 373. Lookup must therefore tell colliding entries apart by the full pair.
  for (std::uint32_t i = 0; i < 6; ++i) pairs.push_back({i * 373 + 5, 0x11111111});  // one bucket
  pairs.push_back(pairs[2]);  // a block the receiver has twice
  table.Insert(4096, pairs.data(), pairs.size());
  EXPECT_EQ(table.entryCount(), 6u);
  // The repeated block adds no entry but still uses up index 6. If it did not, every later block's
  // index would be one too low and the receiver would copy the wrong data.
  EXPECT_EQ(table.covered(), 7u * 4096);
  EXPECT_EQ(table.Find(pairs[4], -1), 4);
  EXPECT_EQ(table.Find({pairs[4].checksum, 0x22222222}, -1), -1) << "the sample must agree";

  const QfmBlockSignature tail[] = {{777, 1}, {778, 2}, {999, 3}};
  // A block size below 4096 marks the last pair of this batch as the short block; the two before
  // it are whole blocks and enter the table as 7 and 8.
  table.Insert(100, tail, 3);
  EXPECT_EQ(table.Find(tail[0], -1), 7) << "indexes continue across batches";
  EXPECT_EQ(table.Find(tail[2], -1), -1) << "the short block is kept apart";
  ASSERT_TRUE(table.shortBlock().present);
  // The base of 41060 bytes has ten whole blocks, 0 to 9, so the 100 bytes after them are block
  // 10.
  EXPECT_EQ(table.shortBlock().index, 10u);
  EXPECT_EQ(table.shortBlock().length, 100u);
  EXPECT_EQ(table.shortBlock().signature, tail[2]);

  QfmSignatureTable small(0);  // 373 buckets: takes 187 entries
  std::vector<QfmBlockSignature> many;
  for (std::uint32_t i = 0; i < 400; ++i) many.push_back({i, i});
  small.Insert(4096, many.data(), many.size());
  // Half of 373 rounds down to 186, and the entry that first exceeds it is still taken: pairs 0 to
  // 186 are stored. Pair 399 comes long after that and is not found.
  EXPECT_EQ(small.entryCount(), 373u / 2 + 1);
  EXPECT_EQ(small.Find(many[399], -1), -1);
  EXPECT_EQ(small.Find(many[10], -1), 10);
}

TEST(QfmDeltaGrant, OnlyForAskedDecidedFilesOf4096BytesToTheSizeLimit) {
  QfmDeltaGrantInputs good;
  good.asked = true;
  good.firstBatchBlocks = 1;
  good.sourceSize = 4096;
  good.targetSize = 100;
  good.temporaryReady = true;
  EXPECT_TRUE(QfmGrantDelta(good));
  struct {
    const char* what;
    void (*change)(QfmDeltaGrantInputs*);
  } const refusals[] = {
      {"not asked", [](QfmDeltaGrantInputs* in) { in->asked = false; }},
      {"decided otherwise", [](QfmDeltaGrantInputs* in) { in->code = 36; }},
      {"no block described", [](QfmDeltaGrantInputs* in) { in->firstBatchBlocks = 0; }},
      {"source below a block", [](QfmDeltaGrantInputs* in) { in->sourceSize = 4095; }},
      {"source at the limit", [](QfmDeltaGrantInputs* in) { in->sourceSize = 0x30000000; }},
      {"source above 4 GiB", [](QfmDeltaGrantInputs* in) { in->sourceSize = 0x100001000ull; }},
      {"no temporary", [](QfmDeltaGrantInputs* in) { in->temporaryReady = false; }},
      {"base of more blocks than source bytes",
       [](QfmDeltaGrantInputs* in) { in->targetSize = 4097ull * 4096; }},
  };
  // Each case spoils one field of inputs that would otherwise be granted, so only that field can
  // cause the refusal. The source above 4 GiB has 4096 in its low 32 bits and would pass if only
  // those were checked; the last base has 4097 blocks against 4096 source bytes.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    QfmDeltaGrantInputs inputs = good;
    r.change(&inputs);
    EXPECT_FALSE(QfmGrantDelta(inputs));
  }
  // The limit is exclusive: 0x30000000 is refused above, one byte less is granted.
  good.sourceSize = 0x30000000 - 1;
  EXPECT_TRUE(QfmGrantDelta(good));
}

TEST(QfmDeltaGrant, TheTemporaryNeedsTheSourcesClustersAndATenthMore) {
  // 1 MiB in clusters of 4096 bytes: (256 + 1) x 120 / 100 = 308.
  EXPECT_TRUE(QfmDeltaSpaceSuffices(1 << 20, 8, 512, 308));
  EXPECT_FALSE(QfmDeltaSpaceSuffices(1 << 20, 8, 512, 307));
  EXPECT_TRUE(QfmDeltaSpaceSuffices(1 << 20, 0, 512, 0)) << "a drive without figures";
  // A zero in either the sectors per cluster or the bytes per sector leaves no cluster size to
  // divide by, and the answer is then yes even with no free clusters.
  EXPECT_TRUE(QfmDeltaSpaceSuffices(1 << 20, 8, 0, 0));
  // With clusters of one byte, the extra cluster added to 2^64 - 1 would wrap to a need of 0 in 64
  // bits, which any drive could meet.
  EXPECT_FALSE(QfmDeltaSpaceSuffices(~0ull, 1, 1, ~0ull / 2)) << "no overflow to a small need";
}

// ---- scan and rebuild over generated pairs ----

struct DeltaOutcome {
  std::vector<QfmDeltaEvent> events;
  QfmDeltaResult result = QfmDeltaResult::kContinue;
  // The receiver's file at the end. The rebuilder writes nothing for kUnchanged, yet the tests
  // compare this with the target in that case too, so it must then hold the base's bytes.
  DeltaBytes rebuilt;
  // How many target bytes the scan sent as they are, not as references to base blocks.
  std::uint64_t literal = 0;
};

// Both ends in one: the receiver signs its base batch by batch as the sender's scan needs
// them, the sender scans the target, the receiver applies every event.
DeltaOutcome DeltaTransfer(const DeltaBytes& base, const DeltaBytes& target) {
  // The table gets only the base's size. Its signatures arrive while the scan runs, which is why
  // the scan takes the base as well.
  QfmSignatureTable table(base.size());
  QfmDeltaScanForTest scan = QfmDeltaScanFileForTest(&table, target, &base);
  EXPECT_EQ(scan.scanned, target.size());
  const QfmDeltaRebuildForTest rebuild =
      QfmDeltaRebuildFileForTest(base, target.size(), scan.events);
  EXPECT_EQ(rebuild.readsOutside, 0);
  // Only the unchanged answer ends a delta early; the sender's later events are ignored.
  if (rebuild.result != QfmDeltaResult::kUnchanged) {
    EXPECT_EQ(rebuild.applied, scan.events.size()) << "the delta ended before its last event";
  }
  DeltaOutcome outcome;
  // The events are moved out only here because the rebuild and the count check above still read
  // them.
  outcome.events = std::move(scan.events);
  outcome.result = rebuild.result;
  outcome.rebuilt = rebuild.rebuilt;
  outcome.literal = scan.literal;
  return outcome;
}

// The target is the first keepFront bytes of the base, then the inserted bytes, then the base from
// keepFront + cut on. That sum must not exceed baseSize, or the iterators would pass the end. A
// base of 20000 with 3000 kept and 5000 cut gives a target of 15000 bytes.
struct DeltaPairCase {
  const char* what;
  std::size_t baseSize;
  std::size_t keepFront;  // bytes of the base kept at the front
  std::size_t cut;        // bytes of the base left out after them
  std::size_t inserted;   // new bytes put in their place
};

TEST(QfmDeltaProperty, TheRebuiltFileIsTheTargetWithLiteralsOnlyForWhatChanged) {
  const DeltaPairCase cases[] = {
      {"empty", 0, 0, 0, 0},
      {"one byte unchanged", 1, 1, 0, 0},
      {"4095 unchanged", 4095, 4095, 0, 0},
      {"4096 unchanged", 4096, 4096, 0, 0},
      {"4097 unchanged", 4097, 4097, 0, 0},
      {"4097 from nothing", 0, 0, 0, 4097},
      {"4096 to nothing", 4096, 0, 4096, 0},
      {"4097, last byte changed", 4097, 4096, 1, 1},
      {"4097, first byte changed", 4097, 0, 1, 1},
      {"grown by one byte", 4096, 4096, 0, 1},
      {"shrunk by one byte", 4097, 4096, 1, 0},
      {"three blocks, middle changed", 3 * 4096, 4096, 4096, 4096},
      {"insertion of 10 bytes", 20000, 7000, 0, 10},
      {"deletion of 10 bytes", 20000, 7000, 10, 0},
      {"deletion of 5000 bytes", 20000, 3000, 5000, 0},
      {"3 MiB unchanged", 3u << 20, 3u << 20, 0, 0},
      {"3 MiB + 123, region changed", (3u << 20) + 123, 1234567, 70000, 70000},
      {"3 MiB, insertion", (3u << 20) + 5, 2000001, 0, 12345},
      // Runs past the first batch of signatures: the scan waits for the blocks it expects.
      {"3 MiB, deletion", (3u << 20) + 5, 999, 300001, 0},
  };
  // One seeded generator serves all cases in turn, so a case added in the middle changes the data
  // of those after it.
  std::mt19937 random(2026);
  for (const DeltaPairCase& c : cases) {
    SCOPED_TRACE(c.what);
    const DeltaBytes base = DeltaRandomBytes(random, c.baseSize);
    DeltaBytes target(base.begin(), base.begin() + c.keepFront);
    const DeltaBytes fresh = DeltaRandomBytes(random, c.inserted);
    target.insert(target.end(), fresh.begin(), fresh.end());
    target.insert(target.end(), base.begin() + c.keepFront + c.cut, base.end());

    const DeltaOutcome outcome = DeltaTransfer(base, target);
    const bool unchanged = base == target && !base.empty();
    // An unchanged base shorter than one block, such as 1 or 4095 bytes, still ends as kComplete,
    // although it too must need no literals. Two empty files also count as complete.
    EXPECT_EQ(outcome.result, unchanged && base.size() >= 4096 ? QfmDeltaResult::kUnchanged
                                                               : QfmDeltaResult::kComplete);
    EXPECT_TRUE(outcome.rebuilt == target);
    // An edit may spoil a block on either side of it, hence the allowance of two blocks. Ten bytes
    // inserted at 7000 split block 1 (4096 to 8191), so its 4096 bytes go out with the 10 new
    // ones: 4106 of the 8202 allowed.
    EXPECT_LE(outcome.literal, c.inserted + 8192);
    if (unchanged) {
      EXPECT_EQ(outcome.literal, 0u);
    }
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back().kind, QfmDeltaKind::kEnd);
    for (const QfmDeltaEvent& event : outcome.events) {
      EXPECT_LE(event.literal.size(), kQfmDeltaLiteralMax);
    }
  }
}

TEST(QfmDeltaProperty, SeededRandomEditsRebuildTheTarget) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::size_t size = random() % 60000;
    const DeltaBytes base = DeltaRandomBytes(random, size);
    DeltaBytes target = base;
    std::size_t changed = 0;
    for (int edit = random() % 4; edit > 0; --edit) {
      // An earlier deletion or a base of size 0 can leave the target empty, and the modulo would
      // then divide by zero.
      const std::size_t at = target.empty() ? 0 : random() % target.size();
      const std::size_t length = random() % 3000;
      switch (random() % 3) {
        case 0: {  // overwrite
          for (std::size_t i = at; i < std::min(target.size(), at + length); ++i) {
            target[i] = static_cast<std::uint8_t>(random());
          }
          // This counts the full length even where the overwrite was cut off at the end of the
          // target, so `changed` is an upper bound. Deletions add nothing to it because they bring
          // in no new bytes.
          changed += length;
          break;
        }
        case 1: {  // insert
          const DeltaBytes fresh = DeltaRandomBytes(random, length);
          target.insert(target.begin() + at, fresh.begin(), fresh.end());
          changed += length;
          break;
        }
        default:  // delete
          target.erase(target.begin() + at, target.begin() + std::min(target.size(), at + length));
          break;
      }
    }
    const DeltaOutcome outcome = DeltaTransfer(base, target);
    EXPECT_TRUE(outcome.rebuilt == target);
    // Every edit may cost the blocks on either side of it.
    EXPECT_LE(outcome.literal, changed + 3 * 8192);
  }
}

TEST(QfmDeltaProperty, RepeatedBlocksGoOutAsSingleMatchesOfTheOneTheTableKeeps) {
  const DeltaBytes base(4 * 4096, 0);
  // All four base blocks have the same signature, so the table holds only block 0. After a match
  // of block 0 the scan cannot go on to block 1 as a run, and each of the three target blocks
  // becomes a match of its own.
  const DeltaOutcome outcome = DeltaTransfer(base, DeltaBytes(3 * 4096, 0));
  EXPECT_EQ(outcome.result, QfmDeltaResult::kComplete);
  EXPECT_TRUE(outcome.rebuilt == DeltaBytes(3 * 4096, 0));
  EXPECT_EQ(outcome.literal, 0u);
  std::size_t blocks = 0;
  for (const QfmDeltaEvent& event : outcome.events) {
    if (event.kind == QfmDeltaKind::kRun || event.kind == QfmDeltaKind::kBlock) {
      EXPECT_EQ(event.index, 0u);
      // This counts events and not the blocks a run covers, so one run of three would give 1 and
      // fail the test.
      ++blocks;
    }
  }
  EXPECT_EQ(blocks, 3u);
}

TEST(QfmDeltaProperty, AnUnchangedFileIsOneRunAndEveryMatchIsFollowedByTheRunningChecksum) {
  std::mt19937 random(3);
  const DeltaBytes base = DeltaRandomBytes(random, 5 * 4096 + 17);
  const DeltaOutcome same = DeltaTransfer(base, base);
  ASSERT_EQ(same.events.size(), 3u);
  EXPECT_EQ(same.events[0].kind, QfmDeltaKind::kRun);
  EXPECT_EQ(same.events[0].index, 0u);
  // 20497 bytes are five whole blocks and a short one of 17 bytes; the run takes in the short
  // block as well.
  EXPECT_EQ(same.events[0].count, 6u);
  EXPECT_EQ(same.events[1].kind, QfmDeltaKind::kChecksum);
  EXPECT_EQ(same.events[2].kind, QfmDeltaKind::kEnd);

  DeltaBytes changed = base;
  // Flipping one bit guarantees a different byte. Offset 8202 lies in block 2, so there are
  // matches both before and after the literals.
  changed[2 * 4096 + 10] ^= 1;
  const DeltaOutcome edited = DeltaTransfer(base, changed);
  ASSERT_EQ(edited.result, QfmDeltaResult::kComplete);
  for (std::size_t i = 0; i < edited.events.size(); ++i) {
    const QfmDeltaKind kind = edited.events[i].kind;
    if (kind != QfmDeltaKind::kRun && kind != QfmDeltaKind::kBlock) continue;
    // The checksum follows the run, or the single block that closes its output step.
    std::size_t next = i + 1;
    // A match, the literals after it and one closing block share a single checksum, so the search
    // passes over these before it expects one. A match with no literals behind it has its checksum
    // directly next, or after one more block.
    while (next < edited.events.size() && edited.events[next].kind == QfmDeltaKind::kLiteral) {
      ++next;
    }
    if (next < edited.events.size() && edited.events[next].kind == QfmDeltaKind::kBlock) ++next;
    ASSERT_LT(next, edited.events.size());
    EXPECT_EQ(edited.events[next].kind, QfmDeltaKind::kChecksum) << i;
  }
}

// ---- the receiver against events it must refuse ----

QfmDeltaEvent DeltaRun(std::uint32_t first, std::uint32_t count) {
  QfmDeltaEvent event;
  event.kind = QfmDeltaKind::kRun;
  event.index = first;
  event.count = count;
  return event;
}
QfmDeltaEvent DeltaBlock(std::uint32_t index) {
  QfmDeltaEvent event;
  event.kind = QfmDeltaKind::kBlock;
  event.index = index;
  return event;
}
QfmDeltaEvent DeltaLiteral(std::size_t length) {
  // The kind is left at its default, which must therefore be kLiteral for this helper to work.
  QfmDeltaEvent event;
  event.literal.assign(length, 0x5A);
  return event;
}
QfmDeltaEvent DeltaCheck(QfmDeltaKind kind, std::uint32_t checksum) {
  QfmDeltaEvent event;
  event.kind = kind;
  event.checksum = checksum;
  return event;
}

TEST(QfmDeltaRebuild, EventsOutsideTheBaseOrTheAnnouncedSizeAreRefusedUnread) {
  const DeltaBytes base = DeltaPattern(3 * 4096 + 10);  // blocks 0 to 3, block 3 short
  // Most cases announce 1 MiB so that the size check cannot be what refuses them. The run from
  // 0xFFFFFFFF of 2 blocks would end at 1 in 32-bit arithmetic and look as if it were inside the
  // base. The early end carries the checksum of an empty histogram, which agrees, so only the ten
  // missing bytes refuse it.
  struct {
    const char* what;
    QfmDeltaEvent event;
    std::uint64_t sourceSize;
  } const cases[] = {
      {"block past the base", DeltaBlock(4), 1 << 20},
      {"the largest index", DeltaBlock(0xFFFFFFFF), 1 << 20},
      {"run leaving the base", DeltaRun(2, 3), 1 << 20},
      {"run that wraps 32 bits", DeltaRun(0xFFFFFFFF, 2), 1 << 20},
      {"huge run", DeltaRun(1, 0xFFFFFFFF), 1 << 20},
      {"empty run", DeltaRun(1, 0), 1 << 20},
      {"block beyond the announced size", DeltaBlock(0), 4095},
      {"literal beyond the announced size", DeltaLiteral(100), 99},
      {"wrong running checksum", DeltaCheck(QfmDeltaKind::kChecksum, 1), 1 << 20},
      {"end before the announced size", DeltaCheck(QfmDeltaKind::kEnd, 0x380E000E), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QfmDeltaMemoryFiles files(base);
    // A refusal ends the delta for good, so each case needs a new rebuilder.
    QfmDeltaRebuilder rebuilder(base.size(), c.sourceSize);
    EXPECT_EQ(rebuilder.Apply(c.event, &files), QfmDeltaResult::kRestartPlain);
    EXPECT_TRUE(files.written.empty());
    EXPECT_EQ(files.readsOutside, 0);
    EXPECT_EQ(rebuilder.Apply(DeltaBlock(0), &files), QfmDeltaResult::kIgnored)
        << "the delta has ended";
  }
}

TEST(QfmDeltaRebuild, TheShortLastBlockCopiesOnlyWhatTheBaseHas) {
  const DeltaBytes base = DeltaPattern(3 * 4096 + 10);
  QfmDeltaMemoryFiles files(base);
  QfmDeltaRebuilder rebuilder(base.size(), 4096 + 10);
  // The short block goes first: output is appended in the order of events, not placed at index x
  // 4096. It adds 10 bytes and block 0 adds 4096, which together are the announced 4106.
  ASSERT_EQ(rebuilder.Apply(DeltaBlock(3), &files), QfmDeltaResult::kContinue);
  ASSERT_EQ(rebuilder.Apply(DeltaBlock(0), &files), QfmDeltaResult::kContinue);
  EXPECT_EQ(rebuilder.written(), 4106u);
  DeltaBytes expected(base.begin() + 3 * 4096, base.end());
  expected.insert(expected.end(), base.begin(), base.begin() + 4096);
  EXPECT_TRUE(files.written == expected);
  // The checksum is the rebuilder's own, so it agrees by construction and the result depends on
  // the written size reaching the announced one.
  EXPECT_EQ(
      rebuilder.Apply(DeltaCheck(QfmDeltaKind::kEnd, rebuilder.histogram().Checksum()), &files),
      QfmDeltaResult::kComplete);
}

TEST(QfmDeltaRebuild, AWholeBaseRunIsUnchangedOnlyWhenTheBaseIsTheAnnouncedSize) {
  const DeltaBytes base = DeltaPattern(3 * 4096);
  {
    QfmDeltaMemoryFiles files(base);
    QfmDeltaRebuilder rebuilder(base.size(), base.size());
    EXPECT_EQ(rebuilder.Apply(DeltaRun(0, 3), &files), QfmDeltaResult::kUnchanged);
    EXPECT_TRUE(files.written.empty());
  }
  {
    // The source is the base's first two blocks: a run over them is not "unchanged", or
    // the target would keep its third block.
    QfmDeltaMemoryFiles files(base);
    QfmDeltaRebuilder rebuilder(base.size(), 2 * 4096);
    EXPECT_EQ(rebuilder.Apply(DeltaRun(0, 2), &files), QfmDeltaResult::kContinue);
    EXPECT_EQ(
        rebuilder.Apply(DeltaCheck(QfmDeltaKind::kEnd, rebuilder.histogram().Checksum()), &files),
        QfmDeltaResult::kComplete);
    EXPECT_TRUE(files.written == DeltaBytes(base.begin(), base.begin() + 2 * 4096));
  }
  {
    // Something written already: the same run copies.
    QfmDeltaMemoryFiles files(base);
    QfmDeltaRebuilder rebuilder(base.size(), base.size());
    // An empty literal is accepted and writes nothing. The one byte after it rules out the
    // unchanged answer, and the run would then bring the file to 12289 bytes where 12288 were
    // announced.
    ASSERT_EQ(rebuilder.Apply(DeltaLiteral(0), &files), QfmDeltaResult::kContinue);
    ASSERT_EQ(rebuilder.Apply(DeltaLiteral(1), &files), QfmDeltaResult::kContinue);
    EXPECT_EQ(rebuilder.Apply(DeltaRun(0, 3), &files), QfmDeltaResult::kRestartPlain)
        << "one byte more than announced";
  }
}

TEST(QfmDeltaRebuild, AFailedReadOrWriteEndsTheDeltaWithTheSystemError) {
  const DeltaBytes base = DeltaPattern(2 * 4096);
  QfmDeltaMemoryFiles reading(base);
  reading.readError = 30;
  QfmDeltaRebuilder first(base.size(), base.size());
  // Block 1 exists and fits the announced size, so the read error alone can make this fail.
  EXPECT_EQ(first.Apply(DeltaBlock(1), &reading), QfmDeltaResult::kFailed);
  EXPECT_EQ(first.error(), 30u);

  QfmDeltaMemoryFiles writing(base);
  writing.writeError = 112;
  QfmDeltaRebuilder second(base.size(), base.size());
  EXPECT_EQ(second.Apply(DeltaLiteral(5), &writing), QfmDeltaResult::kFailed);
  EXPECT_EQ(second.error(), 112u);
  // A failure ends the delta just as a refusal does: the write error is still set, but the event
  // is ignored before any write is tried.
  EXPECT_EQ(second.Apply(DeltaLiteral(5), &writing), QfmDeltaResult::kIgnored);
}

}  // namespace
