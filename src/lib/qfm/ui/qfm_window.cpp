#include "lib/qfm/ui/qfm_window.h"

#include <atomic>

#include "platform/sys/error.h"

namespace {
std::atomic<DWORD> g_language{0};
}  // namespace

HWND QfmCreateFileManagerWindow(const QfmWindowStart* start) {
  SetLastError(start == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
  return nullptr;
}

bool DslPreTranslateMessage(MSG* /*message*/) { return false; }

void QfmSetFileManagerLanguage(DWORD lcid) { g_language.store(lcid); }

DWORD QfmGetFileManagerLanguage() { return g_language.load(); }
