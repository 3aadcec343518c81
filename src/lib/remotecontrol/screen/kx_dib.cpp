#include "lib/remotecontrol/screen/kx_dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/image_clear.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/qtl_trace.h"

namespace {

constexpr std::uint8_t kCodeFull = 23;
constexpr std::uint8_t kCodeCached = 33;
constexpr std::uint8_t kCodeXorFamily = 65;
constexpr std::uint8_t kCodeXor = 66;
constexpr std::uint8_t kCodeSub = 67;
constexpr std::uint8_t kCodeXorSub = 68;
constexpr std::uint8_t kCodeCachedSub = 69;
constexpr std::uint8_t kCodePlaced = 83;
constexpr std::uint8_t kCodePlacedToo = 90;
constexpr std::uint8_t kCodeEnhanced2 = 100;

// Plain methods of the path without the enhanced flag.
constexpr std::uint32_t kMethodCopy = 1;
constexpr std::uint32_t kMethodRun16 = 2;
constexpr std::uint32_t kMethodAdaptive = 7;

std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void* PlainAllocate(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void PlainFree(void* memory) { std::free(memory); }

bool Refs(std::uint8_t mode) { return mode == 3 || mode == 4; }

}  // namespace

KxDib::KxDib() = default;

KxDib::~KxDib() { KxDib::Stop(); }

std::uint8_t KxDib::BitsPerPixelOf(std::uint8_t colourBits) {
  if (colourBits <= 1) return 1;
  if (colourBits <= 4) return 4;
  if (colourBits <= 8) return 8;
  if (colourBits <= 16) return 16;
  if (colourBits <= 24) return 24;
  if (colourBits <= 32) return 32;
  return 0;
}

std::uint32_t KxDib::RowBytesOf(std::uint32_t width) const {
  const std::uint32_t bits = settings_.bitsPerPixel * width;
  if (bits == 0) return 0;
  return (((bits - 1) / 8) & ~3u) + 4;
}

bool KxDib::CheckGeometry() {
  const Settings& s = settings_;
  const KxDibFeatures& f = s.features;
  const bool hostEnh2 = (f.hostEx3 & kKxDibHostEx3Enhanced2) && (f.hostFourth & kKxDibHostFourthEnhanced2);
  const bool guestEnh2 = (f.guestEx & kKxDibGuestExEnhanced2) && (f.guestEx2 & kKxDibGuestEx2Enhanced2);
  enhanced2_ = s.enhanced && hostEnh2 && guestEnh2 && Refs(s.cacheMode) && s.cacheSize != 0;
  cacheMode_ = enhanced2_ ? 4 : s.cacheMode;
  QtlLogPrintf("\nKxDibs:Enh2=%u cachem=%u(siz %u) hispgr=%x hisenh2=%x gispgr=%x gisenh2=%x gprogr=%x",
               enhanced2_ ? 1u : 0u, unsigned{cacheMode_}, s.cacheSize,
               unsigned{(f.hostEx3 & kKxDibHostEx3Enhanced2) != 0},
               unsigned{(f.hostFourth & kKxDibHostFourthEnhanced2) != 0},
               unsigned{(f.guestEx & kKxDibGuestExEnhanced2) != 0},
               unsigned{(f.guestEx2 & kKxDibGuestEx2Enhanced2) != 0},
               unsigned{(f.guestEx2 & kKxDibGuestEx2Progressive) != 0});

  if (cacheInitialised_ &&
      (cacheEnabledAtSetUp_ != (cacheMode_ != 0) || cacheModeAtSetUp_ != cacheMode_ ||
       cacheSizeAtSetUp_ != s.cacheSize || cacheStrictAtSetUp_ != s.cacheStrict)) {
    cache_.Release(PlainFree);
    cacheInitialised_ = false;
  }

  geometryChanged_ = false;
  geometryValid_ = false;
  const std::uint8_t bpp = s.bitsPerPixel;
  const std::uint8_t cb = s.colourBits;
  if (s.screenWidth == 0 || s.screenHeight == 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (cb == 0 || cb > bpp) return false;
  if ((bpp > 1 && cb < 2) || (bpp > 4 && cb < 5) || (bpp > 8 && cb < 9) || (bpp > 16 && cb < 17) ||
      (bpp > 24 && cb < 25))
    return false;
  if (s.blockWidth == 0 || s.blockHeight == 0 || s.blockWidth > s.screenWidth ||
      s.blockHeight > s.screenHeight)
    return false;
  const std::uint8_t level = s.compressLevel;
  if (level != 1 && level != 2 && level != 3 && level != 8 && level != 31) return false;

  const std::uint32_t columns = (s.screenWidth - 1u) / s.blockWidth + 1;
  const std::uint32_t rows = (s.screenHeight - 1u) / s.blockHeight + 1;
  // Block numbers and sizes travel as 16-bit values, and every working buffer is one
  // packer block: a grid or block beyond them cannot be decoded.
  if (columns * rows > 0xFFFF) return false;
  const std::uint32_t rowBytes = RowBytesOf(s.blockWidth);
  const std::uint32_t blockBytes = rowBytes * s.blockHeight;
  if (std::max(blockBytes, kKxDibLeastBuffer) + kKxDibBufferSlack > 0xFFFF) return false;

  blockColumns_ = static_cast<std::uint16_t>(columns);
  blockRows_ = static_cast<std::uint16_t>(rows);
  blocksPerScreen_ = static_cast<std::uint16_t>(columns * rows);
  edgeFlags_ = 0;
  if (s.screenWidth % s.blockWidth) edgeFlags_ |= 2;
  if (s.screenHeight % s.blockHeight) edgeFlags_ |= 4;
  if ((static_cast<std::uint32_t>(s.blockWidth) * bpp) % 32) edgeFlags_ |= 7;
  rowBytes_ = static_cast<std::uint16_t>(rowBytes);
  blockBytes_ = static_cast<std::uint16_t>(blockBytes);
  lineUnit_ = static_cast<std::uint16_t>(bpp >= 8 ? (bpp * s.blockWidth + 7u) / 8 : s.blockWidth);
  linesPerBlock_ = static_cast<std::uint16_t>(blockBytes_ / lineUnit_);

  paletteKind_ = bpp <= 8 ? 2 : bpp == 24 ? 1 : 3;
  paletteEntries_ = static_cast<std::uint16_t>(bpp <= 8 ? 1u << bpp : bpp == 24 ? 0 : 3);

  // Enlargement only replicates pixels, so where the scaler has no row function for the
  // colour depth itself (2, 5 to 7 bits), the depth the pixel takes does the same work.
  for (int factor = 4; factor >= 1; --factor) {
    KXFixedScaler& scaler = scalers_[factor - 1];
    const LONG fixed = static_cast<LONG>(factor) << 16;
    scalerSet_[factor - 1] = scaler.Setup(cb, cb, fixed, 1, fixed, 1) ||
                             scaler.Setup(bpp, bpp, fixed, 1, fixed, 1);
  }
  geometryValid_ = true;
  return true;
}

std::uint8_t* KxDib::AllocBuffer(std::size_t size) {
  std::unique_ptr<std::uint8_t[], AlignedDelete> buffer(new (std::align_val_t{kBufferAlignment},
                                                             std::nothrow) std::uint8_t[kBufferOffset + (size ? size : 1)]());
  if (!buffer) return nullptr;
  buffers_.push_back(std::move(buffer));
  return buffers_.back().get() + kBufferOffset;
}

void KxDib::FreeBuffer(std::uint8_t* buffer) {
  if (!buffer) return;
  auto it = std::find_if(buffers_.begin(), buffers_.end(), [buffer](const auto& held) {
    return held.get() + kBufferOffset == buffer;
  });
  if (it != buffers_.end()) buffers_.erase(it);
}

void KxDib::Free(std::uint8_t*& buffer) {
  FreeBuffer(buffer);
  buffer = nullptr;
}

KxCompressState* KxDib::OwnState(std::unique_ptr<std::uint8_t[]>& holder) {
  if (!holder) {
    holder.reset(new (std::nothrow) std::uint8_t[sizeof(KxCompressState)]);
    if (!holder) return nullptr;
    KxCompressInitState(reinterpret_cast<KxCompressState*>(holder.get()));
  }
  return reinterpret_cast<KxCompressState*>(holder.get());
}

KxPackContext* KxDib::OwnContext() {
  if (!context_) {
    const std::uint16_t payload =
        static_cast<std::uint16_t>(std::max<std::uint32_t>(bufferSize_, kKxDibLeastBuffer));
    const std::uint32_t bytes = KxPackBufferSize(payload);
    contextBlock_.reset(new (std::nothrow) std::uint64_t[(bytes + 7) / 8]);
    if (!contextBlock_) return nullptr;
    context_ = KxPackInit(contextBlock_.get(), payload, nullptr, nullptr, nullptr);
  }
  return context_;
}

void KxDib::ResetStates() {
  if (stateA_) KxCompressInitState(reinterpret_cast<KxCompressState*>(stateA_.get()));
  if (stateB_) KxCompressInitState(reinterpret_cast<KxCompressState*>(stateB_.get()));
}

bool KxDib::PackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                  std::uint16_t capacity, const void* source, std::uint16_t sourceLength) {
  KxPackContext* context = OwnContext();
  KxCompressState* state = OwnState(stateB_);
  if (!context || !state) return false;
  return KxPack(context, state, method, destination, resultLength, capacity, source, sourceLength);
}

bool KxDib::PackA(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                  std::uint16_t capacity, const void* source, std::uint16_t sourceLength) {
  KxPackContext* context = OwnContext();
  KxCompressState* state = OwnState(stateA_);
  if (!context || !state) return false;
  return KxPack(context, state, method, destination, resultLength, capacity, source, sourceLength);
}

bool KxDib::UnpackB(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                    std::uint16_t capacity, const void* source, std::uint16_t sourceLength) {
  KxPackContext* context = OwnContext();
  KxCompressState* state = OwnState(stateB_);
  if (!context || !state) return false;
  return KxUnpack(context, state, method, destination, resultLength, capacity, source,
                  sourceLength);
}

bool KxDib::UnpackA(std::uint32_t method, void* destination, std::uint16_t* resultLength,
                    std::uint16_t capacity, const void* source, std::uint16_t sourceLength) {
  KxPackContext* context = OwnContext();
  KxCompressState* state = OwnState(stateA_);
  if (!context || !state) return false;
  return KxUnpack(context, state, method, destination, resultLength, capacity, source,
                  sourceLength);
}

bool KxDib::SetUpCache() {
  if (cacheMode_ == 0 || cacheInitialised_) return true;
  cache_.enabled = true;
  cache_.size = settings_.cacheSize;
  cache_.strict = settings_.cacheStrict;
  const bool on = cache_.SetUp(blocksPerScreen_, blockBytes_, cacheMode_, PlainAllocate, PlainFree);
  if (!on) return false;
  cacheInitialised_ = true;
  cacheEnabledAtSetUp_ = true;
  cacheModeAtSetUp_ = cacheMode_;
  cacheSizeAtSetUp_ = settings_.cacheSize;
  cacheStrictAtSetUp_ = settings_.cacheStrict;
  return true;
}

std::uint8_t KxDib::Start() {
  std::uint8_t result = kKxDibStarted;
  auto fail = [this, &result](std::uint8_t code) {
    result = code;
    Stop();
  };
  if (!CheckGeometry()) {
    fail(kKxDibBadGeometry);
  } else if (!SetUpCache()) {
    fail(kKxDibNoCache);
  } else {
    bufferSize_ = static_cast<std::uint16_t>(std::max<std::uint32_t>(blockBytes_, kKxDibLeastBuffer) +
                                             kKxDibBufferSlack);
    buffer1_ = AllocBuffer(bufferSize_);
    buffer3_ = AllocBuffer(bufferSize_);
    buffer4_ = AllocBuffer(bufferSize_);
    if (!buffer1_ || !buffer3_ || !buffer4_) {
      fail(kKxDibNoBuffer);
    } else {
      // The warm-up also creates the work states and the packer context when missing.
      const std::uint8_t probe = 0x5A;
      std::uint8_t packed[16];
      std::uint8_t back[16];
      std::uint16_t n = 0, m = 0;
      bool ok = PackB(kMethodCopy, packed, &n, sizeof packed, &probe, 1) &&
                UnpackB(kMethodCopy, back, &m, sizeof back, packed, n) && m == 1 && back[0] == probe;
      if (ok && enhanced2_)
        ok = PackA(kMethodCopy, packed, &n, sizeof packed, &probe, 1) &&
             UnpackA(kMethodCopy, back, &m, sizeof back, packed, n) && m == 1 && back[0] == probe;
      if (!ok) {
        fail(kKxDibNoPacker);
      } else {
        paletteTable_ = AllocBuffer(std::max<std::size_t>(paletteEntries_, 1) * 4);
        if (!paletteTable_) fail(kKxDibNoPalette);
      }
    }
  }
  if (result == kKxDibStarted) started_ = true;
  QtlLogPrintf("\r\nKxDib::Start=0x%X ", unsigned{result});
  return result;
}

void KxDib::Stop() {
  cache_.Release(PlainFree);
  cacheInitialised_ = false;
  Free(paletteTable_);
  Free(buffer1_);
  Free(buffer2_);
  Free(buffer3_);
  Free(buffer4_);
  Free(tempBuffer_);
  tempSize_ = 0;
  bufferSize_ = 0;
  stateA_.reset();
  stateB_.reset();
  if (context_) KxPackClose(context_);
  context_ = nullptr;
  contextBlock_.reset();
  started_ = false;
}

void KxDib::OutputBlock(const KxDibBlock&) {}

bool KxDib::EnsureTempBuffer() {
  if (!tempBuffer_) {
    tempBuffer_ = AllocBuffer(bufferSize_);
    tempSize_ = tempBuffer_ ? bufferSize_ : 0;
  }
  return tempBuffer_ != nullptr;
}

// ---- commands ----

std::uint32_t KxDib::CommandLength(const std::uint8_t* c, std::size_t available, bool enhanced2) {
  if (!c || available == 0) return 0;
  switch (c[0]) {
    case kCodeFull:
    case kCodeXorFamily:
    case kCodeXor:
    case kCodeSub:
    case kCodeXorSub: {
      if (available < 5) return 0;
      const std::uint32_t l = Word(c + 3);
      if (c[0] == kCodeXorSub ? l < 8 : c[0] != kCodeFull && l < 4) return 0;
      return 5 + l;
    }
    case kCodeCached: return 4;
    case kCodeCachedSub: return 8;
    case kCodePlaced:
    case kCodePlacedToo: return 6;
    case kCodeEnhanced2: {
      if (!enhanced2 || available < 6) return 0;
      const std::uint8_t flags = c[1];
      return 6 + Word(c + 2) + (flags & kKxDibCachedDelta ? 2 : 0) + (flags & kKxDibSubBlock ? 4 : 0);
    }
    default: return 0;
  }
}

std::uint32_t KxDib::Dispatch(const std::uint8_t* c, std::size_t available) {
  const std::uint32_t length = CommandLength(c, available, enhanced2_);
  if (!started_ || length == 0 || length > available) return 0;
  switch (c[0]) {
    case kCodeFull: FullBlock(c, length); break;
    case kCodeCached: CachedBlock(c); break;
    case kCodeXorFamily:
    case kCodeXor: XorBlock(c, length); break;
    case kCodeSub: SubBlock(c, length); break;
    case kCodeXorSub: XorSubBlock(c, length); break;
    case kCodeCachedSub: CachedSubBlock(c); break;
    case kCodePlaced:
    case kCodePlacedToo: PlacedEntry(c); break;
    case kCodeEnhanced2: Enhanced2Block(c, length); break;
    default: break;
  }
  return length;
}

std::uint32_t KxDib::UnpackMethod() const {
  switch (settings_.compressMode) {
    case 1: return 1;
    case 2: return 12;
    case 3: return 13;
    case 8: return 30;
    case 31: return 31;
    default: return 0;
  }
}

namespace {
std::uint32_t FamilyMethod(std::uint8_t compressMode) {
  switch (compressMode) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 13;
    case 8:
    case 31: return 30;
    default: return 0;
  }
}
}  // namespace

