#pragma once
// The phonebook's CSV dialogs: the export dialog (what is exported, to which file, with
// or without subfolders and passwords), the import dialog (which file, and the connection
// properties that imported entries start from) and the result list both show afterwards.
//
// The dialogs only ask; the caller runs the export or import (CMainFrame's phonebook
// commands) and hands the result to the result dialog. Paths are shown and typed as the
// user sees them; the caller converts them to the UTF-8 paths the phonebook files use.
//
// Only the GUI thread uses them.

#include <string>

#include "lib/kx/kx_phonebook_csv.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

inline constexpr UINT IDD_PHONEBOOK_IMPORT = 747;
inline constexpr UINT IDD_PHONEBOOK_IMPORT_RESULT = 748;
inline constexpr UINT IDD_PHONEBOOK_EXPORT = 749;
inline constexpr UINT IDD_PHONEBOOK_EXPORT_RESULT = 750;

// Export (749).
inline constexpr int IDC_PBEXPORT_SOURCE = 7161;
inline constexpr int IDC_PBEXPORT_CSV_LABEL = 7162;
inline constexpr int IDC_PBEXPORT_CSV_PATH = 7163;
inline constexpr int IDC_PBEXPORT_SELECT = 7164;
inline constexpr int IDC_PBEXPORT_SUBFOLDERS = 7166;
inline constexpr int IDC_PBEXPORT_PASSWORDS = 7167;
inline constexpr int IDC_PBEXPORT_EXPORT = 7170;
// Import (747).
inline constexpr int IDC_PBIMPORT_CSV_LABEL = 7126;
inline constexpr int IDC_PBIMPORT_CSV_PATH = 7127;
inline constexpr int IDC_PBIMPORT_BROWSE = 7128;
inline constexpr int IDC_PBIMPORT_TEMPLATE_LABEL = 7129;
inline constexpr int IDC_PBIMPORT_CONPROP = 7130;
inline constexpr int IDC_PBIMPORT_IMPORT = 7135;
// Result (748, 750).
inline constexpr int IDC_PBRESULT_TEXT = 7137;
inline constexpr int IDC_PBRESULT_LIST = 7150;

// Texts besides the control records.
inline constexpr UINT IDS_PB_EXPORTING_FOLDER = 47160;  // "Exporting folder:"
inline constexpr UINT IDS_PB_EXPORTING_FILE = 47165;    // "Exporting file:"
inline constexpr UINT IDS_PB_CONPROP_CAPTION = 20376;   // "Connection properties"
inline constexpr UINT IDS_PB_PHONEBOOK = 20377;         // "Phonebook"
// The result text of the export result (the import's is its control text, 47137).
inline constexpr UINT IDS_PB_EXPORT_RESULT_TEXT = 47138;

// The save and open dialogs' filter.
inline constexpr char16_t kPhonebookCsvFilter[] =
    u"CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||";

// Cuts the text before its trailing run of '\\' and '/'; a text without one stays.
void StripTrailingSeparators(std::u16string& text);

// The path as the export dialog's label shows it: "<" + the phonebook text + ">" for the
// root itself, the part after the root and its separator for a path inside it, the path
// whole otherwise. Separators "/" and "\" both count; trailing ones are ignored.
CString PhonebookRelativeLabel(const CString& path, const CString& root,
                               const CString& phonebookText);

// The name with ".csv" added when its file name has no extension.
CString WithCsvExtension(const CString& path);

class CDlgPhonebookExport : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgPhonebookExport)

 public:
  explicit CDlgPhonebookExport(CWnd* parent = nullptr);
  ~CDlgPhonebookExport() override;

  void SetCsvPath(const CString& path) { m_strCsvPath = path; }
  void SetSourcePath(const CString& path) { m_strSourcePath = path; }
  void SetPhonebookRoot(const CString& root) { m_strRoot = root; }
  void SetIncludeSubfolders(bool on) { m_bIncludeSubfolders = on; }
  void SetExportPasswords(bool on) { m_bExportPasswords = on; }

  // After "Export" (1).
  const CString& GetCsvPath() const { return m_strCsvPath; }
  bool GetIncludeSubfolders() const { return m_bIncludeSubfolders; }
  bool GetExportPasswords() const { return m_bExportPasswords; }
  // Decided when the dialog opens: whether the source is an existing folder.
  bool IsSourceFolder() const { return m_bSourceIsFolder; }

  void BuildControlRecords() override;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnCsvPathChanged();
  void OnSelect();
  void OnExport();
  // "Export" while the path is longer than three characters; "Include subfolders" only
  // for a folder, and also only while an export is possible.
  void UpdateButtons();

  CString m_strCsvPath;
  CString m_strSourcePath;
  CString m_strRoot;
  bool m_bIncludeSubfolders = false;
  bool m_bExportPasswords = false;
  bool m_bSourceIsFolder = true;

  DECLARE_MESSAGE_MAP()
};

class CDlgPhonebookImport : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgPhonebookImport)

 public:
  explicit CDlgPhonebookImport(CWnd* parent = nullptr);
  ~CDlgPhonebookImport() override;

  // The connection-properties file the imported entries start from; "Connection
  // Properties ..." edits it.
  void SetTemplatePath(const CString& path) { m_strTemplatePath = path; }
  const CString& GetTemplatePath() const { return m_strTemplatePath; }
  void SetCsvPath(const CString& path) { m_strCsvPath = path; }
  // After "Import" (1).
  const CString& GetCsvPath() const { return m_strCsvPath; }

  void BuildControlRecords() override;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  void OnCsvPathChanged();
  void OnBrowse();
  void OnConnectionProperties();
  void OnImport();

  CString m_strCsvPath;
  CString m_strTemplatePath;

  DECLARE_MESSAGE_MAP()
};

class CDlgPhonebookCsvResult : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgPhonebookCsvResult)

 public:
  // 748 for an import's result, 750 for an export's.
  explicit CDlgPhonebookCsvResult(UINT templateId, CWnd* parent = nullptr);
  ~CDlgPhonebookCsvResult() override;

  // The result shown; it must outlive the dialog.
  void SetResult(const KxPhonebookImportResult* result) { m_pImport = result; }
  void SetResult(const KxPhonebookExportResult* result) { m_pExport = result; }

  void BuildControlRecords() override;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;

  const KxPhonebookImportResult* m_pImport = nullptr;
  const KxPhonebookExportResult* m_pExport = nullptr;
};
