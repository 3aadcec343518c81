/*
 * Models a block cache whose entry numbers depend on the whole history of operations. The
 * constructor turns the mode and sizes into storage: rings_ holds one ring per block for modes 1
 * and 2, table_ one shared table for modes 3 and 4. Add and LookUp dispatch on the mode, and both
 * can change which entry is evicted next, so one operation skipped or done out of order can shift
 * later numbers. A table add runs CleanSize to make room in bytes, then takes the next slot or
 * asks FindSlot for one in a bucket. FindInBlock, At and InBlock only read this state.
 */
#include "screen/block_cache_mirror.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pgr_testhost::screen {
namespace {

// Ring positions of a block in mode 1, and the most entries a block can have in mode 2.
constexpr int kRing = 10;
// The largest size a growing table may reach; its numbers then end at 0xFFFD, clear of kNoEntry.
constexpr std::uint32_t kTableLimit = 0xFFFE;

std::uint32_t Round4(std::uint32_t n) { return (n + 3) & ~3u; }

// Arena bytes an entry of n data bytes takes: its block header and its key and length.
std::uint32_t ArenaNeed(std::uint32_t n) { return 8 + Round4(n + 4); }

}  // namespace

// Example: the bytes 01 00 00 00 03 start h at 5, the word 1 makes it 6, the rotation 3, and the
// last byte 6.
std::uint32_t CacheChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t h = static_cast<std::uint32_t>(length);
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const std::uint32_t w = static_cast<std::uint32_t>(data[i]) |
                            static_cast<std::uint32_t>(data[i + 1]) << 8 |
                            static_cast<std::uint32_t>(data[i + 2]) << 16 |
                            static_cast<std::uint32_t>(data[i + 3]) << 24;
    h += w;
    h = h >> 1 | h << 31;
  }
  for (; i < length; ++i) h += data[i];
  return h;
}

BlockCacheMirror::BlockCacheMirror(const CacheSetup& setup)
    : mode_(setup.mode), enabled_(setup.mode != 0), size_(setup.size),
      blockCount_(setup.blockCount) {
  switch (mode_) {
    case 1: {
      std::uint32_t perBlock =
          size_ > 42 && blockCount_ ? (size_ - 42) / blockCount_ : 0;
      // Example: 10042 bytes for 10 blocks give (10042 - 42) / 10 = 1000 bytes a block. The cap of
      // 32000 also makes the 16-bit cast below lossless.
      perBlock = std::min<std::uint32_t>(perBlock, 32000);
      perBlock = std::min<std::uint32_t>(perBlock, (setup.blockBytes + 10u) * 10u);
      capacity1_ = static_cast<std::uint16_t>(perBlock);
      // The span exceeds the capacity by at least 25 bytes, so an entry of the greatest length,
      // with its header, key and length, fits an empty arena. For a capacity of 1000 the span is
      // 1028 and such an entry needs 1012.
      arenaSpan_ = (capacity1_ + 28u) & ~3u;
      rings_.assign(blockCount_, Ring{});
      for (Ring& r : rings_) r.positions.assign(kRing, Entry{});
      break;
    }
    case 2: {
      entrySize_ = static_cast<std::uint16_t>(Round4(setup.blockBytes));
      const std::uint32_t q = size_ && blockCount_ ? size_ / blockCount_ : 0;
      // Strict makes 32000 a ceiling, otherwise it is a floor: a share of 1000 bytes stays 1000
      // when strict and becomes 32000 when not.
      const std::uint32_t wide = setup.strict ? std::min<std::uint32_t>(q, 32000)
                                              : std::max<std::uint32_t>(q, 32000);
      // Just the low 16 bits count, so a share of 70000 becomes 4464. The next line raises the
      // result to one whole entry where it is smaller. With 4096-byte entries, 32000 bytes give 7
      // entries a block.
      std::uint32_t bytes = static_cast<std::uint16_t>(wide);
      if (entrySize_ > bytes) bytes = entrySize_;
      const std::uint32_t entries = entrySize_ ? bytes / entrySize_ : 0;
      entriesPerBlock_ = static_cast<std::uint8_t>(std::min<std::uint32_t>(entries, kRing));
      rings_.assign(blockCount_, Ring{});
      for (Ring& r : rings_) r.positions.assign(entriesPerBlock_, Entry{});
      break;
    }
    case 3:
    case 4: {
      const std::uint32_t k = size_ / 1024;
      // Below 10241 KiB the table is filled from slot 0 without gaps and can grow later. From
      // there on it is hashed and its size is fixed.
      if (k < 10241) {
        hashed_ = false;
        tableSize_ = k;
      } else {
        hashed_ = true;
        // The 16 extra slots let a bucket that starts at the last home slot run on without leaving
        // the table. Example: 20480 KiB give 40976 slots and 40960 home slots.
        tableSize_ = 2 * k + 16;
        // Reached from 32760 KiB on. Mode 3 then gets no table, which turns the cache off below,
        // while mode 4 goes on with 65535 slots, whose highest number is still below kNoEntry.
        if (tableSize_ > 65535) {
          if (mode_ == 3) tableSize_ = 0;
          else tableSize_ = 65535;
        }
      }
      // A table of no slots can hold nothing: the cache is off.
      if (tableSize_ == 0) enabled_ = false;
      table_.assign(tableSize_, Entry{});
      break;
    }
    default:
      enabled_ = false;
      break;
  }
}