bool KxDib::RowXorAsked() const {
  const std::uint8_t m = settings_.compressMode;
  return m == 2 || m == 3 || m == 8;
}

bool KxDib::InGrid(std::uint32_t column, std::uint32_t row, std::uint32_t* index) const {
  if (column >= blockColumns_) {
    QtlLogPrintf("\nInvalid rectIdxX=%u\n", column);
    return false;
  }
  if (row >= blockRows_) {
    QtlLogPrintf("\nInvalid rectIdxY=%u\n", row);
    return false;
  }
  *index = row * blockColumns_ + column;
  return true;
}

// The inverse of the Host's row delta: byte i becomes byte i XOR byte i - stride, in
// ascending order, so each row is XORed with the row above it as already restored.
void KxDib::RowXor(std::uint8_t* data, std::uint32_t length, std::uint32_t stride) const {
  if (stride == 0 || length <= stride) return;
  std::uint32_t i = stride;
  if (stride % 4 == 0 && reinterpret_cast<std::uintptr_t>(data) % 4 == 0) {
    for (; i + 4 <= length; i += 4) {
      std::uint32_t a, b;
      std::memcpy(&a, data + i, 4);
      std::memcpy(&b, data + i - stride, 4);
      a ^= b;
      std::memcpy(data + i, &a, 4);
    }
  }
  for (; i < length; ++i) data[i] ^= data[i - stride];
}

