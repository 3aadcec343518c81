// The Host's screen commands: the screen header, palette, pointer shape and compress level
// the screen reader needs, the screen rectangles it decodes, the graphics mode and the
// drawing commands (deflated or not), and the text-mode grid.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

struct KxHandlerSessionClientRc::InflateStream {
  z_stream stream{};
};

void KxHandlerSessionClientRc::InflateDeleter::operator()(InflateStream* stream) const {
  delete stream;
}

namespace {

bool Bit(DWORD word, int bit) { return (word & (1u << bit)) != 0; }

}  // namespace

bool KxHandlerSessionClientRc::EnhancedModeAgreed() const {
  // The Host offers it in its third extended list and confirms it in its first; this Guest
  // asks for it in its own flag words.
  if (!Bit(featureListEx3_, 25) || !Bit(featureListEx_, 0)) return false;
  return session_ != nullptr && Bit(session_->GetGuestFlagsEx(), 30) &&
         Bit(session_->GetGuestFlagsEx2(), 12);
}

// ---- compress level, screen header, palette, pointer shape ----

DWORD KxHandlerSessionClientRc::ParseCompressLevel(const BYTE* record, DWORD left) {
  if (left < 2) return kIncomplete;
  compressLevel_ = record[1];
  compressMode_ = jpegLevel_ != 0 ? static_cast<BYTE>(kKxPackJpeg) : compressLevel_;
  KxDebugTrace("\r\nOnParseCompressLevel: %d", compressLevel_);
  KxDebugTrace(", %d", compressMode_);
  KxDebugTrace(", JPEG Level: %d", jpegLevel_);
  reader_->Reset();
  return 2;
}

DWORD KxHandlerSessionClientRc::ParseScreenHeader(const BYTE* record, DWORD left) {
  if (left < 19) return kIncomplete;
  reader_->Reset();
  KxHostScreenHeader h;
  h.width = KxLoadLe16(record + 1);
  h.height = KxLoadLe16(record + 3);
  h.imageValue = KxLoadLe32(record + 5);
  h.colourBits = KxLoadLe16(record + 9);
  h.pixelFormat = record[11];
  h.further = record[12];
  h.blockWidth = record[13];
  h.blockHeight = record[14];
  h.blockBytes = KxLoadLe16(record + 15);
  h.value = KxLoadLe16(record + 17);
  KxDebugTrace("\nReceived/raw   HGC_ColorBits=%u ", static_cast<unsigned>(h.colourBits));
  // A 16-bit screen in the older formats is 5-5-5 unless both sides agreed on 5-6-5.
  if (h.colourBits == 16 && h.pixelFormat <= 1 && !EnhancedModeAgreed()) h.colourBits = 15;
  KxDebugTrace("\nReceived/fixed HGC_ColorBits=%u ", static_cast<unsigned>(h.colourBits));
  screenHeader_ = h;
  paletteSize_ = 0;
  imageRecreate_ = true;
  hostScreenMode_ = 23;
  kx_rc_link::SetHostScreenMode(session_, 23);
  kx_rc_link::SetHostScreenSize(session_, h.width, h.height);
  return 19;
}

DWORD KxHandlerSessionClientRc::ParsePalette(const BYTE* record, DWORD left) {
  if (left < 3) {
    KxDebugTrace(left == 1 ? "GenericUnwrap: empty buffer for 0x%02x"
                           : "GenericUnwrap: size for 0x%02x is too small %d, expected %d",
                 record[0], static_cast<int>(left), 3);
    return kIncomplete;
  }
  const DWORD packed = KxLoadLe16(record + 1);
  if (left - 3 < packed) return kIncomplete;
  // The packed colours may not claim more than the palette holds: a block that would
  // unpack to more fails in the packer, one that claims more packed bytes is refused here.
  if (packed > kPaletteBytes) {
    KxDebugTrace("\r\nPalette of %u packed bytes refused ", static_cast<unsigned>(packed));
    return kIncomplete;
  }
  std::uint16_t unpacked = 0;
  if (packContext_ == nullptr ||
      !KxUnpack(packContext_.get(), unpackState_.get(), compressLevel_, palette_.data(), &unpacked,
                static_cast<std::uint16_t>(kPaletteBytes), record + 3,
                static_cast<std::uint16_t>(packed))) {
    KxDebugTrace("\r\nPalette could not be unpacked ");
    paletteSize_ = 0;
    return kIncomplete;
  }
  paletteSize_ = static_cast<WORD>(unpacked / 4);
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  if (window != nullptr) kx_rc_link::InstallPalette(window, palette_.data(), paletteSize_);
  imageRecreate_ = true;
  return 3 + packed;
}

