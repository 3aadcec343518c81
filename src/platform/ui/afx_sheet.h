#pragma once
// Property pages and the property sheet of the MFC-like classes.
//
// A CPropertySheet is a dialog holding a tab control (AFX_IDC_TAB_CONTROL) with one tab per
// page, titled with the page's caption, and the OK, Cancel and Apply (ID_APPLY_NOW) buttons.
// Pages are child dialogs made from their templates (their popup and caption styles are
// dropped) when first shown, placed in the tab's display area; the sheet is sized so the
// largest page fits. Apply is disabled until a page says it is modified (SetModified(TRUE)
// or PSM_CHANGED) and again after an apply.
//
// A modal sheet's loop carries the template id of the page shown first (ModalInfo::id), so
// tests answer a sheet by that page's id.
//
// Buttons:
// - OK: the active page's OnKillActive (FALSE keeps the sheet open on that page), then
//   OnOK of every page created so far, then their OnApply (pages refusing the apply keep
//   the sheet open and become active); the sheet ends with IDOK.
// - Apply: the active page's OnKillActive, then OnApply of every created page; Apply is
//   disabled when all agreed.
// - Cancel: OnQueryCancel of the active page (FALSE keeps the sheet), then OnCancel and
//   OnReset of every created page; the sheet ends with IDCANCEL.
// Switching tabs asks the active page's OnKillActive first: FALSE vetoes the switch (the
// tab stays), as TCN_SELCHANGING answered TRUE does.

#include <memory>
#include <vector>

#include "platform/ui/afx_dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/sheet_types.h"

class CPropertySheet;
class CTabCtrl;

class PGR_UI_API CTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CTabCtrl)

 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  int SetCurSel(int index) {
    return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)));
  }
  // -1 on failure.
  LONG InsertItem(int index, const WCHAR* text, LPARAM param = 0);
  BOOL GetItem(int index, TCITEMW* item) const {
    return static_cast<BOOL>(
        SendMessage(TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
  }
  BOOL SetItem(int index, TCITEMW* item) {
    return static_cast<BOOL>(
        SendMessage(TCM_SETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
  }
  BOOL SetItemText(int index, const WCHAR* text);
  CString GetItemText(int index) const;
  BOOL DeleteItem(int index) {
    return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index)));
  }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS)); }
  BOOL GetItemRect(int index, RECT* rect) const {
    return static_cast<BOOL>(
        SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
  }
  // larger FALSE: window rectangle -> display area; TRUE: display area -> window rectangle.
  void AdjustRect(BOOL larger, RECT* rect) const {
    SendMessage(TCM_ADJUSTRECT, static_cast<WPARAM>(larger), reinterpret_cast<LPARAM>(rect));
  }
};

class PGR_UI_API CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)

 public:
  CPropertyPage() = default;
  // captionId 0: the tab shows the template's caption; else that string of the resource
  // module (AfxGetResourceHandle) in the thread's UI language.
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  ~CPropertyPage() override;

  // Called when the page becomes the active one (its window exists by then); FALSE keeps
  // the previous page. Base: TRUE.
  virtual BOOL OnSetActive();
  // Called before another page (or OK / Apply) takes over; FALSE keeps this page. Base:
  // UpdateData(TRUE).
  virtual BOOL OnKillActive();
  // Apply / OK: base calls OnOK and returns TRUE. FALSE refuses (the sheet stays).
  virtual BOOL OnApply();
  // The sheet's OK and Cancel: do not end any dialog (the sheet does). Base: nothing, and
  // OnOK clears the modified flag.
  void OnOK() override;
  void OnCancel() override;
  // After Cancel: base nothing.
  virtual void OnReset();
  // Cancel asks the active page first; FALSE keeps the sheet open. Base TRUE.
  virtual BOOL OnQueryCancel();

  // Marks the page modified (or not) and tells the sheet (PSM_CHANGED / PSM_UNCHANGED),
  // which enables or disables Apply.
  void SetModified(BOOL changed = TRUE);
  bool IsModified() const { return m_bModified; }
  // Turns OK into "Close" and disables Cancel.
  void CancelToClose();

  // The sheet holding the page (null before AddPage).
  CPropertySheet* GetSheet() const { return m_pSheet; }
  // The sheet's tab title for this page: the caption string, else the template's caption.
  CString GetCaption() const;
  UINT GetCaptionId() const { return m_nIDCaption; }

  // Makes the page window as a child of `parent` (the sheet) from its template.
  BOOL CreatePage(CWnd* parent);

  // The framework's initialisation; TRUE.
  BOOL OnInitDialog() override;

 protected:
  UINT m_nIDCaption = 0;
  CPropertySheet* m_pSheet = nullptr;
  bool m_bModified = false;
  // The template the page window is made from: the module's, made a child dialog.
  pgr::ui::ResDialog m_childTemplate{};

  friend class CPropertySheet;
};

