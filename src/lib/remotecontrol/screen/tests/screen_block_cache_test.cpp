// The screen block cache of bitmap mode. The Host mirrors the cache without being told the
// numbers the Guest gives, so these tests pin the numbers, the evictions and the failures,
// and that a clean-out which can free nothing more fails instead of spinning.

#include "lib/remotecontrol/screen/screen_block_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "screen_test_sizes.h"

namespace {

using screen_test::kMiB;

std::vector<std::uint8_t> Bytes(std::size_t length, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

ScreenBlockCache MakeCache(std::uint8_t mode, std::uint32_t size) {
  ScreenBlockCache cache;
  cache.enabled = true;
  cache.size = size;
  cache.SetUp(192, 4096, mode, nullptr, nullptr);
  return cache;
}

// What a look-up hands back, and the entry's bytes.
struct Hit {
  std::uint32_t length = 0;
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> data;
};

Hit LookUp(ScreenBlockCache& cache, std::uint32_t number) {
  Hit hit;
  std::vector<std::uint8_t> destination(70000);
  hit.length = cache.LookUp(1024, 64, number, 0, destination, &hit.kind, nullptr);
  hit.data.assign(destination.begin(), destination.begin() + hit.length);
  return hit;
}

TEST(ScreenBlockCacheTest, ChecksumOfKnownInputs) {
  struct Case {
    std::string text;
    std::uint32_t sum;
  } cases[] = {{"", 0}, {"abc", 0x129}, {"abcd", 0xB231B132}, {"abcdefg", 0x3231B266}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenBlockCache::Checksum(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                         c.text.size()),
              c.sum)
        << c.text;
  }
}

TEST(ScreenBlockCacheTest, BlockNumberAndPositionAreInverse) {
  // 1000 pixels in 64-pixel blocks is 16 columns, the last one partial.
  EXPECT_EQ(ScreenBlockCache::BlockNumber(3, 2, 1000, 64), 35u);
  EXPECT_EQ(ScreenBlockCache::BlockNumber(0, 1, 1024, 64), 16u);
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t blockWidth = 1 + random() % 128;
    const std::uint32_t screenWidth = 1 + random() % 4000;
    const std::uint32_t columns = (screenWidth - 1) / blockWidth + 1;
    const std::uint32_t column = random() % columns, row = random() % 200;
    std::uint32_t gotColumn = 0, gotRow = 0;
    ScreenBlockCache::BlockPosition(
        screenWidth, blockWidth,
        ScreenBlockCache::BlockNumber(column, row, screenWidth, blockWidth), &gotColumn, &gotRow);
    ASSERT_EQ(gotColumn, column) << screenWidth << "/" << blockWidth;
    ASSERT_EQ(gotRow, row) << screenWidth << "/" << blockWidth;
  }
}

TEST(ScreenBlockCacheTest, SetUpSizesTheTableByMode) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t size;
    bool enabled;
    bool hashed;
    std::uint32_t slotCount;
  } cases[] = {
      {3, 8 * kMiB, true, false, 8192},   {4, 8 * kMiB, true, false, 8192},
      {3, 10240 * 1024, true, false, 10240}, {3, 10241 * 1024, true, true, 20498},
      {3, 16 * kMiB, true, true, 32784},  {4, 16 * kMiB, true, true, 32784},
      {3, 32 * kMiB, false, true, 0},     {4, 32 * kMiB, true, true, 65535},
  };
  for (const Case& c : cases) {
    ScreenBlockCache cache = MakeCache(c.mode, c.size);
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.size));
    EXPECT_EQ(cache.enabled, c.enabled);
    EXPECT_EQ(cache.HoldsEntries(), c.enabled);
    EXPECT_EQ(cache.aged().table_size(), c.slotCount);
    if (c.enabled) {
      EXPECT_EQ(cache.aged().hashed(), c.hashed);
    }
    std::uint8_t byte = 1;
    EXPECT_EQ(cache.Add(0, 0, &byte, 1) != kScreenCacheNoEntry, c.enabled);
  }
}

TEST(ScreenBlockCacheTest, SetUpNeedsAnEnabledFrontEndAndSwitchesModes) {
  ScreenBlockCache cache;
  cache.size = 8 * kMiB;
  EXPECT_FALSE(cache.SetUp(192, 4096, 3, nullptr, nullptr));
  EXPECT_FALSE(cache.HoldsEntries());

  cache = MakeCache(3, 8 * kMiB);
  const auto data = Bytes(100, 1);
  ASSERT_EQ(cache.Add(0, 0, data.data(), 100), 0u);
  // Turning mode 3 into mode 4 starts from an empty cache.
  ASSERT_TRUE(cache.SetUp(192, 4096, 4, nullptr, nullptr));
  EXPECT_EQ(cache.aged().count(), 0u);
  EXPECT_EQ(LookUp(cache, 0).length, 0u);
  cache.Release(nullptr);
  EXPECT_FALSE(cache.HoldsEntries());
  EXPECT_EQ(cache.Add(0, 0, data.data(), 100), kScreenCacheNoEntry);
}

