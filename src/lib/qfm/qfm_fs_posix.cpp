// The file-system layer over this system's own file systems. Every entry is reached
// through its folder's descriptor with links left unfollowed: a walk never enters a
// linked folder (the link lists as a file), and deleting a link removes the link.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_fs_testing.h"
#include "lib/qfm/qfm_paths.h"
#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/folders.h"
#include "platform/sys/shell_folders.h"

namespace {

constexpr DWORD kQfmErrorNotConnected = 2250;

std::atomic<bool> g_qfmPosixNoOpenat2{false};

// A descriptor closed with its owner.
class QfmFd {
 public:
  QfmFd() = default;
  explicit QfmFd(int fd) : fd_(fd) {}
  ~QfmFd() { Reset(); }
  QfmFd(const QfmFd&) = delete;
  QfmFd& operator=(const QfmFd&) = delete;
  QfmFd(QfmFd&& other) noexcept : fd_(other.Release()) {}
  QfmFd& operator=(QfmFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// An entry as its folder's descriptor and its name within it ("" for the folder itself,
// when the path is a drive's root).
struct QfmPosixAt {
  QfmFd folder;
  std::string name;
  std::string local;
};

DWORD QfmPosixLocal(std::string_view path, std::string* local) {
  return QfmPathToLocal(QfmLocalDrives(), path, local);
}

// The folder of the entry is opened (following links on the way: the path is what the
// user or the peer named) and the entry itself is left to the *at call.
DWORD QfmPosixResolve(std::string_view path, QfmPosixAt* at) {
  const DWORD r = QfmPosixLocal(path, &at->local);
  if (r != ERROR_SUCCESS) return r;
  const std::string& local = at->local;
  std::string parent;
  if (local == "/") {
    parent = "/";
    at->name.clear();
  } else {
    const std::size_t cut = local.find_last_of('/');
    parent = cut == 0 ? "/" : local.substr(0, cut);
    at->name = local.substr(cut + 1);
  }
  const int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // A missing or non-folder part on the way is a missing path, as the system says.
    return e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : QfmErrnoResult(e);
  }
  at->folder.Reset(fd);
  return ERROR_SUCCESS;
}

// An existing entry other than a drive's root, with its own status (links unfollowed).
DWORD QfmPosixResolveEntry(std::string_view path, QfmPosixAt* at, struct stat* st) {
  const DWORD r = QfmPosixResolve(path, at);
  if (r != ERROR_SUCCESS) return r;
  if (at->name.empty()) return ERROR_ACCESS_DENIED;
  if (fstatat(at->folder.Get(), at->name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    return QfmErrnoResult(errno);
  }
  return ERROR_SUCCESS;
}

const char* QfmPosixName(const QfmPosixAt& at) { return at.name.empty() ? "" : at.name.c_str(); }
int QfmPosixFlags(const QfmPosixAt& at, int flags) {
  return at.name.empty() ? flags | AT_EMPTY_PATH : flags;
}

bool QfmPosixNobodyWrites(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

DWORD QfmPosixStat(int folder, const char* name, int flags, struct statx* sx) {
  if (statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, sx) != 0) {
    return QfmErrnoResult(errno);
  }
  return ERROR_SUCCESS;
}

FILETIME QfmPosixTime(const struct statx_timestamp& t) {
  return QfmFileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

void QfmPosixEntry(const struct statx& sx, const std::string& name, QfmFsEntry* entry) {
  entry->name = name;
  const mode_t mode = sx.stx_mode;
  std::uint8_t attributes = 0;
  if (S_ISDIR(mode)) {
    attributes = kQfmAttrFolder;
  } else {
    attributes = kQfmAttrArchive;
  }
  if (!S_ISLNK(mode) && QfmPosixNobodyWrites(mode)) attributes |= kQfmAttrReadOnly;
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kQfmAttrHidden;
  entry->attributes = attributes;
  entry->size = S_ISREG(mode) ? sx.stx_size : 0;
  entry->lastWrite = QfmPosixTime(sx.stx_mtime);
  entry->lastAccess = QfmPosixTime(sx.stx_atime);
  entry->creation = (sx.stx_mask & STATX_BTIME) ? QfmPosixTime(sx.stx_btime) : entry->lastWrite;
}

struct QfmPosixSearch {
  QfmFd folder;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// The process's umask, read without changing it (umask() would, for every thread).
mode_t QfmPosixUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

DWORD QfmPosixRegularOnly(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return QfmErrnoResult(errno);
  // A folder, a device or a pipe is never a file to transfer; opening a folder as a file
  // is "access denied" on Windows.
  return S_ISREG(st.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Opens in non-blocking mode, so that a pipe cannot hold the thread, then blocks again.
DWORD QfmPosixOpenAt(const QfmPosixAt& at, int flags, mode_t mode, QfmFileHandle* file) {
  if (at.name.empty()) return ERROR_ACCESS_DENIED;  // a drive's root is no file
  const int fd =
      openat(at.folder.Get(), at.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return QfmErrnoResult(errno);
  QfmFd owned(fd);
  const DWORD r = QfmPosixRegularOnly(fd);
  if (r != ERROR_SUCCESS) return r;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  *file = owned.Release();
  return ERROR_SUCCESS;
}

long QfmPosixOpenat2(int folder, const char* name, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  how.mode = flags & O_CREAT ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return syscall(SYS_openat2, folder, name, &how, sizeof how);
}

// The walk of kernels without openat2: part by part, never through a link.
DWORD QfmPosixWalkBeneath(int folder, const std::vector<std::string>& parts, int flags, mode_t mode,
                          int* out) {
  QfmFd current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!current.Valid()) return QfmErrnoResult(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next =
        openat(current.Get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      struct stat st {};
      if (e == ELOOP || (e == ENOTDIR &&
                         fstatat(current.Get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISLNK(st.st_mode))) {
        return kQfmCodeOpenWrite;
      }
      return e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : QfmErrnoResult(e);
    }
    current.Reset(next);
  }
  const int fd = openat(current.Get(), parts.back().c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) {
    return errno == ELOOP || errno == EISDIR ? kQfmCodeOpenWrite : QfmErrnoResult(errno);
  }
  *out = fd;
  return ERROR_SUCCESS;
}

class QfmPosixFs final : public QfmFsBackend {
 public:
  DWORD FindOpen(std::string_view pattern, void** search, bool* atRoot) override {
    *search = nullptr;
    const std::size_t cut = pattern.find_last_of("\\/");
    if (cut == std::string_view::npos) return ERROR_INVALID_NAME;
    const std::string_view mask = pattern.substr(cut + 1);
    std::string_view folderText = pattern.substr(0, cut);
    if (folderText.empty()) folderText = "/";
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(folderText, &at);
    if (r != ERROR_SUCCESS) return r;
    const QfmDrive* drive = QfmLocalDrives().Holding(at.local);
    *atRoot = drive && drive->root == at.local;
    QfmFd folder(at.name.empty() ? openat(at.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : openat(at.folder.Get(), at.name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid()) {
      const int e = errno;
      // A link in the folder's place is not followed: the folder is not there for us.
      return e == ELOOP || e == ENOTDIR || e == ENOENT ? ERROR_PATH_NOT_FOUND : QfmErrnoResult(e);
    }
    auto s = std::make_unique<QfmPosixSearch>();
    std::vector<std::string> names;
    r = QfmFdListFolder(folder.Get(), &names);
    if (r != ERROR_SUCCESS) return r;
    if (!*atRoot) {
      s->names.emplace_back(".");
      s->names.emplace_back("..");
    }
    for (std::string& n : names) s->names.push_back(std::move(n));
    std::erase_if(s->names, [&](const std::string& n) { return !QfmWildcardMatch(mask, n); });
    s->folder = std::move(folder);
    *search = s.release();
    return ERROR_SUCCESS;
  }

  DWORD FindNext(void* search, QfmFsEntry* entry) override {
    auto* s = static_cast<QfmPosixSearch*>(search);
    while (s->next < s->names.size()) {
      const std::string& name = s->names[s->next++];
      struct statx sx {};
      const DWORD r = name == "." ? QfmPosixStat(s->folder.Get(), "", AT_EMPTY_PATH, &sx)
                                  : QfmPosixStat(s->folder.Get(), name.c_str(), 0, &sx);
      if (r == ERROR_FILE_NOT_FOUND) continue;  // gone since the listing was read
      if (r != ERROR_SUCCESS) return r;
      QfmPosixEntry(sx, name, entry);
      return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_FILES;
  }

  void FindClose(void* search) override { delete static_cast<QfmPosixSearch*>(search); }

  DWORD Open(std::string_view path, QfmOpenMode mode, bool write, QfmFileHandle* file) override {
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(path, &at);
    if (r != ERROR_SUCCESS) return r;
    int flags = 0;
    switch (mode) {
      case QfmOpenMode::kRead:
      case QfmOpenMode::kShared: flags = write ? O_RDWR : O_RDONLY; break;
      case QfmOpenMode::kCreateAlways: flags = O_RDWR | O_CREAT | O_TRUNC; break;
      case QfmOpenMode::kOpenAlways: flags = O_RDWR | O_CREAT; break;
      case QfmOpenMode::kCreateNew: flags = O_RDWR | O_CREAT | O_EXCL; break;
    }
    if ((flags & O_ACCMODE) != O_RDONLY && !at.name.empty()) {
      // The read-only attribute holds for everyone, the administrator included.
      struct statx sx {};
      if (QfmPosixStat(at.folder.Get(), at.name.c_str(), 0, &sx) == ERROR_SUCCESS &&
          S_ISREG(sx.stx_mode) && QfmPosixNobodyWrites(sx.stx_mode) &&
          mode != QfmOpenMode::kCreateNew) {
        return ERROR_ACCESS_DENIED;
      }
    }
    r = QfmPosixOpenAt(at, flags, 0666, file);
    if (r == ERROR_ALREADY_EXISTS && mode == QfmOpenMode::kCreateNew) return ERROR_FILE_EXISTS;
    return r;
  }

  DWORD CreateLike(std::string_view path, std::string_view modelPath, QfmFileHandle modelFile,
                   QfmFileHandle* file) override {
    struct stat model {};
    bool haveModel = false;
    if (!modelPath.empty()) {
      QfmPosixAt at;
      if (QfmPosixResolve(modelPath, &at) == ERROR_SUCCESS &&
          fstatat(at.folder.Get(), QfmPosixName(at), &model,
                  QfmPosixFlags(at, AT_SYMLINK_NOFOLLOW)) == 0) {
        haveModel = S_ISREG(model.st_mode);
      }
    } else if (modelFile != kQfmInvalidFile) {
      haveModel = fstat(static_cast<int>(modelFile), &model) == 0 && S_ISREG(model.st_mode);
    }
    const DWORD r = Open(path, QfmOpenMode::kCreateAlways, true, file);
    if (r != ERROR_SUCCESS || !haveModel) return r;
    // The permissions only: set-id bits never pass from one file to another.
    if (fchmod(static_cast<int>(*file), model.st_mode & 0777) != 0) {
      const int e = errno;
      close(static_cast<int>(*file));
      *file = kQfmInvalidFile;
      return QfmErrnoResult(e);
    }
    return ERROR_SUCCESS;
  }

  DWORD OpenBeneath(std::string_view destination, std::string_view relative, bool create,
                    QfmFileHandle* file) override {
    std::vector<std::string> parts;
    if (!QfmBeneathParts(relative, &parts)) return kQfmCodeOpenWrite;
    std::string joined;
    for (const std::string& p : parts) {
      if (!joined.empty()) joined.push_back('/');
      joined += p;
    }
    std::string local;
    DWORD r = QfmPosixLocal(destination, &local);
    if (r != ERROR_SUCCESS) return r;
    QfmFd folder(open(local.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
      return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : QfmErrnoResult(errno);
    }
    const int flags =
        O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT | O_TRUNC : 0);
    int fd = -1;
    bool walked = g_qfmPosixNoOpenat2.load();
    if (!walked) {
      const long got = QfmPosixOpenat2(folder.Get(), joined.c_str(), flags, 0666);
      if (got >= 0) {
        fd = static_cast<int>(got);
      } else if (errno == ENOSYS) {
        walked = true;
      } else if (errno == EXDEV || errno == ELOOP || errno == EISDIR) {
        return kQfmCodeOpenWrite;
      } else {
        return QfmErrnoResult(errno);
      }
    }
    if (walked) {
      r = QfmPosixWalkBeneath(folder.Get(), parts, flags, 0666, &fd);
      if (r != ERROR_SUCCESS) return r;
    }
    QfmFd owned(fd);
    if (QfmPosixRegularOnly(fd) != ERROR_SUCCESS) return kQfmCodeOpenWrite;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = owned.Release();
    return ERROR_SUCCESS;
  }

  DWORD CreateTemporary(std::string_view folder, std::string_view name,
                        QfmFileHandle* file) override {
    std::string local;
    DWORD r = QfmPosixLocal(folder, &local);
    if (r != ERROR_SUCCESS) return r;
    QfmFd dir(open(local.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) {
      return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : QfmErrnoResult(errno);
    }
    const std::string n(name);
    const int fd =
        openat(dir.Get(), n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : QfmErrnoResult(errno);
    *file = fd;
    return ERROR_SUCCESS;
  }

  DWORD CommitTemporary(std::string_view tempPath, std::string_view target, bool replace) override {
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(tempPath, &at);
    if (r != ERROR_SUCCESS) return r;
    QfmFd fd(at.name.empty() ? -1
                             : openat(at.folder.Get(), at.name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return at.name.empty() ? ERROR_ACCESS_DENIED : QfmErrnoResult(errno);
    r = QfmPosixRegularOnly(fd.Get());
    if (r != ERROR_SUCCESS) return r;
    // A file it replaces keeps its permissions; a new one gets the usual ones.
    mode_t mode = 0666 & ~QfmPosixUmask();
    QfmPosixAt old;
    struct stat existing {};
    if (replace && QfmPosixResolveEntry(target, &old, &existing) == ERROR_SUCCESS &&
        S_ISREG(existing.st_mode)) {
      mode = existing.st_mode & 0777;
    }
    if (fchmod(fd.Get(), mode) != 0) return QfmErrnoResult(errno);
    return Move(tempPath, target, replace);
  }

  DWORD Close(QfmFileHandle file) override {
    if (close(static_cast<int>(file)) != 0 && errno != EINTR) return QfmErrnoResult(errno);
    return ERROR_SUCCESS;
  }

  DWORD Read(QfmFileHandle file, void* buffer, std::uint32_t size, std::uint32_t* count) override {
    return QfmFdRead(static_cast<int>(file), buffer, size, count);
  }
  DWORD Write(QfmFileHandle file, const void* buffer, std::uint32_t size,
              std::uint32_t* written) override {
    return QfmFdWrite(static_cast<int>(file), buffer, size, written);
  }
  DWORD Seek(QfmFileHandle file, std::int64_t offset, DWORD method,
             std::uint64_t* position) override {
    return QfmFdSeek(static_cast<int>(file), offset, method, position);
  }
  DWORD Size(QfmFileHandle file, std::uint64_t* size) override {
    return QfmFdSize(static_cast<int>(file), size);
  }
  DWORD SetTimes(QfmFileHandle file, const FILETIME* /*creation*/, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) override {
    return QfmFdSetTimes(static_cast<int>(file), lastAccess, lastWrite);
  }

  DWORD GetAttributes(std::string_view path, std::uint8_t* attributes) override {
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(path, &at);
    if (r != ERROR_SUCCESS) return r;
    struct statx sx {};
    r = QfmPosixStat(at.folder.Get(), QfmPosixName(at), at.name.empty() ? AT_EMPTY_PATH : 0, &sx);
    if (r != ERROR_SUCCESS) return r;
    QfmFsEntry entry;
    QfmPosixEntry(sx, at.name, &entry);
    *attributes = entry.attributes;
    return ERROR_SUCCESS;
  }

  DWORD SetAttributes(std::string_view path, std::uint8_t attributes) override {
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(path, &at);
    if (r != ERROR_SUCCESS) return r;
    struct stat st {};
    if (fstatat(at.folder.Get(), QfmPosixName(at), &st, QfmPosixFlags(at, AT_SYMLINK_NOFOLLOW)) !=
        0) {
      return QfmErrnoResult(errno);
    }
    // Only the read-only bit has a counterpart here (hidden is a name's leading dot,
    // system and archive have none); a link keeps no permissions of its own.
    if (S_ISLNK(st.st_mode) || at.name.empty()) return ERROR_SUCCESS;
    mode_t mode = st.st_mode & 07777;
    if (attributes & kQfmAttrReadOnly) {
      mode &= ~static_cast<mode_t>(0222);
    } else if (QfmPosixNobodyWrites(mode)) {
      mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777)) return ERROR_SUCCESS;
    if (fchmodat(at.folder.Get(), at.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
      return QfmErrnoResult(errno);
    }
    return ERROR_SUCCESS;
  }

  DWORD Delete(std::string_view path) override {
    QfmPosixAt at;
    struct stat st {};
    const DWORD r = QfmPosixResolveEntry(path, &at, &st);
    if (r != ERROR_SUCCESS) return r;
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (S_ISREG(st.st_mode) && QfmPosixNobodyWrites(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (unlinkat(at.folder.Get(), at.name.c_str(), 0) != 0) return QfmErrnoResult(errno);
    return ERROR_SUCCESS;
  }

  DWORD Move(std::string_view from, std::string_view to, bool replace) override {
    QfmPosixAt source, target;
    struct stat st {};
    DWORD r = QfmPosixResolveEntry(from, &source, &st);
    if (r != ERROR_SUCCESS) return r;
    r = QfmPosixResolve(to, &target);
    if (r != ERROR_SUCCESS) return r;
    if (target.name.empty()) return ERROR_ACCESS_DENIED;
    if (replace) {
      // A folder is never replaced, as on Windows.
      struct stat existing {};
      if (fstatat(target.folder.Get(), target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
          (S_ISDIR(existing.st_mode) || S_ISDIR(st.st_mode))) {
        return ERROR_ACCESS_DENIED;
      }
      if (renameat(source.folder.Get(), source.name.c_str(), target.folder.Get(),
                   target.name.c_str()) != 0) {
        return QfmErrnoResult(errno);
      }
      return ERROR_SUCCESS;
    }
    if (renameat2(source.folder.Get(), source.name.c_str(), target.folder.Get(),
                  target.name.c_str(), RENAME_NOREPLACE) == 0) {
      return ERROR_SUCCESS;
    }
    if (errno != EINVAL || S_ISDIR(st.st_mode)) return QfmErrnoResult(errno);
    // A file system without the no-replace rename: a new link fails on a taken name just
    // as well, and the old name goes after it.
    if (linkat(source.folder.Get(), source.name.c_str(), target.folder.Get(), target.name.c_str(),
               0) != 0) {
      return QfmErrnoResult(errno);
    }
    unlinkat(source.folder.Get(), source.name.c_str(), 0);
    return ERROR_SUCCESS;
  }

  DWORD CreateFolder(std::string_view path) override {
    QfmPosixAt at;
    DWORD r = QfmPosixResolve(path, &at);
    if (r != ERROR_SUCCESS) return r;
    if (at.name.empty()) return ERROR_ALREADY_EXISTS;
    if (mkdirat(at.folder.Get(), at.name.c_str(), 0777) != 0) return QfmErrnoResult(errno);
    return ERROR_SUCCESS;
  }

  DWORD RemoveFolder(std::string_view path) override {
    QfmPosixAt at;
    struct stat st {};
    const DWORD r = QfmPosixResolveEntry(path, &at, &st);
    if (r != ERROR_SUCCESS) return r;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    if (unlinkat(at.folder.Get(), at.name.c_str(), AT_REMOVEDIR) != 0) {
      return QfmErrnoResult(errno);
    }
    return ERROR_SUCCESS;
  }

  std::uint32_t DriveType(std::uint32_t driveNumber) override {
    const QfmDrive* d = QfmLocalDrives().Find(static_cast<char>('A' + driveNumber));
    if (!d) return kQfmDriveNoRoot;
    if (d->fsType == "tmpfs" || d->fsType == "ramfs")
      return d->letter == 'C' ? kQfmDriveFixed : kQfmDriveRam;
    return d->type;
  }

  DWORD DiskFreeSpace(std::string_view root, QfmDiskSpace* space) override {
    std::string local;
    const DWORD r = QfmPosixLocal(root, &local);
    if (r != ERROR_SUCCESS) return r;
    struct statvfs vfs {};
    if (statvfs(local.c_str(), &vfs) != 0) return QfmErrnoResult(errno);
    std::uint64_t clusterBytes = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    std::uint64_t total = vfs.f_blocks, free = vfs.f_bavail;
    // The system's counts are 32-bit: bigger clusters keep the totals right.
    while (total > 0xFFFFFFFFu) {
      total /= 2;
      free /= 2;
      clusterBytes *= 2;
    }
    space->bytesPerSector = 512;
    space->sectorsPerCluster = static_cast<DWORD>(clusterBytes < 512 ? 1 : clusterBytes / 512);
    space->totalClusters = static_cast<DWORD>(total);
    space->freeClusters = static_cast<DWORD>(free);
    return ERROR_SUCCESS;
  }

  DWORD VolumeInfo(std::string_view root, std::string* label, std::string* fsName) override {
    std::string local;
    const DWORD r = QfmPosixLocal(root, &local);
    if (r != ERROR_SUCCESS) return r;
    const QfmDrive* d = QfmLocalDrives().Holding(local);
    if (!d) return ERROR_PATH_NOT_FOUND;
    // The mount's folder name is what the user knows a mounted disk by.
    label->clear();
    if (d->root != "/") *label = d->root.substr(d->root.find_last_of('/') + 1);
    *fsName = d->fsType;
    return ERROR_SUCCESS;
  }

  DWORD NetworkName(std::uint32_t driveNumber, std::string* name) override {
    const QfmDrive* d = QfmLocalDrives().Find(static_cast<char>('A' + driveNumber));
    if (!d || d->type != kQfmDriveRemote) return kQfmErrorNotConnected;
    std::string source = d->source;
    // "server:/export" of NFS as "//server/export"; then the Windows separators.
    const std::size_t colon = source.find(":/");
    if (colon != std::string::npos && source.rfind("//", 0) != 0) {
      source = "//" + source.substr(0, colon) + source.substr(colon + 1);
    }
    for (char& c : source) {
      if (c == '/') c = '\\';
    }
    *name = source;
    return ERROR_SUCCESS;
  }

  std::uint32_t CurrentDrive() override {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) return 3;
    const QfmDrive* d = QfmLocalDrives().Holding(buffer);
    return d ? static_cast<std::uint32_t>(d->letter - 'A' + 1) : 3;
  }

  std::string KnownFolder(std::uint32_t folder) override {
    const KNOWNFOLDERID* id = nullptr;
    switch (folder) {
      case 7: id = &FOLDERID_Profile; break;
      case 8: id = &FOLDERID_Documents; break;
      case 24: id = &FOLDERID_Desktop; break;
      case 35: id = &FOLDERID_Downloads; break;
      case 36: id = &FOLDERID_Pictures; break;
      default: return {};
    }
    WCHAR* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string local;
    if (hr == S_OK && path) {
      std::u16string_view text(path);
      local = pgr::sys::Utf16ToUtf8String(text);
    }
    CoTaskMemFree(path);
    std::string peer;
    if (local.empty() || QfmPathToPeer(QfmLocalDrives(), local, &peer) != ERROR_SUCCESS) return {};
    return peer;
  }

  std::vector<std::pair<std::string, std::string>> Macros() override {
    std::vector<std::pair<std::string, std::string>> out;
    std::string peer;
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length > 0 && length <= MAX_PATH) {
      std::string local = pgr::sys::Utf16ToUtf8String(std::u16string_view(temp, length));
      if (local.size() > 1 && local.back() == '/') local.pop_back();
      if (QfmPathToPeer(QfmLocalDrives(), local, &peer) == ERROR_SUCCESS)
        out.emplace_back("TEMP", peer);
    }
    const std::filesystem::path config = pgr::sys::ProductFolder(pgr::sys::Folder::Config);
    if (!config.empty() &&
        QfmPathToPeer(QfmLocalDrives(), config.string(), &peer) == ERROR_SUCCESS) {
      out.emplace_back("RootConfig", peer + "\\");
    }
    WCHAR* environment = GetEnvironmentStringsW();
    for (const WCHAR* p = environment; p && *p;) {
      const std::u16string_view entry(p);
      const std::size_t equals = entry.find(u'=', 1);
      if (equals != std::u16string_view::npos) {
        out.emplace_back(pgr::sys::Utf16ToUtf8String(entry.substr(0, equals)),
                         pgr::sys::Utf16ToUtf8String(entry.substr(equals + 1)));
      }
      p += entry.size() + 1;
    }
    FreeEnvironmentStringsW(environment);
    return out;
  }
};

}  // namespace

QfmFsBackend& QfmPosixBackend() {
  static QfmPosixFs backend;
  return backend;
}

void QfmFsTestingWalkWithoutOpenat2(bool on) { g_qfmPosixNoOpenat2.store(on); }
