#pragma once
// The file-system layer of the transfer engine: every file and folder operation of a
// transfer goes through these calls. Each takes the impersonation token of the side it
// acts for (0 for none), runs while impersonating it and returns 0 or a Windows error
// number, the numbers that travel to peers (2 missing, 3 missing folder, 5 denied,
// 32 in use, 80/183 exists, 112 disk full, 145 folder not empty, 206 too long, 123 bad
// name, 18 end of a listing, 1245 not logged on). errno values reach these numbers
// through the platform's one table.
//
// Paths are the engine's text: UTF-8 in the drive form ("C:\dir\file") or, locally, a
// system path. Where they lead is the business of the process's backend: the system's
// own file system (qfm_fs_posix.cpp), or a simulated Windows volume (qfm_volume.h) in the
// test Host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_target.h"
#include "platform/sys/types.h"

// Tokens are opaque numbers; 0 is none.
using QfmToken = std::uintptr_t;
// A file handle of the layer; kQfmInvalidFile is none.
using QfmFileHandle = std::intptr_t;
inline constexpr QfmFileHandle kQfmInvalidFile = -1;
// The "no such value" result of several calls (also the invalid handle's close).
inline constexpr DWORD kQfmFailed = 0xFFFFFFFFu;

// Attribute bits as the system reports them: read-only, hidden, system and folder are
// those the target decision reads (qfm_target.h), and the archive bit.
inline constexpr std::uint8_t kQfmAttrArchive = 0x20;
inline constexpr std::uint8_t kQfmFoundAttrMask = 0x37;  // what listings carry
inline constexpr std::uint8_t kQfmSetAttrMask = 0x27;    // what can be set

// The engine's time stamp: UTC, to the second; the records' date and time (its byte
// between hour and second is 0 in stamps).
using QfmStamp = QfmDateTime;
inline constexpr std::size_t kQfmStampSize = 8;
// Byte order: day, month, year (little-endian), minute, hour, 0, second.
void QfmStampWrite(const QfmStamp& stamp, std::uint8_t* out);
QfmStamp QfmStampRead(const std::uint8_t* in);

// Conversions; the stamp drops the fraction of a second.
QfmStamp QfmStampFromFileTime(const FILETIME& time);
// False for a stamp that names no day (month 0, day 31 of a 30-day month, hour 24, ...).
bool QfmStampToFileTime(const QfmStamp& stamp, FILETIME* time);
FILETIME QfmFileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds);
void QfmFileTimeToUnix(const FILETIME& time, std::int64_t* seconds, std::uint32_t* nanoseconds);
// The time of day in seconds, and back (hour = s / 3600, and so on).
std::uint32_t QfmStampSecondsOfDay(const QfmStamp& stamp);
void QfmStampSetSecondsOfDay(QfmStamp* stamp, std::uint32_t seconds);

// The found-entry record directory enumerations fill (904 bytes on the wire).
inline constexpr std::size_t kQfmNameBytes = 300;
inline constexpr std::size_t kQfmFoundEntrySize = 904;
struct QfmFoundEntry {
  QfmStamp lastWrite;
  QfmStamp creation;
  QfmStamp lastAccess;
  std::uint8_t attributes = 0;  // masked with kQfmFoundAttrMask
  std::uint32_t sizeHigh = 0;
  std::uint32_t sizeLow = 0;
  char longName[kQfmNameBytes] = {};   // terminated UTF-8
  char shortName[kQfmNameBytes] = {};  // the long name: this system has no short names
};
// Offsets: stamps at 0, 8 and 16, attributes 24, size high 25, size low 29 (little-endian),
// long name 33, short name 333, zeros to the end.
void QfmFoundEntryWrite(const QfmFoundEntry& entry, std::uint8_t* out);
// Names are cut at their first zero (a record without one keeps 299 bytes).
QfmFoundEntry QfmFoundEntryRead(const std::uint8_t* in);

// The entry with its names in the Host's code page, for a listing sent to a Host. False,
// with a trace line naming it, for an entry whose name the code page cannot hold: the
// caller leaves it out of the listing (sent with "?" in its place it would be a wildcard
// standing for other names).
bool QfmFoundEntryToHost(const QfmFoundEntry& entry, QfmFoundEntry* out);

