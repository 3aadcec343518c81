// The Guest's screen block cache of bitmap mode. The Host refers to blocks the Guest has
// kept by number and is never told which numbers the Guest gave, so every rule here that
// decides a number, an eviction or a failure must match the Host's own copy of the cache.
//
// One front end dispatches to the mode chosen for the connection:
//   1     one ring of 10 variable-length entries per screen block, packed in an arena
//   2     one ring of up to 10 fixed-length entries per screen block
//   3     one aged cache for the screen, numbered by table position
//   4     as 3, with a kind byte per entry
// Tables below 10241 KiB are a plain array; larger ones hash into buckets of 16 slots.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// What an add returns when it kept nothing.
inline constexpr std::uint16_t kScreenCacheNoEntry = 0xFFFF;

// Modes 3 and 4: variable-length entries, evicted oldest first when the cache is over its
// size or a bucket is full.
class ScreenAgedCache {
 public:
  struct Entry {
    std::uint32_t key = 0;
    std::uint32_t age = 0;
    std::uint32_t length = 0;
    std::uint8_t kind = 0;
    bool valid = false;
    std::unique_ptr<std::uint8_t[]> data;
  };

  // Clears everything, then sizes the table from `size` bytes. Returns the enabled flag;
  // a table that cannot be had disables the cache.
  bool SetUp(bool withKinds, bool enabled, std::uint32_t size);
  void Release();

  std::uint16_t Add(std::uint8_t kind, std::uint32_t key, const std::uint8_t* data,
                    std::uint32_t length);
  // Copies the entry at `number` into `destination` and makes it the newest; 0 on a miss,
  // and also when the entry does not fit the destination (nothing is written then).
  std::uint32_t LookUp(std::uint32_t number, std::span<std::uint8_t> destination,
                       std::uint8_t* kind);

  bool enabled() const { return enabled_; }
  bool hashed() const { return hashed_; }
  std::uint32_t table_size() const { return static_cast<std::uint32_t>(table_.size()); }
  std::uint32_t count() const { return count_; }
  std::uint32_t used_bytes() const { return usedBytes_; }
  std::uint32_t next_age() const { return nextAge_; }
  std::uint32_t clean_reference() const { return cleanReference_; }
  std::uint32_t bucket_clean_outs() const { return bucketCleanOuts_; }
  const Entry* EntryAt(std::uint32_t number) const {
    return number < table_.size() && table_[number].valid ? &table_[number] : nullptr;
  }

 private:
  void Remove(Entry& entry);
  // The slot for a new entry in the key's bucket, evicting the bucket's oldest when all 16
  // are taken; -1 when none can be had.
  std::int64_t FindSlot(std::uint32_t key);
  // Removes old entries until `length` more bytes fit. False when the entry can never fit
  // or a pass frees nothing and the next pass could not either: the add then fails rather
  // than spinning.
  bool CleanSize(std::uint32_t length);
  bool GrowFullArray();

  bool withKinds_ = false;
  bool enabled_ = false;
  bool hashed_ = false;
  std::uint32_t size_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t nextAge_ = 0;
  std::uint32_t cleanReference_ = 0;
  std::uint32_t usedBytes_ = 0;
  std::uint32_t bucketCleanOuts_ = 0;
  std::vector<Entry> table_;
};

// Mode 1: every screen block keeps a ring of 10 entries of any length up to the block's
// capacity, packed into the block's own arena allocated at set-up. Entries are slid
// together only when no gap fits; an add fails only when the arena's free bytes together
// are too few. Adds never say which position they used (the Host numbers the same way).
class ScreenArenaCache {
 public:
  using AllocateCallback = void* (*)(std::size_t);
  using FreeCallback = void (*)(void*);
  static constexpr std::uint8_t kRingLength = 10;

