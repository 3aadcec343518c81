#include "lib/qfm/qfm_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "lib/qfm/qfm_paths.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

namespace {

constexpr DWORD kQfmVolumeNotConnected = 2250;
constexpr std::size_t kQfmVolumePathMax = 259;  // characters before the terminator
constexpr std::uint64_t kQfmVolumeClusterBytes = 4096;

bool QfmVolumeSameName(const std::string& a, const std::string& b) {
  return pgr::sys::WinCompareNoCaseUtf8(a.data(), a.size(), b.data(), b.size()) == 0;
}

bool QfmVolumeReservedName(const std::string& part) {
  std::string base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static constexpr const char* kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* n : kNames) {
    if (base == n) return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Windows cuts trailing dots and blanks from a name; what the name may not hold is 123.
DWORD QfmVolumeCleanPart(std::string* part, bool wildcardsAllowed) {
  while (!part->empty() && (part->back() == '.' || part->back() == ' ')) part->pop_back();
  if (part->empty()) return ERROR_INVALID_NAME;
  for (const char c : *part) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::strchr("<>:\"|", c)) return ERROR_INVALID_NAME;
    if ((c == '*' || c == '?') && !wildcardsAllowed) return ERROR_INVALID_NAME;
  }
  if (QfmVolumeReservedName(*part)) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

FILETIME QfmVolumeNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return QfmFileTimeFromUnix(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec));
}

std::uint64_t QfmVolumeTicks(const FILETIME& t) {
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

FILETIME QfmVolumeFileTime(std::uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

bool QfmVolumeIsFat(const QfmVolumeDrive& d) { return d.fsName.rfind("FAT", 0) == 0; }

// FAT keeps last-write times in two-second steps; Windows rounds up to the next one.
FILETIME QfmVolumeFatTime(const FILETIME& t) {
  constexpr std::uint64_t kStep = 20000000;
  const std::uint64_t v = QfmVolumeTicks(t);
  return QfmVolumeFileTime((v + kStep - 1) / kStep * kStep);
}

std::vector<std::string> QfmVolumeSortedNames(int fd) {
  std::vector<std::string> names;
  QfmFdListFolder(fd, &names);
  // NTFS lists in the order of its upper-cased names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int c = pgr::sys::WinCompareNoCaseUtf8(a.data(), a.size(), b.data(), b.size());
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

struct QfmVolumeSearch {
  std::vector<std::pair<std::string, std::string>> entries;  // name, real path
  std::vector<std::string> keys;
  QfmVolume::Drive* drive = nullptr;
  std::size_t next = 0;
};

}  // namespace

// A drive path taken apart: the drive, the parts found (in their stored case) and those
// that are not there yet (as given).
struct QfmVolume::Resolved {
  Drive* drive = nullptr;
  std::vector<std::string> parts;
  std::size_t found = 0;  // parts that exist
  std::string real;       // the real path of all parts
  std::string key;        // the meta key of all parts

  bool Exists() const { return found == parts.size(); }
  bool ParentExists() const { return found + 1 >= parts.size(); }
  DWORD Missing() const { return ParentExists() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }
  bool IsRoot() const { return parts.empty(); }
  std::string ParentKey() const {
    const std::size_t cut = key.find_last_of('\\');
    return cut == std::string::npos ? std::string() : key.substr(0, cut);
  }
};

std::vector<QfmVolumeDrive> QfmVolumeStandardDrives(QfmToken networkToken) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  std::vector<QfmVolumeDrive> d(6);
  d[0] = {'C', 3, "System", "NTFS", 5 * kGiB, 2 * kGiB, 305419896u, "", true, 0};
  d[1] = {'D', 3, "Data", "FAT32", 1 * kGiB, 8 * kMiB, 0x0D0D0D0Du, "", true, 0};
  d[2] = {'E', 5, "", "", 0, 0, 0, "", false, 0};
  d[3] = {'F', 2, "USB", "FAT32", 1 * kGiB, 1 * kMiB, 4294967295u, "", true, 0};
  std::string share = "\\\\fileserver\\";
  while (share.size() < 13 + 180) share.push_back(static_cast<char>('a' + share.size() % 26));
  d[4] = {'N', 4, "", "NTFS", 10 * kGiB, 5 * kGiB, 0x4E4E4E4Eu, share, true, networkToken};
  d[5] = {'R', 6, "RAMDISK", "NTFS", 64 * kMiB, 64 * kMiB, 0x52525252u, "", true, 0};
  return d;
}

QfmVolume::QfmVolume(std::string root, std::vector<QfmVolumeDrive> drives)
    : root_(std::move(root)) {
  mkdir(root_.c_str(), 0700);
  mkdir((root_ + "/volumes").c_str(), 0700);
  mkdir((root_ + "/meta").c_str(), 0700);
  for (QfmVolumeDrive& info : drives) {
    auto drive = std::make_unique<Drive>();
    drive->info = std::move(info);
    drive->real = root_ + "/volumes/" + drive->info.letter;
    if (drive->info.hasMedium) mkdir(drive->real.c_str(), 0700);
    std::ifstream in(root_ + "/meta/" + drive->info.letter + ".tsv");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string key, attributes, creation, access;
      if (!std::getline(fields, key, '\t') || !std::getline(fields, attributes, '\t') ||
          !std::getline(fields, creation, '\t') || !std::getline(fields, access)) {
        continue;
      }
      Meta m;
      m.attributes = static_cast<std::uint8_t>(std::stoul(attributes, nullptr, 16));
      m.creation = QfmVolumeFileTime(std::stoull(creation));
      m.lastAccess = QfmVolumeFileTime(std::stoull(access));
      drive->meta[key] = m;
    }
    drives_.push_back(std::move(drive));
  }
  if (DriveOf('C')) {
    CreateFolder("C:\\Users");
    CreateFolder(kQfmVolumeProfile);
    for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "AppData",
                             "AppData\\Local", "AppData\\Local\\Temp", "Documents\\File Box"}) {
      CreateFolder(std::string(kQfmVolumeProfile) + "\\" + name);
    }
    CreateFolder("C:\\ProgramData");
    CreateFolder("C:\\ProgramData\\Pelgar");
  }
}

