#pragma once
// The tile cache: small tiles of Host pixels kept in power-of-two slots, so that the Host
// can build source bitmaps from tiles it sent before. Set up from the initialisation
// record's parameters; every slot index the Host names is masked into the cache.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Pixel formats 0 to 7.
inline constexpr int kQddhFormatCount = 8;
inline constexpr std::array<int, kQddhFormatCount> kQddhFormatBits = {1, 1, 2, 4, 8, 16, 24, 32};
inline constexpr std::array<int, kQddhFormatCount> kQddhMinTileWidth = {8, 8, 4, 2, 1, 4, 4, 4};
// The largest slot: a tile and the scratch area's room for it.
inline constexpr std::size_t kQddhMaxSlotSize = 4102;

class QddhTileCache {
 public:
  // Checks the parameters (widths and heights nonzero powers of two, widths at least the
  // format's minimum, the largest tile at most 4102 bytes, 2 to 32768 slots, a power of
  // two) and allocates the slots. A cache larger than `budget` bytes (the memory the
  // Guest offered the Host; 0: no limit) is refused too. False leaves no cache.
  bool Setup(std::uint32_t slotCount, const std::uint8_t widths[kQddhFormatCount],
             const std::uint8_t heights[kQddhFormatCount], std::uint32_t budget = 0);
  void Free();

  bool Valid() const { return valid_; }
  std::uint32_t SlotCount() const { return slotCount_; }
  std::size_t SlotSize() const { return slotSize_; }
  // Per format; 0 for a format out of range or without a cache.
  std::uint32_t TileWidth(int format) const;
  std::uint32_t TileHeight(int format) const;
  std::uint32_t RowBytes(int format) const;
  std::uint32_t TileBytes(int format) const;
  // The slot of `index` (masked by slot count - 1); null without a cache.
  std::uint8_t* Slot(std::uint32_t index);
  const std::uint8_t* Slot(std::uint32_t index) const;

 private:
  bool valid_ = false;
  std::uint32_t slotCount_ = 0;
  std::size_t slotSize_ = 0;
  std::array<std::uint8_t, kQddhFormatCount> width_{};
  std::array<std::uint8_t, kQddhFormatCount> height_{};
  std::array<std::uint32_t, kQddhFormatCount> rowBytes_{};
  std::vector<std::uint8_t> memory_;
};
