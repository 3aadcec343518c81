/*
 * Interprets buffers of opcode records and draws them on a screen in memory, listing beside it the
 * areas where a comparison must be tolerant. Interpret splits a buffer into opcodes, Step passes
 * each to its method, and these read their fields through a Reader whose failure ends the buffer.
 * Records may leave fields out, so positions, brushes, clips and colours live in members and carry
 * over between records and buffers. Most opcodes are refused until an initialisation record has
 * succeeded. A transfer that brings a bitmap descriptor with rows only prepares pending_; bitmap
 * data or tile records then fill it, and the drawing happens once it is full.
 */
#include "hook/hook_painter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pgr_testhost::hook {

// Every field is read through this: a record cut short stops the buffer.
struct HookPainter::Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  bool ok = true;
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  // Failure sticks: after one short read the later ones fail too, even if they would fit. A failed
  // read consumes nothing and yields 0 or a null pointer, so a method may read a run of fields and
  // test ok once at the end.
  bool Need(std::size_t n) {
    if (!ok || left() < n) ok = false;
    return ok;
  }
  std::uint8_t U8() { return Need(1) ? *p++ : 0; }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    // Low byte first: B8 8B reads as 0x8BB8.
    const std::uint16_t v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    p += 2;
    return v;
  }
  int I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() {
    // The low half is read in a statement of its own, because the order in which the operands of
    // one | are evaluated is not fixed.
    const std::uint32_t lo = U16();
    return lo | static_cast<std::uint32_t>(U16()) << 16;
  }
  const std::uint8_t* Take(std::size_t n) {
    if (!Need(n)) return nullptr;
    const std::uint8_t* q = p;
    p += n;
    return q;
  }
  Box Rect16() {
    Box b;
    b.left = I16();
    b.top = I16();
    b.right = I16();
    b.bottom = I16();
    return b;
  }
};

