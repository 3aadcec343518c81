#pragma once
// The QTL2 command block and its command and return codes.
//
// The block lives in the caller's memory for the whole life of a command and never travels,
// so its pointer fields keep their natural width and alignment. Callers clear the whole block
// before filling it; the layer never frees one.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QtlPort;
struct QtlDcb;

using QtlPostRoutine = void (*)(QtlDcb* block);

inline constexpr std::size_t kQtlDcbWorkSize = 38;
inline constexpr std::size_t kQtlDcbNameSize = 32;

// Work area of a SEND block.
struct QtlNakEntry {
  WORD stamp;  // 0 with a non-empty range: pending; else when it was served (ms, low 16 bits)
  WORD first;
  WORD end;
};
struct QtlSendWork {
  WORD bytesSent;
  WORD sendTime;        // millisecond clock (low 16 bits) when the last packet left
  BYTE status;          // kSendStatus*
  BYTE flags;           // kSendFlag*
  BYTE inFlight;        // records in flight at the first packet
  BYTE reserved;
  QtlNakEntry naks[3];
  WORD timeout;
  WORD age;             // ticks
  DWORD bytesMeanwhile; // bytes received while the record was out
};
inline constexpr BYTE kSendStatusNew = 0;
inline constexpr BYTE kSendStatusSending = 1;
inline constexpr BYTE kSendStatusSent = 2;
inline constexpr BYTE kSendStatusHeld = 254;
inline constexpr BYTE kSendStatusWaiting = 255;
// The send kind of a resent range: the status a packet send applies, beside the ones above.
inline constexpr BYTE kSendKindResend = 4;
// Send flags: a range the peer asked for was served; the record was resent after a
// time-out; it finished while older records were unacknowledged. A record with any of
// them gives no round-trip sample that may raise the average.
inline constexpr BYTE kSendFlagNakServed = 0x01;
inline constexpr BYTE kSendFlagTimeoutResent = 0x02;
inline constexpr BYTE kSendFlagFinishedEarly = 0x04;
inline constexpr BYTE kSendFlagsResent = kSendFlagNakServed | kSendFlagTimeoutResent | kSendFlagFinishedEarly;
// Held while being sent for a repair of an older record: it goes on from where it stopped.
inline constexpr BYTE kSendFlagHeldMidway = 0x08;

// Work area of a RECEIVE block; the received count is the block's length field.
// Pieces that arrived past the tail, each [first, end), in order, apart from each other and
// from the tail: they are in the buffer already and join the tail when the gaps close.
inline constexpr std::size_t kRecvParkedMax = 6;
struct QtlReceiveWork {
  WORD capacity;
  WORD holeEnd;   // "H": [received, H) is missing
  WORD tailEnd;   // "T": [H, T) has arrived
  BYTE status;    // kRecv*
  BYTE parked;    // pieces in parkFirst/parkEnd; only while a hole is present
  WORD parkFirst[kRecvParkedMax];
  WORD parkEnd[kRecvParkedMax];
};
inline constexpr BYTE kRecvLastArrived = 0x01;
inline constexpr BYTE kRecvHole = 0x02;
inline constexpr BYTE kRecvAlternate = 0x04;
inline constexpr BYTE kRecvTailNakSent = 0x08;
inline constexpr BYTE kRecvOverflow = 0x10;  // data past the capacity arrived and was cut
inline constexpr BYTE kRecvParkedLast = 0x20;  // the last packet is in the last parked piece

struct QtlDcb {
  QtlDcb* link;                      // next block in whichever chain of the layer holds it
  union {
    BYTE work[kQtlDcbWorkSize];      // per-command fields; unused ones must stay zero
    QtlSendWork send;
    QtlReceiveWork receive;
  };
  BYTE command;
  BYTE retCode;                      // kQtlRcPending while the layer owns the block
  QtlPort* port;
  QtlPostRoutine postRoutine;        // null: the caller polls or waits for retCode
  void* data;
  WORD length;                       // some commands use it as flags or a net number
  BYTE name[kQtlDcbNameSize];        // own name (transport name form)
  BYTE remoteName[kQtlDcbNameSize];  // name called
  // Non-zero: the serial of the session `port` held when the block was made for it. A port
  // record is taken by the next session as soon as its own closes, so a block of a layer
  // that keeps the pointer (a stream's) names the session by this as well, and a session
  // that is gone is not mistaken for the one now in its record.
  DWORD session;
};

