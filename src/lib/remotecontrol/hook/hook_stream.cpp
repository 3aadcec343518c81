/*
 * Reads the Host's command buffers record by record and queues the records that go back.
 * QddhInitDisplay builds a context around a copy of the client's block, and the other entry points
 * find that context again through the handle. Incoming data runs through QddhInterpret, which
 * picks a handler by opcode from the context's table; that table stays small until an
 * initialisation record has been accepted. Outgoing records collect in the ring queue, the client
 * is told through mySendPost, and it fetches them with QddhGetData or qddhSreadData. The `pending`
 * flag ties both sides together, so a client that has been told is not told again for each further
 * record.
 */
#include "lib/remotecontrol/hook/hook_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/session/engine_object.h"

// ---- reader -----------------------------------------------------------------------------------
bool QddhReader::Take(std::size_t n) {
  // A failed read is sticky: once cut_ is set, later reads fail too, even ones that would fit, so
  // a handler can't resume in the middle of a record. QddhInterpret looks at this flag after each
  // handler.
  if (cut_ || Remaining() < n) {
    cut_ = true;
    return false;
  }
  return true;
}

bool QddhReader::U8(std::uint8_t& value) {
  // The output is cleared before the length test, so a caller that ignores the result sees 0
  // rather than an uninitialised value.
  value = 0;
  if (!Take(1)) return false;
  value = *pos_++;
  return true;
}

bool QddhReader::U16(std::uint16_t& value) {
  value = 0;
  if (!Take(2)) return false;
  // Low byte first: the bytes 34 12 give 0x1234. Building the value bytewise also avoids an
  // unaligned access, since records start at arbitrary offsets.
  value = static_cast<std::uint16_t>(pos_[0] | (pos_[1] << 8));
  pos_ += 2;
  return true;
}

bool QddhReader::I16(std::int16_t& value) {
  std::uint16_t raw = 0;
  const bool ok = U16(raw);
  value = static_cast<std::int16_t>(raw);
  return ok;
}

bool QddhReader::U32(std::uint32_t& value) {
  value = 0;
  if (!Take(4)) return false;
  value = static_cast<std::uint32_t>(pos_[0]) | (static_cast<std::uint32_t>(pos_[1]) << 8) |
          (static_cast<std::uint32_t>(pos_[2]) << 16) | (static_cast<std::uint32_t>(pos_[3]) << 24);
  pos_ += 4;
  return true;
}

bool QddhReader::I32(std::int32_t& value) {
  std::uint32_t raw = 0;
  const bool ok = U32(raw);
  value = static_cast<std::int32_t>(raw);
  return ok;
}

bool QddhReader::Bytes(std::size_t n, const std::uint8_t*& out) {
  out = nullptr;
  if (!Take(n)) return false;
  // The result points into the buffer being read and is not a copy, so it is valid only as long as
  // that buffer is.
  out = pos_;
  pos_ += n;
  return true;
}

bool QddhReader::Copy(void* out, std::size_t n) {
  if (!Take(n)) {
    // A short record leaves the target zeroed, never partly filled.
    if (out != nullptr && n != 0) std::memset(out, 0, n);
    return false;
  }
  if (n != 0) std::memcpy(out, pos_, n);
  pos_ += n;
  return true;
}

bool QddhReader::Skip(std::size_t n) {
  if (!Take(n)) return false;
  pos_ += n;
  return true;
}

// ---- opcode table ------------------------------------------------------------------------------
void QddhOpcodeTable::Reset() {
  // Clearing the slots first drops what an earlier initialisation installed. Only the no-op, the
  // skip and the initialisation opcode remain, so the Host can always initialise again.
  slots_.fill(nullptr);
  slots_[0] = &QddhNop;
  slots_[25] = &QddhSkipRecord;
  slots_[31] = &QddhInstallHandlers;
}

void QddhOpcodeTable::Set(std::uint8_t opcode, QddhOpcodeHandler handler) {
  if (opcode < kQddhOpcodeCount) slots_[opcode] = handler;
}

