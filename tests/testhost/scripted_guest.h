#pragma once
// A stand-in for the Guest's session engine in the test Host's own tests: a station that
// calls the test Host over a real line and walks the Guest's side of the conversation one
// call at a time - dispatch, key exchange, stacked streams, framed records - so each step's
// effect on the test Host is visible in its transcript.

#include <cstdint>
#include <string>

#include "host_link.h"
#include "host_records.h"
#include "station.h"

namespace pgr_testhost {

struct GuestLine {
  pgr_test_line::RealLine kind = pgr_test_line::RealLine::kTcp;
  std::string hostAddress = "127.0.0.1";  // TCP: the Host's address; UDP: the Host's line address
  WORD port = 0;
  std::string proxy;                      // TCP: "host:port" of an HTTP proxy on the way
  std::string ownAddress = "127.0.0.3";   // UDP: this station's line address
  // Not -1: the transport's test line on this end of a socket pair (the test Host has the
  // other end); its relay keeps a copy of every byte both ways and applies `plan`'s faults.
  int fd = -1;
  pgr_test_line::TestLineForm form = pgr_test_line::TestLineForm::kStream;
  pgr_test_line::FaultPlan plan;
  DWORD callTimeoutMs = 30000;
};

class ScriptedGuest {
 public:
  ScriptedGuest() = default;
  ~ScriptedGuest() { Close(); }

  // Opens the transport on the line and calls `hostName`; false with `error` set.
  bool Connect(const GuestLine& line, const std::string& hostName, std::string* error);
  void Close();
  // Calls `hostName` again on the same line (after a gateway's or connection server's login
  // the Guest calls the Host behind it); the new call replaces the old one.
  bool CallAgain(const std::string& hostName, std::string* error);

  QtlPort* call() const { return call_; }
  RecordPath& path() { return *path_; }
  pgr_test_line::Station& station() { return station_; }

  BYTE SendDispatch(std::uint8_t code, std::uint16_t type, DWORD timeoutMs = 20000);
  BYTE ReceiveDispatchAnswer(DispatchRecord* answer, std::string* why, DWORD timeoutMs = 20000);
  // Agrees a key with the Host's key-exchange server for the dispatch purpose (code, type)
  // and stacks the streams as the Guest does: encrypting then compressing, each direction.
  // The key exchange's code (0 ok); `actual` gets the choice agreed.
  WORD KeyAndStack(std::uint8_t code, std::uint16_t type, BYTE wanted, BYTE* actual, BYTE* streamCode,
                   DWORD timeoutMs = 20000);
  BYTE Send(const Bytes& record, DWORD timeoutMs = 20000) { return path_->Send(record, timeoutMs); }
  // Sends the record after which the Host ends the call. A record's send completes when the
  // far end has acknowledged it, and the Host may hang up first: true for either ending.
  bool SendLast(const Bytes& record, DWORD timeoutMs = 20000) {
    const BYTE rc = path_->Send(record, timeoutMs);
    return rc == 0 || rc == kQtlRcHungUp;
  }
  BYTE Receive(Bytes* record, DWORD timeoutMs = 20000) { return path_->Receive(record, timeoutMs); }
  BYTE HangUp(DWORD timeoutMs = 20000);

  // The Guest's side up to the init info, as the engine walks it: dispatch (code, session
  // type 6), keys and stacked streams, then its init record. False with `error`.
  bool OpenSession(std::uint8_t code, BYTE wanted, std::string* error);
  // The next framed record read as the Host's init info.
  bool ReadInitInfo(InitInfo* info, std::string* error);
  // The next framed record, which must start with `code`.
  bool ReceiveAnswer(std::uint8_t code, Bytes* record, std::string* error);
  // The access-control proof over this call's crypto status (empty when it cannot be made).
  Bytes AccessProof(const Bytes& secret);

 private:
  pgr_test_line::Station station_;
  QtlPort* call_ = nullptr;
  std::unique_ptr<RecordPath> path_;
  bool open_ = false;
};

}  // namespace pgr_testhost
