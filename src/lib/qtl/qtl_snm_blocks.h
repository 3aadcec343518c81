#pragma once
// The blocks of the session and network manager: the line control blocks it makes for
// owners and keeps in a pool in the line table, and the commands that drive them.
//
// Every command runs under the SNM lock and leaves it around each line request that may
// post back into the manager (Q1ListenCall, Q1HangUp).

#include <cstddef>
#include <cstdint>

#include "lib/qtl/qtl_name_forms.h"
#include "lib/qtl/qtl_packet.h"
#include "lib/qtl/qtl_q0.h"
#include "platform/sys/types.h"

struct SnmOwnerRecord;

inline constexpr std::size_t kSnmNameSize = 32;
inline constexpr std::size_t kSnmCalledAddressSize = 114;

// Automatic flags.
inline constexpr BYTE kSnmAutoClone = 0x01;     // cloned for a device group
inline constexpr BYTE kSnmAutoReleased = 0x02;  // already listed for release

inline constexpr DWORD kSnmReleaseSlots = 50;

// The multi-call option of a TCP line (protocol 11): the byte at this request offset of its
// line arguments, non-zero = set. A CALL DEV GROUP that takes such a block from the pool
// leaves an automatic copy of it in the pool (unless another pooled TCP block of the same
// name is there), so that further calls of the group find a block; the copy is freed after
// its one session.
inline constexpr std::size_t kSnmAtMultiCall = 263;

// A block of the manager. The line control block comes first: the line layer hands its
// posts the Q0Cb, and SnmBlockOf finds the whole block again (only for blocks the
// manager made).
struct SnmBlock {
  Q0Cb cb;
  DWORD handle = 0;        // the id requests name the block by; never 0
  DWORD ownerPost = 0;     // routine ids in the owner's table (0 = none)
  DWORD modemPost = 0;
  DWORD ownerValue = 0;
  QtlAddr ownerAddress;    // where posts go
  QtlAddr callerAddress;   // the current caller
  QtlAddr rememberedCaller;
  BYTE callerMode = 0;
  BYTE options[3] = {};    // no outgoing calls, back to the pool after hang-up, local only
  BYTE lineParams[16] = {};
  WORD queueSize = 0;
  BYTE name[kSnmNameSize] = {};
  // The name as the device-group searches compare it (case-folded, whole name); only a
  // block with a named group has one.
  bool hasSearchForm = false;
  WORD searchFormLength = 0;  // bytes of searchForm that the form covers
  BYTE searchForm[kQtlSearchFormSize] = {};
  BYTE automatic = 0;
  BYTE protocolArguments[313] = {};   // request bytes 195..507, for the line driver
  char calledAddress[kSnmCalledAddressSize] = {};
  SnmOwnerRecord* owner = nullptr;
};

// The manager's block for a line control block; null when the manager did not make it.
SnmBlock* SnmBlockOf(const Q0Cb* cb);
// The block of a handle, when it is still alive (not necessarily in the line table).
SnmBlock* SnmBlockByHandle(DWORD handle);
// The block of a handle that the line table holds (caller holds slot 43); `kind` gets the
// entry kind.
SnmBlock* SnmFindPoolEntry(DWORD handle, BYTE* kind);
// A protocol area the line driver reads (request bytes 195..507 as the owner gave them).
const BYTE* SnmProtocolArguments(const Q0Cb* cb);
const char* SnmCalledAddress(const Q0Cb* cb);
// True when the block's line arguments set the multi-call option (kSnmAtMultiCall).
bool SnmMultiCall(const SnmBlock* block);
// The search form of a 32-byte name for the device-group searches (takes slot 41); returns
// its length in bytes. Both a block's stored form and the asked name's form are built for
// the whole name, so a group is found only under its own name, whatever its case.
WORD SnmNameSearchForm(const BYTE* name, BYTE* form);
// True when `block` belongs to the device group whose form `form` of `length` bytes is.
bool SnmSearchFormMatches(const SnmBlock* block, const BYTE* form, WORD length);

// Supporting operations.
void Q3SnmFillRetValues(BYTE* record);
void SnmMoveCurrentCallerThings(BYTE* record, SnmBlock* block);
void Q3SmnMoveProtocolArguments(BYTE* record, SnmBlock* block);
void SnmMoveRequestArguments(BYTE* record, SnmBlock* block);
void SnmSetCalledAddress(BYTE* record, SnmBlock* block);
bool SnmReleasePoolEntry(SnmBlock* block);
WORD SnmNewBlock(BYTE* record, SnmBlock** out);
void SnmFreeBlock(SnmBlock* block);
void SnmRecreateQ0Cb(SnmBlock* block);
void SnmFreeAutomaticBlocks();
void SnmClearReleaseList();
// Puts an automatic block on the release list; false when the list is full.
bool SnmListForRelease(SnmBlock* block);

// Commands: first-phase checks and main-phase work. `remote` marks an owner on another
// station; such owners reach only blocks they own (see SnmOwnedBy).
WORD SnmCreate(BYTE* record);
WORD Q3SnmCallPreChk(BYTE* record, bool remote);
WORD Q3SnmCall(BYTE* record);
WORD Q3SnmCallRemote(BYTE* record);
WORD SnmHangUpPreChk(BYTE* record, bool remote);
WORD SnmHangUp(BYTE* record, bool remote);
WORD SnmDelete(BYTE* record);
WORD SnmInfo(BYTE* record, bool remote);
WORD Q3SnmCallDevGroupPreChk(BYTE* record, bool remote);
WORD Q3SnmCallDevGroup(BYTE* record, bool remote);
bool Q3SearchCb0tByPacketId(BYTE* record);
// True when the request's source (net and node) is the block's owner.
bool SnmOwnedBy(const SnmBlock* block, const BYTE* record);

// When the QTL2 layer closes.
void SnmEnd();
