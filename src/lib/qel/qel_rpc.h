#pragma once
// The key exchange's own remote procedure (service class 0x37): one request message goes
// from a client to a server and one reply message comes back, both cut into transport RPC
// packets of at most 14 units and put together again at the other end. The server keeps a
// small table of exchanges that span several packets and a cache of its recent replies, so
// that a request packet the transport sends again is answered without reaching the key
// exchange a second time.
//
// RPC packet: the 26-byte extended transport header, then
//   26  procedure 0x37          27  sub-id 3 (5 is the retired protocol, always refused)
//   28  position (16 bits)      30  handle (16 bits): the opcode below 256, else a session id
//   32  up to 14 units
// A request's first packet carries its total size in units as its position; every later
// packet carries 0x8000 + the units sent so far (request units and the zero units that pull
// the rest of a long reply alike). A reply packet answers each request packet and never
// carries more units than the packet it answers (the transport drops longer answers); its
// position is the reply's size when it starts the reply, else the request packet's own
// position ("go on, nothing new"). Units missing from a packet count as zeros.
//
// Client completions and server requests run on the transport's thread. A request to the
// engine's own station (net 2) is served inside the submission, so a client's completion
// may run before QEL2CPk_SendRPCPacket returns.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

// ---- the packet -------------------------------------------------------------------------

inline constexpr BYTE kQelRpcProcedure = 0x37;
inline constexpr BYTE kQelRpcSubId = 3;
inline constexpr BYTE kQelRpcRetiredSubId = 5;
inline constexpr DWORD kQelRpcProcedureAt = 26;
inline constexpr DWORD kQelRpcSubIdAt = 27;
inline constexpr DWORD kQelRpcPositionAt = 28;
inline constexpr DWORD kQelRpcHandleAt = 30;
inline constexpr DWORD kQelRpcUnitsAt = 32;
inline constexpr DWORD kQelRpcFieldBytes = 6;  // procedure, sub-id, position, handle
inline constexpr DWORD kQelRpcPacketUnits = 14;
inline constexpr DWORD kQelRpcMaxPayload = 454;  // 6 + 14 units
inline constexpr DWORD kQelRpcMaxPacket = 480;   // header + largest payload
inline constexpr WORD kQelRpcContinued = 0x8000;
inline constexpr DWORD kQelRpcMaxUnits = 32767;  // a request, or a request and its reply
inline constexpr WORD kQelRpcFirstSessionId = 256;

// ---- error numbers ----------------------------------------------------------------------

inline constexpr WORD kQelRpcErrIncomplete = 5;  // the call ended without its answer
inline constexpr WORD kQelRpcErrNoMemory = 551;  // server start
inline constexpr WORD kQelRpcErrSkippedReply = 610;
inline constexpr WORD kQelRpcErrSecondReply = 612;
inline constexpr WORD kQelRpcErrReplyLength = 613;
inline constexpr WORD kQelRpcErrClientMemory = 615;
inline constexpr WORD kQelRpcDone = 622;  // internal: nothing left to send
inline constexpr WORD kQelRpcErrSubId = 623;
inline constexpr WORD kQelRpcErrRetired = 631;
inline constexpr WORD kQelRpcErrPosition = 641;
inline constexpr WORD kQelRpcErrSessionId = 642;
inline constexpr WORD kQelRpcErrNoSession = 643;
inline constexpr WORD kQelRpcErrShort = 644;
inline constexpr WORD kQelRpcErrTooBig = 660;
inline constexpr WORD kQelRpcErrMismatch = 666;
inline constexpr WORD kQelRpcErrBudget = 668;
inline constexpr WORD kQelRpcErrTooLong = 670;
// A call the transport failed: this plus its return code.
inline constexpr WORD kQelRpcErrTransport = 4400;

// ---- the client -------------------------------------------------------------------------

// Called once per request. On success `error` is 0, `reply` holds `replyUnits` units (it
// is freed when the routine returns) and `lastPacket` is the last reply packet, header
// included; otherwise both are null.
using QelRpcCompletion = void (*)(WORD error, const BYTE* reply, DWORD replyUnits, void* context,
                                  const BYTE* lastPacket);

// Sends `unitCount` units at `units` (which must stay valid until the completion) to the
// server at `address` (8 bytes: net, port, node; the port is the transport's RPC port
// whatever is given). `timeout` is the transport's resend interval in ticks and `retries`
// its number of attempts per packet. 0 when the request is under way (the completion
// reports the outcome), else the error and no completion: 615, 670, or the first packet's
// error (622 for a request of no units).
WORD QEL2CPk_SendRPCPacket(const BYTE* address, BYTE opcode, void* context, const BYTE* units,
                           DWORD unitCount, WORD timeout, BYTE retries,
                           QelRpcCompletion completion);
// The post routine of the client's call command.
void QEL2CPk_ClientPostHandler(QtlDcb* block);

// ---- the server -------------------------------------------------------------------------

// The key-exchange server's request handler. `request` holds the whole request (`units`
// units, zeros where nothing arrived yet). `*reply`/`*replyUnits` are in/out: a handler
// that makes a reply points them at it (its own memory, which must stay valid until the
// handler is called again with it); a call that finds `*reply` set is the release call
// after that reply went out (or was given up). `header` is the 32-byte start of the
// request's first packet; bytes 18-25 are the client's transport address.
//   retry  the first packet of a request: the handler may answer 622 (not yet);
//   skip   the request is given up: release, make no reply.
// Answers 0 (nothing to send), 622, 624 (reply ready) or an error number.
using QelServerPostRoutine = WORD (*)(bool retry, bool skip, BYTE opcode, const BYTE* request,
                                      DWORD units, const BYTE** reply, DWORD* replyUnits,
                                      const BYTE* header);

// Starts the server once (a second start while it runs changes nothing and answers 0):
// `sessionCount` exchanges spanning several packets at once (the table has the smaller of
// the count and the power of two at or above it, at most 32768), each given up after
// `sessionLifeSeconds` when its record is wanted; the reply cache has one entry per key
// handle slot (`cacheCount` entries, indexed by a server handle AND `cacheMask`). Registers
// the transport server for class 0x37. 0, 551 without memory, else the transport's code.
WORD StartRPCServer(DWORD sessionCount, DWORD sessionLifeSeconds, QelServerPostRoutine handler,
                    DWORD cacheCount, DWORD cacheMask);
// Withdraws the transport server, releases the replies sessions still hold (a skip call),
// and frees the table and the cache.
void QEL2CPkS_StopRPCServer();
// The post routine of the server's EXECUTE PROC: one request packet, answered in place.
void QEL2CPkS_Handler(QtlDcb* block);
