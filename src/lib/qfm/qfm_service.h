#pragma once
// The file-transfer service on the QTL transport: its transport name, the RPC procedure
// FTrans (probe and open), the listen table that limits each calling machine to two
// outstanding opens, and the table of peers with open sessions, whose first session
// raises "peer up" and whose last one "peer down".

#include <cstddef>
#include <cstdint>

#include "lib/qfm/qfm_comm.h"
#include "platform/sys/types.h"

struct QtlDcb;
struct QfmPeer;

// The service's name, class and open parameters are the comm objects' (qfm_comm.h).
inline constexpr WORD kQfmProbeAnswer = 0x0200;
inline constexpr std::size_t kQfmRpcTypeAt = 18;
inline constexpr std::size_t kQfmRpcNodeAt = 20;
inline constexpr std::size_t kQfmRpcOperationAt = 27;
inline constexpr std::size_t kQfmOpenParamsSize = sizeof(QfmOpenParams);
// The caller's address type of a call from this process.
inline constexpr BYTE kQfmLocalAddressType = 2;

// Adds the name (as every station of the engine has it) and registers FTrans (service
// class 0x33); 0. The procedure block is the engine's for the process, so no memory can
// be missing for it.
std::uint16_t QfmServiceRegister();
// Withdraws the registration and the name; false when nothing was registered.
bool QfmServiceWithdraw();
// Withdraws the service and ends every serving session; returns once none is left.
void QfmServiceStop();

// ---- the seam toward the serving sessions (qfm_session.cpp) ----
struct QfmOpenRequest {
  BYTE type = 0;       // the caller's address type
  BYTE node[6] = {};
  BYTE params[kQfmOpenParamsSize] = {};  // the caller's QfmOpenParams as they came
  bool counted = false;  // the open is counted in the listen table
};
enum class FTOpenResult : std::uint8_t {
  kOpened,     // a session listens; `answer` goes back
  kNoComm,     // the session had no comm object: a zeroed answer goes back
  kNoSession,  // no session: no answer
};
// Makes the listening session of an open; whatever it returns, the open's listen count is
// the session's to give back (at once when no listen is out).
FTOpenResult FTOpenSession(const QfmOpenRequest& request, const BYTE answer[kQfmOpenParamsSize]);
// Ends every serving session and waits until each is freed.
void FTEndAllSessions();
// Clears the listen and peer tables (a first start).
void QfmServiceResetTables();

// The RPC procedure, called by the transport with the request in the block's data.
void FTrans(QtlDcb* block);

// What becomes of an open (operation 11) before the listen table sees it: a filter, one
// per process (the test Host plays unanswered opens with it), gets the caller's address
// type and node. kServe goes on as always; kSilent leaves the open unanswered; kThirdListen
// refuses it as the third outstanding open of its machine is refused (unanswered, and
// traced so). Null removes it.
enum class QfmOpenVerdict : std::uint8_t { kServe, kSilent, kThirdListen };
using QfmOpenFilter = QfmOpenVerdict (*)(BYTE type, const BYTE node[6]);
void QfmSetOpenFilter(QfmOpenFilter filter);

// ---- the listen table (50 machines) ----
inline constexpr std::size_t kQfmListenEntries = 50;
enum class QfmListenTake : std::uint8_t { kCounted, kUncounted, kRefused };
// One more outstanding open of the machine: refused at two, uncounted when the table is
// full.
QfmListenTake QfmListenTakeEntry(BYTE type, const BYTE node[6]);
// A listen of the machine completed: its count goes down, the entry is freed at 0.
// False (and a trace) when the machine has no entry.
bool QfmListenRelease(BYTE type, const BYTE node[6]);
// The outstanding count of a machine (tests).
int QfmListenCount(BYTE type, const BYTE node[6]);

// ---- the peer table (50 peers), under its own lock ----
inline constexpr std::size_t kQfmPeerEntries = 50;
// A session of the peer started: the first posts message 12 with 1.
void QfmPeerSessionStarted(const QfmPeer& peer);
// A session of the peer ended: the last posts message 12 with 0. False for an unknown peer.
bool QfmPeerSessionEnded(const QfmPeer& peer);
// Clears the table on the first session-start exchange of the process.
void QfmPeerTableClearOnce();
// The open sessions of a peer (tests).
std::uint32_t QfmPeerSessions(const QfmPeer& peer);