namespace {
// The signed halves serve steps and vertex offsets, the unsigned ones positions and sizes: 0xFFFF
// is -1 here and 65535 in ULo16.
int Lo16(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
int Hi16(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }
int ULo16(std::uint32_t v) { return static_cast<int>(v & 0xFFFF); }
int UHi16(std::uint32_t v) { return static_cast<int>(v >> 16); }
bool Pow2(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }
constexpr std::size_t kUnpackerBytes = 8080;
// The painter is test machinery: screens, sources and sprites beyond this many pixels are
// refused (the buffer stops) rather than allocated.
constexpr std::uint64_t kMostPixels = std::uint64_t{1} << 24;
// Bits a pixel for each of the eight formats, used for the padded row length of a bitmap in
// memory.
constexpr std::array<int, 8> kDibBits = {1, 1, 4, 4, 8, 16, 24, 32};
constexpr std::array<std::uint8_t, 16> kMixPattern = {0xFF, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A,
                                                      0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA};
constexpr std::array<std::uint8_t, 16> kGlyphBackground = {0x22, 0x26, 0x2A, 0x2E, 0x62, 0x66, 0x6A, 0x6E,
                                                           0xA2, 0xA6, 0xAA, 0xAE, 0xE2, 0xE6, 0xEA, 0xEE};
constexpr std::array<std::uint8_t, 16> kGlyphForeground = {0x88, 0x89, 0x8A, 0x8B, 0x98, 0x99, 0x9A, 0x9B,
                                                           0xA8, 0xA9, 0xAA, 0xAB, 0xB8, 0xB9, 0xBA, 0xBB};
// A pen's mix from a colour record (mode 0x80 draws with copy-pen), as the pattern raster
// code that combines the same way, the pen's colour standing for the pattern.
std::uint8_t PenRopOf(std::uint8_t mode) {
  // Wraps the low six bits into 1 to 16: mode 17 gives 1, and mode 0 gives (-1 & 15) + 1 = 16,
  // which the mask below turns into index 0 of the table.
  const int mix = (mode & 0xC0) == 0x80 ? 13 : (((mode & 0x3F) - 1) & 15) + 1;
  return kMixPattern[static_cast<std::size_t>(mix & 15)];
}
Box Intersect(Box a, Box b) {
  Box r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Boxes that do not meet give an extent of zero rather than a negative one, so the loops and
  // size products built on the result stay at nothing.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
}  // namespace

// Fifty glyph slots; OpGlyphs and OpGlyphText test their slot numbers against the same 50.
HookPainter::HookPainter() : glyphs_(50) { palette_ = DefaultPalette(); }

bool HookPainter::Interpret(const Bytes& buffer, std::string* why) {
  return Interpret(buffer.data(), buffer.size(), why);
}

// A byte below 0x20 is an opcode. A higher one has to be 0xFF minus the opcode before it, so 0xF9
// passes after opcode 6 and has no effect. With last at 0xFF no such byte can match, so a buffer
// cannot begin with one. What was drawn before a stop stays on the screen.
bool HookPainter::Interpret(const std::uint8_t* data, std::size_t length, std::string* why) {
  Reader r{data, data + length};
  std::uint8_t last = 0xFF;
  drawing_ = !screen_.empty();
  while (r.p < r.end) {
    const std::uint8_t b = *r.p++;
    if (b < 0x20) {
      last = b;
      if (Step(b, r) || b == 0) continue;
      if (why) *why = "opcode " + std::to_string(b) + " stopped the buffer at " + std::to_string(r.p - data);
      return false;
    }
    if (b != static_cast<std::uint8_t>(0xFF - last)) {
      if (why) *why = "byte " + std::to_string(b) + " is no complement at " + std::to_string(r.p - data - 1);
      return false;
    }
  }
  return true;
}

// Counts the opcode even if it is then refused. A false result ends the buffer, as the length of
// an unread record is not known and the next opcode cannot be found.
bool HookPainter::Step(std::uint8_t op, Reader& r) {
  ++seen_[op];
  // Before a good initialisation just opcodes 0, 18, 25 and 31 pass, so glyphs may be loaded ahead
  // of it but nothing is drawn.
  if (!installed_ && op != 0 && op != 18 && op != 25 && op != 31) return false;
  switch (op) {
    case 0: return true;
    case 1: return OpSaveBits(r);
    case 2: return OpPixel(r);
    case 3: return OpPath(r);
    case 4: return OpFrame(r);
    case 5: return OpPacked(r);
    case 6: return OpPalette(r);
    case 7: return OpBitBlt(r);
    case 8: return OpTextOut(r);
    case 18: return OpGlyphs(r);
    case 19: return OpGlyphText(r);
    case 20: return OpExtended(r);
    // Path data needs an earlier path record of kind 11, and bitmap data an earlier transfer.
    // OpInit clears both marks.
    case 23: return have23_ && OpPathData(r);
    case 24: return have24_ && OpBitmapData(r);
    // A length and that many bytes, skipped unread.
    case 25: {
      const std::uint16_t n = r.U16();
      return r.Take(n) != nullptr;
    }
    case 30: return OpNested(r);
    case 31: return OpInit(r);
    default: return false;
  }
}

bool HookPainter::OpInit(Reader& r) {
  // Cleared before any check, so a refused record leaves the painter refusing to draw until a good
  // one comes.
  installed_ = have23_ = have24_ = false;
  const int version = r.U16();
  if (!r.ok || version < 7 || version > 9) return false;
  const int w = r.U16(), h = r.U16();
  const std::int32_t colours = static_cast<std::int32_t>(r.U32());
  // Only version 9 carries the flags; with 7 and 8 the member keeps its earlier value.
  if (version == 9) initFlags_ = r.U16();
  bool tilesOk = false;
  if (initFlags_ & 0x80) {
    TileParams t;
    t.slotCount = r.U16();
    const std::uint8_t* wb = r.Take(8);
    const std::uint8_t* hb = r.Take(8);
    if (!r.ok) return false;
    std::copy(wb, wb + 8, t.width.begin());
    std::copy(hb, hb + 8, t.height.begin());
    // A power of two lets slotCount - 1 serve as a mask for slot numbers. The limit of 32768
    // leaves bit 15 of an index free, which OpPacked reads as the mark for new contents.
    tilesOk = Pow2(t.slotCount) && t.slotCount >= 2 && t.slotCount <= 32768;
    for (int f = 0; f < 8 && tilesOk; ++f)
      tilesOk = Pow2(t.width[static_cast<std::size_t>(f)]) && Pow2(t.height[static_cast<std::size_t>(f)]) &&
                t.width[static_cast<std::size_t>(f)] >= kFormatMinTileWidth[static_cast<std::size_t>(f)];
    tilesOk = tilesOk && t.SlotBytes() <= 4102;
    if (tilesOk) {
      tiles_ = t;
      tileMemory_.assign(
          static_cast<std::size_t>(t.slotCount) * static_cast<std::size_t>(t.SlotBytes()), 0);
    }
  }
  if (!r.ok) return false;
  if (!tilesOk) {
    // Unusable tile parameters do not refuse the record: the tile flags are cleared and the
    // session goes on without tile memory. Their bytes were read all the same, which keeps the
    // reader in step.
    initFlags_ &= ~0x180u;
    tileMemory_.clear();
  }
  tilesValid_ = tilesOk;
  if (w == 0 || h == 0 || colours == 0) return false;
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMostPixels) return false;
  installed_ = true;
  version_ = version;
  // The screen is cleared only when the size or the colour count changes, so a repeated
  // initialisation with the same values keeps the picture.
  if (w != width_ || h != height_ || colours != colours_) {
    width_ = w;
    height_ = h;
    colours_ = colours;
    screen_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  }
  // The count may be negative, hence the absolute value. With 256 colours or fewer the palette set
  // so far is kept.
  if (std::abs(static_cast<long>(colours_)) > 256) palette_ = DefaultPalette();
  drawing_ = true;
  return true;
}

bool HookPainter::OpNested(Reader& r) {
  // A nested buffer never feeds the unpacker whose output it is.
  if (depth_ > 0) return false;
  Bytes out;
  bool complete = false;
  if (!Feed(nested_, r, &out, &complete)) return false;
  if (complete) {
    ++depth_;
    // The result is dropped on purpose of the return below: a nested buffer that stops does not
    // stop the outer one. Members such as brushes, clips and positions that it changed stay
    // changed.
    Interpret(out, nullptr);
    --depth_;
    drawing_ = !screen_.empty();
  }
  return true;
}

// Collects the fragments of one unit. A word with 0xFF in its high byte opens a new unit and names
// its method, and the length word follows. Otherwise the word is the length itself, with bit 15
// set while more is to come. So a continued fragment of 0x7F00 bytes or more would need the
// opening word in front, or its length would be taken for one.
bool HookPainter::Feed(Unpacker& u, Reader& r, Bytes* out, bool* complete) {
  std::uint16_t w = r.U16();
  if ((w >> 8) == 0xFF) {
    // Method numbers from 7 up are treated as 0, plain bytes. The method stays for later units
    // that come without an opening word.
    u.method = (w & 0xFF) < 7 ? (w & 0xFF) : 0;
    u.input.clear();
    u.overflow = false;
    w = r.U16();
  }
  const std::size_t n = w & 0x7FFF;
  const std::uint8_t* frag = r.Take(n);
  if (!r.ok) return false;
  // An overflow is only remembered here. The remaining fragments are still read, so the buffer
  // stays in step, and the last one drops the unit without reporting it complete.
  if (u.input.size() + n > kUnpackerBytes) u.overflow = true;
  else u.input.insert(u.input.end(), frag, frag + n);
  *complete = false;
  if ((w & 0x8000) == 0) {
    if (!u.overflow) {
      *out = Unpack(u.method, u.input, kUnpackerBytes);
      *complete = true;
    }
    // Cleared whether the unit was delivered or dropped, so the next fragment starts from nothing.
    u.input.clear();
    u.overflow = false;
  }
  return true;
}

// Methods 0 and 1 pass the bytes through. An empty result still counts as a complete unit in Feed:
// a nested one then does nothing, and a bitmap one adds no bytes.
Bytes HookPainter::Unpack(int method, const Bytes& in, std::size_t capacity) const {
  switch (method) {
    case 0:
    case 1: return in;
    case 2:
    case 6: return UnpackWordRuns(in.data(), in.size(), capacity);
    case 5: return UnpackByteRuns(in.data(), in.size(), capacity);
    default: return {};  // the engine codec's methods are not sent by the compiler
  }
}

std::uint32_t HookPainter::Colour(std::uint32_t value) const {
  // A high byte of 0xFF makes the low byte a palette index, so 0xFF000005 is entry 5 of the
  // palette as it stands at this moment.
  if ((value >> 24) == 0xFF) return palette_[value & 0xFF];
  return FromColourRef(value);
}

// Reads a brush into 64 finished colours. Indexes and one-bit patterns are resolved here, so a
// later palette change does not reach a brush already read.
bool HookPainter::ReadBrush(Reader& r, Brush* brush, const ColourRecord& colours) {
  // Only version 7 has this word in front of the brush; the order of the test keeps other versions
  // from reading it.
  if (version_ == 7 && (r.U16() & 0x1000)) {
    brush->valid = false;
    return r.ok;
  }
  const std::uint8_t kind = r.U8();
  // One byte holds the origin and the type. With 0x4A the low three bits give x = 2, the next
  // three y = 1, and the top two select the palette brush.
  brush->ox = kind & 7;
  brush->oy = (kind >> 3) & 7;
  brush->valid = true;
  switch (kind & 0xC0) {
    case 0x00: {
      const std::uint8_t* c = r.Take(3);
      if (c) brush->pattern.fill(static_cast<std::uint32_t>(c[0]) << 16 | c[1] << 8 | c[2]);
      break;
    }
    case 0x40: brush->pattern.fill(palette_[r.U8()]); break;
    case 0xC0: {
      // Seven bytes are taken to stay in step, but only the first three, the colour, are used.
      const std::uint8_t* c = r.Take(7);
      if (c) brush->pattern.fill(static_cast<std::uint32_t>(c[0]) << 16 | c[1] << 8 | c[2]);
      break;
    }
    default: {
      // For an 8 x 8 pattern the byte count tells the layout: 8 is one bit a pixel, 32 four bits
      // with the palette, 80 the same with 16 colours of its own after the pixels (32 + 48), 64
      // one index a pixel, 192 three bytes a pixel. Any other count leaves the brush invalid.
      const std::size_t n = r.U8();
      const std::uint8_t* p = r.Take(std::min<std::size_t>(n, 192));
      if (!p) break;
      // Device-independent patterns are bottom-up; the one-byte-a-row pattern is not.
      auto row = [](int y) { return 7 - y; };
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          std::uint32_t c = 0;
          if (n == 8) {
            c = (p[y] >> (7 - x)) & 1 ? Colour(colours.value1) : Colour(colours.value2);
          } else if (n == 32 || n == 80) {
            const std::uint8_t b = p[row(y) * 4 + x / 2];
            // The left pixel of each pair is in the high four bits.
            const int i = x % 2 ? b & 15 : b >> 4;
            c = n == 32 ? palette_[static_cast<std::size_t>(i)]
                        : static_cast<std::uint32_t>(p[32 + i * 3]) << 16 | p[33 + i * 3] << 8 | p[34 + i * 3];
          } else if (n == 64) {
            c = palette_[p[row(y) * 8 + x]];
          } else if (n == 192) {
            const std::uint8_t* q = p + row(y) * 24 + x * 3;
            c = static_cast<std::uint32_t>(q[2]) << 16 | q[1] << 8 | q[0];
          } else {
            brush->valid = false;
          }
          brush->pattern[static_cast<std::size_t>(y * 8 + x)] = c;
        }
      }
    }
  }
  return r.ok;
}

