// ShellExecuteW over a replaceable opener; the default one hands the target to xdg-open.

#include "platform/ui/shell.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"

extern char** environ;

namespace {

std::mutex g_openerMutex;
pgr::ui::ShellOpener g_opener;  // empty: the default

std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsOpenVerb(const std::u16string& verb) {
  if (verb.empty()) return true;
  std::u16string lower;
  for (char16_t c : verb) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return lower == u"open" || lower == u"explore";
}

// The system's small numbers for a failed request.
int ShellErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return SE_ERR_OOM;
    case ERROR_SHARING_VIOLATION: return SE_ERR_SHARE;
    default: return SE_ERR_NOASSOC;
  }
}

HINSTANCE Result(int value) {
  return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(value));
}

HINSTANCE Fail(DWORD error) {
  SetLastError(error);
  return Result(ShellErrorOf(error));
}

// A local target must exist: that is the one failure the caller can be told at once.
DWORD CheckLocalFile(const std::u16string& file, const std::u16string& directory) {
  std::string path;
  std::string dir;
  if (!pgr::sys::Utf16ToUtf8String(file, &path) ||
      !pgr::sys::Utf16ToUtf8String(directory, &dir)) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!path.empty() && path.front() != '/' && !dir.empty()) path = dir + "/" + path;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return ERROR_SUCCESS;
  return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

}  // namespace

namespace pgr::ui {

bool IsUrlText(const std::u16string& text) {
  const size_t colon = text.find(u':');
  if (colon == std::u16string::npos || colon < 2 || !IsAsciiLetter(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char16_t c = text[i];
    if (!IsAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.')
      return false;
  }
  return true;
}

ShellOpener SetShellOpener(ShellOpener opener) {
  std::lock_guard<std::mutex> lock(g_openerMutex);
  ShellOpener previous = std::move(g_opener);
  g_opener = std::move(opener);
  return previous;
}

DWORD DefaultShellOpen(const ShellOpenRequest& request) {
  // Test programs set this so that nothing they do can start a browser or viewer.
  if (std::getenv("PGR_NO_SHELL_OPEN") != nullptr) return ERROR_ACCESS_DENIED;
  if (!IsOpenVerb(request.verb)) return ERROR_NO_ASSOCIATION;
  std::string target;
  if (!pgr::sys::Utf16ToUtf8String(request.file, &target) || target.empty())
    return ERROR_FILE_NOT_FOUND;
  if (!request.isUrl && target.front() != '/' && !request.directory.empty()) {
    std::string dir;
    if (pgr::sys::Utf16ToUtf8String(request.directory, &dir)) target = dir + "/" + target;
  }
  // "--" is not given: xdg-open takes exactly one operand, and a target starting with '-'
  // is made a path so that it is never read as an option.
  if (target.front() == '-') target = "./" + target;
  char program[] = "xdg-open";
  char* argv[] = {program, target.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return rc == ENOENT ? ERROR_NO_ASSOCIATION : ERROR_ACCESS_DENIED;
  // Not waited for by the caller; a reaper keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ERROR_SUCCESS;
}

}  // namespace pgr::ui

HINSTANCE ShellExecuteW(HWND hwnd, const WCHAR* verb, const WCHAR* file, const WCHAR* parameters,
                        const WCHAR* directory, int show) {
  pgr::ui::ShellOpenRequest request;
  request.owner = hwnd;
  request.verb = Text(verb);
  request.file = Text(file);
  request.parameters = Text(parameters);
  request.directory = Text(directory);
  request.show = show;
  if (request.file.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  request.isUrl = pgr::ui::IsUrlText(request.file);
  if (!request.isUrl) {
    const DWORD error = CheckLocalFile(request.file, request.directory);
    if (error != ERROR_SUCCESS) return Fail(error);
  }
  pgr::ui::ShellOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    opener = g_opener;
  }
  const DWORD error = opener ? opener(request) : pgr::ui::DefaultShellOpen(request);
  if (error != ERROR_SUCCESS) return Fail(error);
  // Any value above 32 means success; the system gives 42.
  return Result(42);
}
