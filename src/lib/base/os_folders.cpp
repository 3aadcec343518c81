#include "lib/base/os_folders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "lib/base/kx_text.h"
#include "lib/base/kx_textconv.h"
#include "lib/base/os_heap.h"
#include "lib/base/os_ini.h"
#include "lib/base/os_sysinfo.h"
#include "lib/base/qtl_trace.h"
#include "platform/sys/error.h"
#include "platform/sys/file_system.h"
#include "platform/sys/folders.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"

namespace {

constexpr WCHAR kSlash = u'/';

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// ---- OsPath ----------------------------------------------------------------------------------

void OsPath::Clear() {
  length = 0;
  checked = 0;
  text[0] = 0;
}

void OsPath::SetAscii(const char* source) {
  Clear();
  AppendAscii(source);
}

void OsPath::AppendAscii(const char* source) {
  checked = 0;
  if (!source) return;
  const std::size_t count = std::strlen(source);
  WCHAR* end = AsciiToUtf16(text + length, text + kOsPathCells, source, source + count + 1);
  length = static_cast<std::uint16_t>(end - text);
}

void OsPath::SetUtf8(const char* source) {
  Clear();
  AppendUtf8(source);
}

void OsPath::AppendUtf8(const char* source) {
  checked = 0;
  if (!source) return;
  const std::size_t count = std::strlen(source);
  WCHAR* end = Utf8ToUtf16(text + length, text + kOsPathCells, source, source + count + 1);
  length = static_cast<std::uint16_t>(end - text);
}

void OsPath::SetUtf16(const WCHAR* source) {
  Clear();
  AppendUtf16(source);
}

void OsPath::AppendUtf16(const WCHAR* source) {
  checked = 0;
  if (!source) return;
  std::size_t at = length;
  for (; *source && at < kOsPathCapacity; ++source) {
    // A pair is copied whole or not at all.
    if (IsHighSurrogate(source[0]) && source[1] && at + 1 == kOsPathCapacity) break;
    text[at++] = *source;
  }
  text[at] = 0;
  length = static_cast<std::uint16_t>(at);
}

void OsPath::Truncate(std::size_t newLength) {
  checked = 0;
  if (newLength >= length) return;
  length = static_cast<std::uint16_t>(newLength);
  text[length] = 0;
}

void OsPath::SetFrom(const OsPath& other, std::size_t position) {
  if (&other == this) {
    const std::size_t from = std::min<std::size_t>(position, length);
    std::memmove(text, text + from, (length - from + 1) * sizeof(WCHAR));
    length = static_cast<std::uint16_t>(length - from);
    checked = 0;
    return;
  }
  Clear();
  if (position < other.length) AppendUtf16(other.text + position);
}

WCHAR OsPath::At(std::size_t position) const { return position < length ? text[position] : 0; }

void OsPath::Recount() {
  checked = 0;
  length = static_cast<std::uint16_t>(WStrLenBounded(text, kOsPathCapacity));
  text[length] = 0;
}

void OsPath::AddSlash() {
  checked = 0;
  if (length > 0 && text[length - 1] == kSlash) return;
  if (length >= kOsPathCapacity) return;
  text[length++] = kSlash;
  text[length] = 0;
}

void OsPath::RemoveSlash() {
  checked = 0;
  if (length < 2 || text[length - 1] != kSlash || text[length - 2] == kSlash) return;
  text[--length] = 0;
}

void OsPath::ReduceToRoot() { SetAscii("/"); }

bool OsPath::MakeFull() {
  checked = 0;
  if (length == 0) return false;
  WCHAR full[kOsPathMax];
  const DWORD result = GetFullPathNameW(text, kOsPathMax, full, nullptr);
  if (result < 1 || result > kOsPathMax - 1) return false;
  SetUtf16(full);
  return true;
}

bool OsPath::Exists() const {
  return length > 0 && GetFileAttributesW(text) != INVALID_FILE_ATTRIBUTES;
}

bool OsPath::CreateFolder() const { return length > 0 && CreateDirectoryW(text, nullptr) != FALSE; }

bool OsPath::Ensure() {
  if (checked) return true;
  if (length == 0) return false;
  if (Exists()) {
    checked = 1;
    return true;
  }
  // Walk back to the nearest ancestor that exists, cutting at each slash (never at the
  // first character, the root), then make every missing level going forward.
  std::size_t cuts[kOsPathCells];
  std::size_t cutCount = 0;
  for (std::size_t i = length - 1; i >= 1; --i) {
    if (text[i] != kSlash) continue;
    text[i] = 0;
    const bool found = GetFileAttributesW(text) != INVALID_FILE_ATTRIBUTES;
    if (found) {
      text[i] = kSlash;
      break;
    }
    cuts[cutCount++] = i;
  }
  while (cutCount > 0) {
    const std::size_t i = cuts[--cutCount];
    CreateDirectoryW(text, nullptr);
    text[i] = kSlash;
  }
  CreateDirectoryW(text, nullptr);
  checked = Exists() ? 1 : 0;
  return checked != 0;
}

namespace {

// The value of an environment variable as UTF-16, when it has 1 to `maximum` units.
bool EnvironmentValue(const std::u16string& name, std::size_t maximum, OsPath* value) {
  char narrow[kOsPathCells * 3];
  Utf16ToUtf8(narrow, narrow + sizeof narrow, name.c_str(), name.c_str() + name.size() + 1);
  const char* found = std::getenv(narrow);
  if (!found || !*found) return false;
  // Longer than the buffer can say whether it fits: refuse it rather than cut it.
  if (std::strlen(found) > maximum * 3) return false;
  value->SetUtf8(found);
  return value->length >= 1 && value->length <= maximum &&
         static_cast<std::size_t>(value->length) < kOsPathCapacity;
}

}  // namespace

void OsPath::ExpandEnvironment(const OsPath* temporaryFolder) {
  std::u16string result;
  const std::size_t n = length;
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != u'%') {
      result += text[i++];
      continue;
    }
    std::size_t close = i + 1;
    while (close < n && text[close] != u'%') ++close;
    const std::u16string name(text + i + 1, text + close);
    i = close < n ? close + 1 : n;
    if (name.empty()) {
      result += u'%';
      continue;
    }
    if (temporaryFolder && (name == u"TEMP" || name == u"TMPDIR")) {
      OsPath value;
      value.SetFrom(*temporaryFolder, 0);
      if (name == u"TEMP") value.RemoveSlash();
      result.append(value.text, value.length);
      continue;
    }
    OsPath value;
    if (EnvironmentValue(name, kOsPathMax - 1, &value)) result.append(value.text, value.length);
  }
  SetUtf16(result.c_str());
}

