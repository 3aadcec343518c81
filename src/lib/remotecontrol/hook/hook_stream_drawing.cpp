// The renderer's drawing half over the drawing state: hands the block's values to the
// state before it draws, takes its palette back after, and routes the drawing opcodes of
// the table to the state's handlers.

#include <cstdlib>
#include <utility>

#include "lib/base/ini_settings.h"
#include "lib/remotecontrol/hook/hook_state.h"
#include "lib/remotecontrol/hook/hook_stream.h"

namespace {

// Adapts the functions that work on a QddhDrawState to the virtual interface the shell calls. The
// state is handed copies: Pull writes the block, the initialisation values and the tile cache
// layout into state_.host, and Push brings the palettes back, so a batch runs as Pull, begin,
// opcode handlers, end, Push. Opcode records come in through plain function pointers that find
// this object again through ctx.drawing. The callbacks set in the constructor carry bitmap data
// and errors from the state back to the context.
class StateDrawing final : public QddhDrawing {
 public:
  explicit StateDrawing(QddhContext& ctx) : ctx_(ctx) {
    QddhRegisterStateOpcodes(ops_);
    QddhRegisterBitmapOpcodes(ops_);
    QddhRegisterLineOpcodes(ops_);
    QddhRegisterTextOpcodes(ops_);
    QddhRegisterSpriteOpcodes(ops_);
    // The shell's own opcodes stay the shell's.
    for (int opcode : {0, 5, 25, 30, 31}) ops_[static_cast<std::size_t>(opcode)] = nullptr;
    state_.host.smooth = GetIniFileInt("Guest", "Smooth", 0) & 0xFF;
    state_.host.noScreenEcho = GetIniFileInt("Guest", "NoScreenEcho", 0) != 0;
    // This callback and the two below hold references to ctx or to this object, so both must stay
    // at their address for as long as state_ can call them.
    state_.host.resetBitmapUnpacker = [&ctx](int method) { ctx.bitmapUnpacker.Reset(method); };
    state_.host.feedBitmapUnpacker = [this](std::uint16_t w, const std::uint8_t* data) {
      const QddhUnpacker::Result unit = ctx_.bitmapUnpacker.Feed(data, w);
      // Only a completed unit is passed on; any other status delivers nothing for this call.
      if (unit.status == QddhUnpacker::Status::kUnit)
        QddhBitmapDataDelivered(state_, unit.data, unit.length);
    };
    state_.host.error = [&ctx](std::uint32_t code) {
      // The code is stored before the call-back runs, so the client can read it from the block it
      // is given.
      ctx.block.errorCode = code;
      if (ctx.block.errorNotify != nullptr) ctx.block.errorNotify(&ctx.block);
    };
  }
  ~StateDrawing() override { QddhDrawClose(state_); }

  void InstallOpcodes(QddhOpcodeTable& table, bool full) override {
    for (std::size_t op = 0; op < ops_.size(); ++op) {
      // A slot that no register function filled keeps the handler the table already has, which is
      // how the shell's own opcodes survive a full install.
      if (ops_[op] == nullptr) continue;
      // Before the initialisation record only the glyph cache works.
      if (full || op == 18) table.Set(static_cast<std::uint8_t>(op), kThunks[op]);
    }
  }
  void OnInit(QddhContext&) override {
    // The record has just changed values that the batch's first Pull copied earlier, so they are
    // copied again before the state acts on them.
    Pull();
    QddhDrawOnInit(state_);
  }
  void BeginBatch(QddhContext&) override {
    Pull();
    QddhBeginDraw(state_);
  }
  void EndBatch(QddhContext&) override {
    QddhEndDraw(state_);
    Push();
  }
  void SyncDisplay(QddhContext&) override {
    Pull();
    // An error already in the block wins over this one. A failure for which the state gives no
    // code is reported as kQddhErrorNoMemory.
    if (!QddhSyncDisplay(state_) && ctx_.block.errorCode == 0) {
      ctx_.block.errorCode = state_.errorCode != 0 ? state_.errorCode : kQddhErrorNoMemory;
    }
    Push();
  }
  std::int32_t DisplayColors() const override { return state_.displayColors; }
  bool HasAlphaBlend() const override { return QddhHasAlphaBlend(state_); }
  bool CacheDescriptor(int entry, std::uint8_t descriptor[12]) const override {
    return QddhCacheDescriptor(state_, entry, descriptor);
  }
  bool TilesDue() const override { return QddhTilesDue(state_); }
  int TransferFormat() const override { return QddhTransferFormat(state_); }
  void PlaceTiles(QddhContext&, const std::uint8_t* tiles, std::size_t tileBytes,
                  const std::uint16_t* indices, std::size_t count) override {
    QddhPlaceTiles(state_, tiles, tileBytes, indices, count);
  }