namespace {

void InstallInitialTable(QddhContext& ctx) {
  ctx.table.Reset();
  if (ctx.drawing) ctx.drawing->InstallOpcodes(ctx.table, false);
}

void InstallFullTable(QddhContext& ctx) {
  // Adds to the table without clearing it, so InstallInitialTable has to run first.
  ctx.table.Set(5, &QddhReadPackedRecord);
  ctx.table.Set(30, &QddhOpPackedStream);
  if (ctx.drawing) ctx.drawing->InstallOpcodes(ctx.table, true);
}

// ---- the shell-only drawing half -------------------------------------------------------------
class ShellOnlyDrawing final : public QddhDrawing {
 public:
  void InstallOpcodes(QddhOpcodeTable&, bool) override {}
  void OnInit(QddhContext&) override {}
  void BeginBatch(QddhContext&) override {}
  void EndBatch(QddhContext&) override {}
  void SyncDisplay(QddhContext&) override {}
  // QddhQueueCapabilities sends this number, 16777216, as the colour count when nothing is drawn.
  std::int32_t DisplayColors() const override { return 1 << 24; }
  bool HasAlphaBlend() const override { return false; }
  bool CacheDescriptor(int, std::uint8_t*) const override { return false; }
  bool TilesDue() const override { return false; }
  int TransferFormat() const override { return 0; }
  void PlaceTiles(QddhContext&, const std::uint8_t*, std::size_t, const std::uint16_t*,
                  std::size_t) override {}
};

// Default call-backs for slots a client left empty.
void NoUpdSess(QddhHookParams*, std::uint32_t) {}
// With these stand-by functions in place, the code can call the call-backs without testing for
// null.
void NoSendPost(QddhHookParams*) {}
void NoFreeBuffer(QddhHookParams*, void*, std::uint32_t) {}
void NoErrorNotify(QddhHookParams*) {}

void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The display synchronisation of the drawing half, then the greeting while the Host has
// not described a complete screen.
void Sync(QddhContext& ctx) {
  // The drawing half goes first because the greeting reports its colour count, alpha-blend support
  // and cache entries.
  ctx.drawing->SyncDisplay(ctx);
  const bool described =
      ctx.block.hostWidth != 0 && ctx.block.hostHeight != 0 && ctx.block.hostColors != 0;
  // QddhQueueCapabilities sets greetingMark, so a second synchronisation before the Host answers
  // does not queue another greeting.
  if (!described && !ctx.greetingMark) QddhQueueGreeting(ctx);
}

}  // namespace

std::unique_ptr<QddhDrawing> QddhMakeShellOnlyDrawing(QddhContext&) {
  return std::make_unique<ShellOnlyDrawing>();
}

// ---- outgoing queue ------------------------------------------------------------------------------
void QddhOutQueue::Clear() {
  read_ = write_ = 0;
  open_ = nullptr;
}

// Adding kRing before subtracting keeps the unsigned difference right after write_ has wrapped:
// with write_ at 10 and read_ at kRing - 5, the result is 15. Equal positions mean empty.
std::size_t QddhOutQueue::Queued() const { return (write_ + kRing - read_) % kRing; }

std::uint8_t* QddhOutQueue::Begin(std::uint8_t opcode, std::size_t maxRecord,
                                  std::size_t* capacity) {
  open_ = nullptr;
  // As equal positions mean empty, kBeginLimit must leave space for one longest record and its
  // 2-byte length; otherwise write_ could reach read_ and a full ring would look empty.
  if (Queued() > kBeginLimit) return nullptr;
  // The header's 13 bits bound a record; the tail keeps it contiguous past the ring's end.
  const std::size_t room = std::min<std::size_t>(maxRecord, 0x1FFF);
  // The record is built in place behind its length word. write_ does not move until Finish, so a
  // record that is begun and then given up leaves no trace and the next Begin overwrites it.
  std::uint8_t* record = ring_.data() + write_ + 2;
  record[0] = opcode;
  record[1] = 0;
  record[2] = 0;
  if (capacity != nullptr) *capacity = room;
  open_ = record;
  return record;
}

