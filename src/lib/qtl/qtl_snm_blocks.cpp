#include "lib/qtl/qtl_snm_blocks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_globals.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_queue.h"
#include "lib/qtl/qtl_snm.h"
#include "lib/qtl/qtl_snm_posts.h"
#include "lib/qtl/qtl_testing.h"

namespace {

constexpr DWORD kBigQueue = 200000;
constexpr BYTE kConfigBigQueue = 0x04;
constexpr std::size_t kAtPacketSize = 267;
constexpr WORD kPacketSizeDefault = 65280;
constexpr DWORD kDeleteTries = 180;
constexpr DWORD kSleepStep = 55;
constexpr std::size_t kCalledAddressLook = 99;

// The live blocks; a handle names one only while it is listed here, so a stale or forged
// handle finds nothing.
std::mutex g_registryMutex;
std::vector<SnmBlock*> g_blocks;
DWORD g_nextHandle = 0x5E000001;
DWORD g_deleteTries = kDeleteTries;
SnmBlock* g_release[kSnmReleaseSlots] = {};

void Register(SnmBlock* block) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  DWORD handle;
  do {
    handle = g_nextHandle++;
  } while (handle == 0 || std::any_of(g_blocks.begin(), g_blocks.end(),
                                      [handle](SnmBlock* b) { return b->handle == handle; }));
  block->handle = handle;
  g_blocks.push_back(block);
}

void Unregister(SnmBlock* block) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  std::erase(g_blocks, block);
}

QtlLayer1Params* Layer1() {
  QtlTransportParams* p = QtlLineLayerParams();
  return p ? &p->layer1 : nullptr;
}

bool SameStation(const QtlAddr& a, const QtlAddr& b) {
  return a.net == b.net && std::memcmp(a.node, b.node, 6) == 0;
}

bool SameAddress(const QtlAddr& a, const QtlAddr& b) {
  return a.net == b.net && a.port == b.port && std::memcmp(a.node, b.node, 6) == 0;
}

// `packetSize` is the line's packet size as its arguments give it (request offset 267).
DWORD QueueCapacity(const SnmBlock* block, WORD packetSize) {
  DWORD capacity = (QtlCore()->configByte & kConfigBigQueue) ? kBigQueue : block->queueSize;
  const BYTE protocol = block->cb.protocol;
  if (protocol == kQtlProtocolTcp || protocol == 12 || protocol == 13) {
    DWORD packet = packetSize;
    if (packet < 6000 || packet > kPacketSizeDefault) packet = kPacketSizeDefault;
    capacity = std::max(capacity, packet * 8 + 10240);
  }
  return capacity;
}

void SetDefaultPosts(SnmBlock* block) {
  block->cb.listenPost = OwpListenPost;
  block->cb.hangUpPost = Q3OwpHangUpPost;
  block->cb.noMoreSessionPost = Q3OwpNoMoreSessPost;
}

// Leaves the SNM lock for a sleep.
void SleepUnlocked(DWORD ms) {
  SnmUnlock();
  OsSleep(ms);
  SnmLock();
}

// The block of the request's handle when the table holds it; 0 when it has none.
SnmBlock* TableBlock(const BYTE* record, BYTE* kind = nullptr) {
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  if (handle == 0) return nullptr;
  Q3HlpSemLock(kSemLineTable);
  BYTE k = 0;
  SnmBlock* block = SnmFindPoolEntry(handle, &k);
  Q3HlpSemUnlock(kSemLineTable);
  if (kind) *kind = k;
  return block;
}

}  // namespace

// ---- look-ups ----

SnmBlock* SnmBlockOf(const Q0Cb* cb) {
  if (!cb) return nullptr;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  for (SnmBlock* b : g_blocks)
    if (&b->cb == cb) return b;
  return nullptr;
}

SnmBlock* SnmBlockByHandle(DWORD handle) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  for (SnmBlock* b : g_blocks)
    if (b->handle == handle) return b;
  return nullptr;
}

SnmBlock* SnmFindPoolEntry(DWORD handle, BYTE* kind) {
  SnmBlock* block = SnmBlockByHandle(handle);
  if (!block) return nullptr;
  Cb0tEntry* entry = Q1xSearchCB0T(kCb0tSearchBlock, 0, &block->cb);
  if (!entry) return nullptr;
  if (kind) *kind = entry->kind;
  return block;
}

const BYTE* SnmProtocolArguments(const Q0Cb* cb) {
  SnmBlock* block = SnmBlockOf(cb);
  return block ? block->protocolArguments : nullptr;
}

bool SnmMultiCall(const SnmBlock* block) {
  return block->protocolArguments[kSnmAtMultiCall - kSnmAtArguments] != 0;
}

WORD SnmNameSearchForm(const BYTE* name, BYTE* form) {
  QtlName n;
  std::memcpy(n.b, name, kSnmNameSize);
  bool exact = false;
  // A form cut to a search length of 0 covers nothing of a text name; compared over its
  // length it would put every block into every group. The whole name is what a group is.
  Q3HlpSemLock(kSemNameTable);
  const int length = QtlNameSearchForm(form, &exact, n, kQtlWholeNameSearch);
  Q3HlpSemUnlock(kSemNameTable);
  if (length <= 0) return 0;
  return static_cast<WORD>(std::min<std::size_t>(static_cast<std::size_t>(length),
                                                 kQtlSearchFormSize));
}

