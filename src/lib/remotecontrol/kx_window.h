#pragma once
// The drawing window of a remote-control session: the Guest's copy of the Host's screen
// (the large bitmap), the tile through which decoded blocks reach it (the small bitmap),
// the palette of palette-based screens, and the view the screen is shown in. The session
// owns its window; the control derives its own window from this one and replaces the view
// operations.
//
// The virtual operations keep this order, which derived windows rely on:
//   destructor, CreateBitmap, PaintImage, ClientToScreen, GetClientRect, InvalidateRect,
//   RedrawRect, MovePointer, SetStretch, GetStretch.
//
// So far the window holds its bitmaps, its lock and its view; the screen decoder, the
// pointer shapes, text cells and the recorder's DIB sections come with the screen work.

#include <cstdint>

#include "platform/ui/ui_types.h"
#include "platform/sys/types.h"

class KxWindow {
 public:
  // A window without a view (the recorder's).
  KxWindow();
  // A window that shows the screen in `window`; `instance` is the module that pointer
  // shapes are made for.
  KxWindow(HWND window, HINSTANCE instance);
  KxWindow(const KxWindow&) = delete;
  KxWindow& operator=(const KxWindow&) = delete;
  // Deletes both bitmaps and the palette and closes the lock.
  virtual ~KxWindow();

  // Makes the large bitmap at the Host's screen size, replacing the one before. `requested`
  // is the depth the Host's pixels need (0: the display's). The display of the drawing
  // layer is true colour, so the bitmap takes its depth (24); a request of 1 to 8 bits
  // needs a palette bitmap, which the drawing layer cannot make yet, and fails with
  // ERROR_CALL_NOT_IMPLEMENTED, as does a request deeper than 24 bits. A width below 1,
  // a height of 0 or a size beyond 0x20000000 pixels fails with ERROR_INVALID_PARAMETER.
  // On failure the window has no large bitmap, size 0 and depth 1.
  virtual bool CreateBitmap(int width, int height, int requested);
  // Copies the top-left width x height pixels of the small bitmap into the large one at
  // (x, y) and asks the view to repaint that part. Nothing without both bitmaps.
  virtual void PaintImage(int x, int y, int width, int height, std::intptr_t unused1,
                          std::intptr_t unused2);
  // The view's client point in screen coordinates; FALSE without a view.
  virtual BOOL ClientToScreen(POINT* point);
  // The view's client rectangle; FALSE (and an empty rectangle) without a view.
  virtual BOOL GetClientRect(RECT* rect);
  // Asks the view to repaint a part (null: all of it); FALSE without a view.
  virtual BOOL InvalidateRect(const RECT* rect, BOOL erase);
  // Redraws a part of the view at once with the window layer's RDW_* flags; FALSE without
  // a view.
  virtual BOOL RedrawRect(const RECT* rect, UINT flags);
  // Moves the local pointer to where the Host's pointer is, mapping the Host's screen
  // (hostWidth x hostHeight) onto the view. FALSE without a view or with an empty screen.
  virtual BOOL MovePointer(int x, int y, int hostWidth, int hostHeight);
  // Whether the view scales the screen to its size. The control's window keeps this
  // request cleared: its own view decides the scale.
  virtual void SetStretch(bool on) { stretch_ = on; }
  virtual bool GetStretch() { return stretch_; }

  // The window's lock, taken around every use of the bitmaps through a device context.
  // Not recursive: a thread that holds it must not take it again.
  void Lock();
  void Unlock();

  HWND GetWindowHandle() const { return window_; }
  HINSTANCE GetInstance() const { return instance_; }
  // The tile and the screen copy (null until made) and the palette (null for true colour).
  HBITMAP GetSmallBitmap() const { return bitmapSmall_; }
  HBITMAP GetLargeBitmap() const { return bitmapLarge_; }
  HPALETTE GetPaletteHandle() const { return palette_; }
  std::uint32_t GetWidth() const { return width_; }
  std::uint32_t GetHeight() const { return height_; }
  std::uint8_t GetBitsPerPixel() const { return bitsPerPixel_; }

  // The depth of the drawing layer's display, as the window counts it (above 24 is 24).
  static int DisplayBitsPerPixel();

 protected:
  // Takes `bitmap` as the tile, deleting the one before (the tile decoder's entry).
  void SetSmallBitmap(HBITMAP bitmap, int width, int height);
  // Takes `palette` as the window's palette, deleting the one before.
  void SetPaletteHandle(HPALETTE palette);
  // Deletes the large bitmap (its size becomes 0).
  void FreeLargeBitmap();

  HWND window_ = nullptr;
  HINSTANCE instance_ = nullptr;
  HANDLE lock_ = nullptr;
  HBITMAP bitmapSmall_ = nullptr;
  HBITMAP bitmapLarge_ = nullptr;
  HPALETTE palette_ = nullptr;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint8_t bitsPerPixel_ = 1;
  bool isDibSection_ = false;
  int tileWidth_ = 0;
  int tileHeight_ = 0;
  // The view's pending stretch request (SetStretch).
  bool stretch_ = false;
};
