#pragma once
// Status bars docked at the bottom of a frame.
//
// CMFCRibbonStatusBar holds elements: the main ones from the left edge in the order
// added, the extended ones from the right edge. An element shows an icon and a text and
// takes the width of its "almost largest" text when it has one (so a changing text does
// not move its neighbours), else of its own text. Hidden elements take no room; after
// changing texts or visibility the program calls RecalcLayout.
//
// Both bars answer the idle update (WM_IDLEUPDATECMDUI) by asking their frame for the
// state of each element's or pane's command: a state handler may disable it (drawn grey)
// and set its text. Only a ribbon element that is no static one is disabled for lack of a
// handler; indicators and static elements show state, they run no command.
//
// CMFCStatusBar holds panes set from a list of ids: a pane's first text is the string
// resource with its id, ID_SEPARATOR (0) a pane that stretches over what the others
// leave. Each pane has a text, an icon, a tip and a width; the width covers the icon (drawn
// at its own size, left of the text) and the text, so setting a pane's width to its
// icon's gives the text no room, and a new icon widens the pane by its own width.

#include <memory>
#include <vector>

#include "platform/ui/afx_dockpane.h"

inline constexpr UINT AFX_IDW_STATUS_BAR = 0xE801;
inline constexpr UINT ID_SEPARATOR = 0;
// Pane styles.
inline constexpr UINT SBPS_NORMAL = 0x0000;
inline constexpr UINT SBPS_NOBORDERS = 0x0100;
inline constexpr UINT SBPS_POPOUT = 0x0200;
inline constexpr UINT SBPS_DISABLED = 0x04000000;
inline constexpr UINT SBPS_STRETCH = 0x08000000;
// Control styles: a size grip at the right end; tips (always shown here).
inline constexpr DWORD SBARS_SIZEGRIP = 0x0100;
inline constexpr DWORD SBT_TOOLTIPS = 0x0800;

class PGR_UI_API CMFCRibbonStatusBarPane {
 public:
  // `icon` is not owned.
  CMFCRibbonStatusBarPane(UINT id, const WCHAR* text, BOOL isStatic = FALSE, HICON icon = nullptr,
                          const WCHAR* almostLargeText = nullptr, BOOL alphaBlendIcon = FALSE);
  virtual ~CMFCRibbonStatusBarPane();
  CMFCRibbonStatusBarPane(const CMFCRibbonStatusBarPane&) = delete;
  CMFCRibbonStatusBarPane& operator=(const CMFCRibbonStatusBarPane&) = delete;

  UINT GetID() const { return id_; }
  BOOL IsStatic() const { return static_; }
  const CString& GetText() const { return text_; }
  void SetText(const WCHAR* text) { text_ = text ? text : u""; }
  const CString& GetToolTipText() const { return tip_; }
  void SetToolTipText(const WCHAR* tip) { tip_ = tip ? tip : u""; }
  const CString& GetAlmostLargeText() const { return almostLargeText_; }
  void SetAlmostLargeText(const WCHAR* text) { almostLargeText_ = text ? text : u""; }
  HICON GetIcon() const { return icon_; }
  BOOL IsVisible() const { return visible_; }
  void SetVisible(BOOL visible) { visible_ = visible != FALSE; }
  // As the last idle update left it.
  BOOL IsDisabled() const { return disabled_; }
  // Where the element is drawn (status bar client coordinates; empty while hidden).
  const CRect& GetRect() const { return rect_; }

 private:
  friend class CMFCRibbonStatusBar;
  UINT id_;
  CString text_;
  CString tip_;
  CString almostLargeText_;
  HICON icon_;
  bool static_;
  bool visible_ = true;
  bool disabled_ = false;
  CRect rect_;
};

class PGR_UI_API CMFCRibbonStatusBar : public CPane {
  DECLARE_DYNAMIC(CMFCRibbonStatusBar)

 public:
  CMFCRibbonStatusBar();
  ~CMFCRibbonStatusBar() override;

