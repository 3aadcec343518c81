// The serving transfer sessions: one per open of the service, listening, then working on
// the records of one connection, and ended by a failed command, the peer's hang-up or the
// engine's shutdown.
//
// Every piece of work runs on the session's exec thread under the session's step lock;
// the comm object's call-back (FTSessP) only sets flags and wakes it. Whoever ends the
// session first sets `ending` under that lock, closes the comm object (after which no
// call-back reaches the session), stops the exec object and frees the session.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>
#include <set>

#include "lib/base/kx_wire_le.h"
#include "lib/base/q3hlp_sem.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_rights.h"
#include "lib/qfm/qfm_service.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl2_port.h"

namespace {

// The serving sessions alive, for the shutdown.
struct Registry {
  std::recursive_mutex lock;
  std::condition_variable_any changed;
  std::set<QfmTransferSession*> sessions;
};
Registry& Serving() {
  static Registry registry;
  return registry;
}

std::atomic<const FTRoleHandlers*> g_roleHandlers{nullptr};

QfmPeer PeerOf(const QfmTransferSession* session) {
  QfmPeer peer;
  peer.node[0] = session->peerNode[0];
  peer.node[1] = session->peerNode[1];
  peer.channel = session->comm != nullptr ? session->comm->channel : 0;
  return peer;
}

void ReleaseListen(QfmTransferSession* session) {
  if (session->listenCounted.exchange(false))
    QfmListenRelease(session->openerType, session->openerNode);
}

// Ends a session whose step lock the caller holds and whose `ending` it just set. Unlocks.
void EndLocked(QfmTransferSession* session, std::unique_lock<std::mutex>& step, BYTE code) {
  QtlLogPrintf("\r\n QFM:FTKillSession B >pTrans=0x%p> Rc=%02X>", static_cast<void*>(session),
               static_cast<unsigned>(code));
  if (const FTRoleHandlers* handlers = g_roleHandlers.load(); handlers && handlers->end)
    handlers->end(session);
  FTFreeComm(session);
  if (session->peerCounted) {
    session->peerCounted = false;
    QfmPeerSessionEnded(PeerOf(session));
  }
  if (session->role == kQfmRoleScript) {
    // Every job of the script session stops with it.
    BYTE stop[kQfmRecordHeaderSize] = {};
    KxStoreLe16(stop, kQfmCmdStopJob);
    for (QfmTransferSession*& slot : session->slots)
      if (slot != nullptr) QfmSlotControl(&slot, stop);
  }
  QfmExecObj* exec = session->exec;
  session->exec = nullptr;
  step.unlock();
  // From the session's own step this only marks the exec object, which frees itself as its
  // thread ends; from any other thread it waits for that.
  if (exec != nullptr) QfmExecObjStop(exec);
  QtlLogText(" QFM:FTKillSession E ");
  FTFreeSession(session);
}

// Ends the session unless somebody else does already.
void EndSession(QfmTransferSession* session, BYTE code) {
  std::unique_lock<std::mutex> step(session->stepLock);
  if (session->ending.exchange(true)) return;
  EndLocked(session, step, code);
}

// Status record 3 to the peer.
void SendStatus(QfmTransferSession* session, DWORD code, DWORD command, DWORD jobId) {
  QfmRecStatus status;
  status.code = code;
  status.command = command;
  status.jobId = jobId;
  CommObjAddSndBuffer(session->comm, kQfmCmdStatus, &status, sizeof status);
}

// A record a job of the script session sends back: it goes into the session's own batch.
void ScriptJobRecord(QfmTransferSession* job, const BYTE* record, void* argument) {
  (void)job;
  auto* session = static_cast<QfmTransferSession*>(argument);
  if (session == nullptr || session->comm == nullptr) return;
  const WORD command = KxLoadLe16(record);
  const WORD length = KxLoadLe16(record + 2);
  CommObjAddSndBuffer(session->comm, command, record + kQfmRecordHeaderSize, length);
  if (session->exec != nullptr) QfmExecObjWake(session->exec);
}

// What the script session's jobs put into its batch goes to the peer: their records come
// on the jobs' own threads and only wake the session, so a wake without a record of the
// peer's is one for them.
void ScriptSendBuffered(QfmTransferSession* session) {
  QfmCommObj* comm = session->comm;
  if (comm == nullptr) return;
  // Record 4 ends the batch.
  if (comm->batchBytes != 0) CommObjAddSndBuffer(comm, kQfmCmdFlush, nullptr, 0);
  CommObjSendBuffer(comm);
}

// The script-execution step (role 2): records from the peer on behalf of its jobs; a null
// record is one that could not be read.
void ScriptStep(QfmTransferSession* session, const QfmWireRecord* record, WORD command) {
  for (int i = 0; i < kQfmExecSlots; ++i) {
    QfmTransferSession* job = session->slots[i];
    if (job == nullptr || job->keptFailure == 0) continue;
    QtlLogPrintf("\n<XCtrl: Close trans #%d due to error %u(0x%x)\n", i,
                 static_cast<unsigned>(job->keptFailure), static_cast<unsigned>(job->keptFailure));
    BYTE stop[kQfmRecordHeaderSize] = {};
    KxStoreLe16(stop, kQfmCmdStopJob);
    QfmSlotControl(&session->slots[i], stop);
  }
  if (record == nullptr) {
    SendStatus(session, 2, command != 0 ? command : WORD{kQfmCmdNewJob}, 0);
  } else if (record->command == kQfmCmdNewJob) {
    int free = -1;
    for (int i = 0; i < kQfmExecSlots && free < 0; ++i)
      if (session->slots[i] == nullptr) free = i;
    bool started = false;
    if (free >= 0) {
      BYTE create[kQfmRecordHeaderSize + sizeof(QfmSlotCreateRecord)] = {};
      KxStoreLe16(create, 32);
      KxStoreLe16(create + 2, sizeof(QfmSlotCreateRecord));
      QfmSlotCreateRecord slot;
      slot.callBack = &ScriptJobRecord;
      slot.argument = session;
      slot.jobId = ++session->jobId;  // the script session numbers its jobs
      // Only a script session of this process may hand its jobs a key handle.
      slot.localPeer = session->callerIsLocal;
      std::memcpy(create + kQfmRecordHeaderSize, &slot, sizeof slot);
      if (QfmSlotCreate(&session->slots[free], create)) {
        session->slots[free]->rules = session->rules;
        QfmSlotControl(&session->slots[free], reinterpret_cast<const BYTE*>(record));
        started = session->slots[free] != nullptr;
      }
    }
    if (!started) SendStatus(session, 3, kQfmCmdNewJob, 0);
  } else if (record->command == kQfmCmdStopAllJobs) {
    BYTE stop[kQfmRecordHeaderSize] = {};
    KxStoreLe16(stop, kQfmCmdStopJob);
    for (QfmTransferSession*& slot : session->slots)
      if (slot != nullptr) QfmSlotControl(&slot, stop);
  } else {
    const DWORD jobId = record->length >= 4 ? KxLoadLe32(record->payload) : 0;
    QfmTransferSession** target = nullptr;
    for (QfmTransferSession*& slot : session->slots)
      if (slot != nullptr && slot->jobId == jobId) target = &slot;
    if (target != nullptr) {
      QfmSlotControl(target, reinterpret_cast<const BYTE*>(record));
    } else {
      SendStatus(session, 32, kQfmCmdNewJob, jobId);
    }
  }
  // What the step buffered goes out now.
  ScriptSendBuffered(session);
}

// One step with the step lock held.
void StepLocked(QfmTransferSession* session, std::unique_lock<std::mutex>& step) {
  QfmCommObj* comm = session->comm;
  if (session->killRequested.load()) {
    session->ending.store(true);
    EndLocked(session, step, session->killCode.load());
    return;
  }
  if (session->setupPending.exchange(false)) {
    const BYTE rc = QfmCommSetupStreams(comm, true);
    QtlLogPrintf("\r\n QFM:FTInitSession B <Retcode=%hu<", static_cast<unsigned short>(rc));
    if (rc != 0) {
      session->ending.store(true);
      EndLocked(session, step, rc);
      return;
    }
    CommObjTimeoutAdd(comm, session->exec);
  }
  if (session->dataReceived.exchange(false)) {
    session->rearm = true;
    // The directory enumeration a browse request left open ends with the next request
    // (the browse dispatch keeps it). The record is kept in its in-memory form; one that
    // cannot be read keeps its header alone, so that its command can be answered.
    const QfmWireRecord* decoded = QfmCommDecodeReceived(comm);
    session->decodeFailed = decoded == nullptr;
    if (decoded != nullptr) {
      std::memcpy(session->recordBuffer, decoded, kQfmRecordHeaderSize + decoded->length);
      session->recordLength = kQfmRecordHeaderSize + decoded->length;
    } else {
      const WORD received = QfmCommReceivedBytes(comm);
      std::memcpy(session->recordBuffer, comm->receiveBuffer,
                  received < kQfmRecordHeaderSize ? received : kQfmRecordHeaderSize);
      session->recordLength = received < kQfmRecordHeaderSize ? received : kQfmRecordHeaderSize;
    }
  }
  if (comm->idleMark.load()) QfmCommFlushIdle(comm);
  const WORD command = session->recordLength >= kQfmRecordHeaderSize
                           ? KxLoadLe16(session->recordBuffer)
                           : 0;
  const FTRoleHandlers* handlers = g_roleHandlers.load();
  if (session->recordLength == 0) {
    if (session->role == kQfmRoleScript) {
      ScriptSendBuffered(session);
    } else if (session->role != 0 && handlers != nullptr && handlers->idle != nullptr) {
      handlers->idle(session);
    }
    return;
  }
  const bool browseHandled = handlers != nullptr && handlers->browse != nullptr;
  if (session->rearm &&
      (command == kQfmCmdSessionStart || command == kQfmCmdIgnored || command == kQfmCmdFlush ||
       session->role != kQfmRoleBrowse || !browseHandled)) {
    session->rearm = false;
    QfmCommReceive(comm);
  }
  const auto* record = reinterpret_cast<const QfmWireRecord*>(session->recordBuffer);
  if (command == kQfmCmdSessionStart) {
    // A record 1 that cannot be read is left unanswered: the next record is awaited.
    if (!session->decodeFailed) FTGetInitInfo(session, record);
  } else if (command != kQfmCmdIgnored && command != kQfmCmdFlush) {
    // Record 4 only ends a batch: it is for no role.
    if (session->role == kQfmRoleScript) {
      ScriptStep(session, session->decodeFailed ? nullptr : record, command);
    } else {
      auto handler = session->role == kQfmRoleBrowse ? (handlers ? handlers->browse : nullptr)
                                                     : (handlers ? handlers->job : nullptr);
      if (!session->decodeFailed && handler != nullptr) {
        handler(session, record);
      } else {
        QtlLogPrintf("\r\n QFM:FTExec no handler for role %u cmd %u ",
                     static_cast<unsigned>(session->role), static_cast<unsigned>(command));
      }
    }
  } else if (session->role == kQfmRoleScript) {
    ScriptSendBuffered(session);
  } else if (session->role != 0 && handlers != nullptr && handlers->idle != nullptr) {
    // A wake-up that came with record 4 is still one for the role's work.
    handlers->idle(session);
  }
  if (!session->recordStands) session->recordLength = 0;
  session->recordStands = false;
}

}  // namespace

