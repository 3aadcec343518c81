// The engine heap's kinds: the registry of kind operations, the aligned layer every
// carried kind is built on, the run-time kinds, kind 3 (packet buffers) and kind 8
// (size-class aligned buffers). The secure heap (kind 9) and the block pools (128 + base)
// plug into the same registry from their own files.

#include "lib/base/os_heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/base/os_lock.h"
#include "lib/base/os_secure_heap.h"

namespace {

// Indexed by the low four bits of a kind; index 16 serves the pool kinds. The low byte is
// the kind the slot accepts (0x80: none).
constexpr std::uint16_t kDescriptors[17] = {
    0xC009, 0x0001, 0x0002, 0xC003, 0x0004, 0x0005, 0x0080, 0x0080, 0x8008,
    0xC009, 0x0080, 0x0080, 0x0080, 0x0080, 0x003E, 0x0080, 0xC085,
};
constexpr std::uint16_t kSelfPlacing = 0x8000;  // allocate returns the block header
constexpr std::uint16_t kSelfFreeing = 0x4000;  // free and size get the block header
constexpr int kPoolSlot = 16;
constexpr std::uint8_t kPoolKey = 128;
constexpr std::uint16_t kDistanceElsewhere = 0xFFFF;
// The distance of a header from its carrier's start must fit the 32 bits kept before a
// far header.
constexpr std::size_t kMaxAlignment = std::size_t{1} << 31;
constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

struct Slot {
  std::atomic<OsHeapAllocOp> alloc{nullptr};
  std::atomic<OsHeapFreeOp> free{nullptr};
  std::atomic<OsHeapResizeOp> resize{nullptr};
  std::atomic<OsHeapSizeOp> size{nullptr};
};

constinit Slot g_slots[17];
constinit OsLock g_registryLock;

std::uint8_t* HeaderOf(void* user) { return static_cast<std::uint8_t*>(user) - 4; }

bool IsPlainKind(std::uint8_t kind) { return kind == (kDescriptors[kind & 0x0F] & 0xFF); }

// Slot that allocates a kind, or -1 for an invalid kind.
int AllocSlot(std::uint8_t kind) {
  if (kind & 0x80) {
    const std::uint8_t base = kind & 0x7F;
    return IsPlainKind(base) && base != 9 ? kPoolSlot : -1;
  }
  return IsPlainKind(kind) ? (kind & 0x0F) : -1;
}

// Slot that frees a block from its kind byte. A secure block's kind byte is the low byte
// of its unit count times 16 minus 7, so it may have bit 7 set; its low bits are always 9.
int FreeSlot(std::uint8_t kindByte) {
  if ((kindByte & 0x80) && (kindByte & 0x0F) != 9) return kPoolSlot;
  return kindByte & 0x0F;
}

// Slot named by a registration key: 128 (and any other pool kind) names the pool slot.
int KeySlot(std::uint8_t key) { return (key & 0x80) ? kPoolSlot : (key & 0x0F); }

bool SlotUsable(const Slot& slot) {
  return slot.alloc.load(std::memory_order_acquire) && slot.free.load(std::memory_order_acquire) &&
         slot.resize.load(std::memory_order_acquire) && slot.size.load(std::memory_order_acquire);
}

std::size_t ReadDistance(const std::uint8_t* header) {
  std::uint16_t near;
  std::memcpy(&near, header + 2, sizeof near);
  if (near != kDistanceElsewhere) return near;
  std::uint32_t far;
  std::memcpy(&far, header - 4, sizeof far);
  return far;
}

void WriteHeader(std::uint8_t* header, std::uint8_t kind, std::size_t distance) {
  header[0] = kind;
  header[1] = 0;
  if (distance >= kDistanceElsewhere) {
    const std::uint16_t mark = kDistanceElsewhere;
    const auto far = static_cast<std::uint32_t>(distance);
    std::memcpy(header + 2, &mark, sizeof mark);
    std::memcpy(header - 4, &far, sizeof far);
  } else {
    const auto near = static_cast<std::uint16_t>(distance);
    std::memcpy(header + 2, &near, sizeof near);
  }
}

// Alignment mask and the bytes an aligned carrier needs beyond the user size.
struct AlignCost {
  std::size_t mask;
  std::size_t extra;
};
AlignCost CostOf(std::size_t alignment) {
  const std::size_t mask = std::max<std::size_t>(alignment - 1, 1);
  std::size_t extra = mask + 1;
  if (mask + 1 < 4) extra += 3;
  return {mask, extra};
}

// Refusals shared by the aligned allocation and resize: the slot kind must name a
// non-self-placing slot exactly, and the block kind must be valid.
Slot* AlignedSlot(std::uint8_t slotKind, std::uint8_t blockKind, std::size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) || alignment > kMaxAlignment) return nullptr;
  if (!IsPlainKind(blockKind & 0x7F)) return nullptr;
  if (slotKind & 0x80) return nullptr;
  const std::uint16_t descriptor = kDescriptors[slotKind & 0x0F];
  if ((descriptor & kSelfPlacing) || slotKind != (descriptor & 0xFF)) return nullptr;
  return &g_slots[slotKind & 0x0F];
}

