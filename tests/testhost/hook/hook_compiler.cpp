/*
 * Turns drawing calls into byte records and gathers them in buffers that Take hands over. A
 * drawing method builds its record in a local Bytes and passes it to Emit, transfers by way of
 * TransferRecord; Emit appends it to the current buffer, or to the stream that Nested is filling.
 * The compiler mirrors what the Guest remembers, namely the last transfer size, the last raster
 * and the tile cache, so that later records can leave these out. Records therefore lean on earlier
 * ones, and the buffers have to be played in the order written. RawCommands or a Deflater then
 * frames the buffers as commands, and the image functions at the end make test pictures.
 */
#include "hook/hook_compiler.h"

#include <algorithm>
#include <stdexcept>

#include "screen/scenes.h"

namespace pgr_testhost::hook {
namespace {

// Bits per pixel by format number, as Source needs them for its row stride: format 4 has 8 bits, 6
// has 24 and 7 has 32.
constexpr std::array<int, 8> kDibBits = {1, 1, 4, 4, 8, 16, 24, 32};
// Unpacked bytes a bitmap-data unit carries: its packed form must fit the Guest's 8080 too.
constexpr std::size_t kUnitBytes = 7800;
// A unit can be longer than a whole buffer, so it is split into pieces that leave room for the
// record header: 7800 raw bytes go as 4000 and 3800.
constexpr std::size_t kFragmentBytes = 4000;
// Holds for a nested stream both before and after packing; Nested tests the two sizes.
constexpr std::size_t kNestedLimit = 8080;

// Red first, unlike the pixel bytes of bitmaps and colour patterns, which go blue first: 0x203040
// is written as 20, 30, 40.
void PutRgb(Bytes* b, std::uint32_t rgb) {
  Put8(b, rgb >> 16);
  Put8(b, rgb >> 8);
  Put8(b, rgb);
}
// Edges, not a position and size. The casts keep negative coordinates in 16-bit two's complement,
// so -1 goes as 0xFFFF.
void PutBox(Bytes* b, Box r) {
  Put16(b, static_cast<std::uint16_t>(r.left));
  Put16(b, static_cast<std::uint16_t>(r.top));
  Put16(b, static_cast<std::uint16_t>(r.right));
  Put16(b, static_cast<std::uint16_t>(r.bottom));
}
void PutColourRecord(Bytes* b, std::uint8_t mode, std::uint32_t value1, std::uint32_t value2) {
  Put8(b, mode);
  Put8(b, 0);
  Put16(b, 0);
  Put32(b, value1);
  Put32(b, value2);
}
// Three pattern rasters have their full codes here; another byte is put in bits 16 to 23 above a
// zero low word, so 0xCC gives 0x00CC0000.
std::uint32_t RopCode(std::uint8_t rop) {
  switch (rop) {
    case 0xF0: return 0x00F00021;
    case 0x5A: return 0x005A0049;
    case 0x55: return 0x00550009;
    default: return static_cast<std::uint32_t>(rop) << 16;
  }
}
// The run unit follows the pixel size of the format, so that a run repeats whole pixels: three
// bytes for format 6, for instance.
Bytes PackByFormat(int f, const Bytes& in) {
  return f <= 4 ? PackByteRuns(in) : f == 5 ? PackWordRuns(in) : f == 6 ? PackTripleRuns(in) : PackQuadRuns(in);
}

}  // namespace

// An empty entry in slots_ means a slot not yet filled; TileSlot relies on there being one entry
// for each slot.
HookCompiler::HookCompiler(const HookOptions& options) : options_(options), tiles_(FitTiles(options.budgetBytes)) {
  slots_.assign(tiles_.slotCount, Bytes());
}

// Appends one whole record, which must not be empty because its first byte, the opcode, is read
// for the complement byte. records_ runs on through nested streams, Take and Init, so the
// sprinkling does not start afresh with a buffer.
void HookCompiler::Emit(const Bytes& record) {
  // The 8 spare bytes are the most that sprinkling can add: 1 + 1 + 6, when the count divides by
  // 3, 7 and 11 at once, first at record 231. A nested stream is not cut here, since Nested splits
  // it after packing.
  if (nestedInto_ == nullptr && current_.size() + record.size() + 8 > kBufferBytes) Cut();
  Bytes& to = nestedInto_ != nullptr ? *nestedInto_ : current_;
  to.insert(to.end(), record.begin(), record.end());
  ++records_;
  if (!options_.sprinkle) return;
  // The complement of the opcode just written: after a transfer, opcode 7, it is 0xF8.
  if (records_ % 3 == 0) to.push_back(static_cast<std::uint8_t>(0xFF - record[0]));
  if (records_ % 7 == 0) to.push_back(0);
  // A skip record of three filler bytes, in the layout that Skip writes.
  if (records_ % 11 == 0) to.insert(to.end(), {25, 3, 0, 0x5A, 0xA5, 0x3C});
}

// An empty buffer is not kept, so cutting twice in a row is harmless. The clear gives the
// moved-from vector a known state before it is filled again.
void HookCompiler::Cut() {
  if (!current_.empty()) buffers_.push_back(std::move(current_));
  current_.clear();
}

// Cuts first so that the unfinished buffer is handed over too. The mirrored size, raster and tile
// slots stay as they are, so the next frame may build on this one.
std::vector<Bytes> HookCompiler::Take() {
  Cut();
  std::vector<Bytes> out;
  out.swap(buffers_);
  return out;
}

// Bypasses Emit, so the byte neither counts as a record nor brings sprinkled bytes after it.
void HookCompiler::Nop() { (nestedInto_ != nullptr ? *nestedInto_ : current_).push_back(0); }

// The length is a 16-bit field. The filler runs 1, 38, 75 and so on, modulo 256, so its bytes take
// many values, opcodes among them.
void HookCompiler::Skip(std::size_t n) {
  Bytes r{25};
  Put16(&r, static_cast<unsigned>(n));
  for (std::size_t i = 0; i < n; ++i) r.push_back(static_cast<std::uint8_t>(i * 37 + 1));
  Emit(r);
}

void HookCompiler::Init(int version, bool tiles) {
  Bytes r{31};
  Put16(&r, static_cast<unsigned>(version));
  Put16(&r, static_cast<unsigned>(options_.width));
  Put16(&r, static_cast<unsigned>(options_.height));
  Put32(&r, static_cast<std::uint32_t>(options_.colours));
  // Other versions end after the colour count, and `tiles` has no effect on them.
  if (version == 9) {
    Put16(&r, tiles ? 0x80 : 0);
    if (tiles) {
      // TileSlot hands out slot numbers below this count, and TilesOf cuts by these widths and
      // heights, so both sides have to work from the same parameters.
      Put16(&r, tiles_.slotCount);
      r.insert(r.end(), tiles_.width.begin(), tiles_.width.end());
      r.insert(r.end(), tiles_.height.begin(), tiles_.height.end());
    }
  }
  Emit(r);
  // The Guest forgets every "last" value of the transfers only with its state; the
  // compiler sends sizes again after an initialisation, and starts its tile mirror anew.
  lastW_ = lastH_ = -1;
  lastRop_ = 0;
  // The slots and the content map are emptied together; a map entry left behind would name a slot
  // that no longer holds its tile.
  slots_.assign(tiles_.slotCount, Bytes());
  bySlotContent_.clear();
  nextSlot_ = 0;
}

// ---- transfers ----------------------------------------------------------------------------

void HookCompiler::TransferRecord(std::uint16_t flags, const Bytes& fields) {
  // The fields carry no tags, so the flags alone tell the reader which are present. Callers must
  // append them in the fixed order and set a flag for each optional one.
  Bytes r{7};
  Put16(&r, flags);
  r.insert(r.end(), fields.begin(), fields.end());
  Emit(r);
}

// A brush transfer: raster, brush, cache field 0, then (with the colours) position and size.
static void FillFields(Bytes* head, Bytes* tail, std::uint16_t* flags, std::uint8_t rop, const Bytes& brush, Box b,
                       int* lastW, int* lastH) {
  *flags = 0x0001 | 0x0080 | 0x0004;
  // Head and tail are kept apart because a colour record, when there is one, belongs between the
  // cache field and the position; MonoPatternFill puts it there.
  Put8(head, rop);
  head->insert(head->end(), brush.begin(), brush.end());
  Put8(head, 0);
  Put32(tail, XY(b.left, b.top));
  const int w = b.right - b.left, h = b.bottom - b.top;
  // The size is sent when it differs from the last transfer's. Of two 16 x 16 fills in a row, the
  // second leaves out the size field and flag 0x0010. The starting value of -1 matches no real
  // size, so the first fill sends it.
  if (w != *lastW || h != *lastH) {
    *flags |= 0x0010;
    Put32(tail, XY(w, h));
    *lastW = w;
    *lastH = h;
  }
}

void HookCompiler::Fill(Box b, std::uint32_t rgb, std::uint8_t rop) {
  Bytes head, tail, brush{0x00};
  PutRgb(&brush, rgb);
  std::uint16_t flags = 0;
  FillFields(&head, &tail, &flags, rop, brush, b, &lastW_, &lastH_);
  head.insert(head.end(), tail.begin(), tail.end());
  TransferRecord(flags, head);
  // Recorded for EnsureRop, which compares it before a screen copy.
  lastRop_ = rop;
}

void HookCompiler::PaletteFill(Box b, int index) {
  Bytes head, tail, brush{0x40, static_cast<std::uint8_t>(index)};
  std::uint16_t flags = 0;
  FillFields(&head, &tail, &flags, 0xF0, brush, b, &lastW_, &lastH_);
  head.insert(head.end(), tail.begin(), tail.end());
  TransferRecord(flags, head);
  lastRop_ = 0xF0;
}

void HookCompiler::MonoPatternFill(Box b, const std::array<std::uint8_t, 8>& rows, std::uint32_t one,
                                   std::uint32_t zero, int originX, int originY) {
  // The brush byte holds the pattern origin, x in bits 0 to 2 and y in bits 3 to 5: origin (3, 2)
  // gives 0x80 | 3 | 16 = 0x93. Masking wraps it to the 8-pixel pattern, so -1 becomes 7. The
  // second byte counts the row bytes that follow.
  Bytes head, tail, brush{static_cast<std::uint8_t>(0x80 | (originX & 7) | (originY & 7) << 3), 8};
  brush.insert(brush.end(), rows.begin(), rows.end());
  std::uint16_t flags = 0;
  FillFields(&head, &tail, &flags, 0xF0, brush, b, &lastW_, &lastH_);
  flags |= 0x40;
  // Goes at the end of the head, before the tail with the position is joined on.
  PutColourRecord(&head, 0x4D, ColourRef(one), ColourRef(zero));
  head.insert(head.end(), tail.begin(), tail.end());
  TransferRecord(flags, head);
  lastRop_ = 0xF0;
}

static Bytes ColourPattern(const std::array<std::uint32_t, 64>& px) {
  // 192 is the byte count that follows: 64 pixels of three bytes.
  Bytes brush{0x80, 192};
  for (int y = 7; y >= 0; --y)  // bottom-up, blue first
    for (int x = 0; x < 8; ++x) {
      const std::uint32_t c = px[static_cast<std::size_t>(y * 8 + x)];
      Put8(&brush, c);
      Put8(&brush, c >> 8);
      Put8(&brush, c >> 16);
    }
  return brush;
}

void HookCompiler::ColourPatternFill(Box b, const std::array<std::uint32_t, 64>& px, std::uint8_t rop) {
  Bytes head, tail;
  std::uint16_t flags = 0;
  FillFields(&head, &tail, &flags, rop, ColourPattern(px), b, &lastW_, &lastH_);
  head.insert(head.end(), tail.begin(), tail.end());
  TransferRecord(flags, head);
  lastRop_ = rop;
}

void HookCompiler::Source(int entry, const Image& image, int format, SourceWay way, int x, int y, std::uint8_t rop) {
  // Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits take 120 bits, rounded up to
  // 128, so the stride is 16 bytes with one of padding. The minimum of 4 matters for an image of
  // width 0.
  const int stride = std::max(4, ((image.w * kDibBits[static_cast<std::size_t>(format)] + 31) & ~31) / 8);
  Bytes memory(static_cast<std::size_t>(stride) * static_cast<std::size_t>(image.h), 0);
  for (int j = 0; j < image.h; ++j) {
    std::uint8_t* row = memory.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(stride);
    for (int i = 0; i < image.w; ++i) {
      const std::uint32_t c = image.px[static_cast<std::size_t>(j * image.w + i)];
      if (format == 4) {
        row[i] = static_cast<std::uint8_t>(c);
      } else {
        const int n = format == 7 ? 4 : 3;
        // Blue first. With format 7 the fourth byte keeps the zero that `memory` was filled with.
        row[i * n] = static_cast<std::uint8_t>(c);
        row[i * n + 1] = static_cast<std::uint8_t>(c >> 8);
        row[i * n + 2] = static_cast<std::uint8_t>(c >> 16);
      }
    }
  }
  Bytes fields;
  Put8(&fields, rop);
  // Bit 7 tells this transfer from Blit's, which sends the bare entry number: here the bitmap's
  // size and format follow, and its data comes in later records.
  Put8(&fields, static_cast<unsigned>(entry) | 0x80);
  Put32(&fields, XY(image.w, image.h));
  Put16(&fields, static_cast<unsigned>(format));
  Put32(&fields, XY(x, y));
  // Position given, size and extent the descriptor's, source at 0, 0.
  TransferRecord(0x0001 | 0x0004 | 0x0020 | 0x0200 | 0x0800, fields);
  // No size field was sent, but the transfer takes the descriptor's size, so that is now the last
  // one; a Fill of the same size after it sends none.
  lastW_ = image.w;
  lastH_ = image.h;
  lastRop_ = rop;
  // The data has to follow its transfer directly; a drawing record between the two would break the
  // sequence.
  if (way == SourceWay::kTiles) TileRecords(memory, format, image.w, image.h, stride);
  else DataRecords(memory, way, format);
}

void HookCompiler::DataRecords(const Bytes& memory, SourceWay way, int) {
  const int method = way == SourceWay::kRaw ? 1 : way == SourceWay::kByteRuns ? 5 : 6;
  // Units are packed one by one, and each is split into fragments. Raw data of 20000 bytes makes
  // units of 7800, 7800 and 4400, sent as 4000 + 3800, 4000 + 3800 and 4000 + 400.
  for (std::size_t at = 0; at < memory.size(); at += kUnitBytes) {
    const Bytes chunk(memory.begin() + static_cast<std::ptrdiff_t>(at),
                      memory.begin() + static_cast<std::ptrdiff_t>(std::min(memory.size(), at + kUnitBytes)));
    const Bytes unit = method == 1 ? chunk : method == 5 ? PackByteRuns(chunk) : PackWordRuns(chunk);
    // Data without runs can grow when packed, which is why the packed size is tested and not the
    // chunk's. Records of earlier units have already been emitted when this throws.
    if (unit.size() > 8080) throw std::logic_error("hook compiler: a bitmap unit does not pack into 8080 bytes");
    for (std::size_t f = 0; f < unit.size(); f += kFragmentBytes) {
      const std::size_t n = std::min(kFragmentBytes, unit.size() - f);
      Bytes r{24};
      // Each source names its method: the Guest's unpacker may have been left at another one
      // by buffers this compiler did not write.
      if (at == 0 && f == 0) Put16(&r, 0xFF00u | static_cast<unsigned>(method));
      // Bit 15 says that more fragments of this unit follow. Fragment lengths stay at or below
      // 4000, so the bit is free for it.
      Put16(&r, static_cast<unsigned>(n | (f + n < unit.size() ? 0x8000 : 0)));
      r.insert(r.end(), unit.begin() + static_cast<std::ptrdiff_t>(f), unit.begin() + static_cast<std::ptrdiff_t>(f + n));
      Emit(r);
    }
  }
}

// Returns the slot holding `content`, giving it one if it has none. The caller must send the
// contents when `fresh` comes back true, as the mirror already counts them as cached.
int HookCompiler::TileSlot(const Bytes& content, bool* fresh) {
  auto it = bySlotContent_.find(content);
  if (it != bySlotContent_.end()) {
    *fresh = false;
    // A hit does not move nextSlot_, so slots are replaced in the order they were filled, however
    // often a tile is used.
    return it->second;
  }
  const int slot = nextSlot_;
  // Slots are handed out in a ring: with 4 slots the order is 0, 1, 2, 3, 0.
  nextSlot_ = (nextSlot_ + 1) % tiles_.slotCount;
  // The replaced tile must leave the map, or a later lookup would return this slot for contents it
  // no longer has.
  if (!slots_[static_cast<std::size_t>(slot)].empty()) bySlotContent_.erase(slots_[static_cast<std::size_t>(slot)]);
  slots_[static_cast<std::size_t>(slot)] = content;
  bySlotContent_[content] = slot;
  *fresh = true;
  return slot;
}

namespace {
// Cuts the bitmap into tiles, left to right and then downwards, the order in which the indices are
// listed. With tiles of 48 bytes by 8 rows, an image of 120 bytes by 20 rows gives three across
// and three down; the rightmost hold 24 image bytes a row and the bottom ones 4 rows.
std::vector<Bytes> TilesOf(const Bytes& memory, const TileParams& t, int f, int w, int h, int stride) {
  const int trb = t.RowBytes(f), th = t.height[static_cast<std::size_t>(f)];
  // The width of the pixels alone, so that stride padding does not end up in a tile.
  const int rowBytes = w * kFormatBits[static_cast<std::size_t>(f)] / 8;
  std::vector<Bytes> out;
  for (int y0 = 0; y0 < h; y0 += th)
    for (int c = 0; c < rowBytes; c += trb) {
      // Starts as zeros, which stay beyond the image's right and bottom edges. Edge tiles thus
      // have full size, and equal ones compare equal in TileSlot.
      Bytes tile(static_cast<std::size_t>(t.TileBytes(f)), 0);
      for (int r = 0; r < th && y0 + r < h; ++r)
        for (int k = 0; k < trb && c + k < rowBytes; ++k)
          tile[static_cast<std::size_t>(r * trb + k)] =
              memory[static_cast<std::size_t>((y0 + r) * stride + c + k)];
      out.push_back(std::move(tile));
    }
  return out;
}
}  // namespace

void HookCompiler::TileRecords(const Bytes& memory, int format, int w, int h, int stride) {
  const std::vector<Bytes> tiles = TilesOf(memory, tiles_, format, w, h, stride);
  const std::size_t tileBytes = static_cast<std::size_t>(tiles_.TileBytes(format));
  constexpr std::size_t kFreshMost = 40;
  std::size_t at = 0;
  while (at < tiles.size()) {
    std::vector<std::uint16_t> indices;
    std::vector<const Bytes*> fresh;
    while (at < tiles.size()) {
      const std::size_t room = (4104 - (fresh.size() + 1) * tileBytes) / 2;
      if (indices.size() + 8 >= room || fresh.size() >= kFreshMost || indices.size() >= 400) break;
      bool isFresh = false;
      // The slot is assigned while the record is being built, so a tile that recurs further on in
      // the image is found in the cache and goes as a bare index.
      const int slot = TileSlot(tiles[at], &isFresh);
      // Bit 15 marks an index whose tile contents travel in this same record.
      indices.push_back(static_cast<std::uint16_t>(slot | (isFresh ? 0x8000 : 0)));
      if (isFresh) fresh.push_back(&tiles[at]);
      ++at;
    }
    const Bytes list = PackDeltas(indices);
    Bytes r{5};
    if (!fresh.empty()) {
      Bytes contents;
      // Contents go in reverse, the last fresh tile first, while the index list keeps the order of
      // the image.
      for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) contents.insert(contents.end(), (*it)->begin(), (*it)->end());
      const Bytes packed = PackByFormat(format, contents);
      // Bit 15 on the first length says that tile contents come before the index list. Without
      // fresh tiles the first length is the list's own and the bit is clear.
      Put16(&r, static_cast<unsigned>(packed.size()) | 0x8000);
      r.insert(r.end(), packed.begin(), packed.end());
      Put16(&r, static_cast<unsigned>(list.size()));
    } else {
      Put16(&r, static_cast<unsigned>(list.size()));
    }
    r.insert(r.end(), list.begin(), list.end());
    Emit(r);
  }
}