DWORD KxHandlerSessionClientRc::ParsePointerShape(const BYTE* record, DWORD left) {
  if (left < 7) return kIncomplete;
  const DWORD packed = KxLoadLe16(record + 5);
  if (left - 7 < packed) return kIncomplete;
  if (pointerShape_.size() < kPointerShapeBytes) pointerShape_.resize(kPointerShapeBytes);
  std::uint16_t unpacked = 0;
  if (packContext_ == nullptr ||
      !KxUnpack(packContext_.get(), unpackState_.get(), compressLevel_, pointerShape_.data(),
                &unpacked, static_cast<std::uint16_t>(kPointerShapeBytes), record + 7,
                static_cast<std::uint16_t>(packed))) {
    KxDebugTrace("\r\nPointer shape could not be unpacked ");
    pointerShapeLength_ = 0;
    return kIncomplete;
  }
  pointerShapeLength_ = unpacked;
  if (AllowsPointerShape()) kx_rc_link::ApplyCursorShape(session_, pointerShape_.data(), unpacked);
  return 7 + packed;
}

// ---- graphics mode and drawing commands ----

DWORD KxHandlerSessionClientRc::ParseGraphicsMode(const BYTE* record, DWORD left) {
  if (left < 2) return kIncomplete;
  const BYTE mode = record[1];
  kx_rc_link::SetGraphicsModeActual(session_, mode);
  if (mode == 2) {
    if (!drawingStreamInUse_) {
      drawingStreamInUse_ = true;
      kx_rc_link::StartHookClient(session_, this);
      inflate_.reset(new InflateStream);
      // The stream is opened with the version the Host's deflate was agreed at.
      const int result = inflateInit_(&inflate_->stream, "1.2.5", static_cast<int>(sizeof(z_stream)));
      if (result == Z_OK) {
        KxDebugTrace("\r\nZIPLOG: inflate ok");
      } else {
        KxDebugTrace("\r\nZIPLOG: inflate error %d", result);
        inflate_.reset();
      }
      drawingPending_ = 0;
    }
  } else if (drawingStreamInUse_) {
    kx_rc_link::StopHookClient(session_);
    CloseDrawingStream();
  }
  return 2;
}

void KxHandlerSessionClientRc::CloseDrawingStream() {
  drawingStreamInUse_ = false;
  if (inflate_ != nullptr) inflateEnd(&inflate_->stream);
  inflate_.reset();
  drawingPending_ = 0;
}

DWORD KxHandlerSessionClientRc::ParseDrawingCommands(const BYTE* record, DWORD left) {
  if (left < 3) return kIncomplete;
  const DWORD length = KxLoadLe16(record + 1);
  if (left - 3 < length) return kIncomplete;
  KxDebugTrace("HOOKINT %u ", static_cast<unsigned>(length));
  if (drawingClient_) drawingClient_(record + 3, length);
  KxDebugTrace("HOOKBCK ");
  return 3 + length;
}

void KxHandlerSessionClientRc::HandDrawingRecords() {
  BYTE* out = drawingOutput_.data();
  DWORD at = 0;
  while (drawingPending_ - at >= 2) {
    const DWORD length = KxLoadLe16(out + at);
    if (length == 0) {
      // The Host's reset: whatever waits is dropped.
      at = drawingPending_;
      break;
    }
    if (drawingPending_ - at - 2 < length) break;
    if (drawingClient_) drawingClient_(out + at + 2, length);
    at += 2 + length;
  }
  if (at != 0) {
    std::memmove(out, out + at, drawingPending_ - at);
    drawingPending_ -= at;
  }
}

