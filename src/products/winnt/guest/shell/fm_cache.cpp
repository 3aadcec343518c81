#include "products/winnt/guest/shell/fm_cache.h"

#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/ini.h"

namespace {

constexpr char16_t kLocalFolderKey[] = u"LocalFolder";
constexpr char16_t kRemoteFolderKey[] = u"RemoteFolder";
constexpr char16_t kViewLayoutKey[] = u"ViewLayout";
constexpr char16_t kLocalSortKey[] = u"LocalSortFlags";
constexpr char16_t kRemoteSortKey[] = u"RemoteSortFlags";

std::u16string ReadFolder(const std::u16string& ini, const std::u16string& section,
                          const char16_t* key) {
  // Room for one character more than a folder may have tells a cut one.
  WCHAR buffer[kFileManagerFolderMax + 2] = {};
  const DWORD n = GetPrivateProfileStringW(section.c_str(), key, u"", buffer,
                                           kFileManagerFolderMax + 2, ini.c_str());
  if (n > kFileManagerFolderMax) return std::u16string();
  return std::u16string(buffer, n);
}

bool HasLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool IsBlankOnly(std::u16string_view text) {
  return text.find_first_not_of(u" \t") == std::u16string_view::npos;
}

std::u16string Number(LONG value) { return pgr::sys::Utf8ToUtf16String(std::to_string(value)); }

}  // namespace

std::u16string FileManagerCacheIniPath(std::u16string_view cacheFolder) {
  return std::u16string(cacheFolder) + u"FMCache.ini";
}

FileManagerCacheEntry ReadFileManagerCache(std::u16string_view iniPath,
                                           std::u16string_view section) {
  const std::u16string ini(iniPath);
  const std::u16string name(section);
  FileManagerCacheEntry entry;
  entry.localFolder = ReadFolder(ini, name, kLocalFolderKey);
  entry.remoteFolder = ReadFolder(ini, name, kRemoteFolderKey);
  const INT absent = static_cast<INT>(kFileManagerCacheAbsent);
  entry.viewLayout = GetPrivateProfileIntW(name.c_str(), kViewLayoutKey, absent, ini.c_str());
  entry.localSortFlags = GetPrivateProfileIntW(name.c_str(), kLocalSortKey, absent, ini.c_str());
  entry.remoteSortFlags = GetPrivateProfileIntW(name.c_str(), kRemoteSortKey, absent, ini.c_str());
  return entry;
}

bool WriteFileManagerCache(std::u16string_view iniPath, std::u16string_view section,
                           const FileManagerSessionState& state) {
  if (IsBlankOnly(section) || HasLineBreak(section) ||
      section.find(u']') != std::u16string_view::npos || HasLineBreak(state.localFolder) ||
      HasLineBreak(state.remoteFolder)) {
    return false;
  }
  const std::u16string ini(iniPath);
  const std::u16string name(section);
  const std::u16string local = u"\"" + state.localFolder + u"\"";
  const std::u16string remote = u"\"" + state.remoteFolder + u"\"";
  const std::pair<const char16_t*, std::u16string> values[] = {
      {kLocalFolderKey, local},
      {kRemoteFolderKey, remote},
      {kViewLayoutKey, Number(state.viewMode)},
      {kLocalSortKey, Number(state.localSortFlags)},
      {kRemoteSortKey, Number(state.remoteSortFlags)},
  };
  for (const auto& [key, value] : values) {
    if (!WritePrivateProfileStringW(name.c_str(), key, value.c_str(), ini.c_str())) return false;
  }
  return true;
}

FileManagerStartOptions FileManagerStartFromCache(const FileManagerCacheEntry& entry) {
  FileManagerStartOptions options;
  if (!entry.localFolder.empty()) options.startPathLocal = entry.localFolder;
  if (!entry.remoteFolder.empty()) options.startPathRemote = entry.remoteFolder;
  if (entry.viewLayout >= 1 && entry.viewLayout <= 4)
    options.viewMode = static_cast<LONG>(entry.viewLayout);
  if (entry.localSortFlags < kFileManagerCacheAbsent)
    options.sortFlagsLocal = static_cast<LONG>(entry.localSortFlags);
  if (entry.remoteSortFlags < kFileManagerCacheAbsent)
    options.sortFlagsRemote = static_cast<LONG>(entry.remoteSortFlags);
  return options;
}