// Lays the pixels out exactly as Source does for format 6. Slots are found by content, so another
// byte order or padding would make the later transfer miss the tiles loaded here.
void HookCompiler::PreloadTiles(const Image& image) {
  const int stride = std::max(4, ((image.w * 24 + 31) & ~31) / 8);
  Bytes memory(static_cast<std::size_t>(stride) * static_cast<std::size_t>(image.h), 0);
  for (int j = 0; j < image.h; ++j)
    for (int i = 0; i < image.w; ++i) {
      const std::uint32_t c = image.px[static_cast<std::size_t>(j * image.w + i)];
      std::uint8_t* p = memory.data() + j * stride + i * 3;
      p[0] = static_cast<std::uint8_t>(c);
      p[1] = static_cast<std::uint8_t>(c >> 8);
      p[2] = static_cast<std::uint8_t>(c >> 16);
    }
  std::vector<const Bytes*> fresh;
  std::vector<std::uint16_t> indices;
  const std::vector<Bytes> tiles = TilesOf(memory, tiles_, 6, image.w, image.h, stride);
  auto flush = [&] {
    // Makes the last call harmless when there is nothing left to send.
    if (fresh.empty()) return;
    Bytes contents;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) contents.insert(contents.end(), (*it)->begin(), (*it)->end());
    const Bytes packed = PackTripleRuns(contents), list = PackDeltas(indices);
    Bytes r{5};
    Put16(&r, static_cast<unsigned>(packed.size()) | 0x8000);
    r.insert(r.end(), packed.begin(), packed.end());
    Put16(&r, static_cast<unsigned>(list.size()));
    r.insert(r.end(), list.begin(), list.end());
    Emit(r);
    // Both lists describe the same tiles and must be emptied together.
    fresh.clear();
    indices.clear();
  };
  for (const Bytes& t : tiles) {
    // Passes over tiles already cached, including repeats within this image. What remains is new
    // to TileSlot, so bit 15 can be set below without looking at isFresh.
    if (bySlotContent_.count(t)) continue;
    bool isFresh = false;
    indices.push_back(static_cast<std::uint16_t>(TileSlot(t, &isFresh) | 0x8000));
    fresh.push_back(&t);
    if (fresh.size() == 40) flush();
  }
  flush();
}

