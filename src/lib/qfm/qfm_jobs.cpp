#include "lib/qfm/qfm_jobs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl_dcb.h"

namespace {

std::atomic<const QfmJobHooks*> g_hooks{nullptr};

const QfmJobHooks* Hooks() { return g_hooks.load(std::memory_order_acquire); }

bool In(WORD command, std::initializer_list<WORD> list) {
  for (WORD c : list)
    if (c == command) return true;
  return false;
}

// Answers of the peer that go to the user side as they are.
bool IsPeerAnswer(WORD c) { return In(c, {38, 41, 44, 46, 48, 50, 52, 55, 57, 59, 61, 63, 97}); }

// Records for the job's dispatcher.
bool IsForDispatcher(WORD c) {
  return In(c, {39, 42, 43, 45, 47, 49, 51, 53, 54, 56, 58, 60, 62, 96}) || (c >= 64 && c <= 85);
}

void FreeJob(QfmTransferSession* job) {
  if (const QfmJobHooks* hooks = Hooks(); hooks && hooks->release) hooks->release(job);
  delete[] job->recordBuffer;
  delete job;
}

// Appends a record (header and payload) to the job's record buffer; false when it has no
// room for it.
bool AppendRecord(QfmTransferSession* s, const BYTE* record, DWORD bytes) {
  if (bytes < kQfmRecordHeaderSize || s->recordLength + bytes > kQfmSessionRecordBytes) {
    QtlLogPrintf("\nQFM: job record buffer full: have=%u adding=%u ", static_cast<unsigned>(s->recordLength),
                 static_cast<unsigned>(bytes));
    return false;
  }
  std::memcpy(s->recordBuffer + s->recordLength, record, bytes);
  s->recordLength += bytes;
  return true;
}

// Moves the records the slot control took into the record buffer, as many as it has room
// for; the rest wait, in order, for the next step.
void TakeSlotRecords(QfmTransferSession* s) {
  std::vector<BYTE> taken;
  {
    std::lock_guard<std::mutex> hold(s->slotLock);
    taken.swap(s->slotRecords);
  }
  std::size_t at = 0;
  while (at + kQfmRecordHeaderSize <= taken.size()) {
    const DWORD bytes = kQfmRecordHeaderSize + KxLoadLe16(taken.data() + at + 2);
    if (s->recordLength + bytes > kQfmSessionRecordBytes || !AppendRecord(s, taken.data() + at, bytes)) break;
    at += bytes;
  }
  if (at == taken.size()) return;
  {
    std::lock_guard<std::mutex> hold(s->slotLock);
    s->slotRecords.insert(s->slotRecords.begin(), taken.begin() + static_cast<std::ptrdiff_t>(at), taken.end());
  }
  s->slotRecordPending.store(true);
  QfmExecObjWake(s->exec);
}

void SendEnd(QfmTransferSession* s) { QfmExecSend(s, 4, nullptr, 0); }

// The peer's session-start answer.
void TakeSessionStart(QfmTransferSession* s, const QfmWireRecord& record) {
  std::memset(s->peerInfo, 0, sizeof s->peerInfo);
  std::memcpy(s->peerInfo, record.payload, record.length < kQfmPeerInfoBytes ? record.length : kQfmPeerInfoBytes);
  QfmRecSessionStart start;
  std::memcpy(&start, record.payload, record.length < sizeof start ? record.length : sizeof start);
  s->peerInfoWord = start.three;
  if (start.role != kQfmRoleJob) {
    QfmCommError(s, 8, 0);
    return;
  }
  s->started = true;
  QfmRecWord id;
  id.value = s->jobId;
  // Record 4 behind it sends the id at once: the peer's answers carry it.
  if (s->comm && CommObjAddSndBuffer(s->comm, kQfmCmdJobWord, &id, sizeof id) == 0)
    CommObjAddSndBuffer(s->comm, kQfmCmdFlush, nullptr, 0);
  BYTE started[44] = {};
  KxStoreLe32(started, s->jobId);
  std::memcpy(started + 4, s->peerInfo, kQfmPeerInfoBytes);
  KxStoreLe32(started + 36, s->peerInfoWord);
  QfmExecSend(s, kQfmCmdNewJob, started, sizeof started);
  SendEnd(s);
}

}  // namespace

