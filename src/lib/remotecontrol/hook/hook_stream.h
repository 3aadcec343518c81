#pragma once
// The drawing-command renderer's shell: the parameter block the screen client starts it
// with, the bounded reader every record is read through, the 32-slot opcode table, the
// interpreter, the initialisation record, nested packed streams and the queue of records
// the renderer sends back to the Host.
//
// The renderer is split in two halves that meet in QddhContext:
//   - this shell (stream, queue, tile cache and unpackers), and
//   - the drawing half (QddhDrawing, defined elsewhere): drawing state, caches and the
//     drawing opcodes. The shell calls it through the virtual interface below; its opcode
//     handlers find their own state through QddhContext::drawing.
//
// Reading rule: a handler reads its record only through the QddhReader it is given. A read
// that would pass the end of the buffer fails, reads nothing and marks the reader cut;
// the interpreter then stops the buffer whatever the handler returned. So no record can be
// read past its buffer, and a cut record never draws half of itself from stale values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/remotecontrol/hook/hook_packed.h"
#include "lib/remotecontrol/hook/hook_tiles.h"
#include "platform/gdi/gdi_types.h"

struct QddhContext;
struct QddhHookParams;

// ---- the parameter block --------------------------------------------------------------------
inline constexpr std::uint32_t kQddhApiVersion = 0x07320300;
inline constexpr std::uint32_t kQddhLowestApiVersion = 0x05140100;
inline constexpr std::uint32_t kQddhInternalVersionInfo = 0x40000;
// Error codes QddhInitDisplay gives instead of a renderer.
inline constexpr std::uint32_t kQddhErrorOldApi = 1;
inline constexpr std::uint32_t kQddhErrorTooManyRequested = 2;
inline constexpr std::uint32_t kQddhErrorInitFailed = 6;
inline constexpr std::uint32_t kQddhErrorNoMemory = 0x04000010;

// Notification codes through myUpdSess / QddhNotify.
inline constexpr std::uint32_t kQddhNotifyHostScreen = 19;  // the Host's size or colours
inline constexpr std::uint32_t kQddhNotifyBitmap = 22;      // the client changed hostBitmap
inline constexpr std::uint32_t kQddhNotifyView = 24;
inline constexpr std::uint32_t kQddhNotifyWindow = 28;
inline constexpr std::uint32_t kQddhNotifyGreeting = 1107;

// The renderer's palette as the client reads it: version 0x300, entry count, 256 entries
// (red, green, blue, flags).
struct QddhPaletteBlock {
  std::uint16_t version = 0x300;
  std::uint16_t count = 0;
  std::array<std::uint32_t, 256> entries{};  // 0x00BBGGRR
};

using QddhUpdSessFn = void (*)(QddhHookParams* block, std::uint32_t code);
using QddhSendPostFn = void (*)(QddhHookParams* block);
using QddhFreeBufferFn = void (*)(QddhHookParams* block, void* buffer, std::uint32_t size);
using QddhErrorNotifyFn = void (*)(QddhHookParams* block);

// Filled by the client, copied by the renderer at start. The renderer's copy is the handle
// the client drives it with; its `client` field is the client's own, for the call-backs.
struct QddhHookParams {
  std::uint32_t apiVersion = 0;
  std::uint32_t internalVersion = 0;
  std::uint32_t flags = 0;  // bit 0: colour mapping allowed; bit 8: capability mask 0x06BD
  std::uint32_t maxRequested = 0;
  std::uint32_t bufferCount = 0;
  std::uint32_t errorCode = 0;
  QddhUpdSessFn myUpdSess = nullptr;
  QddhSendPostFn mySendPost = nullptr;
  QddhFreeBufferFn FreeHookBuffer = nullptr;
  QddhErrorNotifyFn errorNotify = nullptr;

  std::int32_t hostColors = 0;
  std::uint32_t hostWidth = 0;
  std::uint32_t hostHeight = 0;
  HBITMAP hostBitmap = nullptr;
  HDC windowDC = nullptr;
  std::int32_t viewLeft = 0, viewTop = 0, viewRight = 0, viewBottom = 0;
  std::int32_t windowScreenX = 0, windowScreenY = 0;
  HRGN updateRegion = nullptr;
  HPALETTE hostPalette = nullptr;
  std::int32_t windowWidth = 0, windowHeight = 0;
  std::uint32_t memoryBudget = 0;  // bytes
  QddhPaletteBlock* paletteBlock = nullptr;

  void* client = nullptr;  // the client's, untouched by the renderer
  QddhContext* context = nullptr;  // set in the renderer's copy only
};