// Moves the rows of a sub-block (row bytes of its width) to their places in block rows,
// zeroing the rest of each row and the rows below its height.
void KxDib::Spread(std::uint8_t* block, std::uint32_t width, std::uint32_t height) const {
  const std::uint32_t sub = RowBytesOf(width);
  for (std::uint32_t r = height; r-- > 0;) {
    std::memmove(block + r * rowBytes_, block + r * sub, sub);
    std::memset(block + r * rowBytes_ + sub, 0, rowBytes_ - sub);
  }
  std::memset(block + height * rowBytes_, 0, (settings_.blockHeight - height) * rowBytes_);
}

void KxDib::ClearPadding(std::uint8_t* block, std::uint32_t column, std::uint32_t row,
                         std::uint32_t width, std::uint32_t height) const {
  const Settings& s = settings_;
  const LONG stride = static_cast<LONG>(RowBytesOf(width));
  std::uint32_t cleared = 0;
  if (row + 1 == blockRows_ && s.screenHeight % s.blockHeight) {
    cleared = (row + 1) * s.blockHeight - s.screenHeight;
    if (height != s.blockHeight) cleared = cleared * height / s.blockHeight;
    ClearBitmapRect(block, stride, s.bitsPerPixel, static_cast<LONG>(width),
                    static_cast<LONG>(height), 0, static_cast<LONG>(width), 0,
                    static_cast<LONG>(cleared));
  }
  if (column + 1 == blockColumns_ && s.screenWidth % s.blockWidth) {
    std::uint32_t first = s.screenWidth - column * s.blockWidth;
    if (width != s.blockWidth) first = (first * width - 1) / s.blockWidth + 1;
    ClearBitmapRect(block, stride, s.bitsPerPixel, static_cast<LONG>(width),
                    static_cast<LONG>(height), static_cast<LONG>(first),
                    static_cast<LONG>(width), static_cast<LONG>(cleared),
                    static_cast<LONG>(height));
  }
}

