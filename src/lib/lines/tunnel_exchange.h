#pragma once
// The bytes of a tunnel connection once it is connected: the send loop builds each
// request (or raw send) from the transport's queued packets as the send decision directs;
// the receive loop reads and parses the responses, hands their packets to the transport,
// reacts to the answers to CONNECT and to the upgrade request, and keeps the request ring
// consistent so that requests a broken connection left unanswered go out again on the
// next attempt of the same connection record.

#include <cstddef>
#include <cstdint>

#include "lib/lines/tunnel_client.h"
#include "platform/sys/types.h"

// Results of the loops (transport code in the high half).
inline constexpr DWORD kClnLoopOk = 1;
inline constexpr DWORD kClnErrRecv = 2117;
inline constexpr DWORD kClnErrSend = 2118;
inline constexpr DWORD kClnErrHeader = 2128;
inline constexpr DWORD kClnResendMark = 0x80000000u;

// The transport services the exchange calls. The defaults reach the transport core; tests
// install their own so one connection can be driven without an engine.
struct HttpClnCoreOps {
  // Fills [begin, end) with whole queued packets: the new end, `begin` when the next one
  // does not fit, null when nothing waits.
  BYTE* (*getSendStream)(Q0Cb* cb, BYTE* begin, BYTE* end);
  bool (*isAnySend)(Q0Cb* cb);
  // Delivers whole packets; the first byte not consumed.
  const BYTE* (*recvStream)(Q0Cb* cb, const BYTE* begin, const BYTE* end,
                            const BYTE* lineAddress);
  // The session post of the line at its first packet, and the end of the session.
  void (*listenPost)(TPC* line, const SockAddrRec* address, SOCKET socket);
  void (*noMoreSession)(TPC* line, bool sendSide, DWORD result);
};
const HttpClnCoreOps* HttpClnGetCoreOps();
// Null puts the defaults back.
void HttpClnSetCoreOps(const HttpClnCoreOps* ops);

// Hands the whole transport packets of a connection's byte stream [begin, end) up, one at
// a time (raw streams and HTTP bodies alike). Bytes that cannot start a packet are
// skipped; an unfinished packet at the end stays: the result points at it (or at `end`).
// The first whole packet of the connection marks it (`atFirst` runs then, before the
// packet goes up), releases a waiting sender and makes the line's session post. A hang-up
// message as the first packet of an HTTP body ends the line undelivered (kLineEnded);
// while the line is stopping only the hang-up counts (kHangUp) and other packets are
// dropped; once the hang-up is in, everything is dropped.
BYTE* HttpClnFeedStream(TPC_EACH* conn, BYTE* begin, BYTE* end, bool inHttpBody,
                        TcpRawOutcome* outcome, void (*atFirst)(TPC_EACH*) = nullptr);

// Marks the unanswered requests for resending on the next attempt (the caller holds the
// connection lock). `reason` is recorded in retryReason.
void HttpClnMarkForResend(TPC_EACH& s, BYTE reason);

// The send loop of a connected connection: kClnLoopOk, 0 (peer closed during a send),
// kClnErrSend << 16 | socket error, kClnErrHeader << 16; bit 31 as kClnResendMark.
DWORD HttpClnSendLoop(TPC* line, TPC_EACH* conn);
// The receive loop: 0 after a hang-up, kClnLoopOk after lost HTTP framing, otherwise a
// kClnErrRecv / kClnErrHeader result.
DWORD HttpClnRecvLoop(TPC* line, TPC_EACH* conn);
// The receive thread's last step after its loop.
void HttpClnRecvLoopEnd(TPC* line, TPC_EACH* conn, DWORD result);
// The send thread's steps after its loop; true when the connection thread goes on with
// another attempt.
bool HttpClnSendLoopEnd(TPC* line, TPC_EACH* conn, DWORD result);
