#pragma once
// Record builders for the drawing-command stream and a drawing half that records what the
// shell asks of it, so the shell's tests see batches, syncs and the drawing records.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "lib/remotecontrol/hook/hook_stream.h"

namespace hook_test {

using Bytes = std::vector<std::uint8_t>;

struct Writer {
  Bytes bytes;
  Writer& U8(std::uint32_t v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Writer& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  Writer& U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
  Writer& Add(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
};

struct TileParams {
  std::uint16_t slotCount = 4096;
  std::uint8_t widths[8] = {8, 8, 4, 4, 8, 4, 4, 4};
  std::uint8_t heights[8] = {8, 8, 8, 8, 8, 8, 4, 4};
};

Bytes Cat(std::initializer_list<Bytes> parts);

// Opcode 31.
Bytes InitRecord(std::uint16_t version, std::uint16_t width, std::uint16_t height,
                 std::int32_t colours, std::uint16_t flags = 0,
                 const TileParams* tiles = nullptr);
// Opcode 30 fragments carrying `unit` unpacked by method 0, at most `fragment` bytes each;
// `method` >= 0 first resets the unpacker to it.
Bytes NestedStream(const Bytes& unit, std::size_t fragment = 8000, int method = -1);
// A drawing record of the fake drawing half: opcode 2, u16 value.
Bytes Draw(std::uint16_t value);

// Records every call; its full table draws opcode 2 (u16 value) and, before the
// initialisation record too, opcode 18 (u8 value).
class FakeDrawing : public QddhDrawing {
 public:
  std::vector<std::string> log;
  int depth = 0;  // batch depth seen
  bool tilesDue = false;
  int format = 4;
  bool alpha = false;
  std::int32_t displayColors = 1 << 24;
  std::vector<int> cached;  // inventory entries present
  struct Placed {
    Bytes tiles;
    std::vector<std::uint16_t> indices;
  };
  std::vector<Placed> placed;

  static FakeDrawing* last;
  static std::unique_ptr<QddhDrawing> Make(QddhContext&);
  static FakeDrawing& Of(QddhContext& ctx) { return static_cast<FakeDrawing&>(*ctx.drawing); }

  void InstallOpcodes(QddhOpcodeTable& table, bool full) override;
  void OnInit(QddhContext&) override { log.push_back("init"); }
  void BeginBatch(QddhContext&) override {
    ++depth;
    log.push_back("begin");
  }
  void EndBatch(QddhContext&) override {
    --depth;
    log.push_back("end");
  }
  void SyncDisplay(QddhContext&) override { log.push_back("sync"); }
  std::int32_t DisplayColors() const override { return displayColors; }
  bool HasAlphaBlend() const override { return alpha; }
  bool CacheDescriptor(int entry, std::uint8_t descriptor[12]) const override;
  bool TilesDue() const override { return tilesDue; }
  int TransferFormat() const override { return format; }
  void PlaceTiles(QddhContext&, const std::uint8_t* tiles, std::size_t tileBytes,
                  const std::uint16_t* indices, std::size_t count) override {
    placed.push_back({Bytes(tiles, tiles + tileBytes), {indices, indices + count}});
  }
};

// A renderer over the fake drawing half, with call-backs that count.
struct Renderer {
  Renderer();
  explicit Renderer(const QddhHookParams& block);
  ~Renderer();
  QddhContext& ctx() { return *QddhContextOf(handle); }
  FakeDrawing& fake() { return FakeDrawing::Of(ctx()); }
  void Run(const Bytes& buffer);
  // Everything queued, as the records' bytes.
  Bytes Drain();

  QddhHookParams* handle = nullptr;
  std::uint32_t error = 0;
  static int sendPosts;
  static std::vector<std::uint32_t> updSess;
};

}  // namespace hook_test
