// The frame's command table and what it runs: configuration files and the commit, the
// folder settings, tabs and views, the device bars' messages, the tree menus, the wizard,
// the Disconnect menu, the hosted-service error state and the timer.
#include "products/winnt/guest/shell/main_frame.h"

BOOL CMainFrame::SaveConfigurationAs(TNavigationBarTabView*) { return FALSE; }
BOOL CMainFrame::WriteConfigurationFile(TNavigationBarTabView*, const CString&) { return FALSE; }
BOOL CMainFrame::LoadConfiguration() { return FALSE; }
BOOL CMainFrame::SaveConfiguration(TNavigationBarTabView*) { return FALSE; }
BOOL CMainFrame::CommitConfiguration(TNavigationBarTabView*) { return FALSE; }
void CMainFrame::ApplyConfiguration() {}
BOOL CMainFrame::SetInventoryFolder(const KxString&) { return FALSE; }
BOOL CMainFrame::SetPhonebookFolder(const KxString&) { return FALSE; }
BOOL CMainFrame::SetSessionRecordingFolder(const KxString&) { return FALSE; }
BOOL CMainFrame::SetScriptFolder(const KxString&) { return FALSE; }
BOOL CMainFrame::LoadConfigurationFile(TNavigationBarTabView*, const CString&) { return FALSE; }
BOOL CMainFrame::ImportConfiguration(TNavigationBarTabView*, const CString&) { return FALSE; }
KxXmlConfigKovraGuest* CMainFrame::CopyConfiguration(KxXmlConfigKovraGuest*) { return nullptr; }
BOOL CMainFrame::WriteTempConfiguration(KxXmlConfig*, CString&) { return FALSE; }
void CMainFrame::RunConfigWizard() {}
void CMainFrame::RebuildDisconnectMenu() {}
void CMainFrame::ShowNotice(DWORD, LONG, LONG, const WCHAR*) {}
void CMainFrame::SetNimbaraErrorState(LONG, BOOL) {}
LRESULT CMainFrame::OnNimbaraErrorCleared(WPARAM, LPARAM) { return 0; }
void CMainFrame::ShowView(TNavigationBarTabView*, CView*) {}
void CMainFrame::OnNavigationTabActivated(int) {}
void CMainFrame::ActivateTabView(TNavigationBarTabView*) {}
void CMainFrame::SetActiveTabKind(int) {}
TNavigationBarTabView* CMainFrame::FindTabView(UINT) const { return nullptr; }
int CMainFrame::FindTabIndex(UINT) const { return -1; }
KxString CMainFrame::GetPhonebookItemPath(const CInventoryTreeItem*) const { return {}; }
int CMainFrame::ActivateRibbonCategory(int) { return 0; }
BOOL CMainFrame::OnDeviceBarDrop(int, UINT, DWORD_PTR, const CString&, BOOL, BOOL, BOOL, DROPEFFECT, CPoint) { return FALSE; }
BOOL CMainFrame::OnPhonebookFileDropped(int, UINT, CInventoryTreeItem*, const CString&, BOOL, BOOL) { return FALSE; }
int CMainFrame::ShowMessage(UINT, UINT, UINT) { return 0; }
void CMainFrame::OnTimer(UINT_PTR) {}

bool CMainFrame::IsCommandEnabled(UINT, const CommandState&) { return true; }
CMainFrame::CommandState CMainFrame::CurrentCommandState() const { return {}; }
void CMainFrame::OnUpdateFrameCommand(CCmdUI*) {}
void CMainFrame::OnNoAction() {}
void CMainFrame::OnNoActionRange(UINT) {}
void CMainFrame::OnToggleNavigationBar() {}
void CMainFrame::OnUpdateToggleNavigationBar(CCmdUI*) {}
void CMainFrame::OnViewCaptionBar() {}
void CMainFrame::OnUpdateViewCaptionBar(CCmdUI*) {}
void CMainFrame::OnCustomizeRibbon() {}
void CMainFrame::OnSaveProgramLog() {}
void CMainFrame::OnTrayExit() {}
void CMainFrame::OnDisconnectHost() {}
void CMainFrame::OnDisconnectMain() {}
void CMainFrame::OnDisconnectAll() {}
void CMainFrame::OnDisconnectConnection(UINT) {}
LRESULT CMainFrame::OnDeviceBarSelect(WPARAM, LPARAM) { return 1; }
LRESULT CMainFrame::OnDeviceBarContextMenu(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnDeviceBarItemExpanded(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnTreeF2(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnPhonebookLabelEdited(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnPhonebookLabelCancelled(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnDeviceBarItemDeleted(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnDeviceBarRefresh(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnVisualManagerChanged(WPARAM, LPARAM) { return 0; }
LRESULT CMainFrame::OnNoActionMessage(WPARAM, LPARAM) { return 1; }
UINT CMainFrame::VisualManagerChangedMessage() { return 0; }
