#pragma once
// Where the transfer engine's paths cross between the two forms it meets: the drive form
// Windows peers speak ("C:\dir\file", with "\" and, from some peers, "/" between the
// parts) and this system's own paths. Locally "/" is drive C and further mounts get the
// letters after it; a path in the local form ("/dir/file") is taken as it stands.
//
// Names travel to Hosts in the ANSI code page (the platform's setting, default 1252) and
// are UTF-8 inside this system. A name the code page cannot hold is never sent with a
// replacement character: "?" is a wildcard on the Host, so the name would stand for
// others. Callers skip such a name and report it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"

// The drive types of the system's drive query.
inline constexpr std::uint32_t kQfmDriveUnknown = 0;
inline constexpr std::uint32_t kQfmDriveNoRoot = 1;
inline constexpr std::uint32_t kQfmDriveRemovable = 2;
inline constexpr std::uint32_t kQfmDriveFixed = 3;
inline constexpr std::uint32_t kQfmDriveRemote = 4;
inline constexpr std::uint32_t kQfmDriveCdRom = 5;
inline constexpr std::uint32_t kQfmDriveRam = 6;

// One lettered mount: its local folder ("/" for C), its file-system type and, for network
// mounts, the server's name for it ("//server/share" or "server:/export").
struct QfmDrive {
  char letter = 0;  // 'A' to 'Z'
  std::string root;
  std::string fsType;
  std::string source;
  std::uint32_t type = kQfmDriveFixed;
};

struct QfmDriveMap {
  std::vector<QfmDrive> drives;

  const QfmDrive* Find(char letter) const;
  // The drive whose root holds the absolute local path (the longest root that does).
  const QfmDrive* Holding(std::string_view localPath) const;
};

// The drive map from the text of /proc/self/mounts: "/" is C, then mounts of block
// devices and network file systems in the order of their folders, D onwards up to Z.
// Pseudo file systems (proc, sysfs, cgroups, the device tree) get no letter; `isFolder`,
// when given, weeds out mounts of single files.
QfmDriveMap QfmDriveMapFromMounts(std::string_view mountsText,
                                  bool (*isFolder)(const std::string& path) = nullptr);
// The process's map, read once from /proc/self/mounts.
const QfmDriveMap& QfmLocalDrives();

// A path the engine carries ("C:\a\b", "c:/a", "C:", or the local "/a/b") as a local path.
// "." parts go and ".." parts take away the part before them, never past the drive's root,
// as the system resolves them by text; doubled separators count once. Returns 0 or:
//   ERROR_INVALID_NAME (123)  empty, relative, a ':' within a part, a NUL, or a drive
//                             letter without ':'
//   ERROR_BAD_PATHNAME (161)  a UNC or device path ("\\server\share", "\\?\C:\")
//   ERROR_PATH_NOT_FOUND (3)  a drive letter without a mount
DWORD QfmPathToLocal(const QfmDriveMap& drives, std::string_view path, std::string* local);
// An absolute local path in the drive form, "\" between the parts and "X:\" for a drive's
// root. ERROR_INVALID_NAME (123) for a relative path or a part holding "\" (no Windows
// peer could name it), ERROR_PATH_NOT_FOUND (3) when no drive holds it.
DWORD QfmPathToPeer(const QfmDriveMap& drives, std::string_view local, std::string* peer);

// The parts of a drive-form or local path, "." and ".." resolved as above, and its drive
// letter (0 for a local path). False for the paths QfmPathToLocal refuses with 123 or 161;
// `error` then says which.
bool QfmSplitPath(std::string_view path, char* letter, std::vector<std::string>* parts,
                  DWORD* error);

// A UTF-8 name in the ANSI code page; false (and `ansi` empty) when a character has no
// place there or the text is not valid UTF-8.
bool QfmNameToHost(std::string_view utf8, std::string* ansi);
// An ANSI name from a Host as UTF-8.
std::string QfmNameFromHost(std::string_view ansi);