void QddhOutQueue::Finish(std::size_t length, std::uint16_t value) {
  if (open_ == nullptr) return;
  length = std::min<std::size_t>(length, 0x1FFF);
  // The value is merged with OR, so bits the caller has already put into these two bytes survive;
  // Begin zeroed them for this reason to work.
  open_[1] = static_cast<std::uint8_t>(open_[1] | (value & 0xFF));
  open_[2] = static_cast<std::uint8_t>(open_[2] | (value >> 8));
  PutU16(ring_.data() + write_, static_cast<std::uint16_t>(length));
  // Only the start position wraps. A 13-byte record moves write_ by 15, and its bytes may run into
  // the tail beyond kRing.
  write_ = (write_ + 2 + length) % kRing;
  open_ = nullptr;
}

std::size_t QddhOutQueue::Read(std::uint8_t* out, std::size_t size) {
  std::size_t copied = 0;
  while (read_ != write_) {
    const std::size_t length = (ring_[read_] | (ring_[read_ + 1] << 8)) & 0x1FFF;
    // Records are handed out whole. One that doesn't fit behind those already copied stays queued
    // for the next call.
    if (length > size - copied) {
      if (copied == 0) read_ = (read_ + 2 + length) % kRing;  // can never be sent: dropped
      break;
    }
    if (length != 0) std::memcpy(out + copied, ring_.data() + read_ + 2, length);
    copied += length;
    read_ = (read_ + 2 + length) % kRing;
  }
  return copied;
}

bool QddhQueueRecord(QddhContext& ctx, std::uint8_t opcode, std::uint16_t value,
                     const std::uint8_t* payload, std::size_t length) {
  std::size_t capacity = 0;
  std::uint8_t* record = ctx.queue.Begin(opcode, ctx.maxOutRecord, &capacity);
  if (record == nullptr) return false;
  // The 3 extra bytes are the opcode and the 16-bit value, so a capacity of 4000 allows 3997 bytes
  // of payload. Returning here without Finish leaves the queue unchanged.
  if (length + 3 > capacity) {
    KxDebugTrace("\r\nQDDH record of %zu bytes exceeds %zu, not queued", length + 3, capacity);
    return false;
  }
  if (length != 0) std::memcpy(record + 3, payload, length);
  ctx.queue.Finish(length + 3, value);
  // The client is called only on the change from idle to pending. The flag falls again when a read
  // returns 0 bytes, so a client has to keep reading until it gets nothing.
  if (!ctx.pending) {
    ctx.pending = true;
    ctx.block.mySendPost(&ctx.block);
  }
  return true;
}

void QddhQueueCapabilities(QddhContext& ctx) {
  const std::uint32_t budgetKiB = ctx.block.memoryBudget >> 10;
  // The steps below depend on their order: the alpha-blend bit is added first so that the two
  // masks can take it away again. With a 4 MiB budget and alpha blending the value is 0x04BF, then
  // 0x0CBF; block flag 0x100 makes it 0x04BD, while an old API version alone would make it 0x00BF.
  std::uint16_t flags = budgetKiB < 200 ? 0x043F : 0x04BF;
  if (ctx.drawing->HasAlphaBlend()) flags |= 0x0800;
  if (ctx.block.flags & 0x100) flags &= 0x06BD;
  if (ctx.block.apiVersion < 0x07320100) flags &= 0xF3FF;
  std::uint8_t payload[10];
  PutU16(payload, flags);
  PutU32(payload + 2, static_cast<std::uint32_t>(ctx.drawing->DisplayColors()));
  // The budget is capped, not truncated: 65536 KiB is sent as 65535 instead of wrapping to 0.
  PutU16(payload + 6, static_cast<std::uint16_t>(std::min<std::uint32_t>(budgetKiB, 0xFFFF)));
  PutU16(payload + 8, 100);
  // Set before queueing, so the greeting counts as made even when the queue has no room.
  ctx.greetingMark = true;
  QddhQueueRecord(ctx, 31, 9, payload, sizeof payload);
}