// ---- the bounded reader ----------------------------------------------------------------------
// Little-endian reads over [data, data + length). Every read either succeeds completely or
// fails without moving, zeroes its output and marks the reader cut (sticky).
class QddhReader {
 public:
  QddhReader() = default;
  QddhReader(const std::uint8_t* data, std::size_t length)
      : pos_(data), end_(data == nullptr ? data : data + length) {}

  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - pos_); }
  bool AtEnd() const { return pos_ >= end_; }
  const std::uint8_t* Position() const { return pos_; }
  // True once any read ran short.
  bool Cut() const { return cut_; }
  // Marks the record as cut without reading, for a record whose own lengths do not fit.
  void MarkCut() { cut_ = true; }

  bool U8(std::uint8_t& value);
  bool U16(std::uint16_t& value);
  bool I16(std::int16_t& value);
  bool U32(std::uint32_t& value);
  bool I32(std::int32_t& value);
  // Views n bytes in place (valid while the buffer is) and moves past them.
  bool Bytes(std::size_t n, const std::uint8_t*& out);
  // Copies n bytes out.
  bool Copy(void* out, std::size_t n);
  bool Skip(std::size_t n);
  // Whether n more bytes are there, without reading or marking anything.
  bool Has(std::size_t n) const { return Remaining() >= n; }

 private:
  bool Take(std::size_t n);

  const std::uint8_t* pos_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool cut_ = false;
};

// ---- the opcode table -----------------------------------------------------------------------
// A handler reads its record (after the opcode byte) and returns true to go on with the
// buffer, false to stop it. A handler that returns true with a cut reader stops it too.
using QddhOpcodeHandler = bool (*)(QddhContext& ctx, QddhReader& in);

inline constexpr int kQddhOpcodeCount = 32;

class QddhOpcodeTable {
 public:
  QddhOpcodeTable() { Reset(); }
  // The table before any initialisation record: only the shell's opcodes 0, 25 and 31
  // (the drawing half adds 18, see QddhDrawing::InstallOpcodes); every other slot stops
  // the buffer. An applied initialisation record adds the shell's 5 and 30.
  void Reset();
  void Set(std::uint8_t opcode, QddhOpcodeHandler handler);
  // A slot without handler stops the buffer.
  void Clear(std::uint8_t opcode) { Set(opcode, nullptr); }
  QddhOpcodeHandler Get(std::uint8_t opcode) const {
    return opcode < kQddhOpcodeCount ? slots_[opcode] : nullptr;
  }

 private:
  std::array<QddhOpcodeHandler, kQddhOpcodeCount> slots_{};
};

// The shell's own handlers, for tests and for the drawing half's tables.
bool QddhNop(QddhContext& ctx, QddhReader& in);              // 0
bool QddhReadPackedRecord(QddhContext& ctx, QddhReader& in); // 5 (hook_packed.cpp)
bool QddhSkipRecord(QddhContext& ctx, QddhReader& in);       // 25
bool QddhOpPackedStream(QddhContext& ctx, QddhReader& in);   // 30
bool QddhInstallHandlers(QddhContext& ctx, QddhReader& in);  // 31

// ---- the drawing half -------------------------------------------------------------------------
// Implemented over the drawing state; one instance per renderer, owned by the context.
class QddhDrawing {
 public:
  virtual ~QddhDrawing() = default;

  // Puts the drawing handlers into the table. `full` false: only what works before the
  // initialisation record (opcode 18); true: the full table of an applied initialisation
  // record.
  virtual void InstallOpcodes(QddhOpcodeTable& table, bool full) = 0;
  // An initialisation record was applied (before the full table is installed).
  virtual void OnInit(QddhContext& ctx) = 0;

  // Drawing batch around every outermost buffer and around the initialisation record.
  virtual void BeginBatch(QddhContext& ctx) = 0;
  virtual void EndBatch(QddhContext& ctx) = 0;
  // Display synchronisation (start, wake-up, notifications 19 and 22, initialisation
  // record). The shell queues the greeting afterwards while the Host's screen is not
  // described.
  virtual void SyncDisplay(QddhContext& ctx) = 0;

  // For the capability record: the Guest display's signed colour count and whether the
  // alpha-blend function is there.
  virtual std::int32_t DisplayColors() const = 0;
  virtual bool HasAlphaBlend() const = 0;
  // For the bitmap cache inventory: entry n's 12-byte descriptor; false when absent.
  virtual bool CacheDescriptor(int entry, std::uint8_t descriptor[12]) const = 0;

  // Opcode 5: whether a tile-streamed source is waiting for tiles, the pixel format of the
  // current transfer, and the placing of one record's tiles (new contents unpacked, the
  // index list delta-unpacked with bit 15 marking a new tile).
  virtual bool TilesDue() const = 0;
  virtual int TransferFormat() const = 0;
  virtual void PlaceTiles(QddhContext& ctx, const std::uint8_t* tiles, std::size_t tileBytes,
                          const std::uint16_t* indices, std::size_t count) = 0;
};

// Makes the drawing half of a renderer; null fails the start.
using QddhDrawingFactory = std::unique_ptr<QddhDrawing> (*)(QddhContext& ctx);