std::uint8_t BlockCacheMirror::ringHead(std::uint16_t block) const {
  return block < rings_.size() ? rings_[block].head : 0;
}

std::uint32_t BlockCacheMirror::mode1FreeBytes(std::uint16_t block) const {
  return block < rings_.size() ? arenaSpan_ - rings_[block].arenaUsed : 0;
}

bool BlockCacheMirror::Mode1Allocate(Ring& ring, std::uint16_t length) {
  // First fit, and when no gap fits the arena is compacted: an entry fits whenever the
  // arena's free bytes together are enough.
  const std::uint32_t need = ArenaNeed(length);
  // arenaUsed never exceeds arenaSpan_, so the subtraction cannot wrap.
  if (arenaSpan_ - ring.arenaUsed < need) return false;
  ring.arenaUsed += need;
  return true;
}

void BlockCacheMirror::Mode1Free(Ring& ring, Entry& entry) {
  if (!entry.valid) return;
  // The charge is worked out again from the data size, so an entry's data must not change length
  // between Mode1Allocate and this call.
  ring.arenaUsed -= ArenaNeed(static_cast<std::uint32_t>(entry.data.size()));
  entry = Entry{};
}

// Stores at the head position, evicting at most one entry to make room. Equal bytes are not looked
// for, so a block can hold duplicates. An add that fails for lack of room still keeps the moves
// and evictions made on the way.
std::uint16_t BlockCacheMirror::Add1(std::uint16_t block, const std::uint8_t* data,
                                     std::uint16_t length) {
  if (!enabled_ || block >= rings_.size() || length > capacity1_) return kNoEntry;
  Ring& ring = rings_[block];
  auto& pos = ring.positions;
  int h = ring.head;
  int moved = -1;
  bool freed = false;
  // An occupied head is not evicted while the ring has an empty position: its entry moves to the
  // first empty one after it. With the head at 3, position 4 taken and 5 empty, the entry from 3
  // goes to 5.
  if (pos[h].valid) {
    for (int j = (h + 1) % kRing; j != h; j = (j + 1) % kRing) {
      if (!pos[j].valid) {
        std::swap(pos[h], pos[j]);
        moved = j;
        break;
      }
    }
  }
  if (pos[h].valid) {
    Mode1Free(ring, pos[h]);
    freed = true;
  }
  bool ok = Mode1Allocate(ring, length);
  // Second try, made only if nothing was freed yet. The victim is the entry just moved out of the
  // head or, if the head was empty from the start, the next valid one after it. In that second
  // case the head follows to the victim's position and the new data goes there.
  if (!ok && !freed) {
    if (moved >= 0) {
      Mode1Free(ring, pos[moved]);
    } else {
      int j = (h + 1) % kRing;
      for (; j != h; j = (j + 1) % kRing) {
        if (pos[j].valid) break;
      }
      if (j != h) {
        Mode1Free(ring, pos[j]);
        h = j;
        ring.head = static_cast<std::uint8_t>(h);
      }
    }
    ok = Mode1Allocate(ring, length);
  }
  if (!ok) return kNoEntry;
  pos[h].valid = true;
  pos[h].key = 0;
  pos[h].data.assign(data, data + length);
  ring.head = static_cast<std::uint8_t>((h + 1) % kRing);
  return kNoEntry;
}

