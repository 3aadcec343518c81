#include "lib/qtl/qtl_snm_posts.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_rpc.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "lib/qtl/qtl_snm_blocks.h"
#include "lib/qtl/qtl_testing.h"

namespace {

constexpr std::uint32_t kSemOwnerFlags = 19;
constexpr WORD kPostPayload = 482;
constexpr std::size_t kExtraAt = 195;
constexpr std::size_t kExtraSize = 80;
constexpr std::size_t kExtraTextAt = 205;

// ---- the routine table ----

std::mutex g_routineMutex;
SnmPostRoutine g_routines[kSnmPostRoutineSlots] = {};
// Ids carry a generation in the high bits so a stale id does not reach a new routine.
DWORD g_routineIds[kSnmPostRoutineSlots] = {};
DWORD g_generation = 1;

}  // namespace

DWORD SnmRegisterPostRoutine(SnmPostRoutine routine) {
  if (!routine) return 0;
  std::lock_guard<std::mutex> lock(g_routineMutex);
  for (DWORD i = 0; i < kSnmPostRoutineSlots; ++i) {
    if (!g_routines[i]) {
      g_routines[i] = routine;
      g_routineIds[i] = (g_generation++ << 8) | (i + 1);
      if (g_routineIds[i] == 0) g_routineIds[i] = i + 1;
      return g_routineIds[i];
    }
  }
  return 0;
}

void SnmUnregisterPostRoutine(DWORD id) {
  std::lock_guard<std::mutex> lock(g_routineMutex);
  for (DWORD i = 0; i < kSnmPostRoutineSlots; ++i) {
    if (id != 0 && g_routineIds[i] == id) {
      g_routines[i] = nullptr;
      g_routineIds[i] = 0;
    }
  }
}

SnmPostRoutine SnmPostRoutineById(DWORD id) {
  if (id == 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_routineMutex);
  const DWORD slot = (id & 0xFF);
  if (slot == 0 || slot > kSnmPostRoutineSlots || g_routineIds[slot - 1] != id) return nullptr;
  return g_routines[slot - 1];
}

// ---- the owner record ----

SnmOwnerRecord* SnmNewOwnerRecord(SnmBlock* block) {
  SnmOwnerRecord* owner = new (std::nothrow) SnmOwnerRecord;
  if (!owner) return nullptr;
  owner->block = block;
  if (!Q3HlpStreamCirAlloc(&owner->ring, kSnmPostRingSize)) {
    delete owner;
    return nullptr;
  }
  return owner;
}

void SnmFreeOwnerRecord(SnmOwnerRecord* owner) {
  if (!owner) return;
  Q3HlpStreamCirDeAlloc(&owner->ring);
  delete owner;
}

bool SnmTakeInUse(SnmBlock* block) {
  Q3HlpSemLock(kSemOwnerFlags);
  const bool taken = block->owner->inUse == 0;
  block->owner->inUse = 1;
  Q3HlpSemUnlock(kSemOwnerFlags);
  QtlLogPrintf(taken ? " pQ0Cb=%p OwInUse=Now taken " : " pQ0Cb=%p OwInUse=Already Taken ",
               static_cast<void*>(&block->cb));
  return taken;
}

BYTE SnmReleaseInUse(SnmBlock* block) {
  Q3HlpSemLock(kSemOwnerFlags);
  const BYTE old = block->owner->inUse;
  block->owner->inUse = 0;
  Q3HlpSemUnlock(kSemOwnerFlags);
  QtlLogPrintf(" pQ0Cb=%p OwInUse=Released", static_cast<void*>(&block->cb));
  return old;
}

bool SnmTakePostExecuting(SnmBlock* block) {
  if (!block->owner) return true;
  Q3HlpSemLock(kSemOwnerFlags);
  const bool taken = block->owner->postExecuting == 0;
  block->owner->postExecuting = 1;
  if (taken) block->owner->postExecutingThread = OsCurrentThreadId();
  Q3HlpSemUnlock(kSemOwnerFlags);
  QtlLogPrintf(taken ? " pQ0Cb=%p OwPostExecuting=Now taken "
                     : " pQ0Cb=%p OwPostExecuting=Already Taken ",
               static_cast<void*>(&block->cb));
  return taken;
}

