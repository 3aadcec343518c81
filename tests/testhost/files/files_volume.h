#pragma once
// The file-transfer role's file system: the simulated Windows volume (lib/qfm/qfm_volume.h)
// in the test Host's root, behind a layer that makes the knob fs.fail's operations fail.
//
// Drives C, D, E, F, N and R as the volume has them, N seen only by the rights' second
// token (the one in force when the volume is made); the known folders 7, 24, 8, 35, 36 are "C:\Users\tester" and its Desktop,
// Documents, Downloads and Pictures, and %TEMP%, %PgrFileBox% and %RootConfig% folders of
// drive C. fs.fat names drives that keep FAT times besides D and F (fixed when the volume
// is made); fs.free sets drives' virtual free space at once; clock.skew shifts every time
// the volume reports (the Host's clock runs off), never one it is told to set.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/qfm/qfm_fs_backend.h"

class QfmVolume;

namespace pgr_testhost::files {

class FilesJournal;
class FilesKnobBox;
struct FilesKnobs;

class FilesVolume final : public QfmFsBackend {
 public:
  FilesVolume(const std::string& root, FilesKnobBox* knobs, FilesJournal* journal);
  ~FilesVolume() override;

  QfmVolume& volume() { return *volume_; }
  // The knobs that act on the volume at once (fs.free).
  void Apply(const FilesKnobs& knobs);

  DWORD FindOpen(std::string_view pattern, void** search, bool* atRoot) override;
  DWORD FindNext(void* search, QfmFsEntry* entry) override;
  void FindClose(void* search) override;
  DWORD Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) override;
  DWORD CreateLike(std::string_view path, std::string_view modelPath, QfmFileHandle modelFile,
                   QfmFileHandle* file) override;
  DWORD OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                    QfmFileHandle* file) override;
  DWORD CreateTemporary(std::string_view folder, std::string_view name, QfmFileHandle* file) override;
  DWORD CommitTemporary(std::string_view tempPath, std::string_view target, bool replace) override;
  DWORD Close(QfmFileHandle file) override;
  DWORD Read(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count) override;
  DWORD Write(QfmFileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) override;
  DWORD Seek(QfmFileHandle file, std::int64_t offset, DWORD method, std::uint64_t* position) override;
  DWORD Size(QfmFileHandle file, std::uint64_t* size) override;
  DWORD SetTimes(QfmFileHandle file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) override;
  DWORD GetAttributes(std::string_view path, std::uint8_t* attributes) override;
  DWORD SetAttributes(std::string_view path, std::uint8_t attributes) override;
  DWORD Delete(std::string_view path) override;
  DWORD Move(std::string_view from, std::string_view to, bool replace) override;
  DWORD CreateFolder(std::string_view path) override;
  DWORD RemoveFolder(std::string_view path) override;
  std::uint32_t DriveType(std::uint32_t driveNumber) override;
  DWORD DiskFreeSpace(std::string_view root, QfmDiskSpace* space) override;
  DWORD VolumeInfo(std::string_view root, std::string* label, std::string* fsName) override;
  DWORD NetworkName(std::uint32_t driveNumber, std::string* name) override;
  std::uint32_t CurrentDrive() override;
  std::string KnownFolder(std::uint32_t folder) override;
  std::vector<std::pair<std::string, std::string>> Macros() override;

 private:
  struct Handle {
    std::string path;
    std::uint64_t read = 0, written = 0;
  };
  // The injected error for `op` on `path` (0: none); `done` bytes of the file went through
  // and `*allowed` (reads and writes) may go before it.
  DWORD Fault(const char* op, std::string_view path, std::uint64_t done = 0, std::uint32_t* allowed = nullptr);
  DWORD Opened(DWORD rc, std::string_view path, QfmFileHandle* file);
  // A read or write through `io`, cut before the file's injected failure and counted.
  DWORD Counted(QfmFileHandle file, bool reading, std::uint32_t size,
                const std::function<DWORD(std::uint32_t allowed, std::uint32_t* done)>& io, std::uint32_t* done);

  std::unique_ptr<QfmVolume> volume_;
  FilesKnobBox* knobs_;
  FilesJournal* journal_;
  std::mutex lock_;
  std::map<QfmFileHandle, Handle> handles_;
};

}  // namespace pgr_testhost::files
