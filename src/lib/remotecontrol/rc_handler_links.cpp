#include "lib/remotecontrol/rc_handler_links.h"

#include <vector>


#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/screen/screen_reader.h"

namespace kx_rc_link {

void SetHostScreenMode(KxSessionSingleClientRc* session, DWORD mode) {
  if (session != nullptr) session->SetHostScreenMode(mode);
}

void SetHostScreenSize(KxSessionSingleClientRc* session, DWORD width, DWORD height) {
  if (session != nullptr) session->SetHostScreenSize(width, height);
}

void SetGraphicsModeActual(KxSessionSingleClientRc* session, DWORD mode) {
  if (session != nullptr) session->SetGraphicsModeActual(mode);
}

void ApplyCursorShape(KxSessionSingleClientRc* session, const BYTE* shape, DWORD length) {
  if (session != nullptr) session->ApplyCursorShape(shape, length);
}

void ApplyHostPointerPosition(KxSessionSingleClientRc* session, int x, int y) {
  if (session != nullptr) session->ApplyHostPointerPosition(x, y);
}

void ClearScreenBlank(KxSessionSingleClientRc* session) {
  if (session != nullptr) session->ClearScreenBlanked();
}

void StoreMonitors(KxSessionSingleClientRc* session, DWORD currentId, WORD index,
                   std::span<const HostMonitor> monitors) {
  if (session == nullptr) return;
  const WORD count = static_cast<WORD>(monitors.size());
  std::vector<KxSessionSingleClientRc::Monitor> list(count);
  for (WORD i = 0; i < count; ++i) {
    for (int v = 0; v < 4; ++v) list[i].values[v] = monitors[i].values[v];
    list[i].id = monitors[i].id;
  }
  session->SetCurrentMonitor(index, currentId);
  session->SetMonitorList(list);
  session->SetMonitors(count, session->GetMonitorPrimary());
}

void PrepareClearedToGo(KxSessionSingleClientRc* session) {
  if (session != nullptr) session->PrepareClearedToGo();
}

void PauseRecorderForNewScreen(KxSessionSingleClientRc* session) {
  if (session != nullptr) session->PauseRecordingForNewScreen();
}

bool HasPendingInput(KxSessionSingleClientRc* session) {
  return session != nullptr && session->QueuedInputCount() != 0;
}

CacheSettings GetCacheSettings(KxSessionSingleClientRc* session) {
  CacheSettings cache;
  if (session == nullptr) return cache;
  cache.mode = session->GetCacheMode();
  cache.bytes = session->GetCacheSizeBytes();
  cache.kilobytes = session->GetCacheSizeKb();
  cache.strict = session->GetCacheStrict();
  return cache;
}

void GetTextCellSize(KxWindow* window, int* width, int* height) {
  window->GetTextCellSize(width, height);
}

bool CreateTextSurface(KxWindow* window, int width, int height) {
  if (window == nullptr) return false;
  const RGBQUAD colours[2] = {{0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  if (!window->CreateImage(64, 64, 1, 2, colours, 2)) return false;
  return window->CreateBitmap(width, height, 0);
}

void FreeBitmaps(KxWindow* window) {
  if (window != nullptr) window->FreeBitmaps();
}

void DrawTextCell(KxWindow* window, int x, int y, int, int, BYTE character, DWORD foreground,
                  DWORD background) {
  if (window != nullptr) {
    window->DrawTextCell(static_cast<WCHAR>(character), x, y, foreground, background, nullptr);
  }
}

void InvalidateAll(KxWindow* window) {
  if (window != nullptr) window->InvalidateRect(nullptr, FALSE);
}

bool CreateImage(KxWindow* window, int blockWidth, int blockHeight, int colourBits,
                 DWORD imageValue, const BYTE* palette, WORD paletteSize) {
  if (window == nullptr) return false;
  return window->CreateImage(blockWidth, blockHeight, colourBits, static_cast<int>(imageValue),
                             reinterpret_cast<const RGBQUAD*>(palette), paletteSize);
}

bool CreateBitmap(KxWindow* window, int width, int height, int colourBits) {
  return window != nullptr && window->CreateBitmap(width, height, colourBits);
}

void InstallPalette(KxWindow* window, const BYTE* palette, WORD paletteSize) {
  if (window == nullptr) return;
  const auto* colours = reinterpret_cast<const RGBQUAD*>(palette);
  const int count = paletteSize > 256 ? 256 : paletteSize;
  window->SetPalette(window->CreatePalette(colours, count), colours, count);
}

bool ReadBlock(KxWindow* window, int x, int y, DWORD bytes, BYTE* out) {
  return window != nullptr && window->ReadBlock(out, bytes, x, y);
}

void PaintBlock(KxWindow* window, const BYTE* pixels, DWORD bytes, int x, int y, int width,
                int height) {
  if (window == nullptr) return;
  window->CopyToImage(pixels, bytes);
  window->PaintImage(x, y, width, height, 0, 0);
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
