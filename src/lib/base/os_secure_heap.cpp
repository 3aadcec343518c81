// The secure heap (kind 9).
//
// A region is a power-of-two run of 64-byte units reserved at once: an unused first 32
// bytes, then blocks, then an end marker whose header fills the last 32 bytes. Every block
// spans `units` × 64 bytes: its 32-byte header, then the data at P, a multiple of 64. The
// header keeps the offsets of the 32-bit engine's, except that the list link, which holds
// an address, takes the 64 bits at P − 24 (the 32-bit link and the zero field after it):
//
//   P−32 magic 0x43525950   P−28 guard 0x5789234E   P−24 link (64 bits)
//   P−16 units              P−12 zero               P−8 zero, P−7 state, P−6 guard 0xF609
//   P−4  kind field: units × 16 − 7 when allocated (its low byte is the kind byte), else 0

#include "lib/base/os_secure_heap.h"

#include <cstring>
#include <set>

#include "platform/sys/memory.h"

namespace {

constexpr std::uint32_t kMagic = 0x43525950;  // "PYRC" in memory
constexpr std::uint32_t kGuard = 0x5789234E;
constexpr std::uint16_t kGuardWord = 0xF609;
constexpr std::uintptr_t kUnit = 64;
constexpr std::uintptr_t kHeader = 32;

constexpr std::uint8_t kStateDecommittable = 3;  // free, pages may have been given back
constexpr std::uint8_t kStateFree = 5;           // free and committed
constexpr std::uint8_t kStateAllocated = 9;
constexpr std::uint8_t kStateEnd = 0x0B;         // region end marker
// Only inside one coalescing pass:
constexpr std::uint8_t kStateAbsorbed = 0x0D;
constexpr std::uint8_t kStateMixed = 0x0F;
constexpr std::uint8_t kStateWholeRegion = 0x11;

constexpr std::uint32_t kMinRegionUnits = 4096;
constexpr std::uint64_t kMaxRequestUnits = 0x1FFFFFF;
constexpr std::uint32_t kDecommitFrom = 32768;  // free blocks this large give pages back
constexpr std::uint8_t kFreedFill = 'Z';

template <typename T>
T Load(std::uintptr_t address) {
  T value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  return value;
}
template <typename T>
void Store(std::uintptr_t address, T value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

// Header fields of the block whose data starts at p.
std::uint32_t Magic(std::uintptr_t p) { return Load<std::uint32_t>(p - 32); }
std::uint32_t Guard(std::uintptr_t p) { return Load<std::uint32_t>(p - 28); }
std::uintptr_t Link(std::uintptr_t p) { return Load<std::uint64_t>(p - 24); }
void SetLink(std::uintptr_t p, std::uintptr_t next) { Store<std::uint64_t>(p - 24, next); }
std::uint32_t Units(std::uintptr_t p) { return Load<std::uint32_t>(p - 16); }
void SetUnits(std::uintptr_t p, std::uint32_t units) { Store(p - 16, units); }
std::uint8_t State(std::uintptr_t p) { return Load<std::uint8_t>(p - 7); }
void SetState(std::uintptr_t p, std::uint8_t state) { Store(p - 7, state); }
std::uint16_t GuardWord(std::uintptr_t p) { return Load<std::uint16_t>(p - 6); }
std::uint32_t KindField(std::uintptr_t p) { return Load<std::uint32_t>(p - 4); }
void SetKindField(std::uintptr_t p, std::uint32_t value) { Store(p - 4, value); }

bool GuardsIntact(std::uintptr_t p) { return Guard(p) == kGuard && GuardWord(p) == kGuardWord; }
bool IsFreeState(std::uint8_t state) {
  return state == kStateDecommittable || state == kStateFree;
}

void WriteHeader(std::uintptr_t p, std::uint32_t units, std::uint8_t state,
                 std::uint32_t kindField) {
  std::memset(reinterpret_cast<void*>(p - kHeader), 0, kHeader);
  Store(p - 32, kMagic);
  Store(p - 28, kGuard);
  SetUnits(p, units);
  SetState(p, state);
  Store(p - 6, kGuardWord);
  SetKindField(p, kindField);
}

std::uint32_t AllocatedKindField(std::uint32_t units) { return units * 16 - 7; }

std::uint32_t AlignClass(std::uint64_t usable) {
  if (usable >= 0x400000) return 0x400000;
  if (usable >= 0x200000) return 0x200000;
  if (usable >= 0x100000) return 0x100000;
  if (usable >= 0x10000) return 0x10000;
  if (usable >= 8192) return 8192;
  std::uint32_t cls = 1;
  while (cls * 2 <= usable) cls *= 2;
  return cls;
}

// Units to leave in front of the block at p so that the data lands on a multiple of the
// class; classes up to one unit are met by every block.
std::uint32_t SkipUnits(std::uintptr_t p, std::uint32_t alignClass) {
  if (alignClass <= kUnit) return 0;
  return static_cast<std::uint32_t>(((alignClass - (p & (alignClass - 1))) / kUnit) &
                                    (alignClass / kUnit - 1));
}

// Region bounds from its end marker.
std::uintptr_t RegionBase(std::uintptr_t end) { return end - (Units(end) + std::uintptr_t{1}) * kUnit; }
std::uintptr_t RegionFirst(std::uintptr_t end) { return end - Units(end) * kUnit; }

// A free-list entry fit to be followed during a coalescing pass.
bool EntryIntact(std::uintptr_t p, bool allowMerged) {
  if (!GuardsIntact(p)) return false;
  const std::uint8_t state = State(p);
  if (IsFreeState(state) || state == kStateAbsorbed) return true;
  return allowMerged && (state == kStateMixed || state == kStateWholeRegion);
}

constinit SecureHeap g_processHeap;

}  // namespace

void SecureHeap::LearnPageMask() {
  if (pageMask_) return;
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const std::uintptr_t page = info.dwPageSize;
  pageMask_ = (page && !(page & (page - 1))) ? page - 1 : 0x1FFF;
}

bool SecureHeap::Commit(std::uintptr_t address, std::uintptr_t length) {
  const std::uintptr_t start = address & ~pageMask_;
  const std::uintptr_t end = (address + length + pageMask_) & ~pageMask_;
  void* startPtr = reinterpret_cast<void*>(start);
  if (VirtualAlloc(startPtr, end - start, MEM_COMMIT, PAGE_READWRITE) != startPtr) return false;
  // Locking may be refused past the user's lock limit; the pages stay usable, only
  // swappable.
  VirtualLock(startPtr, end - start);
  return true;
}

void SecureHeap::Decommit(std::uintptr_t address, std::uintptr_t length) {
  const std::uintptr_t start = (address + pageMask_) & ~pageMask_;
  const std::uintptr_t end = (address + length) & ~pageMask_;
  if (end <= start) return;
  VirtualUnlock(reinterpret_cast<void*>(start), end - start);
  VirtualFree(reinterpret_cast<void*>(start), end - start, MEM_DECOMMIT);
}

void SecureHeap::Release(std::uintptr_t base, std::uintptr_t length) {
  VirtualUnlock(reinterpret_cast<void*>(base), length);
  VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
}

bool SecureHeap::AddRegion(std::uint64_t request) {
  if (request > kMaxRequestUnits) return false;
  std::uint64_t units = kMinRegionUnits;
  while (units < request + 2) units *= 2;
  const std::uintptr_t bytes = (units * kUnit + pageMask_) & ~pageMask_;
  void* reserved = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_READWRITE);
  if (!reserved) return false;
  const auto base = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t end = base + units * kUnit;
  if (!Commit(base, kUnit) || !Commit(end - kUnit, kUnit)) {
    Release(base, bytes);
    return false;
  }
  const auto blockUnits = static_cast<std::uint32_t>(units - 1);
  const std::uintptr_t first = base + kUnit;
  WriteHeader(first, blockUnits, kStateDecommittable, 9);
  SetLink(first, freeList_);
  freeList_ = first;
  WriteHeader(end, blockUnits, kStateEnd, 9);
  SetLink(end, regionList_);
  regionList_ = end;
  return true;
}

