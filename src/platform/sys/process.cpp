#include "platform/sys/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/handle_table.h"
#include "platform/sys/sys_testing.h"
#include "platform/sys/thread.h"

extern char** environ;

namespace pgr::sys::detail {

namespace {

// A started process. Its watcher thread learns of the end without reaping first, so that
// until `reaped` is set under `mutex` the process id still names our child (a zombie
// keeps it) and TerminateProcess can never signal an unrelated process that took the id.
class ProcessObject final : public Waitable {
 public:
  explicit ProcessObject(pid_t pid) : pid_(pid) {}

  bool IsSignalledLocked() const override { return exited_; }
  DWORD ExitCodeLocked() const { return exited_ ? exitCode_ : STILL_ACTIVE; }
  void ExitLocked(DWORD code) {
    exitCode_ = code;
    exited_ = true;
  }

  pid_t Pid() const { return pid_; }

  // Kills the child unless it has been reaped; the code is what GetExitCodeProcess gives
  // when the kill is what ended it.
  void Terminate(UINT code) {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    if (!terminateRequested_) {
      terminateRequested_ = true;
      terminateCode_ = code;
    }
    kill(pid_, SIGKILL);
  }

  // Runs on the watcher thread: waits for the end, reaps, and signals the object.
  void Watch() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    DWORD code = 0;
    {
      std::lock_guard lock(mutex_);
      reaped_ = true;
      int status = 0;
      pid_t r;
      while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid_) {
        if (WIFEXITED(status)) {
          code = static_cast<DWORD>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
          code = terminateRequested_ && WTERMSIG(status) == SIGKILL
                     ? terminateCode_
                     : 128u + static_cast<DWORD>(WTERMSIG(status));
        }
      }
      // Otherwise someone else reaped the child (SIGCHLD ignored by the program): the
      // process has ended, but its status is gone; it reads as 0.
    }
    std::lock_guard lock(DispatchLock());
    ExitLocked(code);
    WakeWaitersLocked(*this);
  }

 private:
  const pid_t pid_;
  bool exited_ = false;  // guarded by DispatchLock()
  DWORD exitCode_ = STILL_ACTIVE;
  std::mutex mutex_;
  bool reaped_ = false;
  bool terminateRequested_ = false;
  UINT terminateCode_ = 0;
};

bool Utf8Of(const std::u16string& text, std::string* out) {
  return Utf16ToUtf8String(text, out);
}

// posix_spawn reports the failures of the child's exec as its result.
DWORD SpawnError(int rc, const std::string& program, bool searched) {
  if (rc == ENOENT && !searched) {
    // The system tells a missing program (2) from a missing folder on its way (3).
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      struct stat st {};
      if (stat(program.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }
  return WinErrorFromErrno(rc);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

HANDLE DefaultOpener(const std::u16string& target) {
  return StartProcess({u"xdg-open", target});
}

std::atomic<DocumentOpener> g_opener{nullptr};

}  // namespace

}  // namespace pgr::sys::detail

using namespace pgr::sys::detail;

namespace pgr::sys {

PGR_SYS_API HANDLE StartProcess(const std::vector<std::u16string>& arguments,
                                const ProcessOptions& options) {
  if (arguments.empty() || arguments[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::string> narrow(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The vector of C strings cannot carry U+0000 inside an argument, and cutting the
    // argument there would start the program on something else than was asked.
    if (arguments[i].find(u'\0') != std::u16string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (!Utf8Of(arguments[i], &narrow[i])) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return nullptr;
    }
  }
  std::vector<char*> argv;
  argv.reserve(narrow.size() + 1);
  for (std::string& a : narrow) argv.push_back(a.data());
  argv.push_back(nullptr);

  if (!options.folder.empty()) {
    struct stat st {};
    if (stat(options.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
  }

  SpawnSetup setup;
  // Descriptors the caller did not mean to hand on stay behind (the single-instance lock
  // among them: a child holding it would outlive the program as "the running instance").
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (!options.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.folder.c_str());
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const bool search = options.searchPath && narrow[0].find('/') == std::string::npos;
  pid_t pid = 0;
  const int rc = search ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes,
                                       argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes,
                                      argv.data(), environ);
  if (rc != 0) {
    SetLastError(SpawnError(rc, narrow[0], search));
    return nullptr;
  }

  auto object = std::make_shared<ProcessObject>(pid);
  // The watcher owns a reference, so the handle can be closed while the process runs.
  try {
    std::thread([object] { object->Watch(); }).detach();
  } catch (const std::system_error&) {
    // Without a watcher the handle would never be signalled: the start is undone.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  HANDLE handle = InsertHandle(object);
  if (!handle) return nullptr;  // the process runs on; its watcher reaps it
  SetLastError(ERROR_SUCCESS);
  return handle;
}

PGR_SYS_API HANDLE OpenWithDesktop(const std::u16string& target) {
  if (target.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string safe = target[0] == u'-' ? u"./" + target : target;
  DocumentOpener opener = g_opener.load();
  return opener ? opener(safe) : DefaultOpener(safe);
}

PGR_SYS_API DocumentOpener SetDocumentOpenerForTest(DocumentOpener opener) {
  return g_opener.exchange(opener);
}

}  // namespace pgr::sys

namespace {
std::shared_ptr<ProcessObject> ResolveProcess(HANDLE process) {
  return LookupHandleAs<ProcessObject>(process);
}
}  // namespace

PGR_SYS_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto object = ResolveProcess(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(DispatchLock());
  *exitCode = object->ExitCodeLocked();
  return TRUE;
}

PGR_SYS_API BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = ResolveProcess(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Terminate(exitCode);
  return TRUE;
}

PGR_SYS_API DWORD GetProcessId(HANDLE process) {
  if (process == CurrentProcessPseudoHandle()) return static_cast<DWORD>(getpid());
  auto object = ResolveProcess(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(object->Pid());
}
