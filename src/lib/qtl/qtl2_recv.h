#pragma once
// Reliable record transfer, receiving side: RECEIVE, reassembly of records from their data
// packets with at most one hole per record, acknowledgements, negative acknowledgements,
// and the idle pass that asks again when a session has gone quiet with a hole.
//
// Everything here runs under the engine reservation.

#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

void Q2cReceive(QtlDcb* block);
void QtlReceiveData(QtlPort* port, const BYTE* packet, DWORD length);
signed char QtlSendAck(QtlPort* port, BYTE sequence, WORD processingTicks);
signed char QtlSendNak(QtlPort* port, QtlDcb* block, BYTE sequence);
void QtlNakOlderTails(QtlPort* port, QtlDcb* block, int flag);
bool QtlIdleNakPass();
int QtlCompleteReceive(QtlPort* port, BYTE code);
