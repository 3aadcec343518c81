#pragma once
// The session and network manager (SNM): owners (components of this process, or other
// stations when this station is a gateway) make and drive line control blocks by remote
// procedure calls of service 0x32. Requests are checked quickly on the thread that received
// them, then carried out on a worker when they must wait for the line.
//
// The request record is a 508-byte packet record (26-byte extended header, then payload);
// every number in it is little-endian. Block handles and owner post routines travel as
// 32-bit ids: a handle names an entry of the manager's own block list, a post routine an
// entry of the owner's own routine table, so nothing a message carries is ever used as an
// address.

#include <cstddef>
#include <cstdint>

#include "lib/base/kx_wire_le.h"  // the records' fields
#include "lib/qtl/qtl_packet.h"
#include "platform/sys/types.h"

inline constexpr DWORD kSnmRecordSize = 508;
inline constexpr WORD kSnmFullPayload = 482;  // kSnmRecordSize - 26
inline constexpr WORD kSnmMinPayload = 169;
inline constexpr WORD kSnmMinAnswerPayload = 6;

// Record offsets (from the record start).
inline constexpr std::size_t kSnmAtPayloadLength = 3;
inline constexpr std::size_t kSnmAtDestination = 10;
inline constexpr std::size_t kSnmAtSource = 18;
inline constexpr std::size_t kSnmAtService = 26;
inline constexpr std::size_t kSnmAtSubId = 27;
inline constexpr std::size_t kSnmAtCommand = 28;
inline constexpr std::size_t kSnmAtVersion = 29;
inline constexpr std::size_t kSnmAtResult = 30;
inline constexpr std::size_t kSnmAtHandle = 32;
inline constexpr std::size_t kSnmAtOwnerPost = 36;
inline constexpr std::size_t kSnmAtModemPost = 40;
inline constexpr std::size_t kSnmAtProtocol = 44;
inline constexpr std::size_t kSnmAtQueueSize = 45;
inline constexpr std::size_t kSnmAtQueueSize2 = 47;
inline constexpr std::size_t kSnmAtName = 49;
inline constexpr std::size_t kSnmAtOwnerValue = 81;
inline constexpr std::size_t kSnmAtSubnet = 85;
inline constexpr std::size_t kSnmAtLineParams = 87;
inline constexpr std::size_t kSnmAtRemember = 103;
inline constexpr std::size_t kSnmAtCallerMode = 104;
inline constexpr std::size_t kSnmAtOptions = 105;
inline constexpr std::size_t kSnmAtState = 108;
inline constexpr std::size_t kSnmAtErrors = 109;  // Err, ProtErr, SndErr, SndProtErr, alias
inline constexpr std::size_t kSnmAtCounters = 123;
inline constexpr std::size_t kSnmAtOwnerAddress = 147;
inline constexpr std::size_t kSnmAtNet = 155;
inline constexpr std::size_t kSnmAtArguments = 195;
inline constexpr std::size_t kSnmArgumentSize = kSnmRecordSize - kSnmAtArguments;

inline constexpr BYTE kSnmServiceClass = 0x32;
inline constexpr BYTE kSnmSubRequest = 0x04;
inline constexpr BYTE kSnmSubOwnerPost = 0x0A;
inline constexpr BYTE kSnmSubModemPost = 0x0B;

inline constexpr BYTE kSnmCmdCreate = 10;
inline constexpr BYTE kSnmCmdCall = 11;
inline constexpr BYTE kSnmCmdListen = 12;
inline constexpr BYTE kSnmCmdHangUp = 13;
inline constexpr BYTE kSnmCmdDelete = 14;
inline constexpr BYTE kSnmCmdInfo = 15;
inline constexpr BYTE kSnmCmdCallDevGroup = 16;
inline constexpr BYTE kSnmCmdListenPost = 20;
inline constexpr BYTE kSnmCmdHangUpPost = 21;
inline constexpr BYTE kSnmCmdNoMoreSessionPost = 22;
inline constexpr BYTE kSnmCmdModemInfo = 23;

inline constexpr WORD kSnmOk = 0;
inline constexpr WORD kSnmSecondPhase = 0xFFFF;
inline constexpr WORD kSnmNotAllowed = 430;
inline constexpr WORD kSnmNoMemory = 431;
inline constexpr WORD kSnmTableFull = 432;
inline constexpr WORD kSnmBadState = 433;
inline constexpr WORD kSnmNotNow = 434;
inline constexpr WORD kSnmNotFound = 435;
inline constexpr WORD kSnmNoAnswer = 436;
inline constexpr WORD kSnmRpcFailed = 437;
inline constexpr WORD kSnmBadAddress = 439;
inline constexpr WORD kSnmHangUpPooled = 460;
inline constexpr WORD kSnmNoDevGroupBlock = 461;
inline constexpr WORD kSnmBadRequest = 462;
inline constexpr WORD kSnmNotOpen = 4410;

// The net number that marks this station in an address.
inline constexpr BYTE kSnmLocalNet = 2;

QtlAddr SnmGetAddr(const BYTE* r, std::size_t at);
void SnmPutAddr(BYTE* r, std::size_t at, const QtlAddr& a);

// ---- state ----

WORD SnmOpen();
void SnmStop();
void SnmClose();
bool SnmIsOpen();
bool SnmOpenOrStopping();
// The SNM lock (recursive): all block work and the owner posts.
void SnmLock();
void SnmUnlock();

// ---- the service ----

// Entry for sub-ids 0x04, 0x0A and 0x0B. `request` is the RPC layer's request buffer: the
// packet as received (header and payload), answered later with REPLY PROC on the same
// buffer. The manager never reads or writes past the packet's own length.
void SnmRpcRequest(BYTE* request);
// Answers the call with the buffer as it now stands (REPLY PROC).
void SnmReply(BYTE* request);
// The phases, on a whole 508-byte record. The first phase returns true when the request
// goes on to the second phase.
bool SnmFirstPhaseLocal(BYTE* record);
bool SnmFirstPhaseRemote(BYTE* record);
void SnmMainLocal(BYTE* record);
void SnmMainRemote(BYTE* record);

// The bounded worker pool that runs second phases: this many workers, and at most this
// many requests waiting for one. A request that finds the queue full runs on the thread
// that received it.
inline constexpr DWORD kSnmWorkerCount = 4;
inline constexpr DWORD kSnmWorkQueueBound = 32;
// Requests stay in the duplicate filter this long after they were answered.
inline constexpr DWORD kSnmFilterHoldMs = 30000;

// Fills the manager's entries in QtlUpper() (stop and end when the QTL2 layer closes).
void QtlSnmInstall();
