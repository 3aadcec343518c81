#pragma once
// Test seams of the transport library. Only tests and the definitions include this header.

#include "lib/qtl/qtl2_qns.h"
#include "lib/qtl/qtl_q1.h"
#include "lib/qtl/qtl_sart.h"
#include "platform/sys/types.h"

// ---- engine (qtl2_engine.cpp) ---------------------------------------------------------
// Set before QTL2Open, the engine starts none of its threads; the test runs
// Q2MaProtocolTimerPost and QtlServiceStep itself.
void QtlSetManualThreadsForTest(bool manual);
// The threads whose start is made to fail at the next QTL2Open (kQtlThread* bits).
void QtlFailThreadStartForTest(BYTE threads);
// Called in the service step once it has found a send pass owed, just before it looks
// whether NAKs wait ahead of it: where the line's thread may queue one meanwhile.
using QtlOwedPassHook = void (*)();
void QtlSetOwedPassHookForTest(QtlOwedPassHook hook);
// The timer thread's tick once the engine is open (0 puts the default back), and the ticks
// it has run (each runs the port timers) since the process started.
void QtlSetTimerPeriodForTest(DWORD milliseconds);
DWORD QtlTimerTicksForTest();

// ---- requests (qtl2_request.cpp) ------------------------------------------------------
// How often a caller waiting in QtlWaitCommandDone looks again by itself for a code written
// without the completion's wake-up (0 puts the default of 10 ms back); and the callers
// waiting there now.
void QtlSetWaitRecheckForTest(DWORD milliseconds);
int QtlCommandWaitersForTest();

// ---- line layer (qtl_q1.cpp) ----------------------------------------------------------
// The line layer reads `params` in place of the engine's (null puts the engine's back).
// Returns the previous one.
QtlTransportParams* QtlSetLineLayerParamsForTest(QtlTransportParams* params);
// Whether a close has shut the owners' line requests out (Q1EndLines, until
// Q1EndLinesDone).
bool Q1LinesShutForTest();
// The close's wait for the owners' requests under way (0 puts the default back).
void Q1SetEndLinesWaitForTest(DWORD milliseconds);

// ---- RPC pool (qtl2_rpc.cpp) ----------------------------------------------------------
// Waits until the pool has no job queued or running (true), or the time-out passed.
bool QtlRpcPoolIdleForTest(DWORD timeoutMs);
// Jobs dropped because the queue was full.
DWORD QtlRpcPoolDroppedForTest();

// ---- address table (qtl_sart.cpp) -----------------------------------------------------
// Sets the use counter, so a test reaches the renumbering without 4 billion lookups.
void SartSetUseCounterForTest(DWORD value);
// Fixes the 44 keys (forced odd) instead of drawing them, and selects the simple hash
// (top bits of the address hash) or the mixing tables (drawn at random).
void SartSetKeysForTest(const DWORD* keys, bool simpleHash);
// The slot an address hashes to with the current keys.
DWORD SartSlotForTest(const QtlAddr& addr);

// ---- subnet manager (qtl_snm*.cpp) ----------------------------------------------------
// The worker count used by the next SnmOpen (0 = every request runs on the receiving
// thread); and the filter's hold time (0 puts the default back).
void SnmSetWorkerCountForTest(DWORD count);
void SnmSetFilterHoldForTest(DWORD milliseconds);
// Requests waiting for a worker and requests in progress.
DWORD SnmQueuedForTest();
DWORD SnmInProgressForTest();
// The number of live manager blocks, and DELETE's look-up tries (180 by default).
DWORD SnmBlockCountForTest();
void SnmSetDeleteTriesForTest(DWORD tries);
// The number of subnet entries.
DWORD SnmSubnetCountForTest();
// Forgets that the client call's first call ran.
void SnmResetClientForTest();

// ---- name client (qtl2_qns.cpp) -------------------------------------------------------
// The client's server entries (null without a client), and whether it is active.
const QnsServer* QnsServersForTest();
bool QnsActiveForTest();
bool QnsLookupThreadRunningForTest();
bool QnsLookupOutForTest();           // the look-up thread waits for a server's reply
int QnsLookupThreadsLiveForTest();    // look-up threads not yet ended, of any client
int QnsLookupsServedForTest();        // queue items the look-up thread has finished with
int QnsLookupCallsForTest();          // look-up requests the thread has sent
// Called on the look-up thread before each step that touches the engine (a request going
// out, the results being entered), so that a test driving the engine by hand can hold the
// thread there until the engine is free.
using QnsLookupStepHook = void (*)();
void QnsSetLookupStepHookForTest(QnsLookupStepHook hook);
