#pragma once
// Owner posts of the session and network manager (a caller arrived, the session ended, no
// more sessions), the owner's side that calls the application back, the subnet table that
// binds blocks on other stations to local routines, the client call Q3SubNetManipulation,
// and the security-flag service of the routing table.

#include <cstddef>
#include <cstdint>

#include "lib/qtl/q3hlp_stream_cir.h"
#include "lib/qtl/qtl_dcb.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_snm.h"
#include "platform/sys/types.h"

struct Q0Cb;
struct SnmBlock;

// An application callback: takes the post record (a whole 508-byte record).
using SnmPostRoutine = void (*)(BYTE* post);

// The owner's routine table. Requests carry the id (offsets 36 and 40), never an address;
// a post that names an id this table does not hold calls nothing.
inline constexpr DWORD kSnmPostRoutineSlots = 64;
DWORD SnmRegisterPostRoutine(SnmPostRoutine routine);  // 0 when the table is full
void SnmUnregisterPostRoutine(DWORD id);
SnmPostRoutine SnmPostRoutineById(DWORD id);

inline constexpr DWORD kSnmPostRingSize = 30000;

// One per manager block.
struct SnmOwnerRecord {
  QtlDcb dcb{};
  BYTE inUse = 0;           // OwInUse
  BYTE postExecuting = 0;   // OwPostExecuting
  std::int32_t postExecutingThread = 0;  // who holds it
  SnmBlock* block = nullptr;
  // The post packet and, right behind it, the room for the owner's answer: the remote
  // procedure call appends the answer to the request.
  BYTE post[2 * kSnmRecordSize] = {};
  BYTE creating[kSnmRecordSize] = {};
  BYTE pending[kSnmRecordSize] = {};  // a non-zero command byte marks it pending
  Q3HlpStreamCir ring{};
};

SnmOwnerRecord* SnmNewOwnerRecord(SnmBlock* block);
void SnmFreeOwnerRecord(SnmOwnerRecord* owner);
// The owner-record flags (slot 19); Take* answer true when taken now.
bool SnmTakeInUse(SnmBlock* block);
BYTE SnmReleaseInUse(SnmBlock* block);
bool SnmTakePostExecuting(SnmBlock* block);
// True when this thread is the one forming or sending the block's posts (a request run
// from inside its own post must not wait for that post to end).
bool SnmPostExecutingHere(const SnmBlock* block);
void SnmReleasePostExecuting(SnmBlock* block);

// The default post routines set into every manager block.
void OwpListenPost(Q0Cb* cb);
void Q3OwpHangUpPost(Q0Cb* cb);
void Q3OwpNoMoreSessPost(Q0Cb* cb);
// `extra` is null or 80 bytes (a NUL-terminated text from its 11th byte).
void SnmPostToOwner(SnmBlock* block, BYTE command, const BYTE* extra);
void SendRpcToOwner(SnmBlock* block);
void OwpPOST(QtlDcb* dcb);

// The owner side (sub-ids 0x0A and 0x0B): the first-phase check and the second phase.
bool SnmOwnerPostCheck(BYTE* record, bool remote);
void SnmOwnerPostLocal(BYTE* record);
void SnmOwnerPostRemote(BYTE* record);

// ---- the subnet table ----

bool SnmSubnetAddressValid(const QtlAddr& addr);
WORD SnmSubnetClaim(BYTE* record);
bool SnmSubnetCheck(const BYTE* record);
WORD SnmSubnetRemove(BYTE* record, const QtlAddr& addr);
WORD SnmSubnetAdd(const QtlAddr& addr, const BYTE* record);
WORD SnmSubnetUpdate(const QtlAddr& addr, const BYTE* record);
void SnmSubnetClear();
void SnmSubnetLock();
void SnmSubnetUnlock();

// The client call. `request` and `answer` are 508-byte records; returns the result that
// it also stores at the answer's offset 30.
WORD Q3SubNetManipulation(BYTE* request, BYTE* answer);

// The "SecFlag" service (0xFF06): station at payload offset 10, mask at 18, bits at 22.
WORD SnmSetSecurityFlags(const BYTE* request);

// The CALL REMOTE PROC work area as the remote-procedure layer reads it: answers wanted
// (16 bits at 0), answers received (16 at 2), a reserved byte (4), the retry interval in
// ticks (16 at 5) and the attempts (8 at 7).
void SnmSetRpcCallWork(QtlDcb* dcb, WORD answers, WORD retryTicks, BYTE attempts);
WORD SnmRpcAnswersReceived(const QtlDcb* dcb);
