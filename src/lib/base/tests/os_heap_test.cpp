/*
 * Checks the heap's block layout, alignment, resizing and kind registry by reading the bytes
 * around the pointers it returns. A user pointer has a four-byte header in front of it, with the
 * kind byte at -4 and a 16-bit distance at -2 that leads from the header back to the carrier, the
 * memory the block lies in. The slot 2 tests run in a fixture that swaps that slot's operations
 * for ones the test controls. The registry is shared by the whole process, so the fixture has to
 * put the C run-time's operations back before other tests use kind 2.
 */
#include "lib/base/os_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/base/tests/heap_test_support.h"

namespace {

using heap_test::Addr;
using heap_test::AllBytes;
using heap_test::BytesAt;
using heap_test::KindByte;
// Counts the bytes from the carrier to the header, not to the user pointer, so the carrier is at
// user - 4 - distance. The value 0xFFFF is no distance but a sign that the real one is in
// FarDistance.
std::uint16_t NearDistance(void* user) {
  std::uint16_t d;
  std::memcpy(&d, BytesAt(user) - 2, sizeof d);
  return d;
}
// Meaningful only when NearDistance gives 0xFFFF. The four bytes before the header then hold the
// distance; with a distance of 0 the header starts the carrier and these bytes would lie in front
// of it.
std::uint32_t FarDistance(void* user) {
  std::uint32_t d;
  std::memcpy(&d, BytesAt(user) - 8, sizeof d);
  return d;
}

// The cases fit two rules. Up to 8 bytes the result is the largest power of two not above the
// size, so 7 gives 4. Beyond that it is the lowest set bit of the size, held between 8 and 8192:
// 20000 is 32 * 625 and gives 32, 12 is raised to 8, and 65536 is cut to 8192.
TEST(OsHeapNaturalAlign, FollowsTheSizeUpTo8K) {
  struct Case {
    std::size_t size, align;
  };
  const Case cases[] = {{0, 1},     {1, 1},     {2, 2},      {3, 2},      {5, 4},
                        {6, 4},     {7, 4},     {8, 8},      {12, 8},     {24, 8},
                        {48, 16},   {20000, 32}, {16384, 8192}, {24576, 8192},
                        {65536, 8192}, {8193, 8}};
  for (const Case& c : cases) EXPECT_EQ(OsHeapNaturalAlign(c.size), c.align) << c.size;
}

TEST(OsHeapFree, RefusesNullAndEmptySlotsWithoutChangingTheBlock) {
  EXPECT_FALSE(OsHeapFree(nullptr));
  // Kind bytes whose slots no one can fill: 0 (refused kind), 6 and 15 (no kind at all).
  for (std::uint8_t kind : {0, 6, 15}) {
    alignas(8) std::uint8_t block[16] = {};
    // The user pointer is block + 8, so its kind byte is at block + 4. The eight bytes in front
    // leave room for the header and for the far distance field.
    block[4] = kind;
    std::uint8_t before[16];
    std::memcpy(before, block, sizeof block);
    EXPECT_FALSE(OsHeapFree(block + 8)) << int(kind);
    EXPECT_EQ(std::memcmp(before, block, sizeof block), 0) << int(kind);
  }
  // Two different nulls are tried: no variable at all, and a variable that holds no block.
  void* null = nullptr;
  EXPECT_FALSE(OsHeapFreeAndClear(static_cast<void**>(nullptr)));
  EXPECT_FALSE(OsHeapFreeAndClear(&null));
}

TEST(OsHeapFree, FreeAndClearEmptiesTheVariable) {
  void* p = OsHeapAlloc5(40);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(OsHeapFreeAndClear(&p));
  EXPECT_EQ(p, nullptr);
}

using AllocFn = void* (*)(std::size_t);
// Fixes the kind argument so that kind 2 fits the one-argument AllocFn signature of the table
// below.
void* AllocKind2(std::size_t size) { return OsHeapAllocKind(2, size); }

TEST(OsHeapRuntimeKinds, NaturallyAlignedAndZeroFilled) {
  struct Allocator {
    AllocFn fn;
    std::uint8_t kind;
  };
  const Allocator allocators[] = {{OsHeapAlloc1, 1}, {AllocKind2, 2}, {OsHeapAlloc4, 4},
                                  {OsHeapAlloc5, 5}, {OsHeapAlloc62, 62}};
  for (const Allocator& a : allocators) {
    // Size 0 must still give a real block with a header that can be freed. 16384 asks for the
    // largest natural alignment, 8192, and 20000 for 32.
    for (std::size_t size : {0, 1, 24, 100, 16384, 20000}) {
      void* p = a.fn(size);
      ASSERT_NE(p, nullptr) << int(a.kind) << " " << size;
      EXPECT_EQ(Addr(p) % OsHeapNaturalAlign(size), 0u) << int(a.kind) << " " << size;
      EXPECT_EQ(KindByte(p), a.kind);
      EXPECT_TRUE(AllBytes(p, size, 0)) << int(a.kind) << " " << size;
      EXPECT_GE(OsHeapBlockSize(p), size);
      EXPECT_TRUE(OsHeapFree(p));
    }
  }
}

TEST(OsHeapRuntimeKinds, ReusedMemoryComesBackZeroed) {
  for (int round = 0; round < 8; ++round) {
    void* p = OsHeapAlloc62(4000);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AllBytes(p, 4000, 0));
    // Dirties the block before it is freed. If the C run-time hands the same memory out in the
    // next round, an allocation that skipped zeroing would show 0xAB there.
    std::memset(p, 0xAB, 4000);
    ASSERT_TRUE(OsHeapFree(p));
  }
}

