/*
 * Accepts TCP calls on a loopback port, connects each one onward to the target address and copies
 * bytes both ways while recording them per direction. One thread accepts, and each connected call
 * gets its own pump thread. The recordings and the list of pump threads are shared under one
 * mutex. A pipe wakes the threads out of poll when the relay stops, and stopping joins the
 * acceptor before the pumps.
 */
#include "loopback_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pgr::e2e {

bool LoopbackRelay::Start(const std::string& address, std::uint16_t port, std::string* error) {
  address_ = address;
  targetPort_ = port;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    *error = std::string("relay socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    *error = std::string("relay listen: ") + std::strerror(errno);
    return false;
  }
  // The bind asked for port 0, so the port the system picked is known only from getsockname.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void LoopbackRelay::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    const char c = 1;
    (void)!write(wake_[1], &c, 1);
  }
  // Once the acceptor has ended, no further pump can be added to the list taken below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pumps.swap(pumps_);
  }
  // Joined without the lock, because a pump may still need it to record its last bytes; holding it
  // here would deadlock.
  for (std::thread& t : pumps) t.join();
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

int CallOnward(int guest, const std::string& address, std::uint16_t port) {
  const int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (host < 0 || connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (host >= 0) close(host);
    close(guest);
    return -1;
  }
  const int one = 1;
  setsockopt(guest, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(host, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return host;
}

void LoopbackRelay::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    const int guest = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (guest < 0) continue;
    const int host = CallOnward(guest, address_, targetPort_);
    // CallOnward has already closed the guest socket, and the failed call is not counted.
    if (host < 0) continue;
    ++calls_;
    std::lock_guard<std::mutex> hold(lock_);
    pumps_.emplace_back([this, guest, host] { Pump(guest, host); });
  }
}

// Carries both directions until either end closes or the relay stops; a half close is
// passed on, so the far end sees the same end of stream.
void LoopbackRelay::Pump(int guest, int host) {
  bool guestOpen = true, hostOpen = true;
  while (guestOpen || hostOpen) {
    // poll ignores a negative descriptor, so a direction that has ended does not wake the loop
    // again and again.
    pollfd p[3] = {{guestOpen ? guest : -1, POLLIN, 0}, {hostOpen ? host : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[2].revents != 0) break;
    for (int side = 0; side < 2; ++side) {
      if (p[side].revents == 0) continue;
      const int from = side == 0 ? guest : host;
      const int to = side == 0 ? host : guest;
      std::uint8_t buffer[16384];
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n <= 0) {
        (side == 0 ? guestOpen : hostOpen) = false;
        shutdown(to, SHUT_WR);
        continue;
      }
      {
        // Recorded before sending, so bytes the receiver has seen are already in the copy.
        std::lock_guard<std::mutex> hold(lock_);
        auto& copy = side == 0 ? outbound_ : inbound_;
        copy.insert(copy.end(), buffer, buffer + n);
      }
      for (ssize_t sent = 0; sent < n;) {
        // send may take only part: of 16384 bytes with 10000 taken, the next round sends 6384 from
        // offset 10000. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t w = send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += w;
      }
    }
  }
  close(guest);
  close(host);
}

std::vector<std::uint8_t> LoopbackRelay::Outbound() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outbound_;
}

std::vector<std::uint8_t> LoopbackRelay::Inbound() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inbound_;
}

}  // namespace pgr::e2e