bool OsPath::SetFromEnvironment(const char* name) {
  if (!name) return false;
  const char* found = std::getenv(name);
  if (!found || !*found || std::strlen(found) > (kOsPathMax - 1) * 3) return false;
  OsPath value;
  value.SetUtf8(found);
  if (value.length < 1 || value.length > kOsPathMax - 1) return false;
  *this = value;
  checked = 0;
  return true;
}

// ---- The fill --------------------------------------------------------------------------------

namespace {

constexpr WCHAR kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr WCHAR kMachineShellFoldersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr WCHAR kUserShellFoldersKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The sibling modules' folders: the family folder, then the module's own folder.
constexpr const char* kFamilyFolder = "Pelgar/Pelgar TQX/";
constexpr const char* kSecondFamilyFolder = "Pelgar/Pelgar Suite/";
struct SiblingFolder {
  std::uint32_t entry;
  const char* family;
  const char* folder;
};
constexpr SiblingFolder kSiblingFolders[] = {
    {kFolderFamilyModule1, kFamilyFolder, "Host/"},
    {kFolderFamilyModule2, kFamilyFolder, "Gateway/"},
    {kFolderFamilyModule3, kFamilyFolder, "Name Server/"},
    {kFolderFamilyModule4, kFamilyFolder, "Deploy/"},
    {kFolderGuestInstall, kFamilyFolder, "Guest/"},
    {kFolderFamilyModule5, kSecondFamilyFolder, "Student/"},
    {kFolderFamilyModule6, kSecondFamilyFolder, "Teacher/"},
    {kFolderFamilyModule7, kSecondFamilyFolder, "Tutor/"},
    {kFolderFamilyModule8, kFamilyFolder, "Help Request/"},
};

struct ShellPair {
  std::uint32_t entry;
  int csidl;
};
constexpr ShellPair kShellFolders[] = {
    {kFolderProgramFiles, CSIDL_PROGRAM_FILES},
    {kFolderCommonAppData, CSIDL_COMMON_APPDATA},
    {kFolderDocuments, CSIDL_PERSONAL},
    {kFolderDesktop, CSIDL_DESKTOPDIRECTORY},
    {kFolderCommonDesktop, CSIDL_COMMON_DESKTOPDIRECTORY},
    {kFolderProfile, CSIDL_PROFILE},
    {kFolderPictures, CSIDL_MYPICTURES},
    {kFolderRoamingAppData, CSIDL_APPDATA},
    {kFolderLocalAppData, CSIDL_LOCAL_APPDATA},
    {kFolderProgramFilesX86, CSIDL_PROGRAM_FILESX86},
    {kFolderCommonFiles, CSIDL_PROGRAM_FILES_COMMON},
    {kFolderCommonFilesX86, CSIDL_PROGRAM_FILES_COMMONX86},
};

struct KnownPair {
  std::uint32_t entry;
  const KNOWNFOLDERID* id;
};
constexpr KnownPair kKnownFolders[] = {
    {kFolderProfile, &FOLDERID_Profile},
    {kFolderDocuments, &FOLDERID_Documents},
    {kFolderDesktop, &FOLDERID_Desktop},
    {kFolderCommonDesktop, &FOLDERID_PublicDesktop},
    {kFolderPictures, &FOLDERID_Pictures},
    {kFolderDownloads, &FOLDERID_Downloads},
    {kFolderCommonAppData, &FOLDERID_ProgramData},
    {kFolderRoamingAppData, &FOLDERID_RoamingAppData},
    {kFolderLocalAppData, &FOLDERID_LocalAppData},
    {kFolderProgramFiles, &FOLDERID_ProgramFiles},
    {kFolderCommonFiles, &FOLDERID_ProgramFilesCommon},
};

const char* FolderName(std::uint32_t entry) {
  switch (entry) {
    case kFolderWindows: return "Windows directory";
    case kFolderSystem: return "system directory";
    case kFolderProgramFiles: return "program files";
    case kFolderModule: return "module folder";
    case kFolderNativeSystem: return "native system directory";
    default: return "folder";
  }
}

class Filler {
 public:
  Filler(OsFolderTable& table, std::int32_t role, const OsPath* moduleFolder)
      : table_(table), folders_(table.folders), role_(role), module_(moduleFolder) {}