TEST(ScreenBlockCacheTest, ArrayFormNumbersInOrderAndLooksUpByNumber) {
  for (std::uint8_t mode : {3, 4}) {
    ScreenBlockCache cache = MakeCache(mode, 8 * kMiB);
    std::vector<std::vector<std::uint8_t>> added;
    for (std::uint8_t i = 0; i < 5; ++i) {
      added.push_back(Bytes(10 + i * 300, i));
      ASSERT_EQ(cache.Add(0x21, 0, added.back().data(), added.back().size()), i);
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
      const Hit hit = LookUp(cache, i);
      EXPECT_EQ(hit.data, added[i]);
      EXPECT_EQ(hit.kind, mode == 4 ? 0x21u : 0u);
    }
    // Beyond the count, beyond the table, and too large for the destination: misses that
    // write nothing.
    EXPECT_EQ(LookUp(cache, 5).length, 0u);
    EXPECT_EQ(LookUp(cache, 100000).length, 0u);
    std::vector<std::uint8_t> small(16, 0xEE);
    EXPECT_EQ(cache.LookUp(0, 0, 4, 0, small, nullptr, nullptr), 0u);
    EXPECT_EQ(small, std::vector<std::uint8_t>(16, 0xEE));
  }
}

TEST(ScreenBlockCacheTest, KindsChangeTheKeyOfMode4) {
  ScreenBlockCache cache = MakeCache(4, 8 * kMiB);
  const auto data = Bytes(64, 3);
  const std::uint16_t a = cache.Add(0x21, 0, data.data(), data.size());
  const std::uint16_t b = cache.Add(0x01, 0, data.data(), data.size());
  EXPECT_EQ(cache.aged().EntryAt(a)->key ^ cache.aged().EntryAt(b)->key, 0x2020u);
  EXPECT_EQ(cache.aged().EntryAt(b)->key, ScreenBlockCache::Checksum(data.data(), 64) ^ 0x101u);
}

// 8 KiB: an array of 8 slots growing by 2; sixteen 512-byte entries fill it.
ScreenBlockCache FullSmallCache(std::uint8_t mode) {
  ScreenBlockCache cache = MakeCache(mode, 8192);
  for (std::uint8_t i = 0; i < 16; ++i) {
    const auto data = Bytes(512, i);
    EXPECT_EQ(cache.Add(0, 0, data.data(), 512), i);
  }
  EXPECT_EQ(cache.aged().used_bytes(), 8192u);
  EXPECT_EQ(cache.aged().table_size(), 16u);
  return cache;
}

TEST(ScreenBlockCacheTest, CleanOutBySizeMovesTheLastEntryIntoTheGap) {
  for (std::uint8_t mode : {3, 4}) {
    ScreenBlockCache cache = FullSmallCache(mode);
    // ref = 16 / 16 = 1: only the entry of age 0 goes; the last entry takes its place.
    const auto data = Bytes(512, 99);
    EXPECT_EQ(cache.Add(0, 0, data.data(), 512), 15u);
    EXPECT_EQ(LookUp(cache, 0).data, Bytes(512, 15));
    EXPECT_EQ(LookUp(cache, 15).data, data);
    EXPECT_EQ(cache.aged().clean_reference(), 1u);
  }
}

TEST(ScreenBlockCacheTest, CleanOutThatFreesNothingFailsInsteadOfLooping) {
  for (std::uint8_t mode : {3, 4}) {
    SCOPED_TRACE(mode);
    // Larger than the whole cache: fails with every entry kept.
    ScreenBlockCache cache = FullSmallCache(mode);
    const auto huge = Bytes(8193, 1);
    EXPECT_EQ(cache.Add(0, 0, huge.data(), huge.size()), kScreenCacheNoEntry);
    EXPECT_EQ(cache.aged().count(), 16u);

    // Fewer than 16 adds since the last reference: ref stays where it is and every entry is
    // newer, so each pass would free nothing for ever.
    cache = MakeCache(mode, 8192);
    for (std::uint8_t i = 0; i < 10; ++i) {
      const auto data = Bytes(800, i);
      ASSERT_NE(cache.Add(0, 0, data.data(), data.size()), kScreenCacheNoEntry);
    }
    const auto big = Bytes(8000, 2);
    EXPECT_EQ(cache.Add(0, 0, big.data(), big.size()), kScreenCacheNoEntry);
    EXPECT_EQ(cache.aged().count(), 10u);
    EXPECT_EQ(LookUp(cache, 9).data, Bytes(800, 9));
  }
}

