#pragma once
// The engine's millisecond tick.

#include <cstdint>

std::uint32_t Q3HlpGetTickTime();