  ~Filler() {
    if (userHive_) RegCloseKey(userHive_);
  }

  bool Run() {
    table_.role = role_;
    for (OsPath& path : table_.scratch) path.Clear();
    for (OsPath& path : table_.folders) path.Clear();

    OpenUserHive();
    if (!SystemDirectories()) return false;
    ShellFolders();
    if (!RegistryAndDefaults()) return false;
    if (!ProductFolders()) return false;
    ProductSubfolder();
    DataFolders();
    return true;
  }

 private:
  OsPath& At(std::uint32_t entry) { return folders_[entry]; }

  bool Fail(std::uint32_t entry) {
    LastErrorKeeper keep;
    const DWORD error = GetLastError();
    QtlLogPrintf("\r\nOsInitFolderPaths: %s (folder %lu) not found, error %lu",
                 FolderName(entry), static_cast<DWORD>(entry), error);
    OsDebugPrintf("\nOsInitFolderPaths: %s (folder %lu) not found, error %lu\n",
                  FolderName(entry), static_cast<DWORD>(entry), error);
    return false;
  }

  // Copies `from` plus `name` into `entry` as a folder.
  void Derive(std::uint32_t entry, std::uint32_t from, const char* name) {
    OsPath& path = At(entry);
    path.SetFrom(At(from), 0);
    if (name) path.AppendUtf8(name);
    path.AddSlash();
  }

  // Step 2: the user's hive, where the user's shell-folder values are read.
  void OpenUserHive() {
    const SID sid = pgr::sys::CurrentUserSid();
    WCHAR sidText[kOsPathMax];
    HKEY key = nullptr;
    if (OsSidToText(sidText, kOsPathMax, &sid) &&
        RegOpenKeyExW(HKEY_USERS, sidText, 0, KEY_ENUMERATE_SUB_KEYS, &key) == ERROR_SUCCESS) {
      userHive_ = key;
    } else if (RegOpenKeyExW(HKEY_USERS, u".Default", 0, KEY_ENUMERATE_SUB_KEYS, &key) ==
               ERROR_SUCCESS) {
      userHive_ = key;
    } else {
      userHive_ = HKEY_CURRENT_USER;
    }
  }