DWORD KxHandlerSessionClientRc::ParseDeflatedDrawingCommands(const BYTE* record, DWORD left) {
  if (left < 3) return kIncomplete;
  const DWORD length = KxLoadLe16(record + 1);
  if (left - 3 < length) return kIncomplete;
  if (!drawingStreamInUse_ || inflate_ == nullptr) return 3 + length;
  DWORD take = length;
  if (take > kDrawingBufferBytes) {
    KxDebugTrace("ZIPOWF");
    take = kDrawingBufferBytes;
  }
  std::memcpy(drawingInput_.data(), record + 3, take);
  z_stream& z = inflate_->stream;
  z.next_in = drawingInput_.data();
  z.avail_in = take;
  for (;;) {
    if (drawingPending_ >= kDrawingBufferBytes) {
      // A record longer than the buffer can never be whole: it is dropped.
      KxDebugTrace("ZIPOWE");
      drawingPending_ = 0;
    }
    const DWORD room = kDrawingBufferBytes - drawingPending_;
    z.next_out = drawingOutput_.data() + drawingPending_;
    z.avail_out = room;
    const int result = inflate(&z, Z_SYNC_FLUSH);
    drawingPending_ += room - z.avail_out;
    drawingPendingCopy_ = drawingPending_;
    HandDrawingRecords();
    if (result == Z_STREAM_END) {
      inflateReset(&z);
      break;
    }
    if (result != Z_OK) {
      if (result != Z_BUF_ERROR) KxDebugTrace("\r\nZIPLOG: inflate error %d", result);
      break;
    }
    if (z.avail_out != 0) break;
  }
  return 3 + length;
}

// ---- screen rectangles ----

void KxHandlerSessionClientRc::RecreateImage() {
  imageRecreate_ = false;
  kx_rc_link::PauseRecorderForNewScreen(session_);
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  if (window == nullptr) {
    KxDebugTrace("\r\nNULL window in CreateGrabRectangles");
    return;
  }
  kx_rc_link::FreeBitmaps(window);
  const KxHostScreenHeader& h = screenHeader_;
  KxDebugTrace("Call CreateImage m_palsize = %u ", static_cast<unsigned>(paletteSize_));
  imageCreated_ = kx_rc_link::CreateImage(window, h.blockWidth, h.blockHeight, h.colourBits,
                                          h.imageValue, palette_.data(), paletteSize_);
  backgroundCreated_ = false;
  if (imageCreated_) {
    backgroundCreated_ = kx_rc_link::CreateBitmap(window, h.width, h.height,
                                                  EnhancedModeAgreed() ? h.colourBits : 0);
  }
  if (!imageCreated_) {
    Report(2, kx_rc_status::kImageFailed);
  } else if (!backgroundCreated_) {
    Report(2, kx_rc_status::kBackgroundBitmapFailed);
  }
}

bool KxHandlerSessionClientRc::KxDibDecoderStart(KxSessionSingleClient* session) {
  KxSessionSingleClientRc* rc = Own(session);
  if (rc == nullptr) {
    KxDebugTrace(" NULL session");
    return false;
  }
  if (reader_ == nullptr) {
    KxDebugTrace(" NULL m_dibReader");
    return false;
  }
  if (reader_->Running()) return true;
  kx_rc_link::SetGraphicsModeActual(rc, 1);
  const KxHostScreenHeader& h = screenHeader_;
  const kx_rc_link::CacheSettings cache = kx_rc_link::GetCacheSettings(rc);
  KxDebugTrace("\r\nKxDibDecoderStart level %d ", compressLevel_);
  KxDebugTrace("colorbits %d ", h.colourBits);
  KxDebugTrace("screen width %d ", h.width);
  KxDebugTrace("screen height %d ", h.height);
  KxDebugTrace("block width %d ", h.blockWidth);
  KxDebugTrace("block height %d ", h.blockHeight);
  KxDebugTrace("enhanced flag 0x%x ", 8192);
  KxDebugTrace("hostfeatex 0x%x ", static_cast<unsigned>(featureListEx_));
  KxDebugTrace("cachemode %d ", cache.mode);
  KxDebugTrace("cachestrict %d ", cache.strict ? 1 : 0);
  KxDebugTrace("ps->m_cache_size_kb 0x%x ", static_cast<unsigned>(cache.kilobytes));
  KxDebugTrace("cachesize %d ", static_cast<int>(cache.bytes));
  KxDebugTrace("enhanced %d ", Bit(featureList_, 13) ? 1 : 0);
  KxDebugTrace("CompressMode %d ", compressMode_);
  KxDebugTrace("JPEGCompressLevel %d ", jpegLevel_);
  KxDebugTrace("X11PixelFolmat %d ", 0);
  KxDebugTrace("bBGRFormat %d ", 0);
  if (compressMode_ == kKxPackJpeg && packContext_ != nullptr) {
    const DWORD rowBytes = ((DWORD{h.blockWidth} * h.colourBits / 8) + 3) & ~DWORD{3};
    // Decoded straight into the tile's layout: bottom row first, blue first.
    KxPackJpegSetup(packContext_.get(), jpegLevel_, h.blockWidth, h.blockHeight, rowBytes,
                    h.colourBits / 8, true, true);
  }
  KxRcScreenReaderLink::Settings s;
  s.unpackState = unpackState_.get();
  s.packContext = packContext_.get();
  s.compressLevel = compressLevel_;
  s.compressMode = compressMode_;
  s.jpegLevel = jpegLevel_;
  s.colourBits = h.colourBits;
  s.screenWidth = h.width;
  s.screenHeight = h.height;
  s.blockWidth = h.blockWidth;
  s.blockHeight = h.blockHeight;
  s.cacheMode = cache.mode;
  s.cacheBytes = cache.bytes;
  s.featureList = featureList_;
  s.featureListEx = featureListEx_;
  s.featureListEx2 = featureListEx2_;
  s.featureListEx3 = featureListEx3_;
  s.guestFlags = rc->GetGuestFlagsWord();
  s.guestFlagsEx = rc->GetGuestFlagsEx();
  s.guestFlagsEx2 = rc->GetGuestFlagsEx2();
  s.flags = cache.strict ? 8 : 0;
  return reader_->Start(s);
}

