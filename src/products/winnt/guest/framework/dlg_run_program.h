#pragma once
// The run-program dialog (template 659): the program to run on the Host, by its local
// name (as the Host names it) or by its global name (the local name with the Host's
// Windows folder written as an environment reference), its command line and how its
// window is shown. The names and command lines typed before are offered again: they are
// kept, newest first, in the current user's registry below the program's key, subkey
// "History\Run Program" ("FileName000".., "CommandLine000".., at most 100 each, and the
// show mode as the 32-bit value "Show").
//
// Only the GUI thread uses it.

#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"
#include "products/winnt/guest/framework/own_controls.h"

inline constexpr UINT IDD_PRM_RUN_PROGRAM = 659;
inline constexpr int IDC_RUN_NAME_GROUP = 6104;
inline constexpr int IDC_RUN_LOCAL_LABEL = 6105;
inline constexpr int IDC_RUN_GLOBAL_LABEL = 6106;
inline constexpr int IDC_RUN_COMMAND_LABEL = 6107;
inline constexpr int IDC_RUN_OPTIONS_GROUP = 6108;
inline constexpr int IDC_RUN_SHOW_LABEL = 6109;
inline constexpr int IDC_RUN_HINT = 6110;
inline constexpr int IDC_RUN_BROWSE = 6910;
inline constexpr int IDC_RUN_COMMAND_LINE = 6911;
inline constexpr int IDC_RUN_LOCAL_NAME = 6912;
inline constexpr int IDC_RUN_SHOW = 6914;
inline constexpr int IDC_RUN_GLOBAL_NAME = 6915;
inline constexpr int IDC_RUN_HELP_LINK = 6916;
inline constexpr int IDC_RUN_GLOBAL_RADIO = 6917;
inline constexpr int IDC_RUN_LOCAL_RADIO = 6918;

// The show combo box's texts, in the order of the show modes.
inline constexpr UINT IDS_RUN_SHOW_NORMAL = 20346;
inline constexpr UINT IDS_RUN_SHOW_MAXIMIZED = 20347;
inline constexpr UINT IDS_RUN_SHOW_MINIMIZED = 20348;

enum RunProgramShow : int { kRunShowNormal = 0, kRunShowMaximized = 1, kRunShowMinimized = 2 };

inline constexpr int kRunProgramHistoryMax = 100;
inline constexpr WCHAR kRunProgramHistorySection[] = u"History\\Run Program";

class CDlgPrmRunProgram : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgPrmRunProgram)

 public:
  explicit CDlgPrmRunProgram(CWnd* parent = nullptr);
  ~CDlgPrmRunProgram() override;

  // After IDOK: the local name (local radio) or the global name, the command line and the
  // show mode (RunProgramShow).
  CString m_strFileName;
  CString m_strCommandLine;
  int m_nShowMode = kRunShowNormal;

  // The history's key below HKEY_CURRENT_USER.
  static CString HistoryKey();

  void BuildControlRecords() override;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  // A modal dialog: Cancel ends it (the configuration pages' Cancel keeps them open).
  void OnCancel() override;
  void OnLocalNameEdited();
  void OnLocalNamePicked();

  DECLARE_MESSAGE_MAP()

 private:
  void ShowGlobalName(const CString& localName);
  void WriteHistory(const CString& first, CComboBox& combo, const WCHAR* valueFormat);

  CComboBox m_localName;
  CComboBox m_commandLine;
  CComboBox m_show;
  CEdit m_globalName;
  CStaticHyperlink m_helpLink;
};
