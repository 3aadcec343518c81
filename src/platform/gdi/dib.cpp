// Device-independent bitmap rows in every uncompressed layout (1, 4 and 8 bits with a colour
// table, 16 and 32 with bit fields, 24) converted to and from our 32-bit surfaces, and the
// GetDIBits/SetDIBits transfers built on them.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"

namespace pgr::gdi::detail {

namespace {

// Where BI_BITFIELDS masks live: right after the 40-byte header (the larger headers keep them
// at the same place, inside the header).
constexpr std::size_t kMaskOffset = 40;

// Shifts the run down to bit 0 and uses the fact that a solid run plus one is a single higher bit.
// 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0, so it passes; 0x5 gives 5 & 6 = 4 and fails.
bool ValidMask(std::uint32_t mask) {
  // Zero must leave first: countr_zero of 0 is 32, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return false;
  const std::uint32_t low = mask >> std::countr_zero(mask);
  return (low & (low + 1)) == 0;  // one run of set bits
}

// Where each bit-field channel (red, green, blue) sits in a pixel and how many bits it has.
struct MaskLayout {
  std::array<int, 3> shift{};
  std::array<int, 3> width{};
};
// Counting set bits gives the channel width only because ValidMask admits nothing but single runs.
// The green mask 0x03E0 gives shift 5 and width 5.
MaskLayout MaskLayoutOf(const DibFormat& f) {
  MaskLayout layout;
  for (int c = 0; c < 3; ++c) {
    layout.shift[c] = std::countr_zero(f.masks[c]);
    layout.width[c] = std::popcount(f.masks[c]);
  }
  return layout;
}

// The top `bits` bits of an 8-bit channel, or the channel widened by repeating its bits, so
// that widening then narrowing gives back the original value.
std::uint32_t Widen(std::uint32_t v, int bits) {
  // Channels of eight bits or more keep their top eight, so the 10-bit value 0x3FF becomes 0xFF.
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  std::uint32_t out = 0;
  int filled = 0;
  // Repeats the value until at least eight bits are filled, then drops the surplus low bits. The
  // 5-bit value 10110 becomes 1011010110 and, shifted right by 2, 10110101 (0xB5). A width of zero
  // would never end the loop, which is why empty masks have to be refused during parsing.
  while (filled < 8) {
    out = (out << bits) | v;
    filled += bits;
  }
  return (out >> (filled - 8)) & 0xFF;
}

// Counterpart of Widen: 0xB5 narrowed to 5 bits is 10110 again. For channels wider than eight bits
// the added low bits are zero, and Widen discards them on the way back.
std::uint32_t Narrow(std::uint32_t c, int bits) {
  if (bits >= 8) return c << (bits - 8);
  return c >> (8 - bits);
}

}  // namespace

// Rows are padded to whole 32-bit words. Three 24-bit pixels take 72 bits, (72 + 31) / 32 is 3
// words, hence 12 bytes rather than 9.
int DibFormat::Stride() const {
  return static_cast<int>(((static_cast<std::int64_t>(width) * bitCount + 31) / 32) * 4);
}

// A negative height marks a top-down DIB. The minimum LONG has no positive counterpart, so
// ParseDibFormat turns it away before this negation can meet it.
int DibFormat::Rows() const { return height < 0 ? -height : height; }

// Validates the header and fills a local DibFormat, assigning out only on success, so a refused
// header leaves the caller's format as it was. It sets no last error; the callers do that. No
// length is passed, so the caller must supply memory for the masks and colour table the header
// announces. With readTable false the table stays empty for the caller to fill.
bool ParseDibFormat(const BITMAPINFO* info, UINT usage, DibFormat& out, bool readTable) {
  // Palette-index usage is not understood here, so callers have to deal with it beforehand;
  // GetDIBits, for instance, switches usage to DIB_RGB_COLORS before it calls.
  if (!info || usage != DIB_RGB_COLORS) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == std::numeric_limits<LONG>::min() || h.biPlanes != 1)
    return false;
  const int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  DibFormat f;
  f.width = h.biWidth;
  f.height = h.biHeight;
  f.bitCount = bits;
  const auto* base = reinterpret_cast<const std::uint8_t*>(info);
  std::size_t tableOffset = h.biSize;
  if (h.biCompression == BI_BITFIELDS) {
    if (bits != 16 && bits != 32) return false;
    // Masks arrive in the order red, green, blue. The row converters rely on that order when they
    // place channel c at bit 16 - 8 * c.
    std::memcpy(f.masks.data(), base + kMaskOffset, sizeof f.masks);
    if (h.biSize == sizeof(BITMAPINFOHEADER)) tableOffset += sizeof f.masks;
    for (std::uint32_t m : f.masks)
      if (!ValidMask(m)) return false;
    // Channels that shared bits could not be packed independently, because the converters OR the
    // three together.
    if ((f.masks[0] & f.masks[1]) || (f.masks[0] & f.masks[2]) || (f.masks[1] & f.masks[2]))
      return false;
    // A 16-bit pixel is assembled from two bytes, so a mask reaching above bit 15 would select
    // bits that are never there.
    if (bits == 16 && ((f.masks[0] | f.masks[1] | f.masks[2]) >> 16)) return false;
  } else if (h.biCompression == BI_RGB) {
    // Without explicit masks a 16-bit pixel is 5-5-5 with its top bit unused, and a 32-bit pixel
    // is blue, green, red and an ignored byte in memory. The row converters do not consult the
    // masks for the other depths.
    if (bits == 16) f.masks = {0x7C00, 0x03E0, 0x001F};
    else f.masks = {0xFF0000, 0xFF00, 0xFF};
  } else {
    return false;  // run-length and embedded JPEG/PNG are not taken
  }
  if (bits <= 8) {
    const DWORD full = 1u << bits;
    // A table larger than the depth can index is a header we do not understand.
    if (h.biClrUsed > full) return false;
    // A count of zero stands for a full table, so a 4-bit DIB with biClrUsed 0 has 16 entries. A
    // smaller count gives a short table, and pixels may then hold indices beyond its end.
    const DWORD used = !readTable ? 0 : h.biClrUsed ? h.biClrUsed : full;
    f.table.resize(used);
    for (DWORD i = 0; i < used; ++i) {
      RGBQUAD q;
      std::memcpy(&q, base + tableOffset + i * sizeof(RGBQUAD), sizeof q);
      // Table entries are stored as 0x00RRGGBB with the reserved byte dropped, the form that
      // NearestEntry compares and the converters extend with an opaque alpha.
      f.table[i] = (static_cast<std::uint32_t>(q.rgbRed) << 16) |
                   (static_cast<std::uint32_t>(q.rgbGreen) << 8) | q.rgbBlue;
    }
  }
  // Rows must be addressable with int arithmetic.
  if (static_cast<std::int64_t>(f.Stride()) * f.Rows() > std::numeric_limits<int>::max())
    return false;
  out = std::move(f);
  return true;
}

