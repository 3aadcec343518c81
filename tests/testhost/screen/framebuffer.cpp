/*
 * Turns 0x00RRGGBB colours into Host pixels and back, and moves those pixels between a screen and
 * blocks in the decoder's layout. Quantise and ToRgb are a pair that must agree on palette order
 * and channel widths. ReadBlock cuts blocks out of a framebuffer, and RgbBytesOfBlocks joins
 * blocks into a picture again. The block functions take their strides from a BlockGeometry made by
 * Of, which has to match the framebuffer's width, height and bits per pixel.
 */
#include "screen/framebuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pgr_testhost::screen {
namespace {

// The position is the pixel value: the constructor copies this table as the 4-bit palette and
// Quantise searches it, so both see the same order.
constexpr std::uint32_t kVga[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

int Channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

// Repeating the top bits makes the full range reach 255: 31 gives 248 | 7 = 255 and 16 gives 128 |
// 4 = 132. The original five bits stay on top, so quantising the result returns the same value.
std::uint32_t Widen5(std::uint32_t c) { return (c << 3) | (c >> 2); }
std::uint32_t Widen6(std::uint32_t c) { return (c << 2) | (c >> 4); }

}  // namespace

// 15 colour bits take 16 bits in a block, so code that packs pixels goes by this value while
// colour conversion goes by the colour bits.
std::uint8_t BitsPerPixel(std::uint8_t colourBits) {
  if (colourBits <= 1) return 1;
  if (colourBits <= 4) return 4;
  if (colourBits <= 8) return 8;
  if (colourBits <= 16) return 16;
  if (colourBits <= 24) return 24;
  return 32;
}

Framebuffer::Framebuffer(int width, int height, std::uint8_t colourBits)
    : width_(width), height_(height), colourBits_(colourBits), bpp_(BitsPerPixel(colourBits)) {
  // BitsPerPixel rounds odd depths up without complaint, so this switch is what rejects a depth
  // such as 12.
  switch (colourBits) {
    case 1: palette_ = {0x000000, 0xFFFFFF}; break;
    case 4: palette_.assign(kVga, kVga + 16); break;
    case 8:
      palette_.resize(256);
      for (std::uint32_t i = 0; i < 256; ++i) {
        // Integer scaling of each field to 0..255: index 73 has red 2, green 2 and blue 1, which
        // gives 72, 72 and 85. Quantise rounds to nearest, so each palette colour maps back to its
        // own index.
        const std::uint32_t r = (i >> 5) * 255 / 7;
        const std::uint32_t g = ((i >> 2) & 7) * 255 / 7;
        const std::uint32_t b = (i & 3) * 255 / 3;
        palette_[i] = r << 16 | g << 8 | b;
      }
      break;
    case 15:
    case 16:
    case 24:
    case 32: break;
    default: throw std::invalid_argument("framebuffer: colour bits must be 1, 4, 8, 15, 16, 24 or 32");
  }
  // Checked before the pixel store is allocated, so a negative size never reaches the cast to
  // size_t.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    throw std::invalid_argument("framebuffer: size out of range");
  }
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                 Quantise(0));
}

