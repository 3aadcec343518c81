#pragma once
// The file-manager cache, "FMCache.ini" in the per-user cache folder: per Host address
// (one section each), the start folders, the view layout and the sort order the file
// manager had when its last session to that address ended, for the next session to start
// with.
//
// Keys: "LocalFolder" and "RemoteFolder" (texts, at most 259 characters), "ViewLayout",
// "LocalSortFlags" and "RemoteSortFlags" (numbers written with "%d"; 65535 when absent).

#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/types.h"

inline constexpr std::size_t kFileManagerFolderMax = 259;
inline constexpr UINT kFileManagerCacheAbsent = 65535;

// "<cache folder>FMCache.ini".
std::u16string FileManagerCacheIniPath(std::u16string_view cacheFolder);

// What a section holds, as read.
struct FileManagerCacheEntry {
  std::u16string localFolder;
  std::u16string remoteFolder;
  UINT viewLayout = kFileManagerCacheAbsent;
  UINT localSortFlags = kFileManagerCacheAbsent;
  UINT remoteSortFlags = kFileManagerCacheAbsent;
};

// The section's values, defaults for what is missing. A folder longer than 259 characters
// reads as empty: cut, it would name another folder.
FileManagerCacheEntry ReadFileManagerCache(std::u16string_view iniPath,
                                           std::u16string_view section);

// What a session's end leaves for the next one (the file manager's own values).
struct FileManagerSessionState {
  std::u16string localFolder;
  std::u16string remoteFolder;
  LONG viewMode = 0;
  LONG localSortFlags = 0;
  LONG remoteSortFlags = 0;
};

// Writes the five keys of the section. Folders are written quoted, so that blanks at their
// ends read back. False, with nothing written, when the section name or a folder holds
// what the file cannot keep (a line break, ']' in the section name, a blank section name);
// false too when the INI file could not be written.
bool WriteFileManagerCache(std::u16string_view iniPath, std::u16string_view section,
                           const FileManagerSessionState& state);

// What the file manager of a new session is set to: each value only where the cache has
// one that applies (a folder not empty, a view layout of 1 to 4, sort flags below 65535).
struct FileManagerStartOptions {
  std::optional<std::u16string> startPathLocal;
  std::optional<std::u16string> startPathRemote;
  std::optional<LONG> viewMode;
  std::optional<LONG> sortFlagsLocal;
  std::optional<LONG> sortFlagsRemote;
};
FileManagerStartOptions FileManagerStartFromCache(const FileManagerCacheEntry& entry);
