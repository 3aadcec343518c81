#pragma once
// The test Host's reference painter for hook mode: it reads the drawing-command buffers the
// scene compiler sends and paints what they say into a framebuffer of 0x00RRGGBB words,
// written from the stream's own rules and apart from the Guest's renderer and our drawing
// layer. Exact for fills with every raster operation, unstretched transfers, cached
// bitmaps, tiles, saved bits, pixels, frames, glyph-cache text, palette and the pointer
// sprite; for sloped lines, stretching, alpha, transparency, gradients and text drawn with
// a font it paints an approximation and lists the area as tolerant, with what kind of
// tolerance applies there.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hook/hook_wire.h"

namespace pgr_testhost::hook {

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

enum class Tolerance : std::uint8_t {
  kShape,  // sloped lines, stretching, gradients, alpha, transparency: ±1 pixel, ±2 a channel
  kFont,   // text drawn with a font: only the ink's box and amount are compared
};
// Text drawn with a font, as the record gave it: enough to draw it again with a drawing
// layer (the face name, the height and weight, the colours as 0x00RRGGBB, the position).
struct FontText {
  std::string text, face;
  int x = 0, y = 0, height = 0, weight = 0;
  std::uint32_t ink = 0, paper = 0;
  bool opaque = false;
};
struct TolerantArea {
  Box box;
  Tolerance kind = Tolerance::kShape;
  FontText font;  // for kFont
};

class HookPainter {
 public:
  HookPainter();

  // Interprets one buffer. False when the buffer stopped early, with the reason.
  bool Interpret(const Bytes& buffer, std::string* why = nullptr);
  bool Interpret(const std::uint8_t* data, std::size_t length, std::string* why = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  // Top row first; empty before an initialisation record set a size.
  const std::vector<std::uint32_t>& screen() const { return screen_; }
  const std::vector<TolerantArea>& tolerant() const { return tolerant_; }
  std::uint32_t PaletteEntry(int i) const { return palette_[static_cast<std::size_t>(i & 255)]; }
  // How often each opcode was met, nested buffers included.
  const std::array<unsigned, 32>& opcodesSeen() const { return seen_; }

 private:
  struct Reader;
  struct Brush {
    std::array<std::uint32_t, 64> pattern{};  // row-major, top row first
    int ox = 0, oy = 0;
    bool valid = false;
    std::uint32_t At(int x, int y) const { return pattern[static_cast<std::size_t>(((y - oy) & 7) * 8 + ((x - ox) & 7))]; }
  };
  struct ColourRecord {
    std::uint8_t mode = 0x4D;
    std::uint32_t value1 = 0xFFFFFF;  // background, 0x00BBGGRR
    std::uint32_t value2 = 0;         // text
  };
  struct Entry {
    int w = 0, h = 0, format = 0;
    std::vector<std::uint32_t> rgb;  // realised, top row first
    bool present = false;
  };
  struct Unpacker {
    int method = 1;
    Bytes input;
    bool overflow = false;
  };

  bool Step(std::uint8_t op, Reader& r);
  bool OpInit(Reader& r);
  bool OpNested(Reader& r);
  bool OpBitBlt(Reader& r);
  bool OpBitmapData(Reader& r);
  bool OpPacked(Reader& r);
  bool OpSaveBits(Reader& r);
  bool OpPixel(Reader& r);
  bool OpFrame(Reader& r);
  bool OpPalette(Reader& r);
  bool OpGlyphs(Reader& r);
  bool OpGlyphText(Reader& r);
  bool OpExtended(Reader& r);
  bool OpPath(Reader& r);
  bool OpPathData(Reader& r);
  bool OpTextOut(Reader& r);

  bool ReadBrush(Reader& r, Brush* brush, const ColourRecord& colours);
  std::uint32_t Colour(std::uint32_t value) const;  // record value to 0x00RRGGBB
  bool Feed(Unpacker& u, Reader& r, Bytes* out, bool* complete);
  Bytes Unpack(int method, const Bytes& in, std::size_t capacity) const;
  void FinishSource();
  void DrawTransfer();
  void Put(int x, int y, std::uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_ && drawing_)
      screen_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = rgb & 0xFFFFFF;
  }
  std::uint32_t Get(int x, int y) const {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
      return screen_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
    return 0;
  }
  void RopRect(Box b, std::uint8_t rop, const Brush* brush);
  void Tolerate(Box b, Tolerance kind);
  std::vector<std::uint32_t> Grab(int x, int y, int w, int h) const;
  void PutBlock(int x, int y, int w, int h, const std::vector<std::uint32_t>& px);

  // Screen and stream.
  int width_ = 0, height_ = 0;
  std::int32_t colours_ = 0;
  std::vector<std::uint32_t> screen_;
  std::vector<TolerantArea> tolerant_;
  std::array<unsigned, 32> seen_{};
  bool installed_ = false, have23_ = false, have24_ = false, drawing_ = false;
  int version_ = 0;
  unsigned initFlags_ = 3;
  int depth_ = 0;
  std::array<std::uint32_t, 256> palette_{};
  // Tile cache.
  TileParams tiles_{};
  bool tilesValid_ = false;
  Bytes tileMemory_;
  Unpacker nested_, bitmapData_;
  // Bitmap transfer.
  std::array<Entry, 128> cache_{};
  std::uint8_t rop_ = 0;
  int dx_ = 0, dy_ = 0, dw_ = 0, dh_ = 0, sx_ = 0, sy_ = 0, ew_ = 0, eh_ = 0;
  int cacheField_ = 0;
  bool screenSource_ = false;
  ColourRecord bltColours_;
  Brush bltBrush_;
  struct Pending {
    bool due = false;
    int entry = 0, w = 0, h = 0, format = 0, stride = 0, rowBytes = 0;
    Bytes memory;
    std::size_t written = 0;
    int bandRow = 0, column = 0;
  } pending_;
  int currentFormat_ = 6;
  // Saved bits.
  Box saved_{};
  std::vector<std::uint32_t> savedPixels_;
  bool haveSaved_ = false;
  // Pixels, frames, paths.
  int px_ = 0, py_ = 0;
  std::uint32_t pcolour_ = 0;
  std::uint8_t pmix_ = 13;
  Box frame_{}, frameClip_{};
  int frameA_ = 0, frameB_ = 0;
  std::uint8_t frameRop_ = 0xF0;
  ColourRecord frameColours_, pathColours_;
  Brush frameBrush_, pathBrush_;
  Box pathClip_{};
  int pathMode_ = 0;
  std::uint32_t penColour_ = 0;
  std::array<int, 4> lastLine_{};
  // Glyphs and text.
  struct Glyph {
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    Bytes bits;
    bool present = false;
  };
  std::vector<std::array<Glyph, 256>> glyphs_;
  std::uint32_t textFg_ = 0, textBg_ = 0;
  int textX_ = 0, textY_ = 0;
  Box textClip_{};
  Box textRect_{};
  Box textOutClip_{};
  ColourRecord textColours_;
  // Sprite and gradient.
  int spriteX_ = 0, spriteY_ = 0, spriteW_ = 0, spriteH_ = 0, spriteDx_ = 0, spriteDy_ = 0;
  std::vector<std::uint32_t> save1_, save2_;
  Box gradientRect_{};
  std::uint32_t gradientP2_ = 0;
  struct Vertex {
    int x = 0, y = 0;
    std::uint16_t r = 0, g = 0, b = 0;
  };
  std::vector<Vertex> vertices_;
  Bytes mesh_;
};

}  // namespace pgr_testhost::hook