// A Windows wildcard match without case ("*" any run, "?" one character, "*.*" also
// matches a name without a dot), character by character of the UTF-8 texts.
bool QfmWildcardMatch(std::string_view pattern, std::string_view name);

// Enumerations.
struct QfmSearch;
// The pattern's folder and mask ("C:\dir\*.txt"). On success *search is the enumeration
// and the first entry is filled; on failure *search is null. A drive root's "*.*" ends
// with one ".." entry (a folder, with the stamps of the first folder entry any enumeration
// of the process met).
DWORD KXFindFirst(std::string_view pattern, QfmFoundEntry* entry, QfmSearch** search,
                  std::uint32_t searchFlags, QfmToken token);
// ERROR_NO_MORE_FILES (18) at the end.
DWORD KXFindNext(QfmSearch* search, QfmFoundEntry* entry, std::uint32_t searchFlags,
                 QfmToken token);
// Ends and frees the enumeration; null does nothing.
DWORD QfmFindClose(QfmSearch* search, QfmToken token);

// Opens.
DWORD KXFileOpenRead(std::string_view path, QfmFileHandle* file, bool write, QfmToken token);
DWORD QfmFileOpenShared(std::string_view path, QfmFileHandle* file, bool write, QfmToken token);
DWORD QfmFileCreate(std::string_view path, QfmFileHandle* file, QfmToken token);
// As QfmFileCreate, taking the model's attributes (a file's permissions here). The model
// is named by its path or, when the path is empty, by an open handle.
DWORD QfmFileCreateLike(std::string_view path, QfmFileHandle* file, std::string_view modelPath,
                        QfmFileHandle modelFile, QfmToken token);
DWORD QfmFileOpenAlways(std::string_view path, QfmFileHandle* file, QfmToken token);
// ERROR_FILE_EXISTS (80) when the name is taken.
DWORD QfmFileCreateNew(std::string_view path, QfmFileHandle* file, QfmToken token);

// A peer's relative name beneath a destination folder, opened for writing (created when
// `create`, else it must exist). The name may hold "\" or "/" between its parts; it is
// never expanded. Refused with kQfmCodeOpenWrite (43, the engine's own code, for the
// caller to send) when it climbs out (".."), is absolute or has a drive part, passes a
// link, or names anything but a regular file; other failures give the system error.
DWORD QfmFileOpenBeneath(std::string_view destination, std::string_view relative, bool create,
                         QfmFileHandle* file, QfmToken token);

// Handles.
DWORD QfmFileClose(QfmFileHandle file, QfmToken token);  // kQfmFailed for the invalid one
// Puts the given stamps (null: left as they are) on the open file, closes it and, when a
// path is given, sets its attributes. This system keeps no creation time, so a creation
// stamp is taken and dropped by the system backend.
DWORD QfmFileCloseStamped(QfmFileHandle file, const char* path, std::uint8_t attributes,
                          const QfmStamp* lastWrite, const QfmStamp* creation,
                          const QfmStamp* lastAccess, std::uint32_t searchFlags, QfmToken token);
inline constexpr std::uint32_t kQfmIoPieceMax = 0x70000000u;
DWORD QfmFileRead(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count,
                  QfmToken token);
DWORD QfmFileWrite(QfmFileHandle file, const void* buffer, std::uint32_t size, QfmToken token);
// Method 0 from the start, 1 from the position, 2 from the end. Returns the low half of
// the new position (the high half in *offsetHigh when given), kQfmFailed on failure with
// the error as the thread's last error.
DWORD QfmFileSeek(QfmFileHandle file, LONG offsetLow, LONG* offsetHigh, DWORD method,
                  QfmToken token);
// The low half of the size, the high half in *sizeHigh; kQfmFailed on failure.
DWORD QfmFileSize(QfmFileHandle file, DWORD* sizeHigh, QfmToken token);

