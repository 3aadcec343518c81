#pragma once
// What the comm object's own files share; included by nothing outside src/lib/qfm but
// its tests and fuzz target.

#include <cstddef>

#include "lib/qfm/qfm_comm.h"

// The completion routine of every block of a comm object.
void QfmCommPost(QtlDcb* block);
// Reports an ending the comm object decided itself through the notice block.
void QfmCommReportEnd(QfmCommObj* comm, BYTE command, BYTE code);
bool QfmCommBothEncrypt(const QfmCommObj* comm);
// "0qtl" with the net and the six node bytes in hexadecimal, into net, port 4, node.
bool QfmParseAddressText(const char* text, BYTE address[8]);
// Encodes `length` bytes of the send buffer and submits them with `command`; the caller
// holds the send lock.
void QfmCommSubmitSend(QfmCommObj* comm, WORD length, BYTE command);
QfmRecordTable QfmCommTable(const QfmCommObj* comm, bool sending);
// The owner lets the comm object go; no call-back reaches it once this returns.
void QfmCommRelease(QfmCommObj* comm);

// The two-phase receive's decision after a RECEIVE completed without a failure code:
// `arrived` bytes came into the buffer (the header at its start in the first phase, the
// payload behind it in the second).
enum class QfmReceiveStep { kRecord, kReadPayload, kFail };
struct QfmReceiveState {
  bool secondPhase = false;
  WORD expected = 0;      // the payload the header announced
  WORD recordBytes = 0;   // header and payload of the whole record (kRecord)
};
// kRecord: a whole record stands in the buffer (recordBytes); kReadPayload: read
// `*nextLength` bytes behind the header next; kFail: the bytes cannot be a record (a short
// header or payload, a length above a record's payload), and nothing more may be read.
QfmReceiveStep QfmReceiveNext(QfmReceiveState* state, const BYTE* buffer, WORD arrived, WORD* nextLength);
