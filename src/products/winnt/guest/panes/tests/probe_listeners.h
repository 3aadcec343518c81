#pragma once
// Loopback peers for the reachability prober's tests: TCP listeners that accept, that
// stay silent (a full accept queue drops further connection requests) and ports with
// nobody behind them; UDP sockets that stay silent or answer each datagram.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sys/types.h"
#include "support/test_proxy.h"

namespace probe_test {

inline bool FillAddress(const char* address, WORD port, sockaddr_storage* out, socklen_t* length) {
  std::memset(out, 0, sizeof *out);
  if (std::strchr(address, ':')) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *length = sizeof *v6;
    return inet_pton(AF_INET6, address, &v6->sin6_addr) == 1;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  *length = sizeof *v4;
  return inet_pton(AF_INET, address, &v4->sin_addr) == 1;
}

// A bound socket on a loopback address, port chosen by the system.
class ProbeSocket {
 public:
  ProbeSocket(const char* address, int type) {
    sockaddr_storage where;
    socklen_t length = 0;
    if (!FillAddress(address, 0, &where, &length)) return;
    fd_ = socket(where.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (where.ss_family == AF_INET6) {
      const int only = 1;
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
      Close();
      return;
    }
    port_ = ntohs(where.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&where)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&where)->sin_port);
  }
  ~ProbeSocket() { Close(); }
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;

  int Fd() const { return fd_; }
  WORD Port() const { return port_; }
  bool Ok() const { return fd_ >= 0; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  WORD port_ = 0;
};

// A bound socket served on a thread of its own: `Serve` runs each time it is readable,
// until the object goes.
class ProbeServedSocket : public ProbeSocket {
 public:
  ProbeServedSocket(const char* address, int type) : ProbeSocket(address, type) {}
  virtual ~ProbeServedSocket() { Finish(); }

 protected:
  // Starts the thread; derived classes call it once their socket is ready.
  void Begin() {
    if (Ok() && pipe(wake_) == 0) thread_ = std::thread([this] { Loop(); });
  }
  // Ends the thread; derived classes call it first in their destructors.
  void Finish() {
    if (thread_.joinable()) {
      const char byte = 0;
      if (write(wake_[1], &byte, 1) == 1) {
        thread_.join();
      } else {
        thread_.detach();
      }
    }
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  virtual void Serve() = 0;

 private:
  void Loop() {
    for (;;) {
      pollfd waits[2] = {{Fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents) return;
      Serve();
    }
  }
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Accepts every connection and closes it again, so that any number of probes find room
// in its queue.
class ProbeTcpListener : public ProbeServedSocket {
 public:
  explicit ProbeTcpListener(const char* address) : ProbeServedSocket(address, SOCK_STREAM) {
    if (Ok() && listen(Fd(), SOMAXCONN) == 0) Begin();
  }
  ~ProbeTcpListener() override { Finish(); }

 private:
  void Serve() override {
    const int peer = accept4(Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) close(peer);
  }
};

// Its accept queue holds one connection, which the listener makes itself: every later
// request goes unanswered until the prober gives up.
class ProbeSilentTcpListener : public ProbeSocket {
 public:
  explicit ProbeSilentTcpListener(const char* address) : ProbeSocket(address, SOCK_STREAM) {
    sockaddr_storage where;
    socklen_t length = 0;
    if (!Ok() || listen(Fd(), 0) != 0 || !FillAddress(address, Port(), &where, &length)) return;
    filler_ = socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ >= 0 && connect(filler_, reinterpret_cast<sockaddr*>(&where), length) != 0) {
      close(filler_);
      filler_ = -1;
    }
  }
  ~ProbeSilentTcpListener() {
    if (filler_ >= 0) close(filler_);
  }
  bool Filled() const { return filler_ >= 0; }

 private:
  int filler_ = -1;
};

// Answers every datagram with one byte.
class ProbeUdpEcho : public ProbeServedSocket {
 public:
  explicit ProbeUdpEcho(const char* address) : ProbeServedSocket(address, SOCK_DGRAM) { Begin(); }
  ~ProbeUdpEcho() override { Finish(); }
  int Answered() const { return answered_.load(); }

 private:
  void Serve() override {
    unsigned char byte[16];
    sockaddr_storage from;
    socklen_t length = sizeof from;
    if (recvfrom(Fd(), byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&from), &length) > 0 &&
        sendto(Fd(), "!", 1, 0, reinterpret_cast<sockaddr*>(&from), length) == 1) {
      answered_.fetch_add(1);
    }
  }
  std::atomic<int> answered_{0};
};

// A port with nobody behind it on both loopback addresses, as far as a bind can tell.
inline WORD ProbeClosedPort(int type) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const WORD port = pgr::test::FreePort("127.0.0.1", type);
    sockaddr_storage where;
    socklen_t length = 0;
    FillAddress("::1", port, &where, &length);
    const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    const int only = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    const bool free6 = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&where), length) == 0;
    if (fd >= 0) close(fd);
    if (free6) return port;
  }
  return 0;
}

}  // namespace probe_test