TEST(ScreenBlockCacheTest, CleanOutGoesOnWhileTheReferenceStillMoves) {
  // Looking up entry 0 makes it the newest, so the first pass (ref 1) frees nothing; the
  // reference moves to 1 and the next pass takes the entry of age 1.
  // Mode 3's array form adds each pass's reference to the clean reference (0 + 1 + 2).
  for (auto [mode, reference] : {std::pair<std::uint8_t, std::uint32_t>{4, 2}, {3, 3}}) {
    SCOPED_TRACE(mode);
    ScreenBlockCache cache = FullSmallCache(mode);
    ASSERT_EQ(LookUp(cache, 0).length, 512u);
    const auto data = Bytes(512, 77);
    EXPECT_EQ(cache.Add(0, 0, data.data(), 512), 15u);
    EXPECT_EQ(LookUp(cache, 0).data, Bytes(512, 0));
    EXPECT_EQ(LookUp(cache, 1).data, Bytes(512, 15));
    EXPECT_EQ(cache.aged().clean_reference(), reference);
  }
}

TEST(ScreenBlockCacheTest, FullBucketLosesItsOldestEntry) {
  for (std::uint8_t mode : {3, 4}) {
    SCOPED_TRACE(mode);
    ScreenBlockCache cache = MakeCache(mode, 16 * kMiB);
    ASSERT_TRUE(cache.aged().hashed());
    const std::uint32_t key = 5 + 32768 * 3;  // home slot 5 of 32768
    for (std::uint32_t i = 0; i < 16; ++i) {
      const auto data = Bytes(100, static_cast<std::uint8_t>(i));
      // Mode 4 keys the entry by its bytes; give it none so every entry shares the bucket.
      const std::uint16_t slot =
          mode == 3 ? cache.Add(0, key, data.data(), 100) : cache.Add(0, key, nullptr, 100);
      ASSERT_EQ(slot, 5 + i);
    }
    ASSERT_EQ(LookUp(cache, 5).length, 100u);  // slot 5 is now the newest; slot 6 the oldest
    const std::uint16_t slot = mode == 3 ? cache.Add(0, key, Bytes(100, 50).data(), 100)
                                         : cache.Add(0, key, nullptr, 100);
    EXPECT_EQ(slot, 6u);
    EXPECT_EQ(cache.aged().bucket_clean_outs(), 1u);
    EXPECT_EQ(cache.aged().count(), 16u);
    EXPECT_EQ(cache.aged().used_bytes(), 1600u);
  }
}

TEST(ScreenBlockCacheTest, RandomAddsKeepTheBooksAndNeverExceedTheSize) {
  for (std::uint8_t mode : {3, 4}) {
    for (std::uint32_t size : {64u * 1024, 12u * kMiB}) {
      ScreenBlockCache cache = MakeCache(mode, size);
      std::mt19937 random(mode * 31 + size);
      for (int i = 0; i < 3000; ++i) {
        const auto data = Bytes(1 + random() % 6000, static_cast<std::uint8_t>(random()));
        const std::uint16_t number = cache.Add(random() % 3, 0, data.data(), data.size());
        if (number != kScreenCacheNoEntry) {
          const Hit hit = LookUp(cache, number);
          ASSERT_EQ(hit.data, data);
        }
        ASSERT_LE(cache.aged().used_bytes(), size);
      }
      std::uint64_t used = 0, count = 0;
      for (std::uint32_t n = 0; n < cache.aged().table_size(); ++n) {
        if (const auto* entry = cache.aged().EntryAt(n)) {
          used += entry->length;
          ++count;
        }
      }
      EXPECT_EQ(used, cache.aged().used_bytes());
      EXPECT_EQ(count, cache.aged().count());
    }
  }
}

// ---- mode 2: one ring of fixed-length entries per screen block ----

// Counts what the ring takes and gives back through the set-up callbacks, and can refuse
// the n-th allocation.
struct CountingHeap {
  static inline int allocations = 0;
  static inline int releases = 0;
  static inline int failAt = -1;  // 0-based allocation to refuse; -1 never
  static void Reset(int fail = -1) {
    allocations = releases = 0;
    failAt = fail;
  }
  static void* Allocate(std::size_t bytes) {
    if (allocations == failAt) return nullptr;
    ++allocations;
    return std::malloc(bytes ? bytes : 1);
  }
  static void Free(void* memory) {
    ++releases;
    std::free(memory);
  }
};

ScreenBlockCache MakeRing(std::uint32_t size, bool strict, std::uint16_t blockCount = 192,
                          std::uint16_t blockBytes = 4096) {
  ScreenBlockCache cache;
  cache.enabled = true;
  cache.size = size;
  cache.strict = strict;
  cache.SetUp(blockCount, blockBytes, 2, CountingHeap::Allocate, CountingHeap::Free);
  return cache;
}

