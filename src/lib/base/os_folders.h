#pragma once
// The folder table: the 37 folders the engine finds everything through (system folders,
// the user's special folders, the product family's installation folders, the product's
// configuration, cache and INI locations), filled once from the shell folders, the
// registry and the environment; callers ask for folder n plus a relative name and get an
// allocated path. The fill also decides where the INI file lies.
//
// Paths are POSIX paths: folder entries end with '/', and the root of every path is "/".
// Where the folders come from on this system:
//
//    1 Windows directory     the configuration folder, $XDG_CONFIG_HOME/pelgar
//    2 system directory      the folder of the platform library; 29 is a copy (no WOW64)
//    3 temporary folder      TEMP, TMP, TMPDIR, else /tmp/. The process environment is
//                            never changed: readers of the temporary folder take entry 3
//    4 program files         /opt/ (the shell's answer; 30 is a copy)
//    5, 6 common data        /var/lib/
//    7 profile               the home folder
//    8, 24, 35, 36           documents, desktop, downloads, pictures: user-dirs.dirs
//    9 roaming data          $XDG_CONFIG_HOME/;  10 local data  $XDG_DATA_HOME/
//   18 module folder         the caller's, else the program's own folder
//   19 product subfolder     relative: 18 without 4, else "Pelgar/" plus 18 (see below)
//   20, 22 common config     5 plus 19, 6 plus 19 ("Config/", "Cache/" of 18 in applet mode)
//   21, 23 user config       the product's configuration and cache folders,
//                            $XDG_CONFIG_HOME/pelgar/ and $XDG_CACHE_HOME/pelgar/
//   28 INI file              18 plus "Config/Pelgar.INI" when that exists or in applet
//                            mode, else the configuration folder's "Pelgar.INI"
// The INI keys "DataPath" and "Cache" of the role's section replace 20 and 21, 22 and 23.
//
// Text is UTF-16; the narrow forms of paths are UTF-8, as narrow file names are.

#include <cstddef>
#include <cstdint>

#include "lib/base/os_lock.h"
#include "platform/sys/shell_folders.h"
#include "platform/sys/types.h"

// A fixed path buffer. Every change keeps the terminator and clears `checked`.
inline constexpr std::size_t kOsPathCells = 264;     // 528 bytes
inline constexpr std::size_t kOsPathCapacity = 263;  // units before the terminator
inline constexpr std::size_t kOsPathMax = 260;       // the system's path limit

struct OsPath {
  std::uint16_t length = 0;
  std::uint8_t checked = 0;  // 1 once the folder is known to exist
  WCHAR text[kOsPathCells] = {};

  void Clear();
  // Set and append stop at the buffer's end, never inside a character.
  void SetAscii(const char* source);  // bytes from 0x80 on become 'X'
  void AppendAscii(const char* source);
  void SetUtf8(const char* source);
  void AppendUtf8(const char* source);
  void SetUtf16(const WCHAR* source);
  void AppendUtf16(const WCHAR* source);
  void Truncate(std::size_t newLength);
  // The text of `other` from `position` on (empty beyond its end).
  void SetFrom(const OsPath& other, std::size_t position);
  WCHAR At(std::size_t position) const;  // 0 beyond the end
  void Recount();
  // Not after a slash, and only while room remains.
  void AddSlash();
  // One trailing slash, not after another slash, keeping at least one character.
  void RemoveSlash();
  // "/" whatever the path: no drive letters or UNC roots here.
  void ReduceToRoot();
  // Through GetFullPathNameW with room for kOsPathMax characters; the text is kept when
  // the result is not 1 to 259 characters long. True when it was replaced.
  bool MakeFull();
  bool Exists() const;
  bool CreateFolder() const;
  // True when the folder exists, making the missing levels first; remembered in
  // `checked`.
  bool Ensure();
  // %NAME% references from the environment: "%%" and a lone '%' at the end give '%', an
  // unknown name (or one whose value is longer than 259 characters) gives nothing, and a
  // reference without its closing '%' runs to the end. Values are not expanded again.
  // With `temporaryFolder`, TEMP is its text without the trailing slash and TMPDIR its
  // text, as if the environment held them.
  void ExpandEnvironment(const OsPath* temporaryFolder = nullptr);
  // True (and the text set) when the variable holds 1 to 259 characters.
  bool SetFromEnvironment(const char* name);
};

