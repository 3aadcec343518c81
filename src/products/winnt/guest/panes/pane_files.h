#pragma once
// The file names the action panes list: a folder's entries matching a name pattern, and a
// file's title. Patterns are the file dialogs' ("*.rzp"): '*' any run, '?' one character,
// compared without regard to case, as the program's Windows users know them.

#include <vector>

#include "platform/ui/afx_string.h"

// Whether the file name matches the pattern.
bool PaneNameMatches(const CString& name, const CString& pattern);
// The full paths of the regular files (and links to them) in `folder` whose names match,
// in the order the file system gives them; none when the folder cannot be read.
std::vector<CString> ListFolderFiles(const CString& folder, const CString& pattern);
// The name without folder and extension.
CString FileTitleOf(const CString& path);
// The name without folder.
CString FileNameOf(const CString& path);
// The folder with one trailing separator.
CString WithTrailingSeparator(const CString& folder);