  bool RegistryFolder(HKEY root, const WCHAR* subKey, const WCHAR* value, std::uint32_t entry) {
    if (!root) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    WCHAR data[kOsPathMax + 1] = {};
    DWORD size = kOsPathMax * sizeof(WCHAR);
    DWORD type = REG_NONE;
    const LONG result =
        RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    data[std::min<DWORD>(size / sizeof(WCHAR), kOsPathMax)] = 0;
    OsPath& path = At(entry);
    path.SetUtf16(data);
    if (path.length == 0) return false;
    path.AddSlash();
    return true;
  }

  bool MachineValue(const WCHAR* subKey, const WCHAR* value, std::uint32_t entry) {
    return RegistryFolder(HKEY_LOCAL_MACHINE, subKey, value, entry);
  }
  bool UserValue(const WCHAR* value, std::uint32_t entry) {
    return RegistryFolder(userHive_, kUserShellFoldersKey, value, entry);
  }

  // Entries 1, 2 and 29. No second architecture runs here, so 2 is the system directory
  // and 29 its copy.
  bool SystemDirectories() {
    WCHAR buffer[kOsPathMax];
    UINT length = GetWindowsDirectoryW(buffer, kOsPathMax);
    if (length == 0 || length >= kOsPathMax) return Fail(kFolderWindows);
    At(kFolderWindows).SetUtf16(buffer);
    At(kFolderWindows).AddSlash();

    length = GetSystemDirectoryW(buffer, kOsPathMax);
    if (length == 0 || length >= kOsPathMax) return Fail(kFolderSystem);
    At(kFolderSystem).SetUtf16(buffer);
    At(kFolderSystem).AddSlash();

    At(kFolderNativeSystem).SetFrom(At(kFolderSystem), 0);
    if (At(kFolderNativeSystem).length == 0) return Fail(kFolderNativeSystem);
    return true;
  }

  // Step 3. The shell stand-in is part of the platform library, so there is no library to
  // load and no entry point to look up.
  void ShellFolders() {
    for (const ShellPair& pair : kShellFolders) {
      WCHAR buffer[MAX_PATH];
      buffer[0] = 0;
      if (SHGetFolderPathW(nullptr, pair.csidl, nullptr, 0, buffer) < 0 || buffer[0] == 0)
        continue;
      At(pair.entry).SetUtf16(buffer);
      At(pair.entry).AddSlash();
    }
    for (const KnownPair& pair : kKnownFolders) {
      if (At(pair.entry).length != 0) continue;
      WCHAR* path = nullptr;
      if (SHGetKnownFolderPath(*pair.id, KF_FLAG_DONT_VERIFY, nullptr, &path) >= 0 && path &&
          path[0]) {
        At(pair.entry).SetUtf16(path);
        At(pair.entry).AddSlash();
      }
      CoTaskMemFree(path);
    }
  }

  bool Empty(std::uint32_t entry) { return At(entry).length == 0; }