// Keeps the part on the screen; an empty area, or one met while nothing is drawn, adds no entry.
// The font part starts empty and is filled in by OpTextOut.
void HookPainter::Tolerate(Box b, Tolerance kind) {
  b = Intersect(b, Box{0, 0, width_, height_});
  if (b.right > b.left && b.bottom > b.top && drawing_) tolerant_.push_back({b, kind, {}});
}

// Copies row by row. A negative size counts as 0 and gives an empty block.
std::vector<std::uint32_t> HookPainter::Grab(int x, int y, int w, int h) const {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0)));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out[static_cast<std::size_t>(j * w + i)] = Get(x + i, y + j);
  return out;
}

void HookPainter::PutBlock(int x, int y, int w, int h, const std::vector<std::uint32_t>& px) {
  // A block with too few pixels for the rectangle is ignored rather than read past its end.
  if (px.size() < static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0))) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) Put(x + i, y + j, px[static_cast<std::size_t>(j * w + i)]);
}

// Combines a brush with the screen, without a source. A missing or invalid brush counts as pattern
// 0, so the raster code still acts.
void HookPainter::RopRect(Box b, std::uint8_t rop, const Brush* brush) {
  b = Intersect(b, Box{0, 0, width_, height_});
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) Put(x, y, Rop3(rop, brush && brush->valid ? brush->At(x, y) : 0, 0, Get(x, y)));
}

// ---- bitmap transfer ------------------------------------------------------------------------

bool HookPainter::OpBitBlt(Reader& r) {
  if (version_ == 7) return false;  // the compiler speaks versions 8 and 9 only
  const std::uint16_t flags = r.U16();
  // A copy within the screen carries no raster code, brush or cache field; the code of an earlier
  // transfer then stays in force.
  screenSource_ = (flags & 0x1000) != 0;
  bool descriptor = false;
  int descW = 0, descH = 0, format = 0, colourCount = 0;
  const std::uint8_t* brushStart = nullptr;
  if (!screenSource_) {
    if (flags & 1) rop_ = r.U8();
    if (flags & 0x80) {
      // A pattern brush takes the record's colours, which come later: read again below.
      brushStart = r.p;
      // This first pass mainly moves the reader past the brush. A one-bit pattern turns into
      // colours while it is read, and the right colours follow only later in the record.
      ReadBrush(r, &bltBrush_, bltColours_);
    }
    // The low seven bits name the cache entry; the high bit says that a descriptor for new
    // contents follows.
    cacheField_ = r.U8();
    if (cacheField_ & 0x80) {
      descriptor = true;
      if ((cacheField_ & 0x7F) < 127 && (initFlags_ & 8)) r.U32();
      const std::uint32_t size = r.U32();
      format = r.U16() & 0xFF;
      if ((cacheField_ & 0x7F) < 127 && (initFlags_ & 8)) r.U16();
      descW = ULo16(size);
      descH = UHi16(size);
    }
    if (flags & 0x2000) colourCount = r.U8();
  }
  if (flags & 0x40) {
    bltColours_.mode = r.U8();
    r.Take(3);
    bltColours_.value1 = r.U32();
    bltColours_.value2 = r.U32();
  }
  if (brushStart != nullptr && r.ok) {
    Reader again{brushStart, r.end};
    ReadBrush(again, &bltBrush_, bltColours_);
  }
  const Entry& e = cache_[static_cast<std::size_t>(cacheField_ & 0x7F)];
  const int entryW = descriptor ? descW : e.w, entryH = descriptor ? descH : e.h;
  // Four two-bit selectors, where 0 keeps the value of an earlier record. With 0x0E24, pos = 1
  // reads a position, size = 2 takes the size of the source, src = 2 starts at its corner, and ext
  // = 3 uses all of it.
  const unsigned pos = (flags >> 2) & 3, size = (flags >> 4) & 3, src = (flags >> 8) & 3, ext = (flags >> 10) & 3;
  if (pos == 1 || pos == 3) {
    const std::uint32_t v = r.U32();
    dx_ = ULo16(v);
    dy_ = UHi16(v);
  } else if (pos == 2) {
    dx_ = dy_ = 0;
  }
  if (size == 1) {
    const std::uint32_t v = r.U32();
    dw_ = ULo16(v);
    dh_ = UHi16(v);
  } else if (size == 2) {
    dw_ = entryW;
    dh_ = entryH;
  } else if (size == 3) {
    dw_ = dh_ = 8;
  }
  if (src == 1 || src == 3) {
    const std::uint32_t v = r.U32();
    sx_ = ULo16(v);
    sy_ = UHi16(v);
  } else if (src == 2) {
    sx_ = sy_ = 0;
  }
  if (ext == 1) {
    const std::uint32_t v = r.U32();
    ew_ = ULo16(v);
    eh_ = UHi16(v);
  } else if (ext == 2) {
    // Copies the destination size, so the size selector has to be handled before this one. Equal
    // sizes mean no stretching.
    ew_ = dw_;
    eh_ = dh_;
  } else if (ext == 3) {
    ew_ = entryW;
    eh_ = entryH;
  }
  if (!r.ok) return false;
  have24_ = true;
  (void)colourCount;
  // A new transfer abandons one still waiting for data, so late bytes cannot complete the old one.
  pending_.due = false;
  // Tested before the memory for the rows is allocated.
  if (descriptor && static_cast<std::uint64_t>(descW) * static_cast<std::uint64_t>(descH) > kMostPixels) return false;
  if (descriptor) {
    Pending& p = pending_;
    p.entry = cacheField_ & 0x7F;
    p.w = descW;
    p.h = descH;
    p.format = format & 7;
    currentFormat_ = p.format;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16
    // bytes. rowBytes below is the unpadded length and tells the tile path where a band ends.
    p.stride = std::max(4, ((descW * kDibBits[static_cast<std::size_t>(p.format)] + 31) & ~31) / 8);
    p.rowBytes = descW * kFormatBits[static_cast<std::size_t>(p.format)] / 8;
    p.memory.assign(static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(descH), 0);
    p.written = 0;
    p.bandRow = p.column = 0;
    // The entry counts as absent until all its rows are in, so a transfer in between does not draw
    // from old contents.
    cache_[static_cast<std::size_t>(p.entry)].present = false;
    // With a stride of at least 4, the memory is empty only for a height of 0. No data is awaited
    // then, and the entry is finished at once.
    if (!p.memory.empty()) {
      p.due = true;
      return true;
    }
    FinishSource();
  }
  DrawTransfer();
  return true;
}