void KxDib::Output(std::uint8_t* block, std::uint32_t column, std::uint32_t row,
                   std::uint32_t width, std::uint32_t height, bool subBlock) {
  ClearPadding(block, column, row, width, height);
  if (subBlock && (width != settings_.blockWidth || height != settings_.blockHeight)) return;
  KxDibBlock out;
  out.pixels = block;
  out.column = static_cast<std::uint16_t>(column);
  out.row = static_cast<std::uint16_t>(row);
  out.width = static_cast<std::uint16_t>(width);
  out.height = static_cast<std::uint16_t>(height);
  OutputBlock(out);
}

std::uint32_t KxDib::LookUp(std::uint32_t number, std::uint32_t entry, std::uint8_t* destination,
                            std::uint32_t capacity, std::uint32_t* out1, std::uint32_t* out2) {
  if (!cache_.HoldsEntries()) return 0;
  return cache_.LookUp(settings_.screenWidth, settings_.blockWidth, number, entry,
                       std::span<std::uint8_t>(destination, capacity), out1, out2);
}

std::uint32_t KxDib::BlockDecode(const std::uint8_t* packed, std::uint32_t length,
                                 std::uint8_t flags, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t* output, std::uint32_t capacity) {
  const Settings& s = settings_;
  auto fail = [output, capacity]() -> std::uint32_t {
    std::memset(output, 0, capacity);
    return 0;
  };
  if (!packed || length == 0 || length > 0xFFFF) return fail();
  if (width == 0) width = s.blockWidth;
  if (height == 0) height = s.blockHeight;
  if (width > s.blockWidth || height > s.blockHeight) return fail();
  if (!(flags & kKxDibSubBlock) && (width != s.blockWidth || height != s.blockHeight)) return fail();
  const std::uint32_t rowBytes = RowBytesOf(width);
  const std::uint32_t size = rowBytes * height;
  if (size > capacity) return fail();

  std::uint16_t n = 0;
  bool asked;
  bool ok;
  const std::uint16_t room = static_cast<std::uint16_t>(std::min<std::uint32_t>(capacity, 0xFFFF));
  if (flags & kKxDibStateA) {
    const std::uint32_t method = FamilyMethod(s.compressMode);
    asked = true;
    ok = method && UnpackA(method, output, &n, room, packed, static_cast<std::uint16_t>(length));
  } else {
    const std::uint32_t method = UnpackMethod();
    asked = RowXorAsked();
    ok = method && UnpackB(method, output, &n, room, packed, static_cast<std::uint16_t>(length));
  }
  if (!ok || n < 1 || n > size + 4) return fail();

  const std::uint32_t k = flags & kKxDibSubSampled;
  if (k == 0) {
    if (n < size) std::memset(output + n, 0, size - n);
    if (asked) RowXor(output, size, rowBytes);
    return size;
  }
  const std::uint32_t factor = k + 1;
  const std::uint32_t sampledWidth = (width - 1) / factor + 1;
  const std::uint32_t sampledHeight = (height - 1) / factor + 1;
  const std::uint32_t sampledRow = RowBytesOf(sampledWidth);
  const std::uint32_t sampled = sampledRow * sampledHeight;
  if (n < sampled) std::memset(output + n, 0, sampled - n);
  if (asked) RowXor(output, sampled, sampledRow);
  if (!scalerSet_[k] || size > bufferSize_ || !buffer4_) return fail();
  const bool scaled = scalers_[k].ScaleRectChecked(
      std::span<const BYTE>(output, capacity), output,
      std::span<BYTE>(buffer4_, bufferSize_), buffer4_, 0, 0, static_cast<LONG>(width),
      static_cast<LONG>(height), static_cast<LONG>(sampledRow), static_cast<LONG>(rowBytes));
  if (!scaled) return fail();
  std::memcpy(output, buffer4_, size);
  return size;
}