std::uint8_t* SecureHeap::FindFit(std::uint32_t units, std::uint32_t alignClass,
                                  bool* adjacentFree) {
  *adjacentFree = false;
  std::uintptr_t previous = 0;
  for (std::uintptr_t p = freeList_; p; previous = p, p = Link(p)) {
    if (!GuardsIntact(p) || !IsFreeState(State(p))) return nullptr;
    const std::uint32_t have = Units(p);
    const std::uint32_t skip = SkipUnits(p, alignClass);
    if (have < units || have - units < skip) {
      if (IsFreeState(State(p + have * kUnit))) *adjacentFree = true;
      continue;
    }

    const std::uint8_t state = State(p);
    if (state == kStateDecommittable && !Commit(p, (std::uintptr_t{skip} + units) * kUnit)) {
      *adjacentFree = false;
      return nullptr;
    }
    const std::uintptr_t next = Link(p);
    if (previous) {
      SetLink(previous, next);
    } else {
      freeList_ = next;
    }

    const std::uintptr_t block = p + std::uintptr_t{skip} * kUnit;
    if (skip) {
      SetUnits(p, skip);
      SetState(p, kStateFree);  // its pages were just committed
    }
    WriteHeader(block, units, kStateAllocated, AllocatedKindField(units));
    const std::uint32_t rest = have - skip - units;
    if (rest) {
      const std::uintptr_t tail = block + std::uintptr_t{units} * kUnit;
      WriteHeader(tail, rest, state, 9);
      SetLink(tail, freeList_);
      freeList_ = tail;
    }
    if (skip) {
      SetLink(p, freeList_);
      freeList_ = p;
    }
    return reinterpret_cast<std::uint8_t*>(block);
  }
  return nullptr;
}

