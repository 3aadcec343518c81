#include "platform/sys/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

extern char** environ;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 100-nanosecond units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;

std::size_t Length16(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Null names are a caller's fault (87), empty ones name nothing (3), and a name that is
// not valid UTF-16 has no file-system form (123).
bool PathArgument(const WCHAR* name, std::string* out) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::size_t n = Length16(name);
  if (n == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, static_cast<int>(n),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  out->resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, static_cast<int>(n), out->data(), size,
                      nullptr, nullptr);
  return true;
}

bool Utf16Of(const char* text, std::size_t length, std::u16string* out) {
  out->clear();
  if (length == 0) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                    nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out->data(),
                      n);
  return true;
}

std::string ParentOf(const std::string& path) {
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : parent.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The system tells a missing entry (2) from a missing folder on the way to it (3).
DWORD MissingError(const std::string& path) {
  struct stat st {};
  const std::string parent = ParentOf(path);
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorOf(int errnum, const std::string& path) {
  if (errnum == ENOENT) return MissingError(path);
  return WinErrorFromErrno(errnum);
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool CopyData(int in, int out) {
  bool plain = false;
  for (;;) {
    if (!plain) {
      const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EBADF) {
        return false;
      }
      plain = true;  // the offsets stand where the failed call left them
    }
    char buffer[65536];
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Puts a finished temporary file in place of `to`; without replacing, an existing
// target stays and gives ERROR_FILE_EXISTS.
DWORD Publish(const std::string& temporary, const std::string& to, bool failIfExists) {
  if (!failIfExists) {
    return rename(temporary.c_str(), to.c_str()) == 0 ? ERROR_SUCCESS : ErrorOf(errno, to);
  }
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ERROR_SUCCESS;
  }
  if (errno == EEXIST) return ERROR_FILE_EXISTS;
  if (errno != EINVAL && errno != ENOSYS) return ErrorOf(errno, to);
  // File systems without the no-replace rename: a link cannot replace either.
  if (link(temporary.c_str(), to.c_str()) != 0) {
    return errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOf(errno, to);
  }
  unlink(temporary.c_str());
  return ERROR_SUCCESS;
}

// The copy of CopyFileW and of a move across file systems. Returns the Windows error.
DWORD CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists) {
  // Non-blocking so that opening a FIFO by mistake cannot hang the caller.
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return errno == EISDIR ? ERROR_ACCESS_DENIED : ErrorOf(errno, from);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closeIn{in};
  struct stat source {};
  if (fstat(in, &source) != 0) return WinErrorFromErrno(errno);
  if (!S_ISREG(source.st_mode)) return ERROR_ACCESS_DENIED;
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);

  struct stat target {};
  if (stat(to.c_str(), &target) == 0) {
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (S_ISDIR(target.st_mode)) return ERROR_ACCESS_DENIED;
    if ((target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return ERROR_ACCESS_DENIED;
  } else if (errno != ENOENT) {
    return WinErrorFromErrno(errno);
  }

  const std::string folder = ParentOf(to);
  std::string temporary = folder + "/." + LastPart(to) + ".pgr-XXXXXX";
  if (LastPart(temporary).size() > 255) temporary = folder + "/.pgr-copy-XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno);

  DWORD error = ERROR_SUCCESS;
  if (!CopyData(in, out)) error = WinErrorFromErrno(errno);
  if (error == ERROR_SUCCESS) {
    fchmod(out, source.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
    // Windows keeps the source's last write time on the copy.
    const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0 && error == ERROR_SUCCESS) error = WinErrorFromErrno(errno);
  if (error == ERROR_SUCCESS) error = Publish(temporary, to, failIfExists);
  if (error != ERROR_SUCCESS) unlink(temporary.c_str());
  return error;
}

FILETIME FileTimeOf(std::int64_t seconds, std::uint32_t nanoseconds) {
  std::int64_t ticks = seconds * kTicksPerSecond + nanoseconds / 100 + kEpochDifference;
  if (ticks < 0) ticks = 0;
  const auto value = static_cast<std::uint64_t>(ticks);
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

timespec TimespecOf(const FILETIME& time) {
  const std::uint64_t value =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const std::int64_t ticks = static_cast<std::int64_t>(value) - kEpochDifference;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

bool IsZero(const FILETIME* time) {
  return !time || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0);
}

}  // namespace

PGR_SYS_API BOOL MoveFileExW(const WCHAR* existing, const WCHAR* newName, DWORD flags) {
  std::string from, to;
  if (!PathArgument(existing, &from) || !PathArgument(newName, &to)) return FALSE;
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;

  struct stat source {};
  if (lstat(from.c_str(), &source) != 0) return Fail(ErrorOf(errno, from));
  const bool folder = S_ISDIR(source.st_mode);
  struct stat target {};
  if (lstat(to.c_str(), &target) == 0 &&
      (target.st_dev != source.st_dev || target.st_ino != source.st_ino)) {
    if (folder) return Fail(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }

  int rc;
  if (replace) {
    rc = rename(from.c_str(), to.c_str());
  } else {
    rc = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system lacks the no-replace rename; the check above stands in for it.
      rc = rename(from.c_str(), to.c_str());
    }
  }
  if (rc != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV) return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorOf(errno, to));
    if (folder || !S_ISREG(source.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) {
      return Fail(ERROR_NOT_SAME_DEVICE);
    }
    const DWORD error = CopyRegularFile(from, to, !replace);
    if (error != ERROR_SUCCESS) return Fail(error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error);
    unlink(from.c_str());
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return TRUE;
}

PGR_SYS_API BOOL MoveFileW(const WCHAR* existing, const WCHAR* newName) {
  return MoveFileExW(existing, newName, MOVEFILE_COPY_ALLOWED);
}

PGR_SYS_API BOOL CopyFileW(const WCHAR* existing, const WCHAR* newName, BOOL failIfExists) {
  std::string from, to;
  if (!PathArgument(existing, &from) || !PathArgument(newName, &to)) return FALSE;
  const DWORD error = CopyRegularFile(from, to, failIfExists != FALSE);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

PGR_SYS_API BOOL DeleteFileW(const WCHAR* name) {
  std::string path;
  if (!PathArgument(name, &path)) return FALSE;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(ErrorOf(errno, path));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return Fail(ErrorOf(errno, path));
  return TRUE;
}

PGR_SYS_API BOOL RemoveDirectoryW(const WCHAR* path) {
  std::string narrow;
  if (!PathArgument(path, &narrow)) return FALSE;
  struct stat st {};
  if (lstat(narrow.c_str(), &st) != 0) return Fail(ErrorOf(errno, narrow));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (rmdir(narrow.c_str()) != 0) {
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                      : ErrorOf(errno, narrow));
  }
  return TRUE;
}

namespace {

std::string TemporaryFolder() {
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') {
      std::string folder = value;
      if (folder.back() != '/') folder += '/';
      return folder;
    }
  }
  return "/tmp/";
}

}  // namespace

PGR_SYS_API DWORD GetTempPathW(DWORD size, WCHAR* buffer) {
  std::u16string wide;
  const std::string folder = TemporaryFolder();
  if (!Utf16Of(folder.data(), folder.size(), &wide)) wide = u"/tmp/";
  if (!buffer || wide.size() >= size) return static_cast<DWORD>(wide.size() + 1);
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

PGR_SYS_API UINT GetTempFileNameW(const WCHAR* folder, const WCHAR* prefix, UINT unique,
                                  WCHAR* tempFileName) {
  std::string path;
  if (!tempFileName || !PathArgument(folder, &path)) {
    if (!tempFileName) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string front;
  if (prefix) {
    for (std::size_t i = 0; i < 3 && prefix[i]; ++i) front += prefix[i];
    // A prefix cut inside a surrogate pair keeps only whole characters.
    if (!front.empty() && front.back() >= 0xD800 && front.back() <= 0xDBFF) front.pop_back();
  }
  std::string narrowPrefix;
  if (!front.empty()) {
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, front.data(),
                                      static_cast<int>(front.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    narrowPrefix.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, front.data(), static_cast<int>(front.size()),
                        narrowPrefix.data(), n, nullptr, nullptr);
  }
  if (path.back() != '/') path += '/';
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }

  std::string name = path + narrowPrefix;
  UINT result = unique;
  if (unique == 0) {
    name += "XXXXXX.tmp";
    std::u16string check;
    if (!Utf16Of(name.data(), name.size(), &check) || check.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    const int fd = mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY : WinErrorFromErrno(errno));
      return 0;
    }
    close(fd);
    // A number made from the random part, never 0, for callers that test the result.
    result = 0;
    for (std::size_t i = name.size() - 10; i < name.size() - 4; ++i) {
      result = result * 31 + static_cast<unsigned char>(name[i]);
    }
    result = (result & 0xFFFF) ? (result & 0xFFFF) : 1;
  } else {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", unique & 0xFFFF);
    name += digits;
    name += ".tmp";
  }
  std::u16string wide;
  if (!Utf16Of(name.data(), name.size(), &wide) || wide.size() >= MAX_PATH) {
    if (unique == 0) unlink(name.c_str());
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::memcpy(tempFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return result;
}

PGR_SYS_API WCHAR* GetEnvironmentStringsW() {
  std::u16string block;
  std::u16string entry;
  for (char** p = environ; p && *p; ++p) {
    const std::size_t length = std::strlen(*p);
    if (length == 0 || !Utf16Of(*p, length, &entry)) continue;
    block += entry;
    block += u'\0';
  }
  block += u'\0';
  if (block.size() == 1) block += u'\0';
  auto* copy = static_cast<WCHAR*>(std::malloc(block.size() * sizeof(WCHAR)));
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, block.data(), block.size() * sizeof(WCHAR));
  return copy;
}

PGR_SYS_API BOOL FreeEnvironmentStringsW(WCHAR* block) {
  std::free(block);
  return TRUE;
}

namespace pgr::sys {

PGR_SYS_API BOOL GetFileTimes(const WCHAR* path, FILETIME* creation, FILETIME* lastAccess,
                              FILETIME* lastWrite) {
  std::string narrow;
  if (!PathArgument(path, &narrow)) return FALSE;
  struct statx info {};
  if (statx(AT_FDCWD, narrow.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    return Fail(ErrorOf(errno, narrow));
  }
  if (creation) {
    *creation = (info.stx_mask & STATX_BTIME)
                    ? FileTimeOf(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                    : FileTimeOf(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  }
  if (lastAccess) *lastAccess = FileTimeOf(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  if (lastWrite) *lastWrite = FileTimeOf(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  return TRUE;
}

PGR_SYS_API BOOL SetFileTimes(const WCHAR* path, const FILETIME* /*creation*/,
                              const FILETIME* lastAccess, const FILETIME* lastWrite) {
  std::string narrow;
  if (!PathArgument(path, &narrow)) return FALSE;
  // A zero time means "leave it", as a null pointer does.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (!IsZero(lastAccess)) times[0] = TimespecOf(*lastAccess);
  if (!IsZero(lastWrite)) times[1] = TimespecOf(*lastWrite);
  if (utimensat(AT_FDCWD, narrow.c_str(), times, 0) != 0) return Fail(ErrorOf(errno, narrow));
  return TRUE;
}

}  // namespace pgr::sys