// ---- kinds ----

// The plain path: whatever the compress mode, the cache keeps the block packed with method
// 2, and buffer 1 gets it unpacked. False when the mode has no plain chain or a step fails.
bool KxDib::PlainUnpack(std::uint32_t index, const std::uint8_t* data, std::uint16_t packed,
                        std::uint16_t* n) {
  switch (settings_.compressMode) {
    case 1: {
      std::uint16_t m = 0;
      if (PackB(kMethodRun16, buffer3_, &m, bufferSize_, data, packed) && m)
        cache_.Add(index, 0, buffer3_, m);
      return UnpackB(kMethodCopy, buffer1_, n, bufferSize_, data, packed);
    }
    case 2:
      cache_.Add(index, 0, data, packed);
      return UnpackB(kMethodRun16, buffer1_, n, bufferSize_, data, packed);
    case 3: {
      std::uint16_t m = 0;
      if (!UnpackB(kMethodAdaptive, buffer3_, &m, bufferSize_, data, packed)) return false;
      cache_.Add(index, 0, buffer3_, m);
      return UnpackB(kMethodRun16, buffer1_, n, bufferSize_, buffer3_, m);
    }
    default:
      return false;
  }
}

void KxDib::FullBlock(const std::uint8_t* c, std::uint32_t length) {
  const std::uint32_t x = c[1], y = c[2];
  const std::uint8_t* data = c + 5;
  const std::uint16_t packed = static_cast<std::uint16_t>(length - 5);
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  std::uint16_t n = 0;
  if (settings_.enhanced) {
    if (Refs(cacheMode_)) {
      cache_.Add(0, 0, data, packed);
      EnsureTempBuffer();
    }
    const std::uint32_t method = UnpackMethod();
    // Nothing unpacked (a JPEG block before the handler set the coder up) is no block.
    if (!method || !UnpackB(method, buffer1_, &n, bufferSize_, data, packed) || n == 0) {
      QtlLogPrintf("\r\nKxDib::Buffer1UnpackFrom[%u] %u => %u/%u failed\r\n", method,
                   unsigned{packed}, unsigned{n}, unsigned{bufferSize_});
      return;
    }
    if (n < blockBytes_) std::memset(buffer1_ + n, 0, blockBytes_ - n);
    if (RowXorAsked()) RowXor(buffer1_, blockBytes_, cacheMode_ == 4 ? rowBytes_ : lineUnit_);
    if (cacheMode_ == 1 || cacheMode_ == 2) cache_.Add(index, 0, buffer1_, n);
  } else {
    if (!PlainUnpack(index, data, packed, &n)) return;
    if (n == 0) return;
    if (n < blockBytes_) std::memset(buffer1_ + n, 0, blockBytes_ - n);
  }
  Output(buffer1_, x, y, settings_.blockWidth, settings_.blockHeight, false);
}

