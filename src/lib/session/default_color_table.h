#pragma once
// The colour tables a screen of 1, 4, 8, 16, 24 or 32 bits starts with before the Host
// sends a palette of its own: the system's 2-, 16- and 256-colour palettes (red, green,
// blue and a zero byte per entry), the three colour masks of the 16- and 32-bit formats
// (one 32-bit little-endian value per entry), and no entries for 24 bits.

#include <cstddef>
#include <cstdint>

// Bytes per entry and the most entries a table has.
inline constexpr std::size_t kKxColorEntryBytes = 4;
inline constexpr std::size_t kKxColorTableMaxEntries = 256;

// The number of entries of the depth's table, or -1 for a depth without one.
int KxDefaultColorTableEntries(int bitDepth);

// Copies the depth's table into `table` (room for KxDefaultColorTableEntries entries of
// kKxColorEntryBytes) and returns true; false, with nothing written, for a depth without
// one or a null table.
bool KxDefaultColorTable(int bitDepth, void* table);
