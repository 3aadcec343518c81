#pragma once
// Modules by name: the program's file name, loading a library, finding an entry point;
// each answers 0 or the system's error code.

#include <cstdint>

#include "platform/sys/types.h"

// 0 on success, else the system's error code (the out value is then 0).
DWORD OsGetModuleFileName(HMODULE module, std::uint32_t size, char* buffer);
DWORD OsLoadModule(const char* name, HMODULE* module);
DWORD OsLoadProc(HMODULE module, const char* name, void** address);
