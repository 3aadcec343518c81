/*
 * Tests an allocator that carves pieces out of one heap block, first as a single arena and then as
 * a pool of several arenas. An allocation stores the piece's address in the caller's owner
 * variable, and the arena remembers where that variable is: compaction rewrites it and freeing
 * nulls it. An owner must therefore stay at the same address while its piece lives. The tests
 * follow the free byte count and exact piece addresses, so they depend on the 20-byte piece header
 * and on rounding to 4 bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/base/os_heap.h"
#include "lib/base/tests/heap_test_support.h"

namespace {

using heap_test::BytesAt;
constexpr std::size_t kHeader = kKxPieceHeaderBytes;
// Reads byte 8 of the header that lies just before the data. It is the arena's number within a
// pool, or 0xFF for a piece of a single arena.
std::uint8_t PieceIndex(void* data) {
  return BytesAt(data)[-static_cast<std::ptrdiff_t>(kHeader) + 8];
}
// A recognizable value that is compared but not dereferenced; it shows whether a failed call wrote
// to the owner.
void* const kUntouched = reinterpret_cast<void*>(std::uintptr_t{0x5A5A5A5A});

class ArenaTest : public ::testing::Test {
 protected:
  void Make(std::size_t size) {
    arena_ = OsHeapAlloc5(size);
    ASSERT_NE(arena_, nullptr);
    ASSERT_TRUE(KxArenaInit(arena_, size));
  }
  // Releasing the block releases the pieces in it, so tests needn't free them one by one.
  void TearDown() override { OsHeapFree(arena_); }
  void* arena_ = nullptr;
};

TEST_F(ArenaTest, FreshArenaAndRounding) {
  Make(1000);
  EXPECT_EQ(KxArenaFreeBytes(arena_), 996u);
  struct Case {
    std::size_t size, cost;
  };
  // Cost is the size rounded up to 4 plus the 20-byte header: 5 becomes 8 + 20 = 28, and 99
  // becomes 100 + 20 = 120. A size of 0 is accepted here and costs a bare header.
  const Case cases[] = {{0, 20}, {1, 24}, {4, 24}, {5, 28}, {99, 120}};
  std::size_t expected = 996;
  for (const Case& c : cases) {
    void* owner = kUntouched;
    ASSERT_TRUE(KxBlockAlloc(arena_, c.size, &owner)) << c.size;
    expected -= c.cost;
    EXPECT_EQ(KxArenaFreeBytes(arena_), expected) << c.size;
    EXPECT_EQ(PieceIndex(owner), 0xFF);
  }
}

TEST_F(ArenaTest, FirstPieceTakesTheEmptyStart) {
  Make(400);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &a));
  EXPECT_EQ(a, BytesAt(arena_) + kHeader);
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &b));
  EXPECT_EQ(b, BytesAt(a) + 40 + kHeader);
  ASSERT_TRUE(KxBlockFree(arena_, a));
  EXPECT_EQ(a, nullptr);
  void* c = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 16, &c));
  EXPECT_EQ(c, BytesAt(arena_) + kHeader) << "the emptied first piece is reused";
}

TEST_F(ArenaTest, SizeLimit) {
  Make(70000);
  void* owner = kUntouched;
  EXPECT_FALSE(KxBlockAlloc(arena_, kKxBlockMaxSize + 1, &owner));
  // A single arena nulls the owner on failure, whereas a pool leaves it alone.
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(KxBlockAlloc(arena_, kKxBlockMaxSize, &owner));
  EXPECT_NE(owner, nullptr);
}

TEST_F(ArenaTest, FailureWhenTheTotalSlackIsTooSmall) {
  // 4 bytes of arena overhead, three pieces of 100 + 20, and 40 to spare. Freeing the middle piece
  // raises the slack to 40 + 120 = 160.
  Make(4 + 3 * 120 + 40);
  void* pieces[3];
  for (void*& p : pieces) ASSERT_TRUE(KxBlockAlloc(arena_, 100, &p));
  std::memset(pieces[2], 0x3C, 100);
  ASSERT_TRUE(KxBlockFree(arena_, pieces[1]));
  void* owner = kUntouched;
  EXPECT_FALSE(KxBlockAlloc(arena_, 200, &owner));  // needs 220 of 160
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(BytesAt(pieces[2])[99], 0x3C) << "nothing moved";
  EXPECT_EQ(KxArenaFreeBytes(arena_), 160u);
}

TEST_F(ArenaTest, CompactionMovesPiecesAndTheirOwners) {
  Make(4 + 5 * 120 + 40);
  void* pieces[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(KxBlockAlloc(arena_, 100, &pieces[i]));
    std::memset(pieces[i], 0x10 + i, 100);
  }
  ASSERT_TRUE(KxBlockFree(arena_, pieces[1]));
  ASSERT_TRUE(KxBlockFree(arena_, pieces[3]));
  EXPECT_EQ(pieces[1], nullptr);
  EXPECT_EQ(pieces[3], nullptr);
  // Slack of 120, 120 and 40: no single gap holds 220 bytes, all of them do.
  void* big = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 200, &big));
  // The survivors close up in their old order at steps of 120, and their owner variables follow
  // without any action by the caller.
  EXPECT_EQ(pieces[0], BytesAt(arena_) + kHeader);
  EXPECT_EQ(pieces[2], BytesAt(arena_) + 120 + kHeader);
  EXPECT_EQ(pieces[4], BytesAt(arena_) + 240 + kHeader);
  EXPECT_EQ(big, BytesAt(arena_) + 360 + kHeader);
  for (int i : {0, 2, 4}) {
    for (int j = 0; j < 100; ++j) ASSERT_EQ(BytesAt(pieces[i])[j], 0x10 + i) << i;
  }
  // 280 bytes were free and the new piece took 220.
  EXPECT_EQ(KxArenaFreeBytes(arena_), 60u);
  EXPECT_TRUE(KxBlockFree(arena_, big));
  EXPECT_EQ(KxArenaFreeBytes(arena_), 280u);
}

TEST_F(ArenaTest, CompactionOverAnEmptyFirstPiece) {
  Make(400);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &a));
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &b));
  std::memset(b, 0x66, 40);
  ASSERT_TRUE(KxBlockFree(arena_, a));
  // Freeing `a` left gaps of 60 and 276 bytes. Compaction joins them into 336, enough for the 320
  // that the later request needs.
  KxArenaCompact(arena_);
  EXPECT_EQ(b, BytesAt(arena_) + kHeader);
  EXPECT_EQ(BytesAt(b)[39], 0x66);
  EXPECT_EQ(KxArenaFreeBytes(arena_), 396u - 60);
  void* c = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 300, &c));  // all the slack, in one piece now
  EXPECT_EQ(c, BytesAt(b) + 40 + kHeader);
}

TEST_F(ArenaTest, FreeingUnknownOrFreedPiecesFails) {
  Make(400);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &a));
  ASSERT_TRUE(KxBlockAlloc(arena_, 40, &b));
  // Copies of the addresses, because freeing nulls `a` and `b` themselves.
  void* const firstData = a;
  void* const secondData = b;
  // An address inside a piece is not accepted, only the exact start of its data.
  EXPECT_FALSE(KxBlockFree(arena_, BytesAt(b) + 4));
  ASSERT_TRUE(KxBlockFree(arena_, b));
  EXPECT_FALSE(KxBlockFree(arena_, secondData));
  ASSERT_TRUE(KxBlockFree(arena_, a));
  // The emptied first piece still names `a` as its owner; the variable has moved on.
  a = kUntouched;
  EXPECT_FALSE(KxBlockFree(arena_, firstData));
  EXPECT_EQ(a, kUntouched);
  EXPECT_EQ(KxArenaFreeBytes(arena_), 396u);
}

TEST(KxPool, AllocationLimits) {
  EXPECT_EQ(OsHeapAllocKind(128 + 9, 1), nullptr);
  EXPECT_EQ(OsHeapAllocKind(128 + 5, kKxPoolMaxArenas + 1), nullptr);
  // A pool without arenas is a valid block that can be freed, but it has no room for any piece.
  void* empty = OsHeapAllocKind(128 + 5, 0);
  ASSERT_NE(empty, nullptr);
  void* owner = kUntouched;
  EXPECT_FALSE(KxBlockAlloc(empty, 16, &owner));
  EXPECT_EQ(owner, kUntouched);
  EXPECT_TRUE(OsHeapFree(empty));

  void* full = OsHeapAllocKind(128 + 5, kKxPoolMaxArenas);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(KxArenaFreeBytes(full), kKxPoolMaxArenas * (kKxPoolArenaBytes - 4));
  EXPECT_TRUE(OsHeapFree(full));
}

TEST(KxPool, PiecesGoToTheArenaWithTheMostRoom) {
  void* pool = OsHeapAllocKind(128 + 5, 3);  // the glyph cache's pool
  ASSERT_NE(pool, nullptr);
  // The byte four places before the block holds the kind it was allocated with.
  EXPECT_EQ(BytesAt(pool)[-4], 128 + 5);
  EXPECT_EQ(KxArenaFreeBytes(pool), 3 * (kKxPoolArenaBytes - 4));

  // Sized up front: the pool keeps the addresses of these elements, so the vector must not
  // reallocate while pieces live.
  std::vector<void*> owners(5, nullptr);
  const int expectedArena[] = {0, 1, 2, 0, 1};  // ties go to the first
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(KxBlockAlloc(pool, 1000, &owners[static_cast<std::size_t>(i)]));
    EXPECT_EQ(PieceIndex(owners[static_cast<std::size_t>(i)]), expectedArena[i]) << i;
  }
  EXPECT_EQ(KxArenaFreeBytes(pool), 3 * (kKxPoolArenaBytes - 4) - 5 * 1020);
  ASSERT_TRUE(KxBlockFree(pool, owners[2]));
  EXPECT_EQ(owners[2], nullptr);
  EXPECT_EQ(KxArenaFreeBytes(pool), 3 * (kKxPoolArenaBytes - 4) - 4 * 1020);
  void* next = nullptr;
  ASSERT_TRUE(KxBlockAlloc(pool, 1000, &next));
  // Arena 2 is empty again and has the most room, while arenas 0 and 1 hold two pieces each.
  EXPECT_EQ(PieceIndex(next), 2);
  EXPECT_TRUE(OsHeapFree(pool));
}

TEST(KxPool, NeedMustStayBelowTheArenasFreeBytes) {
  void* pool = OsHeapAllocKind(128 + 1, 1);
  ASSERT_NE(pool, nullptr);
  void* first = nullptr;
  ASSERT_TRUE(KxBlockAlloc(pool, kKxBlockMaxSize, &first));
  const std::size_t left = KxArenaFreeBytes(pool);  // 87,292 - 65,540
  ASSERT_EQ(left, kKxPoolArenaBytes - 4 - (kKxBlockMaxSize + kHeader));

  void* owner = kUntouched;
  // The need here is 21,752, exactly what is free. A pool demands strictly less, so the largest
  // request that fits is 4 bytes smaller and leaves those 4 unused.
  EXPECT_FALSE(KxBlockAlloc(pool, left - kHeader, &owner)) << "need equal to free bytes";
  EXPECT_EQ(owner, kUntouched);
  // Unlike a single arena, a pool refuses size 0.
  EXPECT_FALSE(KxBlockAlloc(pool, 0, &owner));
  EXPECT_FALSE(KxBlockAlloc(pool, kKxBlockMaxSize + 1, &owner));
  EXPECT_EQ(owner, kUntouched);
  EXPECT_TRUE(KxBlockAlloc(pool, left - kHeader - 4, &owner));
  EXPECT_EQ(KxArenaFreeBytes(pool), 4u);
  EXPECT_TRUE(OsHeapFree(pool));
}

TEST(KxPool, PoolsOfCarriedKindsFreeWhole) {
  for (std::uint8_t base : {3, 4, 62}) {
    void* pool = OsHeapAllocKind(static_cast<std::uint8_t>(128 + base), 2);
    ASSERT_NE(pool, nullptr) << int(base);
    void* piece = nullptr;
    ASSERT_TRUE(KxBlockAlloc(pool, 500, &piece)) << int(base);
    std::memset(piece, 1, 500);
    EXPECT_TRUE(KxBlockFree(pool, piece)) << int(base);
    EXPECT_TRUE(OsHeapFree(pool)) << int(base);
  }
}

TEST(KxPool, PoolPiecesCompactWithinTheirArena) {
  void* pool = OsHeapAllocKind(128 + 5, 1);
  ASSERT_NE(pool, nullptr);
  std::vector<void*> pieces(4, nullptr);
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(KxBlockAlloc(pool, 20000, &pieces[i]));
    std::memset(pieces[i], static_cast<int>(i + 1), 20000);
  }
  ASSERT_TRUE(KxBlockFree(pool, pieces[1]));
  ASSERT_TRUE(KxBlockFree(pool, pieces[2]));
  // 40,040 free in the middle and 7,212 at the end: 45,000 needs both.
  void* big = nullptr;
  ASSERT_TRUE(KxBlockAlloc(pool, 45000, &big));
  // The last piece slid down over the gap; its owner was updated and its final byte came along.
  EXPECT_EQ(BytesAt(pieces[3])[19999], 4);
  EXPECT_EQ(BytesAt(pieces[0])[0], 1);
  EXPECT_EQ(PieceIndex(big), 0);
  EXPECT_TRUE(OsHeapFree(pool));
}

}  // namespace
