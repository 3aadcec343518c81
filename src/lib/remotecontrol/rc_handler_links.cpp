#include "lib/remotecontrol/rc_handler_links.h"

#include "lib/remotecontrol/kx_window.h"
#include "lib/remotecontrol/rc_session.h"

// The session, the window and the reader grow the operations the parser calls; until one
// has an operation, its step here does what the side without it would: nothing.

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

struct KxRcScreenReaderLink::Impl {};

KxRcScreenReaderLink::KxRcScreenReaderLink() : impl_(std::make_unique<Impl>()) {}
KxRcScreenReaderLink::~KxRcScreenReaderLink() = default;
bool KxRcScreenReaderLink::Running() const { return false; }
void KxRcScreenReaderLink::Reset() {}
bool KxRcScreenReaderLink::Start(const Settings&) { return false; }
BYTE* KxRcScreenReaderLink::DeltaBuffer(DWORD) { return nullptr; }
bool KxRcScreenReaderLink::Decode(const BYTE*, DWORD, DWORD*, Block*, bool*) { return false; }