TEST(OsHeapAllocKind, RefusesInvalidKinds) {
  EXPECT_EQ(OsHeapAllocKind(0, 16), nullptr);
  EXPECT_EQ(OsHeapAllocKind(6, 16), nullptr);
  EXPECT_EQ(OsHeapAllocKind(0x12, 16), nullptr);  // slot 2, but not kind 2
  EXPECT_EQ(OsHeapAllocKind(128, 1), nullptr);    // a registration key only
  EXPECT_EQ(OsHeapAllocKind(128 + 9, 1), nullptr);
  // Kind 128 + 5 itself is valid, as PoolKeyRules allocates one byte from it; here it is the size
  // of 256 that is refused.
  EXPECT_EQ(OsHeapAllocKind(128 + 5, 256), nullptr);
}

// The block is nested in a kind-5 block whose user area starts at p - 28. Its own header takes p -
// 32 to p - 29, then come 24 spare bytes and the four-byte kind-3 header, and 4 + 24 + 4 = 32 puts
// the data on the next 32-byte boundary.
TEST(OsHeapKind3, DataOn32WithSpareZeroBytesInFront) {
  for (std::size_t size : {1, 100, 1500, 16384}) {
    void* p = OsHeapAlloc3(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(Addr(p) % std::max<std::size_t>(32, OsHeapNaturalAlign(size)), 0u) << size;
    std::uint8_t* b = BytesAt(p);
    EXPECT_EQ(b[-4], 3);
    EXPECT_TRUE(AllBytes(b - 28, 24, 0));
    // The three bytes after the kind byte include the distance field, so a kind-3 block records a
    // distance of 0.
    EXPECT_TRUE(AllBytes(b - 3, 3, 0));
    EXPECT_EQ(b[-32], 5) << "the carrier is a kind-5 block";
    EXPECT_TRUE(AllBytes(p, size, 0));
    EXPECT_GE(OsHeapBlockSize(p), size);
    EXPECT_TRUE(OsHeapFree(p));
  }
}

TEST(OsHeapKind3, OwnerMayUseTheSpareBytesAndHeader) {
  void* p = OsHeapAlloc3(200);
  ASSERT_NE(p, nullptr);
  std::memset(BytesAt(p) - 28, 0x77, 28);  // the 24 spare bytes and the kind-3 header
  // The memset has turned the kind byte into 0x77, so the header must be written again before the
  // free can find kind 3. The carrier's own header at p - 32 lies just outside the overwritten
  // range and still serves to free the memory.
  OsHeapMarkKind3(p);
  EXPECT_EQ(KindByte(p), 3);
  EXPECT_TRUE(OsHeapFree(p));
  OsHeapMarkKind3(nullptr);
}

// Unlike the natural alignment, the size class is the largest power of two not above the size:
// 8193 gives 8192 here but 8 there, and 5 << 20 gives 0x400000. The check raises small classes to
// 8, so a 5-byte block must also lie on 8.
TEST(OsHeapKind8, AlignedToTheSizeClass) {
  struct Case {
    std::size_t size, align;
  };
  const Case cases[] = {{5, 4},          {100, 64},          {8193, 8192},
                        {70000, 0x10000}, {0x180000, 0x100000}, {5 << 20, 0x400000}};
  for (const Case& c : cases) {
    void* p = OsHeapAllocKx8(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(Addr(p) % std::max<std::size_t>(c.align, 8), 0u) << c.size;
    EXPECT_EQ(KindByte(p), 8);
    EXPECT_TRUE(AllBytes(p, c.size, 0)) << c.size;
    // Wherever the header lies in the carrier, its distance leads back to the carrier.
    const std::uint16_t near = NearDistance(p);
    const std::size_t distance = near == 0xFFFF ? FarDistance(p) : near;
    if (near == 0xFFFF) {
      // The far form may be used only for distances the 16-bit field can't express, and 0xFFFF
      // itself is one of them because it is the marker.
      EXPECT_GE(distance, 0xFFFFu);
    }
    std::uint8_t* carrier = BytesAt(p) - 4 - distance;
    EXPECT_EQ(OsHeapBlockSize(p), malloc_usable_size(carrier) - distance - 4) << c.size;
    EXPECT_TRUE(OsHeapFree(p));
  }
}

// Slot 2 (a run-time kind nothing in the engine allocates from) with operations the test
// controls, put back to the C run-time's afterwards.
struct TestCarrier {
  // These are statics because the registry takes plain functions that carry no context. They
  // outlive a test, so the fixture resets the ones that steer allocation before each test.
  static inline std::size_t alignment = 1 << 17;
  static inline std::size_t misalign = 0;
  static inline void* lastFreed = nullptr;
  static inline std::uint8_t lastFreeKind = 0;

  static void* Alloc(std::uint8_t, std::size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment. With the default alignment,
    // 100 bytes become a full 131072, and misalign is counted in so that the shifted pointer still
    // has room for size bytes.
    const std::size_t rounded = (size + misalign + alignment - 1) / alignment * alignment;
    auto* base = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, rounded));
    return base ? base + misalign : nullptr;
  }
  static bool Free(std::uint8_t kind, void* p) {
    lastFreed = p;
    lastFreeKind = kind;
    // Rounds down to the aligned base, which takes off any misalign added by Alloc: a pointer at
    // base + 2 gives a remainder of 2. This holds only while alignment has the value it had at
    // allocation and p has not been moved by Resize.
    std::free(static_cast<std::uint8_t*>(p) - (Addr(p) % alignment));
    return true;
  }
  static void* Resize(std::uint8_t, void* p, std::size_t size) { return std::realloc(p, size); }
  static std::size_t Size(std::uint8_t, void* p) { return malloc_usable_size(p); }
};