bool SnmPostExecutingHere(const SnmBlock* block) {
  if (!block->owner) return false;
  Q3HlpSemLock(kSemOwnerFlags);
  const bool here = block->owner->postExecuting != 0 &&
                    block->owner->postExecutingThread == OsCurrentThreadId();
  Q3HlpSemUnlock(kSemOwnerFlags);
  return here;
}

void SnmReleasePostExecuting(SnmBlock* block) {
  if (!block->owner) return;
  Q3HlpSemLock(kSemOwnerFlags);
  block->owner->postExecuting = 0;
  block->owner->postExecutingThread = 0;
  Q3HlpSemUnlock(kSemOwnerFlags);
  QtlLogPrintf(" pQ0Cb=%p OwPostExecuting=Released ", static_cast<void*>(&block->cb));
}

void SnmSetRpcCallWork(QtlDcb* dcb, WORD answers, WORD retryTicks, BYTE attempts) {
  QtlRpcSetWord(dcb, kQtlRpcWantedAt, answers);
  QtlRpcSetWord(dcb, kQtlRpcReceivedAt, 0);
  dcb->work[kQtlRpcReceivedAt + 2] = 0;
  QtlRpcSetWord(dcb, kQtlRpcRetryAt, retryTicks);
  dcb->work[kQtlRpcAttemptsAt] = attempts;
}

WORD SnmRpcAnswersReceived(const QtlDcb* dcb) { return QtlRpcWord(dcb, kQtlRpcReceivedAt); }

// ---- posts to the owner ----

void OwpListenPost(Q0Cb* cb) {
  QtlLogPrintf("\r\npQ0Cb=%p OwpListenPost called ! ", static_cast<void*>(cb));
  if (SnmBlock* block = SnmBlockOf(cb)) SnmPostToOwner(block, kSnmCmdListenPost, nullptr);
}

void Q3OwpHangUpPost(Q0Cb* cb) {
  QtlLogPrintf("\r\npQ0Cb=%p Q3OwpHangUpPost called. ", static_cast<void*>(cb));
  if (SnmBlock* block = SnmBlockOf(cb)) SnmPostToOwner(block, kSnmCmdHangUpPost, nullptr);
}

void Q3OwpNoMoreSessPost(Q0Cb* cb) {
  QtlLogPrintf("\r\npQ0Cb=%p Q3OwpNoMoreSessPost called !", static_cast<void*>(cb));
  if (SnmBlock* block = SnmBlockOf(cb)) SnmPostToOwner(block, kSnmCmdNoMoreSessionPost, nullptr);
}

void SnmPostToOwner(SnmBlock* block, BYTE command, const BYTE* extra) {
  SnmLock();
  if (!block->owner) {
    SnmUnlock();
    return;
  }
  BYTE* post = new (std::nothrow) BYTE[kSnmRecordSize];
  if (!post) {
    QtlLogPrintf("\r\npQ0Cb=%p OwnerPost out of memory, %u-post lost ",
                 static_cast<void*>(&block->cb), static_cast<DWORD>(command));
    SnmUnlock();
    return;
  }
  std::memset(post, 0, kSnmRecordSize);
  KxStoreLe32(post + kSnmAtHandle, block->handle);
  Q3SnmFillRetValues(post);
  post[0] = kQtlSignature;
  post[1] = kQtlFlagExtended | kQtlFlagLast;
  SnmPutAddr(post, kSnmAtDestination, block->ownerAddress);
  post[kSnmAtService] = kSnmServiceClass;
  post[kSnmAtSubId] = kSnmSubOwnerPost;
  post[kSnmAtCommand] = command;
  KxStoreLe16(post + kSnmAtResult, 0);
  KxStoreLe32(post + kSnmAtOwnerPost, block->ownerPost);
  KxStoreLe32(post + kSnmAtModemPost, block->modemPost);
  WORD payload = kPostPayload;
  if (extra) {
    std::memcpy(post + kExtraAt, extra, kExtraSize);
    post[kExtraAt + kExtraSize - 1] = 0;
    const std::size_t text = std::strlen(reinterpret_cast<const char*>(post + kExtraTextAt));
    post[kSnmAtSubId] = kSnmSubModemPost;
    payload = static_cast<WORD>(180 + text);
  }
  KxStoreLe16(post + kSnmAtPayloadLength, payload);
  const DWORD total = kQtlLongHeaderSize + payload;
  if (!Q3HlpStreamCirPutRecord(&block->owner->ring, post, total)) {
    QtlLogPrintf("\r\npQ0Cb=%p Owner packet congestion ", static_cast<void*>(&block->cb));
  } else {
    QtlLogPrintf("\r\npQ0Cb=%p RPC packet formed and now in cir. buffer.",
                 static_cast<void*>(&block->cb));
  }
  delete[] post;
  const bool took = SnmTakePostExecuting(block);
  const DWORD handle = block->handle;
  SendRpcToOwner(block);
  if (took) {
    if (SnmBlock* b = SnmBlockByHandle(handle)) SnmReleasePostExecuting(b);
  }
  SnmUnlock();
}

