// The screen block cache driven by whatever a Host's screen commands make of it: entries of
// any length and kind, and look-ups of any number the Host names. What must hold:
// - nothing is read or written outside an entry or the destination;
// - an add either fails or gives a number under which the same bytes (and kind) come back;
// - the cache never holds more bytes than its size, and its books match its entries;
// - every add ends (a clean-out that can free nothing fails).
//
// Input: byte 0 picks the mode (3 or 4), byte 1 the size (small sizes, where clean-outs
// stall, and the array and hashed forms). Then operations: a byte whose low bit chooses
// add (kind, 16-bit length, key byte; the data from the input, or none) or look-up (16-bit
// number).

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/screen_block_cache.h"

namespace {

constexpr std::uint32_t kSizes[] = {0,        1000,     4096,      8192,      65536,
                                    1 << 20,  10 << 20, 11 << 20,  16 << 20,  40 << 20};

void CheckBooks(const ScreenBlockCache& cache) {
  const ScreenAgedCache& aged = cache.aged();
  std::uint64_t used = 0, count = 0;
  for (std::uint32_t n = 0; n < aged.table_size(); ++n) {
    if (const auto* entry = aged.EntryAt(n)) {
      used += entry->length;
      ++count;
    }
  }
  FUZZ_CHECK(used == aged.used_bytes());
  FUZZ_CHECK(count == aged.count());
  FUZZ_CHECK(aged.used_bytes() <= cache.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ScreenBlockCache cache;
  cache.enabled = true;
  cache.size = kSizes[data[1] % std::size(kSizes)];
  cache.SetUp(192, 4096, (data[0] & 1) ? 4 : 3, nullptr, nullptr);
  const std::uint8_t mode = cache.mode;
  std::vector<std::uint8_t> destination(70000);
  std::size_t at = 2;
  while (at < size) {
    const std::uint8_t op = data[at++];
    if (op & 1) {
      if (size - at < 4) break;
      const std::uint8_t kind = data[at];
      const std::uint32_t length = data[at + 1] | data[at + 2] << 8;
      const std::uint32_t key = data[at + 3];
      at += 4;
      const bool withData = (op & 2) && size - at >= length;
      const std::uint8_t* bytes = withData ? data + at : nullptr;
      if (withData) at += length;
      const std::uint16_t number = cache.Add(kind, key, bytes, length);
      if (number != kScreenCacheNoEntry) {
        std::uint32_t gotKind = 0xFFFF;
        FUZZ_CHECK(cache.LookUp(0, 0, number, 0, destination, &gotKind, nullptr) == length);
        if (bytes) FUZZ_CHECK(std::memcmp(destination.data(), bytes, length) == 0);
        if (mode == 4 && length) FUZZ_CHECK(gotKind == kind);
      }
    } else {
      if (size - at < 2) break;
      const std::uint32_t number = data[at] | data[at + 1] << 8;
      at += 2;
      const std::size_t room = (op >> 1) & 1 ? 64 : destination.size();
      cache.LookUp(0, 0, number, 0, std::span(destination.data(), room), nullptr, nullptr);
    }
    CheckBooks(cache);
  }
  cache.Release(nullptr);
  FUZZ_CHECK(!cache.HoldsEntries());
  return 0;
}
