#pragma once
// The device-skin object of a control: the picture of a device drawn around the remote
// screen. The control's drawing window asks it where the screen sits in the window (the
// offset) and where a Host point falls in the window; the remote-control handler hands it
// the Host's two skin values.
//
// So far the skin has no picture: the screen sits at a settable offset and a Host point
// maps to the same point moved by that offset. The skins themselves replace this object.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"

class KxSkinView {
 public:
  KxSkinView() = default;
  KxSkinView(const KxSkinView&) = delete;
  KxSkinView& operator=(const KxSkinView&) = delete;
  virtual ~KxSkinView() = default;

  // The Host's two skin values (from the remote-control handler).
  virtual void OnRcNotice(DWORD first, DWORD second);
  // Maps a Host point into the window's client area; false when the point is not on the
  // screen shown (negative coordinates).
  virtual bool MapHostPoint(int hostX, int hostY, int* windowX, int* windowY) const;
  // The room the skin takes in the window beside and above the screen.
  virtual void GetWindowOffset(int* dx, int* dy) const;

  void SetWindowOffset(int dx, int dy);

  // ---- the view painter (the control's window while a session runs) ----
  // How the painter has the control draw the remote screen: the target, the target area
  // (left, top, right, bottom) and the source corner (the source offsets are the corner
  // minus right and bottom).
  using DrawCallback = std::function<void(HDC target, int left, int top, int right, int bottom,
                                          POINT sourceCorner)>;
  void SetDrawCallback(DrawCallback callback);
  // Paints into `bounds`: without a skin, the remote screen from the window offset on, in
  // one draw through the callback. Empty bounds or no callback: nothing.
  virtual void Paint(HDC target, const RECT& bounds);
  // Whether a skin button or the skin's frame took the mouse message (never without a
  // skin).
  virtual bool HandleButtonMessage(UINT message, POINT point);
  // Pointer moves and the pointer leaving the window while a session runs.
  virtual void OnHover(POINT point);
  virtual void OnLeave();
  // Recomputes the skin origin the control keeps (the window offset without a skin).
  virtual void RefreshOrigin(int* x, int* y) const;
  // Whether a window point lies on the remote screen, and the screen point it shows.
  virtual bool MapWindowPoint(POINT window, POINT* screen) const;
  // The control's new client size.
  virtual void SetClientSize(int width, int height);
  void GetClientSize(int* width, int* height) const;
  // Skin facts: a movable window skin, and its menu area (neither without a skin).
  virtual bool IsMovableWindowSkin() const { return false; }
  virtual bool IsOnMenuArea(POINT /*point*/) const { return false; }
  std::vector<std::pair<DWORD, DWORD>> Notices() const;

 private:
  mutable std::mutex lock_;
  int dx_ = 0;
  int dy_ = 0;
  std::vector<std::pair<DWORD, DWORD>> notices_;
  DrawCallback draw_;
  int width_ = 0;
  int height_ = 0;
};
