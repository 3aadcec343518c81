// The C run-time's generator, whose values have 15 bits (the masks of the callers assume
// so; the system's own rand() has 31).

#include "lib/kx/kx_random.h"

#include <cstdint>
#include <ctime>

namespace {
thread_local std::uint32_t t_randomState = 1;
int NextRandom() {
  t_randomState = t_randomState * 214013u + 2531011u;
  return static_cast<int>((t_randomState >> 16) & 0x7FFF);
}
}  // namespace

void SeedRandomFromTime() { t_randomState = static_cast<std::uint32_t>(std::time(nullptr)); }
int Random15Bits() { return NextRandom() & 0x7FFF; }
int Random4Bits() { return NextRandom() & 0xF; }
