#pragma once
// A transfer session: the executor of one file-transfer connection. The serving side makes
// one per incoming connection; a job started in a script execution session is one too (an
// exec slot), with a local call-back through which its records go back to the script
// session. This is the session's shape as far as the comm objects, the session list and
// the job glue use it; the serving side adds what it needs.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QfmCommObj;
struct QfmExecObj;
struct QfmTransferSession;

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
  // The record the slot control dropped for the job (kQfmSlotRecordBytes), while pending.
  BYTE* slotRecord = nullptr;
  std::atomic<bool> slotRecordPending{false};
  BYTE jobState = 0;
  BYTE keptFailure = 0;     // a failure that ends the job's steps
  bool slotInUse = false;
  bool started = false;     // the peer confirmed role 3
  DWORD capabilities = 0;
  // An ending the job's comm object reported itself (its notice block's code).
  std::atomic<BYTE> commEnded{0};
};
