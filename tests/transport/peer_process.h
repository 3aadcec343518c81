#pragma once
// Starts the peer program as a second station and talks to it one line at a time.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace pgr_test_line {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();  // asks it to quit, then ends it
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts the program beside this executable with `args`, handing it descriptor `fd`
  // (closed here once the child has it; -1 for none). Waits for its first line; true when that is
  // "ready", else `error` holds the line (or why nothing came).
  bool Start(const std::string& program, int fd, const std::vector<std::string>& args,
             std::string* error);
  // The same with `environment` ("NAME=VALUE") set in the child over this process's own.
  bool Start(const std::string& program, int fd, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, std::string* error);
  // Sends one command line and returns the answer line ("" after the time-out or when the
  // program ended).
  std::string Command(const std::string& line, int timeoutMs = 30000);
  // Reads the next line without sending anything.
  std::string ReadLine(int timeoutMs);
  // Closes its input and waits for it to end; its exit status, or -1.
  int Finish(int timeoutMs = 20000);
  // Its process id while it runs, else -1.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // its standard input
  int out_ = -1;  // its standard output
  std::string pending_;
};

// The directory of the running executable.
std::string ExecutableDir();

// Why a program started at `since` has said nothing: that it died (its exit code or signal)
// or still runs, after how long, and for one that runs, where each of its threads waits
// (through gdb when it is installed, else the kernel's wait channels). Clears `*pid` once
// the program is reaped.
std::string DescribeSilence(pid_t* pid, std::chrono::steady_clock::time_point since);

}  // namespace pgr_test_line
