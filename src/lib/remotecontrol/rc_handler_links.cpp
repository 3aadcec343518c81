#include "lib/remotecontrol/rc_handler_links.h"

#include "lib/remotecontrol/kx_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/screen_reader.h"

// The session and the window grow the operations the parser calls; until one has an
// operation, its step here does what the side without it would: nothing.

namespace kx_rc_link {

void SetHostScreenMode(KxSessionSingleClientRc*, DWORD) {}

void SetHostScreenSize(KxSessionSingleClientRc*, DWORD, DWORD) {}

void SetGraphicsModeActual(KxSessionSingleClientRc*, DWORD) {}

void ApplyCursorShape(KxSessionSingleClientRc*, const BYTE*, DWORD) {}

void ApplyHostPointerPosition(KxSessionSingleClientRc*, int, int) {}

void ClearScreenBlank(KxSessionSingleClientRc*) {}

void StoreMonitors(KxSessionSingleClientRc* session, WORD count, DWORD currentId, WORD index,
                   const BYTE*) {
  if (session == nullptr) return;
  session->SetMonitors(count, session->GetMonitorPrimary());
  session->SetCurrentMonitor(index, currentId);
}

void PrepareClearedToGo(KxSessionSingleClientRc*) {}

void PauseRecorderForNewScreen(KxSessionSingleClientRc*) {}

bool HasPendingInput(KxSessionSingleClientRc*) { return false; }

CacheSettings GetCacheSettings(KxSessionSingleClientRc*) { return {}; }

void GetTextCellSize(KxWindow*, int* width, int* height) {
  *width = 10;
  *height = 16;
}

bool CreateTextSurface(KxWindow* window, int width, int height) {
  return window != nullptr && window->CreateBitmap(width, height, 0);
}

void FreeBitmaps(KxWindow*) {}

void DrawTextCell(KxWindow*, int, int, int, int, BYTE, DWORD, DWORD) {}

void InvalidateAll(KxWindow* window) {
  if (window != nullptr) window->InvalidateRect(nullptr, FALSE);
}

bool CreateImage(KxWindow*, int, int, int, DWORD, const BYTE*, WORD) { return false; }

bool CreateBitmap(KxWindow* window, int width, int height, int colourBits) {
  return window != nullptr && window->CreateBitmap(width, height, colourBits);
}

void InstallPalette(KxWindow*, const BYTE*, WORD) {}

bool ReadBlock(KxWindow*, int, int, DWORD, BYTE*) { return false; }

void PaintBlock(KxWindow* window, const BYTE*, DWORD, int x, int y, int width, int height) {
  if (window != nullptr) window->PaintImage(x, y, width, height, 0, 0);
}

}  // namespace kx_rc_link

struct KxRcScreenReaderLink::Impl {
  KxScreenReader reader;
};

KxRcScreenReaderLink::KxRcScreenReaderLink() : impl_(std::make_unique<Impl>()) {}
KxRcScreenReaderLink::~KxRcScreenReaderLink() = default;

bool KxRcScreenReaderLink::Running() const { return impl_->reader.started(); }

void KxRcScreenReaderLink::Reset() { impl_->reader.Reset(); }

bool KxRcScreenReaderLink::Start(const Settings& settings) {
  KxScreenReaderStart start;
  start.unpackState = settings.unpackState;
  start.packContext = settings.packContext;
  start.compressLevel = settings.compressLevel;
  start.compressMode = settings.compressMode;
  start.jpegLevel = settings.jpegLevel;
  start.colourBits = static_cast<std::uint8_t>(settings.colourBits);
  start.screenWidth = static_cast<std::uint16_t>(settings.screenWidth);
  start.screenHeight = static_cast<std::uint16_t>(settings.screenHeight);
  start.blockWidth = static_cast<std::uint16_t>(settings.blockWidth);
  start.blockHeight = static_cast<std::uint16_t>(settings.blockHeight);
  start.cacheMode = settings.cacheMode;
  start.cacheSize = settings.cacheBytes;
  start.features.hostList = settings.featureList;
  start.features.hostEx2 = settings.featureListEx2;
  start.features.hostEx3 = settings.featureListEx3;
  start.features.hostFourth = settings.featureListEx;
  start.features.guestList = settings.guestFlags;
  start.features.guestEx = settings.guestFlagsEx;
  start.features.guestEx2 = settings.guestFlagsEx2;
  start.flags = static_cast<std::uint8_t>(settings.flags);
  return impl_->reader.Start(start) == kKxDibStarted;
}

BYTE* KxRcScreenReaderLink::DeltaBuffer(DWORD bytes) {
  const std::span<std::uint8_t> buffer = impl_->reader.DeltaBuffer();
  return buffer.size() >= bytes ? buffer.data() : nullptr;
}

bool KxRcScreenReaderLink::Decode(const BYTE* command, DWORD left, DWORD* used, Block* block,
                                  bool* hasBlock) {
  std::uint32_t taken = 0;
  const std::uint8_t* pixels = nullptr;
  std::uint16_t column = 0, row = 0;
  *hasBlock = false;
  if (!impl_->reader.Decode(command, left, &taken, &pixels, &column, &row)) return false;
  *used = taken;
  if (pixels != nullptr) {
    const KxDibBlock& out = impl_->reader.block();
    block->pixels = pixels;
    block->bytes = impl_->reader.block_bytes();
    block->column = column;
    block->row = row;
    block->width = out.width;
    block->height = out.height;
    *hasBlock = true;
  }
  return true;
}