FTOpenResult FTOpenSession(const QfmOpenRequest& request, const BYTE answer[kQfmOpenParamsSize]) {
  // An open that makes no listening session gives its count back at once (no listen will
  // complete for it), or two failed opens would shut the machine out for good.
  auto* session = new (std::nothrow) QfmTransferSession();
  if (session == nullptr) {
    if (request.counted) QfmListenRelease(request.type, request.node);
    return FTOpenResult::kNoSession;
  }
  session->serving = true;
  session->openerType = request.type;
  std::memcpy(session->openerNode, request.node, sizeof session->openerNode);
  {
    std::lock_guard<std::recursive_mutex> hold(Serving().lock);
    Serving().sessions.insert(session);
  }
  // The listen's completion gives the machine's count back.
  session->listenCounted.store(request.counted);
  // Held while the comm object starts: a listen that fails at once reaches FTSessP before
  // QfmCommCreate returns, and is ended here.
  std::unique_lock<std::mutex> step(session->stepLock);
  if (!QfmCommCreate(&session->comm, &FTSessP, nullptr, 0, 0, session)) {
    step.unlock();
    FTFreeSession(session);
    return FTOpenResult::kNoComm;
  }
  std::memcpy(&session->comm->peerParams, request.params, kQfmOpenParamsSize);
  std::memcpy(&session->comm->ownParams, answer, kQfmOpenParamsSize);
  QfmSessionListInsert(session);
  if (session->killRequested.load() && !session->ending.exchange(true)) {
    EndLocked(session, step, session->killCode.load());
    return FTOpenResult::kNoComm;
  }
  return FTOpenResult::kOpened;
}