TEST(ScreenRingCacheTest, SetUpSizesEntriesPerBlock) {
  struct Case {
    std::uint32_t size;
    bool strict;
    std::uint16_t blockBytes;
    std::uint32_t entrySize;
    std::uint8_t entries;
  } cases[] = {
      {4 * kMiB, true, 4096, 4096, 5},   {4 * kMiB, false, 4096, 4096, 7},
      {1 * kMiB, true, 4096, 4096, 1},   {1 * kMiB, false, 4096, 4096, 7},
      // 174762 bytes a block: strict limits it to 32000, otherwise it wraps to 16 bits.
      {32 * kMiB, true, 4096, 4096, 7},  {32 * kMiB, false, 4096, 4096, 10},
      // No size at all still keeps one entry a block; entries round up to whole words.
      {0, true, 4095, 4096, 1},          {0, false, 4093, 4096, 7},
      // A block larger than the bound keeps one entry.
      {1 * kMiB, true, 65535, 65536, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.strict ? " strict " : " ") +
                 std::to_string(c.blockBytes));
    CountingHeap::Reset();
    {
      ScreenBlockCache cache = MakeRing(c.size, c.strict, 192, c.blockBytes);
      ASSERT_TRUE(cache.enabled);
      EXPECT_TRUE(cache.HoldsEntries());
      EXPECT_EQ(cache.ring().entry_size(), c.entrySize);
      EXPECT_EQ(cache.ring().entries_per_block(), c.entries);
      EXPECT_EQ(CountingHeap::allocations, 193);  // the slot table and one slot a block
    }
    EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations);
  }
}

TEST(ScreenRingCacheTest, FailedOrEmptySetUpDisablesAndFreesEverything) {
  for (int failAt : {0, 1, 100, 192}) {
    SCOPED_TRACE(failAt);
    CountingHeap::Reset(failAt);
    ScreenBlockCache cache = MakeRing(4 * kMiB, false);
    EXPECT_FALSE(cache.enabled);
    EXPECT_FALSE(cache.HoldsEntries());
    EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations);
    std::uint8_t byte = 1;
    EXPECT_EQ(cache.Add(0, 0, &byte, 1), kScreenCacheNoEntry);
  }
  for (auto [blocks, bytes] : {std::pair<std::uint16_t, std::uint16_t>{0, 4096}, {192, 0}}) {
    CountingHeap::Reset();
    ScreenBlockCache cache = MakeRing(4 * kMiB, false, blocks, bytes);
    EXPECT_FALSE(cache.enabled);
    EXPECT_EQ(CountingHeap::allocations, 0);
  }
}

TEST(ScreenRingCacheTest, SwitchingModeFreesTheRings) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false);
  const auto data = Bytes(4096, 1);
  ASSERT_EQ(cache.Add(3, 0, data.data(), data.size()), 0u);
  ASSERT_TRUE(cache.SetUp(192, 4096, 3, nullptr, nullptr));
  EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations);
  EXPECT_FALSE(cache.ring().holds_slots());
  // The block number is now a kind and entry 0 of the aged cache is empty.
  EXPECT_EQ(LookUp(cache, 0).length, 0u);
}

TEST(ScreenRingCacheTest, RingNumbersWrapAndOverwriteTheOldest) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false);  // 7 entries a block
  // Block 35 of a 1000-pixel screen in 64-pixel blocks is column 3 of row 2.
  constexpr std::uint32_t block = 35;
  std::vector<std::vector<std::uint8_t>> added;
  for (std::uint8_t i = 0; i < 9; ++i) {
    added.push_back(Bytes(100 + i, i));
    ASSERT_EQ(cache.Add(block, 0, added.back().data(), added.back().size()), i % 7);
  }
  EXPECT_EQ(cache.ring().count(block), 7u);
  EXPECT_EQ(cache.ring().head(block), 2u);
  std::vector<std::uint8_t> destination(4096);
  for (std::uint32_t entry = 0; entry < 7; ++entry) {
    std::uint32_t column = 99, row = 99;
    const auto& expected = added[entry < 2 ? entry + 7 : entry];
    ASSERT_EQ(cache.LookUp(1000, 64, block, entry, destination, &column, &row), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), destination.begin()));
    EXPECT_EQ(column, 3u);
    EXPECT_EQ(row, 2u);
  }
  // Other blocks are untouched.
  EXPECT_EQ(cache.ring().count(block + 1), 0u);
  EXPECT_EQ(cache.LookUp(1000, 64, block + 1, 0, destination, nullptr, nullptr), 0u);
}