QfmVolume::~QfmVolume() {
  for (auto& [fd, file] : open_) close(fd);
}

QfmVolume::Drive* QfmVolume::DriveOf(char letter) {
  for (auto& d : drives_) {
    if (d->info.letter == letter) return d.get();
  }
  return nullptr;
}

DWORD QfmVolume::Resolve(std::string_view path, Resolved* out, bool wildcardsAllowed) {
  *out = Resolved{};
  if (pgr::sys::Utf8ToUtf16String(path).size() > kQfmVolumePathMax) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  char letter = 0;
  DWORD error = ERROR_SUCCESS;
  std::vector<std::string> parts;
  if (!QfmSplitPath(path, &letter, &parts, &error)) return error;
  if (!letter) return ERROR_INVALID_NAME;  // a Windows path has its drive
  Drive* drive = DriveOf(letter);
  if (!drive) return ERROR_PATH_NOT_FOUND;
  if (drive->info.onlyToken != 0 && drive->info.onlyToken != QfmCurrentToken()) {
    return ERROR_PATH_NOT_FOUND;
  }
  if (!drive->info.hasMedium) return ERROR_NOT_READY;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const DWORD r = QfmVolumeCleanPart(&parts[i], wildcardsAllowed && i + 1 == parts.size());
    if (r != ERROR_SUCCESS) return r;
  }
  out->drive = drive;
  out->real = drive->real;
  bool present = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    if (present) {
      present = false;
      const int fd = open(out->real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        for (const std::string& n : QfmVolumeSortedNames(fd)) {
          if (QfmVolumeSameName(n, part)) {
            part = n;
            present = true;
            break;
          }
        }
        close(fd);
      }
      if (present) out->found = i + 1;
    }
    out->parts.push_back(part);
    out->real += "/" + part;
    if (!out->key.empty()) out->key += "\\";
    out->key += part;
    if (present && i + 1 < parts.size()) {
      struct stat st {};
      // Only folders lead on; a file on the way is a missing path.
      if (lstat(out->real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        present = false;
        out->found = i;
      }
    }
  }
  return ERROR_SUCCESS;
}

DWORD QfmVolume::ResolveEntry(std::string_view path, Resolved* r, struct stat* st) {
  const DWORD e = Resolve(path, r);
  if (e != ERROR_SUCCESS) return e;
  if (r->IsRoot()) return ERROR_ACCESS_DENIED;
  if (!r->Exists()) return r->Missing();
  if (lstat(r->real.c_str(), st) != 0) return QfmErrnoResult(errno);
  return ERROR_SUCCESS;
}

