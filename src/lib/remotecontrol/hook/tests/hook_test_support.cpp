/*
 * Builds command records byte by byte and runs them through a renderer whose drawing half only
 * logs what it is asked to do. A Renderer starts the display with FakeDrawing::Make, Run feeds it
 * one buffer, and the opcode handlers below find the fake through the context and append to its
 * log. The call-back counters and the pointer to the newest fake are statics, so they are shared
 * by every Renderer in the process.
 */
#include "lib/remotecontrol/hook/tests/hook_test_support.h"

#include <algorithm>

namespace hook_test {

FakeDrawing* FakeDrawing::last = nullptr;
int Renderer::sendPosts = 0;
std::vector<std::uint32_t> Renderer::updSess;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Without tiles the record takes 11 bytes, or 13 in version 9, the one version that carries
// `flags`; in other versions the argument is dropped. Tile parameters add 18 bytes: the slot
// count, eight widths, then eight heights.
Bytes InitRecord(std::uint16_t version, std::uint16_t width, std::uint16_t height,
                 std::int32_t colours, std::uint16_t flags, const TileParams* tiles) {
  Writer w;
  w.U8(31).U16(version).U16(width).U16(height).U32(static_cast<std::uint32_t>(colours));
  if (version == 9) w.U16(flags);
  if (tiles != nullptr) {
    w.U16(tiles->slotCount);
    for (std::uint8_t v : tiles->widths) w.U8(v);
    for (std::uint8_t v : tiles->heights) w.U8(v);
  }
  return w.bytes;
}

Bytes NestedStream(const Bytes& unit, std::size_t fragment, int method) {
  Writer w;
  std::size_t at = 0;
  bool first = true;
  // Runs at least once, so an empty unit still yields one final fragment of length 0. `fragment`
  // must be above 0 for the loop to advance, and below 0x8000 because the top bit of the length
  // marks that more follows. A 10-byte unit cut at 4 gives lengths 0x8004, 0x8004 and 0x0002.
  do {
    const std::size_t n = std::min(fragment, unit.size() - at);
    const bool last = at + n == unit.size();
    w.U8(30);
    if (first && method >= 0) w.U16(0xFF00 | static_cast<std::uint32_t>(method));
    w.U16(static_cast<std::uint32_t>(n) | (last ? 0 : 0x8000));
    w.bytes.insert(w.bytes.end(), unit.begin() + static_cast<long>(at),
                   unit.begin() + static_cast<long>(at + n));
    at += n;
    first = false;
  } while (at < unit.size());
  return w.bytes;
}

Bytes Draw(std::uint16_t value) { return Writer().U8(2).U16(value).bytes; }

namespace {
bool DrawOp(QddhContext& ctx, QddhReader& in) {
  std::uint16_t v = 0;
  // A value cut short fails the record before anything is logged.
  if (!in.U16(v)) return false;
  FakeDrawing& fake = FakeDrawing::Of(ctx);
  // The prefix lets a test tell a draw made between BeginBatch and EndBatch from one made outside.
  fake.log.push_back((fake.depth > 0 ? "draw " : "draw-outside-batch ") + std::to_string(v));
  return true;
}
bool GlyphOp(QddhContext& ctx, QddhReader& in) {
  std::uint8_t v = 0;
  if (!in.U8(v)) return false;
  FakeDrawing::Of(ctx).log.push_back("glyph " + std::to_string(v));
  return true;
}
}  // namespace

std::unique_ptr<QddhDrawing> FakeDrawing::Make(QddhContext&) {
  auto fake = std::make_unique<FakeDrawing>();
  // Only borrowed: the caller owns the fake, and the next Make replaces this pointer.
  last = fake.get();
  return fake;
}

void FakeDrawing::InstallOpcodes(QddhOpcodeTable& table, bool full) {
  table.Set(18, &GlyphOp);
  if (full) table.Set(2, &DrawOp);
}

bool FakeDrawing::CacheDescriptor(int entry, std::uint8_t descriptor[12]) const {
  if (std::find(cached.begin(), cached.end(), entry) == cached.end()) return false;
  // The bytes count up from the entry and wrap at 256, so entry 250 gives 250 to 255 and then 0 to
  // 5.
  for (int i = 0; i < 12; ++i) descriptor[i] = static_cast<std::uint8_t>(entry + i);
  return true;
}

namespace {
QddhHookParams DefaultBlock() {
  QddhHookParams block;
  block.apiVersion = kQddhApiVersion;
  block.maxRequested = 4;
  block.bufferCount = 50;
  block.memoryBudget = 8192u << 10;
  // The call-backs capture nothing and have no Renderer to reach, hence the static counters.
  block.mySendPost = [](QddhHookParams*) { ++Renderer::sendPosts; };
  block.myUpdSess = [](QddhHookParams*, std::uint32_t code) { Renderer::updSess.push_back(code); };
  return block;
}
}  // namespace

Renderer::Renderer() : Renderer(DefaultBlock()) {}

Renderer::Renderer(const QddhHookParams& block) {
  // Cleared before the display starts, so that calls made during the start are counted. A second
  // Renderer also clears what the first one counted.
  sendPosts = 0;
  updSess.clear();
  const QddhStartResult started = QddhInitDisplay(block, &FakeDrawing::Make);
  handle = started.handle;
  error = started.error;
}

Renderer::~Renderer() { QddhClose(handle); }

void Renderer::Run(const Bytes& buffer) {
  // An exact-size copy: a read past the buffer is a read past an allocation.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[std::max<std::size_t>(buffer.size(), 1)]);
  std::copy(buffer.begin(), buffer.end(), copy.get());
  QddhInterpretEntry(handle, copy.get(), buffer.size());
}

Bytes Renderer::Drain() {
  // Reads once, with room for 65536 bytes, and trims the result to the length reported.
  Bytes out(65536);
  const std::uint32_t n = qddhSreadData(handle, out.data(), static_cast<std::uint32_t>(out.size()));
  out.resize(n);
  return out;
}

}  // namespace hook_test