void HookCompiler::Blit(int entry, Box to, int sx, int sy, std::uint8_t rop, const std::array<std::uint32_t, 64>* pattern) {
  Bytes fields;
  std::uint16_t flags = 0x0001 | 0x0004 | 0x0100 | 0x0800;
  Put8(&fields, rop);
  // The brush belongs between the raster and the entry, so it is written here and not after the
  // other fields.
  if (pattern != nullptr) {
    flags |= 0x80;
    const Bytes brush = ColourPattern(*pattern);
    fields.insert(fields.end(), brush.begin(), brush.end());
  }
  Put8(&fields, static_cast<unsigned>(entry));
  Put32(&fields, XY(to.left, to.top));
  const int w = to.right - to.left, h = to.bottom - to.top;
  // The same saving as in FillFields: an unchanged size is left out.
  if (w != lastW_ || h != lastH_) {
    flags |= 0x10;
    Put32(&fields, XY(w, h));
    lastW_ = w;
    lastH_ = h;
  }
  Put32(&fields, XY(sx, sy));
  TransferRecord(flags, fields);
  lastRop_ = rop;
}

namespace {
Bytes SpecialTransfer(int entry, Box to, int sx, int sy, int sw, int sh, std::uint8_t mode, std::uint32_t v1,
                      std::uint16_t* flags) {
  Bytes f;
  *flags = 0x0001 | 0x0040 | 0x0004 | 0x0010 | 0x0100 | 0x0400;
  // Unlike Blit, this sends the size whatever the last one was, and the source extent as well. It
  // leaves the mirrored values alone; its callers set them.
  Put8(&f, 0xCC);
  Put8(&f, static_cast<unsigned>(entry));
  PutColourRecord(&f, mode, v1, 0);
  Put32(&f, XY(to.left, to.top));
  Put32(&f, XY(to.right - to.left, to.bottom - to.top));
  Put32(&f, XY(sx, sy));
  Put32(&f, XY(sw, sh));
  return f;
}
}  // namespace