  ScreenArenaCache() = default;
  ScreenArenaCache(const ScreenArenaCache&) = delete;
  ScreenArenaCache& operator=(const ScreenArenaCache&) = delete;
  ScreenArenaCache(ScreenArenaCache&& other) noexcept { Swap(other); }
  ScreenArenaCache& operator=(ScreenArenaCache&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }
  ~ScreenArenaCache() { Release(); }

  bool SetUp(bool enabled, std::uint32_t size, std::uint16_t blockCount,
             std::uint16_t blockBytes, AllocateCallback allocate, FreeCallback free);
  void Release();

  // Always kScreenCacheNoEntry; true in `kept` when the entry was stored.
  std::uint16_t Add(std::uint32_t block, std::uint16_t key, const std::uint8_t* data,
                    std::uint32_t length, bool* kept = nullptr);
  // Copies the entry and moves it to the head's position, the head moving on by one; 0 on a
  // miss, and when the entry does not fit the destination (nothing changes then).
  std::uint32_t LookUp(std::uint32_t block, std::uint32_t entry,
                       std::span<std::uint8_t> destination);

  bool enabled() const { return enabled_; }
  bool holds_slots() const { return slots_ != nullptr; }
  std::uint16_t capacity() const { return capacity_; }
  std::uint32_t arena_bytes() const { return arenaBytes_; }
  std::uint8_t head(std::uint32_t block) const;
  bool Holds(std::uint32_t block, std::uint32_t entry) const;
  // The arena's free bytes of the block, all gaps together.
  std::uint32_t free_bytes(std::uint32_t block) const;

 private:
  struct Slot;
  void Swap(ScreenArenaCache& other) noexcept;
  Slot* SlotAt(std::uint32_t block) const;
  bool Allocate(Slot& slot, std::uint8_t position, std::uint32_t length);
  void Free(Slot& slot, std::uint8_t position);
  std::uint8_t* Arena(Slot& slot) const;

  bool enabled_ = false;
  std::uint32_t size_ = 0;
  std::uint16_t blockCount_ = 0;
  std::uint16_t capacity_ = 0;
  std::uint32_t arenaBytes_ = 0;
  Slot** slots_ = nullptr;
  FreeCallback free_ = nullptr;
};

// Mode 2: every screen block keeps a ring of up to 10 entries of the block's own size,
// all allocated at set-up so that an add never allocates. Entries are numbered by their
// position in the block's ring.
class ScreenRingCache {
 public:
  using AllocateCallback = void* (*)(std::size_t);
  using FreeCallback = void (*)(void*);
  static constexpr std::uint8_t kMostEntries = 10;

  ScreenRingCache() = default;
  ScreenRingCache(const ScreenRingCache&) = delete;
  ScreenRingCache& operator=(const ScreenRingCache&) = delete;
  ScreenRingCache(ScreenRingCache&& other) noexcept { Swap(other); }
  ScreenRingCache& operator=(ScreenRingCache&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }
  ~ScreenRingCache() { Release(); }

  // Frees what is held, then sizes and allocates one slot a block through `allocate`
  // (null: plain allocation). Returns the enabled flag; any failed allocation frees
  // everything and disables the cache.
  bool SetUp(bool enabled, std::uint32_t size, bool strict, std::uint16_t blockCount,
             std::uint16_t blockBytes, AllocateCallback allocate, FreeCallback free);
  // Frees every slot through the free callback given at set-up, which is the one that
  // matches the allocation.
  void Release();

  // The entry's number in the block's ring, or kScreenCacheNoEntry. The same key and bytes
  // already held give back their number and change nothing.
  std::uint16_t Add(std::uint32_t block, std::uint32_t key, const std::uint8_t* data,
                    std::uint32_t length);
  // 0 on a miss, and when the entry does not fit the destination (nothing is written then).
  std::uint32_t LookUp(std::uint32_t block, std::uint32_t entry,
                       std::span<std::uint8_t> destination) const;
  // destination = entry XOR source, when the entry holds exactly `length` bytes; else 0.
  std::uint32_t XorLookUp(std::uint32_t block, std::uint32_t entry, std::uint8_t* destination,
                          const std::uint8_t* source, std::uint32_t length) const;
  // Swaps the entry with the one the next add would overwrite last (the newest position).
  void MakeNewest(std::uint32_t block, std::uint32_t entry);

