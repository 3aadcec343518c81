#pragma once
// The key-exchange messages: their common 32-byte header, opcodes, the header check that
// negotiates versions, the rejection that lists a server's choices and the client's new
// choice from it, and the one trace line written per message.
//
// Messages are whole 32-byte units; the unit count travels beside a message, never in it.
// Every number is little-endian and is read and written byte by byte.

#include <cstdint>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_wire_le.h"  // the messages' fields
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_keymat.h"  // kQelUnitBytes
#include "platform/sys/types.h"

// ---- opcodes ---------------------------------------------------------------------------

inline constexpr BYTE kQelOpUnknown = 0;
inline constexpr BYTE kQelOpOffer = 1;
inline constexpr BYTE kQelOpReoffer = 2;
inline constexpr BYTE kQelOpKeySign = 3;
inline constexpr BYTE kQelOpKeyKill = 4;
inline constexpr BYTE kQelOpRpc = 5;  // a name for the traces only
const char* QelOpcodeName(DWORD opcode);

// ---- sizes -----------------------------------------------------------------------------

inline constexpr DWORD kQelMaxMessageUnits = 68;
inline constexpr DWORD kQelMaxOfferUnits = 64;
inline constexpr DWORD kQelMaxKeySignUnits = 66;
inline constexpr DWORD kQelRejectionUnits = 2;
inline constexpr DWORD kQelRejectionBlockBytes = 64;

// ---- header ----------------------------------------------------------------------------

inline constexpr DWORD kQelMsgFormat = 0;        // 16-bit: 512, 0 in a rejection
inline constexpr DWORD kQelMsgStatus = 2;        // 16-bit
inline constexpr DWORD kQelMsgServerHandle = 4;  // whoever sends
inline constexpr DWORD kQelMsgChoice = 8;        // KEYSIGN: level byte
inline constexpr DWORD kQelMsgFlags = 9;
inline constexpr DWORD kQelMsgValueUnits = 10;  // KEYSIGN: key units
inline constexpr DWORD kQelMsgExtraUnits = 11;
inline constexpr DWORD kQelMsgDigestUnits = 12;
inline constexpr DWORD kQelMsgSignExtraUnits = 13;
inline constexpr DWORD kQelMsgPredUnits = 14;
inline constexpr DWORD kQelMsgClientHandle = 16;  // whoever sends
inline constexpr DWORD kQelMsgParam = 20;         // KEYSIGN from a client: family root
inline constexpr DWORD kQelMsgVersionA = 24;      // KEYSIGN from a client: predecessor
inline constexpr DWORD kQelMsgVersionB = 28;
inline constexpr DWORD kQelMsgBody = 32;

inline constexpr WORD kQelFormatWord = 512;
inline constexpr BYTE kQelFlagServer = 0x80;

// ---- versions --------------------------------------------------------------------------

// A peer whose version word B (major << 16 | minor) lies below 7.01 is an old peer.
inline constexpr DWORD kQelOldPeerBelow = pgr::interop::kKxOldPeerBelow;
// Our own version words, the same in every engine of this build.
inline constexpr WORD kQelOwnMajor = pgr::interop::kKxMajor;
inline constexpr WORD kQelOwnMinor = pgr::interop::kKxMinor;
inline constexpr WORD kQelOwnBuildYear = pgr::interop::kKxBuildYear;
inline constexpr WORD kQelOwnBuildNumber = pgr::interop::kKxBuildNumber;
inline constexpr DWORD kQelOwnVersionA = (DWORD(kQelOwnBuildYear) << 16) | kQelOwnBuildNumber;
inline constexpr DWORD kQelOwnVersionB = (DWORD(kQelOwnMajor) << 16) | kQelOwnMinor;
inline bool QelIsOldPeer(DWORD versionB) { return versionB < kQelOldPeerBelow; }

// ---- error numbers ---------------------------------------------------------------------