namespace {

// Pixels x0 .. x0+count-1 of a row of table indices (1, 4 or 8 bits).
void IndexedSpanToPixels(const DibFormat& f, const std::uint8_t* row, int x0, std::uint32_t* out, int count) {
  // The row pointer is the start of the whole row, so x0 may fall in the middle of a byte. The
  // leftmost pixel sits in the highest bits: at 1 bit per pixel, x = 10 is byte 1 with shift 5,
  // and at 4 bits, x = 0 has shift 4 and x = 1 shift 0.
  const int bits = f.bitCount;
  const int perByte = 8 / bits;
  const unsigned mask = (1u << bits) - 1;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i;
    const unsigned shift = static_cast<unsigned>((perByte - 1 - x % perByte) * bits);
    const unsigned index = (row[x / perByte] >> shift) & mask;
    // An index past the table shows black rather than reading past it.
    out[i] = 0xFF000000u | (index < f.table.size() ? f.table[index] : 0u);
  }
}

}  // namespace

// Decodes count pixels from the left edge into opaque 0xFFRRGGBB values. Nothing here compares
// count with the row's width, so the caller has to keep it within the row.
void DibRowToPixels(const DibFormat& f, const std::uint8_t* row, std::uint32_t* out, int count) {
  switch (f.bitCount) {
    case 1:
    case 4:
    case 8:
      IndexedSpanToPixels(f, row, 0, out, count);
      return;
    // The bytes of a 24-bit pixel lie in the order blue, green, red.
    case 24:
      for (int x = 0; x < count; ++x)
        out[x] = 0xFF000000u | (static_cast<std::uint32_t>(row[x * 3 + 2]) << 16) |
                 (static_cast<std::uint32_t>(row[x * 3 + 1]) << 8) | row[x * 3];
      return;
    default: {
      const int bytes = f.bitCount / 8;
      const MaskLayout layout = MaskLayoutOf(f);
      const std::array<int, 3>& shift = layout.shift;
      const std::array<int, 3>& width = layout.width;
      for (int x = 0; x < count; ++x) {
        std::uint32_t v = 0;
        // Assembling the value byte by byte needs no alignment of the row and does not depend on
        // the host's byte order. With 5-5-5 masks the bytes 00 7C give 0x7C00, whose red channel
        // 31 widens to 255, so the pixel becomes 0xFFFF0000.
        for (int b = 0; b < bytes; ++b) v |= static_cast<std::uint32_t>(row[x * bytes + b]) << (8 * b);
        std::uint32_t px = 0xFF000000u;
        for (int c = 0; c < 3; ++c)
          px |= Widen((v & f.masks[c]) >> shift[c], width[c]) << (16 - 8 * c);
        out[x] = px;
      }
      return;
    }
  }
}

