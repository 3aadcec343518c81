#include "lib/base/os_secure_heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "lib/base/os_heap.h"
#include "lib/base/tests/heap_test_support.h"
#include "support/test_env.h"

namespace {

using heap_test::Addr;
using heap_test::AllBytes;
using heap_test::BytesAt;
using heap_test::KindByte;
std::uint8_t State(void* user) { return BytesAt(user)[-7]; }
std::uint32_t Units(void* user) {
  std::uint32_t units;
  std::memcpy(&units, BytesAt(user) - 16, sizeof units);
  return units;
}
std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
// Pages of [start, start + length) that are in memory; start on a page.
std::size_t ResidentPages(void* start, std::size_t length) {
  std::vector<unsigned char> pages((length + PageSize() - 1) / PageSize());
  if (mincore(start, length, pages.data()) != 0) return SIZE_MAX;
  return static_cast<std::size_t>(
      std::count_if(pages.begin(), pages.end(), [](unsigned char c) { return c & 1; }));
}

constexpr std::uint8_t kFree = 5, kDecommittable = 3, kAllocated = 9;

TEST(SecureHeapKind9, UnitsUsableSizeAndAlignment) {
  struct Case {
    std::size_t size;
    std::uint32_t units;
    std::size_t usable, align;
  };
  const Case cases[] = {{0, 1, 32, 64},         {32, 1, 32, 64},        {33, 2, 96, 64},
                        {64, 2, 96, 64},        {100, 3, 160, 128},     {5000, 79, 5024, 4096},
                        {9000, 142, 9056, 8192}, {70000, 1095, 70048, 65536}};
  for (const Case& c : cases) {
    void* p = OsHeapAllocSecure(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(Addr(p) % c.align, 0u) << c.size;
    EXPECT_EQ(Units(p), c.units) << c.size;
    EXPECT_EQ(OsHeapBlockSize(p), c.usable) << c.size;
    EXPECT_EQ(KindByte(p), static_cast<std::uint8_t>(c.units * 16 - 7)) << c.size;
    EXPECT_EQ(State(p), kAllocated);
    EXPECT_TRUE(AllBytes(p, c.usable, 0)) << c.size;
    EXPECT_TRUE(OsHeapFree(p)) << c.size;
  }
  EXPECT_TRUE(SecHeapProcess().CheckConsistency());
}

TEST(SecureHeapKind9, RefusesSizesBeyond32Bits) {
  EXPECT_EQ(OsHeapAllocSecure(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(OsHeapAllocSecure(0xFFFFFFFFu - 95), nullptr);  // too many units for a region
}

TEST(SecureHeapKind9, ReusedBlocksComeBackZeroed) {
  void* keep = OsHeapAllocSecure(16);  // keeps the region while blocks come and go
  ASSERT_NE(keep, nullptr);
  for (int round = 0; round < 8; ++round) {
    void* p = OsHeapAllocSecure(500);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AllBytes(p, OsHeapBlockSize(p), 0)) << round;
    std::memset(p, 0xC3, OsHeapBlockSize(p));
    ASSERT_TRUE(OsHeapFree(p));
  }
  EXPECT_TRUE(OsHeapFree(keep));
}

TEST(SecureHeapKind9, SecondFreeFails) {
  // Two neighbours, so the first one's region stays while it is freed twice.
  std::vector<void*> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(OsHeapAllocSecure(20));
  std::size_t pair = blocks.size();
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (Addr(blocks[i]) + 64 == Addr(blocks[i + 1])) pair = i;
  }
  ASSERT_LT(pair, blocks.size());
  void* p = blocks[pair];
  const std::uint8_t kind = KindByte(p);
  EXPECT_TRUE(OsHeapFree(p));
  EXPECT_FALSE(OsHeapFree(p));
  EXPECT_FALSE(SecHeapProcess().Free(kind, BytesAt(p) - 4)) << "freed block has state 5";
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(pair));
  for (void* b : blocks) EXPECT_TRUE(OsHeapFree(b));
  EXPECT_TRUE(SecHeapProcess().CheckConsistency());
}

// A block whose header or its successor's header is damaged is refused and left alone.
TEST(SecureHeapKind9, DamagedHeadersAreRefusedAndLeftUntouched) {
  struct Case {
    const char* field;
    std::ptrdiff_t offset;  // from the data pointer; large values are in the next header
  };
  const Case cases[] = {{"magic", -32},      {"guard", -28},       {"units", -16},
                        {"state", -7},       {"guard word", -6},   {"kind field", -2},
                        {"next magic", 160}, {"next guard", 164}};
  void* keep = OsHeapAllocSecure(16);
  for (const Case& c : cases) {
    void* p = OsHeapAllocSecure(100);  // 3 units: the next header starts at data + 160
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x33, 160);
    std::uint8_t* field = BytesAt(p) + c.offset;
    *field ^= 0x40;
    EXPECT_FALSE(OsHeapFree(p)) << c.field;
    EXPECT_TRUE(AllBytes(p, 160, 0x33)) << c.field;
    *field ^= 0x40;
    EXPECT_EQ(State(p), kAllocated) << c.field;
    EXPECT_TRUE(OsHeapFree(p)) << c.field;
  }
  EXPECT_TRUE(OsHeapFree(keep));
}

