#include "products/winnt/guest/framework/dlg_run_program.h"

#include <string>
#include <vector>

#include "lib/kx/kx_file_names.h"
#include "lib/kx/kx_registry.h"
#include "platform/sys/codepage.h"
#include "platform/sys/registry.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/msgbox.h"
#include "products/winnt/guest/framework/guest_settings.h"

namespace {

constexpr WCHAR kFileNameFormat[] = u"FileName";
constexpr WCHAR kCommandLineFormat[] = u"CommandLine";
constexpr WCHAR kShowValue[] = u"Show";
// Longer texts than a combo box line can sensibly hold are not history entries.
constexpr DWORD kHistoryTextMax = 4096;

// "FileName000" ... "FileName099".
std::u16string HistoryValueName(const WCHAR* prefix, int number) {
  std::u16string name(prefix);
  name += static_cast<char16_t>(u'0' + number / 100 % 10);
  name += static_cast<char16_t>(u'0' + number / 10 % 10);
  name += static_cast<char16_t>(u'0' + number % 10);
  return name;
}

bool EqualNoCase(const CString& a, const CString& b) {
  return pgr::sys::WinCompareNoCase(a.GetString(), static_cast<size_t>(a.GetLength()),
                                    b.GetString(), static_cast<size_t>(b.GetLength())) == 0;
}

// The entries numbered from 0 until one is missing, at most the history's length.
std::vector<CString> ReadHistory(const CString& key, const WCHAR* prefix) {
  std::vector<CString> entries;
  std::vector<WCHAR> buffer(kHistoryTextMax);
  for (int i = 0; i < kRunProgramHistoryMax; ++i) {
    const std::u16string name = HistoryValueName(prefix, i);
    if (!RegReadString(HKEY_CURRENT_USER, key, name.c_str(), buffer.data(),
                       kHistoryTextMax * sizeof(WCHAR), false)) {
      break;
    }
    entries.emplace_back(buffer.data());
  }
  return entries;
}

}  // namespace

IMPLEMENT_DYNAMIC(CDlgPrmRunProgram, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgPrmRunProgram, CDlgBaseCfg)
ON_CONTROL(CBN_EDITCHANGE, IDC_RUN_LOCAL_NAME, OnLocalNameEdited)
ON_CBN_SELCHANGE(IDC_RUN_LOCAL_NAME, OnLocalNamePicked)
END_MESSAGE_MAP()

CDlgPrmRunProgram::CDlgPrmRunProgram(CWnd* parent) : CDlgBaseCfg(IDD_PRM_RUN_PROGRAM, parent) {
  SetThemedBackground(false);
}

CDlgPrmRunProgram::~CDlgPrmRunProgram() = default;

CString CDlgPrmRunProgram::HistoryKey() { return GuestRegistrySection(kRunProgramHistorySection); }

void CDlgPrmRunProgram::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_nStringIdOffset = kControlStringIdOffset;
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDOK, IDCANCEL, IDC_RUN_BROWSE, IDC_RUN_NAME_GROUP, IDC_RUN_LOCAL_LABEL,
                 IDC_RUN_GLOBAL_LABEL, IDC_RUN_OPTIONS_GROUP, IDC_RUN_COMMAND_LABEL,
                 IDC_RUN_SHOW_LABEL, IDC_RUN_HINT, IDC_RUN_HELP_LINK}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
  // The show modes follow the language too; a switch keeps the chosen one.
  CSimpleControl::AddControl(m_records, kRecordCombo, IDC_RUN_SHOW,
                             {IDS_RUN_SHOW_NORMAL, IDS_RUN_SHOW_MAXIMIZED, IDS_RUN_SHOW_MINIMIZED});
}

void CDlgPrmRunProgram::DoDataExchange(CDataExchange* dx) {
  CDlgBaseCfg::DoDataExchange(dx);
  DDX_Control(dx, IDC_RUN_LOCAL_NAME, m_localName);
  DDX_Control(dx, IDC_RUN_COMMAND_LINE, m_commandLine);
  DDX_Control(dx, IDC_RUN_SHOW, m_show);
  DDX_Control(dx, IDC_RUN_GLOBAL_NAME, m_globalName);
  DDX_Control(dx, IDC_RUN_HELP_LINK, m_helpLink);
}