void DibSpanToPixels(const DibFormat& f, const std::uint8_t* row, int x0, std::uint32_t* out, int count) {
  // From 8 bits up a pixel starts on a byte boundary, so moving the row pointer is enough: x0 = 3
  // at 24 bits is byte 9. Smaller depths can start inside a byte and must pass x0 on.
  if (f.bitCount >= 8) {
    DibRowToPixels(f, row + static_cast<std::ptrdiff_t>(x0) * (f.bitCount / 8), out, count);
    return;
  }
  IndexedSpanToPixels(f, row, x0, out, count);
}

// Writes a pixel only if its colour differs from the one in before. Decoding loses detail, such as
// which of two equal table entries was used or the unused bits of a 16- or 32-bit pixel, so
// rewriting untouched pixels could alter the DIB. The in and before arrays start at the span,
// whereas row starts at the DIB row.
void ChangedPixelsToDibSpan(const DibFormat& f, const std::uint32_t* in, const std::uint32_t* before,
                            std::uint8_t* row, int x0, int count, NearestCache& cache) {
  switch (f.bitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = f.bitCount;
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      // No 24-bit colour can equal this start value, so the first changed pixel is certain to be
      // looked up. After that, a run of one colour reuses its index.
      std::uint32_t lastColour = 0xFFFFFFFFu;
      unsigned lastIndex = 0;
      for (int i = 0; i < count; ++i) {
        const std::uint32_t c = in[i] & 0xFFFFFF;
        if (c == (before[i] & 0xFFFFFF)) continue;
        if (c != lastColour) {
          lastColour = c;
          lastIndex = cache.Find(f.table, c);
        }
        const int x = x0 + i;
        const unsigned shift = static_cast<unsigned>((perByte - 1 - x % perByte) * bits);
        std::uint8_t& byte = row[x / perByte];
        // Neighbouring pixels share the byte, so only this pixel's bits are cleared before the
        // index goes in. Storing index 3 at an even x in the 4-bit byte 0xAB gives 0x0B | 0x30 =
        // 0x3B.
        byte = static_cast<std::uint8_t>((byte & ~(mask << shift)) | (lastIndex << shift));
      }
      return;
    }
    case 24:
      for (int i = 0; i < count; ++i) {
        // The mask leaves the alpha byte out of the comparison, so a difference in alpha alone
        // does not count as a change.
        if (((in[i] ^ before[i]) & 0xFFFFFF) == 0) continue;
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x0 + i) * 3;
        p[0] = static_cast<std::uint8_t>(in[i]);
        p[1] = static_cast<std::uint8_t>(in[i] >> 8);
        p[2] = static_cast<std::uint8_t>(in[i] >> 16);
      }
      return;
    default: {
      const int bytes = f.bitCount / 8;
      const MaskLayout layout = MaskLayoutOf(f);
      for (int i = 0; i < count; ++i) {
        if (((in[i] ^ before[i]) & 0xFFFFFF) == 0) continue;
        // A changed pixel is rebuilt from zero, so bits that belong to no channel mask are cleared
        // in it.
        std::uint32_t v = 0;
        for (int c = 0; c < 3; ++c)
          v |= (Narrow((in[i] >> (16 - 8 * c)) & 0xFF, layout.width[c]) << layout.shift[c]) & f.masks[c];
        std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x0 + i) * bytes;
        for (int b = 0; b < bytes; ++b) p[b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      return;
    }
  }
}

