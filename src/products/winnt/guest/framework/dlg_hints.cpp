#include "products/winnt/guest/framework/dlg_hints.h"

#include "lib/kx/kx_registry.h"
#include "platform/sys/registry.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/shell.h"

IMPLEMENT_DYNAMIC(CDlgHints, CDlgBase)

BEGIN_MESSAGE_MAP(CDlgHints, CDlgBase)
ON_WM_CLOSE()
ON_WM_DESTROY()
ON_NOTIFY(NM_CLICK, IDC_HINT_LINK, OnLinkClick)
ON_NOTIFY(NM_RETURN, IDC_HINT_LINK, OnLinkClick)
END_MESSAGE_MAP()

CDlgHints::CDlgHints(UINT templateId, CWnd* parent) : CDlgBase(templateId, parent) {}

CDlgHints::~CDlgHints() = default;

void CDlgHints::SetRegistryPlace(const WCHAR* keyPath, const WCHAR* valueName) {
  m_strKey = keyPath ? keyPath : u"";
  m_strValue = valueName ? valueName : u"";
}

void CDlgHints::DoDataExchange(CDataExchange* dx) {
  CDlgBase::DoDataExchange(dx);
  if (GetDlgItem(IDC_HINT_DONT_SHOW) == nullptr) return;
  int check = m_bDontShow ? BST_CHECKED : BST_UNCHECKED;
  DDX_Check(dx, IDC_HINT_DONT_SHOW, check);
  m_bDontShow = check == BST_CHECKED;
}

BOOL CDlgHints::OnInitDialog() {
  CDlgBase::OnInitDialog();
  auto setText = [this](int id, int stringId) {
    if (stringId > 0) SetDlgItemText(id, LoadUiString(static_cast<UINT>(stringId)));
  };
  if (m_nCaptionId > 0) SetWindowText(LoadUiString(static_cast<UINT>(m_nCaptionId)));
  setText(IDC_HINT_TEXT1, m_nText1Id);
  setText(IDC_HINT_TEXT2, m_nText2Id);

  if (CWnd* link = GetDlgItem(IDC_HINT_LINK)) {
    if (m_nLinkAddressId > 0) m_strLinkAddress = LoadUiString(static_cast<UINT>(m_nLinkAddressId));
    if (m_nLinkTextId == 0) {
      link->ShowWindow(SW_HIDE);
    } else if (m_nLinkTextId > 0) {
      // The link control shows its text as one link; a click opens the address.
      CString markup(u"<a>");
      markup += LoadUiString(static_cast<UINT>(m_nLinkTextId));
      markup += u"</a>";
      link->SetWindowText(markup);
    }
  }

  auto button = [this](int id, int stringId) {
    CWnd* control = GetDlgItem(id);
    if (!control) return;
    if (stringId < 1) {
      control->ShowWindow(SW_HIDE);
      control->EnableWindow(FALSE);
    } else {
      control->SetWindowText(LoadUiString(static_cast<UINT>(stringId)));
    }
  };
  button(IDOK, m_nOkTextId);
  button(IDCANCEL, m_nCancelTextId);

  if (CWnd* check = GetDlgItem(IDC_HINT_DONT_SHOW)) {
    setText(IDC_HINT_DONT_SHOW, m_nCheckTextId);
    if (!m_bShowCheckBox) check->ShowWindow(SW_HIDE);
    if (!m_strKey.IsEmpty()) {
      DWORD value = 1;
      RegReadDword(HKEY_CURRENT_USER, m_strKey, m_strValue, &value, false);
      m_bDontShow = value == 0;
      CheckDlgButton(m_hWnd, IDC_HINT_DONT_SHOW, m_bDontShow ? BST_CHECKED : BST_UNCHECKED);
    }
  }
  return TRUE;
}

void CDlgHints::OnClose() { EndDialog(IDOK); }

void CDlgHints::OnDestroy() {
  if (m_nCheckTextId > 0 && GetDlgItem(IDC_HINT_DONT_SHOW) != nullptr) {
    m_bDontShow = IsDlgButtonChecked(m_hWnd, IDC_HINT_DONT_SHOW) == BST_CHECKED;
    if (!m_strKey.IsEmpty()) {
      RegWriteDword(HKEY_CURRENT_USER, m_strKey, m_strValue, m_bDontShow ? 0 : 1);
    }
  }
  Default();
}

void CDlgHints::OnLinkClick(NMHDR* /*header*/, LRESULT* result) {
  if (!m_strLinkAddress.IsEmpty()) {
    ShellExecuteW(m_hWnd, u"open", m_strLinkAddress, nullptr, nullptr, SW_SHOWNORMAL);
  }
  *result = 0;
}
