// The Host's screen commands: the screen header, palette, pointer shape and compress level
// the screen reader needs, the screen rectangles it decodes, the graphics mode and the
// drawing commands (deflated or not), and the text-mode grid.

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "lib/base/kx_block_packer.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_handler_links.h"
#include "lib/remotecontrol/rc_host_codec.h"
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

void KxHandlerSessionClientRc::ApplyCompressLevel(BYTE level) {
  compressLevel_ = level;
  compressMode_ = jpegLevel_ != 0 ? static_cast<BYTE>(kKxPackJpeg) : compressLevel_;
  KxDebugTrace("\r\nOnParseCompressLevel: %d", compressLevel_);
  KxDebugTrace(", %d", compressMode_);
  KxDebugTrace(", JPEG Level: %d", jpegLevel_);
  reader_->Reset();
}

void KxHandlerSessionClientRc::ApplyScreenHeader(KxHostScreenHeader h) {
  reader_->Reset();
  KxDebugTrace("\nReceived/raw   HGC_ColorBits=%u ", static_cast<unsigned>(h.colourBits));
  // A 16-bit screen in the older formats is 5-5-5 unless both sides agreed on 5-6-5.
  if (h.colourBits == 16 && h.pixelFormat <= 1 && !EnhancedModeAgreed()) h.colourBits = 15;
  KxDebugTrace("\nReceived/fixed HGC_ColorBits=%u ", static_cast<unsigned>(h.colourBits));
  if (!KxWindow::HostScreenFits(h.width, h.height)) {
    // Nothing of this screen is kept or announced (the application and the recorder would
    // size themselves by it), and the screen before it is gone: its blocks are no longer
    // the Host's. The session goes on; a header that fits brings the screen back.
    screenRefused_ = true;
    imageRecreate_ = false;
    imageCreated_ = false;
    backgroundCreated_ = false;
    kx_rc_link::PauseRecorderForNewScreen(session_);
    kx_rc_link::FreeBitmaps(session_ != nullptr ? session_->GetWindow() : nullptr);
    ReportScreenRefused();
    return;
  }
  screenRefused_ = false;
  screenHeader_ = h;
  paletteSize_ = 0;
  imageRecreate_ = true;
  hostScreenMode_ = 23;
  kx_rc_link::SetHostScreenMode(session_, 23);
  kx_rc_link::SetHostScreenSize(session_, h.width, h.height);
}

bool KxHandlerSessionClientRc::ApplyPalette(std::span<const BYTE> packed) {
  // The packed colours may not claim more than the palette holds: a block that would
  // unpack to more fails in the packer, one that claims more packed bytes is refused here.
  if (packed.size() > kPaletteBytes) {
    KxDebugTrace("\r\nPalette of %u packed bytes refused ", static_cast<unsigned>(packed.size()));
    return false;
  }
  std::uint16_t unpacked = 0;
  if (packContext_ == nullptr ||
      !KxUnpack(packContext_.get(), unpackState_.get(), compressLevel_, palette_.data(), &unpacked,
                static_cast<std::uint16_t>(kPaletteBytes), packed.data(),
                static_cast<std::uint16_t>(packed.size()))) {
    KxDebugTrace("\r\nPalette could not be unpacked ");
    paletteSize_ = 0;
    return false;
  }
  paletteSize_ = static_cast<WORD>(unpacked / 4);
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  if (window != nullptr) kx_rc_link::InstallPalette(window, palette_.data(), paletteSize_);
  imageRecreate_ = true;
  return true;
}

bool KxHandlerSessionClientRc::ApplyPointerShape(const PointerShapeCmd& command) {
  if (pointerShape_.size() < kPointerShapeBytes) pointerShape_.resize(kPointerShapeBytes);
  std::uint16_t unpacked = 0;
  if (packContext_ == nullptr ||
      !KxUnpack(packContext_.get(), unpackState_.get(), compressLevel_, pointerShape_.data(),
                &unpacked, static_cast<std::uint16_t>(kPointerShapeBytes), command.packed.data(),
                static_cast<std::uint16_t>(command.packed.size()))) {
    KxDebugTrace("\r\nPointer shape could not be unpacked ");
    pointerShapeLength_ = 0;
    return false;
  }
  pointerShapeLength_ = unpacked;
  if (AllowsPointerShape()) kx_rc_link::ApplyCursorShape(session_, pointerShape_.data(), unpacked);
  return true;
}

// ---- graphics mode and drawing commands ----

void KxHandlerSessionClientRc::ApplyGraphicsMode(BYTE mode) {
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
}

void KxHandlerSessionClientRc::CloseDrawingStream() {
  drawingStreamInUse_ = false;
  if (inflate_ != nullptr) inflateEnd(&inflate_->stream);
  inflate_.reset();
  drawingPending_ = 0;
}

