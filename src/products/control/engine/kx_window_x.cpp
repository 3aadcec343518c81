/*
 * Copies finished tiles into the large screen bitmap and ties that picture to the control's
 * window. After a copy, the changed rectangle goes through InvalidateRect to the control, which
 * does the repainting. The drawing area and pointer positions are worked out from the control's
 * window and skin, so those calls answer FALSE while the control or its window is absent.
 */
#include "products/control/engine/kx_window_x.h"

#include "lib/session/engine_object.h"
#include "lib/skins/skin_view.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/focus.h"
#include "platform/ui/window.h"
#include "products/control/control_object.h"

// A null control is accepted and gives the base a null window; the overrides that use control_
// therefore test it first.
KxWindowX::KxWindowX(CQRavixCtrl* control)
    : KxWindow(control != nullptr ? control->window : nullptr,
               QRavixModule::Instance().GetInstanceValue()),
      control_(control) {}

void KxWindowX::BitbltSmallToLarge() {
  HDC tile = CreateCompatibleDC(nullptr);
  HDC screen = CreateCompatibleDC(nullptr);
  const int width = tileWidth_;
  const int height = tileHeight_;
  bool drawn = false;
  if (bitmapSmall_ == nullptr) {
    KxDebugTrace("KxWindowX::BitbltSmallToLarge m_hBitmapSmall NULL");
  } else if (bitmapLarge_ == nullptr) {
    KxDebugTrace("KxWindowX::BitbltSmallToLarge m_hBitmapLarge NULL");
  } else if (tile != nullptr && screen != nullptr) {
    // The lock spans selecting, copying and deselecting, because GDI allows a bitmap in only one
    // device context at a time.
    Lock();
    HGDIOBJ oldTile = SelectObject(tile, bitmapSmall_);
    if (oldTile == nullptr) KxDebugTrace("KxWindowX::BitbltSmallToLarge failed oldObj1");
    HGDIOBJ oldScreen = SelectObject(screen, bitmapLarge_);
    if (oldScreen == nullptr) KxDebugTrace("KxWindowX::BitbltSmallToLarge failed oldObj2");
    // The drawing layer's display is true colour and makes no palettes, so there is no
    // background palette to select; a palette screen needs it once palettes exist.
    if (oldTile != nullptr && oldScreen != nullptr) {
      drawn = BitBlt(screen, 0, 0, width, height, tile, 0, 0, SRCCOPY) != FALSE;
    }
    // The previous objects go back in before DeleteDC, which leaves both bitmaps free to be
    // selected again.
    if (oldTile != nullptr) SelectObject(tile, oldTile);
    if (oldScreen != nullptr) SelectObject(screen, oldScreen);
    Unlock();
  }
  if (tile != nullptr) DeleteDC(tile);
  if (screen != nullptr) DeleteDC(screen);
  if (drawn) {
    const RECT part{0, 0, width, height};
    InvalidateRect(&part, FALSE);
  }
}

BOOL KxWindowX::GetClientRect(RECT* rect) {
  if (rect == nullptr) return FALSE;
  *rect = RECT{0, 0, 0, 0};
  if (control_ == nullptr || control_->window == nullptr) return FALSE;
  RECT client{};
  if (!::GetClientRect(control_->window, &client)) return FALSE;
  int dx = 0, dy = 0;
  if (control_->skin != nullptr) control_->skin->GetWindowOffset(&dx, &dy);
  // A client area of 800 by 600 with a skin offset of (10, 20) gives 790 by 580.
  rect->right = client.right - client.left - dx;
  rect->bottom = client.bottom - client.top - dy;
  return TRUE;
}

BOOL KxWindowX::InvalidateRect(const RECT* rect, BOOL) {
  if (control_ == nullptr) return FALSE;
  control_->InvalidateControlRect(rect);
  return TRUE;
}

BOOL KxWindowX::MovePointer(int x, int y, int, int) {
  if (control_ == nullptr || control_->skin == nullptr || window_ == nullptr) return FALSE;
  POINT point{};
  int px = 0, py = 0;
  if (!control_->skin->MapHostPoint(x, y, &px, &py)) return FALSE;
  RECT client{};
  if (!::GetClientRect(window_, &client)) return FALSE;
  // Right and bottom are exclusive: with a client width of 800, px 799 passes and 800 is refused.
  if (px < client.left || py < client.top || px >= client.right || py >= client.bottom) {
    return FALSE;
  }
  point.x = px;
  point.y = py;
  // WindowFromPoint, GetCursorPos and SetCursorPos all work in screen coordinates, so the
  // conversion has to come first.
  if (!::ClientToScreen(window_, &point)) return FALSE;
  // Only where this window, or its frame where the window is not hit (hidden), is under
  // the point: a sibling covering it keeps the pointer though the two share the frame.
  const HWND under = WindowFromPoint(point);
  if (under == nullptr || (under != window_ && under != GetAncestor(window_, GA_ROOT))) {
    return FALSE;
  }
  POINT now{};
  if (GetCursorPos(&now) && now.x == point.x && now.y == point.y) return TRUE;
  return SetCursorPos(point.x, point.y);
}

void KxWindowX::SetStretch(bool) { KxWindow::SetStretch(false); }
