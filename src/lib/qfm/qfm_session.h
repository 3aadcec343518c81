#pragma once
// A transfer session: the executor of one file-transfer connection. The serving side makes
// one per incoming connection; a job started in a script execution session is one too (an
// exec slot), with a local call-back through which its records go back to the script
// session. This is the session's shape as far as the comm objects, the session list and
// the job glue use it; the serving side adds what it needs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sys/types.h"

struct QfmBrowseState;
struct QfmCommObj;
struct QfmCopyState;
struct QfmExecObj;
struct QfmInteractiveDelete;
struct QfmPeer;
struct QfmScheduledDelete;
struct QfmSessionRoles;
struct QfmTransferSession;
struct QfmWireRecord;
struct QtlDcb;

inline constexpr std::size_t kQfmSessionRecordBytes = 5120;
inline constexpr std::size_t kQfmSlotRecordBytes = 4792;
inline constexpr std::size_t kQfmPeerInfoBytes = 32;
inline constexpr int kQfmExecSlots = 10;

// Roles a caller asks for in its record 1.
inline constexpr BYTE kQfmRoleBrowse = 1;
inline constexpr BYTE kQfmRoleScript = 2;
inline constexpr BYTE kQfmRoleJob = 3;

// The call-back through which a job's records go to its script session instead of a comm
// object: the session, the record (kQfmSessionRecordBytes, header first) and the argument.
using QfmLocalCallBack = void (*)(QfmTransferSession* session, const BYTE* record, void* argument);

// What the path rules read: the first 16 bytes of the own record 1 answer, the extended
// rights, the two tokens and the drive mask (bit n drive A+n; bit 31 once known).
struct QfmPathRules {
  BYTE answer[16] = {};
  DWORD extendedRights = 0;
  DWORD firstToken = 0;
  DWORD secondToken = 0;
  DWORD driveMask = 0;
};
inline constexpr DWORD kQfmDriveMaskKnown = 0x80000000u;

struct QfmTransferSession {
  QfmTransferSession* next = nullptr;  // the session list
  DWORD sessionId = 0;

  QfmCommObj* comm = nullptr;
  QfmExecObj* exec = nullptr;

  // The record buffer (kQfmSessionRecordBytes): the records being worked on.
  BYTE* recordBuffer = nullptr;
  DWORD recordLength = 0;

  // Set by the owner call-back, read by the step.
  std::atomic<bool> dataSent{false};
  std::atomic<bool> dataReceived{false};
  bool rearm = false;

  // The peer's session-start information and the word that follows it.
  BYTE peerInfo[kQfmPeerInfoBytes] = {};
  DWORD peerInfoWord = 0;
  BYTE role = 0;
  BYTE compression = 0;

  QfmPathRules rules;
  QfmTransferSession* slots[kQfmExecSlots] = {};

  // ---- a job (an exec slot of a script execution session, or a job of its own) ----
  QfmLocalCallBack localCallBack = nullptr;
  void* localArgument = nullptr;
  bool localPeer = false;   // started by this process's own script session
  DWORD jobId = 0;
  DWORD jobFlags = 0;
  // Records the slot control took for the job that its step has not read yet, whole and
  // oldest first, under slotLock: the user side may hand over the next before the job's
  // thread woke for the last.
  std::mutex slotLock;
  std::vector<BYTE> slotRecords;
  std::atomic<bool> slotRecordPending{false};
  BYTE jobState = 0;
  BYTE keptFailure = 0;     // a failure that ends the job's steps
  bool slotInUse = false;
  bool started = false;     // the peer confirmed role 3
  DWORD capabilities = 0;
  // An ending the job's comm object reported itself (its notice block's code).
  std::atomic<BYTE> commEnded{0};

  // ---- a serving session (one per incoming connection, qfm_session.cpp) ----
  bool serving = false;
  // The machine whose open made the session, and whether its listen is still counted.
  BYTE openerType = 0;
  BYTE openerNode[6] = {};
  std::atomic<bool> listenCounted{false};
  // The connected caller: its address (two words, as messages carry it), whether it is this
  // process's own service, and whether the peer table counts this session.
  DWORD peerNode[2] = {};
  bool callerIsLocal = false;
  bool peerCounted = false;
  // Held by each work step and by whoever ends the session, so that an ending never runs
  // beside a step; `ending` is set once, by whoever ends it.
  std::mutex stepLock;
  std::atomic<bool> ending{false};
  std::atomic<bool> setupPending{false};  // the streams are set up by the first step
  std::atomic<bool> killRequested{false};
  std::atomic<BYTE> killCode{0};
  bool decodeFailed = false;  // the record in the buffer could not be read (header only)
  // Set by a role handler whose request still stands: the record stays for the next step.
  bool recordStands = false;

  // ---- what the roles work with (qfm_roles.cpp), made at the first record after 1 ----
  QfmSessionRoles* roles = nullptr;
  QfmBrowseState* browse = nullptr;
  QfmInteractiveDelete* interactiveDelete = nullptr;
  QfmScheduledDelete* scheduledDelete = nullptr;
  QfmCopyState* copy = nullptr;
};

// ---- the serving side ----

// Owner call-back of a serving comm object; sets flags and wakes the session's step.
void FTSessP(QfmCommObj* comm, QtlDcb* block);
// On the incoming call: the exec object and the record buffer; the streams are set up by
// the first step on the session's own thread (their set-up waits on the transport, which
// its completion threads must not). False when something could not be made.
bool FTInitSession(QfmTransferSession* session);
// One work step (the exec object's procedure).
void FTExec(void* session);
// The session-start exchange: the answer to the peer's record 1.
void FTGetInitInfo(QfmTransferSession* session, const QfmWireRecord* record);
// Ends the session on its own step (or where no step can run any more).
void FTKillSession(QfmTransferSession* session, BYTE returnCode);
void FTFreeComm(QfmTransferSession* session);
void FTFreeSession(QfmTransferSession* session);
// The session's peer as messages to the application name it.
void FTSessionPeer(const QfmTransferSession* session, QfmPeer* peer);
// Serving sessions alive (tests and the shutdown's wait).
int FTServingSessionCount();

// What the transfer execution plugs in for the roles it serves: the browse dispatch (1),
// the job step (3). Without a handler a record of that role is dropped with a trace and the
// next one is received. A browse handler posts the next receive itself once its answer is
// out. `idle` runs on a step that brought no record (a send completed, a wake-up), `end`
// when the session ends, before its comm object goes.
struct FTRoleHandlers {
  void (*browse)(QfmTransferSession* session, const QfmWireRecord* record) = nullptr;
  void (*job)(QfmTransferSession* session, const QfmWireRecord* record) = nullptr;
  void (*idle)(QfmTransferSession* session) = nullptr;
  void (*end)(QfmTransferSession* session) = nullptr;
};
void FTSetRoleHandlers(const FTRoleHandlers* handlers);