QfmVolume::Meta QfmVolume::MetaOf(Drive* drive, const std::string& key, const std::string& real) {
  auto it = drive->meta.find(key);
  if (it != drive->meta.end()) return it->second;
  Meta m;
  struct stat st {};
  if (lstat(real.c_str(), &st) == 0) {
    m.attributes = S_ISDIR(st.st_mode) ? 0 : kQfmAttrArchive;
    m.creation =
        QfmFileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    m.lastAccess =
        QfmFileTimeFromUnix(st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec));
  }
  return m;
}

void QfmVolume::SaveMeta(Drive* drive) {
  const std::string name = root_ + "/meta/" + drive->info.letter + ".tsv";
  const std::string temp = name + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [key, m] : drive->meta) {
      char attributes[8];
      std::snprintf(attributes, sizeof attributes, "%02X", m.attributes);
      out << key << '\t' << attributes << '\t' << QfmVolumeTicks(m.creation) << '\t'
          << QfmVolumeTicks(m.lastAccess) << '\n';
    }
  }
  rename(temp.c_str(), name.c_str());
}

DWORD QfmVolume::ShareCheck(const std::string& real, bool read, bool write, bool shareRead,
                            bool shareWrite) const {
  for (const auto& [fd, f] : open_) {
    if (f.real != real) continue;
    if ((read && !f.shareRead) || (write && !f.shareWrite) || (f.read && !shareRead) ||
        (f.write && !shareWrite)) {
      return ERROR_SHARING_VIOLATION;
    }
  }
  return ERROR_SUCCESS;
}

bool QfmVolume::IsOpen(const std::string& realPrefix) const {
  for (const auto& [fd, f] : open_) {
    if (f.real == realPrefix || f.real.rfind(realPrefix + "/", 0) == 0) return true;
  }
  return false;
}

std::string QfmVolume::RealPath(std::string_view path) {
  std::lock_guard lock(lock_);
  Resolved r;
  if (Resolve(path, &r) != ERROR_SUCCESS || !r.Exists()) return {};
  return r.real;
}

std::uint64_t QfmVolume::FreeSpace(char letter) {
  std::lock_guard lock(lock_);
  Drive* d = DriveOf(letter);
  return d ? d->info.free : 0;
}

void QfmVolume::SetFreeSpace(char letter, std::uint64_t free) {
  std::lock_guard lock(lock_);
  if (Drive* d = DriveOf(letter)) d->info.free = free;
}

// --- Listings --------------------------------------------------------------------------