// Bytes already in the ring give back their existing number and leave the head alone, so a
// repeated add does not make an entry newer.
std::uint16_t BlockCacheMirror::Add2(std::uint16_t block, const std::uint8_t* data,
                                     std::uint16_t length) {
  if (!enabled_ || block >= rings_.size() || length > entrySize_ || entriesPerBlock_ == 0) {
    return kNoEntry;
  }
  Ring& ring = rings_[block];
  for (std::uint8_t i = 0; i < ring.count; ++i) {
    const Entry& e = ring.positions[i];
    if (e.key == 0 && e.data.size() == length &&
        (length == 0 || std::memcmp(e.data.data(), data, length) == 0)) {
      return i;
    }
  }
  const std::uint8_t written = ring.head;
  Entry& e = ring.positions[written];
  e.valid = true;
  e.key = 0;
  e.data.assign(data, data + length);
  // Head and count are equal only while the ring fills. Once it is full the head wraps below
  // count, and each add overwrites the oldest-written position.
  if (ring.head == ring.count) ++ring.count;
  ring.head = static_cast<std::uint8_t>((ring.head + 1) % entriesPerBlock_);
  return written;
}

// Leaves a hole at the slot, which only a hashed table tolerates; the unhashed table closes its
// gaps in CleanSize. The size must be taken off used_ before the entry is cleared.
void BlockCacheMirror::Remove(std::uint32_t slot) {
  Entry& e = table_[slot];
  used_ -= static_cast<std::uint32_t>(e.data.size());
  e = Entry{};
  if (count_) --count_;
}

// Gives the first free slot of the 16 from the key's home slot; if all are taken, it evicts the
// one with the lowest age and gives that. Neighbouring buckets overlap, so the victim may have
// come from another home slot. Needs a table of more than 16 slots, which a hashed one has.
std::int64_t BlockCacheMirror::FindSlot(std::uint32_t key) {
  const std::uint32_t home = key % (tableSize_ - 16);
  for (std::uint32_t i = 0; i < 16; ++i) {
    if (!table_[home + i].valid) return home + i;
  }
  ++bucketCleanOuts_;
  std::int64_t oldest = -1;
  std::uint32_t oldestAge = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const Entry& e = table_[home + i];
    if (mode_ == 4 ? (oldest < 0 || e.age < oldestAge) : e.age < oldestAge) {
      oldest = home + i;
      oldestAge = e.age;
    }
  }
  if (oldest < 0) return -1;
  Remove(static_cast<std::uint32_t>(oldest));
  return oldest;
}

// Evicts by age until length more bytes fit in size_. False means the add must fail, though
// entries evicted by earlier passes stay gone.
bool BlockCacheMirror::CleanSize(std::uint32_t length) {
  while (size_ < used_ + length) {
    // An entry larger than the whole cache can never fit.
    if (length > size_) return false;
    // The age limit moves a sixteenth of the way from the last limit to the present. With nextAge_
    // 160 and cleanRef_ 0, entries of age below 10 go. With nextAge_ 15 the limit stays 0, nothing
    // goes, and the add fails.
    const std::uint32_t ref = (nextAge_ - cleanRef_) / 16 + cleanRef_;
    bool removed = false;
    if (!hashed_) {
      for (std::uint32_t i = 0; i < count_; ++i) {
        if (table_[i].age < ref) {
          // The last entry fills the gap and so changes its number, which keeps the used slots at
          // 0 to count_ - 1. It is not tested again in this pass.
          const std::uint32_t last = count_ - 1;
          used_ -= static_cast<std::uint32_t>(table_[i].data.size());
          table_[i] = std::move(table_[last]);
          table_[last] = Entry{};
          --count_;
          removed = true;
        }
      }
    } else {
      for (std::uint32_t i = 0; i < tableSize_; ++i) {
        if (table_[i].valid && table_[i].age < ref) {
          Remove(i);
          removed = true;
        }
      }
    }
    const std::uint32_t before = cleanRef_;
    // The unhashed mode 3 table moves its reference further than the others: from 100 with
    // nextAge_ 260, ref is 110, and the new reference is 210 instead of 110.
    cleanRef_ = (mode_ == 3 && !hashed_) ? cleanRef_ + ref : ref;
    // A pass that freed nothing and cannot move on would spin: the add fails instead.
    if (!removed && cleanRef_ == before) return false;
  }
  return true;
}