// Memory that only looks like a secure block is never freed or written.
TEST(SecureHeapKind9, LookAlikeOutsideTheHeapIsRefused) {
  for (std::uint32_t units : {1u, 2u}) {
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(64, 512));
    std::memset(buffer, 0, 512);
    std::uint8_t* data = buffer + 64;
    const auto put32 = [](std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); };
    put32(data - 32, 0x43525950);
    put32(data - 28, 0x5789234E);
    put32(data - 16, units);
    data[-7] = 9;
    data[-6] = 0x09;
    data[-5] = 0xF6;
    put32(data - 4, units * 16 - 7);
    put32(data + units * 64 - 32, 0x43525950);
    put32(data + units * 64 - 28, 0x5789234E);
    std::vector<std::uint8_t> before(buffer, buffer + 512);
    EXPECT_FALSE(OsHeapFree(data)) << units;
    EXPECT_EQ(OsHeapBlockSize(data), 0u) << units;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer)) << units;
    std::free(buffer);
  }
}

class SecureHeapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(heap.CheckConsistency());
    heap.ReleaseAll();
  }
  void* Alloc(std::size_t size) {
    auto* header = static_cast<std::uint8_t*>(heap.Allocate(size));
    return header ? header + 4 : nullptr;
  }
  bool Free(void* p) { return heap.Free(KindByte(p), BytesAt(p) - 4); }

  SecureHeap heap;
};

TEST_F(SecureHeapTest, FreedBlocksAreFilledWithZAndLargeOnesGiveTheirPagesBack) {
  void* anchor = Alloc(32);
  void* small = Alloc(100);
  void* big = Alloc(40000);
  ASSERT_TRUE(anchor && small && big);
  ASSERT_EQ(Addr(big) % 8192, 0u);
  std::memset(small, 0x11, 160);
  std::memset(big, 0x22, 40032);
  EXPECT_EQ(ResidentPages(big, 36864), 36864 / PageSize());

  ASSERT_TRUE(Free(small));
  EXPECT_EQ(State(small), kFree);
  EXPECT_TRUE(AllBytes(small, 160, 'Z'));
  EXPECT_EQ(ResidentPages(BytesAt(small) - Addr(small) % PageSize(), PageSize()), 1u);

  ASSERT_TRUE(Free(big));
  EXPECT_EQ(State(big), kDecommittable);
  // The pages wholly inside the data go; the partial page at its end stays, in 'Z'.
  const std::size_t inner = 40032 / PageSize() * PageSize();
  EXPECT_EQ(ResidentPages(big, inner), 0u);
  EXPECT_TRUE(AllBytes(BytesAt(big) + inner, 40032 - inner, 'Z'));
  EXPECT_EQ(heap.RegionCount(), 1u);
  EXPECT_TRUE(heap.CheckConsistency());

  // The pages come back, zeroed, when the space is handed out again.
  void* again = Alloc(40000);
  ASSERT_EQ(again, big);
  EXPECT_TRUE(AllBytes(again, 40032, 0));
  EXPECT_TRUE(Free(again));
  EXPECT_TRUE(Free(anchor));
}

TEST_F(SecureHeapTest, SecondFreeFailsWhileTheRegionLivesAndAfterItIsGone) {
  void* anchor = Alloc(32);
  void* p = Alloc(64);
  ASSERT_TRUE(anchor && p);
  const std::uint8_t kind = KindByte(p);
  EXPECT_TRUE(heap.Free(kind, BytesAt(p) - 4));
  EXPECT_FALSE(heap.Free(kind, BytesAt(p) - 4));
  EXPECT_EQ(heap.Size(kind, BytesAt(p) - 4), 0u);

  const std::uint8_t anchorKind = KindByte(anchor);
  EXPECT_TRUE(Free(anchor));
  ASSERT_EQ(heap.RegionCount(), 0u) << "a wholly free region is given back";
  // Its memory is gone: the heap must not read it.
  EXPECT_FALSE(heap.Free(anchorKind, BytesAt(anchor) - 4));
  EXPECT_EQ(heap.Size(anchorKind, BytesAt(anchor) - 4), 0u);
}

