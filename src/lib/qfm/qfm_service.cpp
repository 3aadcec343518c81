#include "lib/qfm/qfm_service.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl2_names.h"
#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/wire_le.h"

namespace {

struct ListenEntry {
  BYTE type = 0;
  BYTE node[6] = {};
  BYTE count = 0;
};

struct PeerEntry {
  QfmPeer peer;
  std::uint32_t sessions = 0;  // 0: free
};

struct Service {
  std::mutex listenLock;
  std::array<ListenEntry, kQfmListenEntries> listens;
  std::mutex peerLock;
  // Taken around a change of the table and the notice it makes, so that the application
  // sees a peer's ups and downs in the table's order.
  std::mutex peerNoticeLock;
  std::array<PeerEntry, kQfmPeerEntries> peers;
  bool peersCleared = false;
  // The registration: the RPC block lives as long as it is chained in the transport.
  std::mutex registrationLock;
  QtlDcb rpc{};
  bool registered = false;
  bool nameAdded = false;
};

Service& State() {
  static Service service;
  return service;
}

std::atomic<QfmOpenFilter> g_openFilter{nullptr};

constexpr char kTooManyListens[] = " QFM:FTrans Too many listens for this machine ";

bool SamePeer(const QfmPeer& a, const QfmPeer& b) {
  return a.node[0] == b.node[0] && a.node[1] == b.node[1] && a.channel == b.channel;
}

BYTE BlockRc(QtlDcb* block) { return std::atomic_ref<BYTE>(block->retCode).load(); }

BYTE Submit(QtlDcb* block) {
  BYTE rc = QTL2c(block);
  if (rc == kQtlRcPending) rc = QtlWaitCommandDone(block);
  return rc;
}

}  // namespace

std::uint16_t QfmServiceRegister() {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.registrationLock);
  if (s.registered) return 0;
  QtlDcb name{};
  name.command = kQtlCmdAddName;
  QfmServiceName(name.name);
  // Every station of the engine has the name: it is never checked on the network.
  name.length = kQtlAddNameGroup;
  s.nameAdded = Submit(&name) == kQtlRcOk;
  // The block stays the engine's for the process: the transport may still be serving a
  // request through it while it is withdrawn, so it is never freed.
  QtlDcb* block = &s.rpc;
  *block = QtlDcb{};
  QtlRpcPrepareServer(block, kQtlCmdExecuteProc, kQfmServiceClass, kQtlTimerOff, &FTrans);
  QtlLogPrintf("\r\nQFM RPC block 0x%p ", static_cast<void*>(block));
  QTL2c(block);
  // A chained server stays pending; without a transport nothing is chained and nothing
  // needs withdrawing.
  const BYTE rc = BlockRc(block);
  s.registered = rc == kQtlRcPending;
  if (!s.registered) QtlLogPrintf("\r\nQFM RPC registration rc=%02X ", static_cast<unsigned>(rc));
  return 0;
}

bool QfmServiceWithdraw() {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.registrationLock);
  const bool had = s.registered || s.nameAdded;
  if (s.registered) {
    // Submitting a chained procedure block again takes it out of the chain; one the
    // transport no longer held (closed and opened again) is chained by it, so once more.
    QTL2c(&s.rpc);
    if (BlockRc(&s.rpc) == kQtlRcPending) QTL2c(&s.rpc);
    s.registered = false;
  }
  if (s.nameAdded) {
    QtlDcb name{};
    name.command = kQtlCmdDeleteName;
    QfmServiceName(name.name);
    Submit(&name);
    s.nameAdded = false;
  }
  return had;
}

void QfmServiceStop() {
  QfmServiceWithdraw();
  FTEndAllSessions();
}

void QfmServiceResetTables() {
  Service& s = State();
  {
    std::lock_guard<std::mutex> hold(s.listenLock);
    s.listens.fill(ListenEntry{});
  }
  std::lock_guard<std::mutex> hold(s.peerLock);
  s.peers.fill(PeerEntry{});
  s.peersCleared = false;
}