DWORD KxHandlerSessionClientRc::ParseDibRectangle(KxSessionSingleClient* session,
                                                  const BYTE* record, DWORD left) {
  if (imageRecreate_) RecreateImage();
  if (!reader_->Running() && !KxDibDecoderStart(session)) return kIncomplete;
  SetScreenActivity();
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  const DWORD blockBytes = screenHeader_.blockBytes;
  if (record[0] == 100 && left >= 6 && (record[1] & 0x80) != 0 && window != nullptr) {
    BYTE* delta = reader_->DeltaBuffer(blockBytes);
    if (delta != nullptr) {
      kx_rc_link::ReadBlock(window, record[4] * screenHeader_.blockWidth,
                            record[5] * screenHeader_.blockHeight, blockBytes, delta);
    }
  }
  DWORD used = 0;
  KxRcScreenReaderLink::Block block;
  bool hasBlock = false;
  if (!reader_->Decode(record, left, &used, &block, &hasBlock) || used == 0 || used > left) {
    KxDebugTrace("KxDibDecoderDecodeRect error ");
    return kIncomplete;
  }
  if (!hasBlock) {
    KxDebugTrace("\nDoParseDibRectangle: Nothing to draw\n");
  } else if (window == nullptr) {
    KxDebugTrace("NULL KxWindow ");
  } else {
    kx_rc_link::PaintBlock(window, block.pixels, std::min(block.bytes, blockBytes),
                           block.column * screenHeader_.blockWidth,
                           block.row * screenHeader_.blockHeight, block.width, block.height);
  }
  return used;
}

// ---- text mode ----

DWORD KxHandlerSessionClientRc::TextForeground(BYTE attribute) {
  const DWORD level = (attribute & 0x08) != 0 ? 255 : 208;
  return ((attribute & 0x04) != 0 ? level : 0) | ((attribute & 0x02) != 0 ? level << 8 : 0) |
         ((attribute & 0x01) != 0 ? level << 16 : 0);
}

DWORD KxHandlerSessionClientRc::TextBackground(BYTE attribute) {
  const DWORD level = (attribute & 0x80) != 0 ? 255 : 208;
  return ((attribute & 0x40) != 0 ? level : 0) | ((attribute & 0x20) != 0 ? level << 8 : 0) |
         ((attribute & 0x10) != 0 ? level << 16 : 0);
}

void KxHandlerSessionClientRc::FreeTextGrid() {
  textColumns_ = 0;
  textRows_ = 0;
  textCharacters_.clear();
  textAttributes_.clear();
}

void KxHandlerSessionClientRc::SetUpTextGrid(DWORD columns, DWORD rows) {
  textColumns_ = columns;
  textRows_ = rows;
  textCharacters_.assign(columns * rows, 0);
  textAttributes_.assign(columns * rows, 7);
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  if (window == nullptr) return;
  kx_rc_link::GetTextCellSize(window, &textCellWidth_, &textCellHeight_);
  const int width = textCellWidth_ * static_cast<int>(columns);
  const int height = textCellHeight_ * static_cast<int>(rows);
  kx_rc_link::CreateTextSurface(window, width, height);
  kx_rc_link::SetHostScreenSize(session_, width, height);
}

