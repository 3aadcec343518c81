// What every test process does before its first test: a private HOME with its own XDG
// folders, so tests run in parallel without sharing settings, registries or logs, and the
// pinned locale.

#include "support/test_setup.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace pgr::test {
void SetTestHome(const std::filesystem::path& home);
}

namespace {

std::filesystem::path MakePrivateHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgr-test-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

struct HomeCleanup {
  std::filesystem::path home;
  pid_t owner = getpid();
  ~HomeCleanup() {
    // Forked children run destructors too when they return from main; only the
    // process that made the folder removes it.
    if (getpid() != owner || home.empty()) return;
    if (std::getenv("PGR_KEEP_TEST_HOME")) return;
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

}  // namespace

namespace pgr::test {

void SetUpTestProcess() {
  static HomeCleanup cleanup;
  cleanup.home = MakePrivateHome();
  std::filesystem::permissions(cleanup.home, std::filesystem::perms::all);
  const std::string home = cleanup.home.string();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
  // A private run-time folder too, so that shared logs and locks stay per test process.
  const std::string runtime = home + "/run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  // A test never starts a browser or a file viewer, whatever link it clicks.
  setenv("PGR_NO_SHELL_OPEN", "1", 1);
  std::setlocale(LC_ALL, "");
  SetTestHome(cleanup.home);
}

}  // namespace pgr::test

// The leak check at exit (address-sanitizer builds) leaves out what two system libraries
// keep for the life of the process: the font configuration library's caches, and what the
// D-Bus client library that Qt's X11 platform loads holds from its first use. Neither is
// freed by design, and whichever test first drew text or opened a window on a display
// would otherwise be blamed for them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
