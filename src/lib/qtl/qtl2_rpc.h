#pragma once
// Connectionless remote procedure calls over port 4: the client side (CALL REMOTE PROC),
// the servers chained on port 4 (EXECUTE PROC, EXECUTE PROC 2, REPLY PROC), and the
// engine's own server for service class 0xFF (name find, subnet information, power-on,
// security flags).
//
// Everything here runs under the engine reservation unless said otherwise.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

// ---- the request and answer packets ----

inline constexpr DWORD kQtlRpcServiceHighAt = 26;  // service class
inline constexpr DWORD kQtlRpcServiceLowAt = 27;   // procedure
inline constexpr DWORD kQtlRpcMinimumRequest = 28;
inline constexpr WORD kQtlServiceFindName = 0xFF01;
inline constexpr WORD kQtlServiceSubnet = 0xFF02;
inline constexpr WORD kQtlServicePowerOn = 0xFF04;
inline constexpr WORD kQtlServiceSecFlag = 0xFF06;
inline constexpr BYTE kQtlBuiltinClass = 0xFF;

// FindName request fields (offsets from the start of the packet).
inline constexpr DWORD kQtlFnSearchLengthAt = 28;
inline constexpr DWORD kQtlFnTypeAt = 30;  // the type word; the answer's status word
inline constexpr DWORD kQtlFnNameAt = 32;  // the name looked for; answer names follow
inline constexpr DWORD kQtlFnMinimum = 64;
inline constexpr DWORD kQtlFnSlotSize = 32;
inline constexpr WORD kQtlFnTypeNames = 0x07;
inline constexpr WORD kQtlFnTypeHelpAnswers = 0x04;
inline constexpr WORD kQtlFnTypeHelp = 0x08;
inline constexpr WORD kQtlFnTypeCancelHelp = 0x10;
inline constexpr WORD kQtlFnTypeStatusOnly = 0x20;
inline constexpr WORD kQtlFnTypeDisable = 0x40;
inline constexpr WORD kQtlFnTypeEnable = 0x80;
inline constexpr WORD kQtlFnTypeLowNames = 0x100;
inline constexpr WORD kQtlFnTypeGateway = 0x200;
inline constexpr WORD kQtlFnTypeAltForms = 0x400;
// Seconds a "disable" name find keeps this station's answers back.
inline constexpr WORD kQtlNameFindPauseSeconds = 15;

// ---- the command blocks' work areas ----

// CALL REMOTE PROC: answers wanted, answers received (kept by the layer), a reserved byte,
// the retry interval in ticks, the attempts (0 = one send, no retries); all little-endian.
// The room of the caller's buffer is kept by the layer behind them: the length field
// becomes the request length at once, and answers must never be appended past the room.
inline constexpr std::size_t kQtlRpcWantedAt = 0;
inline constexpr std::size_t kQtlRpcReceivedAt = 2;
inline constexpr std::size_t kQtlRpcRetryAt = 5;
inline constexpr std::size_t kQtlRpcAttemptsAt = 7;
inline constexpr std::size_t kQtlRpcRoomAt = 8;
// Answers refused since the room was full (kept by the layer).
inline constexpr std::size_t kQtlRpcRefusedAt = 10;
// A CALL REMOTE PROC whose buffer is too small for the request itself, or that an answer
// found full before the answers wanted had come: the block completes with this code (the
// answers that fitted stay in the buffer and are counted).
inline constexpr BYTE kQtlRcRpcNoRoom = kQtlRcRecordTooLong;

// EXECUTE PROC and EXECUTE PROC 2: a reserved area, the service class, a reserved byte,
// the timer in ticks (65535 = none).
inline constexpr std::size_t kQtlExecClassAt = 4;
inline constexpr std::size_t kQtlExecTimerAt = 6;

inline WORD QtlRpcWord(const QtlDcb* block, std::size_t at) {
  return static_cast<WORD>(block->work[at] | block->work[at + 1] << 8);
}
inline void QtlRpcSetWord(QtlDcb* block, std::size_t at, WORD value) {
  block->work[at] = static_cast<BYTE>(value);
  block->work[at + 1] = static_cast<BYTE>(value >> 8);
}
// Fills a cleared block as a CALL REMOTE PROC on `buffer` of `room` bytes.
void QtlRpcPrepareCall(QtlDcb* block, void* buffer, WORD room, WORD wanted, WORD retryTicks,
                       BYTE attempts);
