/*
 * Drives KxList through a replacement program heap that records requests and can refuse them, so
 * storage growth and failure show from outside. The fixture installs that heap before each test
 * and takes it out afterwards. A second list type records the elements it is told to destroy,
 * which tells destroying an element apart from merely taking it out.
 */
#include "lib/kx/kx_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A program heap that counts allocations and can refuse them.
struct CountingHeap {
  static inline int allocations = 0;
  static inline bool refuse = false;
  static inline std::size_t lastRequest = 0;
  static void* Alloc(std::size_t size) {
    // Noted before the refusal, so a test can read the size of a request that failed; allocations
    // counts granted ones alone.
    lastRequest = size;
    if (refuse) return nullptr;
    ++allocations;
    return std::malloc(size);
  }
  static void Release(void* block) { std::free(block); }
  static constexpr KxProgramHeapOps kOps{Alloc, Release};
};

class KxListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CountingHeap::allocations = 0;
    CountingHeap::refuse = false;
    KxSetProgramHeap(&CountingHeap::kOps);
  }
  void TearDown() override { KxSetProgramHeap(nullptr); }

  // Distinct fake pointers; the list never follows them.
  static void* P(std::uintptr_t n) { return reinterpret_cast<void*>(n * 16); }
};

// Records what the list hands to DestroyElements. Kept out of line: GCC otherwise
// inlines it speculatively into plain lists' Add and warns about the vector it cannot see.
class RecordingList : public KxList<void*> {
 public:
  // RemoveAll has to run here: by the time the base destructor runs, virtual calls no longer reach
  // this class's DestroyElements and the vector is gone.
  ~RecordingList() override { RemoveAll(); }
  [[gnu::noinline]] void DestroyElements(void** first, DWORD n) override {
    for (DWORD i = 0; i < n; ++i) destroyed.push_back(first[i]);
  }
  std::vector<void*> destroyed;
};

TEST_F(KxListTest, ANewListIsEmptyButHasStorage) {
  KxList<void*> list;
  EXPECT_EQ(CountingHeap::allocations, 1);
  // Room for one element is taken at construction, yet it does not count as capacity.
  EXPECT_EQ(CountingHeap::lastRequest, sizeof(void*));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 0u);
  EXPECT_EQ(list.GetAt(0), nullptr);
  EXPECT_EQ(list.Find(nullptr), -1);
  EXPECT_TRUE(list.IsChanged());
}

TEST_F(KxListTest, GrowsBy32ElementsAtATime) {
  KxList<void*> list;
  const int before = CountingHeap::allocations;
  for (std::uintptr_t i = 1; i <= 33; ++i) {
    list.Add(P(i));
    const DWORD expected = i <= 32 ? 32 : 64;
    ASSERT_EQ(list.GetCapacity(), expected) << i;
  }
  EXPECT_EQ(CountingHeap::allocations - before, 2);
  EXPECT_EQ(CountingHeap::lastRequest, 64 * sizeof(void*));
  ASSERT_EQ(list.GetCount(), 33);
  for (INT i = 0; i < 33; ++i) EXPECT_EQ(list.GetAt(i), P(static_cast<std::uintptr_t>(i) + 1));
  EXPECT_EQ(list.Find(P(33)), 32);
  EXPECT_EQ(list.Find(P(34)), -1);
}

TEST_F(KxListTest, ReadsOutsideTheElementsGiveTheEmptyElement) {
  KxList<void*> list;
  list.Add(P(1));
  list.Add(P(2));
  // Index 31 lies within the capacity of 32 but past the count of 2, so the count is the bound.
  for (INT index : {-1, 2, 31, 0x7FFFFFFF}) EXPECT_EQ(list.GetAt(index), nullptr) << index;
}

TEST_F(KxListTest, SetCapacityNeverDropsElements) {
  KxList<void*> list;
  for (std::uintptr_t i = 1; i <= 5; ++i) list.Add(P(i));
  const int before = CountingHeap::allocations;
  // 4 is below the count of 5, so this call changes nothing; 5 just holds the elements and shrinks
  // the capacity from 32.
  list.SetCapacity(4);
  EXPECT_EQ(list.GetCapacity(), 32u);
  EXPECT_EQ(CountingHeap::allocations, before);

  list.SetCapacity(5);
  EXPECT_EQ(list.GetCapacity(), 5u);
  ASSERT_EQ(list.GetCount(), 5);
  for (INT i = 0; i < 5; ++i) EXPECT_EQ(list.GetAt(i), P(static_cast<std::uintptr_t>(i) + 1));
  list.Add(P(6));
  // Growth adds 32 to the present capacity, 5 + 32, rather than rounding up to a multiple of 32.
  EXPECT_EQ(list.GetCapacity(), 37u);
}

