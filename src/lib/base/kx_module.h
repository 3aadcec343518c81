#pragma once
// The start-up and clean-up table of the crypto and key-exchange modules. The table's
// order is fixed; each module fills its own entry when it is built into the engine, and an
// entry nobody filled starts successfully and cleans up nothing.

#include <cstddef>
#include <cstdint>

using KxModuleStart = bool (*)();
using KxModuleTerm = void (*)();

enum class KxModuleSlot : std::uint8_t {
  StreamKeyExchange1 = 0,
  MathExceptionFrames,
  RandomGenerator1,
  ParameterGenerationPool,
  RandomGenerator2,
  ParameterPool,
  StreamKeyExchange2,
  StreamKeyExchange3,
  StreamKeyExchange4,
};
inline constexpr std::size_t kKxModuleCount = 9;

// Fills one entry; null routines leave that half of the entry empty.
void KxModuleSetEntry(KxModuleSlot slot, KxModuleStart start, KxModuleTerm term);

// Runs the start routines in order; at the first failure runs every clean-up routine
// (KxModuleTermAll) and returns false.
bool KxModuleInitAll();
// Runs every clean-up routine, last entry first, then waits 200 ms for workers they
// stopped to wind down.
void KxModuleTermAll();

// Overwrites a buffer that held secret data (with 0x5A) in a way the compiler keeps.
void KxWipeBuffer(void* buffer, std::size_t length);
