#pragma once
// Key handles: every key exchange, on the side that starts it and on the side that answers
// it, lives in a slot of one process-wide table and is named on the wire and in the
// streams by a random 32-bit handle value (at least 256; 0 and 1 are stream signals).
// Handles form chains (each new key of a stream replaces the previous one) and families
// (chains keyed from one parameter exchange, performed by the family root).
//
// Everything here runs under the key-exchange lock (numbered slot 32, recursive for its
// owner). Routines documented as "inside" expect the caller to hold it. Allocation
// releases the lock for a while, so it must be entered with the lock held at most once.
// Lock order: a stream's lock before the key-exchange lock.
//
// Records never travel, so pointer fields are full width.

#include <cstdint>

#include "lib/qel/qel_record.h"
#include "platform/sys/types.h"

// Error numbers.
inline constexpr WORD kQelHandleNoTable = 551;
inline constexpr WORD kQelHandleChainBroken = 571;
inline constexpr WORD kQelHandleNotOpen = 612;
inline constexpr WORD kQelHandleReleased = 613;
inline constexpr WORD kQelHandleNoMemory = 615;
inline constexpr WORD kQelHandleRandomFailed = 611;
inline constexpr WORD kQelHandleRetry = 622;
inline constexpr WORD kQelHandleTableFull = 626;
inline constexpr WORD kQelHandleMissing = 629;
inline constexpr WORD kQelHandleUnknown = 642;
inline constexpr WORD kQelHandleSwitchRules = 666;
inline constexpr WORD kQelHandleBusy = 669;
inline constexpr WORD kQelHandleNotRoot = 672;
inline constexpr WORD kQelHandleWrongPurpose = 673;

// Kill options.
inline constexpr WORD kQelKillSendClear = 0x0100;
inline constexpr WORD kQelKillSendLeave = 0x0200;
inline constexpr WORD kQelKillReceiveClear = 0x0400;
inline constexpr WORD kQelKillReceiveLeave = 0x0800;
inline constexpr WORD kQelKillDrop = 0x1000;
inline constexpr WORD kQelKillOlderOnly = 0x2000;
inline constexpr WORD kQelKillAll = 0x1500;

// Next-handle marks the orphan check leaves in a detached key pair: 2 a stream still holds
// this direction, 3 released (or never held).
inline constexpr DWORD kQelKeyOrphanHeld = 2;
inline constexpr DWORD kQelKeyOrphanReleased = 3;

// Handle states.
inline constexpr BYTE kQelHandleIdle = 0;
inline constexpr BYTE kQelHandleOffered = 1;
inline constexpr BYTE kQelHandleConfirming = 3;
inline constexpr BYTE kQelHandleActive = 5;

// The pair of record key states a handle gives its streams.
struct QelKeyPair {
  QelRecordKey send;
  QelRecordKey receive;
};

// Sizes of the blocks that the exchange itself fills: the work block (the outgoing and
// incoming messages, their unit counts, the completion event and status) and, on family
// roots, the exchange block (derived exchange keys and the exchange context).
inline constexpr DWORD kQelHandleWorkBlockBytes = 8832;
inline constexpr DWORD kQelHandleExchangeBlockBytes = 20480;
// Offsets in the 320-byte digest area.
inline constexpr DWORD kQelDigestExchange = 0;
inline constexpr DWORD kQelDigestClientConfirm = 64;
inline constexpr DWORD kQelDigestServerConfirm = 128;
inline constexpr DWORD kQelDigestSessionBinding = 256;

struct QEL2CHandle;
// Sends this exchange's messages (key kills included); set by the exchange code.
using QelHandleSender = WORD (*)(QEL2CHandle* handle, const void* message, DWORD units);

