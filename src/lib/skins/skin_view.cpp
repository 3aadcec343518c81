#include "lib/skins/skin_view.h"

void KxSkinView::OnRcNotice(DWORD first, DWORD second) {
  std::lock_guard guard(lock_);
  notices_.emplace_back(first, second);
}

bool KxSkinView::MapHostPoint(int hostX, int hostY, int* windowX, int* windowY) const {
  if (hostX < 0 || hostY < 0) return false;
  std::lock_guard guard(lock_);
  if (windowX != nullptr) *windowX = hostX + dx_;
  if (windowY != nullptr) *windowY = hostY + dy_;
  return true;
}

void KxSkinView::GetWindowOffset(int* dx, int* dy) const {
  std::lock_guard guard(lock_);
  if (dx != nullptr) *dx = dx_;
  if (dy != nullptr) *dy = dy_;
}

void KxSkinView::SetWindowOffset(int dx, int dy) {
  std::lock_guard guard(lock_);
  dx_ = dx;
  dy_ = dy;
}

std::vector<std::pair<DWORD, DWORD>> KxSkinView::Notices() const {
  std::lock_guard guard(lock_);
  return notices_;
}

void KxSkinView::SetDrawCallback(DrawCallback callback) {
  std::lock_guard guard(lock_);
  draw_ = std::move(callback);
}

void KxSkinView::Paint(HDC target, const RECT& bounds) {
  DrawCallback draw;
  int dx, dy;
  {
    std::lock_guard guard(lock_);
    draw = draw_;
    dx = dx_;
    dy = dy_;
  }
  const int left = bounds.left + dx;
  const int top = bounds.top + dy;
  if (!draw || bounds.right <= left || bounds.bottom <= top) return;
  // The screen's first pixel at the offset: source offsets of zero.
  draw(target, left, top, bounds.right, bounds.bottom, POINT{bounds.right, bounds.bottom});
}

bool KxSkinView::HandleButtonMessage(UINT, POINT) { return false; }

void KxSkinView::OnHover(POINT) {}

void KxSkinView::OnLeave() {}

void KxSkinView::RefreshOrigin(int* x, int* y) const { GetWindowOffset(x, y); }

bool KxSkinView::MapWindowPoint(POINT window, POINT* screen) const {
  std::lock_guard guard(lock_);
  const POINT mapped{window.x - dx_, window.y - dy_};
  if (mapped.x < 0 || mapped.y < 0) return false;
  if (screen != nullptr) *screen = mapped;
  return true;
}

void KxSkinView::SetClientSize(int width, int height) {
  std::lock_guard guard(lock_);
  width_ = width;
  height_ = height;
}

void KxSkinView::GetClientSize(int* width, int* height) const {
  std::lock_guard guard(lock_);
  if (width != nullptr) *width = width_;
  if (height != nullptr) *height = height_;
}
