#pragma once
// Registering and unregistering a control library for a test: one of its exports
// ("DllRegisterServer", "DllUnregisterServer", ...) called by name from the built file.

#include "platform/com/com_types.h"
#include "platform/sys/module.h"

namespace guest_test {

// E_FAIL when the library or the export is missing.
inline HRESULT CallLibraryExport(const char* library, const char* name) {
  HMODULE module = LoadLibraryA(library);
  if (module == nullptr) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = call != nullptr ? call() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

}  // namespace guest_test
