#include "lib/qtl/qtl_snm.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_adler32.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/q3hlp_thread.h"
#include "lib/base/q3hlp_tick.h"
#include "lib/base/qtl_trace.h"
#include "lib/qtl/qtl2_engine.h"
#include "lib/qtl/qtl2_request.h"
#include "lib/qtl/qtl2_upper.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_q0.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_snm_blocks.h"
#include "lib/qtl/qtl_snm_posts.h"
#include "lib/qtl/qtl_testing.h"

QtlAddr SnmGetAddr(const BYTE* r, std::size_t at) {
  QtlAddr a;
  a.net = r[at];
  a.port = r[at + 1];
  std::memcpy(a.node, r + at + 2, 6);
  return a;
}

void SnmPutAddr(BYTE* r, std::size_t at, const QtlAddr& a) {
  r[at] = a.net;
  r[at + 1] = a.port;
  std::memcpy(r + at + 2, a.node, 6);
}

namespace {

constexpr DWORD kFilterEntries = 256;
constexpr DWORD kFilterHeads = 1021;
constexpr std::size_t kKeySize = 14;
constexpr std::size_t kKeySumAt = 8;
constexpr WORD kNoSlotLeft = 249;

struct FilterEntry {
  BYTE key[kKeySize];
  WORD next;       // 1-based, 0 = end of chain
  DWORD expiry;    // 0 while the request runs; then the tick at which it leaves
};

DWORD KeySum(const BYTE* key) { return KxLoadLe32(key + kKeySumAt); }

// One request on its way through the manager: a whole 508-byte record to work on, and the
// RPC layer's buffer that the answer goes back into.
struct Job {
  BYTE record[kSnmRecordSize];
  BYTE* original;
  DWORD originalLength;
  BYTE key[kKeySize];
  bool remote;
};

struct SnmState {
  std::atomic<bool> open{false};
  std::atomic<bool> stopping{false};
  DWORD stopSlot = 0;
  std::atomic<LONG> inProgress{0};
  std::atomic<LONG> threads{0};
  OsLock lock{};
  OsLock filterLock{};
  FilterEntry filter[kFilterEntries]{};
  WORD heads[kFilterHeads]{};
  DWORD lastFilled = kFilterEntries - 1;
  DWORD holdMs = kSnmFilterHoldMs;

