#pragma once
// "Show in folder": the desktop's file manager opens the folder that holds a file, with the
// file selected where the file manager can (the freedesktop FileManager1 call), else the
// folder alone through the desktop's opener. The path is one argument of a program started
// without a shell, never part of a command line.
//
// Tests put their own shower in place so that no file manager starts.

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace pgr::ui {

// ERROR_SUCCESS, or a Windows error number: ERROR_FILE_NOT_FOUND for a path that does not
// exist, the start's error otherwise.
PGR_UI_API DWORD ShowInFolder(const std::u16string& path);

using FolderShower = std::function<DWORD(const std::u16string& path)>;
// Installs `shower` (empty: the desktop's again) and returns the one it replaces.
PGR_UI_API FolderShower SetFolderShower(FolderShower shower);

}  // namespace pgr::ui