void KxDib::CachedBlock(const std::uint8_t* c) {
  const std::uint32_t index = Word(c + 1);
  const std::uint32_t entry = c[3];
  if (index >= blocksPerScreen_) {
    QtlLogPrintf("\nInvalid rectIdx=%u\n", index);
    return;
  }
  std::uint32_t out1 = 0, out2 = 0;
  const std::uint32_t n = LookUp(index, entry, buffer1_, bufferSize_, &out1, &out2);
  if (n == 0) {
    QtlLogPrintf(" NOTINCACHE%d(%u) (%u,%u)!\n", Refs(cacheMode_) ? int{cacheMode_} : -2, index,
                 index % blockColumns_, index / blockColumns_);
    return;
  }
  std::uint16_t m = 0;
  if (!settings_.enhanced) {
    if (!UnpackB(kMethodRun16, buffer3_, &m, bufferSize_, buffer1_, static_cast<std::uint16_t>(n)))
      return;
    std::memcpy(buffer1_, buffer3_, m);
    if (m < blockBytes_) std::memset(buffer1_ + m, 0, blockBytes_ - m);
  } else if (cacheMode_ == 1 || cacheMode_ == 2) {
    if (cacheMode_ == 2) cache_.MakeNewest(index, entry);
    if (n < blockBytes_) std::memset(buffer1_ + n, 0, blockBytes_ - n);
  } else if (cacheMode_ == 3) {
    const std::uint32_t method = UnpackMethod();
    if (!method ||
        !UnpackB(method, buffer3_, &m, bufferSize_, buffer1_, static_cast<std::uint16_t>(n)))
      return;
    std::memcpy(buffer1_, buffer3_, m);
    if (m < blockBytes_) std::memset(buffer1_ + m, 0, blockBytes_ - m);
    if (RowXorAsked()) RowXor(buffer1_, blockBytes_, lineUnit_);
  } else if (cacheMode_ == 4) {
    std::memcpy(buffer3_, buffer1_, n);
    if (!BlockDecode(buffer3_, n, static_cast<std::uint8_t>(out1), 0, 0, buffer1_, bufferSize_))
      return;
  }
  Output(buffer1_, index % blockColumns_, index / blockColumns_, settings_.blockWidth,
         settings_.blockHeight, false);
}

void KxDib::XorBlock(const std::uint8_t* c, std::uint32_t length) {
  const std::uint8_t mode = settings_.compressMode;
  if (!settings_.enhanced || mode == 1 || cacheMode_ != 2) return;
  if (c[0] == kCodeXor && (mode == 8 || mode == 31)) return;
  const std::uint32_t x = c[1], y = c[2], entry = c[5];
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  const std::uint32_t method = c[0] == kCodeXorFamily ? 12 : UnpackMethod();
  std::uint16_t n = 0;
  if (!method || !UnpackB(method, buffer3_, &n, bufferSize_, c + 9,
                          static_cast<std::uint16_t>(length - 9)))
    return;
  if (cache_.XorLookUp(index, entry, buffer1_, buffer3_, n) == 0) {
    QtlLogPrintf(" NOTINCACHE%d(%u) (%u,%u)!\n", -2, entry, x, y);
    return;
  }
  cache_.Add(index, 0, buffer1_, n);
  if (n < blockBytes_) std::memset(buffer1_ + n, 0, blockBytes_ - n);
  Output(buffer1_, x, y, settings_.blockWidth, settings_.blockHeight, false);
}

void KxDib::SubBlock(const std::uint8_t* c, std::uint32_t length) {
  if (Refs(cacheMode_)) return;
  const std::uint32_t x = c[1], y = c[2];
  const std::uint32_t width = Word(c + 5), height = Word(c + 7);
  const std::uint8_t* data = c + 9;
  const std::uint16_t packed = static_cast<std::uint16_t>(length - 9);
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  if (width == 0 || height == 0 || width > settings_.blockWidth || height > settings_.blockHeight)
    return;
  const std::uint32_t sub = RowBytesOf(width) * height;
  std::uint16_t n = 0;
  if (settings_.enhanced) {
    const std::uint8_t mode = settings_.compressMode;
    if (mode == 8 || mode == 31) return;
    const std::uint32_t method = UnpackMethod();
    if (!method || !UnpackB(method, buffer1_, &n, bufferSize_, data, packed)) return;
    if (n < sub) std::memset(buffer1_ + n, 0, sub - n);
    if (RowXorAsked()) RowXor(buffer1_, sub, RowBytesOf(width));
    cache_.Add(index, 0, buffer1_, n);
  } else {
    if (!PlainUnpack(index, data, packed, &n)) return;
    if (n < sub) std::memset(buffer1_ + n, 0, sub - n);
  }
  Spread(buffer1_, width, height);
  Output(buffer1_, x, y, width, height, true);
}

