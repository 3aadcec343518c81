#include "lib/qfm/qfm_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/sys/error.h"

extern char** environ;

std::vector<std::string> QfmSplitParameters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && text[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && text[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(text[i++]);
      }
    }
    out.push_back(std::move(argument));
  }
  return out;
}

std::string QfmJoinParameters(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) {
    if (!out.empty()) out.push_back(' ');
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      out += a;
      continue;
    }
    out.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      out.push_back(c);
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out.push_back('"');
  }
  return out;
}

QfmStopEvent::QfmStopEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QfmStopEvent::~QfmStopEvent() {
  if (fd_ >= 0) close(fd_);
}

void QfmStopEvent::Set() {
  const std::uint64_t one = 1;
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void QfmStopEvent::Reset() {
  std::uint64_t value = 0;
  while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool QfmStopEvent::IsSet() const {
  struct pollfd p {
    fd_, POLLIN, 0
  };
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

namespace {

DWORD QfmProcessExitCode(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return static_cast<DWORD>(info.si_status);
  return 128u + static_cast<DWORD>(info.si_status);
}

class QfmSpawnLauncher final : public QfmProgramLauncher {
 public:
  DWORD Start(const std::vector<std::string>& arguments, const std::string& folder,
              QfmProgram* program) override {
    *program = QfmProgram{};
    if (arguments.empty() || arguments[0].empty()) return ERROR_INVALID_PARAMETER;
    for (const std::string& a : arguments) {
      if (a.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
    }
    if (!folder.empty()) {
      struct stat st {};
      // Told apart here: the spawn reports a missing folder as a missing program.
      if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Only the standard streams pass to the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const bool search = arguments[0].find('/') == std::string::npos;
    const int e = search ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                         : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (e != 0) {
      if (e == ENOENT) return ERROR_FILE_NOT_FOUND;
      if (e == ENOTDIR) return ERROR_PATH_NOT_FOUND;
      if (e == EACCES || e == EPERM || e == ENOEXEC) return ERROR_ACCESS_DENIED;
      return WinErrorFromErrno(e);
    }
    program->pid = pid;
    // Our own unreaped child: its id cannot have been taken by another process yet.
    program->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return ERROR_SUCCESS;
  }

  QfmWaitEnd Wait(QfmProgram* program, const QfmStopEvent* stop, DWORD milliseconds,
                  DWORD* exitCode) override {
    if (program->pid <= 0) return QfmWaitEnd::kFailed;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      int timeout = -1;
      if (milliseconds != INFINITE) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      struct pollfd fds[2] = {{program->pidfd, POLLIN, 0}, {stop ? stop->Fd() : -1, POLLIN, 0}};
      if (program->pidfd < 0) {
        // Without process descriptors: look for the end every few milliseconds.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(program->pid), &info, WEXITED | WNOHANG) == 0 &&
            info.si_pid == program->pid) {
          *exitCode = QfmProcessExitCode(info);
          program->pid = -1;
          return QfmWaitEnd::kEnded;
        }
        fds[0].fd = -1;
        if (timeout < 0 || timeout > 10) timeout = 10;
      }
      const int n = poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return QfmWaitEnd::kFailed;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        siginfo_t info{};
        int r;
        while ((r = waitid(P_PIDFD, static_cast<id_t>(program->pidfd), &info, WEXITED)) < 0 &&
               errno == EINTR) {
        }
        if (r != 0) return QfmWaitEnd::kFailed;
        *exitCode = QfmProcessExitCode(info);
        close(program->pidfd);
        program->pidfd = -1;
        program->pid = -1;
        return QfmWaitEnd::kEnded;
      }
      if (n > 0 && (fds[1].revents & POLLIN)) return QfmWaitEnd::kStopped;
      if (milliseconds != INFINITE && Clock::now() >= deadline) return QfmWaitEnd::kTimedOut;
    }
  }

  void Release(QfmProgram* program) override {
    if (program->pid > 0) {
      const int pid = program->pid;
      const int pidfd = program->pidfd;
      // Reaped when it ends, so that no finished program lingers as a zombie.
      std::thread([pid, pidfd] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
        }
        if (pidfd >= 0) close(pidfd);
      }).detach();
    } else if (program->pidfd >= 0) {
      close(program->pidfd);
    }
    *program = QfmProgram{};
  }
};

std::atomic<QfmProgramLauncher*> g_qfmLauncher{nullptr};

}  // namespace

QfmProgramLauncher& QfmSystemLauncher() {
  static QfmSpawnLauncher launcher;
  return launcher;
}

QfmProgramLauncher& QfmLauncher() {
  QfmProgramLauncher* l = g_qfmLauncher.load();
  return l ? *l : QfmSystemLauncher();
}

void QfmUseLauncher(QfmProgramLauncher* launcher) { g_qfmLauncher.store(launcher); }
