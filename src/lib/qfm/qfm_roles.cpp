#include "lib/qfm/qfm_roles.h"

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "lib/base/kx_wire_le.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_browse.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_delete.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_exec.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_folders.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_jobs.h"
#include "lib/qfm/qfm_post.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_rights.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qtl/qtl2_port.h"

struct QfmSessionRoles {
  QfmBrowseState browse;
  QfmInteractiveDelete interactiveDelete;
  QfmScheduledDelete scheduledDelete;
  QfmCopyState copy;
  // The record in the session's buffer is a request that still stands, stepped again.
  bool standing = false;
};

namespace {

QfmPeer RolesPeer(const QfmTransferSession* session) {
  QfmPeer peer;
  FTSessionPeer(session, &peer);
  return peer;
}

// The peer's record 1 (the part of it the session keeps).
QfmRecSessionStart PeerStart(const QfmTransferSession* session) {
  QfmRecSessionStart start;
  std::memcpy(static_cast<void*>(&start), session->peerInfo,
              sizeof start < kQfmPeerInfoBytes ? sizeof start : kQfmPeerInfoBytes);
  return start;
}

// The own rights word: the capabilities of the own record 1 answer (a job keeps the
// answer of the script session that started it).
DWORD OwnRights(const QfmTransferSession* session) {
  QfmRecSessionStart own;
  std::memcpy(static_cast<void*>(&own), session->rules.answer, sizeof session->rules.answer);
  return own.capabilities;
}

// ---- ports shared by the browse answers, the deletes and the executor ----

QfmTransferSession* SessionOf(void* argument) { return static_cast<QfmTransferSession*>(argument); }

void WakeSession(void* argument) {
  if (QfmExecObj* exec = SessionOf(argument)->exec) QfmExecObjWake(exec);
}

std::uint32_t PostRoleAction(QfmTransferSession* session, std::uint32_t word, const char* text) {
  const QfmPeer peer = RolesPeer(session);
  return QfmPostAction(&peer, 0, word, text);
}

// The file-box, inventory and message-folder paths, which the path rules let through
// without the write right.
bool SpecialPath(const QfmTransferSession* session, const char* path) {
  const DWORD bits = session->rules.extendedRights;
  return FileBoxValidate(bits, path, true) || QfmInventoryItemsValidate(bits, path, true) ||
         InventoryValidateCopyFromHost(bits, path, true) || QfmMessagesValidate(bits, path, true);
}

// ---- the delete port ----

QfmToken DeletePathToken(void* argument, std::string_view path) {
  const std::string text(path);
  return QfmPathToken(&SessionOf(argument)->rules, text.c_str(), 0);
}
bool DeletePathOpen(void* argument, std::string_view path) {
  const std::string text(path);
  return SpecialPath(SessionOf(argument), text.c_str());
}
void DeletePostAction(void* argument, const char* text) {
  PostRoleAction(SessionOf(argument), 0, text);
}

void FillDeletePort(QfmTransferSession* session, QfmDeletePort* port, const QfmBrowseState& browse) {
  port->sink = QfmCommAnswerSink(session->comm);
  port->argument = session;
  port->pathToken = &DeletePathToken;
  port->pathOpen = &DeletePathOpen;
  port->postAction = &DeletePostAction;
  port->wake = &WakeSession;
  port->defaultToken = session->rules.firstToken;
  port->searchFlags = browse.searchFlags;
  port->accessRights = browse.rights;
  port->peerCapabilities = browse.peerCapabilities;
}

// ---- the executor's ports ----

void ToPeer(void* argument, std::uint16_t command, const void* data, std::uint16_t length) {
  QfmCommObj* comm = SessionOf(argument)->comm;
  if (comm == nullptr) return;
  if (CommObjAddSndBuffer(comm, command, data, length) == 0 && command == kQfmCmdFlush)
    CommObjSendBuffer(comm);
}
void ToUser(void* argument, std::uint16_t command, const void* data, std::uint16_t length) {
  QfmExecSend(SessionOf(argument), command, data, length);
}
std::size_t Backlog(void* argument) {
  QfmCommObj* comm = SessionOf(argument)->comm;
  return comm != nullptr ? comm->batchBytes : 0;
}
std::uint64_t NowMs(void*) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
std::uint32_t ExecPostAction(void* argument, std::uint32_t kind, const char* text) {
  QfmTransferSession* session = SessionOf(argument);
  const QfmPeer peer = RolesPeer(session);
  if (kind == kQfmActionUserCommand) return QfmPostUserCommand(&peer, 0, text);
  if (kind >= kQfmActionLogOff && kind <= kQfmActionLock)
    return QfmPostPeerRequest(&peer, 0, static_cast<std::uint16_t>(kind));
  return PostRoleAction(session, kind, text);
}
std::uint32_t RoundTrip(void* argument) {
  QfmCommObj* comm = SessionOf(argument)->comm;
  const QtlPort* port = comm != nullptr ? comm->send.dcb.port : nullptr;
  return port != nullptr ? port->roundTripAvg : 0;
}
bool RightsException(void* argument, const QfmRecCopy& request) {
  const QfmTransferSession* session = SessionOf(argument);
  const DWORD bits = session->rules.extendedRights;
  const std::string source(request.source, strnlen(request.source, sizeof request.source));
  const std::string target(request.destination,
                           strnlen(request.destination, sizeof request.destination));
  return InventoryValidateCopyFromHost(bits, source.c_str(), true) ||
         QfmInventoryItemsValidate(bits, target.c_str(), true) ||
         QfmMessagesValidate(bits, target.c_str(), true) ||
         FileBoxValidate(bits, target.c_str(), true);
}
void Compressible(void* argument, bool worth) {
  QfmTransferSession* session = SessionOf(argument);
  // Only a session that asked for automatic compression (level 0xFF) switches.
  if (session->comm != nullptr && session->compression == 0xFF)
    session->comm->compressionWanted = worth ? 0xFF : 0;
}

// Both ends' rights as the session start settled them.
void FillRights(QfmTransferSession* session, QfmCopyState* copy) {
  const QfmRecSessionStart peer = PeerStart(session);
  copy->rights.peerAccess = peer.capabilities;
  copy->rights.peerExtended = peer.extendedRights;
  copy->rights.peerCapabilities = static_cast<std::uint8_t>(peer.capabilities & 0xFF);
  copy->rights.ownAccess = OwnRights(session);
  copy->rights.ownExtended = session->rules.extendedRights;
  copy->rights.token = session->rules.firstToken;
  // A job and the session it called are one transaction: the id the job sent with record
  // 35 is the one every answer carries.
  if (copy->guestSide) copy->transaction = session->jobId;
}

void FillExecutor(QfmTransferSession* session, QfmSessionRoles* roles) {
  QfmCopyState& copy = roles->copy;
  QfmExecPorts& ports = copy.ports;
  ports.argument = session;
  ports.toPeer = &ToPeer;
  ports.toUser = session->localCallBack != nullptr ? &ToUser : nullptr;
  ports.backlog = &Backlog;
  ports.now = &NowMs;
  ports.postAction = &ExecPostAction;
  ports.roundTrip = &RoundTrip;
  ports.wake = &WakeSession;
  ports.rightsException = &RightsException;
  ports.compressible = &Compressible;
  copy.guestSide = session->localCallBack != nullptr || !session->serving;
  copy.timeStampBias = QfmTimeStampBias();
  copy.browse = &roles->browse;
  copy.scheduledDelete = &roles->scheduledDelete;
  FillRights(session, &copy);
  copy.rights.searchFlags = roles->browse.searchFlags;
}

QfmSessionRoles* Roles(QfmTransferSession* session) {
  if (session->roles == nullptr && !QfmRolesPrepare(session)) return nullptr;
  return session->roles;
}

// ---- the serving session's handlers ----

void ReceiveNext(QfmTransferSession* session) {
  if (session->rearm && session->comm != nullptr) {
    session->rearm = false;
    QfmCommReceive(session->comm);
  }
}

void Stand(QfmTransferSession* session) {
  session->roles->standing = true;
  session->recordStands = true;
  WakeSession(session);
}

void ServeBrowseRole(QfmTransferSession* session, const QfmWireRecord* record) {
  QfmSessionRoles* roles = Roles(session);
  if (roles == nullptr) {
    ReceiveNext(session);
    return;
  }
  const QfmAnswerSink sink = QfmCommAnswerSink(session->comm);
  // A standing request is stepped again with the same record; a new one ends what the last
  // one left open.
  const bool again = roles->standing;
  roles->standing = false;
  if (record->command == kQfmCmdInteractiveDelete) {
    const QfmToken token = session->rules.firstToken;
    const DWORD mode = QfmErrorModeBegin(token);
    const bool goesOn =
        again ? QfmDeleteStep(session, &roles->interactiveDelete, nullptr, 0)
              : QfmDeleteStep(session, &roles->interactiveDelete, record->payload, record->length);
    QfmErrorModeEnd(mode, token);
    if (goesOn) {
      Stand(session);
      return;
    }
  } else if (record->command == kQfmCmdDelete) {
    QfmDeleteScheduleRequest(session, &roles->scheduledDelete, record->payload, record->length);
  } else if (record->command == kQfmCmdDeleteCancel) {
    QfmDeleteScheduleCancel(session, &roles->scheduledDelete);
  } else {
    switch (QfmServeBrowseRecord(session, &roles->browse, *record, sink)) {
      case QfmBrowseServed::kStands: Stand(session); return;
      case QfmBrowseServed::kAnswered: break;
      case QfmBrowseServed::kNotBrowse:
        QtlLogPrintf("\r\n QFM:browse session ignores cmd %u ", static_cast<unsigned>(record->command));
        break;
    }
  }
  QfmDeleteScheduleReport(session, &roles->scheduledDelete);
  if (session->comm->batchBytes != 0) CommObjSendBuffer(session->comm);
  ReceiveNext(session);
}

// Whether the executor sends without waiting for an answer: its next block goes out once
// the send buffer has drained, which no record announces.
bool SenderHasWork(const QfmCopyState& copy) {
  if (copy.state == kQfmStateWalk || copy.state == kQfmStateEnumerate) return true;
  if (copy.state != kQfmStateSend) return false;
  switch (copy.readState) {
    case kQfmReadOpen:
    case kQfmReadData:
    case kQfmReadScan:
    case kQfmReadOutput:
    case kQfmReadTail:
    case kQfmReadFreeDelta:
    case kQfmReadEmptyFolder: return true;
    default: return false;
  }
}

// Sends what the executor put into the batch, and steps it again while it has data to go.
void SendAndGoOn(QfmTransferSession* session) {
  if (session->comm->batchBytes != 0) CommObjSendBuffer(session->comm);
  if (session->copy != nullptr && SenderHasWork(*session->copy)) WakeSession(session);
}

void ServeJobRole(QfmTransferSession* session, const QfmWireRecord* record) {
  QfmSessionRoles* roles = Roles(session);
  if (roles == nullptr) return;
  QfmExecDispatch(session, &roles->copy, record);
  session->jobId = roles->copy.transaction;
  QfmExecDispatch(session, &roles->copy, nullptr);
  SendAndGoOn(session);
}

void ServingIdle(QfmTransferSession* session) {
  if (session->roles == nullptr || session->comm == nullptr) return;
  if (session->role == kQfmRoleJob) {
    QfmExecDispatch(session, session->copy, nullptr);
  } else if (session->role == kQfmRoleBrowse) {
    QfmDeleteScheduleReport(session, session->scheduledDelete);
  }
  SendAndGoOn(session);
}

// ---- the job's hooks ----

void JobDispatch(QfmTransferSession* session, const BYTE* bytes, WORD length) {
  QfmSessionRoles* roles = Roles(session);
  if (roles == nullptr) return;
  auto* record = new (std::nothrow) QfmWireRecord();
  if (record == nullptr) return;
  if (QfmRecordDecode(record, bytes, length, QfmRecordTable::kRequest, session) != nullptr) {
    FillRights(session, &roles->copy);
    QfmExecDispatch(session, &roles->copy, record);
  }
  delete record;
}
void JobIdle(QfmTransferSession* session) {
  if (session->roles == nullptr) return;
  FillRights(session, session->copy);
  QfmExecDispatch(session, session->copy, nullptr);
}
void JobCleanup(QfmTransferSession* session, bool) {
  if (session->copy != nullptr) QfmExecSessionEnd(session->copy);
}
void JobPostAction(QfmTransferSession* session, const char* text) { PostRoleAction(session, 0, text); }

// ---- the browse hooks ----

QfmToken BrowsePathToken(const QfmPathRules& rules, std::string_view path, DWORD tests) {
  const std::string text(path);
  return QfmPathToken(&rules, text.c_str(), tests);
}
bool BrowseFileBoxRule(std::string_view path) {
  const std::string text(path);
  return FileBoxValidate(kQfmRightFileBox, text.c_str(), true);
}
bool BrowseFileBoxAllows(QfmTransferSession* session, std::string_view path) {
  const std::string text(path);
  const QfmPeer peer = RolesPeer(session);
  return FileBoxRights(&peer, text.c_str());
}
void BrowseAction(QfmTransferSession* session, const char* text) { PostRoleAction(session, 0, text); }
void BrowseShareLogonValue(QfmTransferSession* session, std::int32_t value) {
  QfmSessionListLock();
  for (QfmTransferSession* other = QfmSessionListFirst(); other != nullptr; other = other->next) {
    if (other == session || other->browse == nullptr) continue;
    if (other->rules.firstToken == session->rules.firstToken &&
        other->rules.secondToken == session->rules.secondToken)
      other->browse->logonValue = value;
  }
  QfmSessionListUnlock();
}

const FTRoleHandlers kRoleHandlers = {&ServeBrowseRole, &ServeJobRole, &ServingIdle,
                                      &QfmRolesRelease};
const QfmJobHooks kJobHooks = {&JobDispatch, &JobIdle, &JobCleanup, &JobPostAction,
                               &QfmRolesRelease};
const QfmBrowseHooks kBrowseHooks = {&BrowsePathToken, &BrowseFileBoxRule, &BrowseFileBoxAllows,
                                     &BrowseAction, &BrowseAction, &BrowseShareLogonValue};

}  // namespace