  // The worker pool.
  std::mutex poolMutex;
  std::condition_variable poolWake;
  std::condition_variable poolIdle;
  std::deque<Job*> queue;
  DWORD workersWanted = kSnmWorkerCount;
  DWORD workersLive = 0;
  bool poolStop = false;
};

SnmState g_snm;

bool OpenOrStopping() { return g_snm.open.load() || g_snm.stopping.load(); }

// ---- the duplicate filter ----

DWORD HeadOf(const BYTE* key) { return KeySum(key) % kFilterHeads; }

// Removes an entry from its chain and frees it (filter lock held).
void Unlink(DWORD index) {
  FilterEntry& e = g_snm.filter[index];
  if (KeySum(e.key) == 0) return;
  WORD* link = &g_snm.heads[HeadOf(e.key)];
  for (DWORD steps = 0; *link != 0 && steps < kFilterEntries; ++steps) {
    if (*link == index + 1) {
      *link = e.next;
      break;
    }
    link = &g_snm.filter[*link - 1].next;
  }
  e = FilterEntry{};
}

// The entry that holds `key`, or -1 (filter lock held). An answered request whose hold ran
// out leaves the filter here.
LONG Find(const BYTE* key) {
  const DWORD now = Q3HlpGetTickTime();
  WORD at = g_snm.heads[HeadOf(key)];
  for (DWORD steps = 0; at != 0 && steps < kFilterEntries; ++steps) {
    FilterEntry& e = g_snm.filter[at - 1];
    const WORD next = e.next;
    if (std::memcmp(e.key, key, kKeySize) == 0) {
      if (e.expiry != 0 && static_cast<LONG>(now - e.expiry) >= 0) {
        Unlink(at - 1);
        return -1;
      }
      return at - 1;
    }
    at = next;
  }
  return -1;
}

bool FilterHolds(const BYTE* key) {
  if (!OpenOrStopping()) return true;
  OsLock2Enter(&g_snm.filterLock);
  const bool held = Find(key) >= 0;
  OsLock2Leave(&g_snm.filterLock);
  return held;
}

// False when the key is already there.
bool FilterEnter(const BYTE* key) {
  OsLock2Enter(&g_snm.filterLock);
  if (Find(key) >= 0) {
    OsLock2Leave(&g_snm.filterLock);
    return false;
  }
  DWORD index = (g_snm.lastFilled + 1) % kFilterEntries;
  bool found = false;
  for (DWORD i = 0; i < kFilterEntries; ++i) {
    const DWORD at = (g_snm.lastFilled + 1 + i) % kFilterEntries;
    if (KeySum(g_snm.filter[at].key) == 0) {
      index = at;
      found = true;
      break;
    }
  }
  if (!found) Unlink(index);
  FilterEntry& e = g_snm.filter[index];
  std::memcpy(e.key, key, kKeySize);
  e.expiry = 0;
  WORD& head = g_snm.heads[HeadOf(key)];
  e.next = head;
  head = static_cast<WORD>(index + 1);
  g_snm.lastFilled = index;
  OsLock2Leave(&g_snm.filterLock);
  return true;
}

// The request was answered: it stays for the hold time so that repeats get empty answers.
void FilterAnswered(const BYTE* key) {
  OsLock2Enter(&g_snm.filterLock);
  const LONG at = Find(key);
  if (at >= 0) {
    if (!OpenOrStopping() || g_snm.holdMs == 0) {
      Unlink(static_cast<DWORD>(at));
    } else {
      DWORD expiry = Q3HlpGetTickTime() + g_snm.holdMs;
      if (expiry == 0) expiry = 1;
      g_snm.filter[at].expiry = expiry;
    }
  }
  OsLock2Leave(&g_snm.filterLock);
}

void FilterClear() {
  OsLock2Enter(&g_snm.filterLock);
  std::fill(std::begin(g_snm.filter), std::end(g_snm.filter), FilterEntry{});
  std::fill(std::begin(g_snm.heads), std::end(g_snm.heads), WORD{0});
  g_snm.lastFilled = kFilterEntries - 1;
  OsLock2Leave(&g_snm.filterLock);
}

DWORD RequestLength(const BYTE* request) {
  return kQtlLongHeaderSize + KxLoadLe16(request + kSnmAtPayloadLength);
}

void BuildKey(const BYTE* request, BYTE* key) {
  std::memcpy(key, request + kSnmAtSource, 8);
  const DWORD length = RequestLength(request);
  DWORD sum = 0xFF00FF;
  // The record is at most 508 bytes on the wire; a claimed longer one is summed in parts.
  for (DWORD done = 0; done < length;) {
    const DWORD part = std::min<DWORD>(length - done, 0xFFFF);
    sum = Q3HlpAdler32(sum, request + done, static_cast<std::uint16_t>(part));
    done += part;
  }
  sum += 1;
  if (sum == 0) sum = 1;  // 0 marks a free entry
  KxStoreLe32(key + kKeySumAt, sum);
  key[12] = request[kSnmAtSubId];
  key[13] = request[kSnmAtCommand];
}

// ---- answering ----

// Puts the work record back into the caller's buffer (never past its length) and answers.
void Answer(Job* job) {
  const DWORD room = std::min<DWORD>(job->originalLength, kSnmRecordSize);
  const WORD asked = KxLoadLe16(job->original + kSnmAtPayloadLength);
  const WORD answered = KxLoadLe16(job->record + kSnmAtPayloadLength);
  std::memcpy(job->original, job->record, room);
  // An answer may not be longer than its request: the RPC layer would drop it.
  KxStoreLe16(job->original + kSnmAtPayloadLength, std::min(asked, answered));
  SnmReply(job->original);
}

bool IsGateway() {
  const QtlTransportParams* p = QtlParams();
  return p && p->layer1.serverMode != 0 && p->sessionConfig == 0;
}

// The handle part of both dispatchers' trace.
void TraceHandle(const BYTE* record, int badMark) {
  const DWORD handle = KxLoadLe32(record + kSnmAtHandle);
  if (handle != 0) {
    Q3HlpSemLock(kSemLineTable);
    BYTE kind = 0;
    SnmBlock* block = SnmFindPoolEntry(handle, &kind);
    if (block) {
      QtlLogPrintf(" pQ0Cb=%p Prot=%s ", static_cast<void*>(&block->cb),
                   QtlProtocolName(block->cb.protocol));
    } else {
      QtlLogPrintf("\r\n***SNM Called with bad pQ0Cb(%p), watch the error handling#%u*** ",
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle)),
                   static_cast<DWORD>(badMark));
    }
    Q3HlpSemUnlock(kSemLineTable);
  } else {
    QtlLogPrintf(" Prot=%s ", QtlProtocolName(record[kSnmAtProtocol]));
  }
}