// Turns the collected rows into one value a pixel and marks the entry present. Bit 24 tells a
// palette index from a finished colour, which never reaches that bit.
void HookPainter::FinishSource() {
  Pending& p = pending_;
  Entry& e = cache_[static_cast<std::size_t>(p.entry)];
  e.w = p.w;
  e.h = p.h;
  e.format = p.format;
  e.present = true;
  e.rgb.assign(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h), 0);
  // Palette-based entries keep their indexes so that a palette change shows at the next use.
  for (int y = 0; y < p.h; ++y) {
    const std::uint8_t* row = p.memory.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.stride);
    for (int x = 0; x < p.w; ++x) {
      std::uint32_t v = 0;
      switch (p.format) {
        case 0: v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0; break;
        case 1: v = 0x01000000u | ((row[x / 8] >> (7 - x % 8)) & 1); break;
        case 2:
        case 3: v = 0x01000000u | (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4); break;
        case 4: v = 0x01000000u | row[x]; break;
        case 5: {
          const unsigned w = row[2 * x] | row[2 * x + 1] << 8;
          const unsigned r5 = (w >> 10) & 31, g5 = (w >> 5) & 31, b5 = w & 31;
          // The top bits are repeated below to widen five bits to eight: 31 becomes 248 | 7 = 255,
          // and 16 becomes 128 | 4 = 132.
          v = ((r5 << 3) | (r5 >> 2)) << 16 | ((g5 << 3) | (g5 >> 2)) << 8 | ((b5 << 3) | (b5 >> 2));
          break;
        }
        // Blue comes first in memory, so the third byte is the red one.
        case 6: v = static_cast<std::uint32_t>(row[3 * x + 2]) << 16 | row[3 * x + 1] << 8 | row[3 * x]; break;
        default: v = static_cast<std::uint32_t>(row[4 * x + 2]) << 16 | row[4 * x + 1] << 8 | row[4 * x]; break;
      }
      e.rgb[static_cast<std::size_t>(y * p.w + x)] = v;
    }
  }
  p.due = false;
}

void HookPainter::DrawTransfer() {
  Box dst{dx_, dy_, dx_ + dw_, dy_ + dh_};
  // A raster code that ignores the source needs no cache entry, so a plain fill works even if the
  // entry named is absent.
  if (!RopUsesSource(rop_) && !screenSource_) {
    RopRect(dst, rop_, RopUsesPattern(rop_) ? &bltBrush_ : nullptr);
    return;
  }
  std::vector<std::uint32_t> source;
  int sw = 0, sh = 0;
  const int entryIndex = cacheField_ & 0x7F;
  if (screenSource_) {
    // Copies the whole screen first, so overlapping source and destination areas still read the
    // pixels from before the transfer.
    source = Grab(0, 0, width_, height_);
    sw = width_;
    sh = height_;
  } else {
    Entry& e = cache_[static_cast<std::size_t>(entryIndex)];
    // Without contents nothing is drawn, yet the buffer goes on.
    if (!e.present || e.h == 0) return;
    source = e.rgb;
    // Works on the copy, so the entry keeps its indexes for the next palette.
    for (std::uint32_t& v : source)
      if (v & 0x01000000u) v = palette_[v & 0xFF];
    sw = e.w;
    sh = e.h;
  }
  auto at = [&](int x, int y) -> std::uint32_t {
    // Positions outside the source read as 0.
    if (x < 0 || y < 0 || x >= sw || y >= sh) return 0;
    return source[static_cast<std::size_t>(y * sw + x)];
  };
  const unsigned mode = bltColours_.mode & 0xC0;
  // Stretched, blended and keyed transfers are still drawn below, but their area is listed as
  // tolerant.
  const bool stretch = ew_ != dw_ || eh_ != dh_;
  if (stretch || mode == 0x80 || mode == 0xC0) Tolerate(dst, Tolerance::kShape);
  // The same field serves two modes: as a colour it is the transparent key for 0xC0, and its
  // second byte is the blend weight for 0x80, so 0x00008000 gives a weight of 128.
  const std::uint32_t key = Colour(bltColours_.value1);
  const unsigned alpha = (bltColours_.value1 >> 8) & 0xFF;
  // The bounds skip what lies off the screen: at dx_ = 1000 on a width of 1024, a block 64 wide
  // stops after 24 columns.
  for (int y = std::max(0, -dy_); y < std::min(dh_, height_ - dy_); ++y) {
    for (int x = std::max(0, -dx_); x < std::min(dw_, width_ - dx_); ++x) {
      const int tx = dx_ + x, ty = dy_ + y;
      if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
      // Takes the nearest source pixel, rounding down: from 4 to 8 pixels wide, x = 5 reads column
      // 5 * 4 / 8 = 2. The source offset is added unscaled.
      const int fx = stretch && dw_ ? x * ew_ / dw_ : x, fy = stretch && dh_ ? y * eh_ / dh_ : y;
      const std::uint32_t s = at(sx_ + fx, sy_ + fy), d = Get(tx, ty);
      if (mode == 0x80) {
        std::uint32_t out = 0;
        // Each channel is weighted by itself and stays within 255, so nothing carries into the
        // next. A weight of 255 gives the source, 0 keeps the screen.
        for (int c = 0; c < 24; c += 8)
          out |= ((((s >> c) & 255) * alpha + ((d >> c) & 255) * (255 - alpha)) / 255) << c;
        Put(tx, ty, out);
      } else if (mode == 0xC0) {
        if (s != key) Put(tx, ty, Rop3(rop_, bltBrush_.At(tx, ty), s, d));
      } else {
        Put(tx, ty, Rop3(rop_, bltBrush_.valid ? bltBrush_.At(tx, ty) : 0, s, d));
      }
    }
  }
  // Entry 0 serves a single drawing; the next transfer that reads it has to bring its contents
  // along.
  if (!screenSource_ && entryIndex == 0) cache_[0].present = false;
}

bool HookPainter::OpBitmapData(Reader& r) {
  Bytes out;
  bool complete = false;
  // The unpacker is fed even if no transfer waits, so that fragments and reader stay in step; the
  // finished unit is then dropped.
  if (!Feed(bitmapData_, r, &out, &complete)) return false;
  Pending& p = pending_;
  if (complete && p.due) {
    // Units are appended until the rows are full, and bytes beyond that are ignored. The full
    // memory is what triggers the drawing.
    const std::size_t take = std::min(out.size(), p.memory.size() - p.written);
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(take), p.memory.begin() + static_cast<std::ptrdiff_t>(p.written));
    p.written += take;
    if (p.written == p.memory.size()) {
      FinishSource();
      DrawTransfer();
    }
  }
  return true;
}

