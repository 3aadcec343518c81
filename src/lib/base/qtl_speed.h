#pragma once
// The throughput of a session.

#include <cstdint>

// Throughput of a session from its port's speed samples: bytes per 55 ms tick times 18
// ticks a second, or the bytes times 18 while no tick is counted; at least 1. The port and
// stream records hand their samples to it (a stream through the port it runs on).
std::uint32_t QtlSpeedBytesPerSecond(std::uint32_t speedBytes, std::uint32_t speedTicks);