  // Step 4: what the shell left empty, in the order 4, 30, 31, 32, 5, 6, 7, 8, 24, 25, 9,
  // 10, 35, 36, 3.
  bool RegistryAndDefaults() {
    if (Empty(kFolderProgramFiles) &&
        !MachineValue(kCurrentVersionKey, u"ProgramFilesDir", kFolderProgramFiles))
      return Fail(kFolderProgramFiles);
    if (Empty(kFolderProgramFilesX86) &&
        !MachineValue(kCurrentVersionKey, u"ProgramFilesDir (x86)", kFolderProgramFilesX86))
      Derive(kFolderProgramFilesX86, kFolderProgramFiles, nullptr);
    if (Empty(kFolderCommonFiles) &&
        !MachineValue(kCurrentVersionKey, u"CommonFilesDir", kFolderCommonFiles))
      Derive(kFolderCommonFiles, kFolderProgramFiles, "Common Files");
    if (Empty(kFolderCommonFilesX86)) Derive(kFolderCommonFilesX86, kFolderCommonFiles, nullptr);
    if (Empty(kFolderCommonAppData) &&
        !MachineValue(kMachineShellFoldersKey, u"Common AppData", kFolderCommonAppData))
      Derive(kFolderCommonAppData, kFolderWindows, "Profiles/All Users/Application Data");
    Derive(kFolderCommonCacheData, kFolderCommonAppData, nullptr);
    if (Empty(kFolderProfile) && !At(kFolderProfile).SetFromEnvironment("USERPROFILE"))
      Derive(kFolderProfile, kFolderWindows, "Profiles/All Users");
    At(kFolderProfile).AddSlash();
    if (Empty(kFolderDocuments) && !UserValue(u"Personal", kFolderDocuments))
      Derive(kFolderDocuments, kFolderProfile, "My Documents");
    if (Empty(kFolderDesktop) && !UserValue(u"Desktop", kFolderDesktop))
      Derive(kFolderDesktop, kFolderProfile, "Desktop");
    if (Empty(kFolderCommonDesktop) &&
        !MachineValue(kMachineShellFoldersKey, u"Common Desktop", kFolderCommonDesktop))
      Derive(kFolderCommonDesktop, kFolderWindows, "Profiles/All Users/Desktop");
    if (Empty(kFolderRoamingAppData) && !UserValue(u"AppData", kFolderRoamingAppData))
      Derive(kFolderRoamingAppData, kFolderProfile, "Application Data");
    if (Empty(kFolderLocalAppData) && !UserValue(u"Local AppData", kFolderLocalAppData))
      Derive(kFolderLocalAppData, kFolderProfile, "Local Settings/Application Data");
    if (Empty(kFolderDownloads) &&
        !UserValue(u"{374DE290-123F-4565-9164-39C4925E467B}", kFolderDownloads))
      Derive(kFolderDownloads, kFolderProfile, "Downloads");
    if (Empty(kFolderPictures) && !UserValue(u"My Pictures", kFolderPictures))
      Derive(kFolderPictures, kFolderDocuments, "My Pictures");

    // The temporary folder is kept here only: setting TEMP and TMPDIR in the process
    // environment would race with every thread that reads the environment.
    OsPath& temp = At(kFolderTemp);
    if (!temp.SetFromEnvironment("TEMP") && !temp.SetFromEnvironment("TMP") &&
        !temp.SetFromEnvironment("TMPDIR")) {
      temp.SetFrom(At(kFolderWindows), 0);
      temp.ReduceToRoot();
      temp.AppendAscii("tmp/");
    }
    temp.MakeFull();
    temp.AddSlash();
    return true;
  }

  // Step 5: the family's installation folders, the module folder and the INI file.
  bool ProductFolders() {
    for (const SiblingFolder& sibling : kSiblingFolders) {
      OsPath& path = At(sibling.entry);
      path.SetFrom(At(kFolderProgramFiles), 0);
      path.AppendUtf8(sibling.family);
      path.AppendUtf8(sibling.folder);
    }

    OsPath& module = At(kFolderModule);
    if (module_) {
      module.SetFrom(*module_, 0);
      module.MakeFull();
      if (module.length != 0) module.AddSlash();
    } else {
      char program[4096];
      const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
      if (length > 0 && length < sizeof program) {
        module.SetUtf8(program);
        module.MakeFull();
        std::size_t slash = module.length;
        while (slash > 0 && module.text[slash - 1] != kSlash) --slash;
        module.Truncate(slash);
      }
    }
    if (module.length == 0) return Fail(kFolderModule);

    OsPath& applet = table_.scratch[0];
    applet.SetFrom(module, 0);
    applet.AppendAscii("zPrgUtil.cpl");
    appletMode_ = applet.Exists();

    OsPath& ini = At(kFolderIniFile);
    ini.SetFrom(module, 0);
    ini.AppendAscii("Config/Pelgar.INI");
    if (!appletMode_ && !ini.Exists()) {
      ini.SetFrom(At(kFolderWindows), 0);
      ini.AppendAscii("Pelgar.INI");
    }
    OsIniSetPathW(ini.text);
    return true;
  }

  // Step 6: entry 19, the module folder made relative.
  void ProductSubfolder() {
    OsPath& sub = At(kFolderProductSubfolder);
    const OsPath& module = At(kFolderModule);
    const OsPath& programFiles = At(kFolderProgramFiles);
    OsPath& x86 = table_.scratch[1];
    x86.SetFrom(programFiles, 0);
    x86.RemoveSlash();
    x86.AppendAscii(" (x86)/");
    if (module.length == 0) {
      sub.SetAscii("Pelgar");
    } else if (StartsWith(module, programFiles)) {
      sub.SetFrom(module, programFiles.length);
    } else if (StartsWith(module, x86)) {
      sub.SetFrom(module, x86.length);
    } else {
      std::size_t start = 0;
      while (module.At(start) == kSlash) ++start;
      sub.SetAscii("Pelgar/");
      sub.AppendUtf16(module.text + start);
    }
    sub.RemoveSlash();
    Shorten(&sub);
    sub.AddSlash();
  }

