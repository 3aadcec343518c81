#pragma once
// A simulated Windows volume: the file-system backend of the test Host, which plays a
// Windows Host on this system. Each drive is a folder "volumes/<letter>/" below the
// Host's root; contents and last-write times live in the real files, attributes and the
// creation and last-access times in "meta/<letter>.tsv" beside them (one line per entry:
// its path below the drive with "\" between the parts and in its stored case, the
// attributes in hex, the creation and last-access file times in decimal).
//
// It answers as Windows does: names match one part at a time without case and keep the
// case they were stored with; reserved characters and device names give 123, paths over
// 259 characters 206; a read-only entry cannot be written or deleted (5); open handles
// hold their share modes (32); writes past the drive's virtual free space give 112; FAT
// drives keep last-write times in steps of two seconds; a drive without a medium answers
// 21; a drive can be visible to one token alone.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/qfm/qfm_fs_backend.h"

struct stat;

struct QfmVolumeDrive {
  char letter = 'C';
  std::uint32_t type = 3;
  std::string label;
  std::string fsName = "NTFS";
  std::uint64_t size = 0;
  std::uint64_t free = 0;
  std::uint32_t serial = 0;
  std::string networkName;  // remote drives: "\\server\share"
  bool hasMedium = true;
  QfmToken onlyToken = 0;  // not 0: only this token sees the drive
};

// The test Host's drives: C (fixed, "System", NTFS, 5 GiB with 2 GiB free), D (fixed,
// "Data", FAT32, 1 GiB with 8 MiB free), E (CD-ROM without a medium), F (removable,
// "USB", FAT32, 1 GiB with 1 MiB free), N (remote, seen by `networkToken` alone,
// "\\fileserver\" and a share name of 180 characters, 10 GiB) and R (RAM, "RAMDISK",
// NTFS, 64 MiB).
std::vector<QfmVolumeDrive> QfmVolumeStandardDrives(QfmToken networkToken);

// The user's profile on drive C, with its known folders, and the product's folders.
inline constexpr const char* kQfmVolumeProfile = "C:\\Users\\tester";
inline constexpr const char* kQfmVolumeTemp = "C:\\Users\\tester\\AppData\\Local\\Temp";
inline constexpr const char* kQfmVolumeFileBox = "C:\\Users\\tester\\Documents\\File Box";
inline constexpr const char* kQfmVolumeRootConfig = "C:\\ProgramData\\Pelgar\\";

class QfmVolume final : public QfmFsBackend {
 public:
  // Makes the drives' folders below `root` (and the profile's on C), reading what meta
  // files are there already.
  QfmVolume(std::string root, std::vector<QfmVolumeDrive> drives);
  ~QfmVolume() override;

  // The real path of a drive path's existing entry (empty when there is none), for checks.
  std::string RealPath(std::string_view path);
  // The drive's virtual free space now.
  std::uint64_t FreeSpace(char letter);
  void SetFreeSpace(char letter, std::uint64_t free);

  DWORD FindOpen(std::string_view pattern, void** search, bool* atRoot) override;
  DWORD FindNext(void* search, QfmFsEntry* entry) override;
  void FindClose(void* search) override;
  DWORD Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) override;
  DWORD CreateLike(std::string_view path, std::string_view modelPath, QfmFileHandle modelFile,
                   QfmFileHandle* file) override;
  DWORD OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                    QfmFileHandle* file) override;
  DWORD CreateTemporary(std::string_view folder, std::string_view name,
                        QfmFileHandle* file) override;
  DWORD CommitTemporary(std::string_view tempPath, std::string_view target, bool replace) override;
  DWORD Close(QfmFileHandle file) override;
  DWORD Read(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count) override;
  DWORD Write(QfmFileHandle file, const void* buffer, std::uint32_t size,
              std::uint32_t* written) override;
  DWORD Seek(QfmFileHandle file, std::int64_t offset, DWORD method,
             std::uint64_t* position) override;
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
  // TEMP, PgrFileBox and RootConfig, folders of drive C (a Windows Host's environment is
  // not this process's).
  std::vector<std::pair<std::string, std::string>> Macros() override;

  struct Meta {
    std::uint8_t attributes = kQfmAttrArchive;  // without the folder bit
    FILETIME creation{};
    FILETIME lastAccess{};
  };
  struct Drive {
    QfmVolumeDrive info;
    std::string real;                  // its folder
    std::map<std::string, Meta> meta;  // by stored path below the drive
  };
  struct OpenFile {
    std::string real;
    Drive* drive = nullptr;
    std::string key;
    bool read = false, write = false, shareRead = false, shareWrite = false, written = false;
  };
  struct Resolved;

 private:
  DWORD Resolve(std::string_view path, Resolved* out, bool wildcardsAllowed = false);
  // An existing entry other than a drive's root, with its status.
  DWORD ResolveEntry(std::string_view path, Resolved* out, struct stat* st);
  DWORD OpenResolved(const Resolved& r, QfmOpenMode mode, bool write, QfmFileHandle* file,
                     mode_t createMode = 0666);
  DWORD ShareCheck(const std::string& real, bool read, bool write, bool shareRead,
                   bool shareWrite) const;
  bool IsOpen(const std::string& realPrefix) const;
  Meta MetaOf(Drive* drive, const std::string& key, const std::string& real);
  void SaveMeta(Drive* drive);
  Drive* DriveOf(char letter);

  std::string root_;
  std::vector<std::unique_ptr<Drive>> drives_;
  std::map<int, OpenFile> open_;
  mutable std::recursive_mutex lock_;
};
