#pragma once
// The call binding tracker. Every QTL2 connection carries a Q2Q2 state that watches the
// plain start of a call: the command that opened it, the caller's and the listener's
// dispatch records, hello packets that name the peer's key handle, and the first message in
// each direction. From these it gives either the purpose record of the key the connection
// will ask for, the peer's key handle, or - once both first messages are seen - a
// transcript hash of the plain call start (the non-crypt hash) that both ends compute alike.
//
// The transport reaches this file only through its key-exchange hooks table
// (lib/qtl/qel_hooks.h); QelBindingFillHooks puts these routines into it:
//   noteQ2Result   <- QelQ2NoteResult
//   recordHook     <- QelQ2Q2Observe
//   bindingRelease <- QelQ2BindingFree
//   bindingStatus  <- QelQ2Q2Info
//
// The port's 16-byte binding field holds the state byte (byte 0, so that bit 7 - a negative,
// still-watching state - is what makes the transport pass records here) and a pointer to
// the 64-byte state (bytes 8..15). The state lives on the heap because the field is too
// small for it; in the collecting state the state keeps a pointer to the message buffer at
// bytes 32..39 (pointer-wide: neither ever leaves the process).
//
// No lock of its own: the transport's calls for one connection never overlap.

#include <cstddef>
#include <cstdint>

#include "lib/base/InteropConstants.h"
#include "lib/qtl/qel_hooks.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

struct QtlPort;

inline constexpr std::size_t kQelQ2StateBytes = 64;
inline constexpr std::size_t kQelQ2InfoBytes = 128;

// State values (the byte as a signed number, without the two flag bits).
inline constexpr int kQelQ2Idle = 0;
inline constexpr int kQelQ2Opened = -8;        // after LISTEN; -7/-6/-5 with the flags
inline constexpr int kQelQ2DispatchSeen = -12; // the caller's dispatch record is kept
inline constexpr int kQelQ2HelloSent = -24;    // own hello sent, waiting for the peer's
inline constexpr int kQelQ2WaitHello = -20;    // both dispatch records of version 6 or later
inline constexpr int kQelQ2Collecting = -16;   // first messages being saved
inline constexpr int kQelQ2HashReady = 4;      // the non-crypt hash is the state
inline constexpr int kQelQ2NothingToBind = 12;
inline constexpr int kQelQ2PeerHandle = 16;    // the peer's hello named its key handle
// Flag bits every transition keeps.
inline constexpr BYTE kQelQ2FlagCaller = 0x01;
inline constexpr BYTE kQelQ2FlagSpecific = 0x02;

// Wire forms the observer recognises.
inline constexpr WORD kQelDispatchRecordBytes = pgr::interop::kDispatchRecordBytes;  // or 36 with a zero last byte
inline constexpr WORD kQelHelloMinBytes = 32;
inline constexpr DWORD kQelHelloMark = 0xFFFF0000u;  // bytes 4..7, little-endian

// Message buffer while collecting: the purpose, the listener's dispatch record at 93, one
// slot per direction (caller to listener first); the hash covers the front, and the rest is
// the hash's padding room.
inline constexpr std::size_t kQelQ2MessageSlotBytes = 20000;
inline constexpr std::size_t kQelQ2ListenerRecordAt = 93;
inline constexpr std::size_t kQelQ2SlotsAt = 128;
inline constexpr std::size_t kQelQ2HashedBytes = kQelQ2SlotsAt + 2 * kQelQ2MessageSlotBytes;  // 40128
inline constexpr std::size_t kQelQ2MessageBufferBytes = kQelQ2HashedBytes + 160;             // 40288

// The record hook's answers and the binding status are the transport's QelRecordAnswer and
// QelBindingStatus (lib/qtl/qel_hooks.h).

// Fields of the information record (the transport's crypto status record).
inline constexpr std::size_t kQelQ2InfoAlgChoiceAt = 64;
inline constexpr std::size_t kQelQ2InfoHasHashAt = 67;
inline constexpr std::size_t kQelQ2InfoLoginCallerAt = 68;
inline constexpr std::size_t kQelQ2InfoSessCallerAt = 69;
inline constexpr std::size_t kQelQ2InfoHasPurposeAt = 71;
inline constexpr std::size_t kQelQ2InfoHandleAt = 80;

// The 64-byte state: byte 0 the state byte, 2 and 3 the saved-message marks, 4..7 the peer's
// key handle, 29..63 the caller's dispatch record (type, version, name); after hashing all
// 64 bytes are the hash with byte 0 the state byte.
struct QelQ2Q2State {
  BYTE b[kQelQ2StateBytes];
};

// The state a port's binding points at, or null when the port has none.
QelQ2Q2State* QelQ2StateOf(const QtlPort* port);
// The signed state value and its flags.
inline int QelQ2StateValue(const QelQ2Q2State* state) {
  return state ? static_cast<int>(static_cast<std::int8_t>(state->b[0] & ~3)) : kQelQ2Idle;
}
inline BYTE QelQ2StateFlags(const QelQ2Q2State* state) { return state ? state->b[0] & 3 : 0; }

// A LISTEN SPECIFIC, CALL, LISTEN or HANGUP on the port (other commands are ignored). A CALL
// to a name of type 16 is a call to a specific name: such calls reach only a LISTEN
// SPECIFIC, whose end takes the specific state too.
void QelQ2NoteResult(QtlPort* port, QtlDcb* block);
// A SEND before it is queued or a complete RECEIVE (command 0x95) on a watched port: 0, or
// kQelQ2NoHello / kQelQ2NoMemory for the transport to complete the block with.
BYTE QelQ2Q2Observe(QtlDcb* block);
// The port's 16-byte binding field as the transport resets the port: frees the state.
void QelQ2BindingFree(void* binding);
// The 128-byte information record of the port's binding: 250 without record, 1 when the
// size is below 128, 8 without port or state; else 0, 255 (the peer's key handle at byte
// 80) or 82 (nothing usable).
BYTE QelQ2Q2Info(QtlPort* port, void* record, WORD size);
// The state in the trace.
void QelQ2Q2Dump(const QelQ2Q2State* state);
// The purpose record the state gives (64 bytes into `out`); false when it gives none.
bool QelBuildPurpose(const QelQ2Q2State* state, BYTE* out);

// Puts the four routines above into their fields of the transport's table.
void QelBindingFillHooks(QelKeyExchangeHooks* hooks);
