#include "lib/remotecontrol/screen_block_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kBucketSlots = 16;
constexpr std::uint32_t kLargestArray = 10240;  // KiB
constexpr std::uint32_t kMostSlots = 0xFFFF;
constexpr std::uint32_t kMostArraySlots = 0xFFFE;
constexpr std::uint32_t kMostIdlePasses = 1024;

}  // namespace

// ---- modes 3 and 4 ----

bool ScreenAgedCache::SetUp(bool withKinds, bool enabled, std::uint32_t size) {
  Release();
  withKinds_ = withKinds;
  enabled_ = enabled;
  size_ = size;
  if (!enabled_) return false;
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
  std::vector<Entry>().swap(table_);
  enabled_ = false;
  hashed_ = false;
  size_ = count_ = nextAge_ = cleanReference_ = usedBytes_ = bucketCleanOuts_ = 0;
}

void ScreenAgedCache::Remove(Entry& entry) {
  usedBytes_ -= entry.length;
  entry = Entry{};
}

std::int64_t ScreenAgedCache::FindSlot(std::uint32_t key) {
  const std::uint32_t home = key % (table_size() - kBucketSlots);
  for (std::uint32_t i = home; i < home + kBucketSlots; ++i)
    if (!table_[i].valid) return i;
  ++bucketCleanOuts_;
  std::uint32_t oldest = home;
  for (std::uint32_t i = home + 1; i < home + kBucketSlots; ++i)
    if (table_[i].age < table_[oldest].age) oldest = i;
  if (!withKinds_ && table_[oldest].age == 0xFFFFFFFFu) return -1;
  Remove(table_[oldest]);
  --count_;
  return oldest;
}

bool ScreenAgedCache::CleanSize(std::uint32_t length) {
  // An entry larger than the whole cache would empty it and still not fit.
  if (length > size_) return false;
  std::uint32_t idlePasses = 0;
  while (static_cast<std::uint64_t>(usedBytes_) + length > size_) {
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
  if (hashed_ || count_ < table_size()) return true;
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
  if (withKinds_) {
    if (data) key = ScreenBlockCache::Checksum(data, length);
    key ^= kind * 0x101u;
    // The Host looks for a slot before cleaning by size; a full bucket loses its oldest here.
    if (hashed_) FindSlot(key);
  }
  if (!CleanSize(length) || !GrowFullArray()) return kScreenCacheNoEntry;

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
    if (!withKinds_ && key == 0 && data) bucketKey = ScreenBlockCache::Checksum(data, length);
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
  if (number >= table_size() || (!hashed_ && number >= count_)) return 0;
  Entry& entry = table_[number];
  if (!entry.valid || entry.length > destination.size()) return 0;
  entry.age = nextAge_++;
  if (entry.length) std::memcpy(destination.data(), entry.data.get(), entry.length);
  if (kind) *kind = entry.kind;
  return entry.length;
}

// ---- front end ----

bool ScreenBlockCache::SetUp(std::uint16_t, std::uint16_t, std::uint8_t newMode,
                             AllocateCallback, FreeCallback) {
  if (!enabled) return false;
  aged_.Release();
  mode = newMode;
  bool nowEnabled = false;
  if (mode == 3 || mode == 4) nowEnabled = aged_.SetUp(mode == 4, enabled, size);
  enabled = nowEnabled;
  return enabled;
}

void ScreenBlockCache::Release(FreeCallback) { aged_.Release(); }

bool ScreenBlockCache::HoldsEntries() const {
  return enabled && (mode == 3 || mode == 4) && aged_.table_size() != 0;
}

std::uint32_t ScreenBlockCache::LookUp(std::uint32_t, std::uint32_t, std::uint32_t number,
                                       std::uint32_t, std::span<std::uint8_t> destination,
                                       std::uint32_t* out1, std::uint32_t*) {
  if (mode == 3) return aged_.LookUp(number, destination, nullptr);
  if (mode == 4) {
    std::uint8_t kind = 0;
    const std::uint32_t length = aged_.LookUp(number, destination, &kind);
    if (length && out1) *out1 = kind;
    return length;
  }
  return 0;
}

std::uint16_t ScreenBlockCache::Add(std::uint32_t blockOrKind, std::uint32_t key,
                                    const std::uint8_t* data, std::uint32_t length) {
  if (!enabled || (mode != 3 && mode != 4)) return kScreenCacheNoEntry;
  return aged_.Add(static_cast<std::uint8_t>(blockOrKind), key, data, length);
}

std::uint32_t ScreenBlockCache::BlockNumber(std::uint32_t column, std::uint32_t row,
                                            std::uint32_t screenWidth, std::uint32_t blockWidth) {
  return ((screenWidth - 1) / blockWidth + 1) * row + column;
}

void ScreenBlockCache::BlockPosition(std::uint32_t screenWidth, std::uint32_t blockWidth,
                                     std::uint32_t number, std::uint32_t* column,
                                     std::uint32_t* row) {
  const std::uint32_t columns = (screenWidth - 1) / blockWidth + 1;
  *row = number / columns;
  *column = number - *row * columns;
}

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
