#include "lib/kx/kx_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/os_folders.h"
#include "lib/base/os_heap.h"
#include "lib/kx/kx_system_internal.h"
#include "platform/sys/error.h"
#include "platform/sys/file_ops.h"
#include "platform/sys/file_system.h"

using kx_detail::EqualsNoCase;
using kx_detail::IsSeparator;
using kx_detail::NarrowPath;
using kx_detail::Str;
using kx_detail::Utf16Of;

namespace {

// One directory entry as the walks below see it: links are never followed.
struct Entry {
  std::string name;
  bool folder;
};

bool ListFolder(const std::string& folder, std::vector<Entry>* entries) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
    return false;
  }
  while (const dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    bool isFolder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = lstat((folder + "/" + d->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back({d->d_name, isFolder});
  }
  closedir(dir);
  return true;
}

bool ExtensionMatches(const std::string& name, const std::u16string& extension) {
  if (extension.empty()) return true;
  const std::size_t dot = name.rfind('.');
  const std::u16string own = dot == std::string::npos ? std::u16string()
                                                      : Utf16Of(name.substr(dot + 1));
  return EqualsNoCase(own, extension);
}

bool DeleteTree(const std::string& folder, const std::u16string& extension) {
  std::vector<Entry> entries;
  if (!ListFolder(folder, &entries)) return false;
  bool ok = true;
  DWORD firstError = ERROR_SUCCESS;
  for (const Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.folder) {
      if (!DeleteTree(path, extension)) {
        ok = false;
        if (firstError == ERROR_SUCCESS) firstError = GetLastError();
      }
      // A folder that still holds what the filter left stays.
      rmdir(path.c_str());
    } else if (ExtensionMatches(e.name, extension) && unlink(path.c_str()) != 0) {
      ok = false;
      if (firstError == ERROR_SUCCESS) firstError = WinErrorFromErrno(errno);
    }
  }
  if (!ok) SetLastError(firstError);
  return ok;
}

struct Stat {
  bool exists = false;
  bool folder = false;
};
Stat LinkStat(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

bool MoveEntry(const std::string& from, const std::string& to);

bool MoveContents(const std::string& from, const std::string& to) {
  std::vector<Entry> entries;
  if (!ListFolder(from, &entries)) return false;
  for (const Entry& e : entries) {
    if (!MoveEntry(from + "/" + e.name, to + "/" + e.name)) return false;
  }
  return true;
}

bool MoveEntry(const std::string& from, const std::string& to) {
  const std::u16string wideFrom = Utf16Of(from);
  const std::u16string wideTo = Utf16Of(to);
  const Stat source = LinkStat(from);
  const Stat target = LinkStat(to);
  if (target.exists && source.folder && target.folder) {
    // Folders merge, as the shell's move does without asking.
    if (!MoveContents(from, to)) return false;
    return RemoveDirectoryW(wideFrom.c_str()) != FALSE;
  }
  if (target.exists && (source.folder || target.folder)) {
    SetLastError(ERROR_ALREADY_EXISTS);  // a file and a folder of one name
    return false;
  }
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return true;
  }
  if (GetLastError() != ERROR_NOT_SAME_DEVICE || !source.folder) return false;
  // A folder reaches another file system entry by entry.
  if (mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!MoveContents(from, to)) return false;
  return RemoveDirectoryW(wideFrom.c_str()) != FALSE;
}

std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

bool PathExists(const WCHAR* path, bool* isNotDirectory) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (isNotDirectory) *isNotDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return true;
}

bool IsExistingFile(const WCHAR* path) {
  bool notDirectory = false;
  return PathExists(path, &notDirectory) && notDirectory;
}

bool IsExistingDirectory(const WCHAR* path) {
  bool notDirectory = true;
  return PathExists(path, &notDirectory) && !notDirectory;
}

bool CutToDirectory(WCHAR* path) {
  if (!path) return false;
  WCHAR* last = nullptr;
  for (WCHAR* p = path; *p; ++p) {
    if (IsSeparator(*p)) last = p;
  }
  if (!last) return false;
  last[1] = 0;
  return true;
}