DWORD QfmVolume::FindOpen(std::string_view pattern, void** search, bool* atRoot) {
  std::lock_guard lock(lock_);
  *search = nullptr;
  const std::size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos) return ERROR_INVALID_NAME;
  std::string mask(pattern.substr(cut + 1));
  if (mask.empty()) return ERROR_FILE_NOT_FOUND;
  DWORD r = QfmVolumeCleanPart(&mask, true);
  if (r != ERROR_SUCCESS) return r;
  Resolved folder;
  std::string folderText(pattern.substr(0, cut));
  if (folderText.size() == 2 && folderText[1] == ':') folderText += "\\";
  r = Resolve(folderText, &folder);
  if (r != ERROR_SUCCESS) return r;
  struct stat st {};
  if (!folder.Exists() || lstat(folder.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return ERROR_PATH_NOT_FOUND;
  }
  *atRoot = folder.IsRoot();
  auto s = std::make_unique<QfmVolumeSearch>();
  s->drive = folder.drive;
  if (!folder.IsRoot()) {
    const std::string parentReal = folder.real.substr(0, folder.real.find_last_of('/'));
    s->entries.emplace_back(".", folder.real);
    s->keys.push_back(folder.key);
    s->entries.emplace_back("..", parentReal);
    s->keys.push_back(folder.ParentKey());
  }
  const int fd = open(folder.real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QfmErrnoResult(errno);
  for (const std::string& n : QfmVolumeSortedNames(fd)) {
    s->entries.emplace_back(n, folder.real + "/" + n);
    s->keys.push_back(folder.key.empty() ? n : folder.key + "\\" + n);
  }
  close(fd);
  for (std::size_t i = s->entries.size(); i-- > 0;) {
    if (!QfmWildcardMatch(mask, s->entries[i].first)) {
      s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(i));
      s->keys.erase(s->keys.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  *search = s.release();
  return ERROR_SUCCESS;
}

DWORD QfmVolume::FindNext(void* search, QfmFsEntry* entry) {
  std::lock_guard lock(lock_);
  auto* s = static_cast<QfmVolumeSearch*>(search);
  while (s->next < s->entries.size()) {
    const std::size_t i = s->next++;
    const auto& [name, real] = s->entries[i];
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0) continue;
    const bool isRootDots = name == ".." && s->keys[i].empty();
    const Meta m = isRootDots ? Meta{0, {}, {}} : MetaOf(s->drive, s->keys[i], real);
    entry->name = name;
    entry->attributes = static_cast<std::uint8_t>((m.attributes & kQfmSetAttrMask) |
                                                  (S_ISDIR(st.st_mode) ? kQfmAttrFolder : 0));
    entry->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry->lastWrite =
        QfmFileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    entry->creation = m.creation;
    entry->lastAccess = m.lastAccess;
    return ERROR_SUCCESS;
  }
  return ERROR_NO_MORE_FILES;
}

void QfmVolume::FindClose(void* search) { delete static_cast<QfmVolumeSearch*>(search); }

// --- Files -----------------------------------------------------------------------------

DWORD QfmVolume::OpenResolved(const Resolved& r, QfmOpenMode mode, bool write, QfmFileHandle* file,
                              mode_t createMode) {
  if (r.IsRoot()) return ERROR_ACCESS_DENIED;
  if (!r.ParentExists()) return ERROR_PATH_NOT_FOUND;
  const bool exists = r.Exists();
  bool read = true, shareRead = true, shareWrite = false;
  int flags = 0;
  switch (mode) {
    case QfmOpenMode::kRead:
    case QfmOpenMode::kShared:
      if (!exists) return ERROR_FILE_NOT_FOUND;
      flags = write ? O_RDWR : O_RDONLY;
      shareWrite = mode == QfmOpenMode::kShared;
      break;
    case QfmOpenMode::kCreateAlways:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      write = true;
      shareRead = false;
      break;
    case QfmOpenMode::kOpenAlways:
      flags = O_RDWR | O_CREAT;
      write = true;
      shareRead = false;
      break;
    case QfmOpenMode::kCreateNew:
      if (exists) return ERROR_FILE_EXISTS;
      flags = O_RDWR | O_CREAT | O_EXCL;
      write = true;
      shareRead = false;
      break;
  }
  std::uint64_t oldSize = 0;
  if (exists) {
    struct stat st {};
    if (lstat(r.real.c_str(), &st) != 0) return QfmErrnoResult(errno);
    if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
    oldSize = static_cast<std::uint64_t>(st.st_size);
    const Meta m = MetaOf(r.drive, r.key, r.real);
    if (write && (m.attributes & kQfmAttrReadOnly)) return ERROR_ACCESS_DENIED;
    // Windows will not replace a hidden or system file with a plain one.
    if (mode == QfmOpenMode::kCreateAlways && (m.attributes & (kQfmAttrHidden | kQfmAttrSystem))) {
      return ERROR_ACCESS_DENIED;
    }
  }
  DWORD share = ShareCheck(r.real, read, write, shareRead, shareWrite);
  if (share != ERROR_SUCCESS) return share;
  const int fd = open(r.real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, createMode);
  if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : QfmErrnoResult(errno);
  if (exists && (flags & O_TRUNC)) r.drive->info.free += oldSize;
  if (!exists) {
    Meta m;
    m.creation = m.lastAccess = QfmVolumeNow();
    r.drive->meta[r.key] = m;
    SaveMeta(r.drive);
  }
  OpenFile f;
  f.real = r.real;
  f.drive = r.drive;
  f.key = r.key;
  f.read = read;
  f.write = write;
  f.shareRead = shareRead;
  f.shareWrite = shareWrite;
  open_[fd] = f;
  *file = fd;
  return ERROR_SUCCESS;
}

DWORD QfmVolume::Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) {
  std::lock_guard lock(lock_);
  Resolved r;
  const DWORD e = Resolve(path, &r);
  if (e != ERROR_SUCCESS) return e;
  return OpenResolved(r, mode, write, file);
}

DWORD QfmVolume::CreateLike(std::string_view path, std::string_view modelPath,
                            QfmFileHandle modelFile, QfmFileHandle* file) {
  std::lock_guard lock(lock_);
  std::uint8_t model = kQfmAttrArchive;
  bool haveModel = false;
  if (!modelPath.empty()) {
    Resolved m;
    if (Resolve(modelPath, &m) == ERROR_SUCCESS && m.Exists()) {
      model = MetaOf(m.drive, m.key, m.real).attributes;
      haveModel = true;
    }
  } else if (auto it = open_.find(static_cast<int>(modelFile)); it != open_.end()) {
    model = MetaOf(it->second.drive, it->second.key, it->second.real).attributes;
    haveModel = true;
  }
  const DWORD e = Open(path, QfmOpenMode::kCreateAlways, true, file);
  if (e != ERROR_SUCCESS || !haveModel) return e;
  // The given attributes are the archive bit alone, so the model's take their place.
  const std::uint8_t given = kQfmAttrArchive;
  const auto attributes =
      static_cast<std::uint8_t>((((model ^ given) & 0x87) ^ given) | kQfmAttrArchive);
  OpenFile& f = open_[static_cast<int>(*file)];
  f.drive->meta[f.key].attributes = attributes & kQfmSetAttrMask;
  SaveMeta(f.drive);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                             QfmFileHandle* file) {
  std::lock_guard lock(lock_);
  std::vector<std::string> parts;
  if (!QfmBeneathParts(relative, &parts)) return kQfmCodeOpenWrite;
  std::string path(destination);
  for (const std::string& p : parts) {
    if (!path.empty() && path.back() != '\\') path += "\\";
    path += p;
  }
  Resolved r;
  const DWORD e = Resolve(path, &r);
  if (e != ERROR_SUCCESS) return e;
  // Nothing on the way may be a link, and the end must be a file.
  std::string real = r.drive->real;
  for (const std::string& part : r.parts) {
    real += "/" + part;
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0) break;
    if (S_ISLNK(st.st_mode)) return kQfmCodeOpenWrite;
  }
  if (r.Exists()) {
    struct stat st {};
    if (lstat(r.real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kQfmCodeOpenWrite;
  }
  return OpenResolved(r, create ? QfmOpenMode::kCreateAlways : QfmOpenMode::kRead, true, file);
}

DWORD QfmVolume::CreateTemporary(std::string_view folder, std::string_view name,
                                 QfmFileHandle* file) {
  std::lock_guard lock(lock_);
  std::string path(folder);
  if (path.empty() || path.back() != '\\') path += "\\";
  path += name;
  Resolved r;
  const DWORD e = Resolve(path, &r);
  if (e != ERROR_SUCCESS) return e;
  if (r.Exists()) return ERROR_FILE_EXISTS;
  return OpenResolved(r, QfmOpenMode::kCreateNew, true, file, 0600);
}

DWORD QfmVolume::CommitTemporary(std::string_view tempPath, std::string_view target, bool replace) {
  std::lock_guard lock(lock_);
  Resolved temp, old;
  struct stat st {};
  const DWORD e = ResolveEntry(tempPath, &temp, &st);
  if (e != ERROR_SUCCESS) return e;
  if (chmod(temp.real.c_str(), 0644) != 0) return QfmErrnoResult(errno);
  // The temporary stands for the file it replaces: that file's attributes and creation
  // time pass to it.
  struct stat existing {};
  if (replace && ResolveEntry(target, &old, &existing) == ERROR_SUCCESS &&
      S_ISREG(existing.st_mode)) {
    Meta m = MetaOf(temp.drive, temp.key, temp.real);
    const Meta replaced = MetaOf(old.drive, old.key, old.real);
    m.attributes = replaced.attributes;
    m.creation = replaced.creation;
    temp.drive->meta[temp.key] = m;
  }
  return Move(tempPath, target, replace);
}

DWORD QfmVolume::Close(QfmFileHandle file) {
  std::lock_guard lock(lock_);
  auto it = open_.find(static_cast<int>(file));
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  const int fd = it->first;
  if (it->second.written && QfmVolumeIsFat(it->second.drive->info)) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      const FILETIME rounded = QfmVolumeFatTime(
          QfmFileTimeFromUnix(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)));
      QfmFdSetTimes(fd, nullptr, &rounded);
    }
  }
  open_.erase(it);
  close(fd);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::Read(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count) {
  std::lock_guard lock(lock_);
  auto it = open_.find(static_cast<int>(file));
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  if (!it->second.read) return ERROR_ACCESS_DENIED;
  return QfmFdRead(it->first, buffer, size, count);
}

