#include "products/winnt/guest/framework/dlg_guest_logon.h"

#include <algorithm>
#include <vector>

#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/logon_layout.h"
#include "products/winnt/guest/framework/ui_messages.h"

// ---- the record --------------------------------------------------------------------------------

void WipeText(CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) text.SetAt(i, u'\0');
  text.Empty();
}

LogonCredentials& LogonCredentials::operator=(const LogonCredentials& other) {
  if (this == &other) return *this;
  userName = other.userName;
  WipeText(password);
  password = other.password;
  domain = other.domain;
  savePassword = other.savePassword;
  return *this;
}

LogonCredentials::~LogonCredentials() { WipeText(password); }

// ---- CDlgGuestLogon ----------------------------------------------------------------------------

namespace {

bool IsElevation(UINT templateId) {
  return templateId == IDD_LOGON_ELEVATE_CREDENTIALS || templateId == IDD_LOGON_ELEVATE;
}

// One row of the fields: the label that shows beside the edit.
struct Row {
  int label;
  int edit;
};

}  // namespace

IMPLEMENT_DYNAMIC(CDlgGuestLogon, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgGuestLogon, CDlgBaseCfg)
ON_BN_CLICKED(IDC_LOGON_OK, OnLogon)
END_MESSAGE_MAP()

CDlgGuestLogon::CDlgGuestLogon(CWnd* parent, UINT templateId, LogonCredentials& credentials,
                               const WCHAR* hostName, UINT hintStringId)
    : CDlgBaseCfg(templateId, parent),
      m_credentials(credentials),
      m_strHostName(hostName ? hostName : u""),
      m_nHintStringId(hintStringId) {
  SetThemedBackground(false);
}

CDlgGuestLogon::~CDlgGuestLogon() = default;

void CDlgGuestLogon::SetNotify(HWND window, UINT message) {
  m_hNotifyWindow = window;
  m_nNotifyMessage = message;
}

BOOL CDlgGuestLogon::CreateModeless() {
  if (m_hNotifyWindow == nullptr && m_pParentWnd != nullptr) {
    SetNotify(m_pParentWnd->GetSafeHwnd(), kMsgElevationLogonClosed);
  }
  m_bModeless = true;
  return Create(m_nTemplateId, m_pParentWnd);
}

void CDlgGuestLogon::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  const auto add = [this](int id, int stringId) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {stringId});
  };
  const int offset = m_nStringIdOffset;
  add(IDCANCEL, offset + IDCANCEL);
  add(IDC_LOGON_OK, offset + (IsElevation(m_nTemplateId) ? 6719 : IDC_LOGON_OK));
  add(IDC_LOGON_GROUP,
      offset + (m_nTemplateId == IDD_LOGON_ELEVATE_CREDENTIALS ? 6718 : IDC_LOGON_GROUP));
  add(IDC_LOGON_USER_LABEL, offset + IDC_LOGON_USER_LABEL);
  add(IDC_LOGON_PASSWORD_LABEL, offset + IDC_LOGON_PASSWORD_LABEL);
  add(IDC_LOGON_SAVE_PASSWORD, offset + IDC_LOGON_SAVE_PASSWORD);
  if (m_nTemplateId == IDD_LOGON_LDAP) add(IDC_LOGON_ALIAS_LABEL, offset + IDC_LOGON_ALIAS_LABEL);
  if (m_nTemplateId == IDD_LOGON_WINDOWS || m_nTemplateId == IDD_LOGON_ELEVATE_CREDENTIALS) {
    add(IDC_LOGON_DOMAIN_LABEL, offset + IDC_LOGON_DOMAIN_LABEL);
  }
  if (m_nTemplateId == IDD_LOGON_NIMBARA) {
    add(IDC_LOGON_FORGOT_PASSWORD, offset + IDC_LOGON_FORGOT_PASSWORD);
    add(IDC_LOGON_CREATE_ACCOUNT, offset + IDC_LOGON_CREATE_ACCOUNT);
  }
}

void CDlgGuestLogon::Localize(CResourceManager& resources) {
  CDlgBaseCfg::Localize(resources);
  if (!m_hWnd) return;
  ApplyDecorations();
  if (m_bArranged) Arrange();
}

void CDlgGuestLogon::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_LOGON_BANNER, m_banner);
  DDX_Control(dx, IDC_LOGON_FORGOT_PASSWORD, m_forgotPassword);
  DDX_Control(dx, IDC_LOGON_CREATE_ACCOUNT, m_createAccount);
  DDX_Text(dx, IDC_LOGON_USER, m_credentials.userName);
  DDX_PasswordText(dx, IDC_LOGON_PASSWORD, m_credentials.password);
  DDX_Text(dx, IDC_LOGON_DOMAIN, m_credentials.domain);
  // Only a box the template offers takes part: a hidden one would hand back whatever the
  // record held, as a value the operator never saw.
  const CWnd* save = GetDlgItem(IDC_LOGON_SAVE_PASSWORD);
  if (save != nullptr && save->IsWindowEnabled()) {
    int check = m_credentials.savePassword != 0 ? BST_CHECKED : BST_UNCHECKED;
    DDX_Check(dx, IDC_LOGON_SAVE_PASSWORD, check);
    if (dx->m_bSaveAndValidate) m_credentials.savePassword = check == BST_CHECKED ? 1 : 0;
  }
}

