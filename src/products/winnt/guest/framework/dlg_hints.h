#pragma once
// The hint dialog: one or two texts, an optional link, OK and Cancel with texts of the
// derived dialog's choosing, and a "Don't show again" check box whose state is kept in a
// 32-bit registry value under HKEY_CURRENT_USER (0: don't show again, 1 or absent: show).
// The derived hint dialogs give the template, the string ids and the registry place.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "products/winnt/guest/framework/dlg_base.h"

inline constexpr int IDC_HINT_TEXT1 = 4471;
inline constexpr int IDC_HINT_TEXT2 = 4470;
inline constexpr int IDC_HINT_LINK = 4472;
inline constexpr int IDC_HINT_DONT_SHOW = 4473;
// The hint about sending the secure attention keys to a locked remote desktop.
inline constexpr UINT IDD_HINT_LOGON = 744;

class CDlgHints : public CDlgBase {
  DECLARE_DYNAMIC(CDlgHints)

 public:
  explicit CDlgHints(UINT templateId, CWnd* parent = nullptr);
  ~CDlgHints() override;

  // The string ids; -1 leaves the template's text (and, for OK and Cancel, hides and
  // disables the button, as any id below 1 does); a link text id of 0 hides the link.
  int m_nCaptionId = -1;
  int m_nText1Id = -1;
  int m_nText2Id = -1;
  int m_nLinkTextId = -1;
  int m_nLinkAddressId = -1;
  int m_nOkTextId = -1;
  int m_nCancelTextId = -1;
  // Above 0: the check box gets this text and its state is kept when the window goes.
  int m_nCheckTextId = 0;
  bool m_bShowCheckBox = true;

  // Where the choice is kept; an empty key keeps it only in the object.
  void SetRegistryPlace(const WCHAR* keyPath, const WCHAR* valueName);
  // The check box's state: at initialisation from the registry (checked when the value
  // is 0), and as the user left it once the window is gone.
  bool IsDontShowChecked() const { return m_bDontShow; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // The close box counts as OK.
  void OnClose();
  void OnDestroy();
  void OnLinkClick(NMHDR* header, LRESULT* result);

  DECLARE_MESSAGE_MAP()

 private:
  CString m_strKey;
  CString m_strValue;
  CString m_strLinkAddress;
  bool m_bDontShow = false;
};
