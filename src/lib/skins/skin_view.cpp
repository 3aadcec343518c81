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
