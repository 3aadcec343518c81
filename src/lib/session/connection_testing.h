#pragma once
// Test seams of the connections. Only tests and the seams' own definitions include this
// header.

// While set, the transport's closed reports about lines are dropped, as from a transport
// that never sends them.
void KxConnectionDropClosedReportsForTest(bool drop);
