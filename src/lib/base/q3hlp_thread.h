#pragma once
// The one service through which every engine thread starts, and thread priority levels.

#include <cstdint>

#include "platform/sys/types.h"

using Q3HlpThreadRoutine = void (*)(void* argument);

// Returns the run time's thread value, or -1 on failure. Only the low 16 bits of the
// stack size count (the platform then applies its stack floor).
std::intptr_t Q3HlpBeginThread(Q3HlpThreadRoutine routine, std::uint32_t stackSize,
                               void* argument, std::uint32_t unused);
// Levels 0..3 lowest, normal, above normal, highest; any other time-critical.
BOOL OsSetThreadPriority(int level);
// Raises the calling thread to the highest priority below time-critical. The argument is
// not used.
void Q3HlpSetThreadPriority(std::uintptr_t unused);
