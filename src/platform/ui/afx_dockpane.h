#pragma once
// Panes: the bars a CFrameWndEx lays out around its view (navigation bar, caption bar,
// status bars) and dockable panes that host a dialog or a view.
//
// A pane made with a CFrameWndEx as its parent docks itself there, at the edge its
// CBRS_ALIGN_* style names (none: not docked), in the order the panes are made; the frame
// lays the docked panes out from the outside in (afx_frameex.h). Panes never float and
// never keep a layout between runs: LoadState and SaveState only answer TRUE.
//
// A dockable pane shows its caption across its top (when made with a gripper) and sizes
// its first child window to the rest, so a dialog or view made as its child follows every
// change of the pane's size. Its inner edge is a divider the user drags to change the
// pane's width (left, right) or height (top, bottom).

#include "platform/ui/afx_frameex.h"

// Bar styles beside the alignment (CBRS_ALIGN_*, afx_frameex.h).
inline constexpr DWORD CBRS_ALIGN_ANY = 0xF000;
inline constexpr DWORD CBRS_LEFT = CBRS_ALIGN_LEFT | 0x0400;
inline constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP | 0x0800;
inline constexpr DWORD CBRS_RIGHT = CBRS_ALIGN_RIGHT | 0x0100;
inline constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM | 0x0200;
inline constexpr DWORD CBRS_TOOLTIPS = 0x0010;
inline constexpr DWORD CBRS_FLYBY = 0x0020;
inline constexpr DWORD CBRS_SIZE_DYNAMIC = 0x0004;

// Pane behaviours (the "control bar style" of a pane).
inline constexpr DWORD AFX_CBRS_FLOAT = 0x1;
inline constexpr DWORD AFX_CBRS_AUTOHIDE = 0x2;
inline constexpr DWORD AFX_CBRS_RESIZE = 0x4;
inline constexpr DWORD AFX_CBRS_CLOSE = 0x8;
inline constexpr DWORD AFX_DEFAULT_DOCKING_PANE_STYLE =
    AFX_CBRS_FLOAT | AFX_CBRS_CLOSE | AFX_CBRS_RESIZE | AFX_CBRS_AUTOHIDE;

// Tabbed-pane look (accepted and kept; panes here are never combined into tabs).
inline constexpr DWORD AFX_CBRS_REGULAR_TABS = 0x1;

// How panes dock while dragged. Panes here do not float, so the mode is only kept for the
// program that asks for it.
enum AFX_DOCK_TYPE { DT_UNDEFINED = 0, DT_IMMEDIATE = 1, DT_STANDARD = 2, DT_SMART = 0x80 };

class PGR_UI_API CDockingManager {
 public:
  static void SetDockingMode(AFX_DOCK_TYPE mode);
  static AFX_DOCK_TYPE GetDockingMode();
};

class PGR_UI_API CBasePane : public CWnd {
  DECLARE_DYNAMIC(CBasePane)

 public:
  CBasePane() = default;
  ~CBasePane() override;

  // The bar style (CBRS_*: alignment, tooltips, fly-by, dynamic size).
  DWORD GetPaneStyle() const { return paneStyle_; }
  virtual void SetPaneStyle(DWORD style) { paneStyle_ = style; }
  // The pane behaviours (AFX_CBRS_*).
  DWORD GetControlBarStyle() const { return controlBarStyle_; }
  void SetControlBarStyle(DWORD style) { controlBarStyle_ = style; }
  // The edge the pane is docked to (one CBRS_ALIGN_* flag, 0 when not docked).
  DWORD GetCurrentAlignment() const { return paneStyle_ & CBRS_ALIGN_ANY; }
  // The edges the pane may dock to.
  void EnableDocking(DWORD alignment) { dockAlignment_ = alignment & CBRS_ALIGN_ANY; }
  DWORD GetEnabledAlignment() const { return dockAlignment_; }

