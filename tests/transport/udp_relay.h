#pragma once
// A hostile path between two real UDP lines: a thread that owns one socket facing each
// station and passes every datagram across, losing, repeating, reordering or damaging some
// of them as its plan says. Both stations address the relay's face on their side as the far
// station, on the port the lines share, so neither can tell the relay from a bad network.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sys/types.h"

namespace pgr_test_line {

// What the relay does to each datagram, independently in each direction (per mille of the
// datagrams it takes; the same seed plays the same faults for the same traffic).
struct UdpRelayPlan {
  WORD lossPerMille = 0;       // dropped
  WORD duplicatePerMille = 0;  // passed on twice
  WORD reorderPerMille = 0;    // held back and passed on behind the next one (or 5 ms later)
  WORD corruptPerMille = 0;    // one bit flipped somewhere in the datagram
  std::uint64_t seed = 1;
};

struct UdpRelayStats {
  std::uint64_t taken = 0;
  std::uint64_t dropped = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  std::uint64_t corrupted = 0;
};

class UdpRelay {
 public:
  UdpRelay() = default;
  ~UdpRelay();  // stops
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // Binds `faceA` and `faceB` on `port` and relays: what station A (`stationA`:`port`) sends
  // to faceA goes from faceB to station B, and back the same way. False with `error` set.
  bool Start(const std::string& faceA, const std::string& stationA, const std::string& faceB,
             const std::string& stationB, WORD port, const UdpRelayPlan& plan, std::string* error);
  void Stop();
  UdpRelayStats Stats() const;

 private:
  void Run();

  int sockets_[2] = {-1, -1};
  unsigned stations_[2] = {0, 0};  // the station behind each face (network order)
  WORD port_ = 0;
  UdpRelayPlan plan_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex statsMutex_;
  UdpRelayStats stats_;
};

}  // namespace pgr_test_line