bool SnmSearchFormMatches(const SnmBlock* block, const BYTE* form, WORD length) {
  // Whole-name forms end in their terminator, so equal lengths and bytes mean the same
  // name; a form of length 0 names no group.
  return block->hasSearchForm && length != 0 && block->searchFormLength == length &&
         std::memcmp(block->searchForm, form, length) == 0;
}

const char* SnmCalledAddress(const Q0Cb* cb) {
  SnmBlock* block = SnmBlockOf(cb);
  return block ? block->calledAddress : nullptr;
}

bool SnmOwnedBy(const SnmBlock* block, const BYTE* record) {
  // The port byte names the caller's remote-procedure port, which changes from call to
  // call; the station is the net and the node.
  return SameStation(block->ownerAddress, SnmGetAddr(record, kSnmAtSource));
}

// ---- moving values ----

void Q3SnmFillRetValues(BYTE* record) {
  SnmBlock* block = SnmBlockByHandle(KxLoadLe32(record + kSnmAtHandle));
  QtlLogPrintf(" Q3SnmFillRetValues: pQ0Cb=%p", block ? static_cast<void*>(&block->cb) : nullptr);
  record[kSnmAtVersion] = 1;
  if (!block) return;
  const Q0Cb& cb = block->cb;
  record[kSnmAtProtocol] = cb.protocol;
  KxStoreLe16(record + kSnmAtQueueSize, block->queueSize);
  KxStoreLe16(record + kSnmAtQueueSize2, block->queueSize);
  std::memcpy(record + kSnmAtName, block->name, kSnmNameSize);
  KxStoreLe32(record + kSnmAtOwnerValue, block->ownerValue);
  KxStoreLe16(record + kSnmAtSubnet, cb.net);
  std::memcpy(record + kSnmAtLineParams, block->lineParams, sizeof block->lineParams);
  record[kSnmAtRemember] = block->rememberedCaller.net;
  record[kSnmAtCallerMode] = block->callerMode;
  std::memcpy(record + kSnmAtOptions, block->options, 3);
  record[kSnmAtState] = cb.state;
  KxStoreLe16(record + kSnmAtErrors, cb.err);
  KxStoreLe16(record + (kSnmAtErrors + 2), cb.protErr);
  KxStoreLe16(record + (kSnmAtErrors + 4), cb.sndErr);
  KxStoreLe16(record + (kSnmAtErrors + 6), cb.sndProtErr);
  KxStoreLe16(record + (kSnmAtErrors + 8), cb.netAlias);
  KxStoreLe32(record + 119, 0);
  static constexpr int kOrder[kQ0CntCount] = {0, 4, 1, 2, 3, 5};
  for (int i = 0; i < kQ0CntCount; ++i)
    KxStoreLe32(record + (kSnmAtCounters + 4 * i), cb.counters[kOrder[i]]);
  SnmPutAddr(record, kSnmAtOwnerAddress, block->ownerAddress);
  KxStoreLe16(record + kSnmAtNet, cb.net);
  KxStoreLe16(record + 157, 0);
  std::memset(record + 159, 0, 36);
}

void SnmMoveCurrentCallerThings(BYTE* record, SnmBlock* block) {
  QtlLogPrintf("\r\n[Q3 SnmMoveCurrentCallerThingspQ0Cb=%p", static_cast<void*>(&block->cb));
  block->ownerValue = KxLoadLe32(record + kSnmAtOwnerValue);
  block->ownerPost = KxLoadLe32(record + kSnmAtOwnerPost);
  block->modemPost = KxLoadLe32(record + kSnmAtModemPost);
  const QtlAddr source = SnmGetAddr(record, kSnmAtSource);
  block->ownerAddress = source;
  block->callerAddress = source;
  block->rememberedCaller = record[kSnmAtRemember] != 0 ? source : QtlAddr{};
  block->callerMode = record[kSnmAtCallerMode];
}

void Q3SmnMoveProtocolArguments(BYTE* record, SnmBlock* block) {
  QtlLogPrintf(" Q3SmnMoveProtocolArguments: pQ0Cb=%p", static_cast<void*>(&block->cb));
  const BYTE protocol = block->cb.protocol;
  if (protocol == 0 || protocol > 13) return;
  // The drivers read their own layout from this area; it is kept as the owner gave it.
  std::memcpy(block->protocolArguments, record + kSnmAtArguments, kSnmArgumentSize);
  if (protocol == kQtlProtocolUdp) {
    QtlLogPrintf("pQ0Cb->Prot.Ti.Q0CbTiRecvPort:%u ", static_cast<DWORD>(KxLoadLe16(record + 227)));
    QtlLogPrintf("pQ0Cb->Prot.Ti.Q0CbTiSendPort:%u ", static_cast<DWORD>(KxLoadLe16(record + 229)));
  }
}

void SnmMoveRequestArguments(BYTE* record, SnmBlock* block) {
  SnmMoveCurrentCallerThings(record, block);
  Q3SmnMoveProtocolArguments(record, block);
}