void HookCompiler::StretchBlit(int entry, Box to, int sx, int sy, int sw, int sh) {
  std::uint16_t flags = 0;
  // This colour record is the plain one that BlendedBlit restores, so no reset has to follow.
  const Bytes f = SpecialTransfer(entry, to, sx, sy, sw, sh, 0x4D, 0xFFFFFF, &flags);
  TransferRecord(flags, f);
  lastW_ = to.right - to.left;
  lastH_ = to.bottom - to.top;
  lastRop_ = 0xCC;
}

void HookCompiler::AlphaBlit(int entry, Box to, int sx, int sy, std::uint8_t alpha) {
  // The alpha goes in the second byte of the value: 128 becomes 0x8000.
  BlendedBlit(entry, to, sx, sy, 0x80 | 13, static_cast<std::uint32_t>(alpha) << 8);
}

void HookCompiler::TransparentBlit(int entry, Box to, int sx, int sy, std::uint32_t key) {
  BlendedBlit(entry, to, sx, sy, 0xC0 | 13, ColourRef(key));
}

void HookCompiler::BlendedBlit(int entry, Box to, int sx, int sy, std::uint8_t mode, std::uint32_t value) {
  std::uint16_t flags = 0;
  const int w = to.right - to.left, h = to.bottom - to.top;
  // The source extent equals the target size, so blended transfers do not stretch.
  const Bytes f = SpecialTransfer(entry, to, sx, sy, w, h, mode, value, &flags);
  TransferRecord(flags, f);
  // The colour record stays the Guest's "last" one: make it plain again with a no-op fill.
  Bytes reset;
  Put8(&reset, 0xAA);
  Put8(&reset, 0);
  PutColourRecord(&reset, 0x4D, 0xFFFFFF, 0);
  Put32(&reset, 0);
  // Flag 0x0010 is not set, so the reset sends no size and the blit's own stays the last one. The
  // raster does change, to 0xAA, and a ScreenCopy after this will send 0xCC anew.
  TransferRecord(0x0001 | 0x0040 | 0x0004, reset);
  lastW_ = w;
  lastH_ = h;
  lastRop_ = 0xAA;
}

