/*
 * Stores screen blocks so that a later message can name an entry by number instead of carrying its
 * bytes. ScreenBlockCache hands each call to the store of its mode: 1 a ring of entries over a
 * compacting arena, 2 a ring of fixed-size entries, 3 and 4 a table that drops entries by age.
 * SetUp has to succeed first; until then adds keep nothing and lookups return 0. Entry numbers
 * follow from the calls made before, since adds, mode 1 lookups and MakeNewest move entries, so
 * calls must keep the order in which the numbers were assigned.
 */
#include "lib/remotecontrol/screen/screen_block_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <new>

namespace {

// In the hashed layout an entry lies in one of this many neighbouring slots, counted from the home
// slot of its key.
constexpr std::uint32_t kBucketSlots = 16;
constexpr std::uint32_t kLargestArray = 10240;  // KiB
// Add returns slot numbers in 16 bits, so a table must stay within them: 0xFFFF slots number from
// 0 to 0xFFFE.
constexpr std::uint32_t kMostSlots = 0xFFFF;
constexpr std::uint32_t kMostArraySlots = 0xFFFE;
constexpr std::uint32_t kMostIdlePasses = 1024;
// Mode 1 takes this as an upper limit for a block's share. Mode 2 takes it as an upper limit when
// strict and as a lower limit otherwise.
constexpr std::uint32_t kRingBytesBound = 32000;

// malloc(0) may return null, which the callers would read as a failed allocation, so at least one
// byte is requested.
void* PlainAllocate(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void PlainFree(void* memory) { std::free(memory); }

// Gives a per-block cache's slots and their table back through the callback that made them.
template <class Slot>
void FreeSlots(Slot**& slots, std::uint32_t blockCount, void (*release)(void*)) {
  // The tables are zeroed before their blocks are allocated, so a table left half built by a
  // failed allocation can be released here too. blockCount must still be the count the table was
  // made with.
  if (slots) {
    for (std::uint32_t b = 0; b < blockCount; ++b)
      if (slots[b]) release(slots[b]);
    release(slots);
  }
  slots = nullptr;
}

}  // namespace

// ---- mode 1 ----

namespace {
constexpr std::uint32_t kArenaBlockHeader = 8;  // span, used size, owner
constexpr std::uint32_t kArenaEntryHeader = 4;  // key, length
constexpr std::uint32_t kArenaSlack = 30;
constexpr std::uint32_t kSlotTableBytes = 42;

// Arena bytes an entry occupies: 8 for the block header, then length plus 4 rounded up to a
// multiple of 4. A length of 5 takes 8 + 12 = 20 bytes, a length of 0 takes 12.
std::uint32_t ArenaRequest(std::uint32_t length) {
  return kArenaBlockHeader + ((length + kArenaEntryHeader + 3) & ~3u);
}
}  // namespace

// One allocation a block: this header, then the arena. Only the arena's free bytes decide
// whether an add fits (the Host slides its blocks together when no gap does), so the
// entries keep their place in the arena by offset and slide only when no gap fits.
struct ScreenArenaCache::Slot {
  // The position the next add fills. When every position is held, this is the oldest entry.
  std::uint8_t head;
  bool held[kRingLength];
  std::uint16_t keys[kRingLength];
  std::uint32_t offsets[kRingLength];
  std::uint32_t lengths[kRingLength];
  // Equals arenaBytes_ minus ArenaRequest of each held length. Allocate and Free keep it so, and
  // Allocate relies on it to know that sliding the entries together will make enough room.
  std::uint32_t freeBytes;
};

// Only pointers and settings change hands. free_ travels with slots_, because a table must go back
// through the callback that belongs to its allocator. A new member has to be added here as well.
void ScreenArenaCache::Swap(ScreenArenaCache& other) noexcept {
  std::swap(enabled_, other.enabled_);
  std::swap(size_, other.size_);
  std::swap(blockCount_, other.blockCount_);
  std::swap(capacity_, other.capacity_);
  std::swap(arenaBytes_, other.arenaBytes_);
  std::swap(slots_, other.slots_);
  std::swap(free_, other.free_);
}

bool ScreenArenaCache::SetUp(bool enabled, std::uint32_t size, std::uint16_t blockCount,
                             std::uint16_t blockBytes, AllocateCallback allocate,
                             FreeCallback free) {
  // The old table has to go before free_ is overwritten below, or it would be released through the
  // wrong callback.
  Release();
  enabled_ = enabled;
  size_ = size;
  if (!allocate) allocate = PlainAllocate;
  free_ = free ? free : PlainFree;
  if (!enabled_) return false;
  if (blockCount == 0) {
    enabled_ = false;
    return false;
  }
  // A size below the slot table's own share leaves no room for entries at all.
  const std::uint32_t share = size > kSlotTableBytes ? (size - kSlotTableBytes) / blockCount : 0;
  // With size 100042, 100 blocks and blockBytes 64, the share is 1000 and the last bound (64 + 10)
  // * 10 = 740, so the capacity is 740 and the arena 768 bytes. The bound of 32000 also makes the
  // cast to 16 bits lossless.
  capacity_ = static_cast<std::uint16_t>(std::min<std::uint32_t>(
      {share, kRingBytesBound, (static_cast<std::uint32_t>(blockBytes) + 10) * 10}));
  // The arena's one empty block at set-up spans all but its last two bytes, in words.
  arenaBytes_ = (capacity_ + kArenaSlack - 2) & ~3u;
  blockCount_ = blockCount;

  const std::size_t slotBytes = sizeof(Slot) + arenaBytes_;
  slots_ = static_cast<Slot**>(allocate(sizeof(Slot*) * blockCount_));
  if (!slots_) {
    Release();
    return false;
  }
  // Null entries tell Release which blocks were never allocated if the loop below stops halfway.
  std::memset(slots_, 0, sizeof(Slot*) * blockCount_);
  for (std::uint32_t b = 0; b < blockCount_; ++b) {
    void* memory = allocate(slotBytes);
    if (!memory) {
      Release();
      return false;
    }
    std::memset(memory, 0, slotBytes);
    slots_[b] = static_cast<Slot*>(memory);
    slots_[b]->freeBytes = arenaBytes_;
  }
  return enabled_;
}

void ScreenArenaCache::Release() {
  // Needs the old blockCount_, so it runs before the counters are cleared.
  FreeSlots(slots_, blockCount_, free_);
  enabled_ = false;
  size_ = arenaBytes_ = 0;
  blockCount_ = capacity_ = 0;
}

ScreenArenaCache::Slot* ScreenArenaCache::SlotAt(std::uint32_t block) const {
  return slots_ && block < blockCount_ ? slots_[block] : nullptr;
}

std::uint8_t* ScreenArenaCache::Arena(Slot& slot) const {
  return reinterpret_cast<std::uint8_t*>(&slot) + sizeof(Slot);
}

std::uint8_t ScreenArenaCache::head(std::uint32_t block) const {
  const Slot* slot = SlotAt(block);
  return slot ? slot->head : 0;
}

bool ScreenArenaCache::Holds(std::uint32_t block, std::uint32_t entry) const {
  const Slot* slot = SlotAt(block);
  return slot && entry < kRingLength && slot->held[entry];
}

std::uint32_t ScreenArenaCache::free_bytes(std::uint32_t block) const {
  const Slot* slot = SlotAt(block);
  return slot ? slot->freeBytes : 0;
}

// Finds room for an entry at a position that must not be held, and records it there; the caller
// copies the bytes in. It fails without changing anything when the free bytes do not cover the
// request.
bool ScreenArenaCache::Allocate(Slot& slot, std::uint8_t position, std::uint32_t length) {
  const std::uint32_t request = ArenaRequest(length);
  if (request > slot.freeBytes) return false;
  // The held entries in arena order.
  std::uint8_t order[kRingLength];
  std::uint8_t held = 0;
  for (std::uint8_t i = 0; i < kRingLength; ++i)
    if (slot.held[i]) order[held++] = i;
  // Sorted by offset, since swaps and reuse of positions leave the ring order unrelated to the
  // order in the arena.
  for (std::uint8_t i = 1; i < held; ++i)
    for (std::uint8_t j = i; j > 0 && slot.offsets[order[j]] < slot.offsets[order[j - 1]]; --j)
      std::swap(order[j], order[j - 1]);
  // The first gap that fits, else slide everything to the start and take the end.
  std::uint32_t cursor = 0;
  // arenaBytes_ stands for "no gap found"; a real start is lower because a request is at least 12
  // bytes. With entries at 0 and 40 of 20 bytes each, a request of 20 goes to offset 20, and one
  // of 24 goes to 60, behind the last entry.
  std::uint32_t at = arenaBytes_;
  for (std::uint8_t i = 0; i < held && at == arenaBytes_; ++i) {
    if (slot.offsets[order[i]] - cursor >= request) at = cursor;
    cursor = slot.offsets[order[i]] + ArenaRequest(slot.lengths[order[i]]);
  }
  if (at == arenaBytes_ && arenaBytes_ - cursor >= request) at = cursor;
  if (at == arenaBytes_) {
    // Going in arena order, an entry moves only towards the start and cannot overwrite one not yet
    // moved; source and target may overlap, hence memmove. Afterwards the free bytes form one
    // piece at the end, which the check at the top has proved large enough.
    cursor = 0;
    for (std::uint8_t i = 0; i < held; ++i) {
      const std::uint8_t p = order[i];
      const std::uint32_t bytes = ArenaRequest(slot.lengths[p]);
      std::memmove(Arena(slot) + cursor, Arena(slot) + slot.offsets[p], bytes);
      slot.offsets[p] = cursor;
      cursor += bytes;
    }
    at = cursor;
  }
  slot.offsets[position] = at;
  slot.lengths[position] = length;
  slot.held[position] = true;
  slot.freeBytes -= request;
  return true;
}

void ScreenArenaCache::Free(Slot& slot, std::uint8_t position) {
  if (!slot.held[position]) return;
  // The length is needed for the sum and is cleared only afterwards; a cleared length would give
  // back just 12 bytes.
  slot.freeBytes += ArenaRequest(slot.lengths[position]);
  slot.held[position] = false;
  slot.lengths[position] = slot.offsets[position] = 0;
  slot.keys[position] = 0;
}

// Writes the entry at the head and advances the head. The return value is kScreenCacheNoEntry on
// every path, so only kept tells success. At most one held entry is given up for an add.
std::uint16_t ScreenArenaCache::Add(std::uint32_t block, std::uint16_t key,
                                    const std::uint8_t* data, std::uint32_t length,
                                    bool* kept) {
  if (kept) *kept = false;
  Slot* slot = SlotAt(block);
  // A length up to capacity_ fits an empty arena including its headers: with capacity 740 and an
  // arena of 768, the largest request is 8 + 744 = 752.
  if (!enabled_ || !slot || length > capacity_) return kScreenCacheNoEntry;
  if (!data && length) return kScreenCacheNoEntry;
  std::uint8_t h = slot->head;
  // The four arrays describe one position together and must be swapped together. The bytes stay
  // where they are, as the offset travels with the entry.
  auto swapPositions = [&](std::uint8_t a, std::uint8_t b) {
    std::swap(slot->held[a], slot->held[b]);
    std::swap(slot->keys[a], slot->keys[b]);
    std::swap(slot->offsets[a], slot->offsets[b]);
    std::swap(slot->lengths[a], slot->lengths[b]);
  };
  // Keep the oldest entry, at the head, in an empty position if there is one.
  int moved = -1;
  if (slot->held[h]) {
    for (std::uint8_t j = (h + 1) % kRingLength; j != h; j = (j + 1) % kRingLength) {
      if (!slot->held[j]) {
        swapPositions(h, j);
        moved = j;
        break;
      }
    }
  }
  // A head still held here means the ring has no empty position, so the oldest entry is dropped to
  // make one.
  bool freedAtHead = false;
  if (slot->held[h]) {
    Free(*slot, h);
    freedAtHead = true;
  }
  // One more try after giving up an entry, but only if none was dropped at the head. The entry to
  // go is the oldest one just moved aside, or else the first held one after the head.
  if (!Allocate(*slot, h, length) && !freedAtHead) {
    if (moved >= 0) {
      Free(*slot, static_cast<std::uint8_t>(moved));
    } else {
      // The head was empty from the start: the next held entry goes, and the head with it.
      for (std::uint8_t step = 1; step < kRingLength; ++step) {
        const std::uint8_t j = (h + step) % kRingLength;
        if (slot->held[j]) {
          Free(*slot, j);
          h = j;
          slot->head = j;
          break;
        }
      }
    }
    Allocate(*slot, h, length);
  }
  // Even one dropped entry did not make enough room. The new entry is not stored, but the dropped
  // one stays gone.
  if (!slot->held[h]) return kScreenCacheNoEntry;
  slot->keys[h] = key;
  if (length) std::memcpy(Arena(*slot) + slot->offsets[h] + kArenaBlockHeader, data, length);
  slot->head = static_cast<std::uint8_t>((h + 1) % kRingLength);
  if (kept) *kept = true;
  return kScreenCacheNoEntry;
}

// Copies an entry out and makes it the newest, which changes its number. With head 3, reading
// entry 5 swaps positions 3 and 5 and sets the head to 4, so the entry is then number 3. A missing
// entry or a destination that is too small returns 0 and leaves the ring unchanged.
std::uint32_t ScreenArenaCache::LookUp(std::uint32_t block, std::uint32_t entry,
                                       std::span<std::uint8_t> destination) {
  Slot* slot = SlotAt(block);
  if (!enabled_ || !slot || entry >= kRingLength || !slot->held[entry]) return 0;
  const std::uint32_t length = slot->lengths[entry];
  if (length > destination.size()) return 0;
  if (length)
    std::memcpy(destination.data(), Arena(*slot) + slot->offsets[entry] + kArenaBlockHeader,
                length);
  const std::uint8_t h = slot->head;
  std::swap(slot->held[entry], slot->held[h]);
  std::swap(slot->keys[entry], slot->keys[h]);
  std::swap(slot->offsets[entry], slot->offsets[h]);
  std::swap(slot->lengths[entry], slot->lengths[h]);
  slot->head = static_cast<std::uint8_t>((h + 1) % kRingLength);
  return length;
}

// ---- mode 2 ----

// One allocation a block: this header, then the entries' bytes, entry_size() apart. The
// position of an entry in the ring names its storage through `storage`, so making an entry
// the newest swaps two small numbers instead of two entries.
struct ScreenRingCache::Slot {
  std::uint8_t head;
  std::uint8_t capacity;
  // Entries written so far, at most capacity. Positions from count upwards have no content and are
  // refused by the lookups.
  std::uint8_t count;
  // A permutation of storage numbers, indexed by ring position. Keys, lengths and bytes are found
  // through it, so a ring position must not index them directly.
  std::uint8_t storage[kMostEntries];
  std::uint32_t keys[kMostEntries];     // by storage
  std::uint32_t lengths[kMostEntries];  // by storage
};

void ScreenRingCache::Swap(ScreenRingCache& other) noexcept {
  std::swap(enabled_, other.enabled_);
  std::swap(size_, other.size_);
  std::swap(strict_, other.strict_);
  std::swap(entrySize_, other.entrySize_);
  std::swap(blockCount_, other.blockCount_);
  std::swap(entriesPerBlock_, other.entriesPerBlock_);
  std::swap(slots_, other.slots_);
  std::swap(free_, other.free_);
}

bool ScreenRingCache::SetUp(bool enabled, std::uint32_t size, bool strict,
                            std::uint16_t blockCount, std::uint16_t blockBytes,
                            AllocateCallback allocate, FreeCallback free) {
  Release();
  enabled_ = enabled;
  size_ = size;
  strict_ = strict;
  if (!allocate) allocate = PlainAllocate;
  free_ = free ? free : PlainFree;
  if (!enabled_) return false;
  // No blocks or empty blocks leave nothing to keep; the sizing below would divide by 0.
  if (blockCount == 0 || blockBytes == 0) {
    enabled_ = false;
    return false;
  }
  // Rounded up to a multiple of 4, so blocks of 65 bytes lie 68 bytes apart.
  entrySize_ = (static_cast<std::uint32_t>(blockBytes) + 3) & ~3u;
  const std::uint32_t share = size ? size / blockCount : 0;
  // The Host keeps the bound in 16 bits: a large share that is not limited wraps.
  std::uint32_t bytes = static_cast<std::uint16_t>(
      strict ? std::min(share, kRingBytesBound) : std::max(share, kRingBytesBound));
  // At least one entry must fit, or the ring arithmetic would divide by a capacity of 0. With
  // entries of 68 bytes, a strict share of 10000 gives 147 entries before the cap; a share of
  // 70000 that is not strict wraps to 4464 and gives 65.
  if (entrySize_ > bytes) bytes = entrySize_;
  entriesPerBlock_ = static_cast<std::uint8_t>(
      std::min<std::uint32_t>(bytes / entrySize_, kMostEntries));
  blockCount_ = blockCount;

  const std::size_t slotBytes = sizeof(Slot) + std::size_t{entriesPerBlock_} * entrySize_;
  slots_ = static_cast<Slot**>(allocate(sizeof(Slot*) * blockCount_));
  if (slots_) {
    std::memset(slots_, 0, sizeof(Slot*) * blockCount_);
    for (std::uint32_t b = 0; b < blockCount_; ++b) {
      void* memory = allocate(slotBytes);
      if (!memory) {
        Release();
        return false;
      }
      std::memset(memory, 0, slotBytes);
      Slot* slot = static_cast<Slot*>(memory);
      slot->capacity = entriesPerBlock_;
      // The mapping starts with each position naming the storage of the same number; later changes
      // are swaps, which keep it a permutation.
      for (std::uint8_t i = 0; i < kMostEntries; ++i) slot->storage[i] = i;
      slots_[b] = slot;
    }
  }
  // Release also clears enabled_, so the return below reports the failed table allocation.
  if (!slots_) Release();
  return enabled_;
}

void ScreenRingCache::Release() {
  FreeSlots(slots_, blockCount_, free_);
  enabled_ = strict_ = false;
  size_ = entrySize_ = 0;
  blockCount_ = 0;
  entriesPerBlock_ = 0;
}

ScreenRingCache::Slot* ScreenRingCache::SlotAt(std::uint32_t block) const {
  return slots_ && block < blockCount_ ? slots_[block] : nullptr;
}

const std::uint8_t* ScreenRingCache::DataAt(const Slot& slot, std::uint32_t entry) const {
  return reinterpret_cast<const std::uint8_t*>(&slot) + sizeof(Slot) +
         std::size_t{slot.storage[entry]} * entrySize_;
}

std::uint8_t ScreenRingCache::head(std::uint32_t block) const {
  const Slot* slot = SlotAt(block);
  return slot ? slot->head : 0;
}

std::uint8_t ScreenRingCache::count(std::uint32_t block) const {
  const Slot* slot = SlotAt(block);
  return slot ? slot->count : 0;
}

// Returns the ring position of the entry. An identical entry already held is answered with its
// present position, and neither the head nor the order changes.
std::uint16_t ScreenRingCache::Add(std::uint32_t block, std::uint32_t key,
                                   const std::uint8_t* data, std::uint32_t length) {
  Slot* slot = SlotAt(block);
  if (!enabled_ || !slot || length > entrySize_ || slot->capacity == 0)
    return kScreenCacheNoEntry;
  // An entry without bytes would leave whatever the position held under a new name.
  if (!data && length) return kScreenCacheNoEntry;
  for (std::uint8_t i = 0; i < slot->count; ++i) {
    const std::uint8_t at = slot->storage[i];
    // The key alone does not decide, since different bytes may share one; length and content have
    // to match as well.
    if (slot->keys[at] == key && slot->lengths[at] == length &&
        (length == 0 || std::memcmp(DataAt(*slot, i), data, length) == 0))
      return i;
  }
  const std::uint8_t written = slot->head;
  const std::uint8_t at = slot->storage[written];
  slot->keys[at] = key;
  slot->lengths[at] = length;
  if (length) std::memcpy(const_cast<std::uint8_t*>(DataAt(*slot, written)), data, length);
  // Head and count are equal only while the ring fills for the first time. Once count reaches
  // capacity the head wraps to 0 and stays below it, so count stops growing and adds overwrite the
  // oldest position.
  if (slot->head == slot->count) ++slot->count;
  slot->head = static_cast<std::uint8_t>((slot->head + 1) % slot->capacity);
  return written;
}

// Unlike the lookup of mode 1, this leaves the order alone; MakeNewest is the separate step for
// that.
std::uint32_t ScreenRingCache::LookUp(std::uint32_t block, std::uint32_t entry,
                                      std::span<std::uint8_t> destination) const {
  const Slot* slot = SlotAt(block);
  if (!enabled_ || !slot || entry >= slot->count) return 0;
  const std::uint32_t length = slot->lengths[slot->storage[entry]];
  if (length > destination.size()) return 0;
  if (length) std::memcpy(destination.data(), DataAt(*slot, entry), length);
  return length;
}

std::uint32_t ScreenRingCache::XorLookUp(std::uint32_t block, std::uint32_t entry,
                                         std::uint8_t* destination, const std::uint8_t* source,
                                         std::uint32_t length) const {
  const Slot* slot = SlotAt(block);
  if (!enabled_ || !slot || entry >= slot->count) return 0;
  // The length must match the stored one exactly; a shorter or longer request returns 0 and writes
  // nothing.
  if (slot->lengths[slot->storage[entry]] != length || length == 0) return 0;
  if (!destination || !source) return 0;
  const std::uint8_t* held = DataAt(*slot, entry);
  std::uint32_t i = 0;
  // memcpy allows buffers of any alignment, and XOR gives the same bytes in either byte order.
  // Each step reads before it writes, so destination may be the same buffer as source.
  for (; i + 4 <= length; i += 4) {
    std::uint32_t a, b;
    std::memcpy(&a, held + i, 4);
    std::memcpy(&b, source + i, 4);
    a ^= b;
    std::memcpy(destination + i, &a, 4);
  }
  for (; i < length; ++i) destination[i] = held[i] ^ source[i];
  return length;
}

void ScreenRingCache::MakeNewest(std::uint32_t block, std::uint32_t entry) {
  Slot* slot = SlotAt(block);
  if (!enabled_ || !slot || entry >= slot->count || slot->capacity == 0) return;
  // The newest entry sits just behind the head, wrapping at 0. With head 3 and capacity 8 that is
  // position 2: making entry 0 the newest swaps storage 0 and 2, and the former newest is then
  // number 0.
  const std::uint8_t newest =
      static_cast<std::uint8_t>((slot->head + slot->capacity - 1) % slot->capacity);
  if (entry != newest) std::swap(slot->storage[entry], slot->storage[newest]);
}

// ---- modes 3 and 4 ----

bool ScreenAgedCache::SetUp(bool withKinds, bool enabled, std::uint32_t size) {
  Release();
  withKinds_ = withKinds;
  enabled_ = enabled;
  size_ = size;
  if (!enabled_) return false;
  // One slot for each KiB of size. 4 MiB gives a plain array of 4096 slots; 20 MiB gives a hashed
  // table of 2 * 20480 + 16 = 40976. At 40 MiB the result, 81936, exceeds 16-bit numbers: mode 4
  // cuts it to 65535 and mode 3 is refused. A size below 1024 gives an empty table, which Add and
  // LookUp turn away.
  std::uint32_t slots = size / 1024;
  if (slots <= kLargestArray) {
    hashed_ = false;
  } else {
    hashed_ = true;
    slots = 2 * slots + kBucketSlots;
    if (slots > kMostSlots) {
      if (!withKinds_) {
        enabled_ = false;
        return false;
      }
      slots = kMostSlots;
    }
  }
  try {
    table_.resize(slots);
  } catch (const std::bad_alloc&) {
    table_.clear();
    enabled_ = false;
  }
  return enabled_;
}

void ScreenAgedCache::Release() {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<Entry>().swap(table_);
  enabled_ = false;
  hashed_ = false;
  size_ = count_ = nextAge_ = cleanReference_ = usedBytes_ = bucketCleanOuts_ = 0;
}

void ScreenAgedCache::Remove(Entry& entry) {
  // Takes the entry's bytes off the total before the entry is reset. count_ is left to the caller,
  // which in the array layout also has to close the gap.
  usedBytes_ -= entry.length;
  entry = Entry{};
}

// Returns a free slot for the key in a hashed table, dropping the bucket's entry with the lowest
// age when all 16 are taken.
std::int64_t ScreenAgedCache::FindSlot(std::uint32_t key) {
  // Leaving the last 16 slots out of the modulus keeps a bucket inside the table without wrapping.
  // With 40976 slots, key 40965 has home 5 and may use slots 5 to 20; neighbouring buckets
  // overlap.
  const std::uint32_t home = key % (table_size() - kBucketSlots);
  for (std::uint32_t i = home; i < home + kBucketSlots; ++i)
    if (!table_[i].valid) return i;
  ++bucketCleanOuts_;
  std::uint32_t oldest = home;
  for (std::uint32_t i = home + 1; i < home + kBucketSlots; ++i)
    if (table_[i].age < table_[oldest].age) oldest = i;
  // If even the lowest age is the largest possible value, mode 3 gives the bucket up and the add
  // fails.
  if (!withKinds_ && table_[oldest].age == 0xFFFFFFFFu) return -1;
  Remove(table_[oldest]);
  --count_;
  return oldest;
}

bool ScreenAgedCache::CleanSize(std::uint32_t length) {
  // An entry larger than the whole cache would empty it and still not fit.
  if (length > size_) return false;
  std::uint32_t idlePasses = 0;
  // Repeats passes until length more bytes fit within size_. The sum is taken in 64 bits so that
  // it cannot wrap.
  while (static_cast<std::uint64_t>(usedBytes_) + length > size_) {
    // The age limit moves a sixteenth of the way from the last reference to the next age. With
    // reference 0 and next age 160, entries of age 0 to 9 go in the first pass.
    const std::uint32_t ref = (nextAge_ - cleanReference_) / 16 + cleanReference_;
    const std::uint32_t usedBefore = usedBytes_;
    const std::uint32_t referenceBefore = cleanReference_;
    if (hashed_) {
      for (Entry& entry : table_) {
        if (entry.valid && entry.age < ref) {
          Remove(entry);
          --count_;
        }
      }
    } else {
      for (std::uint32_t i = 0; i < count_; ++i) {
        if (table_[i].age < ref) {
          Remove(table_[i]);
          // The array layout keeps its entries in slots 0 to count_ - 1 without gaps, because Add
          // appends at count_. The last entry fills the hole and takes over its number: of 10
          // entries, removing number 3 turns number 9 into 3.
          if (i != count_ - 1) {
            table_[i] = std::move(table_[count_ - 1]);
            table_[count_ - 1] = Entry{};
          }
          --count_;
        }
      }
    }
    cleanReference_ = (!withKinds_ && !hashed_) ? cleanReference_ + ref : ref;
    if (usedBytes_ != usedBefore) {
      idlePasses = 0;
      continue;
    }
    // A pass that freed nothing and left the reference where it was would be repeated
    // unchanged for ever. A moved reference may still reach older entries on the next pass
    // (it closes on the next age by a sixteenth of the gap), so those passes go on, within
    // a bound far above what any reachable gap needs.
    if (cleanReference_ == referenceBefore || ++idlePasses > kMostIdlePasses) return false;
  }
  return true;
}

bool ScreenAgedCache::GrowFullArray() {
  // A hashed table keeps its size, because the home slots depend on it.
  if (hashed_ || count_ < table_size()) return true;
  // Each growth adds a quarter of the slots the size first gave: 4 MiB starts with 4096 slots and
  // goes to 5120. A size below 4096 adds none, and the add is then refused.
  const std::uint64_t grown = static_cast<std::uint64_t>(table_size()) + size_ / 4096;
  if (grown > kMostArraySlots || grown == table_size()) return false;
  try {
    table_.resize(static_cast<std::size_t>(grown));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::uint16_t ScreenAgedCache::Add(std::uint8_t kind, std::uint32_t key, const std::uint8_t* data,
                                   std::uint32_t length) {
  if (!enabled_ || table_.empty()) return kScreenCacheNoEntry;
  // Mode 3 keeps 16-bit lengths; a longer entry would come back cut short.
  if (!withKinds_ && length > 0xFFFF) return kScreenCacheNoEntry;
  // With data, mode 4 replaces the caller's key by the checksum. Mixing in the kind, such as
  // 0x0202 for kind 2, gives equal bytes of different kinds different keys.
  if (withKinds_) {
    if (data) key = ScreenBlockCache::Checksum(data, length);
    key ^= kind * 0x101u;
    // The Host looks for a slot before cleaning by size; a full bucket loses its oldest here.
    if (hashed_) FindSlot(key);
  }
  // Cleaning comes first because it may free slots and make growing unnecessary. Entries it
  // dropped stay dropped even if the add fails later.
  if (!CleanSize(length) || !GrowFullArray()) return kScreenCacheNoEntry;

  // Built outside the table, so a failed allocation leaves the slots, the count and the byte total
  // as they were.
  Entry entry;
  entry.data.reset(new (std::nothrow) std::uint8_t[std::max<std::uint32_t>(length, 1)]);
  if (!entry.data) return kScreenCacheNoEntry;
  if (data && length) std::memcpy(entry.data.get(), data, length);
  entry.age = nextAge_++;
  entry.length = length;
  entry.key = key;
  entry.kind = withKinds_ ? kind : 0;
  entry.valid = true;

  std::uint32_t position = count_;
  if (hashed_) {
    std::uint32_t bucketKey = key;
    // In mode 3 a key of 0 is replaced by the checksum for choosing the bucket only; the entry
    // still stores 0.
    if (!withKinds_ && key == 0 && data) bucketKey = ScreenBlockCache::Checksum(data, length);
    // In mode 4 the earlier search already left a free slot in this bucket and cleaning only frees
    // more, so this search drops nothing further.
    const std::int64_t slot = FindSlot(bucketKey);
    if (slot < 0) return kScreenCacheNoEntry;
    position = static_cast<std::uint32_t>(slot);
  }
  table_[position] = std::move(entry);
  ++count_;
  usedBytes_ += length;
  return static_cast<std::uint16_t>(position);
}

std::uint32_t ScreenAgedCache::LookUp(std::uint32_t number, std::span<std::uint8_t> destination,
                                      std::uint8_t* kind) {
  if (!enabled_ || table_.empty()) return 0;
  // The array layout has entries only below count_. In a hashed table they may lie anywhere, so
  // there the valid flag decides.
  if (number >= table_size() || (!hashed_ && number >= count_)) return 0;
  Entry& entry = table_[number];
  if (!entry.valid || entry.length > destination.size()) return 0;
  // A read counts as a use: the fresh age protects the entry from cleaning and from being dropped
  // by its bucket before entries not used since.
  entry.age = nextAge_++;
  if (entry.length) std::memcpy(destination.data(), entry.data.get(), entry.length);
  if (kind) *kind = entry.kind;
  return entry.length;
}

// ---- front end ----

bool ScreenBlockCache::SetUp(std::uint16_t blockCount, std::uint16_t blockBytes,
                             std::uint8_t newMode, AllocateCallback allocate,
                             FreeCallback free) {
  // enabled is both request and result. The caller sets it, with size and strict, before the call;
  // a failed set-up clears it, and further calls do nothing until it is set again.
  if (!enabled) return false;
  aged_.Release();
  ring_.Release();
  arena_.Release();
  // A mode outside 1 to 4 sets up no store and leaves the cache disabled.
  mode = newMode;
  bool nowEnabled = false;
  if (mode == 1)
    nowEnabled = arena_.SetUp(enabled, size, blockCount, blockBytes, allocate, free);
  if (mode == 2)
    nowEnabled = ring_.SetUp(enabled, size, strict, blockCount, blockBytes, allocate, free);
  if (mode == 3 || mode == 4) nowEnabled = aged_.SetUp(mode == 4, enabled, size);
  enabled = nowEnabled;
  return enabled;
}

// The ring's memory goes back through the free callback it was allocated with.
void ScreenBlockCache::Release(FreeCallback) {
  // mode and enabled keep their values; the stores are disabled by their own Release, so later
  // adds and lookups find nothing.
  aged_.Release();
  ring_.Release();
  arena_.Release();
}

// Tells whether storage exists, not whether something was added: in modes 3 and 4 a table with
// slots is enough.
bool ScreenBlockCache::HoldsEntries() const {
  if (!enabled) return false;
  if (mode == 1) return arena_.holds_slots();
  if (mode == 2) return ring_.holds_slots();
  return (mode == 3 || mode == 4) && aged_.table_size() != 0;
}

std::uint32_t ScreenBlockCache::LookUp(std::uint32_t screenWidth, std::uint32_t blockWidth,
                                       std::uint32_t number, std::uint32_t entry,
                                       std::span<std::uint8_t> destination, std::uint32_t* out1,
                                       std::uint32_t* out2) {
  // In modes 1 and 2, number is the screen block and entry the ring position, and the outputs
  // receive the block's column and row. In modes 3 and 4, number is the table slot and entry is
  // ignored; mode 4 puts the kind into out1. The outputs stay untouched when the lookup returns 0.
  if (mode == 1 || mode == 2) {
    const std::uint32_t length = mode == 1 ? arena_.LookUp(number, entry, destination)
                                           : ring_.LookUp(number, entry, destination);
    if (length && blockWidth) {
      std::uint32_t column = 0, row = 0;
      BlockPosition(screenWidth, blockWidth, number, &column, &row);
      if (out1) *out1 = column;
      if (out2) *out2 = row;
    }
    return length;
  }
  if (mode == 3) return aged_.LookUp(number, destination, nullptr);
  if (mode == 4) {
    std::uint8_t kind = 0;
    const std::uint32_t length = aged_.LookUp(number, destination, &kind);
    if (length && out1) *out1 = kind;
    return length;
  }
  return 0;
}

// The first argument is the block in modes 1 and 2 and the kind, cut to 8 bits, in mode 4. Mode 1
// uses the low 16 bits of the key and answers kScreenCacheNoEntry even when it kept the entry.
std::uint16_t ScreenBlockCache::Add(std::uint32_t blockOrKind, std::uint32_t key,
                                    const std::uint8_t* data, std::uint32_t length) {
  if (!enabled) return kScreenCacheNoEntry;
  if (mode == 1)
    return arena_.Add(blockOrKind, static_cast<std::uint16_t>(key), data, length);
  if (mode == 2) return ring_.Add(blockOrKind, key, data, length);
  if (mode != 3 && mode != 4) return kScreenCacheNoEntry;
  return aged_.Add(static_cast<std::uint8_t>(blockOrKind), key, data, length);
}

std::uint32_t ScreenBlockCache::XorLookUp(std::uint32_t block, std::uint32_t entry,
                                          std::uint8_t* destination, const std::uint8_t* source,
                                          std::uint32_t length) const {
  return mode == 2 ? ring_.XorLookUp(block, entry, destination, source, length) : 0;
}

void ScreenBlockCache::MakeNewest(std::uint32_t block, std::uint32_t entry) {
  if (mode == 2) ring_.MakeNewest(block, entry);
}

// Blocks are numbered row by row, a partial column at the right edge counting as a whole one. A
// width of 1000 with blocks of 64 has 16 columns, so column 3 of row 2 is block 35. Both widths
// must be at least 1.
std::uint32_t ScreenBlockCache::BlockNumber(std::uint32_t column, std::uint32_t row,
                                            std::uint32_t screenWidth, std::uint32_t blockWidth) {
  return ((screenWidth - 1) / blockWidth + 1) * row + column;
}

void ScreenBlockCache::BlockPosition(std::uint32_t screenWidth, std::uint32_t blockWidth,
                                     std::uint32_t number, std::uint32_t* column,
                                     std::uint32_t* row) {
  // Has to match the column count in BlockNumber, whose inverse this is: block 35 of 16 columns is
  // row 2, column 3.
  const std::uint32_t columns = (screenWidth - 1) / blockWidth + 1;
  *row = number / columns;
  *column = number - *row * columns;
}

// Starts from the length, adds each four bytes as a little-endian word and rotates right by one
// bit, then adds the remaining bytes without rotating. The bytes 1, 0, 0, 0, 2 give 5 + 1 = 6,
// rotated to 3, plus 2 = 5. Assembling words from bytes makes the result independent of alignment
// and the machine's byte order.
std::uint32_t ScreenBlockCache::Checksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t h = static_cast<std::uint32_t>(length);
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const std::uint32_t w = data[i] | data[i + 1] << 8 | data[i + 2] << 16 |
                            static_cast<std::uint32_t>(data[i + 3]) << 24;
    h += w;
    h = h >> 1 | h << 31;
  }
  for (; i < length; ++i) h += data[i];
  return h;
}