class PGR_UI_API CPropertySheet : public CDialog {
  DECLARE_DYNAMIC(CPropertySheet)

 public:
  CPropertySheet() = default;
  explicit CPropertySheet(const WCHAR* caption, CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  // Pages are kept by pointer (the caller owns them) and must outlive the sheet's window.
  void AddPage(CPropertyPage* page);
  // Removes a page that is not the only one; its window is destroyed.
  void RemovePage(int index);
  void RemovePage(CPropertyPage* page);

  void SetTitle(const WCHAR* caption);
  CString GetTitle() const { return m_caption; }

  // IDOK or IDCANCEL; -1 when it has no pages or could not be made.
  INT_PTR DoModal() override;
  // Modeless sheet (visible, with the buttons); FALSE when it has no pages.
  BOOL Create(CWnd* parent = nullptr, DWORD style = 0, DWORD exStyle = 0);

  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  // The active page's index; before the window exists, the page it will start with.
  int GetActiveIndex() const { return m_active; }
  int GetPageIndex(const CPropertyPage* page) const;
  // Makes the page active (creating it when first shown); FALSE when the active page
  // refused to leave, the index is bad or the page refused to become active.
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page);
  CTabCtrl* GetTabControl() const { return m_hWnd ? m_tab.get() : nullptr; }

  // The buttons, as a user pressing them.
  BOOL PressButton(int button);
  // Whether Apply is enabled now.
  bool IsApplyEnabled() const;

  UINT GetStartPageTemplateId() const;

  BOOL OnInitDialog() override;
  // The OK and Cancel buttons' work (see the top of this header).
  void OnOK() override;
  void OnCancel() override;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PostNcDestroy() override;

  // Apply for every created page; false (with that page made active) when one refused.
  bool ApplyAll(bool ok);
  void UpdateApply();
  void Layout();
  bool Activate(int index, bool askOld);
  // The in-memory template the sheet window is made from.
  const pgr::ui::ResDialog* BuildTemplate(DWORD style, DWORD exStyle);

  std::vector<CPropertyPage*> m_pages;
  std::unique_ptr<CTabCtrl> m_tab;
  CString m_caption;
  UINT m_nIDCaption = 0;
  int m_active = 0;
  bool m_modeless = false;
  bool m_cancelToClose = false;
  pgr::ui::ResDialog m_template{};
  std::u16string m_templateCaption;
  pgr::ui::ResDialogItem m_items[4]{};

  friend class CPropertyPage;
};

namespace pgr::ui {

// Where a page window's title goes when the page sits in a property sheet: the sheet's
// tab control and the page's index among the sheet's pages (every page counts, created or
// not). Works from the page's WM_INITDIALOG on, once the sheet window exists. False (tab
// null, index -1) for any other window, a plain dialog included.
PGR_UI_API bool FindPropertySheetTab(HWND page, HWND* tab, int* index);

// A sheet not made by CPropertySheet (a Win32-style sheet) makes itself known here, so
// FindPropertySheetTab finds its pages: the sheet must answer PSM_GETTABCONTROL and
// PSM_HWNDTOINDEX. Unregister before the window goes.
PGR_UI_API void RegisterPropertySheetWindow(HWND sheet);
PGR_UI_API void UnregisterPropertySheetWindow(HWND sheet);

}  // namespace pgr::ui