namespace {

void QueueResources(QddhContext& ctx) {
  std::uint8_t payload[10];
  PutU16(payload, 0xFE01);
  PutU16(payload + 2, 4);
  PutU16(payload + 4, 50);
  PutU32(payload + 6, 0);
  QddhQueueRecord(ctx, 7, sizeof payload, payload, sizeof payload);
}

// Entries 1 to 99 as groups of present descriptors and runs of absent ones, then an empty
// opcode-7 record inside the same queued record.
void QueueInventory(QddhContext& ctx) {
  std::size_t capacity = 0;
  std::uint8_t* record = ctx.queue.Begin(7, ctx.maxOutRecord, &capacity);
  if (record == nullptr || capacity < 3 + 2 + 3) return;
  // Kept out of the loop's limit, so the closing record fits however many descriptors are written.
  const std::size_t limit = capacity - 3;  // room for the closing empty record
  std::size_t used = 3;
  PutU16(record + used, 12);
  used += 2;
  int entry = 1;
  std::uint8_t descriptor[12];
  // 16 bytes are more than a count byte and one 12-byte descriptor need, so a group of present
  // entries always holds at least one. A small capacity ends the list before entry 99.
  while (entry <= 99 && limit - used >= 16) {
    if (!ctx.drawing->CacheDescriptor(entry, descriptor)) {
      int absent = 0;
      while (entry <= 99 && absent < 127 && !ctx.drawing->CacheDescriptor(entry, descriptor)) {
        ++absent;
        ++entry;
      }
      // The top bit marks a run of absent entries and the low 7 bits hold its length, hence the
      // limit of 127. If all 99 entries are absent, the whole list is the single byte 0xE3.
      record[used++] = static_cast<std::uint8_t>(0x80 | absent);
      continue;
    }
    // The count byte is reserved now and filled in after the group, when its length is known.
    const std::size_t countAt = used++;
    int present = 0;
    while (entry <= 99 && present < 127 && limit - used >= 12 &&
           ctx.drawing->CacheDescriptor(entry, descriptor)) {
      std::memcpy(record + used, descriptor, 12);
      used += 12;
      ++present;
      ++entry;
    }
    record[countAt] = static_cast<std::uint8_t>(present);
  }
  // The value covers this record's own payload, while the queue length also includes the closing
  // record. With all entries absent the payload is 3 bytes and Finish gets 9.
  const std::size_t payloadLength = used - 3;
  record[used++] = 7;
  record[used++] = 0;
  record[used++] = 0;
  ctx.queue.Finish(used, static_cast<std::uint16_t>(payloadLength));
  if (!ctx.pending) {
    ctx.pending = true;
    ctx.block.mySendPost(&ctx.block);
  }
}

}  // namespace

void QddhQueueGreeting(QddhContext& ctx) {
  QddhQueueCapabilities(ctx);
  QueueResources(ctx);
  QueueInventory(ctx);
}

// ---- interpreter ------------------------------------------------------------------------------------
void QddhInterpret(QddhContext& ctx, const std::uint8_t* data, std::size_t length) {
  // A Host buffer (depth 0) or one nested buffer inside it; nothing deeper.
  if (ctx.depth > 1) return;
  const bool outermost = ctx.depth == 0;
  ++ctx.depth;
  // A nested buffer draws inside its outer buffer's batch, so the outer buffer's changes
  // before it still reach the window and its records after it still draw.
  if (outermost) ctx.drawing->BeginBatch(ctx);
  QddhReader in(data, length);
  // No opcode has been read yet, and the complement of 0xFF is 0, which can't reach the check
  // below. A buffer that starts with a check byte therefore ends at once.
  std::uint8_t last = 0xFF;
  while (!in.AtEnd()) {
    std::uint8_t b = 0;
    in.U8(b);
    if (b < 0x20) {
      last = b;
      const QddhOpcodeHandler handler = ctx.table.Get(b);
      const bool go = handler != nullptr && handler(ctx, in);
      // Tested before the handler's answer, because a handler may return true although one of its
      // reads failed.
      if (in.Cut()) {
        KxDebugTrace("\r\nQDDH record %u cut short, rest of buffer ignored", b);
        break;
      }
      if (go || b == 0) continue;
      break;
    }
    // Each record may be followed by its check byte, the complement of its opcode.
    if (b != static_cast<std::uint8_t>(0xFF - last)) break;
  }
  // The loop leaves by break, never by return, so the batch is closed and the depth restored on
  // bad input too.
  if (outermost) ctx.drawing->EndBatch(ctx);
  --ctx.depth;
}

