/*
 * Checks QtlHeapSort against std::sort on records whose payload is derived from their key.
 * SortKeys builds the records, sorts them through CompareRecords and returns the keys, so a test
 * compares plain vectors. Each list runs at two element sizes.
 */
#include "lib/base/qtl_heap_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

template <std::size_t N>
struct Record {
  // For N = 130 the alignment of key pads the record to 132 bytes, so callers pass sizeof, not N.
  std::uint32_t key;
  std::uint8_t payload[N - 4];
};

template <std::size_t N>
int CompareRecords(const void* a, const void* b, void* context) {
  ++*static_cast<int*>(context);
  const auto ka = static_cast<const Record<N>*>(a)->key;
  const auto kb = static_cast<const Record<N>*>(b)->key;
  return ka > kb ? 1 : (ka < kb ? -1 : 0);
}

template <std::size_t N>
std::vector<std::uint32_t> SortKeys(const std::vector<std::uint32_t>& keys) {
  std::vector<Record<N>> records(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    records[i].key = keys[i];
    // A swap that moves only part of an element leaves bytes that no longer match its key.
    std::memset(records[i].payload, static_cast<int>(keys[i] & 0xFF), sizeof records[i].payload);
  }
  int calls = 0;
  QtlHeapSort(records.data(), records.size(), sizeof(Record<N>), CompareRecords<N>, &calls);
  std::vector<std::uint32_t> sorted;
  for (const Record<N>& r : records) {
    // The payload travels with its key.
    for (std::uint8_t byte : r.payload) EXPECT_EQ(byte, r.key & 0xFF);
    sorted.push_back(r.key);
  }
  return sorted;
}

TEST(HeapSort, SortsSmallAndLargeElementsAlike) {
  std::mt19937 random(11);
  for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 500u}) {
    std::vector<std::uint32_t> keys(count);
    for (auto& k : keys) k = random() % 97;  // with duplicates
    std::vector<std::uint32_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortKeys<8>(keys), expected) << count;
    EXPECT_EQ(SortKeys<130>(keys), expected) << count;
  }
}

TEST(HeapSort, IgnoresMissingArguments) {
  int values[] = {3, 1, 2};
  QtlHeapSort(values, 3, sizeof(int), nullptr, nullptr);
  // CompareRecords would dereference the null context, so the call must return before it compares
  // anything.
  QtlHeapSort(nullptr, 3, sizeof(int), CompareRecords<8>, nullptr);
  EXPECT_EQ(values[0], 3);
}

}  // namespace
