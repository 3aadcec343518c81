#pragma once
// Starting programs and opening folders in the desktop's file browser.

#include <string>
#include <vector>

#include "platform/sys/types.h"

// Starts a program from its argument vector (arguments[0] names it), never through a
// shell, with no handles inherited; the process handle, or null with the last error.
HANDLE StartProcess(const std::vector<std::u16string>& arguments);
// Opens the folder (or document) in the desktop's file browser; the user's home folder
// when the path is null or empty. The opener's process handle, or null.
HANDLE OpenExplorer(const WCHAR* path);