DWORD KxHandlerSessionClientRc::ParseTextMode(const BYTE* record, DWORD left) {
  if (left < 3) return kIncomplete;
  const BYTE mode = record[1];
  hostScreenMode_ = mode;
  kx_rc_link::SetHostScreenMode(session_, mode);
  if (mode == 17) return 3;
  FreeTextGrid();
  if (KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr) {
    kx_rc_link::FreeBitmaps(window);
  }
  DWORD columns = 40, rows = 5;
  switch (mode) {
    case 0: case 1: columns = 40; rows = 25; break;
    case 2: case 3: case 7: columns = 80; rows = 25; break;
    case 9: columns = 80; rows = 28; break;
    case 10: columns = 80; rows = 36; break;
    case 11: columns = 80; rows = 43; break;
    case 12: columns = 80; rows = 50; break;
    case 24: return 3;
    default: break;
  }
  SetUpTextGrid(columns, rows);
  return 3;
}

void KxHandlerSessionClientRc::PaintTextCell(DWORD cell) {
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  if (window == nullptr) return;
  const DWORD columns = hostScreenMode_ > 1 ? 80 : 40;
  const BYTE attribute = textAttributes_[cell];
  kx_rc_link::DrawTextCell(window, textCellWidth_ * static_cast<int>(cell % columns),
                           textCellHeight_ * static_cast<int>(cell / columns), textCellWidth_,
                           textCellHeight_, textCharacters_[cell], TextForeground(attribute),
                           TextBackground(attribute));
}

namespace {

// Expands runs (a literal count n, a repeat count r, the repeat byte, n literal bytes: r
// copies of the byte, then the literals) into `out`, at most `limit` bytes. False when a
// run is cut or the expansion would pass the limit.
bool ExpandRuns(const BYTE* runs, DWORD length, DWORD limit, std::vector<BYTE>* out) {
  out->clear();
  DWORD at = 0;
  while (at < length) {
    if (length - at < 3) return false;
    const DWORD literals = runs[at];
    const DWORD repeats = runs[at + 1];
    const BYTE repeated = runs[at + 2];
    at += 3;
    if (length - at < literals) return false;
    if (limit - out->size() < repeats + literals) return false;
    out->insert(out->end(), repeats, repeated);
    out->insert(out->end(), runs + at, runs + at + literals);
    at += literals;
  }
  return true;
}

}  // namespace

DWORD KxHandlerSessionClientRc::ParseTextRuns(const BYTE* record, DWORD left, bool characters) {
  if (left < 5) return kIncomplete;
  const DWORD length = KxLoadLe16(record + 3);
  if (left - 5 < length) return kIncomplete;
  const DWORD used = 5 + length;
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  const DWORD cells = textColumns_ * textRows_;
  if (window == nullptr || cells == 0) return used;
  const DWORD start = KxLoadLe16(record + 1) / 2;
  // Nothing of a command that would write past the grid (or, for characters, expand past
  // its limit) is performed: the Host's screen and ours no longer agree, and the record
  // ends here.
  const DWORD room = start < cells ? cells - start : 0;
  std::vector<BYTE> expanded;
  if (!ExpandRuns(record + 5, length, characters ? kTextExpansionBytes : room, &expanded)) {
    KxDebugTrace("\r\nText command 0x%x past its grid or limit ", record[0]);
    return kIncomplete;
  }
  if (!characters) {
    for (DWORD i = 0; i < expanded.size(); ++i) textAttributes_[start + i] = expanded[i];
    for (DWORD i = 0; i < expanded.size(); ++i) PaintTextCell(start + i);
    kx_rc_link::InvalidateAll(window);
    return used;
  }
  // Characters come in groups: a count c, c characters for consecutive cells, then a count
  // of cells passed over. Checked whole before any cell is written.
  std::vector<std::pair<DWORD, BYTE>> writes;
  DWORD cell = start;
  DWORD at = 0;
  while (at < expanded.size()) {
    const DWORD count = expanded[at++];
    if (expanded.size() - at < count || cell > cells || cells - cell < count) {
      KxDebugTrace("\r\nText command 0x%x past its grid or limit ", record[0]);
      return kIncomplete;
    }
    for (DWORD i = 0; i < count; ++i) writes.emplace_back(cell++, expanded[at++]);
    if (at < expanded.size()) cell += expanded[at++];
  }
  for (const auto& [where, character] : writes) textCharacters_[where] = character;
  for (const auto& write : writes) PaintTextCell(write.first);
  kx_rc_link::InvalidateAll(window);
  return used;
}
