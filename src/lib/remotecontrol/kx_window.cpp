/*
 * Holds a copy of the remote screen and a tile bitmap, and copies the tile into the screen copy
 * through temporary device contexts. CreateBitmap must have made the large bitmap and
 * SetSmallBitmap must have supplied the tile before PaintImage does anything. After a copy the
 * changed part of the view is invalidated, and the view operations return FALSE when there is no
 * window. The bitmaps and the palette belong to this object, which deletes them when they are
 * replaced and in its destructor.
 */
#include "lib/remotecontrol/kx_window.h"

#include "lib/session/engine_object.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/error.h"
#include "platform/sys/sync.h"
#include "platform/ui/focus.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"

namespace {

// The drawing layer's display is 32-bit true colour without a palette.
constexpr int kDisplayBits = 32;

}  // namespace

KxWindow::KxWindow() : KxWindow(nullptr, nullptr) {}

KxWindow::KxWindow(HWND window, HINSTANCE instance) : window_(window), instance_(instance) {
  // Auto-reset and signalled: the first Lock takes it, Unlock hands it on to one waiter.
  lock_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

KxWindow::~KxWindow() {
  FreeLargeBitmap();
  SetSmallBitmap(nullptr, 0, 0);
  SetPaletteHandle(nullptr);
  if (lock_ != nullptr) CloseHandle(lock_);
}

// The constant 32 is reported as 24, counting the colour bits alone.
int KxWindow::DisplayBitsPerPixel() { return kDisplayBits > 24 ? 24 : kDisplayBits; }

void KxWindow::Lock() {
  // Without an event, Lock and Unlock do nothing and exclude nobody.
  if (lock_ != nullptr) WaitForSingleObject(lock_, INFINITE);
}

void KxWindow::Unlock() {
  if (lock_ != nullptr) SetEvent(lock_);
}

void KxWindow::FreeLargeBitmap() {
  if (bitmapLarge_ != nullptr) DeleteObject(bitmapLarge_);
  bitmapLarge_ = nullptr;
  width_ = 0;
  height_ = 0;
  isDibSection_ = false;
}

void KxWindow::SetSmallBitmap(HBITMAP bitmap, int width, int height) {
  // Handing in the current bitmap again only updates its size; deleting it here would leave the
  // window with a dead handle.
  if (bitmapSmall_ != nullptr && bitmapSmall_ != bitmap) DeleteObject(bitmapSmall_);
  bitmapSmall_ = bitmap;
  tileWidth_ = bitmap != nullptr ? width : 0;
  tileHeight_ = bitmap != nullptr ? height : 0;
}

void KxWindow::SetPaletteHandle(HPALETTE palette) {
  if (palette_ != nullptr && palette_ != palette) DeleteObject(reinterpret_cast<HGDIOBJ>(palette_));
  palette_ = palette;
}

bool KxWindow::CreateBitmap(int width, int height, int requested) {
  KxDebugTrace("\r\nCreateBitmap w %d ", width);
  KxDebugTrace("h %u ", static_cast<unsigned>(height));
  // The old bitmap goes before the arguments are checked, so a refused request also leaves the
  // window without one.
  FreeLargeBitmap();

  DWORD error = 0;
  const int display = DisplayBitsPerPixel();
  // Dividing keeps width * height from overflowing, and testing the width first keeps the divisor
  // above 0. At width 1920 the greatest height is 279620.
  if (width < 1 || height <= 0 || height > 0x20000000 / width) {
    error = ERROR_INVALID_PARAMETER;
  } else if (requested > 24 || (requested >= 1 && requested <= 8)) {
    // A deeper request has no bitmap format; a palette request would need a DIB section
    // of its own depth, and the drawing layer makes only true-colour ones.
    error = ERROR_CALL_NOT_IMPLEMENTED;
  } else {
    // Any other request takes the display's depth: a true-colour bitmap of the layer.
    bitmapLarge_ = ::CreateBitmap(width, height, 1, kDisplayBits, nullptr);
    // The fallback keeps `error` nonzero, since the test below would otherwise take a missing
    // bitmap for success.
    if (bitmapLarge_ == nullptr) error = GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != 0) {
    width_ = 0;
    height_ = 0;
    bitsPerPixel_ = 1;
    isDibSection_ = false;
    SetLastError(error);
    KxDebugTrace("CreateBitmap error 0x%x ", static_cast<unsigned>(error));
    return false;
  }
  width_ = static_cast<std::uint32_t>(width);
  height_ = static_cast<std::uint32_t>(height);
  // Records the counted depth of 24, although the bitmap was made with 32 bits per pixel.
  bitsPerPixel_ = static_cast<std::uint8_t>(display);
  isDibSection_ = false;
  KxDebugTrace("CreateBitmap ok ");
  return true;
}

void KxWindow::PaintImage(int x, int y, int width, int height, std::intptr_t, std::intptr_t) {
  if (bitmapSmall_ == nullptr || bitmapLarge_ == nullptr || width <= 0 || height <= 0) return;
  // Clamping to the tile also shrinks the part repainted: a 128 x 64 request with a 64 x 64 tile
  // copies and invalidates 64 x 64.
  if (width > tileWidth_) width = tileWidth_;
  if (height > tileHeight_) height = tileHeight_;
  HDC tile = CreateCompatibleDC(nullptr);
  HDC screen = CreateCompatibleDC(nullptr);
  if (tile != nullptr && screen != nullptr) {
    Lock();
    HGDIOBJ oldTile = SelectObject(tile, bitmapSmall_);
    HGDIOBJ oldScreen = SelectObject(screen, bitmapLarge_);
    // SelectObject returns null on failure, so the copy needs both selections, while each one that
    // worked is undone on its own.
    if (oldTile != nullptr && oldScreen != nullptr) BitBlt(screen, x, y, width, height, tile, 0, 0, SRCCOPY);
    // The former bitmaps go back before the contexts are deleted and the lock is released, because
    // GDI cannot delete a bitmap that is still selected.
    if (oldTile != nullptr) SelectObject(tile, oldTile);
    if (oldScreen != nullptr) SelectObject(screen, oldScreen);
    Unlock();
  }
  if (tile != nullptr) DeleteDC(tile);
  if (screen != nullptr) DeleteDC(screen);
  const RECT part{x, y, x + width, y + height};
  // Comes after Unlock because the lock is not recursive: an override of InvalidateRect that took
  // it would otherwise wait forever.
  InvalidateRect(&part, FALSE);
}

BOOL KxWindow::ClientToScreen(POINT* point) {
  if (window_ == nullptr || point == nullptr) return FALSE;
  // The :: is needed to reach the platform function; the bare name would find this member.
  return ::ClientToScreen(window_, point);
}

BOOL KxWindow::GetClientRect(RECT* rect) {
  if (rect == nullptr) return FALSE;
  if (window_ == nullptr) {
    *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  return ::GetClientRect(window_, rect);
}

BOOL KxWindow::InvalidateRect(const RECT* rect, BOOL erase) {
  if (window_ == nullptr) return FALSE;
  return ::InvalidateRect(window_, rect, erase);
}

BOOL KxWindow::RedrawRect(const RECT* rect, UINT flags) {
  if (window_ == nullptr) return FALSE;
  return ::RedrawWindow(window_, rect, nullptr, flags);
}

BOOL KxWindow::MovePointer(int x, int y, int hostWidth, int hostHeight) {
  if (window_ == nullptr || hostWidth <= 0 || hostHeight <= 0) return FALSE;
  POINT point{x, y};
  // The mapping goes through the virtual view operations, so a derived window's own versions
  // apply. Without stretch the host's coordinates are used unscaled.
  if (GetStretch()) {
    RECT client{};
    if (!GetClientRect(&client)) return FALSE;
    // MulDiv keeps the product in 64 bits and rounds. With a host 1920 wide and a client area 960
    // wide, x = 400 becomes 200.
    point.x = MulDiv(x, client.right - client.left, hostWidth);
    point.y = MulDiv(y, client.bottom - client.top, hostHeight);
  }
  if (!ClientToScreen(&point)) return FALSE;
  return SetCursorPos(point.x, point.y);
}