std::uint32_t Framebuffer::Quantise(std::uint32_t rgb) const {
  const int r = Channel(rgb, 16);
  const int g = Channel(rgb, 8);
  const int b = Channel(rgb, 0);
  switch (colourBits_) {
    // Weighted brightness with weights that add up to 100, compared without dividing: grey 128
    // gives 12800 and turns white, grey 127 gives 12700 and turns black.
    case 1: return (r * 30 + g * 59 + b * 11) >= 128 * 100 ? 1u : 0u;
    case 4: {
      std::uint32_t best = 0;
      int bestDistance = 1 << 30;
      for (std::uint32_t i = 0; i < 16; ++i) {
        const int dr = r - Channel(kVga[i], 16);
        const int dg = g - Channel(kVga[i], 8);
        const int db = b - Channel(kVga[i], 0);
        const int d = dr * dr + dg * dg + db * db;
        // Strictly less, so the lowest index wins a tie: 0x404040 is equally far from entries 0
        // and 8 (12288) and becomes 0.
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      return best;
    }
    case 8:
      // Adding 127 before the division rounds to the nearest step: a red of 18 gives 253 / 255 =
      // 0, and 19 gives 260 / 255 = 1.
      return static_cast<std::uint32_t>((r * 7 + 127) / 255) << 5 |
             static_cast<std::uint32_t>((g * 7 + 127) / 255) << 2 |
             static_cast<std::uint32_t>((b * 3 + 127) / 255);
    case 15: return static_cast<std::uint32_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
    case 16: return static_cast<std::uint32_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    default: return rgb & 0xFFFFFF;
  }
}

std::uint32_t Framebuffer::ToRgb(std::uint32_t pixel) const {
  switch (colourBits_) {
    case 1:
    case 4:
    // PutPixel stores values unchecked, so an index past the palette can turn up here; it shows as
    // black.
    case 8: return pixel < palette_.size() ? palette_[pixel] : 0;
    case 15:
      return Widen5((pixel >> 10) & 31) << 16 | Widen5((pixel >> 5) & 31) << 8 |
             Widen5(pixel & 31);
    case 16:
      return Widen5((pixel >> 11) & 31) << 16 | Widen6((pixel >> 5) & 63) << 8 |
             Widen5(pixel & 31);
    default: return pixel & 0xFFFFFF;
  }
}

Bytes Framebuffer::RgbBytes() const {
  Bytes out(pixels_.size() * 4);
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    const std::uint32_t v = ToRgb(pixels_[i]);
    out[i * 4] = static_cast<std::uint8_t>(v);
    out[i * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
    out[i * 4 + 2] = static_cast<std::uint8_t>(v >> 16);
    out[i * 4 + 3] = 0;
  }
  return out;
}

BlockGeometry BlockGeometry::Of(int width, int height, int bpp, int blockWidth,
                                int blockHeight) {
  BlockGeometry g;
  g.width = width;
  g.height = height;
  g.bpp = bpp;
  g.blockWidth = blockWidth;
  g.blockHeight = blockHeight;
  // Rounds up so that a partly filled block counts: a width of 1000 with 64-pixel blocks gives 999
  // / 64 + 1 = 16, and 1024 gives 16 as well.
  g.columns = (width - 1) / blockWidth + 1;
  g.rows = (height - 1) / blockHeight + 1;
  g.rowBytes = g.RowBytes(blockWidth);
  g.blockBytes = g.rowBytes * blockHeight;
  // From 8 bits up this is the row's bytes without padding; below that it is the block width in
  // pixels. A 64-pixel row at 4 bits has 32 row bytes but a line unit of 64.
  g.lineUnit = bpp >= 8 ? (bpp * blockWidth + 7) / 8 : blockWidth;
  return g;
}

// Rounds up to a multiple of four: 5 pixels at 24 bits need 15 bytes, and (119 / 8 / 4) * 4 + 4
// gives 16.
int BlockGeometry::RowBytes(int w) const { return ((bpp * w - 1) / 8 / 4) * 4 + 4; }

std::uint32_t BlockPixel(const BlockGeometry& g, const Bytes& block, int x, int y) {
  // Rows are stored bottom-up, so y = 0 reads the last row of the buffer. Nothing is
  // range-checked: x and y must lie inside the block and the buffer must hold blockBytes.
  const std::uint8_t* row = block.data() + static_cast<std::size_t>(g.blockHeight - 1 - y) *
                                               static_cast<std::size_t>(g.rowBytes);
  switch (g.bpp) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1u;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15u;
    case 8: return row[x];
    case 16: return static_cast<std::uint32_t>(row[x * 2] | row[x * 2 + 1] << 8);
    case 24:
      return static_cast<std::uint32_t>(row[x * 3] | row[x * 3 + 1] << 8 | row[x * 3 + 2] << 16);
    default:
      return static_cast<std::uint32_t>(row[x * 4] | row[x * 4 + 1] << 8 | row[x * 4 + 2] << 16);
  }
}

void SetBlockPixel(const BlockGeometry& g, Bytes* block, int x, int y, std::uint32_t pixel) {
  std::uint8_t* row = block->data() + static_cast<std::size_t>(g.blockHeight - 1 - y) *
                                          static_cast<std::size_t>(g.rowBytes);
  switch (g.bpp) {
    case 1: {
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
      // Pixels below 8 bits share a byte, so the neighbours' bits are kept and only this pixel's
      // bit is replaced.
      row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~bit) | ((pixel & 1) ? bit : 0));
      break;
    }
    case 4: {
      const int shift = x % 2 ? 0 : 4;
      row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & ~(15 << shift)) |
                                             ((pixel & 15) << shift));
      break;
    }
    case 8: row[x] = static_cast<std::uint8_t>(pixel); break;
    case 16:
      row[x * 2] = static_cast<std::uint8_t>(pixel);
      row[x * 2 + 1] = static_cast<std::uint8_t>(pixel >> 8);
      break;
    case 24:
      row[x * 3] = static_cast<std::uint8_t>(pixel);
      row[x * 3 + 1] = static_cast<std::uint8_t>(pixel >> 8);
      row[x * 3 + 2] = static_cast<std::uint8_t>(pixel >> 16);
      break;
    default:
      row[x * 4] = static_cast<std::uint8_t>(pixel);
      row[x * 4 + 1] = static_cast<std::uint8_t>(pixel >> 8);
      row[x * 4 + 2] = static_cast<std::uint8_t>(pixel >> 16);
      row[x * 4 + 3] = 0;
      break;
  }
}

