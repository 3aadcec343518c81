// The Guest's screen block cache of bitmap mode. The Host refers to blocks the Guest has
// kept by number and is never told which numbers the Guest gave, so every rule here that
// decides a number, an eviction or a failure must match the Host's own copy of the cache.
//
// One front end dispatches to the mode chosen for the connection:
//   1, 2  one ring of up to 10 entries per screen block (not built yet: set-up fails)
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
  // Modes 1 and 2 are not built yet and always fail.
  bool SetUp(std::uint16_t blockCount, std::uint16_t blockBytes, std::uint8_t newMode,
             AllocateCallback allocate, FreeCallback free);
  void Release(FreeCallback free);
  bool HoldsEntries() const;

  // Modes 3 and 4: the entry at `number` (`entry` is for the block rings of modes 1 and 2).
  // Mode 4 gives back the entry's kind in out1. 0 is a miss.
  std::uint32_t LookUp(std::uint32_t screenWidth, std::uint32_t blockWidth, std::uint32_t number,
                       std::uint32_t entry, std::span<std::uint8_t> destination,
                       std::uint32_t* out1, std::uint32_t* out2);
  std::uint16_t Add(std::uint32_t blockOrKind, std::uint32_t key, const std::uint8_t* data,
                    std::uint32_t length);

  const ScreenAgedCache& aged() const { return aged_; }

  static std::uint32_t BlockNumber(std::uint32_t column, std::uint32_t row,
                                   std::uint32_t screenWidth, std::uint32_t blockWidth);
  static void BlockPosition(std::uint32_t screenWidth, std::uint32_t blockWidth,
                            std::uint32_t number, std::uint32_t* column, std::uint32_t* row);
  static std::uint32_t Checksum(const std::uint8_t* data, std::size_t length);

 private:
  ScreenAgedCache aged_;
};
