#include "products/control/ui/module_library.h"

#include "platform/sys/error.h"
#include "platform/sys/module.h"

HMODULE KxLoadModuleLibrary(const WCHAR* fileName) {
  if (fileName == nullptr || *fileName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(fileName);
}
