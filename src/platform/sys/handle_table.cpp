#include "platform/sys/handle_table.h"

#include <cstdint>
#include <deque>

#include "platform/sys/error.h"

namespace pgr::sys::detail {

namespace {

// 18 bits of slot index and 13 of generation: 31 bits in all, so a handle survives a
// 32-bit record field and is always positive.
constexpr unsigned kIndexBits = 18;
constexpr std::uint32_t kIndexLimit = (1u << kIndexBits) - 1;  // slot numbers 0..limit-1
constexpr std::uint32_t kGenerationMask = (1u << 13) - 1;
// A freed slot waits behind this many others before it is reused, so that a stale
// handle meets the same slot and generation again only after very many handles.
constexpr std::size_t kReuseDelay = 1024;

struct Slot {
  std::shared_ptr<KernelObject> object;
  std::uint32_t generation = 0;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::deque<std::uint32_t> free;  // oldest freed first
};

Table& TheTable() {
  // Never destroyed: threads may close handles while the process runs its exit handlers.
  static Table* table = new Table;
  return *table;
}

HANDLE Encode(std::uint32_t index, std::uint32_t generation) {
  // index + 1 keeps every value non-zero.
  const std::uint32_t value = (generation << kIndexBits) | (index + 1);
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

bool Decode(HANDLE handle, std::uint32_t* index, std::uint32_t* generation) {
  const std::intptr_t raw = reinterpret_cast<std::intptr_t>(handle);
  if (raw <= 0 || raw > 0x7FFFFFFF) return false;
  const auto value = static_cast<std::uint32_t>(raw);
  const std::uint32_t low = value & ((1u << kIndexBits) - 1);
  if (low == 0) return false;
  *index = low - 1;
  *generation = value >> kIndexBits;
  return true;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  std::uint32_t index;
  if (t.free.size() > kReuseDelay || (t.slots.size() >= kIndexLimit && !t.free.empty())) {
    index = t.free.front();
    t.free.pop_front();
  } else if (t.slots.size() < kIndexLimit) {
    index = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  Slot& slot = t.slots[index];
  slot.object = std::move(object);
  return Encode(index, slot.generation);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return nullptr;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (index >= t.slots.size()) return nullptr;
  const Slot& slot = t.slots[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  return slot.object;
}

bool RemoveHandle(HANDLE handle) {
  std::uint32_t index, generation;
  if (!Decode(handle, &index, &generation)) return false;
  std::shared_ptr<KernelObject> dropped;  // released after the table lock
  Table& t = TheTable();
  {
    std::lock_guard lock(t.mutex);
    if (index >= t.slots.size()) return false;
    Slot& slot = t.slots[index];
    if (slot.generation != generation || !slot.object) return false;
    dropped = std::move(slot.object);
    slot.object.reset();
    slot.generation = (slot.generation + 1) & kGenerationMask;
    t.free.push_back(index);
  }
  return true;
}

}  // namespace pgr::sys::detail
