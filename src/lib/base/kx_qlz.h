#pragma once
// QuickLZ blocks in the published QuickLZ 1.5 format at compression level 1, without a
// streaming buffer: every block stands alone.
//
// Block: a 3-byte header (uncompressed size below 216) or a 9-byte header, then the
// payload. Header byte 0 holds the flags 0x44 | compressed (bit 0) | long header (bit 1);
// then the block's total length and the uncompressed size, 8 bits each in the short
// header, 32-bit little-endian in the long one. A stored block's payload is the source
// unchanged; a compressed payload is a sequence of 32-bit control words, each followed by up
// to 31 items (a clear bit a literal byte, a set bit a match token that names its source by
// a 12-bit hash of three bytes).
//
// Hash positions are kept as offsets into the block being coded (plus one, 0 for none), not
// as addresses, so the states keep their 32-bit layout on a 64-bit build.

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kKxQlzHashValues = 4096;
// Bytes a destination must hold beyond the source size.
inline constexpr std::uint32_t kKxQlzMaxExpansion = 400;
// The largest source a block can carry.
inline constexpr std::uint32_t kKxQlzMaxSource = 0xFFFFFFFFu - kKxQlzMaxExpansion;

struct KxQlzHashEntry {
  std::uint32_t cache;     // the last three bytes seen with this hash
  std::uint32_t position;  // offset into the source plus one; 0 when none
};

// Compression state (36868 bytes), zero-filled before first use.
struct KxQlzState {
  std::uint32_t streamCounter;
  KxQlzHashEntry hash[kKxQlzHashValues];
  std::uint8_t hashCounter[kKxQlzHashValues];
};
static_assert(sizeof(KxQlzState) == 36868);

// Decompression state (20484 bytes).
struct KxQlzDecompressState {
  std::uint32_t streamCounter;
  std::uint32_t position[kKxQlzHashValues];  // offset into the output plus one; 0 when none
  std::uint8_t hashCounter[kKxQlzHashValues];
};
static_assert(sizeof(KxQlzDecompressState) == 20484);

// Forgets every hash position (the cached bytes and counters stay).
void KxQlzResetState(KxQlzState* state);

// Compresses size bytes (at least 1) to the destination, which holds size + 400 bytes.
// Returns the payload length (at least 9), or 0 when the data does not compress well
// enough and the caller should store it instead. Uses the hash positions as they are.
std::uint32_t KxQlzCompressCore(const void* source, void* destination, std::uint32_t size,
                                KxQlzState* state);

// Writes one whole block (header and payload) for size source bytes into a destination of
// size + 400 bytes; data that does not compress is stored. Returns the block's length, or 0
// (nothing written, state untouched) for a size of 0 or above kKxQlzMaxSource. The same
// source always gives the same block, whatever the state served before.
std::uint32_t KxQlzCompress(const void* source, void* destination, std::uint32_t size,
                            KxQlzState* state);

struct KxQlzHeader {
  bool compressed;
  std::uint32_t headerSize;    // 3 or 9
  std::uint32_t blockSize;     // header included
  std::uint32_t originalSize;  // uncompressed bytes
};

// Reads the header of a block of which `available` bytes are at hand; false when fewer
// than the header's bytes are.
bool KxQlzReadHeader(const void* block, std::size_t available, KxQlzHeader* header);

// Restores a block of which `available` bytes are at hand into a destination of `capacity`
// bytes. Returns the uncompressed size, or 0 for a bad block: header not at hand, block
// longer than available, uncompressed size above the capacity, a stored block whose
// lengths disagree, or a payload that would read past the block or copy from outside the
// output written so far. Nothing is read or written outside the given ranges.
std::uint32_t KxQlzDecompress(const void* block, std::size_t available, void* destination,
                              std::size_t capacity, KxQlzDecompressState* state);
