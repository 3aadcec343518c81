#pragma once
// CPaneFrameWnd: the mini frame a floating pane (a toolbar) lives in, a top-level tool
// window owned by the pane's frame, sized to its pane and showing the pane's text as its
// caption.
//
// While it exists a roll check runs every m_nRollTimeOut milliseconds (a window timer on
// the layer's clock) and calls OnCheckRollState, which a derived frame overrides to roll
// itself up and down; the base does nothing. IsRollDown tells whether the mouse is over the
// frame (screen rectangle), IsRollUp whether it is away from it.

#include "platform/ui/afx_dockpane.h"

class PGR_UI_API CPaneFrameWnd : public CWnd {
  DECLARE_DYNCREATE(CPaneFrameWnd)

 public:
  CPaneFrameWnd() = default;
  ~CPaneFrameWnd() override;

  // The period of every mini frame's roll check, read when a frame is created.
  static UINT m_nRollTimeOut;
  static constexpr UINT_PTR kRollCheckTimer = 0xEC17;

  // A WS_POPUP | WS_CAPTION tool window owned by `owner`'s top-level window, hidden until
  // the pane is shown.
  virtual BOOL Create(const WCHAR* title, DWORD style, const RECT& rect, CWnd* owner);
  // The pane it carries (set by the pane when it floats), null when none.
  CBasePane* GetPane() const { return pane_; }
  void SetPane(CBasePane* pane) { pane_ = pane; }
  // Sizes the window so that its client area is the pane's window size.
  virtual void SizeToContent();

  virtual void OnCheckRollState();
  virtual BOOL IsRollDown() const;
  virtual BOOL IsRollUp() const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The frame deletes itself with its window, as MFC's mini frames do.
  void PostNcDestroy() override;

 private:
  CBasePane* pane_ = nullptr;
};
