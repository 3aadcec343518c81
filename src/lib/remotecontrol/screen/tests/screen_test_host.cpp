/*
 * Plays the sending side of the screen protocol for tests: it makes pixel blocks, packs them into
 * command bytes and works out beside each command what the Guest should draw. A block passes
 * through an optional row delta, the packer and the Host's own copy of the cache, and its expected
 * picture is then cleared where it leaves the screen. Two packer states, the cache and a map from
 * cached bytes to the pixels they stand for are shared by the command builders. Building a command
 * moves these on, so a decoder must be given the commands in the order they were built, with none
 * left out. Builders that find nothing fitting to refer to return no command.
 */
#include "screen_test_host.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace screen_test {

namespace {

// Low byte first, and bits above the sixteenth are lost: 0x0110 becomes 0x10, 0x01, and so would
// 0x10110. Callers must keep lengths within 65535.
void PutWord(Block& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Append(Block& out, const Block& data) { out.insert(out.end(), data.begin(), data.end()); }

// Rounds up to the next pixel depth, so 15 colour bits give 16 and 5 give 8. Above 32 there is no
// depth and the result is 0.
std::uint32_t DepthOf(std::uint8_t colourBits) {
  for (std::uint32_t d : {1u, 4u, 8u, 16u, 24u, 32u})
    if (colourBits <= d) return d;
  return 0;
}

// malloc may return null for a size of zero, which would look like a failed allocation, so at
// least one byte is asked for. Release is its counterpart; the cache is handed both.
void* Allocate(std::size_t n) { return std::malloc(n ? n : 1); }
void Release(void* p) { std::free(p); }

}  // namespace

std::string HostSetup::Name() const {
  std::ostringstream s;
  s << width << "x" << height << "/" << blockWidth << "x" << blockHeight << " bits "
    << int{colourBits} << " compress " << int{compressMode} << (enhanced ? " enhanced" : "")
    << (enhanced2 ? " enhanced2" : "") << " cache " << int{cacheMode} << " size " << cacheSize
    << (strict ? " strict" : "");
  return s.str();
}

// The context lives inside block_, which is made of 64-bit words for alignment and rounded up to
// cover all the bytes. The JPEG coder is set up for compress mode 31 alone.
PackContext::PackContext(const HostSetup& setup) {
  const std::uint32_t bytes = KxPackBufferSize(0xFFFF);
  block_.reset(new std::uint64_t[(bytes + 7) / 8]);
  context_ = KxPackInit(block_.get(), 0xFFFF, nullptr, nullptr, nullptr);
  if (setup.compressMode == 31) {
    const std::uint32_t depth = DepthOf(setup.colourBits);
    // Rounds the bytes of a row up to a multiple of 4: a 24-bit row of 30 pixels is 90 bytes, and
    // (90 + 3) & ~3 gives 92.
    const std::uint32_t pitch = ((setup.blockWidth * setup.colourBits / 8) + 3) & ~3u;
    KxPackJpegSetup(context_, setup.jpegLevel, setup.blockWidth, setup.blockHeight, pitch,
                    depth / 8, true, true);
  }
}

// The body runs before the members are destroyed, so the context is closed while the memory it
// lies in still exists.
PackContext::~PackContext() {
  if (context_) KxPackClose(context_);
}

// Turns a HostSetup into the reader's start record, so that both ends run the same geometry, chain
// and cache. The state and context are passed on as pointers and remain the caller's, who must
// keep them alive while the reader uses them.
KxScreenReaderStart ReaderStart(const HostSetup& setup, KxCompressState* state,
                                KxPackContext* context) {
  KxScreenReaderStart s;
  s.unpackState = state;
  s.packContext = context;
  // Compress mode 31 is announced as level 8; for the other modes the level is the mode itself.
  s.compressLevel = setup.compressMode == 31 ? 8 : setup.compressMode;
  s.compressMode = setup.compressMode;
  s.jpegLevel = setup.jpegLevel;
  s.colourBits = setup.colourBits;
  s.screenWidth = setup.width;
  s.screenHeight = setup.height;
  s.blockWidth = setup.blockWidth;
  s.blockHeight = setup.blockHeight;
  s.cacheMode = setup.cacheMode;
  s.cacheSize = setup.cacheSize;
  s.flags = setup.strict ? kKxScreenReaderCacheStrict : 0;
  if (setup.enhanced) s.features.hostEx2 = 1u << 13;
  // Enhanced mode 2 takes a bit in each of these four words, besides the one that the enhanced
  // flag sets above. With enhanced2 but not enhanced the mode therefore stays off, and
  // CacheModeInForce asks for both flags in the same way.
  if (setup.enhanced2) {
    s.features.hostEx3 = 1u << 25;
    s.features.hostFourth = 1u << 0;
    s.features.guestEx = 1u << 30;
    s.features.guestEx2 = 1u << 12;
  }
  return s;
}

// The Host holds two pack contexts from one setup: context_ does the packing and jpegDecoder_
// undoes JPEG blocks, so that reading back a picture does not run on the context that made it. The
// cache is set up for the mode in force, not for the mode asked for, and stays untouched when that
// is 0.
Host::Host(const HostSetup& setup)
    : setup_(setup), bpp_(DepthOf(setup.colourBits)), context_(setup), jpegDecoder_(setup) {
  const std::uint8_t mode = CacheModeInForce();
  if (mode) {
    cache_.enabled = true;
    cache_.size = setup.cacheSize;
    cache_.strict = setup.strict;
    cache_.SetUp(static_cast<std::uint16_t>(Columns() * Rows()),
                 static_cast<std::uint16_t>(BlockBytes()), mode, Allocate, Release);
  }
}

// Predicts the mode the reader ends up with: 3 becomes 4 when both enhanced flags are set and the
// cache has a size. With size 0, mode 3 stays 3.
std::uint8_t Host::CacheModeInForce() const {
  const bool enh2 = setup_.enhanced && setup_.enhanced2 &&
                    (setup_.cacheMode == 3 || setup_.cacheMode == 4) && setup_.cacheSize;
  return enh2 ? 4 : setup_.cacheMode;
}

bool Host::RowDelta() const {
  return setup_.compressMode == 2 || setup_.compressMode == 3 || setup_.compressMode == 8;
}

std::uint32_t Host::RowBytes(std::uint32_t width) const {
  // Whole 32-bit words a row.
  return (bpp_ * width + 31) / 32 * 4;
}

// The room the Guest has for packing a block again. It is passed to Pack as the capacity where the
// Host copies that step, so a result that does not fit comes back empty and Remember leaves it
// out, as the Guest would have nothing to cache.
std::uint32_t Host::BufferBytes() const { return std::max(BlockBytes(), 5100u) + 404; }

std::uint32_t Host::Method() const {
  switch (setup_.compressMode) {
    case 1: return 1;
    case 2: return 12;
    case 3: return 13;
    case 8: return 30;
    default: return 31;
  }
}

// The methods used with state A. They differ from Method() in two cases: mode 1 takes 10 instead
// of 1, and mode 31 falls to 30, since JPEG is not used there. The data is row-delta coded first
// in both places that pack with it.
std::uint32_t Host::FamilyMethod() const {
  switch (setup_.compressMode) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 13;
    default: return 30;
  }
}

