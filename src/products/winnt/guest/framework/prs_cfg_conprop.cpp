#include "products/winnt/guest/framework/prs_cfg_conprop.h"

#include "lib/kx/kx_openh264.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/shell.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "products/winnt/guest/framework/ui_messages.h"

namespace {

constexpr UINT kConPropErrorCaption = 20370;

bool Checked(HWND page, int id) {
  return SendMessageW(::GetDlgItem(page, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Check(HWND page, int id, bool on) {
  SendMessageW(::GetDlgItem(page, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

}  // namespace

// ---- CPrpCfgConPropActions ----------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPrpCfgConPropActions, CPrpBase)

BEGIN_MESSAGE_MAP(CPrpCfgConPropActions, CPrpBase)
ON_BN_CLICKED(IDC_CONPROP_OPEN_FOLDER, OnOpenFolder)
END_MESSAGE_MAP()

CPrpCfgConPropActions::CPrpCfgConPropActions()
    : CPrpBase(IDD_CONPROP_ACTIONS), m_bCodecAvailable(IsOpenH264Available()) {}

CPrpCfgConPropActions::~CPrpCfgConPropActions() = default;

void CPrpCfgConPropActions::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  // The codec note names its maker and stays as the template has it.
  for (int id : {IDC_CONPROP_RECORD_GROUP, IDC_CONPROP_RECORD, IDC_CONPROP_OPEN_FOLDER,
                 IDC_CONPROP_ACTIONS_GROUP, IDC_CONPROP_BLANK, IDC_CONPROP_LOCK,
                 IDC_CONPROP_SUSPEND}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

BOOL CPrpCfgConPropActions::OnInitDialog() {
  CPrpBase::OnInitDialog();
  const HWND page = GetSafeHwnd();
  ::EnableWindow(::GetDlgItem(page, IDC_CONPROP_RECORD), m_bCodecAvailable);
  if (m_pEntry && m_pEntry->IsLoaded()) {
    Check(page, IDC_CONPROP_RECORD, m_bCodecAvailable && m_pEntry->GetRecordSession());
    Check(page, IDC_CONPROP_LOCK, m_pEntry->GetKeyboardLocked());
    Check(page, IDC_CONPROP_BLANK, m_pEntry->GetScreenBlanked());
    Check(page, IDC_CONPROP_SUSPEND, m_pEntry->GetSuspendConnection());
  }
  return TRUE;
}

BOOL CPrpCfgConPropActions::OnApply() {
  if (!m_pEntry || !m_pEntry->IsLoaded() || !GetSafeHwnd()) return CPrpBase::OnApply();
  const HWND page = GetSafeHwnd();
  bool ok = m_pEntry->SetKeyboardLocked(Checked(page, IDC_CONPROP_LOCK)) &&
            m_pEntry->SetScreenBlanked(Checked(page, IDC_CONPROP_BLANK)) &&
            m_pEntry->SetSuspendConnection(Checked(page, IDC_CONPROP_SUSPEND));
  if (ok && m_bCodecAvailable) ok = m_pEntry->SetRecordSession(Checked(page, IDC_CONPROP_RECORD));
  return ok && CPrpBase::OnApply();
}

void CPrpCfgConPropActions::OnOpenFolder() {
  std::string folder;
  if (!CMainFrame::GetPhonebookFolder(folder, true)) return;
  const std::u16string path = pgr::sys::Utf8ToUtf16String(folder);
  ShellExecuteW(GetSafeHwnd(), u"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---- CPrsCfgConProp -----------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CPrsCfgConProp, CPropertySheet)

CPrsCfgConProp::CPrsCfgConProp(UINT captionId, std::string path, CWnd* parent)
    : CPropertySheet(captionId, parent), m_path(std::move(path)) {
  m_actions.SetEntry(&m_entry);
  AddPage(&m_actions);
}

CPrsCfgConProp::~CPrsCfgConProp() = default;

INT_PTR CPrsCfgConProp::DoModal() {
  m_bSaved = false;
  // A file that is missing or unreadable is never edited: its defaults saved over it
  // would lose what it held. The load has shown why.
  const bool readable = !m_path.empty() &&
                        m_entry.Load(m_path.c_str(), nullptr, true) == kKxPbLoaded &&
                        m_entry.IsLoaded();
  if (!readable) {
    if (m_path.empty()) {
      UiMessageBoxNoOwner(static_cast<UINT>(kKxPbMsgNotFound), kConPropErrorCaption,
                          MB_OK | MB_ICONERROR);
    }
    m_entry.Close();
    return IDCANCEL;
  }
  const INT_PTR result = CPropertySheet::DoModal();
  m_entry.Close();
  return result;
}

BOOL CPrsCfgConProp::OnInitDialog() {
  CPropertySheet::OnInitDialog();
  // Every change is kept until OK: there is nothing to apply before it.
  if (const HWND apply = ::GetDlgItem(GetSafeHwnd(), ID_APPLY_NOW)) ::ShowWindow(apply, SW_HIDE);
  // The sheet's own buttons speak the windows' language as every dialog's do.
  for (int id : {IDOK, IDCANCEL}) {
    SetDlgItemText(id, LoadUiString(static_cast<UINT>(id + kControlStringIdOffset)));
  }
  return TRUE;
}

void CPrsCfgConProp::OnOK() {
  if (!ApplyAll(true)) return;
  // The whole document goes back, the values no page shows included; a failed save has
  // been reported and the old file stays.
  m_bSaved = m_entry.Save(m_path.c_str(), true);
  EndDialog(IDOK);
}