TEST(ScreenRingCacheTest, SameKeyAndBytesGiveTheSameNumber) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false);
  const auto a = Bytes(300, 1), b = Bytes(300, 2);
  ASSERT_EQ(cache.Add(0, 0, a.data(), a.size()), 0u);
  ASSERT_EQ(cache.Add(0, 0, b.data(), b.size()), 1u);
  EXPECT_EQ(cache.Add(0, 0, a.data(), a.size()), 0u);
  EXPECT_EQ(cache.Add(0, 0, b.data(), b.size()), 1u);
  EXPECT_EQ(cache.ring().head(0), 2u);
  // Another key, or the same bytes cut shorter, are new entries.
  EXPECT_EQ(cache.Add(0, 9, a.data(), a.size()), 2u);
  EXPECT_EQ(cache.Add(0, 0, a.data(), a.size() - 1), 3u);
  // Empty entries are kept, and found again, too.
  EXPECT_EQ(cache.Add(0, 0, a.data(), 0), 4u);
  EXPECT_EQ(cache.Add(0, 0, nullptr, 0), 4u);
}

TEST(ScreenRingCacheTest, BadAddsAndLookUpsChangeNothing) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false, 192, 4093);  // entries of 4096
  const auto data = Bytes(4097, 5);
  ASSERT_EQ(cache.Add(1, 0, data.data(), 4096), 0u);
  EXPECT_EQ(cache.Add(1, 0, data.data(), 4097), kScreenCacheNoEntry);  // over the entry size
  EXPECT_EQ(cache.Add(192, 0, data.data(), 10), kScreenCacheNoEntry);  // past the last block
  EXPECT_EQ(cache.Add(1, 0, nullptr, 10), kScreenCacheNoEntry);       // no bytes to keep
  EXPECT_EQ(cache.ring().count(1), 1u);
  EXPECT_EQ(cache.ring().head(1), 1u);

  std::vector<std::uint8_t> destination(4096);
  EXPECT_EQ(cache.LookUp(1000, 64, 1, 1, destination, nullptr, nullptr), 0u);    // empty
  EXPECT_EQ(cache.LookUp(1000, 64, 1, 10, destination, nullptr, nullptr), 0u);   // past ring
  EXPECT_EQ(cache.LookUp(1000, 64, 192, 0, destination, nullptr, nullptr), 0u);  // past blocks
  std::vector<std::uint8_t> small(100, 0xEE);
  EXPECT_EQ(cache.LookUp(1000, 64, 1, 0, small, nullptr, nullptr), 0u);
  EXPECT_EQ(small, std::vector<std::uint8_t>(100, 0xEE));
  // A block width of 0 names no position, but the entry still comes back.
  std::uint32_t column = 77;
  EXPECT_EQ(cache.LookUp(1000, 0, 1, 0, destination, &column, nullptr), 4096u);
  EXPECT_EQ(column, 77u);
}

TEST(ScreenRingCacheTest, XorLookUpCombinesWholeWordsAndTheTail) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false, 4, 64);
  for (std::uint32_t length : {1u, 3u, 4u, 7u, 64u}) {
    SCOPED_TRACE(length);
    const auto held = Bytes(length, static_cast<std::uint8_t>(length));
    const auto source = Bytes(length, 0x5A);
    const std::uint16_t entry = cache.Add(2, 0, held.data(), length);
    ASSERT_NE(entry, kScreenCacheNoEntry);
    std::vector<std::uint8_t> destination(length + 1, 0xEE);
    ASSERT_EQ(cache.XorLookUp(2, entry, destination.data(), source.data(), length), length);
    for (std::uint32_t i = 0; i < length; ++i) ASSERT_EQ(destination[i], held[i] ^ source[i]);
    EXPECT_EQ(destination[length], 0xEE);
    // Any other length, entry or block is a miss that writes nothing.
    EXPECT_EQ(cache.XorLookUp(2, entry, destination.data(), source.data(), length + 1), 0u);
    EXPECT_EQ(cache.XorLookUp(2, 9, destination.data(), source.data(), length), 0u);
    EXPECT_EQ(cache.XorLookUp(3, entry, destination.data(), source.data(), length), 0u);
  }
  // Only mode 2 has it.
  ScreenBlockCache aged = MakeCache(3, 8 * kMiB);
  const auto data = Bytes(8, 1);
  ASSERT_EQ(aged.Add(0, 0, data.data(), 8), 0u);
  std::uint8_t destination[8];
  EXPECT_EQ(aged.XorLookUp(0, 0, destination, data.data(), 8), 0u);
}

