#include "products/winnt/guest/framework/prs_cfg_conprop.h"

#include <filesystem>
#include <system_error>

#include "lib/kx/kx_file_names.h"
#include "lib/kx/kx_openh264.h"
#include "platform/sys/codepage.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/dlg_base.h"
#include "products/winnt/guest/framework/ui_messages.h"
#include "products/winnt/guest/shell/main_frame.h"

namespace {

constexpr UINT kConPropErrorCaption = 20370;

CString ConPropText(const KxString& text) {
  const WCHAR* wide = text.GetWide();
  return wide ? CString(wide) : CString();
}

KxString ConPropKx(const CString& text) { return KxString(text.GetString()); }

// The folder of a UTF-8 file path, empty for none.
std::string ConPropFolderOf(const std::string& path) {
  if (path.empty()) return {};
  return std::filesystem::path(path).parent_path().string();
}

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
    : CPrpBase(IDD_CONPROP_ACTIONS, IDD_CONPROP_ACTIONS + kControlStringIdOffset),
      m_bCodecAvailable(IsOpenH264Available()) {}

CPrpCfgConPropActions::~CPrpCfgConPropActions() = default;

void CPrpCfgConPropActions::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  // The codec note names its maker and stays as the template has it.
  for (int id :
       {IDC_CONPROP_RECORD_GROUP, IDC_CONPROP_RECORD, IDC_CONPROP_OPEN_FOLDER,
        IDC_CONPROP_ACTIONS_GROUP, IDC_CONPROP_BLANK, IDC_CONPROP_LOCK, IDC_CONPROP_SUSPEND}) {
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

CPrsCfgConProp::CPrsCfgConProp(UINT captionId, int entryMode, const KxString& path,
                               const KxString& templatePath, bool isNew, const KxString& folder,
                               CWnd* parent, UINT startPage)
    : CPropertySheet(captionId, parent, startPage),
      m_nEntryMode(entryMode == kEntryModePhonebook ? kEntryModePhonebook : kEntryModeQuickConnect),
      m_path(path.GetUtf8() ? path.GetUtf8() : ""),
      m_templatePath(templatePath.GetUtf8() ? templatePath.GetUtf8() : ""),
      m_folder(folder.GetUtf8() ? folder.GetUtf8() : ""),
      m_bNew(isNew) {
  if (m_folder.empty()) m_folder = ConPropFolderOf(m_path);
  if (m_nEntryMode == kEntryModePhonebook) {
    m_connection.SetData(&m_data);
    AddPage(&m_connection);
  }
  m_actions.SetEntry(&m_entry);
  AddPage(&m_actions);
}

CPrsCfgConProp::CPrsCfgConProp(UINT captionId, std::string path, CWnd* parent)
    : CPrsCfgConProp(captionId, kEntryModeQuickConnect, KxString(path.c_str(), true), KxString(),
                     false, KxString(), parent) {}

CPrsCfgConProp::~CPrsCfgConProp() = default;

void CPrsCfgConProp::EditHostProperties(const CString& address, const CString& profile,
                                        const CString& description, const CString& comment) {
  m_host.address = address;
  m_host.profile = profile;
  m_host.description = description;
  m_host.comment = comment;
  m_bHostGiven = true;
}

INT_PTR CPrsCfgConProp::DoModal() {
  m_bSaved = false;
  if (!LoadEntry()) {
    m_entry.Close();
    return IDCANCEL;
  }
  const INT_PTR result = CPropertySheet::DoModal();
  m_entry.Close();
  return result;
}

bool CPrsCfgConProp::LoadEntry() {
  // An entry without a file needs a folder to be saved in (never the working folder), and
  // something to start from: a template, or the defaults of a new entry.
  const bool nowhere = m_path.empty() && m_folder.empty();
  const bool nothing = m_path.empty() && m_templatePath.empty() && !m_bNew;
  if (nowhere || nothing) {
    UiMessageBoxNoOwner(static_cast<UINT>(kKxPbMsgNotFound), kConPropErrorCaption,
                        MB_OK | MB_ICONERROR);
    return false;
  }
  const char* path = m_path.empty() ? nullptr : m_path.c_str();
  const char* fallback = m_templatePath.empty() ? nullptr : m_templatePath.c_str();
  // A file that is missing or unreadable is never edited unless it is new: its defaults
  // saved over it would lose what it held. The load has shown why.
  const DWORD result = m_entry.Load(path, fallback, !m_bNew);
  const bool loaded = result == kKxPbLoaded || (result == kKxPbNotFound && m_bNew);
  if (!loaded || !m_entry.IsLoaded()) return false;

  m_data.address = ConPropText(m_entry.GetAddress());
  m_data.profile = ConPropText(m_entry.GetProfileName());
  m_data.description = ConPropText(m_entry.GetDescription());
  m_data.comment = ConPropText(m_entry.GetComment());
  if (m_bHostGiven) {
    m_data.address = m_host.address;
    m_data.profile = m_host.profile;
    m_data.description = m_host.description;
    m_data.comment = m_host.comment;
  }
  m_data.loadedDescription = m_data.description;
  return true;
}

bool CPrsCfgConProp::SaveEntry() {
  const bool textsSet = m_entry.SetAddress(ConPropKx(m_data.address)) &&
                        m_entry.SetProfileName(ConPropKx(m_data.profile)) &&
                        m_entry.SetDescription(ConPropKx(m_data.description)) &&
                        m_entry.SetComment(ConPropKx(m_data.comment));
  if (!textsSet) {
    UiMessageBoxNoOwner(static_cast<UINT>(kKxPbMsgCannotSave), kConPropErrorCaption,
                        MB_OK | MB_ICONERROR);
    return false;
  }
  // An entry's file is named after its description: a new entry gets such a name, and a
  // changed description (letter case too) a new one.
  std::string target = m_path;
  const bool rename = !m_path.empty() && m_nEntryMode == kEntryModePhonebook &&
                      m_data.description.Compare(m_data.loadedDescription.GetString()) != 0;
  if (m_path.empty() || rename) {
    WCHAR name[MAX_PATH] = {};
    const std::u16string folder = pgr::sys::Utf8ToUtf16String(m_folder);
    if (MakeUniqueFileName(folder.c_str(), m_data.description.GetString(), name)) {
      target = pgr::sys::Utf16ToUtf8String(std::u16string(name));
    } else if (m_path.empty()) {
      UiMessageBoxNoOwner(static_cast<UINT>(kKxPbMsgCannotSave), kConPropErrorCaption,
                          MB_OK | MB_ICONERROR);
      return false;
    }
  }
  // A failed save has been reported and the old file stays.
  if (!m_entry.Save(target.c_str(), true)) return false;
  if (target != m_path && !m_path.empty()) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(m_path), ignored);
  }
  m_path = target;
  m_data.loadedDescription = m_data.description;
  return true;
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
  // The whole document goes back, the values no page shows included.
  m_bSaved = SaveEntry();
  EndDialog(IDOK);
}