void QfmSetJobHooks(const QfmJobHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

bool QfmSlotCreate(QfmTransferSession** slot, const BYTE* record) {
  if (!slot || !record) return false;
  const WORD length = KxLoadLe16(record + 2);
  if (length < sizeof(QfmSlotCreateRecord)) return false;
  QfmSlotCreateRecord create;
  std::memcpy(&create, record + kQfmRecordHeaderSize, sizeof create);
  auto* job = new (std::nothrow) QfmTransferSession();
  if (!job) return false;
  job->recordBuffer = new (std::nothrow) BYTE[kQfmSessionRecordBytes]();
  if (!job->recordBuffer) {
    FreeJob(job);
    return false;
  }
  job->localCallBack = create.callBack;
  job->localArgument = create.argument;
  job->jobId = create.jobId;
  job->localPeer = create.localPeer;
  job->role = kQfmRoleJob;
  job->slotInUse = true;
  QfmSessionListInsert(job);
  *slot = job;
  return true;
}

void QfmSlotControl(QfmTransferSession** slot, const BYTE* record) {
  if (!slot || !*slot || !record) return;
  QfmTransferSession* job = *slot;
  const WORD command = KxLoadLe16(record);
  const WORD length = KxLoadLe16(record + 2);
  const BYTE* payload = record + kQfmRecordHeaderSize;
  if (command == 33) {
    char peer[kQfmJobStartNameBytes + 1] = {};
    std::memcpy(peer, payload, length < kQfmJobStartNameBytes ? length : kQfmJobStartNameBytes);
    const BYTE compression = length > kQfmJobStartCompressionAt ? payload[kQfmJobStartCompressionAt] : 0;
    // A key handle names a key of this process: a peer elsewhere could name one that
    // belongs to another connection.
    DWORD key = length >= kQfmJobStartKeyAt + 4 ? KxLoadLe32(payload + kQfmJobStartKeyAt) : 0;
    if (key != 0 && !job->localPeer) {
      QtlLogText("\r\nQFM: job start from a remote session names a key handle, not used ");
      key = 0;
    }
    const DWORD flags = length >= kQfmJobStartFlagsAt + 4 ? KxLoadLe32(payload + kQfmJobStartFlagsAt) : 0;
    job->compression = compression;
    job->exec = QfmExecObjCreate(CMExec, job, nullptr, 0);
    if (!job->exec || !QfmCommCreate(&job->comm, CMCtrlP, peer, compression, key, job, flags)) {
      QtlLogText("\r\nQFM: job start failed ");
      QfmExecObjStop(job->exec);
      job->exec = nullptr;
      QfmSessionListRemove(job);
      FreeJob(job);
      *slot = nullptr;
      return;
    }
    CommObjTimeoutAdd(job->comm, job->exec);
    return;
  }
  if (command == 36) {
    QtlLogText(" QFM:FCMD_HANGUP ");
    QfmJobCleanup(job, job, false);
    // The thread first: no step runs while the comm object goes.
    QfmExecObjStop(job->exec);
    job->exec = nullptr;
    if (job->comm) {
      CommObjTimeoutRemove(job->comm);
      QfmCommClose(job->comm);
      job->comm = nullptr;
    }
    QfmSessionListRemove(job);
    FreeJob(job);
    *slot = nullptr;
    return;
  }
  if (command == 32) return;
  const DWORD bytes = kQfmRecordHeaderSize + length;
  if (bytes > kQfmSlotRecordBytes) {
    QtlLogPrintf("\nQFM: job record %u of %u bytes dropped ", static_cast<unsigned>(command),
                 static_cast<unsigned>(bytes));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(job->slotLock);
    job->slotRecords.insert(job->slotRecords.end(), record, record + bytes);
  }
  job->slotRecordPending.store(true);
  QfmExecObjWake(job->exec);
}

void CMCtrlP(QfmCommObj* comm, QtlDcb* block) {
  QtlLogText(" QFM:CMCtrlP ");
  auto* s = static_cast<QfmTransferSession*>(comm->ownerArg);
  if (!s) return;
  if (block == &comm->send.dcb) {
    s->dataSent.store(true);
  } else if (block == &comm->receive.dcb) {
    if (s->dataReceived.exchange(true)) QtlLogText(" qfmqfmqfm !!!! pCmgr->ProcessRcv SHOULD NOT BE TRUE !!!! ");
  } else if (block == &comm->notice.dcb) {
    BYTE none = 0;
    s->commEnded.compare_exchange_strong(none, QfmCommBlockRc(block));
  }
  QtlLogText(" QFM:CMPFor ");
  QfmExecObjWake(s->exec);
}

void CMExec(void* argument) {
  auto* s = static_cast<QfmTransferSession*>(argument);
  QtlLogText(" QFM:CMExec B ");
  QfmCommObj* comm = s->comm;
  bool failed = false;
  auto fail = [&](BYTE code, bool cleanup) {
    QfmCommError(s, kQfmCommError, code);
    if (cleanup) {
      QtlLogPrintf("\nQFM:CMExec cleanup Rc=%02X ", static_cast<unsigned>(code));
      QfmJobCleanup(s, s, false);
    }
    s->keptFailure = code ? code : kQfmCommError;
    failed = true;
  };
  if (comm && s->keptFailure == 0) {
    if (const BYTE ended = s->commEnded.exchange(0); ended != 0) fail(ended, true);
  }
  if (comm && !failed && s->keptFailure == 0 && s->dataSent.exchange(false)) {
    const QtlDcb& b = comm->send.dcb;
    const BYTE rc = QfmCommBlockRc(&b);
    if (rc == kQtlRcPending) {
      // The send that woke the step was followed by the next one, on its way now: that one
      // went out only because the one before it succeeded, and it wakes the step itself.
    } else if (rc != 0) {
      fail(rc, false);
    } else if (b.command == kQtlCmdCallRemoteProc) {
      QfmCommCall(comm);
    } else if (b.command == kQtlCmdCall) {
      QfmCommSetStreamOptions(comm);
      if (const BYTE code = QfmCommSetupStreams(comm, false); code != 0) fail(code, false);
    } else if (b.command == kQtlCmdStreamAlloc) {
      QfmCommSendStart(comm, kQfmRoleJob, s->compression);
    }
  }
  if (comm && !failed && s->keptFailure == 0 && s->dataReceived.exchange(false)) {
    const QtlDcb& r = comm->receive.dcb;
    const BYTE rc = QfmCommBlockRc(&r);
    if (rc >= 1 && rc <= 254) {
      QtlLogText("\nQFM:CMExec cleanup ");
      fail(rc, true);
    } else if (r.command == kQtlCmdStreamAlloc) {
      QfmCommReceive(comm);
    } else if (r.command == kQtlCmdReceive) {
      const WORD bytes = QfmCommReceivedBytes(comm);
      if (!AppendRecord(s, comm->receiveBuffer, bytes)) {
        fail(kQfmCommError, true);
      } else {
        QfmCommReceive(comm);
      }
    }
  }
  if (!failed) {
    if (s->keptFailure != 0) {
      QtlLogPrintf("\nQFM:CMExec fail Rc=%02X ", static_cast<unsigned>(s->keptFailure));
    } else {
      if (comm && comm->idleMark.load()) QfmCommFlushIdle(comm);
      QfmJobRecordLoop(s);
    }
  }
  QtlLogText(" QFM:CMExec E ");
}

void QfmJobRecordLoop(QfmTransferSession* s) {
  const QfmJobHooks* hooks = Hooks();
  if (s->slotRecordPending.exchange(false)) TakeSlotRecords(s);
  auto* record = new (std::nothrow) QfmWireRecord();
  if (!record) return;
  const BYTE* at = s->recordBuffer;
  const BYTE* end = s->recordBuffer + s->recordLength;
  while (at && at + kQfmRecordHeaderSize <= end) {
    const BYTE* next = QfmRecordDecode(record, at, static_cast<std::size_t>(end - at), QfmRecordTable::kRequest, s);
    if (!next) {
      QtlLogText("\nQFM: job record not readable ");
      break;
    }
    const WORD c = record->command;
    if (c == 1) {
      TakeSessionStart(s, *record);
    } else if (c == 35) {
      QfmRecWord word;
      std::memcpy(&word, record->payload, record->length < sizeof word ? record->length : sizeof word);
      s->jobId = word.value;
    } else if (IsPeerAnswer(c) || c == 40) {
      if (c == 40 && s->jobState == 5 && hooks && hooks->cleanup) hooks->cleanup(s, false);
      QfmExecSend(s, c, record->payload, record->length);
      SendEnd(s);
    } else if (IsForDispatcher(c)) {
      if (hooks && hooks->dispatch)
        hooks->dispatch(s, at, static_cast<WORD>(next - at));
      else
        QtlLogPrintf("\nQFM: job record %u has no dispatcher ", static_cast<unsigned>(c));
    }
    at = next;
  }
  delete record;
  s->recordLength = 0;
  if (hooks && hooks->idle) hooks->idle(s);
  if (s->comm) CommObjSendBuffer(s->comm);
}

void QfmExecSend(QfmTransferSession* s, WORD command, const void* data, WORD length) {
  if (length > kQfmRecordPayloadMax) length = static_cast<WORD>(kQfmRecordPayloadMax);
  if (!s->localCallBack) {
    if (s->comm) CommObjAddSndBuffer(s->comm, command, data, length);
    return;
  }
  auto* record = new (std::nothrow) BYTE[kQfmSessionRecordBytes]();
  if (!record) return;
  KxStoreLe16(record, command);
  KxStoreLe16(record + 2, length);
  if (length) std::memcpy(record + kQfmRecordHeaderSize, data, length);
  s->localCallBack(s, record, s->localArgument);
  delete[] record;
}

void QfmCommError(QfmTransferSession* s, DWORD code, DWORD extendedCode) {
  char text[572];
  std::snprintf(text, sizeof text, "%s. %s : %u, %s : %u", "Communication Error", "Error code",
                static_cast<unsigned>(code), "Extended error code", static_cast<unsigned>(extendedCode));
  if (const QfmJobHooks* hooks = Hooks(); hooks && hooks->postAction) hooks->postAction(s, text);
  QtlLogText2("\nQFM: ", text);
  QfmRecStatus status;
  status.code = code;
  status.extendedCode = extendedCode;
  status.command = s->recordLength >= 2 ? KxLoadLe16(s->recordBuffer) : 0;
  status.jobId = s->jobId;
  QfmExecSend(s, kQfmCmdStatus, &status, sizeof status);
  SendEnd(s);
}

void QfmJobCleanup(QfmTransferSession*, QfmTransferSession* job, bool keep) {
  if (!job) return;
  if (const QfmJobHooks* hooks = Hooks(); hooks && hooks->cleanup) hooks->cleanup(job, keep);
}