std::uint16_t BlockCacheMirror::AddTable(std::uint16_t kind, const std::uint8_t* data,
                                         std::uint16_t length) {
  if (!enabled_) return kNoEntry;
  std::uint32_t key = 0;
  std::uint32_t bucketKey = 0;
  if (mode_ == 4) {
    // The entry key (the checksum with the kind folded in) also picks the bucket, so the
    // same bytes under two kinds land apart.
    key = CacheChecksum(data, length) ^ (static_cast<std::uint32_t>(kind & 0xFF) * 0x101u);
    bucketKey = key;
    // Called for its eviction alone: a full bucket loses its oldest entry even if the add fails
    // later, and CleanSize then counts with the smaller used_. The slot is looked up again below
    // because CleanSize may free others.
    if (hashed_) (void)FindSlot(bucketKey);
  } else {
    bucketKey = CacheChecksum(data, length);
  }
  if (!CleanSize(length)) return kNoEntry;
  if (!hashed_ && count_ >= tableSize_) {
    // Example: a cache of 1 MiB starts with 1024 slots and grows by 256 at a time.
    const std::uint32_t grown = tableSize_ + size_ / 4096;
    // Below 4 KiB a full table cannot grow at all: the add fails like one past the limit
    // instead of writing beyond the table.
    if (grown > kTableLimit || grown == tableSize_) return kNoEntry;
    tableSize_ = grown;
    table_.resize(tableSize_);
  }
  // Taken after the size and growth checks, so an add refused there uses up no age and later ages
  // stay in step.
  const std::uint32_t age = nextAge_++;
  std::uint32_t slot;
  if (!hashed_) {
    slot = count_;
  } else {
    const std::int64_t found = FindSlot(bucketKey);
    if (found < 0) return kNoEntry;
    slot = static_cast<std::uint32_t>(found);
  }
  if (slot >= table_.size()) return kNoEntry;
  Entry& e = table_[slot];
  e.valid = true;
  e.key = key;
  e.age = age;
  e.kind = mode_ == 4 ? static_cast<std::uint8_t>(kind) : 0;
  e.data.assign(data, data + length);
  ++count_;
  used_ += length;
  return static_cast<std::uint16_t>(slot);
}

std::uint16_t BlockCacheMirror::Add(std::uint16_t blockOrKind, const std::uint8_t* data,
                                    std::uint16_t length) {
  switch (mode_) {
    case 1: return Add1(blockOrKind, data, length);
    case 2: return Add2(blockOrKind, data, length);
    case 3:
    case 4: return AddTable(blockOrKind, data, length);
    default: return kNoEntry;
  }
}