inline constexpr WORD kQelErrStartFailed = 550;
inline constexpr WORD kQelErrNoEvent = 552;
inline constexpr WORD kQelErrPeerValue = 557;
inline constexpr WORD kQelErrDirection = 559;
inline constexpr WORD kQelErrCipherKey = 561;
inline constexpr WORD kQelErrHmacKey = 562;
inline constexpr WORD kQelErrNoRandom = 563;
inline constexpr WORD kQelErrSignNewFamily = 564;
inline constexpr WORD kQelErrSignFields = 565;
inline constexpr WORD kQelErrSignKeyUnits = 566;
inline constexpr WORD kQelErrSignDigestUnits = 567;
inline constexpr WORD kQelErrSignature = 568;
inline constexpr WORD kQelErrConfirmDigest = 569;
inline constexpr WORD kQelErrUnwrap = 570;
inline constexpr WORD kQelErrChainLinks = 571;
inline constexpr WORD kQelErrUnsupportedAlg = 601;
inline constexpr WORD kQelErrOldPeer = 602;
inline constexpr WORD kQelErrReceiveKey = 610;
inline constexpr WORD kQelErrArgument = 613;
inline constexpr WORD kQelErrKillPending = 617;
inline constexpr WORD kQelErrNotEnabled = 618;
inline constexpr WORD kQelErrRetry = 622;
inline constexpr WORD kQelErrUnknownOpcode = 623;
inline constexpr WORD kQelErrReplyReady = 624;
inline constexpr WORD kQelErrRootMissing = 629;
inline constexpr WORD kQelErrHandle = 642;
inline constexpr WORD kQelErrShort = 644;
inline constexpr WORD kQelErrTooBig = 660;
inline constexpr WORD kQelErrUnexpected = 662;
inline constexpr WORD kQelErrMismatch = 666;
inline constexpr WORD kQelErrBusy = 669;
inline constexpr WORD kQelErrTooLong = 670;
inline constexpr WORD kQelErrNotEstablished = 672;

// ---- the work block (8832 bytes, one per handle) ----------------------------------------

// Counts and the completion status are 32-bit numbers in host order (the block never
// travels); the event slot holds a pointer. Each message area has 128 bytes in front
// of it for the transcript prefix and 160 spare bytes behind it for hash padding.
inline constexpr DWORD kQelWorkOutUnits = 0;
inline constexpr DWORD kQelWorkInUnits = 4;
inline constexpr DWORD kQelWorkStatus = 8;
inline constexpr DWORD kQelWorkEvent = 16;
inline constexpr DWORD kQelWorkRejection = 64;  // 64 bytes
inline constexpr DWORD kQelWorkPrefixBytes = 128;
inline constexpr DWORD kQelWorkSpareBytes = 160;
inline constexpr DWORD kQelWorkOut = 256;
inline constexpr DWORD kQelWorkIn =
    kQelWorkOut + kQelMaxMessageUnits * kQelUnitBytes + kQelWorkSpareBytes + kQelWorkPrefixBytes;
inline constexpr DWORD kQelWorkScratch =
    kQelWorkIn + kQelMaxMessageUnits * kQelUnitBytes + kQelWorkSpareBytes;
static_assert(kQelWorkScratch <= kQelHandleWorkBlockBytes);

// ---- interfaces ------------------------------------------------------------------------

// Checks a received OFFER, REOFFER or offer reply (a rejection included) against the
// handle and records the peer's version in it. Mode 2: the message must name the
// handle's known remote handle; any other mode takes the remote handle from it.
// 0, the message's own non-zero status (601 for a rejection), or an error number.
WORD QelCheckRemoteVersion(QEL2CHandle* handle, const BYTE* message, DWORD units, DWORD mode);

// Server: writes the rejection (2 units) into the handle's outgoing message area and
// keeps its first 64 bytes as the rejection block. 0, or 613 without a work block.
WORD QelBuildRejection(QEL2CHandle* handle, DWORD* outUnits);

// Client, after QelCheckRemoteVersion answered 601: keeps the rejection's first 64 bytes
// as the rejection block and chooses again from the server's mask, starting from the
// handle's choice. `round` counts the offers sent so far: a rejection of the second one
// is final (601). 0 with the new choice in the handle, else 601, 644, 667 or 674.
WORD QelTakeRejection(QEL2CHandle* handle, const BYTE* message, DWORD units, DWORD round);

// Directions: 1 request received, 2 reply sent (server); 3 request sent, 4 reply received
// (client).
inline constexpr BYTE kQelDirRequestIn = 1;
inline constexpr BYTE kQelDirReplyOut = 2;
inline constexpr BYTE kQelDirRequestOut = 3;
inline constexpr BYTE kQelDirReplyIn = 4;
void QelTraceMessage(BYTE opcode, BYTE direction, const BYTE* message, DWORD units);
