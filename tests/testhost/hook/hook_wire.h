#pragma once
// The byte-level pieces of the drawing-command stream the test Host sends in hook mode,
// written on their own (nothing of the Guest's renderer is used): little-endian fields, the
// run-length methods in both directions, the ternary raster operations and the 256-colour
// palette a renderer starts with.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pgr_testhost::hook {

using Bytes = std::vector<std::uint8_t>;

inline void Put8(Bytes* b, unsigned v) { b->push_back(static_cast<std::uint8_t>(v)); }
inline void Put16(Bytes* b, unsigned v) {
  b->push_back(static_cast<std::uint8_t>(v));
  b->push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes* b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline std::uint32_t XY(int x, int y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
         static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16;
}
// 0x00RRGGBB to the 0x00BBGGRR of colour values in records.
inline std::uint32_t ColourRef(std::uint32_t rgb) {
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}
inline std::uint32_t FromColourRef(std::uint32_t ref) { return ColourRef(ref & 0xFFFFFF); }

// ---- unpack methods --------------------------------------------------------------------
// Packers emit groups (literal count, run count, value, literals) that the matching unpacker
// turns back into the input; `Unpack*` read such groups up to `capacity` output bytes and
// stop at the first group that does not fit, as the Guest's do.
Bytes PackByteRuns(const Bytes& in);
Bytes PackWordRuns(const Bytes& in);      // 16-bit units; `in` has an even length
Bytes PackTripleRuns(const Bytes& in);    // 3-byte units
Bytes PackQuadRuns(const Bytes& in);      // 32-bit units
Bytes UnpackByteRuns(const std::uint8_t* p, std::size_t n, std::size_t capacity);
Bytes UnpackWordRuns(const std::uint8_t* p, std::size_t n, std::size_t capacity);
Bytes UnpackTripleRuns(const std::uint8_t* p, std::size_t n, std::size_t capacity);
Bytes UnpackQuadRuns(const std::uint8_t* p, std::size_t n, std::size_t capacity);
// Index lists: each value is the accumulator plus a delta, masked.
Bytes PackDeltas(const std::vector<std::uint16_t>& values);
std::vector<std::uint16_t> UnpackDeltas(const std::uint8_t* p, std::size_t n, std::uint16_t mask,
                                        std::size_t capacity);

// ---- raster operations ------------------------------------------------------------------
// A ternary raster operation by its index: each result bit is the index's bit at
// (pattern << 2 | source << 1 | destination).
inline std::uint32_t Rop3(std::uint8_t index, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  std::uint32_t out = 0;
  for (int k = 0; k < 8; ++k) {
    if (((index >> k) & 1) == 0) continue;
    const std::uint32_t pm = (k & 4) ? p : ~p, sm = (k & 2) ? s : ~s, dm = (k & 1) ? d : ~d;
    out |= pm & sm & dm;
  }
  return out & 0xFFFFFF;
}
inline bool RopUsesSource(std::uint8_t i) { return (((i >> 2) ^ i) & 0x33) != 0; }
inline bool RopUsesPattern(std::uint8_t i) { return (((i >> 4) ^ i) & 0x0F) != 0; }
inline bool RopUsesDestination(std::uint8_t i) { return (((i >> 1) ^ i) & 0x55) != 0; }

// The renderer's starting palette as 0x00RRGGBB.
const std::array<std::uint32_t, 256>& DefaultPalette();

// Tile geometry of pixel formats 0 to 7 (bits 1, 1, 2, 4, 8, 16, 24, 32).
inline constexpr std::array<int, 8> kFormatBits = {1, 1, 2, 4, 8, 16, 24, 32};
inline constexpr std::array<int, 8> kFormatMinTileWidth = {8, 8, 4, 2, 1, 4, 4, 4};

struct TileParams {
  std::uint16_t slotCount = 0;
  std::array<std::uint8_t, 8> width{};
  std::array<std::uint8_t, 8> height{};
  int RowBytes(int f) const { return kFormatBits[static_cast<std::size_t>(f)] * width[static_cast<std::size_t>(f)] / 8; }
  int TileBytes(int f) const { return RowBytes(f) * height[static_cast<std::size_t>(f)]; }
  int SlotBytes() const;
};
// Tiles of 64 bytes a slot for every format, and as many slots (a power of two, at most
// 4096) as a quarter of the Guest's cache budget holds.
TileParams FitTiles(std::uint32_t budgetBytes);

}  // namespace pgr_testhost::hook
