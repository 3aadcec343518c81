#pragma once
// A bitmap the Guest program's windows own: the image classes of the resource manager and
// of the own controls hand pictures around in it, and it deletes its bitmap with itself.

#include "platform/gdi/gdi_types.h"

class CImage {
 public:
  CImage() = default;
  ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;
  CImage(CImage&& other) noexcept;
  CImage& operator=(CImage&& other) noexcept;

  // Takes the bitmap; a bitmap held before is deleted.
  void Attach(HBITMAP bitmap);
  // Gives the bitmap up without deleting it.
  HBITMAP Detach();
  void Destroy();

  bool IsNull() const { return bitmap_ == nullptr; }
  operator HBITMAP() const { return bitmap_; }
  // 0 for a null image.
  int GetWidth() const;
  int GetHeight() const;

 private:
  HBITMAP bitmap_ = nullptr;
};