  // Paths here match with case, as the file system does.
  static bool StartsWith(const OsPath& path, const OsPath& prefix) {
    return prefix.length > 0 && path.length >= prefix.length &&
           std::equal(prefix.text, prefix.text + prefix.length, path.text);
  }

  // Keeps entry 19 within 100 characters: from the first slash at positions 46 to 95
  // (else from position 96) as many characters as the text is longer than 96 give way to a
  // four-character marker, '~' and three digits of a hash of what was removed, so that two
  // long module folders rarely end in one data folder.
  static void Shorten(OsPath* path) {
    constexpr std::size_t kLimit = 100;
    constexpr std::size_t kKeep = 96;
    if (path->length <= kLimit) return;
    std::size_t cut = kKeep;
    for (std::size_t i = 46; i <= 95; ++i) {
      if (path->text[i] == kSlash) {
        cut = i;
        break;
      }
    }
    const std::size_t removed = path->length - kKeep;
    std::uint16_t hash = 0;
    for (std::size_t i = cut; i < cut + removed; ++i) {
      hash = static_cast<std::uint16_t>(hash + path->text[i]);
      hash = static_cast<std::uint16_t>((hash << 1) | (hash >> 15));
    }
    WCHAR marker[4] = {u'~'};
    for (int digit = 0; digit < 3; ++digit) {
      const unsigned value = (hash >> (12 - 4 * digit)) & 0xF;
      marker[1 + digit] = static_cast<WCHAR>(value < 10 ? u'0' + value : u'c' + (value - 10));
    }
    WCHAR result[kOsPathCells];
    std::copy(path->text, path->text + cut, result);
    std::copy(marker, marker + 4, result + cut);
    std::copy(path->text + cut + removed, path->text + path->length + 1, result + cut + 4);
    path->SetUtf16(result);
  }

  // Step 7: the configuration and cache folders, and the product's common files.
  void DataFolders() {
    if (!appletMode_) {
      Derive(kFolderCommonConfig, kFolderCommonAppData, nullptr);
      At(kFolderCommonConfig).AppendUtf16(At(kFolderProductSubfolder).text);
      Derive(kFolderCommonCache, kFolderCommonCacheData, nullptr);
      At(kFolderCommonCache).AppendUtf16(At(kFolderProductSubfolder).text);
    } else {
      Derive(kFolderCommonConfig, kFolderModule, "Config");
      Derive(kFolderCommonCache, kFolderModule, "Cache");
    }
    // The user's own folders are the product's XDG folders, where the INI file, the
    // user's registry and the caches of every installation live.
    if (appletMode_ || Same(kFolderRoamingAppData, kFolderCommonAppData) ||
        !ProductFolder(pgr::sys::Folder::Config, kFolderUserConfig))
      At(kFolderUserConfig).SetFrom(At(kFolderCommonConfig), 0);
    if (appletMode_ || Same(kFolderLocalAppData, kFolderCommonCacheData) ||
        !ProductFolder(pgr::sys::Folder::Cache, kFolderUserCache))
      At(kFolderUserCache).SetFrom(At(kFolderCommonCache), 0);

    const WCHAR* section = role_ == kOsRoleGuest     ? u"GUEST"
                           : role_ == kOsRoleStudent ? u"STUDENT"
                           : role_ == kOsRoleTeacher ? u"TEACHER"
                                                     : u"HOST";
    IniFolder(section, u"DataPath", kFolderCommonConfig, kFolderUserConfig);
    IniFolder(section, u"Cache", kFolderCommonCache, kFolderUserCache);

    Derive(kFolderProductCommonFiles, kFolderCommonFiles, "Pelgar");
    Derive(kFolderProductCommonFilesX86, kFolderCommonFilesX86, "Pelgar");
  }

  bool Same(std::uint32_t a, std::uint32_t b) {
    return At(a).length == At(b).length &&
           std::equal(At(a).text, At(a).text + At(a).length, At(b).text);
  }

  bool ProductFolder(pgr::sys::Folder folder, std::uint32_t entry) {
    const std::string path = pgr::sys::ProductFolder(folder).string();
    if (path.empty()) return false;
    At(entry).SetUtf8(path.c_str());
    At(entry).AddSlash();
    return true;
  }

  void IniFolder(const WCHAR* section, const WCHAR* key, std::uint32_t common,
                 std::uint32_t user) {
    WCHAR value[kOsPathMax];
    OsIniReadW(section, key, u"", value, kOsPathMax);
    OsPath& path = table_.scratch[2];
    path.SetUtf16(value);
    path.ExpandEnvironment(&At(kFolderTemp));
    if (path.length == 0) return;
    path.AddSlash();
    At(common).SetFrom(path, 0);
    At(user).SetFrom(path, 0);
  }

