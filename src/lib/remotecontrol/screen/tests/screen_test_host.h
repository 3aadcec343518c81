// A test Host for bitmap mode: it cuts blocks out of a screen, packs them in every chain a
// Host may use and writes the screen-rectangle commands, keeping its own copy of the block
// cache so that every reference it sends names an entry the Guest holds. Each command comes
// with the block the Guest must draw, worked out from the block the Host meant to show,
// never from the decoder.
//
// Blocks are in the surface's layout: rows of whole 32-bit words, bottom row first. The
// Host puts garbage in pixels beyond the screen's right and bottom edges (the Guest clears
// them) and zeros in row padding.

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/remotecontrol/screen/screen_block_cache.h"
#include "lib/remotecontrol/screen/screen_reader.h"

namespace screen_test {

using Block = std::vector<std::uint8_t>;

struct HostSetup {
  std::uint16_t width = 1000;
  std::uint16_t height = 700;
  std::uint16_t blockWidth = 64;
  std::uint16_t blockHeight = 64;
  std::uint8_t colourBits = 8;
  std::uint8_t compressMode = 1;  // 31: JPEG
  std::uint8_t jpegLevel = 0;
  bool enhanced = false;
  bool enhanced2 = false;     // all feature bits of enhanced mode 2 on both sides
  std::uint8_t cacheMode = 0;  // as asked; enhanced 2 runs 3 as 4
  std::uint32_t cacheSize = 0;
  bool strict = false;

  std::string Name() const;
};

// A packer context of its own, with the JPEG coder set up as the handler sets it up.
class PackContext {
 public:
  explicit PackContext(const HostSetup& setup);
  ~PackContext();
  PackContext(const PackContext&) = delete;
  PackContext& operator=(const PackContext&) = delete;
  KxPackContext* get() const { return context_; }

 private:
  std::unique_ptr<std::uint64_t[]> block_;
  KxPackContext* context_ = nullptr;
};

// A work state of the own codec, initialised.
struct CodecState {
  CodecState() { KxCompressInitState(&state); }
  KxCompressState state;
};

// The settings the handler passes for this Host, with the Guest's state and context.
KxScreenReaderStart ReaderStart(const HostSetup& setup, KxCompressState* state,
                                KxPackContext* context);

// One command and what the Guest must draw for it.
struct Command {
  std::string what;
  Block bytes;
  std::optional<Block> drawn;  // the whole block the Guest outputs; none: no block
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  // For a delta against the screen: the block the Guest has on the screen there.
  std::optional<Block> screen;
};

class Host {
 public:
  explicit Host(const HostSetup& setup);

  // ---- geometry ----
  std::uint32_t BitsPerPixel() const { return bpp_; }
  std::uint32_t RowBytes(std::uint32_t width) const;
  std::uint32_t BlockBytes() const { return RowBytes(setup_.blockWidth) * setup_.blockHeight; }
  std::uint32_t Columns() const { return (setup_.width - 1u) / setup_.blockWidth + 1; }
  std::uint32_t Rows() const { return (setup_.height - 1u) / setup_.blockHeight + 1; }
  std::uint8_t CacheModeInForce() const;
  bool RowDelta() const;  // compress modes 2, 3 and 8 send row deltas
  // False for a compress mode the path without the enhanced flag has no chain for.
  bool PlainChain() const {
    return setup_.enhanced || (setup_.compressMode >= 1 && setup_.compressMode <= 3);
  }

  // ---- pixels ----
  std::uint32_t Pixel(const Block& block, std::uint32_t rowBytes, std::uint32_t x,
                      std::uint32_t y) const;
  void SetPixel(Block& block, std::uint32_t rowBytes, std::uint32_t x, std::uint32_t y,
                std::uint32_t value) const;
  // A block of the screen at (column, row): a random scene, garbage beyond the screen.
  Block MakeBlock(std::mt19937& random, std::uint32_t column, std::uint32_t row) const;
  // What the Guest shows of a block of width by height at (column, row): pixels beyond the
  // screen zero (the sub-block's share of the edge when it is smaller than a block).
  Block OnScreen(Block block, std::uint32_t column, std::uint32_t row, std::uint32_t width,
                 std::uint32_t height) const;
  Block OnScreen(const Block& block, std::uint32_t column, std::uint32_t row) const {
    return OnScreen(block, column, row, setup_.blockWidth, setup_.blockHeight);
  }

  // ---- commands ----
  Command Full(std::uint32_t column, std::uint32_t row, const Block& raw);  // 23
  // 67: the sub-block of width by height from the first rows of `raw`.
  Command Sub(std::uint32_t column, std::uint32_t row, const Block& raw, std::uint32_t width,
              std::uint32_t height);
  // 65 or 66: `raw` XOR an entry of the block's ring (full block entries only).
  std::optional<Command> Xor(std::mt19937& random, std::uint8_t code, std::uint32_t column,
                             std::uint32_t row, const Block& raw);
  // 68 with a full-size sub-block.
  std::optional<Command> XorSub(std::mt19937& random, std::uint32_t column, std::uint32_t row,
                                const Block& raw);
  // 33, 69, 83 or 90 naming an entry the Guest holds; none when there is none to name.
  std::optional<Command> Reference(std::mt19937& random, std::uint8_t code);
  // 100 with flags F (0x20, sub-sampling, 0x10 with a size, 0x80 against `screen`, 0x40
  // against a cached entry chosen here); `packed` false sends no packed bytes.
  std::optional<Command> Enhanced2(std::mt19937& random, std::uint8_t flags, std::uint32_t column,
                                   std::uint32_t row, const Block& raw, const Block& screen,
                                   std::uint32_t width = 0, std::uint32_t height = 0,
                                   bool packed = true);

  // References decode the entry as it was cached; with a chain whose codec state moves on
  // (compress 3 on the enhanced path) the bytes no longer mean the same block.
  bool CanRefer() const { return !(setup_.enhanced && setup_.compressMode == 3); }

  const HostSetup& setup() const { return setup_; }
  const ScreenBlockCache& mirror() const { return cache_; }

 private:
  Block Pack(std::uint32_t method, const Block& data, KxCompressState* state,
             std::uint32_t capacity = 0xFFFF);
  Block Unpack(std::uint32_t method, const Block& data, KxCompressState* state);
  Block JpegPack(const Block& raw);
  // The inverse of the Guest's row step: from the end down, each byte XOR the byte a
  // stride before it.
  static void RowDeltaEncode(Block& data, std::uint32_t stride);
  std::uint32_t LineUnit() const;
  std::uint32_t Method() const;        // the compress mode's chain
  std::uint32_t FamilyMethod() const;  // the code-100 family chain
  std::uint32_t BufferBytes() const;
  // Adds to the copy of the cache and notes what the entry means.
  void Remember(std::uint32_t blockOrKind, const Block& bytes, const Block& meaning);
  std::optional<Block> MeaningOf(std::uint8_t kind, const Block& bytes) const;
  // Ring entries of a block and the aged cache's entries that a reference may name.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> RingEntries() const;
  std::vector<std::uint32_t> AgedEntries(bool fullSizeOnly) const;
  Block LookUp(std::uint32_t number, std::uint32_t entry, std::uint32_t* kind);

  HostSetup setup_;
  std::uint32_t bpp_;
  ScreenBlockCache cache_;
  CodecState stateA_;
  CodecState stateB_;
  PackContext context_;
  PackContext jpegDecoder_;
  std::map<std::pair<std::uint8_t, Block>, Block> meanings_;
};

}  // namespace screen_test