void SendRpcToOwner(SnmBlock* block) {
  SnmLock();
  QtlLogPrintf(" SendRpcToOwner (d:%p) ", static_cast<void*>(&block->cb));
  SnmOwnerRecord* owner = block->owner;
  if (!owner || !SnmTakeInUse(block)) {
    SnmUnlock();
    return;
  }
  std::memset(owner->post, 0, sizeof owner->post);
  const std::uint32_t length = Q3HlpStreamCirGetRecord(&owner->ring, owner->post, kSnmRecordSize);
  if (length == 0) {
    SnmReleaseInUse(block);
    QtlLogPrintf(" No rpc packets in buffer (d:%p) ", static_cast<void*>(&block->cb));
    SnmUnlock();
    return;
  }
  QtlDcb& dcb = owner->dcb;
  dcb = QtlDcb{};
  dcb.command = kQtlCmdCallRemoteProc;
  SnmSetRpcCallWork(&dcb, 1, 36, 3);
  dcb.data = owner->post;
  // The length is the room: the remote-procedure layer appends the owner's answer behind
  // the post and refuses an answer that would not fit.
  dcb.length = static_cast<WORD>(sizeof owner->post);
  dcb.postRoutine = OwpPOST;
  const BYTE command = owner->post[kSnmAtCommand];
  DWORD routine = 0;
  if (command >= kSnmCmdListenPost && command <= kSnmCmdNoMoreSessionPost) {
    routine = block->ownerPost;
  } else if (command == kSnmCmdModemInfo) {
    routine = block->modemPost;
  } else {
    QtlLogPrintf(" pQ0Cb=%p Wrong rpc command. %u ", static_cast<void*>(&block->cb),
                 static_cast<DWORD>(command));
    SnmUnlock();
    return;
  }
  if (routine != 0) {
    SnmUnlock();
    QTL2c(&dcb);
    SnmLock();
  } else {
    QtlLogPrintf(command == kSnmCmdModemInfo ? " pQ0Cb=%p has no modempost "
                                             : " pQ0Cb=%p has no ownerpost ",
                 static_cast<void*>(&block->cb));
    dcb.retCode = kQtlRcOk;  // completed, nobody answered
    SnmUnlock();
    OwpPOST(&dcb);
    SnmLock();
  }
  QtlLogPrintf(" Exit SendRpcToOwner (d:%p) ", static_cast<void*>(&block->cb));
  SnmUnlock();
}