  template <std::size_t N>
  static bool Thunk(QddhContext& ctx, QddhReader& in) {
    // The table holds bare function pointers without an object, so the instance comes from the
    // context. The cast holds because these thunks are installed only by StateDrawing itself.
    auto& self = static_cast<StateDrawing&>(*ctx.drawing);
    return self.ops_[N](self.state_, in);
  }
  static const std::array<QddhOpcodeHandler, 32> kThunks;

 private:
  // The block and the shell's values, as the state reads them.
  void Pull() {
    const QddhHookParams& b = ctx_.block;
    QddhDrawHost& h = state_.host;
    h.apiVersion = b.apiVersion;
    h.blockFlags = b.flags;
    h.initVersion = ctx_.initVersion;
    h.initFlags = ctx_.initFlags;
    h.hostWidth = static_cast<int>(b.hostWidth);
    h.hostHeight = static_cast<int>(b.hostHeight);
    h.hostColors = b.hostColors;
    h.hostBitmap = b.hostBitmap;
    h.windowDC = b.windowDC;
    h.view = RECT{b.viewLeft, b.viewTop, b.viewRight, b.viewBottom};
    h.windowWidth = b.windowWidth;
    h.windowHeight = b.windowHeight;
    h.updateRegion = b.updateRegion;
    const QddhTileCache& tiles = ctx_.tiles;
    // An invalid cache is shown as zero slots and a null pointer. A valid one is lent by pointer,
    // so the state sees a rebuilt cache only after the next Pull.
    h.tileSlotCount = tiles.Valid() ? tiles.SlotCount() : 0;
    h.tileSlotSize = tiles.Valid() ? tiles.SlotSize() : 0;
    h.tileSlots = tiles.Valid() ? ctx_.tiles.Slot(0) : nullptr;
    for (int f = 0; f < kQddhFormatCount; ++f) {
      h.tileWidth[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(tiles.TileWidth(f));
      h.tileHeight[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(tiles.TileHeight(f));
    }
  }
  // What the state made for the client: the palette and the logical palette.
  void Push() {
    ctx_.block.hostPalette = state_.hostPalette;
    QddhPaletteBlock& p = ctx_.palette;
    p.version = state_.palette.version;
    p.count = state_.palette.count;
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
      const PALETTEENTRY& e = state_.palette.entries[i];
      // Red ends up in the lowest byte: red 0x12, green 0x34, blue 0x56 and flags 0 give
      // 0x00563412.
      p.entries[i] = static_cast<std::uint32_t>(e.peRed) | (static_cast<std::uint32_t>(e.peGreen) << 8) |
                     (static_cast<std::uint32_t>(e.peBlue) << 16) |
                     (static_cast<std::uint32_t>(e.peFlags) << 24);
    }
  }

  QddhContext& ctx_;
  QddhDrawState state_;
  QddhDrawOps ops_{};
};

template <std::size_t... N>
constexpr std::array<QddhOpcodeHandler, 32> MakeThunks(std::index_sequence<N...>) {
  // Expands to Thunk<0> up to Thunk<31>, so that an entry's index is the opcode it serves.
  return {&StateDrawing::Thunk<N>...};
}
const std::array<QddhOpcodeHandler, 32> StateDrawing::kThunks =
    MakeThunks(std::make_index_sequence<32>());

}  // namespace

std::unique_ptr<QddhDrawing> QddhMakeDrawing(QddhContext& ctx) {
  return std::make_unique<StateDrawing>(ctx);
}
