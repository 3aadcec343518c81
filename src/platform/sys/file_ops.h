#pragma once
// Moving, copying and deleting files by name, their times, temporary file names and the
// environment block, with Windows results and error numbers. Paths are POSIX paths in
// UTF-16; they reach the system as UTF-8.
//
// Where the system's rules and Windows' differ, callers get Windows' answer:
//   - copying or moving never replaces a folder, and a folder is never moved onto an
//     existing entry (ERROR_ACCESS_DENIED, 5, or ERROR_ALREADY_EXISTS, 183);
//   - copying onto a read-only file (nobody may write it) is refused with 5;
//   - deleting a folder as a file gives 5.
// A missing entry gives ERROR_FILE_NOT_FOUND (2), a missing folder on its way
// ERROR_PATH_NOT_FOUND (3).

#include "platform/sys/types.h"

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x01;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x02;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x08;

// Renames or moves a file or a folder. An existing target is replaced only with
// MOVEFILE_REPLACE_EXISTING (else 183); a file moves to another file system only with
// MOVEFILE_COPY_ALLOWED (else ERROR_NOT_SAME_DEVICE, 17), by a copy and the deletion of
// the source (when the source cannot be deleted, the move still succeeds and the source
// stays, as on Windows); a folder never moves to another file system (17).
// MOVEFILE_WRITE_THROUGH flushes the target before the call returns.
PGR_SYS_API BOOL MoveFileExW(const WCHAR* existing, const WCHAR* newName, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED.
PGR_SYS_API BOOL MoveFileW(const WCHAR* existing, const WCHAR* newName);

// Copies a file's content, its permissions and its last write time. With failIfExists an
// existing target gives ERROR_FILE_EXISTS (80). The copy is written beside the target
// under a temporary name and then put in place, so a failed copy leaves an existing
// target as it was. The source must be a regular file (5 otherwise).
PGR_SYS_API BOOL CopyFileW(const WCHAR* existing, const WCHAR* newName, BOOL failIfExists);

PGR_SYS_API BOOL DeleteFileW(const WCHAR* name);
// ERROR_DIR_NOT_EMPTY (145) for a folder with entries, ERROR_DIRECTORY (267) for a file.
PGR_SYS_API BOOL RemoveDirectoryW(const WCHAR* path);

// The temporary folder with a trailing slash: TEMP, TMP or TMPDIR (the first that holds
// an absolute path), else "/tmp/". Returns the length without the terminator, or, when the
// buffer is too small, the size needed with it.
PGR_SYS_API DWORD GetTempPathW(DWORD size, WCHAR* buffer);

// With unique 0: makes a new empty file "<prefix>XXXXXX.tmp" in the folder (the first
// three characters of the prefix, then six random characters, by mkstemp, so the name
// cannot be guessed and no other file is taken over) and returns a non-zero number; the
// number is not part of the name. Otherwise only the name "<prefix><unique as 4 hex
// digits>.tmp" is made, and unique is returned. The buffer holds MAX_PATH characters;
// 0 with ERROR_BUFFER_OVERFLOW (111) for a name that does not fit, ERROR_DIRECTORY (267)
// for a missing folder.
PGR_SYS_API UINT GetTempFileNameW(const WCHAR* folder, const WCHAR* prefix, UINT unique,
                                  WCHAR* tempFileName);

// The process environment as one block: "NAME=value" texts, each terminated, and an empty
// text at the end. Free it with FreeEnvironmentStringsW. There are no "=X:" entries (the
// current folders of drive letters) on this system. Entries that are not valid UTF-8 are
// left out.
PGR_SYS_API WCHAR* GetEnvironmentStringsW();
PGR_SYS_API BOOL FreeEnvironmentStringsW(WCHAR* block);

namespace pgr::sys {

// A file's or folder's times (links followed). Each out pointer may be null. The creation
// time is the birth time where the file system records it, else the last write time.
PGR_SYS_API BOOL GetFileTimes(const WCHAR* path, FILETIME* creation, FILETIME* lastAccess,
                              FILETIME* lastWrite);
// Sets the last access and last write times; a null pointer or a zero time leaves that
// time as it is, as on Windows.
// A creation time is taken and ignored: the system gives no way to set a birth time, so
// a file keeps the creation time of the moment it was made.
PGR_SYS_API BOOL SetFileTimes(const WCHAR* path, const FILETIME* creation,
                              const FILETIME* lastAccess, const FILETIME* lastWrite);

}  // namespace pgr::sys