void PixelsToDibRow(const DibFormat& f, const std::uint32_t* in, std::uint8_t* row, int count) {
  // Clears the whole stride, including the padding bytes and the pixels past count, so row must
  // have room for Stride() bytes. The indexed branch also depends on it, since it ORs each index
  // into the byte without clearing first.
  std::memset(row, 0, static_cast<std::size_t>(f.Stride()));
  switch (f.bitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = f.bitCount;
      const int perByte = 8 / bits;
      // NearestEntry scans the table from the start, so remembering the last colour means a run of
      // equal pixels is searched once.
      std::uint32_t lastColour = 0xFFFFFFFFu;
      unsigned lastIndex = 0;
      for (int x = 0; x < count; ++x) {
        const std::uint32_t c = in[x] & 0xFFFFFF;
        if (c != lastColour) {
          lastColour = c;
          lastIndex = NearestEntry(f.table, c);
        }
        const unsigned shift = static_cast<unsigned>((perByte - 1 - x % perByte) * bits);
        row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | (lastIndex << shift));
      }
      return;
    }
    case 24:
      for (int x = 0; x < count; ++x) {
        row[x * 3] = static_cast<std::uint8_t>(in[x]);
        row[x * 3 + 1] = static_cast<std::uint8_t>(in[x] >> 8);
        row[x * 3 + 2] = static_cast<std::uint8_t>(in[x] >> 16);
      }
      return;
    default: {
      const int bytes = f.bitCount / 8;
      const MaskLayout layout = MaskLayoutOf(f);
      const std::array<int, 3>& shift = layout.shift;
      const std::array<int, 3>& width = layout.width;
      for (int x = 0; x < count; ++x) {
        std::uint32_t v = 0;
        for (int c = 0; c < 3; ++c)
          v |= (Narrow((in[x] >> (16 - 8 * c)) & 0xFF, width[c]) << shift[c]) & f.masks[c];
        for (int b = 0; b < bytes; ++b) row[x * bytes + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      return;
    }
  }
}

// An empty table yields index 0. With a black and white table, 0x808080 is 3 * 128 * 128 from
// black but 3 * 127 * 127 from white and maps to 1, while 0x7F7F7F maps to 0.
unsigned NearestEntry(const std::vector<std::uint32_t>& table, std::uint32_t colour) {
  // Squared distances fit an int (at most 3 * 255 * 255); the first nearest entry wins.
  const int r = static_cast<int>((colour >> 16) & 0xFF);
  const int g = static_cast<int>((colour >> 8) & 0xFF);
  const int b = static_cast<int>(colour & 0xFF);
  unsigned best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  const std::size_t n = table.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t t = table[i];
    const int dr = static_cast<int>((t >> 16) & 0xFF) - r;
    const int dg = static_cast<int>((t >> 8) & 0xFF) - g;
    const int db = static_cast<int>(t & 0xFF) - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<unsigned>(i);
      // An exact match cannot be bettered, and stopping here keeps the first of several equal
      // entries.
      if (d == 0) break;
    }
  }
  return best;
}

