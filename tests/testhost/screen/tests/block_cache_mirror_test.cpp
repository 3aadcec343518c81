// The test Host's cache mirror on the cache's known figures (checksums, ring capacities,
// table forms, kind keys) and on the numbering rules a Host's references rely on: ring
// order after adds and look-ups, eviction in the arena, clean-out by age, full buckets.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "screen/block_cache_mirror.h"

namespace pgr_testhost::screen {
namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Filled(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

TEST(CacheChecksum, KnownValues) {
  const struct {
    const char* text;
    std::uint32_t sum;
  } cases[] = {{"abc", 0x129}, {"abcd", 0xB231B132}, {"abcdefg", 0x3231B266}, {"", 0}};
  for (const auto& c : cases) {
    const Bytes b = Text(c.text);
    EXPECT_EQ(CacheChecksum(b.data(), b.size()), c.sum) << c.text;
  }
}

TEST(CacheMirrorSetUp, RingAndTableSizes) {
  CacheSetup one{1, 1u << 20, false, 192, 4096};
  EXPECT_EQ(BlockCacheMirror(one).mode1Capacity(), 5461);

  const struct {
    std::uint32_t size;
    bool strict;
    int entries;
  } ring[] = {{4u << 20, true, 5},  {4u << 20, false, 7}, {1u << 20, true, 1},
              {1u << 20, false, 7}, {32u << 20, true, 7}, {32u << 20, false, 10}};
  for (const auto& c : ring) {
    BlockCacheMirror m(CacheSetup{2, c.size, c.strict, 192, 4096});
    EXPECT_EQ(m.mode2EntriesPerBlock(), c.entries) << c.size << " strict " << c.strict;
  }

  const struct {
    std::uint8_t mode;
    std::uint32_t size;
    bool enabled;
    bool hashed;
    std::uint32_t slotCount;
  } table[] = {{3, 8u << 20, true, false, 8192},   {3, 16u << 20, true, true, 32784},
               {3, 32u << 20, false, true, 0},     {4, 32u << 20, true, true, 65535},
               {4, 8u << 20, true, false, 8192},   {4, 0, false, false, 0}};
  for (const auto& c : table) {
    BlockCacheMirror m(CacheSetup{c.mode, c.size, false, 192, 4096});
    EXPECT_EQ(m.enabled(), c.enabled) << int(c.mode) << " " << c.size;
    if (c.enabled) {
      EXPECT_EQ(m.hashed(), c.hashed);
      EXPECT_EQ(m.tableSize(), c.slotCount);
    }
  }
}

TEST(CacheMirrorMode2, SameBytesTwiceKeepTheirNumberAndTheHead) {
  BlockCacheMirror m(CacheSetup{2, 1u << 16, false, 4, 64});
  ASSERT_EQ(m.mode2EntriesPerBlock(), 10);
  const Bytes a = Filled(64, 1);
  const Bytes b = Filled(64, 2);
  EXPECT_EQ(m.Add(1, a), 0);
  EXPECT_EQ(m.ringHead(1), 1);
  EXPECT_EQ(m.Add(1, a), 0);
  EXPECT_EQ(m.ringHead(1), 1);
  EXPECT_EQ(m.Add(1, b), 1);
  EXPECT_EQ(m.Add(2, b), 0) << "rings are per block";
  EXPECT_EQ(m.Add(1, Filled(65, 3)), kNoEntry) << "longer than an entry";
  // Make-newest swaps with the newest position; look-ups then find the bytes there.
  m.MakeNewest(1, 0);
  Bytes out;
  EXPECT_EQ(m.LookUp(1, 1, &out), 64);
  EXPECT_EQ(out, a);
  EXPECT_EQ(m.LookUp(1, 2, &out), 0) << "beyond the count";
  Bytes x(64);
  EXPECT_EQ(m.XorLookUp(1, 0, x.data(), a.data(), 64), 64);
  EXPECT_EQ(x, Filled(64, 3)) << "entry 0 holds b now: 2 ^ 1";
}

TEST(CacheMirrorMode2, RingWrapsOverTheOldest) {
  BlockCacheMirror m(CacheSetup{2, 1u << 20, true, 192, 4096});  // one entry a block
  ASSERT_EQ(m.mode2EntriesPerBlock(), 1);
  EXPECT_EQ(m.Add(0, Filled(4096, 1)), 0);
  EXPECT_EQ(m.Add(0, Filled(4096, 2)), 0);
  Bytes out;
  m.LookUp(0, 0, &out);
  EXPECT_EQ(out, Filled(4096, 2));
}

TEST(CacheMirrorMode1, LookUpMovesTheEntryToTheHead) {
  BlockCacheMirror m(CacheSetup{1, 1u << 20, false, 4, 64});
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_EQ(m.Add(0, Filled(10, i)), kNoEntry);
  EXPECT_EQ(m.ringHead(0), 3);
  Bytes out;
  ASSERT_EQ(m.LookUp(0, 1, &out), 10);
  EXPECT_EQ(out, Filled(10, 1));
  // Entry 1 went to position 3 (the old head); position 1 is empty and the head moved on.
  EXPECT_EQ(m.ringHead(0), 4);
  EXPECT_EQ(m.InBlock(0, 1), nullptr);
  ASSERT_NE(m.InBlock(0, 3), nullptr);
  EXPECT_EQ(m.InBlock(0, 3)->data, Filled(10, 1));
  EXPECT_EQ(m.LookUp(0, 10, &out), 0);
  EXPECT_EQ(m.LookUp(0, 1, &out), 0);
}

TEST(CacheMirrorMode1, ArenaEvictsWhenFull) {
  // Capacity (size - 42) / blocks = 200 bytes, arena 228: two 100-byte entries (112 each)
  // fill it; the third must evict the oldest.
  BlockCacheMirror m(CacheSetup{1, 242, false, 1, 4096});
  ASSERT_EQ(m.mode1Capacity(), 200);
  m.Add(0, Filled(100, 1));
  m.Add(0, Filled(100, 2));
  EXPECT_EQ(m.mode1FreeBytes(0), 228u - 224u);
  m.Add(0, Filled(100, 3));
  std::optional<std::uint16_t> first = m.FindInBlock(0, Filled(100, 1));
  EXPECT_FALSE(first.has_value()) << "the oldest entry made room";
  EXPECT_TRUE(m.FindInBlock(0, Filled(100, 2)).has_value());
  EXPECT_TRUE(m.FindInBlock(0, Filled(100, 3)).has_value());
  m.Add(0, Filled(201, 4));
  EXPECT_FALSE(m.FindInBlock(0, Filled(201, 4)).has_value()) << "above the capacity";
}

TEST(CacheMirrorMode4, KindsChangeTheKeyAndNumbersFollowTheArray) {
  BlockCacheMirror m(CacheSetup{4, 8u << 20, false, 0, 0});
  const Bytes d = Text("some packed block bytes");
  const std::uint16_t a = m.Add(0x21, d);
  const std::uint16_t b = m.Add(0x01, d);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(m.At(a)->key ^ m.At(b)->key, 0x2020u);
  std::uint8_t kind = 0;
  Bytes out;
  EXPECT_EQ(m.LookUp(b, 0, &out, &kind), d.size());
  EXPECT_EQ(kind, 0x01);
  EXPECT_EQ(out, d);
  EXPECT_EQ(m.LookUp(2, 0, &out, &kind), 0) << "beyond the count";
}

TEST(CacheMirrorMode4, CleanOutRemovesTheOldestSixteenthAndMovesTheLastIn) {
  // 20 KiB: an array of 20 slots; each entry 1 KiB.
  BlockCacheMirror m(CacheSetup{4, 20 * 1024, false, 0, 0});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(m.Add(0x20, Filled(1024, static_cast<std::uint8_t>(i))), i);
  EXPECT_EQ(m.usedBytes(), 20u * 1024);
  // The next add needs room: ref = 20 / 16 = 1 removes the entry of age 0 (slot 0), whose
  // place the last entry takes; the new entry goes to the end.
  EXPECT_EQ(m.Add(0x20, Filled(1024, 99)), 19);
  EXPECT_EQ(m.At(0)->data, Filled(1024, 19));
  EXPECT_EQ(m.At(19)->data, Filled(1024, 99));
  // A look-up makes an entry young: it survives the next clean-out.
  Bytes out;
  m.LookUp(1, 0, &out);
  EXPECT_EQ(m.Add(0x20, Filled(1024, 100)), 19);
  bool found = false;
  for (std::uint32_t i = 0; i < m.count(); ++i) found |= m.At(i)->data == Filled(1024, 1);
  EXPECT_TRUE(found);
}

TEST(CacheMirrorMode4, EntryLargerThanTheCacheFailsWithoutSpinning) {
  BlockCacheMirror m(CacheSetup{4, 2048, false, 0, 0});
  EXPECT_EQ(m.Add(0x20, Filled(3000, 1)), kNoEntry);
  EXPECT_EQ(m.Add(0x20, Filled(1000, 1)), 0);
}

TEST(CacheMirrorMode3, HashedBucketLosesItsOldest) {
  BlockCacheMirror m(CacheSetup{3, 16u << 20, false, 0, 0});
  ASSERT_TRUE(m.hashed());
  // Bytes with equal checksums share a bucket: permute whole words of the same sum?
  // Simpler: 17 entries whose checksums are equal modulo the home range.
  const std::uint32_t range = m.tableSize() - 16;
  std::vector<Bytes> same;
  std::mt19937 rng(7);
  std::uint32_t wanted = 0;
  while (same.size() < 17) {
    Bytes b(8);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    const std::uint32_t home = CacheChecksum(b.data(), b.size()) % range;
    if (same.empty()) wanted = home;
    // Only a few bits of freedom are needed: steer the last byte.
    if (home != wanted) {
      const std::uint32_t diff = (wanted + range - home) % range;
      if (diff > 200) continue;
      b[7] = static_cast<std::uint8_t>(b[7] + diff);
      if (CacheChecksum(b.data(), b.size()) % range != wanted) continue;
    }
    same.push_back(b);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.Add(0, same[i]), wanted + i);
  EXPECT_EQ(m.Add(0, same[16]), wanted) << "the oldest entry's slot";
  EXPECT_EQ(m.bucketCleanOuts(), 1u);
  EXPECT_EQ(m.At(wanted)->data, same[16]);
}

}  // namespace
}  // namespace pgr_testhost::screen