namespace {

QtlLayer1Params* LineLayer1() {
  QtlTransportParams* p = QtlLineLayerParams();
  return p ? &p->layer1 : nullptr;
}

SnmBlock* BlockOfDcb(QtlDcb* dcb) {
  // The command block is the owner record's first member.
  SnmOwnerRecord* owner = reinterpret_cast<SnmOwnerRecord*>(dcb);
  return owner ? owner->block : nullptr;
}

void FreeUnpooled(SnmBlock* block) {
  QtlLogPrintf("\r\nPool full for q0cb=%p ", static_cast<void*>(&block->cb));
  SnmFreeBlock(block);
  QtlLogText("\r\nOwpPOST]");
}

// Pool upkeep after a block's post; false when the block was freed.
bool PoolUpkeep(SnmBlock* block) {
  const bool tcp = block->cb.protocol == kQtlProtocolTcp;
  if (tcp && (block->automatic & kSnmAutoClone)) {
    // A multi-call spare serves one session. It leaves the table for the release list and
    // is freed by the next clone (or the transport's end), not here: the line that just
    // hung up may still be winding down.
    Q3HlpSemLock(kSemLineTable);
    const BYTE state = block->cb.state;
    bool listed = false;
    bool keep = true;
    if (state == kQ0CbStatPool || state == kQ0CbStatClosed) {
      const bool wasPooled = block->cb.lineEntry != nullptr;
      if (Cb0tEntry* e = Q1xSearchCB0T(kCb0tSearchBlock, 0, &block->cb)) *e = Cb0tEntry{};
      block->cb.lineEntry = nullptr;
      block->automatic |= kSnmAutoReleased;
      block->cb.state = kQ0CbStatFree;
      listed = SnmListForRelease(block);
      if (!listed) {
        // No free slot: a pooled spare stays in the pool; one already out of the table
        // would be held by nothing, so it goes at once.
        block->automatic &= static_cast<BYTE>(~kSnmAutoReleased);
        if (wasPooled) Q1AddPool(&block->cb);
        keep = wasPooled;
      }
    }
    Q3HlpSemUnlock(kSemLineTable);
    if (listed) return true;
    if (!keep) {
      QtlLogPrintf(" zqzq deallocating automatic net after use q0Cb=%p ",
                   static_cast<void*>(&block->cb));
      SnmFreeBlock(block);
      QtlLogText("\r\nOwpPOST]");
      return false;
    }
  }
  if (!block->cb.lineEntry && !(block->automatic & kSnmAutoReleased)) {
    FreeUnpooled(block);
    return false;
  }
  if (tcp && !(block->automatic & kSnmAutoClone)) {
    // A block of the group is back: spares of its name waiting in the pool are not needed.
    std::vector<SnmBlock*> spares;
    QtlLayer1Params* layer1 = LineLayer1();
    Q3HlpSemLock(kSemLineTable);
    for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount; ++i) {
      Cb0tEntry& e = layer1->lineTable[i];
      SnmBlock* b = SnmBlockOf(e.cb);
      if (!b || b == block || !(b->automatic & kSnmAutoClone) || b->cb.state != kQ0CbStatPool)
        continue;
      if (std::memcmp(b->name, block->name, kSnmNameSize) != 0) continue;
      QtlLogPrintf(" zqzq Deallocating automatic net in pool:%p", static_cast<void*>(&b->cb));
      e = Cb0tEntry{};
      b->cb.lineEntry = nullptr;
      b->cb.state = kQ0CbStatFree;
      spares.push_back(b);
    }
    Q3HlpSemUnlock(kSemLineTable);
    for (SnmBlock* b : spares) SnmFreeBlock(b);
  }
  return true;
}

}  // namespace