void FTSessP(QfmCommObj* comm, QtlDcb* block) {
  auto* session = comm != nullptr ? static_cast<QfmTransferSession*>(comm->ownerArg) : nullptr;
  if (session == nullptr || block == nullptr) return;
  const BYTE command = block->command;
  const BYTE rc = QfmCommBlockRc(block);
  if (command == kQtlCmdListenSpecific) ReleaseListen(session);
  if (rc != 0) {
    session->killCode.store(rc);
    session->killRequested.store(true);
    if (session->exec != nullptr) {
      QfmExecObjWake(session->exec);
      return;
    }
    // Nothing runs for the session yet; whoever holds its lock is starting or ending it
    // and sees the request.
    std::unique_lock<std::mutex> step(session->stepLock, std::try_to_lock);
    if (!step.owns_lock() || session->ending.exchange(true)) return;
    EndLocked(session, step, rc);
    return;
  }
  if (command == kQtlCmdListenSpecific) {
    if (!FTInitSession(session)) {
      std::unique_lock<std::mutex> step(session->stepLock, std::try_to_lock);
      if (step.owns_lock() && !session->ending.exchange(true)) EndLocked(session, step, 0);
    }
    return;
  }
  if (command == kQtlCmdStreamAlloc) {
    QtlLogPrintf("\nQFM:FTSessP >pTrans=0x%p> Cmd=QTL_CMD_STREAM_ALLOC OK send=%u\n",
                 static_cast<void*>(session), block == &comm->send.dcb ? 1u : 0u);
    if (block == &comm->receive.dcb) QfmCommReceive(comm);
  } else if (command == kQtlCmdReceive) {
    session->dataReceived.store(true);
  } else if (command == kQtlCmdSend || command == kQtlCmdStreamSend) {
    session->dataSent.store(true);
  }
  QtlLogText(" QFM:PFor ");
  if (session->exec != nullptr) QfmExecObjWake(session->exec);
}

