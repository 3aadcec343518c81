#include "products/winnt/guest/framework/dlg_phonebook_csv.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/filedlg.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"

namespace fs = std::filesystem;

namespace {

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

// The root folder itself keeps its one separator: it is a folder's whole name.
std::u16string WithoutTrailingSeparators(std::u16string text) {
  if (text.size() > 1) {
    StripTrailingSeparators(text);
    if (text.empty()) text = u"/";
  }
  return text;
}

bool IsChecked(const CWnd* dialog, int id) {
  return SendMessageW(::GetDlgItem(dialog->GetSafeHwnd(), id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetCheck(CWnd* dialog, int id, bool on) {
  SendMessageW(::GetDlgItem(dialog->GetSafeHwnd(), id), BM_SETCHECK,
               on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Rows after a message's first are indented, so they read as its continuation.
constexpr char16_t kContinuationIndent[] = u"    ";

// The message as list rows no wider than `width` in the DC's font: each row ends after the
// last blank or path separator that fits, or, where none does, after the last character
// that fits. Nothing is dropped: the rows without their indent make up the message.
std::vector<std::u16string> WrapToWidth(HDC dc, const std::u16string& message, int width) {
  auto widthOf = [dc](const std::u16string& text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::vector<std::u16string> rows;
  size_t at = 0;
  while (at < message.size()) {
    const std::u16string indent = rows.empty() ? u"" : kContinuationIndent;
    size_t fits = 0;  // characters from `at` that fit after the indent, at least one
    size_t low = 1;
    size_t high = message.size() - at;
    while (low <= high) {
      const size_t mid = low + (high - low) / 2;
      if (widthOf(indent + message.substr(at, mid)) <= width) {
        fits = mid;
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    size_t take = std::max<size_t>(fits, 1);
    if (at + take < message.size()) {
      for (size_t n = take; n > 1; --n) {
        const char16_t c = message[at + n - 1];
        if (c == u' ' || IsSeparator(c)) {
          take = n;
          break;
        }
      }
    }
    rows.push_back(indent + message.substr(at, take));
    at += take;
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

// Asks for a CSV file with the phonebook's filter; `path` presets the name and takes the
// choice. A name without extension gets ".csv".
bool AskCsvFile(CWnd* owner, bool save, CString& path);

}  // namespace

void StripTrailingSeparators(std::u16string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsSeparator(text[end - 1])) --end;
  text.resize(end);
}

CString PhonebookRelativeLabel(const CString& path, const CString& root,
                               const CString& phonebookText) {
  const std::u16string p = WithoutTrailingSeparators(path.str());
  const std::u16string r = WithoutTrailingSeparators(root.str());
  if (!r.empty() && p == r) return CString(u"<" + phonebookText.str() + u">");
  if (!r.empty() && p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 &&
      IsSeparator(p[r.size()])) {
    return CString(p.substr(r.size() + 1));
  }
  return CString(p);
}

CString WithCsvExtension(const CString& path) {
  const std::u16string& text = path.str();
  size_t nameStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSeparator(text[i])) nameStart = i + 1;
  }
  const std::u16string name = text.substr(nameStart);
  // ".profile" is a name without extension; "a." ends with an empty one.
  const size_t dot = name.rfind(u'.');
  if (name.empty() || (dot != std::u16string::npos && dot > 0)) return path;
  return CString(text + u".csv");
}

// ---- export ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgPhonebookExport, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgPhonebookExport, CDlgBaseCfg)
ON_EN_CHANGE(IDC_PBEXPORT_CSV_PATH, OnCsvPathChanged)
ON_BN_CLICKED(IDC_PBEXPORT_SELECT, OnSelect)
ON_BN_CLICKED(IDC_PBEXPORT_EXPORT, OnExport)
END_MESSAGE_MAP()

CDlgPhonebookExport::CDlgPhonebookExport(CWnd* parent)
    : CDlgBaseCfg(IDD_PHONEBOOK_EXPORT, parent) {
  SetThemedBackground(false);
}

CDlgPhonebookExport::~CDlgPhonebookExport() = default;

void CDlgPhonebookExport::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  CSimpleControl::AddControl(m_records, kRecordStatic, IDC_PBEXPORT_CSV_LABEL,
                             {IDC_PBEXPORT_CSV_LABEL + m_nStringIdOffset});
  for (int id : {IDC_PBEXPORT_SELECT, IDC_PBEXPORT_SUBFOLDERS, IDC_PBEXPORT_PASSWORDS,
                 IDC_PBEXPORT_EXPORT, IDCANCEL}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

BOOL CDlgPhonebookExport::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  std::error_code error;
  m_bSourceIsFolder = fs::is_directory(fs::path(m_strSourcePath.ToUtf8()), error);

  CString label = LoadUiString(m_bSourceIsFolder ? IDS_PB_EXPORTING_FOLDER : IDS_PB_EXPORTING_FILE);
  label += u" ";
  label += PhonebookRelativeLabel(m_strSourcePath, m_strRoot, LoadUiString(IDS_PB_PHONEBOOK));
  SetDlgItemText(IDC_PBEXPORT_SOURCE, label);

  SetCheck(this, IDC_PBEXPORT_SUBFOLDERS, m_bIncludeSubfolders);
  SetCheck(this, IDC_PBEXPORT_PASSWORDS, m_bExportPasswords);
  SetDlgItemText(IDC_PBEXPORT_CSV_PATH, m_strCsvPath);
  UpdateButtons();
  return TRUE;
}

void CDlgPhonebookExport::UpdateButtons() {
  CString path;
  GetDlgItemText(IDC_PBEXPORT_CSV_PATH, path);
  const bool canExport = path.GetLength() > 3;
  if (CWnd* button = GetDlgItem(IDC_PBEXPORT_EXPORT)) button->EnableWindow(canExport);
  if (CWnd* box = GetDlgItem(IDC_PBEXPORT_SUBFOLDERS)) {
    box->EnableWindow(canExport && m_bSourceIsFolder);
  }
}

void CDlgPhonebookExport::OnCsvPathChanged() { UpdateButtons(); }

void CDlgPhonebookExport::OnSelect() {
  CString path;
  GetDlgItemText(IDC_PBEXPORT_CSV_PATH, path);
  if (!AskCsvFile(this, true, path)) return;
  SetDlgItemText(IDC_PBEXPORT_CSV_PATH, path);
  UpdateButtons();
}

void CDlgPhonebookExport::OnExport() {
  CString path;
  GetDlgItemText(IDC_PBEXPORT_CSV_PATH, path);
  // Enter reaches here with the button disabled too.
  if (path.GetLength() <= 3) return;
  m_strCsvPath = path;
  // A file's export has no subfolders, whatever the box showed.
  m_bIncludeSubfolders =
      m_bSourceIsFolder && IsChecked(this, IDC_PBEXPORT_SUBFOLDERS);
  m_bExportPasswords = IsChecked(this, IDC_PBEXPORT_PASSWORDS);
  EndDialog(IDOK);
}

void CDlgPhonebookExport::OnCancel() { EndDialog(IDCANCEL); }

// ---- import ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgPhonebookImport, CDlgBaseCfg)

BEGIN_MESSAGE_MAP(CDlgPhonebookImport, CDlgBaseCfg)
ON_EN_CHANGE(IDC_PBIMPORT_CSV_PATH, OnCsvPathChanged)
ON_BN_CLICKED(IDC_PBIMPORT_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_PBIMPORT_CONPROP, OnConnectionProperties)
ON_BN_CLICKED(IDC_PBIMPORT_IMPORT, OnImport)
END_MESSAGE_MAP()

CDlgPhonebookImport::CDlgPhonebookImport(CWnd* parent)
    : CDlgBaseCfg(IDD_PHONEBOOK_IMPORT, parent) {
  SetThemedBackground(false);
}

CDlgPhonebookImport::~CDlgPhonebookImport() = default;

void CDlgPhonebookImport::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  for (int id : {IDC_PBIMPORT_CSV_LABEL, IDC_PBIMPORT_TEMPLATE_LABEL}) {
    CSimpleControl::AddControl(m_records, kRecordStatic, id, {id + m_nStringIdOffset});
  }
  for (int id : {IDC_PBIMPORT_BROWSE, IDC_PBIMPORT_CONPROP, IDC_PBIMPORT_IMPORT, IDCANCEL}) {
    CSimpleControl::AddControl(m_records, kRecordSimple, id, {id + m_nStringIdOffset});
  }
}

BOOL CDlgPhonebookImport::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  SetDlgItemText(IDC_PBIMPORT_CSV_PATH, m_strCsvPath);
  if (CWnd* button = GetDlgItem(IDC_PBIMPORT_CONPROP)) {
    button->EnableWindow(!m_strTemplatePath.IsEmpty());
  }
  OnCsvPathChanged();
  return TRUE;
}

void CDlgPhonebookImport::OnCsvPathChanged() {
  // Nothing to import until a file is named.
  CString path;
  GetDlgItemText(IDC_PBIMPORT_CSV_PATH, path);
  if (CWnd* button = GetDlgItem(IDC_PBIMPORT_IMPORT)) button->EnableWindow(!path.IsEmpty());
}

void CDlgPhonebookImport::OnBrowse() {
  CString path;
  GetDlgItemText(IDC_PBIMPORT_CSV_PATH, path);
  if (!AskCsvFile(this, false, path)) return;
  SetDlgItemText(IDC_PBIMPORT_CSV_PATH, path);
  OnCsvPathChanged();
}

void CDlgPhonebookImport::OnConnectionProperties() {
  if (m_strTemplatePath.IsEmpty()) return;
  CPrsCfgConProp sheet(IDS_PB_CONPROP_CAPTION, m_strTemplatePath.ToUtf8(), this);
  sheet.DoModal();
}

void CDlgPhonebookImport::OnImport() {
  CString path;
  GetDlgItemText(IDC_PBIMPORT_CSV_PATH, path);
  if (path.IsEmpty()) return;
  m_strCsvPath = path;
  EndDialog(IDOK);
}

void CDlgPhonebookImport::OnCancel() { EndDialog(IDCANCEL); }

// ---- result ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDlgPhonebookCsvResult, CDlgBaseCfg)

CDlgPhonebookCsvResult::CDlgPhonebookCsvResult(UINT templateId, CWnd* parent)
    : CDlgBaseCfg(templateId, parent) {
  SetThemedBackground(false);
}

CDlgPhonebookCsvResult::~CDlgPhonebookCsvResult() = default;

void CDlgPhonebookCsvResult::BuildControlRecords() {
  CSimpleControl::ClearLayout(m_records);
  m_records.SetRootForTemplate(m_nTemplateId, m_nStringIdOffset);
  CSimpleControl::AddControl(m_records, kRecordSimple, IDOK, {IDOK + m_nStringIdOffset});
}

BOOL CDlgPhonebookCsvResult::OnInitDialog() {
  CDlgBaseCfg::OnInitDialog();
  const bool exporting = m_nTemplateId == IDD_PHONEBOOK_EXPORT_RESULT;
  size_t succeeded = 0;
  size_t failed = 0;
  std::vector<std::u16string> messages;
  if (exporting && m_pExport) {
    succeeded = m_pExport->exported;
    failed = m_pExport->failed;
    for (const KxPhonebookExportError& e : m_pExport->errors) {
      // Which file failed matters as much as why; most file-wide messages name it already.
      const bool named = e.path.empty() || e.message.find(e.path) != std::string::npos;
      const std::string line = named ? e.message : e.message + ": " + e.path;
      messages.push_back(pgr::sys::Utf8ToUtf16String(line));
    }
  } else if (!exporting && m_pImport) {
    succeeded = m_pImport->imported;
    failed = m_pImport->failed;
    for (const KxPhonebookImportMessage& e : m_pImport->errors) {
      messages.push_back(pgr::sys::Utf8ToUtf16String(e.message));
    }
  }

  // The text is a format with two numbers; a translation that lost them shows as it is.
  const CString format =
      LoadUiString(exporting ? IDS_PB_EXPORT_RESULT_TEXT
                             : static_cast<UINT>(IDC_PBRESULT_TEXT + m_nStringIdOffset));
  CString text;
  text.Format(format, static_cast<int>(succeeded), static_cast<int>(failed));
  SetDlgItemText(IDC_PBRESULT_TEXT, text);

  // A message names a file by its whole path and easily runs past the list's right edge;
  // it goes on over as many rows as it needs, so that all of it shows at once.
  const HWND list = ::GetDlgItem(GetSafeHwnd(), IDC_PBRESULT_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  CRect client;
  ::GetClientRect(list, &client);
  HDC dc = ::GetDC(list);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
  const HGDIOBJ oldFont = dc && font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  if (dc) GetTextMetricsW(dc, &metrics);
  // The room a row's text has: the list less the scroll bar it may need and a margin at
  // each side of a row.
  const int width = client.Width() - GetSystemMetrics(SM_CXVSCROLL) - 2 * metrics.tmAveCharWidth;
  for (const std::u16string& m : messages) {
    const std::vector<std::u16string> rows =
        dc && width > 0 ? WrapToWidth(dc, m, width) : std::vector<std::u16string>{m};
    for (const std::u16string& row : rows) {
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  if (dc) ::ReleaseDC(list, dc);
  return TRUE;
}

void CDlgPhonebookCsvResult::OnCancel() { EndDialog(IDCANCEL); }

namespace {

bool AskCsvFile(CWnd* owner, bool save, CString& path) {
  const DWORD flags = save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY
                           : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  CFileDialog dialog(save ? FALSE : TRUE, u"csv", path.IsEmpty() ? nullptr : path.GetString(),
                     flags, kPhonebookCsvFilter, owner);
  if (dialog.DoModal() != IDOK) return false;
  path = WithCsvExtension(dialog.GetPathName());
  return true;
}

}  // namespace
