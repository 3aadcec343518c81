#include "products/winnt/guest/panes/dlg_action_connect_list.h"

#include "platform/ui/afx_cmdui.h"

IMPLEMENT_DYNAMIC(CDlgActionConnectList, CBaseActionDlg)

BEGIN_MESSAGE_MAP(CDlgActionConnectList, CBaseActionDlg)
  ON_WM_SIZE()
  ON_WM_DESTROY()
  ON_COMMAND_RANGE(pane_commands::kRemoteDesktop, pane_commands::kRemoteManagement, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kInventory, pane_commands::kRunProgram, OnKindCommand)
  ON_COMMAND_RANGE(pane_commands::kExecuteCommand, pane_commands::kLock, OnExecuteCommand)
  ON_COMMAND_RANGE(pane_commands::kScriptFirst, pane_commands::kScriptLast, OnRunScript)
  ON_COMMAND(pane_commands::kConnectionProperties, OnEditProperties)
  ON_COMMAND(pane_commands::kViewMode, OnViewModeCommand)
  ON_COMMAND(pane_commands::kAddEntry, OnAddEntryCommand)
  ON_COMMAND(pane_commands::kDeleteEntry, OnDeleteEntryCommand)
  ON_COMMAND(pane_commands::kCreateFolder, OnCreateFolderCommand)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_ENTRIES, OnListItemChanged)
  ON_NOTIFY(NM_DBLCLK, IDC_ENTRIES, OnListDoubleClick)
  ON_NOTIFY(NM_RCLICK, IDC_ENTRIES, OnListRightClick)
  ON_NOTIFY(LVN_BEGINDRAG, IDC_ENTRIES, OnListBeginDrag)
END_MESSAGE_MAP()

CDlgActionConnectList::CDlgActionConnectList(UINT templateId, CWnd* parent)
    : CBaseActionDlg(templateId, parent) {}

CDlgActionConnectList::~CDlgActionConnectList() = default;

void CDlgActionConnectList::LoadFolder(const CString& folder, const CString& pattern, bool) {
  LoadFolderFiles(folder, pattern);
}
int CDlgActionConnectList::AddEntryFromFile(const CString&) { return -1; }
bool CDlgActionConnectList::RefreshEntry(CSessionListItem*) { return false; }
CString CDlgActionConnectList::GetEntryFilePath(int) const { return CString(); }
int CDlgActionConnectList::AddEntryItem(const KxString&, const KxString&, const KxString&,
                                        const KxString&, const KxString&) {
  return -1;
}
CString CDlgActionConnectList::GetProfileDisplayName(const KxString& profileName) const {
  return CString(profileName.GetWide());
}
bool CDlgActionConnectList::UsesImageList(int) const { return false; }
void CDlgActionConnectList::FillImageTable(PaneImageSource* table, int count) {
  CBaseActionDlg::FillImageTable(table, count);
}
CString CDlgActionConnectList::GetItemFilePath(int row, bool) { return GetEntryFilePath(row); }
void CDlgActionConnectList::OnUpdateRemoteDesktop(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateFileTransfer(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateChat(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateRemoteManagement(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateInventory(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateSendMessage(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateRunProgram(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateRunScript(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateExecuteCommand(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }
void CDlgActionConnectList::OnUpdateViewMode(CCmdUI* cmdUI) {
  cmdUI->Enable(FALSE);
  cmdUI->SetCheck(m_bReportView ? 1 : 0);
}
void CDlgActionConnectList::OnUpdateConnectionProperties(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr);
}
void CDlgActionConnectList::OnUpdateDeleteEntry(CCmdUI* cmdUI) {
  cmdUI->Enable(m_pFocusedItem != nullptr);
}
void CDlgActionConnectList::OnUpdateAddEntry(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }
void CDlgActionConnectList::OnUpdateCreateFolder(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }
void CDlgActionConnectList::LoadFromConfig(KxXmlConfig*) {}
void CDlgActionConnectList::ReloadFromConfig() { CBaseActionDlg::ReloadFromConfig(); }
void CDlgActionConnectList::LoadFolderFiles(const CString& folder, const CString&) {
  m_currentFolder = folder;
}
void CDlgActionConnectList::OnSize(UINT, int, int) {}
void CDlgActionConnectList::OnDestroy() {}
void CDlgActionConnectList::OnKindCommand(UINT) {}
void CDlgActionConnectList::OnExecuteCommand(UINT) {}
void CDlgActionConnectList::OnRunScript(UINT) {}
void CDlgActionConnectList::OnEditProperties() {}
void CDlgActionConnectList::OnViewModeCommand() {}
void CDlgActionConnectList::OnAddEntryCommand() {}
void CDlgActionConnectList::OnDeleteEntryCommand() {}
void CDlgActionConnectList::OnCreateFolderCommand() {}
void CDlgActionConnectList::OnListItemChanged(NMHDR*, LRESULT*) {}
void CDlgActionConnectList::OnListDoubleClick(NMHDR*, LRESULT*) {}
void CDlgActionConnectList::OnListRightClick(NMHDR*, LRESULT*) {}
void CDlgActionConnectList::OnListBeginDrag(NMHDR*, LRESULT*) {}
void CDlgActionConnectList::DestroyProfiles() { m_profiles.clear(); }
