#include "lib/base/kx_block_packer.h"

#include <turbojpeg.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "lib/base/kx_qlz.h"
#include "lib/base/os_heap.h"
#include "lib/base/qtl_trace.h"

namespace {

using Byte = std::uint8_t;

constexpr std::uint32_t Up8(std::uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

// The header at the start of the caller's block. It holds addresses, so it is wider than
// the 72 bytes a 32-bit build reserves; KxPackBufferSize accounts for its real size.
struct KxPackContext {
  std::uint16_t marker;
  std::uint16_t stateSize;
  std::uint16_t payloadSize;
  std::uint8_t quality;
  std::uint8_t bottomUp;
  KxCompressState* savedState;
  Byte* buffer;
  KxPackCallback enter;
  KxPackCallback leave;
  void* argument;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t pitch;
  std::uint32_t pixelSize;
  std::uint32_t decompressFlags;  // 1 BGR, 2 bottom-up
  tjhandle compressor;
  tjhandle decompressor;
  KxQlzDecompressState* qlzDecompress;
  KxQlzState* qlzCompress;
  // The JPEG coder writes into a buffer of its worst-case size; this one is made on first
  // need when the destination is smaller.
  Byte* jpegScratch;
  unsigned long jpegScratchSize;
};

namespace {

constexpr std::uint32_t kHeaderBytes = Up8(sizeof(KxPackContext));
constexpr std::uint32_t kStateBytes = Up8(sizeof(KxCompressState));
constexpr std::uint32_t kGuardBytes = Up8(4);

// Process-wide statistics of the QuickLZ, chain-with-QuickLZ and JPEG modes.
std::atomic<std::uint32_t> g_totalIn{0};
std::atomic<std::uint32_t> g_totalOut{0};

constexpr std::uint16_t kMaxLength = 0xFFFF;

bool Valid(const KxPackContext* c) { return c && c->marker == kKxPackMarker; }

std::uint32_t BlockSize(const KxPackContext* c) { return KxPackBufferSize(c->payloadSize); }

Byte* Guard1(KxPackContext* c) { return c->buffer + Up8(c->payloadSize); }
Byte* Guard2(KxPackContext* c) {
  return reinterpret_cast<Byte*>(c) + BlockSize(c) - 4;
}

void WriteGuards(KxPackContext* c) {
  std::memcpy(Guard1(c), &kKxPackGuard, 4);
  std::memcpy(Guard2(c), &kKxPackGuard, 4);
}

bool Guard2Intact(KxPackContext* c) { return std::memcmp(Guard2(c), &kKxPackGuard, 4) == 0; }

// Around every use of the context's shared parts.
class Bracket {
 public:
  explicit Bracket(KxPackContext* c) : c_(c) {
    if (c_->enter) c_->enter(c_->argument);
  }
  ~Bracket() {
    if (c_->leave) c_->leave(c_->argument);
  }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

 private:
  KxPackContext* c_;
};

// Destination and source share bytes: the data must go through a buffer of the context.
bool InPlace(const void* destination, std::uint16_t capacity, const void* source,
             std::uint16_t length) {
  if (destination == source) return true;
  const auto d = reinterpret_cast<std::uintptr_t>(destination);
  const auto s = reinterpret_cast<std::uintptr_t>(source);
  return capacity != 0 && length != 0 && d < s + length && s < d + capacity;
}

struct Call {
  KxPackContext* c;
  KxCompressState* state;
  Byte* dst;
  std::uint16_t cap;
  const Byte* src;
  std::uint16_t srcLength;
  bool inPlace;
  std::uint16_t* result;  // never null here
};

// ---- Own-codec modes ---------------------------------------------------------------------

struct Chain {
  std::uint8_t count;
  std::uint8_t pack[3];
  std::uint8_t unpack[3];
};

bool ChainOf(std::uint32_t mode, Chain* chain) {
  switch (mode) {
    case 1: *chain = {1, {0}, {0}}; return true;
    case 2: *chain = {1, {1}, {1}}; return true;
    case 3: *chain = {2, {1, 7}, {7, 1}}; return true;
    case 4: *chain = {2, {2, 7}, {7, 2}}; return true;
    case 5: *chain = {1, {2}, {2}}; return true;
    case 7: *chain = {1, {7}, {7}}; return true;
    case 10: *chain = {1, {20}, {20}}; return true;
    case 12: *chain = {2, {20, 1}, {1, 20}}; return true;
    case 13: *chain = {3, {20, 1, 7}, {7, 1, 20}}; return true;
    default: return false;
  }
}

using CodecFn = bool (*)(KxCompressState*, int, void*, std::uint16_t*, std::uint16_t, const void*,
                         std::uint16_t);

// Puts the caller's codec state back when a chain fails after a stage that moved it, so a
// failed block leaves sender and receiver in step.
class StateKeeper {
 public:
  StateKeeper(KxPackContext* c, KxCompressState* state) : c_(c), state_(state) {
    if (state_) std::memcpy(static_cast<void*>(c_->savedState), state_, sizeof *state_);
  }
  void Restore() {
    if (state_) std::memcpy(static_cast<void*>(state_), c_->savedState, sizeof *state_);
  }

 private:
  KxPackContext* c_;
  KxCompressState* state_;
};

bool OwnCodec(const Call& k, const Chain& chain, bool pack) {
  const CodecFn run = pack ? KxCompress : KxDecompress;
  const std::uint8_t* m = pack ? chain.pack : chain.unpack;
  KxPackContext* c = k.c;
  Byte* tmp = c->buffer;
  const std::uint16_t room = c->payloadSize;
  std::uint16_t mid = 0;
  std::uint16_t mid2 = 0;

  if (chain.count == 1) {
    if (!k.inPlace) return run(k.state, m[0], k.dst, k.result, k.cap, k.src, k.srcLength);
    if (m[0] == 0 && k.dst == k.src) {
      if (k.srcLength > k.cap) return false;
      *k.result = k.srcLength;
      return true;
    }
    Bracket b(c);
    return KxCompress(nullptr, 0, tmp, &mid, room, k.src, k.srcLength) &&
           run(k.state, m[0], k.dst, k.result, k.cap, tmp, mid);
  }

  Bracket b(c);
  if (chain.count == 2) {
    // Unpacking a chain that starts with the adaptive method moves the state first.
    const bool keep = !pack && m[0] == 7;
    StateKeeper keeper(c, keep ? k.state : nullptr);
    if (!run(k.state, m[0], tmp, &mid, room, k.src, k.srcLength)) return false;
    if (run(k.state, m[1], k.dst, k.result, k.cap, tmp, mid)) return true;
    keeper.Restore();
    return false;
  }

  // Three stages. In place the last one lands in the temporary buffer and is copied out.
  StateKeeper keeper(c, k.state);
  bool ok;
  if (!k.inPlace) {
    ok = run(k.state, m[0], k.dst, &mid, k.cap, k.src, k.srcLength);
    // Unpacking passes the first stage's result through the temporary buffer; a block
    // whose middle result a context of this size cannot hold would be lost at the peer.
    if (ok && pack && mid > room) {
      QtlLogPrintf(" kxpackbf: tmp overrun %u/%u while packing", mid, room);
      return false;
    }
    ok = ok && run(k.state, m[1], tmp, &mid2, room, k.dst, mid) &&
         run(k.state, m[2], k.dst, k.result, k.cap, tmp, mid2);
  } else {
    std::uint16_t mid3 = 0;
    ok = run(k.state, m[0], tmp, &mid, room, k.src, k.srcLength) &&
         run(k.state, m[1], k.dst, &mid2, k.cap, tmp, mid) &&
         run(k.state, m[2], tmp, &mid3, room, k.dst, mid2) &&
         KxCompress(nullptr, 0, k.dst, k.result, k.cap, tmp, mid3);
  }
  if (!ok) keeper.Restore();
  return ok;
}

// ---- QuickLZ -----------------------------------------------------------------------------

template <typename T>
T* StateOf(T*& slot) {
  if (!slot) slot = static_cast<T*>(OsHeapAlloc1(sizeof(T)));  // zero-filled
  return slot;
}

bool QlzPack(const Call& k) {
  KxPackContext* c = k.c;
  // Nothing to pack gives nothing, and unpacks to nothing.
  if (k.srcLength == 0) return true;
  const std::uint32_t needed = k.srcLength + kKxQlzMaxExpansion;
  const std::uint32_t room = k.inPlace ? c->payloadSize : k.cap;
  if (room < needed) {
    QtlLogPrintf(k.inPlace ? " kxpackbf: qlz tmp overrun %i/" : " kxpackbf: qlz out overrun %i/",
                 needed);
    QtlLogPrintf("%i while packing", room);
    return false;
  }
  Bracket b(c);
  KxQlzState* state = StateOf(c->qlzCompress);
  if (!state) return false;
  std::uint32_t length;
  if (!k.inPlace) {
    length = KxQlzCompress(k.src, k.dst, k.srcLength, state);
  } else {
    length = KxQlzCompress(k.src, c->buffer, k.srcLength, state);
    // The block may be longer than the source it replaces.
    if (length > k.cap) {
      QtlLogPrintf(" kxpackbf: qlz out overrun %i/", length);
      QtlLogPrintf("%i while packing", k.cap);
      return false;
    }
    std::memcpy(k.dst, c->buffer, length);
  }
  g_totalIn.fetch_add(k.srcLength, std::memory_order_relaxed);
  g_totalOut.fetch_add(length, std::memory_order_relaxed);
  *k.result = static_cast<std::uint16_t>(length);
  return true;
}

// Checks a QuickLZ source as both unpacking modes do; `name` is "qlz" or "zeroqlz".
bool QlzSourceUsable(const Call& k, const char* name, KxQlzHeader* header) {
  if (k.srcLength < 9) {
    char format[64];
    std::snprintf(format, sizeof format, " kxpackbf: %s source ?/%%u while unpacking: ", name);
    QtlLogPrintfHex(k.src, k.srcLength, format, k.srcLength);
    return false;
  }
  KxQlzReadHeader(k.src, k.srcLength, header);
  if (header->blockSize > k.srcLength) {
    char format[64];
    if (k.srcLength < 20) {
      std::snprintf(format, sizeof format, " kxpackbf: %s source %%Iu/%%u while unpacking: ",
                    name);
      QtlLogPrintfHex(k.src, k.srcLength, format, header->blockSize, k.srcLength);
    } else {
      std::snprintf(format, sizeof format, " kxpackbf: %s source %%Iu/%%u while unpacking",
                    name);
      QtlLogPrintf(format, header->blockSize, k.srcLength);
    }
    return false;
  }
  return true;
}

bool QlzUnpack(const Call& k) {
  KxPackContext* c = k.c;
  if (k.srcLength == 0) return true;
  KxQlzHeader header;
  if (!QlzSourceUsable(k, "qlz", &header)) return false;
  if (header.originalSize > k.cap) {
    QtlLogPrintf(" kxpackbf: qlz out overrun %Iu/%u while unpacking", header.originalSize, k.cap);
    return false;
  }
  if (k.inPlace && header.originalSize > c->payloadSize) {
    QtlLogPrintf(" kxpackbfCmn: qlz tmp overrun %Iu/%u while unpacking", header.originalSize,
                 c->payloadSize);
    return false;
  }
  Bracket b(c);
  KxQlzDecompressState* state = StateOf(c->qlzDecompress);
  if (!state) return false;
  Byte* out = k.inPlace ? c->buffer : k.dst;
  const std::uint32_t length = KxQlzDecompress(k.src, k.srcLength, out,
                                               k.inPlace ? c->payloadSize : k.cap, state);
  if (length == 0) return false;
  if (k.inPlace) std::memcpy(k.dst, c->buffer, length);
  *k.result = static_cast<std::uint16_t>(length);
  return true;
}

bool ZeroQlzPack(const Call& k) {
  KxPackContext* c = k.c;
  const std::uint32_t needed = k.srcLength + 4u;
  if (c->payloadSize < needed) {
    QtlLogPrintf(" kxpackbf: KXPackModeZR8 tmp overrun %i/", needed);
    QtlLogPrintf("%i while packing", c->payloadSize);
    return false;
  }
  Bracket b(c);
  std::uint16_t mid = 0;
  if (!KxCompress(nullptr, 20, c->buffer, &mid, c->payloadSize, k.src, k.srcLength)) return false;
  const std::uint32_t room = mid + kKxQlzMaxExpansion;
  if (k.cap < room) {
    QtlLogPrintf(" kxpackbf: qlz tmp->out overrun %i/", room);
    QtlLogPrintf("%i while packing", k.cap);
    return false;
  }
  KxQlzState* state = StateOf(c->qlzCompress);
  if (!state) return false;
  const std::uint32_t length = KxQlzCompress(c->buffer, k.dst, mid, state);
  g_totalIn.fetch_add(k.srcLength, std::memory_order_relaxed);
  g_totalOut.fetch_add(length, std::memory_order_relaxed);
  *k.result = static_cast<std::uint16_t>(length);
  return true;
}

bool ZeroQlzUnpack(const Call& k) {
  KxPackContext* c = k.c;
  KxQlzHeader header;
  if (!QlzSourceUsable(k, "zeroqlz", &header)) return false;
  if (header.originalSize > c->payloadSize) {
    QtlLogPrintf(" kxpackbf: zeroqlz tmp overrun %Iu/%u while unpacking", header.originalSize,
                 c->payloadSize);
    return false;
  }
  Bracket b(c);
  KxQlzDecompressState* state = StateOf(c->qlzDecompress);
  if (!state) return false;
  const std::uint32_t mid = KxQlzDecompress(k.src, k.srcLength, c->buffer, c->payloadSize, state);
  if (mid == 0) return false;
  // An empty block restores to an empty result, which is a success.
  return KxDecompress(nullptr, 20, k.dst, k.result, k.cap, c->buffer,
                      static_cast<std::uint16_t>(mid));
}

// ---- JPEG --------------------------------------------------------------------------------

int PixelFormat(std::uint32_t pixelSize, bool bgr) {
  switch (pixelSize) {
    case 1: return TJPF_GRAY;
    case 3: return bgr ? TJPF_BGR : TJPF_RGB;
    case 4: return bgr ? TJPF_BGRX : TJPF_RGBX;
    default: return -1;
  }
}

// The image's bytes (pitch * height) when the geometry is usable, else 0 with a trace.
std::uint32_t ImageBytes(const KxPackContext* c, const char* direction) {
  const std::uint64_t row = std::uint64_t{c->width} * c->pixelSize;
  const std::uint64_t pitch = c->pitch ? c->pitch : row;
  const std::uint64_t bytes = pitch * c->height;
  if (PixelFormat(c->pixelSize, false) < 0 || c->width == 0 || c->height == 0 || pitch < row ||
      bytes > kMaxLength) {
    QtlLogPrintf(" kxpackbf: jpeg geometry %ux%u pitch %u pixel %u unusable while %s", c->width,
                 c->height, c->pitch, c->pixelSize, direction);
    return 0;
  }
  return static_cast<std::uint32_t>(bytes);
}

// The frame size from a JPEG's start-of-frame marker. A scan of the marker segments is
// enough here (the decoder parses the stream itself); a full header parse would cost a
// noticeable part of decoding a small block.
bool JpegFrameSize(const Byte* p, std::size_t n, std::uint32_t* width, std::uint32_t* height) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  std::size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const Byte marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
      i += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // end or scan before any frame
    const std::size_t length = static_cast<std::size_t>(p[i + 2]) << 8 | p[i + 3];
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (length < 7 || i + 9 > n) return false;
      *height = static_cast<std::uint32_t>(p[i + 5]) << 8 | p[i + 6];
      *width = static_cast<std::uint32_t>(p[i + 7]) << 8 | p[i + 8];
      return true;
    }
    i += 2 + length;
  }
  return false;
}