TEST(ScreenRingCacheTest, MakeNewestSwapsWithTheNewestPosition) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(4 * kMiB, false);  // 7 entries a block
  std::vector<std::vector<std::uint8_t>> added;
  for (std::uint8_t i = 0; i < 4; ++i) {
    added.push_back(Bytes(50, i));
    ASSERT_EQ(cache.Add(0, 0, added.back().data(), 50), i);
  }
  std::vector<std::uint8_t> destination(4096);
  auto at = [&](std::uint32_t entry) {
    const std::uint32_t length = cache.LookUp(0, 0, 0, entry, destination, nullptr, nullptr);
    return std::vector<std::uint8_t>(destination.begin(), destination.begin() + length);
  };
  // The newest position is 3 (the head is 4).
  cache.MakeNewest(0, 1);
  EXPECT_EQ(at(1), added[3]);
  EXPECT_EQ(at(3), added[1]);
  // The newest itself, and positions past the count, stay as they are.
  cache.MakeNewest(0, 3);
  cache.MakeNewest(0, 5);
  cache.MakeNewest(500, 0);
  EXPECT_EQ(at(3), added[1]);
  EXPECT_EQ(at(0), added[0]);
  // An add still writes at the head and a known entry is found at its new number.
  EXPECT_EQ(cache.Add(0, 0, added[1].data(), 50), 3u);
  EXPECT_EQ(cache.Add(0, 0, Bytes(50, 9).data(), 50), 4u);
  // Once full, the ring wraps: the newest position is the last one.
  for (std::uint8_t i = 5; i < 7; ++i) ASSERT_EQ(cache.Add(0, 0, Bytes(50, 20 + i).data(), 50), i);
  ASSERT_EQ(cache.ring().head(0), 0u);
  cache.MakeNewest(0, 0);
  EXPECT_EQ(at(6), added[0]);
}

TEST(ScreenRingCacheTest, RandomAddsComeBackUntilOverwritten) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeRing(1 * kMiB, true, 6, 256);
  std::mt19937 random(11);
  // What each block's ring should hold, by position.
  std::vector<std::vector<std::vector<std::uint8_t>>> model(6);
  const std::uint8_t capacity = cache.ring().entries_per_block();
  std::vector<std::uint8_t> destination(256);
  for (int i = 0; i < 5000; ++i) {
    const std::uint32_t block = random() % 6;
    auto& ring = model[block];
    if (random() % 4 == 0 && !ring.empty()) {
      const std::uint32_t entry = random() % ring.size();
      cache.MakeNewest(block, entry);
      const std::uint32_t newest = (cache.ring().head(block) + capacity - 1) % capacity;
      std::swap(ring[entry], ring[newest]);
      continue;
    }
    const auto data = Bytes(random() % 257, static_cast<std::uint8_t>(random() % 8));
    const std::uint8_t head = cache.ring().head(block);
    const std::uint16_t number = cache.Add(block, 0, data.data(), data.size());
    ASSERT_NE(number, kScreenCacheNoEntry);
    const auto known = std::find(ring.begin(), ring.end(), data);
    if (known != ring.end()) {
      ASSERT_EQ(number, known - ring.begin());
    } else {
      ASSERT_EQ(number, head);
      if (number == ring.size()) ring.push_back(data);
      else ring[number] = data;
    }
    for (std::uint32_t entry = 0; entry < ring.size(); ++entry) {
      const std::uint32_t length = cache.LookUp(0, 0, block, entry, destination, nullptr, nullptr);
      ASSERT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + length),
                ring[entry]);
    }
  }
}

// ---- mode 1: one ring of variable-length entries per screen block, in an arena ----

ScreenBlockCache MakeArena(std::uint32_t size, std::uint16_t blockCount = 192,
                           std::uint16_t blockBytes = 4096) {
  ScreenBlockCache cache;
  cache.enabled = true;
  cache.size = size;
  cache.SetUp(blockCount, blockBytes, 1, CountingHeap::Allocate, CountingHeap::Free);
  return cache;
}

TEST(ScreenArenaCacheTest, SetUpSizesTheArena) {
  struct Case {
    std::uint32_t size;
    std::uint16_t blockCount;
    std::uint16_t blockBytes;
    std::uint16_t capacity;
    std::uint32_t arenaBytes;
  } cases[] = {
      {1 * kMiB, 192, 4096, 5461, 5488},  {32 * kMiB, 192, 4096, 32000, 32028},
      {1 * kMiB, 192, 100, 1100, 1128},   {142, 1, 4096, 100, 128},
      {30, 4, 4096, 0, 28},  // below the table's own share: no room, but still set up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CountingHeap::Reset();
    {
      ScreenBlockCache cache = MakeArena(c.size, c.blockCount, c.blockBytes);
      ASSERT_TRUE(cache.HoldsEntries());
      EXPECT_EQ(cache.arena().capacity(), c.capacity);
      EXPECT_EQ(cache.arena().arena_bytes(), c.arenaBytes);
      EXPECT_EQ(CountingHeap::allocations, c.blockCount + 1);
    }
    EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations);
  }
  for (int failAt : {0, 1, 5}) {
    CountingHeap::Reset(failAt);
    ScreenBlockCache cache = MakeArena(1 * kMiB, 8);
    EXPECT_FALSE(cache.enabled);
    EXPECT_EQ(CountingHeap::releases, CountingHeap::allocations);
  }
}

