#pragma once
// The key client: the one call through which the engine obtains and drops keys, run whole
// on the caller's thread. A new key either starts a new family (a parameter exchange,
// OFFER and its reply, then one KEYSIGN round), joins an existing family (a KEYSIGN round
// only) or replaces the newest key of a chain (likewise). The caller then hands the
// handle value to its streams.
//
// Also here: the start and stop of the key exchange with the engine (QEL_Init and the last
// three entries of the module table), and the transport's two calls by handle.
//
// The key-exchange lock is never held across a wait for a reply: the caller's thread
// releases it around every send and waits on the handle's completion event, which the RPC
// layer's time-out and retries bound. The handle stays busy meanwhile, so that kills and
// frees that hit it are deferred until it is released.

#include <cstdint>

#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_rpc.h"
#include "platform/sys/types.h"

// ---- request flags ----------------------------------------------------------------------

// Travels in the offer (bit 0 of its flags byte): later keys may join this family.
inline constexpr DWORD kQelClientOfferFlag = 0x001;
// Replace the key named by the handle argument (a new key at the end of its chain).
inline constexpr DWORD kQelClientReplace = 0x200;
// Drop the key named by the handle argument (with its chain).
inline constexpr DWORD kQelClientDrop = 0x800;

// Offer rounds: 1 OFFER, 2 REOFFER after a rejection; a rejection of the second is final.
inline constexpr DWORD kQelClientMaxOfferRounds = 2;
// A reply longer than this does not fit the work block's incoming area (660).
inline constexpr DWORD kQelClientMaxReplyUnits = 68;

// ---- the key client ---------------------------------------------------------------------

// Obtains a key (or drops one, with kQelClientDrop) and answers 0 or an error number.
//   address       8-byte transport address of the server: net, port, six node bytes. Only
//                 a new family needs it (613 when absent, or when the net byte or all six
//                 node bytes are zero).
//   timeout, retries  handed to the RPC sender for every message.
//   flags         kQelClientReplace, kQelClientDrop, kQelClientOfferFlag.
//   handle        in: below 256 for a new family, or a handle whose family the new key
//                 joins (or, with kQelClientReplace, whose chain it extends); out: the new
//                 handle (left as it was on failure).
//   purpose       64-byte purpose record; a replacement copies its predecessor's.
//   wantedChoice  the algorithm choice wanted (kQelAlgAny for any); the configuration
//                 decides, within the operator's minimum.
//   sendLevel, receiveLevel  4, 8 or 12 each.
//   actualChoice  null, or receives the family's algorithm choice.
// Errors besides those of the exchange: 613 bad argument (also a missing handle argument,
// or a missing purpose where one is needed), 618 key exchange not enabled,
// 642 unknown handle, 669 handle busy (a drop while a set-up on it still runs), 552 no
// completion event, 601 a server that refused both offers, 667/674 no choice acceptable
// (674: only choices below the operator's minimum), 4400 + rc a transport failure.
WORD QelKeyClientGetKey(const BYTE* address, WORD timeout, BYTE retries, DWORD flags,
                        DWORD* handle, const BYTE* purpose, BYTE wantedChoice, BYTE sendLevel,
                        BYTE receiveLevel, BYTE* actualChoice);

// The RPC sender's completion for the client's messages: `context` is the client's
// handle record (kept busy by the waiting caller). Stores the status and, when it fits,
// the reply in the work block; a reply above kQelClientMaxReplyUnits is 660. Then signals
// the handle's completion event.
void QelClientReplyDone(WORD status, const BYTE* reply, DWORD units, void* context,
                        const BYTE* lastPacket);

// ---- the transport's calls by handle ----------------------------------------------------

// The transport's key call (its `keyClientGetKey` hook): what the transport passes as a
// number of bits is the request flags, 2048 being kQelClientDrop (a connection's key goes);
// 0, 642 unknown handle, 669 a set-up on it still runs.
WORD QelTransportKeyClient(WORD flags, DWORD handle);
// The transport's status call (its `handleStatus` hook): clears the 128-byte buffer and
// fills it with the handle's information (QelHandleInfo); 642 for an unknown handle.
WORD QelClientHandleStatus(DWORD handle, void* buffer);

// ---- start and stop ---------------------------------------------------------------------

// Starts the key exchange with the engine: the transport's random source leaves the PRNG,
// the configuration takes the RPC-server byte and (when non-zero) the handle count and
// the idle seconds, the module table runs, and on success the transport's random source
// is the PRNG again. 0, 613 (the configuration could not be read or written) or 550 (a
// module did not start).
WORD QEL_Init(BYTE runRpcServer, DWORD handleCount, WORD idleSeconds);
// Stops what QEL_Init started (the module table's clean-up, last entry first).
void QEL_Term();

// The module table's last three entries:
//   slot 6 (StreamKeyExchange2): QelClientModuleStart / QelClientModuleStop: clears the
//          client's request counter; always true.
//   slot 7 (StreamKeyExchange3): QelHandlesModuleStart / QelHandlesModuleStop: the handle
//          table with the configured count and idle limit, then the stream cipher
//          installed with the transport; the stop takes the cipher back first.
//   slot 8 (StreamKeyExchange4): QelServerModuleStart / QelServerModuleStop: the
//          key-exchange server (QelServerStart / QelServerStop), whose RPC server runs
//          when the configuration asks for it.
// A stop whose start did not run (or failed) leaves alone what others opened.
bool QelClientModuleStart();
void QelClientModuleStop();
bool QelHandlesModuleStart();
void QelHandlesModuleStop();
bool QelServerModuleStart();
void QelServerModuleStop();