bool JpegPack(const Call& k) {
  KxPackContext* c = k.c;
  if (!c->compressor) return true;
  const std::uint32_t image = ImageBytes(c, "packing");
  if (image == 0) return false;
  if (image > k.srcLength) {
    QtlLogPrintf(" kxpackbf: jpeg source %u/%u while packing", image, k.srcLength);
    return false;
  }
  Bracket b(c);
  const int width = static_cast<int>(c->width);
  const int height = static_cast<int>(c->height);
  const unsigned long worstCase = tjBufSize(width, height, TJSAMP_444);
  // The coder is given a buffer of its worst-case size and told never to grow it; when the
  // destination is smaller, the image goes through the scratch buffer and is copied out
  // only when it fits.
  const bool direct = !k.inPlace && k.cap >= worstCase;
  Byte* out = k.dst;
  if (!direct) {
    if (c->jpegScratchSize < worstCase) {
      tjFree(c->jpegScratch);
      c->jpegScratch = tjAlloc(static_cast<int>(worstCase));
      c->jpegScratchSize = c->jpegScratch ? worstCase : 0;
      if (!c->jpegScratch) {
        QtlLogPrintf(" kxpackbf: jpeg buffer of %u bytes not available while packing",
                     static_cast<std::uint32_t>(worstCase));
        return false;
      }
    }
    out = c->jpegScratch;
  }
  unsigned long size = worstCase;
  if (tjCompress2(c->compressor, k.src, width, static_cast<int>(c->pitch), height,
                  PixelFormat(c->pixelSize, false), &out, &size, TJSAMP_444, c->quality,
                  TJFLAG_NOREALLOC) != 0) {
    QtlLogText2("tjCompress failed: ", tjGetErrorStr2(c->compressor));
    return false;
  }
  if (size > k.cap) {
    QtlLogPrintf(" kxpackbf: jpeg out overrun %u/%u while packing",
                 static_cast<std::uint32_t>(size), k.cap);
    return false;
  }
  if (!direct) std::memcpy(k.dst, out, size);
  g_totalIn.fetch_add(image, std::memory_order_relaxed);
  g_totalOut.fetch_add(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
  *k.result = static_cast<std::uint16_t>(size);
  return true;
}

bool JpegUnpack(const Call& k) {
  KxPackContext* c = k.c;
  if (!c->decompressor) return true;
  const std::uint32_t image = ImageBytes(c, "unpacking");
  if (image == 0) return false;
  if (image > k.cap) {
    QtlLogPrintf(" kxpackbf: jpeg out overrun %u/%u while unpacking", image, k.cap);
    return false;
  }
  Bracket b(c);
  const Byte* jpeg = k.src;
  if (k.inPlace) {
    if (k.srcLength > c->payloadSize) {
      QtlLogPrintf(" kxpackbf: jpeg tmp overrun %u/%u while unpacking", k.srcLength,
                   c->payloadSize);
      return false;
    }
    std::memcpy(c->buffer, k.src, k.srcLength);
    jpeg = c->buffer;
  }
  // An image of another size would be scaled or only partly written: refuse it.
  std::uint32_t jpegWidth = 0;
  std::uint32_t jpegHeight = 0;
  if (!JpegFrameSize(jpeg, k.srcLength, &jpegWidth, &jpegHeight)) {
    QtlLogPrintf(" kxpackbf: jpeg header unreadable while unpacking");
    return false;
  }
  if (jpegWidth != c->width || jpegHeight != c->height) {
    QtlLogPrintf(" kxpackbf: jpeg image %ux%u for %ux%u while unpacking", jpegWidth, jpegHeight,
                 c->width, c->height);
    return false;
  }
  if (tjDecompress2(c->decompressor, jpeg, k.srcLength, k.dst, static_cast<int>(c->width),
                    static_cast<int>(c->pitch), static_cast<int>(c->height),
                    PixelFormat(c->pixelSize, (c->decompressFlags & 1) != 0),
                    static_cast<int>(c->decompressFlags & TJFLAG_BOTTOMUP)) != 0) {
    QtlLogText2("tjDecompress failed: ", tjGetErrorStr2(c->decompressor));
    return false;
  }
  *k.result = static_cast<std::uint16_t>(image);
  return true;
}

// ---- Frame -------------------------------------------------------------------------------

bool Frame(bool pack, KxPackContext* c, KxCompressState* state, std::uint32_t mode,
           void* destination, std::uint16_t* resultLength, std::uint16_t capacity,
           const void* source, std::uint16_t sourceLength) {
  if (resultLength) *resultLength = 0;
  if (!Valid(c)) return false;
  if ((!destination && capacity != 0) || (!source && sourceLength != 0)) return false;
  WriteGuards(c);

  static Byte empty[1];
  std::uint16_t length = 0;
  Call k{c,
         state,
         destination ? static_cast<Byte*>(destination) : empty,
         capacity,
         source ? static_cast<const Byte*>(source) : empty,
         sourceLength,
         destination && source && InPlace(destination, capacity, source, sourceLength),
         &length};
  const std::uint32_t m = mode & 0xFF;
  bool ok;
  Chain chain;
  if (ChainOf(m, &chain)) {
    ok = OwnCodec(k, chain, pack);
  } else if (m == kKxPackQlz) {
    ok = pack ? QlzPack(k) : QlzUnpack(k);
  } else if (m == kKxPackZeroQlz) {
    ok = pack ? ZeroQlzPack(k) : ZeroQlzUnpack(k);
  } else if (m == kKxPackJpeg) {
    ok = pack ? JpegPack(k) : JpegUnpack(k);
  } else {
    ok = false;
  }

  if (!Guard2Intact(c)) {
    QtlLogPrintf(pack ? " kxpackbf: lax buffer size=%i+2000 overrun while packing"
                      : " kxpackbf: lax buffer size=%i+2000 overrun while unpacking",
                 c->payloadSize);
    ok = false;
  }
  if (!ok) length = 0;
  if (resultLength) *resultLength = length;
  return ok;
}

}  // namespace

