#include "lib/base/os_modules.h"

#include "platform/sys/error.h"
#include "platform/sys/module.h"

DWORD OsGetModuleFileName(HMODULE module, std::uint32_t size, char* buffer) {
  if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameA(module, buffer, size);
  if (length == 0 || length >= size) {
    const DWORD error = GetLastError();
    buffer[0] = 0;
    return error != ERROR_SUCCESS ? error : ERROR_INSUFFICIENT_BUFFER;
  }
  return 0;
}

DWORD OsLoadModule(const char* name, HMODULE* module) {
  HMODULE loaded = LoadLibraryA(name);
  if (module) *module = loaded;
  if (loaded) return 0;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_UNIDENTIFIED_ERROR;
}

DWORD OsLoadProc(HMODULE module, const char* name, void** address) {
  SetLastError(ERROR_SUCCESS);
  FARPROC entry = GetProcAddress(module, name);
  if (address) *address = reinterpret_cast<void*>(entry);
  if (entry) return 0;
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : ERROR_UNIDENTIFIED_ERROR;
}
