#pragma once
// Small routines the transport and its neighbours share.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

std::uint32_t Q3HlpGetTickTime();
// Raises the calling thread to the highest priority below time-critical. The argument is
// not used.
void Q3HlpSetThreadPriority(std::uintptr_t unused);

// Two upper-case hex digits per byte and a terminator: the output holds 2 * count + 1.
void Q3HlpBinToHex(char* output, const void* bytes, std::size_t count);
// RFC 1950 Adler-32, continued from `running` (1 to start). Null data gives 1.
std::uint32_t Q3HlpAdler32(std::uint32_t running, const void* data, std::uint16_t length);

// Fixed-width texts of the local clock, not terminated: date "YYYYMMDD" (8), time "hh:mm"
// (5); the long forms date "YYYY-MM-DD" (10) and time "hh:mm:ss.cc" (11). Either output
// may be null.
void Q3HlpDateTimeText(char* date, char* time);
void Q3HlpDateTimeTextLong(char* date, char* time);
void Q3HlpDateText(char* date);
void Q3HlpTimeText(char* time);

// 0 on success, else the system's error code (the out value is then 0).
DWORD OsGetModuleFileName(HMODULE module, std::uint32_t size, char* buffer);
DWORD OsLoadModule(const char* name, HMODULE* module);
DWORD OsLoadProc(HMODULE module, const char* name, void** address);

// A bare file name (no folder separator, no drive colon) in a 260-byte buffer gets the
// program's folder in front of it, when the result fits. Returns the buffer.
char* Q3HlpPathInProgramFolder(char* name);

using QtlCompare = int (*)(const void* a, const void* b, void* context);
// In-place heap sort, ascending by `compare` (> 0 when a belongs after b). Not stable.
void QtlHeapSort(void* base, std::size_t count, std::size_t size, QtlCompare compare,
                 void* context);

// Stores `routine` as the command block's completion routine (run when the block
// completes). Any command block type with a `postRoutine` member of the routine's type.
template <typename Block, typename Routine>
void Q3HlpSetPostHandler(Block* block, Routine routine) {
  if (block) block->postRoutine = routine;
}

// Throughput of a session from its port's speed samples: bytes per 55 ms tick times 18
// ticks a second, or the bytes times 18 while no tick is counted; at least 1. The port and
// stream records hand their samples to it (a stream through the port it runs on).
std::uint32_t QtlSpeedBytesPerSecond(std::uint32_t speedBytes, std::uint32_t speedTicks);

// The transport's count of memory blocks in use; 0 before its global record exists.
std::uint16_t Q3HlpMemCount();

// Removes blanks and tabs at both ends, in place.
char* Q3HlpTrim(char* text);
