#pragma once
// The test Host's bitmap-mode encoder: turns a framebuffer into the Host commands of
// bitmap mode (compress level, unpacker reset, graphics mode, screen header, palette, and a
// screen rectangle for every changed block), packed in the chain the Guest's settings ask
// for:
//
//   not enhanced, compress 1, 2, 3     code 23 raw; packed 2; packed 2 then 7 (state B)
//                                      references 33 into cache modes 1 and 2
//   enhanced, compress 1, 2, 3, 8      code 23 row delta and 1, 12, 13, 30 (state B)
//                                      references 33 (modes 1, 2) and 90 (mode 3);
//                                      65: XOR a ring entry, method 12 (mode 2)
//   enhanced, JPEG level set           code 23 (or 100) packed 31, 4:4:4 at the Guest's level
//   enhanced mode 2 (cache mode 4)     code 100: flags 0x20 row delta and 10, 12, 13, 30 on
//                                      state A; 0x80 bytewise difference to the screen;
//                                      0x40 difference to a cached entry; references 90
//
// The encoder keeps what the Guest must hold in step with it: the two codec work states
// (B: the handler's, reset by command 19; A: the decoder's own, fresh after every restart),
// its own mirror of the block cache, and the screen the Guest shows (for JPEG blocks the
// encoder's own TurboJPEG decode with the Guest's flags). It performs on these exactly the
// steps the Guest performs for the commands it emits, in the same order: a reference is
// only sent when decoding it on a copy of the states gives the wanted block, and delta
// blocks are re-packed as the Guest re-packs them, since mode-4 keys are checksums of those
// bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/block_cache_mirror.h"
#include "screen/framebuffer.h"

namespace pgr_testhost::screen {

struct EncoderSettings {
  int width = 1024;
  int height = 768;
  std::uint8_t colourBits = 32;  // 1, 4, 8, 15, 16, 24, 32
  std::uint8_t blockWidth = 64;
  std::uint8_t blockHeight = 64;
  std::uint8_t compressLevel = 3;  // command 20: 1, 2, 3 or 8
  std::uint8_t jpegLevel = 0;      // the Guest's JPEG level; not 0 makes the compress mode 31
  bool enhanced = true;            // the Host's feature list ex2 bit 13
  bool enhanced2Agreed = false;    // both sides' enhanced-mode-2 bits
  std::uint8_t cacheMode = 0;      // as the session set it: 0 to 4
  std::uint32_t cacheSize = 0;     // bytes
  bool cacheStrict = false;
  bool deltas = true;              // code-100 differences (0x40, 0x80)
  bool preferCacheDeltas = false;  // offer only differences to cached entries (0x40)
  std::uint8_t subSample = 0;      // 1 to 3: enhanced mode 2 sends blocks sub-sampled by
                                   // 2 to 4 (8 bits a pixel or more, not JPEG)
  std::uint8_t graphicsMode = 0;   // command 25 (2 would ask for drawing commands)
  bool operator==(const EncoderSettings&) const = default;
};

// What the Guest decoder makes of the settings.
struct EffectiveSettings {
  std::uint8_t compressMode = 0;  // 31 with a JPEG level, else the compress level
  std::uint8_t cacheMode = 0;     // 3 becomes 4 under enhanced mode 2
  bool enhanced2 = false;
  std::uint8_t bitsPerPixel = 0;
};
// Throws std::invalid_argument for settings the encoder cannot serve (JPEG below 24 bits,
// compress 8 without the enhanced flag, a cache mode the chain has no references for...).
EffectiveSettings Effective(const EncoderSettings& settings);

struct EncoderStats {
  std::uint32_t full = 0;        // 23, or 100 without a difference
  std::uint32_t jpeg = 0;        // of those, JPEG
  std::uint32_t references = 0;  // 33, 90
  std::uint32_t screenDeltas = 0;  // 100 with 0x80
  std::uint32_t cacheDeltas = 0;   // 100 with 0x40
  std::uint32_t xorDeltas = 0;     // 65
  std::uint32_t cacheAdds = 0;     // entries the Guest added
  std::uint64_t payloadBytes = 0;  // all command bytes
};

class BitmapEncoder {
 public:
  explicit BitmapEncoder(const EncoderSettings& settings);
  ~BitmapEncoder();
  BitmapEncoder(const BitmapEncoder&) = delete;
  BitmapEncoder& operator=(const BitmapEncoder&) = delete;

