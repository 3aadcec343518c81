#include "support/test_env.h"

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pgr::test {

namespace {
std::filesystem::path g_home;
}

void SetTestHome(const std::filesystem::path& home) { g_home = home; }

const std::filesystem::path& TestHome() { return g_home; }

namespace {

struct TreeRoots {
  std::filesystem::path source;
  std::filesystem::path build;
};

TreeRoots FindTreeRoots() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
  for (std::filesystem::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    if (cache) {
      const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);) {
        if (line.rfind(key, 0) == 0) return {line.substr(key.size()), dir};
      }
      throw std::runtime_error((dir / "CMakeCache.txt").string() + " names no source folder");
    }
    if (dir == dir.root_path()) break;
  }
  throw std::runtime_error(self.string() + " lies in no build folder");
}

const TreeRoots& Roots() {
  static const TreeRoots roots = FindTreeRoots();
  return roots;
}

}  // namespace

const std::filesystem::path& SourceRoot() { return Roots().source; }
const std::filesystem::path& BuildRoot() { return Roots().build; }

const char* BuiltFile(const char* relative) {
  static std::mutex lock;
  static std::map<std::string, std::string> paths;
  std::lock_guard<std::mutex> hold(lock);
  auto [it, added] = paths.try_emplace(relative);
  if (added) it->second = (BuildRoot() / relative).string();
  return it->second.c_str();
}

int RunAsUnprivileged(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0) {
      uid_t uid = 65534;
      gid_t gid = 65534;
      if (const passwd* pw = getpwnam("nobody")) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
      }
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(121);
    }
    int rc = 0;
    try {
      rc = body();
    } catch (...) {
      rc = 122;
    }
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace pgr::test