// A drawing half that draws nothing and reads no drawing record: the shell alone.
std::unique_ptr<QddhDrawing> QddhMakeShellOnlyDrawing(QddhContext& ctx);
// The drawing half over the drawing state (hook_state.h): what the client runs.
std::unique_ptr<QddhDrawing> QddhMakeDrawing(QddhContext& ctx);

// ---- the outgoing queue ------------------------------------------------------------------------
// A ring of 32768 bytes with an 8192-byte tail, so that a record is contiguous even where
// it crosses the ring's end. Each record: u16 length header (low 13 bits), then its bytes.
class QddhOutQueue {
 public:
  static constexpr std::size_t kRing = 32768;
  static constexpr std::size_t kTail = 8192;
  static constexpr std::size_t kBeginLimit = 24574;

  void Clear();
  std::size_t Queued() const;
  // Reserves a record of opcode with two zero bytes; null when the queue holds more than
  // kBeginLimit bytes. `capacity` becomes the room for the whole record (header bytes
  // included), the maximum record size.
  std::uint8_t* Begin(std::uint8_t opcode, std::size_t maxRecord, std::size_t* capacity);
  // Finishes the record begun last: its length (header bytes included) and the value
  // ORed into bytes 1-2.
  void Finish(std::size_t length, std::uint16_t value);
  // Copies whole records (without headers) while they fit; a first record longer than
  // `size` is dropped. Returns the bytes copied.
  std::size_t Read(std::uint8_t* out, std::size_t size);

 private:
  std::array<std::uint8_t, kRing + kTail> ring_{};
  std::size_t read_ = 0;
  std::size_t write_ = 0;
  std::uint8_t* open_ = nullptr;
};

// ---- the renderer --------------------------------------------------------------------------------
struct QddhContext {
  QddhHookParams block;  // the renderer's copy: the handle
  QddhOpcodeTable table;
  std::unique_ptr<QddhDrawing> drawing;
  QddhPaletteBlock palette;  // block.paletteBlock points here

  // From the initialisation record.
  std::uint16_t initVersion = 0;
  std::uint16_t initFlags = 3;
  std::uint32_t hostWidth = 0, hostHeight = 0;
  std::int32_t hostColors = 0;
  bool greetingMark = false;

  QddhOutQueue queue;
  std::size_t maxOutRecord = 4000;
  bool pending = false;  // mySendPost called since the queue was last read
  std::array<std::uint8_t, 8192> output{};  // QddhGetData's area

  QddhTileCache tiles;
  QddhUnpacker nestedUnpacker;
  QddhUnpacker bitmapUnpacker;
  // Depth of interpretation: 0 idle, 1 a Host buffer, 2 a nested buffer inside it.
  int depth = 0;
};

// The context of a handle (the block copy inside it); null for a null handle.
QddhContext* QddhContextOf(QddhHookParams* handle);

// ---- entry points ----------------------------------------------------------------------------------
struct QddhStartResult {
  QddhHookParams* handle = nullptr;  // the renderer, or null
  std::uint32_t error = 0;           // low 16 bits of the error when handle is null
};
// Starts a renderer from the client's block with the drawing half the factory makes.
QddhStartResult QddhInitDisplay(const QddhHookParams& block, QddhDrawingFactory factory);
void QddhClose(QddhHookParams* handle);
void QddhNotify(QddhHookParams* handle, std::uint32_t code);
void QddhAddBuffer(QddhHookParams* handle, void* buffer, std::uint32_t size);
// size 0xFFFF: 0 and null; else copies queued records into the renderer's output area.
std::uint32_t QddhGetData(QddhHookParams* handle, const std::uint8_t** out, std::uint32_t size);
void QddhInterpretEntry(QddhHookParams* handle, const std::uint8_t* data, std::size_t length);
struct QddhVersionInfo {
  const char* format;
  std::uint32_t value;
};
std::array<QddhVersionInfo, 3> QddhGetVersionInfo(QddhHookParams* handle);
std::uint32_t QddhQuery(QddhHookParams* handle, std::uint32_t value);
void QddhWakeUp(QddhHookParams* handle);
std::uint32_t qddhSreadData(QddhHookParams* handle, std::uint8_t* buffer, std::uint32_t size);

// ---- for the halves ----------------------------------------------------------------------------------
// Runs the interpreter over one buffer. An outermost buffer brackets itself with a
// drawing batch; a nested buffer draws inside its outer buffer's batch.
void QddhInterpret(QddhContext& ctx, const std::uint8_t* data, std::size_t length);
// Queues a record: `payload` after the 3 header bytes (opcode, two bytes = value).
// False when the queue is full or the record exceeds the maximum record size.
bool QddhQueueRecord(QddhContext& ctx, std::uint8_t opcode, std::uint16_t value,
                     const std::uint8_t* payload, std::size_t length);
// Capability record, resource record and bitmap cache inventory, in this order; sets the
// greeting mark.
void QddhQueueGreeting(QddhContext& ctx);
void QddhQueueCapabilities(QddhContext& ctx);