bool FTInitSession(QfmTransferSession* session) {
  if (session->ending.load()) return false;
  // The caller that connected, as the transport saw it: its rights and the peer table go
  // by it, not by whoever opened.
  if (const QtlPort* port = session->comm->send.dcb.port) {
    BYTE node[8] = {port->remote.net, port->remote.port};
    std::memcpy(node + 2, port->remote.node, 6);
    session->peerNode[0] = KxLoadLe32(node);
    session->peerNode[1] = KxLoadLe32(node + 4);
    session->callerIsLocal = port->remote.net == kQfmLocalAddressType;
  }
  session->recordBuffer = new (std::nothrow) BYTE[kQfmSessionRecordBytes]();
  if (session->recordBuffer == nullptr) {
    QtlLogText("\r\n QFM:FTInitSession B <MEMORY ERROR****<");
    return false;
  }
  session->setupPending.store(true);
  session->exec = QfmExecObjCreate(&FTExec, session, nullptr, 0);
  if (session->exec == nullptr) {
    QtlLogText("\r\n QFM:FTInitSession B <Missing ExecProc****<");
    return false;
  }
  QfmExecObjWake(session->exec);
  return true;
}

void FTExec(void* argument) {
  auto* session = static_cast<QfmTransferSession*>(argument);
  QtlLogPrintf("\r\n QFM:FTExec B >pFTrans=0x%p>", argument);
  std::unique_lock<std::mutex> step(session->stepLock);
  if (session->ending.load()) return;
  StepLocked(session, step);
  QtlLogText(" QFM:FTExec E ");
}

