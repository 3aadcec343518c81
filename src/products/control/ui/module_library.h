#pragma once
// Libraries the control loads by file name (its helpers and optional system libraries),
// through the system's library search.

#include "platform/sys/types.h"

// The module, or none (the thread's last error says why: ERROR_INVALID_PARAMETER for a
// null or empty name, else the loader's).
HMODULE KxLoadModuleLibrary(const WCHAR* fileName);
