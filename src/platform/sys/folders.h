#pragma once
// The XDG base folders and the product's folders below them:
//   configuration  $XDG_CONFIG_HOME/pelgar   (default ~/.config/pelgar)
//   data           $XDG_DATA_HOME/pelgar     (default ~/.local/share/pelgar)
//   cache          $XDG_CACHE_HOME/pelgar    (default ~/.cache/pelgar)
//   run time       $XDG_RUNTIME_DIR/pelgar; when that variable is unset (as under CI),
//                  a 0700 folder of the user's own in the system's temporary folder,
//                  refused when another user owns it or can enter it.
// Relative values of the variables are ignored, as the XDG rules say. Each folder can be
// pointed elsewhere with SetFolderOverride.

#include <filesystem>
#include <string>

#include "platform/sys/types.h"

namespace pgr::sys {

enum class Folder { Config, Data, Cache, Runtime };

// The folder's path, created (with its parents) when missing, mode 0700. An empty path
// with the last error set when it cannot be made or is unsafe.
PGR_SYS_API std::filesystem::path ProductFolder(Folder folder);
// The XDG base folder itself (not created). For Runtime without XDG_RUNTIME_DIR it is the
// fallback folder in the temporary folder, which is the product folder as it stands.
PGR_SYS_API std::filesystem::path XdgBaseFolder(Folder folder);
// Points a product folder elsewhere for this process; an empty path removes the override.
PGR_SYS_API void SetFolderOverride(Folder folder, const std::filesystem::path& path);

}  // namespace pgr::sys
