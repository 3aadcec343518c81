/*
 * Sits between the engine's file calls and a simulated volume, so that a test can make chosen
 * operations fail. Calls that can fail first run their path through Fault, which returns an error
 * from the knobs or lets the call go on to the volume. Successful opens are recorded in handles_,
 * because reads and writes arrive with a handle only and need the path and the byte counts so far.
 * Counted uses that entry to cut or refuse a transfer, and Close drops it. The lock guards
 * handles_ alone and is not held during volume calls.
 */
#include "files_volume.h"

#include <algorithm>

#include "files_journal.h"
#include "files_knobs.h"
#include "lib/qfm/qfm_volume.h"

namespace pgr_testhost::files {
namespace {

// Starts from the standard drives and changes only those the knobs name. A free space above the
// drive's size is cut to the size, so a 10-byte drive asked for 50 free bytes gets 10.
std::vector<QfmVolumeDrive> Drives(const FilesKnobs& knobs) {
  std::vector<QfmVolumeDrive> drives = QfmVolumeStandardDrives(knobs.rights.secondToken);
  for (QfmVolumeDrive& d : drives) {
    if (std::find(knobs.fsFat.begin(), knobs.fsFat.end(), d.letter) != knobs.fsFat.end()) d.fsName = "FAT32";
    if (auto it = knobs.fsFree.find(d.letter); it != knobs.fsFree.end()) d.free = std::min(it->second, d.size);
  }
  return drives;
}

// Decides whether an open is matched against "create" or "open" failures. kOpenAlways counts as a
// create even when the file already exists.
bool IsCreate(QfmOpenMode mode) {
  return mode == QfmOpenMode::kCreateAlways || mode == QfmOpenMode::kOpenAlways || mode == QfmOpenMode::kCreateNew;
}

}  // namespace

// The drives are built from the parameter, not from knobs_: volume_ is declared first and so is
// initialised before knobs_. Both pointers are kept without ownership and used by later calls, so
// their objects must outlive this one.
FilesVolume::FilesVolume(const std::string& root, FilesKnobBox* knobs, FilesJournal* journal)
    : volume_(std::make_unique<QfmVolume>(root, Drives(knobs->Get()))), knobs_(knobs), journal_(journal) {}

// Defined here because the header only forward-declares QfmVolume, and unique_ptr needs the
// complete type to delete it.
FilesVolume::~FilesVolume() = default;

// Drives missing from the map keep the free space they have; nothing is set back to a default.
void FilesVolume::Apply(const FilesKnobs& knobs) {
  for (const auto& [letter, bytes] : knobs.fsFree) volume_->SetFreeSpace(letter, bytes);
}

// Rules are tried in order, and the first that fails the call is journalled and returned. Without
// `allowed` a matching rule fails the call at once and its `after` is ignored.
DWORD FilesVolume::Fault(const char* op, std::string_view path, std::uint64_t done, std::uint32_t* allowed) {
  // The knobs are fetched on every call, so a change takes effect with the next operation, while
  // the loop works on one unchanging copy.
  const FilesKnobs knobs = knobs_->Get();
  for (const FilesFsFailure& f : knobs.fsFail) {
    if (f.op != op || !QfmWildcardMatch(f.glob, path)) continue;
    // The whole transfer ends at or before the limit, so this rule does not touch it. A zero-byte
    // call made exactly at the limit passes too.
    if (allowed != nullptr && done + *allowed <= f.after) continue;
    // With after = 100, done = 60 and a call for 64 bytes, 124 is past the limit, so the call is
    // cut to 40. The next call starts at done = 100 and fails.
    if (allowed != nullptr && done < f.after) {
      // The bytes before the failure still go; the next call fails.
      *allowed = static_cast<std::uint32_t>(f.after - done);
      // Later rules still run and see the reduced size, so the tightest limit wins.
      continue;
    }
    journal_->Write("fault", "\"op\":\"" + std::string(op) + "\",\"path\":" + FilesJsonText(std::string(path)) +
                                 ",\"error\":" + std::to_string(f.error));
    return f.error;
  }
  return 0;
}

// The volume call is evaluated as an argument, so `*file` is already filled in when this body
// reads it. Assigning a new Handle also sets both byte counts to zero if the same handle value was
// used before.
DWORD FilesVolume::Opened(DWORD rc, std::string_view path, QfmFileHandle* file) {
  if (rc == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    handles_[*file] = Handle{std::string(path)};
  }
  return rc;
}

// This is the only place a "list" failure strikes; a search that has been opened is not failed by
// the knobs in FindNext. The rule's glob is matched against the search pattern itself.
DWORD FilesVolume::FindOpen(std::string_view pattern, void** search, bool* atRoot) {
  if (const DWORD rc = Fault("list", pattern)) return rc;
  return volume_->FindOpen(pattern, search, atRoot);
}
DWORD FilesVolume::FindNext(void* search, QfmFsEntry* entry) {
  const DWORD rc = volume_->FindNext(search, entry);
  // The Host's clock runs off by the skew: every time it reports is shifted, while the
  // times it is told to set are kept as given.
  const std::int64_t skew = knobs_->Get().clockSkew;
  if (rc == 0 && skew != 0) {
    // FILETIME counts 100-nanosecond ticks, so a skew of 5 seconds adds 50,000,000. Joining the
    // two halves first lets a carry pass from the low to the high word. A negative skew wraps as
    // unsigned and so subtracts.
    for (FILETIME* t : {&entry->creation, &entry->lastAccess, &entry->lastWrite}) {
      const std::uint64_t was = static_cast<std::uint64_t>(t->dwHighDateTime) << 32 | t->dwLowDateTime;
      // A zero time stays zero rather than turning into a small bogus date.
      if (was == 0) continue;
      const std::uint64_t now = was + static_cast<std::uint64_t>(skew * 10000000);
      t->dwLowDateTime = static_cast<DWORD>(now);
      t->dwHighDateTime = static_cast<DWORD>(now >> 32);
    }
  }
  return rc;
}
void FilesVolume::FindClose(void* search) { volume_->FindClose(search); }

DWORD FilesVolume::Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) {
  if (const DWORD rc = Fault(IsCreate(mode) ? "create" : "open", path)) return rc;
  return Opened(volume_->Open(path, mode, write, file), path, file);
}

