#pragma once
// One station of a two-process test: this process's transport, opened with its threads,
// on a line to the other process through the fault-injecting socket relay. The test
// process is one station; the peer program, driven over its standard input, is the other.
//
// Commands block until their block completes or a time-out passes (then 255 is returned
// and the block is cancelled, so nothing is left pointing into this object).

#include <array>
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

// A station on a real line of the connection-line drivers instead of the test line: TCP
// (called directly or through an HTTP proxy, or listened on) or UDP between two loopback
// addresses on one port.
enum class RealLine { kNone, kTcp, kUdp };

struct StationOptions {
  RealLine real = RealLine::kNone;
  bool callLine = false;      // real lines: this station calls the line; else it listens
  std::string ownAddress;     // UDP: the line's address (127.0.0.2); TCP: empty (any)
  WORD ownPort = 0;           // TCP: the listening port; UDP: the port of both ends
  std::string peerAddress;    // TCP: the address called; UDP: the far station's address
  WORD peerPort = 0;          // TCP: the port called
  std::string proxy;          // TCP calls: "host:port" of an HTTP proxy on the way
  bool keyExchange = false;   // start the key exchange (real lines always do)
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

// The byte sequence both ends of a byte stream agree on: bytes [offset, offset + length) of
// one endless sequence, so a reader can check whatever slice arrives however the writer
// cut it. Runs of text-like bytes alternate with runs of random bytes (it compresses to
// roughly half, like real session traffic); the sequence repeats with a period of a little
// over 1 MiB, odd so that no block or record size lines up with it, and far beyond any
// coder's window.
void FillStreamBytes(std::uint64_t offset, BYTE* data, std::size_t length);
bool CheckStreamBytes(std::uint64_t offset, const BYTE* data, std::size_t length);

// What a stream looks like at one moment (taken under the stream's lock).
struct StreamShape {
  WORD maxRecord = 0;
  WORD curRecord = 0;
  BYTE slotCount = 0;
  BYTE maxInFlight = 0;
  BYTE level = 0;
  DWORD bytesIn = 0;
  DWORD bytesOut = 0;
};

class Station {
 public:
  Station();
  ~Station();  // closes
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Opens the transport and puts the line in session; false with `error` set.
  bool Open(const StationOptions& options, std::string* error);
  void Close();
  // A listening real line: whether a call has come in on it (a slave line in session).
  bool LineCalled() const;
  // The node of this station's line as its far stations address it (all zero until the
  // line has one: a listening TCP line takes it when its first call comes in).
  std::array<BYTE, 6> OwnNode() const;
  // Runs a key exchange with the key-exchange server of station `farId` (on the far end of
  // this station's line) for a new key family with the 64-byte `purpose`; the key exchange
  // must have been started on both. The key exchange's code (0: `*handle` holds the key,
  // `*choice` its algorithm).
  WORD GetKey(BYTE farId, BYTE wantedChoice, const BYTE* purpose, DWORD* handle, BYTE* choice);
  // This station's key handle for the family whose far handle is `remote` (the server's
  // side of a key the far station asked for); 0 when there is none.
  DWORD LocalHandleFor(DWORD remote) const;

  // One record each way, as the session's owner sends and reads them.
  BYTE SendBytes(QtlPort* port, const std::vector<BYTE>& bytes, DWORD timeoutMs);
  BYTE ReceiveBytes(QtlPort* port, std::vector<BYTE>* bytes, DWORD timeoutMs);
  SocketRelay* relay() { return relay_.get(); }

  static QtlName Name(const std::string& text);

  BYTE Listen(QtlPort** port, DWORD timeoutMs);
  BYTE Call(const std::string& name, QtlPort** port, DWORD timeoutMs);
  BYTE HangUp(QtlPort* port, DWORD timeoutMs);

  // What a run of records did, for callers that measure it.
  struct RecordRun {
    double seconds = 0;        // when above 0: new records are offered only this long
    DWORD sent = 0;            // records offered (and completed)
    double longestWaitMs = 0;  // the longest stretch in which no record finished
  };
  // Sends `count` records of `length` bytes (contents FillRecord(first + i)) with at most
  // `window` in flight; returns 0 when every one completed with 0, else the first other code.
  BYTE SendRecords(QtlPort* port, DWORD first, DWORD count, WORD length, DWORD window,
                   DWORD timeoutMs, RecordRun* run = nullptr);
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

  // ---- byte streams on a session: at most one send and one receive stream at a time ----
  // Allocates the stream (type 0xB1 plain, 0xB2 compressing at `level`, ...). Returns the
  // allocation's code; the stream is kept even when that is not 0 (a compressing send
  // stream refused its first level but exists), unless no stream was made at all.
  // An encrypting send stream takes the key handle that GetKey gave.
  BYTE OpenSendStream(QtlPort* session, BYTE type, BYTE level, DWORD timeoutMs, DWORD keyHandle = 0);
  BYTE OpenReceiveStream(QtlPort* session, BYTE type, DWORD timeoutMs);
  // Writes the next `count` bytes of the agreed sequence to the send stream in blocks of
  // varying size (1 to 65535 bytes), at most `window` blocks queued at once: mostly STREAM
  // SEND, a SEND now and then and always for the last block, so that the tail is flushed.
  // 0 when every block completed with 0, else the first other code; 255 after the time-out.
  // A `blockSize` other than 0 writes blocks of that one size instead, all STREAM SEND but
  // the last, as a sender of one long stream does.
  BYTE WriteStream(std::uint64_t count, DWORD window, DWORD timeoutMs, WORD blockSize = 0);
  // STREAM CONFIG on the send stream; its code.
  BYTE ConfigStream(BYTE level, DWORD timeoutMs);
  // HANGUP on the send (kQtl3DirSend) or receive stream; its code.
  BYTE HangUpStream(BYTE direction, DWORD timeoutMs);
  // Keeps `window` RECEIVE blocks of varying capacity (of `readSize` bytes each when that
  // is not 0) posted on the receive stream, each completing with what has arrived; what
  // arrives is checked against the sequence (when `check`), counted, and written back to
  // the send stream when `echo` is set. Runs until a block ends with a code other than 0,
  // or until StopReadingStream.
  void StartReadingStream(DWORD window, bool check, bool echo, WORD readSize = 0);
  void StopReadingStream();
  // Waits until `count` bytes were read (or reading ended, or the time-out); bytes read.
  std::uint64_t WaitStreamBytes(std::uint64_t count, DWORD timeoutMs);
  // Receive blocks whose bytes were not the sequence's, and echo writes that failed.
  DWORD StreamFaults() const;
  // The code of the receive block that ended reading (0 while reading goes on).
  BYTE StreamReadEndCode() const;
  // The shape of the send or receive stream; false when there is none (or it has ended).
  bool GetStreamShape(BYTE direction, StreamShape* shape) const;

  struct Impl;

 private:
  bool OpenRealLine(std::string* error);
  bool StartKeyExchange(std::string* error);

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<SocketRelay> relay_;
};

}  // namespace pgr_test_line
