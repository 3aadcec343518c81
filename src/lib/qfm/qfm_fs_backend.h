#pragma once
// What the file-system layer asks of a backend. A process picks its backend once: the
// Guest the system's own file system, the test Host its simulated Windows volume. Every
// call returns 0 or a Windows error number; the layer impersonates, traces and folds the
// errors around them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/qfm/qfm_fs.h"

// One entry of a listing, as the backend sees it.
struct QfmFsEntry {
  std::string name;
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

enum class QfmOpenMode {
  kRead,          // existing; reading (or reading and writing), share reading
  kShared,        // existing; share reading and writing
  kCreateAlways,  // create or truncate; no sharing
  kOpenAlways,    // open or create; no sharing
  kCreateNew,     // create; 80 when it exists
};

struct QfmDiskSpace {
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
};

class QfmFsBackend {
 public:
  virtual ~QfmFsBackend() = default;

  // The folder and the mask of the pattern; `atRoot` tells whether the folder is a drive's
  // root. A folder's listing holds "." and ".." first, a root's holds neither.
  virtual DWORD FindOpen(std::string_view pattern, void** search, bool* atRoot) = 0;
  virtual DWORD FindNext(void* search, QfmFsEntry* entry) = 0;  // 18 at the end
  virtual void FindClose(void* search) = 0;

  virtual DWORD Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) = 0;
  // Creates (or truncates) `path`, its attributes taken from the model.
  virtual DWORD CreateLike(std::string_view path, std::string_view modelPath,
                           QfmFileHandle modelFile, QfmFileHandle* file) = 0;
  virtual DWORD OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                            QfmFileHandle* file) = 0;
  virtual DWORD CreateTemporary(std::string_view folder, std::string_view name,
                                QfmFileHandle* file) = 0;
  virtual DWORD CommitTemporary(std::string_view tempPath, std::string_view target,
                                bool replace) = 0;
  virtual DWORD Close(QfmFileHandle file) = 0;
  virtual DWORD Read(QfmFileHandle file, void* buffer, std::uint32_t size,
                     std::uint32_t* count) = 0;
  virtual DWORD Write(QfmFileHandle file, const void* buffer, std::uint32_t size,
                      std::uint32_t* written) = 0;
  virtual DWORD Seek(QfmFileHandle file, std::int64_t offset, DWORD method,
                     std::uint64_t* position) = 0;
  virtual DWORD Size(QfmFileHandle file, std::uint64_t* size) = 0;
  // Null: left as it is.
  virtual DWORD SetTimes(QfmFileHandle file, const FILETIME* creation, const FILETIME* lastAccess,
                         const FILETIME* lastWrite) = 0;

  virtual DWORD GetAttributes(std::string_view path, std::uint8_t* attributes) = 0;
  virtual DWORD SetAttributes(std::string_view path, std::uint8_t attributes) = 0;
  virtual DWORD Delete(std::string_view path) = 0;
  virtual DWORD Move(std::string_view from, std::string_view to, bool replace) = 0;
  virtual DWORD CreateFolder(std::string_view path) = 0;
  virtual DWORD RemoveFolder(std::string_view path) = 0;

  virtual std::uint32_t DriveType(std::uint32_t driveNumber) = 0;
  virtual DWORD DiskFreeSpace(std::string_view root, QfmDiskSpace* space) = 0;
  virtual DWORD VolumeInfo(std::string_view root, std::string* label, std::string* fsName) = 0;
  virtual DWORD NetworkName(std::uint32_t driveNumber, std::string* name) = 0;
  virtual std::uint32_t CurrentDrive() = 0;  // 1 = A
  virtual std::string KnownFolder(std::uint32_t folder) = 0;
  // The names "%...%" in paths stand for, first match first: the product's own (TEMP,
  // RootConfig, ...), then, on this system, the process environment.
  virtual std::vector<std::pair<std::string, std::string>> Macros() = 0;
};

// The system's own file system (drive letters from the mounts).
QfmFsBackend& QfmPosixBackend();
// The process's backend: the system's unless one was set.
QfmFsBackend& QfmFsCurrent();
// Sets the process's backend (null: back to the system's); the caller keeps it alive.
void QfmFsUse(QfmFsBackend* backend);

// Shared by the backends, whose handles are both file descriptors.
DWORD QfmFdRead(int fd, void* buffer, std::uint32_t size, std::uint32_t* count);
DWORD QfmFdWrite(int fd, const void* buffer, std::uint32_t size, std::uint32_t* written);
DWORD QfmFdSeek(int fd, std::int64_t offset, DWORD method, std::uint64_t* position);
DWORD QfmFdSize(int fd, std::uint64_t* size);
// futimens: last access and last write; null leaves a time as it is.
DWORD QfmFdSetTimes(int fd, const FILETIME* lastAccess, const FILETIME* lastWrite);
// The entries of an open folder: every name but "." and "..", not following links.
DWORD QfmFdListFolder(int folderFd, std::vector<std::string>* names);
// The Windows number for an errno value (0 counts as a missing error: 1287).
DWORD QfmErrnoResult(int errnum);
// A peer's relative name beneath a destination as its parts; false for a name that could
// lead out (empty, absolute, a drive or stream part, a ".." part, a NUL).
bool QfmBeneathParts(std::string_view relative, std::vector<std::string>* parts);
// Random bits for temporary names.
std::uint32_t QfmRandom28();