// Entries are 0x00RRGGBB, and depths other than 1, 4 and 8 get an empty table.
std::vector<std::uint32_t> DefaultColourTable(int bitCount) {
  std::vector<std::uint32_t> t;
  if (bitCount == 1) {
    t = {0x000000, 0xFFFFFF};
  } else if (bitCount == 4) {
    t = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
         0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  } else if (bitCount == 8) {
    // A 6x6x6 colour cube followed by a ramp of 40 greys that the cube does not have.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          t.push_back(static_cast<std::uint32_t>((r * 51) << 16 | (g * 51) << 8 | b * 51));
    // The cube fills 216 entries, leaving 40. Dividing by 41 and starting at 1 skips black and
    // white, which the cube already holds, so the greys run from 6 to 248.
    for (int i = 1; t.size() < 256; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(i * 255 / 41);
      t.push_back(v << 16 | v << 8 | v);
    }
  }
  return t;
}

}  // namespace pgr::gdi::detail

using namespace pgr::gdi::detail;

namespace {

// Bitmap row for DIB scan line `line` (scan line 0 is the bottom row of a bottom-up DIB).
int ImageRow(const DibFormat& f, int line, int imageHeight) {
  return f.height > 0 ? imageHeight - 1 - line : line;
}

}  // namespace

// Returns the number of scan lines that landed in the bitmap. Lines without a matching image row
// are skipped and not counted.
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits,
              const BITMAPINFO* info, UINT usage) {
  if (!GetDc(hdc)) return 0;
  auto bitmap = LookupAs<BitmapObj>(hbm, Kind::Bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::vector<std::uint8_t> resolved;
  // This has to come before ParseDibFormat, which accepts DIB_RGB_COLORS only.
  if (usage == DIB_PAL_COLORS && !ResolveDibUsage(hdc, info, usage, resolved)) return 0;
  DibFormat f;
  if (!bits || !ParseDibFormat(info, usage, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Rows left as they were keep their exact bits in a DIB section of another layout.
  std::vector<std::uint32_t> before;
  // The snapshot has to be taken before the loop below writes to the image, because
  // SyncChangesToBits receives it at the end as the earlier state.
  bitmap->SyncFromBits(bitmap->image.rect(), &before);
  QImage& image = bitmap->image;
  const int first = static_cast<int>(std::min<UINT>(start, static_cast<UINT>(f.Rows())));
  const int last = static_cast<int>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(start) + lines, static_cast<std::uint64_t>(f.Rows())));
  const int count = std::min(f.width, image.width());
  const auto* in = static_cast<const std::uint8_t*>(bits);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(count));
  int copied = 0;
  for (int line = first; line < last; ++line) {
    const int y = ImageRow(f, line, image.height());
    if (y < 0 || y >= image.height()) continue;
    // The buffer begins with scan line start, so the offset counts from first, whereas the target
    // row was worked out from the full line number.
    DibRowToPixels(f, in + static_cast<std::ptrdiff_t>(line - first) * f.Stride(), pixels.data(),
                   count);
    auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < count; ++x)
      row[x] = bitmap->mono ? ToPixel(ToMono(FromPixel(pixels[x]))) : pixels[x];
    ++copied;
  }
  bitmap->SyncChangesToBits(image.rect(), before);
  return copied;
}