// The checks both dispatchers start with; kSnmSecondPhase when they pass, 0xFFFE when the
// request is too short for any result.
constexpr WORD kNoResult = 0xFFFE;
WORD CommonChecks(BYTE* record, bool remote, int badMark) {
  const WORD payload = KxLoadLe16(record + kSnmAtPayloadLength);
  if (payload < kSnmMinAnswerPayload) return kNoResult;
  if (payload < kSnmMinPayload) return kSnmBadRequest;
  if (remote && !IsGateway()) {
    QtlLogText(" SNM reject, this is not a gateway! ");
    return kSnmNotAllowed;
  }
  if (!OpenOrStopping()) return kSnmNotOpen;
  if (record[kSnmAtVersion] > 1) {
    record[kSnmAtVersion] = 1;
    return kSnmBadRequest;
  }
  TraceHandle(record, badMark);
  return kSnmSecondPhase;
}

bool FirstPhaseDispatch(BYTE* record, bool remote) {
  const BYTE command = record[kSnmAtCommand];
  QtlLogText2("\r\n[Q3 SNMPre: CMD=", QtlSnmCommandName(command));
  QtlLogPrintf(" Q0CbId=%08X", KxLoadLe32(record + kSnmAtHandle));
  WORD rc = CommonChecks(record, remote, remote ? 2 : 0);
  if (rc == kNoResult) {
    QtlLogText("\r\nSNMPre Q3] ");
    return false;
  }
  if (rc == kSnmSecondPhase) {
    switch (command) {
      case kSnmCmdCreate:
      case kSnmCmdDelete:
        rc = remote ? kSnmNotAllowed : kSnmSecondPhase;
        break;
      case kSnmCmdCall:
      case kSnmCmdListen:
        rc = Q3SnmCallPreChk(record, remote);
        break;
      case kSnmCmdHangUp:
        rc = SnmHangUpPreChk(record, remote);
        break;
      case kSnmCmdInfo:
        rc = SnmInfo(record, remote);
        break;
      case kSnmCmdCallDevGroup:
        rc = Q3SnmCallDevGroupPreChk(record, remote);
        break;
      default:
        rc = kSnmNotAllowed;
        break;
    }
  }
  if (rc >= kSnmSecondPhase) {
    QtlLogText("\r\nSNMPre Q3] ");
    return true;
  }
  KxStoreLe16(record + kSnmAtResult, rc);
  QtlLogPrintf(" SNMPre rc=0x%04X", static_cast<DWORD>(rc));
  QtlLogText("\r\nSNMPre Q3] ");
  return false;
}

void MainDispatch(BYTE* record, bool remote) {
  const BYTE command = record[kSnmAtCommand];
  QtlLogText2("\r\n[Q3 SNM: CMD=", QtlSnmCommandName(command));
  QtlLogPrintf(" Q0CbId=%08X", KxLoadLe32(record + kSnmAtHandle));
  WORD rc = CommonChecks(record, remote, remote ? 3 : 1);
  if (rc == kNoResult) {
    QtlLogText("\r\nSNM Q3] ");
    return;
  }
  if (rc == kSnmSecondPhase) {
    switch (command) {
      case kSnmCmdCreate:
        rc = remote ? kSnmNotAllowed : SnmCreate(record);
        break;
      case kSnmCmdCall:
      case kSnmCmdListen:
        rc = remote ? Q3SnmCallRemote(record) : Q3SnmCall(record);
        break;
      case kSnmCmdHangUp:
        rc = SnmHangUp(record, remote);
        break;
      case kSnmCmdDelete:
        rc = remote ? kSnmNotAllowed : SnmDelete(record);
        break;
      case kSnmCmdInfo:
        rc = SnmInfo(record, remote);
        break;
      case kSnmCmdCallDevGroup:
        rc = Q3SnmCallDevGroup(record, remote);
        break;
      default:
        rc = kSnmNotAllowed;
        break;
    }
  }
  KxStoreLe16(record + kSnmAtResult, rc);
  QtlLogPrintf(" SNM rc=0x%04X", static_cast<DWORD>(rc));
  QtlLogText("\r\nSNM Q3] ");
}