  bool enabled() const { return enabled_; }
  bool holds_slots() const { return slots_ != nullptr; }
  std::uint32_t entry_size() const { return entrySize_; }
  std::uint16_t block_count() const { return blockCount_; }
  std::uint8_t entries_per_block() const { return entriesPerBlock_; }
  std::uint8_t head(std::uint32_t block) const;
  std::uint8_t count(std::uint32_t block) const;

 private:
  struct Slot;
  void Swap(ScreenRingCache& other) noexcept;
  Slot* SlotAt(std::uint32_t block) const;
  const std::uint8_t* DataAt(const Slot& slot, std::uint32_t entry) const;

  bool enabled_ = false;
  std::uint32_t size_ = 0;
  bool strict_ = false;
  std::uint32_t entrySize_ = 0;
  std::uint16_t blockCount_ = 0;
  std::uint8_t entriesPerBlock_ = 0;
  Slot** slots_ = nullptr;
  FreeCallback free_ = nullptr;
};

// The front end the bitmap decoder embeds: the settings of the connection and the state of
// the mode in force.
class ScreenBlockCache {
 public:
  using AllocateCallback = void* (*)(std::size_t);
  using FreeCallback = void (*)(void*);

  bool enabled = false;
  std::uint32_t size = 0;
  bool strict = false;
  std::uint8_t mode = 0;

  // Only while enabled. Releases what the mode holds, switches to `newMode` and sets it up;
  // the front end takes back the mode's enabled flag, so a failed set-up leaves it disabled.
  // Null callbacks mean plain allocation.
  bool SetUp(std::uint16_t blockCount, std::uint16_t blockBytes, std::uint8_t newMode,
             AllocateCallback allocate, FreeCallback free);
  void Release(FreeCallback free);
  bool HoldsEntries() const;

  // Modes 1 and 2: entry `entry` of block `number`, with the block's column and row in out1 and
  // out2. Modes 3 and 4: the entry at `number`; mode 4 gives back the entry's kind in out1.
  // 0 is a miss.
  std::uint32_t LookUp(std::uint32_t screenWidth, std::uint32_t blockWidth, std::uint32_t number,
                       std::uint32_t entry, std::span<std::uint8_t> destination,
                       std::uint32_t* out1, std::uint32_t* out2);
  std::uint16_t Add(std::uint32_t blockOrKind, std::uint32_t key, const std::uint8_t* data,
                    std::uint32_t length);
  // Mode 2 only; 0 (or nothing done) in every other mode.
  std::uint32_t XorLookUp(std::uint32_t block, std::uint32_t entry, std::uint8_t* destination,
                          const std::uint8_t* source, std::uint32_t length) const;
  void MakeNewest(std::uint32_t block, std::uint32_t entry);

  const ScreenAgedCache& aged() const { return aged_; }
  const ScreenRingCache& ring() const { return ring_; }
  const ScreenArenaCache& arena() const { return arena_; }
  ScreenArenaCache& arena() { return arena_; }

  static std::uint32_t BlockNumber(std::uint32_t column, std::uint32_t row,
                                   std::uint32_t screenWidth, std::uint32_t blockWidth);
  static void BlockPosition(std::uint32_t screenWidth, std::uint32_t blockWidth,
                            std::uint32_t number, std::uint32_t* column, std::uint32_t* row);
  static std::uint32_t Checksum(const std::uint8_t* data, std::size_t length);

 private:
  ScreenAgedCache aged_;
  ScreenRingCache ring_;
  ScreenArenaCache arena_;
};