Bytes ReadBlock(const Framebuffer& fb, const BlockGeometry& g, int column, int row) {
  // Starting from zeros settles the row padding, the pixels off the screen and the fourth byte of
  // 32-bit pixels, none of which the loops below write.
  Bytes block(static_cast<std::size_t>(g.blockBytes), 0);
  const int x0 = column * g.blockWidth;
  const int y0 = row * g.blockHeight;
  const int w = std::min(g.blockWidth, g.width - x0);
  const int h = std::min(g.blockHeight, g.height - y0);
  // Whole-byte pixels are copied directly with the geometry's width as the screen stride; the
  // other depths go through SetBlockPixel, which knows their packing.
  if (g.bpp == 32 || g.bpp == 24) {
    const int size = g.bpp / 8;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* out = block.data() + static_cast<std::size_t>(g.blockHeight - 1 - y) *
                                             static_cast<std::size_t>(g.rowBytes);
      const std::uint32_t* in = fb.pixels().data() + static_cast<std::size_t>(y0 + y) *
                                                         static_cast<std::size_t>(g.width) +
                                x0;
      for (int x = 0; x < w; ++x) {
        out[x * size] = static_cast<std::uint8_t>(in[x]);
        out[x * size + 1] = static_cast<std::uint8_t>(in[x] >> 8);
        out[x * size + 2] = static_cast<std::uint8_t>(in[x] >> 16);
      }
    }
    return block;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) SetBlockPixel(g, &block, x, y, fb.Pixel(x0 + x, y0 + y));
  }
  return block;
}

void ClearOutside(const BlockGeometry& g, int column, int row, Bytes* block) {
  const int w = std::min(g.blockWidth, g.width - column * g.blockWidth);
  const int h = std::min(g.blockHeight, g.height - row * g.blockHeight);
  for (int y = 0; y < g.blockHeight; ++y) {
    // Rows below the screen are wiped with their padding. In a bottom-up buffer they come first: a
    // block with 60 visible rows of 64 loses the first four. Rows on the screen lose only the
    // pixels from w on, and a block wholly on the screen is left as it was.
    if (y >= h) {
      std::fill_n(block->data() + static_cast<std::size_t>(g.blockHeight - 1 - y) *
                                      static_cast<std::size_t>(g.rowBytes),
                  g.rowBytes, 0);
      continue;
    }
    for (int x = w; x < g.blockWidth; ++x) SetBlockPixel(g, block, x, y, 0);
  }
}

// Blocks are looked up as row * columns + column, so the list must hold one full-sized block for
// each grid position. The framebuffer lends only its colour conversion; its pixels are not read.
Bytes RgbBytesOfBlocks(const Framebuffer& format, const BlockGeometry& g,
                       const std::vector<Bytes>& blocks) {
  Bytes out(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) * 4);
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const int c = x / g.blockWidth;
      const int r = y / g.blockHeight;
      const std::uint32_t v = format.ToRgb(
          BlockPixel(g, blocks[static_cast<std::size_t>(r * g.columns + c)],
                     x - c * g.blockWidth, y - r * g.blockHeight));
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * g.width + x) * 4;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      p[3] = 0;
    }
  }
  return out;
}

std::string SaveComparison(const std::string& folder, const std::string& name,
                           const Framebuffer& format, const BlockGeometry& g,
                           const std::vector<Bytes>& expected, const std::vector<Bytes>& actual) {
  const Bytes e = RgbBytesOfBlocks(format, g, expected);
  const Bytes a = RgbBytesOfBlocks(format, g, actual);
  std::string first;
  const char* kinds[] = {"expected", "actual", "difference"};
  for (int k = 0; k < 3; ++k) {
    const std::string path = folder + "/" + name + "-" + kinds[k] + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    // A picture that cannot be opened is skipped and the others are still tried, so the returned
    // path may be that of a later kind.
    if (!f) continue;
    std::fprintf(f, "P6\n%d %d\n255\n", g.width, g.height);
    for (std::size_t i = 0; i < e.size(); i += 4) {
      std::uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) {
        // The words hold blue first while PPM wants red first, so the index runs backwards from i
        // + 2. A difference of 10 is drawn as 80, and 32 or more is capped at 255.
        const std::size_t at = i + 2 - static_cast<std::size_t>(c);
        rgb[c] = k == 0 ? e[at]
                 : k == 1 ? a[at]
                          : static_cast<std::uint8_t>(std::min(255, std::abs(int(e[at]) - int(a[at])) * 8));
      }
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
    if (first.empty()) first = path;
  }
  return first;
}

Bytes PaletteBytes(const Framebuffer& fb) {
  Bytes out;
  for (std::uint32_t c : fb.palette()) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c >> 16));
    out.push_back(0);
  }
  return out;
}

}  // namespace pgr_testhost::screen