std::uint32_t KxPackBufferSize(std::uint16_t payloadSize) {
  return kStateBytes + Up8(payloadSize) + kHeaderBytes + kGuardBytes + kKxPackSlack;
}

KxPackContext* KxPackInit(void* block, std::uint16_t payloadSize, KxPackCallback enter,
                          KxPackCallback leave, void* argument) {
  if (!block || reinterpret_cast<std::uintptr_t>(block) % 8 != 0) return nullptr;
  auto* bytes = static_cast<Byte*>(block);
  std::memset(block, 0, kHeaderBytes);
  auto* c = static_cast<KxPackContext*>(block);
  c->marker = kKxPackMarker;
  c->stateSize = KxCompressWorkSize();
  c->payloadSize = payloadSize;
  c->savedState = reinterpret_cast<KxCompressState*>(bytes + kHeaderBytes);
  c->buffer = bytes + kHeaderBytes + kStateBytes;
  if (enter && leave) {
    c->enter = enter;
    c->leave = leave;
    c->argument = argument;
  }
  g_totalIn.store(0, std::memory_order_relaxed);
  g_totalOut.store(0, std::memory_order_relaxed);
  WriteGuards(c);
  return c;
}

void* KxPackBuffer(KxPackContext* context) {
  if (!Valid(context)) return nullptr;
  WriteGuards(context);
  return context->buffer;
}