DWORD FilesVolume::CreateLike(std::string_view path, std::string_view modelPath, QfmFileHandle modelFile,
                              QfmFileHandle* file) {
  if (const DWORD rc = Fault("create", path)) return rc;
  return Opened(volume_->CreateLike(path, modelPath, modelFile, file), path, file);
}

// The joined path serves the failure check and the handle entry; the volume still gets the two
// parts separately. "C:\In" and "a\b.txt" give "C:\In\a\b.txt", and an empty destination adds no
// backslash.
DWORD FilesVolume::OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                               QfmFileHandle* file) {
  std::string path(destination);
  if (!path.empty() && path.back() != '\\') path += "\\";
  path += relative;
  if (const DWORD rc = Fault(create ? "create" : "open", path)) return rc;
  return Opened(volume_->OpenBeneath(destination, relative, create, file), path, file);
}

DWORD FilesVolume::CreateTemporary(std::string_view folder, std::string_view name, QfmFileHandle* file) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\') path += "\\";
  path += name;
  if (const DWORD rc = Fault("create", path)) return rc;
  return Opened(volume_->CreateTemporary(folder, name, file), path, file);
}

// Matched as a "move" on the final name, whereas Move matches on its source.
DWORD FilesVolume::CommitTemporary(std::string_view tempPath, std::string_view target, bool replace) {
  if (const DWORD rc = Fault("move", target)) return rc;
  return volume_->CommitTemporary(tempPath, target, replace);
}

DWORD FilesVolume::Close(QfmFileHandle file) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Erased before the volume closes the handle: if the value were reused at once by another
    // thread's open, erasing afterwards would remove the new file's entry.
    handles_.erase(file);
  }
  return volume_->Close(file);
}

