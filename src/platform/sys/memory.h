#pragma once
// Reserved, committed and locked pages.

#include "platform/sys/types.h"

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_DECOMMIT = 0x4000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Reserve and/or commit. Committing inside a reservation makes the pages read-write
// (zero the first time); reserving takes address space only. Reserved memory is excluded
// from core dumps, since it holds secrets. Null with the last error on failure.
PGR_SYS_API void* VirtualAlloc(void* address, SIZE_T size, DWORD allocationType,
                               DWORD protect);
// MEM_DECOMMIT gives pages back (their contents are lost); MEM_RELEASE with size 0 frees
// a whole reservation made by VirtualAlloc, given its base address.
PGR_SYS_API BOOL VirtualFree(void* address, SIZE_T size, DWORD freeType);
// Locks pages in memory. Past the user's lock limit it fails with ERROR_WORKING_SET_QUOTA
// (as the system does past the working-set quota); pages not mapped give ERROR_NOACCESS.
PGR_SYS_API BOOL VirtualLock(void* address, SIZE_T size);
PGR_SYS_API BOOL VirtualUnlock(void* address, SIZE_T size);

// Only the fields the engine reads are filled; the record is the system's 36-byte layout
// on 32-bit Windows, which callers never copy raw.
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
PGR_SYS_API void GetSystemInfo(SYSTEM_INFO* info);