void SnmSetCalledAddress(BYTE* record, SnmBlock* block) {
  char* text = reinterpret_cast<char*>(record + kSnmAtArguments);
  std::size_t length = 0;
  while (length < kCalledAddressLook && text[length] != 0) ++length;
  if (length == kCalledAddressLook) text[length] = 0;
  std::size_t room = 0;
  switch (block->cb.protocol) {
    case 3:
    case 7:
      room = 65;
      break;
    case 4:
    case 6:
      room = 43;
      break;
    case kQtlProtocolTcp:
    case 13:
      room = 113;
      break;
    default:
      return;
  }
  const std::size_t n = std::min(length, room - 1);
  std::memset(block->calledAddress, 0, sizeof block->calledAddress);
  std::memcpy(block->calledAddress, text, n);
}

bool SnmReleasePoolEntry(SnmBlock* block) {
  Q3HlpSemLock(kSemLineTable);
  bool released = false;
  if (block->cb.state == kQ0CbStatPool) {
    if (Cb0tEntry* entry = Q1xSearchCB0T(kCb0tSearchBlock, 0, &block->cb)) {
      entry->cb = nullptr;
      entry->kind = 0;
    }
    block->cb.lineEntry = nullptr;
    block->cb.state = kQ0CbStatFree;
    released = true;
  }
  Q3HlpSemUnlock(kSemLineTable);
  return released;
}

// ---- making and freeing blocks ----

WORD SnmNewBlock(BYTE* record, SnmBlock** out) {
  *out = nullptr;
  if (!SnmIsOpen()) return kSnmNotOpen;
  SnmBlock* block = new (std::nothrow) SnmBlock;
  if (!block) {
    KxStoreLe32(record + kSnmAtHandle, 0);
    return kSnmNoMemory;
  }
  Register(block);
  KxStoreLe32(record + kSnmAtHandle, block->handle);
  Q0Cb& cb = block->cb;
  cb.state = kQ0CbStatFree;
  cb.protocol = record[kSnmAtProtocol];
  block->queueSize = KxLoadLe16(record + kSnmAtQueueSize);
  std::memcpy(block->name, record + kSnmAtName, kSnmNameSize);
  if (block->name[0] != 0) {
    block->searchFormLength = SnmNameSearchForm(block->name, block->searchForm);
    block->hasSearchForm = true;
  }
  cb.net = KxLoadLe16(record + kSnmAtSubnet);
  std::memcpy(block->lineParams, record + kSnmAtLineParams, sizeof block->lineParams);
  std::memcpy(block->options, record + kSnmAtOptions, 3);
  SnmMoveCurrentCallerThings(record, block);
  block->owner = SnmNewOwnerRecord(block);
  if (!block->owner) {
    SnmFreeBlock(block);
    KxStoreLe32(record + kSnmAtHandle, 0);
    return kSnmNoMemory;
  }
  SetDefaultPosts(block);
  const DWORD capacity = QueueCapacity(block, KxLoadLe16(record + kAtPacketSize));
  if (!QtlPacketQueueCreate(&cb.sendQueue, capacity)) {
    SnmFreeBlock(block);
    KxStoreLe32(record + kSnmAtHandle, 0);
    return kSnmNoMemory;
  }
  cb.sendQueueSize = capacity;
  std::memcpy(block->owner->creating, record, kSnmRecordSize);
  *out = block;
  return kSnmOk;
}

void SnmFreeBlock(SnmBlock* block) {
  if (!block) return;
  Unregister(block);
  if (block->cb.sendQueue.ring.storage) QtlPacketQueueDestroy(&block->cb.sendQueue);
  delete[] block->cb.packetBuffer;
  block->cb.packetBuffer = nullptr;
  SnmFreeOwnerRecord(block->owner);
  block->owner = nullptr;
  QtlLogPrintf(" Memory Deallocated (d:%p) ", static_cast<void*>(&block->cb));
  delete block;
}

void SnmRecreateQ0Cb(SnmBlock* block) {
  QtlLogPrintf(" ReCreate: Q0Cb=%p", static_cast<void*>(&block->cb));
  SnmOwnerRecord* owner = block->owner;
  const QtlPacketQueue queue = block->cb.sendQueue;
  const DWORD capacity = block->cb.sendQueueSize;
  const bool hasForm = block->hasSearchForm;
  const WORD formLength = block->searchFormLength;
  BYTE form[kQtlSearchFormSize];
  std::memcpy(form, block->searchForm, kQtlSearchFormSize);
  const QtlAddr ownerAddress = block->ownerAddress;
  const DWORD handle = block->handle;
  delete[] block->cb.packetBuffer;

  *block = SnmBlock{};
  block->handle = handle;
  block->owner = owner;
  block->cb.sendQueue = queue;
  block->cb.sendQueueSize = capacity;
  block->hasSearchForm = hasForm;
  block->searchFormLength = formLength;
  std::memcpy(block->searchForm, form, kQtlSearchFormSize);
  block->ownerAddress = ownerAddress;

  // The owner record starts afresh, but queued posts and the post flags stay.
  const BYTE* creating = owner->creating;
  owner->dcb = QtlDcb{};
  std::memset(owner->post, 0, sizeof owner->post);
  std::memset(owner->pending, 0, sizeof owner->pending);
  owner->block = block;

  block->cb.protocol = creating[kSnmAtProtocol];
  block->queueSize = KxLoadLe16(creating + kSnmAtQueueSize);
  std::memcpy(block->name, creating + kSnmAtName, kSnmNameSize);
  block->cb.net = KxLoadLe16(creating + kSnmAtSubnet);
  std::memcpy(block->lineParams, creating + kSnmAtLineParams, sizeof block->lineParams);
  std::memcpy(block->options, creating + kSnmAtOptions, 3);
  SetDefaultPosts(block);
  // Whatever the last session left queued belongs to no one now.
  block->cb.sendQueue.ring.read = 0;
  block->cb.sendQueue.ring.write = 0;
  SnmMoveRequestArguments(owner->creating, block);
  char text[40] = {};
  QtlAddrToText(block->ownerAddress, text, sizeof text);
  QtlLogText2("\r\nRecreate:Q0CbHdOwnerPacketQtlAddr= ", text);
}

