#include "platform/sys/file_mapping.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sys/error.h"
#include "platform/sys/folders.h"
#include "platform/sys/handle_table.h"

namespace pgr::sys {
namespace {

class MappingObject : public detail::KernelObject {
 public:
  explicit MappingObject(int fd, std::size_t size, bool writable)
      : fd_(fd), size_(size), writable_(writable) {}
  ~MappingObject() override { ::close(fd_); }
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  bool writable() const { return writable_; }

 private:
  int fd_;
  std::size_t size_;
  bool writable_;
};

std::mutex g_viewsMutex;
std::map<const void*, std::size_t> g_views;

// Names become file names: "Global\X" and "X" stay apart; characters that cannot stand in
// a file name are spelled out.
std::string FileNameFor(const WCHAR* name) {
  std::string out = "mapping-";
  std::u16string text(name);
  if (text.rfind(u"Global\\", 0) == 0) {
    out += "global-";
    text.erase(0, 7);
  } else if (text.rfind(u"Local\\", 0) == 0) {
    text.erase(0, 6);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (char16_t c : text) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u'_' || c == u'.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  return out;
}

bool ValidName(const WCHAR* name) { return name && *name; }

HANDLE Insert(int fd, std::size_t size, bool writable) {
  HANDLE handle = detail::InsertHandle(std::make_shared<MappingObject>(fd, size, writable));
  return handle;
}

HANDLE OpenExisting(const std::string& path, bool writable) {
  const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_size <= 0) {
    // Someone else's file under our name, or not a mapping we made: refuse it.
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return Insert(fd, static_cast<std::size_t>(info.st_size), writable);
}

}  // namespace

std::string MappingFilePath(const WCHAR* name) {
  const std::filesystem::path folder = ProductFolder(Folder::Runtime);
  if (folder.empty() || !ValidName(name)) return {};
  return (folder / FileNameFor(name)).string();
}

SIZE_T MappedViewSize(const void* view) {
  std::lock_guard<std::mutex> lock(g_viewsMutex);
  auto found = g_views.find(view);
  return found == g_views.end() ? 0 : found->second;
}

}  // namespace pgr::sys

using namespace pgr::sys;

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD, DWORD sizeHigh, DWORD sizeLow,
                          const WCHAR* name) {
  const std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
  if (file != INVALID_HANDLE_VALUE || !ValidName(name) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = MappingFilePath(name);
  if (path.empty()) return nullptr;

  if (HANDLE existing = OpenExisting(path, true)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return existing;
  }
  // A new mapping appears at its full size at once: it is made under a temporary name and
  // linked into place, so an opener never sees it half made.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  ::fchmod(fd, 0600);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return nullptr;
  }
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    ::close(fd);
    if (linkError != EEXIST) {
      SetLastErrorFromErrno(linkError);
      return nullptr;
    }
    // Another process made it in between.
    HANDLE existing = OpenExisting(path, true);
    if (existing) SetLastError(ERROR_ALREADY_EXISTS);
    return existing;
  }
  HANDLE handle = Insert(fd, static_cast<std::size_t>(size), true);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD access, BOOL, const WCHAR* name) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = MappingFilePath(name);
  if (path.empty()) return nullptr;
  return OpenExisting(path, (access & FILE_MAP_WRITE) != 0);
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                    SIZE_T bytes) {
  auto object = detail::LookupHandleAs<MappingObject>(mapping);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if ((write && !object->writable()) || offsetHigh != 0 || offsetLow != 0 ||
      bytes > object->size()) {
    SetLastError(write && !object->writable() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::size_t length = bytes ? bytes : object->size();
  void* view = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      object->fd(), 0);
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_viewsMutex);
  g_views[view] = length;
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    auto found = g_views.find(view);
    if (found == g_views.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = found->second;
    g_views.erase(found);
  }
  ::munmap(const_cast<void*>(view), length);
  return TRUE;
}
