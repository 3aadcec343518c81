#pragma once
// Files and folders: existence tests, making, deleting, moving and copying folders and
// files, file times, and the common configuration folder. Functions that return bool
// leave the Windows error set.
//
// Local paths are POSIX paths in UTF-16: '/' separates folders.

#include "platform/sys/types.h"

bool PathExists(const WCHAR* path, bool* isNotDirectory);
bool IsExistingFile(const WCHAR* path);
bool IsExistingDirectory(const WCHAR* path);
// Cuts the text after the last slash (which stays); false when there is none.
bool CutToDirectory(WCHAR* path);
// Makes the folder and every missing folder above it. True at once when the folder is
// there already (*alreadyExisted set). An existing file in the way fails with
// ERROR_ACCESS_DENIED (5); *error receives the error (0 on success). Out pointers may be
// null.
bool CreateDirectoryPath(const WCHAR* path, bool* alreadyExisted, DWORD* error);
// Deletes every file of the folder and its subfolders whose extension (the text after
// the last dot; given with or without its dot) equals `extension` without regard to
// case, or every file when it is null or empty; subfolders emptied that way go too.
// Links are deleted as files and never followed. False when a file that should go
// stayed or the folder could not be read.
bool DeleteFilesRecursive(const WCHAR* folder, const WCHAR* extension);
// DeleteFilesRecursive, then the folder itself; true when the folder is gone.
bool DeleteFolder(const WCHAR* folder, const WCHAR* extension);
// Moves everything in the source folder into the destination folder, which is made
// when missing: files replace files of the same name, folders merge into folders of the
// same name. Stops at the first entry that cannot be moved (it stays where it was).
bool MoveFolderContents(const WCHAR* source, const WCHAR* destination);
// Moves or renames a file or folder (also to another file system for files). *error
// receives the Windows error, 0 on success; it may be null.
bool MovePath(const WCHAR* source, const WCHAR* destination, DWORD* error);
bool CopyPath(const WCHAR* source, const WCHAR* destination, DWORD* error, bool failIfExists);
// Sets the destination's access and write times to the source's (a creation time cannot
// be set on this system; the destination keeps its own).
bool CopyFileTimes(const WCHAR* source, const WCHAR* destination);
// -1, 0 or 1 as the first file's last write time is earlier, equal or later; -2 when the
// first is missing, 2 when the second is.
int CompareFileTimes(const WCHAR* first, const WCHAR* second);
bool HasSubfolder(const WCHAR* folder);
// The Windows error of deleting the file, 0 on success.
DWORD DeleteFileQuiet(const WCHAR* path);
// The common configuration folder (entry 20 of the folder table), found on the first
// call that can find it and kept; empty while the folder table cannot give it.
const WCHAR* GetCachedFolderPath();