bool QddhNop(QddhContext&, QddhReader&) { return true; }

bool QddhSkipRecord(QddhContext&, QddhReader& in) {
  std::uint16_t n = 0;
  return in.U16(n) && in.Skip(n);
}

bool QddhOpPackedStream(QddhContext& ctx, QddhReader& in) {
  // The unpacker's output is the nested buffer being read: a fragment fed now would
  // overwrite it, so a nested buffer carries no nested stream.
  if (ctx.depth > 1) {
    KxDebugTrace("\r\nQDDH nested stream inside a nested buffer refused");
    return false;
  }
  std::uint16_t w = 0;
  if (!in.U16(w)) return false;
  // A word with high byte 0xFF is not a length but a reset, with the method in its low byte; the
  // real fragment word follows. The bytes 01 FF 05 80 reset to method 1 and then announce a
  // fragment of 5 bytes.
  if ((w >> 8) == 0xFF) {
    ctx.nestedUnpacker.Reset(w & 0xFF);
    if (!in.U16(w)) return false;
  }
  const std::uint8_t* fragment = nullptr;
  if (!in.Bytes(w & 0x7FFF, fragment)) return false;
  const QddhUnpacker::Result result = ctx.nestedUnpacker.Feed(fragment, w);
  // The nested buffer has its own reader, so when it stops early or is cut short, the outer buffer
  // still goes on.
  if (result.status == QddhUnpacker::Status::kUnit) QddhInterpret(ctx, result.data, result.length);
  return true;
}

bool QddhInstallHandlers(QddhContext& ctx, QddhReader& in) {
  // Done before anything is checked: if the record is refused, the drawing opcodes of the previous
  // initialisation are gone and not just left in place.
  InstallInitialTable(ctx);
  std::uint16_t version = 0;
  if (!in.U16(version)) return false;
  if (version < 7 || version > 9) {
    KxDebugTrace("\r\nQDDH initialisation version %u refused", version);
    return false;
  }
  std::uint16_t width = 0, height = 0;
  std::int32_t colours = 0;
  if (!in.U16(width) || !in.U16(height) || !in.I32(colours)) return false;
  // Only version 9 carries flags; versions 7 and 8 go on with those stored in the context, which
  // are 3 after the start.
  std::uint16_t flags = ctx.initFlags;
  if (version == 9 && !in.U16(flags)) return false;
  bool tiles = false;
  if (flags & 0x80) {
    std::uint16_t slots = 0;
    std::uint8_t widths[kQddhFormatCount], heights[kQddhFormatCount];
    if (!in.U16(slots) || !in.Copy(widths, sizeof widths) || !in.Copy(heights, sizeof heights))
      return false;
    tiles = ctx.tiles.Setup(slots, widths, heights, ctx.block.memoryBudget);
    if (!tiles) KxDebugTrace("\r\nQDDH tile cache parameters refused");
  }
  if (!tiles) {
    // Without a usable cache the tile bits are removed, so the stored flags never claim tiles that
    // Setup did not provide.
    flags &= ~0x180;
    ctx.tiles.Free();
  }
  ctx.initVersion = version;
  ctx.initFlags = flags;
  // An incomplete screen still stores version and flags, but the small table stays and the buffer
  // ends here.
  if (width == 0 || height == 0 || colours == 0) return false;

  ctx.greetingMark = true;
  // The outer batch was opened for the old screen, so it is closed before the state is reset and
  // the display synchronised. A new one is opened at the end, which QddhInterpret then closes.
  ctx.drawing->EndBatch(ctx);
  ctx.drawing->OnInit(ctx);
  InstallFullTable(ctx);
  // The client is also told when the size is unchanged but one of the block's own values is zero.
  // The block must be filled before Sync, whose greeting test reads it.
  if (width != ctx.hostWidth || height != ctx.hostHeight || colours != ctx.hostColors ||
      ctx.block.hostWidth == 0 || ctx.block.hostHeight == 0 || ctx.block.hostColors == 0) {
    ctx.hostWidth = ctx.block.hostWidth = width;
    ctx.hostHeight = ctx.block.hostHeight = height;
    ctx.hostColors = ctx.block.hostColors = colours;
    ctx.greetingMark = false;
    ctx.block.myUpdSess(&ctx.block, kQddhNotifyHostScreen);
  }
  Sync(ctx);
  ctx.greetingMark = false;
  ctx.drawing->BeginBatch(ctx);
  return true;
}

