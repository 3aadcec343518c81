#pragma once
// QTL3, the byte-stream layer on top of the reliable-record engine. A stream is one
// direction of a byte flow over a link: a QTL2 session port, or another stream (so streams
// stack: an encrypting stream on a compressing stream on a plain one). Callers allocate a
// stream with a STREAM ALLOC block and then pass SEND, STREAM SEND, RECEIVE, STREAM CONFIG,
// STREAM CRYPT HANDLE and HANGUP blocks to QTL3c.
//
// A block's `port` field is the stream or link reference: a QtlPort of the engine's port
// table, or a stream record of the layer's table (use Qtl3RefOf / Qtl3StreamOfRef).
//
// Locks: semaphore slot 6 guards the stream table (port and lock fields, allocation and
// freeing) and is also the engine reservation, so it is never held across QTL2c. Each
// stream has its own lock slot, always taken after slot 6. Calls down to the link and up to
// a caller's post routine run with the stream's lock released; afterwards the stream is
// identified again by its port and lock slot, since it may have ended meanwhile.

#include <cstdint>

#include "lib/qtl/qtl2_port.h"
#include "lib/qtl/qtl_dcb.h"
#include "platform/sys/types.h"

// Stream types.
inline constexpr BYTE kQtl3TypeBasic = 0xB1;
inline constexpr BYTE kQtl3TypeCompress = 0xB2;
inline constexpr BYTE kQtl3TypeCrypt = 0xB3;
inline constexpr BYTE kQtl3TypeMayCrypt = 0xB4;

inline constexpr BYTE kQtl3DirReceive = 0;
inline constexpr BYTE kQtl3DirSend = 1;

// Stream flags.
inline constexpr BYTE kQtl3FlagAllocating = 0x02;
inline constexpr BYTE kQtl3FlagHangupRequested = 0x04;
inline constexpr BYTE kQtl3FlagHangupPassed = 0x08;
inline constexpr BYTE kQtl3FlagsClosed = 0x0C;
// Receive streams only: the link ended under the stream (the far side hung up, or the line
// went). What had arrived stays readable; RECEIVEs are served from it until none is left,
// and only then is the hang-up code handed out. Never set together with a local hang-up.
inline constexpr BYTE kQtl3FlagFarEnded = 0x10;

// Type actions.
inline constexpr BYTE kQtl3ActInit = 0;
inline constexpr BYTE kQtl3ActEnd = 1;
inline constexpr BYTE kQtl3ActDo = 2;       // take data from the current send block
inline constexpr BYTE kQtl3ActDeliver = 3;  // deliver data into the current receive block
inline constexpr BYTE kQtl3ActFlush = 5;
inline constexpr BYTE kQtl3ActHangup = 6;
inline constexpr BYTE kQtl3ActConfig = 7;

// Stream-layer return codes.
inline constexpr BYTE kQtl3RcAllocating = 0x21;   // also: key handle not known yet
inline constexpr BYTE kQtl3RcBadQueue = 0x52;     // also: type state missing
inline constexpr BYTE kQtl3RcDirection = 0xE0;
inline constexpr BYTE kQtl3RcNotForBlock = 0xE1;
inline constexpr BYTE kQtl3RcQueued = 0xF5;
inline constexpr BYTE kQtl3RcNoMemory = 0xF7;
inline constexpr BYTE kQtl3RcNoSemaphore = 0xF9;
inline constexpr BYTE kQtl3RcNoData = 0xFA;
inline constexpr BYTE kQtl3RcNoEntry = 0xFB;
// A DO or DELIVER action let go of the stream's lock and the stream ended meanwhile:
// nothing is held on return. Never reaches a block.
inline constexpr BYTE kQtl3RcGone = 0xF6;
// A HANGUP or CFG action found another thread working on the type's state with the lock let
// go: not yet, and that thread runs the send steps again. Never reaches a block.
inline constexpr BYTE kQtl3RcBusy = 0xF4;

inline constexpr BYTE kQtl3MaxSlots = 64;
inline constexpr WORD kQtl3FirstPort = 1024;
inline constexpr WORD kQtl3TickleAll = 0xFFFF;
inline constexpr WORD kQtl3SmallRecord = 0x1400;     // 5120
inline constexpr WORD kQtl3LargeRecord = 0xA000;     // 40960
inline constexpr WORD kQtl3HugeRecord = 0xFEE6;      // 65254
inline constexpr WORD kQtl3ReceiveRecord = 0xFFC0;   // 65472
inline constexpr std::uint32_t kQtl3SemTable = 6;
inline constexpr std::uint32_t kQtl3SemTickle = 43;

// Capability bits of the session configuration byte that the stream layer reads.
inline constexpr BYTE kQtl3CapLargeRecords = 0x04;
inline constexpr BYTE kQtl3CapHugeRecords = 0x10;