// A hit on an entry of zero length also returns 0, like a miss, but the ring or age has still
// moved.
std::uint16_t BlockCacheMirror::LookUp(std::uint16_t blockOrNumber, std::uint16_t entry,
                                       Bytes* out, std::uint8_t* kind) {
  if (!enabled_) return 0;
  switch (mode_) {
    case 1: {
      if (blockOrNumber >= rings_.size() || entry >= kRing) return 0;
      Ring& ring = rings_[blockOrNumber];
      if (!ring.positions[entry].valid) return 0;
      *out = ring.positions[entry].data;
      // The entry used becomes the newest and changes its number. With the head at 4, a hit on 7
      // puts it at 4, the old content of 4 at 7, and the head at 5.
      std::swap(ring.positions[entry], ring.positions[ring.head]);
      ring.head = static_cast<std::uint8_t>((ring.head + 1) % kRing);
      return static_cast<std::uint16_t>(out->size());
    }
    case 2: {
      if (blockOrNumber >= rings_.size()) return 0;
      Ring& ring = rings_[blockOrNumber];
      if (entry >= ring.count) return 0;
      *out = ring.positions[entry].data;
      return static_cast<std::uint16_t>(out->size());
    }
    case 3:
    case 4: {
      if (table_.empty() || blockOrNumber >= tableSize_) return 0;
      if (!hashed_ && blockOrNumber >= count_) return 0;
      Entry& e = table_[blockOrNumber];
      if (!e.valid) return 0;
      // A renewed age protects the entry from CleanSize and FindSlot, so look-ups count in the
      // eviction order as adds do.
      e.age = nextAge_++;
      *out = e.data;
      if (kind && mode_ == 4) *kind = e.kind;
      return static_cast<std::uint16_t>(out->size());
    }
    default: return 0;
  }
}

// Leaves destination untouched on a miss and does not change the ring order; that takes a separate
// MakeNewest.
std::uint16_t BlockCacheMirror::XorLookUp(std::uint16_t block, std::uint16_t entry,
                                          std::uint8_t* destination, const std::uint8_t* source,
                                          std::uint16_t length) {
  if (mode_ != 2 || !enabled_ || block >= rings_.size()) return 0;
  const Ring& ring = rings_[block];
  if (entry >= ring.count) return 0;
  const Bytes& d = ring.positions[entry].data;
  if (d.size() != length) return 0;
  for (std::uint16_t i = 0; i < length; ++i) destination[i] = d[i] ^ source[i];
  return length;
}

void BlockCacheMirror::MakeNewest(std::uint16_t block, std::uint16_t entry) {
  if (mode_ != 2 || !enabled_ || block >= rings_.size() || entriesPerBlock_ == 0) return;
  Ring& ring = rings_[block];
  if (entry >= ring.count) return;
  // The newest entry sits just behind the head: with 7 entries a block and the head at 0, it is 6.
  // The two entries swap places, so the former newest takes over the other's number and its turn
  // to be overwritten.
  const std::uint16_t newest = (ring.head + entriesPerBlock_ - 1) % entriesPerBlock_;
  if (entry != newest) std::swap(ring.positions[entry], ring.positions[newest]);
}

std::optional<std::uint16_t> BlockCacheMirror::FindInBlock(std::uint16_t block,
                                                           const Bytes& data) const {
  if ((mode_ != 1 && mode_ != 2) || !enabled_ || block >= rings_.size()) return std::nullopt;
  const Ring& ring = rings_[block];
  // Mode 1 can have empty positions anywhere and needs all ten searched; mode 2 fills from 0 and
  // has none below count. Among duplicates the lowest number wins.
  const std::size_t n = mode_ == 2 ? ring.count : ring.positions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (ring.positions[i].valid && ring.positions[i].data == data) {
      return static_cast<std::uint16_t>(i);
    }
  }
  return std::nullopt;
}

// The pointer leads into table_, so it must not be kept across an Add, which may move, evict or
// reallocate entries.
const BlockCacheMirror::Entry* BlockCacheMirror::At(std::uint32_t number) const {
  if ((mode_ != 3 && mode_ != 4) || number >= table_.size()) return nullptr;
  if (!hashed_ && number >= count_) return nullptr;
  return table_[number].valid ? &table_[number] : nullptr;
}

const BlockCacheMirror::Entry* BlockCacheMirror::InBlock(std::uint16_t block,
                                                         std::uint16_t entry) const {
  if ((mode_ != 1 && mode_ != 2) || block >= rings_.size()) return nullptr;
  const Ring& ring = rings_[block];
  if (entry >= ring.positions.size() || (mode_ == 2 && entry >= ring.count)) return nullptr;
  return ring.positions[entry].valid ? &ring.positions[entry] : nullptr;
}

}  // namespace pgr_testhost::screen
