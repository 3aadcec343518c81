#pragma once
// Per-thread frames around the long cryptographic computations (the generator's seeding,
// the parameter steps run as jobs): code deep inside a computation finds its thread's
// frame and the one enclosing it, and shutdown reports frames that were never popped.
//
// Before the module starts the engine runs on one thread, so a single process-wide
// current frame serves until then.

#include <cstdint>

#include "platform/sys/types.h"

// 80 bytes, zeroed when made. The words are pointer-wide (32 bits on Windows) so the
// enclosing frame fits. The other words belong to the computation.
struct MathicexFrame {
  std::uintptr_t words[10];
};
inline constexpr int kMathicexThreadWord = 3;    // identity of the running thread
inline constexpr int kMathicexPreviousWord = 4;  // enclosing frame, 0 for the outermost

using MathicexRoutine = DWORD (*)(std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3,
                                  std::uintptr_t a4, std::uintptr_t a5);

bool MathicexInit();
void MathicexTerm();
MathicexFrame* MathicexCurrent();
void MathicexSetCurrent(MathicexFrame* frame);
// Runs routine(a1..a5) inside a new frame and returns its result (unused arguments 0).
DWORD MathicexRun(MathicexRoutine routine, std::uintptr_t a1, std::uintptr_t a2,
                  std::uintptr_t a3, std::uintptr_t a4, std::uintptr_t a5);
bool MathicexInitialised();
