#pragma once
// The floating toolbox of a remote-control window: a second copy of its toolbar, a strip at
// the screen's top edge in full screen that rolls up when the mouse leaves it, a two-column
// palette beside a device skin; and the mini frame that carries it.

#include "platform/ui/afx_paneframe.h"
#include "platform/ui/afx_toolbar.h"

class CToolBoxFrm;

class CToolBox : public CMFCToolBar {
  DECLARE_DYNAMIC(CToolBox)

 public:
  CToolBox();
  ~CToolBox() override;

  void SetStripMode();
  void SetColumns(int columns);
  void ShowAtTop();

  // The toolbox floats and stays: it cannot be closed like a docking pane.
  BOOL CanBeClosed() const override { return FALSE; }
  BOOL FloatPane(CRect rect, AFX_DOCK_METHOD method = DM_UNKNOWN, bool show = true) override;
  CPaneFrameWnd* CreateDefaultMiniframe(CRect rect) override;
  void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
  CSize CalcSize(BOOL vertDock) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The wrap styles of the column layout (none in strip mode).
  void ApplyColumns();

  int m_stripMode = 0;
  int m_columns = 2;
  CToolBoxFrm* m_miniFrame = nullptr;
  BYTE m_useAllMonitors = 0;
};

class CToolBoxFrm : public CPaneFrameWnd {
  DECLARE_DYNCREATE(CToolBoxFrm)

 public:
  CToolBoxFrm();
  ~CToolBoxFrm() override;

  CPoint GetTopPosition() const;
  void PlaceAt(int left, int top, int right);
  void ShowAtTop();

  void OnCheckRollState() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  BYTE m_positionedAtTop = 0;
  BYTE m_stripMode = 0;
  // The top-left point of a strip `width` pixels wide.
  CPoint TopPositionFor(int width) const;
  int m_rollCountdown = 3000;
  int m_rollPhase = 0;
  BYTE m_rolledUp = 0;
  int m_unrolledHeight = 0;
  int m_rolledBottom = 555;
  int m_rollStep = 555;
  BYTE m_useAllMonitors = 0;
};