void KxHandlerSessionClientRc::ApplyDrawingCommands(std::span<const BYTE> commands) {
  const DWORD length = static_cast<DWORD>(commands.size());
  KxDebugTrace("HOOKINT %u ", static_cast<unsigned>(length));
  if (drawingClient_) drawingClient_(commands.data(), length);
  KxDebugTrace("HOOKBCK ");
}

void KxHandlerSessionClientRc::HandDrawingRecords() {
  BYTE* out = drawingOutput_.data();
  DWORD at = 0;
  DrawingRecord record;
  while (const DWORD used = ReadDrawingRecord(std::span<const BYTE>(out + at, drawingPending_ - at), &record)) {
    if (record.reset) {
      at = drawingPending_;
      break;
    }
    if (drawingClient_) drawingClient_(record.bytes.data(), static_cast<DWORD>(record.bytes.size()));
    at += used;
  }
  if (at != 0) {
    std::memmove(out, out + at, drawingPending_ - at);
    drawingPending_ -= at;
  }
}

void KxHandlerSessionClientRc::ApplyDeflatedDrawingCommands(std::span<const BYTE> deflated) {
  if (!drawingStreamInUse_ || inflate_ == nullptr) return;
  DWORD take = static_cast<DWORD>(deflated.size());
  if (take > kDrawingBufferBytes) {
    KxDebugTrace("ZIPOWF");
    take = kDrawingBufferBytes;
  }
  std::memcpy(drawingInput_.data(), deflated.data(), take);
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
  // One screen per session: the drawing-command client's goes as this one comes.
  kx_rc_link::DropHookScreen(session_);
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

void KxHandlerSessionClientRc::ReportScreenRefused() { Report(2, kx_rc_status::kImageFailed); }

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
  if (screenRefused_) {
    KxDebugTrace("\r\nScreen rectangle of a refused screen ");
    return kIncomplete;
  }
  if (imageRecreate_) RecreateImage();
  if (!reader_->Running() && !KxDibDecoderStart(session)) return kIncomplete;
  SetScreenActivity();
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  const DWORD blockBytes = screenHeader_.blockBytes;
  // A difference to the block on the screen is added to that block as it shows now.
  ScreenDifferenceHead difference;
  if (record[0] == rc_host_cmd::kRectangleDifference &&
      ReadScreenDifferenceHead(record, left, &difference) &&
      (difference.flags & kScreenDifferenceOnScreen) != 0 && window != nullptr) {
    BYTE* delta = reader_->DeltaBuffer(blockBytes);
    if (delta != nullptr) {
      kx_rc_link::ReadBlock(window, difference.column * screenHeader_.blockWidth,
                            difference.row * screenHeader_.blockHeight, blockBytes, delta);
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
  kx_rc_link::DropHookScreen(session_);
  kx_rc_link::CreateTextSurface(window, width, height);
  kx_rc_link::SetHostScreenSize(session_, width, height);
}

void KxHandlerSessionClientRc::ApplyTextMode(const TextModeCmd& command) {
  const BYTE mode = command.mode;
  hostScreenMode_ = mode;
  kx_rc_link::SetHostScreenMode(session_, mode);
  if (mode == 17) return;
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
    case 24: return;
    default: break;
  }
  SetUpTextGrid(columns, rows);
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

bool KxHandlerSessionClientRc::ApplyTextRuns(const TextRunsCmd& command, bool characters) {
  KxWindow* window = session_ != nullptr ? session_->GetWindow() : nullptr;
  const DWORD cells = textColumns_ * textRows_;
  if (window == nullptr || cells == 0) return true;
  const DWORD start = command.byteOffset / 2;
  // Nothing of a command that would write past the grid (or, for characters, expand past
  // its limit) is performed: the Host's screen and ours no longer agree, and the record
  // ends here.
  const DWORD room = start < cells ? cells - start : 0;
  const BYTE code = characters ? rc_host_cmd::kTextCharacters : rc_host_cmd::kTextAttributes;
  std::vector<BYTE> expanded;
  if (!ExpandTextRuns(command.runs, characters ? kTextExpansionBytes : room, &expanded)) {
    KxDebugTrace("\r\nText command 0x%x past its grid or limit ", code);
    return false;
  }
  if (!characters) {
    for (DWORD i = 0; i < expanded.size(); ++i) textAttributes_[start + i] = expanded[i];
    for (DWORD i = 0; i < expanded.size(); ++i) PaintTextCell(start + i);
    kx_rc_link::InvalidateAll(window);
    return true;
  }
  // Checked whole before any cell is written.
  std::vector<TextCellWrite> writes;
  if (!PlaceTextCharacters(expanded, start, cells, &writes)) {
    KxDebugTrace("\r\nText command 0x%x past its grid or limit ", code);
    return false;
  }
  for (const TextCellWrite& write : writes) textCharacters_[write.cell] = write.character;
  for (const TextCellWrite& write : writes) PaintTextCell(write.cell);
  kx_rc_link::InvalidateAll(window);
  return true;
}