// Stream fields in a block's work area. QTL2 uses the first 7 bytes of a RECEIVE block's
// area, so a slot's RECEIVE block keeps its partial flag intact on its way down.
inline constexpr std::size_t kQtl3TypeAt = 8;       // STREAM ALLOC: type; RECEIVE: partial flag
inline constexpr std::size_t kQtl3LevelAt = 9;      // STREAM ALLOC, STREAM CONFIG: level
inline constexpr std::size_t kQtl3DirectionAt = 10; // STREAM ALLOC
inline constexpr std::size_t kQtl3KeyHandleAt = 12; // STREAM ALLOC of an encrypting send stream
// STREAM ALLOC of a possibly-encrypting stream: non-zero refuses a peer that does not start
// encrypted (0xE1), as the process-wide "StreamRequireCrypt" does for every such stream.
inline constexpr std::size_t kQtl3RequireCryptAt = 11;

inline BYTE Qtl3BlockType(const QtlDcb* b) { return b->work[kQtl3TypeAt]; }
inline BYTE Qtl3BlockLevel(const QtlDcb* b) { return b->work[kQtl3LevelAt]; }
inline BYTE Qtl3BlockDirection(const QtlDcb* b) { return b->work[kQtl3DirectionAt]; }
// A RECEIVE block with this set completes as soon as it holds at least one byte.
inline bool Qtl3BlockPartial(const QtlDcb* b) { return b->work[kQtl3TypeAt] != 0; }
inline void Qtl3SetBlockPartial(QtlDcb* b, bool on) { b->work[kQtl3TypeAt] = on ? 1 : 0; }
inline DWORD Qtl3BlockKeyHandle(const QtlDcb* b) {
  const BYTE* at = b->work + kQtl3KeyHandleAt;
  return static_cast<DWORD>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<DWORD>(at[3]) << 24;
}
inline void Qtl3SetAllocRequest(QtlDcb* b, BYTE type, BYTE direction, BYTE level, DWORD keyHandle = 0) {
  b->work[kQtl3TypeAt] = type;
  b->work[kQtl3LevelAt] = level;
  b->work[kQtl3DirectionAt] = direction;
  for (int i = 0; i < 4; ++i) b->work[kQtl3KeyHandleAt + i] = static_cast<BYTE>(keyHandle >> (8 * i));
}

struct Qtl3Stream;

struct Qtl3Slot {
  QtlDcb block;
  Qtl3Stream* stream;
  BYTE inUse;  // 1 while the block is at the link
};

struct Qtl3Stream {
  WORD port;             // 0 free; 1024..65535
  QtlDcb* userQueue;     // the first block is the current one
  QtlDcb* postBack;      // finished user blocks waiting to be handed back
  std::uint32_t lock;    // dynamic semaphore slot
  BYTE direction;
  BYTE type;
  BYTE level;
  BYTE hangupCode;       // 0 while usable
  BYTE flags;
  BYTE lastCommand;      // of the last slot handed down
  BYTE flushPending;
  WORD maxRecord;
  WORD curRecord;
  WORD position;         // inside the slot being filled or read
  BYTE busy;
  BYTE maxInFlight;
  BYTE slotCount;
  BYTE oldest, next, fill;
  Qtl3Slot slots[kQtl3MaxSlots];
  DWORD blockOffset;     // bytes taken from / delivered into the current user block
  Qtl3Slot hangupSlot;
  void* typeState;       // null until the type's INIT has run
  QtlPort* link;         // the QTL2 session the stream finally runs on
  QtlPort* linkRef;      // what the slots are submitted to: link, or the stream below
  // The serial of the session `link` held at the allocation: once that session ends its
  // record goes to the next one, which this stream must not take for its own.
  DWORD linkSerial;
  DWORD bytesIn, bytesOut;
  // Slot 0's record length while the slot carries an encrypting stream's status exchange.
  WORD statusSlotLength;
  // A send step runs a STREAM CONFIG's CFG or the type's HANGUP, then lets go of the lock
  // to hand the result down; another thread's step may come in meanwhile and must neither
  // run the action again (a second change header, a second closing record) nor complete a
  // block the first one is about to complete. Set once the action has run, cleared when
  // the CONFIG block leaves the queue.
  QtlDcb* configRanFor;
  BYTE hangupRan;
};

// What the layer is opened with.
struct Qtl3OpenRecord {
  BYTE version = 0;          // the transport version byte
  QtlPort* ports = nullptr;  // the engine's port table
  WORD portCount = 0;
  WORD maxStreamHandles = 0;
};
// Stream records a layer opened from the engine's parameters gets.
inline constexpr WORD kQtl3DefaultMaxStreams = 128;

struct Qtl3Context {
  Qtl3OpenRecord open;
  Qtl3Stream* table;
  WORD lastPort;
  WORD searchIndex;
  WORD tickleRequest;  // 0 none, 0xFFFF all
};