// Sends nothing when the raster is already right, so a run of screen copies needs one such record
// at most.
void HookCompiler::EnsureRop(std::uint8_t rop) {
  if (lastRop_ == rop) return;
  // A transfer of nothing from the one-time entry sets the raster the screen source uses.
  Bytes f;
  Put8(&f, rop);
  Put8(&f, 0);
  Put32(&f, 0);
  Put32(&f, 0);
  TransferRecord(0x0001 | 0x0004 | 0x0010, f);
  // The empty transfer did send a size, 0 by 0, so the next real size counts as a change and is
  // sent.
  lastW_ = lastH_ = 0;
  lastRop_ = rop;
}

void HookCompiler::ScreenCopy(Box to, int sx, int sy) {
  // The screen copy record has no raster field and uses the last one, so this must come first.
  EnsureRop(0xCC);
  Bytes f;
  Put32(&f, XY(to.left, to.top));
  Put32(&f, XY(to.right - to.left, to.bottom - to.top));
  Put32(&f, XY(sx, sy));
  TransferRecord(0x1000 | 0x0004 | 0x0010 | 0x0100 | 0x0800, f);
  lastW_ = to.right - to.left;
  lastH_ = to.bottom - to.top;
}

// ---- pixels, frames, palette, saved bits ----------------------------------------------------