bool CreateDirectoryPath(const WCHAR* path, bool* alreadyExisted, DWORD* error) {
  if (alreadyExisted) *alreadyExisted = false;
  auto finish = [error](DWORD code) {
    if (error) *error = code;
    SetLastError(code);
    return code == ERROR_SUCCESS;
  };
  if (!path) return finish(ERROR_INVALID_PARAMETER);
  if (!*path) return finish(ERROR_PATH_NOT_FOUND);
  if (IsExistingDirectory(path)) {
    if (alreadyExisted) *alreadyExisted = true;
    return finish(ERROR_SUCCESS);
  }
  const std::u16string whole = path;
  auto makeLevel = [](const std::u16string& level) -> DWORD {
    if (CreateDirectoryW(level.c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return code;
    return IsExistingDirectory(level.c_str()) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  };
  for (std::size_t i = 1; i < whole.size(); ++i) {
    // Every prefix that ends before a separator; the root and doubled separators are no
    // levels of their own.
    if (!IsSeparator(whole[i]) || IsSeparator(whole[i - 1])) continue;
    const DWORD code = makeLevel(whole.substr(0, i));
    if (code != ERROR_SUCCESS) return finish(code);
  }
  std::u16string last = whole;
  while (last.size() > 1 && IsSeparator(last.back())) last.pop_back();
  return finish(makeLevel(last));
}

bool DeleteFilesRecursive(const WCHAR* folder, const WCHAR* extension) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  std::u16string filter = Str(extension);
  if (!filter.empty() && filter[0] == u'.') filter.erase(0, 1);
  return DeleteTree(narrow, filter);
}

bool DeleteFolder(const WCHAR* folder, const WCHAR* extension) {
  DeleteFilesRecursive(folder, extension);
  return folder && RemoveDirectoryW(folder) != FALSE;
}

bool MoveFolderContents(const WCHAR* source, const WCHAR* destination) {
  std::string from, to;
  if (!NarrowPath(source, &from) || !NarrowPath(destination, &to)) return false;
  if (!CreateDirectoryPath(destination, nullptr, nullptr)) return false;
  return MoveContents(from, to);
}

bool MovePath(const WCHAR* source, const WCHAR* destination, DWORD* error) {
  const bool ok = MoveFileW(source, destination) != FALSE;
  if (ok) SetLastError(ERROR_SUCCESS);
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  return ok;
}

bool CopyPath(const WCHAR* source, const WCHAR* destination, DWORD* error, bool failIfExists) {
  const bool ok = CopyFileW(source, destination, failIfExists ? TRUE : FALSE) != FALSE;
  if (ok) SetLastError(ERROR_SUCCESS);
  if (error) *error = ok ? ERROR_SUCCESS : GetLastError();
  return ok;
}

bool CopyFileTimes(const WCHAR* source, const WCHAR* destination) {
  FILETIME created{}, accessed{}, written{};
  if (!pgr::sys::GetFileTimes(source, &created, &accessed, &written)) return false;
  return pgr::sys::SetFileTimes(destination, &created, &accessed, &written) != FALSE;
}

int CompareFileTimes(const WCHAR* first, const WCHAR* second) {
  FILETIME a{}, b{};
  if (!pgr::sys::GetFileTimes(first, nullptr, nullptr, &a)) return -2;
  if (!pgr::sys::GetFileTimes(second, nullptr, nullptr, &b)) return 2;
  return Ticks(a) < Ticks(b) ? -1 : Ticks(a) > Ticks(b) ? 1 : 0;
}

bool HasSubfolder(const WCHAR* folder) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  std::vector<Entry> entries;
  if (!ListFolder(narrow, &entries)) return false;
  for (const Entry& e : entries) {
    if (e.folder) return true;
    // A link to a folder is one, as a junction is on Windows.
    struct stat st {};
    if (stat((narrow + "/" + e.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

DWORD DeleteFileQuiet(const WCHAR* path) {
  return DeleteFileW(path) ? ERROR_SUCCESS : GetLastError();
}

const WCHAR* GetCachedFolderPath() {
  static std::mutex mutex;
  static std::unique_ptr<const std::u16string> cached;
  std::lock_guard lock(mutex);
  if (!cached) {
    // Not kept while the folder table cannot answer: it is filled at the program's start,
    // and an early caller must not fix an empty path for the whole run.
    if (WCHAR* path = KxFolderPathW(kFolderCommonConfig, nullptr)) {
      cached = std::make_unique<const std::u16string>(path);
      OsHeapFree(path);
    }
  }
  return cached ? cached->c_str() : u"";
}
