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
// Per tick, under the reservation: a session that has received no data for a while (two
// ticks, or twice its round trip when that is longer, doubled after each ask that brought
// nothing, at most 36 ticks) while a record waits with a hole, or
// records behind it hold data, is due an idle NAK again; the NAK that told the peer may
// have been lost, and the peer would otherwise wait for its send time-out. True when the
// idle NAK was made due.
bool QtlQuietNakCheck(QtlPort* port);
int QtlCompleteReceive(QtlPort* port, BYTE code);
