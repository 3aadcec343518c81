// The screen block cache driven by whatever a Host's screen commands make of it: entries of
// any length and kind, and look-ups of any number the Host names. What must hold:
// - nothing is read or written outside an entry or the destination;
// - an add either fails or gives a number under which the same bytes (and kind) come back;
// - the cache never holds more bytes than its size, and its books match its entries;
// - every add ends (a clean-out that can free nothing fails).
//
// - the block rings (mode 2) never hold more entries than they have room for, and an XOR
//   look-up gives back the entry XOR the source;
// - the block arenas (mode 1) never give out more bytes than they have, whatever sliding
//   together the adds need.
//
// Input: byte 0 picks the mode (bit 1 set: the rings, bit 0 choosing 1 or 2, with the block
// size from the high bits; else bit 0 picks 3 or 4), byte 1 the size (small sizes, where clean-outs stall, and
// the array and hashed forms) and, in its top bit, strictness. Then operations: a byte whose
// low bit chooses add (kind or block, 16-bit length, key byte; the data from the input, or
// none) or look-up (16-bit number: for the rings block in the low byte, entry in the high;
// bit 2 of the operation makes it an XOR look-up, bit 3 a make-newest).

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/screen/screen_block_cache.h"

namespace {

constexpr std::uint32_t kSizes[] = {0,        1000,     4096,      8192,      65536,
                                    1 << 20,  10 << 20, 11 << 20,  16 << 20,  40 << 20};

constexpr std::uint16_t kRingBlocks = 12;

void CheckBooks(const ScreenBlockCache& cache) {
  if (cache.mode == 1) {
    const ScreenArenaCache& arena = cache.arena();
    for (std::uint32_t b = 0; b < kRingBlocks; ++b) {
      FUZZ_CHECK(arena.free_bytes(b) <= arena.arena_bytes());
      FUZZ_CHECK(arena.head(b) < ScreenArenaCache::kRingLength);
    }
    return;
  }
  if (cache.mode == 2) {
    const ScreenRingCache& ring = cache.ring();
    for (std::uint32_t b = 0; b < kRingBlocks; ++b) {
      FUZZ_CHECK(ring.count(b) <= ring.entries_per_block());
      FUZZ_CHECK(ring.head(b) < ring.entries_per_block() || !ring.holds_slots());
    }
    return;
  }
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
  cache.size = kSizes[(data[1] & 0x7F) % std::size(kSizes)];
  cache.strict = data[1] & 0x80;
  if (data[0] & 2) {
    cache.SetUp(kRingBlocks, static_cast<std::uint16_t>((data[0] >> 2) * 67),
                (data[0] & 1) ? 1 : 2, nullptr, nullptr);
  } else {
    cache.SetUp(192, 4096, (data[0] & 1) ? 4 : 3, nullptr, nullptr);
  }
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
      if (mode == 1) {
        bool kept = false;
        FUZZ_CHECK(cache.arena().Add(kind, key, bytes, length, &kept) == kScreenCacheNoEntry);
        if (kept) {
          const std::uint32_t entry = (cache.arena().head(kind) + 9) % 10;
          FUZZ_CHECK(cache.LookUp(640, 64, kind, entry, destination, nullptr, nullptr) == length);
          FUZZ_CHECK(length == 0 || std::memcmp(destination.data(), bytes, length) == 0);
        }
        CheckBooks(cache);
        continue;
      }
      const std::uint16_t number = cache.Add(kind, key, bytes, length);
      if (number != kScreenCacheNoEntry && mode == 2) {
        FUZZ_CHECK(cache.LookUp(640, 64, kind, number, destination, nullptr, nullptr) == length);
        FUZZ_CHECK(length == 0 || std::memcmp(destination.data(), bytes, length) == 0);
      } else if (number != kScreenCacheNoEntry) {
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
      if (mode == 1 && (op & 12)) {
        std::uint8_t out[4];
        FUZZ_CHECK(cache.XorLookUp(number & 0xFF, number >> 8, out, out, 4) == 0);
        cache.MakeNewest(number & 0xFF, number >> 8);
      } else if (mode == 1 || mode == 2) {
        const std::uint32_t block = number & 0xFF, entry = number >> 8;
        if (mode == 2 && (op & 8)) {
          cache.MakeNewest(block, entry);
        } else if (mode == 2 && (op & 4)) {
          // Whatever the entry holds, XOR-ing it twice with the same source gives it back.
          const std::uint32_t length = cache.LookUp(0, 0, block, entry, destination, nullptr,
                                                    nullptr);
          std::vector<std::uint8_t> source(length, static_cast<std::uint8_t>(op));
          std::vector<std::uint8_t> once(length), twice(length + 1);
          if (length) {
            FUZZ_CHECK(cache.XorLookUp(block, entry, once.data(), source.data(), length) ==
                       length);
            for (std::uint32_t i = 0; i < length; ++i)
              FUZZ_CHECK(once[i] == (destination[i] ^ source[i]));
          }
          FUZZ_CHECK(cache.XorLookUp(block, entry, twice.data(), source.data(), length + 1) == 0);
        } else {
          std::uint32_t column = 0, row = 0;
          if (cache.LookUp(640, 64, block, entry, std::span(destination.data(), room), &column,
                           &row))
            FUZZ_CHECK(row * 10 + column == block);
        }
      } else {
        cache.LookUp(0, 0, number, 0, std::span(destination.data(), room), nullptr, nullptr);
      }
    }
    CheckBooks(cache);
  }
  cache.Release(nullptr);
  FUZZ_CHECK(!cache.HoldsEntries());
  return 0;
}
