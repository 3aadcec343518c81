#pragma once
// Test seams of the connections. Only tests and the seams' own definitions include this
// header.

#include <cstddef>

#include "platform/sys/types.h"

// While set, the transport's closed reports about lines are dropped, as from a transport
// that never sends them.
void KxConnectionDropClosedReportsForTest(bool drop);

// While not 0, each closed report about a line reaches the connections that many
// milliseconds late.
void KxConnectionDelayClosedReportsForTest(DWORD milliseconds);

// While not 0, each report of a lost line reaches its connection that many milliseconds
// late: after the transport has already hung up the line's calls.
void KxConnectionDelayLostReportsForTest(DWORD milliseconds);

// How many lines the connections opened that are not freed yet.
std::size_t KxConnectionLinesForTest();
