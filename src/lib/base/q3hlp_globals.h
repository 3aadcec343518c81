#pragma once
// The transport's one process-wide state record and its readiness stages.
//
// The record is a static object, set up by the first Q3HlpGlobalsOpen and cleared by the
// last Q3HlpGlobalsClose, never freed. Transport routines reach it through Q3HlpGlobals
// (stage 2 and up) or Q3HlpSubGlobals (stage 1 and up: the trace log, the semaphore
// slots, the name text routines and the QTL2 open); both end the process when called too
// early, since running a transport routine before its layer is up would corrupt state.

#include <cstdint>

#include "lib/base/os_lock.h"
#include "lib/base/q3hlp_sem.h"

inline constexpr std::size_t kQ3HlpIndentDots = 69;
inline constexpr std::size_t kQ3HlpNameWorkSize = 1480;

// Readiness stages.
inline constexpr std::uint8_t kQ3HlpStageNone = 0;
inline constexpr std::uint8_t kQ3HlpStageRecord = 1;     // trace log, slots, name routines
inline constexpr std::uint8_t kQ3HlpStageQtl2Opening = 2;
inline constexpr std::uint8_t kQ3HlpStageQtl2Open = 3;   // QTL2 commands accepted
inline constexpr std::uint8_t kQ3HlpStageQtl3Open = 4;   // QTL3 commands accepted

struct Q3HlpGlobalsRecord {
  // Owned by the QTL2 layer: its record (transport parameters, broadcast list, name
  // table size, module kind) and its layer-1 part (line table, address filter).
  void* qtl2;
  void* layer1;
  std::uint16_t minPacketSize;  // [QTL] MinPacketSize, read by the QTL2 open
  std::uint8_t sessionConfig;   // the station's session-configuration flag
  std::uint8_t stage;           // read without a lock; changed under startLock

  Q3HlpSemTable sem;

  // Guards layer 1 (line control blocks, packet queues, routing calls); set up by the
  // layer-1 open, taken before the SART lock.
  OsLock engineLock;

  // CR LF and 69 dots, NUL-terminated; the trace log writes a prefix of it per line.
  char indent[2 + kQ3HlpIndentDots + 1];

  // Owned by the SART layer: its header and per-net index.
  void* sartHeader;
  void* sartIndex;
  // Owned by the QTL2 name layer: its name table; the work area of the name text
  // routines (kQ3HlpNameWorkSize bytes from the engine heap) is ours.
  void* nameTable;
  std::uint8_t* nameWork;

  std::uint16_t simLossSend;     // [QTL] SimPktLossSnd, 0 off
  std::uint16_t simLossReceive;  // [QTL] SimPktLossRcv, 0 off

  // Memory blocks of the transport in use, as its " MemCount=%u" trace lines show them.
  std::uint16_t memCount;

  // Owned by routing: the 20 result records of received packets.
  void* routeResults;

  // Kept across every clear of the record; these three must stay last.
  volatile std::int32_t startLock;
  std::int32_t openCount;
  std::uint8_t highestStage;
};

// The record for code that runs from stage 2 on (ends the process below it).
Q3HlpGlobalsRecord* Q3HlpGlobals();
// The record for code that runs from stage 1 on (ends the process at stage 0).
Q3HlpGlobalsRecord* Q3HlpSubGlobals();
// The record without a check, for the trace log and the slots while they start.
Q3HlpGlobalsRecord* Q3HlpGlobalsRaw();
// True once the first open has begun to set the record up; stays true after the last
// close (the record is cleared, not freed). Before that the slots do nothing and the
// trace log drops its text.
bool Q3HlpGlobalsExist();

// Counted open and close; the first open sets the record up (trace log included) and
// reaches stage 1, the last close tears it down to stage 0.
void Q3HlpGlobalsOpen();
void Q3HlpGlobalsClose();

std::uint8_t Q3HlpGlobalsStage();
// Sets the stage under the start-up lock, raising the highest stage reached.
void Q3HlpGlobalsSetStage(std::uint8_t stage);
// Lowers the stage to `stage` when it is higher (the closes of the layers).
void Q3HlpGlobalsLowerStage(std::uint8_t stage);

// The transport's count of memory blocks in use; 0 before its global record exists.
std::uint16_t Q3HlpMemCount();

// Writes at most 80 characters of the message to standard error and ends the process at
// once: no unwinding, no exit handlers.
[[noreturn]] void Q3HlpFatal(const char* message);
