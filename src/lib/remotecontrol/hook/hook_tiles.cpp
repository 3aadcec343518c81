#include "lib/remotecontrol/hook/hook_tiles.h"

#include <algorithm>
#include <new>

namespace {
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

bool QddhTileCache::Setup(std::uint32_t slotCount, const std::uint8_t widths[kQddhFormatCount],
                          const std::uint8_t heights[kQddhFormatCount], std::uint32_t budget) {
  Free();
  if (!PowerOfTwo(slotCount) || slotCount < 2 || slotCount > 32768) return false;
  std::size_t slotSize = 0;
  std::array<std::uint32_t, kQddhFormatCount> rowBytes{};
  for (int f = 0; f < kQddhFormatCount; ++f) {
    const std::uint32_t w = widths[f], h = heights[f];
    if (!PowerOfTwo(w) || !PowerOfTwo(h) || w < static_cast<std::uint32_t>(kQddhMinTileWidth[f]))
      return false;
    rowBytes[f] = static_cast<std::uint32_t>(kQddhFormatBits[f]) * w / 8;
    slotSize = std::max<std::size_t>(slotSize, std::size_t{rowBytes[f]} * h);
  }
  if (slotSize > kQddhMaxSlotSize) return false;
  const std::size_t total = slotSize * slotCount;
  if (budget != 0 && total > budget) return false;
  try {
    memory_.assign(total, 0);
  } catch (const std::bad_alloc&) {
    memory_.clear();
    return false;
  }
  slotCount_ = slotCount;
  slotSize_ = slotSize;
  for (int f = 0; f < kQddhFormatCount; ++f) {
    width_[f] = widths[f];
    height_[f] = heights[f];
  }
  rowBytes_ = rowBytes;
  valid_ = true;
  return true;
}

void QddhTileCache::Free() {
  valid_ = false;
  slotCount_ = 0;
  slotSize_ = 0;
  width_.fill(0);
  height_.fill(0);
  rowBytes_.fill(0);
  std::vector<std::uint8_t>().swap(memory_);
}

std::uint32_t QddhTileCache::TileWidth(int format) const {
  return valid_ && format >= 0 && format < kQddhFormatCount ? width_[format] : 0;
}
std::uint32_t QddhTileCache::TileHeight(int format) const {
  return valid_ && format >= 0 && format < kQddhFormatCount ? height_[format] : 0;
}
std::uint32_t QddhTileCache::RowBytes(int format) const {
  return valid_ && format >= 0 && format < kQddhFormatCount ? rowBytes_[format] : 0;
}
std::uint32_t QddhTileCache::TileBytes(int format) const {
  return RowBytes(format) * TileHeight(format);
}

std::uint8_t* QddhTileCache::Slot(std::uint32_t index) {
  if (!valid_) return nullptr;
  return memory_.data() + std::size_t{index & (slotCount_ - 1)} * slotSize_;
}
const std::uint8_t* QddhTileCache::Slot(std::uint32_t index) const {
  if (!valid_) return nullptr;
  return memory_.data() + std::size_t{index & (slotCount_ - 1)} * slotSize_;
}