  OsFolderTable& table_;
  OsPath* folders_;
  std::int32_t role_;
  const OsPath* module_;
  HKEY userHive_ = nullptr;
  bool appletMode_ = false;
};

struct Wow64EntryPoints {
  FARPROC getSystemWow64Directory = nullptr;
  FARPROC disableRedirection = nullptr;
  FARPROC revertRedirection = nullptr;
  bool available = false;
};

Wow64EntryPoints g_wow64;
std::once_flag g_wow64Once;

OsFolderTable* NewTable() {
  void* block = OsHeapAlloc62(sizeof(OsFolderTable));
  if (!block) return nullptr;
  auto* table = new (block) OsFolderTable;
  OsLockInit(&table->lock);
  return table;
}

// Step 12.
WCHAR* TablePathW(OsFolderTable* table, std::uint32_t index, const WCHAR* relative,
                  bool ensure) {
  if (!table || index >= kOsFolderCount) return nullptr;
  OsLock2Enter(&table->lock);
  OsPath& entry = table->folders[index];
  WCHAR* result = nullptr;
  if (entry.length != 0) {
    const std::size_t relativeLength = relative ? WStrLenBounded(relative, 0x7FFFFFFF) : 0;
    const std::size_t cells = entry.length + relativeLength + 3;
    result = static_cast<WCHAR*>(OsHeapAlloc62(cells * sizeof(WCHAR)));
    if (result) {
      std::copy(entry.text, entry.text + entry.length, result);
      if (relative) std::copy(relative, relative + relativeLength, result + entry.length);
      result[entry.length + relativeLength] = 0;
      if (ensure) {
        if (index == kFolderIniFile) {
          // A file: its folder is made, never a folder of its name.
          OsPath& folder = table->scratch[3];
          folder.SetFrom(entry, 0);
          std::size_t slash = folder.length;
          while (slash > 0 && folder.text[slash - 1] != kSlash) --slash;
          folder.Truncate(slash);
          folder.Ensure();
          folder.Clear();
        } else if (index != kFolderProductSubfolder) {
          // Entry 19 is relative: made here it would land in the current folder.
          entry.Ensure();
        }
      }
    }
  }
  OsLock2Leave(&table->lock);
  return result;
}

// The UTF-8 form of an allocated UTF-16 path, in a block of the same kind.
char* NarrowCopy(WCHAR* wide) {
  if (!wide) return nullptr;
  const std::size_t units = WStrLenBounded(wide, 0x7FFFFFFF);
  const std::size_t bytes = units * 3 + 1;
  auto* narrow = static_cast<char*>(OsHeapAlloc62(bytes));
  if (narrow) Utf16ToUtf8(narrow, narrow + bytes, wide, wide + units + 1);
  OsHeapFree(wide);
  return narrow;
}

WCHAR* WideFromUtf8(const char* text, std::u16string* storage) {
  if (!text) return nullptr;
  const std::size_t bytes = std::strlen(text);
  storage->assign(bytes + 1, u'\0');
  WCHAR* end = Utf8ToUtf16(storage->data(), storage->data() + bytes + 1, text, text + bytes + 1);
  storage->resize(static_cast<std::size_t>(end - storage->data()));
  return storage->data();
}

OsFolderTable* CacheCreate(std::int32_t role, const OsPath* module) {
  OsVersionInit();
  OsWow64Init();
  OsFolderTable* table = NewTable();
  if (!table) return nullptr;
  if (!OsInitFolderPaths(table, role, module)) {
    KxFolderCacheDelete(table);
    return nullptr;
  }
  return table;
}

}  // namespace

OsFolderTable& OsProcessFolderTable() {
  static OsFolderTable& table = *[] {
    OsVersionInit();
    OsWow64Init();
    static OsFolderTable processTable;
    OsLockInit(&processTable.lock);
    return &processTable;
  }();
  return table;
}

bool OsInitFolderPaths(OsFolderTable* table, std::int32_t role, const OsPath* moduleFolder) {
  if (!table) return false;
  OsVersionInit();
  OsLock2Enter(&table->lock);
  bool ok;
  {
    Filler filler(*table, role, moduleFolder);
    ok = filler.Run();
  }
  for (OsPath& path : table->scratch) path.Clear();
  OsLock2Leave(&table->lock);
  return ok;
}

