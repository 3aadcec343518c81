#pragma once
// The calling side of the HTTP tunnel: for each of up to six connections of a TCP call it
// decides whether a socket is needed, connects, probes the path for HTTP proxies with
// CONNECT, pipelines requests when the path allows it, asks the server to switch
// connection 0 to raw packets, resends what a broken connection left unanswered, and ends
// the line with a hang-up message. The bytes themselves are moved by tunnel_exchange.h.
//
// The tunnel's state of a connection lives in its TPC_EACH (tcp_line.h); the decision
// below works on one record and a view of the line, so it can be driven without threads.

#include <cstddef>
#include <cstdint>

#include "lib/lines/tcp_line.h"
#include "platform/sys/types.h"

// ---- connection modes ----
inline constexpr signed char kClnModeIdle = 0;       // not connected in this attempt
inline constexpr signed char kClnModeConnected = 1;  // no data request sent yet
inline constexpr signed char kClnModeDecide = 5;     // the way has to be decided
inline constexpr signed char kClnModeWaitProbe = 6;
inline constexpr signed char kClnModeProbe = 7;      // CONNECT
inline constexpr signed char kClnModeWaitSettled = 8;
inline constexpr signed char kClnModeSettled = 9;    // HTTP with pipelining
inline constexpr signed char kClnModeWaitUpgrade = 10;
inline constexpr signed char kClnModeUpgrade = 11;   // ask to switch (connection 0)
inline constexpr signed char kClnModeRaw = 12;       // raw, not yet settled
inline constexpr signed char kClnModeRawSettled = 13;
inline constexpr signed char kClnModePlain = 14;     // plain HTTP, no more probing

inline bool HttpClnRawMode(int mode) { return mode == kClnModeRaw || mode == kClnModeRawSettled; }

// ---- request kinds ----
inline constexpr BYTE kClnKindRaw = 1;
inline constexpr BYTE kClnKindUpgrade = 2;
inline constexpr BYTE kClnKindData = 3;
inline constexpr BYTE kClnKindRawHangUp = 4;
inline constexpr BYTE kClnKindHttpHangUp = 5;
inline constexpr BYTE kClnKindNone = 6;
inline constexpr BYTE kClnKindLast = 7;
inline constexpr BYTE kClnKindConnect = 8;

// ---- actions ----
inline constexpr BYTE kClnActQueued = 0;      // send when packets are queued, else wait
inline constexpr BYTE kClnActBatch = 1;       // as 0, batching
inline constexpr BYTE kClnActNow = 2;         // send now with whatever is queued
inline constexpr BYTE kClnActEmpty = 3;       // send now without packets
inline constexpr BYTE kClnActResend = 4;      // resend the slot at retryIndex
inline constexpr BYTE kClnActUnneeded = 5;    // this connection stops
inline constexpr BYTE kClnActWaitPermit = 6;  // wait for the send permit

inline constexpr BYTE kClnNoProbeOwner = 0xFF;

// Ring indices are slot * 16 + request number within the slot.
inline int HttpClnSlotOf(BYTE index) { return index >> 4; }
inline int HttpClnRequestOf(BYTE index) { return index & 0x0F; }
inline BYTE HttpClnIndex(int slot, int request) {
  return static_cast<BYTE>(((slot & 3) << 4) | (request & 0x0F));
}

// ---- ring arithmetic (pure; the caller holds the connection lock) ----

// One request further: past the last extra request of a slot, request 0 of the next slot.
BYTE HttpClnRingNext(const TPC_EACH& s, BYTE index);
// The end of the sent requests: retryIndex while resending, else sendIndex.
BYTE HttpClnRingEnd(const TPC_EACH& s);
bool HttpClnRingEmpty(const TPC_EACH& s);
// Three slots unanswered: the slot after the one to fill is the oldest unanswered one.
bool HttpClnRingFull(const TPC_EACH& s);
// Requests sent and not answered (every request of every slot from respIndex on, less
// those already answered in the oldest slot).
int HttpClnUnanswered(const TPC_EACH& s);

// ---- the send decision ----

// What the decision needs of the line and of the other connections; filled under the
// line's locks by HttpClnDecide, given directly by tests.
struct HttpClnView {
  BYTE index = 0;            // this connection, 0..5
  bool hasSocket = false;
  bool firstAddrRound = true;
  bool lineStopping = false;
  bool hangupReceived = false;
  bool sessionPosted = false;
  bool pathReady = false;
  BYTE probeOwner = kClnNoProbeOwner;
  BYTE connectDepth = 0;
  BYTE otherPends = 0;        // step 1 of the decision, counted by the caller
  bool otherInRawSettled = false;  // another connection (1..5: connection 0) is in mode 13
  bool conn0RawSettled = false;    // connection 0 is in mode 13 (for connections 1..5)
  BYTE conn0Backoff = 0;
  BYTE conn0EsetCount = 0;
  bool logRequests = false;
};

struct HttpClnDecision {
  BYTE kind = 0;
  BYTE action = 0;
  BYTE slot = 0;
  BYTE otherPends = 0;
  bool releaseWake = false;   // kinds 4/5: the other send threads must see the stop
  bool claimProbe = false;    // the connection took the probe role
  bool dropProbe = false;     // the connection gave up the probe role
};

// The decision on a state and a view. Changes the state (modes, flags, counters) and the
// view's line fields (probeOwner, connectDepth) as the decision does; the caller writes
// the line fields back under the line lock.
HttpClnDecision HttpClnDecideOn(TPC_EACH& s, HttpClnView& view);
// Choosing the way again after a CONNECT answer or on a backoff.
void HttpClnChooseWayAgain(TPC_EACH& s, HttpClnView& view);
// The urgency of action 2 (step 9).
BYTE HttpClnUrgency(const TPC_EACH& s, const HttpClnView& view, BYTE kind);

// ---- entries used by the TCP driver ----

// Starts the connection thread of one connection record; false when it already runs or
// when its buffers, semaphores or thread cannot be had.
bool HttpClnStartConnection(TPC_EACH* conn);
bool HttpClnStartConnection(TPC* line, TPC_EACH* conn);
// Puts the three tunnel entries into the TCP driver's neighbours (the others are kept).
void HttpClnInstall();
// The send decision taken under the connection's lock (the view is filled from the line).
HttpClnDecision HttpClnDecide(TPC* line, TPC_EACH* conn);
// A protocol message from the server (class 0xF9), with the line address the receive
// side handed up with the packet.
void HttpClnProtocolMessage(TPC* line, WORD type, const BYTE* payload, DWORD length,
                            const BYTE* lineAddress);
void HttpClnSendWake(TPC* line);