void QfmRolesInstall() {
  FTSetRoleHandlers(&kRoleHandlers);
  QfmSetJobHooks(&kJobHooks);
  QfmSetBrowseHooks(&kBrowseHooks);
}

bool QfmRolesPrepare(QfmTransferSession* session) {
  if (session->roles != nullptr) return true;
  auto* roles = new (std::nothrow) QfmSessionRoles();
  if (roles == nullptr) return false;
  const QfmRecSessionStart peer = PeerStart(session);
  QfmBrowseState& browse = roles->browse;
  browse.rights = OwnRights(session) & (kQfmRightWrite | kQfmRightRead);
  browse.extendedRights = session->rules.extendedRights;
  browse.peerCapabilities = static_cast<BYTE>(peer.capabilities & 0xFF);
  browse.searchFlags = 0;
  FillDeletePort(session, &roles->interactiveDelete.port, browse);
  FillDeletePort(session, &roles->scheduledDelete.port, browse);
  roles->scheduledDelete.session = session;
  FillExecutor(session, roles);
  // Listed sessions are walked by the logon-value hook under the list's lock.
  QfmSessionListLock();
  session->roles = roles;
  session->browse = &roles->browse;
  session->interactiveDelete = &roles->interactiveDelete;
  session->scheduledDelete = &roles->scheduledDelete;
  session->copy = &roles->copy;
  QfmSessionListUnlock();
  return true;
}

void QfmRolesRelease(QfmTransferSession* session) {
  QfmSessionRoles* roles = session->roles;
  if (roles == nullptr) return;
  QfmDeleteScheduleStop(&roles->scheduledDelete);
  QfmExecSessionEnd(&roles->copy);
  QfmBrowseStateClose(&roles->browse);
  QfmSessionListLock();
  session->roles = nullptr;
  session->browse = nullptr;
  session->interactiveDelete = nullptr;
  session->scheduledDelete = nullptr;
  session->copy = nullptr;
  QfmSessionListUnlock();
  delete roles;
}