void OwpPOST(QtlDcb* dcb) {
  SnmLock();
  SnmBlock* block = BlockOfDcb(dcb);
  if (!block || !SnmBlockOf(&block->cb)) {
    SnmUnlock();
    return;
  }
  SnmOwnerRecord* owner = block->owner;
  const bool answered = dcb->retCode == kQtlRcOk && SnmRpcAnswersReceived(dcb) != 0;
  // The remote-procedure layer appends the answer right behind the request.
  const DWORD requestLength = kQtlLongHeaderSize + KxLoadLe16(owner->post + kSnmAtPayloadLength);
  BYTE command = owner->post[kSnmAtCommand];
  if (answered && requestLength + kSnmAtCommand < sizeof owner->post)
    command = owner->post[requestLength + kSnmAtCommand];
  QtlLogText2("\r\n[OwpPOST SnmCmd=", QtlSnmCommandName(command));
  QtlLogPrintf(" Status=%u", static_cast<DWORD>(block->cb.state));
  QtlLogPrintf(" Subnet=%u", static_cast<DWORD>(block->cb.net));
  QtlLogPrintf(" pQ0Cb=%p", static_cast<void*>(&block->cb));

  bool upkeep = false;
  if (command == kSnmCmdHangUpPost && owner->pending[kSnmAtCommand] != 0) {
    BYTE* copy = new (std::nothrow) BYTE[kSnmRecordSize];
    if (!copy) {
      QtlLogPrintf("\r\nOwpPOST NO MEMORY FOR TMP PKT TO READD TO POOL, Q0Cb %p LEAKED!! ",
                   static_cast<void*>(&block->cb));
    } else {
      std::memcpy(copy, owner->pending, kSnmRecordSize);
      owner->pending[kSnmAtCommand] = 0;
      block->cb.state = kQ0CbStatFree;
      block->cb.err = block->cb.protErr = block->cb.sndErr = block->cb.sndProtErr = 0;
      Q1AddPool(&block->cb);
      const DWORD handle = block->handle;
      SnmMainLocal(copy);
      delete[] copy;
      block = SnmBlockByHandle(handle);
      if (!block) {
        // The pending request (a DELETE) freed the block.
        QtlLogText("\r\nOwpPOST]");
        SnmUnlock();
        return;
      }
      owner = block->owner;
      upkeep = true;
    }
  } else if (answered) {
    QtlLogPrintf("\r\npQ0Cb=%p Owner found. ", static_cast<void*>(&block->cb));
    if (command == kSnmCmdHangUpPost) {
      SnmRecreateQ0Cb(block);
      Q1AddPool(&block->cb);
      upkeep = true;
    }
  } else {
    switch (command) {
      case kSnmCmdListenPost:
      case kSnmCmdNoMoreSessionPost:
        QtlLogText(command == kSnmCmdListenPost ? " Default LISTENPOST." : " Default NOMORESESS. POST");
        block->ownerPost = 0;
        SnmUnlock();
        Q1HangUp(&block->cb);
        SnmLock();
        break;
      case kSnmCmdModemInfo:
        block->modemPost = 0;
        break;
      case kSnmCmdHangUpPost:
        QtlLogText(" Default HANGUPPOST.");
        if (block->automatic & kSnmAutoClone) {
          upkeep = true;
        } else {
          SnmRecreateQ0Cb(block);
          if (block->options[1]) {
            Q1AddPool(&block->cb);
            upkeep = true;
          } else {
            SnmUnlock();
            Q1ListenCall(&block->cb, 0);
            SnmLock();
          }
        }
        break;
      default:
        break;
    }
  }
  if (upkeep && !PoolUpkeep(block)) {
    SnmUnlock();
    return;
  }
  SnmReleaseInUse(block);
  SendRpcToOwner(block);
  QtlLogText("\r\nOwpPOST]");
  SnmUnlock();
}

// ---- the owner side ----

bool SnmOwnerPostCheck(BYTE* record, bool remote) {
  if (KxLoadLe16(record + kSnmAtPayloadLength) < kSnmMinPayload) return false;
  if (!remote) return true;
  SnmSubnetLock();
  const bool known = SnmSubnetCheck(record);
  SnmSubnetUnlock();
  return known;
}

namespace {

void OwnerPost(BYTE* record, bool remote) {
  const bool modem = record[kSnmAtSubId] == kSnmSubModemPost;
  const char* who = remote ? "SNMOWNERPOSTREMOTE" : "SNMOWNERPOSTLOCAL";
  if (KxLoadLe16(record + kSnmAtPayloadLength) < kSnmMinPayload) return;
  bool passes = true;
  if (remote) {
    SnmSubnetLock();
    passes = SnmSubnetClaim(record) == kSnmOk;
    if (passes && record[kSnmAtCommand] == kSnmCmdNoMoreSessionPost)
      SnmSubnetRemove(record, SnmGetAddr(record, kSnmAtSource));
    SnmSubnetUnlock();
  }
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  const SnmPostRoutine routine =
      passes ? SnmPostRoutineById(KxLoadLe32(record + (modem ? kSnmAtModemPost : kSnmAtOwnerPost)))
             : nullptr;
  if (!routine) {
    QtlLogPrintf(modem ? "\n%s(%08X) Altcallback infrormation filtered out and not called\n"
                       : "\n%s(%08X) callback infrormation filtered out and not called\n",
                 who, handle);
    return;
  }
  const DWORD start = Q3HlpGetTickTime();
  QtlLogPrintf(modem ? "\n%s(%08X) @%07lu.%03lu AltCalling application back\n"
                     : "\n%s(%08X) @%07lu.%03lu Calling application back\n",
               who, handle, start / 1000, start % 1000);
  routine(record);
  const DWORD end = Q3HlpGetTickTime();
  const DWORD took = end - start;
  QtlLogPrintf(modem ? "\n%s(%08X) @%07lu.%03lu AltCalled application back, duration=%lu.%03lus\n"
                     : "\n%s(%08X) @%07lu.%03lu Called application back, duration=%lu.%03lus\n",
               who, handle, end / 1000, end % 1000, took / 1000, took % 1000);
}

}  // namespace