void SnmClearReleaseList() {
  // Blocks still listed are out of the table; dropping them from the list would leak them.
  for (SnmBlock*& slot : g_release) {
    SnmBlock* block = slot;
    slot = nullptr;
    if (block) SnmFreeBlock(block);
  }
}

bool SnmListForRelease(SnmBlock* block) {
  for (SnmBlock*& slot : g_release) {
    if (!slot) {
      slot = block;
      return true;
    }
  }
  return false;
}

void SnmFreeAutomaticBlocks() {
  for (SnmBlock*& slot : g_release) {
    SnmBlock* block = slot;
    if (!block) continue;
    slot = nullptr;
    QtlLogPrintf(" zqzq deallocating automatic net after use q0Cb=%p ", static_cast<void*>(&block->cb));
    SnmUnlock();
    SnmFreeBlock(block);
    SnmLock();
  }
}

// ---- commands ----

WORD SnmCreate(BYTE* record) {
  QtlLogPrintf("\r\nQ3HlpMemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
  SnmBlock* block = nullptr;
  const WORD rc = SnmNewBlock(record, &block);
  if (rc != kSnmOk) return rc;
  SnmMoveRequestArguments(record, block);
  Q1AddPool(&block->cb);
  if (!block->cb.lineEntry) {
    QtlLogPrintf("\r\nPool full for new q0cb=%p ", static_cast<void*>(&block->cb));
    KxStoreLe32(record + kSnmAtHandle, 0);
    SnmFreeBlock(block);
    return kSnmTableFull;
  }
  Q3SnmFillRetValues(record);
  return kSnmOk;
}

bool Q3SearchCb0tByPacketId(BYTE* record) {
  const QtlAddr source = SnmGetAddr(record, kSnmAtSource);
  const DWORD wanted = KxLoadLe32(record + kSnmAtHandle);
  char text[40] = {};
  QtlAddrToText(source, text, sizeof text);
  QtlLogText2("\r\nQ3SearchCb0tByPacketId From Qtl addr=", text);
  if (wanted != 0) QtlLogPrintf(" (want Q0Cb=%08X) ", wanted);
  QtlLayer1Params* layer1 = Layer1();
  SnmBlock* found = nullptr;
  Q3HlpSemLock(kSemLineTable);
  for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount && !found; ++i) {
    SnmBlock* block = SnmBlockOf(layer1->lineTable[i].cb);
    if (!block || !SameAddress(block->callerAddress, source)) continue;
    if (wanted != 0 && block->handle != wanted) continue;
    found = block;
  }
  Q3HlpSemUnlock(kSemLineTable);
  if (!found) return false;
  KxStoreLe32(record + kSnmAtHandle, found->handle);
  QtlLogPrintf("\r\nPacket already done (q0Cb=%p)...", static_cast<void*>(&found->cb));
  return true;
}

