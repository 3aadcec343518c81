#include "platform/sys/shell_folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;

namespace {

constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x80070000u | ERROR_FILENAME_EXCED_RANGE);

bool ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  if (text.empty()) return true;
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<std::size_t>(needed));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out->data(),
                      needed);
  return true;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A value of user-dirs.dirs: "$HOME/..." or "/...", double-quoted, with backslash escapes.
std::string UserDirsValue(const std::string& raw, const std::string& home) {
  std::string value = raw;
  value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
    value.pop_back();
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    text += value[i];
  }
  if (text.rfind("$HOME", 0) == 0 && (text.size() == 5 || text[5] == '/')) {
    if (home.empty()) return {};
    return WithoutTrailingSlash(home + text.substr(5));
  }
  if (!text.empty() && text[0] == '/') return WithoutTrailingSlash(text);
  return {};
}

// The user's special folder `name` (as "XDG_DESKTOP_DIR") from user-dirs.dirs, else the
// folder of the XDG tools' default name in the home folder.
std::string UserDir(const char* name, const char* defaultName) {
  const std::string home = HomeFolder();
  const fs::path config = pgr::sys::XdgBaseFolder(pgr::sys::Folder::Config);
  if (!config.empty()) {
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    const std::size_t nameLength = std::strlen(name);
    std::string found;
    while (std::getline(file, line)) {
      std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      if (line.compare(start, nameLength, name) != 0) continue;
      std::size_t equals = line.find_first_not_of(" \t", start + nameLength);
      if (equals == std::string::npos || line[equals] != '=') continue;
      // The last assignment wins, as when the shell reads the file.
      std::string value = UserDirsValue(line.substr(equals + 1), home);
      if (!value.empty()) found = value;
    }
    if (!found.empty()) return found;
  }
  return home.empty() ? std::string{} : home + "/" + defaultName;
}

std::string XdgBase(pgr::sys::Folder folder) {
  return WithoutTrailingSlash(pgr::sys::XdgBaseFolder(folder).string());
}

enum class Known {
  Documents,
  Desktop,
  Pictures,
  Downloads,
  Profile,
  RoamingAppData,
  LocalAppData,
  ProgramData,
  ProgramFiles,
  None,  // a folder this system does not have
  Unknown,
};

Known FromCsidl(int csidl) {
  switch (csidl) {
    case CSIDL_PERSONAL: return Known::Documents;
    case CSIDL_DESKTOPDIRECTORY: return Known::Desktop;
    case CSIDL_MYPICTURES: return Known::Pictures;
    case CSIDL_PROFILE: return Known::Profile;
    case CSIDL_APPDATA: return Known::RoamingAppData;
    case CSIDL_LOCAL_APPDATA: return Known::LocalAppData;
    case CSIDL_COMMON_APPDATA: return Known::ProgramData;
    case CSIDL_PROGRAM_FILES:
    case CSIDL_PROGRAM_FILESX86: return Known::ProgramFiles;
    case CSIDL_COMMON_DESKTOPDIRECTORY:
    case CSIDL_PROGRAM_FILES_COMMON:
    case CSIDL_PROGRAM_FILES_COMMONX86: return Known::None;
    default: return Known::Unknown;
  }
}

Known FromId(const KNOWNFOLDERID& id) {
  struct Entry {
    const KNOWNFOLDERID* id;
    Known folder;
  };
  static const Entry kIds[] = {
      {&FOLDERID_Documents, Known::Documents},     {&FOLDERID_Desktop, Known::Desktop},
      {&FOLDERID_Pictures, Known::Pictures},       {&FOLDERID_Downloads, Known::Downloads},
      {&FOLDERID_Profile, Known::Profile},         {&FOLDERID_RoamingAppData, Known::RoamingAppData},
      {&FOLDERID_LocalAppData, Known::LocalAppData}, {&FOLDERID_ProgramData, Known::ProgramData},
      {&FOLDERID_ProgramFiles, Known::ProgramFiles}, {&FOLDERID_PublicDesktop, Known::None},
      {&FOLDERID_ProgramFilesCommon, Known::None},
  };
  for (const Entry& entry : kIds) {
    if (*entry.id == id) return entry.folder;
  }
  return Known::Unknown;
}

std::string FolderPath(Known folder) {
  switch (folder) {
    case Known::Documents: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case Known::Desktop: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case Known::Pictures: return UserDir("XDG_PICTURES_DIR", "Pictures");
    case Known::Downloads: return UserDir("XDG_DOWNLOAD_DIR", "Downloads");
    case Known::Profile: return WithoutTrailingSlash(HomeFolder());
    case Known::RoamingAppData: return XdgBase(pgr::sys::Folder::Config);
    case Known::LocalAppData: return XdgBase(pgr::sys::Folder::Data);
    case Known::ProgramData: return "/var/lib";
    case Known::ProgramFiles: return "/opt";
    case Known::None:
    case Known::Unknown: break;
  }
  return {};
}

// The folder as UTF-16, created first when asked.
HRESULT Resolve(Known folder, bool create, std::u16string* out) {
  out->clear();
  if (folder == Known::Unknown) return E_INVALIDARG;
  const std::string path = FolderPath(folder);
  if (path.empty()) return E_FAIL;
  if (create) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return static_cast<HRESULT>(0x80070000u | WinErrorFromErrno(ec.value()));
  }
  return ToUtf16(path, out) ? S_OK : E_FAIL;
}

