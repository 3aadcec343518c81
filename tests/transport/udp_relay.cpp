/*
 * Carries datagrams between two stations over two bound sockets and injects faults on the way.
 * Start resolves the station addresses, binds both faces and launches a thread running Run, which
 * polls the sockets, decides each datagram's fate by seeded random draws and sends it out of the
 * opposite face. Only that thread touches the held datagrams and random states, while the counters
 * are shared with Stats under a mutex. Stop ends the thread before it closes the sockets.
 */
#include "udp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace pgr_test_line {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t NextRandom(std::uint64_t* state) {
  // splitmix64: good enough to spread faults, and the same for the same seed.
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool Chance(std::uint64_t* state, WORD perMille) {
  // A zero rate consumes no random number. A rate of 50 hits on remainders 0 to 49, one draw in
  // twenty.
  return perMille != 0 && NextRandom(state) % 1000 < perMille;
}

int BindUdp(const std::string& address, WORD port, std::string* error) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  // Asks for 4 MiB each way so that bursts can queue between rounds of the loop. The results are
  // ignored, as a smaller buffer still works.
  int room = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  return fd;
}

}  // namespace

UdpRelay::~UdpRelay() { Stop(); }

bool UdpRelay::Start(const std::string& faceA, const std::string& stationA, const std::string& faceB,
                     const std::string& stationB, WORD port, const UdpRelayPlan& plan, std::string* error) {
  in_addr a{}, b{};
  if (inet_pton(AF_INET, stationA.c_str(), &a) != 1 || inet_pton(AF_INET, stationB.c_str(), &b) != 1) {
    *error = "bad station address";
    return false;
  }
  stations_[0] = a.s_addr;
  stations_[1] = b.s_addr;
  port_ = port;
  plan_ = plan;
  sockets_[0] = BindUdp(faceA, port, error);
  if (sockets_[0] < 0) return false;
  sockets_[1] = BindUdp(faceB, port, error);
  if (sockets_[1] < 0) {
    // Frees the first face, so a failed Start holds no socket and the caller can try again with
    // another port.
    close(sockets_[0]);
    sockets_[0] = -1;
    return false;
  }
  // Must precede the thread: after an earlier Stop the flag is still true and Run would return at
  // once.
  stop_.store(false);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpRelay::Stop() {
  stop_.store(true);
  // Run uses the descriptors without a lock, so they may be closed only after the join. A second
  // Stop finds nothing to join and both descriptors at -1.
  if (thread_.joinable()) thread_.join();
  for (int& fd : sockets_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

UdpRelayStats UdpRelay::Stats() const {
  std::lock_guard<std::mutex> lock(statsMutex_);
  return stats_;
}

void UdpRelay::Run() {
  // Each direction draws from its own sequence, so traffic one way does not shift the faults of
  // the other. Seed 11 gives the states 23 and 24.
  std::uint64_t random[2] = {plan_.seed * 2 + 1, plan_.seed * 2 + 2};
  // One datagram held back per direction, with the time it must go by at the latest.
  std::vector<BYTE> held[2];
  bool holding[2] = {false, false};
  Clock::time_point heldUntil[2];
  std::vector<BYTE> buffer(65536);

  // Datagrams that came in on face `from` go out of the other face to the station behind it.
  auto sendOn = [&](int from, const BYTE* data, std::size_t length) {
    const int to = 1 - from;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(port_);
    dest.sin_addr.s_addr = stations_[to];
    sendto(sockets_[to], data, length, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
  };
  auto releaseHeld = [&](int from) {
    if (!holding[from]) return;
    holding[from] = false;
    sendOn(from, held[from].data(), held[from].size());
  };

  while (!stop_.load()) {
    pollfd fds[2] = {{sockets_[0], POLLIN, 0}, {sockets_[1], POLLIN, 0}};
    // The 1 ms limit lets a quiet line still release held datagrams and notice stop_.
    const int ready = poll(fds, 2, 1);
    const auto now = Clock::now();
    for (int from = 0; from < 2; ++from) {
      if (holding[from] && now >= heldUntil[from]) releaseHeld(from);
    }
    if (ready <= 0) continue;
    for (int from = 0; from < 2; ++from) {
      if (!(fds[from].revents & POLLIN)) continue;
      for (;;) {
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        const ssize_t n = recvfrom(sockets_[from], buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&source), &sourceLength);
        // Besides an empty queue, a zero-length datagram ends this drain, so length is at least 1
        // and the modulo below never divides by zero.
        if (n <= 0) break;
        // Only the station behind this face is relayed.
        if (source.sin_addr.s_addr != stations_[from] || ntohs(source.sin_port) != port_) continue;
        const std::size_t length = static_cast<std::size_t>(n);
        UdpRelayStats step;
        step.taken = 1;
        std::uint64_t* r = &random[from];
        if (Chance(r, plan_.lossPerMille)) {
          step.dropped = 1;
        } else {
          if (Chance(r, plan_.corruptPerMille)) {
            // For 100 bytes the draw is 0 to 799; bit 13 flips mask 32 in byte 1. This happens
            // before any copy is made, so a duplicate carries the same damage.
            const std::uint64_t bit = NextRandom(r) % (length * 8);
            buffer[bit / 8] = static_cast<BYTE>(buffer[bit / 8] ^ (1u << (bit % 8)));
            step.corrupted = 1;
          }
          const bool duplicate = Chance(r, plan_.duplicatePerMille);
          // There is one slot per direction, so nothing more is held until it empties.
          if (!holding[from] && Chance(r, plan_.reorderPerMille)) {
            held[from].assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
            holding[from] = true;
            heldUntil[from] = now + std::chrono::milliseconds(5);
            step.reordered = 1;
          } else {
            // The newcomer goes first, which makes the swap: with A held, B's arrival sends B,
            // then A, and a duplicated B follows as a third.
            sendOn(from, buffer.data(), length);
            releaseHeld(from);
          }
          if (duplicate) {
            sendOn(from, buffer.data(), length);
            step.duplicated = 1;
          }
        }
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.taken += step.taken;
        stats_.dropped += step.dropped;
        stats_.duplicated += step.duplicated;
        stats_.reordered += step.reordered;
        stats_.corrupted += step.corrupted;
      }
    }
  }
}

}  // namespace pgr_test_line