bool HookPainter::OpPacked(Reader& r) {
  const std::uint16_t w = r.U16();
  const std::uint8_t* packed = nullptr;
  std::size_t k = 0, m = 0;
  // With bit 15 clear the record is only a list of slot indexes of this length. With it set, the
  // low bits give the length of packed tiles, and the list has its own length after them.
  if ((w & 0x8000) == 0) {
    m = w;
  } else {
    k = w & 0x7FFF;
    if (!r.Need(k + 2)) return false;
    packed = r.Take(k);
    m = r.U16();
  }
  const std::uint8_t* list = r.Take(m);
  if (!r.ok) return false;
  // The run length unit follows the pixel size: bytes for formats up to 4, then two, three and
  // four bytes.
  auto method = [](int f, const std::uint8_t* p, std::size_t n, std::size_t cap) {
    return f <= 4 ? UnpackByteRuns(p, n, cap) : f == 5 ? UnpackWordRuns(p, n, cap)
                                            : f == 6 ? UnpackTripleRuns(p, n, cap) : UnpackQuadRuns(p, n, cap);
  };
  Pending& pd = pending_;
  const std::size_t slotBytes = tilesValid_ ? static_cast<std::size_t>(tiles_.SlotBytes()) : 0;
  // With a transfer waiting, the tiles fill its rows. Otherwise the record only loads tile memory
  // for later use.
  if (pd.due && tilesValid_) {
    const int f = pd.format;
    const std::size_t tileBytes = static_cast<std::size_t>(tiles_.TileBytes(f));
    const int trb = tiles_.RowBytes(f), th = tiles_.height[static_cast<std::size_t>(f)];
    Bytes contents = packed ? method(f, packed, k, 4104) : Bytes();
    const std::vector<std::uint16_t> indices =
        UnpackDeltas(list, m, static_cast<std::uint16_t>((tiles_.slotCount - 1) | 0x8000),
                     4104 - contents.size());
    // New tiles are taken from the end: with three of them, the first marked index gets tile 2,
    // the next tile 1, then tile 0.
    std::size_t next = contents.size() / tileBytes;
    for (std::uint16_t index : indices) {
      std::uint8_t* slot =
          tileMemory_.data() + (index & 0x7FFF & (tiles_.slotCount - 1)) * slotBytes;
      // A marked index first stores a new tile in its slot; an unmarked one reuses what the slot
      // holds. Running out of new tiles ends the list, and the transfer goes on waiting.
      if (index & 0x8000) {
        if (next == 0) break;
        --next;
        std::memcpy(slot, contents.data() + next * tileBytes, tileBytes);
      }
      // Tiles at the lower and right edges are cut to the bitmap. With 40 rows and tiles 16 high,
      // the third band copies only 8 rows, which keeps the copy inside the memory.
      const int rows = std::min(th, pd.h - pd.bandRow);
      const int cut = std::min(trb, pd.rowBytes - pd.column);
      for (int y = 0; y < rows; ++y)
        std::memcpy(pd.memory.data() + static_cast<std::size_t>(pd.bandRow + y) * static_cast<std::size_t>(pd.stride) +
                        static_cast<std::size_t>(pd.column),
                    slot + y * trb, static_cast<std::size_t>(cut));
      // Tiles run left to right; a full row of them moves on to the next band, and the last band
      // finishes the bitmap. Indexes left over are ignored.
      pd.column += trb;
      if (pd.column >= pd.rowBytes) {
        pd.column = 0;
        pd.bandRow += th;
        if (pd.bandRow >= pd.h) {
          FinishSource();
          DrawTransfer();
          break;
        }
      }
    }
    return true;
  }
  if (!packed || !tilesValid_ || m == 0 || k == 0) return true;
  std::vector<std::uint16_t> kept;
  for (std::uint16_t v : UnpackDeltas(list, m, 0xFFFF, 4102))
    if (v & 0x8000) kept.push_back(v);
  if (kept.empty()) return true;
  for (int t = 0; t < 7; ++t) {
    // The record does not name a format when no transfer waits. Candidates are tried from the
    // current one, wrapping after 7, until the unpacked size is exactly the number of marked slots
    // times the tile size. If none fits, nothing is stored.
    const int f = (currentFormat_ + t) % 8;
    const std::size_t tileBytes = static_cast<std::size_t>(tiles_.TileBytes(f));
    const Bytes contents = method(f, packed, k, 4104 - 2 * kept.size());
    if (contents.size() != kept.size() * tileBytes) continue;
    // The same reversed order as above: the first marked slot gets the last tile.
    for (std::size_t i = 0; i < kept.size(); ++i)
      std::memcpy(tileMemory_.data() + (kept[i] & (tiles_.slotCount - 1)) * slotBytes,
                  contents.data() + (kept.size() - 1 - i) * tileBytes, tileBytes);
    break;
  }
  return true;
}

bool HookPainter::OpSaveBits(Reader& r) {
  const std::uint16_t flags = r.U16();
  if (flags & 1) {
    saved_ = r.Rect16();
    if (!r.ok) return false;
    // The lower edge is inclusive here, the right one is not: (0, 0, 10, 4) saves 10 columns and 5
    // rows. Restoring has to use the same sum.
    const int w = saved_.right - saved_.left, h = saved_.bottom - saved_.top + 1;
    savedPixels_ = Grab(saved_.left, saved_.top, w, h);
    haveSaved_ = drawing_ && w > 0 && h > 0;
  } else if ((flags & 2) && haveSaved_) {
    PutBlock(saved_.left, saved_.top, saved_.right - saved_.left, saved_.bottom - saved_.top + 1, savedPixels_);
  }
  return r.ok;
}

// ---- pixels, frames, paths -----------------------------------------------------------------

bool HookPainter::OpPixel(Reader& r) {
  const std::uint16_t flags = r.U16();
  // Fields that the flags leave out keep their values from the pixel record before, so a row of
  // equal pixels need send little more than a position.
  if (flags & 8) px_ = r.U16();
  if (flags & 4) py_ = r.U16();
  if (flags & 2) {
    if (flags & 0x10) {
      pcolour_ = palette_[r.U8()];
    } else {
      const std::uint8_t* c = r.Take(3);
      if (c) pcolour_ = static_cast<std::uint32_t>(c[0]) << 16 | c[1] << 8 | c[2];
    }
  }
  if (flags & 1) pmix_ = r.U8();
  if (!r.ok) return false;
  // The record sets the mix around the pixel and puts copy-pen back after it, which has a
  // purpose only if the mix acts on the pixel: it is combined with the screen as a pen
  // stroke of that mix would be, not set to the colour.
  Put(px_, py_, Rop3(kMixPattern[pmix_ & 15], pcolour_, 0, Get(px_, py_)));
  return true;
}

bool HookPainter::OpFrame(Reader& r) {
  const std::uint16_t flags = r.U16();
  // The raster code is in bits 16 to 23: 0x00F00021 gives 0xF0.
  if (flags & 0x80) frameRop_ = static_cast<std::uint8_t>(r.U32() >> 16);
  Box rect = frame_;
  switch ((flags >> 5) & 3) {
    case 3: break;
    // Shrinks the last rectangle sent by the widths of the record before, since the new widths are
    // read further down. frame_ itself stays unchanged.
    case 1: rect = Box{frame_.left + frameA_, frame_.top + frameB_, frame_.right - frameA_, frame_.bottom - frameB_}; break;
    default: rect = frame_ = r.Rect16();
  }
  switch ((flags >> 3) & 3) {
    case 0: frameClip_ = Box{0, 0, width_, height_}; break;
    case 3: break;
    default: frameClip_ = r.Rect16();
  }
  switch ((flags >> 1) & 3) {
    case 0: {
      const std::uint16_t t = r.U16();
      frameA_ = t & 0xFF;
      frameB_ = t >> 8;
      break;
    }
    // The values 1, 2 and 3 are the thickness itself, for both directions, and no word follows.
    default: frameA_ = frameB_ = (flags >> 1) & 3;
  }
  if (flags & 1) {
    frameColours_.mode = r.U8();
    r.Take(3);
    frameColours_.value1 = r.U32();
    frameColours_.value2 = r.U32();
  }
  // Read after the colours, because a one-bit pattern is resolved with them.
  if (flags & 0x100) ReadBrush(r, &frameBrush_, frameColours_);
  if (!r.ok) return false;
  const int a = frameA_, b = frameB_, w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The side bands run only between the top and bottom ones, so for a frame at least 2 * a high no
  // pixel is covered twice. With an inverting raster code a doubled corner would cancel itself. A
  // 10 x 10 frame of thickness 1 has 10 + 10 + 8 + 8 = 36 pixels.
  const Box bands[4] = {{rect.left, rect.top, rect.left + w, rect.top + a},
                        {rect.left, rect.bottom - a, rect.left + w, rect.bottom},
                        {rect.left, rect.top + a, rect.left + b, rect.top + a + h - 2 * a},
                        {rect.right - b, rect.top + a, rect.right, rect.top + a + h - 2 * a}};
  for (const Box& band : bands) RopRect(Intersect(band, frameClip_), frameRop_, &frameBrush_);
  return true;
}

