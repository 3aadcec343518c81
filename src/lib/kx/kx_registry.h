#pragma once
// Registry values and keys of the Guest program. Every open asks for the 64-bit view
// unless the 32-bit one is asked for, and for query access when no other access is asked.
// The functions set the last error: 87 for a missing argument, 1287 for a missing root
// key, else the registry's error.

#include "platform/sys/registry.h"
#include "platform/sys/types.h"

HKEY RegOpenKeyHelper(HKEY root, const WCHAR* subKey, REGSAM access, bool create);
bool RegWriteString(HKEY root, const WCHAR* subKey, const WCHAR* name, const WCHAR* value);
// Accepts string, expandable-string and multi-string values (a multi-string gives its
// first string); the buffer (size in bytes, at least 2) is emptied first. A value that
// does not fit gives ERROR_MORE_DATA.
bool RegReadString(HKEY root, const WCHAR* subKey, const WCHAR* name, WCHAR* buffer,
                   DWORD sizeBytes, bool view32);
bool RegWriteDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD value);
// Accepts 32-bit values of either byte order; *value is untouched unless one was read.
bool RegReadDword(HKEY root, const WCHAR* subKey, const WCHAR* name, DWORD* value,
                  bool view32);
// Under the current user: opens the key, or makes it.
bool EnsureRegistryKey(const WCHAR* subKey);
// Under the current user: deletes the key with its subkeys; true also when it was not
// there.
bool DeleteRegistryTree(const WCHAR* subKey);
bool SetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool on);
bool GetCloseMultiWindowOnSuccess(const WCHAR* subKey, bool* on);
