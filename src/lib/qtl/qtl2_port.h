#pragma once
// QTL2 ports: one end of one session each, numbered 5..255 on its station; port 4 is the
// broadcast port of the remote-procedure servers. The port table, port numbers, CALL,
// LISTEN, LISTEN SPECIFIC, HANGUP, HANGUP SAME NET and CANCEL, the control packets that set
// a session up and tear it down, the port state machine with its time-outs, and the
// dispatch of every received packet to its port.
//
// Everything here runs under the engine reservation.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

struct Q0Cb;

// The 32-byte transport name: a type byte below 32 followed by 31 bytes, or 32 bytes of text.
struct QtlName {
  BYTE b[32] = {};
  BYTE type() const { return b[0]; }
};
bool operator==(const QtlName& a, const QtlName& b);

inline constexpr WORD kQtlTimerOff = 65535;
inline constexpr WORD kQtlBroadcastPort = 4;
inline constexpr BYTE kQtlControlPort = 2;
inline constexpr WORD kQtlFirstSessionPort = 5;

// Port states.
inline constexpr BYTE kPortFree = 0;
inline constexpr BYTE kPortListening = 1;
inline constexpr BYTE kPortCalling = 2;
inline constexpr BYTE kPortAnswered = 3;
inline constexpr BYTE kPortSessionConfig = 4;
inline constexpr BYTE kPortSession = 5;
inline constexpr BYTE kPortHangingUp = 6;
inline constexpr BYTE kPortHungUp = 7;

// Timer kinds.
inline constexpr BYTE kTimerNone = 0;
inline constexpr BYTE kTimerAddName = 1;
inline constexpr BYTE kTimerWaitConfig = 2;
inline constexpr BYTE kTimerCall = 3;
inline constexpr BYTE kTimerConfig = 4;
inline constexpr BYTE kTimerSend = 5;
inline constexpr BYTE kTimerRpc = 6;
inline constexpr BYTE kTimerHangUp = 7;

// Session flags.
inline constexpr BYTE kSessExtended = 0x01;
inline constexpr BYTE kSessHighSpeed = 0x02;
inline constexpr BYTE kSessNakPending = 0x04;
inline constexpr BYTE kSessSendMoreWanted = 0x08;
inline constexpr BYTE kSessKxHello = 0x10;

inline constexpr std::size_t kQtlKxBindingSize = 16;

// The port record. The owner allocates the table cleared, with every timer at 65535.
struct QtlPort {
  WORD number;
  QtlDcb* chain;       // CALL/LISTEN until the session is up, then SENDs; port 4: servers
  WORD timer;          // ticks to the time-out, 65535 = off
  BYTE retry;
  BYTE timerKind;
  WORD bytesPerTick;   // "BT"
  WORD peerProcTime;   // "PT"
  WORD roundTrip;      // "QT": ticks, milliseconds in high-speed mode
  BYTE state;
  BYTE nextSendSeq;
  QtlName ownName;
  BYTE creditStamp;
  WORD credit;         // KB
  WORD lastSpeedTick;
  WORD roundTripAvg;   // ms
  BYTE outgoing;
  WORD nakLimit;       // "newlim", 0 = none
  QtlDcb* unacked;     // newest first
  QtlDcb* receives;    // RECEIVE blocks, then HANGUP blocks
  BYTE nextRecvSeq;
  BYTE recvFlags;      // bit 0: an idle NAK is due; bit 1: the next record came before its RECEIVE
  QtlAddr remote;
  void* probe;
  WORD packetSize;
  WORD nextPacketSize;
  WORD segmentSize;
  WORD jumpOffset;     // 65535 = off
  WORD jumpAverage;    // "Gns"
  WORD lastRetransOffset;
  WORD jumpCounter;
  BYTE peerFlags;
  BYTE sessionFlags;
  DWORD packetsReceived, recordsReceived, packetsSent, recordsSent;
  DWORD speedTicks, speedBytes;
  DWORD naksReceived, naksSent, sendTimeouts;
  WORD peerPacketSize;
  BYTE probingDone;
  BYTE wantedRecvSeq;
  WORD ownNameIndex;
  BYTE kxBinding[kQtlKxBindingSize];  // bit 7 of byte 0: records pass the key exchange
  DWORD allTicks, allBytes;
  QtlName remoteName;
  // A repeat request refused while its range was still on hold (" RepNAK "): the peer keeps
  // asking only when something reaches it, so the request is taken up again by itself when
  // the hold ends (heldDue, millisecond clock). Null: none.
  QtlDcb* heldRepeat;
  WORD heldFirst, heldEnd;
  DWORD heldDue;
  // The tick (ms / 55) of the last data packet that reached the port, or of the last time
  // the quiet session was asked again for its hole (QtlQuietNakCheck).
  WORD lastDataTick;
  BYTE quietAsks;  // asks since then: each doubles the next quiet stretch
  // While records are out: when the newest record's end goes again unless the
  // peer answers first (endCheckDue, millisecond clock; armed while endCheckArmed), and how
  // many such resends drew no answer (each doubles the next wait).
  DWORD endCheckDue;
  BYTE endCheckArmed;
  BYTE endChecks;
  // Given when the record is taken, never 0 and never the same twice in the process: the
  // session's identity for those that keep the record's address (QtlPortIsSession).
  DWORD serial;
};

