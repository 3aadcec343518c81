#pragma once
// Starts the test Host program with a script and reads its READY line and transcript.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "platform/sys/types.h"
#include "support/line_reader.h"
#include "support/test_env.h"

extern char** environ;

namespace pgr_testhost {

class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Writes the script, starts the program with its own home folder and waits for its first
  // line. True when that is READY (then address() and port() say where it listens);
  // otherwise `first` holds the line it printed (a script error ends it at once).
  // `fd` (not -1) is handed to the program as its descriptor 3 and closed here.
  bool Start(const std::string& script, std::string* first, int fd = -1) {
    static int count = 0;
    const std::filesystem::path dir = pgr::test::TestHome() / ("testhost-" + std::to_string(++count));
    std::filesystem::create_directories(dir);
    const std::string scriptPath = (dir / "script.txt").string();
    pgr::test::WriteFile(scriptPath, script);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (fd >= 0) {
      // Moved out of the way first, so that no earlier action lands on it.
      const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      close(fd);
      fd = high;
      posix_spawn_file_actions_adddup2(&actions, fd, 3);
    }
    const std::string program = pgr_test_line::ExecutableDir() + "/pgr_testhost";
    home_ = dir / "home";
    std::vector<std::string> args{program, "--script", scriptPath, "--home", home_.string(),
                                  "--transcript", (dir / "transcript.txt").string()};
    if (stamped_) {
      stamps_ = dir / "stamps.txt";
      args.insert(args.end(), {"--stamps", stamps_.string()});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (fd >= 0) close(fd);
    out_ = pipeFds[0];
    if (rc != 0) {
      pid_ = -1;
      *first = "cannot start " + program;
      return false;
    }
    const auto started = std::chrono::steady_clock::now();
    *first = ReadLine(30000);
    lines_.push_back(*first);
    if (first->empty()) *first = "no first line from " + program + " " + pgr_test_line::DescribeSilence(&pid_, started);
    if (first->rfind("READY ", 0) != 0) return false;
    if (first->rfind("READY socket", 0) == 0) return true;
    const std::string where = first->substr(first->find(' ', 6) + 1);
    address_ = where.substr(0, where.rfind(':'));
    port_ = static_cast<WORD>(std::stoi(where.substr(where.rfind(':') + 1)));
    return true;
  }

  // Before Start: the program also writes each transcript line after the time it printed
  // it (microseconds of CLOCK_MONOTONIC), to stamps().
  void StampSteps() { stamped_ = true; }
  const std::filesystem::path& stamps() const { return stamps_; }
  // The program's home folder (after Start): a Host that serves files keeps its volume there.
  const std::filesystem::path& home() const { return home_; }

  const std::string& address() const { return address_; }
  WORD port() const { return port_; }

  // The next transcript line ("" after the time-out or at the end of the output).
  std::string ReadLine(int timeoutMs) { return pgr::test::ReadLineFrom(out_, &pending_, timeoutMs, /*restAtEnd=*/true); }

  // Reads the rest of the transcript and waits for the program's end; its exit code, or -1
  // when it did not end in time (it is then killed).
  int Finish(int timeoutMs = 60000) {
    // Never a signal or a wait for "every process" (-1) or "this group" (0).
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::string line = ReadLine(static_cast<int>(left.count()));
      if (line.empty() && pending_.empty()) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (line.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
      }
      lines_.push_back(line);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }

  const std::vector<std::string>& lines() const { return lines_; }
  std::string Transcript() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  // Reads the transcript, keeping its lines, until a line contains `text`; false at the
  // time-out or the end of the output.
  bool WaitFor(const std::string& text, int timeoutMs) {
    if (Has(text)) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::string line = ReadLine(static_cast<int>(left.count()));
      if (line.empty() && pending_.empty()) continue;
      lines_.push_back(line);
      if (line.find(text) != std::string::npos) return true;
    }
  }
  // Whether some line contains `text`.
  bool Has(const std::string& text) const {
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string address_;
  WORD port_ = 0;
  bool stamped_ = false;
  std::filesystem::path stamps_;
  std::filesystem::path home_;
  std::vector<std::string> lines_;
};

}  // namespace pgr_testhost
