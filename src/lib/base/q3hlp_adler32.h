#pragma once
// The Adler-32 checksum (RFC 1950) that records and names carry.

#include <cstdint>

// Adler-32 continued from `running` (1 to start a checksum as zlib does; 0 for the sums of
// name forms). Null data gives 1; no data keeps `running`. The same as zlib's adler32 for
// every running value it could have returned.
std::uint32_t Q3HlpAdler32(std::uint32_t running, const void* data, std::uint16_t length);