void KxDib::XorSubBlock(const std::uint8_t* c, std::uint32_t length) {
  const std::uint8_t mode = settings_.compressMode;
  if (!settings_.enhanced || mode == 1 || mode == 8 || Refs(cacheMode_)) return;
  const std::uint32_t x = c[1], y = c[2], entry = c[5];
  const std::uint32_t width = Word(c + 9), height = Word(c + 11);
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  if (width == 0 || height == 0 || width > settings_.blockWidth || height > settings_.blockHeight)
    return;
  const std::uint32_t method = UnpackMethod();
  std::uint16_t n = 0;
  if (!method || !UnpackB(method, buffer3_, &n, bufferSize_, c + 13,
                          static_cast<std::uint16_t>(length - 13)))
    return;
  if (cache_.XorLookUp(index, entry, buffer1_, buffer3_, n) == 0) {
    QtlLogPrintf(" NOTINCACHE%d(%u) (%u,%u)!\n", -2, entry, x, y);
    return;
  }
  cache_.Add(index, 0, buffer1_, n);
  const std::uint32_t sub = RowBytesOf(width) * height;
  if (n < sub) std::memset(buffer1_ + n, 0, sub - n);
  Spread(buffer1_, width, height);
  Output(buffer1_, x, y, width, height, true);
}

void KxDib::CachedSubBlock(const std::uint8_t* c) {
  if (Refs(cacheMode_)) return;
  const std::uint32_t index = Word(c + 1);
  const std::uint32_t entry = c[3];
  const std::uint32_t width = Word(c + 4), height = Word(c + 6);
  if (index >= blocksPerScreen_) {
    QtlLogPrintf("\nInvalid rectIdx=%u\n", index);
    return;
  }
  if (width == 0 || height == 0 || width > settings_.blockWidth || height > settings_.blockHeight)
    return;
  const std::uint32_t n = LookUp(index, entry, buffer1_, bufferSize_, nullptr, nullptr);
  if (n == 0) {
    QtlLogPrintf(" NOTINCACHE%d(%u) (%u,%u)!\n", -2, entry, index % blockColumns_,
                 index / blockColumns_);
    return;
  }
  std::uint32_t m = n;
  if (settings_.enhanced) {
    cache_.MakeNewest(index, entry);
  } else {
    std::uint16_t u = 0;
    if (!UnpackB(kMethodRun16, buffer3_, &u, bufferSize_, buffer1_, static_cast<std::uint16_t>(n)))
      return;
    std::memcpy(buffer1_, buffer3_, u);
    m = u;
  }
  const std::uint32_t sub = RowBytesOf(width) * height;
  if (m < sub) std::memset(buffer1_ + m, 0, sub - m);
  Spread(buffer1_, width, height);
  Output(buffer1_, index % blockColumns_, index / blockColumns_, width, height, true);
}

void KxDib::PlacedEntry(const std::uint8_t* c) {
  const std::uint32_t number = Word(c + 1);
  const std::uint32_t x = c[3], y = c[4];
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  if (!EnsureTempBuffer()) return;
  std::uint32_t kind = 0;
  const std::uint32_t n = Refs(cacheMode_)
                              ? LookUp(number, 0, tempBuffer_, tempSize_, &kind, nullptr)
                              : LookUp(index, number, tempBuffer_, tempSize_, nullptr, nullptr);
  if (n == 0) {
    QtlLogPrintf(" NOTINCACHE%d(%u) (%u,%u)!\n", Refs(cacheMode_) ? int{cacheMode_} : -2, number,
                 x, y);
    return;
  }
  std::uint16_t m = 0;
  if (cacheMode_ == 4) {
    if (!BlockDecode(tempBuffer_, n, static_cast<std::uint8_t>(kind), 0, 0, buffer1_, bufferSize_))
      return;
  } else {
    // Mode 3 keeps blocks as the Host packed them, so they need the row step; the per-block
    // modes keep them restored already (or packed without it).
    const std::uint32_t method =
        cacheMode_ == 3 ? UnpackMethod() : settings_.enhanced ? kMethodCopy : kMethodRun16;
    if (!method ||
        !UnpackB(method, buffer1_, &m, bufferSize_, tempBuffer_, static_cast<std::uint16_t>(n)))
      return;
    if (m < blockBytes_) std::memset(buffer1_ + m, 0, blockBytes_ - m);
    if (cacheMode_ == 3 && RowXorAsked())
      RowXor(buffer1_, blockBytes_, lineUnit_);
  }
  Output(buffer1_, x, y, settings_.blockWidth, settings_.blockHeight, false);
}