void HookCompiler::Frame(Box b, int topBottom, int sides, std::uint32_t rgb, std::uint8_t rop,
                         std::uint8_t recordMix) {
  Bytes r{4};
  // Equal thicknesses of 1 to 3 fit in flag bits 1 and 2: 2 on all sides gives 4. Others need a
  // 16-bit word of their own, top and bottom in the low byte: 5 and 3 give 0x0305.
  const bool coded = topBottom == sides && topBottom >= 1 && topBottom <= 3;
  Put16(&r, 0x80 | 0x100 | (coded ? topBottom << 1 : 0) | (recordMix != 0 ? 1 : 0));
  Put32(&r, RopCode(rop));
  PutBox(&r, b);
  if (!coded) Put16(&r, static_cast<unsigned>(topBottom | sides << 8));
  if (recordMix != 0)
    PutColourRecord(&r, static_cast<std::uint8_t>(0x40 | (recordMix & 0x3F)), 0xFFFFFF, 0);
  Put8(&r, 0x00);
  PutRgb(&r, rgb);
  Emit(r);
}

// Carries neither rectangle nor raster, so it has to follow the Frame it belongs to. The thickness
// is shifted into the same flag bits without a mask and must be 1 to 3.
void HookCompiler::InsetFrame(int thickness, std::uint32_t rgb) {
  Bytes r{4};
  Put16(&r, 0x20 | 0x100 | thickness << 1);  // the last rectangle, inset; raster the last
  Put8(&r, 0x00);
  PutRgb(&r, rgb);
  Emit(r);
}

void HookCompiler::Pixel(int x, int y, std::uint32_t rgb, std::uint8_t mix) {
  Bytes r{2};
  Put16(&r, 8 | 4 | 2 | 1);
  Put16(&r, static_cast<unsigned>(x));
  Put16(&r, static_cast<unsigned>(y));
  PutRgb(&r, rgb);
  Put8(&r, mix);
  Emit(r);
}

void HookCompiler::PixelIndex(int x, int y, int index) {
  Bytes r{2};
  // Flag 1 and the mix byte are left out, so the mix of an earlier Pixel stays in force.
  Put16(&r, 0x10 | 8 | 4 | 2);
  Put16(&r, static_cast<unsigned>(x));
  Put16(&r, static_cast<unsigned>(y));
  Put8(&r, static_cast<unsigned>(index));
  Emit(r);
}

void HookCompiler::PixelAgain() { Emit({2, 0, 0}); }

void HookCompiler::Palette(int first, const std::vector<std::uint32_t>& rgb) {
  // The range is sent as first and last index, both inclusive: four colours from 16 give 16 and
  // 19. The list must not be empty, as the last index would then lie before the first.
  Bytes r{6, static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first + static_cast<int>(rgb.size()) - 1)};
  for (std::uint32_t c : rgb) PutRgb(&r, c);
  Emit(r);
}

// Bottom is sent one less than given: a box from 0 to 50 goes as 0 to 49, which saves the 50 rows
// asked for.
void HookCompiler::SaveBits(Box b) {
  Bytes r{1};
  Put16(&r, 1);
  // The saved bitmap is one row taller than the rectangle says.
  PutBox(&r, Box{b.left, b.top, b.right, b.bottom - 1});
  Emit(r);
}

void HookCompiler::RestoreBits() { Emit({1, 2, 0}); }

// ---- text ----------------------------------------------------------------------------------

void HookCompiler::LoadFont(int slot) {
  // 95 glyphs, for the characters 32 to 126.
  Bytes r{18, static_cast<std::uint8_t>(slot), 95};
  for (int c = 32; c < 127; ++c) {
    Put32(&r, 8u << 24 | 16u << 16);
    // The character code itself is the glyph's index, which lets GlyphText send its characters
    // unchanged.
    Put32(&r, static_cast<std::uint32_t>(c) << 16);
    const auto rows = screen::GlyphRows(static_cast<unsigned char>(c));
    r.insert(r.end(), rows.begin(), rows.end());
  }
  Emit(r);
}

void HookCompiler::ResetGlyphs(int slot) {
  Bytes r{18, static_cast<std::uint8_t>(slot), 0};
  Put32(&r, 0);
  Emit(r);
}

void HookCompiler::GlyphText(int slot, int x, int y, const std::string& text, std::uint32_t ink, std::uint32_t paper,
                             int spacing) {
  // Long text is split because the character count is a single byte. Empty text emits nothing.
  for (std::size_t at = 0; at < text.size(); at += 200) {
    const std::string part = text.substr(at, 200);
    Bytes r{19};
    const int flags = 1 | 2 | 4 | 8 | 0x10 | (spacing != 0 ? 0x80 : 0);
    Put8(&r, static_cast<unsigned>(flags));
    Put8(&r, static_cast<unsigned>(slot));
    Put8(&r, static_cast<unsigned>(part.size()));
    // Ink is drawn by the background pass, paper by the foreground pass.
    Put8(&r, paper == kNoPaper ? 0xAC : 0xCC);
    // kNoPaper is a marker and not a colour, so 0 is sent in its place.
    Put32(&r, ColourRef(paper == kNoPaper ? 0 : paper));
    Put32(&r, ColourRef(ink));
    // Each part starts where the one before it ended, at 8 pixels a glyph plus the spacing: with x
    // = 10 and spacing 1, the second part begins at 10 + 200 * 9 = 1810.
    Put16(&r, static_cast<std::uint16_t>(x + static_cast<int>(at) * (8 + spacing)));
    Put16(&r, static_cast<std::uint16_t>(y));
    // One byte for each character after the first, none for the first.
    if (spacing != 0)
      for (std::size_t i = 1; i < part.size(); ++i) Put8(&r, static_cast<unsigned>(spacing));
    for (char c : part) Put8(&r, static_cast<unsigned char>(c));
    Emit(r);
  }
}