// `done` must not be null, since it is read after a successful transfer. A handle without an entry
// is checked with an empty path and zero counts.
DWORD FilesVolume::Counted(QfmFileHandle file, bool reading, std::uint32_t size,
                           const std::function<DWORD(std::uint32_t allowed, std::uint32_t* done)>& io,
                           std::uint32_t* done) {
  Handle h;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = handles_.find(file); it != handles_.end()) h = it->second;
  }
  std::uint32_t allowed = size;
  if (const DWORD rc = Fault(reading ? "read" : "write", h.path, reading ? h.read : h.written, &allowed)) return rc;
  const DWORD rc = io(allowed, done);
  if (rc == 0) {
    std::lock_guard<std::mutex> hold(lock_);
    // Adds what was really transferred, which may be less than allowed. The entry is looked up
    // again because the file may have been closed while the lock was free.
    if (auto it = handles_.find(file); it != handles_.end()) (reading ? it->second.read : it->second.written) += *done;
  }
  return rc;
}

DWORD FilesVolume::Read(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count) {
  return Counted(
      file, true, size,
      [&](std::uint32_t allowed, std::uint32_t* done) { return volume_->Read(file, buffer, allowed, done); }, count);
}

DWORD FilesVolume::Write(QfmFileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  return Counted(
      file, false, size,
      [&](std::uint32_t allowed, std::uint32_t* done) { return volume_->Write(file, buffer, allowed, done); },
      written);
}

// Seeking leaves the byte counts alone, so bytes read twice count twice towards a failure's limit.
DWORD FilesVolume::Seek(QfmFileHandle file, std::int64_t offset, DWORD method, std::uint64_t* position) {
  return volume_->Seek(file, offset, method, position);
}
DWORD FilesVolume::Size(QfmFileHandle file, std::uint64_t* size) { return volume_->Size(file, size); }
DWORD FilesVolume::SetTimes(QfmFileHandle file, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite) {
  return volume_->SetTimes(file, creation, lastAccess, lastWrite);
}

// Reading and setting attributes share one operation name, so a rule for "attributes" hits both;
// "folder" likewise covers creating and removing.
DWORD FilesVolume::GetAttributes(std::string_view path, std::uint8_t* attributes) {
  if (const DWORD rc = Fault("attributes", path)) return rc;
  return volume_->GetAttributes(path, attributes);
}
DWORD FilesVolume::SetAttributes(std::string_view path, std::uint8_t attributes) {
  if (const DWORD rc = Fault("attributes", path)) return rc;
  return volume_->SetAttributes(path, attributes);
}
DWORD FilesVolume::Delete(std::string_view path) {
  if (const DWORD rc = Fault("delete", path)) return rc;
  return volume_->Delete(path);
}
DWORD FilesVolume::Move(std::string_view from, std::string_view to, bool replace) {
  if (const DWORD rc = Fault("move", from)) return rc;
  return volume_->Move(from, to, replace);
}
DWORD FilesVolume::CreateFolder(std::string_view path) {
  if (const DWORD rc = Fault("folder", path)) return rc;
  return volume_->CreateFolder(path);
}
DWORD FilesVolume::RemoveFolder(std::string_view path) {
  if (const DWORD rc = Fault("folder", path)) return rc;
  return volume_->RemoveFolder(path);
}

std::uint32_t FilesVolume::DriveType(std::uint32_t driveNumber) { return volume_->DriveType(driveNumber); }
DWORD FilesVolume::DiskFreeSpace(std::string_view root, QfmDiskSpace* space) {
  return volume_->DiskFreeSpace(root, space);
}
DWORD FilesVolume::VolumeInfo(std::string_view root, std::string* label, std::string* fsName) {
  return volume_->VolumeInfo(root, label, fsName);
}
DWORD FilesVolume::NetworkName(std::uint32_t driveNumber, std::string* name) {
  return volume_->NetworkName(driveNumber, name);
}
std::uint32_t FilesVolume::CurrentDrive() { return volume_->CurrentDrive(); }
std::string FilesVolume::KnownFolder(std::uint32_t folder) { return volume_->KnownFolder(folder); }
std::vector<std::pair<std::string, std::string>> FilesVolume::Macros() { return volume_->Macros(); }

}  // namespace pgr_testhost::files
