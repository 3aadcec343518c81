#pragma once
#include <cstdint>

// Tiger's S-boxes t1..t4.
extern const std::uint64_t kQelTigerSbox[4][256];