void FTGetInitInfo(QfmTransferSession* session, const QfmWireRecord* record) {
  QfmCommObj* comm = session->comm;
  QfmRecSessionStart peer;
  std::memcpy(&peer, record->payload,
              record->length < sizeof peer ? record->length : sizeof peer);
  std::memcpy(session->peerInfo, record->payload, kQfmPeerInfoBytes);
  session->peerInfoWord = KxLoadLe32(record->payload + kQfmPeerInfoBytes);
  session->role = peer.role;
  session->compression = peer.compression;

  Q3HlpSemLock(comm->sendLock);
  if (comm->sendBuffer == nullptr) {
    QtlLogText("Error: Send DCB buffer NULL");
    Q3HlpSemUnlock(comm->sendLock);
    return;
  }
  QfmPeerTableClearOnce();
  QfmRights rights;
  if (session->exec != nullptr && session->exec->state.load() == kQfmExecRunningNoRoot) {
    QtlLogText("\r\n***QFM FTGetInitInfo()>User Has No \"root\"'s Right***>");
  } else {
    const QfmPeer who = PeerOf(session);
    QfmGetRights(&rights, &who, session->callerIsLocal);
  }
  if (!session->peerCounted) {
    session->peerCounted = true;
    QfmPeerSessionStarted(PeerOf(session));
  }

  auto* out = reinterpret_cast<QfmWireRecord*>(comm->sendBuffer);
  out->command = kQfmCmdSessionStart;
  out->length = sizeof(QfmRecSessionStart);
  auto* answer = new (out->payload) QfmRecSessionStart();
  answer->version = 256;
  answer->platform = 3;
  answer->role = peer.role;
  answer->flag = peer.role == kQfmRoleScript ? 1 : 0;
  answer->capabilities = rights.fileBits | 0x3401;
  answer->extendedRights = rights.extendedBits;
  answer->drive = static_cast<std::uint8_t>(QfmCurrentDrive(rights.firstToken));
  answer->three = 3;
  std::memcpy(session->rules.answer, out->payload, sizeof session->rules.answer);
  session->rules.extendedRights = rights.extendedBits;
  session->rules.firstToken = rights.firstToken;
  session->rules.secondToken = rights.secondToken;
  session->rules.driveMask = 0;
  session->capabilities = answer->capabilities;

  QfmCommSetCompressionLevel(comm, peer.compression);
  if (!QfmSessionShareDriveMask(session) && session->role != kQfmRoleBrowse) {
    // The drives that only the second token shows (or shows as another type).
    DWORD mask = kQfmDriveMaskKnown;
    for (std::uint32_t drive = 0; drive < 26; ++drive) {
      if (QfmDriveType(drive, rights.firstToken) != QfmDriveType(drive, rights.secondToken))
        mask |= 1u << drive;
    }
    session->rules.driveMask = mask;
  }
  CommObjSend(comm, true);
  session->recordLength = 0;
}

void FTKillSession(QfmTransferSession* session, BYTE returnCode) {
  if (session == nullptr) return;
  // Asked from the session's own step, the step ends it; anywhere else it waits its turn.
  session->killCode.store(returnCode);
  session->killRequested.store(true);
  if (session->exec != nullptr) {
    QfmExecObjWake(session->exec);
    return;
  }
  EndSession(session, returnCode);
}

void FTFreeComm(QfmTransferSession* session) {
  QtlLogPrintf("\r\n QFM:FTFreeComm >pTrans=0x%p>", static_cast<void*>(session));
  QfmCommObj* comm = session->comm;
  if (comm == nullptr) return;
  CommObjTimeoutRemove(comm);
  QfmCommClose(comm);
  session->comm = nullptr;
}

void FTFreeSession(QfmTransferSession* session) {
  if (session == nullptr) return;
  if (session->comm != nullptr) FTFreeComm(session);
  ReleaseListen(session);
  QfmSessionListRemove(session);
  delete[] session->recordBuffer;
  session->recordBuffer = nullptr;
  Registry& r = Serving();
  {
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    r.sessions.erase(session);
    delete session;
  }
  r.changed.notify_all();
}

void FTSessionPeer(const QfmTransferSession* session, QfmPeer* peer) { *peer = PeerOf(session); }

int FTServingSessionCount() {
  std::lock_guard<std::recursive_mutex> hold(Serving().lock);
  return static_cast<int>(Serving().sessions.size());
}

void FTSetRoleHandlers(const FTRoleHandlers* handlers) { g_roleHandlers.store(handlers); }

void FTEndAllSessions() {
  Registry& r = Serving();
  std::unique_lock<std::recursive_mutex> hold(r.lock);
  // Each is ended by its own step, or here when it has none; a session freed meanwhile
  // waits for this lock to leave the registry, so the pointers stay good.
  const std::set<QfmTransferSession*> sessions = r.sessions;
  for (QfmTransferSession* session : sessions) {
    if (r.sessions.count(session) == 0) continue;
    session->killRequested.store(true);
    QfmExecObj* exec = nullptr;
    {
      std::lock_guard<std::mutex> step(session->stepLock);
      exec = session->exec;
    }
    if (exec != nullptr) {
      QfmExecObjWake(exec);
    } else {
      EndSession(session, 0);
    }
  }
  if (!r.changed.wait_for(hold, std::chrono::seconds(10), [&] { return r.sessions.empty(); }))
    QtlLogPrintf("\r\nQFM: %u serving sessions did not end ",
                 static_cast<unsigned>(r.sessions.size()));
}