void RegisterRuntimeKinds() {
  if (OsHeapKindRegistered(62)) return;
  for (std::uint8_t kind : {1, 2, 5, 4, 62}) {
    OsHeapRegisterKind(kind, kDescriptors[kind & 0x0F], OsHeapRtAlloc, OsHeapRtFree,
                       OsHeapRtResize, OsHeapRtSize);
  }
}

// Kind 3: a kind-5 carrier whose 24 bytes after its own header are the owner's, then the
// kind-3 header and the data on at least 32 bytes.
void* Kind3Alloc(std::uint8_t, std::size_t size) {
  const std::size_t alignment = std::max<std::size_t>(32, OsHeapNaturalAlign(size));
  if (size > kSizeMax - 28) return nullptr;
  auto* carrierHeader = static_cast<std::uint8_t*>(
      OsHeapAllocAligned(5, 5, size + 28, alignment, alignment - 28));
  if (!carrierHeader) return nullptr;
  carrierHeader[28] = 3;
  return carrierHeader + 28;
}

bool Kind3Free(std::uint8_t, void* header) {
  std::uint8_t* carrierHeader = static_cast<std::uint8_t*>(header) - 28;
  if (carrierHeader[0] != 5) return false;
  return OsHeapFree(carrierHeader + 4);
}

void* Kind3Resize(std::uint8_t, void*, std::size_t) { return nullptr; }

std::size_t Kind3Size(std::uint8_t, void* header) {
  std::uint8_t* carrierHeader = static_cast<std::uint8_t*>(header) - 28;
  if (carrierHeader[0] != 5) return 0;
  const std::size_t size = OsHeapBlockSize(carrierHeader + 4);
  return size < 28 ? 0 : size - 28;
}

// Kind 8: run-time blocks aligned to the size class, so that key-exchange buffers of
// similar sizes share their placement.
std::size_t Kind8Class(std::size_t size) {
  if (size >= 0x400000) return 0x400000;
  if (size >= 0x200000) return 0x200000;
  if (size >= 0x100000) return 0x100000;
  if (size >= 0x10000) return 0x10000;
  if (size >= 8192) return 8192;
  std::size_t cls = 8;
  while (cls * 2 <= size) cls *= 2;
  return cls;
}

void* Kind8Alloc(std::uint8_t kind, std::size_t size) {
  return OsHeapAllocAligned(4, kind, size, Kind8Class(size), 0);
}

void* Kind8Resize(std::uint8_t kind, void* header, std::size_t newSize) {
  return OsHeapReallocAligned(4, kind, header, newSize, Kind8Class(newSize), 0);
}

}  // namespace

void* OsHeapRtAlloc(std::uint8_t, std::size_t size) { return std::malloc(size); }

bool OsHeapRtFree(std::uint8_t, void* pointer) {
  std::free(pointer);
  return true;
}

void* OsHeapRtResize(std::uint8_t, void* pointer, std::size_t newSize) {
  return std::realloc(pointer, newSize);
}

std::size_t OsHeapRtSize(std::uint8_t, void* pointer) { return malloc_usable_size(pointer); }

std::size_t OsHeapNaturalAlign(std::size_t size) {
  if (size == 0) return 1;
  const std::size_t lowest = std::min<std::size_t>(size & (~size + 1), 8192);
  if (lowest >= 8) return lowest;
  if (size >= 8) return 8;
  return size >= 4 ? 4 : size >= 2 ? 2 : 1;
}