  // Docked at the bottom of `parent`.
  virtual BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                      UINT id = AFX_IDW_STATUS_BAR);
  static constexpr int kHeight = 24;

  // The bar owns the element; `label` names it for the user (kept). A null element is
  // refused.
  void AddElement(CMFCRibbonStatusBarPane* element, const WCHAR* label, BOOL visible = TRUE);
  void AddExtendedElement(CMFCRibbonStatusBarPane* element, const WCHAR* label,
                          BOOL visible = TRUE);
  int GetCount() const { return static_cast<int>(elements_.size()); }
  int GetExCount() const { return static_cast<int>(extended_.size()); }
  CMFCRibbonStatusBarPane* GetElement(int index) const;
  CMFCRibbonStatusBarPane* GetExElement(int index) const;
  // The first element (main, then extended) with the id, null when none.
  CMFCRibbonStatusBarPane* FindElement(UINT id) const;
  void RemoveAll();

  // Places the elements again and repaints.
  void RecalcLayout();
  // The element's tip at a point (client coordinates), empty when none.
  CString GetTipAt(CPoint point) const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int ElementWidth(const CMFCRibbonStatusBarPane& element) const;
  void UpdateElements(BOOL disableIfNoHandler);
  void OnPaintPane(HDC dc) override;
  void OnPaneSized() override;
  std::vector<std::unique_ptr<CMFCRibbonStatusBarPane>> elements_;
  std::vector<std::unique_ptr<CMFCRibbonStatusBarPane>> extended_;
};

class PGR_UI_API CMFCStatusBar : public CPane {
  DECLARE_DYNAMIC(CMFCStatusBar)

 public:
  CMFCStatusBar();
  ~CMFCStatusBar() override;

  virtual BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                      UINT id = AFX_IDW_STATUS_BAR);
  virtual BOOL CreateEx(CWnd* parent, DWORD controlStyle = 0,
                        DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                        UINT id = AFX_IDW_STATUS_BAR);
  static constexpr int kHeight = 22;
  static constexpr int kGripSize = 16;
  // Each side of a pane's icon and text.
  static constexpr int kPaneMargin = 4;

  // The panes: one per id, texts from the string resources (AfxGetResourceHandle), the
  // separator stretching. FALSE (and no panes) when an id other than ID_SEPARATOR has no
  // string.
  BOOL SetIndicators(const UINT* ids, int count);
  int GetCount() const { return static_cast<int>(panes_.size()); }
  int CommandToIndex(UINT id) const;
  UINT GetItemID(int index) const;
  void GetItemRect(int index, RECT* rect) const;

  BOOL SetPaneText(int index, const WCHAR* text, BOOL update = TRUE);
  CString GetPaneText(int index) const;
  // The icon is not owned; null removes it.
  void SetPaneIcon(int index, HICON icon, BOOL update = TRUE);
  HICON GetPaneIcon(int index) const;
  void SetTipText(int index, const WCHAR* tip);
  CString GetTipText(int index) const;
  // The width of the pane's icon and text (its borders come on top).
  void SetPaneWidth(int index, int cx);
  int GetPaneWidth(int index) const;
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
  UINT GetPaneStyle(int index) const;
  void SetPaneStyle(int index, UINT style);
  using CPane::GetPaneStyle;
  using CPane::SetPaneStyle;

  // The pane's tip at a point (client coordinates), empty when none.
  CString GetTipAt(CPoint point) const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  struct Pane {
    UINT id;
    UINT style;
    int textWidth;
    CString text;
    CString tip;
    HICON icon;
    SIZE iconSize;
  };
  void Layout();
  void OnPaintPane(HDC dc) override;
  void OnPaneSized() override;
  void UpdatePanes();
  int TextWidth(const CString& text) const;
  bool Valid(int index) const { return index >= 0 && index < GetCount(); }
  std::vector<Pane> panes_;
  std::vector<CRect> rects_;
  bool sizeGrip_ = false;
};
