#pragma once
// Files and folders by name, with Windows results and error numbers. Paths are POSIX
// paths; narrow names are UTF-8.

#include "platform/sys/types.h"

struct SECURITY_ATTRIBUTES;

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// FILE_ATTRIBUTE_DIRECTORY for folders, else FILE_ATTRIBUTE_NORMAL; READONLY is added when
// nobody may write the entry. Links are followed. INVALID_FILE_ATTRIBUTES with the
// last error (2 missing, 3 a missing or non-folder parent, 5 no search permission) on
// failure.
PGR_SYS_API DWORD GetFileAttributesW(const WCHAR* name);
PGR_SYS_API DWORD GetFileAttributesA(const char* name);

// One folder level, mode 0777 less the umask (the default security; the attributes are
// taken and ignored). ERROR_ALREADY_EXISTS (183) when the name is taken, 3 when the
// parent is missing.
PGR_SYS_API BOOL CreateDirectoryW(const WCHAR* path, SECURITY_ATTRIBUTES* security);
PGR_SYS_API BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES* security);

// A relative name is taken from the current folder; "." and ".." parts and doubled
// slashes are resolved by text alone, as the system does (links are not followed and
// nothing needs to exist); a trailing slash stays. Returns the length without the
// terminator, or, when the buffer is too small, the size needed with it (buffer
// untouched). 0 with ERROR_INVALID_PARAMETER for a null or empty name. *filePart, when
// asked for, points at the last part in the buffer, or is null when the path ends with a
// slash.
PGR_SYS_API DWORD GetFullPathNameW(const WCHAR* name, DWORD size, WCHAR* buffer,
                                   WCHAR** filePart);
PGR_SYS_API DWORD GetFullPathNameA(const char* name, DWORD size, char* buffer, char** filePart);