void OsHeapRegisterKind(std::uint8_t kind, std::uint16_t descriptor, OsHeapAllocOp alloc,
                        OsHeapFreeOp free, OsHeapResizeOp resize, OsHeapSizeOp size) {
  if ((descriptor & kSelfFreeing) && !(descriptor & kSelfPlacing)) return;
  const int slotIndex = KeySlot(kind);
  if (kind == kPoolKey) {
    if ((descriptor & 0xFF) != 0x80) return;
    descriptor = static_cast<std::uint16_t>((descriptor & (kSelfPlacing | kSelfFreeing)) | 0x85);
  } else if ((descriptor & 0xFF) == 0x80) {
    return;
  }
  if (descriptor != kDescriptors[slotIndex]) return;

  const bool all = alloc && free && resize && size;
  const bool none = !alloc && !free && !resize && !size;
  if (!all && !none) return;

  Slot& slot = g_slots[slotIndex];
  OsLock2Enter(&g_registryLock);
  if (none || !SlotUsable(slot)) {
    slot.alloc.store(alloc, std::memory_order_release);
    slot.free.store(free, std::memory_order_release);
    slot.resize.store(resize, std::memory_order_release);
    slot.size.store(size, std::memory_order_release);
  }
  OsLock2Leave(&g_registryLock);
}

bool OsHeapKindRegistered(std::uint8_t kind) { return SlotUsable(g_slots[KeySlot(kind)]); }

void* OsHeapAllocAligned(std::uint8_t slotKind, std::uint8_t blockKind, std::size_t size,
                         std::size_t alignment, std::size_t offset) {
  if (offset & 3) return nullptr;
  Slot* slot = AlignedSlot(slotKind, blockKind, alignment);
  if (!slot) return nullptr;
  const OsHeapAllocOp alloc = slot->alloc.load(std::memory_order_acquire);
  const OsHeapSizeOp sizeOp = slot->size.load(std::memory_order_acquire);
  if (!alloc || !sizeOp) return nullptr;

  const AlignCost cost = CostOf(alignment);
  if (size > kSizeMax - cost.extra) return nullptr;
  const std::size_t total = size + cost.extra;
  auto* carrier = static_cast<std::uint8_t*>(alloc(blockKind, total));
  if (!carrier) return nullptr;
  if (reinterpret_cast<std::uintptr_t>(carrier) & 3) {
    if (const OsHeapFreeOp free = slot->free.load(std::memory_order_acquire)) free(blockKind, carrier);
    return nullptr;
  }
  std::size_t real = sizeOp(blockKind, carrier);
  if (real == 0) real = total;
  std::memset(carrier, 0, real);

  const std::size_t distance = (offset - reinterpret_cast<std::uintptr_t>(carrier) - 4) & cost.mask;
  std::uint8_t* header = carrier + distance;
  WriteHeader(header, blockKind, distance);
  return header;
}