void KxPackJpegSetup(KxPackContext* c, std::uint8_t quality, std::uint32_t width,
                     std::uint32_t height, std::uint32_t pitch, std::uint32_t pixelSize,
                     bool bottomUp, bool bgr) {
  if (!Valid(c)) return;
  c->quality = quality;
  c->width = width;
  c->height = height;
  c->pitch = pitch;
  c->pixelSize = pixelSize;
  c->bottomUp = bottomUp ? 1 : 0;
  c->decompressFlags = (bottomUp ? 3u : 0u) | (bgr ? 1u : 0u);
  if (quality <= 1) return;
  if (!c->compressor) {
    c->compressor = tjInitCompress();
    if (!c->compressor) QtlLogText2("tjCompressInit failed: ", tjGetErrorStr2(nullptr));
  }
  if (!c->decompressor) {
    c->decompressor = tjInitDecompress();
    if (!c->decompressor) QtlLogText2("tjDeCompressInit failed: ", tjGetErrorStr2(nullptr));
  }
}

bool KxPack(KxPackContext* context, KxCompressState* codecState, std::uint32_t mode,
            void* destination, std::uint16_t* resultLength, std::uint16_t capacity,
            const void* source, std::uint16_t sourceLength) {
  return Frame(true, context, codecState, mode, destination, resultLength, capacity, source,
               sourceLength);
}

bool KxUnpack(KxPackContext* context, KxCompressState* codecState, std::uint32_t mode,
              void* destination, std::uint16_t* resultLength, std::uint16_t capacity,
              const void* source, std::uint16_t sourceLength) {
  return Frame(false, context, codecState, mode, destination, resultLength, capacity, source,
               sourceLength);
}

void KxPackClose(KxPackContext* c) {
  if (!Valid(c)) return;
  OsHeapFreeAndClear(&c->qlzDecompress);
  OsHeapFreeAndClear(&c->qlzCompress);
  if (c->compressor) tjDestroy(c->compressor);
  if (c->decompressor) tjDestroy(c->decompressor);
  c->compressor = nullptr;
  c->decompressor = nullptr;
  tjFree(c->jpegScratch);
  c->jpegScratch = nullptr;
  c->jpegScratchSize = 0;
  const std::uint32_t in = g_totalIn.load(std::memory_order_relaxed);
  const std::uint32_t out = g_totalOut.load(std::memory_order_relaxed);
  if (out == 0) {
    QtlLogPrintf("\r\nPackFactor: Div0! ");
  } else {
    QtlLogPrintf("\r\nPackFactor: %u ", in / out);
  }
}