  const EncoderSettings& settings() const { return settings_; }
  const EffectiveSettings& effective() const { return effective_; }
  const BlockGeometry& geometry() const { return geometry_; }

  // The commands that (re)open the screen: 20, 19, 25, 21, 19, and 22 at 8 bits or fewer.
  // The Guest's decoder restarts after them: the encoder forgets the Guest's screen, its
  // cache and work state A, and resets work state B as command 19 does.
  std::vector<Bytes> Start(const Framebuffer& fb);

  // A rectangle command for every block that differs from what the Guest shows (every
  // block after Start).
  std::vector<Bytes> EncodeChanges(const Framebuffer& fb);
  // The blocks EncodeChanges would encode, in its order: encoding them in parts, one
  // EncodeBlocks(fb, part, false) after the other, gives the same commands.
  std::vector<int> ChangedBlocks(const Framebuffer& fb) const;
  // A rectangle command for each of the blocks given (row * columns + column), changed or
  // not. A refresh (the default) sends whole blocks only: no reference and no difference,
  // so that it restores a block whatever the Guest's screen or cache holds; otherwise the
  // blocks are encoded as EncodeChanges would.
  std::vector<Bytes> EncodeBlocks(const Framebuffer& fb, const std::vector<int>& blocks,
                                  bool refresh = true);

  // What the Guest must show, block by block in the decoder's layout.
  const std::vector<Bytes>& guestBlocks() const { return guest_; }
  // The same as 0x00RRGGBB words, top row first (Framebuffer::RgbBytes' layout).
  Bytes GuestRgbBytes(const Framebuffer& format) const;

  // Command 24 for a pointer shape record (hot spot, size, a zero word, planes, bits per
  // pixel, mask rows, colour rows), packed as the Guest unpacks it: with the compress level
  // as the method, on work state B, which it moves on as the Guest's moves.
  Bytes PointerShapeCommand(const Bytes& shape);

  const EncoderStats& stats() const { return stats_; }
  const BlockCacheMirror* cache() const;

  // Command 19 on its own, in the middle of a session: work state B starts again, on the
  // Guest as here; what the Guest shows and caches stays.
  Bytes ResetWorkStateB();

  // What the Guest holds (shown blocks, cache, work states) as the encoder knows it. A
  // knob that spoils commands encodes them and then goes back to the state saved before
  // them, so that the encoder keeps describing a Guest that never took them.
  struct Saved;
  std::shared_ptr<const Saved> Save() const;
  void Restore(const Saved& saved);

 private:
  struct Impl;
  EncoderSettings settings_;
  EffectiveSettings effective_;
  BlockGeometry geometry_;
  std::vector<Bytes> guest_;
  EncoderStats stats_;
  std::unique_ptr<Impl> impl_;
};

// Commands gathered into records of at most maxRecord bytes; a command never spans two.
std::vector<Bytes> PackRecords(const std::vector<Bytes>& commands, std::size_t maxRecord = 42000);

// The same gathering one command at a time, so that records can go while later commands
// are still being made: Add gives the record that the command closed, Finish the last.
class RecordPacker {
 public:
  explicit RecordPacker(std::size_t maxRecord) : max_(maxRecord) {}
  std::optional<Bytes> Add(const Bytes& command);
  std::optional<Bytes> Finish();

 private:
  std::size_t max_;
  Bytes current_;
};

// ---- the single screen commands (little-endian) ------------------------------------------
Bytes CompressLevelCommand(std::uint8_t level);    // 20
Bytes UnpackerResetCommand();                      // 19
Bytes GraphicsModeCommand(std::uint8_t mode);      // 25
// 21: width, height, image value (2^colour bits, 0 above 8), colour bits, pixel-format byte
// (2 for 5-6-5, else 0), a zero byte, block width and height, block bytes, a zero word.
Bytes ScreenHeaderCommand(const EncoderSettings& settings);
Bytes PaletteCommand(const Bytes& packed);  // 22: length word and the packed colour data
// A pointer shape record of `size` square pixels: a ring of ink on a transparent ground,
// its hot spot in the middle; bits 1 (monochrome) or 32 (one plane of blue, green, red, 0).
Bytes PointerShapeRecord(int size, int bits, std::uint32_t rgb);

}  // namespace pgr_testhost::screen
