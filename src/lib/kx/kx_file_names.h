#pragma once
// File names: names made valid for Windows, unique names for saved connections, new
// temporary files, and paths written with environment variables.
//
// Local paths are POSIX paths in UTF-16: '/' separates folders.

#include <cstddef>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"

// Copies at most `length` characters of the text (to its end when it is shorter) into
// output, replacing each of  " * / : < > ? \ |  (and '.' unless keepDots) by the
// replacement, or, when the replacement is 0, by '#' and two uppercase hexadecimal digits
// of the character's low byte. The copy stops where the next character or its "#XX" form
// would leave no room for the terminator. Output may be the text itself. Returns the
// length written.
std::size_t MakeValidFileName(const WCHAR* text, std::size_t length, WCHAR* output,
                              std::size_t capacity, WCHAR replacement, bool keepDots);
KxString MakeValidFileNameString(const KxString& text, WCHAR replacement, bool keepDots);
// The first free name of "<folder>/<host>.rzp", "<folder>/<host>_001.rzp" ... "_999"
// into output (MAX_PATH characters); the host name made valid with '_' (dots included),
// "Host" when empty. False with ERROR_FILENAME_EXCED_RANGE when the name would reach
// MAX_PATH, ERROR_FILE_EXISTS when all 1000 are taken.
bool MakeUniqueFileName(const WCHAR* folder, const WCHAR* hostName, WCHAR* output);
// A new empty file "PGR*.tmp" in the temporary folder; its path, or empty on failure.
KxString MakeTempFileNameString();
// Replaces a leading part of the path that is an environment variable's value by
// "%NAME%": the value must be followed in the path by a slash or the path's end, or end
// with a slash itself. Longer values are tried first; of two of equal length WINDIR goes
// before SYSTEMROOT, others keep the environment's order. Names that begin with '=' and
// the shell's records of the current folder (PWD, OLDPWD) are never used.
KxString UnexpandEnvironmentPath(const WCHAR* path);
// The same over a given environment block ("NAME=value" texts, an empty one at the end).
KxString KxUnexpandPath(const WCHAR* path, const WCHAR* environmentBlock);
// The path written for use on another computer: a leading Windows folder, as a Windows
// Host names it, becomes "%WINDIR%" (or "%SYSTEMROOT%"). This program runs on no Windows
// folder of its own, so the folders are the Hosts': the values of the environment
// variables WINDIR and SYSTEMROOT when they hold a Windows path (a drive letter, ':' and
// '\'), else "C:\Windows" for both. Matched without case and only at a folder boundary
// ('\', '/' or the end); the longer folder first, WINDIR before SYSTEMROOT. Any other
// path (a local POSIX path among them) is returned as it is.
KxString ToGlobalPathName(const WCHAR* path);