  virtual BOOL IsVisible() const;
  // Shows or hides the pane, then lays its frame out again (now, or at the next idle
  // update with `delay`).
  virtual void ShowPane(BOOL show, BOOL delay, BOOL activate);

  // Layouts are never kept: both answer TRUE and touch nothing.
  virtual BOOL LoadState(const WCHAR* profileName = nullptr, int index = -1,
                         UINT id = static_cast<UINT>(-1));
  virtual BOOL SaveState(const WCHAR* profileName = nullptr, int index = -1,
                         UINT id = static_cast<UINT>(-1));
  // The name a pane menu would show: the window text.
  virtual void GetPaneName(CString& name) const;
  // A right click on the pane (screen coordinates): TRUE when the pane dealt with it.
  // Panes have no docking menu of their own, so the base does nothing.
  virtual BOOL OnShowControlBarMenu(CPoint point);

  // The frame the pane is docked in (null when its parent is none).
  CFrameWndEx* GetDockingFrame() const;
  // Docks the pane at `edge` (one CBRS_ALIGN_* flag) of `frame`: made the frame's child
  // when it is not, its alignment set and laid out after the frame's other bars.
  // CFrameWndEx::DockPane calls it and then lays the frame out.
  virtual BOOL DockToFrame(CFrameWndEx* frame, DWORD edge);

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // Creates the window (WS_CHILD added) and docks it in a CFrameWndEx parent at the edge
  // `style` names.
  BOOL CreatePane(DWORD exStyle, const WCHAR* windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, DWORD controlBarStyle);
  // The frame's layout, when the pane is docked in one (`delay`: at the next idle update).
  void RelayoutFrame(BOOL delay = FALSE);

  // For a pane that draws all of its client area: WM_PAINT goes to OnPaintPane, the
  // background is left unerased (the paint covers it) and a WM_SIZE, once the base pane
  // has seen it, goes on to OnPaneSized. TRUE, with `result`, when `message` was one of
  // those; the pane's WindowProc deals with the rest.
  BOOL HandleDrawnPaneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  virtual void OnPaintPane(HDC dc);
  virtual void OnPaneSized();

 private:
  DWORD paneStyle_ = 0;
  DWORD controlBarStyle_ = 0;
  DWORD dockAlignment_ = 0;
};

class PGR_UI_API CPane : public CBasePane {
  DECLARE_DYNAMIC(CPane)

 public:
  CPane() = default;
  ~CPane() override;
};

class PGR_UI_API CDockablePane : public CPane {
  DECLARE_DYNAMIC(CDockablePane)

 public:
  CDockablePane() = default;
  ~CDockablePane() override;

  // The pane window with `caption` as its text; `rect` gives its first width (docked left
  // or right) or height (top, bottom). The alignment comes from CBRS_ALIGN_* in `style`.
  virtual BOOL Create(const WCHAR* caption, CWnd* parent, const RECT& rect, BOOL hasGripper,
                      UINT id, DWORD style, DWORD tabbedStyle = AFX_CBRS_REGULAR_TABS,
                      DWORD controlBarStyle = AFX_DEFAULT_DOCKING_PANE_STYLE);

  // The caption's height (0 without a gripper) and the divider's thickness.
  int GetCaptionHeight() const { return hasGripper_ ? kCaptionHeight : 0; }
  static constexpr int kCaptionHeight = 20;
  static constexpr int kDividerSize = 4;
  // The part of the client area the content gets: below the caption, inside the divider.
  virtual CRect GetContentRect() const;
  // Sizes the first child to the content rectangle.
  virtual void AdjustLayout();

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnPaintPane(HDC dc) override;
  // Lays the content out again and repaints.
  void OnPaneSized() override;

 private:
  // The divider strip (client coordinates), empty without AFX_CBRS_RESIZE or alignment.
  CRect DividerRect() const;
  bool hasGripper_ = false;
  bool dragging_ = false;
  POINT dragStart_{};
  CRect dragStartRect_;
};
