#pragma once
// The connection-properties sheet: one connection-properties file (a phonebook entry,
// "ConProp.xml", "ConPropDefault.xml" or a copy of one) loaded whole, its values shown on
// the sheet's pages, and written back whole on OK, so that every value the pages do not
// show stays as it was. Cancel writes nothing.
//
// A phonebook entry is edited on the Connection and Actions pages; the properties a quick
// connect uses, which have no Host of their own, on the Actions page alone. The other
// pages join them as they are built.
//
// Only the GUI thread uses it.

#include <string>

#include "lib/kx/kx_phonebook_entry.h"
#include "platform/ui/afx_controls.h"
#include "platform/ui/afx_sheet.h"
#include "platform/ui/afx_string.h"
#include "products/winnt/guest/framework/prp_base.h"
#include "products/winnt/guest/framework/prp_cfg_con_connection.h"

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
  // What the sheet edits: a phonebook entry (with the Connection page) or the properties a
  // quick connect uses (without it).
  static constexpr int kEntryModeQuickConnect = 0;
  static constexpr int kEntryModePhonebook = 1;

  // `path`: the file to edit, empty for an entry not saved yet. `templatePath`: read in
  // its place when that file is missing (the default connection properties). `isNew`: a
  // missing file is expected and not reported. `folder`: where a new entry file is made,
  // and where a renamed one goes; empty: the folder of `path`.
  CPrsCfgConProp(UINT captionId, int entryMode, const KxString& path, const KxString& templatePath,
                 bool isNew, const KxString& folder, CWnd* parent = nullptr, UINT startPage = 0);
  // An existing file of connection properties, without the Connection page.
  CPrsCfgConProp(UINT captionId, std::string path, CWnd* parent = nullptr);
  ~CPrsCfgConProp() override;

  // The Host's texts for the pages, in place of what the file holds; for a Host the
  // caller describes itself. Call before DoModal. The description counts as loaded, so
  // it alone never renames the file.
  void EditHostProperties(const CString& address, const CString& profile,
                          const CString& description, const CString& comment);

  // Loads the file, shows the sheet and saves the file on OK. A file that is missing (and
  // not new) or cannot be read is reported (20057, 20058) and the sheet is not shown:
  // IDCANCEL, the file untouched. A failed save is reported (20059) and still ends with
  // IDOK, the old file then unchanged.
  //
  // An entry whose description changed is saved under a new name made from it in the
  // folder, and the old file is removed once the new one is written; an entry without a
  // path gets such a name too.
  INT_PTR DoModal() override;

  // Whether the last OK wrote the file.
  bool Saved() const { return m_bSaved; }
  // The UTF-8 path of the file: after a save, the file written.
  const std::string& Path() const { return m_path; }
  int EntryMode() const { return m_nEntryMode; }

  ConnectionPropertiesData& Data() { return m_data; }
  CPrpCfgConConnection& ConnectionPage() { return m_connection; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

  // Reads the file (or the template) and fills the record; false when the sheet must not
  // be shown (the reason has been reported).
  bool LoadEntry();
  // The record's texts into the entry and the entry to its file, named as above.
  bool SaveEntry();

  int m_nEntryMode = kEntryModeQuickConnect;
  std::string m_path;
  std::string m_templatePath;
  std::string m_folder;
  bool m_bNew = false;
  bool m_bHostGiven = false;
  ConnectionPropertiesData m_host;
  ConnectionPropertiesData m_data;
  PhonebookEntry m_entry;
  CPrpCfgConConnection m_connection;
  CPrpCfgConPropActions m_actions;
  bool m_bSaved = false;
};
