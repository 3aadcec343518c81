// Free loopback ports and a real HTTP proxy (tinyproxy) started for a test or benchmark run.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sys/types.h"
#include "support/test_process.h"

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

// Waits until something accepts TCP connections on the loopback `port`; a spawned server
// gives no other sign that it is ready.
inline bool WaitListening(WORD port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// tinyproxy on a loopback port, in the foreground, with its own configuration and log.
class TinyProxy {
 public:
  static bool Installed() { return ToolInstalled("tinyproxy"); }

  // Before Start: the proxy answers 407 to any request without these Basic credentials.
  void RequireBasicAuth(const std::string& user, const std::string& password) {
    basicAuth_ = user + " " + password;
  }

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
    if (!basicAuth_.empty()) out << "BasicAuth " << basicAuth_ << "\n";
    out.close();
    if (!process_.Spawn({"tinyproxy", "-d", "-c", config}, false)) {
      *error = "tinyproxy did not start";
      return false;
    }
    if (WaitListening(port_)) return true;
    *error = "tinyproxy did not listen";
    return false;
  }

  WORD Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  ChildProcess process_;
  WORD port_ = 0;
  std::string log_;
  std::string basicAuth_;
};

}  // namespace pgr::test
