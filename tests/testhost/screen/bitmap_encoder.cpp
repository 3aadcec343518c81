/*
 * Encodes blocks of a framebuffer into the command bytes a Guest decodes, and keeps a model of
 * that Guest while doing so: its screen blocks, its block cache and its two compression work
 * states. A constructed encoder must run Start first; then EncodeBlocks tries a cache reference
 * for each block, falls back to a packed block or a delta, and applies to the model what the Guest
 * will do with the command. Commands therefore have to reach the Guest complete and in the order
 * they were made. Save and Restore copy the model out and back, and RecordPacker joins finished
 * commands into records of limited size.
 */
#include "screen/bitmap_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"

namespace pgr_testhost::screen {
namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 becomes 34 12.
void Put16(Bytes* out, std::uint32_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes* out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The decoder's method for a compress mode on the plain enhanced path, and for the code-100
// family (flags 0x20).
std::uint32_t EnhancedMethod(std::uint8_t compressMode) {
  // The default serves mode 31, the JPEG mode that Effective sets; its payloads go through
  // TurboJPEG rather than Unpack.
  switch (compressMode) {
    case 1: return 1;
    case 2: return 12;
    case 3: return 13;
    case 8: return 30;
    default: return 31;
  }
}
std::uint32_t FamilyMethod(std::uint8_t compressMode) {
  switch (compressMode) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 13;
    // Modes 8 and 31 both land here. A JPEG session still needs a family method, because its
    // deltas and the blocks re-cached after them are not JPEG.
    default: return 30;
  }
}
bool RowXorAsked(std::uint8_t compressMode) {
  return compressMode == 2 || compressMode == 3 || compressMode == 8;
}
// Methods whose coder keeps a work state between blocks.
bool Stateful(std::uint32_t method) { return method == 3 || method == 4 || method == 7 || method == 13; }

// The Host's row delta: each byte from the stride on XORed with the byte a stride before,
// last first; the Guest undoes it first to last.
void RowXorEncode(Bytes* b, std::size_t stride, std::size_t length) {
  length = std::min(length, b->size());
  // Going from the end keeps the byte a stride before unchanged until it has been used. With
  // stride 2, 1 2 3 4 5 6 becomes 1 2 2 6 6 2. A length at or below the stride leaves the buffer
  // alone, as the loop test fails at once.
  for (std::size_t i = length; i-- > stride;) (*b)[i] ^= (*b)[i - stride];
}
void RowXorDecode(Bytes* b, std::size_t stride, std::size_t length) {
  length = std::min(length, b->size());
  // Going forwards, the byte a stride before is already restored: 1 2 2 6 6 2 with stride 2 gives
  // 1 2 3 4 5 6 again.
  for (std::size_t i = stride; i < length; ++i) (*b)[i] ^= (*b)[i - stride];
}

// Serves to find candidates and to notice a replaced cache entry. Two contents can share a hash,
// so a reference is sent only after the candidate's decoded bytes have been compared in full.
std::uint64_t Hash(const Bytes& b) {
  std::uint64_t h = 1469598103934665603ull ^ b.size();
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// Checks the settings and works out the modes really used. It throws on a bad combination, and the
// constructor calls it before anything is allocated.
EffectiveSettings Effective(const EncoderSettings& s) {
  EffectiveSettings e;
  switch (s.colourBits) {
    case 1: case 4: case 8: case 15: case 16: case 24: case 32: break;
    default: throw std::invalid_argument("encoder: colour bits must be 1, 4, 8, 15, 16, 24 or 32");
  }
  e.bitsPerPixel = BitsPerPixel(s.colourBits);
  if (s.width <= 0 || s.height <= 0 || s.width > 65535 || s.height > 65535 ||
      s.blockWidth == 0 || s.blockHeight == 0 || s.blockWidth > s.width ||
      s.blockHeight > s.height) {
    throw std::invalid_argument("encoder: bad screen or block size");
  }
  // The geometry is computed only after the size checks above, so it is never asked for a zero
  // block.
  const int blockBytes =
      BlockGeometry::Of(s.width, s.height, e.bitsPerPixel, s.blockWidth, s.blockHeight).blockBytes;
  // Pack takes and returns 16-bit sizes, and so do the commands. The limit leaves 5535 bytes below
  // 65535 for a block that grows when packed.
  if (blockBytes > 60000) throw std::invalid_argument("encoder: block too large for a command");
  if (s.compressLevel != 1 && s.compressLevel != 2 && s.compressLevel != 3 &&
      s.compressLevel != 8) {
    throw std::invalid_argument("encoder: compress level must be 1, 2, 3 or 8");
  }
  // A nonzero JPEG level overrides the compress level for blocks only; the palette and pointer
  // shapes are still packed with settings_.compressLevel.
  e.compressMode = s.jpegLevel ? 31 : s.compressLevel;
  if (!s.enhanced && (e.compressMode == 8 || e.compressMode == 31)) {
    throw std::invalid_argument("encoder: compress 8 and JPEG need the enhanced path");
  }
  if (e.compressMode == 31 && e.bitsPerPixel < 24) {
    throw std::invalid_argument("encoder: JPEG blocks need 24 or 32 bits per pixel");
  }
  if (s.cacheMode > 4) throw std::invalid_argument("encoder: cache mode above 4");
  e.cacheMode = s.cacheMode;
  // Needs the enhanced path, the agreement, a cache mode of 3 or 4 and a nonzero cache size
  // together. Mode 3 is then raised to 4; without the agreement it stays 3, while a requested mode
  // 4 is rejected below.
  e.enhanced2 = s.enhanced && s.enhanced2Agreed && (s.cacheMode == 3 || s.cacheMode == 4) &&
                s.cacheSize != 0;
  if (e.enhanced2) e.cacheMode = 4;
  if (!s.enhanced && e.cacheMode > 2) {
    throw std::invalid_argument("encoder: the plain path refers only into cache modes 1 and 2");
  }
  if (s.enhanced && !e.enhanced2 && e.cacheMode == 4) {
    throw std::invalid_argument("encoder: cache mode 4 needs enhanced mode 2");
  }
  return e;
}

// The part of the model kept out of the header, with the packer's own resources. State A belongs
// to the code-100 family methods; state B to the other block methods, the palette and pointer
// shapes.
struct BitmapEncoder::Impl {
  struct Note {
    std::uint64_t dataHash = 0;     // of the entry's bytes when the encoder added it
    std::uint64_t contentHash = 0;  // of the block it decodes to
  };

  // Memory handed to KxPackInit, so it must not be resized while the context lives. The
  // destructor's body runs before members are destroyed, which means the context is closed while
  // this block still exists.
  std::vector<std::uint64_t> contextBlock;
  KxPackContext* context = nullptr;
  KxCompressState stateA{};
  KxCompressState stateB{};
  tjhandle decompressor = nullptr;
  std::unique_ptr<BlockCacheMirror> cache;
  std::vector<bool> known;  // the Guest's block is known (sent since the start)
  // Kept apart from guest_ because a JPEG or sub-sampled block differs from its source on the
  // Guest. Comparing with guest_ would report such a block as changed each time.
  std::vector<Bytes> sent;  // the framebuffer's block the Guest's block was made from
  std::vector<int> lastSlot;  // mode 3 and 4: the entry last added for a block position
  std::vector<Note> notes;    // by table number
  // Content hash to table number. Pairs are not removed when a slot is reused, so a lookup can
  // give stale slots and has to check each one.
  std::unordered_multimap<std::uint64_t, std::uint32_t> byContent;
  std::uint16_t bufferBytes = 0;  // the decoder's working buffer

  ~Impl() {
    if (context) KxPackClose(context);
    if (decompressor) tjDestroy(decompressor);
  }

  // Returns nothing when the packer fails or the result exceeds the capacity; otherwise the buffer
  // is cut to the length written. With a stateful method the given state advances, and the Guest
  // must then receive this output.
  std::optional<Bytes> Pack(std::uint32_t method, KxCompressState* state, const Bytes& in,
                            std::uint16_t capacity = 65535) {
    Bytes out(capacity);
    std::uint16_t length = 0;
    if (!KxPack(context, Stateful(method) ? state : nullptr, method, out.data(), &length,
                capacity, in.data(), static_cast<std::uint16_t>(in.size()))) {
      return std::nullopt;
    }
    out.resize(length);
    return out;
  }
  // The mirror of Pack. Callers pass the Guest's working buffer size as capacity, so what would
  // not fit there fails here too.
  std::optional<Bytes> Unpack(std::uint32_t method, KxCompressState* state, const Bytes& in,
                              std::uint16_t capacity) {
    Bytes out(capacity);
    std::uint16_t length = 0;
    if (!KxUnpack(context, Stateful(method) ? state : nullptr, method, out.data(), &length,
                  capacity, in.data(), static_cast<std::uint16_t>(in.size()))) {
      return std::nullopt;
    }
    out.resize(length);
    return out;
  }
};

// geometry_ is built from effective_, so the class must declare effective_ before it: members are
// initialised in declaration order, not in the order of this list.
BitmapEncoder::BitmapEncoder(const EncoderSettings& settings)
    : settings_(settings), effective_(Effective(settings)),
      geometry_(BlockGeometry::Of(settings.width, settings.height, effective_.bitsPerPixel,
                                  settings.blockWidth, settings.blockHeight)),
      impl_(std::make_unique<Impl>()) {
  // Blocks are at most 60000 bytes, so the sum stays within 16 bits: 4096 gives 5504, and 60000
  // gives 60404.
  impl_->bufferBytes =
      static_cast<std::uint16_t>(std::max(geometry_.blockBytes, 5100) + 404);
  // Eight-byte words, with one added so that the division cannot round the size below what was
  // asked.
  impl_->contextBlock.assign(KxPackBufferSize(65535) / 8 + 1, 0);
  impl_->context = KxPackInit(impl_->contextBlock.data(), 65535, nullptr, nullptr, nullptr);
  if (effective_.compressMode == 31) {
    const std::uint32_t pixel = effective_.bitsPerPixel / 8;
    // The row length here has no padding, which matches the buffer jpegEncode builds and not the
    // block's own rowBytes.
    KxPackJpegSetup(impl_->context, settings_.jpegLevel, geometry_.blockWidth,
                    geometry_.blockHeight, geometry_.blockWidth * pixel, pixel, true, true);
    impl_->decompressor = tjInitDecompress();
  }
  // The blocks stay empty until Start gives them their full size.
  guest_.assign(static_cast<std::size_t>(geometry_.blocks()), Bytes());
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
BitmapEncoder::~BitmapEncoder() = default;

// A copy of what encoding changes. The settings, the pack context and the JPEG decompressor are
// not in it, so a snapshot fits only an encoder with the same settings.
struct BitmapEncoder::Saved {
  std::vector<Bytes> guest;
  EncoderStats stats;
  KxCompressState stateA{};
  KxCompressState stateB{};
  std::optional<BlockCacheMirror> cache;
  std::vector<bool> known;
  std::vector<Bytes> sent;
  std::vector<int> lastSlot;
  std::vector<Impl::Note> notes;
  std::unordered_multimap<std::uint64_t, std::uint32_t> byContent;
};

std::shared_ptr<const BitmapEncoder::Saved> BitmapEncoder::Save() const {
  const Impl& m = *impl_;
  auto saved = std::make_shared<Saved>();
  saved->guest = guest_;
  saved->stats = stats_;
  saved->stateA = m.stateA;
  saved->stateB = m.stateB;
  // The mirror is copied by value, so later encoding does not alter the snapshot. It stays empty
  // if Start has not run.
  if (m.cache) saved->cache.emplace(*m.cache);
  saved->known = m.known;
  saved->sent = m.sent;
  saved->lastSlot = m.lastSlot;
  saved->notes = m.notes;
  saved->byContent = m.byContent;
  return saved;
}

// Takes the model back to the snapshot, so commands made since then must not reach the Guest. The
// cache object is replaced, which ends the life of a pointer obtained from cache() earlier.
void BitmapEncoder::Restore(const Saved& saved) {
  Impl& m = *impl_;
  guest_ = saved.guest;
  stats_ = saved.stats;
  m.stateA = saved.stateA;
  m.stateB = saved.stateB;
  if (saved.cache) m.cache = std::make_unique<BlockCacheMirror>(*saved.cache);
  else m.cache.reset();
  m.known = saved.known;
  m.sent = saved.sent;
  m.lastSlot = saved.lastSlot;
  m.notes = saved.notes;
  m.byContent = saved.byContent;
}

// Null until Start has run; Start and Restore both replace the object behind the pointer.
const BlockCacheMirror* BitmapEncoder::cache() const { return impl_->cache.get(); }

Bytes CompressLevelCommand(std::uint8_t level) { return {20, level}; }
Bytes UnpackerResetCommand() { return {19}; }
Bytes GraphicsModeCommand(std::uint8_t mode) { return {25, mode}; }

// Builds 19 bytes: the command code and 18 bytes of fields. It does not check the settings itself,
// and Put16 would cut a larger screen size, so they should have passed Effective.
Bytes ScreenHeaderCommand(const EncoderSettings& s) {
  const std::uint8_t bpp = BitsPerPixel(s.colourBits);
  const BlockGeometry g = BlockGeometry::Of(s.width, s.height, bpp, s.blockWidth, s.blockHeight);
  Bytes out{21};
  Put16(&out, static_cast<std::uint32_t>(s.width));
  Put16(&out, static_cast<std::uint32_t>(s.height));
  // The number of palette colours: 4 bits give 16 and 8 bits give 256; depths above 8 have no
  // palette and write 0.
  Put32(&out, s.colourBits <= 8 ? 1u << s.colourBits : 0u);
  Put16(&out, s.colourBits);
  out.push_back(s.colourBits == 16 ? 2 : 0);
  out.push_back(0);
  out.push_back(s.blockWidth);
  out.push_back(s.blockHeight);
  Put16(&out, static_cast<std::uint32_t>(g.blockBytes));
  Put16(&out, 0);
  return out;
}

// Expects bytes already packed; Start limits them to 2048, well within the 16-bit size.
Bytes PaletteCommand(const Bytes& packed) {
  Bytes out{22};
  Put16(&out, static_cast<std::uint32_t>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// Draws a ring as a pointer record: a 12-byte header, then the AND mask rows, then the colour
// rows.
Bytes PointerShapeRecord(int size, int bits, std::uint32_t rgb) {
  if (size <= 0 || size > 256 || (bits != 1 && bits != 32)) throw std::invalid_argument("encoder: pointer size or bits");
  // Rows are padded to 16 bits: 32 pixels take 4 mask bytes, 33 take 6.
  const std::size_t maskRow = static_cast<std::size_t>((size + 15) / 16) * 2;
  const std::size_t colourRow = static_cast<std::size_t>((bits * size + 15) / 16) * 2;
  Bytes out;
  Put16(&out, static_cast<std::uint32_t>(size / 2));
  Put16(&out, static_cast<std::uint32_t>(size / 2));
  Put16(&out, static_cast<std::uint32_t>(size));
  Put16(&out, static_cast<std::uint32_t>(size));
  Put16(&out, 0);
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(bits));
  // Coordinates are doubled so that the centre needs no fraction; a pixel is inked when its
  // doubled distance lies between size - 6 and size. For size 32 the squares run from 676 to 1024:
  // at y 16, x 0 gives 1024 and x 3 gives 676, both on the ring, while x 4 gives 576 and is off.
  auto ink = [&](int x, int y) {
    const int dx = 2 * x - size, dy = 2 * y - size, r2 = dx * dx + dy * dy;
    return r2 <= size * size && r2 >= (size - 6) * (size - 6);
  };
  // The AND mask keeps the screen (1) off the ring; the colour rows draw the ring.
  for (int y = 0; y < size; ++y) {
    Bytes row(maskRow, 0);
    // The leftmost pixel is the highest bit: x 0 sets 0x80 and x 9 sets 0x40 in the second byte.
    for (int x = 0; x < size; ++x)
      if (!ink(x, y)) row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = 0; y < size; ++y) {
    Bytes row(colourRow, 0);
    for (int x = 0; x < size; ++x) {
      if (!ink(x, y)) continue;
      if (bits == 1) {
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      } else {
        // The low byte of rgb goes first, and the fourth byte of the pixel stays 0.
        row[static_cast<std::size_t>(x) * 4] = static_cast<std::uint8_t>(rgb);
        row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<std::uint8_t>(rgb >> 8);
        row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<std::uint8_t>(rgb >> 16);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// Packs with state B, which block commands may use as well, so the result must be sent at the
// point in the stream where it was made. Among the allowed levels only 3 moves that state.
Bytes BitmapEncoder::PointerShapeCommand(const Bytes& shape) {
  Impl& m = *impl_;
  if (!m.cache) throw std::logic_error("encoder: Start first");
  const auto packed = m.Pack(settings_.compressLevel, &m.stateB, shape);
  if (!packed) throw std::runtime_error("encoder: the pointer shape does not pack");
  Bytes out{24, 0, 0, 0, 0};
  Put16(&out, static_cast<std::uint32_t>(packed->size()));
  out.insert(out.end(), packed->begin(), packed->end());
  stats_.payloadBytes += out.size();
  return out;
}

// Resets the encoder's state at once; the returned command does the same on the Guest and must go
// out before anything packed later with state B.
Bytes BitmapEncoder::ResetWorkStateB() {
  KxCompressInitState(&impl_->stateB);
  return UnpackerResetCommand();
}

// Opens or reopens a session: builds the opening commands and clears the model to match.
// Afterwards no block counts as known, so the next EncodeChanges sends the whole screen.
std::vector<Bytes> BitmapEncoder::Start(const Framebuffer& fb) {
  if (fb.width() != settings_.width || fb.height() != settings_.height ||
      fb.colourBits() != settings_.colourBits) {
    throw std::invalid_argument("encoder: framebuffer does not match the settings");
  }
  Impl& m = *impl_;
  std::vector<Bytes> out;
  out.push_back(CompressLevelCommand(settings_.compressLevel));
  out.push_back(UnpackerResetCommand());
  out.push_back(GraphicsModeCommand(settings_.graphicsMode));
  out.push_back(ScreenHeaderCommand(settings_));
  out.push_back(UnpackerResetCommand());
  // Matches the reset command just queued. It has to come before the palette, which is the first
  // data packed on state B; blocks then carry on from wherever the palette leaves it.
  KxCompressInitState(&m.stateB);
  KxCompressInitState(&m.stateA);
  if (fb.bitsPerPixel() <= 8) {
    // A palette that needs more than 2048 packed bytes is an error, not a reason to send it
    // another way.
    const auto packed = m.Pack(settings_.compressLevel, &m.stateB, PaletteBytes(fb), 2048);
    if (!packed) throw std::runtime_error("encoder: palette does not pack into 2048 bytes");
    out.push_back(PaletteCommand(*packed));
  }
  CacheSetup setup;
  setup.mode = effective_.cacheMode;
  setup.size = settings_.cacheSize;
  setup.strict = settings_.cacheStrict;
  setup.blockCount = static_cast<std::uint16_t>(geometry_.blocks());
  setup.blockBytes = static_cast<std::uint16_t>(geometry_.blockBytes);
  m.cache = std::make_unique<BlockCacheMirror>(setup);
  m.known.assign(static_cast<std::size_t>(geometry_.blocks()), false);
  m.sent.assign(static_cast<std::size_t>(geometry_.blocks()), Bytes());
  // No entry yet; -1 keeps the cached-entry delta from being tried.
  m.lastSlot.assign(static_cast<std::size_t>(geometry_.blocks()), -1);
  // Notes and content hashes name slots of the old cache, so they have to go when it is replaced.
  m.notes.clear();
  m.byContent.clear();
  // The zeros only give each block its size. While known is false, no delta is taken against them.
  for (Bytes& b : guest_) b.assign(static_cast<std::size_t>(geometry_.blockBytes), 0);
  // Added to the running total: stats_ is not reset by a new Start.
  for (const Bytes& c : out) stats_.payloadBytes += c.size();
  return out;
}

// Returns block indexes row by row, each r * columns + c. It needs Start first, since known and
// sent have no elements before that.
std::vector<int> BitmapEncoder::ChangedBlocks(const Framebuffer& fb) const {
  std::vector<int> changed;
  for (int r = 0; r < geometry_.rows; ++r) {
    for (int c = 0; c < geometry_.columns; ++c) {
      const int b = r * geometry_.columns + c;
      if (!impl_->known[static_cast<std::size_t>(b)] ||
          ReadBlock(fb, geometry_, c, r) != impl_->sent[static_cast<std::size_t>(b)]) {
        changed.push_back(b);
      }
    }
  }
  return changed;
}

std::vector<Bytes> BitmapEncoder::EncodeChanges(const Framebuffer& fb) {
  return EncodeBlocks(fb, ChangedBlocks(fb), false);
}

// Reads the modelled Guest screen, so JPEG or sub-sampling loss shows in the result.
Bytes BitmapEncoder::GuestRgbBytes(const Framebuffer& format) const {
  return RgbBytesOfBlocks(format, geometry_, guest_);
}

namespace {

// Everything one block's encoding needs, so the steps below read like the Guest's.
struct BlockJob {
  int column = 0;
  int row = 0;
  int index = 0;
  Bytes source;  // the framebuffer's block
  Bytes target;  // what the Guest shows after a fresh block (the source, or the JPEG decode)
};

}  // namespace

// Encodes the listed blocks in order, each against the model the previous one left. With refresh
// set, blocks are sent fresh, without references or deltas, yet still enter the cache. If it
// throws part way, the model keeps the changes of earlier blocks while their commands are lost; a
// caller that goes on needs a snapshot from Save.
std::vector<Bytes> BitmapEncoder::EncodeBlocks(const Framebuffer& fb,
                                               const std::vector<int>& blocks, bool refresh) {
  Impl& m = *impl_;
  if (!m.cache) throw std::logic_error("encoder: Start first");
  const BlockGeometry& g = geometry_;
  const std::uint8_t cm = effective_.compressMode;
  const std::size_t bytes = static_cast<std::size_t>(g.blockBytes);
  std::vector<Bytes> out;

  // The TurboJPEG decode the Guest makes of a JPEG block: bottom row first, blue first.
  auto jpegDecode = [&](const Bytes& jpeg) -> std::optional<Bytes> {
    // Starts from zeros so that padding at the end of a row has a fixed value; blocks are later
    // compared byte for byte.
    Bytes block(bytes, 0);
    const int format = g.bpp == 24 ? TJPF_BGR : TJPF_BGRX;
    if (tjDecompress2(m.decompressor, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      block.data(), g.blockWidth, g.rowBytes, g.blockHeight, format,
                      TJFLAG_BOTTOMUP) != 0) {
      return std::nullopt;
    }
    return block;
  };
  // Turns the block into what the packer was set up for: top row first, red first, rows without
  // padding. With 32 rows, output row 0 comes from buffer row 31.
  auto jpegEncode = [&](const Bytes& block) -> Bytes {
    const int pixel = g.bpp / 8;
    Bytes rgb(static_cast<std::size_t>(g.blockWidth * pixel * g.blockHeight), 0);
    for (int y = 0; y < g.blockHeight; ++y) {
      const std::uint8_t* in = block.data() + static_cast<std::size_t>(g.blockHeight - 1 - y) *
                                                  static_cast<std::size_t>(g.rowBytes);
      std::uint8_t* o = rgb.data() + static_cast<std::size_t>(y * g.blockWidth * pixel);
      for (int x = 0; x < g.blockWidth; ++x) {
        o[x * pixel] = in[x * pixel + 2];
        o[x * pixel + 1] = in[x * pixel + 1];
        o[x * pixel + 2] = in[x * pixel];
      }
    }
    auto packed = m.Pack(31, nullptr, rgb);
    if (!packed || packed->empty()) throw std::runtime_error("encoder: JPEG packing failed");
    return *packed;
  };
  // The block decode of a code-100 payload or a mode-4 entry, on the states given.
  auto blockDecode = [&](const Bytes& packed, std::uint8_t flags, KxCompressState* a,
                         KxCompressState* b) -> std::optional<Bytes> {
    if (packed.empty() || (flags & 0x10) != 0) return std::nullopt;
    std::optional<Bytes> d;
    bool rowXor;
    if (flags & 3) {
      // A sample block, enlarged by repeating each sample.
      const int f = (flags & 3) + 1;
      // Rounds up, so a partial last group still has a sample: width 32 with f 3 gives 11.
      const int sw = (g.blockWidth - 1) / f + 1;
      const int sh = (g.blockHeight - 1) / f + 1;
      const BlockGeometry sg = BlockGeometry::Of(g.width, g.height, g.bpp, sw, sh);
      d = (flags & 0x20) ? m.Unpack(FamilyMethod(cm), a, packed, m.bufferBytes)
                         : m.Unpack(EnhancedMethod(cm), b, packed, m.bufferBytes);
      // Up to 4 bytes more than a block are accepted and cut off; a shorter result is filled with
      // zeros.
      if (!d || d->empty() || d->size() > bytes + 4) return std::nullopt;
      d->resize(static_cast<std::size_t>(sg.blockBytes), 0);
      if ((flags & 0x20) || RowXorAsked(cm)) {
        RowXorDecode(&*d, static_cast<std::size_t>(sg.rowBytes), d->size());
      }
      Bytes enlarged(bytes, 0);
      for (int r = 0; r < g.blockHeight; ++r) {
        for (int x = 0; x < g.blockWidth; ++x) {
          // Groups are counted from the start of the buffer, so a short group falls at the y 0
          // end. With 32 rows, f 3 and 11 sample rows, y 0 and 1 take sample row 0, and y 2 to 4
          // take row 1.
          SetBlockPixel(g, &enlarged, x, g.blockHeight - 1 - r,
                        BlockPixel(sg, *d, x / f, sh - 1 - r / f));
        }
      }
      return enlarged;
    }
    // Tested before the JPEG case, because a JPEG session also caches family-packed blocks after a
    // delta, marked with 0x20.
    if (flags & 0x20) {
      d = m.Unpack(FamilyMethod(cm), a, packed, m.bufferBytes);
      rowXor = true;
    } else if (cm == 31) {
      d = jpegDecode(packed);
      rowXor = false;
    } else {
      d = m.Unpack(EnhancedMethod(cm), b, packed, m.bufferBytes);
      rowXor = RowXorAsked(cm);
    }
    if (!d || d->empty() || d->size() > bytes + 4) return std::nullopt;
    d->resize(bytes, 0);
    if (rowXor) RowXorDecode(&*d, static_cast<std::size_t>(g.rowBytes), bytes);
    return d;
  };
  // The block commands leave through here, which keeps payloadBytes in step with the output.
  auto emit = [&](Bytes command) {
    stats_.payloadBytes += command.size();
    out.push_back(std::move(command));
  };
  // Command 90: the Guest draws the table entry at (x, y), which makes it the newest.
  auto refer = [&](std::uint32_t slot, std::uint8_t x, std::uint8_t y) {
    Bytes dummy;
    m.cache->LookUp(static_cast<std::uint16_t>(slot), 0, &dummy);
    Bytes c{90};
    Put16(&c, slot);
    c.push_back(x);
    c.push_back(y);
    c.push_back(0);
    emit(std::move(c));
    ++stats_.references;
  };
  // Records what an added entry holds and decodes to. An entry the cache refused is neither
  // counted nor noted. Reusing a slot overwrites its note but leaves the old content pair in
  // byContent, which is why a candidate must also be decoded and compared.
  auto note = [&](std::uint16_t slot, const Bytes& data, const Bytes& content) {
    if (slot == kNoEntry) return;
    ++stats_.cacheAdds;
    if (m.notes.size() <= slot) m.notes.resize(slot + 1u);
    m.notes[slot] = {Hash(data), Hash(content)};
    m.byContent.emplace(Hash(content), slot);
  };
  // A table entry still holding what the encoder put there.
  auto liveNote = [&](std::uint32_t slot) -> const BlockCacheMirror::Entry* {
    const BlockCacheMirror::Entry* e = m.cache->At(slot);
    if (!e || slot >= m.notes.size() || m.notes[slot].dataHash != Hash(e->data)) return nullptr;
    return e;
  };

  // Sub-sampling: every (k+1)th pixel of every (k+1)th row, counted from the start of the
  // buffer, and its enlargement by repeating each sample.
  const bool subSampled = effective_.enhanced2 && settings_.subSample && cm != 31 && g.bpp >= 8;
  // With subSample 0 the factor is 1 and the sample geometry has the block's own width and height.
  // With 1, a width of 33 gives 32 / 2 + 1 = 17 samples.
  const int factor = settings_.subSample + 1;
  const BlockGeometry sg = BlockGeometry::Of(g.width, g.height, g.bpp, (g.blockWidth - 1) / factor + 1,
                                             (g.blockHeight - 1) / factor + 1);
  auto sampleOf = [&](const Bytes& block) {
    Bytes sample(static_cast<std::size_t>(sg.blockBytes), 0);
    for (int rs = 0; rs < sg.blockHeight; ++rs) {
      for (int xs = 0; xs < sg.blockWidth; ++xs) {
        SetBlockPixel(sg, &sample, xs, sg.blockHeight - 1 - rs,
                      BlockPixel(g, block, xs * factor, g.blockHeight - 1 - rs * factor));
      }
    }
    return sample;
  };
  auto enlarge = [&](const Bytes& sample) {
    Bytes enlarged(bytes, 0);
    for (int r = 0; r < g.blockHeight; ++r) {
      for (int x = 0; x < g.blockWidth; ++x) {
        SetBlockPixel(g, &enlarged, x, g.blockHeight - 1 - r,
                      BlockPixel(sg, sample, x / factor, sg.blockHeight - 1 - r / factor));
      }
    }
    return enlarged;
  };

  for (int index : blocks) {
    if (index < 0 || index >= g.blocks()) throw std::out_of_range("encoder: block index");
    BlockJob job;
    job.index = index;
    job.column = index % g.columns;
    job.row = index / g.columns;
    job.source = ReadBlock(fb, g, job.column, job.row);
    Bytes jpeg;
    if (cm == 31) {
      jpeg = jpegEncode(job.source);
      // JPEG loses detail, so the target is the decoded picture, not the source. References are
      // later matched against what the Guest can really show.
      auto decoded = jpegDecode(jpeg);
      if (!decoded) throw std::runtime_error("encoder: own JPEG decode failed");
      job.target = std::move(*decoded);
      // Decoding can leave colour beyond the screen's edge. Reference candidates are cleared the
      // same way before comparing, so the target must be cleared too or edge blocks would not
      // match.
      ClearOutside(g, job.column, job.row, &job.target);
    } else if (subSampled) {
      job.target = enlarge(sampleOf(job.source));
      ClearOutside(g, job.column, job.row, &job.target);
    } else {
      job.target = job.source;
    }
    // A reference into the model: assigning to it records what the Guest now shows.
    Bytes& guest = guest_[static_cast<std::size_t>(index)];
    const auto x = static_cast<std::uint8_t>(job.column);
    const auto y = static_cast<std::uint8_t>(job.row);
    const std::uint8_t mode = m.cache->mode();
    const bool cacheOn = m.cache->enabled();
    // A refresh neither refers to the cache nor builds on the shown block.
    const bool mayRefer = cacheOn && !refresh;

    // ---- the plain path ------------------------------------------------------------------
    if (!settings_.enhanced) {
      // The plain cache holds blocks packed with method 2, which keeps no state, so looking for
      // the packed bytes finds an equal block without decoding anything.
      auto packed2 = m.Pack(2, nullptr, job.source);
      if (!packed2) throw std::runtime_error("encoder: method 2 packing failed");
      if (mayRefer) {
        if (auto e = m.cache->FindInBlock(static_cast<std::uint16_t>(index), *packed2)) {
          Bytes dummy;
          // Called for its effect on the mirror, as the Guest performs the same lookup when it
          // gets the reference.
          m.cache->LookUp(static_cast<std::uint16_t>(index), *e, &dummy);
          Bytes c{33};
          Put16(&c, static_cast<std::uint32_t>(index));
          c.push_back(static_cast<std::uint8_t>(*e));
          emit(std::move(c));
          ++stats_.references;
          guest = job.target;
          m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
          continue;
        }
      }
      Bytes payload;
      if (cm == 1) {
        payload = job.source;
        // The Guest packs the raw block with method 2 into its working buffer to cache it.
        if (auto forCache = m.Pack(2, nullptr, job.source, m.bufferBytes)) *packed2 = *forCache;
        else packed2.reset();
      } else if (cm == 2) {
        payload = *packed2;
      } else {
        // Only mode 3 gets here, as Effective refuses 8 and 31 without the enhanced path. The
        // payload is packed twice, method 2 and then 7; undoing 7 gives the Guest the method-2
        // bytes to cache.
        auto packed7 = m.Pack(7, &m.stateB, *packed2);
        if (!packed7) throw std::runtime_error("encoder: method 7 packing failed");
        payload = *packed7;
        if (packed2->size() > m.bufferBytes) throw std::runtime_error("encoder: block too big");
      }
      // Tests cacheOn and not mayRefer: a refresh avoids reading the cache, but the Guest still
      // stores the block it receives.
      if (packed2 && cacheOn) {
        m.cache->Add(static_cast<std::uint16_t>(index), *packed2);
        ++stats_.cacheAdds;
      }
      Bytes c{23, x, y};
      Put16(&c, static_cast<std::uint32_t>(payload.size()));
      c.insert(c.end(), payload.begin(), payload.end());
      emit(std::move(c));
      ++stats_.full;
      guest = job.target;
      m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
      continue;
    }

    // ---- enhanced, without enhanced mode 2 --------------------------------------------------
    if (!effective_.enhanced2) {
      const std::uint32_t method = EnhancedMethod(cm);
      // The row delta steps by lineUnit on this path, but by rowBytes on the code-100 path.
      const std::size_t stride = static_cast<std::size_t>(g.lineUnit);
      if (mayRefer && (mode == 1 || mode == 2)) {
        std::optional<std::uint16_t> hit;
        for (std::uint16_t e = 0; e < 10 && !hit; ++e) {
          const BlockCacheMirror::Entry* entry =
              m.cache->InBlock(static_cast<std::uint16_t>(index), e);
          if (!entry || entry->data.size() != bytes) continue;
          // Entries hold the block as it was before the outside was cleared, so a copy is cleared
          // for the comparison and the entry stays as it is.
          Bytes shown = entry->data;
          ClearOutside(g, job.column, job.row, &shown);
          if (shown == job.target) hit = e;
        }
        if (hit) {
          Bytes dummy;
          m.cache->LookUp(static_cast<std::uint16_t>(index), *hit, &dummy);
          // In mode 2 a hit also becomes the newest entry of its ring; in mode 1 that step is left
          // out.
          if (mode == 2) m.cache->MakeNewest(static_cast<std::uint16_t>(index), *hit);
          Bytes c{33};
          Put16(&c, static_cast<std::uint32_t>(index));
          c.push_back(static_cast<std::uint8_t>(*hit));
          emit(std::move(c));
          ++stats_.references;
          guest = job.target;
          m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
          continue;
        }
      }
      if (mayRefer && mode == 3) {
        bool sent = false;
        auto range = m.byContent.equal_range(Hash(job.target));
        for (auto it = range.first; it != range.second && !sent; ++it) {
          const std::uint32_t slot = it->second;
          const BlockCacheMirror::Entry* e = liveNote(slot);
          if (!e) continue;
          // A mode-3 entry holds the packed payload, which the Guest unpacks again with its
          // present state. The trial runs on a copy, and that copy becomes state B only if the
          // result matches; a rejected candidate leaves no trace.
          KxCompressState trial = m.stateB;
          std::optional<Bytes> d;
          if (cm == 31) {
            d = jpegDecode(e->data);
          } else {
            d = m.Unpack(method, &trial, e->data, m.bufferBytes);
            if (d && RowXorAsked(cm)) RowXorDecode(&*d, stride, bytes);
          }
          if (!d || d->size() != bytes) continue;
          ClearOutside(g, job.column, job.row, &*d);
          if (*d != job.target) continue;
          m.stateB = trial;
          refer(slot, x, y);
          sent = true;
        }
        if (sent) {
          guest = job.target;
          m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
          continue;
        }
      }
      Bytes payload;
      Bytes decoded;  // what the Guest unpacks, before it clears the outside
      // The block is packed on a copy because a code-65 delta may be sent in its place. State B
      // must not move for a payload the Guest never sees.
      KxCompressState trialB = m.stateB;
      if (cm == 31) {
        payload = jpeg;
        decoded = *jpegDecode(jpeg);
      } else {
        Bytes coded = job.source;
        if (RowXorAsked(cm)) RowXorEncode(&coded, stride, bytes);
        auto packed = m.Pack(method, &trialB, coded);
        if (!packed) throw std::runtime_error("encoder: block packing failed");
        payload = std::move(*packed);
        decoded = job.source;
      }
      // Code 65: the block XOR one of its ring's entries, packed with method 12 (no work
      // state); the Guest XORs the entry back in and adds the result to the ring.
      if (mayRefer && mode == 2 && cm != 1 && settings_.deltas) {
        std::optional<std::uint16_t> best65;
        Bytes bestPayload;
        for (std::uint16_t e = 0; e < 10; ++e) {
          const BlockCacheMirror::Entry* entry =
              m.cache->InBlock(static_cast<std::uint16_t>(index), e);
          if (!entry || entry->data.size() != bytes) continue;
          Bytes delta(bytes);
          for (std::size_t i = 0; i < bytes; ++i) delta[i] = job.source[i] ^ entry->data[i];
          auto p = m.Pack(12, nullptr, delta);
          // The length field also covers the entry number and three zero bytes, hence the 4 added
          // here and in the comparison below.
          if (!p || p->empty() || p->size() + 4 > 0xFFFF) continue;
          if (!best65 || p->size() < bestPayload.size()) {
            best65 = e;
            bestPayload = std::move(*p);
          }
        }
        // A tie goes to the full block. Against a payload of 100 bytes, a delta of 95 is sent as
        // 99, while one of 96 is not.
        if (best65 && bestPayload.size() + 4 < payload.size()) {
          // The Guest's result is entry ^ (source ^ entry): the source itself.
          m.cache->Add(static_cast<std::uint16_t>(index), job.source);
          ++stats_.cacheAdds;
          ++stats_.xorDeltas;
          Bytes c{65, x, y};
          Put16(&c, static_cast<std::uint32_t>(bestPayload.size() + 4));
          c.push_back(static_cast<std::uint8_t>(*best65));
          c.insert(c.end(), {0, 0, 0});
          c.insert(c.end(), bestPayload.begin(), bestPayload.end());
          emit(std::move(c));
          // The source and not the target: after this delta the Guest shows the exact block even
          // in a JPEG session.
          guest = job.source;
          m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
          continue;
        }
      }
      // From here the full payload is certain to be sent, so the state it was packed with becomes
      // the real one.
      m.stateB = trialB;
      if (cm == 31) ++stats_.jpeg;
      // Mode 3 stores the payload as sent and notes it for later references; modes 1 and 2 store
      // the unpacked block, which is what their ring comparisons read.
      if (cacheOn && mode == 3) {
        note(m.cache->Add(static_cast<std::uint16_t>(index), payload), payload, job.target);
      } else if (cacheOn) {
        m.cache->Add(static_cast<std::uint16_t>(index), decoded);
        ++stats_.cacheAdds;
      }
      Bytes c{23, x, y};
      Put16(&c, static_cast<std::uint32_t>(payload.size()));
      c.insert(c.end(), payload.begin(), payload.end());
      emit(std::move(c));
      ++stats_.full;
      guest = job.target;
      m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
      continue;
    }

    // ---- enhanced mode 2: code 100 and references into mode 4 ---------------------------
    if (!refresh) {
      bool sent = false;
      auto range = m.byContent.equal_range(Hash(job.target));
      for (auto it = range.first; it != range.second && !sent; ++it) {
        const std::uint32_t slot = it->second;
        const BlockCacheMirror::Entry* e = liveNote(slot);
        if (!e) continue;
        // The entry's kind decides which state its decode uses, so both are copied and both are
        // taken over on a match.
        KxCompressState trialA = m.stateA;
        KxCompressState trialB = m.stateB;
        auto d = blockDecode(e->data, e->kind, &trialA, &trialB);
        if (!d) continue;
        ClearOutside(g, job.column, job.row, &*d);
        if (*d != job.target) continue;
        m.stateA = trialA;
        m.stateB = trialB;
        refer(slot, x, y);
        sent = true;
      }
      if (sent) {
        guest = job.target;
        m.known[static_cast<std::size_t>(index)] = true;
        m.sent[static_cast<std::size_t>(index)] = job.source;
        continue;
      }
    }

    const std::uint32_t family = FamilyMethod(cm);
    const std::size_t rowStride = static_cast<std::size_t>(g.rowBytes);
    // One way to send the block. Each candidate packs from its own copy of state A, and only the
    // winner's copy is kept, so losing attempts do not disturb the stream. In flags, 0x80 marks a
    // delta against the screen and 0x40 one against a cached entry.
    struct Choice {
      std::uint8_t flags = 0;
      Bytes payload;
      KxCompressState stateA{};
      int slot = -1;   // 0x40: the entry differenced against
      Bytes result;    // what the Guest shows
    };
    std::optional<Choice> best;
    // The 2 stands for the slot number a cached-entry delta carries. The comparison is strict, so
    // the earlier candidate wins a tie: a fresh 500 bytes stays ahead of a cached-entry delta of
    // 498.
    auto consider = [&](Choice c) {
      const std::size_t cost = c.payload.size() + ((c.flags & 0x40) ? 2 : 0);
      if (!best || cost < best->payload.size() + ((best->flags & 0x40) ? 2 : 0)) {
        best = std::move(c);
      }
    };
    auto packFamily = [&](const Bytes& block, KxCompressState* state) -> std::optional<Bytes> {
      Bytes coded = block;
      RowXorEncode(&coded, rowStride, bytes);
      auto p = m.Pack(family, state, coded);
      if (!p || p->empty() || p->size() > 0xFFFF) return std::nullopt;
      return p;
    };
    // A fresh block.
    {
      Choice c;
      c.stateA = m.stateA;
      // Without 0x20 the payload is decoded as JPEG, and state A stays as it was.
      if (cm == 31) {
        c.flags = 0x00;
        c.payload = jpeg;
      } else {
        c.flags = 0x20;
        auto p = packFamily(job.source, &c.stateA);
        if (!p) throw std::runtime_error("encoder: code-100 packing failed");
        c.payload = std::move(*p);
      }
      c.result = job.target;
      consider(std::move(c));
    }
    // A sub-sampled block, taken in place of the whole block whenever asked for.
    if (subSampled) {
      Choice c;
      c.flags = static_cast<std::uint8_t>(0x20 | settings_.subSample);
      c.stateA = m.stateA;
      Bytes coded = sampleOf(job.source);
      RowXorEncode(&coded, static_cast<std::size_t>(sg.rowBytes), coded.size());
      auto p = m.Pack(family, &c.stateA, coded);
      if (!p || p->empty()) throw std::runtime_error("encoder: sub-sampled packing failed");
      c.payload = std::move(*p);
      c.result = job.target;
      // Set directly, not through consider, so size plays no part. Both delta attempts below are
      // skipped for sub-sampled blocks.
      best = std::move(c);
    }

    if (!refresh && settings_.deltas && !settings_.preferCacheDeltas && !subSampled &&
        m.known[static_cast<std::size_t>(index)]) {
      // Against the block on the Guest's screen: exact whatever that block was.
      Choice c;
      c.flags = 0xA0;
      c.stateA = m.stateA;
      Bytes diff(bytes);
      for (std::size_t i = 0; i < bytes; ++i) {
        // Byte by byte, wrapping at 256: source 5 over shown 250 gives 11, and 250 + 11 wraps back
        // to 5. It relies on guest holding exactly what the Guest shows.
        diff[i] = static_cast<std::uint8_t>(job.source[i] - guest[i]);
      }
      if (auto p = packFamily(diff, &c.stateA)) {
        c.payload = std::move(*p);
        // Adding the difference restores the source itself, so a delta also removes earlier JPEG
        // loss.
        c.result = job.source;
        consider(std::move(c));
      }
    }
    const int previous = m.lastSlot[static_cast<std::size_t>(index)];
    // Against a cached entry: only where neither the payload's method nor the entry's keeps
    // a work state, since the Guest decodes the entry after the payload.
    if (!refresh && settings_.deltas && !subSampled && !Stateful(family) &&
        previous >= 0) {
      const BlockCacheMirror::Entry* e = liveNote(static_cast<std::uint32_t>(previous));
      // Takes whole-block entries only: the low two bits of the kind mark a sub-sampled one, and
      // blockDecode refuses 0x10.
      if (e && (e->kind & 0x13) == 0 &&
          !Stateful((e->kind & 0x20) ? family : EnhancedMethod(cm))) {
        // Needed only to fill the arguments; the methods let through here keep no state, so
        // neither copy is taken over.
        KxCompressState unusedA = m.stateA;
        KxCompressState unusedB = m.stateB;
        if (auto reference = blockDecode(e->data, e->kind, &unusedA, &unusedB)) {
          Choice c;
          c.flags = 0x60;
          c.slot = previous;
          c.stateA = m.stateA;
          Bytes diff(bytes);
          for (std::size_t i = 0; i < bytes; ++i) {
            diff[i] = static_cast<std::uint8_t>(job.source[i] - (*reference)[i]);
          }
          if (auto p = packFamily(diff, &c.stateA)) {
            c.payload = std::move(*p);
            c.result = job.source;
            consider(std::move(c));
          }
        }
      }
    }

    // Always set: the fresh block either became a candidate or threw.
    Choice& c = *best;
    m.stateA = c.stateA;
    Bytes command{100, c.flags};
    // Counts the payload alone; the two slot bytes that may follow the position are not included.
    Put16(&command, static_cast<std::uint32_t>(c.payload.size()));
    command.push_back(x);
    command.push_back(y);
    if (c.flags & 0x40) Put16(&command, static_cast<std::uint32_t>(c.slot));
    command.insert(command.end(), c.payload.begin(), c.payload.end());
    emit(std::move(command));

    if ((c.flags & 0xC0) == 0) {
      // The Guest caches the payload as it came, with the kind of its flags.
      const std::uint16_t slot = m.cache->Add(c.flags & 0x33, c.payload);
      note(slot, c.payload, c.result);
      // A refused add keeps the older slot number. It may have been reused by the next time, which
      // liveNote checks before a delta is built on it.
      if (slot != kNoEntry) m.lastSlot[static_cast<std::size_t>(index)] = slot;
      ++stats_.full;
      if (cm == 31) ++stats_.jpeg;
    } else {
      if (c.flags & 0x40) {
        Bytes dummy;
        // The Guest reads this entry to undo the delta. The mirror must do so before the add
        // below, so that both tables have the same ages when a slot is chosen.
        m.cache->LookUp(static_cast<std::uint16_t>(c.slot), 0, &dummy);
        ++stats_.cacheDeltas;
      } else {
        ++stats_.screenDeltas;
      }
      // The Guest re-packs the result for its cache: row delta, the family's method on
      // state A, in its working buffer; kind 0x20.
      Bytes coded = c.result;
      RowXorEncode(&coded, rowStride, bytes);
      // Moves state A on a second time, from where the payload left it, so the winner's state must
      // have been stored first. When the result does not fit the working buffer, nothing is
      // cached.
      auto repacked = m.Pack(family, &m.stateA, coded, m.bufferBytes);
      if (repacked && !repacked->empty()) {
        const std::uint16_t slot = m.cache->Add(0x20, *repacked);
        note(slot, *repacked, c.result);
        if (slot != kNoEntry) m.lastSlot[static_cast<std::size_t>(index)] = slot;
      }
    }
    guest = c.result;
    m.known[static_cast<std::size_t>(index)] = true;
          m.sent[static_cast<std::size_t>(index)] = job.source;
  }
  return out;
}

// Commands are never split between records. When the new one does not fit, the collected record is
// returned and the command starts the next: with a limit of 100 and 60 held, adding 40 keeps one
// record, while adding 50 returns the 60.
std::optional<Bytes> RecordPacker::Add(const Bytes& command) {
  // Checked before anything changes, so a refused command leaves the collected record intact.
  if (command.size() > max_) throw std::length_error("record: a command above the record size");
  std::optional<Bytes> closed;
  if (current_.size() + command.size() > max_) {
    closed = std::move(current_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before reuse.
    current_.clear();
  }
  current_.insert(current_.end(), command.begin(), command.end());
  return closed;
}

// Hands over the last, partly filled record and leaves the packer ready for reuse. With nothing
// collected it returns no record, not an empty one.
std::optional<Bytes> RecordPacker::Finish() {
  if (current_.empty()) return std::nullopt;
  std::optional<Bytes> last = std::move(current_);
  current_.clear();
  return last;
}

// Keeps the order of the commands, which the Guest's states and cache depend on. An empty list
// gives no records, and one command above maxRecord makes the whole call throw.
std::vector<Bytes> PackRecords(const std::vector<Bytes>& commands, std::size_t maxRecord) {
  std::vector<Bytes> records;
  RecordPacker packer(maxRecord);
  for (const Bytes& c : commands) {
    if (std::optional<Bytes> r = packer.Add(c)) records.push_back(std::move(*r));
  }
  if (std::optional<Bytes> r = packer.Finish()) records.push_back(std::move(*r));
  return records;
}

}  // namespace pgr_testhost::screen