// Reads one pixel as a number; y counts buffer rows, not screen rows. At 1 bit the leftmost pixel
// is the top bit, at 4 bits the even pixel is the high half of its byte, and whole-byte pixels are
// read low byte first.
std::uint32_t Host::Pixel(const Block& b, std::uint32_t rowBytes, std::uint32_t x,
                          std::uint32_t y) const {
  const std::uint8_t* row = b.data() + y * rowBytes;
  switch (bpp_) {
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    default: {
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < bpp_ / 8; ++i) v |= std::uint32_t{row[x * (bpp_ / 8) + i]} << (8 * i);
      return v;
    }
  }
}

// The mirror of Pixel. Below 8 bits it changes the pixel's own bits and keeps its neighbours, so
// pixels can be written in any order and row padding is left alone.
void Host::SetPixel(Block& b, std::uint32_t rowBytes, std::uint32_t x, std::uint32_t y,
                    std::uint32_t value) const {
  std::uint8_t* row = b.data() + y * rowBytes;
  switch (bpp_) {
    case 1: {
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
      row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~bit) | (value & 1 ? bit : 0));
      break;
    }
    case 4: {
      const int shift = x % 2 ? 0 : 4;
      row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & ~(15 << shift)) | ((value & 15) << shift));
      break;
    }
    default:
      for (std::uint32_t i = 0; i < bpp_ / 8; ++i)
        row[x * (bpp_ / 8) + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Draws one of five kinds of picture, from a solid fill to noise, so that the packers meet both
// very short and hardly shrinking data. The pixels come from the generator passed in, so the same
// seed and calls give the same block. Row padding stays zero from the initial fill.
Block Host::MakeBlock(std::mt19937& random, std::uint32_t column, std::uint32_t row) const {
  const std::uint32_t bw = setup_.blockWidth, bh = setup_.blockHeight;
  const std::uint32_t rowBytes = RowBytes(bw);
  Block b(rowBytes * bh, 0);
  // Shifting a 32-bit one by 32 is undefined, so full depth has its own mask. At 4 bits the mask
  // is 15.
  const std::uint32_t mask = bpp_ >= 32 ? 0xFFFFFFFFu : (1u << bpp_) - 1;
  const int scene = static_cast<int>(random() % 5);
  const std::uint32_t a = random() & mask, c = random() & mask;
  const std::uint32_t step = random() % 7 + 1;
  for (std::uint32_t y = 0; y < bh; ++y) {
    for (std::uint32_t x = 0; x < bw; ++x) {
      std::uint32_t v = 0;
      switch (scene) {
        case 0: v = a; break;                                   // solid fill
        case 1: v = (a + x * step + y) & mask; break;           // gradient
        case 2: v = (x + y) % 2 ? a : c; break;                 // 1-pixel checkerboard
        case 3: v = random() & mask; break;                     // noise
        default: v = (x / 8 + y / 8) % 3 ? a : (random() & mask); break;  // windows and noise
      }
      SetPixel(b, rowBytes, x, y, v);
    }
  }
  // Beyond the screen: garbage the Guest must clear. Buffer row y is screen row
  // (row + 1) * bh - 1 - y, the rows running bottom up.
  for (std::uint32_t y = 0; y < bh; ++y) {
    // For row 10 of a 700-line screen in blocks of 64, buffer row 0 is screen row 703 and row 3 is
    // 700, both hidden; row 4 is 699, the last one shown.
    const std::uint32_t screenY = (row + 1) * bh - 1 - y;
    // The | 1 keeps the garbage from being zero, so a pixel that the Guest forgot to clear differs
    // from the expected 0.
    for (std::uint32_t x = 0; x < bw; ++x)
      if (screenY >= setup_.height || column * bw + x >= setup_.width)
        SetPixel(b, rowBytes, x, y, (random() | 1) & mask);
  }
  return b;
}

// Gives the pixels expected after the Guest has cleared what lies beyond the screen. The block is
// taken by value and brought to the exact size of its layout, with zeros for missing bytes.
Block Host::OnScreen(Block b, std::uint32_t column, std::uint32_t row, std::uint32_t width,
                     std::uint32_t height) const {
  const std::uint32_t bw = setup_.blockWidth, bh = setup_.blockHeight;
  const std::uint32_t rowBytes = RowBytes(width);
  b.resize(rowBytes * height, 0);
  // A sub-block covers the block at its own scale: its pixel (x, y) stands for block pixels
  // from x * bw / width and y * bh / height on.
  std::uint32_t belowRows = 0;
  // With 11 rows of 64 on 700 lines, 704 - 700 = 4 buffer rows are hidden. A sub-block 32 high has
  // 4 * 32 / 64 = 2 of them; the division rounds down, so at a height of 8 none is cleared.
  if (row + 1 == Rows() && setup_.height % bh) belowRows = (row + 1) * bh - setup_.height;
  if (height != bh) belowRows = belowRows * height / bh;
  std::uint32_t firstBeyond = width;
  if (column + 1 == Columns() && setup_.width % bw) {
    firstBeyond = setup_.width - column * bw;
    // Rounds up, so a pixel that is partly on the screen is kept: with 40 of 64 pixels shown, a
    // width of 32 keeps 1279 / 64 + 1 = 20, and a width of 10 keeps 399 / 64 + 1 = 7 for an exact
    // 6.25.
    if (width != bw) firstBeyond = (firstBeyond * width - 1) / bw + 1;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      if (y < belowRows || x >= firstBeyond) SetPixel(b, rowBytes, x, y, 0);
    // Row padding is zero in what the Host sends and in what the Guest clears.
    const std::uint32_t used = (bpp_ * width + 7) / 8;
    // Touches just the rows that lose pixels. A 24-bit row of 30 pixels uses 90 of its 92 bytes,
    // so bytes 90 and 91 are zeroed.
    if (y < belowRows || firstBeyond < width)
      std::fill(b.begin() + y * rowBytes + used, b.begin() + (y + 1) * rowBytes, 0);
  }
  return b;
}

// An empty result means that the packer failed, for instance for want of room; Remember and
// Enhanced2 rely on that. Sizes are passed as 16 bits, so neither data nor capacity may exceed
// 65535.
Block Host::Pack(std::uint32_t method, const Block& data, KxCompressState* state,
                 std::uint32_t capacity) {
  Block out(capacity);
  std::uint16_t n = 0;
  if (!KxPack(context_.get(), state, method, out.data(), &n, static_cast<std::uint16_t>(capacity),
              data.data(), static_cast<std::uint16_t>(data.size())))
    return {};
  out.resize(n);
  return out;
}

// Throws where Pack returns nothing, because a Host that cannot read its own bytes has no expected
// picture to offer. The call also moves the given state on, which some callers need more than the
// output.
Block Host::Unpack(std::uint32_t method, const Block& data, KxCompressState* state) {
  Block out(0xFFFF);
  std::uint16_t n = 0;
  KxPackContext* context = method == 31 ? jpegDecoder_.get() : context_.get();
  if (!KxUnpack(context, state, method, out.data(), &n, 0xFFFF, data.data(),
                static_cast<std::uint16_t>(data.size())))
    throw std::runtime_error("the test Host cannot unpack its own block");
  out.resize(n);
  return out;
}

// The coder reads top-down RGB(X); blocks are bottom-up BGR(X).
Block Host::JpegPack(const Block& raw) {
  const std::uint32_t bw = setup_.blockWidth, bh = setup_.blockHeight;
  const std::uint32_t rowBytes = RowBytes(bw), px = bpp_ / 8;
  Block image(raw.size());
  for (std::uint32_t y = 0; y < bh; ++y)
    for (std::uint32_t x = 0; x < bw; ++x) {
      const std::uint8_t* from = raw.data() + (bh - 1 - y) * rowBytes + x * px;
      std::uint8_t* to = image.data() + y * rowBytes + x * px;
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      if (px == 4) to[3] = from[3];
    }
  return Pack(31, image, &stateB_.state);
}

// Works from the end so that data[i - stride] is still the plain value when it is used; going
// forward would mix in bytes already coded. With a stride of 1, the bytes 5, 7, 7 become 5, 2, 0.
// The first stride bytes stay as they are.
void Host::RowDeltaEncode(Block& data, std::uint32_t stride) {
  for (std::size_t i = data.size(); i-- > stride;) data[i] ^= data[i - stride];
}

// Adds bytes to the cache and notes which pixels they decode to. The first argument is a block
// number in modes 1 and 2 and a kind in mode 4. In mode 4 the kind is part of the map's key too,
// because the same bytes decode differently under another kind; elsewhere the bytes alone are the
// key.
void Host::Remember(std::uint32_t blockOrKind, const Block& bytes, const Block& meaning) {
  const std::uint8_t mode = CacheModeInForce();
  if (mode == 0 || bytes.empty()) return;
  cache_.Add(blockOrKind, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  const std::uint8_t kind = mode == 4 ? static_cast<std::uint8_t>(blockOrKind) : 0;
  meanings_[{kind, bytes}] = meaning;
}

std::optional<Block> Host::MeaningOf(std::uint8_t kind, const Block& bytes) const {
  auto it = meanings_.find({kind, bytes});
  if (it == meanings_.end()) return std::nullopt;
  return it->second;
}

// Lists the block and entry pairs that a command may name. In mode 1 each slot is asked for, while
// in mode 2 the entries run from 0 up to the block's count. The aged modes give an empty list.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Host::RingEntries() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::uint32_t blocks = Columns() * Rows();
  for (std::uint32_t b = 0; b < blocks; ++b) {
    if (cache_.mode == 1) {
      for (std::uint32_t e = 0; e < ScreenArenaCache::kRingLength; ++e)
        if (cache_.arena().Holds(b, e)) out.push_back({b, e});
    } else if (cache_.mode == 2) {
      for (std::uint32_t e = 0; e < cache_.ring().count(b); ++e) out.push_back({b, e});
    }
  }
  return out;
}

// Entry numbers are places in the table, which may be empty, so the list can have gaps. Kind bit
// 0x10 marks an entry that was sent with a size of its own.
std::vector<std::uint32_t> Host::AgedEntries(bool fullSizeOnly) const {
  std::vector<std::uint32_t> out;
  const ScreenAgedCache& aged = cache_.aged();
  for (std::uint32_t n = 0; n < aged.table_size(); ++n) {
    const ScreenAgedCache::Entry* e = aged.EntryAt(n);
    if (!e) continue;
    if (fullSizeOnly && (e->kind & 0x10)) continue;
    out.push_back(n);
  }
  return out;
}

Block Host::LookUp(std::uint32_t number, std::uint32_t entry, std::uint32_t* kind) {
  Block out(0x10000);
  std::uint32_t out1 = 0, out2 = 0;
  const std::uint32_t n = cache_.LookUp(setup_.width, setup_.blockWidth, number, entry,
                                        std::span<std::uint8_t>(out.data(), out.size()), &out1, &out2);
  out.resize(n);
  if (kind) *kind = cache_.mode == 4 ? out1 : 0;
  return out;
}

// ---- commands ----

Command Host::Full(std::uint32_t column, std::uint32_t row, const Block& raw) {
  Command c;
  c.what = "23";
  c.column = static_cast<std::uint16_t>(column);
  c.row = static_cast<std::uint16_t>(row);
  const std::uint32_t index = row * Columns() + column;
  const std::uint8_t mode = CacheModeInForce();
  Block payload;
  Block shown = raw;
  if (!PlainChain()) {
    // Without the enhanced flag only compress modes 1 to 3 have a chain: the Guest draws
    // and caches nothing, whatever the bytes.
    payload = raw;
  } else if (!setup_.enhanced) {
    Block run16 = Pack(2, raw, &stateB_.state);
    if (setup_.compressMode == 1) {
      payload = raw;
      // The Guest packs what it got with method 2 into a working buffer.
      Remember(index, Pack(2, raw, &stateB_.state, BufferBytes()), raw);
    } else if (setup_.compressMode == 2) {
      payload = run16;
      Remember(index, run16, raw);
    } else {
      // Two packers in a row, but the cache gets the bytes between them: the Guest has run16 in
      // hand once it has undone method 7.
      payload = Pack(7, run16, &stateB_.state);
      Remember(index, run16, raw);
    }
  } else {
    if (setup_.compressMode == 31) {
      payload = JpegPack(raw);
      // JPEG loses detail, so the expected picture is what the decoder makes of the payload and
      // not the block that went in.
      shown = Unpack(31, payload, &stateB_.state);
    } else {
      Block d = raw;
      // The distance of the delta differs where rows are padded or pixels are under 8 bits: 24-bit
      // rows of 30 pixels use 92 in cache mode 4 and 90 otherwise, and 4-bit rows of 64 use 32 and
      // 64.
      if (RowDelta()) RowDeltaEncode(d, mode == 4 ? RowBytes(setup_.blockWidth) : LineUnit());
      payload = Pack(Method(), d, &stateB_.state);
    }
    if (mode == 3 || mode == 4) Remember(0, payload, shown);
    if (mode == 1 || mode == 2) Remember(index, shown, shown);
  }
  c.bytes = {23, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)};
  PutWord(c.bytes, static_cast<std::uint32_t>(payload.size()));
  Append(c.bytes, payload);
  if (PlainChain()) c.drawn = OnScreen(shown, column, row);
  return c;
}

