#pragma once
// Named shared memory as the system's file mappings. A named mapping is a file of the
// user's own (mode 0600) in the run-time folder, mapped by every process of the user that
// opens the name: so one user's processes share it, other users cannot read it, and each
// test process (with its own run-time folder) keeps its own. "Global\" names and local
// names are kept apart, as on the system, but both stay per user.
//
// Only mappings backed by the paging file (file handle INVALID_HANDLE_VALUE) with a name
// are supported; they survive until the run-time folder is cleared, so a log can still be
// read after the processes that wrote it ended.

#include <string>

#include "platform/sys/types.h"

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

// Sets ERROR_ALREADY_EXISTS (183) and returns the existing mapping, at its own size, when
// the name is taken. Null with the last error on failure.
PGR_SYS_API HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect,
                                      DWORD sizeHigh, DWORD sizeLow, const WCHAR* name);
// ERROR_FILE_NOT_FOUND when no mapping of that name exists.
PGR_SYS_API HANDLE OpenFileMappingW(DWORD access, BOOL inherit, const WCHAR* name);
// Maps the whole mapping (bytes 0) or its first `bytes`; read-only unless FILE_MAP_WRITE.
PGR_SYS_API void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh,
                                DWORD offsetLow, SIZE_T bytes);
PGR_SYS_API BOOL UnmapViewOfFile(const void* view);

namespace pgr::sys {
// The size of the region mapped at `view` (what VirtualQuery reports for a view), or 0.
PGR_SYS_API SIZE_T MappedViewSize(const void* view);
// The file behind a mapping name, for tests and tools that read a mapping from outside.
PGR_SYS_API std::string MappingFilePath(const WCHAR* name);
}  // namespace pgr::sys
