#pragma once
// The Adler-32 checksum (RFC 1950) that records and names carry.

#include <cstdint>

// RFC 1950 Adler-32, continued from `running` (1 to start). Null data gives 1.
std::uint32_t Q3HlpAdler32(std::uint32_t running, const void* data, std::uint16_t length);