bool HookPainter::OpPalette(Reader& r) {
  const int first = r.U8(), last = r.U8();
  // Both ends are included, so 10 to 5 reads no colours and still succeeds. Cache entries holding
  // indexes show the change at their next use.
  for (int i = first; i <= last; ++i) {
    const std::uint8_t* c = r.Take(3);
    if (c) palette_[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(c[0]) << 16 | c[1] << 8 | c[2];
  }
  return r.ok;
}

bool HookPainter::OpPath(Reader& r) {
  const std::uint16_t flags = r.U16();
  switch ((flags >> 4) & 3) {
    case 0: pathClip_ = Box{0, 0, width_, height_}; break;
    case 2: break;
    default: pathClip_ = r.Rect16();
  }
  if (flags & 0x40) {
    pathColours_.mode = r.U8();
    r.Take(3);
    pathColours_.value1 = r.U32();
    pathColours_.value2 = r.U32();
  }
  // Kind 6 draws lines at once, 11 prepares for opcode 23, 12 and 14 are accepted without drawing,
  // and the rest stop the buffer.
  const int kind = flags & 15;
  if (kind == 6) {
    if (flags & 0x400) {
      r.U32();
      penColour_ = Colour(r.U32());
    }
    const int count = (flags & 0x100) ? r.U16() : 2;
    std::vector<std::array<int, 2>> points;
    if (flags & 0x200) {
      for (int i = 0; i < count && r.ok; ++i) {
        const int x = r.I16();
        points.push_back({x, r.I16()});
      }
      // A line of two points is remembered, so a later record without points draws it again,
      // perhaps in another colour or mix.
      if (count == 2 && r.ok) lastLine_ = {points[0][0], points[0][1], points[1][0], points[1][1]};
    } else {
      points = {{lastLine_[0], lastLine_[1]}, {lastLine_[2], lastLine_[3]}};
    }
    if (!r.ok) return false;
    const std::uint8_t rop = PenRopOf(pathColours_.mode);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      int x0 = points[i][0], y0 = points[i][1];
      const int x1 = points[i + 1][0], y1 = points[i + 1][1];
      const bool sloped = x0 != x1 && y0 != y1;
      // Sloped lines may differ by their stepping, so the area takes in one pixel around them:
      // (10, 10) to (20, 15) gives 9, 9, 22, 17. Level and upright ones get no tolerance.
      if (sloped) Tolerate(Box{std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 2, std::max(y0, y1) + 2}, Tolerance::kShape);
      // Bresenham, the end point left out as a pen leaves it.
      const int ddx = std::abs(x1 - x0), ddy = -std::abs(y1 - y0), stx = x0 < x1 ? 1 : -1, sty = y0 < y1 ? 1 : -1;
      int err = ddx + ddy;
      // Leaving out the end means that a point shared by two segments is combined with the screen
      // once, by the later segment. From (0, 0) to (3, 0) it draws x = 0, 1 and 2, and a segment
      // of no length draws nothing.
      while (!(x0 == x1 && y0 == y1)) {
        if (pathClip_.Contains(x0, y0)) Put(x0, y0, Rop3(rop, penColour_, 0, Get(x0, y0)));
        const int e2 = 2 * err;
        if (e2 >= ddy) { err += ddy; x0 += stx; }
        if (e2 <= ddx) { err += ddx; y0 += sty; }
      }
    }
    return true;
  }
  if (kind == 11) {
    pathMode_ = 0;
    if (((flags >> 8) & 3) == 1) {
      r.U32();
      penColour_ = Colour(r.U32());
      pathMode_ = 1;
    }
    // If the record brings both a pen and a brush, the brush decides how the spans are drawn. With
    // neither, the mode stays 0 and the path data is read without drawing.
    if (((flags >> 10) & 3) == 1) {
      ReadBrush(r, &pathBrush_, pathColours_);
      pathMode_ = 2;
    }
    have23_ = true;
    return r.ok;
  }
  return r.ok && (kind == 12 || kind == 14);
}

bool HookPainter::OpPathData(Reader& r) {
  const int segments = r.I16();
  for (int s = 0; s < segments && r.ok; ++s) {
    const int n = r.U8();
    r.U16();
    const int y = r.U16();
    // Starts at 1 because n is one more than the number of spans on this row. The spans share the
    // y read above.
    for (int k = 1; k < n && r.ok; ++k) {
      const int x0 = r.U16(), x1 = r.U16();
      if (!r.ok) break;
      if (pathMode_ == 1) {
        // The ends may come in either order; the greater one is left out.
        for (int x = std::min(x0, x1); x < std::max(x0, x1); ++x)
          if (pathClip_.Contains(x, y))
            Put(x, y, Rop3(PenRopOf(pathColours_.mode), penColour_, 0, Get(x, y)));
      } else if (pathMode_ == 2) {
        RopRect(Intersect(Box{x0, y, x1, y + 1}, pathClip_), kMixPattern[pathColours_.mode & 15], &pathBrush_);
      }
    }
  }
  return r.ok;
}

// ---- text ------------------------------------------------------------------------------------

bool HookPainter::OpGlyphs(Reader& r) {
  const int f = r.U8(), n = r.U8();
  // A count of 0 empties slots instead of filling them: the one named, or all of them for 255.
  if (n == 0) {
    r.U32();
    if (f < 50) glyphs_[static_cast<std::size_t>(f)] = {};
    if (f == 255)
      for (auto& slot : glyphs_) slot = {};
    return r.ok;
  }
  auto& slot = glyphs_[static_cast<std::size_t>(f >= 50 ? 0 : f)];
  for (int i = 0; i < n; ++i) {
    const std::uint32_t a = r.U32(), b = r.U32();
    // Width and height are the top two bytes, and rows are padded to whole bytes: 9 x 12 pixels
    // take 2 * 12 = 24 bytes.
    const std::size_t bytes = ((a >> 24) + 7) / 8 * ((a >> 16) & 0xFF);
    const std::uint8_t* bits = r.Take(bytes);
    if (!r.ok) return false;
    Glyph& g = slot[(b >> 16) & 0xFF];
    g.a = a;
    // The low byte is the signed offset before the glyph and the high byte the signed gap after
    // it, both applied in OpGlyphText.
    g.b = static_cast<std::uint16_t>(b);
    g.bits.assign(bits, bits + bytes);
    g.present = true;
  }
  return true;
}