// Names.
DWORD QfmFileDelete(std::string_view path, QfmToken token);  // a link goes, not its target
// Never replaces: ERROR_ALREADY_EXISTS (183) when the new name is taken.
DWORD QfmFileMove(std::string_view from, std::string_view to, QfmToken token);
// Replaces an existing file in one step, never deleting it first.
DWORD QfmFileMoveReplace(std::string_view from, std::string_view to, QfmToken token);
DWORD QfmGetAttributes(std::string_view path, std::uint8_t* attributes, QfmToken token);
DWORD QfmSetAttributes(std::string_view path, std::uint8_t attributes, QfmToken token);
DWORD QfmCreateFolder(std::string_view path, QfmToken token);
DWORD QfmRemoveFolder(std::string_view path, QfmToken token);

// Temporaries. The name "<folder>\%7.7X.TMP" (the folder of `path`, "C:\" when it has
// none) with a random number, so that no other user can guess it and put a file or a link
// there first.
std::string QfmTempFileName(std::string_view path);
// Creates such a temporary beside `path` exclusively (never an existing name or a link),
// readable and writable by its owner alone until QfmTempFileCommit renames it.
DWORD QfmTempFileCreate(std::string_view path, std::string* tempPath, QfmFileHandle* file,
                        QfmToken token);
// Renames the temporary to `target`: replacing an existing target in one step when
// `replace` (the temporary taking that file's permissions, or attributes and creation time
// on a Windows volume), else failing with 183 when the name is taken (and taking the
// usual permissions of a new file).
DWORD QfmTempFileCommit(std::string_view tempPath, std::string_view target, bool replace,
                        QfmToken token);

// Drives.
inline constexpr std::uint32_t kQfmDriveTypeInvalid = 0xFFFF;
std::uint32_t QfmDriveType(std::uint32_t driveNumber, QfmToken token);  // 0 = A
DWORD QfmDiskFreeSpace(std::string_view root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* freeClusters, DWORD* totalClusters, QfmToken token);
inline constexpr std::size_t kQfmVolumeNameBytes = 50;
DWORD QfmVolumeName(std::string_view root, char* name, QfmToken token);  // 50 bytes
// The file system's name ("NTFS") of a drive's root, at most 49 characters.
DWORD QfmFileSystemName(std::string_view root, char* name, QfmToken token);  // 50 bytes
// A network drive's server name ("\\server\share"), or an error for other drives.
DWORD QfmNetworkName(std::uint32_t driveNumber, std::string* name, QfmToken token);
std::uint32_t QfmCurrentDrive(QfmToken token);  // 1 = A
// A known folder (profile 7, documents 8, desktop 24, downloads 35, pictures 36) in the
// engine's drive form, or empty.
std::string QfmKnownFolder(std::uint32_t folder, QfmToken token);

// The "%NAME%" references of a path expanded (the backend's names, then the environment's;
// "%%" gives "%", an unknown name nothing) within 560 bytes of UTF-16, as the engine's
// path buffers hold. ERROR_INVALID_PARAMETER (87) for a result that does not fit or names
// that keep referring to themselves. Only a whole path a peer may name with macros is
// expanded; a peer's relative name beneath a destination never is.
DWORD QfmExpandPath(std::string_view path, std::string* expanded, QfmToken token);

// Time.
void QfmStampToLocal(QfmStamp* stamp, QfmToken token);
void QfmStampToUtc(QfmStamp* stamp, QfmToken token);
QfmStamp QfmNow(QfmToken token);

// The error mode: no critical-error or open-file boxes while a transfer touches files.
inline constexpr DWORD kQfmErrorModeQuiet = 0x8001;
inline constexpr DWORD kQfmErrorModeImpersonationFailed = 32775;
DWORD QfmErrorModeBegin(QfmToken token);
void QfmErrorModeEnd(DWORD previousMode, QfmToken token);

// Impersonation. Tokens are numbers here and switching is a no-op, but the token of the
// call in progress is the thread's, so a backend can decide by it what a side may see.
QfmToken QfmCurrentToken();
// Tests make an impersonation fail with this hook (null: every token succeeds). It returns
// 0 or the error to report.
using QfmImpersonateHook = DWORD (*)(QfmToken token);
void QfmSetImpersonateHook(QfmImpersonateHook hook);

// The error a failed system call leaves: 0x8007xxxx folded to xxxx, a missing error
// becomes 1287; also set as the thread's last error.
DWORD QfmFoldError(DWORD error);
