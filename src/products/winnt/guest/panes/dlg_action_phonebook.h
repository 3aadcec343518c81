#pragma once
// The phonebook pane of the Remote Control tab (template 603): the entries of the phonebook
// folder selected in the navigation tree. Until the pane reads entry files it keeps the
// folder the main frame asks for, lists nothing and answers as an empty list: no focus, no
// focused entry, no entry added.
//
// Only the GUI thread uses it.

#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/cfg_base.h"

class CDlgActionPhoneBook : public CDlgBaseCfg {
  DECLARE_DYNAMIC(CDlgActionPhoneBook)

 public:
  static constexpr UINT IDD = 603;
  static constexpr int IDC_FRAME = 6250;
  static constexpr int IDC_ENTRIES = 6205;

  explicit CDlgActionPhoneBook(CWnd* parent = nullptr);
  ~CDlgActionPhoneBook() override;

  void BuildControlRecords() override;

  // Shows the entry files of `folder` (ending in a separator, as the main frame passes it)
  // that match `pattern`; `force` reloads a folder already shown. Here only the folder and
  // pattern are kept.
  virtual void LoadFolder(const CString& folder, const CString& pattern, bool force);
  // The row of the entry added when `path` lies in the folder shown; -1 when not added.
  int AddEntryIfInFolder(const CString& path);
  // Whether the keyboard focus is in the pane.
  bool HasFocus() const;
  // The entry file of the focused row; empty with no focused row.
  CString GetFocusedEntryFile() const;

  const CString& CurrentFolder() const { return m_folder; }
  const CString& CurrentPattern() const { return m_pattern; }

 protected:
  // Enter never closes a pane.
  void OnOK() override {}

 private:
  CString m_folder;
  CString m_pattern;
};