bool HookPainter::OpGlyphText(Reader& r) {
  const int flags = r.U8(), slotIndex = r.U8(), n = r.U8();
  // 172 is 0xAC: its high half, 10, skips the foreground step below, so only the background code
  // acts.
  int raster = 172;
  if (flags & 1) {
    raster = (flags & 2) ? r.U8() : 204;
    textFg_ = r.U32();
  } else if (flags & 2) {
    raster = 204;
  }
  if (flags & 4) textBg_ = r.U32();
  if (flags & 8) textX_ = r.I16();
  if (flags & 0x10) textY_ = r.I16();
  if (flags & 0x20) textClip_ = r.Rect16();
  // The record holds n - 1 signed corrections; each applies after its glyph, and the last glyph
  // has none.
  std::vector<int> adjust(static_cast<std::size_t>(n), 0);
  if (n > 0 && (flags & 0x80))
    for (int i = 1; i < n; ++i) adjust[static_cast<std::size_t>(i - 1)] = static_cast<std::int8_t>(r.U8());
  const std::uint8_t* indices = n > 0 ? r.Take(static_cast<std::size_t>(n)) : nullptr;
  // Tested after the reads and before the test for an empty text, so a bad slot stops the buffer
  // even without characters.
  if (!r.ok || slotIndex >= 50) return false;
  if (n == 0) return true;
  const auto& slot = glyphs_[static_cast<std::size_t>(slotIndex)];
  const int firstOffset = static_cast<std::int8_t>(slot[indices[0]].b & 0xFF);
  // Rounds the start down to a multiple of 16. Floor matters left of the screen, where -3 has to
  // give -16 and integer division would give 0.
  const int base = static_cast<int>(std::floor((firstOffset + textX_) / 16.0)) * 16;
  int run = textX_, minStart = INT_MAX, maxEnd = INT_MIN, tallest = 0;
  std::vector<std::array<int, 2>> ink;
  for (int i = 0; i < n; ++i) {
    const Glyph& g = slot[indices[i]];
    const int w = static_cast<int>(g.a >> 24), h = static_cast<int>((g.a >> 16) & 0xFF);
    const int xi = run + static_cast<std::int8_t>(g.b & 0xFF);
    // Position relative to the rounded start. A glyph that begins more than 1152 pixels before it,
    // or ends beyond 2176 on this scale, ends the run; the glyphs before it are kept.
    const int q = xi - base + 1152;
    tallest = std::max(tallest, h);
    minStart = std::min(minStart, xi);
    if (q < 0) break;
    maxEnd = std::max(maxEnd, xi + w);
    if (q + w > 2176) break;
    const int bands = (w + 7) / 8;
    // The bits are stored by columns of eight pixels, h bytes each. In a glyph 9 wide and 12 high,
    // pixel (8, 3) is the top bit of byte 12 + 3 = 15.
    for (int c = 0; c < bands && g.present; ++c)
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < 8; ++k)
          if (g.bits[static_cast<std::size_t>(c * h + y)] & (0x80 >> k)) ink.push_back({xi + 8 * c + k, textY_ + y});
    run = xi + w + static_cast<std::int8_t>(g.b >> 8) + adjust[static_cast<std::size_t>(i)];
  }
  Box extent{std::max(minStart, 0), std::max(textY_, 0), std::min(maxEnd, width_), std::min(textY_ + tallest, height_)};
  if (flags & 0x40) extent = Intersect(extent, textClip_);
  if (extent.right <= extent.left || extent.bottom <= extent.top) return true;
  const int w = extent.right - extent.left, h = extent.bottom - extent.top;
  // Glyphs are gathered in a mask first, so pixels where two overlap are combined once, and the
  // background code reaches the whole extent.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (const auto& p : ink)
    if (extent.Contains(p[0], p[1])) mask[static_cast<std::size_t>((p[1] - extent.top) * w + (p[0] - extent.left))] = 1;
  const std::uint32_t fg = Colour(textFg_), bg = Colour(textBg_);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t s = mask[static_cast<std::size_t>(y * w + x)] ? 0xFFFFFF : 0;
      std::uint32_t d = Get(extent.left + x, extent.top + y);
      // Background first, then foreground on its result, with the mask as source. A half of 10
      // skips its step.
      if ((raster & 15) != 10) d = Rop3(kGlyphBackground[static_cast<std::size_t>(raster & 15)], bg, s, d);
      if ((raster >> 4) != 10) d = Rop3(kGlyphForeground[static_cast<std::size_t>(raster >> 4)], fg, s, d);
      Put(extent.left + x, extent.top + y, d);
    }
  }
  return true;
}

bool HookPainter::OpTextOut(Reader& r) {
  const std::uint16_t flags = r.U16();
  switch (flags & 3) {
    case 0:
    case 1: textOutClip_ = Box{0, 0, width_, height_}; break;
    case 3: break;
    default: textOutClip_ = r.Rect16();
  }
  // Without both flags the rectangle of an earlier text record stays in use.
  if ((flags & 0x60) && (flags & 0x80)) {
    const std::uint32_t lt = r.U32(), rb = r.U32();
    textRect_ = Box{ULo16(lt), UHi16(lt), ULo16(rb), UHi16(rb)};
  }
  if ((flags & 8) && (flags & 4)) {
    textColours_.mode = r.U8();
    r.Take(3);
    textColours_.value1 = r.U32();
    textColours_.value2 = r.U32();
    r.Take(12);
  } else if (!(flags & 8) && (flags & 4)) {
    textColours_.mode = r.U8();
    r.Take(3);
    textColours_.value1 = r.U32();
    textColours_.value2 = r.U32();
  }
  const int c = r.U16();
  FontText font;
  if (c > 0) {
    font.x = r.U16();
    font.y = r.U16();
    if (flags & 0x10) {
      const std::size_t l = r.U8();
      // The offsets read below need 13 bytes plus the face. A length of 14 leaves an empty face,
      // and longer ones are cut at 31 characters.
      if (l >= 14 && r.ok && r.left() >= l - 1) {
        const std::uint8_t* d = r.Take(l - 1);
        font.height = static_cast<std::int16_t>(d[0] | d[1] << 8);
        font.weight = static_cast<std::int16_t>(d[8] | d[9] << 8);
        font.face.assign(reinterpret_cast<const char*>(d + 13), std::min<std::size_t>(l - 14, 31));
      }
    }
  }
  const std::uint8_t* chars = r.Take(static_cast<std::size_t>(c));
  if (!r.ok) return false;
  // The characters are kept, not drawn: the area is listed as tolerant together with font, colours
  // and text.
  if (chars != nullptr) font.text.assign(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(c));
  font.ink = Colour(textColours_.value2);
  font.paper = Colour(textColours_.value1);
  font.opaque = (flags & 0x40) != 0;
  Box clip = textOutClip_;
  if ((flags & 0x20) != 0) clip = Intersect(clip, textRect_);
  // The opaque background is painted here, clipped, in the paper colour.
  if (flags & 0x40) {
    Brush solid;
    solid.valid = true;
    solid.pattern.fill(Colour(textColours_.value1));
    RopRect(Intersect(textRect_, clip), 0xF0, &solid);
  }
  if (c > 0) {
    Tolerate((flags & 0x40) ? Intersect(textRect_, clip) : clip, Tolerance::kFont);
    if (!tolerant_.empty() && tolerant_.back().kind == Tolerance::kFont) tolerant_.back().font = font;
  }
  return true;
}

// ---- sprite and gradients --------------------------------------------------------------------

