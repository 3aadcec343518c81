#pragma once
// The own block codec: one block of at most 65535 bytes coded with one of several modes of
// our own design. Blocks travel between peers, so every mode's format is fixed.
//
// Modes (compress / decompress):
//   0        stored copy
//   1, 2     run-length over 2-byte and 1-byte units
//   3        decompress only: mode-2 records into every second output byte
//   5, 6, 7  adaptive: bytes, 16-bit and 32-bit units coded by their place in recency
//            lists that live in the caller's work state
//   10, 11   run-length over 3-byte and 4-byte units
//   20       zero-byte elimination
// Any other mode fails.
//
// The adaptive modes evolve their lists block after block, so sender and receiver must
// pass every block through the same sequence of states. A compression that fails leaves the
// state as it was, so a sender can retry or skip a block without losing step with the
// receiver.
//
// Every call is bounded: nothing is read past input + inputLength or written past
// output + capacity, whatever the input holds. Failures give false and an output length
// of 0; nothing is traced and nothing is allocated.

#include <cstdint>

// One prefix-code group of an adaptive list (14 bytes).
struct KxCodecGroup {
  std::uint8_t kind;         // group number; the escape and end records come last
  std::uint8_t codeBits;     // prefix plus offset
  std::uint16_t offsetMask;  // group size - 1
  std::uint16_t first;       // first list position of the group
  std::uint16_t counter;     // rotating insertion point for units climbing into the group
  std::uint16_t prefixCode;  // prefix << offset bits
  std::uint8_t prefixMask;   // prefix bits, left-aligned in a byte
  std::uint8_t prefixValue;  // prefix, left-aligned in a byte
  std::uint8_t prefixBits;
};

// The adaptive modes' work state (1884 bytes). 16- and 32-bit units are held as numbers
// read least significant byte first from the data.
struct KxCompressState {
  std::uint16_t tag;  // kKxCompressStateTag once initialised
  KxCodecGroup byteGroups[7];
  std::uint8_t byteList[95];  // 94 positions and the escape position
  std::uint8_t reserved;
  KxCodecGroup wordGroups[5];
  std::uint16_t wordList[141];  // 140 positions and the escape position
  KxCodecGroup dwordGroups[6];
  std::uint32_t dwordList[313];  // 312 positions and the escape position
};
static_assert(sizeof(KxCompressState) == 1884, "peers and the packer size the state as 1884 bytes");

inline constexpr std::uint16_t kKxCompressStateTag = 0x62A6;

// Bytes of a work state: 1884.
std::uint16_t KxCompressWorkSize();

// Zero-fills the state, sets the tag and builds the group tables; a null state is returned
// unchanged.
KxCompressState* KxCompressInitState(KxCompressState* state);

// The state is used only by modes 5 to 7 (its tag must be set). outputLength may be null.
bool KxCompress(KxCompressState* state, int mode, void* output, std::uint16_t* outputLength,
                std::uint16_t capacity, const void* input, std::uint16_t inputLength);
bool KxDecompress(KxCompressState* state, int mode, void* output, std::uint16_t* outputLength,
                  std::uint16_t capacity, const void* input, std::uint16_t inputLength);