void CDlgGuestLogon::ApplyDecorations() {
  logon_layout::ShowHostInFrame(::GetDlgItem(m_hWnd, IDC_LOGON_GROUP), m_strHostName.str());
  // Cue texts show while the edit is empty and never become its text.
  const auto cue = [this](int id, UINT stringId) {
    const CString text = LoadUiString(stringId);
    SendDlgItemMessage(id, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(text.GetString()));
  };
  if (m_nTemplateId == IDD_LOGON_NIMBARA) cue(IDC_LOGON_USER, kLogonUserCueId);
  if (m_nTemplateId == IDD_LOGON_WINDOWS) cue(IDC_LOGON_DOMAIN, kLogonDomainCueId);
  if (CWnd* hint = GetDlgItem(IDC_LOGON_HINT)) {
    const bool shown = m_nHintStringId >= 1;
    hint->SetWindowText(shown ? LoadUiString(m_nHintStringId).GetString() : u"");
    hint->ShowWindow(shown ? SW_SHOW : SW_HIDE);
  }
}

CString CDlgGuestLogon::LinkAddress(int id) {
  const NimbaraServicePages& pages = GetNimbaraServicePages();
  return CString(id == IDC_LOGON_FORGOT_PASSWORD ? pages.forgotPassword : pages.createAccount);
}

void CDlgGuestLogon::Arrange() {
  const logon_layout::Grid grid(*this);
  const int top = grid.PlaceBanner(m_banner, IDC_LOGON_BANNER);
  const int left = grid.InsideLeft();
  const int right = grid.InsideRight();
  int y = top + grid.Y(12);

  if (grid.Shown(IDC_LOGON_HINT)) {
    const int height = grid.TextHeight(IDC_LOGON_HINT, right - left);
    grid.Place(IDC_LOGON_HINT, left, y, right - left, height);
    y += height + grid.Y(6);
  }

  // The rows that show, stacked; the fields start right of the widest label.
  std::vector<Row> rows;
  if (grid.Shown(IDC_LOGON_USER)) rows.push_back({IDC_LOGON_USER_LABEL, IDC_LOGON_USER});
  if (grid.Shown(IDC_LOGON_PASSWORD)) rows.push_back({IDC_LOGON_PASSWORD_LABEL, IDC_LOGON_PASSWORD});
  if (grid.Shown(IDC_LOGON_DOMAIN)) {
    rows.push_back({grid.Shown(IDC_LOGON_ALIAS_LABEL) ? IDC_LOGON_ALIAS_LABEL : IDC_LOGON_DOMAIN_LABEL,
                    IDC_LOGON_DOMAIN});
  }
  int widest = 0;
  for (const Row& row : rows) widest = std::max(widest, grid.TextWidth(row.label));
  const int fieldLeft = std::max(left + widest + grid.X(6), left + grid.X(60));
  const int editHeight = grid.Y(14);
  const int labelHeight = grid.Y(8);
  for (const Row& row : rows) {
    grid.Place(row.label, left, y + (editHeight - labelHeight) / 2, fieldLeft - left, labelHeight);
    grid.Place(row.edit, fieldLeft, y, right - fieldLeft, editHeight);
    y += editHeight + grid.Y(4);
  }

  // "Save password" under the last row, in the fields' column.
  if (grid.Shown(IDC_LOGON_SAVE_PASSWORD)) {
    grid.Place(IDC_LOGON_SAVE_PASSWORD, fieldLeft, y, right - fieldLeft, grid.Y(10));
    y += grid.Y(10) + grid.Y(4);
  }
  // The service's links on one line below.
  int x = fieldLeft;
  bool links = false;
  for (int id : {IDC_LOGON_FORGOT_PASSWORD, IDC_LOGON_CREATE_ACCOUNT}) {
    if (!grid.Shown(id)) continue;
    const int width = std::min(grid.TextWidth(id, 2), std::max(0, right - x));
    grid.Place(id, x, y, width, labelHeight + 2);
    x += width + grid.X(10);
    links = true;
  }
  if (links) y += labelHeight + 2 + grid.Y(4);

  const int bottom = std::max(y, top + grid.Y(30)) + grid.Y(2);
  grid.PlaceFrameAndButtons(IDC_LOGON_GROUP, top, bottom, {IDCANCEL, IDC_LOGON_OK});
}

BOOL CDlgGuestLogon::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  m_banner.LoadPng(IDB_LOGON_BANNER);
  // A link goes only where the service's page is known.
  for (CStaticHyperlink* link : {&m_forgotPassword, &m_createAccount}) {
    if (!link->GetSafeHwnd() || !(link->GetStyle() & WS_VISIBLE)) continue;
    const CString address = LinkAddress(link->GetDlgCtrlID());
    link->SetTarget(address);
    if (address.IsEmpty()) {
      link->ShowWindow(SW_HIDE);
      link->EnableWindow(FALSE);
    }
  }
  Arrange();
  m_bArranged = true;

  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(m_hWnd);

  if (m_credentials.userName.IsEmpty()) return TRUE;
  CWnd* target = GetDlgItem(IDC_LOGON_PASSWORD);
  if (!m_credentials.password.IsEmpty()) {
    CWnd* domain = GetDlgItem(IDC_LOGON_DOMAIN);
    if (domain != nullptr && domain->IsWindowEnabled()) target = domain;
  }
  if (target == nullptr || !target->IsWindowEnabled()) return TRUE;
  GotoDlgCtrl(target);
  return FALSE;
}

void CDlgGuestLogon::OnOK() {
  if (!UpdateData(TRUE)) return;
  Close(IDOK);
}

void CDlgGuestLogon::OnCancel() { Close(IDCANCEL); }

void CDlgGuestLogon::Close(int result) {
  logon_layout::CloseNotifying(*this, m_hNotifyWindow, m_nNotifyMessage, m_bModeless, result);
}