void SnmOwnerPostLocal(BYTE* record) { OwnerPost(record, false); }
void SnmOwnerPostRemote(BYTE* record) { OwnerPost(record, true); }

// ---- the subnet table ----

namespace {

struct SubnetEntry {
  SubnetEntry* next = nullptr;
  DWORD handle = 0;
  DWORD ownerPost = 0;
  DWORD modemPost = 0;
  DWORD ownerValue = 0;
  QtlAddr addr;
};

SubnetEntry* g_subnets = nullptr;
OsLock g_subnetLock{};
bool g_subnetLockReady = [] {
  OsLockInit(&g_subnetLock);
  return true;
}();
bool g_clientStarted = false;

// Claim and removal matching; null when nothing matches.
SubnetEntry** BestMatch(const QtlAddr& addr, DWORD handle, DWORD value) {
  SubnetEntry** best = nullptr;
  int bestScore = 0;
  for (SubnetEntry** link = &g_subnets; *link; link = &(*link)->next) {
    SubnetEntry* e = *link;
    if (std::memcmp(e->addr.node, addr.node, 6) != 0) continue;
    if (e->addr.net != addr.net && e->addr.net > 1) continue;
    if (e->handle != 0 && e->handle != handle) continue;
    int score = 8;
    if (e->addr.net == addr.net) score += 1;
    if (e->ownerValue == value) score += 2;
    if (e->handle == handle) score += 4;
    if (score > bestScore) {
      bestScore = score;
      best = link;
      if (score == 15) break;
    }
  }
  return best;
}

}  // namespace

void SnmSubnetLock() { OsLock2Enter(&g_subnetLock); }
void SnmSubnetUnlock() { OsLock2Leave(&g_subnetLock); }

bool SnmSubnetAddressValid(const QtlAddr& addr) {
  static const BYTE kZero[6] = {};
  return addr.net >= 10 && std::memcmp(addr.node, kZero, 6) != 0;
}

WORD SnmSubnetClaim(BYTE* record) {
  if (!SnmOpenOrStopping()) return kSnmNotOpen;
  const QtlAddr addr = SnmGetAddr(record, kSnmAtSource);
  SubnetEntry** link = BestMatch(addr, KxLoadLe32(record + kSnmAtHandle),
                                 KxLoadLe32(record + kSnmAtOwnerValue));
  if (!link) return kSnmNotFound;
  SubnetEntry* e = *link;
  e->handle = KxLoadLe32(record + kSnmAtHandle);
  e->addr.net = addr.net;
  KxStoreLe32(record + kSnmAtOwnerPost, e->ownerPost);
  KxStoreLe32(record + kSnmAtModemPost, e->modemPost);
  KxStoreLe32(record + kSnmAtOwnerValue, e->ownerValue);
  return kSnmOk;
}

bool SnmSubnetCheck(const BYTE* record) {
  const QtlAddr addr = SnmGetAddr(record, kSnmAtSource);
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  for (SubnetEntry* e = g_subnets; e; e = e->next) {
    if (std::memcmp(e->addr.node, addr.node, 6) != 0) continue;
    if (e->addr.net != addr.net && e->addr.net > 1) continue;
    // An entry not yet claimed is bound by the first post that matches it.
    if (e->handle == handle || e->handle == 0) return true;
  }
  return false;
}

WORD SnmSubnetRemove(BYTE* record, const QtlAddr& addr) {
  if (!SnmSubnetAddressValid(addr)) return kSnmBadAddress;
  SubnetEntry** link = BestMatch(addr, KxLoadLe32(record + kSnmAtHandle),
                                 KxLoadLe32(record + kSnmAtOwnerValue));
  if (!link) return kSnmNotFound;
  SubnetEntry* e = *link;
  *link = e->next;
  delete e;
  return kSnmOk;
}

WORD SnmSubnetAdd(const QtlAddr& addr, const BYTE* record) {
  if (!SnmSubnetAddressValid(addr)) return kSnmBadAddress;
  if (KxLoadLe32(record + kSnmAtHandle) != 0) return kSnmNotFound;
  if (!SnmOpenOrStopping()) return kSnmNotOpen;
  SubnetEntry* e = new (std::nothrow) SubnetEntry;
  if (!e) return kSnmNoMemory;
  e->ownerPost = KxLoadLe32(record + kSnmAtOwnerPost);
  e->modemPost = KxLoadLe32(record + kSnmAtModemPost);
  e->ownerValue = KxLoadLe32(record + kSnmAtOwnerValue);
  e->addr = addr;
  e->next = g_subnets;
  g_subnets = e;
  return kSnmOk;
}

