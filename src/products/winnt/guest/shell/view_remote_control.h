#pragma once
// The remote-control window's view: it places the control window (a sibling, also a child
// of the frame) over its own area and shows scroll bars while the Host's screen is larger.

#include "platform/ui/afx_view.h"

class CISabrel;

class CViewRemoteControl : public CView {
  DECLARE_DYNCREATE(CViewRemoteControl)

 public:
  CViewRemoteControl();
  ~CViewRemoteControl() override;

  void SetControl(CISabrel* control);
  void SetHostSize(int width, int height);
  int GetVerticalBarWidth() const { return m_verticalBar; }
  int GetHorizontalBarHeight() const { return m_horizontalBar; }
  void OnDraw(CDC* dc) override;

  // Places the control and the scroll bars for the view's size and the Host's; nothing
  // without a control.
  void LayOut();
  // One scroll action (an SB_* code; the track position for the thumb) on a bar.
  void Scroll(int bar, UINT code, int trackPosition);

  CISabrel* m_control = nullptr;
  int m_hostWidth = 0;
  int m_hostHeight = 0;
  int m_viewWidth = 0;
  int m_viewHeight = 0;
  int m_verticalBar = 0;
  int m_horizontalBar = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
