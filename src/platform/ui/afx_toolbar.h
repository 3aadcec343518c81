#pragma once
// CMFCToolBar: a pane holding a row of buttons from a toolbar resource, docked at an edge
// of its CFrameWndEx or floating in a mini frame (CPaneFrameWnd).
//
// The buttons live in a common toolbar control ("ToolbarWindow32") that fills the pane
// inside its borders; the pane keeps a CMFCToolBarButton per button (command, image,
// style) and keeps the control in step. Toolbars here are always locked: the user never
// customises them, whatever LoadToolBar is told.
//
// Clicks: a button's command goes to the owner (the frame given at creation, or SetOwner)
// as WM_COMMAND (id, 0) through SendMessage; a menu button (CMFCToolBarMenuButton) shows its
// popup under itself with TrackPopupMenu, owned by the owner, so the chosen command reaches
// the owner the same way. On the idle update (WM_IDLEUPDATECMDUI) each button asks the
// owner for its state (enabled, checked), as MFC's toolbars do.
//
// Layout: docked at the top or bottom the buttons form one row; docked left or right one
// column (every button wraps), or several side by side (SetSideColumns: the buttons fill
// rows of that many, separators left out). Floating, a button whose style holds
// TBBS_WRAPPED ends its row. CalcFixedLayout gives the size the pane takes in either orientation; docking sizes
// the pane to it and lays the frame out again.

#include <memory>
#include <vector>

#include "platform/ui/afx_dockpane.h"
#include "platform/ui/afx_paneframe.h"
#include "platform/ui/commctl_types.h"

inline constexpr UINT AFX_IDW_TOOLBAR = 0xE800;
// The frame's dock bars, one per edge.
inline constexpr UINT AFX_IDW_DOCKBAR_TOP = 0xE81B;
inline constexpr UINT AFX_IDW_DOCKBAR_LEFT = 0xE81C;
inline constexpr UINT AFX_IDW_DOCKBAR_RIGHT = 0xE81D;
inline constexpr UINT AFX_IDW_DOCKBAR_BOTTOM = 0xE81E;

inline constexpr DWORD CBRS_BORDER_LEFT = 0x0100;
inline constexpr DWORD CBRS_BORDER_TOP = 0x0200;
inline constexpr DWORD CBRS_BORDER_RIGHT = 0x0400;
inline constexpr DWORD CBRS_BORDER_BOTTOM = 0x0800;
inline constexpr DWORD AFX_DEFAULT_TOOLBAR_STYLE =
    WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM | CBRS_TOOLTIPS | CBRS_FLYBY;

// Button styles: the control's style in the low word, its state in the high word (disabled
// standing for "not enabled").
inline constexpr UINT TBBS_BUTTON = 0x00000000;
inline constexpr UINT TBBS_SEPARATOR = 0x00000001;
inline constexpr UINT TBBS_CHECKBOX = 0x00000002;
inline constexpr UINT TBBS_GROUP = 0x00000004;
inline constexpr UINT TBBS_CHECKGROUP = TBBS_GROUP | TBBS_CHECKBOX;
inline constexpr UINT TBBS_CHECKED = 0x00010000;
inline constexpr UINT TBBS_PRESSED = 0x00020000;
inline constexpr UINT TBBS_DISABLED = 0x00040000;
inline constexpr UINT TBBS_HIDDEN = 0x00080000;
inline constexpr UINT TBBS_INDETERMINATE = 0x00100000;
inline constexpr UINT TBBS_WRAPPED = 0x00200000;

// How a pane came to float (kept for the pane; every method floats it the same way).
enum AFX_DOCK_METHOD { DM_UNKNOWN, DM_MOUSE, DM_DBL_CLICK, DM_SHOW, DM_RECT, DM_STANDARD };

class PGR_UI_API CMFCToolBarButton {
 public:
  CMFCToolBarButton() = default;
  CMFCToolBarButton(UINT id, int image, const WCHAR* text = nullptr, BOOL userImage = FALSE,
                    BOOL locked = FALSE);
  virtual ~CMFCToolBarButton();
  virtual std::unique_ptr<CMFCToolBarButton> Clone() const;

  // The popup a menu button shows (owned by the button), null for a plain button.
  virtual HMENU GetPopupMenu() const { return nullptr; }
  BOOL IsSeparator() const { return (m_nStyle & TBBS_SEPARATOR) != 0; }
  int GetImage() const { return m_iImage; }
  void SetImage(int image) { m_iImage = image; }

  UINT m_nID = 0;
  UINT m_nStyle = TBBS_BUTTON;
  int m_iImage = -1;
  CString m_strText;
};

class PGR_UI_API CMFCToolBarMenuButton : public CMFCToolBarButton {
 public:
  // Keeps a copy of `menu` (a popup: its items and submenus), so the caller's menu may go.
  CMFCToolBarMenuButton(UINT id, HMENU menu, int image, const WCHAR* text = nullptr,
                        BOOL userImage = FALSE);
  CMFCToolBarMenuButton(const CMFCToolBarMenuButton& other);
  CMFCToolBarMenuButton& operator=(const CMFCToolBarMenuButton&) = delete;
  ~CMFCToolBarMenuButton() override;
  std::unique_ptr<CMFCToolBarButton> Clone() const override;
  HMENU GetPopupMenu() const override { return menu_; }