void FTrans(QtlDcb* block) {
  if (block == nullptr || block->length == 0 || block->data == nullptr) return;
  BYTE* packet = static_cast<BYTE*>(block->data);
  const BYTE operation = block->length > kQfmRpcOperationAt ? packet[kQfmRpcOperationAt] : 0;
  if (operation == kQfmOpProbe && block->length >= kQfmRpcParamsAt + 2) {
    // The caller learns that a service of major version 2 is here.
    KxStoreLe16(packet + kQfmRpcParamsAt, kQfmProbeAnswer);
    return;
  }
  if (operation != kQfmOpOpen || block->length < kQfmRpcParamsAt + kQfmOpenParamsSize) {
    block->length = 0;
    return;
  }
  QfmOpenRequest request;
  request.type = packet[kQfmRpcTypeAt];
  std::memcpy(request.node, packet + kQfmRpcNodeAt, 6);
  std::memcpy(request.params, packet + kQfmRpcParamsAt, kQfmOpenParamsSize);
  // Without a rights routine only this process's own calls are served: nobody would
  // decide what a remote caller may do.
  if (request.type != kQfmLocalAddressType &&
      ((QfmEventMask() & kQfmMaskRights) == 0 || QfmUserRoutine() == nullptr)) {
    QtlLogText(" QFM:FTrans remote open refused, no rights routine ");
    block->length = 0;
    return;
  }
  if (const QfmOpenFilter filter = g_openFilter.load(std::memory_order_acquire)) {
    const QfmOpenVerdict verdict = filter(request.type, request.node);
    if (verdict != QfmOpenVerdict::kServe) {
      QtlLogText(verdict == QfmOpenVerdict::kThirdListen ? kTooManyListens : " QFM:FTrans open left unanswered ");
      block->length = 0;
      return;
    }
  }
  const QfmListenTake taken = QfmListenTakeEntry(request.type, request.node);
  if (taken == QfmListenTake::kRefused) {
    block->length = 0;
    return;
  }
  request.counted = taken == QfmListenTake::kCounted;
  BYTE answer[kQfmOpenParamsSize] = {};
  answer[0] = 1;
  answer[1] = 1;
  if ((request.params[2] & 1) != 0) KxStoreLe32(answer + 2, 1);  // the grant, a u32
  const FTOpenResult result = FTOpenSession(request, answer);
  std::memset(packet + kQfmRpcParamsAt, 0, kQfmOpenParamsSize);
  if (result == FTOpenResult::kOpened) {
    std::memcpy(packet + kQfmRpcParamsAt, answer, kQfmOpenParamsSize);
    return;
  }
  if (result == FTOpenResult::kNoSession) block->length = 0;
}

void QfmSetOpenFilter(QfmOpenFilter filter) { g_openFilter.store(filter, std::memory_order_release); }

QfmListenTake QfmListenTakeEntry(BYTE type, const BYTE node[6]) {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.listenLock);
  ListenEntry* free = nullptr;
  for (ListenEntry& entry : s.listens) {
    if (entry.type != 0 && entry.type == type && std::memcmp(entry.node, node, 6) == 0) {
      if (entry.count >= 2) {
        QtlLogText(kTooManyListens);
        return QfmListenTake::kRefused;
      }
      ++entry.count;
      return QfmListenTake::kCounted;
    }
    if (free == nullptr && entry.type == 0) free = &entry;
  }
  if (free == nullptr) {
    QtlLogText(" QFM:FTrans no room in listen array ");
    return QfmListenTake::kUncounted;
  }
  free->type = type;
  std::memcpy(free->node, node, 6);
  free->count = 1;
  return QfmListenTake::kCounted;
}

bool QfmListenRelease(BYTE type, const BYTE node[6]) {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.listenLock);
  for (ListenEntry& entry : s.listens) {
    if (entry.type == 0 || entry.type != type || std::memcmp(entry.node, node, 6) != 0) continue;
    if (entry.count == 0) break;
    if (--entry.count == 0) entry = ListenEntry{};
    return true;
  }
  QtlLogText(" QFM:FTrans LISTEN NOT FOUND IN ARRAY ");
  return false;
}

int QfmListenCount(BYTE type, const BYTE node[6]) {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.listenLock);
  for (const ListenEntry& entry : s.listens)
    if (entry.type != 0 && entry.type == type && std::memcmp(entry.node, node, 6) == 0)
      return entry.count;
  return 0;
}

void QfmPeerTableClearOnce() {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.peerLock);
  if (s.peersCleared) return;
  s.peers.fill(PeerEntry{});
  s.peersCleared = true;
}

void QfmPeerSessionStarted(const QfmPeer& peer) {
  Service& s = State();
  std::lock_guard<std::mutex> notice(s.peerNoticeLock);
  {
    std::lock_guard<std::mutex> hold(s.peerLock);
    PeerEntry* free = nullptr;
    for (PeerEntry& entry : s.peers) {
      if (entry.sessions != 0 && SamePeer(entry.peer, peer)) {
        ++entry.sessions;
        return;
      }
      if (free == nullptr && entry.sessions == 0) free = &entry;
    }
    if (free == nullptr) return;
    free->peer = peer;
    free->sessions = 1;
  }
  QfmPostPeerState(&peer, true);
}

bool QfmPeerSessionEnded(const QfmPeer& peer) {
  Service& s = State();
  std::lock_guard<std::mutex> notice(s.peerNoticeLock);
  {
    std::lock_guard<std::mutex> hold(s.peerLock);
    PeerEntry* found = nullptr;
    for (PeerEntry& entry : s.peers)
      if (entry.sessions != 0 && SamePeer(entry.peer, peer)) found = &entry;
    if (found == nullptr) {
      QtlLogText(" QFM address not found ");
      return false;
    }
    if (--found->sessions != 0) return true;
    *found = PeerEntry{};
  }
  QfmPostPeerState(&peer, false);
  return true;
}

std::uint32_t QfmPeerSessions(const QfmPeer& peer) {
  Service& s = State();
  std::lock_guard<std::mutex> hold(s.peerLock);
  for (const PeerEntry& entry : s.peers)
    if (entry.sessions != 0 && SamePeer(entry.peer, peer)) return entry.sessions;
  return 0;
}
