#include "lib/rm/json/rm_guest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/rm/json/rm_json_values.h"
#include "lib/rm/json/rm_ops.h"
#include "platform/sys/error.h"

namespace {

constexpr DWORD kErrorHandleEof = 38;

std::u16string Format(const char* format, const std::string& name, long long position = 0) {
  char text[64 + 4096];
  std::snprintf(text, sizeof text, format, name.c_str(), static_cast<int>(position));
  return RmUtf8ToWide(text);
}

std::int32_t LastWinError() { return static_cast<std::int32_t>(WinErrorFromErrno(errno)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Close failures of a written file are write failures.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

void RmWriteGuestPackage(const std::u16string& name, std::int64_t start,
                         const std::vector<std::uint8_t>& bytes, std::int64_t size) {
  const std::string path = RmWideToUtf8(name);
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (file.get() < 0)
    throw RmResponseFailed{Format("Error opening file %s for writing", path), LastWinError()};
  const char* const kPositionFailed = "Error writing file %s at position %i";
  const char* const kWriteFailed = "Error writing writing %s at position %i";
  if (start < 0) throw RmResponseFailed{Format(kPositionFailed, path, start), 131};
  std::size_t length = bytes.size();
  if (start >= size) length = 0;
  else if (static_cast<std::uint64_t>(size - start) < length) length = static_cast<std::size_t>(size - start);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::pwrite(file.get(), bytes.data() + written, length - written,
                               static_cast<off_t>(start) + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::int32_t code = n < 0 ? LastWinError() : static_cast<std::int32_t>(kErrorHandleEof);
      throw RmResponseFailed{Format(kWriteFailed, path, start), code};
    }
    written += static_cast<std::size_t>(n);
  }
  // An older, longer file must not keep its tail behind the Host's bytes.
  struct stat info {};
  if (size >= 0 && ::fstat(file.get(), &info) == 0 && info.st_size > size &&
      ::ftruncate(file.get(), static_cast<off_t>(size)) != 0)
    throw RmResponseFailed{Format(kWriteFailed, path, start), LastWinError()};
  if (!file.Close()) throw RmResponseFailed{Format(kWriteFailed, path, start), LastWinError()};
}

std::vector<std::uint8_t> RmReadGuestPackage(const std::u16string& name, std::int64_t start,
                                             std::size_t most, std::int64_t* size) {
  const std::string path = RmWideToUtf8(name);
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0)
    throw RmRequestFailed{Format("Error opening file %s for reading", path), LastWinError()};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    throw RmRequestFailed{Format("Error opening file %s for reading", path), LastWinError()};
  if (S_ISDIR(info.st_mode))
    throw RmRequestFailed{Format("Error opening file %s for reading", path), 5};
  *size = info.st_size;
  const char* const kReadFailed = "Error reading file %s at position %i";
  std::size_t length = most;
  if (start >= info.st_size) length = 0;
  else if (static_cast<std::uint64_t>(info.st_size - start) < length)
    length = static_cast<std::size_t>(info.st_size - start);
  if (length == 0) throw RmRequestFailed{Format(kReadFailed, path, start), static_cast<std::int32_t>(kErrorHandleEof)};
  std::vector<std::uint8_t> out(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(file.get(), out.data() + got, length - got, static_cast<off_t>(start) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw RmRequestFailed{Format(kReadFailed, path, start), LastWinError()};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) throw RmRequestFailed{Format(kReadFailed, path, start), static_cast<std::int32_t>(kErrorHandleEof)};
  out.resize(got);
  return out;
}