void* SecureHeap::Allocate(std::size_t size) {
  if (size > 0xFFFFFFFFu - 95) return nullptr;
  const auto units = static_cast<std::uint32_t>((size + 95) / kUnit);
  const std::uintptr_t usable = std::uintptr_t{units} * kUnit - kHeader;
  const std::uint32_t alignClass = AlignClass(usable);

  OsLock2Enter(&lock_);
  LearnPageMask();
  bool adjacentFree = false;
  std::uint8_t* data = FindFit(units, alignClass, &adjacentFree);
  if (!data && adjacentFree) {
    Coalesce();
    data = FindFit(units, alignClass, &adjacentFree);
  }
  if (!data && AddRegion(std::uint64_t{units} + alignClass / kUnit)) {
    data = FindFit(units, alignClass, &adjacentFree);
  }
  OsLock2Leave(&lock_);
  if (!data) return nullptr;
  std::memset(data, 0, usable);
  return data - 4;
}

std::uint32_t SecureHeap::ValidateLocked(std::uint8_t kind, std::uint8_t* dataPtr) {
  const auto p = reinterpret_cast<std::uintptr_t>(dataPtr);
  if ((p & (kUnit - 1)) || (kind & 0x0F) != 9) return 0;

  // Nothing outside the heap's own regions is read: a stray pointer whose bytes happen to
  // look like a header must not send the check after a "next header" elsewhere.
  std::uintptr_t end = regionList_;
  while (end && !(p >= RegionFirst(end) && p + kUnit <= end)) end = Link(end);
  if (!end) return 0;

  const std::uint32_t units = Units(p);
  if (Load<std::uint8_t>(p - 4) != kind || GuardWord(p) != kGuardWord ||
      State(p) != kStateAllocated || Guard(p) != kGuard || Magic(p) != kMagic || units == 0 ||
      units > (end - p) / kUnit || KindField(p) != AllocatedKindField(units)) {
    return 0;
  }
  const std::uintptr_t next = p + std::uintptr_t{units} * kUnit;
  if (Magic(next) != kMagic || Guard(next) != kGuard) return 0;
  return units;
}

bool SecureHeap::Free(std::uint8_t kind, void* header) {
  if (!header) return false;
  const auto p = reinterpret_cast<std::uintptr_t>(header) + 4;
  OsLock2Enter(&lock_);
  LearnPageMask();
  const std::uint32_t units = ValidateLocked(kind, reinterpret_cast<std::uint8_t*>(p));
  if (!units) {
    OsLock2Leave(&lock_);
    return false;
  }
  const std::uintptr_t usable = std::uintptr_t{units} * kUnit - kHeader;
  std::memset(reinterpret_cast<void*>(p), kFreedFill, usable);
  SetKindField(p, 0);
  SetState(p, kStateFree);
  if (usable >= kDecommitFrom) {
    SetState(p, kStateDecommittable);
    Decommit(p, usable);
  }
  SetLink(p, freeList_);
  freeList_ = p;

  // Merge when the block ends its region, or when it and the blocks after it make a run of
  // free blocks (reaching back to the region's start when the run ends the region).
  const std::uintptr_t next = p + std::uintptr_t{units} * kUnit;
  bool coalesce = State(next) == kStateEnd;
  if (!coalesce && State(next) < kStateAllocated && Units(next) != 0) {
    const std::uintptr_t after = next + std::uintptr_t{Units(next)} * kUnit;
    coalesce = State(after) < kStateAllocated ||
               (State(after) == kStateEnd && State(RegionFirst(after)) < kStateAllocated);
  }
  if (coalesce) Coalesce();
  OsLock2Leave(&lock_);
  return true;
}

