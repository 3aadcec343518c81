#pragma once
// Key kill: when one side gives up a key it tells the peer with a KEYKILL so that the peer
// drops the same key, its chain or its whole family. Once a family's exchange keys exist
// the message is signed with the sender's outgoing exchange HMAC, and a receiver that holds
// those keys refuses an unsigned or wrongly signed order: a party on the path cannot tear
// down keys it never agreed. Before the keys exist there is nothing to sign with, so an
// unsigned order is taken.
//
// Everything here runs under the key-exchange lock ("inside", qel_handles.h) unless noted.
// A handle whose kill message is out stays busy, so other kills on it are deferred.

#include <cstdint>

#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_rpc.h"
#include "platform/sys/types.h"

// Kill options on the wire (3 bits).
inline constexpr BYTE kQelKillOptKey = 1;
inline constexpr BYTE kQelKillOptChain = 2;
inline constexpr BYTE kQelKillOptFamily = 4;
inline constexpr BYTE kQelKillOptDefault = 255;  // QelBuildKillMessage: means 3

// KEYKILL layout: the header's fields (qel_messages.h) plus the signature, which sits in
// the header from byte 12 when the digest is 20 bytes or less, else from byte 32.
inline constexpr DWORD kQelKillOptionsAt = 9;
inline constexpr DWORD kQelKillShortSignatureAt = 12;
inline constexpr DWORD kQelKillLongSignatureAt = 32;
inline constexpr DWORD kQelKillShortSignatureMax = 20;

// Sending: time-out in ticks and attempts of the KEYKILL and of the simulated kill.
inline constexpr WORD kQelKillTimeout = 24;
inline constexpr BYTE kQelKillAttempts = 1;
inline constexpr BYTE kQelOldKillAttempts = 3;
inline constexpr DWORD kQelKillResends = 3;

// The routine that carries a kill to the peer; QEL2CPk_SendRPCPacket has this shape.
using QelKillSender = WORD (*)(const BYTE* address, BYTE opcode, void* context,
                               const BYTE* units, DWORD unitCount, WORD timeout, BYTE retries,
                               QelRpcCompletion completion);

// Units of the KEYKILL of a family whose exchange digest has `digestBytes` bytes (0: none).
DWORD QelKillMessageUnits(DWORD digestBytes);

// The options normalised for the handle (0 for a value below 256): bit 4 brings 2, bit 2
// brings 1; 1 on the newest key of its chain is 3; a chain kill on the chain of the
// family root is a family kill.
BYTE QelKillOpts(QEL2CHandle* handle, DWORD options);
// Applies normalised options: 4 the family, 2 the chain (both 0x1500), 1 the handle and
// its predecessors (0x2500 from its successor), 0 the handle's keys (0x0500).
void QelApplyKill(QEL2CHandle* handle, BYTE options);

// Builds the handle's KEYKILL into its kill message (units in *outUnits and the handle):
// 0, or 629 without family root. An unsigned message already there is reused while the
// family is still not established.
WORD QelBuildKillMessage(QEL2CHandle* handle, DWORD* outUnits, WORD cause, BYTE options);
// Checks a received KEYKILL against the handle: 629 without family root, 644 short, 666
// naming another server-side handle, 662 when the family's keys exist and the signature
// is missing or wrong. On success the options, normalised for the handle.
WORD QelVerifyKillMessage(QEL2CHandle* handle, const BYTE* message, DWORD units,
                          BYTE* outOptions);
// The key-exchange code's kill-message routine (QelSetPrepareKillRoutine).
WORD QelPrepareKill(QEL2CHandle* handle, WORD options, WORD cause);

// Inside, on a busy handle. Applies the kill locally and tells the peer when the handle
// knows its remote handle and a sender (the handle's own when it has one, else `sender`);
// the handle is released from busy when nothing goes out, else by the completion. The
// lock is released around each send (so the caller must hold it once).
void QelSendKill(QEL2CHandle* handle, WORD cause, DWORD options, QelKillSender sender);
// Completions of the KEYKILL and of the simulated kill (they take the lock).
void QelKillSendDone(WORD error, const BYTE* reply, DWORD replyUnits, void* context,
                     const BYTE* lastPacket);
void QelOldKillSendDone(WORD error, const BYTE* reply, DWORD replyUnits, void* context,
                        const BYTE* lastPacket);
// The sender used for handles that have their own (h->sender set): the RPC by default.
void QelSetKillSender(QelKillSender sender);

// The server's KEYKILL: inside. 0 with the own KEYKILL as the reply (a copy the caller
// frees with QelFreeKillReply, since the kill may free the handle that held it), else
// 642, 644, 669 or a refusal of QelVerifyKillMessage.
WORD QEL2CServerKeyKill(const BYTE* message, DWORD units, const BYTE** reply,
                        DWORD* replyUnits);
void QelFreeKillReply(const BYTE* reply);
