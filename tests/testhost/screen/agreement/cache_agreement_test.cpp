// The test Host's cache mirror and the Guest's screen block cache, driven with the same
// random operations, must give the same numbers, hits, misses and bytes: the Host's
// references name entries only by such numbers, so any disagreement is a wrong picture in
// a session. The two are written apart; this is where they meet.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lib/remotecontrol/screen/screen_block_cache.h"
#include "screen/block_cache_mirror.h"

namespace pgr_testhost::screen {
namespace {

Bytes Data(std::mt19937& rng, std::size_t length, int variety) {
  Bytes b(length);
  const std::uint8_t seed = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(variety));
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * (seed | 1));
  return b;
}

TEST(CacheAgreement, ArenaRings) {
  for (std::uint32_t size : {42u + 3 * 120, 42u + 3 * 300, 42u + 3 * 2000, 1u << 20}) {
    std::mt19937 rng(size);
    BlockCacheMirror mirror(CacheSetup{1, size, false, 3, 256});
    ScreenArenaCache guest;
    ASSERT_EQ(guest.SetUp(true, size, 3, 256, nullptr, nullptr), mirror.enabled());
    ASSERT_EQ(guest.capacity(), mirror.mode1Capacity());
    for (int op = 0; op < 4000; ++op) {
      const std::uint16_t block = static_cast<std::uint16_t>(rng() % 3);
      if (rng() % 10 < 7) {
        const Bytes d = Data(rng, rng() % 330, 50);
        mirror.Add(block, d);
        guest.Add(block, 0, d.data(), static_cast<std::uint32_t>(d.size()));
      } else {
        const std::uint16_t entry = static_cast<std::uint16_t>(rng() % 11);
        Bytes mine;
        std::vector<std::uint8_t> theirs(400);
        const std::uint32_t n = guest.LookUp(block, entry, theirs);
        ASSERT_EQ(mirror.LookUp(block, entry, &mine), n) << "size " << size << " op " << op;
        theirs.resize(n);
        if (n) {
          ASSERT_EQ(mine, theirs);
        }
      }
      ASSERT_EQ(mirror.ringHead(block), guest.head(block)) << "size " << size << " op " << op;
      ASSERT_EQ(mirror.mode1FreeBytes(block), guest.free_bytes(block)) << "size " << size << " op " << op;
    }
  }
}

TEST(CacheAgreement, FixedRings) {
  for (bool strict : {false, true}) {
    for (std::uint32_t size : {0u, 20000u, 1u << 20, 32u << 20}) {
      std::mt19937 rng(size + strict);
      BlockCacheMirror mirror(CacheSetup{2, size, strict, 4, 1000});
      ScreenRingCache guest;
      ASSERT_EQ(guest.SetUp(true, size, strict, 4, 1000, nullptr, nullptr), mirror.enabled());
      ASSERT_EQ(guest.entries_per_block(), mirror.mode2EntriesPerBlock()) << size << strict;
      for (int op = 0; op < 3000; ++op) {
        const std::uint16_t block = static_cast<std::uint16_t>(rng() % 5);  // one beyond
        const std::uint16_t entry = static_cast<std::uint16_t>(rng() % 11);
        switch (rng() % 4) {
          case 0:
          case 1: {
            const Bytes d = Data(rng, 990 + rng() % 20, 12);
            ASSERT_EQ(mirror.Add(block, d),
                      guest.Add(block, 0, d.data(), static_cast<std::uint32_t>(d.size())))
                << op;
            break;
          }
          case 2: {
            Bytes mine;
            std::vector<std::uint8_t> theirs(1100);
            const std::uint32_t n = guest.LookUp(block, entry, theirs);
            ASSERT_EQ(mirror.LookUp(block, entry, &mine), n) << op;
            theirs.resize(n);
            if (n) {
          ASSERT_EQ(mine, theirs);
        }
            break;
          }
          default:
            mirror.MakeNewest(block, entry);
            guest.MakeNewest(block, entry);
            break;
        }
      }
    }
  }
}

TEST(CacheAgreement, AgedTables) {
  const struct {
    std::uint8_t mode;
    std::uint32_t size;
    std::size_t longest;
  } cases[] = {{4, 20 * 1024, 3000}, {3, 20 * 1024, 3000}, {4, 12u << 20, 16384},
               {3, 12u << 20, 16384}, {4, 1500, 2000}, {4, 200 * 1024, 9000}};
  for (const auto& c : cases) {
    std::mt19937 rng(c.size + c.mode);
    BlockCacheMirror mirror(CacheSetup{c.mode, c.size, false, 0, 0});
    ScreenAgedCache guest;
    ASSERT_EQ(guest.SetUp(c.mode == 4, true, c.size), mirror.enabled());
    if (!mirror.enabled()) continue;
    ASSERT_EQ(guest.hashed(), mirror.hashed());
    ASSERT_EQ(guest.table_size(), mirror.tableSize());
    for (int op = 0; op < 3000; ++op) {
      const std::string before = "mirror count " + std::to_string(mirror.count()) + " used " +
                                 std::to_string(mirror.usedBytes()) + " next age " +
                                 std::to_string(mirror.nextAge()) + " clean reference " +
                                 std::to_string(mirror.cleanReference()) + "; guest count " +
                                 std::to_string(guest.count()) + " used " +
                                 std::to_string(guest.used_bytes()) + " next age " +
                                 std::to_string(guest.next_age()) + " clean reference " +
                                 std::to_string(guest.clean_reference());
      if (rng() % 3 != 0) {
        const Bytes d = Data(rng, 1 + rng() % c.longest, 200);
        const std::uint8_t kind = static_cast<std::uint8_t>(rng() % 2 ? 0x20 : 0x00);
        ASSERT_EQ(mirror.Add(kind, d),
                  guest.Add(kind, 0, d.data(), static_cast<std::uint32_t>(d.size())))
            << "mode " << int(c.mode) << " size " << c.size << " op " << op << " length "
            << d.size() << " before: " << before;
      } else {
        const std::uint32_t number = rng() % (mirror.tableSize() + 2);
        Bytes mine;
        std::vector<std::uint8_t> theirs(c.longest + 1);
        std::uint8_t kindMine = 0xEE;
        std::uint8_t kindTheirs = 0xEE;
        const std::uint32_t n = guest.LookUp(number, theirs, &kindTheirs);
        ASSERT_EQ(mirror.LookUp(static_cast<std::uint16_t>(number), 0, &mine, &kindMine), n)
            << "mode " << int(c.mode) << " op " << op;
        theirs.resize(n);
        if (n) {
          ASSERT_EQ(mine, theirs);
          if (c.mode == 4) {
            ASSERT_EQ(kindMine, kindTheirs);
          }
        }
      }
      ASSERT_EQ(mirror.count(), guest.count()) << op;
      ASSERT_EQ(mirror.usedBytes(), guest.used_bytes()) << op;
    }
  }
}

}  // namespace
}  // namespace pgr_testhost::screen
