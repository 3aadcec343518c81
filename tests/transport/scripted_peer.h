#pragma once
// A packet-level peer for tests of the connection engine: the engine runs in this process
// without its threads, on one datagram line whose far end is the test. The test sees every
// packet the engine puts on the line, injects packets as the far station, and moves time by
// hand: each Tick() advances the frozen millisecond clock by one engine tick and runs the
// engine's tick pass and its service steps, so every time-out fires when the test says.
//
// One ScriptedPeer at a time per process (the engine is one per process). Blocks the
// engine still holds when the peer goes away are completed by the engine's close, so they
// must outlive the peer (declare them before it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"

namespace pgr_test_peer {

struct PeerOptions {
  BYTE net = 10;                                      // the line's net (both stations)
  BYTE localNode[6] = {0x02, 0, 0, 0, 0, 0x01};       // the engine's station
  BYTE peerNode[6] = {0x02, 0, 0, 0, 0, 0x02};        // the scripted station
  WORD maxPacket = 1472;                              // the line's MaxPacketLen
  bool extendedHeaders = true;
  WORD portCount = 32;
  // [QTL] settings written to the INI file before the open (key, value).
  std::vector<std::pair<std::string, std::string>> settings;
  // Names entered in the local name table after the open.
  std::vector<QtlName> localNames;
};

// A packet as it crossed the line.
struct WirePacket {
  QtlPacketHeader header;
  std::vector<BYTE> payload;
  std::vector<BYTE> bytes;  // the whole packet
  bool is(BYTE packetClass) const { return (header.flags & kQtlFlagSession) == 0 && header.byte7 == packetClass; }
  bool isData() const { return (header.flags & (kQtlFlagSession | kQtlFlagAck)) == kQtlFlagSession; }
  bool isAck() const { return (header.flags & 0xB0) == 0xB0; }
  bool isNak() const { return (header.flags & 0xB0) == 0x30; }
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(const PeerOptions& options = {});
  ~ScriptedPeer();  // closes the engine and releases the clock
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const PeerOptions& options() const { return options_; }
  Q0Cb* line();  // the engine's line control block (in session)
  QtlAddr PeerAddress(BYTE port) const;   // net, port, peer node
  QtlAddr LocalAddress(BYTE port) const;  // net, port, local node

  // ---- the engine side ----
  // Submits through QTL2c and runs the service steps; returns QTL2c's result.
  BYTE Submit(QtlDcb* block);
  // Advances the clock by 55 ms `count` times, each time running the tick pass and then
  // the service steps until they find no work.
  void Tick(int count = 1);
  // Advances only the millisecond clock (no tick pass).
  void AdvanceMs(DWORD milliseconds);
  // Runs the service steps until they find no work.
  void Service();

  // ---- the wire side ----
  // Packets the engine sent since the last call, oldest first.
  std::vector<WirePacket> TakeSent();
  // Delivers a packet to the engine as the far station sent it (the checksum is set here)
  // and runs the service steps.
  void Inject(std::vector<BYTE> packet);
  void Inject(const QtlPacketHeader& header, const void* payload = nullptr);
  // Delivers the bytes exactly as given (a wrong checksum stays wrong).
  void InjectRaw(std::vector<BYTE> packet);
  // Hands a packet to the engine's receive queues (checksum set) without running the
  // service steps, as the line's thread does while the service thread is busy; safe to
  // call from inside a service step.
  void Queue(std::vector<BYTE> packet);

  // Packets the far station would send. `from`/`to` are port numbers; addresses are the
  // peer's and the engine's station on the line's net. Like a real station's line, the
  // peer writes both nets as 1 ("this line's net"). Control packets always carry the long
  // header; data, ACK and NAK packets carry it when the options ask for extended headers.
  std::vector<BYTE> Call(BYTE fromPort, const QtlName& callerName, const QtlName& calledName,
                         bool toNode = false) const;
  std::vector<BYTE> CallReturn(BYTE fromPort, BYTE toPort) const;
  std::vector<BYTE> SessionConfig(BYTE fromPort, BYTE toPort, bool answer,
                                  WORD maxPacket = 65535, BYTE config = 21,
                                  BYTE extended = 1) const;
  std::vector<BYTE> HangUp(BYTE fromPort, BYTE toPort) const;
  std::vector<BYTE> Data(BYTE fromPort, BYTE toPort, BYTE sequence, WORD offset,
                         const void* data, WORD length, bool last, bool retransmission = false) const;
  std::vector<BYTE> Ack(BYTE fromPort, BYTE toPort, BYTE sequence, WORD processingTicks = 0) const;
  std::vector<BYTE> Nak(BYTE fromPort, BYTE toPort, BYTE sequence, WORD offset, WORD length) const;

  // Sets up a session with the scripted station and returns the engine's port; the
  // engine's block (CALL or LISTEN) has completed with 0 and no packet is left unread.
  // `engineCalls`: the engine calls (a CALL with `ownName`, which must be a local name) and
  // the peer answers from `peerPort`; otherwise the engine listens and the peer calls.
  QtlPort* Connect(bool engineCalls, BYTE peerPort = 7,
                   const QtlName& ownName = DefaultName(), WORD peerMaxPacket = 65535);
  // A text name "PEERTEST", blank-padded; entered as the local name when the options list
  // no local names.
  static QtlName DefaultName();

  // The line dies (the engine's block leaves session, as a driver reports it), or not.
  void SetLineDead(bool dead);

 private:
  QtlPacketHeader ControlHeader(BYTE packetClass, BYTE fromPort, BYTE toPort,
                                const BYTE* toNode) const;
  QtlPacketHeader SessionHeader(BYTE flags, BYTE fromPort, BYTE toPort, BYTE sequence,
                                WORD word5, WORD payloadLength) const;

  bool Hand(std::vector<BYTE> packet);  // true when the engine took it

  struct Impl;
  PeerOptions options_;
  Impl* impl_;
};

// `n` bytes of a pattern that differs for every seed and does not repeat within 256 bytes,
// for records whose contents the test checks.
std::vector<BYTE> Pattern(std::size_t n, BYTE seed);

// A cleared command block of a kind.
QtlDcb MakeBlock(BYTE command);
QtlName TextName(const char* text);

}  // namespace pgr_test_peer
