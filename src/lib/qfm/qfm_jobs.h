#pragma once
// The glue of a job: the exec-slot control of a script execution session, the job's owner
// call-back and step, its record loop, how it sends records and reports communication
// errors.
//
// The job's transfer work (its dispatcher, open copy state, enumerations and browse
// answers) belongs to the transfer execution, which plugs in through QfmSetJobHooks;
// without hooks a record for the dispatcher is dropped with a trace.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

struct QfmCommObj;
struct QtlDcb;
struct QfmTransferSession;

// The layout of the internal record 32 (in memory only: the pointers keep their width).
// `localPeer`: the script session that starts the job is this process's own (its peer
// reached it as the local service); only such a session may name a key handle for the job.
struct QfmSlotCreateRecord {
  void (*callBack)(QfmTransferSession* session, const BYTE* record, void* argument) = nullptr;
  void* argument = nullptr;
  DWORD jobId = 0;
  bool localPeer = false;
};

// Record 33, a job's start: the peer's name (text at the start), its compression level,
// its key handle and the comm object's flags (kQfmCommRequireCrypt). A key handle is a
// value of this process: one that came from another station is not used.
inline constexpr std::size_t kQfmJobStartNameBytes = 261;
inline constexpr std::size_t kQfmJobStartCompressionAt = 264;
inline constexpr std::size_t kQfmJobStartKeyAt = 268;
inline constexpr std::size_t kQfmJobStartFlagsAt = 272;
inline constexpr std::size_t kQfmJobStartBytes = 276;

// Exec-slot control. `slot` points at the script session's slot entry.
bool QfmSlotCreate(QfmTransferSession** slot, const BYTE* record);
void QfmSlotControl(QfmTransferSession** slot, const BYTE* record);

void CMCtrlP(QfmCommObj* comm, QtlDcb* block);
void CMExec(void* session);
void QfmJobRecordLoop(QfmTransferSession* session);
// Sends one record toward the user side: the job's batch, or its local call-back.
void QfmExecSend(QfmTransferSession* session, WORD command, const void* data, WORD length);
// Reports a communication error to the user side (message 3 and record 3).
void QfmCommError(QfmTransferSession* session, DWORD code, DWORD extendedCode);
void QfmJobCleanup(QfmTransferSession* session, QfmTransferSession* job, bool keep);

// The record loop's seam toward the transfer execution: the dispatcher of a job's records,
// its idle step, and the action notice of a communication error (message 3).
struct QfmJobHooks {
  void (*dispatch)(QfmTransferSession* session, const BYTE* record, WORD length) = nullptr;
  void (*idle)(QfmTransferSession* session) = nullptr;
  void (*cleanup)(QfmTransferSession* session, bool keep) = nullptr;
  void (*postAction)(QfmTransferSession* session, const char* text) = nullptr;
  // The job is freed (its thread has stopped): what the execution made for it goes.
  void (*release)(QfmTransferSession* session) = nullptr;
};
void QfmSetJobHooks(const QfmJobHooks* hooks);

// The rolling checksum of the delta transfer is QfmRollingChecksum (lib/qfm/qfm_delta.h).