bool HookPainter::OpExtended(Reader& r) {
  const std::uint16_t flags = r.U16();
  const int sub = flags & 15;
  if (sub <= 4) {
    if (sub == 0) {
      if (flags & 0x1000) {
        const std::uint32_t size = r.U32();
        spriteW_ = ULo16(size);
        spriteH_ = UHi16(size);
        // Counts four times the sprite, because save2_ has nearly twice its width and twice its
        // height.
        if (static_cast<std::uint64_t>(spriteW_) * static_cast<std::uint64_t>(spriteH_) * 4 > kMostPixels) {
          spriteW_ = spriteH_ = 0;
          return false;
        }
        save1_.assign(static_cast<std::size_t>(spriteW_) * static_cast<std::size_t>(spriteH_), 0);
        save2_.assign(static_cast<std::size_t>(2 * spriteW_ - 1) * static_cast<std::size_t>(2 * spriteH_), 0);
      }
      if (flags & 0x2000) {
        const std::uint32_t pos = r.U32();
        spriteX_ = ULo16(pos);
        spriteY_ = UHi16(pos);
      }
    } else if ((sub == 2 || sub == 3) && (flags & 0x2000)) {
      const std::uint32_t d = r.U32();
      // Signed, as the sprite may move left or up. A record without a step reuses the last one.
      spriteDx_ = Lo16(d);
      spriteDy_ = Hi16(d);
    }
    if (((flags >> 8) & 3) == 3) {
      r.U32();
      r.U32();
    }
    if (!r.ok) return false;
    const int w = spriteW_, h = spriteH_, uw = 2 * w - 1, uh = 2 * h;
    // Places the old and the new position inside the joint area save2_. For a step of -3 the old
    // one is at 3, the new one at 0, and the area starts 3 pixels left of the sprite; for a step
    // of 5 they are at 0 and 5.
    const int oldX = spriteDx_ < 0 ? -spriteDx_ : 0, oldY = spriteDy_ < 0 ? -spriteDy_ : 0;
    const int newX = spriteDx_ < 0 ? 0 : spriteDx_, newY = spriteDy_ < 0 ? 0 : spriteDy_;
    const int ux = spriteX_ - oldX, uy = spriteY_ - oldY;
    if (!drawing_ || w <= 0 || h <= 0) return true;
    switch (sub) {
      case 0: save1_ = Grab(spriteX_, spriteY_, w, h); break;
      case 1: PutBlock(spriteX_, spriteY_, w, h, save1_); break;
      case 2: save2_ = Grab(ux, uy, uw, uh); break;
      case 3: {
        // The order matters: the saved background first erases the sprite at its old place, and
        // only then is the background of the new place saved, or it would contain the sprite where
        // the two overlap. Mask and colours go on last, and the screen gets the result in one
        // block.
        auto at2 = [&](int x, int y) -> std::uint32_t& { return save2_[static_cast<std::size_t>(y * uw + x)]; };
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) at2(oldX + x, oldY + y) = save1_[static_cast<std::size_t>(y * w + x)];
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) save1_[static_cast<std::size_t>(y * w + x)] = at2(newX + x, newY + y);
        const Entry &mask = cache_[125], &colour = cache_[126];
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            std::uint32_t& d = at2(newX + x, newY + y);
            if (mask.present && x < mask.w && y < mask.h) d &= mask.rgb[static_cast<std::size_t>(y * mask.w + x)];
            if (colour.present && x < colour.w && y < colour.h) d |= colour.rgb[static_cast<std::size_t>(y * colour.w + x)];
          }
        }
        PutBlock(ux, uy, uw, uh, save2_);
        // Moved only now, since ux and uy above were worked out from the old position.
        spriteX_ += spriteDx_;
        spriteY_ += spriteDy_;
        break;
      }
      default: PutBlock(ux, uy, uw, uh, save2_);
    }
    return true;
  }
  if (sub != 7) return false;
  const unsigned mode = flags & 0xC000;
  switch ((flags >> 8) & 3) {
    case 0: gradientRect_ = Box{0, 0, width_, height_}; break;
    case 1: break;
    default: gradientRect_ = r.Rect16();
  }
  if (flags & 0x400) r.U32();
  if (flags & 0x800) gradientP2_ = r.U32();
  if (flags & 0x1000) {
    const int v = r.U8();
    // The upper limit is what stops a record of 17 vertices. Vertices and mesh stay for later
    // records that leave them out.
    if (!r.ok || v < 2 || v > 16) return false;
    vertices_.assign(static_cast<std::size_t>(v), {});
    for (int i = 0; i < v; ++i) {
      Vertex& vx = vertices_[static_cast<std::size_t>(i)];
      // The first vertex carries no position and stays at (0, 0); the record's offset,
      // gradientP2_, places the whole set.
      if (i > 0) {
        const std::uint32_t pos = r.U32();
        vx.x = Lo16(pos);
        vx.y = Hi16(pos);
      }
      vx.r = r.U16();
      vx.g = r.U16();
      vx.b = r.U16();
    }
  }
  if (flags & 0x2000) {
    const int m = r.U8();
    if (!r.ok || m < 2 || m > 32) return false;
    const std::uint8_t* p = r.Take(static_cast<std::size_t>(m));
    if (p) mesh_.assign(p, p + m);
  }
  if (!r.ok) return false;
  if (mode == 0xC000 || mode == 0x8000) {
    // Triangles: only the area is known here.
    Box bb{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (std::uint8_t i : mesh_) {
      if (i >= vertices_.size()) continue;
      const Vertex& v = vertices_[i];
      const int x = std::max(0, v.x + Lo16(gradientP2_)), y = std::max(0, v.y + Hi16(gradientP2_));
      bb = Box{std::min(bb.left, x), std::min(bb.top, y), std::max(bb.right, x + 1), std::max(bb.bottom, y + 1)};
    }
    // The box starts inside out, so it stays empty when no index is usable. Mode 0xC000 is read
    // without adding an area, and neither triangle mode draws.
    if (mode == 0x8000 && bb.left < bb.right) Tolerate(Intersect(bb, gradientRect_), Tolerance::kShape);
    return true;
  }
  // Each pair of indexes is the upper left and lower right corner of a rectangle. Corners the
  // other way round give an empty box, and an odd last index is ignored.
  for (std::size_t k = 0; k + 1 < mesh_.size(); k += 2) {
    if (mesh_[k] >= vertices_.size() || mesh_[k + 1] >= vertices_.size()) continue;
    const Vertex &a = vertices_[mesh_[k]], &b = vertices_[mesh_[k + 1]];
    const int ox = Lo16(gradientP2_), oy = Hi16(gradientP2_);
    const Box box = Intersect(Intersect(Box{a.x + ox, a.y + oy, b.x + ox, b.y + oy}, gradientRect_), Box{0, 0, width_, height_});
    Tolerate(box, Tolerance::kShape);
    const int span = mode == 0 ? b.x - a.x : b.y - a.y;
    for (int y = box.top; y < box.bottom; ++y) {
      for (int x = box.left; x < box.right; ++x) {
        // Measured from the vertex and not from the clipped box, so clipping cuts the gradient
        // without shifting it.
        const int t = mode == 0 ? x - (a.x + ox) : y - (a.y + oy);
        // Works on 16-bit channels and keeps the high byte: from 0 to 0xFF00 over 4 pixels, t = 2
        // gives 32640 >> 8 = 127. The lower bound of 1 avoids a division by zero.
        auto mix = [&](int ca, int cb) { return (ca + (cb - ca) * t / std::max(span, 1)) >> 8; };
        Put(x, y, static_cast<std::uint32_t>(mix(a.r, b.r)) << 16 | static_cast<std::uint32_t>(mix(a.g, b.g)) << 8 |
                      static_cast<std::uint32_t>(mix(a.b, b.b)));
      }
    }
  }
  return true;
}

}  // namespace pgr_testhost::hook
