#pragma once
// Test seams of the key exchange library (crypto/ included). Only tests, benchmarks, fuzz
// targets and the definitions include this header.

#include <cstdint>

#include "lib/qel/crypto/qel_entropy.h"
#include "lib/qel/qel_handles.h"
#include "lib/qel/qel_rpc.h"
#include "platform/sys/types.h"

// ---- random generator (crypto/qel_prng.cpp, crypto/qel_entropy.cpp) -------------------
// For tests of other modules: starts the generator synchronously when it is not running
// and waits for its seeding. True when it is running.
bool PrngStartForTest();
// The number of chunks handed to the generator's seed call so far.
DWORD PrngSeedCallsForTest();
// The number of 180-byte rounds the last PrngSourceSystem call on this thread took.
DWORD PrngSourceSystemRoundsForTest();
// Replaces a source to drive the generator's failure paths; null puts the real source
// back. `which` is kPrngSourceHardware/Software/System of qel_prng.h.
void PrngSourceOverrideForTest(int which, PrngSourceRoutine routine);
// Pretends the processor has no hardware generator at the next PrngCspLoad.
void PrngHideHardwareForTest(bool hide);

// ---- memory protection (qel_protect.cpp) ----------------------------------------------
// Drops the memory modes' keys this process holds, so that the next call fetches the
// shared ones again as a fresh process would (the process key is made anew).
void QelProtectForgetKeysForTest();

// ---- key handles (qel_handles.cpp) ----------------------------------------------------
// The clock in seconds (null: the system's monotonic clock), and the number of records
// and mask of the open table.
using QelHandleClock = DWORD (*)();
void QelSetHandleClockForTest(QelHandleClock clock);
DWORD QelHandleMaskForTest();
QEL2CHandle* QelHandleRecordForTest(DWORD index);
// Makes the generator unusable (and QelRandom32 fall back) while set.
void QelBreakHandleGeneratorForTest(bool broken);

// ---- seed cache (qel_cache.cpp) -------------------------------------------------------
// The path of `name` in folder `folder` (22 or 23), allocated with the engine heap
// (OsHeapFree), or null. Null restores the engine's folder table (KxFolderPathA).
using QelCachePathSource = char* (*)(DWORD folder, const char* name);
void QelCacheSetPathSourceForTest(QelCachePathSource source);
// Seeds the last reading handed to the pool for slot-table entry `entry` (sets from the
// file that hold no slot die at the next cleaner run, so the pool cannot show them).
DWORD QelCacheSeedsReadForTest(int entry);

// ---- pool (qel_pool.cpp) --------------------------------------------------------------
// The clock in seconds since 1970 UTC (null: the system's).
using QelPoolClock = std::uint64_t (*)();
void QelPoolSetClockForTest(QelPoolClock clock);
// Wakes the pool, lends the cleaner level 0 and returns after a whole cleaner run that
// began after the call (false when the pool does not run or after 30 s).
bool QelPoolRunCleanerForTest();
// Number of completed cleaner runs.
DWORD QelPoolCleanerRunsForTest();

// ---- RPC (qel_rpc.cpp) ----------------------------------------------------------------
// The clock in seconds that session ages are measured by (null: the monotonic clock).
using QelRpcClock = DWORD (*)();
void QelRpcSetClockForTest(QelRpcClock clock);
// The 32-bit random number session ids are drawn from (null: the key handles' generator).
using QelRpcRandom = DWORD (*)();
void QelRpcSetRandomForTest(QelRpcRandom random);
// Client states not yet freed, and request buffers the server's sessions still hold.
DWORD QelRpcClientsLiveForTest();
DWORD QelRpcServerBuffersLiveForTest();

// ---- client (qel_client.cpp) ----------------------------------------------------------
// The RPC sender the client hands its messages to (null: QEL2CPk_SendRPCPacket).
using QelClientRpcSender = WORD (*)(const BYTE* address, BYTE opcode, void* context,
                                    const BYTE* units, DWORD unitCount, WORD timeout,
                                    BYTE retries, QelRpcCompletion completion);
void QelClientSetRpcSenderForTest(QelClientRpcSender sender);
// Requests the client has started since its module start (drops not counted).
DWORD QelClientRequestsForTest();