void HookCompiler::FontText(Box box, const std::string& text, std::uint32_t ink, std::uint32_t paper) {
  Bytes r{8};
  Put16(&r, 0x20 | 0x40 | 0x80 | 0x04 | 0x10);
  Put32(&r, XY(box.left, box.top));
  Put32(&r, XY(box.right, box.bottom));
  PutColourRecord(&r, 0x4D, ColourRef(paper), ColourRef(ink));
  Put16(&r, static_cast<unsigned>(text.size()));
  Put16(&r, static_cast<unsigned>(box.left + 2));
  Put16(&r, static_cast<unsigned>(box.top + 1));
  const std::string face = "Sans";
  // The length counts itself, the 13 bytes of numbers after it and the face name: 1 + 13 + 4 = 18.
  // It has to change with any field added below.
  Put8(&r, static_cast<unsigned>(14 + face.size()));
  // Negative, and 4 less than the box's height: a box 20 high gives -16.
  Put16(&r, static_cast<std::uint16_t>(-(box.bottom - box.top - 4)));
  Put16(&r, 0);
  Put16(&r, 0);
  Put16(&r, 0);
  Put16(&r, 400);
  Put8(&r, 0);
  Put8(&r, 0);
  Put8(&r, 0);
  r.insert(r.end(), face.begin(), face.end());
  r.insert(r.end(), text.begin(), text.end());
  Emit(r);
}

// ---- lines, spans, gradients ------------------------------------------------------------------

void HookCompiler::Polyline(const std::vector<std::array<int, 2>>& points, std::uint32_t rgb,
                            std::uint8_t mix) {
  Bytes r{3};
  Put16(&r, 6 | 0x40 | 0x400 | 0x100 | 0x200);
  PutColourRecord(&r, static_cast<std::uint8_t>(0x40 | (mix & 0x3F)), 0xFFFFFF, 0);
  Put32(&r, 1);  // solid, one pixel wide
  Put32(&r, ColourRef(rgb));
  // The points go in a single record, unlike the rows of Spans. With 25 bytes before them and 4
  // for each, 1441 points are the most that fit a buffer along with Emit's 8 spare bytes.
  Put16(&r, static_cast<unsigned>(points.size()));
  for (const auto& p : points) {
    Put16(&r, static_cast<std::uint16_t>(p[0]));
    Put16(&r, static_cast<std::uint16_t>(p[1]));
  }
  Emit(r);
}

void HookCompiler::Spans(const std::vector<std::pair<int, std::vector<std::array<int, 2>>>>& rows,
                         std::uint32_t rgb, std::uint8_t mix, bool pen) {
  Bytes r{3};
  Put16(&r, 11 | 0x40 | (pen ? 0x100 : 0x400));
  PutColourRecord(&r, static_cast<std::uint8_t>(0x40 | (mix & 0x3F)), 0xFFFFFF, 0);
  if (pen) {
    Put32(&r, 1);  // solid, one pixel wide
    Put32(&r, ColourRef(rgb));
  } else {
    Put8(&r, 0x00);
    PutRgb(&r, rgb);
  }
  // The mix and the brush or pen go ahead in a record of their own; the row records after it carry
  // coordinates alone.
  Emit(r);
  // 150 rows make records of 64, 64 and 22.
  for (std::size_t at = 0; at < rows.size(); at += 64) {
    Bytes s{23};
    const std::size_t n = std::min<std::size_t>(64, rows.size() - at);
    Put16(&s, static_cast<unsigned>(n));
    for (std::size_t i = at; i < at + n; ++i) {
      // The count includes the leading pair (0, y), so a row of two spans is counted as 3. As it
      // is one byte, a row can have at most 254 spans.
      Put8(&s, static_cast<unsigned>(rows[i].second.size() + 1));
      Put16(&s, 0);
      Put16(&s, static_cast<unsigned>(rows[i].first));
      for (const auto& span : rows[i].second) {
        Put16(&s, static_cast<unsigned>(span[0]));
        Put16(&s, static_cast<unsigned>(span[1]));
      }
    }
    Emit(s);
  }
}

void HookCompiler::Gradient(Box b, std::uint32_t from, std::uint32_t to, bool vertical) {
  Bytes r{20};
  Put16(&r, 7 | (vertical ? 0x4000 : 0) | 0x200 | 0x800 | 0x1000 | 0x2000);
  PutBox(&r, b);
  Put32(&r, XY(b.left, b.top));
  Put8(&r, 2);
  auto channels = [&](std::uint32_t c) {
    // Channels are 16 bits wide with the 8-bit value in the high byte: 0x80 becomes 0x8000.
    Put16(&r, ((c >> 16) & 255) << 8);
    Put16(&r, ((c >> 8) & 255) << 8);
    Put16(&r, (c & 255) << 8);
  };
  channels(from);
  // The second corner goes as its distance from the first, not as a position.
  Put32(&r, XY(b.right - b.left, b.bottom - b.top));
  channels(to);
  Put8(&r, 2);
  Put8(&r, 0);
  Put8(&r, 1);
  Emit(r);
}

// ---- pointer sprite --------------------------------------------------------------------------

void HookCompiler::SpriteShape(const Image& colour, const Image& mask) {
  // The raster 0xAA loads both bitmaps without drawing them. Their cache entries are what the
  // sprite records rely on, so this has to run before SpriteShow, which also takes its size from
  // here.
  Source(125, mask, 6, SourceWay::kRaw, 0, 0, 0xAA);
  Source(126, colour, 6, SourceWay::kRaw, 0, 0, 0xAA);
  spriteW_ = colour.w;
  spriteH_ = colour.h;
}

void HookCompiler::SpriteShow(int x, int y) {
  Bytes r{20};
  Put16(&r, 0 | 0x1000 | 0x2000);
  Put32(&r, XY(spriteW_, spriteH_));
  Put32(&r, XY(x, y));
  Emit(r);
  Bytes save{20};
  Put16(&save, 2 | 0x2000);
  // A zero offset, so that the draw record below puts the sprite at the position just given.
  Put32(&save, 0);
  Emit(save);
  Emit({20, 3, 0});
}