std::uint32_t Host::LineUnit() const {
  return bpp_ >= 8 ? (bpp_ * setup_.blockWidth + 7) / 8 : setup_.blockWidth;
}

// Sends the first height rows and width pixels of the block's buffer as a 67, with a length word
// that counts the 4 bytes of sizes too. A smaller sub-block is packed and cached but has no
// expected picture; one of full size is drawn like any block.
Command Host::Sub(std::uint32_t column, std::uint32_t row, const Block& raw, std::uint32_t width,
                  std::uint32_t height) {
  Command c;
  c.what = "67";
  c.column = static_cast<std::uint16_t>(column);
  c.row = static_cast<std::uint16_t>(row);
  const std::uint32_t index = row * Columns() + column;
  const std::uint32_t subRow = RowBytes(width), fullRow = RowBytes(setup_.blockWidth);
  Block sub(subRow * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      SetPixel(sub, subRow, x, y, Pixel(raw, fullRow, x, y));
  Block payload;
  if (!PlainChain()) {
    payload = sub;
  } else if (!setup_.enhanced) {
    Block run16 = Pack(2, sub, &stateB_.state);
    if (setup_.compressMode == 1) {
      payload = sub;
      Remember(index, Pack(2, sub, &stateB_.state, BufferBytes()), sub);
    } else if (setup_.compressMode == 2) {
      payload = run16;
      Remember(index, run16, sub);
    } else {
      payload = Pack(7, run16, &stateB_.state);
      Remember(index, run16, sub);
    }
  } else {
    Block d = sub;
    if (RowDelta()) RowDeltaEncode(d, subRow);
    payload = Pack(Method(), d, &stateB_.state);
    Remember(index, sub, sub);
  }
  c.bytes = {67, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)};
  PutWord(c.bytes, static_cast<std::uint32_t>(payload.size() + 4));
  PutWord(c.bytes, width);
  PutWord(c.bytes, height);
  Append(c.bytes, payload);
  if (PlainChain() && width == setup_.blockWidth && height == setup_.blockHeight)
    c.drawn = OnScreen(sub, column, row);
  return c;
}