class OsHeapSlot2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run-time kinds must be in place before slot 2 is taken over, or a later first
    // allocation would fill the emptied slot with them.
    OsHeapFree(OsHeapAlloc1(0));
    // A complete registration is kept against later ones, so the slot must be emptied before the
    // test's operations can go in. TearDown needs the same step to bring back the run-time's.
    Empty();
    OsHeapRegisterKind(2, 0x0002, TestCarrier::Alloc, TestCarrier::Free, TestCarrier::Resize,
                       TestCarrier::Size);
    TestCarrier::alignment = 1 << 17;
    TestCarrier::misalign = 0;
    TestCarrier::lastFreed = nullptr;
  }
  void TearDown() override {
    Empty();
    OsHeapRegisterKind(2, 0x0002, OsHeapRtAlloc, OsHeapRtFree, OsHeapRtResize, OsHeapRtSize);
  }
  // Five matching arguments with no operations clear the slot; the descriptor must still be the
  // one that belongs to kind 2.
  static void Empty() { OsHeapRegisterKind(2, 0x0002, nullptr, nullptr, nullptr, nullptr); }
};

TEST_F(OsHeapSlot2Test, DistanceBeyond16BitsIsKeptBeforeTheHeader) {
  struct Case {
    std::size_t alignment, offset, distance;
  };
  // The carrier starts on 128 KiB, so the distance is (offset - 4) mod alignment.
  const Case cases[] = {{1 << 16, 0, 65532}, {1 << 17, 65540, 65536}, {1 << 17, 0, 131068}};
  for (const Case& c : cases) {
    // The call returns the header, not the user pointer, and it is header + 4 that meets the
    // alignment and offset. For offset 65540 on 128 KiB the user data starts 65540 bytes into the
    // carrier and the header 65536 bytes in.
    auto* header = BytesAt(OsHeapAllocAligned(2, 2, 100, c.alignment, c.offset));
    ASSERT_NE(header, nullptr);
    void* user = header + 4;
    EXPECT_EQ((Addr(user) - c.offset) % c.alignment, 0u);
    EXPECT_EQ(header[0], 2);
    // 65532 still fits the 16-bit field, while 65536 and 131068 need the marker and the 32-bit
    // field.
    if (c.distance < 0xFFFF) {
      EXPECT_EQ(NearDistance(user), c.distance);
    } else {
      EXPECT_EQ(NearDistance(user), 0xFFFF);
      EXPECT_EQ(FarDistance(user), c.distance);
    }
    std::uint8_t* carrier = header - c.distance;
    EXPECT_EQ(OsHeapBlockSize(user), malloc_usable_size(carrier) - c.distance - 4);
    EXPECT_TRUE(OsHeapFree(user));
    EXPECT_EQ(TestCarrier::lastFreed, carrier);
    EXPECT_EQ(TestCarrier::lastFreeKind, 2);
  }
}