WORD SnmSubnetUpdate(const QtlAddr& addr, const BYTE* record) {
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  SubnetEntry* best = nullptr;
  int bestScore = 0;
  for (SubnetEntry* e = g_subnets; e; e = e->next) {
    if (std::memcmp(e->addr.node, addr.node, 6) != 0) continue;
    if (e->addr.net != addr.net && e->addr.net > 1) continue;
    if (e->handle != 0 && e->handle != handle) continue;
    int score = 4;
    if (e->addr.net == addr.net) score += 1;
    if (e->handle == handle) score += 2;
    if (score > bestScore) {
      bestScore = score;
      best = e;
      if (score == 7) break;
    }
  }
  if (!best) return kSnmNotFound;
  best->handle = handle;
  best->ownerPost = KxLoadLe32(record + kSnmAtOwnerPost);
  best->modemPost = KxLoadLe32(record + kSnmAtModemPost);
  best->ownerValue = KxLoadLe32(record + kSnmAtOwnerValue);
  best->addr.net = addr.net;
  return kSnmOk;
}

void SnmSubnetClear() {
  while (SubnetEntry* e = g_subnets) {
    g_subnets = e->next;
    delete e;
  }
}

DWORD SnmSubnetCountForTest() {
  SnmSubnetLock();
  DWORD n = 0;
  for (SubnetEntry* e = g_subnets; e; e = e->next) ++n;
  SnmSubnetUnlock();
  return n;
}

// ---- the client call ----

namespace {

WORD Finish(BYTE* answer, WORD rc) {
  KxStoreLe16(answer + kSnmAtResult, rc);
  QtlLogPrintf(" code=%u", static_cast<DWORD>(rc));
  QtlLogIndent(-1, "\r\nSubNetManipulation Q3]");
  return rc;
}

}  // namespace

