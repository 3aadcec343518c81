#pragma once
// The device-skin object of a control: the picture of a device drawn around the remote
// screen. The control's drawing window asks it where the screen sits in the window (the
// offset) and where a Host point falls in the window; the remote-control handler hands it
// the Host's two skin values.
//
// So far the skin has no picture: the screen sits at a settable offset and a Host point
// maps to the same point moved by that offset. The skins themselves replace this object.

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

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
  std::vector<std::pair<DWORD, DWORD>> Notices() const;

 private:
  mutable std::mutex lock_;
  int dx_ = 0;
  int dy_ = 0;
  std::vector<std::pair<DWORD, DWORD>> notices_;
};