// ---- the second phase ----

void RunJob(Job* job) {
  BYTE* record = job->record;
  switch (record[kSnmAtSubId]) {
    case kSnmSubRequest:
      SnmLock();
      if (job->remote) {
        SnmMainRemote(record);
      } else {
        SnmMainLocal(record);
      }
      SnmUnlock();
      break;
    case kSnmSubOwnerPost:
    case kSnmSubModemPost:
      if (job->remote) {
        SnmOwnerPostRemote(record);
      } else {
        SnmOwnerPostLocal(record);
      }
      break;
    default:
      KxStoreLe16(record + kSnmAtPayloadLength, 0);
      break;
  }
  Answer(job);
  g_snm.inProgress.fetch_sub(1);
  FilterAnswered(job->key);
  g_snm.threads.fetch_sub(1);
  delete job;
}

void Worker(void*) {
  std::unique_lock<std::mutex> lock(g_snm.poolMutex);
  for (;;) {
    g_snm.poolWake.wait(lock, [] { return g_snm.poolStop || !g_snm.queue.empty(); });
    if (g_snm.queue.empty()) break;  // stopping, and nothing left to run
    Job* job = g_snm.queue.front();
    g_snm.queue.pop_front();
    lock.unlock();
    RunJob(job);
    lock.lock();
  }
  --g_snm.workersLive;
  g_snm.poolIdle.notify_all();
}

void StartWorkers() {
  std::lock_guard<std::mutex> lock(g_snm.poolMutex);
  g_snm.poolStop = false;
  for (DWORD i = 0; i < g_snm.workersWanted; ++i) {
    ++g_snm.workersLive;
    if (Q3HlpBeginThread(Worker, 8192, nullptr, 0) == -1) {
      --g_snm.workersLive;
      QtlLogText("\r\nSNM: Could not spawn thread, RPC in foreground! ");
      break;
    }
  }
}

void StopWorkers() {
  std::unique_lock<std::mutex> lock(g_snm.poolMutex);
  g_snm.poolStop = true;
  g_snm.poolWake.notify_all();
  g_snm.poolIdle.wait(lock, [] { return g_snm.workersLive == 0; });
}

// Hands the job to a worker; false when there is none or the queue is at its bound.
bool Enqueue(Job* job) {
  std::lock_guard<std::mutex> lock(g_snm.poolMutex);
  if (g_snm.workersLive == 0 || g_snm.poolStop || g_snm.queue.size() >= kSnmWorkQueueBound)
    return false;
  g_snm.queue.push_back(job);
  g_snm.poolWake.notify_one();
  return true;
}

struct LockInit {
  LockInit() {
    OsLockInit(&g_snm.lock);
    OsLockInit(&g_snm.filterLock);
  }
};
LockInit g_lockInit;

}  // namespace

// ---- state ----

WORD SnmOpen() {
  // A second open would leak the first one's slot and workers.
  if (g_snm.stopSlot != 0) return 0;
  const std::uint32_t slot = SemAlloc();
  if (slot == 0) return kNoSlotLeft;
  Q3HlpSemLock(slot);
  g_snm.stopSlot = slot;
  FilterClear();
  g_snm.stopping = false;
  g_snm.open = true;
  StartWorkers();
  return 0;
}

void SnmStop() {
  g_snm.stopping = true;
  g_snm.open = false;
}

void SnmClose() {
  g_snm.open = false;
  g_snm.stopping = false;
  while (g_snm.inProgress.load() != 0 || g_snm.threads.load() != 0) {
    if (g_snm.stopSlot != 0) {
      Q3HlpSemUnlock(g_snm.stopSlot);
      Q3HlpSemLock(g_snm.stopSlot);
    }
    OsSleep(10);
  }
  StopWorkers();
  FilterClear();
  if (g_snm.stopSlot != 0) {
    Q3HlpSemUnlock(g_snm.stopSlot);
    SemFree(g_snm.stopSlot);
    g_snm.stopSlot = 0;
  }
}

