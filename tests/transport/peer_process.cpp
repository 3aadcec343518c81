#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "support/line_reader.h"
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
  return Start(program, fd, args, {}, error);
}

bool PeerProcess::Start(const std::string& program, int fd, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment, std::string* error) {
  // Built before the spawn: setenv in a process whose engine threads already run would race
  // their reads of the environment.
  std::vector<std::string> env(environment);
  for (char** at = environ; *at; ++at) {
    const std::string entry(*at);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& e : environment) overridden = overridden || e.rfind(name, 0) == 0;
    if (!overridden) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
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
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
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
    *error = first.empty() ? "no answer from " + program + " " + DescribeSilence(&pid_, start) : first;
    return false;
  }
  return true;
}

namespace {

// At most this much of a stack dump goes into a failure message.
constexpr std::size_t kMaxThreadReport = 24000;

std::string ReadSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == 0)) text.pop_back();
  return text;
}

// Each thread's name and the kernel function it sleeps in: enough to tell a lock from a
// poll when no debugger is at hand.
std::string WaitChannels(pid_t pid) {
  std::string report;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
    const std::string dir = entry.path().string();
    report += "  thread " + entry.path().filename().string() + " (" + ReadSmallFile(dir + "/comm") +
              ") waits in " + ReadSmallFile(dir + "/wchan") + "\n";
  }
  return report;
}

// The stacks of every thread, from gdb run in batch mode with a deadline of its own.
std::string ThreadStacks(pid_t pid) {
  if (access("/usr/bin/gdb", X_OK) != 0) return {};
  const std::string command = "timeout 30 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) +
                              " -ex 'thread apply all bt 30' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return {};
  std::string report;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    // Only the thread headings and our own frames: gdb's chatter about symbols, and the C
    // and C++ libraries' frames of every wait, would crowd the one thread that matters out
    // of the message.
    const bool heading = text.rfind("Thread ", 0) == 0;
    const auto place = text.rfind(" at ");
    const std::string file = place == std::string::npos ? std::string() : text.substr(place + 4);
    const bool ours = file.rfind("/usr/", 0) != 0 &&
                      (file.find("src/") != std::string::npos || file.find("tests/") != std::string::npos);
    if (!heading && (text[0] != '#' || !ours)) continue;
    if (heading) text = text.substr(0, text.find(" (Thread ")) + text.substr(text.rfind(' ')) ;
    const auto at = text.find(" at ");
    const auto in = text.find(" in ");
    // "#3  0x0000... in Name () at file:line": the name and the place are enough.
    if (!heading && in != std::string::npos && at != std::string::npos && in < at)
      text = "  " + text.substr(in + 4, text.find(" (", in + 4) - in - 4) + text.substr(at);
    else if (!heading)
      text = "  " + text.substr(text.find(' ') + 1);
    if (report.size() + text.size() < kMaxThreadReport) report += text;
  }
  pclose(out);
  return report;
}

}  // namespace

std::string DescribeSilence(pid_t* pid, std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - since)
                      .count();
  const std::string after = "after " + std::to_string(ms) + " ms";
  int status = 0;
  // Whether the program died before it answered or hangs in its start-up tells the two apart.
  if (*pid > 0 && waitpid(*pid, &status, WNOHANG) == *pid) {
    *pid = -1;
    if (WIFSIGNALED(status)) return "(killed by signal " + std::to_string(WTERMSIG(status)) + " " + after + ")";
    return "(it exited with " + std::to_string(WEXITSTATUS(status)) + " " + after + ")";
  }
  if (*pid <= 0) return "(not running " + after + ")";
  std::string where = ThreadStacks(*pid);
  if (where.empty()) where = WaitChannels(*pid);
  return "(still running " + after + "; its threads:\n" + where + ")";
}

std::string PeerProcess::ReadLine(int timeoutMs) { return pgr::test::ReadLineFrom(out_, &pending_, timeoutMs); }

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
