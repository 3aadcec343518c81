// Loopback web servers for the client tests: a scripted HTTP server thread, and an HTTPS one
// (openssl s_server) over certificates made for the run.

#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/types.h"
#include "support/test_env.h"
#include "support/test_process.h"
#include "support/test_proxy.h"

namespace pgr::test {

// A TCP listener on a free loopback port: its socket, and the port in `port`.
inline int ListenOnLoopback(int backlog, WORD* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  EXPECT_EQ(listen(fd, backlog), 0);
  return fd;
}

// A loopback HTTP server thread that answers each connection with the next scripted reply and
// keeps the requests (head and body) it read. An empty reply means: answer nothing and wait
// until the client gives up, which is how a silent server looks to a client with a time-out.
// With a `hold`, every reply waits that long after its request: a client that gives up
// first (closes) gets nothing, one that waits longer gets the reply. That tells a client
// that keeps a short time-out from one that waits for a longer default, without timing it.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> replies,
                          std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : replies_(std::move(replies)), hold_(hold) {
    fd_ = ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // Replies the client never came for are dropped: shutting the listener down ends accept().
  ~ScriptedServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

  WORD Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Where the request that starts `got` ends, once its head is complete; npos before that.
  static size_t RequestEnd(const std::string& got) {
    const size_t head = got.find("\r\n\r\n");
    if (head == std::string::npos) return std::string::npos;
    std::string lower = got.substr(0, head + 2);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    size_t body = 0;
    const size_t cl = lower.find("\r\ncontent-length:");
    if (cl != std::string::npos) body = std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
    return head + 4 + body;
  }

  void Run() {
    for (const std::string& reply : replies_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      for (;;) {
        const size_t need = RequestEnd(got);
        if (need != std::string::npos && got.size() >= need) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(got);
      }
      if (reply.empty()) {
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
      } else if (hold_.count() > 0 && !HoldUntil(c, std::chrono::steady_clock::now() + hold_)) {
        // The client gave up while the reply was held.
      } else {
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      shutdown(c, SHUT_RDWR);
      close(c);
    }
  }

  // Waits until `until` with the connection silent; false when the client closed it (or it
  // failed) before then. Bytes the client sends meanwhile are read and dropped.
  static bool HoldUntil(int c, std::chrono::steady_clock::time_point until) {
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd p{c, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) continue;
      if (recv(c, buf, sizeof buf, 0) <= 0) return false;
    }
  }

  std::vector<std::string> replies_;
  std::chrono::milliseconds hold_;
  int fd_ = -1;
  WORD port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A loopback HTTP server thread for clients that must cut a hostile server off: it takes
// one connection, reads the request, sends `head` at once, then `piece` again and again,
// `gap` apart, until it has sent `pieces` of them or the client has gone. Whatever is
// after the head is up to the test: body bytes, or header bytes of a head never ended.
// Only the gap waits in real time, and a client that hangs up ends the wait at once.
class TrickleServer {
 public:
  TrickleServer(std::string head, std::string piece, std::chrono::milliseconds gap, size_t pieces)
      : head_(std::move(head)), piece_(std::move(piece)), gap_(gap), pieces_(pieces) {
    fd_ = ListenOnLoopback(1, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;
  ~TrickleServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

  WORD Port() const { return port_; }
  // Bytes after the head that reached the connection before the client went.
  size_t PieceBytesSent() const { return sent_.load(); }
  size_t PieceBytesScripted() const { return piece_.size() * pieces_; }

 private:
  void Run() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    bool open =
        send(c, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size());
    for (size_t i = 0; open && i < pieces_; ++i) {
      if (i > 0 && gap_.count() > 0) open = QuietFor(c, gap_);
      if (!open) break;
      const ssize_t n = send(c, piece_.data(), piece_.size(), MSG_NOSIGNAL);
      if (n > 0) sent_ += static_cast<size_t>(n);
      open = n == static_cast<ssize_t>(piece_.size());
    }
    shutdown(c, SHUT_RDWR);
    close(c);
  }

  // Waits `gap` unless the client hangs up first (false then).
  static bool QuietFor(int c, std::chrono::milliseconds gap) {
    const auto until = std::chrono::steady_clock::now() + gap;
    char buf[256];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd p{c, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready > 0 && recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) return false;
    }
  }

  std::string head_;
  std::string piece_;
  std::chrono::milliseconds gap_;
  size_t pieces_;
  int fd_ = -1;
  WORD port_ = 0;
  std::thread thread_;
  std::atomic<size_t> sent_{0};
};

// Certificates made by the openssl command in `dir`: a trusted authority "ca.pem", and the
// leaves "<name>.pem"/"<name>.key" for 127.0.0.1 that are "good", "expired", for another
// name ("wrongname"), or from an authority nobody trusts ("unknownca").
inline bool MakeTestCertificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  WriteFile(dir / "ca.cnf",
            "[ca]\ndefault_ca = d\n[d]\ndatabase = " + d + "/index.txt\n"
            "new_certs_dir = " + d + "\nserial = " + d + "/serial\n"
            "default_md = sha256\npolicy = p\nunique_subject = no\n"
            "copy_extensions = copy\n[p]\ncommonName = supplied\n");
  WriteFile(dir / "index.txt", "");
  WriteFile(dir / "serial", "01\n");
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string script = "cd '" + d + "' && set -e && exec >/dev/null 2>&1\n";
  for (const char* ca : {"ca", "other"}) {
    script += std::string("openssl req -x509") + key + " -keyout " + ca + ".key -out " + ca +
              ".pem -days 30 -subj /CN=" + ca +
              " -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=keyCertSign,cRLSign\n";
  }
  struct Leaf {
    const char* name;
    const char* san;
    const char* ca;
    const char* dates;
  } leaves[] = {
      {"good", "IP:127.0.0.1", "ca", "-days 30"},
      {"expired", "IP:127.0.0.1", "ca", "-startdate 20200101000000Z -enddate 20200102000000Z"},
      {"wrongname", "DNS:wrong.example", "ca", "-days 30"},
      {"unknownca", "IP:127.0.0.1", "other", "-days 30"},
  };
  for (const Leaf& l : leaves) {
    const std::string n = l.name;
    script += "openssl req -new" + key + " -keyout " + n + ".key -out " + n +
              ".csr -subj /CN=" + n + " -addext subjectAltName=" + l.san + "\n";
    script += "openssl ca -batch -config ca.cnf -cert " + std::string(l.ca) + ".pem -keyfile " +
              l.ca + ".key " + l.dates + " -in " + n + ".csr -out " + n + ".pem -notext\n";
  }
  WriteFile(dir / "make.sh", script);
  return std::system(("sh '" + d + "/make.sh'").c_str()) == 0;
}

// openssl s_server on a free loopback port, showing the leaf `leaf` made by
// MakeTestCertificates in `dir` and answering every GET with a status page.
class TlsServer {
 public:
  bool Start(const std::filesystem::path& dir, const std::string& leaf) {
    const std::string d = dir.string();
    port_ = StartOnFreePort(
        [&](WORD port) {
          return process_.Spawn({"openssl", "s_server", "-accept",
                                 "127.0.0.1:" + std::to_string(port), "-cert",
                                 d + "/" + leaf + ".pem", "-key", d + "/" + leaf + ".key",
                                 "-www", "-quiet"},
                                true)
                     ? process_.Pid()
                     : -1;
        },
        [&] { process_.Stop(); });
    return port_ != 0;
  }
  WORD Port() const { return port_; }

 private:
  ChildProcess process_;
  WORD port_ = 0;
};

}  // namespace pgr::test
