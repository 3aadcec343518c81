#pragma once
// The test Host's scene compiler for hook mode: it writes drawing-command buffers, record by
// record, for what a Host's display hook would have seen, and frames them as commands 60
// (raw) and 61 (deflated) for the session. Each call emits the records of one drawing
// operation; records never straddle a buffer, a buffer stays within what one deflated
// command carries, and complement bytes, opcode 0 and skip records are sprinkled between
// records so that the Guest's interpreter meets them everywhere.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hook/hook_painter.h"
#include "hook/hook_wire.h"

namespace pgr_testhost::hook {

struct HookOptions {
  int width = 1024;
  int height = 768;
  std::int32_t colours = 1 << 24;  // negative: a palette screen
  std::uint32_t budgetBytes = 8192u << 10;
  bool sprinkle = true;  // complement bytes, opcode 0, skip records
};

// A picture of 0x00RRGGBB words, top row first.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<std::uint32_t> px;  // for 8-bit sources: palette indexes
};

enum class SourceWay { kRaw, kByteRuns, kWordRuns, kTiles };

class HookCompiler {
 public:
  static constexpr std::size_t kBufferBytes = 5800;

  explicit HookCompiler(const HookOptions& options);

  const HookOptions& options() const { return options_; }
  const TileParams& tiles() const { return tiles_; }

  // Initialisation, version 9 with the tile cache fitted to the budget (versions 7 and 8
  // and a record without tile parameters when asked).
  void Init(int version = 9, bool tiles = true);

  // Brush transfers without a source: a solid brush, a palette-entry brush, an 8 x 8
  // one-bit pattern in two colours, an 8 x 8 colour pattern.
  void Fill(Box b, std::uint32_t rgb, std::uint8_t rop = 0xF0);
  void PaletteFill(Box b, int index);
  void MonoPatternFill(Box b, const std::array<std::uint8_t, 8>& rows, std::uint32_t one, std::uint32_t zero,
                       int originX = 0, int originY = 0);
  void ColourPatternFill(Box b, const std::array<std::uint32_t, 64>& px, std::uint8_t rop = 0xF0);

  // Sends a source bitmap into cache entry `entry` (format 4: 8-bit palette indexes, 6: 24
  // bits, 7: 32 bits) and draws it at (x, y) with `rop` (0xAA loads without drawing).
  void Source(int entry, const Image& image, int format, SourceWay way, int x, int y, std::uint8_t rop = 0xCC);
  // Fills tile-cache slots with the tiles of a 24-bit image ahead of its transfer.
  void PreloadTiles(const Image& image);
  // Draws part of a cached entry; with a colour pattern when `pattern` is given.
  void Blit(int entry, Box to, int sx, int sy, std::uint8_t rop = 0xCC,
            const std::array<std::uint32_t, 64>* pattern = nullptr);
  // Stretched (to a size other than the source's), alpha-blended or transparent transfers.
  void StretchBlit(int entry, Box to, int sx, int sy, int sw, int sh);
  void AlphaBlit(int entry, Box to, int sx, int sy, std::uint8_t alpha);
  void TransparentBlit(int entry, Box to, int sx, int sy, std::uint32_t key);
  void ScreenCopy(Box to, int sx, int sy);

  // Mixes are the stream's pen mixes, 1 to 16 (13 copy-pen); a pixel's mix byte goes as
  // given, so that 0 and values above 16 reach the Guest too. A frame draws by its raster
  // code; with `recordMix` it also sends a colour record of that mix.
  void Frame(Box b, int topBottom, int sides, std::uint32_t rgb, std::uint8_t rop = 0xF0,
             std::uint8_t recordMix = 0);
  void InsetFrame(int thickness, std::uint32_t rgb);  // inside the last frame, by its thickness
  void Pixel(int x, int y, std::uint32_t rgb, std::uint8_t mix = 13);
  void PixelIndex(int x, int y, int index);  // with the last pixel's mix
  void PixelAgain();  // the last pixel, flags 0
  void Palette(int first, const std::vector<std::uint32_t>& rgb);
  void SaveBits(Box b);
  void RestoreBits();