// Sends the difference to a block the ring already holds for the same place. An entry qualifies if
// it looks up to exactly one full block, since a cached sub-block would be too short to combine
// with; with none left there is no command.
std::optional<Command> Host::Xor(std::mt19937& random, std::uint8_t code, std::uint32_t column,
                                 std::uint32_t row, const Block& raw) {
  const std::uint32_t index = row * Columns() + column;
  std::vector<std::uint32_t> entries;
  for (std::uint32_t e = 0; e < cache_.ring().count(index); ++e) {
    Block held(BlockBytes());
    if (cache_.ring().LookUp(index, e, held) == BlockBytes()) entries.push_back(e);
  }
  if (entries.empty()) return std::nullopt;
  const std::uint32_t entry = entries[random() % entries.size()];
  Block held(BlockBytes());
  cache_.ring().LookUp(index, entry, held);
  Block d = raw;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] ^= held[i];
  const Block payload = Pack(code == 65 ? 12 : Method(), d, &stateB_.state);
  Command c;
  c.what = code == 65 ? "65" : "66";
  c.column = static_cast<std::uint16_t>(column);
  c.row = static_cast<std::uint16_t>(row);
  c.bytes = {code, static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)};
  PutWord(c.bytes, static_cast<std::uint32_t>(payload.size() + 4));
  c.bytes.insert(c.bytes.end(), {static_cast<std::uint8_t>(entry), 0xA1, 0xA2, 0xA3});
  Append(c.bytes, payload);
  // Comes after the old entry has been read: the number in the command means the ring as it stood
  // before this block joined it.
  Remember(index, raw, raw);
  c.drawn = OnScreen(raw, column, row);
  return c;
}