// Serves three kinds of call: a format query (no bits, zero bit count), a header and colour table
// query (no bits), and the pixel transfer. The queries return 1, the transfer the number of lines
// written.
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* info,
              UINT usage) {
  if (!GetDc(hdc)) return 0;
  auto bitmap = LookupAs<BitmapObj>(hbm, Kind::Bitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // biSize is tested before any other header field is used.
  if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Palette indices: the table written is indices into the DC's palette, and each pixel
  // takes the palette's nearest colour.
  const bool paletteIndices = usage == DIB_PAL_COLORS;
  // ParseDibFormat takes RGB usage only, so the original choice lives on in paletteIndices.
  usage = DIB_RGB_COLORS;
  const QImage& image = bitmap->image;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits && h.biBitCount == 0) {
    // Describe the bitmap's own format; no colour table is written.
    h.biWidth = image.width();
    h.biHeight = image.height();
    h.biPlanes = 1;
    // A DIB section reports the depth it was created with; other bitmaps report 1 when monochrome
    // and 32 otherwise.
    h.biBitCount = static_cast<WORD>(bitmap->dib ? bitmap->format.bitCount : bitmap->mono ? 1 : 32);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((image.width() * h.biBitCount + 31) / 32) * 4 *
                                       image.height());
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return 1;
  }
  // The caller's table is an output: only the header and masks are read.
  DibFormat f;
  if (!ParseDibFormat(info, usage, f, false)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A section of the same depth gives its own table, so its indices come back unchanged;
  // palette indices name the DC's palette.
  if (f.bitCount <= 8 && paletteIndices)
    f.table = DcPaletteColours(hdc, std::size_t{1} << f.bitCount);
  else if (f.bitCount <= 8)
    f.table = bitmap->dib && bitmap->format.bitCount == f.bitCount ? bitmap->format.table
                                                                   : DefaultColourTable(f.bitCount);
  h.biSizeImage = static_cast<DWORD>(f.Stride() * f.Rows());
  if (f.bitCount <= 8) {
    h.biClrUsed = 0;
    // The table starts straight after the header because bit-field masks cannot occur at these
    // depths. The caller's buffer needs room for each entry: two bytes for a palette index, four
    // for an RGBQUAD.
    auto* table = reinterpret_cast<std::uint8_t*>(info) + h.biSize;
    if (paletteIndices) h.biClrUsed = static_cast<DWORD>(f.table.size());
    for (std::size_t i = 0; i < f.table.size() && paletteIndices; ++i) {
      // The entries simply count 0, 1, 2 and so on, so a pixel's value is at the same time its
      // index in the DC's palette.
      const WORD index = static_cast<WORD>(i);
      std::memcpy(table + i * sizeof index, &index, sizeof index);
    }
    for (std::size_t i = 0; i < f.table.size() && !paletteIndices; ++i) {
      const RGBQUAD q{static_cast<BYTE>(f.table[i]), static_cast<BYTE>(f.table[i] >> 8),
                      static_cast<BYTE>(f.table[i] >> 16), 0};
      std::memcpy(table + i * sizeof q, &q, sizeof q);
    }
  }
  if (!bits) return 1;
  bitmap->SyncFromBits();
  const int first = static_cast<int>(std::min<UINT>(start, static_cast<UINT>(f.Rows())));
  const int last = static_cast<int>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(start) + lines, static_cast<std::uint64_t>(f.Rows())));
  // The buffer is as wide as the DIB and starts opaque black. Each row overwrites just the first
  // count pixels, so columns beyond the bitmap's right edge stay black in the output.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(f.width), 0xFF000000u);
  const int count = std::min(f.width, image.width());
  auto* out = static_cast<std::uint8_t*>(bits);
  int copied = 0;
  for (int line = first; line < last; ++line) {
    const int y = ImageRow(f, line, image.height());
    if (y < 0 || y >= image.height()) continue;
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::copy(row, row + count, pixels.begin());
    // Output rows are placed relative to first. A line skipped above leaves its part of the
    // caller's buffer untouched.
    PixelsToDibRow(f, pixels.data(), out + static_cast<std::ptrdiff_t>(line - first) * f.Stride(),
                   f.width);
    ++copied;
  }
  return copied;
}
