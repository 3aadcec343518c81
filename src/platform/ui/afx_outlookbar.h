#pragma once
// The navigation (outlook) bar: a dockable pane whose tab control shows one page at a time
// above a stack of buttons, one button per page. In the 2003 look the active page's
// label heads the page.
//
// A click on a page's button makes that page active and then tells the bar
// (CMFCOutlookBar::OnTabActivated), so a program learns of every page the user chooses.
// SetActiveTab, the program's own switch, does not tell the bar: the program already knows.
//
// Pages are child windows handed to AddControl; the tab control becomes their parent and
// sizes the active one to the space between the heading and the buttons, hiding the rest.
// What a page sends or posts its parent in the private range (WM_USER up to WM_APP) goes
// on to the bar's parent, the frame, as if the page were the frame's own child.

#include <vector>

#include "platform/ui/afx_dockpane.h"
#include "platform/ui/imagelist.h"

class CFont;
class CMFCOutlookBar;

class PGR_UI_API CMFCOutlookBarTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CMFCOutlookBarTabCtrl)

 public:
  CMFCOutlookBarTabCtrl() = default;
  ~CMFCOutlookBarTabCtrl() override;

  // Adds `wnd` as the last page, its button labelled `label` with image `imageIndex` of the
  // tab image list (-1: none). The first page added becomes the active one.
  void AddControl(CWnd* wnd, const WCHAR* label, int imageIndex = -1, BOOL detachable = TRUE,
                  DWORD controlBarStyle = AFX_CBRS_FLOAT | AFX_CBRS_RESIZE);
  int GetTabsNum() const { return static_cast<int>(pages_.size()); }
  // -1 without pages.
  int GetActiveTab() const { return active_; }
  // FALSE for an index out of range. Does not call the bar's OnTabActivated.
  virtual BOOL SetActiveTab(int tab);
  // The page window (null out of range, or when the page's window was destroyed).
  CWnd* GetTabWnd(int tab) const;
  // The page whose window is `wnd`, -1 when none.
  int GetTabFromWnd(const CWnd* wnd) const;
  BOOL GetTabLabel(int tab, CString& label) const;
  BOOL SetTabLabel(int tab, const CString& label);
  int GetTabIcon(int tab) const;
  BOOL IsTabDetachable(int tab) const;

  // Labels editable in place (kept; the bar has no editor of its own).
  void EnableInPlaceEdit(BOOL enable) { inPlaceEdit_ = enable != FALSE; }
  BOOL IsInPlaceEdit() const { return inPlaceEdit_; }
  // The button images: a bitmap resource cut into `cx`-wide images, `transparent` as
  // their mask colour. FALSE when the bitmap cannot be loaded.
  BOOL SetImageList(UINT bitmapId, int cx = 15, COLORREF transparent = RGB(255, 0, 255));
  // The images of the bar's toolbar (kept with the button images; no toolbar is shown).
  BOOL SetToolbarImageList(UINT bitmapId, int cx, COLORREF transparent = RGB(255, 0, 255));
  HIMAGELIST GetImageList() const { return images_; }
  // Page changes are shown at once whether animation is on or off.
  static void EnableAnimation(BOOL enable);
  static BOOL IsAnimation();

  // The bar's button height and the 2003 heading's height.
  static constexpr int kButtonHeight = 28;
  static constexpr int kHeadingHeight = 24;
  // The button of a page (client coordinates).
  CRect GetTabButtonRect(int tab) const;
  // The space the active page gets.
  CRect GetPageRect() const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  // A page chosen by the user: makes it active, then tells the bar.
  virtual void FireChangeActiveTab(int tab);

 private:
  friend class CMFCOutlookBar;
  struct Page {
    CWnd* wnd;
    HWND hwnd;  // the page's window when added: a page whose window went has none
    CString label;
    int image;
    bool detachable;
  };
  void LayoutPages();
  void Paint(HDC dc);
  CMFCOutlookBar* Bar() const;

  std::vector<Page> pages_;
  int active_ = -1;
  bool inPlaceEdit_ = false;
  HIMAGELIST images_ = nullptr;
  HIMAGELIST toolbarImages_ = nullptr;
  HFONT buttonsFont_ = nullptr;
  bool mode2003_ = false;
};

class PGR_UI_API CMFCOutlookBar : public CDockablePane {
  DECLARE_DYNAMIC(CMFCOutlookBar)

 public:
  CMFCOutlookBar() = default;
  ~CMFCOutlookBar() override;

  // The bar and its tab control. The alignment comes from CBRS_ALIGN_* in `style`.
  virtual BOOL Create(const WCHAR* caption, CWnd* parent, const RECT& rect, UINT id, DWORD style,
                      DWORD controlBarStyle = AFX_CBRS_RESIZE);

  // The tab control (null before Create).
  CMFCOutlookBarTabCtrl* GetUnderlyingWindow() { return tabs_.m_hWnd ? &tabs_ : nullptr; }
  // The 2003 look (set before Create, as the program does, or after).
  void SetMode2003(BOOL mode2003 = TRUE);
  BOOL IsMode2003() const { return mode2003_; }
  // The font of the page buttons (not owned; null: the window font).
  void SetButtonsFont(CFont* font, BOOL redraw = TRUE);

  // The user chose page `tab` (already active when this runs). Base: nothing.
  virtual void OnTabActivated(int tab);

 private:
  CMFCOutlookBarTabCtrl tabs_;
  bool mode2003_ = false;
};