WORD Q3SnmCallPreChk(BYTE* record, bool remote) {
  if (!SnmIsOpen()) return kSnmNotOpen;
  QtlLogPrintf(" Q3SnmCall: Seg.Q0CbId=%08X", KxLoadLe32(record + kSnmAtHandle));
  if (remote && Q3SearchCb0tByPacketId(record)) {
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  if (KxLoadLe32(record + kSnmAtHandle) == 0) return kSnmSecondPhase;
  BYTE kind = 0;
  SnmBlock* block = TableBlock(record, &kind);
  // A listening block is not taken: its line is open and listening, and a second open of
  // the same block would leak the first.
  if (block && kind == kCb0tKindPool && block->cb.state == kQ0CbStatPool) return kSnmSecondPhase;
  return kSnmNotNow;
}

namespace {

WORD StartLine(BYTE* record, SnmBlock* block, bool call) {
  SnmUnlock();
  Q1ListenCall(&block->cb, call ? 1 : 0);
  SnmLock();
  (void)record;
  return kSnmOk;
}

// Takes a pooled block for CALL or LISTEN by handle: 0 when taken.
WORD TakePooled(BYTE* record, SnmBlock** out) {
  BYTE kind = 0;
  SnmBlock* block = TableBlock(record, &kind);
  if (!block || kind != kCb0tKindPool || block->cb.state != kQ0CbStatPool) return kSnmNotNow;
  if (!SnmReleasePoolEntry(block)) return kSnmNotNow;
  *out = block;
  return kSnmOk;
}

}  // namespace

WORD Q3SnmCall(BYTE* record) {
  if (!SnmIsOpen()) return kSnmNotOpen;
  QtlLogPrintf("\r\nQ3HlpMemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
  QtlLogPrintf(" Q3SnmCall: Seg.Q0CbId=%08X", KxLoadLe32(record + kSnmAtHandle));
  const bool call = record[kSnmAtCommand] == kSnmCmdCall;
  SnmBlock* block = nullptr;
  bool isNew = false;
  if (KxLoadLe32(record + kSnmAtHandle) != 0) {
    const WORD rc = TakePooled(record, &block);
    if (rc != kSnmOk) return rc;
  } else {
    const WORD rc = SnmNewBlock(record, &block);
    if (rc != kSnmOk) return rc;
    isNew = true;
  }
  QtlLogPrintf("\r\nQ0Cb %p status=%u ", static_cast<void*>(&block->cb),
               static_cast<DWORD>(block->cb.state));
  if (isNew) {
    SnmMoveRequestArguments(record, block);
  } else {
    QtlLogText(" Q0CBSTAT_POOL");
    SnmMoveCurrentCallerThings(record, block);
    block->cb.state = kQ0CbStatFree;
  }
  if (call) SnmSetCalledAddress(record, block);
  const DWORD handle = block->handle;
  StartLine(record, block, call);
  // The line's posts may have run meanwhile; the block must still be ours to touch.
  block = SnmBlockByHandle(handle);
  Q3SnmFillRetValues(record);
  if (block && isNew && !block->cb.lineEntry) {
    QtlLogPrintf("\nAdding %p to pool failed, cleaning up ", static_cast<void*>(&block->cb));
    KxStoreLe32(record + kSnmAtHandle, 0);
    SnmUnlock();
    Q1HangUp(&block->cb);
    SnmLock();
  }
  return kSnmOk;
}

WORD Q3SnmCallRemote(BYTE* record) {
  if (!SnmIsOpen()) return kSnmNotOpen;
  QtlLogPrintf("\r\nQ3HlpMemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
  QtlLogPrintf(" Q3SnmCall: Seg.Q0CbId=%08X", KxLoadLe32(record + kSnmAtHandle));
  if (Q3SearchCb0tByPacketId(record)) {
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  if (KxLoadLe32(record + kSnmAtHandle) == 0) return kSnmNotNow;
  SnmBlock* block = nullptr;
  const WORD rc = TakePooled(record, &block);
  if (rc != kSnmOk) return rc;
  QtlLogPrintf(" Q0CBSTAT_POOL(%p)", static_cast<void*>(&block->cb));
  SnmMoveCurrentCallerThings(record, block);
  block->cb.state = kQ0CbStatFree;
  const bool call = record[kSnmAtCommand] == kSnmCmdCall;
  if (call) SnmSetCalledAddress(record, block);
  StartLine(record, block, call);
  Q3SnmFillRetValues(record);
  return kSnmOk;
}

namespace {

// HANGUP's checks, shared by both phases. `block` gets the block when the state asks for
// the line to be hung up (kSnmSecondPhase).
WORD HangUpCheck(BYTE* record, bool remote, SnmBlock** out) {
  if (!SnmOpenOrStopping()) return kSnmNotOpen;
  SnmBlock* block = TableBlock(record);
  // Another station reaches only the blocks it owns; to it, the others do not exist.
  if (!block || (remote && !SnmOwnedBy(block, record))) return kSnmNotFound;
  const BYTE state = block->cb.state;
  QtlLogPrintf(" SNM HANGUP (%p) oldstate=%u", static_cast<void*>(&block->cb),
               static_cast<DWORD>(state));
  if (state == kQ0CbStatPool) {
    Q3SnmFillRetValues(record);
    return kSnmHangUpPooled;
  }
  if (state == kQ0CbStatHangingUp || state == kQ0CbStatHungUp) {
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  if (state >= kQ0CbStatListenRequested && state <= kQ0CbStatFailed) {
    *out = block;
    return kSnmSecondPhase;
  }
  Q3SnmFillRetValues(record);
  return kSnmBadState;
}

}  // namespace

WORD SnmHangUpPreChk(BYTE* record, bool remote) {
  SnmBlock* block = nullptr;
  return HangUpCheck(record, remote, &block);
}

WORD SnmHangUp(BYTE* record, bool remote) {
  SnmBlock* block = nullptr;
  const WORD rc = HangUpCheck(record, remote, &block);
  if (rc != kSnmSecondPhase) return rc;
  SnmMoveCurrentCallerThings(record, block);
  SnmUnlock();
  Q1HangUp(&block->cb);
  SnmLock();
  Q3SnmFillRetValues(record);
  return kSnmOk;
}

WORD SnmDelete(BYTE* record) {
  if (!SnmOpenOrStopping()) return kSnmNotOpen;
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  if (handle == 0) return kSnmNotFound;
  SnmBlock* block = TableBlock(record);
  for (DWORD tries = 0; !block && SnmOpenOrStopping() && tries < g_deleteTries; ++tries) {
    QtlLogPrintf("Q0Cb not found in pool yet! (d:%08X) ", handle);
    SleepUnlocked(kSleepStep);
    block = TableBlock(record);
  }
  WORD rc = kSnmNotNow;
  // A DELETE that the block's own hang-up post runs (the pending request) comes from
  // inside that post: waiting for the post to end would wait for ever.
  const bool insidePost = block && SnmPostExecutingHere(block);
  if (block && !insidePost) {
    while (block && !SnmTakePostExecuting(block)) {
      SleepUnlocked(kSleepStep);
      block = SnmBlockByHandle(handle);
    }
  }
  if (block) {
    block = TableBlock(record);
    if (block && block->cb.state == kQ0CbStatPool) {
      SnmReleasePoolEntry(block);
      Q3SnmFillRetValues(record);
      SnmFreeBlock(block);
      QtlLogPrintf(" pQ0Cb=%p Memory Deallocated. Err=0", static_cast<void*>(block));
      rc = kSnmOk;
    } else {
      if (SnmBlock* b = SnmBlockByHandle(handle); b && !insidePost) SnmReleasePostExecuting(b);
      rc = kSnmBadState;
    }
  }
  if (rc != kSnmOk) QtlLogPrintf(" pQ0Cb=%08X ERROR=%u", handle, static_cast<DWORD>(rc));
  QtlLogPrintf("\r\nQ3HlpMemCount=%u", static_cast<DWORD>(Q3HlpMemCount()));
  return rc;
}

WORD SnmInfo(BYTE* record, bool remote) {
  if (!SnmOpenOrStopping()) return kSnmNotOpen;
  SnmBlock* block = nullptr;
  if (KxLoadLe32(record + kSnmAtHandle) != 0) {
    block = TableBlock(record);
    if (block && remote && !SnmOwnedBy(block, record)) block = nullptr;
  } else {
    // The n-th manager block of the table (only handles can be answered); another station
    // counts only its own.
    const WORD wanted = KxLoadLe16(record + kSnmAtResult);
    WORD seen = 0;
    QtlLayer1Params* layer1 = Layer1();
    Q3HlpSemLock(kSemLineTable);
    for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount; ++i) {
      SnmBlock* b = SnmBlockOf(layer1->lineTable[i].cb);
      if (!b || (remote && !SnmOwnedBy(b, record))) continue;
      if (++seen == wanted) {
        block = b;
        break;
      }
    }
    Q3HlpSemUnlock(kSemLineTable);
  }
  if (!block) return kSnmNotFound;
  KxStoreLe32(record + kSnmAtHandle, block->handle);
  Q3SnmFillRetValues(record);
  return kSnmOk;
}

namespace {

// A block of the request's device group: pooled (state 1) or, when `listening`, listening
// (state 4), with neither the no-outgoing nor the local-only option.
SnmBlock* FindDevGroup(const BYTE* record, bool pooled, bool listening) {
  BYTE form[kQtlSearchFormSize];
  const WORD length = SnmNameSearchForm(record + kSnmAtName, form);
  QtlLayer1Params* layer1 = Layer1();
  SnmBlock* found = nullptr;
  Q3HlpSemLock(kSemLineTable);
  for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount && !found; ++i) {
    SnmBlock* b = SnmBlockOf(layer1->lineTable[i].cb);
    if (!b || b->options[0] || b->options[2]) continue;
    if (!SnmSearchFormMatches(b, form, length)) continue;
    const BYTE state = b->cb.state;
    if ((pooled && state == kQ0CbStatPool) || (listening && state == kQ0CbStatListen)) found = b;
  }
  Q3HlpSemUnlock(kSemLineTable);
  return found;
}

// Another pooled TCP block of the same 32-byte name as `block`.
SnmBlock* OtherPooledTcp(const SnmBlock* block) {
  QtlLayer1Params* layer1 = Layer1();
  SnmBlock* found = nullptr;
  Q3HlpSemLock(kSemLineTable);
  for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount && !found; ++i) {
    SnmBlock* b = SnmBlockOf(layer1->lineTable[i].cb);
    if (!b || b == block || b->cb.protocol != kQtlProtocolTcp || b->cb.state != kQ0CbStatPool)
      continue;
    if (std::memcmp(b->name, block->name, kSnmNameSize) == 0) found = b;
  }
  Q3HlpSemUnlock(kSemLineTable);
  return found;
}

// A spare copy of `found` for the next call of its group, put into the pool; null when it
// could not be made or the table has no room (the copy is then gone again).
SnmBlock* CloneForMultiCall(SnmBlock* found, const BYTE* record) {
  QtlLogPrintf("\r\n ZQZQ reallocating new q0cb to allow multi call pQ0Cb:%p",
               static_cast<void*>(&found->cb));
  SnmBlock* clone = new (std::nothrow) SnmBlock;
  if (!clone) {
    QtlLogText("\r\nRealloc Q0Cb: Out of mem! ");
    return nullptr;
  }
  Register(clone);
  clone->automatic = kSnmAutoClone;
  clone->cb.state = kQ0CbStatFree;
  clone->cb.protocol = found->cb.protocol;
  clone->queueSize = found->queueSize;
  std::memcpy(clone->name, found->name, kSnmNameSize);
  clone->hasSearchForm = found->hasSearchForm;
  clone->searchFormLength = found->searchFormLength;
  std::memcpy(clone->searchForm, found->searchForm, kQtlSearchFormSize);
  clone->cb.net = found->cb.net;
  std::memcpy(clone->lineParams, found->lineParams, sizeof clone->lineParams);
  std::memcpy(clone->options, found->options, sizeof clone->options);
  clone->ownerValue = found->ownerValue;
  clone->ownerPost = found->ownerPost;
  clone->modemPost = found->modemPost;
  clone->ownerAddress = found->ownerAddress;
  clone->callerAddress = found->callerAddress;
  clone->rememberedCaller = found->rememberedCaller;
  clone->callerMode = found->callerMode;
  std::memcpy(clone->protocolArguments, found->protocolArguments, kSnmArgumentSize);
  std::memcpy(clone->calledAddress, found->calledAddress, kSnmCalledAddressSize);
  clone->owner = SnmNewOwnerRecord(clone);
  // The packet size comes from the copied line arguments: the request in hand is a
  // CALL DEV GROUP, whose argument area holds the called address.
  const DWORD capacity = QueueCapacity(
      clone, KxLoadLe16(clone->protocolArguments + (kAtPacketSize - kSnmAtArguments)));
  if (!clone->owner || !QtlPacketQueueCreate(&clone->cb.sendQueue, capacity)) {
    QtlLogText("\r\nRealloc Q0Cb: Out of mem! ");
    SnmFreeBlock(clone);
    return nullptr;
  }
  clone->cb.sendQueueSize = capacity;
  SetDefaultPosts(clone);
  std::memcpy(clone->owner->creating, record, kSnmRecordSize);
  Q1AddPool(&clone->cb);
  if (!clone->cb.lineEntry) {
    QtlLogPrintf(" Not adding q0cb %p to full pool ", static_cast<void*>(&clone->cb));
    SnmFreeBlock(clone);
    return nullptr;
  }
  return clone;
}

SnmBlock* SnmFindDevGroupBlock(BYTE* record) {
  if (SnmBlock* b = FindDevGroup(record, true, false)) {
    KxStoreLe32(record + kSnmAtHandle, b->handle);
    SnmReleasePoolEntry(b);
    // A multi-call TCP line keeps one spare in the pool, so that the group's next call
    // finds a block while this one runs.
    if (b->cb.protocol == kQtlProtocolTcp && SnmMultiCall(b)) {
      if (SnmBlock* other = OtherPooledTcp(b)) {
        QtlLogPrintf(" Not adding q0cb %p to pool other q0cb is alredy there ",
                     static_cast<void*>(&other->cb));
      } else {
        const DWORD handle = b->handle;
        SnmFreeAutomaticBlocks();  // leaves the SNM lock while it frees
        b = SnmBlockByHandle(handle);
        if (!b) return nullptr;
        if (!CloneForMultiCall(b, record)) {
          // The call fails for want of the spare and the block it found goes back to the
          // pool; when even that finds no room, the call uses the block rather than lose it.
          Q1AddPool(&b->cb);
          if (b->cb.lineEntry) {
            KxStoreLe32(record + kSnmAtHandle, 0);
            return nullptr;
          }
        }
      }
    }
    QtlLogText(" DevGroup Found (Pool) ");
    return b;
  }
  if (SnmBlock* b = FindDevGroup(record, false, true)) {
    KxStoreLe32(record + kSnmAtHandle, b->handle);
    QtlLogText(" DevGroup Found (Listen)");
    return b;
  }
  return nullptr;
}

// A block named by handle: another station may take a pooled one (that is what a gateway
// offers), but a block in use only when it owns it; a listen stopped by someone else's
// call would be a hang-up by a station that does not own the line.
bool RemoteMayTake(const SnmBlock* block, const BYTE* record, bool remote) {
  return !remote || block->cb.state == kQ0CbStatPool || SnmOwnedBy(block, record);
}

}  // namespace

WORD Q3SnmCallDevGroupPreChk(BYTE* record, bool remote) {
  if (!SnmIsOpen()) return kSnmNotOpen;
  QtlLogPrintf("\r\nQ3SnmCallDevGroupPreChk(%08X)", KxLoadLe32(record + kSnmAtHandle));
  if (remote && Q3SearchCb0tByPacketId(record)) {
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  SnmBlock* block = nullptr;
  if (KxLoadLe32(record + kSnmAtHandle) != 0) {
    block = TableBlock(record);
    if (!block || !RemoteMayTake(block, record, remote)) return kSnmNotFound;
  } else {
    block = FindDevGroup(record, true, true);
    if (!block) return kSnmNoDevGroupBlock;
  }
  // A pooled block (state 1) is what the main phase takes; it passes as well.
  const BYTE state = block->cb.state;
  if (state == kQ0CbStatFree || state == kQ0CbStatPool || state == kQ0CbStatListen)
    return kSnmSecondPhase;
  return kSnmNoDevGroupBlock;
}

WORD Q3SnmCallDevGroup(BYTE* record, bool remote) {
  if (!SnmIsOpen()) return kSnmNotOpen;
  QtlLogPrintf("\r\nQ3SnmCallDevGroup(%08X)", KxLoadLe32(record + kSnmAtHandle));
  SnmBlock* block = nullptr;
  if (KxLoadLe32(record + kSnmAtHandle) != 0) {
    block = TableBlock(record);
    if (!block || !RemoteMayTake(block, record, remote)) return kSnmNotFound;
    SnmReleasePoolEntry(block);
  } else {
    block = SnmFindDevGroupBlock(record);
    if (!block) return kSnmNoDevGroupBlock;
  }
  QtlLogPrintf(" pQ0Cb=%p", static_cast<void*>(&block->cb));
  if (block->cb.state == kQ0CbStatFree) {
    SnmMoveCurrentCallerThings(record, block);
    SnmSetCalledAddress(record, block);
    StartLine(record, block, true);
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  if (block->cb.state == kQ0CbStatListen && block->owner) {
    SnmMoveCurrentCallerThings(record, block);
    // The call runs when the listen's hang-up post comes back (the pending request).
    std::memcpy(block->owner->pending, record, kSnmRecordSize);
    block->owner->pending[kSnmAtCommand] = kSnmCmdCall;
    QtlLogPrintf(" Q0CBSTAT_LISTEN: NULLING xxX (d:%p)", static_cast<void*>(&block->cb));
    block->ownerPost = 0;
    SnmUnlock();
    Q1HangUp(&block->cb);
    SnmLock();
    Q3SnmFillRetValues(record);
    return kSnmOk;
  }
  return kSnmNoDevGroupBlock;
}

// ---- shutdown ----

namespace {

constexpr DWORD kEndSameBlockLimit = 2000;

// Leaves the lock for one wait step: the lines get their wakes meanwhile.
void EndWait() {
  SnmUnlock();
  const DWORD start = Q3HlpGetTickTime();
  do {
    Qtl1v2SendWakeProts(true);
    OsSleep(5);
  } while (Q3HlpGetTickTime() - start < kSleepStep);
  SnmLock();
}

// Stores a pending DELETE so that the block's hang-up post deletes it.
void PendDelete(SnmBlock* block) {
  BYTE* r = block->owner->pending;
  std::memset(r, 0, kSnmRecordSize);
  r[0] = kQtlSignature;
  r[1] = kQtlFlagExtended | kQtlFlagLast;
  KxStoreLe16(r + kSnmAtPayloadLength, kSnmFullPayload);
  r[kSnmAtDestination] = kSnmLocalNet;
  if (block->ownerAddress.net != 0) SnmPutAddr(r, kSnmAtSource, block->ownerAddress);
  r[kSnmAtService] = kSnmServiceClass;
  r[kSnmAtSubId] = kSnmSubRequest;
  r[kSnmAtCommand] = kSnmCmdDelete;
  r[kSnmAtVersion] = 1;
  KxStoreLe32(r + kSnmAtHandle, block->handle);
  r[kSnmAtOptions + 1] = 1;
}

}  // namespace

void SnmEnd() {
  if (SnmIsOpen()) SnmStop();
  for (int pass = 0; pass < 3; ++pass) {
    const bool final = pass == 2;
    const DWORD postLimit = final ? 10 : 100;
    DWORD lastHandle = 0;
    DWORD sameCount = 0;
    std::vector<DWORD> skipped;
    SnmLock();
    for (;;) {
      // The next table block still to act on.
      QtlLayer1Params* layer1 = Layer1();
      SnmBlock* block = nullptr;
      Q3HlpSemLock(kSemLineTable);
      for (WORD i = 0; layer1 && layer1->lineTable && i < layer1->lineCount && !block; ++i) {
        SnmBlock* b = SnmBlockOf(layer1->lineTable[i].cb);
        if (b && std::find(skipped.begin(), skipped.end(), b->handle) == skipped.end()) block = b;
      }
      Q3HlpSemUnlock(kSemLineTable);
      if (!block) break;
      if (block->handle == lastHandle) {
        if (++sameCount >= kEndSameBlockLimit) {
          skipped.push_back(block->handle);
          sameCount = 0;
          continue;
        }
      } else {
        lastHandle = block->handle;
        sameCount = 0;
      }
      const BYTE state = block->cb.state;
      if (block->owner && block->owner->postExecuting && sameCount < postLimit) {
        QtlLogPrintf(" pQ0Cb=%p EndWtOwInPost ", static_cast<void*>(&block->cb));
        EndWait();
      } else if (block->owner && block->owner->inUse) {
        QtlLogPrintf(" pQ0Cb=%p EndWtOwInUse ", static_cast<void*>(&block->cb));
        EndWait();
      } else if (state > kQ0CbStatClosed) {
        QtlLogPrintf(" pQ0Cb=%p EndWtBadState ", static_cast<void*>(&block->cb));
        EndWait();
      } else if (state == kQ0CbStatFree || state == kQ0CbStatPool) {
        Q3HlpSemLock(kSemLineTable);
        if (Cb0tEntry* e = Q1xSearchCB0T(kCb0tSearchBlock, 0, &block->cb)) *e = Cb0tEntry{};
        Q3HlpSemUnlock(kSemLineTable);
        SnmFreeBlock(block);
      } else if (state == kQ0CbStatOpen || state == kQ0CbStatHangingUp ||
                 state == kQ0CbStatHungUp) {
        EndWait();
      } else if (state == kQ0CbStatClosed) {
        if (!SnmOpenOrStopping() || sameCount >= postLimit) {
          Q3HlpSemLock(kSemLineTable);
          if (Cb0tEntry* e = Q1xSearchCB0T(kCb0tSearchBlock, 0, &block->cb)) *e = Cb0tEntry{};
          Q3HlpSemUnlock(kSemLineTable);
          SnmFreeBlock(block);
        } else {
          EndWait();
        }
      } else {
        // States 3 to 8: the hang-up post deletes the block.
        if (block->owner) PendDelete(block);
        SnmUnlock();
        Q1HangUp(&block->cb);
        SnmLock();
        // The line left the table with its hang-up; its post finishes the block.
        skipped.push_back(block->handle);
      }
    }
    SnmUnlock();
    (void)final;
  }
  // Spares waiting on the release list are in no table; the passes above never see them.
  SnmLock();
  SnmFreeAutomaticBlocks();
  SnmUnlock();
}

DWORD SnmBlockCountForTest() {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  return static_cast<DWORD>(g_blocks.size());
}

void SnmSetDeleteTriesForTest(DWORD tries) { g_deleteTries = tries == 0 ? kDeleteTries : tries; }