// The carrier comes back at 2 modulo 4, which the heap refuses. It must pass that same pointer to
// Free, or the memory would leak; SetUp cleared lastFreed, so a non-null value shows that the call
// was made.
TEST_F(OsHeapSlot2Test, MisalignedCarrierIsGivenBack) {
  TestCarrier::misalign = 2;
  EXPECT_EQ(OsHeapAllocAligned(2, 2, 100, 8, 0), nullptr);
  ASSERT_NE(TestCarrier::lastFreed, nullptr);
  EXPECT_EQ(Addr(TestCarrier::lastFreed) % 4, 2u);
}

TEST_F(OsHeapSlot2Test, AlignedAllocationRefusals) {
  struct Case {
    std::uint8_t slotKind, blockKind;
    std::size_t alignment, offset;
  };
  const Case refused[] = {
      {2, 2, 0, 0},    {2, 2, 24, 0},  {2, 2, 8, 2},  // alignment not a power of two, offset
      {8, 8, 8, 0},                                   // self-placing slot
      {9, 9, 64, 0},   {3, 3, 32, 0},                 // self-placing slots
      {0x12, 2, 8, 0},                                // not exactly the slot's kind
      {2, 6, 8, 0},    {2, 0, 8, 0},                  // invalid block kinds
      {6, 6, 8, 0},    {0x85, 5, 8, 0},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(OsHeapAllocAligned(c.slotKind, c.blockKind, 10, c.alignment, c.offset), nullptr)
        << int(c.slotKind) << " " << int(c.blockKind) << " " << c.alignment << " " << c.offset;
  }
  // Adding the four-byte header and the room for alignment to this size would wrap around to a
  // small number, so the request has to fail before the carrier is asked.
  EXPECT_EQ(OsHeapAllocAligned(2, 2, SIZE_MAX - 4, 8, 0), nullptr) << "size overflow";
}

// The data starts 131072 bytes into the carrier, far past the end of what 24 bytes need. It has to
// be brought forward or copied before the carrier is cut, or the resize would drop it.
TEST_F(OsHeapSlot2Test, ShrinkingAFarBlockKeepsItsData) {
  auto* header = BytesAt(OsHeapAllocAligned(2, 2, 1000, 1 << 17, 0));
  ASSERT_NE(header, nullptr);
  void* user = header + 4;
  ASSERT_EQ(NearDistance(user), 0xFFFF);
  // Since 7 is odd, 256 neighbouring bytes all differ, so data moved to the wrong offset shows up
  // as a mismatch.
  for (int i = 0; i < 1000; ++i) BytesAt(user)[i] = static_cast<std::uint8_t>(i * 7 + 1);

  void* smaller = OsHeapRealloc(user, 24);
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(KindByte(smaller), 2);
  EXPECT_EQ(Addr(smaller) % 8, 0u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(BytesAt(smaller)[i], static_cast<std::uint8_t>(i * 7 + 1));
  EXPECT_GE(OsHeapBlockSize(smaller), 24u);
  // The test carrier's free expects an aligned base; the resized carrier is the C
  // run-time's now.
  TestCarrier::alignment = 1;
  EXPECT_TRUE(OsHeapFree(smaller));
}

TEST(OsHeapRealloc, GrowsKind62KeepingDataAndZeroingTheRest) {
  void* p = OsHeapAlloc62(100);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) BytesAt(p)[i] = static_cast<std::uint8_t>(i + 1);
  void* q = OsHeapRealloc(p, 20000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Addr(q) % 32, 0u);
  EXPECT_EQ(KindByte(q), 62);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(BytesAt(q)[i], i + 1);
  // Zeroing must reach the end of the usable block, not just the 20000 bytes asked for, because
  // OsHeapBlockSize reports all of it as usable.
  EXPECT_TRUE(AllBytes(BytesAt(q) + 100, OsHeapBlockSize(q) - 100, 0));
  EXPECT_TRUE(OsHeapFree(q));
}