template <typename Char>
UINT CopyDirectory(const std::basic_string<Char>& text, Char* buffer, UINT size) {
  if (!buffer || text.size() >= size) return static_cast<UINT>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  return static_cast<UINT>(text.size());
}

std::string WindowsDirectory() {
  return WithoutTrailingSlash(pgr::sys::ProductFolder(pgr::sys::Folder::Config).string());
}

std::string SystemDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GetSystemDirectoryW), &info) && info.dli_fname &&
      info.dli_fname[0] == '/') {
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    if (slash > 0) return file.substr(0, slash);
  }
  return "/usr/lib";
}

template <typename Char>
UINT DirectoryResult(const std::string& path, Char* buffer, UINT size) {
  if (path.empty()) return 0;  // the folder service has set the last error
  if constexpr (sizeof(Char) == 1) {
    return CopyDirectory(path, buffer, size);
  } else {
    std::u16string wide;
    if (!ToUtf16(path, &wide)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    return CopyDirectory(wide, buffer, size);
  }
}

std::string UserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  return std::to_string(geteuid());
}

std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string name = host;
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// The Windows rules for copying a name: the user name counts the terminator in *size, the
// computer name does not, and they report a short buffer with different errors.
template <typename Char>
BOOL CopyName(const std::string& utf8, Char* buffer, DWORD* size, bool countTerminator,
              DWORD shortError) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (utf8.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  std::basic_string<Char> text;
  if constexpr (sizeof(Char) == 1) {
    text = utf8;
  } else if (!ToUtf16(utf8, &text)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return FALSE;
  }
  if (!buffer || text.size() >= *size) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(shortError);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  *size = static_cast<DWORD>(text.size() + (countTerminator ? 1 : 0));
  return TRUE;
}

}  // namespace

PGR_SYS_API HRESULT SHGetFolderPathW(void*, int csidl, HANDLE, DWORD, WCHAR* path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::u16string folder;
  const HRESULT result =
      Resolve(FromCsidl(csidl & ~CSIDL_FLAG_MASK), (csidl & CSIDL_FLAG_CREATE) != 0, &folder);
  if (result != S_OK) return result;
  if (folder.size() >= MAX_PATH) return kPathTooLong;
  std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

PGR_SYS_API HRESULT SHGetFolderPathA(void* window, int csidl, HANDLE token, DWORD flags,
                                     char* path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  WCHAR wide[MAX_PATH];
  const HRESULT result = SHGetFolderPathW(window, csidl, token, flags, wide);
  if (result != S_OK) return result;
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, MAX_PATH, nullptr, nullptr) <= 0) {
    path[0] = 0;
    return kPathTooLong;
  }
  return S_OK;
}

PGR_SYS_API HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE,
                                         WCHAR** path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  std::u16string folder;
  const HRESULT result = Resolve(FromId(id), (flags & KF_FLAG_CREATE) != 0, &folder);
  if (result != S_OK) return result;
  auto* block = static_cast<WCHAR*>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  *path = block;
  return S_OK;
}

PGR_SYS_API void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }

PGR_SYS_API void CoTaskMemFree(void* block) { std::free(block); }

PGR_SYS_API UINT GetWindowsDirectoryW(WCHAR* buffer, UINT size) {
  return DirectoryResult(WindowsDirectory(), buffer, size);
}

PGR_SYS_API UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  return DirectoryResult(WindowsDirectory(), buffer, size);
}

PGR_SYS_API UINT GetSystemDirectoryW(WCHAR* buffer, UINT size) {
  return DirectoryResult(SystemDirectory(), buffer, size);
}

PGR_SYS_API UINT GetSystemDirectoryA(char* buffer, UINT size) {
  return DirectoryResult(SystemDirectory(), buffer, size);
}

PGR_SYS_API BOOL GetUserNameW(WCHAR* buffer, DWORD* size) {
  return CopyName(UserName(), buffer, size, true, ERROR_INSUFFICIENT_BUFFER);
}

PGR_SYS_API BOOL GetUserNameA(char* buffer, DWORD* size) {
  return CopyName(UserName(), buffer, size, true, ERROR_INSUFFICIENT_BUFFER);
}

PGR_SYS_API BOOL GetComputerNameW(WCHAR* buffer, DWORD* size) {
  return CopyName(ComputerName(), buffer, size, false, ERROR_BUFFER_OVERFLOW);
}

PGR_SYS_API BOOL GetComputerNameA(char* buffer, DWORD* size) {
  return CopyName(ComputerName(), buffer, size, false, ERROR_BUFFER_OVERFLOW);
}

namespace pgr::sys {

PGR_SYS_API SID CurrentUserSid() {
  SID sid{};
  sid.Revision = SID_REVISION;
  sid.SubAuthorityCount = 2;
  sid.IdentifierAuthority.Value[5] = 22;
  sid.SubAuthority[0] = 1;
  sid.SubAuthority[1] = static_cast<DWORD>(geteuid());
  return sid;
}

}  // namespace pgr::sys
