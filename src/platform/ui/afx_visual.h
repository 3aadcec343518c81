#pragma once
// The least of MFC's visual managers: the application's one manager (made by class, so
// the program picks its look by CRuntimeClass), the colours it draws with, refreshed from
// the system colours, and the fill routine dialogs use for their background.

#include "platform/ui/afx_gdi.h"
#include "platform/ui/afx_rect.h"
#include "platform/ui/afx_wnd.h"
#include "platform/ui/ui_types.h"

class PGR_UI_API CMFCVisualManager : public CObject {
  DECLARE_DYNCREATE(CMFCVisualManager)

 public:
  CMFCVisualManager();
  ~CMFCVisualManager() override;
  CMFCVisualManager(const CMFCVisualManager&) = delete;
  CMFCVisualManager& operator=(const CMFCVisualManager&) = delete;

  // The application's manager; a plain CMFCVisualManager is made on first use when none
  // was set. GUI thread.
  static CMFCVisualManager* GetInstance();
  // Replaces the application's manager by a new object of the class (which must derive
  // from CMFCVisualManager and be dynamically creatable) and runs its
  // OnUpdateSystemColors. FALSE, keeping the old manager, for any other class. Null
  // removes the manager (the next GetInstance makes a plain one).
  static BOOL SetDefaultManager(const CRuntimeClass* managerClass);
  // Deletes the application's manager (never done at exit: the program, or a test, calls
  // it when it wants the manager gone).
  static void DestroyInstance();

  // Re-reads the colour table from the system colours.
  virtual void OnUpdateSystemColors();
  // Fills a dialog's background rectangle; base: the bar face colour.
  virtual void OnFillDialogBackground(CDC* dc, CRect rect);

  COLORREF GetBarFaceColor() const { return m_clrBarFace; }
  COLORREF GetBarShadowColor() const { return m_clrBarShadow; }
  COLORREF GetBarDkShadowColor() const { return m_clrBarDkShadow; }
  COLORREF GetBarHiliteColor() const { return m_clrBarHilite; }
  COLORREF GetBarLightColor() const { return m_clrBarLight; }
  COLORREF GetBarTextColor() const { return m_clrBarText; }
  COLORREF GetHighlightColor() const { return m_clrHighlight; }
  COLORREF GetHighlightTextColor() const { return m_clrHighlightText; }
  COLORREF GetMenuTextColor() const { return m_clrMenuText; }
  COLORREF GetWindowColor() const { return m_clrWindow; }

 protected:
  // As MFC's global colour data: from COLOR_3DFACE, COLOR_3DSHADOW, COLOR_3DDKSHADOW,
  // COLOR_3DHIGHLIGHT, COLOR_3DLIGHT, COLOR_BTNTEXT, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT,
  // COLOR_MENUTEXT, COLOR_WINDOW.
  COLORREF m_clrBarFace = 0;
  COLORREF m_clrBarShadow = 0;
  COLORREF m_clrBarDkShadow = 0;
  COLORREF m_clrBarHilite = 0;
  COLORREF m_clrBarLight = 0;
  COLORREF m_clrBarText = 0;
  COLORREF m_clrHighlight = 0;
  COLORREF m_clrHighlightText = 0;
  COLORREF m_clrMenuText = 0;
  COLORREF m_clrWindow = 0;

 private:
  void ReadSystemColors();
};

// The Windows 7 look: the same table and fills here.
class PGR_UI_API CMFCVisualManagerWindows7 : public CMFCVisualManager {
  DECLARE_DYNCREATE(CMFCVisualManagerWindows7)

 public:
  CMFCVisualManagerWindows7() = default;
  ~CMFCVisualManagerWindows7() override = default;
};

// The other looks a program can choose by class. They share the plain manager's table and
// fills; the Office 2007 manager keeps its colour scheme, each scheme giving the bar face
// its own tint, so that a change of scheme shows.
class PGR_UI_API CMFCVisualManagerOfficeXP : public CMFCVisualManager {
  DECLARE_DYNCREATE(CMFCVisualManagerOfficeXP)
};

class PGR_UI_API CMFCVisualManagerWindows : public CMFCVisualManagerOfficeXP {
  DECLARE_DYNCREATE(CMFCVisualManagerWindows)

 public:
  // Tabs drawn with the system theme's 3D look (kept for the program that sets it).
  static BOOL m_b3DTabsXPTheme;
};

class PGR_UI_API CMFCVisualManagerOffice2003 : public CMFCVisualManagerOfficeXP {
  DECLARE_DYNCREATE(CMFCVisualManagerOffice2003)
};

class PGR_UI_API CMFCVisualManagerVS2005 : public CMFCVisualManagerOffice2003 {
  DECLARE_DYNCREATE(CMFCVisualManagerVS2005)
};

class PGR_UI_API CMFCVisualManagerVS2008 : public CMFCVisualManagerVS2005 {
  DECLARE_DYNCREATE(CMFCVisualManagerVS2008)
};

class PGR_UI_API CMFCVisualManagerOffice2007 : public CMFCVisualManagerOffice2003 {
  DECLARE_DYNCREATE(CMFCVisualManagerOffice2007)

 public:
  enum Style {
    Office2007_LunaBlue,
    Office2007_ObsidianBlack,
    Office2007_Aqua,
    Office2007_Silver,
  };
  // The scheme of the managers made from now on (and of the current one, when it is an
  // Office 2007 manager: its colours are read again).
  static void SetStyle(Style style);
  static Style GetStyle();

  // The base table, then the scheme's bar face.
  void OnUpdateSystemColors() override;
};