void* OsHeapReallocAligned(std::uint8_t slotKind, std::uint8_t blockKind, void* headerArg,
                           std::size_t newSize, std::size_t alignment, std::size_t offset) {
  if (offset & 1) return nullptr;
  Slot* slot = AlignedSlot(slotKind, blockKind, alignment);
  if (!slot || !headerArg) return nullptr;
  const OsHeapAllocOp alloc = slot->alloc.load(std::memory_order_acquire);
  const OsHeapSizeOp sizeOp = slot->size.load(std::memory_order_acquire);
  const OsHeapResizeOp resize = slot->resize.load(std::memory_order_acquire);
  if (!alloc || !sizeOp || !resize) return nullptr;
  const AlignCost cost = CostOf(alignment);
  if (newSize > kSizeMax - cost.extra) return nullptr;
  const std::size_t total = newSize + cost.extra;

  auto* header = static_cast<std::uint8_t*>(headerArg);
  const std::size_t oldDistance = ReadDistance(header);
  std::uint8_t* carrier = header - oldDistance;
  header[0] = 0;
  carrier[0] = 0;
  const std::size_t oldReal = sizeOp(blockKind, carrier);
  if (oldReal == 0 || oldReal < oldDistance + 4) {
    header[0] = blockKind;
    carrier[0] = blockKind;
    return nullptr;
  }
  const std::size_t oldBlock = oldReal - oldDistance;  // header, data and slack

  std::uint8_t* newCarrier = carrier;
  std::size_t newReal = oldReal;
  std::size_t sourceDistance = oldDistance;
  std::size_t available = oldBlock;  // bytes of the old block at sourceDistance
  if (total != oldReal) {
    // A shrinking resize may cut off the carrier's tail, where a far header lies: bring the
    // block to the carrier's start first.
    const bool moveDown = total < oldReal && oldDistance > 0;
    if (moveDown) {
      available = std::min(oldBlock, total);
      std::memmove(carrier, carrier + oldDistance, available);
      sourceDistance = 0;
    }
    auto* resized = static_cast<std::uint8_t*>(resize(blockKind, carrier, total));
    if (!resized) {
      if (moveDown) {
        std::memmove(carrier + oldDistance, carrier, available);
        std::memset(carrier, 0, oldDistance);
        WriteHeader(header, blockKind, oldDistance);
      }
      header[0] = blockKind;
      carrier[0] = blockKind;
      return nullptr;
    }
    newCarrier = resized;
    newReal = sizeOp(blockKind, newCarrier);
    if (newReal == 0) newReal = total;
    if (!moveDown) available = std::min(oldReal, newReal) - oldDistance;
  }

  const std::size_t newDistance =
      (offset - reinterpret_cast<std::uintptr_t>(newCarrier) - 4) & cost.mask;
  const std::size_t moved = std::min(available, newReal - newDistance);
  if (newDistance != sourceDistance) {
    std::memmove(newCarrier + newDistance, newCarrier + sourceDistance, moved);
  }
  std::memset(newCarrier, 0, newDistance + 4);
  std::memset(newCarrier + newDistance + moved, 0, newReal - newDistance - moved);
  newCarrier[0] = blockKind;
  std::uint8_t* newHeader = newCarrier + newDistance;
  WriteHeader(newHeader, blockKind, newDistance);
  return newHeader;
}

void* OsHeapAllocFromKind(std::uint8_t kind, std::size_t size) {
  const int slotIndex = AllocSlot(kind);
  if (slotIndex < 0) return nullptr;
  Slot& slot = g_slots[slotIndex];
  if (!SlotUsable(slot)) return nullptr;
  std::uint8_t* header;
  if (kDescriptors[slotIndex] & kSelfPlacing) {
    header = static_cast<std::uint8_t*>(slot.alloc.load(std::memory_order_acquire)(kind, size));
  } else {
    header = static_cast<std::uint8_t*>(
        OsHeapAllocAligned(kind, kind, size, OsHeapNaturalAlign(size), 0));
  }
  return header ? header + 4 : nullptr;
}

bool OsHeapFree(void* user) {
  if (!user) return false;
  std::uint8_t* header = HeaderOf(user);
  const std::uint8_t kindByte = header[0];
  const int slotIndex = FreeSlot(kindByte);
  const std::uint16_t descriptor = kDescriptors[slotIndex];
  const OsHeapFreeOp free = g_slots[slotIndex].free.load(std::memory_order_acquire);
  if (!free) return false;
  if (!(descriptor & kSelfFreeing)) {
    header[0] = 0;
    std::uint8_t* carrier = header - ReadDistance(header);
    carrier[0] = 0;
    return free(kindByte, carrier);
  }
  if (kindByte == (descriptor & 0xFF)) header[0] = 0;
  return free(kindByte, header);
}

bool OsHeapFreeAndClear(void** variable) {
  if (!variable) return false;
  void* user = *variable;
  *variable = nullptr;
  return OsHeapFree(user);
}

void OsHeapMarkKind3(void* user) {
  if (user) HeaderOf(user)[0] = 3;
}

std::size_t OsHeapBlockSize(void* user) {
  if (!user) return 0;
  std::uint8_t* header = HeaderOf(user);
  const std::uint8_t kindByte = header[0];
  const int slotIndex = FreeSlot(kindByte);
  const OsHeapSizeOp sizeOp = g_slots[slotIndex].size.load(std::memory_order_acquire);
  if (!sizeOp) return 0;
  if (kDescriptors[slotIndex] & kSelfFreeing) return sizeOp(kindByte, header);
  const std::size_t distance = ReadDistance(header);
  const std::size_t carrierSize = sizeOp(kindByte, header - distance);
  return carrierSize < distance + 4 ? carrierSize : carrierSize - (distance + 4);
}