// Saves the new offset first; the second record has no coordinates and draws by what was saved.
void HookCompiler::SpriteMove(int dx, int dy) {
  Bytes save{20};
  Put16(&save, 2 | 0x2000);
  Put32(&save, XY(dx, dy));
  Emit(save);
  Emit({20, 3, 0});  // the delta just saved
}

void HookCompiler::SpriteRemove() { Emit({20, 1, 0}); }

// ---- nested streams --------------------------------------------------------------------------

void HookCompiler::Nested(const std::function<void(HookCompiler&)>& draw) {
  if (nestedInto_ != nullptr) throw std::logic_error("hook compiler: nested streams do not nest");
  // Ends the buffer in progress, so that the nested stream starts in one of its own.
  Cut();
  Bytes inner;
  // From here on Emit and Nop write to `inner`. `draw` gets this same compiler, so the mirrored
  // size, raster and tiles carry on into the nested records and out again.
  nestedInto_ = &inner;
  draw(*this);
  nestedInto_ = nullptr;
  const Bytes packed = PackByteRuns(inner);
  if (inner.size() > kNestedLimit || packed.size() > kNestedLimit)
    throw std::logic_error("hook compiler: a nested stream is larger than 8080 bytes");
  // The completing record is its buffer's only drawing record.
  for (std::size_t f = 0; f < packed.size(); f += 2000) {
    const std::size_t n = std::min<std::size_t>(2000, packed.size() - f);
    Bytes r{30};
    // The method word, 5 for byte runs, goes with the first fragment alone, as in DataRecords.
    if (f == 0) Put16(&r, 0xFF05);
    Put16(&r, static_cast<unsigned>(n | (f + n < packed.size() ? 0x8000 : 0)));
    r.insert(r.end(), packed.begin() + static_cast<std::ptrdiff_t>(f), packed.begin() + static_cast<std::ptrdiff_t>(f + n));
    // Written straight to the buffer, past Emit, so that no sprinkled bytes come between the
    // fragments. The single zero byte after the first is put in on purpose.
    current_.insert(current_.end(), r.begin(), r.end());
    if (f == 0) current_.push_back(0);
  }
  Cut();
}

// ---- framing -------------------------------------------------------------------------------

std::vector<Bytes> RawCommands(const std::vector<Bytes>& buffers) {
  std::vector<Bytes> out;
  for (const Bytes& b : buffers) {
    Bytes c{60};
    Put16(&c, static_cast<unsigned>(b.size()));
    c.insert(c.end(), b.begin(), b.end());
    out.push_back(std::move(c));
  }
  return out;
}

Deflater::Deflater() {
  if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("hook: deflateInit failed");
}
Deflater::~Deflater() { deflateEnd(&z_); }

// The deflate history runs on from buffer to buffer, so the commands must be inflated in this
// order on one stream, with none left out.
std::vector<Bytes> Deflater::Commands(const std::vector<Bytes>& buffers) {
  std::vector<Bytes> out;
  for (const Bytes& b : buffers) {
    // The 2 bytes are the length word in front of the buffer, so 5898 bytes is the largest buffer
    // accepted.
    if (b.size() + 2 > 5900) throw std::logic_error("hook: a buffer is larger than a deflated record may be");
    Bytes in;
    Put16(&in, static_cast<unsigned>(b.size()));
    in.insert(in.end(), b.begin(), b.end());
    z_.next_in = in.data();
    z_.avail_in = static_cast<uInt>(in.size());
    do {
      Bytes chunk(5900);
      z_.next_out = chunk.data();
      z_.avail_out = static_cast<uInt>(chunk.size());
      // The sync flush brings out all of this buffer's bytes, so it can be inflated without
      // waiting for the next. A chunk filled to the end means there may be more, hence the loop.
      deflate(&z_, Z_SYNC_FLUSH);
      chunk.resize(chunk.size() - z_.avail_out);
      // If the output ended exactly at the end of the last chunk, this call yields nothing, and no
      // empty command is sent.
      if (chunk.empty()) break;
      Bytes c{61};
      Put16(&c, static_cast<unsigned>(chunk.size()));
      c.insert(c.end(), chunk.begin(), chunk.end());
      out.push_back(std::move(c));
    } while (z_.avail_out == 0);
  }
  return out;
}

// ---- pictures and scenes ------------------------------------------------------------------------

Image PhotoImage(int w, int h, std::uint64_t seed) {
  const screen::Picture p = screen::SyntheticPhoto(w, h, seed);
  return Image{w, h, p.rgb};
}

Image RepeatingTilesImage(int w, int h) {
  Image im{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
  const std::uint32_t colours[4] = {0x203040, 0xE0C020, 0x2080E0, 0xF0F0F0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Six kinds of 4 x 4 cell, repeating every 8 pixels across and every 24 down, so that the
      // tile cache gets hits.
      const int tile = ((x / 4) * 3 + (y / 4) * 5) % 6;
      // The cell's diagonal takes the next colour, and the XOR alters the low byte so that kinds
      // sharing colours still differ. At (5, 5) the kind is (3 + 5) % 6 = 2, on the diagonal,
      // giving 0xF0F0F0 ^ 0x20 = 0xF0F0D0.
      im.px[static_cast<std::size_t>(y * w + x)] = colours[(tile + (x % 4 == y % 4 ? 1 : 0)) % 4] ^ static_cast<std::uint32_t>(tile * 0x10);
    }
  return im;
}

// The pixels are palette indexes for format 4, not colours. Cells of 4 x 4 count up 16 to a row,
// so (9, 5) gets 2 + 16 = 18, and 64 x 64 pixels show all 256 indexes.
Image IndexImage(int w, int h) {
  Image im{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.px[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint32_t>((x / 4 + (y / 4) * 16) & 255);
  return im;
}

}  // namespace pgr_testhost::hook
