#pragma once
// CFrameWndEx: the frame of a program with bars around its view. Bars (ribbon, status
// bar, navigation bar, caption bar: any child window) are added with the edge they dock
// to and are laid out from the outside in, in the order added: each visible bar keeps its
// own height (top, bottom) or width (left, right) across the whole side that is left,
// and the child with AFX_IDW_PANE_FIRST gets the rest. Which view that is follows its id,
// so a program switches views by exchanging the ids of the old and the new one.
//
// With a CWinAppEx, LoadFrame gives the application's state hooks their turn and the
// frame its stored placement; closing stores the placement again (the normal rectangle,
// and whether it was maximised).

#include <vector>

#include "platform/ui/afx_view.h"

// The edge a bar docks to.
inline constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
inline constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
inline constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
inline constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;

class CBasePane;
class CDC;
class CMFCToolBarMenuButton;

class PGR_UI_API CFrameWndEx : public CFrameWnd {
  DECLARE_DYNCREATE(CFrameWndEx)

 public:
  CFrameWndEx() = default;
  ~CFrameWndEx() override;

  BOOL LoadFrame(UINT resourceId, DWORD style = 0, CWnd* parent = nullptr,
                 CCreateContext* context = nullptr) override;

  // FALSE for no bar, a bar that is no child of the frame, or no single edge.
  BOOL AddPane(CWnd* pane, DWORD alignment);
  // As AddPane, but laid out before the bars added so far (the ribbon, above them all).
  BOOL AddPaneFirst(CWnd* pane, DWORD alignment);
  void RemovePane(CWnd* pane);
  // Shows or hides the bar, then lays the frame out again (now, or at the next idle
  // update with `delay`).
  void ShowPane(CWnd* pane, BOOL show, BOOL delay = FALSE, BOOL activate = FALSE);
  BOOL IsPaneVisible(const CWnd* pane) const;
  // The edges panes may dock to, and those where they may auto-hide. Both are kept for
  // the program that sets them: panes here dock where their style says and never float.
  BOOL EnableDocking(DWORD alignment);
  BOOL EnableAutoHidePanes(DWORD alignment);
  // Docks a pane (a toolbar moving between edges, or back from floating) at the edge of
  // dock bar `dockBarId` (AFX_IDW_DOCKBAR_*; 0: the first of top, bottom, left and right
  // that the pane and the frame both enable, else the top), then lays the frame out. The
  // rectangle is not used.
  void DockPane(CBasePane* pane, UINT dockBarId = 0, const RECT* rect = nullptr);
  DWORD GetEnabledDocking() const { return dockingEdges_; }
  DWORD GetEnabledAutoHide() const { return autoHideEdges_; }

  // A frame may draw a menu item's image itself (TRUE when it did). Popup menus here show
  // no item images, so nothing calls it; the base draws nothing.
  virtual BOOL OnDrawMenuImage(CDC* dc, const CMFCToolBarMenuButton* button, const CRect& rect);

  // The bars, then the first pane (see the top of this header).
  void RecalcLayout(BOOL notify = TRUE) override;

 protected:
  void OnSize(UINT type, int cx, int cy);
  void OnClose();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  struct Pane {
    CWnd* wnd;
    DWORD alignment;
  };
  // Stores the placement into the application's workspace.
  void StorePlacement();
  std::vector<Pane> panes_;
  CRect normalRect_;
  DWORD dockingEdges_ = 0;
  DWORD autoHideEdges_ = 0;  // the window's last rectangle while neither minimised nor maximised
};