 private:
  HMENU menu_ = nullptr;
};

class PGR_UI_API CMFCToolBar : public CPane {
  DECLARE_DYNAMIC(CMFCToolBar)

 public:
  CMFCToolBar();
  ~CMFCToolBar() override;

  virtual BOOL Create(CWnd* parent, DWORD style = AFX_DEFAULT_TOOLBAR_STYLE, UINT id = AFX_IDW_TOOLBAR);
  // `controlStyle` (TBSTYLE_*) goes to the button control; `borders` is the room left
  // around it inside the pane.
  virtual BOOL CreateEx(CWnd* parent, DWORD controlStyle = TBSTYLE_FLAT,
                        DWORD style = AFX_DEFAULT_TOOLBAR_STYLE, CRect borders = CRect(1, 1, 1, 1),
                        UINT id = AFX_IDW_TOOLBAR);
  // The buttons of toolbar resource `id` (AfxGetResourceHandle) with the pictures of its
  // bitmap, whose light grey (192, 192, 192) pixels are transparent. The other ids (cold, menu, disabled,
  // hot pictures) are not used. FALSE when the resource or its bitmap is missing.
  virtual BOOL LoadToolBar(UINT id, UINT coldId = 0, UINT menuId = 0, BOOL locked = FALSE,
                           UINT disabledId = 0, UINT menuDisabledId = 0, UINT hotId = 0);
  BOOL IsLocked() const { return TRUE; }

  int GetCount() const { return static_cast<int>(buttons_.size()); }
  CMFCToolBarButton* GetButton(int index) const;
  UINT GetItemID(int index) const;
  // The first button at or after `start` with the command, -1 when none.
  int CommandToIndex(UINT id, int start = 0) const;
  BOOL RemoveButton(int index);
  // Puts a copy of `button` in place of the first (or every) button with command `id`;
  // returns how many were replaced.
  int ReplaceButton(UINT id, const CMFCToolBarButton& button, BOOL all = FALSE);
  // Inserts a copy at `index` (-1: at the end); returns its index, -1 when out of range.
  int InsertButton(const CMFCToolBarButton& button, int index = -1);
  void RemoveAllButtons();
  UINT GetButtonStyle(int index) const;
  void SetButtonStyle(int index, UINT style);
  // Pane client coordinates.
  void GetItemRect(int index, RECT* rect) const;
  // The button control.
  HWND GetToolBarCtrl() const { return control_; }
  // Where commands and state questions go: the parent at creation unless set.
  CWnd* GetCommandTarget() const;
  void SetOwner(CWnd* owner);

  // The pane's size docked horizontally (`horz`) or vertically; `stretch` is ignored.
  virtual CSize CalcFixedLayout(BOOL stretch, BOOL horz);
  // The size of the buttons laid out for a vertical or horizontal dock (floating: as the
  // wrap styles say), borders included.
  virtual CSize CalcSize(BOOL vertDock);
  // Docked at a side, the buttons stand `columns` abreast (1, the default: one column, its
  // separators kept); a pane docked at a side is laid out again. CalcSideLayout gives the
  // pane's size at a side in `columns` columns without changing anything.
  void SetSideColumns(int columns);
  int GetSideColumns() const { return sideColumns_; }
  CSize CalcSideLayout(int columns);
  // Lays the buttons out for the current dock, sizes the pane (or its mini frame) and
  // repaints.
  virtual void AdjustLayout();
  BOOL IsHorizontal() const;
  BOOL IsFloating() const { return miniFrame_ != nullptr; }

  // Floats the pane in a mini frame at `rect` (screen; its top-left corner counts), made by
  // CreateDefaultMiniframe. FALSE when no mini frame could be made; then the pane stays.
  virtual BOOL FloatPane(CRect rect, AFX_DOCK_METHOD method = DM_UNKNOWN, bool show = true);
  virtual CPaneFrameWnd* CreateDefaultMiniframe(CRect rect);
  CPaneFrameWnd* GetParentMiniFrame() const { return miniFrame_; }
  virtual BOOL CanBeClosed() const { return TRUE; }
  // Floating, the mini frame shows and hides with the pane.
  void ShowPane(BOOL show, BOOL delay, BOOL activate) override;
  BOOL IsVisible() const override;

  // Asks the target for each button's state (see the top of this header).
  virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler);

  BOOL DockToFrame(CFrameWndEx* frame, DWORD edge) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void OnPaintPane(HDC dc) override;
  void OnPaneSized() override;

 private:
  void SyncControl();
  void ApplyWraps(bool allWrapped);
  void ShowButtonMenu(int index, const RECT& buttonRect);
  std::vector<std::unique_ptr<CMFCToolBarButton>> buttons_;
  HWND control_ = nullptr;
  CRect borders_{1, 1, 1, 1};
  CPaneFrameWnd* miniFrame_ = nullptr;
  HWND owner_ = nullptr;
  UINT resourceId_ = 0;
  int sideColumns_ = 1;
};
