#pragma once
// The connection-properties sheet: one connection-properties file (a phonebook entry,
// "ConProp.xml", "ConPropDefault.xml" or a copy of one) loaded whole, its values shown on
// the sheet's pages, and written back whole on OK, so that every value the pages do not
// show stays as it was. Cancel writes nothing.
//
// The sheet holds the Actions page; the other pages join it as they are built.
//
// Only the GUI thread uses it.

#include <string>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_sheet.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/prp_base.h"

inline constexpr UINT IDD_CONPROP_ACTIONS = 742;
inline constexpr int IDC_CONPROP_RECORD_GROUP = 6460;
inline constexpr int IDC_CONPROP_RECORD = 6461;
inline constexpr int IDC_CONPROP_CODEC_NOTE = 6511;
inline constexpr int IDC_CONPROP_OPEN_FOLDER = 6512;
inline constexpr int IDC_CONPROP_ACTIONS_GROUP = 6381;
inline constexpr int IDC_CONPROP_BLANK = 6367;
inline constexpr int IDC_CONPROP_LOCK = 6368;
inline constexpr int IDC_CONPROP_SUSPEND = 6369;

// The Actions page: session recording and what happens on the Host when a connection
// starts. It reads and writes the entry it is bound to; unbound, it shows nothing.
class CPrpCfgConPropActions : public CPrpBase {
  DECLARE_DYNAMIC(CPrpCfgConPropActions)

 public:
  CPrpCfgConPropActions();
  ~CPrpCfgConPropActions() override;

  void SetEntry(PhonebookEntry* entry) { m_pEntry = entry; }
  void BuildControlRecords() override;

  // The page's values into the entry (the sheet's OK); false when the entry refused one.
  BOOL OnApply() override;

 protected:
  BOOL OnInitDialog() override;
  // "Open Folder": the phonebook folder in the desktop's file browser.
  void OnOpenFolder();

  PhonebookEntry* m_pEntry = nullptr;
  // Recording needs the codec; without it the box cannot be changed and the stored
  // choice stays as it is.
  bool m_bCodecAvailable = false;

  DECLARE_MESSAGE_MAP()
};

class CPrsCfgConProp : public CPropertySheet {
  DECLARE_DYNAMIC(CPrsCfgConProp)

 public:
  // `path`: the UTF-8 path of the file to edit.
  CPrsCfgConProp(UINT captionId, std::string path, CWnd* parent = nullptr);
  ~CPrsCfgConProp() override;

  // Loads the file, shows the sheet and saves the file on OK. A file that is missing or
  // cannot be read is reported (20057, 20058) and the sheet is not shown: IDCANCEL, the
  // file untouched. A failed save is reported (20059) and still ends with IDOK, the old
  // file then unchanged.
  INT_PTR DoModal() override;

  // Whether the last OK wrote the file.
  bool Saved() const { return m_bSaved; }
  const std::string& Path() const { return m_path; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

  std::string m_path;
  PhonebookEntry m_entry;
  CPrpCfgConPropActions m_actions;
  bool m_bSaved = false;
};