TEST_F(SecureHeapTest, WhollyFreeRegionsAreGivenBack) {
  struct Case {
    const char* name;
    std::vector<int> order;
  };
  // Orders in which the last free merges the whole region in one pass.
  const Case cases[] = {{"one", {0}}, {"reverse", {2, 1, 0}}, {"two, reverse", {1, 0}}};
  for (const Case& c : cases) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < c.order.size(); ++i) blocks.push_back(Alloc(32));
    for (int i : c.order) {
      EXPECT_EQ(heap.RegionCount(), 1u) << c.name;
      ASSERT_TRUE(Free(blocks[static_cast<std::size_t>(i)])) << c.name;
      ASSERT_TRUE(heap.CheckConsistency()) << c.name;
    }
    EXPECT_EQ(heap.RegionCount(), 0u) << c.name;
  }
}

TEST_F(SecureHeapTest, LargeAlignmentClassesGetRegionsOfTheirOwn) {
  void* small = Alloc(100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(heap.RegionCount(), 1u);
  void* mid = Alloc(300000);  // does not fit a 256 KB region
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(Addr(mid) % 0x10000, 0u);
  EXPECT_EQ(heap.RegionCount(), 2u);
  void* huge = Alloc(5 << 20);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(Addr(huge) % 0x400000, 0u);
  EXPECT_EQ(heap.Size(KindByte(huge), BytesAt(huge) - 4), (((5u << 20) + 95) / 64) * 64 - 32);
  EXPECT_TRUE(AllBytes(huge, 5 << 20, 0));
  EXPECT_TRUE(heap.CheckConsistency());
  EXPECT_TRUE(Free(huge));
  EXPECT_TRUE(Free(mid));
  EXPECT_TRUE(Free(small));
}

TEST_F(SecureHeapTest, ManyBlocksStayConsistentThroughMerging) {
  std::mt19937 random(7);
  std::vector<std::pair<void*, std::uint8_t>> live;
  for (int op = 0; op < 3000; ++op) {
    if (live.size() < 40 && (live.empty() || random() % 3 != 0)) {
      const std::size_t sizes[] = {1, 40, 100, 700, 3000, 9000, 33000};
      const std::size_t size = sizes[random() % 7];
      void* p = Alloc(size);
      ASSERT_NE(p, nullptr);
      const auto tag = static_cast<std::uint8_t>(op);
      std::memset(p, tag, size);
      live.emplace_back(p, tag);
    } else {
      const std::size_t i = random() % live.size();
      auto [p, tag] = live[i];
      const std::size_t usable = heap.Size(KindByte(p), BytesAt(p) - 4);
      ASSERT_NE(usable, 0u);
      ASSERT_EQ(BytesAt(p)[0], tag);
      ASSERT_TRUE(Free(p));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (op % 100 == 0) {
      ASSERT_TRUE(heap.CheckConsistency()) << op;
    }
  }
  for (auto [p, tag] : live) ASSERT_TRUE(Free(p));
  EXPECT_TRUE(heap.CheckConsistency());
}

// Past the user's memory-lock limit pages stay unlocked but the blocks work all the same.
TEST(SecureHeapLocking, BlocksBeyondTheLockLimitStillServe) {
  const int rc = pgr::test::RunAsUnprivileged([] {
    const rlimit small{64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_MEMLOCK, &small) != 0) return 10;
    SecureHeap heap;
    auto* header = static_cast<std::uint8_t*>(heap.Allocate(1 << 20));
    if (!header) return 11;
    void* p = header + 4;
    if (!AllBytes(p, 1 << 20, 0)) return 12;
    std::memset(p, 0x7E, 1 << 20);
    if (!heap.Free(KindByte(p), header)) return 13;
    if (!heap.CheckConsistency()) return 14;
    heap.ReleaseAll();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Several threads allocating, filling, checking and freeing secure blocks at once.
TEST(SecureHeapKind9, ConcurrentUseKeepsBlocksApartAndTheHeapWhole) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 random(static_cast<unsigned>(100 + t));
      std::vector<std::pair<std::uint8_t*, std::size_t>> live;
      const auto tag = static_cast<std::uint8_t>(0xA0 + t);
      for (int op = 0; op < 1500; ++op) {
        if (live.size() < 16 && (live.empty() || random() % 2 == 0)) {
          const std::size_t sizes[] = {8, 64, 200, 1000, 5000, 40000};
          auto* p = static_cast<std::uint8_t*>(OsHeapAllocSecure(sizes[random() % 6]));
          if (!p) {
            failures++;
            continue;
          }
          const std::size_t usable = OsHeapBlockSize(p);
          if (!AllBytes(p, usable, 0)) failures++;
          std::memset(p, tag, usable);
          live.emplace_back(p, usable);
        } else {
          const std::size_t i = random() % live.size();
          auto [p, usable] = live[i];
          if (!AllBytes(p, usable, tag) || OsHeapBlockSize(p) != usable || !OsHeapFree(p)) {
            failures++;
          }
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (auto [p, usable] : live) {
        if (!AllBytes(p, usable, tag) || !OsHeapFree(p)) failures++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(SecHeapProcess().CheckConsistency());
}

}  // namespace
