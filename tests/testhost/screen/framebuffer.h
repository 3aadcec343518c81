#pragma once
// The test Host's screen: a framebuffer of the Host's size in the Host's pixel format, and
// the block geometry of bitmap mode.
//
// Pixel formats by colour bits: 1, 4 and 8 are palette indexes (black and white; the 16
// VGA colours; a 3-3-2 colour cube), 15 is 5-5-5, 16 is 5-6-5, 24 and 32 are blue, green,
// red (and a zero byte). Scenes draw in 0x00RRGGBB and the framebuffer keeps the nearest
// Host pixel; Rgb() is what a 24-bit surface shows for a pixel (palette entry, or each
// channel widened by repeating its top bits).
//
// Blocks are in the Guest decoder's layout: rows bottom-up (the buffer's first row is the
// block's lowest screen row), each row padded to 4 bytes, pixels blue-green-red, 1- and
// 4-bit pixels from the high bits of a byte. Pixels of an edge block outside the screen are
// zero, as the Guest clears them.

#include <cstdint>
#include <string>
#include <vector>

namespace pgr_testhost::screen {

using Bytes = std::vector<std::uint8_t>;

// Bits per pixel of the decoder for a number of colour bits (1, 4, 8, 16, 24 or 32).
std::uint8_t BitsPerPixel(std::uint8_t colourBits);

class Framebuffer {
 public:
  // colourBits: 1, 4, 8, 15, 16, 24 or 32.
  Framebuffer(int width, int height, std::uint8_t colourBits);

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t colourBits() const { return colourBits_; }
  std::uint8_t bitsPerPixel() const { return bpp_; }
  // Palette entries as 0x00RRGGBB; empty above 8 colour bits.
  const std::vector<std::uint32_t>& palette() const { return palette_; }

  // Outside the screen: ignored / 0.
  void Put(int x, int y, std::uint32_t rgb) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[Index(x, y)] = Quantise(rgb);
  }
  void PutPixel(int x, int y, std::uint32_t pixel) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[Index(x, y)] = pixel;
  }
  std::uint32_t Pixel(int x, int y) const { return pixels_[Index(x, y)]; }
  std::uint32_t Rgb(int x, int y) const { return ToRgb(Pixel(x, y)); }

  std::uint32_t Quantise(std::uint32_t rgb) const;
  std::uint32_t ToRgb(std::uint32_t pixel) const;

  // The whole screen as 0x00RRGGBB words, top row first, little-endian (width*height*4).
  Bytes RgbBytes() const;

  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  std::vector<std::uint32_t>& pixels() { return pixels_; }

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_;
  int height_;
  std::uint8_t colourBits_;
  std::uint8_t bpp_;
  std::vector<std::uint32_t> palette_;
  std::vector<std::uint32_t> pixels_;
};

// Bitmap mode's grid over a screen.
struct BlockGeometry {
  int width = 0;
  int height = 0;
  int bpp = 0;
  int blockWidth = 64;
  int blockHeight = 64;
  int columns = 0;
  int rows = 0;
  int rowBytes = 0;    // of a full-width block row
  int blockBytes = 0;  // rowBytes * blockHeight
  int lineUnit = 0;    // the row-XOR stride for full blocks outside cache mode 4

  static BlockGeometry Of(int width, int height, int bpp, int blockWidth, int blockHeight);
  int blocks() const { return columns * rows; }
  // Row bytes for a row of w pixels.
  int RowBytes(int w) const;
};

// The block at (column, row) of the framebuffer, in the decoder's layout.
Bytes ReadBlock(const Framebuffer& fb, const BlockGeometry& g, int column, int row);
// Zeroes the pixels of a full block that lie outside the screen, as the Guest does.
void ClearOutside(const BlockGeometry& g, int column, int row, Bytes* block);
// One pixel of a block (x from the left, y from the screen top of the block).
std::uint32_t BlockPixel(const BlockGeometry& g, const Bytes& block, int x, int y);
void SetBlockPixel(const BlockGeometry& g, Bytes* block, int x, int y, std::uint32_t pixel);

// Screens held as blocks (what the Guest shows), turned into 0x00RRGGBB words like
// Framebuffer::RgbBytes, with the framebuffer's palette or channel widening.
Bytes RgbBytesOfBlocks(const Framebuffer& format, const BlockGeometry& g,
                       const std::vector<Bytes>& blocks);

// Writes expected, actual and difference pictures (binary PPM, differences amplified
// eight times) as <folder>/<name>-expected.ppm and so on; returns the first path written,
// empty when nothing could be written.
std::string SaveComparison(const std::string& folder, const std::string& name,
                           const Framebuffer& format, const BlockGeometry& g,
                           const std::vector<Bytes>& expected, const std::vector<Bytes>& actual);

// The palette command's colour data: four bytes an entry, blue, green, red, 0.
Bytes PaletteBytes(const Framebuffer& fb);

}  // namespace pgr_testhost::screen
