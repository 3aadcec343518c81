#pragma once
// Packet-size probing ("FPS", find packet size): a datagram session starts with the small
// MinPacketSize; once data flows the engine looks for the largest packet that really
// reaches the peer by sending name-find requests of a test size to the peer's port 4 and
// narrowing an interval by bisection. The size found is taken over when the next record
// starts and is shared with the other sessions to the same station.
//
// The probe request is a FindName with type word 0, which the peer's built-in server
// answers (with a short reply) only while it has a session with this station, so only the
// forward direction is tested.
//
// Runs under the engine reservation unless said otherwise.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

// Installs the probing hooks (start on a session, withdraw on a port reset).
void QtlProbeInstall();

// Called once per session from acknowledgement processing.
void QtlStartSizeProbe(QtlPort* port);
// The probe block's post routine (runs with the reservation released; takes it itself).
void QtlSizeProbeDone(QtlDcb* block);
// Withdraws a running probe and frees it (a block still pending is cancelled first).
void QtlRemoveSizeProbe(QtlPort* port);
// Packet size = size, segment size = size - header; returns the header size (26 or 12).
WORD Q2xSetMadPacSize(QtlPort* port, WORD size);
// True when another session to the same station already has a larger next size (taken
// over) or is probing itself.
bool QtlShareSizeFromOthers(QtlPort* port);
// Gives the port's next packet size to the other sessions to the same station.
void QtlShareSizeToOthers(QtlPort* port);

// The request: a name find with search length 0 and type word 0, then a counting pattern.
inline constexpr WORD kQtlProbeTypeWord = 0;
inline constexpr WORD kQtlProbeRetryTicks = 72;
inline constexpr BYTE kQtlProbeAttempts = 2;
// No search below this size: every line carries it.
inline constexpr WORD kQtlProbeFloor = 600;
// Caps by the peer's configuration byte: without 0x04 it takes no more than 5146 bytes,
// with 0x04 but not 0x10 no more than 40986.
inline constexpr WORD kQtlProbePeerSmall = 5146;
inline constexpr WORD kQtlProbePeerMedium = 40986;

// The bounds of a running probe, for the trace and for tests; false when none runs.
struct QtlProbeBounds {
  WORD low;   // largest size known to work
  WORD high;  // smallest size known to fail (or the first candidate)
  WORD test;  // the size in flight
};
bool QtlSizeProbeBounds(const QtlPort* port, QtlProbeBounds* bounds);
// The next test size for an interval, or 0 when the interval is narrow enough to stop.
WORD QtlNextProbeSize(WORD low, WORD high);
