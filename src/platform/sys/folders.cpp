#include "platform/sys/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/sys/error.h"

namespace fs = std::filesystem;

namespace pgr::sys {

namespace {

constexpr const char* kProductName = "pelgar";

std::mutex g_overrideLock;
fs::path g_overrides[4];

size_t Index(Folder folder) { return static_cast<size_t>(folder); }

// A variable's value when it is an absolute path; the XDG rules have relative values
// ignored.
fs::path AbsoluteFromEnv(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || value[0] != '/') return {};
  return fs::path(value);
}

fs::path HomeFolder() {
  fs::path home = AbsoluteFromEnv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return {};
}

// The stand-in for the run-time folder where the session gives none: the user's own
// folder in the temporary folder.
fs::path RuntimeFallback() {
  fs::path tmp = AbsoluteFromEnv("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  return tmp / ("pelgar-" + std::to_string(geteuid()));
}

// Makes `path` (parents as needed) with mode 0700 for the last part. An existing folder
// is taken as it is.
bool MakeFolder(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

// The shared temporary folder lets anyone create our folder's name first. The trace log
// and the locks live there, so a folder that is a link, is not ours, or that others may
// enter is refused, never repaired.
bool MakeSafeRuntimeFolder(const fs::path& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

}  // namespace

fs::path XdgBaseFolder(Folder folder) {
  const char* variable = nullptr;
  const char* fallback = nullptr;
  switch (folder) {
    case Folder::Config:
      variable = "XDG_CONFIG_HOME";
      fallback = ".config";
      break;
    case Folder::Data:
      variable = "XDG_DATA_HOME";
      fallback = ".local/share";
      break;
    case Folder::Cache:
      variable = "XDG_CACHE_HOME";
      fallback = ".cache";
      break;
    case Folder::Runtime: {
      fs::path runtime = AbsoluteFromEnv("XDG_RUNTIME_DIR");
      return runtime.empty() ? RuntimeFallback() : runtime;
    }
  }
  fs::path base = AbsoluteFromEnv(variable);
  if (!base.empty()) return base;
  fs::path home = HomeFolder();
  return home.empty() ? fs::path{} : home / fallback;
}

fs::path ProductFolder(Folder folder) {
  fs::path path;
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    path = g_overrides[Index(folder)];
  }
  if (!path.empty()) return MakeFolder(path) ? path : fs::path{};

  if (folder == Folder::Runtime && AbsoluteFromEnv("XDG_RUNTIME_DIR").empty()) {
    // The fallback folder is the product's own already.
    path = RuntimeFallback();
    return MakeSafeRuntimeFolder(path) ? path : fs::path{};
  }
  fs::path base = XdgBaseFolder(folder);
  if (base.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  path = base / kProductName;
  return MakeFolder(path) ? path : fs::path{};
}

void SetFolderOverride(Folder folder, const fs::path& path) {
  std::lock_guard<std::mutex> guard(g_overrideLock);
  g_overrides[Index(folder)] = path;
}

}  // namespace pgr::sys