DWORD QfmVolume::Write(QfmFileHandle file, const void* buffer, std::uint32_t size,
                       std::uint32_t* written) {
  std::lock_guard lock(lock_);
  auto it = open_.find(static_cast<int>(file));
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  if (!it->second.write) return ERROR_ACCESS_DENIED;
  const int fd = it->first;
  struct stat st {};
  if (fstat(fd, &st) != 0) return QfmErrnoResult(errno);
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return QfmErrnoResult(errno);
  const std::uint64_t end = static_cast<std::uint64_t>(position) + size;
  const std::uint64_t current = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t growth = end > current ? end - current : 0;
  Drive* drive = it->second.drive;
  if (growth > drive->info.free) return ERROR_DISK_FULL;
  const DWORD r = QfmFdWrite(fd, buffer, size, written);
  if (r != ERROR_SUCCESS) return r;
  const std::uint64_t reached = static_cast<std::uint64_t>(position) + *written;
  if (reached > current) drive->info.free -= reached - current;
  it->second.written = true;
  return ERROR_SUCCESS;
}

DWORD QfmVolume::Seek(QfmFileHandle file, std::int64_t offset, DWORD method,
                      std::uint64_t* position) {
  std::lock_guard lock(lock_);
  if (!open_.count(static_cast<int>(file))) return ERROR_INVALID_HANDLE;
  return QfmFdSeek(static_cast<int>(file), offset, method, position);
}