// ---- the seam for stream types other than the plain one ----
// A type's action runs after the common checks of Qtl3TypeAction, with the stream's lock
// held. It reads the current user block (Qtl3CurrentBlock) at stream->blockOffset, moves
// bytes with Qtl3WriteSlots/Qtl3WriteExact (send) or Qtl3ReadSlots/Qtl3ReadExact/
// Qtl3HasInput (receive), and answers 0 done, 255 more to do, 10 ended, or an error code.
// INIT must set stream->typeState (it gets the STREAM ALLOC block as current block), END
// must release it.
inline constexpr BYTE kQtl3TickleRun = 0;
inline constexpr BYTE kQtl3TickleSkip = 1;
inline constexpr BYTE kQtl3TickleAgain = 2;
// The stream ended while the tickle had let go of it: its lock is no longer held.
inline constexpr BYTE kQtl3TickleGone = 3;
struct Qtl3TypeHandler {
  BYTE (*action)(Qtl3Stream* stream, BYTE action) = nullptr;
  // Null answers run. Entered with slot 6 and the stream's lock held; it may let go of
  // both (to call down to the link) but returns with both held again, or with only slot 6
  // held and kQtl3TickleGone.
  BYTE (*tickle)(Qtl3Stream* stream) = nullptr;
  // 0 with *handle set when known, else 0x21. Null: not an encrypting type.
  BYTE (*keyHandle)(Qtl3Stream* stream, DWORD* handle) = nullptr;
};
// Installs the handler of a stream type (0xB2, 0xB3, 0xB4); returns the previous one.
// Types without a handler run as the plain type.
const Qtl3TypeHandler* Qtl3SetTypeHandler(BYTE type, const Qtl3TypeHandler* handler);

// ---- interfaces ----
// 0, 400 when already open, 401 when memory is short.
WORD QTL3Open(const Qtl3OpenRecord* record);
void QTL3Close();
BYTE QTL3c(QtlDcb* block);
WORD Qtl3MaxStreams();
void Qtl3TicklePost(WORD port);
void Qtl3TicklePostFor(Qtl3Stream* stream);
void Qtl3TickleService();
void Q3Tickle(WORD port);  // caller holds slot 6
BYTE Qtl3TypeAction(Qtl3Stream* stream, BYTE action);
BYTE Qtl3TypeTickle(Qtl3Stream* stream);

const char* Qtl3TypeName(BYTE type, BYTE level);
const char* Qtl3ShortTypeName(BYTE type, BYTE level);
const char* Qtl3ActionName(BYTE action);

// The layer's context (null while closed); the stream of a reference (null unless it is
// exactly one record of the table); the reference of a stream.
Qtl3Context* Qtl3Ctx();
Qtl3Stream* Qtl3StreamOfRef(const void* ref);
inline QtlPort* Qtl3RefOf(Qtl3Stream* stream) { return reinterpret_cast<QtlPort*>(stream); }
// True when the reference is exactly one QTL2 port record of the open record's table.
bool Qtl3IsQtl2Ref(const void* ref);
inline QtlDcb* Qtl3CurrentBlock(const Qtl3Stream* stream) { return stream->userQueue; }
// A receive stream whose link ended while bytes may still wait in its slots, and that the
// local side has not hung up: its RECEIVEs are still served.
inline bool Qtl3Draining(const Qtl3Stream* stream) {
  return (stream->flags & (kQtl3FlagFarEnded | kQtl3FlagsClosed)) == kQtl3FlagFarEnded;
}

// Ends, queues and frees (used by the send and receive path as well).
WORD Qtl3NewStreamPort();
int Qtl3FindFreeEntry();
BYTE Qtl3StreamAlloc(QtlDcb* block);
bool Qtl3QueueDcb(QtlDcb** queue, QtlDcb* block);
void Qtl3StreamFail(Qtl3Stream* stream, BYTE code);  // stream lock held; released on return
void Qtl3PassDownHangup(Qtl3Stream* stream);         // stream lock held; released on return
void Qtl3HangupPost(QtlDcb* block);
void Qtl3StreamFinish(Qtl3Stream* stream, BYTE code);  // stream lock held; released on return
void Qtl3FreeStream(Qtl3Stream* stream);               // stream lock held; released on return
// Posts the post-back queue with `code` (only runs of sends followed by another send when
// `sendRunsOnly`). Stream lock held on entry; returns true with it held again, false when
// the stream vanished meanwhile (the lock is then not held).
bool Qtl3PostBack(Qtl3Stream* stream, BYTE code, bool sendRunsOnly);
// Completes one user block with the stream's lock released; same return convention.
bool Qtl3CompleteUser(Qtl3Stream* stream, QtlDcb* block, BYTE code);
WORD Qtl3CountStreams();
void Qtl3CancelAll();

// Takes slot 6, checks that the stream still has `port` and `lock`, takes its lock and
// releases slot 6. False (nothing held) when the stream has gone.
bool Qtl3Relock(Qtl3Stream* stream, WORD port, std::uint32_t lock);

// Installs the stream layer and the layer-2/3 services into the engine's hooks.
void QtlStreamsInstall();