void SecureHeap::Coalesce() {
  // Merge every free block with the free blocks that follow it.
  for (std::uintptr_t b = freeList_; b; b = Link(b)) {
    if (!EntryIntact(b, false)) break;
    if (State(b) == kStateAbsorbed) continue;
    const std::uint8_t own = State(b);
    bool mixed = false;
    bool merged = false;
    std::uint32_t total = Units(b);
    std::uintptr_t q = b + std::uintptr_t{total} * kUnit;
    while (IsFreeState(State(q))) {
      if (State(q) != own) mixed = true;
      SetState(q, kStateAbsorbed);
      total += Units(q);
      merged = true;
      q = b + std::uintptr_t{total} * kUnit;
    }
    SetUnits(b, total);
    if (mixed) SetState(b, kStateMixed);
    if (merged && State(q) == kStateEnd && total == Units(q)) SetState(b, kStateWholeRegion);
  }

  // Drop what was absorbed or frees a whole region. Absorbed headers lie in the data of
  // mixed runs, so every one of them is dealt with before any page is given back.
  std::uintptr_t previous = 0;
  for (std::uintptr_t b = freeList_; b;) {
    if (!EntryIntact(b, true)) break;
    const std::uintptr_t next = Link(b);
    const std::uint8_t state = State(b);
    if (state == kStateAbsorbed || state == kStateWholeRegion) {
      if (previous) {
        SetLink(previous, next);
      } else {
        freeList_ = next;
      }
      if (state == kStateAbsorbed) {
        std::memset(reinterpret_cast<void*>(b - kHeader), kFreedFill, kHeader);
      }
    } else {
      previous = b;
    }
    b = next;
  }
  for (std::uintptr_t b = freeList_; b; b = Link(b)) {
    if (!EntryIntact(b, true)) break;
    if (State(b) == kStateMixed) {
      Decommit(b, std::uintptr_t{Units(b)} * kUnit - kHeader);
      SetState(b, kStateDecommittable);
    }
  }

  previous = 0;
  for (std::uintptr_t end = regionList_; end;) {
    const std::uintptr_t next = Link(end);
    if (State(RegionFirst(end)) == kStateWholeRegion) {
      if (previous) {
        SetLink(previous, next);
      } else {
        regionList_ = next;
      }
      Release(RegionBase(end), end - RegionBase(end));
    } else {
      previous = end;
    }
    end = next;
  }
}

std::size_t SecureHeap::Size(std::uint8_t kind, void* header) {
  if (!header) return 0;
  OsLock2Enter(&lock_);
  const std::uint32_t units =
      ValidateLocked(kind, static_cast<std::uint8_t*>(header) + 4);
  OsLock2Leave(&lock_);
  return units ? std::size_t{units} * kUnit - kHeader : 0;
}

std::size_t SecureHeap::RegionCount() {
  OsLock2Enter(&lock_);
  std::size_t count = 0;
  for (std::uintptr_t end = regionList_; end; end = Link(end)) ++count;
  OsLock2Leave(&lock_);
  return count;
}

bool SecureHeap::CheckConsistency() {
  OsLock2Enter(&lock_);
  bool ok = true;
  std::set<std::uintptr_t> freeBlocks;
  for (std::uintptr_t end = regionList_; end && ok; end = Link(end)) {
    ok = Magic(end) == kMagic && GuardsIntact(end) && State(end) == kStateEnd;
    std::uintptr_t q = RegionFirst(end);
    while (ok && q < end) {
      const std::uint32_t units = Units(q);
      const std::uint8_t state = State(q);
      ok = Magic(q) == kMagic && GuardsIntact(q) && units != 0 &&
           (IsFreeState(state) ||
            (state == kStateAllocated && KindField(q) == AllocatedKindField(units)));
      if (ok && IsFreeState(state)) freeBlocks.insert(q);
      q += std::uintptr_t{units} * kUnit;
    }
    ok = ok && q == end;
  }
  std::set<std::uintptr_t> listed;
  for (std::uintptr_t b = freeList_; b && ok; b = Link(b)) {
    ok = freeBlocks.count(b) == 1 && listed.insert(b).second;
  }
  ok = ok && listed.size() == freeBlocks.size();
  OsLock2Leave(&lock_);
  return ok;
}

void SecureHeap::ReleaseAll() {
  OsLock2Enter(&lock_);
  for (std::uintptr_t end = regionList_; end;) {
    const std::uintptr_t next = Link(end);
    Release(RegionBase(end), end - RegionBase(end));
    end = next;
  }
  regionList_ = 0;
  freeList_ = 0;
  OsLock2Leave(&lock_);
}

void* SecHeapAllocOp(std::uint8_t kind, std::size_t size) {
  return kind == 9 ? g_processHeap.Allocate(size) : nullptr;
}

bool SecHeapFreeOp(std::uint8_t kind, void* header) {
  // The generic free clears a kind byte of exactly 9 before handing the block over; put it
  // back so the block is either freed whole or left as it was.
  auto* kindByte = static_cast<std::uint8_t*>(header);
  if (kind == 9 && kindByte && *kindByte == 0) *kindByte = 9;
  return g_processHeap.Free(kind, header);
}

void* SecHeapResizeOp(std::uint8_t, void*, std::size_t) { return nullptr; }

std::size_t SecHeapSizeOp(std::uint8_t kind, void* header) {
  return g_processHeap.Size(kind, header);
}

SecureHeap& SecHeapProcess() { return g_processHeap; }
