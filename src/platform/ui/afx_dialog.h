#pragma once
// CDialog: a dialog from a template of the resource module (AfxGetResourceHandle), run
// modally (DoModal) or modeless (Create), whose window is owned by the object from before
// WM_INITDIALOG: the message map sees every later message, the dialog manager's own
// handling is the default.

#include "platform/ui/afx_wnd.h"

class PGR_UI_API CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)

 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr)
      : m_nIDHelp(templateId), m_lpszTemplateName(templateId), m_pParentWnd(parent) {}

  // IDOK, IDCANCEL or what EndDialog gave; -1 when the dialog could not be created. The
  // window is gone when it returns.
  virtual INT_PTR DoModal();
  // Modeless: the window is made (visible when the template says so) and stays until
  // DestroyWindow. FALSE when it could not be made.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);

  // Base: UpdateData(FALSE) and TRUE (the dialog manager focuses the first tab stop).
  virtual BOOL OnInitDialog();
  // Base: UpdateData(TRUE), and EndDialog(IDOK) when it succeeded.
  virtual void OnOK();
  // Base: EndDialog(IDCANCEL).
  virtual void OnCancel();
  void EndDialog(int result);

  DWORD GetDefID() const;
  void SetDefID(UINT id);
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);

  BOOL PreTranslateMessage(MSG* msg) override;

  UINT GetTemplateId() const { return m_lpszTemplateName; }
  bool IsModal() const { return m_bModal; }

  UINT m_nIDHelp = 0;

 protected:
  UINT m_lpszTemplateName = 0;
  CWnd* m_pParentWnd = nullptr;
  bool m_bModal = false;

  DECLARE_MESSAGE_MAP()

  friend INT_PTR AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
};

// The dialog procedure of CDialog windows: WM_INITDIALOG runs OnInitDialog; everything
// else goes through the object's message map first (the window is subclassed).
PGR_UI_API INT_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