// Fills a cleared block as an EXECUTE PROC (or EXECUTE PROC 2) server of a class.
void QtlRpcPrepareServer(QtlDcb* block, BYTE command, BYTE serviceClass, WORD timerTicks,
                         QtlPostRoutine post);

// ---- the server's request buffer ----

// In front of the request a server sees lie: the caller's address, this marker, the
// request's payload length, a reserved byte and the answered flag.
inline constexpr std::size_t kQtlRpcStashSize = 16;
inline constexpr DWORD kQtlRpcStashMarker = 0xECB9F6B1;
// Requests up to this total length are served from a buffer on the stack.
inline constexpr DWORD kQtlRpcStackRequest = 286;
// The caller's address stashed in front of a request buffer given to a server.
QtlAddr QtlRpcCaller(const BYTE* request);

// ---- what the owner of the transport provides for the built-in server ----

struct QtlRpcOwnerHooks {
  // The help routine of name finds with type 0x08 or 0x10 (may be null: no help service).
  void (*help)(BYTE* request, WORD length) = nullptr;
  // The station's flag byte and whether it has a non-empty display name.
  BYTE flagByte = 0;
  bool displayName = false;
  // Sends the power-on request for a node (runs on a worker of the built-in pool).
  void (*powerOn)(const BYTE node[6]) = nullptr;
  // The session and network manager's security-flag setting; its result goes to bytes
  // 34-35 of the answer.
  WORD (*securityFlags)(const BYTE* request, WORD length) = nullptr;
};
QtlRpcOwnerHooks* QtlRpcOwner();

// The built-in services' work outside the engine runs on a pool of this many threads
// with a queue of this many waiting jobs; a request that finds the queue full is dropped
// (traced), never a thread of its own.
inline constexpr DWORD kQtlRpcPoolThreads = 2;
inline constexpr DWORD kQtlRpcPoolQueue = 16;

// ---- entry points ----

// Installs the remote-procedure hooks and command handlers.
void QtlRpcInstall();
// Frees the requests servers were given and never answered; the engine close calls it.
void QtlRpcFreeOpenRequests();

// Command routines.
void Q2cCallRemoteProc(QtlDcb* block);
void Q2cExecuteProc(QtlDcb* block);  // EXECUTE PROC and EXECUTE PROC 2
void Q2cReplyProc(QtlDcb* block);

void QtlRpcAttempt(QtlPort* port);
void QtlRpcServe(QtlPort* port4, const BYTE* packet, DWORD length);
// An EXECUTE PROC 2 server's routine is called with the request buffer (cast to a block
// pointer) for a request, and with its own block (data null) for a timer call. It answers
// with REPLY PROC on that buffer, which also frees it.
void QtlRpcCallServer(QtlDcb* server, BYTE* request);
// `request` points at the request packet behind its stash. Codes: 0 answered or nothing
// to send, 1 answer longer than the request, 8 bad or already answered buffer, 0xFA null,
// 247 nothing sent, 10 sending impossible.
BYTE QtlRpcReply(BYTE* request, bool heap);
void QtlRpcAnswer(QtlPort* port, const BYTE* packet, DWORD length);
void QtlServerTimerPost(QtlDcb* server);
void QtlBuiltinServer(QtlDcb* block);
// The answer's total length (0: no answer).
WORD QtlFindNameHelp(BYTE* request, WORD length);
// 1 when names were written into the request's answer slots.
int Q2RpcFnFindProc(BYTE* request, WORD length);
// The gateway's name find: its lines that are free to take a call (pooled or listening,
// neither "no outgoing calls" nor "local calls only") and whose name (given when the
// session and network manager made them) matches the request; a line without a name is
// offered to every browse and every search, as its empty name.
int Q2RpcFnFindGwProc(BYTE* request, WORD length);

// Whether a browse (a name find without a search length) may be answered over a line of
// this protocol by a station that shows only public names. Browsing is a look-up of the
// stations on a shared network (NetBIOS, IPX, UDP, TCP); the other protocols join one
// station to one other (serial, ISDN, modem, infrared, the memory line, the tunnel), where
// the caller has nothing to browse.
bool QtlRpcProtocolAllowsBrowse(BYTE protocol);

// The recent-answers ring of type-4 names seen in name-find answers.
inline constexpr DWORD kQtlRecentAnswers = 119;
struct QtlRecentAnswer {
  DWORD w[4];
};
const QtlRecentAnswer* QtlRecentAnswers();
DWORD QtlRecentAnswerNext();
void QtlRecentAnswersClear();
