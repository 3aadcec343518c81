#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support/test_wait.h"

extern char** environ;

namespace pgr_test_line {

std::string ExecutableDir() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string text(path);
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && Finish(5000) == -1) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool PeerProcess::Start(const std::string& program, int fd, const std::vector<std::string>& args,
                        std::string* error) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    *error = "no pipes";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // The line becomes descriptor 3 in the child. Moved out of the way first, so that no
  // earlier action in the child lands on it; the copy in the child loses close-on-exec.
  // A station on a real line has no descriptor to hand over.
  if (fd >= 0) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    fd = high;
    posix_spawn_file_actions_adddup2(&actions, fd, 3);
  }

  std::vector<std::string> all{program};
  if (fd >= 0) all.insert(all.end(), {"--fd", "3"});
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (fd >= 0) close(fd);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    pid_ = -1;
    *error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string first = ReadLine(20000);
  if (first != "ready") {
    *error = first.empty() ? "no answer from " + program + " " + SilenceReason(start) : first;
    return false;
  }
  return true;
}

std::string PeerProcess::SilenceReason(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - since)
                      .count();
  const std::string after = "after " + std::to_string(ms) + " ms";
  int status = 0;
  // Whether the peer died before it answered or hangs in its start-up tells the two apart.
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    if (WIFSIGNALED(status)) return "(killed by signal " + std::to_string(WTERMSIG(status)) + " " + after + ")";
    return "(it exited with " + std::to_string(WEXITSTATUS(status)) + " " + after + ")";
  }
  return "(still running " + after + ")";
}

std::string PeerProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return "";
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return "";
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string PeerProcess::Command(const std::string& line, int timeoutMs) {
  if (in_ < 0) return "";
  const std::string text = line + "\n";
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return ReadLine(timeoutMs);
}

int PeerProcess::Finish(int timeoutMs) {
  if (pid_ <= 0) return -1;
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  int status = 0;
  const bool ended = pgr::test::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                                          std::chrono::milliseconds(timeoutMs),
                                          std::chrono::milliseconds(10));
  if (!ended) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pgr_test_line