  // The built-in font's printable characters into glyph slot `slot`.
  void LoadFont(int slot);
  void ResetGlyphs(int slot);
  // Ink in `ink`; paper in `paper` unless it is kNoPaper. `spacing` adds to each advance.
  static constexpr std::uint32_t kNoPaper = 0xFF000000u;
  void GlyphText(int slot, int x, int y, const std::string& text, std::uint32_t ink, std::uint32_t paper = kNoPaper,
                 int spacing = 0);
  // Opcode-8 text in a box filled with `paper`.
  void FontText(Box box, const std::string& text, std::uint32_t ink, std::uint32_t paper);

  void Polyline(const std::vector<std::array<int, 2>>& points, std::uint32_t rgb,
                std::uint8_t mix = 13);
  // Rows of spans filled with a solid brush (or drawn as lines with a pen): each row y with
  // its (x0, x1) pairs.
  void Spans(const std::vector<std::pair<int, std::vector<std::array<int, 2>>>>& rows,
             std::uint32_t rgb, std::uint8_t mix = 13, bool pen = false);
  void Gradient(Box b, std::uint32_t from, std::uint32_t to, bool vertical);

  // The pointer sprite: shapes into entries 125 and 126, saved under and drawn at (x, y);
  // moved by (dx, dy); removed.
  void SpriteShape(const Image& colour, const Image& mask);
  void SpriteShow(int x, int y);
  void SpriteMove(int dx, int dy);
  void SpriteRemove();

  // Records of `draw` go as a nested stream (byte runs) in buffers of their own.
  void Nested(const std::function<void(HookCompiler&)>& draw);

  void Nop();
  void Skip(std::size_t n);

  // Ends the current buffer (the next record starts a new one).
  void Cut();
  // The buffers written so far, leaving none.
  std::vector<Bytes> Take();

 private:
  void Emit(const Bytes& record);
  void TransferRecord(std::uint16_t flags, const Bytes& fields);
  // An alpha or keyed transfer (`mode`, `value`), then a no-op fill that leaves the colour
  // record plain for the records after it.
  void BlendedBlit(int entry, Box to, int sx, int sy, std::uint8_t mode, std::uint32_t value);
  Bytes Position(std::uint32_t v) const;
  void DataRecords(const Bytes& memory, SourceWay way, int format);
  void TileRecords(const Bytes& memory, int format, int w, int h, int stride);
  int TileSlot(const Bytes& content, bool* fresh);
  void EnsureRop(std::uint8_t rop);

  HookOptions options_;
  TileParams tiles_;
  std::vector<Bytes> buffers_;
  Bytes current_;
  Bytes* nestedInto_ = nullptr;
  unsigned records_ = 0;
  std::uint8_t lastRop_ = 0;
  int lastW_ = -1, lastH_ = -1;
  // The Guest's tile cache as the compiler filled it.
  std::vector<Bytes> slots_;
  std::map<Bytes, int> bySlotContent_;
  int nextSlot_ = 0;
  int spriteW_ = 0, spriteH_ = 0;
};

// Commands 60: each buffer as code, 16-bit length, buffer.
std::vector<Bytes> RawCommands(const std::vector<Bytes>& buffers);

// Commands 61 on one deflate stream that lasts the session: each buffer goes in as a 16-bit
// length and its bytes, flushed at its end, in commands of at most 5900 deflated bytes.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  std::vector<Bytes> Commands(const std::vector<Bytes>& buffers);

 private:
  z_stream z_{};
};

// Scenes: "desktop" (every opcode on a 24-bit screen), "palette" (a palette screen whose
// palette changes under cached 8-bit bitmaps, palette brushes and pixels), "typing" (a
// glyph a frame), "window" (a window dragged over a photograph with saved bits and
// screen-to-screen transfers, the pointer following it) and "mixes" (pixels, lines, spans
// and frames with every mix over a photograph and a one-pixel checkerboard, 640 x 480 or
// more). Frame 0 holds the initialisation.
struct HookScene {
  std::string name;
  HookOptions options;
  std::vector<std::vector<Bytes>> frames;  // buffers by frame
};
HookScene MakeHookScene(const std::string& name, const HookOptions& options, int frames = 0);

// Synthetic pictures for the scenes (deterministic).
Image PhotoImage(int w, int h, std::uint64_t seed);
Image RepeatingTilesImage(int w, int h);
Image IndexImage(int w, int h);

}  // namespace pgr_testhost::hook