DWORD QfmVolume::Size(QfmFileHandle file, std::uint64_t* size) {
  std::lock_guard lock(lock_);
  if (!open_.count(static_cast<int>(file))) return ERROR_INVALID_HANDLE;
  return QfmFdSize(static_cast<int>(file), size);
}

DWORD QfmVolume::SetTimes(QfmFileHandle file, const FILETIME* creation, const FILETIME* lastAccess,
                          const FILETIME* lastWrite) {
  std::lock_guard lock(lock_);
  auto it = open_.find(static_cast<int>(file));
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  OpenFile& f = it->second;
  if (lastWrite && (lastWrite->dwLowDateTime || lastWrite->dwHighDateTime)) {
    const FILETIME t = QfmVolumeIsFat(f.drive->info) ? QfmVolumeFatTime(*lastWrite) : *lastWrite;
    const DWORD r = QfmFdSetTimes(it->first, nullptr, &t);
    if (r != ERROR_SUCCESS) return r;
    // The time is set: closing must not round it again from a later write.
    f.written = false;
  }
  Meta m = MetaOf(f.drive, f.key, f.real);
  if (creation && (creation->dwLowDateTime || creation->dwHighDateTime)) m.creation = *creation;
  if (lastAccess && (lastAccess->dwLowDateTime || lastAccess->dwHighDateTime)) {
    m.lastAccess = *lastAccess;
  }
  f.drive->meta[f.key] = m;
  SaveMeta(f.drive);
  return ERROR_SUCCESS;
}

// --- Names -----------------------------------------------------------------------------

DWORD QfmVolume::GetAttributes(std::string_view path, std::uint8_t* attributes) {
  std::lock_guard lock(lock_);
  Resolved r;
  const DWORD e = Resolve(path, &r);
  if (e != ERROR_SUCCESS) return e;
  if (r.IsRoot()) {
    *attributes = kQfmAttrFolder;
    return ERROR_SUCCESS;
  }
  if (!r.Exists()) return r.Missing();
  struct stat st {};
  if (lstat(r.real.c_str(), &st) != 0) return QfmErrnoResult(errno);
  *attributes =
      static_cast<std::uint8_t>((MetaOf(r.drive, r.key, r.real).attributes & kQfmSetAttrMask) |
                                (S_ISDIR(st.st_mode) ? kQfmAttrFolder : 0));
  return ERROR_SUCCESS;
}