// Work area of CALL, LISTEN and LISTEN SPECIFIC: the multi-call count (must be 0), and for
// CALL the direct-call flag and the address the call then goes to instead of a broadcast.
inline constexpr std::size_t kQtlCallMultiCountAt = 0;
inline constexpr std::size_t kQtlCallDirectFlagAt = 2;
inline constexpr std::size_t kQtlCallDirectAddrAt = 3;
inline WORD QtlCallMultiCount(const QtlDcb* block) {
  const BYTE* at = block->work + kQtlCallMultiCountAt;
  return static_cast<WORD>(at[0] | at[1] << 8);
}
inline void QtlSetDirectCall(QtlDcb* block, const QtlAddr& addr) {
  block->work[kQtlCallDirectFlagAt] = 1;
  BYTE* at = block->work + kQtlCallDirectAddrAt;
  at[0] = addr.net;
  at[1] = addr.port;
  for (int i = 0; i < 6; ++i) at[2 + i] = addr.node[i];
}

// Ticks a listener waits for the caller's first "Session Config" before asking itself.
inline constexpr WORD kQtlWaitConfigTicks = 550;
inline constexpr WORD kQtlConfigTicks = 54;
inline constexpr BYTE kQtlConfigRetries = 15;
inline constexpr WORD kQtlHangUpTicks = 14;
inline constexpr BYTE kQtlHangUpRetries = 3;
// A retry count of this value asks the hang-up attempt for one "HangUp" and an immediate close.
inline constexpr BYTE kQtlDirectHangUp = 6;
// Size of every control packet's payload ("Call", "Call return", "Session Config", "HangUp").
inline constexpr WORD kQtlControlPayload = 82;

// The table the engine was opened with.
QtlPort* QtlPortTable();
WORD QtlPortCount();

QtlPort* QtlNewPort(QtlDcb* block);
WORD QtlNewPortNumber();
void QtlResetPort(QtlPort* port);
QtlPort* QtlFindPort(WORD number);
QtlPort* QtlFindPortByAddress(const QtlAddr& addr);
// Whether `port` still holds the session whose serial is `serial` (0: whatever it holds).
bool QtlPortIsSession(const QtlPort* port, DWORD serial);
bool QtlAddressInUse(const QtlAddr& addr);
void QtlSetRemoteAddress(QtlPort* port, const QtlAddr* addr);
WORD QtlPortsInSession();
WORD QtlPortsInUse();
void QtlClosePort(QtlPort* port, BYTE code);
bool QtlHangUpAll(int cancelRequests, int all);
bool QtlHangUpLine(Q0Cb* cb);
// The same for a caller outside the layer that has no use for the answer (a driver whose
// line, or slave line, goes away). It waits for the reservation, so the caller must not
// hold it; a driver's own threads never do.
void QtlHangUpPortsOf(Q0Cb* cb);
int QtlForceHangUp(const QtlAddr& addr);
bool Q2cChkQTL1(QtlPort* port);
QtlPort* QtlCheckDcbPort(QtlDcb* block);
void QtlSendSessionConfig(QtlPort* port, int answer);
void QtlSessionUp(QtlPort* port);
void QtlPortTimeout(QtlPort* port);
// The hang-up attempt (timer kind 7, and the end of a session whose sends are impossible).
void QtlHangUpAttempt(QtlPort* port);
// `packet` is a whole, checked packet; `fromLine` false for local delivery (no address check).
void QtlDispatchPacket(const BYTE* packet, DWORD length, bool fromLine);
// Sets the session's packet size and its segment size.
void QtlSetPacketSize(QtlPort* port, WORD size);
// Builds the header of a control packet from the port (26-byte header, class in byte 7,
// source = this station's port, destination port 2 unless set after).
QtlPacketHeader QtlControlHeader(const QtlPort* port, BYTE packetClass, WORD payloadLength);
// The header of a session packet (data, acknowledgement, negative acknowledgement) to the
// port's peer: the extended-header flag follows the session, byte 7 is the record's sequence.
QtlPacketHeader QtlSessionHeader(const QtlPort* port, BYTE flags, BYTE sequence, WORD word5,
                                 WORD payloadLength);

// Command routines registered with QTL2c.
void Q2cCall(QtlDcb* block);
void Q2cListen(QtlDcb* block);
void Q2cListenSpecific(QtlDcb* block);
void Q2cHangUp(QtlDcb* block);
void Q2cHangUpSameNet(QtlDcb* block);
void Q2cCancel(QtlDcb* block);