enum OsFolder : std::uint32_t {
  kFolderNone = 0,
  kFolderWindows = 1,
  kFolderSystem = 2,
  kFolderTemp = 3,
  kFolderProgramFiles = 4,
  kFolderCommonAppData = 5,
  kFolderCommonCacheData = 6,
  kFolderProfile = 7,
  kFolderDocuments = 8,
  kFolderRoamingAppData = 9,
  kFolderLocalAppData = 10,
  kFolderFamilyModule1 = 11,
  kFolderFamilyModule2 = 12,
  kFolderFamilyModule3 = 13,
  kFolderFamilyModule4 = 14,
  kFolderGuestInstall = 15,
  kFolderFamilyModule5 = 16,
  kFolderFamilyModule6 = 17,
  kFolderModule = 18,
  kFolderProductSubfolder = 19,
  kFolderCommonConfig = 20,
  kFolderUserConfig = 21,
  kFolderCommonCache = 22,
  kFolderUserCache = 23,
  kFolderDesktop = 24,
  kFolderCommonDesktop = 25,
  kFolderFamilyModule7 = 26,
  kFolderFamilyModule8 = 27,
  kFolderIniFile = 28,
  kFolderNativeSystem = 29,
  kFolderProgramFilesX86 = 30,
  kFolderCommonFiles = 31,
  kFolderCommonFilesX86 = 32,
  kFolderProductCommonFiles = 33,
  kFolderProductCommonFilesX86 = 34,
  kFolderDownloads = 35,
  kFolderPictures = 36,
};
inline constexpr std::uint32_t kOsFolderCount = 37;

// Product roles; any other value is the Host.
inline constexpr std::int32_t kOsRoleGuest = 1;
inline constexpr std::int32_t kOsRoleStudent = 2;
inline constexpr std::int32_t kOsRoleTeacher = 3;

struct OsFolderTable {
  OsLock lock;  // second family: idle tables cost no event
  std::int32_t role = 0;  // 0 while empty
  OsPath scratch[4];
  OsPath folders[kOsFolderCount];
};

// The process's own table (created empty on first use).
OsFolderTable& OsProcessFolderTable();

// Fills the process's table for the role, without a module folder.
bool KxFolderTableInit(std::int32_t role);

// A new block of heap kind 62 (free it with OsHeapFree) holding the folder's path with
// the relative name appended; null for index 0, indices from 37 on, empty entries and
// failed allocations. The folder is made when missing (a failure there still gives the
// path); for the INI file (28) that is the folder holding it, and the relative entry 19
// is never made.
WCHAR* KxFolderPathW(std::uint32_t index, const WCHAR* relative);
// As KxFolderPathW, in UTF-8 (relative name UTF-8 too).
char* KxFolderPathA(std::uint32_t index, const char* relative);

// A private table, from heap kind 62, filled for the role and module folder (null: the
// program's folder); null when the fill fails, with nothing left allocated.
OsFolderTable* KxFolderCacheCreateW(std::int32_t role, const WCHAR* moduleFolder);
OsFolderTable* KxFolderCacheCreateA(std::int32_t role, const char* moduleFolder);
// The folder itself (no relative name), made first when `ensure` is set; null for a null
// table and as KxFolderPathW.
WCHAR* KxFolderCachePathW(OsFolderTable* table, std::uint32_t index, bool ensure);
char* KxFolderCachePathA(OsFolderTable* table, std::uint32_t index, bool ensure);
void KxFolderCacheDelete(OsFolderTable* table);

// The fill, under the table's lock. False, with a trace line naming the entry, when the
// Windows directory (1), the system directory (2), the program files (4), the module
// folder (18) or the native system directory (29) cannot be found; the entries filled so
// far are kept. Paths requested meanwhile on other threads are the old or the new ones.
bool OsInitFolderPaths(OsFolderTable* table, std::int32_t role, const OsPath* moduleFolder);

// "S-1-5-18" and the like into a buffer of `size` characters (at least 32). A revision
// other than 1 gives "S-<revision>-?". False when the text would reach into the last 11
// characters of the buffer, or the SID has more sub-authorities than a SID can hold.
bool OsSidToText(WCHAR* buffer, std::uint32_t size, const SID* sid);

// Whether the WOW64 redirection entry points are there: never on this system, which runs
// no second architecture (looked up once per process, as on Windows).
bool OsWow64Init();