void KxDib::Enhanced2Block(const std::uint8_t* c, std::uint32_t length) {
  const Settings& s = settings_;
  const std::uint8_t flags = c[1];
  const std::uint32_t x = c[4], y = c[5];
  std::uint32_t p = 6;
  std::uint32_t cached = 0;
  if (flags & kKxDibCachedDelta) {
    cached = Word(c + p);
    p += 2;
  }
  std::uint32_t width = s.blockWidth, height = s.blockHeight;
  if (flags & kKxDibSubBlock) {
    width = Word(c + p);
    height = Word(c + p + 2);
    p += 4;
    if (width == 0 || height == 0 || width > s.blockWidth || height > s.blockHeight) return;
  }
  const std::uint8_t* data = c + p;
  const std::uint32_t packed = length - p;
  std::uint32_t index = 0;
  if (!InGrid(x, y, &index)) return;
  const std::uint32_t rowBytes = width == s.blockWidth ? rowBytes_ : RowBytesOf(width);
  const std::uint32_t size = rowBytes * height;
  const bool delta = (flags & (kKxDibCachedDelta | kKxDibScreenDelta)) != 0;

  // A delta may name an entry that only a re-packed delta put into the cache, before any
  // command made the buffer its look-up needs: make it here rather than lose the block.
  EnsureTempBuffer();
  if (packed && !delta) cache_.Add(flags & 0x33, 0, data, packed);
  std::uint32_t n = size;
  if (packed == 0) {
    if (size > bufferSize_) return;
    std::memset(buffer1_, 0, size);
  } else {
    n = BlockDecode(data, packed, flags, width, height, buffer1_, bufferSize_);
    if (n == 0) {
      QtlLogText("\nKXDIBS CHGEX2 FAILURE: Unpacking failed!");
      return;
    }
  }
  if (flags & kKxDibCachedDelta) {
    if (!tempBuffer_) {
      QtlLogText("\nKXDIBS CHGEX2 FAILURE: m_TempBuf missing!\n");
      return;
    }
    std::uint32_t kind = 0;
    const std::uint32_t m = LookUp(cached, 0, tempBuffer_, tempSize_, &kind, nullptr);
    if (m == 0) {
      QtlLogPrintf("\nKXDIBS CHGEX2 FAILURE: NOTINCACHE(%u)!\n", cached);
      return;
    }
    std::memcpy(buffer3_, tempBuffer_, m);
    const std::uint32_t d =
        BlockDecode(buffer3_, m, static_cast<std::uint8_t>(kind), 0, 0, tempBuffer_, tempSize_);
    if (d == 0) QtlLogText("\nKXDIBS CHGEX2 WARNING: Unpacking cached entry\n");
    else if (d != n)
      QtlLogPrintf("\nKXDIBS CHGEX2 WARNING: Cache entry %u unpacked to %u!=%u bytes in delta\n",
                   cached, d, n);
    const std::uint32_t common = std::min(d, n);
    for (std::uint32_t i = 0; i < common; ++i)
      buffer1_[i] = static_cast<std::uint8_t>(buffer1_[i] + tempBuffer_[i]);
  }
  if (!buffer2_) {
    QtlLogText("\nKXDIBS CHGEX2 FAILURE: Buffer2() missing!\n");
    return;
  }
  if (flags & kKxDibScreenDelta)
    for (std::uint32_t i = 0; i < n; ++i)
      buffer1_[i] = static_cast<std::uint8_t>(buffer1_[i] + buffer2_[i]);

  ClearPadding(buffer1_, x, y, width, height);
  if (delta) std::memcpy(buffer2_, buffer1_, n);
  if (width == s.blockWidth && height == s.blockHeight) {
    KxDibBlock out;
    out.pixels = buffer1_;
    out.column = static_cast<std::uint16_t>(x);
    out.row = static_cast<std::uint16_t>(y);
    out.width = static_cast<std::uint16_t>(width);
    out.height = static_cast<std::uint16_t>(height);
    OutputBlock(out);
  }
  if (!delta) return;
  // The Host keeps the result, not the delta, under a number of its own: re-pack it the way
  // the Host does so that both caches hold the same bytes (mode-4 keys are their checksum).
  for (std::uint32_t r = height; r-- > 1;)
    for (std::uint32_t i = 0; i < rowBytes; ++i) buffer2_[r * rowBytes + i] ^= buffer2_[(r - 1) * rowBytes + i];
  std::uint16_t m = 0;
  if (!PackA(FamilyMethod(s.compressMode), buffer3_, &m, bufferSize_, buffer2_,
             static_cast<std::uint16_t>(n))) {
    QtlLogText("\nKXDIBS CHGEX2 FAILURE: Repacking for cache failed A\n");
    return;
  }
  if (m == 0) {
    QtlLogText("\nKXDIBS CHGEX2 FAILURE: Repacking for cache failed B\n");
    return;
  }
  cache_.Add((flags & kKxDibSubBlock) | kKxDibStateA, 0, buffer3_, m);
}

// ---- the derived layer ----

KxDibSink::~KxDibSink() = default;

std::uint8_t KxDibSink::Start() {
  std::uint8_t result = KxDib::Start();
  if (result != kKxDibStarted) return result;
  currentBlockWidth_ = settings_.blockWidth;
  currentBlockHeight_ = settings_.blockHeight;
  if (enhanced2_) {
    buffer2_ = AllocBuffer(bufferSize_);
    if (!buffer2_) {
      Stop();
      QtlLogText("KxDibErrorBuffer");
      return kKxDibNoBuffer;
    }
  }
  return kKxDibStarted;
}

void KxDibSink::OutputBlock(const KxDibBlock& block) { BlockSink(block); }

void KxDibSink::BlockSink(const KxDibBlock&) {}