BOOL CDlgPrmRunProgram::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();  // the show modes come in with the texts
  m_helpLink.SetTarget(GuestLinkAddress(GuestLink::kRunProgramHelp));

  const CString key = HistoryKey();
  for (const CString& name : ReadHistory(key, kFileNameFormat)) m_localName.AddString(name);
  for (const CString& line : ReadHistory(key, kCommandLineFormat)) m_commandLine.AddString(line);
  DWORD stored = 0;
  if (RegReadDword(HKEY_CURRENT_USER, key, kShowValue, &stored, false)) {
    m_nShowMode = static_cast<int>(stored);
  }
  // Adding items may have selected the first; the fields start empty.
  m_localName.SetCurSel(-1);
  m_commandLine.SetCurSel(-1);

  CheckRadioButton(m_hWnd, IDC_RUN_GLOBAL_RADIO, IDC_RUN_LOCAL_RADIO, IDC_RUN_LOCAL_RADIO);
  if (m_nShowMode < kRunShowNormal || m_nShowMode > kRunShowMinimized) m_nShowMode = kRunShowNormal;
  m_show.SetCurSel(m_nShowMode);
  ShowGlobalName(CString());
  return TRUE;
}

void CDlgPrmRunProgram::ShowGlobalName(const CString& localName) {
  m_globalName.SetWindowText(ToGlobalPathName(localName.GetString()).GetWide());
}

void CDlgPrmRunProgram::OnLocalNameEdited() { ShowGlobalName(m_localName.GetWindowTextString()); }

void CDlgPrmRunProgram::OnLocalNamePicked() {
  // The edit field still shows the old text while the pick is reported.
  const int index = m_localName.GetCurSel();
  CString name;
  if (index >= 0) m_localName.GetLBText(index, name);
  ShowGlobalName(name);
}

void CDlgPrmRunProgram::WriteHistory(const CString& first, CComboBox& combo,
                                     const WCHAR* prefix) {
  std::vector<CString> entries;
  if (!first.IsEmpty()) entries.push_back(first);
  for (int i = 0; i < combo.GetCount() && static_cast<int>(entries.size()) < kRunProgramHistoryMax;
       ++i) {
    CString item;
    combo.GetLBText(i, item);
    if (item.IsEmpty() || (!first.IsEmpty() && EqualNoCase(item, first))) continue;
    entries.push_back(item);
  }
  HKEY key = RegOpenKeyHelper(HKEY_CURRENT_USER, HistoryKey(), KEY_SET_VALUE, true);
  if (!key) return;
  int number = 0;
  for (const CString& entry : entries) {
    const std::u16string name = HistoryValueName(prefix, number++);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.GetString()),
                   static_cast<DWORD>((entry.GetLength() + 1) * sizeof(WCHAR)));
  }
  // A shorter list than the one stored must end where it ends now.
  if (number < kRunProgramHistoryMax) {
    RegDeleteValueW(key, HistoryValueName(prefix, number).c_str());
  }
  RegCloseKey(key);
}

void CDlgPrmRunProgram::OnOK() {
  const bool local = IsDlgButtonChecked(m_hWnd, IDC_RUN_LOCAL_RADIO) == BST_CHECKED;
  const CString localName = m_localName.GetWindowTextString();
  const CString fileName = local ? localName : m_globalName.GetWindowTextString();
  if (fileName.IsEmpty()) {
    // Nothing to run: the dialog stays, on the field that wants the name.
    MessageBeep(MB_ICONEXCLAMATION);
    GotoDlgCtrl(local ? static_cast<CWnd*>(&m_localName) : &m_globalName);
    return;
  }
  m_strFileName = fileName;
  m_strCommandLine = m_commandLine.GetWindowTextString();
  const int show = m_show.GetCurSel();
  m_nShowMode = show >= kRunShowNormal && show <= kRunShowMinimized ? show : kRunShowNormal;

  WriteHistory(local ? localName : CString(), m_localName, kFileNameFormat);
  WriteHistory(m_strCommandLine, m_commandLine, kCommandLineFormat);
  RegWriteDword(HKEY_CURRENT_USER, HistoryKey(), kShowValue, static_cast<DWORD>(m_nShowMode));
  EndDialog(IDOK);
}

void CDlgPrmRunProgram::OnCancel() { EndDialog(IDCANCEL); }
