#include "platform/sys/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sys/error.h"

namespace {

constexpr std::uintptr_t kAllocationGranularity = 65536;
constexpr DWORD MEM_TOP_DOWN = 0x100000;  // a placement hint; ignored

std::uintptr_t PageSize() {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::uintptr_t RoundDown(std::uintptr_t value, std::uintptr_t unit) { return value / unit * unit; }

// False on overflow.
bool RoundUp(std::uintptr_t value, std::uintptr_t unit, std::uintptr_t* out) {
  if (value > UINTPTR_MAX - (unit - 1)) return false;
  *out = (value + unit - 1) / unit * unit;
  return true;
}

// Reservations by base address, so that commit and decommit can be checked against them
// and a release knows the size.
struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, std::uintptr_t> reservations;  // base -> length

  // With the mutex held: does one reservation cover [start, end)?
  bool Covers(std::uintptr_t start, std::uintptr_t end) const {
    auto it = reservations.upper_bound(start);
    if (it == reservations.begin()) return false;
    --it;
    return start >= it->first && end <= it->first + it->second;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

bool ProtectionFor(DWORD protect, int* prot) {
  switch (protect) {
    case PAGE_NOACCESS: *prot = PROT_NONE; return true;
    case PAGE_READONLY: *prot = PROT_READ; return true;
    case PAGE_READWRITE: *prot = PROT_READ | PROT_WRITE; return true;
    default: return false;
  }
}

DWORD MappingFailure(int err) {
  return err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : WinErrorFromErrno(err);
}

// Reserves [address rounded down to the granularity, end) or, without an address,
// `length` bytes on a granularity boundary, as the system places reservations.
void* Reserve(std::uintptr_t address, std::uintptr_t length) {
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void* base;
  if (address) {
    base = mmap(reinterpret_cast<void*>(address), length, PROT_NONE, kFlags | MAP_FIXED_NOREPLACE,
                -1, 0);
    if (base == MAP_FAILED) {
      SetLastError(errno == EEXIST ? ERROR_INVALID_ADDRESS : MappingFailure(errno));
      return nullptr;
    }
    if (reinterpret_cast<std::uintptr_t>(base) != address) {
      munmap(base, length);
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
  } else {
    const std::uintptr_t slack = kAllocationGranularity - PageSize();
    if (length > UINTPTR_MAX - slack) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    void* raw = mmap(nullptr, length + slack, PROT_NONE, kFlags, -1, 0);
    if (raw == MAP_FAILED) {
      SetLastError(MappingFailure(errno));
      return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Cannot overflow: mmap never hands out the top granule of the address space.
    const std::uintptr_t aligned =
        (start + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity;
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = start + length + slack - (aligned + length);
    if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
    base = reinterpret_cast<void*>(aligned);
  }
  // Reserved regions hold secrets: keep them out of core dumps.
  madvise(base, length, MADV_DONTDUMP);
  return base;
}

}  // namespace

PGR_SYS_API void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot = PROT_NONE;
  const DWORD kinds = allocationType & (MEM_COMMIT | MEM_RESERVE);
  if (size == 0 || kinds == 0 || (allocationType & ~(MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN)) ||
      !ProtectionFor(protect, &prot)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t page = PageSize();
  std::uintptr_t end;
  if (addr > UINTPTR_MAX - size || !RoundUp(addr + size, page, &end)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);

  // A commit without an address reserves as well, as on the system.
  if ((kinds & MEM_RESERVE) || !address) {
    const std::uintptr_t start = addr ? RoundDown(addr, kAllocationGranularity) : 0;
    const std::uintptr_t length = end - start;
    void* base = Reserve(start, length);
    if (!base) return nullptr;
    if ((kinds & MEM_COMMIT) && mprotect(base, length, prot) != 0) {
      const int err = errno;
      munmap(base, length);
      SetLastError(MappingFailure(err));
      return nullptr;
    }
    reg.reservations[reinterpret_cast<std::uintptr_t>(base)] = length;
    return base;
  }

  const std::uintptr_t start = RoundDown(addr, page);
  if (!reg.Covers(start, end)) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  // Pages committed before keep their contents; pages decommitted read as zero again,
  // since decommitting dropped them.
  if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
    SetLastError(MappingFailure(errno));
    return nullptr;
  }
  return reinterpret_cast<void*>(start);
}

PGR_SYS_API BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType) {
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  Registry& reg = TheRegistry();
  std::lock_guard lock(reg.mutex);

  if (freeType == MEM_RELEASE) {
    if (size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    auto it = reg.reservations.find(addr);
    if (it == reg.reservations.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(address, it->second);
    reg.reservations.erase(it);
    return TRUE;
  }
  if (freeType != MEM_DECOMMIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  std::uintptr_t start, end;
  if (size == 0) {
    // Size 0 decommits a whole reservation, given its base.
    auto it = reg.reservations.find(addr);
    if (it == reg.reservations.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    start = it->first;
    end = it->first + it->second;
  } else {
    start = RoundDown(addr, PageSize());
    if (addr > UINTPTR_MAX - size || !RoundUp(addr + size, PageSize(), &end)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!reg.Covers(start, end)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
  }
  void* p = reinterpret_cast<void*>(start);
  const std::size_t length = end - start;
  // Locked pages cannot be dropped; decommitted pages are no longer locked on the system
  // either.
  munlock(p, length);
  madvise(p, length, MADV_DONTNEED);
  mprotect(p, length, PROT_NONE);
  return TRUE;
}

namespace {

bool PageRange(void* address, SIZE_T size, void** start, std::size_t* length) {
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t end;
  if (addr > UINTPTR_MAX - size || !RoundUp(addr + size, PageSize(), &end)) return false;
  const std::uintptr_t first = RoundDown(addr, PageSize());
  *start = reinterpret_cast<void*>(first);
  *length = end - first;
  return true;
}

// Whether every page of the range is mapped (mincore fails with ENOMEM on a hole).
bool Mapped(void* start, std::size_t length) {
  std::vector<unsigned char> residency(length / PageSize() + 1);
  return mincore(start, length, residency.data()) == 0 || errno != ENOMEM;
}

}  // namespace

PGR_SYS_API BOOL VirtualLock(void* address, SIZE_T size) {
  void* start;
  std::size_t length;
  if (!PageRange(address, size, &start, &length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mlock(start, length) == 0) return TRUE;
  const int err = errno;
  switch (err) {
    case ENOMEM:
      // Linux says ENOMEM both past RLIMIT_MEMLOCK and for a hole in the range.
      SetLastError(Mapped(start, length) ? ERROR_WORKING_SET_QUOTA : ERROR_NOACCESS);
      break;
    case EPERM:  // a lock limit of zero
      SetLastError(ERROR_WORKING_SET_QUOTA);
      break;
    case EAGAIN: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
    default: SetLastErrorFromErrno(err); break;
  }
  return FALSE;
}

PGR_SYS_API BOOL VirtualUnlock(void* address, SIZE_T size) {
  void* start;
  std::size_t length;
  if (!PageRange(address, size, &start, &length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (munlock(start, length) != 0) {
    SetLastError(errno == ENOMEM ? ERROR_NOACCESS : WinErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

PGR_SYS_API void GetSystemInfo(SYSTEM_INFO* info) {
  *info = SYSTEM_INFO{};
#if defined(__x86_64__)
  info->wProcessorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
  info->dwProcessorType = 8664;      // PROCESSOR_AMD_X8664
#elif defined(__aarch64__)
  info->wProcessorArchitecture = 12;  // PROCESSOR_ARCHITECTURE_ARM64
#endif
  info->dwPageSize = static_cast<DWORD>(PageSize());
  info->lpMinimumApplicationAddress = reinterpret_cast<void*>(kAllocationGranularity);
  info->lpMaximumApplicationAddress = reinterpret_cast<void*>(std::uintptr_t{0x7FFFFFFEFFFF});
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
  info->dwAllocationGranularity = static_cast<DWORD>(kAllocationGranularity);
  info->wProcessorLevel = 6;
}
