#include "lib/kx/kx_openh264.h"

#include <sys/stat.h>

#include <string>

#include "lib/kx/kx_system_internal.h"
#include "platform/sys/module.h"

using kx_detail::NarrowPath;
using kx_detail::Utf16Of;

bool KxOpenH264PresentIn(const WCHAR* folder) {
  std::string narrow;
  if (!NarrowPath(folder, &narrow)) return false;
  struct stat st {};
  return stat((narrow + "/" + kOpenH264LibraryName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsOpenH264Available() {
  static const bool available = [] {
    char program[4096];
    const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    if (n == 0 || n >= sizeof program) return false;
    std::string folder(program, n);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash == 0 ? 1 : slash);
    return KxOpenH264PresentIn(Utf16Of(folder).c_str());
  }();
  return available;
}