TEST(OsHeapRealloc, ShrinksFromA8KAlignedBlock) {
  void* p = OsHeapAlloc62(16384);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(Addr(p) % 8192, 0u);
  // The values run from 1 to 251, so none is zero, and the odd period shows a copy that is off by
  // a power of two.
  for (int i = 0; i < 16384; ++i) BytesAt(p)[i] = static_cast<std::uint8_t>(i % 251 + 1);
  void* q = OsHeapRealloc(p, 40);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Addr(q) % 8, 0u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(BytesAt(q)[i], i % 251 + 1);
  EXPECT_GE(OsHeapBlockSize(q), 40u);
  EXPECT_TRUE(OsHeapFree(q));
}

TEST(OsHeapRealloc, NullAllocatesKind4) {
  void* p = OsHeapRealloc(nullptr, 48);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KindByte(p), 4);
  EXPECT_EQ(Addr(p) % 16, 0u);
  EXPECT_TRUE(AllBytes(p, 48, 0));
  EXPECT_TRUE(OsHeapFree(p));
}

TEST(OsHeapRealloc, Kind8KeepsItsSizeClass) {
  void* p = OsHeapAllocKx8(100);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x42, 100);
  void* q = OsHeapRealloc(p, 70000);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(KindByte(q), 8);
  EXPECT_EQ(Addr(q) % 0x10000, 0u);
  EXPECT_TRUE(AllBytes(q, 100, 0x42));
  // Just the first 100 bytes were written, so everything after the old size must read as zero even
  // though the block may have moved. The new block follows the size class again: 70000 gives
  // 0x10000.
  EXPECT_TRUE(AllBytes(BytesAt(q) + 100, 70000 - 100, 0));
  EXPECT_TRUE(OsHeapFree(q));
}

// A failed resize must leave the old block with its owner, so both blocks are still freed here.
// The kind byte of the secure block is noted beforehand instead of assumed.
TEST(OsHeapRealloc, KindsWithoutResizeFailAndKeepTheBlock) {
  void* k3 = OsHeapAlloc3(64);
  void* k9 = OsHeapAllocSecure(64);
  ASSERT_NE(k3, nullptr);
  ASSERT_NE(k9, nullptr);
  const std::uint8_t k9Kind = KindByte(k9);
  EXPECT_EQ(OsHeapRealloc(k3, 128), nullptr);
  EXPECT_EQ(OsHeapRealloc(k9, 128), nullptr);
  EXPECT_EQ(KindByte(k3), 3);
  EXPECT_EQ(KindByte(k9), k9Kind);
  EXPECT_TRUE(OsHeapFree(k3));
  EXPECT_TRUE(OsHeapFree(k9));
}

// Operation sets that record who was called, to tell a torn registration from a whole one.
std::atomic<int> g_lastAllocSet{-1};
// Kept apart from the allocation record so that a slot holding Alloc from one set and Free from
// another shows up as two different numbers.
std::atomic<int> g_lastFreeSet{-1};
template <int N>
struct OpSet {
  static void* Alloc(std::uint8_t, std::size_t size) {
    g_lastAllocSet = N;
    return std::malloc(size);
  }
  static bool Free(std::uint8_t, void* p) {
    g_lastFreeSet = N;
    std::free(p);
    return true;
  }
  static void* Resize(std::uint8_t, void* p, std::size_t size) { return std::realloc(p, size); }
  static std::size_t Size(std::uint8_t, void* p) { return malloc_usable_size(p); }
  // Offers all four operations in a single call with the descriptor slot 2 accepts; whether they
  // are taken depends on the slot being empty.
  static void Register() { OsHeapRegisterKind(2, 0x0002, Alloc, Free, Resize, Size); }
};

