// How long the Guest program takes from its process start to its main window with the
// engine control opened, beside a bare Qt program showing one window, in the same run.
//
//   pgr_guest_start_bench [--rounds N] PROGRAM
// Prints the median of each over N rounds (default 5) and their ratio. Each round gets a
// home of its own, so every start of the program is a user's first. The bare window is
// this program itself started with --bare.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/message.h"
#include "platform/ui/window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int Bare(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(640, 480);
  window.show();
  QApplication::processEvents();
  std::printf("ready\n");
  std::fflush(stdout);
  return 0;
}

// Starts the program with its output on a pipe, waits for a line starting "ready" (at
// most 60 s) and returns the milliseconds it took; -1 when it never came.
double TimeToReady(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   pid_t* child) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto start = Clock::now();
  const int rc = posix_spawn(child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return -1;
  }
  FILE* out = fdopen(pipeFds[0], "r");
  char line[256];
  double ms = -1;
  while (std::fgets(line, sizeof line, out) != nullptr) {
    if (std::string(line).rfind("ready", 0) == 0) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
  }
  std::fclose(out);
  return ms;
}

std::vector<std::string> Environment(const fs::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env.push_back(entry);
  }
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("PGR_GUEST_TEST_READY=1");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) env.push_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--bare") return Bare(argc, argv);
  int rounds = 5;
  int first = 1;
  if (argc >= 3 && std::string(argv[1]) == "--rounds") {
    rounds = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--rounds N] PROGRAM\n", argv[0]);
    return 2;
  }
  const std::string program = argv[first];
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path base = fs::temp_directory_path() / ("pgr-guest-bench-" + std::to_string(getpid()));
  std::vector<double> guest, bare;
  for (int round = 0; round < rounds; ++round) {
    const fs::path home = base / std::to_string(round);
    const std::vector<std::string> env = Environment(home);
    pid_t child = -1;
    const double guestMs = TimeToReady({program}, env, &child);
    if (child > 0) {
      // The start is measured; its end is not: the process goes at once.
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    const double bareMs = TimeToReady({self, "--bare"}, env, &child);
    if (child > 0) waitpid(child, nullptr, 0);
    if (guestMs < 0 || bareMs < 0) {
      std::fprintf(stderr, "round %d: no main window came (guest %.1f, bare %.1f)\n", round,
                   guestMs, bareMs);
      std::error_code error;
      fs::remove_all(base, error);
      return 1;
    }
    guest.push_back(guestMs);
    bare.push_back(bareMs);
  }
  std::error_code error;
  fs::remove_all(base, error);
  const double g = Median(guest);
  const double b = Median(bare);
  std::printf("Guest start to main window (control opened): %8.1f ms (median of %d)\n", g, rounds);
  std::printf("Bare Qt window shown:                        %8.1f ms (median of %d)\n", b, rounds);
  std::printf("Ratio:                                       %8.2f\n", b > 0 ? g / b : 0.0);
  return 0;
}