TEST(ScreenArenaCacheTest, LookUpMovesTheEntryToTheHead) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeArena(1 * kMiB);
  const auto a = Bytes(10, 1), b = Bytes(2000, 2), c = Bytes(7, 3);
  for (const auto* data : {&a, &b, &c})
    ASSERT_EQ(cache.Add(5, 0, data->data(), data->size()), kScreenCacheNoEntry);
  EXPECT_EQ(cache.arena().head(5), 3u);
  std::vector<std::uint8_t> destination(4096);
  std::uint32_t column = 0, row = 0;
  // Block 5 of a 320-pixel screen in 64-pixel blocks is the first of row 1.
  ASSERT_EQ(cache.LookUp(320, 64, 5, 1, destination, &column, &row), b.size());
  EXPECT_TRUE(std::equal(b.begin(), b.end(), destination.begin()));
  EXPECT_EQ(column, 0u);
  EXPECT_EQ(row, 1u);
  // b went to the head's position (3) and the head moved on.
  EXPECT_FALSE(cache.arena().Holds(5, 1));
  EXPECT_TRUE(cache.arena().Holds(5, 3));
  EXPECT_EQ(cache.arena().head(5), 4u);
  EXPECT_EQ(cache.LookUp(320, 64, 5, 1, destination, nullptr, nullptr), 0u);
  // Misses: past the ring, past the blocks, too small a destination (nothing moves then).
  EXPECT_EQ(cache.LookUp(320, 64, 5, 10, destination, nullptr, nullptr), 0u);
  EXPECT_EQ(cache.LookUp(320, 64, 192, 0, destination, nullptr, nullptr), 0u);
  std::vector<std::uint8_t> small(5);
  EXPECT_EQ(cache.LookUp(320, 64, 5, 0, small, nullptr, nullptr), 0u);
  EXPECT_EQ(cache.arena().head(5), 4u);
  ASSERT_EQ(cache.LookUp(320, 64, 5, 0, destination, nullptr, nullptr), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), destination.begin()));
}

TEST(ScreenArenaCacheTest, FullHeadIsKeptInAnEmptyPosition) {
  CountingHeap::Reset();
  ScreenBlockCache cache = MakeArena(1 * kMiB);
  std::vector<std::uint8_t> destination(4096);
  const auto a = Bytes(40, 1);
  ASSERT_EQ(cache.Add(0, 0, a.data(), a.size()), kScreenCacheNoEntry);  // position 0
  ASSERT_EQ(cache.Add(0, 0, Bytes(40, 2).data(), 40), kScreenCacheNoEntry);  // 1
  ASSERT_EQ(cache.Add(0, 0, Bytes(40, 3).data(), 40), kScreenCacheNoEntry);  // 2
  ASSERT_EQ(cache.LookUp(0, 0, 0, 1, destination, nullptr, nullptr), 40u);  // 1 -> 3, empty 1
  for (int i = 0; i < 6; ++i)  // positions 4 to 9; the head wraps to 0, which holds a
    ASSERT_EQ(cache.Add(0, 0, Bytes(40, 10 + i).data(), 40), kScreenCacheNoEntry);
  ASSERT_EQ(cache.arena().head(0), 0u);
  const auto x = Bytes(33, 9);
  cache.Add(0, 0, x.data(), x.size());
  EXPECT_EQ(cache.arena().head(0), 1u);
  for (std::uint32_t p = 0; p < 10; ++p) EXPECT_TRUE(cache.arena().Holds(0, p)) << p;
  ASSERT_EQ(cache.LookUp(0, 0, 0, 1, destination, nullptr, nullptr), a.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), destination.begin()));
  // With every position held, the head's entry is the one that goes.
  ASSERT_EQ(cache.arena().head(0), 2u);
  const std::uint32_t freeBefore = cache.arena().free_bytes(0);
  cache.Add(0, 0, Bytes(40, 50).data(), 40);
  EXPECT_EQ(cache.arena().free_bytes(0), freeBefore);
  EXPECT_EQ(cache.arena().head(0), 3u);
}