struct QEL2CHandle {
  DWORD handle;  // 0 free slot, 1 being allocated
  DWORD remoteHandle;
  DWORD idleSince;  // seconds; 0 while anything holds the record
  DWORD requestFlags;
  DWORD remoteVersion[2];  // the peer's version words A and B
  WORD killLater;
  WORD killMessageUnits;
  BYTE client;
  BYTE remoteFlags;
  BYTE algorithmChoice;
  BYTE sendLevel;
  BYTE receiveLevel;
  BYTE state;
  BYTE sendKeyInUse;
  BYTE receiveKeyInUse;
  DWORD killRetries;
  WORD users;
  BYTE busy;
  BYTE established;
  BYTE sendBound;
  BYTE receiveBound;
  WORD busyMarks;
  QEL2CHandle* successorsWaiting;
  QEL2CHandle* members;
  QEL2CHandle* predecessor;
  QEL2CHandle* successor;
  QEL2CHandle* familyRoot;
  QEL2CHandle* siblingLink;
  QelKeyPair* keyPair;
  BYTE* exchangeBlock;
  BYTE* workBlock;
  BYTE purpose[64];
  BYTE digests[320];
  BYTE killMessage[96];
  BYTE remoteAddress[8];
  QelHandleSender sender;
};

// The key-exchange lock.
void QelKxLock();
void QelKxUnlock();

// Module start and stop. Init takes the configured record count (160 when below 1,
// clamped to 2..65536) and idle limit in seconds (180 when 0); 551 without memory. An open
// table is left as it is.
WORD QEL2CInit(DWORD count, DWORD idleLimit);
void QEL2CCleanup();

// The server accepts key exchanges (flag bit 0) unless the enabled and available choice
// masks share no choice above 1 while choice 0 is enabled. The configuration code hands
// its masks over and recomputes after every change.
void QelSetServerMasks(DWORD enabled, DWORD available);
void QelUpdateServerFlags();
DWORD QelServerFlags();

// Inside. The record of a value, or null (tracing any non-zero value that fails).
QEL2CHandle* QEL2CFindHandle(DWORD value);
// A random 32-bit number from the table's generator, else the PRNG, else the system's
// random source; false only when all fail.
bool QelRandom32(DWORD* value);
// Inside. A new busy handle (one busy mark, state 0), its own family root when asked.
// 612 table not open, 626 table full, 615 memory shortage, 611 no random value.
WORD QelAllocHandle(bool familyRoot, QEL2CHandle** handle);
// Inside.
bool QelMarkBusy(QEL2CHandle* handle);
void QelReleaseBusy(QEL2CHandle* handle);
void QelRefreshIdle(QEL2CHandle* handle);
WORD QelCheckChain(QEL2CHandle* handle);
QEL2CHandle* QelChainEnd(QEL2CHandle* handle);
QEL2CHandle* QelChainStart(QEL2CHandle* handle);
void QelKillHandle(QEL2CHandle* handle, WORD options);
void QelKillAndFree(QEL2CHandle* handle, WORD options);
void QelKillChain(QEL2CHandle* handle, WORD options);
void QelKillFamily(QEL2CHandle* handle, WORD options);
// Frees the handle when nothing holds it any more; true when it was freed.
bool QelFreeHandle(QEL2CHandle* handle);
void QelCheckOrphanKeys(QEL2CHandle* handle);
// True while any record still has a value.
bool QelSweepHandles();

// These take the lock themselves.
WORD QEL2CGetRemoteHandle(DWORD value, DWORD* remote);
BYTE QEL2CGetSublevelEncrypt(DWORD value);
WORD CheckPurpose(DWORD value, const BYTE* purpose);
// The key switch of a stream: `slot` holds its current record key state for one direction
// (or null) and is emptied first; on success it holds the new handle's state.
WORD QEL2CQEL1getNext(QelRecordKey** slot, DWORD newHandle, bool receiving);
// The 128-byte record the transport core reads:
//   0..63  session-binding digest (with byte 67 = 1) for peers that know it
//   64..65 lowest send level over the family's active chains (65535: none known)
//   66     lowest receive level (255: none known)
//   68     chain start's value, 72 its client flag
//   76     family root chain start's value, 80 its client flag
//   84, 88 the family root's remote version words A and B
WORD QelHandleInfo(DWORD value, BYTE* record);

// The transport core's stream record-size reset, called after a record key state's next
// handle was set so that its stream runs its switch step. Null: nothing is called.
using QelStreamResetRoutine = void (*)();
void QelSetStreamReset(QelStreamResetRoutine routine);