// ---- entry points ---------------------------------------------------------------------------------
QddhContext* QddhContextOf(QddhHookParams* handle) {
  if (handle == nullptr || handle->context == nullptr) return nullptr;
  // The block must be the one inside the context it names. A copy of it carries the same context
  // pointer but another address, and is refused.
  return &handle->context->block == handle ? handle->context : nullptr;
}

QddhStartResult QddhInitDisplay(const QddhHookParams& block, QddhDrawingFactory factory) {
  KxDebugTrace(";QDDHG InitDisplay Start\r\n");
  QddhStartResult result;
  std::unique_ptr<QddhContext> ctx(new (std::nothrow) QddhContext);
  if (!ctx) {
    result.error = kQddhErrorNoMemory & 0xFFFF;
    KxDebugTrace(";QDDHG InitDisplay Done\r\n");
    return result;
  }
  ctx->block = block;
  // The copy must name its own context, or QddhContextOf would refuse the handle returned below.
  // The caller's block is left untouched.
  ctx->block.context = ctx.get();
  QddhHookParams& b = ctx->block;
  if (b.apiVersion < kQddhLowestApiVersion) {
    result.error = kQddhErrorOldApi;
  } else if (b.maxRequested > 16) {
    result.error = kQddhErrorTooManyRequested;
  }
  if (result.error != 0) {
    KxDebugTrace(";QDDHG InitDisplay Done\r\n");
    return result;
  }
  if (b.apiVersion < 0x06000100) b.memoryBudget = 0x400000;
  b.maxRequested = 16;
  b.bufferCount = 1;
  b.internalVersion = kQddhApiVersion;
  b.errorCode = 0;
  if (b.myUpdSess == nullptr) b.myUpdSess = &NoUpdSess;
  if (b.mySendPost == nullptr) b.mySendPost = &NoSendPost;
  if (b.FreeHookBuffer == nullptr) b.FreeHookBuffer = &NoFreeBuffer;
  if (b.errorNotify == nullptr) b.errorNotify = &NoErrorNotify;
  b.paletteBlock = &ctx->palette;
  ctx->maxOutRecord = 4000;
  ctx->queue.Clear();
  // Starting as pending keeps the greeting queued by Sync below from calling mySendPost before the
  // client has its handle.
  ctx->pending = true;

  ctx->initVersion = 0;
  ctx->initFlags = 3;
  ctx->nestedUnpacker.Reset(1);
  ctx->bitmapUnpacker.Reset(1);
  // The call-backs, queue and unpackers are ready by now, so the factory gets a context it can
  // use.
  ctx->drawing = factory != nullptr ? factory(*ctx) : QddhMakeShellOnlyDrawing(*ctx);
  if (!ctx->drawing) {
    result.error = kQddhErrorInitFailed;
    KxDebugTrace(";QDDHG InitDisplay Done\r\n");
    return result;
  }
  InstallInitialTable(*ctx);
  Sync(*ctx);
  if (b.errorCode != 0) {
    result.error = b.errorCode & 0xFFFF;
    KxDebugTrace(";QDDHG InitDisplay Done\r\n");
    return result;
  }
  // Ownership passes to the client, who ends it with QddhClose. On the error paths above, the
  // unique_ptr frees the context instead.
  result.handle = &ctx.release()->block;
  KxDebugTrace(";QDDHG InitDisplay Done\r\n");
  return result;
}

