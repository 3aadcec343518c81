/*
 * Unpacks run-length and delta coded data, and reads the packed tile record of the drawing stream.
 * QddhUnpacker collects the fragments of a unit until the last one arrives, then unpacks it by the
 * method chosen in Reset. QddhReadPackedRecord takes a whole record from the reader first, then
 * either hands its tiles and index list to the drawing half or stores the tiles in cache slots.
 * The tile paths share per-thread scratch arrays, whose contents last only until the next record.
 */
#include "lib/remotecontrol/hook/hook_packed.h"

#include <algorithm>
#include <cstring>

#include "lib/remotecontrol/hook/hook_stream.h"
#include "lib/session/engine_object.h"

namespace {

// The run-length methods differ only in their widths: a group is L (u8), R (u8), a value of
// `valueBytes`, then L literals of `valueBytes`. Methods counted in 16-bit units (`step` 2)
// ignore an odd last byte.
std::size_t UnpackRuns(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                       std::size_t capacity, std::size_t step, std::size_t valueBytes) {
  if (in == nullptr || out == nullptr) return 0;
  inLength -= inLength % step;
  const std::size_t header = 2 + valueBytes;
  std::size_t at = 0, written = 0;
  while (inLength - at >= header) {
    // The literal count comes first in the group, but the run is written first: with one-byte
    // values, 02 03 AA 01 02 unpacks to AA AA AA 01 02. The value takes its place in the input
    // even when the run is 0.
    const std::size_t literals = in[at];
    const std::size_t run = in[at + 1];
    const std::uint8_t* value = in + at + 2;
    // Sizes are compared with what is left, which cannot wrap because neither position passes its
    // end. A run that does not fit stops the unpacking before any of it is written.
    if (run * valueBytes > capacity - written) break;
    for (std::size_t i = 0; i < run; ++i) {
      std::memcpy(out + written, value, valueBytes);
      written += valueBytes;
    }
    at += header;
    const std::size_t bytes = literals * valueBytes;
    // The run of this group is already written, so it counts in the result even when the literals
    // are cut short or do not fit.
    if (bytes > inLength - at || bytes > capacity - written) break;
    if (bytes != 0) std::memcpy(out + written, in + at, bytes);
    written += bytes;
    at += bytes;
  }
  return written;
}

}  // namespace

std::size_t QddhUnpackBytes(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                            std::size_t capacity) {
  return UnpackRuns(in, inLength, out, capacity, 1, 1);
}

std::size_t QddhUnpack16(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity) {
  return UnpackRuns(in, inLength, out, capacity, 2, 2);
}

std::size_t QddhUnpack24(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity) {
  return UnpackRuns(in, inLength, out, capacity, 1, 3);
}

std::size_t QddhUnpack32(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                         std::size_t capacity) {
  return UnpackRuns(in, inLength, out, capacity, 2, 4);
}

// Values are differences from a running sum that carries over from group to group, literals
// included. With mask 0xFFFF, 01 03 01 00 05 00 gives 1, 2, 3 from the run and 8 from the literal.
// The capacity and the result count 16-bit values, not bytes.
std::size_t QddhUnpackDelta(const std::uint8_t* in, std::size_t inLength, std::uint16_t* out,
                            std::size_t capacity, std::uint16_t mask) {
  if (in == nullptr || out == nullptr) return 0;
  inLength -= inLength % 2;
  std::size_t at = 0, written = 0;
  std::uint16_t accumulator = 0;
  while (inLength - at >= 4) {
    const std::size_t literals = in[at];
    const std::size_t run = in[at + 1];
    const std::uint16_t delta = static_cast<std::uint16_t>(in[at + 2] | (in[at + 3] << 8));
    if (run > capacity - written) break;
    for (std::size_t i = 0; i < run; ++i) {
      // The mask is applied after each addition, so the sum wraps within the masked bits; a delta
      // of 0xFFFF steps back by one.
      accumulator = static_cast<std::uint16_t>((accumulator + delta) & mask);
      out[written++] = accumulator;
    }
    at += 4;
    if (literals * 2 > inLength - at || literals > capacity - written) break;
    for (std::size_t i = 0; i < literals; ++i, at += 2) {
      const std::uint16_t value = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
      accumulator = static_cast<std::uint16_t>((accumulator + value) & mask);
      out[written++] = accumulator;
    }
  }
  return written;
}

