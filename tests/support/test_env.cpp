#include "support/test_env.h"

#include <fstream>
#include <stdexcept>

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