std::optional<Command> Host::XorSub(std::mt19937& random, std::uint32_t column, std::uint32_t row,
                                    const Block& raw) {
  std::optional<Command> c = Xor(random, 66, column, row, raw);
  if (!c) return c;
  // Same delta, in the sub-block layout: a 68 header with the block's own size.
  Block payload(c->bytes.begin() + 9, c->bytes.end());
  Block bytes = {68, c->bytes[1], c->bytes[2]};
  PutWord(bytes, static_cast<std::uint32_t>(payload.size() + 8));
  bytes.insert(bytes.end(), {c->bytes[5], 0xB1, 0xB2, 0xB3});
  PutWord(bytes, setup_.blockWidth);
  PutWord(bytes, setup_.blockHeight);
  Append(bytes, payload);
  c->bytes = bytes;
  c->what = "68";
  return c;
}

// Names a cached block instead of sending one. The choice is made from what the cache model holds
// now, and the picture comes from the meaning noted when the entry was added. An entry without a
// meaning throws, since the model and the map would then be out of step.
std::optional<Command> Host::Reference(std::mt19937& random, std::uint8_t code) {
  const std::uint8_t mode = CacheModeInForce();
  if (mode == 0 || !CanRefer()) return std::nullopt;
  Command c;
  c.what = std::to_string(code);
  if (mode == 1 || mode == 2) {
    auto entries = RingEntries();
    if (entries.empty()) return std::nullopt;
    const auto [block, entry] = entries[random() % entries.size()];
    const Block bytes = LookUp(block, entry, nullptr);
    std::optional<Block> meaning = MeaningOf(0, bytes);
    if (!meaning) throw std::runtime_error("the test Host lost an entry's meaning");
    const bool fullSize = meaning->size() == BlockBytes();
    c.column = static_cast<std::uint16_t>(block % Columns());
    c.row = static_cast<std::uint16_t>(block / Columns());
    if (code == 33 || code == 69) {
      if (setup_.enhanced) cache_.MakeNewest(block, entry);
      c.bytes = {code};
      PutWord(c.bytes, block);
      c.bytes.push_back(static_cast<std::uint8_t>(entry));
      if (code == 69) {
        // Sub-blocks name their size; only a full-size one is drawn.
        std::uint32_t w = setup_.blockWidth, h = setup_.blockHeight;
        // The first size with the right byte count is taken, which need not be the one first sent:
        // 64 bytes of 8-bit pixels in a block 64 wide give 61 by 1. That is enough, because a
        // sub-block of this kind is not drawn.
        if (!fullSize) {
          // Entries of sub-blocks keep the size the Host gave them; find it back.
          for (std::uint32_t hh = 1; hh <= h; ++hh)
            for (std::uint32_t ww = 1; ww <= w; ++ww)
              if (RowBytes(ww) * hh == meaning->size()) {
                w = ww;
                h = hh;
                // The break leaves the inner loop alone; moving hh past h ends the outer one too.
                hh = h + 1;
                break;
              }
        }
        PutWord(c.bytes, w);
        PutWord(c.bytes, h);
        if (fullSize) c.drawn = OnScreen(*meaning, c.column, c.row);
      } else {
        if (fullSize) c.drawn = OnScreen(*meaning, c.column, c.row);
        else {
          Block padded = *meaning;
          padded.resize(BlockBytes(), 0);
          c.drawn = OnScreen(padded, c.column, c.row);
        }
      }
      return c;
    }
    // 83, 90: the block at the command's place, so the place is the entry's block.
    c.bytes = {code};
    PutWord(c.bytes, entry);
    c.bytes.insert(c.bytes.end(), {static_cast<std::uint8_t>(c.column),
                                   static_cast<std::uint8_t>(c.row), 0xC7});
    Block padded = *meaning;
    padded.resize(BlockBytes(), 0);
    c.drawn = OnScreen(padded, c.column, c.row);
    return c;
  }
  // The aged cache: 33 places the entry by its number, so only numbers below the blocks of
  // the screen can go there; 83 and 90 place any entry anywhere.
  std::vector<std::uint32_t> numbers = AgedEntries(true);
  // A 33 has no place of its own: on a screen of 16 by 12 blocks, entry 20 lands in column 4 of
  // row 1, and entry 192 would be off the grid.
  if (code == 33) {
    std::erase_if(numbers, [&](std::uint32_t n) { return n >= Columns() * Rows(); });
  }
  if (code == 69 || numbers.empty()) return std::nullopt;
  const std::uint32_t number = numbers[random() % numbers.size()];
  std::uint32_t kind = 0;
  const Block bytes = LookUp(number, 0, &kind);
  std::optional<Block> meaning = MeaningOf(static_cast<std::uint8_t>(kind), bytes);
  if (!meaning) throw std::runtime_error("the test Host lost an entry's meaning");
  Block padded = *meaning;
  padded.resize(BlockBytes(), 0);
  if (code == 33) {
    c.column = static_cast<std::uint16_t>(number % Columns());
    c.row = static_cast<std::uint16_t>(number / Columns());
    c.bytes = {33};
    PutWord(c.bytes, number);
    c.bytes.push_back(0);
  } else {
    c.column = static_cast<std::uint16_t>(random() % Columns());
    c.row = static_cast<std::uint16_t>(random() % Rows());
    c.bytes = {code};
    PutWord(c.bytes, number);
    c.bytes.insert(c.bytes.end(), {static_cast<std::uint8_t>(c.column),
                                   static_cast<std::uint8_t>(c.row), 0xC9});
  }
  c.drawn = OnScreen(padded, c.column, c.row);
  return c;
}