WORD Q3SubNetManipulation(BYTE* request, BYTE* answer) {
  QtlLogIndent(1, "\r\n[Q3 SubNetManipulation: ");
  if (!g_clientStarted) {
    SnmSubnetLock();
    SnmLock();
    if (!g_clientStarted) {
      SnmClearReleaseList();
      SnmSubnetClear();
      g_clientStarted = true;
    }
    SnmUnlock();
    SnmSubnetUnlock();
  }
  const BYTE command = request[kSnmAtCommand];
  const bool lateAllowed =
      command == kSnmCmdHangUp || command == kSnmCmdDelete || command == kSnmCmdInfo;
  if (!SnmIsOpen() && !(SnmOpenOrStopping() && lateAllowed)) return Finish(answer, kSnmNotOpen);
  // The name-service client finishes its registrations and withdrawals first: they may
  // travel over the very line this hang-up ends.
  if (command == kSnmCmdHangUp) Qtl0WaitBeforeHangUp();
  const QtlAddr dest = SnmGetAddr(request, kSnmAtDestination);
  static const BYTE kZero[8] = {};
  if (std::memcmp(request + kSnmAtDestination, kZero, 8) == 0) return Finish(answer, kSnmBadAddress);
  const bool remote = dest.net != kSnmLocalNet;
  const DWORD handle = KxLoadLe32(request + kSnmAtHandle);
  if (remote) {
    WORD rc = kSnmOk;
    SnmSubnetLock();
    if (handle == 0) {
      if (command == kSnmCmdCall || command == kSnmCmdListen || command == kSnmCmdCallDevGroup)
        rc = SnmSubnetAdd(dest, request);
      else
        rc = kSnmNotFound;
    } else if (command >= 11 && command <= 19) {
      rc = SnmSubnetUpdate(dest, request);
    } else {
      rc = kSnmNotAllowed;
    }
    SnmSubnetUnlock();
    if (rc != kSnmOk) return Finish(answer, rc);
  }

  // The call: the request, and room behind it for the answer.
  BYTE* buffer = new (std::nothrow) BYTE[2 * kSnmRecordSize];
  if (!buffer) return Finish(answer, kSnmNoMemory);
  std::memset(buffer, 0, 2 * kSnmRecordSize);
  std::memcpy(buffer, request, kSnmRecordSize);
  buffer[kSnmAtService] = kSnmServiceClass;
  buffer[kSnmAtSubId] = kSnmSubRequest;
  KxStoreLe16(buffer + kSnmAtPayloadLength, kSnmFullPayload);
  QtlDcb dcb{};
  dcb.command = kQtlCmdCallRemoteProc;
  SnmSetRpcCallWork(&dcb, 1, 90, 5);
  dcb.data = buffer;
  dcb.length = static_cast<WORD>(2 * kSnmRecordSize);  // the room, the answer's included
  BYTE rc = QTL2c(&dcb);
  while (rc == kQtlRcPending) {
    OsSleep(10);
    rc = reinterpret_cast<volatile QtlDcb*>(&dcb)->retCode;
  }
  WORD result = kSnmOk;
  const bool gotAnswer = rc == kQtlRcOk && SnmRpcAnswersReceived(&dcb) != 0;
  if (!gotAnswer) {
    std::memcpy(answer, request, kSnmRecordSize);
    result = rc != kQtlRcOk ? kSnmRpcFailed : kSnmNoAnswer;
    if (rc != kQtlRcOk) KxStoreLe16(answer + kSnmAtErrors, rc);
    if (remote) {
      SnmSubnetLock();
      SnmSubnetRemove(answer, dest);
      SnmSubnetUnlock();
    }
    delete[] buffer;
    return Finish(answer, result);
  }
  // The answer follows the request in the buffer.
  std::memcpy(answer, buffer + kSnmRecordSize, kSnmRecordSize);
  delete[] buffer;
  result = KxLoadLe16(answer + kSnmAtResult);
  if (remote) {
    SnmSubnetLock();
    // The answer comes from the called station; claims and removals match it there.
    SnmPutAddr(answer, kSnmAtSource, dest);
    if (handle == 0) {
      if (result == kSnmOk && KxLoadLe32(answer + kSnmAtHandle) == 0) result = kSnmNotNow;
      else if (result == kSnmOk && (answer[kSnmAtState] < 1 || answer[kSnmAtState] > 6))
        result = kSnmBadState;
      const WORD claim = SnmSubnetClaim(answer);
      if (result == kSnmOk) result = claim;
      if (result != kSnmOk || command == kSnmCmdHangUp) {
        if (SnmSubnetRemove(answer, dest) != kSnmOk) SnmSubnetRemove(request, dest);
      }
    } else {
      SnmSubnetClaim(answer);
      if (command == kSnmCmdHangUp && SnmSubnetRemove(answer, dest) != kSnmOk)
        SnmSubnetRemove(request, dest);
    }
    SnmSubnetUnlock();
  }
  if (handle == 0) KxStoreLe32(request + kSnmAtHandle, KxLoadLe32(answer + kSnmAtHandle));
  return Finish(answer, result);
}

void SnmResetClientForTest() { g_clientStarted = false; }

// ---- security flags ----

WORD SnmSetSecurityFlags(const BYTE* request) {
  if (!request) return 250;
  if (!SartInitialized()) return 81;
  QtlAddr addr;
  addr.net = request[kQtlLongHeaderSize + 10];
  addr.port = request[kQtlLongHeaderSize + 11];
  std::memcpy(addr.node, request + kQtlLongHeaderSize + 12, 6);
  const BYTE mask = request[kQtlLongHeaderSize + 18];
  const BYTE bits = request[kQtlLongHeaderSize + 22];
  static const BYTE kZero[6] = {};
  SartLock();
  QtlSartEntry* record = nullptr;
  if (std::memcmp(addr.node, kZero, 6) == 0 || !SartFindAddr(addr, nullptr, -1, &record) || !record) {
    SartUnlock();
    QtlLogText("Setting security on unknown entry! ");
    return 21;
  }
  record->secFlags = static_cast<BYTE>((record->secFlags & ~mask) | (bits & mask));
  QtlLogPrintf("\r\nSetting securityflags 0x%x ", static_cast<DWORD>(record->secFlags));
  QtlLogTextHex("on 0x", static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record)));
  QtlLogText(" ");
  if (record->secFlags & 0x08) record->flags |= kSartFlagMark;
  SartUnlock();
  return 0;
}
