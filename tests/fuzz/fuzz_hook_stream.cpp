// The hook-mode renderer fed whatever drawing-command buffers a Host sends: every opcode,
// nested packed streams, packed records and tiles. What must hold:
// - nothing is read outside a buffer (each is an exact-size copy) and nothing written
//   outside the renderer's own memory (the sanitizers see both);
// - a read of the queue never gives more than was offered, and whole records only;
// - each buffer leaves the interpreter idle and the drawing batch closed;
// - a stream unpacker never holds more than its buffer;
// - no drawing object is left behind once the renderer is closed and its screen gone.
//
// Input: an input that begins with opcode 31 is one buffer as the Host sends it (the test
// Host's scenes are seeds of that form), drawn with a window of the Host's size. Otherwise
// byte 0 chooses a window context (bit 0), a window of the Host's size or a fixed one
// (bit 1, a scaled view), and whether a seed is mutated (bit 7: byte 1 picks the seed, then
// (offset low, offset high, value) triples change it). The rest, or the mutated seed, is a
// list of buffers, each a 16-bit length and its bytes (a length past the end takes what is
// left).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QGuiApplication>

#include "fuzz_check.h"
#include "lib/remotecontrol/hook/hook_stream.h"
#include "platform/gdi/gdi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct W {
  Bytes b;
  W& U8(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  W& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  W& U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
  W& Add(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

Bytes Init(std::uint16_t w, std::uint16_t h, std::int32_t colours, bool tiles) {
  W r;
  r.U8(31).U16(9).U16(w).U16(h).U32(static_cast<std::uint32_t>(colours)).U16(tiles ? 0x80 : 0);
  if (tiles) {
    r.U16(4096);
    for (int v : {8, 8, 4, 4, 8, 4, 4, 4}) r.U8(v);
    for (int v : {8, 8, 8, 8, 8, 8, 4, 4}) r.U8(v);
  }
  return r.b;
}

// One unit as opcode-30 fragments of `fragment` bytes, unpacked by `method`.
Bytes Nested(const Bytes& unit, std::size_t fragment, int method) {
  W r;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(fragment, unit.size() - at);
    r.U8(30);
    if (first) r.U16(0xFF00 | static_cast<std::uint32_t>(method));
    r.U16(static_cast<std::uint32_t>(n) | (at + n < unit.size() ? 0x8000 : 0));
    r.b.insert(r.b.end(), unit.begin() + static_cast<long>(at), unit.begin() + static_cast<long>(at + n));
    at += n;
    first = false;
  } while (at < unit.size());
  return r.b;
}

// Literal groups of `unit`-byte values, as the run methods read them.
Bytes Literals(const Bytes& data, std::size_t unit) {
  Bytes out;
  const std::size_t units = data.size() / unit;
  for (std::size_t at = 0; at < units;) {
    const std::size_t n = std::min<std::size_t>(255, units - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(0);
    out.insert(out.end(), unit, 0);
    out.insert(out.end(), data.begin() + static_cast<long>(at * unit),
               data.begin() + static_cast<long>((at + n) * unit));
    at += n;
  }
  return out;
}

Bytes Framed(const std::vector<Bytes>& buffers) {
  W r;
  for (const Bytes& b : buffers) r.U16(static_cast<std::uint32_t>(b.size())).Add(b);
  return r.b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Bytes> MakeSeeds() {
  const Bytes init = Init(320, 240, 1 << 24, true);
  // A solid fill (raster 0xF0, red brush), pixels, palette, saved bits.
  const Bytes fill = W().U8(7).U16(0x0095).U8(0xF0).U8(0).U8(255).U8(0).U8(0).U8(0)
                         .U32(10 | (20u << 16)).U32(30 | (40u << 16)).b;
  const Bytes pixel = W().U8(2).U16(0x000F).U16(5).U16(6).U8(1).U8(2).U8(3).U8(13).b;
  const Bytes palette = W().U8(6).U8(0).U8(3).Add(Bytes(12, 0x40)).b;
  const Bytes save = W().U8(1).U16(1).U16(10).U16(10).U16(20).U16(15).b;
  const Bytes restore = W().U8(1).U16(2).b;
  // A cached 8 x 8 24-bit source copied to the screen: descriptor, then its pixels raw, or
  // as tiles (4 of 4 x 4 through the tile cache).
  const Bytes source = W().U8(7).U16(0x0001 | 0x0004 | 0x0020 | 0x0200 | 0x0800).U8(0xCC).U8(0x81)
                           .U32(8 | (8u << 16)).U16(6).U32(50 | (60u << 16)).b;
  const Bytes pixels = W().U8(24).U16(192).Add(Bytes(192, 0x7E)).b;
  Bytes tiles(192);
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes packedTiles = Literals(tiles, 3);
  const Bytes indices = W().U8(4).U8(0).U16(0).U16(0x8001).U16(1).U16(1).U16(1).b;
  const Bytes tileRecord = W().U8(5).U16(0x8000 | static_cast<std::uint32_t>(packedTiles.size()))
                               .Add(packedTiles).U16(static_cast<std::uint32_t>(indices.size())).Add(indices).b;
  // Slot filling without a transfer, and cached tiles placed without new contents.
  const Bytes slotFill = W().U8(5).U16(0x8000 | static_cast<std::uint32_t>(Literals(Bytes(128, 9), 1).size()))
                             .Add(Literals(Bytes(128, 9), 1)).U16(8).U8(2).U8(0).U16(0).U16(0x8003).U16(2).b;
  const Bytes cached = W().U8(4).U8(0).U16(0).U16(3).U16(2).U16(0xFFFE).U16(2).b;
  const Bytes placeOnly = W().U8(5).U16(static_cast<std::uint32_t>(cached.size())).Add(cached).b;
  // A horizontal gradient over a rectangle.
  const Bytes gradient = W().U8(20).U16(0x3207).U16(0).U16(0).U16(100).U16(50).U8(2)
                             .U16(0xFF00).U16(0).U16(0).U32(100 | (50u << 16)).U16(0).U16(0).U16(0xFF00)
                             .U8(2).U8(0).U8(1).b;
  const Bytes drawing = Cat({fill, {0xF8}, pixel, palette, save, restore, {0, 0xFF}, gradient});

  std::vector<Bytes> seeds;
  seeds.push_back(Framed({init, drawing}));
  seeds.push_back(Framed({Cat({init, source}), pixels, fill}));
  seeds.push_back(Framed({init, Cat({source, tileRecord}), placeOnly}));
  seeds.push_back(Framed({Cat({init, slotFill, source, placeOnly})}));
  for (int method : {0, 2, 5, 6}) {
    const Bytes unit = method == 5 ? Literals(drawing, 1) : method == 0 ? drawing : Literals(drawing, 2);
    seeds.push_back(Framed({init, Cat({pixel, Nested(unit, 7, method), fill}), Nested(unit, 4000, method)}));
  }
  // Nesting refused, oversized units, skip records and check bytes.
  seeds.push_back(Framed({init, Nested(Cat({pixel, Nested(fill, 100, 0), fill}), 50, 0)}));
  seeds.push_back(Framed({init, Cat({Nested(Bytes(9000, 0), 3000, 0), fill})}));
  seeds.push_back(Framed({Cat({{0, 25, 3, 0, 1, 2, 3}, init, {0xE0}, fill, {0xF8, 0}})}));
  seeds.push_back(Framed({Init(64, 48, 2, false), fill, Init(64, 48, -256, false), palette, fill}));
  return seeds;
}

// The client's part, as the renderer's call-backs see it: a screen bitmap in the Host's
// size (small sizes only, so that inputs stay cheap) and a window.
struct Host {
  HDC window = nullptr;
  HBITMAP windowBitmap = nullptr;
  HGDIOBJ windowOld = nullptr;
  HBITMAP screen = nullptr;
  bool fixedWindow = false;
};
Host* gHost = nullptr;

void UpdSess(QddhHookParams* block, std::uint32_t code) {
  if (code != kQddhNotifyHostScreen || gHost == nullptr) return;
  if (block->hostBitmap != nullptr) {
    HBITMAP old = block->hostBitmap;
    block->hostBitmap = nullptr;
    QddhNotify(block, kQddhNotifyBitmap);
    DeleteObject(old);
    gHost->screen = nullptr;
  }
  const std::uint64_t pixels = std::uint64_t{block->hostWidth} * block->hostHeight;
  if (pixels == 0 || pixels > 1024 * 768 || block->hostColors == 0) return;
  block->viewRight = static_cast<std::int32_t>(block->hostWidth);
  block->viewBottom = static_cast<std::int32_t>(block->hostHeight);
  if (!gHost->fixedWindow) {
    block->windowWidth = block->viewRight;
    block->windowHeight = block->viewBottom;
  }
  gHost->screen = block->hostColors == 2
                      ? CreateBitmap(static_cast<int>(block->hostWidth), static_cast<int>(block->hostHeight), 1, 1, nullptr)
                      : CreateBitmap(static_cast<int>(block->hostWidth), static_cast<int>(block->hostHeight), 1, 32, nullptr);
  block->hostBitmap = gHost->screen;
  QddhNotify(block, kQddhNotifyBitmap);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Kept for the process, as the Guest application keeps its own (opcode 8 draws text).
  static QGuiApplication* gui = new QGuiApplication(*argc, *argv);
  (void)gui;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Bytes> seeds = MakeSeeds();
  if (size == 0) return 0;
  std::uint8_t options = data[0];
  Bytes stream;
  if (options == 31) {
    options = 1;
    stream = Framed({Bytes(data, data + size)});
  } else if ((options & 0x80) != 0 && size >= 2) {
    stream = seeds[data[1] % seeds.size()];
    for (std::size_t i = 2; i + 3 <= size; i += 3) {
      const std::size_t at = (data[i] | (data[i + 1] << 8)) % stream.size();
      stream[at] = data[i + 2];
    }
  } else {
    stream.assign(data + 1, data + size);
  }

  const int before = pgr::gdi::LiveObjectCount();
  {
    Host host;
    host.fixedWindow = (options & 2) != 0;
    gHost = &host;
    QddhHookParams block;
    block.apiVersion = kQddhApiVersion;
    block.maxRequested = 4;
    block.memoryBudget = 8192u << 10;
    block.myUpdSess = &UpdSess;
    if ((options & 1) != 0) {
      host.window = CreateCompatibleDC(nullptr);
      host.windowBitmap = CreateBitmap(320, 240, 1, 32, nullptr);
      host.windowOld = SelectObject(host.window, host.windowBitmap);
    }
    block.windowWidth = 320;
    block.windowHeight = 240;
    const QddhStartResult started = QddhInitDisplay(block, &QddhMakeDrawing);
    FUZZ_CHECK(started.handle != nullptr);
    QddhHookParams* handle = started.handle;
    QddhContext* ctx = QddhContextOf(handle);
    Bytes out(5000);
    std::size_t at = 0;
    while (at < stream.size()) {
      std::size_t length = stream[at];
      if (at + 1 < stream.size()) length |= static_cast<std::size_t>(stream[at + 1]) << 8;
      at += 2;
      length = std::min(length, stream.size() > at ? stream.size() - at : 0);
      // An exact-size copy, so that a read past the buffer is a read past the block.
      std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length == 0 ? 1 : length]);
      if (length != 0) std::memcpy(copy.get(), stream.data() + at, length);
      at += length;
      handle->windowDC = host.window;
      handle->updateRegion = CreateRectRgn(0, 0, 0, 0);
      QddhInterpretEntry(handle, copy.get(), length);
      handle->windowDC = nullptr;
      DeleteObject(handle->updateRegion);
      handle->updateRegion = nullptr;
      FUZZ_CHECK(ctx->depth == 0);
      FUZZ_CHECK(ctx->nestedUnpacker.Filled() <= QddhUnpacker::kBufferSize);
      FUZZ_CHECK(ctx->bitmapUnpacker.Filled() <= QddhUnpacker::kBufferSize);
      const std::uint32_t offered = 1 + static_cast<std::uint32_t>(length % 4999);
      const std::uint32_t n = qddhSreadData(handle, out.data(), offered);
      FUZZ_CHECK(n <= offered);
      if (n != 0) FUZZ_CHECK(out[0] == 31 || out[0] == 7);
    }
    QddhNotify(handle, kQddhNotifyGreeting);
    QddhClose(handle);
    if (host.screen != nullptr) DeleteObject(host.screen);
    if (host.window != nullptr) {
      SelectObject(host.window, host.windowOld);
      DeleteObject(host.windowBitmap);
      DeleteDC(host.window);
    }
    gHost = nullptr;
  }
  FUZZ_CHECK(pgr::gdi::LiveObjectCount() == before);
  return 0;
}
