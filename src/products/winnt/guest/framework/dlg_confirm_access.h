#pragma once
// The confirm-access dialog (template 639): shown while the Host's user is asked to
// accept the connection. The operator can only cancel (2); the program ends it with 1
// when the Host answers that its user allowed the access (AccessAllowed, or the "Allow"
// button's command, which the operator never sees: the button is hidden and disabled).
//
// Only the GUI thread uses it.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_CONFIRM_ACCESS = 639;
inline constexpr int IDC_CONFIRM_ACCESS_TEXT = 6272;
inline constexpr int IDC_CONFIRM_ACCESS_ALLOW = 6273;

class CDlgGuestConfirmAccess : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgGuestConfirmAccess)

 public:
  // hostName takes the place of "%1" in the waiting text.
  CDlgGuestConfirmAccess(CWnd* parent, const WCHAR* hostName);
  ~CDlgGuestConfirmAccess() override;

  // The Host's user allowed the access: the dialog ends with 1. Called before the dialog
  // shows (the answer came first), it ends as soon as it has opened.
  void AccessAllowed();

  void BuildControlRecords() override;
  void Localize(CResourceManager& resources) override;

 protected:
  BOOL OnInitDialog() override;
  // Allowed: ends with 1.
  void OnOK() override;
  // Ends with 2.
  void OnCancel() override;
  void OnAllow() { OnOK(); }

  DECLARE_MESSAGE_MAP()

 private:
  void ApplyHostName();

  CString m_strHostName;
  bool m_bAllowed = false;
};