TEST_F(OsHeapSlot2Test, RegistrationRules) {
  Empty();
  EXPECT_FALSE(OsHeapKindRegistered(2));
  // Wrong descriptor, self-freeing without self-placing, an incomplete set: all ignored.
  OsHeapRegisterKind(2, 0x0001, OpSet<0>::Alloc, OpSet<0>::Free, OpSet<0>::Resize, OpSet<0>::Size);
  OsHeapRegisterKind(2, 0x4002, OpSet<0>::Alloc, OpSet<0>::Free, OpSet<0>::Resize, OpSet<0>::Size);
  OsHeapRegisterKind(2, 0x0002, OpSet<0>::Alloc, OpSet<0>::Free, nullptr, OpSet<0>::Size);
  EXPECT_FALSE(OsHeapKindRegistered(2));
  EXPECT_EQ(OsHeapAllocFromKind(2, 8), nullptr);

  OpSet<1>::Register();
  OpSet<2>::Register();  // the first complete registration stays
  void* p = OsHeapAllocFromKind(2, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_lastAllocSet, 1);
  EXPECT_TRUE(OsHeapFree(p));
  EXPECT_EQ(g_lastFreeSet, 1);

  // The block is freed before this point, as a free through an empty slot is refused.
  Empty();
  EXPECT_FALSE(OsHeapKindRegistered(2));
  EXPECT_EQ(OsHeapAllocFromKind(2, 8), nullptr);
}

TEST(OsHeapRegistry, PoolKeyRules) {
  void* pool = OsHeapAllocKind(128 + 5, 1);  // registers the pool slot
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(OsHeapFree(pool));
  ASSERT_TRUE(OsHeapKindRegistered(128));
  // The key's descriptor must have low byte 0x80 and become the pool slot's 0xC085.
  OsHeapRegisterKind(128, 0x8080, nullptr, nullptr, nullptr, nullptr);
  OsHeapRegisterKind(128, 0xC085, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(OsHeapKindRegistered(128));
  // The key's descriptor gets the 5 of the pool kind: 0xC080 becomes 0xC085 and clears the slot.
  // Above, 0x8080 would become 0x8085, and 0xC085 doesn't end in 0x80, so both left the slot
  // registered.
  OsHeapRegisterKind(128, 0xC080, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(OsHeapKindRegistered(128));
  // OsHeapAllocFromKind takes the slot as it finds it and fails, whereas OsHeapAllocKind fills it
  // first.
  EXPECT_EQ(OsHeapAllocFromKind(128 + 5, 1), nullptr);
  pool = OsHeapAllocKind(128 + 5, 1);  // registers it again
  ASSERT_NE(pool, nullptr);
  EXPECT_TRUE(OsHeapFree(pool));
}

// Registrations racing each other must leave one whole operation set, while other threads
// allocate and free through the registry.
TEST_F(OsHeapSlot2Test, ConcurrentRegistrationLeavesOneWholeSet) {
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 2; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        // The users stay on kinds 5 and 62, so they don't touch slot 2 or the two set records,
        // which the main thread reads after each round.
        void* a = OsHeapAlloc5(64);
        void* b = OsHeapAlloc62(200);
        if (!a || !b || !OsHeapFree(a) || !OsHeapFree(b)) failures++;
      }
    });
  }
  using Register = void (*)();
  const Register sets[] = {OpSet<10>::Register, OpSet<11>::Register, OpSet<12>::Register,
                           OpSet<13>::Register};
  for (int round = 0; round < 40; ++round) {
    // Without this, the winner of the first round would stay and later rounds would have nothing
    // to race for.
    Empty();
    std::atomic<int> ready{0};
    std::vector<std::thread> racers;
    for (Register r : sets) {
      racers.emplace_back([&ready, r] {
        // Each racer waits until all four have arrived, so that the registrations overlap as much
        // as possible. The 4 must match the number of entries in sets, or the wait would never
        // end.
        ready++;
        while (ready.load() < 4) std::this_thread::yield();
        r();
      });
    }
    for (auto& t : racers) t.join();
    void* p = OsHeapAllocFromKind(2, 16);
    ASSERT_NE(p, nullptr);
    const int allocSet = g_lastAllocSet;
    ASSERT_TRUE(OsHeapFree(p));
    ASSERT_EQ(g_lastFreeSet, allocSet) << "round " << round;
    // Rules out a leftover value from RegistrationRules, whose sets are numbered below 10.
    ASSERT_GE(allocSet, 10);
  }
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