DWORD QfmVolume::SetAttributes(std::string_view path, std::uint8_t attributes) {
  std::lock_guard lock(lock_);
  Resolved r;
  struct stat st {};
  const DWORD e = ResolveEntry(path, &r, &st);
  if (e != ERROR_SUCCESS) return e;
  Meta m = MetaOf(r.drive, r.key, r.real);
  m.attributes = attributes & kQfmSetAttrMask;
  r.drive->meta[r.key] = m;
  SaveMeta(r.drive);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::Delete(std::string_view path) {
  std::lock_guard lock(lock_);
  Resolved r;
  struct stat st {};
  const DWORD e = ResolveEntry(path, &r, &st);
  if (e != ERROR_SUCCESS) return e;
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (MetaOf(r.drive, r.key, r.real).attributes & kQfmAttrReadOnly) return ERROR_ACCESS_DENIED;
  if (IsOpen(r.real)) return ERROR_SHARING_VIOLATION;
  if (unlink(r.real.c_str()) != 0) return QfmErrnoResult(errno);
  if (S_ISREG(st.st_mode)) r.drive->info.free += static_cast<std::uint64_t>(st.st_size);
  r.drive->meta.erase(r.key);
  SaveMeta(r.drive);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::Move(std::string_view from, std::string_view to, bool replace) {
  std::lock_guard lock(lock_);
  Resolved s, t;
  struct stat st {};
  DWORD e = ResolveEntry(from, &s, &st);
  if (e != ERROR_SUCCESS) return e;
  e = Resolve(to, &t);
  if (e != ERROR_SUCCESS) return e;
  if (t.IsRoot()) return ERROR_ACCESS_DENIED;
  if (!t.ParentExists()) return ERROR_PATH_NOT_FOUND;
  const bool folder = S_ISDIR(st.st_mode);
  if (folder && s.drive != t.drive) return ERROR_NOT_SAME_DEVICE;
  if (IsOpen(s.real)) return ERROR_SHARING_VIOLATION;
  // A new name as it was given (an entry renamed onto itself takes the new case).
  std::string targetReal = t.real.substr(0, t.real.find_last_of('/') + 1);
  std::string targetKey = t.ParentKey();
  std::string lastPart;
  {
    char letter = 0;
    DWORD error = ERROR_SUCCESS;
    std::vector<std::string> given;
    QfmSplitPath(to, &letter, &given, &error);
    lastPart = given.back();
    QfmVolumeCleanPart(&lastPart, false);
  }
  targetReal += lastPart;
  targetKey = targetKey.empty() ? lastPart : targetKey + "\\" + lastPart;
  const bool sameEntry = t.Exists() && t.real == s.real;
  if (t.Exists() && !sameEntry) {
    // Replacing takes the existing entry's own name: on this system another case would be
    // a second file beside it.
    targetReal = t.real;
    targetKey = t.key;
  }
  if (t.Exists() && !sameEntry) {
    if (!replace) return ERROR_ALREADY_EXISTS;
    struct stat existing {};
    if (lstat(t.real.c_str(), &existing) != 0) return QfmErrnoResult(errno);
    if (folder || S_ISDIR(existing.st_mode)) return ERROR_ACCESS_DENIED;
    if (MetaOf(t.drive, t.key, t.real).attributes & kQfmAttrReadOnly) return ERROR_ACCESS_DENIED;
    if (IsOpen(t.real)) return ERROR_SHARING_VIOLATION;
  }
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::uint64_t replacedSize = 0;
  if (t.Exists() && !sameEntry) {
    struct stat existing {};
    if (lstat(t.real.c_str(), &existing) == 0)
      replacedSize = static_cast<std::uint64_t>(existing.st_size);
  }
  if (s.drive != t.drive && size > t.drive->info.free + replacedSize) return ERROR_DISK_FULL;
  // Meta entries of the source (and all below a folder) move with it.
  std::vector<std::pair<std::string, Meta>> moved;
  for (auto it = s.drive->meta.begin(); it != s.drive->meta.end();) {
    if (it->first == s.key || it->first.rfind(s.key + "\\", 0) == 0) {
      moved.emplace_back(targetKey + it->first.substr(s.key.size()), it->second);
      it = s.drive->meta.erase(it);
    } else {
      ++it;
    }
  }
  if (!sameEntry && t.Exists()) t.drive->meta.erase(t.key);
  // Windows renames an entry onto its own name in another case; so does this.
  if (rename(s.real.c_str(), targetReal.c_str()) != 0) {
    const int err = errno;
    for (auto& [key, m] : moved) s.drive->meta[s.key + key.substr(targetKey.size())] = m;
    return QfmErrnoResult(err);
  }
  for (auto& [key, m] : moved) t.drive->meta[key] = m;
  if (s.drive != t.drive) {
    s.drive->info.free += size;
    t.drive->info.free = t.drive->info.free + replacedSize - size;
  } else if (replacedSize) {
    t.drive->info.free += replacedSize;
  }
  SaveMeta(s.drive);
  if (t.drive != s.drive) SaveMeta(t.drive);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::CreateFolder(std::string_view path) {
  std::lock_guard lock(lock_);
  Resolved r;
  const DWORD e = Resolve(path, &r);
  if (e != ERROR_SUCCESS) return e;
  if (r.IsRoot() || r.Exists()) return ERROR_ALREADY_EXISTS;
  if (!r.ParentExists()) return ERROR_PATH_NOT_FOUND;
  if (mkdir(r.real.c_str(), 0700) != 0) return QfmErrnoResult(errno);
  Meta m;
  m.attributes = 0;
  m.creation = m.lastAccess = QfmVolumeNow();
  r.drive->meta[r.key] = m;
  SaveMeta(r.drive);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::RemoveFolder(std::string_view path) {
  std::lock_guard lock(lock_);
  Resolved r;
  struct stat st {};
  const DWORD e = ResolveEntry(path, &r, &st);
  if (e != ERROR_SUCCESS) return e;
  if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  if (MetaOf(r.drive, r.key, r.real).attributes & kQfmAttrReadOnly) return ERROR_ACCESS_DENIED;
  if (rmdir(r.real.c_str()) != 0) return QfmErrnoResult(errno);
  r.drive->meta.erase(r.key);
  SaveMeta(r.drive);
  return ERROR_SUCCESS;
}

// --- Drives ----------------------------------------------------------------------------

std::uint32_t QfmVolume::DriveType(std::uint32_t driveNumber) {
  std::lock_guard lock(lock_);
  Drive* d = DriveOf(static_cast<char>('A' + driveNumber));
  if (!d || (d->info.onlyToken != 0 && d->info.onlyToken != QfmCurrentToken())) {
    return kQfmDriveNoRoot;
  }
  return d->info.type;
}

DWORD QfmVolume::DiskFreeSpace(std::string_view root, QfmDiskSpace* space) {
  std::lock_guard lock(lock_);
  Resolved r;
  const DWORD e = Resolve(root, &r);
  if (e != ERROR_SUCCESS) return e;
  space->bytesPerSector = 512;
  space->sectorsPerCluster = kQfmVolumeClusterBytes / 512;
  space->totalClusters = static_cast<DWORD>(r.drive->info.size / kQfmVolumeClusterBytes);
  space->freeClusters = static_cast<DWORD>(r.drive->info.free / kQfmVolumeClusterBytes);
  return ERROR_SUCCESS;
}

DWORD QfmVolume::VolumeInfo(std::string_view root, std::string* label, std::string* fsName) {
  std::lock_guard lock(lock_);
  Resolved r;
  const DWORD e = Resolve(root, &r);
  if (e != ERROR_SUCCESS) return e;
  *label = r.drive->info.label;
  *fsName = r.drive->info.fsName;
  return ERROR_SUCCESS;
}

DWORD QfmVolume::NetworkName(std::uint32_t driveNumber, std::string* name) {
  std::lock_guard lock(lock_);
  Drive* d = DriveOf(static_cast<char>('A' + driveNumber));
  if (!d || d->info.type != kQfmDriveRemote ||
      (d->info.onlyToken != 0 && d->info.onlyToken != QfmCurrentToken())) {
    return kQfmVolumeNotConnected;
  }
  *name = d->info.networkName;
  return ERROR_SUCCESS;
}

std::uint32_t QfmVolume::CurrentDrive() { return 3; }

std::string QfmVolume::KnownFolder(std::uint32_t folder) {
  const std::string profile = kQfmVolumeProfile;
  switch (folder) {
    case 7: return profile;
    case 8: return profile + "\\Documents";
    case 24: return profile + "\\Desktop";
    case 35: return profile + "\\Downloads";
    case 36: return profile + "\\Pictures";
    default: return {};
  }
}

std::vector<std::pair<std::string, std::string>> QfmVolume::Macros() {
  return {{"TEMP", kQfmVolumeTemp},
          {"TMP", kQfmVolumeTemp},
          {"PgrFileBox", kQfmVolumeFileBox},
          {"RootConfig", kQfmVolumeRootConfig},
          {"USERPROFILE", kQfmVolumeProfile}};
}