// Null outside 0 to 7. The tile functions below call the result unchecked, so the format range
// they clamp or wrap to must stay within these bounds.
QddhUnpackFn QddhFormatUnpacker(int format) {
  if (format < 0 || format > 7) return nullptr;
  if (format <= 4) return &QddhUnpackBytes;
  if (format == 5) return &QddhUnpack16;
  if (format == 6) return &QddhUnpack24;
  return &QddhUnpack32;
}

// ---- stream unpacker -----------------------------------------------------------------------------
void QddhUnpacker::Reset(int method) {
  // The codec state is set up here and not between units, so Feed carries it from one unit to the
  // next.
  KxCompressInitState(&codec_);
  // An unknown method falls back to 0, which passes units through as they came.
  method_ = method >= 0 && method < 7 ? method : 0;
  fill_ = 0;
  overflowed_ = false;
}

// The low 15 bits of `w` are the fragment's length, and a set top bit says that more follow:
// 0x8064 is 100 bytes with more to come, 0x0064 is 100 bytes that end the unit. The returned data
// points into the unpacker's own buffers, so it must be used before the next call.
QddhUnpacker::Result QddhUnpacker::Feed(const std::uint8_t* data, std::uint16_t w) {
  Result result;
  const std::size_t length = w & 0x7FFF;
  const bool last = (w & 0x8000) == 0;
  if (!overflowed_ && length > kBufferSize - fill_) {
    KxDebugTrace("\r\nQDDH packed unit over %zu bytes dropped", kBufferSize);
    overflowed_ = true;
  }
  if (overflowed_) {
    // The unit is lost whole; its remaining fragments are passed over up to its end.
    fill_ = 0;
    // The flag has to outlast this call unless the unit ends here; otherwise the tail of the lost
    // unit would be taken for the start of a new one.
    if (last) overflowed_ = false;
    result.status = Status::kDropped;
    return result;
  }
  if (length != 0 && data != nullptr) std::memcpy(input_.data() + fill_, data, length);
  fill_ += length;
  if (!last) return result;

  const std::size_t collected = fill_;
  // Cleared before unpacking, so that the next unit starts at the front of the buffer whether or
  // not this one unpacks.
  fill_ = 0;
  result.status = Status::kUnit;
  switch (method_) {
    case 0:
    case 1:
      result.data = input_.data();
      result.length = collected;
      break;
    case 2:
    case 6:
      result.data = output_.data();
      result.length = QddhUnpack16(input_.data(), collected, output_.data(), output_.size());
      break;
    case 5:
      result.data = output_.data();
      result.length = QddhUnpackBytes(input_.data(), collected, output_.data(), output_.size());
      break;
    case 3:
    case 4: {
      // Two stages that swap the buffers: the first unpacks input into output, the second unpacks
      // that back into the input buffer, overwriting the packed bytes. The result is therefore in
      // input_. Lengths pass as 16-bit values, so neither buffer may reach 64 KiB.
      std::uint16_t first = 0, second = 0;
      if (!KxDecompress(&codec_, 7, output_.data(), &first,
                        static_cast<std::uint16_t>(output_.size()), input_.data(),
                        static_cast<std::uint16_t>(collected)) ||
          !KxDecompress(&codec_, method_ == 3 ? 1 : 2, input_.data(), &second,
                        static_cast<std::uint16_t>(input_.size()), output_.data(), first)) {
        KxDebugTrace("\r\nQDDH packed unit of method %d does not unpack, dropped", method_);
        result.status = Status::kDropped;
        break;
      }
      result.data = input_.data();
      result.length = second;
      break;
    }
    default:
      result.status = Status::kDropped;
      break;
  }
  return result;
}