// Builds a command 100 from its flags: 0x10 sends a size, 0x20 packs on state A, 0x40 adds a
// cached block, 0x80 adds the present screen, and the low two bits shrink the picture.
// Combinations that the method does not build give no command.
std::optional<Command> Host::Enhanced2(std::mt19937& random, std::uint8_t flags,
                                       std::uint32_t column, std::uint32_t row, const Block& raw,
                                       const Block& screen, std::uint32_t width,
                                       std::uint32_t height, bool packed) {
  const std::uint32_t bw = setup_.blockWidth, bh = setup_.blockHeight;
  if (!(flags & 0x10)) width = bw, height = bh;
  if (width == 0) width = bw;
  if (height == 0) height = bh;
  const std::uint32_t rowBytes = RowBytes(width);
  const bool delta = flags & 0xC0;

  Command c;
  c.what = "100/" + std::to_string(flags);
  c.column = static_cast<std::uint16_t>(column);
  c.row = static_cast<std::uint16_t>(row);

  // The block as the Host means it, in the layout of its size.
  Block target(rowBytes * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      SetPixel(target, rowBytes, x, y, Pixel(raw, RowBytes(bw), x, y));

  // What the Guest adds the decoded bytes to.
  Block base(target.size(), 0);
  std::uint32_t cachedNumber = 0;
  if (flags & 0x40) {
    auto numbers = AgedEntries(true);
    if (numbers.empty() || !CanRefer()) return std::nullopt;
    cachedNumber = numbers[random() % numbers.size()];
    std::uint32_t kind = 0;
    const Block bytes = LookUp(cachedNumber, 0, &kind);
    std::optional<Block> meaning = MeaningOf(static_cast<std::uint8_t>(kind), bytes);
    if (!meaning) throw std::runtime_error("the test Host lost an entry's meaning");
    // The Guest decodes the entry on the state its kind names, moving that state on.
    if (kind & 0x20) Unpack(FamilyMethod(), bytes, &stateA_.state);
    else Unpack(Method(), bytes, &stateB_.state);
    meaning->resize(base.size(), 0);
    // Sums wrap at 256, and the subtraction further down undoes them: a base of 200 and a target
    // of 44 send 44 - 200 = 100 modulo 256, and 200 + 100 is 44 again.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(base[i] + (*meaning)[i]);
  }
  if (flags & 0x80) {
    if (width != bw || height != bh) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<std::uint8_t>(base[i] + screen[i]);
  }

  Block shown;  // what the Guest decodes, before the edges are cleared
  Block payload;
  if (!packed) {
    if (!delta) return std::nullopt;  // nothing to add to: a block of zeros is no test
    shown = base;
  } else {
    const std::uint32_t k = flags & 3;
    Block sent = target;
    std::uint32_t sentRow = rowBytes;
    if (k) {
      // Every (k + 1)-th pixel of every (k + 1)-th row; the Guest enlarges by repeating.
      const std::uint32_t f = k + 1;
      // Rounds up so that the last pixels have a source: 64 pixels at f = 3 send 63 / 3 + 1 = 22,
      // and pixel 63 reads number 21.
      const std::uint32_t sw = (width - 1) / f + 1, sh = (height - 1) / f + 1;
      sentRow = RowBytes(sw);
      sent.assign(sentRow * sh, 0);
      for (std::uint32_t y = 0; y < sh; ++y)
        for (std::uint32_t x = 0; x < sw; ++x)
          SetPixel(sent, sentRow, x, y, Pixel(target, rowBytes, x * f, y * f));
      shown.assign(target.size(), 0);
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
          SetPixel(shown, rowBytes, x, y, Pixel(sent, sentRow, x / f, y / f));
      if (delta) return std::nullopt;
    } else {
      shown = target;
      for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(sent[i] - base[i]);
    }
    const bool stateA = flags & 0x20;
    if (!stateA && setup_.compressMode == 31) return std::nullopt;  // JPEG goes by 23
    if (stateA || RowDelta()) RowDeltaEncode(sent, sentRow);
    payload = stateA ? Pack(FamilyMethod(), sent, &stateA_.state) : Pack(Method(), sent, &stateB_.state);
    if (payload.empty()) return std::nullopt;
    // The flags without 0x40 and 0x80 become the entry's kind, so a later reference knows its
    // state, size and scale. The meaning is the picture before the edges are cleared, since the
    // payload still holds them.
    if (!delta) Remember(flags & 0x33, payload, shown);
  }

  c.bytes = {100, flags};
  PutWord(c.bytes, static_cast<std::uint32_t>(payload.size()));
  c.bytes.push_back(static_cast<std::uint8_t>(column));
  c.bytes.push_back(static_cast<std::uint8_t>(row));
  if (flags & 0x40) PutWord(c.bytes, cachedNumber);
  if (flags & 0x10) {
    PutWord(c.bytes, width);
    PutWord(c.bytes, height);
  }
  Append(c.bytes, payload);
  const Block cleared = OnScreen(shown, column, row, width, height);
  if (width == bw && height == bh) c.drawn = cleared;
  // A command that adds to the screen gives the expected picture on these pixels alone, so they
  // travel with it.
  if (flags & 0x80) c.screen = screen;
  if (delta) {
    // The Guest keeps the result, row-delta coded and packed on state A.
    Block again = cleared;
    RowDeltaEncode(again, rowBytes);
    // Must follow the packing of the payload, which may have used state A as well. Unlike a block
    // sent without a delta, the result is kept with its edges already cleared, and kind bit 0x20
    // sends a later reference to state A.
    Block repacked = Pack(FamilyMethod(), again, &stateA_.state, BufferBytes());
    Remember((flags & 0x10) | 0x20, repacked, cleared);
  }
  return c;
}

}  // namespace screen_test