// Command codes.
inline constexpr BYTE kQtlCmdCancel = 0x35;
inline constexpr BYTE kQtlCmdListenSpecific = 0x81;
inline constexpr BYTE kQtlCmdCall = 0x90;
inline constexpr BYTE kQtlCmdListen = 0x91;
inline constexpr BYTE kQtlCmdHangup = 0x92;
inline constexpr BYTE kQtlCmdSend = 0x94;
inline constexpr BYTE kQtlCmdReceive = 0x95;
inline constexpr BYTE kQtlCmdAddName = 0xB0;
inline constexpr BYTE kQtlCmdDeleteName = 0xB1;
inline constexpr BYTE kQtlCmdCallRemoteProc = 0xC1;
inline constexpr BYTE kQtlCmdExecuteProc = 0xC2;
inline constexpr BYTE kQtlCmdSendMore = 0xC3;
inline constexpr BYTE kQtlCmdHangupSameNet = 0xC4;
inline constexpr BYTE kQtlCmdStreamAlloc = 0xD5;
inline constexpr BYTE kQtlCmdStreamSend = 0xD6;
inline constexpr BYTE kQtlCmdStreamConfig = 0xD7;
inline constexpr BYTE kQtlCmdStreamCryptHandle = 0xD8;
inline constexpr BYTE kQtlCmdCryptStatus = 0xD9;
inline constexpr BYTE kQtlCmdCryptConnect = 0xDA;
inline constexpr BYTE kQtlCmdExecuteProc2 = 0xDB;
inline constexpr BYTE kQtlCmdReplyProc = 0xDC;

// Return codes. Other values below 255 come from the key exchange and pass through.
inline constexpr BYTE kQtlRcOk = 0;
inline constexpr BYTE kQtlRcNoData = 1;
// RECEIVE: the record was longer than the block; it holds the record's first bytes.
inline constexpr BYTE kQtlRcRecordTooLong = 2;
inline constexpr BYTE kQtlRcBadCommand = 3;
inline constexpr BYTE kQtlRcNoPortRecord = 4;
inline constexpr BYTE kQtlRcSendTimeout = 5;
inline constexpr BYTE kQtlRcNoSession = 8;
inline constexpr BYTE kQtlRcHungUp = 10;
inline constexpr BYTE kQtlRcCancelled = 11;
inline constexpr BYTE kQtlRcNameExists = 13;
inline constexpr BYTE kQtlRcNameTableFull = 14;
inline constexpr BYTE kQtlRcNoAnswer = 18;
inline constexpr BYTE kQtlRcNameNotFound = 21;
inline constexpr BYTE kQtlRcNameInUse = 22;
inline constexpr BYTE kQtlRcKxSetupRunning = 33;
inline constexpr BYTE kQtlRcCancelNotFound = 38;
inline constexpr BYTE kQtlRcNotOpen = 96;
inline constexpr BYTE kQtlRcRandomFailed = 97;
inline constexpr BYTE kQtlRcKxConfig = 100;
inline constexpr BYTE kQtlRcNoSessionOnNet = 227;
inline constexpr BYTE kQtlRcSendQueued = 245;
inline constexpr BYTE kQtlRcNoSessionConfig = 248;
inline constexpr BYTE kQtlRcBadListenName = 252;
inline constexpr BYTE kQtlRcPending = 255;

// Work area of CRYPT STATUS and CRYPT CONNECT: a flag byte (high nibble request kind, low
// nibble sub-request) and the key-exchange handle as two 16-bit halves, low half first.
inline constexpr std::size_t kQtlCryptFlagsAt = 0;
inline constexpr std::size_t kQtlCryptHandleAt = 2;
inline constexpr BYTE kQtlCryptKindKx = 6;
inline constexpr BYTE kQtlCryptKindKey = 8;

inline BYTE QtlCryptFlags(const QtlDcb* block) { return block->work[kQtlCryptFlagsAt]; }
inline DWORD QtlCryptHandle(const QtlDcb* block) {
  const BYTE* at = block->work + kQtlCryptHandleAt;
  return static_cast<DWORD>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<DWORD>(at[3]) << 24;
}
inline void QtlSetCryptRequest(QtlDcb* block, BYTE flags, DWORD handle) {
  block->work[kQtlCryptFlagsAt] = flags;
  for (int i = 0; i < 4; ++i) block->work[kQtlCryptHandleAt + i] = static_cast<BYTE>(handle >> (8 * i));
}

// Singly linked block queues through `link`: take the head, or append at the tail.
inline QtlDcb* QtlDcbPopFront(QtlDcb** queue) {
  QtlDcb* block = *queue;
  if (block) {
    *queue = block->link;
    block->link = nullptr;
  }
  return block;
}
inline void QtlDcbAppend(QtlDcb** queue, QtlDcb* block) {
  block->link = nullptr;
  while (*queue) queue = &(*queue)->link;
  *queue = block;
}

// The trace name of a command code, "UNKNOWNCMD" for any code not in the command set.
const char* QtlCommandName(BYTE command);

static_assert(sizeof(QtlSendWork) <= kQtlDcbWorkSize && sizeof(QtlReceiveWork) <= kQtlDcbWorkSize);