TEST(ScreenArenaCacheTest, FullArenaEvictsOneEntryAndTriesOnce) {
  CountingHeap::Reset();
  // One block of capacity 100: a 128-byte arena, 64 bytes a 50-byte entry.
  ScreenBlockCache cache = MakeArena(142, 1);
  std::vector<std::uint8_t> destination(4096);
  auto at = [&](std::uint32_t entry) {
    // Look up, then put the head back where it was: a look-up swaps only with the head.
    const std::uint32_t length = cache.LookUp(0, 0, 0, entry, destination, nullptr, nullptr);
    return std::vector<std::uint8_t>(destination.begin(), destination.begin() + length);
  };
  const auto a = Bytes(50, 1), b = Bytes(50, 2), c = Bytes(50, 3), d = Bytes(50, 4);
  cache.Add(0, 0, a.data(), 50);
  cache.Add(0, 0, b.data(), 50);
  EXPECT_EQ(cache.arena().free_bytes(0), 0u);
  // The head (2) is empty: the next held entry (a, at 0) goes and the head moves there.
  cache.Add(0, 0, c.data(), 50);
  EXPECT_TRUE(cache.arena().Holds(0, 0));
  EXPECT_TRUE(cache.arena().Holds(0, 1));
  EXPECT_FALSE(cache.arena().Holds(0, 2));
  EXPECT_EQ(cache.arena().head(0), 1u);
  // The head (1) holds b: b moves to the empty position 2, and is the one evicted.
  cache.Add(0, 0, d.data(), 50);
  EXPECT_FALSE(cache.arena().Holds(0, 2));
  EXPECT_EQ(cache.arena().head(0), 2u);
  EXPECT_EQ(at(1), d);  // moves d to 2, head 3
  EXPECT_EQ(at(0), c);  // moves c to 3, head 4
  // Too long for the capacity, or no bytes: nothing kept, nothing changed.
  const auto big = Bytes(101, 5);
  EXPECT_EQ(cache.Add(0, 0, big.data(), 101), kScreenCacheNoEntry);
  EXPECT_EQ(cache.Add(0, 0, nullptr, 10), kScreenCacheNoEntry);
  EXPECT_EQ(cache.Add(1, 0, a.data(), 10), kScreenCacheNoEntry);  // past the last block
  EXPECT_EQ(cache.arena().head(0), 4u);
  EXPECT_EQ(cache.arena().free_bytes(0), 0u);
  // An entry that one eviction cannot make room for fails, and the entry evicted for it
  // (d, the next held after the empty head) stays out.
  const auto whole = Bytes(100, 6);
  bool kept = true;
  cache.arena().Add(0, 0, whole.data(), 100, &kept);
  EXPECT_FALSE(kept);
  EXPECT_FALSE(cache.arena().Holds(0, 2));
  EXPECT_EQ(cache.arena().head(0), 2u);
  EXPECT_EQ(cache.arena().free_bytes(0), 64u);
  EXPECT_EQ(at(3), c);
}

TEST(ScreenArenaCacheTest, EntriesSurviveSlidingTogether) {
  // Random adds and look-ups over small arenas, checked against a model of the ring that
  // only counts bytes: every held entry must come back whole wherever the arena put it.
  for (std::uint32_t size : {42u + 300, 42u + 1000}) {
    CountingHeap::Reset();
    ScreenBlockCache cache = MakeArena(size, 1);
    const std::uint32_t capacity = cache.arena().capacity();
    std::vector<std::uint8_t> model[10];
    bool held[10] = {};
    std::mt19937 random(size);
    std::vector<std::uint8_t> destination(4096);
    for (int i = 0; i < 4000; ++i) {
      if (random() % 3 == 0) {
        const std::uint32_t entry = random() % 10;
        const std::uint8_t head = cache.arena().head(0);
        const std::uint32_t length = cache.LookUp(0, 0, 0, entry, destination, nullptr, nullptr);
        ASSERT_EQ(length != 0 || held[entry], held[entry]);
        if (!held[entry]) continue;
        ASSERT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + length),
                  model[entry]);
        std::swap(model[entry], model[head]);
        std::swap(held[entry], held[head]);
        continue;
      }
      const auto data = Bytes(1 + random() % capacity, static_cast<std::uint8_t>(random()));
      // A held head keeps its entry in the first empty position after it, if any.
      const std::uint8_t h = cache.arena().head(0);
      if (held[h]) {
        for (std::uint8_t j = (h + 1) % 10; j != h; j = (j + 1) % 10) {
          if (!held[j]) {
            std::swap(model[h], model[j]);
            std::swap(held[h], held[j]);
            break;
          }
        }
      }
      bool kept = false;
      ASSERT_EQ(cache.arena().Add(0, 0, data.data(), data.size(), &kept), kScreenCacheNoEntry);
      const std::uint8_t written = (cache.arena().head(0) + 9) % 10;
      for (std::uint32_t p = 0; p < 10; ++p) {
        if (!cache.arena().Holds(0, p)) {
          held[p] = false;
        } else if (kept && p == written) {
          model[p] = data;
          held[p] = true;
        }
      }
      ASSERT_TRUE(!kept || held[written]);
      std::uint32_t used = 0;
      for (std::uint32_t p = 0; p < 10; ++p) {
        ASSERT_EQ(held[p], cache.arena().Holds(0, p)) << p;
        if (held[p]) used += 8 + ((model[p].size() + 4 + 3) & ~3u);
      }
      ASSERT_EQ(cache.arena().free_bytes(0), cache.arena().arena_bytes() - used);
    }
  }
}

}  // namespace
