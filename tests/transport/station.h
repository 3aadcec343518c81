#pragma once
// One station of a two-process test: this process's transport, opened with its threads,
// on a line to the other process through the fault-injecting socket relay. The test
// process is one station; the peer program, driven over its standard input, is the other.
//
// Commands block until their block completes or a time-out passes (then 255 is returned
// and the block is cancelled, so nothing is left pointing into this object).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "socket_relay.h"

namespace pgr_test_line {

struct StationOptions {
  TestLineForm form = TestLineForm::kDatagram;
  int fd = -1;              // this station's end of the line (the station owns it)
  BYTE id = 1;              // 1 or 2: picks the node and line addresses
  FaultPlan plan;
  WORD maxPacket = 1472;
  std::string name;         // the station's name; "STATION<id>" when empty
  // [QTL] settings written to the INI file before the open.
  std::vector<std::pair<std::string, std::string>> settings;
};

// The record contents both stations agree on, so either end can check what arrived.
void FillRecord(DWORD index, BYTE* data, WORD length);
bool CheckRecord(DWORD index, const BYTE* data, WORD length);

class Station {
 public:
  Station();
  ~Station();  // closes
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Opens the transport and puts the line in session; false with `error` set.
  bool Open(const StationOptions& options, std::string* error);
  void Close();
  SocketRelay* relay() { return relay_.get(); }

  static QtlName Name(const std::string& text);

  BYTE Listen(QtlPort** port, DWORD timeoutMs);
  BYTE Call(const std::string& name, QtlPort** port, DWORD timeoutMs);
  BYTE HangUp(QtlPort* port, DWORD timeoutMs);

  // Sends `count` records of `length` bytes (contents FillRecord(first + i)) with at most
  // `window` in flight; returns 0 when every one completed with 0, else the first other code.
  BYTE SendRecords(QtlPort* port, DWORD first, DWORD count, WORD length, DWORD window,
                   DWORD timeoutMs);
  // Keeps `window` RECEIVEs of `capacity` bytes posted; every completed record is checked
  // (when `check`) and counted, and sent back when `echo` is set. Runs until StopReceiving.
  void StartReceiving(QtlPort* port, DWORD window, WORD capacity, bool check, bool echo);
  void StopReceiving();
  // Waits until `count` records arrived (or the time-out); returns how many arrived.
  DWORD WaitReceived(DWORD count, DWORD timeoutMs);
  // Records that arrived broken (content, order or return code).
  DWORD BadRecords() const;
  // Completions beyond one per submission, over every block of this station.
  DWORD ExtraCompletions() const;
  // The return code of the receive that ended receiving (0 while receiving goes on).
  BYTE ReceiveEndCode() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SocketRelay> relay_;
};

}  // namespace pgr_test_line
