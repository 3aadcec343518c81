#pragma once
// Reliable record transfer, sending side: SEND and SEND MORE, cutting records into packets
// and pacing them, the unacknowledged list and its time-outs, acknowledgements and negative
// acknowledgements from the peer, the round-trip and rate estimators, the high-speed
// algorithm and the send-buffer estimate of the stream layer.
//
// Everything here runs under the engine reservation, except QtlSendBufferSize, which
// reserves by itself.

#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

void Q2cSend(QtlDcb* block);
void Q2cSendMore(QtlDcb* block);

void QtlSendMorePass();
bool QtlContinueSend(QtlPort* port);
int QtlSendNext(QtlPort* port);
// Under the reservation, as the tick does it: sends on every port in session that waits
// for send credit (kSessSendMoreWanted; only when `credit` is set), and takes up again the
// held repeat requests whose hold has ended. True when a held request is still waiting;
// `nextDue` then is the earliest millisecond-clock time one comes due.
bool QtlResumePacedPorts(bool credit, DWORD* nextDue);
// `kind` is the send status to apply (1 normal, 4 resend).
int QtlSendRecordPacket(QtlPort* port, QtlDcb* record, BYTE sequence, WORD offset, BYTE kind,
                        bool retransmission);
void QtlRecordSent(QtlPort* port, QtlDcb* record);
WORD QtlSendTimeoutValue(QtlPort* port, QtlDcb* record);
WORD QtlSendTimeoutValueHs(QtlPort* port, QtlDcb* record);
void QtlSendTimeout(QtlPort* port);
void QtlProcessAck(QtlPort* port, const BYTE* packet, DWORD length);
void QtlMeasure(QtlPort* port, QtlDcb* record, WORD peerProcTime);
void QtlCheckHighSpeed(QtlPort* port);
DWORD QtlSendBufferSize(QtlPort* port);
// The per-tick ageing of the timer pass: one tick onto every unacknowledged record, or,
// when there is none, onto the record being sent.
void QtlAgeRecords(QtlPort* port);