bool SnmIsOpen() { return g_snm.open.load(); }
bool SnmOpenOrStopping() { return OpenOrStopping(); }
void SnmLock() { OsLock2Enter(&g_snm.lock); }
void SnmUnlock() { OsLock2Leave(&g_snm.lock); }

// ---- the service ----

void SnmReply(BYTE* request) {
  QtlDcb dcb{};
  dcb.command = kQtlCmdReplyProc;
  dcb.data = request;
  dcb.length = static_cast<WORD>(RequestLength(request));
  const BYTE rc = QTL2c(&dcb);
  if (rc == kQtlRcOk || rc == kQtlRcPending) QtlWaitCommandDone(&dcb);
}

bool SnmFirstPhaseLocal(BYTE* record) {
  switch (record[kSnmAtSubId]) {
    case kSnmSubRequest: {
      SnmLock();
      const bool next = FirstPhaseDispatch(record, false);
      SnmUnlock();
      return next;
    }
    case kSnmSubOwnerPost:
    case kSnmSubModemPost:
      return SnmOwnerPostCheck(record, false);
    default:
      KxStoreLe16(record + kSnmAtPayloadLength, 0);
      return false;
  }
}

bool SnmFirstPhaseRemote(BYTE* record) {
  switch (record[kSnmAtSubId]) {
    case kSnmSubRequest: {
      SnmLock();
      const bool next = FirstPhaseDispatch(record, true);
      SnmUnlock();
      return next;
    }
    case kSnmSubOwnerPost:
    case kSnmSubModemPost:
      return SnmOwnerPostCheck(record, true);
    default:
      KxStoreLe16(record + kSnmAtPayloadLength, 0);
      return false;
  }
}

void SnmMainLocal(BYTE* record) { MainDispatch(record, false); }
void SnmMainRemote(BYTE* record) { MainDispatch(record, true); }

void SnmRpcRequest(BYTE* request) {
  if (!request) return;
  Job* job = new (std::nothrow) Job;
  if (!job) {
    // Without room for the work record the request can only be answered empty.
    KxStoreLe16(request + kSnmAtPayloadLength, 0);
    SnmReply(request);
    return;
  }
  job->original = request;
  job->originalLength = RequestLength(request);
  std::memset(job->record, 0, sizeof job->record);
  std::memcpy(job->record, request, std::min<DWORD>(job->originalLength, kSnmRecordSize));
  if (job->originalLength > kSnmRecordSize)
    KxStoreLe16(job->record + kSnmAtPayloadLength, kSnmFullPayload);
  job->remote = request[kSnmAtSource] != kSnmLocalNet;
  BuildKey(request, job->key);

  if (FilterHolds(job->key)) {
    KxStoreLe16(job->record + kSnmAtPayloadLength, 0);
    Answer(job);
    delete job;
    return;
  }
  const bool next = job->remote ? SnmFirstPhaseRemote(job->record) : SnmFirstPhaseLocal(job->record);
  if (!next) {
    Answer(job);
    delete job;
    return;
  }
  if (!OpenOrStopping()) {
    KxStoreLe16(job->record + kSnmAtResult, kSnmNotOpen);
    Answer(job);
    delete job;
    return;
  }
  if (!FilterEnter(job->key)) {
    KxStoreLe16(job->record + kSnmAtPayloadLength, 0);
    Answer(job);
    delete job;
    return;
  }
  g_snm.inProgress.fetch_add(1);
  g_snm.threads.fetch_add(1);
  if (!Enqueue(job)) {
    QtlLogText("\r\nSNM: Could not spawn thread, RPC in foreground! ");
    RunJob(job);
  }
}

void SnmSetWorkerCountForTest(DWORD count) { g_snm.workersWanted = count; }
void SnmSetFilterHoldForTest(DWORD milliseconds) {
  g_snm.holdMs = milliseconds == 0 ? kSnmFilterHoldMs : milliseconds;
}
DWORD SnmQueuedForTest() {
  std::lock_guard<std::mutex> lock(g_snm.poolMutex);
  return static_cast<DWORD>(g_snm.queue.size());
}
DWORD SnmInProgressForTest() { return static_cast<DWORD>(g_snm.inProgress.load()); }

void QtlSnmInstall() {
  QtlUpper()->snmStop = SnmStop;
  QtlUpper()->snmEnd = SnmEnd;
}
