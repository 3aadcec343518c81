#pragma once
// How bytes move through a stream: a send stream fills a ring of record-sized slots from
// SEND and STREAM SEND blocks and hands full slots to its link; a receive stream keeps its
// slots posted at the link as RECEIVE blocks and delivers what arrives into the callers'
// RECEIVE blocks. The stream's type sits in between (DO fills slots, De empties them).
// Records carry nothing of the stream's own: the receiver sees their concatenation.
//
// Unless said otherwise a routine here is entered with the stream's lock held.

#include <cstdint>

#include "lib/qtl/qtl3_stream.h"
#include "platform/sys/types.h"

// The ring arithmetic: one slot on, wrapping at the slot count (or 64).
BYTE Qtl3NextIndex(const Qtl3Stream* stream, BYTE index);

DWORD Qtl3WriteSlots(Qtl3Stream* stream, const BYTE* bytes, DWORD count);
bool Qtl3WriteExact(Qtl3Stream* stream, const BYTE* bytes, DWORD count);
DWORD Qtl3ReadSlots(Qtl3Stream* stream, BYTE* buffer, DWORD count);
bool Qtl3ReadExact(Qtl3Stream* stream, BYTE* buffer, DWORD count);
bool Qtl3HasInput(const Qtl3Stream* stream);

// The send engine. Entered with nothing held; true when the step did something.
bool Q3SSnd2(Qtl3Stream* stream);
void Qtl3SendSteps(Qtl3Stream* stream);
// Negative when the stream vanished (lock not held), 1 when a slot went down, else 0.
int Qtl3SendSlot(Qtl3Stream* stream, bool flush);
int Qtl3PumpSends(Qtl3Stream* stream, bool flush);

// The receive engine. Entered with nothing held.
void Q3StreamRecv(Qtl3Stream* stream);
// Negative when the stream vanished (lock not held), 1 when a slot went down, else 0.
int Qtl3PostReceives(Qtl3Stream* stream);

void Qtl3SlotPost(QtlDcb* block);
void Qtl3SendSlotDone(Qtl3Stream* stream, BYTE slot);  // releases the lock
void Qtl3RecvSlotDone(Qtl3Stream* stream, BYTE slot);  // releases the lock

bool Qtl3LinkDead(Qtl3Stream* stream);
// The send streams made on the session `serial` of `connection` (its record may hold
// another session by now). Nothing held on entry.
void Q3StreamHangupTopSendsFor(QtlPort* connection, DWORD serial);

// Capability bits both ends of a session announced (0 without a session).
BYTE Qtl3Caps(const QtlPort* link);
// Whether the session has measured itself fast (the record size may grow to its maximum).
bool Qtl3LinkFast(const QtlPort* link, BYTE shift);
