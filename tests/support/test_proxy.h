// Free loopback ports and a real HTTP proxy (tinyproxy) started for a test or benchmark run.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/types.h"

namespace pgr::test {

// A port nobody listens on at the moment, on `address`, for `type` sockets.
inline WORD FreePort(const char* address, int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  socklen_t length = sizeof a;
  WORD port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// tinyproxy on a loopback port, in the foreground, with its own configuration and log.
class TinyProxy {
 public:
  ~TinyProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  static bool Installed() { return std::system("command -v tinyproxy >/dev/null 2>&1") == 0; }

  // `allowConnect` false: CONNECT is allowed to no port the tests use, so a tunnel through it
  // has to carry its packets in plain HTTP requests.
  // Its configuration and log go to `dir`.
  bool Start(bool allowConnect, const std::string& dir, std::string* error) {
    port_ = FreePort("127.0.0.1", SOCK_STREAM);
    const std::string config = dir + "/tinyproxy.conf";
    log_ = dir + "/tinyproxy.log";
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 64\n"
        << "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"" << log_ << "\"\n"
        << "PidFile \"" << dir << "/tinyproxy.pid\"\n";
    if (!allowConnect) out << "ConnectPort 1\n";
    out.close();
    std::vector<std::string> args{"tinyproxy", "-d", "-c", config};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      *error = "tinyproxy did not start";
      return false;
    }
    // Ready once it accepts a connection.
    for (int i = 0; i < 500; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "tinyproxy did not listen";
    return false;
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t pid_ = -1;
  WORD port_ = 0;
  std::string log_;
};

}  // namespace pgr::test