TEST_F(KxListTest, CapacityIsCutToItsLimit) {
  KxList<void*> list;
  CountingHeap::refuse = true;
  list.SetCapacity(0xFFFFFFFFu);
  // With 8-byte pointers this is 0xFFFFFFF8 bytes, the largest whole number of elements whose size
  // fits in 32 bits.
  EXPECT_EQ(CountingHeap::lastRequest, std::size_t{0x1FFFFFFF} * sizeof(void*));
  EXPECT_EQ(list.GetCapacity(), 0u);
}

TEST_F(KxListTest, RemoveAllKeepsTheStorage) {
  KxList<void*> list;
  for (std::uintptr_t i = 1; i <= 3; ++i) list.Add(P(i));
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 32u);
  const int before = CountingHeap::allocations;
  list.Add(P(9));
  EXPECT_EQ(CountingHeap::allocations, before);
  EXPECT_EQ(list.GetAt(0), P(9));
}

TEST_F(KxListTest, RemoveAtClosesTheGapInOrder) {
  struct Case {
    INT index;
    std::vector<std::uintptr_t> left;
  };
  const Case cases[] = {
      {0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}}, {3, {1, 2, 3}}, {-1, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    RecordingList list;
    for (std::uintptr_t i = 1; i <= 3; ++i) list.Add(P(i));
    list.RemoveAt(c.index);
    ASSERT_EQ(list.GetCount(), static_cast<INT>(c.left.size())) << c.index;
    for (std::size_t i = 0; i < c.left.size(); ++i) {
      EXPECT_EQ(list.GetAt(static_cast<INT>(i)), P(c.left[i])) << c.index;
    }
    // Read before the list's destructor runs: RemoveAt takes an element out without passing it to
    // DestroyElements.
    EXPECT_TRUE(list.destroyed.empty()) << c.index;
  }
}

TEST_F(KxListTest, MoveElementsHandlesOverlapBothWays) {
  KxList<void*> list;
  struct Case {
    DWORD to, from, end;
    std::vector<std::uintptr_t> expected;
  };
  // Each case moves the elements from "from" up to but not including "end". In the second, copying
  // front to back would overwrite index 2 before it is read and leave P(1) at index 4 instead of
  // P(3).
  const Case cases[] = {
      {0, 2, 5, {3, 4, 5, 4, 5, 6}},  // down: front to back
      {2, 0, 3, {1, 2, 1, 2, 3, 6}},  // up over itself: back to front
      {1, 1, 4, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    void* storage[6];
    for (std::uintptr_t i = 0; i < 6; ++i) storage[i] = P(i + 1);
    list.MoveElements(storage, c.to, c.from, c.end);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(storage[i], P(c.expected[i])) << c.to << c.from;
  }
}

TEST_F(KxListTest, AnElementThatFindsNoRoomIsDestroyedNotAdded) {
  RecordingList list;
  CountingHeap::refuse = true;
  // Capacity is still 0, so this Add has to allocate; on refusal the list disposes of the element
  // instead of leaving it with the caller.
  list.Add(P(7));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 0u);
  EXPECT_EQ(list.destroyed, std::vector<void*>{P(7)});

  CountingHeap::refuse = false;
  list.Add(P(8));
  list.Add(P(9));
  list.RemoveAll();
  EXPECT_EQ(list.destroyed, (std::vector<void*>{P(7), P(8), P(9)}));
}

TEST_F(KxListTest, AListWithoutStorageStaysInert) {
  // Set before construction, so even the constructor's own request fails.
  CountingHeap::refuse = true;
  RecordingList list;
  list.Add(P(1));
  list.SetCapacity(10);
  list.RemoveAt(0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetAt(0), nullptr);
  EXPECT_EQ(list.Find(P(1)), -1);
  EXPECT_EQ(list.destroyed, std::vector<void*>{P(1)});
}

// Find goes through the instance's comparison, so a list can match by content.
TEST_F(KxListTest, FindUsesTheInstanceComparison) {
  class StringList : public KxList<KxString*> {
   public:
    bool CompareElements(KxString* const& a, KxString* const& b) const override {
      return *a == *b;
    }
  };
  KxString host(u"Host"), other("Other", true), probe("Host", true);
  StringList byText;
  byText.Add(&other);
  byText.Add(&host);
  // probe is a separate object with the same text as host, so matching by content finds it and the
  // default comparison does not.
  EXPECT_EQ(byText.Find(&probe), 1);
  KxList<KxString*> byPointer;
  byPointer.Add(&other);
  byPointer.Add(&host);
  EXPECT_EQ(byPointer.Find(&probe), -1);
  EXPECT_EQ(byPointer.Find(&host), 1);
}

}  // namespace
