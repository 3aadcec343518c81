#pragma once
// Joins a process's transport to another process's through the fault-injecting test line:
// the local block sits on end 0 of a TestLine, and end 1 is a stand-in for the far station
// whose traffic crosses a socket the two processes share. Everything the far station sends
// enters the line at end 1, so the line's faults apply in both directions.
//
// A relay thread plays the line driver's threads: it reads the socket, pumps the line and
// hands received packets to the transport.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "test_line_driver.h"

namespace pgr_test_line {

// A connected pair of descriptors for the form (message-preserving for datagrams).
bool MakeLinePair(TestLineForm form, int fds[2]);
// A connected loopback TCP pair: what a stream line between two processes would be.
bool MakeTcpPair(int fds[2]);

// The entries a process installs for the protocol its relayed line serves: the test line's,
// with the stream form's send wake also waking the relay thread, which plays the driver's
// send thread.
QtlLineDriverEntries SocketRelayEntries(TestLineForm form);

class SocketRelay {
 public:
  // Takes ownership of `fd`. `core` serves the local block; it must outlive the relay.
  SocketRelay(TestLineForm form, int fd, TestLineCore* core, const FaultPlan& plan = {});
  ~SocketRelay();
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  // Before the transport opens `cb`: ties it to the line, gives it its open values and
  // names the far station's line address; then starts the relay thread with the far end
  // waiting for the local block's listen or call.
  void Start(Q0Cb* cb, const TestLineCore::OpenInfo& info,
             const BYTE (&farAddress)[kQtlLineAddressSize]);
  // Stops the thread (the destructor does it too).
  void Stop();

  void SetPlan(const FaultPlan& plan);
  // While on, every unit is dropped both ways (the line is cut, the blocks do not know).
  void SetBlackout(bool on);
  // The line dies: the local block is told its session is over.
  void Kill();
  TestLineStats stats() const;
  // True once the far process closed its end.
  bool FarClosed() const { return farClosed_.load(); }

  // While on, keeps a copy of every byte the line carries each way (at most `limit` bytes
  // each way), so a test can look at what went over the wire.
  void SetCapture(bool on, std::size_t limit = std::size_t{64} << 20);
  // The bytes kept so far that went to the far station, and that came from it.
  std::vector<BYTE> CapturedOut() const;
  std::vector<BYTE> CapturedIn() const;

  TestLine& line();
  // Rounds in which the thread found work only because its idle sleep ran out: packets the
  // engine queued without waking the line (0 when every wake arrived).
  DWORD LateWakes() const;
  // Makes the relay thread look at the line now (the stream form's send wake uses it).
  void WakeThread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> farClosed_{false};
};

}  // namespace pgr_test_line
