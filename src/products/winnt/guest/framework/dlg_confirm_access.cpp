#include "products/winnt/guest/framework/dlg_confirm_access.h"

#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

IMPLEMENT_DYNAMIC(CDlgGuestConfirmAccess, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgGuestConfirmAccess, CDlgBaseCfg)
ON_BN_CLICKED(IDC_CONFIRM_ACCESS_ALLOW, OnAllow)
END_MESSAGE_MAP()

CDlgGuestConfirmAccess::CDlgGuestConfirmAccess(CWnd* parent, const WCHAR* hostName)
    : CDlgBaseCfg(IDD_CONFIRM_ACCESS, parent), m_strHostName(hostName ? hostName : u"") {
  SetThemedBackground(false);
}

CDlgGuestConfirmAccess::~CDlgGuestConfirmAccess() = default;

void CDlgGuestConfirmAccess::AccessAllowed() {
  m_bAllowed = true;
  if (m_hWnd) OnOK();
}

void CDlgGuestConfirmAccess::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {static_cast<int>(IDCANCEL), IDC_CONFIRM_ACCESS_ALLOW, IDC_CONFIRM_ACCESS_TEXT}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {m_nStringIdOffset + id});
  }
}

void CDlgGuestConfirmAccess::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (m_hWnd) ApplyHostName();
}

void CDlgGuestConfirmAccess::ApplyHostName() {
  CString text;
  GetDlgItemText(IDC_CONFIRM_ACCESS_TEXT, text);
  if (text.Replace(u"%1", m_strHostName) > 0) SetDlgItemText(IDC_CONFIRM_ACCESS_TEXT, text);
}

BOOL CDlgGuestConfirmAccess::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  // The answer may have come before the window: the loop takes the button's command as
  // its first message.
  if (m_bAllowed) {
    const HWND allow = ::GetDlgItem(m_hWnd, IDC_CONFIRM_ACCESS_ALLOW);
    ::PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_CONFIRM_ACCESS_ALLOW, BN_CLICKED),
                   reinterpret_cast<LPARAM>(allow));
  }
  return TRUE;
}

void CDlgGuestConfirmAccess::OnOK() { EndDialog(IDOK); }

void CDlgGuestConfirmAccess::OnCancel() { EndDialog(IDCANCEL); }
