#pragma once
// Test seams of the lines library. Only tests and the definitions include this header.

#include "lib/lines/http_request.h"
#include "platform/sys/types.h"

// UDP line: the pause between bind tries (1000 ms by default).
void UdpSetBindRetryDelayForTest(DWORD milliseconds);

// Hosted client: forgets the settled trace state so that a test can set the variable
// again.
void ServiceClientTraceResetForTesting();

// HTTP server: the two waits of a hang-up (kHttpSrvHangupFirstWaitMs and
// kHttpSrvHangupSecondWaitMs by default), and how long a slave must be idle before the
// clean-up takes it for abandoned or dead (kHttpSrvIdleLimitMs by default).
void HttpSrvSetHangupWaitsForTest(DWORD firstMs, DWORD secondMs);
void HttpSrvSetIdleLimitForTest(DWORD ms);
// HTTP server: the longest round a poll answer waits for more packets (55 ms by default;
// 0 puts the default back), so that a test can tell the rounds apart from the machine's
// load.
void HttpSrvSetGatherRoundForTest(DWORD ms);

// HTTP server: `acceptError`, when set, is asked before every accept and a non-zero answer
// (a WSA error) fails that accept as the system would; `pause`, when set, takes the accept
// thread's back-off pauses instead of sleeping them. Null puts the real ones back.
void HttpSrvSetAcceptSeamsForTest(DWORD (*acceptError)(), void (*pause)(DWORD ms));

// HTTP client: the time-outs every session uses.
void KxHttpSetTimeoutsForTesting(const KxHttpTimeouts& timeouts);
// The system version word (major * 256 + minor) Send decides its path by; 0 puts the real
// one back. Systems of 0x0501 and older take the legacy path.
void KxHttpSetVersionWordForTest(WORD word);
// Forgets the cached proxy of the legacy path so that the next request looks it up again.
void KxHttpLegacyResetProxyCacheForTesting();

// HTTP parser: lets a test read the options anew.
void HttpForgetOptionsForTest();
