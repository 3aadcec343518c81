#pragma once
// Loading libraries by name and looking entry points up by name.
//
// The system modules "KERNEL32.DLL" and "NTDLL.DLL" are built in: GetModuleHandleA gives
// a pseudo handle for them and GetProcAddress answers from a table of the layer's own
// routines, so code that probes for optional system routines finds the ones we provide
// ("GetVersionExW", "GetVersionExA", "ProcessIdToSessionId", "VerifyVersionInfoW",
// "IsWow64Process", "VerSetConditionMask") and null for the rest.

#include "platform/sys/types.h"

using FARPROC = void (*)();

// dlopen; a failure sets ERROR_MOD_NOT_FOUND (126).
PGR_SYS_API HMODULE LoadLibraryA(const char* name);
PGR_SYS_API HMODULE LoadLibraryW(const WCHAR* name);
PGR_SYS_API BOOL FreeLibrary(HMODULE module);
// Null name: the main program. Built-in system modules by name without case.
PGR_SYS_API HMODULE GetModuleHandleA(const char* name);
PGR_SYS_API HMODULE GetModuleHandleW(const WCHAR* name);
// dlsym; a missing entry point sets ERROR_PROC_NOT_FOUND (127).
PGR_SYS_API FARPROC GetProcAddress(HMODULE module, const char* name);
// The file of a module (null: the program), UTF-8. Length copied, 0 on failure; a cut
// name sets ERROR_INSUFFICIENT_BUFFER.
PGR_SYS_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