// ---- opcode 5 ----------------------------------------------------------------------------------
namespace {

constexpr std::size_t kScratch = 4104;

// Scratch space for one record's tiles and index lists, shared by the process: the
// renderers all run on the exec thread and one record uses it at a time.
thread_local std::array<std::uint8_t, kScratch> gScratch;
// The same size in bytes as gScratch, which is 2052 indices. A second use on the same thread
// before the first is finished would overwrite both.
thread_local std::array<std::uint16_t, kScratch / 2> gIndices;

// A record without an active tile stream: new tile contents go into cache slots.
void FillSlots(QddhContext& ctx, const std::uint8_t* packed, std::size_t k,
               const std::uint8_t* list, std::size_t m) {
  if (!ctx.tiles.Valid() || k == 0 || m == 0) return;
  std::uint16_t* values = gIndices.data();
  const std::size_t count = QddhUnpackDelta(list, m, values, (kScratch - 2) / 2, 0xFFFF);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (values[i] & 0x8000) values[kept++] = values[i];
  if (kept == 0) return;
  // The kept list sits at the end of the scratch area; tiles unpack in front of it.
  const std::size_t room = kScratch - 2 * kept;
  std::uint8_t* tiles = gScratch.data();
  const int start = std::clamp(ctx.drawing->TransferFormat(), 0, kQddhFormatCount - 1);
  QddhUnpackFn previous = nullptr;
  std::size_t unpacked = 0;
  for (int attempt = 0; attempt < 7; ++attempt) {
    const int format = (start + attempt) % kQddhFormatCount;
    const QddhUnpackFn method = QddhFormatUnpacker(format);
    // Neighbouring formats can share an unpacker, and the bytes from the last attempt are then
    // reused; only the tile size is tested anew.
    if (method != previous) unpacked = method(packed, k, tiles, room);
    previous = method;
    const std::size_t tileBytes = ctx.tiles.TileBytes(format);
    // A format is accepted only on an exact fit: two kept indices at 64 bytes a tile need 128
    // unpacked bytes, no more and no fewer.
    if (tileBytes == 0 || unpacked != kept * tileBytes) continue;
    // The first index takes the last tile.
    for (std::size_t i = 0; i < kept; ++i) {
      // With three kept indices, the first takes tile 2, the second tile 1 and the third tile 0.
      // Slot receives the index with its top bit still set.
      std::memcpy(ctx.tiles.Slot(values[i]), tiles + (kept - 1 - i) * tileBytes, tileBytes);
    }
    return;
  }
  KxDebugTrace("\r\nQDDH packed tiles of %zu bytes fit no format, ignored", unpacked);
}

// A record of an active tile stream: the drawing half lays the tiles into its source.
void StreamTiles(QddhContext& ctx, const std::uint8_t* packed, std::size_t k,
                 const std::uint8_t* list, std::size_t m) {
  std::size_t tileBytes = 0;
  // A record may bring indices alone; PlaceTiles then gets a tile size of 0. Unlike FillSlots,
  // this path trusts the transfer's format and tries no other.
  if (k != 0) {
    const QddhUnpackFn method =
        QddhFormatUnpacker(std::clamp(ctx.drawing->TransferFormat(), 0, kQddhFormatCount - 1));
    tileBytes = method(packed, k, gScratch.data(), kScratch);
  }
  // Keeps the top bit and, for a power-of-two slot count, the slot number. With 256 slots the mask
  // is 0x80FF, so a sum of 0x0100 wraps to slot 0.
  const std::uint16_t mask = static_cast<std::uint16_t>(((ctx.tiles.SlotCount() - 1) | 0x8000));
  const std::size_t count =
      QddhUnpackDelta(list, m, gIndices.data(), (kScratch - tileBytes) / 2, mask);
  ctx.drawing->PlaceTiles(ctx, gScratch.data(), tileBytes, gIndices.data(), count);
}

}  // namespace

// True means the record was read whole, not that its tiles were used: tiles that fit no format, or
// a list with no tile stream to take it, are passed over and the stream goes on.
bool QddhReadPackedRecord(QddhContext& ctx, QddhReader& in) {
  std::uint16_t w = 0;
  if (!in.U16(w)) return false;
  const std::uint8_t* packed = nullptr;
  const std::uint8_t* list = nullptr;
  std::size_t k = 0;
  std::uint16_t m = 0;
  // The top bit of the first word says whether packed tiles come before the list: 0x0006 is a list
  // of 6 bytes alone, 0x8040 is 64 packed bytes followed by the list's own length.
  if ((w & 0x8000) == 0) {
    m = w;
  } else {
    k = w & 0x7FFF;
    // The 2 is for the list length that follows the packed bytes, so both are known to be there
    // before either is taken.
    if (!in.Has(k + 2)) {
      in.MarkCut();
      return false;
    }
    if (!in.Bytes(k, packed) || !in.U16(m)) return false;
  }
  if (!in.Bytes(m, list)) return false;
  if (ctx.tiles.Valid() && ctx.drawing->TilesDue()) {
    StreamTiles(ctx, packed, k, list, m);
  } else if (k != 0) {
    FillSlots(ctx, packed, k, list, m);
  }
  return true;
}
