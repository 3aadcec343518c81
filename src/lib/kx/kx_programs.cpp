#include "lib/kx/kx_programs.h"

#include "lib/kx/kx_system_internal.h"
#include "platform/sys/process.h"
#include "platform/sys/shell_folders.h"

using kx_detail::Str;

HANDLE StartProcess(const std::vector<std::u16string>& arguments) {
  return pgr::sys::StartProcess(arguments);
}

HANDLE OpenExplorer(const WCHAR* path) {
  std::u16string target = Str(path);
  if (target.empty()) {
    // The file browser's own start: the user's home folder.
    WCHAR home[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home) != S_OK) return nullptr;
    target = home;
  }
  return pgr::sys::OpenWithDesktop(target);
}
