#pragma once
// A loopback TCP relay that keeps a copy of every byte it carries: the Guest calls the
// relay's port, the relay calls the Host, and the test reads what travelled each way on
// the raw line.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pgr::e2e {

// Calls `address`:`port` (IPv4) for a relay's accepted `guest` socket, and has both sockets
// send small pieces at once. The socket of the call, or -1 with `guest` closed.
int CallOnward(int guest, const std::string& address, std::uint16_t port);

class LoopbackRelay {
 public:
  LoopbackRelay() = default;
  ~LoopbackRelay() { Stop(); }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // Listens on 127.0.0.1 (a free port) and relays every call to `address`:`port`.
  bool Start(const std::string& address, std::uint16_t port, std::string* error);
  // Ends every relayed call and the listener; joins the threads.
  void Stop();

  std::uint16_t port() const { return port_; }
  // What the Guest sent (towards the Host) and what it received, over all calls.
  std::vector<std::uint8_t> Outbound() const;
  std::vector<std::uint8_t> Inbound() const;
  int Calls() const { return calls_.load(); }

 private:
  void AcceptLoop();
  void Pump(int guest, int host);

  std::string address_;
  std::uint16_t targetPort_ = 0;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> calls_{0};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  mutable std::mutex lock_;
  std::vector<std::uint8_t> outbound_;
  std::vector<std::uint8_t> inbound_;
};

}  // namespace pgr::e2e
