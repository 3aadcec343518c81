#pragma once
// Opening documents and links through the desktop: ShellExecuteW hands the request to a
// replaceable opener. The default opener starts "xdg-open" for a URL or an existing file
// and does not wait for it; tests replace it (testing/shell_recorder.h) so that no test
// ever starts a browser, and the default opener refuses to run at all while the
// environment variable PGR_NO_SHELL_OPEN is set.
//
// ShellExecuteW checks what it can before the opener runs: a file that is no URL (a
// scheme of two or more letters before ':') must exist, relative to `directory` when one
// is given, else the result is ERROR_FILE_NOT_FOUND (2). Results follow the system's:
// a value above 32 for success, an SE_ERR_* number (2, 3, 5, 8, 31...) for failure, with
// the last error set.

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_DLLNOTFOUND = 32;
inline constexpr int SE_ERR_SHARE = 26;
inline constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
inline constexpr int SE_ERR_DDETIMEOUT = 28;
inline constexpr int SE_ERR_DDEFAIL = 29;
inline constexpr int SE_ERR_DDEBUSY = 30;
inline constexpr int SE_ERR_NOASSOC = 31;

inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

// A null verb is the default ("open"). `show` is an SW_* value, kept for the opener.
PGR_UI_API HINSTANCE ShellExecuteW(HWND hwnd, const WCHAR* verb, const WCHAR* file,
                                   const WCHAR* parameters, const WCHAR* directory, int show);

namespace pgr::ui {

// One request, as the opener gets it (texts empty where the caller gave null; `file` as
// given, not resolved).
struct ShellOpenRequest {
  HWND owner = nullptr;
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show = 0;
  bool isUrl = false;
};

// Returns ERROR_SUCCESS or a Windows error number (ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_NO_ASSOCIATION...). May run on any thread.
using ShellOpener = std::function<DWORD(const ShellOpenRequest&)>;

// Installs `opener` (empty: the default one again) and returns the one it replaces
// (empty when that was the default). Thread-safe.
PGR_UI_API ShellOpener SetShellOpener(ShellOpener opener);

// The default opener: the "open" (or null, "explore") verb through xdg-open, started
// without waiting; other verbs give ERROR_NO_ASSOCIATION; PGR_NO_SHELL_OPEN set gives
// ERROR_ACCESS_DENIED without starting anything. Parameters are not passed on.
PGR_UI_API DWORD DefaultShellOpen(const ShellOpenRequest& request);

// Whether the text is a URL by its form (a scheme of two or more letters, digits, '+',
// '-' or '.' starting with a letter, then ':'); "C:\x" is no URL.
PGR_UI_API bool IsUrlText(const std::u16string& text);

}  // namespace pgr::ui
