#pragma once
// The desktop's icons for files: by the file's path (its content type as the desktop
// tells it, a folder's icon for a folder) or by a name alone (its extension), from the
// desktop's icon theme. Without a theme icon for the type the answer is null, and the
// caller takes an icon of its own.
//
// GUI thread only.

#include <string>

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// A new icon of size x size pixels, which the caller destroys with DestroyIcon; null when
// the path does not exist or the theme has no icon for its type.
PGR_UI_API HICON ShellIconForPath(const std::u16string& path, int size);
// The same by the name's extension alone (nothing is looked up on disk); null without an
// extension or a theme icon for it.
PGR_UI_API HICON ShellIconForName(const std::u16string& name, int size);

}  // namespace pgr::ui