bool KxFolderTableInit(std::int32_t role) {
  return OsInitFolderPaths(&OsProcessFolderTable(), role, nullptr);
}

WCHAR* KxFolderPathW(std::uint32_t index, const WCHAR* relative) {
  return TablePathW(&OsProcessFolderTable(), index, relative, true);
}

char* KxFolderPathA(std::uint32_t index, const char* relative) {
  std::u16string wide;
  return NarrowCopy(
      TablePathW(&OsProcessFolderTable(), index, WideFromUtf8(relative, &wide), true));
}

OsFolderTable* KxFolderCacheCreateW(std::int32_t role, const WCHAR* moduleFolder) {
  if (!moduleFolder) return CacheCreate(role, nullptr);
  OsPath module;
  module.SetUtf16(moduleFolder);
  return CacheCreate(role, &module);
}

OsFolderTable* KxFolderCacheCreateA(std::int32_t role, const char* moduleFolder) {
  if (!moduleFolder) return CacheCreate(role, nullptr);
  OsPath module;
  module.SetUtf8(moduleFolder);
  return CacheCreate(role, &module);
}

WCHAR* KxFolderCachePathW(OsFolderTable* table, std::uint32_t index, bool ensure) {
  return TablePathW(table, index, nullptr, ensure);
}

char* KxFolderCachePathA(OsFolderTable* table, std::uint32_t index, bool ensure) {
  return NarrowCopy(TablePathW(table, index, nullptr, ensure));
}

void KxFolderCacheDelete(OsFolderTable* table) {
  if (!table) return;
  OsLock2Enter(&table->lock);
  table->role = 0;
  for (OsPath& path : table->scratch) path.Clear();
  for (OsPath& path : table->folders) path.Clear();
  OsLock2Leave(&table->lock);
  table->~OsFolderTable();
  OsHeapFree(table);
}

// ---- SID text and WOW64 ----------------------------------------------------------------------

bool OsSidToText(WCHAR* buffer, std::uint32_t size, const SID* sid) {
  if (!buffer || !sid || size < 32) return false;
  // Every part must end before the last 11 characters, the room of the longest part.
  const std::size_t room = size - 11;
  std::size_t used = 0;
  auto put = [&](const char* part) {
    const std::size_t n = std::strlen(part);
    if (used + n + 1 > room) return false;
    for (std::size_t i = 0; i <= n; ++i) buffer[used + i] = static_cast<WCHAR>(part[i]);
    used += n;
    return true;
  };
  char part[32];
  if (sid->Revision != SID_REVISION) {
    std::snprintf(part, sizeof part, "S-%u-?", static_cast<unsigned>(sid->Revision));
    return put(part);
  }
  if (sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) return false;
  const BYTE* authority = sid->IdentifierAuthority.Value;
  const std::uint32_t low = (static_cast<std::uint32_t>(authority[2]) << 24) |
                            (static_cast<std::uint32_t>(authority[3]) << 16) |
                            (static_cast<std::uint32_t>(authority[4]) << 8) | authority[5];
  if (authority[0] == 0 && authority[1] == 0) {
    std::snprintf(part, sizeof part, "S-%u-%u", 1u, low);
  } else {
    std::snprintf(part, sizeof part, "S-%u-0x%02X%02X%08X", 1u,
                  static_cast<unsigned>(authority[0]), static_cast<unsigned>(authority[1]), low);
  }
  if (!put(part)) return false;
  for (BYTE i = 0; i < sid->SubAuthorityCount; ++i) {
    std::snprintf(part, sizeof part, "-%u", sid->SubAuthority[i]);
    if (!put(part)) return false;
  }
  return true;
}

bool OsWow64Init() {
  std::call_once(g_wow64Once, [] {
    OsVersionInit();
    if (!OsSysInfo.wideMode || !OsSysInfo.wow64) return;
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel) return;
    g_wow64.getSystemWow64Directory = GetProcAddress(kernel, "GetSystemWow64DirectoryW");
    g_wow64.disableRedirection = GetProcAddress(kernel, "Wow64DisableWow64FsRedirection");
    g_wow64.revertRedirection = GetProcAddress(kernel, "Wow64RevertWow64FsRedirection");
    g_wow64.available = g_wow64.getSystemWow64Directory && g_wow64.disableRedirection &&
                        g_wow64.revertRedirection;
  });
  return g_wow64.available;
}