void QddhClose(QddhHookParams* handle) {
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr) return;
  ctx->block.context = nullptr;
  // The block lies inside the context, so the handle is invalid from here on.
  delete ctx;
}

void QddhNotify(QddhHookParams* handle, std::uint32_t code) {
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr) return;
  if (code == kQddhNotifyHostScreen || code == kQddhNotifyBitmap) {
    Sync(*ctx);
  } else if (code == kQddhNotifyGreeting && ctx->greetingMark) {
    // Sends the capabilities again without the other two greeting records.
    QddhQueueCapabilities(*ctx);
  }
}

void QddhAddBuffer(QddhHookParams* handle, void* buffer, std::uint32_t size) {
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr) return;
  // The buffer goes straight back to the client; only its size is used, as the new limit for
  // outgoing records.
  ctx->block.FreeHookBuffer(&ctx->block, buffer, size);
  ctx->maxOutRecord = std::min<std::uint32_t>(size, 8191);
}

std::uint32_t QddhGetData(QddhHookParams* handle, const std::uint8_t** out, std::uint32_t size) {
  if (out != nullptr) *out = nullptr;
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr || size == 0xFFFF) return 0;
  // Should be at least as large as the longest queued record, because Read discards a first record
  // that doesn't fit.
  const std::size_t room = std::min<std::size_t>({size, ctx->maxOutRecord, ctx->output.size()});
  const std::size_t count = ctx->queue.Read(ctx->output.data(), room);
  ctx->pending = count != 0;
  // Points to the context's own output buffer, which the next call overwrites.
  if (count != 0 && out != nullptr) *out = ctx->output.data();
  return static_cast<std::uint32_t>(count);
}

void QddhInterpretEntry(QddhHookParams* handle, const std::uint8_t* data, std::size_t length) {
  QddhContext* ctx = QddhContextOf(handle);
  // A call made from a call-back while a buffer is being read is ignored; it would otherwise run
  // as a nested buffer inside that batch.
  if (ctx == nullptr || ctx->depth != 0 || data == nullptr) return;
  QddhInterpret(*ctx, data, length);
}

std::array<QddhVersionInfo, 3> QddhGetVersionInfo(QddhHookParams* handle) {
  QddhContext* ctx = QddhContextOf(handle);
  const std::uint32_t api = ctx != nullptr ? ctx->block.apiVersion : 0;
  return {{{"Hook API version %lx", kQddhApiVersion},
           {"Requested API version %lx", api},
           {"Hook Internal version %lx", kQddhInternalVersionInfo}}};
}

std::uint32_t QddhQuery(QddhHookParams* handle, std::uint32_t value) {
  return QddhContextOf(handle) != nullptr ? value : 0;
}

void QddhWakeUp(QddhHookParams* handle) {
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr) return;
  Sync(*ctx);
  // Called whatever `pending` says, so a client that missed an earlier call is prompted again.
  ctx->block.mySendPost(&ctx->block);
}

std::uint32_t qddhSreadData(QddhHookParams* handle, std::uint8_t* buffer, std::uint32_t size) {
  QddhContext* ctx = QddhContextOf(handle);
  if (ctx == nullptr || buffer == nullptr) return 0;
  // Copies directly to the caller, so only `size` limits the amount, not maxOutRecord.
  const std::size_t count = ctx->queue.Read(buffer, size);
  ctx->pending = count != 0;
  return static_cast<std::uint32_t>(count);
}
