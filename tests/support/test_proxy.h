// Free loopback ports and real HTTP proxies (tinyproxy, squid) started for a test or benchmark run.

#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/types.h"
#include "support/test_process.h"

namespace pgr::test {

namespace detail {

// Whether `port` on `address` can be bound for `type` sockets right now.
inline bool PortBindsNow(const char* address, int type, WORD port) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

// The ports the system hands out for outgoing connections and port-0 binds.
inline void EphemeralPorts(unsigned* low, unsigned* high) {
  *low = 32768;
  *high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned l = 0, h = 0;
  if (range >> l >> h && l > 0 && l <= h) {
    *low = l;
    *high = h;
  }
}

}  // namespace detail

// A port nobody listens on at the moment, on `address`, for `type` sockets, for a program
// to listen on next. It lies outside the range the system hands out for outgoing
// connections: a port from inside it can go to some other test's connection between this
// check and the listener's bind, and the listener then waits out its bind retries (minutes)
// in silence. Picked at random, so that tests running at once rarely pick the same one.
inline WORD FreePort(const char* address, int type) {
  unsigned low = 0, high = 0;
  detail::EphemeralPorts(&low, &high);
  // Below the range when there is room (the usual case), else above it.
  const unsigned first = low > 2048 ? std::max(1024u, low > 17408 ? low - 16384 : 1024u) : high + 1;
  const unsigned last = low > 2048 ? low - 1 : 65535u;
  if (first <= last) {
    thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<unsigned> in(first, last);
    for (int attempt = 0; attempt < 200; ++attempt) {
      const WORD port = static_cast<WORD>(in(pick));
      if (detail::PortBindsNow(address, type, port)) return port;
    }
  }
  // No room outside the range: let the system choose, as before.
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

// Whether process `pid` holds a TCP socket listening on `port` (any local address).
inline bool ProcessListensOn(pid_t pid, WORD port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back(inode);
    }
  }
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char target[64] = {};
    const std::string link = fds + "/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    for (const std::string& inode : inodes) found |= std::string(target) == "socket:[" + inode + "]";
    if (found) break;
  }
  closedir(dir);
  return found;
}

// Whether `pid` is still running (a child that ended but is not reaped yet counts as ended).
inline bool ProcessRunning(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits until the server `pid` listens on the loopback `port`. A port picked free can be
// bound by another test process before the server binds it; the server then ends while
// the other process answers there, so only the server's own socket counts. False once the
// server has ended, or after 10 s; the caller then tries another port.
inline bool WaitListening(pid_t pid, WORD port) {
  for (int i = 0; i < 500; ++i) {
    if (ProcessListensOn(pid, port)) return true;
    if (!ProcessRunning(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Starts a server on a free loopback port: `spawn(port)` starts it and returns its process
// id (0 or less when it could not be started). A port taken meanwhile costs another try.
template <typename Spawn, typename Stop>
WORD StartOnFreePort(Spawn spawn, Stop stop) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const WORD port = FreePort("127.0.0.1", SOCK_STREAM);
    const pid_t pid = spawn(port);
    if (pid <= 0) return 0;
    if (WaitListening(pid, port)) return port;
    stop();
  }
  return 0;
}

// A proxy program on a loopback port, in the foreground, with its own configuration and a
// log the test can read.
class ProxyProcess {
 public:
  virtual ~ProxyProcess() = default;

  WORD Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 protected:
  // `write(port)` writes the configuration for `port`; `args` start the program with it.
  template <typename Write>
  bool Launch(const char* name, Write write, const std::vector<std::string>& args, std::string* error) {
    port_ = StartOnFreePort(
        [&](WORD port) { return write(port) && process_.Spawn(args, true) ? process_.Pid() : -1; },
        [&] { process_.Stop(); });
    if (port_ != 0) return true;
    *error = std::string(name) + " did not start listening";
    return false;
  }

  ChildProcess process_;
  WORD port_ = 0;
  std::string log_;
};

// tinyproxy: an HTTP/1.0 proxy that closes every client connection after one answer, so a
// tunnel through it never keeps a connection long enough to probe it with CONNECT.
class TinyProxy : public ProxyProcess {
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
    const std::string config = dir + "/tinyproxy.conf";
    log_ = dir + "/tinyproxy.log";
    return Launch(
        "tinyproxy", [&](WORD port) { return WriteConfig(config, dir, port, allowConnect); },
        {"tinyproxy", "-d", "-c", config}, error);
  }

 private:
  bool WriteConfig(const std::string& config, const std::string& dir, WORD port,
                   bool allowConnect) const {
    std::ofstream out(config);
    out << "Port " << port << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 64\n"
        << "Allow 127.0.0.1\nLogLevel Connect\nLogFile \"" << log_ << "\"\n"
        << "PidFile \"" << dir << "/tinyproxy.pid\"\n";
    if (!allowConnect) out << "ConnectPort 1\n";
    if (!basicAuth_.empty()) out << "BasicAuth " << basicAuth_ << "\n";
    out.close();
    return static_cast<bool>(out);
  }

  std::string basicAuth_;
};

// squid: an HTTP/1.1 proxy that keeps client and server connections open between requests,
// as the proxies in front of most offices do, and logs one line per request ("TCP_TUNNEL"
// for a CONNECT pipe, "TCP_DENIED" for a refusal). Nothing is cached.
class Squid : public ProxyProcess {
 public:
  ~Squid() override {
    process_.Stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  static bool Installed() { return !Program().empty(); }

  // `allowConnect` false: every CONNECT is refused with 403.
  bool Start(bool allowConnect, std::string* error) {
    const std::string program = Program();
    if (program.empty()) {
      *error = "squid is not installed";
      return false;
    }
    // Run as root, squid drops to its own user, which must still write its logs: a folder of
    // its own that anyone may write to.
    char pattern[] = "/tmp/pgr-squid.XXXXXX";
    if (dir_.empty()) {
      if (!mkdtemp(pattern)) {
        *error = "no folder for squid";
        return false;
      }
      dir_ = pattern;
      std::filesystem::permissions(dir_, std::filesystem::perms::all);
    }
    const std::string config = dir_ + "/squid.conf";
    log_ = dir_ + "/access.log";
    // squid names its shared memory after its service name: each instance needs its own,
    // or a second one running at the same time cannot start.
    const std::string service = "pgr" + dir_.substr(dir_.rfind('.') + 1);
    return Launch(
        "squid", [&](WORD port) { return WriteConfig(config, port, allowConnect); },
        {program, "-N", "-n", service, "-f", config}, error);
  }

 private:
  static std::string Program() {
    for (const char* path : {"/usr/sbin/squid", "/usr/local/sbin/squid"})
      if (access(path, X_OK) == 0) return path;
    return ToolInstalled("squid") ? "squid" : "";
  }

  bool WriteConfig(const std::string& config, WORD port, bool allowConnect) const {
    std::ofstream out(config);
    out << "http_port 127.0.0.1:" << port << "\nvisible_hostname pgr-test-proxy\npid_filename none\n"
        << "cache_log " << dir_ << "/cache.log\naccess_log stdio:" << log_ << "\n"
        << "coredump_dir " << dir_ << "\ncache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n";
    if (!allowConnect) out << "acl tunnel_connect method CONNECT\nhttp_access deny tunnel_connect\n";
    out << "http_access allow localhost\nhttp_access deny all\n";
    out.close();
    return static_cast<bool>(out);
  }

  std::string dir_;
};

}  // namespace pgr::test
