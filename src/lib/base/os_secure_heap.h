#pragma once
// The secure heap behind heap kind 9: blocks for key material in address space of the
// heap's own, whose committed pages are locked in memory, zeroed when handed out and
// filled with 'Z' when given back. Blocks are runs of 64-byte units, each with a 32-byte
// header of magic and guard fields just before its data; free blocks of 32 KB or more give
// their inner pages back to the system.
//
// One process-wide heap serves kind 9 (SecHeapAllocOp and friends, registered by
// OsHeapAllocSecure). A SecureHeap object of its own is only for tests that need to know
// where blocks land.

#include <cstddef>
#include <cstdint>

#include "lib/base/os_lock.h"

class SecureHeap {
 public:
  constexpr SecureHeap() = default;
  SecureHeap(const SecureHeap&) = delete;
  SecureHeap& operator=(const SecureHeap&) = delete;

  // Returns the block's header (data - 4), data zeroed and aligned to its size class; null
  // when the size overflows or no address space or pages can be had.
  void* Allocate(std::size_t size);
  // `kind` is the block's kind byte (the low byte of its kind field). False, with the
  // block left as it was, unless the header is that of a live block of this heap; a
  // pointer outside the heap's regions is never read.
  bool Free(std::uint8_t kind, void* header);
  // Usable bytes of a live block, 0 for anything else.
  std::size_t Size(std::uint8_t kind, void* header);

  // Diagnostics. Regions currently reserved; a full check of every region's chain of
  // blocks against the free list (under the heap's lock).
  std::size_t RegionCount();
  bool CheckConsistency();
  // Releases every region at once, live blocks or not: for a heap whose users are gone.
  void ReleaseAll();

 private:
  std::uint32_t ValidateLocked(std::uint8_t kind, std::uint8_t* data);
  std::uint8_t* FindFit(std::uint32_t units, std::uint32_t alignClass, bool* adjacentFree);
  bool AddRegion(std::uint64_t units);
  void Coalesce();
  bool Commit(std::uintptr_t address, std::uintptr_t length);
  void Decommit(std::uintptr_t address, std::uintptr_t length);
  void Release(std::uintptr_t base, std::uintptr_t length);
  void LearnPageMask();

  OsLock lock_;
  std::uintptr_t freeList_ = 0;    // data pointer of the newest free block
  std::uintptr_t regionList_ = 0;  // data pointer of the newest region's end marker
  std::uintptr_t pageMask_ = 0;    // page size - 1, learned on first use
};

// Kind-9 operations of the process-wide heap. Allocate returns the header (data - 4).
void* SecHeapAllocOp(std::uint8_t kind, std::size_t size);
bool SecHeapFreeOp(std::uint8_t kind, void* header);
void* SecHeapResizeOp(std::uint8_t kind, void* header, std::size_t newSize);  // always null
std::size_t SecHeapSizeOp(std::uint8_t kind, void* header);
// The process-wide heap itself, for diagnostics.
SecureHeap& SecHeapProcess();