void* OsHeapRealloc(void* user, std::size_t newSize) {
  if (!user) {
    // Growing a buffer from nothing must not depend on an earlier allocation having
    // registered the run-time kinds.
    RegisterRuntimeKinds();
    if (!OsHeapKindRegistered(4)) return nullptr;
    auto* header = static_cast<std::uint8_t*>(
        OsHeapAllocAligned(4, 4, newSize, OsHeapNaturalAlign(newSize), 0));
    return header ? header + 4 : nullptr;
  }
  std::uint8_t* header = HeaderOf(user);
  const std::uint8_t kindByte = header[0];
  const int slotIndex = FreeSlot(kindByte);
  const std::uint16_t descriptor = kDescriptors[slotIndex];
  const OsHeapResizeOp resize = g_slots[slotIndex].resize.load(std::memory_order_acquire);
  if (!resize) return nullptr;
  if (kindByte == (descriptor & 0xFF)) header[0] = 0;
  void* newHeader;
  if (descriptor & kSelfPlacing) {
    newHeader = resize(kindByte, header, newSize ? newSize : 1);
  } else {
    newHeader = OsHeapReallocAligned(kindByte, kindByte, header, newSize,
                                     OsHeapNaturalAlign(newSize), 0);
  }
  if (!newHeader) {
    header[0] = kindByte;
    return nullptr;
  }
  return static_cast<std::uint8_t*>(newHeader) + 4;
}

void* OsHeapAlloc1(std::size_t size) {
  RegisterRuntimeKinds();
  return OsHeapAllocFromKind(1, size);
}

void* OsHeapAlloc4(std::size_t size) {
  RegisterRuntimeKinds();
  return OsHeapAllocFromKind(4, size);
}

void* OsHeapAlloc5(std::size_t size) {
  RegisterRuntimeKinds();
  return OsHeapAllocFromKind(5, size);
}

void* OsHeapAlloc62(std::size_t size) {
  RegisterRuntimeKinds();
  return OsHeapAllocFromKind(62, size);
}

void* OsHeapAlloc3(std::size_t size) {
  // Kind 3 is carried by kind 5, which must be there even when this is the process's
  // first allocation.
  RegisterRuntimeKinds();
  if (!OsHeapKindRegistered(3)) {
    OsHeapRegisterKind(3, kDescriptors[3], Kind3Alloc, Kind3Free, Kind3Resize, Kind3Size);
  }
  return OsHeapAllocFromKind(3, size);
}

void* OsHeapAllocKx8(std::size_t size) {
  if (!OsHeapKindRegistered(4)) {
    OsHeapRegisterKind(4, kDescriptors[4], OsHeapRtAlloc, OsHeapRtFree, OsHeapRtResize,
                       OsHeapRtSize);
  }
  if (!OsHeapKindRegistered(8)) {
    OsHeapRegisterKind(8, kDescriptors[8], Kind8Alloc, OsHeapRtFree, Kind8Resize,
                       OsHeapRtSize);
  }
  return OsHeapAllocFromKind(8, size);
}

void* OsHeapAllocSecure(std::size_t size) {
  if (!OsHeapKindRegistered(9)) {
    OsHeapRegisterKind(9, kDescriptors[9], SecHeapAllocOp, SecHeapFreeOp, SecHeapResizeOp,
                       SecHeapSizeOp);
  }
  return OsHeapAllocFromKind(9, size);
}

void* OsHeapAllocKind(std::uint8_t kind, std::size_t size) {
  RegisterRuntimeKinds();
  if (!OsHeapKindRegistered(3)) {
    OsHeapRegisterKind(3, kDescriptors[3], Kind3Alloc, Kind3Free, Kind3Resize, Kind3Size);
  }
  if (!OsHeapKindRegistered(kPoolKey)) {
    OsHeapRegisterKind(kPoolKey, 0xC080, KxPoolAlloc, KxPoolFree, KxPoolResize, KxPoolSize);
  }
  return OsHeapAllocFromKind(kind, size);
}
