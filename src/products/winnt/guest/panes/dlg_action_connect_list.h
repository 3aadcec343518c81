#pragma once
// The action pane of Hosts whose entries are files on disk, the base of the phonebook pane
// (template 603): rows built from entries with their communication profiles' names, the
// ribbon's and the context menu's commands mapped to session kinds on the selected rows,
// a file-transfer script from the "Run Script" submenu, editing and deleting an entry's
// file, loading a folder's entry files, and the drop-target side of the list.
//
// Entry files themselves are read by the derived pane (AddEntryFromFile); here a row is
// added from the entry's texts. Only the GUI thread uses it.

#include <vector>

#include "products/winnt/guest/framework/drop_target.h"
#include "products/winnt/guest/panes/base_action_dlg.h"

class CComProf;
class KxXmlConfig;

class CDlgActionConnectList : public CBaseActionDlg, public CBaseDropTarget {
  DECLARE_DYNAMIC(CDlgActionConnectList)

 public:
  static constexpr UINT IDD = 603;
  static constexpr int IDC_FRAME = 6250;
  static constexpr int IDC_ENTRIES = 6205;

  explicit CDlgActionConnectList(UINT templateId = IDD, CWnd* parent = nullptr);
  ~CDlgActionConnectList() override;

  // ---- operations, in slot order ----
  // Replaces the rows by one per file of `folder` matching `pattern`, then sorts again.
  virtual void LoadFolder(const CString& folder, const CString& pattern, bool force);
  // The row added for the entry file, -1 when none (here always: a derived pane reads it).
  virtual int AddEntryFromFile(const CString& path);
  virtual bool AddEntry() { return false; }
  virtual bool CreateFolder() { return false; }
  // Re-reads the item's row from its entry file; false when nothing was refreshed.
  virtual bool RefreshEntry(CSessionListItem* item);
  // The row's entry file; empty for a negative row or one without a record.
  virtual CString GetEntryFilePath(int row) const;

  // ---- for the derived pane ----
  // One row for a phonebook entry (see the definition); its index, -1 when not added.
  int AddEntryItem(const KxString& description, const KxString& address,
                   const KxString& profileName, const KxString& comment,
                   const KxString& entryFile);
  // The display text of the profile of that name (case-insensitive); the name itself when
  // there is no such profile.
  CString GetProfileDisplayName(const KxString& profileName) const;

  const CString& CurrentFolder() const { return m_currentFolder; }
  const std::vector<CComProf*>& Profiles() const { return m_profiles; }

  // ---- overrides ----
  bool UsesImageList(int size) const override;
  void FillImageTable(PaneImageSource* table, int count) override;
  CString GetItemFilePath(int row, bool nameOnly) override;
  void OnUpdateRemoteDesktop(CCmdUI* cmdUI) override;
  void OnUpdateFileTransfer(CCmdUI* cmdUI) override;
  void OnUpdateChat(CCmdUI* cmdUI) override;
  void OnUpdateRemoteManagement(CCmdUI* cmdUI) override;
  void OnUpdateInventory(CCmdUI* cmdUI) override;
  void OnUpdateSendMessage(CCmdUI* cmdUI) override;
  void OnUpdateRunProgram(CCmdUI* cmdUI) override;
  void OnUpdateRunScript(CCmdUI* cmdUI) override;
  void OnUpdateExecuteCommand(CCmdUI* cmdUI) override;
  void OnUpdateViewMode(CCmdUI* cmdUI) override;
  void OnUpdateConnectionProperties(CCmdUI* cmdUI) override;
  void OnUpdateDeleteEntry(CCmdUI* cmdUI) override;
  void OnUpdateAddEntry(CCmdUI* cmdUI) override;
  void OnUpdateCreateFolder(CCmdUI* cmdUI) override;
  void LoadFromConfig(KxXmlConfig* document) override;
  void ReloadFromConfig() override;

 protected:
  // The rows of a folder, without any test of the derived pane.
  void LoadFolderFiles(const CString& folder, const CString& pattern);
  void OnSize(UINT type, int cx, int cy);
  void OnDestroy();
  void OnKindCommand(UINT id);
  void OnExecuteCommand(UINT id);
  void OnRunScript(UINT id);
  void OnEditProperties();
  void OnViewModeCommand();
  void OnAddEntryCommand();
  void OnDeleteEntryCommand();
  void OnCreateFolderCommand();
  void OnListItemChanged(NMHDR* notify, LRESULT* result);
  void OnListDoubleClick(NMHDR* notify, LRESULT* result);
  void OnListRightClick(NMHDR* notify, LRESULT* result);
  void OnListBeginDrag(NMHDR* notify, LRESULT* result);
  void DestroyProfiles();

  CString m_currentFolder;
  std::vector<CComProf*> m_profiles;

  DECLARE_MESSAGE_MAP()
};
