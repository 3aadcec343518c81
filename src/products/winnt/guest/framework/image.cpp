#include "products/winnt/guest/framework/image.h"

#include <cstdlib>
#include <utility>

#include "platform/gdi/gdi.h"

CImage::~CImage() { Destroy(); }

CImage::CImage(CImage&& other) noexcept : bitmap_(std::exchange(other.bitmap_, nullptr)) {}

CImage& CImage::operator=(CImage&& other) noexcept {
  if (this != &other) Attach(other.Detach());
  return *this;
}

void CImage::Attach(HBITMAP bitmap) {
  if (bitmap_ && bitmap_ != bitmap) DeleteObject(bitmap_);
  bitmap_ = bitmap;
}

HBITMAP CImage::Detach() { return std::exchange(bitmap_, nullptr); }

void CImage::Destroy() {
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
}

int CImage::GetWidth() const {
  BITMAP info{};
  return bitmap_ && GetObjectW(bitmap_, sizeof(info), &info) ? info.bmWidth : 0;
}

int CImage::GetHeight() const {
  BITMAP info{};
  return bitmap_ && GetObjectW(bitmap_, sizeof(info), &info) ? std::abs(info.bmHeight) : 0;
}
